// The random generator, the noise tables, the three noise generators,
// vector noise, turbulence and the periodic waves. The tables and noise
// values are checked against a second construction in Python
// (fixtures/make_noise_fixture.py).
#include "texture/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"
#include "texture_test_support.h"

using texture_test::Noise_Frame;
using texture_test::Pattern_Of_Kind;

namespace {

// fixtures/noise_fixture.txt: every line a name and its numbers; names
// may repeat (one line per sample point).
std::multimap<std::string, std::vector<double>> Read_Noise_Fixture() {
    std::multimap<std::string, std::vector<double>> lines;
    std::ifstream file(VYR_SOURCE_DIR "/tests/texture/fixtures/noise_fixture.txt");
    // This is EXPECT and not ASSERT because gtest's ASSERT macros need a function returning void.
    // A missing file therefore gives an empty map, and the lookups that follow fail by name.
    EXPECT_TRUE(file.good()) << "noise fixture missing";
    std::string line;
    while (std::getline(file, line)) {
        // The text up to the first blank is the key and the rest are its numbers. Reading stops at
        // the end of the line or at the first field that is not a number.
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<double> numbers;
        double number;
        while (fields >> number) numbers.push_back(number);
        lines.emplace(name, numbers);
    }
    return lines;
}

// The result refers into f, so the map must outlive it. For a name that occurs several times find
// may give whichever of its lines, so repeated names are read with equal_range instead.
const std::vector<double>& Fixture_Line(const std::multimap<std::string, std::vector<double>>& f,
                                        const std::string& name) {
    // Static because it is returned by reference: an absent name yields this empty list, and a
    // local one would be gone before the caller looked at it.
    static const std::vector<double> none;
    auto it = f.find(name);
    EXPECT_NE(it, f.end()) << name;
    return it == f.end() ? none : it->second;
}

}  // namespace

TEST(RandomGenerator, FollowsItsRecurrenceFromAnySeed) {
    // From seed 0 the recurrence leaves 0 × 1812433253 + 12345 = 12345. Its bits 16 to 30 are all
    // zero, so the first draw is 0 while the stored seed has moved on.
    Set_Random_Seed(0);
    EXPECT_EQ(Random_Integer(), 0);
    EXPECT_EQ(Get_Random_Seed(), 12345u);

    // seed = seed × 1812433253 + 12345 mod 2^32, result bits 16-30,
    // computed here in 64 bits.
    uint64_t seed = 0xde921401u;
    Set_Random_Seed(0xde921401u);
    for (int i = 0; i < 1000; i++) {
        // The product of a 32-bit seed and a factor below 2^31 stays below 2^63, so nothing is
        // lost before the mask reduces it modulo 2^32.
        seed = (seed * 1812433253u + 12345u) & 0xffffffffu;
        const int drawn = Random_Integer();
        ASSERT_EQ(drawn, static_cast<int>((seed >> 16) & 0x7fff)) << "draw " << i;
        ASSERT_GE(drawn, 0);
        ASSERT_LE(drawn, 32767);
    }
    EXPECT_EQ(Get_Random_Seed(), static_cast<uint32_t>(seed));
}

TEST(NoiseTables, TwoBuildsGiveIdenticalTablesWithTheirRepeatedHalves) {
    static Noise_Tables_Record first;
    {
        Noise_Frame frame;
        first = Noise_Tables;
    }
    Noise_Frame frame;
    // The arrays are compared one by one rather than the whole record, since Wave_Sources is a
    // pointer and its value may differ between two equal builds.
    EXPECT_EQ(std::memcmp(first.Permutation, Noise_Tables.Permutation, sizeof first.Permutation),
              0);
    EXPECT_EQ(std::memcmp(first.Gradients, Noise_Tables.Gradients, sizeof first.Gradients), 0);
    EXPECT_EQ(std::memcmp(first.Index, Noise_Tables.Index, sizeof first.Index), 0);
    EXPECT_EQ(std::memcmp(first.Values, Noise_Tables.Values, sizeof first.Values), 0);

    const uint16_t* p = Noise_Tables.Permutation;
    std::set<int> seen;
    // 4096 distinct values with smallest 0 and largest 4095 can only be each number once. The
    // repeated half lets a lookup run past 4095 without a mask: entry 4096 is entry 0 again, and
    // an index such as 4095 ^ 4096 = 8191 is still inside the table.
    for (int i = 0; i < 4096; i++) {
        EXPECT_EQ(p[4096 + i], p[i]) << i;
        seen.insert(p[i]);
    }
    EXPECT_EQ(seen.size(), 4096u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 4095);

    // The repeat is two entries longer than the first half. At j = 2048 and 2049 the remainder
    // wraps to entries 0 and 1, so the tables end at entry 4097.
    for (int j = 0; j < 2050; j++) {
        EXPECT_EQ(Noise_Tables.Index[2048 + j], Noise_Tables.Index[j % 2048]) << j;
        EXPECT_EQ(std::memcmp(&Noise_Tables.Gradients[2048 + j], &Noise_Tables.Gradients[j % 2048],
                              sizeof(Vector)),
                  0)
            << j;
    }
    for (int i = 0; i < 2048; i++) {
        EXPECT_NEAR(VLength(Noise_Tables.Gradients[i]), 1.0, 1e-15) << i;
        EXPECT_GE(Noise_Tables.Index[i], 0);
        EXPECT_LT(Noise_Tables.Index[i], 2048);
    }
    EXPECT_EQ(Noise_Tables.Values[0].Value, -1.0);
    EXPECT_EQ(Noise_Tables.Values[1].Value, 0.604974);
    EXPECT_EQ(Noise_Tables.Values[2].Value, -0.937102);
    for (const Noise_Value_Pair& pair : Noise_Tables.Values) {
        EXPECT_GE(pair.Value, -1.0);
        EXPECT_LE(pair.Value, 1.0);
        // Halving is exact in binary floating point here, so equality is the right test. The
        // corner sum reads Half as its constant term and Value for its slopes, and the two must
        // not drift apart.
        EXPECT_EQ(pair.Half, pair.Value * 0.5);
    }
}

TEST(NoiseTables, MatchTheSecondConstruction) {
    const auto fixture = Read_Noise_Fixture();
    Noise_Frame frame;
    const std::vector<double>& head = Fixture_Line(fixture, "permutation_head");
    for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(Noise_Tables.Permutation[i], head[i]) << i;
    double weighted = 0;
    // Weighting each entry by its position makes the sum depend on the order as well as the
    // contents; a plain sum would be the same for every permutation. The terms are whole numbers
    // and the total stays far below 2^53, so the double is exact.
    for (int i = 0; i < 4096; i++) weighted += static_cast<double>(i) * Noise_Tables.Permutation[i];
    EXPECT_EQ(weighted, Fixture_Line(fixture, "permutation_weighted_sum")[0]);

    const std::vector<double>& index_head = Fixture_Line(fixture, "index_head");
    for (size_t i = 0; i < index_head.size(); i++)
        EXPECT_EQ(Noise_Tables.Index[i], index_head[i]) << i;
    weighted = 0;
    // This runs to 4098 and not 2048, so the repeated entries and the two beyond them are part of
    // the sum.
    for (int i = 0; i < 4098; i++) weighted += static_cast<double>(i) * Noise_Tables.Index[i];
    EXPECT_EQ(weighted, Fixture_Line(fixture, "index_weighted_sum")[0]);

    for (int n : {0, 1, 2047}) {
        const std::vector<double>& g = Fixture_Line(fixture, "gradient_" + std::to_string(n));
        // An assertion, because the subscripts below would read past the end of a short or missing
        // fixture line.
        ASSERT_EQ(g.size(), 3u);
        EXPECT_DOUBLE_EQ(Noise_Tables.Gradients[n].x, g[0]) << n;
        EXPECT_DOUBLE_EQ(Noise_Tables.Gradients[n].y, g[1]) << n;
        EXPECT_DOUBLE_EQ(Noise_Tables.Gradients[n].z, g[2]) << n;
    }
    const std::vector<double>& frequencies = Fixture_Line(fixture, "wave_frequencies");
    // The 10 comes from Number_Of_Waves as it stands when the frame builds the tables, so tests
    // that change this global must put it back. Stopping here also keeps the loop inside the wave
    // tables.
    ASSERT_EQ(Noise_Tables.Wave_Count, 10);
    for (int j = 0; j < 10; j++)
        EXPECT_DOUBLE_EQ(Noise_Tables.Wave_Frequencies[j], frequencies[j]) << j;
    for (int j : {0, 1}) {
        const std::vector<double>& s = Fixture_Line(fixture, "wave_source_" + std::to_string(j));
        // The bound is absolute because a component of a unit vector may lie near zero, where a
        // tiny error is many units in the last place and EXPECT_DOUBLE_EQ would reject it.
        EXPECT_NEAR(Noise_Tables.Wave_Sources[j].x, s[0], 1e-14) << j;
        EXPECT_NEAR(Noise_Tables.Wave_Sources[j].y, s[1], 1e-14) << j;
        EXPECT_NEAR(Noise_Tables.Wave_Sources[j].z, s[2], 1e-14) << j;
    }
}

TEST(NoiseTables, WaveEntriesDependOnTheirNumberAloneAndNeverHaveZeroLength) {
    const auto fixture = Read_Noise_Fixture();
    const int saved_waves = Number_Of_Waves;

    // Every lattice point (j, 0, 0) gives the noise vector of one corner
    // hash h: (V[h], V[h+4], V[h+8]) / 2. None of the 256 may be zero.
    {
        Noise_Frame frame;
        const Noise_Value_Pair* v = Noise_Tables.Values;
        for (int h = 0; h < 256; h++) {
            // At a lattice point the fractions and weights are 0, so one corner alone contributes,
            // and it gives just its Half. Component k reads from h + 4k, hence the offsets 0, 4
            // and 8. A zero vector would have no direction to bring to length 1.
            EXPECT_GT(std::fabs(v[h].Value) + std::fabs(v[h + 4].Value) + std::fabs(v[h + 8].Value),
                      0.0)
                << h;
        }
    }

    Number_Of_Waves = 12;
    {
        // The frame must come after the assignment to Number_Of_Waves, because the tables are
        // built for the count in force at that moment. Entry 11 does not exist in the ten-wave
        // tables, yet the same fixture lines describe both builds.
        Noise_Frame frame;
        const std::vector<double>& s = Fixture_Line(fixture, "wave_source_11");
        EXPECT_NEAR(Noise_Tables.Wave_Sources[11].x, s[0], 1e-14);
        EXPECT_NEAR(Noise_Tables.Wave_Sources[11].y, s[1], 1e-14);
        EXPECT_NEAR(Noise_Tables.Wave_Sources[11].z, s[2], 1e-14);
        EXPECT_DOUBLE_EQ(Noise_Tables.Wave_Frequencies[11],
                         Fixture_Line(fixture, "wave_frequencies")[11]);
    }
    Number_Of_Waves = 5000;
    {
        Noise_Frame frame;
        for (int j = 0; j < 5000; j++) {
            ASSERT_NEAR(VLength(Noise_Tables.Wave_Sources[j]), 1.0, 1e-12) << j;
            ASSERT_GE(Noise_Tables.Wave_Frequencies[j], 0.01);
            ASSERT_LE(Noise_Tables.Wave_Frequencies[j], 1.01);
        }
    }
    // The count the patterns may use: at least 1, at most what was built.
    struct Case {
        // Two limits act in turn. Built with 10 and then asked for 40, the count stays 10. Built
        // with -4, the tables hold one wave, so a later request for 7 still gives 1.
        int at_build, later, usable;
    } cases[] = {{10, 10, 10}, {10, 3, 3}, {10, 40, 10}, {0, 0, 1}, {-4, -4, 1}, {-4, 7, 1}};
    for (const Case& c : cases) {
        Number_Of_Waves = c.at_build;
        Noise_Frame frame;
        Number_Of_Waves = c.later;
        EXPECT_EQ(Usable_Wave_Count(), c.usable) << c.at_build << " then " << c.later;
    }
    // Tables too large for the allocator are its out-of-memory error, with
    // the table's own advice.
    Number_Of_Waves = 1 << 30;
    // 2^30 entries of 8 bytes each are the 8589934592 bytes named in the message. The frames above
    // have gone out of scope, so Initialize_Noise is called directly.
    EXPECT_EQ(texture_test::Render_Fatal_Text([] { Initialize_Noise(); }),
              "Rendering Error: Out of memory.  Cannot allocate 8589934592 bytes for wave "
              "frequency table: use lower Number_Of_Waves.");
    Number_Of_Waves = saved_waves;
    Free_Noise_Tables();  // a second release is harmless
    // After a release the usable count is 0. The lower limit of 1 seen in the cases above holds
    // only while tables exist.
    EXPECT_EQ(Noise_Tables.Wave_Sources, nullptr);
    EXPECT_EQ(Usable_Wave_Count(), 0);
}

TEST(Noise, MatchesTheSecondConstructionForEachGenerator) {
    const auto fixture = Read_Noise_Fixture();
    // The scene version matters: below 350 generators 2 and 3 give the values of generator 1, and
    // their fixture columns would not match.
    Noise_Frame frame(360);
    auto range = fixture.equal_range("noise");
    // Without this check a fixture lacking noise lines would run the loop zero times and pass.
    ASSERT_NE(range.first, range.second);
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    for (auto it = range.first; it != range.second; ++it) {
        const std::vector<double>& v = it->second;
        const Vector point = {v[0], v[1], v[2]};
        for (int generator = 1; generator <= 3; generator++) {
            texture_test::Set_Generator(bozo.pattern, generator);
            // A noise line holds the point in columns 0 to 2 and the results of generators 1, 2
            // and 3 in columns 3, 4 and 5, hence the index 2 + generator.
            EXPECT_NEAR(Noise(point, &bozo.pattern), v[2 + generator], 1e-14)
                << "generator " << generator << " at " << v[0] << " " << v[1] << " " << v[2];
        }
    }
    range = fixture.equal_range("dnoise");
    for (auto it = range.first; it != range.second; ++it) {
        const std::vector<double>& v = it->second;
        Vector result;
        DNoise(result, Vector{v[0], v[1], v[2]});
        EXPECT_NEAR(result.x, v[3], 1e-14);
        EXPECT_NEAR(result.y, v[4], 1e-14);
        EXPECT_NEAR(result.z, v[5], 1e-14);
    }
}

namespace {

// The value-table noise written corner by corner, as the tables define it:
// the oracle of the evaluation the noise functions make.
struct Plain_Axis {
    // Cell number on this axis, 0 to 4095. The upper corner adds 1 to it, which is why the
    // permutation table is read beyond its first 4096 entries.
    int index;
    // The fraction is the distance from the lower corner, and the weight is the share of the upper
    // corner; the lower one gets 1 - weight.
    double fraction, weight;
};

Plain_Axis Plain_Lattice(double c) {
    // For negative numbers this stands in for a floor: -2.5 becomes trunc(-3.4999999999) = -3 with
    // fraction 0.5, and -1.0 stays -1 with fraction 0. The constant is just under 1, so a number
    // less than 1e-10 below an integer is cut to that integer and its fraction is slightly
    // negative.
    const double whole = c >= 0.0 ? std::trunc(c) : std::trunc(c - 0.9999999999);
    Plain_Axis axis;
    // The sum is unsigned so that it wraps instead of overflowing. For -3 it is 9997, and 9997 &
    // 0xfff = 1805. A coordinate that is not finite counts as 0 and gives 10000 & 0xfff = 1808.
    axis.index = static_cast<int>((static_cast<uint32_t>(Int32_Of_Whole(whole)) + 10000u) & 0xfff);
    axis.fraction = c - whole;
    // The smooth step 3f² - 2f³ runs from 0 to 1 with zero slope at both ends; f = 0.25 gives
    // 0.0625 × 2.5 = 0.15625.
    axis.weight = axis.fraction * axis.fraction * (3.0 - 2.0 * axis.fraction);
    return axis;
}

// Component k (0, 1 or 2) of the value-table sum at the point.
double Plain_Value_Sum(const Vector& point, int k) {
    const Plain_Axis x = Plain_Lattice(point.x), y = Plain_Lattice(point.y), z = Plain_Lattice(point.z);
    const uint16_t* p = Noise_Tables.Permutation;
    const Noise_Value_Pair* v = Noise_Tables.Values;
    double sum = 0.0;
    // In a, b and c, 0 picks the lower and 1 the upper corner of an axis. The nesting order and
    // the grouping of the products are part of the result, because floating-point addition is not
    // associative and the tests compare bits.
    for (int a = 0; a < 2; a++) {
        for (int b = 0; b < 2; b++) {
            for (int c = 0; c < 2; c++) {
                const double w = (a ? x.weight : 1.0 - x.weight) * (b ? y.weight : 1.0 - y.weight) *
                                 (c ? z.weight : 1.0 - z.weight);
                // The three lookups fold the corner's coordinates into one hash, reduced to 0 to
                // 255. Each component then uses its own four entries of the value table, so the
                // largest index read is 255 + 8 + 3 = 266.
                const int h = (p[p[p[x.index + a] ^ (y.index + b)] ^ (z.index + c)] & 0xff) + 4 * k;
                // Each corner contributes a linear function: a constant plus three slopes times
                // the distance from that corner. For an upper corner the distance is fraction - 1,
                // hence the subtraction of a, b and c.
                sum += w * (v[h].Half + v[h + 1].Value * (x.fraction - a) + v[h + 2].Value * (y.fraction - b) +
                            v[h + 3].Value * (z.fraction - c));
            }
        }
    }
    return sum;
}

// Every bit alike; two NaNs count as alike whatever their payloads.
bool Same_Bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

// Going by component keeps the rule that two NaNs match, which comparing the raw bytes of whole
// vectors would lose. It also tells 0.0 from -0.0, which == would not.
bool Same_Bits(const Vector& a, const Vector& b) {
    return Same_Bits(a.x, b.x) && Same_Bits(a.y, b.y) && Same_Bits(a.z, b.z);
}

}  // namespace

// Every bit of Noise (generators 1 and 2) and DNoise as the corner-by-corner
// evaluation gives it: random points of every scale and sign, lattice points
// and their neighbours, coordinates beyond int32 and not finite.
TEST(Noise, ValueNoiseHasEveryBitOfTheCornerByCornerSum) {
    Noise_Frame frame(360);
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    std::vector<Vector> points;
    // A fixed seed repeats the same points on each run. Braced initialisers are evaluated left to
    // right, so the draws go to x, y and z in that order.
    Set_Random_Seed(11);
    // The draws give numbers from -1 to just under 1, which these factors stretch. 5000 passes the
    // 4096 cells after which the lattice repeats, and 3e9 passes the int32 limit of 2147483648.
    const double scales[] = {1.0, 0.01, 37.0, 5000.0, 3e9};
    for (double scale : scales)
        for (int i = 0; i < 4000; i++)
            points.push_back(Vector{(Random_Integer() - 16384) / 16384.0 * scale,
                                    (Random_Integer() - 16384) / 16384.0 * scale,
                                    (Random_Integer() - 16384) / 16384.0 * scale});
    for (double c : {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 1e-300, -1e-300, 0.9999999999, -0.99999999995})
        for (double d : {0.0, 3.0, -7.0, std::nextafter(4.0, 0.0), std::nextafter(-4.0, 0.0)})
            points.push_back(Vector{c, d, c - d});
    const double inf = std::numeric_limits<double>::infinity();
    points.push_back(Vector{std::nan(""), 0.5, 0.5});
    // The fraction of an infinite coordinate is inf - inf, a NaN, so the whole sum is a NaN. Noise
    // must turn that into 0 while DNoise passes it on.
    points.push_back(Vector{0.5, inf, -inf});
    points.push_back(Vector{2147483648.5, -2147483649.25, 1e19});
    for (const Vector& point : points) {
        const double sum = Plain_Value_Sum(point, 0);
        double clamped = sum + 0.5;
        // Written as not greater than 0 so that a NaN takes this branch too and becomes 0; the
        // test clamped < 0.0 would let it through.
        clamped = !(clamped > 0.0) ? 0.0 : (clamped > 1.0 ? 1.0 : clamped);
        texture_test::Set_Generator(bozo.pattern, 1);
        ASSERT_TRUE(Same_Bits(Noise(point, &bozo.pattern), clamped))
            << point.x << " " << point.y << " " << point.z;
        // Generator 2 scales the same sum differently. A sum of 0 gives 1.05242 × 0.48985582,
        // about 0.516, where generator 1 gives 0.5.
        double second = (sum + 1.05242) * 0.48985582;
        second = !(second > 0.0) ? 0.0 : (second > 1.0 ? 1.0 : second);
        texture_test::Set_Generator(bozo.pattern, 2);
        ASSERT_TRUE(Same_Bits(Noise(point, &bozo.pattern), second))
            << point.x << " " << point.y << " " << point.z;
        Vector vector_noise;
        DNoise(vector_noise, point);
        // Vector noise is the raw sum, neither shifted nor clamped, and its x component is the
        // very sum that Noise maps into the unit interval.
        ASSERT_TRUE(Same_Bits(vector_noise.x, sum) && Same_Bits(vector_noise.y, Plain_Value_Sum(point, 1)) &&
                    Same_Bits(vector_noise.z, Plain_Value_Sum(point, 2)))
            << point.x << " " << point.y << " " << point.z;
    }
}

// The side-by-side forms against one call per point: every generator and
// both language versions, runs of 1 to 9 points (whole and partial groups
// of lanes), lanes with coordinates beyond int32 or not finite among
// ordinary ones, and one call counted per point.
TEST(Noise, PointsSideBySideGiveTheBitsAndCountsOfOneCallEach) {
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    std::vector<Vector> points;
    Set_Random_Seed(5);
    for (int i = 0; i < 60; i++)
        points.push_back(Vector{(Random_Integer() - 16384) / 300.0, (Random_Integer() - 16384) / 3000.0,
                                (Random_Integer() - 16384) / 30.0});
    // The special points sit inside runs of ordinary ones: 7 is in the run starting at 0, 12 and
    // 13 are neighbours in the run at 9, and 30 is in the run at 27. A lane needing other
    // treatment must not disturb those beside it.
    points[7] = Vector{3e10, 0.5, -0.5};
    points[12] = Vector{std::nan(""), 1.5, 2.5};
    points[13] = Vector{-0.0, -1.0, 1.0};
    points[30] = Vector{0.25, -std::numeric_limits<double>::infinity(), -2147483649.5};
    for (int version : {349, 360}) {
        Noise_Frame frame(version);
        for (int generator = 1; generator <= 3; generator++) {
            texture_test::Set_Generator(bozo.pattern, generator);
            // Runs start at 0, 9 and so on up to 45, and the condition keeps all nine points of a
            // run inside the vector.
            for (size_t first = 0; first + 9 <= points.size(); first += 9) {
                for (int count = 1; count <= 9; count++) {
                    double together[9];
                    Vector vectors[9];
                    // The counters are read right around the two grouped calls, because the single
                    // calls made for comparison below raise them as well.
                    const uint64_t noise_before = Stats[STAT_CALLS_TO_NOISE];
                    const uint64_t dnoise_before = Stats[STAT_CALLS_TO_DNOISE];
                    Noise_Points(together, &points[first], count, &bozo.pattern);
                    DNoise_Points(vectors, &points[first], count);
                    ASSERT_EQ(Stats[STAT_CALLS_TO_NOISE] - noise_before, static_cast<uint64_t>(count));
                    ASSERT_EQ(Stats[STAT_CALLS_TO_DNOISE] - dnoise_before, static_cast<uint64_t>(count));
                    for (int i = 0; i < count; i++) {
                        const Vector& point = points[first + i];
                        Vector alone;
                        DNoise(alone, point);
                        ASSERT_TRUE(Same_Bits(together[i], Noise(point, &bozo.pattern)))
                            << "version " << version << " generator " << generator << " point " << first + i;
                        ASSERT_TRUE(Same_Bits(vectors[i], alone)) << "point " << first + i;
                    }
                }
            }
        }
    }
}

TEST(Noise, StaysInTheUnitIntervalAndCountsItsCalls) {
    Noise_Frame frame(360);
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    Set_Random_Seed(7);
    const uint64_t noise_before = Stats[STAT_CALLS_TO_NOISE];
    const uint64_t dnoise_before = Stats[STAT_CALLS_TO_DNOISE];
    int calls = 0;
    for (int generator = 1; generator <= 3; generator++) {
        texture_test::Set_Generator(bozo.pattern, generator);
        for (int i = 0; i < 20000; i++) {
            const Vector point = {(Random_Integer() - 16384) / 97.0,
                                  (Random_Integer() - 16384) / 89.0,
                                  (Random_Integer() - 16384) / 101.0};
            const double n = Noise(point, &bozo.pattern);
            calls++;
            ASSERT_GE(n, 0.0);
            ASSERT_LE(n, 1.0);
        }
    }
    Vector v;
    DNoise(v, Vector{0.5, 0.5, 0.5});
    // Three generators with 20000 points each make 60000 calls. The DNoise above must appear in
    // its own counter only, so this difference stays at 60000.
    EXPECT_EQ(Stats[STAT_CALLS_TO_NOISE] - noise_before, static_cast<uint64_t>(calls));
    EXPECT_EQ(Stats[STAT_CALLS_TO_DNOISE] - dnoise_before, 1u);

    // A NaN coordinate gives 0, like any value below the interval.
    EXPECT_EQ(Noise(Vector{std::nan(""), 0.0, 0.0}, nullptr), 0.0);
}

TEST(Noise, ChoosesThePatternsGeneratorElseTheScenes) {
    Noise_Frame frame(360, 3);
    const Vector point = {1.3, -2.7, 0.45};
    Pattern_Of_Kind own(BOZO_PATTERN), unset(BOZO_PATTERN);
    texture_test::Set_Generator(own.pattern, 1);
    // The scene uses generator 3. A null pattern and one without a generator of its own must both
    // fall back to it, while the pattern set to 1 must differ.
    const double scene = Noise(point, nullptr);
    EXPECT_EQ(Noise(point, &unset.pattern), scene);
    EXPECT_NE(Noise(point, &own.pattern), scene);
    // The scene's option is read at each call and not fixed when the frame is made, so changing it
    // here takes effect at once.
    Current_Options.Noise_Generator = 1;
    EXPECT_EQ(Noise(point, nullptr), Noise(point, &own.pattern));
}

TEST(Noise, GeneratorsTwoAndThreeEqualGeneratorOneBeforeVersion350) {
    Noise_Frame frame(349);
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    Turbulence_Warp* warp = Create_Turbulence();
    for (int i = 0; i < 200; i++) {
        const Vector point = {i * 0.37 - 30.0, i * 0.11, 5.0 - i * 0.23};
        texture_test::Set_Generator(bozo.pattern, 1);
        const double first = Noise(point, &bozo.pattern);
        const double first_turbulence = Turbulence(point, warp, &bozo.pattern);
        for (int generator : {2, 3}) {
            texture_test::Set_Generator(bozo.pattern, generator);
            // Exact equality holds because the older language version leads to the same
            // evaluation, not merely to a close one. Turbulence is checked too, since newer
            // versions also transform its octaves.
            ASSERT_EQ(Noise(point, &bozo.pattern), first) << generator << " at " << i;
            ASSERT_EQ(Turbulence(point, warp, &bozo.pattern), first_turbulence) << generator;
        }
    }
    VYR_FREE(warp);
}

TEST(Noise, VectorNoiseMayOverwriteItsPoint) {
    Noise_Frame frame;
    Vector point = {0.25, 1.75, -3.5};
    Vector separate;
    // The separate result has to be taken first, because the next call replaces the point. DNoise
    // must have read all three coordinates before it writes one.
    DNoise(separate, point);
    DNoise(point, point);
    EXPECT_EQ(std::memcmp(&point, &separate, sizeof point), 0);
}

TEST(Turbulence, SumsOctavesOfNoiseAndTransformsThemForNewGenerators) {
    Noise_Frame frame(360);
    Pattern_Of_Kind bozo(BOZO_PATTERN);
    Turbulence_Warp* warp = Create_Turbulence();
    const Vector point = {0.8, -1.6, 2.2};
    struct Case {
        int generator;
        bool transformed;
    } cases[] = {{1, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        texture_test::Set_Generator(bozo.pattern, c.generator);
        auto octave = [&](double scale) {
            const double n = Noise(VScale(point, scale), &bozo.pattern);
            // The transform stretches the noise about 0.5: 0.25 becomes 0 and 0.75 becomes 1, and
            // values further out leave the unit interval.
            return c.transformed ? 2.0 * n - 0.5 : n;
        };
        warp->Octaves = 1;
        double first = octave(1.0);
        // Only the first octave is clamped. The later ones are added as they come, so expected
        // below uses octave(3.0) and octave(9.0) without limits.
        if (c.transformed) first = first < 0.0 ? 0.0 : (first > 1.0 ? 1.0 : first);
        EXPECT_EQ(Turbulence(point, warp, &bozo.pattern), first) << c.generator;
        warp->Octaves = 0;
        EXPECT_EQ(Turbulence(point, warp, &bozo.pattern), first) << c.generator;

        warp->Octaves = 3;
        warp->Lambda = 3.0f;
        warp->Omega = 0.25f;
        // Lambda multiplies the scale and Omega the amplitude at each octave: scales 1, 3, 9 and
        // amplitudes 1, 0.25, 0.0625.
        const double expected = first + octave(3.0) * 0.25 + octave(9.0) * 0.0625;
        EXPECT_NEAR(Turbulence(point, warp, &bozo.pattern), expected, 1e-15) << c.generator;
        // Back to 2 and 0.5, which the DTurbulence check after the loop assumes when it samples at
        // twice the point with half the weight.
        warp->Lambda = 2.0f;
        warp->Omega = 0.5f;
    }

    warp->Octaves = 2;
    Vector d1, d2, sum;
    DNoise(d1, point);
    DNoise(d2, VScale(point, 2.0));
    DTurbulence(sum, point, warp);
    EXPECT_NEAR(sum.x, d1.x + 0.5 * d2.x, 1e-15);
    EXPECT_NEAR(sum.y, d1.y + 0.5 * d2.y, 1e-15);
    EXPECT_NEAR(sum.z, d1.z + 0.5 * d2.z, 1e-15);
    VYR_FREE(warp);
}

// DTurbulence against its octave loop with one DNoise per octave, bit for
// bit: octave counts that fill the groups taken together or leave them part
// full, none and one included, and the point passed as the result.
TEST(Turbulence, VectorTurbulenceHasTheBitsOfOneVectorNoisePerOctave) {
    Noise_Frame frame(360);
    Turbulence_Warp* warp = Create_Turbulence();
    warp->Lambda = 2.3f;
    warp->Omega = 0.6f;
    for (int octaves : {-1, 0, 1, 2, 4, 5, 6, 8, 9}) {
        warp->Octaves = octaves;
        for (int i = 0; i < 25; i++) {
            const Vector point = {i * 0.61 - 7.0, 3.3 - i * 0.17, i * 0.05};
            Vector expected;
            DNoise(expected, point);
            double scale = 1.0, amplitude = 1.0;
            // The first octave is already in expected, so counting starts at 2 and octave counts
            // of -1, 0 and 1 all leave a single DNoise. The factors must come from the float
            // fields: the double literals 2.3 and 0.6 have other bits.
            for (int octave = 2; octave <= octaves; octave++) {
                scale *= warp->Lambda;
                amplitude *= warp->Omega;
                Vector value;
                DNoise(value, VScale(point, scale));
                expected = VAddScaled(expected, amplitude, value);
            }
            const uint64_t before = Stats[STAT_CALLS_TO_DNOISE];
            Vector result = point;
            DTurbulence(result, result, warp);
            // The calls are counted per octave even when several are evaluated together, and a
            // count below 1 still costs one call.
            EXPECT_EQ(Stats[STAT_CALLS_TO_DNOISE] - before, static_cast<uint64_t>(octaves > 1 ? octaves : 1));
            ASSERT_TRUE(Same_Bits(result, expected)) << octaves << " octaves at " << i;
        }
    }
    VYR_FREE(warp);
}

TEST(Waves, TriangleAndCycloidalShapes) {
    struct Case {
        double x, triangle;
    } triangle[] = {{0.0, 0.0},  {-1.0, 0.0}, {0.25, 0.5}, {-0.25, 0.5}, {0.5, 1.0},
                    {-0.5, 1.0}, {1.75, 0.5}, {-3.0, 0.0}, {2.0, 0.0},   {-1.125, 0.25}};
    // The wave has period 1 and is even. For 1.75 the fraction 0.75 lies on the falling side and
    // gives 2 × (1 - 0.75) = 0.5; -1.125 behaves like 0.125 and gives 0.25.
    for (const Case& c : triangle) EXPECT_DOUBLE_EQ(Triangle_Wave(c.x), c.triangle) << c.x;

    for (double x : {0.0, 0.1, 0.25, 0.3, 0.5, 0.75, 1.2, 7.9}) {
        EXPECT_NEAR(Cycloidal_Wave(x), std::sin(2.0 * M_PI * x), 1e-12) << x;
        EXPECT_EQ(Cycloidal_Wave(-x), -Cycloidal_Wave(x)) << x;
    }
}

TEST(Int32OfWhole, ReducesModulo2To32AndMapsNonFiniteToZero) {
    struct Case {
        double whole;
        int32_t expected;
    } cases[] = {
        {0.0, 0},
        {-1.0, -1},
        {2147483647.0, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {2147483648.0, -2147483647 - 1},
        {-2147483649.0, 2147483647},
        {4294967296.0 + 5.0, 5},
        {-4294967296.0 * 3.0 - 2.0, -2},
        {1e300, 0},  // 1e300 is a multiple of 2^32
        {1e15, -1530494976},
        {-1e15, 1530494976},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    // Worked case: 1e15 less 232830 × 2^32 leaves 2764472320, which is above the int32 maximum, so
    // another 2^32 comes off and -1530494976 remains. The smallest int32 is written as -2147483647
    // - 1 because 2147483648 does not fit an int.
    for (const Case& c : cases) EXPECT_EQ(Int32_Of_Whole(c.whole), c.expected) << c.whole;
}
