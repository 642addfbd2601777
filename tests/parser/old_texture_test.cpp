// Texture bodies of scenes below language version 3.00, read through
// Parse_Scene: pigment, normal and finish items written straight into the
// texture, the warnings that name the statement an item belongs to, and
// the missing-pigment report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/objects.h"
#include "parser/parser_test_support.h"
#include "shell/render_options.h"
#include "texture/texture_types.h"
#include "texture/warps.h"

namespace {

// Drives whole scenes through the parser to check how texture bodies of old language versions
// become pigment, normal and finish records. Scene puts a version line before the text, marks the
// warnings already sent and parses; Texture_Of wraps a texture body in a sphere and hands back
// that sphere's texture, and New_Warnings lists what has been sent since the mark. The textures
// belong to Parsed_Scene, which the next parse frees, so a test must finish with one texture
// before it asks for another. New_Warnings likewise speaks only of the latest Scene call.
class OldTexture : public vyr_test::ParsedSceneTest {
protected:
    // Parses "#version <version>;" and the text; the fatal text or "".
    std::string Scene(const std::string& version, const std::string& text) {
        // Must come before the parse: the harness keeps the warnings of earlier scenes in the same
        // test, and the mark is what separates them from the new ones.
        Mark();
        const std::string fatal = Parse("#version " + version + ";\n" + text);
        // A clean parse becomes the empty string, so callers can compare with "" and a failing
        // comparison prints only the fatal text.
        return fatal == "(no fatal error)" ? "" : fatal;
    }
    // The texture of the first object of a sphere{0,1 texture{body}} scene.
    const Texture* Texture_Of(const std::string& version, const std::string& body) {
        const std::string fatal = Scene(version, "sphere { 0, 1 texture { " + body + " } }");
        // EXPECT rather than ASSERT, because the fatal GoogleTest assertions return without a
        // value and cannot be used in a function that returns one. Callers get null instead and
        // stop on their own ASSERT_NE.
        EXPECT_EQ(fatal, "") << body;
        return fatal.empty() && Parsed_Scene.Objects != nullptr ? Parsed_Scene.Objects->Surface_Texture : nullptr;
    }
    std::vector<std::string> New_Warnings() const {
        const std::vector<std::string> all = Warnings();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark_), all.end());
    }
};

// The same body is read at 2.2 and at 1.0: the records come out alike, but only 1.0 warns, once
// for each misplaced item and in the order of the text.
TEST_F(OldTexture, ItemsGoToTheirStatementsAndOldScenesAreTold) {
    const Texture* t = Texture_Of("2.2", "color red 1 phong 1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Pigment->Type, PLAIN_PATTERN);
    EXPECT_EQ(t->Pigment->Colour_Value.Red, 1.0f);
    EXPECT_EQ(t->Pigment->Colour_Value.Green, 0.0f);
    EXPECT_EQ(t->Finish->Phong, 1.0f);
    // Indexing the first warning is fine here although the list is normally empty: the streamed
    // message is evaluated only when the expectation fails, and then there is at least one.
    EXPECT_TRUE(New_Warnings().empty()) << New_Warnings()[0];

    t = Texture_Of("1.0", "color red 1 phong 1");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Pigment->Type, PLAIN_PATTERN);
    const std::vector<std::string> warnings = New_Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("Found 'color' that should be in 'pigment' statement."), std::string::npos);
    EXPECT_NE(warnings[1].find("Found 'phong' that should be in 'finish' statement."), std::string::npos);

    // Items of all three statements mixed, each into its own record.
    t = Texture_Of("2.0", "ambient 0.3 diffuse 0.6 brilliance 2 specular 0.5 phong_size 20 crand 0.1"
                          " roughness 0.25 metallic reflection 0.4 ripples 0.7 frequency 3 phase 0.5"
                          " gradient <0, 3, 4> turbulence 0.5 octaves 20 omega 0.4 lambda 3");
    ASSERT_NE(t, nullptr);
    const Finish* f = t->Finish;
    // One number after ambient fills the colour channels alike, so 0.3 is expected in red and in
    // blue.
    EXPECT_EQ(f->Ambient.Red, 0.3f);
    EXPECT_EQ(f->Ambient.Blue, 0.3f);
    EXPECT_EQ(f->Diffuse, 0.6f);
    EXPECT_EQ(f->Brilliance, 2.0f);
    EXPECT_EQ(f->Specular, 0.5f);
    EXPECT_EQ(f->Phong_Size, 20.0f);
    EXPECT_EQ(f->Crand, 0.1f);
    // Roughness is stored as its reciprocal: 0.25 in the scene gives 1 / 0.25 = 4.
    EXPECT_EQ(f->Roughness, 4.0f);
    // The keyword stands without a number in the scene and then counts as 1.
    EXPECT_EQ(f->Metallic, 1.0f);
    // A single reflection value sets both the minimum and the maximum, so 0.4 is expected at
    // either end.
    EXPECT_EQ(f->Reflection_Min.Green, 0.4f);
    EXPECT_EQ(f->Reflection_Max.Red, 0.4f);
    EXPECT_EQ(f->Reflection_Falloff, 1.0f);
    ASSERT_NE(t->Tnormal, nullptr);
    EXPECT_EQ(t->Tnormal->Type, RIPPLES_PATTERN);
    EXPECT_EQ(t->Tnormal->Amount, 0.7f);
    EXPECT_EQ(t->Tnormal->Frequency, 3.0f);
    EXPECT_EQ(t->Tnormal->Phase, 0.5f);
    const Pigment* p = t->Pigment;
    EXPECT_EQ(p->Type, GRADIENT_PATTERN);
    // The gradient direction is normalised: <0, 3, 4> has length 5, which gives 3 / 5 = 0.6 and 4
    // / 5 = 0.8.
    EXPECT_DOUBLE_EQ(p->Type_Data.Gradient.y, 0.6);
    EXPECT_DOUBLE_EQ(p->Type_Data.Gradient.z, 0.8);
    ASSERT_NE(p->Warps, nullptr);
    // The kind is asserted before the downcast below, which would otherwise read fields of a
    // different warp type.
    ASSERT_EQ(p->Warps->Kind, CLASSIC_TURB_WARP);
    const Turbulence_Warp* turbulence = static_cast<const Turbulence_Warp*>(p->Warps);
    EXPECT_EQ(turbulence->Turbulence_Vector.x, 0.5);
    // The scene asks for 20 octaves, but the stored count is limited to 10.
    EXPECT_EQ(turbulence->Octaves, 10);
    EXPECT_EQ(turbulence->Omega, 0.4f);
    EXPECT_EQ(turbulence->Lambda, 3.0f);
    EXPECT_TRUE(New_Warnings().empty()) << New_Warnings()[0];
}

TEST_F(OldTexture, PigmentKeywordsSetTheOldTypes) {
    const struct {
        const char* body;
        int type;
    } cases[] = {
        {"bozo", BOZO_PATTERN},       {"granite", GRANITE_PATTERN}, {"leopard", LEOPARD_PATTERN},
        {"marble", MARBLE_PATTERN},   {"onion", ONION_PATTERN},     {"spotted", SPOTTED_PATTERN},
        {"wood", WOOD_PATTERN},       {"agate", AGATE_PATTERN},
    };
    for (const auto& c : cases) {
        const Texture* t = Texture_Of("2.0", c.body);
        ASSERT_NE(t, nullptr) << c.body;
        EXPECT_EQ(t->Pigment->Type, c.type) << c.body;
        EXPECT_EQ(t->Pigment->Wave_Type, RAMP_WAVE) << c.body;  // no wave type of its own
    }
    const Texture* agate = Texture_Of("2.0", "agate");
    ASSERT_NE(agate, nullptr);
    // Agate alone, with no turbulence keyword in the body, already carries a turbulence of 1 and a
    // classic turbulence warp.
    EXPECT_EQ(agate->Pigment->Type_Data.Agate_Turbulence, 1.0f);
    ASSERT_NE(agate->Pigment->Warps, nullptr);
    EXPECT_EQ(agate->Pigment->Warps->Kind, CLASSIC_TURB_WARP);

    const Texture* checker = Texture_Of("2.0", "checker color red 1 color blue 1");
    ASSERT_NE(checker, nullptr);
    const Pigment* p = checker->Pigment;
    EXPECT_EQ(p->Type, CHECKER_PATTERN);
    EXPECT_EQ(p->Frequency, 0.0f);
    // The colours keep the order in which they are written: red is entry 0 and blue is entry 1.
    // The count is asserted first because the entries are indexed next.
    ASSERT_EQ(p->Blend_Map->Number_Of_Entries, 2);
    EXPECT_EQ(p->Blend_Map->Entries[0].Vals.Colour_Value.Red, 1.0f);
    EXPECT_EQ(p->Blend_Map->Entries[1].Vals.Colour_Value.Blue, 1.0f);
    EXPECT_EQ(p->Blend_Map->Entries[1].Vals.Colour_Value.Red, 0.0f);

    const Texture* hexagon = Texture_Of("2.0", "hexagon color red 1 color green 1 color blue 1");
    ASSERT_NE(hexagon, nullptr);
    EXPECT_EQ(hexagon->Pigment->Type, HEXAGON_PATTERN);
    EXPECT_EQ(hexagon->Pigment->Blend_Map->Number_Of_Entries, 3);

    const Texture* mandel = Texture_Of("2.0", "mandel 25.9");
    ASSERT_NE(mandel, nullptr);
    EXPECT_EQ(mandel->Pigment->Type, MANDEL_PATTERN);
    // The iteration count is truncated, not rounded: 25.9 gives 25.
    EXPECT_EQ(mandel->Pigment->Type_Data.Fractal.Iterations, 25);
    EXPECT_EQ(mandel->Pigment->Type_Data.Fractal.Exterior_Type, 1);  // the iteration count colours it

    // A map on a pattern that has its own list warns and still replaces it.
    const Texture* mapped = Texture_Of("2.0", "checker color red 1 color blue 1 color_map { [0 rgb 1] [1 rgb 0] }");
    ASSERT_NE(mapped, nullptr);
    // Green tells the two lists apart: the checker's own first colour, red, has green 0, while the
    // map's first entry, rgb 1, has green 1.
    EXPECT_EQ(mapped->Pigment->Blend_Map->Entries[0].Vals.Colour_Value.Green, 1.0f);
    ASSERT_EQ(New_Warnings().size(), 1u);
    EXPECT_NE(New_Warnings()[0].find("Cannot use color map with this pigment type."), std::string::npos);
    // Wood brings no colour list of its own, so the same map is accepted without a warning.
    ASSERT_NE(Texture_Of("2.0", "wood color_map { [0 rgb 1] [1 rgb 0] }"), nullptr);
    EXPECT_TRUE(New_Warnings().empty());
}

TEST_F(OldTexture, NormalFinishAndInteriorItemsWarnWhereTheyShould) {
    const struct {
        const char* version;
        const char* body;
        const char* warning;  // null: none at all
    } cases[] = {
        {"2.0", "color red 1 bumps 0.4 frequency 2", "Cannot use frequency with this normal."},
        {"2.0", "color red 1 dents 0.4 phase 2", "Cannot use phase with this normal."},
        {"2.0", "color red 1 waves 0.4 frequency 2 phase 1", nullptr},
        {"1.0", "color red 1 bumps 0.4 frequency 2", "Found 'frequency' that should be in 'normal' statement."},
        {"2.0", "color red 1 0.2", "Should use crand keyword in finish statement."},
        {"2.0", "color red 1 roughness 0", "Zero roughness used."},
        {"2.0", "color red 1 ior 1.5", "Index of refraction value should be specified in 'interior{...}' statement."},
        {"1.0", "color red 1 refraction 1", "Found 'refraction' that should be in 'interior' statement."},
        {"2.0", "color red 1 pigment { color green 1 } normal { bumps 0.5 } finish { phong 1 }", nullptr},
    };
    for (const auto& c : cases) {
        const Texture* t = Texture_Of(c.version, c.body);
        ASSERT_NE(t, nullptr) << c.body;
        bool found = false;
        // A row that names a warning passes if it occurs among the new ones, so others may
        // accompany it; a null row demands silence. The null test must come first, since searching
        // for a null string is undefined.
        for (const std::string& w : New_Warnings())
            if (c.warning != nullptr && w.find(c.warning) != std::string::npos) found = true;
        if (c.warning != nullptr) {
            EXPECT_TRUE(found) << c.body;
        } else {
            EXPECT_TRUE(New_Warnings().empty()) << c.body << ": " << New_Warnings()[0];
        }
    }
    const Texture* crand = Texture_Of("2.0", "color red 1 0.2");
    ASSERT_NE(crand, nullptr);
    // A bare number among the items is taken as the crand value, besides causing the warning
    // checked above.
    EXPECT_EQ(crand->Finish->Crand, 0.2f);
    const Texture* ior = Texture_Of("2.0", "color red 1 ior 1.5 refraction 1");
    ASSERT_NE(ior, nullptr);
    // Both values are kept in the finish even though the warnings point to the interior statement.
    EXPECT_EQ(ior->Finish->Temp_IOR, 1.5f);
    EXPECT_EQ(ior->Finish->Temp_Refract, 1.0f);
    const Texture* statements = Texture_Of("2.0", "color red 1 pigment { color green 1 } normal { bumps 0.5 }");
    ASSERT_NE(statements, nullptr);
    // The later pigment statement decides the colour: "color red 1" alone would leave green at 0.
    EXPECT_EQ(statements->Pigment->Colour_Value.Green, 1.0f);
    EXPECT_EQ(statements->Tnormal->Type, BUMPS_PATTERN);
}

TEST_F(OldTexture, IdentifiersTilesAndTheMissingPigment) {
    // A texture identifier after other items replaces everything read so far.
    const std::string declared = "#declare T = texture { bozo }\n";
    ASSERT_EQ(Scene("2.0", declared + "sphere { 0, 1 texture { color red 1 phong 1 T scale 2 } }"), "");
    const Texture* t = Parsed_Scene.Objects->Surface_Texture;
    EXPECT_EQ(t->Pigment->Type, BOZO_PATTERN);
    // The phong 1 read before T is lost, because T replaces the finish along with the pigment.
    EXPECT_EQ(t->Finish->Phong, 0.0f);
    ASSERT_NE(t->Pigment->Warps, nullptr);  // the scale after the identifier applies to its copy
    EXPECT_EQ(static_cast<const Transform_Warp*>(t->Pigment->Warps)->Warp_Transform.matrix[0][0], 2.0);
    ASSERT_EQ(New_Warnings().size(), 1u);
    EXPECT_NE(New_Warnings()[0].find("Texture identifier overwriting previous values."), std::string::npos);

    // Identifiers of the parts first, then items on top of them.
    ASSERT_EQ(Scene("2.0", "#declare P = pigment { color green 1 }\n#declare F = finish { phong 0.5 }\n"
                           "sphere { 0, 1 texture { P F diffuse 0.2 } }"),
              "");
    t = Parsed_Scene.Objects->Surface_Texture;
    EXPECT_EQ(t->Pigment->Colour_Value.Green, 1.0f);
    // An item after an identifier changes just its own field: phong 0.5 from F survives the
    // diffuse that follows.
    EXPECT_EQ(t->Finish->Phong, 0.5f);
    EXPECT_EQ(t->Finish->Diffuse, 0.2f);

    ASSERT_EQ(Scene("2.0", "sphere { 0, 1 texture { tiles { texture { color red 1 } tile2 texture { color blue 1 } }"
                           " rotate y*90 } }"),
              "");
    t = Parsed_Scene.Objects->Surface_Texture;
    EXPECT_EQ(t->Type, CHECKER_PATTERN);
    // Tiles are stored in reverse of the written order: the first texture, red, lands in entry 1
    // and the tile2 texture, blue, in entry 0. Checker colours in a pigment keep their order.
    EXPECT_EQ(t->Blend_Map->Entries[1].Vals.Texture->Pigment->Colour_Value.Red, 1.0f);
    EXPECT_EQ(t->Blend_Map->Entries[0].Vals.Texture->Pigment->Colour_Value.Blue, 1.0f);

    // Without a pigment: an error from version 1.50 on, not inside #default.
    EXPECT_EQ(Scene("2.0", "sphere { 0, 1 texture { phong 1 } }"),
              "Expected 'pigment identifier', } found instead");
    EXPECT_EQ(Scene("1.0", "sphere { 0, 1 texture { phong 1 } }"), "");
    EXPECT_EQ(Scene("2.0", "#default { texture { phong 1 } }\nsphere { 0, 1 texture { color red 1 } }"), "");
    // The finish given in #default reaches a later texture that sets only a colour.
    EXPECT_EQ(Parsed_Scene.Objects->Surface_Texture->Finish->Phong, 1.0f);
}

TEST_F(OldTexture, QuickColourAppliesOnlyAtQuickQuality) {
    // The flag has to be set before each parse, since the parser decides then whether quick_color
    // is stored. The first pass clears it explicitly and so does not depend on the default
    // quality; the other quality bits stay as they are.
    for (bool quick : {false, true}) {
        if (quick) {
            Current_Options.Quality_Flags |= QUALITY_QUICK_COLOUR;
        } else {
            Current_Options.Quality_Flags &= ~QUALITY_QUICK_COLOUR;
        }
        const Texture* t = Texture_Of("2.0", "bozo quick_color red 1");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Pigment->Type, BOZO_PATTERN);
        // The pattern type stays bozo in both passes; only the stored colour differs, with red 1
        // when the flag is set and 0 when it is not.
        EXPECT_EQ(t->Pigment->Colour_Value.Red, quick ? 1.0f : 0.0f);
    }
}

}  // namespace
