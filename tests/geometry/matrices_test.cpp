// Matrices and transforms: builders against their closed forms, random
// compositions against step-by-step mapping and the cofactor inverse against
// the inverses the builders compose, alias safety, singular matrices, the
// projective uv map and the value records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "geometry/matrices.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "support/test_support.h"

using vyr_test::Fatal_Text_Of;

namespace {

constexpr double PI = 3.141592653589793;

// The tolerance is absolute and applies to each component on its own; the text names the failing
// check in the report.
void Expect_Near(const Vector& actual, const Vector& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Takes the largest absolute difference over the 16 entries, so a tolerance on the result bounds
// every single entry.
double Largest_Difference(const Matrix a, const Matrix b) {
    double largest = 0.0;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) largest = std::fmax(largest, std::fabs(a[i][j] - b[i][j]));
    return largest;
}

double Distance_From_Identity(const Matrix m) {
    Matrix identity;
    Matrix_Identity(identity);
    return Largest_Difference(m, identity);
}

// The size must come from the type: a and b are pointers here, and sizeof a would cover only one
// pointer. Comparing bytes is stricter than ==, as it tells 0.0 from -0.0.
bool Same_Bits(const Matrix a, const Matrix b) { return std::memcmp(a, b, sizeof(Matrix)) == 0; }

// Draws points, directions, transforms and matrices from one seeded engine, so a failing trial can
// be repeated. Each draw advances the engine: adding or reordering calls changes every value drawn
// after them in that test.
class Random_Geometry {
public:
    explicit Random_Geometry(unsigned seed) : engine_(seed) {}

    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(engine_);
    }
    Vector Point(double extent) {
        return {Uniform(-extent, extent), Uniform(-extent, extent), Uniform(-extent, extent)};
    }
    // Draws points in the cube until one falls in the unit ball, then scales it to length 1.
    // Without the upper bound the directions towards the cube's corners would come up too often:
    // {0.9, 0.9, 0.9} has length 1.56 and is rejected. The lower bound keeps the division away
    // from tiny lengths.
    Vector Unit_Vector() {
        for (;;) {
            const Vector v = Point(1.0);
            const double length = VLength(v);
            if (length > 0.1 && length <= 1.0) return VScale(v, 1.0 / length);
        }
    }
    // A scale factor in ±[0.5, 2].
    double Scale_Factor() { return (Uniform(0, 1) < 0.5 ? -1 : 1) * std::exp2(Uniform(-1, 1)); }

    // One random translation, rotation, axis rotation or scaling.
    Transform Step() {
        Transform t;
        // The cast cuts [0, 4) down to 0, 1, 2 or 3 with equal chance, and 3 falls to the default.
        switch (static_cast<int>(Uniform(0, 4))) {
        case 0:
            Translation_Transform(&t, Point(10));
            break;
        case 1:
            // Angles here are in degrees, up to half a turn either way about each axis, whereas
            // the axis rotation below takes radians.
            Rotation_Transform(&t, Point(180));
            break;
        case 2:
            Axis_Rotation_Transform(&t, Point(3), Uniform(-PI, PI));
            break;
        default:
            // No factor is near zero, so each step can be inverted and the tolerances of the
            // compositions hold. Negative factors bring in mirrorings, and the three differ, so
            // the scaling is generally not uniform.
            Scaling_Transform(&t, Vector{Scale_Factor(), Scale_Factor(), Scale_Factor()});
            break;
        }
        return t;
    }

    // Fills the fourth column too, so the result is in general not an affine map, unlike what the
    // transform builders make.
    void General_Matrix(Matrix m) {
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) m[i][j] = Uniform(-2, 2);
    }

private:
    std::mt19937 engine_;
};

}  // namespace

// The vector helpers against identities that do not use them: the cross
// product is right-handed and obeys Lagrange's identity, indexing follows
// x, y, z.
TEST(Vectors, HelpersObeyTheirIdentities) {
    const Vector x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    EXPECT_EQ(VDot(VCross(x, y), z), 1.0);
    EXPECT_EQ(VDot(VCross(y, z), x), 1.0);

    Random_Geometry random(17);
    for (int trial = 0; trial < 100; trial++) {
        const Vector a = random.Point(4), b = random.Point(4);
        // The squared length of the cross product is |a|²|b|² - (a · b)². For the x and y axes
        // that is 1 · 1 - 0 = 1.
        const double lagrange = VLengthSqr(a) * VLengthSqr(b) - VDot(a, b) * VDot(a, b);
        EXPECT_NEAR(VLengthSqr(VCross(a, b)), lagrange, 1e-11);
        EXPECT_NEAR(VDot(VCross(a, b), a), 0.0, 1e-12);
        EXPECT_NEAR(VLength(VNormalize(a)), 1.0, 1e-15);
        Expect_Near(VAdd(VSub(a, b), b), a, 1e-14, "add undoes subtract");
        Expect_Near(VAddScaled(a, 2.5, b), VAdd(a, VComponentMul(b, {2.5, 2.5, 2.5})), 1e-14,
                    "scaled add");
        EXPECT_NEAR(VDistance(a, b) * VDistance(a, b), VLengthSqr(VSub(b, a)), 1e-12);
    }

    Vector v{1, 2, 3};
    v[2] = 7;
    // The weights tell the components apart: 1 + 10 · 2 = 21, while swapped indices would give 12.
    EXPECT_EQ(v[0] + 10 * v[1], 21.0);
    EXPECT_EQ(v.z, 7.0);
    Vector_4D w{1, 2, 3, 4};
    EXPECT_EQ(w[3], 4.0);
    // 0.1 has to round to the nearest float, while -2 fits a float exactly and comes back
    // unchanged.
    const Float_Vector f = VToFloat({0.1, -2, 3});
    EXPECT_EQ(f[0], 0.1f);
    EXPECT_EQ(VFromFloat(f).y, -2.0);
}

// Lengths over the whole range of doubles against the closed form: the
// Pythagorean quadruple 3, 4, 12 scaled by a power of two has the length 13
// scaled by it, exactly, also where the squares overflow or underflow (and
// for subnormal components); normalising it gives 3/13, 4/13, 12/13.
// Ordinary magnitudes keep the plain square root bit for bit, so that no
// picture changes.
TEST(Vectors, LengthsHoldOverTheWholeRangeOfDoubles) {
    // The sum of the squares is 169 · 2^(2k), which passes the largest double from k = 509 on,
    // though the length itself still fits at k = 1020 because 13 is less than 16. At the other
    // end, k = -1074 makes the components 3, 4 and 12 times the smallest subnormal, still exact.
    for (int k : {-1074, -1060, -1000, -600, -540, -500, -484, -100, 0, 100, 480, 510, 511, 512, 600, 1000, 1020}) {
        const Vector a = {std::ldexp(3.0, k), std::ldexp(-4.0, k), std::ldexp(12.0, k)};
        EXPECT_EQ(VLength(a), std::ldexp(13.0, k)) << k;
        const Vector unit = VNormalize(a);
        EXPECT_NEAR(unit.x, 3.0 / 13.0, 3e-16) << k;
        EXPECT_NEAR(unit.y, -4.0 / 13.0, 3e-16) << k;
        EXPECT_NEAR(unit.z, 12.0 / 13.0, 3e-16) << k;
    }
    const double inf = INFINITY, nan = NAN;
    // Special values go through the length: signed zeros give 0, an infinite component gives
    // infinity and a NaN stays NaN beside a huge finite component. The zero vector has no
    // direction and normalises to NaN, so callers must rule it out first.
    EXPECT_EQ(VLength({0.0, -0.0, 0.0}), 0.0);
    EXPECT_EQ(VLength({1.0, -inf, 0.0}), inf);
    EXPECT_TRUE(std::isnan(VLength({1.0, nan, 1e300})));
    EXPECT_TRUE(std::isnan(VNormalize({0.0, 0.0, 0.0}).x));

    Random_Geometry random(29);
    for (int trial = 0; trial < 2000; trial++) {
        // The powers of ten run from -140 to 149, where the sum of the squares neither overflows
        // nor vanishes, so the plain formula is a valid reference and can be compared for
        // equality.
        const Vector a = VScale(random.Point(1), std::pow(10.0, (trial % 290) - 140));
        EXPECT_EQ(VLength(a), std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z)) << a.x;
        // Normalising multiplies by the reciprocal of the length. Dividing each component by the
        // length could differ in the last bit and would fail the exact comparisons below.
        const double inverse = 1.0 / std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        const Vector unit = VNormalize(a);
        EXPECT_EQ(unit.x, a.x * inverse);
        EXPECT_EQ(unit.y, a.y * inverse);
        EXPECT_EQ(unit.z, a.z * inverse);
    }
}

// Each builder against its closed form; the inverse takes the image back.
TEST(Transforms, BuildersMatchTheirClosedForms) {
    // Each case builds a transform and names a point with its image. The builder is a function so
    // that a case can combine several transforms.
    struct Case {
        const char* name;
        std::function<void(Transform*)> build;
        Vector point, image;
    } cases[] = {
        {"rotate x 90", [](Transform* t) { Rotation_Transform(t, {90, 0, 0}); }, {0, 1, 0},
         {0, 6.123233995736766e-17, 1}},
        {"rotate y 90", [](Transform* t) { Rotation_Transform(t, {0, 90, 0}); }, {1, 0, 0},
         {0, 0, -1}},
        {"rotate z 90", [](Transform* t) { Rotation_Transform(t, {0, 0, 90}); }, {1, 0, 0},
         {0, 1, 0}},
        {"rotate x 90 before y 90", [](Transform* t) { Rotation_Transform(t, {90, 90, 0}); },
         {0, 1, 0}, {1, 0, 0}},
        {"rotate y 90 before z 90", [](Transform* t) { Rotation_Transform(t, {0, 90, 90}); },
         {0, 0, 1}, {0, 1, 0}},
        {"axis rotation, axis normalised first",
         [](Transform* t) { Axis_Rotation_Transform(t, {0, 0, 2}, PI / 2); }, {1, 0, 0}, {0, 1, 0}},
        {"axis rotation about (1,1,1) by 120 degrees",
         [](Transform* t) { Axis_Rotation_Transform(t, {1, 1, 1}, 2 * PI / 3); }, {1, 0, 0},
         {0, 1, 0}},
        {"scale", [](Transform* t) { Scaling_Transform(t, {2, 3, -4}); }, {1, 1, 1}, {2, 3, -4}},
        {"translate", [](Transform* t) { Translation_Transform(t, {1, 2, 3}); }, {1, 1, 1},
         {2, 3, 4}},
        {"translate then scale",
         [](Transform* t) {
             Transform scale;
             Translation_Transform(t, {1, 0, 0});
             Scaling_Transform(&scale, {2, 2, 2});
             // Combining appends the second transform after the first: the origin moves to x = 1
             // and is then doubled to 2. In the next case the order is reversed, so {1, 1, 1}
             // doubles to {2, 2, 2} and then moves to {3, 2, 2}.
             Combine_Transforms(t, &scale);
         },
         {0, 0, 0}, {2, 0, 0}},
        {"scale then translate",
         [](Transform* t) {
             Transform move;
             Scaling_Transform(t, {2, 2, 2});
             Translation_Transform(&move, {1, 0, 0});
             Combine_Transforms(t, &move);
         },
         {1, 1, 1}, {3, 2, 2}},
        {"frame along +y",
         [](Transform* t) {
             // The axis is a named variable because the call may change it. The canonical point
             // {0, 0, 1} lands the length 5 along the axis from the origin, at y = 2 + 5 = 7; the
             // radius 2 doesn't matter for a point on the axis.
             Vector axis{0, 1, 0};
             Coordinate_Frame_Transform(t, {1, 2, 3}, axis, 2, 5);
         },
         {0, 0, 1}, {1, 7, 3}},
    };
    for (const Case& c : cases) {
        Transform t;
        c.build(&t);
        Vector image, back;
        Transform_Point(image, c.point, &t);
        Expect_Near(image, c.image, 1e-15, c.name);
        // Starts from the expected image, not the computed one, so an error in the forward map
        // cannot cancel one in the inverse.
        Inverse_Transform_Point(back, c.image, &t);
        Expect_Near(back, c.point, 1e-15, c.name);
    }

    // cos 90° is not 0 in double precision, and the mapping shows it exactly.
    Transform t;
    Rotation_Transform(&t, {90, 0, 0});
    Vector image;
    Transform_Point(image, {0, 1, 0}, &t);
    EXPECT_EQ(image.x, 0.0);
    EXPECT_EQ(image.y, 6.123233995736766e-17);
    EXPECT_EQ(image.z, 1.0);
}

// Random compositions: the composite maps as its steps applied one after the
// other, its inverse (composed from the builders' closed-form inverses) is
// the cofactor inverse, and directions and normals follow the points.
TEST(Transforms, RandomCompositionsMapLikeTheirSteps) {
    Random_Geometry random(1234);
    for (int trial = 0; trial < 300; trial++) {
        Transform composite = random.Step();
        std::vector<Transform> steps{composite};
        // Runs through one to four steps. The first is the composite's own starting value, so the
        // loop adds the remaining ones from index 1.
        const int count = 1 + trial % 4;
        for (int i = 1; i < count; i++) {
            steps.push_back(random.Step());
            Combine_Transforms(&composite, &steps.back());
        }

        Matrix product, cofactor_inverse;
        Matrix_Product(product, composite.matrix, composite.inverse);
        EXPECT_LT(Distance_From_Identity(product), 1e-12) << "trial " << trial;
        // MInvers works from the matrix alone, which makes it an independent check on the inverse
        // that was composed step by step.
        MInvers(cofactor_inverse, composite.matrix);
        EXPECT_LT(Largest_Difference(cofactor_inverse, composite.inverse), 1e-11) << "trial " << trial;

        const Vector p = random.Point(5);
        Vector stepwise = p;
        // The steps are applied first to last, the order in which they were combined. Each result
        // overwrites its own operand, so this also relies on the mapping being alias safe.
        for (const Transform& step : steps) Transform_Point(stepwise, stepwise, &step);
        Vector image, back, origin_image, direction;
        Transform_Point(image, p, &composite);
        Expect_Near(image, stepwise, 1e-11, "composite against its steps");
        Inverse_Transform_Point(back, image, &composite);
        Expect_Near(back, p, 1e-11, "inverse point");

        // A direction is the difference of two point images.
        Transform_Point(origin_image, {0, 0, 0}, &composite);
        Transform_Direction(direction, p, &composite);
        Expect_Near(direction, VSub(image, origin_image), 1e-11, "direction");
        Inverse_Transform_Direction(back, direction, &composite);
        Expect_Near(back, p, 1e-11, "inverse direction");

        // A normal stays perpendicular to the surface's tangents, both ways.
        const Vector n = random.Unit_Vector();
        // A cross product with n is perpendicular to n, so this is a tangent by construction.
        const Vector tangent = VCross(n, random.Unit_Vector());
        Vector world_normal, world_tangent, object_normal, object_tangent;
        // Normals can't be mapped like directions once a scaling is not uniform. Scaling x by 2
        // takes the tangent {1, -1, 0} to {2, -1, 0}. The normal {1, 1, 0} mapped the same way
        // would be {2, 1, 0}, with dot product 3, while {0.5, 1, 0} gives 0.
        Transform_Normal(world_normal, n, &composite);
        Transform_Direction(world_tangent, tangent, &composite);
        EXPECT_NEAR(VDot(world_normal, world_tangent), 0.0, 1e-11) << "trial " << trial;
        Inverse_Transform_Normal(object_normal, n, &composite);
        Inverse_Transform_Direction(object_tangent, tangent, &composite);
        EXPECT_NEAR(VDot(object_normal, object_tangent), 0.0, 1e-11) << "trial " << trial;
        Transform_Normal(back, object_normal, &composite);
        Expect_Near(back, n, 1e-11, "normal there and back");
    }
}

// Rotations keep lengths and turn about the axis by the right-hand rule:
// checked against the Rodrigues formula.
TEST(Transforms, AxisRotationMatchesRodrigues) {
    Random_Geometry random(99);
    for (int trial = 0; trial < 200; trial++) {
        // The axis gets a length from 0.1 to 10 to show that only its direction counts; the
        // formula below needs the unit vector k.
        const Vector axis = VScale(random.Unit_Vector(), random.Uniform(0.1, 10));
        const double angle = random.Uniform(-2 * PI, 2 * PI);
        const Vector v = random.Point(3);
        const Vector k = VNormalize(axis);
        // The part of v along k stays and the rest turns: v cos + (k × v) sin + k (k · v)(1 -
        // cos). With k along z, v along x and a quarter turn, only k × v is left, which is y.
        const Vector expected =
            VAdd(VAdd(VScale(v, std::cos(angle)), VScale(VCross(k, v), std::sin(angle))),
                 VScale(k, VDot(k, v) * (1 - std::cos(angle))));

        Transform t;
        Axis_Rotation_Transform(&t, axis, angle);
        Vector image;
        Transform_Point(image, v, &t);
        Expect_Near(image, expected, 1e-13, "axis rotation");
    }
}

TEST(Transforms, CoordinateFrameTakesTheCanonicalAxisOntoTheGivenOne) {
    Random_Geometry random(7);
    for (int trial = 0; trial < 100; trial++) {
        const Vector origin = random.Point(10);
        Vector axis = random.Unit_Vector();
        // Keeps the axis as it was drawn, since the call below takes it by reference and may
        // rewrite it.
        const Vector unit_axis = axis;
        const double radius = random.Uniform(0.1, 3), length = random.Uniform(0.1, 3);
        Transform t;
        Coordinate_Frame_Transform(&t, origin, axis, radius, length);

        Vector image;
        Transform_Point(image, {0, 0, 0}, &t);
        Expect_Near(image, origin, 1e-12, "base centre");
        Transform_Point(image, {0, 0, 1}, &t);
        Expect_Near(image, VAddScaled(origin, length, unit_axis), 1e-12, "cap centre");
        // Where a rim point lies around the axis is left open. Only its distance from the origin
        // and its right angle to the axis are checked.
        for (const Vector& rim : {Vector{1, 0, 0}, Vector{0, 1, 0}}) {
            Transform_Point(image, rim, &t);
            const Vector spoke = VSub(image, origin);
            EXPECT_NEAR(VLength(spoke), radius, 1e-12);
            EXPECT_NEAR(VDot(spoke, unit_axis), 0.0, 1e-12);
        }
    }

    // Along ±z the x axis is the turning axis and z is set to exactly ±1.
    struct Case {
        Vector axis;
        Vector axis_after;
        Vector cap;
    } cases[] = {
        {{0, 0, -1}, {0, 0, -1}, {0, 0, -2}},
        {{0, 0, 1}, {0, 0, 1}, {0, 0, 2}},
        {{1e-11, 0, -0.99999999999}, {1e-11, 0, -1}, {0, 0, -2}},
        {{0, 2e-11, 0.99999999998}, {0, 2e-11, 1}, {0, 0, 2}},
    };
    // Taken by reference because the call rewrites the axis of the case. In the third case z goes
    // from -0.99999999999 to exactly -1 while x keeps its 1e-11, and the cap still lands at {0, 0,
    // -2}.
    for (Case& c : cases) {
        Transform t;
        Coordinate_Frame_Transform(&t, {0, 0, 0}, c.axis, 1, 2);
        EXPECT_EQ(c.axis.x, c.axis_after.x);
        EXPECT_EQ(c.axis.y, c.axis_after.y);
        EXPECT_EQ(c.axis.z, c.axis_after.z);
        Vector image;
        Transform_Point(image, {0, 0, 1}, &t);
        Expect_Near(image, c.cap, 1e-15, "cap along z");
    }
}

// Every operation gives the same bits when its result is also an operand.
TEST(Matrices, ProductsTransposesAndInversesAreAliasSafe) {
    Random_Geometry random(5);
    for (int trial = 0; trial < 50; trial++) {
        Matrix a, b, expected;
        random.General_Matrix(a);
        random.General_Matrix(b);
        // The result goes to a matrix of its own, so it can serve as the reference for the aliased
        // calls below.
        Matrix_Product(expected, a, b);

        // (x·a)·b = x·(a·b) for a row vector x.
        double x[4] = {random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1), 1};
        for (int j = 0; j < 4; j++) {
            // One sum applies a and then b to the row vector, the other applies the finished
            // product. Their agreement fixes the order of the factors as well as the entries.
            double xa_b = 0, x_ab = 0;
            for (int k = 0; k < 4; k++) {
                double xa = 0;
                for (int i = 0; i < 4; i++) xa += x[i] * a[i][k];
                xa_b += xa * b[k][j];
                x_ab += x[k] * expected[k][j];
            }
            EXPECT_NEAR(xa_b, x_ab, 1e-12);
        }

        Matrix c;
        // Each aliased call overwrites c, so c is loaded afresh with the operand it stands for.
        std::memcpy(c, a, sizeof(Matrix));
        Matrix_Product(c, c, b);
        EXPECT_TRUE(Same_Bits(c, expected)) << "product into its first operand";
        std::memcpy(c, b, sizeof(Matrix));
        Matrix_Product(c, a, c);
        EXPECT_TRUE(Same_Bits(c, expected)) << "product into its second operand";
        std::memcpy(c, a, sizeof(Matrix));
        Matrix_Post_Multiply(c, b);
        EXPECT_TRUE(Same_Bits(c, expected)) << "post-multiply";
        std::memcpy(c, b, sizeof(Matrix));
        // The result lands in the second argument, unlike post-multiply, which writes to its
        // first. Both have to give a · b.
        Matrix_Pre_Multiply(a, c);
        EXPECT_TRUE(Same_Bits(c, expected)) << "pre-multiply";
        Matrix square;
        Matrix_Product(square, a, a);
        std::memcpy(c, a, sizeof(Matrix));
        // The hardest aliasing: both operands and the result are the same matrix, so no entry may
        // be written while it is still to be read.
        Matrix_Product(c, c, c);
        EXPECT_TRUE(Same_Bits(c, square)) << "square in place";

        Matrix transposed;
        Matrix_Transpose(transposed, a);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) EXPECT_EQ(transposed[i][j], a[j][i]);
        std::memcpy(c, a, sizeof(Matrix));
        Matrix_Transpose_In_Place(c);
        EXPECT_TRUE(Same_Bits(c, transposed));

        // A general matrix (fourth column included) against its inverse.
        Matrix inverse, check;
        MInvers(inverse, a);
        Matrix_Product(check, a, inverse);
        // The tolerance is wider than for the transforms because a random matrix can come close to
        // singular, which magnifies rounding. Both orders of the product are checked.
        EXPECT_LT(Distance_From_Identity(check), 1e-9) << "trial " << trial;
        Matrix_Product(check, inverse, a);
        EXPECT_LT(Distance_From_Identity(check), 1e-9) << "trial " << trial;
        std::memcpy(c, a, sizeof(Matrix));
        MInvers(c, c);
        EXPECT_TRUE(Same_Bits(c, inverse)) << "inverse in place";
    }
}

TEST(Matrices, SingularMatricesAreFatal) {
    // The fourth row is the sum of the first two: the determinant is exactly 0.
    const Matrix singular = {{1, 2, 3, 0}, {4, 5, 6, 0}, {0, 1, 7, 0}, {5, 7, 9, 0}};
    // The stage supplies the prefix of the fatal text, so it must be set before the exact
    // comparisons.
    Current_Stage = STAGE_PARSE;
    Matrix r;
    std::memcpy(r, singular, sizeof(Matrix));
    // Source and result are the same matrix, so the singular case has to be found before anything
    // is written for the check below to hold.
    EXPECT_EQ(Fatal_Text_Of([&] { MInvers(r, r); }), "Parse Error: Singular matrix in MInvers.");
    EXPECT_TRUE(Same_Bits(r, singular)) << "the matrix is left as it was";
    Transform t;
    EXPECT_EQ(Fatal_Text_Of([&] { Transform_From_Matrix(&t, singular); }),
              "Parse Error: Singular matrix in MInvers.");

    // Lower triangular, so its determinant is the product of the diagonal, 2 · 3 · 4 · 1 = 24,
    // well away from singular.
    const Matrix regular = {{2, 0, 0, 0}, {1, 3, 0, 0}, {0, 1, 4, 0}, {5, 6, 7, 1}};
    Transform_From_Matrix(&t, regular);
    EXPECT_TRUE(Same_Bits(t.matrix, regular));
    Matrix check;
    Matrix_Product(check, t.matrix, t.inverse);
    EXPECT_LT(Distance_From_Identity(check), 1e-15);
}

// m · r = det(m) · I: the identity for an inverse, the zero matrix for the
// undivided cofactors of a singular matrix.
TEST(Matrices, ThreeByThreeInverse) {
    // Returns the largest deviation of m · r from det times the identity. Passing 1 tests a true
    // inverse, and passing 0 tests the cofactors left when no division took place.
    auto product_error = [](const double m[3][3], const double r[3][3], double det) {
        double largest = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                const double entry = m[i][0] * r[0][j] + m[i][1] * r[1][j] + m[i][2] * r[2][j];
                largest = std::fmax(largest, std::fabs(entry - (i == j ? det : 0.0)));
            }
        return largest;
    };

    Random_Geometry random(3);
    for (int trial = 0; trial < 100; trial++) {
        double m[3][3], r[3][3];
        for (auto& row : m)
            for (double& e : row) e = random.Uniform(-2, 2);
        ASSERT_EQ(Matrix3_Inverse(m, r), 1);
        EXPECT_LT(product_error(m, r, 1.0), 1e-9) << "trial " << trial;
    }

    // A determinant of exactly zero isn't needed to count as singular. In the last case it is (3 +
    // 1e-11 - 9) + 6 = 1e-11, although no single entry is small enough to show it.
    struct Case {
        const char* name;
        double m[3][3];
    } singular[] = {
        {"determinant 1e-11", {{1e-11, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"dependent rows", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
        {"tilted and nearly flat", {{1, 2, 0}, {0, 1, 3}, {1, 3, 3 + 1e-11}}},
    };
    for (const Case& c : singular) {
        double r[3][3];
        EXPECT_EQ(Matrix3_Inverse(c.m, r), 0) << c.name;
        // A return of 0 still leaves r filled in, and this is what is checked here.
        EXPECT_LT(product_error(c.m, r, 0.0), 1e-10) << c.name;
    }
    double r[3][3];
    // For the diagonal 1e-11, 1, 1 the cofactors are 1 · 1 = 1 and 1e-11 · 1 = 1e-11. Divided by
    // the determinant they would be 1e11 and 1 instead.
    Matrix3_Inverse(singular[0].m, r);
    EXPECT_EQ(r[0][0], 1.0);
    EXPECT_EQ(r[1][1], 1e-11);
}

TEST(ProjectiveUV, MapsTheUnitSquareOntoFourPoints) {
    const UV_Vector corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Random_Geometry random(11);
    for (int trial = 0; trial < 100; trial++) {
        UV_Vector points[4];
        // Corners are spread 3 apart and shifted by less than 0.9 each way, so neighbours stay
        // more than 3 - 1.8 = 1.2 apart and no two points coincide.
        for (int i = 0; i < 4; i++)
            points[i] = {corners[i].u * 3 + random.Uniform(-0.9, 0.9),
                         corners[i].v * 3 + random.Uniform(-0.9, 0.9)};
        double m[3][3];
        Compute_UV_Projective_Matrix(points, m);
        for (int i = 0; i < 4; i++) {
            UV_Vector image;
            Transform_UV_Projective(corners[i], m, image);
            EXPECT_NEAR(image.u, points[i].u, 1e-12) << "trial " << trial << " corner " << i;
            EXPECT_NEAR(image.v, points[i].v, 1e-12) << "trial " << trial << " corner " << i;
        }
    }

    // Onto a parallelogram the map is affine: the centre goes to the centre.
    const UV_Vector parallelogram[4] = {{1, 1}, {4, 2}, {5, 5}, {2, 4}};
    // Both diagonals have the midpoint (3, 3): the corners (1, 1) and (5, 5) add up to (6, 6), as
    // do (4, 2) and (2, 4).
    double m[3][3];
    Compute_UV_Projective_Matrix(parallelogram, m);
    UV_Vector centre;
    Transform_UV_Projective({0.5, 0.5}, m, centre);
    EXPECT_NEAR(centre.u, 3.0, 1e-15);
    EXPECT_NEAR(centre.v, 3.0, 1e-15);

    // Four equal points span no area to map the square onto, so the matrix cannot be formed and
    // the call is fatal.
    const UV_Vector equal[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    Current_Stage = STAGE_PARSE;
    EXPECT_EQ(Fatal_Text_Of([&] { Compute_UV_Projective_Matrix(equal, m); }),
              "Parse Error: Equal uv-vectors detected, division by zero!");
}

TEST(Transforms, RecordsComeFromTheAllocator) {
    // Usage is measured against this starting value, because other memory may already be in use
    // when the test begins.
    const uint32_t in_use = mem_usage_current();
    Transform* t = New_Transform();
    // A new transform is the identity in both its matrices, so it is usable before any builder
    // fills it.
    EXPECT_EQ(Distance_From_Identity(t->matrix), 0.0);
    EXPECT_EQ(Distance_From_Identity(t->inverse), 0.0);
    Translation_Transform(t, {1, 2, 3});
    Transform* copy = Clone_Transform(t);
    ASSERT_NE(copy, t);
    EXPECT_TRUE(Same_Bits(copy->matrix, t->matrix));
    EXPECT_TRUE(Same_Bits(copy->inverse, t->inverse));
    // Null is allowed in both calls: cloning it gives null, and freeing it does nothing.
    EXPECT_EQ(Clone_Transform(nullptr), nullptr);
    Free_Transform(nullptr);

    double* f = New_Float();
    Vector* v = New_Vector();
    UV_Vector* uv = New_UV_Vector();
    Vector_4D* v4 = New_Vector_4D();
    EXPECT_EQ(*f, 0.0);
    EXPECT_TRUE(v->x == 0 && v->y == 0 && v->z == 0);
    EXPECT_TRUE(uv->u == 0 && uv->v == 0);
    EXPECT_TRUE(v4->x == 0 && v4->y == 0 && v4->z == 0 && v4->t == 0);
    // Each of the six records counts 8 bytes beyond its own size. The four small ones hold 1 + 3 +
    // 2 + 4 = 10 doubles, and the transform is counted twice because of its clone.
    EXPECT_EQ(mem_usage_current() - in_use, 2 * (sizeof(Transform) + 8) + 10 * sizeof(double) + 4 * 8);

    Free_Transform(t);
    Free_Transform(copy);
    VYR_FREE(f);
    VYR_FREE(v);
    VYR_FREE(uv);
    VYR_FREE(v4);
    // Back at the starting value, so the clone and each record were separate allocations and all
    // have been returned.
    EXPECT_EQ(mem_usage_current(), in_use);
}
