// Global settings with the radiosity and photons blocks, the two settings
// written outside the block, and the #default directive, driven from text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/istack.h"
#include "parser/parse.h"
#include "parser/parstxtr.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

using vyr_test::SceneTextTest;

// The texture defaults live in a global, so the fixture builds them before each test and tears
// them down after it, together with the photon maps and radiosity data that a settings block may
// have created.
class GlobalSettings : public SceneTextTest {
protected:
    GlobalSettings() { Make_Default_Texture(); }
    ~GlobalSettings() override {
        Free_Photon_Maps();
        Finish_Radiosity();
        Destroy_Textures(Scene_Default_Texture);
        // A pointer left in place would make Make_Default_Texture return early in the next test,
        // which would then work on a destroyed texture.
        Scene_Default_Texture = nullptr;
    }
    static void Make_Default_Texture() {
        // Directives calls this again although the constructor has already done so. The guard
        // keeps the existing texture, and with it the changes made by an earlier #default.
        if (Scene_Default_Texture != nullptr) return;
        Scene_Default_Texture = Create_Texture();
        Scene_Default_Texture->Pigment = Create_Pigment();
        Scene_Default_Texture->Finish = Create_Finish();
    }
    // The block after "global_settings".
    void Settings(const std::string& block) {
        // The text begins at the opening brace because Parse_Global_Settings is called directly,
        // with no keyword read before it. A test that reads a second text calls Close_Tokenizer
        // first.
        Open(block);
        Parse_Global_Settings();
    }
    // Every token of the text, with its directives run.
    void Directives(const std::string& text) {
        Open(text);
        Make_Default_Texture();
        // The tokens themselves are dropped: directives take effect inside Read_Token, so reading
        // to the end of the text is enough to run them.
        for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {}
    }
};

TEST_F(GlobalSettings, TraceLevelIntersectionsGammaAndCharset) {
    Settings("{ max_trace_level 300 max_intersections -5 assumed_gamma 2.25 charset utf8 }");
    EXPECT_EQ(Max_Trace_Level, 256);
    EXPECT_EQ(Max_Trace_Level_Given, 1);
    // -5 is raised to 2 without a word: the one warning expected below belongs to max_trace_level.
    EXPECT_EQ(Max_Intersections, 2);
    // An assumed gamma of 2.25 leaves correction off, while 1.0 in the second block turns it on.
    EXPECT_EQ(Current_Options.Option_Flags & GAMMA_CORRECT, 0u);
    EXPECT_EQ(Current_Options.String_Encoding, 1);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Maximum max_trace_level is 256 but 300 was "
                                                   "specified. Going to use max_trace_level 256."});
    Close_Tokenizer();
    Settings("{ max_trace_level 0 assumed_gamma 1.0 }");
    EXPECT_EQ(Max_Trace_Level, 1);
    // The factor is the assumed gamma divided by the display gamma, narrowed to float before the
    // comparison.
    EXPECT_FLOAT_EQ(Current_Options.Gamma_Factor, static_cast<float>(1.0 / Current_Options.Display_Gamma));
    EXPECT_NE(Current_Options.Option_Flags & GAMMA_CORRECT, 0u);
}

TEST_F(GlobalSettings, PhotonsBlockFillsTheSettings) {
    // The four radius numbers go in order to the surface map's radius and multiplier, then to the
    // media map's radius and multiplier. A second load_file replaces the first, so "b.ph" remains.
    Settings("{ photons { spacing 0.1 radius 0.5, 2, 0.3, 1.5 load_file \"a.ph\" load_file \"b.ph\" } }");
    const Photon_Settings_Rec& p = Photon_Settings;
    EXPECT_EQ(p.enabled, 1);  // the default maximum gather count is above 0
    EXPECT_DOUBLE_EQ(p.spacing, 0.1);
    EXPECT_DOUBLE_EQ(p.surface_map.gather_radius, 0.5);
    EXPECT_DOUBLE_EQ(p.surface_map.radius_multiplier, 2.0);
    EXPECT_DOUBLE_EQ(p.media_map.gather_radius, 0.3);
    EXPECT_DOUBLE_EQ(p.media_map.radius_multiplier, 1.5);
    EXPECT_STREQ(p.file_name, "b.ph");
    EXPECT_EQ(p.load_file, 1);
    EXPECT_EQ(Warnings().size(), 1u);
}

// Photons are shot as deep as the scene's rays may go at most: a deeper
// level overflowed the stack between two mirrors.
TEST_F(GlobalSettings, ThePhotonTraceLevelKeepsTheSceneLimit) {
    Settings("{ photons { count 10 max_trace_level 1000000 } }");
    EXPECT_EQ(Photon_Settings.max_trace_level, 256);
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Maximum max_trace_level is 256 but 1000000 was "
                                                   "specified. Going to use max_trace_level 256."});
    Close_Tokenizer();
    // A negative level still means the scene's.
    Settings("{ photons { count 10 max_trace_level -1 } }");
    // The ceiling of 256 applies to levels that are too high, so -1 is stored as written and can
    // still be told apart from a real depth.
    EXPECT_EQ(Photon_Settings.max_trace_level, -1);
}

TEST_F(GlobalSettings, RefusedValuesAreFatal) {
    // Full messages are compared. The row with count 1600 is the accepted side of the limit that
    // 1601 breaks, and its expected text is what Fatal returns when nothing went wrong.
    const struct {
        const char* block;
        const char* fatal;
    } cases[] = {
        {"{ radiosity { count 1601 } }", "Parse Error: Radiosity count can not be more than 1600."},
        {"{ radiosity { count 1600 } }", "(no fatal error)"},
        {"{ radiosity { nearest_count 0 } }", "Parse Error: Radiosity nearest count must be a value from 1 to 20."},
        {"{ radiosity { gray_threshold 2 } }", "Parse Error: Radiosity gray threshold must be from 0.0 to 1.0."},
        {"{ noise_generator 4 }", "Parse Error: Value for noise_generator in global_settings must be 1, 2, or 3."},
        {"{ charset latin }", "Parse Error: Expected 'charset type', undeclared identifier 'latin' found instead"},
        {"{ photons { gather 20, 10 } }", "Parse Error: min_gather_count must be less than max_gather_count."},
        {"{ photons { media -1 } }", "Parse Error: max media steps must be non-negative."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fatal([&] { Settings(c.block); }), c.fatal) << c.block;
        // A fatal error stops the reader in the middle of a block, so the tokenizer is closed in
        // each round before the next row opens its own text.
        Close_Tokenizer();
    }
}

TEST_F(GlobalSettings, RadiosityWarnsBelowQualityNine) {
    // Below quality 9 the block is still read and its brightness stored, but radiosity stays
    // disabled and a warning says so. At quality 9 even an empty block enables it.
    Current_Options.Quality = 8;
    Settings("{ radiosity { brightness 2 } }");
    EXPECT_EQ(Current_Options.Radiosity_Settings.Enabled, 0);
    EXPECT_DOUBLE_EQ(Current_Options.Radiosity_Settings.Brightness, 2.0);
    ASSERT_EQ(Warnings().size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The rest of the message is left open.
    EXPECT_EQ(Warnings()[0].rfind("Parse Warning: In Vyr-Lux 3.5 and later a radiosity{}-block", 0), 0u);
    Close_Tokenizer();
    Current_Options.Quality = 9;
    Settings("{ radiosity { } }");
    EXPECT_EQ(Current_Options.Radiosity_Settings.Enabled, 1);
    // The count is still one, from the block read at quality 8: the second block adds no warning.
    EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(GlobalSettings, DefaultDirectiveChangesTheDefaults) {
    // Finish and pigment may stand directly in the block, without a texture around them. The
    // texture form is tried next.
    Directives("#default { finish { ambient 0 } pigment { rgb <0, 1, 0> } }");
    EXPECT_FLOAT_EQ(Scene_Default_Texture->Finish->Ambient.Red, 0.0f);
    EXPECT_FLOAT_EQ(Scene_Default_Texture->Pigment->Colour_Value.Green, 1.0f);
    EXPECT_EQ(Outside_Default_Block, 1);
    Close_Tokenizer();
    Directives("#default { texture { pigment { checker } } }");
    EXPECT_EQ(Scene_Default_Texture->Pigment->Type, CHECKER_PATTERN);
    Close_Tokenizer();
    EXPECT_EQ(Fatal([&] {
                  Directives("#default{texture{tiles{texture{pigment{rgb 1}} tile2 texture{pigment{rgb 0}}}}}");
              }),
              "Parse Error: Default texture cannot be material map or tiles.");
    EXPECT_EQ(Outside_Default_Block, 1);  // a fatal error inside the block leaves it too
}

}  // namespace
