// Program runs of scenes with declared functions: values printed through
// the message directives and the position a run-time error names.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

class FunctionScenes : public ::testing::Test {
protected:
    // Runs "vyrlux -F +W16 +H16 s.vyr" on the scene; standard error with
    // the line ends taken out.
    std::string Run(const std::string& scene) {
        result_ = vyr_test::run_scene(cwd_, home_, scene, {"-F", "+W16", "+H16", "s.vyr"});
        return vyr_test::join_lines(result_.err);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    vyr_test::TempDir cwd_, home_;
    vyr_test::RunResult result_;
};

TEST_F(FunctionScenes, DeclaredFunctionsAreCalledFromTheScene) {
    std::string scene =
        "#declare F = function(x, y) { x*y + 2 }\n"
        "#declare G = function { F(x, y) + sum(i, 1, 3, i) * select(z, -1, 0, 1) }\n";
    // Each check prints "pass" or "FAIL".
    for (const char* check : {"F(3, 4) = 14", "G(1, 2, 3) = 10", "G(1, 2, -3) = -2", "F(F(1, 1), 2) = 8",
                              "F(1, F(1, 1)) = 5", "F(3 4) = 14"})
        scene += std::string("#if (") + check + ") #debug \"pass \" #else #debug \"FAIL \" #end\n";
    scene += "sphere { 0, 1 pigment { function { F(x, y) } } }\n";
    const std::string err = Run(scene);
    EXPECT_FALSE(Has(err, "FAIL")) << err;
    EXPECT_TRUE(Has(err, "pass pass pass pass pass pass")) << err;
    EXPECT_EQ(result_.status, 0) << err;
}

TEST_F(FunctionScenes, RunTimeErrorsNameTheFunctionAndWhereItWasDeclared) {
    const std::string err = Run("#declare G=function{mod(x,0)}\n#declare V=G(7,0,0);\n");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 1")) << err;
    EXPECT_TRUE(Has(err, "Parse Error: Floating-point exception detected in function 'G'. Your function either "
                         "attempted a division by zero, used a function outside its domain or called an internal "
                         "function with invalid parameters."))
        << err;
    EXPECT_EQ(result_.status, 1);
}

TEST_F(FunctionScenes, CompileTimeErrorsNameTheDeclaration) {
    const std::string err = Run("#declare A = 1;\n#declare F = function { x /\n 0 }\n");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 3")) << err;
    EXPECT_TRUE(Has(err, "Parse Error: Division by zero.")) << err;
    EXPECT_EQ(result_.status, 1);
}

}  // namespace
