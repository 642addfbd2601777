// Photon maps: the block store, the kd-tree build, the nearest-photon search
// against brute force and the gather radius set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "render/photons.h"
#include "shell/render_options.h"
#include "support/test_support.h"

namespace {

// Fresh empty maps for each test, with the given gather limit.
class Photon_Maps : public ::testing::Test {
protected:
    void SetUp() override {
        Set_Photon_Defaults();
        Use_Max_Gather(100);
    }
    void TearDown() override { Set_Photon_Defaults(); }
    void Use_Max_Gather(int max_gather) {
        Photon_Settings.max_gather = max_gather;
        Allocate_Photon_Maps();
    }
    static Photon* Add(Photon_Map* map, float x, float y, float z) {
        Photon* p = Allocate_Photon(map);
        *p = Photon{{x, y, z}, {0, 0, 0, 0}, 0, 0, 0, 0};
        return p;
    }
    Photon_Map* surface() { return &Photon_Settings.surface_map; }
    Photon_Map* media() { return &Photon_Settings.media_map; }
};

TEST_F(Photon_Maps, StoreOpensBlocksAndDoublesSlotsWithoutMovingPhotons) {
    Photon* first = Add(surface(), 1, 2, 3);
    for (int i = 1; i < PHOTON_BLOCK_SIZE; i++) Add(surface(), 0, 0, 0);
    EXPECT_EQ(surface()->blocks[1], nullptr);
    Photon* second_block = Add(surface(), 4, 5, 6);
    ASSERT_NE(surface()->blocks[1], nullptr);
    EXPECT_EQ(second_block, &surface()->blocks[1][0]);
    EXPECT_EQ(Photon_At(surface(), PHOTON_BLOCK_SIZE), second_block);

    const int full = PHOTON_INITIAL_BLOCK_SLOTS * PHOTON_BLOCK_SIZE;
    while (surface()->count < full) Add(surface(), 0, 0, 0);
    EXPECT_EQ(surface()->block_slots, 100);
    Add(surface(), 7, 8, 9);
    EXPECT_EQ(surface()->count, full + 1);
    EXPECT_EQ(surface()->block_slots, 200);
    EXPECT_EQ(surface()->blocks[101], nullptr);
    EXPECT_EQ(Photon_At(surface(), 0), first);
    EXPECT_EQ(first->Loc[2], 3.0f);
    EXPECT_EQ(Photon_At(surface(), full)->Loc[0], 7.0f);
}

TEST_F(Photon_Maps, TreeSplitsTheWidestAxisAndLeavesCarryAxisZero) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> points;
        int root_axis;
    };
    const Case cases[] = {
        {"line along z", {{0, 0, 5}, {0, 0, -2}, {0, 0, 1}}, 2},
        {"x and y tie, z smaller", {{0, 0, 0}, {2, 0, 0.5f}, {0, 2, 0}, {2, 2, 1}, {1, 1, 0}}, 1},
        {"x widest", {{0, 0, 0}, {3, 1, 1}, {1, 2, 2}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use_Max_Gather(100);
        for (const auto& p : c.points) Add(surface(), p[0], p[1], p[2]);
        Sort_Photons(surface());
        const int n = surface()->count;
        const Photon* root = Photon_At(surface(), (n - 1) / 2);
        EXPECT_EQ(root->Axis, c.root_axis);
        const float split = root->Loc[c.root_axis];
        for (int i = 0; i < n; i++) {
            const float v = Photon_At(surface(), i)->Loc[c.root_axis];
            if (i < (n - 1) / 2) {
                EXPECT_LE(v, split);
            } else if (i > (n - 1) / 2) {
                EXPECT_GE(v, split);
            }
        }
    }
    // The line along z: both leaves carry axis 0.
    Use_Max_Gather(100);
    for (float z : {5.0f, -2.0f, 1.0f}) Add(surface(), 0, 0, z);
    Sort_Photons(surface());
    EXPECT_EQ(Photon_At(surface(), 0)->Axis, 0);
    EXPECT_EQ(Photon_At(surface(), 2)->Axis, 0);
    EXPECT_EQ(Photon_At(surface(), 0)->Loc[2], -2.0f);
    EXPECT_EQ(Photon_At(surface(), 2)->Loc[2], 5.0f);
}

// A pair stored with the larger coordinate first: the search enters the right
// child only when it lies above the node, so the pair must be ordered.
TEST_F(Photon_Maps, TwoPhotonRangeFindsTheChild) {
    Add(surface(), 10, 0, 0);
    Add(surface(), 4, 0, 0);
    Sort_Photons(surface());
    const Vector query{5, 0, 0};
    double r = 0;
    ASSERT_EQ(Gather_Photons(&query, 2.0, &r, nullptr, 0, surface()), 1);
    EXPECT_EQ(Photon_Settings.gathered[0]->Loc[0], 4.0f);
    EXPECT_EQ(r, 2.0);
}

// Brute force: the squared distances of the max_gather nearest photons
// inside the radius, and the radius the search must end with. The photons
// are sorted on x, and every photon of the slab |x - q.x| <= radius is
// measured.
struct Nearest {
    std::vector<double> dist2;
    double radius;
};
Nearest Brute_Force(const std::vector<std::array<float, 3>>& by_x, const Vector& q, double radius, int max_gather) {
    std::vector<double> inside;
    auto first = std::lower_bound(by_x.begin(), by_x.end(), q.x - radius,
                                  [](const std::array<float, 3>& p, double x) { return p[0] < x; });
    const float* p = first == by_x.end() ? nullptr : first->data();
    const float* end = by_x.data()->data() + 3 * by_x.size();
    for (; p != nullptr && p != end && p[0] <= q.x + radius; p += 3) {
        const double dx = p[0] - q.x, dy = p[1] - q.y, dz = p[2] - q.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < radius * radius) inside.push_back(d2);
    }
    std::sort(inside.begin(), inside.end());
    Nearest n{inside, radius};
    if (static_cast<int>(inside.size()) > max_gather) {
        n.dist2.resize(max_gather);
        n.radius = std::sqrt(n.dist2.back());
    }
    return n;
}

TEST_F(Photon_Maps, GatherEqualsBruteForceNearest) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::array<float, 3>> by_x;
    for (int i = 0; i < 100000; i++) {
        Photon* p = Add(surface(), unit(rng), unit(rng), unit(rng));
        by_x.push_back({p->Loc[0], p->Loc[1], p->Loc[2]});
    }
    std::sort(by_x.begin(), by_x.end());
    Sort_Photons(surface());
    // Radii from about 11 photons inside to about 420: both the given and
    // the narrowed radius are exercised.
    std::uniform_real_distribution<double> radius_of(0.03, 0.1);
    int narrowed = 0;
    for (int q = 0; q < 10000; q++) {
        const Vector query{unit(rng) * 1.2 - 0.1, unit(rng) * 1.2 - 0.1, unit(rng) * 1.2 - 0.1};
        const double radius = radius_of(rng);
        const Nearest want = Brute_Force(by_x, query, radius, 100);
        double r = -1;
        const int found = Gather_Photons(&query, radius, &r, nullptr, 0, surface());
        ASSERT_EQ(found, static_cast<int>(want.dist2.size())) << "query " << q;
        std::vector<double> got(Photon_Settings.gathered_dist2, Photon_Settings.gathered_dist2 + found);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, want.dist2) << "query " << q;
        ASSERT_EQ(r, want.radius) << "query " << q;
        if (want.radius != radius) narrowed++;
    }
    EXPECT_GT(narrowed, 1000);
    EXPECT_LT(narrowed, 9000);
}

TEST_F(Photon_Maps, GatherLimitNormalWeightAndEmptyMap) {
    const Vector origin{0, 0, 0};
    const Vector up{0, 1, 0};
    double r = -5;
    EXPECT_EQ(Gather_Photons(&origin, 1.0, &r, nullptr, 0, surface()), 0);
    EXPECT_EQ(r, -5);

    Use_Max_Gather(3);
    for (int i = 1; i <= 10; i++) Add(surface(), static_cast<float>(i), 0, 0);
    Sort_Photons(surface());
    EXPECT_EQ(Gather_Photons(&origin, 100.0, &r, nullptr, 0, surface()), 3);
    EXPECT_EQ(r, 3.0);
    EXPECT_EQ(Gather_Photons(&origin, 3.5, &r, nullptr, 0, surface()), 3);
    EXPECT_EQ(r, 3.5);

    // One photon one unit along the normal: squared distance 1 * (1 + 16).
    Use_Max_Gather(3);
    Add(surface(), 0, 1, 0);
    Sort_Photons(surface());
    EXPECT_EQ(Gather_Photons(&origin, std::sqrt(17.0) + 1e-9, &r, &up, 1, surface()), 1);
    EXPECT_DOUBLE_EQ(Photon_Settings.gathered_dist2[0], 17.0);
    EXPECT_EQ(Gather_Photons(&origin, std::sqrt(17.0) - 1e-9, &r, &up, 1, surface()), 0);
    EXPECT_EQ(Gather_Photons(&origin, 1.5, &r, &up, 0, surface()), 1);
}

// The gather arrays of a huge max_gather are the allocator's error, not
// blocks of a wrapped size that the gather would write past.
TEST_F(Photon_Maps, HugeGatherLimitIsAnAllocationError) {
    const std::string text = vyr_test::Fatal_Text_Of([&] { Use_Max_Gather(1000000000); });
    EXPECT_NE(text.find("Out of memory.  Cannot allocate 8000000000 bytes for Photon Map Info."), std::string::npos)
        << text;
}

TEST_F(Photon_Maps, GivenRadiusTakesTheMultiplierAndMediaDoubling) {
    for (Photon_Map* map : {surface(), media()}) {
        map->gather_radius = 0.5;
        map->radius_multiplier = 2.0;
    }
    Use_Max_Gather(100);
    Add(surface(), 0, 0, 0);
    Add(media(), 0, 0, 0);
    Setup_Gather_Radius(surface(), 0);
    Setup_Gather_Radius(media(), 1);
    EXPECT_EQ(surface()->gather_radius, 1.0);
    EXPECT_EQ(surface()->max_gather_radius, 2.0);
    EXPECT_EQ(media()->gather_radius, 2.0);
    EXPECT_EQ(media()->max_gather_radius, 4.0);
    EXPECT_EQ(surface()->gather_steps, 2);
    EXPECT_EQ(media()->gather_steps, 1);
}

// The estimate draws one random photon per sample in each of its two passes:
// the draws show how many samples it took.
TEST_F(Photon_Maps, EstimateSamplesATwentiethWithinBounds) {
    struct Case {
        int photons;
        int samples;
    };
    for (const Case c : {Case{500, 100}, Case{50000, 1000}, Case{6000, 300}}) {
        SCOPED_TRACE(c.photons);
        Set_Photon_Defaults();  // the radius estimated last round is no given radius
        Use_Max_Gather(10);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < c.photons; i++) Add(surface(), unit(rng), unit(rng), 0);
        Sort_Photons(surface());
        std::srand(11);
        Setup_Gather_Radius(surface(), 0);
        const int after = std::rand();
        std::srand(11);
        for (int i = 0; i < 2 * c.samples; i++) std::rand();
        EXPECT_EQ(after, std::rand());
        EXPECT_GT(surface()->gather_radius, 0.0);
    }
}

// A square grid of unit spacing has density 1: the first estimate gives
// sqrt(max_gather / pi), widened only by the sparse samples near the edge.
TEST_F(Photon_Maps, EstimateFollowsTheDensityOfAGrid) {
    Use_Max_Gather(20);
    for (int i = 0; i < 200; i++)
        for (int j = 0; j < 200; j++) Add(surface(), static_cast<float>(i), 0, static_cast<float>(j));
    Sort_Photons(surface());
    std::srand(5);
    Setup_Gather_Radius(surface(), 0);
    const double ideal = std::sqrt(20.0 / 3.14159265358979323846);
    EXPECT_GT(surface()->gather_radius, 0.8 * ideal);
    EXPECT_LT(surface()->gather_radius, 1.6 * ideal);
}

}  // namespace

// A pile of max_gather photons at one point narrows a gather to radius 0:
// such samples say nothing of the spacing and stay out of the mean; when
// every sample sits in a pile the photons block's spacing is the radius.
TEST_F(Photon_Maps, CoincidentPhotonsGiveAFiniteRadius) {
    Use_Max_Gather(10);
    for (int i = 0; i < 50; i++) Add(surface(), 3, 3, 3);
    for (int i = 0; i < 100; i++)
        for (int j = 0; j < 100; j++) Add(surface(), static_cast<float>(i), 0, static_cast<float>(j));
    Sort_Photons(surface());
    std::srand(3);
    Setup_Gather_Radius(surface(), 0);
    // Nearly every sample lies on the unit grid: about sqrt(10 / pi).
    EXPECT_GT(surface()->gather_radius, 1.5);
    EXPECT_LT(surface()->gather_radius, 4.0);

    Set_Photon_Defaults();
    Photon_Settings.spacing = 0.3;
    Use_Max_Gather(10);
    for (int i = 0; i < 200; i++) Add(surface(), 1, 2, 3);
    Sort_Photons(surface());
    Setup_Gather_Radius(surface(), 0);
    EXPECT_EQ(surface()->gather_radius, 0.3);
    EXPECT_EQ(surface()->max_gather_radius, 0.6);
}
