// The scenes of the README as a new user renders them: the demo's scene and
// every gallery scene the README names, from the folders it names, with the
// commands it gives, and with the program as installed: the share folder
// of the build's prefix and the shipped configuration (planted as the
// user's file: the test build's prefix holds no configuration, and a user
// file with no system file applies as it stands). The pictures are made
// smaller than the README's, which a later +W and +H do.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string Source_Dir = VYR_SOURCE_DIR;

// The README's section under the heading, up to the next heading of its level.
std::string Readme_Section(const std::string& heading) {
    const std::string readme = vyr_test::read_file(Source_Dir + "/README.md");
    const size_t start = readme.find("\n## " + heading + "\n");
    if (start == std::string::npos) return "";
    const size_t end = readme.find("\n## ", start + 1);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words of a command line of a code block ("    vyrlux ..."), without
// its comment.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// A user's machine: the scene folder copied into a clone of its own, a home
// with the shipped configuration, and the installed program.
class ReadmeScenes : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(VYR_TEST_INCLUDE).empty()) GTEST_SKIP() << "this build does not stage the share directory";
        fs::create_directories(home_.file(".vyrlux/3.6"));
        fs::copy_file(Source_Dir + "/install/etc/vyrlux/3.6/vyrlux.conf", home_.file(".vyrlux/3.6/vyrlux.conf"));
    }
    // Copies the source folder (relative to the clone's root) and gives its copy.
    std::string Clone_Folder(const std::string& folder) {
        const std::string copy = clone_.file(folder);
        fs::create_directories(copy);
        fs::copy(Source_Dir + "/" + folder, copy, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return copy;
    }
    // Runs the command's arguments in the folder at a small size; checks the
    // run and that every named picture is whole.
    void Render(const std::string& folder, std::vector<std::string> args, const std::vector<std::string>& pictures) {
        args.push_back("+W80");
        args.push_back("+H60");
        args.push_back("-D");
        vyr_test::RunOptions options;
        options.cwd = folder;
        options.home = home_.path();
        options.timeout_seconds = 280;
        const vyr_test::RunResult run = vyr_test::run_vyrlux(args, options);
        const std::string text = vyr_test::join_lines(run.out + run.err);
        EXPECT_EQ(run.status, 0) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
        EXPECT_EQ(text.find("not permitted"), std::string::npos) << text;
        for (const std::string& picture : pictures) {
            const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(folder + "/" + picture);
            EXPECT_EQ(png.height, 60u) << picture;
            EXPECT_EQ(png.rows.size(), 60u) << picture;
        }
    }

    vyr_test::TempDir clone_, home_;
};

// The demo renders the showpiece in a working folder of its own, as
// scripts/demo.sh does.
TEST_F(ReadmeScenes, TheDemoScene) {
    const std::string quick_start = Readme_Section("Quick start (fresh Debian machine, as root)");
    ASSERT_NE(quick_start.find("renders `scenes/showpiece.vyr`"), std::string::npos) << quick_start;
    const std::string work = clone_.file("work");
    fs::create_directories(work);
    fs::copy_file(Source_Dir + "/scenes/showpiece.vyr", work + "/showpiece.vyr");
    Render(work, {"+W320", "+H240", "+A0.3", "showpiece.vyr"}, {"showpiece.png"});
}

// The name in the showpiece stands on the floor (the plane y = 0): no
// glyph, the tail of its "y" included, reaches below it, where the floor
// would hide it.
TEST_F(ReadmeScenes, TheShowpiecesNameStandsOnTheFloor) {
    const std::string scene = vyr_test::read_file(Source_Dir + "/scenes/showpiece.vyr");
    ASSERT_NE(scene.find("plane {\n  y, 0\n"), std::string::npos);
    const size_t start = scene.find("\ntext {");
    ASSERT_NE(start, std::string::npos);
    const size_t end = scene.find("\n}", start);
    ASSERT_NE(end, std::string::npos);
    const std::string work = clone_.file("work");
    fs::create_directories(work);
    clone_.write("work/name.vyr",
                 "#include \"colors.inc\"\n#declare Name =" + scene.substr(start + 1, end + 2 - start - 1) +
                                      "\n#debug concat(\"lowest=\", str(min_extent(Name).y, 0, 6), \"\\n\")\n");
    vyr_test::RunOptions options;
    options.cwd = work;
    options.home = home_.path();
    const vyr_test::RunResult run = vyr_test::run_vyrlux({"-F", "-D", "+W8", "+H8", "name.vyr"}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t at = run.err.find("lowest=");
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_GE(std::stod(run.err.substr(at + 7)), 0.0) << run.err;
}

// Every scene the gallery section names, by the section's commands where it
// gives one and by the first of them (its options for a still) otherwise,
// from the folder its "cd" names.
TEST_F(ReadmeScenes, EveryGallerySceneFromItsFolder) {
    const std::string section = Readme_Section("Scene gallery");
    ASSERT_FALSE(section.empty());
    std::set<std::string> scenes;
    const std::regex named("`([a-z_]+\\.vyr)`");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), named); it != std::sregex_iterator(); ++it)
        scenes.insert((*it)[1]);
    EXPECT_GE(scenes.size(), 10u);

    std::string folder;
    std::vector<std::vector<std::string>> commands;
    std::vector<std::vector<std::string>> outputs;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("    ", 0) != 0) continue;
        const std::vector<std::string> words = Words(line);
        if (words.size() == 2 && words[0] == "cd") folder = words[1];
        if (words.empty() || words[0] != "vyrlux") continue;
        commands.emplace_back(words.begin() + 1, words.end());
        // The comment names the pictures: "name.png" or "first.png ... last.png".
        std::vector<std::string> named_pictures;
        const std::string comment = line.find('#') == std::string::npos ? "" : line.substr(line.find('#'));
        const std::regex picture("([a-z_]+)([0-9]*)\\.png");
        std::vector<std::smatch> found;
        for (auto it = std::sregex_iterator(comment.begin(), comment.end(), picture); it != std::sregex_iterator(); ++it)
            found.push_back(*it);
        if (found.size() == 2 && comment.find("...") != std::string::npos && !found[0][2].str().empty()) {
            const int first = std::stoi(found[0][2]), last = std::stoi(found[1][2]);
            const size_t digits = found[0][2].length();
            for (int frame = first; frame <= last; frame++) {
                std::string number = std::to_string(frame);
                number.insert(0, digits > number.size() ? digits - number.size() : 0, '0');
                named_pictures.push_back(found[0][1].str() + number + ".png");
            }
        } else {
            for (const std::smatch& m : found) named_pictures.push_back(m.str());
        }
        outputs.push_back(named_pictures);
    }
    ASSERT_EQ(folder, "scenes/gallery") << section;
    ASSERT_FALSE(commands.empty()) << section;
    const std::string copy = Clone_Folder(folder);

    std::set<std::string> rendered;
    for (size_t i = 0; i < commands.size(); i++) {
        SCOPED_TRACE(commands[i].back());
        EXPECT_FALSE(outputs[i].empty());
        Render(copy, commands[i], outputs[i]);
        rendered.insert(commands[i].back());
    }
    std::vector<std::string> still_options(commands[0].begin(), commands[0].end() - 1);
    for (const std::string& scene : scenes) {
        SCOPED_TRACE(scene);
        ASSERT_TRUE(fs::exists(copy + "/" + scene)) << "the README names a scene the folder lacks";
        if (rendered.count(scene)) continue;
        std::vector<std::string> args = still_options;
        args.push_back(scene);
        Render(copy, args, {scene.substr(0, scene.size() - 4) + ".png"});
    }
}

}  // namespace
