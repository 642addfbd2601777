// The cost of the radiosity sample cache and of radiosity renders. First the
// cache alone: 10^3, 10^4 and 10^5 samples (points in a 100-unit cube,
// harmonic mean distances 0.1 to 2) and the time of 10^5 lookups in each;
// the goal is that lookups get at most 3 x slower from 10^3 to 10^5 samples.
// Then a closed room (six white walls lit by their ambient) rendered with the
// pretrace at 64 x 64 and 128 x 128, with the gathers of each; four times the
// pixels should need at most 1.5 x the gathers. Run by hand:
// bench_radiosity_cache.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/planes.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/octree.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

void Default_Radiosity_Settings() {
    Init_Options();
    Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
    r.Enabled = 1;
    r.Set_Error_Bound = r.Error_Bound;
}

// Seconds per lookup over 10^5 lookups in a cache of n samples.
double Lookup_Seconds(int n) {
    Default_Radiosity_Settings();
    std::mt19937 random(n);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0), distance(0.1, 2.0);
    for (int i = 0; i < n; i++) {
        auto* block = static_cast<Octree_Block*>(VYR_MALLOC(sizeof(Octree_Block), "octree block"));
        std::memset(block, 0, sizeof *block);
        block->Point = Vector{coordinate(random), coordinate(random), coordinate(random)};
        block->Normal = Vector{0.0, 0.0, 1.0};
        block->To_Nearest_Surface = Vector{0.0, 0.0, 1.0};
        block->Illuminance = RGB_Colour{0.5f, 0.5f, 0.5f};
        block->Harmonic_Mean_Distance = block->Nearest_Distance = static_cast<float>(distance(random));
        block->Bounce_Depth = 1;
        Octree_Insert(Radiosity_Cache, block,
                      Octree_Index(block->Point, block->Harmonic_Mean_Distance * 1.8));
    }
    constexpr int LOOKUPS = 100000;
    Radiosity_Level = 1;
    RGB_Colour colour{};
    long found = 0;
    const auto start = bench::Clock::now();
    for (int i = 0; i < LOOKUPS; i++)
        found += Average_Radiosity_Samples(Vector{coordinate(random), coordinate(random), coordinate(random)},
                                           Vector{0.0, 0.0, 1.0}, colour);
    const double seconds = bench::Seconds_Since(start);
    // The blocks a lookup weighs: those of its level in the cells it visits.
    long weighed = 0;
    for (int i = 0; i < 1000; i++)
        Octree_Traverse_Near(
            Radiosity_Cache, Vector{coordinate(random), coordinate(random), coordinate(random)}, 1,
            [](Octree_Block*, void* count) {
                ++*static_cast<long*>(count);
                return 1;
            },
            &weighed);
    Octree_Free(Radiosity_Cache);
    std::printf("  %6d samples: %8.1f ns/lookup (%.2f samples found, %.1f weighed on average)\n", n,
                seconds / LOOKUPS * 1e9, double(found) / LOOKUPS, weighed / 1000.0);
    return seconds / LOOKUPS;
}

void Add_Wall(const Vector& normal, double offset, Texture* texture) {
    Plane* wall = Create_Plane();
    wall->Unit_Normal = normal;
    wall->Plane_Offset = offset;
    wall->Surface_Texture = Copy_Textures(texture);
    Compute_Plane_BBox(wall);
    wall->Sibling = Parsed_Scene.Objects;
    Parsed_Scene.Objects = wall;
}

// Gathers of one frame of the room at side x side.
int Room_Gathers(int side, const std::string& scene_name) {
    Default_Radiosity_Settings();
    Render_Options& o = Current_Options;
    o.Quality = 9;
    o.Quality_Flags = Quality_Values[9];
    o.Option_Flags &=
        ~(ANTIALIAS | JITTER | USE_VISTA_BUFFER | USE_LIGHT_BUFFER | CONTINUE_TRACE | DISKWRITE | DISPLAY);
    o.Start_Row = o.Start_Column = 0;
    o.End_Row = o.End_Column = side;
    std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "%s", scene_name.c_str());
    Clear_Statistics(Stats);
    Initialize_Noise();
    Parsed_Scene.Screen_Width = Parsed_Scene.Screen_Height = side;
    Scene_Default_Camera = Create_Camera();
    Reset_Scene_Defaults();
    Texture* white = Create_Texture();
    white->Pigment = Create_Pigment();
    white->Pigment->Type = PLAIN_PATTERN;
    white->Pigment->Colour_Value = Colour{0.8f, 0.8f, 0.8f, 0.0f, 0.0f};
    white->Finish = Create_Finish();
    white->Finish->Ambient = RGB_Colour{0.2f, 0.2f, 0.2f};
    // Walls 4 units away on each side, the camera at the origin looking +z.
    Add_Wall(Vector{0, 1, 0}, -4, white);
    Add_Wall(Vector{0, -1, 0}, -4, white);
    Add_Wall(Vector{1, 0, 0}, -4, white);
    Add_Wall(Vector{-1, 0, 0}, -4, white);
    Add_Wall(Vector{0, 0, 1}, -4, white);
    Add_Wall(Vector{0, 0, -1}, -4, white);
    Destroy_Textures(white);
    Create_Frame_Queue();
    Init_Shading_Storage();
    Start_Radiosity();
    Initialize_Renderer();
    Radiosity_Pretrace(1, 1);
    Render_Sampling_Method_1();
    const int gathers = Radiosity_Samples_Computed;
    Finish_Radiosity();
    Free_Renderer_Buffers();
    Free_Shading_Storage();
    Destroy_Frame_BBox_Tree();
    Destroy_Frame_Queue();
    Free_Parsed_Scene();
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
    Destroy_Istack_Pool();
    Free_Noise_Tables();
    std::printf("  %3d x %-3d: %6d gathers, %6.0f reused\n", side, side, gathers, double(Radiosity_Samples_Reused));
    return gathers;
}

}  // namespace

int main() {
    vyr_base::DefaultPlatformBase platform;
    std::printf("sample cache lookups\n");
    const double small = Lookup_Seconds(1000);
    Lookup_Seconds(10000);
    const double large = Lookup_Seconds(100000);
    std::printf("  10^5 / 10^3 samples: %.2f x (goal at most 3 x)\n", large / small);

    char directory[] = "/tmp/vyr_radiosity_bench_XXXXXX";
    if (!mkdtemp(directory)) return 1;
    const std::string scene = std::string(directory) + "/room";
    std::printf("closed room with the pretrace\n");
    const int coarse = Room_Gathers(64, scene);
    const int fine = Room_Gathers(128, scene);
    std::printf("  128 / 64: %.2f x the gathers (goal at most 1.5 x)\n", double(fine) / coarse);
    std::remove((scene + ".rca").c_str());
    rmdir(directory);
    return 0;
}
