// Photons shot, stored and used: the photon map file, the direction bytes,
// the pass_through check, shooting at a glass target (count pass, cylinder
// lights), photons through media and the photon light of consecutive hits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../geometry/geometry_test_helpers.h"
#include "geometry/planes.h"
#include "render/lighting.h"
#include "render/media.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render_test_support.h"
#include "shell/file_stream.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"
#include "texture/colour.h"
#include "texture/interior.h"
#include "texture/noise.h"

using namespace render_test;

namespace {

constexpr int QUALITY_9 = 252;
const Colour WHITE = {1, 1, 1, 0, 0};

// Photon settings at their defaults around each test.
class Photon_Test : public ::testing::Test {
protected:
    void SetUp() override { Set_Photon_Defaults(); }
    void TearDown() override { Set_Photon_Defaults(); }

    // Empty maps for photons added by hand, stored as if shot from no light
    // with spread and path length 1.
    static void Start_Hand_Made_Maps() {
        Photon_Settings.enabled = 1;
        Initialize_Photon_Maps();
        Photon_Settings.light = nullptr;
        Photon_Settings.photon_spread = 1.0;
        Photon_Settings.path_length = 1.0;
    }
    // Sorts the surface map's photons and sets its gather radii for a
    // gather radius of 1.
    static void Finish_Surface_Map_At_Radius_1() {
        Sort_Photons(&Photon_Settings.surface_map);
        Photon_Settings.surface_map.gather_radius = 1.0;
        Photon_Settings.surface_map.radius_multiplier = 1.0;
        Setup_Gather_Radius(&Photon_Settings.surface_map, 0);
    }
};

// Runs in a fresh temporary working directory, so that file names stay
// short in the messages.
class In_Temp_Directory {
public:
    In_Temp_Directory() {
        char buffer[4096];
        saved_ = getcwd(buffer, sizeof buffer) ? buffer : ".";
        if (chdir(dir.path().c_str()) != 0) ADD_FAILURE() << "chdir";
    }
    ~In_Temp_Directory() {
        if (chdir(saved_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    }
    vyr_test::TempDir dir;

private:
    std::string saved_;
};

Photon* Add_Photon(Photon_Map* map, float x, float y, float z, unsigned char tag) {
    Photon* p = Allocate_Photon(map);
    // The reserved byte is not 0 here: the file holds 0 whatever memory holds.
    *p = Photon{{x, y, z}, {tag, static_cast<unsigned char>(tag + 1), 2, 129}, 1, -5, 77, 9};
    return p;
}

std::string Int32_Le(int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
    return bytes;
}

std::string Record_Bytes(float x, float y, float z, unsigned char axis) {
    std::string bytes;
    for (float f : {x, y, z}) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bytes += Int32_Le(static_cast<int32_t>(u));
    }
    bytes += std::string("\x10\x11\x02\x81", 4);
    bytes += static_cast<char>(axis);
    bytes += static_cast<char>(-5);
    bytes += static_cast<char>(77);
    bytes += '\0';
    return bytes;
}

TEST_F(Photon_Test, FileHoldsLittleEndianRecordsAndLoadsBackInFileOrder) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    In_Temp_Directory cwd;
    Allocate_Photon_Maps();
    Add_Photon(&Photon_Settings.surface_map, 1.5f, -2.0f, 3.25f, 16);
    Add_Photon(&Photon_Settings.surface_map, 0.0f, 1e-3f, -7.0f, 16);
    Add_Photon(&Photon_Settings.surface_map, 4.0f, 4.0f, 4.0f, 16);
    ASSERT_TRUE(Save_Photon_Maps("x.ph"));
    const std::string bytes = cwd.dir.read("x.ph");
    ASSERT_EQ(bytes.size(), 68u);
    const std::string expected = Int32_Le(3) + Record_Bytes(1.5f, -2.0f, 3.25f, 1) +
                                 Record_Bytes(0.0f, 1e-3f, -7.0f, 1) + Record_Bytes(4.0f, 4.0f, 4.0f, 1) +
                                 Int32_Le(0);
    EXPECT_EQ(bytes, expected);

    // Loading through the frame's build: nothing is shot, spacing stays.
    Allocate_Photon_Maps();
    Photon_Settings.enabled = 1;
    Photon_Settings.spacing = 0.25;
    Photon_Settings.count = 500;
    Photon_Settings.file_name = static_cast<char*>(VYR_MALLOC(8, "file name"));
    std::strcpy(Photon_Settings.file_name, "x.ph");
    Photon_Settings.load_file = 1;
    Clear_Statistics(Stats);
    Build_Photon_Maps();
    EXPECT_EQ(Stats[STAT_PHOTONS_SHOT], 0u);
    EXPECT_EQ(Photon_Settings.spacing, 0.25);
    ASSERT_EQ(Photon_Settings.surface_map.count, 3);
    EXPECT_EQ(Photon_Settings.media_map.count, 0);
    const float xs[3] = {1.5f, 0.0f, 4.0f};
    for (int i = 0; i < 3; i++) {
        const Photon* p = Photon_At(&Photon_Settings.surface_map, i);
        EXPECT_EQ(p->Loc[0], xs[i]);
        EXPECT_EQ(p->Axis, 1);
        EXPECT_EQ(p->Elevation, -5);
        EXPECT_EQ(p->Azimuth, 77);
        EXPECT_EQ(p->Colour[3], 129);
    }
    EXPECT_GT(Photon_Settings.surface_map.gather_radius, 0.0);
}

TEST_F(Photon_Test, LoadingRefusesDamagedFiles) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    In_Temp_Directory cwd;
    const std::string good = Record_Bytes(1, 2, 3, 2);
    // Direction bytes of -128, one below the angle tables.
    std::string low_elevation = good, low_azimuth = good;
    low_elevation[17] = '\x80';
    low_azimuth[18] = '\x80';
    const struct {
        const char* name;
        std::string content;
        const char* fatal;
        int surface, media;
    } cases[] = {
        {"bad.ph", Int32_Le(1) + Record_Bytes(1, 2, 3, 3) + Int32_Le(0), "Could not load photon map (bad.ph)", 0, 0},
        {"neg.ph", Int32_Le(-1), "Could not load photon map (neg.ph)", 0, 0},
        {"short.ph", Int32_Le(2) + good + good.substr(0, 10), "Could not load photon map (short.ph)", 1, 0},
        {"negmedia.ph", Int32_Le(1) + good + Int32_Le(-4), "Could not load photon map (negmedia.ph)", 1, 0},
        {"cutcount.ph", Int32_Le(1) + good + "\x01\x00", "Could not load photon map (cutcount.ph)", 1, 0},
        {"empty.ph", "", "Could not load photon map (empty.ph)", 0, 0},
        {"elevation.ph", Int32_Le(2) + good + low_elevation, "Could not load photon map (elevation.ph)", 1, 0},
        {"azimuth.ph", Int32_Le(1) + good + Int32_Le(1) + low_azimuth, "Could not load photon map (azimuth.ph)", 1, 0},
        {"nomedia.ph", Int32_Le(1) + good, "(no fatal error)", 1, 0},
        {"both.ph", Int32_Le(1) + good + Int32_Le(2) + good + good, "(no fatal error)", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cwd.dir.write(c.name, c.content);
        Allocate_Photon_Maps();
        EXPECT_NE(vyr_test::Fatal_Text_Of([&] { Load_Photon_Maps(c.name); }).find(c.fatal), std::string::npos);
        EXPECT_EQ(Photon_Settings.surface_map.count, c.surface);
        EXPECT_EQ(Photon_Settings.media_map.count, c.media);
    }
    EXPECT_NE(vyr_test::Fatal_Text_Of([] { Load_Photon_Maps("nosuch.ph"); }).find("Could not load photon map (nosuch.ph)"),
              std::string::npos);
}

TEST(Photon_Directions, EncodedAnglesTruncateAndDecodeNearTheDirection) {
    const struct {
        Vector d;
        int elevation, azimuth;
    } cases[] = {
        {{0, 1, 0}, 63, 0},  // pi/2 gives 63.5, truncated
        {{0, -1, 0}, -63, 0},
        {{1, 0, 0}, 0, 0},
        {{0, 0, 1}, 0, 63},
        {{0, 0, -1}, 0, -63},
        {{-1, 0, 0}, 0, 127},
        {{1.0 + 1e-15, 0, 0}, 0, 0},  // acos argument past 1 is clamped
    };
    for (const auto& c : cases) {
        int8_t e, a;
        Encode_Photon_Direction(c.d, &e, &a);
        EXPECT_EQ(e, c.elevation) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_EQ(a, c.azimuth) << c.d.x << " " << c.d.y << " " << c.d.z;
    }
    Set_Photon_Defaults();
    Allocate_Photon_Maps();
    std::mt19937 rng(7);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 1000; i++) {
        const Vector d = VNormalize(Vector{normal(rng), normal(rng), normal(rng)});
        Photon p{};
        Encode_Photon_Direction(d, &p.Elevation, &p.Azimuth);
        const Vector back = Decode_Photon_Direction(&p);
        EXPECT_NEAR(VLength(back), 1.0, 1e-12);
        // Each angle loses less than one step of pi/127.
        EXPECT_LT(std::acos(std::min(1.0, VDot(back, d))), 2.0 * M_PI / 127.0);
    }
    Set_Photon_Defaults();
}

TEST(Photon_Frame, TableDirectionsTurnAboutTheAxisOntoTheNormalsSide) {
    Scene_Frame frame;
    frame.Start();
    Start_Radiosity();  // the sample direction table
    Ray ray;
    // About +z the table's own direction.
    Make_Photon_Frame(&ray, {0, 0, 1}, {0, 0, 1}, 5);
    EXPECT_NEAR(VLength(VSub(ray.Direction, Radiosity_Directions[5])), 0.0, 1e-12);
    std::mt19937 rng(4);
    std::normal_distribution<double> normal;
    for (int i = 0; i < 200; i++) {
        const Vector axis = VNormalize(Vector{normal(rng), normal(rng), normal(rng)});
        const Vector n = VNormalize(Vector{normal(rng), normal(rng), normal(rng)});
        const int index = i * 7 % RADIOSITY_DIRECTION_COUNT;
        Make_Photon_Frame(&ray, axis, n, index);
        EXPECT_NEAR(VLength(ray.Direction), 1.0, 1e-12);
        EXPECT_GE(VDot(ray.Direction, n), -1e-12);
        // Before the mirror the angle to the axis is the table entry's to z.
        const double to_axis = VDot(ray.Direction, axis);
        const double mirrored = to_axis - 2.0 * VDot(ray.Direction, n) * VDot(n, axis);
        const double table = Radiosity_Directions[index].z;
        EXPECT_TRUE(std::fabs(to_axis - table) < 1e-9 || std::fabs(mirrored - table) < 1e-9) << i;
    }
    Finish_Radiosity();
}

TEST(Photon_Pass_Through, ConflictsTurnOffRefractionOrPassThrough) {
    const uint32_t T = FLAG_PHOTON_TARGET, P = FLAG_PHOTON_PASS_THROUGH, ON = FLAG_PHOTON_REFRACTION_ON,
                   OFF = FLAG_PHOTON_REFRACTION_OFF;
    // The report may join the two lines of the warning.
    const char* const REFRACTION = "Turning off refraction.";
    const char* const PASS = "Turning off pass_through.";
    const struct {
        uint32_t flags, setting, after;
        const char* warning;
    } cases[] = {
        {T | ON | P, P, T | OFF | P, REFRACTION},  // target refraction on pass_through
        {T | ON | P, ON, T | ON, PASS},
        {T | ON | P, T, T | ON, PASS},
        {T | P, T, T | P | OFF, REFRACTION},       // target last on a non-refracting pass_through
        {T | P | OFF, P, T | P | OFF, nullptr},    // refraction already off
        {ON | P, P, ON | P, nullptr},              // not a target
        {T | ON, T, T | ON, nullptr},              // no pass_through
    };
    for (const auto& c : cases) {
        Warning_Capture warnings;
        Sphere* sphere = Make_Sphere({0, 0, 0}, 1);
        sphere->Flags = c.flags;
        Check_Photon_Pass_Through(sphere, c.setting);
        EXPECT_EQ(sphere->Flags, c.after) << std::hex << c.flags;
        const std::vector<std::string> texts = warnings.Texts();
        if (c.warning == nullptr) {
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find("Cannot use pass_through with refraction & target."), std::string::npos);
            EXPECT_NE(texts[0].find(c.warning), std::string::npos) << texts[0];
        }
        Destroy_Object_List(sphere);
    }
}

// A glass sphere of radius 1 at <0, 2, 0> over a white plane y = 0, lit
// from <0, 10, 0>: the scene of the caustic.
class Caustic_Scene {
public:
    explicit Caustic_Scene(int quality = QUALITY_9) : frame_(One_Pixel_Settings(quality)) {
        frame_.Add(Make_Ground_Plane(Finished_Texture(WHITE)));
        glass = Make_Sphere({0, 2, 0}, 1, Finished_Texture({1, 1, 1, 1, 0}));
        glass->Object_Interior = Create_Interior();
        glass->Object_Interior->IOR = 1.5;
        glass->Flags |= FLAG_PHOTON_TARGET | FLAG_PHOTON_REFRACTION_ON | FLAG_PHOTON_REFLECTION_OFF;
        glass->Photon_Density = 1.0f;
        frame_.Add(glass);
    }
    Light_Source* Add_Light(const Vector& centre) { return frame_.Add_Light(centre); }
    void Start() { frame_.Start(); }
    // The colour the ray from above sees at (x, 0, z) of the plane.
    Colour Look_Down_At(double x, double z) {
        Ray ray = Ray_From({x, 0.5, z}, {0, -1, 0});
        Trace_Level = 1;
        Colour colour;
        Trace(&ray, &colour, 1.0);
        return colour;
    }
    Sphere* glass;

private:
    Scene_Frame frame_;
};

TEST_F(Photon_Test, GlassSphereFocusesPhotonsUnderItself) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    Caustic_Scene scene;
    scene.Add_Light({0, 10, 0});
    scene.Start();
    Photon_Settings.enabled = 1;
    Photon_Settings.spacing = 0.02;
    Set_Random_Seed(1);
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    EXPECT_EQ(Photon_Pass_Active, 0);
    EXPECT_GT(Stats[STAT_PHOTONS_SHOT], 1000u);
    const Photon_Map* map = &Photon_Settings.surface_map;
    ASSERT_GT(map->count, 1000);
    EXPECT_EQ(Stats[STAT_SURFACE_PHOTONS_STORED], static_cast<uint64_t>(map->count));
    // Every photon lies on the plane under the sphere (refracted twice) or
    // inside the sphere's surface (refracted once); the plane's photons come
    // from above.
    int on_plane = 0, near_axis = 0;
    for (int i = 0; i < map->count; i++) {
        const Photon* p = Photon_At(map, i);
        const double x = p->Loc[0], y = p->Loc[1], z = p->Loc[2];
        const double to_centre = std::sqrt(x * x + (y - 2) * (y - 2) + z * z);
        if (std::fabs(y) < 1e-4) {
            on_plane++;
            if (x * x + z * z < 0.25) near_axis++;
            EXPECT_GE(Decode_Photon_Direction(p).y, 0.0);
        } else {
            EXPECT_NEAR(to_centre, 1.0, 1e-4);
        }
    }
    EXPECT_GT(on_plane, map->count / 3);
    // The focus: most of the plane's photons within 0.5 of the axis, where
    // the sphere's shadow is 1.6 in radius.
    EXPECT_GT(near_axis, on_plane / 2);
    EXPECT_GT(map->gather_radius, 0.0);

    // The photons light the focus above the direct light the filtering sphere
    // lets through, and the open plane does not change.
    const float focus = scene.Look_Down_At(0, 0).Red;
    const float open = scene.Look_Down_At(5, 0).Red;
    Photon_Settings.enabled = 0;
    EXPECT_GT(focus, 1.0f);
    EXPECT_NEAR(scene.Look_Down_At(5, 0).Red, open, 1e-6);
    EXPECT_GT(Stats[STAT_GATHER_CALLS], 0u);
    Free_Photon_Maps();
}

TEST_F(Photon_Test, CountPassDerivesTheSpacing) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    Caustic_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    scene.Start();
    Photon_Settings.enabled = 1;
    // The refracting target's bounding sphere has radius sqrt(3): pi r^2
    // (r / spacing)^2, twice for refraction, halved, is 3 pi photons.
    Photon_Count_Estimate = 0.0;
    Shoot_Photons_At_Object(scene.glass, light, 1);
    EXPECT_NEAR(Photon_Count_Estimate, 3.0 * M_PI, 1e-5);
    // A target of reflection and refraction counts 1.5 x 3 instead of 2.
    scene.glass->Flags = (scene.glass->Flags & ~FLAG_PHOTON_REFLECTION_OFF) | FLAG_PHOTON_REFLECTION_ON;
    Photon_Count_Estimate = 0.0;
    Shoot_Photons_At_Object(scene.glass, light, 1);
    EXPECT_NEAR(Photon_Count_Estimate, 3.0 * M_PI * 1.5 * 1.5, 1e-5);
    // Neither on: nothing.
    scene.glass->Flags &= ~(FLAG_PHOTON_REFLECTION_ON | FLAG_PHOTON_REFRACTION_ON);
    Photon_Count_Estimate = 0.0;
    Shoot_Photons_At_Object(scene.glass, light, 1);
    EXPECT_EQ(Photon_Count_Estimate, 0.0);
    scene.glass->Flags |= FLAG_PHOTON_REFRACTION_ON | FLAG_PHOTON_REFLECTION_OFF;

    // count 3 pi / 4 at spacing 1: the spacing doubles (a quarter of the
    // photons), and the frame's end gives the scene's spacing back.
    Photon_Settings.count = static_cast<int>(3.0 * M_PI / 4.0 * 1e4);
    Photon_Settings.spacing = 1e-2;
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    EXPECT_NEAR(Photon_Settings.spacing, 2e-2, 1e-6);
    EXPECT_GT(Photon_Settings.surface_map.count, 0);
    Free_Photon_Maps();
    EXPECT_EQ(Photon_Settings.spacing, 1e-2);
    EXPECT_EQ(Photon_Settings.enabled, 0);
    EXPECT_EQ(Photon_Settings.surface_map.gather_radius, -1.0);
}

TEST_F(Photon_Test, CylinderLightWithoutParallelWarnsAndIsShot) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture warnings;
    Caustic_Scene scene;
    Light_Source* light = scene.Add_Light({0, 10, 0});
    light->light_type = CYLINDER_LIGHT;
    light->point_at = {0, 0, 0};
    light->direction = {0, -1, 0};
    light->radius = 0.5;
    light->falloff = 2.0;
    light->tightness = 0.0;
    scene.Start();
    Photon_Settings.enabled = 1;
    Photon_Settings.spacing = 0.1;
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    EXPECT_GT(Stats[STAT_PHOTONS_SHOT], 0u);
    EXPECT_GT(Photon_Settings.surface_map.count, 0);
    const std::vector<std::string> texts = warnings.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Cylinder lights should be parallel when used with photons."), std::string::npos);
    Free_Photon_Maps();
}

// A parallel light aimed along y at a target that lies along z from it:
// the frame's auxiliary axis (y, chosen from the aim z) lies along the
// light's direction, so the axis across it comes from the other one (z)
// instead of a zero cross product.
TEST_F(Photon_Test, ParallelLightAlongTheAuxiliaryAxisStillShoots) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    Caustic_Scene scene;
    Light_Source* light = scene.Add_Light({0, 2, -10});
    light->parallel = 1;
    light->point_at = {0, 1, -10};
    light->direction = {0, -1, 0};
    scene.Start();
    Photon_Settings.enabled = 1;
    Photon_Settings.spacing = 0.05;
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    const Photon_Map* map = &Photon_Settings.surface_map;
    ASSERT_GT(map->count, 100);
    for (int i = 0; i < map->count; i++) {
        const Photon* p = Photon_At(map, i);
        ASSERT_TRUE(std::isfinite(p->Loc[0]) && std::isfinite(p->Loc[1]) && std::isfinite(p->Loc[2])) << i;
    }
    Free_Photon_Maps();
}

// Photons stored from one light at the glass target at spacing 0.02.
int Photons_Stored(void (*make)(Light_Source*)) {
    Caustic_Scene scene;
    make(scene.Add_Light({0, 10, 0}));
    scene.Start();
    Set_Photon_Defaults();
    Photon_Settings.enabled = 1;
    Photon_Settings.spacing = 0.02;
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    const int stored = Photon_Settings.surface_map.count;
    Free_Photon_Maps();
    return stored;
}

TEST_F(Photon_Test, SpotlightsAndAreaLightsShapeTheShot) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    const int point = Photons_Stored([](Light_Source*) {});
    // A cone of 3 degrees about the axis, where the sphere spans asin(1 / 8)
    // = 7.2: about (3 / 7.2)^2 = 0.17 of the photons.
    const int spot = Photons_Stored([](Light_Source* light) {
        light->light_type = SPOT_LIGHT;
        light->point_at = {0, 0, 0};
        light->direction = {0, -1, 0};
        light->radius = std::cos(2.0 * M_PI / 180.0);
        light->falloff = std::cos(3.0 * M_PI / 180.0);
    });
    EXPECT_GT(spot, 0);
    EXPECT_GT(spot, point / 8);
    EXPECT_LT(spot, point / 4);
    // Shot from a 3 x 3 grid: the grid step grows 3 times, so a ninth of
    // the directions, each from nine points.
    const int area = Photons_Stored([](Light_Source* light) {
        light->area_light = 1;
        light->photon_area_light = 1;
        light->area_size1 = light->area_size2 = 3;
        light->axis1 = {0.5, 0, 0};
        light->axis2 = {0, 0, 0.5};
    });
    EXPECT_NEAR(area, point, point / 5);
}

// A light inside the target's bounding sphere shoots every direction at
// the spacing measured on that sphere, wherever inside it stands: at the box
// centre (distance 0), next to it (a float box puts the centre a few 1e-7
// off the one the scene gives; the spread was 0.05 / 1e-7 then, so the
// rings were a right angle apart and 5 photons were shot) or well off it.
TEST_F(Photon_Test, LightAtTheTargetsCentreShootsEveryDirection) {
    vyr_base::DefaultPlatformBase platform;
    long long shot_at_centre = 0;
    for (const Vector& centre : {Vector{0, 2, 0}, Vector{0, 2.0000001, 0}, Vector{0.2, 2.3, 0}}) {
        Warning_Capture messages;
        Caustic_Scene scene;
        scene.Add_Light(centre);
        scene.Start();
        Photon_Settings.enabled = 1;
        Photon_Settings.spacing = 0.05;
        Camera_Inside_Warned = 0;
        Initialize_Photon_Maps();
        const long long shot_before = static_cast<long long>(Stats[STAT_PHOTONS_SHOT]);
        Build_Photon_Maps();
        const long long shot = static_cast<long long>(Stats[STAT_PHOTONS_SHOT]) - shot_before;
        if (shot_at_centre == 0) shot_at_centre = shot;
        // Same spacing on the same sphere: the same number of photons, give
        // or take the rings the jitter and the aim's tilt move.
        EXPECT_GT(shot, shot_at_centre * 9 / 10) << centre.y;
        EXPECT_LT(shot, shot_at_centre * 11 / 10) << centre.y;
        // The light inside the (not hollow) glass is no camera: the camera's
        // warning is neither given nor used up.
        for (const std::string& text : messages.Texts()) EXPECT_EQ(text.find("Camera is inside"), std::string::npos);
        EXPECT_EQ(Camera_Inside_Warned, 0);
        // From inside, every photon leaves through the sphere: stored on the
        // plane below (refracted once, at trace level 2), none on the sphere.
        const Photon_Map* map = &Photon_Settings.surface_map;
        ASSERT_GT(map->count, 100) << centre.y;
        int below = 0;
        for (int i = 0; i < map->count; i++) {
            const Photon* p = Photon_At(map, i);
            ASSERT_TRUE(std::isfinite(p->Loc[0]) && std::isfinite(p->Loc[1]) && std::isfinite(p->Loc[2]));
            EXPECT_NEAR(p->Loc[1], 0.0, 1e-4);
            if (p->Loc[0] * p->Loc[0] + p->Loc[2] * p->Loc[2] < 4.0) below++;
        }
        EXPECT_GT(below, 0);
        Free_Photon_Maps();
    }
}

TEST_F(Photon_Test, ShadowlessLightsShootNothingAndSaveNoFile) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture warnings;
    In_Temp_Directory cwd;
    Caustic_Scene scene;
    scene.Add_Light({0, 10, 0})->light_type = SHADOWLESS_LIGHT;
    scene.Start();
    Photon_Settings.enabled = 1;
    Photon_Settings.count = 1000;
    Photon_Settings.file_name = static_cast<char*>(VYR_MALLOC(8, "file name"));
    std::strcpy(Photon_Settings.file_name, "x.ph");
    Initialize_Photon_Maps();
    Build_Photon_Maps();
    EXPECT_EQ(Stats[STAT_PHOTONS_SHOT], 0u);
    EXPECT_FALSE(cwd.dir.exists("x.ph"));
    const std::vector<std::string> texts = warnings.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Could not save photon map - no photons!"), std::string::npos);
    Free_Photon_Maps();
}

// Two hits after one another, no nested trace between: each takes the
// photons of its own point, as when traced alone.
TEST_F(Photon_Test, ConsecutiveHitsGatherTheirOwnPhotons) {
    Caustic_Scene scene(QUALITY_9 & ~QUALITY_SHADOWS);
    scene.Start();
    Start_Hand_Made_Maps();
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const Colour power = {0.01f, 0.01f, 0.01f, 0, 0};
    for (int i = 0; i < 400; i++) Add_Surface_Photon({0.2 * unit(rng), 0, 0.2 * unit(rng)}, {0, 5, 0}, power);
    for (int i = 0; i < 400; i++) Add_Surface_Photon({3 + unit(rng), 0, unit(rng)}, {3, 5, 0}, power);
    Sort_Photons(&Photon_Settings.surface_map);
    Setup_Gather_Radius(&Photon_Settings.surface_map, 0);

    const float dense_first = scene.Look_Down_At(0, 0).Red;
    const float sparse_after = scene.Look_Down_At(3, 0).Red;
    Gather_Cache_Count = -1;
    const float sparse_alone = scene.Look_Down_At(3, 0).Red;
    Gather_Cache_Count = -1;
    const float dense_alone = scene.Look_Down_At(0, 0).Red;
    EXPECT_EQ(sparse_after, sparse_alone);
    EXPECT_EQ(dense_first, dense_alone);
    // Density times power times diffuse 0.6 on a white pigment, over the
    // ambient 0.1: 400 photons of 0.01 on 0.16 square units give 15, on 4
    // give 0.6 (the estimate's noise within a tenth).
    EXPECT_NEAR(dense_first, 0.1 + 15.0, 1.5);
    EXPECT_NEAR(sparse_after, 0.1 + 0.6, 0.07);
    Free_Photon_Maps();
}

// The sample rays of radiosity's ambient shade hits of their own (the glass
// sphere above the point, whose underside holds many photons): after it the
// hit gathers its own photons again, not the last sample hit's.
TEST_F(Photon_Test, AHitGathersItsOwnPhotonsAfterItsAmbientSamples) {
    vyr_base::DefaultPlatformBase platform;
    Warning_Capture messages;
    vyr_test::TempDir dir;
    const Radiosity_Settings_Rec saved = Current_Options.Radiosity_Settings;
    // No refraction: a sample hit on the sphere traces nothing further.
    Caustic_Scene scene(QUALITY_9 & ~QUALITY_SHADOWS & ~QUALITY_REFRACTION);
    scene.Start();
    Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
    r = Radiosity_Settings_Rec{};
    r.Enabled = 1;
    r.Brightness = 1.0;
    r.Count = 35;
    r.Error_Bound = 1.8;
    r.Low_Error_Factor = 0.5;
    r.Minimum_Reuse = 0.015;
    r.Nearest_Count = 5;
    r.Recursion_Limit = 1;
    r.Max_Sample = -1.0;
    r.Adc_Bailout = 0.01;
    r.Always_Sample = 1;
    std::snprintf(Current_Options.Scene_Name, sizeof Current_Options.Scene_Name, "%s", dir.file("scene").c_str());
    Start_Radiosity();
    Start_Hand_Made_Maps();
    const Colour power = {0.01f, 0.01f, 0.01f, 0, 0};
    // 9 photons within 1 of the origin on the plane, a dense patch on the
    // sphere's underside.
    for (int i = -1; i <= 1; i++)
        for (int j = -1; j <= 1; j++) Add_Surface_Photon({0.5 * i, 0, 0.5 * j}, {0.5 * i, -1, 0.5 * j}, power);
    for (int i = -10; i <= 10; i++)
        for (int j = -10; j <= 10; j++) {
            const double x = 0.05 * i, z = 0.05 * j;
            Add_Surface_Photon({x, 2.0 - std::sqrt(1.0 - x * x - z * z), z}, {x, 0.5, z}, power);
        }
    Finish_Surface_Map_At_Radius_1();
    Photon_Settings.min_gather = 1;
    Radiosity_Level = 1;
    Clear_Statistics(Stats);
    scene.Look_Down_At(0, 0);
    EXPECT_GT(Stats[STAT_GATHER_CALLS], 1u);  // the sample hits gathered too
    EXPECT_EQ(Gather_Cache_Count, 9);
    Free_Photon_Maps();
    Finish_Radiosity();
    Current_Options.Radiosity_Settings = saved;
}

// Shading gathers at the surface map's radius and, with fewer than
// min_gather photons found, once more at radius + (max - radius) / (steps - 1),
// which for its two steps is max_gather_radius itself.
TEST_F(Photon_Test, TooFewPhotonsExpandTheGatherToTheMaximumRadius) {
    Caustic_Scene scene(QUALITY_9 & ~QUALITY_SHADOWS);
    scene.Start();
    Start_Hand_Made_Maps();
    // A grid of spacing 0.5 round (5, 0, 0): 9 photons within 1, 45 within 2.
    const Colour power = {0.01f, 0.01f, 0.01f, 0, 0};
    for (int i = -8; i <= 8; i++)
        for (int j = -8; j <= 8; j++) Add_Surface_Photon({5 + 0.5 * i, 0, 0.5 * j}, {5 + 0.5 * i, 5, 0.5 * j}, power);
    Finish_Surface_Map_At_Radius_1();
    ASSERT_EQ(Photon_Settings.surface_map.max_gather_radius, 2.0);
    ASSERT_EQ(Photon_Settings.surface_map.gather_steps, 2);
    Photon_Settings.expand_threshold = 1.0;  // the expanded density is taken
    struct Case {
        int min_gather;
        double radius;
        uint64_t expansions;
    };
    for (const Case c : {Case{20, 2.0, 1}, Case{5, 1.0, 0}}) {
        Photon_Settings.min_gather = c.min_gather;
        Clear_Statistics(Stats);
        scene.Look_Down_At(5, 0);
        EXPECT_EQ(Gather_Cache_Radius, c.radius) << c.min_gather;
        EXPECT_EQ(Gather_Cache_Count, c.radius == 2.0 ? 45 : 9) << c.min_gather;
        EXPECT_EQ(Stats[STAT_GATHER_EXPANSIONS], c.expansions) << c.min_gather;
    }
    Free_Photon_Maps();
}

// Media photons and the attenuation of a photon along one segment of
// length 4 through a constant media of absorption 0.25 and scattering s.
struct Media_Case {
    const char* name;
    double photon_spread;
    int max_media_steps;
    float scattering;
    int ignore_photons;
    int stored;
    bool draws;
};

TEST_F(Photon_Test, MediaAttenuateAndDepositAlongTheSegment) {
    const Media_Case cases[] = {
        // Steps of 0.2 over intervals of 0.4: two photons per interval.
        {"two steps per interval", 0.05, 5, 0.5f, 0, 20, true},
        // Steps of 0.01: 40 per interval, capped at 3.
        {"capped", 0.0025, 3, 0.5f, 0, 30, true},
        // A step longer than an interval: one sample at its middle, no photon.
        {"shorter than a step", 10.0, 5, 0.5f, 0, 0, false},
        {"ignore_photons", 0.1, 5, 0.5f, 1, 0, true},
        {"no scattering", 0.1, 5, 0.0f, 0, 0, true},
    };
    for (const Media_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene_Frame frame(Frame_Settings{});
        frame.Start();
        Set_Photon_Defaults();
        Photon_Settings.enabled = 1;
        Initialize_Photon_Maps();
        Photon_Settings.target = frame.Add(Make_Sphere({0, 0, 0}, 100));
        Photon_Settings.light = nullptr;
        Photon_Settings.photon_spread = c.photon_spread;
        Photon_Settings.path_length = 4.0;
        Photon_Settings.max_media_steps = c.max_media_steps;
        Media* media = Create_Media();
        media->absorption = Colour{0.25f, 0.25f, 0.25f, 0, 0};
        media->scattering = Colour{c.scattering, c.scattering, c.scattering, 0, 0};
        media->ignore_photons = c.ignore_photons;
        Post_Process_Media(media);
        Media* lists[2] = {media, nullptr};
        Ray ray = Ray_From({0, 0, 0}, {1, 0, 0});
        Intersection hit;
        hit.Depth = 4.0;
        hit.Hit_Object = nullptr;
        Colour photon = {1, 1, 1, 0, 0};
        Set_Random_Seed(9);
        Media_Attenuation(lists, &ray, &hit, &photon);
        const uint32_t seed = Get_Random_Seed();
        Set_Random_Seed(9);
        EXPECT_EQ(seed != Get_Random_Seed(), c.draws);
        EXPECT_NEAR(photon.Red, std::exp(-4.0 * (0.25 + c.scattering)), 1e-6);
        EXPECT_EQ(Photon_Settings.media_map.count, c.stored);
        for (int i = 0; i < Photon_Settings.media_map.count; i++) {
            const Photon* p = Photon_At(&Photon_Settings.media_map, i);
            EXPECT_GT(p->Loc[0], 0.0f);
            EXPECT_LT(p->Loc[0], 4.0f);
            EXPECT_EQ(p->Azimuth, 127);  // back towards the origin, along -x
        }
        Destroy_Media(media);
        Photon_Settings.target = nullptr;
        Free_Photon_Maps();
    }
}

}  // namespace
