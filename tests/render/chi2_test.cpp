// The chi-square bound against reference values computed with mpmath at 40
// digits (the inverse by bisection of mpmath.gammainc(df / 2, x, inf,
// regularized=True); ln gamma by mpmath.loggamma): the inverse, ln gamma with
// its sign, the complemented incomplete integral and its underflow limit,
// the polynomial helpers and the refused arguments; and bounds stored from
// the search before it learned to stop at the cycle its last steps end in.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/chi2.h"
#include "support/test_support.h"

namespace {

// The length is tested first: the unsigned subtraction would wrap round for a text shorter than
// its expected end.
bool Ends_With(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// y is the probability above the bound x, not below it. For two degrees of freedom the bound is -2
// ln y, so y = 0.1 gives 4.605 and y = 0.5 gives 1.386, which makes those rows easy to check by
// hand.
struct Inverse_Case {
    double df, y, x;
};
const Inverse_Case Inverse_Cases[] = {
    {1, 0.9, 0.015790774093431224868},
    {1, 0.5, 0.45493642311957275194},
    {1, 0.1, 2.7055434540954145671},
    {1, 0.01, 6.6348966010212151384},
    {1, 1e-10, 41.821456364761294206},
    {1, 0.999999, 1.5707963267957190863e-12},
    {2, 0.9, 0.21072103131565260246},
    {2, 0.5, 1.3862943611198906188},
    {2, 0.1, 4.605170185988091368},
    {2, 0.01, 9.2103403719761827361},
    {2, 1e-10, 46.05170185988091368},
    {2, 0.999999, 2.0000010000006666672e-6},
    {3, 0.9, 0.58437437415518325616},
    {3, 0.5, 2.3659738843753382661},
    {3, 0.1, 6.2513886311703231964},
    {3, 0.01, 11.344866730144371931},
    {3, 1e-10, 49.542155927523666572},
    {3, 0.999999, 0.00024181048720124282695},
    {4, 0.9, 1.0636232167792240403},
    {4, 0.5, 3.3566939800333213068},
    {4, 0.1, 7.7794403397348581158},
    {4, 0.01, 13.276704135987624539},
    {4, 1e-10, 52.66796321106173951},
    {4, 0.999999, 0.0028297613229586858205},
    {6, 0.9, 2.2041306564986421482},
    {6, 0.5, 5.3481206274471206358},
    {6, 0.1, 10.644640675668419809},
    {6, 0.01, 16.811893829770931055},
    {6, 1e-10, 58.291802957659036478},
    {6, 0.999999, 0.036508565926558585216},
    {7, 0.9, 2.8331069178153440268},
    {7, 0.5, 6.3458111955215175357},
    {7, 0.1, 12.017036623780529118},
    {7, 0.01, 18.475306906582363735},
    {7, 1e-10, 60.895195364670248812},
    {7, 0.999999, 0.078523600990369925516},
    {9, 0.9, 4.1681590081461068605},
    {9, 0.5, 8.342832692252953795},
    {9, 0.1, 14.683656573259837701},
    {9, 0.01, 21.665994333461925817},
    {9, 1e-10, 65.817793357025160979},
    {9, 0.999999, 0.22838484007344915353},
    {10, 0.9, 4.8651820519253290028},
    {10, 0.5, 9.3418177655919674406},
    {10, 0.1, 15.987179172105260875},
    {10, 0.01, 23.209251158954359678},
    {10, 1e-10, 68.167618138617922806},
    {10, 0.999999, 0.33812600324295451609},
    {18, 0.9, 10.864936116508861715},
    {18, 0.5, 17.337902368740744304},
    {18, 0.1, 25.98942308263721155},
    {18, 0.01, 34.805305734705072864},
    {18, 1e-10, 85.292602988160278721},
    {18, 0.999999, 1.9711379134589481136},
    {19, 0.9, 11.650910032126951749},
    {19, 0.5, 18.337652896756474403},
    {19, 0.1, 27.203571029356827167},
    {19, 0.01, 36.190869129270052709},
    {19, 1e-10, 87.286183138574503477},
    {19, 0.999999, 2.2550537234200299252},
    {36, 0.9, 25.643299879851066611},
    {36, 0.5, 35.335572835576922686},
    {36, 0.1, 47.212173894937363998},
    {36, 0.01, 58.619214501687051941},
    {36, 1e-10, 118.47231524945634094},
    {36, 0.999999, 8.832957575331362561},
    {37, 0.9, 26.492094258349856689},
    {37, 0.5, 36.335511128138352925},
    {37, 0.1, 48.363408352194330878},
    {37, 0.01, 59.892500045086899592},
    {37, 1e-10, 120.19394413773418783},
    {37, 0.999999, 9.2971099115246401811},
    {100, 0.9, 82.358135812357145788},
    {100, 0.5, 99.334129235988455754},
    {100, 0.1, 118.49800381106210361},
    {100, 0.01, 135.80672317102678051},
    {100, 1e-10, 217.71420313830922939},
    {100, 0.999999, 46.501330715893183043},
    {1000, 0.9, 943.13256234289199239},
    {1000, 0.5, 999.33341240338096875},
    {1000, 0.1, 1057.7239013816140397},
    {1000, 0.01, 1106.9689943522173548},
    {1000, 1e-10, 1311.3030082806068983},
    {1000, 0.999999, 801.62443760686572933},
};

// Bounds of 100 to 100000 degrees of freedom as the search gave them when
// it ran every one of its 400 halving steps (there it ends in a cycle of a
// few neighbouring doubles): they must come out bit for bit, as must the
// first 2000 bounds of two probabilities (FNV-1a over their bits).
struct Stored_Case {
    double df, y, x;
};
// Hexadecimal literals fix every bit of the double, which the exact comparison needs. The first
// row, 0x1.496ebb2786666p+6, is the 82.358 that the reference table also lists for 100 degrees and
// 0.9. A change to the search that is just as accurate but rounds differently in the last place
// fails here, though it passes the reference test.
const Stored_Case Stored_Search_Cases[] = {
    {100, 0.9, 0x1.496ebb2786666p+6},
    {100, 0.5, 0x1.8d5625f974d3ap+6},
    {100, 0.1, 0x1.d9fdf4b6072edp+6},
    {100, 0.01, 0x1.0f9d0ad1c8f8ap+7},
    {100, 1e-10, 0x1.b36dac08a37a5p+7},
    {100, 0.999999, 0x1.7402b9adab827p+5},
    {101, 0.9, 0x1.4d11e53a00a44p+6},
    {101, 0.5, 0x1.915623e4d0b65p+6},
    {101, 0.1, 0x1.de5acb95ec23dp+6},
    {101, 0.01, 0x1.11f1276a8c8a5p+7},
    {101, 1e-10, 0x1.b650465016d35p+7},
    {101, 0.999999, 0x1.795bdd2cec0b8p+5},
    {250, 0.9, 0x1.bb9ca30738bdfp+7},
    {250, 0.5, 0x1.f2aad43684efp+7},
    {250, 0.1, 0x1.170ce8ac7465ap+8},
    {250, 0.01, 0x1.30f086b97e1cap+8},
    {250, 1e-10, 0x1.a38436fb115a7p+8},
    {250, 0.999999, 0x1.3b685257ccddep+7},
    {999, 0.9, 0x1.d714a3541dd19p+9},
    {999, 0.5, 0x1.f32aad429e748p+9},
    {999, 0.1, 0x1.082c7ea304a05p+10},
    {999, 0.01, 0x1.147aaf6e877ddp+10},
    {999, 1e-10, 0x1.478a4d50c0f42p+10},
    {999, 0.999999, 0x1.905d860b910fp+9},
    {1000, 0.9, 0x1.d790f7cd87b2p+9},
    {1000, 0.5, 0x1.f3aaad41f452dp+9},
    {1000, 0.1, 0x1.086e546675e62p+10},
    {1000, 0.01, 0x1.14be0400e3322p+10},
    {1000, 1e-10, 0x1.47d3647cd7e86p+10},
    {1000, 0.999999, 0x1.90cfed924ea18p+9},
    {4097, 0.9, 0x1.f1adc02b09148p+11},
    {4097, 0.5, 0x1.000555698f2dbp+12},
    {4097, 0.1, 0x1.0756d419ef042p+12},
    {4097, 0.01, 0x1.0d684ef06e84ep+12},
    {4097, 1e-10, 0x1.25b663f1f2e1ep+12},
    {4097, 0.999999, 0x1.cc20a633a89b7p+11},
    {10000, 0.9, 0x1.32d98f1e367a6p+13},
    {10000, 0.5, 0x1.387aaaaecf4dcp+13},
    {10000, 0.1, 0x1.3e2d4afc310c4p+13},
    {10000, 0.01, 0x1.42df77f7b48ccp+13},
    {10000, 1e-10, 0x1.5570d7a3adb9cp+13},
    {10000, 0.999999, 0x1.23f0d0b4bd8b9p+13},
    {33333, 0.9, 0x1.01d5134912c8cp+15},
    {33333, 0.5, 0x1.0468aaaafa391p+15},
    {33333, 0.1, 0x1.0700a33dda5b4p+15},
    {33333, 0.01, 0x1.092131b605694p+15},
    {33333, 1e-10, 0x1.1173c511f13fcp+15},
    {33333, 0.999999, 0x1.f5e02ace6c36ap+14},
    {99999, 0.9, 0x1.84624e37b51dcp+16},
    {99999, 0.5, 0x1.869e555562a14p+16},
    {99999, 0.1, 0x1.88dc8d0bcd75cp+16},
    {99999, 0.01, 0x1.8ab24f3dad95bp+16},
    {99999, 1e-10, 0x1.91d63a47b9efbp+16},
    {99999, 0.999999, 0x1.7e5f97c4d81c2p+16},
    {100000, 0.9, 0x1.84634d7be77cfp+16},
    {100000, 0.5, 0x1.869f5555633bp+16},
    {100000, 0.1, 0x1.88dd8dc79ae2cp+16},
    {100000, 0.01, 0x1.8ab3509296e05p+16},
    {100000, 1e-10, 0x1.91d73debebc4cp+16},
    {100000, 0.999999, 0x1.7e60950c4493dp+16},
};
// One hash stands for the 2000 bounds of one probability, so a mismatch tells that some bound
// changed but not which; printing the bounds of both versions of the search is then the way to
// find it.
const struct {
    double y;
    uint64_t hash;
} Stored_Search_Hashes[] = {
    {0.9, 0x630556f584c5c42bull},
    {0.25, 0xab821f6bb0f639dfull},
};

// value is the logarithm of the absolute gamma function and sign the sign lost by taking it. At
// -0.5 gamma is about -3.545, so value is ln 3.545 = 1.2655 and sign is -1.
struct Log_Gamma_Case {
    double x, value;
    int sign;
};
// The arguments run from 1e-8 to 1e5 and include negative ones between the poles. The row for 13
// can be checked as ln 12! = ln 479001600 = 19.987.
const Log_Gamma_Case Log_Gamma_Cases[] = {
    {0.5, 0.57236494292470008707, 1},
    {1, 0.0, 1},
    {1.5, -0.12078223763524522235, 1},
    {2.5, 0.28468287047291915963, 1},
    {7.25, 7.0521854507385394449, 1},
    {12.9, 19.735015850713004849, 1},
    {13, 19.98721449566188615, 1},
    {20.5, 40.83150097453079811, 1},
    {150, 600.00947055532742811, 1},
    {1e5, 1051287.7089736568949, 1},
    {-0.5, 1.2655121234846453965, -1},
    {-2.5, -0.056243716497674050673, -1},
    {-40.25, -109.75543806533983153, -1},
    {1e-8, 18.420680738180208905, 1},
};

// q is the regularised integral from x to infinity, so it falls from 1 towards 0 as x grows. For a
// = 1 it is exp(-x), which gives the 0.36788 of the row {1, 1}.
struct Complement_Case {
    double a, x, q;
};
// The rows place x on both sides of a, so results close to 1 (a = 10, x = 0.5) and far out in the
// tail (a = 10, x = 25) are both held to the reference.
const Complement_Case Complement_Cases[] = {
    {0.5, 0.25, 0.47950012218695346232},
    {0.5, 3, 0.014305878435429639526},
    {1, 1, 0.3678794411714423216},
    {3.5, 2, 0.77977740847571592093},
    {3.5, 9, 0.011970002354029551305},
    {10, 0.5, 0.99999999982903299707},
    {10, 25, 0.00022147663824878358122},
    {18.5, 18, 0.51577012069320339177},
    {50, 40, 0.92966493334060504556},
};

TEST(ChiSquare, InverseMatchesTheReference) {
    for (const Inverse_Case& c : Inverse_Cases) {
        // The bound is checked twice: against the reference, and by putting it back into the
        // integral with both arguments halved. For df = 2 and y = 0.1 the integral is taken at a =
        // 1 and x = 2.302585, and exp(-2.302585) returns 0.1.
        const double x = chdtri(c.df, c.y);
        // Near y = 1 the small bound is ill-conditioned: y itself holds it
        // only to about 1e-10.
        const double tolerance = c.y > 0.99 ? 1e-9 : 1e-12;
        // The tolerance is relative, since the bounds run from 1.6e-12 to 1311. Just below 1
        // doubles lie 1.1e-16 apart, which is a relative step of 1.1e-10 in 1 - y = 1e-6; the
        // bound inherits that error, while the probability computed back from it hardly moves and
        // keeps the tighter limit.
        EXPECT_NEAR(x, c.x, tolerance * c.x) << "df " << c.df << " y " << c.y;
        // The bound it gives is the probability asked for.
        EXPECT_NEAR(Incomplete_Gamma_Complement(c.df / 2, x / 2), c.y, 1e-12 * c.y) << "df " << c.df;
    }
}

TEST(ChiSquare, TheSearchGivesTheNumbersOfAllItsSteps) {
    // The comparison is exact on purpose: stopping early must give the same double as running all
    // the steps, not a neighbour from the cycle.
    for (const Stored_Case& c : Stored_Search_Cases)
        EXPECT_EQ(chdtri(c.df, c.y), c.x) << "df " << c.df << " y " << c.y;
    for (const auto& h : Stored_Search_Hashes) {
        // This is the 64-bit FNV offset basis. The loop takes in a whole 64-bit word at each step,
        // where the usual FNV-1a takes single bytes, so a library routine would not reproduce the
        // stored hashes. The product wraps modulo 2^64, as unsigned arithmetic guarantees.
        uint64_t hash = 14695981039346656037ull;
        // The hash depends on order, so the degrees must run upwards from 1 to 2000 as they did
        // for the stored values.
        for (int df = 1; df <= 2000; df++) {
            const double x = chdtri(df, h.y);
            uint64_t bits;
            // Copying the bytes gives the bit pattern without breaking the aliasing rules, and
            // lets a change in the last bit alter the hash.
            std::memcpy(&bits, &x, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
        EXPECT_EQ(hash, h.hash) << "y " << h.y;
    }
}

TEST(ChiSquare, EndsOfTheProbabilityRange) {
    // Both ends of the range are accepted and answered directly: all of the distribution lies
    // above 0, and no finite bound has probability 0 above it.
    EXPECT_EQ(chdtri(5, 1.0), 0.0);
    EXPECT_TRUE(std::isinf(chdtri(5, 0.0)));
}

TEST(ChiSquare, IllegalArgumentsAreFatal) {
    // The three calls each break one rule: y above 1, fewer than one degree of freedom, and y
    // below 0. The second has a valid y, so it is refused for its degrees alone.
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([] { chdtri(1, 1.5); }), "Illegal values fd=1.000000 and y=1.500000 in chdtri()."));
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([] { chdtri(0.5, 0.5); }), "Illegal values fd=0.500000 and y=0.500000 in chdtri()."));
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([] { chdtri(3, -0.1); }), "Illegal values fd=3.000000 and y=-0.100000 in chdtri()."));
}

TEST(ChiSquare, LogGammaAndItsSign) {
    for (const Log_Gamma_Case& c : Log_Gamma_Cases) {
        // The tolerance is absolute up to a value of 1 and relative beyond it. A purely relative
        // one would demand an exact 0 at x = 1, and a purely absolute one would be finer than a
        // double can hold near 1051287, where 1.05e-7 is allowed.
        EXPECT_NEAR(Log_Gamma(c.x), c.value, 1e-13 * std::fmax(1.0, std::fabs(c.value))) << c.x;
        // Log_Gamma leaves the sign in this variable as a side effect, so it must be read after
        // the call it belongs to and before the next one.
        EXPECT_EQ(Log_Gamma_Sign, c.sign) << c.x;
    }
    // Gamma has poles at zero and the negative integers; there the function returns DBL_MAX
    // instead of an infinity or a fatal error. The sign is not checked, as it has no meaning at a
    // pole.
    for (double pole : {0.0, -1.0, -3.0, -50.0}) EXPECT_EQ(Log_Gamma(pole), DBL_MAX) << pole;
}

TEST(ChiSquare, ComplementedIncompleteGamma) {
    for (const Complement_Case& c : Complement_Cases)
        EXPECT_NEAR(Incomplete_Gamma_Complement(c.a, c.x), c.q, 1e-13 * c.q) << c.a << ", " << c.x;
    // Logarithmic terms below the underflow limit give 0 (the true values are
    // 2.1e-45 and 1.4e-41).
    EXPECT_EQ(Incomplete_Gamma_Complement(0.5, 100), 0.0);
    // The logarithmic term is 100 ln 300 - 300 - ln gamma(100), about -88.8, against about -98.3
    // in the line above, so this is the closer test of where the limit lies.
    EXPECT_EQ(Incomplete_Gamma_Complement(100, 300), 0.0);
    // A zero in either argument gives exactly 1, although ln x or ln gamma(a) has no finite value
    // there.
    EXPECT_EQ(Incomplete_Gamma_Complement(2, 0), 1.0);
    EXPECT_EQ(Incomplete_Gamma_Complement(0, 2), 1.0);
}

TEST(ChiSquare, Polynomials) {
    // Coefficients start at the highest power. The last argument is the degree, so the plain form
    // reads three of them for degree 2. The monic form implies a leading 1 and reads the same
    // three for degree 3: at 1.5 the results are 0.5 and 3.375 + 0.5 = 3.875.
    const double c[] = {2.0, -3.0, 0.5};
    EXPECT_DOUBLE_EQ(Polynomial_Eval(1.5, c, 2), 2.0 * 2.25 - 3.0 * 1.5 + 0.5);
    EXPECT_DOUBLE_EQ(Polynomial_Eval_Monic(1.5, c, 3), 3.375 + 2.0 * 2.25 - 3.0 * 1.5 + 0.5);
}

}  // namespace
