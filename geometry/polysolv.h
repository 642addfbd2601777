// The real-root solver of the polynomial shapes: closed forms up to order 4
// and Sturm sequences with bisection and regula falsi up to order 15, which
// search only the ray's useful range [0, 1e7]. No globals; all work space is
// on the stack.
#pragma once

// The highest order a Sturm sequence holds.
constexpr int MAX_POLYNOMIAL_ORDER = 15;

// One polynomial of a Sturm sequence, lowest power first: coef[i]·t^i.
struct Sturm_Polynomial {
    int order;
    double coef[MAX_POLYNOMIAL_ORDER + 1];
};

// Coefficient arrays of the interface hold order + 1 doubles, highest power
// first: c[0]·t^n + c[1]·t^(n−1) + … + c[n]. Each solver returns the number
// of real roots written to roots (at most the order).

// Counts one solved polynomial (and one eliminated root when epsilon > 0
// removes a negligible constant term) in the render statistics. Orders 3 and
// 4 use Sturm sequences when sturm is nonzero; orders above 4 always do, and
// give 0 roots above MAX_POLYNOMIAL_ORDER.
int Solve_Polynomial(int order, const double* c, double* roots, int sturm, double epsilon);
int Solve_Quadratic(const double* c, double* roots);  // 3 coefficients
// 4 coefficients. A triple root is returned once.
int Solve_Cubic(const double* c, double* roots);
// Roots in [0, 1e7] only; 0 roots for an order below 1 or above 15.
int Solve_By_Sturm_Sequence(int order, const double* c, double* roots);

// The steps of the Sturm method, over a sequence sequence[0..np].
double Evaluate_Polynomial(double x, int order, const double* coef);
int Count_Sign_Changes(int np, const Sturm_Polynomial* sequence, double x);
// Stores the roots between min and max, where the sequence has atmin and
// atmax sign changes; returns how many it stored.
int Bisect_Sturm_Interval(int np, const Sturm_Polynomial* sequence, double min, double max,
                          int atmin, int atmax, double* roots);
