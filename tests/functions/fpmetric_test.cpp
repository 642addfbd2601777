// The parametric surface against the closed form of the unit sphere
// (cos u sin v, cos v, sin u sin v): hits with and without precomputed
// bounds, the bounds table against sampled values, the costs of a miss,
// the split stack's limit, normals and the shared table's life.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "functions/fpmetric.h"
#include "functions/vm_programs.h"
#include "geometry/shape_test_helpers.h"
#include "render/statistics.h"

namespace {

constexpr double PI = 3.14159265358979323846;

class ParametricTest : public ::testing::Test {
protected:
    void SetUp() override {
        VM_Init();
        for (auto& counter : Stats) counter = 0;
    }
    void TearDown() override {
        for (Object* object : objects_) Destroy_Object_List(object);
        VM_Terminate();
    }
    // The unit sphere in a sphere container of radius 1.1, destroyed with
    // the fixture.
    Parametric* Make_Sphere() {
        Parametric* p = Create_Parametric();
        for (int c = 0; c < 3; c++) p->Functions[c] = vm_test::Unit_Sphere_Coordinate(c);
        p->U_Min = 0.0;
        p->U_Max = 2.0 * PI;
        p->V_Min = 0.0;
        p->V_Max = PI;
        p->Container_Kind = PARAMETRIC_CONTAINER_SPHERE;
        p->Container_Corner1 = {0, 0, 0};
        p->Container_Corner2 = {1.1, 0, 0};
        Compute_Parametric_BBox(p);
        objects_.push_back(p);
        return p;
    }
    std::vector<Object*> objects_;
};

// Depth of the ray's entry into the unit sphere, or NaN when it misses or
// grazes it (half-chord below 0.3: the slab of a piece below accuracy meets
// a grazing ray early by about accuracy over the sine of the angle).
double Sphere_Entry(const Ray& ray) {
    const double b = -VDot(ray.Origin, ray.Direction);
    const double disc = b * b - (VLengthSqr(ray.Origin) - 1.0);
    return disc < 0.09 ? NAN : b - std::sqrt(disc);
}

TEST_F(ParametricTest, AxialRayWithAndWithoutPrecompute) {
    Parametric* plain = Make_Sphere();
    const Ray ray = Make_Ray({0, 0, -5}, {0, 0, 1});
    std::vector<Intersection> hits = All_Hits(plain, ray);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Point.z, -1.0, 0.005);
    const auto plain_calls = Stats[STAT_FUNCTION_VM_CALLS];

    Parametric* table = Make_Sphere();
    table->Precomputed = Precompute_Parametric(table, PRECOMPUTE_X | PRECOMPUTE_Y | PRECOMPUTE_Z, 10);
    const auto before = Stats[STAT_FUNCTION_VM_CALLS];
    hits = All_Hits(table, ray);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Point.z, -1.0, 0.005);
    EXPECT_LT(Stats[STAT_FUNCTION_VM_CALLS] - before, plain_calls);
}

TEST_F(ParametricTest, RandomRaysMatchTheSphere) {
    Parametric* plain = Make_Sphere();
    Parametric* table = Make_Sphere();
    table->Precomputed = Precompute_Parametric(table, PRECOMPUTE_X | PRECOMPUTE_Z, 8);
    Random_Geometry random(3);
    for (int i = 0; i < 100; i++) {
        const Ray ray = random.Ray_Towards(4.0, 1.2);
        // A leaf's depth is where the ray enters its z slab, which for rays
        // nearly parallel to the z planes lies well before the surface.
        if (VLength(ray.Origin) < 1.2 || std::fabs(ray.Direction.z) < 0.3) continue;
        const double exact = Sphere_Entry(ray);
        for (Parametric* p : {plain, table}) {
            const std::vector<Intersection> hits = All_Hits(p, ray);
            if (std::isnan(exact)) {
                // Misses and grazing rays: nothing far from the sphere.
                for (const Intersection& hit : hits) EXPECT_LT(VLength(hit.Point), 1.05);
                continue;
            }
            ASSERT_EQ(hits.size(), 1u) << "ray " << i;
            EXPECT_NEAR(hits[0].Depth, exact, 0.01) << "ray " << i;
        }
    }
}

// Every precomputed node holds bounds of its coordinate over its piece of
// the rectangle: sampled values stay within them (up to the accuracy the
// corner values are lowered by).
TEST_F(ParametricTest, PrecomputedBoundsHoldTheSampledValues) {
    Parametric* p = Make_Sphere();
    const int depth = 6;
    Precompute_Data* data = Precompute_Parametric(p, PRECOMPUTE_X | PRECOMPUTE_Y | PRECOMPUTE_Z, depth);
    p->Precomputed = data;
    struct Piece {
        double u0, u1, v0, v1;
    };
    std::vector<Piece> pieces(1 << depth);
    pieces[1] = {p->U_Min, p->U_Max, p->V_Min, p->V_Max};
    for (int n = 1; n < (1 << (depth - 1)); n++) {
        const Piece& piece = pieces[n];
        Piece lower = piece, upper = piece;
        if (piece.u1 - piece.u0 < piece.v1 - piece.v0)
            lower.v1 = upper.v0 = (piece.v0 + piece.v1) / 2;
        else
            lower.u1 = upper.u0 = (piece.u0 + piece.u1) / 2;
        pieces[2 * n] = lower;
        pieces[2 * n + 1] = upper;
    }
    for (int n = 1; n < (1 << depth); n++) {
        const Piece& piece = pieces[n];
        for (int i = 0; i <= 4; i++)
            for (int j = 0; j <= 4; j++) {
                const double u = piece.u0 + (piece.u1 - piece.u0) * i / 4;
                const double v = piece.v0 + (piece.v1 - piece.v0) * j / 4;
                const double values[3] = {std::cos(u) * std::sin(v), std::cos(v),
                                          std::sin(u) * std::sin(v)};
                for (int c = 0; c < 3; c++) {
                    EXPECT_GE(values[c], data->Low[c][n] - 1e-12) << "node " << n;
                    EXPECT_LE(values[c], data->High[c][n] + p->Accuracy + 1e-12) << "node " << n;
                }
            }
    }
}

TEST_F(ParametricTest, MissCostsOneBoundTestAndNoEvaluation) {
    Parametric* p = Make_Sphere();
    EXPECT_TRUE(All_Hits(p, Make_Ray({0, 3, -5}, {0, 0, 1})).empty());
    EXPECT_EQ(Stats[STAT_PARAMETRIC_BOUND_TESTS], 1u);
    EXPECT_EQ(Stats[STAT_PARAMETRIC_TESTS], 0u);
    EXPECT_EQ(Stats[STAT_FUNCTION_VM_CALLS], 0u);
    EXPECT_EQ(Stats[STAT_SPHERE_TESTS], 0u);
    All_Hits(p, Make_Ray({0, 0, -5}, {0, 0, 1}));
    EXPECT_EQ(Stats[STAT_SPHERE_TESTS], 0u);
    EXPECT_EQ(Stats[Successes_Of(STAT_SPHERE_TESTS)], 0u);
    EXPECT_EQ(Stats[Successes_Of(STAT_PARAMETRIC_TESTS)], 1u);
}

// Accuracy 0 never stops splitting by size: the full split stack takes its
// top piece as a leaf, so the search ends and still finds the sphere.
TEST_F(ParametricTest, ZeroAccuracyEndsAndHits) {
    Parametric* p = Make_Sphere();
    p->Accuracy = 0.0;
    const std::vector<Intersection> hits = All_Hits(p, Make_Ray({0.1, 0.2, -5}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(VLength(hits[0].Point), 1.0, 0.01);
}

// A ray along the line where pieces meet keeps pieces on both sides of it
// down to the resolution of doubles, where a piece no longer halves: it is
// taken as a leaf, so the search ends whatever the accuracy.
TEST_F(ParametricTest, RayOnASplitLineEndsAtAnyAccuracy) {
    for (double accuracy : {0.0, 1e-300}) {
        Parametric* p = Create_Parametric();
        objects_.push_back(p);
        vm_test::Program u, v, zero;
        p->Functions[0] = u.Load(0, 0).Finish(2);
        p->Functions[1] = v.Load(0, 1).Finish(2);
        p->Functions[2] = zero.Constant(0, 0.0).Finish(2);
        p->U_Max = p->V_Max = 1.0;
        p->Container_Corner1 = {-1, -1, -1};
        p->Container_Corner2 = {2, 2, 2};
        Compute_Parametric_BBox(p);
        p->Accuracy = accuracy;
        const std::vector<Intersection> hits = All_Hits(p, Make_Ray({0.5, 0.5, -3}, {0, 0, 1}));
        ASSERT_EQ(hits.size(), 1u) << accuracy;
        EXPECT_NEAR(hits[0].Point.z, 0.0, 1e-3) << accuracy;
    }
}

TEST_F(ParametricTest, InvalidPrecomputeDepthIsFatal) {
    Parametric* p = Make_Sphere();
    for (int depth : {0, 21})
        EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Precompute_Parametric(p, PRECOMPUTE_X, depth); }),
                              "Precompute: invalid depth"))
            << depth;
}

TEST_F(ParametricTest, NormalUvAndInside) {
    Parametric* p = Make_Sphere();
    Transform move;
    Translation_Transform(&move, {0, 0, 3});
    Translate_Object(p, {0, 0, 3}, &move);
    const std::vector<Intersection> hits = All_Hits(p, Make_Ray({0.3, 0.4, -5}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    Vector normal;
    Object_Normal(normal, p, &hits[0]);
    const Vector radial = VNormalize(VSub(hits[0].Point, {0, 0, 3}));
    EXPECT_NEAR(std::fabs(VDot(normal, radial)), 1.0, 0.01);
    UV_Vector uv;
    Object_UV_Coordinates(uv, p, &hits[0]);
    EXPECT_NEAR(std::cos(uv.u) * std::sin(uv.v), 0.3, 0.01);
    EXPECT_NEAR(std::cos(uv.v), 0.4, 0.01);

    // At the pole v = 0 the derivative along u vanishes: +x.
    p->Hit_U = 0.3;
    p->Hit_V = 0.0;
    Object_Normal(normal, p, &hits[0]);
    EXPECT_TRUE(Near(normal, {1, 0, 0}, 0));

    EXPECT_EQ(Object_Inside({0, 0, 3}, p), 0);
    Invert_Object(p);
    EXPECT_EQ(Object_Inside({0, 0, 3}, p), 0);
}

TEST_F(ParametricTest, CopiesShareThePrecomputedTable) {
    Parametric* p = Make_Sphere();
    p->Precomputed = Precompute_Parametric(p, PRECOMPUTE_Y, 4);
    Object* copy = Copy_Object(p);
    EXPECT_EQ(static_cast<Parametric*>(copy)->Precomputed, p->Precomputed);
    EXPECT_EQ(p->Precomputed->References, 2);
    EXPECT_EQ(p->Precomputed->Low[0], nullptr);
    EXPECT_EQ(All_Hits(copy, Make_Ray({0, 0, -5}, {0, 0, 1})).size(), 1u);
    Destroy_Object_List(copy);
    EXPECT_EQ(p->Precomputed->References, 1);
}

}  // namespace
