// The lathe: the scene checks of a square-profile ring; random rays of every
// spline kind against the profile sampled along each segment; a profile of
// 40000 distinct radii and heights against a segment-by-segment cone test;
// inside tests against the crossings of a sampled profile; normals against
// the surface's tangents; uv; copies; and the fatal errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/istack.h"
#include "render/statistics.h"
#include "shapes/bcyl.h"
#include "shapes/lathe.h"
#include "swept_test_helpers.h"

namespace {

// Gives back a lathe ready to trace, which the caller frees with Destroy_Object_List. With
// every_hit it is marked as a CSG child, so that the hits behind the nearest one can be compared
// too; sturm sets the flag for the other root solver. Both marks are set after the segments and
// the box are computed.
Lathe* Make_Lathe(int kind, const std::vector<UV_Vector>& points, bool every_hit = false,
                  bool sturm = false) {
    Lathe* lathe = Create_Lathe();
    lathe->Spline_Type = kind;
    // Number goes in as the count of points. Compute_Lathe replaces it with the count of segments,
    // so code that runs later must not read it as the length of the point list.
    lathe->Number = static_cast<int>(points.size());
    Compute_Lathe(lathe, points.data());
    Compute_Lathe_BBox(lathe);
    if (every_hit) lathe->Type |= KIND_CSG_CHILD;
    if (sturm) lathe->Flags |= FLAG_STURM;
    return lathe;
}

// The profile point of segment i at t, evaluated from the points in the
// textbook forms of each spline.
UV_Vector Profile_Point(int kind, const std::vector<UV_Vector>& p, int i, double t) {
    // Weighted sum of up to four points. The linear and quadratic forms fill the unused places
    // with weight 0 and the zero point.
    auto mix = [](double w0, UV_Vector a, double w1, UV_Vector b, double w2, UV_Vector c, double w3,
                  UV_Vector d) {
        return UV_Vector{w0 * a.u + w1 * b.u + w2 * c.u + w3 * d.u,
                         w0 * a.v + w1 * b.v + w2 * c.v + w3 * d.v};
    };
    const UV_Vector zero{0, 0};
    switch (kind) {
    case LINEAR_SPLINE:
        return mix(1 - t, p[i], t, p[i + 1], 0, zero, 0, zero);
    // The weights add up to 1: at t = 0.5 they are −0.125, 0.75 and 0.375.
    case QUADRATIC_SPLINE:  // through p[i+1] and p[i+2], slope (p[i+2] − p[i]) / 2
        return mix(0.5 * t * t - 0.5 * t, p[i], 1 - t * t, p[i + 1], 0.5 * t * t + 0.5 * t,
                   p[i + 2], 0, zero);
    // Runs from p[i+1] at t = 0 to p[i+2] at t = 1, with p[i] and p[i+3] shaping the slopes at the
    // ends. At t = 0.5 the weights are −0.0625, 0.5625, 0.5625 and −0.0625.
    case CUBIC_SPLINE: {
        const double t2 = t * t, t3 = t2 * t;
        return mix(0.5 * (-t + 2 * t2 - t3), p[i], 0.5 * (2 - 5 * t2 + 3 * t3), p[i + 1],
                   0.5 * (t + 4 * t2 - 3 * t3), p[i + 2], 0.5 * (-t2 + t3), p[i + 3]);
    }
    // Segments share no points: segment i owns p[4i] to p[4i+3], so a connected profile has to
    // repeat its joints.
    default: {  // Bezier, from p[4i+3] at t = 0 to p[4i] at t = 1
        const double s = 1 - t;
        return mix(t * t * t, p[4 * i], 3 * t * t * s, p[4 * i + 1], 3 * t * s * s, p[4 * i + 2],
                   s * s * s, p[4 * i + 3]);
    }
    }
}

// Linear segments need one point ahead, quadratic ones two and cubic ones three, while Bezier
// segments take four points of their own. Six linear points give 5 segments, seven cubic points
// give 4 and eight Bezier points give 2. The division drops an incomplete Bezier group, so three
// points give 0.
int Segments_Of(int kind, int points) {
    return kind == LINEAR_SPLINE      ? points - 1
           : kind == QUADRATIC_SPLINE ? points - 2
           : kind == CUBIC_SPLINE     ? points - 3
                                      : points / 4;
}

// The world depths at which the ray meets the profile: per segment, the
// parameters where the ray's distance from the axis at the profile's height
// equals the profile's radius, found by sampling t.
bool Sampled_Lathe_Depths(int kind, const std::vector<UV_Vector>& p, const Transform* placement,
                          const Ray& ray, std::vector<double>& depths) {
    // The ray is taken into the lathe's own space, where the axis is y. A false return means that
    // the ray can't be judged reliably, not that it misses; the caller then skips the trial.
    Vector P, d;
    Inverse_Transform_Point(P, ray.Origin, placement);
    Inverse_Transform_Direction(d, ray.Direction, placement);
    // The inverse transform can change the length of the direction. Depths are measured along the
    // unit vector and divided by this length to get world depths: under a uniform scaling by 2 the
    // length is 0.5, and an object depth of 3 becomes 6.
    const double length = VLength(d);
    d = VScale(d, 1 / length);
    depths.clear();
    for (int i = 0; i < Segments_Of(kind, static_cast<int>(p.size())); i++) {
        // Depth at which the ray reaches the height of the profile point at t. It divides by d.y,
        // so the ray must not be level in the lathe's space.
        auto depth_at = [&](double t) { return (Profile_Point(kind, p, i, t).v - P.y) / d.y; };
        // Zero where the ray, at the profile point's height, is as far from the axis as the
        // profile. Comparing squares needs no square root.
        auto f = [&](double t) {
            const Vector q = VAddScaled(P, depth_at(t), d);
            const double r = Profile_Point(kind, p, i, t).u;
            return q.x * q.x + q.z * q.z - r * r;
        };
        std::vector<double> ts;
        if (!Sampled_Zeros(f, 0.0, 1.0, 2000, 1e-3, ts)) return false;
        for (double t : ts) {
            if (t < 1e-6 || t > 1 - 1e-6) return false;  // at a joint: counted twice or not
            const double depth = depth_at(t) / length;
            // Zeros behind the origin come out with negative depths and are dropped here, together
            // with those right at the start of the ray.
            if (depth > 1e-4 && depth < 1e7) depths.push_back(depth);
        }
    }
    depths = Sorted(depths);
    return true;
}

TEST(LatheSceneChecks, SquareRingTracesAndInsideTests) {
    // lathe{linear_spline 5, <1,0>, <2,0>, <2,1>, <1,1>, <1,0>}
    Lathe* lathe = Make_Lathe(LINEAR_SPLINE, {{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}});
    // The ring fills radii 1 to 2 and heights 0 to 1. A ray along z from −5 therefore meets the
    // outer wall at z = −2, and one starting in the hole meets the inner wall at z = 1, where the
    // outward normal points back to the axis.
    const struct {
        Vector origin, direction, point, normal;
    } traces[] = {
        {{0, 0.5, -5}, {0, 0, 1}, {0, 0.5, -2}, {0, 0, -1}},
        {{0, 0.5, 0}, {0, 0, 1}, {0, 0.5, 1}, {0, 0, -1}},  // from the hole, the inner wall
        {{1.5, 5, 0}, {0, -1, 0}, {1.5, 1, 0}, {0, 1, 0}},
        {{1.5, -5, 0}, {0, 1, 0}, {1.5, 0, 0}, {0, -1, 0}},
    };
    for (const auto& c : traces) {
        const Trace_Result result = Trace(lathe, c.origin, c.direction);
        ASSERT_TRUE(result.hit);
        EXPECT_TRUE(Vectors_Near(result.point, c.point, 1e-9));
        EXPECT_TRUE(Vectors_Near(result.normal, c.normal, 1e-9));
    }
    EXPECT_FALSE(Trace(lathe, {0, 5, 0}, {0, -1, 0}).hit);  // down the hole
    EXPECT_EQ(Inside_Object({0, 0.5, -1.5}, lathe), 1);
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, lathe), 0);
    // Points on the bounds pass the quick tests.
    EXPECT_EQ(Inside_Object({1.5, 0.5, 0}, lathe), 1);
    EXPECT_EQ(Inside_Object({0, 0.5, -2.5}, lathe), 0);
    // Inversion swaps the answers: the point inside the ring at radius 1.5 now counts as outside.
    Invert_Object(lathe);
    EXPECT_EQ(Inside_Object({0, 0.5, -1.5}, lathe), 0);
    Destroy_Object_List(lathe);
}

// Four variants of each kind: 0 compares the nearest hit alone, 1 every hit, 2 every hit with the
// Sturm flag, and 3 every hit under a random scaling and rotation.
TEST(LatheIntersections, EverySplineKindMatchesTheSampledProfile) {
    // The fixed seed repeats the same profiles, placements and rays, so a trial number in a
    // failure message can be found again.
    Random_Generator().seed(35122);
    const struct {
        int kind, points;
    } kinds[] = {{LINEAR_SPLINE, 6}, {QUADRATIC_SPLINE, 6}, {CUBIC_SPLINE, 7}, {BEZIER_SPLINE, 8}};
    int compared = 0;
    for (const auto& k : kinds)
        for (int variant = 0; variant < 4; variant++) {
            std::vector<UV_Vector> points;
            for (int i = 0; i < k.points; i++)
                points.push_back({Uniform(0.3, 2.0), Uniform(-1.5, 1.5)});
            const bool every_hit = variant != 0, sturm = variant == 2;
            Lathe* lathe = Make_Lathe(k.kind, points, every_hit, sturm);
            Transform placement;
            if (variant == 3) {
                Transform step;
                Scaling_Transform(&placement, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
                Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
                Combine_Transforms(&placement, &step);
                // The same placement goes to the sampled reference, so both sides describe one
                // surface.
                Transform_Object(lathe, &placement);
            } else {
                // Scaling by 1 makes an identity, so that the reference has a valid placement to
                // invert in the untransformed variants too.
                Scaling_Transform(&placement, {1, 1, 1});
            }
            for (int trial = 0; trial < 150; trial++) {
                // The distance is drawn before the direction, whatever order
                // the compiler evaluates arguments in.
                const double distance = Uniform(3, 6);
                const Vector origin = VScale(Random_Unit(), distance);
                // The targets fill a cube whose corners lie about 2.6 from the centre, and the
                // origins are at least 3 away, so the vector between them is never zero and can be
                // normalized.
                const Vector target = {Uniform(-1.5, 1.5), Uniform(-1.5, 1.5), Uniform(-1.5, 1.5)};
                const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
                std::vector<double> expected;
                // Skipped rays add nothing to the compared count, whose lower bound at the end
                // keeps the test from passing with hardly any rays judged.
                if (!Sampled_Lathe_Depths(k.kind, points, &placement, ray, expected)) continue;
                std::vector<double> found = Sorted_Depths(lathe, ray);
                if (!every_hit) {
                    // Outside CSG only the nearest hit is guaranteed.
                    if (!expected.empty()) expected.resize(1);
                    if (!found.empty()) found.resize(1);
                }
                ASSERT_TRUE(Same_Depths(found, expected, 1e-6))
                    << "kind " << k.kind << " variant " << variant << " trial " << trial;
                // Checks each reported hit by itself: it lies in the bounding box, and its point
                // agrees with its depth along the ray.
                for (const Intersection& hit : All_Hits(lathe, ray)) {
                    EXPECT_TRUE(In_Box(lathe->Bounding_Box, hit.Point));
                    EXPECT_TRUE(Vectors_Near(hit.Point,
                                             VAddScaled(ray.Origin, hit.Depth, ray.Direction),
                                             1e-12 * (1 + hit.Depth)));
                }
                compared += static_cast<int>(expected.size());
            }
            Destroy_Object_List(lathe);
        }
    EXPECT_GT(compared, 1000);
}

TEST(LatheIntersections, FortyThousandDistinctRadiiMatchASegmentBySegmentConeTest) {
    // More distinct radii and heights than a 16-bit index holds: a wavy
    // column of cone frusta r = 1 + 0.3 sin h, 200 high.
    constexpr int POINTS = 40000;
    std::vector<UV_Vector> points(POINTS);
    for (int i = 0; i < POINTS; i++) {
        const double h = i * 0.005;
        // Heights rise by 0.005 to 199.995. The small ramp, at most 0.004, keeps radii apart where
        // the wave comes back to nearly the same value.
        points[i] = {1.0 + 0.3 * std::sin(h) + i * 1e-7, h};
    }
    Lathe* lathe = Make_Lathe(LINEAR_SPLINE, points, true);
    // Without these two counts above the largest signed 16-bit value, the test would no longer
    // exercise large indices.
    ASSERT_GT(lathe->Spline->Cylinders->Radius_Count, 32767);
    ASSERT_GT(lathe->Spline->Cylinders->Height_Count, 32767);

    Random_Generator().seed(40000);
    int hits = 0;
    for (int trial = 0; trial < 1000; trial++) {
        const Vector origin = {Uniform(-3, 3), Uniform(-10, 210), -6};
        const Vector target = {Uniform(-1.5, 1.5), Uniform(0, 200), Uniform(-1.5, 1.5)};
        const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
        // Each segment is a cone frustum: the ray point at height h(t) has
        // distance r(t) from the axis, a quadratic in the depth.
        std::vector<double> expected;
        // The lathe has no transform here, so the world ray serves directly as the ray in its own
        // space.
        const Vector& P = ray.Origin;
        const Vector& d = ray.Direction;
        for (int i = 0; i + 1 < POINTS; i++) {
            const double r0 = points[i].u, dr = points[i + 1].u - r0;
            const double h0 = points[i].v, dh = points[i + 1].v - h0;
            // t(k) = (P.y + k d.y − h0) / dh, radius r0 + dr·t(k).
            const double m = dr * d.y / dh, q = r0 + dr * (P.y - h0) / dh;
            // Setting the squared distance from the axis equal to (q + m·k)² and collecting powers
            // of k gives A·k² + B·k + C = 0.
            const double A = d.x * d.x + d.z * d.z - m * m;
            const double B = 2 * (P.x * d.x + P.z * d.z - m * q);
            const double C = P.x * P.x + P.z * P.z - q * q;
            const double disc = B * B - 4 * A * C;
            if (disc < 0) continue;
            for (double k : {(-B - std::sqrt(disc)) / (2 * A), (-B + std::sqrt(disc)) / (2 * A)}) {
                const double t = (P.y + k * d.y - h0) / dh;
                // Squaring also lets in the mirrored half of the cone, where q + m·k is negative;
                // the last condition removes it. The range of t keeps the hit within this
                // segment's heights.
                if (t >= 0 && t <= 1 && k > 1e-4 && q + m * k >= 0) expected.push_back(k);
            }
        }
        const std::vector<double> found = Sorted_Depths(lathe, ray);
        ASSERT_TRUE(Same_Depths(found, Sorted(expected), 1e-6)) << "trial " << trial;
        hits += static_cast<int>(found.size());
    }
    EXPECT_GT(hits, 500);
    Destroy_Object_List(lathe);
}

TEST(LatheInside, AgreesWithTheCrossingsOfTheSampledProfile) {
    Random_Generator().seed(35123);
    for (int kind : {LINEAR_SPLINE, BEZIER_SPLINE}) {
        // Closed profiles: a polygon, and Bezier segments ending where the next begins.
        std::vector<UV_Vector> points;
        // The corners lie on a circle of radius 0.8 about radius 1.5, so the profile stays at
        // radii between 0.7 and 2.3, clear of the axis.
        const int corners = 7;
        for (int i = 0; i < corners; i++) {
            const double angle = 2 * M_PI * i / corners;
            points.push_back({1.5 + 0.8 * std::cos(angle), 0.8 * std::sin(angle)});
        }
        if (kind == LINEAR_SPLINE) {
            // Repeating the first corner closes the polygon: 8 points give 7 segments.
            points.push_back(points[0]);
        } else {
            std::vector<UV_Vector> bezier;
            // Each side becomes four control points. The outer two are the corners themselves,
            // which keeps the outline closed, and the inner two are moved by up to 0.2 from them
            // to bend the side. Seven sides make 28 points.
            for (int i = 0; i < corners; i++) {
                const UV_Vector a = points[i], b = points[(i + 1) % corners];
                bezier.push_back(a);
                bezier.push_back({a.u + Uniform(-0.2, 0.2), a.v + Uniform(-0.2, 0.2)});
                bezier.push_back({b.u + Uniform(-0.2, 0.2), b.v + Uniform(-0.2, 0.2)});
                bezier.push_back(b);
            }
            points = bezier;
        }
        Lathe* lathe = Make_Lathe(kind, points);
        // Number holds the segment count by now, 7 for both kinds.
        const int segments = lathe->Number;
        // The sampled profile as edges in the (radius, height) plane.
        std::vector<std::pair<UV_Vector, UV_Vector>> edges;
        for (int i = 0; i < segments; i++)
            for (int s = 0; s < 400; s++)
                edges.push_back({Profile_Point(kind, points, i, s / 400.0),
                                 Profile_Point(kind, points, i, (s + 1) / 400.0)});
        int inside_count = 0;
        for (int trial = 0; trial < 3000; trial++) {
            const Vector p = {Uniform(-2.5, 2.5), Uniform(-1.2, 1.2), Uniform(-2.5, 2.5)};
            // The solid is the same all round the axis, so radius and height decide whether a
            // point is inside.
            const double r = std::hypot(p.x, p.z);
            bool inside = false, near_edge = false;
            for (const auto& [a, b] : edges) {
                // The chords only approximate a curved profile, so points close to it are left
                // out. Testing the start of each edge is enough: a polygon side of about 0.69 cut
                // into 400 has edges far shorter than 0.02.
                if (std::hypot(a.u - r, a.v - p.y) < 0.02) near_edge = true;
                // Even-odd rule: each edge crossed on the way outward from radius r flips the
                // answer. An edge counts when exactly one end is above the height, so a level edge
                // is passed over before the division by b.v − a.v, and a shared end isn't counted
                // twice.
                if ((a.v > p.y) != (b.v > p.y) && r < a.u + (p.y - a.v) * (b.u - a.u) / (b.v - a.v))
                    inside = !inside;
            }
            if (near_edge) continue;
            EXPECT_EQ(Inside_Object(p, lathe), inside ? 1 : 0)
                << "kind " << kind << " trial " << trial;
            inside_count += inside;
        }
        EXPECT_GT(inside_count, 200);
        Destroy_Object_List(lathe);
    }
}

TEST(LatheNormals, AreNormalToTheProfileAndTheTurn) {
    Random_Generator().seed(35124);
    const std::vector<UV_Vector> points = {
        {0.5, -1}, {1.5, -0.5}, {1.0, 0.3}, {1.8, 1.0}, {0.7, 1.4}};
    Lathe* lathe = Make_Lathe(CUBIC_SPLINE, points, true);
    Transform placement, step;
    // The unequal factors matter: a normal carried over like an ordinary direction would no longer
    // be perpendicular to the surface.
    Scaling_Transform(&placement, {1.5, 0.7, 1.2});
    Rotation_Transform(&step, {20, 40, 60});
    Combine_Transforms(&placement, &step);
    Transform_Object(lathe, &placement);
    int checked = 0;
    for (int trial = 0; trial < 300; trial++) {
        const Vector origin = VScale(Random_Unit(), 6);
        const Ray ray = Make_Ray(
            origin,
            VNormalize(VSub(Vector{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)}, origin)));
        for (const Intersection& hit : All_Hits(lathe, ray)) {
            Vector normal;
            Object_Normal(normal, lathe, &hit);
            // World tangents: along the profile (finite difference) and round the axis.
            const int i = hit.Private_Int_1;
            const double t = hit.Private_Double, h = 1e-6;
            Vector p;
            Inverse_Transform_Point(p, hit.Point, &placement);
            const double rho = std::hypot(p.x, p.z);
            const UV_Vector a = Profile_Point(CUBIC_SPLINE, points, i, t - h),
                            b = Profile_Point(CUBIC_SPLINE, points, i, t + h);
            // The change of radius is laid along the outward direction (p.x / rho, p.z / rho) and
            // the change of height along y.
            Vector along = {(b.u - a.u) * p.x / rho, b.v - a.v, (b.u - a.u) * p.z / rho};
            // The outward direction turned by a quarter about the axis: for p = (1, 0, 0) it is
            // (0, 0, 1).
            Vector round = {-p.z, 0, p.x};
            Transform_Direction(along, along, &placement);
            Transform_Direction(round, round, &placement);
            EXPECT_NEAR(VLength(normal), 1.0, 1e-12);
            // Looser than the next check, because this tangent comes from a finite difference
            // while the one round the axis is exact. Neither check depends on which way the normal
            // points.
            EXPECT_LT(std::fabs(VDot(normal, VNormalize(along))), 1e-6);
            EXPECT_LT(std::fabs(VDot(normal, VNormalize(round))), 1e-9);
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
    Destroy_Object_List(lathe);
}

TEST(LatheUV, RunsRoundTheAxisAndAlongTheSegments) {
    // A Bezier segment runs from its fourth control point (t = 0) to its first.
    Lathe* lathe = Make_Lathe(
        BEZIER_SPLINE, {{1, 2}, {1, 1.5}, {1, 0.5}, {1, 0}, {0, 0}, {0.3, 0}, {0.6, 0}, {1, 0}});
    const struct {
        Vector point;
        int segment;
        double t;
        UV_Vector uv;
    } cases[] = {
        {{1, 0, 0}, 0, 0.0, {0, 0}},       {{0, 0, 1}, 0, 0.5, {0.25, 0.25}},
        {{-1, 0, 0}, 1, 0.5, {0.5, 0.75}}, {{0, 0, -1}, 1, 1.0, {0.75, 1.0}},
        {{0, 0, 0}, 1, 1.0, {0, 1.0}},  // on the axis u is 0
    };
    for (const auto& c : cases) {
        // The hit is filled in by hand with the point, segment and parameter, without tracing a
        // ray.
        Intersection hit;
        hit.Point = c.point;
        hit.Private_Int_1 = c.segment;
        hit.Private_Double = c.t;
        UV_Vector uv;
        Object_UV_Coordinates(uv, lathe, &hit);
        EXPECT_NEAR(uv.u, c.uv.u, 1e-12);
        EXPECT_NEAR(uv.v, c.uv.v, 1e-12);
    }
    // On the axis the normal is +y.
    Intersection hit;
    // The second segment ends on the axis at t = 1, where there is no outward direction to build a
    // normal from. The tolerance of 0 asks for exactly +y.
    hit.Point = {0, 0, 0};
    hit.Private_Int_1 = 1;
    hit.Private_Double = 1.0;
    Vector normal;
    Object_Normal(normal, lathe, &hit);
    EXPECT_TRUE(Vectors_Near(normal, {0, 1, 0}, 0));
    Destroy_Object_List(lathe);
}

TEST(LatheObjects, CopiesShareTheSegmentsAndTraceAlike) {
    Lathe* lathe = Make_Lathe(QUADRATIC_SPLINE, {{1, -1}, {1, 0}, {1.5, 0.5}, {1, 1}, {1, 2}});
    Object* copy = Copy_Object(lathe);
    // The copy points to the same segments and raises their reference count instead of duplicating
    // them.
    EXPECT_EQ(static_cast<Lathe*>(copy)->Spline, lathe->Spline);
    EXPECT_EQ(lathe->Spline->References, 2);
    Transform shift;
    Translation_Transform(&shift, {3, 0, 0});
    // Moving the copy must leave the shared segments alone; the original is traced afterwards at
    // its old place to show it.
    Translate_Object(copy, {3, 0, 0}, &shift);
    const Trace_Result original = Trace(lathe, {0, 0.5, -5}, {0, 0, 1});
    const Trace_Result moved = Trace(copy, {3, 0.5, -5}, {0, 0, 1});
    ASSERT_TRUE(original.hit && moved.hit);
    EXPECT_TRUE(Vectors_Near(VAdd(original.point, {3, 0, 0}), moved.point, 1e-9));
    EXPECT_TRUE(Vectors_Near(original.normal, moved.normal, 1e-9));
    EXPECT_TRUE(In_Box(copy->Bounding_Box, moved.point));
    Destroy_Object_List(copy);
    // Destroying the copy gives up one reference, and the segments stay alive for the original.
    EXPECT_EQ(lathe->Spline->References, 1);
    Destroy_Object_List(lathe);
}

TEST(LatheObjects, CountsTestsAndBoundsAndDropsClippedAndNearHits) {
    Lathe* lathe = Make_Lathe(LINEAR_SPLINE, {{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}}, true);
    // The counters are global and keep the counts of earlier tests, so differences from these
    // values are compared.
    const uint64_t tests = Stats[STAT_LATHE_TESTS],
                   successes = Stats[Successes_Of(STAT_LATHE_TESTS)];
    const uint64_t bound_successes = Stats[Successes_Of(STAT_LATHE_BOUND_TESTS)];
    // The ray crosses the outer and inner walls on both sides, at depths 3, 4, 6 and 7.
    EXPECT_EQ(Hit_Depths(lathe, Make_Ray({0, 0.5, -5}, {0, 0, 1})).size(), 4u);
    EXPECT_TRUE(Hit_Depths(lathe, Make_Ray({0, 5, -5}, {0, 0, 1})).empty());  // above it
    // Both rays count as tests, but the one above the ring fails the bounds and adds no success to
    // either counter.
    EXPECT_EQ(Stats[STAT_LATHE_TESTS], tests + 2);
    EXPECT_EQ(Stats[Successes_Of(STAT_LATHE_TESTS)], successes + 1);
    EXPECT_EQ(Stats[Successes_Of(STAT_LATHE_BOUND_TESTS)], bound_successes + 1);
    // A ray starting on the outer wall does not meet its own start.
    EXPECT_NEAR(Sorted_Depths(lathe, Make_Ray({0, 0.5, -2}, {0, 0, 1}))[0], 1.0, 1e-9);
    // Clipped to z < 0, the hits beyond the axis are dropped.
    Clip_By_Plane(lathe, {0, 0, 1}, 0);
    // Depths 3 and 4 are the walls at z = −2 and −1; those at 6 and 7 lie at z = 1 and 2, on the
    // clipped side.
    EXPECT_TRUE(Same_Depths(Sorted_Depths(lathe, Make_Ray({0, 0.5, -5}, {0, 0, 1})), {3, 4}, 1e-9));
    Destroy_Object_List(lathe);
}

TEST(LatheErrors, SecondComputeAndEmptyProfilesAreFatal) {
    Lathe* lathe = Make_Lathe(LINEAR_SPLINE, {{1, 0}, {2, 1}});
    const UV_Vector points[2] = {{1, 0}, {2, 1}};
    // The first compute left the segment count here, so the point count is put back. The call then
    // differs from a valid first one just in having segments already.
    lathe->Number = 2;
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Lathe(lathe, points); }),
                          "Lathe segments are already defined."));
    Destroy_Object_List(lathe);
    Lathe* bezier = Create_Lathe();
    bezier->Spline_Type = BEZIER_SPLINE;
    // Three points make 3 / 4 = 0 Bezier segments, so the request for their memory has size zero
    // and is fatal.
    bezier->Number = 3;
    const std::string text = vyr_test::Fatal_Text_Of([&] { Compute_Lathe(bezier, points); });
    EXPECT_NE(text.find("Attempt to malloc zero size block"), std::string::npos) << text;
    // The failed compute must leave no segments behind, as the lathe is destroyed right after.
    EXPECT_EQ(bezier->Spline, nullptr);
    Destroy_Object_List(bezier);
}

}  // namespace
