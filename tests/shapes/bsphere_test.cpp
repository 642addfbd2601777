// The bounding-sphere tree: merging against brute-force containment, the
// shapes of small trees, the cost rule that keeps a range whole, the sort
// that survives its tolerant comparison, and the enclosure invariant of
// large random trees.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "geometry/shape_test_helpers.h"
#include "shapes/bsphere.h"
#include "shell/vyr_mem.h"

namespace {

BSphere_Node* Leaf(const Vector& centre, double radius) {
    BSphere_Node* node = new (VYR_MALLOC(sizeof(BSphere_Node), "test leaf")) BSphere_Node;
    node->Entries = 0;
    node->Centre = centre;
    node->Radius_Squared = radius * radius;
    node->Element = nullptr;
    return node;
}

// Builds over the leaves and frees the working array.
BSphere_Node* Build(const std::vector<BSphere_Node*>& leaves) {
    const int n = static_cast<int>(leaves.size());
    BSphere_Node** array = static_cast<BSphere_Node**>(
        VYR_MALLOC(2 * n * static_cast<int>(sizeof(BSphere_Node*)), "test array"));
    for (int i = 0; i < n; i++) array[i] = leaves[i];
    BSphere_Node* root = nullptr;
    Build_Bounding_Sphere_Tree(&root, n, array);
    VYR_FREE(array);
    return root;
}

bool Encloses(const BSphere_Node* outer, const BSphere_Node* inner) {
    return VDistance(outer->Centre, inner->Centre) + std::sqrt(inner->Radius_Squared) <=
           std::sqrt(outer->Radius_Squared) * (1 + 1e-12) + 1e-12;
}

// Checks the enclosure invariant below node and counts its leaves.
int Check_Subtree(const BSphere_Node* node) {
    if (node->Entries <= 0) return 1;
    int leaves = 0;
    for (int i = 0; i < node->Entries; i++) {
        EXPECT_TRUE(Encloses(node, node->Children[i]));
        leaves += Check_Subtree(node->Children[i]);
    }
    return leaves;
}

TEST(BSphere, MergeEnclosesBothSpheres) {
    Vector centre;
    double r2;
    // Two equal spheres give the second; a contained sphere is absorbed.
    Merge_Bounding_Spheres(centre, r2, {1, 2, 3}, 4.0, {1, 2, 3}, 4.0);
    EXPECT_EQ(r2, 4.0);
    Merge_Bounding_Spheres(centre, r2, {0, 0, 0}, 9.0, {1, 0, 0}, 1.0);
    EXPECT_EQ(r2, 9.0);
    EXPECT_EQ(centre.x, 0.0);
    Merge_Bounding_Spheres(centre, r2, {0, 0, 0}, 1.0, {4, 0, 0}, 1.0);
    EXPECT_TRUE(Near(centre, {2, 0, 0}, 1e-15));
    EXPECT_EQ(r2, 9.0);
    std::mt19937 random(3420);
    std::uniform_real_distribution<double> u(-5, 5), r(0.01, 3);
    for (int i = 0; i < 1000; i++) {
        BSphere_Node a{}, b{}, merged{};
        a.Centre = {u(random), u(random), u(random)};
        b.Centre = {u(random), u(random), u(random)};
        a.Radius_Squared = std::pow(r(random), 2);
        b.Radius_Squared = std::pow(r(random), 2);
        Merge_Bounding_Spheres(merged.Centre, merged.Radius_Squared, a.Centre, a.Radius_Squared,
                               b.Centre, b.Radius_Squared);
        EXPECT_TRUE(Encloses(&merged, &a) && Encloses(&merged, &b));
        // Smallest: its diameter is the larger of the span and either diameter.
        const double span = VDistance(a.Centre, b.Centre) + std::sqrt(a.Radius_Squared) +
                            std::sqrt(b.Radius_Squared);
        const double diameter = std::fmax(span, 2 * std::sqrt(std::fmax(a.Radius_Squared, b.Radius_Squared)));
        EXPECT_NEAR(2 * std::sqrt(merged.Radius_Squared), diameter, 1e-9);
    }
}

TEST(BSphere, SmallTreesAreOneRoot) {
    BSphere_Node* leaf = Leaf({1, 2, 3}, 0.5);
    BSphere_Node* root = Build({leaf});
    ASSERT_EQ(root->Entries, 1);
    EXPECT_EQ(root->Children[0], leaf);
    EXPECT_TRUE(Near(root->Centre, leaf->Centre, 0.0));
    EXPECT_EQ(root->Radius_Squared, leaf->Radius_Squared);
    Destroy_Bounding_Sphere_Tree(root);

    for (int n = 2; n <= 4; n++) {
        std::vector<BSphere_Node*> leaves;
        for (int i = 0; i < n; i++) leaves.push_back(Leaf({10.0 * (n - i), 0.5 * i, 0}, 1));
        root = Build(leaves);
        ASSERT_EQ(root->Entries, n);
        // All of them, sorted along x, the axis of widest spread.
        for (int i = 0; i < n; i++) EXPECT_EQ(root->Children[i], leaves[n - 1 - i]) << n;
        EXPECT_EQ(Check_Subtree(root), n);
        Destroy_Bounding_Sphere_Tree(root);
    }

    // Spheres far larger than their spread cost more cut than whole: one
    // node of five children.
    std::vector<BSphere_Node*> big;
    for (int i = 0; i < 5; i++) big.push_back(Leaf({0.01 * i, 0, 0}, 10));
    root = Build(big);
    EXPECT_EQ(root->Entries, 5);
    Destroy_Bounding_Sphere_Tree(root);
}

// Leaves in clusters, with many centres equal within the comparison's
// tolerance (the case an ordinary sort must not be given), give trees whose
// spheres enclose their children and that hold every leaf once.
TEST(BSphere, LargeTreesEncloseEveryLeaf) {
    std::mt19937 random(3421);
    std::uniform_real_distribution<double> u(-10, 10), r(0.1, 1);
    for (int n : {5, 37, 1000}) {
        std::vector<BSphere_Node*> leaves;
        for (int i = 0; i < n; i++) {
            const double x = (i % 3 == 0) ? 1.0 + 1e-11 * (i % 7) : u(random);
            leaves.push_back(Leaf({x, u(random), u(random)}, r(random)));
        }
        BSphere_Node* root = Build(leaves);
        EXPECT_EQ(Check_Subtree(root), n);
        EXPECT_GT(root->Entries, 0);
        Destroy_Bounding_Sphere_Tree(root);
    }
    // Comparing within the tolerance.
    BSphere_Node a{}, b{};
    BSphere_Sort_Axis = 1;
    a.Centre = {0, 1.0, 0};
    b.Centre = {5, 1.0 + 5e-11, -5};
    EXPECT_EQ(Compare_BSphere_Elements(&a, &b), 0);
    b.Centre.y = 1.0 + 2e-10;
    EXPECT_EQ(Compare_BSphere_Elements(&a, &b), -1);
    EXPECT_EQ(Compare_BSphere_Elements(&b, &a), 1);
}

}  // namespace
