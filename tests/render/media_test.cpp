// Participating media: the record's computed fields, thresholds and copies;
// the light ranges of each light type and their merge into light and
// sampling intervals; the sampling of a segment against closed forms
// (exp(-a d) for absorption, e d for emission, 1 - exp(-s d) for scattering
// of a white light) and the phase functions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/boxes.h"
#include "render/chi2.h"
#include "render/lighting.h"
#include "render/media.h"
#include "render_test_support.h"
#include "texture/interior.h"

using namespace render_test;

namespace {

// The record comes back without its computed fields, so a caller sets whatever else it needs and
// then runs Post_Process_Media before sending a ray through it.
Media* Absorbing_Media(float absorption) {
    Media* media = Create_Media();
    media->absorption = Colour{absorption, absorption, absorption, 0.0f, 0.0f};
    return media;
}

// The language's media defaults since version 3.5.
Media* Current_Defaults(Media* media) {
    // These fields have to be set before Post_Process_Media, which builds the threshold array from
    // max_samples. Tests that want another method or interval count overwrite single fields after
    // this call and before that pass.
    media->intervals = 1;
    media->min_samples = media->max_samples = 10;
    media->sample_method = 3;
    return media;
}

Intersection Hit_At(double depth, Object* object = nullptr) {
    Intersection hit;
    hit.Depth = depth;
    hit.Hit_Object = object;
    return hit;
}

// Simulates one list holding media over the ray's segment to depth.
Colour Through(Media* media, const Ray& ray, double depth, Colour colour, int light_ray = 0,
               Object* object = nullptr) {
    // Simulate_Media takes an array of list heads ended by a null pointer, hence the second
    // element. The colour is a by-value parameter that the call changes in place, so the caller's
    // own colour stays as it was.
    Media* lists[2] = {media, nullptr};
    Intersection hit = Hit_At(depth, object);
    Simulate_Media(lists, &ray, &hit, &colour, light_ray);
    return colour;
}

// Both rays start at the origin with unit directions, so a depth along them equals the z or x
// coordinate reached. The expected interval bounds can therefore be read directly as positions on
// the axis.
const Ray Along_Z = Ray_From(Vector{0, 0, 0}, Vector{0, 0, 1});
const Ray Along_X = Ray_From(Vector{0, 0, 0}, Vector{1, 0, 0});

}  // namespace

// Record ---------------------------------------------------------------------------

TEST(MediaRecord, ThresholdsFollowTheChiSquareBound) {
    // With two degrees of freedom the upper tail of the chi-square distribution is exp(-x / 2), so
    // its inverse at 0.9 is -2 ln 0.9, about 0.2107. The factors 0.21 and 3.85 turn 1e-12 into a
    // relative tolerance.
    EXPECT_NEAR(chdtri(2, 0.9), -2.0 * std::log(0.9), 1e-12 * 0.21);
    EXPECT_NEAR(chdtri(1, 0.05), 3.84145882069412, 1e-12 * 3.85);

    Media* media = Current_Defaults(Create_Media());
    Post_Process_Media(media);
    // The expected entries fit 0.0078125 * chdtri(i + 1, 0.9) / chdtri(9, 0.9) for max_samples 10.
    // Entry 0 is 0.0078125 * 0.01579 / 4.168, about 2.96e-5; entry 8 has equal quantiles and gives
    // 0.0078125 itself; entry 9 lies above it, so the array reaches one entry past that point.
    EXPECT_NEAR(media->sample_threshold[0], 2.9597e-5, 1e-9);
    EXPECT_NEAR(media->sample_threshold[8], 0.0078125, 0.0078125 * 2e-16);
    EXPECT_NEAR(media->sample_threshold[9], 0.0091190, 1e-7);
    // Repeating the pass rebuilds the array for the new count.
    media->max_samples = 1;
    Post_Process_Media(media);
    // A single sample leaves no degrees of freedom for a spread, so its threshold is exactly zero.
    EXPECT_EQ(media->sample_threshold[0], 0.0);
    Destroy_Media(media);
}

TEST(MediaRecord, DerivedFieldsComeFromTheColours) {
    Media* media = Create_Media();
    // Emission adds light but removes none, so has_extinction must stay 0 and the extinction
    // colour black. With no density pigment the media also counts as constant.
    media->emission = Colour{0.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    Post_Process_Media(media);
    EXPECT_EQ(media->has_emission, 1);
    EXPECT_EQ(media->has_extinction, 0);
    EXPECT_COLOUR_NEAR(media->extinction, 0, 0, 0, 0, 0);
    EXPECT_EQ(media->is_constant, 1);

    // The same record is processed a second time, so the pass must recompute its flags instead of
    // keeping the earlier ones. Extinction is absorption plus scattering times
    // scattering_extinction, channel by channel: red 0.1 + 0 * 0.5 = 0.1, green 0 + 0.2 * 0.5 =
    // 0.1, filter 0.3 * 0.5 = 0.15, transmit 0.4 * 0.5 = 0.2.
    media->absorption = Colour{0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
    media->scattering = Colour{0.0f, 0.2f, 0.0f, 0.3f, 0.4f};
    media->scattering_extinction = 0.5;
    media->density = Create_Pigment();
    media->density->Type = PLAIN_PATTERN;
    Post_Process_Media(media);
    EXPECT_EQ(media->has_absorption, 1);
    EXPECT_EQ(media->has_scattering, 1);
    EXPECT_EQ(media->has_extinction, 1);
    EXPECT_EQ(media->is_constant, 0);
    EXPECT_COLOUR_NEAR(media->extinction, 0.1, 0.1, 0, 0.15, 0.2);
    Destroy_Media(media);
}

TEST(MediaRecord, CopiesAreIndependentAndInOrder) {
    Media* source = nullptr;
    // Each record is pushed in front of the list, so counting down from 3 gives a chain that reads
    // 1, 2, 3 from its head.
    for (int i = 3; i >= 1; i--) {
        Media* media = Create_Media();
        media->intervals = i;
        media->max_samples = 4;
        media->density = Create_Pigment();
        media->density->Type = PLAIN_PATTERN;
        media->next = source;
        source = media;
    }
    // The pass is called on the head only, yet the threshold read below belongs to the second
    // record, so the pass has to follow next through the chain.
    Post_Process_Media(source);
    Media* copy = Copy_Media(source);
    // The value is saved before the source is destroyed. From then on the copy's densities and
    // threshold arrays are read, so a copy that shared either with its source would be reading
    // freed memory.
    const double threshold = source->next->sample_threshold[3];
    Destroy_Media(source);
    int expected = 1;
    for (Media* media = copy; media != nullptr; media = media->next, expected++) {
        EXPECT_EQ(media->intervals, expected);
        ASSERT_NE(media->density, nullptr);
        EXPECT_EQ(media->density->Type, PLAIN_PATTERN);
    }
    // The counter starts at 1 and ends at 4 only if the copy holds exactly three records; a chain
    // cut short would otherwise pass the loop unnoticed.
    EXPECT_EQ(expected, 4);
    EXPECT_EQ(copy->next->sample_threshold[3], threshold);
    EXPECT_EQ(Copy_Media(nullptr), nullptr);
    Destroy_Media(copy);
    Destroy_Media(nullptr);
}

// Light ranges and intervals ------------------------------------------------------------

namespace {

Light_Source* Cylinder_Light(const Vector& centre, const Vector& direction, double radius) {
    Light_Source* light = Create_Light_Source();
    light->light_type = CYLINDER_LIGHT;
    light->centre = centre;
    light->direction = VNormalize(direction);
    // For a cylinder light falloff is a radius in scene units, whereas the spot lights below store
    // the cosine of their half-angle in it.
    light->falloff = radius;
    return light;
}

// A light lighting the x axis over [x0, x1]: a cylinder across it.
Light_Source* Lighting_Stretch(double x0, double x1) {
    // For the stretch [2, 5] the axis runs along z through x = 3.5 with radius 1.5. The base lies
    // at z = -10, well behind the x axis, so the base plane never clips the range.
    return Cylinder_Light(Vector{(x0 + x1) / 2, 0, -10}, Vector{0, 0, 1}, (x1 - x0) / 2);
}

struct Interval_Span {
    int lit;
    double start, end;
};

void Expect_Light_Intervals(int level, const std::vector<Interval_Span>& expected, int count) {
    // The count argument usually comes from Light_Intervals_Along_X, which fills the stack as a
    // side effect before this body reads it. The fatal check on the size returns early, so the
    // loop cannot index past the end of expected.
    ASSERT_EQ(count, static_cast<int>(expected.size()));
    for (int i = 0; i < count; i++) {
        const Light_Interval& interval = Light_Interval_Stack[level][i];
        EXPECT_EQ(interval.Lit, expected[i].lit) << i;
        EXPECT_NEAR(interval.Start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR(interval.End, expected[i].end, 1e-9) << i;
        EXPECT_NEAR(interval.Length, expected[i].end - expected[i].start, 1e-9) << i;
    }
}

// The light intervals a camera ray along x gets with the scene's lights.
int Light_Intervals_Along_X(double depth, Object* object = nullptr) {
    // An absorption of zero is enough here, because only the intervals left on the stack matter
    // and not the resulting colour.
    Media* media = Absorbing_Media(0.0f);
    media->intervals = 1;
    Post_Process_Media(media);
    Through(media, Along_X, depth, Colour{}, 0, object);
    Destroy_Media(media);
    // The sampling intervals are at least one per light interval.
    int count = 0;
    while (count < 64 && Light_Interval_Stack[0][count].End < depth) count++;
    // The loop counts the intervals that end before depth, and the one reaching it adds the last.
    // For ends 2, 5 and 10 at depth 10 it stops at 2 and returns 3. The limit of 64 keeps the scan
    // bounded if no interval reaches depth.
    return count + 1;
}

}  // namespace

TEST(MediaLightRanges, EachLightTypeReachesItsPart) {
    Scene_Frame frame;
    frame.Start();
    struct Case {
        const char* name;
        Light_Source* light;
        Ray ray;
        double depth;
        // Lit and the range are separate results. A light without media interaction is expected
        // unlit with the wide range 0 to 1e7, while a shadowless light or a cylinder the ray
        // misses stays lit with the empty range 0 to 0.
        int lit;
        double t0, t1;
    };
    Light_Source* point = Create_Light_Source();
    Light_Source* without = Create_Light_Source();
    without->media_interaction = 0;
    Light_Source* shadowless = Create_Light_Source();
    shadowless->light_type = SHADOWLESS_LIGHT;
    // Cones along +z from the origin: half-angles 45 and 60 degrees.
    Light_Source* spot = Create_Light_Source();
    spot->light_type = SPOT_LIGHT;
    spot->direction = Vector{0, 0, 1};
    spot->falloff = std::sqrt(0.5);
    Light_Source* wide = Create_Light_Source();
    wide->light_type = SPOT_LIGHT;
    wide->direction = Vector{0, 0, 1};
    wide->falloff = 0.5;
    // Rays parallel to a line of the wide cone (exact unit directions), from
    // inside it: away from the light never leaving, towards it leaving where
    // the one root lies.
    auto exact_ray = [](const Vector& origin, const Vector& direction) {
        Ray ray = Ray_From(origin, direction);
        // The direction is put back exactly as given, so its z component stays 0.5, equal to the
        // wide cone's falloff. Only then does the squared term of the cone equation cancel and
        // leave a linear one; a rounding difference would turn it into a quadratic with a tiny
        // leading coefficient.
        ray.Direction = direction;
        return ray;
    };
    const double s = std::sqrt(0.75);
    // The wide cone is x * x = 3 * z * z. Putting in x = -3 + s t and z = 2 - t / 2, the t * t
    // terms cancel and 9 - 6 s t = 12 - 6 t remains, so t = 3 / (6 - 6 s), about 3.732.
    const double towards_end = 3 / (2 * (3 - 3 * s));
    // The 45 degree cone has radius 2.5 at z = 2.5, so a ray from x = -5.5 enters at x = -2.5
    // after 3 units and leaves at x = 2.5 after 8. For the cylinder left through its base, 1 - 0.8
    // t = 0 gives t = 1.25, where x = 0.75 is still inside radius 1.
    const Case cases[] = {
        {"point", point, Along_X, 10, 1, 0, 10},
        {"no media interaction", without, Along_X, 10, 0, 0, 1e7},
        {"shadowless", shadowless, Along_X, 10, 1, 0, 0},
        {"cylinder across", Lighting_Stretch(2, 5), Along_X, 10, 1, 2, 5},
        {"cylinder clipped by the depth", Lighting_Stretch(2, 5), Along_X, 4, 1, 2, 4},
        {"parallel to the cylinder", Cylinder_Light({0, 0, -5}, {0, 0, 1}, 1), Along_Z, 10, 1, 0, 0},
        // Enters in front of the light, leaves through its base plane z = 0.
        {"cylinder behind its base", Cylinder_Light({0, 0, 0}, {0, 0, 1}, 1),
         Ray_From({0, 0, 1}, {0.6, 0, -0.8}), 10, 1, 0, 1.25},
        {"cone crossed from outside", spot, Ray_From({-5.5, 0, 2.5}, {1, 0, 0}), 10, 1, 3, 8},
        {"cone left from inside", spot, Ray_From({0, 0, 2.5}, {1, 0, 0}), 10, 1, 0, 2.5},
        {"cone behind the light", spot, Ray_From({0, 0, -1}, {0, 0, -1}), 10, 1, 0, 0},
        {"along the cone, away", wide, exact_ray({0, 0, 1}, {s, 0, 0.5}), 10, 1, 0, 10},
        {"along the cone, back", wide, exact_ray({-3, 0, 2}, {s, 0, -0.5}), 10, 1, 0, towards_end},
    };
    for (const Case& c : cases) {
        Light_Range range;
        range.Light = c.light;
        const Intersection hit = Hit_At(c.depth);
        Build_Media_Light_List(&range, &c.ray, &hit);
        EXPECT_EQ(range.Lit, c.lit) << c.name;
        EXPECT_NEAR(range.T0, c.t0, 1e-9) << c.name;
        EXPECT_NEAR(range.T1, c.t1, 1e-9) << c.name;
    }
    // The lights spot and wide each serve several cases, so the loop passes over them and they are
    // destroyed once afterwards. Every other light belongs to a single case.
    for (const Case& c : cases)
        if (c.light != spot && c.light != wide) Destroy_Light_Source(c.light);
    Destroy_Light_Source(spot);
    Destroy_Light_Source(wide);
}

TEST(MediaLightRanges, LitRangesMergeIntoAlternatingIntervals) {
    {
        Scene_Frame frame;
        frame.Add_Light(Lighting_Stretch(2, 5));
        frame.Start();
        Expect_Light_Intervals(0, {{0, 0, 2}, {1, 2, 5}, {0, 5, 10}}, Light_Intervals_Along_X(10));
        // With intervals 10 and ratio 0.9: 1, 8 and 1 sampling intervals.
        Media* media = Create_Media();
        // This reads the three light intervals that the check just above left at level 0, so it
        // must run before anything else traces through media.
        const int n = Setup_Media_Intervals(Media_Interval_Stack[0], 3, Light_Interval_Stack[0], media);
        Destroy_Media(media);
        ASSERT_EQ(n, 10);
        const Media_Interval* sampling = Media_Interval_Stack[0];
        EXPECT_EQ(sampling[0].Lit, 0);
        EXPECT_NEAR(sampling[0].Length, 2, 1e-12);
        for (int i = 1; i <= 8; i++) {
            EXPECT_EQ(sampling[i].Lit, 1);
            // The lit stretch of length 3 is cut into eight equal pieces of 0.375, so the third
            // one starts at 2.75.
            EXPECT_NEAR(sampling[i].Start, 2 + (i - 1) * 3.0 / 8, 1e-12);
        }
        EXPECT_EQ(sampling[9].Lit, 0);
        EXPECT_NEAR(sampling[9].End, 10, 1e-12);
    }
    {
        Scene_Frame frame;
        frame.Add_Light(Lighting_Stretch(1, 4));
        frame.Add_Light(Lighting_Stretch(3, 6));
        frame.Start();
        // The ranges [1, 4] and [3, 6] overlap, and the result is one lit interval [1, 6] with no
        // cut at 3 or 4.
        Expect_Light_Intervals(0, {{0, 0, 1}, {1, 1, 6}, {0, 6, 10}}, Light_Intervals_Along_X(10));
    }
    {
        Scene_Frame frame;
        Light_Source* shadowless = Create_Light_Source();
        shadowless->light_type = SHADOWLESS_LIGHT;
        frame.Add_Light(shadowless);
        frame.Start();
        // The empty range of a shadowless light still yields a lit interval of length zero at the
        // start, followed by an unlit one over the whole segment. Code that walks the intervals
        // must therefore cope with a length of 0.
        Expect_Light_Intervals(0, {{1, 0, 0}, {0, 0, 10}}, Light_Intervals_Along_X(10));
    }
}

TEST(MediaLightRanges, GroupLightsOfTheHitObjectCount) {
    Scene_Frame frame;
    frame.Add_Light(Create_Light_Source());
    frame.Start();
    Sphere* member = Make_Sphere(Vector{0, 0, 0}, 1);
    // No global lights and no group: one unlit interval.
    member->Flags |= FLAG_NO_GLOBAL_LIGHTS;
    // The scene's point light would light the whole segment, so a single unlit interval shows that
    // the flag on the hit object keeps it out.
    Expect_Light_Intervals(0, {{0, 0, 10.5}}, Light_Intervals_Along_X(10.5, member));
    // Five group lights with disjoint ranges need more records than the one
    // scene light sized the arrays for.
    Light_Source* chain = nullptr;
    // Counting down while pushing in front leaves the chain in ascending order, with light i
    // covering [1 + 2i, 2 + 2i], from [1, 2] up to [9, 10].
    for (int i = 4; i >= 0; i--) {
        Light_Source* light = Lighting_Stretch(1 + 2 * i, 2 + 2 * i);
        light->next_light = chain;
        chain = light;
    }
    member->Light_Group_Lights = chain;
    std::vector<Interval_Span> expected;
    for (int i = 0; i < 5; i++) {
        expected.push_back({0, i == 0 ? 0.0 : 2.0 * i, 1.0 + 2 * i});
        expected.push_back({1, 1.0 + 2 * i, 2.0 + 2 * i});
    }
    // The depth 10.5 lies past the last light's end at 10, which leaves an unlit tail. With five
    // gaps and five lit stretches that makes 11 intervals.
    expected.push_back({0, 10, 10.5});
    Expect_Light_Intervals(0, expected, Light_Intervals_Along_X(10.5, member));
    while (chain != nullptr) {
        Light_Source* next = chain->next_light;
        Destroy_Light_Source(chain);
        chain = next;
    }
    // The lights are already freed, so the pointer is cleared before the sphere is destroyed. The
    // sphere was never added to the frame, which is why the test releases it itself.
    member->Light_Group_Lights = nullptr;
    Destroy_Object_List(member);
}

// Sampling a segment ---------------------------------------------------------------------------

TEST(MediaSampling, ConstantMediaMatchTheirClosedForms) {
    Scene_Frame frame;
    frame.Start();
    {
        Media* media = Current_Defaults(Absorbing_Media(1.0f));
        Post_Process_Media(media);
        const Colour seen = Through(media, Along_Z, 1, Colour{1, 1, 1, 0.5f, 1});
        // Filter keeps its 0.5, but Transmit falls to exp(-1) although the transmit part of the
        // absorption is 0: it follows the loss in the colour channels. The cast below truncates
        // 0.3679 * 255 = 93.8 to 93.
        EXPECT_COLOUR_NEAR(seen, std::exp(-1.0), std::exp(-1.0), std::exp(-1.0), 0.5, std::exp(-1.0));
        EXPECT_EQ(static_cast<int>(seen.Red * 255), 93);
        Destroy_Media(media);
    }
    struct Case {
        int method, intervals;
    };
    for (const Case c : {Case{3, 1}, Case{1, 10}, Case{2, 10}, Case{3, 10}}) {
        Media* media = Current_Defaults(Create_Media());
        media->emission = Colour{0.25f, 0.25f, 0.25f, 0.0f, 0.0f};
        media->sample_method = c.method;
        media->intervals = c.intervals;
        Post_Process_Media(media);
        const Colour seen = Through(media, Along_Z, 2, Colour{0, 0, 0, 0, 0});
        EXPECT_NEAR(seen.Red, 0.5, 1e-6) << "method " << c.method;
        // Emission 0.25 over 2 units gives 0.5, and 127.5 truncates to 127. This holds for any
        // result from 127/255 up to just below 128/255, so small rounding either way does not
        // matter.
        EXPECT_EQ(static_cast<int>(seen.Red * 255), 127) << "method " << c.method;
        Destroy_Media(media);
    }
}

TEST(MediaSampling, LightRaysOnlyLoseLight) {
    Scene_Frame frame;
    frame.Start();
    Media* glowing = Create_Media();
    glowing->emission = Colour{1, 1, 1, 0, 0};
    Post_Process_Media(glowing);
    // The last argument marks a light ray. Media that only emit take nothing from such a ray, so
    // the colour passes unchanged and no sample is taken.
    EXPECT_COLOUR_NEAR(Through(glowing, Along_Z, 5, Colour{0.2f, 0.3f, 0.4f, 0, 1}, 1), 0.2, 0.3, 0.4, 0, 1);
    EXPECT_EQ(Stats[STAT_MEDIA_SAMPLES], 0u);
    Destroy_Media(glowing);

    // Constant absorbing media: one sample per interval, whatever the method.
    Media* absorbing = Current_Defaults(Absorbing_Media(0.5f));
    absorbing->intervals = 3;
    Post_Process_Media(absorbing);
    const Colour seen = Through(absorbing, Along_Z, 2, Colour{1, 1, 1, 0, 1}, 1);
    // Absorption 0.5 over 2 units gives an optical depth of 1, hence exp(-1). The counters run on
    // through the whole test, so the totals of 3 also confirm that the glowing media added no
    // interval.
    EXPECT_NEAR(seen.Red, std::exp(-1.0), 1e-6);
    EXPECT_EQ(Stats[STAT_MEDIA_SAMPLES], 3u);
    EXPECT_EQ(Stats[STAT_MEDIA_INTERVALS], 3u);
    Destroy_Media(absorbing);

    // No media at all: nothing changes and nothing is counted.
    Media* none[1] = {nullptr};
    Colour colour = {0.5f, 0.5f, 0.5f, 0, 1};
    Intersection hit = Hit_At(5);
    Simulate_Media(none, &Along_Z, &hit, &colour, 0);
    EXPECT_COLOUR_NEAR(colour, 0.5, 0.5, 0.5, 0, 1);
    EXPECT_EQ(Stats[STAT_MEDIA_INTERVALS], 3u);
}

TEST(MediaSampling, AgreeingSamplesStopAtTheMinimum) {
    Scene_Frame frame;
    frame.Start();
    Media* media = Create_Media();
    media->emission = Colour{0.1f, 0.1f, 0.1f, 0, 0};
    media->intervals = 2;
    media->min_samples = 2;
    media->max_samples = 8;
    Post_Process_Media(media);
    Through(media, Along_Z, 1, Colour{});
    // Emission without absorption gives the same value at every depth, so both intervals stop at
    // min_samples: 2 * 2 = 4.
    EXPECT_EQ(Stats[STAT_MEDIA_SAMPLES], 4u);
    // Samples that disagree (emission seen through strong absorption, at
    // depths 0.25 and 0.75) take more, at random depths, up to the maximum.
    Clear_Statistics(Stats);
    media->intervals = 1;
    media->emission = Colour{1, 1, 1, 0, 0};
    media->absorption = Colour{5, 5, 5, 0, 0};
    media->sample_method = 2;
    // The pass has to run again because absorption was added after the first one, and
    // has_absorption and extinction would otherwise still describe media that only emit.
    Post_Process_Media(media);
    Through(media, Along_Z, 1, Colour{});
    // The first two samples see emission weakened to exp(-1.25), about 0.29, and exp(-3.75), about
    // 0.02. Further depths are random, so the test bounds the count instead of fixing it.
    EXPECT_GT(Stats[STAT_MEDIA_SAMPLES], 2u);
    EXPECT_LE(Stats[STAT_MEDIA_SAMPLES], 8u);
    Destroy_Media(media);
}

TEST(MediaSampling, ScatteredLightOfAPointLight) {
    Scene_Frame frame;
    Light_Source* light = Create_Light_Source();
    light->centre = Vector{0, 10, 0.5};
    frame.Add_Light(light);
    frame.Start();
    Media* media = Create_Media();
    media->scattering = Colour{0.1f, 0.1f, 0.1f, 0, 0};
    Post_Process_Media(media);
    // In-scattered light over [0, 1] with extinction 0.1: 1 - exp(-0.1).
    const Colour seen = Through(media, Along_Z, 1, Colour{0, 0, 0, 0, 1});
    // The in-scattered light is a sum over samples and gets the loose tolerance 2e-3, while the
    // transmitted part follows from the extinction directly and is held to 1e-6.
    EXPECT_NEAR(seen.Red, 1 - std::exp(-0.1), 2e-3);
    EXPECT_NEAR(seen.Transmit, std::exp(-0.1), 1e-6);
    Destroy_Media(media);
}

TEST(MediaSampling, PhaseFunctions) {
    struct Case {
        const char* name;
        int type;
        double eccentricity, c, phase;
    };
    const Case cases[] = {
        {"Mie hazy forward", MIE_HAZY_SCATTERING, 0, 1, 5.76655375},
        {"Mie hazy sideways", MIE_HAZY_SCATTERING, 0, 0, 0.596928},
        {"Mie murky forward", MIE_MURKY_SCATTERING, 0, 1, 25.281442},
        {"Rayleigh sideways", RAYLEIGH_SCATTERING, 0, 0, 0.799372013},
        {"Henyey-Greenstein forward", HENYEY_GREENSTEIN_SCATTERING, 0.5, 1, 6},
        {"Henyey-Greenstein backward", HENYEY_GREENSTEIN_SCATTERING, 0.5, -1, 2.0 / 9},
        {"Henyey-Greenstein g 0", HENYEY_GREENSTEIN_SCATTERING, 0, 0.3, 1},
    };
    const Colour one = {1, 1, 1, 0, 0};
    for (const Case& c : cases) {
        Media* media = Create_Media();
        media->scattering_type = c.type;
        media->eccentricity = c.eccentricity;
        Media* lists[2] = {media, nullptr};
        // The case's c is the cosine between the view ray along z and the light ray; the x
        // component sqrt(1 - c * c) keeps the direction at unit length. For eccentricity 0.5 the
        // Henyey-Greenstein value is 0.75 / (1.25 - c)^1.5, so c = 1 gives 0.75 / 0.125 = 6 and c
        // = -1 gives 0.75 / 3.375 = 2/9.
        const Ray light_ray = Ray_From({0, 0, 0}, {std::sqrt(1 - c.c * c.c), 0, c.c});
        Colour sum = {};
        Media_Interval_Light(lists, &sum, one, one, &Along_Z, &light_ray);
        EXPECT_NEAR(sum.Red, c.phase, 1e-6 * c.phase) << c.name;
        Destroy_Media(media);
    }
    // Two isotropic media in one list add up; the sum is divided by the lists.
    Media* pair = Create_Media();
    pair->next = Create_Media();
    Media* one_list[2] = {pair, nullptr};
    Colour sum = {};
    Media_Interval_Light(one_list, &sum, one, one, &Along_Z, &Along_Z);
    EXPECT_NEAR(sum.Red, 2, 1e-6);
    // The second list starts inside the first one's chain, so its record counts twice: (1 + 1 + 1)
    // / 2 = 1.5. The records still belong to pair alone, and destroying pair frees both.
    Media* two_lists[3] = {pair, pair->next, nullptr};
    sum = Colour{};
    Media_Interval_Light(two_lists, &sum, one, one, &Along_Z, &Along_Z);
    EXPECT_NEAR(sum.Red, 1.5, 1e-6);
    Destroy_Media(pair);
}

// Media of hollow interiors in a traced scene ----------------------------------------------

namespace {

// A hollow, fully transmitting box over z in [1, z1] holding the media, seen
// by a camera ray from the origin along +z at quality 9.
Colour Look_Through_Box(double z1, Media* media, const Colour& background) {
    Frame_Settings settings;
    settings.width = settings.height = 1;
    settings.quality_flags = Quality_Values[9];
    Scene_Frame frame(settings);
    Box* box = Create_Box();
    box->Corner1 = Vector{-1, -1, 1};
    box->Corner2 = Vector{1, 1, z1};
    Compute_Box_BBox(box);
    // Full transmit together with an IOR of 1 lets the ray cross both faces straight and without
    // loss, so any change to the background comes from the media. The path inside is z1 - 1 long.
    box->Surface_Texture = Plain_Texture(Colour{1, 1, 1, 0, 1});
    box->Surface_Texture->Finish = Create_Finish();
    box->Object_Interior = Create_Interior();
    box->Object_Interior->Hollow = 1;
    box->Object_Interior->IOR = 1.0f;
    // The box's interior takes the media from here on; callers pass it in and do not destroy it
    // afterwards.
    box->Object_Interior->Media = media;
    frame.Add(box);
    Parsed_Scene.Background_Colour = background;
    frame.Start();
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Trace_Level = 1;
    Colour colour;
    Trace(&ray, &colour, 1.0);
    return colour;
}

}  // namespace

TEST(MediaSampling, HollowInteriorsCarryTheirMedia) {
    Media* absorbing = Current_Defaults(Absorbing_Media(1.0f));
    Post_Process_Media(absorbing);
    // The box ending at z = 2 gives a path of 1 unit and so the same 93 as the direct call. The
    // glowing box below ends at z = 3, which gives 2 units and 0.25 * 2 = 0.5 on a black
    // background.
    EXPECT_EQ(static_cast<int>(Look_Through_Box(2, absorbing, Colour{1, 1, 1, 0, 0}).Red * 255), 93);
    for (int method = 1; method <= 3; method++) {
        Media* glowing = Current_Defaults(Create_Media());
        glowing->emission = Colour{0.25f, 0.25f, 0.25f, 0, 0};
        glowing->sample_method = method;
        glowing->intervals = method == 3 ? 1 : 10;
        Post_Process_Media(glowing);
        const Colour seen = Look_Through_Box(3, glowing, Colour{0, 0, 0, 0, 0});
        EXPECT_EQ(static_cast<int>(seen.Red * 255), 127) << "method " << method;
    }
}
