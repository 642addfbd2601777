// The shared random generator, the noise tables built at the start of every
// frame, the three noise generators, vector noise, turbulence and the two
// periodic waves. Owns the random seed, `Noise_Tables` and `Number_Of_Waves`.
#include "texture/noise.h"

#include <cmath>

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

inline Lattice_Axis Lattice_Of(double c) {
    double whole = c >= 0.0 ? std::trunc(c) : std::trunc(c - 0.9999999999);
    Lattice_Axis axis;
    axis.index = static_cast<int>((static_cast<uint32_t>(Int32_Of_Whole(whole)) + 10000u) & 0xfff);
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

// Noise without the call count.
inline double Noise_Value(const Vector& point, int generator) {
    const bool new_noise = Current_Options.Language_Version >= NEW_NOISE_VERSION;
    if (generator == 3 && new_noise) return Clamp_Unit(Gradient_Noise(point));
    double sum;
    Value_Noise<1>(&sum, point);
    if (generator == 2 && new_noise) return Clamp_Unit((sum + 1.05242) * 0.48985582);
    return Clamp_Unit(sum + 0.5);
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

void DTurbulence(Vector& result, const Vector& point, const Turbulence_Warp* warp) {
    const Vector start = point;
    Vector sum;
    DNoise(sum, start);
    const double lambda = warp->Lambda, omega = warp->Omega;
    double scale = 1.0, amplitude = 1.0;
    for (int octave = 2; octave <= warp->Octaves; octave++) {
        scale *= lambda;
        amplitude *= omega;
        Vector value;
        DNoise(value, VScale(start, scale));
        sum = VAddScaled(sum, amplitude, value);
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
