// The prism: the scene checks of a square prism with both sweeps; random
// rays at outlines of every spline kind (one with a hole), both sweeps,
// against a dense sampling of the solid from an independent evaluation of
// the outline; the caps and walls alone; normals against the wall's
// tangents; copies; and the fatal errors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shapes/prism.h"
#include "swept_test_helpers.h"

namespace {

// Checks prisms built from small outlines against answers worked out here without the engine's own
// formulas. Make_Prism must fill in the spline, sweep, heights, point count and caps flag before
// Compute_Prism runs, and only then asks for the bounding box. For the random rays, Star_Outline
// gives both the control points for the engine and a fine chain of edges for the same curve;
// Polyline_Prism_Depths crosses those edges and the caps, and the two lists of depths must agree.
// Tests with random input reseed the shared generator first, so a failing trial can be repeated.
Prism* Make_Prism(int spline, int sweep, double h1, double h2, const std::vector<UV_Vector>& points,
                  bool open = false) {
    Prism* prism = Create_Prism();
    prism->Spline_Type = spline;
    prism->Sweep_Type = sweep;
    prism->Height1 = h1;
    prism->Height2 = h2;
    prism->Number = static_cast<int>(points.size());
    if (open) prism->Flags &= ~FLAG_CLOSED;
    Compute_Prism(prism, points.data());
    Compute_Prism_BBox(prism);
    return prism;
}

// The first corner comes again at the end to close the outline. The pairs are x and z, so the
// walls stand at x = ±1 and z = ±1.
const std::vector<UV_Vector> SQUARE = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};

TEST(PrismSceneChecks, LinearAndConicSquares) {
    // prism{linear_sweep linear_spline 0, 1, 5, <-1,-1>, <1,-1>, <1,1>, <-1,1>, <-1,-1>}
    Prism* linear = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE);
    // At height 0.5 the ray from z = -5 meets the wall z = -1 first, and the normal faces back
    // towards the ray.
    Trace_Result t = Trace(linear, {0, 0.5, -5}, {0, 0, 1});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 0.5, -1}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {0, 0, -1}, 1e-12));
    // Straight down the axis, the cap at the upper height comes first.
    t = Trace(linear, {0, 5, 0}, {0, -1, 0});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 1, 0}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, {0, 1, 0}, 1e-12));
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, linear), 1);
    EXPECT_EQ(Inside_Object({0, 1, 0}, linear), 0);  // the upper height is excluded
    // The lower height counts as inside, so the range is half open: 0 <= y < 1.
    EXPECT_EQ(Inside_Object({0, 0, 0}, linear), 1);
    Destroy_Object_List(linear);

    // The same outline with conic_sweep and heights 0.5, 1.
    Prism* conic = Make_Prism(LINEAR_SPLINE, CONIC_SWEEP, 0.5, 1, SQUARE);
    // A conic sweep scales the outline by y, so at y = 0.75 the near wall stands at z = -0.75.
    // That wall is the plane z = -y; the solid widens upwards, so its outward normal leans down,
    // along (0, -1, -1).
    t = Trace(conic, {0, 0.75, -5}, {0, 0, 1});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 0.75, -0.75}, 1e-9));
    EXPECT_TRUE(Vectors_Near(t.normal, VNormalize({0, -1, -1}), 1e-12));
    t = Trace(conic, {0, 5, 0}, {0, -1, 0});
    EXPECT_TRUE(t.hit && Vectors_Near(t.point, {0, 1, 0}, 1e-9));
    EXPECT_EQ(Inside_Object({0, 0.75, 0}, conic), 1);
    // The origin lies below the lower height of 0.5.
    EXPECT_EQ(Inside_Object({0, 0, 0}, conic), 0);
    Destroy_Object_List(conic);
}

// A closed outline in the form the scene gives for each spline kind, and
// the curve it stands for, sampled independently as plane edges.
struct Outline {
    // In the order Compute_Prism reads them, with the extra control points and the closing point
    // included.
    std::vector<UV_Vector> points;
    // Start and end of each chord. Their order doesn't matter to the code that reads them, so the
    // edges of a hole can simply be appended.
    std::vector<std::pair<UV_Vector, UV_Vector>> edges;
};

UV_Vector Lerp(const UV_Vector& a, const UV_Vector& b, double t) {
    return {a.u + t * (b.u - a.u), a.v + t * (b.v - a.v)};
}

// Places the corners at equal angles round the origin with a random radius of 0.6 to 1.2 times the
// scale, so neighbouring corners can't cross over. One random number is drawn per corner, so a
// change in the corner count shifts every later draw of the test.
Outline Star_Outline(int spline, int corners, double scale, bool reversed) {
    std::vector<UV_Vector> p;
    for (int i = 0; i < corners; i++) {
        double angle = 2 * M_PI * i / corners;
        if (reversed) angle = -angle;
        const double r = scale * Uniform(0.6, 1.2);
        p.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    const int m = corners;
    // Wraps any index round the outline. The second modulo is needed because % keeps the sign:
    // with 7 corners, -1 % 7 is -1, and adding 7 gives corner 6.
    auto at = [&](int i) { return p[((i % m) + m) % m]; };
    Outline o;
    constexpr int STEPS = 300;
    // Cuts one segment of the curve into 300 chords. The end of a chord is computed just like the
    // start of the next, so no gap opens between them for a ray to slip through.
    auto sample = [&](auto curve) {
        for (int s = 0; s < STEPS; s++)
            o.edges.push_back({curve(s / double(STEPS)), curve((s + 1) / double(STEPS))});
    };
    switch (spline) {
    case LINEAR_SPLINE:
        o.points = p;
        o.points.push_back(p[0]);
        for (int j = 0; j < m; j++) o.edges.push_back({at(j), at(j + 1)});
        break;
    case QUADRATIC_SPLINE:
        // A leading control point, the points, the first point again.
        o.points.push_back(at(-1));
        for (int j = 0; j < m; j++) o.points.push_back(p[j]);
        o.points.push_back(p[0]);
        // At t = 0 the formula gives b and at t = 1 exactly c, so the pieces meet. Their slopes
        // need not agree there, since only the slope at the start is prescribed, and the outline
        // may have corners at its points.
        for (int j = 0; j < m; j++)
            sample([&](double t) {  // from p_j to p_j+1 with slope (p_j+1 − p_j−1) / 2
                const UV_Vector a = at(j - 1), b = at(j), c = at(j + 1);
                return UV_Vector{
                    b.u + 0.5 * (c.u - a.u) * t + (0.5 * a.u - b.u + 0.5 * c.u) * t * t,
                    b.v + 0.5 * (c.v - a.v) * t + (0.5 * a.v - b.v + 0.5 * c.v) * t * t};
            });
        break;
    case CUBIC_SPLINE:
        // Control points before and after the closed run.
        o.points.push_back(at(-1));
        for (int j = 0; j < m; j++) o.points.push_back(p[j]);
        o.points.push_back(p[0]);
        o.points.push_back(p[1]);
        // Each piece needs a neighbour on both sides, hence two points more than the closed run: 7
        // corners make 10 points.
        for (int j = 0; j < m; j++)
            sample([&](double t) {  // Catmull-Rom from p_j to p_j+1
                const UV_Vector a = at(j - 1), b = at(j), c = at(j + 1), d = at(j + 2);
                const double t2 = t * t, t3 = t2 * t;
                // The weights add up to 1 for every t. At t = 0 they are 0, 1, 0, 0 and give b; at
                // t = 1 they are 0, 0, 1, 0 and give c.
                const double w[4] = {0.5 * (-t + 2 * t2 - t3), 0.5 * (2 - 5 * t2 + 3 * t3),
                                     0.5 * (t + 4 * t2 - 3 * t3), 0.5 * (t3 - t2)};
                return UV_Vector{w[0] * a.u + w[1] * b.u + w[2] * c.u + w[3] * d.u,
                                 w[0] * a.v + w[1] * b.v + w[2] * c.v + w[3] * d.v};
            });
        break;
    default:  // Bezier: four points per segment, each ending where the next begins
        for (int j = 0; j < m; j++) {
            const UV_Vector a = at(j), d = at(j + 1);
            const UV_Vector b = Lerp(a, d, 0.33), c = Lerp(a, d, 0.66);
            // The inner control points start near the thirds of the chord; one is pushed away from
            // the origin and the other pulled towards it, so the segment really bends instead of
            // tracing a straight line.
            const UV_Vector bb = {b.u * 1.25, b.v * 1.25}, cc = {c.u * 0.8, c.v * 0.8};
            o.points.insert(o.points.end(), {a, bb, cc, d});
            sample([&](double t) {
                const double s = 1 - t;
                // The Bernstein weights: 1, 0, 0, 0 at t = 0 and 0, 0, 0, 1 at t = 1, so the
                // segment runs from a to d.
                const double w[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
                return UV_Vector{w[0] * a.u + w[1] * bb.u + w[2] * cc.u + w[3] * d.u,
                                 w[0] * a.v + w[1] * bb.v + w[2] * cc.v + w[3] * d.v};
            });
        }
        break;
    }
    return o;
}

// Even-odd rule: counts the edges crossed on the way from the point towards larger u. Testing both
// ends with the same strict comparison counts a corner shared by two edges once, and passes over
// edges of constant v before the division by b.v - a.v. A point in a hole crosses the hole's edges
// an odd number of times and the outer ones too, which makes an even total, so it is outside.
bool In_Edges(const std::vector<std::pair<UV_Vector, UV_Vector>>& edges, double u, double v) {
    bool inside = false;
    for (const auto& [a, b] : edges)
        if ((a.v > v) != (b.v > v) && u < a.u + (v - a.v) * (b.u - a.u) / (b.v - a.v))
            inside = !inside;
    return inside;
}

// The world depths at which the ray crosses the prism over the sampled
// outline: the walls of every edge (vertical, or in the plane through the
// origin and the edge for a conic sweep) between the heights, and the caps
// where the outline, scaled for a conic sweep, holds the point.
std::vector<double> Polyline_Prism_Depths(const std::vector<std::pair<UV_Vector, UV_Vector>>& edges,
                                          int sweep, double h1, double h2,
                                          const Transform* placement, const Ray& ray) {
    Vector P, d;
    Inverse_Transform_Point(P, ray.Origin, placement);
    Inverse_Transform_Direction(d, ray.Direction, placement);
    std::vector<double> depths;
    // Keeps a wall crossing only if it lies more than 1e-4 ahead of the ray's start and between
    // the heights, with both heights included.
    auto keep = [&](double k) {
        const double y = P.y + k * d.y;
        if (k > 1e-4 && y >= h1 && y <= h2) depths.push_back(k);
    };
    for (const auto& [a, b] : edges) {
        if (sweep == LINEAR_SWEEP) {
            // (P.x, P.z) + k (d.x, d.z) = a + s (b − a)
            const double ex = b.u - a.u, ez = b.v - a.v;
            // Cramer's rule for k and s. For the wall from (1,-1) to (1,1) and a ray from x = -3,
            // z = 0 along +x: det = -2, rx = 4, rz = -1, so k = 4 and s = 0.5, the middle of the
            // wall.
            const double det = d.x * (-ez) - d.z * (-ex);
            // The ray runs parallel to this wall or straight up or down, so there is no single
            // crossing.
            if (det == 0) continue;
            const double rx = a.u - P.x, rz = a.v - P.z;
            const double k = (rx * (-ez) - rz * (-ex)) / det;
            const double s = (d.x * rz - d.z * rx) / det;
            if (s >= 0 && s <= 1) keep(k);
        } else {
            // The wall's plane holds the origin and both ends of the edge at height 1. As it
            // passes through the origin it has no constant term, which gives k = -n·P / n·d.
            const Vector n = VCross({a.u, 1, a.v}, {b.u, 1, b.v});
            if (VDot(n, d) == 0) continue;
            const double k = -VDot(n, P) / VDot(n, d);
            const Vector q = VAddScaled(P, k, d);
            // Dividing by q.y carries the crossing along its line through the origin to height 1,
            // where the outline is drawn; s is then its position along the edge. A crossing below
            // the origin can pass this test too, but keep drops it, because the conic heights used
            // here are positive.
            const double U = q.x / q.y - a.u, V = q.z / q.y - a.v;
            const double s = (U * (b.u - a.u) + V * (b.v - a.v)) /
                             ((b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v));
            if (s >= 0 && s <= 1) keep(k);
        }
    }
    for (double h : {h1, h2}) {
        if (d.y == 0) continue;
        const double k = (h - P.y) / d.y;
        // At height h a conic cross-section is the outline times h, so the point is divided by h
        // before it is compared: at h = 1.2, x = 0.6 is looked up at 0.5.
        const double scale = sweep == LINEAR_SWEEP ? 1 : h;
        if (k > 1e-4 && In_Edges(edges, (P.x + k * d.x) / scale, (P.z + k * d.z) / scale))
            depths.push_back(k);
    }
    return Sorted(depths);  // d is the world direction mapped, so k is the world depth
}

TEST(PrismIntersections, EverySplineKindAndSweepMatchesTheSampledOutline) {
    Random_Generator().seed(35121);
    int compared = 0;
    for (int spline : {LINEAR_SPLINE, QUADRATIC_SPLINE, CUBIC_SPLINE, BEZIER_SPLINE})
        for (int sweep : {LINEAR_SWEEP, CONIC_SWEEP})
            for (int variant = 0; variant < 2; variant++) {
                Outline outline = Star_Outline(spline, 7, 1.0, false);
                // Variant 1 of the straight outline also gets a hole. Its corners reach out to at
                // most 0.3 * 1.2 = 0.36, while the outer edges stay at least 0.6 * cos(π/7), about
                // 0.54, from the origin, so the two outlines can't touch.
                if (spline == LINEAR_SPLINE && variant == 1) {
                    // A hole: a second, smaller sub-outline.
                    const Outline hole = Star_Outline(LINEAR_SPLINE, 5, 0.3, true);
                    outline.points.insert(outline.points.end(), hole.points.begin(),
                                          hole.points.end());
                    outline.edges.insert(outline.edges.end(), hole.edges.begin(), hole.edges.end());
                }
                // The conic prism stays above y = 0, where its walls would shrink to a point. The
                // linear one may reach below it.
                const double h1 = sweep == CONIC_SWEEP ? 0.5 : -0.7, h2 = 1.2;
                Prism* prism = Make_Prism(spline, sweep, h1, h2, outline.points);
                if (variant == 1) prism->Flags |= FLAG_STURM;
                Transform placement, step;
                // The uneven scaling changes the length of a mapped direction, so the depths agree
                // only if the engine reports them in world units. The same placement goes to the
                // prism and to the reference.
                Scaling_Transform(&placement, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
                Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
                Combine_Transforms(&placement, &step);
                Transform_Object(prism, &placement);

                for (int trial = 0; trial < 100; trial++) {
                    const Vector origin = VScale(Random_Unit(), Uniform(4, 7));
                    const Vector target = {Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
                    const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
                    const std::vector<double> expected =
                        Polyline_Prism_Depths(outline.edges, sweep, h1, h2, &placement, ray);
                    const std::vector<double> found = Sorted_Depths(prism, ray);
                    // Rays with two hits closer than 0.02 are left out. They graze an edge or a
                    // bend, where the chain of chords and the true curve may differ in the number
                    // of crossings.
                    bool close_pair = false;
                    for (size_t k = 1; k < found.size(); k++)
                        close_pair |= found[k] - found[k - 1] < 0.02;
                    if (close_pair) continue;
                    // Straight outlines are compared with their exact edges. For the curved ones
                    // the chords lie slightly off the curve, and a slanting ray stretches that gap
                    // along its length.
                    const double tolerance = spline == LINEAR_SPLINE ? 1e-7 : 2e-3;
                    ASSERT_TRUE(Same_Depths(found, expected, tolerance))
                        << "spline " << spline << " sweep " << sweep << " variant " << variant
                        << " trial " << trial;
                    compared += static_cast<int>(found.size());
                    // Every hit must also lie in the bounding box, which was computed before the
                    // placement and so has to follow Transform_Object.
                    for (const Intersection& hit : All_Hits(prism, ray))
                        EXPECT_TRUE(In_Box(prism->Bounding_Box, hit.Point));
                }
                Destroy_Object_List(prism);
            }
    // Without this the test would pass even if almost all rays missed or were left out.
    EXPECT_GT(compared, 400);
}

TEST(PrismIntersections, CapsAndWallsAlone) {
    Prism* prism = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE);
    // A vertical ray meets only the caps; a horizontal one only the walls,
    // and nothing outside the height range.
    EXPECT_TRUE(
        Same_Depths(Sorted_Depths(prism, Make_Ray({0.3, 3, 0.2}, {0, -1, 0})), {2, 3}, 1e-12));
    // From x = -3 the walls at x = -1 and x = 1 lie at depths 2 and 4.
    EXPECT_TRUE(
        Same_Depths(Sorted_Depths(prism, Make_Ray({-3, 0.5, 0}, {1, 0, 0})), {2, 4}, 1e-12));
    EXPECT_TRUE(Sorted_Depths(prism, Make_Ray({-3, 1.5, 0}, {1, 0, 0})).empty());
    Destroy_Object_List(prism);

    // Without its caps the prism lets the vertical ray pass, yet the point between the heights
    // still counts as inside: the inside test doesn't depend on the caps.
    Prism* open = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE, true);
    EXPECT_TRUE(Sorted_Depths(open, Make_Ray({0.3, 3, 0.2}, {0, -1, 0})).empty());
    EXPECT_EQ(Inside_Object({0, 0.5, 0}, open), 1);
    Destroy_Object_List(open);

    // A conic cap at height 0 is a point and never hit; a vertical ray
    // leaves through the slanted wall.
    Prism* cone = Make_Prism(LINEAR_SPLINE, CONIC_SWEEP, 0, 1, SQUARE);
    // The cap at y = 1 is at depth 2. The cross-section at height y reaches out to y, so the point
    // (0.2, 0.3) leaves through the wall z = y at y = 0.3, which is depth 2.7.
    EXPECT_TRUE(
        Same_Depths(Sorted_Depths(cone, Make_Ray({0.2, 3, 0.3}, {0, -1, 0})), {2, 2.7}, 1e-12));
    // Unlike the linear prism, whose lower height is inside, the tip of the cone is not.
    EXPECT_EQ(Inside_Object({0, 0, 0}, cone), 0);
    Destroy_Object_List(cone);

    // A degenerate prism has no hits at all.
    Prism* degenerate = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE);
    // Set after building, on an outline that this same ray hits in the scene checks, so the flag
    // alone must suppress the hits.
    degenerate->Flags |= FLAG_DEGENERATE;
    EXPECT_TRUE(Sorted_Depths(degenerate, Make_Ray({0, 0.5, -5}, {0, 0, 1})).empty());
    Destroy_Object_List(degenerate);

    // Clipped hits and hits at the start are dropped.
    Prism* clipped = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE);
    // The ray starts on the wall z = -1. That crossing at depth 0 is dropped and only the far wall
    // remains.
    EXPECT_TRUE(Same_Depths(Sorted_Depths(clipped, Make_Ray({0, 0.5, -1}, {0, 0, 1})), {2}, 1e-12));
    // Keeps the half with z < 0: the wall at depth 4 stays, the one at depth 6 goes.
    Clip_By_Plane(clipped, {0, 0, 1}, 0);
    EXPECT_TRUE(Same_Depths(Sorted_Depths(clipped, Make_Ray({0, 0.5, -5}, {0, 0, 1})), {4}, 1e-12));
    Destroy_Object_List(clipped);
}

TEST(PrismNormals, AreNormalToTheWalls) {
    Random_Generator().seed(35125);
    for (int sweep : {LINEAR_SWEEP, CONIC_SWEEP}) {
        const Outline outline = Star_Outline(CUBIC_SPLINE, 6, 1.0, false);
        Prism* prism = Make_Prism(CUBIC_SPLINE, sweep, 0.4, 1.5, outline.points);
        int sides = 0;
        for (int trial = 0; trial < 200; trial++) {
            const Vector origin = VScale(Random_Unit(), 5);
            const Ray ray = Make_Ray(
                origin,
                VNormalize(VSub(Vector{Uniform(-0.5, 0.5), Uniform(0.4, 1.5), Uniform(-0.5, 0.5)},
                                origin)));
            for (const Intersection& hit : All_Hits(prism, ray)) {
                Vector normal;
                Object_Normal(normal, prism, &hit);
                // Caps give exactly +y, the lower one too, so only side hits go through the checks
                // for an outward normal below.
                if (hit.Private_Int_1 != PRISM_SIDE) {
                    EXPECT_TRUE(Vectors_Near(normal, {0, 1, 0}, 0));
                    continue;
                }
                // A side hit carries its segment's number and the curve parameter at which it was
                // found; the checks below rely on both.
                const Prism_Segment& s = prism->Spline->Segments[hit.Private_Int_2];
                const double t = hit.Private_Double;
                // The derivative of A t³ + B t² + C t + D, which is 3 A t² + 2 B t + C.
                const UV_Vector tangent = {(3 * s.A.u * t + 2 * s.B.u) * t + s.C.u,
                                           (3 * s.A.v * t + 2 * s.B.v) * t + s.C.v};
                const Vector p = hit.Point;
                // The wall's tangents: along the outline, and up the wall.
                const Vector along = {tangent.u, 0, tangent.v};
                // A conic wall is made of lines through the origin, so the hit point itself gives
                // the direction up the wall. Its y is at least about 0.4 here, which keeps the
                // division in order.
                const Vector up = sweep == LINEAR_SWEEP ? Vector{0, 1, 0} : VScale(p, 1 / p.y);
                EXPECT_LT(std::fabs(VDot(normal, VNormalize(along))), 1e-9);
                EXPECT_LT(std::fabs(VDot(normal, VNormalize(up))), 1e-9);
                // It points out of the solid.
                EXPECT_EQ(Inside_Object(VAddScaled(p, 1e-4, normal), prism), 0);
                sides++;
            }
        }
        EXPECT_GT(sides, 100);
        Destroy_Object_List(prism);
    }
}

TEST(PrismObjects, CopiesShareTheSegmentsButNotTheHitList) {
    // One leading control point, then the four corners and the first corner again.
    Prism* prism = Make_Prism(QUADRATIC_SPLINE, LINEAR_SWEEP, 0, 1,
                              {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}});
    Prism* copy = static_cast<Prism*>(Copy_Object(prism));
    // Both objects point to one block of segments, which counts its users; each has a hit list of
    // its own.
    EXPECT_EQ(copy->Spline, prism->Spline);
    EXPECT_EQ(prism->Spline->References, 2);
    EXPECT_NE(copy->Hit_List, prism->Hit_List);
    const Trace_Result a = Trace(prism, {0.1, 0.5, -5}, {0, 0, 1});
    const Trace_Result b = Trace(copy, {0.1, 0.5, -5}, {0, 0, 1});
    ASSERT_TRUE(a.hit && b.hit);
    // The tolerance is 0 because both traces evaluate the same segments with the same ray.
    EXPECT_TRUE(Vectors_Near(a.point, b.point, 0));
    Destroy_Object_List(copy);
    // Destroying the copy must only lower the count, since the first prism still uses the
    // segments.
    EXPECT_EQ(prism->Spline->References, 1);
    Destroy_Object_List(prism);
}

TEST(PrismErrors, AreFatal) {
    // Six points, as many as the largest count in the table, so even a build that read them all
    // would stay within the array.
    const std::vector<UV_Vector> few = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}};
    const struct {
        int spline;
        int points;
        const char* message;
    } cases[] = {
        {QUADRATIC_SPLINE, 4, "Too few points in prism."},
        {CUBIC_SPLINE, 5, "Too few points in prism."},
        {BEZIER_SPLINE, 6, "Too few points in prism. Prism not closed? Control points missing?"},
        {7, 5, "Unknown spline type in Compute_Prism()."},
    };
    for (const auto& c : cases) {
        // A fresh prism for each case. It is destroyed after the fatal error, so a build that
        // failed must leave an object that can still be released.
        Prism* prism = Create_Prism();
        prism->Spline_Type = c.spline;
        prism->Number = c.points;
        EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Prism(prism, few.data()); }),
                              c.message))
            << c.message;
        Destroy_Object_List(prism);
    }
    Prism* prism = Make_Prism(LINEAR_SPLINE, LINEAR_SWEEP, 0, 1, SQUARE);
    // The count matches SQUARE again, so the second build has nothing to object to but the
    // segments already there.
    prism->Number = 5;
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Prism(prism, SQUARE.data()); }),
                          "Prism segments are already defined."));
    // Changed after a valid build: the sweep type is looked at again when a ray is intersected,
    // and the error comes from there.
    prism->Sweep_Type = 3;
    EXPECT_TRUE(Ends_With(Fatal_Text_Of_Intersection(prism, Make_Ray({0, 0.5, -5}, {0, 0, 1})),
                          "Unknown sweep type in intersect_prism()."));
    Destroy_Object_List(prism);
}

}  // namespace
