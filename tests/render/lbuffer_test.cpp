// The light buffers: the face trees of a light, the face rectangles of
// objects with their clipping and margins, and the walk of a shadow ray
// through a face tree.
#include <gtest/gtest.h>

#include <algorithm>

#include "geometry/boxes.h"
#include "geometry/triangle.h"
#include "render/lbuffer.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/vlbuffer.h"
#include "render_test_support.h"
#include "support/engine_harness.h"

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

// ---- The shadow tests' light-buffer path ----

constexpr int QUALITY_9 = 252;

// A frame of quality 9 with bounding on, one point light on the scene's
// light list and the light buffers made by the frame set-up.
class Shadow_Frame {
public:
    explicit Shadow_Frame(const Vector& centre, int quality = QUALITY_9, unsigned char bounding = 1)
        : frame_(Settings(quality, bounding)) {
        Create_Node_Queue();
        light = Create_Light_Source();
        light->centre = centre;
        frame_.Add(light);
        Parsed_Scene.Light_Sources = light;
        Parsed_Scene.Number_Of_Light_Sources = 1;
    }
    ~Shadow_Frame() {
        Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
        Free_Light_Buffers();
        Destroy_Node_Queue();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    void Start(bool light_buffers) {
        frame_.Start();
        if (light_buffers) Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
        Initialize_Light_Buffers();
    }
    // The light's colour reaching point.
    Colour Light_At(const Vector& point) {
        const Vector to_light = VSub(light->centre, point);
        Ray shadow = render_test::Ray_From(point, to_light);
        Colour colour = light->colour;
        light->shadow_cache = nullptr;
        Test_Light_Blocked(light, VLength(to_light), &shadow, &shadow, point, &colour);
        return colour;
    }
    Light_Source* light;

private:
    static Frame_Settings Settings(int quality, unsigned char bounding) {
        Frame_Settings settings;
        settings.quality_flags = quality;
        settings.bounding = bounding;
        return settings;
    }
    Scene_Frame frame_;
};

TEST(LightBufferPath, BlocksAsTheBoundingWalkDoes) {
    for (bool buffers : {true, false}) {
        SCOPED_TRACE(buffers ? "light buffers" : "bounding walk");
        Shadow_Frame frame({0, 10, 0});
        frame.Add(Make_Sphere({0, 5, 0}, 1))->Flags |= FLAG_OPAQUE;
        frame.Add(Make_Sphere({-5, 0, 0}, 1))->Flags |= FLAG_OPAQUE;
        frame.Start(buffers);
        EXPECT_EQ((Current_Options.Option_Flags & USE_LIGHT_BUFFER) != 0, buffers);
        Clear_Statistics(Stats);
        EXPECT_EQ(frame.Light_At({0, 0, 0}).Red, 0.0f);
        EXPECT_EQ(frame.Light_At({4, 0, 0}).Red, 1.0f);
        EXPECT_EQ(frame.Light_At({0, 0, 3}).Red, 1.0f);
        EXPECT_EQ(Stats[STAT_LIGHT_BUFFER_TESTS] > 0, buffers);
    }
}

TEST(LightBufferPath, BlockersBeyondTheProjectedThroughObjectDoNotShadow) {
    for (bool buffers : {true, false}) {
        SCOPED_TRACE(buffers ? "light buffers" : "bounding walk");
        Shadow_Frame frame({0, 10, 0});
        frame.light->projected_through = Make_Box({-1, 4, -1}, {1, 6, 1});
        frame.Add(Make_Sphere({0, 8, 0}, 0.5))->Flags |= FLAG_OPAQUE;  // within O of the light
        frame.Add(Make_Sphere({0, 2, 0}, 0.5))->Flags |= FLAG_OPAQUE;  // before the box
        frame.Start(buffers);
        EXPECT_EQ(frame.Light_At({0.3, 0, 0}).Red, 0.0f) << "the sphere before the box shadows";
        EXPECT_EQ(frame.Light_At({0.8, 0, 0.8}).Red, 1.0f) << "only the sphere beyond the box";
        EXPECT_EQ(frame.Light_At({3, 0, 0}).Red, 0.0f) << "outside the projected_through box";
    }
}

TEST(LightBufferPath, ADiagonalShadowRayUsesAZFace) {
    // The blocker sits on the diagonal from the light, seen through faces
    // +X, +Y and +Z alike; only the +Z tree decides.
    for (int kept_face : {0, 2, 4}) {
        SCOPED_TRACE(kept_face);
        Shadow_Frame frame({0, 0, 0});
        frame.Add(Make_Sphere({5, 5, 5}, 1))->Flags |= FLAG_OPAQUE;
        frame.Start(true);
        Projection_Node* saved[LIGHT_BUFFER_FACES];
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
            saved[face] = frame.light->light_buffers[face];
            if (face != kept_face) frame.light->light_buffers[face] = nullptr;
        }
        EXPECT_EQ(frame.Light_At({10, 10, 10}).Red, kept_face == 4 ? 0.0f : 1.0f);
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++)
            frame.light->light_buffers[face] = saved[face];
    }
}

TEST(LightBufferPath, OptionGoesOffWithoutShadowsOrBounding) {
    struct {
        const char* name;
        int quality;
        unsigned char bounding;
    } cases[] = {{"quality 3", 6 & ~QUALITY_SHADOWS, 1}, {"bounding off", QUALITY_9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vyr_test::EngineHarness engine;
        engine.Run(1);
        {
            Shadow_Frame frame({0, 10, 0}, c.quality, c.bounding);
            frame.Add(Make_Sphere({0, 5, 0}, 1));
            frame.Start(true);
            EXPECT_FALSE(Current_Options.Option_Flags & USE_LIGHT_BUFFER);
            EXPECT_FALSE(Light_Buffers_Built);
            for (Projection_Node* root : frame.light->light_buffers) EXPECT_EQ(root, nullptr);
        }
        engine.Run(1);
        for (const std::string& text : engine.Texts(VYRMS_Code("Prog")))
            EXPECT_NE(text, "Creating light buffers");
    }
    // With shadows and bounding the progress is sent.
    vyr_test::EngineHarness engine;
    engine.Run(1);
    {
        Shadow_Frame frame({0, 10, 0});
        frame.Add(Make_Sphere({0, 5, 0}, 1));
        frame.Start(true);
    }
    engine.Run(1);
    const std::vector<std::string> texts = engine.Texts(VYRMS_Code("Prog"));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Creating light buffers"), 1);
}

}  // namespace
