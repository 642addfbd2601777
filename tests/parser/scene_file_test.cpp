// The program reading scene files: lexical and include errors reach the
// console with the file and line of the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "support/engine_harness.h"
#include "support/test_support.h"

namespace {

using vyr_test::RunOptions;
using vyr_test::RunResult;
using vyr_test::TempDir;

class SceneFile : public ::testing::Test {
protected:
    // Runs "vyrlux -F +W16 +H16 s.vyr" (or other arguments) on the scene
    // text; standard error with the console's line breaks removed.
    std::string Run(const std::string& scene, std::vector<std::string> args = {"-F", "+W16", "+H16", "s.vyr"},
                    const std::string& input = "/dev/null") {
        result_ = vyr_test::run_scene(cwd_, home_, scene, args, input);
        return vyr_test::join_lines(result_.err);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    TempDir cwd_, home_;
    RunResult result_;
};

TEST_F(SceneFile, IllegalCharacterNamesTheLastTokensLine) {
    const std::string err = Run("// one\nsphere { \xe9");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 2")) << err;
    EXPECT_TRUE(Has(err, "Parse Error: Illegal character in input file, value is e9.")) << err;
    EXPECT_EQ(result_.status, 1);
    // In a string, in comments and as an encoding mark the byte passes.
    EXPECT_TRUE(Has(Run("\"\xe9\""), "Expected 'object or directive', string literal found instead"))
        << result_.err;
    for (const char* scene : {"// \xe9\n/* \xe9 */ sphere { 0, 1 }", "\xef\xbb\xbf sphere { 0, 1 }"}) {
        const std::string passed = Run(scene);
        EXPECT_FALSE(Has(passed, "Parse Error")) << passed;
        EXPECT_EQ(result_.status, 0) << passed;
    }
}

TEST_F(SceneFile, CommentAndStringErrors) {
    struct Case {
        const char* scene;
        const char* text;
    } cases[] = {
        {"/* a", "Parse Error: No */ closing comment found."},
        {"\"a\\\nb\"", "Parse Error: Unterminated string literal."},
        {"\"a", "Parse Error: No end quote for string."},
    };
    for (const Case& c : cases) EXPECT_TRUE(Has(Run(c.scene), c.text)) << c.scene << "\n" << result_.err;
}

TEST_F(SceneFile, IncludeErrorsNameTheirFile) {
    std::string err = Run("// 1\n#include \"nothere.inc\"");
    EXPECT_TRUE(Has(err, "Parse Error: Cannot open include file nothere.inc.")) << err;
    EXPECT_TRUE(Has(err, "Check that the file is in a directory specifed with a +L switch")) << err;
    EXPECT_LT(err.find("Cannot open include file"), err.find("Check that the file"));

    err = Run("#include");
    EXPECT_TRUE(Has(err, "Parse Error: Expecting a string after INCLUDE.")) << err;

    cwd_.write("bad.inc", "// 1\nsphere \x01");
    err = Run("#include \"bad.inc\"");
    EXPECT_TRUE(Has(err, "File: bad.inc  Line: 2")) << err;
    EXPECT_TRUE(Has(err, "Illegal character in input file, value is 01.")) << err;
}

TEST_F(SceneFile, StatementsReachTheConsoleWithTheirPosition) {
    std::string err = Run("");
    EXPECT_TRUE(Has(err, "Cleanup Parse Warning: No objects in scene.")) << err;
    EXPECT_FALSE(Has(err, "File:")) << err;
    EXPECT_EQ(result_.status, 0);

    err = Run("// one\nsphere <0,0,0>,1}");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 2")) << err;
    EXPECT_TRUE(Has(err, "Parse Error: Missing { after 'sphere', < found instead")) << err;
    EXPECT_EQ(result_.status, 1);

    // A version given on the command line keeps old scenes quiet.
    EXPECT_TRUE(Has(Run("union{sphere{0,1}}"), "Parse Warning: Should have at least 2 objects in csg."));
    EXPECT_FALSE(Has(Run("union{sphere{0,1}}", {"-F", "+W16", "+H16", "+MV1.5", "s.vyr"}), "at least 2 objects"));
    EXPECT_TRUE(Has(Run("sphere{0,1 bounded_by{box{-1,1}}}"), "Unnecessary bounding object removed."));
    EXPECT_FALSE(Has(Run("sphere{0,1 bounded_by{box{-1,1}}}", {"-F", "+W16", "+H16", "-UR", "s.vyr"}),
                     "Unnecessary bounding object removed."));
}

TEST_F(SceneFile, DeclareOptionsOfAnIniFile) {
    cwd_.write("d.ini", "Declare=R=2\n");
    std::string err = Run("sphere{0,R}", {"-F", "+W16", "+H16", "d.ini", "s.vyr"});
    EXPECT_FALSE(Has(err, "Parse Error")) << err;
    EXPECT_EQ(result_.status, 0);
    err = Run("sphere{0,R}");
    EXPECT_TRUE(Has(err, "Parse Error: Expected 'numeric expression', undeclared identifier 'R' found instead"))
        << err;
}

TEST_F(SceneFile, MissingSceneFile) {
    RunOptions options;
    options.cwd = cwd_.path();
    options.home = home_.path();
    result_ = vyr_test::run_vyrlux({"-F", "+W16", "+H16", "none.vyr"}, options);
    EXPECT_TRUE(Has(result_.err, "Scene File Parser Initialization Error: Cannot open input file.")) << result_.err;
    EXPECT_EQ(result_.status, 1);
}

TEST_F(SceneFile, APipedSceneIsNamedStdin) {
    cwd_.write("piped.vyr", "// 1\n#include \"nothere.inc\"");
    const std::string err = Run("", {"-F", "+W16", "+H16", "+I-"}, cwd_.file("piped.vyr"));
    EXPECT_TRUE(Has(err, "File: stdin  Line: 2")) << err;
    EXPECT_TRUE(Has(err, "Parse Error: Cannot open include file nothere.inc.")) << err;
}

// Macros of a piped scene are re-entered from its copy in memory, and so
// are those of an include file; #while loops seek within it as well.
TEST_F(SceneFile, APipedSceneRunsItsMacrosAndLoops) {
    // The include calls a macro of the piped scene itself.
    cwd_.write("m.inc", "#macro Inc(A) (A + 1) #end\n#declare D = Twice(3);\n");
    cwd_.write("piped.vyr",
               "#macro Twice(A) (2 * A) #end\n"
               "#include \"m.inc\"\n"
               "#declare N = 0;\n"
               "#while (N < 3) #declare N = Inc(N); #end\n"
               "#declare T = Twice(N);\n"
               "#if (T = 6 & D = 6) #error \"six\" #end\n");
    const std::string err = Run("", {"-F", "+W16", "+H16", "+I-"}, cwd_.file("piped.vyr"));
    EXPECT_TRUE(Has(err, "Parse Error: User message 'six'")) << err;
}

// A fatal error before the first token of a second render in the same
// process reports no position: it must not read the stream of the render
// before (AddressSanitizer shows the use after free).
TEST(TwoRenders, SecondSceneStartingWithAnIllegalByteReadsNoOldStream) {
    TempDir dir;
    char saved_cwd[4096];
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<std::string> errors;
    for (const char* scene : {"// first\nsphere", "\x01"}) {
        dir.write("scene.vyr", scene);
        vyr_test::EngineHarness engine;
        engine.Run(1);
        VYRMSObject options;
        VYRMSObject_New(&options, VYRMS_Code("ROpt"));
        VYRMSObject_SetString(&options, VYRMS_Code("IFNa"), "scene.vyr");
        engine.Send(VYRMS_Code("ROpt"), &options);
        engine.Send(VYRMS_Code("RAll"));
        engine.Run();
        errors = engine.Texts(VYRMS_Code("ErrF"));
    }
    EXPECT_EQ(chdir(saved_cwd), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Parse Error: Illegal character in input file, value is 01.");
}

}  // namespace
