// Benchmark of the bounding hierarchy against Embree, side by side on the
// same rays: the random sphere scenes of the hierarchy benchmark (10^3, 10^4
// and 10^5 spheres), each shot with its 10^5 random rays from inside the
// cube and with the 512×512 rays of a pinhole camera on the -z axis three
// half-sides from the centre, looking at it (rays in scanline order). One
// thread, one ray at a time, every time the best of three passes (the passes
// of vyrlux and Embree taken in turns, so both meet the same load). Embree runs
// twice: with its own sphere primitive (the times compared), and with user
// geometry calling this system's sphere test, whose nearest hit must be the
// walk's on every ray (the disagreements column). Built only where Embree is
// installed; the program itself never uses it. Goals at 10^5 spheres:
// camera rays at most 1.5 times Embree's time, random rays at most 2 times.
// Run by hand: bench_embree_compare_bench.
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "shell/render_options.h"
#include "sphere_scenes.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int PASSES = 3;
constexpr int RANDOM_RAYS = 100000;
constexpr int CAMERA_SIDE = 512;

// The best of three passes of each of two pass functions, taken in turns
// (a, b, a, b, ...) so that both see the same load of a shared machine.
template <typename Pass_A, typename Pass_B>
void Best_Of_Passes(Pass_A pass_a, Pass_B pass_b, double& best_a, double& best_b) {
    best_a = best_b = INFINITY;
    for (int i = 0; i < PASSES; i++) {
        Clock::time_point start = Clock::now();
        pass_a();
        best_a = std::fmin(best_a, Seconds_Since(start));
        start = Clock::now();
        pass_b();
        best_b = std::fmin(best_b, Seconds_Since(start));
    }
}

std::vector<Ray> Make_Camera_Rays(double half_side) {
    std::vector<Ray> rays(CAMERA_SIDE * CAMERA_SIDE);
    const Vector eye{0, 0, -3 * half_side};
    for (int y = 0; y < CAMERA_SIDE; y++) {
        for (int x = 0; x < CAMERA_SIDE; x++) {
            // The front face (two half-sides away) fills the picture.
            const double u = (x + 0.5) / CAMERA_SIDE - 0.5, v = 0.5 - (y + 0.5) / CAMERA_SIDE;
            Ray& ray = rays[y * CAMERA_SIDE + x];
            ray.Origin = eye;
            ray.Direction = VNormalize(Vector{u, v, 1.0});
            Initialize_Ray_Interior_Stack(&ray, 0);
        }
    }
    return rays;
}

// ---- vyrlux ----

struct Nearest {
    double depth;
    const Object* object;
};

Nearest Walk(const Ray& ray) {
    Intersection best;
    best.Depth = INFINITY;
    Object* object = nullptr;
    Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &object, 0);
    return {best.Depth, object};
}

// ---- Embree ----

RTCRayHit Embree_Ray(const Ray& ray) {
    RTCRayHit query;
    query.ray.org_x = static_cast<float>(ray.Origin.x);
    query.ray.org_y = static_cast<float>(ray.Origin.y);
    query.ray.org_z = static_cast<float>(ray.Origin.z);
    query.ray.dir_x = static_cast<float>(ray.Direction.x);
    query.ray.dir_y = static_cast<float>(ray.Direction.y);
    query.ray.dir_z = static_cast<float>(ray.Direction.z);
    query.ray.tnear = 0.0f;
    query.ray.tfar = INFINITY;
    query.ray.time = 0.0f;
    query.ray.mask = ~0u;
    query.ray.id = 0;
    query.ray.flags = 0;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    query.hit.primID = RTC_INVALID_GEOMETRY_ID;
    query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    return query;
}

// The context of a query of the user geometry: the ray in double and the
// nearest hit of our sphere test so far.
struct User_Context {
    RTCIntersectContext context;
    const Ray* ray;
    Nearest nearest;
};

void User_Bounds(const RTCBoundsFunctionArguments* args) {
    const auto* spheres = static_cast<const std::vector<Object*>*>(args->geometryUserPtr);
    const BBox& box = (*spheres)[args->primID]->Bounding_Box;
    RTCBounds* bounds = args->bounds_o;
    bounds->lower_x = box.Lower[0];
    bounds->lower_y = box.Lower[1];
    bounds->lower_z = box.Lower[2];
    // The float sums rounded up, so the box still holds the sphere.
    bounds->upper_x = std::nextafter(box.Lower[0] + box.Lengths[0], INFINITY);
    bounds->upper_y = std::nextafter(box.Lower[1] + box.Lengths[1], INFINITY);
    bounds->upper_z = std::nextafter(box.Lower[2] + box.Lengths[2], INFINITY);
}

void User_Intersect(const RTCIntersectFunctionNArguments* args) {
    if (!args->valid[0]) return;
    auto* query = reinterpret_cast<User_Context*>(args->context);
    const auto* spheres = static_cast<const std::vector<Object*>*>(args->geometryUserPtr);
    const Sphere* sphere = static_cast<const Sphere*>((*spheres)[args->primID]);
    Intersection hit;
    if (!Nearest_Plain_Sphere_Hit(sphere, query->ray, &hit) ||
        !(hit.Depth < query->nearest.depth))
        return;
    query->nearest = {hit.Depth, sphere};
    RTCRayHit* rayhit = reinterpret_cast<RTCRayHit*>(args->rayhit);
    // Embree skips boxes beyond tfar: rounded up, no nearer box is skipped.
    rayhit->ray.tfar = std::nextafter(static_cast<float>(hit.Depth), INFINITY);
    rayhit->hit.geomID = args->geomID;
    rayhit->hit.primID = args->primID;
}

RTCScene Built_In_Scene(RTCDevice device, const std::vector<Object*>& spheres) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_SPHERE_POINT);
    float* points = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4, 4 * sizeof(float), spheres.size()));
    for (size_t i = 0; i < spheres.size(); i++) {
        const Sphere* sphere = static_cast<const Sphere*>(spheres[i]);
        points[4 * i + 0] = static_cast<float>(sphere->Centre.x);
        points[4 * i + 1] = static_cast<float>(sphere->Centre.y);
        points[4 * i + 2] = static_cast<float>(sphere->Centre.z);
        points[4 * i + 3] = static_cast<float>(sphere->Radius);
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

RTCScene User_Scene(RTCDevice device, std::vector<Object*>& spheres) {
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, static_cast<unsigned>(spheres.size()));
    rtcSetGeometryUserData(geometry, &spheres);
    rtcSetGeometryBoundsFunction(geometry, User_Bounds, nullptr);
    rtcSetGeometryIntersectFunction(geometry, User_Intersect);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    return scene;
}

volatile double Sink;

// Seconds per ray of the walk and of Embree's own spheres over the rays,
// and the rays on which the walk and the user geometry disagree.
struct Ray_Figures {
    double vyrlux, embree;
    int disagreements;
};

Ray_Figures Compare_On(const std::vector<Ray>& rays, RTCScene built_in, RTCScene user) {
    const size_t count = rays.size();
    std::vector<Nearest> walked(count);
    Ray_Figures figures;
    Best_Of_Passes([&] {
                       for (size_t i = 0; i < count; i++) walked[i] = Walk(rays[i]);
                   },
                   [&] {
                       double sum = 0;
                       RTCIntersectContext context;
                       rtcInitIntersectContext(&context);
                       for (size_t i = 0; i < count; i++) {
                           RTCRayHit query = Embree_Ray(rays[i]);
                           rtcIntersect1(built_in, &context, &query);
                           sum += query.ray.tfar;
                       }
                       Sink = sum;
                   },
                   figures.vyrlux, figures.embree);
    figures.vyrlux /= count;
    figures.embree /= count;
    figures.disagreements = 0;
    for (size_t i = 0; i < count; i++) {
        User_Context query;
        rtcInitIntersectContext(&query.context);
        query.ray = &rays[i];
        query.nearest = {INFINITY, nullptr};
        RTCRayHit rayhit = Embree_Ray(rays[i]);
        rtcIntersect1(user, &query.context, &rayhit);
        const bool same = query.nearest.object == walked[i].object &&
                          (query.nearest.object == nullptr ||
                           query.nearest.depth == walked[i].depth);
        figures.disagreements += !same;
    }
    return figures;
}

struct Size_Figures {
    double random_ratio, camera_ratio, vyrlux_random_per_ray;
};

Size_Figures Run(RTCDevice device, int n) {
    std::mt19937_64 random(1000003u * n);
    bench::Scene scene = bench::Make_Scene(n, false, random);
    const std::vector<Ray> random_rays = bench::Make_Rays(RANDOM_RAYS, scene.half_side, random);
    const std::vector<Ray> camera_rays = Make_Camera_Rays(scene.half_side);

    // Embree's build is timed from its geometry buffer to the committed scene.
    RTCScene built_in = nullptr;
    double vyrlux_build, embree_build;
    Best_Of_Passes(
        [] {
            Destroy_Frame_BBox_Tree();
            Build_Frame_BBox_Tree(&Scene_BBox_Root);
        },
        [&] {
            if (built_in != nullptr) rtcReleaseScene(built_in);
            built_in = Built_In_Scene(device, scene.objects);
        },
        vyrlux_build, embree_build);
    RTCScene user = User_Scene(device, scene.objects);

    const Ray_Figures on_random = Compare_On(random_rays, built_in, user);
    const Ray_Figures on_camera = Compare_On(camera_rays, built_in, user);
    std::printf("| %6d | %7.3f | %7.3f | %5.2f× | %7.3f | %7.3f | %5.2f× | %7.1f | %7.1f | %5.2f× "
                "| %d |\n",
                n, on_random.vyrlux * 1e6, on_random.embree * 1e6,
                on_random.vyrlux / on_random.embree, on_camera.vyrlux * 1e6,
                on_camera.embree * 1e6, on_camera.vyrlux / on_camera.embree, vyrlux_build * 1e3,
                embree_build * 1e3, vyrlux_build / embree_build,
                on_random.disagreements + on_camera.disagreements);
    std::fflush(stdout);

    rtcReleaseScene(user);
    rtcReleaseScene(built_in);
    Destroy_Frame_BBox_Tree();
    Free_Parsed_Scene();
    return {on_random.vyrlux / on_random.embree, on_camera.vyrlux / on_camera.embree,
            on_random.vyrlux};
}

}  // namespace

int main() {
    Current_Options.Bounding = 1;
    Current_Options.Bounding_Threshold = 25;
    Create_Frame_Queue();
    RTCDevice device = rtcNewDevice("threads=1");
    if (device == nullptr) {
        std::fprintf(stderr, "Embree device not made (error %d)\n", rtcGetDeviceError(nullptr));
        return 1;
    }
    std::printf("| spheres | random us/ray vyrlux | Embree | vyrlux / Embree | camera us/ray "
                "vyrlux | Embree | vyrlux / Embree | build ms vyrlux | Embree | vyrlux / Embree "
                "| disagreements |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double first = 0;
    Size_Figures last{};
    for (int n : {1000, 10000, 100000}) {
        last = Run(device, n);
        if (n == 1000) first = last.vyrlux_random_per_ray;
    }
    std::printf("vyrlux time per random ray, 10^5 against 10^3 spheres: %.2f times\n",
                last.vyrlux_random_per_ray / first);
    std::printf("10^5 spheres: camera rays %.2f× (goal <= 1.5) %s, random rays %.2f× (goal <= 2) %s\n",
                last.camera_ratio, last.camera_ratio <= 1.5 ? "met" : "MISSED", last.random_ratio,
                last.random_ratio <= 2.0 ? "met" : "MISSED");
    rtcReleaseDevice(device);
    Destroy_Frame_Queue();
    Destroy_Istack_Pool();
    return 0;
}
