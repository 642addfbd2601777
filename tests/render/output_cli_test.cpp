// The program writing its first images: the file of a plain render, the
// window origin, continuing an interrupted render, output naming and field
// rendering, run in an empty working directory on the fixed scene.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <png.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "support/png_decode.h"
#include "support/test_support.h"

using vyr_test::Decoded_Png;

namespace {

// The colours give known pixels: orange in the corner, where only background is seen, and pure
// blue in the middle, where the sphere is.
const char* const FIXED_SCENE =
    "background { color rgb <1, 0.5, 0> }\n"
    "sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n";

using vyr_test::flatten_spaces;

class OutputProgram : public ::testing::Test {
protected:
    void SetUp() override { cwd_.write("scene.vyr", FIXED_SCENE); }

    // The arguments are taken by value, so putting the scene in front leaves the caller's list
    // alone. Runs within one test share the directory and see each other's files, which the
    // continue tests depend on; the next test gets a new fixture with new directories.
    vyr_test::RunResult Run(std::vector<std::string> args) {
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 120;
        args.insert(args.begin(), "+Iscene.vyr");
        return vyr_test::run_vyrlux(args, options);
    }
    Decoded_Png Png(const std::string& name) const { return vyr_test::Decode_Png_File(cwd_.file(name)); }
    // Expected messages contain absolute paths with links resolved, so a temporary directory
    // reached through a symbolic link must be resolved as well. If that fails, the path is used as
    // it stands.
    std::string Cwd() const {
        char buffer[PATH_MAX];
        return realpath(cwd_.path().c_str(), buffer) ? buffer : cwd_.path();
    }

    vyr_test::TempDir cwd_, home_;
};

TEST_F(OutputProgram, PlainRenderWritesThePngOfTheScene) {
    const vyr_test::RunResult run = Run({"+Q0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded_Png png = Png("scene.png");
    EXPECT_EQ(png.width, 100u);
    EXPECT_EQ(png.height, 100u);
    EXPECT_EQ(png.depth, 8);
    // In PNG, colour type 2 is RGB without alpha, and sBIT then has one entry for each of the
    // three channels.
    EXPECT_EQ(png.colour_type, 2);
    EXPECT_EQ(png.interlace, 0);
    ASSERT_TRUE(png.Has("sBIT"));
    EXPECT_EQ(png.Find("sBIT")->data, (std::vector<uint8_t>{8, 8, 8}));
    ASSERT_TRUE(png.Has("gAMA"));
    // gAMA stores the gamma times 100000, so 45455 is 1/2.2.
    EXPECT_EQ(Decoded_Png::Be32(png.Find("gAMA")->data, 0), 45455u);
    EXPECT_FALSE(png.Has("oFFs"));
    ASSERT_EQ(png.rows.size(), 100u);
    // The background's green of 0.5 becomes 127: 0.5 times 255 is 127.5, and the fraction is
    // dropped.
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{255, 127, 0}));
    EXPECT_EQ(png.Pixel(50, 50), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(png.chunks.back().type, "IEND");
}

TEST_F(OutputProgram, AlphaOutputMakesTheBackgroundTransparent) {
    const vyr_test::RunResult run = Run({"+Q0", "+UA"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded_Png png = Png("scene.png");
    EXPECT_EQ(png.colour_type, 6);
    // Where nothing is hit, the colour goes to zero together with the alpha; the orange does not
    // remain in the file.
    EXPECT_EQ(png.Pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(png.Pixel(50, 50), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(OutputProgram, WindowOriginIsStoredAndTheRowsStartThere) {
    ASSERT_EQ(Run({"+Q0", "+Ofull.png"}).status, 0);
    // +SR counts rows from 1, so 11 skips ten rows: offset 10, and 90 of the 100 rows are left.
    const vyr_test::RunResult run = Run({"+Q0", "+SR11"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded_Png png = Png("scene.png");
    ASSERT_TRUE(png.Has("oFFs"));
    const std::vector<uint8_t>& offs = png.Find("oFFs")->data;
    // An oFFs chunk holds x in bytes 0 to 3, y in bytes 4 to 7 and the unit in byte 8, where 0
    // means pixels.
    EXPECT_EQ(Decoded_Png::Be32(offs, 0), 0u);
    EXPECT_EQ(Decoded_Png::Be32(offs, 4), 10u);
    EXPECT_EQ(offs[8], 0);
    EXPECT_EQ(png.height, 90u);
    ASSERT_EQ(png.rows.size(), 90u);
    EXPECT_EQ(png.rows[0], Png("full.png").rows[10]);
}

// A finished band of rows is a whole PNG file of the band, which other
// readers (libpng's own) take: the header's height is the band's, the
// image data holds exactly its rows, and oFFs names its first row.
TEST_F(OutputProgram, FinishedBandIsAPictureOfItsRows) {
    ASSERT_EQ(Run({"+Q0", "+Ofull.png"}).status, 0);
    const Decoded_Png full = Png("full.png");
    // Rows 31 to 60 start at index 30 and make 30 rows. The fractions are shares of the height:
    // 0.5 is row 50, which is index 49, and 1.0 is row 100, which makes 51 rows.
    struct Case {
        std::vector<std::string> window;
        unsigned first, rows;
    } cases[] = {{{"+SR31", "+ER60"}, 30, 30}, {{"+SR0.5", "+ER1.0"}, 49, 51}, {{"+ER60"}, 0, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window[0]);
        std::vector<std::string> args = {"+Q0", "+Oband.png"};
        args.insert(args.end(), c.window.begin(), c.window.end());
        const vyr_test::RunResult run = Run(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Decoded_Png band = Png("band.png");
        EXPECT_EQ(band.height, c.rows);
        EXPECT_TRUE(band.stream_complete);
        // Each row is one filter byte and 100 pixels of 3 bytes, 301 in all, so 30 rows inflate to
        // 9030 bytes. A larger number would mean data for rows outside the band.
        EXPECT_EQ(band.inflated, c.rows * (1 + 100 * 3));
        ASSERT_EQ(band.rows.size(), c.rows);
        for (unsigned y = 0; y < c.rows; y++) ASSERT_EQ(band.rows[y], full.rows[c.first + y]) << y;
        EXPECT_EQ(band.Has("oFFs"), c.first != 0);
        if (band.Has("oFFs")) {
            EXPECT_EQ(Decoded_Png::Be32(band.Find("oFFs")->data, 4), c.first);
        }
        png_image image;
        std::memset(&image, 0, sizeof image);
        // libpng wants the structure zeroed and the version set before reading begins. The format
        // is chosen afterwards, since the begin call fills in the file's own, and before
        // PNG_IMAGE_SIZE, which depends on it.
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, cwd_.file("band.png").c_str())) << image.message;
        image.format = PNG_FORMAT_RGB;
        std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
        EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
        EXPECT_EQ(image.height, c.rows);
        EXPECT_EQ(image.warning_or_error, 0u) << image.message;
        png_image_free(&image);
    }
    // A finished band continued with a window reaching further: the file of
    // the longer band.
    ASSERT_EQ(Run({"+Q0", "+Oband.png", "+SR31", "+ER45"}).status, 0);
    EXPECT_EQ(Png("band.png").height, 15u);
    // This run isn't given +SR31, yet the result must still begin at row index 30 and grow from 15
    // to 30 rows.
    const vyr_test::RunResult run = Run({"+Q0", "+Oband.png", "+C", "+ER60"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded_Png longer = Png("band.png");
    EXPECT_EQ(longer.height, 30u);
    EXPECT_TRUE(longer.stream_complete);
    ASSERT_EQ(longer.rows.size(), 30u);
    for (unsigned y = 0; y < 30; y++) ASSERT_EQ(longer.rows[y], full.rows[30 + y]) << y;
    EXPECT_EQ(Decoded_Png::Be32(longer.Find("oFFs")->data, 4), 30u);
}

// +ER40, then +C without it: one straight render, in 8 and 16 bits.
TEST_F(OutputProgram, ContinuedRenderEqualsAStraightOne) {
    for (const char* format : {"+FN", "+FN16"}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(Run({"+Q0", format, "+Ostraight.png"}).status, 0);
        // Without +C this starts scene.png anew, so in the second round the finished 8 bit file
        // doesn't get in the way of the 16 bit one.
        ASSERT_EQ(Run({"+Q0", format, "+ER40"}).status, 0);
        // A finished band: a file of its 40 rows, which continues all the same.
        EXPECT_EQ(Png("scene.png").rows.size(), 40u);
        EXPECT_EQ(Png("scene.png").height, 40u);
        const vyr_test::RunResult run = Run({"+Q0", format, "+C"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Decoded_Png continued = Png("scene.png");
        EXPECT_EQ(continued.rows, Png("straight.png").rows);
        EXPECT_EQ(continued.rows.size(), 100u);
        EXPECT_EQ(continued.chunks.back().type, "IEND");
        EXPECT_FALSE(cwd_.exists("scene.tpn"));
    }
    // Continuing the complete file leaves it complete, also with a window
    // that ends above the rows it holds.
    for (const char* end : {"+ER100", "+ER40"}) {
        // Both files are from the 16 bit round by now, so the format has to be +FN16 here.
        const vyr_test::RunResult again = Run({"+Q0", "+FN16", "+C", end});
        ASSERT_EQ(again.status, 0) << again.err;
        const std::string bytes = cwd_.read("scene.png");
        EXPECT_EQ(vyr_test::Decode_Png(bytes).rows, Png("straight.png").rows) << end;
        EXPECT_EQ(vyr_test::Decode_Png(bytes).chunks.back().type, "IEND");
        // With 16 bits a pixel takes 6 bytes, so a row is 601 bytes and the picture 60100. With
        // +ER40 the total must stay the same: rows already in the file are neither cut off nor
        // added again.
        EXPECT_EQ(vyr_test::Decode_Png(bytes).inflated, 100u * (1 + 100 * 6)) << end;
    }
}

TEST_F(OutputProgram, ContinueWithTwoFilesOrNone) {
    // With nothing to continue, +C is no error: the program says so, renders from the start and
    // exits with 0.
    vyr_test::RunResult run = Run({"+Q0", "+C"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(flatten_spaces(run.err).find("Cannot open continue trace output file. Opening new output file " + Cwd() +
                                 "/scene.png."),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Png("scene.png").rows.size(), 100u);

    // A copy under the temporary name stands for an interrupted run. The program must then stop
    // and leave the choice to the user instead of picking one of the files.
    cwd_.write("scene.tpn", cwd_.read("scene.png"));
    run = Run({"+Q0", "+C"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(flatten_spaces(run.err).find("Both original and temporary PNG files exist after an interrupted trace."),
              std::string::npos)
        << run.err;
    EXPECT_NE(flatten_spaces(run.err).find("Please delete either " + Cwd() + "/scene.png or " + Cwd() +
                           "/scene.tpn (preferrably the smaller)."),
              std::string::npos)
        << run.err;
}

TEST_F(OutputProgram, OutputNamesAndRefusedFormats) {
    mkdir(cwd_.file("out").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        const char* file;
    } cases[] = {
        {{"+Opic"}, "pic.png"},
        {{"+Oout/x.png"}, "out/x.png"},
        {{"+Oanim.png", "+KFI1", "+KFF100", "+SF7", "+EF7"}, "anim007.png"},
        {{"+Oanim2", "+KFI1", "+KFF100", "+SF7", "+EF7"}, "anim2007.png"},
    };
    // The animation cases render frame 7 alone. Its number is padded to the three digits of the
    // final frame 100 and goes before the extension, so anim2 becomes anim2007.png.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("+Q0");
        const vyr_test::RunResult run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Png(c.file).rows.size(), 100u) << c.file;
    }
    for (const std::pair<const char*, const char*>& refused :
         {std::make_pair("+FD", "Dump format no longer supported."),
          std::make_pair("+FR", "Raw format no longer supported.")}) {
        const vyr_test::RunResult run = Run({refused.first});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(flatten_spaces(run.err).find(refused.second), std::string::npos) << run.err;
    }
}

TEST_F(OutputProgram, FieldRenderingOfTheOddField) {
    ASSERT_EQ(Run({"+Q0", "+H4", "+Oplain.png"}).status, 0);
    const std::vector<std::vector<uint8_t>> plain = Png("plain.png").rows;
    ASSERT_EQ(plain.size(), 4u);
    const std::vector<uint8_t> black(plain[0].size(), 0);
    // The odd field renders row indexes 1 and 3, and each skipped row repeats the one above it.
    // Row 0 has none above, so it stays black; the even field below has no such gap.
    ASSERT_EQ(Run({"+Q0", "+H4", "+UF", "+UO", "+Oodd.png"}).status, 0);
    EXPECT_EQ(Png("odd.png").rows, (std::vector<std::vector<uint8_t>>{black, plain[1], plain[1], plain[3]}));
    ASSERT_EQ(Run({"+Q0", "+H4", "+UF", "+Oeven.png"}).status, 0);
    EXPECT_EQ(Png("even.png").rows, (std::vector<std::vector<uint8_t>>{plain[0], plain[0], plain[2], plain[2]}));
}

}  // namespace
