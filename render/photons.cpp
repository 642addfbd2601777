// Photon maps: the block store of each map, the implicit kd-tree built over
// it, the nearest-photon search shading uses, the estimation of a map's
// gather radius, shooting photons from the lights at the photon targets,
// building both maps once per frame and the photon map file. Owns
// Photon_Settings (both maps' storage, the gather heap and direction
// tables), the counting pass's estimate, the shooting
// progress counts and the context of the map being sorted or searched.
#include "render/photons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "geometry/bbox.h"
#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/matrices.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/file_locate.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"
#include "texture/colour.h"
#include "texture/noise.h"

Photon_Settings_Rec Photon_Settings;
int Gather_Cache_Count;
double Gather_Cache_Radius;
double Photon_Count_Estimate;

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
// Photons traced at the current target ("OPCn") and the light grid in use
// ("PXSa", "PYSa").
int Target_Photons_Traced;
int Grid_Size_X;
int Grid_Size_Y;
// The spacing the scene gave, while a counting pass has replaced it; 0
// otherwise.
double Scene_Spacing;

// The search state, global so that the recursion passes only its range.
struct Gather_Context {
    const Photon_Map* map;
    const Photon_Key* keys;
    double point[3];
    double radius2;
    double radius;
    double normal[3];
    double normal_weight;
    double offset[3];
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

// Offers photon i to the heap of the nearest photons.
void Gather_Node(int i) {
    const Photon_Key& key = Search.keys[i];
    const double d[3] = {key.loc[0] - Search.point[0], key.loc[1] - Search.point[1], key.loc[2] - Search.point[2]};
    const int axis = key.axis;
    if (d[axis] * d[axis] > Search.radius2) return;
    double dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (Search.normal_weight != 0.0) {
        const double along = d[0] * Search.normal[0] + d[1] * Search.normal[1] + d[2] * Search.normal[2];
        dist2 += Search.normal_weight * std::fabs(along) * dist2 * NORMAL_STRETCH;
    }
    if (dist2 >= Search.radius2) return;
    Photon* photon = Photon_At(Search.map, i);
    if (Search.found < Search.max_gather) {
        Photon_Settings.gathered[Search.found] = photon;
        Photon_Settings.gathered_dist2[Search.found] = dist2;
        Sift_Up(Search.found);
        Search.found++;
        Stats[STAT_PHOTON_PQ_INSERTS]++;
        return;
    }
    // Until the heap overflows the radius is still the one given, which may
    // reach beyond the farthest photon kept: only a nearer one replaces it.
    if (dist2 < Photon_Settings.gathered_dist2[0]) {
        Replace_Root(photon, dist2);
        Stats[STAT_PHOTON_PQ_REMOVES]++;
    }
    Search.radius2 = Photon_Settings.gathered_dist2[0];
    Search.radius = std::sqrt(Search.radius2);
}

// The subtree on the query's side of the node is searched before the node
// and the other side, so that the heap fills with near photons first and
// the radius narrows early; the radius is read afresh before each branch.
// The far side is entered only when its cell can still hold a photon within
// the radius: Search.offset holds, per axis, the query's distance to the
// current cell (0 where the query lies within it), and the squared distance
// of the far cell, summed in the order Gather_Node sums a photon's, never
// exceeds that of any photon in it. Only photons Gather_Node would refuse
// are skipped, so the photons kept and their order stay those of the plain
// plane test, which is kept beside it.
void Gather_Range(int lo, int hi);

// A range of one photon is a leaf: no descent.
inline void Gather_Subtree(int lo, int hi) {
    if (lo == hi)
        Gather_Node(lo);
    else
        Gather_Range(lo, hi);
}

// Searches lo .. hi on the far side of a node at distance gap from the
// query along axis, when that side's cell reaches inside the radius.
inline void Gather_Far_Side(int lo, int hi, int axis, double gap) {
    double* offset = Search.offset;
    const double kept = offset[axis];
    offset[axis] = gap;
    if (offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2] < Search.radius2)
        Gather_Subtree(lo, hi);
    offset[axis] = kept;
}

void Gather_Range(int lo, int hi) {
    const int mid = (lo + hi) / 2;
    const Photon_Key& key = Search.keys[mid];
    // Both children's keys load while this node is compared.
    __builtin_prefetch(&Search.keys[(lo + mid - 1) / 2]);
    __builtin_prefetch(&Search.keys[(mid + 1 + hi) / 2]);
    const int axis = key.axis;
    const double query = Search.point[axis];
    const double node = key.loc[axis];
    if (query - node < 0) {
        if (lo < mid && node > query - Search.radius) Gather_Subtree(lo, mid - 1);
        Gather_Node(mid);
        if (mid < hi && query + Search.radius > node) Gather_Far_Side(mid + 1, hi, axis, node - query);
    } else {
        if (mid < hi && node < query + Search.radius) Gather_Subtree(mid + 1, hi);
        Gather_Node(mid);
        if (lo < mid && query - Search.radius < node) Gather_Far_Side(lo, mid - 1, axis, query - node);
    }
}

// The photon density around the sample from one gather of the map: per
// area for the surface map, per volume for the media map. False when the
// gather narrowed to radius 0 (max_gather photons at the sample's very
// point), whose density has no bound.
bool Density_At(Photon_Map* map, const Photon* sample, double radius, int media, double* density) {
    const Vector point{sample->Loc[0], sample->Loc[1], sample->Loc[2]};
    double r = radius;
    const int k = Gather_Photons(&point, radius, &r, nullptr, 0, map);
    if (r <= 0.0) return false;
    *density = media ? 3.0 * k / (4.0 * PI * r * r * r) : k / (PI * r * r);
    return true;
}

void Empty_Map(Photon_Map* map, int gather_steps) {
    map->blocks = static_cast<Photon**>(VYR_CALLOC(PHOTON_INITIAL_BLOCK_SLOTS, sizeof(Photon*), "photons"));
    map->block_slots = PHOTON_INITIAL_BLOCK_SLOTS;
    map->count = 0;
    map->max_gather_radius = 0.0;
    map->gather_steps = gather_steps;
    map->keys = nullptr;
}

// A map as the photons block leaves it when it gives no radius.
void Default_Map(Photon_Map* map, int gather_steps) {
    *map = Photon_Map{nullptr, 0, 0, -1.0, 1.0, 0.0, gather_steps, nullptr};
}

void Release_Map(Photon_Map* map) {
    if (map->blocks != nullptr) {
        for (int b = 0; b < map->block_slots; b++)
            if (map->blocks[b] != nullptr) VYR_FREE(map->blocks[b]);
        VYR_FREE(map->blocks);
    }
    if (map->keys != nullptr) VYR_FREE(map->keys);
    map->keys = nullptr;
    map->blocks = nullptr;
    map->block_slots = 0;
    map->count = 0;
}

// The search's copy of the positions and axes, in tree order: a node is 16
// bytes in one array instead of a 20-byte record reached through its block,
// so a gather touches fewer cache lines.
void Index_Photon_Keys(Photon_Map* map) {
    if (map->keys != nullptr) VYR_FREE(map->keys);
    map->keys = nullptr;
    if (map->count == 0) return;
    map->keys = static_cast<Photon_Key*>(VYR_MALLOC(static_cast<size_t>(map->count) * sizeof(Photon_Key), "photons"));
    for (int i = 0; i < map->count; i++) {
        const Photon* photon = Photon_At(map, i);
        map->keys[i] = Photon_Key{{photon->Loc[0], photon->Loc[1], photon->Loc[2]}, photon->Axis};
    }
}

}  // namespace

void Allocate_Photon_Maps() {
    Photon_Settings_Rec& p = Photon_Settings;
    Release_Photon_Maps();
    Empty_Map(&p.surface_map, 2);
    Empty_Map(&p.media_map, 1);
    const int slots = std::max(1, p.max_gather);
    // Counted by the allocator's product: a huge max_gather is its
    // out-of-memory error, not a wrapped size.
    p.gathered = static_cast<Photon**>(VYR_CALLOC(slots, sizeof(Photon*), "Photon Map Info"));
    p.gathered_dist2 = static_cast<double*>(VYR_CALLOC(slots, sizeof(double), "Photon Map Info"));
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
    Index_Photon_Keys(map);
}

int Gather_Photons(const Vector* point, double radius, double* final_radius, const Vector* normal,
                   int use_normal, Photon_Map* map) {
    if (map->count == 0) return 0;
    Search.map = map;
    Search.keys = map->keys;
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
    Search.offset[0] = Search.offset[1] = Search.offset[2] = 0.0;
    Search.found = 0;
    Search.max_gather = Photon_Settings.max_gather;
    if (Search.max_gather > 0) Gather_Range(0, map->count - 1);
    *final_radius = Search.radius;
    return Search.found;
}

void Setup_Gather_Radius(Photon_Map* map, int media) {
    if (map->gather_radius <= 0.0) {
        const int samples = std::min(ESTIMATE_MAX_SAMPLES, std::max(ESTIMATE_MIN_SAMPLES, map->count / ESTIMATE_SAMPLE_DIVISOR));
        // Samples whose photons all share one point tell nothing of the
        // spacing and are left out of the mean.
        double sum = 0.0;
        int measured = 0;
        for (int i = 0; i < samples; i++) {
            double density;
            if (Density_At(map, Photon_At(map, std::rand() % map->count), ESTIMATE_RADIUS, media, &density)) {
                sum += density;
                measured++;
            }
        }
        if (measured == 0) {
            // Every sample sat in a pile of coincident photons: the photons
            // block's spacing is the only length left to gather with.
            map->gather_radius = Photon_Settings.spacing;
        } else {
            const double mean = sum / measured;
            const double wanted = Photon_Settings.max_gather;
            const double radius =
                media ? std::pow(3.0 * wanted / (4.0 * PI * mean), 0.3333) : std::sqrt(wanted / (mean * PI));
            int sparse = 0;
            for (int i = 0; i < samples; i++) {
                double density;
                if (Density_At(map, Photon_At(map, std::rand() % map->count), radius, media, &density) &&
                    density < SPARSE_DENSITY_FRACTION * mean && density > EMPTY_DENSITY_FRACTION * mean)
                    sparse++;
            }
            map->gather_radius = radius * (1.0 + SPARSE_WIDENING * (static_cast<double>(sparse) / samples));
        }
    }
    map->gather_radius *= map->radius_multiplier;
    if (media) map->gather_radius *= 2.0;
    map->max_gather_radius = 2.0 * map->gather_radius;
}

int Get_Photon_Statistic(VYRMSType code) {
    if (code == VYRMS_Code("TPCn")) return Photon_Settings.surface_map.count;
    if (code == VYRMS_Code("MPCn")) return Photon_Settings.media_map.count;
    if (code == VYRMS_Code("CPCn")) return Sort_Progress;
    if (code == VYRMS_Code("OPCn")) return Target_Photons_Traced;
    if (code == VYRMS_Code("PXSa")) return Grid_Size_X;
    if (code == VYRMS_Code("PYSa")) return Grid_Size_Y;
    return 0;
}

// Frame set-up and teardown ----------------------------------------------------------

void Set_Photon_Defaults() {
    Photon_Settings_Rec& p = Photon_Settings;
    Release_Photon_Maps();
    if (p.file_name != nullptr) VYR_FREE(p.file_name);
    p.file_name = nullptr;
    p.load_file = 0;
    p.enabled = 0;
    p.spacing = 1.0;
    p.expand_threshold = 0.2;
    p.expand_min = 35;
    p.max_trace_level = -1;
    p.adc_bailout = -1.0;
    p.jitter = 0.4;
    p.autostop = 0.5;
    p.min_gather = 20;
    p.max_gather = 100;
    p.max_media_steps = 0;
    p.media_spacing_factor = 1.0;
    p.count = 0;
    Default_Map(&p.surface_map, 2);
    Default_Map(&p.media_map, 1);
    p.ring_hit = 0;
    p.photon_spread = 0.0;
    p.path_length = 0.0;
    p.target = nullptr;
    p.light = nullptr;
    p.pass_through_flags[PASS_THROUGH_CURRENT] = p.pass_through_flags[PASS_THROUGH_PARENT] = 0;
    p.light_flags = p.object_flags = 0;
    p.global_lights = 0;
    Scene_Spacing = 0.0;
    Photon_Pass_Active = 0;
    Gather_Cache_Count = -1;
    Gather_Cache_Radius = 0.0;
}

void Initialize_Photon_Maps() {
    if (!Photon_Settings.enabled) return;
    Allocate_Photon_Maps();
    Target_Photons_Traced = Grid_Size_X = Grid_Size_Y = 0;
    Gather_Cache_Count = -1;
}

void Free_Photon_Maps() {
    Photon_Settings_Rec& p = Photon_Settings;
    Release_Photon_Maps();
    if (p.file_name != nullptr) VYR_FREE(p.file_name);
    p.file_name = nullptr;
    p.enabled = 0;
    // The next frame's photons block sets the radii again, or leaves them to
    // be estimated: a radius estimated (and multiplied) in this frame must
    // not become the next frame's given radius.
    Default_Map(&p.surface_map, 2);
    Default_Map(&p.media_map, 1);
    // Likewise the spacing a counting pass derived from count.
    if (Scene_Spacing > 0.0) p.spacing = Scene_Spacing;
    Scene_Spacing = 0.0;
}

void Check_Photon_Pass_Through(Object* object, unsigned int flag) {
    const uint32_t flags = object->Flags;
    if (!(flags & FLAG_PHOTON_PASS_THROUGH) || !(flags & FLAG_PHOTON_TARGET) || (flags & FLAG_PHOTON_REFRACTION_OFF))
        return;
    bool clear_pass_through = flag == FLAG_PHOTON_REFRACTION_ON;
    if (flag == FLAG_PHOTON_TARGET) clear_pass_through = (flags & FLAG_PHOTON_REFRACTION_ON) != 0;
    if (clear_pass_through) {
        Warning(0, "Cannot use pass_through with refraction & target.\nTurning off pass_through.");
        object->Flags &= ~FLAG_PHOTON_PASS_THROUGH;
    } else {
        Warning(0, "Cannot use pass_through with refraction & target.\nTurning off refraction.");
        object->Flags |= FLAG_PHOTON_REFRACTION_OFF;
        object->Flags &= ~FLAG_PHOTON_REFRACTION_ON;
    }
}

// Shooting -------------------------------------------------------------------------------

namespace {

constexpr double ZERO_TOLERANCE = 1e-10;
// Photons weaker than this after the light's falloff are not traced.
constexpr double MIN_FALLOFF = 1e-5;
// Within this of a unit z component, a direction takes y as auxiliary axis.
constexpr double AXIS_TOLERANCE = 0.1;
// Traced photons between two progress reports.
constexpr int SHOOTING_PROGRESS_STEP = 100;
constexpr double RANDOM_SCALE = 1.0 / 32767.0;

double Unit_Random() { return Random_Integer() * RANDOM_SCALE; }

// The auxiliary axis of a frame around direction n.
Vector Auxiliary_Axis(const Vector& n) {
    return std::fabs(1.0 - std::fabs(n.z)) < AXIS_TOLERANCE ? Vector{0.0, 1.0, 0.0} : Vector{0.0, 0.0, 1.0};
}

// The direction towards the target's bounding sphere from source, the
// distance to its centre and the frame axis X across it. A source at the
// centre takes +z with X along +y.
struct Aim {
    Vector n;
    Vector x_axis;
    double dist;
};

Aim Aim_At(const Vector& centre, const Vector& source, const Light_Source* light) {
    Aim aim;
    const Vector v = VSub(centre, source);
    aim.dist = VLength(v);
    if (aim.dist < ZERO_TOLERANCE) {
        aim.n = Vector{0.0, 0.0, 1.0};
        aim.x_axis = Vector{0.0, 1.0, 0.0};
        return aim;
    }
    aim.n = VScale(v, 1.0 / aim.dist);
    const Vector u = Auxiliary_Axis(aim.n);
    if (light->parallel) {
        // The auxiliary axis is chosen from n, so it may lie along the
        // light's direction; the other one is across it then.
        Vector across = VCross(light->direction, u);
        if (VLength(across) < ZERO_TOLERANCE) {
            const Vector other = u.z != 0.0 ? Vector{0.0, 1.0, 0.0} : Vector{0.0, 0.0, 1.0};
            across = VCross(light->direction, other);
        }
        aim.x_axis = VNormalize(across);
    } else {
        aim.x_axis = VNormalize(VCross(aim.n, u));
    }
    return aim;
}

// The light's strength along the photon ray: spotlight cone, cylinder
// radius, 1 for every other kind.
double Light_Falloff(const Light_Source* light, const Ray& ray) {
    const double c = VDot(ray.Direction, light->direction);
    if (light->light_type == SPOT_LIGHT) {
        if (c <= 0.0) return 0.0;
        double f = std::pow(c, light->tightness);
        if (light->radius > 0.0) f *= Cubic_Falloff(light->falloff, light->radius, c);
        return f;
    }
    if (light->light_type == CYLINDER_LIGHT) {
        const double rho = VDistance(ray.Origin, light->centre);
        if (c <= 0.0 || rho >= light->falloff) return 0.0;
        const double x = 1.0 - rho / light->falloff;
        double f = std::pow(x, light->tightness);
        if (light->radius > 0.0 && rho > light->radius) f *= Cubic_Falloff(0.0, 1.0 - light->radius / light->falloff, x);
        return f;
    }
    return 1.0;
}

// Walks the photon ray through the light's projected_through object; false
// when the ray misses it.
bool Pass_Projected_Through(Object* through, Ray* ray) {
    Intersection hit;
    if (!Intersect_Object(&hit, through, ray)) return false;
    do {
        const double step = hit.Depth + ZERO_TOLERANCE;
        ray->Origin = VAddScaled(ray->Origin, step, ray->Direction);
        Photon_Settings.path_length += step;
    } while (Intersect_Object(&hit, through, ray));
    return true;
}

bool Is_On(uint32_t flags, uint32_t on, uint32_t off) { return (flags & on) && !(flags & off); }

// Stores one photon of the given power, faded over distance, in the map.
void Deposit_Photon(Photon_Map* map, const Vector& point, const Vector& from, const Colour& colour, double distance) {
    const Photon_Settings_Rec& p = Photon_Settings;
    const Light_Source* light = p.light;
    double s = 1.0;
    if (light != nullptr && light->fade_power > 0.0 && std::fabs(light->fade_distance) > ZERO_TOLERANCE)
        s = 2.0 / (1.0 + std::pow(distance / light->fade_distance, light->fade_power));
    double power[3] = {colour.Red * s, colour.Green * s, colour.Blue * s};
    double scale = p.photon_spread * p.photon_spread;
    if (light == nullptr || !light->parallel) scale *= distance * distance;
    const Colour c = {static_cast<float>(power[0] * scale), static_cast<float>(power[1] * scale),
                      static_cast<float>(power[2] * scale), 0.0f, 0.0f};
    Photon* photon = Allocate_Photon(map);
    Colour_To_RGBE(photon->Colour, &c);
    photon->Loc[0] = static_cast<float>(point.x);
    photon->Loc[1] = static_cast<float>(point.y);
    photon->Loc[2] = static_cast<float>(point.z);
    photon->Axis = 0;
    photon->Reserved = 0;
    Vector d = VSub(from, point);
    const double length = VLength(d);
    d = length > 0.0 ? VScale(d, 1.0 / length) : Vector{0.0, 1.0, 0.0};
    Encode_Photon_Direction(d, &photon->Elevation, &photon->Azimuth);
}

}  // namespace

void Encode_Photon_Direction(const Vector& d, int8_t* elevation, int8_t* azimuth) {
    auto clamped_acos = [](double x) { return std::acos(std::max(-1.0, std::min(1.0, x))); };
    const double across = std::sqrt(d.x * d.x + d.z * d.z);
    double e = clamped_acos(across);
    if (d.y < 0.0) e = -e;
    double a = across < ZERO_TOLERANCE ? 0.0 : clamped_acos(d.x / across);
    if (d.z < 0.0) a = -a;
    *elevation = static_cast<int8_t>(static_cast<int>(e * 127.0 / PI));
    *azimuth = static_cast<int8_t>(static_cast<int>(a * 127.0 / PI));
}

Vector Decode_Photon_Direction(const Photon* photon) {
    const Photon_Settings_Rec& p = Photon_Settings;
    const int e = photon->Elevation + 127;
    const int a = photon->Azimuth + 127;
    return Vector{p.cos_table[e] * p.cos_table[a], p.sin_table[e], p.cos_table[e] * p.sin_table[a]};
}

void Add_Surface_Photon(const Vector& point, const Vector& from, const Colour& colour) {
    Stats[STAT_SURFACE_PHOTONS_STORED]++;
    Deposit_Photon(&Photon_Settings.surface_map, point, from, colour, Photon_Settings.path_length);
}

void Add_Media_Photon(const Vector& point, const Vector& from, const Colour& colour, double extra_length) {
    if (Photon_Settings.target == nullptr) return;
    Stats[STAT_MEDIA_PHOTONS_STORED]++;
    Deposit_Photon(&Photon_Settings.media_map, point, from, colour, Photon_Settings.path_length + extra_length);
}

void Make_Photon_Frame(Ray* ray, const Vector& axis, const Vector& normal, int index) {
    ray->Direction = axis;
    const Vector x_axis = VNormalize(VCross(axis, Auxiliary_Axis(axis)));
    const Vector y_axis = VNormalize(VCross(axis, x_axis));
    const Vector& entry = Radiosity_Directions[index];
    Vector d = std::fabs(axis.z - 1.0) < 0.001
                   ? entry
                   : VAdd(VAdd(VScale(x_axis, entry.x), VScale(y_axis, entry.y)), VScale(axis, entry.z));
    const double side = VDot(d, normal);
    if (side < 0.0) d = VAddScaled(d, -2.0 * side, normal);
    ray->Direction = VNormalize(d);
}

void Shoot_Photons_From_Light(Object* objects, Light_Source* light, int count_only) {
    for (Object* object = objects; object != nullptr; object = object->Sibling) {
        if ((object->Flags & FLAG_PHOTON_TARGET) && !(object->Type & KIND_LIGHT_SOURCE)) {
            if (!(object->Flags & FLAG_NO_GLOBAL_LIGHTS)) Shoot_Photons_At_Object(object, light, count_only);
            Pump_Messages(1);
            Check_User_Abort(0);
        } else if (object->Type & KIND_COMPOUND) {
            Shoot_Photons_From_Light(static_cast<CSG*>(object)->Children, light, count_only);
        }
    }
}

void Shoot_Photons_At_Object(Object* target, Light_Source* light, int count_only) {
    Photon_Settings_Rec& p = Photon_Settings;
    if (target == nullptr) Error("Internal Error - global photons have been disabled.");
    p.light = light;
    p.target = target;
    const uint32_t flags = light->Flags | target->Flags;
    p.light_flags = light->Flags;
    const bool refraction = Is_On(flags, FLAG_PHOTON_REFRACTION_ON, FLAG_PHOTON_REFRACTION_OFF);
    const bool reflection = Is_On(flags, FLAG_PHOTON_REFLECTION_ON, FLAG_PHOTON_REFLECTION_OFF);
    if (!refraction && !reflection) return;

    const BBox& box = target->Bounding_Box;
    const Vector lengths = {box.Lengths[0], box.Lengths[1], box.Lengths[2]};
    const Vector centre = VAddScaled(Vector{box.Lower[0], box.Lower[1], box.Lower[2]}, 0.5, lengths);
    const double radius = 0.5 * VLength(lengths);
    Aim aim = Aim_At(centre, light->centre, light);
    const double density = target->Photon_Density;

    p.photon_spread = density * p.spacing;
    if (!light->parallel) {
        // A light inside the bounding sphere shoots every direction: the
        // spread is measured at the sphere's radius, as the rings will be.
        // Its distance to the box centre may be any small number (a float
        // box's centre is off the scene's by some 1e-7), which as the
        // divisor would leave the rings a right angle apart.
        p.photon_spread /= aim.dist < radius ? radius : aim.dist;
    }

    if (count_only) {
        const double per_area = radius / (density * p.spacing);
        double k = PI * per_area * per_area;
        if (refraction && reflection) k *= 1.5;
        if (!(target->Flags & FLAG_PHOTON_NO_COLLECT) && refraction) k *= reflection ? 3.0 : 2.0;
        Photon_Count_Estimate += k / 2.0;
        return;
    }

    const bool area_grid = light->area_light && light->photon_area_light;
    if (area_grid) p.photon_spread *= std::sqrt(static_cast<double>(light->area_size1) * light->area_size2);
    if (!(p.photon_spread > 0.0)) return;
    const double step = light->parallel ? p.photon_spread : std::atan(p.photon_spread);
    double theta_max;
    if (light->parallel)
        theta_max = radius;
    else if (radius <= aim.dist)
        theta_max = aim.dist > 0.0 ? std::atan(radius / aim.dist) : 0.0;
    else
        theta_max = PI;
    if (!(theta_max > 0.0)) return;

    const bool grid = !light->parallel && area_grid;
    const int size1 = grid ? light->area_size1 : 1;
    const int size2 = grid ? light->area_size2 : 1;
    Grid_Size_X = size1;
    Grid_Size_Y = size2;
    Target_Photons_Traced = 0;
    bool target_hit = false;
    bool recompute_interiors = true;

    // Counted steps: an angle stepped by a tiny increment would stop
    // growing.
    for (long long ring = 0;; ring++) {
        const double theta = static_cast<double>(ring) * step;
        if (!(theta < theta_max)) break;
        p.ring_hit = 0;
        double phi_step;
        if (theta < ZERO_TOLERANCE)
            phi_step = 2.0 * PI;
        else
            phi_step = light->parallel ? step / theta : step / std::sin(theta);
        const double phi_first = theta < ZERO_TOLERANCE ? -PI : -phi_step / 2.0;
        const double u = Unit_Random();
        const double phi_start = -PI + u * phi_step / 2.0;
        const double phi_end = phi_first + PI + u * phi_step / 2.0;
        for (long long k = 0;; k++) {
            const double phi = phi_start + static_cast<double>(k) * phi_step;
            if (!(phi < phi_end)) break;
            const double jittered_phi = phi + (Unit_Random() - 0.5) * phi_step * p.jitter;
            const double jittered_theta = theta + (Unit_Random() - 0.5) * step * p.jitter;
            if (size1 <= 0) continue;
            for (int j = 0; j < size1; j++) {
                for (int i = 0; i < size2; i++) {
                    Vector source = light->centre;
                    if (size1 > 1) source = VAddScaled(source, static_cast<double>(j) / (size1 - 1) - 0.5, light->axis1);
                    if (size2 > 1) source = VAddScaled(source, static_cast<double>(i) / (size2 - 1) - 0.5, light->axis2);
                    if (grid) aim = Aim_At(centre, source, light);

                    Ray ray;
                    ray.Flags = 0;
                    Transform rotation;
                    if (light->parallel) {
                        Axis_Rotation_Transform(&rotation, light->direction, jittered_phi);
                        Vector offset;
                        Transform_Point(offset, VScale(aim.x_axis, jittered_theta), &rotation);
                        const Vector& d = light->direction;
                        ray.Origin = VAdd(VSub(centre, VScale(d, VDot(d, VSub(centre, source)))), offset);
                        ray.Direction = d;
                    } else {
                        Axis_Rotation_Transform(&rotation, aim.n, jittered_phi);
                        const Vector tilted = VSub(VScale(aim.n, std::cos(jittered_theta)),
                                                   VScale(aim.x_axis, std::sin(jittered_theta)));
                        Transform_Point(ray.Direction, tilted, &rotation);
                        ray.Origin = source;
                    }
                    const double falloff = Light_Falloff(light, ray);

                    Stats[STAT_PHOTONS_SHOT]++;
                    Trace_Level = 1;
                    p.pass_through_flags[PASS_THROUGH_CURRENT] = 0;
                    p.pass_through_flags[PASS_THROUGH_PARENT] = 1;
                    p.path_length = 0.0;
                    const double share = falloff / (static_cast<double>(size1) * size2);
                    Colour colour = {static_cast<float>(share * light->colour.Red),
                                     static_cast<float>(share * light->colour.Green),
                                     static_cast<float>(share * light->colour.Blue), 0.0f, 0.0f};
                    if (falloff < MIN_FALLOFF) continue;
                    if (light->projected_through != nullptr) {
                        if (!Pass_Projected_Through(light->projected_through, &ray)) continue;
                        recompute_interiors = true;
                    }
                    Initialize_Ray_Interior_Stack(&ray, 0);
                    {
                        // The camera's warning is about the camera: a light
                        // inside an object must neither give nor spend it.
                        const int camera_warned = Camera_Inside_Warned;
                        Camera_Inside_Warned = 1;
                        Set_Ray_Origin_Interiors(&ray, recompute_interiors ? 1 : 0);
                        Camera_Inside_Warned = camera_warned;
                    }
                    recompute_interiors = false;
                    Dispersion_Sample_Count = 0;
                    Dispersion_Sample_Index = 0;
                    Trace(&ray, &colour, 1.0);

                    if (++Target_Photons_Traced % SHOOTING_PROGRESS_STEP == 0) {
                        Send_ProgressUpdate(PROGRESS_BUILDING_PHOTON_MAPS, 1);
                        Check_User_Abort(0);
                    }
                }
            }
        }
        if (p.ring_hit)
            target_hit = true;
        else if (target_hit && theta > p.autostop * theta_max)
            break;
    }
}

// Building the maps -------------------------------------------------------------------

namespace {

// Every light of the scene's list (global_lights 1) and of the light
// groups (0) but the shadowless ones, shot or counted.
void Shoot_All_Lights(int count_only) {
    Photon_Settings_Rec& p = Photon_Settings;
    auto shoot = [&](Light_Source* light) {
        if (light->light_type == SHADOWLESS_LIGHT) return;
        if (!count_only && light->light_type == CYLINDER_LIGHT && !light->parallel)
            Warning(0, "Cylinder lights should be parallel when used with photons.");
        Shoot_Photons_From_Light(Parsed_Scene.Objects, light, count_only);
    };
    p.global_lights = 1;
    for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr; light = light->next_light) shoot(light);
    p.global_lights = 0;
    for (Light_Group_Light* node = Parsed_Scene.Light_Group_Lights; node != nullptr; node = node->Next)
        shoot(node->Light);
}

// Puts the trace limits back and ends the shooting pass however the build
// ends.
class Shooting_Pass {
public:
    Shooting_Pass() : trace_level_(Max_Trace_Level), bailout_(ADC_Bailout) {
        Photon_Pass_Active = 1;
        if (Photon_Settings.max_trace_level >= 0) Max_Trace_Level = Photon_Settings.max_trace_level;
        if (Photon_Settings.adc_bailout >= 0.0) ADC_Bailout = Photon_Settings.adc_bailout;
    }
    ~Shooting_Pass() {
        Max_Trace_Level = trace_level_;
        ADC_Bailout = bailout_;
        Photon_Pass_Active = 0;
    }
    Shooting_Pass(const Shooting_Pass&) = delete;
    Shooting_Pass& operator=(const Shooting_Pass&) = delete;

private:
    int trace_level_;
    double bailout_;
};

void Finish_Map(Photon_Map* map, int media, bool sort) {
    if (map->count == 0) return;
    if (sort)
        Sort_Photons(map);
    else
        Index_Photon_Keys(map);
    Setup_Gather_Radius(map, media);
}

}  // namespace

void Build_Photon_Maps() {
    Photon_Settings_Rec& p = Photon_Settings;
    if (!p.enabled) return;
    // The gather radius estimates draw from the C library's generator: it
    // starts afresh in every frame, so that a frame rendered alone gets the
    // radius it gets in a run of the whole animation.
    std::srand(1);
    if (p.file_name != nullptr && p.load_file == 1) {
        Load_Photon_Maps(p.file_name);
        Pump_Messages(0);
        Finish_Map(&p.surface_map, 0, false);
        Finish_Map(&p.media_map, 1, false);
        return;
    }
    {
        Shooting_Pass pass;
        Send_Progress("Building Photon Maps", PROGRESS_BUILDING_PHOTON_MAPS);
        if (p.count > 0) {
            Scene_Spacing = p.spacing;
            Photon_Count_Estimate = 0.0;
            Shoot_All_Lights(1);
            p.spacing *= std::sqrt(Photon_Count_Estimate / p.count);
        }
        Pump_Messages(0);
        Shoot_All_Lights(0);
    }
    Finish_Map(&p.surface_map, 0, true);
    Finish_Map(&p.media_map, 1, true);
    if (p.file_name != nullptr) {
        if (p.surface_map.count == 0 && p.media_map.count == 0)
            Warning(0, "Could not save photon map - no photons!");
        else if (!Save_Photon_Maps(p.file_name))
            Write_Failure_Warning("Could not save photon map.");
    }
    Pump_Messages(0);
}

// Photon map file ------------------------------------------------------------------------

namespace {

constexpr int PHOTON_RECORD_SIZE = 20;

void Put_Int32(unsigned char* bytes, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t Get_Int32(const unsigned char* bytes) {
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

void Put_Float(unsigned char* bytes, float value) {
    uint32_t u;
    std::memcpy(&u, &value, sizeof u);
    Put_Int32(bytes, static_cast<int32_t>(u));
}

float Get_Float(const unsigned char* bytes) {
    const uint32_t u = static_cast<uint32_t>(Get_Int32(bytes));
    float value;
    std::memcpy(&value, &u, sizeof value);
    return value;
}

// One photon as its 20 file bytes: x, y, z, RGBE, axis, elevation, azimuth, 0.
void Encode_Record(unsigned char* bytes, const Photon& photon) {
    for (int a = 0; a < 3; a++) Put_Float(bytes + 4 * a, photon.Loc[a]);
    std::memcpy(bytes + 12, photon.Colour, 4);
    bytes[16] = static_cast<unsigned char>(photon.Axis);
    bytes[17] = static_cast<unsigned char>(photon.Elevation);
    bytes[18] = static_cast<unsigned char>(photon.Azimuth);
    bytes[19] = 0;
}

// False for an axis the search could not index with, or a direction byte
// of -128, below the angle tables (written directions lie in -127 .. 127).
bool Decode_Record(Photon* photon, const unsigned char* bytes) {
    if (bytes[16] > 2 || bytes[17] == 0x80 || bytes[18] == 0x80) return false;
    for (int a = 0; a < 3; a++) photon->Loc[a] = Get_Float(bytes + 4 * a);
    std::memcpy(photon->Colour, bytes + 12, 4);
    photon->Axis = static_cast<int8_t>(bytes[16]);
    photon->Elevation = static_cast<int8_t>(bytes[17]);
    photon->Azimuth = static_cast<int8_t>(bytes[18]);
    photon->Reserved = 0;
    return true;
}

bool Write_Map(vyr_base::OStream* stream, const Photon_Map* map) {
    unsigned char bytes[PHOTON_RECORD_SIZE];
    Put_Int32(bytes, map->count);
    if (stream->Write(bytes, 4).Failed()) return false;
    for (int i = 0; i < map->count; i++) {
        Encode_Record(bytes, *Photon_At(map, i));
        if (stream->Write(bytes, PHOTON_RECORD_SIZE).Failed()) return false;
    }
    return true;
}

[[noreturn]] void Load_Failed(vyr_base::IStream* stream, const char* name) {
    stream->Close();
    Error("Could not load photon map (%s)", name);
}

void Read_Map(vyr_base::IStream* stream, Photon_Map* map, int32_t count, const char* name) {
    if (count < 0) Load_Failed(stream, name);
    unsigned char bytes[PHOTON_RECORD_SIZE];
    for (int32_t i = 0; i < count; i++) {
        if (stream->Read(bytes, PHOTON_RECORD_SIZE).Failed()) Load_Failed(stream, name);
        // A record is taken only once it is known good.
        Photon record;
        if (!Decode_Record(&record, bytes)) Load_Failed(stream, name);
        *Allocate_Photon(map) = record;
    }
}

}  // namespace

bool Save_Photon_Maps(const char* name) {
    Send_Progress("Saving Photon Maps", PROGRESS_SAVING_PHOTON_MAPS);
    vyr_base::OStream* stream = Open_Checked_Output(name, FT_DATA, false);
    if (!stream) return false;
    const bool written = Write_Map(stream, &Photon_Settings.surface_map) && Write_Map(stream, &Photon_Settings.media_map);
    // The last records are still in the stream's buffer.
    return vyr_base::Finish_Output_Stream(stream) && written;
}

void Load_Photon_Maps(const char* name) {
    Send_Progress("Loading Photon Maps", PROGRESS_LOADING_PHOTON_MAPS);
    std::unique_ptr<vyr_base::IStream> stream(Open_Checked_Input(name, FT_DATA));
    if (!stream) Error("Could not load photon map (%s)", name);
    unsigned char bytes[4];
    if (stream->Read(bytes, 4).Failed()) Load_Failed(stream.get(), name);
    Read_Map(stream.get(), &Photon_Settings.surface_map, Get_Int32(bytes), name);
    // A file that ends after the surface records holds no media photons.
    const int next = std::fgetc(stream->File());
    if (next != EOF) {
        std::ungetc(next, stream->File());
        if (stream->Read(bytes, 4).Failed()) Load_Failed(stream.get(), name);
        Read_Map(stream.get(), &Photon_Settings.media_map, Get_Int32(bytes), name);
    }
    stream->Close();
}
