// Splines: the record (insertion order, replacement, growth, the position
// search), evaluation of the four kinds against independent oracles, the
// cache, and spline declarations and calls through Parse_Scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "parser/splines.h"
#include "shell/rendctrl.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

using Spline_Ptr = std::unique_ptr<Spline, void (*)(Spline*)>;

struct Point {
    double t, v;
};

Spline_Ptr Make(int kind, const std::vector<Point>& points) {
    Spline_Ptr s(Create_Spline(kind), Destroy_Spline);
    for (const Point& p : points) {
        const double v[SPLINE_TERMS] = {p.v, -p.v, 2 * p.v, 0, 0};
        Add_Spline_Entry(s.get(), p.t, v);
    }
    return s;
}

double At(Spline* s, double t) {
    double r[SPLINE_TERMS];
    return Evaluate_Spline(s, t, r, nullptr);
}

class SplineRecord : public ::testing::Test {
protected:
    SplineRecord() { mem_init(); }
    ~SplineRecord() override { EXPECT_EQ(mem_usage_current(), 0u); }
};

TEST_F(SplineRecord, EntriesAreSortedAndEqualParametersReplaced) {
    std::mt19937 random(7);
    std::vector<double> params;
    for (int i = 0; i < 40; i++) params.push_back(i * 0.5);
    std::shuffle(params.begin(), params.end(), random);
    std::vector<Point> points;
    for (double t : params) points.push_back({t, t * 3});
    Spline_Ptr s = Make(SPLINE_LINEAR, points);  // grows past the first 16 entries
    ASSERT_EQ(s->Number_Of_Entries, 40);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(s->SplineEntries[i].par, i * 0.5);
        EXPECT_EQ(s->SplineEntries[i].vec[0], i * 1.5);
    }
    // The first, a middle and the last entry replaced: the count stays.
    for (double t : {0.0, 7.5, 19.5}) {
        const double v[SPLINE_TERMS] = {-1, -1, -1, -1, -1};
        Add_Spline_Entry(s.get(), t, v);
    }
    EXPECT_EQ(s->Number_Of_Entries, 40);
    EXPECT_EQ(s->SplineEntries[0].vec[0], -1);
    EXPECT_EQ(s->SplineEntries[15].vec[0], -1);
    EXPECT_EQ(s->SplineEntries[39].vec[0], -1);
    EXPECT_EQ(s->SplineEntries[1].vec[0], 1.5);
}

// The bisection against a linear scan for the first parameter at least t.
TEST_F(SplineRecord, PositionSearchMatchesALinearScan) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> param(-5.0, 5.0);
    std::vector<Point> points;
    for (int i = 0; i < 23; i++) points.push_back({param(random), 0});
    Spline_Ptr s = Make(SPLINE_LINEAR, points);
    const int n = s->Number_Of_Entries;
    std::vector<double> probes;
    for (int i = 0; i < 500; i++) probes.push_back(param(random) * 1.2);
    for (int i = 0; i < n; i++) probes.push_back(s->SplineEntries[i].par);
    for (double t : probes) {
        int expected;
        if (t <= s->SplineEntries[0].par) expected = 0;
        else if (t >= s->SplineEntries[n - 1].par) expected = n;
        else for (expected = 0; s->SplineEntries[expected].par < t; expected++) {}
        EXPECT_EQ(Find_Spline_Position(s.get(), t), expected) << t;
    }
    Spline_Ptr empty(Create_Spline(SPLINE_LINEAR), Destroy_Spline);
    EXPECT_EQ(Find_Spline_Position(empty.get(), 1.0), 0);
}

TEST_F(SplineRecord, LinearAndQuadraticKinds) {
    Spline_Ptr linear = Make(SPLINE_LINEAR, {{0, 0}, {1, 10}});
    EXPECT_EQ(At(linear.get(), 0.5), 5.0);
    EXPECT_EQ(At(linear.get(), -3), 0.0);
    EXPECT_EQ(At(linear.get(), 4), 10.0);
    Spline_Ptr quadratic = Make(SPLINE_QUADRATIC, {{0, 0}, {1, 1}, {2, 4}});
    EXPECT_DOUBLE_EQ(At(quadratic.get(), 1.5), 2.25);
    // Any parabola through unevenly spaced entries is reproduced, on both
    // halves; outside the entries the end values hold.
    auto parabola = [](double t) { return 2 * t * t - 3 * t + 1; };
    std::vector<Point> points;
    for (double t : {-2.0, -0.5, 0.25, 1.0, 3.0}) points.push_back({t, parabola(t)});
    Spline_Ptr q = Make(SPLINE_QUADRATIC, points);
    for (double t = -2.0; t <= 3.0; t += 0.125) EXPECT_NEAR(At(q.get(), t), parabola(t), 1e-12) << t;
    EXPECT_EQ(At(q.get(), -9), parabola(-2.0));
    EXPECT_EQ(At(q.get(), 9), parabola(3.0));
    // Two entries: linear.
    Spline_Ptr two = Make(SPLINE_QUADRATIC, {{0, 0}, {2, 4}});
    EXPECT_DOUBLE_EQ(At(two.get(), 0.5), 1.0);
}

TEST_F(SplineRecord, CubicKindRunsBetweenItsInnerEntries) {
    // Tangents from uniform neighbours reproduce a parabola exactly.
    Spline_Ptr cubic = Make(SPLINE_CUBIC, {{0, 0}, {1, 1}, {2, 4}, {3, 9}, {4, 16}});
    for (double t = 1.0; t <= 3.0; t += 0.0625) EXPECT_NEAR(At(cubic.get(), t), t * t, 1e-12) << t;
    EXPECT_EQ(At(cubic.get(), 0.5), 1.0);  // entry 1 up to t = 1
    EXPECT_EQ(At(cubic.get(), 3.5), 9.0);  // entry last-1 from t = 3
    Spline_Ptr two = Make(SPLINE_CUBIC, {{0, 2}, {1, 10}});
    for (double t : {-1.0, 0.0, 0.3, 1.0, 5.0}) EXPECT_EQ(At(two.get(), t), 6.0);
    // Uneven spacing: the Hermite form with the neighbours' secant slopes.
    Spline_Ptr uneven = Make(SPLINE_CUBIC, {{0, 0}, {1, 2}, {3, 1}, {4, 5}});
    const double h = 2, q = 0.25, s = (1.0 - 2.0) / h;
    const double m0 = h * ((2.0 - 0.0) / 1.0 + s) / 2, m1 = h * (s + (5.0 - 1.0) / 1.0) / 2;
    const double expected = 2 * (2 * q * q * q - 3 * q * q + 1) + 1 * (3 * q * q - 2 * q * q * q) +
                            m0 * (q * q * q - 2 * q * q + q) + m1 * (q * q * q - q * q);
    EXPECT_NEAR(At(uneven.get(), 1.5), expected, 1e-12);
}

// The natural cubic against a dense solve of the second-derivative system
// with the textbook piecewise form: interpolation, zero end curvature.
TEST_F(SplineRecord, NaturalKindMatchesADenseSolve) {
    const std::vector<Point> points = {{0, 1}, {0.5, 3}, {2, -1}, {2.5, 0}, {4, 4}, {5, 2}};
    Spline_Ptr natural = Make(SPLINE_NATURAL, points);
    const int n = static_cast<int>(points.size());
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    a[0][0] = 1;
    a[n - 1][n - 1] = 1;
    for (int j = 1; j < n - 1; j++) {
        const double h0 = points[j].t - points[j - 1].t, h1 = points[j + 1].t - points[j].t;
        a[j][j - 1] = h0;
        a[j][j] = 2 * (h0 + h1);
        a[j][j + 1] = h1;
        a[j][n] = 6 * ((points[j + 1].v - points[j].v) / h1 - (points[j].v - points[j - 1].v) / h0);
    }
    for (int c = 0; c < n; c++) {
        int pivot = c;
        for (int r = c + 1; r < n; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        for (int r = 0; r < n; r++) {
            if (r == c) continue;
            const double f = a[r][c] / a[c][c];
            for (int k = c; k <= n; k++) a[r][k] -= f * a[c][k];
        }
    }
    std::vector<double> m(n);
    for (int j = 0; j < n; j++) m[j] = a[j][n] / a[j][j];
    auto oracle = [&](double t) {
        int j = 0;
        while (j < n - 2 && t > points[j + 1].t) j++;
        const double t0 = points[j].t, t1 = points[j + 1].t, h = t1 - t0;
        return m[j] * std::pow(t1 - t, 3) / (6 * h) + m[j + 1] * std::pow(t - t0, 3) / (6 * h) +
               (points[j].v / h - m[j] * h / 6) * (t1 - t) + (points[j + 1].v / h - m[j + 1] * h / 6) * (t - t0);
    };
    for (double t = 0.0; t <= 5.0; t += 0.03125) EXPECT_NEAR(At(natural.get(), t), oracle(t), 1e-12) << t;
    double r[SPLINE_TERMS];
    Evaluate_Spline(natural.get(), 2.2, r, nullptr);
    EXPECT_NEAR(r[1], -oracle(2.2), 1e-12);  // every component has its own coefficients
    EXPECT_NEAR(r[2], 2 * oracle(2.2), 1e-12);
    // Collinear entries give the line; fewer than three entries are linear.
    Spline_Ptr line = Make(SPLINE_NATURAL, {{0, 1}, {1, 3}, {3, 7}, {4, 9}});
    for (double t = 0.0; t <= 4.0; t += 0.25) EXPECT_NEAR(At(line.get(), t), 1 + 2 * t, 1e-12);
    Spline_Ptr two = Make(SPLINE_NATURAL, {{0, 0}, {2, 4}});
    EXPECT_DOUBLE_EQ(At(two.get(), 0.5), 1.0);
}

TEST_F(SplineRecord, CacheAndCopies) {
    Spline_Ptr s = Make(SPLINE_LINEAR, {{0, 0}, {1, 10}});
    s->Terms = 3;
    double r[SPLINE_TERMS];
    int terms = 0;
    EXPECT_EQ(Evaluate_Spline(s.get(), 0.5, r, &terms), 5.0);
    EXPECT_EQ(terms, 3);
    EXPECT_EQ(r[1], -5.0);
    // The same parameter again: the cached value, even though the entry
    // changed behind the spline's back.
    s->SplineEntries[1].vec[0] = 20;
    EXPECT_EQ(At(s.get(), 0.5), 5.0);
    // Adding an entry invalidates it; so does another kind.
    const double v[SPLINE_TERMS] = {30, 0, 0, 0, 0};
    Add_Spline_Entry(s.get(), 2, v);
    EXPECT_EQ(At(s.get(), 0.5), 10.0);
    s->Type = SPLINE_CUBIC;
    EXPECT_EQ(At(s.get(), 0.5), 20.0);
    s->Type = SPLINE_LINEAR;
    Spline_Ptr copy(Copy_Spline(s.get()), Destroy_Spline);
    EXPECT_EQ(copy->Number_Of_Entries, 3);
    EXPECT_EQ(copy->Max_Entries, 3);
    EXPECT_EQ(copy->Terms, 3);
    EXPECT_EQ(copy->Cache_Valid, 0);
    Add_Spline_Entry(copy.get(), 3, v);  // grows the copy, leaves the original alone
    EXPECT_EQ(copy->Number_Of_Entries, 4);
    EXPECT_EQ(s->Number_Of_Entries, 3);
    // A single entry is the value everywhere.
    Spline_Ptr one = Make(SPLINE_NATURAL, {{1, 4}});
    EXPECT_EQ(At(one.get(), -100), 4.0);
}

// Spline values and calls in scenes; the value read back is the x of a
// sphere's centre.
class SplineScenes : public vyr_test::ParsedSceneTest {
protected:
    double X() const { return static_cast<const Sphere*>(Parsed_Scene.Objects)->Centre.x; }
    // Parses the declarations, then a sphere at <expression, 0, 0>.
    double Value(const std::string& declarations, const std::string& expression) {
        const std::string fatal = Parse(declarations + "\nsphere { <" + expression + ", 0, 0>, 1 }\n");
        EXPECT_EQ(fatal, NO_FATAL) << declarations;
        return fatal == NO_FATAL ? X() : NAN;
    }
};

TEST_F(SplineScenes, DeclaredSplinesAreCalledWithAParameter) {
    const std::string linear = "#declare S = spline { linear_spline 0, 0, 1, 10 }";
    EXPECT_EQ(Value(linear, "S(0.5).x"), 5.0);
    EXPECT_EQ(Value(linear, "S(-3).x"), 0.0);
    EXPECT_EQ(Value(linear, "S(4).x"), 10.0);
    // Float values become uv pairs of equal terms.
    EXPECT_EQ(Value(linear, "S(0.5).v"), 5.0);
    const std::string quadratic = "#declare Q = spline { quadratic_spline 0, 0  1, 1  2, 4 }";
    EXPECT_EQ(Value(quadratic, "Q(1.5).x"), 2.25);
    EXPECT_EQ(Value("#declare C = spline { cubic_spline 0, 2, 1, 10 }", "C(0.2).x + C(7).x"), 12.0);
    // The kind given in the call, on a copy; the last kind keyword wins;
    // the default kind is linear.
    EXPECT_EQ(Value(quadratic, "Q(1.5, linear_spline).x"), 2.5);
    EXPECT_EQ(Value("#declare Q = spline { cubic_spline natural_spline quadratic_spline 0,0 1,1 2,4 }",
                    "Q(1.5).x"),
              2.25);
    EXPECT_EQ(Value("#declare L = spline { 0, 0, 1, 10 }", "L(0.25).x"), 2.5);
    // Entries out of order, vector values: the term count is the largest.
    EXPECT_EQ(Value("#declare V = spline { 1, <10, 20, 30>  0, 0 }", "V(0.5).z"), 15.0);
    EXPECT_EQ(Value("#declare V = spline { 0, <1, 2, 3, 4, 5>, 1, 1 }", "V(0).transmit"), 5.0);
    EXPECT_TRUE(Experimental_Features & EF_SPLINE);
}

TEST_F(SplineScenes, SplinesAreCopiedExtendedAndFreed) {
    // A body starting with a spline copies it; the copy gets its own entries.
    EXPECT_EQ(Value("#declare S = spline { linear_spline 0, 0, 1, 10 }\n"
                    "#declare T = spline { S 2, 30 }\n"
                    "#declare U = S;\n"
                    "#undef S\n",
                    "T(1.5).x * 100 + U(1.5).x"),
              2010.0);
    // Copied in a loop, passed to a macro (a copy), redeclared and kept in an array.
    EXPECT_EQ(Value("#declare S = spline { 0, 0, 1, 1 }\n"
                    "#declare I = 0;\n"
                    "#while (I < 5) #declare S = spline { S I + 2, I + 2 } #declare I = I + 1; #end\n"
                    "#macro At(P, T) P(T).x #end\n"
                    "#declare A = array[2] { S, spline { S cubic_spline } }\n",
                    "At(S, 5.5) + A[1](3.5).x * 0"),
              5.5);
    EXPECT_EQ(Parse("#declare S = spline { 0, 0 }\n#declare S = 1;\nsphere { 0, S }\n"), NO_FATAL);
    // A macro in the call's parameter that removes or redefines the spline
    // (or its array): the call evaluates the spline it named, or the new
    // one (ASan watches the old storage).
    EXPECT_EQ(Value("#declare S = spline { 0, 0, 1, 10 }\n#macro Kill() #undef S 0.5 #end\n", "S(Kill()).x"), 5.0);
    EXPECT_EQ(Value("#declare A = array[1] { spline { 0, 0, 1, 10 } }\n#macro Kill() #undef A 0.25 #end\n",
                    "A[0](Kill()).x"),
              2.5);
    EXPECT_EQ(Value("#declare S = spline { 0, 0, 1, 10 }\n#macro New() #declare S = spline { 0, 0, 1, 20 } 0.5 #end\n",
                    "S(New()).x"),
              10.0);
    EXPECT_EQ(Parse("#declare S = spline { 0, 0, 1, 10 }\n#macro New() #declare S = 1; 0.5 #end\n"
                    "#declare X = S(New());\n"),
              "The spline was redefined while its call was read.");
}

TEST_F(SplineScenes, SplineErrors) {
    struct Case {
        const char* scene;
        const char* text;
    };
    const Case cases[] = {
        {"#declare S = spline { linear_spline }", "Spline must have at least one entry."},
        {"#declare S = spline { 0, 0 }\n#declare X = S(0, bezier_spline);",
         "linear_spline, quadratic_spline, natural_spline, or cubic_spline expected."},
        {"#declare S = spline { 0, 0 }\n#declare X = S + 1;",
         "Identifier expected, incomplete function call or spline call found instead."},
        {"#declare S = spline { 0, 0 }\nsphere { 0, S }", "Expected '(', } found instead"},
        {"#declare S = spline { 0, 1 }\n#declare X = S(0).z;", "Bad operands for period operator."},
        {"#declare S = spline { 0, 0, 1 }", "Expected 'numeric expression', } found instead"},
    };
    for (const Case& c : cases) {
        const std::string fatal = Parse(c.scene);
        EXPECT_NE(fatal.find(c.text), std::string::npos) << c.scene << "\n" << fatal;
    }
}

}  // namespace
