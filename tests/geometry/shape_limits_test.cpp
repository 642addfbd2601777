// The near depth limits of the analytic shapes, each in the space its kind
// measures it in (world depth, or distance along the unit direction in the
// shape's own space), and which calls count as tests and successes. The
// shapes are scaled so that the two spaces disagree about a hit just past
// the limit; clipped-away hits show whether the success is counted before
// or after the clip list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/cones.h"
#include "geometry/discs.h"
#include "geometry/poly.h"
#include "geometry/polygon.h"
#include "geometry/super.h"
#include "geometry/torus.h"
#include "geometry/triangle.h"
#include "probe_object.h"
#include "render/statistics.h"
#include "shape_test_helpers.h"

namespace {

// Applies the factor on all three axes through Scale_Object and returns the same pointer, so a
// maker can build and scale in one return statement. Ownership stays with whoever called the
// maker.
Object* Scaled_By(Object* object, double factor) {
    Transform scaling;
    Scaling_Transform(&scaling, {factor, factor, factor});
    Scale_Object(object, {factor, factor, factor}, &scaling);
    return object;
}

// Radius 100 from (0, 0, 0) to (0, 0, 100): canonical distances are world
// distances / 100.
Object* Large_Cylinder() {
    Cone* cylinder = Create_Cylinder();
    cylinder->Apex = {0, 0, 100};
    cylinder->Apex_Radius = cylinder->Base_Radius = 100;
    // Runs after the apex and radii are set, since the frame is derived from them. With these
    // measures a world gap of 5e-5 before the base cap is 5e-7 in canonical units, and 2e-4 is
    // 2e-6.
    Compute_Cylinder_Frame(cylinder);
    return cylinder;
}

// A world gap of 0.002 is 0.0002 in the disc's own units, and 0.0009 is 0.00009. The first has to
// count and the second has to be dropped.
Object* Disc_Scaled_By_10() {
    Disc* disc = Create_Disc();
    Compute_Disc(disc);
    return Scaled_By(disc, 10);
}

Object* Square_Scaled_By_100() {
    Polygon* square = Create_Polygon();
    // The fifth point repeats the first to close the outline. After scaling by 100 the square
    // spans 0 to 100, so the rays at (50, 50) pass through its middle.
    const Vector points[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    Compute_Polygon(square, 5, points);
    return Scaled_By(square, 100);
}

// The tube spans 1.5 to 2.5 from the axis, so a ray along x crosses the scaled torus at -0.025,
// -0.015, 0.015 and 0.025. From x = -0.0252 that gives depths 0.0002, 0.0102, 0.0402 and 0.0502.
Object* Torus_Scaled_By_Hundredth() {
    Torus* torus = Create_Torus();
    torus->Major_Radius = 2;
    torus->Minor_Radius = 0.5;
    Compute_Torus_BBox(torus);
    return Scaled_By(torus, 0.01);
}

// x² + y² + z² − 1.
Object* Unit_Sphere_Poly() {
    Poly* poly = Create_Poly(2);
    // Ten terms cover a quadric in three variables. The ones at indexes 0, 4 and 7 belong to the
    // squares, the -1 at the end is the constant, and the mixed and linear terms stay 0.
    const double terms[10] = {1, 0, 0, 0, 1, 0, 0, 1, 0, -1};
    for (int i = 0; i < 10; i++) poly->Coefficients[i] = terms[i];
    Compute_Poly_BBox(poly);
    return poly;
}

Object* Sphere_Poly_Scaled_By_Hundredth() { return Scaled_By(Unit_Sphere_Poly(), 0.01); }

Object* Unit_Superellipsoid() {
    Superellipsoid* se = Create_Superellipsoid();
    Compute_Superellipsoid_BBox(se);
    return se;
}

Object* Superellipsoid_Scaled_By_Hundredth() { return Scaled_By(Unit_Superellipsoid(), 0.01); }

// Together with the hundredth-size one, this separates two limits. Its entry 5e-3 away in the
// world is only 5e-5 in its own units, while the small one's entry at a world depth of 5e-5 is
// 5e-3 in its own units. Both entries must be dropped.
Object* Superellipsoid_Scaled_By_100() { return Scaled_By(Unit_Superellipsoid(), 100); }

Object* Unit_Triangle() {
    Triangle* triangle = Create_Triangle();
    Compute_Triangle(triangle, false);
    return triangle;
}

// The unit sphere's chord at (y, z) = (0.3, 0.2) has the half length √0.87.
const double HALF_CHORD = std::sqrt(0.87);

}  // namespace

TEST(ShapeDepthLimits, EachInItsOwnSpaceWithItsCounters) {
    struct Case {
        const char* name;
        // A maker rather than a finished object, so each case gets a fresh shape and a clip list
        // attached in one case cannot reach another.
        Object* (*make)();
        Vector origin, direction;
        bool clipped_away;
        std::vector<double> depths;  // ascending
        // Index into Stats. The matching success counter is looked up from it with Successes_Of.
        int row;                     // the tests counter
        uint64_t successes;
    } cases[] = {
        {"cylinder: a cap 5e-7 away in its own units is dropped", Large_Cylinder,
         {0, 0, -5e-5}, {0, 0, 1}, false, {100.00005}, STAT_CONE_CYLINDER_TESTS, 1},
        {"cylinder: caps 2e-6 away in its own units count, one success", Large_Cylinder,
         {0, 0, -2e-4}, {0, 0, 1}, false, {2e-4, 100.0002}, STAT_CONE_CYLINDER_TESTS, 1},
        {"cylinder: clipped away after the success", Large_Cylinder, {0, 0, -5}, {0, 0, 1}, true,
         {}, STAT_CONE_CYLINDER_TESTS, 1},
        {"disc: a world depth of 0.002 counts", Disc_Scaled_By_10, {0.5, 0, -0.002}, {0, 0, 1},
         false, {0.002}, STAT_DISC_TESTS, 1},
        {"disc: a world depth of 0.0009 does not", Disc_Scaled_By_10, {0.5, 0, -0.0009},
         {0, 0, 1}, false, {}, STAT_DISC_TESTS, 0},
        {"disc: clipped away after the success", Disc_Scaled_By_10, {0.5, 0, -5}, {0, 0, 1}, true,
         {}, STAT_DISC_TESTS, 1},
        {"polygon: 5e-9 away in its own units is dropped", Square_Scaled_By_100,
         {50, 50, -5e-7}, {0, 0, 1}, false, {}, STAT_POLYGON_TESTS, 0},
        {"polygon: 2e-8 away in its own units counts", Square_Scaled_By_100, {50, 50, -2e-6},
         {0, 0, 1}, false, {2e-6}, STAT_POLYGON_TESTS, 1},
        {"polygon: clipped away after the success", Square_Scaled_By_100, {50, 50, -5},
         {0, 0, 1}, true, {}, STAT_POLYGON_TESTS, 1},
        {"torus: a world depth of 5e-5 is dropped", Torus_Scaled_By_Hundredth,
         {-0.025 - 5e-5, 0, 0}, {1, 0, 0}, false, {0.01005, 0.04005, 0.05005},
         STAT_TORUS_TESTS, 1},
        {"torus: a world depth of 2e-4 counts", Torus_Scaled_By_Hundredth, {-0.025 - 2e-4, 0, 0},
         {1, 0, 0}, false, {2e-4, 0.0102, 0.0402, 0.0502}, STAT_TORUS_TESTS, 1},
        {"poly: 5e-3 away in its own units counts", Sphere_Poly_Scaled_By_Hundredth,
         {-0.01 - 5e-5, 0, 0}, {1, 0, 0}, false, {5e-5, 0.02005}, STAT_POLY_TESTS, 1},
        {"poly: 5e-5 away in its own units is dropped", Sphere_Poly_Scaled_By_Hundredth,
         {-0.01 - 5e-7, 0, 0}, {1, 0, 0}, false, {0.0200005}, STAT_POLY_TESTS, 1},
        {"superellipsoid: the entry at a world depth of 5e-5 gives way to the exit",
         Superellipsoid_Scaled_By_Hundredth, {-0.01 * HALF_CHORD - 5e-5, 0.003, 0.002},
         {1, 0, 0}, false, {5e-5 + 0.02 * HALF_CHORD}, STAT_SUPERELLIPSOID_TESTS, 1},
        {"superellipsoid: the entry 5e-5 away in its own units is skipped",
         Superellipsoid_Scaled_By_100, {-100 * HALF_CHORD - 5e-3, 30, 20}, {1, 0, 0}, false,
         {5e-3 + 200 * HALF_CHORD}, STAT_SUPERELLIPSOID_TESTS, 1},
        {"superellipsoid: no success when every hit is clipped away", Unit_Superellipsoid,
         {-5, 0.3, 0.2}, {1, 0, 0}, true, {}, STAT_SUPERELLIPSOID_TESTS, 0},
        {"triangle: clipped away after the success", Unit_Triangle, {0.25, 0.25, -1}, {0, 0, 1},
         true, {}, STAT_TRIANGLE_TESTS, 1},
    };
    for (const Case& c : cases) {
        Object* shape = c.make();
        // The probe contains no point, so the clip list refuses every hit while the shape's own
        // test still runs. The success counter then shows which of the two came first.
        if (c.clipped_away) shape->Clip_List = Create_Probe();  // inside nowhere
        // Cleared after the shape is built and just before the single ray, so the counters can be
        // compared with absolute values.
        Clear_Statistics(Stats);
        const std::vector<double> depths =
            Sorted(Hit_Depths(shape, Make_Ray(c.origin, c.direction)));
        ASSERT_EQ(depths.size(), c.depths.size()) << c.name;
        // The tolerance is absolute up to depth 1 and relative above it: 1e-9 for a depth of 5e-5,
        // about 1e-7 for 100.0002.
        for (size_t i = 0; i < depths.size(); i++)
            EXPECT_NEAR(depths[i], c.depths[i], 1e-9 * std::max(1.0, c.depths[i])) << c.name;
        EXPECT_EQ(Stats[c.row], 1u) << c.name;
        // Successes count rays, not hits: the torus ray with four depths still expects 1.
        EXPECT_EQ(Stats[Successes_Of(c.row)], c.successes) << c.name;
        Destroy_Object_List(shape);
    }
}
