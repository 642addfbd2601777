// The chi-square bound of the adaptive samplers: the inverse of the
// complemented chi-square distribution and the numerical routines beneath it
// (polynomials, the logarithm of the gamma function, the complemented
// incomplete gamma integral). Owns Log_Gamma_Sign.
#pragma once

// The sign of the gamma function at the last argument of Log_Gamma.
extern int Log_Gamma_Sign;

// x such that a chi-square variable of df degrees of freedom exceeds x with
// probability y. Fatal "Illegal values fd=%f and y=%f in chdtri()." for
// y < 0, y > 1 or df < 1. y = 0 gives infinity, y = 1 gives 0.
double chdtri(double df, double y);

// Horner's rule over the n + 1 coefficients, highest power first.
double Polynomial_Eval(double x, const double coefficients[], int n);
// The same with an implicit leading coefficient 1 and n coefficients.
double Polynomial_Eval_Monic(double x, const double coefficients[], int n);
// ln |gamma(x)|, with the sign of gamma(x) left in Log_Gamma_Sign; the poles
// (0, -1, -2, ...) give the largest double.
double Log_Gamma(double x);
// The complemented incomplete gamma integral Q(a, x) = 1 - P(a, x); 1 for
// x <= 0 or a <= 0.
double Incomplete_Gamma_Complement(double a, double x);
