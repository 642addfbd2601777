// Render statistics: the fixed table of 126 counters the engine increments
// while it renders, in a frame table and a totals table, and the constant
// table naming the intersection-statistics rows.
#pragma once
#include <cstdint>

// Gives the render counters fixed indexes and defines the table type they address. For counters
// that come in pairs only the tests index is named; Successes_Of yields the slot after it, and the
// rows of Intersection_Statistics_Table hold both numbers beside a label. Those rows contain plain
// numbers, so a changed index has to be changed there too.
enum Render_Statistic_Index {
    STAT_PIXELS = 0,
    STAT_PIXELS_SUPERSAMPLED = 1,
    STAT_SAMPLES = 2,
    STAT_RAYS = 3,
    STAT_CALLS_TO_DNOISE = 4,
    STAT_CALLS_TO_NOISE = 5,
    STAT_RAYS_SAVED = 6,
    STAT_ISTACK_OVERFLOWS = 7,
    // From here to 90 the tests indexes are even and the odd one after each counts the successes:
    // box tests are 18, box successes 19.
    STAT_BEZIER_TESTS = 8,
    STAT_BICUBIC_TESTS = 10,
    STAT_BLOB_TESTS = 12,
    STAT_BLOB_COMPONENT_TESTS = 14,
    STAT_BLOB_BOUND_TESTS = 16,
    STAT_BOX_TESTS = 18,
    STAT_CONE_CYLINDER_TESTS = 20,
    STAT_CSG_INTERSECTION_TESTS = 22,
    STAT_CSG_MERGE_TESTS = 24,
    STAT_CSG_UNION_TESTS = 26,
    STAT_DISC_TESTS = 28,
    STAT_FRACTAL_TESTS = 30,
    STAT_HFIELD_TESTS = 32,
    STAT_HFIELD_BOX_TESTS = 34,
    STAT_HFIELD_TRIANGLE_TESTS = 36,
    STAT_HFIELD_BLOCK_TESTS = 38,
    STAT_HFIELD_CELL_TESTS = 40,
    STAT_ISOSURFACE_TESTS = 42,
    STAT_ISOSURFACE_CONTAINER_TESTS = 44,
    STAT_ISOSURFACE_CACHE_TESTS = 46,
    STAT_LATHE_TESTS = 48,
    STAT_LATHE_BOUND_TESTS = 50,
    STAT_MESH_TESTS = 52,
    STAT_PLANE_TESTS = 54,
    STAT_POLYGON_TESTS = 56,
    STAT_PRISM_TESTS = 58,
    STAT_PRISM_BOUND_TESTS = 60,
    STAT_PARAMETRIC_TESTS = 62,
    STAT_PARAMETRIC_BOUND_TESTS = 64,
    STAT_QUADRIC_TESTS = 66,
    STAT_POLY_TESTS = 68,
    STAT_SPHERE_TESTS = 70,
    STAT_SPHERE_SWEEP_TESTS = 72,
    STAT_SUPERELLIPSOID_TESTS = 74,
    STAT_SOR_TESTS = 76,
    STAT_SOR_BOUND_TESTS = 78,
    STAT_TORUS_TESTS = 80,
    STAT_TORUS_BOUND_TESTS = 82,
    STAT_TRIANGLE_TESTS = 84,
    STAT_TTF_TESTS = 86,
    STAT_BOUNDING_OBJECT_TESTS = 88,
    STAT_CLIPPING_OBJECT_TESTS = 90,
    // 92 to 94 stand alone and must not go through Successes_Of: for 92 it would give 93, another
    // counter.
    STAT_ISOSURFACE_ROOTS = 92,
    STAT_FUNCTION_VM_CALLS = 93,
    STAT_FUNCTION_VM_INSTRUCTIONS = 94,
    // A pair again: 96 holds the successes, so the next name starts at 97.
    STAT_VISTA_TESTS = 95,
    STAT_LIGHT_BUFFER_TESTS = 97,
    STAT_MEDIA_SAMPLES = 99,
    STAT_MEDIA_INTERVALS = 100,
    STAT_REFLECTED_RAYS = 101,
    STAT_REFRACTED_RAYS = 102,
    STAT_TRANSMITTED_RAYS = 103,
    STAT_INTERNAL_REFLECTIONS = 104,
    STAT_SHADOW_CACHE_HITS = 105,
    STAT_SHADOW_RAYS_SUCCEEDED = 106,
    STAT_SHADOW_RAY_TESTS = 107,
    STAT_BBOX_TESTS = 108,
    STAT_PQUEUE_INSERTIONS = 110,
    STAT_PQUEUE_WALKS = 111,
    STAT_PQUEUE_GROWTHS = 112,
    STAT_POLYNOMIALS_SOLVED = 113,
    STAT_ROOTS_ELIMINATED = 114,
    STAT_SMALLEST_ALLOC = 115,
    STAT_LARGEST_ALLOC = 116,
    STAT_PEAK_MEMORY = 117,
    STAT_PHOTONS_SHOT = 118,
    STAT_SURFACE_PHOTONS_STORED = 119,
    STAT_GLOBAL_PHOTONS_STORED = 120,
    STAT_MEDIA_PHOTONS_STORED = 121,
    STAT_PHOTON_PQ_INSERTS = 122,
    STAT_PHOTON_PQ_REMOVES = 123,
    STAT_GATHER_CALLS = 124,
    STAT_GATHER_EXPANSIONS = 125,
    // One more than the highest index, 125. It sizes the tables, so a counter added at the end has
    // to raise it.
    MAX_STATS = 126
};

// The successes counter of an intersection-statistics row is always the one
// after its tests counter.
inline constexpr int Successes_Of(int tests_index) { return tests_index + 1; }

// As a function parameter this array type becomes a plain pointer, so the callee works on the
// caller's table.
typedef uint64_t Render_Statistics[MAX_STATS];

// Counted during the current frame, and accumulated over an animation.
extern Render_Statistics Stats;
extern Render_Statistics Totalstats;

// In the end row both counter numbers are MAX_STATS, one past the table, so a loop has to stop
// before using them.
struct Intersection_Stats_Info {
    int id;
    int stat_test_id;
    int stat_suc_id;
    const char* name;
};

// 45 rows, then the end row {46, MAX_STATS, MAX_STATS, nullptr}.
extern const Intersection_Stats_Info Intersection_Statistics_Table[46];

void Clear_Statistics(Render_Statistics table);
void Sum_Statistics(Render_Statistics totals, const Render_Statistics frame);
