// The internal-function library: the scalar and vector tables the machine's
// trap instructions index, and every family behind them (algebraic surfaces,
// swept plane curves, fields, distances and tilings, helices and spirals,
// noise sums, and the pattern, pigment, transform and spline functions that
// read a declared function's private data). No state of its own: number 59
// keeps its exponent array in the calling function's private data.
#include "functions/fnintern.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "geometry/matrices.h"
#include "geometry/vector.h"
#include "parser/parse.h"  // Out_Of_Memory_Error
#include "parser/splines.h"
#include "render/render.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture_types.h"
#include "texture/warps.h"

namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// What the axis guard puts in place of x when x and z are both 0.
constexpr double AXIS_GUARD = 0.000001;
// Number 9 replaces x by this much larger step, and only when x and z are both exactly 0. That
// result therefore belongs to a point 0.0001 beside the axis.
constexpr double TAIL_AXIS_GUARD = 0.0001;
// Bound used wherever Field_Clamp is called. Curves 0 to 3 do not use it: they take their bound
// from P4.
constexpr double FIELD_LIMIT = 10.0;

// These are functions and not macros, so a whole expression such as Sqr(x + half) is worked out
// once and then multiplied.
inline double Sqr(double a) { return a * a; }
inline double Cube(double a) { return a * a * a; }
inline double Fourth(double a) { return Sqr(a) * Sqr(a); }

// With the fixed bounds, 37 becomes 10 and -12 becomes -10. A NaN comes out as +10, because
// Internal_Clamp sends whatever is not below the upper bound to that bound.
inline double Field_Clamp(double v) { return Internal_Clamp(v, -FIELD_LIMIT, FIELD_LIMIT); }

// Algebraic surfaces ------------------------------------------------------------
// Each returns the field clamp of ±P3 times its polynomial F of the point
// (x, y, z) = (P0, P1, P2) and its coefficients P4 and up.

double Internal_Algebraic_4(double* p, FunctionID) {
    // The surface lies where F is 0. With a = 1 the point (0, 1, 0) is on it: rho2 is 0, the first
    // term is 1 and the squared term is (2 - 1)^2 = 1.
    const double x = p[0], y = p[1], z = p[2], a = p[4];
    const double rho2 = x * x + z * z;
    return Field_Clamp(p[3] * (y * y * (a * a - rho2) - Sqr(rho2 + 2.0 * a * y - a * a)));
}

// A surface of revolution about the y axis, since x and z enter only through rho2. With P4 = 4 the
// point (1, 1, 0) is on it: rho2 = 1, so (1 + 1)^2 - 4 * 1 * 1 = 0. For positive P4 no point with
// negative y is on it.
double Internal_Algebraic_5(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double rho2 = x * x + z * z;
    return Field_Clamp(-p[3] * (Sqr(rho2 + y * y) - p[4] * y * rho2));
}

double Internal_Algebraic_8(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    // x and y enter through t and through the two cubic forms y(y^2 - 3x^2) and x(x^2 - 3y^2).
    // Turning the point by 120 degrees about the z axis changes none of these, so a change to one
    // term alone would break the threefold symmetry.
    const double t = x * x + y * y, w = 1.0 - z;
    const double g = 64.0 * Cube(z) * Cube(w) -
                     48.0 * z * z * w * w * (3.0 * x * x + 3.0 * y * y + 2.0 * z * z) +
                     12.0 * z * w *
                         (27.0 * t * t - 24.0 * t * z * z +
                          50.91168824543143 * z * y * (y * y - 3.0 * x * x) + 4.0 * Fourth(z)) +
                     (9.0 * x * x + 9.0 * y * y - 2.0 * z * z) *
                         (4.0 * Fourth(z) - 81.0 * t * t - 72.0 * t * z * z +
                          152.73506473629428 * z * x * (x * x - 3.0 * y * y));
    return Field_Clamp(p[3] * (p[4] * g));
}

double Internal_Algebraic_11(double* p, FunctionID) {
    return Field_Clamp(p[3] * (p[0] * p[0] * p[2] * p[2] - p[1]));
}

double Internal_Algebraic_12(double* p, FunctionID) {
    return Field_Clamp(-p[3] * (Cube(p[0]) - Cube(p[1]) - p[2]));
}

// The polynomial of numbers 13 and 43.
double Polynomial_13(double x, double y, double z) {
    // Numbers 13 and 43 both call this and both multiply by +P3, so an edit here changes the two
    // together and they keep giving equal values.
    return x * x + y * y - 2.0 * z * z + 2.0 * Cube(z) + 2.0 * y * y * z + x * x * z * z -
           y * y * z * z - 2.0 * x * x * y * y - Fourth(x) - Fourth(y) - Fourth(z);
}

double Internal_Algebraic_13(double* p, FunctionID) {
    return Field_Clamp(p[3] * Polynomial_13(p[0], p[1], p[2]));
}

double Internal_Algebraic_14(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (Fourth(x) + 2.0 * x * x * z * z - 0.36 * x * x - Fourth(y) +
                                0.25 * y * y + Fourth(z)));
}

double Internal_Algebraic_16(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double a = p[4], b = p[5], c6 = p[6], d = p[7], e = p[8];
    // c and A depend on the coefficients alone. In f the first two lines together are A times r2
    // squared, and the remaining terms all carry a factor e2, so with e = 0 only A * r2^2 is left.
    const double c = b * b - d * d;
    const double A = (c - Sqr(c6 + a)) * (c - Sqr(c6 - a));
    const double r2 = x * x + y * y + z * z;
    const double e2 = e * e, e4 = e2 * e2;
    const double f = A * (Fourth(x) + Fourth(y) + Fourth(z)) +
                     2.0 * A * (x * x * y * y + x * x * z * z + y * y * z * z) +
                     2.0 * e2 *
                         ((a * a + b * b - d * d - c6 * c6) * (2.0 * c6 * x + 2.0 * d * y - e2) -
                          4.0 * b * b * d * y) *
                         r2 +
                     4.0 * e4 * (c6 * x + d * y) * (c6 * x + d * y - e2) +
                     4.0 * e4 * a * a * y * y + e4 * e4;
    return Field_Clamp(-p[3] * f);
}

double Internal_Algebraic_18(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    // Near the plane z = 0 the divisions use 0.2 in place of z.
    const double zd = std::fabs(z) < 0.2 ? 0.2 : z;
    // W is half of the first term of w. At (0, 1, 0) the divisor is 0.2, d is 1, w is 1 / 0.4 =
    // 2.5 and W is 1.25, so F = 15.625 - 6 * 1.5625 = 6.25. The term 2z^2/9 still uses the real z.
    const double d = y * y - x * x;
    const double w = d / (2.0 * zd) + 2.0 * z * z / 9.0;
    const double W = d / (4.0 * zd);
    return Field_Clamp(-p[3] * (Cube(w) - 6.0 * W * W));
}

// The polynomial of number 21 with y^2 + z^2 in place of Y^2, that is, the same curve turned about
// the x axis. The sign differs: this one multiplies by +P3, number 21 by -P3.
double Internal_Algebraic_20(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(p[3] *
                       ((y * y + z * z) * (x * (p[5] - 4.0 * p[4]) + 1.0) + x * x * (p[5] + 1.0)));
}

// Round about the x axis: at a given x the squared radius is (x^4 + x^5) / 2, which is 1 at x = 1.
// No surface exists for x below -1, where that value is negative.
double Internal_Algebraic_22(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(p[3] * ((Fourth(x) + x * Fourth(x)) / 2.0 - (y * y + z * z)));
}

double Internal_Algebraic_23(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (Cube(2.0 * x * x + y * y + z * z - 1.0) - 0.1 * x * x * Cube(z) -
                                y * y * Cube(z)));
}

// The polynomial soon exceeds the clamp. At the origin it is 4 * (-2197) + 27 * 144 = -4900, so
// with P3 = 1 the result is 10 and not 4900. A small P3 is what keeps a usable slope near the
// surface.
double Internal_Algebraic_30(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double r2 = x * x + y * y + z * z;
    return Field_Clamp(
        -p[3] * (4.0 * Cube(r2 - 13.0) + 27.0 * Sqr(3.0 * x * x + y * y - 4.0 * z * z - 12.0)));
}

double Internal_Algebraic_31(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    // Numbers 31, 46 and 71 share this pair, the sum and difference of the squares of P4 and P5.
    // Only the squares count, so the signs of P4 and P5 have no effect.
    const double sum = p[4] * p[4] + p[5] * p[5], diff = p[4] * p[4] - p[5] * p[5];
    const double f = Fourth(x) + Fourth(y) + Fourth(z) + 2.0 * x * x * y * y - 2.0 * x * x * z * z -
                     2.0 * y * y * z * z - 2.0 * x * x * sum + 2.0 * y * y * diff +
                     2.0 * z * z * sum + diff * diff;
    return Field_Clamp(-p[3] * f);
}

// Solved for the radius about the x axis: y^2 + z^2 = b^2 x^2 (x^2 - a^2). Apart from the single
// point at the origin the surface therefore needs |x| of at least |a|; with a = b = 1 and x = 2
// the squared radius is 4 * 3 = 12.
double Internal_Algebraic_33(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2], a = p[4], b = p[5];
    return Field_Clamp(-p[3] * (y * y + z * z - b * b * Fourth(x) + a * a * b * b * x * x));
}

double Internal_Algebraic_35(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double r2 = x * x + y * y + z * z;
    const double lower = r2 - 2.0 * y - 1.0;
    return Field_Clamp(
        -p[3] * ((r2 + 2.0 * y - 1.0) * (lower * lower - 8.0 * z * z) + 16.0 * x * z * lower));
}

double Internal_Algebraic_36(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (Fourth(x) + Fourth(y) + Fourth(z) - x * x - y * y - z * z -
                                x * x * y * y - x * x * z * z - y * y * z * z + 1.0));
}

// Three free coefficients shape this one: P4 weights the squares, P5 the mixed squares and P6 the
// product xyz. With all three 0 the surface is x^4 + y^4 + z^4 = 1.
double Internal_Algebraic_37(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double f = Fourth(x) + Fourth(y) + Fourth(z) + p[4] * (x * x + y * y + z * z) +
                     p[5] * (x * x * y * y + x * x * z * z + y * y * z * z) + p[6] * x * y * z -
                     1.0;
    return Field_Clamp(-p[3] * f);
}

// Equivalent to y^2 + z^2 = x^2 (1 - x^2): two lobes between x = -1 and x = 1 that meet in a point
// at the origin.
double Internal_Algebraic_38(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (Fourth(x) - x * x + y * y + z * z));
}

double Internal_Algebraic_41(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] *
                       (4.0 * x * x * (x * x + y * y + z * z) - y * y * (1.0 - y * y - z * z)));
}

// P0 is not read, so the surface runs unchanged along the x axis. In the y-z plane (3, 3) is on
// the curve: 27 + 27 - 54 = 0.
double Internal_Algebraic_42(double* p, FunctionID) {
    const double y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (Cube(y) + Cube(z) - 6.0 * y * z));
}

double Internal_Algebraic_43(double* p, FunctionID) {
    return Field_Clamp(p[3] * Polynomial_13(p[0], p[1], p[2]));
}

// P4 and P5 count through their squares, P6 as it is. With P4 = 1, P5 = 0 and P6 = 4 the point (1,
// 0, 0) is on the surface: (1 + 1)^2 - 4 * 1 = 0.
double Internal_Algebraic_44(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2], a = p[4];
    return Field_Clamp(-p[3] * (Sqr(x * x + y * y + z * z + a * a) -
                                a * a * p[6] * (x * x + z * z) - p[5] * p[5]));
}

double Internal_Algebraic_45(double* p, FunctionID) {
    return Field_Clamp(-p[3] * (p[0] * p[0] - p[1] + p[2] * p[2]));
}

double Internal_Algebraic_46(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double sum = p[4] * p[4] + p[5] * p[5], diff = p[4] * p[4] - p[5] * p[5];
    // The terms free of sum and diff are the expansion of (x^2 + y^2 - z)^2, so z stands here
    // where number 31 has a square of it.
    const double f = z * z + Fourth(x) + 2.0 * x * x * y * y - 2.0 * x * x * z - x * x * sum +
                     Fourth(y) - 2.0 * y * y * z + y * y * diff + z * sum + diff * diff;
    return Field_Clamp(-p[3] * f);
}

double Internal_Algebraic_48(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(p[3] * (Fourth(x) + Fourth(y) + Fourth(z) - (x * x + y * y + z * z)));
}

// Clamps the negated product, so a NaN gives -10 here.
double Internal_Algebraic_49(double* p, FunctionID) {
    // For ordinary numbers the two negations cancel: with P3 = 1 and F = 3 the clamp sees -3 and
    // the result is 3. The sign is therefore that of +P3, opposite to the otherwise similar number
    // 38.
    const double x = p[0], y = p[1], z = p[2];
    return -Field_Clamp(-p[3] * (Fourth(x) - Cube(x) + y * y + z * z));
}

double Internal_Algebraic_54(double* p, FunctionID) {
    return Field_Clamp(-p[3] * (Fourth(p[0]) + Fourth(p[2]) - p[1]));
}

double Internal_Algebraic_55(double* p, FunctionID) {
    return Field_Clamp(-p[3] * (Fourth(p[0]) - Fourth(p[2]) - p[1]));
}

// Solved for the distance from the y axis: rho2 = a^2 b^2 / (y^2 + b^2). The radius is |a| at y =
// 0, falls to |a| / sqrt(2) at y = |b| and tends to 0 further out.
double Internal_Algebraic_56(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2], a = p[4], b = p[5];
    const double rho2 = x * x + z * z;
    return Field_Clamp(-p[3] * (y * y * rho2 + b * b * rho2 - a * a * b * b));
}

double Internal_Algebraic_65(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (x * x * y * y + x * x * z * z + y * y * z * z + x * y * z));
}

// Number 67 turned about the x axis, with y^2 + z^2 for Y^2 and the same P4 to P6 and sign. The
// two polynomials have to be changed together to stay a pair.
double Internal_Algebraic_66(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2], c = p[6];
    return Field_Clamp(-p[3] *
                       ((p[5] - x) * (y * y + z * z) - p[4] * c * c * x * x - c * c * Cube(x)));
}

double Internal_Algebraic_71(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double sum = p[4] * p[4] + p[5] * p[5], diff = p[4] * p[4] - p[5] * p[5];
    // A torus about the y axis, written without roots: P4 is the distance of the tube's centre
    // from the axis and P5 the tube's radius. With 3 and 1 the point (4, 0, 0) is on it: 256 - 2 *
    // 10 * 16 + 64 = 0. It is number 31 with z^2 negated.
    const double f = Fourth(x) + Fourth(y) + Fourth(z) + 2.0 * x * x * y * y + 2.0 * x * x * z * z +
                     2.0 * y * y * z * z - 2.0 * sum * x * x + 2.0 * diff * y * y -
                     2.0 * sum * z * z + diff * diff;
    return Field_Clamp(-p[3] * f);
}

double Internal_Algebraic_72(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double yz = y * y + z * z;
    return Field_Clamp(-p[3] * (4.0 * (Fourth(x) + yz * yz) + 17.0 * x * x * yz -
                                20.0 * (x * x + y * y + z * z) + 17.0));
}

double Internal_Algebraic_73(double* p, FunctionID) {
    return Field_Clamp(-p[3] * (p[0] * p[0] - p[1] * p[2] * p[2]));
}

// Solved for height, y = P4 / (P4 + x^2 + z^2): a round bell that reaches 1 on the axis and, for
// positive P4, flattens towards 0. Number 75 is the plane relative, Y = P5 / (X^2 + P4^2).
double Internal_Algebraic_74(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    return Field_Clamp(-p[3] * (p[4] * (y - 1.0) + y * (x * x + z * z)));
}

// Swept plane curves --------------------------------------------------------------
// The point becomes plane coordinates (X, Y): (x, y) unchanged, or, with a
// positive sweep flag, the distance from the y axis less the offset and y,
// turned by the angle within the plane.

struct Plane_Point {
    // X is the coordinate that a sweep replaces and Y the one that stays the height until the
    // angle turns both.
    double X, Y;
};

// Without a sweep, z is ignored and the curve extends straight along the z axis; offset and angle
// then have no effect. With one, (3, 1, 4) and offset 2 give X = 5 - 2 = 3 and Y = 1, and an angle
// of 90 degrees turns that into (-1, 3).
Plane_Point Internal_Sweep_Point(const double* p, double flag, double offset, double angle) {
    Plane_Point q = {p[0], p[1]};
    if (flag > 0.0) {
        q.X = std::sqrt(p[0] * p[0] + p[2] * p[2]) - offset;
        const double a = angle * DEGREES_TO_RADIANS;
        if (a != 0.0) {
            const double c = std::cos(a), s = std::sin(a);
            // The braces build the whole new point before it is assigned, so both components are
            // computed from the unturned X and Y. Assigning X first and then Y would spoil the
            // second.
            q = {q.X * c - q.Y * s, q.X * s + q.Y * c};
        }
    }
    return q;
}

// Numbers 0 to 3: sweep from P5, P6, P7; the clamp bounds are ±P4.
double Internal_Curve_0(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[5], p[6], p[7]);
    // X^2 |X| in place of a cube makes the curve symmetric in X: Y^2 = X^2 (1 - |X|), two loops
    // that touch at the origin. The two negations leave the sign of +P3, unlike numbers 1 to 3,
    // and a NaN ends as -P4.
    const double f = q.Y * q.Y + q.X * q.X * std::fabs(q.X) - q.X * q.X;
    return -Internal_Clamp(-p[3] * f, -p[4], p[4]);
}

double Internal_Curve_1(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[5], p[6], p[7]);
    const double X = q.X, Y = q.Y;
    const double f = Y * Y + 2.0 * Fourth(X) - 3.0 * X * X * Y - 2.0 * Cube(Y) + Fourth(Y);
    return Internal_Clamp(-p[3] * f, -p[4], p[4]);
}

double Internal_Curve_2(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[5], p[6], p[7]);
    const double X = q.X, Y = q.Y;
    const double f = Y * Y + Fourth(X) + X * X * Y * Y - 2.0 * X * X * Y - X * Y * Y;
    return Internal_Clamp(-p[3] * f, -p[4], p[4]);
}

double Internal_Curve_3(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[5], p[6], p[7]);
    const double X = q.X, Y = q.Y;
    const double f = Fourth(X) + Fourth(Y) + 2.0 * X * X * Y * Y + 3.0 * X * X * Y - Cube(Y);
    return Internal_Clamp(-p[3] * f, -p[4], p[4]);
}

// Numbers 15, 21, 34, 39, 75: coefficients P4, P5, sweep from P6, P7, P8.
double Internal_Curve_15(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[6], p[7], p[8]);
    const double X = q.X, Y = q.Y;
    return Field_Clamp(-p[3] * (X * X * (X * X - p[4] * p[4]) - Y * Y * (Y * Y - p[5] * p[5])));
}

double Internal_Curve_21(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[6], p[7], p[8]);
    const double X = q.X, Y = q.Y;
    return Field_Clamp(-p[3] * (Y * Y * ((p[5] - 4.0 * p[4]) * X + 1.0) + X * X * (p[5] + 1.0)));
}

double Internal_Curve_34(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[6], p[7], p[8]);
    const double X = q.X, Y = q.Y, a = p[4], b = p[5];
    // Equivalent to Y^2 = b^2 X^2 (X^2 - ab), so for positive ab the branches open outward from
    // |X| = sqrt(ab). Number 39 has the opposite signs and closes instead: Y^2 = b^2 X^2 (a^2 -
    // X^2), within |X| up to |a|.
    return Field_Clamp(-p[3] * (Y * Y - b * b * Fourth(X) + a * Cube(b) * X * X));
}

double Internal_Curve_39(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[6], p[7], p[8]);
    const double X = q.X, Y = q.Y, a = p[4], b = p[5];
    return Field_Clamp(-p[3] * (Y * Y - a * a * b * b * X * X + b * b * Fourth(X)));
}

double Internal_Curve_75(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[6], p[7], p[8]);
    return Field_Clamp(-p[3] * (q.Y * (q.X * q.X + p[4] * p[4]) - p[5]));
}

// Numbers 50 and 67: coefficients P4 to P6, sweep from P7, P8, P9.
double Internal_Curve_50(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[7], p[8], p[9]);
    const double X = q.X, Y = q.Y, c = p[6];
    return Field_Clamp(-p[3] * (Y * Y - p[4] * c * c * Cube(X) - p[5] * c * c * Fourth(X)));
}

double Internal_Curve_67(double* p, FunctionID) {
    const Plane_Point q = Internal_Sweep_Point(p, p[7], p[8], p[9]);
    const double X = q.X, Y = q.Y, c = p[6];
    return Field_Clamp(-p[3] * (Y * Y * (p[5] - X) - p[4] * c * c * X * X - c * c * Cube(X)));
}

// Fields ------------------------------------------------------------------------

double Internal_Two_Centre_Blob(double* p, FunctionID) {
    // The centres lie on the x axis, P3 apart and equally far from the origin. P5 and P7 are
    // reciprocal reaches, P4 and P6 strengths: with P5 = 0.5 the first blob ends at distance 2,
    // and at distance 1 it gives s1 = 0.25, t1 = 0.75 and a share of 0.5625 * P4.
    const double x = p[0], y = p[1], z = p[2], half = p[3] * 0.5;
    const double s1 = p[5] * p[5] * (Sqr(x + half) + y * y + z * z);
    const double s2 = p[7] * p[7] * (Sqr(x - half) + y * y + z * z);
    // Beyond the reach the term must be 0, since squaring a negative 1 - s1 would make the field
    // grow again. The negated comparison lets a NaN through to the result instead of turning it
    // into 0.
    const double t1 = !(s1 > 1.0) ? 1.0 - s1 : 0.0;
    const double t2 = !(s2 > 1.0) ? 1.0 - s2 : 0.0;
    return -(p[4] * t1 * t1 + p[6] * t2 * t2);
}

double Internal_Two_Gaussian_Blobs(double* p, FunctionID) {
    // One gaussian is centred at the origin and the other at (P3, 0, 0). They are added before P5
    // scales them, so two close centres melt into one shape; far from both the result tends to P6
    // when k is positive.
    const double x = p[0], y = p[1], z = p[2], k = p[4];
    return p[6] - p[5] * (std::exp(-k * (x * x + y * y + z * z)) +
                          std::exp(-k * (Sqr(x - p[3]) + y * y + z * z)));
}

// The three gaussians stretched along the axes (P3 stretch, P4 falloff).
struct Cross_Gaussians {
    // e1, e2 and e3 belong to the x, y and z axes; each leaves its own axis unstretched. With s =
    // 10 and k = 1, the point (1, 0, 0) gives e1 = exp(-1) but e2 = e3 = exp(-10), so a large s
    // makes three thin crossing rods.
    double e1, e2, e3;
};

Cross_Gaussians Internal_Cross_Gaussians(const double* p) {
    const double x2 = p[0] * p[0], y2 = p[1] * p[1], z2 = p[2] * p[2], s = p[3], k = p[4];
    return {std::exp(-k * (x2 + s * y2 + s * z2)), std::exp(-k * (y2 + s * x2 + s * z2)),
            std::exp(-k * (z2 + s * x2 + s * y2))};
}

double Internal_Cross_Gaussian_Max(double* p, FunctionID) {
    const Cross_Gaussians g = Internal_Cross_Gaussians(p);
    double m = g.e2 > g.e3 ? g.e2 : g.e3;
    m = g.e1 > m ? g.e1 : m;
    return p[6] - p[5] * m;
}

double Internal_Cross_Gaussian_Sum(double* p, FunctionID) {
    const Cross_Gaussians g = Internal_Cross_Gaussians(p);
    return p[6] - p[5] * (g.e1 + g.e2 + g.e3);
}

double Internal_Cross_Gaussian_Min(double* p, FunctionID) {
    const Cross_Gaussians g = Internal_Cross_Gaussians(p);
    double m = g.e2 < g.e3 ? g.e2 : g.e3;
    m = g.e1 < m ? g.e1 : m;
    return p[6] - p[5] * m;
}

double Internal_Cross_Gaussian_Hollow(double* p, FunctionID) {
    const Cross_Gaussians g = Internal_Cross_Gaussians(p);
    const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    // The parameters differ from the other three cross functions: P5 scales the result with a plus
    // sign, P6 is the falloff of a fourth, round gaussian and P7 its weight. At the origin the
    // bracket is 3 - P7, so P7 = 3 brings it to exactly 0.
    return p[5] * (g.e1 + g.e2 + g.e3 - p[7] * std::exp(-p[6] * r2));
}

double Internal_Damped_Wave_Sheet(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    // The waves are taken off the height y, so the result is 0 on the sheet, positive above it and
    // negative below. At the origin it is -P3, and for positive P6 the sheet flattens to y = 0 far
    // out.
    return y - p[3] * std::cos(p[4] * x) * std::cos(p[5] * z) * std::exp(-p[6] * (x * x + z * z));
}

double Internal_Orbital_Lobes(double* p, FunctionID) {
    double x = p[0];
    const double y = p[1], z = p[2];
    // Keeps atan2 away from (0, 0) when y is 0 as well. At the origin c is then about 0 and w
    // almost vanishes, which gives (0 - 12) * -0.1 = 1.2.
    if (x == 0.0 && z == 0.0) x = AXIS_GUARD;
    const double rho = std::sqrt(x * x + z * z);
    const double d = 2.0 * std::sqrt(rho * rho + y * y);
    const double c = std::cos(std::atan2(rho, y));
    // c is the cosine of the angle to the y axis, so the bracket is 2 on the axis and -1 in the
    // plane y = 0. w is squared afterwards, so lobes of either sign count alike; the surface lies
    // where w^2 = 12.
    const double w = d * d * std::exp(d * -0.33333333) * (3.0 * c * c - 1.0);
    return (w * w - 12.0) * -0.1;
}

// Distances, shapes and tilings ----------------------------------------------------

double Internal_Radius(double* p, FunctionID) {
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
}

// The angle from the positive y axis: 0 on it, pi/2 in the plane y = 0 and pi on the negative y
// axis.
double Internal_Polar_Angle(double* p, FunctionID) {
    return std::atan2(std::sqrt(p[0] * p[0] + p[2] * p[2]), p[1]);
}

// x comes first, so the angle is 0 on the positive z axis and grows towards positive x: (1, 0, 0)
// gives pi/2. The helix coil, the spiral and the tailed sphere use atan2(z, x), which starts at
// the x axis.
double Internal_Azimuth(double* p, FunctionID) { return std::atan2(p[0], p[2]); }

double Internal_Scaled_Length(double* p, FunctionID) {
    return std::sqrt(p[3] * p[3] * p[0] * p[0] + p[4] * p[4] * p[1] * p[1] +
                     p[5] * p[5] * p[2] * p[2]);
}

double Internal_Sphere(double* p, FunctionID) {
    return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - p[3];
}

// A true distance, negative inside the tube: the inner root measures from the y axis to the ring
// of radius P3, the outer one from that ring to the point. Unlike number 71 it is neither scaled
// nor clamped.
double Internal_Torus(double* p, FunctionID) {
    return std::sqrt(Sqr(std::sqrt(p[0] * p[0] + p[2] * p[2]) - p[3]) + p[1] * p[1]) - p[4];
}

// P3 shapes the outline in x and y, P4 the profile along z. With both 1 the exponents are 2, 1, 2
// and 0.5, so the result is 1 minus the distance from the origin. Positive is inside here, and
// absolute values keep pow off negative bases.
double Internal_Superquadric(double* p, FunctionID) {
    const double e = p[3], n = p[4];
    const double xy = std::pow(
        std::pow(std::fabs(p[0]), 2.0 / e) + std::pow(std::fabs(p[1]), 2.0 / e), (1.0 / n) * e);
    return 1.0 - std::pow(xy + std::pow(std::fabs(p[2]), 1.0 / n + 1.0 / n), n * 0.5);
}

// The radius polynomial of numbers 51 and 52: c[0] + c[1] y + ... + c[4] y^4.
double Radius_Polynomial(const double* c, double y) {
    return c[0] + c[1] * y + c[2] * y * y + c[3] * Cube(y) + c[4] * Fourth(y);
}

double Internal_Revolved_Polynomial(double* p, FunctionID) {
    double radius = Radius_Polynomial(p + 3, p[1]);
    // Where the polynomial goes negative the result is positive and there is no surface. The floor
    // keeps the result there at no more than the distance from the axis plus 5.
    if (radius < -5.0) radius = -5.0;
    return std::sqrt(p[0] * p[0] + p[2] * p[2]) - radius;
}

double Internal_Rounded_Box(double* p, FunctionID) {
    const double r = p[3];
    double sum = 0.0;
    for (int axis = 0; axis < 3; axis++) {
        const double a = p[axis], b = p[4 + axis];
        // Per axis this is how far the point lies outside the core box, which is the box shrunk by
        // r. With b = 2 and r = 0.5 the face a = 2 is 0.5 outside. If r is larger than b both
        // distances can be positive, and the larger counts.
        const double beyond = a >= b - r ? a - (b - r) : 0.0;
        const double below = r - b >= a ? (r - b) - a : 0.0;
        const double e = below < beyond ? beyond : below;
        sum += e * e;
    }
    // In the core box the sum is 0, so with r = 0 the whole interior would be 0, the same as the
    // surface. The small constant makes it negative; on a face with r = 0.5 the result is 0.5 -
    // 0.5 - 0.000001.
    return std::sqrt(sum) - r - 0.000001;
}

double Internal_Vertical_Tubes(double* p, FunctionID) {
    const double x = p[0], z = p[2], count = p[3];
    // Only whole tubes are made. A count of 4.5 gives four of them, 80 degrees apart, at 0, 80,
    // 160 and 240 degrees, which leaves a gap of 120. Below 1 the loop does not run and the result
    // is 10000.
    const int tubes = Int_Of_Whole_Part(count);
    const double radius = Radius_Polynomial(p + 4, p[1]);
    // The angle step divides by the count itself, not by the whole number.
    double best = 10000.0;
    for (int k = 0; k < tubes; k++) {
        Poll_Stop_Request();
        // The centre of tube k is at angle k * 2 pi / count from the positive z axis, at the
        // radius found for this height. The result is the distance to the nearest centre line with
        // no tube thickness taken off, so it is not negative.
        const double d = std::sqrt(Sqr(x + radius * std::sin(-TWO_PI / count * k)) +
                                   Sqr(z - radius * std::cos(k * TWO_PI / count)));
        if (d < best) best = d;
    }
    return best;
}

double Internal_Sphere_With_Tail(double* p, FunctionID) {
    double x = p[0];
    const double y = p[1], z = p[2], size = p[3];
    if (x == 0.0 && z == 0.0) x = TAIL_AXIS_GUARD;
    // Positive inside the sphere of diameter size centred at (size/2, 0, 0). d2 is likewise
    // positive inside the tail, a tube around a ring of radius 0.75 size centred at x = -size/4.
    const double d1 = size * 0.5 - std::sqrt(Sqr(x - size * 0.5) + z * z + y * y);
    const double t = std::sqrt(Sqr(x + size * 0.25) + z * z) - size * 0.75;
    // The tail's thickness follows the cosine of half the angle: size/2 at the positive x axis,
    // where its ring passes through the sphere's centre, down to 0 at the negative x axis, where
    // the ring crosses x = -size.
    const double d2 = std::cos(std::atan2(z, x) * 0.5) * size * 0.5 - std::sqrt(t * t + y * y);
    // The smaller of tail and z keeps only the half of the tail with positive z. The larger of
    // that and the sphere joins both shapes, and the negation makes the inside negative.
    const double m = d2 < z ? d2 : z;
    return d1 > m ? -d1 : -m;
}

// The hexagonal tiling of the x-y plane: the two coordinates within the cell.
struct Hex_Coordinates {
    double a, b;
    bool turned;  // beyond 30 degrees: the coordinates are turned by 60
};

constexpr double HEX_WIDTH = 1.7320508075688772;
constexpr double HEX_HALF_WIDTH = 0.8660254037844386;
constexpr double HEX_HEIGHT = 3.0;
constexpr double HEX_HALF_HEIGHT = 1.5;
constexpr double THIRTY_DEGREES = 0.5235987755982988;
constexpr double SIXTY_DEGREES = 1.0471975511965976;

// Folds the plane into a quarter of a cell of width sqrt(3) and height 3, whose two opposite
// corners are hexagon centres, then measures from the nearer one. For (0, 0) the fold gives
// (0.866, 1.5), the far corner wins and the offset becomes (0, 0), so a hexagon is centred on the
// origin.
Hex_Coordinates Hex_Cell(double x, double y) {
    double a = std::fabs(std::fmod(std::fabs(x), HEX_WIDTH) - HEX_HALF_WIDTH);
    double b = std::fabs(std::fmod(std::fabs(y), HEX_HEIGHT) - HEX_HALF_HEIGHT);
    const double a2 = HEX_HALF_WIDTH - a, b2 = HEX_HALF_HEIGHT - b;
    if (a * a + b * b > a2 * a2 + b2 * b2) {
        a = a2;
        b = b2;
    }
    // At a hexagon's centre the direction is undefined, so a is moved slightly along x. The angle
    // is then 0 and the centre counts as not turned. An angle of exactly 30 degrees counts as
    // turned.
    if (a == 0.0 && b == 0.0) a = AXIS_GUARD;
    return {a, b, !(std::atan2(b, a) < THIRTY_DEGREES)};
}

double Internal_Hex_Tile_X(double* p, FunctionID) {
    const Hex_Coordinates h = Hex_Cell(p[0], p[1]);
    if (!h.turned) return h.a;
    // A turn by -60 degrees brings an offset that lies between 30 and 90 degrees to within 30
    // degrees of the a axis. The offset (0, 1) gives 0.866 here and 0.5 from the Y function. Both
    // functions must use the same cell and the same turn to describe one point.
    return h.a * std::cos(SIXTY_DEGREES) + h.b * std::sin(SIXTY_DEGREES);
}

double Internal_Hex_Tile_Y(double* p, FunctionID) {
    const Hex_Coordinates h = Hex_Cell(p[0], p[1]);
    if (!h.turned) return h.b;
    // Offsets between 30 and 60 degrees have a negative angle after the turn. The absolute value
    // mirrors them; the unturned b needs none, being folded to zero or more already.
    return std::fabs(h.a * std::sin(-SIXTY_DEGREES) + h.b * std::cos(SIXTY_DEGREES));
}

// v modulo 2L, made non-negative.
double Weave_Wrap(double v, double length) {
    // fmod keeps the sign of v, so -1 with length 2 first gives -1 and then 3. Without the
    // correction the strands would not repeat evenly across zero.
    double r = std::fmod(v, 2.0 * length);
    if (r < 0.0) r += 2.0 * length;
    return r;
}

double Internal_Weave(double* p, FunctionID) {
    const double x = p[0], y = p[1], z = p[2];
    const double along_x = p[3], along_z = p[4], width = p[5], wave = p[6], height = p[7];
    // Four families of wavy strands. Those along x lie at even multiples of P4 in z with height c1
    // and at odd multiples with height -c1. Those along z lie at even multiples of P3 in x with
    // height -c2 and at odd ones with c2. At x = z = 0 the heights are +wave and -wave, so one
    // passes over the other.
    const double c1 = std::cos(PI / along_x * x) * wave;
    const double c2 = std::cos(PI / along_z * z) * wave;
    const double d1 = std::sqrt(Sqr((y - c1) * height) +
                                Sqr(std::fabs(Weave_Wrap(z - along_z, along_z) - along_z) * width));
    const double d2 = std::sqrt(Sqr((y + c1) * height) +
                                Sqr(std::fabs(Weave_Wrap(z, along_z) - along_z) * width));
    const double d3 = std::sqrt(Sqr((y + c2) * height) +
                                Sqr(std::fabs(Weave_Wrap(x - along_x, along_x) - along_x) * width));
    const double d4 = std::sqrt(Sqr((y - c2) * height) +
                                Sqr(std::fabs(Weave_Wrap(x, along_x) - along_x) * width));
    // The nearest of the four strands decides. Width and height stretch the distances and no
    // strand radius is taken off, so the result is zero or more.
    double m = d1;
    if (d2 < m) m = d2;
    if (d3 < m) m = d3;
    if (d4 < m) m = d4;
    return m;
}

// Helices and spirals ----------------------------------------------------------------

double Internal_Helix_Tube(double* p, FunctionID) {
    // The tube's centre at height y is at angle y * P4, in radians, on a circle of radius P6. The
    // offset from it is turned by the same angle into a radial part u and a tangential part v, so
    // the section keeps its side to the axis along the whole helix. P5 is the tube's size.
    const double a = p[1] * p[4];
    const double c = std::cos(a), s = std::sin(a);
    const double dx = p[0] - c * p[6], dz = p[2] - s * p[6];
    const double u = c * dx + s * dz, v = -s * dx + c * dz;
    return Internal_Section_Norm(u, v, p[8]) - p[5];
}

double Internal_Helix_Coil(double* p, FunctionID) {
    double x = p[0];
    const double y = p[1], z = p[2];
    const double strands = p[3], windings = p[4], radius = p[6], exponent = p[8];
    const double rho = std::sqrt(x * x + z * z);
    if (x == 0.0 && z == 0.0) x = AXIS_GUARD;
    // Multiplying by the number of strands folds all of them onto one, and the wrap folds all
    // windings onto one turn. What remains is the angle to the strand's centre, from -pi to pi.
    const double angle = Internal_Wrap_Angle(std::atan2(z, x) * strands + strands * (y * windings));
    // Dividing by windings * strands turns the angle back into a height. With 2 strands and 3
    // windings the pattern repeats every 2 pi / 6 in y. P7 then stretches the section along that
    // direction.
    double v = angle / p[7] / (windings * strands);
    double u = rho - radius;
    double section;
    if (exponent == 1.0) {
        section = std::sqrt(u * u + v * v);
    } else {
        // P9 turns the section in degrees. A round section looks the same after any turn, so
        // exponent 1 takes the shorter branch and does not read P9.
        if (p[9] != 0.0) {
            const double b = p[9] * DEGREES_TO_RADIANS;
            const double c = std::cos(b), s = std::sin(b);
            const double turned_u = u * c - s * v;
            v = c * v + u * s;
            u = turned_u;
        }
        section = Internal_Section_Norm(u, v, exponent);
    }
    // rho + radius is the distance to the far side of the circle in the horizontal plane, and the
    // section is not let past it. The comparison also yields this cap when the section is NaN.
    const double m = rho + radius > section ? section : rho + radius;
    return m - p[5];
}

double Internal_Coiled_Torus(double* p, FunctionID) {
    double x = p[0];
    const double y = p[1], z = p[2];
    const double major = p[3], minor = p[8];
    const double rho = std::sqrt(x * x + z * z);
    if (x == 0.0 && z == 0.0) x = AXIS_GUARD;
    const double theta = std::atan2(x, z);
    const double t = rho - major;
    const double phi = std::atan2(t, y);
    // theta runs around the y axis and phi around the tube of the torus. Their weighted sum is
    // constant along the coil, and the wrap makes neighbouring turns alike. a stays an angle; P9
    // scales its square before it joins the distance.
    const double a = Internal_Wrap_Angle(theta * p[4] + p[5] * phi);
    const double d = std::sqrt(t * t + y * y);
    const double w =
        std::cos(std::atan2(a * p[11], d - minor) * p[10] + theta * p[12]) * p[6] + p[7];
    const double g = std::sqrt(Sqr(d - minor) + a * a * p[9]);
    const double m = g > d + minor ? d + minor : g;
    const double q = w - m;
    // The result is the smaller of m - w and rho + major - minor - P7, so the second expression
    // limits the value near the y axis, where rho is small.
    const double c = p[7] + minor - major - rho;
    return q > c ? -q : -c;
}

double Internal_Spiral(double* p, FunctionID) {
    double x = p[0];
    const double y = p[1], z = p[2];
    const double spacing = p[3], exponent = p[8];
    const double rho = std::sqrt(x * x + z * z);
    if (x == 0.0 && z == 0.0) x = AXIS_GUARD;
    // The radial offset from the middle of the nearest turn. With spacing 1 on the positive x
    // axis, rho = 2.5 gives fmod 0.5 minus 0.5 = 0, exactly on the spiral. A full turn of the
    // angle shifts the line by one spacing, which joins the turns.
    const double d = std::fmod(std::atan2(z, x) * spacing / TWO_PI + rho, spacing) + spacing * -0.5;
    double section;
    if (exponent == 1.0) {
        section = std::sqrt(d * d + y * y);
    } else if (exponent == 0.0) {
        // Exponent 0 is handled apart because 2 / exponent would divide by 0. The larger of the
        // two distances gives a square section.
        section = std::fabs(d) < std::fabs(y) ? std::fabs(y) : std::fabs(d);
    } else {
        section = std::pow(
            std::pow(std::fabs(d), 2.0 / exponent) + std::pow(std::fabs(y), 2.0 / exponent),
            1.0 / (2.0 / exponent));
    }
    const double r = std::sqrt(x * x + y * y + z * z);
    const double m = r < section ? r : section;
    const double sphere = p[5] - r, tube = p[4] - m;
    // Minus the smaller of the two depths, so only the part of the spiral inside the sphere of
    // radius P5 is kept. Negative is inside; P4 is the thickness of the winding.
    return sphere > tube ? -tube : -sphere;
}

// Noise ----------------------------------------------------------------------------

// Pattern records that only select a noise generator, one for each of the
// four generator numbers (0: the scene's own).
struct Generator_Patterns {
    // Indexed by generator number. The braces in the constructor value-initialise all records
    // first, and only the flags are then set, with the number shifted into its bits.
    TPattern By_Number[4];
    Generator_Patterns() : By_Number{} {
        for (unsigned short n = 0; n < 4; n++) {
            By_Number[n].Flags = static_cast<unsigned short>(n << NOISE_GENERATOR_SHIFT);
        }
    }
};
const Generator_Patterns Generators;

// The record for the parameter: its whole part, of which the two lowest
// bits count (-1 selects 3). Made once: the noise functions run for every
// evaluation.
const TPattern* Generator_Pattern(double generator) {
    // The mask keeps the index within the four records for any number: 5.7 has the whole part 5
    // and selects 1. The record lives as long as the program and must not be freed.
    return &Generators.By_Number[Int_Of_Whole_Part(generator) & 3];
}

inline Vector Point_Of(const double* p) { return Vector{p[0], p[1], p[2]}; }

inline Vector Scaled(const Vector& v, double f) { return Vector{v.x * f, v.y * f, v.z * f}; }

double Internal_Noise3d(double* p, FunctionID) { return Noise(Point_Of(p), nullptr); }

double Internal_Noise_Generator(double* p, FunctionID) {
    return Noise(Point_Of(p), Generator_Pattern(p[3]));
}

double Internal_Normalised_Fractal(double* p, FunctionID) {
    const double lacunarity = p[3], octaves = p[4], gain = p[5], output_offset = p[6],
                 noise_offset = p[7];
    const TPattern* pattern = Generator_Pattern(p[8]);
    const Vector point = Point_Of(p);
    // For noise between 0 and 1, the largest distance from the offset is the greater of offset and
    // 1 - offset, so q stretches |noise - offset| to reach 1. With an offset of 0.5, q is 2. k
    // does the same for the output: an offset of 0.5 then gives results from -1 to 1.
    const double q =
        1.0 / (!(noise_offset < 1.0 - noise_offset) ? noise_offset : 1.0 - noise_offset);
    const double k =
        1.0 / (!(output_offset < 1.0 - output_offset) ? output_offset : 1.0 - output_offset);
    auto octave = [&](const Vector& at) {
        return std::fabs(Noise(at, pattern) - noise_offset) * q - output_offset;
    };

    // The first octave counts in full even when octaves is below 1. f and g already hold the
    // frequency and weight of the second one.
    double sum = octave(point), weights = 1.0, f = lacunarity, g = gain;
    const int whole = Int_Of_Whole_Part(octaves);
    for (int64_t i = 2; i <= whole; i++) {  // 64 bits: the step past INT_MAX is defined
        Poll_Stop_Request();
        sum += g * octave(Scaled(point, f));
        weights += g;
        f *= lacunarity;
        g *= gain;
    }
    // With 2.5 octaves the loop adds the second, and f and g have moved on to the third, which is
    // added at half weight. The same share goes into weights, so the division at the end keeps the
    // range independent of the octave count.
    const double part = octaves - whole;
    if (part != 0.0) {
        sum += part * (octave(Scaled(point, f)) * g);
        weights += part * g;
    }
    return sum * k / weights;
}

double Internal_Cascade_Fractal(double* p, FunctionID) {
    const double h = p[3], lacunarity = p[4], octaves = p[5], offset = p[6];
    const int powers = Int_Of_Whole_Part(p[7]);
    const TPattern* pattern = Generator_Pattern(p[8]);
    Vector point = Point_Of(p);
    // Captures the point by reference: each call samples wherever the point has been moved to
    // last. The scaling steps below must therefore come before the call that belongs to the next
    // octave.
    auto signed_noise = [&]() { return 2.0 * Noise(point, pattern) - 1.0 + offset; };

    double v = signed_noise();
    point = Scaled(point, lacunarity);
    const double w0 = std::pow(lacunarity, -h);
    double s = w0;
    if (octaves > 1.0) {
        int64_t i = 1;  // 64 bits: counting past INT_MAX octaves is defined
        // Each octave is multiplied by the running value once per power before it is added, so low
        // areas stay smooth and high ones get rough. With powers 0 it is a plain weighted sum.
        do {
            Poll_Stop_Request();
            double u = s * signed_noise();
            for (int n = 0; n < powers; n++) u *= v;
            v += u;
            point = Scaled(point, lacunarity);
            i++;
            s *= w0;
        } while (octaves > i);
    }
    // The loop tests after each octave, so 2.5 octaves run the first and two more in full, and
    // half of a fourth follows. Point and s have already moved on to it. This last one is
    // multiplied by v once, whatever the powers.
    const double part = octaves - Int_Of_Whole_Part(octaves);
    if (part == 0.0) return v;
    return v + part * (signed_noise() * s) * v;
}

// Private data -----------------------------------------------------------------------

// The private data of the function whose program executes the trap.
void* Private_Data_Of(FunctionID function) {
    // The pointer has no type of its own. Each trap casts it to what it needs, a pigment, a
    // transform, a spline or the exponent array, so a function must be given data of the kind its
    // trap expects.
    return VM_Get_Function(function)->Function.Private_Data;
}

// The exponent array of number 59 keeps its element count in its first
// double; pow(f, -H) for f = 1, lacunarity, lacunarity^2, ... follow.
constexpr const char* EXPONENT_ARRAY = "exponent array";
constexpr int EXPONENT_ARRAY_LINE = 995;

double* Build_Exponent_Array(double h, double lacunarity, double octaves) {
    // One element more than the whole part, so that a fractional octave is covered: 3.7 octaves
    // read elements 0 to 3 and get 4. Negative or NaN octaves give no elements.
    const int64_t count = octaves >= 0.0 ? static_cast<int64_t>(Int_Of_Whole_Part(octaves)) + 1 : 0;
    // Without any element the block is the count alone, except that octaves
    // below -0.875 (or NaN) ask for no bytes at all: the allocator's fatal
    // zero-size error.
    int64_t bytes = (count + 1) * static_cast<int64_t>(sizeof(double));
    if (count == 0 && !((octaves + 1.0) * 8.0 >= 1.0)) bytes = 0;
    // mem_malloc takes the size as an int, so a larger size has to be refused here, before the
    // cast would cut it.
    if (bytes > INT_MAX) Out_Of_Memory_Error(EXPONENT_ARRAY, static_cast<long>(bytes));
    double* block = static_cast<double*>(
        mem_malloc(static_cast<int>(bytes), "fnintern", EXPONENT_ARRAY_LINE, EXPONENT_ARRAY));
    block[0] = static_cast<double>(count);
    double f = 1.0;
    for (int64_t i = 0; i < count; i++) {
        Poll_Stop_Request();
        // f is 1 for the first element, so element 0 is 1 for any h.
        block[1 + i] = std::pow(f, -h);
        f *= lacunarity;
    }
    return block;
}

// The octaves whose noises are taken together.
constexpr int RIDGED_LANES = 4;

// The array is built at the function's first call and kept; a call whose
// octaves read beyond it rebuilds it from its own H, lacunarity and octaves.
double Internal_Ridged_Fractal(double* p, FunctionID function) {
    const double h = p[3], lacunarity = p[4], octaves = p[5], offset = p[6], gain = p[7];
    const TPattern* pattern = Generator_Pattern(p[8]);
    CompiledFunction& caller = VM_Get_Function(function)->Function;
    // A block made for 4 octaves holds 5 elements; a call with 5.5 octaves needs 6 and replaces
    // it. A later call with another H or lacunarity but no more octaves keeps using the stored
    // exponents.
    double* block = static_cast<double*>(caller.Private_Data);
    // Octave j reads element j for every whole j below the octave count.
    if (block == nullptr || (octaves > 1.0 && std::ceil(octaves) > block[0])) {
        // The new block is built before the old one is freed, so an error while building leaves
        // the function pointing at a block that still exists.
        double* fresh = Build_Exponent_Array(h, lacunarity, octaves);
        if (block != nullptr) VYR_FREE(block);
        caller.Private_Data = block = fresh;
    }
    const double* exponents = block + 1;

    // Octave 0 and every whole j from 1 below the octave count; the point
    // of octave j is that of j - 1 scaled. The octaves' noises wait on
    // nothing but their points: they are taken four at a time, then used in
    // order.
    const int64_t count = octaves > 1.0 ? static_cast<int64_t>(std::ceil(octaves)) : 1;
    Vector point = Point_Of(p);
    double signal = 0.0, result = 0.0;
    for (int64_t first = 0; first < count; first += RIDGED_LANES) {
        const int lanes = static_cast<int>(std::min<int64_t>(RIDGED_LANES, count - first));
        Vector points[RIDGED_LANES];
        double noises[RIDGED_LANES];
        for (int i = 0; i < lanes; i++) {
            // Scaling step by step across the groups carries the point on from one group of four
            // to the next. Only octave 0 uses the point unscaled.
            if (first + i > 0) point = Scaled(point, lacunarity);
            points[i] = point;
        }
        Noise_Points(noises, points, lanes, pattern);
        for (int i = 0; i < lanes; i++) {
            const int64_t j = first + i;
            if (j == 0) {
                // The ridge is where the noise passes 0.5: with offset 1 the signal is 1 there and
                // falls to 0 at noise 0 or 1. This octave needs no exponent, since element 0 is 1.
                signal = Sqr(offset - std::fabs(2.0 * noises[0] - 1.0));
                result = signal;
                continue;
            }
            Poll_Stop_Request();
            // The weight comes from the signal of the octave before, so these steps cannot be
            // reordered although the noises are taken together. Limiting it to 0 to 1 stops high
            // gains from making the signal grow from octave to octave.
            double weight = signal * gain;
            if (weight > 1.0) {
                weight = 1.0;
            } else if (weight < 0.0) {
                weight = 0.0;
            }
            signal = Sqr(offset - std::fabs(2.0 * noises[i] - 1.0)) * weight;
            result += signal * exponents[j];
        }
    }
    return result;
}

// A pattern or pigment evaluated from inside a run may run functions of its
// own (an object pattern of an isosurface): they run in the nested context,
// which is left again however the evaluation ends.
class Nested_Evaluation {
public:
    // Entering returns the context that was current, and the destructor sets that one again.
    // Copies are forbidden because each would restore the context a second time, possibly too
    // late.
    Nested_Evaluation() : previous_(VM_Enter_Nested_Context()) {}
    ~Nested_Evaluation() { VM_Set_Context(previous_); }
    Nested_Evaluation(const Nested_Evaluation&) = delete;
    Nested_Evaluation& operator=(const Nested_Evaluation&) = delete;

private:
    FunctionContext* previous_;
};

// The pattern of a pattern function (held in a pigment record) at the
// point after the pattern's warps.
double Internal_Pattern(double* p, FunctionID function) {
    // The void pointer goes back to Pigment first and then to its base TPattern. A direct cast to
    // TPattern would rely on the base standing at the start of the record.
    const TPattern* pattern = static_cast<const Pigment*>(Private_Data_Of(function));
    if (pattern == nullptr) return 0.0;
    Vector point;
    Warp_Point(point, Point_Of(p), pattern);
    Nested_Evaluation nested;
    return Evaluate_TPat(pattern, &point, nullptr);
}

// Vector functions read every parameter before their first result: storing
// a result may move the data stack the parameters stand on.

void Write_Zeros(unsigned int frame_base, unsigned int count) {
    // Stands in for the results when a function has no private data, so the caller reads defined
    // values from the slots. The count must be the number of results the function would have
    // written.
    for (unsigned int i = 0; i < count; i++) VM_Set_Local(frame_base + i, 0.0);
}

void Internal_Pigment(double* frame, FunctionID function, unsigned int frame_base) {
    // The five results take frame slots 0 to 4, so the point's three parameters follow at 5 to 7.
    // The 3 in the table counts the parameters alone.
    const Vector point = {frame[5], frame[6], frame[7]};
    const Pigment* pigment = static_cast<const Pigment*>(Private_Data_Of(function));
    if (pigment == nullptr) return Write_Zeros(frame_base, 5);
    Colour colour = {};
    {
        // The inner scope ends the nested context before the results are stored, so the writes
        // below happen in the context the function was called in.
        Nested_Evaluation nested;
        Compute_Pigment(&colour, pigment, &point, nullptr);
    }
    for (int channel = 0; channel < 5; channel++) {
        VM_Set_Local(frame_base + channel, static_cast<double>(colour[channel]));
    }
}

void Internal_Transform(double* frame, FunctionID function, unsigned int frame_base) {
    // Three results come first, so the point starts at slot 3. It is copied out before
    // VM_Set_Local is called, after which frame may no longer be valid; the results are addressed
    // by frame_base instead.
    const Vector point = {frame[3], frame[4], frame[5]};
    const Transform* transform = static_cast<const Transform*>(Private_Data_Of(function));
    if (transform == nullptr) return Write_Zeros(frame_base, 3);
    Vector result;
    Transform_Point(result, point, transform);
    for (int axis = 0; axis < 3; axis++) VM_Set_Local(frame_base + axis, result[axis]);
}

// As many results as the spline has terms, at least two; the parameter
// stands after them.
void Internal_Spline(double* frame, FunctionID function, unsigned int frame_base) {
    Spline* spline = static_cast<Spline*>(Private_Data_Of(function));
    // Without a spline the number of terms is unknown, so three zeros are written.
    if (spline == nullptr) return Write_Zeros(frame_base, 3);
    // The terms' result slots come first, so a spline with 3 terms has its parameter at slot 3,
    // after results 0 to 2.
    const double t = frame[spline->Terms];
    double value[SPLINE_TERMS];
    int terms = 0;
    Evaluate_Spline(spline, t, value, &terms);
    VM_Set_Local(frame_base, value[0]);
    VM_Set_Local(frame_base + 1, value[1]);
    for (int i = 2; i < SPLINE_TERMS; i++) {
        if (terms > i) VM_Set_Local(frame_base + i, value[i]);
    }
}

}  // namespace

// Shared rules ------------------------------------------------------------------

double Internal_Clamp(double v, double lo, double hi) {
    if (v < lo) v = lo;
    // Written as a negated comparison so that a NaN also ends at hi. The upper bound is applied
    // last and wins if the bounds are reversed: with lo = 5 and hi = -5 any v gives -5.
    if (!(v < hi)) v = hi;
    return v;
}

// The result runs from -pi up to but not including pi, and is 0 where a is pi and not where a is
// 0: 0 gives -pi, and -pi/2 becomes 3 pi/2 and then pi/2. Callers measuring from a strand's centre
// find that centre at pi.
double Internal_Wrap_Angle(double a) {
    double r = std::fmod(a, TWO_PI);
    if (r < 0.0) r += TWO_PI;
    return r - PI;
}

double Internal_Section_Norm(double u, double v, double e) {
    // The exponent sets the outline of a section: 1 is round, 0 square, 2 a diamond, where the
    // general formula becomes |u| + |v|. The two special cases come first: 1 saves three calls of
    // pow, and 0 would divide by zero below.
    if (e == 1.0) return std::sqrt(u * u + v * v);
    if (e == 0.0) return std::fabs(u) < std::fabs(v) ? std::fabs(v) : std::fabs(u);
    return std::pow(std::pow(std::fabs(u), 2.0 / e) + std::pow(std::fabs(v), 2.0 / e), e * 0.5);
}

// Tables ---------------------------------------------------------------------------

const Trap_Entry Internal_Functions[] = {
    {Internal_Curve_0, nullptr, 8},                // 0
    {Internal_Curve_1, nullptr, 8},                // 1
    {Internal_Curve_2, nullptr, 8},                // 2
    {Internal_Curve_3, nullptr, 8},                // 3
    {Internal_Algebraic_4, nullptr, 5},            // 4
    {Internal_Algebraic_5, nullptr, 5},            // 5
    {Internal_Two_Centre_Blob, nullptr, 8},        // 6
    {Internal_Two_Gaussian_Blobs, nullptr, 7},     // 7
    {Internal_Algebraic_8, nullptr, 5},            // 8
    {Internal_Sphere_With_Tail, nullptr, 4},       // 9
    {Internal_Cross_Gaussian_Max, nullptr, 7},     // 10
    {Internal_Algebraic_11, nullptr, 4},           // 11
    {Internal_Algebraic_12, nullptr, 4},           // 12
    {Internal_Algebraic_13, nullptr, 4},           // 13
    {Internal_Algebraic_14, nullptr, 4},           // 14
    {Internal_Curve_15, nullptr, 9},               // 15
    {Internal_Algebraic_16, nullptr, 9},           // 16
    {Internal_Scaled_Length, nullptr, 6},          // 17
    {Internal_Algebraic_18, nullptr, 4},           // 18
    {Internal_Cross_Gaussian_Sum, nullptr, 7},     // 19
    {Internal_Algebraic_20, nullptr, 6},           // 20
    {Internal_Curve_21, nullptr, 9},               // 21
    {Internal_Algebraic_22, nullptr, 4},           // 22
    {Internal_Algebraic_23, nullptr, 4},           // 23
    {Internal_Coiled_Torus, nullptr, 13},          // 24
    {Internal_Helix_Coil, nullptr, 10},            // 25
    {Internal_Helix_Tube, nullptr, 10},            // 26
    {Internal_Hex_Tile_X, nullptr, 4},             // 27
    {Internal_Hex_Tile_Y, nullptr, 4},             // 28
    {Internal_Cascade_Fractal, nullptr, 9},        // 29
    {Internal_Algebraic_30, nullptr, 4},           // 30
    {Internal_Algebraic_31, nullptr, 6},           // 31
    {Internal_Cross_Gaussian_Min, nullptr, 7},     // 32
    {Internal_Algebraic_33, nullptr, 6},           // 33
    {Internal_Curve_34, nullptr, 9},               // 34
    {Internal_Algebraic_35, nullptr, 4},           // 35
    {Internal_Algebraic_36, nullptr, 4},           // 36
    {Internal_Algebraic_37, nullptr, 7},           // 37
    {Internal_Algebraic_38, nullptr, 4},           // 38
    {Internal_Curve_39, nullptr, 9},               // 39
    {Internal_Weave, nullptr, 8},                  // 40
    {Internal_Algebraic_41, nullptr, 4},           // 41
    {Internal_Algebraic_42, nullptr, 4},           // 42
    {Internal_Algebraic_43, nullptr, 4},           // 43
    {Internal_Algebraic_44, nullptr, 7},           // 44
    {Internal_Algebraic_45, nullptr, 4},           // 45
    {Internal_Algebraic_46, nullptr, 6},           // 46
    {Internal_Polar_Angle, nullptr, 3},            // 47
    {Internal_Algebraic_48, nullptr, 4},           // 48
    {Internal_Algebraic_49, nullptr, 4},           // 49
    {Internal_Curve_50, nullptr, 10},              // 50
    {Internal_Revolved_Polynomial, nullptr, 8},    // 51
    {Internal_Vertical_Tubes, nullptr, 9},         // 52
    {Internal_Orbital_Lobes, nullptr, 4},          // 53
    {Internal_Algebraic_54, nullptr, 4},           // 54
    {Internal_Algebraic_55, nullptr, 4},           // 55
    {Internal_Algebraic_56, nullptr, 6},           // 56
    {Internal_Radius, nullptr, 3},                 // 57
    {Internal_Normalised_Fractal, nullptr, 9},     // 58
    {Internal_Ridged_Fractal, nullptr, 9},         // 59
    {Internal_Rounded_Box, nullptr, 7},            // 60
    {Internal_Sphere, nullptr, 4},                 // 61
    {Internal_Cross_Gaussian_Hollow, nullptr, 8},  // 62
    {Internal_Damped_Wave_Sheet, nullptr, 7},      // 63
    {Internal_Spiral, nullptr, 9},                 // 64
    {Internal_Algebraic_65, nullptr, 4},           // 65
    {Internal_Algebraic_66, nullptr, 7},           // 66
    {Internal_Curve_67, nullptr, 10},              // 67
    {Internal_Superquadric, nullptr, 5},           // 68
    {Internal_Azimuth, nullptr, 3},                // 69
    {Internal_Torus, nullptr, 5},                  // 70
    {Internal_Algebraic_71, nullptr, 6},           // 71
    {Internal_Algebraic_72, nullptr, 4},           // 72
    {Internal_Algebraic_73, nullptr, 4},           // 73
    {Internal_Algebraic_74, nullptr, 5},           // 74
    {Internal_Curve_75, nullptr, 9},               // 75
    {Internal_Noise3d, nullptr, 3},                // 76
    {Internal_Pattern, nullptr, 3},                // 77
    {Internal_Noise_Generator, nullptr, 4},        // 78
    {nullptr, nullptr, 0},
};

// Here the second member is set and the first is null, the reverse of the scalar table. A row's
// position is the number that trap instructions carry, so rows must not be moved or removed; new
// ones go before the closing null row.
const Trap_Entry Internal_Vector_Functions[] = {
    {nullptr, Internal_Pigment, 3},    // 0
    {nullptr, Internal_Transform, 3},  // 1
    {nullptr, Internal_Spline, 1},     // 2
    {nullptr, nullptr, 0},
};

// The closing null row is not counted, so the valid numbers are 0 to 2.
const int32_t Internal_Vector_Functions_Count =
    sizeof Internal_Vector_Functions / sizeof Internal_Vector_Functions[0] - 1;
// Gives 79, for the numbers 0 to 78. It follows the table by itself when a row is added.
const int32_t Internal_Functions_Count =
    sizeof Internal_Functions / sizeof Internal_Functions[0] - 1;
