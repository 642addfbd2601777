// Cell and tile patterns: brick, hexagon, cells, the random point of a
// cell and crackle, whose cached search is checked against a brute-force
// search over the same neighbour cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture_test_support.h"

using texture_test::Noise_Frame;
using texture_test::Pattern_Of_Kind;

// Checks cell-based patterns by evaluating them at chosen points and comparing with known values,
// symmetries or an independent search. Each pattern is built with its kind and Frequency 0, then
// sampled through at. The tests that depend on random values hold a Noise_Frame for their whole
// length, and several set a seed first to show that evaluation leaves it alone. Crackle_By_Search
// gives the reference for crackle; it builds on Random_Point_In_Cell, which has a test of its own.
TEST(Brick, MortarJointsOfEvenAndOddRows) {
    Pattern_Of_Kind brick(BRICK_PATTERN);
    // The bricks measure 8 by 3 by 4.5. Points at y = 1.5 and y = 4.5 lie one brick height apart
    // and so in neighbouring rows, and half a brick is 4, which is why x = 3.99 meets a joint in
    // only one of them.
    brick.pattern.Type_Data.Brick = Brick_Data{0.498f, Vector{8, 3, 4.5}};
    brick.pattern.Frequency = 0;
    struct Case {
        Vector point;
        double expected;
    } cases[] = {
        {{4, 1.5, 1}, 1.0},     {{4, 1.5, 2}, 0.0},     // z joint of an even row
        {{4, 2.6, 1}, 0.0},                             // between rows
        {{3.99, 4.5, 1}, 0.0},                          // x joint of an odd row, half a brick along
        {{3.99, 1.5, 1}, 1.0},                          // the same x in an even row
        {{1, 4.5, -0.01}, 0.0},                         // z joint of an odd row
        {{1, 1.5, -0.01}, 1.0}, {{-0.4, 1.5, 1}, 0.0},  // x joint of an even row
    };
    for (const Case& c : cases) {
        // Exact comparison works because the expected values are just 0 for mortar and 1 for
        // brick.
        EXPECT_EQ(brick.at(c.point.x, c.point.y, c.point.z), c.expected)
            << c.point.x << " " << c.point.y << " " << c.point.z;
    }
}

TEST(Hexagon, ThreeColourTilingMirroredAtXZeroAndPeriodic) {
    Pattern_Of_Kind hexagon(HEXAGON_PATTERN);
    hexagon.pattern.Frequency = 0;
    // One point inside a hexagon of each colour; the last lies at z = sqrt(3).
    EXPECT_EQ(hexagon.at(0, 0, 0), 0.0);
    EXPECT_EQ(hexagon.at(1.5, 0, 0), 2.0);
    EXPECT_EQ(hexagon.at(0, 0, 1.732050808), 1.0);

    int counts[3] = {0, 0, 0};
    const int steps = 400;
    // 0.866025404 is sqrt(3) / 2, so the period is about 5.196. The grid spans 3 in x and this
    // length in z, one full period each way, so the counts measure the colours' shares of the
    // plane.
    const double z_period = 6.0 * 0.866025404;
    for (int i = 0; i < steps; i++) {
        for (int k = 0; k < steps; k++) {
            // Offsets that keep the grid off the tile edges, where rounding decides.
            const double x = 3.0 * (i + 0.37) / steps, z = z_period * (k + 0.61) / steps;
            const double v = hexagon.at(x, 0, z);
            // Must stop the test on failure, since the value is used as an index into counts next.
            ASSERT_TRUE(v == 0.0 || v == 1.0 || v == 2.0) << v;
            counts[static_cast<int>(v)]++;
            ASSERT_EQ(hexagon.at(-x, 0, z), v) << x << " " << z;
            ASSERT_EQ(hexagon.at(x, 0, z - z_period), v) << x << " " << z;
        }
    }
    // The three colours share the plane equally.
    for (int colour = 0; colour < 3; colour++) {
        // Of 160000 samples each colour should get about 53333, give or take 1600.
        EXPECT_NEAR(counts[colour] / double(steps * steps), 1.0 / 3.0, 0.01) << colour;
    }
    for (int i = 0; i < 64; i++) {
        for (int k = 0; k < 64; k++) {
            // These fractions are exact in binary and so is x + 3.0, so the shift adds no rounding
            // and equality can be exact.
            const double x = i / 32.0, z = k / 16.0;
            ASSERT_EQ(hexagon.at(x + 3.0, 0, z), hexagon.at(x, 0, z)) << x << " " << z;
        }
    }
}

TEST(Cells, OneValuePerUnitCellAndTheSeedKept) {
    Noise_Frame frame;
    Pattern_Of_Kind cells(CELLS_PATTERN);
    cells.pattern.Frequency = 0;
    std::set<double> values;
    for (int cell = 0; cell < 100; cell++) {
        // Integer division and remainder spread the 100 cells over x and y from -5 to 4, each pair
        // once. Cell 47 becomes (2, -1, 2).
        const double cx = cell % 10 - 5, cy = cell / 10 - 5, cz = cell % 3;
        // A new seed for each cell, so that a seed left over from an earlier round would not pass
        // the check below.
        Set_Random_Seed(555u + cell);
        const double value = cells.at(cx + 0.5, cy + 0.5, cz + 0.5);
        EXPECT_EQ(Get_Random_Seed(), 555u + cell);
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
        // The value must hold from 0.001 below the whole coordinate up to 0.998 above it. The
        // cells pattern therefore starts its cells slightly early, unlike Cell_Coordinates, which
        // puts -0.001 in the cell below.
        for (double dx : {-0.001, 0.3, 0.998}) {
            for (double dy : {-0.001, 0.998}) {
                ASSERT_EQ(cells.at(cx + dx, cy + dy, cz + 0.998), value) << cell;
            }
        }
        values.insert(value);
    }
    // Leaves room for a few cells that happen to share a value.
    EXPECT_GT(values.size(), 90u);
}

TEST(RandomPointInCell, ReproduciblePointInsideTheCell) {
    Noise_Frame frame;
    // Covers a plain point, negative coordinates, whole coordinates and cells beyond the 32-bit
    // range, where 5e9 has to pass through Int32_Of_Whole before hashing.
    for (const Vector& p : {Vector{0.5, 0.5, 0.5}, Vector{-3.25, 7.75, -0.5}, Vector{1.0, 2.0, 3.0},
                            Vector{5e9 + 0.5, -5e9 + 0.5, 0.25}}) {
        Set_Random_Seed(31337);
        Vector first, second;
        const int hash = Random_Point_In_Cell(&p, &first);
        // Repeating the call must give the same hash and point, because the point has to depend on
        // the cell and not on how often it was asked for.
        EXPECT_EQ(Random_Point_In_Cell(&p, &second), hash);
        EXPECT_EQ(Get_Random_Seed(), 31337u);
        const Vector cell = Cell_Coordinates(p);
        EXPECT_EQ(hash, Cell_Hash(Int32_Of_Whole(cell.x), Int32_Of_Whole(cell.y),
                                  Int32_Of_Whole(cell.z)));
        EXPECT_EQ(first.x, second.x);
        for (int axis = 0; axis < 3; axis++) {
            // Both bounds are inclusive, so a point may lie on the cell's face.
            EXPECT_GE(first[axis], cell[axis]);
            EXPECT_LE(first[axis], cell[axis] + 1.0);
        }
    }
    // Whole coordinates belong to the cell below (floor of c - 1e-10).
    const Vector whole = Cell_Coordinates(Vector{1.0, -2.0, 0.0});
    // Less 1e-10, the coordinates 1.0, -2.0 and 0.0 fall just under a whole number and floor to 0,
    // -3 and -1.
    EXPECT_EQ(whole.x, 0.0);
    EXPECT_EQ(whole.y, -3.0);
    EXPECT_EQ(whole.z, -1.0);
}

namespace {

// The crackle value by brute force: the random points of the 81 neighbour
// cells (at most one offset component ±2), sorted by distance.
double Crackle_By_Search(const Vector& p, const Vector& form, double metric, double offset) {
    const Vector cell = Cell_Coordinates(p);
    std::vector<double> distances;
    for (int a = -2; a <= 2; a++) {
        for (int b = -2; b <= 2; b++) {
            for (int c = -2; c <= 2; c++) {
                // Keeps (2, 1, 0) and skips (2, -2, 0). The 27 offsets within ±1 and the 3 * 2 * 9
                // = 54 with a single ±2 make 81.
                if ((std::abs(a) == 2) + (std::abs(b) == 2) + (std::abs(c) == 2) >= 2) continue;
                // The added half aims at the middle of the cell, away from whole coordinates,
                // which belong to the cell below. Cell 3 with a = -1 gives 2.5, which is in cell
                // 2.
                const Vector inside = {cell.x + a + 0.5, cell.y + b + 0.5, cell.z + c + 0.5};
                Vector q;
                Random_Point_In_Cell(&inside, &q);
                const Vector d = VSub(q, p);
                if (metric == 2.0) {
                    // Roots are left until after the sort: they keep the order, and only the three
                    // smallest values need one.
                    distances.push_back(VLengthSqr(d) + offset * offset);
                } else {
                    // Absolute values are needed because a fractional power of a negative number
                    // is not a real number.
                    distances.push_back(
                        std::pow(std::fabs(d.x), metric) + std::pow(std::fabs(d.y), metric) +
                        std::pow(std::fabs(d.z), metric) + std::pow(offset, metric));
                }
            }
        }
    }
    EXPECT_EQ(distances.size(), 81u);
    std::sort(distances.begin(), distances.end());
    const double root = metric == 2.0 ? 0.5 : 1.0 / metric;
    // Form weights the nearest, second and third distance. {-1, 1, 0} gives second minus first,
    // which is 0 where two points are equally near.
    const double v = form.x * std::pow(distances[0], root) + form.y * std::pow(distances[1], root) +
                     form.z * std::pow(distances[2], root);
    // Clamped to 0..1, so the pattern is expected to return clamped values too.
    return v > 1.0 ? 1.0 : (v < 0.0 ? 0.0 : v);
}

// Sets up a crackle pattern in one step. Only the x component of Metric varies between the tests.
struct Crackle_Pattern : Pattern_Of_Kind {
    Crackle_Pattern(Vector form, double metric, double offset) : Pattern_Of_Kind(CRACKLE_PATTERN) {
        Crackle_Data& c = pattern.Type_Data.Crackle;
        c.Form = form;
        c.Metric = Vector{metric, 2, 2};
        c.Offset = offset;
        pattern.Frequency = 0;
    }
};

}  // namespace

TEST(Crackle, MatchesABruteForceSearchOfTheNeighbourCells) {
    Noise_Frame frame;
    struct Case {
        Vector form;
        double metric, offset;
    } cases[] = {
        {{-1, 1, 0}, 2.0, 0.0},      {{-1, 1, 0}, 2.0, 0.3},  {{1, 0, 0}, 2.0, 0.0},
        {{0.2, 0.3, 0.4}, 2.0, 0.0}, {{-1, 1, 0}, 1.0, 0.0},  {{-1, 1, 0}, 1.0, 0.2},
        {{-1, 1, 0}, 3.0, 0.0},      {{0.5, 0, 0}, 0.5, 0.1},
    };
    for (const Case& c : cases) {
        // One pattern serves the whole walk, so its cache carries over from step to step, while
        // the search starts afresh each time.
        Crackle_Pattern crackle(c.form, c.metric, c.offset);
        Set_Random_Seed(2024);
        // A walk that stays in cells for a while and crosses into others.
        for (int i = 0; i < 400; i++) {
            // x moves 0.0173 a step, about 58 steps to a cell, and runs from -2 to about 4.9. The
            // sine also takes y back into cells it has left.
            const Vector p = {-2.0 + i * 0.0173, 1.5 + std::sin(i * 0.05) * 2.0, 0.3 + i * 0.011};
            ASSERT_NEAR(crackle.at(p.x, p.y, p.z), Crackle_By_Search(p, c.form, c.metric, c.offset),
                        1e-12)
                << "metric " << c.metric << " offset " << c.offset << " step " << i;
        }
        // Neither 400 evaluations nor the searches beside them may disturb the caller's random
        // sequence.
        EXPECT_EQ(Get_Random_Seed(), 2024u);
    }
}

TEST(Crackle, CacheNeverServesAnotherCellWithTheSameHash) {
    Noise_Frame frame;
    const Vector form = {-1, 1, 0};
    // Cells 4096 apart, and 2^32 apart, hash alike.
    const Vector a = {0.3, 0.4, 0.6};
    for (double shift : {4096.0, 4294967296.0}) {
        const Vector b = {a.x + shift, a.y, a.z};
        const Vector cell_a = Cell_Coordinates(a), cell_b = Cell_Coordinates(b);
        // The y and z cells of both points are 0, so equal hashes of x mean equal hashes of the
        // whole cells. Without this the test would not exercise a collision.
        ASSERT_EQ(Cell_Hash(Int32_Of_Whole(cell_a.x), 0, 0),
                  Cell_Hash(Int32_Of_Whole(cell_b.x), 0, 0));
        // walked sees a before b, fresh sees b alone. A cache that compared only hashes would
        // answer b from the points around a, and the two would differ.
        Crackle_Pattern walked(form, 2.0, 0.0), fresh(form, 2.0, 0.0);
        walked.at(a.x, a.y, a.z);
        EXPECT_NEAR(walked.at(b.x, b.y, b.z), fresh.at(b.x, b.y, b.z), 1e-9) << shift;
        EXPECT_NEAR(walked.at(b.x, b.y, b.z), Crackle_By_Search(b, form, 2.0, 0.0), 1e-9) << shift;
    }
}

TEST(Crackle, PatternsKeepSeparateCachesAndSolidCellsTakeTheNoiseOfTheirPoint) {
    Noise_Frame frame;
    const Vector form = {-1, 1, 0};
    Crackle_Pattern first(form, 2.0, 0.0), second(form, 1.0, 0.0);
    // The patterns take turns at distant points and use different metrics, so a cache shared
    // between them would show up as a wrong value.
    for (int i = 0; i < 50; i++) {
        const Vector p = {i * 0.7, -i * 0.3, 2.0};
        const Vector q = {-5.0 - i * 0.45, 3.0, i * 0.2};
        ASSERT_NEAR(first.at(p.x, p.y, p.z), Crackle_By_Search(p, form, 2.0, 0.0), 1e-12) << i;
        ASSERT_NEAR(second.at(q.x, q.y, q.z), Crackle_By_Search(q, form, 1.0, 0.0), 1e-12) << i;
    }

    Crackle_Pattern solid(form, 2.0, 0.0);
    solid.pattern.Type_Data.Crackle.Solid = 1;
    const Vector p = {1.2, 3.4, -0.7};
    // The nearest neighbour point by brute force.
    const Vector cell = Cell_Coordinates(p);
    Vector nearest = {0, 0, 0};
    // Larger than any distance that can occur here, so the first point is always taken.
    double best = 1e300;
    for (int a = -2; a <= 2; a++) {
        for (int b = -2; b <= 2; b++) {
            for (int c = -2; c <= 2; c++) {
                if ((std::abs(a) == 2) + (std::abs(b) == 2) + (std::abs(c) == 2) >= 2) continue;
                const Vector inside = {cell.x + a + 0.5, cell.y + b + 0.5, cell.z + c + 0.5};
                Vector q;
                Random_Point_In_Cell(&inside, &q);
                // Plain distance suffices, since this pattern has metric 2 and offset 0.
                if (VDistance(q, p) < best) {
                    best = VDistance(q, p);
                    nearest = q;
                }
            }
        }
    }
    // Exact equality asks for the noise at the very same point: a different neighbour, or one that
    // is slightly off, would in general give another value.
    EXPECT_EQ(solid.at(p.x, p.y, p.z), Noise(nearest, &solid.pattern));
}
