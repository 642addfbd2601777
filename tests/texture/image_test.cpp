// Image lookups on pictures filled in memory: pixel reads in every layout,
// repeat and once edges, the two interpolations against separate forms,
// every projection against worked points, the image map, pattern, bump map
// and material map, heights, opacity and the record's users.
#include "texture/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "texture/colour.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture_test_support.h"

using texture_test::Grey16_Picture;
using texture_test::Mapped_Picture;
using texture_test::Memory_Mark;
using texture_test::Render_Fatal_Text;
using texture_test::RGB16_Picture;
using texture_test::RGB_Picture;

namespace {

// A pattern record holding a picture (which it releases).
struct Picture_Pattern {
    TPattern pattern;
    explicit Picture_Pattern(Image* image, int kind = IMAGE_PATTERN) {
        Init_TPat_Fields(&pattern);
        pattern.Type = static_cast<unsigned short>(kind);
        pattern.Type_Data.Image = image;
    }
    ~Picture_Pattern() { Destroy_TPat_Fields(&pattern); }
    // Copying is ruled out because two records would then hold one picture on a single reference,
    // and both destructors would release it.
    Picture_Pattern(const Picture_Pattern&) = delete;
    Picture_Pattern& operator=(const Picture_Pattern&) = delete;
    Image* image() const { return pattern.Type_Data.Image; }
};

// The colour starts at zero because Get_Image_Pixel adds to what it is given; the result is then
// the pixel alone. A caller that leaves out the index gets it written to a scratch variable.
Colour Pixel(const Image* image, double x, double y, int* index = nullptr) {
    Colour colour = {0, 0, 0, 0, 0};
    int scratch;
    Get_Image_Pixel(image, x, y, &colour, index != nullptr ? index : &scratch);
    return colour;
}

// Same contract as Pixel, but through Image_Colour_At, so the picture's Interpolation_Type decides
// how neighbouring pixels are blended.
Colour Interpolated(const Image* image, double x, double y, int* index = nullptr) {
    Colour colour = {0, 0, 0, 0, 0};
    int scratch;
    Image_Colour_At(image, x, y, &colour, index != nullptr ? index : &scratch);
    return colour;
}

// A picture whose red byte is 10·column + row + 1, so every pixel differs.
Image* Numbered_Picture(int width, int height) {
    std::vector<std::array<int, 4>> pixels;
    for (int y = 0; y < height; y++) {
        // The numbers stay distinct only up to ten rows: column 0 of row 10 and column 1 of row 0
        // would both be 11. The added 1 keeps the first pixel apart from a lookup that adds
        // nothing.
        for (int x = 0; x < width; x++) pixels.push_back({10 * x + y + 1, 0, 0, 0});
    }
    return RGB_Picture(width, height, pixels, false);
}

// A black 100 by 100 picture without transparency.
Image* Hundred_Square() {
    // The default arrays are zero-filled, hence black. With a side of 100, a fraction of the unit
    // square reads directly as a pixel coordinate: 0.25 becomes 25.
    return RGB_Picture(100, 100, std::vector<std::array<int, 4>>(100 * 100), false);
}

// Rounding matters here: n / 255 stored as a float and multiplied back can come out just below n,
// and truncation would then give n - 1.
int Red_Byte(const Colour& colour) { return static_cast<int>(std::lround(colour.Red * 255.0)); }

}  // namespace

// Records ---------------------------------------------------------------------

TEST(Images, NewRecordCopiesAndDestructionOfEveryLayout) {
    Image* image = Create_Image();
    EXPECT_EQ(image->References, 1);
    EXPECT_EQ(image->Gradient.x, 1.0);
    EXPECT_EQ(image->Gradient.y, -1.0);
    EXPECT_EQ(image->Gradient.z, 0.0);
    EXPECT_EQ(image->Width + image->Height + image->Map_Type + image->Interpolation_Type, 0);
    EXPECT_EQ(image->Colour_Map, nullptr);
    EXPECT_EQ(image->Data.Map_Lines, nullptr);
    Destroy_Image(image);

    // The mark is taken before the pictures are built, so everything they allocate has to be given
    // back by the end of the loop for the balance to hold.
    Memory_Mark mark;
    Image* pictures[] = {
        Mapped_Picture(2, 2, {0, 1, 1, 0}, {{0, 0, 0, 0, 0}, {255, 255, 255, 0, 0}}),
        RGB_Picture(2, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}}, true),
        RGB_Picture(2, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}}, false),
        RGB16_Picture(1, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}}, true),
        Grey16_Picture(3, 1, {1, 2, 3}),
    };
    for (Image* picture : pictures) {
        // A copy is the same picture with one more reference. Each holder therefore owes one
        // Destroy_Image: the first takes the count from 2 to 1 and leaves the picture readable,
        // the second frees it.
        EXPECT_EQ(Copy_Image(picture), picture);
        EXPECT_EQ(picture->References, 2);
        Destroy_Image(picture);
        EXPECT_EQ(picture->References, 1);
        Destroy_Image(picture);
    }
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
    EXPECT_EQ(Copy_Image(nullptr), nullptr);
    Destroy_Image(nullptr);
}

// Pixels ----------------------------------------------------------------------

TEST(ImagePixels, RepeatingPicturesWrapOnePeriodAndOncePicturesHoldTheEdge) {
    // The red bytes are 1 and 11 in row 0, 2 and 12 in row 1, so the tens digit tells the column
    // and the units digit the row that was read.
    Image* image = Numbered_Picture(2, 2);
    struct Case {
        // Take (1.99, -0.25): when repeating, y wraps to 1.75 and reads row 1, giving 12; on a
        // once-picture y is held at row 0, giving 11. Likewise y = 2.0 wraps to row 0 (1) or is
        // held at row 1 (2).
        double x, y;
        int repeating, once;  // expected red bytes
    } cases[] = {
        {-0.5, 0.0, 11, 1},  // column 1 when repeating
        {2.5, 0.0, 1, 11},   // column 0 when repeating; truncate(2.5 - 1) once
        {2.0, 1.0, 2, 12},   // once: x = width reads the last column
        {1.99, -0.25, 12, 11}, {0.5, 2.0, 1, 2}, {0.0, 0.0, 1, 1},
    };
    for (const Case& c : cases) {
        image->Once_Flag = 0;
        EXPECT_EQ(Red_Byte(Pixel(image, c.x, c.y)), c.repeating) << c.x << ", " << c.y;
        image->Once_Flag = 1;
        EXPECT_EQ(Red_Byte(Pixel(image, c.x, c.y)), c.once) << c.x << ", " << c.y;
    }
    Destroy_Image(image);
}

TEST(ImagePixels, EveryLayoutAddsItsChannelsToTheCallersColour) {
    struct Case {
        const char* what;
        Image* image;
        // This is the amount added, not the final colour: the loop starts each channel at 1 and
        // expects 1 plus this. Transmit isn't clamped, so 153 / 255 + 0.5 gives 1.1. In the 8-bit
        // picture without transparency the fourth byte is dropped and only the 0.5 remains.
        Colour expected;
        // A mapped picture reports its raw index even when the palette is too short for it, as
        // with 7 and a single entry, where no colour is added. The other layouts report -1.
        int index;
    } cases[] = {
        {"colour map",
         Mapped_Picture(1, 1, {1}, {{0, 0, 0, 0, 0}, {51, 102, 153, 204, 255}}),
         {0.2f, 0.4f, 0.6f, 0.8f, 1.0f},
         1},
        {"index past the colour map",
         Mapped_Picture(1, 1, {7}, {{51, 51, 51, 51, 51}}),
         {0, 0, 0, 0, 0},
         7},
        {"8-bit with transparency",
         RGB_Picture(1, 1, {{51, 102, 255, 153}}, true),
         {0.2f, 0.4f, 1.0f, 0.25f, 0.6f + 0.5f},
         -1},
        {"8-bit without",
         RGB_Picture(1, 1, {{51, 102, 255, 153}}, false),
         {0.2f, 0.4f, 1.0f, 0.25f, 0.5f},
         -1},
        {"16-bit",
         RGB16_Picture(1, 1, {{13107, 0, 65535, 65535}}, true),
         {0.2f, 0.0f, 1.0f, 0.25f, 1.5f},
         -1},
        {"16-bit grey", Grey16_Picture(1, 1, {26214}), {0.4f, 0.4f, 0.4f, 0.25f, 0.5f}, -1},
    };
    for (const Case& c : cases) {
        // Filter and transmit all reach only the pictures without a colour map.
        c.image->All_Filter = 0.25;
        c.image->All_Transmit = 0.5;
        Colour colour = {1, 1, 1, 1, 1};
        // Starts at a value that no case expects, so a lookup that failed to write the index would
        // show up.
        int index = 99;
        Get_Image_Pixel(c.image, 0.5, 0.5, &colour, &index);
        for (int k = 0; k < 5; k++) EXPECT_FLOAT_EQ(colour[k], 1.0f + c.expected[k]) << c.what << k;
        EXPECT_EQ(index, c.index) << c.what;
        Destroy_Image(c.image);
    }
}

// Interpolation ---------------------------------------------------------------

// Bilinear interpolation blends the row above (iy - 1, at fy = 0) with the
// row iy (at fy = 1), and the columns ix and ix + 1, with wrap-around.
// Checked against interpolating along x on both rows first, then along y.
TEST(ImageInterpolation, BilinearAgainstTwoPassInterpolation) {
    const int width = 5, height = 4;
    Image* image = Numbered_Picture(width, height);
    image->Interpolation_Type = BILINEAR;
    // The size is added before the remainder because C++ gives -1 % 4 as -1. Row -1 becomes (-1 +
    // 4) % 4 = 3, and column 5 of a picture 5 wide becomes 0.
    auto red = [&](int x, int y) {
        return (10 * ((x + width) % width) + ((y + height) % height) + 1) / 255.0;
    };
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> along_x(0.0, width), along_y(0.0, height);
    for (int n = 0; n < 500; n++) {
        const double x = along_x(random), y = along_y(random);
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        const double fx = x - ix, fy = y - iy;
        // At (2.5, 1.5) the row above, row 0, gives the mean of 21 and 31, which is 26; row 1
        // gives the mean of 22 and 32, which is 27. Halfway between them the red value is 26.5 /
        // 255.
        const double above = red(ix, iy - 1) + fx * (red(ix + 1, iy - 1) - red(ix, iy - 1));
        const double below = red(ix, iy) + fx * (red(ix + 1, iy) - red(ix, iy));
        EXPECT_NEAR(Interpolated(image, x, y).Red, above + fy * (below - above), 1e-6) << x << y;
    }
    // At integer coordinates the corner above is read alone.
    EXPECT_EQ(Red_Byte(Interpolated(image, 2.0, 1.0)), Red_Byte(Pixel(image, 2.0, 0.0)));
    // The row above row 0 is row -1, which wraps to row 3 in this picture of four rows.
    EXPECT_EQ(Red_Byte(Interpolated(image, 3.0, 0.0)), Red_Byte(Pixel(image, 3.0, 3.0)));
    Destroy_Image(image);
}

// Normalised distance: each of the four corners weighted by the reciprocal
// of its squared distance term, as listed per corner.
TEST(ImageInterpolation, NormalisedDistanceWeighsTheFourCorners) {
    const int width = 4, height = 3;
    Image* image = Numbered_Picture(width, height);
    image->Interpolation_Type = NORMALISED_DIST;
    auto red = [&](int x, int y) {
        return (10 * ((x + width) % width) + ((y + height) % height) + 1) / 255.0;
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> along_x(0.0, width), along_y(0.0, height);
    for (int n = 0; n < 300; n++) {
        const double x = along_x(random), y = along_y(random);
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        const double fx = x - ix, fy = y - iy;
        // The vertical distance is measured from fy = 0 for the row above and from fy = 1 for the
        // row iy, matching the bilinear layout. In the middle of a cell all four terms are 0.5 and
        // all weights 2, a plain mean; near a corner its weight takes over, 100 against about 1.23
        // at fx = 0.1, fy = 0.
        const double w_up_left = 1.0 / (fx * fx + fy * fy);
        const double w_up_right = 1.0 / ((1 - fx) * (1 - fx) + fy * fy);
        const double w_left = 1.0 / (fx * fx + (1 - fy) * (1 - fy));
        const double w_right = 1.0 / ((1 - fx) * (1 - fx) + (1 - fy) * (1 - fy));
        // Dividing by the sum of the weights makes them add up to 1, so four equal corners give
        // back their own value.
        const double expected = (w_up_left * red(ix, iy - 1) + w_up_right * red(ix + 1, iy - 1) +
                                 w_left * red(ix, iy) + w_right * red(ix + 1, iy)) /
                                (w_up_left + w_up_right + w_left + w_right);
        EXPECT_NEAR(Interpolated(image, x, y).Red, expected, 1e-6) << x << ", " << y;
    }
    // On a corner's own spot that corner alone is read, never a NaN; also
    // so close to it that the reciprocal of the squared distance (1e-320,
    // subnormal) overflows.
    for (const double x : {2.0, 1e-160}) {
        const int column = static_cast<int>(x);
        const Colour colour = Interpolated(image, x, 1.0);
        EXPECT_EQ(Red_Byte(colour), Red_Byte(Pixel(image, column, 0.0))) << x;
        // Checked apart from red because a NaN compares unequal to 0, whereas Red_Byte rounds it
        // to an integer with no defined value.
        EXPECT_EQ(colour.Green, 0.0f) << x;
    }
    Destroy_Image(image);
}

TEST(ImageInterpolation, IndexesInterpolateAndUnknownKindsAddNothing) {
    // Thirteen palette entries cover the largest index, 12, so each corner has an entry to read.
    // They are all zero: this test is about the index.
    Image* image = Mapped_Picture(2, 2, {0, 4, 8, 12}, std::vector<Image_Colour>(13));
    image->Interpolation_Type = BILINEAR;
    int index = -5;
    // (0.5, 1.5): corners above are row 0 (0, 4), row 1 below (8, 12).
    Interpolated(image, 0.5, 1.5, &index);
    // The point is in the middle of its cell, so the index is the mean of the four: (0 + 4 + 8 +
    // 12) / 4 = 6.
    EXPECT_EQ(index, 6);
    Interpolated(image, 0.75, 1.0, &index);
    EXPECT_EQ(index, 3);  // 0.25·0 + 0.75·4 + 0.5, truncated

    // Type 3 is neither of the two interpolations. The index is reset to -5 first, so finding it
    // unchanged shows that nothing was written to it.
    image->Interpolation_Type = 3;
    index = -5;
    Colour colour = Interpolated(image, 0.5, 0.5, &index);
    EXPECT_EQ(colour.Red + colour.Transmit, 0.0f);
    EXPECT_EQ(index, -5);
    Destroy_Image(image);
}

// Projections -----------------------------------------------------------------

TEST(ImageProjection, WorkedPointsOfEveryMapType) {
    struct Case {
        int map_type;
        // For the three round map types u is the angle about the y axis as a share of a turn: +x
        // gives 0, +z 25, -x 50 and -z 75. Distance doesn't matter on the sphere, as (-2, 0, 0)
        // and (0, 0, 3) show. The torus points lie around a centre circle of radius 1.
        Vector point;
        // Planar v counts down from the top and both results carry a small tail: y = 0.75 gives
        // 100 - 75 - 0.001 = 24.999, x = 0.25 gives 25 + 0.001. Negative coordinates wrap first,
        // so x = -0.25 acts as 0.75.
        double u, v;
    } cases[] = {
        {PLANAR_MAP, {0.25, 0.75, 5.0}, 25.001, 24.999},
        {PLANAR_MAP, {-0.25, -0.75, 0.0}, 75.001, 74.999},
        {PLANAR_MAP, {3.5, 1.0, 0.0}, 50.001, 99.999},
        {SPHERICAL_MAP, {1.0, 0.0, 0.0}, 0.001, 49.999},
        {SPHERICAL_MAP, {-2.0, 0.0, 0.0}, 50.001, 49.999},
        {SPHERICAL_MAP, {0.0, 0.0, 3.0}, 25.001, 49.999},
        {SPHERICAL_MAP, {0.0, 0.0, -1.0}, 75.001, 49.999},
        {SPHERICAL_MAP, {0.0, 1.0, 0.0}, 0.001, 99.999},  // v = H before the tail
        {CYLINDRICAL_MAP, {0.0, 0.5, -1.0}, 75.001, 49.999},
        {CYLINDRICAL_MAP, {1.0, 0.25, 0.0}, 0.001, 74.999},
        {TORUS_MAP, {2.0, 0.0, 0.0}, 0.001, 49.999},
        {TORUS_MAP, {1.0, 0.5, 0.0}, 0.001, 24.999},
        {TORUS_MAP, {0.0, 0.0, 2.0}, 25.001, 49.999},
        {3, {0.25, 0.75, 0.0}, 25.001, 24.999},  // other types project as planar
    };
    for (const Case& c : cases) {
        Picture_Pattern pattern(Hundred_Square());
        Image* image = pattern.image();
        image->Map_Type = c.map_type;
        double u = -1, v = -1;
        // A result of 0 means the point landed on the picture, 1 that it has no place there. The
        // assertion stops the test on a miss, when u and v can't be relied on.
        ASSERT_EQ(Map_Point_To_Image(&c.point, &pattern.pattern, &u, &v), 0)
            << c.map_type << ": " << c.point.x << ", " << c.point.y << ", " << c.point.z;
        EXPECT_NEAR(u, c.u, 1e-9) << c.map_type << ": " << c.point.x << ", " << c.point.y;
        EXPECT_NEAR(v, c.v, 1e-9) << c.map_type << ": " << c.point.x << ", " << c.point.y;
    }
}

TEST(ImageProjection, OffsetsRepeatsAndPointsOffThePicture) {
    Picture_Pattern pattern(Hundred_Square());
    Image* image = pattern.image();
    double u, v;
    // Each call writes the shared u and v, so they have to be checked before the next call.
    auto lands = [&](Vector point) { return Map_Point_To_Image(&point, &pattern.pattern, &u, &v); };

    image->Offset_U = -25.0;  // offset 0.25
    ASSERT_EQ(lands({0.25, 0.75, 0.0}), 0);
    // The point's own 25 pixels and the offset of -25 cancel, leaving only the tail of 0.001.
    EXPECT_NEAR(u, 0.001, 1e-9);
    image->Offset_U = 0.0;
    image->Repeat_Width = 50.0f;  // repeat factor 0.5
    ASSERT_EQ(lands({0.25, 0.75, 0.0}), 0);
    // The factor 50 / 100 halves the 25 pixels to 12.5, and the tail is added after the scaling.
    EXPECT_NEAR(u, 12.501, 1e-9);
    image->Repeat_Width = 100.0f;

    struct Case {
        int map_type;
        bool once;
        // The once cases lie beyond the picture's edge. The others have no angle to compute: the
        // origin of the sphere, points on the axis of the cylinder or torus, and points on the
        // torus's centre circle, such as (1, 0, 0) and (0, 0, -1).
        Vector point;
    } outside[] = {
        {PLANAR_MAP, true, {1.5, 0.5, 0.0}}, {PLANAR_MAP, true, {0.5, -0.1, 0.0}},
        {SPHERICAL_MAP, false, {0, 0, 0}},   {CYLINDRICAL_MAP, false, {0, 0.5, 0}},
        {CYLINDRICAL_MAP, false, {0, 0, 0}}, {CYLINDRICAL_MAP, true, {1, 1.5, 0}},
        {TORUS_MAP, false, {0, 0.5, 0}},     {TORUS_MAP, false, {1, 0, 0}},  // centre circle
        {TORUS_MAP, false, {0, 0, -1}},
    };
    for (const Case& c : outside) {
        image->Map_Type = c.map_type;
        image->Once_Flag = c.once;
        EXPECT_EQ(lands(c.point), 1)
            << c.map_type << ": " << c.point.x << ", " << c.point.y << ", " << c.point.z;
    }

    image->Map_Type = PLANAR_MAP;
    image->Once_Flag = 0;
    image->Gradient = Vector{0.0, 0.0, 0.0};
    EXPECT_EQ(lands({0.5, 0.5, 0.5}), 1) << "a gradient without axes projects nothing";
    image->Gradient = Vector{1.0, -1.0, 0.0};
    EXPECT_EQ(lands({NAN, 0.5, 0.0}), 1);
    // At 1e17 neighbouring doubles are 16 apart and the value is far beyond an int, yet the
    // wrapped u must still fall inside the picture.
    EXPECT_EQ(lands({1e17, -3e16, 0.0}), 0);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 100.0);

    // On a once-picture the offsets may carry a point past its edge.
    image->Once_Flag = 1;
    image->Offset_U = 10.0;
    // The offset of 10 moves 95 to 105, past the width of 100; the next point moves from 85 to 95
    // and stays on.
    EXPECT_EQ(lands({0.95, 0.5, 0.0}), 1);
    EXPECT_EQ(lands({0.85, 0.5, 0.0}), 0);

    // A pattern without a picture reports a miss, so callers need no null test of their own before
    // projecting.
    Picture_Pattern empty(nullptr);
    const Vector origin = {0.0, 0.0, 0.0};
    EXPECT_EQ(Map_Point_To_Image(&origin, &empty.pattern, &u, &v), 1);
}

// Lookups ---------------------------------------------------------------------

TEST(ImageLookups, ImageMapColourOnAndOffTheOncePicture) {
    Pigment* pigment = Create_Pigment();
    pigment->Type = BITMAP_PATTERN;
    Image* image = RGB_Picture(
        2, 2, {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}}, false);
    image->Once_Flag = 1;
    pigment->Type_Data.Image = image;
    ASSERT_EQ(Post_Pigment(pigment), 0);

    // (0.25, 0.25) lands at u = 0.5, v = 2 - 0.5: the bottom left pixel.
    Colour colour;
    const Vector inside = {0.25, 0.25, 0.0};
    EXPECT_EQ(Compute_Pigment(&colour, pigment, &inside, nullptr), 1);
    EXPECT_EQ(colour.Blue, 1.0f);
    EXPECT_EQ(colour.Red + colour.Green + colour.Transmit, 0.0f);

    const Vector outside = {1.5, 0.25, 0.0};
    // A miss returns 0 and leaves white with a transmit of 1, which is fully clear. The colour
    // still held the blue pixel from the lookup before, so the red and green of 1 show that it was
    // overwritten.
    EXPECT_EQ(Compute_Pigment(&colour, pigment, &outside, nullptr), 0);
    EXPECT_EQ(colour.Red, 1.0f);
    EXPECT_EQ(colour.Green, 1.0f);
    EXPECT_EQ(colour.Blue, 1.0f);
    EXPECT_EQ(colour.Filter, 0.0f);
    EXPECT_EQ(colour.Transmit, 1.0f);
    Destroy_Pigment(pigment);
}

TEST(ImageLookups, ImagePatternValueByUse) {
    const Vector point = {0.5, 0.5, 0.0};
    struct Case {
        const char* what;
        Image* image;
        // Use 0 takes the palette index, 1 the grey of the colour, 2 the alpha. A picture without
        // a palette has no index, so use 0 falls back to its grey: pure green gives 0.589.
        int use;
        // An index is divided by 255, so 51 gives 0.2. The source of alpha depends on the layout:
        // the transparency channel if there is one, the palette entry's transmit for a mapped
        // picture, the red channel for 8-bit colour without transparency, and nothing for 16-bit
        // grey.
        double value;
    } cases[] = {
        {"index", Mapped_Picture(1, 1, {51}, std::vector<Image_Colour>(52)), 0, 51 / 255.0},
        {"colour of a mapped picture", Mapped_Picture(1, 1, {0}, {{255, 0, 0, 0, 0}}), 1, 0.297},
        {"grey of a true-colour picture with use_index", RGB_Picture(1, 1, {{0, 255, 0, 0}}, false),
         0, 0.589},
        {"alpha of a picture with transparency", RGB_Picture(1, 1, {{255, 0, 0, 51}}, true), 2,
         0.2},
        {"alpha of a picture without", RGB_Picture(1, 1, {{51, 0, 0, 0}}, false), 2, 0.2},
        {"alpha of a 16-bit picture", RGB16_Picture(1, 1, {{0, 0, 0, 13107}}, true), 2, 0.2},
        {"alpha of a grey picture", Grey16_Picture(1, 1, {65535}), 2, 0.0},
        {"alpha of a mapped picture", Mapped_Picture(1, 1, {0}, {{255, 255, 255, 0, 51}}), 2, 0.2},
        {"clamped", Grey16_Picture(1, 1, {65535}), 1, 1.0},
    };
    for (const Case& c : cases) {
        c.image->Use = static_cast<unsigned char>(c.use);
        Picture_Pattern pattern(c.image);
        EXPECT_NEAR(Image_Pattern(&point, &pattern.pattern), c.value, 1e-6) << c.what;
    }

    Picture_Pattern transmit_all(Grey16_Picture(1, 1, {0}));
    transmit_all.image()->Use = 2;
    // Transmit all counts towards alpha even on a grey picture, and the sum of 3 is clamped to 1.
    // The same picture gives 0 for a point off its edge, so the miss is decided before the value.
    transmit_all.image()->All_Transmit = 3.0;
    EXPECT_EQ(Image_Pattern(&point, &transmit_all.pattern), 1.0);
    transmit_all.image()->Once_Flag = 1;
    const Vector off = {2.0, 0.5, 0.0};
    EXPECT_EQ(Image_Pattern(&off, &transmit_all.pattern), 0.0);
}

// Heights h1 at (u, v), h2 at (u - 1, v + 1) and h3 at (u + 1, v + 1) give
// the bump (-b, 2, 2a - b) with a = h1 - h2 and b = h3 - h2, set into the
// frame around the normal.
TEST(ImageLookups, BumpMapTiltsTheNormalByTheHeightDifferences) {
    Tnormal* tnormal = Create_Tnormal();
    tnormal->Type = BITMAP_PATTERN;
    tnormal->Amount = 2.0f;
    tnormal->Type_Data.Image = RGB_Picture(1, 1, {{128, 128, 128, 0}}, false);
    const Vector point = {0.3, 0.6, 0.0};
    // Equal heights make a and b zero, so the bump is (0, 2, 0), which the frame turns into the
    // normal itself whatever its direction.
    for (Vector normal : {Vector{0, 1, 0}, Vector{0, 0, 1}, Vector{0.6, 0.0, 0.8}}) {
        Vector bumped = normal;
        Bump_Map(&point, tnormal, &bumped);
        EXPECT_NEAR(bumped.x, normal.x, 1e-12) << "a constant picture changes nothing";
        EXPECT_NEAR(bumped.y, normal.y, 1e-12);
        EXPECT_NEAR(bumped.z, normal.z, 1e-12);
    }
    // The flat picture has to be released before its pointer is replaced, or nothing would be left
    // to free it by.
    Destroy_Image(tnormal->Type_Data.Image);

    // Grey rising by 50 per column; the point lands in column 1 of row 1.
    std::vector<std::array<int, 4>> pixels;
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) pixels.push_back({50 * x, 50 * x, 50 * x, 0});
    }
    tnormal->Type_Data.Image = RGB_Picture(4, 4, pixels, false);
    // On this 4 by 4 picture the point gives u = 1.501 and v = 4 - 2.5 - 0.001 = 1.499. The
    // heights compared are then in column 1 for h1, column 0 for h2 and column 2 for h3.
    const Vector on_column_1 = {0.375, 0.625, 0.0};
    auto height = [](int column) {
        // The channel is held as a float to match the precision of a colour. Kept as a double it
        // would differ by about 1e-8, far more than the tolerance of 1e-12.
        const float c = 50 * column / 255.0f;
        return 2.0 * (0.297 * c + 0.589 * c + 0.114 * c);
    };
    // The amount of 2 makes a = 2·50 / 255 ≈ 0.392 and b ≈ 0.784. On this even slope 2a - b is
    // about 0, so the normal tilts along x only, to roughly (0.365, 0, 0.931).
    const double a = height(1) - height(0), b = height(2) - height(0);
    const double length = std::sqrt(b * b + 4.0 + (2 * a - b) * (2 * a - b));
    // For N = (0, 0, 1): U' = (-1, 0, 0) and V' = U' × N = (0, 1, 0).
    const Vector expected = {b / length, -(2 * a - b) / length, 2.0 / length};
    Vector bumped = {0.0, 0.0, 1.0};
    Bump_Map(&on_column_1, tnormal, &bumped);
    EXPECT_NEAR(bumped.x, expected.x, 1e-12);
    EXPECT_NEAR(bumped.y, expected.y, 1e-12);
    EXPECT_NEAR(bumped.z, expected.z, 1e-12);

    tnormal->Type_Data.Image->Once_Flag = 1;
    const Vector off = {-0.5, 0.5, 0.0};
    // The normal is changed in place, so it is set again before the next lookup.
    bumped = Vector{0.0, 0.0, 1.0};
    Bump_Map(&off, tnormal, &bumped);
    EXPECT_EQ(bumped.z, 1.0) << "off a once-picture the normal stays";
    Destroy_Tnormal(tnormal);
}

TEST(ImageLookups, MaterialMapRegisterPicksAMaterial) {
    Texture* materials[3];
    Texture* layer = Create_Texture();
    layer->Type = BITMAP_PATTERN;
    for (int i = 0; i < 3; i++) {
        materials[i] = Create_Texture();
        // The materials form a linked chain, and the layer is given only its head and the count.
        // The lookup has to follow Next_Material to reach a later one.
        if (i > 0) materials[i - 1]->Next_Material = materials[i];
    }
    layer->Materials = materials[0];
    layer->Material_Count = 3;
    const Vector point = {0.5, 0.5, 0.0};
    struct Case {
        // A register above the count of 3 is reduced by it: 4 gives 1, 6 gives 0 and 200 gives 2.
        // Register 3, equal to the count, ends on the last material instead of going back to the
        // first.
        int reg, material;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 1}, {5, 2}, {6, 0}, {200, 2}};
    for (const Case& c : cases) {
        layer->Type_Data.Image = Mapped_Picture(1, 1, {c.reg}, std::vector<Image_Colour>(256));
        EXPECT_EQ(Material_Map_Texture(&point, layer), materials[c.material]) << c.reg;
        // The layer keeps pointing at the released picture until the next assignment, so nothing
        // may look it up in between.
        Destroy_Image(layer->Type_Data.Image);
    }

    // A true-colour picture takes the register from its red channel.
    layer->Type_Data.Image = RGB_Picture(1, 1, {{1, 0, 0, 0}}, false);
    EXPECT_EQ(Material_Map_Texture(&point, layer), materials[1]);
    layer->Type_Data.Image->Once_Flag = 1;
    const Vector off = {3.0, 0.5, 0.0};
    EXPECT_EQ(Material_Map_Texture(&off, layer), materials[0]) << "off the picture: register 0";
    // A material count of 0 reduces nothing (and divides by nothing).
    layer->Type_Data.Image->Once_Flag = 0;
    // With a count of 0 the register goes unreduced, so red 1 still leads to the second material.
    // The count is set back to 3 afterwards to agree with the chain before the layer is destroyed.
    layer->Material_Count = 0;
    EXPECT_EQ(Material_Map_Texture(&point, layer), materials[1]);
    layer->Material_Count = 3;
    Destroy_Textures(layer);
}

TEST(ImageLookups, HeightsOfEveryFileTypeAndLayout) {
    Image* pot = Mapped_Picture(2, 1, {0x12, 0x56}, {{0, 0, 0, 0, 0}});
    pot->File_Type = POT_FILE;
    // A row of this file type holds the high bytes of all columns and then the low bytes, so it
    // needs twice the width. Column x is read from entries x and x + 2: column 1 has 0x56 and
    // 0x78, giving 0x5678.
    pot->Data.Map_Lines[0] =
        static_cast<unsigned char*>(VYR_REALLOC(pot->Data.Map_Lines[0], 4, "test picture"));
    pot->Data.Map_Lines[0][2] = 0x34;
    pot->Data.Map_Lines[0][3] = 0x78;
    struct Case {
        const char* what;
        Image* image;
        int file_type;
        int x;
        // Heights have 16 bits. An index is shifted up by 256, and 8-bit colour uses red as the
        // high byte and green as the low one, so the blue of 0xff has no effect. The 16-bit colour
        // gives its grey: 297 + 1178 + 342, about 1817.
        int height;
    } cases[] = {
        {"pot halves", pot, POT_FILE, 0, 0x1234},
        {"pot second column", pot, POT_FILE, 1, 0x5678},
        {"gif index", Mapped_Picture(1, 1, {7}, {{0, 0, 0, 0, 0}}), GIF_FILE, 0, 7 * 256},
        {"mapped png", Mapped_Picture(1, 1, {9}, {{0, 0, 0, 0, 0}}), PNG_FILE, 0, 9 * 256},
        {"8-bit red and green", RGB_Picture(1, 1, {{0x12, 0x34, 0xff, 0}}, false), TGA_FILE, 0,
         0x1234},
        {"16-bit grey of the channels", RGB16_Picture(1, 1, {{1000, 2000, 3000, 0}}, false),
         PPM_FILE, 0, static_cast<int>(0.297 * 1000 + 0.589 * 2000 + 0.114 * 3000)},
        {"16-bit grey", Grey16_Picture(1, 1, {54321}), PGM_FILE, 0, 54321},
        {"height-only file", Grey16_Picture(1, 1, {5}), HEIGHT_ONLY_FILE, 0, 5},
    };
    for (const Case& c : cases) {
        c.image->File_Type = c.file_type;
        EXPECT_EQ(image_height_at(c.image, c.x, 0), c.height) << c.what;
    }
    for (const Case& c : cases) {
        // The pot picture stands in two cases, so it is skipped here and destroyed once after the
        // loop.
        if (c.image != pot) Destroy_Image(c.image);
    }
    Destroy_Image(pot);

    Image* iff = Mapped_Picture(1, 1, {1}, {{0, 0, 0, 0, 0}});
    iff->File_Type = IFF_FILE;
    // A palette picture of a file type without a height rule ends the render with an error instead
    // of returning a height. The picture still belongs to the test, which destroys it afterwards.
    EXPECT_EQ(Render_Fatal_Text([&] { image_height_at(iff, 0, 0); }),
              "Rendering Error: Unknown image type in image_height_at.");
    Destroy_Image(iff);
}

TEST(ImageLookups, OpacityOfEveryLayout) {
    // Returns the picture it was given, so the settings can be applied inside the table of cases.
    auto with_all = [](Image* image, double filter, double transmit) {
        image->All_Filter = filter;
        image->All_Transmit = transmit;
        return image;
    };
    struct Case {
        const char* what;
        Image* image;
        // One palette entry that filters is enough for 0, even though the only pixel uses another
        // entry. For direct colour a transparency value of 0 is opaque and a single pixel with 1
        // is not; without a transparency channel the fourth value, here 9, is ignored. Filter all
        // and transmit all count for pictures without a palette.
        int opaque;
    } cases[] = {
        {"opaque palette", Mapped_Picture(1, 1, {0}, {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}}), 1},
        {"palette entry that filters",
         Mapped_Picture(1, 1, {0}, {{1, 2, 3, 0, 0}, {4, 5, 6, 1, 0}}), 0},
        {"palette ignores transmit all",
         with_all(Mapped_Picture(1, 1, {0}, {{1, 2, 3, 0, 0}}), 0.0, 0.5), 1},
        {"grey", Grey16_Picture(1, 1, {0}), 1},
        {"grey with filter all", with_all(Grey16_Picture(1, 1, {0}), 0.5, 0.0), 0},
        {"true colour without transparency", RGB_Picture(2, 1, {{1, 1, 1, 9}, {1, 1, 1, 9}}, false),
         1},
        {"clear transparency", RGB_Picture(2, 1, {{1, 1, 1, 0}, {1, 1, 1, 0}}, true), 1},
        {"one transparent pixel", RGB_Picture(2, 1, {{1, 1, 1, 0}, {1, 1, 1, 1}}, true), 0},
        {"16-bit transparent pixel", RGB16_Picture(1, 2, {{1, 1, 1, 0}, {1, 1, 1, 300}}, true), 0},
        {"16-bit with transmit all", with_all(RGB16_Picture(1, 1, {{1, 1, 1, 0}}, false), 0, 1), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Is_Image_Opaque(c.image), c.opaque) << c.what;
        Destroy_Image(c.image);
    }
}
