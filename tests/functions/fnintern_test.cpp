// The internal-function library: the tables' rows, the shared rules, every
// closed-form family against an independent transcription (python3, stored
// in fixtures/), the values the scene language documents, and the noise
// functions against the solid noise they expose.
#include "functions/fnintern.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "texture/noise.h"
#include "texture/texture_test_support.h"

namespace {

double Call(int number, std::vector<double> parameters) {
    const Trap_Entry& row = Internal_Functions[number];
    EXPECT_EQ(static_cast<size_t>(row.Parameter_Count), parameters.size()) << "number " << number;
    return row.Function(parameters.data(), 0);
}

TEST(InternalTables, RowCountsAndTerminators) {
    EXPECT_EQ(Internal_Function_Count, 79);
    EXPECT_EQ(Internal_Vector_Function_Count, 3);
    for (int n = 0; n < Internal_Function_Count; n++) {
        EXPECT_NE(Internal_Functions[n].Function, nullptr) << n;
        EXPECT_GE(Internal_Functions[n].Parameter_Count, 3) << n;
        EXPECT_LE(Internal_Functions[n].Parameter_Count, 13) << n;
    }
    EXPECT_EQ(Internal_Functions[79].Function, nullptr);
    EXPECT_EQ(Internal_Functions[79].Parameter_Count, 0);
    EXPECT_EQ(Internal_Vector_Functions[0].Parameter_Count, 3);
    EXPECT_EQ(Internal_Vector_Functions[1].Parameter_Count, 3);
    EXPECT_EQ(Internal_Vector_Functions[2].Parameter_Count, 1);
    EXPECT_EQ(Internal_Vector_Functions[3].Function, nullptr);
    EXPECT_EQ(Internal_Vector_Functions[3].Parameter_Count, 0);
    // The rows scenes rely on most: the noise, pattern and generator rows.
    EXPECT_EQ(Internal_Functions[76].Parameter_Count, 3);
    EXPECT_EQ(Internal_Functions[77].Parameter_Count, 3);
    EXPECT_EQ(Internal_Functions[78].Parameter_Count, 4);
    EXPECT_EQ(Internal_Functions[24].Parameter_Count, 13);
}

TEST(InternalRules, ClampWrapAndSectionNorm) {
    EXPECT_EQ(Internal_Clamp(NAN, -10, 10), 10);
    EXPECT_EQ(Internal_Clamp(-11, -10, 10), -10);
    EXPECT_EQ(Internal_Clamp(10, -10, 10), 10);
    EXPECT_EQ(Internal_Clamp(3.5, -10, 10), 3.5);
    EXPECT_EQ(Internal_Clamp(-INFINITY, -10, 10), -10);
    // Crossed bounds: the second step wins.
    EXPECT_EQ(Internal_Clamp(0, 2, -2), -2);
    EXPECT_EQ(Internal_Wrap_Angle(-0.5), 6.283185307179586 - 0.5 - 3.141592653589793);
    EXPECT_EQ(Internal_Wrap_Angle(0.0), -3.141592653589793);
    EXPECT_EQ(Internal_Section_Norm(3, -4, 1), 5);
    EXPECT_EQ(Internal_Section_Norm(3, -4, 0), 4);
    EXPECT_DOUBLE_EQ(Internal_Section_Norm(3, -4, 2), 7);
}

// Every closed-form function at 1000 random points each, against values a
// separate transcription computed. The tolerance is relative to the largest
// magnitude among the terms of the formula, since near a surface the value
// is a small difference of large terms.
TEST(InternalFormulas, MatchIndependentTranscription) {
    const std::string name =
        std::string(VYR_SOURCE_DIR) + "/tests/functions/fixtures/internal_formulas.txt.gz";
    gzFile file = gzopen(name.c_str(), "rb");
    ASSERT_NE(file, nullptr) << name;
    std::map<int, int> points, failures;
    char line[1024];
    while (gzgets(file, line, sizeof line) != nullptr) {
        std::istringstream fields(line);
        int number;
        std::string expected_text, scale_text, value;
        fields >> number >> expected_text >> scale_text;
        std::vector<double> parameters;
        while (fields >> value) parameters.push_back(std::strtod(value.c_str(), nullptr));
        const double expected = std::strtod(expected_text.c_str(), nullptr);
        const double tolerance = 1e-12 * std::strtod(scale_text.c_str(), nullptr);
        ASSERT_GE(number, 0);
        ASSERT_LT(number, Internal_Function_Count);
        const double got = Call(number, parameters);
        points[number]++;
        bool same;
        if (std::isnan(expected)) {
            same = std::isnan(got);
        } else if (std::isinf(expected)) {
            same = got == expected;
        } else {
            same = std::isfinite(got) && std::fabs(got - expected) <= tolerance;
        }
        if (!same && ++failures[number] <= 3) {
            ADD_FAILURE() << "internal(" << number << ") at " << line << " gives " << got;
        }
    }
    gzclose(file);
    for (const auto& [number, count] : failures) {
        ADD_FAILURE() << "internal(" << number << ") differs at " << count << " of "
                      << points[number] << " points";
    }
    // Every function of the closed-form families is in the fixture.
    EXPECT_EQ(points.size(), 73u);
    for (const auto& [number, count] : points) EXPECT_EQ(count, 1000) << number;
}

struct Documented_Value {
    int number;
    std::vector<double> parameters;
    double expected;
};

// The values the scene language's documentation gives, exact.
TEST(InternalFormulas, DocumentedValues) {
    const double pi = 3.141592653589793;
    const Documented_Value cases[] = {
        {45, {0, 2, 0, 1}, 2},
        {45, {0, 0, 0, 1}, 0},
        {11, {0, -20, 0, 1}, 10},
        {11, {0, 20, 0, 1}, -10},
        {0, {0, 3, 0, 1, 2, 0, 0, 0}, 2},
        {1, {0, 3, 0, 1, 2, 0, 0, 0}, -2},
        {60, {2, 0, 0, 0, 1, 1, 1}, 1 - 0.000001},
        {60, {0.5, 0, 0, 0, 1, 1, 1}, -0.000001},
        {27, {0, 0, 0, 0}, 0.000001},
        {28, {0, 0, 0, 0}, 0},
        {27, {0.8660254037844386, 1.5, 0, 0}, 0.000001},
        {28, {0.8660254037844386, 1.5, 0, 0}, 0},
        {69, {1, 0, 0}, pi / 2},
        {47, {0, 1, 0}, 0},
        {51, {3, 0, 4, 0, 0, 0, 0, 0}, 5},
        {51, {3, 0, 4, -7, 0, 0, 0, 0}, 10},
        {64, {10, 0, 0, 1, 1, 1, 0, 0, 1}, 9},
        {19, {0, 0, 0, 1, 1, 2, 5}, -1},
        {10, {0, 0, 0, 1, 1, 2, 5}, 3},
        {32, {0, 0, 0, 1, 1, 2, 5}, 3},
        {52, {1, 2, 3, 0, 1, 0, 0, 0, 0}, 10000},
        {26, {2, 7, 0, 0, 0, 0.5, 2, 0, 1, 0}, -0.5},
        {26, {3, 0, 1, 0, 0, 0.25, 2, 0, 0, 0}, 0.75},
        {63, {0.3, 0.7, 0.1, 0, 1, 1, 1}, 0.7},
        {49, {0, 0, 0, NAN}, -10},
        {4, {0, 0, 0, NAN, 1}, 10},
    };
    for (const Documented_Value& c : cases) {
        EXPECT_EQ(Call(c.number, c.parameters), c.expected) << "internal(" << c.number << ")";
    }
    // Number 53 at the origin: the guarded axis leaves 1.2 up to rounding.
    EXPECT_NEAR(Call(53, {0, 0, 0, 0}), 1.2, 1e-9);
    // Numbers 13 and 43 share their polynomial; 42 ignores x.
    EXPECT_EQ(Call(13, {0.3, -0.7, 0.4, 0.5}), Call(43, {0.3, -0.7, 0.4, 0.5}));
    EXPECT_EQ(Call(42, {5, 1, 1, 0.2}), Call(42, {0, 1, 1, 0.2}));
    // Number 15 swept at offset 2 without a turn sees the plane point (1, 0.5)
    // from either side; with flag 0 it ignores z, offset and angle.
    const double swept = Call(15, {1, 0.5, 0, 0.01, 1, 0.3, 0, 0, 0});
    EXPECT_EQ(Call(15, {3, 0.5, 0, 0.01, 1, 0.3, 1, 2, 0}), swept);
    EXPECT_EQ(Call(15, {0, 0.5, 3, 0.01, 1, 0.3, 1, 2, 0}), swept);
    EXPECT_EQ(Call(15, {1, 0.5, 9, 0.01, 1, 0.3, -1, 2, 45}), swept);
}

// Number 76 is the solid noise with the scene's generator; number 78 picks
// the generator from the two low bits of the whole part of P3, 0 keeping the
// scene's.
TEST(InternalNoise, PlainAndChosenGenerators) {
    texture_test::Noise_Frame frame(360, 2);
    TPattern generator[4] = {};
    for (int g = 1; g < 4; g++) texture_test::Set_Generator(generator[g], g);
    uint32_t seed = 12345;
    auto coordinate = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 40.0;
    };
    for (int i = 0; i < 100; i++) {
        const Vector point = {coordinate(), coordinate(), coordinate()};
        const double x = point.x, y = point.y, z = point.z;
        const double plain = Noise(point, nullptr);
        EXPECT_EQ(Call(76, {x, y, z}), plain);
        EXPECT_EQ(Call(78, {x, y, z, 0}), plain);
        EXPECT_EQ(Call(78, {x, y, z, 0.9}), plain);
        EXPECT_EQ(Call(78, {x, y, z, 5}), Call(78, {x, y, z, 1}));
        EXPECT_EQ(Call(78, {x, y, z, 1}), Noise(point, &generator[1]));
        EXPECT_EQ(Call(78, {x, y, z, -1}), Call(78, {x, y, z, 3}));
        EXPECT_EQ(Call(78, {x, y, z, 3}), Noise(point, &generator[3]));
        EXPECT_EQ(Call(78, {x, y, z, NAN}), plain);
    }
}

// The normalised and cascade sums, transcribed here term by term at fixed
// points, with whole and fractional octave counts.
TEST(InternalNoise, NormalisedAndCascadeSums) {
    texture_test::Noise_Frame frame(360, 2);
    const Vector p = {0.37, -1.21, 2.05};
    auto N = [](const Vector& v) { return Noise(v, nullptr); };
    auto scaled = [](const Vector& v, double f) { return Vector{v.x * f, v.y * f, v.z * f}; };

    // Number 58: lacunarity 2, octaves 2.5, gain 0.5, offsets 0.25 and 0.4.
    {
        const double q = 1.0 / (1.0 - 0.4), k = 1.0 / (1.0 - 0.25);
        auto T = [&](const Vector& v) { return std::fabs(N(v) - 0.4) * q - 0.25; };
        const double sum = T(p) + 0.5 * T(scaled(p, 2)) + 0.5 * (T(scaled(p, 4)) * 0.25);
        const double weights = 1 + 0.5 + 0.5 * 0.25;
        EXPECT_NEAR(Call(58, {p.x, p.y, p.z, 2, 2.5, 0.5, 0.25, 0.4, 0}), sum * k / weights, 1e-14);
        EXPECT_NEAR(Call(58, {p.x, p.y, p.z, 2, 1, 0.5, 0.25, 0.4, 0}), T(p) * k, 1e-14);
    }
    // Number 29: H 0.5, lacunarity 2, octaves 3 (then 2.5), offset 0.1, powers 1 (then 0).
    {
        const double w0 = std::pow(2.0, -0.5);
        auto S = [&](const Vector& v) { return 2 * N(v) - 1 + 0.1; };
        double v = S(p);
        double u = w0 * S(scaled(p, 2)) * v;
        v += u;
        u = w0 * w0 * S(scaled(p, 4)) * v;
        v += u;
        EXPECT_NEAR(Call(29, {p.x, p.y, p.z, 0.5, 2, 3, 0.1, 1, 0}), v, 1e-14);

        // 2.5 octaves run the loop twice too, then add half an octave.
        double plain = S(p) + w0 * S(scaled(p, 2)) + w0 * w0 * S(scaled(p, 4));
        plain += 0.5 * (S(scaled(p, 8)) * (w0 * w0 * w0)) * plain;
        EXPECT_NEAR(Call(29, {p.x, p.y, p.z, 0.5, 2, 2.5, 0.1, 0, 0}), plain, 1e-14);
    }
}

}  // namespace
