// Benchmark of tracing pixels: the random sphere scenes of the bounding
// benchmark (10^3 to 10^5 textured spheres) seen by the default camera from
// the middle of the cube, 256×256 pixels through Trace_Pixel, against the
// bare Intersect_BBox_Tree walk of the same camera rays. Prints rays per
// second of both (each the best of three passes), their ratio, and the
// engine bytes allocated (in use and peak) after the first row, and a hash
// of the image's colours.
// Run by hand: bench_trace_core.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/point.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "sphere_scenes.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int SIDE = 256;

Texture* Grey_Texture() {
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = Colour{0.7f, 0.7f, 0.7f, 0.0f, 0.0f};
    return texture;
}

volatile double Sink;

void Run(int n) {
    std::mt19937_64 random(1000003u * n);
    bench::Scene scene = bench::Make_Scene(n, false, random);
    for (Object* object : scene.objects) object->Surface_Texture = Grey_Texture();
    Init_Shading_Storage();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Initialize_Renderer();

    // The camera rays of every pixel, for the bare walk.
    std::vector<Ray> rays(SIDE * SIDE);
    for (int y = 0; y < SIDE; y++)
        for (int x = 0; x < SIDE; x++) create_ray(&rays[y * SIDE + x], x, y, 0);

    double walk_seconds = INFINITY;
    for (int pass = 0; pass < 3; pass++) {
        double sum = 0;
        const Clock::time_point start = Clock::now();
        for (const Ray& ray : rays) {
            Intersection best;
            best.Depth = BOUND_HUGE;
            Object* object = nullptr;
            Intersect_BBox_Tree(Scene_BBox_Root, &ray, &best, &object, 0);
            sum += best.Depth;
        }
        walk_seconds = std::fmin(walk_seconds, Seconds_Since(start));
        Sink = sum;
    }

    double pixel_seconds = INFINITY;
    long long bytes_after_first_row = 0, peak_after_first_row = 0;
    // FNV-1a over the bytes of every pixel's colour: the same figure before
    // and after a change to the walk shows the same image.
    uint64_t image_hash = 14695981039346656037ull;
    for (int pass = 0; pass < 3; pass++) {
        Colour colour, work;
        double sum = 0;
        const Clock::time_point start = Clock::now();
        uint32_t in_use = 0, peak = 0;
        for (int y = 0; y < SIDE; y++) {
            for (int x = 0; x < SIDE; x++) {
                Trace_Pixel(x, y, &colour, &work);
                sum += colour.Red;
                if (pass == 0) {
                    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&colour);
                    for (size_t i = 0; i < sizeof colour; i++)
                        image_hash = (image_hash ^ bytes[i]) * 1099511628211ull;
                }
            }
            if (y == 0) {
                in_use = mem_usage_current();
                peak = mem_usage_peak();
            }
        }
        pixel_seconds = std::fmin(pixel_seconds, Seconds_Since(start));
        bytes_after_first_row = std::max(bytes_after_first_row, static_cast<long long>(mem_usage_current()) - in_use);
        peak_after_first_row = std::max(peak_after_first_row, static_cast<long long>(mem_usage_peak()) - peak);
        Sink = sum;
    }

    const double rays_count = SIDE * SIDE;
    std::printf("| %6d | %10.0f | %10.0f | %5.2f | %+lld | %+lld | %016llx |\n", n,
                rays_count / pixel_seconds, rays_count / walk_seconds,
                pixel_seconds / walk_seconds, bytes_after_first_row, peak_after_first_row,
                static_cast<unsigned long long>(image_hash));
    std::fflush(stdout);

    Free_Renderer_Buffers();
    Destroy_Frame_BBox_Tree();
    Free_Shading_Storage();
    Free_Parsed_Scene();
}

}  // namespace

int main() {
    Current_Options.Bounding = 1;
    Current_Options.Bounding_Threshold = 25;
    Current_Options.Language_Version = 361;
    Current_Options.Quality_Flags = Quality_Values[9];
    Parsed_Scene.Screen_Width = SIDE;
    Parsed_Scene.Screen_Height = SIDE;
    Scene_Default_Camera = Create_Camera();
    Create_Frame_Queue();
    std::printf("| spheres | Trace_Pixel rays/s | walk rays/s | time ratio | bytes after row 1 | peak after row 1 | image hash |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int n : {1000, 10000, 100000}) Run(n);
    Destroy_Frame_Queue();
    Destroy_Camera(Scene_Default_Camera);
    Destroy_Istack_Pool();
    return 0;
}
