// Julia fractals: set-up and bounds, the unit ball that c = 0 gives, the
// march (first crossing, every crossing as a CSG child, a start inside),
// transforms, and the six iterations against an independent 50-digit
// iteration stored as a fixture.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "geometry/geometry_test_helpers.h"
#include "geometry/istack.h"
#include "shapes/fractal.h"
#include "shapes/hcmplx.h"
#include "shapes/quatern.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"

namespace {

// The routines are selected last, since the choice and the bounds depend on the fields set before
// it. The caller owns the result and releases it with Destroy_Object_List.
Fractal* Make_Fractal(int algebra, int function, const Vector_4D& c) {
    Fractal* fractal = Create_Fractal();
    fractal->Algebra = algebra;
    fractal->Sub_Type = function;
    fractal->Julia_Parm = c;
    Select_Fractal_Routines(fractal);
    return fractal;
}

// The box stores a corner and lengths, so the upper face is their sum. Both terms are widened
// first so that the addition is done in double.
double Max_Extent_X(const Object* object) {
    return static_cast<double>(object->Bounding_Box.Lower.x) +
           static_cast<double>(object->Bounding_Box.Lengths.x);
}

TEST(Fractal, SetUpChoosesRoutinesAndBounds) {
    struct Refused {
        int algebra, function;
        const char* text;
    };
    for (const Refused& r : {Refused{QUATERNION_TYPE, EXP_STYPE,
                                     "Illegal function: quaternion only supports sqr and cube"},
                             Refused{QUATERNION_TYPE, RECIPROCAL_STYPE,
                                     "Illegal function: quaternion only supports sqr and cube"},
                             Refused{2, SQR_STYPE, "Algebra unknown in fractal."}}) {
        Fractal* fractal = Create_Fractal();
        fractal->Algebra = r.algebra;
        fractal->Sub_Type = r.function;
        // Only the end of the fatal message is compared, so text placed before it does not matter.
        EXPECT_TRUE(
            Ends_With(vyr_test::Fatal_Text_Of([&] { Select_Fractal_Routines(fractal); }), r.text))
            << r.text;
        Destroy_Object_List(fractal);
    }

    Fractal* quaternion = Make_Fractal(QUATERNION_TYPE, SQR_STYPE, {0.3, 0.4, 0, 0});
    // Here |c| = sqrt(0.09 + 0.16) = 0.5, and the expected radius is 1 + |c| + 1e-7. The exit
    // value is that radius squared, plus another 1e-7.
    EXPECT_NEAR(Max_Extent_X(quaternion), 1.5000001, 2e-7);
    EXPECT_DOUBLE_EQ(quaternion->Exit_Value, 1.5000001 * 1.5000001 + 1e-7);
    Fractal* far = Make_Fractal(QUATERNION_TYPE, CUBE_STYPE, {1.0, 0, 0, 0});
    // With |c| = 1 the same sum would be 2.0000001, whose square is above 4. The exact 4.0
    // expected here shows the radius held at 2.
    EXPECT_EQ(far->Radius_Squared, 4.0);
    EXPECT_EQ(far->Exit_Value, 4.0000001);
    EXPECT_EQ(far->Iteration_Method, &Quaternion_Cube_Iterate);
    Fractal* hyper = Make_Fractal(HYPERCOMPLEX_TYPE, SQR_STYPE, {0.3, 0.4, 0, 0});
    // The same c that gave the quaternion a radius of 1.5 gives 4 here, and the exit value is its
    // square.
    EXPECT_EQ(Max_Extent_X(hyper), 4.0);
    EXPECT_EQ(hyper->Exit_Value, 16.0);

    // Every function code is accepted by the hypercomplex algebra; codes
    // outside the table iterate the square.
    const std::map<int, Fractal_Iteration_Method> expected = {
        {EXP_STYPE, Hypercomplex_Function_Iterate}, {PWR_STYPE, Hypercomplex_Function_Iterate},
        {SQR_STYPE, Hypercomplex_Sqr_Iterate},      {CUBE_STYPE, Hypercomplex_Cube_Iterate},
        {RECIPROCAL_STYPE, Hypercomplex_Reciprocal_Iterate}, {99, Hypercomplex_Sqr_Iterate}};
    for (const auto& [code, iterate] : expected) {
        Fractal* fractal = Make_Fractal(HYPERCOMPLEX_TYPE, code, {0.3, 0, 0, 0});
        EXPECT_EQ(fractal->Iteration_Method, iterate) << code;
        // The code serves as the table index, so codes above PWR_STYPE must not reach this lookup.
        if (code <= PWR_STYPE) {
            EXPECT_EQ(fractal->Complex_Function_Method, Complex_Function_Table[code]);
        }
        Destroy_Object_List(fractal);
    }

    // The stacks grow to the largest iteration count and are released.
    quaternion->Num_Iterations = 50;
    // Selecting again after changing Num_Iterations is what makes the stacks grow to the new
    // count.
    Select_Fractal_Routines(quaternion);
    EXPECT_EQ(Iteration_Stack.Size, 50);
    Select_Fractal_Routines(far);
    EXPECT_EQ(Iteration_Stack.Size, 50) << "the stacks never shrink";
    for (Fractal* fractal : {quaternion, far, hyper}) Destroy_Object_List(fractal);
    // The stacks are global and shared by the fractals, so they are freed only once the last
    // fractal of a test is destroyed.
    Free_Iteration_Stack();
    EXPECT_EQ(Iteration_Stack.Size, 0);
    EXPECT_EQ(Iteration_Stack.x, nullptr);
}

// With c = 0 each step squares the modulus, so points with |z| below 1 stay bounded and the rest,
// beyond 1, escape. The ray from z = -5 must then meet the surface at z = -1, depth 4. The march
// locates it only approximately, hence the 1e-3 tolerances.
TEST(Fractal, ZeroParameterGivesTheUnitBall) {
    Fractal* ball = Make_Fractal(QUATERNION_TYPE, SQR_STYPE, {0, 0, 0, 0});
    const Ray ray = Make_Ray({0, 0, -5}, {0, 0, 1});
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, ball, &ray));
    EXPECT_NEAR(hit.Point.z, -1.0, 1e-3);
    EXPECT_NEAR(hit.Depth, 4.0, 1e-3);
    EXPECT_EQ(hit.UV.u, hit.Point.x);
    Vector normal;
    Object_Normal(normal, ball, &hit);
    EXPECT_NEAR(normal.x, 0.0, 1e-3);
    EXPECT_NEAR(normal.y, 0.0, 1e-3);
    EXPECT_NEAR(normal.z, -1.0, 1e-3);
    EXPECT_EQ(Inside_Object({0, 0, 0.9}, ball), 1);
    EXPECT_EQ(Inside_Object({0, 0, 1.1}, ball), 0);
    Invert_Object(ball);
    EXPECT_EQ(Inside_Object({0, 0, 0.9}, ball), 0);
    EXPECT_EQ(Inside_Object({0, 0, 1.1}, ball), 1);
    // The second inversion undoes the first, so the checks below work on the ordinary solid again.
    Invert_Object(ball);

    // At y = 1.2 the ray passes clear of the unit ball and of its bounding sphere.
    EXPECT_TRUE(Hit_Depths(ball, Make_Ray({0, 1.2, -5}, {0, 0, 1})).empty());

    // A scaled copy is twice the size; the original is unchanged.
    Object* copy = Copy_Object(ball);
    Transform scaling;
    Scaling_Transform(&scaling, {2, 2, 2});
    Scale_Object(copy, {2, 2, 2}, &scaling);
    // Twice the original radius of 1.0000001. The copy's surface is at z = -2, so the depth from
    // -5 is 3, and the tolerances double with the size.
    EXPECT_NEAR(Max_Extent_X(copy), 2.0000002, 1e-6);
    ASSERT_TRUE(Intersect_Object(&hit, copy, &ray));
    EXPECT_NEAR(hit.Depth, 3.0, 2e-3);
    EXPECT_NEAR(hit.Point.z, -2.0, 2e-3);
    // In the copy's own scale 1.9 is 0.95, inside the ball; for the unscaled original it is well
    // outside.
    EXPECT_EQ(Inside_Object({0, 0, 1.9}, copy), 1);
    EXPECT_EQ(Inside_Object({0, 0, 1.9}, ball), 0);
    Destroy_Object_List(copy);
    Destroy_Object_List(ball);
    Free_Iteration_Stack();
}

// Every hit lies on the surface: inside at its point, outside a little
// further along the ray it leaves by (or before it, for the ray it enters
// by), and its depth places its point.
TEST(Fractal, MarchFindsTheCrossings) {
    Fractal* fractal = Make_Fractal(QUATERNION_TYPE, SQR_STYPE, {-0.2, 0.1, 0, 0});
    // The lambda holds the fractal by reference, so it tests the same object while its Type bits
    // are changed below. The offset of 1e-6 points away from the solid: forward for a leaving hit,
    // backward for an entering one.
    auto check_hit = [&](const Ray& ray, const Intersection& hit, bool leaving) {
        EXPECT_NEAR(VDistance(hit.Point, VAddScaled(ray.Origin, hit.Depth, ray.Direction)), 0.0,
                    1e-12);
        EXPECT_EQ(Inside_Object(hit.Point, fractal), 1);
        EXPECT_EQ(Inside_Object(VAddScaled(hit.Point, leaving ? 1e-6 : -1e-6, ray.Direction),
                                fractal),
                  0);
    };
    const Ray ray = Make_Ray({0.05, 0.02, -5}, {0, 0, 1});
    const std::vector<Intersection> first = All_Hits(fractal, ray);
    ASSERT_EQ(first.size(), 1u) << "only the first crossing";
    check_hit(ray, first[0], false);

    fractal->Type |= KIND_CSG_CHILD;
    const std::vector<Intersection> all = All_Hits(fractal, ray);
    ASSERT_EQ(all.size(), 2u) << "every crossing as a CSG child";
    // The depths must be identical, not just close: the CSG flag may add crossings but must not
    // alter how the first is found.
    EXPECT_EQ(all[0].Depth, first[0].Depth);
    check_hit(ray, all[1], true);
    // The flag is cleared so that the ray starting inside is tested as a standalone object, where
    // a single hit is expected.
    fractal->Type &= ~KIND_CSG_CHILD;

    const Ray from_inside = Make_Ray({0.05, 0.02, 0}, {0, 0, 1});
    ASSERT_EQ(Inside_Object(from_inside.Origin, fractal), 1);
    const std::vector<Intersection> leaving = All_Hits(fractal, from_inside);
    ASSERT_EQ(leaving.size(), 1u);
    check_hit(from_inside, leaving[0], true);
    // Both rays leave through the same surface point, but their marches start at different places,
    // so agreement is asked only to 1e-6.
    EXPECT_NEAR(leaving[0].Point.z, all[1].Point.z, 1e-6);
    Destroy_Object_List(fractal);
    Free_Iteration_Stack();
}

TEST(Fractal, HypercomplexCubeIsTheSameSolidAsSqr) {
    Fractal* sqr = Make_Fractal(HYPERCOMPLEX_TYPE, SQR_STYPE, {-0.2, 0.6, 0.2, 0});
    Fractal* cube = Make_Fractal(HYPERCOMPLEX_TYPE, CUBE_STYPE, {-0.2, 0.6, 0.2, 0});
    // A fixed seed makes the sampled points the same on every run, so a mismatch can be
    // reproduced.
    Random_Generator().seed(341);
    int inside = 0;
    for (int i = 0; i < 10000; i++) {
        const Vector p{Uniform(-1.5, 1.5), Uniform(-1.5, 1.5), Uniform(-1.5, 1.5)};
        const int answer = Inside_Object(p, sqr);
        ASSERT_EQ(answer, Inside_Object(p, cube)) << p.x << " " << p.y << " " << p.z;
        inside += answer;
    }
    // Ten thousand matching zeros would satisfy the loop without testing the solid. The answers
    // are 0 or 1, so their sum counts the points inside.
    EXPECT_GT(inside, 100) << "the points reach into the solid";
    Destroy_Object_List(sqr);
    Destroy_Object_List(cube);
    Free_Iteration_Stack();
}

// The fixture's points, with the inside answer and the iterate where the
// iteration stopped (tests/shapes/fixtures/make_fractal_iterations.py).
TEST(Fractal, IterationsMatchAnIndependentIteration) {
    struct Routine {
        int algebra, function;
    };
    // The keys are the names that begin the fixture's lines; a line with another name makes the
    // lookup by at() throw.
    const std::map<std::string, Routine> routines = {
        {"quaternion_sqr", {QUATERNION_TYPE, SQR_STYPE}},
        {"quaternion_cube", {QUATERNION_TYPE, CUBE_STYPE}},
        {"hypercomplex_sqr", {HYPERCOMPLEX_TYPE, SQR_STYPE}},
        {"hypercomplex_cube", {HYPERCOMPLEX_TYPE, CUBE_STYPE}},
        {"hypercomplex_reciprocal", {HYPERCOMPLEX_TYPE, RECIPROCAL_STYPE}},
        {"hypercomplex_sin", {HYPERCOMPLEX_TYPE, SIN_STYPE}}};
    std::map<std::string, Fractal*> fractals;
    for (const auto& [name, routine] : routines) {
        Fractal* fractal = Create_Fractal();
        fractal->Algebra = routine.algebra;
        fractal->Sub_Type = routine.function;
        // The fixture's numbers hold only for these parameters, so a change to any of them means
        // regenerating the file. Slice has length 1, as 0.36 + 0.64 = 1.
        fractal->Julia_Parm = {-0.4, 0.3, 0.2, 0.1};
        fractal->Slice = {0, 0.6, 0, 0.8};
        fractal->SliceDist = 0.25;
        fractal->Num_Iterations = 8;
        Select_Fractal_Routines(fractal);
        fractals[name] = fractal;
    }
    std::ifstream file(VYR_SOURCE_DIR "/tests/shapes/fixtures/fractal_iterations.txt");
    ASSERT_TRUE(file.is_open());
    std::string line;
    std::map<std::string, int> checked;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string name;
        Vector p;
        int inside, index;
        double z[4];
        in >> name >> p.x >> p.y >> p.z >> inside >> index >> z[0] >> z[1] >> z[2] >> z[3];
        // A line must supply all ten fields; a blank or short one stops the test here.
        ASSERT_TRUE(in) << line;
        const Fractal* fractal = fractals.at(name);
        // This call fills the shared stacks that Stacked_Iterate reads next, so nothing may
        // iterate between the two. The distance variant runs only after the stored values have
        // been compared.
        EXPECT_EQ(fractal->Iteration_Method(p, fractal), inside) << line;
        double stored[4];
        Stacked_Iterate(index, stored);
        // The tolerance grows with the value, since iterates can be large after an escape: a
        // component of 9 is allowed an error of 1e-8.
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(stored[k], z[k], 1e-9 * (1.0 + std::fabs(z[k]))) << line;
        double distance;
        EXPECT_EQ(fractal->D_Iteration_Method(p, fractal, &distance), inside) << line;
        checked[name]++;
    }
    // An empty fixture would pass the loop, so every routine must have had at least one line.
    EXPECT_EQ(checked.size(), routines.size());
    for (auto& [name, fractal] : fractals) Destroy_Object_List(fractal);
    Free_Iteration_Stack();
}

TEST(Fractal, DistanceEstimates) {
    // An escape at z_0 gives the quaternion sqr estimate 0.5·ln|z_0|².
    Fractal* fractal = Make_Fractal(QUATERNION_TYPE, SQR_STYPE, {0.2, 0, 0, 0});
    // The march is not run here, so the test sets the global step that the distance routines may
    // read.
    Fractal_Marching_Step = fractal->Precision;
    double distance;
    EXPECT_EQ(fractal->D_Iteration_Method({3, 0, 0}, fractal, &distance), 0);
    // |z_0|² is 9, above the exit value of about 1.44, so the point escapes before any iteration
    // and the estimate is about 1.0986.
    EXPECT_DOUBLE_EQ(distance, 0.5 * std::log(9.0));
    EXPECT_EQ(fractal->D_Iteration_Method({0, 0, 0}, fractal, &distance), 1);
    EXPECT_EQ(distance, fractal->Precision);
    // A single iteration tests z_0 only.
    fractal->Num_Iterations = 1;
    // |z_0|² = 1.21 is below the exit value of about 1.44, so the point counts as inside. A second
    // test would reject it, as z_1 = 1.41 has the square 1.9881.
    EXPECT_EQ(fractal->Iteration_Method({1.1, 0, 0}, fractal), 1);
    EXPECT_EQ(Iteration_Stack.x[1], 1.1 * 1.1 + 0.2) << "z_1 is stored";
    Destroy_Object_List(fractal);

    // A hypercomplex estimate is r2 / t inside (step, 30 step), else the step.
    // At (4.5, 0, 0): N = G(2 z_0, z_0) = (40.5, 0, 0), so along -x t = 81.
    Fractal* hyper = Make_Fractal(HYPERCOMPLEX_TYPE, SQR_STYPE, {0.2, 0, 0, 0});
    Fractal_Ray_Direction = {-1, 0, 0};
    Fractal_Marching_Step = 0.05;
    // The square 20.25 is above the exit value 16, so z_0 escapes. The estimate 20.25 / 81 = 0.25
    // lies between the step 0.05 and 30 steps, 1.5, and is returned as it is.
    EXPECT_EQ(hyper->D_Iteration_Method({4.5, 0, 0}, hyper, &distance), 0);
    EXPECT_DOUBLE_EQ(distance, 20.25 / 81.0);
    // The window now runs from 0.5 to 15, so the same 0.25 falls below it and the step replaces
    // it.
    Fractal_Marching_Step = 0.5;
    EXPECT_EQ(hyper->D_Iteration_Method({4.5, 0, 0}, hyper, &distance), 0);
    EXPECT_EQ(distance, 0.5) << "below the window";
    // Reversing the ray turns t into -81, so the quotient is negative and the step is returned,
    // though 0.05 accepted the estimate before.
    Fractal_Ray_Direction = {1, 0, 0};
    Fractal_Marching_Step = 0.05;
    EXPECT_EQ(hyper->D_Iteration_Method({4.5, 0, 0}, hyper, &distance), 0);
    EXPECT_EQ(distance, 0.05) << "moving away from the solid";
    Destroy_Object_List(hyper);
    Free_Iteration_Stack();
}

}  // namespace
