// Benchmark of the flat analytic shapes, the cone and cylinder and the
// superellipsoid: 10^4 random rays from a sphere of radius 4 towards the
// cube [-1, 1]³, shot 100 times through each shape's All_Intersections, as
// rays per second with the fraction that hit and the engine bytes allocated
// meanwhile. The superellipsoid runs with integral
// exponents (multiplied out), with non-integral ones (library power) and as a
// CSG child (every hit wanted). Run by hand: bench_analytic_shapes_bench.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/outside_rays.h"
#include "geometry/cones.h"
#include "geometry/discs.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/polygon.h"
#include "geometry/ray.h"
#include "geometry/super.h"
#include "geometry/triangle.h"
#include "shell/vyr_mem.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int RAY_COUNT = 10000;
constexpr int PASSES = 100;

// Takes over the object and destroys it at the end, so callers may pass a freshly made shape and
// must not use it afterwards. The rays are only read, so one set serves each shape.
void Run(const char* name, Object* object, const std::vector<Ray>& rays) {
    Istack* istack = Acquire_Istack();
    long hits = 0;
    // Read once the intersection stack is held, so that acquiring it does not count as allocation
    // by the shape.
    const uint32_t bytes_before = mem_usage_current();
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < PASSES; pass++)
        for (const Ray& ray : rays) {
            // The stack is reused, so it is emptied before each ray; otherwise hits of earlier
            // rays would pile up in it.
            istack->Top = 0;
            if (All_Intersections(object, &ray, istack)) hits++;
        }
    const double seconds = Seconds_Since(start);
    Release_Istack(istack);
    // 100 passes of 10000 rays make 1000000 shots; as a double it keeps the divisions below from
    // truncating.
    const double shot = static_cast<double>(PASSES) * rays.size();
    // The unsigned difference wraps when memory shrinks, and the cast turns it back into a signed
    // figure: 100 bytes before and 60 after print as -40.
    std::printf("| %s | %.0f | %.1f | %.2f | %+d |\n", name, shot / seconds, 1e9 * seconds / shot,
                hits / shot, static_cast<int>(mem_usage_current() - bytes_before));
    Destroy_Object_List(object);
}

Superellipsoid* Superellipsoid_Of(double e, double n, bool csg_child) {
    Superellipsoid* se = Create_Superellipsoid();
    // For example, e 0.5 and n 1 give powers 4, 0.5 and 2, while e 0.7 and n 0.3 give about 2.86,
    // 2.33 and 6.67.
    se->Power = Vector{2 / e, e / n, 2 / n};
    if (csg_child) se->Type |= KIND_CSG_CHILD;
    Compute_Superellipsoid_BBox(se);
    return se;
}

}  // namespace

int main() {
    const std::vector<Ray> rays = bench::Rays_From_Sphere(RAY_COUNT, 8, 4.0, 1.0);
    std::printf("| shape | rays/s | ns/ray | hit fraction | allocated |\n|---|---:|---:|---:|---:|\n");

    Triangle* triangle = Create_Triangle();
    triangle->Vertex1 = {-1, -1, 0.2};
    triangle->Vertex2 = {1, -1, -0.2};
    triangle->Vertex3 = {0, 1, 0.1};
    Compute_Triangle(triangle, false);
    Run("triangle", triangle, rays);

    // Same corners as the flat triangle, so the two rows compare the kinds of triangle on equal
    // geometry.
    Smooth_Triangle* smooth = Create_Smooth_Triangle();
    smooth->Vertex1 = {-1, -1, 0.2};
    smooth->Vertex2 = {1, -1, -0.2};
    smooth->Vertex3 = {0, 1, 0.1};
    smooth->Vertex_Normal1 = smooth->Vertex_Normal2 = smooth->Vertex_Normal3 = {0, 0, 1};
    Compute_Triangle(smooth, true);
    Run("smooth triangle", smooth, rays);

    Disc* disc = Create_Disc();
    disc->Unit_Normal = VNormalize({0.2, 0.3, 1});
    // A hole of radius 0.3, given squared.
    disc->Inner_Radius_Squared = 0.09;
    Compute_Disc(disc);
    Run("disc with a hole", disc, rays);

    for (int corners : {4, 16}) {
        std::vector<Vector> points;
        // Runs one step past the last corner, and the remainder brings k back to 0, so the closing
        // point equals the first exactly: 4 corners give 5 points.
        for (int k = 0; k <= corners; k++) {
            const double angle = 2 * 3.141592653589793 * (k % corners) / corners;
            // z is a tenth of x, which tilts the polygon but keeps its points in one plane.
            points.push_back({std::cos(angle), std::sin(angle), 0.1 * std::cos(angle)});
        }
        Polygon* polygon = Create_Polygon();
        Compute_Polygon(polygon, static_cast<int>(points.size()), points.data());
        Run(corners == 4 ? "polygon, 4 corners" : "polygon, 16 corners", polygon, rays);
    }

    Cone* cone = Create_Cone();
    cone->Apex = {0, 0, 1};
    cone->Base = {0, 0, -1};
    cone->Base_Radius = 0.3;
    Compute_Cone_Frame(cone);
    Run("closed cone", cone, rays);

    Cone* cylinder = Create_Cylinder();
    cylinder->Base = {0, 0, -1};
    Compute_Cylinder_Frame(cylinder);
    Run("closed cylinder", cylinder, rays);

    Run("superellipsoid, exponents 2 (sphere)", Superellipsoid_Of(1, 1, false), rays);
    Run("superellipsoid, exponents 4 and 2", Superellipsoid_Of(0.5, 1, false), rays);
    Run("superellipsoid, e 0.7, n 0.3", Superellipsoid_Of(0.7, 0.3, false), rays);
    // Same exponents as the row before, so the difference between them is the cost of the CSG
    // flag.
    Run("superellipsoid, e 0.7, n 0.3, CSG child", Superellipsoid_Of(0.7, 0.3, true), rays);
    return 0;
}
