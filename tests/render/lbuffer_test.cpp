// The light buffers: the face trees of a light, the face rectangles of
// objects with their clipping and margins, and the walk of a shadow ray
// through a face tree.
#include <gtest/gtest.h>

#include "geometry/boxes.h"
#include "geometry/triangle.h"
#include "render/lbuffer.h"
#include "render/vlbuffer.h"
#include "render_test_support.h"

using render_test::Frame_Settings;
using render_test::Make_Sphere;
using render_test::Scene_Frame;

namespace {

// A frame with bounding on and the node queue made; light trees built
// through Build go when it ends.
class Light_Frame {
public:
    Light_Frame() : frame_(Bounded()) { Create_Node_Queue(); }
    ~Light_Frame() {
        Free_Light_Face_Trees(roots);
        Destroy_Node_Queue();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    void Build(const Vector& centre, Object* projected_through = nullptr) {
        frame_.Start();
        Build_Light_Face_Trees(roots, centre, projected_through);
    }
    Projection_Node* roots[LIGHT_BUFFER_FACES] = {};

private:
    static Frame_Settings Bounded() {
        Frame_Settings settings;
        settings.bounding = 1;
        return settings;
    }
    Scene_Frame frame_;
};

Box* Make_Box(const Vector& lower, const Vector& upper) {
    Box* box = Create_Box();
    box->Corner1 = lower;
    box->Corner2 = upper;
    Compute_Box_BBox(box);
    return box;
}

Triangle* Make_Triangle(const Vector& a, const Vector& b, const Vector& c) {
    Triangle* triangle = Create_Triangle();
    triangle->Vertex1 = a;
    triangle->Vertex2 = b;
    triangle->Vertex3 = c;
    Compute_Triangle(triangle, false);
    return triangle;
}

void Expect_Rect(const Projection_Rect& r, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
    EXPECT_EQ(r.x2, x2);
    EXPECT_EQ(r.y2, y2);
}

// Every leaf of the tree.
void Collect_Leaves(Projection_Node* node, std::vector<Projection_Node*>& leaves) {
    if (node->Flags != PROJECTION_INNER) {
        leaves.push_back(node);
        return;
    }
    for (int i = 0; i < node->Entries; i++) Collect_Leaves(node->Entry[i], leaves);
}

TEST(LightBuffers, ABoxOnThePlusXSideGetsATreeOnFaceZeroOnly) {
    Light_Frame frame;
    frame.Add(Make_Box({9, -1, -1}, {11, 1, 1}));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    for (int face = 1; face < 6; face++) EXPECT_EQ(frame.roots[face], nullptr) << face;
    // u = y and v = z over w = x: at most 1/9 of 32000, then the margin of 2.
    EXPECT_EQ(frame.roots[0]->Flags, PROJECTION_LEAF);
    Expect_Rect(frame.roots[0]->Rect, -3557, -3557, 3557, 3557);
}

TEST(LightBuffers, ProjectedThroughLimitsEveryLeafToItsRectangle) {
    Light_Frame frame;
    Sphere* big = frame.Add(Make_Sphere({20, 0, 0}, 5));
    frame.Add(Make_Sphere({20, 3, 0}, 1));
    frame.Add(Make_Sphere({0, 20, 0}, 1));  // seen only through face 2
    Box* through = Make_Box({9, -1, -1}, {11, 1, 1});
    frame.Build({0, 0, 0}, through);
    for (int face = 1; face < 6; face++) EXPECT_EQ(frame.roots[face], nullptr) << face;
    ASSERT_NE(frame.roots[0], nullptr);
    std::vector<Projection_Node*> leaves;
    Collect_Leaves(frame.roots[0], leaves);
    ASSERT_EQ(leaves.size(), 2u);
    // The big sphere: clipped to K = (-3557 .. 3557) before its own margin.
    for (Projection_Node* leaf : leaves) {
        EXPECT_GE(leaf->Rect.x1, -3559);
        EXPECT_LE(leaf->Rect.x2, 3559);
        EXPECT_GE(leaf->Rect.y1, -3559);
        EXPECT_LE(leaf->Rect.y2, 3559);
        if (Node_Object(leaf->Node) == big) Expect_Rect(leaf->Rect, -3559, -3559, 3559, 3559);
    }
    through->Sibling = nullptr;
    Destroy_Object_List(through);
}

TEST(LightBuffers, NoShadowObjectsAreInNoTree) {
    Light_Frame frame;
    Sphere* hidden = frame.Add(Make_Sphere({10, 0, 0}, 1));
    hidden->Flags |= FLAG_NO_SHADOW;
    Sphere* seen = frame.Add(Make_Sphere({10, 3, 0}, 1));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    EXPECT_EQ(frame.roots[0]->Flags, PROJECTION_LEAF);
    EXPECT_EQ(Node_Object(frame.roots[0]->Node), seen);
    EXPECT_EQ(frame.roots[2], nullptr);
}

TEST(LightBuffers, FaceRectanglesOfTrianglesBoxesAndPlanes) {
    Light_Frame frame;
    frame.Add(Make_Sphere({10, 0, 0}, 1));
    frame.Build({0, 0, 0});
    const Vector light = {0, 0, 0};
    Projection_Rect rect;
    // Every vertex has u = y above w = x on face 0: invisible there, seen on +Y.
    Triangle* beyond = Make_Triangle({5, 6, 0}, {5, 7, 1}, {6, 8, -1});
    calc_points(&rect, beyond, 0, light, 0, EMPTY_PROJECTION_RECT);
    EXPECT_TRUE(Rect_Is_Empty(rect));
    calc_points(&rect, beyond, 2, light, 0, EMPTY_PROJECTION_RECT);
    EXPECT_FALSE(Rect_Is_Empty(rect));
    // A box straddling the light's plane is cut at the plane, face by face.
    Box* straddling = Make_Box({-1, -1, -1}, {1, 1, 1});
    calc_points(&rect, straddling, 0, light, 0, EMPTY_PROJECTION_RECT);
    Expect_Rect(rect, -32002, -32002, 32002, 32002);
    // An infinite object takes the whole face, with no margin.
    Sphere* infinite = Make_Sphere({0, 0, 0}, 1);
    infinite->Flags |= FLAG_INFINITE;
    calc_points(&rect, infinite, 3, light, 1, Projection_Rect{0, 0, 5, 5});
    Expect_Rect(rect, -32000, -32000, 32000, 32000);
    for (Object* object : {static_cast<Object*>(beyond), static_cast<Object*>(straddling),
                           static_cast<Object*>(infinite)}) {
        object->Sibling = nullptr;
        Destroy_Object_List(object);
    }
}

TEST(LightBuffers, WalkIgnoresHitsWithinOneThousandthOfTheOrigin) {
    Light_Frame frame;
    Triangle* wall = frame.Add(Make_Triangle({9, -1, -1}, {9, 1, -1}, {9, 0, 1}));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    struct {
        double offset;
        bool found;
    } cases[] = {{0.0009, false}, {0.002, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Ray ray = render_test::Ray_From({9.0 + c.offset, 0, 0}, {-1, 0, 0});
        Intersection best;
        best.Depth = 9.0 + c.offset;
        best.Hit_Object = nullptr;
        Object* blocker = nullptr;
        Clear_Statistics(Stats);
        EXPECT_EQ(Intersect_Light_Tree(&ray, frame.roots[0], 0, 0, &best, &blocker) != 0, c.found);
        EXPECT_EQ(Stats[STAT_LIGHT_BUFFER_TESTS], 1u);
        EXPECT_EQ(Stats[Successes_Of(STAT_LIGHT_BUFFER_TESTS)], 1u);
        if (c.found) {
            EXPECT_EQ(blocker, wall);
            EXPECT_NEAR(best.Depth, c.offset, 1e-9);
        }
    }
    // A point outside the tree's rectangle tests no object.
    Ray ray = render_test::Ray_From({9.5, 0, 0}, {-1, 0, 0});
    Intersection best;
    best.Depth = 9.5;
    Object* blocker = nullptr;
    Clear_Statistics(Stats);
    EXPECT_EQ(Intersect_Light_Tree(&ray, frame.roots[0], 20000, 0, &best, &blocker), 0);
    EXPECT_EQ(Stats[STAT_TRIANGLE_TESTS], 0u);
    EXPECT_EQ(Intersect_Light_Tree(&ray, nullptr, 0, 0, &best, &blocker), 0);
}

}  // namespace
