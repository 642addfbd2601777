// Warps: creation with each kind's defaults, deep copy and destruction of
// warp lists, and the passage of points through every kind and of normals
// through the transform warps. No globals.
#include "texture/warps.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "geometry/matrices.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"

namespace {

// Warp_Kinds is indexed directly by Kind, so its rows must stay in the numeric order of the kind
// constants. Copy_Warps also takes its copy length from size, so a row naming too small a struct
// would cut records short.
struct Warp_Kind_Info {
    int size;
    const char* description;
};

// Record size and allocation description of kinds 1 to 9.
const Warp_Kind_Info Warp_Kinds[10] = {
    {0, nullptr},
    {sizeof(Turbulence_Warp), "turbulence struct"},
    {sizeof(Repeat_Warp), "repeat warp"},
    {sizeof(Black_Hole_Warp), "black hole warp"},
    {sizeof(Turbulence_Warp), "turbulence struct"},
    {sizeof(Transform_Warp), "pattern transform"},
    {sizeof(Mapping_Warp), "cylindrical warp"},
    {sizeof(Mapping_Warp), "cylindrical warp"},
    {sizeof(Toroidal_Warp), "toroidal warp"},
    {sizeof(Mapping_Warp), "planar warp"},
};

// Guards the table lookup in Create_Warp. Row 0 is only a placeholder and falls outside the
// accepted range.
inline bool Is_Warp_Kind(int kind) { return kind >= CLASSIC_TURB_WARP && kind <= PLANAR_WARP; }

constexpr double TWO_PI = 2.0 * M_PI;
constexpr double WARP_LIMIT = 1e17;

// The angle fraction of (x, z) around the y axis, in [0, 1); length > 0.
double Angle_Fraction(double x, double z, double length) {
    // On the x axis the answer is exact: 0 on the positive side, 0.5 on the negative.
    if (z == 0.0) return x > 0.0 ? 0.0 : 0.5;
    const double alpha = Clamped_Acos(x / length);
    // acos covers only half a turn, so negative z takes the mirrored angle: (0, 1) gives 0.25 and
    // (0, -1) gives 0.75.
    return z > 0.0 ? alpha / TWO_PI : (TWO_PI - alpha) / TWO_PI;
}

// value scaled by distance raised to the exponent (1 and 0 exactly are
// special-cased).
inline double Distance_Scaled(double value, double distance, double exponent) {
    if (exponent == 1.0) return value * distance;
    if (exponent == 0.0) return value;
    return value * std::pow(distance, exponent);
}

// Turns the mapped triple (a, b, c) towards the orientation o. The default (0, 0, 1) returns it
// unchanged, (1, 0, 0) gives (c, b, -a) and (0, 1, 0) gives (a, -c, b).
Vector Reoriented(double a, double b, double c, const Vector& o) {
    if (o.x == 0.0 && o.y == 0.0 && o.z == 1.0) return Vector{a, b, c};
    return Vector{c * o.x + a * o.y + a * o.z, b * o.x - c * o.y + b * o.z,
                  -a * o.x + b * o.y + c * o.z};
}

// A double narrowed to float; finite values beyond the float range become
// the largest float of their sign instead of undefined behaviour.
inline float Narrowed(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Infinities are left out of the clamp and reach the cast, which represents them exactly; a
    // NaN fails both comparisons and also passes through.
    if (value > largest && value != HUGE_VAL) return std::numeric_limits<float>::max();
    if (value < -largest && value != -HUGE_VAL) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

// Folds the point into the first cell along Axis, then applies the flip and the per-cell offset.
// Create_Warp leaves Axis at -1 and Width at 0, so both must be set before a point comes through
// here.
void Repeat_Point(Vector& point, const Repeat_Warp* warp) {
    const double c = point[warp->Axis];
    const double w = warp->Width;
    const float q = Narrowed(c / w);
    // floor rather than truncation keeps cells continuous below zero: with width 1, -0.25 lies in
    // cell -1 at position 0.75.
    const float n = std::floor(q);
    point[warp->Axis] = c - static_cast<double>(warp->Width * n);
    if (Int32_Of_Whole(n) & 1) {
        point = VComponentMul(point, warp->Flip);
        // A negative flip on the repeat axis mirrors the coordinate out of the cell, and adding
        // the width brings it back. With width 1 and flip -1, 1.25 is in cell 1, becomes 0.25,
        // then -0.25, then 0.75.
        if (warp->Flip[warp->Axis] < 0.0) point[warp->Axis] += w;
    }
    // The shift grows with the cell number, and cells below zero shift the opposite way.
    point = VAddScaled(point, n, warp->Offset);
}

// The cell numbers (whole numbers, kept in double so a far cell places its
// hole where it lies) are shared by every black hole of one Warp_Point call.
// The uncertainty hash takes them reduced modulo 2^32.
void Black_Hole_Point(Vector& point, const Black_Hole_Warp* warp, double cell[3]) {
    Vector centre = warp->Center;
    if (warp->Repeat_Flag) {
        for (int axis = 0; axis < 3; axis++) {
            // An axis with a smaller repeat is not divided by. It keeps the number left by an
            // earlier black hole in the same call, or the initial 0.
            if (warp->Repeat_Vector[axis] >= 0.001) {
                cell[axis] = std::floor(point[axis] / warp->Repeat_Vector[axis]);
            }
        }
        if (warp->Uncertainty_Flag) {
            // Seeding from the cell gives every point in that cell the same displaced centre. The
            // previous seed is put back afterwards so that other users of the generator see an
            // undisturbed sequence.
            const uint32_t saved = Get_Random_Seed();
            Set_Random_Seed(static_cast<uint32_t>(Cell_Hash(
                Int32_Of_Whole(cell[0]), Int32_Of_Whole(cell[1]), Int32_Of_Whole(cell[2]))));
            // The three draws must stay in x, y, z order, since each takes the next number of the
            // sequence and reordering them would move the holes.
            centre.x += Random_Integer() * RANDOM_UNIT * warp->Uncertainty.x;
            centre.y += Random_Integer() * RANDOM_UNIT * warp->Uncertainty.y;
            centre.z += Random_Integer() * RANDOM_UNIT * warp->Uncertainty.z;
            Set_Random_Seed(saved);
        }
        // Moves the centre into the point's own cell: with a repeat of 2 in x, a point at x = 5 is
        // in cell 2 and the centre shifts by 4.
        centre =
            VAdd(centre, Vector{cell[0] * warp->Repeat_Vector.x, cell[1] * warp->Repeat_Vector.y,
                                cell[2] * warp->Repeat_Vector.z});
    }
    const Vector offset = VSub(point, centre);
    const double distance = VLength(offset);
    // Written as a negation so that a NaN distance also leaves the point alone. Getting past this
    // test implies Radius > 0, which the division below relies on.
    if (!(distance < warp->Radius) || warp->Hole_Type != 0) return;
    // The push is strongest at the centre and fades to nothing at the rim. With radius 1, falloff
    // 2 and strength 1, a point at distance 0.5 gets k = 0.25 and moves out to 0.625, or in to
    // 0.375 when inverted.
    double k = std::pow((warp->Radius - distance) / warp->Radius, warp->Falloff) * warp->Strength;
    // Capped before the sign change, so an inverted hole with positive strength can pull a point
    // onto the centre but not through it.
    if (k > 1.0) k = 1.0;
    if (warp->Inverse_Flag) k = -k;
    point = VAddScaled(point, k, offset);
}

// Replaces x with the angle fraction and z with the distance from the y axis, keeping y. With
// Dist_Exp 0, (0, 5, 2) becomes (0.25, 5, 2). Points on the axis have no angle and stay as they
// are.
void Cylindrical_Point(Vector& point, const Mapping_Warp* warp) {
    const double length = std::sqrt(point.x * point.x + point.z * point.z);
    if (length == 0.0) return;
    double u = Angle_Fraction(point.x, point.z, length);
    u = Distance_Scaled(u, length, warp->Dist_Exp);
    point = Reoriented(u, point.y, length, warp->Orientation);
}

void Spherical_Point(Vector& point, const Mapping_Warp* warp) {
    const double length = VLength(point);
    if (length == 0.0) return;
    const double x = point.x / length, y = point.y / length, z = point.z / length;
    // Latitude runs from 0 at the negative y pole, through 0.5 at the equator, to 1 at the
    // positive y pole.
    double v = Clamped_Asin(y) / M_PI + 0.5;
    const double r = std::sqrt(x * x + z * z);
    // At the poles the longitude is undefined, and Angle_Fraction needs a positive length, so 0 is
    // used.
    double u = r == 0.0 ? 0.0 : Angle_Fraction(x, z, r);
    u = Distance_Scaled(u, length, warp->Dist_Exp);
    v = Distance_Scaled(v, length, warp->Dist_Exp);
    point = Reoriented(u, v, length, warp->Orientation);
}

void Toroidal_Point(Vector& point, const Toroidal_Warp* warp) {
    const double length = std::sqrt(point.x * point.x + point.z * point.z);
    if (length == 0.0) return;
    double u = Angle_Fraction(point.x, point.z, length);
    // t and y locate the point within the tube's cross-section, relative to the circle of
    // Major_Radius.
    const double t = length - warp->Major_Radius;
    const double r = std::sqrt(t * t + point.y * point.y);
    double v = 0.0;  // on the centre circle the angle is undefined
    if (r > 0.0) {
        double theta = Clamped_Acos(-t / r);
        // v starts at 0 on the inner side of the tube and passes 0.25 at negative y, 0.5 on the
        // outer side and 0.75 at positive y.
        if (point.y > 0.0) theta = TWO_PI - theta;
        v = theta / TWO_PI;
    }
    u = Distance_Scaled(u, r, warp->Dist_Exp);
    v = Distance_Scaled(v, r, warp->Dist_Exp);
    point = Reoriented(u, v, r, warp->Orientation);
}

// Flattens the point: its z is discarded and Dist_Exp serves as the constant third coordinate, not
// as an exponent.
void Planar_Point(Vector& point, const Mapping_Warp* warp) {
    point = Reoriented(point.x, point.y, warp->Dist_Exp, warp->Orientation);
}

inline double Limited(double c) {
    if (c > WARP_LIMIT) return WARP_LIMIT;
    if (c < -WARP_LIMIT) return -WARP_LIMIT;
    return c;
}

// result / |result| unless the vector is zero.
inline void Normalise_If_Possible(Vector& v) {
    const double length = VLength(v);
    if (length > 0.0) v = Vector{v.x / length, v.y / length, v.z / length};
}

}  // namespace

// Records ---------------------------------------------------------------------

Warp* Create_Warp(int kind) {
    // Relies on Error not returning, because the next line indexes the table with kind.
    if (!Is_Warp_Kind(kind)) Error("Unknown Warp type %d.", kind);
    const Warp_Kind_Info& info = Warp_Kinds[kind];
    Warp* warp = static_cast<Warp*>(VYR_MALLOC(info.size, info.description));
    // Zeroes links, flags and every field not set below, so it must come before Kind is stored.
    // Turbulence therefore starts with a zero Turbulence_Vector and moves nothing until one is
    // given.
    std::memset(static_cast<void*>(warp), 0, info.size);
    warp->Kind = static_cast<unsigned short>(kind);
    switch (kind) {
        case CLASSIC_TURB_WARP:
        case EXTRA_TURB_WARP: {
            Turbulence_Warp* t = static_cast<Turbulence_Warp*>(warp);
            t->Octaves = 6;
            t->Lambda = 2.0f;
            t->Omega = 0.5f;
            break;
        }
        case REPEAT_WARP: {
            Repeat_Warp* r = static_cast<Repeat_Warp*>(warp);
            r->Axis = -1;
            r->Flip = Vector{1.0, 1.0, 1.0};
            break;
        }
        case BLACK_HOLE_WARP: {
            Black_Hole_Warp* b = static_cast<Black_Hole_Warp*>(warp);
            b->Strength = 1.0;
            b->Radius = 1.0;
            b->Radius_Squared = 1.0;
            b->Inverse_Radius = 1.0;
            b->Falloff = 2.0;
            break;
        }
        case TRANSFORM_WARP: {
            Transform_Warp* t = static_cast<Transform_Warp*>(warp);
            Matrix_Identity(t->Warp_Transform.matrix);
            Matrix_Identity(t->Warp_Transform.inverse);
            break;
        }
        case TOROIDAL_WARP: {
            Toroidal_Warp* t = static_cast<Toroidal_Warp*>(warp);
            t->Orientation = Vector{0.0, 0.0, 1.0};
            t->Major_Radius = 1.0;
            break;
        }
        // Dist_Exp stays 0 from the clearing, so cylindrical and spherical coordinates start
        // unscaled by distance.
        default:  // cylindrical, spherical, planar
            static_cast<Mapping_Warp*>(warp)->Orientation = Vector{0.0, 0.0, 1.0};
            break;
    }
    return warp;
}

Warp* Copy_Warps(const Warp* first) {
    Warp* head = nullptr;
    Warp* tail = nullptr;
    for (const Warp* source = first; source != nullptr; source = source->Next) {
        Warp* copy = Create_Warp(source->Kind);
        // Copies the whole derived record, including the source's links, which is why Next and
        // Previous are rewritten right after.
        std::memcpy(static_cast<void*>(copy), source, Warp_Kinds[source->Kind].size);
        copy->Next = nullptr;
        if (tail == nullptr) {
            // The new head keeps the source head's Previous, so it may point to a node outside the
            // copy. That node's Next is not changed.
            copy->Previous = first->Previous;
            head = copy;
        } else {
            copy->Previous = tail;
            tail->Next = copy;
        }
        tail = copy;
    }
    return head;
}

// The node before first, if there is one, is not updated, so the caller must drop its link to the
// freed list.
void Destroy_Warps(Warp* first) {
    while (first != nullptr) {
        Warp* next = first->Next;
        VYR_FREE(first);
        first = next;
    }
}

// Points and normals ----------------------------------------------------------

void Warp_Point(Vector& result, const Vector& point, const TPattern* pattern) {
    Vector p = point;
    // Starts at zero for each call and is passed to every black hole in the list, so the order of
    // the warps can affect the result.
    double cell[3] = {0.0, 0.0, 0.0};
    for (const Warp* warp = pattern != nullptr ? pattern->Warps : nullptr; warp != nullptr;
         warp = warp->Next) {
        switch (warp->Kind) {
            case CLASSIC_TURB_WARP:
                // Marble and wood apply their classic turbulence themselves.
                if (pattern->Type == NO_PATTERN || pattern->Type == MARBLE_PATTERN ||
                    pattern->Type == WOOD_PATTERN) {
                    // Leaves only the switch; the remaining warps still apply.
                    break;
                }
                [[fallthrough]];
            case EXTRA_TURB_WARP: {
                const Turbulence_Warp* t = static_cast<const Turbulence_Warp*>(warp);
                Vector displacement;
                DTurbulence(displacement, p, t);
                p = VAdd(p, VComponentMul(displacement, t->Turbulence_Vector));
                break;
            }
            case TRANSFORM_WARP:
                // The inverse takes the point into the pattern's space, as the transform itself
                // places the pattern.
                Inverse_Transform_Point(p, p,
                                        &static_cast<const Transform_Warp*>(warp)->Warp_Transform);
                break;
            case REPEAT_WARP:
                Repeat_Point(p, static_cast<const Repeat_Warp*>(warp));
                break;
            case BLACK_HOLE_WARP:
                Black_Hole_Point(p, static_cast<const Black_Hole_Warp*>(warp), cell);
                break;
            case CYLINDRICAL_WARP:
                Cylindrical_Point(p, static_cast<const Mapping_Warp*>(warp));
                break;
            case SPHERICAL_WARP:
                Spherical_Point(p, static_cast<const Mapping_Warp*>(warp));
                break;
            case TOROIDAL_WARP:
                Toroidal_Point(p, static_cast<const Toroidal_Warp*>(warp));
                break;
            case PLANAR_WARP:
                Planar_Point(p, static_cast<const Mapping_Warp*>(warp));
                break;
            default:
                Error("Warp type %d not yet implemented", warp->Kind);
        }
    }
    result = Vector{Limited(p.x), Limited(p.y), Limited(p.z)};
}

// Warps other than transforms are passed over, so they do not bend the normal. A null pattern
// leaves only the normalising, and a zero normal stays zero.
void Warp_Normal(Vector& result, const Vector& normal, const TPattern* pattern, int keep_length) {
    Vector n = normal;
    if (!keep_length) Normalise_If_Possible(n);
    for (const Warp* warp = pattern != nullptr ? pattern->Warps : nullptr; warp != nullptr;
         warp = warp->Next) {
        if (warp->Kind == TRANSFORM_WARP) {
            Inverse_Transform_Normal(n, n,
                                     &static_cast<const Transform_Warp*>(warp)->Warp_Transform);
        }
    }
    if (!keep_length) Normalise_If_Possible(n);
    result = n;
}

// Undoes Warp_Normal by applying the forward transforms in reverse order: if A then B was applied
// going in, B is undone first and then A. The singly directed walk to the tail comes first because
// the pattern holds only the head.
void Unwarp_Normal(Vector& result, const Vector& normal, const TPattern* pattern, int keep_length) {
    Vector n = normal;
    if (!keep_length) Normalise_If_Possible(n);
    const Warp* head = pattern != nullptr ? pattern->Warps : nullptr;
    const Warp* warp = head;
    while (warp != nullptr && warp->Next != nullptr) warp = warp->Next;
    // Back from the last warp to the head (not past it).
    for (; warp != nullptr; warp = warp == head ? nullptr : warp->Previous) {
        if (warp->Kind == TRANSFORM_WARP) {
            Transform_Normal(n, n, &static_cast<const Transform_Warp*>(warp)->Warp_Transform);
        }
    }
    if (!keep_length) Normalise_If_Possible(n);
    result = n;
}
