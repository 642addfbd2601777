// The light buffers: the face trees of a light, the face rectangles of
// objects with their clipping and margins, and the walk of a shadow ray
// through a face tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geometry/boxes.h"
#include "geometry/triangle.h"
#include "render/lbuffer.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/vlbuffer.h"
#include "render_test_support.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

using render_test::Frame_Settings;
using render_test::Make_Ground_Plane;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::Scene_Frame;

namespace {

// A frame with bounding on and the node queue made; light trees built
// through Build go when it ends.
class Light_Frame {
public:
    // The settings have to exist before frame_ is constructed, so they come from the static
    // Bounded(). The queue is created after the frame and destroyed before it, because members die
    // after the destructor body has run.
    Light_Frame() : frame_(Bounded()) { Create_Node_Queue(); }
    ~Light_Frame() {
        // Freed in the body while frame_ and its objects are still alive. Entries may be null
        // here, either because a face got no tree or because Build was not called.
        Free_Light_Face_Trees(roots);
        Destroy_Node_Queue();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    // Call this after the objects have been added: the frame is started first, then the face trees
    // are built from what the scene holds at that moment. Entries of roots that stay null stand
    // for faces through which nothing is seen.
    void Build(const Vector& centre, Object* projected_through = nullptr) {
        frame_.Start();
        Build_Light_Face_Trees(roots, centre, projected_through);
    }
    Projection_Tree* roots[LIGHT_BUFFER_FACES] = {};

private:
    static Frame_Settings Bounded() {
        Frame_Settings settings;
        settings.bounding = 1;
        return settings;
    }
    Scene_Frame frame_;
};

// The box belongs to the caller until it is added to a frame. Its bounding box is derived from the
// corners, so a later change of a corner needs Compute_Box_BBox again.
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
    // Has to follow the vertices, since the data the intersection test works with is computed from
    // them.
    Compute_Triangle(triangle, false);
    return triangle;
}

void Expect_Rect(const Projection_Rect& r, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(r.x1, x1);
    EXPECT_EQ(r.y1, y1);
    EXPECT_EQ(r.x2, x2);
    EXPECT_EQ(r.y2, y2);
}

// Every leaf under the node.
void Collect_Leaves(const Projection_Tree* tree, const Projection_Node& node,
                    std::vector<const Projection_Node*>& leaves) {
    // A node that is not inner counts as a leaf. The pointers collected here point into the tree's
    // own node array and are valid until the tree is freed.
    if (node.Flags != PROJECTION_INNER) {
        leaves.push_back(&node);
        return;
    }
    // The children of an inner node lie side by side in Nodes, and First is an index into that
    // array, not a pointer. First = 4 with Entries = 3 would visit nodes 4, 5 and 6.
    for (int i = 0; i < node.Entries; i++) Collect_Leaves(tree, tree->Nodes[node.First + i], leaves);
}

TEST(LightBuffers, ABoxOnThePlusXSideGetsATreeOnFaceZeroOnly) {
    Light_Frame frame;
    frame.Add(Make_Box({9, -1, -1}, {11, 1, 1}));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    // Within the box |y| and |z| are at most 1 while x is at least 9, so no part of it leaves the
    // cone of face 0.
    for (int face = 1; face < 6; face++) EXPECT_EQ(frame.roots[face], nullptr) << face;
    // u = y and v = z over w = x: at most 1/9 of 32000, then the margin of 2.
    EXPECT_EQ(Projection_Root(frame.roots[0]).Flags, PROJECTION_LEAF);
    // The near side x = 9 decides: 32000 / 9 is 3555.6, and 3555 + 2 gives 3557. The far side x =
    // 11 would reach just 2909.
    Expect_Rect(Projection_Root(frame.roots[0]).Rect, -3557, -3557, 3557, 3557);
}

TEST(LightBuffers, ProjectedThroughLimitsEveryLeafToItsRectangle) {
    Light_Frame frame;
    // At distance 20 a radius of 5 spans at least 0.25 of the half face, about 8000 units, so this
    // sphere is cut on all four sides by the rectangle of the box.
    Sphere* big = frame.Add(Make_Sphere({20, 0, 0}, 5));
    // Its centre projects to 3 / 20 of 32000 = 4800, outside the box's rectangle, but its lower
    // edge lies near 3200. It overlaps the rectangle and therefore keeps a leaf.
    frame.Add(Make_Sphere({20, 3, 0}, 1));
    frame.Add(Make_Sphere({0, 20, 0}, 1));  // seen only through face 2
    Box* through = Make_Box({9, -1, -1}, {11, 1, 1});
    frame.Build({0, 0, 0}, through);
    // Face 2 stays empty although a sphere lies there, because the box it would have to be seen
    // through does not show on that face.
    for (int face = 1; face < 6; face++) EXPECT_EQ(frame.roots[face], nullptr) << face;
    ASSERT_NE(frame.roots[0], nullptr);
    std::vector<const Projection_Node*> leaves;
    Collect_Leaves(frame.roots[0], Projection_Root(frame.roots[0]), leaves);
    ASSERT_EQ(leaves.size(), 2u);
    // The big sphere: clipped to K = (-3557 .. 3557) before its own margin.
    for (const Projection_Node* leaf : leaves) {
        EXPECT_GE(leaf->Rect.x1, -3559);
        EXPECT_LE(leaf->Rect.x2, 3559);
        EXPECT_GE(leaf->Rect.y1, -3559);
        EXPECT_LE(leaf->Rect.y2, 3559);
        // The clip gives 3557 and the margin of 2 is added afterwards, which makes 3559. With the
        // margin added before the clip the result would be 3557.
        if (Node_Object(leaf->Node) == big) Expect_Rect(leaf->Rect, -3559, -3559, 3559, 3559);
    }
    // The box was never added to the frame, so the test has to destroy it. Clearing Sibling makes
    // it a list of one.
    through->Sibling = nullptr;
    Destroy_Object_List(through);
}

TEST(LightBuffers, TreesOfLightsBuiltTogetherAreThoseOfEachLightAlone) {
    Light_Frame frame;
    // The fixed seed repeats the same scene from run to run, so a failing node index can be looked
    // up again.
    std::mt19937 random(47);
    std::uniform_real_distribution<double> unit(-10.0, 10.0);
    for (int i = 0; i < 300; i++)
        frame.Add(Make_Sphere({unit(random), unit(random), unit(random)}, 0.2 + 0.1 * (i % 5)));
    // A wide slab behind the spheres: with the radii running from 0.2 to 0.6, it adds an object
    // that covers far more of a face than they do.
    frame.Add(Make_Box({-12, -12, 11}, {12, 12, 12}));
    // Starts the frame, which the two builds compared below rely on. The trees it leaves in
    // frame.roots are a third set, freed by the frame's destructor.
    frame.Build({0, 0, 0});
    Box* through = Make_Box({2, 2, -1}, {4, 4, 1});
    const struct {
        Vector centre;
        Object* projected_through;
    } specs[] = {{{0, 0, 0}, nullptr}, {{15, 3, -2}, nullptr}, {{-1, 5, 2}, through}, {{0.5, -20, 0}, nullptr}};
    constexpr int LIGHTS = 4;
    // Neither this array nor alone is initialised. The loops below read all six entries of each
    // light, so both builders have to store null for an empty face.
    Projection_Tree* together[LIGHTS][LIGHT_BUFFER_FACES];
    Light_Face_Builds lights[LIGHTS];
    for (int l = 0; l < LIGHTS; l++) {
        lights[l].Roots = together[l];
        lights[l].Centre = specs[l].centre;
        lights[l].Projected_Through = specs[l].projected_through;
    }
    Build_Light_Trees(lights, LIGHTS);
    for (int l = 0; l < LIGHTS; l++) {
        SCOPED_TRACE(l);
        Projection_Tree* alone[LIGHT_BUFFER_FACES];
        Build_Light_Face_Trees(alone, specs[l].centre, specs[l].projected_through);
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
            SCOPED_TRACE(face);
            // An assertion and not an expectation: past the next line both pointers are
            // dereferenced, which needs them to be null together or set together.
            ASSERT_EQ(together[l][face] == nullptr, alone[face] == nullptr);
            if (alone[face] == nullptr) continue;
            const Projection_Tree &a = *together[l][face], &b = *alone[face];
            ASSERT_EQ(a.Count, b.Count);
            EXPECT_EQ(a.Root, b.Root);
            for (int i = 0; i < a.Count; i++) {
                const Projection_Node &x = a.Nodes[i], &y = b.Nodes[i];
                // The nodes are compared position by position, so equal sets of leaves in another
                // order would fail. First and Entries are left out for leaves, where they carry no
                // children to compare.
                ASSERT_TRUE(x.Rect.x1 == y.Rect.x1 && x.Rect.y1 == y.Rect.y1 && x.Rect.x2 == y.Rect.x2 &&
                            x.Rect.y2 == y.Rect.y2 && x.Node == y.Node && x.Flags == y.Flags &&
                            (x.Flags == PROJECTION_LEAF || (x.First == y.First && x.Entries == y.Entries)))
                    << "node " << i;
            }
        }
        Free_Light_Face_Trees(alone);
        Free_Light_Face_Trees(together[l]);
    }
    through->Sibling = nullptr;
    Destroy_Object_List(through);
}

TEST(LightBuffers, NoShadowObjectsAreInNoTree) {
    Light_Frame frame;
    Sphere* hidden = frame.Add(Make_Sphere({10, 0, 0}, 1));
    // Set after Add but before Build, which is when the trees are made. The flag has to be in
    // place by then.
    hidden->Flags |= FLAG_NO_SHADOW;
    Sphere* seen = frame.Add(Make_Sphere({10, 3, 0}, 1));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    // The root being a leaf proves that one object was entered. Had the hidden sphere been entered
    // too, the root would be an inner node over two leaves.
    EXPECT_EQ(Projection_Root(frame.roots[0]).Flags, PROJECTION_LEAF);
    EXPECT_EQ(Node_Object(Projection_Root(frame.roots[0]).Node), seen);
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
    // The ratios y / x of the vertices are 6/5, 7/5 and 8/6, all beyond the edge at 1. On face 2
    // they turn into x / y = 5/6, 5/7 and 6/8, all inside.
    calc_points(&rect, beyond, 0, light, 0, EMPTY_PROJECTION_RECT);
    EXPECT_TRUE(Rect_Is_Empty(rect));
    calc_points(&rect, beyond, 2, light, 0, EMPTY_PROJECTION_RECT);
    EXPECT_FALSE(Rect_Is_Empty(rect));
    // A box straddling the light's plane is cut at the plane, face by face.
    Box* straddling = Make_Box({-1, -1, -1}, {1, 1, 1});
    calc_points(&rect, straddling, 0, light, 0, EMPTY_PROJECTION_RECT);
    // The light is inside the box, so the cut box fills the face from edge to edge. The margin
    // still goes on top, 32000 + 2, which means a rectangle may reach past the face.
    Expect_Rect(rect, -32002, -32002, 32002, 32002);
    // An infinite object takes the whole face, with no margin.
    Sphere* infinite = Make_Sphere({0, 0, 0}, 1);
    infinite->Flags |= FLAG_INFINITE;
    // The small rectangle 0 .. 5 passed last does not narrow the result: an infinite object is
    // given the whole face regardless of it.
    calc_points(&rect, infinite, 3, light, 1, Projection_Rect{0, 0, 5, 5});
    Expect_Rect(rect, -32000, -32000, 32000, 32000);
    for (Object* object : {static_cast<Object*>(beyond), static_cast<Object*>(straddling),
                           static_cast<Object*>(infinite)}) {
        // None of the three was added to the frame, so each is destroyed here as a list of its
        // own.
        object->Sibling = nullptr;
        Destroy_Object_List(object);
    }
}

TEST(LightBuffers, WalkTakesTheHitsTheBoundingWalkTakesHoweverCloseToTheOrigin) {
    Light_Frame frame;
    Triangle* wall = frame.Add(Make_Triangle({9, -1, -1}, {9, 1, -1}, {9, 0, 1}));
    frame.Build({0, 0, 0});
    ASSERT_NE(frame.roots[0], nullptr);
    // The offsets lie on both sides of 1e-3. The wall is that far in front of the ray's origin,
    // and a hit so near must count in the light tree exactly as it does in the bounding walk.
    for (double offset : {0.0002, 0.0009, 0.002}) {
        SCOPED_TRACE(offset);
        Ray ray = render_test::Ray_From({9.0 + offset, 0, 0}, {-1, 0, 0});
        Intersection best, walked;
        // Depth goes in as the distance to the light, which stands at the origin, and comes out as
        // the depth of the hit. A hit beyond the light would not qualify.
        best.Depth = walked.Depth = 9.0 + offset;
        best.Hit_Object = walked.Hit_Object = nullptr;
        Object *blocker = nullptr, *walked_blocker = nullptr;
        ASSERT_EQ(Intersect_BBox_Tree(Scene_BBox_Root, &ray, &walked, &walked_blocker, 1), 1);
        // Cleared after the reference walk, so that the counters checked below belong to the light
        // tree alone.
        Clear_Statistics(Stats);
        EXPECT_EQ(Intersect_Light_Tree(&ray, frame.roots[0], 0, 0, &best, &blocker), 1);
        EXPECT_EQ(Stats[STAT_LIGHT_BUFFER_TESTS], 1u);
        EXPECT_EQ(Stats[Successes_Of(STAT_LIGHT_BUFFER_TESTS)], 1u);
        EXPECT_EQ(blocker, wall);
        EXPECT_EQ(blocker, walked_blocker);
        // Compared for exact equality: both walks have to end in the same intersection
        // computation, not merely in a similar depth.
        EXPECT_EQ(best.Depth, walked.Depth);
        EXPECT_NEAR(best.Depth, offset, 1e-9);
    }
    // A point outside the tree's rectangle tests no object.
    Ray ray = render_test::Ray_From({9.5, 0, 0}, {-1, 0, 0});
    Intersection best;
    best.Depth = 9.5;
    Object* blocker = nullptr;
    Clear_Statistics(Stats);
    // The ray itself would hit the wall. It is the face position 20000, far outside the wall's
    // rectangle of about 3557, that keeps the triangle from being tested.
    EXPECT_EQ(Intersect_Light_Tree(&ray, frame.roots[0], 20000, 0, &best, &blocker), 0);
    EXPECT_EQ(Stats[STAT_TRIANGLE_TESTS], 0u);
    // A face without a tree is an ordinary case for the walk and means that nothing blocks.
    EXPECT_EQ(Intersect_Light_Tree(&ray, nullptr, 0, 0, &best, &blocker), 0);
}

// ---- The shadow tests' light-buffer path ----

constexpr int QUALITY_9 = 252;

// A frame of quality 9 with bounding on, one point light on the scene's
// light list and the light buffers made by the frame set-up.
class Shadow_Frame {
public:
    // The light is registered twice: with the frame as an object, and in Parsed_Scene as a light
    // list of length one. The count has to agree with the list.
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
        // Set-up or a test may have switched the option off by now. It is put back before the
        // buffers are released, and the node queue goes last.
        Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
        Free_Light_Buffers();
        Destroy_Node_Queue();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    // Order matters: the frame is started, then the option is requested, and then
    // Initialize_Light_Buffers decides. It may withdraw the option, so a caller who depends on the
    // buffers should check the flag afterwards.
    void Start(bool light_buffers) {
        frame_.Start();
        if (light_buffers) Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
        Initialize_Light_Buffers();
    }
    // The light's colour reaching point.
    Colour Light_At(const Vector& point) {
        const Vector to_light = VSub(light->centre, point);
        Ray shadow = render_test::Ray_From(point, to_light);
        // The colour starts as the full light and the test reduces it in place. With the default
        // white light, red 1 means unblocked and red 0 means fully blocked.
        Colour colour = light->colour;
        // Without this reset a blocker remembered from the previous point could settle the test
        // before the walk under examination is reached.
        light->shadow_cache = nullptr;
        // The shadow ray also stands in for the eye ray, which is a separate argument of the
        // function.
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
        // The first point is directly below the sphere at height 5. The rays from the other two
        // pass its centre at distances of about 1.86 and 1.44, more than its radius of 1.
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
        // At height 2 this ray is 0.24 from the axis, within the radius of 0.5 of the sphere
        // standing between point and box.
        EXPECT_EQ(frame.Light_At({0.3, 0, 0}).Red, 0.0f) << "the sphere before the box shadows";
        // The ray passes the lower sphere at a distance of 0.9, goes through the box, and then
        // meets the sphere at height 8, 0.23 from the axis there. A blocker on the light's side of
        // the box must not darken the point.
        EXPECT_EQ(frame.Light_At({0.8, 0, 0.8}).Red, 1.0f) << "only the sphere beyond the box";
        // Between heights 4 and 6 this ray runs from x = 1.8 to 1.2, beside the box, so no light
        // arrives even though neither sphere is in the way.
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
        Projection_Tree* saved[LIGHT_BUFFER_FACES];
        // With one tree left in place, the result shows whether that tree was the one consulted.
        // The pointers are kept because the frame still has to free the trees.
        for (int face = 0; face < LIGHT_BUFFER_FACES; face++) {
            saved[face] = frame.light->light_buffers[face];
            if (face != kept_face) frame.light->light_buffers[face] = nullptr;
        }
        // All three coordinates are equal, so the choice of face is a tie. Dark with the tree of
        // face 4 and lit with the others proves that the tie goes to z.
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
            for (Projection_Tree* root : frame.light->light_buffers) EXPECT_EQ(root, nullptr);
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

// ---- The same answer with the light buffers on and off ----

// The three ways a point light's shadow ray is walked: through the light
// buffer, through the bounding hierarchy, and over the object list.
enum Shadow_Walk { LIGHT_BUFFER_WALK, BOUNDING_WALK, LIST_WALK, SHADOW_WALKS };
// In the order of the enum, since the walk's value is the index. SHADOW_WALKS is the number of
// walks and gives arrays their size, so a new walk goes before it.
const char* const WALK_NAMES[SHADOW_WALKS] = {"light buffer", "bounding walk", "object list"};

// What one shadow test gave: the colour, the light's shadow cache after it
// and the counters the buffers must not change.
struct Shadow_Answer {
    Colour colour;
    Object* cache;
    uint64_t tests, succeeded, settled_by_cache, sphere_tests, box_tests;
};

// One shadow test of the light at point by the walk, starting from that
// walk's own shadow cache.
Shadow_Answer Shadow_Of(Light_Source* light, const Vector& point, Shadow_Walk walk, Object* cache) {
    // The option and the Bounding setting choose the walk together: the light buffer needs both,
    // the bounding walk needs the option off, and the list walk needs both off.
    if (walk == LIGHT_BUFFER_WALK)
        Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
    else
        Current_Options.Option_Flags &= ~USE_LIGHT_BUFFER;
    Current_Options.Bounding = walk != LIST_WALK;
    const Vector to_light = VSub(light->centre, point);
    Ray shadow = render_test::Ray_From(point, to_light);
    Shadow_Answer answer;
    answer.colour = light->colour;
    // The cache comes from the caller and is handed back in the answer. That lets each walk
    // continue from its own last blocker, as if it were the sole one running.
    light->shadow_cache = cache;
    Clear_Statistics(Stats);
    Test_Light_Blocked(light, VLength(to_light), &shadow, &shadow, point, &answer.colour);
    answer.cache = light->shadow_cache;
    answer.tests = Stats[STAT_SHADOW_RAY_TESTS];
    answer.succeeded = Stats[STAT_SHADOW_RAYS_SUCCEEDED];
    answer.settled_by_cache = Stats[STAT_SHADOW_CACHE_HITS];
    answer.sphere_tests = Stats[STAT_SPHERE_TESTS];
    answer.box_tests = Stats[STAT_BOX_TESTS];
    // Back to the state in which the frame was started with buffers, so that the next call and the
    // frame's destructor do not depend on the walk tested last.
    Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
    Current_Options.Bounding = 1;
    return answer;
}

bool Same_Colour(const Colour& a, const Colour& b) {
    // All five channels are compared exactly. A NaN differs from itself, so it is reported as a
    // difference even when both colours contain it.
    for (int k = 0; k < 5; k++)
        if (a[k] != b[k]) return false;
    return true;
}

// A random unit vector.
Vector Random_Direction(std::mt19937& random) {
    std::normal_distribution<double> normal;
    // Three independent normal values have no preferred direction, so normalising them spreads the
    // vectors evenly over the sphere. Normalised values from a cube would crowd towards its
    // corners.
    return VNormalize(Vector{normal(random), normal(random), normal(random)});
}

// A scene of touching objects: a floor, a sphere of radius 1 standing on it
// with two generations of nine spheres a third of their parent's size each
// touching it, and small boxes standing on the floor. Some spheres are
// opaque, the others let part of the light through. Returns the points to
// test: on each parent and each child close to where they touch, on the
// floor around what stands on it, and anywhere on the floor.
std::vector<Vector> Touching_Scene(Shadow_Frame& frame, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Vector> points;
    const auto near_contact = [&](const Vector& centre, double radius, const Vector& towards) {
        for (int k = 0; k < 6; k++) {
            // The product of two values below 1 favours small spreads: at most 0.2, on average
            // 0.05. Most points therefore lie close to the contact, where hits near the ray's
            // origin are hard to decide.
            const double spread = 0.2 * unit(random) * unit(random);
            const Vector direction = VNormalize(VAddScaled(towards, spread, Random_Direction(random)));
            points.push_back(VAddScaled(centre, radius, direction));
        }
    };
    const auto add_sphere = [&](const Vector& centre, double radius) {
        const bool opaque = unit(random) < 0.5;
        // Drawn for opaque spheres as well, so each sphere uses up the same number of random
        // values whichever kind it becomes.
        const float pass = static_cast<float>(unit(random));
        Sphere* sphere = frame.Add(Make_Sphere(
            centre, radius, Plain_Texture(opaque ? Colour{0.8f, 0.7f, 0.6f, 0.0f, 0.0f}
                                                 : Colour{0.9f, 0.5f, 0.7f, pass, 1.0f - pass})));
        if (opaque) sphere->Flags |= FLAG_OPAQUE;
    };
    frame.Add(Make_Ground_Plane(Plain_Texture(Colour{1.0f, 1.0f, 1.0f, 0.0f, 0.0f})))->Flags |= FLAG_OPAQUE;
    struct Ball {
        Vector centre;
        double radius;
    };
    std::vector<Ball> generation = {{{0, 1, 0}, 1.0}};
    add_sphere(generation[0].centre, 1.0);
    // With radius 0 all six points coincide at the origin, which is exactly where the large sphere
    // touches the floor.
    near_contact({0, 0, 0}, 0.0, {0, 1, 0});
    for (int level = 0; level < 2; level++) {
        std::vector<Ball> next;
        for (const Ball& parent : generation) {
            for (int k = 0; k < 9; k++) {
                Vector direction = Random_Direction(random);
                // Directions pointing steeply down are mirrored upwards. The lowest child centre
                // is then 1 - 0.2 · 4/3 = 0.733, and with radii of 1/3 and 1/9 no sphere reaches
                // the floor.
                if (direction.y < -0.2) direction.y = -direction.y;
                const double radius = parent.radius / 3.0;
                // The centres are as far apart as the two radii together, so the spheres touch
                // without overlapping, apart from rounding.
                const Vector centre = VAddScaled(parent.centre, parent.radius + radius, direction);
                add_sphere(centre, radius);
                near_contact(parent.centre, parent.radius, direction);
                near_contact(centre, radius, VNegate(direction));
                next.push_back({centre, radius});
            }
        }
        // Replaced after the loop over the parents, which is still iterating over generation until
        // then. The levels add 9 and 81 spheres.
        generation = next;
    }
    for (int k = 0; k < 8; k++) {
        const double x = 6.0 * unit(random) - 3.0, z = 6.0 * unit(random) - 3.0, size = 0.1 + 0.3 * unit(random);
        frame.Add(Make_Box({x - size, 0, z - size}, {x + size, 2 * size, z + size}))->Flags |= FLAG_OPAQUE;
        for (int i = 0; i < 6; i++) {
            // The reach is 1 to 1.3 times the half width, while a corner lies at 1.41. Points in
            // the direction of a side fall outside the box, those towards a corner can fall under
            // it.
            const double angle = 6.283185307179586 * unit(random), reach = size * (1.0 + 0.3 * unit(random));
            points.push_back({x + reach * std::cos(angle), 0, z + reach * std::sin(angle)});
        }
    }
    for (int k = 0; k < 100; k++) points.push_back({8.0 * unit(random) - 4.0, 0, 8.0 * unit(random) - 4.0});
    return points;
}

TEST(LightBufferPath, SameAnswerAsTheOtherWalksOnRandomScenesOfTouchingObjects) {
    std::mt19937 random(461);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int scenes = vyr_test::Fuzz_Iterations(6);
    for (int scene = 0; scene < scenes; scene++) {
        SCOPED_TRACE(scene);
        // The light is at least 3 high. The tallest possible stack of spheres ends at 1 + 4/3 +
        // 4/9 + 1/9 = 2.89, so the light is never inside an object.
        Shadow_Frame frame({12.0 * unit(random) - 6.0, 3.0 + 5.0 * unit(random), 12.0 * unit(random) - 6.0});
        const std::vector<Vector> points = Touching_Scene(frame, random);
        frame.Start(true);
        // Without this check a withdrawn option would go unnoticed: the first walk would silently
        // become a second bounding walk and agree with it.
        ASSERT_TRUE(Current_Options.Option_Flags & USE_LIGHT_BUFFER);
        Object* cache[SHADOW_WALKS] = {};
        int differing = 0, shadowed = 0;
        std::string first;
        for (const Vector& point : points) {
            Shadow_Answer answers[SHADOW_WALKS];
            for (int walk = 0; walk < SHADOW_WALKS; walk++) {
                answers[walk] = Shadow_Of(frame.light, point, static_cast<Shadow_Walk>(walk), cache[walk]);
                cache[walk] = answers[walk].cache;
            }
            const Shadow_Answer &buffer = answers[LIGHT_BUFFER_WALK], &bounding = answers[BOUNDING_WALK];
            if (buffer.colour.Red == 0.0f) shadowed++;
            for (int walk = BOUNDING_WALK; walk < SHADOW_WALKS; walk++) {
                const Shadow_Answer& other = answers[walk];
                // The list walk has no bounding to skip objects, so its counters legitimately
                // differ. For it the colour and the cache are compared, for the bounding walk the
                // counters too.
                const bool same_counts = walk == LIST_WALK ||
                                         (buffer.tests == other.tests && buffer.succeeded == other.succeeded &&
                                          buffer.settled_by_cache == other.settled_by_cache &&
                                          buffer.sphere_tests == other.sphere_tests &&
                                          buffer.box_tests == other.box_tests);
                if (Same_Colour(buffer.colour, other.colour) && buffer.cache == other.cache && same_counts)
                    continue;
                // One message for the whole scene: the first difference is described and the rest
                // are just counted.
                if (differing++ == 0) {
                    char text[256];
                    std::snprintf(text, sizeof text,
                                  "%s at <%.9g, %.9g, %.9g>: red %g against %g, shadow tests %llu against %llu",
                                  WALK_NAMES[walk], point.x, point.y, point.z, buffer.colour.Red,
                                  other.colour.Red, static_cast<unsigned long long>(buffer.tests),
                                  static_cast<unsigned long long>(bounding.tests));
                    first = text;
                }
            }
        }
        EXPECT_EQ(differing, 0) << "first: " << first;
        // Guards against an empty success: the walks would also agree in a scene where no point is
        // in shadow.
        EXPECT_GT(shadowed, 0);
    }
}

TEST(LightBufferPath, ACachedBlockerStillBlocksWhereTheCacheTestPassesItsHitsOver) {
    // The cache test looks only at hits more than 1e-3 from both ends of the
    // shadow ray; every walk must still find the cached object's other hits.
    struct {
        // In the first case the ray crosses the ceiling's underside about 5.1e-4 before the light,
        // too close to the light's end for the cache test. In the second it enters the sphere 3e-4
        // and leaves it 7e-4 above the point, too close to the start.
        const char* name;
        Vector light, point;
        bool ceiling;
    } cases[] = {
        {"light 5e-4 inside the ceiling", {0, 6.0005, 0}, {1, 0, 0.5}, true},
        // The vertical ray cuts a chord of 4e-4 through the sphere, from 3e-4 above the point.
        {"a chord within 1e-3 of the point", {std::sqrt(1.0 - 4e-8), 10, 0}, {std::sqrt(1.0 - 4e-8), 5.0 - 5e-4, 0},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shadow_Frame frame(c.light);
        // The cast gives both branches the common type Object*, which a Box* and a Sphere* do not
        // have by themselves.
        Object* blocker = c.ceiling ? static_cast<Object*>(frame.Add(Make_Box({-3, 6, -3}, {3, 7, 3})))
                                    : frame.Add(Make_Sphere({0, 5, 0}, 1));
        blocker->Flags |= FLAG_OPAQUE;
        frame.Add(Make_Sphere({-20, 1, -20}, 1));
        frame.Start(true);
        for (int walk = 0; walk < SHADOW_WALKS; walk++) {
            SCOPED_TRACE(WALK_NAMES[walk]);
            // Starting without a cache, the walk has to find the blocker and store it, which makes
            // it a legitimate cache entry for the second call.
            const Shadow_Answer uncached = Shadow_Of(frame.light, c.point, static_cast<Shadow_Walk>(walk), nullptr);
            EXPECT_EQ(uncached.colour.Red, 0.0f);
            EXPECT_EQ(uncached.cache, blocker);
            const Shadow_Answer cached = Shadow_Of(frame.light, c.point, static_cast<Shadow_Walk>(walk), blocker);
            EXPECT_EQ(cached.colour.Red, 0.0f);
            // Zero shows that the cache test did not decide. The object must then be tested again
            // by the walk, and a walk that skipped it as already done would leave the point lit.
            EXPECT_EQ(cached.settled_by_cache, 0u);
            EXPECT_EQ(cached.cache, blocker);
        }
    }
}

}  // namespace
