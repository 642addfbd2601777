// Shared by the shape benchmarks: random rays that start outside the shape,
// on a sphere around the origin, and run towards random points of the cube
// around it.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "geometry/ray.h"
#include "geometry/vector.h"

namespace bench {

// Count rays, from a fixed seed, from points of the sphere of the radius
// towards points of the cube [-half_side, half_side]³.
inline std::vector<Ray> Rays_From_Sphere(int count, uint64_t seed, double radius, double half_side) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> inside(-half_side, half_side);
    std::vector<Ray> rays(count);
    for (Ray& ray : rays) {
        const Vector origin = VScale(VNormalize({normal(random), normal(random), normal(random)}), radius);
        const Vector target{inside(random), inside(random), inside(random)};
        ray.Origin = origin;
        ray.Direction = VNormalize(VSub(target, origin));
        Initialize_Ray_Interior_Stack(&ray, 0);
    }
    return rays;
}

}  // namespace bench
