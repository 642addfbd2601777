// The program with photons: the caustic under a glass sphere and its
// statistics, a photon map saved and loaded back, and the messages of
// scenes whose photon maps cannot be made or read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

using vyr_test::flatten_spaces;

// The glass sphere over a white plane, seen at one pixel under the sphere.
std::string Caustic_Scene(const std::string& photons_block) {
    // The camera aims at the origin, which lies straight below both the sphere's centre and the
    // light. An empty photons_block leaves global_settings out altogether, which gives the same
    // scene without a photon map.
    return "camera { location <0,1,-3> look_at 0 }\n"
           "light_source { <0,10,0> color rgb 1 }\n"
           "plane { y, 0 pigment { rgb 1 } }\n"
           "sphere { <0,2,0>, 1 pigment { rgbf 1 } interior { ior 1.5 }\n"
           "  photons { target refraction on reflection off } }\n" +
           (photons_block.empty() ? "" : "global_settings { photons { " + photons_block + " } }\n");
}

// Each test has its own working and home directories. Render leaves an image in the first and the
// console text in text_, which Red and Says then examine.
class PhotonProgram : public ::testing::Test {
protected:
    // A second call in one test overwrites scene.vyr and text_ but keeps the other files, so a map
    // saved by one run is there for the next to load. Says therefore speaks only of the latest
    // run.
    vyr_test::RunResult Render(const std::string& scene, const std::string& output) {
        cwd_.write("scene.vyr", scene);
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 300;
        vyr_test::RunResult run = vyr_test::run_vyrlux({"+Iscene.vyr", "+W1", "+H1", "-D", "+O" + output}, options);
        text_ = run.out + run.err;
        return run;
    }
    // An image without rows gives -1, which no colour channel can hold, so comparisons with 178
    // fail instead of reading a missing pixel.
    int Red(const std::string& output) const {
        const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd_.file(output));
        return png.rows.empty() ? -1 : png.Pixel(0, 0)[0];
    }
    // Both texts go through the same flattening, so the wanted text may itself contain a line
    // break.
    bool Says(const std::string& text) const {
        return flatten_spaces(text_).find(flatten_spaces(text)) != std::string::npos;
    }

    vyr_test::TempDir cwd_, home_;
    std::string text_;
};

TEST_F(PhotonProgram, CausticBrightensThePlaneUnderTheSphere) {
    ASSERT_EQ(Render(Caustic_Scene(""), "plain.png").status, 0) << text_;
    // The filtering sphere passes the direct light.
    EXPECT_EQ(Red("plain.png"), 178);
    EXPECT_FALSE(Says("Number of photons shot"));

    ASSERT_EQ(Render(Caustic_Scene("count 20000"), "caustic.png").status, 0) << text_;
    // 178 is the value of the direct light alone, checked above, so anything greater is light the
    // photons brought.
    EXPECT_GT(Red("caustic.png"), 178);
    EXPECT_TRUE(Says("Number of photons shot"));
    EXPECT_TRUE(Says("Surface photons stored"));
    EXPECT_TRUE(Says("Gather function called"));
}

TEST_F(PhotonProgram, SavedMapLoadsBackToTheSameImage) {
    ASSERT_EQ(Render(Caustic_Scene("count 20000 save_file \"x.ph\""), "saved.png").status, 0) << text_;
    ASSERT_TRUE(cwd_.exists("x.ph"));
    // This scene gives no count: its photons come from the file the first run left in cwd_.
    ASSERT_EQ(Render(Caustic_Scene("load_file \"x.ph\""), "loaded.png").status, 0) << text_;
    EXPECT_FALSE(Says("Number of photons shot"));
    EXPECT_EQ(cwd_.read("saved.png"), cwd_.read("loaded.png"));
    // Equality alone would also hold if both images lacked the caustic.
    EXPECT_GT(Red("loaded.png"), 178);
}

TEST_F(PhotonProgram, MapsThatCannotBeMadeOrRead) {
    const std::string shadowless =
        "camera { location <0,1,-3> look_at 0 }\n"
        "light_source { <0,10,0> color rgb 1 shadowless }\n"
        "sphere { <0,2,0>, 1 pigment { rgbf 1 } interior { ior 1.5 } photons { target refraction on } }\n"
        "global_settings { photons { count 1000 save_file \"x.ph\" } }\n";
    // Having nothing to save does not fail the render, whereas the missing file to load below
    // does.
    EXPECT_EQ(Render(shadowless, "a.png").status, 0) << text_;
    EXPECT_TRUE(Says("Could not save photon map - no photons!")) << text_;
    EXPECT_FALSE(cwd_.exists("x.ph"));

    EXPECT_NE(Render(Caustic_Scene("load_file \"nosuch.ph\""), "b.png").status, 0);
    EXPECT_TRUE(Says("Could not load photon map (nosuch.ph)")) << text_;
}

// The photon map file opens through the permission checks: outside the
// permitted paths saving and loading are the refusals' fatal errors, and
// nothing is written.
TEST_F(PhotonProgram, MapFilesOutsideThePermittedPathsAreRefused) {
    // The configuration must be in place before the first Render. It permits only the working
    // directory, so both its parent and home_ are out of bounds.
    std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
    home_.write(".vyrlux/3.6/vyrlux.conf",
                "[File I/O Security]\nrestricted\n[Permitted Paths]\nread+write* = " + cwd_.path() + "\n");
    const std::filesystem::path parent = std::filesystem::canonical(cwd_.path()).parent_path();
    // The parent directory may be shared, so the name carries that of the working directory: for
    // /tmp/abc the map would be /tmp/x-abc.ph.
    const std::string name = "x-" + std::filesystem::path(cwd_.path()).filename().string() + ".ph";
    // The tail common to both refusals, starting with the quote that closes the path.
    const std::string conf = "' is not permitted.  Check the configuration in '" + home_.file(".vyrlux/3.6/vyrlux.conf");
    EXPECT_EQ(Render(Caustic_Scene("count 1000 save_file \"../" + name + "\""), "a.png").status, 1);
    // The console breaks long lines anywhere: the text is searched joined.
    EXPECT_NE(vyr_test::join_lines(text_).find("Writing to '" + (parent / name).string() + conf), std::string::npos)
        << text_;
    EXPECT_FALSE(std::filesystem::exists(parent / name));

    // The file has to exist: canonical() throws on a missing path, and the refusal cannot then be
    // put down to an absent file.
    home_.write(name, "");
    const std::string outside = home_.file(name);
    EXPECT_EQ(Render(Caustic_Scene("load_file \"" + outside + "\""), "b.png").status, 1);
    EXPECT_NE(vyr_test::join_lines(text_).find("Reading from '" + std::filesystem::canonical(outside).string() + conf),
              std::string::npos)
        << text_;
}

TEST_F(PhotonProgram, PassThroughOnARefractingTargetTurnsRefractionOff) {
    const std::string scene =
        "camera { location <0,1,-3> look_at 0 }\n"
        "light_source { <0,10,0> color rgb 1 }\n"
        "sphere { <0,2,0>, 1 pigment { rgbf 1 } photons { target refraction on pass_through } }\n";
    // The conflict is settled by dropping refraction, and the render still ends normally.
    EXPECT_EQ(Render(scene, "a.png").status, 0) << text_;
    EXPECT_TRUE(Says("Cannot use pass_through with refraction & target.\nTurning off refraction.")) << text_;
}

}  // namespace
