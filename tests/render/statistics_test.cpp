// The statistics tables and the intersection-statistics row table.
#include <gtest/gtest.h>

#include <cstring>

#include "render/statistics.h"

TEST(RenderStatistics, RowTableFollowsItsCounterPattern) {
    const Intersection_Stats_Info* t = Intersection_Statistics_Table;
    EXPECT_STREQ(t[0].name, "Bezier Patch");
    EXPECT_EQ(t[0].id, 45);
    // Rows 1 to 41 hold pairs of counters in order: row 5 has tests at 18 and successes at 19, row
    // 41 has 90 and 91. Row 0 stands outside this order with id 45.
    for (int k = 1; k <= 41; k++) {
        EXPECT_EQ(t[k].id, k);
        EXPECT_EQ(t[k].stat_test_id, 8 + 2 * k);
        EXPECT_EQ(t[k].stat_suc_id, 9 + 2 * k);
    }
    EXPECT_STREQ(t[5].name, "Box");
    EXPECT_EQ(t[5].stat_test_id, STAT_BOX_TESTS);
    EXPECT_STREQ(t[31].name, "Sphere");
    EXPECT_EQ(t[31].stat_test_id, STAT_SPHERE_TESTS);
    EXPECT_STREQ(t[42].name, "Bounding Box");
    EXPECT_EQ(t[42].stat_test_id, STAT_BBOX_TESTS);
    EXPECT_STREQ(t[44].name, "Vista Buffer");
    EXPECT_EQ(t[44].stat_suc_id, 96);
    // The row without a name marks the end of the table.
    EXPECT_EQ(t[45].id, 46);
    EXPECT_EQ(t[45].name, nullptr);
}

TEST(RenderStatistics, SumAddsFrameIntoTotals) {
    Clear_Statistics(Stats);
    Clear_Statistics(Totalstats);
    Stats[STAT_RAYS] = 5;
    // The sum passes 32 bits: 0xFFFFFFFF + 1 must give 0x100000000 and not wrap to 0. It also
    // shows that this counter is added like the others.
    Stats[STAT_PEAK_MEMORY] = 0xFFFFFFFFull;
    Totalstats[STAT_PEAK_MEMORY] = 1;
    Sum_Statistics(Totalstats, Stats);
    EXPECT_EQ(Totalstats[STAT_RAYS], 5u);
    EXPECT_EQ(Totalstats[STAT_PEAK_MEMORY], 0x100000000ull);
    Clear_Statistics(Stats);
    for (int i = 0; i < MAX_STATS; i++) EXPECT_EQ(Stats[i], 0u);
}
