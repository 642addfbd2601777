// The interior stack of a ray: pushes up to the limit, removal closing the
// gap, search from the outermost, copies, and the three fatal errors.
#include <gtest/gtest.h>

#include <string>

#include "geometry/ray.h"
#include "geometry_test_helpers.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

// Distinct interior addresses; the stack never looks inside them.
Interior* Interior_Number(int i) { return reinterpret_cast<Interior*>(0x1000 + 16 * i); }


// Interior_Index is the slot of the last entry, so -1 means empty. The pushes leave 0, 1, 2, 1 in
// the slots; removing slot 0 moves the rest down to 1, 2, 1 and the index from 3 to 2.
TEST(RayInteriorStack, PushFindRemoveAndCopy) {
    Ray ray;
    Initialize_Ray_Interior_Stack(&ray, 0);
    EXPECT_EQ(ray.Interior_Index, -1);
    EXPECT_EQ(ray.Flags, 0);
    EXPECT_EQ(Find_Ray_Interior(&ray, Interior_Number(0)), -1);

    for (int i = 0; i < 3; i++) Push_Ray_Interior(&ray, Interior_Number(i));
    // The same interior may be on the stack twice, and a search then returns the lower slot, here
    // 1 and not 3.
    Push_Ray_Interior(&ray, Interior_Number(1));
    EXPECT_EQ(Find_Ray_Interior(&ray, Interior_Number(1)), 1) << "the lower slot";
    EXPECT_EQ(Find_Ray_Interior(&ray, Interior_Number(5)), -1);

    Remove_Ray_Interior(&ray, 0);
    ASSERT_EQ(ray.Interior_Index, 2);
    EXPECT_EQ(ray.Interiors[0], Interior_Number(1));
    EXPECT_EQ(ray.Interiors[1], Interior_Number(2));
    EXPECT_EQ(ray.Interiors[2], Interior_Number(1));

    Ray copy;
    // The flags differ from those of the source on purpose, to show that copying leaves them
    // alone.
    Initialize_Ray_Interior_Stack(&copy, 1);
    Copy_Ray_Interior_Stack(&copy, &ray);
    EXPECT_EQ(copy.Interior_Index, 2);
    EXPECT_EQ(copy.Flags, 1) << "only the interiors are copied";
    for (int i = 0; i <= 2; i++) EXPECT_EQ(copy.Interiors[i], ray.Interiors[i]);
}

// Fatal_Text_Of returns the error text to the test, so the ray can be examined after each failed
// call; a refused operation must not have changed it.
TEST(RayInteriorStack, BoundsAreFatal) {
    Ray ray;
    Initialize_Ray_Interior_Stack(&ray, 0);
    EXPECT_TRUE(Ends_With(Fatal_Text_Of([&] { Remove_Ray_Interior(&ray, 0); }),
                          "Error: Too many exits from refractions."));
    EXPECT_EQ(ray.Interior_Index, -1);

    const std::string pushes = Fatal_Text_Of([&] {
        // Fills slots 0 to 99 exactly, which makes the next push the first one too many.
        for (int i = 0; i < MAX_CONTAINING_OBJECTS; i++)
            Push_Ray_Interior(&ray, Interior_Number(i));
    });
    EXPECT_EQ(pushes, "(no fatal error)") << "100 nested interiors fit";
    EXPECT_EQ(ray.Interior_Index, 99);
    EXPECT_TRUE(Ends_With(Fatal_Text_Of([&] { Push_Ray_Interior(&ray, Interior_Number(100)); }),
                          "Error: Too many nested refracting objects."));
    EXPECT_EQ(ray.Interiors[99], Interior_Number(99)) << "the stack is left as it was";

    Ray broken = ray;
    // One past the last slot. Pushing cannot reach this value, so it is set by hand.
    broken.Interior_Index = MAX_CONTAINING_OBJECTS;
    Ray copy;
    EXPECT_TRUE(Ends_With(Fatal_Text_Of([&] { Copy_Ray_Interior_Stack(&copy, &broken); }),
                          "Error: Containing index too high."));
}

}  // namespace
