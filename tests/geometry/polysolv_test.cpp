// The polynomial root solver: stored random polynomials whose roots another
// solver computed, the dispatch by order and its statistics, and the
// degenerate inputs where closed forms or Sturm sequences used to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/polysolv.h"
#include "render/statistics.h"

namespace {

struct Stored_Polynomial {
    int order;
    std::vector<double> c;      // highest power first
    std::vector<double> roots;  // every real root, ascending
};

// tests/geometry/fixtures/polynomials.txt, written by make_polynomials.py
// beside it: orders 2 to 15, real roots in [0.1, 10] at least 5 % apart,
// roots computed by mpmath from the stored (rounded) coefficients.
std::vector<Stored_Polynomial> Load_Fixture() {
    std::ifstream file(VYR_SOURCE_DIR "/tests/geometry/fixtures/polynomials.txt");
    std::vector<Stored_Polynomial> polynomials;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Stored_Polynomial p;
        fields >> p.order;
        p.c.resize(p.order + 1);
        for (double& c : p.c) fields >> c;
        int count = 0;
        fields >> count;
        p.roots.resize(count);
        for (double& r : p.roots) fields >> r;
        if (fields.fail()) ADD_FAILURE() << "unreadable fixture line: " << line;
        polynomials.push_back(p);
    }
    return polynomials;
}

std::string Describe(const std::vector<double>& values) {
    std::ostringstream text;
    text.precision(17);
    for (double v : values) text << v << " ";
    return text.str();
}

// The found roots match the expected ones one to one, each within
// max(relative · |root|, absolute).
void Expect_Roots(std::vector<double> found, std::vector<double> expected, double relative,
                  double absolute, const std::string& what) {
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(found.size(), expected.size())
        << what << ": found " << Describe(found) << " expected " << Describe(expected);
    for (size_t i = 0; i < found.size(); i++) {
        const double tolerance = std::max(relative * std::fabs(expected[i]), absolute);
        EXPECT_NEAR(found[i], expected[i], tolerance) << what << ", root " << i;
    }
}

std::vector<double> Roots_Of(int count, const double* roots) {
    return std::vector<double>(roots, roots + std::max(count, 0));
}

}  // namespace

TEST(PolynomialSolver, SturmSequencesFindEveryStoredRoot) {
    const std::vector<Stored_Polynomial> polynomials = Load_Fixture();
    ASSERT_GE(polynomials.size(), 14u * 12u);
    for (const Stored_Polynomial& p : polynomials) {
        double roots[MAX_POLYNOMIAL_ORDER];
        const int n = Solve_By_Sturm_Sequence(p.order, p.c.data(), roots);
        Expect_Roots(Roots_Of(n, roots), p.roots, 1e-9, 1e-8,
                     "order " + std::to_string(p.order) + ": " + Describe(p.c));
    }
}

TEST(PolynomialSolver, ClosedFormsFindEveryStoredRootUpToOrderFour) {
    int tested = 0;
    for (const Stored_Polynomial& p : Load_Fixture()) {
        if (p.order > 4) continue;
        const std::string what = "order " + std::to_string(p.order) + ": " + Describe(p.c);
        double roots[4];
        if (p.order == 2) {
            Expect_Roots(Roots_Of(Solve_Quadratic(p.c.data(), roots), roots), p.roots, 1e-9, 0, what);
        } else if (p.order == 3) {
            Expect_Roots(Roots_Of(Solve_Cubic(p.c.data(), roots), roots), p.roots, 1e-9, 0, what);
        } else {
            // Through the entry point, whose quartic closed form is taken
            // while no coefficient is 1e12 times smaller than the largest.
            const double big = std::fabs(*std::max_element(
                p.c.begin(), p.c.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
            for (double c : p.c) ASSERT_LE(big / std::fabs(c), 1e12) << what;
            const int n = Solve_Polynomial(4, p.c.data(), roots, 0, 0.0);
            Expect_Roots(Roots_Of(n, roots), p.roots, 1e-6, 0, what);
        }
        tested++;
    }
    EXPECT_EQ(tested, 3 * 12);
}

// Solve_Polynomial by order and flags: which method runs shows in the roots
// (the Sturm method never reports a root outside [0, 1e7]) and in the
// statistics.
TEST(PolynomialSolver, EntryPointDispatchesAndCounts) {
    struct Case {
        const char* name;
        std::vector<double> c;
        int sturm;
        double epsilon;
        std::vector<double> roots;
        int eliminated;
    } cases[] = {
        {"order 0", {5}, 0, 0, {}, 0},
        {"linear", {2, -1}, 0, 0, {0.5}, 0},
        {"negligible leading coefficient dropped", {1e-11, 1, -3, 2}, 0, 0, {1, 2}, 0},
        {"all coefficients negligible", {1e-11, 1e-12, 1e-13}, 0, 0, {}, 0},
        {"discriminant 5e-11 is one root", {1, 0, -1.25e-11}, 0, 0, {0}, 0},
        {"negative discriminant", {1, 0, 1}, 0, 0, {}, 0},
        {"cubic, closed form", {1, -6, 11, -6}, 0, 0, {1, 2, 3}, 0},
        {"cubic, Sturm", {1, -6, 11, -6}, 1, 0, {1, 2, 3}, 0},
        {"cubic with one real root", {1, -1, 1, -1}, 0, 0, {1}, 0},
        {"Sturm ignores the root at 2e7", {1, -20000003, 60000002, -40000000}, 1, 0, {1, 2}, 0},
        {"cubic, constant eliminated", {1, -3, 2, 1e-12}, 0, 1e-6, {1, 2}, 1},
        {"cubic, constant kept without epsilon", {1, -3, 2, 1e-12}, 0, 0, {-5e-13, 1, 2}, 0},
        {"quartic, closed form", {1, 0, -5, 0, 4}, 0, 0, {-2, -1, 1, 2}, 0},
        {"quartic, Sturm", {1, 0, -5, 0, 4}, 1, 0, {1, 2}, 0},
        {"quartic with a coefficient ratio above 1e12", {1, 1e-13, -5, 0, 4}, 0, 0, {1, 2}, 0},
        {"quartic, constant eliminated", {1, -6, 11, -6, 1e-12}, 0, 1e-6, {1, 2, 3}, 1},
        {"quartic without real roots", {1, 0, 2, 0, 1.5}, 0, 0, {}, 0},
        {"quintic, constant eliminated",
         {1, -37.0 / 6, 12, -47.0 / 6, 1, 1e-12}, 0, 1e-6, {1.0 / 6, 1, 2, 3}, 1},
        {"quintic with negative roots only", {1, 15, 85, 225, 274, 120}, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        const int order = static_cast<int>(c.c.size()) - 1;
        const uint64_t solved = Stats[STAT_POLYNOMIALS_SOLVED];
        const uint64_t eliminated = Stats[STAT_ROOTS_ELIMINATED];
        double roots[MAX_POLYNOMIAL_ORDER + 1];
        const int n = Solve_Polynomial(order, c.c.data(), roots, c.sturm, c.epsilon);
        Expect_Roots(Roots_Of(n, roots), c.roots, 1e-9, 1e-12, c.name);
        EXPECT_EQ(Stats[STAT_POLYNOMIALS_SOLVED], solved + 1) << c.name;
        EXPECT_EQ(Stats[STAT_ROOTS_ELIMINATED], eliminated + c.eliminated) << c.name;
    }
}

// Multiple roots: the closed forms give finite roots (a triple root once),
// and Sturm sequences that end in a common factor still count them once. In
// double arithmetic a double root is only defined to about 1e-8 and a triple
// root to about 1e-5.
TEST(PolynomialSolver, MultipleRootsStayFinite) {
    struct Case {
        const char* name;
        std::vector<double> c;
        int sturm;
        std::vector<double> roots;
        double tolerance;
    } cases[] = {
        {"triple root at 1", {1, -3, 3, -1}, 0, {1}, 0},
        {"triple root at 1, scaled", {2, -6, 6, -2}, 0, {1}, 0},
        {"triple root at 0", {1, 0, 0, 0}, 0, {0}, 0},
        {"t^4: its resolvent has a triple root", {1, 0, 0, 0, 0}, 0, {0, 0}, 0},
        {"(t^2 - 1)^2", {1, 0, -2, 0, 1}, 0, {-1, -1, 1, 1}, 1e-7},
        {"((t - 1)(t - 2))^2", {1, -6, 13, -12, 4}, 0, {1, 1, 2, 2}, 1e-7},
        {"triple root at 1, Sturm", {1, -3, 3, -1}, 1, {1}, 1e-5},
        {"(t - 1)^2 (t - 3), Sturm", {1, -5, 7, -3}, 1, {1, 3}, 1e-6},
    };
    for (const Case& c : cases) {
        double roots[4];
        const int n = Solve_Polynomial(static_cast<int>(c.c.size()) - 1, c.c.data(), roots, c.sturm, 0);
        for (int i = 0; i < n; i++) EXPECT_TRUE(std::isfinite(roots[i])) << c.name;
        Expect_Roots(Roots_Of(n, roots), c.roots, 0, c.tolerance, c.name);
    }
}

// When a remainder loses more than one order, the next division has a
// quotient of order 2 or more: t^4 + t - 1 and t^6 + t - 1 (remainders of
// order 1 after the derivative) each have one positive root. The remainders
// are exact long divisions: t^6 + t - 3 has its root 1.111756 (mpmath),
// which a remainder negated by the parity of the order gap would lose.
TEST(PolynomialSolver, SturmSequenceSurvivesAnOrderGap) {
    struct Case {
        std::vector<double> c;
        double root;
    } cases[] = {
        {{1, 0, 0, 1, -1}, 0.724491959000515611588},
        {{1, 0, 0, 0, 1, -1}, 0.754877666246692760050},
        {{1, 0, 0, 0, 0, 1, -1}, 0.778089598678601097881},
        {{1, 0, 0, 0, 0, 1, -3}, 1.11175647463681375334},
    };
    for (const Case& c : cases) {
        double roots[MAX_POLYNOMIAL_ORDER];
        const int order = static_cast<int>(c.c.size()) - 1;
        const int n = Solve_By_Sturm_Sequence(order, c.c.data(), roots);
        Expect_Roots(Roots_Of(n, roots), {c.root}, 1e-9, 1e-8, "order " + std::to_string(order));
    }
}

// The sequence arrays hold order 15 at most: higher orders give no roots and
// write nothing past them (the sanitizers watch the stack), unless removing
// a negligible constant brings the order down to 15.
TEST(PolynomialSolver, OrdersAboveFifteenGiveNoRoots) {
    std::vector<double> c(21, 0.0);  // t^k (t - 1)(t - 2)
    c[0] = 1;
    c[1] = -3;
    c[2] = 2;
    double roots[20];
    EXPECT_EQ(Solve_By_Sturm_Sequence(16, c.data(), roots), 0);
    EXPECT_EQ(Solve_By_Sturm_Sequence(20, c.data(), roots), 0);
    EXPECT_EQ(Solve_Polynomial(20, c.data(), roots, 1, 0.0), 0);

    // t · (t - 1)(t - 2)(t^13 + 1) + 1e-14
    const double d[17] = {1, -3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -3, 2, 1e-14};
    EXPECT_EQ(Solve_Polynomial(16, d, roots, 0, 0.0), 0);
    const int n = Solve_Polynomial(16, d, roots, 0, 1e-6);
    Expect_Roots(Roots_Of(n, roots), {1, 2}, 1e-9, 1e-8, "order 16 less its constant");
}
