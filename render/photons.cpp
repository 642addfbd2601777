// Photon maps: the block store of each map, the implicit kd-tree built over
// it, the nearest-photon search shading uses, and the estimation of a map's
// gather radius. Owns both maps' storage inside Photon_Settings, the gather
// heap and direction tables, and the context of the map being sorted or
// searched.
#include "render/photons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Ranges above this many photons report the build's progress.
constexpr int SORT_PROGRESS_RANGE = 1000;
// The radius of the estimation gathers: the whole map.
constexpr double ESTIMATE_RADIUS = 1e7;
// Estimation samples: a twentieth of the map, within these bounds.
constexpr int ESTIMATE_MIN_SAMPLES = 100;
constexpr int ESTIMATE_MAX_SAMPLES = 1000;
constexpr int ESTIMATE_SAMPLE_DIVISOR = 20;
// Samples whose density lies between these fractions of the mean widen the
// estimated radius.
constexpr double SPARSE_DENSITY_FRACTION = 0.7;
constexpr double EMPTY_DENSITY_FRACTION = 0.05;
constexpr double SPARSE_WIDENING = 20.0;
// The stretch of a photon's squared distance by its offset along the normal.
constexpr double NORMAL_STRETCH = 16.0;

// The photon the kd-tree build has reached ("CPCn").
int Sort_Progress;

// The search state, global so that the recursion passes only its range.
struct Gather_Context {
    const Photon_Map* map;
    double point[3];
    double radius2;
    double radius;
    double normal[3];
    double normal_weight;
    int found;
    int max_gather;
};
Gather_Context Search;

double Coordinate(const Photon_Map* map, int i, int axis) { return Photon_At(map, i)->Loc[axis]; }

void Swap_Photons(const Photon_Map* map, int a, int b) {
    Photon t = *Photon_At(map, a);
    *Photon_At(map, a) = *Photon_At(map, b);
    *Photon_At(map, b) = t;
}

// Moves the photon of rank k (on axis) of lo .. hi to position k, smaller
// ones before it and larger ones after it (quickselect around a median of
// three).
void Select_Median_Photon(const Photon_Map* map, int lo, int hi, int axis, int k) {
    while (lo < hi) {
        if (hi == lo + 1) {
            if (Coordinate(map, lo, axis) > Coordinate(map, hi, axis)) Swap_Photons(map, lo, hi);
            return;
        }
        Swap_Photons(map, (lo + hi) / 2, lo + 1);
        if (Coordinate(map, lo + 1, axis) > Coordinate(map, hi, axis)) Swap_Photons(map, lo + 1, hi);
        if (Coordinate(map, lo, axis) > Coordinate(map, hi, axis)) Swap_Photons(map, lo, hi);
        if (Coordinate(map, lo + 1, axis) > Coordinate(map, lo, axis)) Swap_Photons(map, lo + 1, lo);
        // Now lo + 1 <= lo <= hi: both scans stop inside the range.
        const float pivot = Coordinate(map, lo, axis);
        int i = lo + 1;
        int j = hi;
        for (;;) {
            do i++; while (Coordinate(map, i, axis) < pivot);
            do j--; while (Coordinate(map, j, axis) > pivot);
            if (j < i) break;
            Swap_Photons(map, i, j);
        }
        Swap_Photons(map, lo, j);
        if (k < j)
            hi = j - 1;
        else if (k > j)
            lo = j + 1;
        else
            return;
    }
}

void Build_Photon_Tree(const Photon_Map* map, int lo, int hi) {
    while (lo <= hi) {
        if (lo == hi) {
            Photon_At(map, lo)->Axis = 0;
            return;
        }
        float lower[3] = {1e10f, 1e10f, 1e10f};
        float upper[3] = {-1e10f, -1e10f, -1e10f};
        for (int i = lo; i <= hi; i++) {
            const float* p = Photon_At(map, i)->Loc;
            for (int a = 0; a < 3; a++) {
                if (p[a] < lower[a]) lower[a] = p[a];
                if (p[a] > upper[a]) upper[a] = p[a];
            }
        }
        int axis = (upper[0] - lower[0] > upper[1] - lower[1]) ? 0 : 1;
        if (upper[2] - lower[2] > upper[axis] - lower[axis]) axis = 2;

        const int mid = (lo + hi) / 2;
        if (hi - lo > 1) {
            if (hi - lo > SORT_PROGRESS_RANGE) {
                Sort_Progress = hi;
                Send_ProgressUpdate(PROGRESS_SORTING_PHOTONS, 1);
            }
            Select_Median_Photon(map, lo, hi, axis, mid);
        } else if (Coordinate(map, lo, axis) > Coordinate(map, hi, axis)) {
            // A pair is node and right child: the search reaches the child
            // only when it does not lie below the node on the axis.
            Swap_Photons(map, lo, hi);
        }
        Photon_At(map, mid)->Axis = static_cast<int8_t>(axis);
        Build_Photon_Tree(map, lo, mid - 1);
        lo = mid + 1;
    }
}

void Sift_Up(int i) {
    Photon** heap = Photon_Settings.gathered;
    double* dist2 = Photon_Settings.gathered_dist2;
    Photon* photon = heap[i];
    const double d = dist2[i];
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (dist2[parent] >= d) break;
        heap[i] = heap[parent];
        dist2[i] = dist2[parent];
        i = parent;
    }
    heap[i] = photon;
    dist2[i] = d;
}

void Replace_Root(Photon* photon, double d) {
    Photon** heap = Photon_Settings.gathered;
    double* dist2 = Photon_Settings.gathered_dist2;
    const int n = Search.found;
    int i = 0;
    for (;;) {
        int child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && dist2[child + 1] > dist2[child]) child++;
        if (dist2[child] <= d) break;
        heap[i] = heap[child];
        dist2[i] = dist2[child];
        i = child;
    }
    heap[i] = photon;
    dist2[i] = d;
}

void Gather_Range(int lo, int hi) {
    const int mid = (lo + hi) / 2;
    Photon* photon = Photon_At(Search.map, mid);
    const double d[3] = {photon->Loc[0] - Search.point[0], photon->Loc[1] - Search.point[1],
                         photon->Loc[2] - Search.point[2]};
    const int axis = photon->Axis;

    if (d[axis] * d[axis] <= Search.radius2) {
        double dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (Search.normal_weight != 0.0) {
            const double along = d[0] * Search.normal[0] + d[1] * Search.normal[1] + d[2] * Search.normal[2];
            dist2 += Search.normal_weight * std::fabs(along) * dist2 * NORMAL_STRETCH;
        }
        if (dist2 < Search.radius2) {
            if (Search.found < Search.max_gather) {
                Photon_Settings.gathered[Search.found] = photon;
                Photon_Settings.gathered_dist2[Search.found] = dist2;
                Sift_Up(Search.found);
                Search.found++;
                Stats[STAT_PHOTON_PQ_INSERTS]++;
            } else {
                // Until the heap overflows the radius is still the one given,
                // which may reach beyond the farthest photon kept: only a
                // nearer one replaces it.
                if (dist2 < Photon_Settings.gathered_dist2[0]) {
                    Replace_Root(photon, dist2);
                    Stats[STAT_PHOTON_PQ_REMOVES]++;
                }
                Search.radius2 = Photon_Settings.gathered_dist2[0];
                Search.radius = std::sqrt(Search.radius2);
            }
        }
    }

    const double query = Search.point[axis];
    const double node = photon->Loc[axis];
    if (query - node < 0) {
        if (lo < mid && node > query - Search.radius) Gather_Range(lo, mid - 1);
        if (mid < hi && query + Search.radius > node) Gather_Range(mid + 1, hi);
    } else {
        if (mid < hi && node < query + Search.radius) Gather_Range(mid + 1, hi);
        if (lo < mid && query - Search.radius < node) Gather_Range(lo, mid - 1);
    }
}

// The photon density around point from one gather of the map: per area
// for the surface map, per volume for the media map.
double Density_At(Photon_Map* map, const Photon* sample, double radius, int media) {
    const Vector point{sample->Loc[0], sample->Loc[1], sample->Loc[2]};
    double r = radius;
    const int k = Gather_Photons(&point, radius, &r, nullptr, 0, map);
    return media ? 3.0 * k / (4.0 * PI * r * r * r) : k / (PI * r * r);
}

void Empty_Map(Photon_Map* map, const Photon_Map_Settings& settings, int gather_steps) {
    map->blocks = static_cast<Photon**>(VYR_CALLOC(PHOTON_INITIAL_BLOCK_SLOTS, sizeof(Photon*), "photons"));
    map->block_slots = PHOTON_INITIAL_BLOCK_SLOTS;
    map->count = 0;
    map->gather_radius = settings.Gather_Radius;
    map->radius_multiplier = settings.Radius_Multiplier;
    map->max_gather_radius = 0.0;
    map->gather_steps = gather_steps;
}

void Release_Map(Photon_Map* map) {
    if (map->blocks != nullptr) {
        for (int b = 0; b < map->block_slots; b++)
            if (map->blocks[b] != nullptr) VYR_FREE(map->blocks[b]);
        VYR_FREE(map->blocks);
    }
    map->blocks = nullptr;
    map->block_slots = 0;
    map->count = 0;
}

}  // namespace

void Allocate_Photon_Maps() {
    Photon_Settings_Rec& p = Photon_Settings;
    Release_Photon_Maps();
    Empty_Map(&p.surface_map, p.Surface_Map, 2);
    Empty_Map(&p.media_map, p.Media_Map, 1);
    const int slots = std::max(1, p.Max_Gather);
    p.gathered = static_cast<Photon**>(VYR_MALLOC(slots * static_cast<int>(sizeof(Photon*)), "Photon Map Info"));
    p.gathered_dist2 = static_cast<double*>(VYR_MALLOC(slots * static_cast<int>(sizeof(double)), "Photon Map Info"));
    for (int i = 0; i < PHOTON_ANGLE_TABLE_SIZE; i++) {
        const double angle = (i - 127) * PI / 127.0;
        p.sin_table[i] = std::sin(angle);
        p.cos_table[i] = std::cos(angle);
    }
    Sort_Progress = 0;
}

void Release_Photon_Maps() {
    Photon_Settings_Rec& p = Photon_Settings;
    Release_Map(&p.surface_map);
    Release_Map(&p.media_map);
    if (p.gathered != nullptr) VYR_FREE(p.gathered);
    if (p.gathered_dist2 != nullptr) VYR_FREE(p.gathered_dist2);
    p.gathered = nullptr;
    p.gathered_dist2 = nullptr;
}

Photon* Allocate_Photon(Photon_Map* map) {
    const int i = map->count++;
    const int b = i >> PHOTON_BLOCK_SHIFT;
    if (b == map->block_slots) {
        Photon** grown = static_cast<Photon**>(VYR_CALLOC(2 * b, sizeof(Photon*), "photons"));
        std::memcpy(grown, map->blocks, sizeof(Photon*) * b);
        VYR_FREE(map->blocks);
        map->blocks = grown;
        map->block_slots = 2 * b;
    }
    if (map->blocks[b] == nullptr)
        map->blocks[b] = static_cast<Photon*>(VYR_MALLOC(PHOTON_BLOCK_SIZE * sizeof(Photon), "photons"));
    return &map->blocks[b][i & (PHOTON_BLOCK_SIZE - 1)];
}

void Sort_Photons(Photon_Map* map) {
    Send_Progress("Sorting photons", PROGRESS_SORTING_PHOTONS);
    Build_Photon_Tree(map, 0, map->count - 1);
}

int Gather_Photons(const Vector* point, double radius, double* final_radius, const Vector* normal,
                   int use_normal, Photon_Map* map) {
    if (map->count == 0) return 0;
    Search.map = map;
    Search.point[0] = point->x;
    Search.point[1] = point->y;
    Search.point[2] = point->z;
    Search.radius2 = radius * radius;
    Search.radius = radius;
    Search.normal_weight = use_normal ? 1.0 : 0.0;
    if (use_normal) {
        Search.normal[0] = normal->x;
        Search.normal[1] = normal->y;
        Search.normal[2] = normal->z;
    }
    Search.found = 0;
    Search.max_gather = Photon_Settings.Max_Gather;
    if (Search.max_gather > 0) Gather_Range(0, map->count - 1);
    *final_radius = Search.radius;
    return Search.found;
}

void Setup_Gather_Radius(Photon_Map* map, int media) {
    if (map->gather_radius <= 0.0) {
        const int samples = std::min(ESTIMATE_MAX_SAMPLES, std::max(ESTIMATE_MIN_SAMPLES, map->count / ESTIMATE_SAMPLE_DIVISOR));
        double sum = 0.0;
        for (int i = 0; i < samples; i++)
            sum += Density_At(map, Photon_At(map, std::rand() % map->count), ESTIMATE_RADIUS, media);
        const double mean = sum / samples;
        const double wanted = Photon_Settings.Max_Gather;
        double radius = media ? std::pow(3.0 * wanted / (4.0 * PI * mean), 0.3333) : std::sqrt(wanted / (mean * PI));
        int sparse = 0;
        for (int i = 0; i < samples; i++) {
            const double density = Density_At(map, Photon_At(map, std::rand() % map->count), radius, media);
            if (density < SPARSE_DENSITY_FRACTION * mean && density > EMPTY_DENSITY_FRACTION * mean) sparse++;
        }
        map->gather_radius = radius * (1.0 + SPARSE_WIDENING * (static_cast<double>(sparse) / samples));
    }
    map->gather_radius *= map->radius_multiplier;
    if (media) map->gather_radius *= 2.0;
    map->max_gather_radius = 2.0 * map->gather_radius;
}

int Get_Photon_Statistic(VYRMSType code) {
    if (code == VYRMS_Code("TPCn")) return Photon_Settings.surface_map.count;
    if (code == VYRMS_Code("MPCn")) return Photon_Settings.media_map.count;
    if (code == VYRMS_Code("CPCn")) return Sort_Progress;
    return 0;
}
