// Benchmark of the isosurface and the parametric surface: 10^5 rays from
// random points outside the container towards random points inside it,
// through All_Intersections. Isosurfaces of the unit sphere's distance, a
// torus and the gyroid at accuracy 1e-2, 1e-3 and 1e-4; a parametric unit
// sphere with and without "precompute 10 x y z". Prints rays per second,
// function evaluations ("FVMC") per ray and, for the isosurfaces, the time
// per ray over evaluations per ray × the time of one evaluation of the same
// function measured alone, and the engine bytes allocated while tracing.
// Functions are hand-assembled programs. Run by hand: bench_isosurface_bench.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/outside_rays.h"
#include "functions/fpmetric.h"
#include "functions/isosurf.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "tests/functions/vm_programs.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int RAY_COUNT = 100000;
constexpr double PI = 3.14159265358979323846;

// A ray's origin and unit direction: the rays are kept this small (a Ray
// holds its interior stack too), so that reading them stays out of the
// times.
struct Ray_Line {
    Vector Origin;
    Vector Direction;
};

// Rays from points on a sphere of radius 3 × extent around the origin
// towards random points of the cube [-extent, extent]³.
std::vector<Ray_Line> Random_Rays(double extent) {
    std::vector<Ray_Line> lines;
    lines.reserve(RAY_COUNT);
    for (const Ray& ray : bench::Rays_From_Sphere(RAY_COUNT, 32, 3.0 * extent, extent))
        lines.push_back({ray.Origin, ray.Direction});
    return lines;
}

struct Run_Result {
    double Seconds_Per_Ray;
    double Evaluations_Per_Ray;
    double Hit_Fraction;
    int Bytes_Allocated;  // engine bytes allocated while the rays ran
};

// The best of three passes over the rays (the machine is shared).
Run_Result Shoot(Object* object, const std::vector<Ray_Line>& rays) {
    Ray ray;
    Initialize_Ray_Interior_Stack(&ray, 0);
    Istack* istack = Acquire_Istack();
    const double n = static_cast<double>(rays.size());
    Run_Result best = {INFINITY, 0.0, 0.0, 0};
    const uint32_t bytes_before = mem_usage_current();
    for (int pass = 0; pass < 3; pass++) {
        const auto calls_before = Stats[STAT_FUNCTION_VM_CALLS];
        long hits = 0;
        const Clock::time_point start = Clock::now();
        for (const Ray_Line& line : rays) {
            ray.Origin = line.Origin;
            ray.Direction = line.Direction;
            istack->Top = 0;
            if (All_Intersections(object, &ray, istack)) hits++;
        }
        const double seconds = Seconds_Since(start) / n;
        if (seconds < best.Seconds_Per_Ray)
            best = {seconds, static_cast<double>(Stats[STAT_FUNCTION_VM_CALLS] - calls_before) / n,
                    hits / n, 0};
    }
    best.Bytes_Allocated = static_cast<int>(mem_usage_current() - bytes_before);
    Release_Istack(istack);
    return best;
}

// The time of one evaluation of the function (its three parameters stored
// and the program run) at random points of the cube: the best of three
// passes.
double Seconds_Per_Evaluation(FunctionID function, double extent) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> inside(-extent, extent);
    std::vector<Vector> points(RAY_COUNT);
    for (Vector& p : points) p = {inside(random), inside(random), inside(random)};
    volatile double sink = 0.0;
    double best = INFINITY;
    for (int pass = 0; pass < 3; pass++) {
        const Clock::time_point start = Clock::now();
        for (const Vector& p : points) {
            VM_Set_Local(0, p.x);
            VM_Set_Local(1, p.y);
            VM_Set_Local(2, p.z);
            sink = sink + VM_Run_Function(function);
        }
        best = std::min(best, Seconds_Since(start) / points.size());
    }
    return best;
}

struct Isosurface_Case {
    const char* Name;
    FunctionID* (*Make_Function)();
    Vector Corner1, Corner2;
    double Max_Gradient;
};

FunctionID* Sphere_Function() { return vm_test::Sphere_Distance(1.0); }
FunctionID* Torus_Function() { return vm_test::Torus(1.0, 0.4); }

void Isosurfaces() {
    const Isosurface_Case cases[] = {
        {"unit sphere", Sphere_Function, {-2, -2, -2}, {2, 2, 2}, 1.1},
        {"torus 1, 0.4", Torus_Function, {-1.5, -0.5, -1.5}, {1.5, 0.5, 1.5}, 2.5},
        {"gyroid", vm_test::Gyroid, {-2, -2, -2}, {2, 2, 2}, 3.5},
    };
    std::printf("| isosurface | accuracy | rays/s | us/ray | FVMC/ray | hits | ns/FVMC alone | "
                "time / (FVMC x alone) | allocated |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Isosurface_Case& c : cases) {
        const std::vector<Ray_Line> rays = Random_Rays(c.Corner2.x);
        for (double accuracy : {1e-2, 1e-3, 1e-4}) {
            VM_Init();
            Isosurface* iso = Create_Isosurface();
            iso->Function = c.Make_Function();
            iso->Container_Corner1 = c.Corner1;
            iso->Container_Corner2 = c.Corner2;
            iso->Max_Gradient = c.Max_Gradient;
            iso->Accuracy = accuracy;
            Compute_Isosurface_BBox(iso);
            const double alone = Seconds_Per_Evaluation(*iso->Function, c.Corner2.x);
            const Run_Result r = Shoot(iso, rays);
            std::printf("| %s | %g | %.0f | %.2f | %.1f | %.2f | %.1f | %.2f | %+d |\n", c.Name,
                        accuracy, 1.0 / r.Seconds_Per_Ray, 1e6 * r.Seconds_Per_Ray,
                        r.Evaluations_Per_Ray, r.Hit_Fraction, 1e9 * alone,
                        r.Seconds_Per_Ray / (r.Evaluations_Per_Ray * alone), r.Bytes_Allocated);
            Destroy_Object_List(iso);
            VM_Terminate();
        }
    }
}

void Parametrics() {
    std::printf("\n| parametric unit sphere | rays/s | us/ray | FVMC/ray | hits | allocated |\n"
                "|---|---|---|---|---|---|\n");
    const std::vector<Ray_Line> rays = Random_Rays(1.1);
    for (bool precompute : {false, true}) {
        VM_Init();
        Parametric* p = Create_Parametric();
        for (int c = 0; c < 3; c++) p->Functions[c] = vm_test::Unit_Sphere_Coordinate(c);
        p->U_Max = 2.0 * PI;
        p->V_Max = PI;
        p->Container_Kind = PARAMETRIC_CONTAINER_SPHERE;
        p->Container_Corner2 = {1.1, 0, 0};
        p->Container_Corner1 = {0, 0, 0};
        Compute_Parametric_BBox(p);
        if (precompute)
            p->Precomputed =
                Precompute_Parametric(p, PRECOMPUTE_X | PRECOMPUTE_Y | PRECOMPUTE_Z, 10);
        const Run_Result r = Shoot(p, rays);
        std::printf("| %s | %.0f | %.2f | %.1f | %.2f | %+d |\n",
                    precompute ? "precompute 10 x y z" : "no precompute", 1.0 / r.Seconds_Per_Ray,
                    1e6 * r.Seconds_Per_Ray, r.Evaluations_Per_Ray, r.Hit_Fraction,
                    r.Bytes_Allocated);
        Destroy_Object_List(p);
        VM_Terminate();
    }
}

}  // namespace

int main() {
    Isosurfaces();
    Parametrics();
    return 0;
}
