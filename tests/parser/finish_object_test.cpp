// Objects after Finish_Parsed_Object, read through Parse_Scene: inherited
// and default textures, interiors from old finish values, the light lists,
// the infinite and opaque flags, and the defaults #default changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geometry/csg.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "render/camera.h"
#include "render/point.h"
#include "texture/texture_types.h"

namespace {

// Runs whole scene texts through the parser and checks the object tree and light lists that
// result. The fixture writes each text to a scene file, points the global options at it and hands
// back the fatal message as a string, so a test first compares that string with OK and then reads
// Parsed_Scene. Parsed_Scene is shared global state that is freed at the start of each parse, so
// object pointers taken from one scene must not be used after the next Parse call.
class FinishedObjects : public vyr_test::SceneTextTest {
protected:
    FinishedObjects() : options_(new Parse_Options_Scope) {}
    ~FinishedObjects() override { Free_Parsed_Scene(); }

    std::string Parse(const std::string& text) {
        // Frees the scene of an earlier call, so one test can parse several texts in a row.
        Free_Parsed_Scene();
        dir_.write("s.vyr", text);
        // Parse_Scene takes no argument and finds its input through this global option. A path
        // longer than the buffer would be cut short, though still terminated.
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        return Fatal([] { Parse_Scene(); });
    }
    // Destroyed after the destructor body has run, so the last scene is freed while this scope
    // still exists.
    std::unique_ptr<Parse_Options_Scope> options_;
};

constexpr const char* OK = "(no fatal error)";

TEST_F(FinishedObjects, ChildrenShareTheParentsTextureOrGetTheirOwnDefault) {
    ASSERT_EQ(Parse("merge { sphere { 0, 1 } sphere { x, 1 } pigment { rgb <1, 0, 0> } }"), OK);
    // The cast is unchecked and relies on the text holding a merge as its only top-level object.
    const CSG* with_texture = static_cast<const CSG*>(Parsed_Scene.Objects);
    const Object* child = with_texture->Children;
    EXPECT_EQ(child->Surface_Texture, with_texture->Surface_Texture);
    // One reference for the merge and one for each of its two spheres.
    EXPECT_EQ(with_texture->Surface_Texture->References, 3);

    // An untextured CSG gets its default copy before its children are
    // finished, so they share that copy.
    ASSERT_EQ(Parse("merge { sphere { 0, 1 } sphere { x, 1 } }"), OK);
    const CSG* plain = static_cast<const CSG*>(Parsed_Scene.Objects);
    ASSERT_NE(plain->Surface_Texture, nullptr);
    EXPECT_EQ(plain->Children->Surface_Texture, plain->Surface_Texture);
    EXPECT_EQ(plain->Surface_Texture->References, 3);
}

TEST_F(FinishedObjects, InteriorsTakeOldFinishValuesAndTheAtmosphere) {
    ASSERT_EQ(Parse("sphere { 0, 1 finish { ior 1.5 caustics 1 } }"), OK);
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    EXPECT_FLOAT_EQ(interior->IOR, 1.5f);
    EXPECT_FLOAT_EQ(interior->Caustics, 1.0f);
    // The text never sets this value, so 1 is what an interior holds when only ior and caustics
    // are given.
    EXPECT_FLOAT_EQ(interior->Old_Refract, 1.0f);
    ASSERT_EQ(Parse("sphere { 0, 1 }"), OK);
    // Without old finish values the sphere still has an interior, with an index of 1.
    EXPECT_FLOAT_EQ(Parsed_Scene.Objects->Object_Interior->IOR, 1.0f);
}

TEST_F(FinishedObjects, LargeObjectsAreInfiniteAndOpaqueTexturesMarkOpaque) {
    ASSERT_EQ(Parse("sphere { 0, 1 scale 1500 }"), OK);
    EXPECT_NE(Parsed_Scene.Objects->Flags & FLAG_INFINITE, 0u);
    // No pigment is given, so this also shows that the default texture counts as opaque.
    EXPECT_NE(Parsed_Scene.Objects->Flags & FLAG_OPAQUE, 0u);
    ASSERT_EQ(Parse("sphere { 0, 1 pigment { rgbt <1, 1, 1, 0.5> } }"), OK);
    // Masking both flags together gives zero only if neither is set: the unit sphere is small and
    // its transmit of 0.5 rules out opaque.
    EXPECT_EQ(Parsed_Scene.Objects->Flags & (FLAG_INFINITE | FLAG_OPAQUE), 0u);
}

TEST_F(FinishedObjects, LightsInAGroupStayOffTheScenesLightList) {
    ASSERT_EQ(Parse("light_group { light_source { 0, 1 } sphere { 0, 1 } } light_source { x, 1 }"), OK);
    // The text has two lights, but only the one outside the group is counted.
    EXPECT_EQ(Parsed_Scene.Number_Of_Light_Sources, 1);
    ASSERT_NE(Parsed_Scene.Light_Group_Lights, nullptr);
    EXPECT_EQ(Parsed_Scene.Light_Group_Lights->Next, nullptr);
}

TEST_F(FinishedObjects, DefaultFinishAppliesToObjectsFinishedAfterIt) {
    ASSERT_EQ(Parse("sphere { 0, 1 } #default { finish { ambient 0 } } sphere { x, 1 }"), OK);
    // The object list starts with the object parsed last, so Sibling leads back to the sphere read
    // before the #default block.
    const Object* newest = Parsed_Scene.Objects;
    EXPECT_FLOAT_EQ(newest->Surface_Texture->Finish->Ambient.Red, 0.0f);
    EXPECT_FLOAT_EQ(newest->Sibling->Surface_Texture->Finish->Ambient.Red, 0.1f);
}

// A #default block read while a value of another #default block is still
// being read (a directive inside its expression) changes the defaults under
// the outer block: the outer item still ends well, and as it is read last,
// its value is the default that stays.
TEST_F(FinishedObjects, DefaultBlockInsideADefaultItemLeavesTheOuterItemsValue) {
    struct Case {
        const char* scene;
        // A negative normal_amount means the case expects nothing of the normal, so that check is
        // skipped.
        float red, ambient, normal_amount;
        // Zero skips the camera check. In the last case the inner block makes C the default, with
        // z of 3, but the outer expression still gives -1 + 0 - 4 = -5, which must win.
        double camera_z;
    } cases[] = {
        {"#default { pigment { rgb #default { pigment { rgb 0.5 } } 1 } }", 1.0f, 0.1f, -1.0f, 0.0},
        {"#default { pigment { rgb #default { texture { pigment { rgb 0.5 } } } 1 } }", 1.0f, 0.1f, -1.0f, 0.0},
        {"#default { finish { ambient #default { finish { ambient 0.3 } } 0.2 } }", 0.0f, 0.2f, -1.0f, 0.0},
        {"#default { finish { ambient #default { texture { pigment { rgb 0.5 } } } 0.2 } }", 0.5f, 0.2f, -1.0f,
         0.0},
        {"#default { normal { bumps #default { normal { dents 0.2 } } 0.5 } }", 0.0f, 0.1f, 0.5f, 0.0},
        {"#default { normal { bumps #default { texture { pigment { rgb 0.5 } } } 0.5 } }", 0.5f, 0.1f, 0.5f, 0.0},
        {"#default { texture { pigment { rgb #default { texture { pigment { rgb 0.5 } } } 1 } } }", 1.0f, 0.1f,
         -1.0f, 0.0},
        {"#declare C = camera { location <1, 2, 3> }"
         " #default { camera { location <0, 0, -1 + #default { camera { C } } 0 - 4> } }",
         0.0f, 0.1f, -1.0f, -5.0},
    };
    for (const Case& c : cases) {
        // The defaults are only visible through things made from them, hence the plain sphere and
        // the empty camera after each block. A failed parse ends the whole test, as the scene
        // could not be read.
        ASSERT_EQ(Parse(std::string(c.scene) + " sphere { 0, 1 } camera { }"), OK) << c.scene;
        const Texture* texture = Parsed_Scene.Objects->Surface_Texture;
        EXPECT_FLOAT_EQ(texture->Pigment->Colour_Value.Red, c.red) << c.scene;
        // Items the outer block doesn't set keep the inner block's change: with ambient 0.2
        // outside and a texture of rgb 0.5 inside, red is 0.5 and ambient 0.2.
        EXPECT_FLOAT_EQ(texture->Finish->Ambient.Red, c.ambient) << c.scene;
        if (c.normal_amount >= 0) {
            ASSERT_NE(texture->Tnormal, nullptr) << c.scene;
            EXPECT_EQ(texture->Tnormal->Type, BUMPS_PATTERN) << c.scene;
            EXPECT_FLOAT_EQ(texture->Tnormal->Amount, c.normal_amount) << c.scene;
        }
        if (c.camera_z != 0.0) {
            EXPECT_DOUBLE_EQ(Parsed_Scene.Camera->Location.z, c.camera_z) << c.scene;
        }
    }
}

}  // namespace
