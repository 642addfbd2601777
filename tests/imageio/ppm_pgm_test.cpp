// PPM and PGM pictures: hand-written headers and samples for the scaling of
// each maxval, the grey colour map, comments and line ends in the header,
// the text forms' numbers, and the refused files.
#include <gtest/gtest.h>

#include <string>

#include "imageio/pgm.h"
#include "imageio/ppm.h"
#include "picture_test_support.h"

using namespace picture_test;

namespace {

class PNM_Pictures : public Picture_Test {
protected:
    vyr_test::TempDir dir_;
    int count_ = 0;

    template <class Reader>
    Read_Result Read(Reader reader, const std::string& bytes) {
        const std::string name = "p" + std::to_string(count_++);
        dir_.write(name, bytes);
        return Read_With(reader, dir_.file(name));
    }
};

using P = std::array<int, 4>;

// The bytes of a literal that may hold NUL or control characters.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

TEST_F(PNM_Pictures, SamplesByMaxval) {
    // P6 maxval 1023: 16-bit samples scaled to 65535.
    Read_Result deep = Read(Read_PPM_Image, std::string("P6\n1 1\n1023\n\x03\xff\x00\x00\x01\xff", 18));
    ASSERT_TRUE(deep.ok()) << deep.fatal;
    EXPECT_EQ(deep.picture->Image_Flags & IMAGE_16BIT, IMAGE_16BIT);
    EXPECT_EQ(Pixel(deep.picture.get(), 0, 0), (P{65535, 0, 511 * 65535 / 1023, 0}));
    // P3 maxval 15, with a comment line between the type and the size.
    Read_Result text = Read(Read_PPM_Image, "P3\n# made by hand\n2 1\n15\n15 0 7\n1 2 3\n");
    ASSERT_TRUE(text.ok()) << text.fatal;
    EXPECT_EQ(Pixel(text.picture.get(), 0, 0), (P{255, 0, 7 * 255 / 15, 0}));
    EXPECT_EQ(Pixel(text.picture.get(), 1, 0), (P{17, 34, 51, 0}));
    // The maxval line ends at LF: a first sample of 0x0D is a sample.
    Read_Result cr = Read(Read_PPM_Image, std::string("P6 1 1\n255\n\x0d\x0a\x0b", 14));
    ASSERT_TRUE(cr.ok()) << cr.fatal;
    EXPECT_EQ(Pixel(cr.picture.get(), 0, 0), (P{13, 10, 11, 0}));

    // P5 maxval 1023: 16-bit grey, not rescaled.
    Read_Result grey16 = Read(Read_PGM_Image, std::string("P5\n2 1\n1023\n\x03\xff\x00\x05", 16));
    ASSERT_TRUE(grey16.ok()) << grey16.fatal;
    EXPECT_EQ(grey16.picture->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT | IMAGE_GREY);
    EXPECT_EQ(grey16.picture->Data.Grey16_Lines[0][0], 1023);
    EXPECT_EQ(grey16.picture->Data.Grey16_Lines[0][1], 5);
    // P5 maxval 255: a map of 256 levels, 255 white.
    Read_Result grey = Read(Read_PGM_Image, std::string("P5\n2 1\n255\n\xff\x80", 13));
    ASSERT_TRUE(grey.ok()) << grey.fatal;
    EXPECT_EQ(grey.picture->Colour_Map_Size, 256);
    EXPECT_EQ(Pixel(grey.picture.get(), 0, 0), (P{255, 255, 255, 0}));
    EXPECT_EQ(Pixel(grey.picture.get(), 1, 0), (P{128, 128, 128, 0}));
    // P2 maxval 3: levels i * 255 / 3.
    Read_Result grey_text = Read(Read_PGM_Image, "P2 3 1\n3\n0 1 3\n");
    ASSERT_TRUE(grey_text.ok()) << grey_text.fatal;
    EXPECT_EQ(grey_text.picture->Colour_Map_Size, 4);
    EXPECT_EQ(Pixel(grey_text.picture.get(), 1, 0), (P{85, 85, 85, 0}));
}

TEST_F(PNM_Pictures, HeaderFieldsMayShareLines) {
    // Sizes and maxval are white-space separated fields: one line, or split
    // anywhere, with comments between them; one white-space character (or a
    // CR LF pair) ends the maxval, so the raw samples follow untouched.
    const struct {
        std::string bytes;
        int first, second;
    } cases[] = {
        {Bytes("P5 2 1 255\n\x0a\x20"), 10, 32},
        {Bytes("P5 2 1 255 \x0a\x20"), 10, 32},
        {Bytes("P5\n2 # width\n1\n# maxval next\n255\n\x09\x0b"), 9, 11},
        {Bytes("P5\r\n2 1\r\n255\r\n\x0a\x0d"), 10, 13},
        {"P2 2\t1\n255 7 200\n", 7, 200},
    };
    for (const auto& c : cases) {
        Read_Result r = Read(Read_PGM_Image, c.bytes);
        ASSERT_TRUE(r.ok()) << c.bytes << ": " << r.fatal;
        EXPECT_EQ(Pixel(r.picture.get(), 0, 0)[0], c.first) << c.bytes;
        EXPECT_EQ(Pixel(r.picture.get(), 1, 0)[0], c.second) << c.bytes;
    }
    Read_Result rgb = Read(Read_PPM_Image, Bytes("P6 1 1 255\n\x01\x02\x03"));
    ASSERT_TRUE(rgb.ok()) << rgb.fatal;
    EXPECT_EQ(Pixel(rgb.picture.get(), 0, 0), (P{1, 2, 3, 0}));
}

TEST_F(PNM_Pictures, RefusedFiles) {
    const struct {
        bool pgm;
        std::string bytes;
        const char* message;
    } cases[] = {
        {false, "P5\n1 1\n255\n\x01", "File is not in PPM format (type 53)."},
        {false, "Q6\n1 1\n255\n", "File is not in PPM format."},
        {false, "P", "Cannot read header of PPM image"},
        {false, "P6\n1\n", "Cannot read width and height from PPM image."},
        {false, "P6 1x1 255\n", "Cannot read width and height from PPM image."},
        {false, "P6 1 1 255x", "Cannot read color depth from PPM image."},
        {false, "P6\n0 1\n255\n", "Invalid width or height read from PPM image."},
        {false, "P6\n1 1\n", "Cannot read color depth from PPM image."},
        {false, "P6\n1 1\n65536\n", "Unsupported number of colors (65536) in PPM image."},
        {false, "P6\n1 1\n255\n\x01\x02", "Cannot read data from PPM image."},
        {false, "P3\n1 1\n255\n1 2 3", "Cannot read image data from PPM image."},
        {false, "P3\n1 1\n255\n1 x 3\n", "Cannot read image data from PPM image."},
        {true, "P3\n1 1\n255\n1 2 3\n", "File is not in PGM format."},
        {true, "P2\n1 1\n0\n0\n", "Unsupported number of colors (0) in PGM image."},
        {true, "P5\n1 -2\n255\n", "Invalid width or height read from PGM image."},
        {true, "P5\n2 1\n255\n\x01", "Cannot read data from PGM image."},
        // Samples above maxval would index past the grey map.
        {true, "P5\n1 1\n100\n\x65", "Cannot read data from PGM image."},
        {true, "P2\n1 1\n100\n101\n", "Cannot read image data from PGM image."},
    };
    for (const auto& c : cases) {
        Read_Result r = c.pgm ? Read(Read_PGM_Image, c.bytes) : Read(Read_PPM_Image, c.bytes);
        EXPECT_NE(r.fatal.find(c.message), std::string::npos) << c.bytes << ": " << r.fatal;
    }
    Read_Result missing = Read_With(Read_PGM_Image, dir_.file("none.pgm"));
    EXPECT_TRUE(Ends_With(missing.fatal, "Cannot open PGM image " + dir_.file("none.pgm") + "."))
        << missing.fatal;
}

TEST_F(PNM_Pictures, DecimalNumbers) {
    const struct {
        std::string text;
        int value;
    } cases[] = {
        {"  42 ", 42}, {"\n7\n", 7}, {"0\t", 0}, {"12", -1}, {"x1 ", -1}, {"", -1}, {"-3 ", -1},
        {"99999999999 ", 2147483647},
    };
    for (const auto& c : cases) {
        dir_.write("n", c.text);
        std::unique_ptr<vyr_base::IStream> stream(vyr_base::New_IStream(dir_.file("n").c_str(), 3));
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(Read_ASCII_Decimal(stream.get()), c.value) << '"' << c.text << '"';
    }
}

}  // namespace
