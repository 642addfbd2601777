// Superellipsoids: the nearest hit alone outside a CSG and every hit inside
// one, the cube clip, the power helpers against their closed forms, the
// inside test, the sphere of the default exponents against the sphere kind,
// and random convex superellipsoids under random affine
// transforms against a march along the ray, with normals checked against the
// gradient of the implicit form.
#include "geometry/super.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/discs.h"
#include "geometry/spheres.h"
#include "shape_test_helpers.h"

namespace {

// Converts the two roundness exponents to the stored powers of (|x|^(2/e) + |y|^(2/e))^(e/n) +
// |z|^(2/n) = 1. With e = n = 1 they are 2, 1 and 2, the unit sphere. The box is computed after
// the powers are in place.
Superellipsoid* Make_Superellipsoid(double e, double n) {
    Superellipsoid* se = Create_Superellipsoid();
    se->Power = Vector{2 / e, e / n, 2 / n};
    Compute_Superellipsoid_BBox(se);
    return se;
}

TEST(Superellipsoid, NearestHitAloneUnlessInACsg) {
    Superellipsoid* se = Make_Superellipsoid(1, 1);
    // At y = 0.3 and z = 0.2 the unit sphere leaves x² = 1 - 0.09 - 0.04 = 0.87, which is where
    // the half chord comes from.
    const Ray ray = Make_Ray({-5, 0.3, 0.2}, {1, 0, 0});
    const double half_chord = std::sqrt(0.87);
    std::vector<Intersection> hits = All_Hits(se, ray);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 5 - half_chord, 1e-6);
    EXPECT_EQ(hits[0].Hit_Object, se);

    // Setting the bit by hand puts the solid in the state of a CSG child without building a CSG
    // around it. The same ray must now report the exit as well.
    se->Type |= KIND_CSG_CHILD;
    hits = All_Hits(se, ray);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].Depth, 5 - half_chord, 1e-6);
    EXPECT_NEAR(hits[1].Depth, 5 + half_chord, 1e-6);
    Destroy_Object_List(se);
}

// A hit the clip list refuses passes the search on to the next candidate.
TEST(Superellipsoid, ClippedNearestHitGivesWayToTheNext) {
    Superellipsoid* se = Make_Superellipsoid(1, 1);
    Disc* clip = Create_Disc();  // keeps the half-space x < 0
    clip->Unit_Normal = {1, 0, 0};
    Compute_Disc(clip);
    se->Clip_List = clip;
    const double half_chord = std::sqrt(0.87);
    // From the left the entry at x = -0.933 lies in the kept half and is reported. From the right
    // the entry at x = +0.933 is refused, so the search has to go on to the exit at depth 5 +
    // 0.933.
    const std::vector<double> from_left = Hit_Depths(se, Make_Ray({-5, 0.3, 0.2}, {1, 0, 0}));
    const std::vector<double> from_right = Hit_Depths(se, Make_Ray({5, 0.3, 0.2}, {-1, 0, 0}));
    ASSERT_EQ(from_left.size(), 1u);
    ASSERT_EQ(from_right.size(), 1u);
    EXPECT_NEAR(from_left[0], 5 - half_chord, 1e-6);
    EXPECT_NEAR(from_right[0], 5 + half_chord, 1e-6);
    Destroy_Object_List(se);
}

TEST(Superellipsoid, RaysAgainstTheCube) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char* name;
        Vector origin, direction;
        std::vector<double> depths;
    } cases[] = {
        {"along an axis", {-3, 0, 0}, {1, 0, 0}, {2}},
        {"from the centre", {0, 0, 0}, {0, 1, 0}, {1}},
        {"parallel to a face outside it", {-3, 1.5, 0}, {1, 0, 0}, {}},
        {"behind the origin", {3, 0, 0}, {1, 0, 0}, {}},
        {"through two planes at once", {-2, -2, 0}, {1 / r2, 1 / r2, 0}, {2 * r2 - 1}},
    };
    // The last ray meets the planes x = -1 and y = -1 together at depth √2, on an edge of the
    // cube. The surface comes later, at 2√2 - 1, about 1.828. In the parallel case the direction
    // has no y part, so only the origin's y = 1.5 can rule the cube out.
    Superellipsoid* se = Make_Superellipsoid(1, 1);
    for (const Case& c : cases) {
        const std::vector<double> depths = Hit_Depths(se, Make_Ray(c.origin, c.direction));
        ASSERT_EQ(depths.size(), c.depths.size()) << c.name;
        for (size_t i = 0; i < depths.size(); i++)
            EXPECT_NEAR(depths[i], c.depths[i], 1e-9) << c.name;
    }
    Destroy_Object_List(se);
}

TEST(Superellipsoid, PowerHelpersMatchTheirClosedForms) {
    // Mixes whole, fractional, zero and negative exponents with bases below, at and above 1. The
    // tolerance scales with the expected value, so small results are held to the same relative
    // accuracy.
    for (double e : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 2.5, -1.0, 0.4})
        for (double x : {0.3, 1.0, 1.7})
            EXPECT_NEAR(Superellipsoid_Power(x, e), std::pow(x, e), 1e-15 * std::pow(x, e))
                << x << "^" << e;
    // The expected value is (a^e + b^e)^(1/e), so 3 and 4 with exponent 2 give 5 in either order.
    struct Case {
        double a, b, e, expected;
    } cases[] = {
        {0, 0, 2, 0},
        {0, 0, 0.5, 0},
        {3, 4, 2, 5},
        {4, 3, 2, 5},
        {0, 2, 2, 2},
        {1, 1, 1, 2},
        {0.5, 0.25, 3, std::cbrt(0.125 + 0.015625)},
        {1e200, 1e200, 2, 1e200 * std::sqrt(2.0)},  // the plain sum would overflow
    };
    // The tolerance is relative, so where the expected value is 0 the result has to be exactly 0,
    // with no NaN from the zero arguments.
    for (const Case& c : cases)
        EXPECT_NEAR(Power_Sum_Root(c.a, c.b, c.e), c.expected, 1e-15 * c.expected)
            << c.a << " " << c.b << " " << c.e;
}

TEST(Superellipsoid, InsideAndTheNormalOnTheAxis) {
    // The stored powers become 4, 1/3 and 4/3. Unlike the sphere kind, this one counts points on
    // its surface as inside, as (1, 0, 0) and (0, 0, -1) show.
    Superellipsoid* se = Make_Superellipsoid(0.5, 1.5);
    struct Case {
        Vector point;
        bool inside;
    } cases[] = {{{0, 0, 0}, true},
                 {{1, 0, 0}, true},
                 {{0, 0, -1}, true},
                 {{1.01, 0, 0}, false},
                 {{0.9, 0.9, 0.9}, false}};
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, se) != 0, c.inside);
    Invert_Object(se);
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, se) != 0, !c.inside);

    // On the z axis both x and y are 0, and the normal must still come out exactly, with zero
    // tolerance. The solid is still inverted here, so the outward result also shows that inversion
    // does not turn the normal.
    for (double z : {1.0, -1.0}) {
        Intersection hit{};
        hit.Point = {0, 0, z};
        Vector normal;
        Object_Normal(normal, se, &hit);
        EXPECT_TRUE(Near(normal, {0, 0, z}, 0.0));
    }
    Destroy_Object_List(se);
}

// The default exponents give the unit sphere: the nearest hit agrees with
// the sphere kind's.
TEST(Superellipsoid, DefaultExponentsGiveTheUnitSphere) {
    Superellipsoid* se = Create_Superellipsoid();
    Compute_Superellipsoid_BBox(se);
    Sphere* sphere = Create_Sphere();
    Compute_Sphere_BBox(sphere);
    Random_Geometry random(1161);
    int hits = 0, misses = 0;
    for (int r = 0; r < 5000; r++) {
        // Origins come from a larger cube than the targets, and some of them lie inside the
        // sphere. There the first hit in front of the ray is the exit, so both kinds are compared
        // on that case too.
        const Ray ray = random.Ray_Towards(2.5, 1.2);
        // Origins this close to the surface are skipped, because the near limits of the two kinds
        // need not agree on a tiny depth.
        if (std::fabs(VLength(ray.Origin) - 1) < 0.01) continue;
        Intersection expected, found;
        const bool sphere_hit = Intersect_Object(&expected, sphere, &ray);
        ASSERT_EQ(Intersect_Object(&found, se, &ray), sphere_hit) << r;
        if (!sphere_hit) {
            misses++;
            continue;
        }
        hits++;
        EXPECT_NEAR(found.Depth, expected.Depth, 1e-7) << r;
        EXPECT_TRUE(Near(found.Point, expected.Point, 1e-7)) << r;
        Vector n_found, n_expected;
        Object_Normal(n_found, se, &found);
        Object_Normal(n_expected, sphere, &expected);
        EXPECT_TRUE(Near(n_found, n_expected, 1e-6)) << r;
    }
    // Both outcomes must be common, or agreement on hits and misses would prove little.
    EXPECT_GT(hits, 1500);
    EXPECT_GT(misses, 1500);
    Destroy_Object_List(se);
    Destroy_Object_List(sphere);
}

// ---- Random convex superellipsoids against a march along the ray ----

struct Placed_Solid {
    // p stands for 2/e and q for 2/n, so q / p equals the e/n stored in the solid under test.
    double p, q;
    Transform placement;

    // The implicit form in world space, computed directly from the powers.
    double F(const Vector& world) const {
        Vector x;
        // The world point is taken back to the solid's own space, where the form is defined, so F
        // needs no knowledge of how the placement was put together.
        Inverse_Transform_Point(x, world, &placement);
        const double xy =
            std::pow(std::pow(std::fabs(x.x), p) + std::pow(std::fabs(x.y), p), q / p);
        // Negative inside, 0 on the surface, positive outside. The final root makes the value grow
        // evenly from the centre: -1 at the centre and 1 at twice the distance to the surface.
        return std::pow(xy + std::pow(std::fabs(x.z), q), 1 / q) - 1;
    }
};

// The first crossing of F along the ray, marched in small steps and then
// bisected; -1 when there is none within the reach.
double First_Crossing(const Placed_Solid& solid, const Ray& ray, double reach) {
    // The march sees only sign changes between samples, so an entry and exit within one step would
    // go unnoticed. The caller avoids this by aiming at a point well inside the solid.
    const double step = 2e-3;
    double t0 = 0, f0 = solid.F(ray.Origin);
    for (double t1 = step; t1 < reach; t1 += step) {
        const double f1 = solid.F(VAddScaled(ray.Origin, t1, ray.Direction));
        if ((f0 > 0) != (f1 > 0)) {
            double low = t0, high = t1;
            // Each round keeps the half whose ends still differ in sign. Sixty halvings of 0.002
            // go below the resolution of a double, so the step size does not limit the accuracy of
            // the result.
            for (int i = 0; i < 60; i++) {
                const double mid = 0.5 * (low + high);
                ((solid.F(VAddScaled(ray.Origin, mid, ray.Direction)) > 0) == (f0 > 0) ? low
                                                                                       : high) =
                    mid;
            }
            return 0.5 * (low + high);
        }
        // The upper sample becomes the next lower one, so the bracket handed to the bisection is
        // always the latest step.
        t0 = t1;
        f0 = f1;
    }
    return -1;
}

TEST(Superellipsoid, RandomConvexShapesAgreeWithAMarchAlongTheRay) {
    Random_Geometry random(116);
    int compared = 0;
    for (int shape = 0; shape < 40; shape++) {
        // With e and n up to 2, the exponents 2/e and 2/n never drop below 1, which keeps the
        // solid convex. Down at 0.2 they reach 10, close to a box.
        const double e = random.Uniform(0.2, 2), n = random.Uniform(0.2, 2);
        Superellipsoid* se = Make_Superellipsoid(e, n);
        Placed_Solid solid{2 / e, 2 / n, {}};
        // Both matrices start as the identity before anything is combined, because the test uses
        // the placement forwards for the core points and backwards in F.
        Matrix_Identity(solid.placement.matrix);
        Matrix_Identity(solid.placement.inverse);

        // A non-uniform scaling followed by a similarity, through the generic
        // operations.
        const Vector factors{random.Uniform(0.5, 2), random.Uniform(0.5, 2),
                             random.Uniform(0.5, 2)};
        Transform scaling, similarity;
        double scale;
        Scaling_Transform(&scaling, factors);
        random.Similarity(&similarity, &scale);
        Scale_Object(se, factors, &scaling);
        Transform_Object(se, &similarity);
        // Repeats on the reference the order used on the solid: scaling first, then the
        // similarity. An uneven scaling does not commute with a rotation, so swapping the two
        // would describe another shape.
        Combine_Transforms(&solid.placement, &scaling);
        Combine_Transforms(&solid.placement, &similarity);

        for (int r = 0; r < 25; r++) {
            // From outside towards a point of the solid's core.
            Vector core;
            // Before placement each coordinate is at most 0.3 in size. Even for the slimmest
            // shape, |x| + |y| + |z| = 1, the sum is at most 0.9, so the point is always inside.
            Transform_Point(core, random.Point(0.3), &solid.placement);
            const Vector origin =
                VAddScaled(core, random.Uniform(3, 6) * scale, random.Direction());
            const Ray ray = Make_Ray(origin, VNormalize(VSub(core, origin)));
            // The stretch can carry the solid out as far as the origin, so origins inside it or
            // close to its surface are dropped. The march then starts with F positive.
            if (solid.F(origin) < 0.05) continue;
            // The reach ends at the core point. F is positive at the origin and negative there, so
            // a crossing must lie between them.
            const double expected = First_Crossing(solid, ray, VDistance(core, origin));
            ASSERT_GT(expected, 0.01) << shape << " " << r;

            const std::vector<Intersection> found = All_Hits(se, ray);
            // The solid is not part of a CSG, so only the entry is reported even though the ray
            // also leaves it.
            ASSERT_EQ(found.size(), 1u) << shape << " " << r;
            EXPECT_NEAR(found[0].Depth, expected, 1e-6) << shape << " " << r;
            EXPECT_TRUE(In_Box(se->Bounding_Box, found[0].Point));

            // The normal against the gradient of F by central differences.
            const Vector& x = found[0].Point;
            const double h = 1e-6;
            Vector gradient;
            // Moves one coordinate at a time by h to each side. The result is a world space
            // gradient, so it can be compared directly with the normal.
            for (int axis = 0; axis < 3; axis++) {
                Vector plus = x, minus = x;
                plus[axis] += h;
                minus[axis] -= h;
                gradient[axis] = (solid.F(plus) - solid.F(minus)) / (2 * h);
            }
            Vector normal;
            Object_Normal(normal, se, &found[0]);
            EXPECT_TRUE(Near(normal, VNormalize(gradient), 1e-4)) << shape << " " << r;
            compared++;
        }

        Object* copy = Copy_Object(se);
        Vector centre;
        Transform_Point(centre, {0, 0, 0}, &solid.placement);
        // Starts 20 units to the left of the placed centre. The factors and the scale are at most
        // 2 each, so the solid reaches less than 7 units from there and the ray begins outside.
        const Ray through = Make_Ray(VAdd(centre, {-20, 0, 0}), {1, 0, 0});
        // The depths are compared exactly: a copy with the same data must run through the same
        // arithmetic.
        EXPECT_EQ(Hit_Depths(copy, through), Hit_Depths(se, through));
        Destroy_Object_List(copy);
        Destroy_Object_List(se);
    }
    // Of the 40 * 25 = 1000 rays, at most 199 may be lost to the origin check.
    EXPECT_GT(compared, 800);
}

}  // namespace
