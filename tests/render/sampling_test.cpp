// Sampling method 1 driven in process on scenes built in memory: pixel and
// sample counts, supersampling against rays traced one by one, field
// rendering, the device screen and an abort by the device's button.
#include <gtest/gtest.h>

#include <cstdio>

#include "render/render_test_support.h"
#include "shell/file_stream.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/vyrlux.h"
#include "support/png_decode.h"
#include "support/test_support.h"
#include "texture/colour.h"

using render_test::Scene_Frame;

namespace {

constexpr Colour ORANGE = {1.0f, 0.5f, 0.0f, 0.0f, 0.0f};

struct Loop_Settings {
    int width = 100, height = 100;
    bool antialias = false;
    int depth = 3;
    double threshold = 0.3;
    bool file = true;
    unsigned char field_render = 0, odd_field = 0;
};

// A frame of the fixed scene (or an empty one) with the render window the
// whole image and the options of the settings, with its output file in dir.
class Method_1_Frame {
public:
    Method_1_Frame(const vyr_test::TempDir& dir, const Loop_Settings& s, bool with_sphere = true)
        : frame_(Frame_Of(s)), dir_(dir) {
        Render_Options& o = Current_Options;
        o.Start_Row = o.Start_Column = 0;
        o.End_Row = s.height;
        o.End_Column = s.width;
        o.Antialias_Depth = s.depth;
        o.Jitter_Amount = 1.0;
        o.Field_Render = s.field_render;
        o.Odd_Field = s.odd_field;
        o.Current_Frame = 0;
        o.Option_Flags &= ~(JITTER | CONTINUE_TRACE | DISPLAY | HF_GRAY_16);
        if (s.antialias) o.Option_Flags |= ANTIALIAS;
        Parsed_Scene.Antialias_Threshold = s.threshold;
        Parsed_Scene.Background_Colour = ORANGE;
        if (with_sphere)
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
    ~Method_1_Frame() { Close_Output_File(); }

    // Opens the file (continuing when asked) and renders; the fatal text or
    // "(no fatal error)".
    std::string Render(bool continuing = false) {
        return vyr_test::Fatal_Text_Of([&] {
            if (continuing) Current_Options.Option_Flags |= CONTINUE_TRACE;
            Open_Output_File();
            frame_.Start();
            if (Current_Options.Option_Flags & CONTINUE_TRACE) Resume_Interrupted_Trace();
            Render_Sampling_Method_1();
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

class SamplingMethod1 : public ::testing::Test {
protected:
    void SetUp() override {
        Init_Options();
        GP2X_Reset_Record();
    }
    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
};

TEST_F(SamplingMethod1, AntialiasTracesTheRowAboveTheImageButNeverWritesIt) {
    Loop_Settings s;
    s.antialias = true;
    Method_1_Frame frame(dir_, s, false);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    EXPECT_EQ(Stats[STAT_PIXELS], 10100u);
    EXPECT_EQ(Stats[STAT_PIXELS_SUPERSAMPLED], 0u);
    vyr_test::Decoded_Png png = frame.File();
    EXPECT_EQ(png.rows.size(), 100u);
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 127, 0}));
}

TEST_F(SamplingMethod1, WithoutAntialiasOneSamplePerPixel) {
    Method_1_Frame frame(dir_, Loop_Settings(), true);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    EXPECT_EQ(Stats[STAT_PIXELS], 10000u);
    EXPECT_EQ(Stats[STAT_SAMPLES], 10000u);
    vyr_test::Decoded_Png png = frame.File();
    EXPECT_EQ(png.Pixel(50, 50), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 127, 0}));
}

// Depth 3: eight new samples per supersampled pixel; depth 1 flags and
// counts differing pixels but keeps their single sample.
TEST_F(SamplingMethod1, SupersampledPixelsTakeTheirGridOfSamples) {
    for (int depth : {3, 1}) {
        SCOPED_TRACE(depth);
        Loop_Settings s;
        s.antialias = true;
        s.depth = depth;
        Method_1_Frame frame(dir_, s, true);
        Refined_Pixel_Count = 0;
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        const uint64_t supersampled = Stats[STAT_PIXELS_SUPERSAMPLED];
        EXPECT_EQ(Stats[STAT_SAMPLES] - Stats[STAT_PIXELS], 8 * supersampled);
        EXPECT_GT(Refined_Pixel_Count, 0);
        if (depth == 3) {
            EXPECT_EQ(supersampled, uint64_t(Refined_Pixel_Count));
        } else {
            EXPECT_EQ(supersampled, 0u);
        }
    }
}

// The mean of the centre sample and the sub-samples, each traced alone
// through its own camera ray.
Colour Mean_Of_Samples(int x, int y, const std::vector<double>& offsets) {
    Colour sum = {0, 0, 0, 0, 0};
    int count = 0;
    for (double i : offsets) {
        for (double j : offsets) {
            Colour sample;
            EXPECT_TRUE(create_ray(&Camera_Ray, x + i, y + j, 0));
            Trace_Level = 1;
            Trace(&Camera_Ray, &sample, 1.0);
            Add_Colour(&sum, &sum, &sample);
            count++;
        }
    }
    Scale_Colour(&sum, &sum, 1.0 / count);
    return sum;
}

TEST_F(SamplingMethod1, SupersampleIsTheMeanOfTheGrid) {
    Loop_Settings s;
    s.file = false;
    Method_1_Frame frame(dir_, s, true);
    ASSERT_EQ(frame.Render(), "(no fatal error)");  // sets the frame up
    const int x = 50, y = 14;                       // on the sphere's upper edge
    for (int depth : {2, 3}) {
        SCOPED_TRACE(depth);
        Current_Options.Antialias_Depth = depth;
        Colour centre, work;
        Trace_Pixel(x, y, &centre, &work);
        Colour colour = centre;
        Supersample_Pixel(colour, x, y);
        Colour expected;
        if (depth == 2) {
            // The centre plus the four corners at (+-0.25, +-0.25), by five.
            const Colour corners = Mean_Of_Samples(x, y, {-0.25, 0.25});
            Scale_Colour(&expected, &corners, 4.0);
            Add_Colour(&expected, &expected, &centre);
            Scale_Colour(&expected, &expected, 1.0 / 5.0);
        } else {
            expected = Mean_Of_Samples(x, y, {-1.0 / 3.0, 0.0, 1.0 / 3.0});
        }
        EXPECT_COLOUR_NEAR(colour, expected.Red, expected.Green, expected.Blue, expected.Filter, expected.Transmit);
        EXPECT_GT(colour.Blue, 0.0f);
        EXPECT_GT(colour.Red, 0.0f);
    }
}

TEST_F(SamplingMethod1, FieldRenderRepeatsTheRowAboveASkippedRow) {
    Loop_Settings plain;
    plain.height = 4;
    std::vector<std::vector<uint8_t>> rows;
    {
        Method_1_Frame frame(dir_, plain, true);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        rows = frame.File().rows;
    }
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<uint8_t> black(rows[0].size(), 0);
    struct Case {
        unsigned char odd_field;
        std::vector<std::vector<uint8_t>> expected;
    } cases[] = {{1, {black, rows[1], rows[1], rows[3]}}, {0, {rows[0], rows[0], rows[2], rows[2]}}};
    for (const Case& c : cases) {
        Loop_Settings s = plain;
        s.field_render = 1;
        s.odd_field = c.odd_field;
        Method_1_Frame frame(dir_, s, true);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        EXPECT_EQ(frame.File().rows, c.expected) << "odd field " << int(c.odd_field);
        EXPECT_EQ(Stats[STAT_PIXELS], 200u);
    }
}

// The screen shows the top-left 320 x 240 of a larger image, each pixel the
// RGB565 form of the file's pixel.
TEST_F(SamplingMethod1, ScreenShowsTheTopLeftOfALargeRender) {
    Loop_Settings s;
    s.width = 640;
    s.height = 480;
    Method_1_Frame frame(dir_, s, true);
    ASSERT_EQ(frame.Render(), "(no fatal error)");
    vyr_test::Decoded_Png png = frame.File();
    ASSERT_EQ(png.rows.size(), 480u);
    int mismatches = 0, sphere = 0;
    for (int y = 0; y < SCREEN_IMAGE_HEIGHT; y++) {
        for (int x = 0; x < SCREEN_IMAGE_WIDTH; x++) {
            const std::vector<int> p = png.Pixel(x, y);
            mismatches += Screen_Image[y * SCREEN_IMAGE_WIDTH + x] != GP2X_Pack_Colour(p[0], p[1], p[2]);
            sphere += p[2] == 255;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(sphere, 0);
    EXPECT_EQ(Screen_Image[0], 0xFBE0);
    EXPECT_EQ(GP2X_Recorded().flips, 480);
}

// The device's abort button at row 40 ends the render as a user abort; the
// file keeps the 40 rows written, and continuing it gives the file of a
// straight render.
TEST_F(SamplingMethod1, AbortButtonThenContinue) {
    std::vector<std::vector<uint8_t>> straight;
    {
        Method_1_Frame frame(dir_, Loop_Settings(), true);
        ASSERT_EQ(frame.Render(), "(no fatal error)");
        straight = frame.File().rows;
    }
    {
        Method_1_Frame frame(dir_, Loop_Settings(), true);
        std::vector<uint32_t> buttons(40, 0);
        buttons.push_back(GP2X_BUTTON_ABORT);
        GP2X_Script_Render_Buttons(buttons);
        EXPECT_EQ(frame.Render(), "");  // a user abort carries no fatal text
        Stop_Count = 0;
        User_Abort_In_Progress = 0;
        Close_Output_File();
        vyr_test::Decoded_Png partial = frame.File();
        ASSERT_EQ(partial.rows.size(), 40u);
        EXPECT_EQ(partial.chunks.back().type, "IEND");
    }
    Method_1_Frame frame(dir_, Loop_Settings(), true);
    ASSERT_EQ(frame.Render(true), "(no fatal error)");
    EXPECT_EQ(Stats[STAT_PIXELS], 6000u);
    EXPECT_EQ(frame.File().rows, straight);
}

}  // namespace
