// The option processor's shared text routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/processoptions.h"

TEST(OptionTexts, CompareIgnoresCase) {
    struct {
        const char* first;
        const char* second;
        int result;
    } cases[] = {
        {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1},
        {"Width", "width", 0}, {"a", "B", -1}, {"_", "a", 1},  // upper-cased: "_" lies above "A"
        {"\xe9", "a", 1},  // characters compare unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str_Compare_Nocase(c.first, c.second), c.result) << c.first << " / " << c.second;
}

TEST(OptionTexts, TempStringHoldsAtMost1023Characters) {
    EXPECT_STREQ(Format_Temp_String("%s %d", "frame", 7), "frame 7");
    const std::string long_text(2000, 'x');
    EXPECT_EQ(std::strlen(Format_Temp_String("%s", long_text.c_str())), 1023u);
}
