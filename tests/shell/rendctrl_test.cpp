// Frame ranges, clocks, subsets, render windows and preview sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "parser/parse.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

// Init_Animation overwrites fields of the global Current_Options (Initial_Frame becomes 6 in one
// case below), so each case calls this first to drop the previous case's results.
void Animation_Defaults(int initial, int final, double clock0, double clock1, bool cyclic) {
    Render_Options& o = Current_Options;
    o.Animation = 0;
    o.Clock = 0.0;
    o.Initial_Frame = initial;
    o.Final_Frame = final;
    o.Initial_Clock = clock0;
    o.Final_Clock = clock1;
    // Negative values mean no subset was requested; with them the 1 to 10 case keeps its full
    // range.
    o.Subset_Start_Frame = o.Subset_End_Frame = -1;
    o.Subset_Start_Fraction = o.Subset_End_Fraction = -1.0;
    o.Option_Flags = cyclic ? uint32_t{CYCLIC_ANIMATION} : 0u;
    Current_Options.Warning_Level = 10;
    Current_Options.Language_Version = 361;
}

void Window_Defaults(int width, int height) {
    Render_Options& o = Current_Options;
    // The image size lives in Parsed_Scene, not in the options, so both globals must be set before
    // Fix_Preview_Sizes runs.
    Parsed_Scene.Screen_Width = width;
    Parsed_Scene.Screen_Height = height;
    o.Start_Column = o.Start_Row = 0;
    o.End_Column = o.End_Row = -1;
    o.Start_Column_Fraction = o.Start_Row_Fraction = 0.0;
    o.End_Column_Fraction = o.End_Row_Fraction = 1.0;
    o.Preview_Start_Size = o.Preview_End_Size = 1;
    o.Histogram = 0;
    // Clearing the flags here means a PREVIEW bit seen after Fix_Preview_Sizes was set by that
    // call.
    o.Option_Flags = 0;
}

}  // namespace

TEST(InitAnimation, FrameRangesAndClocks) {
    Animation_Defaults(1, 1, 0.0, 1.0, false);
    Init_Animation();
    EXPECT_EQ(Current_Options.Animation, 0);
    EXPECT_EQ(Current_Options.Current_Frame, 0);

    Animation_Defaults(1, 10, 0.0, 1.0, false);
    Init_Animation();
    EXPECT_EQ(Current_Options.Animation, 1);
    EXPECT_EQ(Current_Options.Digits_Per_Frame_Number, 2);
    EXPECT_EQ(Current_Options.Final_Frame, 10);
    EXPECT_DOUBLE_EQ(Current_Options.Final_Clock, 1.0);  // the clock of each frame: Animation_Loop

    // Fraction 0.5 selects the first frame whose clock reaches it. Frame 5 has clock 4/9, about
    // 0.44, and frame 6 has 5/9, about 0.56, so the run starts at 6 with that clock.
    Animation_Defaults(1, 10, 0.0, 1.0, false);
    Current_Options.Subset_Start_Fraction = 0.5;
    Init_Animation();
    EXPECT_EQ(Current_Options.Initial_Frame, 6);
    EXPECT_DOUBLE_EQ(Current_Options.Clock, 5.0 / 9);
    EXPECT_EQ(Current_Options.Current_Frame, 6);

    // The stage is set before the fatal call because the expected text begins with the stage's
    // name.
    Current_Stage = STAGE_INIT;
    Animation_Defaults(1, 10, 0.0, 1.0, false);
    Current_Options.Subset_Start_Frame = 6;
    Current_Options.Subset_End_Frame = 3;
    EXPECT_EQ(Fatal_Text_Of(Init_Animation),
              "Init Error: Final frame 3 is less than Start Frame 6 due to bad subset specification.");

    // The reversed range comes from the main frame settings here, so the message lacks the subset
    // ending.
    Animation_Defaults(5, 2, 0.0, 1.0, false);
    Current_Stage = STAGE_INIT;
    EXPECT_EQ(Fatal_Text_Of(Init_Animation), "Init Error: Final frame 2 is less than Start Frame 5.");
}

TEST(CheckSceneVersion, SceneNamesAndNewerVersions) {
    // Only the last path component counts and its final extension is dropped. A dot in a directory
    // name is ignored, a leading dot does not start an extension, and a trailing slash gives an
    // empty name.
    struct Case {
        const char* input;
        const char* scene;
    } cases[] = {{"dir/scene.vyr", "scene"}, {"a/b.c/d", "d"}, {".vyr", ".vyr"},
                 {"x", "x"},                 {"scene.", "scene"}, {"dir/", ""}};
    Current_Options.Language_Version = 361;
    for (const Case& c : cases) {
        std::strcpy(Current_Options.Input_File_Name, c.input);
        Check_Scene_Version();
        EXPECT_STREQ(Current_Options.Scene_Name, c.scene) << c.input;
    }
    // Versions are stored times 100, so 362 is reported as 3.62, while 361 passes in the loop
    // above.
    Current_Options.Language_Version = 362;
    Current_Stage = STAGE_INIT;
    EXPECT_EQ(Fatal_Text_Of(Check_Scene_Version),
              "Init Error: Your scene file requires Vyr-Lux version 3.62 or later! ");
    // Window_Defaults does not reset the version, so it is restored here for tests that run later
    // in the same process.
    Current_Options.Language_Version = 361;
}

TEST(FixPreviewSizes, WindowPreviewAndHistogramGrid) {
    Window_Defaults(320, 240);
    Fix_Preview_Sizes();
    EXPECT_EQ(Current_Options.Start_Column, 0);
    EXPECT_EQ(Current_Options.End_Column, 320);
    EXPECT_EQ(Current_Options.End_Row, 240);
    EXPECT_FALSE(Current_Options.Option_Flags & PREVIEW);

    // Start positions become zero-based: half of 320 is 160, giving 159, and row 10 gives 9. End
    // row 500 is clamped to the height, 240. Preview sizes become powers of two, 6 going down to
    // 4, and the end size is raised from 1 to 2.
    Window_Defaults(320, 240);
    Current_Options.Start_Column_Fraction = 0.5;
    Current_Options.Start_Row = 10;
    Current_Options.End_Row = 500;
    Current_Options.Preview_Start_Size = 6;
    Fix_Preview_Sizes();
    EXPECT_EQ(Current_Options.Start_Column, 159);
    EXPECT_EQ(Current_Options.Start_Row, 9);
    EXPECT_EQ(Current_Options.End_Row, 240);
    EXPECT_EQ(Current_Options.Preview_Start_Size, 4);
    EXPECT_EQ(Current_Options.Preview_End_Size, 2);
    EXPECT_TRUE(Current_Options.Option_Flags & PREVIEW);

    // Counts that are zero, negative or above the width become the width, 100. Others follow from
    // whole-pixel cells, rounded up: 30 needs 100/30, so 4 pixels and 25 columns; 7 needs 15
    // pixels, and 6 whole columns fit.
    struct Grid {
        int given, expected;
    } grids[] = {{0, 100}, {-3, 100}, {100, 100}, {300, 100}, {30, 25}, {7, 6}};
    for (const Grid& g : grids) {
        Window_Defaults(100, 100);
        Current_Options.Histogram = 1;
        Current_Options.Histogram_Grid_X = g.given;
        Fix_Preview_Sizes();
        EXPECT_EQ(Current_Options.Histogram_Grid_X, g.expected) << g.given;
    }
}
