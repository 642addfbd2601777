// Sampling method 2 and focal blur driven in process on scenes built in
// memory: shared corner samples, refined pixels against their grid of rays
// traced one by one, field rendering, an abort inside a row, the focal-blur
// set-up with its grids and bounds, blurred pixels and their rays; and the
// program's +AM2 without antialiasing against method 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <set>
#include <utility>

#include "render/render_test_support.h"
#include "shell/file_stream.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/png_decode.h"
#include "support/test_support.h"
#include "texture/colour.h"
#include "texture/noise.h"

using render_test::Scene_Frame;

namespace {

constexpr Colour ORANGE = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f};

struct Loop_Settings {
    int width = 100, height = 100;
    bool antialias = true;
    bool jitter = false;
    int depth = 1;
    double threshold = 0.3;
    bool file = true;
    bool sphere = true;
    unsigned char field_render = 0;
    int first_row = 0, end_row = -1, first_column = 0;
    int blur_samples = 0;  // focal blur with aperture 0.5 when above 0
};

// A frame of the fixed scene (or an empty one) under the settings, with its
// output file "scene.png" in dir.
class Render_Frame {
public:
    Render_Frame(const vyr_test::TempDir& dir, const Loop_Settings& s) : frame_(Frame_Of(s)), dir_(dir) {
        Render_Options& o = Current_Options;
        o.Start_Row = s.first_row;
        o.End_Row = s.end_row < 0 ? s.height : s.end_row;
        o.Start_Column = s.first_column;
        o.End_Column = s.width;
        o.Antialias_Depth = s.depth;
        o.Jitter_Amount = 1.0;
        o.Field_Render = s.field_render;
        o.Odd_Field = 0;
        o.Current_Frame = 0;
        o.Option_Flags &= ~(JITTER | CONTINUE_TRACE | DISPLAY | HF_GRAY_16 | ANTIALIAS);
        if (s.antialias) o.Option_Flags |= ANTIALIAS;
        if (s.jitter) o.Option_Flags |= JITTER;
        Parsed_Scene.Antialias_Threshold = s.threshold;
        Parsed_Scene.Background_Colour = ORANGE;
        if (s.blur_samples > 0) {
            Camera* camera = Parsed_Scene.Camera;
            camera->Aperture = 0.5;
            camera->Blur_Samples = s.blur_samples;
            camera->Focal_Distance = 3.0;
        }
        if (s.sphere)
            frame_.Add(render_test::Make_Sphere(Vector{0.0, 0.0, 3.0}, 1.0, render_test::Plain_Texture(render_test::BLUE)));
        if (s.file) {
            o.Option_Flags |= DISKWRITE;
            o.Output_File_Type = 'n';
            std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "scene");
            std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "%s/", dir.path().c_str());
            Set_Output_File_Name();
            Set_Frame_File_Name();
        } else {
            o.Option_Flags &= ~DISKWRITE;
        }
    }
    ~Render_Frame() { Close_Output_File(); }

    // Builds the noise tables (which also set the random seed, as every
    // frame does), opens the file and renders with method 2; the fatal text
    // or "(no fatal error)".
    std::string Render() {
        return vyr_test::Fatal_Text_Of([&] {
            Initialize_Noise();
            Open_Output_File();
            frame_.Start();
            Refined_Pixel_Count = 0;
            Render_Sampling_Method_2();
            Close_Output_File();
        });
    }
    vyr_test::Decoded_Png File() const { return vyr_test::Decode_Png_File(dir_.file("scene.png")); }

private:
    static render_test::Frame_Settings Frame_Of(const Loop_Settings& s) {
        render_test::Frame_Settings settings;
        settings.width = s.width;
        settings.height = s.height;
        return settings;
    }
    Scene_Frame frame_;
    const vyr_test::TempDir& dir_;
};

class SamplingMethod2 : public ::testing::Test {
protected:
    void SetUp() override {
        Init_Options();
        GP2X_Reset_Record();
    }
    void TearDown() override { Free_Noise_Tables(); }
    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
};

// The colour of one point traced alone.
Colour Traced(double x, double y) {
    Colour sample;
    EXPECT_TRUE(create_ray(&Camera_Ray, x, y, 0));
    Trace_Level = 1;
    Trace(&Camera_Ray, &sample, 1.0);
    return sample;
}

Colour Mean4(const Colour& a, const Colour& b, const Colour& c, const Colour& d) {
    return Colour{(a.Red + b.Red + c.Red + d.Red) * 0.25f, (a.Green + b.Green + c.Green + d.Green) * 0.25f,
                  (a.Blue + b.Blue + c.Blue + d.Blue) * 0.25f, 0.0f,
                  (a.Transmit + b.Transmit + c.Transmit + d.Transmit) * 0.25f};
}

TEST_F(SamplingMethod2, UniformImageTracesEachSharedCornerOnce) {
    Loop_Settings s;
    s.sphere = false;
    s.depth = 3;
    {
        Render_Frame frame(dir_, s);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        EXPECT_EQ(Stats[STAT_PIXELS], 10000u);
        EXPECT_EQ(Stats[STAT_SAMPLES], 10201u);
        EXPECT_EQ(Refined_Pixel_Count, 0);
        vyr_test::Decoded_Png png = frame.File();
        ASSERT_EQ(png.rows.size(), 100u);
        EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 127, 0}));
        EXPECT_EQ(png.Pixel(99, 99), (std::vector<int>{255, 127, 0}));
    }

    // A window from column 40: its first pixel of every row traces its left
    // edge again, nothing to its left is traced.
    Loop_Settings window = s;
    window.first_column = 40;
    window.file = false;
    Render_Frame part(dir_, window);
    ASSERT_EQ(part.Render(), "(no fatal error)");
    EXPECT_EQ(Stats[STAT_SAMPLES], 61u * 101u);
}

// The colour of the sub-block of pixel (x, y) between grid columns x1, x2
// and rows y1, y2 (s steps a side), every point traced on its own: the mean
// of its corners, each replaced by its quadrant where the corners differ.
Colour Reference_Block(int x, int y, int x1, int y1, int x2, int y2, int s, int level, int depth, int* splits) {
    auto point = [&](int column, int row) {
        return Traced(x + (column - s / 2) / double(s), y + (row - s / 2) / double(s));
    };
    Colour c[4] = {point(x1, y1), point(x1, y2), point(x2, y1), point(x2, y2)};
    bool differ = false;
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++) differ |= Colour_Distance_RGBT(&c[a], &c[b]) >= 0.3;
    if (differ && level <= depth) {
        if (level == 1) ++*splits;
        const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
        c[0] = Reference_Block(x, y, x1, y1, xm, ym, s, level + 1, depth, splits);
        c[1] = Reference_Block(x, y, x1, ym, xm, y2, s, level + 1, depth, splits);
        c[2] = Reference_Block(x, y, xm, y1, x2, ym, s, level + 1, depth, splits);
        c[3] = Reference_Block(x, y, xm, ym, x2, y2, s, level + 1, depth, splits);
    }
    return Mean4(c[0], c[1], c[2], c[3]);
}

// Without jitter every pixel of two rows across the sphere's upper edge is
// the block of its points traced one by one (at depth 1 the 3 x 3 grid): the
// shared points change only which rays are traced.
TEST_F(SamplingMethod2, RefinedPixelsAverageTheirGridOfPoints) {
    for (int depth : {1, 3}) {
        SCOPED_TRACE(depth);
        Loop_Settings s;
        s.file = false;
        s.depth = depth;
        s.first_row = 13;
        s.end_row = 15;
        Render_Frame frame(dir_, s);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        EXPECT_GT(Refined_Pixel_Count, 0);
        int splits = 0;
        for (int x = 0; x < 100; x++) {
            SCOPED_TRACE(x);
            const Colour expected = Reference_Block(x, 14, 0, 0, 1 << depth, 1 << depth, 1 << depth, 1, depth, &splits);
            // The row just finished is the prior row.
            EXPECT_COLOUR_NEAR(Prior_Row[x], expected.Red, expected.Green, expected.Blue, 0.0, expected.Transmit);
        }
        EXPECT_GT(splits, 0);
    }
}

// With jitter the loop's amplitude is Jitter_Amount / (2^depth + 1): at
// depth 1 every point stays within 1/6 pixel of its grid position.
TEST_F(SamplingMethod2, JitterStaysWithinASixthOfAPixelAtDepthOne) {
    Loop_Settings s;
    s.file = false;
    s.jitter = true;
    s.height = 20;
    Render_Frame frame(dir_, s);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    EXPECT_DOUBLE_EQ(Jitter_Scale, 1.0 / 3.0);
    double largest = 0.0;
    for (int k = 0; k < 2000; k++) {
        double dx, dy;
        Jitter_Offset(k % 100, k / 100, dx, dy);
        largest = std::fmax(largest, std::fmax(std::fabs(dx), std::fabs(dy)));
    }
    EXPECT_LE(largest, 1.0 / 6.0);
    EXPECT_GT(largest, 0.15);
}

// Field rendering traces every row; rows of the rendered field (the even
// ones for frame 0) are those of a full render, the others those of a render
// that never refines.
TEST_F(SamplingMethod2, FieldRenderRefinesOnlyTheRenderedField) {
    auto rows_of = [&](Loop_Settings s) {
        Render_Frame frame(dir_, s);
        EXPECT_EQ(frame.Render(), "(no fatal error)");
        EXPECT_EQ(Stats[STAT_PIXELS], 10000u);
        return frame.File().rows;
    };
    Loop_Settings full;
    const auto refined = rows_of(full);
    Loop_Settings flat = full;
    flat.threshold = 1e9;
    const auto unrefined = rows_of(flat);
    ASSERT_NE(refined, unrefined);
    Loop_Settings fields = full;
    fields.field_render = 1;
    const auto rows = rows_of(fields);
    ASSERT_EQ(rows.size(), 100u);
    for (int y = 0; y < 100; y++) EXPECT_EQ(rows[y], y % 2 == 0 ? refined[y] : unrefined[y]) << "row " << y;
}

int Stop_At_Once() { return 1; }

// A stop in the middle of row 50: the 49 rows put out until then stay in
// the file, and the frame's teardown leaves no allocation behind.
TEST_F(SamplingMethod2, AbortInsideARowKeepsTheRowsAndFreesTheBuffers) {
    std::vector<std::vector<uint8_t>> straight;
    {
        Render_Frame frame(dir_, Loop_Settings());
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        straight = frame.File().rows;
    }
    const uint32_t before = mem_usage_current();
    int (*saved_hook)() = Test_Abort_Hook;
    {
        Render_Frame frame(dir_, Loop_Settings());
        Test_Abort_Hook = Stop_At_Once;
        Current_Options.Test_Abort_Countdown = 50 * 100 + 50;
        EXPECT_EQ(frame.Render(), "");  // a user abort carries no fatal text
        Test_Abort_Hook = saved_hook;
        EXPECT_EQ(Render_Row, 50);
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
        Close_Output_File();
        vyr_test::Decoded_Png partial = frame.File();
        ASSERT_EQ(partial.rows.size(), 49u);
        for (int y = 0; y < 49; y++) EXPECT_EQ(partial.rows[y], straight[y]) << "row " << y;
    }
    Test_Abort_Hook = saved_hook;
    EXPECT_EQ(mem_usage_current(), before);
}

// Focal blur ---------------------------------------------------------------------

// chdtri(k, 0.9) from the chi-square reference values (mpmath).
constexpr double CHI_7 = 2.8331069178153440268;
constexpr double CHI_9 = 4.1681590081461068605;

TEST_F(SamplingMethod2, FocalBlurSetUp) {
    struct Case {
        int samples;
        int standard;  // points of the standard grid
        double jitter;
    } cases[] = {{1, 4, 0.5}, {2, 4, 1.0 / (2.0 * std::sqrt(2.0))}, {7, 7, 0.144338}, {10, 7, 1.0 / (2.0 * std::sqrt(10.0))},
                 {19, 19, 0.096225}, {20, 19, 1.0 / (2.0 * std::sqrt(20.0))}, {37, 37, 0.0721688}, {40, 37, 1.0 / (2.0 * std::sqrt(40.0))}};
    const Blur_Point first_of_4 = {-0.25, 0.25}, last_of_7 = {0.144338, -0.25}, last_of_19 = {0.19245, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        Loop_Settings s;
        s.file = false;
        s.blur_samples = c.samples;
        Render_Frame frame(dir_, s);
        Jitter_Counter = 99;
        vyr_test::Fatal_Text_Of([] { Initialize_Renderer(); });
        ASSERT_EQ(Focal_Blur_On, 1);
        EXPECT_EQ(Jitter_Counter, 10);
        EXPECT_NEAR(Grid_Jitter, c.jitter, 1e-15);
        EXPECT_DOUBLE_EQ(Focal_Factor, 3.0);
        EXPECT_DOUBLE_EQ(X_Perp.x, 1.0);  // Up × Direction of the default camera
        EXPECT_DOUBLE_EQ(Y_Perp.y, 1.0);
        const Camera& camera = *Parsed_Scene.Camera;
        if (c.samples == 1) { EXPECT_EQ(Sample_Threshold_List[0], 0.0); }
        if (c.samples >= 2) { EXPECT_DOUBLE_EQ(Sample_Threshold_List[c.samples - 2], camera.Variance); }
        if (c.samples == 10) { EXPECT_NEAR(Sample_Threshold_List[6], camera.Variance * CHI_7 / CHI_9, 1e-15); }
        EXPECT_EQ(Sample_Grid[0].x, c.standard == 4 ? first_of_4.x : c.standard == 37 ? 0.0 : Sample_Grid[0].x);
        if (c.standard == 7 && c.samples >= 7) { EXPECT_EQ(Sample_Grid[6].x, last_of_7.x); }
        if (c.standard == 19) { EXPECT_EQ(Sample_Grid[18].x, last_of_19.x); }
        // The points beyond the standard grid: centres of free cells of the
        // m x m sub-grid (m = 5 for 10 and 20 samples, 7 for 40).
        const int m = c.samples == 40 ? 7 : 5;
        std::set<std::pair<int, int>> taken;
        for (int k = 0; k < std::min(c.samples, c.standard); k++)
            taken.insert({int((Sample_Grid[k].y + 0.5) * m), int((Sample_Grid[k].x + 0.5) * m)});
        for (int k = c.standard; k < c.samples; k++) {
            const double a = (Sample_Grid[k].x + 0.5) * m - 0.5, b = (Sample_Grid[k].y + 0.5) * m - 0.5;
            EXPECT_NEAR(a, std::round(a), 1e-12) << k;
            EXPECT_NEAR(b, std::round(b), 1e-12) << k;
            EXPECT_TRUE(taken.insert({int(std::round(b)), int(std::round(a))}).second) << "cell of point " << k;
        }
    }
}

// Every jittered ray leaves from within the aperture and passes through the
// point where the unblurred ray meets the focal plane (3 units ahead).
TEST_F(SamplingMethod2, JitteredRaysMeetAtTheFocalPoint) {
    Loop_Settings s;
    s.file = false;
    s.blur_samples = 10;
    Render_Frame frame(dir_, s);
    vyr_test::Fatal_Text_Of([] { Initialize_Renderer(); });
    for (int k = 0; k < 10; k++) {
        Focal_Blur_On = 0;
        Ray plain;
        ASSERT_TRUE(create_ray(&plain, 30.0, 60.0, k));
        Focal_Blur_On = 1;
        Ray blurred;
        ASSERT_TRUE(create_ray(&blurred, 30.0, 60.0, k));
        const Vector focus = VAdd(plain.Origin, VScale(plain.Direction, 3.0 / plain.Direction.z));
        const Vector offset = VSub(blurred.Origin, plain.Origin);
        EXPECT_NEAR(offset.z, 0.0, 1e-12);
        EXPECT_LE(VLength(offset), 0.25 * (0.5 * std::sqrt(2.0) + 2.0 * Grid_Jitter));
        const Vector to_focus = VSub(focus, blurred.Origin);
        const Vector along = VScale(blurred.Direction, VLength(to_focus));
        EXPECT_NEAR(VDistance(along, to_focus), 0.0, 1e-12) << k;
    }
}

TEST_F(SamplingMethod2, FocalBlurStopsWhenTheSamplesAgree) {
    struct Case {
        int samples;
        bool sphere;
        uint64_t least, most;
    } cases[] = {{10, false, 700, 700}, {1, false, 100, 100}, {20, true, 701, 1999}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        Loop_Settings s;
        s.width = s.height = 10;
        s.antialias = false;
        s.sphere = c.sphere;
        s.blur_samples = c.samples;
        Render_Frame frame(dir_, s);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        EXPECT_EQ(Stats[STAT_PIXELS], 100u);
        EXPECT_GE(Stats[STAT_SAMPLES], c.least);
        EXPECT_LE(Stats[STAT_SAMPLES], c.most);
    }
}

TEST_F(SamplingMethod2, FocalBlurGivesTheSameBytesOnEveryRun) {
    std::string first;
    for (int run = 0; run < 2; run++) {
        Loop_Settings s;
        s.width = s.height = 40;
        s.antialias = false;
        s.blur_samples = 20;
        Render_Frame frame(dir_, s);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        const std::string bytes = dir_.read("scene.png");
        if (run == 0) first = bytes;
        else EXPECT_EQ(bytes, first);
    }
    // The blur shows against the same frame rendered sharp.
    Loop_Settings sharp;
    sharp.width = sharp.height = 40;
    sharp.antialias = false;
    Render_Frame frame(dir_, sharp);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    EXPECT_NE(vyr_test::Decode_Png(dir_.read("scene.png")).rows, vyr_test::Decode_Png(first).rows);
}

// Method 2 with antialiasing and focal blur together (the frame driver
// switches antialiasing off, a driver need not): each corner is a whole
// blurred pixel at the pixel's centre.
TEST_F(SamplingMethod2, CornersAreBlurredPixelsWithFocalBlur) {
    Loop_Settings s;
    s.width = s.height = 10;
    s.sphere = false;
    s.file = false;
    s.blur_samples = 10;
    Render_Frame frame(dir_, s);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    EXPECT_EQ(Stats[STAT_SAMPLES], 11u * 11u * 7u);
}

// The program ---------------------------------------------------------------------

const char* const FIXED_SCENE =
    "background { color rgb <1, 0.5, 0> }\n"
    "sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n";

TEST(SamplingMethod2Program, WithoutAntialiasItIsMethodOne) {
    vyr_test::TempDir cwd, home;
    cwd.write("scene.vyr", FIXED_SCENE);
    vyr_test::RunOptions options;
    options.cwd = cwd.path();
    options.home = home.path();
    options.timeout_seconds = 120;
    const vyr_test::RunResult one = vyr_test::run_vyrlux({"+Iscene.vyr", "+Q0", "-A", "+Oone.png"}, options);
    ASSERT_EQ(one.status, 0) << one.err;
    const vyr_test::RunResult two = vyr_test::run_vyrlux({"+Iscene.vyr", "+Q0", "-A", "+AM2", "+Otwo.png"}, options);
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(cwd.read("two.png"), cwd.read("one.png"));
    // With antialiasing method 2 refines the sphere's edge.
    const vyr_test::RunResult aa = vyr_test::run_vyrlux({"+Iscene.vyr", "+Q0", "+A", "+AM2", "+Oaa.png"}, options);
    ASSERT_EQ(aa.status, 0) << aa.err;
    EXPECT_NE(cwd.read("aa.png"), cwd.read("one.png"));
}

}  // namespace
