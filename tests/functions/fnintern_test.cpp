// The internal-function library: the tables' rows, the shared rules, every
// closed-form family against an independent transcription (python3, stored
// in fixtures/), the values the scene language documents, and the noise
// functions against the solid noise they expose.
#include "functions/fnintern.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "geometry/matrices.h"
#include "parser/splines.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture_test_support.h"

namespace {

double Call(int number, std::vector<double> parameters) {
    const Trap_Entry& row = Internal_Functions[number];
    EXPECT_EQ(static_cast<size_t>(row.Parameter_Count), parameters.size()) << "number " << number;
    return row.Function(parameters.data(), 0);
}

TEST(InternalTables, RowCountsAndTerminators) {
    EXPECT_EQ(Internal_Functions_Count, 79);
    EXPECT_EQ(Internal_Vector_Functions_Count, 3);
    for (int n = 0; n < Internal_Functions_Count; n++) {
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
        ASSERT_LT(number, Internal_Functions_Count);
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

// Functions whose program is one trap --------------------------------------------

// Starts the function machine for a test and ends it with everything in it.
class VM_Frame {
public:
    VM_Frame() { VM_Init(); }
    ~VM_Frame() { VM_Terminate(); }
    VM_Frame(const VM_Frame&) = delete;
    VM_Frame& operator=(const VM_Frame&) = delete;
};

// A declared function whose program is trap (scalar row) or traps (vector
// row) and rts, as an internal, pattern, pigment, transform or spline
// declaration compiles, holding the private data given.
FunctionID Add_Trap_Function(bool vector, uint32_t row, uint8_t return_size, void* data,
                             void (*destroy)(void*)) {
    CompiledFunction f = {};
    f.Program = static_cast<uint32_t*>(VYR_MALLOC(2 * sizeof(uint32_t), "fn: program"));
    f.Program[0] = VM_Instruction(vector ? OP_TRAPS : OP_TRAP, 0, 0, row);
    f.Program[1] = OP_RTS;
    f.Program_Size = 2;
    f.Return_Size = return_size;
    const Trap_Entry& entry = vector ? Internal_Vector_Functions[row] : Internal_Functions[row];
    f.Parameter_Count = static_cast<uint8_t>(entry.Parameter_Count);
    f.Name = mem_strdup("F");
    f.File_Name = mem_strdup("s.vyr");
    f.Private_Data = data;
    f.Private_Destroy = destroy;
    return VM_Add_Function(&f);
}

double Run_Scalar(FunctionID function, const std::vector<double>& parameters) {
    for (size_t i = 0; i < parameters.size(); i++) VM_Set_Local(i, parameters[i]);
    return VM_Run_Function(function);
}

std::vector<double> Run_Vector(FunctionID function, const std::vector<double>& parameters) {
    const unsigned int results = VM_Get_Function(function)->Function.Return_Size;
    for (size_t i = 0; i < parameters.size(); i++) VM_Set_Local(results + i, parameters[i]);
    VM_Run_Function(function);
    std::vector<double> values;
    for (unsigned int i = 0; i < results; i++) values.push_back(VM_Get_Local(i));
    return values;
}

// Number 59 keeps the exponents of its first call; a later call needing more
// octaves than they cover rebuilds them from its own parameters, so it sees
// what a fresh function would (and nothing is read past the array).
TEST(InternalNoise, RidgedFractalExponentArray) {
    texture_test::Noise_Frame noise(360, 2);
    VM_Frame frame;
    const double x = 0.61, y = -2.3, z = 1.7;
    auto ridged = [&](FunctionID f, double h, double lacunarity, double octaves) {
        return Run_Scalar(f, {x, y, z, h, lacunarity, octaves, 1.0, 2.0, 0});
    };

    const FunctionID grown = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    const FunctionID fresh = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    ridged(grown, 0.7, 2.1, 2);
    EXPECT_EQ(ridged(grown, 0.7, 2.1, 4), ridged(fresh, 0.7, 2.1, 4));
    // Fewer octaves keep the stored exponents, whatever H now is.
    const double before = ridged(fresh, 0.7, 2.1, 3);
    EXPECT_EQ(ridged(fresh, 0.2, 2.1, 3), before);
    EXPECT_EQ(ridged(fresh, 0.2, 2.1, 2.5), before);

    // The sum itself, transcribed: octave j has weight signal·gain clamped to
    // [0, 1] and exponent lacunarity^(-jH).
    auto N = [](double f, double px, double py, double pz) {
        return 2.0 * Noise(Vector{px * f, py * f, pz * f}, nullptr) - 1.0;
    };
    double signal = (1.0 - std::fabs(N(1, x, y, z))) * (1.0 - std::fabs(N(1, x, y, z)));
    const FunctionID single = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    EXPECT_EQ(ridged(single, 0.7, 2.1, 1), signal);
    double sum = signal, f = 1.0;
    for (int j = 1; j < 3; j++) {
        f *= 2.1;
        const double weight = std::min(1.0, std::max(0.0, signal * 2.0));
        signal = (1.0 - std::fabs(N(f, x, y, z))) * (1.0 - std::fabs(N(f, x, y, z))) * weight;
        sum += signal * std::pow(f, -0.7);
    }
    const FunctionID three = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    EXPECT_NEAR(ridged(three, 0.7, 2.1, 3), sum, 1e-14);
}

// The octave loop written with one Noise call per octave, as the sum reads:
// every bit of the result and one counted call per octave, for octave
// counts that fill the groups of octaves taken together or leave them part
// full, whole and fractional, and for each noise generator.
TEST(InternalNoise, RidgedFractalHasTheBitsAndCallsOfOneNoisePerOctave) {
    texture_test::Noise_Frame noise(360, 2);
    VM_Frame frame;
    const double h = 0.9, lacunarity = 2.05, offset = 1.0, gain = 2.0;
    for (double generator : {0.0, 1.0, 3.0}) {
        texture_test::Pattern_Of_Kind own(BOZO_PATTERN);
        texture_test::Set_Generator(own.pattern, static_cast<int>(generator));
        const TPattern* pattern = &own.pattern;
        for (double octaves : {0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 4.5, 5.0, 8.0, 9.0, 11.2}) {
            const FunctionID f = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
            for (int point = 0; point < 20; point++) {
                const Vector start = {point * 0.37 - 3.1, 1.9 - point * 0.23, 0.3};
                Vector at = start;
                double signal = offset - std::fabs(2.0 * Noise(at, pattern) - 1.0);
                signal *= signal;
                double sum = signal, factor = 1.0;
                int calls = 1;
                for (int j = 1; j < octaves; j++) {
                    at = Vector{at.x * lacunarity, at.y * lacunarity, at.z * lacunarity};
                    factor *= lacunarity;
                    const double weight = std::min(1.0, std::max(0.0, signal * gain));
                    const double ridge = offset - std::fabs(2.0 * Noise(at, pattern) - 1.0);
                    signal = ridge * ridge * weight;
                    sum += signal * std::pow(factor, -h);
                    calls++;
                }
                const uint64_t noise_before = Stats[STAT_CALLS_TO_NOISE];
                const double ridged =
                    Run_Scalar(f, {start.x, start.y, start.z, h, lacunarity, octaves, offset, gain, generator});
                EXPECT_EQ(Stats[STAT_CALLS_TO_NOISE] - noise_before, static_cast<uint64_t>(calls));
                ASSERT_EQ(std::memcmp(&ridged, &sum, sizeof sum), 0)
                    << "generator " << generator << " octaves " << octaves << " point " << point << ": "
                    << ridged << " against " << sum;
            }
        }
    }
}

TEST(InternalNoise, RidgedFractalArraySizes) {
    texture_test::Noise_Frame noise(360, 2);
    VM_Frame frame;
    // Between -0.875 and 0 the array holds no exponent, and none is read.
    const FunctionID small = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    EXPECT_GE(Run_Scalar(small, {0.3, 0.2, 0.1, 1, 2, -0.5, 1, 2, 0}), 0.0);
    // Below, the request is for no bytes at all.
    for (double octaves : {-0.9, -3.0, static_cast<double>(NAN)}) {
        const FunctionID f = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
        const std::string text = vyr_test::Fatal_Text_Of([&] {
            Run_Scalar(f, {0, 0, 0, 1, 2, octaves, 1, 2, 0});
        });
        EXPECT_NE(text.find("Attempt to malloc zero size block (File: fnintern Line: 995)."),
                  std::string::npos)
            << octaves << ": " << text;
    }
    // An octave count the allocator cannot hold is its out-of-memory error.
    const FunctionID huge = Add_Trap_Function(false, 59, 0, nullptr, nullptr);
    const std::string text = vyr_test::Fatal_Text_Of([&] {
        Run_Scalar(huge, {0, 0, 0, 1, 2, 1e12, 1, 2, 0});
    });
    EXPECT_NE(text.find("Out of memory.  Cannot allocate 17179869192 bytes for exponent array."),
              std::string::npos)
        << text;
}

void Destroy_Pigment_Data(void* data) { Destroy_Pigment(static_cast<Pigment*>(data)); }
void Destroy_Transform_Data(void* data) { Free_Transform(static_cast<Transform*>(data)); }
void Destroy_Spline_Data(void* data) { Destroy_Spline(static_cast<Spline*>(data)); }

TEST(InternalPrivateData, PatternAtTheWarpedPoint) {
    texture_test::Noise_Frame noise(360, 2);
    VM_Frame frame;
    Pigment* gradient = Create_Pigment();
    gradient->Type = GRADIENT_PATTERN;
    gradient->Type_Data.Gradient = Vector{1, 0, 0};
    const FunctionID plain = Add_Trap_Function(false, 77, 0, gradient, Destroy_Pigment_Data);
    EXPECT_EQ(Run_Scalar(plain, {0.25, 0, 0}), 0.25);

    Pigment* moved = Create_Pigment();
    moved->Type = GRADIENT_PATTERN;
    moved->Type_Data.Gradient = Vector{1, 0, 0};
    const Vector offset = {0.5, 0, 0};
    Translate_TPat(moved, &offset);
    const FunctionID warped = Add_Trap_Function(false, 77, 0, moved, Destroy_Pigment_Data);
    EXPECT_EQ(Run_Scalar(warped, {0.25, 0, 0}), Run_Scalar(plain, {-0.25, 0, 0}));
    EXPECT_NE(Run_Scalar(warped, {0.25, 0, 0}), 0.25);

    const FunctionID absent = Add_Trap_Function(false, 77, 0, nullptr, nullptr);
    EXPECT_EQ(Run_Scalar(absent, {0.25, 0, 0}), 0.0);
}

TEST(InternalPrivateData, PigmentTransformSplineAndAbsentData) {
    VM_Frame frame;
    Pigment* colour = Create_Pigment();
    colour->Type = PLAIN_PATTERN;
    colour->Colour_Value = Colour{0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    const FunctionID pigment = Add_Trap_Function(true, 0, 5, colour, Destroy_Pigment_Data);
    EXPECT_EQ(Run_Vector(pigment, {1, 2, 3}), (std::vector<double>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(Run_Vector(pigment, {1, 2, 3})[0], 0.100000001490116119384765625);

    Transform* translate = New_Transform();
    Translation_Transform(translate, Vector{1, 2, 3});
    const FunctionID transform = Add_Trap_Function(true, 1, 3, translate, Destroy_Transform_Data);
    EXPECT_EQ(Run_Vector(transform, {0, 0, 0}), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(Run_Vector(transform, {0.5, -1, 4}), (std::vector<double>{1.5, 1, 7}));

    // Two terms: t stands in slot 2 and only slots 0 and 1 are written.
    Spline* line = Create_Spline(SPLINE_LINEAR);
    const double a[SPLINE_TERMS] = {0, 10, 0, 0, 0}, b[SPLINE_TERMS] = {2, 30, 0, 0, 0};
    Add_Spline_Entry(line, 0, a);
    Add_Spline_Entry(line, 1, b);
    const FunctionID two = Add_Trap_Function(true, 2, 2, line, Destroy_Spline_Data);
    VM_Set_Local(3, 99);
    EXPECT_EQ(Run_Vector(two, {0.25}), (std::vector<double>{0.5, 15}));
    EXPECT_EQ(VM_Get_Local(2), 0.25);
    EXPECT_EQ(VM_Get_Local(3), 99);

    // Four terms: t in slot 4, results in slots 0 to 3.
    Spline* wide = Create_Spline(SPLINE_LINEAR);
    wide->Terms = 4;
    const double c[SPLINE_TERMS] = {0, 0, 0, 0, 0}, d[SPLINE_TERMS] = {4, 8, 12, 16, 20};
    Add_Spline_Entry(wide, 0, c);
    Add_Spline_Entry(wide, 2, d);
    const FunctionID four = Add_Trap_Function(true, 2, 4, wide, Destroy_Spline_Data);
    EXPECT_EQ(Run_Vector(four, {1}), (std::vector<double>{2, 4, 6, 8}));
    EXPECT_EQ(VM_Get_Local(4), 1);

    // Without private data: zero results (three for a spline whatever its size).
    const FunctionID no_pigment = Add_Trap_Function(true, 0, 5, nullptr, nullptr);
    for (int i = 0; i < 5; i++) VM_Set_Local(i, 7);
    EXPECT_EQ(Run_Vector(no_pigment, {1, 2, 3}), (std::vector<double>{0, 0, 0, 0, 0}));
    const FunctionID no_transform = Add_Trap_Function(true, 1, 3, nullptr, nullptr);
    EXPECT_EQ(Run_Vector(no_transform, {1, 2, 3}), (std::vector<double>{0, 0, 0}));
    const FunctionID no_spline = Add_Trap_Function(true, 2, 2, nullptr, nullptr);
    for (int i = 0; i < 4; i++) VM_Set_Local(i, 7);
    Run_Vector(no_spline, {1});
    EXPECT_EQ(VM_Get_Local(0), 0);
    EXPECT_EQ(VM_Get_Local(2), 0);
    EXPECT_EQ(VM_Get_Local(3), 7);
}

// A vector function whose results land beyond the data stack grows it; the
// parameters were read before, from the old stack.
TEST(InternalPrivateData, ResultsPastTheStackAreStored) {
    VM_Frame frame;
    Transform* translate = New_Transform();
    Translation_Transform(translate, Vector{1, 2, 3});
    const FunctionID transform = Add_Trap_Function(true, 1, 3, translate, Destroy_Transform_Data);
    double parameters[6] = {0, 0, 0, 4, 5, 6};
    const unsigned int far = 10000;  // beyond the fresh context's 256 slots
    Internal_Vector_Functions[1].Vector_Function(parameters, transform, far);
    EXPECT_EQ(VM_Get_Local(far), 5);
    EXPECT_EQ(VM_Get_Local(far + 1), 7);
    EXPECT_EQ(VM_Get_Local(far + 2), 9);
}

}  // namespace
