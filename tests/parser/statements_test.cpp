// The statement layer read through Parse_Scene: the parsed scene record as
// the renderer gets it (object list, CSG children, camera, colours), the
// statements' fatal errors and warnings, and that nothing of a parse is left
// allocated however it ends.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "geometry/boxes.h"
#include "geometry/csg.h"
#include "geometry/discs.h"
#include "geometry/planes.h"
#include "geometry/polygon.h"
#include "geometry/spheres.h"
#include "geometry/super.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "parser/parstxtr.h"
#include "render/camera.h"
#include "render/point.h"
#include "texture/colour.h"
#include "texture/texture_types.h"

namespace {

// Feeds short scene texts to Parse and compares the message it returns, "(no fatal error)" on
// success, or reads the record left in Parsed_Scene. Lists are walked by hand through Sibling,
// Children and next_light, newest entry first, so the order of the objects in a scene text decides
// which static_cast is right. Warnings are checked with Warned, and Mark comes before a parse
// wherever an earlier warning could be mistaken for a new one. A further Parse replaces the scene,
// so pointers taken from Parsed_Scene are read before the next call.
class Statements : public vyr_test::ParsedSceneTest {
protected:
    // Counts from the given node to the end of its Sibling chain, so it must be handed the head of
    // a list; null gives 0. It does not descend into CSG children: an unsplit union counts as one.
    static int Count(const Object* list) {
        int n = 0;
        for (; list != nullptr; list = list->Sibling) n++;
        return n;
    }
};

TEST_F(Statements, AnEmptySceneWarnsAndHoldsNothing) {
    EXPECT_EQ(Parse(""), "(no fatal error)");
    EXPECT_TRUE(Warned("No objects in scene."));
    EXPECT_EQ(Parsed_Scene.Objects, nullptr);
    EXPECT_EQ(Parsed_Scene.Number_Of_Light_Sources, 0);
    // The parse-wide defaults are gone once a parse is over. AFatalErrorLeavesNothingAllocated
    // expects the same after a failed one.
    EXPECT_EQ(Scene_Default_Camera, nullptr);
    EXPECT_EQ(Scene_Default_Texture, nullptr);
}

TEST_F(Statements, ShapesStoreTheirParameters) {
    ASSERT_EQ(Parse("plane { <0, 2, 0>, 1 }\n"
                    "box { <1, 1, 1>, <-1, -2, -3> }\n"
                    "disc { 0, z, 2, 1 }\n"
                    "superellipsoid { <0.5, 0.25> }\n"
                    "sphere { <1, 2, 3>, 4 pigment { color rgb <0, 0, 1> } }"),
              "(no fatal error)");
    // The scene list holds the objects newest first.
    Object* o = Parsed_Scene.Objects;
    // An assertion rather than an expectation, because the casts below follow four Sibling links
    // and would run into null on a shorter list. The casts are unchecked: reordering the shapes in
    // the text means reordering them here too.
    ASSERT_EQ(Count(o), 5);
    const Sphere* sphere = static_cast<const Sphere*>(o);
    EXPECT_EQ(sphere->Radius, 4.0);
    EXPECT_EQ(sphere->Centre.z, 3.0);
    ASSERT_NE(sphere->Surface_Texture, nullptr);
    EXPECT_EQ(sphere->Surface_Texture->Pigment->Type, PLAIN_PATTERN);
    EXPECT_EQ(sphere->Surface_Texture->Pigment->Colour_Value.Blue, 1.0f);
    const Superellipsoid* super = static_cast<const Superellipsoid*>(o->Sibling);
    // The two exponents e = 0.5 and n = 0.25 are stored as three derived powers: 2/e = 4, e/n = 2
    // and 2/n = 8.
    EXPECT_EQ(super->Power.x, 4.0);
    EXPECT_EQ(super->Power.y, 2.0);
    EXPECT_EQ(super->Power.z, 8.0);
    const Disc* disc = static_cast<const Disc*>(o->Sibling->Sibling);
    // Radii are kept squared, so the outer 2 reads back as 4; the inner 1 looks the same either
    // way.
    EXPECT_EQ(disc->Outer_Radius_Squared, 4.0);
    EXPECT_EQ(disc->Inner_Radius_Squared, 1.0);
    const Box* box = static_cast<const Box*>(o->Sibling->Sibling->Sibling);
    // The corners are sorted axis by axis, whatever order the scene gives: -2 and 1 on y end up as
    // Corner1 and Corner2 although the text names <1, 1, 1> first.
    EXPECT_EQ(box->Corner1.y, -2.0);
    EXPECT_EQ(box->Corner2.y, 1.0);
    EXPECT_EQ(box->Corner1.z, -3.0);
    // normal · point = distance, the normal made unit length.
    const Plane* plane = static_cast<const Plane*>(o->Sibling->Sibling->Sibling->Sibling);
    EXPECT_EQ(plane->Unit_Normal.y, 1.0);
    // The offset has the opposite sign of the distance in the text, so points on the plane satisfy
    // normal · point + offset = 0. Normalising <0, 2, 0> does not rescale the distance: it stays 1
    // and is not halved, and the plane lies at y = 1.
    EXPECT_EQ(plane->Plane_Offset, -1.0);
    // An untextured object gets its own copy of the default texture.
    EXPECT_NE(plane->Surface_Texture, nullptr);
}

// Each text must fail with exactly the message beside it, so punctuation and trailing spaces
// count, as in the split_union case. Some cases sit on a limit: a quadric needs 10 coefficients
// and gets 9, and 2.9 polygon points count as 2. The refused area light asks for 1000000 × 1000000
// samples of 20 bytes, which is the 20000000000000 in its message.
TEST_F(Statements, FatalErrorsOfStatements) {
    struct Case {
        const char* scene;
        const char* text;
    } cases[] = {
        {"sphere <0,0,0>,1}", "Missing { after 'sphere', < found instead"},
        {"sphere{0,1 no_shadow 1}", "No matching } in 'sphere', float function 'float constant' found instead"},
        {"sphere{0,x}", "Float expected but vector or color expression found."},
        {"background{color red 1 rgb <0,1,0>}", "No matching } in 'background', color keyword 'rgb' found instead"},
        {"plane{<0,0,0>,1}", "Degenerate plane normal."},
        {"poly{16,<0>}", "Order of poly is out of range."},
        {"poly{1,<0>}", "Order of poly is out of range."},
        {"poly{2,<1,2,3,4,5,6,7,8,9>}", "Expected 'numeric expression', > found instead"},
        {"polygon{2.9,<0,0>,<1,0>,<1,1>}", "Polygon needs at least three points."},
        {"disc{0,0,1}", "Degenerate disc normal."},
        {"sphere{0,1 clipped_by{}}", "Expected 'object', } found instead"},
        {"object{}", "Expected 'object', } found instead"},
        {"sphere{0,1 clipped_by{sphere{0,1}} bounded_by{clipped_by} clipped_by{sphere{0,1}}}",
         "Cannot add clips after linking bounds and clips."},
        {"sphere{0,1 bounded_by{sphere{0,1}} bounded_by{clipped_by}}", "Cannot link clips with previous bounds."},
        {"sphere{0,1 clipped_by{sphere{0,1 pigment{color 1}}}}",
         "Illegal texture or patch in clip, bound or object pattern."},
        {"sphere{0,1 sturm}", "Keyword 'sturm' cannot be used with this object."},
        {"sphere{0,1 split_union 0}", "split_union found in non-union object. "},
        {"union{sphere{0,1} cutaway_textures}",
         "cutaway_textures can only be used with intersection and difference."},
        {"sphere{0,1 pigment{color 1} uv_mapping}", "uv_mapping must be specified before texture."},
        {"1", "Expected 'object or directive', float function 'float constant' found instead"},
        {"sin", "Expected 'object or directive', float function 'sin' found instead"},
        {"light_source{0,1 radius 5}", "Keyword 'radius' cannot be used with standard light source."},
        {"light_source{0,1 area_light x,y,2,1 circular}", "Circular area light must have more than 1 point per axis"},
        // Each shadow test clears the whole grid: one the machine cannot
        // hold is refused before any row is made.
        {"light_source{0,1 area_light x,y,1000000,1000000}",
         "Out of memory.  Cannot allocate 20000000000000 bytes for area light."},
        {"light_source{0,1 looks_like{sphere{0,1}} looks_like{sphere{0,1}}}",
         "Only one looks_like allowed per light_source."},
        {"light_group{sphere{0,1} pigment{color 1}}", "No matching } in 'light_group', pigment found instead"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.text) << c.scene;
}

// A sub-polygon ends when a point repeats its first one, and the next point starts another. Four
// open corners therefore gain a closing point and become 5. In the last case <0,0> closes the
// first ring after four points, the ring from <2,2> is left open, and 7 points become 8.
TEST_F(Statements, PolygonsCloseTheirLastSubPolygon) {
    struct Case {
        const char* scene;
        int points;
        bool warned;
    } cases[] = {
        {"polygon{4,<0,0>,<1,0>,<1,1>,<0,1>}", 5, true},
        {"polygon{4,<0,0>,<1,0>,<1,1>,<0,0>}", 4, false},
        {"polygon{8,<0,0>,<1,0>,<1,1>,<0,0>,<2,2>,<3,2>,<3,3>,<2,2>}", 8, false},
        {"polygon{7,<0,0>,<1,0>,<1,1>,<0,0>,<2,2>,<3,2>,<3,3>}", 8, true},
    };
    for (const Case& c : cases) {
        // Without this the warning from the first, unclosed polygon would still be found when the
        // second, closed one is checked, and its expected false would fail.
        Mark();
        ASSERT_EQ(Parse(c.scene), "(no fatal error)") << c.scene;
        const Polygon* polygon = static_cast<const Polygon*>(Parsed_Scene.Objects);
        ASSERT_NE(polygon->Data, nullptr);
        EXPECT_EQ(polygon->Data->Number, c.points) << c.scene;
        EXPECT_EQ(Warned("Polygon not closed. Closing it."), c.warned) << c.scene;
    }
}

TEST_F(Statements, ASuperellipsoidExponentOfZeroGivesTheLimitingShape) {
    ASSERT_EQ(Parse("superellipsoid { <0, 1> }"), "(no fatal error)");
    const Superellipsoid* super = static_cast<const Superellipsoid*>(Parsed_Scene.Objects);
    // With e = 0 and n = 1 the derived powers are 2/0, which is infinite, and 0/1, which is 0. The
    // infinity is kept as the stored value and is not an error.
    EXPECT_TRUE(std::isinf(super->Power.x));
    EXPECT_EQ(super->Power.y, 0.0);
    // The infinite power must not reach the bounding box, since a box with an infinite or NaN side
    // could not be compared with others.
    for (int axis = 0; axis < 3; axis++) EXPECT_TRUE(std::isfinite(super->Bounding_Box.Lengths[axis]));
}

TEST_F(Statements, DegenerateTrianglesWarnAndAreStillBuilt) {
    // The two scenes are degenerate for different reasons. The plain triangle has its corners 0, x
    // and 2*x on one line, while the smooth one has proper corners 0, x and y but a zero normal at
    // the second.
    for (const char* scene : {"triangle{0,x,2*x}", "smooth_triangle{0,z,x,0,y,z}"}) {
        Mark();
        ASSERT_EQ(Parse(scene), "(no fatal error)") << scene;
        EXPECT_TRUE(Warned("Degenerate triangle. Please remove.")) << scene;
        ASSERT_NE(Parsed_Scene.Objects, nullptr);
    }
    // The smooth triangle's box still spans its corners.
    EXPECT_TRUE(Parsed_Scene.Objects->Flags & FLAG_DEGENERATE);
    // Parsed_Scene now holds the last scene of the loop, the smooth triangle, so the order of the
    // two texts matters. Its corners span 0 to 1 on x; the upper limit of 2 leaves room for
    // padding but not for an unbounded box.
    EXPECT_GE(Parsed_Scene.Objects->Bounding_Box.Lengths.x, 1.0f);
    EXPECT_LT(Parsed_Scene.Objects->Bounding_Box.Lengths.x, 2.0f);
}

TEST_F(Statements, DifferenceListsChildrenInReverseAndInvertsAllButTheFirst) {
    ASSERT_EQ(Parse("difference { sphere{0,1} sphere{x,1} sphere{2*x,1} }"), "(no fatal error)");
    const CSG* csg = static_cast<const CSG*>(Parsed_Scene.Objects);
    // A difference has no method table of its own: a - b - c is run as the intersection of a with
    // the inverses of b and c. Only the type bit tells it from a written intersection.
    ASSERT_EQ(csg->Methods, &CSG_Intersection_Methods);
    EXPECT_TRUE(csg->Type & KIND_CSG_DIFFERENCE);
    // New children go to the front of the list, so c, written last, is the head and a, the shape
    // being cut, is the tail. Code that needs the first operand has to look at the end.
    const Object* c = csg->Children;
    const Object* b = c->Sibling;
    const Object* a = b->Sibling;
    EXPECT_EQ(static_cast<const Sphere*>(c)->Centre.x, 2.0);
    EXPECT_EQ(static_cast<const Sphere*>(a)->Centre.x, 0.0);
    EXPECT_TRUE(c->Flags & FLAG_INVERTED);
    EXPECT_TRUE(b->Flags & FLAG_INVERTED);
    EXPECT_FALSE(a->Flags & FLAG_INVERTED);
    for (const Object* child = c; child != nullptr; child = child->Sibling) EXPECT_TRUE(child->Type & KIND_CSG_CHILD);
}

TEST_F(Statements, UnionsSplitUnlessTold) {
    ASSERT_EQ(Parse("union { sphere{0,1} sphere{x,1} }"), "(no fatal error)");
    // By default the union itself vanishes and its two spheres become separate scene objects. They
    // must then lose the child bit, as the next check shows, since no CSG parent is left.
    ASSERT_EQ(Count(Parsed_Scene.Objects), 2);
    EXPECT_FALSE(Parsed_Scene.Objects->Type & KIND_CSG_CHILD);
    ASSERT_EQ(Parse("union { sphere{0,1} sphere{x,1} split_union 0 }"), "(no fatal error)");
    ASSERT_EQ(Count(Parsed_Scene.Objects), 1);
    EXPECT_EQ(Parsed_Scene.Objects->Methods, &CSG_Union_Methods);
    // An empty union carries the light-only bit and warns.
    Mark();
    ASSERT_EQ(Parse("union { split_union 0 }"), "(no fatal error)");
    EXPECT_TRUE(Parsed_Scene.Objects->Type & KIND_LIGHT_ONLY_UNION);
    EXPECT_TRUE(Warned("Should have at least 2 objects in csg."));
}

TEST_F(Statements, ChildrenWithoutTextureTakeTheirParents) {
    ASSERT_EQ(Parse("union { sphere{0,1} sphere{x,1 pigment{color green 1}} pigment{color red 1} split_union 0 }"),
              "(no fatal error)");
    const CSG* csg = static_cast<const CSG*>(Parsed_Scene.Objects);
    // The head of the child list is the sphere written last, the one with its own green pigment.
    const Object* green = csg->Children;
    const Object* plain = green->Sibling;
    EXPECT_EQ(plain->Surface_Texture, csg->Surface_Texture);  // shared, one more user
    // The two users are the union and the plain sphere. The green sphere holds a texture of its
    // own and is not counted, and sharing by reference means the texture must outlive whichever
    // user goes first.
    EXPECT_EQ(csg->Surface_Texture->References, 2);
    EXPECT_EQ(green->Surface_Texture->Pigment->Colour_Value.Green, 1.0f);
}

TEST_F(Statements, BoundsTightenTheBoxOrAreRemoved) {
    // With the option set, the bound on a single sphere is dropped, as the second half of this
    // test shows, and Bound_List would be null here.
    Current_Options.Option_Flags &= ~REMOVE_BOUNDS;
    ASSERT_EQ(Parse("sphere { 0, 5 bounded_by { box { -1, 1 } } }"), "(no fatal error)");
    const Object* sphere = Parsed_Scene.Objects;
    ASSERT_NE(sphere->Bound_List, nullptr);
    // The sphere alone is 10 wide and the bounding box 2 wide, so the stored box is cut down to
    // the bound. The inverted bound further down leaves the full 10.
    EXPECT_FLOAT_EQ(sphere->Bounding_Box.Lengths.x, 2.0f);
    // An inverted bound does not take part.
    ASSERT_EQ(Parse("sphere { 0, 5 bounded_by { box { -1, 1 inverse } } }"), "(no fatal error)");
    EXPECT_FLOAT_EQ(Parsed_Scene.Objects->Bounding_Box.Lengths.x, 10.0f);
    Current_Options.Option_Flags |= REMOVE_BOUNDS;
    Mark();
    ASSERT_EQ(Parse("sphere { 0, 1 bounded_by { box { -1, 1 } } }"), "(no fatal error)");
    EXPECT_EQ(Parsed_Scene.Objects->Bound_List, nullptr);
    EXPECT_TRUE(Warned("Unnecessary bounding object removed."));
    Mark();
    // The option removes bounds only where they do not pay: the single sphere above loses its
    // bound, but an intersection keeps the same box, and without a warning.
    ASSERT_EQ(Parse("intersection { sphere{0,1} sphere{x,1} bounded_by { box { -1, 1 } } }"), "(no fatal error)");
    EXPECT_NE(Parsed_Scene.Objects->Bound_List, nullptr);
    EXPECT_FALSE(Warned("Unnecessary bounding object removed."));
}

TEST_F(Statements, ModifiersSetFlagsAndHollowReachesNestedChildren) {
    ASSERT_EQ(Parse("union { sphere{0,1 hollow} union { sphere{x,1} sphere{y,1} split_union 0 } "
                    "hollow no_image no_reflection 0 double_illuminate "
                    "photons { target 0 reflection 1 collect off } split_union 0 }"),
              "(no fatal error)");
    const CSG* outer = static_cast<const CSG*>(Parsed_Scene.Objects);
    EXPECT_TRUE(outer->Flags & FLAG_NO_IMAGE);
    // A modifier followed by 0 is read as off, so no_reflection 0 leaves its flag clear while the
    // bare no_image sets one.
    EXPECT_FALSE(outer->Flags & FLAG_NO_REFLECTION);
    EXPECT_FALSE(outer->Flags & FLAG_PHOTON_TARGET);
    // "target 0" is taken as a density of zero, which also means that the object is no target; the
    // flag and the density have to agree.
    EXPECT_EQ(outer->Photon_Density, 0.0f);
    EXPECT_TRUE(outer->Flags & FLAG_PHOTON_REFLECTION_ON);
    // This flag has the opposite sense of the keyword: "collect off" sets it.
    EXPECT_TRUE(outer->Flags & FLAG_PHOTON_NO_COLLECT);
    // The cast holds because the nested union is the last object in the text and so heads the
    // child list; the hollow sphere written first comes after it.
    const CSG* inner = static_cast<const CSG*>(outer->Children);
    for (const Object* child = inner->Children; child != nullptr; child = child->Sibling) {
        EXPECT_TRUE(child->Flags & FLAG_HOLLOW);
        EXPECT_TRUE(child->Flags & FLAG_DOUBLE_ILLUMINATE);
    }
    EXPECT_FALSE(inner->Flags & FLAG_HOLLOW);  // nested CSG keeps its own
    EXPECT_TRUE(inner->Flags & FLAG_DOUBLE_ILLUMINATE);
}

TEST_F(Statements, CameraGrammars) {
    ASSERT_EQ(Parse("camera { spherical angle 120 }"), "(no fatal error)");
    EXPECT_EQ(Parsed_Scene.Camera->Camera_Type, SPHERICAL_CAMERA);
    EXPECT_EQ(Parsed_Scene.Camera->Horizontal_Angle, 120.0);
    // With a single angle the vertical one defaults to half of it, 120 / 2 = 60.
    EXPECT_EQ(Parsed_Scene.Camera->Vertical_Angle, 60.0);
    // look_at before location still aims from the final location.
    ASSERT_EQ(Parse("camera { look_at <0, 0, 10> location <0, 10, 0> }"), "(no fatal error)");
    const Camera* camera = Parsed_Scene.Camera;
    // From <0, 10, 0> to <0, 0, 10> the step is <0, -10, 10>, of length 10·√2, which gives -√0.5
    // and √0.5. An aim taken before location was read would not point down at all.
    EXPECT_NEAR(camera->Direction.y, -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(camera->Direction.z, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(VDot(camera->Up, camera->Direction), 0.0, 1e-12);
    // Perspective angle 90 with right 1.33: direction length 0.665.
    ASSERT_EQ(Parse("camera { angle 90 }"), "(no fatal error)");
    // The direction length is half the right vector divided by tan(angle / 2); at 90 degrees the
    // tangent is 1 and only the half remains.
    EXPECT_NEAR(VLength(Parsed_Scene.Camera->Direction), 0.5 * VLength(Parsed_Scene.Camera->Right), 1e-12);
    // Translation before look_at moves the aimed camera.
    ASSERT_EQ(Parse("camera { translate <0, 0, -5> look_at <0, 0, 1> }"), "(no fatal error)");
    EXPECT_DOUBLE_EQ(Parsed_Scene.Camera->Location.z, -5.0);
    // The old grammar aims at once, from the location known then.
    ASSERT_EQ(Parse("#version 3.1;\ncamera { look_at <0, 0, 10> location <0, 10, 0> }"), "(no fatal error)");
    // The aim was taken before location moved the camera up to y = 10, so the direction stays
    // level. The new grammar gives -√0.5 for the same camera text.
    EXPECT_NEAR(Parsed_Scene.Camera->Direction.y, 0.0, 1e-12);
    EXPECT_EQ(Parse("#version 3.1;\ncamera { cylinder 5 }"), "(no fatal error)");
    // The next parse starts from the options' version again: the cases below
    // are read with the new grammar.

    struct Case {
        const char* scene;
        const char* text;
    } cases[] = {
        {"camera{perspective angle 180}", "Viewing angle has to be smaller than 180 degrees."},
        {"camera{angle -1}", "Negative viewing angle."},
        {"camera{location 1 look_at 1}", "Camera location and look_at point must be different."},
        {"camera{blur_samples 0}", "Illegal number of focal blur samples."},
        {"camera{blur_samples 100001}", "blur_samples in camera must be at most 100000."},
        {"camera{cylinder 5}", "Invalid cylinder camera type, valid are types 1 to 4."},
        {"camera{spherical angle 10, -1}", "Negative vertical angle not allowed."},
        {"camera{fisheye angle 10 perspective}",
         "Expected 'fisheye camera modifier', perspective found instead"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.text) << c.scene;
    // The 180 degree limit in the first case belongs to the perspective camera; a fisheye may
    // reach it.
    EXPECT_EQ(Parse("camera{fisheye angle 180}"), "(no fatal error)");
}

// A camera normal perturbs the ray directions; it is the camera's own and
// goes with it.
TEST_F(Statements, CameraNormalBendsTheRays) {
    ASSERT_EQ(Parse("camera { location <0, 0, -5> look_at 0 normal { bumps 0.5 scale 0.2 } }"), "(no fatal error)");
    const Camera* camera = Parsed_Scene.Camera;
    ASSERT_NE(camera->Normal_Pattern, nullptr);
    EXPECT_EQ(camera->Normal_Pattern->Type, BUMPS_PATTERN);
    EXPECT_NEAR(camera->Normal_Pattern->Amount, 0.5, 1e-7);
    // The second normal replaces the first, which must be released at that moment because the
    // camera keeps a single pointer.
    EXPECT_EQ(Parse("camera { normal { bumps 0.5 } normal { agate 1 } }"), "(no fatal error)");
    EXPECT_EQ(Parsed_Scene.Camera->Normal_Pattern->Type, AGATE_PATTERN);
    EXPECT_EQ(Parse("camera { normal bumps }"), "Missing { after 'normal', bumps found instead");
}

TEST_F(Statements, EveryExtraCameraWarns) {
    ASSERT_EQ(Parse("camera{location 1} camera{} camera{angle 60}"), "(no fatal error)");
    int count = 0;
    // The warnings are counted one by one because Warned only tells whether a text occurred. Three
    // cameras give two warnings, as the first has nothing to replace.
    for (const std::string& w : Warnings())
        if (w.find("More than one camera in scene. Ignoring previous camera(s).") != std::string::npos) count++;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Parsed_Scene.Camera->Location.x, 0.0);  // the last camera starts from the default
}

TEST_F(Statements, ColoursAndColourMaps) {
    struct Case {
        const char* text;
        Colour colour;
    } cases[] = {
        {"color red 1", {1, 0, 0, 0, 0}},
        {"color rgb 1", {1, 1, 1, 0, 0}},
        {"color 1", {1, 1, 1, 1, 1}},
        {"color rgbt <1, 0, 0, 0.5>", {1, 0, 0, 0, 0.5f}},
        {"color rgb <1, 0, 0> green 1", {1, 1, 0, 0, 0}},
        {"rgbft <1, 2, 3, 4, 5>", {1, 2, 3, 4, 5}},
        {"blue 1 gray filter 0.25", {0, 0, 1, 0.25f, 0}},
    };
    // A bare number fills all five channels, but after rgb only three. A single-channel keyword
    // changes its own channel and keeps the rest, so "rgb <1, 0, 0> green 1" gives yellow.
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(std::string("background { ") + c.text + " }"), "(no fatal error)") << c.text;
        const Colour& b = Parsed_Scene.Background_Colour;
        // Comparing the channels as vectors makes a failure print all five values at once.
        EXPECT_EQ(std::vector<float>({b.Red, b.Green, b.Blue, b.Filter, b.Transmit}),
                  std::vector<float>({c.colour.Red, c.colour.Green, c.colour.Blue, c.colour.Filter,
                                      c.colour.Transmit}))
            << c.text;
    }
    EXPECT_EQ(Parse("background { rgb <1, 2, 3, 4> }"), "(no fatal error)");
    EXPECT_TRUE(Warned("Suspicious expression after rgb."));

    // Colour maps, read directly.
    auto map_of = [this](const std::string& body, Blend_Map** map) {
        // Drives the tokenizer without Parse_Scene: Read_Token consumes the word color_map, so the
        // map parser starts at the brace. On success the caller owns the map and must destroy it.
        // On a fatal error the assignment is never reached and the pointer keeps its old value, so
        // it must not be destroyed again. The tokenizer has to be closed after either outcome.
        // Messages caught this way carry the "Parse Error: " prefix, which those returned by Parse
        // lack.
        Open("color_map " + body);
        return Fatal([map] {
            Read_Token();
            *map = Parse_Color_Map();
        });
    };
    Blend_Map* map = nullptr;
    ASSERT_EQ(map_of("{ [0 color red 1] [0 color red 1] [0.5, 1 color blue 1 color green 1] [1 rgb 1] }", &map),
              "(no fatal error)");
    // The result is red at 0, blue at 0.5, green at 1 and white at 1. The last two share a value
    // but differ in colour, so they are not merged.
    ASSERT_EQ(map->Number_Of_Entries, 4);  // the identical pair merged, the two-value form gives two
    EXPECT_EQ(map->Entries[1].Value, 0.5f);
    EXPECT_EQ(map->Entries[1].Vals.Colour_Value.Blue, 1.0f);
    EXPECT_EQ(map->Entries[2].Value, 1.0f);
    EXPECT_EQ(map->Entries[2].Vals.Colour_Value.Green, 1.0f);
    EXPECT_EQ(map->Map_Type, COLOUR_MAP);
    Destroy_Blend_Map(map);
    Close_Tokenizer();

    std::string entries;
    // The values are all different, so no neighbours merge and the count is exactly 255, the
    // largest map accepted.
    for (int i = 0; i < 255; i++) entries += "[" + std::to_string(i) + " rgb 1]";
    ASSERT_EQ(map_of("{" + entries + "}", &map), "(no fatal error)");
    EXPECT_EQ(map->Number_Of_Entries, 255);
    Destroy_Blend_Map(map);
    Close_Tokenizer();
    EXPECT_EQ(map_of("{" + entries + "[300 rgb 1]}", &map), "Parse Error: Blend_Map too long.");
    Close_Tokenizer();
    // Cutting the text at its last bracket leaves 254 entries, and the two-value form adds two.
    // The total of 256 is one too many, so the limit must be checked for both halves of that form
    // and not once per bracket.
    EXPECT_EQ(map_of("{" + entries.substr(0, entries.rfind('[')) + "[0, 1 rgb 1 color rgb 0]}", &map),
              "Parse Error: Blend_Map too long.");
    Close_Tokenizer();
    EXPECT_EQ(map_of("{}", &map), "Parse Error: Must have at least one color in color map.");
    Close_Tokenizer();
    EXPECT_EQ(map_of("{[0 (<1, 2>)]}", &map), "Parse Error: Illegal expression syntax in color_map.");
}

TEST_F(Statements, DeclareOptionsBecomeFloatIdentifiers) {
    VYRMSObject declaration;
    ASSERT_EQ(VYRMSObject_New(&declaration, VYRMS_Code("****")), 0);
    VYRMSObject_SetString(&declaration, VYRMS_Code("Iden"), "R");
    VYRMSObject_SetFloat(&declaration, VYRMS_Code("Valu"), 2.5f);
    VYRMSAttrList_Append(&Declared_Constants, &declaration);  // the list takes it over
    EXPECT_EQ(Parse("sphere { 0, R }"), "(no fatal error)");
    EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 2.5);
    // The list is global and later parses read it, so after the delete it has to be made a valid
    // empty list again. The parse that follows also shows that R does not survive from the
    // previous scene.
    VYRMSAttrList_Delete(&Declared_Constants);
    VYRMSAttrList_New(&Declared_Constants);
    EXPECT_EQ(Parse("sphere { 0, R }"),
              "Expected 'numeric expression', undeclared identifier 'R' found instead");
}

TEST_F(Statements, BareVersionContinuesWithTheRestOfTheFile) {
    ASSERT_EQ(Parse("version 3.1; sphere { 0, 1 }"), "(no fatal error)");
    // Exactly one object means that the text after the version number is neither lost nor read
    // twice, with or without the semicolon.
    EXPECT_EQ(Count(Parsed_Scene.Objects), 1);
    ASSERT_EQ(Parse("version 3.1 sphere { 0, 1 }"), "(no fatal error)");
    EXPECT_EQ(Count(Parsed_Scene.Objects), 1);
}

TEST_F(Statements, LightSources) {
    ASSERT_EQ(Parse("light_source { <1, 2, 3>, rgb 1 spotlight radius 30 falloff 60 point_at <1, 2, 5> }\n"
                    "light_source { 0, 1 cylinder radius 5 spotlight }\n"
                    "light_source { 0, 1 parallel point_at x area_light x, y, 2, 3 area_light x, y, 4, 5 }\n"
                    "light_source { 0, 1 color_map { [0.5 rgb <1, 0, 0>] [1 rgb <0, 1, 0>] } }\n"
                    "light_source { y, 1 looks_like { sphere { 0, 0.5 } } }"),
              "(no fatal error)");
    ASSERT_EQ(Parsed_Scene.Number_Of_Light_Sources, 5);
    // The light list holds the lights newest first.
    const Light_Source* looks = Parsed_Scene.Light_Sources;
    const Light_Source* mapped = looks->next_light;
    const Light_Source* area = mapped->next_light;
    const Light_Source* cylinder = area->next_light;
    const Light_Source* spot = cylinder->next_light;
    EXPECT_EQ(spot->light_type, SPOT_LIGHT);
    // The cone angles are stored as cosines: 30 degrees becomes 0.8660254 and 60 degrees 0.5. The
    // wider falloff therefore has the smaller number, and comparisons on these fields run the
    // other way round from the angles.
    EXPECT_NEAR(spot->radius, 0.8660254, 1e-7);
    EXPECT_NEAR(spot->falloff, 0.5, 1e-12);
    EXPECT_EQ(spot->direction.z, 1.0);
    // "spotlight" after "cylinder" gives the spotlight defaults and keeps parallel.
    EXPECT_EQ(cylinder->light_type, SPOT_LIGHT);
    EXPECT_EQ(cylinder->parallel, 1);
    // The radius of 5 given while the light was a cylinder is overwritten, because the later
    // "spotlight" sets its own default, equal to the cosine of 30 degrees.
    EXPECT_NEAR(cylinder->radius, 0.8660254, 1e-7);
    // The second area_light replaces the first grid (the fixture sees no leak).
    EXPECT_EQ(area->area_size1, 4);
    EXPECT_EQ(area->area_size2, 5);
    EXPECT_NE(area->area_grid, nullptr);
    // The colour matches the sum of the map's entries, each scaled by its value: 0.5 × red + 1 ×
    // green gives 0.5 and 1.
    EXPECT_FLOAT_EQ(mapped->colour.Red, 0.5f);
    EXPECT_FLOAT_EQ(mapped->colour.Green, 1.0f);
    ASSERT_NE(looks->looks_like, nullptr);
    // The sphere is written around the origin with radius 0.5 and the light stands at y = 1, so
    // the lower edge is 1 - 0.5 = 0.5.
    EXPECT_FLOAT_EQ(looks->looks_like->Bounding_Box.Lower.y, 0.5f);  // moved to the light's centre
    // The shape surrounds the light's own position; if it cast shadows it would block the light it
    // stands for.
    EXPECT_TRUE(looks->looks_like->Flags & FLAG_NO_SHADOW);
    EXPECT_TRUE(looks->Flags & FLAG_PHOTON_PASS_THROUGH);

    Mark();
    ASSERT_EQ(Parse("light_source { 0, 1 orient }"), "(no fatal error)");
    EXPECT_TRUE(Warned("Orient only affects area_light"));
    // Finishing the light: orient makes it circular, which needs more than
    // one sample per axis.
    Mark();
    ASSERT_EQ(Parse("light_source { 0, 1 area_light x, y, 1, 4 orient }"), "(no fatal error)");
    EXPECT_TRUE(Warned("This area light is now circular."));
    EXPECT_TRUE(Warned("Circular area lights must have more than one sample along each axis."));
    // The grid is 1 by 4. Orient first switches circular on, then the axis with a single sample
    // switches it off again, which is why both warnings appear while orient itself stays set.
    EXPECT_EQ(Parsed_Scene.Light_Sources->circular, 0);
    EXPECT_EQ(Parsed_Scene.Light_Sources->orient, 1);
    std::string entries;
    for (int i = 0; i < 256; i++) entries += "[" + std::to_string(i) + " rgb 1]";
    EXPECT_EQ(Parse("light_source { 0, 1 color_map {" + entries + "} }"), "Blend_Map too long.");
    // Grid sizes whose bytes pass the allocator's range are its error, not
    // a wrapped block size.
    EXPECT_EQ(Parse("light_source { 0, 1 area_light x, y, 300000000, 2 }"),
              "Out of memory.  Cannot allocate 2400000000 bytes for area light.");
    // The figure is that of one row, 200000000 samples of 20 bytes, and not of both rows. The case
    // before it fails earlier, on the outer array of 300000000 elements of 8 bytes.
    EXPECT_EQ(Parse("light_source { 0, 1 area_light x, y, 2, 200000000 }"),
              "Out of memory.  Cannot allocate 4000000000 bytes for area light.");
    // A refused row leaves no grid behind (the fixture checks).
    EXPECT_EQ(Parse("light_source { 0, 1 area_light x, y, 2, 0 }").find("Attempt to malloc zero size block"), 0u);
}

TEST_F(Statements, LightsInALightGroupAreNotCounted) {
    ASSERT_EQ(Parse("light_group { light_source { 0, 1 } sphere { 0, 1 } global_lights 0.5 }\n"
                    "light_source { x, 1 }"),
              "(no fatal error)");
    // Two lights are parsed, but only the one outside the group is counted. The grouped light is
    // reached through the separate Light_Group_Lights list and is marked by its type bit.
    EXPECT_EQ(Parsed_Scene.Number_Of_Light_Sources, 1);
    ASSERT_NE(Parsed_Scene.Light_Group_Lights, nullptr);
    EXPECT_EQ(Parsed_Scene.Light_Group_Lights->Next, nullptr);
    EXPECT_TRUE(Parsed_Scene.Light_Group_Lights->Light->Type & KIND_LIGHT_GROUP_LIGHT);
}

TEST_F(Statements, DeepNestingEndsInAFatalError) {
    std::string scene;
    for (int i = 0; i < 5000; i++) scene += "union{";
    EXPECT_EQ(Parse(scene), "Too many nested expressions or statements.");
    // The depth counter is global, so leaving through the error must unwind it completely. A
    // remainder would make later parses hit the limit at a shallower nesting.
    EXPECT_EQ(Parse_Nesting_Depth, 0);
}

// A parse cut short anywhere frees the parse-wide values and its half-built
// objects (the fixture checks the allocator holds nothing afterwards).
TEST_F(Statements, AFatalErrorLeavesNothingAllocated) {
    // Each text stops in a different state: inside a pigment three objects deep, at a missing
    // include after a finished sphere, in the middle of a point list, at a stray brace after
    // finished statements, and inside an unclosed coefficient vector.
    for (const char* scene : {"union { sphere{0,1} difference { box{0,1} cone{0,1,x,0} torus{1,0.5 pigment{red 1 junk}} } }",
                              "sphere{0,1} #include \"nothere.inc\"", "polygon{4,0,x,y,z", "camera{} sphere{0,1} }",
                              "poly{2,<1,2,3,4,5,6,7,8,9,10 }"}) {
        // Only the fact of failure is checked here; the wording of messages belongs to
        // FatalErrorsOfStatements.
        EXPECT_NE(Parse(scene), "(no fatal error)") << scene;
        EXPECT_EQ(Scene_Default_Camera, nullptr);
        EXPECT_EQ(Scene_Default_Texture, nullptr);
        Free_Parsed_Scene();
    }
}

}  // namespace
