// GIF pictures: files built byte by byte (an LZW encoder with chosen clear
// points) checked against netpbm's giftopnm, the refused files, and the ends
// of the image data (end code, empty sub-block, extra rows).
#include "imageio/gif.h"

#include <gtest/gtest.h>

#include "picture_test_support.h"

using namespace picture_test;

namespace {

class GIF_Pictures : public Picture_Test {};

TEST_F(GIF_Pictures, DecodeAsGiftopnmDoes) {
    // Plain 87a, 89a with a graphic-control extension, a local colour map,
    // codes growing to 12 bits until the table is full, clears in mid-stream
    // (two in a row among them), and data without a leading clear.
    for (const char* name : {"g87", "g89", "local", "wide", "clears"}) {
        Read_Result r = Read_With(Read_GIF_Image, Fixture(std::string(name) + ".gif"));
        ASSERT_TRUE(r.ok()) << name << ": " << r.fatal;
        Expect_Same_Colours(r.picture.get(), Read_Netpbm(Fixture(std::string(name) + ".ppm")), name);
        EXPECT_NE(r.picture->Colour_Map, nullptr);
    }
    Read_Result local = Read_With(Read_GIF_Image, Fixture("local.gif"));
    EXPECT_EQ(local.picture->Colour_Map_Size, 4);
    EXPECT_EQ(local.picture->Colour_Map[1].Red, 40);
}

TEST_F(GIF_Pictures, RefusedFiles) {
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"interlaced.gif", "Interlacing in GIF image unsupported."},
        {"v88a.gif", "Unsupported GIF version 88a."},
        {"nomap.gif", "Error in GIF color map."},
        {"map32768.gif", "Error in GIF color map."},
        {"cut.gif", "Error reading data from GIF image."},
        // Without a leading clear the first code adds an entry, so the table
        // runs one ahead of the encoder's and a code chain loops: it ends at
        // the stack's 4096 entries (giftopnm reads this file).
        {"noclear.gif", "Error reading data from GIF image."},
        {"range.gif", "Error - GIF image map color out of range."},
        {"trailer_only.gif", "Error reading data from GIF image."},
        {"zero_width.gif", "Error reading data from GIF image."},
        {"planes2.iff", "File is not in GIF format."},
        {"missing.gif", "Error opening GIF image."},
    };
    for (const auto& c : cases) {
        Read_Result r = Read_With(Read_GIF_Image, Fixture(c.file));
        EXPECT_TRUE(Ends_With(r.fatal, c.message)) << c.file << ": " << r.fatal;
    }
}

TEST_F(GIF_Pictures, EndsOfTheImageData) {
    const Netpbm_Picture g87 = Read_Netpbm(Fixture("g87.ppm"));
    Read_Result full = Read_With(Read_GIF_Image, Fixture("g87.gif"));
    ASSERT_TRUE(full.ok());
    auto index = [](const Read_Result& r, int x, int y) { return r.picture->Data.Map_Lines[y][x]; };

    // A minimum code size outside 2 to 9 decodes nothing.
    for (const char* name : {"codesize1.gif", "codesize10.gif"}) {
        Read_Result r = Read_With(Read_GIF_Image, Fixture(name));
        ASSERT_TRUE(r.ok()) << name;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++) EXPECT_EQ(index(r, x, y), 0) << name;
    }
    // The end code after seven indices: the rest of row 1 and row 2 stay 0.
    Read_Result early = Read_With(Read_GIF_Image, Fixture("early.gif"));
    ASSERT_TRUE(early.ok()) << early.fatal;
    for (int i = 0; i < 15; i++) {
        const int x = i % 5, y = i / 5;
        EXPECT_EQ(index(early, x, y), i < 7 ? index(full, x, y) : 0) << i;
    }
    // An empty sub-block ends the data like the end code.
    Read_Result empty = Read_With(Read_GIF_Image, Fixture("empty_block.gif"));
    ASSERT_TRUE(empty.ok()) << empty.fatal;
    Expect_Same_Colours(empty.picture.get(), g87, "empty_block");

    // Data of four rows for a picture of three: the fourth is dropped.
    Report_Recorder reports;
    Read_Result extra = Read_With(Read_GIF_Image, Fixture("extra.gif"));
    ASSERT_TRUE(extra.ok()) << extra.fatal;
    Expect_Same_Colours(extra.picture.get(), g87, "extra");
    EXPECT_EQ(reports.Count_Of(reports.Warnings(), "Extra data at end of GIF image."), 1);
}

}  // namespace
