// Program runs of scenes with isosurfaces and parametric surfaces: traces
// and inside tests checked in the scene, the max_gradient reports at the end
// of the frame, the statistics rows and the precompute errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/test_support.h"

namespace {

// Runs the renderer as a program on short scene texts and judges it by its standard error and exit
// status. Conditions on traced points go into the scene itself as #if lines that print a word
// through #debug, so the scene language does the comparing and the test looks for the expected row
// of words. The remaining checks search the joined error text for messages, rows and numbers. Run
// keeps its outcome in result_, so a status check speaks of the latest run.
class ImplicitScenes : public ::testing::Test {
protected:
    // Runs "vyrlux -F +W16 +H16 s.vyr" on the scene; standard error with
    // the line ends taken out.
    std::string Run(const std::string& scene) {
        result_ = vyr_test::run_scene(cwd_, home_, scene, {"-F", "+W16", "+H16", "s.vyr"});
        return vyr_test::join_lines(result_.err);
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    // Each condition becomes a line printing "pass" or "FAIL".
    static std::string Checks(std::initializer_list<const char*> conditions) {
        // The parentheses keep a condition with & in it one expression, and the space after each
        // word makes two good conditions print "pass pass ", the text Passes(2) builds.
        std::string text;
        for (const char* c : conditions)
            text += std::string("#if (") + c + ") #debug \"pass \" #else #debug \"FAIL \" #end\n";
        return text;
    }
    static std::string Passes(size_t n) {
        // A FAIL between two passes breaks the row, so finding Passes(n) takes n passes side by
        // side. For n = 0 the text is empty and is found in anything.
        std::string text;
        for (size_t i = 0; i < n; i++) text += "pass ";
        return text;
    }
    // The number after the prefix in the text.
    static double Number_After(const std::string& text, const std::string& prefix) {
        const size_t at = text.find(prefix);
        // -1 stands for a missing prefix and falls below the lower bounds the tests set. atof
        // stops at the first character that cannot belong to the number, so "9.5, but" gives 9.5.
        return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + prefix.size());
    }

    vyr_test::TempDir cwd_, home_;
    vyr_test::RunResult result_;
};

const char* const Camera_On_X = "camera { location <5, 0, 0> look_at 0 }\n";

TEST_F(ImplicitScenes, IsosurfaceTracesAndInsideTests) {
    // The root may lie up to 0.001 past the unit sphere along the ray: -1 to -0.999 going in, 1 to
    // 1.001 coming out from the centre. Scaled by 2, the allowance doubles. The point at z = 1.5
    // is within the container, but the function is 0.5 there, so it is outside.
    const auto checks = {
        "P1.z >= -1 & P1.z <= -0.999 & P1.x = 0 & P1.y = 0",
        "P2.z >= -2 & P2.z <= -1.998",
        "P3.z >= 1 & P3.z <= 1.001",
        "inside(S, <0, 0, 0>) = 1 & inside(S, <0, 0, 1.5>) = 0",
        "vlength(P4 - <-1, 0, 0>) < 1e-12 & vlength(N4 - <-1, 0, 0>) < 1e-12",
    };
    // For W the function x is already negative where the ray enters the box at x = -1, so the hit
    // lies on the container's face and has the face's normal. N4 is declared first because trace
    // writes the normal into it.
    const std::string scene =
        "#declare S = isosurface { function { sqrt(x*x + y*y + z*z) - 1 } contained_by { box { -2, 2 } } }\n"
        "#declare P1 = trace(S, <0, 0, -5>, <0, 0, 1>);\n"
        "#declare S2 = object { S scale 2 }\n"
        "#declare P2 = trace(S2, <0, 0, -5>, <0, 0, 1>);\n"
        "#declare P3 = trace(S, <0, 0, 0>, <0, 0, 1>);\n"
        "#declare W = isosurface { function { x } contained_by { box { -1, 1 } } }\n"
        "#declare N4 = <0, 0, 0>;\n"
        "#declare P4 = trace(W, <-5, 0, 0>, <1, 0, 0>, N4);\n" +
        Checks(checks);
    const std::string err = Run(scene);
    EXPECT_TRUE(Has(err, Passes(checks.size()))) << err;
    EXPECT_FALSE(Has(err, "FAIL")) << err;
    EXPECT_EQ(result_.status, 0) << err;
}

TEST_F(ImplicitScenes, GradientReportsAtTheEndOfTheFrame) {
    // Too small a max_gradient: the holes text, where the function was written.
    std::string err = Run(std::string(Camera_On_X) +
                          "isosurface { function { 10*x } max_gradient 1\n"
                          "  contained_by { box { -2, 2 } } }\n");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 2")) << err;
    EXPECT_TRUE(Has(err, "Shutdown Warning: The maximum gradient found was ")) << err;
    EXPECT_TRUE(Has(err, ", but max_gradient of the isosurface was set to 1.000. The isosurface may contain holes! "
                         "Adjust max_gradient to get a proper rendering of the isosurface."))
        << err;
    // The first camera ray's slope along it; the segment cache skips the
    // rest (max_gradient 1 is far below the function's).
    const double found = Number_After(err, "The maximum gradient found was ");
    // The slope of 10*x along a ray is 10 times the cosine of its angle to the x axis, so it
    // cannot exceed 10.
    EXPECT_GT(found, 5.0) << err;
    EXPECT_LE(found, 10.0) << err;

    err = Run(std::string(Camera_On_X) + "isosurface { function { 1 } contained_by { box { -2, 2 } } }\n");
    EXPECT_FALSE(Has(err, "gradient")) << err;

    err = Run(std::string(Camera_On_X) +
              "isosurface { function { x } max_gradient 20 contained_by { box { -2, 2 } } }\n");
    EXPECT_TRUE(Has(err, ", but max_gradient of the isosurface was set to 20.000. Adjust max_gradient to get a "
                         "faster rendering of the isosurface."))
        << err;
    // The function x has slope 1 along the axis and less along a slanted ray. Being far below 20,
    // the found value selects the text about a faster rendering, not the one about holes.
    const double gentle = Number_After(err, "Shutdown Warning: The maximum gradient found was ");
    EXPECT_GE(gentle, 0.9) << err;
    EXPECT_LE(gentle, 1.0) << err;

    err = Run(std::string(Camera_On_X) +
              "isosurface { function { x } evaluate 5, 1.2, 0.95 contained_by { box { -2, 2 } } }\n");
    EXPECT_TRUE(Has(err, "Shutdown Warning: Evaluate found a maximum gradient of ")) << err;
}

TEST_F(ImplicitScenes, StatisticsRows) {
    const std::string err = Run(std::string(Camera_On_X) +
                                "isosurface { function { 10*x } max_gradient 1 contained_by { sphere { 0, 2 } } }\n");
    EXPECT_TRUE(std::regex_search(err, std::regex("Isosurface Container +[0-9]+ +[0-9]+"))) << err;
    EXPECT_TRUE(std::regex_search(err, std::regex("Isosurface +[0-9]+ +[0-9]+"))) << err;
    EXPECT_TRUE(Has(err, "Isosurface roots:")) << err;
    EXPECT_TRUE(Has(err, "Function VM calls:")) << err;
    // The sphere serves as the container here, so its tests belong in the container row and no row
    // of plain spheres may show up.
    EXPECT_FALSE(std::regex_search(err, std::regex("Sphere +[0-9]+ +[0-9]+"))) << err;
}

// trace() normalises its direction: a zero vector becomes a direction
// without a length, which gives no hit (as with a sphere) instead of a search
// over an interval without end; a direction whose squares underflow or
// overflow still points where it points, and gives the hit along z.
TEST_F(ImplicitScenes, TracesAlongADirectionWithoutLengthMiss) {
    const char* const objects[] = {
        "isosurface { function { sqrt(x*x + y*y + z*z) - 1 } contained_by { box { -2, 2 } } }",
        "isosurface { function { sqrt(x*x + y*y + z*z) - 1 } contained_by { sphere { 0, 2 } } open }",
        ("parametric { function { u } function { v } function { 0 } <0, 0>, <1, 1>"
         " contained_by { sphere { 0, 2 } } }"),
    };
    // Squared in double precision, 1e-300 becomes 0 and 1e300 becomes infinity, so a length taken
    // as the root of the summed squares fails for both.
    const char* const directions[] = {"0", "<0, 0, 1e-300>", "<0, 0, 1e300>"};
    std::string scene;
    int checks = 0;
    for (const char* object : objects) {
        scene += std::string("#declare S = ") + object + "\n";
        // One origin lies outside the sphere and one within it, 0.36 from its centre; the second
        // is also on the parametric patch, where x = u, y = v and z = 0.
        for (const char* origin : {"<0.2, 0.3, -5>", "<0.2, 0.3, 0>"}) {
            scene += std::string("#declare Nz = <1, 1, 1>;\n#declare Pz = trace(S, ") + origin + ", z, Nz);\n";
            for (const char* direction : directions) {
                const bool zero = std::string(direction) == "0";
                // N starts as a nonzero vector, so a zero after the trace shows that the miss
                // cleared it.
                scene += std::string("#declare N = <1, 1, 1>;\n#declare P = trace(S, ") + origin + ", " +
                         direction + ", N);\n" +
                         (zero ? "#if (vlength(P) = 0 & vlength(N) = 0)"
                               : "#if (vlength(P - Pz) = 0 & vlength(N - Nz) = 0)") +
                         " #debug \"pass \" #else #debug \"FAIL \" #end\n";
                checks++;
            }
        }
    }
    const std::string err = Run(scene);
    EXPECT_EQ(result_.status, 0) << err;
    EXPECT_TRUE(Has(err, Passes(checks))) << err;
    EXPECT_FALSE(Has(err, "FAIL")) << err;
}

TEST_F(ImplicitScenes, ParametricTracesAndPrecompute) {
    // The text stops before the closing brace so that a variant or a precompute clause can finish
    // it. The container of radius 1.1 leaves the unit sphere whole.
    const std::string sphere =
        "parametric { function { cos(u)*sin(v) } function { cos(v) } function { sin(u)*sin(v) }\n"
        "  <0, 0>, <2*pi, pi> contained_by { sphere { 0, 1.1 } } ";
    // The ray along z meets the sphere at u = 3*pi/2, v = pi/2, which is z = -1. With accuracy 0
    // the check asks just for a hit near the surface; a miss would give the zero vector.
    const auto checks = {"abs(P1.z + 1) < 0.005", "abs(P2.z + 1) < 0.005", "vlength(P3) > 0.9"};
    std::string scene;
    const char* const variants[] = {"}", "precompute 10 x y z }", "accuracy 0 }"};
    for (int i = 1; i <= 3; i++) {
        const std::string n = std::to_string(i);
        scene += "#declare Q" + n + " = " + sphere + variants[i - 1] + "\n#declare P" + n + " = trace(Q" + n +
                 ", <0, 0, -5>, <0, 0, 1>);\n";
    }
    const std::string err = Run(scene + Checks(checks));
    EXPECT_TRUE(Has(err, Passes(checks.size()))) << err;
    EXPECT_FALSE(Has(err, "FAIL")) << err;

    // Both depths are refused while the 10 above is accepted, and the refusal ends the program
    // with status 1.
    for (const char* depth : {"0", "21"}) {
        const std::string bad = Run(sphere + "precompute " + depth + " x }\n");
        EXPECT_TRUE(Has(bad, "Parse Error: Precompute: invalid depth")) << bad;
        EXPECT_EQ(result_.status, 1);
    }
}

}  // namespace
