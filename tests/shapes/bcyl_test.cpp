// Bounding-cylinder sets: entry depths of random rays against a brute-force
// intersection of each tube's slab, outer cylinder and inner hole; the order
// of equal entries; rays along and across the axis; sharing of distinct
// values; and the empty set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shapes/bcyl.h"
#include "swept_test_helpers.h"

namespace {

struct Tube {
    double inner, outer, lower, upper;
};

BCyl* Make_Set(const std::vector<Tube>& tubes) {
    std::vector<double> inner, outer, lower, upper;
    for (const Tube& t : tubes) {
        inner.push_back(t.inner);
        outer.push_back(t.outer);
        lower.push_back(t.lower);
        upper.push_back(t.upper);
    }
    return Create_Bounding_Cylinders(static_cast<int>(tubes.size()), inner.data(), outer.data(),
                                     lower.data(), upper.data());
}

struct Interval {
    double start, end;
};

// The parameters at which a·t² + 2b·t + c <= R (the ray within radius √R of
// the axis), as one interval; empty when start > end.
Interval Within_Radius(double a, double b, double c, double R) {
    if (a == 0.0) return c <= R ? Interval{-1e300, 1e300} : Interval{1, 0};
    const double disc = b * b - a * (c - R);
    if (disc < 0) return {1, 0};
    const double s = std::sqrt(disc);
    return {(-b - s) / a, (-b + s) / a};
}

// The brute-force entry depth of the ray into the tube: the parts of the
// ray inside the height slab, inside the outer cylinder and outside the
// inner one; the first part that reaches beyond the origin gives its start
// (0 when it holds the origin).
bool Brute_Force_Entry(const Tube& tube, const Vector& P, const Vector& D, double& entry) {
    Interval slab;
    if (D.y == 0.0) {
        slab = (P.y >= tube.lower && P.y <= tube.upper) ? Interval{-1e300, 1e300} : Interval{1, 0};
    } else {
        const double t1 = (tube.lower - P.y) / D.y, t2 = (tube.upper - P.y) / D.y;
        slab = {std::min(t1, t2), std::max(t1, t2)};
    }
    const double a = D.x * D.x + D.z * D.z, b = P.x * D.x + P.z * D.z, c = P.x * P.x + P.z * P.z;
    const Interval outer = Within_Radius(a, b, c, tube.outer * tube.outer);
    Interval start = {std::max(slab.start, outer.start), std::min(slab.end, outer.end)};
    if (start.start > start.end) return false;
    std::vector<Interval> parts = {start};
    if (tube.inner > 0) {
        const Interval hole = Within_Radius(a, b, c, tube.inner * tube.inner);
        if (hole.start <= hole.end) {
            parts = {{start.start, std::min(start.end, hole.start)},
                     {std::max(start.start, hole.end), start.end}};
        }
    }
    for (const Interval& part : parts) {
        if (part.start > part.end || part.end <= 1e-10) continue;
        entry = part.start > 1e-10 ? part.start : 0.0;
        return true;
    }
    return false;
}

TEST(BoundingCylinders, EntryDepthsMatchBruteForceRingAndPlaneTests) {
    Random_Generator().seed(3501);
    // Neighbouring tubes share radii and heights, as a profile's segments do.
    std::vector<Tube> tubes;
    double r = 0.5, h = -1.0;
    for (int i = 0; i < 12; i++) {
        const double r_next = std::max(0.2, r + Uniform(-0.6, 0.6)), h_next = h + Uniform(0.1, 0.5);
        tubes.push_back({std::min(r, r_next), std::max(r, r_next), h, h_next});
        r = r_next;
        h = h_next;
    }
    tubes.push_back({0.0, 1.0, -1.0, 0.0});  // a solid disc of radius 1
    BCyl* set = Make_Set(tubes);

    int compared = 0;
    for (int trial = 0; trial < 10000; trial++) {
        Vector origin = VScale(Random_Unit(), Uniform(0.0, 5.0));
        Vector direction = Random_Unit();
        if (trial % 10 == 1) direction.y = 0.0;  // across the axis
        if (trial % 10 == 2) direction = {0.0, trial % 20 < 10 ? 1.0 : -1.0, 0.0};  // along it
        direction = VNormalize(direction);
        const int count = Intersect_Bounding_Cylinders(set, origin, direction);

        std::vector<std::pair<int, double>> expected;
        for (int i = 0; i < static_cast<int>(tubes.size()); i++) {
            double entry;
            if (Brute_Force_Entry(tubes[i], origin, direction, entry))
                expected.push_back({i, entry});
        }
        ASSERT_EQ(count, static_cast<int>(expected.size())) << "trial " << trial;
        for (int k = 0; k < count; k++) {
            const BCyl_Intersection& interval = set->Intervals[k];
            if (k > 0) {
                EXPECT_LE(set->Intervals[k - 1].D[0], interval.D[0]);
            }
            const auto match = std::find_if(expected.begin(), expected.end(),
                                            [&](const auto& e) { return e.first == interval.N; });
            ASSERT_NE(match, expected.end()) << "trial " << trial << " entry " << interval.N;
            EXPECT_NEAR(interval.D[0], match->second, 1e-9 * (1 + match->second))
                << "trial " << trial;
        }
        compared += count;
    }
    EXPECT_GT(compared, 3000);
    Destroy_Bounding_Cylinders(set);
}

TEST(BoundingCylinders, EqualEntriesPutTheLaterSegmentFirst) {
    BCyl* set = Make_Set({{1, 2, 0, 1}, {1, 2, 0, 1}, {1, 2, 0, 1}});
    ASSERT_EQ(Intersect_Bounding_Cylinders(set, {0, 0.5, -5}, {0, 0, 1}), 3);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(set->Intervals[k].N, 2 - k);
        EXPECT_DOUBLE_EQ(set->Intervals[k].D[0], 3.0);
    }
    Destroy_Bounding_Cylinders(set);
}

TEST(BoundingCylinders, RaysAlongTheAxisEnterOnlyThroughTheirPlanes) {
    BCyl* set = Make_Set({{1, 2, 0, 1}});
    const struct {
        Vector origin, direction;
        int count;
        double entry;
    } cases[] = {
        {{1.5, -2, 0}, {0, 1, 0}, 1, 2.0},   // through the lower plane
        {{0, 3, -1.5}, {0, -1, 0}, 1, 2.0},  // through the upper plane
        {{1.5, 0.5, 0}, {0, 1, 0}, 1, 0.0},  // from inside
        {{0.5, -2, 0}, {0, 1, 0}, 0, 0.0},   // in the hole
        {{2.5, -2, 0}, {0, 1, 0}, 0, 0.0},   // outside
        {{1.5, 2, 0}, {0, 1, 0}, 0, 0.0},    // wholly behind
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Intersect_Bounding_Cylinders(set, c.origin, c.direction), c.count);
        if (c.count == 1) {
            EXPECT_DOUBLE_EQ(set->Intervals[0].D[0], c.entry);
        }
    }
    Destroy_Bounding_Cylinders(set);
}

TEST(BoundingCylinders, DistinctValuesAreSharedInOrderOfFirstAppearance) {
    // A radius equal to a height is still kept in both lists.
    BCyl* set = Make_Set({{1, 2, 0, 1}, {2, 3, 1, 2}, {1, 3, 2, 0}});
    EXPECT_EQ(set->Radius_Count, 3);
    EXPECT_EQ(set->Height_Count, 3);
    const double radii[] = {1, 4, 9}, heights[] = {0, 1, 2};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(set->Radii[k], radii[k]);
        EXPECT_EQ(set->Heights[k], heights[k]);
    }
    const BCyl_Entry entries[] = {{0, 1, 0, 1}, {1, 2, 1, 2}, {0, 2, 2, 0}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(set->Entries[i].R1, entries[i].R1);
        EXPECT_EQ(set->Entries[i].R2, entries[i].R2);
        EXPECT_EQ(set->Entries[i].H1, entries[i].H1);
        EXPECT_EQ(set->Entries[i].H2, entries[i].H2);
    }
    Destroy_Bounding_Cylinders(set);
}

TEST(BoundingCylinders, AnEmptySetIsTheAllocatorsZeroSizeError) {
    const std::string text = vyr_test::Fatal_Text_Of([] { Make_Set({}); });
    EXPECT_NE(text.find("Attempt to malloc zero size block"), std::string::npos) << text;
}

}  // namespace
