// Shell-out commands: the %-codes seen by a real shell, quoting of the names
// against injected commands, the expansion limit, the return actions and
// the configuration's shell-out setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "parser/parse.h"
#include "shell/render_options.h"
#include "shell/shellout.h"
#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;
using vyr_test::TempDir;

namespace {

// Commands run in a temporary working directory, with the values a frame
// would carry.
class Shellouts : public ::testing::Test {
protected:
    // After the change of directory, relative names in the commands, such as "out", fall inside
    // the temporary directory. The frame values set here are those the expansion cases expect: 7
    // for %n, 320 and 240 for %w and %H.
    void SetUp() override {
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // Kept because a test below moves the stage to STAGE_RENDERING.
        saved_stage = Current_Stage;
        Init_Shellouts();
        Current_Options.Current_Frame = 7;
        Current_Options.Clock = 0.25;
        Parsed_Scene.Screen_Width = 320;
        Parsed_Scene.Screen_Height = 240;
        Set_Text(Current_Options.Output_Frame_Name, "frame07.png");
        Set_Text(Current_Options.Output_Path, "/out dir/");
        Set_Text(Current_Options.Scene_Name, "my scene");
        Stop_Count = 0;
    }

    // Clears the commands, the configuration a test may have installed and the stop count, all of
    // which are globals. The old directory is restored before dir is destroyed.
    void TearDown() override {
        Init_Shellouts();
        UNIX_free_config();
        Stop_Count = 0;
        Current_Stage = saved_stage;
        ASSERT_EQ(chdir(saved_cwd), 0);
    }

    static void Set_Text(char* field, const std::string& text) {
        // The strict comparison leaves room for the terminator that strcpy writes. A failed
        // assertion marks the test as failed but returns only from this helper.
        ASSERT_LT(text.size(), static_cast<size_t>(FILE_NAME_LENGTH));
        std::strcpy(field, text.c_str());
    }

    // Fills one kind's slot as the options would. A nonzero inverse applies the action when the
    // command succeeds instead of when it fails.
    static void Set_Command(Shellout_Kind kind, const std::string& command, int action, int inverse) {
        Shellout_Command& shellout = Current_Options.Shellouts[kind];
        ASSERT_LT(command.size(), sizeof shellout.Command);
        std::strcpy(shellout.Command, command.c_str());
        shellout.Ret = action;
        shellout.Inverse = inverse;
    }

    // Installs a configuration whose only set field is the shell-out setting; TearDown releases
    // it.
    static void Forbid_Shellouts() {
        Current_Config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
        Current_Config->shellout = SHELLOUT_FORBIDDEN;
    }

    TempDir dir;
    char saved_cwd[PATH_MAX];
    int saved_stage = 0;
};

}  // namespace

TEST_F(Shellouts, CodesAreExpandedForTheShell) {
    // The rows also show that "%%" gives one percent sign, that an unknown code such as %X or %q
    // vanishes together with its letter, that a lone % at the end is dropped, and that codes work
    // in upper case as well.
    struct {
        const char* command;
        const char* output;
    } cases[] = {
        {"echo render %n.png > out", "render 7.png\n"},
        {"echo %%K > out", "%K\n"},
        {"echo a%Xb%qc > out", "abc\n"},
        {"echo %w x %H > out", "320 x 240\n"},
        {"echo %k > out", "0.250000\n"},
        {"printf '[%%s]' %S %P %o > out", "[my scene][/out dir/][frame07.png]"},
        {"echo end > out %", "end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Set_Command(PRE_FRAME_SHL, c.command, IGNORE_RET, 0);
        EXPECT_EQ(Shellout(PRE_FRAME_SHL), 0);
        EXPECT_EQ(dir.read("out"), c.output);
    }
}

TEST_F(Shellouts, NamesCannotAddCommands) {
    const char* names[] = {"a;touch x;.png", "it's; touch x", "$(touch x)", "`touch x`", "a'\"'\"'b|touch x"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Set_Text(Current_Options.Output_Frame_Name, name);
        Set_Text(Current_Options.Scene_Name, name);
        Set_Text(Current_Options.Output_Path, name);
        // The shell's printf gets '%s|' and repeats it for each argument, so the three codes must
        // arrive as exactly three words, each followed by a bar.
        Set_Command(POST_FRAME_SHL, "printf '%%s|' %o %s %p > out", IGNORE_RET, 0);
        Shellout(POST_FRAME_SHL);
        EXPECT_EQ(dir.read("out"), std::string(name) + "|" + name + "|" + name + "|");
        // A file "x" would appear only if the shell had run the touch inside a name.
        EXPECT_FALSE(dir.exists("x"));
    }
}

// A name is quoted for the place it stands in the command: unquoted, inside
// '…' or inside "…", and inside a command substitution; every kind of
// command receives it exactly and no marker file appears.
TEST_F(Shellouts, NamesAreQuotedForTheirContext) {
    // These mix substitutions, separators, both kinds of quote, newlines, blanks and backslashes,
    // including one at the very end of a name, where it could swallow a closing quote.
    const char* names[] = {"$(touch MARK).vyr", "`touch MARK`", "a;touch MARK;b", "it's",
                           "say \"hi\"; touch MARK", "two\nlines", "a blank name",
                           "'\"$(touch MARK)\"'", "back\\slash $HOME \\", "\\\"; touch MARK #"};
    const char* commands[] = {"printf '%%s' %s > out", "printf '%%s' '%s' > out",
                              "printf '%%s' \"%s\" > out", "printf '%%s' \"$(printf '%%s' %s)\" > out",
                              "printf '%%s' \"$(printf '%%s' \"%s\")\" > out",
                              "printf '%%s' \"`printf '%%s' \"%s\"`\" > out",
                              "printf '%%s' `printf '%%s' '%s'` > out"};
    // Runs every combination of kind, command and name, so the quoting cannot depend on which step
    // the command belongs to.
    for (int kind = PRE_SCENE_SHL; kind < MAX_SHL; kind++) {
        for (const char* command : commands) {
            for (const char* name : names) {
                SCOPED_TRACE(std::string(command) + " with " + name + ", kind " + std::to_string(kind));
                Set_Text(Current_Options.Scene_Name, name);
                Set_Command(static_cast<Shellout_Kind>(kind), command, IGNORE_RET, 0);
                Shellout(static_cast<Shellout_Kind>(kind));
                // Empties the slot again, since an empty command runs nothing.
                Current_Options.Shellouts[kind].Command[0] = '\0';
                // The unquoted substitution splits the name at blanks and
                // newlines, which printf then joins.
                std::string expected = name;
                // " > out" is six characters, so the one at length - 7 is the last before it. Only
                // the final command has a backtick there; the one before it ends in a double
                // quote.
                if (command[std::strlen(command) - 7] == '`')
                    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                                  [](char c) { return c == ' ' || c == '\n'; }),
                                   expected.end());
                EXPECT_EQ(dir.read("out"), expected);
                EXPECT_FALSE(dir.exists("MARK"));
            }
        }
    }
    // A backslash just before the code quotes a character of its own: the
    // name still arrives whole, after it.
    Set_Text(Current_Options.Scene_Name, "$(touch MARK)'x");
    // Here the shell sees a backslash directly before the expanded name.
    Set_Command(PRE_FRAME_SHL, "printf '%%s' \\%s > out", IGNORE_RET, 0);
    Shellout(PRE_FRAME_SHL);
    // The backslash makes the first quote a literal character, which therefore precedes the name
    // in the output.
    EXPECT_EQ(dir.read("out"), "'$(touch MARK)'x");
    Set_Command(PRE_FRAME_SHL, "printf '%%s' \"\\%s\" > out", IGNORE_RET, 0);
    Shellout(PRE_FRAME_SHL);
    // Inside double quotes the backslash itself is printed and the name follows it unchanged.
    EXPECT_EQ(dir.read("out"), "\\$(touch MARK)'x");
    EXPECT_FALSE(dir.exists("MARK"));
}

TEST_F(Shellouts, OverlongExpansionIsNotRun) {
    // "touch 'name'" is the name's length + 8 characters; 249 is the most.
    for (size_t length : {241u, 242u}) {
        const std::string name(length, 'n');
        Set_Text(Current_Options.Output_Frame_Name, name);
        Set_Command(POST_FRAME_SHL, "touch %o", SKIP_ONCE_RET, 0);
        // For 241 characters the command has 241 + 8 = 249 and runs; for 242 it has 250 and does
        // not.
        const bool fits = length + 8 <= 249;
        EXPECT_EQ(Shellout(POST_FRAME_SHL), fits ? 0 : SKIP_ONCE_RET) << length;
        EXPECT_EQ(dir.exists(name), fits) << length;
        // Not running counts as a failure, never as a success.
        Set_Command(POST_FRAME_SHL, "touch %o", SKIP_ONCE_RET, 1);
        // With the result inverted, the command that ran triggers the action and the one that did
        // not gives 0.
        EXPECT_EQ(Shellout(POST_FRAME_SHL), fits ? SKIP_ONCE_RET : 0) << length;
    }
}

TEST_F(Shellouts, ReturnActions) {
    // Each row pairs a kind, command and action with the expected return value and fatal text.
    struct {
        Shellout_Kind kind;
        const char* command;
        int action;
        int inverse;
        int result;
        const char* fatal;
    } cases[] = {
        {PRE_FRAME_SHL, "false", SKIP_ONCE_RET, 0, SKIP_ONCE_RET, "(no fatal error)"},
        {PRE_FRAME_SHL, "true", SKIP_ONCE_RET, 0, 0, "(no fatal error)"},
        {PRE_FRAME_SHL, "true", SKIP_ONCE_RET, 1, SKIP_ONCE_RET, "(no fatal error)"},
        {PRE_FRAME_SHL, "false", SKIP_ONCE_RET, 1, 0, "(no fatal error)"},
        {POST_FRAME_SHL, "exit 3", ALL_SKIP_RET, 0, ALL_SKIP_RET, "(no fatal error)"},
        {POST_FRAME_SHL, "false", IGNORE_RET, 0, 0, "(no fatal error)"},
        {PRE_SCENE_SHL, "false", FATAL_RET, 0, -1, "Rendering Error: Fatal error returned from shellout command."},
        {PRE_FRAME_SHL, "false", FATAL_RET, 0, -1, "Rendering Error: Fatal error returned from shellout command."},
        {POST_FRAME_SHL, "false", FATAL_RET, 0, -1, "Rendering Error: Fatal error returned from shellout command."},
        {POST_SCENE_SHL, "false", FATAL_RET, 0, -1, "Rendering Error: Fatal error returned from shellout command."},
        {POST_SCENE_SHL, "true", FATAL_RET, 1, -1, "Rendering Error: Fatal error returned from shellout command."},
        // User abort and quit leave the step without a fatal text.
        {POST_SCENE_SHL, "false", QUIT_RET, 0, -1, ""},
        {PRE_SCENE_SHL, "false", USER_RET, 0, -1, ""},
        // The abort path acts on these itself.
        {USER_ABORT_SHL, "false", FATAL_RET, 0, FATAL_RET, "(no fatal error)"},
        {USER_ABORT_SHL, "false", USER_RET, 0, USER_RET, "(no fatal error)"},
        {FATAL_SHL, "false", FATAL_RET, 0, FATAL_RET, "(no fatal error)"},
        {FATAL_SHL, "false", QUIT_RET, 0, QUIT_RET, "(no fatal error)"},
        // No command: nothing applies, negated or not.
        {PRE_FRAME_SHL, "", SKIP_ONCE_RET, 1, 0, "(no fatal error)"},
        {PRE_FRAME_SHL, "", FATAL_RET, 0, 0, "(no fatal error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " kind " + std::to_string(c.kind) + " action " +
                     std::to_string(c.action) + (c.inverse ? " negated" : ""));
        Stop_Count = 0;
        // Set anew for each row, as an earlier one may have left the stage or the stop count
        // changed.
        Current_Stage = STAGE_RENDERING;
        Set_Command(c.kind, c.command, c.action, c.inverse);
        // Stays -1 when Shellout leaves through the fatal path instead of returning, which is what
        // the rows with result -1 expect.
        int result = -1;
        // The helper's text tells three outcomes apart: "(no fatal error)" for a normal return,
        // the message of a fatal error, and an empty text for leaving without one.
        EXPECT_EQ(Fatal_Text_Of([&] { result = Shellout(c.kind); }), c.fatal);
        EXPECT_EQ(result, c.result);
        // A user stop is counted only for the kinds up to POST_SCENE_SHL. The PRE_SCENE_SHL row
        // with USER_RET gives 1, the USER_ABORT_SHL row with the same action gives 0.
        EXPECT_EQ(Stop_Count, c.action == USER_RET && c.kind <= POST_SCENE_SHL ? 1 : 0);
        Current_Options.Shellouts[c.kind].Command[0] = '\0';
    }
}

TEST_F(Shellouts, ConfigurationDecidesWhetherCommandsRun) {
    // The result is the wait status as system gives it, with the exit code in the second byte: 3
    // << 8 is 768.
    EXPECT_EQ(UNIX_system("exit 3"), 3 << 8);
    EXPECT_EQ(UNIX_system("true"), 0);

    Forbid_Shellouts();
    // A forbidden command yields -1, and the check for "ran" below shows that no shell executed
    // it.
    EXPECT_EQ(UNIX_system("touch ran"), -1);
    // A forbidden command counts as a failed one.
    Set_Command(PRE_FRAME_SHL, "touch ran", SKIP_ONCE_RET, 0);
    EXPECT_EQ(Shellout(PRE_FRAME_SHL), SKIP_ONCE_RET);
    Set_Command(PRE_FRAME_SHL, "touch ran", SKIP_ONCE_RET, 1);
    // Inverted, the failure triggers nothing, so the frame is not skipped.
    EXPECT_EQ(Shellout(PRE_FRAME_SHL), 0);
    EXPECT_FALSE(dir.exists("ran"));

    // Changes only the setting in the same configuration, so the command that was held back before
    // now creates the file.
    Current_Config->shellout = SHELLOUT_ALLOWED;
    EXPECT_EQ(UNIX_system("touch ran"), 0);
    EXPECT_TRUE(dir.exists("ran"));
}
