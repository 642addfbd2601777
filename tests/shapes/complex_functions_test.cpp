// The complex functions of hypercomplex fractals against std::complex, and
// the points where they have no value; the hypercomplex reciprocal against
// the product it inverts.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "shapes/hcmplx.h"

namespace {

typedef std::complex<double> C;

C Apply(Complex_Function f, C z) {
    Complex r;
    f(r, Complex{z.real(), z.imag()});
    return {r.re, r.im};
}

TEST(ComplexFunctions, ValuesAndPointsWithoutValue) {
    Complex r;
    Complex_Atanh(r, Complex{0.5, 0.0});
    EXPECT_EQ(r.re, 0.5493061443340549);
    EXPECT_EQ(r.im, 0.0);
    Complex_Atanh(r, Complex{0.0, 2.0});
    EXPECT_EQ(r.re, 0.0);
    EXPECT_EQ(r.im, std::atan(2.0));
    // atanh(1) has no value, so atan(i) keeps (1, 0) and gives (−0, 1).
    Complex_Atan(r, Complex{0.0, 1.0});
    EXPECT_EQ(r.re, 0.0);
    EXPECT_TRUE(std::signbit(r.re));
    EXPECT_EQ(r.im, 1.0);
    for (double re : {0.0, 1.0, -2.5})
        for (double im : {0.0, 3.0, -0.5}) {
            Complex_Power(r, Complex{0.0, 0.0}, Complex{re, im});
            EXPECT_EQ(r.re, 0.0);
            EXPECT_EQ(r.im, 0.0);
        }
    // A power whose logarithm's real part is below −690 is zero.
    Complex_Power(r, Complex{1e-10, 0.0}, Complex{40.0, 0.0});
    EXPECT_EQ(r.re, 0.0);
    EXPECT_EQ(r.im, 0.0);
    Complex_Sqrt(r, Complex{-4.0, 0.0});
    EXPECT_EQ(r.re, 2.0 * std::cos(std::atan2(0.0, -4.0) * 0.5));
    EXPECT_EQ(r.im, 2.0);

    // tan and tanh where their denominator is exactly 0 (cos π = −1 in
    // double precision): the argument comes back.
    const double half_pi = std::acos(-1.0) / 2.0;
    ASSERT_EQ(std::cos(half_pi + half_pi) + std::cosh(0.0), 0.0);
    Complex_Tan(r, Complex{half_pi, 0.0});
    EXPECT_EQ(r.re, half_pi);
    EXPECT_EQ(r.im, 0.0);
    Complex_Tanh(r, Complex{0.0, half_pi});
    EXPECT_EQ(r.re, 0.0);
    EXPECT_EQ(r.im, half_pi);
    // atanh(±1) and a division by 0 have no value either.
    Complex_Atanh(r, Complex{-1.0, 0.0});
    EXPECT_EQ(r.re, -1.0);
    Complex_Div(r, Complex{3.0, 4.0}, Complex{0.0, 0.0});
    EXPECT_EQ(r.re, 3.0);
    EXPECT_EQ(r.im, 4.0);
    // In place.
    Complex z{0.3, -0.7};
    Complex_Ln(z, z);
    EXPECT_NEAR(z.re, std::log(std::abs(C(0.3, -0.7))), 1e-15);
    EXPECT_NEAR(z.im, std::arg(C(0.3, -0.7)), 1e-15);
}

TEST(ComplexFunctions, MatchTheLibrary) {
    struct Case {
        const char* name;
        Complex_Function f;
        C (*reference)(const C&);
        int sign_rule;  // 1: acos (−library where a·b < 0), 2: acosh (where a < 0)
    };
    const Case cases[] = {
        {"exp", Complex_Exp, std::exp, 0},       {"ln", Complex_Ln, std::log, 0},
        {"sin", Complex_Sin, std::sin, 0},       {"asin", Complex_Asin, std::asin, 0},
        {"cos", Complex_Cos, std::cos, 0},       {"acos", Complex_Acos, std::acos, 1},
        {"tan", Complex_Tan, std::tan, 0},       {"atan", Complex_Atan, std::atan, 0},
        {"sinh", Complex_Sinh, std::sinh, 0},    {"asinh", Complex_Asinh, std::asinh, 0},
        {"cosh", Complex_Cosh, std::cosh, 0},    {"acosh", Complex_Acosh, std::acosh, 2},
        {"tanh", Complex_Tanh, std::tanh, 0},    {"atanh", Complex_Atanh, std::atanh, 0},
    };
    EXPECT_EQ(Complex_Function_Table[1], Complex_Ln);
    EXPECT_EQ(Complex_Function_Table[14], Complex_Pwr);
    std::mt19937 random(3412);
    std::uniform_real_distribution<double> part(-2.0, 2.0);
    int compared = 0;
    for (int i = 0; i < 2000; i++) {
        const C z(part(random), part(random));
        // Away from the branch cuts on the axes and from the poles of tan
        // and tanh.
        if (std::fabs(z.real()) < 0.05 || std::fabs(z.imag()) < 0.05) continue;
        if (std::fabs(std::cos(2 * z.real()) + std::cosh(2 * z.imag())) < 0.05) continue;
        if (std::fabs(std::cos(2 * z.imag()) + std::cosh(2 * z.real())) < 0.05) continue;
        for (const Case& c : cases) {
            const C got = Apply(c.f, z);
            C expected = c.reference(z);
            if ((c.sign_rule == 1 && z.real() * z.imag() < 0) || (c.sign_rule == 2 && z.real() < 0))
                expected = -expected;
            EXPECT_NEAR(got.real(), expected.real(), 1e-12) << c.name << " at " << z;
            EXPECT_NEAR(got.imag(), expected.imag(), 1e-12) << c.name << " at " << z;
        }
        Complex_Pwr_Exponent = Complex{0.5, -1.25};
        const C power = Apply(Complex_Pwr, z);
        EXPECT_NEAR(std::abs(power - std::pow(z, C(0.5, -1.25))), 0.0, 1e-12) << z;
        compared++;
    }
    EXPECT_GT(compared, 1000);
    Complex_Pwr_Exponent = Complex{0.0, 0.0};
}

TEST(Hypercomplex, ReciprocalInvertsTheProduct) {
    std::mt19937 random(3413);
    std::uniform_real_distribution<double> part(-2.0, 2.0);
    for (int i = 0; i < 200; i++) {
        const double z[4] = {part(random), part(random), part(random), part(random)};
        double r[4];
        ASSERT_EQ(Hypercomplex_Reciprocal(z, r), 0);
        // Each complex half of 1/z is the reciprocal of z's half.
        const C u(z[0] - z[3], z[1] + z[2]), v(z[0] + z[3], z[1] - z[2]);
        const C ru(r[0] - r[3], r[1] + r[2]), rv(r[0] + r[3], r[1] - r[2]);
        EXPECT_NEAR(std::abs(ru * u - 1.0), 0.0, 1e-9);
        EXPECT_NEAR(std::abs(rv * v - 1.0), 0.0, 1e-9);
    }
    // (1, 0, 0, 1) has a zero half: no reciprocal, the number comes back.
    const double z[4] = {1, 0, 0, 1};
    double r[4] = {9, 9, 9, 9};
    EXPECT_EQ(Hypercomplex_Reciprocal(z, r), -1);
    for (int k = 0; k < 4; k++) EXPECT_EQ(r[k], z[k]);
}

}  // namespace
