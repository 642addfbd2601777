// Discs: hits from both sides, the rims and the hole, the depth limits, the
// half-space inside test, the box, a rotation, and random discs moved by
// random similarities against the closed form of the plane hit.
#include "geometry/discs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shape_test_helpers.h"

namespace {

// Fills the fields directly, as the tests need no scene text. The normal may have any length but
// zero, and the radii are stored squared. Compute_Disc comes last because the bounding box it
// leads to depends on the fields set before it. The caller owns the disc and frees it with
// Destroy_Object_List.
Disc* Make_Disc(const Vector& centre, const Vector& normal, double outer, double inner) {
    Disc* disc = Create_Disc();
    disc->Centre = centre;
    disc->Unit_Normal = VNormalize(normal);
    disc->Outer_Radius_Squared = outer * outer;
    disc->Inner_Radius_Squared = inner * inner;
    // The offset makes point · normal + offset zero on the plane, which holds as a distance only
    // for the unit normal stored above. Centre {0, 0, 2} with normal {0, 0, 5} gives the unit
    // normal {0, 0, 1} and the offset -2.
    disc->Plane_Offset = -VDot(disc->Centre, disc->Unit_Normal);
    Compute_Disc(disc);
    return disc;
}

TEST(Disc, DefaultDiscIsHitFromBothSides) {
    Disc* disc = Create_Disc();
    Compute_Disc(disc);
    // Dividing by 5 makes the direction a unit vector towards the disc: from z = -5 it is +1, from
    // z = 5 it is -1, so the depth is 5 both times. The expected normal is the same for both, as
    // it isn't turned towards the ray.
    for (double side : {-5.0, 5.0}) {
        const std::vector<Intersection> hits =
            All_Hits(disc, Make_Ray({0, 0, side}, {0, 0, -side / 5}));
        ASSERT_EQ(hits.size(), 1u) << side;
        EXPECT_EQ(hits[0].Depth, 5.0);
        EXPECT_TRUE(Near(hits[0].Point, {0, 0, 0}, 0.0));
        Vector normal;
        Object_Normal(normal, disc, &hits[0]);
        EXPECT_TRUE(Near(normal, {0, 0, 1}, 0.0));
    }
    Destroy_Object_List(disc);
}

TEST(Disc, RimsBelongToTheDiscAndTheHoleIsMissed) {
    struct Case {
        double r2;
        bool hits;
    } cases[] = {{1.0, true}, {1.0001, false}, {0.25, true}, {0.2, false}, {0.6, true}};
    // The squared radii are 1 and 0.25, so the cases 1.0 and 0.25 lie exactly on the rims. Their
    // square roots, 1 and 0.5, are exact, so no rounding decides these two.
    Disc* disc = Make_Disc({0, 0, 0}, {0, 0, 1}, 1, 0.5);
    for (const Case& c : cases)
        EXPECT_EQ(All_Hits(disc, Make_Ray({std::sqrt(c.r2), 0, -5}, {0, 0, 1})).size(),
                  c.hits ? 1u : 0u)
            << c.r2;
    Destroy_Object_List(disc);
}

TEST(Disc, DepthLimitsAndRaysInThePlane) {
    // Both depth limits are exclusive: 0.001 is no hit while 0.0011 is one, and 1e7 is already too
    // far.
    struct Case {
        const char* name;
        Vector origin, direction;
        bool hits;
    } cases[] = {
        {"in the plane", {-5, 0, 0}, {1, 0, 0}, false},
        {"starting on the disc", {0.5, 0, 0}, {0, 0, 1}, false},
        {"depth 0.001", {0.5, 0, -0.001}, {0, 0, 1}, false},
        {"depth 0.0011", {0.5, 0, -0.0011}, {0, 0, 1}, true},
        {"depth 1e7", {0.5, 0, -1e7}, {0, 0, 1}, false},
        {"pointing away", {0.5, 0, -1}, {0, 0, -1}, false},
    };
    Disc* disc = Make_Disc({0, 0, 0}, {0, 0, 1}, 1, 0);
    for (const Case& c : cases)
        EXPECT_EQ(All_Hits(disc, Make_Ray(c.origin, c.direction)).size(), c.hits ? 1u : 0u)
            << c.name;
    Destroy_Object_List(disc);
}

TEST(Disc, InsideIsTheHalfSpaceBehindIt) {
    // The radii play no part in the inside test. {0, 0, -1} lies behind the hole and {30, 40,
    // -0.5} is 50 from the axis, yet both are inside; a point on the plane itself is not.
    Disc* disc = Make_Disc({0, 0, 0}, {0, 0, 1}, 1, 0.5);
    struct Case {
        Vector point;
        bool inside;
    } cases[] = {
        {{0, 0, -1}, true}, {{30, 40, -0.5}, true}, {{0.7, 0, 0}, false}, {{0, 0, 1}, false}};
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, disc) != 0, c.inside);
    Invert_Object(disc);
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, disc) != 0, !c.inside);
    Destroy_Object_List(disc);
}

TEST(Disc, BoxOfRadiusTwo) {
    Disc* disc = Make_Disc({0, 0, 0}, {0, 0, 1}, 2, 0);
    // The box keeps its lower corner and its lengths as floats. A flat disc gets a thickness of
    // 0.001 on each side of its plane, so z starts at -0.001 and is 0.002 long.
    const BBox& box = disc->Bounding_Box;
    EXPECT_EQ(box.Lower.x, -2.0f);
    EXPECT_EQ(box.Lower.y, -2.0f);
    EXPECT_EQ(box.Lower.z, -0.001f);
    EXPECT_EQ(box.Lengths.x, 4.0f);
    EXPECT_EQ(box.Lengths.y, 4.0f);
    EXPECT_EQ(box.Lengths.z, 0.002f);
    Destroy_Object_List(disc);
}

TEST(Disc, RotationTurnsTheNormalAndTheBox) {
    Disc* disc = Make_Disc({0, 0, 0}, {0, 0, 1}, 1, 0);
    const Vector angles{90, 0, 0};
    Transform rotation;
    Rotation_Transform(&rotation, angles);
    Rotate_Object(disc, angles, &rotation);
    // A quarter turn about x takes +z to -y. The thin side of the box goes with it, from z to y.
    EXPECT_TRUE(Near(disc->Unit_Normal, {0, -1, 0}, 1e-15));
    EXPECT_NEAR(disc->Bounding_Box.Lengths.y, 0.002, 1e-6);
    EXPECT_NEAR(disc->Bounding_Box.Lengths.z, 2.0, 1e-6);
    // The ray runs along +y and meets the plane y = 0 at {0.5, 0, 0.5}, about 0.71 from the centre
    // and so within the radius of 1.
    const std::vector<Intersection> hits = All_Hits(disc, Make_Ray({0.5, -3, 0.5}, {0, 1, 0}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3.0, 1e-12);
    Vector normal;
    Object_Normal(normal, disc, &hits[0]);
    EXPECT_TRUE(Near(normal, {0, -1, 0}, 1e-15));
    EXPECT_TRUE(Near(disc->Centre, {0, 0, 0}, 0.0));  // kept as given
    Destroy_Object_List(disc);
}

TEST(Disc, RandomDiscsAgreeWithTheClosedForm) {
    Random_Geometry random(114);
    int hits = 0, misses = 0;
    for (int shape = 0; shape < 200; shape++) {
        Vector centre = random.Point(1);
        Vector normal = random.Direction();
        double outer = random.Uniform(0.3, 1.5);
        // Odd shapes have a hole and even ones none. Every third shape is also transformed, so
        // both kinds occur with and without a transform.
        double inner = shape % 2 ? random.Uniform(0.05, 0.9) * outer : 0.0;
        Disc* disc = Make_Disc(centre, normal, outer, inner);
        if (shape % 3 == 0) {
            Transform similarity;
            double scale;
            random.Similarity(&similarity, &scale);
            Transform_Object(disc, &similarity);
            // The expected values are moved apart from the disc. A similarity scales all lengths
            // alike, so the disc stays round and one factor serves both radii; the normal must be
            // brought back to unit length.
            Transform_Point(centre, centre, &similarity);
            Transform_Normal(normal, normal, &similarity);
            normal = VNormalize(normal);
            outer *= scale;
            inner *= scale;
        }
        EXPECT_TRUE(Near(disc->Unit_Normal, normal, 1e-12)) << shape;

        for (int r = 0; r < 40; r++) {
            const Ray ray = random.Ray_Towards(4, 1);
            const double s = VDot(ray.Direction, normal);
            // A ray almost parallel to the plane would divide by a tiny number and magnify the
            // rounding of the depth.
            if (std::fabs(s) < 1e-6) continue;
            const double depth = VDot(VSub(centre, ray.Origin), normal) / s;
            if (std::fabs(depth) < 0.01) continue;
            const double radius = VDistance(VAddScaled(ray.Origin, depth, ray.Direction), centre);
            // This close to a rim, rounding could decide between hit and miss, so such rays are
            // left out.
            if (std::fabs(radius - outer) < 1e-9 || std::fabs(radius - inner) < 1e-9) continue;
            const bool expected = depth > 0 && radius < outer && radius > inner;

            const std::vector<Intersection> found = All_Hits(disc, ray);
            ASSERT_EQ(found.size(), expected ? 1u : 0u) << shape << " " << r;
            if (!expected) {
                misses++;
                continue;
            }
            hits++;
            EXPECT_NEAR(found[0].Depth, depth, 1e-9);
            EXPECT_TRUE(In_Box(disc->Bounding_Box, found[0].Point));
        }

        Object* copy = Copy_Object(disc);
        // The two objects are destroyed separately below, so they must not share one transform.
        EXPECT_NE(copy->Own_Transform, disc->Own_Transform);
        // Starting 2 along the normal and running back through the centre, this ray hits a full
        // disc and passes through a hole, so the copy is compared in both situations.
        const Ray axis_ray = Make_Ray(VAddScaled(centre, 2, normal), VNegate(normal));
        EXPECT_EQ(All_Hits(copy, axis_ray).size(), All_Hits(disc, axis_ray).size());
        Destroy_Object_List(copy);
        Destroy_Object_List(disc);
    }
    // Out of at most 200 · 40 = 8000 rays, enough must reach each branch, or the comparison above
    // would prove little.
    EXPECT_GT(hits, 800);
    EXPECT_GT(misses, 800);
}

}  // namespace
