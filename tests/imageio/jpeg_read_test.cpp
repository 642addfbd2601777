// JPEG pictures: a colour file against djpeg's decoding, a grey file, a CMYK
// file made through libjpeg here, a file cut in half (an end marker and the
// premature-end warning from the source manager) and the refused files.
#include <gtest/gtest.h>

#include <string>

#include <jpeglib.h>

#include "imageio/jpeg_vyr.h"
#include "picture_test_support.h"

using namespace picture_test;

namespace {

// Each test passes a JPEG to Read_JPEG_Image through Read_With and examines the picture or the
// fatal text that comes back. Good files are judged by their pixels, against a netpbm picture or
// by equal channels. Damaged and refused ones are judged by the fatal text and by the possible
// errors a Report_Recorder holds. The temporary directory takes the CMYK file, written on the
// spot, and supplies a name that does not exist.
class JPEG_Pictures : public Picture_Test {
protected:
    vyr_test::TempDir dir_;
};

TEST_F(JPEG_Pictures, ColourAndGrey) {
    Read_Result colour = Read_With(Read_JPEG_Image, Fixture("colour.jpg"));
    ASSERT_TRUE(colour.ok()) << colour.fatal;
    EXPECT_EQ(colour.picture->Colour_Map, nullptr);
    EXPECT_EQ(colour.picture->Data.RGB_Lines[0].Transmit, nullptr);
    Expect_Same_Colours(colour.picture.get(), Read_Netpbm(Fixture("colour_djpeg.ppm")), "colour.jpg");

    Read_Result grey = Read_With(Read_JPEG_Image, Fixture("grey.jpg"));
    ASSERT_TRUE(grey.ok()) << grey.fatal;
    ASSERT_EQ(grey.picture->Width, 24);
    ASSERT_EQ(grey.picture->Height, 16);
    // Pixels with differing channels are counted over all 24 x 16 = 384, so a bad decode gives one
    // failure with a total instead of hundreds.
    int unequal = 0;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 24; x++) {
            const std::array<int, 4> p = Pixel(grey.picture.get(), x, y);
            unequal += p[0] != p[1] || p[1] != p[2];
        }
    }
    EXPECT_EQ(unequal, 0);
}

TEST_F(JPEG_Pictures, CutAndRefusedFiles) {
    {
        Report_Recorder reports;
        Read_Result half = Read_With(Read_JPEG_Image, Fixture("half.jpg"));
        ASSERT_TRUE(half.ok()) << half.fatal;
        EXPECT_EQ(half.picture->Width, 24);
        // The number of messages with the library's prefix must equal the number of all possible
        // errors, so none may come without it.
        EXPECT_EQ(reports.Count_Of(reports.Possible_Errors(), "jpeglib: "),
                  static_cast<int>(reports.Possible_Errors().size()));
        EXPECT_EQ(reports.Count_Of(reports.Possible_Errors(), "Premature end of JPEG file"), 1);
    }
    // A 4 x 2 CMYK JPEG.
    Write_Libjpeg_File(dir_.file("cmyk.jpg"), 4, 2, 4, JCS_CMYK, false, [](int, int, int) { return JSAMPLE{100}; });
    Read_Result cmyk = Read_With(Read_JPEG_Image, dir_.file("cmyk.jpg"));
    EXPECT_TRUE(Ends_With(cmyk.fatal, "Unsupported color format in JPEG image.")) << cmyk.fatal;

    Report_Recorder reports;
    Read_Result foreign = Read_With(Read_JPEG_Image, Fixture("g87.gif"));
    EXPECT_TRUE(Ends_With(foreign.fatal, "Cannot read JPEG image.")) << foreign.fatal;
    EXPECT_EQ(reports.Count_Of(reports.Possible_Errors(), "jpeglib: Not a JPEG file"), 1);
    Read_Result missing = Read_With(Read_JPEG_Image, dir_.file("none.jpg"));
    EXPECT_TRUE(Ends_With(missing.fatal, "Cannot open JPEG file.")) << missing.fatal;
}

}  // namespace
