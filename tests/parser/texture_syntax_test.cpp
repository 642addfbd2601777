// Pigments, normals, textures, maps, warps and finishes read from scene text
// through the tokenizer: the records built and the errors and warnings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/parse.h"
#include "parser/parstxtr.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"
#include "texture/normal.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

using vyr_test::SceneTextTest;

// Parses short pieces of scene text into pigments, normals, textures and finishes, and compares
// the records, warnings and fatal messages with the expected ones. Each helper opens a text, runs
// one parse function and keeps the result in a member, which the destructor frees. There is one
// member per kind, so a test that parses again first closes the tokenizer and destroys the earlier
// result. Bodies of pigments, normals and textures come without their opening brace; the helper
// appends the closing one and checks that the parser left it unread.
class TextureSyntax : public SceneTextTest {
protected:
    TextureSyntax() { Make_Default_Texture(); }
    // A fatal error's teardown frees the default texture; each parse makes
    // it again when it is gone.
    static void Make_Default_Texture() {
        // A default texture that still exists is kept, so every helper may call this without
        // leaking the one before.
        if (Scene_Default_Texture != nullptr) return;
        Scene_Default_Texture = Create_Texture();
        Scene_Default_Texture->Pigment = Create_Pigment();
        Scene_Default_Texture->Finish = Create_Finish();
    }
    // Members a test never filled are still null here; only the finish, freed directly, is checked
    // for that. The default texture is a global, so it is set to null for the next fixture's
    // constructor to make a new one.
    ~TextureSyntax() override {
        Destroy_Pigment(pigment_);
        Destroy_Tnormal(normal_);
        Destroy_Textures(texture_);
        if (finish_ != nullptr) VYR_FREE(finish_);
        Destroy_Textures(Scene_Default_Texture);
        Scene_Default_Texture = nullptr;
    }

    // The text after "pigment {" up to its closing brace.
    Pigment* Pigment_Of(const std::string& body) {
        Open(body + " }");
        // Must come before the copy below, which reads the default texture's pigment; an earlier
        // fatal error may have freed it.
        Make_Default_Texture();
        // The parser changes a copy, so the default pigment stays as it was. The copy is in
        // pigment_ before parsing starts, so after a fatal error the test still holds it and can
        // destroy it.
        pigment_ = Copy_Pigment(Scene_Default_Texture->Pigment);
        Parse_Pigment(&pigment_);
        Expect_Token_Class(RIGHT_CURLY_TOKEN);
        return pigment_;
    }
    Tnormal* Normal_Of(const std::string& body) {
        Open(body + " }");
        Make_Default_Texture();
        // Unlike the pigment, the normal starts from whatever normal_ holds, so a test sets it to
        // null before a second call.
        Parse_Normal(&normal_);
        Expect_Token_Class(RIGHT_CURLY_TOKEN);
        return normal_;
    }
    Texture* Texture_Of(const std::string& body) {
        Open(body + " }");
        Make_Default_Texture();
        // The member is set only when the parser returns. After a fatal error texture_ keeps its
        // old value, which must therefore be null or still valid.
        texture_ = Parse_Texture();
        Expect_Token_Class(RIGHT_CURLY_TOKEN);
        return texture_;
    }
    // The block brings both of its braces and Parse_Finish reads them, so nothing is appended and
    // no closing token is checked here.
    Finish* Finish_Of(const std::string& block) {
        Open(block);
        finish_ = Create_Finish();
        Parse_Finish(&finish_);
        return finish_;
    }
    // Reads, and so consumes, one token. On failure the text of the token found is printed,
    // because the class number alone says little.
    void Expect_Token_Class(int token_class) {
        Read_Token();
        EXPECT_EQ(Current_Token.Token_Class, token_class) << Current_Token.Text;
    }
    // Runs f, drops its result and gives the text of the fatal error, or "(no fatal error)" when f
    // comes to its end.
    template <class F>
    std::string Fatal_Of(F&& f) {
        return Fatal([&] { f(); });
    }

    Pigment* pigment_ = nullptr;
    Tnormal* normal_ = nullptr;
    Texture* texture_ = nullptr;
    Finish* finish_ = nullptr;
};

// The expected channels stand in the order red, green, blue, filter, transmit.
struct Colour_Case {
    const char* text;
    Colour expected;
};

TEST_F(TextureSyntax, ColoursTakeTheirTermsAndComponents) {
    // A single number fills the channels its keyword covers: three for "rgb 1", all five for
    // "color 1". Order matters too: green after rgb <1, 0, 0> changes the green channel, while an
    // rgb vector after "red 1" changes nothing.
    const Colour_Case cases[] = {
        {"color red 1", {1, 0, 0, 0, 0}},
        {"color rgb 1", {1, 1, 1, 0, 0}},
        {"color 1", {1, 1, 1, 1, 1}},
        {"color rgbt <1, 0, 0, 0.5>", {1, 0, 0, 0, 0.5f}},
        {"color rgb <1, 0, 0> green 1", {1, 1, 0, 0, 0}},
        {"rgbf <0.25, 0.5, 0.75, 1>", {0.25f, 0.5f, 0.75f, 1, 0}},
        {"color red 1 rgb <0, 1, 0>", {1, 0, 0, 0, 0}},
    };
    for (const Colour_Case& c : cases) {
        Open(c.text);
        Colour colour;
        Parse_Colour(colour);
        for (int i = 0; i < 5; i++) EXPECT_FLOAT_EQ(colour[i], c.expected[i]) << c.text << " channel " << i;
        Close_Tokenizer();
    }
}

TEST_F(TextureSyntax, MapsMergeRefuseAndLimitTheirEntries) {
    // The two entries at 0 have the same colour and count once, so three written entries make a
    // map of two.
    Pigment* p = Pigment_Of("gradient y color_map { [0 rgb 1] [0 rgb 1] [1 rgb 0] }");
    ASSERT_NE(p->Blend_Map, nullptr);
    EXPECT_EQ(p->Blend_Map->Number_Of_Entries, 2);
    EXPECT_EQ(p->Type, GRADIENT_PATTERN);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);
    // Set to null after the destroy, so that neither the destructor nor a parse that fails early
    // leaves a freed pigment in the member.
    pigment_ = nullptr;

    // The two-value entry form adds two entries.
    p = Pigment_Of("gradient y color_map { [0, 0.5 color red 1 color blue 1] }");
    ASSERT_EQ(p->Blend_Map->Number_Of_Entries, 2);
    EXPECT_FLOAT_EQ(p->Blend_Map->Entries[1].Value, 0.5f);
    EXPECT_FLOAT_EQ(p->Blend_Map->Entries[0].Vals.Colour_Value.Red, 1.0f);
    EXPECT_FLOAT_EQ(p->Blend_Map->Entries[1].Vals.Colour_Value.Blue, 1.0f);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);
    pigment_ = nullptr;

    // Builds a pigment_map with the same entry repeated, to reach the limit exactly (256) and pass
    // it by one (257).
    auto map_of = [](int entries, const char* entry) {
        std::string text = "gradient x pigment_map {";
        for (int i = 0; i < entries; i++) text += entry;
        return text + "}";
    };
    // 512 colour entries at one value. The colours alternate, so no two neighbours are equal and
    // could count as one, as in the first map of this test.
    std::string colours = "gradient x color_map {";
    for (int i = 0; i < 256; i++) colours += "[0.5 rgb 1][0.5 rgb 0]";
    colours += "}";
    // The first row is the one that must succeed: its expected text is what Fatal_Of gives when no
    // error came.
    const struct {
        std::string body;
        const char* fatal;
    } cases[] = {
        {map_of(256, "[0.5 rgb 1]"), "(no fatal error)"},
        {map_of(257, "[0.5 rgb 1]"), "Parse Error: Too many entries in map. The maximum is 256 entries per map."},
        {colours, "Parse Error: Blend_Map too long."},
        {"checker color_map{[0 rgb 0][1 rgb 1]}", "Parse Error: Cannot use color_map with this pattern type."},
        {"average", "Parse Error: Average must have map."},
        {"facets", "Parse Error: Keyword 'facets' can only be used in a normal statement."},
        {"agate brick_size 1", "Parse Error: Keyword 'brick_size' cannot be used with non-brick."},
        {"bozo noise_generator 4", "Parse Error: Value for noise_generator must be 0, 1, 2, or 3."},
        {"slope", "Parse Error: Zero length for both slope and gradient."},
        {"gradient x color_map {}", "Parse Error: Must have at least one color in color map."},
        {"checker pigment_map {[0 rgb 1]}", "Parse Error: Keyword 'pigment_map' cannot be used with this pigment type."},
        {"magnet 3 mandel 10", "Parse Error: Invalid magnet-mandel pattern type found. Valid types are 1 and 2."},
        {"bozo warp{repeat <1,1,0>}", "Parse Error: Can only repeat along 1 axis."},
        {"bozo warp{repeat 0}", "Parse Error: No axis specified in repeat."},
        {"bozo warp{spin}", "Parse Error: Expected 'warp type', undeclared identifier 'spin' found instead"},
    };
    for (const auto& c : cases) {
        // The longest body has more than 5000 characters, so only its start is printed on failure.
        EXPECT_EQ(Fatal_Of([&] { Pigment_Of(c.body); }), c.fatal) << c.body.substr(0, 60);
        Close_Tokenizer();
        // Pigment_Of stores its copy before parsing, so there is a pigment to free after a fatal
        // error as well as after a success.
        Destroy_Pigment(pigment_);
        pigment_ = nullptr;
    }
}

TEST_F(TextureSyntax, DeeplyNestedBodiesEndInTheNestingError) {
    // The braces are never closed. The nesting limit has to stop the parser, before the depth uses
    // up the stack or the end of the text gives another error.
    std::string body;
    for (int i = 0; i < 5000; i++) body += "pigment_pattern { ";
    EXPECT_EQ(Fatal_Of([&] { Pigment_Of(body); }), "Parse Error: Too many nested expressions or statements.");
}

TEST_F(TextureSyntax, PatternModifiersFillTheRecord) {
    // The warp list has the newest first: the repeat warp, written last, is its head and the
    // turbulence its tail. The octaves and omega that follow the repeat warp still go to that
    // turbulence warp and make no second one. Mortar 0.5 is stored as 0.498, and octaves 12 as 10.
    Pigment* p = Pigment_Of("brick mortar 0.5 turbulence 0.5 scale 2 warp {repeat y} octaves 12 omega 0.25");
    EXPECT_FLOAT_EQ(p->Type_Data.Brick.Mortar, 0.498f);
    ASSERT_NE(p->Warps, nullptr);
    EXPECT_EQ(p->Warps->Kind, REPEAT_WARP);
    int turbulence_warps = 0;
    const Warp* last = p->Warps;
    // Counts the turbulence warps and leaves last on the tail of the list. The head was checked
    // for null above, so last is never null.
    for (const Warp* w = p->Warps; w != nullptr; w = w->Next) {
        turbulence_warps += w->Kind == CLASSIC_TURB_WARP;
        last = w;
    }
    EXPECT_EQ(turbulence_warps, 1);
    // An assertion that ends the test, because the casts below hold only for a turbulence warp.
    ASSERT_EQ(last->Kind, CLASSIC_TURB_WARP);
    EXPECT_EQ(static_cast<const Turbulence_Warp*>(last)->Octaves, 10);
    EXPECT_FLOAT_EQ(static_cast<const Turbulence_Warp*>(last)->Omega, 0.25f);
    EXPECT_DOUBLE_EQ(static_cast<const Turbulence_Warp*>(last)->Turbulence_Vector.y, 0.5);
    // The list's missing entries come from the brick's default colours.
    ASSERT_NE(p->Blend_Map, nullptr);
    EXPECT_EQ(p->Blend_Map->Number_Of_Entries, 2);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);

    pigment_ = nullptr;
    // A hexagon needs three colours and two are given. The third entry comes from the defaults,
    // with red 1 and green 0.
    p = Pigment_Of("hexagon rgb 1, rgb 0");
    EXPECT_FLOAT_EQ(p->Blend_Map->Entries[2].Vals.Colour_Value.Red, 1.0f);
    EXPECT_FLOAT_EQ(p->Blend_Map->Entries[2].Vals.Colour_Value.Green, 0.0f);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);

    pigment_ = nullptr;
    // A later keyword after pigment_pattern replaces it and frees its pigment.
    p = Pigment_Of("pigment_pattern { crackle } crackle");
    EXPECT_EQ(p->Type, CRACKLE_PATTERN);
    EXPECT_EQ(p->Type_Data.Crackle.Cached_Key, CRACKLE_NO_CELL);
}

TEST_F(TextureSyntax, FractalExponentsAndSlopeRangesWarn) {
    // 34 is one above the supported range of 2 to 33, which gives the first warning checked below.
    // The type stays MANDEL_PATTERN, and the field holds the number as written.
    Pigment* p = Pigment_Of("mandel 10 exponent 34");
    EXPECT_EQ(p->Type, MANDEL_PATTERN);
    EXPECT_EQ(p->Type_Data.Fractal.Exponent, 34);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);
    pigment_ = nullptr;
    // The second exponent replaces the first, and neither warns.
    p = Pigment_Of("julia <0, 1>, 10 exponent 5 exponent 7");
    EXPECT_EQ(p->Type, JULIAX_PATTERN);
    EXPECT_EQ(p->Type_Data.Fractal.Exponent, 7);
    Close_Tokenizer();
    Destroy_Pigment(pigment_);
    pigment_ = nullptr;
    // The direction along y gives axis 2. The two equal numbers make a range of width zero, which
    // gives the second warning.
    p = Pigment_Of("slope{<0,1,0>, 0.5, 0.5}");
    EXPECT_EQ(p->Type_Data.Slope.Slope_Axis, 2);
    EXPECT_DOUBLE_EQ(p->Type_Data.Slope.Slope_Weight, 1.0);
    // Holds the warnings of all three parses in the order they came, so a warning from the julia
    // text would change the size.
    const std::vector<std::string> warned = Warnings();
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0],
              "Parse Warning: Invalid mandel pattern exponent found. Supported exponents are 2 to 33. Using "
              "default exponent 2.");
    EXPECT_EQ(warned[1], "Parse Warning: Zero slope range, ignoring.");
}

TEST_F(TextureSyntax, NormalsTakeTheirAmountAndOwnKeywords) {
    // The number right after the pattern is its amount. The scale becomes a transform warp at the
    // head of the list.
    Tnormal* n = Normal_Of("bumps 0.5 scale 2");
    EXPECT_EQ(n->Type, BUMPS_PATTERN);
    EXPECT_FLOAT_EQ(n->Amount, 0.5f);
    EXPECT_EQ(n->Warps->Kind, TRANSFORM_WARP);
    Close_Tokenizer();
    Destroy_Tnormal(normal_);
    normal_ = nullptr;
    n = Normal_Of("checker");
    EXPECT_EQ(n->Blend_Map, nullptr);  // a normal list without items has no map
    EXPECT_FLOAT_EQ(n->Accuracy, 0.02f);
}

TEST_F(TextureSyntax, TexturesLayerAndRefusePatternsWithoutMaps) {
    Texture* t = Texture_Of("pigment { rgb <1, 0, 0> } finish { phong 1 }");
    EXPECT_EQ(t->Type, PLAIN_PATTERN);
    EXPECT_FLOAT_EQ(t->Pigment->Colour_Value.Red, 1.0f);
    EXPECT_FLOAT_EQ(t->Finish->Phong, 1.0f);
    Close_Tokenizer();
    Destroy_Textures(texture_);
    texture_ = nullptr;

    // A checker needs two textures; one is given and the map still has two entries.
    t = Texture_Of("checker texture { pigment { rgb 1 } }");
    EXPECT_EQ(t->Type, CHECKER_PATTERN);
    ASSERT_NE(t->Blend_Map, nullptr);
    EXPECT_EQ(t->Blend_Map->Map_Type, TEXTURE_MAP);
    EXPECT_EQ(t->Blend_Map->Number_Of_Entries, 2);
    // Layering a patterned texture over it is fatal; the layers are freed.
    Texture* list = texture_;
    // Ownership passes to list, so that the destructor does not free the same texture again.
    texture_ = nullptr;
    Texture* plain = Create_Texture();
    EXPECT_EQ(Fatal_Of([&] { Layer_Textures(&list, plain); }), "Parse Error: Cannot layer over a patterned texture.");
    // The failed call frees the layer it was given, plain, and leaves list as it was. The checker
    // is therefore still alive to be the refused layer in the next call, and afterwards only the
    // new list is left to destroy.
    Texture* checker = list;
    list = Create_Texture();
    EXPECT_EQ(Fatal_Of([&] { Layer_Textures(&list, checker); }),
              "Parse Error: Cannot layer a patterned texture over another.");
    Destroy_Textures(list);
    Close_Tokenizer();

    // The entries are stored in reverse: the first texture goes to entry 1, the one after tile2 to
    // entry 0.
    t = Texture_Of("tiles { texture { pigment { rgb 1 } } tile2 texture { pigment { rgb 0 } } }");
    EXPECT_FLOAT_EQ(t->Blend_Map->Entries[1].Vals.Texture->Pigment->Colour_Value.Red, 1.0f);
    EXPECT_FLOAT_EQ(t->Blend_Map->Entries[0].Vals.Texture->Pigment->Colour_Value.Red, 0.0f);
    Close_Tokenizer();
    Destroy_Textures(texture_);
    texture_ = nullptr;
    EXPECT_EQ(Fatal_Of([&] { Texture_Of("gradient x"); }), "Parse Error: Patterned texture must have texture_map.");
}

TEST_F(TextureSyntax, OldScenesFoldFilterIntoTransmitWhenLayering) {
    Texture* list = nullptr;
    // One version on each side of the change: up to 310 the filter is folded, at 350 it is kept.
    for (int version : {310, 350}) {
        Current_Options.Language_Version = version;
        Texture* bottom = Create_Texture();
        bottom->Pigment = Create_Pigment();
        bottom->Pigment->Type = PLAIN_PATTERN;
        bottom->Pigment->Colour_Value = Colour{1, 1, 1, 0.5f, 0};
        // Copied before any layering, so top has a pigment of its own that still has filter 0.5.
        Texture* top = Copy_Textures(bottom);
        Layer_Textures(&list, bottom);  // alone: keeps its filter
        Layer_Textures(&list, top);     // over another: folded in old scenes only
        EXPECT_FLOAT_EQ(bottom->Pigment->Colour_Value.Filter, 0.5f) << version;
        EXPECT_FLOAT_EQ(top->Pigment->Colour_Value.Filter, version <= 310 ? 0.0f : 0.5f) << version;
        // In the old version the 0.5 moves from filter to transmit, from {1, 1, 1, 0.5, 0} to {1,
        // 1, 1, 0, 0.5}.
        EXPECT_FLOAT_EQ(top->Pigment->Colour_Value.Transmit, version <= 310 ? 0.5f : 0.0f) << version;
        EXPECT_EQ(list, top);
        EXPECT_EQ(top->Next, bottom);
        // The newest layer is the head and links to the one below, so this frees both.
        Destroy_Textures(list);
        list = nullptr;
    }
}

TEST_F(TextureSyntax, WarpsKeepTheirValuesAndAdjustBlackHoles) {
    // The black hole is written last and so heads the list. Its radius of 1 needs a cell 2 wide:
    // the repeat of 1 along x is raised to 2 and the centre moves from 0 to 1, so that the hole
    // spans 0 to 2.
    Pigment* p = Pigment_Of("bozo warp { repeat <0, 2, 0> flip <1, 0, 0> } warp { black_hole 0, 1 repeat x }");
    ASSERT_EQ(p->Warps->Kind, BLACK_HOLE_WARP);
    const Black_Hole_Warp* hole = static_cast<const Black_Hole_Warp*>(p->Warps);
    EXPECT_DOUBLE_EQ(hole->Center.x, 1.0);
    EXPECT_DOUBLE_EQ(hole->Repeat_Vector.x, 2.0);
    const Repeat_Warp* repeat = static_cast<const Repeat_Warp*>(p->Warps->Next);
    // The one component of the vector that is not zero gives axis and width: y is axis 1, width 2.
    // The flip is stored as factors, -1 for a flipped axis and 1 for the others.
    EXPECT_EQ(repeat->Axis, 1);
    EXPECT_FLOAT_EQ(repeat->Width, 2.0f);
    EXPECT_DOUBLE_EQ(repeat->Flip.x, -1.0);
    EXPECT_DOUBLE_EQ(repeat->Flip.y, 1.0);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Black Hole repeat vector X too small ; increased to 2"});
}

TEST_F(TextureSyntax, FinishesStoreReciprocalsAndReflections) {
    // Roughness is stored as its reciprocal, 1 / 0.05 = 20. A single colour in a reflection block
    // is the maximum, with the minimum left at 0, and metallic without a number counts as 1.
    Finish* f = Finish_Of("{ roughness 0.05 metallic reflection { 0.5 fresnel } }");
    EXPECT_FLOAT_EQ(f->Roughness, 20.0f);
    EXPECT_FLOAT_EQ(f->Metallic, 1.0f);
    EXPECT_EQ(f->Reflection_Type, 1);
    EXPECT_FLOAT_EQ(f->Reflection_Min.Red, 0.0f);
    EXPECT_FLOAT_EQ(f->Reflection_Max.Green, 0.5f);
    Close_Tokenizer();
    VYR_FREE(finish_);
    // Without a block the one value is both minimum and maximum. Roughness 0, which has no
    // reciprocal, gives a warning and no fatal error.
    f = Finish_Of("{ reflection 0.3 roughness 0 }");
    EXPECT_FLOAT_EQ(f->Reflection_Min.Blue, 0.3f);
    EXPECT_FLOAT_EQ(f->Reflection_Max.Red, 0.3f);
    EXPECT_FLOAT_EQ(f->Reflection_Falloff, 1.0f);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Zero roughness used."});
    Close_Tokenizer();
    VYR_FREE(finish_);
    finish_ = nullptr;
    for (const char* text : {"{ reflection { 0.5 fresnel 2 } }", "{ reflection_exponent 0 }"}) {
        const std::string fatal = Fatal_Of([&] { Finish_Of(text); });
        // Either message is accepted for either text, so both the text and the message found are
        // printed.
        EXPECT_TRUE(fatal == "Parse Error: fresnel must be true or false" ||
                    fatal == "Parse Error: Zero reflection exponent.")
            << text << ": " << fatal;
        Close_Tokenizer();
        // Finish_Of creates the finish before it parses, so a fatal error leaves one to free.
        VYR_FREE(finish_);
        finish_ = nullptr;
    }
}

}  // namespace
