// IFF ILBM pictures: files built plane by plane, checked against netpbm's
// ilbmtoppm where it reads them the same way, by hand where this reader is
// meant to differ (no pad bytes, HAM colour carried over rows), and the
// refused kinds and damaged bodies.
#include "imageio/iff.h"

#include <gtest/gtest.h>

#include "picture_test_support.h"

using namespace picture_test;

namespace {

class IFF_Pictures : public Picture_Test {};

TEST_F(IFF_Pictures, DecodeAsIlbmtoppmDoes) {
    // Two planes with a four-colour map, plain and ByteRun1.
    for (const char* name : {"planes2", "planes2_packed"}) {
        Read_Result r = Read_With(Read_IFF_Image, Fixture(std::string(name) + ".iff"));
        ASSERT_TRUE(r.ok()) << name << ": " << r.fatal;
        Expect_Same_Colours(r.picture.get(), Read_Netpbm(Fixture(std::string(name) + ".ppm")), name);
    }
    // 24 planes, without a map and packed with one: red comes from planes 16
    // to 23, where ilbmtoppm takes blue.
    for (const char* name : {"rgb24", "rgb24_cmap"}) {
        Read_Result r = Read_With(Read_IFF_Image, Fixture(std::string(name) + ".iff"));
        ASSERT_TRUE(r.ok()) << name << ": " << r.fatal;
        Netpbm_Picture expected = Read_Netpbm(Fixture(std::string(name) + ".ppm"));
        for (size_t i = 0; i < expected.rgb.size(); i += 3) std::swap(expected.rgb[i], expected.rgb[i + 2]);
        Expect_Same_Colours(r.picture.get(), expected, name);
    }
    Read_Result mapped = Read_With(Read_IFF_Image, Fixture("planes2.iff"));
    EXPECT_EQ(mapped.picture->Colour_Map_Size, 4);
    Read_Result rgb = Read_With(Read_IFF_Image, Fixture("rgb24_cmap.iff"));
    EXPECT_EQ(rgb.picture->Colour_Map, nullptr);
}

TEST_F(IFF_Pictures, OddColourMapAndHoldAndModify) {
    // 15 bytes of CMAP, then BODY at once: five colours.
    Read_Result odd = Read_With(Read_IFF_Image, Fixture("cmap15.iff"));
    ASSERT_TRUE(odd.ok()) << odd.fatal;
    EXPECT_EQ(odd.picture->Colour_Map_Size, 5);
    EXPECT_EQ(odd.picture->Colour_Map[4].Red, 9);

    // HAM6 rows 02 15 27 33 00 1F and their reverse; the map is black, red
    // 200, green 200, blue 200.
    Read_Result ham = Read_With(Read_IFF_Image, Fixture("ham6.iff"));
    ASSERT_TRUE(ham.ok()) << ham.fatal;
    using P = std::array<int, 4>;
    const P row0[] = {{0, 200, 0, 0}, {0, 200, 85, 0}, {119, 200, 85, 0},
                      {119, 51, 85, 0}, {0, 0, 0, 0},   {0, 0, 255, 0}};
    // The first pixel of row 1 keeps red and green of the last of row 0.
    const P row1[] = {{0, 0, 255, 0},  {0, 0, 0, 0},     {0, 51, 0, 0},
                      {119, 51, 0, 0}, {119, 51, 85, 0}, {0, 200, 0, 0}};
    for (int x = 0; x < 6; x++) {
        EXPECT_EQ(Pixel(ham.picture.get(), x, 0), row0[x]) << x;
        EXPECT_EQ(Pixel(ham.picture.get(), x, 1), row1[x]) << x;
    }
}

TEST_F(IFF_Pictures, RefusedFiles) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"pbm.iff", "Cannot read IFF image."},
        {"zero.iff", "Cannot read IFF image."},
        {"overrun.iff", "Cannot read IFF image."},
        {"ham8.iff", "Cannot read IFF image."},
        {"g87.gif", "Cannot read IFF image."},
        {"missing.iff", "Cannot open IFF image."},
        {"range.iff", "IFF color out of range in image."},
        {"nocmap.iff", "IFF color out of range in image."},
        {"ham_nocmap.iff", "IFF color out of range in image."},
        // BMHD after CMAP: 8 colours announced, 4 read, pixel value 7.
        {"late_bmhd.iff", "IFF color out of range in image."},
    };
    for (const auto& c : cases) {
        Read_Result r = Read_With(Read_IFF_Image, Fixture(c.file));
        EXPECT_TRUE(Ends_With(r.fatal, c.message)) << c.file << ": " << r.fatal;
    }
}

}  // namespace

namespace {

TEST_F(IFF_Pictures, ByteRunPackets) {
    // 80 gives nothing, FE 7F three bytes 7F, 00 01 one byte 01.
    Read_Result r = Read_With(Read_IFF_Image, Fixture("byterun.iff"));
    ASSERT_TRUE(r.ok()) << r.fatal;
    const unsigned char bytes[4] = {0x7F, 0x7F, 0x7F, 0x01};
    for (int x = 0; x < 32; x++) {
        EXPECT_EQ(r.picture->Data.Map_Lines[0][x], (bytes[x >> 3] >> (7 - (x & 7))) & 1) << x;
    }
}

}  // namespace
