// The projection trees, their queue and clipping, the screen projection of
// objects, and the vista buffer: its trees, row pruning, the primary ray
// walk, the option checks and the drawing of vistas.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/boxes.h"
#include "geometry/planes.h"
#include "geometry/triangle.h"
#include "render/vbuffer.h"
#include "render/lbuffer.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/vlbuffer.h"
#include "render_test_support.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

using render_test::Finished_Texture;
using render_test::Frame_Settings;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::Scene_Frame;

namespace {

// ---- Clip_Polygon ----

struct Clip_Case {
    const char* name;
    std::vector<Vector> polygon;
    Vector normal;
    // A point p is kept while the dot product of normal and p is at most this value. The normals
    // in the table are not unit vectors, so this is not a length.
    double distance;
    std::vector<Vector> expected;
};

// For the square cut at x + y = 3, the corner (2, 2) has the sum 4 and goes; the edges beside it
// are cut at (2, 1) and (1, 2), which makes five vertices. At distance 4 the same corner lies on
// the plane, counts as inside and is not doubled. At -1 even the corner with sum 0 is outside, and
// the count drops to 0.
TEST(ClipPolygon, AgainstOnePlaneWithTheOthersFarAway) {
    // Every test point has z = 0, far below the limit of 100, so the three planes with this normal
    // never cut.
    const Vector far_normal = {0.0, 0.0, 1.0};
    const std::vector<Vector> square = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    const Vector diagonal = {1.0, 1.0, 0.0};
    const Clip_Case cases[] = {
        {"straddles", square, diagonal, 3.0, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 2, 0}}},
        {"vertex on the plane", square, diagonal, 4.0, square},
        {"wholly outside", square, diagonal, -1.0, {}},
        {"triangle inside", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, diagonal, 3.0,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    };
    for (const Clip_Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clipping works in place and can lengthen the polygon: each of the four planes may add
        // one vertex to four corners, hence room for eight.
        Vector points[8];
        int count = static_cast<int>(c.polygon.size());
        for (int i = 0; i < count; i++) points[i] = c.polygon[i];
        Clip_Polygon(points, &count, c.normal, far_normal, far_normal, far_normal, c.distance,
                     100.0, 100.0, 100.0);
        ASSERT_EQ(count, static_cast<int>(c.expected.size()));
        for (int i = 0; i < count; i++) {
            EXPECT_NEAR(points[i].x, c.expected[i].x, 1e-12) << i;
            EXPECT_NEAR(points[i].y, c.expected[i].y, 1e-12) << i;
            EXPECT_NEAR(points[i].z, c.expected[i].z, 1e-12) << i;
        }
    }
}

TEST(ClipPolygon, FourCornersCanBecomeEight) {
    // A square cut at each corner by a diagonal plane keeps eight vertices.
    Vector points[8] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    int count = 4;
    // With unit diagonal normals this distance puts the first plane at x + y = 1.5. The corner (1,
    // 1) has the sum 2 and is replaced by (1, 0.5) and (0.5, 1); the other corners fare alike, so
    // 4 becomes 8.
    const double d = 1.5 / std::sqrt(2.0);
    const double k = 1.0 / std::sqrt(2.0);
    Clip_Polygon(points, &count, {k, k, 0}, {-k, k, 0}, {-k, -k, 0}, {k, -k, 0}, d, d, d, d);
    EXPECT_EQ(count, 8);
}

// ---- Node queue ----

TEST(NodeQueue, DoublesOnTheEntryPastItsCapacityAndIsDestroyedOnce) {
    Create_Node_Queue();
    ASSERT_NE(Projection_Priority_Queue, nullptr);
    EXPECT_EQ(Projection_Queue->Capacity, 256u);
    // This fills the queue to the brim; growth must wait for the entry that no longer fits.
    for (int i = 0; i < 256; i++) Push_Projection_Node(i);
    EXPECT_EQ(Projection_Queue->Capacity, 256u);
    Push_Projection_Node(256);
    EXPECT_EQ(Projection_Queue->Top, 257u);
    EXPECT_EQ(Projection_Queue->Capacity, 512u);
    EXPECT_EQ(Projection_Queue->Queue[256], 256);
    // Room for many at once is made as so many single pushes would.
    Reserve_Node_Queue(600);
    // The 257 entries held and 600 more make 857, which is past 512, so the capacity doubles once
    // more to 1024.
    EXPECT_EQ(Projection_Queue->Capacity, 1024u);
    // An entry pushed before both enlargements must still be in its place.
    EXPECT_EQ(Projection_Queue->Queue[100], 100);
    Destroy_Node_Queue();
    EXPECT_EQ(Projection_Queue, nullptr);
    EXPECT_EQ(Projection_Priority_Queue, nullptr);
    // The second call finds both pointers null and must do nothing.
    Destroy_Node_Queue();
}

// ---- A vista frame ----

// A frame with bounding on and a 100 x 100 screen seen by a camera at the
// origin looking along +z with right (1, 0, 0) and up (0, 1, 0): world
// (X, Y, Z) lands at column 50 + trunc(100 X / Z), row 50 - trunc(100 Y / Z).
class Vista_Frame {
public:
    // The comma expression forces bounding on before frame_ is built from the settings; in the
    // constructor body it would be too late, as frame_ would already exist.
    explicit Vista_Frame(Frame_Settings settings = Frame_Settings())
        : frame_((settings.bounding = 1, settings)) {
        Camera* camera = Parsed_Scene.Camera;
        camera->Right = {1.0, 0.0, 0.0};
        Create_Node_Queue();
    }
    ~Vista_Frame() {
        // Members are destroyed after this body has run, so the projection tree, whose nodes point
        // into the bounding hierarchy, goes before the scene does. The pointer is cleared so that
        // the next test starts without a tree.
        Destroy_Projection_Tree(Vista_Tree);
        Vista_Tree = nullptr;
        Destroy_Node_Queue();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    // The frame set-up up to the vista buffer, with the option on or off.
    void Start(unsigned extra_flags = 0, bool vista = true) {
        frame_.Start();
        // The options must be in place before Initialize_Vista_Buffer, which decides by them
        // whether a tree is built at all.
        Current_Options.Option_Flags |= extra_flags;
        if (vista) Current_Options.Option_Flags |= USE_VISTA_BUFFER;
        Initialize_Vista_Buffer();
    }

private:
    Scene_Frame frame_;
};

Box* Make_Box(const Vector& lower, const Vector& upper) {
    Box* box = Create_Box();
    box->Corner1 = lower;
    box->Corner2 = upper;
    // The bounding box is derived from the corners, so it has to be worked out after they are set
    // and before the box joins a scene.
    Compute_Box_BBox(box);
    return box;
}

Plane* Make_Floor() {
    Plane* plane = Create_Plane();
    plane->Unit_Normal = {0.0, 1.0, 0.0};
    plane->Plane_Offset = 1.0;
    plane->Flags |= FLAG_INFINITE;
    Compute_Plane_BBox(plane);
    return plane;
}

TEST(ScreenProjection, FrameAndPixelOfPoints) {
    Frame_Settings settings;
    settings.width = 320;
    settings.height = 240;
    Scene_Frame frame(settings);
    // Project_Point_To_Camera is handed nothing but the point, so the camera's frame has to be set
    // up beforehand.
    Set_Vista_Frame();
    // In the second case 0.3325 across a right vector of length 1.33 is 0.25 of the width, giving
    // column 160 + 0.25 * 320 = 240; 0.25 of the height upwards gives row 120 - 0.25 * 240 = 60.
    struct {
        Vector world, frame_point;
        int column, row;
    } cases[] = {{{0, 0, 1}, {0, 0, 0}, 160, 120}, {{0.3325, 0.25, 1}, {0.25, 0.25, 0}, 240, 60}};
    for (const auto& c : cases) {
        // Projection overwrites its argument, so it works on a copy of the table's point.
        Vector p = c.world;
        Project_Point_To_Camera(&p);
        EXPECT_NEAR(p.x, c.frame_point.x, 1e-12);
        EXPECT_NEAR(p.y, c.frame_point.y, 1e-12);
        EXPECT_NEAR(p.z, c.frame_point.z, 1e-12);
        int column, row;
        Perspective_Screen_Point(p, &column, &row);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

TEST(ScreenProjection, NonPerpendicularCameraIsFatalOnlyWithTheBufferOn) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        Vista_Frame frame;
        frame.Add(Make_Sphere({0, 0, 5}, 1));
        frame.Add(Make_Sphere({2, 0, 5}, 1));
        Parsed_Scene.Camera->Right = {1.33, 0.0, 0.0};
        // Up leans a mere 0.001 radians towards the viewing direction +z, and that is already
        // enough to be refused.
        Parsed_Scene.Camera->Up = {0.0, std::cos(0.001), std::sin(0.001)};
        const std::string text = vyr_test::Fatal_Text_Of([&] { frame.Start(0, on); });
        const std::string message = "Cannot use non-perpendicular camera vectors with vista buffer.";
        // With the buffer off the same camera has to be accepted, since nothing then relies on
        // right angles.
        if (on)
            EXPECT_NE(text.find(message), std::string::npos) << text;
        else
            EXPECT_EQ(text, "(no fatal error)");
    }
}

// The corner x = -4.05 at z = 10 lands at column 50 - trunc(40.5) = 10 and y = 4.15 at row 50 -
// trunc(41.5) = 9. A leaf is widened by one pixel on each side, or by two with antialiasing, so
// columns 10 to 20 become 9 to 21 or 8 to 22.
TEST(ScreenProjection, LeafMarginsByAntialiasing) {
    struct {
        const char* name;
        Vector lower, upper;
        unsigned flags;
        // The margin is cut off at the top of the picture: for a box starting in row 0, y1 stays 0
        // in the plain case, and with antialiasing it is -1 rather than -2, because a row above
        // the picture is traced then.
        Projection_Rect expected;
    } cases[] = {
        // Columns 10 .. 20, rows 5 .. 9 on the screen.
        {"plain", {-4.05, 4.15, 10}, {-3.05, 4.55, 10}, 0, {9, 4, 21, 10}},
        {"antialiased", {-4.05, 4.15, 10}, {-3.05, 4.55, 10}, ANTIALIAS, {8, 3, 22, 11}},
        // Rows 0 .. 9.
        {"row 0 plain", {-4.05, 4.15, 10}, {-3.05, 5.05, 10}, 0, {9, 0, 21, 10}},
        {"row 0 antialiased", {-4.05, 4.15, 10}, {-3.05, 5.05, 10}, ANTIALIAS, {8, -1, 22, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vista_Frame frame;
        Box* box = frame.Add(Make_Box(c.lower, c.upper));
        frame.Start();
        // The flag is cleared first so that a plain case is really plain. Setting it after Start
        // is enough, because the margin is chosen when Vista_Leaf_Rectangle is called.
        Current_Options.Option_Flags = (Current_Options.Option_Flags & ~ANTIALIAS) | c.flags;
        Projection_Rect rect;
        ASSERT_TRUE(Vista_Leaf_Rectangle(box, &rect));
        EXPECT_EQ(rect.x1, c.expected.x1);
        EXPECT_EQ(rect.y1, c.expected.y1);
        EXPECT_EQ(rect.x2, c.expected.x2);
        EXPECT_EQ(rect.y2, c.expected.y2);
    }
}

TEST(ScreenProjection, InfinitePlaneGetsTheFullRectangleWithoutMargin) {
    Vista_Frame frame;
    Plane* plane = frame.Add(Make_Floor());
    // Antialiasing is on, so a margin would show up as -32002 and 32002 in the checks below.
    frame.Start(ANTIALIAS);
    Projection_Rect rect;
    ASSERT_TRUE(Vista_Leaf_Rectangle(plane, &rect));
    EXPECT_EQ(rect.x1, -32000);
    EXPECT_EQ(rect.y1, -32000);
    EXPECT_EQ(rect.x2, 32000);
    EXPECT_EQ(rect.y2, 32000);
    // The only object: the root is that leaf.
    ASSERT_NE(Vista_Tree, nullptr);
    EXPECT_EQ(Projection_Root(Vista_Tree).Flags, PROJECTION_LEAF);
}

// The box just above the picture has its lower front edge at y = 5.05, which gives row 50 -
// trunc(50.5) = 0; with the margin that ends at row 1. Its sides at x = -1 and 1 give columns 40
// and 60, widened to 39 and 61.
TEST(ScreenProjection, VisibilityOfBoxesAndTriangles) {
    struct {
        const char* name;
        Vector lower, upper;
        bool visible;
        Projection_Rect expected;
    } boxes[] = {
        {"behind the eye", {-1, -1, -5}, {1, 1, -3}, false, {}},
        {"beyond the right side", {20, -1, 5}, {22, 1, 6}, false, {}},
        // Only the part in front of the eye: it covers the whole screen.
        {"straddling the eye plane", {-1, -1, -1}, {1, 1, 1}, true, {0, 0, 99, 99}},
        // Half a pixel to a pixel and a half above the picture: seen by the
        // row traced above it for antialiasing and by sub-samples of row 0.
        {"just above the picture", {-1, 5.05, 10}, {1, 5.15, 10.1}, true, {39, 0, 61, 1}},
        {"three pixels above the picture", {-1, 5.3, 10}, {1, 5.4, 10.1}, false, {}},
    };
    for (const auto& c : boxes) {
        SCOPED_TRACE(c.name);
        Vista_Frame frame;
        Box* box = frame.Add(Make_Box(c.lower, c.upper));
        frame.Start();
        Projection_Rect rect;
        EXPECT_EQ(Vista_Leaf_Rectangle(box, &rect), c.visible);
        // The rectangle means something only for a visible object; the hidden cases leave their
        // expected one empty.
        if (c.visible) {
            EXPECT_EQ(rect.x1, c.expected.x1);
            EXPECT_EQ(rect.y1, c.expected.y1);
            EXPECT_EQ(rect.x2, c.expected.x2);
            EXPECT_EQ(rect.y2, c.expected.y2);
        }
    }
    // A triangle seen edge-on still gets a thin rectangle.
    Vista_Frame frame;
    Triangle* triangle = Create_Triangle();
    triangle->Vertex1 = {0.0, -1.0, 5.0};
    triangle->Vertex2 = {0.0, 1.0, 5.0};
    triangle->Vertex3 = {0.0, 0.0, 8.0};
    ASSERT_TRUE(Compute_Triangle(triangle, false));
    frame.Add(triangle);
    frame.Start();
    Projection_Rect rect;
    ASSERT_TRUE(Vista_Leaf_Rectangle(triangle, &rect));
    // All three vertices have x = 0 and fall in column 50, so the width comes from the margin of
    // one pixel on either side.
    EXPECT_EQ(rect.x1, 49);
    EXPECT_EQ(rect.x2, 51);
}

// Under this camera the location is the limit, not the image plane. The first sphere spans z from
// 0.4 to 0.6, in front of that plane, and must still be kept.
TEST(ScreenProjection, OrthographicKeepsObjectsBetweenLocationAndImagePlane) {
    struct {
        const char* name;
        Vector centre;
        bool visible;
    } cases[] = {{"between location and image plane", {0, 0, 0.5}, true},
                 {"behind the location", {0, 0, -5}, false},
                 {"beyond the image plane", {0, 0, 5}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vista_Frame frame;
        // The type is set before Start, so that the tree and the projection are made for the
        // orthographic view.
        Parsed_Scene.Camera->Camera_Type = ORTHOGRAPHIC_CAMERA;
        Sphere* sphere = frame.Add(Make_Sphere(c.centre, 0.1));
        frame.Start();
        Projection_Rect rect;
        EXPECT_EQ(Vista_Leaf_Rectangle(sphere, &rect), c.visible);
    }
}

// ---- Trees and walks ----

TEST(VistaTree, EmptyEntriesAreDroppedAndSingleChildrenCollapsed) {
    // Two spheres behind the camera and one in front.
    Vista_Frame frame;
    frame.Add(Make_Sphere({0, 0, -5}, 1));
    frame.Add(Make_Sphere({3, 0, -5}, 1));
    frame.Start();
    // When nothing is visible there is no tree at all, rather than a root without entries.
    EXPECT_EQ(Vista_Tree, nullptr);

    // These two nodes are borrowed from the scene's own hierarchy and still belong to it.
    BBox_Node* hidden[2] = {Node_Children(Scene_BBox_Root)[0], Node_Children(Scene_BBox_Root)[1]};
    Sphere* visible = Make_Sphere({0, 0, 5}, 1);
    // A node with no entries is a leaf, and Link names its object.
    BBox_Node* leaf = Create_BBox_Node(0);
    leaf->Box = visible->Bounding_Box;
    leaf->Link = visible;
    BBox_Node* parent = Create_BBox_Node(3);
    Node_Children(parent)[0] = hidden[0];
    Node_Children(parent)[1] = leaf;
    Node_Children(parent)[2] = hidden[1];
    Projection_Build build;
    Start_Projection_Build(&build, "vista tree node");
    project_object(&build, parent);
    Projection_Tree* tree = Finish_Projection_Build(&build);
    ASSERT_NE(tree, nullptr);
    // Both hidden children drop out of the parent, and a parent left with a single child is
    // replaced by that child. The tree is therefore one leaf, not a root above a leaf.
    EXPECT_EQ(tree->Count, 1);
    EXPECT_EQ(Projection_Root(tree).Flags, PROJECTION_LEAF);
    EXPECT_EQ(Projection_Root(tree).Node, leaf);
    Projection_Rect rect;
    ASSERT_TRUE(Vista_Leaf_Rectangle(visible, &rect));
    EXPECT_EQ(rect.x1, Projection_Root(tree).Rect.x1);
    EXPECT_EQ(rect.y2, Projection_Root(tree).Rect.y2);
    Destroy_Projection_Tree(tree);
    // Before the handmade parent is destroyed it is cut down to its own leaf; otherwise the two
    // borrowed nodes would be freed here and again with the scene.
    Node_Children(parent)[0] = leaf;
    parent->Entries = 1;
    Destroy_BBox_Tree(parent);
    // Destroy_Object_List follows the sibling links, so the chain is ended at this sphere, which
    // was never added to the frame.
    visible->Sibling = nullptr;
    Destroy_Object_List(visible);
}

TEST(VistaTree, PruningCountsAndSkipsRowsOutsideTheRoot) {
    // A sphere over rows about 40 .. 60 and one at the top, rows 0 .. 3.
    Vista_Frame frame;
    frame.Add(Make_Sphere({0, 0, 10}, 1));
    frame.Add(Make_Sphere({-3, 4.85, 10}, 0.1));
    frame.Start();
    ASSERT_NE(Vista_Tree, nullptr);
    ASSERT_EQ(Projection_Root(Vista_Tree).Flags, PROJECTION_INNER);
    ASSERT_EQ(Projection_Root(Vista_Tree).Entries, 2);

    // Row 50: root, both children, and the one leaf holding the row again.
    Clear_Statistics(Stats);
    Prune_Vista_Tree(50);
    EXPECT_EQ(Stats[STAT_VISTA_TESTS], 4u);
    // The root passes and the large sphere passes twice; the sphere at the top of the picture is
    // the one failure.
    EXPECT_EQ(Stats[Successes_Of(STAT_VISTA_TESTS)], 3u);

    // Row 99 lies below the root: it alone is tested and pruned, and no ray
    // of the row tests anything.
    Clear_Statistics(Stats);
    Prune_Vista_Tree(99);
    EXPECT_EQ(Stats[STAT_VISTA_TESTS], 1u);
    EXPECT_TRUE(Projection_Root(Vista_Tree).Flags & PROJECTION_PRUNED);
    // The ray points straight at the large sphere, so only the pruned root can account for the
    // miss.
    Ray ray = render_test::Ray_From({0, 0, 0}, {0, 0, 1});
    Colour colour;
    EXPECT_EQ(Trace_Vista_Ray(&ray, &colour, 1.0, 50), TRACE_NO_HIT);
    EXPECT_EQ(Stats[STAT_SPHERE_TESTS], 0u);
    EXPECT_EQ(Stats[STAT_BBOX_TESTS], 0u);
}

TEST(VistaTree, ColumnInNoLeafEscapesWithoutAnyTest) {
    Vista_Frame frame;
    frame.Add(Make_Sphere({0, 0, 10}, 1, Plain_Texture(render_test::RED)));
    frame.Start();
    // The row must be pruned before any of its rays are walked, since the walk relies on the flags
    // this leaves in the tree.
    Prune_Vista_Tree(50);
    Clear_Statistics(Stats);
    // The direction would hit the sphere, but the walk is told column 5, and the sphere covers
    // about columns 40 to 60. The column alone decides which leaves are considered.
    Ray ray = render_test::Ray_From({0, 0, 0}, {0, 0, 1});
    Colour colour;
    EXPECT_EQ(Trace_Vista_Ray(&ray, &colour, 1.0, 5), TRACE_NO_HIT);
    EXPECT_EQ(Stats[STAT_SPHERE_TESTS], 0u);
    EXPECT_EQ(Stats[STAT_PQUEUE_INSERTIONS], 0u);
    // The ray is counted even though it tested nothing.
    EXPECT_EQ(Stats[STAT_RAYS], 1u);
    // The column of the sphere finds it.
    EXPECT_LT(Trace_Vista_Ray(&ray, &colour, 1.0, 50), TRACE_NO_HIT);
    EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
}

// The "Creating vista buffer" progress messages the frame's set-up sends.
size_t Vista_Progress_Sent(void (*set)()) {
    vyr_test::EngineHarness engine;
    engine.Run(1);
    {
        Vista_Frame frame;
        frame.Add(Make_Sphere({0, 0, 10}, 1));
        set();
        // The change made by set comes after the frame has forced bounding on and before this
        // call, so a case can switch bounding off again and still be seen by the buffer's checks.
        frame.Start();
        // Start asked for the buffer, so a cleared flag means that Initialize_Vista_Buffer
        // switched it off itself; the tree must exist exactly when the flag is still on.
        EXPECT_EQ(Vista_Tree != nullptr, (Current_Options.Option_Flags & USE_VISTA_BUFFER) != 0);
        // One case stores a dummy address here, which must be gone before the frame is torn down.
        Parsed_Scene.Camera->Normal_Pattern = nullptr;
    }
    // The messages are collected only after the engine has run again with the frame gone.
    engine.Run(1);
    size_t sent = 0;
    for (const std::string& text : engine.Texts(VYRMS_Code("Prog")))
        if (text == "Creating vista buffer") sent++;
    return sent;
}

TEST(VistaBuffer, OptionGoesOffWhereTheBufferCannotWork) {
    // The unchanged frame is the control: it must send the message once, or the zeros expected
    // further down would prove nothing.
    EXPECT_EQ(Vista_Progress_Sent([] {}), 1u);
    // Antialiasing jitter of amount 1 keeps every sub-sample within its pixel.
    EXPECT_EQ(Vista_Progress_Sent([] {
                  Current_Options.Option_Flags |= ANTIALIAS | JITTER;
                  Current_Options.Jitter_Amount = 1.0;
              }),
              1u);
    struct {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and act on the global scene and
        // options.
        void (*set)();
    } cases[] = {
        {"focal blur", [] { Parsed_Scene.Camera->Aperture = 0.5, Parsed_Scene.Camera->Blur_Samples = 4; }},
        {"fisheye", [] { Parsed_Scene.Camera->Camera_Type = FISHEYE_CAMERA; }},
        {"bounding off", [] { Current_Options.Bounding = 0; }},
        {"normal pattern", [] { Parsed_Scene.Camera->Normal_Pattern = reinterpret_cast<Tnormal*>(1); }},
        {"antialiasing jitter above 1",
         [] {
             Current_Options.Option_Flags |= ANTIALIAS | JITTER;
             Current_Options.Jitter_Amount = 1.5;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Vista_Progress_Sent(c.set), 0u);
    }
}

// ---- Same image with and without ----

// Every pixel's colour and the buffer counters for a scene of spheres,
// boxes and triangles apart from each other above a plane, lit by a point
// light and a spotlight at quality 9.
struct Traced_Image {
    // Stored row by row from the top, so equal indices in two images mean the same pixel.
    std::vector<Colour> pixels;
    uint64_t vista_tests = 0;
    uint64_t light_buffer_tests = 0;
};

Light_Source* Add_Light(Vista_Frame& frame, const Vector& centre) {
    Light_Source* light = Create_Light_Source();
    light->centre = centre;
    // A light is both an object of the frame and an entry in the scene's chain of lights. It is
    // put at the head of that chain, and the count has to grow with it.
    frame.Add(light);
    light->next_light = Parsed_Scene.Light_Sources;
    Parsed_Scene.Light_Sources = light;
    Parsed_Scene.Number_Of_Light_Sources++;
    return light;
}

Traced_Image Trace_Scene(int camera_type, bool buffers) {
    Frame_Settings settings;
    settings.width = 160;
    settings.height = 120;
    settings.quality_flags = 252;
    Vista_Frame frame(settings);
    Camera* camera = Parsed_Scene.Camera;
    camera->Camera_Type = camera_type;
    // Orthographic rays are parallel, so the lengths of right and up set the size of the view: 8
    // units high here. The perspective view spreads with distance and makes do with unit height.
    camera->Right = {1.33 * 8, 0, 0};
    camera->Up = {0, 8, 0};
    if (camera_type == PERSPECTIVE_CAMERA) camera->Right = {1.33, 0, 0}, camera->Up = {0, 1, 0};
    frame.Add(Make_Floor())->Surface_Texture = Finished_Texture({0.2f, 0.6f, 0.2f, 0, 0});
    Add_Light(frame, {-5, 15, -5});
    Light_Source* spot = Add_Light(frame, {4, 12, 2});
    spot->light_type = SPOT_LIGHT;
    spot->point_at = {0, 0, 8};
    spot->direction = VNormalize(VSub(spot->point_at, spot->centre));
    // Both limits are cosines, so the inner cone of 20 degrees has the larger number of the two.
    spot->radius = std::cos(20.0 * M_PI / 180.0);
    spot->falloff = std::cos(40.0 * M_PI / 180.0);
    for (int i = 0; i < 30; i++) {
        const float shade = static_cast<float>(i) / 30.0f;
        const Colour colour = {shade, 1.0f - shade, 0.5f, 0.0f, 0.0f};
        // The objects stand in a grid of 6 by 5 at four depths. For i = 7: x = -3 + 1.2 = -1.8, y
        // = -0.5 + 0.8 = 0.3, z = 6 + 3 * 1.5 = 10.5, and 7 % 3 = 1 makes it a box. Each is at
        // most 0.6 wide and high against steps of 1.2 and 0.8, so neighbours do not touch and no
        // pixel hangs on a tie in depth.
        const double x = -3.0 + (i % 6) * 1.2, y = -0.5 + (i / 6) * 0.8, z = 6.0 + (i % 4) * 1.5;
        switch (i % 3) {
            case 0: frame.Add(Make_Sphere({x, y, z}, 0.3, Finished_Texture(colour))); break;
            case 1: frame.Add(Make_Box({x - 0.3, y - 0.3, z - 0.3}, {x + 0.3, y + 0.3, z + 0.3}))
                        ->Surface_Texture = Finished_Texture(colour);
                break;
            default: {
                Triangle* t = Create_Triangle();
                t->Vertex1 = {x - 0.3, y - 0.3, z};
                t->Vertex2 = {x + 0.3, y - 0.3, z + 0.2};
                t->Vertex3 = {x, y + 0.3, z - 0.2};
                Compute_Triangle(t, false);
                t->Surface_Texture = Finished_Texture(colour);
                frame.Add(t);
            }
        }
    }
    if (camera_type == ORTHOGRAPHIC_CAMERA)
        frame.Add(Make_Sphere({0.5, 0.5, 0.5}, 0.3, Plain_Texture(render_test::BLUE)));
    frame.Start(0, buffers);
    // The light buffer option goes on after the frame's set-up but before
    // Initialize_Light_Buffers, which acts on it.
    if (buffers) Current_Options.Option_Flags |= USE_LIGHT_BUFFER;
    Initialize_Light_Buffers();
    // Cleared after the set-up, so the counters cover only the tracing of pixels.
    Clear_Statistics(Stats);
    Traced_Image image;
    Colour work;
    for (int y = 0; y < settings.height; y++) {
        // Each row is pruned before its first pixel. Without the buffer there is no tree, and the
        // call must then count no tests.
        Prune_Vista_Tree(y);
        for (int x = 0; x < settings.width; x++) {
            Colour colour;
            Trace_Pixel(x, y, &colour, &work);
            image.pixels.push_back(colour);
        }
    }
    image.vista_tests = Stats[STAT_VISTA_TESTS];
    image.light_buffer_tests = Stats[STAT_LIGHT_BUFFER_TESTS];
    // The frame's destructor frees the vista tree but not these, so they are freed here while the
    // lights still exist.
    Free_Light_Buffers();
    return image;
}

TEST(VistaBuffer, SameImageWithAndWithout) {
    for (int type : {PERSPECTIVE_CAMERA, ORTHOGRAPHIC_CAMERA}) {
        SCOPED_TRACE(type);
        const Traced_Image on = Trace_Scene(type, true);
        const Traced_Image off = Trace_Scene(type, false);
        ASSERT_EQ(on.pixels.size(), off.pixels.size());
        int differing = 0, blue = 0;
        for (size_t i = 0; i < on.pixels.size(); i++) {
            const Colour &a = on.pixels[i], &b = off.pixels[i];
            // The comparison is exact, without a tolerance: the buffers may change which objects
            // are tested, never the colour that results.
            if (a.Red != b.Red || a.Green != b.Green || a.Blue != b.Blue ||
                a.Filter != b.Filter || a.Transmit != b.Transmit)
                differing++;
            // Each grid colour has red and green adding up to 1 and the floor has both, so only
            // the small sphere in front of the image plane can give pure blue.
            if (b.Blue > 0.0f && b.Red == 0.0f && b.Green == 0.0f) blue++;
        }
        EXPECT_EQ(differing, 0);
        // Guards against an empty success: two runs that both ignored the buffers would also give
        // equal images.
        EXPECT_GT(on.vista_tests, 0u);
        EXPECT_EQ(off.vista_tests, 0u);
        EXPECT_GT(on.light_buffer_tests, 0u);
        EXPECT_EQ(off.light_buffer_tests, 0u);
        if (type == ORTHOGRAPHIC_CAMERA) {
            EXPECT_GT(blue, 0) << "the sphere before the image plane";
        }
    }
}

// ---- Drawing ----

TEST(DrawVistas, OneBoxPerLeafAndFullScreenOnlyOnceAndOnlyWithTheDisplayOpen) {
    UNIX_init_hooks();
    for (int open : {1, 0}) {
        SCOPED_TRACE(open);
        Vista_Frame frame;
        frame.Add(Make_Floor());
        frame.Add(Make_Floor());
        frame.Add(Make_Sphere({0, 0, 10}, 1));
        frame.Add(Make_Sphere({4.9, 0, 10}, 1));  // reaches past the right edge
        frame.Start(DRAW_VISTAS);
        // The record is emptied after Start, so it holds just what Show_Vistas draws.
        GP2X_Reset_Record();
        Display_Opened = open;
        Show_Vistas();
        // Closed again at once, so that tearing down the frame does not find a display marked as
        // open.
        Display_Opened = 0;
        const auto& boxes = GP2X_Recorded().boxes;
        if (!open) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        // Four objects give three boxes: each floor covers the whole screen, and the second
        // full-screen box is left out.
        ASSERT_EQ(boxes.size(), 3u);
        int full = 0;
        for (const auto& box : boxes) {
            EXPECT_GE(box.x1, 0);
            // The sphere at x = 4.9 reaches about column 109, so its box has to be cut to the last
            // column before it is drawn.
            EXPECT_LE(box.x2, 99);
            EXPECT_GE(box.y1, 0);
            EXPECT_LE(box.y2, 99);
            EXPECT_EQ(box.r, 255);
            EXPECT_EQ(box.g, 0);
            EXPECT_EQ(box.b, 0);
            if (box.x1 == 0 && box.y1 == 0 && box.x2 == 99 && box.y2 == 99) full++;
        }
        EXPECT_EQ(full, 1);
    }
}

}  // namespace

