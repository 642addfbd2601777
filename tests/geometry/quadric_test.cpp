// The quadric shape: hits against the order-2 poly of the same coefficients
// (a separate substitution and root formula), transformed coefficients
// against the poly carrying the same transform, the derived boxes of every
// recognised form against hand-derived boxes and against the hit points
// found within the clip bounds, and the one-sided bounds of planes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/planes.h"
#include "geometry/poly.h"
#include "geometry/quadric.h"
#include "geometry/spheres.h"
#include "geometry_test_helpers.h"
#include "probe_object.h"
#include "render/statistics.h"

namespace {

// Checks quadrics by comparing them with answers obtained another way: a poly or sphere of the
// same shape, a numerical gradient, or boxes worked out by hand. Coefficients is the common form
// of a shape, A to J for x², y², z², xy, xz, yz, x, y, z and 1; Make_Quadric and Make_Poly_Of turn
// it into objects and Of reads it back. The random tests seed the shared generator first, skip
// rays whose answer depends on range limits, and count what they compared so that skipping cannot
// empty them.
struct Coefficients {
    double A, B, C, D, E, F, G, H, I, J;
};

// Sets the coefficients only and derives no box; a test that needs one calls
// Compute_Unbounded_BBox afterwards. The caller destroys the result.
Quadric* Make_Quadric(const Coefficients& k) {
    Quadric* q = Create_Quadric();
    q->Squared_Coefficients = {k.A, k.B, k.C};
    q->Cross_Coefficients = {k.D, k.E, k.F};
    q->Linear_Coefficients = {k.G, k.H, k.I};
    q->Constant_Coefficient = k.J;
    return q;
}

// The order-2 poly of the same polynomial (terms x², xy, xz, x, y², yz, y,
// z², z, 1).
Poly* Make_Poly_Of(const Coefficients& k) {
    // The poly groups its terms by powers of x, then y, then z, so the squares are not adjacent: B
    // lands at index 4 and C at index 7.
    Poly* poly = Create_Poly(2);
    const double terms[10] = {k.A, k.D, k.E, k.G, k.B, k.F, k.H, k.C, k.I, k.J};
    for (int i = 0; i < 10; i++) poly->Coefficients[i] = terms[i];
    return poly;
}

// The inverse of Make_Quadric, used to see what a transform or an inversion did to the
// coefficients. The member order must match the order in which Make_Quadric reads them.
Coefficients Of(const Quadric* q) {
    return {q->Squared_Coefficients.x, q->Squared_Coefficients.y, q->Squared_Coefficients.z,
            q->Cross_Coefficients.x,   q->Cross_Coefficients.y,   q->Cross_Coefficients.z,
            q->Linear_Coefficients.x,  q->Linear_Coefficients.y,  q->Linear_Coefficients.z,
            q->Constant_Coefficient};
}

// The limits passed lie outside the ±1e10 of an infinite box, so that only the shape itself and
// its clip list can narrow the result.
void Compute_Unbounded_BBox(Quadric* q) {
    Compute_Quadric_BBox(q, {-2e10, -2e10, -2e10}, {2e10, 2e10, 2e10});
}

// Whether no depth lies near the ends of the quadric's depth range, where
// the two shapes' different limits or rounding would decide.
bool Comparable(const std::vector<double>& depths) {
    // One doubtful depth rejects the whole ray, since it could change the number of hits. The
    // accepted span of 0.002 to 1e6 stays well within the 0.001 to 1e7 used below. An empty list
    // passes, so rays that miss are compared too.
    for (double t : depths)
        if (t < 2e-3 || t > 1e6) return false;
    return true;
}

// Keeps the poly's depths that a quadric would also report, and sorts them because the two shapes
// may commit their hits in different orders.
std::vector<double> Within_Quadric_Range(const std::vector<double>& depths) {
    std::vector<double> kept;
    for (double t : depths)
        if (t > 0.001 && t < 1e7) kept.push_back(t);
    return Sorted(kept);
}

// ---- Intersections ----

TEST(QuadricIntersections, MatchTheOrderTwoPolyOnRandomRays) {
    Random_Generator().seed(62073);  // each test draws its own sequence
    int compared = 0;
    for (int shape = 0; shape < 40; shape++) {
        Coefficients k;
        double* values = &k.A;
        for (int i = 0; i < 10; i++) values[i] = Uniform(-1, 1);
        // Shapes 0, 4, 8 and so on, ten of the forty, lose their xy, xz and yz terms, so that
        // quadrics with and without cross terms are both covered.
        if (shape % 4 == 0) k.D = k.E = k.F = 0.0;  // some without cross terms
        Quadric* quadric = Make_Quadric(k);
        Poly* poly = Make_Poly_Of(k);
        for (int trial = 0; trial < 25; trial++) {
            const Vector origin = VScale(Random_Unit(), Uniform(0.5, 5));
            const Ray ray = Make_Ray(origin, Random_Unit());
            const std::vector<double> expected = Within_Quadric_Range(Hit_Depths(poly, ray));
            // The check takes the poly's unfiltered depths: the filtered list has already lost
            // those near or beyond the limits, and could not show that the ray is doubtful.
            if (!Comparable(Hit_Depths(poly, ray))) continue;
            const std::vector<double> found = Sorted(Hit_Depths(quadric, ray));
            ASSERT_EQ(found.size(), expected.size()) << "shape " << shape << " trial " << trial;
            // The tolerance is absolute up to a depth of 1 and relative beyond it: a hit at depth
            // 200 may differ by 2e-7.
            for (size_t i = 0; i < found.size(); i++)
                EXPECT_NEAR(found[i], expected[i], 1e-9 * std::max(1.0, expected[i]));
            compared += static_cast<int>(found.size());
        }
        Destroy_Object_List(quadric);
        Destroy_Object_List(poly);
    }
    // Guards against a run in which nearly every ray was skipped or missed, which would pass
    // without having tested much.
    EXPECT_GT(compared, 500);
}

TEST(QuadricIntersections, UnitSphereAsSphereQuadricAndPoly) {
    Random_Generator().seed(39363);  // each test draws its own sequence
    const Coefficients unit = {1, 1, 1, 0, 0, 0, 0, 0, 0, -1};
    Object* shapes[] = {Make_Quadric(unit), Make_Poly_Of(unit), Create_Sphere()};
    Compute_Sphere_BBox(static_cast<Sphere*>(shapes[2]));
    int compared = 0;
    for (int trial = 0; trial < 200; trial++) {
        // Origins lie outside the sphere and targets at most 1.2 from its centre, so every hit is
        // ahead of the ray and at least 0.5 away. Targets beyond radius 1 let some rays miss.
        const Vector origin = VScale(Random_Unit(), Uniform(1.5, 5));
        const Vector target = VScale(Random_Unit(), Uniform(0, 1.2));
        const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
        // The quadric supplies the reference, so its own turn in the loop compares it with itself;
        // the real checks are those of the poly and the sphere.
        const std::vector<double> expected = Sorted(Hit_Depths(shapes[0], ray));
        for (Object* shape : shapes) {
            const std::vector<double> depths = Sorted(Hit_Depths(shape, ray));
            ASSERT_EQ(depths.size(), expected.size()) << trial;
            for (size_t i = 0; i < depths.size(); i++) EXPECT_NEAR(depths[i], expected[i], 1e-12);
        }
        compared += static_cast<int>(expected.size());
    }
    EXPECT_GT(compared, 100);
    for (Object* shape : shapes) Destroy_Object_List(shape);
}

TEST(QuadricIntersections, UnitSphereLimitsAndDegenerateRays) {
    const Coefficients unit_sphere = {1, 1, 1, 0, 0, 0, 0, 0, 0, -1};
    // Each case fires one ray with a known answer. Through the centre from z = -5, a = 1, b = -5
    // and c = 24, so s = 1 and the depths are 5 + 1 and 5 - 1, the farther one committed first.
    // The tangent ray has a zero root term and counts as a miss. For x - 1 there is no squared
    // term: along x the equation is linear and gives depth 1, across it nothing is left to solve.
    struct Case {
        const char* name;
        Coefficients k;
        Vector origin, direction;
        std::vector<double> depths;  // in the order committed
        uint64_t successes;
    } cases[] = {
        {"through the centre: (s − b)/a first", unit_sphere, {0, 0, -5}, {0, 0, 1}, {6, 4}, 1},
        {"from the centre", unit_sphere, {0, 0, 0}, {0, 0, 1}, {1}, 1},
        {"a hit at 0.0005 is too near", unit_sphere, {0, 0, -1.0005}, {0, 0, 1}, {2.0005}, 1},
        {"tangent", unit_sphere, {1, 0, -5}, {0, 0, 1}, {}, 0},
        {"default quadric", {1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, -5}, {0, 0, 1}, {}, 0},
        {"plane-like x − 1 along x", {0, 0, 0, 0, 0, 0, 1, 0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {1}, 1},
        {"plane-like x − 1 across it", {0, 0, 0, 0, 0, 0, 1, 0, 0, -1}, {0, 0, 0}, {0, 1, 0}, {},
         0},
    };
    for (const Case& c : cases) {
        Quadric* quadric = Make_Quadric(c.k);
        // The counters are global, so they are cleared before each ray for the exact counts below
        // to hold.
        Clear_Statistics(Stats);
        const std::vector<double> depths = Hit_Depths(quadric, Make_Ray(c.origin, c.direction));
        // The depths are deliberately not sorted here, unlike in the random tests, because the
        // order of committing is part of what is checked.
        ASSERT_EQ(depths.size(), c.depths.size()) << c.name;
        for (size_t i = 0; i < depths.size(); i++)
            EXPECT_NEAR(depths[i], c.depths[i], 1e-12) << c.name;
        EXPECT_EQ(Stats[STAT_QUADRIC_TESTS], 1u) << c.name;
        // Successes count rays and not hits: the ray through the centre finds two depths but adds
        // one.
        EXPECT_EQ(Stats[Successes_Of(STAT_QUADRIC_TESTS)], c.successes) << c.name;
        Destroy_Object_List(quadric);
    }
}

TEST(QuadricIntersections, ClipListDropsHits) {
    Quadric* quadric = Make_Quadric({1, 1, 1, 0, 0, 0, 0, 0, 0, -1});
    Probe* clip = Create_Probe();
    // The ray meets the sphere at x = -1, depth 4, and at x = 1, depth 6. Only the first is inside
    // the clip probe, which ends at x = 0.
    clip->Inside_Below_X = 0.0;
    quadric->Clip_List = clip;
    EXPECT_EQ(Hit_Depths(quadric, Make_Ray({-5, 0, 0}, {1, 0, 0})), std::vector<double>{4});
    Destroy_Object_List(quadric);
}

// ---- Transforms ----

TEST(QuadricTransforms, CoefficientsFollowTheTransformAsThePolyDoes) {
    Random_Generator().seed(91282);  // each test draws its own sequence
    int compared = 0;
    for (int shape = 0; shape < 20; shape++) {
        Coefficients k;
        double* values = &k.A;
        for (int i = 0; i < 10; i++) values[i] = Uniform(-1, 1);
        Quadric* quadric = Make_Quadric(k);
        Poly* poly = Make_Poly_Of(k);
        Transform t, step;
        // The scale factors stay between 0.5 and 2, away from zero, so the combined transform can
        // be inverted and does not flatten the shape.
        Scaling_Transform(&t, {Uniform(0.5, 2), Uniform(0.5, 2), Uniform(0.5, 2)});
        Rotation_Transform(&step, {Uniform(0, 360), Uniform(0, 360), Uniform(0, 360)});
        Combine_Transforms(&t, &step);
        Translation_Transform(&step, {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)});
        Combine_Transforms(&t, &step);
        // Both shapes must receive the very same transform. The poly's hits then serve as the
        // expected ones, just as in the test without a transform.
        Transform_Object(quadric, &t);
        Transform_Object(poly, &t);
        for (int trial = 0; trial < 25; trial++) {
            const Ray ray = Make_Ray(VScale(Random_Unit(), Uniform(0.5, 5)), Random_Unit());
            const std::vector<double> all = Hit_Depths(poly, ray);
            if (!Comparable(all)) continue;
            const std::vector<double> expected = Within_Quadric_Range(all);
            const std::vector<double> found = Sorted(Hit_Depths(quadric, ray));
            ASSERT_EQ(found.size(), expected.size()) << "shape " << shape << " trial " << trial;
            // The bound is a hundred times wider than for untransformed shapes, because the
            // transform adds rounding of its own.
            for (size_t i = 0; i < found.size(); i++)
                EXPECT_NEAR(found[i], expected[i], 1e-7 * std::max(1.0, expected[i]));
            compared += static_cast<int>(found.size());
        }
        Destroy_Object_List(quadric);
        Destroy_Object_List(poly);
    }
    // Half the limit of the untransformed test, as there are half as many shapes.
    EXPECT_GT(compared, 250);
}

TEST(QuadricTransforms, TranslatedUnitSphereAndItsBox) {
    Quadric* sphere = Make_Quadric({1, 1, 1, 0, 0, 0, 0, 0, 0, -1});
    Compute_Unbounded_BBox(sphere);
    EXPECT_EQ(sphere->Has_Own_Bounds, 1);
    EXPECT_EQ(sphere->Bounding_Box.Lower.x, -1.0f);
    EXPECT_EQ(sphere->Bounding_Box.Lengths.y, 2.0f);

    Transform move;
    Translation_Transform(&move, {1, 0, 0});
    Translate_Object(sphere, {1, 0, 0}, &move);
    // Moving by 1 along x gives (x - 1)² + y² + z² - 1, which is x² - 2x + y² + z²: G becomes -2
    // and the constant cancels to 0.
    const Coefficients k = Of(sphere);
    EXPECT_EQ(k.A, 1.0);
    EXPECT_EQ(k.B, 1.0);
    EXPECT_EQ(k.C, 1.0);
    EXPECT_EQ(k.G, -2.0);
    EXPECT_EQ(k.J, 0.0);
    EXPECT_EQ(k.D, 0.0);
    EXPECT_EQ(k.H, 0.0);
    // The box is the old one moved, and deriving it again gives the same.
    for (int pass = 0; pass < 2; pass++) {
        const BBox& box = sphere->Bounding_Box;
        EXPECT_EQ(box.Lower.x, 0.0f) << pass;
        EXPECT_EQ(box.Lower.y, -1.0f) << pass;
        EXPECT_EQ(box.Lower.z, -1.0f) << pass;
        EXPECT_EQ(box.Lengths.x, 2.0f) << pass;
        EXPECT_EQ(box.Lengths.z, 2.0f) << pass;
        // The box is widened before it is derived again. Otherwise the second pass would also
        // succeed if the derivation did nothing and left the moved box in place.
        Make_Infinite_BBox(sphere->Bounding_Box);
        Compute_Unbounded_BBox(sphere);
    }
    Destroy_Object_List(sphere);

    // A box already smaller than the derived one is kept, and nothing is
    // marked as derived.
    Quadric* boxed = Make_Quadric({1, 1, 1, 0, 0, 0, 0, 0, 0, -1});
    // The second triple holds lengths, not an upper corner. This box has volume 1 against 8 for
    // the box of the whole sphere.
    boxed->Bounding_Box = {{0, 0, 0}, {1, 1, 1}};
    Compute_Unbounded_BBox(boxed);
    EXPECT_EQ(boxed->Has_Own_Bounds, 0);
    EXPECT_EQ(boxed->Bounding_Box.Lower.x, 0.0f);
    EXPECT_EQ(boxed->Bounding_Box.Lengths.x, 1.0f);
    Destroy_Object_List(boxed);
}

TEST(QuadricTransforms, InversionNegatesAndKeepsTheSurfaceInside) {
    Quadric* sphere = Make_Quadric({1, 1, 1, 0, 0, 0, 0, 0, 0, -1});
    // The polynomial is exactly 0 at this point, so negating it changes nothing and the point
    // counts as inside before and after. The centre goes from -1 to 1 and leaves the inside, while
    // (3, 0, 0) goes from 8 to -8 and enters it.
    const Vector on_surface = {0, 1, 0};
    EXPECT_TRUE(Inside_Object(on_surface, sphere));
    EXPECT_TRUE(Inside_Object({0, 0, 0}, sphere));
    Invert_Object(sphere);
    EXPECT_TRUE(sphere->Flags & FLAG_INVERTED);
    EXPECT_EQ(Of(sphere).A, -1.0);
    EXPECT_EQ(Of(sphere).J, 1.0);
    EXPECT_TRUE(Inside_Object(on_surface, sphere));
    EXPECT_FALSE(Inside_Object({0, 0, 0}, sphere));
    EXPECT_TRUE(Inside_Object({3, 0, 0}, sphere));

    // The copy must take over the negated coefficients and the flag together. Negating once more
    // while copying would give J = -1 and fail here.
    Quadric* copy = static_cast<Quadric*>(Copy_Object(sphere));
    EXPECT_EQ(Of(copy).J, 1.0);
    EXPECT_TRUE(copy->Flags & FLAG_INVERTED);
    Destroy_Object_List(sphere);
    Destroy_Object_List(copy);
}

TEST(QuadricNormal, IsTheUnitGradient) {
    Random_Generator().seed(84311);  // each test draws its own sequence
    const Coefficients k = {0.7, -0.3, 0.5, 0.2, -0.4, 0.1, 0.3, -0.2, 0.6, -1};
    Quadric* quadric = Make_Quadric(k);
    // The polynomial written out separately from the quadric code, so that its slopes are an
    // independent source for the normal.
    auto q = [&](const Vector& p) {
        return k.A * p.x * p.x + k.B * p.y * p.y + k.C * p.z * p.z + k.D * p.x * p.y +
               k.E * p.x * p.z + k.F * p.y * p.z + k.G * p.x + k.H * p.y + k.I * p.z + k.J;
    };
    for (int trial = 0; trial < 20; trial++) {
        Intersection hit;
        // The points are not on the surface. The gradient exists everywhere, and Point is the only
        // member of the hit that this test sets.
        hit.Point = {Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)};
        Vector gradient;
        for (int axis = 0; axis < 3; axis++) {
            Vector plus = hit.Point, minus = hit.Point;
            plus[axis] += 1e-6;
            minus[axis] -= 1e-6;
            // For a polynomial of degree two the central difference has no error from the step
            // size, only rounding, which is why a bound of 1e-7 can be met.
            gradient[axis] = (q(plus) - q(minus)) / 2e-6;
        }
        Vector normal;
        Object_Normal(normal, quadric, &hit);
        EXPECT_NEAR(VDistance(normal, VNormalize(gradient)), 0.0, 1e-7);
    }
    Destroy_Object_List(quadric);

    // All three slopes of the cone vanish at its apex, so there is no direction to normalise. The
    // x axis is the expected substitute.
    Quadric* cone = Make_Quadric({1, 1, -1, 0, 0, 0, 0, 0, 0, 0});
    Intersection apex;
    apex.Point = {0, 0, 0};
    Vector normal;
    Object_Normal(normal, cone, &apex);
    EXPECT_EQ(normal.x, 1.0);
    EXPECT_EQ(normal.y, 0.0);
    EXPECT_EQ(normal.z, 0.0);
    Destroy_Object_List(cone);
}

// ---- Derived boxes ----

struct Box_Case {
    // One shape with the box expected for it. When clipped is false the clip corners are not read.
    // A box can count as derived and still be infinite, as for the unclipped cylinder.
    const char* name;
    Coefficients k;
    bool clipped;
    Vector clip_lower, clip_upper;  // a clipping object's box
    bool derived;                   // Has_Own_Bounds afterwards
    Vector lower, upper;            // the expected box
};

// A finite number, the reach of an infinite box on each side of the origin, so differences and
// tolerances can still be computed with it.
constexpr double INF = 1e10;
// Radii at the far end of a clip range: 1 + 2² = 5 and 1 + 3² = 10 for the two hyperboloids, and
// y² = 8 at x = 8 for the paraboloid along x.
const double SQRT5 = std::sqrt(5.0), SQRT10 = std::sqrt(10.0), SQRT8 = std::sqrt(8.0);

// For round forms the clip box limits the axis, and the larger radius within that range limits the
// other two directions. The cone along x clipped to -2..1 has radius 2 at the farther end, hence
// ±2. The moved paraboloid has radius 2 at z = 5, hence x in -1..3 and y in -3..1; its lower z
// stays at the clip's 0 although the vertex is at z = 1. A saddle gets the clip box itself, and
// with a cross term not even that is applied.
const Box_Case BOX_CASES[] = {
    {"sphere", {1, 1, 1, 0, 0, 0, 0, 0, 0, -1}, false, {}, {}, true, {-1, -1, -1}, {1, 1, 1}},
    {"moved ellipsoid (x−1)²/4 + (y+2)² + z²/9 = 1",
     {0.25, 1, 1.0 / 9, 0, 0, 0, -0.5, 4, 0, 3.25}, false, {}, {}, true, {-1, -3, -3}, {3, -1, 3}},
    {"inside-out sphere", {-1, -1, -1, 0, 0, 0, 0, 0, 0, 1}, false, {}, {}, true, {-1, -1, -1},
     {1, 1, 1}},
    {"cylinder along x, unclipped: too long, infinite",
     {0, 1, 1, 0, 0, 0, 0, 0, 0, -1}, false, {}, {}, true, {-INF, -INF, -INF}, {INF, INF, INF}},
    {"cylinder along x, clipped", {0, 1, 1, 0, 0, 0, 0, 0, 0, -1}, true, {0, -5, -5}, {2, 5, 5},
     true, {0, -1, -1}, {2, 1, 1}},
    {"cylinder along y, clipped", {1, 0, 1, 0, 0, 0, 0, 0, 0, -4}, true, {-5, 1, -5}, {5, 3, 5},
     true, {-2, 1, -2}, {2, 3, 2}},
    {"cone along z", {1, 1, -1, 0, 0, 0, 0, 0, 0, 0}, true, {-5, -5, 1}, {5, 5, 3}, true,
     {-3, -3, 1}, {3, 3, 3}},
    {"cone along x", {1, -1, -1, 0, 0, 0, 0, 0, 0, 0}, true, {-2, -5, -5}, {1, 5, 5}, true,
     {-2, -2, -2}, {1, 2, 2}},
    {"hyperboloid along y", {1, -1, 1, 0, 0, 0, 0, 0, 0, -1}, true, {-5, -1, -5}, {5, 2, 5},
     true, {-SQRT5, -1, -SQRT5}, {SQRT5, 2, SQRT5}},
    {"hyperboloid along x", {1, -1, -1, 0, 0, 0, 0, 0, 0, 1}, true, {0, -5, -5}, {3, 5, 5},
     true, {0, -SQRT10, -SQRT10}, {3, SQRT10, SQRT10}},
    {"paraboloid along z", {1, 1, 0, 0, 0, 0, 0, 0, -1, 0}, true, {-5, -5, 0}, {5, 5, 4}, true,
     {-2, -2, 0}, {2, 2, 4}},
    // (x−1)² + (y+1)² = z − 1: the vertex is off every axis.
    {"paraboloid along z, vertex at (1, −1, 1)", {1, 1, 0, 0, 0, 0, -2, 2, -1, 3}, true,
     {-5, -5, 0}, {5, 5, 5}, true, {-1, -3, 0}, {3, 1, 5}},
    {"paraboloid along −x", {0, 1, 2, 0, 0, 0, -1, 0, 0, 0}, true, {0, -5, -5}, {8, 5, 5}, true,
     {0, -SQRT8, -2}, {8, SQRT8, 2}},
    {"saddle z = x² − y²: the clip box", {1, -1, 0, 0, 0, 0, 0, 0, -1, 0}, true, {-5, -5, 0},
     {5, 5, 4}, true, {-5, -5, 0}, {5, 5, 4}},
    {"saddle x = y² − z²: the clip box", {0, 1, -1, 0, 0, 0, -1, 0, 0, 0}, true, {0, -5, -5},
     {4, 5, 5}, true, {0, -5, -5}, {4, 5, 5}},
    {"cross term: unchanged", {1, 1, 1, 1, 0, 0, 0, 0, 0, -1}, true, {-5, -5, -5}, {5, 5, 5},
     false, {-INF, -INF, -INF}, {INF, INF, INF}},
};

TEST(QuadricBounds, DerivedBoxesOfTheRecognisedForms) {
    Random_Generator().seed(94211);  // each test draws its own sequence
    for (const Box_Case& c : BOX_CASES) {
        Quadric* quadric = Make_Quadric(c.k);
        if (c.clipped) {
            Probe* clip = Create_Probe();
            clip->Inside_Below_X = INF;  // contains every point; only its box matters here
            // A box stores its lower corner and its lengths, so the upper corner has to be turned
            // into a difference first.
            clip->Bounding_Box = {VToFloat(c.clip_lower),
                                  VToFloat(VSub(c.clip_upper, c.clip_lower))};
            quadric->Clip_List = clip;
        }
        Compute_Unbounded_BBox(quadric);
        EXPECT_EQ(quadric->Has_Own_Bounds, c.derived ? 1 : 0) << c.name;
        const BBox& box = quadric->Bounding_Box;
        for (int k = 0; k < 3; k++) {
            // Boxes are held in floats, so the tolerance grows with the size of the value: 1e-6
            // near the unit sphere and 1e4 at the ends of an infinite box.
            const double tolerance = 1e-6 * std::max(1.0, std::fabs(c.lower[k]));
            EXPECT_NEAR(box.Lower[k], c.lower[k], tolerance) << c.name << " axis " << k;
            // The sum is made in double, so that adding the length does not round a second time.
            EXPECT_NEAR(static_cast<double>(box.Lower[k]) + box.Lengths[k], c.upper[k],
                        1e-6 * std::max(1.0, std::fabs(c.upper[k])))
                << c.name << " axis " << k;
        }

        // Every hit found within the clip bounds lies in the box.
        if (c.clipped) {
            // A second check that does not depend on the expected corners in the table. Rays start
            // within the clip bounds so that enough of them meet the part of the surface that
            // counts.
            int inside_clip = 0;
            for (int trial = 0; trial < 1000; trial++) {
                Vector origin;
                for (int k = 0; k < 3; k++) origin[k] = Uniform(c.clip_lower[k], c.clip_upper[k]);
                for (const Intersection& hit : All_Hits(quadric, Make_Ray(origin, Random_Unit()))) {
                    bool in_clip = true;
                    for (int k = 0; k < 3; k++)
                        in_clip = in_clip && hit.Point[k] >= c.clip_lower[k] &&
                                  hit.Point[k] <= c.clip_upper[k];
                    // The clip probe lets distant hits through, and the box promises nothing about
                    // points beyond the clip bounds, so those are left out.
                    if (!in_clip) continue;
                    inside_clip++;
                    for (int k = 0; k < 3; k++) {
                        const double upper = static_cast<double>(box.Lower[k]) + box.Lengths[k];
                        EXPECT_GE(hit.Point[k], box.Lower[k] - 1e-5) << c.name;
                        EXPECT_LE(hit.Point[k], upper + 1e-5) << c.name;
                    }
                }
            }
            // Without a minimum, a shape that was never hit within its bounds would pass
            // unnoticed.
            EXPECT_GT(inside_clip, 20) << c.name;
        }
        Destroy_Object_List(quadric);
    }
}

TEST(QuadricBounds, ClipListsOfPlanesAndInvertedObjects) {
    struct Case {
        const char* name;
        bool plane_clips, inverted_probe;
        Vector lower, upper;
    } cases[] = {
        {"between the planes x = −1 and x = 3", true, false, {-1, -1, -1}, {3, 1, 1}},
        {"an inverted clip object is not a bound", false, true, {-INF, -INF, -INF},
         {INF, INF, INF}},
    };
    for (const Case& c : cases) {
        Quadric* cylinder = Make_Quadric({0, 1, 1, 0, 0, 0, 0, 0, 0, -1});
        if (c.plane_clips) {
            Plane* below = Create_Plane();  // x < 3
            // A plane's inside is where normal · point + offset is negative: x - 3 < 0 here, and
            // -x - 1 < 0 for the second plane.
            below->Unit_Normal = {1, 0, 0};
            below->Plane_Offset = -3;
            Plane* above = Create_Plane();  // x > −1
            above->Unit_Normal = {-1, 0, 0};
            above->Plane_Offset = -1;
            // The two planes form one clip list. Each bounds a single side, and only together do
            // they limit the cylinder's length to -1..3; its radius gives ±1 for y and z.
            below->Sibling = above;
            cylinder->Clip_List = below;
        }
        if (c.inverted_probe) {
            Probe* probe = Create_Probe();
            // The probe keeps the box of the unit cube, but its inside is now everything else.
            // Using that box as a bound would cut the cylinder to 0..1 along x.
            probe->Flags |= FLAG_INVERTED;
            cylinder->Clip_List = probe;
        }
        Compute_Unbounded_BBox(cylinder);
        const BBox& box = cylinder->Bounding_Box;
        for (int k = 0; k < 3; k++) {
            // No tolerance is needed: -1, 1, 3 and 1e10 are all exact as floats, the last being
            // 9765625 · 1024.
            EXPECT_EQ(box.Lower[k], static_cast<float>(c.lower[k])) << c.name;
            EXPECT_EQ(box.Lower[k] + box.Lengths[k], static_cast<float>(c.upper[k])) << c.name;
        }
        Destroy_Object_List(cylinder);
    }
}

TEST(QuadricBounds, PlaneBoundsAlongAxisNormals) {
    // Covers both directions of an axis normal, a normal along no axis, which gives no bound at
    // all, and planes turned by a transform. In the turned cases normal and offset describe the
    // plane before the turn.
    struct Case {
        const char* name;
        Vector normal;
        double offset;
        int turns;  // quarter turns about z, then a move by (5, 0, 0), through an own transform
        Vector min, max;
    } cases[] = {
        {"x < 3", {1, 0, 0}, -3, 0, {-INF, -INF, -INF}, {3, INF, INF}},
        {"x > 3", {-1, 0, 0}, 3, 0, {3, -INF, -INF}, {INF, INF, INF}},
        {"tilted normal", {0.6, 0.8, 0}, 0, 0, {-INF, -INF, -INF}, {INF, INF, INF}},
        {"y < 0 turned onto x > 0, moved to x > 5", {0, 1, 0}, 0, 1, {5, -INF, -INF},
         {INF, INF, INF}},
        {"y < 0 turned twice onto y > 0", {0, 1, 0}, 0, 2, {-INF, 0, -INF}, {INF, INF, INF}},
    };
    for (const Case& c : cases) {
        Plane* plane = Create_Plane();
        plane->Unit_Normal = c.normal;
        plane->Plane_Offset = c.offset;
        if (c.turns > 0) {
            Transform turn, move;
            Rotation_Transform(&turn, {0, 0, 90.0 * c.turns});
            Transform_Object(plane, &turn);
            if (c.turns == 1) {
                Translation_Transform(&move, {5, 0, 0});
                Transform_Object(plane, &move);
            }
            // Makes sure that the turned cases really go through a stored transform; a plane whose
            // normal was rewritten directly would not exercise that path.
            ASSERT_NE(plane->Own_Transform, nullptr) << c.name;
        }
        Vector min, max;
        Tighten_Plane_Bounds(plane, min, max);
        for (int k = 0; k < 3; k++) {
            // Sides without a bound are checked as well. Neighbouring doubles near 1e10 are about
            // 2e-6 apart, so there this tolerance accepts only the exact value, while the 5
            // reached through a turn may carry rounding.
            EXPECT_NEAR(min[k], c.min[k], 1e-9) << c.name << " axis " << k;
            EXPECT_NEAR(max[k], c.max[k], 1e-9) << c.name << " axis " << k;
        }
        Destroy_Object_List(plane);
    }
}

}  // namespace
