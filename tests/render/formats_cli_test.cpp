// The program writing Targa, PPM and JPEG files: headers, a render
// interrupted after 40 rows and continued (byte for byte the file of a
// straight render), a Targa cut inside a row, and JPEG quality, padding of an
// interrupted render and its refusal to continue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

const char* const FIXED_SCENE =
    "background { color rgb <1, 0.5, 0> }\n"
    "sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n";

using vyr_test::flatten_spaces;

class FormatsProgram : public ::testing::Test {
protected:
    void SetUp() override { cwd_.write("scene.vyr", FIXED_SCENE); }

    vyr_test::RunResult Run(std::vector<std::string> args) {
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 120;
        args.insert(args.begin(), "+Iscene.vyr");
        args.insert(args.begin() + 1, "+Q0");
        return vyr_test::run_vyrlux(args, options);
    }

    vyr_test::TempDir cwd_, home_;
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

TEST_F(FormatsProgram, ContinuedFilesEqualStraightOnes) {
    const struct {
        const char* format;
        const char* file;
    } cases[] = {{"+FT", "scene.tga"}, {"+FC", "scene.tga"}, {"+FP", "scene.ppm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(Run({c.format, "+Ostraight"}).status, 0);
        const std::string straight = cwd_.read(std::string("straight") + (c.file + 5));
        ASSERT_EQ(Run({c.format, "+ER40"}).status, 0);
        EXPECT_LT(cwd_.read(c.file).size(), straight.size());
        const vyr_test::RunResult run = Run({c.format, "+C"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(cwd_.read(c.file) == straight);
    }
    ASSERT_EQ(Run({"+FT"}).status, 0);
    EXPECT_EQ(Hex(cwd_.read("scene.tga").substr(0, 18)), "00 00 02 00 00 00 00 00 00 00 00 00 64 00 64 00 18 20");
    EXPECT_EQ(cwd_.read("scene.tga").size(), 18u + 100 * 100 * 3);

    // Cut inside row 41 (rows 0 to 39 complete).
    const std::string plain = cwd_.read("scene.tga");
    cwd_.write("scene.tga", plain.substr(0, 18 + 40 * 300 + 100));
    const vyr_test::RunResult cut = Run({"+FT", "+C"});
    EXPECT_NE(cut.status, 0);
    EXPECT_NE(flatten_spaces(cut.err).find("Error reading aborted data file."), std::string::npos) << cut.err;

    ASSERT_EQ(Run({"+FP"}).status, 0);
    EXPECT_EQ(cwd_.read("scene.ppm").substr(0, 15), "P6\n100 100\n255\n");
}

// 16-bit grey with +UA over semi-transparent objects: a continued file is
// the straight render's, byte for byte, in every format that continues
// (the grey pixel carries no alpha, but the rows appended after the read-
// back still take the alpha option's colours); a PNG file the same rows.
TEST_F(FormatsProgram, ContinuedGreyFilesWithAlphaEqualStraightOnes) {
    cwd_.write("scene.vyr",
               "global_settings { hf_gray_16 }\n"
               "background { color rgbt <0.2, 0.6, 0.9, 0.3> }\n"
               "sphere { <0, 0, 3>, 1 pigment { color rgbt <0.9, 0.4, 0.1, 0.6> } finish { ambient 1 } }\n"
               "sphere { <0.6, 0.3, 2>, 0.5 pigment { color rgbf <0.3, 0.8, 0.5, 0.5> } finish { ambient 1 } }\n");
    const struct {
        const char* format;
        const char* file;
    } cases[] = {{"+FT", "scene.tga"}, {"+FC", "scene.tga"}, {"+FP", "scene.pgm"}, {"+FN", "scene.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string extension = std::string(c.file).substr(5);
        ASSERT_EQ(Run({c.format, "+UA", "+Ostraight" + extension}).status, 0);
        const std::string straight = cwd_.read("straight" + extension);
        ASSERT_EQ(Run({c.format, "+UA", "+ER33", "+O" + std::string(c.file)}).status, 0);
        EXPECT_LT(cwd_.read(c.file).size(), straight.size());
        const vyr_test::RunResult run = Run({c.format, "+UA", "+C", "+O" + std::string(c.file)});
        ASSERT_EQ(run.status, 0) << run.err;
        // A continued PNG file holds the same rows in other chunks of data.
        if (extension == ".png") {
            EXPECT_EQ(vyr_test::Decode_Png(cwd_.read(c.file)).rows, vyr_test::Decode_Png(straight).rows);
        } else {
            EXPECT_TRUE(cwd_.read(c.file) == straight);
        }
    }
}

TEST_F(FormatsProgram, JPEGQualityPaddingAndNoContinue) {
    const vyr_test::RunResult run = Run({"+FJ90"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(flatten_spaces(run.out + run.err).find("Unrecognized output file format J."), std::string::npos);
    const std::string jpeg = cwd_.read("scene.jpg");
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(Hex(jpeg.substr(0, 2)), "FF D8");
    // Baseline, 100 x 100, components R, G, B; the first quantiser of quality 90.
    const size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(Hex(jpeg.substr(sof + 5, 4)), "00 64 00 64");
    EXPECT_EQ(jpeg.substr(sof + 10, 1) + jpeg.substr(sof + 13, 1) + jpeg.substr(sof + 16, 1), "RGB");
    EXPECT_NE(jpeg.find("Adobe"), std::string::npos);
    const size_t dqt = jpeg.find("\xff\xdb");
    ASSERT_NE(dqt, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[dqt + 5]), 3);

    // 40 of 100 rows still make a complete JPEG of 100 rows.
    ASSERT_EQ(Run({"+FJ90", "+ER40"}).status, 0);
    const std::string short_jpeg = cwd_.read("scene.jpg");
    EXPECT_EQ(Hex(short_jpeg.substr(short_jpeg.size() - 2)), "FF D9");
    const size_t short_sof = short_jpeg.find("\xff\xc0");
    ASSERT_NE(short_sof, std::string::npos);
    EXPECT_EQ(Hex(short_jpeg.substr(short_sof + 5, 4)), "00 64 00 64");

    const vyr_test::RunResult again = Run({"+FJ", "+C"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(flatten_spaces(again.err).find("Cannot do partial reading of JPEG images."), std::string::npos)
        << again.err;
}

}  // namespace
