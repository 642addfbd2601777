// Shared by the benchmarks: the monotonic clock they time with and the
// seconds passed since a point of it.
#pragma once
#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds_Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
