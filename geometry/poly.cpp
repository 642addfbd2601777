// The poly shape: rays are taken into the poly's space, substituted into the
// polynomial and solved in the ray parameter, in closed form for orders 1
// and 2 and by the root solver above.
#include "geometry/poly.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/polysolv.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

const Object_Methods Poly_Methods = {
    All_Poly_Intersections, Inside_Poly,   Poly_Normal,    Default_UV_Coordinates,
    Copy_Poly,              Translate_Poly, Rotate_Poly,   Scale_Poly,
    Transform_Poly,         Invert_Poly,    Destroy_Poly};

namespace {

// A point counts as inside where the polynomial is below this.
constexpr double INSIDE_TOLERANCE = 1e-4;
// Roots at or below this ray parameter are not hits.
constexpr double DEPTH_TOLERANCE = 1e-4;
// The substituted polynomial's constant term is dropped below this.
constexpr double ROOT_ELIMINATION_EPSILON = 1e-4;
// A ray origin farther than this from the poly's origin is first moved to
// its point of closest approach: substituted as it is, the powers of a far
// origin swamp the coefficients and the roots lose their precision.
constexpr double FAR_ORIGIN_RADIUS = 100.0;
// An order-1 poly parallel to the ray below this.
constexpr double PARALLEL_EPSILON = 1e-10;
// The leading coefficients of an order-2 substitution taken as 0 below this.
constexpr double QUADRATIC_EPSILON = 1e-20;

// C(n, k) for n, k <= 14.
constexpr int BINOMIAL_TABLE_SIZE = 15;
constexpr int32_t BINOMIAL_TABLE[BINOMIAL_TABLE_SIZE][BINOMIAL_TABLE_SIZE] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 4, 6, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 5, 10, 10, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 6, 15, 20, 15, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 7, 21, 35, 35, 21, 7, 1, 0, 0, 0, 0, 0, 0, 0},
    {1, 8, 28, 56, 70, 56, 28, 8, 1, 0, 0, 0, 0, 0, 0},
    {1, 9, 36, 84, 126, 126, 84, 36, 9, 1, 0, 0, 0, 0, 0},
    {1, 10, 45, 120, 210, 252, 210, 120, 45, 10, 1, 0, 0, 0, 0},
    {1, 11, 55, 165, 330, 462, 462, 330, 165, 55, 11, 1, 0, 0, 0},
    {1, 12, 66, 220, 495, 792, 924, 792, 495, 220, 66, 12, 1, 0, 0},
    {1, 13, 78, 286, 715, 1287, 1716, 1716, 1287, 715, 286, 78, 13, 1, 0},
    {1, 14, 91, 364, 1001, 2002, 3003, 3432, 3003, 2002, 1001, 364, 91, 14, 1}};

// The largest n whose every C(n, k) fits in 32 bits, and the most prime
// factors (with repetition) a denominator up to it has.
constexpr int MAX_BINOMIAL_N = 33;
constexpr int MAX_PRIME_FACTORS = 8;

// Powers v^0 .. v^order.
void Power_Table(double v, int order, double* powers) {
    powers[0] = 1.0;
    for (int i = 1; i <= order; i++) powers[i] = powers[i - 1] * v;
}

// The polynomial at the point (in the poly's space).
double Evaluate_Poly(const Poly* poly, const Vector& p) {
    const int n = poly->Order;
    double px[MAX_POLY_ORDER + 1], py[MAX_POLY_ORDER + 1], pz[MAX_POLY_ORDER + 1];
    Power_Table(p.x, n, px);
    Power_Table(p.y, n, py);
    Power_Table(p.z, n, pz);
    double sum = 0.0;
    const double* c = poly->Coefficients;
    for (int a = n; a >= 0; a--)
        for (int b = n - a; b >= 0; b--)
            for (int e = n - a - b; e >= 0; e--, c++)
                if (*c != 0.0) sum += *c * px[a] * py[b] * pz[e];
    return sum;
}

// expansion[m][i]: the coefficient of t^i in (p + t·v)^m, m = 0 .. order.
void Expand_Axis(double p, double v, int order,
                 double expansion[MAX_POLY_ORDER + 1][MAX_POLY_ORDER + 1]) {
    double pp[MAX_POLY_ORDER + 1], vp[MAX_POLY_ORDER + 1];
    Power_Table(p, order, pp);
    Power_Table(v, order, vp);
    for (int m = 0; m <= order; m++)
        for (int i = 0; i <= m; i++) expansion[m][i] = Binomial(m, i) * pp[m - i] * vp[i];
}

// The polynomial along the ray p + t·v as coefficients of t, lowest power
// first (order + 1 of them). Terms are gathered by their x and y exponents,
// so each group's z polynomial is multiplied out once.
void Substitute_Ray(const Poly* poly, const Vector& p, const Vector& v, double* in_t) {
    const int n = poly->Order;
    double ex[MAX_POLY_ORDER + 1][MAX_POLY_ORDER + 1];
    double ey[MAX_POLY_ORDER + 1][MAX_POLY_ORDER + 1];
    double ez[MAX_POLY_ORDER + 1][MAX_POLY_ORDER + 1];
    Expand_Axis(p.x, v.x, n, ex);
    Expand_Axis(p.y, v.y, n, ey);
    Expand_Axis(p.z, v.z, n, ez);
    for (int i = 0; i <= n; i++) in_t[i] = 0.0;
    const double* c = poly->Coefficients;
    for (int a = n; a >= 0; a--) {
        double yz[MAX_POLY_ORDER + 1] = {};  // the terms of this a without x^a
        for (int b = n - a; b >= 0; b--) {
            double z_part[MAX_POLY_ORDER + 1] = {};  // the terms of this a, b without x^a·y^b
            bool any = false;
            for (int e = n - a - b; e >= 0; e--, c++) {
                if (*c == 0.0) continue;
                any = true;
                for (int i = 0; i <= e; i++) z_part[i] += *c * ez[e][i];
            }
            if (!any) continue;
            for (int i = 0; i <= b; i++)
                for (int j = 0; j <= n - a - b; j++) yz[i + j] += ey[b][i] * z_part[j];
        }
        for (int i = 0; i <= a; i++)
            for (int j = 0; j <= n - a; j++) in_t[i + j] += ex[a][i] * yz[j];
    }
}

// The roots in t of an order-2 poly along the ray: first (s − b)/2a, then
// (−b − s)/2a.
int Quadratic_Roots(const double* c, const Vector& p, const Vector& v, double* roots) {
    const double a = c[0] * v.x * v.x + c[1] * v.x * v.y + c[2] * v.x * v.z + c[4] * v.y * v.y +
                     c[5] * v.y * v.z + c[7] * v.z * v.z;
    const double b = 2.0 * c[0] * p.x * v.x + c[1] * (p.x * v.y + p.y * v.x) +
                     c[2] * (p.x * v.z + p.z * v.x) + c[3] * v.x + 2.0 * c[4] * p.y * v.y +
                     c[5] * (p.y * v.z + p.z * v.y) + c[6] * v.y + 2.0 * c[7] * p.z * v.z +
                     c[8] * v.z;
    const double k = c[0] * p.x * p.x + c[1] * p.x * p.y + c[2] * p.x * p.z + c[3] * p.x +
                     c[4] * p.y * p.y + c[5] * p.y * p.z + c[6] * p.y + c[7] * p.z * p.z +
                     c[8] * p.z + c[9];
    if (std::fabs(a) < QUADRATIC_EPSILON) {
        if (std::fabs(b) < QUADRATIC_EPSILON) return 0;
        roots[0] = -k / b;
        return 1;
    }
    const double d = b * b - 4.0 * a * k;
    if (d < 0.0) return 0;
    const double s = std::sqrt(d);
    roots[0] = (s - b) / (2.0 * a);
    roots[1] = (-b - s) / (2.0 * a);
    return 2;
}

// The roots in t of the poly along the ray p + t·v (v of unit length). The
// substituted polynomial's constant term is dropped below epsilon (from
// order 3 on).
int Poly_Roots(const Poly* poly, const Vector& p, const Vector& v, double epsilon,
               double* roots) {
    const double* c = poly->Coefficients;
    switch (poly->Order) {
    case 1: {
        const double s = c[0] * v.x + c[1] * v.y + c[2] * v.z;
        if (std::fabs(s) < PARALLEL_EPSILON) return 0;
        roots[0] = -(c[0] * p.x + c[1] * p.y + c[2] * p.z + c[3]) / s;
        return 1;
    }
    case 2:
        return Quadratic_Roots(c, p, v, roots);
    default: {
        double in_t[MAX_POLY_ORDER + 1];
        Substitute_Ray(poly, p, v, in_t);
        int degree = poly->Order;
        while (degree >= 0 && in_t[degree] == 0.0) degree--;
        if (degree < 2) return 0;
        double highest_first[MAX_POLY_ORDER + 1];
        for (int i = 0; i <= degree; i++) highest_first[i] = in_t[degree - i];
        return Solve_Polynomial(degree, highest_first, roots, (poly->Flags & FLAG_STURM) != 0,
                                epsilon);
    }
    }
}

// The roots along a ray whose origin p lies far away, solved from the point
// q = p + s·v of closest approach: once forward for the roots ahead of q and
// once backward for those behind it (the Sturm path searches forward only).
// A root at q itself is a real hit, so nothing is eliminated there.
int Far_Poly_Roots(const Poly* poly, const Vector& p, const Vector& v, double* roots) {
    const double s = -VDot(p, v);
    const Vector q = VAddScaled(p, s, v);
    double found[MAX_POLY_ORDER];
    int count = 0;
    const int ahead = Poly_Roots(poly, q, v, 0.0, found);
    for (int i = 0; i < ahead && count < MAX_POLY_ORDER; i++)
        if (found[i] >= 0.0) roots[count++] = s + found[i];
    const int behind = Poly_Roots(poly, q, VScale(v, -1.0), 0.0, found);
    for (int i = 0; i < behind && count < MAX_POLY_ORDER; i++)
        if (found[i] > 0.0) roots[count++] = s - found[i];
    return count;
}

}  // namespace

// ---- Creation and bounds ----

Poly* Create_Poly(int order) {
    if (order < 0 || order > MAX_POLY_ORDER) Error("Order of poly is out of range.");
    Poly* poly = static_cast<Poly*>(VYR_MALLOC(sizeof(Poly), "poly"));
    Init_Object_Header(poly, &Poly_Methods);
    poly->Type = KIND_STURM_ALLOWED;
    poly->Own_Transform = New_Transform();
    poly->Order = order;
    poly->Coefficients = static_cast<double*>(
        VYR_CALLOC(Poly_Term_Count(order), sizeof(double), "coefficients for POLY"));
    return poly;
}

void Compute_Poly_BBox(Poly* poly) {
    Make_Infinite_BBox(poly->Bounding_Box);
    if (poly->Clip_List != nullptr) poly->Bounding_Box = poly->Clip_List->Bounding_Box;
}

// ---- Binomial coefficients ----

int32_t Binomial_By_Factors(int32_t value, int32_t factor, int& count, int32_t* factors) {
    while (value % factor == 0) {
        value /= factor;
        factors[count++] = factor;
    }
    return value;
}

int32_t Binomial(int n, int k) {
    if (n < 0 || k < 0 || n < k) return 0;
    if (n == k) return 1;
    if (n < BINOMIAL_TABLE_SIZE && k < BINOMIAL_TABLE_SIZE) return BINOMIAL_TABLE[n][k];
    if (n > MAX_BINOMIAL_N) return 0;

    // n!/k! as the numerators k+1 .. n; every prime factor of each
    // denominator 2 .. n−k cancels into the first numerator it divides.
    int32_t numerators[MAX_BINOMIAL_N];
    const int numerator_count = n - k;
    for (int i = 0; i < numerator_count; i++) numerators[i] = k + 1 + i;
    for (int32_t j = 2; j <= n - k; j++) {
        int32_t factors[MAX_PRIME_FACTORS];
        int factor_count = 0;
        int32_t rest = Binomial_By_Factors(j, 2, factor_count, factors);
        int32_t bound = static_cast<int32_t>(std::sqrt(static_cast<double>(rest))) + 1;
        for (int32_t divisor = 3; divisor <= bound && rest > 1; divisor += 2) {
            rest = Binomial_By_Factors(rest, divisor, factor_count, factors);
            bound = static_cast<int32_t>(std::sqrt(static_cast<double>(rest))) + 1;
        }
        if (rest > 1) factors[factor_count++] = rest;
        for (int f = 0; f < factor_count; f++)
            for (int i = 0; i < numerator_count; i++)
                if (numerators[i] % factors[f] == 0) {
                    numerators[i] /= factors[f];
                    break;
                }
    }
    int64_t product = 1;
    for (int i = 0; i < numerator_count; i++) product *= numerators[i];
    return static_cast<int32_t>(product);
}

// ---- Slots ----

int All_Poly_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Poly* poly = static_cast<Poly*>(object);
    Vector p, v;
    Inverse_Transform_Point(p, ray->Origin, poly->Own_Transform);
    Inverse_Transform_Direction(v, ray->Direction, poly->Own_Transform);
    const double length = VLength(v);
    v = VScale(v, 1.0 / length);

    Stats[STAT_POLY_TESTS]++;
    double roots[MAX_POLY_ORDER];
    const int count = poly->Order >= 3 && VLength(p) > FAR_ORIGIN_RADIUS
                          ? Far_Poly_Roots(poly, p, v, roots)
                          : Poly_Roots(poly, p, v, ROOT_ELIMINATION_EPSILON, roots);
    if (count == 0) return 0;
    Stats[Successes_Of(STAT_POLY_TESTS)]++;

    int pushed = 0;
    for (int i = 0; i < count; i++) {
        const double t = roots[i];
        if (!(t > DEPTH_TOLERANCE)) continue;
        bool repeated = false;
        for (int j = 0; j < i; j++) repeated = repeated || roots[j] == t;
        if (repeated) continue;
        Vector point;
        Transform_Point(point, VAddScaled(p, t, v), poly->Own_Transform);
        if (!Inside_Clip_List(point, poly->Clip_List)) continue;
        Intersection* hit = Istack_Scratch_Entry(istack);
        hit->Depth = t / length;
        hit->Point = point;
        hit->UV = {point.x, point.y};
        hit->Hit_Object = poly;
        hit->Owning_CSG = nullptr;
        Commit_Istack_Entry(istack);
        pushed = 1;
    }
    return pushed;
}

int Inside_Poly(const Vector& point, Object* object) {
    const Poly* poly = static_cast<const Poly*>(object);
    Vector p;
    Inverse_Transform_Point(p, point, poly->Own_Transform);
    const double value = Evaluate_Poly(poly, p);
    if (poly->Flags & FLAG_INVERTED) return value >= INSIDE_TOLERANCE;
    return value < INSIDE_TOLERANCE;
}

void Poly_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Poly* poly = static_cast<const Poly*>(object);
    Vector x;
    Inverse_Transform_Point(x, hit->Point, poly->Own_Transform);

    // The gradient, term by term: c·x^a·y^b·z^e adds a·c·x^(a−1)·y^b·z^e to
    // N.x and likewise for y and z.
    const int n = poly->Order;
    double px[MAX_POLY_ORDER + 1], py[MAX_POLY_ORDER + 1], pz[MAX_POLY_ORDER + 1];
    Power_Table(x.x, n, px);
    Power_Table(x.y, n, py);
    Power_Table(x.z, n, pz);
    Vector normal = {0.0, 0.0, 0.0};
    const double* c = poly->Coefficients;
    for (int a = n; a >= 0; a--)
        for (int b = n - a; b >= 0; b--)
            for (int e = n - a - b; e >= 0; e--, c++) {
                if (*c == 0.0) continue;
                if (a > 0) normal.x += a * *c * px[a - 1] * py[b] * pz[e];
                if (b > 0) normal.y += b * *c * px[a] * py[b - 1] * pz[e];
                if (e > 0) normal.z += e * *c * px[a] * py[b] * pz[e - 1];
            }

    Transform_Normal(normal, normal, poly->Own_Transform);
    const double length_squared = VLengthSqr(normal);
    if (length_squared <= 0.0)
        result = {1.0, 0.0, 0.0};
    else
        result = VScale(normal, 1.0 / std::sqrt(length_squared));
}

Object* Copy_Poly(Object* object) {
    const Poly* source = static_cast<const Poly*>(object);
    Poly* copy = Create_Poly(source->Order);
    Free_Transform(copy->Own_Transform);
    copy->Own_Transform = Clone_Transform(source->Own_Transform);
    copy->Flags |= source->Flags & (FLAG_STURM | FLAG_INVERTED);
    copy->Photon_Density = source->Photon_Density;
    for (int i = 0; i < Poly_Term_Count(source->Order); i++)
        copy->Coefficients[i] = source->Coefficients[i];
    return copy;
}

void Translate_Poly(Object* object, const Vector&, const Transform* trans) {
    Transform_Poly(object, trans);
}

void Rotate_Poly(Object* object, const Vector&, const Transform* trans) {
    Transform_Poly(object, trans);
}

void Scale_Poly(Object* object, const Vector&, const Transform* trans) {
    Transform_Poly(object, trans);
}

void Transform_Poly(Object* object, const Transform* trans) {
    Poly* poly = static_cast<Poly*>(object);
    Combine_Transforms(poly->Own_Transform, trans);
    Compute_Poly_BBox(poly);
}

void Invert_Poly(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Poly(Object* object) {
    Poly* poly = static_cast<Poly*>(object);
    Free_Transform(poly->Own_Transform);
    VYR_FREE(poly->Coefficients);
    VYR_FREE(poly);
}
