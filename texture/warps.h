// Warps: the doubly linked lists of point warps every pattern carries
// (turbulence, repeat, black hole, the pattern's own transform and four
// mapping warps), their creation, copy and destruction, and the passage of
// points and normals through them. No globals.
#pragma once
#include <cmath>

#include "geometry/vector.h"
#include "texture/texture_types.h"

// asin and acos of a ratio that rounding may push just past ±1.
inline double Clamped_Asin(double ratio) {
    return std::asin(ratio > 1.0 ? 1.0 : (ratio < -1.0 ? -1.0 : ratio));
}
inline double Clamped_Acos(double ratio) {
    return std::acos(ratio > 1.0 ? 1.0 : (ratio < -1.0 ? -1.0 : ratio));
}

// A new warp of the kind (1 to 9) with its defaults and no links; any other
// kind is fatal "Unknown Warp type %d.".
Warp* Create_Warp(int kind);
// A deep copy of the list from first on (none for none).
Warp* Copy_Warps(const Warp* first);
// Frees first and every warp after it (none allowed).
void Destroy_Warps(Warp* first);

// The point moved by every warp of the pattern's list, head first, each
// coordinate then limited to ±1e17. result may be the point itself. A
// warp of unknown kind is fatal "Warp type %d not yet implemented".
void Warp_Point(Vector& result, const Vector& point, const TPattern* pattern);
// A world normal into the pattern's space through its transform warps, and
// back. With keep_length 0 the normal is normalised before and after.
void Warp_Normal(Vector& result, const Vector& normal, const TPattern* pattern, int keep_length);
void Unwarp_Normal(Vector& result, const Vector& normal, const TPattern* pattern, int keep_length);
