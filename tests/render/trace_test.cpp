// Tracing one ray and one pixel: the depth and bailout limits, misses, the
// nearest hit by list and by hierarchy under the visibility rules, the photon
// filter, the pixel counts, and compound membership.
#include <gtest/gtest.h>

#include "geometry/csg.h"
#include "render/photons.h"
#include "render/render_test_support.h"

using render_test::BLUE;
using render_test::Frame_Settings;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::RED;
using render_test::Ray_From;
using render_test::Scene_Frame;

namespace {

// Either limit stops the ray, yet it still counts in STAT_RAYS. STAT_RAYS_SAVED follows the weight
// limit: it stays 0 for a ray that is only too deep and becomes 1 when the weight is below the
// bailout, even if the level is over as well.
TEST(Trace, DepthAndWeightLimitsStopTheRay) {
    struct Case {
        const char* name;
        int trace_level;
        double weight;
        uint64_t saved;
    } cases[] = {
        {"one level above max_trace_level", 6, 1.0, 0},
        {"weight below adc_bailout", 1, 0.001, 1},
        {"both", 6, 0.001, 1},
    };
    for (const Case& c : cases) {
        Scene_Frame frame;
        frame.Add(Make_Sphere({0, 0, 5}, 1, Plain_Texture(RED)));
        frame.Start();
        Trace_Level = c.trace_level;
        Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
        // Non-zero at the start, so the check for zeros shows that Trace cleared the colour rather
        // than left it alone.
        Colour colour = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
        EXPECT_EQ(Trace(&ray, &colour, c.weight), TRACE_NOT_TRACED) << c.name;
        EXPECT_COLOUR_NEAR(colour, 0, 0, 0, 0, 0);
        EXPECT_EQ(Stats[STAT_RAYS], 1u) << c.name;
        EXPECT_EQ(Stats[STAT_RAYS_SAVED], c.saved) << c.name;
        // A stopped ray must not record its level, although Trace_Level stood at 6 or 1 during the
        // call.
        EXPECT_EQ(Deepest_Trace_Level, 0) << c.name;
    }
}

TEST(Trace, MissTakesTheBackgroundWithTransmitOne) {
    Scene_Frame frame;
    // Filter 0.5 and transmit 0.6 differ from the 0 and 1 expected below, which shows that a miss
    // takes just red, green and blue from the background.
    Parsed_Scene.Background_Colour = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    frame.Start();
    Ray ray = Ray_From({0, 0, 0}, {0, 1, 0});
    Colour colour;
    EXPECT_EQ(Trace(&ray, &colour, 1.0), TRACE_NO_HIT);
    EXPECT_COLOUR_NEAR(colour, 0.2, 0.3, 0.4, 0, 1);

    Current_Options.Option_Flags |= OUTPUT_ALPHA;  // a primary ray then sees through
    EXPECT_EQ(Trace(&ray, &colour, 1.0), TRACE_NO_HIT);
    EXPECT_COLOUR_NEAR(colour, 0, 0, 0, 0, 1);
    Reflection_Ray_Flag = 1;  // a reflected one still sees the background
    Trace(&ray, &colour, 1.0);
    EXPECT_COLOUR_NEAR(colour, 0.2, 0.3, 0.4, 0, 1);
}

TEST(Trace, NearestHitByListAndByHierarchy) {
    for (unsigned char bounding : {0, 1}) {
        Frame_Settings settings;
        settings.bounding = bounding;
        Scene_Frame frame(settings);
        // The blue sphere is added first but lies behind the red one on the same ray: its surface
        // is at 9 - 1 = 8 against 5 - 1 = 4, so keeping the first hit found would fail. The third
        // sphere, 3 units up with radius 1, is clear of the ray.
        frame.Add(Make_Sphere({0, 0, 9}, 1, Plain_Texture(BLUE)));
        frame.Add(Make_Sphere({0, 0, 5}, 1, Plain_Texture(RED)));
        frame.Add(Make_Sphere({0, 3, 5}, 1, Plain_Texture(BLUE)));
        frame.Start();
        // Without this check both rounds could walk the plain list and leave the hierarchy
        // untested.
        ASSERT_EQ(Scene_BBox_Root != nullptr, bounding == 1);
        Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
        Colour colour;
        EXPECT_NEAR(Trace(&ray, &colour, 1.0), 4.0, 1e-12) << "bounding " << int(bounding);
        EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
        EXPECT_EQ(Deepest_Trace_Level, 1);
    }
}

// Both spheres are hit at depth 4, so a later hit has to be strictly nearer to replace the one
// already held.
TEST(Trace, EqualDepthsWithoutBoundingShowTheFirstListed) {
    Scene_Frame frame;
    frame.Add(Make_Sphere({0, 0, 5}, 1, Plain_Texture(RED)));
    frame.Add(Make_Sphere({0, 0, 5}, 1, Plain_Texture(BLUE)));
    frame.Start();
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Colour colour;
    Trace(&ray, &colour, 1.0);
    EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
}

TEST(Trace, NoImageAndNoReflectionFlagsByRayKind) {
    struct Case {
        uint32_t flag;
        unsigned char reflected;
        bool seen;
    } cases[] = {
        {FLAG_NO_IMAGE, 0, false},
        {FLAG_NO_IMAGE, 1, true},
        {FLAG_NO_REFLECTION, 0, true},
        {FLAG_NO_REFLECTION, 1, false},
    };
    for (unsigned char bounding : {0, 1}) {
        for (const Case& c : cases) {
            Frame_Settings settings;
            settings.bounding = bounding;
            Scene_Frame frame(settings);
            Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1, Plain_Texture(RED)));
            sphere->Flags |= c.flag;
            // Thirty units up and out of the ray's way, this sphere gives the hierarchy a second
            // object beside the one under test.
            frame.Add(Make_Sphere({0, 30, 5}, 1));
            frame.Start();
            Reflection_Ray_Flag = c.reflected;
            Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
            Colour colour;
            const double depth = Trace(&ray, &colour, 1.0);
            // The comparison is exact: a seen sphere must give precisely 5 - 1 = 4, and any other
            // result, a miss included, counts as not seen.
            EXPECT_EQ(depth == 4.0, c.seen) << "flag " << c.flag << " reflected " << int(c.reflected)
                                            << " bounding " << int(bounding);
        }
    }
}

TEST(Trace, PhotonsStopAtTheFirstSurfaceUnlessTargetOrPassThrough) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool inside_target;
        double depth;
        // Goes to 1 when the photon passes the filter and stays 0 when the surface drops it.
        int ring_hit;
    } cases[] = {
        {"an ordinary surface drops the photon", 0, false, TRACE_NOT_TRACED, 0},
        {"the target's child goes on", FLAG_PHOTON_TARGET, true, 4.0, 1},
        {"a target flag outside the target drops it", FLAG_PHOTON_TARGET, false, TRACE_NOT_TRACED, 0},
        {"a pass_through surface goes on", FLAG_PHOTON_PASS_THROUGH, false, 4.0, 1},
    };
    for (const Case& c : cases) {
        Scene_Frame frame;
        Sphere* hit = Make_Sphere({0, 0, 5}, 1, Plain_Texture(RED));
        hit->Flags |= c.flags;
        CSG* target = Create_CSG_Union();
        if (c.inside_target) {
            target->Children = hit;
            Compute_CSG_BBox(target);
            frame.Add(target);
        } else {
            // The flagged sphere stays outside the target here, so its flag alone must not let the
            // photon through. The target gets another child and is not put in the frame.
            target->Children = Make_Sphere({0, 30, 5}, 1);
            frame.Add(hit);
        }
        frame.Start();
        Photon_Pass_Active = 1;
        Photon_Settings.target = target;
        Photon_Settings.ring_hit = 0;
        // The two entries start out different and must both come back unchanged, so neither the
        // copy nor the swap of one into the other goes unnoticed.
        Photon_Settings.pass_through_flags[PASS_THROUGH_CURRENT] = 0;
        Photon_Settings.pass_through_flags[PASS_THROUGH_PARENT] = 1;
        Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
        Colour photon = {0.25f, 0.5f, 0.75f, 0.0f, 0.0f};
        EXPECT_EQ(Trace(&ray, &photon, 1.0), c.depth) << c.name;
        EXPECT_COLOUR_NEAR(photon, 0.25, 0.5, 0.75, 0, 0);  // the photon's power is kept
        EXPECT_EQ(Photon_Settings.ring_hit, c.ring_hit) << c.name;
        EXPECT_EQ(Photon_Settings.pass_through_flags[PASS_THROUGH_CURRENT], 0) << c.name;
        EXPECT_EQ(Photon_Settings.pass_through_flags[PASS_THROUGH_PARENT], 1) << c.name;
        Photon_Pass_Active = 0;
        // Cleared before the target is destroyed, so the global never points at freed memory.
        Photon_Settings.target = nullptr;
        // A target that was added to the frame is left to the frame; one that was not still
        // belongs to the test.
        if (!c.inside_target) Destroy_Object_List(target);
    }
}

TEST(TracePixel, CountsEveryPixelSampleAndRay) {
    Scene_Frame frame;
    frame.Start();
    Colour colour, work;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 100; x++) Trace_Pixel(x, y, &colour, &work);
    EXPECT_EQ(Stats[STAT_PIXELS], 10000u);
    EXPECT_EQ(Stats[STAT_SAMPLES], 10000u);
    EXPECT_EQ(Stats[STAT_RAYS], 10000u);
    // After 10000 calls the level is still 1, so Trace_Pixel leaves no nesting behind for the next
    // pixel.
    EXPECT_EQ(Trace_Level, 1);
    EXPECT_EQ(Reflection_Ray_Flag, 0);
    EXPECT_COLOUR_NEAR(colour, 0, 0, 0, 0, 1);
    EXPECT_COLOUR_NEAR(work, 0, 0, 0, 0, 1);
}

TEST(TracePixel, FrameStateIsMadeAndFreedTwice) {
    Frame_Settings settings;
    settings.width = 7;
    Scene_Frame frame(settings);
    Current_Options.Option_Flags |= ANTIALIAS;
    Parsed_Scene.Camera->Location = {1, 2, 3};
    frame.Start();
    EXPECT_EQ(Camera_Ray.Origin.y, 2.0);
    EXPECT_EQ(First_Camera_Ray, 1);
    // The bound is inclusive: a width of 7 gives rows of 8 entries, and the extra one must be
    // cleared too.
    for (int i = 0; i <= 7; i++) {
        EXPECT_COLOUR_NEAR(Prior_Row[i], 0, 0, 0, 0, 0);
        EXPECT_EQ(Work_Row_Refined[i], 0);
    }
    Row_Alpha[7] = 1;  // width + 1 entries, for the sanitizers
    Free_Renderer_Buffers();
    // Freeing again must be harmless, which needs the pointers to be null once their memory is
    // gone.
    Free_Renderer_Buffers();
    EXPECT_EQ(Work_Row, nullptr);
    EXPECT_EQ(Prior_Row_Refined, nullptr);
}

TEST(ObjectInCompound, FindsNestedChildren) {
    CSG* outer = Create_CSG_Union();
    CSG* inner = Create_CSG_Union();
    Sphere* deep = Create_Sphere();
    Sphere* sibling = Create_Sphere();
    Sphere* stranger = Create_Sphere();
    inner->Children = deep;
    outer->Children = sibling;
    // The union outer now holds sibling and inner side by side, and deep lies one level further
    // down, inside inner.
    sibling->Sibling = inner;
    EXPECT_TRUE(Object_In_Compound(deep, outer));
    // A compound counts as a member of itself.
    EXPECT_TRUE(Object_In_Compound(outer, outer));
    EXPECT_TRUE(Object_In_Compound(inner, outer));
    EXPECT_FALSE(Object_In_Compound(stranger, outer));
    EXPECT_FALSE(Object_In_Compound(outer, inner));
    // The sphere sibling has inner as its next sibling, so a search that followed that link from
    // its starting object would wrongly reach deep.
    EXPECT_FALSE(Object_In_Compound(deep, sibling));
    // This frees outer with all that is linked below it; stranger was never linked in and needs
    // its own call.
    Destroy_Object_List(outer);
    Destroy_Object_List(stranger);
}

}  // namespace
