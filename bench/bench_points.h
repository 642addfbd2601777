// Shared by the texture benchmarks: the fixed point sets and the measurement
// of one call over them (calls per second and engine bytes allocated).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/vector.h"
#include "shell/vyr_mem.h"

namespace bench {

constexpr int POINT_COUNT = 1000000;

// Fixed points in [-50, 50)³ from a fixed linear congruential sequence.
inline std::vector<Vector> Fixed_Points() {
    std::vector<Vector> points(POINT_COUNT);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 * 100.0 - 50.0;
    };
    for (Vector& p : points) p = Vector{next(), next(), next()};
    return points;
}

// Points along a slow line: consecutive points mostly share a unit cell.
inline std::vector<Vector> Coherent_Points() {
    std::vector<Vector> points(POINT_COUNT);
    for (int i = 0; i < POINT_COUNT; i++) points[i] = Vector{i * 1e-4, 0.37 + i * 3e-5, -2.5 + i * 7e-6};
    return points;
}

inline volatile double Sink;

// Prints calls per second, time per call and the engine bytes allocated
// while call ran over every point.
template <class F>
void Measure(const char* name, const std::vector<Vector>& points, F&& call, int name_width = 32) {
    const uint32_t bytes_before = mem_usage_current();
    double sum = 0.0;
    const auto start = Clock::now();
    for (const Vector& p : points) sum += call(p);
    const double seconds = Seconds_Since(start);
    Sink = sum;
    std::printf("%-*s %8.2f M calls/s  %7.1f ns/call  allocated %+d bytes\n", name_width, name,
                points.size() / seconds / 1e6, seconds / points.size() * 1e9,
                static_cast<int>(mem_usage_current() - bytes_before));
}

}  // namespace bench
