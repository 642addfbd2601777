// Calls per second of the noise functions and of a few pattern kinds over a
// million fixed points, and the engine allocations made while they run
// (the goal is none). Run by hand: build/release/bench/bench_noise_bench.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "shell/render_options.h"
#include "bench/bench_points.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/warps.h"

namespace {

using bench::Measure;
using bench::Coherent_Points;
using bench::Fixed_Points;
using bench::POINT_COUNT;

// Owns a pattern for the length of main: the fields get their defaults first, then the kind is
// set, so the defaults cannot overwrite it.
struct Bench_Pattern {
    TPattern pattern;
    explicit Bench_Pattern(int kind) {
        Init_TPat_Fields(&pattern);
        pattern.Type = static_cast<unsigned short>(kind);
    }
    ~Bench_Pattern() { Destroy_TPat_Fields(&pattern); }
};

}  // namespace

int main() {
    Current_Options.Language_Version = 360;
    Current_Options.Noise_Generator = 2;
    // Has to come before the first noise call; Free_Noise_Tables is its counterpart at the end.
    Initialize_Noise();
    // Both point sets are made once and shared, so the rows of the table compare the functions on
    // equal input.
    const std::vector<Vector> points = Fixed_Points();
    const std::vector<Vector> coherent = Coherent_Points();
    std::printf("%d fixed points in [-50, 50)^3, language version 3.60\n", POINT_COUNT);

    Bench_Pattern bozo(BOZO_PATTERN);
    for (int generator = 1; generator <= 3; generator++) {
        // Assigning, not or-ing, clears the bits of the generator before; or-ing 2 onto 1 would
        // select 3.
        bozo.pattern.Flags = static_cast<unsigned short>(generator << NOISE_GENERATOR_SHIFT);
        char name[64];
        std::snprintf(name, sizeof name, "Noise, generator %d", generator);
        Measure(name, points, [&](const Vector& p) { return Noise(p, &bozo.pattern); });
    }
    // The loop left generator 3 selected. Going back to 2 makes this row comparable with the
    // second row above, so that only the order of the points differs.
    bozo.pattern.Flags = static_cast<unsigned short>(2 << NOISE_GENERATOR_SHIFT);
    Measure("Noise, generator 2, along a line", coherent,
            [&](const Vector& p) { return Noise(p, &bozo.pattern); });
    Measure("DNoise", points, [](const Vector& p) {
        // DNoise answers through its first argument, and the x component serves as the number the
        // measured function returns.
        Vector v;
        DNoise(v, p);
        return v.x;
    });
    Measure("DNoise, along a line", coherent, [](const Vector& p) {
        Vector v;
        DNoise(v, p);
        return v.x;
    });
    // This warp is handed straight to Turbulence and belongs to no pattern, so main has to destroy
    // it itself.
    Turbulence_Warp* turbulence = static_cast<Turbulence_Warp*>(Create_Warp(CLASSIC_TURB_WARP));
    turbulence->Octaves = 6;
    Measure("Turbulence, 6 octaves", points,
            [&](const Vector& p) { return Turbulence(p, turbulence, nullptr); });

    Bench_Pattern granite(GRANITE_PATTERN);
    Measure("Evaluate_TPat granite", points,
            [&](const Vector& p) { return Evaluate_TPat(&granite.pattern, &p, nullptr); });

    Bench_Pattern wood(WOOD_PATTERN);
    wood.pattern.Wave_Type = TRIANGLE_WAVE;
    // This warp hangs on the pattern instead. Warps holds it by its base type, hence the cast to
    // reach the turbulence vector; the octaves stay as Create_Warp set them.
    wood.pattern.Warps = Create_Warp(CLASSIC_TURB_WARP);
    static_cast<Turbulence_Warp*>(wood.pattern.Warps)->Turbulence_Vector = Vector{0.1, 0.1, 0.1};
    Measure("Evaluate_TPat wood", points,
            [&](const Vector& p) { return Evaluate_TPat(&wood.pattern, &p, nullptr); });

    Bench_Pattern crackle(CRACKLE_PATTERN);
    crackle.pattern.Type_Data.Crackle.Form = Vector{-1, 1, 0};
    crackle.pattern.Type_Data.Crackle.Metric = Vector{2, 2, 2};
    // The first evaluation makes the cache; it is not part of the count.
    Evaluate_TPat(&crackle.pattern, &points[0], nullptr);
    Measure("Evaluate_TPat crackle", points,
            [&](const Vector& p) { return Evaluate_TPat(&crackle.pattern, &p, nullptr); });
    // Uses the same pattern object as the row above, so it starts with the cache that run left
    // behind.
    Measure("Evaluate_TPat crackle, line", coherent,
            [&](const Vector& p) { return Evaluate_TPat(&crackle.pattern, &p, nullptr); });

    Bench_Pattern cells(CELLS_PATTERN);
    Measure("Evaluate_TPat cells", points,
            [&](const Vector& p) { return Evaluate_TPat(&cells.pattern, &p, nullptr); });

    // The Bench_Pattern objects are destroyed only when main returns, after the noise tables have
    // gone, so their clean-up must not need the tables.
    Destroy_Warps(turbulence);
    Free_Noise_Tables();
    return 0;
}
