// The intersection stack pool: overflow keeps the last slot as scratch and
// counts, stacks keep the capacity of their making, the pool is last in
// first out and is freed whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/istack.h"
#include "render/statistics.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

// Leaves the pool empty and the capacity at its default around each test.
class IstackPool : public ::testing::Test {
protected:
    void SetUp() override { Destroy_Istack_Pool(); }
    void TearDown() override {
        Destroy_Istack_Pool();
        Max_Intersections = 64;
    }
};

TEST_F(IstackPool, OverflowKeepsTopAtCapacityLessOneAndCountsTheRest) {
    Istack* istack = Acquire_Istack();
    ASSERT_EQ(istack->Capacity, 64);
    EXPECT_EQ(istack->Top, 0);
    const uint64_t overflows = Stats[STAT_ISTACK_OVERFLOWS];
    for (int i = 0; i < 70; i++) {
        Istack_Scratch_Entry(istack)->Depth = i;
        Commit_Istack_Entry(istack);
    }
    EXPECT_EQ(istack->Top, 63);
    EXPECT_EQ(Stats[STAT_ISTACK_OVERFLOWS] - overflows, 7u);
    // The scratch slot took every dropped hit; the last one is still there.
    EXPECT_EQ(istack->Entries[63].Depth, 69.0);
    EXPECT_EQ(Pop_Istack_Entry(istack)->Depth, 62.0);
    EXPECT_EQ(istack->Top, 62);
    Release_Istack(istack);
}

TEST_F(IstackPool, StacksKeepTheirCapacityAndComeBackLastInFirstOut) {
    Istack* first = Acquire_Istack();
    for (Intersection* e = first->Entries; e != first->Entries + first->Capacity; e++)
        EXPECT_EQ(e->Hit_Object, nullptr);
    Istack_Scratch_Entry(first)->Depth = 1.0;
    Commit_Istack_Entry(first);
    Max_Intersections = 8;
    Istack* second = Acquire_Istack();
    EXPECT_EQ(second->Capacity, 8);
    Release_Istack(first);
    Release_Istack(second);

    Istack* again = Acquire_Istack();
    EXPECT_EQ(again, second) << "last released, first acquired";
    Istack* older = Acquire_Istack();
    EXPECT_EQ(older, first);
    EXPECT_EQ(older->Capacity, 64) << "made before the change, kept its capacity";
    EXPECT_EQ(older->Top, 0) << "acquired empty";
    Release_Istack(again);
    Release_Istack(older);

    Destroy_Istack_Pool();
    EXPECT_EQ(Istack_Pool, nullptr);
    Istack* fresh = Acquire_Istack();
    EXPECT_EQ(fresh->Capacity, 8) << "made after the pool was freed";
    Release_Istack(fresh);
}

// A capacity whose entries array exceeds what the allocator can count is
// the out-of-memory error, not a short array: 40 million entries of more
// than 100 bytes each would wrap the byte count to a positive number.
TEST_F(IstackPool, ACapacityTooLargeToAllocateIsOutOfMemory) {
    Max_Intersections = 40000000;
    const std::string text = Fatal_Text_Of([] { Release_Istack(Acquire_Istack()); });
    EXPECT_NE(text.find("Out of memory."), std::string::npos) << text;
    EXPECT_NE(text.find("istack entries"), std::string::npos) << text;
}

}  // namespace
