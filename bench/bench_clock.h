// Shared by the benchmarks: the monotonic clock they time with, the
// seconds passed since a point of it, and the process's processor time.
#pragma once
#include <chrono>
#include <ctime>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds_Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the process (user and system), so that time spent
// descheduled on a loaded machine does not count.
inline double Cpu_Seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

}  // namespace bench
