// Benchmark of the vista and light buffers.
// 1. Their walks: 320×240 pixels, antialiasing off, 10^4 small spheres
//    spread over the view above a plane, one point light,
//    Bounding_Threshold=1. Prints the time per camera ray (Trace_Pixel with
//    and without the vista buffer), the time per shadow ray (the light's face
//    tree against the bounding tree walk, one ray from each camera hit to the
//    light), "Bounding Box" tests per ray of both, and the time to build the
//    vista tree and the six light trees against the whole render.
// 2. Whole renders with both buffers on (the default) against both off, of
//    scenes parsed from text: the sphereflake of level 4 (7381 spheres,
//    three point lights, reflection 0.3), and 10^5 and 10^6 random spheres
//    under two point lights, seen from outside their cube and from its
//    middle; 512×512, no antialiasing.
//    The "on" time includes building the buffers. The two sides are timed
//    in turns, in processor time; prints the best and the median of each,
//    their ratios, the build's time and the trees' bytes, the buffers'
//    rectangle tests per ray, and whether the pictures and the statistics
//    other than the search's own counters are the same.
// Run by hand: bench_buffers_bench [rounds [scene]] (default 5 rounds, all
// five scenes; scene 0 to 4 renders only that one, another number none).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/lbuffer.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "render/vbuffer.h"
#include "render/vlbuffer.h"
#include "shapes/mesh.h"
#include "render/lighting.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/noise.h"
#include "functions/fnvyrfpu.h"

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

double Shadow_Pass(const std::vector<Vector>& points, Projection_Tree* const* roots,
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


// 2. ---------------------------------------------------------------------------

// The SPD sphereflake: a sphere of radius 0.5 at the origin, nine children
// of a third of the radius on each sphere, touching it.
void Flake(int level, const Vector& centre, double radius, const Vector& direction, std::FILE* out) {
    std::fprintf(out, "sphere { <%.6f, %.6f, %.6f>, %.6f texture { T_ball } }\n", centre.x, centre.y, centre.z,
                 radius);
    if (level == 0) return;
    const Vector d = VNormalize(direction);
    const Vector a = VNormalize(VCross(d, std::fabs(d.z) < 0.9 ? Vector{0, 0, 1} : Vector{1, 0, 0}));
    const Vector b = VCross(d, a);
    const double child = radius / 3.0, distance = radius + child;
    std::vector<Vector> directions;
    for (int i = 0; i < 6; i++) {
        const double t = 2 * M_PI * i / 6;
        directions.push_back(VAdd(VScale(a, std::cos(t)), VScale(b, std::sin(t))));
    }
    for (int i = 0; i < 3; i++) {
        const double t = 2 * M_PI * i / 3 + M_PI / 6, e = M_PI / 3;
        directions.push_back(
            VAdd(VScale(VAdd(VScale(a, std::cos(t)), VScale(b, std::sin(t))), std::cos(e)), VScale(d, std::sin(e))));
    }
    for (const Vector& v : directions) Flake(level - 1, VAddScaled(centre, distance, v), child, v, out);
}

void Write_Sphereflake(std::FILE* out) {
    std::fprintf(out,
                 "global_settings { max_trace_level 5 ambient_light rgb 1 }\n"
                 "camera { perspective location <2.1, 1.3, 1.7> right <1, 0, 0> up <0, 1, 0> direction <0, 0, 1>\n"
                 "  angle 45 sky <0, 0, 1> look_at <1.38639093, 0.858241956, 1.15629795> }\n"
                 "background { color rgb <0.078, 0.361, 0.753> }\n"
                 "#declare T_ball = texture { pigment { color rgb <1, 0.9, 0.7> } finish { ambient 0.1 diffuse 0.7"
                 " specular 0.5 roughness 0.0333333333 reflection 0.3 } };\n"
                 "#declare T_ground = texture { pigment { color rgb <1, 0.75, 0.33> } finish { ambient 0.1 diffuse 0.9 } };\n"
                 "light_source { <4, 3, 2>, color rgb 0.577 }\n"
                 "light_source { <1, -4, 4>, color rgb 0.577 }\n"
                 "light_source { <-3, 1, 5>, color rgb 0.577 }\n"
                 "mesh { triangle { <-12, -12, -0.5>, <12, -12, -0.5>, <12, 12, -0.5> }\n"
                 "  triangle { <-12, -12, -0.5>, <12, 12, -0.5>, <-12, 12, -0.5> } texture { T_ground } }\n");
    Flake(4, {0, 0, 0}, 0.5, {0, 0, 1}, out);
}

// n spheres of radius 0.5 to 1.5 in a cube whose side grows with the cube
// root of n (about 6 % of it filled), under two lights, seen from outside
// the cube (n positive) or from its middle (n negative).
void Write_Random_Spheres(std::FILE* out, int n) {
    const bool inside = n < 0;
    n = std::abs(n);
    const double h = 20.0 * std::cbrt(n / 1000.0);
    if (inside)
        std::fprintf(out, "camera { location 0 look_at z }\n");
    else
        std::fprintf(out, "camera { location <%g, %g, %g> look_at 0 }\n", 0.4 * h, 0.6 * h, -3.0 * h);
    std::fprintf(out,
                 "light_source { <%g, %g, %g>, color rgb 0.8 }\n"
                 "light_source { <%g, %g, %g>, color rgb 0.5 }\n"
                 "#declare T = texture { pigment { color rgb <0.9, 0.8, 0.6> } finish { diffuse 0.7 phong 0.4 } };\n",
                 -2.0 * h, 3.0 * h, -3.0 * h, 3.0 * h, 2.0 * h, -1.0 * h);
    std::mt19937_64 random(1000003u * static_cast<unsigned>(n));
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < n; i++) {
        const double x = h * unit(random), y = h * unit(random), z = h * unit(random);
        std::fprintf(out, "sphere { <%.5f, %.5f, %.5f>, %.4f texture { T } }\n", x, y, z, 1.0 + 0.5 * unit(random));
    }
}

// What one render gave: processor seconds (with the buffers' build), those
// of the build alone, the bytes the buffers hold, the picture's hash and the
// statistics.
struct Render_Result {
    double seconds, build_seconds;
    long long tree_bytes;
    uint64_t picture;
    Render_Statistics stats;
};

// Every pixel through Trace_Pixel, rows pruned when the vista buffer is on,
// with the buffers built first and freed after when on.
Render_Result Render_Frame(bool buffers, int width, int height) {
    Render_Options& o = Current_Options;
    if (buffers)
        o.Option_Flags |= USE_VISTA_BUFFER | USE_LIGHT_BUFFER;
    else
        o.Option_Flags &= ~(USE_VISTA_BUFFER | USE_LIGHT_BUFFER);
    for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr; light = light->next_light)
        light->shadow_cache = nullptr;
    Clear_Statistics(Stats);
    Deepest_Trace_Level = 0;
    Init_Shading_Storage();
    Initialize_Renderer();
    Render_Result result;
    uint64_t hash = 14695981039346656037ull;
    const long long bytes_before = mem_usage_current();
    const double start = bench::Cpu_Seconds();
    Initialize_Vista_Buffer();
    Initialize_Light_Buffers();
    result.build_seconds = bench::Cpu_Seconds() - start;
    result.tree_bytes = static_cast<long long>(mem_usage_current()) - bytes_before;
    Colour colour, work;
    for (int y = 0; y < height; y++) {
        Prune_Vista_Tree(y);
        for (int x = 0; x < width; x++) {
            Trace_Pixel(x, y, &colour, &work);
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&colour);
            for (size_t i = 0; i < sizeof colour; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
        }
    }
    Free_Light_Buffers();
    Destroy_Vista_Buffer();
    result.seconds = bench::Cpu_Seconds() - start;
    result.picture = hash;
    std::copy(Stats, Stats + MAX_STATS, result.stats);
    Free_Renderer_Buffers();
    Free_Shading_Storage();
    return result;
}

// The counters that do not depend on how the nearest hits are found: all but
// the buffers', the bounding boxes', the priority queue's and the memory
// figures, and of each shape only its hits (the buffers' rectangles of
// boxes and triangles are tighter than their bounding boxes).
bool Same_Search_Free_Statistics(const Render_Statistics a, const Render_Statistics b) {
    for (int i = 0; i < MAX_STATS; i++) {
        const bool shape_tests = i >= STAT_BEZIER_TESTS && i <= STAT_CLIPPING_OBJECT_TESTS && i % 2 == 0;
        const bool search = (i >= STAT_VISTA_TESTS && i <= STAT_LIGHT_BUFFER_TESTS + 1) ||
                            (i >= STAT_BBOX_TESTS && i <= STAT_PQUEUE_GROWTHS) ||
                            (i >= STAT_SMALLEST_ALLOC && i <= STAT_PEAK_MEMORY);
        if (!shape_tests && !search && a[i] != b[i]) return false;
    }
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Time_Whole_Render(const char* name, void (*write)(std::FILE*, int), int n, int rounds) {
    const int width = 512, height = 512;
    const std::string path = "/tmp/vyr_buffers_bench_" + std::to_string(getpid()) + ".vyr";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    write(file, n);
    std::fclose(file);
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", path.c_str());
    Parsed_Scene.Screen_Width = width;
    Parsed_Scene.Screen_Height = height;
    Current_Options.Start_Row = Current_Options.Start_Column = 0;
    Current_Options.End_Row = height;
    Current_Options.End_Column = width;
    const double parse_start = bench::Cpu_Seconds();
    {
        Parse_Options_Scope options;
        Initialize_Noise();
        VM_Init();
        New_Mesh_Queue();
        Current_Stage = STAGE_PARSE;
        Parse_Scene();
    }
    std::remove(path.c_str());
    Atmosphere_Frame_Start();
    Create_Frame_Queue();
    Create_Node_Queue();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    const double set_up = bench::Cpu_Seconds() - parse_start;

    // In turns, each side first in every other round.
    std::vector<double> on, off, build;
    Render_Result first_on{}, first_off{};
    bool same_picture = true, same_statistics = true;
    for (int round = 0; round < rounds; round++) {
        for (int side = 0; side < 2; side++) {
            const bool buffers = (round + side) % 2 == 0;
            const Render_Result r = Render_Frame(buffers, width, height);
            (buffers ? on : off).push_back(r.seconds);
            if (buffers) build.push_back(r.build_seconds);
            Render_Result& first = buffers ? first_on : first_off;
            if ((buffers ? on : off).size() == 1) first = r;
            same_picture = same_picture && r.picture == first.picture;
        }
        same_picture = same_picture && first_on.picture == first_off.picture;
        same_statistics = same_statistics && Same_Search_Free_Statistics(first_on.stats, first_off.stats);
    }
    const double on_best = *std::min_element(on.begin(), on.end());
    const double off_best = *std::min_element(off.begin(), off.end());
    const Render_Statistics& s = first_on.stats;
    std::printf("| %s | %.2f | %.3f – %.3f | %.3f – %.3f | %.2f | %.2f | %.3f | %.1f | %.0f | %.0f | %s | %s |\n", name,
                set_up, on_best, Median(on), off_best, Median(off), on_best / off_best, Median(on) / Median(off),
                *std::min_element(build.begin(), build.end()), first_on.tree_bytes / 1048576.0,
                static_cast<double>(s[STAT_VISTA_TESTS]) / s[STAT_SAMPLES],
                static_cast<double>(s[STAT_LIGHT_BUFFER_TESTS]) / s[STAT_SHADOW_RAY_TESTS],
                same_picture ? "yes" : "NO", same_statistics ? "yes" : "NO");
    std::fflush(stdout);

    Destroy_Frame_BBox_Tree();
    Destroy_Node_Queue();
    Destroy_Frame_Queue();
    Atmosphere_Frame_End();
    Free_Parsed_Scene();
    Free_Mesh_Queue();
    Free_Noise_Tables();
    VM_Terminate();
}

void Write_Sphereflake_Scene(std::FILE* out, int) { Write_Sphereflake(out); }

void Time_Whole_Renders(int rounds, int only) {
    std::printf("\nwhole renders, 512 x 512, no antialiasing, %d rounds in turns (processor s):\n", rounds);
    std::printf("| scene | parse and hierarchy s | on best – median | off best – median | on/off best |"
                " on/off median | build s | trees MB | vista tests per camera ray |"
                " light tests per shadow test | same picture | same statistics |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|\n");
    if (only < 0 || only == 0) Time_Whole_Render("sphereflake, 7381 spheres", Write_Sphereflake_Scene, 0, rounds);
    if (only < 0 || only == 1) Time_Whole_Render("10^5 random spheres", Write_Random_Spheres, 100000, rounds);
    if (only < 0 || only == 2) Time_Whole_Render("10^6 random spheres", Write_Random_Spheres, 1000000, rounds);
    if (only < 0 || only == 3)
        Time_Whole_Render("10^5 random spheres, camera inside", Write_Random_Spheres, -100000, rounds);
    if (only < 0 || only == 4)
        Time_Whole_Render("10^6 random spheres, camera inside", Write_Random_Spheres, -1000000, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bench::Engine_Session engine;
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
    Projection_Tree* roots[LIGHT_BUFFER_FACES];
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
    Destroy_Projection_Tree(Vista_Tree);
    Vista_Tree = nullptr;
    Free_Renderer_Buffers();
    Destroy_Frame_BBox_Tree();
    Free_Shading_Storage();
    Free_Parsed_Scene();
    Destroy_Node_Queue();
    Destroy_Frame_Queue();

    Current_Options.Quality_Flags = Quality_Values[9];
    Current_Options.Bounding_Threshold = 25;
    Time_Whole_Renders(rounds, argc > 2 ? std::atoi(argv[2]) : -1);
    Destroy_Camera(Scene_Default_Camera);
    Destroy_Istack_Pool();
    return 0;
}
