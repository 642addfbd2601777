// The scene gallery: every scene of scenes/gallery renders at 80 by 60 to
// exactly the reference picture kept beside this test (each was checked by
// eye: shapes in place, shadows on the side away from the lights, the
// colours the scene names). The renders are deterministic: the jitter and
// random numbers of every sample depend on its frame and pixel alone, and
// radiosity's and the photons' sample sequences restart with each frame.
// Also: an animation split into frame ranges over several runs gives the
// files of one run, bands of rows join into the whole picture, and so does a
// continued render, with jitter, area lights and photons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dirent.h>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

using vyr_test::RunOptions;
using vyr_test::RunResult;
using vyr_test::TempDir;

const std::string Gallery_Dir = std::string(VYR_SOURCE_DIR) + "/scenes/gallery";
const std::string Reference_Dir = std::string(VYR_SOURCE_DIR) + "/tests/render/gallery";

bool Share_Directory_Staged() { return !std::string(VYR_TEST_INCLUDE).empty(); }

// A working directory holding a copy of every file of the gallery.
void Copy_Gallery(const TempDir& cwd) {
    DIR* dir = opendir(Gallery_Dir.c_str());
    ASSERT_NE(dir, nullptr) << Gallery_Dir;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        cwd.write(name, vyr_test::read_file(Gallery_Dir + "/" + name));
    }
    closedir(dir);
}

RunResult Render(const TempDir& cwd, const TempDir& home, std::vector<std::string> args) {
    RunOptions options;
    options.cwd = cwd.path();
    options.home = home.path();
    options.timeout_seconds = 240;
    return vyr_test::run_vyrlux(args, options);
}

struct GalleryScene {
    const char* name;
    const char* clock;  // the clock value, for the animation
};

const GalleryScene Gallery[] = {
    {"shapes_csg", nullptr}, {"textures", nullptr},       {"lights", nullptr},     {"reflect_refract", nullptr},
    {"atmosphere", nullptr}, {"radiosity", nullptr},      {"caustics", nullptr},   {"isosurface", nullptr},
    {"complex_shapes", nullptr}, {"animation", "+K0.5"},
};

// Renders the scene text given for the named gallery scene (its own text when
// empty) and returns the picture's bytes.
std::string Render_Gallery_Scene(const GalleryScene& scene, const std::string& replaced_text = "") {
    TempDir cwd, home;
    Copy_Gallery(cwd);
    const std::string file = std::string(scene.name) + ".vyr";
    if (!replaced_text.empty()) cwd.write(file, replaced_text);
    std::vector<std::string> args = {"+W80", "+H60", "+A0.3", "-D", file, "+Oout.png"};
    if (scene.clock) args.push_back(scene.clock);
    const RunResult result = Render(cwd, home, args);
    EXPECT_EQ(result.status, 0) << scene.name << "\n" << result.err;
    // No warning but the notice that radiosity is an experimental feature.
    std::string err = result.err;
    const size_t notice = err.find("Cleanup Parse Warning: This rendering uses the following experimental");
    if (notice != std::string::npos) err.erase(notice, 40);
    EXPECT_EQ(err.find("Warning:"), std::string::npos) << scene.name << "\n" << result.err;
    return cwd.exists("out.png") ? cwd.read("out.png") : std::string();
}

TEST(Gallery, EverySceneRendersToItsReferencePicture) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    for (const GalleryScene& scene : Gallery) {
        const std::string picture = Render_Gallery_Scene(scene);
        const std::string reference = vyr_test::read_file(Reference_Dir + "/" + scene.name + ".png");
        EXPECT_FALSE(reference.empty()) << scene.name;
        EXPECT_TRUE(picture == reference) << scene.name << ": the render differs from its reference";
    }
}

// The comparison sees a change as small as one finish value.
TEST(Gallery, OneChangedFinishValueChangesThePicture) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    const GalleryScene& scene = Gallery[0];
    std::string text = vyr_test::read_file(Gallery_Dir + "/shapes_csg.vyr");
    const std::string finish = "phong 0.6 phong_size 40";
    const size_t at = text.find(finish);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, finish.size(), "phong 0.6 phong_size 30");
    const std::string picture = Render_Gallery_Scene(scene, text);
    EXPECT_FALSE(picture.empty());
    EXPECT_FALSE(picture == vyr_test::read_file(Reference_Dir + "/shapes_csg.png"));
}

// Frames 1-2 and 3-4 of a four-frame animation rendered as two runs (as two
// machines would) give the same four files as one run of all four.
TEST(Gallery, FrameRangesOverTwoRunsEqualOneRun) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    TempDir whole, split, home;
    Copy_Gallery(whole);
    Copy_Gallery(split);
    const std::vector<std::string> common = {"+W32", "+H24", "-D", "+KFI1", "+KFF4", "animation.vyr"};
    std::vector<std::string> all = common;
    EXPECT_EQ(Render(whole, home, all).status, 0);
    for (const char* range : {"+SF1 +EF2", "+SF3 +EF4"}) {
        std::vector<std::string> args = common;
        args.push_back(std::string(range).substr(0, 4));
        args.push_back(std::string(range).substr(5));
        const RunResult result = Render(split, home, args);
        EXPECT_EQ(result.status, 0) << range << "\n" << result.err;
    }
    for (int frame = 1; frame <= 4; frame++) {
        const std::string name = "animation" + std::to_string(frame) + ".png";
        ASSERT_TRUE(whole.exists(name)) << name;
        ASSERT_TRUE(split.exists(name)) << name;
        EXPECT_TRUE(whole.read(name) == split.read(name)) << name;
    }
}

// Two bands of rows rendered as PPM: the first file and the pixel data of
// the second, in row order, are the picture of one run.
TEST(Gallery, RowBandsInPpmJoinToTheWholePicture) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    TempDir cwd, home;
    Copy_Gallery(cwd);
    const std::vector<std::string> common = {"+W40", "+H30", "+FP", "-D", "shapes_csg.vyr"};
    const char* runs[][3] = {{"+SR1", "+ER30", "+Owhole.ppm"}, {"+SR1", "+ER12", "+Oa.ppm"}, {"+SR13", "+ER30", "+Ob.ppm"}};
    for (const auto& run : runs) {
        std::vector<std::string> args = common;
        args.insert(args.end(), run, run + 3);
        EXPECT_EQ(Render(cwd, home, args).status, 0) << run[2];
    }
    const std::string header = "P6\n40 30\n255\n";
    const std::string whole = cwd.read("whole.ppm"), a = cwd.read("a.ppm"), b = cwd.read("b.ppm");
    ASSERT_EQ(whole.size(), header.size() + 40 * 30 * 3);
    ASSERT_EQ(b.compare(0, header.size(), header), 0);
    EXPECT_TRUE(a + b.substr(header.size()) == whole);
}

// A picture rendered in two bands of rows, continued after its first rows,
// or as the second frame alone of a two-frame animation gives the bytes of
// one run. Every sample draws its jitter and random numbers afresh for its
// pixel; a band's first row starts from the row above as one run has it, and
// its last row is supersampled where it differs from the row below.
TEST(Gallery, SplitAndContinuedRendersGiveTheBytesOfOneRun) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    struct Case {
        const char* scene;
        int width, height;
        int split;  // the last row of the first band, and where the render stops
        std::vector<std::string> options;
    };
    const Case cases[] = {
        // Jittered antialiasing with both methods, and a jittered area light.
        {"lights", 64, 48, 19, {"+A0.3"}},
        {"lights", 64, 48, 19, {"+A0.3", "+AM2"}},
        {"lights", 64, 48, 19, {"-A"}},
        // Without jitter: pixels of the first band's last row supersampled in
        // one run for the pixel below; and a pixel above the second band
        // supersampled for the pixel above it.
        {"textures", 64, 48, 19, {"+A0.3", "-J"}},
        {"shapes_csg", 160, 120, 60, {"+A0.3", "-J"}},
        // The photons' gather radius.
        {"caustics", 64, 48, 19, {"-A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        TempDir cwd, home;
        Copy_Gallery(cwd);
        const std::string rows = std::to_string(c.split);
        auto render = [&](std::vector<std::string> args) {
            std::vector<std::string> all = {"+W" + std::to_string(c.width), "+H" + std::to_string(c.height),
                                            "+FP", "-D", std::string(c.scene) + ".vyr"};
            all.insert(all.end(), c.options.begin(), c.options.end());
            all.insert(all.end(), args.begin(), args.end());
            const RunResult result = Render(cwd, home, all);
            EXPECT_EQ(result.status, 0) << result.err;
        };
        render({"+Owhole.ppm"});
        render({"+SR1", "+ER" + rows, "+Oa.ppm"});
        render({"+SR" + std::to_string(c.split + 1), "+Ob.ppm"});
        render({"+ER" + rows, "+Ocontinued.ppm"});
        render({"+C", "+Ocontinued.ppm"});
        render({"+KFI1", "+KFF2", "+Oall.ppm"});
        render({"+KFI1", "+KFF2", "+SF2", "+EF2", "+Oalone.ppm"});
        const std::string whole = cwd.read("whole.ppm");
        const std::string header = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
        ASSERT_EQ(whole.size(), header.size() + 3u * c.width * c.height);
        const std::string b = cwd.read("b.ppm");
        ASSERT_EQ(b.compare(0, header.size(), header), 0);
        EXPECT_TRUE(cwd.read("a.ppm") + b.substr(header.size()) == whole) << "bands";
        EXPECT_TRUE(cwd.read("continued.ppm") == whole) << "continued";
        ASSERT_TRUE(cwd.exists("all2.ppm") && cwd.exists("alone2.ppm"));
        EXPECT_TRUE(cwd.read("all2.ppm") == cwd.read("alone2.ppm")) << "frames";
    }
}

// A band of rows written as PNG is a whole file of its own: the image data
// is one finished stream holding the band's rows, and oFFs names its first.
TEST(Gallery, ARowBandInPngIsAFinishedFile) {
    if (!Share_Directory_Staged()) GTEST_SKIP() << "this build does not stage the share directory";
    TempDir cwd, home;
    Copy_Gallery(cwd);
    ASSERT_EQ(Render(cwd, home, {"+W40", "+H30", "-D", "+SR13", "+ER30", "shapes_csg.vyr", "+Oband.png"}).status, 0);
    const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd.file("band.png"));
    EXPECT_TRUE(png.stream_complete);
    EXPECT_EQ(png.rows.size(), 18u);
    ASSERT_TRUE(png.Has("oFFs"));
    EXPECT_EQ(vyr_test::Decoded_Png::Be32(png.Find("oFFs")->data, 4), 12u);
    EXPECT_TRUE(png.Has("IEND"));
}

}  // namespace
