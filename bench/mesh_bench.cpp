// Meshes: build time, and the time per ray of All_Mesh_Intersections through
// the mesh's tree and with the hierarchy off (every triangle tested), for
// tessellated spheres and random triangle soups of 10^3 to 10^6 triangles.
// Checks that both find the same nearest hit on every ray they share.
// Goals: at 10^4 triangles the walk is at least 100 times faster than
// testing every triangle; its time per ray at most triples from 10^3 to
// 10^5 triangles.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "tests/shapes/mesh_builder.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

using mesh_builder::Build_Mesh;
using mesh_builder::Item;

constexpr int RAY_COUNT = 100000;
// Triangle tests allowed for the hierarchy-off runs: fewer rays for larger
// meshes.
constexpr double FLAT_TEST_BUDGET = 2e9;

// A latitude-longitude sphere of radius 1 with about n triangles.
std::vector<Item> Sphere(int n) {
    const int rows = std::max(2, static_cast<int>(std::sqrt(n / 4.0)));
    const int columns = std::max(3, n / (2 * rows));
    auto point = [&](int row, int column) {
        const double theta = M_PI * row / rows, phi = 2 * M_PI * column / columns;
        return Vector{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
    };
    std::vector<Item> items;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            Item a, b;
            a.corners[0] = point(r, c), a.corners[1] = point(r + 1, c), a.corners[2] = point(r + 1, c + 1);
            b.corners[0] = point(r, c), b.corners[1] = point(r + 1, c + 1), b.corners[2] = point(r, c + 1);
            items.push_back(a);
            items.push_back(b);
        }
    return items;
}

// n random triangles in [-1, 1]^3, smaller as there are more, so that a ray
// crosses about as many of them at every size.
std::vector<Item> Soup(int n, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    const double size = 0.2 * std::sqrt(1000.0 / n);
    std::vector<Item> items(n);
    for (Item& item : items) {
        const Vector centre{unit(random), unit(random), unit(random)};
        for (Vector& corner : item.corners)
            corner = VAdd(centre, Vector{size * unit(random), size * unit(random), size * unit(random)});
    }
    return items;
}

std::vector<Ray> Rays(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Ray> rays(RAY_COUNT);
    for (Ray& ray : rays) {
        Vector origin;
        do origin = Vector{unit(random), unit(random), unit(random)};
        while (VLength(origin) < 0.1 || VLength(origin) > 1);
        origin = VScale(VNormalize(origin), 3.0);
        const Vector target{unit(random), unit(random), unit(random)};
        ray.Origin = origin;
        ray.Direction = VNormalize(VSub(target, origin));
        Initialize_Ray_Interior_Stack(&ray, 0);
    }
    return rays;
}

// The nearest depth of every ray (-1 for none) and the seconds per ray.
double Trace(Mesh* mesh, const std::vector<Ray>& rays, int count, std::vector<double>& nearest) {
    Istack* istack = Acquire_Istack();
    nearest.assign(count, -1.0);
    const auto start = Clock::now();
    for (int i = 0; i < count; i++) {
        istack->Top = 0;
        if (!All_Mesh_Intersections(mesh, &rays[i], istack)) continue;
        double best = istack->Entries[0].Depth;
        for (int k = 1; k < istack->Top; k++) best = std::min(best, istack->Entries[k].Depth);
        nearest[i] = best;
    }
    const double seconds = Seconds_Since(start) / count;
    Release_Istack(istack);
    return seconds;
}

void Run(const char* kind, int n, const std::vector<Item>& items, const std::vector<Ray>& rays,
         double* tree_time) {
    auto start = Clock::now();
    Mesh* tree = Build_Mesh(items);
    const double build = Seconds_Since(start);
    Mesh* flat = Build_Mesh(items, {nullptr, false});

    std::vector<double> walked, tested;
    const double walk = Trace(tree, rays, RAY_COUNT, walked);
    const int flat_rays = static_cast<int>(std::min<double>(RAY_COUNT, FLAT_TEST_BUDGET / n));
    const double every = Trace(flat, rays, flat_rays, tested);
    int mismatches = 0, hits = 0;
    for (int i = 0; i < flat_rays; i++) {
        mismatches += walked[i] != tested[i];
        hits += walked[i] >= 0;
    }
    std::printf("%-6s %8d  build %8.3f s  tree %8.2f us/ray  every triangle %10.2f us/ray (%6d rays)"
                "  speed-up %8.1f  hits %5.1f %%  mismatches %d\n",
                kind, tree->Data->Number_Of_Triangles, build, walk * 1e6, every * 1e6, flat_rays,
                every / walk, 100.0 * hits / flat_rays, mismatches);
    *tree_time = walk;
    Destroy_Object_List(tree);
    Destroy_Object_List(flat);
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    mem_init();
    New_Mesh_Queue();
    std::mt19937 random(2024);
    const std::vector<Ray> rays = Rays(random);
    for (int kind = 0; kind < 2; kind++) {
        double first = 0, at_1e5 = 0;
        for (int n : {1000, 10000, 100000, 1000000}) {
            double walk;
            if (kind == 0)
                Run("sphere", n, Sphere(n), rays, &walk);
            else
                Run("soup", n, Soup(n, random), rays, &walk);
            if (n == 1000) first = walk;
            if (n == 100000) at_1e5 = walk;
        }
        std::printf("%s: time per ray grows %.2f times from 10^3 to 10^5 triangles\n",
                    kind == 0 ? "sphere" : "soup", at_1e5 / first);
    }
    Free_Mesh_Queue();
    return 0;
}
