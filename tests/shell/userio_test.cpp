// What the engine's reports look like when they reach the front end: stage
// prefixes, the warning filter, cleaning and cutting, debug lines, and the
// reports of the shell-out runner and the abort path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/render_options.h"
#include "shell/shellout.h"
#include "shell/unix.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "support/engine_harness.h"
#include "support/test_support.h"

using vyr_test::EngineHarness;

namespace {

constexpr VYRMSType WARN = VYRMS_Code("Warn");

// The stage and the options are globals that outlive a test, so SetUp gives them known values and
// TearDown restores the options for whatever runs next. The harness is a member: it exists before
// SetUp runs, is gone after TearDown, and each test gets its own.
class Reports : public ::testing::Test {
protected:
    void SetUp() override {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 361;
        Current_Stage = STAGE_INIT;
    }
    void TearDown() override {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 361;
    }
    EngineHarness engine_;
};

}  // namespace

// Levels 0 and 1 are judged by Warning_Level: 0 shows at 10 but not at 9, 1 shows at 5 but not at
// 4. Level 350 is judged by the language version and must lie below it, so it shows at 361 and not
// at 350.
TEST_F(Reports, WarningFilterByLevelAndLanguageVersion) {
    struct Case {
        int warning_level;
        int language_version;
        unsigned level;
        bool shown;
    } cases[] = {
        {10, 361, 350, true}, {10, 350, 350, false}, {10, 361, 0, true}, {9, 361, 0, false},
        {9, 361, 1, true},    {4, 361, 1, false},    {5, 361, 1, true},
    };
    for (const Case& c : cases) {
        Current_Options.Warning_Level = c.warning_level;
        Current_Options.Language_Version = c.language_version;
        // Texts keeps the reports of the earlier cases, so each case looks at the growth of the
        // list, not at its size.
        size_t before = engine_.Texts(WARN).size();
        Warning(c.level, "level %u", c.level);
        EXPECT_EQ(engine_.Texts(WARN).size() - before, c.shown ? 1u : 0u)
            << c.warning_level << " " << c.language_version << " " << c.level;
    }
    // At 4 a level 1 warning is already hidden, yet a possible error still passes; at 0 it is
    // dropped too.
    Current_Options.Warning_Level = 4;
    Possible_Error("still shown");
    Current_Options.Warning_Level = 0;
    Possible_Error("not shown");
    EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrW")), std::vector<std::string>{"Possible Init Error: still shown"});
}

TEST_F(Reports, PrefixesNewlinesAndLength) {
    Current_Stage = STAGE_RENDERING;
    Warning(0, "two\nlines");
    EXPECT_EQ(engine_.Texts(WARN).back(), "Rendering Warning: two lines");
    std::string long_text(2000, 'x');
    Warning(0, "%s", long_text.c_str());
    std::string cut = engine_.Texts(WARN).back();
    // The limit of 1022 counts the prefix: its 19 characters leave room for 1003 of the 2000.
    EXPECT_EQ(cut.size(), 1022u);
    EXPECT_EQ(cut.compare(0, 19, "Rendering Warning: "), 0);
    // A text without conversions, copied rather than formatted, the same;
    // it is passed as the format on purpose.
    long_text[5] = '\n';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    Warning(0, long_text.c_str());
#pragma GCC diagnostic pop
    // 19 characters of prefix, 5 of text and the space that replaced the newline make 25, so 997
    // more fit.
    EXPECT_EQ(engine_.Texts(WARN).back(), "Rendering Warning: xxxxx " + std::string(1022 - 25, 'x'));
    EXPECT_EQ(vyr_test::Fatal_Text_Of([] { Error("fatal %d", 3); }), "Rendering Error: fatal 3");
    EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrF")).back(), "Rendering Error: fatal 3");
}

TEST_F(Reports, IncludeErrorsAddTheLibraryPathHint) {
    Current_Stage = STAGE_INCLUDE;
    vyr_test::Fatal_Text_Of([] { Error("Cannot open include file x.inc."); });
    ASSERT_FALSE(engine_.Texts(WARN).empty());
    EXPECT_EQ(engine_.Texts(WARN).back().compare(0, 53, "Parse Warning: Check that the file is in a directory "), 0);
}

TEST_F(Reports, DebugTextArrivesInLinesOfAtMost160) {
    std::string text(400, 'd');
    Debug_Info("%s\n", text.c_str());
    Flush_Debug_Buffer();
    std::vector<std::string> lines = engine_.Texts(VYRMS_Code("Dbug"));
    // 400 characters split as 160, 160 and 80; the closing newline is not counted and opens no
    // fourth line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 160u);
    EXPECT_EQ(lines[2].size(), 80u);
}

TEST_F(Reports, ShelloutsForbiddenByTheConfiguration) {
    Unix_Config config = {};
    config.shellout = SHELLOUT_FORBIDDEN;
    // The pointer refers to a local, so it must be cleared before the test returns, or later code
    // would read a dead object.
    Current_Config = &config;
    std::strcpy(Current_Options.Shellouts[PRE_SCENE_SHL].Command, "true");
    EXPECT_EQ(Shellout(PRE_SCENE_SHL), 0);
    EXPECT_EQ(engine_.Texts(WARN).back(), "Init Warning: Shellout not allowed under your configuration.");
    Current_Config = nullptr;
    Init_Shellouts();
}

TEST_F(Reports, FatalUserAbortCommand) {
    // The command false exits with a non-zero status, which with FATAL_RET and no inversion turns
    // the user's abort into a fatal error.
    std::strcpy(Current_Options.Shellouts[USER_ABORT_SHL].Command, "false");
    Current_Options.Shellouts[USER_ABORT_SHL].Ret = FATAL_RET;
    Current_Options.Shellouts[USER_ABORT_SHL].Inverse = 0;
    Stop_Count = 1;
    vyr_test::Fatal_Text_Of([] { User_Abort(); });
    EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrW")).back(), "Possible Init Error: Fatal error in User_Abort_Command.");
    std::vector<std::string> progress = engine_.Texts(VYRMS_Code("Prog"));
    EXPECT_EQ(progress, (std::vector<std::string>{"Aborting render!", "Performing user about shell-out command"}));
    Stop_Count = 0;
    Init_Shellouts();
}
