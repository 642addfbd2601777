// What the atmosphere does to a finished ray segment: fogs against
// exp(-d / distance) and the ground fog's mean density, rainbows averaged
// rather than compounded, light rays only attenuated, and atmospheric media
// on an escaping ray.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "render/atmosph.h"
#include "geometry/planes.h"
#include "render/media.h"
#include "render_test_support.h"

using namespace render_test;

namespace {

Intersection Hit_At(double depth) {
    Intersection hit;
    hit.Depth = depth;
    hit.Hit_Object = nullptr;
    return hit;
}

Fog* Add_Fog(double distance, const Colour& colour) {
    Fog* fog = Create_Fog();
    fog->distance = distance;
    fog->colour = colour;
    fog->next = Parsed_Scene.Fog;
    Parsed_Scene.Fog = fog;
    return fog;
}

Colour Atmosphere_Of(const Ray& ray, double depth, Colour colour, int light_ray = 0) {
    Intersection hit = Hit_At(depth);
    Apply_Segment_Atmosphere(&ray, &hit, &colour, light_ray);
    return colour;
}

constexpr Colour WHITE = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
constexpr Colour GREY_FOG = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f};

}  // namespace

TEST(SegmentAtmosphere, ConstantFogBlendsTowardsItsColour) {
    Scene_Frame frame;
    frame.Start();
    const Ray ray = Ray_From(Vector{0, 0, 0}, Vector{0, 0, 1});
    Add_Fog(10, GREY_FOG);
    const double keep = std::exp(-1.0);
    const Colour seen = Atmosphere_Of(ray, 10, WHITE);
    EXPECT_NEAR(seen.Red, keep + (1 - keep) * 0.5, 1e-6);
    EXPECT_EQ(static_cast<int>(seen.Red * 255), 174);
    // A ray that left the scene, background black, takes the fog colour.
    EXPECT_EQ(static_cast<int>(Atmosphere_Of(ray, 1e7, Colour{0, 0, 0, 0, 1}).Red * 255), 127);
    // A light ray is only darkened, its transmit too.
    const Colour light = Atmosphere_Of(ray, 10, Colour{1, 1, 1, 0, 1}, 1);
    EXPECT_COLOUR_NEAR(light, keep, keep, keep, 0, keep);
    // The fog colour's transmit bounds the attenuation.
    Parsed_Scene.Fog->colour.Transmit = 0.5f;
    EXPECT_NEAR(Atmosphere_Of(ray, 1000, Colour{1, 1, 1, 0, 0}, 1).Red, 0.5, 1e-6);
    EXPECT_EQ(Stats[STAT_MEDIA_INTERVALS], 0u);
    EXPECT_EQ(Stats[STAT_MEDIA_SAMPLES], 0u);
}

TEST(SegmentAtmosphere, GroundFogUsesTheMeanDensity) {
    Scene_Frame frame;
    frame.Start();
    Fog* fog = Add_Fog(10, GREY_FOG);
    fog->fog_type = GROUND_FOG;
    fog->fog_alt = 1;
    struct Case {
        Vector origin, direction;
        double depth, fog_alt, fog_offset, density;
    };
    const Case cases[] = {
        // Level at height 1: density 1 / (1 + 1).
        {{0, 1, 0}, {0, 0, 1}, 10, 1, 0, 0.5},
        // Entirely below the offset: a constant fog.
        {{0, -3, 0}, {0, 0, 1}, 10, 1, 0, 1.0},
        // From height 1 down to 0: (atan 1 - 0) / 1.
        {{0, 1, 0}, {0, -1, 0}, 1, 1, 0, std::atan(1.0)},
        // fog_alt 0: the share of the segment below the offset.
        {{0, 1, 0}, {0, -1, 0}, 2, 0, 0, 0.5},
        {{0, 1, 0}, {0, 0, 1}, 2, 0, 0, 0.0},
        {{0, 0, 0}, {0, 0, 1}, 2, 0, 0, 1.0},
    };
    for (const Case& c : cases) {
        fog->fog_alt = c.fog_alt;
        fog->fog_offset = c.fog_offset;
        const Ray ray = Ray_From(c.origin, c.direction);
        const double keep = std::exp(-c.density * c.depth / 10);
        const Colour seen = Atmosphere_Of(ray, c.depth, WHITE);
        EXPECT_NEAR(seen.Red, keep + (1 - keep) * 0.5, 1e-6) << c.origin.y << " alt " << c.fog_alt;
    }
    fog->fog_alt = 1;
    EXPECT_EQ(static_cast<int>(Atmosphere_Of(Ray_From({0, 1, 0}, {0, 0, 1}), 10, WHITE).Red * 255), 204);
}

TEST(SegmentAtmosphere, RainbowsAverageAndSpareLightRays) {
    Scene_Frame frame;
    frame.Start();
    auto add_rainbow = [] {
        Rainbow* rainbow = Create_Rainbow();
        rainbow->distance = 10;
        rainbow->width = 0.5;
        rainbow->angle = 0;
        rainbow->antisolar = Vector{0, 0, 1};
        rainbow->colour_map = Create_Pigment();
        rainbow->colour_map->Type = PLAIN_PATTERN;
        rainbow->colour_map->Colour_Value = RED;
        rainbow->next = Parsed_Scene.Rainbow;
        Parsed_Scene.Rainbow = rainbow;
    };
    add_rainbow();
    // Inside the band (p = 0.2 / 0.5): w = exp(-1), the rest is the band colour.
    const Ray in_band = Ray_From(Vector{0, 0, 0}, Vector{std::sin(0.2), 0, std::cos(0.2)});
    const double w = std::exp(-1.0);
    const Colour one = Atmosphere_Of(in_band, 10, BLUE);
    EXPECT_COLOUR_NEAR(one, 1 - w, 0, w, 0, 0);
    add_rainbow();
    EXPECT_COLOUR_NEAR(Atmosphere_Of(in_band, 10, BLUE), 1 - w, 0, w, 0, 0);
    // Beyond the band's width, and for light rays, nothing changes.
    const Ray outside = Ray_From(Vector{0, 0, 0}, Vector{std::sin(0.6), 0, std::cos(0.6)});
    EXPECT_COLOUR_NEAR(Atmosphere_Of(outside, 10, BLUE), 0, 0, 1, 0, 0);
    EXPECT_COLOUR_NEAR(Atmosphere_Of(in_band, 10, BLUE, 1), 0, 0, 1, 0, 0);
}

TEST(SegmentAtmosphere, AtmosphericMediaActOnEscapingRays) {
    Scene_Frame frame;
    frame.Start();
    Media* media = Create_Media();
    media->intervals = 1;
    media->min_samples = media->max_samples = 10;
    media->sample_method = 3;
    media->absorption = Colour{1e-7f, 1e-7f, 1e-7f, 0.0f, 0.0f};
    Post_Process_Media(media);
    Parsed_Scene.Atmosphere = media;
    const Colour seen = Atmosphere_Of(Ray_From({0, 0, 0}, {0, 0, 1}), 1e7, Colour{1, 1, 1, 0, 1});
    EXPECT_NEAR(seen.Red, std::exp(-1.0), 1e-5);
    EXPECT_EQ(static_cast<int>(seen.Red * 255), 93);
    EXPECT_NEAR(seen.Transmit, std::exp(-1.0), 1e-5);
    EXPECT_EQ(Stats[STAT_MEDIA_INTERVALS], 1u);
}

TEST(SegmentAtmosphere, TracedRaysPassThroughTheAtmosphere) {
    Frame_Settings settings;
    settings.width = settings.height = 1;
    // The plane's pigment unlit, with and without the atmosphere.
    for (const int quality : {Quality_Values[0] | QUALITY_MEDIA, Quality_Values[0]}) {
        settings.quality_flags = quality;
        Scene_Frame frame(settings);
        Plane* plane = Create_Plane();
        plane->Unit_Normal = Vector{0, 0, -1};
        plane->Plane_Offset = 10;  // z = 10
        plane->Surface_Texture = Plain_Texture(Colour{1, 1, 1, 0, 0});
        Compute_Plane_BBox(plane);
        frame.Add(plane);
        Add_Fog(10, GREY_FOG);
        frame.Start();
        Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
        Trace_Level = 1;
        Colour colour;
        Trace(&ray, &colour, 1.0);
        const double keep = std::exp(-1.0);
        EXPECT_NEAR(colour.Red, quality & QUALITY_MEDIA ? keep + (1 - keep) * 0.5 : 1.0, 1e-6) << quality;
    }
}
