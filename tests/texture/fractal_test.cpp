// Fractal patterns: the escape-time iteration of every kind against the
// same iteration in std::complex arithmetic, the colouring modes and the
// signed binomial table.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "texture/pattern.h"
#include "texture_test_support.h"

using texture_test::Pattern_Of_Kind;

namespace {

typedef std::complex<double> Complex;

struct Fractal_Pattern : Pattern_Of_Kind {
    Fractal_Pattern(int kind, int iterations, int exterior = 1, int interior = 0)
        : Pattern_Of_Kind(kind) {
        Fractal_Data& f = pattern.Type_Data.Fractal;
        f.Iterations = static_cast<int16_t>(iterations);
        f.Exterior_Type = static_cast<int16_t>(exterior);
        f.Interior_Type = static_cast<int16_t>(interior);
        f.Exterior_Factor = 1.0;
        f.Interior_Factor = 1.0;
        f.Exponent = 2;
        pattern.Frequency = 0;  // the raw value
    }
};

// The raw value of a fractal kind, iterated in std::complex, with exterior
// mode 1 (i / N) or 6 (|z|) and interior mode 1 (√ of the smallest |z|²).
double Fractal_By_Complex(int kind, Complex point, Complex julia, int exponent, int iterations,
                          int exterior) {
    // The range tests lean on the order of the kind constants: Julia powers up to JULIAX_PATTERN,
    // Mandelbrot powers after them, magnets from MAGNET1M_PATTERN on. A kind inserted out of order
    // would get the wrong start or the wrong c.
    const bool magnet = kind >= MAGNET1M_PATTERN;
    const bool magnet_mandel = kind == MAGNET1M_PATTERN || kind == MAGNET2M_PATTERN;
    const bool julia_form =
        kind <= JULIAX_PATTERN || kind == MAGNET1J_PATTERN || kind == MAGNET2J_PATTERN;
    Complex z = magnet_mandel ? Complex(0, 0) : point;
    const Complex c = julia_form ? julia : point;
    // The magnet Mandelbrot kinds start at z = 0, whose |z|² of 0 would pin the minimum at 0 for
    // good. Starting at 10000, the escape limit, lets the first step set it.
    double m = magnet_mandel ? 10000.0 : std::norm(z);
    for (int i = 0; i < iterations; i++) {
        if (kind == MAGNET1M_PATTERN || kind == MAGNET1J_PATTERN) {
            const Complex q = (z * z + c - 1.0) / (2.0 * z + c - 2.0);
            z = q * q;
        } else if (magnet) {
            const Complex numerator = z * z * z + 3.0 * (c - 1.0) * z + (c - 1.0) * (c - 2.0);
            const Complex denominator =
                3.0 * z * z + 3.0 * (c - 2.0) * z + (c - 1.0) * (c - 2.0) + 1.0;
            const Complex q = numerator / denominator;
            z = q * q;
        } else {
            Complex power = 1.0;
            for (int k = 0; k < exponent; k++) power *= z;
            z = power + c;
        }
        const double d = std::norm(z);
        m = std::min(m, d);
        // Magnet orbits also stop once within 0.01 of the point 1 (squared: 0.0001), so for them
        // escape means either far out or settled. The other kinds stop beyond radius 2.
        const bool escaped = magnet ? d > 10000.0 || std::norm(z - 1.0) < 0.0001 : d > 4.0;
        if (escaped) return exterior == 1 ? double(i) / iterations : std::abs(z);
    }
    return std::sqrt(m);
}

}  // namespace

TEST(Fractals, MandelAtTheOriginStaysAndAtTwoTwoEscapesAtOnce) {
    Fractal_Pattern mandel(MANDEL_PATTERN, 10);
    EXPECT_EQ(mandel.at(0, 0, 5), 1.0);  // interior mode 0: the interior factor
    EXPECT_EQ(mandel.at(2, 2, 0), 0.0);  // |2 + 10i|² = 104 after one step: 0 / N

    // Julia with c = 0 from 0.5: z_k = 0.5^(2^k), so after 3 steps √m = 1/256.
    Fractal_Pattern julia(JULIA_PATTERN, 3, 1, 1);
    julia.pattern.Type_Data.Fractal.Julia_Parameter = UV_Vector{0, 0};
    EXPECT_DOUBLE_EQ(julia.at(0.5, 0, 0), 1.0 / 256.0);
    julia.pattern.Type_Data.Fractal.Iterations = 0;  // the start's own colouring
    EXPECT_DOUBLE_EQ(julia.at(0.5, 0, 0), 0.5);
    // Interior mode 0 with factor 1 would give 1, so a 0 for a count of -1 shows that no interior
    // colouring took place.
    for (int kind = JULIA_PATTERN; kind <= MAGNET2J_PATTERN; kind++) {
        Fractal_Pattern negative(kind, -1, 1, 0);
        EXPECT_EQ(negative.at(0.3, 0.2, 0), 0.0) << kind;
    }
}

TEST(Fractals, EveryKindIteratesLikeComplexArithmetic) {
    const Complex julia(-0.745, 0.113);
    struct Case {
        // For the fixed powers the exponent must agree with the kind, since the reference
        // multiplies z that many times; its magnet branches don't read it.
        int kind, exponent;
    } cases[] = {{JULIA_PATTERN, 2},    {JULIA3_PATTERN, 3},   {JULIA4_PATTERN, 4},
                 {JULIAX_PATTERN, 7},   {JULIAX_PATTERN, 5},   {MANDEL_PATTERN, 2},
                 {MANDEL3_PATTERN, 3},  {MANDEL4_PATTERN, 4},  {MANDELX_PATTERN, 6},
                 {MANDELX_PATTERN, 33}, {MAGNET1M_PATTERN, 2}, {MAGNET1J_PATTERN, 2},
                 {MAGNET2M_PATTERN, 2}, {MAGNET2J_PATTERN, 2}};
    for (const Case& c : cases) {
        for (int exterior : {1, 6}) {
            Fractal_Pattern fractal(c.kind, 12, exterior, 1);
            fractal.pattern.Type_Data.Fractal.Exponent = c.exponent;
            fractal.pattern.Type_Data.Fractal.Julia_Parameter =
                UV_Vector{julia.real(), julia.imag()};
            int mismatches = 0;
            for (int i = 0; i < 60; i++) {
                const Complex point(-1.6 + (i % 10) * 0.33, -1.1 + (i / 10) * 0.41);
                const double expected =
                    Fractal_By_Complex(c.kind, point, julia, c.exponent, 12, exterior);
                const double actual = fractal.at(point.real(), point.imag(), 0);
                // The tolerance is absolute up to 1 and relative above it. With exponent 33 one
                // step from |z| just under 2 reaches about 8.6e9, where an absolute 1e-9 is finer
                // than a double can resolve.
                if (std::fabs(actual - expected) > 1e-9 * std::fmax(1.0, std::fabs(expected)))
                    mismatches++;
            }
            EXPECT_EQ(mismatches, 0)
                << "kind " << c.kind << " exponent " << c.exponent << " exterior " << exterior;
        }
    }
}

TEST(Fractals, MagnetOrbitConvergingToOneCountsAsEscaped) {
    // From 0 with c = 0 the first magnet map approaches its fixed point 1.
    Fractal_Pattern magnet(MAGNET1M_PATTERN, 2000, 1, 0);
    // With c = 0 the map reduces to ((z + 1) / 2)², so z runs 0, 0.25, 0.390625 and on. A distance
    // e to 1 shrinks only to e - e²/4, so it takes roughly 400 steps to come within 0.01, well
    // inside the 2000 allowed. An orbit that used them all would get the interior factor, exactly
    // 1.
    const double value = magnet.at(0, 0, 0);
    EXPECT_GT(value, 0.0);
    EXPECT_LT(value, 1.0);
    EXPECT_DOUBLE_EQ(value, Fractal_By_Complex(MAGNET1M_PATTERN, 0.0, 0.0, 2, 2000, 1));
}

TEST(Fractals, ColouringModes) {
    Fractal_Pattern fractal(MANDEL_PATTERN, 8);
    Fractal_Data& f = fractal.pattern.Type_Data.Fractal;
    f.Exterior_Factor = 2.0;
    f.Interior_Factor = 2.0;
    struct Case {
        int mode;
        // With both factors at 2, modes 2 and 3 scale the parts (3·2, -4·2), modes 4 and 5 their
        // squares (9·2, 16·2). Mode 1 differs by side: the exterior is 2 / 8 without the factor,
        // the interior √0.25·2. Mode 7, which has no formula, gives 0.
        double exterior, interior;
    } cases[] = {
        // final z = (3, -4), iteration 2 of 8, smallest |z|² 0.25
        {0, 2.0, 2.0},
        {1, 0.25, 1.0},
        {2, 6.0, 6.0},
        {3, -8.0, -8.0},
        {4, 18.0, 18.0},
        {5, 32.0, 32.0},
        {6, 10.0, 9.0 + 16.0 * 2.0},
        {7, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        f.Exterior_Type = f.Interior_Type = static_cast<int16_t>(c.mode);
        EXPECT_DOUBLE_EQ(Fractal_Exterior_Colour(&fractal.pattern, 2, 3.0, -4.0), c.exterior)
            << c.mode;
        EXPECT_DOUBLE_EQ(Fractal_Interior_Colour(&fractal.pattern, 3.0, -4.0, 0.25), c.interior)
            << c.mode;
    }
    // Interior mode 6 scales only the zy² term: (1, 1) with factor 2 is 3.
    f.Interior_Type = 6;
    EXPECT_EQ(Fractal_Interior_Colour(&fractal.pattern, 1.0, 1.0, 0.0), 3.0);
}

TEST(Fractals, BinomialTableHoldsSignedCoefficients) {
    Init_Binomial_Table();
    EXPECT_EQ(Binomial_Table_Built, 1);
    for (int row = 0; row < BINOMIAL_ROWS; row++) {
        long long coefficient = 1;  // C(row, k) by the multiplicative formula
        for (int k = 0; k <= row; k++) {
            // The signs are those of i^k with the i left out, as needed to expand (x + iy)^row:
            // row 3 reads 1, 3, -3, -1. Rows lie end to end, so row 3 starts at entry 3·4 / 2 = 6.
            const int sign = (k % 4 == 2 || k % 4 == 3) ? -1 : 1;
            ASSERT_EQ(Binomial_Coefficients[row * (row + 1) / 2 + k], sign * coefficient)
                << "row " << row << " entry " << k;
            // Multiplying before dividing keeps the division exact. The product needs 64 bits: in
            // row 33, C(33, 16) = 1166803110 fits an int, but 17 times that doesn't.
            coefficient = coefficient * (row - k) / (k + 1);
        }
    }
    EXPECT_EQ(Binomial_Coefficients[sizeof Binomial_Coefficients / sizeof(int) - 1],
              1);  // C(33, 33)
}
