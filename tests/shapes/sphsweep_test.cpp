// The sphere sweep: the scene checks of a linear sweep; segments, joint
// spheres and boxes of the three interpolations; the Bernstein pre-test
// against polynomials built from their Bernstein coefficients; random rays
// and inside tests against the distance to the union of the swept spheres,
// sampled along the spline; the segment hit buffer of a looping cubic
// segment; transforms, copies and the depth tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/polysolv.h"
#include "render/statistics.h"
#include "shapes/sphsweep.h"
#include "shell/vyr_mem.h"
#include "swept_test_helpers.h"

namespace {

Sphere_Sweep* Make_Sweep(int interpolation, const std::vector<Sphere_Sweep_Sphere>& spheres) {
    Sphere_Sweep* sweep = Create_Sphere_Sweep();
    sweep->Interpolation = interpolation;
    sweep->Modeling_Sphere_Count = static_cast<int>(spheres.size());
    sweep->Modeling_Spheres = static_cast<Sphere_Sweep_Sphere*>(
        VYR_MALLOC(static_cast<int>(spheres.size() * sizeof(Sphere_Sweep_Sphere)),
                   "sphere sweep modeling spheres"));
    std::copy(spheres.begin(), spheres.end(), sweep->Modeling_Spheres);
    Compute_Sphere_Sweep(sweep);
    Compute_Sphere_Sweep_BBox(sweep);
    return sweep;
}

// The spline through the modeling spheres at parameter t of segment i, from
// the textbook forms: linear, Catmull-Rom and uniform cubic B-spline.
Sphere_Sweep_Sphere Spline_Sphere(int interpolation, const std::vector<Sphere_Sweep_Sphere>& p,
                                  int i, double t) {
    double w[4] = {0, 0, 0, 0};
    const double t2 = t * t, t3 = t2 * t, s = 1 - t;
    switch (interpolation) {
    case SWEEP_LINEAR:
        w[0] = 1 - t;
        w[1] = t;
        break;
    case SWEEP_CATMULL_ROM:
        w[0] = 0.5 * (-t + 2 * t2 - t3);
        w[1] = 0.5 * (2 - 5 * t2 + 3 * t3);
        w[2] = 0.5 * (t + 4 * t2 - 3 * t3);
        w[3] = 0.5 * (t3 - t2);
        break;
    default:
        w[0] = s * s * s / 6;
        w[1] = (3 * t3 - 6 * t2 + 4) / 6;
        w[2] = (-3 * t3 + 3 * t2 + 3 * t + 1) / 6;
        w[3] = t3 / 6;
        break;
    }
    Sphere_Sweep_Sphere result = {{0, 0, 0}, 0};
    for (int k = 0; k < 4 && i + k < static_cast<int>(p.size()); k++) {
        result.Centre = VAddScaled(result.Centre, w[k], p[i + k].Centre);
        result.Radius += w[k] * p[i + k].Radius;
    }
    return result;
}

int Segment_Count(int interpolation, int spheres) {
    return interpolation == SWEEP_LINEAR ? spheres - 1 : spheres - 3;
}

// The signed distance-like function of the union of the swept spheres:
// min over the spline of |point − C(t)| − r(t), sampled and refined.
double Union_Distance(int interpolation, const std::vector<Sphere_Sweep_Sphere>& p,
                      const Vector& point) {
    double best = 1e300;
    for (int i = 0; i < Segment_Count(interpolation, static_cast<int>(p.size())); i++) {
        auto f = [&](double t) {
            const Sphere_Sweep_Sphere s = Spline_Sphere(interpolation, p, i, t);
            return VDistance(point, s.Centre) - s.Radius;
        };
        constexpr int SAMPLES = 32;
        int best_k = 0;
        double best_value = 1e300;
        for (int k = 0; k <= SAMPLES; k++) {
            const double v = f(double(k) / SAMPLES);
            if (v < best_value) {
                best_value = v;
                best_k = k;
            }
        }
        // Golden-section refinement around the best sample.
        double low = std::max(0.0, (best_k - 1.0) / SAMPLES),
               high = std::min(1.0, (best_k + 1.0) / SAMPLES);
        for (int k = 0; k < 25; k++) {
            const double a = high - 0.618034 * (high - low), b = low + 0.618034 * (high - low);
            if (f(a) < f(b))
                high = b;
            else
                low = a;
        }
        best = std::min({best, best_value, f(0.5 * (low + high))});
    }
    return best;
}

TEST(SphereSweepSceneChecks, LinearSweepTracesAndPrunesInnerHits) {
    // sphere_sweep{linear_spline 2, <0,0,0>, 1, <2,0,0>, 1}
    Sphere_Sweep* sweep = Make_Sweep(SWEEP_LINEAR, {{{0, 0, 0}, 1}, {{2, 0, 0}, 1}});
    EXPECT_EQ(sweep->Segment_Count, 1);
    EXPECT_EQ(sweep->Sphere_Count, 2);
    Trace_Result t = Trace(sweep, {1, 5, 0}, {0, -1, 0});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {1, 1, 0}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {0, 1, 0}, 1e-9));
    // Along the axis the discs and the second sphere's near hit are inner.
    const Ray along = Make_Ray({-5, 0, 0}, {1, 0, 0});
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sweep, along), {4, 8}, 1e-9));
    t = Trace(sweep, {-5, 0, 0}, {1, 0, 0});
    EXPECT_TRUE(Vectors_Near(t.point, {-1, 0, 0}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {-1, 0, 0}, 1e-9));
    // From inside only the exit.
    const std::vector<Intersection> hits = All_Hits(sweep, Make_Ray({1, 0, 0}, {0, 1, 0}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(Vectors_Near(hits[0].Point, {1, 1, 0}, 1e-9));
    EXPECT_EQ(Inside_Object({1, 0.99, 0}, sweep), 1);
    EXPECT_EQ(Inside_Object({1, 1.01, 0}, sweep), 0);
    Invert_Object(sweep);
    EXPECT_EQ(Inside_Object({1, 0.99, 0}, sweep), 0);
    Destroy_Object_List(sweep);
}

TEST(SphereSweepBuilding, SegmentsJointsAndBoxesOfEachInterpolation) {
    const std::vector<Sphere_Sweep_Sphere> spheres = {
        {{0, 0, 0}, 0.5}, {{1, 2, 0}, 0.3}, {{3, 1, 1}, 0.6}, {{4, -1, 2}, 0.4}, {{6, 0, 0}, 0.2}};
    for (int kind : {SWEEP_LINEAR, SWEEP_CATMULL_ROM, SWEEP_B_SPLINE}) {
        Sphere_Sweep* sweep = Make_Sweep(kind, spheres);
        const int G = Segment_Count(kind, 5);
        ASSERT_EQ(sweep->Segment_Count, G);
        ASSERT_EQ(sweep->Sphere_Count, G + 1);
        for (int i = 0; i < G; i++) {
            const Sphere_Sweep_Segment& s = sweep->Segments[i];
            for (double t : {0.0, 0.3, 1.0}) {
                Vector c = {0, 0, 0};
                double r = 0;
                for (int k = s.Coefficient_Count - 1; k >= 0; k--) {
                    c = VAdd(VScale(c, t), s.Centre_Coefficients[k]);
                    r = r * t + s.Radius_Coefficients[k];
                }
                const Sphere_Sweep_Sphere expected = Spline_Sphere(kind, spheres, i, t);
                EXPECT_TRUE(Vectors_Near(c, expected.Centre, 1e-12));
                EXPECT_NEAR(r, expected.Radius, 1e-12);
            }
            EXPECT_TRUE(Vectors_Near(sweep->Spheres[i].Centre, s.Start_Sphere.Centre, 0));
            const Sphere_Sweep_Sphere end = Spline_Sphere(kind, spheres, i, 1);
            EXPECT_TRUE(Vectors_Near(s.End_Sphere.Centre, end.Centre, 1e-12));
            // The end derivative against a difference quotient.
            const Sphere_Sweep_Sphere before = Spline_Sphere(kind, spheres, i, 1 - 1e-7);
            EXPECT_TRUE(Vectors_Near(s.End_Centre_Derivative,
                                     VScale(VSub(end.Centre, before.Centre), 1e7), 1e-5));
            EXPECT_NEAR(s.End_Radius_Derivative, (end.Radius - before.Radius) * 1e7, 1e-5);
        }
        EXPECT_TRUE(
            Vectors_Near(sweep->Spheres[G].Centre, sweep->Segments[G - 1].End_Sphere.Centre, 0));
        // The box reaches m radii beyond every modeling centre, m = 2 for
        // Catmull-Rom.
        const double m = kind == SWEEP_CATMULL_ROM ? 2 : 1;
        const BBox& box = sweep->Bounding_Box;
        EXPECT_FLOAT_EQ(box.Lower.x, -m * 0.5);
        EXPECT_FLOAT_EQ(box.Lower.y, -1 - m * 0.4);
        EXPECT_FLOAT_EQ(box.Lower.z, std::min(-m * 0.5, 0 - m * 0.2));
        EXPECT_FLOAT_EQ(box.Lower.x + box.Lengths.x, 6 + m * 0.2);
        EXPECT_FLOAT_EQ(box.Lower.y + box.Lengths.y, 2 + m * 0.3);
        EXPECT_FLOAT_EQ(box.Lower.z + box.Lengths.z, 2 + m * 0.4);
        Destroy_Object_List(sweep);
    }
}

// n + 1 Bernstein coefficients over [0, 1] as power coefficients, highest
// power first: Σ b_k C(n,k) t^k (1 − t)^(n−k).
std::vector<double> From_Bernstein(const std::vector<double>& b) {
    const int n = static_cast<int>(b.size()) - 1;
    auto choose = [](int n, int k) {
        double c = 1;
        for (int i = 1; i <= k; i++) c = c * (n - k + i) / i;
        return c;
    };
    std::vector<double> power(n + 1, 0.0);  // lowest first
    for (int k = 0; k <= n; k++)
        for (int j = 0; j <= n - k; j++)  // (1 − t)^(n−k) = Σ C(n−k, j) (−t)^j
            power[k + j] += b[k] * choose(n, k) * choose(n - k, j) * ((j % 2) ? -1 : 1);
    std::reverse(power.begin(), power.end());
    return power;
}

TEST(SphereSweepPreTest, SolvesOnlyWhenTheBernsteinCoefficientsChangeSign) {
    Random_Generator().seed(35145);
    for (int degree : {6, 10}) {
        for (int trial = 0; trial < 200; trial++) {
            // Small integers keep the conversion and the pre-test's sums exact.
            std::vector<double> b(degree + 1);
            for (double& v : b) v = std::floor(Uniform(1, 6));
            const int case_kind = trial % 4;
            if (case_kind == 1)
                b[1 + trial % (degree - 1)] = -std::floor(Uniform(1, 6));  // a sign change
            if (case_kind == 2) b[trial % (degree + 1)] = 0;               // a zero alone
            if (case_kind == 3)
                for (double& v : b) v = -v;  // all negative
            const std::vector<double> c = From_Bernstein(b);
            double roots[10], direct[10];
            const uint64_t solved = Stats[STAT_POLYNOMIALS_SOLVED];
            const int count = Solve_Sweep_Polynomial(degree, c.data(), roots, 1, 1e-10);
            if (case_kind == 1) {
                EXPECT_EQ(Stats[STAT_POLYNOMIALS_SOLVED], solved + 1);
                const int expected = Solve_Polynomial(degree, c.data(), direct, 1, 1e-10);
                ASSERT_EQ(count, expected);
                for (int k = 0; k < count; k++) EXPECT_EQ(roots[k], direct[k]);
            } else {
                EXPECT_EQ(Stats[STAT_POLYNOMIALS_SOLVED], solved)
                    << "degree " << degree << " trial " << trial;
                EXPECT_EQ(count, 0);
            }
        }
    }
    // E(t) of a point far from a cubic segment is positive over [0, 1].
    Sphere_Sweep* sweep =
        Make_Sweep(SWEEP_CATMULL_ROM,
                   {{{0, 0, 0}, 0.5}, {{1, 0, 0}, 0.5}, {{2, 1, 0}, 0.5}, {{3, 0, 0}, 0.5}});
    const uint64_t solved = Stats[STAT_POLYNOMIALS_SOLVED];
    EXPECT_EQ(Inside_Object({20, 30, 40}, sweep), 0);
    EXPECT_EQ(Stats[STAT_POLYNOMIALS_SOLVED], solved);
    Destroy_Object_List(sweep);
}

TEST(SphereSweepIntersections, RandomSweepsMatchTheSampledUnion) {
    Random_Generator().seed(35147);
    int compared = 0;
    for (int config = 0; config < 9; config++) {
        const int kind = config % 3;
        std::vector<Sphere_Sweep_Sphere> spheres;
        const int count = kind == SWEEP_LINEAR ? 3 : 5;
        // A gently bending path, bending less sharply than the spheres are
        // big: the pruning counts crossings, which assumes the pieces'
        // surfaces do not fold back inside the union.
        Vector centre = {-1.5, Uniform(-0.5, 0.5), Uniform(-0.5, 0.5)};
        for (int i = 0; i < count; i++) {
            spheres.push_back({centre, Uniform(0.3, 0.6)});
            centre = VAdd(centre, {0.8, Uniform(-0.4, 0.4), Uniform(-0.4, 0.4)});
        }
        Sphere_Sweep* sweep = Make_Sweep(kind, spheres);
        Transform placement;
        Scaling_Transform(&placement, {1, 1, 1});
        if (config >= 6) {
            // A non-uniform scale: kept as the sweep's own transform.
            Transform step;
            const Vector scale = {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)};
            Scaling_Transform(&placement, scale);
            Scale_Object(sweep, scale, &placement);
            ASSERT_NE(sweep->Own_Transform, nullptr);
            Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
            Rotate_Object(sweep, {0, 0, 0}, &step);
            Combine_Transforms(&placement, &step);
        }
        for (int trial = 0; trial < 30; trial++) {
            const Vector origin = VScale(Random_Unit(), Uniform(4, 6));
            const Vector target = {Uniform(-1.5, 1.5), Uniform(-0.7, 0.7), Uniform(-0.7, 0.7)};
            const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
            auto distance_at = [&](const Vector& world) {
                Vector p;
                Inverse_Transform_Point(p, world, &placement);
                return Union_Distance(kind, spheres, p);
            };
            auto f = [&](double depth) {
                return distance_at(VAddScaled(ray.Origin, depth, ray.Direction));
            };
            std::vector<double> expected;
            if (!Sampled_Zeros(f, 0.5, 10.0, 500, 2e-3, expected)) continue;
            const std::vector<Intersection> hits = All_Hits(sweep, ray);
            std::vector<double> found;
            for (const Intersection& hit : hits) {
                found.push_back(hit.Depth);
                // The normal against the numeric gradient of the union.
                const double e = 1e-6;
                const Vector& p = hit.Point;
                Vector gradient;
                for (int axis = 0; axis < 3; axis++) {
                    Vector step = {0, 0, 0};
                    step[axis] = e;
                    gradient[axis] = distance_at(VAdd(p, step)) - distance_at(VSub(p, step));
                }
                EXPECT_TRUE(Vectors_Near(hit.Normal, VNormalize(gradient), 1e-3))
                    << "config " << config << " trial " << trial;
            }
            ASSERT_TRUE(Same_Depths(Sorted(found), expected, 1e-5))
                << "config " << config << " trial " << trial;
            compared += static_cast<int>(found.size());
        }
        // Inside tests against the same function.
        for (int trial = 0; trial < 200; trial++) {
            const Vector point = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
            Vector p;
            Inverse_Transform_Point(p, point, &placement);
            const double distance = Union_Distance(kind, spheres, p);
            if (std::fabs(distance) < 1e-6) continue;
            EXPECT_EQ(Inside_Object(point, sweep), distance < 0 ? 1 : 0)
                << "config " << config << " trial " << trial;
        }
        Destroy_Object_List(sweep);
    }
    EXPECT_GT(compared, 80);
}

TEST(SphereSweepInside, APointInsideEverySphereOfASegmentIsInside) {
    // A short, thick segment: E(t) < 0 over the whole of [0, 1] has no root.
    Sphere_Sweep* sweep = Make_Sweep(SWEEP_LINEAR, {{{0, 0, 0}, 1}, {{0.1, 0, 0}, 1}});
    EXPECT_EQ(Inside_Object({0.05, 0, 0}, sweep), 1);
    Destroy_Object_List(sweep);
    Sphere_Sweep* cubic = Make_Sweep(
        SWEEP_B_SPLINE, {{{0, 0, 0}, 1}, {{0.1, 0, 0}, 1}, {{0.2, 0, 0}, 1}, {{0.3, 0, 0}, 1}});
    EXPECT_EQ(Inside_Object({0.15, 0.1, 0}, cubic), 1);
    Destroy_Object_List(cubic);
}

TEST(SphereSweepIntersections, ALoopingSegmentKeepsMoreThanTwelveHits) {
    // A nearly planar Catmull-Rom segment doubling back on itself (its x runs
    // like the Chebyshev polynomial T3) under big spheres, and rays tilted
    // about 1e-7 from the plane's normal through it: where the ray runs
    // nearly square to the curve every root of the envelope polynomial gives
    // the two hits of its sphere.
    Random_Generator().seed(3514722);
    bool found = false;
    for (int trial = 0; trial < 2000 && !found; trial++) {
        std::vector<Sphere_Sweep_Sphere> spheres;
        const double xs[4] = {-35, -1, 1, 35};
        for (double x : xs)
            spheres.push_back({{x + Uniform(-0.05, 0.05), Uniform(-0.3, 0.3), Uniform(-1e-8, 1e-8)},
                               2.0 + Uniform(-0.1, 0.1)});
        Sphere_Sweep* sweep = Make_Sweep(SWEEP_CATMULL_ROM, spheres);
        const double tilt = Uniform(0.5e-7, 2e-7), angle = Uniform(0, 2 * M_PI);
        const Ray ray = Make_Ray({Uniform(-0.3, 0.3), Uniform(-0.3, 0.3), 10},
                                 VNormalize({tilt * std::cos(angle), tilt * std::sin(angle), -1}));
        // Exactly as many entries as a segment may write, so that
        // AddressSanitizer sees any write past them.
        std::unique_ptr<Sphere_Sweep_Intersection[]> buffer(
            new Sphere_Sweep_Intersection[SWEEP_SEGMENT_HIT_CAPACITY]);
        const int n =
            Intersect_Sweep_Segment(ray.Origin, ray.Direction, sweep->Segments[0], buffer.get());
        if (n > 12) {
            found = true;
            // Every hit lies on a sphere of the segment.
            for (int k = 0; k < n; k++) {
                double nearest = 1e300;
                for (int s = 0; s <= 20000; s++) {
                    const Sphere_Sweep_Sphere sphere =
                        Spline_Sphere(SWEEP_CATMULL_ROM, spheres, 0, s / 20000.0);
                    nearest = std::min(
                        nearest,
                        std::fabs(VDistance(buffer[k].Point, sphere.Centre) - sphere.Radius));
                }
                EXPECT_LT(nearest, 1e-4) << "hit " << k;
            }
            // All of them take part: the sweep's own hits are the union's
            // entry and exit along the ray.
            auto f = [&](double depth) {
                return Union_Distance(SWEEP_CATMULL_ROM, spheres,
                                      VAddScaled(ray.Origin, depth, ray.Direction));
            };
            std::vector<double> expected;
            ASSERT_TRUE(Sampled_Zeros(f, 0, 14, 1400, 1e-3, expected));
            EXPECT_TRUE(Same_Depths(Sorted_Depths(sweep, ray), expected, 1e-5))
                << "trial " << trial;
        }
        Destroy_Object_List(sweep);
    }
    EXPECT_TRUE(found);
}

TEST(SphereSweepObjects, TransformsFoldIntoTheSpheresOrTheOwnTransform) {
    const std::vector<Sphere_Sweep_Sphere> spheres = {{{0, 0, 0}, 1}, {{2, 0, 0}, 1}};
    Sphere_Sweep* sweep = Make_Sweep(SWEEP_LINEAR, spheres);
    Transform t;
    Scaling_Transform(&t, {2, 2, 2});
    Scale_Object(sweep, {2, 2, 2}, &t);
    EXPECT_EQ(sweep->Own_Transform, nullptr);
    EXPECT_EQ(sweep->Modeling_Spheres[1].Radius, 2);
    EXPECT_TRUE(Vectors_Near(sweep->Modeling_Spheres[1].Centre, {4, 0, 0}, 0));
    Translation_Transform(&t, {0, 1, 0});
    Translate_Object(sweep, {0, 1, 0}, &t);
    Rotation_Transform(&t, {0, 0, 90});
    Rotate_Object(sweep, {0, 0, 90}, &t);
    EXPECT_EQ(sweep->Own_Transform, nullptr);
    EXPECT_TRUE(Vectors_Near(sweep->Modeling_Spheres[1].Centre, {-1, 4, 0}, 1e-12));
    EXPECT_TRUE(Vectors_Near(sweep->Segments[0].End_Sphere.Centre, {-1, 4, 0}, 1e-12));
    Destroy_Object_List(sweep);

    // A non-uniform scale keeps the spheres and scales depths: 3 units along
    // the local ray are 6 in the world.
    Sphere_Sweep* stretched = Make_Sweep(SWEEP_LINEAR, spheres);
    Scaling_Transform(&t, {1, 2, 1});
    Scale_Object(stretched, {1, 2, 1}, &t);
    ASSERT_NE(stretched->Own_Transform, nullptr);
    EXPECT_EQ(stretched->Modeling_Spheres[1].Radius, 1);
    const Trace_Result hit = Trace(stretched, {1, 8, 0}, {0, -1, 0});
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.depth, 6, 1e-9);
    EXPECT_TRUE(Vectors_Near(hit.normal, {0, 1, 0}, 1e-9));
    EXPECT_TRUE(In_Box(stretched->Bounding_Box, hit.point));

    // A copy has its own spheres and segments and the same transform.
    Object* copy = Copy_Object(stretched);
    Sphere_Sweep* twin = static_cast<Sphere_Sweep*>(copy);
    EXPECT_NE(twin->Modeling_Spheres, stretched->Modeling_Spheres);
    EXPECT_NE(twin->Segments, stretched->Segments);
    const Trace_Result copied = Trace(copy, {1, 8, 0}, {0, -1, 0});
    EXPECT_TRUE(copied.hit && Vectors_Near(copied.point, hit.point, 1e-12));
    Destroy_Object_List(copy);
    Destroy_Object_List(stretched);
}

TEST(SphereSweepIntersections, DepthToleranceClipsAndCounters) {
    Sphere_Sweep* sweep = Make_Sweep(SWEEP_LINEAR, {{{0, 0, 0}, 1}, {{2, 0, 0}, 1}});
    const uint64_t tests = Stats[STAT_SPHERE_SWEEP_TESTS],
                   successes = Stats[Successes_Of(STAT_SPHERE_SWEEP_TESTS)];
    EXPECT_TRUE(Sorted_Depths(sweep, Make_Ray({1, 5, 0}, {1, 0, 0})).empty());  // a miss
    EXPECT_EQ(Stats[STAT_SPHERE_SWEEP_TESTS], tests + 1);
    EXPECT_EQ(Stats[Successes_Of(STAT_SPHERE_SWEEP_TESTS)], successes);
    // A hit at exactly the tolerance is not reported.
    sweep->Depth_Tolerance = 4;
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sweep, Make_Ray({1, 5, 0}, {0, -1, 0})), {6}, 1e-12));
    sweep->Depth_Tolerance = 1e-6;
    Clip_By_Plane(sweep, {0, 1, 0}, 0);
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sweep, Make_Ray({1, 5, 0}, {0, -1, 0})), {6}, 1e-12));
    Destroy_Object_List(sweep);
}

}  // namespace
