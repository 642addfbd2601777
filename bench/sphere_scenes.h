// Shared by the bounding, tracing and comparison benchmarks: the random
// sphere scenes, put into the parsed scene of the frame, and their random
// rays.
#pragma once
#include <cmath>
#include <random>
#include <vector>

#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"

namespace bench {

struct Scene {
    std::vector<Object*> objects;
    double half_side;
};

// n spheres of radius 0.5 to 1.5 in a cube whose side grows with the cube
// root of n (about 6% of the volume filled), optionally between a floor, a
// ceiling and two walls. The parsed scene is reset and given the objects;
// Free_Parsed_Scene destroys them.
inline Scene Make_Scene(int n, bool planes, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    Scene scene;
    scene.half_side = 20.0 * std::cbrt(n / 1000.0);
    for (int i = 0; i < n; i++) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = VScale(Vector{unit(random), unit(random), unit(random)}, scene.half_side);
        sphere->Radius = 1.0 + 0.5 * unit(random);
        Compute_Sphere_BBox(sphere);
        scene.objects.push_back(sphere);
    }
    if (planes) {
        const Vector normals[4] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        for (const Vector& normal : normals) {
            Plane* plane = Create_Plane();
            plane->Unit_Normal = normal;
            plane->Plane_Offset = -(scene.half_side + 2);
            plane->Flags |= FLAG_INFINITE;
            scene.objects.push_back(plane);
        }
    }
    for (size_t i = 0; i + 1 < scene.objects.size(); i++)
        scene.objects[i]->Sibling = scene.objects[i + 1];
    Reset_Scene_Defaults();
    Parsed_Scene.Objects = scene.objects.front();
    return scene;
}

// count rays from uniform points of the cube in uniform directions.
inline std::vector<Ray> Make_Rays(int count, double half_side, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Ray> rays(count);
    for (Ray& ray : rays) {
        ray.Origin = VScale(Vector{unit(random), unit(random), unit(random)}, half_side);
        Vector d;
        do d = {unit(random), unit(random), unit(random)};
        while (VLength(d) < 0.1 || VLength(d) > 1.0);
        ray.Direction = VNormalize(d);
        Initialize_Ray_Interior_Stack(&ray, 0);
    }
    return rays;
}

}  // namespace bench
