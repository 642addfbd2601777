// Flat and smooth triangles: hits in either winding, the depth limits, the
// degenerate cases, agreement with a polygon of the same corners and with
// barycentric coordinates on random rays, the interpolated normal and the
// interpolation parameter against barycentric weights, and the
// transformations.
#include "geometry/triangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/polygon.h"
#include "render/statistics.h"
#include "shape_test_helpers.h"

namespace {

// Builds triangles from plain corners and checks them against independent plane and barycentric
// arithmetic. Flat_Triangle and Smooth just fill in the fields; Compute_Triangle must run before a
// triangle can be hit, with true for a smooth one and false for a flat one, and it reports whether
// the shape is usable. It may reorder the corners, so later checks either avoid relying on their
// order or allow for it. Hits come from All_Hits, while normals are queried directly at points
// wrapped by Hit_At. Destroy releases what the tests create.
Triangle* Flat_Triangle(const Vector& a, const Vector& b, const Vector& c) {
    Triangle* t = Create_Triangle();
    t->Vertex1 = a;
    t->Vertex2 = b;
    t->Vertex3 = c;
    return t;
}

// Normal i belongs to corner i. Set-up is left to the caller, because one test needs a triangle
// that never had it.
Smooth_Triangle* Smooth(const Vector corners[3], const Vector normals[3]) {
    Smooth_Triangle* t = Create_Smooth_Triangle();
    t->Vertex1 = corners[0];
    t->Vertex2 = corners[1];
    t->Vertex3 = corners[2];
    t->Vertex_Normal1 = normals[0];
    t->Vertex_Normal2 = normals[1];
    t->Vertex_Normal3 = normals[2];
    return t;
}

void Destroy(Object* object) { Destroy_Object_List(object); }

// Barycentric weights of p (in the plane of a, b, c) by signed areas.
Vector Barycentric(const Vector& p, const Vector& a, const Vector& b, const Vector& c) {
    // n is twice the area long and is not normalised, so dividing by n·n turns each dot product
    // into a ratio of signed areas. With corners (0,0,0), (1,0,0), (0,1,0) the point (0.25, 0.25,
    // 0) gives 0.5, 0.25, 0.25. The weights sum to 1 and one turns negative outside the triangle.
    // Collinear corners would divide by zero, so callers skip thin triangles first.
    const Vector n = VCross(VSub(b, a), VSub(c, a));
    const double area = VDot(n, n);
    return Vector{VDot(VCross(VSub(b, p), VSub(c, p)), n) / area,
                  VDot(VCross(VSub(c, p), VSub(a, p)), n) / area,
                  VDot(VCross(VSub(a, p), VSub(b, p)), n) / area};
}

Intersection Hit_At(const Vector& point) {
    // The braces zero the remaining fields, so a normal computed from this hit cannot depend on
    // leftover values.
    Intersection hit{};
    hit.Point = point;
    return hit;
}

// A right triangle in the plane z = 0 whose hypotenuse is x + y = 1; its face normal is along z.
const Vector UNIT_CORNERS[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

TEST(Triangle, HitsAtDepthOneInEitherWinding) {
    const Vector windings[2][3] = {{UNIT_CORNERS[0], UNIT_CORNERS[1], UNIT_CORNERS[2]},
                                   {UNIT_CORNERS[0], UNIT_CORNERS[2], UNIT_CORNERS[1]}};
    for (const auto& w : windings) {
        Triangle* t = Flat_Triangle(w[0], w[1], w[2]);
        ASSERT_TRUE(Compute_Triangle(t, false));
        const std::vector<Intersection> hits = All_Hits(t, Make_Ray({0.25, 0.25, -1}, {0, 0, 1}));
        ASSERT_EQ(hits.size(), 1u);
        // Exact comparison works because 0.25 and 1 have exact binary forms and the plane is z =
        // 0.
        EXPECT_EQ(hits[0].Depth, 1.0);
        EXPECT_TRUE(Near(hits[0].Point, {0.25, 0.25, 0}, 0.0));
        // The hit point has weight 0.25 for both the second and the third corner, so swapping them
        // leaves the expected value unchanged.
        EXPECT_EQ(hits[0].UV.u, 0.25);
        EXPECT_EQ(hits[0].Hit_Object, t);
        Destroy(t);
    }
}

TEST(Triangle, EdgesCountAndTheDepthLimitsHold) {
    struct Case {
        Vector origin, direction;
        // Points on an edge or corner count as hits, and both depth limits are inclusive: 1e-6 and
        // 1e7 are hits, while 0.9e-6 and 1.1e7 are not.
        bool hits;
    } cases[] = {
        {{0, 0, -1}, {0, 0, 1}, true},           // through a vertex
        {{0.5, 0, -1}, {0, 0, 1}, true},         // through an edge
        {{0.5, 0.5, -1}, {0, 0, 1}, true},       // through the hypotenuse
        {{0.6, 0.6, -1}, {0, 0, 1}, false},      // just outside it
        {{0.25, 0.25, 1}, {0, 0, -1}, true},     // from the other side
        {{-1, 0.25, 0}, {1, 0, 0}, false},       // in the plane
        {{0.25, 0.25, -1e-6}, {0, 0, 1}, true},  // depth exactly 1e-6
        {{0.25, 0.25, -0.9e-6}, {0, 0, 1}, false},
        {{0.25, 0.25, -1e7}, {0, 0, 1}, true},  // depth exactly 1e7
        {{0.25, 0.25, -1.1e7}, {0, 0, 1}, false},
    };
    Triangle* t = Flat_Triangle(UNIT_CORNERS[0], UNIT_CORNERS[1], UNIT_CORNERS[2]);
    ASSERT_TRUE(Compute_Triangle(t, false));
    for (const Case& c : cases)
        EXPECT_EQ(All_Hits(t, Make_Ray(c.origin, c.direction)).size(), c.hits ? 1u : 0u)
            << c.origin.x << " " << c.origin.y << " " << c.origin.z;
    // A triangle encloses no volume, so even a point lying on it is not inside.
    EXPECT_FALSE(Object_Inside({0.25, 0.25, 0}, t));
    Destroy(t);
}

TEST(Triangle, CollinearCornersAreDegenerateAndStayPut) {
    // All three corners lie on one line, so the cross product of the edges is zero and there is no
    // face normal to work with.
    Triangle* t = Flat_Triangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_FALSE(Compute_Triangle(t, false));
    EXPECT_TRUE(t->Flags & FLAG_DEGENERATE);

    // The counter is shared with other tests and not cleared here, so the check is on the increase
    // rather than on the value.
    const uint64_t tests = Stats[STAT_TRIANGLE_TESTS];
    EXPECT_TRUE(All_Hits(t, Make_Ray({1, 1, -5}, {0, 0, 1})).empty());
    EXPECT_EQ(Stats[STAT_TRIANGLE_TESTS], tests + 1);  // counted, then rejected

    Transform shift;
    Translation_Transform(&shift, {5, 0, 0});
    // A degenerate triangle ignores the move: Vertex2 must still be (1, 1, 1) and not (6, 1, 1).
    Translate_Object(t, {5, 0, 0}, &shift);
    EXPECT_TRUE(Near(t->Vertex2, {1, 1, 1}, 0.0));
    Destroy(t);
}

// A triangle and the polygon of its corners closed by repeating the first
// agree on random rays; both agree with the barycentric coordinates of the
// plane hit.
TEST(Triangle, AgreesWithThePolygonOfItsCornersOnRandomRays) {
    Random_Geometry random(118);
    int hits = 0, misses = 0;
    for (int shape = 0; shape < 300; shape++) {
        const Vector a = random.Point(1), b = random.Point(1), c = random.Point(1);
        // The length of this cross product is twice the area. Thin triangles are skipped because
        // their normals and weights would magnify rounding errors beyond the tolerances below.
        if (VLength(VCross(VSub(b, a), VSub(c, a))) < 0.05) continue;
        Triangle* t = Flat_Triangle(a, b, c);
        ASSERT_TRUE(Compute_Triangle(t, false));
        Polygon* polygon = Create_Polygon();
        const Vector outline[4] = {a, b, c, a};
        Compute_Polygon(polygon, 4, outline);

        const Vector n = VNormalize(VCross(VSub(b, a), VSub(c, a)));
        // The absolute value is taken because the winding decides which way a face normal points,
        // and set-up may change it.
        EXPECT_NEAR(std::fabs(VDot(n, t->Face_Normal)), 1.0, 1e-12);
        EXPECT_NEAR(std::fabs(VDot(n, polygon->Surface_Normal)), 1.0, 1e-12);

        for (int r = 0; r < 40; r++) {
            const Ray ray = random.Ray_Towards(3, 1);
            // Distance of the origin from the plane, with sign; s is how fast the ray changes it.
            // A height of 2 with s = -0.5 reaches the plane at depth 4.
            const double height = VDot(n, VSub(ray.Origin, a));
            const double s = VDot(n, ray.Direction);
            // Skips rays that start almost in the plane, where the sign of the depth is doubtful,
            // and nearly parallel ones, where dividing by s would blow up.
            if (std::fabs(height) < 0.01 || std::fabs(s) < 1e-6) continue;
            const double depth = -height / s;
            const Vector w = Barycentric(VAddScaled(ray.Origin, depth, ray.Direction), a, b, c);
            // The smallest weight is positive inside the triangle, zero on an edge and negative
            // outside, so one number decides the expected outcome.
            const double margin = std::min({w.x, w.y, w.z});
            if (std::fabs(margin) < 1e-9) continue;  // too close to an edge to call
            const bool expected = depth > 0 && margin > 0;

            const std::vector<Intersection> th = All_Hits(t, ray), ph = All_Hits(polygon, ray);
            ASSERT_EQ(th.size(), expected ? 1u : 0u) << shape << " " << r;
            ASSERT_EQ(ph.size(), th.size()) << shape << " " << r;
            if (!expected) {
                misses++;
                continue;
            }
            hits++;
            EXPECT_NEAR(th[0].Depth, depth, 1e-9);
            EXPECT_NEAR(ph[0].Depth, th[0].Depth, 1e-9);
            EXPECT_TRUE(In_Box(t->Bounding_Box, th[0].Point));
        }
        Destroy(t);
        Destroy(polygon);
    }
    // Both outcomes must occur often among the at most 300 * 40 rays; otherwise agreement would
    // prove little.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

TEST(SmoothTriangle, NormalsMustAllLieOnOneSideOfTheFace) {
    const Vector up{0, 0, 1}, down{0, 0, -1};
    struct Case {
        const char* name;
        Vector normals[3];
        // The normals must all have a nonzero dot product with the face normal, and of the same
        // sign. Which side they share does not matter, so all down is valid; a normal lying in the
        // face and a zero normal both give 0 and fail.
        bool valid;
    } cases[] = {
        {"all up", {up, up, up}, true},
        {"all down", {down, down, down}, true},
        {"one in the face", {up, {1, 0, 0}, up}, false},
        {"one zero", {up, up, {0, 0, 0}}, false},
        {"mixed sides", {up, down, up}, false},
    };
    for (const Case& c : cases) {
        Smooth_Triangle* t = Smooth(UNIT_CORNERS, c.normals);
        EXPECT_EQ(Compute_Triangle(t, true), c.valid) << c.name;
        // The flag mirrors the return value, so later code can reject the triangle without
        // repeating the set-up.
        EXPECT_EQ((t->Flags & FLAG_DEGENERATE) != 0, !c.valid) << c.name;
        EXPECT_EQ(All_Hits(t, Make_Ray({0.25, 0.25, -1}, {0, 0, 1})).size(), c.valid ? 1u : 0u)
            << c.name;
        // The box is made either way.
        EXPECT_FLOAT_EQ(t->Bounding_Box.Lengths.x, 1.0f) << c.name;
        Destroy(t);
    }
}

// A smooth triangle the scene marks degenerate before any set-up (a zero
// vertex normal) is never hit and still gets the box of its corners.
TEST(SmoothTriangle, MarkedDegenerateWithoutSetUpIsNeverHit) {
    const Vector normals[3] = {{0, 0, 1}, {0, 0, 0}, {0, 0, 1}};
    Smooth_Triangle* t = Smooth(UNIT_CORNERS, normals);
    t->Flags |= FLAG_DEGENERATE;
    // The box is made directly from the corners, without Compute_Triangle, so it must not need a
    // face normal.
    Compute_Triangle_BBox(t);
    EXPECT_TRUE(All_Hits(t, Make_Ray({0.25, 0.25, -1}, {0, 0, 1})).empty());
    // The box reaches slightly past the corner at 0. A margin this small is lost in the length,
    // since floats near 1 are about 1e-7 apart.
    EXPECT_FLOAT_EQ(t->Bounding_Box.Lower.x, -1e-10f);
    EXPECT_FLOAT_EQ(t->Bounding_Box.Lengths.y, 1.0f);
    Destroy(t);
}

TEST(SmoothTriangle, NormalAtTheCornersAndAnEdgeMidpoint) {
    const Vector corners[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    const Vector normals[3] = {{0, 0, 3}, {1, 0, 1}, {0, 1, 1}};
    Smooth_Triangle* t = Smooth(corners, normals);
    ASSERT_TRUE(Compute_Triangle(t, true));
    // Vertex1 keeps whichever corner the orientation left first: its normal
    // comes back as stored, the others normalised.
    const Vector& first = t->Vertex1;
    // An exact match with corner 0 means the order was kept; otherwise corner 1 is taken to have
    // moved to the front.
    const Vector stored = VDistance(first, corners[0]) == 0 ? normals[0] : normals[1];
    Vector n;
    Intersection hit = Hit_At(first);
    Smooth_Triangle_Normal(n, t, &hit);
    // Zero tolerance: at the first corner the stored normal is returned untouched, so (0, 0, 3)
    // would keep its length of 3.
    EXPECT_TRUE(Near(n, stored, 0.0));

    hit = Hit_At(corners[2]);
    Smooth_Triangle_Normal(n, t, &hit);
    EXPECT_TRUE(Near(n, VNormalize(normals[2]), 1e-12));

    hit = Hit_At({1, 1, 0});  // midpoint of the second and third corners
    Smooth_Triangle_Normal(n, t, &hit);
    // The first corner has no weight here. The unit normals (1, 0, 1)/√2 and (0, 1, 1)/√2 add up
    // to a multiple of (1, 1, 2), so the result is (1, 1, 2)/√6.
    EXPECT_TRUE(Near(n, VNormalize(VAdd(VNormalize(normals[1]), VNormalize(normals[2]))), 1e-12));
    Destroy(t);
}

// The interpolated normal is the barycentric blend of the vertex normals,
// for random triangles in either winding.
TEST(SmoothTriangle, NormalIsTheBarycentricBlendOfTheVertexNormals) {
    Random_Geometry random(1181);
    for (int shape = 0; shape < 200; shape++) {
        Vector corners[3] = {random.Point(1), random.Point(1), random.Point(1)};
        const Vector face = VCross(VSub(corners[1], corners[0]), VSub(corners[2], corners[0]));
        if (VLength(face) < 0.05) continue;
        Vector normals[3];
        // Each normal is the unit face normal with a smaller random tilt, which keeps all three on
        // one side of the face as set-up requires.
        for (Vector& n : normals)
            n = VNormalize(VAdd(VNormalize(face), VScale(random.Direction(), 0.5)));
        Smooth_Triangle* t = Smooth(corners, normals);
        ASSERT_TRUE(Compute_Triangle(t, true)) << shape;
        for (int k = 0; k < 10; k++) {
            double u = random.Uniform(0, 1), v = random.Uniform(0, 1);
            // Folds the half of the unit square beyond u + v = 1 back into the triangle: (0.8,
            // 0.6) becomes (0.2, 0.4), giving weights 0.4, 0.2, 0.4.
            if (u + v > 1) u = 1 - u, v = 1 - v;
            const Vector w{1 - u - v, u, v};
            // The point and the expected normal use the local arrays, not the triangle's fields,
            // so corners reordered by set-up do not upset the comparison.
            const Vector p = VAdd(VAdd(VScale(corners[0], w.x), VScale(corners[1], w.y)),
                                  VScale(corners[2], w.z));
            const Vector expected = VNormalize(VAdd(
                VAdd(VScale(normals[0], w.x), VScale(normals[1], w.y)), VScale(normals[2], w.z)));
            Vector n;
            const Intersection hit = Hit_At(p);
            Smooth_Triangle_Normal(n, t, &hit);
            EXPECT_TRUE(Near(n, expected, 1e-9)) << shape << " " << k;
        }
        Destroy(t);
    }
}

TEST(SmoothInterpolationParameter, KnownPoints) {
    const Vector a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    struct Case {
        const char* name;
        Vector p, a, b, c;
        // The parameter is 0 at the first corner and 1 on the line through the other two, which
        // makes it the sum of their weights. At (0.25, 0.25, 0) that is 0.25 + 0.25 = 0.5; past
        // the first corner it goes negative.
        double expected;
    } cases[] = {
        {"on the edge", {0.5, 0.5, 0}, a, b, c, 1.0},
        {"halfway to the edge", {0.25, 0.25, 0}, a, b, c, 0.5},
        {"beyond the first corner", {-0.25, -0.25, 0}, a, b, c, -0.5},
        {"in a plane x = 2", {2, 0.25, 0.25}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Smooth_Interpolation_Parameter(c.p, c.a, c.b, c.c), c.expected, 1e-15)
            << c.name;

    // When the point coincides with the first corner the function returns 0 and prints a message.
    // Capture has to start before the call to catch it, and reading the text ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Smooth_Interpolation_Parameter(a, a, b, c), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "all determinants too small\n");
}

// 1 - t is the barycentric weight of the first argument, for the three
// rotations the mesh uses.
TEST(SmoothInterpolationParameter, MatchesBarycentricWeights) {
    Random_Geometry random(1182);
    for (int shape = 0; shape < 200; shape++) {
        const Vector a = random.Point(1), b = random.Point(1), c = random.Point(1);
        if (VLength(VCross(VSub(b, a), VSub(c, a))) < 0.05) continue;
        double u = random.Uniform(0.01, 0.98), v = random.Uniform(0.01, 0.98);
        // Folds the point back so that all three weights stay at 0.01 or more: (0.9, 0.5) becomes
        // (0.09, 0.49). This keeps p off the corners, where the function reports small
        // determinants.
        if (u + v > 0.99) u = 0.99 - u, v = 0.99 - v;
        const Vector p = VAdd(a, VAdd(VScale(VSub(b, a), u), VScale(VSub(c, a), v)));
        const Vector w = Barycentric(p, a, b, c);
        // Rotating the corners puts each in turn first, so the three calls recover the three
        // weights of the same point.
        EXPECT_NEAR(1 - Smooth_Interpolation_Parameter(p, a, b, c), w.x, 1e-9) << shape;
        EXPECT_NEAR(1 - Smooth_Interpolation_Parameter(p, b, c, a), w.y, 1e-9) << shape;
        EXPECT_NEAR(1 - Smooth_Interpolation_Parameter(p, c, a, b), w.z, 1e-9) << shape;
    }
}

// Corners as a set, whatever order the set-up left them in.
std::vector<Vector> Sorted_Corners(std::vector<Vector> corners) {
    std::sort(corners.begin(), corners.end(), [](const Vector& p, const Vector& q) {
        // Compares x, then y, then z, so sorted lists from two sources can be matched index by
        // index.
        return p.x != q.x ? p.x < q.x : (p.y != q.y ? p.y < q.y : p.z < q.z);
    });
    return corners;
}

TEST(Triangle, TransformationsMoveTheCornersAndTheHits) {
    const Vector corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vector normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    Random_Geometry random(1183);
    for (int trial = 0; trial < 20; trial++) {
        Transform similarity;
        double scale;
        random.Similarity(&similarity, &scale);
        const Vector factors{random.Uniform(0.5, 2), random.Uniform(0.5, 2),
                             random.Uniform(0.5, 2)};
        Transform scaling;
        Scaling_Transform(&scaling, factors);

        Triangle* flat = Flat_Triangle(corners[0], corners[1], corners[2]);
        Smooth_Triangle* smooth = Smooth(corners, normals);
        ASSERT_TRUE(Compute_Triangle(flat, false));
        ASSERT_TRUE(Compute_Triangle(smooth, true));
        Transform_Object(flat, &similarity);
        Transform_Object(smooth, &similarity);
        // The scaling follows the similarity, and the expected corners below are built in the same
        // order; swapping one of them would give different points, since the rotation and the
        // unequal factors do not commute.
        Scale_Object(flat, factors, &scaling);
        Scale_Object(smooth, factors, &scaling);

        std::vector<Vector> expected;
        for (const Vector& corner : corners) {
            Vector moved;
            Transform_Point(moved, corner, &similarity);
            expected.push_back(VComponentMul(moved, factors));
        }
        const std::vector<Vector> want = Sorted_Corners(expected);
        // The casts give both pointers one type, which the braced list needs for its element type
        // to be deduced.
        for (const Triangle* t :
             {static_cast<const Triangle*>(flat), static_cast<const Triangle*>(smooth)}) {
            const std::vector<Vector> got = Sorted_Corners({t->Vertex1, t->Vertex2, t->Vertex3});
            for (int i = 0; i < 3; i++) EXPECT_TRUE(Near(got[i], want[i], 1e-12)) << trial;
        }

        // The face normal turned by the similarity and then scaled as a
        // normal is what every vertex normal became.
        Vector face;
        Transform_Normal(face, {0, 0, 1}, &similarity);
        // Under scaling a normal is divided by the factors, not multiplied. With factors (2, 1, 1)
        // the normal (1, 1, 0) becomes (0.5, 1, 0), still perpendicular to the edge (1, -1, 0),
        // which has become (2, -1, 0).
        face = VNormalize(Vector{face.x / factors.x, face.y / factors.y, face.z / factors.z});
        // All vertex normals started equal, so checking one is enough whatever the corner order.
        // The sign counts here, while the flat face normal below may point either way.
        EXPECT_TRUE(Near(smooth->Vertex_Normal2, face, 1e-12)) << trial;
        EXPECT_NEAR(std::fabs(VDot(flat->Face_Normal, face)), 1.0, 1e-12) << trial;

        // A ray at the moved centroid hits both there.
        const Vector centroid = VScale(VAdd(VAdd(expected[0], expected[1]), expected[2]), 1.0 / 3);
        // The ray starts 2 units off the face and runs straight back along the unit normal, so the
        // expected depth is 2 for both shapes.
        const Ray ray = Make_Ray(VAddScaled(centroid, 2.0, face), VNegate(face));
        for (Object* t : {static_cast<Object*>(flat), static_cast<Object*>(smooth)}) {
            const std::vector<Intersection> hits = All_Hits(t, ray);
            ASSERT_EQ(hits.size(), 1u) << trial;
            EXPECT_NEAR(hits[0].Depth, 2.0, 1e-9) << trial;
        }

        Object* copy = Copy_Object(smooth);
        // The copy must keep the smooth method table; with the flat one it would still be hit but
        // would lose its interpolated normals.
        EXPECT_EQ(copy->Methods, &Smooth_Triangle_Methods);
        EXPECT_EQ(All_Hits(copy, ray).size(), 1u);
        Destroy(copy);
        Destroy(flat);
        Destroy(smooth);
    }
}

}  // namespace
