// The chi-square bound: the complemented incomplete gamma integral, its
// inverse and the chi-square inverse built on it, following the classic
// scheme of a Wilson-Hilferty start value refined by Newton steps, with
// interval halving where the steps leave the bracket. Owns Log_Gamma_Sign.
#include "render/chi2.h"

#include <cfloat>
#include <cmath>

#include "shell/userio.h"

int Log_Gamma_Sign = 1;

namespace {

constexpr double MACHINE_EPSILON = 1.11022302462515654042e-16;  // 2^-53
// Below -LOG_UNDERFLOW an exponential counts as 0.
constexpr double LOG_UNDERFLOW = 88.0296919311;
constexpr double LOG_PI = 1.14472988584940017414;
constexpr double HALF_LOG_TWO_PI = 0.91893853320467274178;
// Arguments beyond this give an overflowing ln gamma.
constexpr double LOG_GAMMA_LIMIT = 2.556348e305;
// The Stirling series is used from here on; smaller arguments are shifted up.
constexpr double STIRLING_START = 13.0;
// The continued fraction's terms are rescaled beyond this size.
constexpr double FRACTION_BIG = 4.503599627370496e15;
constexpr double FRACTION_BIG_INVERSE = 2.22044604925031308085e-16;

// The Stirling series of ln gamma beyond (x - 1/2) ln x - x + ln sqrt(2 pi),
// in powers of 1 / x^2 (times 1 / x): B(2k) / (2k (2k - 1)), highest first.
const double Stirling_Terms[] = {
    1.0 / 156.0, -691.0 / 360360.0, 1.0 / 1188.0, -1.0 / 1680.0, 1.0 / 1260.0, -1.0 / 360.0, 1.0 / 12.0,
};

// The inverse of the standard normal distribution: x with P(X <= x) = p.
// A rational start value, refined by Halley steps on the complementary error
// function to full precision.
double Normal_Inverse(double p) {
    if (p <= 0.0) return -HUGE_VAL;
    if (p >= 1.0) return HUGE_VAL;
    const double tail = p < 0.5 ? p : 1.0 - p;
    const double t = std::sqrt(-2.0 * std::log(tail));
    double x = t - (2.515517 + t * (0.802853 + t * 0.010328)) / (1.0 + t * (1.432788 + t * (0.189269 + t * 0.001308)));
    if (p < 0.5) x = -x;
    for (int i = 0; i < 4; i++) {
        const double error = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
        const double density = std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
        if (density == 0.0) break;
        const double step = error / density;
        x -= step / (1.0 + 0.5 * x * step);
    }
    return x;
}

// The regularised incomplete gamma integral P(a, x) by its power series.
double Incomplete_Gamma_Series(double a, double x) {
    double ax = a * std::log(x) - x - Log_Gamma(a);
    if (ax < -LOG_UNDERFLOW) return 0.0;
    ax = std::exp(ax);
    double r = a, c = 1.0, sum = 1.0;
    do {
        r += 1.0;
        c *= x / r;
        sum += c;
    } while (c / sum > MACHINE_EPSILON);
    return sum * ax / a;
}

constexpr int HALVING_STEPS = 400;

// What decides the next steps of the interval halving below: the bracket
// with its values, the step fraction and the run of steps to one side,
// which acts alike from two steps on.
struct Halving_State {
    double x0, x1, yl, yh, d;
    int run;
    bool operator==(const Halving_State& other) const {
        return x0 == other.x0 && x1 == other.x1 && yl == other.yl && yh == other.yh && d == other.d &&
               run == other.run;
    }
};

// The last steps of the halving: the state each began with, its point and
// the value there. Once the bracket is down to a few neighbouring doubles
// the steps go round in a short cycle until the step limit, each a costly
// evaluation of the integral for large a; a step that begins as one of the
// last ones did gives the end of the search at once, and a point met again
// takes the value found there before. Either gives exactly the numbers of
// the steps themselves.
class Halving_Record {
public:
    // The number of steps back to the step that began in this state, or 0.
    int Period_Of(const Halving_State& state) const {
        for (int back = 1; back <= count_; back++)
            if (steps_[(next_ - back + WINDOW) % WINDOW].state == state) return back;
        return 0;
    }
    // The point of step i (within the window).
    double Point(int i) const { return steps_[(next_ - (steps_taken_ - i) + WINDOW) % WINDOW].x; }
    double Value_At(double x, double a) const {
        for (int back = 1; back <= count_; back++) {
            const Step& step = steps_[(next_ - back + WINDOW) % WINDOW];
            if (step.x == x) return step.y;
        }
        return Incomplete_Gamma_Complement(a, x);
    }
    void Add(const Halving_State& state, double x, double y) {
        steps_[next_] = {state, x, y};
        next_ = (next_ + 1) % WINDOW;
        if (count_ < WINDOW) count_++;
        steps_taken_++;
    }

private:
    static constexpr int WINDOW = 32;
    struct Step {
        Halving_State state;
        double x, y;
    };
    Step steps_[WINDOW];
    int next_ = 0;
    int count_ = 0;
    int steps_taken_ = 0;
};

// The a for which Q(a, x) = y, as the inverse of the complemented integral.
double Incomplete_Gamma_Inverse(double a, double y0) {
    if (y0 <= 0.0) return HUGE_VAL;
    if (y0 >= 1.0) return 0.0;
    double x0 = DBL_MAX, x1 = 0.0;  // the bracket: Q(x0) <= y0 <= Q(x1)
    double yl = 0.0, yh = 1.0;
    const double threshold = 5.0 * MACHINE_EPSILON;

    // Wilson-Hilferty start value, then Newton steps while they stay inside.
    double d = 1.0 / (9.0 * a);
    double y = 1.0 - d - Normal_Inverse(y0) * std::sqrt(d);
    double x = a * y * y * y;
    const double log_gamma = Log_Gamma(a);
    for (int i = 0; i < 10; i++) {
        if (x > x0 || x < x1 || x <= 0.0) {
            break;
        }
        y = Incomplete_Gamma_Complement(a, x);
        if (y < yl || y > yh) {
            break;
        }
        if (y < y0) {
            x0 = x;
            yl = y;
        } else {
            x1 = x;
            yh = y;
        }
        d = (a - 1.0) * std::log(x) - x - log_gamma;
        if (d < -LOG_UNDERFLOW) {
            break;
        }
        d = (y - y0) / -std::exp(d);
        if (std::fabs(d / x) < MACHINE_EPSILON) return x;
        x -= d;
    }

    // Interval halving where Newton's steps left the bracket or did not
    // converge: first find an upper end when there is none.
    d = 0.0625;
    if (x0 == DBL_MAX) {
        if (x <= 0.0) x = 1.0;
        while (x0 == DBL_MAX) {
            x = (1.0 + d) * x;
            y = Incomplete_Gamma_Complement(a, x);
            if (y < y0) {
                x0 = x;
                yl = y;
                break;
            }
            d += d;
        }
    }
    d = 0.5;
    int direction = 0;
    Halving_Record record;
    for (int i = 0; i < HALVING_STEPS; i++) {
        // A step that begins as one of the last steps did repeats that
        // cycle of steps to the end: the last step's point is known.
        const Halving_State state = {x0, x1, yl, yh, d, direction > 2 ? 2 : direction < -2 ? -2 : direction};
        const int period = record.Period_Of(state);
        if (period > 0) return record.Point(i - period + (HALVING_STEPS - 1 - (i - period)) % period);
        x = x1 + d * (x0 - x1);
        y = record.Value_At(x, a);
        record.Add(state, x, y);
        if (std::fabs((y0 - y) / y0) < threshold) break;
        if (std::fabs(x0 - x1) <= MACHINE_EPSILON * x) break;
        if (y > y0) {
            x1 = x;
            yh = y;
            if (direction < 0) {
                direction = 0;
                d = 0.5;
            } else if (direction > 1) {
                d = 0.5 * d + 0.5;
            } else {
                d = (y0 - yl) / (yh - yl);
            }
            direction++;
        } else {
            x0 = x;
            yl = y;
            if (direction > 0) {
                direction = 0;
                d = 0.5;
            } else if (direction < -1) {
                d = 0.5 * d;
            } else {
                d = (y0 - yl) / (yh - yl);
            }
            direction--;
        }
    }
    return x;
}

}  // namespace

double Polynomial_Eval(double x, const double coefficients[], int n) {
    double result = coefficients[0];
    for (int i = 1; i <= n; i++) result = result * x + coefficients[i];
    return result;
}

double Polynomial_Eval_Monic(double x, const double coefficients[], int n) {
    double result = x + coefficients[0];
    for (int i = 1; i < n; i++) result = result * x + coefficients[i];
    return result;
}

double Log_Gamma(double x) {
    Log_Gamma_Sign = 1;
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return HUGE_VAL;
    if (x < -34.0) {
        // Reflection: gamma(x) gamma(-x) = -pi / (x sin(pi x)).
        const double q = -x;
        const double w = Log_Gamma(q);
        double p = std::floor(q);
        if (p == q) return DBL_MAX;
        Log_Gamma_Sign = (static_cast<long long>(p) & 1) ? 1 : -1;
        double z = q - p;
        if (z > 0.5) {
            p += 1.0;
            z = p - q;
        }
        z = q * std::sin(M_PI * z);
        if (z == 0.0) return DBL_MAX;
        return LOG_PI - std::log(z) - w;
    }
    if (x < STIRLING_START) {
        // gamma(x) = gamma(x + n) / (x (x + 1) ... (x + n - 1)).
        double product = 1.0, u = x;
        while (u < STIRLING_START) {
            if (u == 0.0) return DBL_MAX;
            product *= u;
            u += 1.0;
        }
        const double shifted = Log_Gamma(u);
        Log_Gamma_Sign = product < 0.0 ? -1 : 1;
        return shifted - std::log(std::fabs(product));
    }
    if (x > LOG_GAMMA_LIMIT) return DBL_MAX;
    double q = (x - 0.5) * std::log(x) - x + HALF_LOG_TWO_PI;
    if (x > 1.0e8) return q;
    return q + Polynomial_Eval(1.0 / (x * x), Stirling_Terms, 6) / x;
}

double Incomplete_Gamma_Complement(double a, double x) {
    if (x <= 0.0 || a <= 0.0) return 1.0;
    if (x < 1.0 || x < a) return 1.0 - Incomplete_Gamma_Series(a, x);
    double ax = a * std::log(x) - x - Log_Gamma(a);
    if (ax < -LOG_UNDERFLOW) return 0.0;
    ax = std::exp(ax);

    // The continued fraction.
    double y = 1.0 - a, z = x + y + 1.0, c = 0.0;
    double pkm2 = 1.0, qkm2 = x, pkm1 = x + 1.0, qkm1 = z * x;
    double result = pkm1 / qkm1, change;
    do {
        c += 1.0;
        y += 1.0;
        z += 2.0;
        const double yc = y * c;
        const double pk = pkm1 * z - pkm2 * yc;
        const double qk = qkm1 * z - qkm2 * yc;
        if (qk != 0.0) {
            const double r = pk / qk;
            change = std::fabs((result - r) / r);
            result = r;
        } else {
            change = 1.0;
        }
        pkm2 = pkm1;
        pkm1 = pk;
        qkm2 = qkm1;
        qkm1 = qk;
        if (std::fabs(pk) > FRACTION_BIG) {
            pkm2 *= FRACTION_BIG_INVERSE;
            pkm1 *= FRACTION_BIG_INVERSE;
            qkm2 *= FRACTION_BIG_INVERSE;
            qkm1 *= FRACTION_BIG_INVERSE;
        }
    } while (change > MACHINE_EPSILON);
    return result * ax;
}

double chdtri(double df, double y) {
    if (y < 0.0 || y > 1.0 || df < 1.0) Error("Illegal values fd=%f and y=%f in chdtri().", df, y);
    return 2.0 * Incomplete_Gamma_Inverse(0.5 * df, y);
}
