// The standard include files from the share directory: a scene in an empty
// working directory, with no INI file anywhere, finds colors.inc,
// functions.inc, logo.inc and the serif font timrom.ttf through the
// program's own library path.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

using vyr_test::TempDir;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StandardIncludes, ColoursLogoAndSerifFontFromTheShareDirectory) {
    if (std::string(VYR_TEST_INCLUDE).empty()) GTEST_SKIP() << "this build does not stage the share directory";
    TempDir cwd, home;
    const std::string scene =
        "#include \"colors.inc\"\n#include \"functions.inc\"\n#include \"logo.inc\"\n"
        "#if (abs(Gold.red - 0.85) < 1e-6 & abs(Gray40.green - 0.4) < 1e-6) #debug \"colours-ok\" #end\n"
        "#if (fn_curve_0(0, 3, 0, 1, 2, 0, 0, 0) = 2) #debug \"functions-ok\" #end\n"
        "camera { location <0, 0.5, -3> look_at <0, 0.5, 0> }\n"
        "light_source { <2, 4, -3> White }\n"
        "object { Vyrlux_Logo pigment { Gold } }\n"
        "text { ttf \"timrom.ttf\" \"Vyr-Lux\" 0.1, 0 scale 0.3 translate <-0.6, 0, -0.5> pigment { Red } }\n";
    const vyr_test::RunResult result = vyr_test::run_scene(cwd, home, scene, {"-F", "+W32", "+H24", "s.vyr"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err + result.out, "colours-ok")) << result.err;
    EXPECT_TRUE(Has(result.err + result.out, "functions-ok")) << result.err;
    EXPECT_FALSE(Has(result.err, "Error")) << result.err;
}

}  // namespace
