// The shared random generator, the noise tables built at the start of every
// frame, the three noise generators, vector noise, turbulence and the two
// periodic waves. Owns the random seed, `Noise_Tables` and `Number_Of_Waves`.
#include "texture/noise.h"

#include <algorithm>
#include <cmath>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"

Noise_Tables_Record Noise_Tables;
int Number_Of_Waves = 10;

namespace {

uint32_t Random_Seed = 1;

// The value table's constants, numbers in [-1, 1] with six significant
// digits. The first three are the system's own; the other 264 were drawn
// once with Python's random.Random(20261221).uniform(-1, 1), rounded to six
// significant digits, skipping draws below 1e-3 in magnitude (so that no
// lattice point gives a zero noise vector). They never change.
// clang-format off
const double Noise_Values[NOISE_VALUE_COUNT] = {
    -1.0, 0.604974, -0.937102, -0.906242, -0.85845, -0.106741,
    -0.867137, 0.88465, -0.736677, -0.891196, -0.610856, 0.28671,
    0.00668729, 0.539318, 0.231679, -0.701818, 0.0221174, -0.962594,
    0.251298, -0.21571, -0.452555, 0.33535, -0.854607, -0.140296,
    0.339365, -0.186129, 0.0484258, -0.705988, 0.38688, 0.151284,
    0.461516, -0.999246, 0.990054, -0.380629, 0.435884, -0.85836,
    -0.556438, 0.603019, 0.596119, 0.260417, 0.197633, 0.612971,
    -0.407213, -0.794746, 0.794366, -0.00549118, -0.122553, 0.496996,
    0.617327, -0.44639, 0.268553, -0.436821, 0.422079, 0.248293,
    -0.379885, 0.397492, 0.769344, 0.0857335, -0.0368899, 0.624677,
    0.361957, -0.652857, -0.248736, 0.275376, -0.811739, -0.847343,
    0.308837, -0.450901, 0.575163, 0.0749286, 0.263591, 0.10737,
    -0.104629, -0.592521, -0.133092, -0.688151, -0.927606, -0.86012,
    0.404203, 0.747039, 0.705828, 0.469562, -0.520693, 0.338856,
    -0.458814, -0.778961, 0.280733, -0.633881, 0.703106, 0.968972,
    0.709383, 0.410102, 0.95012, 0.7329, -0.755597, 0.948226,
    0.174467, 0.673137, 0.9908, 0.499692, -0.683132, -0.618463,
    -0.830707, -0.24263, -0.871666, -0.873116, -0.575815, -0.747715,
    0.823627, -0.62326, -0.457266, 0.660507, -0.248403, 0.298928,
    0.00453939, 0.447864, -0.519937, -0.583974, 0.0174985, -0.0985098,
    0.543356, 0.628271, 0.589674, 0.854542, -0.141081, 0.550431,
    -0.414119, 0.866953, -0.533995, -0.835009, -0.925756, 0.55429,
    -0.751336, -0.871728, -0.916161, -0.0679466, -0.201693, 0.449689,
    0.746423, -0.187521, 0.82592, 0.845327, 0.746626, 0.960076,
    0.0938583, -0.73405, -0.51475, 0.503087, 0.0534569, -0.975124,
    -0.628616, 0.860902, 0.241729, 0.193642, 0.612599, -0.957557,
    0.97879, 0.368369, 0.426391, -0.903094, 0.0887761, 0.486973,
    0.611196, 0.953311, 0.218032, 0.233301, -0.0814247, -0.4453,
    0.742651, 0.0900298, 0.0350033, 0.328596, 0.0557268, 0.899976,
    0.379583, -0.661446, 0.472315, -0.345653, -0.785034, -0.18425,
    0.598881, 0.64688, 0.294901, 0.181514, 0.642593, 0.893465,
    -0.726891, -0.253043, 0.0467021, 0.154152, -0.363464, -0.658729,
    0.177795, 0.151662, -0.79316, 0.610838, 0.853701, 0.835956,
    -0.751712, -0.068481, -0.811097, -0.0241482, 0.300731, -0.0749521,
    -0.214394, 0.694934, -0.00657552, -0.276914, 0.605604, -0.247626,
    0.259687, -0.0176811, -0.375627, 0.180428, -0.636159, 0.907197,
    0.806564, -0.0605433, -0.338091, -0.919725, 0.493231, 0.567073,
    -0.868465, -0.338359, -0.433285, 0.126334, 0.303514, 0.100286,
    -0.0611386, 0.127198, -0.952807, 0.314635, 0.991837, -0.644361,
    0.656452, -0.474346, -0.823066, -0.234759, 0.2538, -0.333319,
    -0.820859, 0.705743, 0.495901, -0.978248, 0.461357, -0.168927,
    0.0824002, -0.00485855, -0.209425, -0.65362, -0.5229, 0.274893,
    -0.37109, 0.63066, 0.629549, 0.78436, -0.989419, 0.949715,
    -0.0761398, 0.391498, 0.941836, 0.225316, -0.596839, 0.417571,
    0.0895564, 0.390018, 0.604307,
};
// clang-format on

// Language version from which generators 2 and 3 differ from generator 1.
constexpr int NEW_NOISE_VERSION = 350;

// Clamped to [0, 1]; NaN gives 0.
inline double Clamp_Unit(double value) {
    if (!(value > 0.0)) return 0.0;
    return value > 1.0 ? 1.0 : value;
}

// The value-noise lattice of one coordinate: the truncation of c, or of
// c - 0.9999999999 for negative c (not floor), its fraction, its hashed
// index and its smoothing weight.
struct Lattice_Axis {
    int index;  // (i + 10000) & 0xfff
    double fraction;
    double weight;  // f²(3 - 2f)
};

inline double Lattice_Whole(double c) { return c >= 0.0 ? std::trunc(c) : std::trunc(c - 0.9999999999); }

inline int Lattice_Index(double whole) {
    return static_cast<int>((static_cast<uint32_t>(Int32_Of_Whole(whole)) + 10000u) & 0xfff);
}

inline Lattice_Axis Lattice_Of(double c) {
    const double whole = Lattice_Whole(c);
    Lattice_Axis axis;
    axis.index = Lattice_Index(whole);
    axis.fraction = c - whole;
    axis.weight = axis.fraction * axis.fraction * (3.0 - 2.0 * axis.fraction);
    return axis;
}

// The value-table index of the corner (a, b, c) of the lattice cell.
inline int Corner_Hash(const Lattice_Axis& x, const Lattice_Axis& y, const Lattice_Axis& z, int a,
                       int b, int c) {
    const uint16_t* p = Noise_Tables.Permutation;
    return p[p[p[x.index + a] ^ (y.index + b)] ^ (z.index + c)] & 0xff;
}

// Sum over the eight corners of weight × (V[h+k].half + V[h+k+1]·dx +
// V[h+k+2]·dy + V[h+k+3]·dz) for each of the `components` offsets k = 0,
// 4, 8.
template <int components>
inline void Value_Noise(double sums[components], const Vector& point) {
    const Lattice_Axis x = Lattice_Of(point.x), y = Lattice_Of(point.y), z = Lattice_Of(point.z);
    const Noise_Value_Pair* v = Noise_Tables.Values;
    for (int k = 0; k < components; k++) sums[k] = 0.0;
    for (int a = 0; a < 2; a++) {
        const double wx = a ? x.weight : 1.0 - x.weight;
        const double dx = x.fraction - a;
        for (int b = 0; b < 2; b++) {
            const double wxy = wx * (b ? y.weight : 1.0 - y.weight);
            const double dy = y.fraction - b;
            for (int c = 0; c < 2; c++) {
                const double w = wxy * (c ? z.weight : 1.0 - z.weight);
                const double dz = z.fraction - c;
                const int h = Corner_Hash(x, y, z, a, b, c);
                for (int k = 0; k < components; k++) {
                    const Noise_Value_Pair* e = v + h + 4 * k;
                    sums[k] +=
                        w * (e[0].Half + e[1].Value * dx + e[2].Value * dy + e[3].Value * dz);
                }
            }
        }
    }
}

// Value-table noise at four points side by side ----------------------------------
//
// The octave loops take noise at points that do not depend on each other's
// noise; four of them share the vector lanes, lane i for point i, and every
// lane makes the arithmetic of Value_Noise in its order, so each result has
// every bit of the single evaluation. The compiler splits the lanes into the
// widest vectors the processor has.
typedef double Point_Lanes __attribute__((vector_size(32)));
constexpr int POINT_LANES = 4;

// Row h of the value table as a corner reads it: V[h].half, V[h+1], V[h+2]
// and V[h+3] (rows h + 4 and h + 8 for the other components of the vector
// noise). Built with the value table.
struct alignas(32) Value_Row {
    double Half, X, Y, Z;
};
constexpr int VALUE_ROW_COUNT = 256 + 8;
Value_Row Value_Rows[VALUE_ROW_COUNT];

void Build_Value_Rows() {
    const Noise_Value_Pair* v = Noise_Tables.Values;
    for (int h = 0; h < VALUE_ROW_COUNT; h++)
        Value_Rows[h] = Value_Row{v[h].Half, v[h + 1].Value, v[h + 2].Value, v[h + 3].Value};
}

struct Lattice_Lanes {
    unsigned index[POINT_LANES];
    Point_Lanes fraction, weight;
};

#if defined(__AVX__)
// The hashed indices of whole numbers of which some lie outside int32.
__attribute__((noinline, cold)) void Lattice_Indices(Point_Lanes whole, unsigned index[POINT_LANES]) {
    for (int i = 0; i < POINT_LANES; i++) index[i] = static_cast<unsigned>(Lattice_Index(whole[i]));
}
#endif

inline Lattice_Lanes Lattice_Of_Lanes(const Point_Lanes& c) {
    Lattice_Lanes axis;
    Point_Lanes whole;
#if defined(__AVX__)
    const __m256d value = __m256d(c);
    const __m256d positive = _mm256_cmp_pd(value, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d chosen = _mm256_blendv_pd(_mm256_sub_pd(value, _mm256_set1_pd(0.9999999999)), value, positive);
    whole = Point_Lanes(_mm256_round_pd(chosen, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    const __m256d in_range =
        _mm256_and_pd(_mm256_cmp_pd(__m256d(whole), _mm256_set1_pd(-2147483648.0), _CMP_GE_OQ),
                      _mm256_cmp_pd(__m256d(whole), _mm256_set1_pd(2147483648.0), _CMP_LT_OQ));
    if (_mm256_movemask_pd(in_range) == 0xf) {
        const __m128i index = _mm_and_si128(_mm_add_epi32(_mm256_cvttpd_epi32(__m256d(whole)), _mm_set1_epi32(10000)),
                                            _mm_set1_epi32(0xfff));
        axis.index[0] = static_cast<unsigned>(_mm_cvtsi128_si32(index));
        axis.index[1] = static_cast<unsigned>(_mm_extract_epi32(index, 1));
        axis.index[2] = static_cast<unsigned>(_mm_extract_epi32(index, 2));
        axis.index[3] = static_cast<unsigned>(_mm_extract_epi32(index, 3));
    } else {
        Lattice_Indices(whole, axis.index);
    }
#else
    for (int i = 0; i < POINT_LANES; i++) {
        whole[i] = Lattice_Whole(c[i]);
        axis.index[i] = static_cast<unsigned>(Lattice_Index(whole[i]));
    }
#endif
    axis.fraction = c - whole;
    axis.weight = axis.fraction * axis.fraction * (3.0 - 2.0 * axis.fraction);
    return axis;
}

// The rows of one corner of the four cells, lane by lane.
struct Row_Lanes {
    Point_Lanes Half, X, Y, Z;
};

inline Row_Lanes Rows_Of_Lanes(const Value_Row* r0, const Value_Row* r1, const Value_Row* r2, const Value_Row* r3) {
    Row_Lanes rows;
#if defined(__AVX__)
    // A 4 × 4 exchange: pairs of rows unpacked, then their halves joined.
    const __m256d a = _mm256_load_pd(&r0->Half), b = _mm256_load_pd(&r1->Half);
    const __m256d c = _mm256_load_pd(&r2->Half), d = _mm256_load_pd(&r3->Half);
    const __m256d half_y01 = _mm256_unpacklo_pd(a, b), x_z01 = _mm256_unpackhi_pd(a, b);
    const __m256d half_y23 = _mm256_unpacklo_pd(c, d), x_z23 = _mm256_unpackhi_pd(c, d);
    rows.Half = Point_Lanes(_mm256_permute2f128_pd(half_y01, half_y23, 0x20));
    rows.Y = Point_Lanes(_mm256_permute2f128_pd(half_y01, half_y23, 0x31));
    rows.X = Point_Lanes(_mm256_permute2f128_pd(x_z01, x_z23, 0x20));
    rows.Z = Point_Lanes(_mm256_permute2f128_pd(x_z01, x_z23, 0x31));
#else
    rows.Half = Point_Lanes{r0->Half, r1->Half, r2->Half, r3->Half};
    rows.X = Point_Lanes{r0->X, r1->X, r2->X, r3->X};
    rows.Y = Point_Lanes{r0->Y, r1->Y, r2->Y, r3->Y};
    rows.Z = Point_Lanes{r0->Z, r1->Z, r2->Z, r3->Z};
#endif
    return rows;
}

// Value_Noise at up to four points; the lanes past `count` repeat point 0.
// The corners are taken in the order of Value_Noise, all lanes at once: the
// permutation lookups of a corner for the four lanes, then its rows.
template <int components>
inline void Value_Noise_Lanes(Point_Lanes results[components], const Vector points[], int count) {
    Point_Lanes px, py, pz;
    for (int i = 0; i < POINT_LANES; i++) {
        const Vector& point = points[i < count ? i : 0];
        px[i] = point.x;
        py[i] = point.y;
        pz[i] = point.z;
    }
    const Lattice_Lanes x = Lattice_Of_Lanes(px), y = Lattice_Of_Lanes(py), z = Lattice_Of_Lanes(pz);
    const Point_Lanes wx[2] = {1.0 - x.weight, x.weight}, wy[2] = {1.0 - y.weight, y.weight},
                      wz[2] = {1.0 - z.weight, z.weight};
    const Point_Lanes dx[2] = {x.fraction, x.fraction - 1.0}, dy[2] = {y.fraction, y.fraction - 1.0},
                      dz[2] = {z.fraction, z.fraction - 1.0};
    const uint16_t* p = Noise_Tables.Permutation;
    Point_Lanes sums[components];
    for (int k = 0; k < components; k++) sums[k] = Point_Lanes{0.0, 0.0, 0.0, 0.0};
    for (unsigned a = 0; a < 2; a++) {
        const unsigned pa[POINT_LANES] = {p[x.index[0] + a], p[x.index[1] + a], p[x.index[2] + a],
                                          p[x.index[3] + a]};
        for (unsigned b = 0; b < 2; b++) {
            const unsigned pb[POINT_LANES] = {p[pa[0] ^ (y.index[0] + b)], p[pa[1] ^ (y.index[1] + b)],
                                              p[pa[2] ^ (y.index[2] + b)], p[pa[3] ^ (y.index[3] + b)]};
            const Point_Lanes wxy = wx[a] * wy[b];
            for (unsigned c = 0; c < 2; c++) {
                const Point_Lanes w = wxy * wz[c];
                const Value_Row* const r0 = Value_Rows + (p[pb[0] ^ (z.index[0] + c)] & 0xffu);
                const Value_Row* const r1 = Value_Rows + (p[pb[1] ^ (z.index[1] + c)] & 0xffu);
                const Value_Row* const r2 = Value_Rows + (p[pb[2] ^ (z.index[2] + c)] & 0xffu);
                const Value_Row* const r3 = Value_Rows + (p[pb[3] ^ (z.index[3] + c)] & 0xffu);
                for (int k = 0; k < components; k++) {
                    const Row_Lanes e = Rows_Of_Lanes(r0 + 4 * k, r1 + 4 * k, r2 + 4 * k, r3 + 4 * k);
                    sums[k] += w * (e.Half + e.X * dx[a] + e.Y * dy[b] + e.Z * dz[c]);
                }
            }
        }
    }
    for (int k = 0; k < components; k++) results[k] = sums[k];
}

// The gradient lattice of one coordinate.
struct Gradient_Axis {
    int b0, b1;
    double r0, r1;
    double weight;
};

inline Gradient_Axis Gradient_Lattice_Of(double c) {
    const double t = c + 10000000.023157213;
    const double whole = std::floor(t);
    Gradient_Axis axis;
    axis.r0 = t - whole;
    axis.r1 = axis.r0 - 1.0;
    axis.b0 = Int32_Of_Whole(whole) & 0x7ff;
    axis.b1 = (axis.b0 + 1) & 0x7ff;
    axis.weight = axis.r0 * axis.r0 * (3.0 - 2.0 * axis.r0);
    return axis;
}

inline double Lerp(double s, double a, double b) { return a + s * (b - a); }

inline double Gradient_Dot(int n, double u, double v, double w) {
    const Vector& g = Noise_Tables.Gradients[n];
    return u * g.x + v * g.y + w * g.z;
}

double Gradient_Noise(const Vector& point) {
    const Gradient_Axis x = Gradient_Lattice_Of(point.x);
    const Gradient_Axis y = Gradient_Lattice_Of(point.y);
    const Gradient_Axis z = Gradient_Lattice_Of(point.z);
    const int32_t* index = Noise_Tables.Index;
    const int i = index[x.b0], j = index[x.b1];
    const int b00 = index[i + y.b0], b10 = index[j + y.b0];
    const int b01 = index[i + y.b1], b11 = index[j + y.b1];

    double A = Lerp(x.weight, Gradient_Dot(b00 + z.b0, x.r0, y.r0, z.r0),
                    Gradient_Dot(b10 + z.b0, x.r1, y.r0, z.r0));
    double B = Lerp(x.weight, Gradient_Dot(b01 + z.b0, x.r0, y.r1, z.r0),
                    Gradient_Dot(b11 + z.b0, x.r1, y.r1, z.r0));
    const double C = Lerp(y.weight, A, B);
    A = Lerp(x.weight, Gradient_Dot(b00 + z.b1, x.r0, y.r0, z.r1),
             Gradient_Dot(b10 + z.b1, x.r1, y.r0, z.r1));
    B = Lerp(x.weight, Gradient_Dot(b01 + z.b1, x.r0, y.r1, z.r1),
             Gradient_Dot(b11 + z.b1, x.r1, y.r1, z.r1));
    const double D = Lerp(y.weight, A, B);
    return (Lerp(z.weight, C, D) * 1.59 + 0.985) * 0.5;
}

// The scalar noise of a value-table sum.
inline double Value_Noise_Result(double sum, int generator, bool new_noise) {
    if (generator == 2 && new_noise) return Clamp_Unit((sum + 1.05242) * 0.48985582);
    return Clamp_Unit(sum + 0.5);
}

// Noise without the call count.
inline double Noise_Value(const Vector& point, int generator) {
    const bool new_noise = Current_Options.Language_Version >= NEW_NOISE_VERSION;
    if (generator == 3 && new_noise) return Clamp_Unit(Gradient_Noise(point));
    double sum;
    Value_Noise<1>(&sum, point);
    return Value_Noise_Result(sum, generator, new_noise);
}

void Free_Wave_Tables() {
    if (Noise_Tables.Wave_Frequencies != nullptr) VYR_FREE(Noise_Tables.Wave_Frequencies);
    if (Noise_Tables.Wave_Sources != nullptr) VYR_FREE(Noise_Tables.Wave_Sources);
    Noise_Tables.Wave_Frequencies = nullptr;
    Noise_Tables.Wave_Sources = nullptr;
    Noise_Tables.Wave_Count = 0;
}

}  // namespace

int Noise_Generator_Of(const TPattern* pattern) {
    if (pattern != nullptr) {
        const int own = (pattern->Flags & NOISE_GENERATOR_MASK) >> NOISE_GENERATOR_SHIFT;
        if (own != 0) return own;
    }
    return Current_Options.Noise_Generator;
}

// Random numbers --------------------------------------------------------------

void Set_Random_Seed(uint32_t seed) { Random_Seed = seed; }

uint32_t Get_Random_Seed() { return Random_Seed; }

int Random_Integer() {
    Random_Seed = Random_Seed * 1812433253u + 12345u;
    return static_cast<int>((Random_Seed >> 16) & 0x7fff);
}

// Tables ----------------------------------------------------------------------

void Initialize_Noise() {
    uint16_t* p = Noise_Tables.Permutation;
    Vector* gradients = Noise_Tables.Gradients;
    int32_t* index = Noise_Tables.Index;

    // The permutation: every swap partner is drawn from all 4096 entries.
    Set_Random_Seed(0);
    for (int i = 0; i < NOISE_PERMUTATION_SIZE; i++) p[i] = static_cast<uint16_t>(i);
    for (int i = NOISE_PERMUTATION_SIZE - 1; i >= 0; i--) {
        const int k = Random_Integer() % NOISE_PERMUTATION_SIZE;
        const uint16_t swap = p[i];
        p[i] = p[k];
        p[k] = swap;
    }
    for (int i = 0; i < NOISE_PERMUTATION_SIZE; i++) p[NOISE_PERMUTATION_SIZE + i] = p[i];

    // Random unit gradients by rejection inside the unit ball.
    Set_Random_Seed(1);
    for (int n = 0; n < NOISE_GRADIENT_COUNT; n++) {
        for (;;) {
            Vector g;
            g.x = (Random_Integer() % 4096 - 2048) * 0.00048828125;
            g.y = (Random_Integer() % 4096 - 2048) * 0.00048828125;
            g.z = (Random_Integer() % 4096 - 2048) * 0.00048828125;
            const double s = g.x * g.x + g.y * g.y + g.z * g.z;
            if (s > 1.0 || s < 1e-05) continue;
            const double length = std::sqrt(s);
            gradients[n] = Vector{g.x / length, g.y / length, g.z / length};
            break;
        }
    }

    // The index table: entry 2048 starts as 0 too, and only every second
    // position from 2048 down is swapped, on the same random sequence.
    for (int i = 0; i < NOISE_GRADIENT_COUNT; i++) index[i] = i;
    index[NOISE_GRADIENT_COUNT] = 0;
    for (int position = NOISE_GRADIENT_COUNT; position > 0; position -= 2) {
        const int k = Random_Integer() % NOISE_GRADIENT_COUNT;
        const int32_t swap = index[position];
        index[position] = index[k];
        index[k] = swap;
    }
    for (int j = 0; j < NOISE_GRADIENT_COUNT + 2; j++) {
        gradients[NOISE_GRADIENT_COUNT + j] = gradients[j];
        index[NOISE_GRADIENT_COUNT + j] = index[j];
    }

    // The wave tables, for the number of waves the scene had so far.
    Free_Wave_Tables();
    const int waves = Number_Of_Waves > 0 ? Number_Of_Waves : 1;
    // The allocator's count-times-size form reports a table too large for it
    // as out of memory instead of letting the byte count wrap.
    Noise_Tables.Wave_Frequencies = static_cast<double*>(VYR_CALLOC(
        waves, sizeof(double), "wave frequency table: use lower Number_Of_Waves"));
    Noise_Tables.Wave_Sources = static_cast<Vector*>(
        VYR_CALLOC(waves, sizeof(Vector), "wave sources table: use lower Number_Of_Waves"));
    Noise_Tables.Wave_Count = waves;
    for (int i = 0; i < NOISE_VALUE_COUNT; i++) {
        Noise_Tables.Values[i].Value = Noise_Values[i];
        Noise_Tables.Values[i].Half = Noise_Values[i] * 0.5;
    }
    Build_Value_Rows();

    // Entry j depends on j alone, whatever the number of entries.
    Set_Random_Seed(0xde921401u);
    for (int j = 0; j < waves; j++) {
        Poll_Stop_Request();
        Vector source;
        DNoise(source, Vector{static_cast<double>(j), 0.0, 0.0});
        const double length = VLength(source);
        Noise_Tables.Wave_Sources[j] =
            Vector{source.x / length, source.y / length, source.z / length};
        Noise_Tables.Wave_Frequencies[j] = Random_Integer() * RANDOM_UNIT + 0.01;
    }
}

void Free_Noise_Tables() { Free_Wave_Tables(); }

int Usable_Wave_Count() {
    const int wanted = Number_Of_Waves > 0 ? Number_Of_Waves : 1;
    return wanted < Noise_Tables.Wave_Count ? wanted : Noise_Tables.Wave_Count;
}

// Noise -----------------------------------------------------------------------

double Noise(const Vector& point, const TPattern* pattern) {
    Stats[STAT_CALLS_TO_NOISE]++;
    return Noise_Value(point, Noise_Generator_Of(pattern));
}

void DNoise(Vector& result, const Vector& point) {
    Stats[STAT_CALLS_TO_DNOISE]++;
    double sums[3];
    Value_Noise<3>(sums, point);
    result = Vector{sums[0], sums[1], sums[2]};
}

void Noise_Points(double results[], const Vector points[], int count, const TPattern* pattern) {
    const int generator = Noise_Generator_Of(pattern);
    const bool new_noise = Current_Options.Language_Version >= NEW_NOISE_VERSION;
    for (int first = 0; first < count; first += POINT_LANES) {
        const int lanes = std::min(POINT_LANES, count - first);
        Stats[STAT_CALLS_TO_NOISE] += lanes;
        if (generator == 3 && new_noise) {
            for (int i = 0; i < lanes; i++) results[first + i] = Clamp_Unit(Gradient_Noise(points[first + i]));
            continue;
        }
        Point_Lanes sums;
        Value_Noise_Lanes<1>(&sums, points + first, lanes);
        for (int i = 0; i < lanes; i++) results[first + i] = Value_Noise_Result(sums[i], generator, new_noise);
    }
}

void DNoise_Points(Vector results[], const Vector points[], int count) {
    for (int first = 0; first < count; first += POINT_LANES) {
        const int lanes = std::min(POINT_LANES, count - first);
        Stats[STAT_CALLS_TO_DNOISE] += lanes;
        Point_Lanes sums[3];
        Value_Noise_Lanes<3>(sums, points + first, lanes);
        for (int i = 0; i < lanes; i++) results[first + i] = Vector{sums[0][i], sums[1][i], sums[2][i]};
    }
}

double Turbulence(const Vector& point, const Turbulence_Warp* warp, const TPattern* pattern) {
    const int generator = Noise_Generator_Of(pattern);
    const bool transformed =
        (generator == 2 || generator == 3) && Current_Options.Language_Version >= NEW_NOISE_VERSION;
    double sum = Noise(point, pattern);
    if (transformed) sum = Clamp_Unit(2.0 * sum - 0.5);

    const double lambda = warp->Lambda, omega = warp->Omega;
    double scale = 1.0, amplitude = 1.0;
    for (int octave = 2; octave <= warp->Octaves; octave++) {
        scale *= lambda;
        amplitude *= omega;
        double value = Noise(VScale(point, scale), pattern);
        if (transformed) value = 2.0 * value - 0.5;
        sum += value * amplitude;
    }
    return sum;
}

// The octaves' vector noises, four at a time, added in their order.
void DTurbulence(Vector& result, const Vector& point, const Turbulence_Warp* warp) {
    const Vector start = point;
    const int octaves = std::max(warp->Octaves, 1);
    const double lambda = warp->Lambda, omega = warp->Omega;
    double scale = 1.0, amplitude = 1.0;
    Vector sum;
    for (int first = 1; first <= octaves; first += POINT_LANES) {
        const int lanes = std::min(POINT_LANES, octaves - first + 1);
        Vector points[POINT_LANES], values[POINT_LANES];
        double amplitudes[POINT_LANES];
        for (int i = 0; i < lanes; i++) {
            if (first + i > 1) {
                scale *= lambda;
                amplitude *= omega;
            }
            points[i] = first + i == 1 ? start : VScale(start, scale);
            amplitudes[i] = amplitude;
        }
        DNoise_Points(values, points, lanes);
        for (int i = 0; i < lanes; i++) sum = first + i == 1 ? values[0] : VAddScaled(sum, amplitudes[i], values[i]);
    }
    result = sum;
}

// Waves -----------------------------------------------------------------------

double Cycloidal_Wave(double x) {
    constexpr double two_pi = 2.0 * M_PI;
    if (x >= 0.0) return std::sin(two_pi * (x - std::floor(x)));
    return -std::sin(two_pi * (-x - std::floor(-x)));
}

double Triangle_Wave(double x) {
    const double r = x >= 0.0 ? x - std::floor(x) : (x + 1.0) + std::floor(std::fabs(x));
    return r < 0.5 ? 2.0 * r : 2.0 * (1.0 - r);
}
