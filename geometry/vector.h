// The value types of all geometry (points, directions, normals, uv and 4-d
// values, expression values, single-precision box corners) and the small
// vector operations every shape and pattern builds on, with the integer-part
// conversion of doubles. No globals.
#pragma once
#include <cfloat>
#include <climits>
#include <cmath>

// Three doubles: points, directions and normals. Component i (0, 1, 2) is
// also reachable as v[i], for code that loops over the axes.
struct Vector {
    double x, y, z;

    double& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
    double operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
};

struct UV_Vector {
    double u, v;

    double& operator[](int axis) { return axis == 0 ? u : v; }
    double operator[](int axis) const { return axis == 0 ? u : v; }
};

// Four doubles; the fourth component is the scene language's "t".
struct Vector_4D {
    double x, y, z, t;

    double& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : (axis == 2 ? z : t)); }
    double operator[](int axis) const {
        return axis == 0 ? x : (axis == 1 ? y : (axis == 2 ? z : t));
    }
};

// An expression value of one to five terms (float, uv, vector, 4-d vector,
// colour); the term count travels beside it.
struct Vector_5D {
    double term[5];

    double& operator[](int i) { return term[i]; }
    double operator[](int i) const { return term[i]; }
};

// Three floats: bounding-box corners and lengths, mesh vertices and normals.
struct Float_Vector {
    float x, y, z;

    float& operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
    float operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
};

// The integer part of a double as the scene language and the function
// machine take it (subscripts, sizes, counts, stream numbers, character
// codes, widths, versions, int() and div()): truncated toward zero,
// saturated at the range of int, NaN as 0.
inline int Int_Of_Whole_Part(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);  // conversion truncates toward zero
}

// Vector operations. Every sum is formed left to right in x, y, z order, so
// results are the same bits wherever they are computed.

inline Vector VAdd(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

inline Vector VSub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

inline Vector VScale(const Vector& a, double k) { return {a.x * k, a.y * k, a.z * k}; }

// a + k·b, componentwise: the point at depth k along a ray from a in direction b.
inline Vector VAddScaled(const Vector& a, double k, const Vector& b) {
    return {a.x + k * b.x, a.y + k * b.y, a.z + k * b.z};
}

inline Vector VNegate(const Vector& a) { return {-a.x, -a.y, -a.z}; }

// Componentwise product, as a scaling by the vector b.
inline Vector VComponentMul(const Vector& a, const Vector& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

inline double VDot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vector VCross(const Vector& a, const Vector& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double VLengthSqr(const Vector& a) { return VDot(a, a); }

// |a| for a vector whose sum of squares (given) overflowed or came near the
// bottom of the range: a scaled by a power of two (exact) so that its
// largest component lies in [1, 2), then scaled back. Not a number and
// infinity give themselves. Kept out of line: the common lengths never
// come here.
[[gnu::cold, gnu::noinline]] inline double VLength_Scaled(const Vector& a, double square) {
    if (std::isnan(square)) return square;
    const double largest = std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z)));
    if (largest == 0.0 || std::isinf(largest)) return largest;
    const int exponent = std::ilogb(largest);
    const Vector scaled = {std::ldexp(a.x, -exponent), std::ldexp(a.y, -exponent), std::ldexp(a.z, -exponent)};
    return std::ldexp(std::sqrt(VDot(scaled, scaled)), exponent);
}

// Whether the plain square root of a sum of squares is the length: no
// square overflowed (components beyond about 1e154) and none that matters
// underflowed (the sum is at least about 1e-291). Its root and the
// reciprocal of that root are then normal numbers.
inline bool VPlain_Square(double square) { return square >= 0x1p-968 && square <= DBL_MAX; }

// |a|: the plain square root, bit for bit, wherever it holds; taken scaled
// beyond.
inline double VLength(const Vector& a) {
    const double square = VDot(a, a);
    if (VPlain_Square(square)) return std::sqrt(square);
    return VLength_Scaled(a, square);
}

inline double VDistance(const Vector& a, const Vector& b) { return VLength(VSub(a, b)); }

// a multiplied by 1 / |a|; beyond the plain lengths, divided by the length
// taken scaled. A zero vector gives non-finite components: callers that may
// meet one test the length first.
inline Vector VNormalize(const Vector& a) {
    const double square = VDot(a, a);
    if (VPlain_Square(square)) return VScale(a, 1.0 / std::sqrt(square));
    const double length = VLength_Scaled(a, square);
    return {a.x / length, a.y / length, a.z / length};
}

inline Float_Vector VToFloat(const Vector& a) {
    return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
}

inline Vector VFromFloat(const Float_Vector& a) { return {a.x, a.y, a.z}; }
