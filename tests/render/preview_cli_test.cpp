// The mosaic preview from the command line: with the display on, the coarse
// passes trace their pixels before the render; without it they do not run.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(PreviewProgram, MosaicPassesRunOnlyWithTheDisplay) {
    struct Case {
        const char* display;
        const char* pixels;
    };
    // 64 x 64 in blocks of 8, 4 and 2: 64 + 192 + 768 preview pixels.
    const Case cases[] = {{"+D", "Pixels:             5120"}, {"-D", "Pixels:             4096"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        vyr_test::TempDir cwd, home;
        cwd.write("scene.vyr",
                  "background { color rgb <1, 0.5, 0> }\n"
                  "sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n");
        vyr_test::RunOptions options;
        options.cwd = cwd.path();
        options.home = home.path();
        const vyr_test::RunResult run =
            vyr_test::run_vyrlux({"+Iscene.vyr", c.display, "+SP8", "+EP2", "+W64", "+H64"}, options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE((run.out + run.err).find(c.pixels), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
