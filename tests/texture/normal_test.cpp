// Normal perturbation: the record and its post-parse check, sampled patterns
// against the tetrahedron identity and the slope curve, normal maps, the
// direct kinds against their closed forms, and facets against a
// brute-force search of the neighbouring cells.
#include "texture/normal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "texture/colour.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/warps.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;
using texture_test::Noise_Frame;
using texture_test::Render_Fatal_Text;

namespace {

// Unit vectors from the centre of a regular tetrahedron to its corners. They add up to zero, so
// equal samples cancel. Their nine digits limit how closely the ideal identity can be met.
const Vector Directions[4] = {{0.942809041, -0.333333333, 0.0},
                              {-0.471404521, -0.333333333, 0.816496581},
                              {-0.471404521, -0.333333333, -0.816496581},
                              {0.0, 1.0, 0.0}};

// Owns one normal for the length of a scope, so a failed assertion that leaves the test early
// still destroys it. Copying is deleted because two owners would destroy the same record twice.
// Normals placed in its blend map are not destroyed separately by the tests.
struct Owned_Normal {
    Tnormal* tnormal;
    explicit Owned_Normal(int kind, float amount = 0.5f) : tnormal(Create_Tnormal()) {
        tnormal->Type = static_cast<unsigned short>(kind);
        tnormal->Amount = amount;
    }
    ~Owned_Normal() { Destroy_Tnormal(tnormal); }
    Owned_Normal(const Owned_Normal&) = delete;
    Owned_Normal& operator=(const Owned_Normal&) = delete;
    Tnormal* operator->() const { return tnormal; }
};

// The normal and the point are taken by value, so a test can perturb the same starting normal
// repeatedly. The hit is changed through its pointer.
Vector Perturbed(const Tnormal* tnormal, Vector normal, Vector point, Intersection* hit = nullptr) {
    Perturb_Normal(&normal, tnormal, &point, hit);
    return normal;
}

// A tolerance of 0.0 asks for equal numbers, which several tests use where two paths must give the
// very same result.
void Expect_Vector(const Vector& actual, const Vector& expected, double tolerance,
                   const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// The map stores the pointers it is given, not copies, so a test can still perturb with an entry
// directly while the map lives. Entries are listed by rising value, as the blending between
// neighbours expects.
Blend_Map* Normal_Map(std::initializer_list<std::pair<float, Tnormal*>> entries) {
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = NORMAL_MAP;
    map->Number_Of_Entries = static_cast<int16_t>(entries.size());
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(entries.size()));
    int i = 0;
    for (const auto& e : entries) {
        map->Entries[i].Value = e.first;
        // The index moves on here, after both fields of the entry are written.
        map->Entries[i++].Vals.Tnormal = e.second;
    }
    return map;
}

Tnormal* Bumps(float amount) {
    Tnormal* tnormal = Create_Tnormal();
    tnormal->Type = BUMPS_PATTERN;
    tnormal->Amount = amount;
    return tnormal;
}

// Runs with the scene's language version set, restoring it afterwards.
class Language {
public:
    // Made inside a test's Noise_Frame, it changes the version for one block while the noise
    // tables stay as they are.
    explicit Language(int version) : saved_(Current_Options.Language_Version) {
        Current_Options.Language_Version = version;
    }
    ~Language() { Current_Options.Language_Version = saved_; }

private:
    int saved_;
};

}  // namespace

// Records and post-processing -------------------------------------------------

TEST(Tnormals, NewCopiedAndDestroyedRecords) {
    Memory_Mark mark;
    Tnormal* tnormal = Create_Tnormal();
    EXPECT_EQ(tnormal->Amount, 0.5f);
    // The comparison is between floats. Accuracy holds 0.02f, which is slightly less than 0.02,
    // and the sampling tests below have to allow for that.
    EXPECT_EQ(tnormal->Accuracy, 0.02f);
    EXPECT_EQ(tnormal->Type, 0);
    tnormal->Type = WAVES_PATTERN;
    tnormal->Amount = 0.75f;
    tnormal->Accuracy = 0.05f;
    tnormal->Warps = Create_Warp(CLASSIC_TURB_WARP);
    Tnormal* copy = Copy_Tnormal(tnormal);
    EXPECT_EQ(copy->Type, WAVES_PATTERN);
    EXPECT_EQ(copy->Amount, 0.75f);
    EXPECT_EQ(copy->Accuracy, 0.05f);
    // The copy needs warps of its own, since both records are destroyed below and each takes its
    // warps with it.
    EXPECT_NE(copy->Warps, tnormal->Warps);
    EXPECT_EQ(Copy_Tnormal(nullptr), nullptr);
    Destroy_Tnormal(copy);
    Destroy_Tnormal(tnormal);
    Destroy_Tnormal(nullptr);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}

TEST(Tnormals, PostProcessingChecksTheKindAndReachesEveryMapEntry) {
    Post_Tnormal(nullptr);
    Owned_Normal none(NO_PATTERN);
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Tnormal(none.tnormal); }),
              "Rendering Error: No normal type given.");

    Owned_Normal outer(BOZO_PATTERN);
    // The flag is set on the outer normal alone. Finding it on the inner one shows that
    // post-processing hands it down to the map's entries.
    outer->Flags = NO_BUMP_SCALE;
    Tnormal* inner = Bumps(1.0f);
    outer->Blend_Map = Normal_Map({{0.0f, inner}});
    Post_Tnormal(outer.tnormal);
    EXPECT_TRUE(outer->Flags & POST_DONE);
    EXPECT_EQ(inner->Flags & (POST_DONE | NO_BUMP_SCALE), POST_DONE | NO_BUMP_SCALE);

    Owned_Normal with_pigments(BOZO_PATTERN);
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = PIGMENT_MAP;
    map->Number_Of_Entries = 1;
    map->Entries = Create_Blend_Map_Entries(1);
    map->Entries[0].Vals.Pigment = Create_Pigment();
    map->Entries[0].Vals.Pigment->Type = CHECKER_PATTERN;
    with_pigments->Blend_Map = map;
    Post_Tnormal(with_pigments.tnormal);
    // The checker pigment was given no colour map. That it now points to the default one for its
    // kind proves that the pass reached a pigment held inside a normal's map.
    EXPECT_EQ(map->Entries[0].Vals.Pigment->Blend_Map, Default_Colour_Map(CHECKER_PATTERN));

    for (unsigned char bad : {3, 8}) {
        Owned_Normal odd(BOZO_PATTERN);
        odd->Blend_Map = Create_Blend_Map();
        odd->Blend_Map->Map_Type = bad;
        odd->Blend_Map->Number_Of_Entries = 1;
        odd->Blend_Map->Entries = Create_Blend_Map_Entries(1);
        EXPECT_EQ(Render_Fatal_Text([&] { Post_Tnormal(odd.tnormal); }),
                  "Rendering Error: Unknown pattern type in Post_Tnormal.")
            << int(bad);
        // The map gets a known type back before odd goes out of scope, because its destructor will
        // then destroy this map.
        odd->Blend_Map->Map_Type = COLOUR_MAP;
    }
    // Done once: a second pass looks at nothing.
    none->Flags = POST_DONE;
    // This is the record that was fatal at the top of the test, and its kind is still NO_PATTERN.
    // The done flag must therefore be looked at before the kind.
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Tnormal(none.tnormal); }), "(no fatal error)");
}

// Perturbation ----------------------------------------------------------------

TEST(PerturbNormal, AbsentNormalTouchesNeitherTheNormalNorTheHit) {
    Intersection hit = {};
    // Recognisable values, so that a write to the hit would show. Without a normal the surface
    // normal is not copied there either.
    hit.Perturbed_Normal = Vector{7, 8, 9};
    Vector normal = {0.3, 0.4, 0.5};
    const Vector point = {1, 2, 3};
    Perturb_Normal(&normal, nullptr, &point, &hit);
    EXPECT_EQ(normal.x, 0.3);
    EXPECT_EQ(normal.y, 0.4);
    EXPECT_EQ(normal.z, 0.5);
    EXPECT_EQ(hit.Perturbed_Normal.x, 7.0);
}

TEST(PerturbNormal, UnknownDirectKindsAreFatal) {
    Noise_Frame frame;
    for (int kind : {0, 1, 3}) {
        Owned_Normal odd(kind);
        EXPECT_EQ(Render_Fatal_Text([&] {
                      Perturbed(odd.tnormal, {0, 1, 0}, {0, 0, 0});
                  }),
                  "Rendering Error: Normal pattern not yet implemented.")
            << kind;
    }
}

// Sampling a pattern that is linear along x, v = x, adds
// k · accuracy · Σ (D · x) D = k · accuracy · (4/3, 0, 0) for the regular
// tetrahedron, with k = −5 · amount · 0.02 / accuracy. Kept unnormalised
// (no_bump_scale) the result shows k itself: −5.000000111758711 · amount.
TEST(PerturbNormal, SampledPatternsFollowTheTetrahedronIdentity) {
    Noise_Frame frame(360);
    Owned_Normal gradient(GRADIENT_PATTERN, 0.5f);
    gradient->Type_Data.Gradient = Vector{1.0, 0.0, 0.0};
    gradient->Flags = NO_BUMP_SCALE;
    const Vector point = {0.5, 0.25, 0.75};
    Intersection hit = {};
    // The point lies in the middle of a gradient cell and the samples reach at most 0.02 from it.
    // Their x runs from about 0.491 to 0.519, so they stay on one straight stretch of the pattern.
    const Vector result = Perturbed(gradient.tnormal, {0, 1, 0}, point, &hit);

    // The factor is not exactly -5 because accuracy is the float 0.02f, a little below 0.02, which
    // makes 0.02 / accuracy a little more than 1.
    const double k = -5.000000111758711 * 0.5;
    Vector expected = {0, 1, 0};
    for (const Vector& d : Directions) {
        // The step has to be the float's value widened to double. A plain 0.02 would move the
        // samples by more than the tolerance of 1e-15 allows.
        const Vector q = VAddScaled(point, static_cast<double>(0.02f), d);
        expected = VAddScaled(expected, k * Evaluate_TPat(gradient.tnormal, &q, nullptr), d);
    }
    Expect_Vector(result, expected, 1e-15, "the sampling factor");
    // With amount 0.5 the x component is about -2.5 × 0.02 × 4/3 = -0.0667. The looser tolerance
    // covers the rounded digits of the directions.
    Expect_Vector(result, {k * 0.02 * 4.0 / 3.0, 1.0, 0.0}, 1e-8, "the identity");
    Expect_Vector(hit.Perturbed_Normal, result, 0.0, "stored into the hit");

    // Normalised in old scenes; a constant value changes nothing.
    {
        Language old(310);
        const Vector normalised = Perturbed(gradient.tnormal, {0, 1, 0}, point);
        EXPECT_NEAR(VLength(normalised), 1.0, 1e-15);
        gradient->Type_Data.Gradient = Vector{0.0, 0.0, 0.0};
        // A zero gradient makes the four samples equal, so they cancel. What is left is the old
        // scenes' normalisation, which brings (0, 2, 0) to length 1.
        Expect_Vector(Perturbed(gradient.tnormal, {0, 2, 0}, point), {0, 1, 0}, 1e-15,
                      "constant pattern");
    }
}

// A slope map with heights 0 and 1 and zero slopes turns the sampled value
// into the smooth step 3t² − 2t³.
TEST(PerturbNormal, SlopeMapReshapesTheSampledValues) {
    Noise_Frame frame(360);
    Owned_Normal gradient(GRADIENT_PATTERN, 1.0f);
    gradient->Type_Data.Gradient = Vector{1.0, 0.0, 0.0};
    gradient->Flags = NO_BUMP_SCALE;
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = SLOPE_MAP;
    map->Number_Of_Entries = 2;
    map->Entries = Create_Blend_Map_Entries(2);
    // Only the second entry is filled in. The first keeps the values it was created with, which
    // serve as position 0, height 0 and slope 0.
    map->Entries[1].Value = 1.0f;
    map->Entries[1].Vals.Slope_Value = Slope_Pair{1.0, 0.0};
    gradient->Blend_Map = map;

    const Vector point = {0.3, 0.0, 0.0};
    const double k = -5.000000111758711;
    Vector expected = {0, 0, 1};
    for (const Vector& d : Directions) {
        const Vector q = VAddScaled(point, static_cast<double>(0.02f), d);
        // The entries span 0 to 1, so the pattern value is itself the curve's parameter and needs
        // no rescaling.
        const double t = Evaluate_TPat(gradient.tnormal, &q, nullptr);
        expected = VAddScaled(expected, k * (3 * t * t - 2 * t * t * t), d);
    }
    Expect_Vector(Perturbed(gradient.tnormal, {0, 0, 1}, point), expected, 1e-14, "smooth step");

    // At or beyond the last entry its height applies: with the step at 0.3
    // the samples to the right of it take height 1, the others the curve.
    map->Entries[1].Value = 0.3f;
    const Vector at_step = {0.3, 0.0, 0.0};
    expected = Vector{0, 0, 1};
    for (const Vector& d : Directions) {
        const Vector q = VAddScaled(at_step, static_cast<double>(0.02f), d);
        const double v = Evaluate_TPat(gradient.tnormal, &q, nullptr);
        // The parameter is the position between the two entries, here 0 to 0.3f. The samples to
        // the left have v near 0.2906, which gives t of about 0.969 and a height of about 0.997.
        // The straight-up sample keeps x = 0.3, just under 0.3f, so it still follows the curve.
        const double t = v / 0.3f;
        expected = VAddScaled(expected, k * (v >= 0.3f ? 1.0 : 3 * t * t - 2 * t * t * t), d);
    }
    Expect_Vector(Perturbed(gradient.tnormal, {0, 0, 1}, at_step), expected, 1e-14, "the step");
}

TEST(PerturbNormal, NormalMapsBlendTheirEntriesNormals) {
    Noise_Frame frame(310);
    Owned_Normal map_normal(GRADIENT_PATTERN);
    map_normal->Type_Data.Gradient = Vector{1.0, 0.0, 0.0};
    Tnormal* flat = Bumps(0.0f);
    Tnormal* bumpy = Bumps(1.5f);
    // The flat entry has amount 0 and the other 1.5, so a wrong choice or weight of entries shows
    // in the result.
    map_normal->Blend_Map = Normal_Map({{0.25f, flat}, {0.75f, bumpy}});
    const Vector n = {0.0, 0.6, 0.8};

    // At or below the first entry only its normal applies.
    for (double x : {0.1, 0.25}) {
        const Vector point = {x, 0.3, 0.2};
        Expect_Vector(Perturbed(map_normal.tnormal, n, point), Perturbed(flat, n, point), 1e-15,
                      "first entry");
    }
    // Between the entries the two perturbed normals blend linearly.
    const Vector point = {0.5, 0.3, 0.2};
    // The pattern value is 0.5, and (0.5 - 0.25) / (0.75 - 0.25) = 0.5, so both entries count
    // half. Version 310 normalises each entry's normal and the blend as well, hence VNormalize
    // around the sum.
    const Vector lower = Perturbed(flat, n, point), upper = Perturbed(bumpy, n, point);
    const Vector blended = VNormalize(VAdd(VScale(lower, 0.5), VScale(upper, 0.5)));
    Intersection hit = {};
    Expect_Vector(Perturbed(map_normal.tnormal, n, point, &hit), blended, 1e-15, "blend");
    Expect_Vector(hit.Perturbed_Normal, blended, 1e-15, "stored into the hit");
}

TEST(PerturbNormal, AverageWeighsItsEntriesNormals) {
    Noise_Frame frame(310);
    Owned_Normal average(AVERAGE_PATTERN);
    Tnormal* a = Bumps(0.3f);
    Tnormal* b = Bumps(2.0f);
    average->Blend_Map = Normal_Map({{1.0f, a}, {3.0f, b}});
    const Vector n = {0.0, 0.0, 1.0}, point = {1.3, -0.7, 2.1};
    // For this kind the entry values are weights, not positions. The sum is divided by their
    // total, 1 + 3 = 4, which is the factor 0.25.
    const Vector expected =
        VNormalize(VScale(VAdd(Perturbed(a, n, point), VScale(Perturbed(b, n, point), 3.0)), 0.25));
    Expect_Vector(Perturbed(average.tnormal, n, point), expected, 1e-15, "weights 1 and 3");
}

TEST(PerturbNormal, UvMappedNormalMapUsesTheHitsCoordinates) {
    Noise_Frame frame(360);
    // Only the slot for surface coordinates is filled, so looking them up is the one operation
    // this object can carry out.
    const Object_Methods methods = {nullptr, nullptr, nullptr, Default_UV_Coordinates,
                                    nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr};
    Object object;
    Init_Object_Header(&object, &methods);
    Intersection hit = {};
    // The default coordinates take u and v from x and y of the hit point. The 9.0 must not reach
    // the result, because the entry is evaluated at (0.4, 1.7, 0).
    hit.Point = Vector{0.4, 1.7, 9.0};
    hit.Hit_Object = &object;

    Owned_Normal uv(UV_MAP_PATTERN);
    Tnormal* bumpy = Bumps(1.0f);
    uv->Blend_Map = Normal_Map({{0.0f, bumpy}});
    const Vector n = {0.0, 1.0, 0.0};
    const Vector expected = VNormalize(Perturbed(bumpy, n, {0.4, 1.7, 0.0}));
    // The point passed in, (5, 5, 5), is deliberately unlike the hit's. A result matching (0.4,
    // 1.7, 0) shows that only the hit decides where the map is read.
    Expect_Vector(Perturbed(uv.tnormal, n, {5, 5, 5}, &hit), expected, 1e-15, "at (u, v, 0)");
    Expect_Vector(hit.Perturbed_Normal, expected, 1e-15, "stored");
    Expect_Vector(Perturbed(uv.tnormal, n, {5, 5, 5}), n, 0.0, "without a hit nothing changes");
}

TEST(PerturbNormal, BumpMapOfAConstantPictureLeavesTheNormal) {
    for (int version : {310, 360}) {
        Noise_Frame frame(version);
        Owned_Normal bump(BITMAP_PATTERN, 3.0f);
        // Four equal pixels have no difference in height between neighbours, so even an amount of
        // 3 gives no tilt, with or without the old scenes' normalisation.
        bump->Type_Data.Image = texture_test::RGB_Picture(
            2, 2, {{90, 20, 200, 0}, {90, 20, 200, 0}, {90, 20, 200, 0}, {90, 20, 200, 0}}, false);
        // The normal has unit length beforehand, so the normalisation in version 310 changes it by
        // no more than rounding.
        const Vector n = VNormalize(Vector{0.2, 0.9, -0.3});
        Expect_Vector(Perturbed(bump.tnormal, n, {0.3, 0.8, 0.1}), n, 1e-12,
                      "version " + std::to_string(version));
    }
}

// Bumps, dents and wrinkles against their closed forms over the vector
// noise, in an old scene (normalised, no warps of the normal).
TEST(PerturbNormal, NoiseDrivenKindsAgainstTheirClosedForms) {
    Noise_Frame frame(310);
    const Vector n = {0.0, 0.0, 1.0}, point = {1.25, -3.5, 0.75};
    Vector d;
    DNoise(d, point);

    Owned_Normal bumps(BUMPS_PATTERN, 0.8f);
    Expect_Vector(Perturbed(bumps.tnormal, n, point), VNormalize(VAddScaled(n, 0.8f, d)), 1e-15,
                  "bumps");

    Owned_Normal dents(DENTS_PATTERN, 0.8f);
    // Dents scale the noise vector by the cube of the scalar noise: 0.5 gives only 0.125, so low
    // values hardly count. The normal itself is passed as the pattern so that both sides choose
    // the same generator.
    const double s = Noise(point, dents.tnormal);
    Expect_Vector(Perturbed(dents.tnormal, n, point),
                  VNormalize(VAddScaled(n, s * s * s * 0.8f, d)), 1e-15, "dents");

    Owned_Normal wrinkles(WRINKLES_PATTERN, 0.8f);
    Vector sum = {0, 0, 0};
    for (int i = 0; i < 10; i++) {
        // Ten octaves with scales 1, 2, 4 up to 512, each divided by its scale. The components are
        // taken as absolute values before they are added, so octaves cannot cancel each other.
        const double scale = std::ldexp(1.0, i);
        Vector octave;
        DNoise(octave, VScale(point, scale));
        sum = VAdd(sum, Vector{std::fabs(octave.x) / scale, std::fabs(octave.y) / scale,
                               std::fabs(octave.z) / scale});
    }
    Expect_Vector(Perturbed(wrinkles.tnormal, n, point), VNormalize(VAddScaled(n, 0.8f, sum)),
                  1e-15, "wrinkles");
}

// Quilting offsets each coordinate from the middle of its cell; a negative
// integer coordinate counts as 0.5, its positive twin as −0.5.
TEST(PerturbNormal, QuiltedOffsetsOfNegativeIntegers) {
    Noise_Frame frame(310);
    Owned_Normal quilted(QUILTED_PATTERN, 1.0f);
    quilted->Type_Data.Quilted = Quilted_Data{1.0f, 1.0f};
    const Vector n = {0.0, 1.0, 0.0};
    for (double x : {-1.0, 1.0}) {
        // The middle of the cell is subtracted from the fraction: y = 0.25 gives -0.25, and z =
        // -0.75 lies 0.25 into its cell and gives -0.25 too. Only x, a whole number, depends on
        // the sign.
        const Vector f = {x < 0 ? 0.5 : -0.5, 0.25 - 0.5, -0.5 + 0.25};
        const double w = Quilted_Blend_Curve(VLength(f), 1.0, 1.0);
        Expect_Vector(Perturbed(quilted.tnormal, n, {x, 0.25, -0.75}),
                      VNormalize(VAddScaled(n, w, f)), 1e-15, "x = " + std::to_string(x));
    }
}

// Waves and ripples sum over the wave sources, never past the tables.
TEST(PerturbNormal, WavesAndRipplesAgainstTheWaveTables) {
    const int saved_waves = Number_Of_Waves;
    // Set before the frame is made, so that the tables are built with three waves and the capped
    // count below is 3.
    Number_Of_Waves = 3;
    Noise_Frame frame(310);
    const Vector n = {0.0, 1.0, 0.0}, point = {0.3, -0.2, 0.9};
    for (int kind : {WAVES_PATTERN, RIPPLES_PATTERN}) {
        Owned_Normal waves(kind, 0.6f);
        waves->Frequency = 2.0f;
        waves->Phase = 0.25f;
        Vector expected = n;
        for (int j = 0; j < 3; j++) {
            const Vector d = VSub(point, Noise_Tables.Wave_Sources[j]);
            const double l = VLength(d);
            const double f = kind == WAVES_PATTERN ? Noise_Tables.Wave_Frequencies[j] : 1.0;
            const double x = l * 2.0 * f + 0.25;
            // Dividing d by l gives the unit direction away from the source, and dividing by 3
            // averages over the waves. Waves also divide by their frequency, so faster ones tilt
            // less; ripples use 1 throughout.
            expected = VAddScaled(expected, Cycloidal_Wave(x) * 0.6f / f / (l * 3), d);
        }
        Expect_Vector(Perturbed(waves.tnormal, n, point), VNormalize(expected), 1e-14,
                      kind == WAVES_PATTERN ? "waves" : "ripples");

        // More waves than the tables hold use the tables' count.
        Number_Of_Waves = 1000;
        const Vector many = Perturbed(waves.tnormal, n, point);
        // The reference result asks for exactly as many waves as were built. The tolerance of 0
        // then shows that a request for 1000 was cut to the same count.
        Number_Of_Waves = Noise_Tables.Wave_Count;
        Expect_Vector(many, Perturbed(waves.tnormal, n, point), 0.0, "capped");
        Number_Of_Waves = 3;

        // A point on a wave source adds nothing for it and stays finite.
        const Vector on_source = Perturbed(waves.tnormal, n, Noise_Tables.Wave_Sources[0]);
        // One test covers all three components, since an infinity or a NaN in one of them makes
        // the sum non-finite. At the source the distance is 0, and the formula above would divide
        // by it.
        EXPECT_TRUE(std::isfinite(on_source.x + on_source.y + on_source.z));
    }
    Number_Of_Waves = saved_waves;
}

// Facets ----------------------------------------------------------------------

namespace {

// The nearest of the random points of the 81 cells around the base point's
// cell, searched from scratch.
Vector Nearest_Cell_Point(const Vector& base, double metric) {
    Vector best_point = {0, 0, 0};
    double best = INFINITY;
    for (int dx = -2; dx <= 2; dx++) {
        for (int dy = -2; dy <= 2; dy++) {
            for (int dz = -2; dz <= 2; dz++) {
                // At most one axis may be two cells away. That keeps the 27 inner cells and 6
                // outer faces of 9 cells, 81 of the 125 visited.
                if ((std::abs(dx) == 2) + (std::abs(dy) == 2) + (std::abs(dz) == 2) > 1) continue;
                const Vector neighbour = {base.x + dx, base.y + dy, base.z + dz};
                Vector p;
                Random_Point_In_Cell(&neighbour, &p);
                // Absolute values are needed because pow of a negative number with a fractional
                // exponent, such as the metric 0.5, is a NaN.
                const Vector d = {std::fabs(p.x - base.x), std::fabs(p.y - base.y),
                                  std::fabs(p.z - base.z)};
                // The root is left out: for a positive metric it would not change which point is
                // nearest.
                const double distance =
                    std::pow(d.x, metric) + std::pow(d.y, metric) + std::pow(d.z, metric);
                // The strict comparison keeps the first of two equally near points, so the order
                // of the loops decides a tie.
                if (distance < best) {
                    best = distance;
                    best_point = p;
                }
            }
        }
    }
    return best_point;
}

}  // namespace

TEST(Facets, NearestCellPointByEveryMetric) {
    Noise_Frame frame(360);
    Owned_Normal facets(FACETS_PATTERN);
    facets->Type_Data.Facets = Facets_Data{0.25, 0.0, {2.0, 2.0, 2.0}};
    const Vector normals[] = {{0.0, 1.0, 0.0}, {0.3, -0.4, 0.5}, {-0.9, 0.1, 0.2}};
    for (double metric : {2.0, 1.0, 3.0, 0.5}) {
        // Only the x component of Metric is meant to count. The 9.0 in the other two would pick
        // other points if they were read.
        facets->Type_Data.Facets.Metric = Vector{metric, 9.0, 9.0};
        for (const Vector& n : normals) {
            // Without coords the normal becomes the nearest point to 4·N.
            Vector result = n;
            const Vector unused = {0, 0, 0};
            Facets_Normal(&unused, facets.tnormal, &result);
            // The factor 4 is 1 / 0.25, the first facet value. The normal is brought to unit
            // length before scaling, as two of the three given are not unit vectors. The tolerance
            // of 0 demands the very same cell point.
            Expect_Vector(result, Nearest_Cell_Point(VScale(VNormalize(n), 4.0), metric), 0.0,
                          "metric " + std::to_string(metric));
        }
    }
}

// With coords the base point is the hit point; cells 4096 apart share a
// hash, so the cache must tell them apart by their coordinates.
TEST(Facets, CoordsFollowTheNoiseOfTheNearestPointAndCellsSharingAHash) {
    Noise_Frame frame(360);
    Owned_Normal facets(FACETS_PATTERN);
    facets->Type_Data.Facets = Facets_Data{0.5, 0.7, {2.0, 2.0, 2.0}};
    const Vector n = VNormalize(Vector{0.2, 0.5, 0.8});
    const Vector first = {0.3, 1.2, -0.65};
    // The facet value 0.5 doubles the coordinates, so a shift of 2048 becomes 4096 cells, one full
    // period of the hash.
    const Vector twin = {0.3 + 0.5 * 4096, 1.2, -0.65};
    const Vector first_base = VScale(first, 2.0), twin_base = VScale(twin, 2.0);
    Vector scratch;
    // An assertion, since without equal hashes the loop below would not put the cache to the test.
    ASSERT_EQ(Random_Point_In_Cell(&first_base, &scratch),
              Random_Point_In_Cell(&twin_base, &scratch));

    // The order matters: twin comes when first may be cached under the same hash, and first comes
    // back after twin has replaced it.
    for (const Vector& point : {first, twin, first}) {
        Vector result = n;
        Facets_Normal(&point, facets.tnormal, &result);
        Vector d;
        DNoise(d, Nearest_Cell_Point(VScale(point, 2.0), 2.0));
        // Subtracting the part of d along n leaves a vector at right angles to n, so the noise
        // only tilts the normal. This needs n to have unit length, which is why it was normalised
        // above.
        Expect_Vector(result, VAddScaled(n, 0.7, VSub(d, VScale(n, VDot(d, n)))), 1e-15,
                      "facet at " + std::to_string(point.x));
    }
    // Old scenes normalise the result.
    Language old(310);
    Vector result = n;
    Facets_Normal(&first, facets.tnormal, &result);
    EXPECT_NEAR(VLength(result), 1.0, 1e-15);
}
