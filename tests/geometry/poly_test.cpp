// The poly shape: binomial coefficients against Pascal's triangle; hits of
// products of spheres and planes (whose zero set is the union of the
// factors) against the factors' closed-form hits, for every order, with and
// without Sturm sequences and under random transforms; normals against the
// numeric gradient; the inside threshold, depth limits, copies and bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/poly.h"
#include "geometry_test_helpers.h"
#include "probe_object.h"
#include "render/statistics.h"
#include "support/test_support.h"

namespace {

// ---- Binomial coefficients ----

TEST(Binomial, MatchesPascalsTriangleUpToThirtyThree) {
    std::vector<std::vector<int64_t>> pascal(34, std::vector<int64_t>(35, 0));
    for (int n = 0; n <= 33; n++) {
        pascal[n][0] = 1;
        for (int k = 1; k <= n; k++) pascal[n][k] = pascal[n - 1][k - 1] + pascal[n - 1][k];
    }
    for (int n = 0; n <= 33; n++)
        for (int k = 0; k <= n + 1; k++)
            ASSERT_EQ(Binomial(n, k), pascal[n][k]) << "C(" << n << ", " << k << ")";

    EXPECT_EQ(Binomial(15, 7), 6435);
    EXPECT_EQ(Binomial(15, 2), 105);
    EXPECT_EQ(Binomial(14, 7), 3432);
    EXPECT_EQ(Binomial(3, 5), 0);
    EXPECT_EQ(Binomial(-1, 0), 0);
    EXPECT_EQ(Binomial(4, -1), 0);
}

TEST(Binomial, FactorsAreDividedOutCompletely) {
    int32_t factors[8];
    int count = 1;  // appends after what is there
    EXPECT_EQ(Binomial_By_Factors(24, 2, count, factors), 3);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(factors[1], 2);
    EXPECT_EQ(factors[3], 2);
    EXPECT_EQ(Binomial_By_Factors(7, 3, count, factors), 7);
    EXPECT_EQ(count, 4);
}

// ---- Polynomials built by the test ----

// A polynomial of x, y, z as a dense table of coefficients c[a][b][e].
struct Polynomial {
    int order = 0;
    std::vector<double> c = std::vector<double>(16 * 16 * 16, 0.0);
    double& at(int a, int b, int e) { return c[(a * 16 + b) * 16 + e]; }
    double at(int a, int b, int e) const { return c[(a * 16 + b) * 16 + e]; }
};

Polynomial Multiply(const Polynomial& p, const Polynomial& q) {
    Polynomial r;
    r.order = p.order + q.order;
    for (int a = 0; a <= p.order; a++)
        for (int b = 0; a + b <= p.order; b++)
            for (int e = 0; a + b + e <= p.order; e++)
                for (int a2 = 0; a2 <= q.order; a2++)
                    for (int b2 = 0; a2 + b2 <= q.order; b2++)
                        for (int e2 = 0; a2 + b2 + e2 <= q.order; e2++)
                            r.at(a + a2, b + b2, e + e2) += p.at(a, b, e) * q.at(a2, b2, e2);
    return r;
}

double Evaluate(const Polynomial& p, const Vector& v) {
    double sum = 0.0;
    for (int a = 0; a <= p.order; a++)
        for (int b = 0; a + b <= p.order; b++)
            for (int e = 0; a + b + e <= p.order; e++)
                sum += p.at(a, b, e) * std::pow(v.x, a) * std::pow(v.y, b) * std::pow(v.z, e);
    return sum;
}

// A poly holding the polynomial: terms by descending x, then y, then z
// exponent, as the shape stores them.
Poly* Make_Poly(const Polynomial& p) {
    Poly* poly = Create_Poly(p.order);
    int index = 0;
    for (int a = p.order; a >= 0; a--)
        for (int b = p.order - a; b >= 0; b--)
            for (int e = p.order - a - b; e >= 0; e--) poly->Coefficients[index++] = p.at(a, b, e);
    return poly;
}

struct Sphere_Factor {
    Vector centre;
    double radius;
};
struct Plane_Factor {
    Vector normal;  // unit
    double distance;  // the plane normal · X = distance
};

Polynomial Sphere_Polynomial(const Sphere_Factor& s) {
    Polynomial p;
    p.order = 2;
    p.at(2, 0, 0) = p.at(0, 2, 0) = p.at(0, 0, 2) = 1.0;
    p.at(1, 0, 0) = -2.0 * s.centre.x;
    p.at(0, 1, 0) = -2.0 * s.centre.y;
    p.at(0, 0, 1) = -2.0 * s.centre.z;
    p.at(0, 0, 0) = VDot(s.centre, s.centre) - s.radius * s.radius;
    return p;
}

Polynomial Plane_Polynomial(const Plane_Factor& f) {
    Polynomial p;
    p.order = 1;
    p.at(1, 0, 0) = f.normal.x;
    p.at(0, 1, 0) = f.normal.y;
    p.at(0, 0, 1) = f.normal.z;
    p.at(0, 0, 0) = -f.distance;
    return p;
}

Transform Random_Placement() {
    Transform result, step;
    Scaling_Transform(&result, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
    Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
    Combine_Transforms(&result, &step);
    Translation_Transform(&step, {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
    Combine_Transforms(&result, &step);
    return result;
}

// The roots in t of the factors along the object-space ray o + t·d, or
// false when two lie too close together, a ray grazes a factor or a root
// lies near the origin, where the comparison would test the solver's
// conditioning rather than the shape.
bool Factor_Roots(const std::vector<Sphere_Factor>& spheres,
                  const std::vector<Plane_Factor>& planes, const Vector& o, const Vector& d,
                  std::vector<double>& roots) {
    roots.clear();
    const double a = VDot(d, d);
    for (const Sphere_Factor& s : spheres) {
        const Vector oc = VSub(o, s.centre);
        const double b = 2.0 * VDot(d, oc);
        const double c = VDot(oc, oc) - s.radius * s.radius;
        const double disc = b * b - 4.0 * a * c;
        if (std::fabs(disc) < 0.04 * a * a) return false;
        if (disc < 0) continue;
        roots.push_back((-b - std::sqrt(disc)) / (2 * a));
        roots.push_back((-b + std::sqrt(disc)) / (2 * a));
    }
    for (const Plane_Factor& f : planes) {
        const double s = VDot(f.normal, d);
        if (std::fabs(s) < 0.1 * std::sqrt(a)) return false;
        roots.push_back((f.distance - VDot(f.normal, o)) / s);
    }
    std::vector<double> positive;
    for (double t : roots) {
        if (std::fabs(t) < 0.05) return false;
        if (t > 0) positive.push_back(t);
    }
    roots = Sorted(positive);
    for (size_t i = 1; i < roots.size(); i++)
        if (roots[i] - roots[i - 1] < 0.05 * std::max(1.0, roots[i])) return false;
    return true;
}

// ---- Intersections ----

// One random product of factors with its ray; false when the ray's roots
// are too badly placed to compare.
struct Product_Case {
    Polynomial polynomial;
    Transform placement;
    Ray ray;
    std::vector<double> roots;  // of the factors, positive, ascending
};

// Spheres (and a plane for an odd order) scattered about the origin, seen
// from afar. The expanded polynomial's rounding grows fast with the number
// of spheres, so this family serves the orders up to 8.
bool Sphere_Product(int order, Product_Case& c) {
    std::vector<Sphere_Factor> spheres(order / 2);
    std::vector<Plane_Factor> planes(order % 2);
    c.polynomial = Polynomial();
    c.polynomial.at(0, 0, 0) = 1.0;
    for (Sphere_Factor& s : spheres) {
        s = {{Uniform(-1.5, 1.5), Uniform(-1.5, 1.5), Uniform(-1.5, 1.5)}, Uniform(0.3, 1.0)};
        c.polynomial = Multiply(c.polynomial, Sphere_Polynomial(s));
    }
    for (Plane_Factor& f : planes) {
        f = {Random_Unit(), Uniform(-1, 1)};
        c.polynomial = Multiply(c.polynomial, Plane_Polynomial(f));
    }
    c.placement = Random_Placement();
    const Vector origin = VScale(Random_Unit(), Uniform(4, 8));
    const Vector target = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
    c.ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
    Vector o, d;
    Inverse_Transform_Point(o, c.ray.Origin, &c.placement);
    Inverse_Transform_Direction(d, c.ray.Direction, &c.placement);
    return Factor_Roots(spheres, planes, o, d, c.roots);
}

// Planes tilted away from x = a (a spread over 0.5 to 5), met by a ray that
// starts near the object-space origin and runs roughly along x: every
// monomial of every order occurs and the roots stay well separated, so this
// family serves all orders.
bool Plane_Product(int order, Product_Case& c) {
    std::vector<Plane_Factor> planes(order);
    c.polynomial = Polynomial();
    c.polynomial.at(0, 0, 0) = 1.0;
    for (int i = 0; i < order; i++) {
        const Vector normal = VNormalize({1.0, Uniform(-0.3, 0.3), Uniform(-0.3, 0.3)});
        planes[i] = {normal, 0.4 * std::pow(1.22, i + Uniform(0.2, 0.8))};
        c.polynomial = Multiply(c.polynomial, Plane_Polynomial(planes[i]));
    }
    c.placement = Random_Placement();
    const Vector o = {Uniform(-0.2, 0.2), Uniform(-0.2, 0.2), Uniform(-0.2, 0.2)};
    const Vector d = VNormalize({1.0, Uniform(-0.2, 0.2), Uniform(-0.2, 0.2)});
    Vector origin, direction;
    Transform_Point(origin, o, &c.placement);
    Transform_Direction(direction, d, &c.placement);
    c.ray = Make_Ray(origin, VNormalize(direction));
    Vector object_direction;
    Inverse_Transform_Direction(object_direction, c.ray.Direction, &c.placement);
    return Factor_Roots({}, planes, o, object_direction, c.roots);
}

TEST(PolyIntersections, ProductsOfSpheresAndPlanesHitWhereTheirFactorsDo) {
    Random_Generator().seed(8553);  // each test draws its own sequence
    struct Family {
        const char* name;
        bool (*make)(int, Product_Case&);
        int highest_order;
    } families[] = {{"spheres", Sphere_Product, 8}, {"planes", Plane_Product, MAX_POLY_ORDER}};
    for (const Family& family : families) {
        int compared = 0;
        for (int order = 1; order <= family.highest_order; order++) {
            for (int sturm = 0; sturm <= 1; sturm++) {
                double worst = 0.0;
                for (int trial = 0; trial < 30; trial++) {
                    Product_Case c;
                    if (!family.make(order, c)) continue;
                    Poly* poly = Make_Poly(c.polynomial);
                    if (sturm) poly->Flags |= FLAG_STURM;
                    Transform_Object(poly, &c.placement);
                    const std::vector<double> found = Sorted(Hit_Depths(poly, c.ray));
                    Destroy_Object_List(poly);
                    ASSERT_EQ(found.size(), c.roots.size())
                        << family.name << " order " << order << " sturm " << sturm << " trial "
                        << trial;
                    for (size_t i = 0; i < found.size(); i++)
                        worst = std::max(worst, std::fabs(found[i] - c.roots[i]) /
                                                    std::max(1.0, c.roots[i]));
                    compared++;
                }
                EXPECT_LT(worst, 1e-6) << family.name << " order " << order << " sturm " << sturm;
            }
        }
        EXPECT_GT(compared, 20 * family.highest_order) << family.name;
    }
}

TEST(PolyIntersections, OrderTwoSphereDepthLimitsAndTangents) {
    Polynomial unit_sphere = Sphere_Polynomial({{0, 0, 0}, 1.0});
    struct Case {
        const char* name;
        Vector origin, direction;
        double scale;  // of the poly
        std::vector<double> depths;  // in the order committed
    } cases[] = {
        {"through the centre", {0, 0, -5}, {0, 0, 1}, 1.0, {6, 4}},
        {"from the centre", {0, 0, 0}, {0, 0, 1}, 1.0, {1}},
        {"tangent, one hit", {1, 0, -5}, {0, 0, 1}, 1.0, {5}},
        {"scaled: depths of the world ray", {0, 0, -5}, {0, 0, 1}, 2.0, {7, 3}},
        {"miss", {2, 0, -5}, {0, 0, 1}, 1.0, {}},
    };
    for (const Case& c : cases) {
        Poly* poly = Make_Poly(unit_sphere);
        Transform scale;
        Scaling_Transform(&scale, {c.scale, c.scale, c.scale});
        Transform_Object(poly, &scale);
        EXPECT_EQ(Hit_Depths(poly, Make_Ray(c.origin, c.direction)), c.depths) << c.name;
        Destroy_Object_List(poly);
    }
}

// From far away the ray is solved from its point of closest approach. The
// nearest hit of x⁴+y⁴+z⁴ = 1 and of x⁶+y⁶+z⁶ = 1 (solved by Sturm
// sequences) is checked against a bisection of the polynomial evaluated
// directly along the ray in long double; the sphere of radius 2d written as
// the quartic (x²+y²+z²)² = (2d)⁴, seen from inside at distance d, against
// its closed form.
TEST(PolyIntersections, FarRaysFindTheNearestHitOfTheirShape) {
    Polynomial quartic, sextic;
    quartic.order = 4;
    sextic.order = 6;
    quartic.at(4, 0, 0) = quartic.at(0, 4, 0) = quartic.at(0, 0, 4) = 1;
    sextic.at(6, 0, 0) = sextic.at(0, 6, 0) = sextic.at(0, 0, 6) = 1;
    quartic.at(0, 0, 0) = sextic.at(0, 0, 0) = -1;

    // The first sign change of the polynomial along the ray within
    // [from, to], refined by bisection; NaN when there is none.
    auto nearest_root = [](const Polynomial& p, const Vector& o, const Vector& d, double from,
                           double to) {
        auto f = [&](long double t) {
            long double x = o.x + t * d.x, y = o.y + t * d.y, z = o.z + t * d.z, sum = 0;
            for (int a = 0; a <= p.order; a++)
                for (int b = 0; a + b <= p.order; b++)
                    for (int e = 0; a + b + e <= p.order; e++)
                        if (p.at(a, b, e) != 0)
                            sum += p.at(a, b, e) * std::pow(x, a) * std::pow(y, b) * std::pow(z, e);
            return sum;
        };
        const long double step = 1e-3;
        for (long double low = from; low < to; low += step) {
            long double high = low + step;
            const bool low_sign = f(low) < 0;
            if ((f(high) < 0) == low_sign) continue;
            for (int i = 0; i < 80; i++) {
                const long double middle = (low + high) / 2;
                ((f(middle) < 0) == low_sign ? low : high) = middle;
            }
            return static_cast<double>(low);
        }
        return std::nan("");
    };

    Random_Generator().seed(2718);
    for (const double distance : {1e3, 1e4}) {
        Polynomial big_sphere;
        big_sphere.order = 4;
        big_sphere.at(4, 0, 0) = big_sphere.at(0, 4, 0) = big_sphere.at(0, 0, 4) = 1;
        big_sphere.at(2, 2, 0) = big_sphere.at(2, 0, 2) = big_sphere.at(0, 2, 2) = 2;
        const double radius = 2 * distance;
        big_sphere.at(0, 0, 0) = -std::pow(radius, 4);
        for (int i = 0; i < 100; i++) {
            const Polynomial& p = i % 3 == 0 ? quartic : i % 3 == 1 ? sextic : big_sphere;
            Vector origin, direction;
            double expected;
            if (&p != &big_sphere) {
                // Aimed at a point well inside the solid.
                const Vector aim = VScale(Random_Unit(), Uniform(0, 0.6));
                origin = VAdd(aim, VScale(Random_Unit(), distance));
                direction = VNormalize(VSub(aim, origin));
                const double closest = -VDot(origin, direction);
                expected = nearest_root(p, origin, direction, closest - 2, closest + 2);
            } else {
                // From inside, between a hit behind and one ahead.
                origin = VScale(Random_Unit(), distance);
                direction = Random_Unit();
                const double b = VDot(origin, direction);
                expected = -b + std::sqrt(b * b - (VDot(origin, origin) - radius * radius));
            }
            ASSERT_FALSE(std::isnan(expected)) << i;
            Poly* poly = Make_Poly(p);
            const std::vector<double> depths = Sorted(Hit_Depths(poly, Make_Ray(origin, direction)));
            Destroy_Object_List(poly);
            const std::string name = "order " + std::to_string(p.order) + " from " +
                                     std::to_string(distance) + ", ray " + std::to_string(i);
            ASSERT_FALSE(depths.empty()) << name;
            EXPECT_NEAR(depths[0], expected, 1e-6 * expected) << name;
        }
    }
}

TEST(PolyIntersections, RootsAtTheNearLimitAreNotHits) {
    // x + offset along +x from the origin: the root is −offset.
    for (double offset : {-1e-4, -2e-4}) {
        Polynomial plane;
        plane.order = 2;
        plane.at(1, 0, 0) = 1.0;
        plane.at(0, 0, 0) = offset;
        Poly* poly = Make_Poly(plane);
        const std::vector<double> depths = Hit_Depths(poly, Make_Ray({0, 0, 0}, {1, 0, 0}));
        if (offset == -1e-4)
            EXPECT_TRUE(depths.empty());
        else
            EXPECT_EQ(depths, std::vector<double>{2e-4});
        Destroy_Object_List(poly);
    }
}

TEST(PolyIntersections, HitsOutsideTheClipListAreDroppedButTheSuccessCounts) {
    Poly* poly = Make_Poly(Sphere_Polynomial({{0, 0, 0}, 1.0}));
    Probe* clip = Create_Probe();
    clip->Inside_Below_X = 0.5;  // keeps x < 0.5
    poly->Clip_List = clip;
    Clear_Statistics(Stats);
    EXPECT_EQ(Hit_Depths(poly, Make_Ray({-5, 0, 0}, {1, 0, 0})), std::vector<double>{4});
    EXPECT_TRUE(Hit_Depths(poly, Make_Ray({0.8, 0, -5}, {0, 0, 1})).empty());
    EXPECT_EQ(Stats[STAT_POLY_TESTS], 2u);
    EXPECT_EQ(Stats[Successes_Of(STAT_POLY_TESTS)], 2u);
    Destroy_Object_List(poly);
}

// ---- Inside and normals ----

TEST(PolyInside, BelowTheThresholdAndSwappedByInversion) {
    struct Case {
        const char* name;
        double constant;  // of x² + y² + z² + constant
        Vector point;
        bool inside;
    } cases[] = {
        {"centre of the unit sphere", -1.0, {0, 0, 0}, true},
        {"outside it", -1.0, {3, 0, 0}, false},
        {"value exactly the threshold", 1e-4, {0, 0, 0}, false},
        {"value just below it", 0.5e-4, {0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Polynomial p = Sphere_Polynomial({{0, 0, 0}, 1.0});
        p.at(0, 0, 0) = c.constant;
        Poly* poly = Make_Poly(p);
        EXPECT_EQ(Inside_Object(c.point, poly) != 0, c.inside) << c.name;
        Invert_Object(poly);
        EXPECT_EQ(Inside_Object(c.point, poly) != 0, !c.inside) << c.name << ", inverted";
        Destroy_Object_List(poly);
    }
}

TEST(PolyNormal, IsTheWorldGradientOfThePolynomial) {
    Random_Generator().seed(65349);  // each test draws its own sequence
    for (int order = 1; order <= 9; order++) {
        Polynomial p;
        p.order = order;
        for (int a = 0; a <= order; a++)
            for (int b = 0; a + b <= order; b++)
                for (int e = 0; a + b + e <= order; e++) p.at(a, b, e) = Uniform(-1, 1);
        Poly* poly = Make_Poly(p);
        const Transform placement = Random_Placement();
        Transform_Object(poly, &placement);
        for (int trial = 0; trial < 10; trial++) {
            Intersection hit;
            hit.Point = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
            // Central differences of the world function f(inverse(w)).
            auto world = [&](const Vector& w) {
                Vector o;
                Inverse_Transform_Point(o, w, &placement);
                return Evaluate(p, o);
            };
            const double h = 1e-6;
            Vector gradient;
            for (int k = 0; k < 3; k++) {
                Vector plus = hit.Point, minus = hit.Point;
                plus[k] += h;
                minus[k] -= h;
                gradient[k] = (world(plus) - world(minus)) / (2 * h);
            }
            Vector normal;
            Object_Normal(normal, poly, &hit);
            const Vector expected = VNormalize(gradient);
            EXPECT_NEAR(VDistance(normal, expected), 0.0, 1e-6) << "order " << order;
        }
        Destroy_Object_List(poly);
    }
}

TEST(PolyNormal, VanishingGradientGivesTheXAxis) {
    Polynomial p = Sphere_Polynomial({{0, 0, 0}, 1.0});
    Poly* poly = Make_Poly(p);
    Intersection hit;
    hit.Point = {0, 0, 0};
    Vector normal;
    Object_Normal(normal, poly, &hit);
    EXPECT_EQ(normal.x, 1.0);
    EXPECT_EQ(normal.y, 0.0);
    EXPECT_EQ(normal.z, 0.0);
    Destroy_Object_List(poly);
}

// ---- Record ----

TEST(PolyRecord, CreationCopiesBoundsAndOrderRange) {
    Poly* poly = Create_Poly(4);
    EXPECT_EQ(poly->Methods, &Poly_Methods);
    EXPECT_EQ(poly->Type, KIND_STURM_ALLOWED);
    for (int i = 0; i < Poly_Term_Count(4); i++) EXPECT_EQ(poly->Coefficients[i], 0.0);
    EXPECT_EQ(Poly_Term_Count(2), 10);
    EXPECT_EQ(Poly_Term_Count(15), 816);

    poly->Coefficients[3] = 2.5;
    poly->Flags |= FLAG_STURM | FLAG_INVERTED | FLAG_NO_SHADOW;
    poly->Photon_Density = 0.25f;
    Transform move;
    Translation_Transform(&move, {1, 2, 3});
    Transform_Object(poly, &move);
    Poly* copy = static_cast<Poly*>(Copy_Object(poly));
    EXPECT_EQ(copy->Order, 4);
    EXPECT_NE(copy->Coefficients, poly->Coefficients);
    EXPECT_EQ(copy->Coefficients[3], 2.5);
    EXPECT_NE(copy->Own_Transform, poly->Own_Transform);
    EXPECT_EQ(copy->Own_Transform->matrix[3][2], 3.0);
    EXPECT_EQ(copy->Flags & (FLAG_STURM | FLAG_INVERTED), FLAG_STURM | FLAG_INVERTED);
    EXPECT_EQ(copy->Photon_Density, 0.25f);
    Destroy_Object_List(poly);
    EXPECT_EQ(copy->Coefficients[3], 2.5);  // the copy owns its data
    Destroy_Object_List(copy);

    for (int order : {-1, 16}) {
        const std::string text = vyr_test::Fatal_Text_Of([&] { Create_Poly(order); });
        EXPECT_TRUE(Ends_With(text, "Order of poly is out of range.")) << text;
    }
}

TEST(PolyRecord, BoxIsInfiniteUnlessClipped) {
    Poly* poly = Create_Poly(2);
    Compute_Poly_BBox(poly);
    EXPECT_EQ(poly->Bounding_Box.Lower.x, BBOX_INFINITE_LOWER);
    EXPECT_EQ(poly->Bounding_Box.Lengths.z, BBOX_INFINITE_LENGTH);
    Probe* clip = Create_Probe();
    clip->Bounding_Box = {{1, 2, 3}, {4, 5, 6}};
    poly->Clip_List = clip;
    Compute_Poly_BBox(poly);
    EXPECT_EQ(poly->Bounding_Box.Lower.y, 2.0f);
    EXPECT_EQ(poly->Bounding_Box.Lengths.z, 6.0f);
    Destroy_Object_List(poly);
}

}  // namespace
