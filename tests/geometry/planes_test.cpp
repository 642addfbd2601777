// Planes: the half-space inside test and its inverse, the depth limits of
// the one hit, the transforms that change normal and offset or compose a
// transform (checked against the transformed geometry), normals and boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/spheres.h"
#include "geometry_test_helpers.h"
#include "render/statistics.h"

namespace {

TEST(Plane, InsideIsBehindTheNormalAndTheSurfaceBelongsToBothSides) {
    Plane* plane = Create_Plane();
    EXPECT_EQ(plane->Bounding_Box.Lengths.y, 2e10f);
    struct Case {
        double y;
        int inside, inverted_inside;
    };
    const Case cases[] = {{0, 1, 1}, {1e-9, 0, 1}, {-1e-9, 1, 0}, {5e-11, 1, 1}, {-5e-11, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Inside_Object(Vector{3, c.y, -2}, plane), c.inside) << c.y;
        Invert_Object(plane);
        EXPECT_EQ(plane->Flags & FLAG_INVERTED, 0u) << "inversion flips the plane instead";
        EXPECT_EQ(Inside_Object(Vector{3, c.y, -2}, plane), c.inverted_inside) << c.y;
        Invert_Object(plane);
    }
    Destroy_Object_List(plane);
}

TEST(Plane, OneHitBetweenTheDepthLimitsInclusive) {
    Plane* plane = Create_Plane();
    struct Case {
        const char* name;
        Vector origin, direction;
        bool pushed;
        double depth;
    };
    const Case cases[] = {
        {"straight down", {1, 3, 2}, {0, -1, 0}, true, 3},
        {"from below", {0, -2, 0}, {0, 0.5, 0}, true, 4},
        {"at exactly 1e-6", {0, 1e-6, 0}, {0, -1, 0}, true, 1e-6},
        {"at exactly 1e7", {0, 1e7, 0}, {0, -1, 0}, true, 1e7},
        {"just beyond 1e7", {0, 1.0000001e7, 0}, {0, -1, 0}, false, 0},
        {"starting on the plane", {0, 0, 0}, {0, 1, 0}, false, 0},
        {"going away", {0, 1, 0}, {0, 1, 0}, false, 0},
        {"parallel, in the plane", {0, 0, 0}, {1, 0, 0}, false, 0},
        {"nearly parallel", {0, 1, 0}, {1, -5e-11, 0}, false, 0},
    };
    for (const Case& c : cases) {
        const Ray ray = Make_Ray(c.origin, c.direction);
        Istack* istack = Acquire_Istack();
        EXPECT_EQ(All_Intersections(plane, &ray, istack) != 0, c.pushed) << c.name;
        ASSERT_EQ(istack->Top, c.pushed ? 1 : 0) << c.name;
        if (c.pushed) {
            const Intersection& hit = istack->Entries[0];
            EXPECT_EQ(hit.Depth, c.depth) << c.name;
            EXPECT_NEAR(hit.Point.y, 0.0, 1e-9) << c.name;
            EXPECT_EQ(hit.UV.u, hit.Point.x) << c.name;
            EXPECT_EQ(hit.Hit_Object, plane) << c.name;
        }
        Release_Istack(istack);
    }

    // The success is counted before the clip test.
    Sphere* clip = Create_Sphere();
    clip->Centre = {100, 0, 0};
    plane->Clip_List = clip;
    Compute_Plane_BBox(plane);
    EXPECT_EQ(plane->Bounding_Box.Lower.x, -1e10f) << "the clip sphere's own box is unbounded";
    const uint64_t successes = Stats[Successes_Of(STAT_PLANE_TESTS)];
    const Ray ray = Make_Ray({0, 1, 0}, {0, -1, 0});
    Istack* istack = Acquire_Istack();
    EXPECT_FALSE(All_Intersections(plane, &ray, istack));
    EXPECT_EQ(Stats[Successes_Of(STAT_PLANE_TESTS)] - successes, 1u);
    Release_Istack(istack);

    // A clipped plane takes its box from the first clip object.
    Compute_Sphere_BBox(clip);
    Compute_Plane_BBox(plane);
    EXPECT_EQ(plane->Bounding_Box.Lower.x, 99.0f);
    EXPECT_EQ(plane->Bounding_Box.Lengths.y, 2.0f);
    Destroy_Object_List(plane);
}

TEST(Plane, ChangesWithoutATransformMoveNormalAndOffset) {
    Plane* plane = Create_Plane();
    Transform t;
    Translation_Transform(&t, Vector{0, 2, 0});
    Translate_Object(plane, Vector{0, 2, 0}, &t);
    EXPECT_EQ(plane->Plane_Offset, -2.0);
    Scaling_Transform(&t, Vector{1, 2, 1});
    Scale_Object(plane, Vector{1, 2, 1}, &t);
    EXPECT_EQ(plane->Unit_Normal.y, 1.0);
    EXPECT_EQ(plane->Plane_Offset, -4.0);
    Rotation_Transform(&t, Vector{0, 0, 90});
    Rotate_Object(plane, Vector{0, 0, 90}, &t);
    EXPECT_NEAR(plane->Unit_Normal.x, -1.0, 1e-15);
    EXPECT_NEAR(VLength(plane->Unit_Normal), 1.0, 1e-15);
    EXPECT_EQ(plane->Own_Transform, nullptr);
    // Now the plane x = -4 with its outside towards -x.
    EXPECT_EQ(Inside_Object(Vector{-3.9, 0, 0}, plane), 1);
    EXPECT_EQ(Inside_Object(Vector{-4.1, 0, 0}, plane), 0);
    Destroy_Object_List(plane);
}

TEST(Plane, WithATransformMatchesTheTransformedGeometry) {
    // Random chains of changes, the first a general transform; the plane must
    // stay the image of y = 0 with the image of its normal as outside.
    std::mt19937 random(29);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int trial = 0; trial < 50; trial++) {
        Plane* plane = Create_Plane();
        Transform total, step;
        Matrix_Identity(total.matrix);
        Matrix_Identity(total.inverse);
        for (int k = 0; k < 4; k++) {
            const Vector v{unit(random), unit(random), unit(random)};
            switch (k == 0 ? 3 : int(random() % 4)) {
            case 0:
                Translation_Transform(&step, VScale(v, 5));
                Translate_Object(plane, VScale(v, 5), &step);
                break;
            case 1:
                Rotation_Transform(&step, VScale(v, 180));
                Rotate_Object(plane, VScale(v, 180), &step);
                break;
            case 2: {
                const Vector s{1.5 + v.x, 1.5 + v.y, 1.5 + v.z};
                Scaling_Transform(&step, s);
                Scale_Object(plane, s, &step);
                break;
            }
            default:
                Rotation_Transform(&step, VScale(v, 180));
                Transform_Object(plane, &step);
                break;
            }
            Combine_Transforms(&total, &step);
        }
        ASSERT_NE(plane->Own_Transform, nullptr);
        EXPECT_EQ(plane->Bounding_Box.Lower.y, -1e10f)
            << "unclipped: unbounded whatever the transform";
        // A world point below y = 0 in plane space is inside.
        for (int i = 0; i < 20; i++) {
            const Vector local{5 * unit(random), 5 * unit(random), 5 * unit(random)};
            if (std::fabs(local.y) < 1e-3) continue;
            Vector world;
            Transform_Point(world, local, &total);
            EXPECT_EQ(Inside_Object(world, plane), local.y < 0 ? 1 : 0);
        }
        // A ray between two plane-space points on either side hits where
        // the segment crosses y = 0, at the world parameter.
        const Vector a_local{unit(random), 1 + unit(random) / 2, unit(random)};
        const Vector b_local{unit(random), -1 + unit(random) / 2, unit(random)};
        Vector a, b;
        Transform_Point(a, a_local, &total);
        Transform_Point(b, b_local, &total);
        const Ray ray = Make_Ray(a, VSub(b, a));
        Intersection hit;
        ASSERT_TRUE(Intersect_Object(&hit, plane, &ray));
        EXPECT_NEAR(hit.Depth, a_local.y / (a_local.y - b_local.y), 1e-9);
        // The normal is a unit vector across the plane's world image, on the
        // side of the image of +y.
        Vector normal, across, up;
        Object_Normal(normal, plane, &hit);
        EXPECT_NEAR(VLength(normal), 1.0, 1e-12);
        for (const Vector& in_plane : {Vector{1, 0, 0}, Vector{0, 0, 1}}) {
            Transform_Direction(across, in_plane, &total);
            EXPECT_NEAR(VDot(normal, across) / VLength(across), 0.0, 1e-12);
        }
        Transform_Direction(up, Vector{0, 1, 0}, &total);
        EXPECT_GT(VDot(normal, up), 0.0);
        Destroy_Object_List(plane);
    }
}

}  // namespace
