// Hypercomplex julia fractals and the fifteen complex functions they may
// iterate. The hypercomplex algebra is commutative, so a number splits into
// two independent complex numbers; a function of the number is the
// function of each half. The distance estimate is the squared norm over the
// slope of the field along the ray, taken from the normal.
#include "shapes/hcmplx.h"

#include <cmath>

#include "geometry/spheres.h"

// Entry order must match Fractal_Function_Code from EXP_STYPE to PWR_STYPE: TAN_STYPE is 6 and
// entry 6 is Complex_Tan. The codes from SQR_STYPE (15) on lie past the end and have no entry.
const Complex_Function Complex_Function_Table[15] = {
    Complex_Exp,  Complex_Ln,    Complex_Sin,  Complex_Asin,  Complex_Cos,
    Complex_Acos, Complex_Tan,   Complex_Atan, Complex_Sinh,  Complex_Asinh,
    Complex_Cosh, Complex_Acosh, Complex_Tanh, Complex_Atanh, Complex_Pwr};

// Shared state, because a Complex_Function takes no argument for an exponent.
// Hypercomplex_Apply_Function stores the fractal's exponent here before it calls the function, so
// a direct caller of Complex_Pwr must set it too.
Complex Complex_Pwr_Exponent = {0.0, 0.0};

namespace {

// A power whose real logarithm lies below this is 0.
constexpr double POWER_UNDERFLOW = -690.0;
// The slope along the ray must fall below minus this for an estimate.
constexpr double SLOPE_EPSILON = 1.0e-8;
// Estimates are used only between the marching step and this many steps.
constexpr double MAX_STEP_FACTOR = 30.0;

// ---- Complex helpers ----

void Set(Complex& result, double re, double im) {
    // Both parts arrive by value, fully computed before the first write. This is what lets the
    // functions below take the same object as argument and result.
    result.re = re;
    result.im = im;
}

// ---- Hypercomplex arithmetic ----

void Hypercomplex_Product(const double a[4], const double p[4], double r[4]) {
    // All four components are formed before any is stored, since the normals pass the same array
    // as factor and result. The units follow i·j = k and k·k = +1: the square of (0, 0, 0, 1) is
    // (1, 0, 0, 0).
    const double r0 = a[0] * p[0] - a[1] * p[1] - a[2] * p[2] + a[3] * p[3];
    const double r1 = a[0] * p[1] + a[1] * p[0] - a[2] * p[3] - a[3] * p[2];
    const double r2 = a[0] * p[2] + a[2] * p[0] - a[1] * p[3] - a[3] * p[1];
    const double r3 = a[0] * p[3] + a[3] * p[0] + a[1] * p[2] + a[2] * p[1];
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// Hypercomplex_Product of z with itself, with equal terms gathered: (1, 2, 0, 0) gives (−3, 4, 0,
// 0).
void Sqr_Step(const double z[4], double r[4]) {
    const double x = z[0], y = z[1], zz = z[2], w = z[3];
    r[0] = x * x - y * y - zz * zz + w * w;
    r[1] = 2.0 * (x * y - zz * w);
    r[2] = 2.0 * (x * zz - y * w);
    r[3] = 2.0 * (x * w + y * zz);
}

// The status is dropped: a number without a reciprocal passes through unchanged, and the iteration
// goes on with z + c.
void Reciprocal_Step(const double z[4], double r[4]) { Hypercomplex_Reciprocal(z, r); }

// The gradient form G(A, P) that ends every hypercomplex normal.
Vector Gradient_Form(const double a[4], const double p[4]) {
    // Each component is the four-component dot product of a with p times one unit: 1 for x, i for
    // y, j for z. With a the last iterate and p the accumulated slope, this is how the squared
    // norm grows along that axis, up to a constant factor.
    return {a[0] * p[0] + a[1] * p[1] + a[2] * p[2] + a[3] * p[3],
            -a[0] * p[1] + a[1] * p[0] - a[2] * p[3] + a[3] * p[2],
            -a[0] * p[2] - a[1] * p[3] + a[2] * p[0] + a[3] * p[1]};
}

// z_0 · z_1 ⋯ z_(n−1), or z_0 alone for n ≤ 1.
void Iterate_Product(int n, double p[4]) {
    Stacked_Iterate(0, p);
    double z[4];
    for (int k = 1; k < n; k++) {
        Poll_Stop_Request();
        Stacked_Iterate(k, z);
        Hypercomplex_Product(p, z, p);
    }
}

// The distance of an escaped point from the normal's slope along the ray.
template <class Step>
int Hypercomplex_Distance(const Vector& point, const Fractal* fractal, double* distance,
                          Step step, Fractal_Normal_Method normal) {
    // Must run before the normal is taken: it fills the stacks that normal() reads, up to entry m,
    // the first iterate beyond the exit value.
    const int m = Run_Fractal_Iteration(point, fractal, step);
    const double marching_step = Fractal_Marching_Step;
    *distance = marching_step;
    // An inside point returns 1 and leaves the plain marching step as the distance.
    if (m < 0) return 1;
    double z[4];
    Stacked_Iterate(m, z);
    const double r2 = Norm4(z);
    Vector n;
    normal(n, m, fractal);
    const double dot = VDot(n, Fractal_Ray_Direction);
    // A negative dot product means the field falls along the ray. When it rises or is nearly flat,
    // r2 / t would be negative or huge, so the marching step stands.
    if (dot < -SLOPE_EPSILON) {
        const double t = -2.0 * dot;
        // An estimate outside the window is dropped, not clamped. With a marching step of 0.01, r2
        // = 5 and dot = −25 give t = 50 and a distance of 0.1; dot = −5 gives 0.5, above the limit
        // of 0.3, so the distance stays 0.01.
        if (r2 > t * marching_step && r2 < t * (marching_step * MAX_STEP_FACTOR))
            *distance = r2 / t;
    }
    return 0;
}

}  // namespace

// ---- Supporting complex arithmetic ----

void Complex_Mult(Complex& result, const Complex& p, const Complex& q) {
    const double re = p.re * q.re - p.im * q.im, im = p.re * q.im + q.re * p.im;
    Set(result, re, im);
}

// Multiplies p by the reciprocal of q, its conjugate over its squared modulus: (1, 0) / (0, 2) has
// d = 4 and gives (0, −0.5).
void Complex_Div(Complex& result, const Complex& p, const Complex& q) {
    const double d = q.re * q.re + q.im * q.im;
    if (d == 0.0) {
        result = p;
        return;
    }
    const double ire = q.re / d, iim = -q.im / d;
    const double re = ire * p.re - iim * p.im, im = iim * p.re + ire * p.im;
    Set(result, re, im);
}

// Works in polar form: the root of the modulus and half the angle. The angle lies within ±π/2, so
// this is the root with a non-negative real part: (0, 2) gives (1, 1).
void Complex_Sqrt(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    if (a == 0.0 && b == 0.0) {
        Set(result, 0.0, 0.0);
        return;
    }
    const double m = std::sqrt(std::sqrt(a * a + b * b));
    const double theta = std::atan2(b, a) * 0.5;
    Set(result, m * std::cos(theta), m * std::sin(theta));
}

// Computed as exp(w · ln z). Zero is handled first because its logarithm is minus infinity; the
// result is 0 there even for a zero exponent.
void Complex_Power(Complex& result, const Complex& z, const Complex& w) {
    if (z.re == 0.0 && z.im == 0.0) {
        Set(result, 0.0, 0.0);
        return;
    }
    Complex l, m;
    Complex_Ln(l, z);
    Complex_Mult(m, l, w);
    // exp(−690) is about 2e-300, close to the smallest normal double; anything below is taken as
    // exactly 0.
    const double e = m.re < POWER_UNDERFLOW ? 0.0 : std::exp(m.re);
    Set(result, e * std::cos(m.im), e * std::sin(m.im));
}

// ---- The complex functions ----

void Complex_Exp(Complex& result, const Complex& z) {
    const double e = std::exp(z.re), b = z.im;
    Set(result, e * std::cos(b), e * std::sin(b));
}

// Principal value, with the imaginary part from −π to π. For z = 0 the real part is minus
// infinity, which is why Complex_Power tests for zero before calling.
void Complex_Ln(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Set(result, std::log(std::sqrt(a * a + b * b)), std::atan2(b, a));
}

void Complex_Sin(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Set(result, std::sin(a) * std::cosh(b), std::cos(a) * std::sinh(b));
}

// Uses −i · ln(iz + √(1 − z²)); the last line is the multiplication by −i. For z = 1 the root is
// 0, ln(i) is (0, π/2) and the result is (π/2, 0).
void Complex_Asin(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Complex s, q, l;
    Complex_Mult(s, z, z);
    Complex_Sqrt(q, Complex{1.0 - s.re, -s.im});
    Complex_Ln(l, Complex{q.re - b, q.im + a});
    Set(result, l.im, -l.re);
}

void Complex_Cos(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Set(result, std::cos(a) * std::cosh(b), -std::sin(a) * std::sinh(b));
}

// Uses −i · ln(z + √(z² − 1)), the same logarithm as in Complex_Acosh. For z = 0 the root is i,
// and the result is π/2.
void Complex_Acos(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Complex s, q, l;
    Complex_Mult(s, z, z);
    Complex_Sqrt(q, Complex{s.re - 1.0, s.im});
    Complex_Ln(l, Complex{q.re + a, q.im + b});
    Set(result, l.im, -l.re);
}

// Double-angle form: (sin 2a + i·sinh 2b) / (cos 2a + cosh 2b), which needs a single real
// division.
void Complex_Tan(Complex& result, const Complex& z) {
    const double a2 = z.re + z.re, b2 = z.im + z.im;
    const double d = std::cos(a2) + std::cosh(b2);
    // cosh is at least 1 and cos at least −1, so the sum can vanish only at a pole on the real
    // axis.
    if (d == 0.0) {
        result = z;
        return;
    }
    Set(result, std::sin(a2) / d, std::sinh(b2) / d);
}

void Complex_Atan(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    if (a == 0.0 && b == 0.0) {
        Set(result, 0.0, 0.0);
    } else if (b == 0.0) {
        Set(result, std::atan(a), 0.0);
    } else if (a == 0.0) {
        // atan(ib) = i·atanh(b); atanh(±1) has no value and leaves (b, 0).
        Complex t{b, 0.0};
        // Multiplying by i turns (re, im) into (−im, re): b = 0.5 gives (0, 0.549). At b = ±1 the
        // unchanged (b, 0) becomes (0, b), which is again the argument.
        Complex_Atanh(t, t);
        Set(result, -t.im, t.re);
    } else {
        // General case: (i/2) · ln((1 − iz) / (1 + iz)). The divisor is zero only at z = i, and
        // the branch for a = 0 has already taken that.
        Complex q, l;
        Complex_Div(q, Complex{1.0 + b, -a}, Complex{1.0 - b, a});
        Complex_Ln(l, q);
        Set(result, -0.5 * l.im, 0.5 * l.re);
    }
}

void Complex_Sinh(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Set(result, std::sinh(a) * std::cos(b), std::cosh(a) * std::sin(b));
}

// Uses ln(z + √(z² + 1)). Writing result last is harmless when it is z, as a and b were copied
// first.
void Complex_Asinh(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Complex s, q;
    Complex_Mult(s, z, z);
    Complex_Sqrt(q, Complex{s.re + 1.0, s.im});
    Complex_Ln(result, Complex{q.re + a, q.im + b});
}

void Complex_Cosh(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Set(result, std::cosh(a) * std::cos(b), std::sinh(a) * std::sin(b));
}

void Complex_Acosh(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    Complex s, q;
    Complex_Mult(s, z, z);
    Complex_Sqrt(q, Complex{s.re - 1.0, s.im});
    Complex_Ln(result, Complex{q.re + a, q.im + b});
}

// Counterpart of Complex_Tan with the roles of the parts exchanged; here the denominator can
// vanish only on the imaginary axis.
void Complex_Tanh(Complex& result, const Complex& z) {
    const double a2 = z.re + z.re, b2 = z.im + z.im;
    const double d = std::cos(b2) + std::cosh(a2);
    if (d == 0.0) {
        result = z;
        return;
    }
    Set(result, std::sinh(a2) / d, std::sin(b2) / d);
}

void Complex_Atanh(Complex& result, const Complex& z) {
    const double a = z.re, b = z.im;
    // The order of the cases matters: ±1 must be caught before the logarithms, which would meet a
    // zero numerator or divisor there.
    if (a == 0.0) {
        Set(result, 0.0, std::atan(b));
    } else if (std::fabs(a) == 1.0 && b == 0.0) {
        result = z;
    } else if (std::fabs(a) < 1.0 && b == 0.0) {
        Set(result, 0.5 * std::log((1.0 + a) / (1.0 - a)), 0.0);
    } else {
        // Half of ln((1 + z) / (1 − z)), also for real arguments beyond ±1, where the result turns
        // complex: z = 2 gives ln(−3) / 2 = (0.549, π/2).
        Complex q, l;
        Complex_Div(q, Complex{1.0 + a, b}, Complex{1.0 - a, -b});
        Complex_Ln(l, q);
        Set(result, 0.5 * l.re, 0.5 * l.im);
    }
}

void Complex_Pwr(Complex& result, const Complex& z) {
    Complex_Power(result, z, Complex_Pwr_Exponent);
}

// ---- Hypercomplex numbers ----

int Hypercomplex_Reciprocal(const double z[4], double r[4]) {
    const double x = z[0], y = z[1], zz = z[2], w = z[3];
    // a + ib and c + id are the two complex halves of the number. If either is 0 there is no
    // reciprocal, even for a nonzero number: (1, 0, 0, 1) has a = b = 0.
    const double a = x - w, b = y + zz, c = x + w, d = y - zz;
    const double den = (a * a + b * b) * (c * c + d * d);
    if (den == 0.0) {
        for (int i = 0; i < 4; i++) r[i] = z[i];
        return -1;
    }
    // den equals n² − 4m², so one division per component suffices. For (2, 0, 0, 1): n = 5, m = 2,
    // den = 9, and the result is (2/3, 0, 0, −1/3).
    const double n = x * x + y * y + zz * zz + w * w;
    const double m = x * w - y * zz;
    const double r0 = (x * n - 2.0 * w * m) / den, r1 = (-y * n - 2.0 * zz * m) / den;
    const double r2 = (-zz * n - 2.0 * y * m) / den, r3 = (w * n - 2.0 * x * m) / den;
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
    return 0;
}

void Hypercomplex_Apply_Function(const double z[4], double r[4], const Fractal* fractal) {
    Complex u{z[0] - z[3], z[1] + z[2]}, v{z[0] + z[3], z[1] - z[2]};
    // Set on every call, since the shared exponent may still hold that of another fractal.
    if (fractal->Sub_Type == PWR_STYPE)
        Complex_Pwr_Exponent = Complex{fractal->Exponent[0], fractal->Exponent[1]};
    Complex a, b;
    fractal->Complex_Function_Method(a, u);
    fractal->Complex_Function_Method(b, v);
    // Inverts the split into u and v by half sums and half differences. With exp, (1, 0, 0, 1)
    // splits into u = 0 and v = 2, whose images 1 and 7.389 join to (4.19, 0, 0, 3.19).
    r[0] = 0.5 * (a.re + b.re);
    r[1] = 0.5 * (a.im + b.im);
    r[2] = 0.5 * (a.im - b.im);
    r[3] = 0.5 * (b.re - a.re);
}

// ---- Iterations ----

int Hypercomplex_Sqr_Iterate(const Vector& point, const Fractal* fractal) {
    // Only −1 means inside. An index of 0 is an escape too, that of the lifted point itself, so
    // the test must be "below zero".
    return Run_Fractal_Iteration(point, fractal, Sqr_Step) < 0;
}

// The cube fractal iterates the square: the same solid, other normals.
int Hypercomplex_Cube_Iterate(const Vector& point, const Fractal* fractal) {
    return Run_Fractal_Iteration(point, fractal, Sqr_Step) < 0;
}

int Hypercomplex_Reciprocal_Iterate(const Vector& point, const Fractal* fractal) {
    return Run_Fractal_Iteration(point, fractal, Reciprocal_Step) < 0;
}

int Hypercomplex_Function_Iterate(const Vector& point, const Fractal* fractal) {
    // The step receives only its input and output, so the lambda carries the fractal along for its
    // function and exponent.
    return Run_Fractal_Iteration(point, fractal, [fractal](const double z[4], double r[4]) {
               Hypercomplex_Apply_Function(z, r, fractal);
           }) < 0;
}

int Hypercomplex_Sqr_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                      double* distance) {
    return Hypercomplex_Distance(point, fractal, distance, Sqr_Step, Hypercomplex_Sqr_Normal);
}

int Hypercomplex_Cube_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                       double* distance) {
    // Same iterates as the square, but a normal without the power of two. For an escape at m = 3
    // the slope is 8 times smaller and the estimate 8 times longer before the range test.
    return Hypercomplex_Distance(point, fractal, distance, Sqr_Step, Hypercomplex_Cube_Normal);
}

int Hypercomplex_Reciprocal_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                             double* distance) {
    return Hypercomplex_Distance(point, fractal, distance, Reciprocal_Step,
                                 Hypercomplex_Reciprocal_Normal);
}

int Hypercomplex_Function_Distance_Iterate(const Vector& point, const Fractal* fractal,
                                           double* distance) {
    return Hypercomplex_Distance(
        point, fractal, distance,
        [fractal](const double z[4], double r[4]) { Hypercomplex_Apply_Function(z, r, fractal); },
        Hypercomplex_Function_Normal);
}

// ---- Normals ----

void Hypercomplex_Sqr_Normal(Vector& result, int n, const Fractal*) {
    // The slope of z_n with respect to z_0 is 2^n · z_0 ⋯ z_(n−1), one factor 2z for each
    // squaring; for n = 3 it is 8 · z_0 · z_1 · z_2. The power of two is applied to z_n instead,
    // which gives the same form. It matters to the distance estimate, which uses the length of the
    // normal.
    double p[4], z[4];
    Iterate_Product(n, p);
    const double f = n <= 1 ? 2.0 : std::ldexp(1.0, n);
    Stacked_Iterate(n, z);
    for (double& component : z) component *= f;
    result = Gradient_Form(z, p);
}

// Points the same way as Hypercomplex_Sqr_Normal, since a positive factor changes only the length.
void Hypercomplex_Cube_Normal(Vector& result, int n, const Fractal*) {
    double p[4], z[4];
    Iterate_Product(n, p);
    Stacked_Iterate(n, z);
    result = Gradient_Form(z, p);
}

// The product starts from z_0 and takes the factor −(1/z_k)², the slope of 1/z, for k = 1 … n − 1.
// Entries 0 … n of the stacks must still belong to the point in question.
void Hypercomplex_Reciprocal_Normal(Vector& result, int n, const Fractal*) {
    double p[4], z[4];
    Stacked_Iterate(0, p);
    for (int k = 1; k < n; k++) {
        Poll_Stop_Request();
        double r[4], s[4];
        Stacked_Iterate(k, z);
        Hypercomplex_Reciprocal(z, r);
        Sqr_Step(r, s);
        for (double& component : s) component = -component;
        Hypercomplex_Product(s, p, p);
    }
    Stacked_Iterate(n, z);
    result = Gradient_Form(z, p);
}

void Hypercomplex_Function_Normal(Vector& result, int n, const Fractal* fractal) {
    double p[4], z[4];
    Stacked_Iterate(0, p);
    for (int k = 1; k < n; k++) {
        Poll_Stop_Request();
        double f[4];
        Stacked_Iterate(k, z);
        // The factor is the function's value at z_k, evaluated again because the stacks hold it
        // only with c already added.
        Hypercomplex_Apply_Function(z, f, fractal);
        Hypercomplex_Product(f, p, p);
    }
    Stacked_Iterate(n, z);
    result = Gradient_Form(z, p);
}

// ---- Bounds ----

int Hypercomplex_Bound(const Ray* ray, const Fractal* fractal, double* depth1, double* depth2) {
    // Passes the sphere test's result and both depths straight through; the other three bounds end
    // here, so the function code does not affect the bound.
    return Intersect_Sphere(ray, fractal->Center, fractal->Radius_Squared, *depth1, *depth2);
}

int Hypercomplex_Cube_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                            double* depth2) {
    return Hypercomplex_Bound(ray, fractal, depth1, depth2);
}

int Hypercomplex_Reciprocal_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                                  double* depth2) {
    return Hypercomplex_Bound(ray, fractal, depth1, depth2);
}

int Hypercomplex_Function_Bound(const Ray* ray, const Fractal* fractal, double* depth1,
                                double* depth2) {
    return Hypercomplex_Bound(ray, fractal, depth1, depth2);
}
