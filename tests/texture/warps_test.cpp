// Warps: creation and copies, every point warp against worked cases and
// against the inverse of its mapping, and normals through transform warps.
#include "texture/warps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "geometry/matrices.h"
#include "support/test_support.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture_test_support.h"

using texture_test::Noise_Frame;
using texture_test::Pattern_Of_Kind;
using texture_test::Render_Fatal_Text;

namespace {

// Appends a warp of the kind at the tail of the pattern's list.
template <class Record>
Record* Append_Warp(TPattern& pattern, int kind) {
    Warp* warp = Create_Warp(kind);
    // A new pattern has no list yet, so the first warp becomes the head and keeps the null links
    // that Create_Warp gave it.
    if (pattern.Warps == nullptr) {
        pattern.Warps = warp;
    } else {
        Warp* tail = pattern.Warps;
        while (tail->Next != nullptr) tail = tail->Next;
        // Both links are set, because the list can be followed in either direction; a missing
        // Previous would cut the tail off from a backward walk.
        tail->Next = warp;
        warp->Previous = tail;
    }
    // The cast is unchecked: Record has to be the type that Create_Warp allocates for this kind,
    // or a base of it. The pattern owns the warp from here on, and Pattern_Of_Kind's destructor
    // releases it, so callers must not free the returned pointer.
    return static_cast<Record*>(warp);
}

// The point comes in by value and the result is a separate vector, so input and output never
// overlap here. The case where they do overlap calls Warp_Point directly.
Vector Warped(const TPattern& pattern, Vector point) {
    Vector result;
    Warp_Point(result, point, &pattern);
    return result;
}

// A tolerance of 0 demands equal values, and a NaN in any coordinate fails whatever the tolerance.
void Expect_Near(const Vector& actual, const Vector& expected, double tolerance, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

}  // namespace

TEST(Warps, CreateSetsEachKindsDefaultsAndRejectsUnknownKinds) {
    Turbulence_Warp* turbulence = static_cast<Turbulence_Warp*>(Create_Warp(CLASSIC_TURB_WARP));
    EXPECT_EQ(turbulence->Octaves, 6);
    EXPECT_EQ(turbulence->Lambda, 2.0f);
    EXPECT_EQ(turbulence->Omega, 0.5f);
    // A length of exactly zero proves that all three components are zero with one check.
    EXPECT_EQ(VLength(turbulence->Turbulence_Vector), 0.0);
    EXPECT_EQ(turbulence->Previous, nullptr);
    EXPECT_EQ(turbulence->Next, nullptr);

    Repeat_Warp* repeat = static_cast<Repeat_Warp*>(Create_Warp(REPEAT_WARP));
    // The default lies outside the axis numbers 0, 1 and 2 that the repeat cases use, so a test
    // that folds points has to set Axis first.
    EXPECT_EQ(repeat->Axis, -1);
    EXPECT_EQ(repeat->Width, 0.0f);
    EXPECT_EQ(repeat->Flip.x * repeat->Flip.y * repeat->Flip.z, 1.0);

    Black_Hole_Warp* hole = static_cast<Black_Hole_Warp*>(Create_Warp(BLACK_HOLE_WARP));
    EXPECT_EQ(hole->Strength, 1.0);
    EXPECT_EQ(hole->Radius, 1.0);
    EXPECT_EQ(hole->Radius_Squared, 1.0);
    EXPECT_EQ(hole->Inverse_Radius, 1.0);
    EXPECT_EQ(hole->Falloff, 2.0);
    EXPECT_EQ(hole->Inverse_Flag + hole->Hole_Type + hole->Repeat_Flag + hole->Uncertainty_Flag, 0);

    Toroidal_Warp* torus = static_cast<Toroidal_Warp*>(Create_Warp(TOROIDAL_WARP));
    EXPECT_EQ(torus->Orientation.z, 1.0);
    EXPECT_EQ(torus->Major_Radius, 1.0);
    EXPECT_EQ(torus->Dist_Exp, 0.0);
    // These three kinds share the Mapping_Warp record, so one loop checks them, and each warp is
    // freed before its pointer goes out of scope.
    for (int kind : {CYLINDRICAL_WARP, SPHERICAL_WARP, PLANAR_WARP}) {
        Mapping_Warp* mapping = static_cast<Mapping_Warp*>(Create_Warp(kind));
        EXPECT_EQ(mapping->Kind, kind);
        EXPECT_EQ(mapping->Orientation.z, 1.0);
        EXPECT_EQ(mapping->Dist_Exp, 0.0);
        Destroy_Warps(mapping);
    }
    // These warps were never attached to a pattern, so the test frees them itself. Each has null
    // links and therefore counts as a list of one.
    Destroy_Warps(turbulence);
    Destroy_Warps(repeat);
    Destroy_Warps(hole);
    Destroy_Warps(torus);
    Destroy_Warps(nullptr);

    // Render_Fatal_Text sets the stage to rendering first, which is why the expected text begins
    // with "Rendering Error". The kinds 10 and 0 must both be refused with their own number in the
    // message.
    EXPECT_EQ(Render_Fatal_Text([] { Create_Warp(10); }), "Rendering Error: Unknown Warp type 10.");
    EXPECT_EQ(Render_Fatal_Text([] { Create_Warp(0); }), "Rendering Error: Unknown Warp type 0.");
}

TEST(Warps, CopyIsDeepWithLinksOnlyInsideTheCopy) {
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    // Width and Center get values other than their defaults, so a copy that merely created fresh
    // warps of the same kinds would fail the byte comparison.
    Append_Warp<Repeat_Warp>(pattern.pattern, REPEAT_WARP)->Width = 3.5f;
    Append_Warp<Black_Hole_Warp>(pattern.pattern, BLACK_HOLE_WARP)->Center = Vector{1, 2, 3};
    Vector offset = {4, 5, 6};
    Translate_TPat(&pattern.pattern, &offset);  // a transform warp at the head

    Warp* copy = Copy_Warps(pattern.pattern.Warps);
    const Warp* source = pattern.pattern.Warps;
    const Warp* previous = nullptr;
    // The sizes follow list order, not the order of the calls above: the translation went in at
    // the head, ahead of the repeat and the black hole. Changing the set-up means changing this
    // array with it.
    const size_t sizes[] = {sizeof(Transform_Warp), sizeof(Repeat_Warp), sizeof(Black_Hole_Warp)};
    int n = 0;
    for (const Warp* w = copy; w != nullptr; w = w->Next, source = source->Next, n++) {
        // A copy longer than its source stops here, before source is dereferenced or sizes is read
        // past its end.
        ASSERT_NE(source, nullptr);
        EXPECT_NE(w, source);
        EXPECT_EQ(w->Kind, source->Kind);
        // Each Previous must name the warp just visited in the copy, and null for the first. A
        // link still pointing into the source list would fail.
        EXPECT_EQ(w->Previous, previous);
        // The comparison starts after the common Warp part, because the links held there must
        // differ between the two lists. Kind is compared separately above.
        const size_t header = sizeof(Warp);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(w) + header,
                              reinterpret_cast<const char*>(source) + header, sizes[n] - header),
                  0)
            << "warp " << n;
        previous = w;
    }
    // The loop ends with the copy, so only this count notices a copy that is too short.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Copy_Warps(nullptr), nullptr);
    // The copy is freed here and the source by the pattern's destructor, so a block shared by the
    // two would be freed twice.
    Destroy_Warps(copy);
}

TEST(WarpPoint, EmptyListOnlyLimitsEachCoordinate) {
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Expect_Near(Warped(pattern.pattern, Vector{2e17, -3e17, 5.0}), Vector{1e17, -1e17, 5.0}, 0,
                "limits");
    // Result and input are the same vector here, so Warp_Point must not lose a coordinate it still
    // needs by writing its result early.
    Vector alias = {1e18, 0.5, -1e18};
    Warp_Point(alias, alias, &pattern.pattern);
    Expect_Near(alias, Vector{1e17, 0.5, -1e17}, 0, "same vector");
}

// The coordinate on the axis splits into a repetition number and a rest. With width 2, x = -0.5 is
// repetition -1 with rest 1.5, which a flip of -1 mirrors to 2 - 1.5 = 0.5. The offset is added
// once per repetition: x = 2.25 at width 1 is repetition 2, so y becomes 1 + 2 * 5 = 11, and z =
// -2.75 is repetition -3, which moves x to -3.
TEST(WarpPoint, RepeatFoldsFlipsAndOffsetsEachRepetition) {
    struct Case {
        int axis;
        float width;
        Vector flip, offset, point, expected;
    } cases[] = {
        {0, 2.0f, {-1, 1, 1}, {0, 0, 0}, {3, 0, 0}, {1, 0, 0}},
        {0, 2.0f, {-1, 1, 1}, {0, 0, 0}, {1.5, 0, 0}, {1.5, 0, 0}},
        {0, 2.0f, {-1, 1, 1}, {0, 0, 0}, {-0.5, 0, 0}, {0.5, 0, 0}},
        {0, 1.0f, {1, 1, 1}, {0, 5, 0}, {2.25, 1, 0}, {0.25, 11, 0}},
        // Odd repetitions mirror the other axes where flip asks for it.
        {1, 4.0f, {-1, 1, -1}, {0, 0, 0}, {2, 5, 3}, {-2, 1, -3}},
        {2, 1.0f, {1, 1, 1}, {1, 0, 0}, {0, 0, -2.75}, {-3, 0, 0.25}},
    };
    for (const Case& c : cases) {
        Pattern_Of_Kind pattern(BOZO_PATTERN);
        Repeat_Warp* repeat = Append_Warp<Repeat_Warp>(pattern.pattern, REPEAT_WARP);
        repeat->Axis = c.axis;
        repeat->Width = c.width;
        repeat->Flip = c.flip;
        repeat->Offset = c.offset;
        Expect_Near(Warped(pattern.pattern, c.point), c.expected, 1e-12, "repeat");
    }
    // A repetition number beyond the float range is held at the largest float.
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Repeat_Warp* repeat = Append_Warp<Repeat_Warp>(pattern.pattern, REPEAT_WARP);
    repeat->Axis = 0;
    repeat->Width = 1e-30f;
    // The repetition number would be 1e17 / 1e-30 = 1e47, while the largest float is about 3.4e38.
    // Only finiteness is checked, since a held number no longer gives a meaningful remainder.
    const Vector far = Warped(pattern.pattern, Vector{1e17, 0, 0});
    EXPECT_TRUE(std::isfinite(far.x)) << far.x;
}

// The rows fit k = strength * (1 - distance / radius) ^ falloff, held at 1, with the point moved
// by k times D, its vector from the centre. For strength 5, falloff 2 and distance 0.5, k is 5 *
// 0.25 = 1.25, held at 1, so x goes from 0.5 to 1, or to 0 when inverse. For strength 1, falloff 1
// and distance 0.75, k is 0.25 and z becomes 0.75 * 1.25 = 0.9375.
TEST(WarpPoint, BlackHolePushesPointsWithinItsRadius) {
    struct Case {
        double strength, falloff;
        int inverse, hole_type;
        Vector point, expected;
    } cases[] = {
        {1, 2, 0, 0, {0, 0, 0}, {0, 0, 0}},          // at the centre D is zero
        {1, 2, 0, 0, {1, 0, 0}, {1, 0, 0}},          // at the radius
        {1, 2, 0, 0, {0, 3, 0}, {0, 3, 0}},          // outside
        {5, 2, 0, 0, {0.5, 0, 0}, {1, 0, 0}},        // k limited to 1
        {5, 2, 1, 0, {0.5, 0, 0}, {0, 0, 0}},        // inverse: onto the centre
        {1, 1, 0, 0, {0, 0, 0.75}, {0, 0, 0.9375}},  // k = 0.25
        {5, 2, 0, 1, {0.5, 0, 0}, {0.5, 0, 0}},      // only hole type 0 moves points
    };
    for (const Case& c : cases) {
        Pattern_Of_Kind pattern(BOZO_PATTERN);
        Black_Hole_Warp* hole = Append_Warp<Black_Hole_Warp>(pattern.pattern, BLACK_HOLE_WARP);
        hole->Strength = c.strength;
        hole->Falloff = c.falloff;
        hole->Inverse_Flag = static_cast<int16_t>(c.inverse);
        hole->Hole_Type = static_cast<int16_t>(c.hole_type);
        // Without its flag, repetition and uncertainty are ignored.
        hole->Repeat_Vector = Vector{0.25, 0.25, 0.25};
        hole->Uncertainty = Vector{5, 5, 5};
        // Repeat_Flag keeps its default 0, so setting this flag alone must not shift the hole; the
        // expected points all assume a centre at the origin.
        hole->Uncertainty_Flag = 1;
        Expect_Near(Warped(pattern.pattern, c.point), c.expected, 1e-15, "black hole");
    }
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Black_Hole_Warp* hole = Append_Warp<Black_Hole_Warp>(pattern.pattern, BLACK_HOLE_WARP);
    // Dividing the distance by this radius would be 0 / 0 at the centre, and the resulting NaN
    // would fail the check.
    hole->Radius = 0.0;
    Expect_Near(Warped(pattern.pattern, Vector{0, 0, 0}), Vector{0, 0, 0}, 0, "radius 0");
}

// Cells beyond 2^31 are reduced modulo 2^32 for the hash only: the hole
// still lies in the point's own cell.
TEST(WarpPoint, RepeatedBlackHoleFarFromTheOriginMovesPointsOfItsCell) {
    // The frame is declared first, so its noise tables exist before any point is warped and
    // outlive the pattern.
    Noise_Frame frame;
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Black_Hole_Warp* hole = Append_Warp<Black_Hole_Warp>(pattern.pattern, BLACK_HOLE_WARP);
    hole->Center = Vector{0.5, 0.5, 0.5};
    hole->Strength = 5.0;  // k held at 1: a point inside moves to 2p - C
    hole->Repeat_Flag = 1;
    hole->Repeat_Vector = Vector{1, 1, 1};
    // In this cell the centre is at 2^32 + 0.5, so D is (-0.25, 0, -0.25) and the point moves by
    // just that. Doubles near 2^32 are about 9.5e-7 apart, which is why the tolerance is no
    // tighter than 1e-6.
    Expect_Near(Warped(pattern.pattern, Vector{4294967296.25, 0.5, 0.25}),
                Vector{4294967296.0, 0.5, 0.0}, 1e-6, "cell 2^32");
    Expect_Near(Warped(pattern.pattern, Vector{-3e9 + 0.25, 0.5, 0.25}),
                Vector{-3e9, 0.5, 0.0}, 1e-6, "cell -3e9");
}

TEST(WarpPoint, RepeatedBlackHoleMovesWithItsCellAndKeepsTheSeed) {
    Noise_Frame frame;
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    Black_Hole_Warp* hole = Append_Warp<Black_Hole_Warp>(pattern.pattern, BLACK_HOLE_WARP);
    hole->Center = Vector{1, 1, 1};
    hole->Strength = 5.0;
    hole->Repeat_Flag = 1;
    hole->Repeat_Vector = Vector{10, 0, 0};  // y and z do not repeat
    // Half a radius from the centre of the cell x = 30..40: moved to a full radius.
    Expect_Near(Warped(pattern.pattern, Vector{31.5, 1, 1}), Vector{32, 1, 1}, 1e-12, "cell 3");

    // With uncertainty each cell's centre shifts by a fixed amount in
    // [0, U]. With falloff 0 every point inside moves by D, to 2p - C.
    hole->Uncertainty_Flag = 1;
    hole->Uncertainty = Vector{0.5, 0.25, 0};
    hole->Strength = 1.0;
    hole->Falloff = 0.0;
    // The radius is large enough that p, at most about 4 from the shifted centre, is inside
    // wherever the shift puts it.
    hole->Radius = 100.0;
    // A known seed that still reads back after two warps shows that finding a cell's shift leaves
    // the random sequence undisturbed.
    Set_Random_Seed(4242);
    const Vector p = {35, 1, 1};
    const Vector a = Warped(pattern.pattern, p);
    const Vector b = Warped(pattern.pattern, p);
    EXPECT_EQ(Get_Random_Seed(), 4242u);
    Expect_Near(a, b, 0, "reproducible");
    // Solving a = 2p - C for C recovers the shifted centre. Unshifted it would be (31, 1, 1) in
    // cell 3, so x may reach 31.5, y may reach 1.25, and z has no room to move.
    const Vector centre = VSub(VScale(p, 2.0), a);
    EXPECT_GE(centre.x, 31.0 - 1e-9);
    EXPECT_LE(centre.x, 31.5 + 1e-9);
    EXPECT_GE(centre.y, 1.0 - 1e-9);
    EXPECT_LE(centre.y, 1.25 + 1e-9);
    EXPECT_GT(centre.x + centre.y, 32.0);  // some displacement happened
    EXPECT_NEAR(centre.z, 1.0, 1e-9);
}

// A cylinder gives (turn, height, radius): (-2, 7, 0) is half a turn at radius 2, hence (0.5, 7,
// 2), and a distance exponent of 1 multiplies the turn by 2. The planar rows put Dist_Exp in place
// of z, so (1, 2, 3) becomes (1, 2, 4), and the x orientation then turns that into (4, 2, -1).
TEST(WarpPoint, MappingWarpsOnWorkedPoints) {
    struct Case {
        int kind;
        double dist_exp;
        Vector orientation, point, expected;
    } cases[] = {
        {CYLINDRICAL_WARP, 0, {0, 0, 1}, {1, 7, 0}, {0, 7, 1}},
        {CYLINDRICAL_WARP, 0, {0, 0, 1}, {-2, 7, 0}, {0.5, 7, 2}},
        {CYLINDRICAL_WARP, 1, {0, 0, 1}, {-2, 7, 0}, {1, 7, 2}},
        {CYLINDRICAL_WARP, 0, {0, 0, 1}, {0, 7, 0}, {0, 7, 0}},  // on the axis: unchanged
        {SPHERICAL_WARP, 0, {0, 0, 1}, {0, 3, 0}, {0, 1, 3}},
        {SPHERICAL_WARP, 0, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}},
        {PLANAR_WARP, 4, {0, 0, 1}, {1, 2, 3}, {1, 2, 4}},
        {PLANAR_WARP, 4, {1, 0, 0}, {1, 2, 3}, {4, 2, -1}},   // (a, b, c) -> (c, b, -a)
        {TOROIDAL_WARP, 0, {0, 0, 1}, {0, 5, 0}, {0, 5, 0}},  // on the axis: unchanged
        {TOROIDAL_WARP, 0, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}},  // on the centre circle: v = 0
    };
    for (const Case& c : cases) {
        Pattern_Of_Kind pattern(BOZO_PATTERN);
        // The toroidal rows go through Mapping_Warp too, as they set just the two fields below.
        // Their major radius stays at the default 1, which puts (1, 0, 0) on the centre circle.
        Mapping_Warp* mapping = Append_Warp<Mapping_Warp>(pattern.pattern, c.kind);
        mapping->Dist_Exp = c.dist_exp;
        mapping->Orientation = c.orientation;
        Expect_Near(Warped(pattern.pattern, c.point), c.expected, 1e-15, "mapping");
    }
}

// Each mapping warp re-expresses a point in its coordinates: build points
// from chosen coordinates and expect those coordinates back.
TEST(WarpPoint, MappingWarpsInvertTheirCoordinateSystems) {
    Pattern_Of_Kind cylinder(BOZO_PATTERN), sphere(BOZO_PATTERN), torus(BOZO_PATTERN);
    Mapping_Warp* cylindrical = Append_Warp<Mapping_Warp>(cylinder.pattern, CYLINDRICAL_WARP);
    Mapping_Warp* spherical = Append_Warp<Mapping_Warp>(sphere.pattern, SPHERICAL_WARP);
    Toroidal_Warp* toroidal = Append_Warp<Toroidal_Warp>(torus.pattern, TOROIDAL_WARP);
    toroidal->Major_Radius = 3.0;
    const double two_pi = 2.0 * M_PI;
    for (int i = 1; i < 40; i++) {
        // u runs from 0.028 to 0.978 and v from 0.044 to 0.956, clear of the seam where a full
        // turn falls back to 0 and of the poles, where u is undefined. Since 7 and 40 share no
        // factor, each step gets a different v.
        const double u = i / 40.0 + 0.003, v = 0.02 + 0.96 * ((i * 7) % 40) / 40.0;
        const double length = 0.5 + (i % 7) * 0.6;
        for (double dist_exp : {0.0, 1.0, 0.5}) {
            const double scale = dist_exp == 0.0 ? 1.0 : std::pow(length, dist_exp);
            cylindrical->Dist_Exp = spherical->Dist_Exp = toroidal->Dist_Exp = dist_exp;

            const Vector on_cylinder = {length * std::cos(two_pi * u), 2.5 - v,
                                        length * std::sin(two_pi * u)};
            // On the cylinder the distance scales u alone, because the second coordinate is a
            // plain height; on the sphere below it scales both angles.
            Expect_Near(Warped(cylinder.pattern, on_cylinder), Vector{u * scale, 2.5 - v, length},
                        1e-12, "cylinder");

            // v = 0.5 is the equator, and 0 and 1 are the poles.
            const double latitude = M_PI * (v - 0.5);
            const Vector on_sphere = {length * std::cos(latitude) * std::cos(two_pi * u),
                                      length * std::sin(latitude),
                                      length * std::cos(latitude) * std::sin(two_pi * u)};
            Expect_Near(Warped(sphere.pattern, on_sphere), Vector{u * scale, v * scale, length},
                        1e-12, "sphere");

            // Around the centre circle: t = -r cos θ, y = -r sin θ, θ = 2πv.
            const double r = 0.1 + (i % 5) * 0.5;
            // r stays between 0.1 and 2.1, below the major radius 3, so ring is always positive
            // and u keeps its meaning as the turn about the axis.
            const double ring = 3.0 - r * std::cos(two_pi * v);
            const Vector on_torus = {ring * std::cos(two_pi * u), -r * std::sin(two_pi * v),
                                     ring * std::sin(two_pi * u)};
            // The torus scales by the distance from the centre circle, r, and not by length as the
            // other two do.
            const double torus_scale = dist_exp == 0.0 ? 1.0 : std::pow(r, dist_exp);
            Expect_Near(Warped(torus.pattern, on_torus),
                        Vector{u * torus_scale, v * torus_scale, r}, 1e-11, "torus");
        }
    }
}

TEST(WarpPoint, ClassicTurbulenceIsLeftToMarbleAndWood) {
    Noise_Frame frame;
    const Vector point = {0.3, 1.7, -2.2};
    Vector displacement;
    Turbulence_Warp reference;
    // This record does not come from Create_Warp, so its remaining fields are zeroed before the
    // three settings are filled in. Those must equal Create_Warp's defaults, which the warps under
    // test keep.
    std::memset(static_cast<void*>(&reference), 0, sizeof reference);
    reference.Octaves = 6;
    reference.Lambda = 2.0f;
    reference.Omega = 0.5f;
    DTurbulence(displacement, point, &reference);
    const Vector strength = {0.5, 1.0, 2.0};
    // The displacement is weighted axis by axis with the turbulence vector and then added to the
    // point.
    const Vector expected = VAdd(point, VComponentMul(displacement, strength));

    for (int kind : {CLASSIC_TURB_WARP, EXTRA_TURB_WARP}) {
        for (int pattern_kind :
             {NO_PATTERN, MARBLE_PATTERN, WOOD_PATTERN, BOZO_PATTERN, AGATE_PATTERN}) {
            Pattern_Of_Kind pattern(pattern_kind);
            Append_Warp<Turbulence_Warp>(pattern.pattern, kind)->Turbulence_Vector = strength;
            // Only the classic kind is skipped, and only for NO_PATTERN, marble and wood; the
            // extra kind displaces the point for all five patterns.
            const bool skipped = kind == CLASSIC_TURB_WARP && pattern_kind != BOZO_PATTERN &&
                                 pattern_kind != AGATE_PATTERN;
            Expect_Near(Warped(pattern.pattern, point), skipped ? point : expected, 0,
                        skipped ? "left alone" : "displaced");
        }
    }
}

TEST(WarpPoint, TransformWarpsUndoThePatternsTransforms) {
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    const Vector scale = {2, 4, 0.5}, offset = {1, -2, 3};
    Scale_TPat(&pattern.pattern, &scale);
    Translate_TPat(&pattern.pattern, &offset);
    // The pattern moved by scale then offset: world (2x+1, 4y-2, z/2+3)
    // is pattern point (x, y, z).
    Expect_Near(Warped(pattern.pattern, Vector{3, 2, 3.5}), Vector{1, 1, 1}, 1e-15, "inverse");
}

TEST(WarpPoint, UnknownKindInAListIsFatal) {
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    // Create_Warp refuses unknown kinds, so a valid warp is made first and its Kind overwritten.
    Warp* odd = Append_Warp<Warp>(pattern.pattern, PLANAR_WARP);
    odd->Kind = 12;
    EXPECT_EQ(Render_Fatal_Text([&] {
                  Warped(pattern.pattern, Vector{0, 0, 0});
              }),
              "Rendering Error: Warp type 12 not yet implemented");
    // The valid kind is put back so that the pattern's destructor meets a list it knows how to
    // free.
    odd->Kind = PLANAR_WARP;
}

TEST(WarpNormal, TransformWarpsTakeNormalsIntoPatternSpaceAndBack) {
    Noise_Frame frame;
    Pattern_Of_Kind pattern(BOZO_PATTERN);
    const Vector scale = {2, 1, 1};
    Scale_TPat(&pattern.pattern, &scale);
    // A normal of the scaled pattern's space n_p relates to the world
    // normal as n_w = M^-T n_p, so n_p = M n_w.
    Vector n;
    // The last argument chooses normalisation: 0 returns a unit vector, 1 leaves the length as the
    // transform makes it. Here M doubles x, so (1, 1, 0) becomes (2, 1, 0) before it is
    // normalised.
    Warp_Normal(n, Vector{1, 1, 0}, &pattern.pattern, 0);
    Expect_Near(n, VNormalize(Vector{2, 1, 0}), 1e-15, "into pattern space");
    Warp_Normal(n, Vector{3, 3, 0}, &pattern.pattern, 1);
    Expect_Near(n, Vector{6, 3, 0}, 1e-15, "length kept");

    // Two transform warps that do not commute, with other kinds between
    // them: back and forth is the identity up to the normalisation.
    Append_Warp<Turbulence_Warp>(pattern.pattern, EXTRA_TURB_WARP)->Turbulence_Vector =
        Vector{1, 1, 1};
    // The repeat warp keeps its default axis of -1, which does no harm because no point is sent
    // through this list.
    Append_Warp<Repeat_Warp>(pattern.pattern, REPEAT_WARP);
    // The scale sits at the head and this rotation at the tail, so Unwarp_Normal has to undo them
    // in the opposite order to Warp_Normal; the same order would give a different vector.
    Transform_Warp* second = Append_Warp<Transform_Warp>(pattern.pattern, TRANSFORM_WARP);
    Rotation_Transform(&second->Warp_Transform, Vector{30, 45, 60});
    const Vector normal = {0.3, -1.2, 2.0};
    for (int keep_length : {0, 1}) {
        Vector there, back;
        Warp_Normal(there, normal, &pattern.pattern, keep_length);
        Unwarp_Normal(back, there, &pattern.pattern, keep_length);
        // Without kept lengths the original length is lost on the way, but the transforms are
        // linear, so the direction survives and the unit vector comes back.
        Expect_Near(back, keep_length ? normal : VNormalize(normal), 1e-14, "round trip");
    }

    // Warps of other kinds never change a normal.
    Pattern_Of_Kind plain(BOZO_PATTERN);
    Append_Warp<Black_Hole_Warp>(plain.pattern, BLACK_HOLE_WARP);
    Append_Warp<Mapping_Warp>(plain.pattern, SPHERICAL_WARP);
    Warp_Normal(n, Vector{0, 3, 4}, &plain.pattern, 1);
    Expect_Near(n, Vector{0, 3, 4}, 0, "untouched");
    // With 0 as the last argument the vector is still normalised although no transform applies:
    // (0, 3, 4) has length 5 and gives (0, 0.6, 0.8).
    Unwarp_Normal(n, Vector{0, 3, 4}, &plain.pattern, 0);
    Expect_Near(n, Vector{0, 0.6, 0.8}, 1e-15, "normalised only");
}
