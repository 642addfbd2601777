// Runs the vyrlux binary as a user would: help pages, the INI search, option
// faults, Create_Ini, a stub render, the benchmark, server mode and exit
// statuses, and what the program opens and runs. The test build's prefix
// holds no configuration file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "shell/benchmark.h"
#include "support/test_support.h"
#include "vyrms_test_support.h"

using vyr_test::RunOptions;
using vyr_test::RunResult;
using vyr_test::TempDir;

namespace {

class Program : public ::testing::Test {
protected:
    RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        RunOptions options;
        options.home = home_.path();
        options.cwd = cwd_.path();
        options.env = env;
        return vyr_test::run_vyrlux(args, options);
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // Whether the parts stand in the text in this order.
    static bool In_Order(const std::string& text, const std::vector<std::string>& parts) {
        size_t at = 0;
        for (const std::string& part : parts) {
            at = text.find(part, at);
            if (at == std::string::npos) return false;
            at += part.size();
        }
        return true;
    }
    // A user configuration that permits writing nowhere and reading only the
    // installation's own directories.
    void Restrict_File_Access() {
        std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
        home_.write(".vyrlux/3.6/vyrlux.conf", "[File I/O Security]\nrestricted\n");
    }
    TempDir home_, cwd_;
};

// The heading line of each help page, 0 to 7.
const char* const Help_Headings[] = {
    "\nUsage: VYRLUX [+/-]Option1 [+/-]Option2 ... (-h or -? for help)\n", "\nParsing options\n",
    "\nOutput options\n", "\nOutput options - display related\n", "\nOutput options - file related\n",
    "\nTracing options\n", "\nAnimation options\n", "\nRedirecting options\n"};

}  // namespace

TEST_F(Program, NoArgumentsShowsBannerAndEveryHelpPage) {
    cwd_.write("vyrlux.ini", "Not_A_Keyword=1\n");  // reported if it were read
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(In_Order(r.err, {"vyrlux: cannot open the system configuration file ",
                                 "vyrlux: cannot open the user configuration file ",
                                 "vyrlux: I/O restrictions are disabled.\n",
                                 "Vyrantis(tm) Ray Tracer Version 3.6.1"}))
        << r.err;
    EXPECT_TRUE(In_Order(r.err, std::vector<std::string>(std::begin(Help_Headings), std::end(Help_Headings))))
        << r.err;
    EXPECT_FALSE(Has(r.err, "Not_A_Keyword"));
    EXPECT_FALSE(cwd_.exists("vyr36.ini"));
}

TEST_F(Program, SingleHelpPages) {
    struct Case {
        const char* argument;
        bool banner;
        std::vector<int> pages;  // the pages shown; every other is absent
    } cases[] = {{"-help3", false, {3}},
                 {"-?5", false, {5}},
                 {"-?/", false, {}},  // below page 0: nothing
                 {"-?9", false, {}},
                 {"-HELP", true, {0, 1, 2, 3, 4, 5, 6, 7}},
                 {"-?", true, {0, 1, 2, 3, 4, 5, 6, 7}}};
    for (const Case& c : cases) {
        RunResult r = Run({c.argument});
        EXPECT_EQ(r.status, 0) << c.argument;
        EXPECT_EQ(Has(r.err, "Vyrantis(tm)"), c.banner) << c.argument;
        for (int page = 0; page < 8; page++) {
            bool shown = std::find(c.pages.begin(), c.pages.end(), page) != c.pages.end();
            EXPECT_EQ(Has(r.err, Help_Headings[page]), shown) << c.argument << " page " << page;
        }
    }
}

// Numbers at the edges of their types end in a render or an option message,
// never in undefined behaviour (the sanitizers abort on it) or a render that
// never ends.
TEST_F(Program, NumbersAtTheEdgesOfTheirRangesEndCleanly) {
    cwd_.write("x.vyr", "");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // a part of standard error, or ""
    } cases[] = {
        {{"Initial_Frame=2147483647", "Final_Frame=2147483647"}, 0, ""},
        {{"Initial_Frame=2147483646", "Final_Frame=2147483647"}, 0, ""},
        {{"Initial_Frame=-2147483648", "Final_Frame=2147483647", "+SF0.9999999", "+EF0.9999999"}, 0, ""},
        {{"Initial_Frame=2147483647", "Final_Frame=-2147483648"}, 1,
         "Final frame -2147483648 is less than Start Frame 2147483647."},
        {{"Test_Abort_Count=-2147483648"}, 0, ""},
        {{"Start_Column=1e30", "Start_Row=nan", "End_Column=inf", "End_Row=-1e30"}, 0, ""},
        {{"Start_Row=-1e30", "End_Row=1e30", "Start_Column=-inf", "End_Column=nan"}, 0, ""},
        {{"+SF0nan", "Initial_Frame=1", "Final_Frame=3"}, 0, ""},
        {{"Version=1e30"}, 1, "requires Vyr-Lux version"},
        {{"Version=nan"}, 0, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"+W8", "+H4", "-D", "-F"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("x.vyr");
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        RunResult r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_FALSE(Has(r.err, "runtime error")) << r.err;
        if (c.message[0]) {
            EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        }
    }
}

// The widest frame range: its frame count and frame numbers, taken in 64
// bits, reach the progress message held in the int range. The second frame
// ends the run with a scene error.
TEST_F(Program, TheWidestAnimationReportsItsFirstFrame) {
    cwd_.write("x.vyr", "#if (frame_number > -2147483648) #error \"second frame\" #end\n");
    RunResult r = Run({"+W8", "+H4", "-D", "-F", "Initial_Frame=-2147483648", "Final_Frame=2147483647", "x.vyr"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(Has(r.err, "runtime error")) << r.err;
    EXPECT_TRUE(Has(r.err, "Processing Frame -2147483648 of 2147483647")) << r.err;
    EXPECT_TRUE(Has(r.err, "second frame")) << r.err;
}

TEST_F(Program, TemporaryIniFileWhenNoneIsFound) {
    cwd_.write("x.vyr", "");
    RunResult r = Run({"-F", "x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The run's own name: vyr36-, six characters, .ini.
    const std::string announce = "vyrlux: cannot open an INI file, creating a temporary file '";
    const size_t at = r.err.find(announce);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string file = r.err.substr(at + announce.size(), r.err.find('\'', at + announce.size()) -
                                                                    (at + announce.size()));
    const std::string name = std::filesystem::path(file).filename().string();
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(cwd_.path()));
    EXPECT_EQ(name.size(), std::string("vyr36-XXXXXX.ini").size()) << name;
    EXPECT_EQ(name.rfind("vyr36-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".ini") << name;
    EXPECT_TRUE(Has(r.err, "vyrlux: removing '" + file + "'.\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cwd_.path()), {}), 1);  // x.vyr alone
    EXPECT_FALSE(std::filesystem::exists(file));

    // With no writable place there is no temporary file and nothing is said of it.
    Restrict_File_Access();
    r = Run({"-F", "x.vyr"});
    EXPECT_FALSE(Has(r.err, "vyr36")) << r.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cwd_.path()), {}), 1);
}

// Runs started together in one folder each make a temporary INI file of
// their own: a file another run holds (here one left at the old fixed
// name, and one of the new form) costs no run its library path.
TEST_F(Program, TemporaryIniFilesOfRunsSideBySide) {
    if (std::string(VYR_TEST_INCLUDE).empty()) GTEST_SKIP() << "this build does not stage the share directory";
    cwd_.write("x.vyr", "#include \"colors.inc\"\nbackground { Red }\n");
    cwd_.write("vyr36.ini", "Width=7\n");
    cwd_.write("vyr36-other.ini", "Width=7\n");
    RunResult r = Run({"+W8", "+H4", "-D", "-F", "x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "Cannot open include file")) << r.err;
    EXPECT_EQ(cwd_.read("vyr36.ini"), "Width=7\n");
    EXPECT_EQ(cwd_.read("vyr36-other.ini"), "Width=7\n");

    // Eight runs at the same moment, each including the colours.
    std::string script = "for i in 1 2 3 4 5 6 7 8; do \"$0\" +W8 +H4 -D +Oout$i.png x.vyr > log$i 2>&1 & done\n"
                         "failed=0\nfor job in $(jobs -p); do wait $job || failed=1; done\nexit $failed\n";
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.wrapper = {"/bin/sh", "-c", script};
    r = vyr_test::run_vyrlux({}, options);
    EXPECT_EQ(r.status, 0);
    for (int i = 1; i <= 8; i++) {
        const std::string log = cwd_.read("log" + std::to_string(i));
        EXPECT_FALSE(Has(log, "Cannot open include file")) << log;
        EXPECT_TRUE(cwd_.exists("out" + std::to_string(i) + ".png")) << log;
    }
}

// An INI file that sets no library path (./vyrlux.ini or the user's) leaves
// the share folder as the library path, the command line's paths after it;
// an INI file that names one keeps it alone.
TEST_F(Program, ShareFolderIsTheLibraryPathWhenNoIniFileNamesOne) {
    if (std::string(VYR_TEST_INCLUDE).empty()) GTEST_SKIP() << "this build does not stage the share directory";
    cwd_.write("x.vyr", "#include \"colors.inc\"\n#include \"mine.inc\"\nbackground { Mine }\n");
    std::filesystem::create_directories(cwd_.file("lib"));
    cwd_.write("lib/mine.inc", "#declare Mine = Red;\n");
    struct Case {
        const char* where;
        const char* ini;
        bool found;
    } cases[] = {{"vyrlux.ini", "Width=16\nHeight=8\n", true},
                 {"home", "Width=16\nHeight=8\n", true},
                 {"vyrlux.ini", "Width=16\nLibrary_Path=/nowhere\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.where) + ": " + c.ini);
        std::filesystem::remove(cwd_.file("vyrlux.ini"));
        std::filesystem::remove_all(home_.file(".vyrlux"));
        if (std::string(c.where) == "home") {
            std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
            home_.write(".vyrlux/3.6/vyrlux.ini", c.ini);
        } else {
            cwd_.write(c.where, c.ini);
        }
        RunResult r = Run({"-D", "-F", "+L" + cwd_.file("lib"), "x.vyr"});
        EXPECT_TRUE(Has(r.err, "Image resolution 16 by")) << r.err;
        EXPECT_EQ(Has(r.err, "Cannot open include file colors.inc"), !c.found) << r.err;
        EXPECT_EQ(r.status, c.found ? 0 : 1) << r.err;
    }
}

TEST_F(Program, CreateIniWritesTheOptionsBack) {
    cwd_.write("x.vyr", "");
    RunResult r = Run({"+W320", "+H240", "+FN16", "+GIout.ini", "x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string ini = cwd_.read("out.ini");
    for (const char* line : {"Width=320\n", "Height=240\n", "Output_File_Type=n\n", "Bits_Per_Color=16\n",
                             "Input_File_Name=\"x.vyr\"\n"})
        EXPECT_TRUE(Has(ini, line)) << line << " in\n" << ini;
}

TEST_F(Program, OptionFaultsEndWithStatus249) {
    struct Case {
        const char* argument;
        const char* text;
    } cases[] = {{"+FNx", "Missing bits per color, 'x' found instead."},
                 {"+HS10", "Invalid histogram grid size '10'."}};
    for (const Case& c : cases) {
        RunResult r = Run({c.argument, "x.vyr"});
        EXPECT_EQ(r.status, 249) << c.argument;
        EXPECT_TRUE(Has(r.err, c.text)) << r.err;
        EXPECT_TRUE(Has(r.err, "Failed to render file due to error(s)!\n"));
    }
}

TEST_F(Program, IniSearchReportsBadFilesAndGoesOn) {
    cwd_.write("x.vyr", "");
    cwd_.write("bad.ini", "Width 320\n");
    RunResult r = Run({"bad.ini", "x.vyr"});
    EXPECT_TRUE(Has(r.err, "Most likely detected an unquoted string with spaces in INI file.")) << r.err;

    cwd_.write("syntax.ini", "Width=\n\"\n");
    cwd_.write("vyrlux.ini", "Height=50\n");
    r = Run({"x.vyr"}, {"VYRINI=syntax.ini"});
    EXPECT_TRUE(Has(r.err, "vyrlux: VYRINI environment: cannot open ")) << r.err;
    EXPECT_TRUE(Has(r.err, "Image resolution 100 by 50")) << r.err;  // ./vyrlux.ini was read next
}

TEST_F(Program, StubRenderSummary) {
    cwd_.write("x.vyr", "");
    RunResult r = Run({"+W320", "+H240", "x.vyr", "-vyrms"});  // "-vyrms" counts only first
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The console in the order of the start-up, the engine's messages and the render.
    EXPECT_TRUE(In_Order(r.err, {"vyrlux: I/O restrictions are disabled.\n",
                                 "vyrlux: cannot open an INI file, creating a temporary file",
                                 "\nVyrantis(tm) Ray Tracer Version 3.6.1",
                                 "\nSupport libraries used by Vyr-Lux:\n",
                                 "\nRedirecting Options\n  All Streams to console..........On \n",
                                 "\nParsing Options\n  Input file: x.vyr (compatible to version 3.61)\n",
                                 "\nOutput Options\n"
                                 "  Image resolution 320 by 240 (rows 1 to 240, columns 1 to 320).\n",
                                 "\nTracing Options\n  Quality:  9\n",
                                 "\n  Clock value:    0.000  (Animation off)\n",
                                 "\n  0:00:0", " Parsing\n", "\nScene Statistics\n",
                                 "\n  0:00:0", " Rendering line 1 of 240", "\n  0:00:0", " Done Tracing\n",
                                 "Render Statistics", "\nImage Resolution 320 x 240\n",
                                 "\nTotal Scene Processing Times\n", "  Total Time: "}))
        << r.err;
}

// A render that ends through a fatal error or a user abort is a failure;
// one that only had warnings is not.
TEST_F(Program, RendersEndingInAFatalErrorOrAnAbortEndWithStatus1) {
    cwd_.write("x.vyr", "");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* text;
    } cases[] = {
        {{"missing.vyr"}, 1, "Cannot open input file."},
        {{"Quality=12", "x.vyr"}, 1, "Init Error: Illegal Quality setting."},
        {{"Pre_Scene_Command=false", "Pre_Scene_Return=u", "x.vyr"}, 1, " User abort"},
        {{"+Q10", "x.vyr"}, 0, "Init Warning: Quality settings 10 and 11 are no longer valid."},
    };
    for (const Case& c : cases) {
        RunResult r = Run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0] << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.text)) << r.err;
        EXPECT_TRUE(Has(r.err, "Total Scene Processing Times")) << r.err;
    }
}

TEST_F(Program, ServerModeWritesTheBannerMessageAndEndsWithItsInput) {
    RunResult r = Run({"-vyrms"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    size_t blank = r.out.find(' ');
    ASSERT_NE(blank, std::string::npos) << r.out;
    EXPECT_GT(std::stoi(r.out.substr(0, blank)), 16);
    EXPECT_EQ(r.out.compare(blank + 1, 8, "VYRLUXMS"), 0) << r.out.substr(0, 40);
}

// The benchmark's own files and messages, answered with Enter. An INI file
// whose library path holds no include file (named by VYRINI, so that the
// share folder is not the library path) keeps the run short: the scene
// stops at its first #include, a parse error that ends the run with
// status 1. The scene itself is rendered by
// BenchmarkSceneShowsItsFeaturesInAShortRun.
TEST_F(Program, BenchmarkWritesItsFilesRendersThemAndRemovesThem) {
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.input_file = home_.file("enter");
    home_.write("enter", "\n");
    std::filesystem::create_directories(home_.file("empty"));
    home_.write("short.ini", "Verbose=On\nLibrary_Path=" + home_.file("empty") + "\n");
    options.env = {"VYRINI=" + home_.file("short.ini")};
    RunResult r = vyr_test::run_vyrlux({"-benchmark"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string scene = cwd_.file("vyr36_benchmark.vyr"), ini = cwd_.file("vyr36_benchmark.ini");
    EXPECT_TRUE(In_Order(r.err, {"vyrlux: entering the standard Vyr-Lux 3.6 benchmark version 1.02.\n",
                                 "Press <Enter> to continue or CTRL+C to abort.\n",
                                 "vyrlux: creating '" + scene + "'.\n", "vyrlux: creating '" + ini + "'.\n",
                                 "Running standard Vyr-Lux benchmark version 1.02\n",
                                 // the INI file's options and the scene it names
                                 "  Input file: " + scene + " (compatible to version", "3.50)\n",
                                 "  Image resolution 384 by 384 (rows 1 to 384, columns 1 to 384).\n",
                                 "  Antialiasing.........On  (Method 1, Threshold 0.300, Depth 3, Jitter 1.00)\n",
                                 "Total Scene Processing Times\n", "vyrlux: removing '" + scene + "'.\n",
                                 "vyrlux: removing '" + ini + "'.\n"}))
        << r.err;
    EXPECT_TRUE(Has(r.err, "Parse Error: Cannot open include file functions.inc.")) << r.err;
    EXPECT_FALSE(Has(r.err, "Output file:"));  // no file output
    EXPECT_FALSE(cwd_.exists("vyr36_benchmark.vyr"));
    EXPECT_FALSE(cwd_.exists("vyr36_benchmark.ini"));

    // Nowhere to write: nothing is made and the run fails.
    Restrict_File_Access();
    r = vyr_test::run_vyrlux({"--benchmark"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "vyrlux: failed to write temporary files for benchmark\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "creating"));
    EXPECT_TRUE(std::filesystem::is_empty(cwd_.path()));
}

namespace {

// The first number after the label on its line, or -1 when the label or the
// number is missing.
long long Number_After(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    for (at += label.size(); at < text.size() && text[at] != '\n'; at++)
        if (std::isdigit(static_cast<unsigned char>(text[at]))) return std::stoll(text.substr(at));
    return -1;
}

}  // namespace

// The benchmark scene as -benchmark writes it, rendered through its own INI
// file at 24 by 24 (the full 384 by 384 run takes minutes in this build):
// the parse prints the progress lines of the mesh macros, and the statistics
// show photons, media samples, the isosurface terrain, the function height
// field and the text.
TEST_F(Program, BenchmarkSceneShowsItsFeaturesInAShortRun) {
    if (std::string(VYR_TEST_INCLUDE).empty()) GTEST_SKIP() << "this build does not stage the share directory";
    std::FILE* scene = std::fopen(cwd_.file("bench.vyr").c_str(), "wt");
    std::FILE* ini = std::fopen(cwd_.file("bench.ini").c_str(), "wt");
    ASSERT_TRUE(scene != nullptr && ini != nullptr);
    ASSERT_TRUE(Write_Benchmark_Files(scene, ini));
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.timeout_seconds = 240;
    RunResult r = vyr_test::run_vyrlux({"Include_Ini=bench.ini", "Input_File_Name=bench.vyr", "+W24", "+H24"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.err, "Error")) << r.err;
    EXPECT_TRUE(In_Order(r.err, {"  Input file: bench.vyr (compatible to version 3.50)\n",
                                 "Knot mesh: building\n", "Knot mesh: 50 of 150 rings of vertices\n",
                                 "Knot mesh: 100 of 150 rings of vertices\n",
                                 "Knot mesh: 150 of 150 rings of vertices\n", "Knot mesh: 2100 normals\n",
                                 "Knot mesh: 4200 faces\n", "Knot mesh: done\n", "Render Statistics\n"}))
        << r.err;
    EXPECT_GT(Number_After(r.err, "Number of photons shot:"), 1000) << r.err;
    EXPECT_GT(Number_After(r.err, "Surface photons stored:"), 1000) << r.err;
    EXPECT_GT(Number_After(r.err, "Media Samples:"), 0) << r.err;
    for (const char* row : {"\nIsosurface ", "\nHeight Field ", "\nTrue Type Font ", "\nMesh ", "\nSuperellipsoid "})
        EXPECT_GT(Number_After(r.err, row), 0) << row << r.err;
}

// A scene folder from elsewhere names a command in its vyrlux.ini, which is
// read at start-up. Without a configuration the command runs; under the
// shipped system file (planted as the user's: the test build's prefix holds
// none, and a user file with no system file applies as it stands) it does
// not, and the render still succeeds.
TEST_F(Program, ShippedConfigurationRunsNoCommandAFolderNames) {
    cwd_.write("x.vyr", "#version 3.6;\n");
    cwd_.write("vyrlux.ini", "Pre_Scene_Command=touch PWNED\n");
    RunResult r = Run({"x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(cwd_.exists("PWNED")) << r.err;
    std::filesystem::remove(cwd_.file("PWNED"));

    std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
    std::filesystem::copy_file(VYR_SOURCE_DIR "/install/etc/vyrlux/3.6/vyrlux.conf",
                               home_.file(".vyrlux/3.6/vyrlux.conf"));
    r = Run({"x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(cwd_.exists("PWNED"));
    EXPECT_TRUE(Has(r.err, "Shellout not allowed under your configuration.")) << r.err;
    EXPECT_TRUE(cwd_.exists("x.png")) << r.err;
}

// A name is checked as the file it opens. HOME is the parent of the working
// directory, whose link %HOME% leads to decoy, whose link scenes leads back
// to HOME. With %HOME% replaced in the check, %HOME%/scenes/secret.inc
// would be checked as a file of the working directory and read as
// HOME/secret.inc. An output image of that name is refused too (its
// directory is resolved by the system before the check).
TEST_F(Program, FileNamesAreCheckedAsTheFilesTheyOpen) {
    const std::string work = home_.file("scenes");
    std::filesystem::create_directories(work + "/decoy");
    std::filesystem::create_directory_symlink("decoy", work + "/%HOME%");
    std::filesystem::create_directory_symlink(home_.path(), work + "/decoy/scenes");
    home_.write("secret.inc", "#debug \"leaked\"\n");
    home_.write("scenes/x.vyr", "");
    home_.write("scenes/include.vyr", "#include \"%HOME%/scenes/secret.inc\"\n");
    home_.write("scenes/fopen.vyr", "#fopen F \"%HOME%/scenes/pwned.txt\" write #write(F, \"x\") #fclose F\n");
    std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
    home_.write(".vyrlux/3.6/vyrlux.conf", "[File I/O Security]\nrestricted\n[Permitted Paths]\nread+write* = .\n");
    RunOptions options;
    options.home = home_.path();
    options.cwd = work;

    RunResult r = vyr_test::run_vyrlux({"+O%HOME%/scenes/pwned.png", "x.vyr"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Writing to '" + home_.file("pwned.png") + "' is not permitted.")) << r.err;
    EXPECT_FALSE(home_.exists("pwned.png"));

    r = vyr_test::run_vyrlux({"include.vyr"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Reading from '" + home_.file("secret.inc") + "' is not permitted.")) << r.err;
    EXPECT_FALSE(Has(r.err, "leaked")) << r.err;

    // A scene's own file: the name opened is the name checked.
    r = vyr_test::run_vyrlux({"fopen.vyr"}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Writing to '" + home_.file("pwned.txt") + "' is not permitted.")) << r.err;
    EXPECT_FALSE(home_.exists("pwned.txt"));
    EXPECT_FALSE(std::filesystem::exists(work + "/decoy/pwned.txt"));

    // A name that stays inside through the links is written where it leads.
    r = vyr_test::run_vyrlux({"+Odecoy/inside.png", "x.vyr"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(work + "/decoy/inside.png")) << r.err;
}

// The writable place's path is handed to the options as it is: a working
// directory whose name looks like more options adds none of them.
TEST_F(Program, BenchmarkInAHostileDirectoryNameRunsNoCommand) {
    for (const std::string name : {"a' Post_Scene_Command='touch x' Library_Path='",
                                   "a\" Post_Scene_Command=\"touch x\" Library_Path=\"",
                                   "'a\" +WT1 Pre_Scene_Command=touch x"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path dir = std::filesystem::path(cwd_.path()) / name;
        std::filesystem::create_directory(dir);
        RunOptions options;
        options.home = home_.path();
        options.cwd = dir.string();
        // No library path: the scene stops at its first #include (status 1).
        std::filesystem::create_directories(home_.file("empty"));
    home_.write("short.ini", "Verbose=On\nLibrary_Path=" + home_.file("empty") + "\n");
        options.env = {"VYRINI=" + home_.file("short.ini")};
        RunResult r = vyr_test::run_vyrlux({"-benchmark"}, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Has(r.err, "Parse Error: Cannot open include file functions.inc.")) << r.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << r.err;
        EXPECT_FALSE(cwd_.exists("x"));
        EXPECT_FALSE(Has(r.err, "shell-out")) << r.err;
        std::filesystem::remove(dir);
    }
}

namespace {

// The line that carries "Ctrl"/identifier with the object (consumed) to the
// engine of a server, as the message system writes it in server mode.
std::string Control_Line(const char (&identifier)[5], VYRMSObject* object) {
    VYRMSContext* sender = nullptr;
    EXPECT_EQ(VYRMS_Open_Context(&sender), 0);
    EXPECT_EQ(VYRMS_Open_Context(&Output_Context), 0);
    VYRMSAddress server;
    VYRMS_Get_Context_Address(Output_Context, &server);
    VYRMSMessage_Setup(object, VYRMS_Code("Ctrl"), VYRMS_Code(identifier));
    VYRMSMessage_SetDestination(object, server);
    Server_Mode = 1;
    const std::string line = vyrms_test::Standard_Output_Of(
        [&] { EXPECT_EQ(VYRMS_Send_Message(sender, object, nullptr, VYRMS_MODE_NO_REPLY), 0); });
    Server_Mode = 0;
    VYRMS_Close_Context(sender);
    VYRMS_Close_Context(Output_Context);
    Output_Context = nullptr;
    return line;
}

// The lines that ask a server to render the scene at 8 x 8 (into the
// output file, when one is named).
std::string Render_Request_Lines(const char* scene, const char* output = nullptr) {
    VYRMSObject options, render;
    VYRMSObject_New(&options, VYRMS_Code("ROpt"));
    VYRMSObject_SetString(&options, VYRMS_Code("IFNa"), scene);
    if (output) VYRMSObject_SetString(&options, VYRMS_Code("OFNa"), output);
    VYRMSObject_SetInt(&options, VYRMS_Code("Widt"), 8);
    VYRMSObject_SetInt(&options, VYRMS_Code("Heig"), 8);
    VYRMSObject_New(&render, VYRMS_Code("****"));
    const std::string lines = Control_Line("ROpt", &options);
    return lines + Control_Line("RAll", &render);
}

// The first line of the server's output that is no message line of the
// text transport (its length, a blank, that many encoded bytes), or an
// empty text when every line is one.
std::string First_Foreign_Line(const std::string& out) {
    size_t start = 0;
    for (size_t end; start < out.size(); start = end + 1) {
        end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) digits++;
        bool good = digits > 0 && digits < line.size() && line[digits] == ' ' && end < out.size();
        long bytes = 0;
        for (size_t at = digits + 1; good && at < line.size(); bytes++) {
            if (line[at] != '\\') {
                at++;
            } else if (at + 1 < line.size() && line[at + 1] == 'x') {
                good = at + 3 < line.size() && std::isxdigit(static_cast<unsigned char>(line[at + 2])) &&
                       std::isxdigit(static_cast<unsigned char>(line[at + 3]));
                at += 4;
            } else {
                good = at + 1 < line.size();
                at += 2;
            }
        }
        if (!good || bytes != std::stol(line.substr(0, digits))) return line.substr(0, 80);
    }
    return "";
}

// The number of lines of the server's output that carry the identifier.
int Lines_With(const std::string& out, const std::string& identifier) {
    int count = 0;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        if (out.compare(start, end - start, identifier) != 0 &&
            out.substr(start, end - start).find(identifier) != std::string::npos)
            count++;
    return count;
}

}  // namespace

// A render asked for on standard input, then the end of the input. Refused
// by the I/O restrictions, the scene is a fatal error of that render, sent as
// a message: the start-up exit no longer applies.
// Requests that arrive while a fatal error is handled wait in the queue and
// are handled one after the other, never inside the handling of the one
// before: 10000 fatal option requests in one burst, then a render is
// answered.
TEST_F(Program, ServerModeHandlesABurstOfFatalRequestsInTurn) {
    cwd_.write("x.vyr", "");
    VYRMSObject fatal;
    VYRMSObject_New(&fatal, VYRMS_Code("ROpt"));
    VYRMSObject_SetInt(&fatal, VYRMS_Code("Qual"), 12);
    const std::string fatal_line = Control_Line("ROpt", &fatal);
    std::string requests;
    for (int i = 0; i < 10000; i++) requests += fatal_line;
    cwd_.write("requests", requests + Render_Request_Lines("x.vyr"));
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.input_file = cwd_.file("requests");
    RunResult r = vyr_test::run_vyrlux({"-vyrms"}, options);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(Lines_With(r.out, "ErrF"), 10000);
    EXPECT_EQ(Lines_With(r.out, "Done Tracing"), 1);
}

TEST_F(Program, ServerModeRendersWhatItsInputAsksFor) {
    cwd_.write("x.vyr", "");
    cwd_.write("requests", Render_Request_Lines("x.vyr"));
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.input_file = cwd_.file("requests");
    RunResult r = vyr_test::run_vyrlux({"-vyrms"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(Lines_With(r.out, "RRun"), 1) << r.out;
    EXPECT_EQ(Lines_With(r.out, "Done Tracing"), 1);
    EXPECT_EQ(Lines_With(r.out, "REnd"), 1);
    EXPECT_EQ(Lines_With(r.out, "ErrF"), 0);

    Restrict_File_Access();
    r = vyr_test::run_vyrlux({"-vyrms"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines_With(r.out, "Reading from '" + cwd_.file("x.vyr") + "' is not permitted."), 1) << r.out;
    EXPECT_EQ(Lines_With(r.out, "REnd"), 1);
    EXPECT_FALSE(Has(r.err, "is not permitted")) << r.err;
}

// In server mode standard input and output carry the messages: a scene, an
// include file, a file the scene opens or an output image on them is
// refused as a fatal error of the render, and the client reads nothing but
// message lines (an image or a scene's text written there would break them).
TEST_F(Program, ServerModeRefusesTheStandardStreamsAsFiles) {
    cwd_.write("x.vyr", "");
    cwd_.write("include.vyr", "#include \"stdin\"\n#debug \"SceneWentOn\"\n");
    cwd_.write("write.vyr", "#fopen F \"stdout\" write #write (F, \"x\")\n#debug \"SceneWentOn\"\n");
    cwd_.write("read.vyr", "#fopen F \"stdin\" read #read (F, A)\n#debug \"SceneWentOn\"\n");
    // The search finds this file, and the name found opens standard input.
    cwd_.write("stdin", "");
    struct Case {
        const char* scene;
        const char* output;
        const char* refusal;
    } cases[] = {
        {"include.vyr", nullptr, "Reading from 'stdin' is not permitted in server mode."},
        {"stdin", nullptr, "Reading from 'stdin' is not permitted in server mode."},
        {"x.vyr", "stdout", "Writing to 'stdout' is not permitted in server mode."},
        {"x.vyr", "-", "Writing to 'stdout' is not permitted in server mode."},
        {"write.vyr", nullptr, "Writing to 'stdout' is not permitted in server mode."},
        {"read.vyr", nullptr, "Reading from 'stdin' is not permitted in server mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " into " + (c.output ? c.output : "the default file"));
        cwd_.write("requests", Render_Request_Lines(c.scene, c.output));
        RunOptions options;
        options.home = home_.path();
        options.cwd = cwd_.path();
        options.input_file = cwd_.file("requests");
        RunResult r = vyr_test::run_vyrlux({"-vyrms"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(First_Foreign_Line(r.out), "");
        EXPECT_EQ(Lines_With(r.out, c.refusal), 1);
        EXPECT_EQ(Lines_With(r.out, "SceneWentOn"), 0);
        EXPECT_EQ(Lines_With(r.out, "REnd"), 1);
    }
}

// A stub render under a system-call tracer: the device stand-in opens none of
// the device files and the program runs no other program.
TEST_F(Program, StubRenderTouchesNoDeviceAndRunsNothing) {
    const std::string tracer = "/usr/bin/strace";
    if (access(tracer.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace";
    cwd_.write("x.vyr", "");
    TempDir trace;
    RunOptions options;
    options.home = home_.path();
    options.cwd = cwd_.path();
    options.timeout_seconds = 120;
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // the leak check cannot run under a tracer
    options.wrapper = {tracer, "-f", "-qq", "-o", trace.file("calls"), "-e", "trace=execve,execveat,open,openat,creat"};
    RunResult r = vyr_test::run_vyrlux({"x.vyr"}, options);
    const std::string calls = trace.read("calls");
    if (calls.empty()) GTEST_SKIP() << "the tracer cannot run here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Done Tracing")) << r.err;
    int programs_run = 0;
    size_t start = 0;
    for (size_t end; (end = calls.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string call = calls.substr(start, end - start);
        if (Has(call, "execve(") || Has(call, "execveat(")) programs_run++;
        for (const char* device : {"\"/dev/fb0\"", "\"/dev/fb1\"", "\"/dev/mem\""})
            EXPECT_FALSE(Has(call, device)) << call;
    }
    EXPECT_EQ(programs_run, 1) << calls;  // the program itself
}
