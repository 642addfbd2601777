// Spheres and ellipsoids: the ray-sphere test against a closed form in
// long double, the depth limits and what gets pushed, inside tests, the
// transforms that keep a sphere a sphere or make it an ellipsoid, normals,
// the uv mapping against atan2, and boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/istack.h"
#include "geometry/spheres.h"
#include "geometry_test_helpers.h"
#include "render/statistics.h"

namespace {

constexpr double PI = 3.141592653589793;

// The committed depths of one All_Intersections call, in commit order.
std::vector<double> Depths_Pushed(Object* object, const Ray& ray) {
    // The stack is borrowed for one call. The depths are copied out of the entries below Top
    // before it is released, so the result does not depend on the stack afterwards.
    Istack* istack = Acquire_Istack();
    All_Intersections(object, &ray, istack);
    std::vector<double> depths;
    for (int i = 0; i < istack->Top; i++) depths.push_back(istack->Entries[i].Depth);
    Release_Istack(istack);
    return depths;
}

Sphere* Sphere_At(const Vector& centre, double radius) {
    Sphere* sphere = Create_Sphere();
    sphere->Centre = centre;
    sphere->Radius = radius;
    // Has to follow the assignments, because the box is derived from the centre and radius.
    // Without this call the sphere keeps the unbounded box it was created with.
    Compute_Sphere_BBox(sphere);
    return sphere;
}

TEST(Sphere, PushesTheHitsInsideTheDepthLimits) {
    Sphere* sphere = Create_Sphere();
    EXPECT_EQ(sphere->Methods, &Sphere_Methods);
    EXPECT_EQ(sphere->Bounding_Box.Lower.x, -1e10f) << "unbounded until computed";
    struct Case {
        const char* name;
        Vector origin, direction;
        std::vector<double> pushed;
    };
    // The oblique ray passes within 0.5 / sqrt(2) of the centre.
    const double s = std::sqrt(0.5), closest = 9.5 * s, half_chord = std::sqrt(0.875);
    // For the oblique ray the projection of the centre on the direction is 9.5 * s, about 6.718.
    // The squared origin distance 45.25 less its square 45.125 leaves 0.125, so the squared half
    // chord is 1 - 0.125 = 0.875 and the depths are about 5.782 and 7.653. In the tangent case the
    // half chord is 0, which counts as a miss.
    const Case cases[] = {
        {"through the middle", {0, 0, -5}, {0, 0, 1}, {4, 6}},
        {"from the centre: only the far hit", {0, 0, 0}, {0, 0, 1}, {1}},
        {"on the surface, inwards: depth 0 is dropped", {0, 0, -1}, {0, 0, 1}, {2}},
        {"on the surface, outwards", {0, 0, -1}, {0, 0, -1}, {}},
        {"behind", {0, 0, 5}, {0, 0, 1}, {}},
        {"tangent", {1, 0, -5}, {0, 0, 1}, {}},
        {"beyond the far limit", {0, 0, -2e7}, {0, 0, 1}, {}},
        {"near hit at exactly 1e7: the limit is excluded", {0, 0, -1e7 - 1}, {0, 0, 1}, {}},
        {"oblique chord", {-5, 0, -4.5}, {s, 0, s}, {closest - half_chord, closest + half_chord}},
    };
    for (const Case& c : cases) {
        // The depths are compared unsorted, so the near hit must also be pushed before the far
        // one.
        const std::vector<double> pushed = Depths_Pushed(sphere, Make_Ray(c.origin, c.direction));
        ASSERT_EQ(pushed.size(), c.pushed.size()) << c.name;
        for (size_t i = 0; i < pushed.size(); i++)
            EXPECT_NEAR(pushed[i], c.pushed[i], 1e-12) << c.name;
    }
    // A hit beyond the limits is still a success of the sphere test.
    const uint64_t successes = Stats[Successes_Of(STAT_SPHERE_TESTS)];
    // Both hits lie near depth 2e7, so nothing is pushed, yet the counter must rise by one. Taking
    // the difference keeps the rays fired earlier in this test out of the result.
    Depths_Pushed(sphere, Make_Ray({0, 0, -2e7}, {0, 0, 1}));
    EXPECT_EQ(Stats[Successes_Of(STAT_SPHERE_TESTS)] - successes, 1u);

    Intersection hit;
    const Ray ray = Make_Ray({0, 0, -5}, {0, 0, 1});
    // Of the hits at 4 and 6 only the nearer is reported. Its point is -5 + 4 = -1 on the z axis,
    // and these small whole numbers are exact in double, which allows EXPECT_EQ.
    ASSERT_TRUE(Intersect_Object(&hit, sphere, &ray));
    EXPECT_EQ(hit.Depth, 4.0);
    EXPECT_EQ(hit.Hit_Object, sphere);
    EXPECT_EQ(hit.Point.z, -1.0);
    EXPECT_EQ(hit.Owning_CSG, nullptr);
    Destroy_Object_List(sphere);
}

TEST(Sphere, IntersectSphereMatchesTheQuadraticInLongDouble) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-10, 10), unit(-1, 1);
    // Counts the comparisons that reach the depths, so the test cannot pass by skipping or missing
    // nearly everything.
    int hits = 0;
    for (int i = 0; i < 20000; i++) {
        const Vector centre{coordinate(random), coordinate(random), coordinate(random)};
        const double radius = 0.1 + std::fabs(coordinate(random)) / 2;
        Vector d{unit(random), unit(random), unit(random)};
        // Very short vectors are dropped before normalising. The formula below relies on a
        // direction of length 1.
        if (VLength(d) < 0.1) continue;
        d = VNormalize(d);
        const Ray ray = Make_Ray({coordinate(random), coordinate(random), coordinate(random)}, d);
        // |O + tD - C|^2 = r^2 with |D| = 1: t = b ± sqrt(b^2 - (|OC|^2 - r^2)).
        long double oc[3] = {(long double)centre.x - ray.Origin.x,
                             (long double)centre.y - ray.Origin.y,
                             (long double)centre.z - ray.Origin.z};
        // The distance along the ray to the point closest to the centre, negative when the centre
        // lies behind the origin. The next value, c, is negative exactly when the origin is inside
        // the sphere.
        const long double b = oc[0] * d.x + oc[1] * d.y + oc[2] * d.z;
        const long double c =
            oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - (long double)radius * radius;
        const long double discriminant = b * b - c;
        double depth1 = 0, depth2 = 0;
        const bool found = Intersect_Sphere(&ray, centre, radius * radius, depth1, depth2);
        // A sphere behind the ray is a miss only when the origin is not inside it. With radius 1
        // and the centre 5 behind, b = -5 and c = 24, a miss. With the centre 0.5 behind, b = -0.5
        // and c = -0.75, a hit with depths -1.5 and 0.5.
        const bool expected = discriminant > 1e-10L && !(c >= 0 && b < 1e-10L);
        // Near the threshold, rounding in double may decide either way, so such rays are left out
        // before the two answers are compared.
        if (std::fabs((double)discriminant - 1e-10) < 1e-9) continue;  // too close to call
        ASSERT_EQ(found, expected) << i;
        if (!found) continue;
        hits++;
        // The half-chord loses digits to cancellation when it is short.
        const double tolerance = 1e-9 + 1e-12 / std::sqrt((double)discriminant);
        // The first depth may be negative when the origin is inside, since Intersect_Sphere itself
        // does not apply the depth limits. The tolerance widens for grazing rays: a discriminant
        // of 1e-8 adds 1e-8, while one of 1 adds only 1e-12.
        EXPECT_NEAR(depth1, (double)(b - std::sqrt(discriminant)), tolerance) << i;
        EXPECT_NEAR(depth2, (double)(b + std::sqrt(discriminant)), tolerance) << i;
    }
    EXPECT_GT(hits, 500);
}

TEST(Sphere, InsideExcludesTheSurfaceWithAndWithoutInversion) {
    Sphere* sphere = Sphere_At({1, 0, 0}, 2);
    struct Case {
        Vector point;
        int inside, inverted_inside;
    };
    // The point (3, 0, 0) is exactly 2 from the centre, on the surface. It expects 0 in both
    // states, so inversion is not a plain negation of the answer there.
    for (const Case& c : {Case{{1, 0, 0}, 1, 0}, Case{{3, 0, 0}, 0, 0}, Case{{3.5, 0, 0}, 0, 1},
                          Case{{1, -1.9, 0}, 1, 0}}) {
        // The previous round left the sphere inverted. Without this reset every second point would
        // start from the wrong state.
        sphere->Flags = 0;
        EXPECT_EQ(Inside_Object(c.point, sphere), c.inside) << c.point.x << "," << c.point.y;
        Invert_Object(sphere);
        EXPECT_EQ(Inside_Object(c.point, sphere), c.inverted_inside)
            << c.point.x << "," << c.point.y;
    }
    Destroy_Object_List(sphere);
}

TEST(Sphere, UniformChangesKeepASphereOthersMakeAnEllipsoid) {
    Sphere* sphere = Sphere_At({1, 0, 0}, 1);
    Transform t;
    // A negative uniform factor still counts as uniform. The centre goes from x = 1 to -2, the
    // radius takes the size of the factor and becomes 2, and the box therefore starts at -2 - 2 =
    // -4.
    const Vector minus_two{-2, -2, -2};
    Scaling_Transform(&t, minus_two);
    Scale_Object(sphere, minus_two, &t);
    EXPECT_EQ(sphere->Methods, &Sphere_Methods);
    EXPECT_EQ(sphere->Centre.x, -2.0);
    EXPECT_EQ(sphere->Radius, 2.0);
    EXPECT_EQ(sphere->Bounding_Box.Lower.x, -4.0f);

    const Vector turn{0, 0, 90};
    Rotation_Transform(&t, turn);
    Rotate_Object(sphere, turn, &t);
    EXPECT_EQ(sphere->Methods, &Sphere_Methods);
    EXPECT_NEAR(sphere->Centre.y, -2.0, 1e-15) << "only the centre turns about the origin";
    // Up to here the changes went straight into the centre and radius, so no transform was needed.
    EXPECT_EQ(sphere->Own_Transform, nullptr);

    // Unequal factors cannot be expressed by a centre and a radius. This is the step that switches
    // the method table and gives the sphere a transform.
    const Vector stretch{1, 2, 1};
    Scaling_Transform(&t, stretch);
    Scale_Object(sphere, stretch, &t);
    EXPECT_EQ(sphere->Methods, &Transformed_Sphere_Methods);
    ASSERT_NE(sphere->Own_Transform, nullptr);
    EXPECT_NEAR(sphere->Centre.y, -2.0, 1e-15) << "centre and radius stay in object space";
    EXPECT_EQ(sphere->Radius, 2.0);
    EXPECT_EQ(sphere->Own_Transform->matrix[1][1], 2.0);

    const Vector move{0, 0, 3};
    Translation_Transform(&t, move);
    Translate_Object(sphere, move, &t);
    EXPECT_EQ(sphere->Centre.z, 0.0) << "later changes compose into the transform";
    // The translation sits in the last row of the matrix, so this reads the z offset.
    EXPECT_EQ(sphere->Own_Transform->matrix[3][2], 3.0);
    // In object space y runs from -2 - 2 = -4 to 0. The stretch doubles that to -8 to 0, a length
    // of 8, and the move turns the lower z of -2 into 1.
    EXPECT_NEAR(sphere->Bounding_Box.Lower.y, -8.0, 1e-5);
    EXPECT_NEAR(sphere->Bounding_Box.Lengths.y, 8.0, 1e-5);
    EXPECT_NEAR(sphere->Bounding_Box.Lower.z, 1.0, 1e-6);

    // A copy stays an ellipsoid with a transform of its own.
    Object* copy = Copy_Object(sphere);
    EXPECT_EQ(copy->Methods, &Transformed_Sphere_Methods);
    ASSERT_NE(copy->Own_Transform, nullptr);
    // The pointers must differ while the contents agree. With a shared transform, a later change
    // to one object would also move the other.
    EXPECT_NE(copy->Own_Transform, sphere->Own_Transform);
    EXPECT_EQ(copy->Own_Transform->matrix[1][1], 2.0);
    Destroy_Object_List(copy);
    Destroy_Object_List(sphere);
}

TEST(Ellipsoid, HitsLieOnTheSurfaceAtWorldDepthsWithGradientNormals) {
    // x² + (y/2)² + (z/3)² = 1, then moved by (1, 2, 3).
    Sphere* ellipsoid = Create_Sphere();
    Transform t;
    Scaling_Transform(&t, Vector{1, 2, 3});
    // The scaling arrives through the general Transform_Object here and the move through
    // Translate_Object, so both routes have to compose into one placement.
    Transform_Object(ellipsoid, &t);
    Translation_Transform(&t, Vector{1, 2, 3});
    Translate_Object(ellipsoid, Vector{1, 2, 3}, &t);

    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(-1, 1);
    int hits = 0;
    for (int i = 0; i < 2000; i++) {
        // Origins fill a cube reaching 8 units either way from the centre, so some lie inside the
        // ellipsoid and give one hit instead of two. The aim points fill the box around the half
        // axes 1, 2 and 3, which keeps the hit rate high.
        const Vector origin{1 + 8 * unit(random), 2 + 8 * unit(random), 3 + 8 * unit(random)};
        const Vector aim{1 + unit(random), 2 + 2 * unit(random), 3 + 3 * unit(random)};
        const Ray ray = Make_Ray(origin, VNormalize(VSub(aim, origin)));
        Istack* istack = Acquire_Istack();
        All_Intersections(ellipsoid, &ray, istack);
        for (int k = 0; k < istack->Top; k++) {
            const Intersection& hit = istack->Entries[k];
            hits++;
            // The direction has length 1 in the world, so walking Depth along it must land on the
            // stored point. A depth left in object space would miss it.
            const Vector along = VAddScaled(ray.Origin, hit.Depth, ray.Direction);
            EXPECT_NEAR(VDistance(along, hit.Point), 0.0, 1e-9) << "depth along the world ray";
            // Undoes the move and then the stretch, which takes a surface point back to the unit
            // sphere.
            const Vector p{hit.Point.x - 1, (hit.Point.y - 2) / 2, (hit.Point.z - 3) / 3};
            EXPECT_NEAR(VLength(p), 1.0, 1e-9) << "on the surface";
            Vector normal;
            Object_Normal(normal, ellipsoid, &hit);
            // The gradient of the implicit form is 2 * (p.x, p.y / 2, p.z / 3) in terms of the
            // unit sphere point. Normalising removes the factor 2.
            const Vector gradient = VNormalize(Vector{p.x, p.y / 2, p.z / 3});
            EXPECT_NEAR(VDistance(normal, gradient), 0.0, 1e-9);
            // Steps a millionth to each side of the surface, well above the 1e-9 error allowed for
            // the hit. This also proves that the normal points outwards, including for rays that
            // start inside.
            EXPECT_EQ(Inside_Object(VAddScaled(hit.Point, -1e-6, normal), ellipsoid), 1);
            EXPECT_EQ(Inside_Object(VAddScaled(hit.Point, 1e-6, normal), ellipsoid), 0);
        }
        Release_Istack(istack);
    }
    EXPECT_GT(hits, 1000);
    Destroy_Object_List(ellipsoid);
}

TEST(Ellipsoid, DepthLimitsApplyInObjectSpace) {
    // A sphere of world radius 1e-3: object depths are 1000 times the world
    // depths, so a hit 11000 units away is beyond the far limit.
    Sphere* small = Create_Sphere();
    Transform t;
    Scaling_Transform(&t, Vector{1e-3, 1e-3, 1e-3});
    Transform_Object(small, &t);
    ASSERT_EQ(small->Methods, &Transformed_Sphere_Methods);
    // From 9000 away the object depth is about 9e6, below the limit of 1e7, so both hits are kept.
    // From 11000 it is 1.1e7 and both are dropped, although the world depth is far below the
    // limit.
    const std::vector<double> near = Depths_Pushed(small, Make_Ray({0, 0, -9000}, {0, 0, 1}));
    ASSERT_EQ(near.size(), 2u);
    EXPECT_NEAR(near[0], 9000 - 1e-3, 1e-9);
    EXPECT_TRUE(Depths_Pushed(small, Make_Ray({0, 0, -11000}, {0, 0, 1})).empty());
    Destroy_Object_List(small);
}

TEST(Sphere, UvCoordinatesTurnAboutTheYAxis) {
    Sphere* sphere = Sphere_At({0, 0, 0}, 1);
    Intersection hit;
    UV_Vector uv;
    struct Case {
        Vector point;
        double u, v;
    };
    // u grows from the positive x axis through positive z, and v rises from 0 at the lower y pole
    // to 1 at the upper one. At the poles, where the angle is undefined, u is expected to be 0.
    const Case cases[] = {{{-1, 0, 0}, 0.5, 0.5}, {{1, 0, 0}, 0, 0.5}, {{0, 0, 1}, 0.25, 0.5},
                          {{0, 0, -1}, 0.75, 0.5}, {{0, 1, 0}, 0, 1}, {{0, -1, 0}, 0, 0}};
    for (const Case& c : cases) {
        hit.Point = c.point;
        Object_UV_Coordinates(uv, sphere, &hit);
        EXPECT_NEAR(uv.u, c.u, 1e-15) << c.point.x << "," << c.point.y << "," << c.point.z;
        EXPECT_NEAR(uv.v, c.v, 1e-15) << c.point.x << "," << c.point.y << "," << c.point.z;
    }
    std::mt19937 random(23);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 1000; i++) {
        hit.Point = VNormalize(Vector{unit(random), unit(random), unit(random)});
        Object_UV_Coordinates(uv, sphere, &hit);
        // atan2 covers half a turn to each side, so negative values are wrapped by adding 1. The
        // point (0, 0, -1) gives -0.25 and so 0.75.
        const double u = std::atan2(hit.Point.z, hit.Point.x) / (2 * PI);
        EXPECT_NEAR(uv.u, u < 0 ? u + 1 : u, 1e-9);
        EXPECT_NEAR(uv.v, std::asin(hit.Point.y) / PI + 0.5, 1e-12);
    }
    hit.Point = {0, 0, 0};
    // Seven lies outside the range of the mapping, so finding it again shows that nothing was
    // written.
    uv = {7, 7};
    Object_UV_Coordinates(uv, sphere, &hit);
    EXPECT_EQ(uv.u, 7.0) << "the centre leaves the result untouched";

    // Through the uv transform the mapping follows the sphere: moved, and
    // then stretched into an ellipsoid.
    Transform t;
    Translation_Transform(&t, Vector{5, 0, 0});
    Translate_Object(sphere, Vector{5, 0, 0}, &t);
    // Relative to the moved centre (5, 0, 0) this is (-1, 0, 0), the same point that gave u = 0.5
    // before the move.
    hit.Point = {4, 0, 0};
    Object_UV_Coordinates(uv, sphere, &hit);
    EXPECT_NEAR(uv.u, 0.5, 1e-15);
    Scaling_Transform(&t, Vector{1, 2, 1});
    Scale_Object(sphere, Vector{1, 2, 1}, &t);
    // The stretch about the origin leaves the centre at (5, 0, 0) and raises the upper pole from y
    // = 1 to 2, so v must be 1.
    hit.Point = {5, 2, 0};
    Object_UV_Coordinates(uv, sphere, &hit);
    EXPECT_NEAR(uv.v, 1.0, 1e-15);
    Destroy_Object_List(sphere);
}

TEST(Sphere, NormalsAndBoxes) {
    Sphere* sphere = Sphere_At({1, 2, 3}, 2);
    EXPECT_EQ(sphere->Bounding_Box.Lower.x, -1.0f);
    EXPECT_EQ(sphere->Bounding_Box.Lower.z, 1.0f);
    EXPECT_EQ(sphere->Bounding_Box.Lengths.y, 4.0f);
    Intersection hit;
    // The point is straight above the centre in z, at the radius of 2, so the normal's z is (5 -
    // 3) / 2 = 1 exactly.
    hit.Point = {1, 2, 5};
    Vector normal;
    Object_Normal(normal, sphere, &hit);
    EXPECT_EQ(normal.z, 1.0);
    Invert_Object(sphere);
    Object_Normal(normal, sphere, &hit);
    EXPECT_EQ(normal.z, 1.0) << "inversion does not turn the normal";
    Destroy_Object_List(sphere);
}

}  // namespace
