// The render-time histogram: timing into the grid's cells, the text and the
// grey image written from it, the options kept, an output that cannot be
// opened, a frame after frame without leaks or borrowed maxima; and the
// program writing histgram.csv and histgram.png.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

#include "render/histogra.h"
#include "render/render_test_support.h"
#include "shell/vyr_mem.h"
#include "support/engine_harness.h"
#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

// An engine whose warnings are recorded, and a frame of the size with the
// histogram on under the grid and type given.
class HistogramTest : public ::testing::Test {
protected:
    void Start(int width, int height, int gx, int gy, int type = 4, int format = 0x100) {
        render_test::Frame_Settings settings;
        settings.width = width;
        settings.height = height;
        frame_.reset();  // one frame at a time
        Init_Options();
        frame_.reset(new render_test::Scene_Frame(settings));
        Current_Options.Histogram = 1;
        Current_Options.Histogram_Grid_X = gx;
        Current_Options.Histogram_Grid_Y = gy;
        Current_Options.Histogram_Type = type;
        Current_Options.Histogram_Format = format;
        Initialize_Histogram();
    }
    void TearDown() override {
        Destroy_Histogram();
        frame_.reset();
    }
    // The 16-bit samples of a grey PNG row.
    static std::vector<int> Samples(const vyr_test::Decoded_Png& png, int y) {
        std::vector<int> samples;
        for (size_t i = 0; i + 1 < png.rows[y].size(); i += 2) samples.push_back(png.rows[y][i] << 8 | png.rows[y][i + 1]);
        return samples;
    }
    bool Write(const std::string& name) {
        bool written = false;
        EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { written = Write_Histogram(name.c_str()); }), "(no fatal error)");
        return written;
    }

    vyr_test::EngineHarness engine_;
    vyr_test::TempDir dir_;
    std::unique_ptr<render_test::Scene_Frame> frame_;
};

TEST_F(HistogramTest, PixelsAddToTheirCell) {
    Start(320, 240, 4, 3);
    Accumulate_Histogram(100, 100, 1);
    usleep(2000);
    Accumulate_Histogram(100, 100, 0);
    for (int cell = 0; cell < 12; cell++) {
        if (cell == 5) EXPECT_GE(Histogram_Grid[cell], 150u);  // at least 1.5 ms in 10 µs units
        else EXPECT_EQ(Histogram_Grid[cell], 0u) << cell;
    }
    EXPECT_EQ(Histogram_Largest_Cell, Histogram_Grid[5]);
    // Pixels outside the image are not timed.
    for (auto [x, y] : {std::pair{-1, 5}, {320, 0}, {5, -1}, {0, 240}}) {
        Accumulate_Histogram(x, y, 1);
        usleep(1000);
        Accumulate_Histogram(x, y, 0);
    }
    uint64_t total = 0;
    for (int cell = 0; cell < 12; cell++) total += Histogram_Grid[cell];
    EXPECT_EQ(total, Histogram_Grid[5]);
}

TEST_F(HistogramTest, TextHasOneLinePerGridRow) {
    Start(100, 100, 2, 2, 0, 0);
    Histogram_Grid[0] = 12;
    Histogram_Grid[1] = 345;
    Histogram_Grid[3] = 4000000000u;
    ASSERT_TRUE(Write(dir_.file("h.csv")));
    EXPECT_EQ(dir_.read("h.csv"), "0000000012, 0000000345\n0000000000, 4000000000\n");
}

// Six columns over 320 pixels: cells 53 wide, the last one taking columns
// 265 to 319. The slowest cell is white (FF FE through the grey weights).
TEST_F(HistogramTest, GreyImageScalesBySlowestCell) {
    Start(320, 4, 6, 1);
    Histogram_Grid[0] = 100;
    Histogram_Grid[5] = 200;
    Histogram_Largest_Cell = 200;
    const uint32_t flags = Current_Options.Option_Flags |= OUTPUT_ALPHA | GAMMA_CORRECT;
    Current_Options.Bits_Per_Colour = 8;
    ASSERT_TRUE(Write(dir_.file("h.png")));
    EXPECT_EQ(Current_Options.Option_Flags, flags);
    EXPECT_EQ(Current_Options.Bits_Per_Colour, 8);
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(dir_.file("h.png"));
    EXPECT_EQ(png.colour_type, 0);
    EXPECT_EQ(png.depth, 16);
    ASSERT_TRUE(png.Has("gAMA"));
    EXPECT_EQ(vyr_test::Decoded_Png::Be32(png.Find("gAMA")->data, 0), 100000u);
    ASSERT_EQ(png.rows.size(), 4u);
    const std::vector<int> row = Samples(png, 3);
    ASSERT_EQ(row.size(), 320u);
    EXPECT_EQ(row[318], 0xFFFE);
    EXPECT_EQ(row[319], 0xFFFE);
    EXPECT_EQ(row[265], 0xFFFE);
    EXPECT_EQ(row[264], 0);
    EXPECT_EQ(row[53], 0);
    EXPECT_NEAR(row[52], 0x7FFF, 1);
    EXPECT_EQ(Histogram_Image, nullptr);
}

TEST_F(HistogramTest, GridWithoutTimeIsBlack) {
    Start(40, 30, 4, 3);
    ASSERT_TRUE(Write(dir_.file("h.png")));
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(dir_.file("h.png"));
    ASSERT_EQ(png.rows.size(), 30u);
    for (int y = 0; y < 30; y++)
        for (int v : Samples(png, y)) ASSERT_EQ(v, 0) << "row " << y;
}

// Targa (both kinds, uncompressed whatever the main output's type letter)
// and the 16-bit PGM are written as well.
TEST_F(HistogramTest, EveryImageTypeIsWritten) {
    struct Case {
        int type, format;
        const char* name;
    } cases[] = {{1, 4, "h1.tga"}, {2, 0x80, "h2.pgm"}, {3, 0x10, "h3.tga"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(40, 30, 4, 3, c.type, c.format);
        Current_Options.Output_File_Type = 'n';
        Histogram_Grid[7] = Histogram_Largest_Cell = 50;
        ASSERT_TRUE(Write(dir_.file(c.name)));
        const std::string bytes = dir_.read(c.name);
        if (c.type == 2) {
            EXPECT_EQ(bytes.substr(0, 2), "P5");
            EXPECT_GE(bytes.size(), 40u * 30u * 2u);
        } else {
            EXPECT_EQ(bytes[2], 2) << "uncompressed";
            EXPECT_GE(bytes.size(), 18u + 40u * 30u * 3u);
        }
    }
}

TEST_F(HistogramTest, UnopenableFileWarnsAndKeepsTheOptions) {
    for (int type : {0, 4}) {
        SCOPED_TRACE(type);
        Start(40, 30, 4, 3, type, type == 0 ? 0 : 0x100);
        const uint32_t flags = Current_Options.Option_Flags;
        const int bits = Current_Options.Bits_Per_Colour;
        const std::string name = dir_.file("missing/h.out");
        EXPECT_FALSE(Write(name));
        EXPECT_EQ(Current_Options.Option_Flags, flags);
        EXPECT_EQ(Current_Options.Bits_Per_Colour, bits);
        const std::vector<std::string> warnings = engine_.Texts(VYRMS_Code("Warn"));
        ASSERT_FALSE(warnings.empty());
        EXPECT_NE(warnings.back().find("Cannot open file " + name + " for histogram output."), std::string::npos)
            << warnings.back();
    }
}

// Frame after frame the grid starts again: each frame's slowest cell is
// white even when it took less time than an earlier frame's, and no grid is
// left behind.
TEST_F(HistogramTest, EachFrameHasItsOwnGrid) {
    Start(32, 24, 4, 3);
    // The first frame spends 60 ms in its pixel, the later ones 2 ms: a grid
    // carried over would keep the first frame's cell.
    uint32_t first_largest = 0;
    uint32_t usage = 0;
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        Initialize_Histogram();  // as the next frame's Initialize_Renderer does
        if (frame == 0) usage = mem_usage_current();
        EXPECT_EQ(mem_usage_current(), usage);
        Accumulate_Histogram(frame, frame, 1);
        usleep(frame == 0 ? 60000 : 2000);
        Accumulate_Histogram(frame, frame, 0);
        if (frame == 0)
            first_largest = Histogram_Largest_Cell;
        else
            EXPECT_LT(Histogram_Largest_Cell, first_largest);
        ASSERT_TRUE(Write(dir_.file("h.png")));
        const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(dir_.file("h.png"));
        ASSERT_EQ(png.rows.size(), 24u);
        EXPECT_EQ(Samples(png, 0)[0], 0xFFFE);
        EXPECT_EQ(Samples(png, 23)[31], 0);
    }
}

// The program ---------------------------------------------------------------------

class HistogramProgram : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_.write("scene.vyr",
                   "background { color rgb <1, 0.5, 0> }\n"
                   "sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n");
    }
    vyr_test::RunResult Run(std::vector<std::string> args) {
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 120;
        args.insert(args.begin(), "+Iscene.vyr");
        return vyr_test::run_vyrlux(args, options);
    }
    vyr_test::TempDir cwd_, home_;
};

TEST_F(HistogramProgram, TextGridOfTwoCells) {
    const vyr_test::RunResult run = Run({"+Q0", "+HTC", "+HS2.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(cwd_.read("histgram.csv"), std::regex("[0-9]{10}, [0-9]{10}\n")))
        << cwd_.read("histgram.csv");
}

TEST_F(HistogramProgram, GreyPngBesideAnUnchangedImage) {
    ASSERT_EQ(Run({"+Q0", "+Oplain.png"}).status, 0);
    const vyr_test::RunResult run = Run({"+Q0", "+HTN", "+HS4.3"});
    ASSERT_EQ(run.status, 0) << run.err;
    const vyr_test::Decoded_Png image = vyr_test::Decode_Png_File(cwd_.file("scene.png"));
    EXPECT_EQ(image.colour_type, 2);
    EXPECT_EQ(image.rows, vyr_test::Decode_Png_File(cwd_.file("plain.png")).rows);
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd_.file("histgram.png"));
    EXPECT_EQ(png.colour_type, 0);
    EXPECT_EQ(png.depth, 16);
    ASSERT_TRUE(png.Has("gAMA"));
    EXPECT_EQ(vyr_test::Decoded_Png::Be32(png.Find("gAMA")->data, 0), 100000u);
    ASSERT_EQ(png.rows.size(), 100u);
    int largest = 0;
    for (const auto& row : png.rows)
        for (size_t i = 0; i + 1 < row.size(); i += 2) largest = std::max(largest, row[i] << 8 | row[i + 1]);
    EXPECT_EQ(largest, 0xFFFE);
}

TEST_F(HistogramProgram, GridSizeNeedsBothCounts) {
    const vyr_test::RunResult run = Run({"+Q0", "+HTN", "+HS6"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE((run.out + run.err).find("Invalid histogram grid size '6'."), std::string::npos) << run.err;
}

}  // namespace
