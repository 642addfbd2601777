// Function images read from scene text: the samples a float or a vector
// function gives, the sizes and the functions refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "functions/fnvyrfpu.h"
#include "parser/parse.h"
#include "parser/parstxtr.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"
#include "texture/image.h"
#include "texture/texture.h"

namespace {

using vyr_test::SceneTextTest;

constexpr int IMAGE_MAP_TYPES = 0xffd;

class FunctionImage : public SceneTextTest {
protected:
    FunctionImage() { VM_Init(); }
    ~FunctionImage() override {
        Destroy_Image(image_);
        Close_Tokenizer();
        VM_Terminate();
    }

    Image* Parse(const std::string& text) {
        Open(text);
        Destroy_Image(image_);
        image_ = nullptr;
        image_ = Parse_Image(IMAGE_MAP_TYPES);
        return image_;
    }

    Image* image_ = nullptr;
};

TEST_F(FunctionImage, AFloatFunctionGivesGreySamplesAcrossTheUnitSquare) {
    Image* image = Parse("function 3, 2 { x }");
    EXPECT_EQ(image->File_Type, 16);
    EXPECT_EQ(image->Width, 3);
    EXPECT_EQ(image->Height, 2);
    EXPECT_EQ(image->Repeat_Width, 3.0f);
    EXPECT_EQ(image->Colour_Map, nullptr);
    EXPECT_EQ(image->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT | IMAGE_GREY);
    for (int y = 0; y < 2; y++) {
        EXPECT_EQ(image->Data.Grey16_Lines[y][0], 0);
        EXPECT_EQ(image->Data.Grey16_Lines[y][1], 32767);
        EXPECT_EQ(image->Data.Grey16_Lines[y][2], 65535);
    }
    // v runs down the rows; results outside 0 to 1 are clamped; sizes are
    // rounded; a single column samples u = 0.
    image = Parse("function 1.4, 2.5 { y * 2 - 0.5 + x }");
    EXPECT_EQ(image->Width, 1);
    EXPECT_EQ(image->Height, 3);
    EXPECT_EQ(image->Data.Grey16_Lines[0][0], 0);
    EXPECT_EQ(image->Data.Grey16_Lines[1][0], 32767);
    EXPECT_EQ(image->Data.Grey16_Lines[2][0], 65535);
    // A single row samples v = 0.
    image = Parse("function 2, 1 { 1 - y }");
    EXPECT_EQ(image->Height, 1);
    EXPECT_EQ(image->Data.Grey16_Lines[0][0], 65535);
    EXPECT_EQ(image->Data.Grey16_Lines[0][1], 65535);
}

TEST_F(FunctionImage, AVectorFunctionOfFiveResultsFillsColourAndTransmit) {
    Image* image = Parse("function 2, 2 { pigment { rgbft <0.25, 0.5, 0.75, 0.1, 1> } }");
    EXPECT_EQ(image->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT);
    for (int y = 0; y < 2; y++) {
        const Image16_Line& row = image->Data.RGB16_Lines[y];
        ASSERT_NE(row.Transmit, nullptr);
        for (int x = 0; x < 2; x++) {
            EXPECT_EQ(row.Red[x], 16383);
            EXPECT_EQ(row.Green[x], 32767);
            EXPECT_EQ(row.Blue[x], 49151);
            EXPECT_EQ(row.Transmit[x], 65535);
        }
    }
}

TEST_F(FunctionImage, OtherFunctionsAndMissingBracesAreRefused) {
    struct Case {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"function 2, 2 { transform { scale 2 } }", "Parse Error: Unsupported function type in function image."},
        {"function 2, 2 x", "Parse Error: Missing { after 'expression', vector function 'x' found instead"},
        // Rows are made one by one, each within the allocator's range: the
        // picture as a whole is beyond any machine, refused before a row.
        {"function 1000000, 1000000 { x }",
         "Parse Error: Out of memory.  Cannot allocate 2000000000000 bytes for function image line."},
        {"function 2, 2 { 1 / (x - x) }",
         "Parse Error: Floating-point exception detected in unnamed function. Your function either attempted a "
         "division by zero, used a function outside its domain or called an internal function with invalid "
         "parameters."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fatal([&] { Parse(c.text); }), c.fatal) << c.text;
        Close_Tokenizer();
    }
    // A size below 1 is the allocator's fatal error.
    for (const char* text : {"function 0, 2 { x }", "function 2, 0.2 { x }", "function -3, 2 { x }"}) {
        EXPECT_THAT(Fatal([&] { Parse(text); }), ::testing::AnyOf(::testing::HasSubstr("zero size block"),
                                                                   ::testing::HasSubstr("Out of memory")))
            << text;
        Close_Tokenizer();
    }
    // Nothing of the refused images or their functions is left.
    EXPECT_EQ(VM_Function_Count == 0 || VM_Get_Function(0)->Reference_Count == 0, true);
}

}  // namespace
