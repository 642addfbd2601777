// Files the program writes onto a full disk: under a file-size limit and
// onto the full device every writer reports its failure, and no run that leaves a
// cut file ends with status 0.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using vyr_test::flatten_spaces;

// A picture that hardly compresses: fine granite over the whole view.
const char* const NOISY_SCENE =
    "camera { location <0, 0, -3> look_at 0 }\n"
    "light_source { <0, 5, -5> color rgb 1 }\n"
    "plane { z, 0 pigment { granite scale 0.02 } finish { ambient 1 diffuse 0 } }\n";

// Writes of the scene language and of the render's side files, each after
// a picture that is not written (-D -F): only the file under test grows.
std::string User_File_Scene(const std::string& name) {
    return std::string(NOISY_SCENE) + "#fopen Out \"" + name + "\" write\n"
           "#declare I = 0;\n#while (I < 4000)\n  #write (Out, \"line \", I, \"\\n\")\n"
           "  #declare I = I + 1;\n#end\n#fclose Out\n";
}

std::string Radiosity_Scene(const std::string& name) {
    return std::string(NOISY_SCENE) + "sphere { 0, 0.5 pigment { rgb 1 } }\n" +
           "global_settings { radiosity { count 20 save_file \"" + name + "\" } }\n";
}

std::string Photon_Scene(const std::string& name) {
    return "camera { location <0,1,-3> look_at 0 }\n"
           "light_source { <0,10,0> color rgb 1 }\n"
           "plane { y, 0 pigment { rgb 1 } }\n"
           "sphere { <0,2,0>, 1 pigment { rgbf 1 } interior { ior 1.5 }\n"
           "  photons { target refraction on reflection off } }\n"
           "global_settings { photons { count 20000 save_file \"" +
           name + "\" } }\n";
}

struct Writer_Case {
    const char* what;
    // The scene for a file of the name, and the options for it.
    std::string (*scene)(const std::string& name);
    std::vector<std::string> (*options)(const std::string& name);
    const char* message;  // what the failure says, with "NAME" for the file
    // What it says on the full device, where that differs: a PNG file whose
    // header cannot be written is no output file.
    const char* full_device_message = nullptr;
};

void PrintTo(const Writer_Case& c, std::ostream* out) { *out << c.what; }

std::string Noisy(const std::string&) { return NOISY_SCENE; }
std::vector<std::string> No_Picture(const std::string&) { return {"-F"}; }

const Writer_Case WRITERS[] = {
    {"Targa", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FT", "+O" + n}; },
     "Cannot write TGA output data to NAME."},
    {"run-length Targa", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FC", "+O" + n}; },
     "Cannot write TGA output data to NAME."},
    {"PPM", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FP", "+O" + n}; },
     "Cannot write PPM output data to NAME."},
    {"16-bit PPM", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FP16", "+O" + n}; },
     "Error writing PPM output data to NAME."},
    {"JPEG", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FJ", "+O" + n}; },
     "Cannot write JPEG output data to NAME."},
    {"PNG", Noisy, [](const std::string& n) { return std::vector<std::string>{"+FN", "+O" + n}; },
     "Cannot write PNG output data to NAME.", "Cannot open output file."},
    {"#write", User_File_Scene, No_Picture, "Cannot write to user file NAME."},
    {"Create_Ini", Noisy, [](const std::string& n) { return std::vector<std::string>{"-F", "+GI" + n}; },
     "Cannot write INI file 'NAME'."},
    {"histogram", Noisy, [](const std::string& n) { return std::vector<std::string>{"-F", "+HTC", "+HN" + n}; },
     "Cannot write file NAME for histogram output."},
    {"histogram picture", Noisy,
     [](const std::string& n) { return std::vector<std::string>{"-F", "+HTT", "+HN" + n}; },
     "Cannot write TGA output data to NAME."},
    {"radiosity save_file", Radiosity_Scene, No_Picture, "Cannot write radiosity cache file NAME."},
    {"photon save_file", Photon_Scene, No_Picture, "Could not save photon map."},
    {"stream file", Noisy, [](const std::string& n) { return std::vector<std::string>{"-F", "+GA" + n}; },
     "Cannot write stream to file NAME."},
};

class FailedWrite : public ::testing::TestWithParam<Writer_Case> {
protected:
    vyr_test::RunResult Run(const std::string& name, long long limit) {
        const Writer_Case& c = GetParam();
        cwd_.write("scene.vyr", c.scene(name));
        std::vector<std::string> args = {"+Iscene.vyr", "+W160", "+H120", "-D"};
        for (const std::string& option : c.options(name)) args.push_back(option);
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 240;
        options.file_size_limit = limit;
        return vyr_test::run_vyrlux(args, options);
    }
    // The message names the file as given or made absolute: the test takes
    // the text before the name and the name's last part.
    static bool Names_The_Failure(const vyr_test::RunResult& run, bool full_device) {
        const Writer_Case& c = GetParam();
        const std::string text = full_device && c.full_device_message ? c.full_device_message : c.message;
        const size_t at = text.find("NAME");
        if (at == std::string::npos) return Says(run, text);
        return Says(run, text.substr(0, at)) && Says(run, "out.dat" + text.substr(at + 4));
    }
    static bool Says(const vyr_test::RunResult& run, const std::string& text) {
        return flatten_spaces(vyr_test::join_lines(run.out + run.err)).find(flatten_spaces(text)) !=
               std::string::npos;
    }

    vyr_test::TempDir cwd_, home_;
};

// The limit cuts every file under test, the INI file of a few options too.
constexpr long long LIMIT = 100;

TEST_P(FailedWrite, AFileSizeLimitIsReportedAndFailsTheRun) {
    const vyr_test::RunResult run = Run("out.dat", LIMIT);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(Names_The_Failure(run, false)) << run.out << run.err;
    EXPECT_NE(run.status, 0) << run.out << run.err;
    struct stat status;
    if (::stat(cwd_.file("out.dat").c_str(), &status) == 0) {
        EXPECT_LE(status.st_size, LIMIT);
    }
}

// The full device under a name of the working directory: a picture name
// without an extension would get one, and never name the device.
TEST_P(FailedWrite, AFullDeviceIsReportedAndFailsTheRun) {
    ASSERT_EQ(::symlink("/dev/full", cwd_.file("out.dat").c_str()), 0);
    const vyr_test::RunResult run = Run("out.dat", -1);
    ASSERT_FALSE(run.timed_out);
    EXPECT_TRUE(Names_The_Failure(run, true)) << run.out << run.err;
    EXPECT_NE(run.status, 0) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Writers, FailedWrite, ::testing::ValuesIn(WRITERS),
                         [](const ::testing::TestParamInfo<Writer_Case>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c; c++)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The benchmark writes its scene and INI file before it renders: a disk
// that takes neither ends the run before the render.
TEST(FailedWriteBenchmark, FilesThatDoNotFitEndTheRun) {
    vyr_test::TempDir cwd, home;
    vyr_test::RunOptions options;
    options.cwd = cwd.path();
    options.home = home.path();
    options.file_size_limit = LIMIT;
    const vyr_test::RunResult run = vyr_test::run_vyrlux({"-benchmark"}, options);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("failed to write temporary files for benchmark"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Running standard"), std::string::npos) << run.err;
}

}  // namespace

// A save file that the I/O restrictions refuse ends the render once: the
// refusal is reported a single time and the run fails, for the radiosity
// cache (saved after the picture) as for the photon map (saved before it).
TEST(RefusedSaveFile, EndsTheRenderOnce) {
    struct {
        const char* what;
        std::string (*scene)(const std::string& name);
        bool picture;
    } cases[] = {{"radiosity", Radiosity_Scene, true}, {"photons", Photon_Scene, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vyr_test::TempDir cwd, home;
        std::filesystem::create_directories(home.file(".vyrlux/3.6"));
        home.write(".vyrlux/3.6/vyrlux.conf",
                   "[File I/O Security]\nrestricted\n[Permitted Paths]\nread+write* = " + cwd.path() + "\n");
        cwd.write("scene.vyr", c.scene("../outside.sav"));
        vyr_test::RunOptions options;
        options.cwd = cwd.path();
        options.home = home.path();
        options.timeout_seconds = 120;
        const vyr_test::RunResult run = vyr_test::run_vyrlux({"+Iscene.vyr", "+W40", "+H30", "-D"}, options);
        ASSERT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 1);
        const std::string text = vyr_test::join_lines(run.out + run.err);
        const size_t first = text.find("is not permitted");
        ASSERT_NE(first, std::string::npos) << text.substr(0, 4000);
        EXPECT_EQ(text.find("is not permitted", first + 1), std::string::npos) << text.substr(0, 4000);
        EXPECT_EQ(cwd.exists("scene.png"), c.picture);
    }
}
