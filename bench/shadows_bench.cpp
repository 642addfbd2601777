// Benchmark of shadow tests: Test_Light_Blocked from a 64×64 grid of points
// on a ground plane, under a scene of 1000 spheres that lie off the shadow
// rays (bounding on), for a point light without blocker, a point light
// behind an opaque blocker that the light's cache settles, and n×n area
// lights (n = 2, 4, 8) at adaptive 100 and 0. Prints tests per second (best
// of three passes), shadow-ray object tests and cache settlements per test,
// the cost of an area-light test in point-light tests per sample, and the
// engine bytes allocated after the first pass.
// Run by hand: bench_shadows_bench.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int GRID = 64;
constexpr int SPHERES = 1000;

// Makes a new texture at each call, so no two objects here share one.
Texture* White_Texture() {
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = Colour{1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    texture->Finish = Create_Finish();
    return texture;
}

// Pushes onto the front of the list, so the last object added comes first. The object must not be
// in the list already, as its Sibling link is overwritten.
void Add_Object(Object* object) {
    object->Sibling = Parsed_Scene.Objects;
    Parsed_Scene.Objects = object;
}

Sphere* Add_Sphere(const Vector& centre, double radius) {
    Sphere* sphere = Create_Sphere();
    sphere->Centre = centre;
    sphere->Radius = radius;
    sphere->Surface_Texture = White_Texture();
    // Set by hand, since these spheres are built directly and do not pass through the parser.
    sphere->Flags |= FLAG_OPAQUE;
    Compute_Sphere_BBox(sphere);
    Add_Object(sphere);
    return sphere;
}

// The ground plane and spheres above the lights, where no shadow ray goes.
void Make_Scene(bool blocker) {
    // The reset must come before the first Add_Object, which links to whatever
    // Parsed_Scene.Objects holds.
    Reset_Scene_Defaults();
    Plane* plane = Create_Plane();
    plane->Unit_Normal = {0, 1, 0};
    plane->Plane_Offset = 0;
    plane->Surface_Texture = White_Texture();
    Compute_Plane_BBox(plane);
    Add_Object(plane);
    // The fixed seed gives every measurement the same spheres, so the rows differ only by light
    // and blocker.
    std::mt19937_64 random(12345);
    // With radius 0.5 the lowest sphere reaches down to y = 29.5 at most, while the light is at y
    // = 10 and the tested points at y = 0.
    std::uniform_real_distribution<double> across(-50.0, 50.0), up(30.0, 80.0);
    for (int i = 0; i < SPHERES; i++) Add_Sphere({across(random), up(random), across(random)}, 0.5);
    // The blocker cuts every centre ray: from the corner point (1, 0, 1) to the light at (0, 10,
    // 0), the ray passes (0.5, 5, 0.5), about 0.71 from the sphere's centre against a radius of 3.
    if (blocker) Add_Sphere({0, 5, 0}, 3);
}

// An area_size of 0 leaves a point light, and adaptive is then ignored. Both axes are horizontal,
// which keeps the area light level. Call it after Make_Scene, whose reset precedes all additions;
// the light joins the object list and is also the scene's only light source.
Light_Source* Add_Light(int area_size, int adaptive) {
    Light_Source* light = Create_Light_Source();
    light->centre = {0, 10, 0};
    if (area_size > 0) {
        light->area_light = 1;
        light->axis1 = {1, 0, 0};
        light->axis2 = {0, 0, 1};
        light->area_size1 = light->area_size2 = area_size;
        light->adaptive = adaptive;
        light->area_grid = Create_Area_Light_Grid(area_size, area_size);
    }
    Add_Object(light);
    Parsed_Scene.Light_Sources = light;
    Parsed_Scene.Number_Of_Light_Sources = 1;
    return light;
}

struct Result {
    double tests_per_second;
    double object_tests_per_test;
    double cache_settled_per_test;
    long long bytes_after_warm_up;
    long long peak_after_warm_up;
};

// Storing the sum in a volatile keeps the test results in use, so the compiler cannot discard
// them.
volatile double Sink;

Result Measure(bool blocker, int area_size, int adaptive) {
    Make_Scene(blocker);
    Light_Source* light = Add_Light(area_size, adaptive);
    Init_Shading_Storage();
    // The tree is built only once the spheres, plane and light are all in the object list.
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Trace_Level = 1;

    Result result{0, 0, 0, 0, 0};
    double best = INFINITY;
    uint32_t in_use = 0, peak = 0;
    // Pass 0 is a warm-up that is not timed into the result; passes 1 to 3 compete for the best
    // time.
    for (int pass = 0; pass < 4; pass++) {
        // Cleared in every pass, so the counters read after the loop cover the last pass alone and
        // are divided by 4096 tests, not by those of all passes.
        Clear_Statistics(Stats);
        double sum = 0;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < GRID; i++) {
            for (int j = 0; j < GRID; j++) {
                // Indices 0 to 63 map to -1 to 1 on x and z, in steps of 2/63; the divisor GRID -
                // 1 makes both ends land exactly on the edge.
                const Vector point = {-1.0 + 2.0 * i / (GRID - 1), 0.0, -1.0 + 2.0 * j / (GRID - 1)};
                Ray eye;
                eye.Origin = {0, 1, -3};
                eye.Direction = VNormalize(VSub(point, eye.Origin));
                Initialize_Ray_Interior_Stack(&eye, 0);
                double distance;
                Ray shadow;
                Colour colour;
                // Fills in distance, shadow and colour, which are uninitialised until then and are
                // what the blocking test works on.
                Setup_Light_Ray(light, &distance, &shadow, &eye, point, &colour);
                Test_Light_Blocked(light, distance, &shadow, &eye, point, &colour);
                sum += colour.Red;
            }
        }
        // The first pass warms the pools up.
        if (pass == 0) {
            in_use = mem_usage_current();
            peak = mem_usage_peak();
            continue;
        }
        best = std::fmin(best, Seconds_Since(start));
        Sink = sum;
    }
    const double tests = GRID * GRID;
    result.tests_per_second = tests / best;
    result.object_tests_per_test = Stats[STAT_SHADOW_RAY_TESTS] / tests;
    result.cache_settled_per_test = Stats[STAT_SHADOW_CACHE_HITS] / tests;
    // The subtraction is done in signed 64-bit arithmetic, so a drop in memory use shows as a
    // negative number instead of wrapping round.
    result.bytes_after_warm_up = static_cast<long long>(mem_usage_current()) - in_use;
    result.peak_after_warm_up = static_cast<long long>(mem_usage_peak()) - peak;

    Destroy_Frame_BBox_Tree();
    Free_Shading_Storage();
    Free_Parsed_Scene();
    return result;
}

// The cost column is point_rate / tests_per_second / samples. With 1000000 point tests and 125000
// area tests per second, a 4x4 light costs 8 point tests, or 0.50 per sample. A samples value of 0
// marks a point light and prints a dash.
void Print(const char* name, const Result& r, double point_rate, int samples) {
    std::printf("| %s | %10.0f | %6.2f | %5.2f | ", name, r.tests_per_second, r.object_tests_per_test,
                r.cache_settled_per_test);
    if (samples > 0)
        std::printf("%5.2f", point_rate / r.tests_per_second / samples);
    else
        std::printf("-");
    std::printf(" | %+lld | %+lld |\n", r.bytes_after_warm_up, r.peak_after_warm_up);
    std::fflush(stdout);
}

}  // namespace

int main() {
    Current_Options.Bounding = 1;
    Current_Options.Bounding_Threshold = 25;
    Current_Options.Language_Version = 361;
    Current_Options.Quality_Flags = Quality_Values[9];
    // With the light buffer off, the shadow tests cannot be answered from it.
    Current_Options.Option_Flags &= ~USE_LIGHT_BUFFER;
    Parsed_Scene.Screen_Width = 1;
    Parsed_Scene.Screen_Height = 1;
    ADC_Bailout = 1.0 / 255.0;
    // Made once, before the first Measure resets the scene, and kept until all measurements are
    // done.
    Scene_Default_Camera = Create_Camera();
    Create_Frame_Queue();
    std::printf("| light | tests/s | object tests per test | cache settled per test | "
                "cost per sample (point tests) | bytes after warm-up | peak after warm-up |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    // Measured first because its rate is the unit for the cost per sample of the area lights
    // below.
    const Result point = Measure(false, 0, 100);
    Print("point, no blocker", point, point.tests_per_second, 0);
    Print("point, cached blocker", Measure(true, 0, 100), point.tests_per_second, 0);
    for (int adaptive : {100, 0}) {
        for (int n : {2, 4, 8}) {
            char name[64];
            std::snprintf(name, sizeof name, "area %dx%d, adaptive %d", n, n, adaptive);
            Print(name, Measure(false, n, adaptive), point.tests_per_second, n * n);
        }
    }
    Destroy_Frame_Queue();
    Destroy_Camera(Scene_Default_Camera);
    Destroy_Istack_Pool();
    return 0;
}
