// A stop request from outside ends a render inside a loop whose length comes
// from the scene: the render loops look for one only between pixels, so a
// single pixel of a search, a march or an iteration without end must look
// for it itself. Each scene below would spend hours or more on its first
// pixel; SIGTERM ends it as a user abort.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// Generous: the tests run in parallel under the sanitizers.
constexpr double STOP_BOUND_SECONDS = 10.0;

TEST(StopRequest, SigtermEndsAPixelWithoutEnd) {
    struct Case {
        const char* what;
        const char* scene;
    } cases[] = {
        // Marching steps of at most a few 1e-12 through the bounding sphere
        // (the hypercomplex estimate never takes a longer one).
        {"julia march",
         "julia_fractal { <-0.08, 0.7, 0, 0> hypercomplex max_iteration 8 precision 1e12 }"},
        // No slope bound can drop a segment: the bisection visits every
        // interval down to an accuracy of 1e-300.
        {"isosurface search",
         "isosurface { function { -x } max_gradient 1e300 accuracy 1e-300 contained_by { box { -1, 1 } } }"},
        // No bound drops a piece: every piece down to the split stack's
        // limit is examined, some 2^32.
        {"parametric search",
         "parametric { function { u } function { v } function { 0 } <-1, -1>, <1, 1>"
         " max_gradient 1e300 accuracy 1e-300 contained_by { box { -1, 1 } } }"},
    };
    for (const Case& c : cases) {
        vyr_test::TempDir cwd, home;
        cwd.write("s.vyr", std::string("camera { location <0, 0, -2> look_at 0 }\n") + c.scene + "\n");
        vyr_test::RunOptions options;
        options.cwd = cwd.path();
        options.home = home.path();
        options.signal_after_seconds = 1.5;
        options.timeout_seconds = 120;
        const vyr_test::RunResult r = vyr_test::run_vyrlux({"-F", "+W2", "+H2", "-D", "s.vyr"}, options);
        EXPECT_FALSE(r.timed_out) << c.what;
        ASSERT_GE(r.seconds_after_signal, 0.0) << c.what << " ended before the signal\n" << r.err;
        EXPECT_LT(r.seconds_after_signal, STOP_BOUND_SECONDS) << c.what;
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("User abort"), std::string::npos) << c.what << "\n" << r.err;
    }
}

}  // namespace
