// Normal perturbation: the Tnormal record and its post-parse check, the
// directly perturbing kinds, sampled patterns, normal and slope maps, and
// the facets normal. Owns the facets candidate cache, shared by every
// facets normal.
#include "texture/normal.h"

#include <cmath>
#include <limits>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/image.h"
#include "texture/noise.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/warps.h"

namespace {

// The four vertices of a regular tetrahedron, as stored.
const Vector Sample_Directions[4] = {{0.942809041, -0.333333333, 0.0},
                                     {-0.471404521, -0.333333333, 0.816496581},
                                     {-0.471404521, -0.333333333, -0.816496581},
                                     {0.0, 1.0, 0.0}};

// Facets: the random points of the 81 cells around the cell last looked up
// (offsets -2..2 on each axis with at most one ±2), and that cell.
constexpr int FACET_CANDIDATES = 81;
constexpr int FACETS_NO_CELL = std::numeric_limits<int>::min();  // no cell hash is negative

// The candidates depend on the cell alone, not on the size, metric or other settings of a normal,
// so one record can serve them all.
struct Facets_Cache_Record {
    // Starts as FACETS_NO_CELL, which no hash equals, so the first lookup is a miss and fills the
    // record.
    int Cell_Hash;
    Vector Cell;
    Vector Candidates[FACET_CANDIDATES];
};

Facets_Cache_Record Facets_Cache = {FACETS_NO_CELL, {0.0, 0.0, 0.0}, {}};

// Base may be any point of the cell; hash and cell must be what Random_Point_In_Cell and
// Cell_Coordinates give for that same base, since the next lookup compares against them.
void Fill_Facets_Cache(const Vector& base, int hash, const Vector& cell) {
    int n = 0;
    for (int dx = -2; dx <= 2; dx++) {
        for (int dy = -2; dy <= 2; dy++) {
            for (int dz = -2; dz <= 2; dz++) {
                // Counts the axes at distance 2. Of the 125 offsets, 27 have none and 54 have
                // exactly one, which makes the 81 slots of Candidates: (2, 1, 0) is kept, (2, -2,
                // 0) is skipped. Loosening the test would write past the array.
                const int outer =
                    (dx == -2 || dx == 2) + (dy == -2 || dy == 2) + (dz == -2 || dz == 2);
                if (outer > 1) continue;
                const Vector neighbour = {base.x + dx, base.y + dy, base.z + dz};
                // Random_Point_In_Cell floors its argument itself, so base plus whole offsets is
                // enough to name the neighbouring cell. The point depends on that cell's hash
                // alone and comes out the same whichever cell is being cached.
                Random_Point_In_Cell(&neighbour, &Facets_Cache.Candidates[n++]);
            }
        }
    }
    Facets_Cache.Cell_Hash = hash;
    Facets_Cache.Cell = cell;
}

// Above 310 the point is warped once and the normal is carried through the warps and back. At 310
// or below, sampled patterns warp each sample point separately and the result is normalised
// instead.
inline bool New_Warp_Mode() { return Current_Options.Language_Version > 310; }

// Post_Tnormal hands this flag down to the entries of a normal map, so nested normals answer as
// their parent does.
inline bool Keeps_Length(const Tnormal* tnormal) { return (tnormal->Flags & NO_BUMP_SCALE) != 0; }

// The blend factor of a value between two entries.
inline double Between(double value, const Blend_Map_Entry* lower, const Blend_Map_Entry* upper) {
    // A value of 0.5 between entries at 0.2 and 0.7 gives 0.3 / 0.5 = 0.6. Both callers deal with
    // lower == upper beforehand, where the divisor would be 0.
    return (value - lower->Value) / (upper->Value - lower->Value);
}

// A sampled value reshaped by a slope map: the entry's height, or the
// Hermite curve through the heights and slopes of the two entries.
double Slope_Map_Value(double v, const Blend_Map* map) {
    const Blend_Map_Entry* a;
    const Blend_Map_Entry* b;
    Search_Blend_Map(v, map, &a, &b);
    // With no entry to use, the sampled value passes through unshaped.
    if (b == nullptr) return v;
    if (a == b) return a->Vals.Slope_Value.Height;
    const double t = Between(v, a, b);
    const Slope_Pair& p = a->Vals.Slope_Value;
    const Slope_Pair& q = b->Vals.Slope_Value;
    const double d = p.Height - q.Height;
    // Gives p.Height at t = 0 and q.Height at t = 1, with derivatives p.Slope and q.Slope there.
    // Slopes are therefore per unit of t, the distance between the two entries, not per unit of v.
    // Heights 0 and 1 with zero slopes give 0.75 - 0.25 = 0.5 at t = 0.5.
    return p.Height + p.Slope * t - (2.0 * p.Slope + q.Slope + 3.0 * d) * t * t +
           (p.Slope + q.Slope + 2.0 * d) * t * t * t;
}

// Waves (with the wave frequencies) and ripples (without).
void Add_Waves(Vector& normal, const Vector& point, const Tnormal* tnormal, bool with_frequencies) {
    const int waves = Usable_Wave_Count();
    for (int j = 0; j < waves; j++) {
        Poll_Stop_Request();
        const Vector d = VSub(point, Noise_Tables.Wave_Sources[j]);
        double l = VLength(d);
        // At the source itself d is the zero vector. Any nonzero l avoids dividing by 0, and the
        // source then adds nothing.
        if (l == 0.0) l = 1.0;
        const double f = with_frequencies ? Noise_Tables.Wave_Frequencies[j] : 1.0;
        const double x = l * tnormal->Frequency * f + tnormal->Phase;
        // Dividing by l makes d a unit vector, by waves averages over the sources, and by f
        // weakens the waves of high frequency. With ten ripple sources and an amount of 0.5, one
        // source moves the normal by at most 0.05.
        const double scale = Cycloidal_Wave(x) * tnormal->Amount / f / (l * waves);
        normal = VAddScaled(normal, scale, d);
    }
}

void Add_Wrinkles(Vector& normal, const Vector& point, double amount) {
    Vector sum = {0.0, 0.0, 0.0};
    double s = 1.0;
    for (int i = 0; i < 10; i++) {
        Vector d;
        DNoise(d, VScale(point, s));
        // Ten octaves at scales 1 to 512, weighted 1, 1/2, down to 1/512. The absolute values keep
        // the components of sum from being negative, so octaves add up rather than cancel.
        sum.x += std::fabs(d.x / s);
        sum.y += std::fabs(d.y / s);
        sum.z += std::fabs(d.z / s);
        s *= 2.0;
    }
    normal = VAddScaled(normal, amount, sum);
}

// The offset of a coordinate from the middle of its unit cell; a negative
// integer coordinate lies at 0.5.
inline double Quilt_Offset(double c) {
    // For example 2.25 gives -0.25, -0.3 gives 0.2, 2 gives -0.5 and -2 gives 0.5. The sign
    // matters here because the offset becomes a direction.
    const double q = c >= 0.0 ? std::floor(c) : -std::floor(-c) - 1.0;
    return c - q - 0.5;
}

void Add_Quilting(Vector& normal, const Vector& point, const Tnormal* tnormal) {
    const Vector f = {Quilt_Offset(point.x), Quilt_Offset(point.y), Quilt_Offset(point.z)};
    const Quilted_Data& q = tnormal->Type_Data.Quilted;
    const double w = Quilted_Blend_Curve(VLength(f), q.Control0, q.Control1);
    // The offset points from the cell's middle to the point, so a positive weight and amount tilt
    // the normal outwards. In the middle f is zero and the normal stays.
    normal = VAddScaled(normal, w * tnormal->Amount, f);
}

// Perturbation by a normal map: the normals of the two entries around the
// pattern's value, blended.
void Normal_Map_Perturb(Vector& normal, const Tnormal* tnormal, const Vector& point,
                        Intersection* intersection) {
    const Blend_Map* map = tnormal->Blend_Map;
    if (tnormal->Type == UV_MAP_PATTERN) {
        // Without a hit there are no uv coordinates: the normal stays.
        if (intersection == nullptr || map->Number_Of_Entries <= 0) return;
        UV_Vector uv;
        Object_UV_Coordinates(uv, intersection->Hit_Object, intersection);
        // The uv pair takes the place of the position, as a point in the plane z = 0, and the
        // first entry alone is used.
        const Vector at = {uv.u, uv.v, 0.0};
        Perturb_Normal(&normal, map->Entries[0].Vals.Tnormal, &at, intersection);
        normal = VNormalize(normal);
        intersection->Perturbed_Normal = normal;
        return;
    }

    Vector l;
    // Evaluate_TPat does not warp, so it must get the warped point. The entries receive the same
    // point, which places nested normals in this pattern's space before their own warps apply.
    Warp_Point(l, point, tnormal);
    const double value = Evaluate_TPat(tnormal, &l, intersection);
    const Blend_Map_Entry* a;
    const Blend_Map_Entry* b;
    Search_Blend_Map(value, map, &a, &b);
    // No usable entry: neither the normal nor the hit is changed.
    if (b == nullptr) return;
    const bool new_warps = New_Warp_Mode();
    if (new_warps) Warp_Normal(normal, normal, tnormal, Keeps_Length(tnormal));
    // Taken after Warp_Normal and before the first perturbation overwrites normal, so both entries
    // start from the same vector.
    Vector lower = normal;
    Perturb_Normal(&normal, b->Vals.Tnormal, &l, intersection);
    if (a != b) {
        Perturb_Normal(&lower, a->Vals.Tnormal, &l, intersection);
        const double t = Between(value, a, b);
        // With t = 0.25 the lower entry counts three quarters. The blend of two vectors is in
        // general shorter than either, hence the normalisation below.
        normal = VAdd(VScale(lower, 1.0 - t), VScale(normal, t));
    }
    if (new_warps) Unwarp_Normal(normal, normal, tnormal, Keeps_Length(tnormal));
    normal = VNormalize(normal);
    // The nested calls have already stored their partial results in the hit, so the blended normal
    // has to be written last. Slope patterns read this field.
    if (intersection != nullptr) intersection->Perturbed_Normal = normal;
}

}  // namespace

// Records ---------------------------------------------------------------------

Tnormal* Create_Tnormal() {
    Tnormal* tnormal = static_cast<Tnormal*>(VYR_MALLOC(sizeof(Tnormal), "normal"));
    // Clears and sets the TPattern part alone. Fields that Tnormal adds need a value here and a
    // line in Copy_Tnormal.
    Init_TPat_Fields(tnormal);
    tnormal->Amount = 0.5f;
    tnormal->Accuracy = 0.02f;
    return tnormal;
}

Tnormal* Copy_Tnormal(const Tnormal* tnormal) {
    if (tnormal == nullptr) return nullptr;
    Tnormal* copy = Create_Tnormal();
    Copy_TPat_Fields(copy, tnormal);
    // The copy stands alone: it must not stay linked to the list that the source belongs to.
    copy->Next = nullptr;
    copy->Amount = tnormal->Amount;
    copy->Accuracy = tnormal->Accuracy;
    return copy;
}

void Destroy_Tnormal(Tnormal* tnormal) {
    if (tnormal == nullptr) return;
    // Releases warps, blend map and type data, and has to come before the record itself is freed.
    // Next is not followed, so a list must be walked by the caller.
    Destroy_TPat_Fields(tnormal);
    VYR_FREE(tnormal);
}

void Post_Tnormal(Tnormal* tnormal) {
    if (tnormal == nullptr || (tnormal->Flags & POST_DONE)) return;
    if (tnormal->Type == NO_PATTERN) Error("No normal type given.");
    // Set before the entries are visited, so a normal reached through several maps is checked
    // once.
    tnormal->Flags |= POST_DONE;
    const Blend_Map* map = tnormal->Blend_Map;
    if (map == nullptr) return;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        const Blend_Map_Entry& entry = map->Entries[i];
        switch (map->Map_Type) {
            case PIGMENT_MAP:
                Post_Pigment(entry.Vals.Pigment);
                break;
            case NORMAL_MAP:
                if (entry.Vals.Tnormal != nullptr) {
                    // Passed on before the recursive call, so that the flag travels on to the
                    // entries of nested maps. It can be added this way but not removed.
                    entry.Vals.Tnormal->Flags |= tnormal->Flags & NO_BUMP_SCALE;
                    Post_Tnormal(entry.Vals.Tnormal);
                }
                break;
            case TEXTURE_MAP:
                Post_Textures(entry.Vals.Texture);
                break;
            case 2:  // no map is made with this type
            case COLOUR_MAP:
            case SLOPE_MAP:
                break;
            default:
                Error("Unknown pattern type in Post_Tnormal.");
        }
    }
}

// Perturbation ----------------------------------------------------------------

void Perturb_Normal(Vector* normal, const Tnormal* tnormal, const Vector* point,
                    Intersection* intersection) {
    if (tnormal == nullptr) return;
    Vector& n = *normal;
    const Blend_Map* map = tnormal->Blend_Map;
    // Average is left out because it weights all entries instead of the two around a value; the
    // switch below handles it with the same map.
    if (map != nullptr && map->Map_Type == NORMAL_MAP && tnormal->Type != AVERAGE_PATTERN) {
        Normal_Map_Perturb(n, tnormal, *point, intersection);
        return;
    }

    const bool new_warps = New_Warp_Mode();
    if (new_warps) Warp_Normal(n, n, tnormal, Keeps_Length(tnormal));

    // The order of the pattern codes matters: kinds from CHECKER_PATTERN up have their scalar
    // value sampled, while those below need a case of their own in the switch or end in its error.
    if (tnormal->Type >= CHECKER_PATTERN) {
        Vector base = *point;
        if (new_warps) Warp_Point(base, *point, tnormal);
        // With amount 0.5 and accuracy 0.02 this is about -2.5; at accuracy 0.04 it halves. Value
        // differences grow roughly with the sampling distance, so the quotient keeps the bump
        // depth about steady. The minus sign tilts the normal away from rising values.
        const double k = static_cast<double>(tnormal->Amount) * -5.0 *
                         (0.02 / static_cast<double>(tnormal->Accuracy));
        const bool slope_map = map != nullptr && map->Map_Type == SLOPE_MAP;
        for (const Vector& d : Sample_Directions) {
            Vector q = VAddScaled(base, tnormal->Accuracy, d);
            if (!new_warps) Warp_Point(q, q, tnormal);
            double v = Evaluate_TPat(tnormal, &q, intersection);
            if (slope_map) v = Slope_Map_Value(v, map);
            // The four directions sum to zero, so a constant pattern adds nothing and the
            // differences between samples do the tilting.
            n = VAddScaled(n, k * v, d);
        }
    } else {
        Vector l;
        Warp_Point(l, *point, tnormal);
        const double amount = tnormal->Amount;
        switch (tnormal->Type) {
            case AVERAGE_PATTERN: {
                // Without a normal map, or with weights that sum to 0, the
                // normal stays as it was.
                if (map == nullptr || map->Map_Type != NORMAL_MAP) break;
                Vector sum = {0.0, 0.0, 0.0};
                float total = 0.0f;
                for (int i = 0; i < map->Number_Of_Entries; i++) {
                    const Blend_Map_Entry& entry = map->Entries[i];
                    // Each entry starts from the incoming normal, not from the result of the entry
                    // before, so their order does not matter beyond rounding.
                    Vector perturbed = n;
                    Perturb_Normal(&perturbed, entry.Vals.Tnormal, &l, intersection);
                    sum = VAddScaled(sum, entry.Value, perturbed);
                    total += entry.Value;
                }
                // Weights need not sum to 1: with 1 and 3 the second entry counts 3/4.
                if (total != 0.0f) n = VScale(sum, 1.0 / total);
                break;
            }
            case BITMAP_PATTERN:
                Bump_Map(&l, tnormal, &n);
                break;
            case WAVES_PATTERN:
                Add_Waves(n, l, tnormal, true);
                break;
            case RIPPLES_PATTERN:
                Add_Waves(n, l, tnormal, false);
                break;
            case WRINKLES_PATTERN:
                Add_Wrinkles(n, l, amount);
                break;
            case BUMPS_PATTERN: {
                Vector d;
                DNoise(d, l);
                n = VAddScaled(n, amount, d);
                break;
            }
            case QUILTED_PATTERN:
                Add_Quilting(n, l, tnormal);
                break;
            case FACETS_PATTERN:
                Facets_Normal(&l, tnormal, &n);
                break;
            case DENTS_PATTERN: {
                const double s = Noise(l, tnormal);
                Vector d;
                DNoise(d, l);
                // Cubing confines the dents to peaks of the noise: 0.9 keeps 0.729 of the amount,
                // 0.5 just 0.125.
                n = VAddScaled(n, s * s * s * amount, d);
                break;
            }
            default:
                Error("Normal pattern not yet implemented.");
        }
    }

    if (new_warps) {
        Unwarp_Normal(n, n, tnormal, Keeps_Length(tnormal));
    } else {
        n = VNormalize(n);
    }
    if (intersection != nullptr) intersection->Perturbed_Normal = n;
}

void Facets_Normal(const Vector* point, const Tnormal* tnormal, Vector* normal) {
    const Facets_Data& facets = tnormal->Type_Data.Facets;
    Vector& n = *normal;
    // A unit normal is needed twice: as the lookup position when Use_Coords is 0, and for the
    // projection at the end.
    n = VNormalize(n);
    const double scale = facets.Size < 1e-06 ? 1000000.0 : 1.0 / facets.Size;
    // Cells are laid out in space when Use_Coords is nonzero, otherwise over the directions of the
    // normal, where a flat surface falls into one facet. A size of 0.1 scales by 10, making cells
    // 0.1 wide.
    const Vector base = VScale(facets.Use_Coords != 0.0 ? *point : n, scale);

    // The cache holds one cell, known by its hash and its whole coordinates
    // (two cells may share a hash).
    Vector ignored;
    const int hash = Random_Point_In_Cell(&base, &ignored);
    const Vector cell = Cell_Coordinates(base);
    if (hash != Facets_Cache.Cell_Hash || cell.x != Facets_Cache.Cell.x ||
        cell.y != Facets_Cache.Cell.y || cell.z != Facets_Cache.Cell.z) {
        Fill_Facets_Cache(base, hash, cell);
    }

    const double m = facets.Metric.x;
    // The root is left out because distances are merely compared. Exponents 2 and 1 avoid three
    // calls of pow per candidate.
    auto distance = [&](const Vector& candidate) {
        const double dx = std::fabs(candidate.x - base.x);
        const double dy = std::fabs(candidate.y - base.y);
        const double dz = std::fabs(candidate.z - base.z);
        if (m == 2.0) return dx * dx + dy * dy + dz * dz;
        if (m == 1.0) return dx + dy + dz;
        return std::pow(dx, m) + std::pow(dy, m) + std::pow(dz, m);
    };
    const Vector* nearest = &Facets_Cache.Candidates[0];
    double best = distance(*nearest);
    for (int i = 1; i < FACET_CANDIDATES; i++) {
        const double d = distance(Facets_Cache.Candidates[i]);
        if (d < best) {
            best = d;
            nearest = &Facets_Cache.Candidates[i];
        }
    }

    if (facets.Use_Coords == 0.0) {
        // The cell point itself becomes the normal. Its length is near scale, about 10 for a size
        // of 0.1, not 1.
        n = *nearest;
    } else {
        Vector d;
        DNoise(d, *nearest);
        // Removes the part of d along the unit normal, so the push lies in the surface: for n =
        // (0, 1, 0), d = (0.2, 0.5, 0.1) adds (0.2, 0, 0.1) times Use_Coords. The noise is taken
        // at the cell point, so a whole facet shares one d.
        n = VAddScaled(n, facets.Use_Coords, VSub(d, VScale(n, VDot(d, n))));
    }
    if (Current_Options.Language_Version <= 310) n = VNormalize(n);
}
