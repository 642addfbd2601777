// Hypercomplex julia fractals and the complex functions they may iterate.
// A hypercomplex number (x, y, z, w) splits into two complex numbers
// u = (x − w) + i(y + z) and v = (x + w) + i(y − z), on which products and
// functions act independently. Owns the exponent of pwr
// (Complex_Pwr_Exponent).
#pragma once
#include "shapes/fractal.h"

struct Complex {
    double re, im;
};

// ---- Complex functions; each may be called with result and z the same ----
// Where a function has no value (tan and tanh with a zero denominator,
// atanh at ±1) the result is the argument unchanged.
void Complex_Exp(Complex& result, const Complex& z);
void Complex_Ln(Complex& result, const Complex& z);
void Complex_Sin(Complex& result, const Complex& z);
void Complex_Asin(Complex& result, const Complex& z);
void Complex_Cos(Complex& result, const Complex& z);
void Complex_Acos(Complex& result, const Complex& z);
void Complex_Tan(Complex& result, const Complex& z);
void Complex_Atan(Complex& result, const Complex& z);
void Complex_Sinh(Complex& result, const Complex& z);
void Complex_Asinh(Complex& result, const Complex& z);
void Complex_Cosh(Complex& result, const Complex& z);
void Complex_Acosh(Complex& result, const Complex& z);
void Complex_Tanh(Complex& result, const Complex& z);
void Complex_Atanh(Complex& result, const Complex& z);
// z to the power Complex_Pwr_Exponent.
void Complex_Pwr(Complex& result, const Complex& z);

// The functions by fractal function code 0 … 14.
extern const Complex_Function Complex_Function_Table[15];
// The exponent Complex_Pwr uses; (0, 0) at start.
extern Complex Complex_Pwr_Exponent;

// ---- Supporting arithmetic ----
void Complex_Mult(Complex& result, const Complex& p, const Complex& q);
// p / q; p unchanged in the result when q is 0.
void Complex_Div(Complex& result, const Complex& p, const Complex& q);
void Complex_Sqrt(Complex& result, const Complex& z);
// z to the power w; (0, 0) for z = 0.
void Complex_Power(Complex& result, const Complex& z, const Complex& w);

// ---- Hypercomplex numbers ----
// 1/(x, y, z, w) into r: 0, or −1 (r = the number unchanged) when it has no
// reciprocal.
int Hypercomplex_Reciprocal(const double z[4], double r[4]);
// The fractal's complex function applied to the number.
void Hypercomplex_Apply_Function(const double z[4], double r[4], const Fractal* fractal);

// ---- The fractal routines (see fractal.h for their contracts) ----
int Hypercomplex_Sqr_Iterate(const Vector& point, const Fractal* fractal);
int Hypercomplex_Cube_Iterate(const Vector& point, const Fractal* fractal);
int Hypercomplex_Reciprocal_Iterate(const Vector& point, const Fractal* fractal);
int Hypercomplex_Function_Iterate(const Vector& point, const Fractal* fractal);
int Hypercomplex_Sqr_Distance_Iterate(const Vector& point, const Fractal* fractal, double* distance);
int Hypercomplex_Cube_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                       double* distance);
int Hypercomplex_Reciprocal_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                             double* distance);
int Hypercomplex_Function_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                           double* distance);
void Hypercomplex_Sqr_Normal(Vector& result, int n, const Fractal* fractal);
void Hypercomplex_Cube_Normal(Vector& result, int n, const Fractal* fractal);
void Hypercomplex_Reciprocal_Normal(Vector& result, int n, const Fractal* fractal);
void Hypercomplex_Function_Normal(Vector& result, int n, const Fractal* fractal);
int Hypercomplex_Bound(const Ray* ray, const Fractal* fractal, double* depth1, double* depth2);
int Hypercomplex_Cube_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                            double* depth2);
int Hypercomplex_Reciprocal_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                                  double* depth2);
int Hypercomplex_Function_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                                double* depth2);
