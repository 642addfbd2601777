// Interior, fog, rainbow and sky_sphere statements read through Parse_Scene:
// the records the renderer gets, the blocks' fatal errors and warnings, and
// that a block ended by a fatal error leaves nothing allocated (the fixture
// checks the engine allocator after every test).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/objects.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "render/atmosph.h"
#include "render/media.h"
#include "shell/render_options.h"
#include "texture/pigment.h"
#include "texture/texture_types.h"

namespace {

// Adds two helpers to the shared scene fixture. The tests follow one pattern: Parse reads a scene
// text and returns its fatal text, that text is compared with OK, and after that the records are
// read through the global Parsed_Scene. A test that looks for warnings calls Mark before the
// parse. Fogs, rainbows and media hang in lists with the newest first, so the walks below meet the
// statements in reverse order of the text.
class Atmosphere : public vyr_test::ParsedSceneTest {
protected:
    static constexpr const char* OK = "(no fatal error)";
    // Uses an absolute tolerance because turned and normalised vectors carry rounding, which may
    // leave something like 1e-16 where 0 is expected. A failure is reported at a line in here and
    // not at the caller's, so the printed values have to tell several calls in one test apart.
    static void Expect_Vector(const Vector& v, double x, double y, double z) {
        EXPECT_NEAR(v.x, x, 1e-12);
        EXPECT_NEAR(v.y, y, 1e-12);
        EXPECT_NEAR(v.z, z, 1e-12);
    }
};

TEST_F(Atmosphere, FatalErrorsOfTheBlocks) {
    struct Case {
        const char* scene;
        const char* fatal;
    };
    // A falloff angle of 90 exceeds the arc angle of 60 and is refused. For the co-linear check
    // neither length nor sign of the up vector matters: z and -2*z both lie on the line of the
    // direction z. A zero up vector is fatal for this fog because its type is 2; FogItems has a
    // constant fog that accepts it. A sky_sphere with just a transform counts as empty, since it
    // holds no pigment.
    const Case cases[] = {
        {"sphere{0,1 interior{dispersion_samples 1}}", "Dispersion samples minimum is 2."},
        {"fog{fog_type 2 fog_alt 1 distance 1 up 0}", "Fog's up vector is zero."},
        {"rainbow{arc_angle 60 falloff_angle 90 direction z}", "Arc angle is smaller than falloff angle in rainbow."},
        {"rainbow{arc_angle 400}", "Illegal arc angle in rainbow (Use value from 0 to 360 degrees)."},
        {"rainbow{falloff_angle -1}", "Illegal falloff angle in rainbow (Use value from 0 to 360 degrees)."},
        {"rainbow{direction 0}", "Rainbow's direction vector is zero."},
        {"rainbow{direction z up 0}", "Rainbow's up vector is zero."},
        {"rainbow{direction z up z}", "Rainbow's up and direction vector are co-linear."},
        {"rainbow{direction z up -2*z}", "Rainbow's up and direction vector are co-linear."},
        {"sky_sphere{}", "Empty sky_sphere statement."},
        {"sky_sphere{rotate y*30}", "Empty sky_sphere statement."},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.fatal) << c.scene;
    // A block cut short frees what it had built (the fixture sees any leak).
    const char* broken[] = {
        "fog{turbulence 1 octaves 3 distance }",
        "rainbow{color_map{[0 rgb 1][1 rgb 0]} direction }",
        "sky_sphere{pigment{rgb 1} pigment{rgb }",
        "sphere{0,1 interior{ior 1.5 fade_color rgb }}",
    };
    // Which message ends the block does not matter, just that one does. In each row something is
    // already built when a value is missing: a turbulence, a colour map, a first pigment, an
    // interior. The check that counts is the allocator's, after the test.
    for (const char* scene : broken) EXPECT_NE(Parse(scene), OK) << scene;
    // Densities nested through their maps, in a media of the atmosphere, of
    // an interior and of a declared interior, end in the nesting error.
    std::string maps;
    // Each round opens a map and starts an entry without closing either, so the parser has to go
    // deeper every time. The 5000 rounds must stay above the parser's nesting limit; with a higher
    // limit the text would run out first and give a different message.
    for (int i = 0; i < 5000; i++) maps += "density_map{[0 spherical ";
    // The scene is over 125,000 characters long (5000 times 25), so a failure prints the first 40,
    // enough to tell the three starts apart.
    for (const std::string& scene : {"media{density{spherical " + maps,
                                     "sphere{0,1 hollow interior{media{density{spherical " + maps,
                                     "#declare I = interior{media{density{spherical " + maps})
        EXPECT_EQ(Parse(scene), "Too many nested expressions or statements.") << scene.substr(0, 40);
}

TEST_F(Atmosphere, InteriorItemsAreStored) {
    ASSERT_EQ(Parse("sphere{0,1 interior{ior 1.5 dispersion 1.1 dispersion_samples 3 caustics 1\n"
                    "  fade_distance 2 fade_power 3 fade_color rgb <1,0,0>}\n"
                    "  interior{ior 1.33}}"),
              OK);
    // The second block gives an ior and nothing else. If it started a fresh interior, the
    // dispersion, caustics and fade values expected below from the first block would be lost.
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    // A second block fills the same interior.
    EXPECT_FLOAT_EQ(interior->IOR, 1.33f);
    EXPECT_FLOAT_EQ(interior->Dispersion, 1.1f);
    EXPECT_EQ(interior->Dispersion_Samples, 3);
    // The value is scaled on the way in, 45 per unit: caustics 1 is stored as 45, and caustics 2
    // as 90 in MaterialsReadInteriors.
    EXPECT_FLOAT_EQ(interior->Caustics, 45.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Distance, 2.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Power, 3.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Colour.Red, 1.0f);
    EXPECT_FLOAT_EQ(interior->Fade_Colour.Green, 0.0f);
}

TEST_F(Atmosphere, InteriorRefractionWarnsThatItIsNotNeeded) {
    Mark();
    ASSERT_EQ(Parse("sphere{0,1 interior{refraction 1}}"), OK);
    EXPECT_TRUE(Warned("Refraction value unnecessary to turn on refraction."));
    EXPECT_TRUE(Warned("To attenuate, the fade_power and fade_distance keywords should be specified in "
                       "'interior{...}' statement."));
    EXPECT_TRUE(Warned("Use of this syntax may not be backwards compatable with earlier versions of Vyr-Lux."));
    // A finished object with a plain texture takes the finish's refraction
    // value, and without any ior the atmosphere's.
    ASSERT_EQ(Parse("sphere{0,1 pigment{rgb 1} interior{refraction 0.5}}"), OK);
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    // The 0.5 written in the interior block must not survive: the finish's value, 1.0 here,
    // replaces it when the object is finished.
    EXPECT_FLOAT_EQ(interior->Old_Refract, 1.0f);
    EXPECT_FLOAT_EQ(interior->IOR, 1.0f);
}

TEST_F(Atmosphere, MaterialsReadInteriors) {
    ASSERT_EQ(Parse("sphere{0,1 material{texture{pigment{rgb 1}} interior{ior 1.5 caustics 2}}}"), OK);
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    EXPECT_FLOAT_EQ(interior->IOR, 1.5f);
    EXPECT_FLOAT_EQ(interior->Caustics, 90.0f);
}

TEST_F(Atmosphere, FogItems) {
    Mark();
    // The first fog gives its distance as a bare number, which brings the warning checked below.
    // The second sets up a ground fog with an up vector of length 3. The third keeps the default
    // type and pairs octaves 0 with a zero up vector.
    ASSERT_EQ(Parse("fog{20 rgb <0,0,1>}\n"
                    "fog{distance 5 fog_type 2 fog_offset 0.5 fog_alt 2 up <0,3,0> rotate z*90\n"
                    "    turb_depth 0.25 turbulence <1,2,3> octaves 20 omega 0.25 lambda 3}\n"
                    "fog{distance 1 octaves 0 up 0}"),
              OK);
    EXPECT_TRUE(Warned("Should use distance keyword."));
    // Newest first.
    const Fog* zero_up = Parsed_Scene.Fog;
    // ASSERT ends the test when a record is missing; EXPECT would report it and run on into the
    // null pointer.
    ASSERT_NE(zero_up, nullptr);
    const Fog* ground = zero_up->next;
    ASSERT_NE(ground, nullptr);
    const Fog* plain = ground->next;
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->next, nullptr);

    EXPECT_DOUBLE_EQ(plain->distance, 20.0);
    EXPECT_FLOAT_EQ(plain->colour.Blue, 1.0f);
    EXPECT_FLOAT_EQ(plain->colour.Red, 0.0f);
    EXPECT_EQ(plain->fog_type, CONSTANT_FOG);
    EXPECT_EQ(plain->turbulence, nullptr);

    // Of these fields the up vector changes most: <0,3,0> turned by 90 degrees about z is
    // <-3,0,0>, which normalises to <-1,0,0>.
    EXPECT_EQ(ground->fog_type, GROUND_FOG);
    EXPECT_DOUBLE_EQ(ground->fog_offset, 0.5);
    EXPECT_DOUBLE_EQ(ground->fog_alt, 2.0);
    EXPECT_FLOAT_EQ(ground->turb_depth, 0.25f);
    // Turned as a direction, then normalised.
    Expect_Vector(ground->up, -1.0, 0.0, 0.0);
    ASSERT_NE(ground->turbulence, nullptr);
    EXPECT_EQ(ground->turbulence->Kind, CLASSIC_TURB_WARP);
    Expect_Vector(ground->turbulence->Turbulence_Vector, 1.0, 2.0, 3.0);
    // octaves 20 is cut to the upper limit of 10, and the third fog's octaves 0 is raised to 1.
    // Neither is an error.
    EXPECT_EQ(ground->turbulence->Octaves, 10);
    EXPECT_FLOAT_EQ(ground->turbulence->Omega, 0.25f);
    EXPECT_FLOAT_EQ(ground->turbulence->Lambda, 3.0f);

    // A constant fog never reads its up vector: zero is kept as it is.
    Expect_Vector(zero_up->up, 0.0, 0.0, 0.0);
    // The third fog has octaves but no turbulence item. The octaves alone must create the record,
    // or the value would have nowhere to go.
    ASSERT_NE(zero_up->turbulence, nullptr);
    EXPECT_EQ(zero_up->turbulence->Octaves, 1);
}

TEST_F(Atmosphere, FogWarnings) {
    Mark();
    ASSERT_EQ(Parse("fog{distance 1 fog_type 3 up y translate x}"), OK);
    EXPECT_TRUE(Warned("Unknown fog type."));
    EXPECT_TRUE(Warned("A fog's up vector can't be translated."));
    // The unknown type is kept as written, so code that reads fog_type has to expect values
    // besides the named constants.
    EXPECT_EQ(Parsed_Scene.Fog->fog_type, 3);
    // The translation is dropped: had it been applied, y moved by x would be <1,1,0> before
    // normalising.
    Expect_Vector(Parsed_Scene.Fog->up, 0.0, 1.0, 0.0);
    // The bare distance is the old syntax there.
    Mark();
    ASSERT_EQ(Parse("#version 1.5;\nfog{20 rgb 1}"), OK);
    // FogItems expects this warning for the same bare distance; under version 1.5 it must be
    // absent, and the distance must be read all the same.
    EXPECT_FALSE(Warned("Should use distance keyword."));
    EXPECT_DOUBLE_EQ(Parsed_Scene.Fog->distance, 20.0);
}

TEST_F(Atmosphere, RainbowAnglesAndFrame) {
    ASSERT_EQ(Parse("rainbow{direction <0,0,-2> up <0,1,1> angle 42 width 2 distance 100 jitter 0.1\n"
                    "  arc_angle 120 color_map{[0 rgb 1][1 rgb 0]} color_map{[0 rgb 0][1 rgb 1]}}\n"
                    "rainbow{direction x falloff_angle 90}"),
              OK);
    const Rainbow* second = Parsed_Scene.Rainbow;
    ASSERT_NE(second, nullptr);
    const Rainbow* first = second->next;
    ASSERT_NE(first, nullptr);
    // The stored angle is the inner edge of the band and not its middle: 42 degrees less half the
    // width of 2 gives 41, in radians.
    EXPECT_NEAR(first->angle, 41.0 * M_PI / 180.0, 1e-15);
    EXPECT_NEAR(first->width, 2.0 * M_PI / 180.0, 1e-15);
    EXPECT_DOUBLE_EQ(first->distance, 100.0);
    EXPECT_DOUBLE_EQ(first->jitter, 0.1);
    // arc_angle alone: the falloff angle follows it, no falloff band.
    EXPECT_NEAR(first->arc_angle, 120.0 * M_PI / 360.0, 1e-15);
    // The arc angle is stored halved, 120 degrees as 60, which is 120 * pi / 360. The falloff
    // angle is compared exactly because it must be the same value, not one converted separately,
    // and the width is then exactly 0.
    EXPECT_DOUBLE_EQ(first->falloff_angle, first->arc_angle);
    EXPECT_DOUBLE_EQ(first->falloff_width, 0.0);
    // An orthonormal frame around the normalised antisolar direction.
    Expect_Vector(first->antisolar, 0.0, 0.0, -1.0);
    // The given up <0,1,1> loses its part along the viewing axis, <0,0,1>, which leaves <0,1,0>.
    Expect_Vector(first->up, 0.0, 1.0, 0.0);
    // right is up cross antisolar: <0,1,0> x <0,0,-1> = <-1,0,0>. With the factors exchanged it
    // would be +1 and the frame would be mirrored.
    Expect_Vector(first->right, -1.0, 0.0, 0.0);
    // The second map replaced the first (the fixture sees a leaked one).
    ASSERT_NE(first->colour_map, nullptr);
    EXPECT_EQ(first->colour_map->Type, GRADIENT_PATTERN);
    Expect_Vector(first->colour_map->Type_Data.Gradient, 1.0, 0.0, 0.0);
    ASSERT_NE(first->colour_map->Blend_Map, nullptr);
    // Entry 0 is black in the second map and white in the first, so a red of 0 tells which map was
    // kept.
    EXPECT_FLOAT_EQ(first->colour_map->Blend_Map->Entries[0].Vals.Colour_Value.Red, 0.0f);

    // falloff_angle alone is measured against the unconverted default arc.
    EXPECT_NEAR(second->falloff_angle, M_PI / 4.0, 1e-15);
    // 90 degrees are halved to pi/4 like the arc angle. The width is compared with the record's
    // own fields, which pins the subtraction without writing down the size of the default arc.
    EXPECT_DOUBLE_EQ(second->falloff_width, second->arc_angle - second->falloff_angle);
    EXPECT_EQ(second->colour_map, nullptr);
}

TEST_F(Atmosphere, SkySpheres) {
    Mark();
    ASSERT_EQ(Parse("sky_sphere{pigment{rgb 1}}\n"
                    "sky_sphere{pigment{rgb <1,0,0>} translate <1,2,3> pigment{rgb <0,0,1>}}"),
              OK);
    // One warning for the second; the second wins.
    const std::vector<std::string> warnings = Warnings();
    // Counted by hand from mark_, because Warned is a yes or no answer here. Two warnings would
    // mean that the first sky sphere, which replaces nothing, had warned too.
    int only_one = 0;
    for (size_t i = mark_; i < warnings.size(); i++)
        if (warnings[i].find("Only one sky-sphere allowed (last one will be used).") != std::string::npos) only_one++;
    EXPECT_EQ(only_one, 1);
    const Skysphere* sky = Parsed_Scene.Skysphere;
    ASSERT_NE(sky, nullptr);
    // The first sky sphere's pigment must be gone; had the two statements been merged, the count
    // would be 3. Pigments keep the order of the text.
    ASSERT_EQ(sky->count, 2);
    EXPECT_FLOAT_EQ(sky->pigments[0]->Colour_Value.Red, 1.0f);
    EXPECT_FLOAT_EQ(sky->pigments[0]->Colour_Value.Blue, 0.0f);
    EXPECT_FLOAT_EQ(sky->pigments[1]->Colour_Value.Blue, 1.0f);
    ASSERT_NE(sky->trans, nullptr);
    // Row 3 of the matrix holds the translation, so <1,2,3> is found at [3][0] to [3][2].
    EXPECT_DOUBLE_EQ(sky->trans->matrix[3][0], 1.0);
    EXPECT_DOUBLE_EQ(sky->trans->matrix[3][2], 3.0);
    EXPECT_FALSE(Warned("Alpha channel output is enabled"));

    // The options are global, so the flag has to be set before Parse is called; it is or-ed in to
    // leave the other flags as they are.
    Current_Options.Option_Flags |= OUTPUT_ALPHA;
    Mark();
    ASSERT_EQ(Parse("sky_sphere{pigment{rgb 1}}"), OK);
    EXPECT_TRUE(Warned("Alpha channel output is enabled, so the skysphere will only be visible in reflections."));
}

// Densities are read on their own here until media statements hold them.
TEST_F(Atmosphere, DensitiesGoToTheHeadOfTheirList) {
    // Three densities lie one after another in a single text, and the Parse_Density calls below
    // take them in turn. The third is broken, as its last rgb has no value, and has to stand last
    // because the fatal error ends the reading.
    Open("spherical density_map{[0 rgb 0][0.5 checker density{rgb 1} density{rgb 0.5}][1 hexagon density{rgb 1}]}\n"
         "rgb <1,0,0>\n"
         "spherical density_map{[0 rgb 1][1 rgb ]}");
    Pigment* list = nullptr;
    // Each call puts its density at the head, so after the second call the list is the plain rgb
    // one, then spherical.
    ASSERT_EQ(Fatal([&] {
                  Parse_Density(&list);
                  Parse_Density(&list);
              }),
              "(no fatal error)");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Type, PLAIN_PATTERN);
    EXPECT_FLOAT_EQ(list->Colour_Value.Red, 1.0f);
    const Pigment* first = static_cast<const Pigment*>(list->Next);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Next, nullptr);
    EXPECT_EQ(first->Type, SPHERICAL_PATTERN);
    const Blend_Map* map = first->Blend_Map;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Map_Type, DENSITY_MAP);
    ASSERT_EQ(map->Number_Of_Entries, 3);
    // A density list of a checker entry, and a hexagon with its missing
    // entries left empty.
    const Pigment* checker = map->Entries[1].Vals.Pigment;
    ASSERT_NE(checker, nullptr);
    ASSERT_NE(checker->Blend_Map, nullptr);
    EXPECT_EQ(checker->Blend_Map->Map_Type, DENSITY_MAP);
    ASSERT_EQ(checker->Blend_Map->Number_Of_Entries, 2);
    EXPECT_FLOAT_EQ(checker->Blend_Map->Entries[1].Vals.Pigment->Colour_Value.Red, 0.5f);
    const Pigment* hexagon = map->Entries[2].Vals.Pigment;
    ASSERT_NE(hexagon->Blend_Map, nullptr);
    // A hexagon has three cells, so three entries exist although one density was given. The
    // unfilled ones are null and have to be tested before use.
    ASSERT_EQ(hexagon->Blend_Map->Number_Of_Entries, 3);
    EXPECT_NE(hexagon->Blend_Map->Entries[0].Vals.Pigment, nullptr);
    EXPECT_EQ(hexagon->Blend_Map->Entries[1].Vals.Pigment, nullptr);
    // A density cut short frees itself and leaves the list as it was.
    EXPECT_NE(Fatal([&] { Parse_Density(&list); }), "(no fatal error)");
    // A third density hung in before the failure would have moved the old head to second place,
    // and list->Next would no longer be first.
    EXPECT_EQ(list->Next, first);
    // Frees the chain from its head: the older density is reached through Next and must not be
    // destroyed separately. This stands last because first, map and the entry pointers all lead
    // into the list.
    Destroy_Pigment(list);
}

TEST_F(Atmosphere, MediaChecks) {
    struct Case {
        const char* items;
        const char* fatal;
    };
    // method accepts 1 to 3, so 0 and 4 are tried. confidence must lie strictly between 0 and 1,
    // so both ends are refused, while 0.999 passes further down. The last row breaks off in a
    // second density while a first one already hangs in the media.
    const Case cases[] = {
        {"samples 5,2", "Maximum number of samples per interval smaller than minimum number."},
        {"samples 0", "At least one sample per interval is needed in media."},
        {"intervals 0", "At least one interval is needed in media."},
        {"method 4", "Sample method choices are 1, 2, or 3."},
        {"method 0", "Sample method choices are 1, 2, or 3."},
        {"confidence 1", "Illegal confidence value in media."},
        {"confidence 0", "Illegal confidence value in media."},
        {"aa_threshold 0", "aa_threshold in media must be greater than zero."},
        {"aa_level 0", "aa_level in media must be at least one."},
        // Deeper levels would recurse past the stack (2^level samples each).
        {"aa_level 1000000", "aa_level in media must be at most 30."},
        {"scattering{1, rgb 1 eccentricity 0.5}", "Eccentricity cannot be used with this scattering type."},
        {"density{spherical} density{rgb }", "Expected"},
    };
    for (const Case& c : cases) {
        const std::string block = std::string("media{") + c.items + "}";
        // A result of 0 means that the message begins with the row's text, which lets the last row
        // give just the first word of its message.
        EXPECT_EQ(Parse(block).find(c.fatal), 0u) << block;
        EXPECT_EQ(Parse("sphere{0,1 hollow interior{" + block + "}}").find(c.fatal), 0u) << block;
    }
    // A sample count whose threshold list is beyond any use is refused
    // before the list is made: 10^6 entries took most of an hour to
    // compute, and 10^9 would be a block of 8 GB.
    for (const char* samples : {"samples 2, 1000000", "samples 1000000000", "samples 1, 100001"}) {
        // The texts pass the limit in different ways: through the maximum, through a single value
        // that sets both counts, and by one, with 100001. The refusal has to come during the
        // parse, before the thresholds are computed, or the test would run for a very long time
        // instead of failing.
        const std::string huge = std::string("media{") + samples + "}";
        for (const std::string& scene : {huge, "sphere{0,1 hollow interior{" + huge + "}}"})
            EXPECT_EQ(Parse(scene), "samples in media must be at most 100000 per interval.") << scene;
    }
    EXPECT_EQ(Parse("media{confidence 0.999 samples 1,1}"), OK);
    Mark();
    ASSERT_EQ(Parse("media{scattering{6, rgb 1}}"), OK);
    EXPECT_TRUE(Warned("Unknown atmospheric scattering type."));
    EXPECT_EQ(Parsed_Scene.Atmosphere->scattering_type, 6);
}

TEST_F(Atmosphere, MediaItemsAndDefaults) {
    ASSERT_EQ(Parse("media{samples 3 scattering{5, rgb <0.1,0.2,0.3> extinction 0.25 eccentricity 0.5}\n"
                    "  absorption rgb 0.5 emission rgb <1,0,0> collect off jitter 0.5 ratio 0.7 variance 0.01\n"
                    "  aa_threshold 0.2 aa_level 4 density{spherical} translate x density{bozo}}\n"
                    "media{method 2}"),
              OK);
    const Media* second = Parsed_Scene.Atmosphere;
    ASSERT_NE(second, nullptr);
    const Media* first = second->next;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->next, nullptr);
    // The defaults of a current scene.
    EXPECT_EQ(second->intervals, 1);
    // A current scene takes one interval of ten samples; the version 3.1 scene at the end of this
    // test takes ten intervals of one sample.
    EXPECT_EQ(second->min_samples, 10);
    EXPECT_EQ(second->max_samples, 10);
    EXPECT_EQ(second->sample_method, 2);
    // The first media names no method, so 3 is the default; the second asked for 2.
    EXPECT_EQ(first->sample_method, 3);
    // samples alone sets both counts.
    EXPECT_EQ(first->min_samples, 3);
    EXPECT_EQ(first->max_samples, 3);
    EXPECT_EQ(first->scattering_type, HENYEY_GREENSTEIN_SCATTERING);
    EXPECT_FLOAT_EQ(first->scattering.Green, 0.2f);
    EXPECT_DOUBLE_EQ(first->eccentricity, 0.5);
    EXPECT_DOUBLE_EQ(first->scattering_extinction, 0.25);
    EXPECT_FLOAT_EQ(first->absorption.Blue, 0.5f);
    EXPECT_FLOAT_EQ(first->emission.Red, 1.0f);
    EXPECT_FLOAT_EQ(first->emission.Green, 0.0f);
    // The field has the opposite sense of the keyword: collect off sets it to 1, and leaving
    // collect out gives 0.
    EXPECT_EQ(first->ignore_photons, 1);
    EXPECT_EQ(second->ignore_photons, 0);
    EXPECT_DOUBLE_EQ(first->jitter, 0.5);
    EXPECT_DOUBLE_EQ(first->ratio, 0.7);
    EXPECT_DOUBLE_EQ(first->variance, 0.01);
    EXPECT_DOUBLE_EQ(first->aa_threshold, 0.2);
    EXPECT_EQ(first->aa_level, 4);
    // Densities newest first; a transform reaches only the densities before it.
    const Pigment* bozo = first->density;
    ASSERT_NE(bozo, nullptr);
    EXPECT_EQ(bozo->Type, BOZO_PATTERN);
    EXPECT_EQ(bozo->Warps, nullptr);
    const TPattern* spherical = bozo->Next;
    ASSERT_NE(spherical, nullptr);
    EXPECT_EQ(spherical->Type, SPHERICAL_PATTERN);
    ASSERT_NE(spherical->Warps, nullptr);
    ASSERT_EQ(spherical->Warps->Kind, TRANSFORM_WARP);
    // The cast is valid because Kind has just been checked. The matrix is that of the translation
    // as written: translate x gives +1, where its inverse would give -1.
    EXPECT_DOUBLE_EQ(static_cast<const Transform_Warp*>(spherical->Warps)->Warp_Transform.matrix[3][0], 1.0);
    EXPECT_EQ(spherical->Next, nullptr);

    // An older scene keeps the record's own defaults.
    ASSERT_EQ(Parse("#version 3.1;\nmedia{}"), OK);
    const Media* old = Parsed_Scene.Atmosphere;
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->intervals, 10);
    EXPECT_EQ(old->min_samples, 1);
    EXPECT_EQ(old->max_samples, 1);
    EXPECT_EQ(old->sample_method, 1);
}

// Two media in one interior form a list of their own, newest first: the absorbing one, written
// second, is the head.
TEST_F(Atmosphere, InteriorsHoldTheirMedia) {
    ASSERT_EQ(Parse("sphere{0,1 hollow interior{media{emission 1} media{absorption 1}}}"), OK);
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    const Media* media = interior->Media;
    ASSERT_NE(media, nullptr);
    EXPECT_FLOAT_EQ(media->absorption.Red, 1.0f);
    ASSERT_NE(media->next, nullptr);
    EXPECT_FLOAT_EQ(media->next->emission.Red, 1.0f);
    EXPECT_EQ(media->next->next, nullptr);
}

// Declared values of the six kinds: each block may start from a copy of an
// identifier of its kind, identifiers are copied (also over and over in a
// loop, through macros and arrays) and freed by #undef or redefinition (the
// fixture sees any leak). A declared rainbow used again keeps its band.
TEST_F(Atmosphere, DeclaredValuesOfEveryKind) {
    // The loop declares the names from themselves three times, so a new value has to be built from
    // the old one before the old one is freed. The names are undefined or redefined before the
    // scene text ends, so the records checked below must own what they hold. The #ifdef lines turn
    // a name that is still defined into a fatal error, which the comparison with OK then reports.
    ASSERT_EQ(Parse("#declare F = fog{distance 3 rgb <0,0,1>}\n"
                    "#declare R = rainbow{angle 42 width 2 direction z arc_angle 120}\n"
                    "#declare Sky = sky_sphere{pigment{rgb <1,0,0>}}\n"
                    "#declare M = media{intervals 2}\n"
                    "#declare D = density{spherical}\n"
                    "#declare I = interior{ior 1.5 media{M}}\n"
                    "#declare N = 0;\n"
                    "#while (N < 3)\n"
                    "  #declare F = fog{F} #declare R = rainbow{R} #declare Sky = sky_sphere{Sky}\n"
                    "  #declare M = media{M} #declare D = density{D} #declare I = interior{I}\n"
                    "  #declare Rainbows = array[2] {R, R} #declare Densities = array[1] {D}\n"
                    "  #declare N = N + 1;\n"
                    "#end\n"
                    "#macro Use(Fg, Rb) fog{Fg fog_type 1} rainbow{Rb} #end\n"
                    "Use(F, Rainbows[1])\n"
                    "sky_sphere{Sky}\n"
                    "media{M samples 3}\n"
                    "media{density{Densities[0]}}\n"
                    "sphere{0,1 hollow interior{I}}\n"
                    "#undef F #undef R #undef Sky #undef M #undef D\n"
                    "#declare I = 1;\n"
                    "#ifdef (F) #error \"F\" #end #ifdef (D) #error \"D\" #end\n"),
              OK);
    const Fog* fog = Parsed_Scene.Fog;
    ASSERT_NE(fog, nullptr);
    EXPECT_EQ(fog->next, nullptr);
    EXPECT_DOUBLE_EQ(fog->distance, 3.0);
    EXPECT_FLOAT_EQ(fog->colour.Blue, 1.0f);
    const Rainbow* rainbow = Parsed_Scene.Rainbow;
    ASSERT_NE(rainbow, nullptr);
    // 41 degrees is 42 less half the width. The rainbow has been copied three times in the loop
    // and again through the array and the macro; a copy that took off the half width once more
    // would lose a degree each time.
    EXPECT_NEAR(rainbow->angle, 41.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(rainbow->width, 2.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(rainbow->falloff_width, 0.0, 1e-12);
    ASSERT_NE(Parsed_Scene.Skysphere, nullptr);
    ASSERT_EQ(Parsed_Scene.Skysphere->count, 1);
    EXPECT_FLOAT_EQ(Parsed_Scene.Skysphere->pigments[0]->Colour_Value.Red, 1.0f);
    const Media* with_density = Parsed_Scene.Atmosphere;
    ASSERT_NE(with_density, nullptr);
    ASSERT_NE(with_density->density, nullptr);
    EXPECT_EQ(with_density->density->Type, SPHERICAL_PATTERN);
    EXPECT_EQ(with_density->density->Next, nullptr);
    const Media* copied = with_density->next;
    ASSERT_NE(copied, nullptr);
    // intervals 2 comes from M and samples 3 from the block that copies it: items after the
    // identifier change the copy.
    EXPECT_EQ(copied->intervals, 2);
    EXPECT_EQ(copied->min_samples, 3);
    EXPECT_EQ(copied->max_samples, 3);
    const Interior* interior = Parsed_Scene.Objects->Object_Interior;
    ASSERT_NE(interior, nullptr);
    EXPECT_FLOAT_EQ(interior->IOR, 1.5f);
    ASSERT_NE(interior->Media, nullptr);
    EXPECT_EQ(interior->Media->intervals, 2);
    EXPECT_EQ(interior->Media->next, nullptr);
    // Errors inside a copied block free the copy; a kind may not change in
    // an array.
    EXPECT_EQ(Parse("#declare F = fog{distance 1}\nfog{F fog_type 2 up 0}"), "Fog's up vector is zero.");
    // The valid 2 taken over from M does not spare the block's own value from the check.
    EXPECT_EQ(Parse("#declare M = media{intervals 2}\n#declare N = media{M intervals 0}"),
              "At least one interval is needed in media.");
    // The first element fixes the kind of the array, so the media in second place is refused.
    EXPECT_EQ(Parse("#declare A = array[2] {fog{distance 1}, media{}}"),
              "Attempted to redefine fog identifier as media identifier.");
}

}  // namespace
