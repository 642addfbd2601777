// Render figures of the whole program, on one thread (the program has no
// other):
// 1. "vyrlux -benchmark" end to end, answered with Enter: the standard
//    benchmark scene with its photons, media, isosurface and area light.
//    Goal: under 10 seconds (earlier under 60). With VYR_BENCH_BEFORE naming
//    another vyrlux binary (an earlier build), the two run in turns, three
//    times each, with their processor times and the ratio of the best.
// 2. A 1024×1024 render of 10^4 small spheres on a plane under two point
//    lights with shadows, no antialiasing, beside the bare walk of the
//    bounding hierarchy for the same primary rays and the shadow rays from
//    their hits to both lights. The render's time is that of the full run
//    less that of a 1×1 run of the same scene (parse, bounding and start-up
//    cancel out). Goal: the render within 3 times the bare walk.
// 3. The parse of the benchmark scene alone, in this process.
// Times of the runs are the child's processor time (user and system), so that
// waiting for a processor on a loaded machine does not count; wall times are
// printed beside them. The include files come from the source tree and the
// serif font from VYR_SERIF_FONT, named through a VYRINI file.
// Run by hand from a release build: build/rel/bench/bench_render
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_engine.h"
#include "functions/fnvyrfpu.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/planes.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "render/camera.h"
#include "render/point.h"
#include "render/render.h"
#include "shapes/mesh.h"
#include "shapes/truetype.h"
#include "shell/benchmark.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/noise.h"

namespace {

namespace fs = std::filesystem;

constexpr int SIDE = 1024;
constexpr int SPHERES = 10000;
constexpr double SPHERE_RADIUS = 0.25;
constexpr double FIELD_HALF = 30.0;  // the spheres lie in [-30, 30] on x and z
const Vector Camera_Location = {0, 12, -34};
const Vector Light_Centres[2] = {{-20, 30, -10}, {25, 20, -5}};

struct Run_Result {
    int status = -1;
    double cpu_seconds = 0;
    double wall_seconds = 0;
    std::string err;
};

std::string Read_File(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write_File(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Runs the program with the arguments in the directory, standard input from
// the file, the environment given; waits and measures it.
Run_Result Run_Program(const std::string& binary, const std::vector<std::string>& args, const fs::path& cwd,
                       const fs::path& input, const std::vector<std::string>& env) {
    Run_Result result;
    const fs::path out = cwd / "run.out", err = cwd / "run.err";
    const bench::Clock::time_point start = bench::Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int in_fd = open(input.c_str(), O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                             usage.ru_stime.tv_usec * 1e-6;
    }
    result.wall_seconds = bench::Seconds_Since(start);
    result.err = Read_File(err);
    return result;
}

// The lines of the program's "Total Scene Processing Times" block.
std::string Reported_Times(const std::string& err) {
    std::string lines;
    for (const char* name : {"Parse Time:", "Photon Time:", "Render Time:", "Total Time:"}) {
        const size_t at = err.find(name);
        if (at == std::string::npos) continue;
        lines += "    " + err.substr(at, err.find('\n', at) - at) + "\n";
    }
    return lines;
}

// A scratch folder for the runs: a HOME of its own, an INI file naming the
// include folder of the source tree and a folder holding the serif font
// under the name the scenes use.
class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/vyr_render_bench_XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root_ = name;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "font");
        fs::create_directories(root_ / "runs");
        fs::create_symlink(VYR_SERIF_FONT, root_ / "font" / "timrom.ttf");
        Write_File(root_ / "paths.ini", "Library_Path=" + Include_Folder() + "\nLibrary_Path=" +
                                            (root_ / "font").string() + "\n");
        Write_File(root_ / "enter", "\n");
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    static std::string Include_Folder() { return VYR_SOURCE_DIR "/install/share/vyrlux-3.6/include"; }
    const fs::path& Root() const { return root_; }
    Run_Result Run(const std::vector<std::string>& args, const std::string& binary = VYR_BINARY) const {
        const char* path = std::getenv("PATH");
        return Run_Program(binary, args, root_ / "runs", root_ / "enter",
                           {"HOME=" + (root_ / "home").string(), "VYRINI=" + (root_ / "paths.ini").string(),
                            std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
    }

private:
    fs::path root_;
};

// 1. ---------------------------------------------------------------------------

void Time_Benchmark_Run(const Workspace& work) {
    const Run_Result run = work.Run({"-benchmark"});
    const bool removed = run.err.find("vyr36_benchmark.vyr'.\n") != std::string::npos &&
                         run.err.find("removing '") != std::string::npos;
    std::printf("vyrlux -benchmark: status %d, %.1f s processor (goal: under 10 s), %.1f s wall%s\n", run.status,
                run.cpu_seconds, run.wall_seconds, removed ? "" : "  (its files were not removed!)");
    std::printf("%s", Reported_Times(run.err).c_str());
    if (run.status != 0) std::printf("%s\n", run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0).c_str());
    std::fflush(stdout);
}

// The benchmark of this build and of an earlier one in turns.
void Time_Benchmark_Against(const Workspace& work, const std::string& before) {
    double best_before = INFINITY, best_now = INFINITY;
    for (int turn = 0; turn < 3; turn++) {
        const Run_Result earlier = work.Run({"-benchmark"}, before);
        const Run_Result now = work.Run({"-benchmark"});
        if (earlier.status != 0 || now.status != 0) {
            std::printf("vyrlux -benchmark in turns: status %d before, %d now\n", earlier.status, now.status);
            return;
        }
        std::printf("vyrlux -benchmark in turns: before %.2f s, now %.2f s processor\n", earlier.cpu_seconds,
                    now.cpu_seconds);
        best_before = std::min(best_before, earlier.cpu_seconds);
        best_now = std::min(best_now, now.cpu_seconds);
    }
    std::printf("    best before %.2f s, best now %.2f s: now / before %.2f\n", best_before, best_now,
                best_now / best_before);
    std::fflush(stdout);
}

// 2. ---------------------------------------------------------------------------

struct Sphere_Place {
    double x, z;
};

std::vector<Sphere_Place> Sphere_Places() {
    std::mt19937_64 random(20261227);
    std::uniform_real_distribution<double> across(-FIELD_HALF, FIELD_HALF);
    std::vector<Sphere_Place> places(SPHERES);
    for (Sphere_Place& place : places) place = {across(random), across(random)};
    return places;
}

// The camera looks down at the field from behind it: direction and up are
// perpendicular unit vectors in the y-z plane, right is x.
Vector Camera_Direction() { return VNormalize(VSub(Vector{0, 0, 0}, Camera_Location)); }
Vector Camera_Up() {
    const Vector d = Camera_Direction();
    return Vector{0, d.z, -d.y};
}

std::string Sphere_Scene_Text(const std::vector<Sphere_Place>& places) {
    std::string text;
    char line[512];
    std::snprintf(line, sizeof line,
                  "#version 3.6;\ncamera { location <%.17g, %.17g, %.17g> direction <%.17g, %.17g, %.17g>\n"
                  "  up <%.17g, %.17g, %.17g> right <1, 0, 0> }\n",
                  Camera_Location.x, Camera_Location.y, Camera_Location.z, Camera_Direction().x,
                  Camera_Direction().y, Camera_Direction().z, Camera_Up().x, Camera_Up().y, Camera_Up().z);
    text += line;
    for (const Vector& centre : Light_Centres) {
        std::snprintf(line, sizeof line, "light_source { <%g, %g, %g> rgb 0.7 }\n", centre.x, centre.y, centre.z);
        text += line;
    }
    text += "plane { y, 0 pigment { rgb <0.6, 0.6, 0.55> } }\n";
    text += "#declare Ball = texture { pigment { rgb <0.8, 0.45, 0.3> } finish { phong 0.4 } }\n";
    for (const Sphere_Place& place : places) {
        std::snprintf(line, sizeof line, "sphere { <%.17g, %g, %.17g>, %g texture { Ball } }\n", place.x, SPHERE_RADIUS,
                      place.z, SPHERE_RADIUS);
        text += line;
    }
    return text;
}

volatile double Sink;

// The same scene built in this process; the best of three passes of the walk
// over the camera rays of every pixel, each hit followed by one shadow ray
// to each light (the nearest-hit walk up to the light).
double Bare_Walk_Seconds(const std::vector<Sphere_Place>& places, long long* shadow_rays) {
    Reset_Scene_Defaults();
    Plane* plane = Create_Plane();
    plane->Unit_Normal = {0, 1, 0};
    plane->Plane_Offset = 0;
    Compute_Plane_BBox(plane);
    plane->Sibling = Parsed_Scene.Objects;
    Parsed_Scene.Objects = plane;
    for (const Sphere_Place& place : places) {
        Sphere* sphere = Create_Sphere();
        sphere->Centre = {place.x, SPHERE_RADIUS, place.z};
        sphere->Radius = SPHERE_RADIUS;
        Compute_Sphere_BBox(sphere);
        sphere->Sibling = Parsed_Scene.Objects;
        Parsed_Scene.Objects = sphere;
    }
    Parsed_Scene.Screen_Width = SIDE;
    Parsed_Scene.Screen_Height = SIDE;
    Parsed_Scene.Camera = Create_Camera();
    Parsed_Scene.Camera->Location = Camera_Location;
    Parsed_Scene.Camera->Direction = Camera_Direction();
    Parsed_Scene.Camera->Up = Camera_Up();
    Parsed_Scene.Camera->Right = {1, 0, 0};
    Init_Shading_Storage();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Initialize_Renderer();

    double best = INFINITY;
    for (int pass = 0; pass < 3; pass++) {
        double sum = 0;
        long long shadows = 0;
        const double start = bench::Cpu_Seconds();
        for (int y = 0; y < SIDE; y++) {
            for (int x = 0; x < SIDE; x++) {
                Ray ray;
                create_ray(&ray, x, y, 0);
                Intersection hit;
                hit.Depth = BOUND_HUGE;
                Object* object = nullptr;
                if (!Intersect_BBox_Tree(Scene_BBox_Root, &ray, &hit, &object, 0)) continue;
                const Vector point = VAdd(ray.Origin, VScale(ray.Direction, hit.Depth));
                for (const Vector& light : Light_Centres) {
                    Ray shadow;
                    shadow.Origin = point;
                    const Vector to_light = VSub(light, point);
                    shadow.Direction = VNormalize(to_light);
                    Initialize_Ray_Interior_Stack(&shadow, 0);
                    Intersection blocker;
                    blocker.Depth = VLength(to_light);
                    Object* blocking = nullptr;
                    Intersect_BBox_Tree(Scene_BBox_Root, &shadow, &blocker, &blocking, 0);
                    sum += blocker.Depth;
                    shadows++;
                }
                sum += hit.Depth;
            }
        }
        best = std::fmin(best, bench::Cpu_Seconds() - start);
        *shadow_rays = shadows;
        Sink = sum;
    }
    Free_Renderer_Buffers();
    Destroy_Frame_BBox_Tree();
    Free_Shading_Storage();
    Free_Parsed_Scene();
    return best;
}

void Time_Sphere_Render(const Workspace& work) {
    const std::vector<Sphere_Place> places = Sphere_Places();
    const fs::path scene = work.Root() / "runs" / "spheres.vyr";
    Write_File(scene, Sphere_Scene_Text(places));
    // Best of two runs of each size.
    double full = INFINITY, small = INFINITY, full_wall = INFINITY;
    for (int round = 0; round < 2; round++) {
        const Run_Result big = work.Run({"+I" + scene.string(), "+W1024", "+H1024", "-A", "-F", "-D"});
        const Run_Result tiny = work.Run({"+I" + scene.string(), "+W1", "+H1", "-A", "-F", "-D"});
        if (big.status != 0 || tiny.status != 0) {
            std::printf("sphere render failed (status %d, %d)\n%s\n", big.status, tiny.status, big.err.c_str());
            return;
        }
        full = std::fmin(full, big.cpu_seconds);
        full_wall = std::fmin(full_wall, big.wall_seconds);
        small = std::fmin(small, tiny.cpu_seconds);
    }
    long long shadow_rays = 0;
    const double walk = Bare_Walk_Seconds(places, &shadow_rays);
    const double render = full - small;
    std::printf("10^4 spheres, 1024x1024, two point lights, no antialiasing:\n"
                "    render %.2f s processor (run %.2f s less the 1x1 run %.2f s; %.2f s wall)\n"
                "    bare walk of %d primary and %lld shadow rays %.2f s\n"
                "    render / walk %.2f (goal: at most 3)\n",
                render, full, small, full_wall, SIDE * SIDE, shadow_rays, walk, render / walk);
    std::fflush(stdout);
}

// 3. ---------------------------------------------------------------------------

void Time_Benchmark_Parse(const Workspace& work) {
    const fs::path scene = work.Root() / "runs" / "parse_benchmark.vyr";
    const fs::path ini = work.Root() / "runs" / "parse_benchmark.ini";
    std::FILE* scene_file = std::fopen(scene.c_str(), "wt");
    std::FILE* ini_file = std::fopen(ini.c_str(), "wt");
    if (scene_file == nullptr || ini_file == nullptr || !Write_Benchmark_Files(scene_file, ini_file)) {
        std::printf("benchmark parse: cannot write the scene\n");
        return;
    }
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", scene.c_str());
    for (const std::string& folder : {Workspace::Include_Folder(), (work.Root() / "font").string()}) {
        char* path = static_cast<char*>(VYR_MALLOC(static_cast<int>(folder.size()) + 1, "library paths"));
        std::memcpy(path, folder.c_str(), folder.size() + 1);
        Current_Options.Library_Paths[Current_Options.Library_Path_Count++] = path;
    }
    double best = INFINITY;
    for (int round = 0; round < 5; round++) {
        Total_Token_Count = 0;
        const double start = bench::Cpu_Seconds();
        Initialize_Noise();
        VM_Init();
        New_Mesh_Queue();
        bool parsed = true;
        try {
            Parse_Scene();
        } catch (const Engine_Abort&) {
            parsed = false;
        }
        best = std::fmin(best, bench::Cpu_Seconds() - start);
        Free_Parsed_Scene();
        Free_Mesh_Queue();
        ReleaseFontCache();
        Free_Noise_Tables();
        VM_Terminate();
        if (!parsed) {
            std::printf("benchmark scene parse: the parse failed (see the -benchmark run above)\n");
            Free_Library_Paths();
            return;
        }
    }
    std::printf("benchmark scene parse: %.3f s processor (best of 5), %ld tokens\n", best,
                static_cast<long>(Total_Token_Count));
    Free_Library_Paths();
    std::fflush(stdout);
}

}  // namespace

int main() {
    Workspace work;
    Time_Benchmark_Run(work);
    if (const char* before = std::getenv("VYR_BENCH_BEFORE")) Time_Benchmark_Against(work, before);

    // The engine for the walk and the parse in this process.
    const bench::Engine_Session engine;
    Current_Options.Quality_Flags = Quality_Values[9];
    Scene_Default_Camera = Create_Camera();
    Create_Frame_Queue();
    Time_Sphere_Render(work);

    Current_Stage = STAGE_PARSE;
    {
        Parse_Options_Scope options;
        Time_Benchmark_Parse(work);
    }
    Destroy_Frame_Queue();
    Destroy_Camera(Scene_Default_Camera);
    Destroy_Istack_Pool();
    return 0;
}
