// Benchmark of the swept and patch shapes: 10^5 random rays from a sphere
// of radius 4 towards points of the cube [-1, 1]³ through each shape's
// All_Intersections (statistics counting and the push of the hits
// included): 20-segment lathes of the four spline kinds, a prism, a surface
// of revolution, linear and Catmull-Rom sphere sweeps and bicubic patches
// of type 0 and type 1, beside the analytic sphere. Prints rays per second,
// the fraction that hit and the engine bytes allocated meanwhile, and the
// speed-up of the patch's tree. Run by hand: bench_swept_bench.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/outside_rays.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "shapes/bezier.h"
#include "shapes/lathe.h"
#include "shapes/prism.h"
#include "shapes/sor.h"
#include "shapes/sphsweep.h"
#include "shell/vyr_mem.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int RAY_COUNT = 100000;
constexpr double PI = 3.14159265358979323846;

// Returns the nanoseconds per ray.
double Run(const char* name, Object* object, const std::vector<Ray>& rays) {
    Istack* istack = Acquire_Istack();
    long hits = 0;
    const uint32_t bytes_before = mem_usage_current();
    const Clock::time_point start = Clock::now();
    for (const Ray& ray : rays) {
        istack->Top = 0;
        if (All_Intersections(object, &ray, istack)) hits++;
    }
    const double seconds = Seconds_Since(start);
    const int allocated = static_cast<int>(mem_usage_current() - bytes_before);
    Release_Istack(istack);
    const double shot = static_cast<double>(rays.size());
    std::printf("| %s | %.3f | %.0f | %.2f | %+d |\n", name, shot / seconds / 1e6,
                1e9 * seconds / shot, hits / shot, allocated);
    Destroy_Object_List(object);
    return 1e9 * seconds / shot;
}

// A vase profile of 20 segments for the spline kind: radius 0.5 + 0.3 sin 3h
// over heights -1 to 1.
Lathe* Vase_Lathe(int kind) {
    std::vector<UV_Vector> points;
    auto at = [](double h) { return UV_Vector{0.5 + 0.3 * std::sin(3 * h), h}; };
    constexpr int SEGMENTS = 20;
    if (kind == BEZIER_SPLINE) {
        for (int i = 0; i < SEGMENTS; i++) {
            const double h0 = -1 + 2.0 * i / SEGMENTS, h3 = -1 + 2.0 * (i + 1) / SEGMENTS;
            for (int k = 0; k < 4; k++) points.push_back(at(h0 + (h3 - h0) * k / 3));
        }
    } else {
        const int extra = kind == LINEAR_SPLINE ? 1 : kind == QUADRATIC_SPLINE ? 2 : 3;
        const int first = kind == LINEAR_SPLINE ? 0 : -1;
        for (int i = 0; i < SEGMENTS + extra; i++)
            points.push_back(at(-1 + 2.0 * (i + first) / SEGMENTS));
    }
    Lathe* lathe = Create_Lathe();
    lathe->Spline_Type = kind;
    lathe->Number = static_cast<int>(points.size());
    Compute_Lathe(lathe, points.data());
    Compute_Lathe_BBox(lathe);
    return lathe;
}

}  // namespace

int main() {
    const std::vector<Ray> rays = bench::Rays_From_Sphere(RAY_COUNT, 35, 4.0, 1.0);
    std::printf(
        "| shape | M rays/s | ns/ray | hit fraction | allocated |\n|---|---:|---:|---:|---:|\n");

    Sphere* sphere = Create_Sphere();
    sphere->Radius = 1;
    Compute_Sphere_BBox(sphere);
    Run("sphere (analytic)", sphere, rays);

    Run("lathe, 20 linear segments", Vase_Lathe(LINEAR_SPLINE), rays);
    Run("lathe, 20 quadratic segments", Vase_Lathe(QUADRATIC_SPLINE), rays);
    Run("lathe, 20 cubic segments", Vase_Lathe(CUBIC_SPLINE), rays);
    Run("lathe, 20 Bezier segments", Vase_Lathe(BEZIER_SPLINE), rays);

    // A five-pointed star of ten points, as a closed Catmull-Rom outline.
    std::vector<UV_Vector> star;
    for (int i = -1; i <= 11; i++) {
        const double angle = 2 * PI * i / 10, r = i % 2 ? 0.45 : 1.0;
        star.push_back({r * std::cos(angle), r * std::sin(angle)});
    }
    Prism* prism = Create_Prism();
    prism->Spline_Type = CUBIC_SPLINE;
    prism->Height1 = -0.5;
    prism->Height2 = 0.5;
    prism->Number = static_cast<int>(star.size());
    Compute_Prism(prism, star.data());
    Compute_Prism_BBox(prism);
    Run("prism, star of 10 cubic segments", prism, rays);

    std::vector<UV_Vector> profile;
    for (int i = 0; i < 23; i++) {
        const double h = -1.1 + 0.1 * i;
        profile.push_back({0.5 + 0.3 * std::sin(3 * h), h});
    }
    Sor* sor = Create_Sor();
    sor->Number = static_cast<int>(profile.size()) - 3;
    Compute_Sor(sor, profile.data());
    Compute_Sor_BBox(sor);
    Run("surface of revolution, 20 segments", sor, rays);

    for (int kind : {SWEEP_LINEAR, SWEEP_CATMULL_ROM}) {
        Sphere_Sweep* sweep = Create_Sphere_Sweep();
        sweep->Interpolation = kind;
        sweep->Modeling_Sphere_Count = 7;
        sweep->Modeling_Spheres = static_cast<Sphere_Sweep_Sphere*>(
            VYR_MALLOC(7 * sizeof(Sphere_Sweep_Sphere), "sphere sweep modeling spheres"));
        for (int i = 0; i < 7; i++) {
            const double x = -1.2 + 0.4 * i;
            sweep->Modeling_Spheres[i] = {{x, 0.5 * std::sin(3 * x), 0.3 * std::cos(2 * x)},
                                          0.2 + 0.05 * (i % 3)};
        }
        Compute_Sphere_Sweep(sweep);
        Compute_Sphere_Sweep_BBox(sweep);
        Run(kind == SWEEP_LINEAR ? "sphere sweep, 6 linear segments"
                                 : "sphere sweep, 4 Catmull-Rom segments",
            sweep, rays);
    }

    double patch_ns[2];
    for (int type : {0, 1}) {
        Bicubic_Patch* patch = Create_Bicubic_Patch();
        patch->Patch_Type = type;
        patch->U_Steps = patch->V_Steps = 3;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
                patch->Control_Points[i][j] = {-1 + 2.0 * i / 3, inner ? 1.0 : -0.5,
                                               -1 + 2.0 * j / 3};
            }
        Precompute_Bicubic_Patch(patch);
        Compute_Bicubic_Patch_BBox(patch);
        patch_ns[type] =
            Run(type == 0 ? "bicubic patch, type 0, steps 3" : "bicubic patch, type 1, steps 3",
                patch, rays);
    }
    std::printf("\nType 1 is %.1f times as fast per ray as type 0 (goal: at least 3).\n",
                patch_ns[0] / patch_ns[1]);
    return 0;
}
