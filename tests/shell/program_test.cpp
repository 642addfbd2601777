// Runs the vyrlux binary as a user would: help pages, the INI search, option
// faults, Create_Ini, a stub render, server mode and exit statuses. The test
// build's prefix holds no configuration file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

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
    TempDir home_, cwd_;
};

}  // namespace

TEST_F(Program, NoArgumentsShowsBannerAndEveryHelpPage) {
    RunResult r = Run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(Has(r.err, "vyrlux: cannot open the system configuration file "));
    EXPECT_TRUE(Has(r.err, "vyrlux: cannot open the user configuration file "));
    EXPECT_TRUE(Has(r.err, "vyrlux: I/O restrictions are disabled.\n"));
    EXPECT_TRUE(Has(r.err, "Vyrantis(tm) Ray Tracer Version 3.6.1"));
    EXPECT_TRUE(Has(r.err, "Usage: VYRLUX [+/-]Option1 [+/-]Option2 ... (-h or -? for help)"));
    EXPECT_TRUE(Has(r.err, "Output options - display related"));
    EXPECT_FALSE(cwd_.exists("vyr36.ini"));
}

TEST_F(Program, SingleHelpPages) {
    struct Case {
        const char* argument;
        bool banner;
        bool page3;
        bool page5_only;
    } cases[] = {{"-help3", false, true, false}, {"-?5", false, false, true}, {"-HELP", true, true, false}};
    for (const Case& c : cases) {
        RunResult r = Run({c.argument});
        EXPECT_EQ(r.status, 0) << c.argument;
        EXPECT_EQ(Has(r.err, "Vyrantis(tm)"), c.banner) << c.argument;
        EXPECT_EQ(Has(r.err, "Output options - display related"), c.page3) << c.argument;
        if (c.page5_only) {
            EXPECT_FALSE(Has(r.err, "Usage: VYRLUX")) << c.argument;
        }
    }
}

TEST_F(Program, TemporaryIniFileWhenNoneIsFound) {
    cwd_.write("x.vyr", "");
    RunResult r = Run({"x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string file = cwd_.file("vyr36.ini");
    EXPECT_TRUE(Has(r.err, "vyrlux: cannot open an INI file, creating a temporary file '" + file + "'.\n"));
    EXPECT_TRUE(Has(r.err, "vyrlux: removing '" + file + "'.\n"));
    EXPECT_FALSE(cwd_.exists("vyr36.ini"));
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
    RunResult r = Run({"+W320", "+H240", "x.vyr"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "  Image resolution 320 by 240 (rows 1 to 240, columns 1 to 320).")) << r.err;
    EXPECT_TRUE(Has(r.err, "Parsing"));
}

TEST_F(Program, FatalRenderErrorEndsWithStatus1) {
    RunResult r = Run({"missing.vyr"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "Cannot open input file.")) << r.err;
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
