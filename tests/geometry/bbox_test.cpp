// The bounding hierarchy: the shapes of trees the surface-area build makes,
// its limits (children per node, not-a-number centres, equal centres), the
// frame build with its counts and threshold, box transforms, the priority
// queue against a sorted oracle, the slab test, the walk's visibility
// filters, and the walk against a brute-force loop over a random scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "geometry_test_helpers.h"
#include "frame_test_fixture.h"
#include "probe_object.h"
#include "render/lighting.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

// Checks the bounding hierarchy from the build through the queue to the walk. Build turns plain
// boxes into leaves whose links carry numbers, and Shape_Of, Collect_Leaf_Ids and Tree_Text read
// the finished tree back for comparison. Build_By_Hand is a slow second build whose trees must
// match the fast one byte for byte. The fixtures put probes or real shapes into the parsed scene,
// build the frame tree and walk it with rays, with a loop over the objects as judge in the random
// scenes. Options, statistics and the sort axis are globals, so tests set them first or compare
// differences.
BBox Make_BBox(float x, float y, float z, float lx, float ly, float lz) {
    BBox box;
    box.Lower = {x, y, z};
    box.Lengths = {lx, ly, lz};
    return box;
}

BBox Unit_Box_At(float x) { return Make_BBox(x, 0, 0, 1, 1, 1); }

BBox_Node* Leaf(const BBox& box, bool infinite = false) {
    // A node without entries is what the readers below take for a leaf. Once built into a tree, it
    // is freed with the root by Destroy_BBox_Tree.
    BBox_Node* leaf = Create_BBox_Node(0);
    leaf->Box = box;
    leaf->Infinite = infinite;
    return leaf;
}

// Builds over leaves with the given boxes; the leaves carry their index
// (plus one) as their link, so that the tree can be read back.
BBox_Node* Build(const std::vector<BBox>& finite_boxes,
                 const std::vector<BBox>& infinite_boxes = {}) {
    const int n = static_cast<int>(finite_boxes.size());
    const int m = static_cast<int>(infinite_boxes.size());
    const int pointer = static_cast<int>(sizeof(BBox_Node*));
    // The finite array has room for 2n pointers though n are filled here, while the infinite one
    // holds just its leaves. An empty group passes a null array.
    BBox_Node** finite =
        n > 0 ? static_cast<BBox_Node**>(VYR_MALLOC(2 * n * pointer, "test leaves")) : nullptr;
    BBox_Node** infinite =
        m > 0 ? static_cast<BBox_Node**>(VYR_MALLOC(m * pointer, "test leaves")) : nullptr;
    for (int i = 0; i < n; i++) {
        finite[i] = Leaf(finite_boxes[i]);
        // Counting from 1 leaves 0 free for a null link, and infinite leaves count down from -1,
        // so one number tells both the group and the index.
        finite[i]->Link = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    }
    for (int i = 0; i < m; i++) {
        infinite[i] = Leaf(infinite_boxes[i], true);
        infinite[i]->Link = reinterpret_cast<void*>(static_cast<intptr_t>(-(i + 1)));
    }
    BBox_Node* root = nullptr;
    Build_BBox_Tree(&root, n, finite, m, infinite);
    // The arrays go back here, but the leaves live on in the tree.
    if (finite) VYR_FREE(finite);
    if (infinite) VYR_FREE(infinite);
    return root;
}

// Appends the links from left to right without clearing the list. In a frame tree the links are
// object pointers, so the same walk shows which objects were bounded.
void Collect_Leaf_Ids(const BBox_Node* node, std::vector<intptr_t>& ids) {
    if (node->Entries == 0) {
        ids.push_back(reinterpret_cast<intptr_t>(node->Link));
        return;
    }
    for (int i = 0; i < node->Entries; i++) Collect_Leaf_Ids(Node_Children(node)[i], ids);
}

// The tree as text: a leaf is its id, a node its children in brackets.
std::string Shape_Of(const BBox_Node* node) {
    if (node->Entries == 0) return std::to_string(reinterpret_cast<intptr_t>(node->Link));
    std::string text = "[";
    for (int i = 0; i < node->Entries; i++) {
        if (i) text += " ";
        text += Shape_Of(Node_Children(node)[i]);
    }
    return text + "]";
}

bool Encloses(const BBox& outer, const BBox& inner) {
    for (int a = 0; a < 3; a++) {
        if (inner.Lower[a] < outer.Lower[a]) return false;
        // The upper edges are added in double, as a sum in single precision could round and hide a
        // small overhang. Comparisons with a NaN are false, so an edge that is one counts as
        // enclosed.
        if (double(inner.Lower[a]) + inner.Lengths[a] > double(outer.Lower[a]) + outer.Lengths[a])
            return false;
    }
    return true;
}

// Every node encloses its children and counts at most the node limit.
void Check_Node_Invariants(const BBox_Node* node, int& largest) {
    if (node->Entries == 0) return;
    // The maximum grows over the whole walk, so the caller starts it at 0. Infinite nodes are left
    // out of the box check below but not out of this count.
    largest = std::max<int>(largest, node->Entries);
    for (int i = 0; i < node->Entries; i++) {
        const BBox_Node* child = Node_Children(node)[i];
        if (!node->Infinite) {
            EXPECT_TRUE(Encloses(node->Box, child->Box));
        }
        Check_Node_Invariants(child, largest);
    }
}

TEST(BuildBBoxTree, ShapesOfSmallTrees) {
    auto row = [](int count, float spacing) {
        std::vector<BBox> boxes;
        for (int i = 0; i < count; i++) boxes.push_back(Unit_Box_At(spacing * i));
        return boxes;
    };
    struct Case {
        const char* name;
        std::vector<BBox> finite, infinite;
        const char* shape;
    };
    const BBox everywhere = Make_BBox(-1e10f, -1e10f, -1e10f, 2e10f, 2e10f, 2e10f);
    // Two groups of four on a diagonal, spread as far on y as on x: x wins
    // the tie, so the group of the first four boxes comes first.
    std::vector<BBox> diagonal;
    // The lower edges on y run from 40 to 70 and then from 0 to 30, so a sort on y would put boxes
    // 5 to 8 first.
    for (int i = 0; i < 8; i++)
        diagonal.push_back(Make_BBox(10 * i, 10 * ((i + 4) % 8), 0, 1, 1, 1));
    // Nine equal boxes cost 9 areas wherever they are cut, against a limit of 6, so they stay in
    // one node. Split_By_Hand shows the same sums for the spread rows.
    const Case cases[] = {
        {"one object: a node with one child", row(1, 10), {}, "[1]"},
        {"four objects: one node, no split", row(4, 10), {}, "[1 2 3 4]"},
        {"five spread boxes: no split pays", row(5, 10), {}, "[1 2 3 4 5]"},
        {"eight spread boxes: two nodes of four", row(8, 10), {}, "[[1 2 3 4] [5 6 7 8]]"},
        {"equal boxes keep their order in one node", std::vector<BBox>(9, Unit_Box_At(0)), {},
         "[1 2 3 4 5 6 7 8 9]"},
        {"equal spread on x and y: sorted on x", diagonal, {}, "[[1 2 3 4] [5 6 7 8]]"},
        {"only infinite objects", {}, {everywhere, everywhere}, "[-1 -2]"},
        {"mixed: the infinite node comes first", row(8, 10), {everywhere},
         "[[-1] [1 2 3 4] [5 6 7 8]]"},
    };
    for (const Case& c : cases) {
        BBox_Node* root = Build(c.finite, c.infinite);
        ASSERT_NE(root, nullptr) << c.name;
        EXPECT_EQ(Shape_Of(root), c.shape) << c.name;
        // One infinite leaf is enough to mark the root infinite, and the infinite group is then
        // the first child.
        EXPECT_EQ(root->Infinite, c.infinite.empty() ? 0 : 1) << c.name;
        if (!c.infinite.empty()) {
            EXPECT_EQ(Node_Children(root)[0]->Infinite, 1) << c.name;
        }
        int largest = 0;
        Check_Node_Invariants(root, largest);
        Destroy_BBox_Tree(root);
    }
    EXPECT_EQ(Build({}), nullptr) << "no leaves, no tree";

    // The spread row of eight: the enclosing box of the root is exact.
    BBox_Node* root = Build(row(8, 10));
    EXPECT_EQ(root->Box.Lower.x, 0.0f);
    // The last box starts at 70 and is 1 long.
    EXPECT_EQ(root->Box.Lengths.x, 71.0f);
    EXPECT_EQ(root->Box.Lengths.y, 1.0f);
    Destroy_BBox_Tree(root);
}

// The build done the plain way, as the reference for the fast one: each
// range stably sorted by Compare_BBox_Centres on its widest axis, split where
// the area cost is least, level after level.
int Widest_Axis_By_Hand(const std::vector<BBox_Node*>& a, int first, int end) {
    double lower[3] = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE}, upper[3] = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    for (int i = first; i < end; i++)
        for (int axis = 0; axis < 3; axis++) {
            // The upper edge is rounded to single precision before it is compared. An edge that is
            // a NaN moves no bound.
            const float high = a[i]->Box.Lower[axis] + a[i]->Box.Lengths[axis];
            if (a[i]->Box.Lower[axis] < lower[axis]) lower[axis] = a[i]->Box.Lower[axis];
            if (high > upper[axis]) upper[axis] = high;
        }
    // A later axis has to be strictly wider to win, so ties go to x before y and to y before z.
    int widest = 0;
    for (int axis = 1; axis < 3; axis++)
        if (upper[axis] - lower[axis] > upper[widest] - lower[widest]) widest = axis;
    return widest;
}

// Sorts a range and either makes one node of it or splits it and handles both halves. True means
// the range became a single node, which is then in *out; after false the new nodes stand at the
// end of a, where they form the next level.
bool Split_By_Hand(BBox_Node** out, std::vector<BBox_Node*>& a, int first, int end) {
    const int n = end - first;
    // Compare_BBox_Centres reads this global, so it must be set before the sort. The halves set it
    // anew for their own widest axis.
    BBox_Sort_Axis = Widest_Axis_By_Hand(a, first, end);
    // A stable sort keeps boxes with equal centres in the order they came, so the tree depends on
    // nothing but its input.
    std::stable_sort(a.begin() + first, a.begin() + end,
                     [](const BBox_Node* x, const BBox_Node* y) { return Compare_BBox_Centres(x, y) < 0; });
    std::vector<double> left(n), right(n);
    // left[i] is the area around the first i + 1 boxes and right[i] the area around those from i
    // on; the second call therefore runs backwards, from the last box to the first.
    Compute_Area_Tables(a.data(), first, end - 1, left.data());
    Compute_Area_Tables(a.data(), end - 1, first, right.data());
    // The cost of not splitting. Five unit boxes 10 apart have a half area of 83, so the limit is
    // 2 * 83 = 166, and the best cut, two against three, costs 2 * 23 + 3 * 43 = 175: no split.
    // Eight boxes give 5 * 143 = 715 against 8 * 63 = 504 for the middle cut, so they split.
    double best = (n - 3) * right[0];
    int best_index = -1;
    // Stops one short of the end so that both sides hold a box.
    for (int i = 0; i < n - 1; i++) {
        const double cost = (i + 1) * left[i] + (n - i - 1) * right[i + 1];
        // Of equal costs the first cut wins, and a cost that is a NaN is passed over.
        if (cost < best) {
            best = cost;
            best_index = first + i;
        }
    }
    if (n > 4 && best_index >= 0) {
        // The first half goes first, so nodes are added from left to right. Adding to a may move
        // its storage, which is why the ranges are indices and not pointers.
        Split_By_Hand(out, a, first, best_index + 1);
        Split_By_Hand(out, a, best_index + 1, end);
        return false;
    }
    BBox_Node* node = Create_BBox_Node(n);
    for (int i = 0; i < n; i++) Node_Children(node)[i] = a[first + i];
    Compute_Enclosing_BBox(node->Box, a.data(), first, end);
    a.push_back(node);
    *out = node;
    return true;
}

// Needs at least one box, since Split_By_Hand reads the area of the whole range.
BBox_Node* Build_By_Hand(const std::vector<BBox>& boxes) {
    std::vector<BBox_Node*> a;
    for (size_t i = 0; i < boxes.size(); i++) {
        a.push_back(Leaf(boxes[i]));
        a.back()->Link = reinterpret_cast<void*>(static_cast<intptr_t>(i + 1));
    }
    BBox_Node* root = nullptr;
    int first = 0, end = static_cast<int>(a.size());
    // A pass that splits leaves its nodes behind the old range, and they become the next range.
    // Eight spread boxes at places 0 to 7 give two nodes at 8 and 9; the next pass joins these
    // into the node at 10, the root.
    while (!Split_By_Hand(&root, a, first, end)) {
        first = end;
        end = static_cast<int>(a.size());
    }
    return root;
}

// The tree with every box's bytes.
std::string Tree_Text(const BBox_Node* node) {
    // Bytes tell -0.0 from 0.0 and let two boxes with the same NaN count as equal, neither of
    // which == on floats would do.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&node->Box);
    std::string text = Shape_Of(node) + "{";
    for (size_t i = 0; i < sizeof node->Box; i++) text += std::to_string(bytes[i]) + ",";
    text += "}";
    if (node->Entries > 0)
        for (int i = 0; i < node->Entries; i++) text += Tree_Text(Node_Children(node)[i]);
    return text;
}

TEST(BuildBBoxTree, BuildsTheTreeOfSortingEveryRange) {
    const float nan = std::nanf("");
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-50, 50);
    // Nine whole values, from -4 to 4.
    const auto coarse = [&random] { return float(random() % 9) - 4.0f; };
    struct Scene {
        const char* name;
        std::function<BBox(int)> box;
        int n;
    } scenes[] = {
        {"random", [&](int) { return Make_BBox(unit(random), unit(random), unit(random), 1, 2, 1.5f); }, 3000},
        // Few distinct centres: long runs of equal keys on every axis.
        {"coarse grid", [&](int) { return Make_BBox(coarse(), coarse(), coarse(), 1, 1, 1); }, 2000},
        {"odd boxes",
         [&](int i) {
             BBox b = Make_BBox(coarse(), float(i % 5), unit(random), 1, 1, 1);
             // Box 0 meets all four conditions. The periods share no factor, so other boxes
             // combine them too: box 77 has both the NaN corner and the signed zero on x.
             if (i % 7 == 0) b.Lower.y = nan;
             if (i % 11 == 0) b.Lower.x = -0.0f, b.Lengths.x = 0.0f;
             if (i % 13 == 0) b.Lower.z = 0.0f, b.Lengths.z = -0.0f;
             if (i % 17 == 0) b.Lengths.x = nan;
             return b;
         },
         1500},
        {"tiny", [&](int) { return Make_BBox(coarse(), 0, 0, 1, 1, 1); }, 7},
    };
    for (const Scene& scene : scenes) {
        std::vector<BBox> boxes;
        // The boxes are drawn once and both builds get the same list, so the comparison does not
        // depend on the numbers a platform's distribution returns.
        for (int i = 0; i < scene.n; i++) boxes.push_back(scene.box(i));
        BBox_Node* fast = Build(boxes);
        BBox_Node* by_hand = Build_By_Hand(boxes);
        EXPECT_EQ(Tree_Text(fast), Tree_Text(by_hand)) << scene.name;
        Destroy_BBox_Tree(fast);
        Destroy_BBox_Tree(by_hand);
    }
}

TEST(BuildBBoxTree, NoNodeCountsMoreThanItsLimit) {
    struct Case {
        const char* name;
        int finite, infinite;
    };
    // Equal boxes never pay for a split, so without the limit each case
    // would make one node of every leaf.
    const Case cases[] = {
        {"40000 equal boxes", 40000, 0},
        {"a full root and an infinite object", MAX_BBOX_NODE_ENTRIES, 1},
        {"40000 infinite objects", 0, 40000},
    };
    for (const Case& c : cases) {
        // In the second case the finite leaves already fill a node, so the infinite group would be
        // one child too many beside them.
        BBox_Node* root = Build(std::vector<BBox>(c.finite, Unit_Box_At(3)),
                                std::vector<BBox>(c.infinite, Unit_Box_At(-5)));
        int largest = 0;
        Check_Node_Invariants(root, largest);
        EXPECT_LE(largest, MAX_BBOX_NODE_ENTRIES) << c.name;
        std::vector<intptr_t> ids;
        Collect_Leaf_Ids(root, ids);
        std::sort(ids.begin(), ids.end());
        // Sorted, the numbers run from the most negative up to -1 and then from 1 upwards, so a
        // lost or doubled leaf shows as a difference.
        std::vector<intptr_t> expected;
        for (int i = c.infinite; i >= 1; i--) expected.push_back(-i);
        for (int i = 1; i <= c.finite; i++) expected.push_back(i);
        EXPECT_EQ(ids, expected) << c.name << ": every leaf exactly once";
        Destroy_BBox_Tree(root);
    }
}

TEST(BuildBBoxTree, CentresThatAreNotNumbersKeepTheSortSound) {
    // Compare_BBox_Centres must be a strict weak order over every key.
    const float nan = std::nanf("");
    // The NaN comes in through the corner or through the length; both make the centre a NaN.
    const std::vector<BBox> boxes = {Unit_Box_At(1),  Unit_Box_At(nan),
                                     Unit_Box_At(-2), Unit_Box_At(nan),
                                     Unit_Box_At(1),  Make_BBox(0, 0, 0, nan, 1, 1)};
    std::vector<BBox_Node*> nodes;
    for (const BBox& b : boxes) nodes.push_back(Leaf(b));
    BBox_Sort_Axis = 0;
    auto less = [](BBox_Node* a, BBox_Node* b) { return Compare_BBox_Centres(a, b) < 0; };
    // Checks that no box precedes itself, that swapping two boxes turns the sign, and, over three
    // boxes, that both order and equality carry over. If a NaN were equal to everything, 1 and -2
    // would each tie with it and yet differ, and a standard sort has no defined behaviour with
    // such an order.
    for (BBox_Node* a : nodes) {
        EXPECT_FALSE(less(a, a));
        for (BBox_Node* b : nodes) {
            EXPECT_EQ(Compare_BBox_Centres(a, b), -Compare_BBox_Centres(b, a));
            for (BBox_Node* c : nodes) {
                if (less(a, b) && less(b, c)) {
                    EXPECT_TRUE(less(a, c));
                }
                const bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                if (ab && bc) {
                    EXPECT_TRUE(!less(a, c) && !less(c, a));
                }
            }
        }
    }
    // No tree holds these leaves, so they are freed one by one.
    for (BBox_Node* n : nodes) Destroy_BBox_Tree(n);

    // A build over such boxes still holds every leaf once.
    std::vector<BBox> many;
    std::mt19937 random(5);
    for (int i = 0; i < 200; i++)
        many.push_back(i % 7 == 0 ? Unit_Box_At(nan) : Unit_Box_At(float(random() % 1000)));
    BBox_Node* root = Build(many);
    std::vector<intptr_t> ids;
    Collect_Leaf_Ids(root, ids);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), many.size());
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(ids[i], intptr_t(i + 1));
    // The same input builds the same tree.
    BBox_Node* again = Build(many);
    EXPECT_EQ(Shape_Of(root), Shape_Of(again));
    Destroy_BBox_Tree(root);
    Destroy_BBox_Tree(again);
}

// Sets up the options and the parsed scene of a frame build and restores
// them afterwards.
class FrameBuild : public Frame_Test {
protected:
    // The 25 is the object count the first test below works around: 24 objects give no tree, and
    // 25 can.
    FrameBuild() : Frame_Test(25) {}

    // Prepends an object to the scene list.
    void Add(Object* object) {
        // The list ends up in the reverse order of the calls, which is why the counting test adds
        // its probes from the last to the first.
        object->Sibling = Parsed_Scene.Objects;
        Parsed_Scene.Objects = object;
    }
    Probe* Add_Probe_At(float x) {
        Probe* probe = Create_Probe();
        probe->Bounding_Box = Unit_Box_At(x);
        Add(probe);
        return probe;
    }
};

TEST_F(FrameBuild, BelowTheThresholdNoTreeAndBoundingStaysOff) {
    for (int i = 0; i < 24; i++) Add_Probe_At(float(i));
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    EXPECT_EQ(Scene_BBox_Root, nullptr);
    // Bounding is 0 after a build below the threshold, and the next build makes no tree even with
    // enough objects. One appears when the option is set back to 1.
    EXPECT_EQ(Current_Options.Bounding, 0);
    EXPECT_EQ(Number_Of_Finite_Objects, 24);

    Add_Probe_At(30);  // now at the threshold, but bounding is off for the render
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    EXPECT_EQ(Scene_BBox_Root, nullptr);

    Current_Options.Bounding = 1;
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    ASSERT_NE(Scene_BBox_Root, nullptr);
    EXPECT_EQ(Current_Options.Bounding, 1);
}

TEST_F(FrameBuild, CountsObjectsAndLightsAndBoundsLooksLikeShapes) {
    Current_Options.Bounding_Threshold = 1;
    // Eight unit boxes at x = 0, 10, ..., 70, added in scene order.
    std::vector<Probe*> probes;
    // Inserting at the front of the vector mirrors the prepend in Add, so probes[i] is the box at
    // x = 10i.
    for (int i = 7; i >= 0; i--) probes.insert(probes.begin(), Add_Probe_At(10.0f * i));
    Probe* plane_like = Add_Probe_At(0);
    plane_like->Flags |= FLAG_INFINITE;

    // A light with a looks-like shape is bounded by the shape; one without
    // is counted as a light only.
    auto make_light = [](Object* shape) {
        // A C++ object in memory from VYR_MALLOC, because it ends in Destroy_Object_List and not
        // in delete.
        Light_Source* light = new (VYR_MALLOC(sizeof(Light_Source), "light")) Light_Source;
        Init_Object_Header(light, &Probe_Methods);  // never intersected here
        light->Type = KIND_LIGHT_SOURCE;
        light->looks_like = shape;
        return light;
    };
    // The shape is not added to the scene list; the build can reach it through the light alone.
    Probe* shape = Create_Probe();
    shape->Bounding_Box = Unit_Box_At(1000);
    Light_Source* with_shape = make_light(shape);
    Light_Source* bare = make_light(nullptr);
    Add(with_shape);
    Add(bare);

    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    // The nine are the eight probes and the light's shape. The plane-like probe is counted apart,
    // and the light with a shape counts as a light as well.
    EXPECT_EQ(Number_Of_Finite_Objects, 9);
    EXPECT_EQ(Number_Of_Infinite_Objects, 1);
    EXPECT_EQ(Number_Of_Light_Sources, 2);
    ASSERT_NE(Scene_BBox_Root, nullptr);
    EXPECT_EQ(Scene_BBox_Root->Infinite, 1);
    const BBox_Node* infinite_node = Node_Children(Scene_BBox_Root)[0];
    ASSERT_EQ(infinite_node->Entries, 1);
    EXPECT_EQ(Node_Object(Node_Children(infinite_node)[0]), plane_like);

    std::vector<intptr_t> leaves;
    Collect_Leaf_Ids(Scene_BBox_Root, leaves);
    EXPECT_EQ(leaves.size(), 10u);
    // The leaf links to the shape and not to the light that carries it.
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), reinterpret_cast<intptr_t>(shape)),
              leaves.end());
    EXPECT_EQ(std::find(leaves.begin(), leaves.end(), reinterpret_cast<intptr_t>(with_shape)),
              leaves.end());
    Destroy_Frame_BBox_Tree();
    EXPECT_EQ(Scene_BBox_Root, nullptr);

    // Without the light's shape and the infinite object, the eight boxes
    // form a root of two nodes of four.
    Parsed_Scene.Objects = plane_like->Sibling;  // the eight probes
    plane_like->Sibling = nullptr;
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    ASSERT_EQ(Scene_BBox_Root->Entries, 2);
    for (int i = 0; i < 2; i++) {
        const BBox_Node* half = Node_Children(Scene_BBox_Root)[i];
        ASSERT_EQ(half->Entries, 4);
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(Node_Object(Node_Children(half)[j]), probes[4 * i + j]);
    }
    Destroy_BBox_Tree(Scene_BBox_Root);
    Scene_BBox_Root = nullptr;
    shape->Sibling = nullptr;
    // The shape is freed by itself, so the light gives up its pointer first.
    with_shape->looks_like = nullptr;
    Destroy_Object_List(shape);
    Destroy_Object_List(bare);  // bare, with_shape, plane_like
}

TEST(TransformBBox, MapsTheCornersAndClampsTheInfiniteBox) {
    Transform rotate;
    Rotation_Transform(&rotate, Vector{0, 0, 45});
    BBox box = Make_BBox(-1, -1, -1, 2, 2, 2);
    Transform_BBox(box, &rotate);
    const double half_diagonal = std::sqrt(2.0);
    // The corner (1, 1) turns onto an axis at a distance of sqrt 2. The turn is about z, so the z
    // edges stay put.
    EXPECT_NEAR(box.Lower.x, -half_diagonal, 1e-6);
    EXPECT_NEAR(box.Lengths.y, 2 * half_diagonal, 1e-6);
    EXPECT_EQ(box.Lower.z, -1.0f);
    // Boxing the turned box again does not give the first one back: its corners, at sqrt 2 on both
    // axes, turn to a distance of 2.
    Inverse_Transform_BBox(box, &rotate);
    EXPECT_NEAR(box.Lower.x, -2.0, 1e-6) << "the rotated box of the rotated box";

    BBox same = Make_BBox(1, 2, 3, 4, 5, 6);
    Transform_BBox(same, nullptr);
    EXPECT_EQ(same.Lower.y, 2.0f);

    Transform turn;
    Rotation_Transform(&turn, Vector{30, 60, 10});
    BBox everywhere;
    Make_Infinite_BBox(everywhere);
    Transform_BBox(everywhere, &turn);
    // The turn would carry corners past 1e10, so the box has to be clamped. The small allowance
    // covers the rounding of its floats.
    for (int a = 0; a < 3; a++) {
        EXPECT_GE(everywhere.Lower[a], -1e10f);
        EXPECT_LE(double(everywhere.Lower[a]) + everywhere.Lengths[a], 1e10 * (1 + 1e-7));
    }
}

TEST(PriorityQueue, PopsInDepthOrderAgainstASortedOracle) {
    Priority_Queue* queue = Create_Priority_Queue(4);
    std::mt19937 random(11);
    std::vector<double> oracle;
    // Interleaved inserts and pops, with many equal depths, through growth.
    for (int round = 0; round < 2000; round++) {
        // Two inserts for one pop on average, so the queue outgrows its 4 entries while it is also
        // being popped.
        if (random() % 3 != 0 || oracle.empty()) {
            // There are just 50 possible values, -10 to 39, so ties and negative depths are
            // common.
            const double depth = double(random() % 50) - 10.0;
            Insert_Priority_Queue(queue, depth, nullptr);
            oracle.push_back(depth);
        } else {
            double depth;
            BBox_Node* node;
            Pop_Priority_Queue(queue, &depth, &node);
            // The oracle compares depths alone; the order among equal depths is a matter for the
            // next test.
            auto least = std::min_element(oracle.begin(), oracle.end());
            EXPECT_EQ(depth, *least);
            oracle.erase(least);
        }
        ASSERT_EQ(queue->Count, int(oracle.size()));
    }
    // Setting the count empties the queue at once, and the pop that follows must end in the fatal
    // error.
    queue->Count = 0;
    EXPECT_TRUE(Ends_With(Fatal_Text_Of([&] {
                  double depth;
                  BBox_Node* node;
                  Pop_Priority_Queue(queue, &depth, &node);
              }),
                          "Error: priority queue is empty."));
    Destroy_Priority_Queue(queue);
    Destroy_Priority_Queue(nullptr);
}

TEST(PriorityQueue, EqualDepthsFollowTheTieRule) {
    // Four entries of one depth come out first, fourth, third, second: a
    // sift-down takes the right child unless the left is strictly nearer.
    BBox_Node nodes[4];
    Priority_Queue* queue = Create_Priority_Queue(8);
    for (BBox_Node& node : nodes) Insert_Priority_Queue(queue, 1.0, &node);
    std::vector<BBox_Node*> order;
    while (queue->Count > 0) {
        double depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &depth, &node);
        order.push_back(node);
    }
    // The first pop moves the fourth entry to the top, where its equals do not displace it, so it
    // comes next. Then the third moves up and leaves the second for last.
    EXPECT_EQ(order, (std::vector<BBox_Node*>{&nodes[0], &nodes[3], &nodes[2], &nodes[1]}));

    // Depths 1, 2, 2, 5: after the first pop the 5 sinks past two equal
    // children and swaps with the right one, so the later 2 comes out next.
    const double depths[4] = {1, 2, 2, 5};
    for (int i = 0; i < 4; i++) Insert_Priority_Queue(queue, depths[i], &nodes[i]);
    order.clear();
    while (queue->Count > 0) {
        double depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &depth, &node);
        order.push_back(node);
    }
    EXPECT_EQ(order, (std::vector<BBox_Node*>{&nodes[0], &nodes[2], &nodes[1], &nodes[3]}));
    Destroy_Priority_Queue(queue);
}

TEST(PriorityQueue, TheFrameQueueDoublesOnceFor300Entries) {
    Create_Frame_Queue();
    ASSERT_EQ(Scene_Priority_Queue->Capacity, 256);
    // The counters run on from whatever happened before, so the test takes differences.
    const uint64_t growths = Stats[STAT_PQUEUE_GROWTHS];
    const uint64_t insertions = Stats[STAT_PQUEUE_INSERTIONS];
    // The falling depths make each entry the new minimum, so each insert has to climb to the top
    // of the heap.
    for (int i = 0; i < 300; i++) Insert_Priority_Queue(Scene_Priority_Queue, 300 - i, nullptr);
    EXPECT_EQ(Scene_Priority_Queue->Capacity, 512);
    EXPECT_EQ(Stats[STAT_PQUEUE_GROWTHS] - growths, 1u);
    EXPECT_EQ(Stats[STAT_PQUEUE_INSERTIONS] - insertions, 300u);
    Destroy_Frame_Queue();
    EXPECT_EQ(Scene_Priority_Queue, nullptr);
    // A second call finds no queue and must do nothing.
    Destroy_Frame_Queue();
}


TEST(SlabTest, EnqueuesAtTheEntryDepthOrNotAtAll) {
    struct Case {
        const char* name;
        Vector origin, direction;
        bool enqueued;
        double depth;
    };
    // The box [0, 1] x [0, 1] x [0, 1].
    const Case cases[] = {
        {"in front", {-2, 0.5, 0.5}, {1, 0, 0}, true, 2.0},
        {"origin inside: negative entry", {0.5, 0.5, 0.5}, {0, 0, 1}, true, -0.5},
        {"origin inside, oblique", {0.5, 0.25, 0.5}, {1, 1, 0}, true, -0.25},
        {"origin inside, no direction", {0.5, 0.5, 0.5}, {0, 0, 0}, true, -2e10},
        {"behind the origin", {2, 0.5, 0.5}, {1, 0, 0}, false, 0},
        {"missed beside", {-2, 3, 0.5}, {1, 0, 0}, false, 0},
        {"touched at one depth: an edge", {0, 2, 0.5}, {1, -1, 0}, true, 1.0},
        {"parallel, origin on the face plane", {-2, 1, 0.5}, {1, 0, 0}, true, 2.0},
        {"parallel, just outside the face", {-2, 1.0000001, 0.5}, {1, 0, 0}, false, 0},
        {"exit exactly at the origin", {1, 0.5, 0.5}, {1, 0, 0}, false, 0},
    };
    BBox_Node node = {0, 0, Make_BBox(0, 0, 0, 1, 1, 1), nullptr};
    Priority_Queue* queue = Create_Priority_Queue(4);
    // The depth is the largest of the entry depths over the axes: for the oblique ray from inside,
    // -0.5 on x and -0.25 on y give -0.25. In the edge case x spans 0 to 1 and y spans 1 to 2,
    // which meet in the single depth 1 and still count. An exit at depth 0 does not.
    for (const Case& c : cases) {
        const Ray ray = Make_Ray(c.origin, c.direction);
        Ray_Info info;
        Init_Ray_Info(&ray, &info);
        queue->Count = 0;
        const uint64_t tests = Stats[STAT_BBOX_TESTS];
        const uint64_t successes = Stats[Successes_Of(STAT_BBOX_TESTS)];
        Test_And_Enqueue_Node(queue, &node, node.Box, &info);
        EXPECT_EQ(queue->Count, c.enqueued ? 1 : 0) << c.name;
        EXPECT_EQ(Stats[STAT_BBOX_TESTS] - tests, 1u) << c.name;
        EXPECT_EQ(Stats[Successes_Of(STAT_BBOX_TESTS)] - successes, c.enqueued ? 1u : 0u) << c.name;
        // The heap's top sits at index 1. Without the check on the count, a failed case would
        // compare an entry left over from an earlier one.
        if (c.enqueued && queue->Count == 1) {
            EXPECT_DOUBLE_EQ(queue->Entries[1].Depth, c.depth) << c.name;
        }
    }
    // Along a zero direction component the box's upper face is the exact
    // sum of its floats, as along the other axes: 16777216 + 1 would round to
    // 16777216 in single precision and cut the box's upper half away.
    BBox_Node high = {0, 0, Make_BBox(0, 16777216, 0, 1, 1, 1), nullptr};
    for (const double y : {16777216.0, 16777216.5, 16777217.0, 16777217.5}) {
        const Ray ray = Make_Ray({-2, y, 0.5}, {1, 0, 0});
        Ray_Info info;
        Init_Ray_Info(&ray, &info);
        queue->Count = 0;
        Test_And_Enqueue_Node(queue, &high, high.Box, &info);
        // The top face at 16777217 still belongs to the box; half a unit above it does not.
        EXPECT_EQ(queue->Count, y <= 16777217.0 ? 1 : 0) << "y " << y;
    }

    // An infinite node goes in at -1e7 without a test.
    BBox_Node infinite = {1, 0, Make_BBox(5, 5, 5, 1, 1, 1), nullptr};
    const Ray away = Make_Ray({0, 0, 0}, {-1, 0, 0});
    Ray_Info info;
    Init_Ray_Info(&away, &info);
    queue->Count = 0;
    const uint64_t tests = Stats[STAT_BBOX_TESTS];
    Test_And_Enqueue_Node(queue, &infinite, infinite.Box, &info);
    ASSERT_EQ(queue->Count, 1);
    EXPECT_EQ(queue->Entries[1].Depth, -1e7);
    EXPECT_EQ(Stats[STAT_BBOX_TESTS], tests);
    Destroy_Priority_Queue(queue);
}

// A scene of probes under a frame tree, walked with Intersect_BBox_Tree.
class TreeWalk : public FrameBuild {
protected:
    void SetUp() override {
        FrameBuild::SetUp();
        // Set after the base setup, so that even the two targets of the visibility test get a
        // tree.
        Current_Options.Bounding_Threshold = 1;
        Create_Frame_Queue();
    }
    void TearDown() override {
        Destroy_Frame_Queue();
        // The visibility test changes these globals; left set, they would filter the walks of
        // later tests.
        Reflection_Ray_Flag = 0;
        Photon_Pass_Active = 0;
        FrameBuild::TearDown();
    }
    // A probe whose box spans x in [x, x + 1] and which is hit at depth x
    // by rays from the origin along +x.
    Probe* Add_Target(double x) {
        // The probe keeps a pointer to its depth, so the value has an allocation of its own: a
        // plain vector of doubles would move its contents as it grows.
        depths_.push_back(std::unique_ptr<double>(new double(x)));
        Probe* probe = Add_Probe_At(float(x));
        // The box from Add_Probe_At runs from 0 to 1 on y and z, which would put the ray along its
        // edge. This one has the ray through its middle.
        probe->Bounding_Box.Lower = {float(x), -1, -1};
        probe->Bounding_Box.Lengths = {1, 2, 2};
        probe->Depths = depths_.back().get();
        probe->Depth_Count = 1;
        return probe;
    }
    // The object the walk hits along +x from (start, 0, 0), or null.
    Object* Walk(double limit, int shadow_flag, double* depth = nullptr, double start = 0) {
        const Ray ray = Make_Ray({start, 0, 0}, {1, 0, 0});
        Intersection best;
        // On entry the depth is the limit of the search, and after a hit it is the depth found.
        best.Depth = limit;
        Object* hit = nullptr;
        const int found = Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &hit, shadow_flag);
        // The return value and the object must agree on whether there was a hit.
        EXPECT_EQ(found != 0, hit != nullptr);
        if (depth) *depth = best.Depth;
        return hit;
    }

private:
    std::vector<std::unique_ptr<double>> depths_;
};

TEST_F(TreeWalk, FindsTheNearestAndStopsAtTheLimit) {
    // Given out of order, so the scene list does not lead to the answer: targets[1] at 5 is the
    // nearest and targets[0] at 40 the farthest.
    std::vector<Probe*> targets;
    for (double x : {40.0, 5.0, 25.0, 12.0, 33.0, 18.0}) targets.push_back(Add_Target(x));
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    double depth = 0;
    EXPECT_EQ(Walk(1e10, 0, &depth), targets[1]);
    EXPECT_EQ(depth, 5.0);
    // Every box lies beyond the limit: one pop, no object intersected.
    EXPECT_EQ(Walk(2.0, 0, &depth), nullptr);
    EXPECT_EQ(depth, 2.0) << "best is unchanged without a hit";
    // At most one call after two walks, since the second one, limited to 2, reaches no object.
    for (Probe* p : targets) EXPECT_LE(p->Calls[PROBE_ALL_INTERSECTIONS], 1);
    EXPECT_EQ(targets[0]->Calls[PROBE_ALL_INTERSECTIONS], 0) << "the far box was never reached";

    // A walk from inside the root box (entered at a negative depth) still
    // finds what lies ahead; the boxes behind are never entered.
    EXPECT_EQ(Walk(1e10, 0, &depth, 20.0), targets[2]);
    // Still the one call from the first walk.
    EXPECT_EQ(targets[1]->Calls[PROBE_ALL_INTERSECTIONS], 1);
    EXPECT_EQ(Intersect_BBox_Tree(nullptr, nullptr, nullptr, nullptr, 0), 0) << "no tree, no hit";
}

TEST_F(TreeWalk, VisibilityFiltersByRayKindPhotonPassAndShadowRays) {
    struct Case {
        uint32_t flags;
        unsigned char ray_kind;
        int photon_pass;
        int shadow;
        bool tested;
    };
    // Outside a photon pass, no_image hides an object from kind 0 and no_reflection from kind 1. A
    // shadow ray misses it when no_image and no_shadow are both set and sees it with either alone.
    // In a photon pass no_shadow hides it, while no_image and no_reflection have no effect.
    const Case cases[] = {
        {0, 0, 0, 0, true},
        {FLAG_NO_IMAGE, 0, 0, 0, false},
        {FLAG_NO_IMAGE, 1, 0, 0, true},
        {FLAG_NO_REFLECTION, 0, 0, 0, true},
        {FLAG_NO_REFLECTION, 1, 0, 0, false},
        {FLAG_NO_IMAGE | FLAG_NO_REFLECTION, 1, 0, 0, false},
        {FLAG_NO_IMAGE, 0, 0, 1, true},   // shadow rays see it
        {FLAG_NO_IMAGE | FLAG_NO_SHADOW, 0, 0, 1, false},
        {FLAG_NO_SHADOW, 0, 0, 1, true},  // visible anyway
        {FLAG_NO_SHADOW, 0, 1, 0, false}, // photons skip no_shadow
        {FLAG_NO_IMAGE, 0, 1, 0, true},   // photons ignore no_image
        {FLAG_NO_REFLECTION, 1, 1, 0, true},
    };
    Probe* near = Add_Target(3);
    Probe* far = Add_Target(8);
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    for (const Case& c : cases) {
        // The flags change after the tree was built, so the walk has to read them from the object.
        // If near is filtered out, the ray goes on to far, and the object returned tells the
        // outcome.
        near->Flags = c.flags;
        Reflection_Ray_Flag = c.ray_kind;
        Photon_Pass_Active = c.photon_pass;
        EXPECT_EQ(Walk(1e10, c.shadow), c.tested ? static_cast<Object*>(near) : far)
            << "flags " << std::hex << c.flags << " kind " << int(c.ray_kind) << " photons "
            << c.photon_pass << " shadow " << c.shadow;
    }
}

TEST_F(TreeWalk, FindsTheSameNearestDepthAsABruteForceLoop) {
    std::mt19937 random(41);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Object*> scene;
    for (int i = 0; i < 1000; i++) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = {50 * unit(random), 50 * unit(random), 50 * unit(random)};
        sphere->Radius = 2 + 1.5 * unit(random);
        // The box depends on the centre and the radius, so it is computed after both are set and
        // before the transforms below.
        Compute_Sphere_BBox(sphere);
        if (i % 10 == 0) {  // some ellipsoids, boxed through their transforms
            Transform t;
            const Vector stretch{1 + unit(random) / 2, 1.5, 1}, turn{90 * unit(random), 30, 0};
            Scaling_Transform(&t, stretch);
            Scale_Object(sphere, stretch, &t);
            Rotation_Transform(&t, turn);
            Rotate_Object(sphere, turn, &t);
        }
        Add(sphere);
        // The spheres take the first 1000 places and the planes the last two; the cast to Sphere
        // in the ray loop relies on that.
        scene.push_back(sphere);
    }
    for (double height : {-70.0, 80.0}) {  // a floor and a ceiling, never boxed
        Plane* plane = Create_Plane();
        plane->Plane_Offset = -height;
        // The flag puts the planes into the infinite group, whose node is entered without a slab
        // test.
        plane->Flags |= FLAG_INFINITE;
        Add(plane);
        scene.push_back(plane);
    }
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    ASSERT_NE(Scene_BBox_Root, nullptr);

    int hits = 0, mismatches = 0;
    for (int i = 0; i < 100000; i++) {
        Vector origin{60 * unit(random), 60 * unit(random), 60 * unit(random)};
        // A quarter of the rays start at a stored sphere centre, so many begin within boxes, where
        // the entry depth is negative.
        if (i % 4 == 0) origin = static_cast<Sphere*>(scene[random() % 1000])->Centre;
        // A third of the directions lie in a coordinate plane, a third along
        // an axis.
        Vector direction{unit(random), unit(random), unit(random)};
        if (i % 3 == 1) direction[random() % 3] = 0;
        if (i % 3 == 2) {
            const double sign = unit(random) < 0 ? -1 : 1;
            direction = {0, 0, 0};
            direction[random() % 3] = sign;
        }
        // Zeroing a component can leave a vector close to zero, which has no usable direction to
        // normalise.
        if (VLength(direction) < 0.1) direction = {0, 1, 0};
        const Ray ray = Make_Ray(origin, VNormalize(direction));

        Intersection brute;
        // Infinity admits a hit at whatever finite distance; the walk below starts from the same
        // limit.
        brute.Depth = INFINITY;
        bool brute_found = false;
        for (Object* object : scene) {
            Intersection local;
            if (Intersect_Object(&local, object, &ray) && local.Depth < brute.Depth) {
                brute = local;
                brute_found = true;
            }
        }
        Intersection best;
        best.Depth = INFINITY;
        Object* hit_object = nullptr;
        const bool found = Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &hit_object, 0);
        // The depths must be equal to the last bit, not just close. The object is left out of the
        // comparison, as two objects may share a depth.
        if (found != brute_found || (found && best.Depth != brute.Depth)) {
            if (++mismatches <= 5) {
                ADD_FAILURE() << "ray " << i << ": tree " << found << " at " << best.Depth
                              << ", brute force " << brute_found << " at " << brute.Depth;
            }
        }
        hits += found;
    }
    EXPECT_EQ(mismatches, 0);
    // Guards against a scene that most rays miss, where agreement would prove little.
    EXPECT_GT(hits, 50000);
}

// Boxes are stored in single precision: a corner rounded to the nearest
// float can move past a small object far from the origin, which the tree
// then skips. Stored boxes are rounded outward instead.
TEST(StoreBBox, RoundsOutwardSoTheStoredBoxHoldsTheExactOne) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 20000; i++) {
        // Magnitudes go from 10 to 1e8, while the boxes are at most 0.01 wide. Near 1e8
        // neighbouring floats are 8 apart, so rounding both corners to the nearest could lose the
        // box altogether.
        const double scale = std::pow(10.0, 1 + (i % 8));
        Vector lower, upper;
        for (int k = 0; k < 3; k++) {
            lower[k] = scale * unit(random);
            upper[k] = lower[k] + std::fabs(unit(random)) * 0.01;
        }
        BBox box;
        Store_BBox_Corners(box, lower, upper);
        for (int k = 0; k < 3; k++) {
            ASSERT_LE(static_cast<double>(box.Lower[k]), lower[k]) << i;
            // The length has to make up for the rounding down of the corner as well as for its own
            // rounding.
            ASSERT_GE(static_cast<double>(box.Lower[k]) + box.Lengths[k], upper[k]) << i;
        }
    }
    // A NaN corner or a negative length makes a shape's box infinite.
    const double nan = std::nan("");
    // One bad axis is enough: the whole box is expected to be infinite, on the good axes too.
    for (const auto& corners : {std::make_pair(Vector{0, nan, 0}, Vector{1, 1, 1}),
                                std::make_pair(Vector{0, 0, 0}, Vector{1, -1, 1})}) {
        BBox box;
        Store_Shape_BBox(box, corners.first, corners.second);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(box.Lower[k], BBOX_INFINITE_LOWER);
            EXPECT_EQ(box.Lengths[k], BBOX_INFINITE_LENGTH);
        }
    }
}

TEST_F(TreeWalk, SmallSpheresFarFromTheOriginAreHitAsByBruteForce) {
    std::mt19937 random(12);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Sphere*> scene;
    // 25 spheres of radius 0.01 near x = 1e6, and small spheres around 1e5.
    for (int i = 0; i < 25; i++) {
        Sphere* sphere = Create_Sphere();
        // A grid of 5 by 5 in y and z, as i / 5 is a whole division. Near 1e6 floats are 0.0625
        // apart, more than three times the width of such a sphere.
        sphere->Centre = {1e6 + 0.37 * i, 0.25 * (i % 5), 0.5 * (i / 5)};
        sphere->Radius = 0.01;
        scene.push_back(sphere);
    }
    for (int i = 0; i < 100; i++) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = {1e5 + 3 * unit(random), 1e5 + 3 * unit(random), 3 * unit(random)};
        sphere->Radius = 0.001 + 0.049 * std::fabs(unit(random));
        scene.push_back(sphere);
    }
    // A sphere of negative radius is the same sphere.
    Sphere* negative = Create_Sphere();
    negative->Centre = {-50, 0, 0};
    // A box taken straight from this radius would have its corners swapped.
    negative->Radius = -2;
    scene.push_back(negative);
    for (Sphere* sphere : scene) {
        Compute_Sphere_BBox(sphere);
        Add(sphere);
    }
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    ASSERT_NE(Scene_BBox_Root, nullptr);

    // Gives the depth of the nearest hit, or infinity for none, through the tree or through the
    // plain loop, so that one comparison covers both a missed hit and a wrong depth.
    auto nearest = [&](const Ray& ray, bool tree) {
        Intersection best;
        best.Depth = INFINITY;
        if (tree) {
            Object* hit = nullptr;
            return Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &hit, 0) ? best.Depth
                                                                               : INFINITY;
        }
        for (Sphere* sphere : scene) {
            Intersection local;
            if (Intersect_Object(&local, sphere, &ray) && local.Depth < best.Depth) best = local;
        }
        return best.Depth;
    };
    int lost = 0, brute_hits = 0;
    for (int i = 0; i < 20000; i++) {
        // The first half of the rays goes to the 25 spheres near 1e6 and the second to the 100 at
        // places 25 to 124, except that the last 100 rays aim at the sphere of negative radius.
        const Sphere* target = scene[i < 10000 ? i % 25 : 25 + i % 100];
        if (i >= 19900) target = negative;
        const double r = std::fabs(target->Radius);
        // Half the radius on each axis keeps the point within 0.87 r of the centre, so a line
        // through it has to cross the sphere.
        const Vector aim = VAdd(target->Centre, {0.5 * r * unit(random), 0.5 * r * unit(random),
                                                 0.5 * r * unit(random)});
        const Vector origin = VAdd(aim, {20 * unit(random), 20 * unit(random), 20 * unit(random)});
        const Ray ray = Make_Ray(origin, VNormalize(VSub(aim, origin)));
        const double brute = nearest(ray, false);
        // Rays for which the loop itself finds no hit are not compared; the lower bound at the end
        // keeps them few.
        if (brute == INFINITY) continue;
        brute_hits++;
        // The count goes up before it is tested, so later losses still count after five have been
        // reported.
        if (nearest(ray, true) != brute && ++lost <= 5)
            ADD_FAILURE() << "ray " << i << " at " << origin.x << ", " << origin.y << ", "
                          << origin.z << ": brute force hits at " << brute;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GT(brute_hits, 19000);
}

}  // namespace
