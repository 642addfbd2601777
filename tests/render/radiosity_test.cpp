// Radiosity ambient light: gathers and reuse in scenes built in memory
// (radiosity on at quality 9, the camera at the origin), the rays per gather
// by recursion level, the settings a gather must give back, and the cache
// file of a frame.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "render/octree.h"
#include "render/radiosit.h"
#include "render/render_test_support.h"
#include "render/statistics.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"
#include "texture/texture.h"

using render_test::Frame_Settings;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::Scene_Frame;

namespace {

constexpr int QUALITY_9 = 252;

Frame_Settings Quality_9(int width, int height) {
    Frame_Settings settings;
    settings.quality_flags = QUALITY_9;
    settings.width = width;
    settings.height = height;
    return settings;
}

// A frame with radiosity enabled and the settings of a scene's plain
// "radiosity {}" block; its cache file lives in a temporary directory.
class Radiosity_Frame {
public:
    explicit Radiosity_Frame(int width = 32, int height = 24) : frame_(Quality_9(width, height)) {
        Render_Options& o = Current_Options;
        o.Start_Row = o.Start_Column = 0;
        o.End_Row = height;
        o.End_Column = width;
        o.Option_Flags &= ~DISPLAY;
        Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
        r = Radiosity_Settings_Rec{};
        r.Brightness = 1.0;
        r.Count = 35;
        r.Error_Bound = 1.8;
        r.Low_Error_Factor = 0.5;
        r.Minimum_Reuse = 0.015;
        r.Nearest_Count = 5;
        r.Recursion_Limit = 3;
        r.Cache_Reload_On_Continue = 1;
        r.Cache_Write_While_Rendering = 1;
        r.Cache_Keep_On_Abort = 1;
        r.Max_Sample = -1.0;
        r.Adc_Bailout = 0.01;
        r.Always_Sample = 1;
        r.Enabled = 1;
        r.Pretrace_Start = 0.08;
        r.Pretrace_End = 0.04;
        std::snprintf(Current_Options.Scene_Name, sizeof Current_Options.Scene_Name, "%s",
                      dir.file("scene").c_str());
        Current_Options.Option_Flags &= ~CONTINUE_TRACE;
        Parsed_Scene.Background_Colour = Colour{0.5f, 0.5f, 0.5f, 0.0f, 0.0f};
    }
    ~Radiosity_Frame() {
        if (started_) Finish_Radiosity();
    }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    void Start() {
        frame_.Start();
        EXPECT_EQ(Start_Radiosity(), 1);
        started_ = true;
    }
    int Finish() {
        started_ = false;
        return Finish_Radiosity();
    }
    std::string Cache_File() {
        if (Radiosity_Cache_Stream) Radiosity_Cache_Stream->Flush();
        return dir.exists("scene.rca") ? dir.read("scene.rca") : "(none)";
    }
    vyr_base::DefaultPlatformBase platform;
    vyr_test::TempDir dir;

private:
    Scene_Frame frame_;
    bool started_ = false;
};

int Count_Block(Octree_Block*, void* info) {
    ++*static_cast<int*>(info);
    return 1;
}

int Cached_Samples() {
    int count = 0;
    Octree_Traverse_All(Radiosity_Cache, Count_Block, &count);
    return count;
}

const Octree_Block* Only_Sample() {
    const Octree_Block* found = nullptr;
    Octree_Traverse_All(
        Radiosity_Cache,
        [](Octree_Block* block, void* info) {
            *static_cast<const Octree_Block**>(info) = block;
            return 1;
        },
        &found);
    return found;
}

const Vector LOOKUP_POINT{0, 0, 5};
const Vector LOOKUP_NORMAL{0, 0, -1};

TEST(Radiosity_Ambient, EmptySceneGathersTheBackground) {
    Radiosity_Frame frame;
    frame.Start();
    RGB_Colour colour{};
    EXPECT_EQ(Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0), 1);
    EXPECT_NEAR(colour.Red, 0.5, 1e-6);
    EXPECT_NEAR(colour.Green, 0.5, 1e-6);
    EXPECT_NEAR(colour.Blue, 0.5, 1e-6);
    ASSERT_EQ(Cached_Samples(), 1);
    const Octree_Block* sample = Only_Sample();
    EXPECT_FLOAT_EQ(sample->Harmonic_Mean_Distance, 1.0f);  // 0.2 x 5
    for (float g : sample->Gradients) EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(Radiosity_Samples_Computed, 1);
    // The new sample went to the cache file at once.
    EXPECT_EQ(frame.Cache_File().rfind("C1\t0\t0\t5\t7f7f00\t0.5000\t0.5000\t0.5000\t1\t1\t", 0), 0u)
        << frame.Cache_File();

    // A second lookup at the same point with always_sample 0 reuses it.
    Current_Options.Radiosity_Settings.Always_Sample = 0;
    EXPECT_EQ(Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0), 0);
    EXPECT_EQ(Radiosity_Samples_Reused, 1);
    EXPECT_NEAR(colour.Red, 0.5, 1e-6);
    // With always_sample 1, one sample is fewer than nearest_count: gather.
    Current_Options.Radiosity_Settings.Always_Sample = 1;
    EXPECT_EQ(Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0), 1);
    EXPECT_EQ(Cached_Samples(), 2);

    // A normal end removes the cache file.
    EXPECT_EQ(frame.Finish(), 1);
    EXPECT_EQ(frame.Cache_File(), "(none)");
}

TEST(Radiosity_Ambient, BrightnessAndGreyThreshold) {
    struct Case {
        Colour background;
        double brightness;
        double gray_threshold;
        float expected[3];
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f, 0, 0}, 2.0, 0.0, {1.0f, 1.0f, 1.0f}},
        {{1.0f, 0.0f, 0.0f, 0, 0}, 1.0, 1.0, {0.297f, 0.297f, 0.297f}},
        {{1.0f, 0.0f, 0.0f, 0, 0}, 1.0, 0.5, {0.6485f, 0.1485f, 0.1485f}},
    };
    for (const Case& c : cases) {
        Radiosity_Frame frame;
        Parsed_Scene.Background_Colour = c.background;
        Current_Options.Radiosity_Settings.Brightness = c.brightness;
        Current_Options.Radiosity_Settings.Gray_Threshold = c.gray_threshold;
        frame.Start();
        RGB_Colour colour{};
        Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0);
        EXPECT_NEAR(colour.Red, c.expected[0], 1e-6);
        EXPECT_NEAR(colour.Green, c.expected[1], 1e-6);
        EXPECT_NEAR(colour.Blue, c.expected[2], 1e-6);
    }
}

TEST(Radiosity_Ambient, RaysPerGatherByLevelAndSettingsGivenBack) {
    struct Case {
        int level;
        int count;
        unsigned rays;
    };
    const Case cases[] = {{1, 35, 35}, {2, 35, 11}, {3, 35, 5}, {2, 6, 5}, {1, 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level * 100 + c.count);
        Radiosity_Frame frame;
        Current_Options.Radiosity_Settings.Count = c.count;
        frame.Start();
        const Radiosity_Settings_Rec before = Current_Options.Radiosity_Settings;
        const double adc_bailout = ADC_Bailout;
        const int max_trace_level = Max_Trace_Level;
        const unsigned option_flags = Current_Options.Option_Flags;
        const int quality_flags = Current_Options.Quality_Flags;
        Radiosity_Level = c.level;
        Clear_Statistics(Stats);
        RGB_Colour colour{};
        Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0);
        EXPECT_EQ(Stats[STAT_RAYS], c.rays);
        EXPECT_EQ(Radiosity_Level, c.level);
        Radiosity_Level = 1;
        EXPECT_EQ(ADC_Bailout, adc_bailout);
        EXPECT_EQ(Max_Trace_Level, max_trace_level);
        EXPECT_EQ(Current_Options.Option_Flags, option_flags);
        EXPECT_EQ(Current_Options.Quality_Flags, quality_flags);
        const Radiosity_Settings_Rec& after = Current_Options.Radiosity_Settings;
        EXPECT_EQ(after.Distance_Maximum, before.Distance_Maximum);
        EXPECT_EQ(after.Minimum_Reuse, before.Minimum_Reuse);
        EXPECT_EQ(after.Nearest_Count, before.Nearest_Count);
        // A sample is cached at level 1, and deeper only with more than 4 rays.
        EXPECT_EQ(Cached_Samples(), c.level == 1 || c.rays > 4 ? 1 : 0);
    }
}

TEST(Radiosity_Ambient, ClosedGlowingSphereGivesItsAmbient) {
    for (double brightness : {1.0, 2.0}) {
        Radiosity_Frame frame;
        Texture* texture = Plain_Texture(Colour{1, 1, 1, 0, 0});
        texture->Finish = Create_Finish();
        texture->Finish->Ambient = RGB_Colour{1, 1, 1};
        texture->Finish->Diffuse = 0;
        frame.Add(Make_Sphere(Vector{0, 0, 0}, 2.0, texture));
        Parsed_Scene.Ambient_Light = Colour{1, 1, 1, 0, 0};
        Current_Options.Radiosity_Settings.Brightness = brightness;
        frame.Start();
        RGB_Colour colour{};
        EXPECT_EQ(Compute_Ambient(Vector{0, 0, 1}, Vector{0, 0, -1}, Vector{0, 0, -1}, colour, 1.0), 1);
        EXPECT_NEAR(colour.Red, brightness, 1e-6);
        EXPECT_NEAR(colour.Green, brightness, 1e-6);
        EXPECT_NEAR(colour.Blue, brightness, 1e-6);
        // Every ray hit the wall within reach: gradients were taken (and are
        // zero for a uniform wall up to the rounding of the directions).
        const Octree_Block* sample = Only_Sample();
        ASSERT_NE(sample, nullptr);
        EXPECT_LT(sample->Harmonic_Mean_Distance, 3.0f);
    }
}

TEST(Radiosity_Ambient, LowWeightLookupAcceptsAWiderBound) {
    // A sample at the lookup point's neighbour, just beyond the reach of the
    // normal bound: a lookup of weight 0.1 (bound + 0.15) takes it.
    Radiosity_Frame frame;
    Current_Options.Radiosity_Settings.Always_Sample = 0;
    frame.Start();
    RGB_Colour colour{};
    Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0);
    const Vector beside{1.85, 0, 5};  // d / h = 1.85: error 1.85 against 1.8 and 1.95
    EXPECT_EQ(Average_Radiosity_Samples(beside, LOOKUP_NORMAL, colour), 0);
    EXPECT_EQ(Compute_Ambient(beside, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 0.1), 0);
    EXPECT_EQ(Radiosity_Samples_Reused, 1);
}

TEST(Radiosity_Ambient, WeightingOfOneCachedSample) {
    // One sample at the origin facing +z, reach 1, red 0.25 with a red
    // gradient along x; the lookups around it, by hand.
    struct Case {
        const char* name;
        Vector point, normal;
        float red_gradient_x;
        int level;
        int found;
        float red;
    };
    const Case cases[] = {
        {"gradient extrapolates", {0.5, 0, 0}, {0, 0, 1}, 0.1f, 1, 1, 0.3f},
        {"negative prediction clamps", {0.5, 0, 0}, {0, 0, 1}, -1.0f, 1, 1, 0.0f},
        {"behind the point", {0, 0, -0.5}, {0, 0, 1}, 0.0f, 1, 0, 0.0f},
        {"normals too far apart", {0.1, 0, 0}, {1, 0, 0}, 0.0f, 1, 0, 0.0f},
        {"beyond the reach", {1.9, 0, 0}, {0, 0, 1}, 0.0f, 1, 0, 0.0f},
        {"another level", {0.1, 0, 0}, {0, 0, 1}, 0.0f, 2, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Radiosity_Frame frame;
        frame.Start();
        auto* block = static_cast<Octree_Block*>(VYR_CALLOC(1, sizeof(Octree_Block), "octree block"));
        block->Normal = block->To_Nearest_Surface = Vector{0, 0, 1};
        block->Illuminance = RGB_Colour{0.25f, 0.5f, 0.5f};
        block->Harmonic_Mean_Distance = block->Nearest_Distance = 1.0f;
        block->Gradients[0] = c.red_gradient_x;
        block->Bounce_Depth = 1;
        Octree_Insert(Radiosity_Cache, block, Octree_Index(block->Point, 1.8));
        Radiosity_Level = c.level;
        RGB_Colour colour{-1, -1, -1};
        EXPECT_EQ(Average_Radiosity_Samples(c.point, c.normal, colour), c.found);
        Radiosity_Level = 1;
        if (c.found) {
            EXPECT_NEAR(colour.Red, c.red, 1e-6);
            EXPECT_NEAR(colour.Green, 0.5, 1e-6);
        } else {
            EXPECT_EQ(colour.Red, -1.0f);  // untouched
        }
    }
}

TEST(Radiosity_Cache_File, StoppedFrameKeepsItAndContinueReloadsIt) {
    Radiosity_Frame first;
    first.Start();
    RGB_Colour colour{};
    Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0);
    Radiosity_Cache_Stream->Printf("P\n");
    Stop_Count = 1;
    EXPECT_EQ(first.Finish(), 1);
    Stop_Count = 0;
    const std::string kept = first.Cache_File();
    ASSERT_NE(kept, "(none)");

    // The next frame continues: reloads, appends, and knows the pretrace ran.
    Current_Options.Option_Flags |= CONTINUE_TRACE;
    Radiosity_Settings_Rec& settings = Current_Options.Radiosity_Settings;
    settings.Pretrace_Complete = 0;
    EXPECT_EQ(Start_Radiosity(), 1);
    EXPECT_EQ(settings.Pretrace_Complete, 1);
    EXPECT_EQ(Cached_Samples(), 1);
    Compute_Ambient(Vector{0, 0, 20}, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0);
    Stop_Count = 1;
    Finish_Radiosity();
    Stop_Count = 0;
    const std::string appended = first.Cache_File();
    EXPECT_EQ(appended.rfind(kept, 0), 0u);
    EXPECT_GT(appended.size(), kept.size());
    Current_Options.Option_Flags &= ~CONTINUE_TRACE;
}

TEST(Radiosity_Cache_File, WritesRefusedLeaveAnExistingFileUntouched) {
    Radiosity_Frame frame;
    frame.dir.write("scene.rca", "not ours\n");
    auto* config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
    config->permitted_paths = static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
    config->file_io = FILE_IO_READ_ONLY;
    Current_Config = config;
    // The stream cannot be opened: the samples stay in memory.
    EXPECT_EQ(Start_Radiosity(), 0);
    EXPECT_EQ(Radiosity_Cache_Stream, nullptr);
    RGB_Colour colour{};
    EXPECT_EQ(Compute_Ambient(LOOKUP_POINT, LOOKUP_NORMAL, LOOKUP_NORMAL, colour, 1.0), 1);
    EXPECT_EQ(Cached_Samples(), 1);
    EXPECT_EQ(Finish_Radiosity(), 1);
    UNIX_free_config();
    EXPECT_EQ(frame.Cache_File(), "not ours\n");
}

// The cache file names a scene gives belong to its frame: a scene whose parse
// fails writes no cache file over the one its save_file names, and with
// radiosity off (quality below 9) the names of every frame are freed (the
// sanitizer build fails the run on what is left).
TEST(Radiosity_Cache_File, NamesOfAScenePassWithItsFrame) {
    vyr_test::TempDir cwd, home;
    cwd.write("keep.rca", "kept samples\n");
    const std::string settings =
        "global_settings { radiosity { load_file \"keep.rca\" save_file \"keep.rca\" } }\n"
        "camera { location -5*z look_at 0 }\nsphere { 0, 1 pigment { rgb 1 } }\n";
    vyr_test::RunResult failed = vyr_test::run_scene(cwd, home, settings + "broken\n", {"-F", "+W8", "+H8", "s.vyr"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(vyr_test::read_file(cwd.file("keep.rca")), "kept samples\n");
    vyr_test::RunResult off =
        vyr_test::run_scene(cwd, home, settings, {"-F", "+W8", "+H8", "+Q8", "+KFI1", "+KFF3", "s.vyr"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(vyr_test::read_file(cwd.file("keep.rca")), "kept samples\n");
}

// Pretrace and mosaic preview ------------------------------------------------

// A closed white sphere of radius 2 around the camera, lit only by its
// ambient, so every pixel gathers light that is not black.
void Add_Glowing_Room(Radiosity_Frame& frame) {
    Texture* texture = Plain_Texture(Colour{1, 1, 1, 0, 0});
    texture->Finish = Create_Finish();
    texture->Finish->Ambient = RGB_Colour{1, 1, 1};
    texture->Finish->Diffuse = 1;
    frame.Add(Make_Sphere(Vector{0, 0, 0}, 2.0, texture));
    Parsed_Scene.Ambient_Light = Colour{1, 1, 1, 0, 0};
}

// The display calls of a pass family: the blocks filled and the pixels set.
struct Display_Record {
    std::vector<std::array<int, 4>> blocks;
    int pixels = 0;
};
Display_Record Shown;

class Display_Recorder {
public:
    Display_Recorder() : rect_(Display_Plot_Rect_Hook), plot_(Display_Plot_Hook), opened_(Display_Opened) {
        Shown = Display_Record{};
        Display_Plot_Rect_Hook = [](int x1, int y1, int x2, int y2, int, int, int, int) {
            Shown.blocks.push_back({x1, y1, x2, y2});
            return 0;
        };
        Display_Plot_Hook = [](int, int, int, int, int, int) { Shown.pixels++; };
        Display_Opened = 1;
        Current_Options.Option_Flags |= DISPLAY;
    }
    ~Display_Recorder() {
        Display_Plot_Rect_Hook = rect_;
        Display_Plot_Hook = plot_;
        Display_Opened = opened_;
    }
    Display_Recorder(const Display_Recorder&) = delete;
    Display_Recorder& operator=(const Display_Recorder&) = delete;

private:
    int (*rect_)(int, int, int, int, int, int, int, int);
    void (*plot_)(int, int, int, int, int, int);
    int opened_;
};

TEST(Radiosity_Pretrace, BlockSizesFromTheImageAndTheSettings) {
    struct Case {
        int width, height;
        double pretrace_end;
        int start, end;  // the option sizes handed in
        unsigned pixels;
    };
    const Case cases[] = {
        {320, 240, 0.04, 1, 1, 130 + 540},  // blocks 25 (13 x 10) and 12 (27 x 20)
        {320, 240, 0.0, 1, 1, 1200},        // one pass of 8 (40 x 30)
        {20, 15, 0.04, 1, 1, 80},           // one pass of 2 (10 x 8)
        {20, 15, 0.04, 8, 2, 6 + 20 + 80},   // the preview sizes: 8, 4 and 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width * 1000 + c.start);
        Radiosity_Frame frame(c.width, c.height);
        Current_Options.Radiosity_Settings.Pretrace_End = c.pretrace_end;
        frame.Start();
        Clear_Statistics(Stats);
        Radiosity_Pretrace(c.start, c.end);
        EXPECT_EQ(Stats[STAT_PIXELS], c.pixels);
        EXPECT_EQ(Current_Options.Radiosity_Settings.Error_Bound, 1.8);
        EXPECT_EQ(Current_Options.Radiosity_Settings.Pretrace_Complete, 1);
        EXPECT_EQ(Pretrace_Running, 0);
        // Nothing was hit, so nothing gathered: no brightness line.
        EXPECT_EQ(frame.Cache_File(), "P\n");
    }
}

// Fractions far above 1 (pretrace_start 1e12) give sizes beyond an int:
// taken as one block over the whole picture, traced at its one corner.
TEST(Radiosity_Pretrace, HugeFractionsGiveOneBlock) {
    Radiosity_Frame frame(20, 15);
    Current_Options.Radiosity_Settings.Pretrace_Start = 1e12;
    Current_Options.Radiosity_Settings.Pretrace_End = 1e12;
    frame.Start();
    Clear_Statistics(Stats);
    Radiosity_Pretrace(1, 1);
    EXPECT_EQ(Stats[STAT_PIXELS], 1u);
    EXPECT_EQ(Current_Options.Radiosity_Settings.Pretrace_Complete, 1);
    Current_Options.Radiosity_Settings.Pretrace_Start = 0.08;
    Current_Options.Radiosity_Settings.Pretrace_End = 0.04;
}

TEST(Radiosity_Pretrace, FillsTheCacheAtTheLowerBoundAndDrawsSmoothly) {
    Radiosity_Frame frame(20, 15);
    Add_Glowing_Room(frame);
    frame.Start();
    int gathers_seen = -1;
    {
        Display_Recorder display;
        Radiosity_Pretrace(1, 1);
        gathers_seen = Radiosity_Gather_Count;
        // Block 2 is drawn blended, pixel by pixel, over the whole window.
        EXPECT_EQ(Shown.pixels, 20 * 15);
        EXPECT_TRUE(Shown.blocks.empty());
    }
    EXPECT_GT(gathers_seen, 0);
    EXPECT_GT(Cached_Samples(), 0);
    EXPECT_EQ(Current_Options.Radiosity_Settings.Error_Bound, 1.8);
    const std::string file = frame.Cache_File();
    EXPECT_EQ(file.compare(file.size() - 2, 2, "P\n"), 0);
    EXPECT_NE(file.find("\nB1\n"), std::string::npos) << file;
}

TEST(Mosaic_Preview, TracesEachCellOnceAndFillsItsBlock) {
    Radiosity_Frame frame(20, 15);
    Current_Options.Radiosity_Settings.Enabled = 0;
    frame.Start();
    Display_Recorder display;
    Clear_Statistics(Stats);
    Mosaic_Preview(8, 2);
    // Blocks 8 (3 x 2 cells), 4 (5 x 4 cells less the 6 of the pass before)
    // and 2 (10 x 8 less 20).
    EXPECT_EQ(Stats[STAT_PIXELS], 6u + 14u + 60u);
    ASSERT_EQ(Shown.blocks.size(), 80u);
    EXPECT_EQ(Shown.blocks[0], (std::array<int, 4>{0, 0, 7, 7}));
    EXPECT_EQ(Shown.blocks[5], (std::array<int, 4>{16, 8, 19, 14}));  // clipped at the window
    Clear_Statistics(Stats);
    Mosaic_Preview(2, 4);
    EXPECT_EQ(Stats[STAT_PIXELS], 0u);
}

}  // namespace
