// Photon maps: gathers of the 100 nearest photons per second over 10^4, 10^5
// and 10^6 random photons against a brute-force search, the time of the
// kd-tree build, and the engine bytes allocated while gathering. Gathers
// start from the radius that holds about 100 photons, as shading's do from
// the map's gather radius; the time from radius 1 (the whole map) is shown
// beside it.
// Goals: time per gather at most triples from 10^4 to 10^6; at 10^5 at least
// 100 times brute force; sorting 10^6 at most 15 times sorting 10^5; no
// allocation per gather.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_clock.h"
#include "render/photons.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

constexpr int MAX_GATHER = 100;
constexpr int QUERIES = 10000;
// Brute force is slow: fewer queries, scaled up.
constexpr int BRUTE_QUERIES = 200;

volatile double Sink;

uint64_t Lcg_State = 0x9e3779b97f4a7c15ull;
float Next_Unit() {
    Lcg_State = Lcg_State * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(static_cast<double>(Lcg_State >> 11) / 9007199254740992.0);
}

// The photons lie on a surface (the unit square of the plane y = 0), as a
// surface map's do, or fill the unit cube, as a media map's do.
enum class Layout { SURFACE, VOLUME };

// Fresh maps holding count random photons; the seconds the kd-tree build
// took.
double Fill_And_Sort(int count, Layout layout) {
    Set_Photon_Defaults();
    Photon_Settings.max_gather = MAX_GATHER;
    Allocate_Photon_Maps();
    Photon_Map* map = &Photon_Settings.surface_map;
    for (int i = 0; i < count; i++) {
        Photon* p = Allocate_Photon(map);
        const float x = Next_Unit(), z = Next_Unit();
        const float y = layout == Layout::VOLUME ? Next_Unit() : 0.0f;
        *p = Photon{{x, y, z}, {0, 0, 0, 0}, 0, 0, 0, 0};
    }
    const auto start = Clock::now();
    Sort_Photons(map);
    return Seconds_Since(start);
}

// The squared distance of the max_gather-th nearest photon, by looking at
// every photon.
double Brute_Force(const Photon_Map* map, const Vector& q, std::vector<double>& dist2) {
    for (int i = 0; i < map->count; i++) {
        const Photon* p = Photon_At(map, i);
        const double dx = p->Loc[0] - q.x, dy = p->Loc[1] - q.y, dz = p->Loc[2] - q.z;
        dist2[i] = dx * dx + dy * dy + dz * dz;
    }
    std::nth_element(dist2.begin(), dist2.begin() + (MAX_GATHER - 1), dist2.begin() + map->count);
    return dist2[MAX_GATHER - 1];
}

struct Result {
    double gather_seconds;  // per gather
    double brute_seconds;   // per query
    double sort_seconds;
};

Result Run(int count, Layout layout) {
    Result result;
    result.sort_seconds = Fill_And_Sort(count, layout);
    Photon_Map* map = &Photon_Settings.surface_map;
    std::vector<Vector> queries(QUERIES);
    for (Vector& q : queries) {
        const double x = Next_Unit(), z = Next_Unit();
        q = Vector{x, layout == Layout::VOLUME ? Next_Unit() : 0.0, z};
    }

    // Shading gathers within the map's gather radius, which holds about
    // max_gather photons: the disc or ball of that many.
    const double radius = layout == Layout::VOLUME ? std::cbrt(3.0 * MAX_GATHER / (4.0 * M_PI * count))
                                                   : std::sqrt(MAX_GATHER / (M_PI * count));
    const uint32_t bytes_before = mem_usage_current();
    double sum = 0.0;
    auto start = Clock::now();
    for (const Vector& q : queries) {
        double r = radius;
        sum += Gather_Photons(&q, radius, &r, nullptr, 0, map) + r;
    }
    result.gather_seconds = Seconds_Since(start) / QUERIES;
    start = Clock::now();
    for (const Vector& q : queries) {
        double r = 1.0;
        sum += Gather_Photons(&q, 1.0, &r, nullptr, 0, map) + r;
    }
    const double whole_map_seconds = Seconds_Since(start) / QUERIES;
    const int allocated = static_cast<int>(mem_usage_current() - bytes_before);

    std::vector<double> dist2(count);
    start = Clock::now();
    for (int i = 0; i < BRUTE_QUERIES; i++) sum += Brute_Force(map, queries[i], dist2);
    result.brute_seconds = Seconds_Since(start) / BRUTE_QUERIES;
    Sink = sum;

    std::printf("%8d photons: sort %7.2f ms  gather %6.2f us (%7.0f /s; radius 1: %6.2f us)  brute force %8.1f us  "
                "speed-up %6.1f  allocated while gathering %+d bytes\n",
                count, result.sort_seconds * 1e3, result.gather_seconds * 1e6, 1.0 / result.gather_seconds,
                whole_map_seconds * 1e6, result.brute_seconds * 1e6, result.brute_seconds / result.gather_seconds,
                allocated);
    Release_Photon_Maps();
    return result;
}

}  // namespace

int main() {
    Init_Options();
    for (Layout layout : {Layout::SURFACE, Layout::VOLUME}) {
        std::printf("%s\n", layout == Layout::SURFACE ? "Photons on a surface (a surface map)"
                                                      : "Photons in a volume (a media map)");
        const Result small = Run(10000, layout);
        const Result middle = Run(100000, layout);
        const Result large = Run(1000000, layout);
        const double growth = large.gather_seconds / small.gather_seconds;
        const double speedup = middle.brute_seconds / middle.gather_seconds;
        const double sort_ratio = large.sort_seconds / middle.sort_seconds;
        std::printf("  gather time 10^6 / 10^4: %.2f (goal <= 3)   %s\n", growth, growth <= 3.0 ? "met" : "MISSED");
        std::printf("  speed-up at 10^5:        %.1f (goal >= 100) %s\n", speedup,
                    speedup >= 100.0 ? "met" : "MISSED");
        std::printf("  sort time 10^6 / 10^5:   %.2f (goal <= 15)  %s\n", sort_ratio,
                    sort_ratio <= 15.0 ? "met" : "MISSED");
    }
    Set_Photon_Defaults();
    return 0;
}
