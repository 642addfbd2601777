// The torus shape: hits on random rays against a dense sampling of the
// surface's implicit function along the ray (plain and self-intersecting
// tori, with and without Sturm sequences, under random transforms), the
// bound test's rejections and counters, normals against the numeric
// gradient, uv mapping, inside tests, boxes and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/torus.h"
#include "geometry_test_helpers.h"
#include "probe_object.h"
#include "render/statistics.h"

namespace {

// Builds tori with known radii and checks them against geometry worked out here, apart from the
// torus code. Make_Torus gives an object ready for rays; the tests then move it with
// Transform_Object and keep the same transform to carry rays and hit points back to object space.
// There Sampled_Roots supplies the expected depths, and the two branch functions tell how far a
// point lies from the surface. The random tests reseed the shared generator first, and the counter
// test clears the global Stats before each ray, so neither depends on which tests ran earlier.
Torus* Make_Torus(double major, double minor, bool sturm = false) {
    Torus* torus = Create_Torus();
    torus->Major_Radius = major;
    torus->Minor_Radius = minor;
    if (sturm) torus->Flags |= FLAG_STURM;
    // The box is derived from the two radii, so it has to be computed after both are set and
    // before a test transforms the torus.
    Compute_Torus_BBox(torus);
    return torus;
}

// The torus's quartic surface is where one of these is 0: the distance to
// the centre circle minus r, and (only when r > R, the inner part of a
// self-intersecting torus) the distance to the circle's far point minus r.
double Near_Branch(double R, double r, const Vector& p) {
    // The inner hypot is the distance from the y axis. For R = 2, r = 0.5 the point (2.5, 0, 0)
    // gives hypot(0.5, 0) - 0.5 = 0; the value is negative inside the tube and positive outside.
    return std::hypot(std::hypot(p.x, p.z) - R, p.y) - r;
}
double Far_Branch(double R, double r, const Vector& p) {
    // The outer hypot is at least R, so with r < R this stays positive and adds no roots to a
    // plain torus.
    return std::hypot(std::hypot(p.x, p.z) + R, p.y) - r;
}

// The zeros of both branches along the object-space ray o + t·d for t in
// (0, t_max], by sign changes over a dense sampling refined by bisection.
// False when the ray grazes the surface (a sampled extremum of a branch near
// 0), starts on it, or crosses it twice in quick succession (near the axis
// of a self-intersecting torus), where sampling cannot tell roots apart.
bool Sampled_Roots(double R, double r, const Vector& o, const Vector& d, double t_max,
                   std::vector<double>& roots) {
    roots.clear();
    constexpr int STEPS = 40000;
    const double step = t_max / STEPS;
    // Each branch is scanned separately, since a sign change in one could be hidden by the other
    // if they were multiplied or merged.
    for (auto branch : {Near_Branch, Far_Branch}) {
        auto f = [&](double t) { return branch(R, r, VAddScaled(o, t, d)); };
        if (std::fabs(f(0.0)) < 0.02) return false;
        double before = f(0.0), here = f(step);
        for (int i = 1; i < STEPS; i++) {
            const double after = f((i + 1) * step);
            // The slope changes sign, or is flat, at the middle one of three samples. Near 0 this
            // may be a tangent ray, whose two close roots could fall between samples, so the ray
            // is given up.
            const bool extremum = (here - before) * (after - here) <= 0.0;
            if (extremum && std::fabs(here) < 0.02) return false;
            if ((before < 0) != (here < 0)) {
                double low = (i - 1) * step, high = i * step;
                // Sixty halvings shrink a bracket of t_max / 40000 (0.002 for t_max = 80) down to
                // the resolution of a double, so the sampling step does not limit the accuracy of
                // the root.
                for (int k = 0; k < 60; k++) {
                    const double mid = 0.5 * (low + high);
                    ((f(low) < 0) == (f(mid) < 0) ? low : high) = mid;
                }
                roots.push_back(0.5 * (low + high));
            }
            before = here;
            here = after;
        }
    }
    // The second branch's roots were appended after the first's, so they must be put in order
    // before neighbours are compared for closeness.
    roots = Sorted(roots);
    for (size_t i = 1; i < roots.size(); i++)
        if (roots[i] - roots[i - 1] < 0.02) return false;
    return true;
}

TEST(TorusIntersections, FindEverySampledCrossingOnRandomRays) {
    Random_Generator().seed(12690);  // each test draws its own sequence
    int compared = 0, hits = 0;
    for (int config = 0; config < 24; config++) {
        const double R = Uniform(1, 3);
        const bool self_intersecting = config % 4 == 3;
        // The ranges leave a gap around r = R: a self-intersecting torus has r of at least 1.1 R,
        // a plain one at most 0.9 R.
        const double r = self_intersecting ? Uniform(1.1, 1.5) * R : Uniform(0.2, 0.9) * R;
        const bool sturm = config % 2 == 1;
        Torus* torus = Make_Torus(R, r, sturm);
        Transform placement, step;
        Scaling_Transform(&placement, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
        Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
        Combine_Transforms(&placement, &step);
        Translation_Transform(&step, {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)});
        Combine_Transforms(&placement, &step);
        Transform_Object(torus, &placement);

        for (int trial = 0; trial < 12; trial++) {
            // Far origins take the shifted path, near ones (some inside the
            // tube) the unshifted one.
            const Vector origin = trial % 3 == 0
                                      ? Vector{Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)}
                                      : VScale(Random_Unit(), Uniform(8, 14));
            const Vector target = {Uniform(-3, 3), Uniform(-1, 1), Uniform(-3, 3)};
            const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
            Vector o, d;
            Inverse_Transform_Point(o, ray.Origin, &placement);
            // The object-space direction is deliberately not normalised. The transform is affine,
            // so the same t marks the same point on both rays and the sampled roots can be
            // compared directly with world depths.
            Inverse_Transform_Direction(d, ray.Direction, &placement);
            std::vector<double> expected;
            // 80 covers every possible hit: the origin is at most 14 from the world origin, and
            // the torus reaches at most (3 + 4.5) * 2 plus a shift below 1.8, so depths stay under
            // 31.
            if (!Sampled_Roots(R, r, o, d, 80.0, expected)) continue;

            const std::vector<Intersection> found = All_Hits(torus, ray);
            std::vector<double> depths;
            for (const Intersection& hit : found) {
                depths.push_back(hit.Depth);
                EXPECT_EQ(hit.Hit_Object, torus);
                EXPECT_LT(VDistance(hit.Point, VAddScaled(ray.Origin, hit.Depth, ray.Direction)),
                          1e-12 * std::max(1.0, hit.Depth));
                Vector p;
                Inverse_Transform_Point(p, hit.Point, &placement);
                // A hit may belong to either branch, so the nearer one decides whether the point
                // is on the surface.
                EXPECT_LT(std::min(std::fabs(Near_Branch(R, r, p)), std::fabs(Far_Branch(R, r, p))),
                          1e-6);
            }
            depths = Sorted(depths);
            // A fatal check, because the loop below indexes both lists by the same i.
            ASSERT_EQ(depths.size(), expected.size())
                << "config " << config << " trial " << trial << " sturm " << sturm;
            for (size_t i = 0; i < depths.size(); i++)
                EXPECT_NEAR(depths[i], expected[i], 1e-6 * std::max(1.0, expected[i]));
            compared++;
            hits += static_cast<int>(depths.size());
        }
        Destroy_Object_List(torus);
    }
    // Rays that Sampled_Roots gives up on are skipped silently. Out of 24 * 12 = 288 rays more
    // than 150 must remain, or the test would pass while comparing little.
    EXPECT_GT(compared, 150);
    EXPECT_GT(hits, 300);
}

TEST(TorusIntersections, AlongTheXAxisThroughTheCentre) {
    for (bool sturm : {false, true}) {
        Torus* torus = Make_Torus(2.0, 0.5, sturm);
        const std::vector<double> depths =
            Sorted(Hit_Depths(torus, Make_Ray({-5, 0, 0}, {1, 0, 0})));
        // The axis meets the tube at x = -2.5, -1.5, 1.5 and 2.5; from x = -5 these are depths
        // 2.5, 3.5, 6.5 and 7.5.
        const double expected[] = {2.5, 3.5, 6.5, 7.5};
        ASSERT_EQ(depths.size(), 4u) << "sturm " << sturm;
        for (int i = 0; i < 4; i++) EXPECT_NEAR(depths[i], expected[i], 1e-9) << "sturm " << sturm;
        // From the surface: its own start is not a hit.
        EXPECT_EQ(Sorted(Hit_Depths(torus, Make_Ray({2.5, 0, 0}, {-1, 0, 0}))).size(), 3u);
        Destroy_Object_List(torus);
    }
}

TEST(TorusIntersections, CountersOfTheBoundAndTheQuartic) {
    struct Case {
        const char* name;
        double major, minor;
        Vector origin, direction;
        bool clipped_away;
        // Both success counters go up once per ray, not per hit: the third case has four hits and
        // one success. The clipped case still counts a success, so clipping comes after the count.
        uint64_t bound_successes, successes;
        // In the third case the ray runs 0.3 from the axis. The near branch gives y = ±sqrt(2.25 -
        // 0.49), the far one y = ±sqrt(2.25 - 1.69), hence four hits.
        size_t hits;
    } cases[] = {
        {"through the hole along y", 2.0, 0.5, {0, -5, 0}, {0, 1, 0}, false, 0, 0, 0},
        {"above the torus along x", 2.0, 0.5, {-5, 1, 0}, {1, 0, 0}, false, 0, 0, 0},
        {"self-intersecting, near its axis", 1.0, 1.5, {0.3, -5, 0}, {0, 1, 0}, false, 1, 1, 4},
        {"every hit clipped away", 2.0, 0.5, {-5, 0, 0}, {1, 0, 0}, true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Torus* torus = Make_Torus(c.major, c.minor);
        if (c.clipped_away) torus->Clip_List = Create_Probe();  // inside nowhere
        Clear_Statistics(Stats);
        EXPECT_EQ(Hit_Depths(torus, Make_Ray(c.origin, c.direction)).size(), c.hits) << c.name;
        EXPECT_EQ(Stats[STAT_TORUS_TESTS], 1u) << c.name;
        EXPECT_EQ(Stats[STAT_TORUS_BOUND_TESTS], 1u) << c.name;
        EXPECT_EQ(Stats[Successes_Of(STAT_TORUS_BOUND_TESTS)], c.bound_successes) << c.name;
        EXPECT_EQ(Stats[Successes_Of(STAT_TORUS_TESTS)], c.successes) << c.name;
        Destroy_Object_List(torus);
    }
}

// ---- Surface values ----

TEST(TorusSurface, NormalIsTheWorldGradient) {
    Random_Generator().seed(41296);  // each test draws its own sequence
    Torus* torus = Make_Torus(2.0, 0.7);
    Transform placement, step;
    // Unequal factors matter here: a normal that was transformed like an ordinary direction would
    // no longer be perpendicular to the surface.
    Scaling_Transform(&placement, {1.0, 2.0, 0.5});
    Rotation_Transform(&step, {30, 40, 50});
    Combine_Transforms(&placement, &step);
    Transform_Object(torus, &placement);
    int checked = 0;
    for (int trial = 0; trial < 30; trial++) {
        const Vector origin = VScale(Random_Unit(), 10);
        const Ray ray = Make_Ray(origin, VNormalize(VScale(origin, -1)));
        for (const Intersection& hit : All_Hits(torus, ray)) {
            // The near branch as a function of world position. It grows outwards, so its gradient
            // also fixes the sign of the expected normal; with r < R the far branch is not needed.
            auto world = [&](const Vector& w) {
                Vector p;
                Inverse_Transform_Point(p, w, &placement);
                return Near_Branch(2.0, 0.7, p);
            };
            Vector gradient;
            for (int k = 0; k < 3; k++) {
                Vector plus = hit.Point, minus = hit.Point;
                plus[k] += 1e-6;
                minus[k] -= 1e-6;
                // Central difference: the two samples lie 2e-6 apart along axis k.
                gradient[k] = (world(plus) - world(minus)) / 2e-6;
            }
            Vector normal;
            Object_Normal(normal, torus, &hit);
            EXPECT_NEAR(VDistance(normal, VNormalize(gradient)), 0.0, 1e-6);
            checked++;
        }
    }
    EXPECT_GT(checked, 30);
    Destroy_Object_List(torus);
}

TEST(TorusSurface, UvCoordinatesAndInsideTests) {
    const double R = 2.0, r = 0.5;
    struct Case {
        Vector point;
        // u drops from 0.5 at +x through 0.25 at +z to 0 at -x. v is 0.5 on the outer rim, 0.75 at
        // the top and 1 on the inner rim.
        double u, v;
    } uv_cases[] = {
        {{R + r, 0, 0}, 0.5, 0.5},
        {{0, 0, R + r}, 0.25, 0.5},
        {{R, r, 0}, 0.5, 0.75},
        {{-(R - r), 0, 0}, 0.0, 1.0},  // on the seams: both angles π
    };
    Torus* torus = Make_Torus(R, r);
    Transform move;
    Translation_Transform(&move, {10, 0, 0});
    Transform_Object(torus, &move);
    for (const Case& c : uv_cases) {
        Intersection hit;
        // The hit point is in world space, so the mapping has to undo the translation to get the
        // tabulated values.
        hit.Point = VAdd(c.point, {10, 0, 0});
        UV_Vector uv;
        Object_UV_Coordinates(uv, torus, &hit);
        EXPECT_NEAR(uv.u, c.u, 1e-12) << c.point.x << " " << c.point.y << " " << c.point.z;
        EXPECT_NEAR(uv.v, c.v, 1e-12) << c.point.x << " " << c.point.y << " " << c.point.z;
    }

    struct Inside_Case {
        Vector point;  // before the move
        bool inside;
    } inside_cases[] = {{{R + r, 0, 0}, true}, {{R, 0, 0}, true}, {{0, 0, 0}, false},
                        {{R, r + 1e-9, 0}, false}};
    for (const Inside_Case& c : inside_cases) {
        const Vector point = VAdd(c.point, {10, 0, 0});
        EXPECT_EQ(Inside_Object(point, torus) != 0, c.inside) << c.point.x << " " << c.point.y;
        Invert_Object(torus);
        EXPECT_EQ(Inside_Object(point, torus) != 0, !c.inside) << c.point.x << " inverted";
        // The second inversion restores the torus for the next case.
        Invert_Object(torus);
    }
    Destroy_Object_List(torus);
}

// ---- Record ----

TEST(TorusRecord, BoxFollowsTheTransformAndCopiesOwnTheirs) {
    Torus* torus = Make_Torus(2.0, 0.5);
    EXPECT_EQ(torus->Type, KIND_STURM_ALLOWED);
    // A reference, so the checks after Transform_Object read the updated box.
    const BBox& box = torus->Bounding_Box;
    // The half-extent is R + r = 2.5 in x and z but just r = 0.5 in y. These values are exact in
    // binary, which allows exact comparison of floats.
    EXPECT_EQ(box.Lower.x, -2.5f);
    EXPECT_EQ(box.Lower.y, -0.5f);
    EXPECT_EQ(box.Lengths.z, 5.0f);
    EXPECT_EQ(box.Lengths.y, 1.0f);

    Transform move;
    Translation_Transform(&move, {1, 2, 3});
    Transform_Object(torus, &move);
    EXPECT_EQ(box.Lower.x, -1.5f);
    EXPECT_EQ(box.Lower.y, 1.5f);
    EXPECT_EQ(box.Lower.z, 0.5f);

    torus->Flags |= FLAG_STURM;
    Torus* copy = static_cast<Torus*>(Copy_Object(torus));
    EXPECT_NE(copy->Own_Transform, torus->Own_Transform);
    EXPECT_EQ(copy->Major_Radius, 2.0);
    EXPECT_EQ(copy->Minor_Radius, 0.5);
    EXPECT_TRUE(copy->Flags & FLAG_STURM);
    // The original goes first: if the copy shared its transform, the ray below would use freed
    // memory.
    Destroy_Object_List(torus);
    EXPECT_EQ(Sorted(Hit_Depths(copy, Make_Ray({-10, 2, 3}, {1, 0, 0}))).size(), 4u);
    Destroy_Object_List(copy);
}

}  // namespace
