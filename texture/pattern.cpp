// Pattern fields and pattern evaluation: the TPattern block's life cycle
// and transforms, the dispatcher with frequency, phase and wave forms, and
// every procedural kind: closed forms, noise-driven, cell and tile, and
// fractal patterns. Owns the fractal binomial table.
#include "texture/pattern.h"

#include <cmath>
#include <cstring>

#include "functions/fnvyrfpu.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/density.h"
#include "texture/image.h"
#include "texture/noise.h"
#include "texture/pigment.h"
#include "texture/warps.h"

// A triangle stored row by row: row r starts at r(r + 1)/2, so row 5 starts at 15. Entries carry
// the signs that Power_Map needs, not plain coefficients.
int Binomial_Coefficients[BINOMIAL_ROWS * (BINOMIAL_ROWS + 1) / 2];
// Zero until Init_Binomial_Table has run; Fractal_Value checks it before using a general exponent.
int Binomial_Table_Built = 0;

namespace {

constexpr double TWO_PI = 2.0 * M_PI;
constexpr int CRACKLE_CACHE_BYTES = CRACKLE_CACHE_ENTRIES * static_cast<int>(sizeof(Vector));

// Counts up from the next lower integer for negative values too: -0.25 gives 0.75.
inline double Frac(double v) { return v - std::floor(v); }

// Random_Integer() / 32767: the components of a cell's random point.
inline double Random_Unit() { return Random_Integer() / 32767.0; }

// Closed forms ----------------------------------------------------------------

double Checker_Value(const Vector& p) {
    // The shift of 0.001 keeps a surface lying on an integer plane in one cell: y = -1e-9 and y =
    // 1e-9 both floor to 0. The point (0.5, 1.5, 0.5) sums to 1, which is odd and gives 1.
    const double sum = std::floor(p.x + 0.001) + std::floor(p.y + 0.001) + std::floor(p.z + 0.001);
    return (Int32_Of_Whole(sum) & 1) ? 1.0 : 0.0;
}

double Gradient_Value(const Vector& p, const TPattern* pattern) {
    double v = VDot(p, pattern->Type_Data.Gradient);
    // 2.25 becomes 0.25, while exactly 1 stays 1. Negative values pass through and are lifted by
    // Shaped_Value: -0.25 ends as 0.75 with frequency 1 and phase 0.
    if (v > 1.0) v = std::fmod(v, 1.0);
    return v;
}

double Radial_Value(const Vector& p) {
    // Near the y axis the angle swings wildly with tiny changes of x and z, so a fixed value is
    // used.
    if (std::fabs(p.x) < 0.001 && std::fabs(p.z) < 0.001) return 0.25;
    // Runs from 0.25 to 1.25 and leaves the wrap to Shaped_Value. The +z axis gives 0.75, the -x
    // axis 0.5.
    return (std::atan2(p.x, p.z) + M_PI) / TWO_PI + 0.25;
}

// The falloff of planar, spherical, boxed and cylindrical.
inline double Falloff_Value(double d) {
    // Falls linearly from 1 at distance 0 to 0 at distance 1, and is held at those ends outside.
    if (d < 0.0) return 1.0;
    if (d > 1.0) return 0.0;
    return 1.0 - d;
}

double Function_Value(const Vector& p, const TPattern* pattern) {
    Function_Data& data = const_cast<TPattern*>(pattern)->Type_Data.Function;
    // The context is created at the first evaluation and kept in the pattern, which is why
    // constness is cast away above.
    if (data.Context == nullptr) data.Context = VM_New_Context();
    FunctionContext* previous = VM_Set_Context(data.Context);
    VM_Set_Local(0, p.x);
    VM_Set_Local(1, p.y);
    VM_Set_Local(2, p.z);
    double v = data.Function != nullptr ? VM_Run_Function(*data.Function) : 0.0;
    // Must run on every path after the switch of context, so that a function whose evaluation led
    // here finds its own locals again.
    VM_Set_Context(previous);
    if (v > 1.0) v = std::fmod(v, 1.0);
    return v;
}

// The component of v selected by an axis code k (k + 1 for +axis k,
// -(k + 1) for -axis k), or v · direction for code 0.
inline double Along_Axis(const Vector& v, int code, const Vector& direction) {
    if (code >= 1 && code <= 3) return v[code - 1];
    if (code <= -1 && code >= -3) return -v[-code - 1];
    return VDot(v, direction);
}

double Slope_Value(const Vector& p, const TPattern* pattern, const Intersection* hit) {
    // Without a hit there is no normal to measure.
    if (hit == nullptr) return 0.0;
    const Slope_Data& slope = pattern->Type_Data.Slope;
    // Reads the perturbed normal, so the result depends on what Perturb_Normal has stored in the
    // hit by then.
    double s = Along_Axis(hit->Perturbed_Normal, slope.Slope_Axis, slope.Slope_Direction);
    // Rounding can push the product slightly past 1 or -1, where asin would return NaN.
    if (s > 1.0) s = 1.0;
    if (s < -1.0) s = -1.0;
    // Makes the value linear in the angle: 1 along the axis, 0.5 at right angles, 0 opposite. A
    // component of 0.5 gives (1/3 + 1) / 2, about 0.667.
    s = (2.0 * std::asin(s) / M_PI + 1.0) * 0.5;
    // Range is a width, not an upper end: with low 0.5 and range 0.25, 0.6 becomes 0.4. A range of
    // 0 means no rescaling.
    if (slope.Slope_Range != 0.0) s = (s - slope.Slope_Low) / slope.Slope_Range;

    double u = s;
    if (slope.Altitude_Weight != 0.0) {
        double a = Along_Axis(p, slope.Altitude_Axis, slope.Altitude_Direction);
        if (slope.Altitude_Range != 0.0) a = (a - slope.Altitude_Low) / slope.Altitude_Range;
        u = s * slope.Slope_Weight + a * slope.Altitude_Weight;
        // A full value of 1 is moved just below it, as fmod would otherwise turn the top of the
        // range into 0. The branch below does the same when altitude has no weight.
        if (u >= 1.0 && u < 1.0 + 1e-10) return u - 1e-10;
    } else if (u == 1.0) {
        return 0.9999999999;
    }
    // fmod keeps the sign, so negative values are raised by 1: -0.25 gives 0.75.
    return u >= 0.0 ? std::fmod(u, 1.0) : std::fmod(u, 1.0) + 1.0;
}

double Pigment_Pattern_Value(const Vector& p, const TPattern* pattern, const Intersection* hit) {
    const Pigment* pigment = pattern->Type_Data.Pigment;
    Colour colour;
    if (pigment == nullptr || !Compute_Pigment(&colour, pigment, &p, hit)) return 0.0;
    // The weights sum to 1, so a grey pigment yields its own level.
    return 0.297 * colour.Red + 0.589 * colour.Green + 0.114 * colour.Blue;
}

// Noise-driven patterns -------------------------------------------------------

double Waves_Value(const Vector& p, const TPattern* pattern, bool with_frequencies) {
    const int waves = Usable_Wave_Count();
    const double frequency = pattern->Frequency, phase = pattern->Phase;
    double sum = 0.0;
    for (int i = 0; i < waves; i++) {
        Poll_Stop_Request();
        double d = VDistance(p, Noise_Tables.Wave_Sources[i]);
        // Stands in for a point exactly on a source; the wave is then taken at distance 1.
        if (d == 0.0) d = 1.0;
        if (with_frequencies) {
            const double f = Noise_Tables.Wave_Frequencies[i];
            sum += Cycloidal_Wave(frequency * d * f + phase) / f;
        } else {
            sum += Cycloidal_Wave(frequency * d + phase);
        }
    }
    // Ripples average to [-1, 1], which is mapped to [0, 1]. With frequencies, the division by f
    // can enlarge a term, so a wider span is mapped: an average of -2.5 gives 0, 0 gives 0.5 and
    // 2.5 gives 1.
    return with_frequencies ? 0.2 * (sum / waves + 2.5) : 0.5 * (sum / waves + 1.0);
}

double Wrinkles_Value(const Vector& p, const TPattern* pattern) {
    const bool transformed = Noise_Generator_Of(pattern) >= 2;
    auto octave = [&](const Vector& q) {
        const double n = Noise(q, pattern);
        if (!transformed) return n;
        // For generators 2 and 3 the middle of the noise range is stretched and the ends are cut:
        // 0.25 or less gives 0, 0.5 stays, 0.75 or more gives 1.
        const double t = 2.0 * n - 0.5;
        return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    };
    double v = octave(p);
    double scale = 2.0, amplitude = 0.5;
    for (int i = 0; i < 9; i++) {
        v += amplitude * octave(VScale(p, scale));
        scale *= 2.0;
        amplitude *= 0.5;
    }
    // The ten octaves weigh 1, 1/2, down to 1/512, together just under 2, so half the sum stays
    // below 1.
    return 0.5 * v;
}

double Granite_Value(const Vector& p, const TPattern* pattern) {
    const Vector q = VScale(p, 4.0);
    const bool first_generator = Noise_Generator_Of(pattern) == 1;
    double sum = 0.0, f = 1.0;
    for (int i = 0; i < 6; i++) {
        const double m = Noise(VScale(q, f), pattern);
        double a;
        if (first_generator) {
            a = std::fabs(0.5 - m);
        } else {
            // Twice as steep as the first generator's form but capped at the same 0.5: a noise of
            // 0.4 gives 0.2 here and 0.1 there, and 0.1 gives 0.8, cut to 0.5.
            a = std::fabs(1.0 - 2.0 * m);
            if (a > 0.5) a = 0.5;
        }
        // Six octaves with weights 1 down to 1/32 and terms of at most 0.5 keep the sum at or
        // below 0.984.
        sum += a / f;
        f *= 2.0;
    }
    return sum;
}

// The scalar turbulence of a pattern's classic turbulence warp, or 0.
inline double Classic_Turbulence(const Vector& p, const TPattern* pattern,
                                 const Turbulence_Warp* warp) {
    return warp != nullptr ? Turbulence(p, warp, pattern) : 0.0;
}

double Marble_Value(const Vector& p, const TPattern* pattern) {
    const Turbulence_Warp* warp = Last_Turbulence_Warp(pattern->Warps);
    if (warp == nullptr) return p.x;
    // Turbulence shifts x alone, so the bands are planes across the x axis that bend with it. The
    // result is unbounded; Shaped_Value folds it.
    return p.x + warp->Turbulence_Vector.x * Turbulence(p, warp, pattern);
}

double Wood_Value(const Vector& p, const TPattern* pattern) {
    const Turbulence_Warp* warp = Last_Turbulence_Warp(pattern->Warps);
    double s = 0.0, r = 0.0;
    if (warp != nullptr) {
        Vector t;
        DTurbulence(t, p, warp);
        // Turbulence acts inside a wave, so the shift of each coordinate stays within [-1, 1]
        // however strong the warp is. The vector's components set how fast the wave runs.
        s = Cycloidal_Wave((p.x + t.x) * warp->Turbulence_Vector.x);
        r = Cycloidal_Wave((p.y + t.y) * warp->Turbulence_Vector.y);
    }
    const double x = p.x + s, y = p.y + r;
    // The distance from the z axis, which makes the rings cylinders around z.
    return std::sqrt(x * x + y * y);
}

double Agate_Value(const Vector& p, const TPattern* pattern) {
    const double t = Classic_Turbulence(p, pattern, Last_Turbulence_Warp(pattern->Warps));
    const double factor = pattern->Type_Data.Agate_Turbulence;
    // The wave's [-1, 1] becomes [0, 1]. Without a classic turbulence warp t is 0 and the value
    // changes with z alone.
    const double v = (Cycloidal_Wave(1.3 * factor * t + 1.1 * p.z) + 1.0) * 0.5;
    // Must precede pow, which gives NaN for a negative base and a fractional exponent.
    if (v < 0.0) return 0.0;
    return std::pow(v < 1.0 ? v : 1.0, 0.77);
}

double Spiral_Value(const Vector& p, const TPattern* pattern, bool second) {
    const Turbulence_Warp* warp = Last_Turbulence_Warp(pattern->Warps);
    const double t =
        warp != nullptr ? warp->Turbulence_Vector.x * Turbulence(p, warp, pattern) : 0.0;
    const double rho = std::sqrt(p.x * p.x + p.y * p.y);
    double theta = 0.0;
    // On the z axis the quotient below would be 0 / 0, so the angle stays 0 there.
    if (rho != 0.0) {
        const double a = Clamped_Asin(p.y / rho);
        // asin covers half a turn, so the side of x decides the other half. The angle is 0 on the
        // -y axis, a quarter turn on +x, half on +y and three quarters on -x, joining smoothly at
        // x = 0.
        theta = p.x >= 0.0 ? a + M_PI / 2.0 : 3.0 * M_PI / 2.0 - a;
    }
    // One turn around z adds Arms to the value: with 3 arms the pattern passes through three
    // periods per turn.
    const double u = p.z + rho + pattern->Type_Data.Arms * theta / TWO_PI;
    if (!second) return t + u;
    // Two waves of [0, 1] add up to as much as 2; Shaped_Value brings the sum back into range.
    return Triangle_Wave(t + u) + Triangle_Wave(rho);
}

double Quilted_Value(const Vector& p, const TPattern* pattern) {
    // Plain floor suffices here, unlike in the quilted normal: at integers the offset may be 0.5
    // or -0.5, and the absolute values below make these equal.
    const Vector f = {p.x - std::floor(p.x) - 0.5, p.y - std::floor(p.y) - 0.5,
                      p.z - std::floor(p.z) - 0.5};
    const Quilted_Data& q = pattern->Type_Data.Quilted;
    const double k = Quilted_Blend_Curve(VLength(f), q.Control0, q.Control1);
    return (std::fabs(f.x * k) + std::fabs(f.y * k) + std::fabs(f.z * k)) / 3.0;
}

// Cell and tile patterns ------------------------------------------------------

double Brick_Value(const Vector& p, const TPattern* pattern) {
    const Brick_Data& brick = pattern->Type_Data.Brick;
    const double m = brick.Mortar;
    // The bricks are shifted by the mortar width, and by a further 0.001 so that surfaces on
    // integer planes do not fall exactly on a joint's edge.
    const double t = m + 0.001;
    const double X = (p.x + t) / brick.Size.x, Y = (p.y + t) / brick.Size.y,
                 Z = (p.z + t) / brick.Size.z;
    // The joints as fractions of a brick, to compare with the fractional parts of X, Y and Z.
    const double mx = m / brick.Size.x, my = m / brick.Size.y, mz = m / brick.Size.z;
    // Two rows make one period: Y = 0.5 gives 0.25, an even row, and Y = 1.5 gives 0.75, an odd
    // one.
    const bool odd_row = Frac(Y * 0.5) > 0.5;
    // The horizontal joint comes first because it does not depend on the row's shift. Mortar is 0,
    // brick is 1.
    if (Frac(Y) <= my) return 0.0;
    if (odd_row) {
        // Odd rows are moved by half a brick along x and even rows along z, so the upright joints
        // of neighbouring rows do not line up.
        if (Frac(X + 0.5) <= mx || Frac(Z) <= mz) return 0.0;
    } else {
        if (Frac(X) <= mx || Frac(Z + 0.5) <= mz) return 0.0;
    }
    return 1.0;
}

// v reduced into [0, period), also where rounding of v - period·floor(v /
// period) lands on either end.
inline double Wrapped(double v, double period) {
    // For example -1 with period 6 gives -1 + 6 = 5.
    v -= period * std::floor(v / period);
    if (v < 0.0) v += period;
    if (v >= period) v -= period;
    return v;
}

double Hexagon_Value(const Vector& p) {
    // Tile values by the column pair of i and the row k.
    static const int column_05[6] = {0, 1, 1, 2, 2, 0};
    static const int column_23[6] = {2, 2, 0, 0, 1, 1};
    static const int diagonal_below[6] = {0, 2, 1, 0, 2, 1};
    static const int diagonal_above[6] = {2, 1, 0, 2, 1, 0};

    // Adding 6 × 0.866025404 moves negative z by one whole period, which leaves the tile unchanged
    // after Wrapped.
    const double z = p.z >= 0.0 ? p.z : 5.196152424 - std::fabs(p.z);
    // The absolute value mirrors the pattern at x = 0, and doubling makes a column half a unit
    // wide.
    double X = Wrapped(2.0 * std::fabs(p.x), 6.0);
    double Z = Wrapped(z / 0.866025404, 6.0);
    // Both lie in [0, 6) unless they are NaN; NaN counts as 0.
    if (!(X >= 0.0)) X = 0.0;
    // Has to come before the casts below: converting NaN to int is undefined, and both results
    // index tables of six.
    if (!(Z >= 0.0)) Z = 0.0;
    const int i = static_cast<int>(std::floor(X));
    const int k = static_cast<int>(std::floor(Z));
    // The slanted edges run through columns 1 and 4, where a diagonal splits each cell between the
    // tiles on either side.
    if (i == 1 || i == 4) {
        double fx = X - i;
        const double fz = Z - k;
        // The diagonal leans the other way in every second cell, so fx is mirrored by parity. With
        // X = 1.25 and Z = 0.5, fx becomes 0.75 and 0.5 / 0.75 < 1 gives tile 0, as in column 0;
        // with X = 1.75 the ratio is 2 and gives tile 2, as in column 2.
        if ((i + k) & 1) fx = 1.0 - fx;
        // Avoids a division by zero on the cell's edge.
        if (fx == 0.0) fx = 0.0001;
        return fz / fx < 1.0 ? diagonal_below[k] : diagonal_above[k];
    }
    if (i == 0 || i == 5) return column_05[k];
    return column_23[k];
}

double Cells_Value(const Vector& p) {
    const int32_t i = Int32_Of_Whole(std::floor(p.x + 0.001));
    const int32_t j = Int32_Of_Whole(std::floor(p.y + 0.001));
    const int32_t k = Int32_Of_Whole(std::floor(p.z + 0.001));
    // The scene's random sequence must not notice this lookup, so the seed is put back after the
    // draw. Seeding from the cell's hash gives a cell the same value at each call.
    const uint32_t saved = Get_Random_Seed();
    Set_Random_Seed(static_cast<uint32_t>(Cell_Hash(i, j, k)));
    const double v = Random_Integer() * (1.0 / 32767.0);
    Set_Random_Seed(saved);
    // Caps the product should rounding carry it past 1.
    return v < 1.0 ? v : 1.0;
}

// 1 for the 81 neighbour offsets crackle uses: at most one of |a|, |b|, |c|
// equals 2. Index (a + 2)·25 + (b + 2)·5 + (c + 2).
struct Crackle_Neighbours {
    // Slots marked 0 are neither filled nor read; both users of the cache consult this table.
    unsigned char used[CRACKLE_CACHE_ENTRIES];
    constexpr Crackle_Neighbours() : used() {
        for (int n = 0; n < CRACKLE_CACHE_ENTRIES; n++) {
            // Slots 0 to 5 decode to offsets with two or three axes at ±2. Slot 6 is (-2, -1, -1),
            // the first one in use, followed by 7 and 8, which is why Crackle_Value starts its
            // search there.
            const int a = n / 25 - 2, b = n / 5 % 5 - 2, c = n % 5 - 2;
            const int twos = (a == 2 || a == -2) + (b == 2 || b == -2) + (c == 2 || c == -2);
            used[n] = twos < 2;
        }
    }
};
constexpr Crackle_Neighbours Crackle_Neighbour_Table;

// The whole cell coordinate plus an offset as an int32, wrapping as the
// lattice numbers do.
inline int32_t Offset_Cell(double whole, int offset) {
    // Unsigned addition wraps where signed overflow would be undefined: 2147483647 plus 1 gives
    // -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(Int32_Of_Whole(whole)) +
                                static_cast<uint32_t>(offset));
}

void Fill_Crackle_Cache(Crackle_Data& crackle, const Vector& cell, int key) {
    crackle.Cached_Cell = cell;
    for (int n = 0; n < CRACKLE_CACHE_ENTRIES; n++) {
        // These slots keep whatever the allocation held, so a loop over the cache must skip them
        // as well.
        if (!Crackle_Neighbour_Table.used[n]) continue;
        const int a = n / 25 - 2, b = n / 5 % 5 - 2, c = n % 5 - 2;
        const uint32_t saved = Get_Random_Seed();
        // Reseeding for each cell makes a neighbour's point independent of which cell is in the
        // middle, so the pattern continues across cell borders.
        Set_Random_Seed(static_cast<uint32_t>(
            Cell_Hash(Offset_Cell(cell.x, a), Offset_Cell(cell.y, b), Offset_Cell(cell.z, c))));
        Vector& point = crackle.Cache[n];
        point.x = cell.x + a + Random_Unit();
        point.y = cell.y + b + Random_Unit();
        point.z = cell.z + c + Random_Unit();
        Set_Random_Seed(saved);
    }
    // Marks the cache as belonging to this cell; together with Cached_Cell it is what the next
    // lookup compares.
    crackle.Cached_Key = key;
}

enum Crackle_Metric { EUCLIDEAN, MANHATTAN, MINKOWSKI };

double Crackle_Value(const Vector& p, const TPattern* pattern) {
    // The cache lives in the pattern and changes during evaluation, hence the cast. Unlike the
    // facets cache, it is held per pattern.
    Crackle_Data& crackle = const_cast<TPattern*>(pattern)->Type_Data.Crackle;
    if (crackle.Cache == nullptr) {
        crackle.Cache = static_cast<Vector*>(VYR_MALLOC(CRACKLE_CACHE_BYTES, "crackle cache"));
        // Forces a miss below, which fills the fresh and still undefined memory before it is read.
        crackle.Cached_Key = CRACKLE_NO_CELL;
    }
    const double e = crackle.Metric.x;
    const double o = crackle.Offset;
    const Crackle_Metric metric = e == 2.0 ? EUCLIDEAN : (e == 1.0 ? MANHATTAN : MINKOWSKI);
    double extra = 0.0;
    // The offset is raised to the metric's power once, so that it joins the sum like a fourth
    // coordinate difference shared by all cell points.
    if (o != 0.0) extra = metric == EUCLIDEAN ? o * o : (metric == MANHATTAN ? o : std::pow(o, e));

    // Returns the sum before its root is taken. That is enough for ranking, and the root is
    // applied later to the three smallest alone.
    auto distance = [&](const Vector& cell_point) {
        const double dx = cell_point.x - p.x, dy = cell_point.y - p.y, dz = cell_point.z - p.z;
        switch (metric) {
            case EUCLIDEAN:
                return dx * dx + dy * dy + dz * dz + extra;
            case MANHATTAN:
                return std::fabs(dx) + std::fabs(dy) + std::fabs(dz) + extra;
            default:
                return std::pow(std::fabs(dx), e) + std::pow(std::fabs(dy), e) +
                       std::pow(std::fabs(dz), e) + extra;
        }
    };

    // The cache is valid for one cell, identified by its hash and its
    // whole coordinates (two cells may share a hash).
    Vector scratch;
    const int key = Random_Point_In_Cell(&p, &scratch);
    const Vector cell = Cell_Coordinates(p);
    if (key != crackle.Cached_Key || cell.x != crackle.Cached_Cell.x ||
        cell.y != crackle.Cached_Cell.y || cell.z != crackle.Cached_Cell.z) {
        Fill_Crackle_Cache(crackle, cell, key);
    }

    const Vector* cache = crackle.Cache;
    // Seeds the three smallest distances from the first three used slots and sorts them. Distances
    // 5, 3, 4 become 3, 5, 4 with nearest = 7, then 3, 4, 5.
    double d1 = distance(cache[6]), d2 = distance(cache[7]), d3 = distance(cache[8]);
    int nearest = 6;
    if (d1 > d2) {
        std::swap(d1, d2);
        nearest = 7;
    }
    if (d1 > d3) {
        std::swap(d1, d3);
        nearest = 8;
    }
    if (d2 > d3) std::swap(d2, d3);
    for (int n = 9; n < CRACKLE_CACHE_ENTRIES; n++) {
        if (!Crackle_Neighbour_Table.used[n]) continue;
        const double d = distance(cache[n]);
        // Keeps d1 <= d2 <= d3 by shifting the larger ones down; nearest follows d1 alone, and
        // ties leave the earlier point in place.
        if (d < d1) {
            d3 = d2;
            d2 = d1;
            d1 = d;
            nearest = n;
        } else if (d < d2) {
            d3 = d2;
            d2 = d;
        } else if (d < d3) {
            d3 = d;
        }
    }

    double value;
    const Vector& form = crackle.Form;
    if (crackle.Solid) {
        // Noise at the cell point instead of at p gives the whole cell one value.
        value = Noise(cache[nearest], pattern);
    } else if (metric == EUCLIDEAN) {
        // Form weights the three distances. With (-1, 1, 0), d1 = 0.04 and d2 = 0.25 give -0.2 +
        // 0.5 = 0.3, a value that falls to 0 on the border between two cells.
        value = form.x * std::sqrt(d1) + form.y * std::sqrt(d2) + form.z * std::sqrt(d3);
    } else if (metric == MANHATTAN) {
        value = form.x * d1 + form.y * d2 + form.z * d3;
    } else {
        const double root = 1.0 / e;
        value =
            form.x * std::pow(d1, root) + form.y * std::pow(d2, root) + form.z * std::pow(d3, root);
    }
    // Form can hold any weights, so the sum is cut to [0, 1] here instead of being folded by
    // Shaped_Value.
    if (value > 1.0) return 1.0;
    if (value < 0.0) return 0.0;
    return value;
}

// Fractal patterns ------------------------------------------------------------

struct Complex {
    double re, im;
};

inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, double b) { return {a.re - b, a.im}; }
inline Complex operator*(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex operator*(double k, Complex a) { return {k * a.re, k * a.im}; }
// a / b as a times the conjugate of b over |b|².
inline Complex operator/(Complex a, Complex b) {
    const double d = b.re * b.re + b.im * b.im;
    return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
inline double Modulus_Squared(Complex z) { return z.re * z.re + z.im * z.im; }

Complex Power_Map(Complex z, Complex c, int exponent) {
    const double x = z.re, y = z.im;
    // z to the power of exponent, plus c. The powers 2 to 4 are written out; others need
    // Init_Binomial_Table to have run and an exponent below BINOMIAL_ROWS.
    switch (exponent) {
        case 2:
            return {x * x - y * y + c.re, 2.0 * x * y + c.im};
        case 3:
            return {x * x * x - 3.0 * x * y * y + c.re, 3.0 * x * x * y - y * y * y + c.im};
        case 4: {
            const double x2 = x * x, y2 = y * y;
            return {x2 * x2 - 6.0 * x2 * y2 + y2 * y2 + c.re,
                    4.0 * (x2 * x * y - x * y2 * y) + c.im};
        }
        default: {
            const int* row = Binomial_Coefficients + exponent * (exponent + 1) / 2;
            // The term for k = 0, so the loop starts at 1.
            double re = std::pow(x, exponent), im = 0.0;
            for (int k = 1; k <= exponent; k++) {
                // The table's signs stand for the powers of i: odd k is imaginary, and k = 2 and 3
                // modulo 4 are negative. For exponent 5 the imaginary part is 5x⁴y - 10x²y³ + y⁵.
                const double term = row[k] * std::pow(x, exponent - k) * std::pow(y, k);
                if (k & 1) {
                    im += term;
                } else {
                    re += term;
                }
            }
            return {re + c.re, im + c.im};
        }
    }
}

Complex Magnet1_Map(Complex z, Complex c) {
    // At z = 1 both numerator and denominator equal c, so 1 is a fixed point. Fractal_Value stops
    // when z comes close to it.
    const Complex q = (z * z + c - 1.0) / (2.0 * z + c - 2.0);
    return q * q;
}

Complex Magnet2_Map(Complex z, Complex c) {
    const Complex c1 = c - 1.0, c2 = c - 2.0;
    const Complex c12 = c1 * c2;
    // Here too z = 1 makes numerator and denominator equal, both 3c - 2 + c12, so 1 is again a
    // fixed point.
    const Complex numerator = z * z * z + 3.0 * c1 * z + c12;
    const Complex denominator = 3.0 * z * z + 3.0 * c2 * z + c12 + Complex{1.0, 0.0};
    const Complex q = numerator / denominator;
    return q * q;
}

double Fractal_Value(const Vector& p, const TPattern* pattern) {
    const Fractal_Data& f = pattern->Type_Data.Fractal;
    const int kind = pattern->Type;
    const Complex point = {p.x, p.y};
    const Complex julia = {f.Julia_Parameter.u, f.Julia_Parameter.v};
    // These tests rely on the order of the pattern codes: the magnet kinds follow all other
    // fractals, and the julia kinds from JULIA_PATTERN to JULIAX_PATTERN are contiguous.
    const bool magnet = kind >= MAGNET1M_PATTERN;
    const bool magnet_mandel = kind == MAGNET1M_PATTERN || kind == MAGNET2M_PATTERN;
    const bool julia_form = (kind >= JULIA_PATTERN && kind <= JULIAX_PATTERN) ||
                            kind == MAGNET1J_PATTERN || kind == MAGNET2J_PATTERN;

    // Starting a mandel kind at the point itself equals starting at 0 with one step already done.
    Complex z = magnet_mandel ? Complex{0.0, 0.0} : point;
    const Complex c = julia_form ? julia : point;
    // Tracks the smallest squared modulus seen. The magnet mandel kinds start at 0, which would
    // remain the minimum for good, so a large value is used instead.
    double m = magnet_mandel ? 10000.0 : Modulus_Squared(z);

    int exponent = 2;
    switch (kind) {
        case JULIA3_PATTERN:
        case MANDEL3_PATTERN:
            exponent = 3;
            break;
        case JULIA4_PATTERN:
        case MANDEL4_PATTERN:
            exponent = 4;
            break;
        case JULIAX_PATTERN:
        case MANDELX_PATTERN:
            // The scene language allows 2 to 33; anything else counts as 2.
            exponent = f.Exponent >= 2 && f.Exponent < BINOMIAL_ROWS ? f.Exponent : 2;
            // Power_Map reads the table for exponents above 4, so it has to exist before the loop.
            if (!Binomial_Table_Built) Init_Binomial_Table();
            break;
        default:
            break;
    }

    const int iterations = f.Iterations;
    // Zero iterations is allowed: the loop is skipped and the starting point is coloured as
    // interior.
    if (iterations < 0) return 0.0;
    for (int i = 0; i < iterations; i++) {
        if (!magnet) {
            z = Power_Map(z, c, exponent);
        } else if (kind == MAGNET1M_PATTERN || kind == MAGNET1J_PATTERN) {
            z = Magnet1_Map(z, c);
        } else {
            z = Magnet2_Map(z, c);
        }
        const double d = Modulus_Squared(z);
        // Updated before the escape test, so the minimum covers the latest step as well.
        if (d < m) m = d;
        // Magnet kinds end when z is farther than 100 from 0 or within 0.01 of the fixed point 1,
        // the other kinds beyond distance 2. The limits are squares, which saves the roots.
        const bool escaped =
            magnet ? d > 10000.0 || (z.re - 1.0) * (z.re - 1.0) + z.im * z.im < 0.0001 : d > 4.0;
        if (escaped) return Fractal_Exterior_Colour(pattern, i, z.re, z.im);
    }
    return Fractal_Interior_Colour(pattern, z.re, z.im, m);
}

// Stage 2 and 3: frequency, phase and the wave form.
double Shaped_Value(double v, const TPattern* pattern) {
    if (pattern->Frequency != 0.0f) {
        // The divisor lies just above 1 so that a value of exactly 1 stays 1 and can reach the end
        // of a map. With frequency 2, 0.75 becomes 1.5 and then 0.49999. A frequency of 0 skips
        // the phase as well.
        v = std::fmod(v * pattern->Frequency + pattern->Phase, 1.00001);
    }
    // fmod keeps the sign of its argument; this lifts negative values into the unit range, -0.25
    // to 0.75.
    if (v < 0.0) v -= std::floor(v);
    switch (pattern->Wave_Type) {
        case RAMP_WAVE:
            return v;
        case SINE_WAVE:
            return (Cycloidal_Wave(v) + 1.0) * 0.5;
        case TRIANGLE_WAVE:
            return Triangle_Wave(v);
        case SCALLOP_WAVE:
            // Halving v uses half a period of the wave over the unit range, and the absolute value
            // folds negative results up.
            return std::fabs(Cycloidal_Wave(v * 0.5));
        case CUBIC_WAVE:
            // Flattens both ends and keeps 0, 0.5 and 1 in place; 0.25 becomes 0.156.
            return v * v * (3.0 - 2.0 * v);
        case POLY_WAVE:
            return std::pow(v, static_cast<double>(pattern->Exponent));
        default:
            Error("Unknown Wave Type %d.", pattern->Wave_Type);
    }
}

}  // namespace

// Pattern fields --------------------------------------------------------------

void Init_TPat_Fields(TPattern* pattern) {
    // Pointers are overwritten, not released, so this is for fresh memory. A pattern already in
    // use goes through Destroy_TPat_Fields first.
    std::memset(static_cast<void*>(pattern), 0, sizeof(TPattern));
    pattern->References = 1;
    pattern->Frequency = 1.0f;
    pattern->Phase = 0.0f;
    pattern->Exponent = 1.0f;
}

void Copy_TPat_Fields(TPattern* destination, const TPattern* source) {
    *destination = *source;
    // The assignment above has copied the source's pointers. Those that Destroy_TPat_Fields
    // releases must be replaced by copies from here on, or both patterns would free the same
    // memory.
    destination->Warps = Copy_Warps(source->Warps);
    destination->Blend_Map = Copy_Blend_Map(source->Blend_Map);
    Pattern_Data& data = destination->Type_Data;
    switch (source->Type) {
        case IMAGE_PATTERN:
        case BITMAP_PATTERN:
            data.Image = Copy_Image(source->Type_Data.Image);
            break;
        case DENSITY_FILE_PATTERN:
            data.Density_File = Copy_Density_File(source->Type_Data.Density_File);
            break;
        case PIGMENT_PATTERN:
            data.Pigment = Copy_Pigment(source->Type_Data.Pigment);
            break;
        case OBJECT_PATTERN:
            if (source->Type_Data.Object != nullptr)
                data.Object = Copy_Object(source->Type_Data.Object);
            break;
        case CRACKLE_PATTERN:
            // The copy fills its own cache at its first evaluation.
            if (source->Type_Data.Crackle.Cache != nullptr) {
                data.Crackle.Cache =
                    static_cast<Vector*>(VYR_MALLOC(CRACKLE_CACHE_BYTES, "crackle cache"));
                // The cached key came along with the assignment, but the new memory is empty.
                // Without the reset, a lookup in the source's last cell would hit and read
                // undefined points.
                data.Crackle.Cached_Key = CRACKLE_NO_CELL;
            }
            break;
        case FUNCTION_PATTERN:
            // The evaluation context stays shared with the source.
            if (source->Type_Data.Function.Function != nullptr) {
                data.Function.Function = Copy_Function_ID(source->Type_Data.Function.Function);
            }
            break;
        default:
            break;
    }
}

void Destroy_TPat_Fields(TPattern* pattern) {
    Destroy_Warps(pattern->Warps);
    // Cleared after release, here and below, so that destroying the fields again finds nothing to
    // free twice.
    pattern->Warps = nullptr;
    Destroy_Blend_Map(pattern->Blend_Map);
    pattern->Blend_Map = nullptr;
    Pattern_Data& data = pattern->Type_Data;
    // Type tells which member of Type_Data is in use, so it must still be the type the data was
    // made for. A new kind that owns data needs a case both here and in Copy_TPat_Fields.
    switch (pattern->Type) {
        case IMAGE_PATTERN:
        case BITMAP_PATTERN:
            Destroy_Image(data.Image);
            data.Image = nullptr;
            break;
        case DENSITY_FILE_PATTERN:
            Destroy_Density_File(data.Density_File);
            data.Density_File = nullptr;
            break;
        case OBJECT_PATTERN:
            if (data.Object != nullptr) Destroy_Object_List(data.Object);
            data.Object = nullptr;
            break;
        case CRACKLE_PATTERN:
            if (data.Crackle.Cache != nullptr) VYR_FREE(data.Crackle.Cache);
            data.Crackle.Cache = nullptr;
            break;
        case PIGMENT_PATTERN:
            Destroy_Pigment(data.Pigment);
            data.Pigment = nullptr;
            break;
        case FUNCTION_PATTERN:
            Release_Function_ID(data.Function.Function);
            data.Function.Function = nullptr;
            break;
        default:
            break;
    }
}

Turbulence_Warp* Create_Turbulence() {
    Turbulence_Warp* turbulence =
        static_cast<Turbulence_Warp*>(VYR_MALLOC(sizeof(Turbulence_Warp), "turbulence struct"));
    // Clears the list links and the turbulence vector; the three values below are the ones that
    // must not start at zero.
    std::memset(static_cast<void*>(turbulence), 0, sizeof(Turbulence_Warp));
    turbulence->Octaves = 6;
    turbulence->Omega = 0.5f;
    turbulence->Lambda = 2.0f;
    return turbulence;
}

void Transform_TPat(TPattern* pattern, const Transform* transform) {
    if (pattern == nullptr) return;
    Warp* head = pattern->Warps;
    // Successive transforms are merged into one warp at the head of the list. If another kind of
    // warp is there, a new transform goes in front of it, so the two effects stay separate and
    // ordered.
    if (head == nullptr || head->Kind != TRANSFORM_WARP) {
        Warp* warp = Create_Warp(TRANSFORM_WARP);
        warp->Next = head;
        // The list is linked both ways; the old head has to learn of its new predecessor.
        if (head != nullptr) head->Previous = warp;
        pattern->Warps = head = warp;
    }
    Combine_Transforms(&static_cast<Transform_Warp*>(head)->Warp_Transform, transform);
}

void Translate_TPat(TPattern* pattern, const Vector* offset) {
    if (pattern == nullptr) return;
    Transform transform;
    Translation_Transform(&transform, *offset);
    Transform_TPat(pattern, &transform);
}

void Rotate_TPat(TPattern* pattern, const Vector* degrees) {
    if (pattern == nullptr) return;
    Transform transform;
    Rotation_Transform(&transform, *degrees);
    Transform_TPat(pattern, &transform);
}

void Scale_TPat(TPattern* pattern, const Vector* scale) {
    if (pattern == nullptr) return;
    Transform transform;
    Scaling_Transform(&transform, *scale);
    Transform_TPat(pattern, &transform);
}

const Turbulence_Warp* Last_Turbulence_Warp(const Warp* list) {
    if (list == nullptr) return nullptr;
    while (list->Next != nullptr) list = list->Next;
    // The last warp alone is examined, so a classic turbulence followed by another warp is not
    // found. Transform_TPat inserts at the head and leaves the last warp in place.
    return list->Kind == CLASSIC_TURB_WARP ? static_cast<const Turbulence_Warp*>(list) : nullptr;
}

// Evaluation ------------------------------------------------------------------

double Evaluate_TPat(const TPattern* pattern, const Vector* point, const Intersection* hit) {
    // The point must already have gone through the pattern's warps, as Perturb_Normal does with
    // Warp_Point. Marble, wood, agate and spirals look up their classic turbulence in the list
    // themselves.
    const Vector& p = *point;
    double value;
    // Kinds may leave value outside [0, 1], such as marble and wood; Shaped_Value folds it after
    // the switch.
    switch (pattern->Type) {
        case WAVES_PATTERN:
            value = Waves_Value(p, pattern, true);
            break;
        case RIPPLES_PATTERN:
            value = Waves_Value(p, pattern, false);
            break;
        case WRINKLES_PATTERN:
            value = Wrinkles_Value(p, pattern);
            break;
        case BUMPS_PATTERN:
        case BOZO_PATTERN:
        case SPOTTED_PATTERN:
            value = Noise(p, pattern);
            break;
        case QUILTED_PATTERN:
            value = Quilted_Value(p, pattern);
            break;
        case DENTS_PATTERN: {
            const double n = Noise(p, pattern);
            // Cubing pushes middling noise towards 0: 0.5 gives 0.125.
            value = n * n * n;
            break;
        }
        case CHECKER_PATTERN:
            value = Checker_Value(p);
            break;
        case OBJECT_PATTERN: {
            Object* object = pattern->Type_Data.Object;
            value = object != nullptr && Inside_Object(p, object) ? 1.0 : 0.0;
            break;
        }
        case BRICK_PATTERN:
            value = Brick_Value(p, pattern);
            break;
        case HEXAGON_PATTERN:
            value = Hexagon_Value(p);
            break;
        case CELLS_PATTERN:
            value = Cells_Value(p);
            break;
        case MARBLE_PATTERN:
            value = Marble_Value(p, pattern);
            break;
        case WOOD_PATTERN:
            value = Wood_Value(p, pattern);
            break;
        case AGATE_PATTERN:
            value = Agate_Value(p, pattern);
            break;
        case GRANITE_PATTERN:
            value = Granite_Value(p, pattern);
            break;
        case GRADIENT_PATTERN:
            value = Gradient_Value(p, pattern);
            break;
        case ONION_PATTERN:
            value = std::fmod(VLength(p), 1.0);
            break;
        case LEOPARD_PATTERN: {
            const double s = (std::sin(p.x) + std::sin(p.y) + std::sin(p.z)) / 3.0;
            // The mean of the sines lies in [-1, 1]; squaring brings it into [0, 1] and makes
            // peaks and troughs alike.
            value = s * s;
            break;
        }
        case JULIA_PATTERN:
        case JULIA3_PATTERN:
        case JULIA4_PATTERN:
        case JULIAX_PATTERN:
        case MANDEL_PATTERN:
        case MANDEL3_PATTERN:
        case MANDEL4_PATTERN:
        case MANDELX_PATTERN:
        case MAGNET1M_PATTERN:
        case MAGNET1J_PATTERN:
        case MAGNET2M_PATTERN:
        case MAGNET2J_PATTERN:
            value = Fractal_Value(p, pattern);
            break;
        case RADIAL_PATTERN:
            value = Radial_Value(p);
            break;
        case CRACKLE_PATTERN:
            value = Crackle_Value(p, pattern);
            break;
        case SPIRAL1_PATTERN:
            value = Spiral_Value(p, pattern, false);
            break;
        case SPIRAL2_PATTERN:
            value = Spiral_Value(p, pattern, true);
            break;
        case PLANAR_PATTERN:
            value = Falloff_Value(std::fabs(p.y));
            break;
        case SPHERICAL_PATTERN:
            value = Falloff_Value(VLength(p));
            break;
        case BOXED_PATTERN:
            // The largest of the three distances is constant on the faces of a cube, which gives
            // the falloff its box shape.
            value =
                Falloff_Value(std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
            break;
        case CYLINDRICAL_PATTERN:
            value = Falloff_Value(std::sqrt(p.x * p.x + p.z * p.z));
            break;
        case DENSITY_FILE_PATTERN:
            value = Density_File_Pattern(point, pattern);
            break;
        case FUNCTION_PATTERN:
            value = Function_Value(p, pattern);
            break;
        case SLOPE_PATTERN:
            value = Slope_Value(p, pattern, hit);
            break;
        case PIGMENT_PATTERN:
            value = Pigment_Pattern_Value(p, pattern, hit);
            break;
        case IMAGE_PATTERN:
            value = Image_Pattern(point, pattern);
            break;
        default:
            // Kinds without a scalar value of their own, such as average and facets, have no case
            // and end here.
            Error("Problem in Evaluate_TPat.");
    }
    value = Shaped_Value(value, pattern);
    // A NaN from a function or a degenerate input would fail every comparison in a map search, so
    // it becomes 0.
    return std::isnan(value) ? 0.0 : value;
}

double Quilted_Blend_Curve(double t, double control0, double control1) {
    const double s = 1.0 - t;
    // A cubic Bézier curve from 0 to 1 with the two controls as inner values, then scaled. It
    // gives 0 at t = 0 whatever the controls; controls of 1 and 1 give 0.875 × 1.1547, about 1.01,
    // at t = 0.5.
    return (t * t * t + 3.0 * t * s * s * control0 + 3.0 * t * t * s * control1) * 1.154700538;
}

// Cells -----------------------------------------------------------------------

Vector Cell_Coordinates(const Vector& point) {
    // The small shift puts a whole coordinate into the cell below: 2.0 belongs to cell 1. Crackle
    // and facets compare these coordinates with their cached cell, so both must get them from
    // here.
    return Vector{std::floor(point.x - 1e-10), std::floor(point.y - 1e-10),
                  std::floor(point.z - 1e-10)};
}

int Random_Point_In_Cell(const Vector* point, Vector* cell_point) {
    const Vector cell = Cell_Coordinates(*point);
    // Lies in 0 to 4095, which leaves negative numbers free as a mark for an empty cache.
    const int hash =
        Cell_Hash(Int32_Of_Whole(cell.x), Int32_Of_Whole(cell.y), Int32_Of_Whole(cell.z));
    const uint32_t saved = Get_Random_Seed();
    Set_Random_Seed(static_cast<uint32_t>(hash));
    // The draws run in the order x, y, z, the same as in Fill_Crackle_Cache, so both find the same
    // point for a cell.
    cell_point->x = cell.x + Random_Unit();
    cell_point->y = cell.y + Random_Unit();
    cell_point->z = cell.z + Random_Unit();
    Set_Random_Seed(saved);
    return hash;
}

// Fractals --------------------------------------------------------------------

void Init_Binomial_Table() {
    int* entry = Binomial_Coefficients;
    for (int row = 0; row < BINOMIAL_ROWS; row++) {
        const int* above = entry - row;  // the start of the row above
        for (int k = 0; k <= row; k++) {
            // Pascal's rule: row 4 becomes 1 4 6 4 1. The largest entry of row 33, 1166803110,
            // fits a 32-bit int, but row 34 would need 2333606220 and overflow.
            entry[k] = (k == 0 || k == row) ? 1 : std::abs(above[k - 1]) + std::abs(above[k]);
        }
        entry += row + 1;
    }
    entry = Binomial_Coefficients;
    for (int row = 0; row < BINOMIAL_ROWS; row++) {
        for (int k = 0; k <= row; k++) {
            // A second pass, because the sums above need entries without signs. Row 4 ends as 1 4
            // -6 -4 1, the factors written out in Power_Map for exponent 4.
            if (k % 4 >= 2) entry[k] = -entry[k];
        }
        entry += row + 1;
    }
    Binomial_Table_Built = 1;
}

double Fractal_Exterior_Colour(const TPattern* pattern, int iteration, double zx, double zy) {
    const Fractal_Data& f = pattern->Type_Data.Fractal;
    const double factor = f.Exterior_Factor;
    switch (f.Exterior_Type) {
        case 0:
            return factor;
        case 1:
            // The iteration counts from 0, so escaping at 8 of 20 gives 0.4 and the result stays
            // below 1. Iterations is not 0 here, as the call comes from inside Fractal_Value's
            // loop. The factor plays no part.
            return static_cast<double>(iteration) / f.Iterations;
        case 2:
            return zx * factor;
        case 3:
            return zy * factor;
        case 4:
            return zx * zx * factor;
        case 5:
            return zy * zy * factor;
        case 6:
            return std::sqrt(zx * zx + zy * zy) * factor;
        default:
            return 0.0;
    }
}

double Fractal_Interior_Colour(const TPattern* pattern, double zx, double zy, double min_modulus) {
    const Fractal_Data& f = pattern->Type_Data.Fractal;
    const double factor = f.Interior_Factor;
    switch (f.Interior_Type) {
        case 0:
            return factor;
        case 1:
            // Fractal_Value tracks squared moduli, so the root turns the minimum into a distance
            // from 0.
            return std::sqrt(min_modulus) * factor;
        case 2:
            return zx * factor;
        case 3:
            return zy * factor;
        case 4:
            return zx * zx * factor;
        case 5:
            return zy * zy * factor;
        case 6:
            return zx * zx + zy * zy * factor;
        default:
            return 0.0;
    }
}
