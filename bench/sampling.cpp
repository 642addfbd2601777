// The cost of the sampling methods: a uniform 512×512 image (background
// only) and the fixed scene (a blue sphere on an orange background, default
// camera) rendered at Quality 0 without a file by method 1 without
// antialiasing, method 1 at depth 3, method 2 at depth 3 and focal blur of 10
// samples, and method 1 with the render-time histogram. Prints samples per
// pixel, time per pixel (best of three frames) and the ratios the renderer
// aims at. Run by hand: bench_sampling.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/histogra.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

constexpr int SIDE = 512;

// METHOD_2_DEPTH_3 alone calls another sampling function. The other four go through
// Render_Sampling_Method_1 and differ only in the options or camera settings made beforehand.
enum class Way { METHOD_1, METHOD_1_DEPTH_3, METHOD_2_DEPTH_3, FOCAL_BLUR_10, METHOD_1_HISTOGRAM };

struct Way_Name {
    Way way;
    const char* name;
};
// METHOD_1 has to stay first, because main takes its time as the divisor for the ratio printed on
// each row.
const Way_Name Ways[] = {
    {Way::METHOD_1, "method 1, no antialiasing"},
    {Way::METHOD_1_DEPTH_3, "method 1, depth 3"},
    {Way::METHOD_2_DEPTH_3, "method 2, depth 3"},
    {Way::FOCAL_BLUR_10, "focal blur, 10 samples"},
    {Way::METHOD_1_HISTOGRAM, "method 1 with histogram"},
};

// Scene_Default_Camera is created before the reset, and Parsed_Scene.Camera is used after it
// without being assigned here, so this relies on the reset having supplied a camera. Colours,
// camera changes and objects must follow the reset.
void Build_Scene(bool sphere, bool blur) {
    Parsed_Scene.Screen_Width = SIDE;
    Parsed_Scene.Screen_Height = SIDE;
    Scene_Default_Camera = Create_Camera();
    Reset_Scene_Defaults();
    Parsed_Scene.Background_Colour = Colour{1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    Parsed_Scene.Antialias_Threshold = 0.3;
    if (blur) {
        Parsed_Scene.Camera->Aperture = 0.5;
        Parsed_Scene.Camera->Blur_Samples = 10;
        Parsed_Scene.Camera->Focal_Distance = 3.0;
    }
    if (!sphere) return;
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = Colour{0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    Sphere* ball = Create_Sphere();
    ball->Centre = Vector{0.0, 0.0, 3.0};
    ball->Radius = 1.0;
    ball->Surface_Texture = texture;
    // The box is computed from Centre and Radius, so both must be set by now.
    Compute_Sphere_BBox(ball);
    Parsed_Scene.Objects = ball;
}

// Undoes the set-up of one frame. The default camera pointer is cleared because Build_Scene makes
// a new camera for each frame.
void Free_Scene() {
    Free_Renderer_Buffers();
    Destroy_Histogram();
    Free_Shading_Storage();
    Destroy_Frame_BBox_Tree();
    Destroy_Frame_Queue();
    Free_Parsed_Scene();
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
    Destroy_Istack_Pool();
}

struct Result {
    double samples_per_pixel;
    double seconds_per_pixel;
};

// One frame; its samples per pixel and time per pixel.
Result Render(Way way, bool sphere) {
    Init_Options();
    Render_Options& o = Current_Options;
    o.Quality = 0;
    o.Quality_Flags = Quality_Values[0];
    // Clears whatever Init_Options may have switched on, so that each way starts from the same
    // flags; ANTIALIAS is put back below for the two depth 3 ways only.
    o.Option_Flags &= ~(ANTIALIAS | JITTER | USE_VISTA_BUFFER | USE_LIGHT_BUFFER | CONTINUE_TRACE | DISKWRITE);
    o.Antialias_Depth = 3;
    o.Start_Row = o.Start_Column = 0;
    o.End_Row = o.End_Column = SIDE;
    if (way == Way::METHOD_1_DEPTH_3 || way == Way::METHOD_2_DEPTH_3) o.Option_Flags |= ANTIALIAS;
    if (way == Way::METHOD_1_HISTOGRAM) {
        o.Histogram = 1;
        o.Histogram_Grid_X = 16;
        o.Histogram_Grid_Y = 16;
    }
    // Without this the sample count would carry over from earlier frames and inflate samples per
    // pixel.
    Clear_Statistics(Stats);
    Initialize_Noise();
    Build_Scene(sphere, way == Way::FOCAL_BLUR_10);
    Create_Frame_Queue();
    Init_Shading_Storage();
    Initialize_Renderer();
    // The clock starts after the scene, queue, storage and renderer are ready, and is read before
    // anything is freed, so only the sampling call is timed.
    const auto start = bench::Clock::now();
    if (way == Way::METHOD_2_DEPTH_3)
        Render_Sampling_Method_2();
    else
        Render_Sampling_Method_1();
    const double seconds = bench::Seconds_Since(start);
    const double pixels = double(SIDE) * SIDE;
    // Both figures are divided by 512 × 512 = 262144 pixels, so 524288 counted samples give 2.00
    // samples per pixel.
    Result result = {Stats[STAT_SAMPLES] / pixels, seconds / pixels};
    Free_Scene();
    Free_Noise_Tables();
    return result;
}

// Returns the whole result of the fastest frame, so the sample count and the time come from the
// same frame.
Result Best_Of_Three(Way way, bool sphere) {
    Result best = Render(way, sphere);
    for (int pass = 1; pass < 3; pass++) {
        const Result r = Render(way, sphere);
        if (r.seconds_per_pixel < best.seconds_per_pixel) best = r;
    }
    return best;
}

}  // namespace

int main() {
    vyr_base::DefaultPlatformBase platform;
    for (bool sphere : {false, true}) {
        std::printf("%s, %d x %d\n", sphere ? "fixed scene" : "uniform image", SIDE, SIDE);
        // Starts again for each scene, so ratios compare ways within one scene. If method 1 takes
        // 50 ns per pixel and another way 200 ns, the latter prints as 4.00.
        double plain = 0.0;
        Result results[5];
        int i = 0;
        for (const Way_Name& w : Ways) {
            const Result r = Best_Of_Three(w.way, sphere);
            results[i++] = r;
            if (w.way == Way::METHOD_1) plain = r.seconds_per_pixel;
            std::printf("  %-28s %6.2f samples/pixel  %7.1f ns/pixel  %5.2f x method 1\n", w.name, r.samples_per_pixel,
                        r.seconds_per_pixel * 1e9, r.seconds_per_pixel / plain);
        }
    }
    return 0;
}
