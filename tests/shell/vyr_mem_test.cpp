// The allocator's statistics, its fatal errors and its overlapping moves.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "shell/vyr_mem.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

// Each block is counted with 8 bytes on top of the request, so 100 becomes 108 and the empty
// string, with its NUL, becomes 9. A release lowers the current figure, while smallest and peak
// keep their values until mem_init starts them afresh.
TEST(VyrMem, FiguresFollowAllocationsAndReleases) {
    mem_init();
    void* p = mem_malloc(100, "t", 1, "test");
    EXPECT_EQ(mem_usage_smallest(), 108u);
    EXPECT_EQ(mem_usage_largest(), 108u);
    EXPECT_EQ(mem_usage_current(), 108u);
    EXPECT_EQ(mem_usage_peak(), 108u);
    mem_free(p, "t", 2);
    EXPECT_EQ(mem_usage_current(), 0u);
    EXPECT_EQ(mem_usage_smallest(), 108u);
    EXPECT_EQ(mem_usage_peak(), 108u);

    mem_init();
    void* big = mem_malloc(70000, "t", 3, "big");
    // A block this large does not lower the smallest figure, which stays at 65535.
    EXPECT_EQ(mem_usage_smallest(), 65535u);
    mem_free(big, "t", 4);

    mem_init();
    char* s = mem_strdup("");
    EXPECT_EQ(mem_usage_current(), 9u);
    EXPECT_EQ(s[0], '\0');
    mem_free(s, "t", 5);
}

// A null pointer makes realloc act as malloc, size 0 makes it act as free and return null, and
// both together give null. Growing from 10 to 30 replaces 18 by 38 in the current figure; the old
// block is not counted beside the new one.
TEST(VyrMem, ReallocKeepsContentsAndCounts) {
    mem_init();
    EXPECT_EQ(mem_realloc(nullptr, 0, "t", 1, "x"), nullptr);
    char* p = static_cast<char*>(mem_malloc(10, "t", 1, "x"));
    std::memcpy(p, "0123456789", 10);
    EXPECT_EQ(mem_usage_current(), 18u);
    p = static_cast<char*>(mem_realloc(p, 30, "t", 2, "x"));
    EXPECT_EQ(mem_usage_current(), 38u);
    EXPECT_EQ(mem_usage_largest(), 38u);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(mem_realloc(p, 0, "t", 3, "x"), nullptr);
    EXPECT_EQ(mem_usage_current(), 0u);
    void* q = mem_realloc(nullptr, 5, "t", 4, "x");
    EXPECT_EQ(mem_usage_current(), 13u);
    mem_free(q, "t", 5);
}

TEST(VyrMem, CallocZeroesAndRefusesEmptyOrOverflowingRequests) {
    mem_init();
    unsigned char* p = static_cast<unsigned char*>(mem_calloc(16, 4, "t", 1, "z"));
    for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
    mem_free(p, "t", 2);

    // A zero on either side is reported with file and line; the other cases name the full product.
    // It is worked out beyond 32 bits, so INT_MAX times 4 gives 8589934588 and does not wrap. Two
    // negative factors are refused although their product, 8, is positive.
    struct Case {
        int count, size;
        const char* text;
    } cases[] = {
        {0, 8, "Init Error: Attempt to calloc zero size block (File: vyr_mem_test Line: 7)."},
        {8, 0, "Init Error: Attempt to calloc zero size block (File: vyr_mem_test Line: 7)."},
        {INT_MAX, 4, "Init Error: Out of memory.  Cannot allocate 8589934588 bytes for wrap."},
        {-1, 4, "Init Error: Out of memory.  Cannot allocate -4 bytes for wrap."},
        {-2, -4, "Init Error: Out of memory.  Cannot allocate 8 bytes for wrap."},
    };
    Current_Stage = STAGE_INIT;
    for (const Case& c : cases) {
        EXPECT_EQ(Fatal_Text_Of([&] { mem_calloc(c.count, c.size, "vyr_mem_test", 7, "wrap"); }), c.text)
            << c.count << " x " << c.size;
    }
    EXPECT_EQ(Fatal_Text_Of([] { mem_malloc(0, "f.cpp", 9, "x"); }),
              "Init Error: Attempt to malloc zero size block (File: f.cpp Line: 9).");
    EXPECT_EQ(Fatal_Text_Of([] { mem_free(nullptr, "f.cpp", 10); }),
              "Init Error: Attempt to free NULL pointer (File: f.cpp Line: 10).");
    EXPECT_EQ(mem_usage_current(), 0u);
}

// A structure of many blocks is refused as a whole when the machine cannot
// hold it, or when it would lift the engine past a host's ceiling.
TEST(VyrMem, TotalsPastTheMachineOrTheCeilingAreRefused) {
    mem_init();
    Current_Stage = STAGE_INIT;
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(4000, "grid"); }), "(no fatal error)");
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(LLONG_MAX / 2, "grid"); }),
              "Init Error: Out of memory.  Cannot allocate 4611686018427387903 bytes for grid.");
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(-1, "grid"); }),
              "Init Error: Out of memory.  Cannot allocate -1 bytes for grid.");
    // The held block counts 600008 bytes. With 390000 more the total is 990008 and fits; with
    // 400000 it is 1000008 and passes the ceiling. Once the block is freed, 990000 fits alone.
    mem_set_ceiling(1000000);
    void* held = mem_malloc(600000, "t", 1, "held");
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(390000, "grid"); }), "(no fatal error)");
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(400000, "grid"); }),
              "Init Error: Out of memory.  Cannot allocate 400000 bytes for grid.");
    mem_free(held, "t", 2);
    EXPECT_EQ(Fatal_Text_Of([] { mem_check_total(990000, "grid"); }), "(no fatal error)");
    // The ceiling outlives the test, so it is lifted again for the tests that follow.
    mem_set_ceiling(LLONG_MAX);
    // mem_check_total reserves nothing: the totals it accepted leave no trace in the current
    // figure.
    EXPECT_EQ(mem_usage_current(), 0u);
}

// The source starts at 20 and is at most 17 long, so shifts of up to 9 stay within bytes 11 to 45
// of the 64. Shifts shorter than the length overlap, in both directions.
TEST(VyrMem, MemmoveMatchesAMoveThroughASeparateBuffer) {
    for (int length : {0, 1, 3, 4, 10, 17}) {
        for (int shift = -9; shift <= 9; shift++) {
            std::vector<unsigned char> area(64), expected(64);
            for (int i = 0; i < 64; i++) area[i] = static_cast<unsigned char>(i * 7 + 1);
            expected = area;
            std::vector<unsigned char> copy(expected.begin() + 20, expected.begin() + 20 + length);
            std::copy(copy.begin(), copy.end(), expected.begin() + 20 + shift);
            void* result = mem_memmove(area.data() + 20 + shift, area.data() + 20, length);
            EXPECT_EQ(result, area.data() + 20 + shift);
            // The whole area is compared, so a byte written outside the target shows too; the fill
            // gives all 64 bytes different values.
            EXPECT_EQ(area, expected) << "length " << length << " shift " << shift;
        }
    }
}
