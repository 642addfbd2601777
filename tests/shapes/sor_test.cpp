// The surface of revolution: the scene checks of a cylinder; random rays at
// random profiles against a dense sampling of an independent Hermite form of
// the squared radius; inside tests against the same form; normals against
// its gradient, also next to the axis; uv; the discs' limits; copies; and
// the fatal errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/statistics.h"
#include "shapes/sor.h"
#include "swept_test_helpers.h"

namespace {

// Checks surfaces of revolution against a Hermite form of the squared radius that is evaluated
// here, apart from the engine. Make_Sor sets the caps flag and the segment count before
// Compute_Sor, then computes the bounding box; the count is three less than the points, because
// the first and last only shape the slopes at the ends. With every_hit it marks the object as a
// CSG child, so that whole lists of hits can be compared. The random tests look for the zeros of
// x² + z² - r²(y) along each ray, while the others use shapes whose answers are easy to work out
// by hand.
Sor* Make_Sor(const std::vector<UV_Vector>& points, bool open = false, bool every_hit = false) {
    Sor* sor = Create_Sor();
    if (open) sor->Flags &= ~FLAG_CLOSED;
    sor->Number = static_cast<int>(points.size()) - 3;
    Compute_Sor(sor, points.data());
    Compute_Sor_BBox(sor);
    if (every_hit) sor->Type |= KIND_CSG_CHILD;
    return sor;
}

// r²(y) between points i + 1 and i + 2 in Hermite form: the squared radii
// at both ends and slopes 2 r k from the neighbouring points.
double Hermite_Radius_Squared(const std::vector<UV_Vector>& p, int i, double y) {
    const double h1 = p[i + 1].v, h2 = p[i + 2].v, L = h2 - h1;
    const double r1 = p[i + 1].u, r2 = p[i + 2].u;
    // The slope of r² is 2 r r', with r' taken from the chord between the two neighbouring points.
    // The chord's height must not be 0, which is the case that the fatal error test provokes.
    const double m1 = 2 * r1 * (p[i + 2].u - p[i].u) / (p[i + 2].v - p[i].v);
    const double m2 = 2 * r2 * (p[i + 3].u - p[i + 1].u) / (p[i + 3].v - p[i + 1].v);
    const double s = (y - h1) / L, s2 = s * s, s3 = s2 * s;
    // At s = 0 this is r1² and at s = 1 it is r2². The slopes are per unit of y, so they are
    // multiplied by L to fit the 0 to 1 range of s.
    return (2 * s3 - 3 * s2 + 1) * r1 * r1 + (s3 - 2 * s2 + s) * L * m1 +
           (-2 * s3 + 3 * s2) * r2 * r2 + (s3 - s2) * L * m2;
}

TEST(SorSceneChecks, CylinderTracesWithAndWithoutItsDiscs) {
    // sor{4, <1,-1>, <1,0>, <1,1>, <1,2>}
    const std::vector<UV_Vector> points = {{1, -1}, {1, 0}, {1, 1}, {1, 2}};
    Sor* sor = Make_Sor(points);
    Trace_Result t = Trace(sor, {0, 0.5, -5}, {0, 0, 1});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 0.5, -1}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {0, 0, -1}, 1e-12));
    t = Trace(sor, {0, 5, 0}, {0, -1, 0});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 1, 0}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {0, 1, 0}, 1e-12));
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, sor), 1);
    EXPECT_EQ(Inside_Object({0, 1.5, 0}, sor), 0);
    // Both limits are included: radius 1 and the top height 1. A prism leaves its upper height
    // out.
    EXPECT_EQ(Inside_Object({1, 1, 0}, sor), 1);  // on the rim
    Destroy_Object_List(sor);

    Sor* open = Make_Sor(points, true);
    // On the axis the ray is parallel to the side, so without the discs it meets nothing, and the
    // point stays at zero.
    t = Trace(open, {0, 5, 0}, {0, -1, 0});
    EXPECT_FALSE(t.hit);
    EXPECT_TRUE(Vectors_Near(t.point, {0, 0, 0}, 0));
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, open), 1);  // the discs play no part
    Destroy_Object_List(open);
}

TEST(SorIntersections, RandomProfilesMatchTheSampledHermiteForm) {
    Random_Generator().seed(35130);
    int compared = 0;
    for (int config = 0; config < 12; config++) {
        std::vector<UV_Vector> points;
        double h = -1.5;
        // Six points give three segments. Each height is above the last by at least 0.3, so no
        // chord in the Hermite form has height 0.
        for (int i = 0; i < 6; i++) {
            points.push_back({Uniform(0.3, 1.5), h});
            h += Uniform(0.3, 0.8);
        }
        // Every third profile is open. The Sturm flag goes by a cycle of four, so it falls on both
        // closed and open profiles.
        const bool closed = config % 3 != 2;
        Sor* sor = Make_Sor(points, !closed, true);
        if (config % 4 == 1) sor->Flags |= FLAG_STURM;
        Transform placement, step;
        Scaling_Transform(&placement, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
        Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
        Combine_Transforms(&placement, &step);
        Transform_Object(sor, &placement);
        const int segments = sor->Number;

        for (int trial = 0; trial < 80; trial++) {
            const Vector origin = VScale(Random_Unit(), Uniform(4, 8));
            const Vector target = {Uniform(-1, 1), Uniform(-1, 1.5), Uniform(-1, 1)};
            const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
            Vector P, d;
            Inverse_Transform_Point(P, ray.Origin, &placement);
            Inverse_Transform_Direction(d, ray.Direction, &placement);
            // d maps the world direction, so depths along it are world depths.
            std::vector<double> expected;
            // A nearly level ray is skipped, since the range of depths in each band comes from
            // dividing by d.y.
            bool usable = std::fabs(d.y) > 1e-3;
            for (int i = 0; usable && i < segments; i++) {
                const double y1 = points[i + 1].v, y2 = points[i + 2].v;
                const double k1 = (y1 - P.y) / d.y, k2 = (y2 - P.y) / d.y;
                // Positive outside the surface and negative inside, so each crossing of the side
                // in this band is a zero of f.
                auto f = [&](double k) {
                    const Vector q = VAddScaled(P, k, d);
                    return q.x * q.x + q.z * q.z - Hermite_Radius_Squared(points, i, q.y);
                };
                std::vector<double> zeros;
                // The two depths are put in order because a descending ray reaches the upper
                // height first. A ray is also given up if it passes close to the surface at the
                // end of a band, where rounding could place the crossing in either band, or on
                // either side of a disc's rim.
                usable = Sampled_Zeros(f, std::min(k1, k2), std::max(k1, k2), 3000, 1e-3, zeros) &&
                         std::fabs(f(k1)) > 1e-3 && std::fabs(f(k2)) > 1e-3;
                for (double k : zeros)
                    if (k > 1e-4) expected.push_back(k);
            }
            if (!usable) continue;
            if (closed) {
                // The lower disc lies at points[1] and takes its radius from segment 0. The upper
                // one lies at points[segments + 1] and uses the last segment: with three segments,
                // points[4] and segment 2.
                for (int end : {0, 1}) {
                    const int i = end == 0 ? 0 : segments - 1;
                    const double y = end == 0 ? points[1].v : points[segments + 1].v;
                    const double k = (y - P.y) / d.y;
                    const Vector q = VAddScaled(P, k, d);
                    if (k > 1e-4 && q.x * q.x + q.z * q.z <= Hermite_Radius_Squared(points, i, y))
                        expected.push_back(k);
                }
            }
            expected = Sorted(expected);
            // The closed-form cubic (no Sturm) is good to about 1e-5 where two
            // roots lie close.
            ASSERT_TRUE(Same_Depths(Sorted_Depths(sor, ray), expected, 1e-4))
                << "config " << config << " trial " << trial;
            compared += static_cast<int>(expected.size());
        }
        Destroy_Object_List(sor);
    }
    // Guards against a run in which nearly every ray was skipped or missed.
    EXPECT_GT(compared, 500);
}

TEST(SorInside, AgreesWithTheHermiteForm) {
    Random_Generator().seed(35131);
    const std::vector<UV_Vector> points = {{0.5, -1},  {1.0, -0.5}, {0.4, 0.2},
                                           {1.2, 0.9}, {0.8, 1.5},  {1.0, 2.0}};
    Sor* sor = Make_Sor(points);
    int inside_count = 0;
    for (int trial = 0; trial < 4000; trial++) {
        const Vector p = {Uniform(-1.5, 1.5), Uniform(-0.7, 1.7), Uniform(-1.5, 1.5)};
        // Bands include their lower height and not their upper one. Below -0.5 or from 1.5 up
        // there is no segment, and the point must be outside.
        const int segment = p.y < points[1].v   ? -1
                            : p.y < points[2].v ? 0
                            : p.y < points[3].v ? 1
                            : p.y < points[4].v ? 2
                                                : -1;
        const double r2 = p.x * p.x + p.z * p.z;
        const bool inside = segment >= 0 && r2 <= Hermite_Radius_Squared(points, segment, p.y);
        // Points practically on the surface are skipped, since rounding alone could decide them.
        if (segment >= 0 && std::fabs(r2 - Hermite_Radius_Squared(points, segment, p.y)) < 1e-9)
            continue;
        EXPECT_EQ(Inside_Object(p, sor), inside ? 1 : 0) << trial;
        inside_count += inside;
    }
    // Makes sure that the random points really fell on both sides of the question and not almost
    // all outside.
    EXPECT_GT(inside_count, 500);
    Invert_Object(sor);
    // On the axis at y = 0 the squared radius is about 0.31, so the origin was inside and
    // inverting the object must turn the answer round.
    EXPECT_EQ(Inside_Object({0, 0, 0}, sor), 0);
    Destroy_Object_List(sor);
}

TEST(SorNormals, FollowTheGradientAlsoNextToTheAxis) {
    Random_Generator().seed(35132);
    const std::vector<UV_Vector> points = {
        {0.5, -1}, {1.0, -0.5}, {0.4, 0.2}, {1.2, 0.9}, {0.8, 1.5}};
    Sor* sor = Make_Sor(points, false, true);
    int checked = 0;
    for (int trial = 0; trial < 200; trial++) {
        const Vector origin = VScale(Random_Unit(), 5);
        const Ray ray = Make_Ray(
            origin,
            VNormalize(
                VSub(Vector{Uniform(-0.5, 0.5), Uniform(-0.5, 0.9), Uniform(-0.5, 0.5)}, origin)));
        for (const Intersection& hit : All_Hits(sor, ray)) {
            // Only the side has a gradient to compare with; hits on the discs are passed over.
            if (hit.Private_Int_1 != SOR_SIDE) continue;
            Vector normal;
            Object_Normal(normal, sor, &hit);
            const Vector& p = hit.Point;
            // The segment number stored in the hit counts like the index of the Hermite form, from
            // 0 at the lowest band.
            const int i = hit.Private_Int_2;
            const double e = 1e-6;
            // A central difference over 2e-6 in y, so the engine's own derivative plays no part in
            // the expected normal.
            const double slope = (Hermite_Radius_Squared(points, i, p.y + e) -
                                  Hermite_Radius_Squared(points, i, p.y - e)) /
                                 (2 * e);
            // The surface is x² + z² - r²(y) = 0. Where the radius grows with height the slope is
            // positive, and the outward normal leans downwards.
            const Vector gradient = VNormalize({2 * p.x, -slope, 2 * p.z});
            EXPECT_TRUE(Vectors_Near(normal, gradient, 1e-6));
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
    Destroy_Object_List(sor);

    // A cone r = y from its apex: within 1e-4 of the axis the gradient still
    // gives the normal, and at the apex, where it vanishes, +y.
    Sor* cone = Make_Sor({{1, -1}, {0, 0}, {1, 1}, {2, 2}}, true);
    // Here r² comes out as exactly y², so the ray at x = 0.005 meets the side at y = 0.005. The
    // cone is open; with its top disc the ray would stop at y = 1.
    Trace_Result t = Trace(cone, {0.005, 5, 0}, {0, -1, 0});
    ASSERT_TRUE(t.hit);
    EXPECT_TRUE(Vectors_Near(t.point, {0.005, 0.005, 0}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, VNormalize({1, -1, 0}), 1e-9));
    // The hit at the apex is filled in by hand, with just the point, the kind and the segment,
    // instead of hoping that a ray lands exactly on it.
    Intersection apex;
    apex.Point = {0, 0, 0};
    apex.Private_Int_1 = SOR_SIDE;
    apex.Private_Int_2 = 0;
    Vector normal;
    Object_Normal(normal, cone, &apex);
    EXPECT_TRUE(Vectors_Near(normal, {0, 1, 0}, 0));
    Destroy_Object_List(cone);
}

TEST(SorUV, RunsFromTheBottomDiscUpTheSideToTheTopDisc) {
    Sor* sor = Make_Sor({{2, -1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}});  // radius 2, heights 0 to 2
    // v runs from -1 at the centre of the base disc to 0 at its rim, from 0 to 1 up the whole side
    // and not per segment, then to 2 at the centre of the top disc. At (0, 2, 1) the point is
    // halfway in on a radius of 2, so v is 1.5, and a quarter turn from +x towards +z makes u
    // 0.25.
    const struct {
        Vector point;
        int kind, segment;
        UV_Vector uv;
    } cases[] = {
        {{0, 0, 0}, SOR_BASE_DISC, 0, {0, -1}},    {{2, 0, 0}, SOR_BASE_DISC, 0, {0, 0}},
        {{0, 0, 2}, SOR_SIDE, 0, {0.25, 0}},       {{-2, 0.5, 0}, SOR_SIDE, 0, {0.5, 0.25}},
        {{0, 1.5, -2}, SOR_SIDE, 1, {0.75, 0.75}}, {{0, 2, 1}, SOR_CAP_DISC, 0, {0.25, 1.5}},
        {{0, 2, 0}, SOR_CAP_DISC, 0, {0, 2}},
    };
    for (const auto& c : cases) {
        // Only the fields that the uv mapping needs are set.
        Intersection hit;
        hit.Point = c.point;
        hit.Private_Int_1 = c.kind;
        hit.Private_Int_2 = c.segment;
        UV_Vector uv;
        Object_UV_Coordinates(uv, sor, &hit);
        EXPECT_NEAR(uv.u, c.uv.u, 1e-12);
        EXPECT_NEAR(uv.v, c.uv.v, 1e-12);
    }
    Destroy_Object_List(sor);
}

TEST(SorIntersections, DiscLimitsClipsAndCounters) {
    // The top disc's radius is 0: never hit, so the ray finds the side only.
    Sor* pointed = Make_Sor({{1, -1}, {1, 0}, {0, 1}, {0, 2}}, false, true);
    // The squared radius of the disc is at or below the 1e-4 limit. The ray, only 0.001 from the
    // axis, would pass right by its centre.
    EXPECT_LE(pointed->Cap_Radius_Squared, 1e-4);
    for (const Intersection& hit : All_Hits(pointed, Make_Ray({0.001, 5, 0}, {0, -1, 0})))
        EXPECT_NE(hit.Private_Int_1, SOR_CAP_DISC);
    Destroy_Object_List(pointed);

    Sor* sor = Make_Sor({{1, -1}, {1, 0}, {1, 1}, {1, 2}}, false, true);
    // A ray level with the discs meets the side only.
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sor, Make_Ray({-5, 0.5, 0}, {1, 0, 0})), {4, 6}, 1e-9));
    // The counters run on from earlier tests, so they are read first and compared by difference.
    // The next two rays add two tests but only one success: a ray with two hits counts once.
    const uint64_t tests = Stats[STAT_SOR_TESTS], successes = Stats[Successes_Of(STAT_SOR_TESTS)];
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sor, Make_Ray({0.5, 5, 0}, {0, -1, 0})), {4, 5}, 1e-9));
    EXPECT_TRUE(Sorted_Depths(sor, Make_Ray({5, 5, 0}, {0, -1, 0})).empty());
    EXPECT_EQ(Stats[STAT_SOR_TESTS], tests + 2);
    EXPECT_EQ(Stats[Successes_Of(STAT_SOR_TESTS)], successes + 1);
    // Keeps the part below y = 0.5, so the top disc at depth 4 goes and the base disc at depth 5
    // stays.
    Clip_By_Plane(sor, {0, 1, 0}, 0.5);
    EXPECT_TRUE(Same_Depths(Sorted_Depths(sor, Make_Ray({0.5, 5, 0}, {0, -1, 0})), {5}, 1e-9));
    Destroy_Object_List(sor);
}

TEST(SorBuilding, AWaistBelowTheAxisCountsAsRadiusZero) {
    // The end slopes pull r² below 0 in the middle of the band.
    Sor* sor = Make_Sor({{1, -1}, {0.05, 0}, {0.05, 1}, {1, 2}});
    // Both ends have r² = 0.0025, but the slopes of -0.0475 and 0.0475 pull the middle down:
    // 0.0025 - 2 * 0.125 * 0.0475 = -0.009375.
    EXPECT_LT(Hermite_Radius_Squared({{1, -1}, {0.05, 0}, {0.05, 1}, {1, 2}}, 0, 0.5), 0);
    // The smallest radius is held at 0 instead of coming from the root of a negative number, while
    // the largest is that of the two ends.
    EXPECT_EQ(sor->Radius1, 0);
    EXPECT_DOUBLE_EQ(sor->Radius2, 0.05);
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, sor), 0);
    // A root of a negative number would have shown up here as a box that isn't finite.
    EXPECT_TRUE(std::isfinite(sor->Bounding_Box.Lengths.x));
    Destroy_Object_List(sor);
}

TEST(SorObjects, CopiesShareTheSegments) {
    Sor* sor = Make_Sor({{1, -1}, {1, 0}, {1.5, 1}, {1, 2}});
    Object* copy = Copy_Object(sor);
    EXPECT_EQ(static_cast<Sor*>(copy)->Spline, sor->Spline);
    EXPECT_EQ(sor->Spline->References, 2);
    Transform scale;
    Scaling_Transform(&scale, {2, 2, 2});
    // Only the copy is scaled. The segments belong to both objects, so the scaling has to leave
    // them as they are or the first one would change with it.
    Scale_Object(copy, {2, 2, 2}, &scale);
    const Trace_Result a = Trace(sor, {0, 0.5, -5}, {0, 0, 1});
    // The same ray at twice the size, so the hit must lie at twice the point, and in the copy's
    // scaled box.
    const Trace_Result b = Trace(copy, {0, 1, -10}, {0, 0, 1});
    ASSERT_TRUE(a.hit && b.hit);
    EXPECT_TRUE(Vectors_Near(VScale(a.point, 2), b.point, 1e-9));
    EXPECT_TRUE(In_Box(copy->Bounding_Box, b.point));
    Destroy_Object_List(copy);
    // The segments outlive the copy, and the count is back to the one remaining owner.
    EXPECT_EQ(sor->Spline->References, 1);
    Destroy_Object_List(sor);
}

TEST(SorErrors, AreFatal) {
    // The chord through the neighbours of point 1 has height 0, so no slope can be formed there.
    const std::vector<UV_Vector> flat = {{1, 0}, {1, 1}, {1, 0}, {1, 2}};  // h2 = h0
    Sor* sor = Create_Sor();
    // Four points make one segment, set by hand because Make_Sor would run the failing build
    // itself.
    sor->Number = 1;
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Sor(sor, flat.data()); }),
                          "Incorrect point in surface of revolution."));
    Destroy_Object_List(sor);
    const std::vector<UV_Vector> good = {{1, -1}, {1, 0}, {1, 1}, {1, 2}};
    // The same points build without complaint the first time, so the second call can fail only
    // because the segments exist.
    sor = Make_Sor(good);
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Sor(sor, good.data()); }),
                          "Surface of revolution segments are already defined."));
    Destroy_Object_List(sor);
}

}  // namespace
