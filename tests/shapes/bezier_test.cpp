// The bicubic patch: the scene checks of a flat patch of both types, with
// and without a clip; hits of random rays at a bump against its closed form
// (expanded from the Bernstein sum with sympy), alike for both types; the
// tree's shape for the step counts and the flatness; the triangle test's
// edge cases; transforms, copies and the fatal patch type.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/statistics.h"
#include "shapes/bezier.h"
#include "swept_test_helpers.h"

namespace {

// P[i][j] = <i, height(i, j), j>.
Bicubic_Patch* Make_Patch(int type, int u_steps, int v_steps, double (*height)(int, int),
                          double flatness = 0) {
    Bicubic_Patch* patch = Create_Bicubic_Patch();
    patch->Patch_Type = type;
    patch->U_Steps = u_steps;
    patch->V_Steps = v_steps;
    patch->Flatness = flatness;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            patch->Control_Points[i][j] = {double(i), height(i, j), double(j)};
    Precompute_Bicubic_Patch(patch);
    Compute_Bicubic_Patch_BBox(patch);
    return patch;
}

double Flat(int, int) { return 0; }
double Bump(int i, int j) { return (i == 1 || i == 2) && (j == 1 || j == 2) ? 1 : 0; }

// The bump's surface over (x, z): u = x/3, v = z/3 and, as sympy expands
// the Bernstein sum, y = 9 u v (u − 1)(v − 1).
double Bump_Height(double x, double z) {
    const double u = x / 3, v = z / 3;
    return 9 * u * v * (u - 1) * (v - 1);
}

void Count_Leaves(const Bezier_Node* node, int depth, std::vector<int>& leaf_depths) {
    if (node->Node_Type == BEZIER_LEAF_NODE) {
        leaf_depths.push_back(depth);
        return;
    }
    const Bezier_Node* const* children = static_cast<const Bezier_Node* const*>(node->Data);
    for (int k = 0; k < node->Count; k++) Count_Leaves(children[k], depth + 1, leaf_depths);
}

TEST(BicubicPatchSceneChecks, FlatPatchOfBothTypesWithAndWithoutAClip) {
    for (int type : {1, 0}) {
        // bicubic_patch{type T u_steps 2 v_steps 2 with P[i][j] = <i,0,j>}
        Bicubic_Patch* patch = Make_Patch(type, 2, 2, Flat);
        const Trace_Result t = Trace(patch, {1.2, 5, 1.7}, {0, -1, 0});
        ASSERT_TRUE(t.hit);
        EXPECT_TRUE(Vectors_Near(t.point, {1.2, 0, 1.7}, 1e-12));
        EXPECT_TRUE(Vectors_Near(t.normal, {0, -1, 0}, 1e-12));
        const Ray ray = Make_Ray({1.2, 5, 1.7}, {0, -1, 0});
        Intersection hit;
        ASSERT_TRUE(Intersect_Object(&hit, patch, &ray));
        UV_Vector uv;
        Object_UV_Coordinates(uv, patch, &hit);
        EXPECT_NEAR(uv.u, 1.7 / 3, 1e-12);  // v first: 0.5667
        EXPECT_NEAR(uv.v, 0.4, 1e-12);
        EXPECT_EQ(Inside_Object({1.2, 0, 1.7}, patch), 0);

        // clipped_by{plane{x,1}}
        Clip_By_Plane(patch, {1, 0, 0}, 1);
        EXPECT_FALSE(Trace(patch, {1.2, 5, 1.7}, {0, -1, 0}).hit);
        const Trace_Result kept = Trace(patch, {0.8, 5, 1.7}, {0, -1, 0});
        EXPECT_TRUE(kept.hit && Vectors_Near(kept.point, {0.8, 0, 1.7}, 1e-12));
        Destroy_Object_List(patch);
    }
    std::vector<int> depths;
    Bicubic_Patch* patch = Make_Patch(1, 2, 2, Flat);
    Count_Leaves(patch->Node_Tree, 0, depths);
    EXPECT_EQ(depths, std::vector<int>(16, 2));
    Destroy_Object_List(patch);
}

TEST(BicubicPatchIntersections, BumpHitsLieOnTheSurfaceAndBothTypesAgree) {
    Random_Generator().seed(35148);
    Bicubic_Patch* by_ray = Make_Patch(0, 4, 4, Bump);
    Bicubic_Patch* by_tree = Make_Patch(1, 4, 4, Bump);
    int hits = 0;
    for (int trial = 0; trial < 10000; trial++) {
        const Vector origin = {Uniform(0, 3), 3, Uniform(0, 3)};
        const Vector direction = VNormalize({Uniform(-0.3, 0.3), -1, Uniform(-0.3, 0.3)});
        const Ray ray = Make_Ray(origin, direction);
        const std::vector<Intersection> a = All_Hits(by_ray, ray), b = All_Hits(by_tree, ray);
        ASSERT_EQ(a.size(), b.size()) << trial;
        for (size_t k = 0; k < a.size(); k++) {
            EXPECT_NEAR(a[k].Depth, b[k].Depth, 1e-12);
            EXPECT_TRUE(Vectors_Near(a[k].Normal, b[k].Normal, 1e-12));
            const Vector& p = a[k].Point;
            EXPECT_NEAR(p.y, Bump_Height(p.x, p.z), 0.01) << trial;
            hits++;
        }
        // A ray that lands inside the patch's square always hits it.
        const double land_x = origin.x + 3 * direction.x / -direction.y;
        const double land_z = origin.z + 3 * direction.z / -direction.y;
        if (land_x > 0.05 && land_x < 2.95 && land_z > 0.05 && land_z < 2.95) {
            EXPECT_FALSE(a.empty()) << trial;
        }
    }
    EXPECT_GT(hits, 5000);
    Destroy_Object_List(by_ray);
    Destroy_Object_List(by_tree);
}

TEST(BicubicPatchTree, FollowsTheStepCountsAndTheFlatness) {
    const struct {
        int u_steps, v_steps;
        double flatness;
        double (*height)(int, int);
        std::vector<int> leaf_depths;
    } cases[] = {
        {3, 1, 0, Flat, std::vector<int>(16, 3)},  // a four-way root, then two-way levels
        {0, 0, 0, Bump, {0}},
        {2, 2, 100, Bump, {0}},   // flat at once
        {2, 2, 0.01, Flat, {0}},  // a flat net with a flatness: one leaf
        {1, 2, 0, Bump, std::vector<int>(8, 2)},
    };
    for (const auto& c : cases) {
        Bicubic_Patch* patch = Make_Patch(1, c.u_steps, c.v_steps, c.height, c.flatness);
        std::vector<int> depths;
        Count_Leaves(patch->Node_Tree, 0, depths);
        EXPECT_EQ(depths, c.leaf_depths) << c.u_steps << " " << c.v_steps << " " << c.flatness;
        Destroy_Object_List(patch);
    }
    // The leaves cover the parameter square in order, with the net's corners.
    Bicubic_Patch* patch = Make_Patch(1, 1, 1, Bump);
    const Bezier_Node* const* children =
        static_cast<const Bezier_Node* const*>(patch->Node_Tree->Data);
    const float ranges[4][4] = {
        {0, 0.5, 0, 0.5}, {0, 0.5, 0.5, 1}, {0.5, 1, 0, 0.5}, {0.5, 1, 0.5, 1}};
    for (int k = 0; k < 4; k++) {
        const Bezier_Vertices* leaf = static_cast<const Bezier_Vertices*>(children[k]->Data);
        for (int m = 0; m < 4; m++) EXPECT_EQ(leaf->UV_Box[m], ranges[k][m]);
        const double u = ranges[k][0], v = ranges[k][2];
        EXPECT_TRUE(
            Vectors_Near(leaf->Vertices[0], {3 * u, Bump_Height(3 * u, 3 * v), 3 * v}, 1e-12));
    }
    Destroy_Object_List(patch);
}

TEST(BicubicPatchNets, FlatnessNeedsThreeDistinctCornersOffOneLine) {
    Bicubic_Patch* patch = Make_Patch(0, 0, 0, Flat, 0.5);
    Bezier_Net net;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) net[i][j] = {double(i), 0, double(j)};
    EXPECT_EQ(Bezier_Subpatch_Flatness(patch, net), 1);
    net[1][1].y = 0.6;
    EXPECT_EQ(Bezier_Subpatch_Flatness(patch, net), 0);
    net[1][1].y = 0;
    net[0][3] = net[0][0];  // P[0][3] on P[0][0]: P[3][3] gives the plane
    EXPECT_EQ(Bezier_Subpatch_Flatness(patch, net), 1);
    net[3][3] = net[0][0];
    EXPECT_EQ(Bezier_Subpatch_Flatness(patch, net), 0);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            net[i][j] = {double(i + j), 0, double(i + j)};  // collinear corners
    EXPECT_EQ(Bezier_Subpatch_Flatness(patch, net), 0);
    Destroy_Object_List(patch);
}

TEST(BicubicPatchIntersections, TriangleEdgeCases) {
    Bicubic_Patch* patch = Make_Patch(0, 0, 0, Flat);
    // Through the diagonal P[0][0]–P[3][3]: both triangles, one depth.
    EXPECT_TRUE(
        Same_Depths(Sorted_Depths(patch, Make_Ray({1.5, 2, 1.5}, {0, -1, 0})), {2, 2}, 1e-12));
    // Nearer than 1e-5 is not reported.
    EXPECT_TRUE(Sorted_Depths(patch, Make_Ray({1, 5e-6, 2.5}, {0, -1, 0})).empty());
    EXPECT_TRUE(
        Same_Depths(Sorted_Depths(patch, Make_Ray({1, 2e-5, 2.5}, {0, -1, 0})), {2e-5}, 1e-15));
    // Missing the root sphere counts a test and no success.
    const uint64_t tests = Stats[STAT_BICUBIC_TESTS],
                   successes = Stats[Successes_Of(STAT_BICUBIC_TESTS)];
    EXPECT_TRUE(Sorted_Depths(patch, Make_Ray({10, 5, 10}, {0, -1, 0})).empty());
    EXPECT_EQ(Stats[STAT_BICUBIC_TESTS], tests + 1);
    EXPECT_EQ(Stats[Successes_Of(STAT_BICUBIC_TESTS)], successes);
    Destroy_Object_List(patch);

    // A collapsed row: at its corners the partial derivatives are parallel.
    Bicubic_Patch* collapsed = Make_Patch(0, 0, 0, Flat);
    for (int j = 0; j < 4; j++) collapsed->Control_Points[0][j] = {0, 0, 1.5};
    Vector point, normal;
    Bezier_Surface_Normal(collapsed->Control_Points, 0, 0, point, normal);
    EXPECT_TRUE(Vectors_Near(normal, {1, 0, 0}, 0));
    Bezier_Surface_Normal(collapsed->Control_Points, 0.5, 0.5, point, normal);
    EXPECT_TRUE(Vectors_Near(normal, {0, -1, 0}, 1e-12));
    Destroy_Object_List(collapsed);
}

TEST(BicubicPatchObjects, TransformsMoveThePointsAndCopiesBuildTheirOwnTree) {
    Bicubic_Patch* patch = Make_Patch(1, 2, 2, Bump);
    Transform t;
    Scaling_Transform(&t, {2, 1, 1});
    Scale_Object(patch, {2, 1, 1}, &t);
    EXPECT_EQ(patch->Own_Transform, nullptr);
    EXPECT_TRUE(Vectors_Near(patch->Control_Points[3][2], {6, 0, 2}, 0));
    EXPECT_FLOAT_EQ(patch->Bounding_Box.Lengths.x, 6);
    Translation_Transform(&t, {0, 1, 0});
    Translate_Object(patch, {0, 1, 0}, &t);
    Rotation_Transform(&t, {0, 90, 0});
    Rotate_Object(patch, {0, 90, 0}, &t);
    EXPECT_TRUE(Vectors_Near(patch->Control_Points[3][2], {2, 1, -6}, 1e-12));
    const Trace_Result hit = Trace(patch, {1.5, 5, -3}, {0, -1, 0});
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.point.y, 1 + Bump_Height(1.5, 1.5), 0.01);  // from x = 1.5 before the scale
    EXPECT_TRUE(In_Box(patch->Bounding_Box, hit.point));
    Invert_Object(patch);
    EXPECT_TRUE(Trace(patch, {1.5, 5, -3}, {0, -1, 0}).hit);

    Object* copy = Copy_Object(patch);
    EXPECT_NE(static_cast<Bicubic_Patch*>(copy)->Node_Tree, patch->Node_Tree);
    const Trace_Result copied = Trace(copy, {1.5, 5, -3}, {0, -1, 0});
    EXPECT_TRUE(copied.hit && Vectors_Near(copied.point, hit.point, 0));
    Destroy_Object_List(copy);
    Destroy_Object_List(patch);

    Bicubic_Patch* bad = Make_Patch(0, 0, 0, Flat);
    bad->Patch_Type = 2;
    EXPECT_TRUE(Ends_With(Fatal_Text_Of_Intersection(bad, Make_Ray({1, 5, 1}, {0, -1, 0})),
                          "Bad patch type in All_Bicubic_Patch_Intersections."));
    Destroy_Object_List(bad);
}

}  // namespace
