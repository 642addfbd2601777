// Benchmark of the bounding hierarchy: random scenes of 10^3, 10^4 and 10^5
// spheres at a constant density, alone and inside four infinite planes, each
// shot with 10^5 random rays through Intersect_BBox_Tree and through a
// brute-force loop over the scene (10^3 rays at 10^5 spheres). Prints rays
// per second for both (the walk timed as the best of three passes), the mean "Bounding Box" tests
// per ray, and checks that both find the same nearest depth. Run by hand: bench_bbox_bench.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "sphere_scenes.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

using bench::Make_Rays;
using bench::Make_Scene;
using bench::Scene;

double Nearest_By_Tree(const Ray& ray) {
    Intersection best;
    best.Depth = INFINITY;
    Object* object = nullptr;
    Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &object, 0);
    return best.Depth;
}

double Nearest_By_Brute_Force(const Scene& scene, const Ray& ray) {
    double nearest = INFINITY;
    for (Object* object : scene.objects) {
        Intersection hit;
        if (Intersect_Object(&hit, object, &ray) && hit.Depth < nearest) nearest = hit.Depth;
    }
    return nearest;
}

struct Figures {
    double tree_seconds_per_ray;
};

Figures Run(int n, bool planes) {
    std::mt19937_64 random(1000003u * n + planes);
    Scene scene = Make_Scene(n, planes, random);
    const Clock::time_point build_start = Clock::now();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    const double build_seconds = Seconds_Since(build_start);

    const int tree_rays = 100000;
    const int brute_rays = n >= 100000 ? 1000 : 100000;
    const std::vector<Ray> rays = Make_Rays(tree_rays, scene.half_side, random);

    // The walk is timed as the best of three passes, to damp the noise of a
    // shared machine.
    std::vector<double> tree_depths(tree_rays);
    const uint64_t box_tests = Stats[STAT_BBOX_TESTS];
    double tree_seconds = INFINITY;
    for (int pass = 0; pass < 3; pass++) {
        const Clock::time_point tree_start = Clock::now();
        for (int i = 0; i < tree_rays; i++) tree_depths[i] = Nearest_By_Tree(rays[i]);
        tree_seconds = std::fmin(tree_seconds, Seconds_Since(tree_start));
    }
    const double box_tests_per_ray = double(Stats[STAT_BBOX_TESTS] - box_tests) / (3.0 * tree_rays);

    int mismatches = 0, hits = 0;
    const Clock::time_point brute_start = Clock::now();
    for (int i = 0; i < brute_rays; i++) {
        const double depth = Nearest_By_Brute_Force(scene, rays[i]);
        mismatches += depth != tree_depths[i];
        hits += std::isfinite(depth);
    }
    const double brute_seconds = Seconds_Since(brute_start);

    const double tree_per_ray = tree_seconds / tree_rays,
                 brute_per_ray = brute_seconds / brute_rays;
    std::printf("| %6d | %6s | %8.1f | %10.0f | %8.2f | %8.1f | %10.0f | %8.0f | %5.1f%% | %d |\n",
                n, planes ? "4" : "0", build_seconds * 1e3, 1.0 / tree_per_ray, tree_per_ray * 1e6,
                box_tests_per_ray, 1.0 / brute_per_ray, brute_per_ray / tree_per_ray,
                100.0 * hits / brute_rays, mismatches);
    std::fflush(stdout);

    Destroy_Frame_BBox_Tree();
    Free_Parsed_Scene();
    return {tree_per_ray};
}

}  // namespace

int main() {
    Current_Options.Bounding = 1;
    Current_Options.Bounding_Threshold = 25;
    Create_Frame_Queue();
    std::printf("| spheres | planes | build ms | tree rays/s | tree us/ray | box tests/ray | "
                "brute rays/s | speed-up | hit | mismatches |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (bool planes : {false, true}) {
        double first = 0, last = 0;
        for (int n : {1000, 10000, 100000}) {
            const Figures figures = Run(n, planes);
            if (n == 1000) first = figures.tree_seconds_per_ray;
            last = figures.tree_seconds_per_ray;
        }
        std::printf("time per ray, 10^5 against 10^3 spheres (%s planes): %.2f times\n",
                    planes ? "with" : "without", last / first);
    }
    Destroy_Frame_Queue();
    Destroy_Istack_Pool();
    return 0;
}
