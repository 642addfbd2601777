// Runs the vyrlux binary as a user would and checks what it prints.
#include <gtest/gtest.h>

#include "support/test_support.h"

using vyr_test::RunOptions;
using vyr_test::TempDir;

TEST(Program, StartsAndEndsWithoutInput) {
    TempDir home, cwd;
    RunOptions options;
    options.home = home.path();
    options.cwd = cwd.path();
    auto result = vyr_test::run_vyrlux({}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
}
