// Benchmark of the vista and light buffers: 320×240 pixels, antialiasing
// off, 10^4 small spheres spread over the view above a plane, one point
// light, Bounding_Threshold=1. Prints the time per camera ray (Trace_Pixel
// with and without the vista buffer), the time per shadow ray (the light's
// face tree against the bounding tree walk, one ray from each camera hit to
// the light), "Bounding Box" tests per ray of both, and the time to build
// the vista tree and the six light trees against the whole render.
// Run by hand: bench_buffers.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/lbuffer.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "render/vbuffer.h"
#include "render/vlbuffer.h"
#include "shell/render_options.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int SPHERES = 10000;
const Vector LIGHT = {0.0, 30.0, -10.0};

volatile double Sink;

void Make_Scene() {
    std::mt19937_64 random(20261227u);
    std::uniform_real_distribution<double> unit(0, 1);
    Reset_Scene_Defaults();
    Object** link = &Parsed_Scene.Objects;
    for (int i = 0; i < SPHERES; i++) {
        Sphere* sphere = Create_Sphere();
        const double z = 10.0 + 10.0 * unit(random);
        // Within the view of the default camera (right 1.33, up 1) at depth z.
        sphere->Centre = {(unit(random) - 0.5) * 1.2 * z, (unit(random) - 0.4) * 0.9 * z, z};
        sphere->Radius = 0.05 + 0.05 * unit(random);
        Compute_Sphere_BBox(sphere);
        *link = sphere;
        link = &sphere->Sibling;
    }
    Plane* floor = Create_Plane();
    floor->Unit_Normal = {0.0, 1.0, 0.0};
    floor->Plane_Offset = 6.0;
    floor->Flags |= FLAG_INFINITE;
    Compute_Plane_BBox(floor);
    *link = floor;
}

// Time of the best of three passes over every pixel, and its bounding-box
// tests; the hit points go to hits.
double Camera_Pass(bool vista, uint64_t* box_tests, std::vector<Vector>* hits) {
    double best = INFINITY;
    Colour colour, work;
    for (int pass = 0; pass < 3; pass++) {
        Clear_Statistics(Stats);
        double sum = 0;
        const Clock::time_point start = Clock::now();
        for (int y = 0; y < HEIGHT; y++) {
            if (vista) Prune_Vista_Tree(y);
            for (int x = 0; x < WIDTH; x++) {
                Trace_Pixel(x, y, &colour, &work);
                sum += colour.Red;
            }
        }
        best = std::fmin(best, Seconds_Since(start));
        *box_tests = Stats[STAT_BBOX_TESTS];
        Sink = sum;
    }
    if (hits != nullptr) {
        for (int y = 0; y < HEIGHT; y++)
            for (int x = 0; x < WIDTH; x++) {
                Ray ray;
                create_ray(&ray, x, y, 0);
                Intersection hit;
                hit.Depth = BOUND_HUGE;
                Object* object = nullptr;
                if (Intersect_BBox_Tree(Scene_BBox_Root, &ray, &hit, &object, 0))
                    hits->push_back(hit.Point);
            }
    }
    return best;
}

// The face of the light a shadow ray crosses and its point on that face.
void Face_Point(const Vector& v, int* face, int* x, int* y) {
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    if (ax > ay && ax > az) {
        *face = v.x > 0 ? 0 : 1;
        *x = static_cast<int>(32000.0 * v.y / ax);
        *y = static_cast<int>(32000.0 * v.z / ax);
    } else if (ay > az) {
        *face = v.y > 0 ? 2 : 3;
        *x = static_cast<int>(32000.0 * v.x / ay);
        *y = static_cast<int>(32000.0 * v.z / ay);
    } else {
        *face = v.z > 0 ? 4 : 5;
        *x = static_cast<int>(32000.0 * v.x / az);
        *y = static_cast<int>(32000.0 * v.y / az);
    }
}

double Shadow_Pass(const std::vector<Vector>& points, Projection_Node* const* roots,
                   uint64_t* box_tests, uint64_t* buffer_tests) {
    double best = INFINITY;
    for (int pass = 0; pass < 3; pass++) {
        Clear_Statistics(Stats);
        double sum = 0;
        const Clock::time_point start = Clock::now();
        for (const Vector& point : points) {
            Ray ray;
            ray.Origin = point;
            const Vector to_light = VSub(LIGHT, point);
            const double distance = VLength(to_light);
            ray.Direction = VScale(to_light, 1.0 / distance);
            Initialize_Ray_Interior_Stack(&ray, 0);
            Intersection hit;
            hit.Depth = distance;
            Object* blocker = nullptr;
            if (roots != nullptr) {
                int face, x, y;
                Face_Point(VNegate(ray.Direction), &face, &x, &y);
                Intersect_Light_Tree(&ray, roots[face], x, y, &hit, &blocker);
            } else {
                Intersect_BBox_Tree(Scene_BBox_Root, &ray, &hit, &blocker, 1);
            }
            sum += hit.Depth;
        }
        best = std::fmin(best, Seconds_Since(start));
        *box_tests = Stats[STAT_BBOX_TESTS];
        *buffer_tests = Stats[STAT_LIGHT_BUFFER_TESTS];
        Sink = sum;
    }
    return best;
}

}  // namespace

int main() {
    Current_Options.Bounding = 1;
    Current_Options.Bounding_Threshold = 1;
    Current_Options.Language_Version = 361;
    Current_Options.Quality_Flags = Quality_Values[0];
    Current_Options.Option_Flags &= ~ANTIALIAS;
    Parsed_Scene.Screen_Width = WIDTH;
    Parsed_Scene.Screen_Height = HEIGHT;
    Scene_Default_Camera = Create_Camera();
    Create_Frame_Queue();
    Create_Node_Queue();
    Make_Scene();
    Init_Shading_Storage();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Initialize_Renderer();
    Trace_Level = 1;

    Current_Options.Option_Flags |= USE_VISTA_BUFFER;
    const Clock::time_point build_start = Clock::now();
    Initialize_Vista_Buffer();
    Projection_Node* roots[LIGHT_BUFFER_FACES];
    Build_Light_Face_Trees(roots, LIGHT, nullptr);
    const double build_seconds = Seconds_Since(build_start);

    uint64_t camera_tests_on, camera_tests_off, shadow_tests_on, shadow_tests_off;
    uint64_t light_buffer_tests, unused;
    const double camera_on = Camera_Pass(true, &camera_tests_on, nullptr);
    Current_Options.Option_Flags &= ~USE_VISTA_BUFFER;
    std::vector<Vector> hits;
    const double camera_off = Camera_Pass(false, &camera_tests_off, &hits);
    const double shadow_on = Shadow_Pass(hits, roots, &shadow_tests_on, &light_buffer_tests);
    const double shadow_off = Shadow_Pass(hits, nullptr, &shadow_tests_off, &unused);

    const double camera_rays = WIDTH * HEIGHT, shadow_rays = static_cast<double>(hits.size());
    std::printf("| rays | on µs/ray | off µs/ray | on/off | box tests/ray on | off |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    std::printf("| camera (%d) | %.3f | %.3f | %.2f | %.1f | %.1f |\n", WIDTH * HEIGHT,
                1e6 * camera_on / camera_rays, 1e6 * camera_off / camera_rays,
                camera_on / camera_off, camera_tests_on / camera_rays,
                camera_tests_off / camera_rays);
    std::printf("| shadow (%zu) | %.3f | %.3f | %.2f | %.1f | %.1f |\n", hits.size(),
                1e6 * shadow_on / shadow_rays, 1e6 * shadow_off / shadow_rays,
                shadow_on / shadow_off, shadow_tests_on / shadow_rays,
                shadow_tests_off / shadow_rays);
    std::printf("light-buffer rectangle tests per shadow ray: %.1f\n",
                light_buffer_tests / shadow_rays);
    const double render_seconds = camera_on + shadow_on;
    std::printf("tree build: %.1f ms, %.1f %% of the render with the buffers (%.1f ms)\n",
                1e3 * build_seconds, 100.0 * build_seconds / (build_seconds + render_seconds),
                1e3 * render_seconds);

    Free_Light_Face_Trees(roots);
    Destroy_Projection_Tree(Vista_Root);
    Vista_Root = nullptr;
    Free_Renderer_Buffers();
    Destroy_Frame_BBox_Tree();
    Free_Shading_Storage();
    Free_Parsed_Scene();
    Destroy_Node_Queue();
    Destroy_Frame_Queue();
    Destroy_Camera(Scene_Default_Camera);
    Destroy_Istack_Pool();
    return 0;
}
