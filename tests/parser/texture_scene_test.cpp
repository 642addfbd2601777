// Scene files with directives, textures, warps, global settings and
// #default run through the program: the messages on standard error (line
// breaks removed) and a rendered picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

using vyr_test::TempDir;

// Each test passes a scene text to Run, gets back the joined error text and searches it with Has.
// Most tests loop over a table of Scene_Case rows, some of whose scenes are built by Nested_Ifs
// and Pigment_Map_Of to sit on either side of a limit. Googletest makes a fresh fixture, and so
// fresh directories, for every test, and an include file has to be written to cwd_ before the Run
// that reads it. The last test ignores the messages and decodes the picture its run leaves in
// cwd_.
class TextureScene : public ::testing::Test {
protected:
    // A caller's args replace the whole default list, so they must name s.vyr again. Joining the
    // lines lets a message that the console wrapped be found in one piece. Only the error text is
    // returned; the exit status is dropped.
    std::string Run(const std::string& scene, std::vector<std::string> args = {"-F", "+W16", "+H16", "s.vyr"}) {
        return vyr_test::join_lines(vyr_test::run_scene(cwd_, home_, scene, args).err);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    TempDir cwd_, home_;
};

struct Scene_Case {
    std::string scene;
    // An empty string is found in every text, so "" means that no message is required.
    const char* shown;      // must appear on standard error
    const char* not_shown;  // must not (null: no check)
};

// All the conditionals are open at once when the sphere is reached: depth 2 gives "#if (1) #if (1)
// sphere{0,1} #end #end".
std::string Nested_Ifs(int depth) {
    std::string text;
    for (int i = 0; i < depth; i++) text += "#if (1) ";
    text += "sphere{0,1}";
    for (int i = 0; i < depth; i++) text += " #end";
    return text;
}

// The entries are identical, so only their number can decide the outcome. The three closing braces
// end the map, the pigment and the sphere.
std::string Pigment_Map_Of(int entries) {
    std::string text = "sphere{0,1 pigment{gradient x pigment_map{";
    for (int i = 0; i < entries; i++) text += "[0.5 rgb 1]";
    return text + "}}}";
}

// Tells whether a directive kept the sphere: as shown text it means the sphere was skipped, as
// not_shown that it was parsed.
const char* const NO_OBJECTS = "No objects in scene.";

TEST_F(TextureScene, DirectivesChooseTheObjects) {
    // The loop opens in the scene, but its #end stands in w.inc, so the two are in different
    // files.
    std::string unclosed_while = "#while (1) #include \"w.inc\"\n";
    cwd_.write("w.inc", "#end\n");
    // The first two rows bracket the size below which a condition counts as false: 0.5e-10 skips
    // the sphere, 2e-10 keeps it. In the #switch row, case 1 has no #break, so control falls
    // through to the sphere of case 2. Nesting passes at 199 and fails at 200.
    const Scene_Case cases[] = {
        {"#if (0.5e-10) sphere{0,1} #end", NO_OBJECTS, nullptr},
        {"#if (2e-10) sphere{0,1} #end", "", NO_OBJECTS},
        {"#switch (1) #case (1) #case (2) sphere{0,1} #break #end", "", NO_OBJECTS},
        {Nested_Ifs(199), "", "Too many nested conditionals or macros."},
        {Nested_Ifs(200), "Too many nested conditionals or macros.", nullptr},
        {"#else", "Mis-matched '#else'.", nullptr},
        {"#if (1) sphere{0,1}", "End of file reached but #end expected.", nullptr},
        {unclosed_while, "#while loop did not end in file where it started.", nullptr},
        {"#ifdef (sphere) sphere{0,1} #end", NO_OBJECTS, nullptr},
    };
    for (const Scene_Case& c : cases) {
        const std::string err = Run(c.scene);
        // The scene is cut to 80 characters because Nested_Ifs(200) alone is 2611 characters long.
        EXPECT_TRUE(Has(err, c.shown)) << c.scene.substr(0, 80) << "\n" << err;
        // The null test must come first: Has takes a std::string, which cannot be built from a
        // null pointer.
        if (c.not_shown != nullptr) {
            EXPECT_FALSE(Has(err, c.not_shown)) << c.scene.substr(0, 80) << "\n" << err;
        }
    }
}

TEST_F(TextureScene, TextureErrorsAndWarningsReachTheConsole) {
    // Shared by the first two rows, which must agree on the text: 257 entries have to produce it,
    // 256 must not.
    const char* const too_many = "Too many entries in map. The maximum is 256 entries per map.";
    const Scene_Case cases[] = {
        {Pigment_Map_Of(257), too_many, nullptr},
        {Pigment_Map_Of(256), "", too_many},
        {"sphere{0,1 pigment{checker color_map{[0 rgb 0][1 rgb 1]}}}", "Cannot use color_map with this pattern type.",
         nullptr},
        {"sphere{0,1 pigment{average}}", "Average must have map.", nullptr},
        {"sphere{0,1 texture{gradient x}}", "Patterned texture must have texture_map.", nullptr},
        {"sphere{0,1 pigment{facets}}", "Keyword 'facets' can only be used in a normal statement.", nullptr},
        {"sphere{0,1 pigment{agate brick_size 1}}", "Keyword 'brick_size' cannot be used with non-brick.", nullptr},
        {"sphere{0,1 pigment{bozo noise_generator 4}}", "Value for noise_generator must be 0, 1, 2, or 3.", nullptr},
        {"sphere{0,1 pigment{mandel 10 exponent 34}}",
         "Invalid mandel pattern exponent found. Supported exponents are 2 to 33. Using default exponent 2.", nullptr},
        {"sphere{0,1 pigment{slope{<0,1,0>, 0.5, 0.5}}}", "Zero slope range, ignoring.", nullptr},
        {"sphere{0,1 pigment{slope}}", "Zero length for both slope and gradient.", nullptr},
        {"sphere{0,1 finish{roughness 0}}", "Zero roughness used.", nullptr},
        {"sphere{0,1 finish{reflection{0.5 fresnel 2}}}", "fresnel must be true or false", nullptr},
        {"sphere{0,1 pigment{bozo warp{repeat <1,1,0>}}}", "Can only repeat along 1 axis.", nullptr},
        {"sphere{0,1 pigment{bozo warp{repeat 0}}}", "No axis specified in repeat.", nullptr},
        {"sphere{0,1 pigment{bozo warp{black_hole 0, 1 repeat x}}}",
         "Black Hole repeat vector X too small ; increased to 2", nullptr},
        {"sphere{0,1 texture{pigment{rgb 1}} texture{checker texture{pigment{rgb 0}}}}",
         "Cannot layer a patterned texture over another.", nullptr},
        {"#default{texture{tiles{texture{pigment{rgb 1}} tile2 texture{pigment{rgb 0}}}}}",
         "Default texture cannot be material map or tiles.", nullptr},
    };
    for (const Scene_Case& c : cases) {
        const std::string err = Run(c.scene);
        EXPECT_TRUE(Has(err, c.shown)) << c.scene.substr(0, 80) << "\n" << err;
        if (c.not_shown != nullptr) {
            EXPECT_FALSE(Has(err, c.not_shown)) << c.scene.substr(0, 80) << "\n" << err;
        }
    }
}

TEST_F(TextureScene, AreaLightOrientWarnsInOrder) {
    // One light triggers all three warnings: it is not declared circular, its sample sizes 1 and 4
    // differ, and one of them is 1.
    const std::string err = Run("light_source{0,1 area_light x,y,1,4 orient} sphere{0,1}");
    const size_t orient = err.find("Orient can only be used with circular area lights. This area light is now circular.");
    const size_t sizes = err.find("When using orient, the two sample sizes for the area light should be equal.");
    const size_t samples = err.find("Circular area lights must have more than one sample along each axis.");
    // These stop the test, because npos is the largest size_t and a missing later message would
    // otherwise pass the order checks below.
    ASSERT_NE(orient, std::string::npos) << err;
    ASSERT_NE(sizes, std::string::npos) << err;
    ASSERT_NE(samples, std::string::npos) << err;
    EXPECT_LT(orient, sizes);
    EXPECT_LT(sizes, samples);
}

TEST_F(TextureScene, GlobalSettingsCheckTheirValues) {
    // Several values lie just outside their range, such as 1601 against a maximum of 1600 and 0
    // against a minimum of 1.
    const Scene_Case cases[] = {
        {"global_settings{max_trace_level 300} sphere{0,1}",
         "Maximum max_trace_level is 256 but 300 was specified. Going to use max_trace_level 256.", nullptr},
        {"global_settings{radiosity{count 1601}}", "Radiosity count can not be more than 1600.", nullptr},
        {"global_settings{radiosity{nearest_count 0}}", "Radiosity nearest count must be a value from 1 to 20.",
         nullptr},
        {"global_settings{noise_generator 4}", "Value for noise_generator in global_settings must be 1, 2, or 3.",
         nullptr},
        {"global_settings{charset latin}", "Expected 'charset type', undeclared identifier 'latin' found instead",
         nullptr},
        {"global_settings{photons{gather 20, 10}}", "min_gather_count must be less than max_gather_count.", nullptr},
        {"global_settings{radiosity{}} sphere{0,1}", "", "In Vyr-Lux 3.5 and later a radiosity{}-block"},
    };
    for (const Scene_Case& c : cases) {
        const std::string err = Run(c.scene, {"-F", "+W16", "+H16", "+Q9", "s.vyr"});
        EXPECT_TRUE(Has(err, c.shown)) << c.scene << "\n" << err;
        if (c.not_shown != nullptr) {
            EXPECT_FALSE(Has(err, c.not_shown)) << c.scene << "\n" << err;
        }
    }
    // The counterpart of the table's last row: the same scene gives no radiosity message at +Q9
    // but must give it at +Q8.
    const std::string err = Run("global_settings{radiosity{}} sphere{0,1}", {"-F", "+W16", "+H16", "+Q8", "s.vyr"});
    EXPECT_TRUE(Has(err, "In Vyr-Lux 3.5 and later a radiosity{}-block will automatically")) << err;
}

TEST_F(TextureScene, ARedSphereRendersRedOnBlack) {
    // The error text is not used here; +Oout.png names the file that is decoded next.
    Run("camera{location -3*z look_at 0} light_source{<2,2,-3>,1} sphere{0,1 pigment{rgb <1,0,0>}}",
        {"+W32", "+H32", "+FN", "+Oout.png", "s.vyr"});
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd_.file("out.png"));
    // Stops the test before Pixel is asked for rows that a short picture would not have.
    ASSERT_EQ(png.rows.size(), 32u);
    const std::vector<int> centre = png.Pixel(16, 16);
    // Only some red is required, since its exact strength depends on the shading; green and blue
    // must be exactly zero.
    EXPECT_GT(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    // The corners lie outside the sphere's outline and show the background. Only the first three
    // channels are compared, so a further one would not matter.
    for (const auto& corner : {png.Pixel(0, 0), png.Pixel(31, 0), png.Pixel(0, 31), png.Pixel(31, 31)})
        EXPECT_EQ(std::vector<int>(corner.begin(), corner.begin() + 3), (std::vector<int>{0, 0, 0}));
}

}  // namespace
