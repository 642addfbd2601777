// Polygons: squares with and without a hole, a frame found past collinear
// first points, the thin box of an axis-plane polygon, shared points between
// copies, the rejected point sets with their warnings, and random star-shaped
// polygons with holes in random planes against an even-odd test of the
// plane hit.
#include "geometry/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/statistics.h"
#include "shape_test_helpers.h"

namespace {

// The caller owns the result and releases it with Destroy_Object_List. Each outline must end with
// a repeat of its first point, and further outlines simply follow in the same list.
Polygon* Make_Polygon(const std::vector<Vector>& points) {
    Polygon* polygon = Create_Polygon();
    Compute_Polygon(polygon, static_cast<int>(points.size()), points.data());
    return polygon;
}

// Demands exactly one hit, so a doubled hit fails as surely as a miss. The ray starts at z = -3
// and runs upwards, so the polygon has to lie above that height.
bool Hits_Along_Z(Object* object, double x, double y) {
    return All_Hits(object, Make_Ray({x, y, -3}, {0, 0, 1})).size() == 1;
}

const std::vector<Vector> UNIT_SQUARE = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};

TEST(Polygon, SquaresWithAndWithoutAHole) {
    Polygon* square = Make_Polygon(UNIT_SQUARE);
    EXPECT_TRUE(Hits_Along_Z(square, 0.5, 0.5));
    EXPECT_FALSE(Hits_Along_Z(square, 1.5, 0.5));
    const std::vector<Intersection> hits = All_Hits(square, Make_Ray({0.5, 0.5, -3}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Depth, 3.0, 1e-12);
    // Compared exactly, not within a tolerance: u has to be the very same double as the x of the
    // hit point.
    EXPECT_EQ(hits[0].UV.u, hits[0].Point.x);
    Vector normal;
    Object_Normal(normal, square, &hits[0]);
    // Only the size of z is checked, so the normal may point to either side of the plane.
    EXPECT_NEAR(std::fabs(normal.z), 1.0, 1e-12);
    EXPECT_FALSE(Object_Inside({0.5, 0.5, 0}, square));
    // A ray in the plane misses.
    EXPECT_TRUE(All_Hits(square, Make_Ray({-1, 0.5, 0}, {1, 0, 0})).empty());
    Destroy_Object_List(square);

    // Ten points form two closed outlines: the repeat of (0, 0, 0) ends the outer square and the
    // next point starts the inner one. The point (2, 2) lies within both, an even count, and so
    // falls in the hole.
    Polygon* framed = Make_Polygon({{0, 0, 0},
                                    {4, 0, 0},
                                    {4, 4, 0},
                                    {0, 4, 0},
                                    {0, 0, 0},
                                    {1, 1, 0},
                                    {3, 1, 0},
                                    {3, 3, 0},
                                    {1, 3, 0},
                                    {1, 1, 0}});
    EXPECT_FALSE(Hits_Along_Z(framed, 2, 2));
    EXPECT_TRUE(Hits_Along_Z(framed, 0.5, 0.5));
    EXPECT_TRUE(Hits_Along_Z(framed, 3.5, 2));
    EXPECT_FALSE(Hits_Along_Z(framed, 4.5, 2));
    Destroy_Object_List(framed);
}

TEST(Polygon, FrameIsFoundPastCollinearFirstPoints) {
    // The first three points lie on the x axis and their edges have a zero cross product. A plane
    // only appears once (2, 1, 0) is taken into account.
    Polygon* rectangle =
        Make_Polygon({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}});
    EXPECT_FALSE(rectangle->Flags & FLAG_DEGENERATE);
    EXPECT_TRUE(Hits_Along_Z(rectangle, 1.5, 0.5));
    EXPECT_FALSE(Hits_Along_Z(rectangle, 1.5, 1.5));
    Destroy_Object_List(rectangle);
}

TEST(Polygon, AxisPlanePolygonGetsAThinBox) {
    Polygon* wall = Make_Polygon({{0, 0, 0}, {0, 2, 0}, {0, 2, 3}, {0, 0, 3}, {0, 0, 0}});
    const BBox& box = wall->Bounding_Box;
    // The wall lies in x = 0 and would have no thickness there. The box reaches 0.001 to both
    // sides, hence a lower corner of -0.001 and a length of 0.002.
    EXPECT_FLOAT_EQ(box.Lower.x, -0.001f);
    EXPECT_FLOAT_EQ(box.Lengths.x, 0.002f);
    EXPECT_NEAR(box.Lower.y, 0.0, 1e-6);
    EXPECT_NEAR(box.Lengths.y, 2.0, 1e-6);
    EXPECT_NEAR(box.Lengths.z, 3.0, 1e-6);
    Destroy_Object_List(wall);
}

TEST(Polygon, CopiesShareThePointsUntilTheLastIsDestroyed) {
    Polygon* original = Make_Polygon(UNIT_SQUARE);
    Polygon* copy = static_cast<Polygon*>(Copy_Object(original));
    EXPECT_EQ(copy->Data, original->Data);
    EXPECT_EQ(copy->Data->References, 2);
    // Points are shared but the transform is not, so moving one copy leaves the other in place.
    EXPECT_NE(copy->Own_Transform, original->Own_Transform);
    Destroy_Object_List(original);
    EXPECT_EQ(copy->Data->References, 1);
    // This hit reads the shared points after the original is gone, so it would break if the first
    // destruction freed them.
    EXPECT_TRUE(Hits_Along_Z(copy, 0.5, 0.5));
    Destroy_Object_List(copy);
}

// Point sets without a plane are rejected with a warning: the polygon keeps
// its identity frame and gets the finite box of its points, which follows
// later transformations; it is never hit and counts no test.
TEST(Polygon, RejectedPointSetsWarnAndKeepAFiniteBox) {
    Warning_Capture warnings;
    struct Case {
        const char* name;
        std::vector<Vector> points;
        const char* warning;
        int warning_count;
        // False for the off-plane case: its first three points already span z = 0, so a frame is
        // set before (0, 1, 1) and (0, 1, 2) turn out to lie off it.
        bool identity_kept;
    } cases[] = {
        {"coincident",
         {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
         "Points in polygon are co-linear. Ignoring polygon.",
         1,
         true},
        {"collinear",
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
         "Points in polygon are co-linear. Ignoring polygon.",
         1,
         true},
        {"off the plane",
         {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 0, 0}},
         "Points in polygon are not co-planar. Ignoring polygons.",
         2,
         false},
    };
    for (const Case& c : cases) {
        // The capture outlives the loop and its texts add up over the cases, so each case looks
        // only at those past this mark.
        const size_t before = warnings.Texts().size();
        Polygon* polygon = Make_Polygon(c.points);
        const std::vector<std::string>& texts = warnings.Texts();
        ASSERT_EQ(texts.size(), before + c.warning_count) << c.name;
        for (size_t i = before; i < texts.size(); i++)
            EXPECT_TRUE(Ends_With(texts[i], c.warning)) << c.name << ": " << texts[i];
        EXPECT_TRUE(polygon->Flags & FLAG_DEGENERATE) << c.name;

        Vector mapped;
        Transform_Point(mapped, {1, 2, 3}, polygon->Own_Transform);
        // With a tolerance of zero, an identity frame must return (1, 2, 3) unchanged, while the
        // off-plane case must move it.
        EXPECT_EQ(Near(mapped, {1, 2, 3}, 0.0), c.identity_kept) << c.name;

        // The box is finite; without a frame it is the box of the points.
        if (c.identity_kept) {
            for (const Vector& p : c.points)
                EXPECT_TRUE(In_Box(polygon->Bounding_Box, p)) << c.name;
        }
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_TRUE(std::isfinite(polygon->Bounding_Box.Lower[axis])) << c.name;
            // A comparison with NaN is false, so this bound rejects NaN lengths as well as
            // infinite or huge ones.
            EXPECT_LT(polygon->Bounding_Box.Lengths[axis], 10.0f) << c.name;
        }

        Transform shift;
        // The vector and the matrix passed to Translate_Object must describe the same shift.
        Translation_Transform(&shift, {10, 0, 0});
        Translate_Object(polygon, {10, 0, 0}, &shift);
        if (c.identity_kept) {
            for (const Vector& p : c.points)
                EXPECT_TRUE(In_Box(polygon->Bounding_Box, VAdd(p, {10, 0, 0}))) << c.name;
        }
        EXPECT_LT(polygon->Bounding_Box.Lengths.y, 10.0f) << c.name;

        const uint64_t tests = Stats[STAT_POLYGON_TESTS];
        // In the collinear case this ray meets the shifted diagonal at (10.5, 0.5, 0.5), so the
        // miss there does not come from passing the points at a distance.
        EXPECT_TRUE(All_Hits(polygon, Make_Ray({10.5, 0.5, -3}, {0, 0, 1})).empty()) << c.name;
        EXPECT_EQ(Stats[STAT_POLYGON_TESTS], tests) << c.name;
        Destroy_Object_List(polygon);
    }
}

TEST(Polygon, SecondSetUpIsFatal) {
    Polygon* polygon = Make_Polygon(UNIT_SQUARE);
    EXPECT_TRUE(
        Ends_With(vyr_test::Fatal_Text_Of([&] { Compute_Polygon(polygon, 5, UNIT_SQUARE.data()); }),
                  "Polygon data already computed."));
    Destroy_Object_List(polygon);
}

// ---- Random polygons against an even-odd test of the plane hit ----

struct Point_2D {
    double x, y;
};

// The standard even-odd test over one closed outline (first point repeated
// at the end).
bool In_Outline(const std::vector<Point_2D>& outline, double x, double y) {
    bool inside = false;
    // j trails i by one and starts at the last point. That point repeats the first, so the first
    // edge has no length and cannot toggle the result.
    for (size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Point_2D& a = outline[i];
        const Point_2D& b = outline[j];
        // The unequal comparisons count a vertex lying exactly at height y once for an outline
        // passing through it, and skip level edges, which keeps the divisor from being zero. In
        // the unit square, (0.5, 0.5) toggles only on the edge x = 1 and ends inside.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

double Distance_To_Segment(const Point_2D& a, const Point_2D& b, double x, double y) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    // s is the position of the projected point along the segment, clamped below so that the nearer
    // end counts beyond either end. The ends must differ, or this divides zero by zero.
    double s = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    return std::hypot(a.x + s * dx - x, a.y + s * dy - y);
}

TEST(Polygon, StarsWithHolesAgreeWithAnEvenOddTestOnRandomRays) {
    Random_Geometry random(115);
    int hits = 0, misses = 0;
    for (int shape = 0; shape < 200; shape++) {
        // A star around the origin, then a square hole inside its kernel.
        const int corners = 5 + shape % 6;
        std::vector<std::vector<Point_2D>> outlines(2);
        for (int k = 0; k < corners; k++) {
            // The shift of up to a quarter step keeps the corners in order. With five corners,
            // neighbours are at most 1.5 · 72 = 108 degrees apart, below the 180 that would put
            // the origin outside the star.
            const double angle =
                2 * 3.141592653589793 * (k + random.Uniform(-0.25, 0.25)) / corners;
            const double radius = random.Uniform(0.5, 1.5);
            outlines[0].push_back({radius * std::cos(angle), radius * std::sin(angle)});
        }
        outlines[0].push_back(outlines[0][0]);
        // The hole's corners lie 0.15 · √2 = 0.212 from the origin, while the closest possible
        // star edge is 0.5 · cos 54° = 0.294 away, so the outlines cannot touch.
        const double h = 0.15;
        outlines[1] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}, {-h, -h}};
        const bool with_hole = shape % 2 == 1;
        if (!with_hole) outlines.pop_back();

        // Placed in a random plane.
        const Vector origin = random.Point(1);
        const Vector e1 = random.Direction();
        // e2 is perpendicular to e1 and has length one, which lets plain dot products recover the
        // flat x and y of a hit further down.
        const Vector e2 = VNormalize(VCross(random.Direction(), e1));
        const Vector normal = VCross(e1, e2);
        std::vector<Vector> points;
        for (const auto& outline : outlines)
            for (const Point_2D& p : outline)
                points.push_back(VAdd(origin, VAdd(VScale(e1, p.x), VScale(e2, p.y))));
        Polygon* polygon = Make_Polygon(points);
        ASSERT_FALSE(polygon->Flags & FLAG_DEGENERATE) << shape;
        EXPECT_NEAR(std::fabs(VDot(polygon->Surface_Normal, normal)), 1.0, 1e-12);

        for (int r = 0; r < 50; r++) {
            const Ray ray = random.Ray_Towards(3, 1.5);
            const double height = VDot(normal, VSub(ray.Origin, origin));
            const double s = VDot(normal, ray.Direction);
            // Skips rays that start almost in the plane or run almost parallel to it, where the
            // division below would magnify rounding errors.
            if (std::fabs(height) < 0.01 || std::fabs(s) < 1e-6) continue;
            // Height above the plane over the rate of descent: a height of 2 with s = -0.5 gives
            // depth 4. A negative depth means the plane lies behind the origin.
            const double depth = -height / s;
            const Vector in_plane = VSub(VAddScaled(ray.Origin, depth, ray.Direction), origin);
            const double x = VDot(in_plane, e1), y = VDot(in_plane, e2);
            double nearest_edge = 1e30;
            bool inside = false;
            for (const auto& outline : outlines) {
                // Toggling per outline makes a point within both the star and the hole count as
                // outside.
                if (In_Outline(outline, x, y)) inside = !inside;
                for (size_t i = 1; i < outline.size(); i++)
                    nearest_edge = std::min(nearest_edge,
                                            Distance_To_Segment(outline[i - 1], outline[i], x, y));
            }
            // This close to an edge, rounding alone may decide between hit and miss, so the two
            // methods could rightly disagree.
            if (nearest_edge < 1e-9) continue;
            const bool expected = depth > 0 && inside;

            const std::vector<Intersection> found = All_Hits(polygon, ray);
            ASSERT_EQ(found.size(), expected ? 1u : 0u) << shape << " " << r;
            if (!expected) {
                misses++;
                continue;
            }
            hits++;
            EXPECT_NEAR(found[0].Depth, depth, 1e-9);
            EXPECT_TRUE(In_Box(polygon->Bounding_Box, found[0].Point));
        }
        Destroy_Object_List(polygon);
    }
    // Of at most 200 · 50 = 10000 rays, both outcomes must occur often. Otherwise the test could
    // pass with nearly all rays skipped or on one side.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
}

}  // namespace
