// Media, interior and atmosphere statements run through the program: the
// messages on standard error (line breaks removed) and a rendered fog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

class AtmosphereScene : public ::testing::Test {
protected:
    std::string Run(const std::string& scene, std::vector<std::string> args) {
        return vyr_test::join_lines(vyr_test::run_scene(cwd_, home_, scene, args).err);
    }

    vyr_test::TempDir cwd_, home_;
};

TEST_F(AtmosphereScene, MessagesReachTheConsole) {
    struct Case {
        const char* scene;
        const char* option;     // one extra option, or ""
        const char* shown;      // must appear on standard error
        const char* not_shown;  // must not (null: no check)
    };
    const Case cases[] = {
        {"sphere{0,1 hollow interior{media{samples 5,2}}}", "",
         "Maximum number of samples per interval smaller than minimum number.", nullptr},
        {"media{confidence 1}", "", "Illegal confidence value in media.", nullptr},
        {"media{scattering{6, rgb 1}}", "", "Unknown atmospheric scattering type.", nullptr},
        {"sphere{0,1 interior{dispersion_samples 1}}", "", "Dispersion samples minimum is 2.", nullptr},
        {"fog{20 rgb 1}", "", "Should use distance keyword.", nullptr},
        {"fog{20 rgb 1}", "+MV1.5", "No objects in scene.", "Should use distance keyword."},
        {"fog{fog_type 2 fog_alt 1 distance 1 up 0}", "", "Fog's up vector is zero.", nullptr},
        {"fog{distance 1 up 0}", "", "No objects in scene.", "Fog's up vector is zero."},
        {"rainbow{direction z up z}", "", "Rainbow's up and direction vector are co-linear.", nullptr},
        {"sky_sphere{pigment{rgb 1}}", "+UA",
         "Alpha channel output is enabled, so the skysphere will only be visible in reflections.", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-F", "+W16", "+H16"};
        if (*c.option != '\0') args.push_back(c.option);
        args.push_back("s.vyr");
        const std::string err = Run(c.scene, args);
        EXPECT_NE(err.find(c.shown), std::string::npos) << c.scene << " " << c.option;
        if (c.not_shown != nullptr) {
            EXPECT_EQ(err.find(c.not_shown), std::string::npos) << c.scene;
        }
    }
}

// Every pixel of a 16 x 16 render of the scene has the colour.
void Expect_Filled(const std::string& png_file, int red, int green, int blue) {
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(png_file);
    ASSERT_EQ(png.rows.size(), 16u);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const std::vector<int> pixel = png.Pixel(x, y);
            ASSERT_GE(pixel.size(), 3u);
            EXPECT_EQ(pixel[0], red);
            EXPECT_EQ(pixel[1], green);
            EXPECT_EQ(pixel[2], blue);
        }
}

TEST_F(AtmosphereScene, AConstantFogFillsAnEmptyScene) {
    Run("fog{distance 1 rgb <0,0,1>}", {"+W16", "+H16", "+FN", "+Oout.png", "s.vyr"});
    Expect_Filled(cwd_.file("out.png"), 0, 0, 255);
    // An unknown fog type is kept and renders as a constant fog.
    Run("fog{distance 1 fog_type 3 rgb <0,0,1>}", {"+W16", "+H16", "+FN", "+Ounknown.png", "s.vyr"});
    Expect_Filled(cwd_.file("unknown.png"), 0, 0, 255);
}

// Declared fogs and sky spheres, copied and freed on the way, render as the
// ones written in place.
TEST_F(AtmosphereScene, DeclaredAtmosphereRenders) {
    Run("#declare F = fog{distance 1 rgb <0,0,1>}\n#declare G = F;\n#undef F\nfog{G}",
        {"+W16", "+H16", "+FN", "+Ofog.png", "s.vyr"});
    Expect_Filled(cwd_.file("fog.png"), 0, 0, 255);
    Run("#declare S = sky_sphere{pigment{rgb <1,0,0>}}\n#declare N = 0;\n"
        "#while (N < 3) #declare S = sky_sphere{S} #declare N = N + 1; #end\nsky_sphere{S}",
        {"+W16", "+H16", "+FN", "+Osky.png", "s.vyr"});
    Expect_Filled(cwd_.file("sky.png"), 255, 0, 0);
}

}  // namespace
