// Boxes: the slab test with its faces and tie rules, what gets pushed,
// inside tests, the transforms that move corners or compose a transform,
// normals, the unfolded uv cross and the faces that have no normal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/boxes.h"
#include "geometry/istack.h"
#include "geometry/spheres.h"
#include "geometry_test_helpers.h"
#include "render/statistics.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

// The bounding box that Create_Box makes fits the default corners, so it is computed again once
// the new corners are set. The corners are stored as given, and callers here pass the lower one
// first. The caller destroys the box.
Box* Box_Between(const Vector& corner1, const Vector& corner2) {
    Box* box = Create_Box();
    box->Corner1 = corner1;
    box->Corner2 = corner2;
    Compute_Box_BBox(box);
    return box;
}

// Every row runs against the box from -1 to 1 on each axis. The edge rows are built so that two
// slabs tie: in "edge, y steeper" the x slab is entered at (-1 + 2) * r5 and the y slab at (-1 +
// 3) * r5 / 2, both r5. The exits there are 3 * r5 on x and 2 * r5 on y, so the y face ends the
// span.
TEST(IntersectBox, DepthsAndFacesOfEntryAndExit) {
    struct Case {
        const char* name;
        Vector origin, direction;
        bool hit;
        double depth1, depth2;
        int face1, face2;
    };
    // A direction with components 1 / r5 and 2 / r5 has length 1, so the depths are true
    // distances.
    const double r5 = std::sqrt(5.0);
    const Case cases[] = {
        {"along +x", {-5, 0, 0}, {1, 0, 0}, true, 4, 6, BOX_FACE_LOWER_X, BOX_FACE_UPPER_X},
        {"along -y", {0, 5, 0}, {0, -1, 0}, true, 4, 6, BOX_FACE_UPPER_Y, BOX_FACE_LOWER_Y},
        {"along +z", {0.5, 0.5, -3}, {0, 0, 1}, true, 2, 4, BOX_FACE_LOWER_Z, BOX_FACE_UPPER_Z},
        {"from inside", {0, 0, 0}, {1, 0, 0}, true, 0, 1, BOX_NO_FACE, BOX_FACE_UPPER_X},
        {"behind", {5, 0, 0}, {1, 0, 0}, false, 0, 0, 0, 0},
        {"beside", {-5, 2, 0}, {1, 0, 0}, false, 0, 0, 0, 0},
        {"parallel in a face plane", {-5, 1, 0}, {1, 0, 0}, true, 4, 6, BOX_FACE_LOWER_X,
         BOX_FACE_UPPER_X},
        {"parallel just outside", {-5, 1.000001, 0}, {1, 0, 0}, false, 0, 0, 0, 0},
        // Through the edge x = -1, y = -1: the steeper axis names the face.
        {"edge, y steeper", {-2, -3, 0}, {1 / r5, 2 / r5, 0}, true, r5, 2 * r5, BOX_FACE_LOWER_Y,
         BOX_FACE_UPPER_Y},
        {"edge, x steeper", {-3, -2, 0}, {2 / r5, 1 / r5, 0}, true, r5, 2 * r5, BOX_FACE_LOWER_X,
         BOX_FACE_UPPER_X},
        {"edge, z steeper than x", {-2, 0, -3}, {1 / r5, 0, 2 / r5}, true, r5, 2 * r5,
         BOX_FACE_LOWER_Z, BOX_FACE_UPPER_Z},
        {"edge, z shallower than x", {-3, 0, -2}, {2 / r5, 0, 1 / r5}, true, r5, 2 * r5,
         BOX_FACE_LOWER_X, BOX_FACE_UPPER_X},
        // On z the face found so far is a y face: z is compared with y.
        {"edge, z steeper than y", {0, -2, -3}, {0, 1 / r5, 2 / r5}, true, r5, 2 * r5,
         BOX_FACE_LOWER_Z, BOX_FACE_UPPER_Z},
        {"edge, z shallower than y", {0, -3, -2}, {0, 2 / r5, 1 / r5}, true, r5, 2 * r5,
         BOX_FACE_LOWER_Y, BOX_FACE_UPPER_Y},
        // Exits through an edge tie too; equal components keep the x face.
        {"exit edge, y steeper", {0.5, 0, 0}, {1 / r5, 2 / r5, 0}, true, 0, r5 / 2, BOX_NO_FACE,
         BOX_FACE_UPPER_Y},
        {"exit edge at 45 degrees", {0, 0, 0}, {std::sqrt(0.5), std::sqrt(0.5), 0}, true, 0,
         std::sqrt(2.0), BOX_NO_FACE, BOX_FACE_UPPER_X},
        // From a point on a face the entry ties at depth 0: on y the y face
        // wins even over no face, on z no face stays.
        {"on the lower y face, y steeper", {0, -1, 0}, {1 / r5, 2 / r5, 0}, true, 0, r5,
         BOX_FACE_LOWER_Y, BOX_FACE_UPPER_Y},
        {"on the lower z face, z steeper", {0, 0, -1}, {1 / r5, 0, 2 / r5}, true, 0, r5,
         BOX_NO_FACE, BOX_FACE_UPPER_Z},
    };
    const Vector c1{-1, -1, -1}, c2{1, 1, 1};
    for (const Case& c : cases) {
        const Ray ray = Make_Ray(c.origin, c.direction);
        // All four outputs start at -7, a value that no row expects, so a result left unwritten
        // can be told from a computed one.
        double depth1 = -7, depth2 = -7;
        int face1 = -7, face2 = -7;
        ASSERT_EQ(Intersect_Box(&ray, nullptr, c1, c2, depth1, depth2, face1, face2), c.hit)
            << c.name;
        // A row that misses ends here, because its depths and faces are only fillers.
        if (!c.hit) {
            EXPECT_EQ(depth1, -7.0) << c.name << ": nothing written";
            continue;
        }
        EXPECT_NEAR(depth1, c.depth1, 1e-12) << c.name;
        EXPECT_NEAR(depth2, c.depth2, 1e-12) << c.name;
        EXPECT_EQ(face1, c.face1) << c.name;
        EXPECT_EQ(face2, c.face2) << c.name;
    }
}

TEST(IntersectBox, ExitsBeyondTheLimitOnXAloneAreClamped) {
    // A box 3e10 long on x: the x exit is clamped to 2e10 with no face; a
    // nearer exit on y replaces it.
    const Vector c1{-1, -1, -1}, c2{3e10, 1, 1};
    struct Case {
        Vector direction;
        double depth2;
        int face2;
    };
    // In the second row y leaves the box at 1 / 1e-9 = 1e9, well before the clamp at 2e10, so the
    // exit has a face again.
    for (const Case& c :
         {Case{{1, 0, 0}, 2e10, BOX_NO_FACE}, Case{{1, 1e-9, 0}, 1e9, BOX_FACE_UPPER_Y}}) {
        const Ray ray = Make_Ray({0, 0, 0}, c.direction);
        double depth1, depth2;
        int face1, face2;
        ASSERT_TRUE(Intersect_Box(&ray, nullptr, c1, c2, depth1, depth2, face1, face2));
        // The tolerance is relative, since at depths of 1e9 and more an absolute 1e-12 is finer
        // than the spacing of doubles.
        EXPECT_NEAR(depth2, c.depth2, c.depth2 * 1e-12);
        EXPECT_EQ(face2, c.face2);
    }
    // The faceless exit is pushed, and asking for its normal is fatal.
    Box* box = Box_Between(c1, c2);
    Istack* istack = Acquire_Istack();
    const Ray ray = Make_Ray({0, 0, 0}, {1, 0, 0});
    ASSERT_TRUE(All_Intersections(box, &ray, istack));
    // The ray starts inside the box and its entry at depth 0 is not pushed, so the single entry is
    // the exit, with BOX_NO_FACE as its face.
    ASSERT_EQ(istack->Top, 1);
    Vector normal;
    UV_Vector uv;
    EXPECT_TRUE(Ends_With(Fatal_Text_Of([&] { Object_Normal(normal, box, &istack->Entries[0]); }),
                          "Error: Unknown box side in Box_Normal()."));
    // Asking for the uv coordinates ends with the same text as asking for the normal, down to the
    // name Box_Normal.
    EXPECT_TRUE(
        Ends_With(Fatal_Text_Of([&] { Object_UV_Coordinates(uv, box, &istack->Entries[0]); }),
                  "Error: Unknown box side in Box_Normal()."));
    // Both fatal calls read the entry in place, so the stack is released only after them.
    Release_Istack(istack);
    Destroy_Object_List(box);
}

TEST(Box, DefaultBoxHitsNormalsAndInside) {
    Box* box = Create_Box();
    EXPECT_EQ(box->Bounding_Box.Lower.x, -1.0f);
    EXPECT_EQ(box->Bounding_Box.Lengths.z, 2.0f);

    Intersection hit;
    const Ray from_inside = Make_Ray({0, 0, 0}, {1, 0, 0});
    Istack* istack = Acquire_Istack();
    ASSERT_TRUE(All_Intersections(box, &from_inside, istack));
    ASSERT_EQ(istack->Top, 1) << "the entry at depth 0 is not pushed";
    // The entry is copied out before the stack goes back, because the depth, object and normal
    // checks below still use it.
    hit = istack->Entries[0];
    Release_Istack(istack);
    EXPECT_EQ(hit.Depth, 1.0);
    EXPECT_EQ(hit.Hit_Object, box);
    Vector normal;
    Object_Normal(normal, box, &hit);
    EXPECT_EQ(normal.x, 1.0);
    EXPECT_EQ(normal.y, 0.0);

    // An entry nearer than 1e-6 is not pushed either.
    const std::vector<double> near_entry = Hit_Depths(box, Make_Ray({-1 - 5e-7, 0, 0}, {1, 0, 0}));
    // The ray starts 5e-7 in front of the lower x face, so the entry falls under the 1e-6 limit
    // and only the exit at 2 + 5e-7 remains.
    ASSERT_EQ(near_entry.size(), 1u);
    EXPECT_NEAR(near_entry[0], 2 + 5e-7, 1e-15);

    const Ray from_outside = Make_Ray({-5, 0, 0}, {1, 0, 0});
    // The box is crossed at depths 4 and 6, and Intersect_Object gives the nearer. Private_Int_1
    // holds the face of the hit, from which Object_Normal finds the normal, here (-1, 0, 0).
    ASSERT_TRUE(Intersect_Object(&hit, box, &from_outside));
    EXPECT_EQ(hit.Depth, 4.0);
    EXPECT_EQ(hit.Private_Int_1, BOX_FACE_LOWER_X);
    Object_Normal(normal, box, &hit);
    EXPECT_EQ(normal.x, -1.0);

    struct Case {
        Vector point;
        int inside;
    };
    // Points on a face count as inside: the second point lies on both x = 1 and z = -1. There is
    // no margin beyond the faces, as 1e-7 past one is already outside.
    for (const Case& c : {Case{{0, 0, 0}, 1}, Case{{1, 0.5, -1}, 1}, Case{{1.0000001, 0, 0}, 0}}) {
        // Each round leaves the box inverted, so the flags are cleared before the next point.
        box->Flags = 0;
        EXPECT_EQ(Inside_Object(c.point, box), c.inside) << c.point.x;
        Invert_Object(box);
        EXPECT_EQ(Inside_Object(c.point, box), 1 - c.inside) << c.point.x << ", inverted";
    }
    Destroy_Object_List(box);
}

TEST(Box, ClippedHitsAreDroppedAndOnlyPushedHitsSucceed) {
    Box* box = Create_Box();
    Sphere* clip = Create_Sphere();  // radius 1 about (-1, 0, 0): holds the entry only
    clip->Centre = {-1, 0, 0};
    box->Clip_List = clip;
    const Ray ray = Make_Ray({-5, 0, 0}, {1, 0, 0});
    Istack* istack = Acquire_Istack();
    // The counters run on across tests, so the checks compare with the value read here rather than
    // with a fixed number.
    const uint64_t successes = Stats[Successes_Of(STAT_BOX_TESTS)];
    ASSERT_TRUE(All_Intersections(box, &ray, istack));
    // The entry at (-1, 0, 0) is the clip sphere's centre and stays, while the exit at (1, 0, 0)
    // is 2 away from it and is dropped.
    ASSERT_EQ(istack->Top, 1);
    EXPECT_EQ(istack->Entries[0].Depth, 4.0);
    EXPECT_EQ(Stats[Successes_Of(STAT_BOX_TESTS)] - successes, 1u);
    Release_Istack(istack);

    clip->Centre = {0, 5, 0};  // holds neither hit
    istack = Acquire_Istack();
    EXPECT_FALSE(All_Intersections(box, &ray, istack));
    // The difference is still 1: a test whose hits are all clipped away adds no success, even
    // though the ray does cross the box.
    EXPECT_EQ(Stats[Successes_Of(STAT_BOX_TESTS)] - successes, 1u);
    Release_Istack(istack);
    Destroy_Object_List(box);
}

TEST(Box, ScaleAndTranslateMoveCornersRotationsComposeATransform) {
    Box* box = Create_Box();
    Transform t;
    const Vector mirror{-1, 1, 1};
    Scaling_Transform(&t, mirror);
    Scale_Object(box, mirror, &t);
    // Mirroring x turns -1 into 1 and 1 into -1. That the lower value is still in Corner1 shows
    // that the corners are put back in order, which the slab test and the bounding box build on.
    EXPECT_EQ(box->Corner1.x, -1.0);
    EXPECT_EQ(box->Corner2.x, 1.0);
    EXPECT_EQ(box->Own_Transform, nullptr);

    const Vector move{2, 0, 0};
    Translation_Transform(&t, move);
    Translate_Object(box, move, &t);
    EXPECT_EQ(box->Corner1.x, 1.0);
    EXPECT_EQ(box->Bounding_Box.Lower.x, 1.0f);

    const Vector turn{0, 0, 45};
    Rotation_Transform(&t, turn);
    Rotate_Object(box, turn, &t);
    // A box turned by 45 degrees can't be described by two corners along the axes, so from here on
    // the box carries a transform.
    ASSERT_NE(box->Own_Transform, nullptr);
    Translation_Transform(&t, move);
    Translate_Object(box, move, &t);
    EXPECT_EQ(box->Corner1.x, 1.0) << "the corners stay once there is a transform";
    // The last matrix row holds the translation. It is exactly 2 because the move is applied after
    // the turn and so isn't turned itself.
    EXPECT_EQ(box->Own_Transform->matrix[3][0], 2.0);
    // The box [1, 3] x [-1, 1], turned 45 degrees about z and moved by 2.
    const double h = std::sqrt(0.5);
    // A turned point has x = h * (x - y), which runs from h * (1 - 1) = 0 to h * (3 + 1) = 4h over
    // the box, and the move then adds 2.
    EXPECT_NEAR(box->Bounding_Box.Lower.x, 2, 1e-6);
    EXPECT_NEAR(box->Bounding_Box.Lengths.x, 4 * h, 1e-6);
    EXPECT_NEAR(box->Bounding_Box.Lower.z, -1, 1e-6);

    // A ray hits the turned box where its inverse lands on a face, and the
    // normal is the turned face normal.
    const Ray ray = Make_Ray({2 + 3 * h, -10, 0}, {0, 1, 0});
    Intersection hit;
    // The ray's x of 2 + 3h means local x - y = 3. Coming from below, it first meets the box at
    // local (2, -1), on the lower y face, whose normal (0, -1, 0) turns into (h, -h, 0).
    ASSERT_TRUE(Intersect_Object(&hit, box, &ray));
    Vector local;
    Inverse_Transform_Point(local, hit.Point, box->Own_Transform);
    EXPECT_NEAR(local.y, -1.0, 1e-12);
    EXPECT_EQ(hit.Private_Int_1, BOX_FACE_LOWER_Y);
    Vector normal;
    Object_Normal(normal, box, &hit);
    EXPECT_NEAR(normal.x, h, 1e-12);
    EXPECT_NEAR(normal.y, -h, 1e-12);
    EXPECT_NEAR(VLength(normal), 1.0, 1e-15);

    Object* copy = Copy_Object(box);
    ASSERT_NE(copy->Own_Transform, nullptr);
    // The copy needs a transform of its own, since the copy and the box are destroyed separately
    // below.
    EXPECT_NE(copy->Own_Transform, box->Own_Transform);
    EXPECT_EQ(static_cast<Box*>(copy)->Corner2.x, 3.0);
    Destroy_Object_List(copy);
    Destroy_Object_List(box);
}

TEST(Box, UvCoordinatesUnfoldTheFacesIntoACross) {
    // The sides are 3, 6 and 2 long, all different, so a uv value scaled by the wrong side would
    // show up.
    Box* box = Box_Between({1, 2, 3}, {4, 8, 5});
    struct Case {
        int face;
        Vector point;
        double u, v;
    };
    // The cross is four columns wide and three rows high. The middle of the upper z face lies in
    // the second column and second row, giving u = (1 + 0.5) / 4 = 0.375 and v = (1 + 0.5) / 3 =
    // 0.5. The lower and upper y faces take the first and third rows of that same column.
    const Case cases[] = {
        {BOX_FACE_UPPER_Z, {2.5, 5, 5}, 0.375, 0.5},
        {BOX_FACE_LOWER_Y, {2.5, 2, 4}, 0.375, 1.0 / 6},
        {BOX_FACE_UPPER_Y, {2.5, 8, 4}, 0.375, 5.0 / 6},
        {BOX_FACE_LOWER_X, {1, 5, 4}, 0.125, 0.5},
        {BOX_FACE_UPPER_X, {4, 5, 4}, 0.625, 0.5},
        {BOX_FACE_LOWER_Z, {2.5, 5, 3}, 0.875, 0.5},
        {BOX_FACE_LOWER_X, {1, 2, 3}, 0, 1.0 / 3},  // a corner of the cross
    };
    for (const Case& c : cases) {
        Intersection hit;
        // The hit is made by hand with only its point and face set, so the lookup has to manage
        // with these two.
        hit.Point = c.point;
        hit.Private_Int_1 = c.face;
        UV_Vector uv;
        Object_UV_Coordinates(uv, box, &hit);
        EXPECT_NEAR(uv.u, c.u, 1e-15) << "face " << c.face;
        EXPECT_NEAR(uv.v, c.v, 1e-15) << "face " << c.face;
    }
    Destroy_Object_List(box);
}

}  // namespace
