// Cones and cylinders: the side and cap hits in their push order, the frames
// and their fatal cases, inside tests on the surface, the open cylinder
// against the clipped quadric, and random cones and cylinders, moved by
// random similarities, against the closed form of the solid in world space,
// with normals checked against the gradient of its implicit form.
#include "geometry/cones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/discs.h"
#include "geometry/planes.h"
#include "geometry/quadric.h"
#include "shape_test_helpers.h"

namespace {

// Sets the ends and radii before computing the frame, which is derived from them. FLAG_CYLINDER,
// as set by the create function, picks the frame function. A cone may come back with its ends
// exchanged or turned into a cylinder, so callers must not assume that Apex is still the point
// they passed.
Cone* Framed(Cone* cone, const Vector& apex, double apex_radius, const Vector& base,
             double base_radius, bool closed) {
    cone->Apex = apex;
    cone->Apex_Radius = apex_radius;
    cone->Base = base;
    cone->Base_Radius = base_radius;
    if (!closed) cone->Flags &= ~FLAG_CLOSED;
    if (cone->Flags & FLAG_CYLINDER)
        Compute_Cylinder_Frame(cone);
    else
        Compute_Cone_Frame(cone);
    return cone;
}

struct Side_Hit {
    double depth;
    int side;
};

// Keeps the hits in the order in which All_Hits gives them, without sorting by depth, because the
// tests of the caps check that very order.
std::vector<Side_Hit> Side_Hits(Object* object, const Ray& ray) {
    std::vector<Side_Hit> result;
    for (const Intersection& hit : All_Hits(object, ray))
        result.push_back({hit.Depth, hit.Private_Int_1});
    return result;
}

TEST(Cone, SideHitsOfAConeAcrossItsMiddle) {
    Cone* cone = Create_Cone();
    Compute_Cone_Frame(cone);
    // At z = 0.5 the cone's radius is 0.5, so the ray from x = -5 crosses the side at x = -0.5 and
    // x = 0.5.
    const std::vector<Side_Hit> hits = Side_Hits(cone, Make_Ray({-5, 0, 0.5}, {1, 0, 0}));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].depth, 4.5, 1e-12);
    EXPECT_NEAR(hits[1].depth, 5.5, 1e-12);
    EXPECT_EQ(hits[0].side, CONE_SIDE_SURFACE);
    EXPECT_EQ(hits[1].side, CONE_SIDE_SURFACE);
    Destroy_Object_List(cone);
}

// Along the axis a closed cylinder gives its apex cap first, then its base
// cap, whichever end is nearer; an open one gives nothing.
TEST(Cone, CylinderCapsAlongTheAxisComeApexFirst) {
    struct Case {
        const char* name;
        Vector apex, base;
        bool closed;
        std::vector<double> depths;  // apex cap, then base cap
    } cases[] = {
        {"default ends", {0, 0, 1}, {0, 0, 0}, true, {6, 5}},
        {"ends exchanged", {0, 0, 0}, {0, 0, 1}, true, {5, 6}},
        {"open", {0, 0, 1}, {0, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        Cone* cylinder = Framed(Create_Cylinder(), c.apex, 1, c.base, 1, c.closed);
        // The ray starts at z = -5, so it reaches the end at z = 0 at depth 5 and the end at z = 1
        // at depth 6. With the default ends the apex cap is the farther one and still comes first.
        const std::vector<Side_Hit> hits = Side_Hits(cylinder, Make_Ray({0, 0, -5}, {0, 0, 1}));
        // The sizes must agree before the loop indexes the expected depths. For the open cylinder
        // both are 0 and the loop doesn't run.
        ASSERT_EQ(hits.size(), c.depths.size()) << c.name;
        for (size_t i = 0; i < hits.size(); i++) {
            EXPECT_NEAR(hits[i].depth, c.depths[i], 1e-12) << c.name;
            EXPECT_EQ(hits[i].side, i == 0 ? CONE_APEX_CAP : CONE_BASE_CAP) << c.name;
        }
        Destroy_Object_List(cylinder);
    }
}

TEST(Cone, ClipListDropsSomeCandidates) {
    Cone* cylinder = Create_Cylinder();
    Compute_Cylinder_Frame(cylinder);
    Disc* clip = Create_Disc();  // keeps the half-space z < 0.5
    clip->Centre = {0, 0, 0.5};
    // The disc's derived values have to be computed again after its centre has moved.
    Compute_Disc(clip);
    cylinder->Clip_List = clip;
    const std::vector<Side_Hit> hits = Side_Hits(cylinder, Make_Ray({0, 0, -5}, {0, 0, 1}));
    // The base cap at z = 0 passes the clip and the apex cap at z = 1 does not, although the apex
    // cap is the first candidate. One dropped candidate doesn't end the search.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].depth, 5, 1e-12);
    EXPECT_EQ(hits[0].side, CONE_BASE_CAP);
    // From the other side the dropped apex cap is the nearer hit, and the base cap is again the
    // one left.
    EXPECT_EQ(Side_Hits(cylinder, Make_Ray({0, 0, 5}, {0, 0, -1})).size(), 1u);
    Destroy_Object_List(cylinder);
}

TEST(Cone, RayFromInsideAClosedCylinderHitsOnlyItsExit) {
    Cone* cylinder = Create_Cylinder();
    Compute_Cylinder_Frame(cylinder);
    const std::vector<Side_Hit> hits = Side_Hits(cylinder, Make_Ray({0, 0, 0.5}, {0, 0, 1}));
    // The base cap lies 0.5 behind the origin and is left out, so the apex cap, 0.5 ahead, is the
    // only hit.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].depth, 0.5, 1e-12);
    EXPECT_EQ(hits[0].side, CONE_APEX_CAP);
    Destroy_Object_List(cylinder);
}

TEST(Cone, FramesOrderTheEndsAndTellCylindersApart) {
    struct Case {
        const char* name;
        double apex_radius, base_radius;
        bool cylinder;
        double apex_radius_after, base_z;
    } cases[] = {
        {"larger radius first", 1, 0.5, false, 1, 0.5},
        {"smaller radius first", 0.5, 1, false, 1, 0.5},
        {"pointed", 2, 0, false, 2, 0},
        {"radii within 1e-10", 1, 1.00000000001, true, 1, 0},
    };
    // The frame puts the end with the larger radius at the apex, whichever was given first. Base_Z
    // is the smaller radius over the larger for a cone: 0.5 / 1 = 0.5, and 0 / 2 = 0 when pointed.
    // Radii that differ by 1e-11 make a cylinder, for which Base_Z is 0.
    for (const Case& c : cases) {
        Cone* cone =
            Framed(Create_Cone(), {0, 0, 1}, c.apex_radius, {0, 0, 0}, c.base_radius, true);
        EXPECT_EQ((cone->Flags & FLAG_CYLINDER) != 0, c.cylinder) << c.name;
        EXPECT_EQ(cone->Apex_Radius, c.apex_radius_after) << c.name;
        EXPECT_NEAR(cone->Base_Z, c.base_z, 1e-15) << c.name;
        // The box spans the two ends only, not the cone down to its tip.
        const BBox& box = cone->Bounding_Box;
        const double r = c.apex_radius_after;
        EXPECT_NEAR(box.Lower.x, -r, 1e-6) << c.name;
        EXPECT_NEAR(box.Lengths.y, 2 * r, 1e-6) << c.name;
        // In the first row the radius shrinks from 1 to 0.5 over a length of 1, so the tip would
        // be at z = -1. A lower bound of 0 shows that the box stops at the base.
        EXPECT_NEAR(box.Lower.z, 0, 1e-6) << c.name;
        EXPECT_NEAR(box.Lengths.z, 1, 1e-6) << c.name;
        Destroy_Object_List(cone);
    }
}

// A cone with equal radii is handled as a cylinder before its length is looked at, so it ends with
// the cylinder's message rather than the cone's.
TEST(Cone, CoincidentEndsAreFatal) {
    struct Case {
        const char* name;
        bool cylinder;
        double base_radius;
        const char* message;
    } cases[] = {
        {"cylinder", true, 1, "Degenerate cylinder, base point = apex point."},
        {"cone with equal radii", false, 1, "Degenerate cylinder, base point = apex point."},
        {"cone", false, 0.5, "Degenerate cone/cylinder."},
    };
    for (const Case& c : cases) {
        // The shape is made outside the lambda so that its pointer is still at hand to destroy it
        // after the fatal error has cut Framed short.
        Cone* cone = c.cylinder ? Create_Cylinder() : Create_Cone();
        const std::string text = vyr_test::Fatal_Text_Of([&] {
            Framed(cone, {1, 2, 3}, 1, {1, 2, 3}, c.base_radius, true);
        });
        EXPECT_TRUE(Ends_With(text, c.message)) << c.name << ": " << text;
        Destroy_Object_List(cone);
    }
}

// The first two points lie exactly on the side: at distance 1 from the cylinder's axis, and at
// distance 0.5 from the cone's axis at z = 0.5, where its radius is 0.5. Inverting flips the
// answer for them too, so an inverted closed shape contains its own side.
TEST(Cone, PointsOnTheSideAreInsideOnlyWhenOpen) {
    struct Case {
        bool closed, inverted, inside;
    } cases[] = {
        {false, false, true}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const Case& c : cases) {
        Cone* cylinder = Framed(Create_Cylinder(), {0, 0, 1}, 1, {0, 0, 0}, 1, c.closed);
        Cone* cone = Framed(Create_Cone(), {0, 0, 1}, 1, {0, 0, 0}, 0, c.closed);
        if (c.inverted) {
            Invert_Object(cylinder);
            Invert_Object(cone);
        }
        EXPECT_EQ(Object_Inside({1, 0, 0.5}, cylinder) != 0, c.inside) << c.closed << c.inverted;
        EXPECT_EQ(Object_Inside({0, 0.5, 0.5}, cone) != 0, c.inside) << c.closed << c.inverted;
        EXPECT_EQ(Object_Inside({0, 0, 0.5}, cylinder) != 0, !c.inverted);
        // The point lies beyond the cone's end at z = 1. It is outside even when the cone is open,
        // since leaving out the caps doesn't make the solid any longer.
        EXPECT_EQ(Object_Inside({0, 0, 1.5}, cone) != 0, c.inverted);
        Destroy_Object_List(cylinder);
        Destroy_Object_List(cone);
    }
}

// ---- Against the closed form in world space ----

// A solid of revolution with radius varying linearly from base_radius at
// base to apex_radius at apex.
struct Solid {
    Vector base, apex;
    double base_radius, apex_radius;
    bool closed;

    Vector Axis() const { return VNormalize(VSub(apex, base)); }
    double Length() const { return VDistance(apex, base); }
    // Change of radius per unit of height, 0 for a cylinder. The two ends must be apart, as their
    // distance is the divisor.
    double Slope() const { return (apex_radius - base_radius) / Length(); }
    // Implicit form: squared distance from the axis minus the squared radius
    // at that height.
    double F(const Vector& x) const {
        // s is the height of x above the base, and w · w - s * s the squared distance from the
        // axis. F is negative inside, 0 on the side and positive outside, but knows nothing of the
        // ends. With radii 0 and 1 over a length of 1, the point at height 0.5 and distance 0.5
        // gives 0.5 - 0.25 - 0.25 = 0.
        const Vector w = VSub(x, base);
        const double s = VDot(w, Axis());
        const double r = base_radius + Slope() * s;
        return VDot(w, w) - s * s - r * r;
    }
};

// Depths of the ray's crossings with the solid's surface, or false when the
// ray passes too close to a rim or a tangency to call.
bool Closed_Form_Depths(const Solid& solid, const Ray& ray, std::vector<double>* depths) {
    const Vector axis = solid.Axis();
    const double length = solid.Length(), k = solid.Slope();
    const Vector w = VSub(ray.Origin, solid.base);
    // At depth t the ray is at height sw + t * sd, where the radius is r0 + t * r1. Putting both
    // into F gives a * t² + b * t + c. The leading 1 in a is the squared length of the direction,
    // so the ray must have a unit direction.
    const double sw = VDot(w, axis), sd = VDot(ray.Direction, axis);
    const double r0 = solid.base_radius + k * sw, r1 = k * sd;
    const double a = 1 - sd * sd - r1 * r1;
    const double b = 2 * (VDot(w, ray.Direction) - sw * sd - r0 * r1);
    const double c = VDot(w, w) - sw * sw - r0 * r0;
    depths->clear();
    const double disc = b * b - 4 * a * c;
    // For a ray along a cylinder's axis sd is 1 and r1 is 0, which makes a zero. There is then no
    // quadratic to solve, and only the caps below can be hit.
    if (std::fabs(a) > 1e-9 && disc >= 0) {
        // Near a tangency rounding decides between two hits and none, so the ray is given up.
        if (disc < 1e-9) return false;
        for (double t : {(-b - std::sqrt(disc)) / (2 * a), (-b + std::sqrt(disc)) / (2 * a)}) {
            const double s = sw + t * sd;
            if (std::fabs(s) < 1e-7 || std::fabs(s - length) < 1e-7) return false;
            // The quadratic describes an endless surface, including the mirrored cone beyond the
            // tip. The height limits keep only the piece between the two ends.
            if (t > 0 && s > 0 && s < length) depths->push_back(t);
        }
    }
    // A ray across the axis never reaches the planes of the ends, and sd would be too small to
    // divide by.
    if (solid.closed && std::fabs(sd) > 1e-9) {
        for (double s : {0.0, length}) {
            const double t = (s - sw) / sd;
            const Vector x = VAddScaled(ray.Origin, t, ray.Direction);
            const Vector from_base = VSub(x, solid.base);
            // Squared distance from the axis at the plane of the cap. On the axis itself rounding
            // can make it slightly negative, hence the max before the square root.
            const double d2 = VDot(from_base, from_base) - s * s;
            const double r = s == 0 ? solid.base_radius : solid.apex_radius;
            if (std::fabs(std::sqrt(std::max(d2, 0.0)) - r) < 1e-7) return false;
            if (t > 0 && d2 < r * r) depths->push_back(t);
        }
    }
    // The side crossings were added before those of the caps, so the list is in depth order only
    // after this sort.
    std::sort(depths->begin(), depths->end());
    return true;
}

// The unit normal of the solid at a hit: the gradient of F by central
// differences on the side, the axis on the caps.
Vector Expected_Normal(const Solid& solid, const Vector& x) {
    const double s = VDot(VSub(x, solid.base), solid.Axis());
    // Points within 1e-9 of an end plane are taken for cap points. Side hits can't be mistaken for
    // them, because Closed_Form_Depths turns away rays that meet the side within 1e-7 of an end.
    if (std::fabs(s) < 1e-9) return VNegate(solid.Axis());
    if (std::fabs(s - solid.Length()) < 1e-9) return solid.Axis();
    // F is quadratic in the point, so central differences have no error beyond rounding, even with
    // a fixed step. The gradient points outwards because F grows away from the axis.
    const double h = 1e-6;
    Vector gradient;
    for (int axis = 0; axis < 3; axis++) {
        Vector plus = x, minus = x;
        plus[axis] += h;
        minus[axis] -= h;
        gradient[axis] = (solid.F(plus) - solid.F(minus)) / (2 * h);
    }
    return VNormalize(gradient);
}

// Compares the shape with the solid on random rays: the depth lists, the
// side of each hit, its normal, and the box around it. apex_at_solid_apex
// tells which end of the solid the shape's apex cap is. Returns the number
// of rays that hit.
int Compare_With_Solid(Cone* cone, const Solid& solid, bool apex_at_solid_apex,
                       Random_Geometry& random, int rays) {
    int hitting = 0;
    for (int r = 0; r < rays; r++) {
        const Ray ray = random.Ray_Towards(5, 1.5);
        std::vector<double> expected;
        if (!Closed_Form_Depths(solid, ray, &expected)) continue;
        // Rays that start less than 0.01 before their first crossing are left out, so nothing is
        // claimed here about hits that near.
        if (!expected.empty() && expected.front() < 0.01) continue;
        std::vector<Intersection> hits = All_Hits(cone, ray);
        // The shape gives its hits in push order, with the caps apex first, while the expected
        // depths are sorted.
        std::sort(hits.begin(), hits.end(),
                  [](const Intersection& p, const Intersection& q) { return p.Depth < q.Depth; });
        EXPECT_EQ(hits.size(), expected.size()) << r;
        // A failed EXPECT doesn't stop the test, so the ray is left here before hits are paired
        // with depths that may not exist.
        if (hits.size() != expected.size()) continue;
        if (!hits.empty()) hitting++;
        for (size_t i = 0; i < hits.size(); i++) {
            EXPECT_NEAR(hits[i].Depth, expected[i], 1e-8) << r;
            const Vector& x = hits[i].Point;
            const double s = VDot(VSub(x, solid.base), solid.Axis());
            const bool at_solid_base = std::fabs(s) < 1e-9;
            const bool at_solid_apex = std::fabs(s - solid.Length()) < 1e-9;
            if (at_solid_base || at_solid_apex) {
                // The equality covers both ways round. If the shape's apex is at the solid's base,
                // a hit there compares false with false and is an apex cap, and a hit at the
                // solid's apex is a base cap.
                const bool at_apex = at_solid_apex == apex_at_solid_apex;
                EXPECT_EQ(hits[i].Private_Int_1, at_apex ? CONE_APEX_CAP : CONE_BASE_CAP) << r;
            } else {
                EXPECT_EQ(hits[i].Private_Int_1, CONE_SIDE_SURFACE) << r;
            }
            Vector normal;
            Object_Normal(normal, cone, &hits[i]);
            EXPECT_TRUE(Near(normal, Expected_Normal(solid, x), 1e-6)) << r;
            EXPECT_TRUE(In_Box(cone->Bounding_Box, x)) << r;
        }
    }
    return hitting;
}

// The open cylinder is the quadric x² + y² - 1 clipped by the planes z = 0
// and z = 1: the same hits in depth order, with the same normals.
TEST(Cone, OpenCylinderAgreesWithTheClippedQuadric) {
    Cone* cylinder = Framed(Create_Cylinder(), {0, 0, 1}, 1, {0, 0, 0}, 1, false);
    Quadric* quadric = Create_Quadric();
    quadric->Squared_Coefficients = {1, 1, 0};
    quadric->Cross_Coefficients = {0, 0, 0};
    quadric->Linear_Coefficients = {0, 0, 0};
    quadric->Constant_Coefficient = -1;
    Plane* below_top = Create_Plane();  // z < 1
    below_top->Unit_Normal = {0, 0, 1};
    below_top->Plane_Offset = -1;
    Plane* above_bottom = Create_Plane();  // z > 0
    above_bottom->Unit_Normal = {0, 0, -1};
    above_bottom->Plane_Offset = 0;
    // Clip objects are chained through Sibling, and a hit has to be inside both planes to stay,
    // which leaves the slab 0 < z < 1.
    below_top->Sibling = above_bottom;
    quadric->Clip_List = below_top;

    Random_Geometry random(1191);
    int hitting = 0;
    for (int r = 0; r < 4000; r++) {
        const Ray ray = random.Ray_Towards(5, 1.5);
        const Vector& o = ray.Origin;
        // Rays that start within 0.01 of the endless cylinder's surface are skipped, so both
        // shapes are compared on hits well away from the origin.
        if (std::fabs(std::hypot(o.x, o.y) - 1) < 0.01) continue;
        // Rays through a rim could fall either side of the clip.
        std::vector<Intersection> unclipped;
        {
            // The clips are taken off for one shot to see where the ray crosses the endless
            // cylinder, since a crossing at a rim may already be missing from the clipped hits.
            // They must be back before the expected hits are found.
            Object* clips = quadric->Clip_List;
            quadric->Clip_List = nullptr;
            unclipped = All_Hits(quadric, ray);
            quadric->Clip_List = clips;
        }
        bool near_rim = false;
        for (const Intersection& hit : unclipped)
            near_rim |= std::fabs(hit.Point.z) < 1e-9 || std::fabs(hit.Point.z - 1) < 1e-9;
        if (near_rim) continue;

        auto by_depth = [](const Intersection& p, const Intersection& q) {
            return p.Depth < q.Depth;
        };
        std::vector<Intersection> expected = All_Hits(quadric, ray);
        std::vector<Intersection> found = All_Hits(cylinder, ray);
        std::sort(expected.begin(), expected.end(), by_depth);
        std::sort(found.begin(), found.end(), by_depth);
        ASSERT_EQ(found.size(), expected.size()) << r;
        if (!found.empty()) hitting++;
        for (size_t i = 0; i < found.size(); i++) {
            EXPECT_NEAR(found[i].Depth, expected[i].Depth, 1e-9) << r;
            Vector n_found, n_expected;
            Object_Normal(n_found, cylinder, &found[i]);
            Object_Normal(n_expected, quadric, &expected[i]);
            EXPECT_TRUE(Near(n_found, n_expected, 1e-9)) << r;
        }
    }
    // Makes sure that the comparison isn't empty: of the 4000 rays more than 1000 must have hit
    // the cylinder.
    EXPECT_GT(hitting, 1000);
    Destroy_Object_List(cylinder);
    Destroy_Object_List(quadric);
}

TEST(Cone, RandomConesAndCylindersAgreeWithTheirClosedForm) {
    Random_Geometry random(119);
    int hitting = 0;
    for (int shape = 0; shape < 200; shape++) {
        // The two remainders are independent, so six shapes in a row cover both kinds, open and
        // closed: shape 0 is a closed cylinder, 1 an open cone, 2 a closed cone and 3 an open
        // cylinder.
        const bool cylinder = shape % 3 == 0, closed = shape % 2 == 0;
        Solid solid;
        solid.base = random.Point(1);
        solid.apex = VAddScaled(solid.base, random.Uniform(0.5, 2), random.Direction());
        solid.base_radius = cylinder ? random.Uniform(0.2, 1.5) : random.Uniform(0, 1);
        // A cone's solid is wider at its apex by at least 0.05, far above the 1e-10 under which
        // the frame would make it a cylinder.
        solid.apex_radius =
            cylinder ? solid.base_radius : solid.base_radius + random.Uniform(0.05, 1);
        solid.closed = closed;
        // The scene may give either end first.
        const bool smaller_first = shape % 4 < 2;
        Cone* cone = cylinder ? Create_Cylinder() : Create_Cone();
        if (smaller_first)
            Framed(cone, solid.base, solid.base_radius, solid.apex, solid.apex_radius, closed);
        else
            Framed(cone, solid.apex, solid.apex_radius, solid.base, solid.base_radius, closed);

        // Computing the frame may have exchanged the ends, so the apex is found by distance and
        // not from smaller_first. This has to come before the move below, which changes the
        // solid's points but leaves cone->Apex as it is.
        const bool apex_at_solid_apex =
            VDistance(cone->Apex, solid.apex) < VDistance(cone->Apex, solid.base);
        // Some of them are then moved, which only composes the transform.
        if (shape % 5 < 2) {
            const Cone before = *cone;
            Transform similarity;
            double scale;
            random.Similarity(&similarity, &scale);
            Transform_Object(cone, &similarity);
            // The closed form has no transform, so its ends are moved themselves. A similarity
            // scales by the same factor in all directions, so the solid stays round and its radii
            // just take that factor.
            Transform_Point(solid.base, solid.base, &similarity);
            Transform_Point(solid.apex, solid.apex, &similarity);
            solid.base_radius *= scale;
            solid.apex_radius *= scale;
            // The tolerance of 0 is meant: the shape's own apex must not change at all, as the
            // move belongs in the transform only.
            EXPECT_TRUE(Near(cone->Apex, before.Apex, 0.0));
            EXPECT_EQ(cone->Base_Radius, before.Base_Radius);
        }
        hitting += Compare_With_Solid(cone, solid, apex_at_solid_apex, random, 40);

        Object* copy = Copy_Object(cone);
        EXPECT_EQ(copy->Flags, cone->Flags);
        // The ray runs up the solid's axis from 3 before its base, in world space after any move.
        // A copy of a moved shape must therefore carry the transform as well to give as many hits
        // as the shape itself.
        const Ray ray = Make_Ray(VSub(solid.base, VScale(solid.Axis(), 3)), solid.Axis());
        EXPECT_EQ(All_Hits(copy, ray).size(), All_Hits(cone, ray).size());
        Destroy_Object_List(copy);
        Destroy_Object_List(cone);
    }
    // Up to 200 * 40 = 8000 rays are shot, and some are skipped, so this makes sure that enough of
    // them really compared hits.
    EXPECT_GT(hitting, 1500);
}

}  // namespace
