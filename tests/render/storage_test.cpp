// The shading storage's sizes by light count, its pool and growth, the
// parsed scene record's defaults and release, and the abort check.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "geometry/geometry_test_helpers.h"
#include "render/atmosph.h"
#include "render/render_test_support.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::RED;
using render_test::Scene_Frame;

namespace {

// Bytes the storage holds for a scene of the given light count.
int64_t Storage_Bytes(int lights) {
    const int saved = Parsed_Scene.Number_Of_Light_Sources;
    Parsed_Scene.Number_Of_Light_Sources = lights;
    const int64_t before = mem_usage_current();
    Init_Shading_Storage();
    const int64_t bytes = static_cast<int64_t>(mem_usage_current()) - before;
    // The storage is freed before the scene's light count is put back, so set-up and release see
    // the same count. The check below then finds the memory use where it began.
    Free_Shading_Storage();
    Parsed_Scene.Number_Of_Light_Sources = saved;
    EXPECT_EQ(static_cast<int64_t>(mem_usage_current()), before);
    return bytes;
}

TEST(ShadingStorage, WithoutLightsCachesHoldOneEntryAndMediaListsTwo) {
    // 0 lights: one shadow cache entry per level (as for 1 light) and media
    // lists for two lights (as for 2 lights).
    const int64_t none = Storage_Bytes(0), one = Storage_Bytes(1), two = Storage_Bytes(2);
    // The storage for 0 lights differs from that for 1 by one light's share of the media lists: on
    // each of the 5 levels one more range and two more intervals. From 0 to 2 lights the media
    // lists stay equal and only the caches grow, by one entry on each of 20 levels.
    const int64_t media_per_light = 2 * 8 + 5 * (sizeof(Light_Range) + 2 * sizeof(Light_Interval));
    EXPECT_EQ(none - one, media_per_light);
    EXPECT_EQ(two - none, 20 * static_cast<int64_t>(sizeof(Shadow_Cache_Entry)));
}

TEST(ShadingStorage, FrameStartValues) {
    Scene_Frame frame;
    frame.Start();
    EXPECT_EQ(Weight_List_Capacity, 16);
    EXPECT_EQ(Weight_List_Levels, 20);
    EXPECT_EQ(Media_List_Levels, 5);
    // Level 0 of the weight lists is in use from the start, which is why Texture_List points at
    // it. The media levels start at -1, with none taken.
    EXPECT_EQ(Weight_List_Level, 0);
    EXPECT_EQ(Media_List_Level, -1);
    EXPECT_EQ(Lit_Texture_Media_Level, -1);
    EXPECT_EQ(Texture_Map_Media_Level, -1);
    EXPECT_EQ(Texture_List, Texture_List_Stack[0]);
    EXPECT_EQ(Warp_Normal_Texture_Capacity, 100);
    EXPECT_EQ(Media_Interval_Capacity[4], 10);
    EXPECT_EQ(Texture_Map_Media_Capacity[4], 10);

    // The argument is the new number of levels, so the highest index becomes 9. Writing the last
    // interval of that level lets a memory checker report a list that is too short.
    Grow_Media_Lists(10);
    EXPECT_EQ(Media_List_Levels, 10);
    EXPECT_EQ(Lit_Texture_Media_Capacity[9], 10);
    Light_Interval_Stack[9][4].Lit = 1;  // 2·2 + 1 entries without lights
}

TEST(ShadingStorage, PoolReusesAReleasedBlock) {
    Scene_Frame frame;
    frame.Start();
    Texture_Data_Block* first = Get_Texture_Data_Block();
    Texture_Data_Block* second = Get_Texture_Data_Block();
    EXPECT_NE(first, second);
    Release_Texture_Data_Block(first);
    const uint32_t before = mem_usage_current();
    // Equal memory use as well as the equal pointer shows that the block came from the pool and
    // not from a new allocation at the same address.
    EXPECT_EQ(Get_Texture_Data_Block(), first);
    EXPECT_EQ(mem_usage_current(), before);
    Release_Texture_Data_Block(second);
    Release_Texture_Data_Block(nullptr);
}

TEST(ShadingStorage, ReserveGrowsEveryLevelOnlyBeyondTheCapacity) {
    Scene_Frame frame;
    frame.Start();
    Texture* marker_texture = nullptr;
    Texture** textures = &marker_texture;
    double* weights = nullptr;
    Texture** level_five = Texture_List_Stack[5];
    // A request equal to the capacity is no reason to grow, so both references must come back as
    // they went in.
    Reserve_Weight_Lists(16, textures, weights);
    EXPECT_EQ(textures, &marker_texture);  // not written
    EXPECT_EQ(weights, nullptr);
    EXPECT_EQ(Weight_List_Capacity, 16);
    EXPECT_EQ(Texture_List_Stack[5], level_five);

    // Growth goes to just the 40 asked for, without doubling, and points the caller's references
    // at the new lists of the current level, since the old ones are gone.
    Reserve_Weight_Lists(40, textures, weights);
    EXPECT_EQ(Weight_List_Capacity, 40);
    EXPECT_EQ(textures, Texture_List_Stack[0]);
    EXPECT_EQ(weights, Weight_List_Stack[0]);
    Texture_List_Stack[19][39] = nullptr;  // every level has the room
    Weight_List_Stack[19][39] = 0.0;

    // The request is 2^30 - 1 entries. It must be refused before anything changes, so the capacity
    // is still 40 afterwards.
    const std::string text = vyr_test::Fatal_Text_Of([&] { Reserve_Weight_Lists(1073741823, textures, weights); });
    EXPECT_TRUE(Ends_With(text, "Too many entries in texture and weight lists.")) << text;
    EXPECT_EQ(Weight_List_Capacity, 40);

    Free_Shading_Storage();
    // The second call must find nothing left to release. Level -1 tells freed storage from the 0
    // of a started frame.
    Free_Shading_Storage();
    EXPECT_EQ(Texture_List, nullptr);
    EXPECT_EQ(Warp_Normal_Texture_List, nullptr);
    EXPECT_EQ(Weight_List_Level, -1);
}

TEST(ParsedScene, ResetGivesTheDefaultsAndFreeReleasesOnce) {
    // Taken before the frame exists and compared after the inner block has destroyed it, so
    // whatever the scene or the frame failed to release shows.
    const int64_t before = mem_usage_current();
    {
        Scene_Frame frame;
        Parsed_Scene_Record& s = Parsed_Scene;
        ASSERT_NE(s.Camera, nullptr);
        // The scene needs a camera of its own: Free_Parsed_Scene releases it, and the shared
        // default must survive that.
        EXPECT_NE(s.Camera, Scene_Default_Camera);
        EXPECT_EQ(s.Camera->Right.x, 1.33);
        EXPECT_EQ(s.Atmosphere_IOR, 1.0);
        EXPECT_EQ(s.Atmosphere_Dispersion, 1.0);
        EXPECT_EQ(s.Antialias_Threshold, Current_Options.Antialias_Threshold);
        EXPECT_COLOUR_NEAR(s.Ambient_Light, 1, 1, 1, 0, 0);
        EXPECT_COLOUR_NEAR(s.Irid_Wavelengths, 0.25, 0.18, 0.14, 0, 0);
        EXPECT_COLOUR_NEAR(s.Background_Colour, 0, 0, 0, 0, 0);
        EXPECT_EQ(s.Number_Of_Light_Sources, 0);
        EXPECT_EQ(s.Screen_Width, 100);

        frame.Add(Make_Sphere({0, 0, 0}, 1, Plain_Texture(RED)));
        // Two nodes in each list, so that a release which freed only the head would leave memory
        // behind.
        for (int i = 0; i < 2; i++) {
            Fog* fog = Create_Fog();
            fog->next = s.Fog;
            s.Fog = fog;
            Light_Group_Light* node =
                static_cast<Light_Group_Light*>(VYR_MALLOC(sizeof(Light_Group_Light), "light_group_light"));
            node->Light = nullptr;
            node->Next = s.Light_Group_Lights;
            s.Light_Group_Lights = node;
        }
        Free_Parsed_Scene();
        EXPECT_EQ(s.Camera, nullptr);
        EXPECT_EQ(s.Objects, nullptr);
        EXPECT_EQ(s.Fog, nullptr);
        EXPECT_EQ(s.Light_Group_Lights, nullptr);
        Free_Parsed_Scene();
    }
    EXPECT_EQ(static_cast<int64_t>(mem_usage_current()), before);
}

TEST(CheckUserAbort, FirstStopEndsTheRenderAndAnAbortInProgressGoesOn) {
    vyr_test::EngineHarness engine;
    // Engine state, stop count and abort flag are globals that other tests use as well, so the
    // state is saved and all three are set back at the end.
    const int saved_state = Engine_State;
    Stop_Count = 0;
    User_Abort_In_Progress = 0;
    // An empty text means the call ended as a user abort, while "(no fatal error)" means it
    // returned normally.
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Check_User_Abort(1); }), "");
    EXPECT_EQ(Stop_Count, 1);
    EXPECT_EQ(User_Abort_In_Progress, 1);
    // The render is already ending: later checks let its teardown run.
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Check_User_Abort(0); }), "(no fatal error)");

    // A new render: nothing to stop until a stop request arrives.
    Stop_Count = 0;
    // The flag must be cleared too: while it is set, checks return without stopping, and the stop
    // request below would go unnoticed.
    User_Abort_In_Progress = 0;
    Engine_State = 2;
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Check_User_Abort(0); }), "(no fatal error)");
    engine.Send(VYRMS_Code("RSto"));
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Check_User_Abort(0); }), "");
    Stop_Count = 0;
    User_Abort_In_Progress = 0;
    Engine_State = saved_state;
}

}  // namespace
