// The pattern of a pattern function read from scene text: the kinds and
// modifiers it takes, where it stops and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "parser/parse.h"
#include "parser/parstxtr.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"
#include "texture/pigment.h"

namespace {

using vyr_test::SceneTextTest;

// Feeds short pattern texts to Parse_Function_Pattern and checks both what it stored in a pigment
// and which token it left unread. Parse makes a new pigment for each text, and the fixture keeps
// it so that the tests can inspect it until the next call or the destructor destroys it. The
// tokenizer is closed between texts within a test.
class FunctionPattern : public SceneTextTest {
protected:
    ~FunctionPattern() override { Destroy_Pigment(pigment_); }

    // Reads the text's pattern; returns the text of the token it stopped at.
    std::string Parse(const std::string& text) {
        // The added brace gives the pattern a token to stop at, so a text that is read completely
        // returns "}".
        Open(text + " }");
        Destroy_Pigment(pigment_);
        // A new pigment keeps the type and modifiers of one text from showing up in the results of
        // the next.
        pigment_ = Create_Pigment();
        Parse_Function_Pattern(pigment_);
        // The pattern parser leaves the token it can't use unread, so the next read yields exactly
        // that token.
        Read_Token();
        return Current_Token.Text;
    }

    Pigment* pigment_ = nullptr;
};

TEST_F(FunctionPattern, KindsTakeNoListAndStopBeforeMaps) {
    struct Case {
        const char* text;
        int type;
        // Text of the first token left over. With "checker granite" both kinds are read and the
        // later one sets the type, so the stop is the added brace.
        const char* stop;
    } cases[] = {
        {"checker granite", GRANITE_PATTERN, "}"},
        {"checker", CHECKER_PATTERN, "}"},
        {"hexagon scale 2", HEXAGON_PATTERN, "}"},
        {"brick brick_size <1, 2, 3>", BRICK_PATTERN, "}"},
        {"checker color_map { [0 rgb 0] [1 rgb 1] }", CHECKER_PATTERN, "color_map"},
        {"agate bump_size 1", AGATE_PATTERN, "bump_size"},
        {"wood pigment_map { [0 rgb 0] }", WOOD_PATTERN, "pigment_map"},
        {"bozo turbulence 0.5 quick_color rgb 1", BOZO_PATTERN, "quick_color"},
        {"crackle accuracy 0.1", CRACKLE_PATTERN, "accuracy"},
        {"julia <0.3, 0.2>, 20 exponent 3", JULIA3_PATTERN, "}"},
        {"pigment_pattern { bozo } ", PIGMENT_PATTERN, "}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text), c.stop) << c.text;
        EXPECT_EQ(pigment_->Type, c.type) << c.text;
        // Holds for the texts with a color_map or pigment_map too, since the map keyword is left
        // unread and no map is built.
        EXPECT_EQ(pigment_->Blend_Map, nullptr) << c.text;
        Close_Tokenizer();
    }
}

TEST_F(FunctionPattern, PatternsWithoutAValueOfTheirOwnReadNoKeyword) {
    const char* refused[] = {"facets", "average", "uv_mapping", "slope y", "rgb 1", "image_map { png \"a.png\" }",
                             "bump_map { png \"a.png\" }"};
    // Takes the starting type from a new pigment instead of naming it, so the check below means
    // that the refused word left the type untouched.
    Pigment* fresh = Create_Pigment();
    const int type = fresh->Type;
    Destroy_Pigment(fresh);
    for (const char* text : refused) {
        // For "slope y" this is "slope". For "facets" no space is found and substr returns the
        // whole word.
        const std::string first_word = std::string(text).substr(0, std::string(text).find_first_of(" "));
        EXPECT_EQ(Parse(text), first_word) << text;
        EXPECT_EQ(pigment_->Type, type) << text;
        Close_Tokenizer();
    }
}

TEST_F(FunctionPattern, BrickMortarAndObjectsAreReadAsInPigments) {
    EXPECT_EQ(Parse("brick mortar 0.5"), "}");
    // The stored mortar is 0.002 less than the 0.5 written in the text.
    EXPECT_FLOAT_EQ(pigment_->Type_Data.Brick.Mortar, 0.498f);
    // No brick_size is given, so this is the default width.
    EXPECT_DOUBLE_EQ(pigment_->Type_Data.Brick.Size.x, 8.0);
    Close_Tokenizer();

    // Stopping at the brace shows that the scale after the object was read as a modifier.
    EXPECT_EQ(Parse("object { sphere { 0, 1 } } scale 2"), "}");
    EXPECT_EQ(pigment_->Type, OBJECT_PATTERN);
    EXPECT_NE(pigment_->Type_Data.Object, nullptr);
}

TEST_F(FunctionPattern, ModifiersOfOtherKindsAreRefused) {
    struct Case {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"granite interior 1, 1", "Parse Error: Keyword 'interior' can only be used in a mandel, julia or magnet "
                                  "statement."},
        {"crackle size 1", "Parse Error: Keyword 'size' can only be used in a facets statement."},
        {"crackle coords 1", "Parse Error: Keyword 'coords' can only be used in a facets statement."},
    };
    for (const Case& c : cases) {
        // The fatal error leaves Parse before it returns a token. The pigment is already in
        // pigment_ by then, so the next call or the destructor still destroys it.
        EXPECT_EQ(Fatal([&] { Parse(c.text); }), c.fatal) << c.text;
        Close_Tokenizer();
    }
}

}  // namespace
