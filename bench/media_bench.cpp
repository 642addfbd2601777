// The cost of sampling media along a ray segment: Simulate_Media segments
// per second for constant and pigment-density (bozo) media, sample methods
// 1, 2 and 3, 1 to 64 samples per interval, without lights and with one
// scattering point light (shadows off: the light always reaches the media);
// a constant light ray; and the engine allocator's growth after the first
// segment. Each figure is the best of three runs of 0.3 s. Prints a
// Markdown table. Run by hand: bench_media_bench.
#include <cstdio>
#include <initializer_list>

#include "bench/bench_clock.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/media.h"
#include "render/point.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"

namespace {

// Figures of one Measure run; Run keeps the fastest of three as a whole.
struct Result {
    double segments_per_second;
    double samples_per_segment;
    // Signed, so that a fall in allocated memory shows as a negative number.
    long long bytes_after_first;
};

// The caller owns the result; Measure destroys it. Equal minimum and maximum ask for the same
// sample count in every interval.
Media* Make_Media(bool density, int method, int samples) {
    Media* media = Create_Media();
    media->intervals = 4;
    media->min_samples = media->max_samples = samples;
    media->sample_method = method;
    media->absorption = Colour{0.05f, 0.05f, 0.05f, 0, 0};
    media->scattering = Colour{0.05f, 0.05f, 0.05f, 0, 0};
    media->emission = Colour{0.01f, 0.01f, 0.01f, 0, 0};
    if (density) {
        media->density = Create_Pigment();
        media->density->Type = BOZO_PATTERN;
    }
    // Comes after all the settings, the density included, so that it sees the finished media.
    Post_Process_Media(media);
    return media;
}

Result Measure(bool density, int method, int samples, int light_ray) {
    Media* media = Make_Media(density, method, samples);
    // The list ends with a null pointer, so this one holds a single media.
    Media* lists[2] = {media, nullptr};
    Ray ray;
    ray.Origin = Vector{0, 0, 0};
    ray.Direction = Vector{0, 0, 1};
    Initialize_Ray_Interior_Stack(&ray, 0);
    Intersection hit;
    // With the unit direction along z, the segment runs from the origin to (0, 0, 10). The point
    // light at (0, 10, 5) stands level with its middle.
    hit.Depth = 10;
    hit.Hit_Object = nullptr;
    Colour colour = {1, 1, 1, 0, 1};
    // An untimed first call, so that what it allocates is already in the baselines for memory and
    // samples taken next.
    Simulate_Media(lists, &ray, &hit, &colour, light_ray);
    const uint32_t in_use = mem_usage_current();
    const unsigned long long samples_before = Stats[STAT_MEDIA_SAMPLES];
    int segments = 0;
    const auto start = bench::Clock::now();
    double elapsed = 0;
    do {
        // The clock is read once per 50 segments, which keeps its cost out of the figure. A run
        // therefore ends up to one batch after 0.3 s.
        for (int i = 0; i < 50; i++, segments++) {
            // The call receives the colour by pointer, so each segment starts again from the same
            // white.
            colour = Colour{1, 1, 1, 0, 1};
            Simulate_Media(lists, &ray, &hit, &colour, light_ray);
        }
        elapsed = bench::Seconds_Since(start);
    } while (elapsed < 0.3);
    Result result;
    // Divides by the time really taken, not by the nominal 0.3 s.
    result.segments_per_second = segments / elapsed;
    result.samples_per_segment = static_cast<double>(Stats[STAT_MEDIA_SAMPLES] - samples_before) / segments;
    // Read before Destroy_Media, whose releases would otherwise hide growth.
    result.bytes_after_first = static_cast<long long>(mem_usage_current()) - in_use;
    Destroy_Media(media);
    return result;
}

void Run(const char* lights, bool density, int light_ray) {
    for (int method = 1; method <= 3; method++) {
        // Starts again for each method, so that a cost never compares two methods.
        double previous = 0;
        for (int samples : {1, 2, 4, 8, 16, 32, 64}) {
            // The best of three, against the noise of a shared machine.
            Result r = Measure(density, method, samples, light_ray);
            // The whole result is replaced, so samples and bytes belong to the fastest run; the
            // bytes are not the largest of the three.
            for (int pass = 0; pass < 2; pass++) {
                const Result again = Measure(density, method, samples, light_ray);
                if (again.segments_per_second > r.segments_per_second) r = again;
            }
            // The ratio of the rates is the ratio of the times: from 1000 to 500 segments per
            // second gives 2.00. The first row of a method has no predecessor and skips the
            // division.
            const double cost = previous > 0 ? previous / r.segments_per_second : 0;
            std::printf("| %s | %s | %d | %d | %.0f | %.1f | %s%.2f | %lld |\n", density ? "bozo density" : "constant",
                        lights, method, samples, r.segments_per_second, r.samples_per_segment,
                        previous > 0 ? "" : "-", previous > 0 ? cost : 0.0, r.bytes_after_first);
            previous = r.segments_per_second;
            // Light rays are measured with one sample only, giving one row per method.
            if (light_ray) break;
        }
    }
}

}  // namespace

int main() {
    Current_Options.Language_Version = 361;
    Current_Options.Quality_Flags = Quality_Values[9] & ~QUALITY_SHADOWS;
    Parsed_Scene.Screen_Width = Parsed_Scene.Screen_Height = 1;
    Scene_Default_Camera = Create_Camera();
    Reset_Scene_Defaults();
    Initialize_Default_Colour_Maps();
    Init_Shading_Storage();
    std::printf("| density | lights | method | samples | segments/s | samples/segment | "
                "cost of doubling | bytes after first |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
    Run("none", false, 0);
    Run("none", true, 0);
    Run("constant light ray", false, 1);

    Light_Source* light = Create_Light_Source();
    light->centre = Vector{0, 10, 5};
    // The same light heads both the object list and the list of light sources.
    Parsed_Scene.Objects = light;
    Parsed_Scene.Light_Sources = light;
    Parsed_Scene.Number_Of_Light_Sources = 1;
    // The shading storage was set up while the scene had no light, so it is made again now that
    // the count is 1.
    Free_Shading_Storage();
    Init_Shading_Storage();
    Run("one point light", false, 0);
    Run("one point light", true, 0);
    Free_Shading_Storage();
    Free_Parsed_Scene();
    return 0;
}
