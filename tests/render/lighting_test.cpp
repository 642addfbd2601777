// Lights, shadows, the lit texture and escaping rays: scenes built in memory
// and seen by one camera ray (the pixel of a 1 x 1 image), with the colour
// as output bytes, plus the closed forms of the lighting operations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../geometry/geometry_test_helpers.h"
#include "geometry/csg.h"
#include "geometry/planes.h"
#include "render/atmosph.h"
#include "render/lighting.h"
#include "render/photons.h"
#include "render/render_test_support.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"
#include "texture/colour.h"
#include "texture/interior.h"
#include "texture/noise.h"
#include "texture/pattern.h"

using render_test::Finished_Texture;
using render_test::Make_Ground_Plane;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::Ray_From;
using render_test::Scene_Frame;

namespace {

constexpr int QUALITY_9 = 252;
constexpr int QUALITY_7 = 28;
constexpr Colour WHITE = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f};

// The scene of the checks: a white ground plane y = 0 with the default
// finish, seen from <0, 1, -3> at the origin, quality 9, bounding off.
class Lit_Scene {
public:
    // Pass false for with_plane to get an empty scene. The member plane is then null and must not
    // be used.
    explicit Lit_Scene(int quality = QUALITY_9, bool with_plane = true)
        : frame_(render_test::One_Pixel_Settings(quality)) {
        if (with_plane) plane = frame_.Add(Make_Ground_Plane(Finished_Texture(WHITE)));
    }
    Light_Source* Add_Light(const Vector& centre) { return frame_.Add_Light(centre); }
    template <class T>
    T* Add(T* object) {
        return frame_.Add(object);
    }
    // The colour the camera ray sees.
    Colour Look() {
        // The frame is started on the first call alone. Objects and lights have to be added before
        // it, while options, pigments and the background may be changed between calls and show in
        // the next one.
        if (!started_) frame_.Start();
        started_ = true;
        Ray ray = Ray_From({0, 1, -3}, {0, -1, 3});
        // These are globals that an earlier trace or a test may have left changed. The ray has to
        // begin as a camera ray at level 1.
        Trace_Level = 1;
        Reflection_Ray_Flag = 0;
        Colour colour;
        Trace(&ray, &colour, 1.0);
        return colour;
    }
    Plane* plane = nullptr;

private:
    Scene_Frame frame_;
    bool started_ = false;
};

// Rounds down. Full light with the default finish gives 0.1 + 0.6 = 0.7, and 178.5 becomes 178;
// with no light the 0.1 that remains gives 25.5 and so 25.
int Byte(float value) { return static_cast<int>(std::floor(value * 255.0)); }

// The argument is copied once before use. It is usually scene.Look(), and naming it three times
// would trace the ray three times and inflate the statistics.
#define EXPECT_BYTES(colour, r, g, b)        \
    do {                                     \
        const Colour c__ = (colour);         \
        EXPECT_EQ(Byte(c__.Red), (r));       \
        EXPECT_EQ(Byte(c__.Green), (g));     \
        EXPECT_EQ(Byte(c__.Blue), (b));      \
    } while (0)

// Hangs the light at height 10 and aims it straight down, so the origin is seen from it at the
// angle atan(x / 10) off the axis.
Light_Source* Spotlight(Lit_Scene& scene, double x) {
    Light_Source* light = scene.Add_Light({x, 10, 0});
    light->light_type = SPOT_LIGHT;
    light->point_at = {x, 0, 0};
    light->direction = VNormalize(VSub(light->point_at, light->centre));
    // The cone angles are stored as cosines, which reverses their order: the inner cone's 0.866 is
    // larger than the outer cone's 0.707.
    light->radius = std::cos(30.0 * M_PI / 180.0);
    light->falloff = std::cos(45.0 * M_PI / 180.0);
    return light;
}

}  // namespace

// Diffuse, brilliance, fade and spotlights ----------------------------------------------

TEST(LitTexture, PointLightsBrillianceFadeAndSpotlights) {
    struct Case {
        const char* name;
        Vector centre;
        float brilliance;
        double fade_distance, fade_power;
        int spot;  // 0 point light; else a spotlight above x = centre.x
        int expected;
        uint32_t plane_flags = 0;
    } cases[] = {
        {"behind, double_illuminate", {0, -10, 0}, 1, 0, 0, 0, 178, FLAG_DOUBLE_ILLUMINATE},
        {"overhead", {0, 10, 0}, 1, 0, 0, 0, 178},
        {"cos 0.75", {8.819171, 10, 0}, 1, 0, 0, 0, 140},
        {"behind the plane", {0, -10, 0}, 1, 0, 0, 0, 25},
        {"brilliance 2", {8.819171, 10, 0}, 2, 0, 0, 0, 111},
        {"fade factor 0.4", {0, 20, 0}, 1, 10, 2, 0, 86},
        {"spotlight 40 degrees off", {8.391, 10, 0}, 1, 0, 0, 1, 61},
        {"spotlight 50 degrees off", {11.918, 10, 0}, 1, 0, 0, 1, 25},
    };
    // The expected bytes follow 0.1 + 0.6 · light. The cosine of 0.75 gives 0.55 and 140, squared
    // by brilliance 2 it gives 0.4375 and 111, and the fade factor 2 / (1 + (20/10)²) = 0.4 gives
    // 0.34 and 86.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lit_Scene scene;
        scene.plane->Surface_Texture->Finish->Brilliance = c.brilliance;
        scene.plane->Flags |= c.plane_flags;
        // At 40 degrees the cosine 0.766 lies 0.371 of the way from 0.707 to 0.866. The cubic
        // falloff makes that 0.311, and 0.1 + 0.6 · 0.766 · 0.311 = 0.243 gives 61. At 50 degrees
        // the point is outside the outer cone.
        Light_Source* light = c.spot ? Spotlight(scene, c.centre.x) : scene.Add_Light(c.centre);
        light->fade_distance = c.fade_distance;
        light->fade_power = c.fade_power;
        EXPECT_BYTES(scene.Look(), c.expected, c.expected, c.expected);
    }
}

TEST(LitTexture, NoGlobalLightsLeavesOnlyTheLightGroupsLights) {
    Lit_Scene scene;
    Light_Source* global = scene.Add_Light({0, 10, 0});
    (void)global;
    Light_Source* group_light = Create_Light_Source();
    group_light->centre = {8.819171, 10, 0};
    group_light->Type |= KIND_LIGHT_GROUP_LIGHT;
    scene.plane->Flags |= FLAG_NO_GLOBAL_LIGHTS;
    // The group light reaches the plane through this list and is not on the scene's own light
    // list. The test therefore keeps ownership and destroys it at the end.
    scene.plane->Light_Group_Lights = group_light;
    // 140 is the group light's cosine of 0.75 alone. The overhead light would have brought the
    // result to 178 or more.
    EXPECT_BYTES(scene.Look(), 140, 140, 140);
    Destroy_Light_Source(group_light);
}

// Shadows -----------------------------------------------------------------------------

TEST(Shadows, OpaqueBlockerDarkensAndBecomesTheCache) {
    Lit_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    Sphere* sphere = scene.Add(Make_Sphere({0, 5, 0}, 1, Finished_Texture(WHITE)));
    sphere->Flags |= FLAG_OPAQUE;
    EXPECT_BYTES(scene.Look(), 25, 25, 25);
    EXPECT_EQ(Stats[STAT_SHADOW_RAY_TESTS], 2u);  // the plane and the sphere
    EXPECT_EQ(Stats[STAT_SHADOW_RAYS_SUCCEEDED], 1u);
    EXPECT_EQ(light->shadow_cache, sphere);

    // A nearby point is settled by the cache: one test of the cached object.
    Clear_Statistics(Stats);
    Colour colour = light->colour;
    Ray shadow = Ray_From({0.1, 0, 0}, VSub(light->centre, {0.1, 0, 0}));
    // The point has moved by 0.1 and its ray still meets the sphere. The cached object is tried
    // first and settles the matter, so the plane is not tested and the count stays at one.
    Test_Light_Blocked(light, VLength(VSub(light->centre, {0.1, 0, 0})), &shadow, &shadow, {0.1, 0, 0}, &colour);
    EXPECT_EQ(Byte(colour.Red), 0);
    EXPECT_EQ(Stats[STAT_SHADOW_RAY_TESTS], 1u);
    EXPECT_EQ(Stats[STAT_SHADOW_RAYS_SUCCEEDED], 1u);
    EXPECT_EQ(Stats[STAT_SHADOW_CACHE_HITS], 1u);
}

TEST(Shadows, FilteringBlockerTintsTheLightAndIsNotCached) {
    Lit_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    scene.Add(Make_Sphere({0, 5, 0}, 1, Finished_Texture({1, 0, 0, 1, 0})));
    // The filter of 1 lets the red part through and removes green and blue, so those two channels
    // fall to the ambient 25 while red keeps its full 178.
    EXPECT_BYTES(scene.Look(), 178, 25, 25);
    // A cached object ends the test with darkness. One that lets light through must therefore not
    // be stored.
    EXPECT_EQ(light->shadow_cache, nullptr);
}

TEST(Shadows, WallBehindATransparentSphereIsNotCached) {
    Lit_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    scene.Add(Make_Sphere({0, 3, 0}, 1, Finished_Texture({1, 1, 1, 1, 0})));
    Sphere* wall = scene.Add(Make_Sphere({0, 7, 0}, 1, Finished_Texture(WHITE)));
    wall->Flags |= FLAG_OPAQUE;
    // The first sphere passes all the light and the wall behind it takes it away. The point is as
    // dark as behind a single opaque blocker, but the ray crossed another object first, and then
    // the wall is not stored.
    EXPECT_BYTES(scene.Look(), 25, 25, 25);
    EXPECT_EQ(light->shadow_cache, nullptr);
}

TEST(Shadows, WithoutShadowQualityNothingBlocks) {
    Lit_Scene scene(QUALITY_9 & ~QUALITY_SHADOWS);
    scene.Add_Light({0, 10, 0});
    Sphere* sphere = scene.Add(Make_Sphere({0, 5, 0}, 1, Finished_Texture(WHITE)));
    sphere->Flags |= FLAG_OPAQUE;
    EXPECT_BYTES(scene.Look(), 178, 178, 178);
    // Zero tests, not just an unshadowed colour: without the shadow quality no shadow ray is
    // compared with any object.
    EXPECT_EQ(Stats[STAT_SHADOW_RAY_TESTS], 0u);
}

TEST(Shadows, ProjectedThroughLetsLightOnlyThroughItsObject) {
    for (bool hits : {true, false}) {
        SCOPED_TRACE(hits ? "ray through the object" : "ray beside it");
        Lit_Scene scene;
        Light_Source* light = scene.Add_Light({0, 10, 0});
        // The shadow ray runs straight up from the origin. A sphere of radius 1 centred on x = 0
        // is crossed, one centred on x = 3 is missed and the light is lost. The object is attached
        // to the light and is not part of the scene.
        light->projected_through = Make_Sphere({hits ? 0.0 : 3.0, 5, 0}, 1);
        EXPECT_BYTES(scene.Look(), hits ? 178 : 25, hits ? 178 : 25, hits ? 178 : 25);
    }
}

// Area lights -------------------------------------------------------------------------

namespace {

// An object that blocks nothing and records the direction of every ray
// tested against it: the directions of the shadow rays of area samples.
std::vector<Vector> Probe_Directions;

// Reporting no hits keeps the light whole, so an area light sees all its samples as equal, while
// each ray that comes by leaves its direction in the list.
int Probe_Intersections(Object*, const Ray* ray, Istack*) {
    Probe_Directions.push_back(ray->Direction);
    return 0;
}
int Probe_Inside(const Vector&, Object*) { return 0; }
void Probe_Normal(Vector& result, Object*, const Intersection*) { result = {0, 1, 0}; }
// Hands back the same object instead of a new one. Destroying a copy and the original would free
// it twice, so the probe is not to be copied in a test that destroys both.
Object* Probe_Copy(Object* object) { return object; }
void Probe_Move(Object*, const Vector&, const Transform*) {}
void Probe_Transform(Object*, const Transform*) {}
void Probe_Invert(Object*) {}
void Probe_Destroy(Object* object) { VYR_FREE(object); }
// The entries are matched by position. Probe_Move fills three slots in a row because those
// operations share a signature and the probe has nothing to move.
const Object_Methods Probe_Methods = {Probe_Intersections, Probe_Inside,    Probe_Normal,   Default_UV_Coordinates,
                                      Probe_Copy,          Probe_Move,      Probe_Move,     Probe_Move,
                                      Probe_Transform,     Probe_Invert,    Probe_Destroy};

Object* Make_Probe() {
    // Allocated with VYR_MALLOC to match the VYR_FREE in Probe_Destroy. The probe has no fields of
    // its own, so the size of Object is enough.
    Object* probe = static_cast<Object*>(VYR_MALLOC(sizeof(Object), "probe"));
    Init_Object_Header(probe, &Probe_Methods);
    return probe;
}

Light_Source* Area_Light(Lit_Scene& scene, int size1, int size2, int adaptive) {
    Light_Source* light = scene.Add_Light({0, 10, 0});
    light->area_light = 1;
    light->axis1 = {2, 0, 0};
    light->axis2 = {0, 0, 2};
    light->area_size1 = size1;
    light->area_size2 = size2;
    light->adaptive = adaptive;
    // The grid is indexed by the two sizes, so it has to be created with the same values that are
    // stored in the light. Changing area_size1 or area_size2 later would need a new grid.
    light->area_grid = Create_Area_Light_Grid(size1, size2);
    return light;
}

// The area samples of a light at <0, 10, 0> seen from the plane's point at
// the origin: the positions where the probed shadow rays reach y = 10.
std::vector<Vector> Sample_Positions(int size1, int size2, bool circular) {
    Lit_Scene scene(QUALITY_9, false);
    Light_Source* light = Area_Light(scene, size1, size2, 100);
    light->circular = circular;
    scene.Add(Make_Probe());
    scene.Look();  // starts the frame; nothing to hit
    // Cleared after Look, because the camera ray was tested against the probe as well and recorded
    // its own direction.
    Probe_Directions.clear();
    Colour colour = light->colour;
    const Vector origin = {0, 0, 0};
    Ray shadow = Ray_From(origin, {0, 1, 0});
    Test_Light_Blocked(light, 10, &shadow, &shadow, origin, &colour);
    std::vector<Vector> positions;
    // The light hangs 10 above the origin, so scaling a direction until y = 10 gives the sample's
    // place. With the centre at x = z = 0, these coordinates are also its offset from the centre.
    for (const Vector& d : Probe_Directions) positions.push_back(VScale(d, 10.0 / d.y));
    return positions;
}

}  // namespace

TEST(AreaLights, SamplesTestedOncePerGridPoint) {
    struct Case {
        int size, adaptive;
        unsigned long long tests;
    } cases[] = {{5, 100, 25}, {9, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Lit_Scene scene;
        Area_Light(scene, c.size, c.size, c.adaptive);
        EXPECT_BYTES(scene.Look(), 178, 178, 178);
        // The plane is the single object, so the count equals the number of shadow rays. All 25
        // points of the 5 x 5 grid are tested once, though neighbouring cells share corners, and
        // with adaptive 0 the 9 x 9 grid stops at its four corners.
        EXPECT_EQ(Stats[STAT_SHADOW_RAY_TESTS], c.tests);
    }
}

TEST(AreaLights, SamplePositionsOfSmallAndCircularGrids) {
    std::vector<Vector> one = Sample_Positions(1, 1, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0].x, 0, 1e-12);
    EXPECT_NEAR(one[0].z, 0, 1e-12);

    std::vector<Vector> four = Sample_Positions(2, 2, false);
    ASSERT_EQ(four.size(), 4u);
    // Axes of length 2 put the outer samples half a length from the centre, at -1 and 1. The first
    // axis changes fastest.
    const double expected[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};  // corner order
    for (int k = 0; k < 4; k++) {
        EXPECT_NEAR(four[k].x, expected[k][0], 1e-12);
        EXPECT_NEAR(four[k].z, expected[k][1], 1e-12);
    }

    // A 3 x 3 disc with axes of length A = 2: by the mapping, three outer
    // samples lie at 0.499 A, five at 0.501 A, and the middle one 0.001 A
    // away (along axis1 + axis2).
    std::vector<Vector> disc = Sample_Positions(3, 3, true);
    ASSERT_EQ(disc.size(), 9u);
    int inner = 0, at_0499 = 0, at_0501 = 0;
    for (const Vector& p : disc) {
        // Divided by the axis length 2, so the radii can be compared with the fractions of A. The
        // tolerance of 1e-9 keeps 0.499 and 0.501 apart, and 1 + 3 + 5 accounts for all nine
        // samples.
        const double r = std::hypot(p.x, p.z) / 2.0;
        if (std::fabs(r - 0.001) < 1e-9) inner++;
        if (std::fabs(r - 0.499) < 1e-9) at_0499++;
        if (std::fabs(r - 0.501) < 1e-9) at_0501++;
    }
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(at_0499, 3);
    EXPECT_EQ(at_0501, 5);
}

TEST(AreaLights, OrientGivesBothAxesTheFirstLengthAndRestoresThem) {
    // Above the point, and straight along z from it (where the axes are
    // built from y instead of z).
    for (const Vector& centre : {Vector{0, 10, 0}, Vector{0, 0, 10}}) {
        SCOPED_TRACE(centre.z);
        Lit_Scene scene(QUALITY_9, false);
        Light_Source* light = Area_Light(scene, 2, 2, 100);
        light->centre = centre;
        light->axis1 = {2, 0, 0};
        // Half as long as axis1 on purpose: samples that kept this length would lie sqrt(1 + 0.25)
        // = 1.118 from the centre instead of sqrt(2).
        light->axis2 = {0, 0, 1};
        light->orient = 1;
        scene.Add(Make_Probe());
        scene.Look();
        Probe_Directions.clear();
        Colour colour = light->colour;
        Ray shadow = Ray_From({0, 0, 0}, centre);
        Test_Light_Blocked(light, 10, &shadow, &shadow, {0, 0, 0}, &colour);
        ASSERT_EQ(Probe_Directions.size(), 4u);
        // Every sample lies sqrt(2) from the centre: both axes had length 2.
        for (const Vector& d : Probe_Directions) {
            // The direction is stretched until its component towards the light is 10, which places
            // it in the plane through the centre. Subtracting the centre leaves the offset of the
            // sample.
            const Vector p = VSub(VScale(d, 10.0 / VDot(d, VNormalize(centre))), centre);
            EXPECT_NEAR(VLength(p), std::sqrt(2.0), 1e-9);
        }
        // The turned axes are temporary. They depend on the point being lit, so the light has to
        // get its own axes back after each test.
        EXPECT_EQ(light->axis1.x, 2);
        EXPECT_EQ(light->axis2.z, 1);
    }
}

// Jitter draws two values per new sample, the first for axis1: the samples
// of a jittered 2 x 2 light follow the shared generator from its seed.
TEST(AreaLights, JitterDrawsTheSharedGeneratorPerSample) {
    // The generator is shared with other code, so its state is saved here and put back at the end
    // of the test.
    const uint32_t saved = Get_Random_Seed();
    Lit_Scene scene(QUALITY_9, false);
    Light_Source* light = Area_Light(scene, 2, 2, 100);
    light->jitter = 1;
    scene.Add(Make_Probe());
    scene.Look();
    Probe_Directions.clear();
    // Seeded directly before the shadow test, so nothing that the frame start draws can shift the
    // sequence. The same seed below replays the same eight values.
    Set_Random_Seed(4711);
    Colour colour = light->colour;
    Ray shadow = Ray_From({0, 0, 0}, {0, 1, 0});
    Test_Light_Blocked(light, 10, &shadow, &shadow, {0, 0, 0}, &colour);
    ASSERT_EQ(Probe_Directions.size(), 4u);
    Set_Random_Seed(4711);
    const int corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int k = 0; k < 4; k++) {
        // The grid index is moved by a random amount between -0.5 and 0.5 of a cell. The two draws
        // have to stay in separate statements in this order, since the first one belongs to axis1.
        const double a = corners[k][0] + Random_Integer() / 32767.0 - 0.5;
        const double b = corners[k][1] + Random_Integer() / 32767.0 - 0.5;
        const Vector p = VScale(Probe_Directions[k], 10.0 / Probe_Directions[k].y);
        // Subtracting 0.5 centres the 2 x 2 grid and 2 is the axis length. Without jitter, index 0
        // would give -1 and index 1 would give 1.
        EXPECT_NEAR(p.x, (a - 0.5) * 2, 1e-9) << k;
        EXPECT_NEAR(p.z, (b - 0.5) * 2, 1e-9) << k;
    }
    Set_Random_Seed(saved);
}

TEST(AreaLights, EyeRayBeyondTheInteriorStackIsFatal) {
    Lit_Scene scene(QUALITY_9, false);
    Light_Source* light = Area_Light(scene, 2, 2, 100);
    scene.Look();
    Ray eye = Ray_From({0, 0, 0}, {0, 1, 0});
    // The index is put on the eye ray and not on the shadow ray, so it is the eye ray's stack that
    // the area light test has to check.
    eye.Interior_Index = MAX_CONTAINING_OBJECTS;
    Ray shadow = Ray_From({0, 0, 0}, {0, 1, 0});
    Colour colour = light->colour;
    // Compared by its ending, which leaves room for whatever the error text puts in front.
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Test_Light_Blocked(light, 10, &shadow, &eye, {0, 0, 0}, &colour); }), "ERROR - Containing Index too high."));
}

// Reflection, escaping rays and the sky sphere -------------------------------------------

TEST(LitTexture, ReflectionExponentAndQuality) {
    for (int quality : {QUALITY_9, QUALITY_7}) {
        SCOPED_TRACE(quality);
        Lit_Scene scene(quality);
        Finish* finish = scene.plane->Surface_Texture->Finish;
        // Black pigment, no ambient and no diffuse light leave the reflected background as the
        // sole source of colour.
        scene.plane->Surface_Texture->Pigment->Colour_Value = Colour{0, 0, 0, 0, 0};
        finish->Ambient = RGB_Colour{0, 0, 0};
        finish->Diffuse = 0;
        finish->Reflection_Max = finish->Reflection_Min = RGB_Colour{0.5f, 0.5f, 0.5f};
        finish->Reflect_Exp = 0.5f;  // reflection_exponent 2
        Parsed_Scene.Background_Colour = Colour{0.25f, 0.25f, 0.25f, 0, 0};
        // The stored exponent is the reciprocal of the one in the name, so 0.5 · 0.25^0.5 = 0.25,
        // which gives byte 63. At the lower quality no reflection is traced and the pixel stays
        // black.
        const int expected = quality == QUALITY_9 ? 63 : 0;
        EXPECT_BYTES(scene.Look(), expected, expected, expected);
    }
}

TEST(EscapingRays, BackgroundAlphaAndSkySphere) {
    {
        Lit_Scene scene(QUALITY_9, false);
        Parsed_Scene.Background_Colour = Colour{0.2f, 0.4f, 0.6f, 0.5f, 0.5f};
        Colour seen = scene.Look();
        EXPECT_BYTES(seen, 51, 102, 153);
        EXPECT_EQ(seen.Filter, 0.0f);
        // The background's filter and transmit, 0.5 each, are added into transmit, and filter is
        // left at zero.
        EXPECT_EQ(seen.Transmit, 1.0f);
        Current_Options.Option_Flags |= OUTPUT_ALPHA;
        // The option was changed after the frame had started, and the second look picks it up. The
        // camera ray now leaves the pixel black and fully transparent, so the background is not
        // mixed into the output.
        EXPECT_COLOUR_NEAR(scene.Look(), 0, 0, 0, 0, 1);
        // A reflected ray still sees the background.
        Reflection_Ray_Flag = 1;
        Colour reflected;
        Ray ray = Ray_From({0, 0, 0}, {0, 1, 0});
        Shade_Escaping_Ray(&ray, &reflected);
        EXPECT_BYTES(reflected, 51, 102, 153);
        // The flag is global and has to be cleared for the rays of later scenes.
        Reflection_Ray_Flag = 0;
    }
    {
        Lit_Scene scene(QUALITY_9, false);
        Parsed_Scene.Background_Colour = Colour{0.2f, 0.4f, 0.6f, 0, 0};
        Skysphere* sky = Create_Skysphere();
        sky->count = 1;
        sky->pigments = static_cast<Pigment**>(VYR_MALLOC(sizeof(Pigment*), "skysphere pigment"));
        Pigment* red = Create_Pigment();
        red->Type = PLAIN_PATTERN;
        red->Colour_Value = Colour{1, 0, 0, 0, 0};
        sky->pigments[0] = red;
        Parsed_Scene.Skysphere = sky;
        Colour seen = scene.Look();
        EXPECT_BYTES(seen, 255, 0, 0);
        // An opaque sky hides the background completely, so nothing is left to transmit.
        EXPECT_EQ(seen.Transmit, 0.0f);
    }
}

// Operations against their closed forms ---------------------------------------------------

TEST(Reflectivity, FresnelEnteringGlassFromAir) {
    Interior* glass = Create_Interior();
    glass->IOR = 1.5f;
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    struct Case {
        double cos_angle, f;
    } cases[] = {{1.0, 0.04}, {std::cos(M_PI / 4), 0.05024}};
    for (const Case& c : cases) {
        double weight = 1.0;
        Colour colour;
        Compute_Reflectivity(&weight, &colour, RGB_Colour{1, 1, 1}, RGB_Colour{0.5f, 0.5f, 0.5f}, 1, 1.0, c.cos_angle,
                             &ray, glass);
        // The colour runs from the minimum 0.5 to the maximum 1 as F grows, so F = 0.04 gives
        // 0.52. The incoming weight of 1 is multiplied by the same amount.
        EXPECT_NEAR(colour.Red, c.f + (1 - c.f) * 0.5, 2e-5) << c.cos_angle;
        EXPECT_NEAR(weight, colour.Red, 1e-7);
    }

    // At normal incidence F = ((n - 1)/(n + 1))² for the ratio n of the two
    // sides, whichever the ray leaves: glass in water, glass alone in air,
    // and an interior deeper in the stack than the innermost (no boundary).
    Interior* water = Create_Interior();
    water->IOR = 1.33f;
    auto normal_fresnel = [](double n) { return std::pow((n - 1) / (n + 1), 2); };
    struct Stack_Case {
        std::vector<Interior*> stack;
        double expected;
    } stacks[] = {{{water, glass}, normal_fresnel(1.33 / 1.5)},
                  {{glass}, normal_fresnel(1.0 / 1.5)},
                  {{glass, water}, 0.0}};
    for (const Stack_Case& c : stacks) {
        Ray inside = Ray_From({0, 0, 0}, {0, 0, 1});
        // The last interior pushed is the innermost, the one the ray is in. With water and then
        // glass on the stack, leaving the glass leads into water and the ratio is 1.33 / 1.5.
        for (Interior* interior : c.stack) Push_Ray_Interior(&inside, interior);
        double weight = 1.0;
        Colour colour;
        // With a minimum of 0 and a maximum of 1 the resulting colour is F itself.
        Compute_Reflectivity(&weight, &colour, RGB_Colour{1, 1, 1}, RGB_Colour{0, 0, 0}, 1, 1.0, 1.0, &inside, glass);
        EXPECT_NEAR(colour.Red, c.expected, 1e-6) << c.stack.size();
    }
    Destroy_Interior(water);
    Destroy_Interior(glass);
}

TEST(Refraction, TotalInternalReflectionAndDispersion) {
    Lit_Scene scene(QUALITY_9, false);
    scene.Look();
    // The counters are cleared so that what the camera ray did in Look is not counted.
    Clear_Statistics(Stats);
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Ray new_ray = ray;
    Colour colour;
    // With a ratio of 1.5 and a cosine of 0.5, the squared sine behind the surface would be 2.25 ·
    // 0.75 = 1.69. No such angle exists, so a reflected ray is traced instead and the function
    // returns 1.
    EXPECT_EQ(Trace_Refracted_Ray(&colour, 1.5, {0, 0, 0}, {0, 0, -1}, {0, 0, -1}, 0.5, &ray, &new_ray, 1.0,
                                  {0, 0, -1}),
              1);
    EXPECT_EQ(Stats[STAT_INTERNAL_REFLECTIONS], 1u);
    EXPECT_EQ(Stats[STAT_REFRACTED_RAYS], 0u);
    EXPECT_EQ(Stats[STAT_REFLECTED_RAYS], 1u);

    // The two samples are the ends of the spread around 1.5: 1.5 / sqrt(1.1) = 1.4302 and 1.5 ·
    // sqrt(1.1) = 1.5732.
    EXPECT_NEAR(Dispersion_Sample_IOR(1.5, 1.1, 1, 2), 1.430194, 1e-6);
    EXPECT_NEAR(Dispersion_Sample_IOR(1.5, 1.1, 2, 2), 1.573213, 1e-6);
    Colour hue;
    Dispersion_Sample_Colour(&hue, 4, 7);
    EXPECT_NEAR(hue.Red, 0, 1e-7);
    EXPECT_NEAR(hue.Green, 0.9623, 1e-4);
    EXPECT_NEAR(hue.Blue, 0.2416, 1e-4);
}

TEST(LightSources, NewLightDefaultsAndCubicFalloff) {
    Light_Source* light = Create_Light_Source();
    EXPECT_COLOUR_NEAR(light->colour, 1, 1, 1, 0, 0);
    EXPECT_EQ(light->light_type, POINT_LIGHT);
    EXPECT_EQ(light->centre.x, 0);
    EXPECT_EQ(light->point_at.z, 1);
    EXPECT_EQ(light->adaptive, 100);
    EXPECT_EQ(light->media_interaction, 1);
    EXPECT_EQ(light->Flags, FLAG_NO_SHADOW);
    EXPECT_EQ(light->Type, KIND_LIGHT_SOURCE | KIND_COMPOUND | KIND_PATCH);
    EXPECT_EQ(light->Bounding_Box.Lengths.x, 2e10f);
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Istack* stack = Acquire_Istack();
    // A light source is also an object and can be asked for hits, so its methods have to answer
    // that it has neither a surface nor an inside.
    EXPECT_EQ(All_Intersections(light, &ray, stack), 0);
    EXPECT_EQ(Object_Inside({0, 0, 0}, light), 0);
    Release_Istack(stack);
    Destroy_Light_Source(light);

    struct Case {
        // The last case is a quarter of the way up: 0.25² · (3 - 2 · 0.25) = 0.15625. With equal
        // limits there is no width to divide by, and the value at the limit counts as 1.
        double low, high, x, expected;
    } cases[] = {{0, 1, 0.5, 0.5}, {0, 1, -0.1, 0}, {0, 1, 1, 1}, {0.2, 0.2, 0.2, 1}, {0, 2, 0.5, 0.15625}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Cubic_Falloff(c.low, c.high, c.x), c.expected);
}

TEST(LightSources, CopyAndTransform) {
    Light_Source* light = Create_Light_Source();
    light->area_size1 = 2;
    light->area_size2 = 3;
    light->area_grid = Create_Area_Light_Grid(2, 3);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 3; j++) light->area_grid[i][j] = Colour{float(i), float(j), 0, 0, 0};
    // Points the light at itself so that the link is not null. The copy must come out unlinked and
    // not become part of the original's light list.
    light->next_light = light;
    Light_Source* copy = static_cast<Light_Source*>(Copy_Object(light));
    EXPECT_EQ(copy->next_light, nullptr);
    // The copy needs a grid of its own. With a shared one, destroying the original further down
    // would leave the copy with freed memory.
    ASSERT_NE(copy->area_grid, light->area_grid);
    EXPECT_EQ(copy->area_grid[1][2].Green, 2.0f);
    Destroy_Object_List(light);

    copy->direction = {0, 0, 1};
    Transform t;
    Scaling_Transform(&t, {1, 1, 3});
    Transform shift;
    Translation_Transform(&shift, {1, 2, 3});
    // The scaling comes first and the shift second, so z = 1 of point_at becomes 3 and then 6. The
    // other order would give (1 + 3) · 3 = 12.
    Combine_Transforms(&t, &shift);
    Transform_Object(copy, &t);
    EXPECT_EQ(copy->centre.x, 1);
    EXPECT_EQ(copy->point_at.z, 6);
    EXPECT_EQ(copy->axis1.z, 3);  // turned, not moved
    // The scaling stretches the direction to length 3. It has to be brought back to unit length.
    EXPECT_DOUBLE_EQ(VLength(copy->direction), 1.0);
    Destroy_Object_List(copy);
}

TEST(LightGroups, LinkingChainsAndWarnings) {
    auto group_light = [] {
        Light_Source* light = Create_Light_Source();
        light->Type |= KIND_LIGHT_GROUP_LIGHT;
        return light;
    };
    // Links the children in the order given, through Sibling. They then belong to the group and
    // are destroyed along with it.
    auto group_of = [](std::vector<Object*> children) {
        CSG* group = Create_CSG_Union();
        group->Type |= KIND_LIGHT_GROUP;
        // Points at the place where the next child has to be stored: first the group's Children,
        // then the Sibling field of the child just added. This needs no special case for the first
        // one.
        Object** link = &group->Children;
        for (Object* child : children) {
            *link = child;
            link = &child->Sibling;
        }
        return group;
    };
    {
        // The capture is confined to this block, so it holds the warnings of the two incomplete
        // groups and nothing else.
        Warning_Capture warnings;
        CSG* only_lights = group_of({group_light()});
        Link_Light_Group(only_lights);
        CSG* only_objects = group_of({Make_Sphere({0, 0, 0}, 1)});
        Link_Light_Group(only_objects);
        // A group that lacks either lights or objects is left without links, besides the warning.
        EXPECT_EQ(only_lights->Light_Group_Lights, nullptr);
        EXPECT_EQ(only_objects->Children->Light_Group_Lights, nullptr);
        const std::vector<std::string> texts = warnings.Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("No object(s) found in light group."), std::string::npos);
        EXPECT_NE(texts[1].find("No light source(s) found in light group."), std::string::npos);
        Destroy_Object_List(only_lights);
        Destroy_Object_List(only_objects);
    }
    Light_Source* l1 = group_light();
    Light_Source* l2 = group_light();
    Sphere* sphere = Make_Sphere({0, 0, 0}, 1);
    Light_Source* other = group_light();
    Sphere* member = Make_Sphere({3, 0, 0}, 1);
    member->Light_Group_Lights = other;  // already lit by another group
    CSG* group = group_of({l1, l2, sphere, member});
    Link_Light_Group(group);
    // Each light is put in front of the chain found so far. The children come as l1, l2, so the
    // chain reads l2, l1 and its head is l2.
    EXPECT_EQ(l2->next_light, l1);
    EXPECT_EQ(l1->next_light, nullptr);
    EXPECT_EQ(group->Light_Group_Lights, l2);
    EXPECT_EQ(sphere->Light_Group_Lights, l2);
    // The member keeps its earlier light at the head, and the group's chain is hung on the end, so
    // it is lit by other, l2 and l1.
    EXPECT_EQ(other->next_light, l2);  // appended once
    // Attaching the same chain again must change nothing. Appending l2 once more after l1 would
    // close the chain into a ring, and a walk along it would not end.
    Attach_Light_Group(group, l2);
    EXPECT_EQ(other->next_light, l2);
    EXPECT_EQ(l1->next_light, nullptr);

    Photon_Settings.light = l1;
    Photon_Settings.global_lights = 0;
    // The sphere's chain contains l1, so its photons may reach the sphere. The light other is in
    // the member's chain but not in the sphere's.
    EXPECT_EQ(Light_Affects_Object(sphere), 1);
    Photon_Settings.light = other;
    EXPECT_EQ(Light_Affects_Object(sphere), 0);
    // Global lights are allowed here, yet the object's own flag refuses them, and the flag wins.
    Photon_Settings.global_lights = 1;
    sphere->Flags |= FLAG_NO_GLOBAL_LIGHTS;
    EXPECT_EQ(Light_Affects_Object(sphere), 0);
    // The photon settings are global, and light would point at a destroyed object after the next
    // lines.
    Photon_Settings.light = nullptr;
    Photon_Settings.global_lights = 0;
    Destroy_Object_List(group);
    // This light was attached to the member by hand and is not a child of the group, so destroying
    // the group does not cover it.
    Destroy_Light_Source(other);
}

TEST(LitTexture, FatalLayerCountAndFresnelWithoutInterior) {
    {
        Lit_Scene scene(QUALITY_9, false);
        Texture* layers = nullptr;
        for (int i = 0; i < 101; i++) {
            Texture* layer = Finished_Texture({1, 1, 1, 1, 0});
            // Each new layer goes in front, which builds a list of 101 layers that ends in null.
            // They all let light pass, so shading does not stop at the first one.
            layer->Next = layers;
            layers = layer;
        }
        scene.Add(Make_Sphere({0, 0, 0}, 0.5, layers));
        EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { scene.Look(); }), "Too many texture layers."));
    }
    {
        Lit_Scene scene;
        // The ground plane has no interior and therefore no index of refraction from which this
        // type of reflection could be computed. That ends in a fatal error and not in a guessed
        // value.
        scene.plane->Surface_Texture->Finish->Reflection_Type = 1;
        EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { scene.Look(); }), "Reflection_Type 1 used with no interior."));
    }
}

TEST(LitTexture, TransparentInteriorWithTheAtmospheresIorPassesStraight) {
    Lit_Scene scene(QUALITY_9, false);
    Sphere* sphere = scene.Add(Make_Sphere({0, 0, 0}, 0.5, Finished_Texture({1, 1, 1, 0, 1})));
    sphere->Object_Interior = Create_Interior();
    // The same index on both sides leaves the direction unchanged. The ray is counted as
    // transmitted at both surfaces and not as refracted.
    sphere->Object_Interior->IOR = 1.0f;
    Parsed_Scene.Background_Colour = Colour{0.2f, 0.4f, 0.6f, 0, 0};
    EXPECT_BYTES(scene.Look(), 51, 102, 153);
    EXPECT_EQ(Stats[STAT_TRANSMITTED_RAYS], 2u);  // in and out again
    EXPECT_EQ(Stats[STAT_REFRACTED_RAYS], 0u);
}

TEST(LitTexture, DispersionTracesOneRayPerSampleTintedByItsHue) {
    Lit_Scene scene(QUALITY_9, false);
    Sphere* sphere = scene.Add(Make_Sphere({0, 0, 0}, 0.5, Finished_Texture({1, 1, 1, 0, 1})));
    sphere->Object_Interior = Create_Interior();
    sphere->Object_Interior->IOR = 1.5f;
    sphere->Object_Interior->Dispersion = 1.1f;
    sphere->Object_Interior->Dispersion_Samples = 7;
    Parsed_Scene.Background_Colour = Colour{1, 1, 1, 0, 0};
    // The camera ray crosses the sphere through its centre: every sample goes
    // straight through and sees the white background.
    const Colour seen = scene.Look();
    // The split happens on the way in. Each of the seven rays leaves the sphere as one ray, since
    // a second split would make it 7 + 49 = 56.
    EXPECT_EQ(Stats[STAT_REFRACTED_RAYS], 14u);  // seven in, seven out
    double hue_sum[3] = {0, 0, 0};
    for (int k = 1; k <= 7; k++) {
        Colour hue;
        Dispersion_Sample_Colour(&hue, k, 7);
        for (int c = 0; c < 3; c++) hue_sum[c] += hue[c];
    }
    // The result is the mean of the seven hues multiplied by 3, which makes up for each sample
    // carrying just part of the spectrum.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(seen[c], 3.0 * hue_sum[c] / 7.0, 1e-5) << c;
    EXPECT_NEAR(seen.Transmit, 1.0, 1e-6);  // the samples' mean transmit
    // Both globals describe the sample under way. They have to be zero again, or the next ray
    // through a dispersive object would be taken for a part of this one.
    EXPECT_EQ(Dispersion_Sample_Index, 0);
    EXPECT_EQ(Dispersion_Sample_Count, 0);
}

// A unit dot product one rounding step above 1 must not turn the metallic
// tint into NaN: the highlight equals that of an exact 1.
TEST(LightingTerms, MetallicHighlightAtARoundedUnitCosine) {
    Vector n = {0, 0, 1};
    bool found = false;
    // Which vectors end up a rounding step too long depends on the arithmetic, so one is searched
    // for. The loop stops at the first hit, and the assertion below reports a search that found
    // none.
    for (int i = 1; i < 100000 && !found; i++) {
        const Vector candidate = VNormalize(Vector{1.0 + i * 1e-3, 0.3 * i, 0.7});
        if (VDot(candidate, candidate) > 1.0) {
            n = candidate;
            found = true;
        }
    }
    ASSERT_TRUE(found);
    Finish* finish = Create_Finish();
    finish->Specular = 1.0f;
    finish->Metallic = 1.0f;
    Ray light_ray = Ray_From({0, 0, 0}, {0, 0, 1});
    // Assigned directly so that the ray has exactly the bits of n. With the light, eye and normal
    // directions all equal, the cosine is the rounded value above 1.
    light_ray.Direction = n;
    const Colour light = {1, 1, 1, 0, 0};
    const Colour pigment = {0.5f, 0.25f, 1, 0, 0};
    Colour rounded = {0, 0, 0, 0, 0};
    Compute_Specular(finish, &light_ray, n, n, &rounded, light, pigment);
    // F at angle 0 is about 0: the highlight is the light tinted by the pigment.
    EXPECT_NEAR(rounded.Red, 0.5, 1e-6);
    EXPECT_NEAR(rounded.Green, 0.25, 1e-6);
    EXPECT_NEAR(rounded.Blue, 1.0, 1e-6);
    VYR_FREE(finish);
}

TEST(LightingTerms, PhongCutoffRoughnessAndIridescence) {
    Finish* finish = Create_Finish();
    const Colour white = {1, 1, 1, 0, 0};
    // A light whose mirror cosine is c for a ray straight down on a +y normal.
    auto phong_for = [&](double c, float size) {
        finish->Phong = 1.0f;
        finish->Phong_Size = size;
        Ray light_ray = Ray_From({0, 0, 0}, {std::sqrt(1 - c * c), c, 0});
        Colour sum = {0, 0, 0, 0, 0};
        Compute_Phong(finish, &light_ray, {0, -1, 0}, {0, 1, 0}, &sum, white, white);
        return sum.Red;
    };
    EXPECT_EQ(phong_for(0.0005, 100), 0.0f);
    // 0.5 to the power 50 is about 9e-16 and still has to come through. The cutoff goes by the
    // cosine, not by the size of the result.
    EXPECT_FLOAT_EQ(phong_for(0.5, 50), static_cast<float>(std::pow(0.5, 50)));
    // Roughness 0.05 is stored as 20: the half-vector cosine to the 20th.
    finish->Specular = 1.0f;
    Ray light_ray = Ray_From({0, 0, 0}, {0.6, 0.8, 0});
    Colour sum = {0, 0, 0, 0, 0};
    Compute_Specular(finish, &light_ray, {0, 1, 0}, {0, 1, 0}, &sum, white, white);
    const Vector half = VNormalize(Vector{0.3, 0.9, 0});
    // The unnormalised half vector has the squared length 0.09 + 0.81 = 0.9, so the result is 0.9
    // to the 10th, about 0.349.
    EXPECT_NEAR(sum.Red, std::pow(half.y, 20.0), 1e-6);
    // Zero film thickness: irid² · c · 0.5 in every channel.
    finish->Irid = 0.5f;
    sum = Colour{0, 0, 0, 0, 0};
    Compute_Iridescence(finish, &light_ray, {0, 1, 0}, {0, 0, 0}, &sum);
    // The light's cosine on the +y normal is 0.8, which gives 0.25 · 0.8 · 0.5 = 0.1.
    EXPECT_NEAR(sum.Green, 0.25 * 0.8 * 0.5, 1e-7);
    VYR_FREE(finish);
}

TEST(Atmosphere, RecordsCopyAndFreeWhatTheyOwn) {
    // The memory in use is noted before anything is made. Equality at the end shows that the
    // copies and originals freed all they own, including pigments, turbulence and transformations.
    const int64_t before = static_cast<int64_t>(mem_usage_current());
    {
        Rainbow* rainbow = Create_Rainbow();
        rainbow->colour_map = Create_Pigment();
        Rainbow* copy = Copy_Rainbow(rainbow);
        // Two separate pigments are needed because both rainbows are destroyed below, and each
        // frees its own.
        EXPECT_NE(copy->colour_map, rainbow->colour_map);
        Destroy_Rainbow(copy);
        Destroy_Rainbow(rainbow);
        Fog* fog = Create_Fog();
        fog->turbulence = Create_Turbulence();
        fog->turbulence->Kind = CLASSIC_TURB_WARP;
        Destroy_Fog(Copy_Fog(fog));
        Destroy_Fog(fog);
        Skysphere* sky = Create_Skysphere();
        Rotate_Skysphere(sky, {0, 90, 0});
        Scale_Skysphere(sky, {1, 2, 1});
        Translate_Skysphere(sky, {0, 0, 5});
        Vector p;
        Transform_Point(p, Vector{1, 1, 0}, sky->trans);
        // Rotated first: x to -z, then y doubled, then moved along z.
        EXPECT_NEAR(p.x, 0, 1e-12);
        EXPECT_NEAR(p.y, 2, 1e-12);
        // The point (1, 1, 0) turns into (0, 1, -1), scaling makes it (0, 2, -1), and the shift by
        // 5 ends at z = 4. Any other order of the three steps would miss one of these values.
        EXPECT_NEAR(p.z, 4, 1e-12);
        Destroy_Skysphere(Copy_Skysphere(sky));
        Destroy_Skysphere(sky);
    }
    EXPECT_EQ(static_cast<int64_t>(mem_usage_current()), before);
}

TEST(LightSources, AttenuationOfCylindersSpotlightsAndFade) {
    Light_Source* light = Create_Light_Source();
    // Returns the light's red, which is the attenuation because the light is white, together with
    // the distance. The captured light is read at each call, so changes between calls take effect.
    auto factor = [&](const Vector& point) {
        double distance;
        Ray light_ray, eye = Ray_From({0, 0, -5}, {0, 0, 1});
        Colour colour;
        Setup_Light_Ray(light, &distance, &light_ray, &eye, point, &colour);
        return std::make_pair(static_cast<double>(colour.Red), distance);
    };
    // A cylinder along -y from <0, 10, 0>: radius 0.75, falloff 1.
    light->light_type = CYLINDER_LIGHT;
    light->parallel = 1;
    light->centre = {0, 10, 0};
    light->point_at = {0, 0, 0};
    light->direction = {0, -1, 0};
    light->radius = 0.75;
    light->falloff = 1;
    EXPECT_DOUBLE_EQ(factor({0, 0, 0}).first, 1.0);
    EXPECT_DOUBLE_EQ(factor({0, 0, 0}).second, 10.0);  // along the axis
    const double at_09 = factor({0.9, 3, 0}).first;
    EXPECT_GT(at_09, 0.0);
    EXPECT_LT(at_09, 1.0);
    // The falloff is measured inwards from the outer radius: 1 - 0.9 = 0.1 out of a width of 1 -
    // 0.75 = 0.25. That is 0.4 of the way, and the cubic gives 0.352.
    EXPECT_NEAR(at_09, Cubic_Falloff(0, 0.25, 0.1), 1e-6);
    EXPECT_EQ(factor({1.0, 0, 0}).first, 0.0);
    EXPECT_EQ(factor({0, 11, 0}).first, 0.0);  // behind the light
    // Measured along the axis, from height 10 down to 2. The straight line to the centre would be
    // 8.016.
    EXPECT_DOUBLE_EQ(factor({0.5, 2, 0}).second, 8.0);

    // A point light with fade: unchanged at fade_distance, doubled near 0.
    light->light_type = POINT_LIGHT;
    light->parallel = 0;
    light->fade_distance = 4;
    light->fade_power = 2;
    // The factor is 2 / (1 + (d / 4)²): exactly 1 at d = 4 and close to 2 at the light itself.
    EXPECT_NEAR(factor({0, 6, 0}).first, 1.0, 1e-7);
    EXPECT_NEAR(factor({0, 10 - 1e-4, 0}).first, 2.0, 1e-6);
    // A fade power of 0 switches the fade off, although the fade distance is still set.
    light->fade_power = 0;
    EXPECT_NEAR(factor({0, 0, 0}).first, 1.0, 1e-7);
    // A parallel point light measures its distance along its direction.
    light->parallel = 1;
    // The straight distance to the centre would be sqrt(109) = 10.44. A parallel light counts the
    // part along its direction, which is 10.
    EXPECT_NEAR(factor({3, 0, 0}).second, 10.0, 1e-12);
    Destroy_Light_Source(light);
}

TEST(EscapingRays, SkySphereLayersShowThroughTheOnesInFront) {
    Lit_Scene scene(QUALITY_9, false);
    Parsed_Scene.Background_Colour = Colour{0, 0, 1, 0, 0};
    Skysphere* sky = Create_Skysphere();
    sky->count = 2;
    sky->pigments = static_cast<Pigment**>(VYR_MALLOC(2 * sizeof(Pigment*), "skysphere pigment"));
    const Colour layers[2] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0.75f}};  // the second lies in front
    for (int i = 0; i < 2; i++) {
        sky->pigments[i] = Create_Pigment();
        sky->pigments[i]->Type = PLAIN_PATTERN;
        sky->pigments[i]->Colour_Value = layers[i];
    }
    Parsed_Scene.Skysphere = sky;
    // The front layer adds a quarter of its green and lets 0.75 of the red behind it through. The
    // rear layer is opaque, so neither the background nor any transmit remains.
    EXPECT_COLOUR_NEAR(scene.Look(), 0.75, 0.25, 0, 0, 0);
    // An all-transparent front over nothing else shows the background.
    sky->pigments[0]->Colour_Value = Colour{1, 0, 0, 0, 1};
    sky->pigments[1]->Colour_Value = Colour{0, 1, 0, 0, 1};
    EXPECT_COLOUR_NEAR(scene.Look(), 0, 0, 1, 0, 1);
}

TEST(Shadows, OneTestPerHitForSceneLightsAndPerLayerForGroupLights) {
    for (bool group : {false, true}) {
        SCOPED_TRACE(group ? "light-group light" : "scene light");
        Lit_Scene scene;
        Texture* top = Finished_Texture({1, 1, 1, 1, 0});  // passes all light to the layer below
        // The new texture is put in front of the plane's own, so the plane has two layers for the
        // light to act on.
        top->Next = scene.plane->Surface_Texture;
        scene.plane->Surface_Texture = top;
        Light_Source* light = nullptr;
        if (group) {
            light = Create_Light_Source();
            light->centre = {0, 10, 0};
            light->Type |= KIND_LIGHT_GROUP_LIGHT;
            scene.plane->Light_Group_Lights = light;
        } else {
            scene.Add_Light({0, 10, 0});
        }
        scene.Look();
        // The only other object is the plane itself.
        EXPECT_EQ(Stats[STAT_SHADOW_RAY_TESTS], group ? 2u : 1u);
        // The scene light belongs to the scene. The group light was attached to the plane by hand
        // and is left to the test.
        if (group) Destroy_Light_Source(light);
    }
}

TEST(Shadows, PhotonTargetsHoldBackLightThatPhotonsDeliver) {
    Lit_Scene scene;
    scene.Add_Light({0, 10, 0});
    Sphere* glass = scene.Add(Make_Sphere({0, 5, 0}, 1, Finished_Texture({1, 1, 1, 1, 0})));
    glass->Flags |= FLAG_PHOTON_TARGET | FLAG_PHOTON_REFRACTION_ON;
    Photon_Settings.enabled = 1;
    // The glass would let all the light pass, as the second look shows. With photons enabled it
    // blocks, because the photons bring that light and it would otherwise be counted twice.
    EXPECT_BYTES(scene.Look(), 25, 25, 25);
    Photon_Settings.enabled = 0;
    EXPECT_BYTES(scene.Look(), 178, 178, 178);
}

TEST(Shadows, LightAtAMediaPointAndInteriorsOfTheShadowRay) {
    Lit_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    Sphere* blocker = scene.Add(Make_Sphere({0, 5, 0}, 1, Finished_Texture(WHITE)));
    blocker->Flags |= FLAG_OPAQUE;
    scene.Look();
    const Ray eye = Ray_From({0, 1, -3}, {0, -1, 3});
    struct Case {
        Vector point;
        int quality;
        int dark;
    } cases[] = {{{0, 2, 0}, QUALITY_9, 1}, {{3, 2, 0}, QUALITY_9, 0}, {{0, 2, 0}, QUALITY_9 & ~QUALITY_SHADOWS, 0}};
    // The line from the second point to the light passes the sphere's centre at a distance of
    // 1.76, more than its radius. The third case repeats the dark point without shadows and gets
    // the light.
    for (const Case& c : cases) {
        Current_Options.Quality_Flags = c.quality;
        double distance;
        Ray light_ray;
        Colour colour;
        EXPECT_EQ(Light_At_Media_Point(light, &distance, &light_ray, &eye, c.point, &colour), c.dark) << c.point.x;
    }
    // Set back by hand, since the loop changed the options of a frame that is still running.
    Current_Options.Quality_Flags = QUALITY_9;

    // A shadow ray passing a surface enters the object's interior, and
    // leaves it at the next.
    Interior* interior = Create_Interior();
    Sphere* glass = Make_Sphere({0, 0, 0}, 1);
    glass->Object_Interior = interior;
    Ray shadow = Ray_From({0, -2, 0}, {0, 1, 0});
    Intersection hit;
    hit.Depth = 1;
    hit.Point = {0, -1, 0};
    hit.Hit_Object = glass;
    Colour colour = WHITE;
    Shadow_Through_Surface(&shadow, &hit, &colour, 1);
    // The stack was empty, with index -1, so the first interior goes to index 0. The same object
    // met again is taken off, which brings the index back to -1.
    ASSERT_EQ(shadow.Interior_Index, 0);
    EXPECT_EQ(shadow.Interiors[0], interior);
    Shadow_Through_Surface(&shadow, &hit, &colour, 1);
    EXPECT_EQ(shadow.Interior_Index, -1);
    // With the last argument 0 the surface leaves the stack of interiors alone.
    Shadow_Through_Surface(&shadow, &hit, &colour, 0);
    EXPECT_EQ(shadow.Interior_Index, -1);
    Destroy_Object_List(glass);
}

// Facing mirrors nest shading far beyond the storage's first levels: every
// level's lists and shadow caches grow while the outer levels still use
// theirs (a stale pointer is a use-after-free under the address sanitizer).
TEST(LitTexture, FacingMirrorsNestDeeperThanTheFirstStorageLevels) {
    Lit_Scene scene;
    Finish* floor = scene.plane->Surface_Texture->Finish;
    floor->Reflection_Max = floor->Reflection_Min = RGB_Colour{0.9f, 0.9f, 0.9f};
    Plane* ceiling = Create_Plane();
    ceiling->Unit_Normal = {0, 1, 0};
    // The offset counts against the normal, so -2 places the plane two units up along +y.
    ceiling->Plane_Offset = -2;  // y = 2
    ceiling->Surface_Texture = Finished_Texture(WHITE);
    ceiling->Surface_Texture->Finish->Reflection_Max = ceiling->Surface_Texture->Finish->Reflection_Min =
        RGB_Colour{0.9f, 0.9f, 0.9f};
    Compute_Plane_BBox(ceiling);
    scene.Add(ceiling);
    scene.Add_Light({0, 1, 0});
    scene.Add_Light({5, 1.5, 5});
    // Sixty reflections of 0.9 still leave a weight of 0.0018, far above the bailout of 1e-12. The
    // depth limit therefore ends the recursion, and the full 60 levels are reached.
    Max_Trace_Level = 60;
    ADC_Bailout = 1e-12;
    const Colour seen = scene.Look();
    EXPECT_GE(Deepest_Trace_Level, 60);
    // Makes sure the storage really had to grow. Without it the test could pass without touching
    // the case it is about.
    EXPECT_GT(Weight_List_Levels, 20);
    EXPECT_TRUE(std::isfinite(seen.Red));
    EXPECT_GT(seen.Red, 0.0f);
}
