// The renderer's one pseudo-random generator and the solid noise every
// pattern, normal, warp and fog rests on: the per-frame noise tables, the
// three noise generators, vector noise, turbulence and two periodic waves.
// Owns the random seed, `Noise_Tables` and `Number_Of_Waves`.
#pragma once
#include <cmath>
#include <cstdint>

#include "geometry/vector.h"
#include "texture/texture_types.h"

// The tables built by Initialize_Noise. The upper halves of the first three
// repeat their lower halves, so that lookups need no wrap-around.
struct Noise_Value_Pair {
    double Value;
    double Half;  // Value × 0.5
};

constexpr int NOISE_PERMUTATION_SIZE = 4096;
constexpr int NOISE_GRADIENT_COUNT = 2048;
constexpr int NOISE_VALUE_COUNT = 267;  // a byte index plus up to eleven pairs past it

struct Noise_Tables_Record {
    uint16_t Permutation[2 * NOISE_PERMUTATION_SIZE];
    Vector Gradients[NOISE_GRADIENT_COUNT * 2 + 2];
    int32_t Index[NOISE_GRADIENT_COUNT * 2 + 2];
    Noise_Value_Pair Values[NOISE_VALUE_COUNT];
    double* Wave_Frequencies;  // Wave_Count entries, or none before a build
    Vector* Wave_Sources;      // Wave_Count unit vectors
    int Wave_Count;            // entries the wave tables hold
};

extern Noise_Tables_Record Noise_Tables;

// The scene's "number_of_waves" (default 10); never reset between frames.
extern int Number_Of_Waves;

// The shared generator: seed = seed × 1812433253 + 12345 (mod 2^32),
// result = (seed >> 16) & 0x7fff. Code that needs a reproducible local
// sequence saves the seed, reseeds, draws and restores it.
void Set_Random_Seed(uint32_t seed);
uint32_t Get_Random_Seed();
int Random_Integer();

// Builds every table (once per frame, before parsing) from fixed seeds;
// fatal "Out of memory" when the wave tables cannot be allocated.
void Initialize_Noise();
// Frees the wave tables; harmless when they are not built.
void Free_Noise_Tables();

// The number of waves the wave patterns and normals use: Number_Of_Waves
// (a value below 1 counts as 1), never more than the wave tables hold.
int Usable_Wave_Count();

// 1/32767 to eleven significant digits: the scale of a random integer in
// the wave frequencies and the black hole's uncertainty.
constexpr double RANDOM_UNIT = 3.0518509476e-05;

// The noise generator (1 to 3) of a pattern: its own (bits 4-5 of its
// flags) unless that is 0 or there is no pattern; then the scene's.
int Noise_Generator_Of(const TPattern* pattern);

// Scalar solid noise in [0, 1]. The generator is the pattern's (bits 4-5 of
// its flags) unless that is 0 or there is no pattern; then the scene's.
double Noise(const Vector& point, const TPattern* pattern);
// Vector solid noise, unclamped; result may be the point itself.
void DNoise(Vector& result, const Vector& point);
// Noise and DNoise at `count` points whose evaluations do not wait on each
// other, side by side: each result has every bit the single call gives and
// counts as one call. Results and points may not overlap.
void Noise_Points(double results[], const Vector points[], int count, const TPattern* pattern);
void DNoise_Points(Vector results[], const Vector points[], int count);
// Octave sums with the warp's octaves, lambda and omega.
double Turbulence(const Vector& point, const Turbulence_Warp* warp, const TPattern* pattern);
void DTurbulence(Vector& result, const Vector& point, const Turbulence_Warp* warp);

// Odd function of period 1 in [-1, 1].
double Cycloidal_Wave(double x);
// Period 1, 0 at integers, 1 at half-integers.
double Triangle_Wave(double x);

// A double that is already whole (a floor or a truncation) as an int32: NaN
// and infinities give 0, values outside int32 are reduced modulo 2^32. Every
// lattice, cell and repetition number of the patterns and warps goes
// through it.
inline int32_t Int32_Of_Whole(double whole) {
    if (whole >= -2147483648.0 && whole < 2147483648.0) return static_cast<int32_t>(whole);
    if (!std::isfinite(whole)) return 0;
    double reduced = std::fmod(whole, 4294967296.0);
    if (reduced < 0.0) reduced += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(reduced));
}

// The hash of integer cell coordinates through the permutation table:
// P[P[P[i & 4095] xor (j & 4095)] xor (k & 4095)], a value below 4096.
inline int Cell_Hash(int32_t i, int32_t j, int32_t k) {
    const uint16_t* p = Noise_Tables.Permutation;
    return p[p[p[i & 0xfff] ^ (j & 0xfff)] ^ (k & 0xfff)];
}
