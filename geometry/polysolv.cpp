// The polynomial root solver: closed forms for orders 1 to 4, and for higher
// orders (or on request) a Sturm sequence whose sign changes isolate the
// roots in [0, 1e7], refined by regula falsi or bisection.
#include "geometry/polysolv.h"

#include <cmath>

#include "render/statistics.h"

namespace {

// Leading-coefficient cut, Sturm remainder cut, near-zero discriminants and
// regula-falsi end values.
constexpr double SMALL_ENOUGH = 1e-10;
// Relative and absolute convergence of the root isolation.
constexpr double RELATIVE_ERROR = 1e-12;
// Iteration limit of each refinement loop.
constexpr int MAX_ITERATIONS = 50;
// A quartic whose coefficients differ by more than this ratio is left to the
// Sturm method.
constexpr double QUARTIC_COEFFICIENT_RATIO = 1e12;
// Upper end of the Sturm search interval: the ray's useful range.
constexpr double MAX_DISTANCE = 1e7;

constexpr double TWO_THIRDS_PI = 2.0943951023931957;
constexpr double FOUR_THIRDS_PI = 4.188790204786391;

bool Interval_Converged(double min, double max, double mid) {
    if (std::fabs(mid) > RELATIVE_ERROR) return std::fabs((max - min) / mid) < RELATIVE_ERROR;
    return std::fabs(max - min) < RELATIVE_ERROR;
}

bool Same_Sign(double a, double b) { return (a < 0.0 && b < 0.0) || (a >= 0.0 && b >= 0.0); }

// t⁴ + a·t³ + b·t² + c·t + d through its resolvent cubic and two quadratic
// factors in the shifted variable t' = t − s.
int Solve_Quartic(const double* coefficients, double* roots) {
    double a, b, c, d;
    if (coefficients[0] == 1.0) {
        a = coefficients[1];
        b = coefficients[2];
        c = coefficients[3];
        d = coefficients[4];
    } else {
        a = coefficients[1] / coefficients[0];
        b = coefficients[2] / coefficients[0];
        c = coefficients[3] / coefficients[0];
        d = coefficients[4] / coefficients[0];
    }

    const double a_squared = a * a;
    const double p = b - 0.375 * a_squared;
    const double q = a * (0.125 * a_squared) + (-0.5 * a) * b + c;
    const double s = -0.25 * a;
    const double r = (-0.01171875 * a_squared) * a_squared + b * (0.0625 * a_squared) + c * s + d;

    const double resolvent[4] = {1.0, -0.5 * p, -r, 0.5 * p * r - 0.125 * (q * q)};
    double cubic_roots[3];
    if (Solve_Cubic(resolvent, cubic_roots) == 0) return 0;
    const double z = cubic_roots[0];

    const double v_squared = 2.0 * z - p;
    double v, w;
    if (v_squared <= -SMALL_ENOUGH) return 0;
    if (v_squared >= SMALL_ENOUGH) {
        v = std::sqrt(v_squared);
        w = (0.5 * q) / v;
    } else {
        v = (v_squared < 0.0) ? 0.0 : v_squared;
        const double u = z * z - r;
        if (u < 0.0) return 0;
        w = std::sqrt(u);
    }

    int count = 0;
    const double d1 = v * v - 4.0 * (z - w);
    if (d1 == 0.0) {
        roots[count++] = s - 0.5 * v;
    } else if (d1 > 0.0) {
        const double root_d1 = std::sqrt(d1);
        roots[count++] = s - 0.5 * (v + root_d1);
        roots[count++] = s - 0.5 * (v - root_d1);
    }
    const double d2 = v * v - 4.0 * (z + w);
    if (d2 == 0.0) {
        roots[count++] = s + 0.5 * v;
    } else if (d2 > 0.0) {
        const double root_d2 = std::sqrt(d2);
        roots[count++] = s + 0.5 * (v + root_d2);
        roots[count++] = s + 0.5 * (v - root_d2);
    }
    return count;
}

// r = u mod v. v's leading coefficient is ±1, as every member of the
// sequence after the first has, so each quotient term is the leading
// coefficient of the running remainder, negated when v leads with −1. r's
// order is the index of its highest coefficient left after the small ones
// are cut to 0.
void Remainder(const Sturm_Polynomial& u, const Sturm_Polynomial& v, Sturm_Polynomial& r) {
    r.order = u.order;
    for (int i = 0; i <= u.order; i++) r.coef[i] = u.coef[i];
    const bool negative_lead = v.coef[v.order] < 0.0;
    for (int k = u.order - v.order; k >= 0; k--) {
        const double quotient = negative_lead ? -r.coef[v.order + k] : r.coef[v.order + k];
        for (int j = v.order + k - 1; j >= k; j--) r.coef[j] = r.coef[j] - quotient * v.coef[j - k];
    }

    int k = v.order - 1;
    while (k >= 0 && std::fabs(r.coef[k]) < SMALL_ENOUGH) {
        r.coef[k] = 0.0;
        k--;
    }
    r.order = (k < 0) ? 0 : k;
}

// Builds the sequence of c (order n, highest power first) into sequence and
// returns the index of its last polynomial.
int Build_Sturm_Sequence(int n, const double* c, Sturm_Polynomial* sequence) {
    Sturm_Polynomial& p = sequence[0];
    p.order = n;
    for (int i = 0; i <= n; i++) p.coef[n - i] = c[i] / c[0];

    Sturm_Polynomial& derivative = sequence[1];
    derivative.order = n - 1;
    const double f = std::fabs(n * p.coef[n]);
    for (int i = 1; i <= n; i++) derivative.coef[i - 1] = i * p.coef[i] / f;

    // Each further member is the negated remainder of the two before it,
    // scaled to a leading coefficient of magnitude 1; the orders fall
    // strictly, so at most n + 1 members are built.
    int np = 1;
    while (sequence[np].order > 0) {
        Sturm_Polynomial& r = sequence[np + 1];
        Remainder(sequence[np - 1], sequence[np], r);
        np++;
        if (r.order > 0) {
            const double scale = -std::fabs(r.coef[r.order]);
            for (int i = 0; i <= r.order; i++) r.coef[i] /= scale;
        } else {
            r.coef[0] = -r.coef[0];
        }
    }
    return np;
}

// Sign changes counted by the rule of Count_Sign_Changes over the values
// value_of(polynomial) of the sequence.
template <class Value_Of>
int Count_Changes_Of(int np, const Sturm_Polynomial* sequence, Value_Of value_of) {
    int changes = 0;
    double f = value_of(sequence[0]);
    for (int i = 1; i <= np; i++) {
        const double g = value_of(sequence[i]);
        if (f == 0.0 || f * g < 0.0) changes++;
        f = g;
    }
    return changes;
}

// Regula falsi on a bracket [min, max] whose end values differ in sign, with
// the end value kept twice in a row halved. False when the ends do not
// bracket a sign change or 50 steps did not converge.
bool Regula_Falsi(const Sturm_Polynomial& p, double min, double max, double* root) {
    double lo = min, hi = max;
    double f_lo = Evaluate_Polynomial(lo, p.order, p.coef);
    double f_hi = Evaluate_Polynomial(hi, p.order, p.coef);
    if (f_lo * f_hi > 0.0) return false;
    if (std::fabs(f_lo) < SMALL_ENOUGH) {
        *root = lo;
        return true;
    }
    if (std::fabs(f_hi) < SMALL_ENOUGH) {
        *root = hi;
        return true;
    }

    // The first step has no previous value and halves nothing.
    bool have_previous = false;
    double f_previous = 0.0;
    for (int its = 0; its < MAX_ITERATIONS; its++) {
        const double x = (f_hi * lo - f_lo * hi) / (f_hi - f_lo);
        const double fx = Evaluate_Polynomial(x, p.order, p.coef);
        const bool converged = std::fabs(x) > RELATIVE_ERROR ? std::fabs(fx / x) < RELATIVE_ERROR
                                                             : std::fabs(fx) < RELATIVE_ERROR;
        if (converged) {
            *root = x;
            return true;
        }
        const bool repeated_side = have_previous && Same_Sign(fx, f_previous);
        if (Same_Sign(fx, f_lo)) {
            lo = x;
            f_lo = fx;
            if (repeated_side) f_hi *= 0.5;
        } else {
            hi = x;
            f_hi = fx;
            if (repeated_side) f_lo *= 0.5;
        }
        f_previous = fx;
        have_previous = true;
        if (std::fabs(hi - lo) < RELATIVE_ERROR) {
            *root = x;
            return true;
        }
    }
    return false;
}

// The one root of [min, max] (atmin − atmax = 1) by regula falsi, else by
// bisection on the sign-change counts. False on a numerical failure.
bool Refine_Single_Root(int np, const Sturm_Polynomial* sequence, double min, double max,
                        int atmin, int atmax, double* root) {
    if (Regula_Falsi(sequence[0], min, max, root)) return true;

    double mid = min;
    for (int its = 0; its < MAX_ITERATIONS; its++) {
        mid = (min + max) * 0.5;
        const int atmid = Count_Sign_Changes(np, sequence, mid);
        if (atmid < atmax || atmid > atmin) return false;
        if (Interval_Converged(min, max, mid)) break;
        if (atmid != atmin)
            max = mid;
        else
            min = mid;
    }
    *root = mid;
    return true;
}

}  // namespace

// ---- Closed forms ----

int Solve_Quadratic(const double* c, double* roots) {
    const double a = c[0], b = -c[1], k = c[2];
    if (a == 0.0) {
        if (b == 0.0) return 0;
        roots[0] = k / b;
        return 1;
    }

    const double d = b * b - 4.0 * a * k;
    if (d > -SMALL_ENOUGH && d < SMALL_ENOUGH) {
        roots[0] = (0.5 * b) / a;
        return 1;
    }
    if (d <= -SMALL_ENOUGH) return 0;
    const double s = std::sqrt(d);
    roots[0] = (b + s) / (2.0 * a);
    roots[1] = (b - s) / (2.0 * a);
    return 2;
}

int Solve_Cubic(const double* c, double* roots) {
    if (c[0] == 0.0) return Solve_Quadratic(c + 1, roots);

    double a1, a2, a3;
    if (c[0] == 1.0) {
        a1 = c[1];
        a2 = c[2];
        a3 = c[3];
    } else {
        a1 = c[1] / c[0];
        a2 = c[2] / c[0];
        a3 = c[3] / c[0];
    }

    const double a1_squared = a1 * a1;
    const double q = (a1_squared - 3.0 * a2) / 9.0;
    const double r = (a1 * (a1_squared - 4.5 * a2) + 13.5 * a3) / 27.0;
    const double an = a1 / 3.0;
    const double q_cubed = q * q * q;
    const double r_squared = r * r;

    if (q_cubed - r_squared < 0.0) {
        const double e = std::pow(std::sqrt(r_squared - q_cubed) + std::fabs(r), 0.3333333333333333);
        roots[0] = (r < 0.0) ? (e + q / e) - an : -(e + q / e) - an;
        return 1;
    }

    // Here q³ ≥ r², so q³ = 0 leaves r = 0: all three roots coincide.
    if (q_cubed == 0.0) {
        roots[0] = -an;
        return 1;
    }

    // Rounding can carry r/√q³ just past ±1 at a double root.
    double cosine = r / std::sqrt(q_cubed);
    if (cosine > 1.0) cosine = 1.0;
    if (cosine < -1.0) cosine = -1.0;
    const double theta = std::acos(cosine) / 3.0;
    const double m = -2.0 * std::sqrt(q);
    roots[0] = m * std::cos(theta) - an;
    roots[1] = m * std::cos(theta + TWO_THIRDS_PI) - an;
    roots[2] = m * std::cos(theta + FOUR_THIRDS_PI) - an;
    return 3;
}

// ---- Sturm sequences ----

double Evaluate_Polynomial(double x, int order, const double* coef) {
    double value = coef[order];
    for (int i = order - 1; i >= 0; i--) value = value * x + coef[i];
    return value;
}

int Count_Sign_Changes(int np, const Sturm_Polynomial* sequence, double x) {
    return Count_Changes_Of(np, sequence, [x](const Sturm_Polynomial& p) {
        return Evaluate_Polynomial(x, p.order, p.coef);
    });
}

int Bisect_Sturm_Interval(int np, const Sturm_Polynomial* sequence, double min, double max,
                          int atmin, int atmax, double* roots) {
    if (atmin <= atmax) return 0;

    int stored = 0;
    // Isolate: halve until the interval holds a single root, splitting it
    // where the middle separates roots.
    while (atmin - atmax != 1) {
        double mid = min;
        bool split = false;
        for (int its = 0; its < MAX_ITERATIONS && !split; its++) {
            mid = (min + max) * 0.5;
            const int atmid = Count_Sign_Changes(np, sequence, mid);
            if (atmid < atmax || atmid > atmin) return stored;
            if (Interval_Converged(min, max, mid)) {
                roots[stored++] = mid;  // a multiple root counts once
                return stored;
            }
            if (atmid != atmin && atmid != atmax) {
                stored += Bisect_Sturm_Interval(np, sequence, min, mid, atmin, atmid, roots + stored);
                min = mid;
                atmin = atmid;
                split = true;
            } else if (atmid == atmin) {
                min = mid;
            } else {
                max = mid;
            }
        }
        if (!split) {
            roots[stored++] = mid;
            return stored;
        }
    }

    double root;
    if (Refine_Single_Root(np, sequence, min, max, atmin, atmax, &root)) roots[stored++] = root;
    return stored;
}

int Solve_By_Sturm_Sequence(int order, const double* c, double* roots) {
    if (order < 1 || order > MAX_POLYNOMIAL_ORDER) return 0;

    Sturm_Polynomial sequence[MAX_POLYNOMIAL_ORDER + 1];
    const int np = Build_Sturm_Sequence(order, c, sequence);

    const int at_infinity = Count_Changes_Of(
        np, sequence, [](const Sturm_Polynomial& p) { return p.coef[p.order]; });
    const int at_zero =
        Count_Changes_Of(np, sequence, [](const Sturm_Polynomial& p) { return p.coef[0]; });
    if (at_zero == at_infinity) return 0;  // no positive roots

    const int atmin = Count_Sign_Changes(np, sequence, 0.0);
    const int atmax = Count_Sign_Changes(np, sequence, MAX_DISTANCE);
    if (atmin == atmax) return 0;
    return Bisect_Sturm_Interval(np, sequence, 0.0, MAX_DISTANCE, atmin, atmax, roots);
}

// ---- Entry point ----

int Solve_Polynomial(int order, const double* c, double* roots, int sturm, double epsilon) {
    Stats[STAT_POLYNOMIALS_SOLVED]++;

    int n = order;
    while (n > 0 && std::fabs(c[0]) < SMALL_ENOUGH) {
        c++;
        n--;
    }

    switch (n) {
    case 0:
        return 0;
    case 1:
        if (c[0] == 0.0) return 0;
        roots[0] = -c[1] / c[0];
        return 1;
    case 2:
        return Solve_Quadratic(c, roots);
    case 3:
        if (epsilon > 0.0 && c[2] != 0.0 && std::fabs(c[3] / c[2]) < epsilon) {
            Stats[STAT_ROOTS_ELIMINATED]++;
            return Solve_Quadratic(c, roots);
        }
        return sturm ? Solve_By_Sturm_Sequence(3, c, roots) : Solve_Cubic(c, roots);
    case 4: {
        if (epsilon > 0.0 && c[3] != 0.0 && std::fabs(c[4] / c[3]) < epsilon) {
            Stats[STAT_ROOTS_ELIMINATED]++;
            return sturm ? Solve_By_Sturm_Sequence(3, c, roots) : Solve_Cubic(c, roots);
        }
        double big = 0.0;
        for (int i = 0; i <= 4; i++) big = std::fmax(big, std::fabs(c[i]));
        if (big != 0.0)
            for (int i = 0; i <= 4; i++)
                if (c[i] != 0.0 && big / std::fabs(c[i]) > QUARTIC_COEFFICIENT_RATIO)
                    return Solve_By_Sturm_Sequence(4, c, roots);
        return sturm ? Solve_By_Sturm_Sequence(4, c, roots) : Solve_Quartic(c, roots);
    }
    default:
        if (n < 0) return 0;
        if (epsilon > 0.0 && c[n - 1] != 0.0 && std::fabs(c[n] / c[n - 1]) < epsilon) {
            Stats[STAT_ROOTS_ELIMINATED]++;
            return Solve_By_Sturm_Sequence(n - 1, c, roots);
        }
        return Solve_By_Sturm_Sequence(n, c, roots);
    }
}
