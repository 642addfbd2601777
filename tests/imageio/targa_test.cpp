// Targa pictures: the public Targa set against its reference PNGs (decoded
// by libpng's own simplified reader), this reader's own forms of 16-bit and
// 32-bit pixels and of the pixel order, run-length packets across rows and
// past the last row, and the refused files.
#include "imageio/targa.h"

#include <gtest/gtest.h>

#include <string>

#include "picture_test_support.h"

using namespace picture_test;

namespace {

// Fixture for reading Targa files by path. Stored samples come from Test_Data, while hand-built
// byte strings pass through Write, since the reader is given a file name and not a buffer.
class Targa_Pictures : public Picture_Test {
protected:
    // GoogleTest makes a new fixture for each test, so names such as "m.tga" need to be distinct
    // only within one test.
    vyr_test::TempDir dir_;

    // Returns the full path, so the call can stand directly as the argument of Read_With. The
    // bytes are a std::string because headers and samples hold NULs.
    std::string Write(const std::string& name, const std::string& bytes) {
        dir_.write(name, bytes);
        return dir_.file(name);
    }
};

// Builds the 18-byte Targa header. Two-byte fields are stored low byte first: a width of 200
// becomes C8 00. The map flag follows from map_length, so 0 means no map. A nonzero id_length only
// announces an id field; the caller must append its bytes.
std::string Header(int type, int map_length, int entry_bits, int width, int height, int bits,
                   int descriptor, int id_length = 0) {
    const unsigned char h[18] = {static_cast<unsigned char>(id_length), static_cast<unsigned char>(map_length != 0),
                                 static_cast<unsigned char>(type), 0, 0,
                                 static_cast<unsigned char>(map_length & 0xFF),
                                 static_cast<unsigned char>(map_length >> 8),
                                 static_cast<unsigned char>(entry_bits), 0, 0, 0, 0,
                                 static_cast<unsigned char>(width & 0xFF), static_cast<unsigned char>(width >> 8),
                                 static_cast<unsigned char>(height & 0xFF), static_cast<unsigned char>(height >> 8),
                                 static_cast<unsigned char>(bits), static_cast<unsigned char>(descriptor)};
    // The explicit length keeps the zero bytes; built from a plain C string, the header would stop
    // at its first zero field.
    return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

// The four forms of a mode differ only in row order and packing, so one decoded reference serves
// them all.
TEST_F(Targa_Pictures, CommonSetMatchesItsReferences) {
    const char* modes[] = {"l", "p", "rgb", "rgba"};
    const char* forms[] = {"bl_raw", "bl_rle", "tl_raw", "tl_rle"};
    for (const char* mode : modes) {
        const RGBA_Picture reference =
            Decode_PNG_Reference(Test_Data(std::string("tga/common/200x32_") + mode + ".png"));
        for (const char* form : forms) {
            const std::string name = std::string("tga/common/200x32_") + mode + "_" + form + ".tga";
            Read_Result r = Read_With(Read_Targa_Image, Test_Data(name));
            ASSERT_TRUE(r.ok()) << name << ": " << r.fatal;
            // The size is asserted before the loops, which would otherwise index past the rows of
            // a smaller picture.
            ASSERT_EQ(r.picture->Width, 200);
            ASSERT_EQ(r.picture->Height, 32);
            EXPECT_EQ(r.picture->Colour_Map != nullptr, std::string(mode) == "p") << name;
            // Wrong pixels are counted, so a bad file gives one failure instead of up to 6400 (200
            // x 32).
            int wrong = 0;
            for (int y = 0; y < 32; y++) {
                for (int x = 0; x < 200; x++) {
                    const std::array<int, 4> got = Pixel(r.picture.get(), x, y);
                    const std::array<int, 4> want = reference.at(x, y);
                    // The fourth channel of Pixel is transmit, the inverse of the PNG's alpha:
                    // opaque alpha 255 must read as transmit 0.
                    wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] ||
                             got[3] != 255 - want[3];
                }
            }
            EXPECT_EQ(wrong, 0) << name;
        }
    }
    for (const char* form : forms) {
        Read_Result one = Read_With(Read_Targa_Image, Test_Data(std::string("tga/common/1x1_l_") + form + ".tga"));
        ASSERT_TRUE(one.ok()) << form;
        EXPECT_EQ(Pixel(one.picture.get(), 0, 0), (std::array<int, 4>{128, 128, 128, 0}));
    }
}

TEST_F(Targa_Pictures, SingleFilesReadThisReadersWay) {
    using P = std::array<int, 4>;
    Read_Result rgba16 = Read_With(Read_Targa_Image, Test_Data("tga/rgba16.tga"));
    ASSERT_TRUE(rgba16.ok()) << rgba16.fatal;
    // 16-bit direct colour yields no transmit line, so the fourth channel is 0 in both pixels
    // below, unlike the 16-bit map entries further down.
    EXPECT_EQ(rgba16.picture->Data.RGB_Lines[0].Transmit, nullptr);
    EXPECT_EQ(Pixel(rgba16.picture.get(), 0, 0), (P{168, 0, 248, 0}));
    EXPECT_EQ(Pixel(rgba16.picture.get(), 1, 0), (P{0, 248, 80, 0}));

    // Map entries of 16 bits: the attribute bit is clear, so transmit 255.
    Read_Result p16 = Read_With(Read_Targa_Image, Test_Data("tga/p_16.tga"));
    ASSERT_TRUE(p16.ok()) << p16.fatal;
    const RGBA_Picture p16_reference = Decode_PNG_Reference(Test_Data("tga/p_16.png"));
    ASSERT_NE(p16.picture->Colour_Map, nullptr);
    int wrong = 0;
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            const P got = Pixel(p16.picture.get(), x, y);
            const P want = p16_reference.at(x, y);
            // A five-bit level is multiplied by 8, so the full level 31 gives 248 where the
            // reference has 255. Any other reference value must match exactly.
            for (int c = 0; c < 3; c++) wrong += got[c] != (want[c] == 255 ? 248 : want[c]);
            wrong += got[3] != 255;
        }
    }
    EXPECT_EQ(wrong, 0);

    Read_Result cross = Read_With(Read_Targa_Image, Test_Data("tga/cross_scan_line.tga"));
    ASSERT_TRUE(cross.ok()) << cross.fatal;
    // The red channel of a 2 x 2 checkerboard: a packet running over the row end must carry on at
    // the start of the next row.
    EXPECT_EQ(Pixel(cross.picture.get(), 0, 0)[0], 255);
    EXPECT_EQ(Pixel(cross.picture.get(), 1, 0)[0], 0);
    EXPECT_EQ(Pixel(cross.picture.get(), 0, 1)[0], 0);
    EXPECT_EQ(Pixel(cross.picture.get(), 1, 1)[0], 255);

    Read_Result id = Read_With(Read_Targa_Image, Test_Data("tga/tga_id_field.tga"));
    ASSERT_TRUE(id.ok()) << id.fatal;
    EXPECT_EQ(id.picture->Width, 100);
    EXPECT_EQ(id.picture->Height, 100);

    // Only the top-first bit of the descriptor is read.
    Read_Result top = Read_With(Read_Targa_Image, Test_Data("tga/rgb32rle_top_right.tga"));
    Read_Result bottom = Read_With(Read_Targa_Image, Test_Data("tga/rgb32rle_bottom_right.tga"));
    ASSERT_TRUE(top.ok() && bottom.ok());
    // The two files are read at the same place and must differ, blue against red. Transmit is
    // replaced by 0 below because only the colour is compared; the last check just requires that
    // 32-bit pixels bring a transmit line.
    const P top_pixel = Pixel(top.picture.get(), 90, 90);
    const P bottom_pixel = Pixel(bottom.picture.get(), 90, 90);
    EXPECT_EQ((P{top_pixel[0], top_pixel[1], top_pixel[2], 0}), (P{0, 0, 255, 0}));
    EXPECT_EQ((P{bottom_pixel[0], bottom_pixel[1], bottom_pixel[2], 0}), (P{255, 0, 0, 0}));
    EXPECT_NE(top.picture->Data.RGB_Lines[0].Transmit, nullptr);
}

TEST_F(Targa_Pictures, HandBuiltFiles) {
    using P = std::array<int, 4>;
    // Type 2 with a map and 8-bit pixels is mapped; 15 bits per pixel read
    // as one grey byte.
    const std::string mapped = Header(2, 2, 24, 2, 1, 8, 0x20) + "\x01\x02\x03\x04\x05\x06" + std::string("\x01\x00", 2);
    Read_Result m = Read_With(Read_Targa_Image, Write("m.tga", mapped));
    ASSERT_TRUE(m.ok()) << m.fatal;
    EXPECT_EQ(m.picture->Colour_Map_Size, 2);
    EXPECT_EQ(Pixel(m.picture.get(), 0, 0), (P{6, 5, 4, 0}));
    Read_Result grey15 = Read_With(Read_Targa_Image, Write("g.tga", Header(3, 0, 0, 2, 1, 15, 0) + "\x10\x20"));
    ASSERT_TRUE(grey15.ok()) << grey15.fatal;
    EXPECT_EQ(Pixel(grey15.picture.get(), 1, 0), (P{0x20, 0x20, 0x20, 0}));
    // A run of 4 grey pixels into a 3-pixel picture: the fourth is dropped.
    Read_Result run = Read_With(Read_Targa_Image, Write("r.tga", Header(11, 0, 0, 3, 1, 8, 0) + "\x83\x7f"));
    ASSERT_TRUE(run.ok()) << run.fatal;
    EXPECT_EQ(Pixel(run.picture.get(), 2, 0)[0], 0x7f);
    // Bottom first: the first stored row is the last picture row.
    Read_Result flip = Read_With(Read_Targa_Image, Write("f.tga", Header(3, 0, 0, 1, 2, 8, 0) + "\x11\x22"));
    ASSERT_TRUE(flip.ok());
    EXPECT_EQ(Pixel(flip.picture.get(), 0, 1)[0], 0x11);
}

TEST_F(Targa_Pictures, RefusedFiles) {
    // Each entry breaks one stage of reading, roughly in file order: header, id, size, depth, map,
    // then pixels. In the last two, 0x81 announces a run of two with no pixel after it, and 0x01
    // announces two literal pixels but only one follows.
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {Header(2, 0, 0, 2, 1, 24, 0).substr(0, 10), "Cannot reading header of TGA image."},
        {Header(4, 0, 0, 2, 1, 24, 0), "Unsupported file type 4 in TGA image."},
        {Header(2, 0, 0, 2, 1, 24, 0, 5) + "ab", "Cannot read header from TGA image."},
        {Header(2, 0, 0, 0, 1, 24, 0), "Cannot read header from TGA image."},
        {Header(2, 0, 0, 2, 0, 24, 0), "Cannot read header from TGA image."},
        {Header(1, 2, 24, 2, 1, 16, 0), "Unsupported color map bit depth (16 bpp) in TGA image."},
        {Header(1, 2, 24, 2, 1, 8, 0) + "\x01\x02", "Cannot read color map from TGA image."},
        {Header(1, 2, 40, 2, 1, 8, 0) + std::string(10, 1), "Bad pixelsize in TGA color."},
        {Header(2, 0, 0, 2, 1, 40, 0), "Bad pixelsize in TGA color."},
        {Header(2, 0, 0, 2, 1, 24, 0) + "\x01\x02\x03", "Cannot read data from TGA image."},
        // The index 2 of a two-entry map.
        {Header(1, 2, 24, 2, 1, 8, 0) + std::string(6, '\0') + "\x01\x02", "Cannot read data from TGA image."},
        {Header(10, 0, 0, 2, 1, 24, 0) + "\x81", "Cannot read data from TGA image."},
        {Header(10, 0, 0, 2, 1, 24, 0) + std::string("\x01\x00\x00\x00", 4), "Cannot reading data from TGA image."},
    };
    int n = 0;
    for (const auto& c : cases) {
        // n is raised here, before it is printed: a failure labelled 1 belongs to the first entry,
        // stored as bad0.tga.
        const std::string path = Write("bad" + std::to_string(n++) + ".tga", c.bytes);
        Read_Result r = Read_With(Read_Targa_Image, path);
        // Only the end of the fatal text is compared, so the wording must match to the last
        // character while anything before it is left open.
        EXPECT_TRUE(Ends_With(r.fatal, c.message)) << n << ": " << r.fatal;
    }
    // A stored file cut short inside its packets ends with the same message as the last entry of
    // the table.
    Read_Result cut = Read_With(Read_Targa_Image, Test_Data("tga/cross_scan_line_truncated.tga"));
    EXPECT_TRUE(Ends_With(cut.fatal, "Cannot reading data from TGA image.")) << cut.fatal;
    // This name is never written to the directory, so opening it fails before any header is read.
    Read_Result missing = Read_With(Read_Targa_Image, dir_.file("none.tga"));
    EXPECT_TRUE(Ends_With(missing.fatal, "Cannot open TGA image.")) << missing.fatal;
}

}  // namespace
