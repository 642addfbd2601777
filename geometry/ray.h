// The ray every intersection routine receives, with the stack of interiors
// of the objects it is inside (outermost first) that the renderer keeps as
// rays enter and leave objects. No globals.
#pragma once
#include <cfloat>

#include "geometry/vector.h"

struct Interior;

constexpr int MAX_CONTAINING_OBJECTS = 100;

// Ray::Flags bit 0: the ray tests for shadows.
constexpr int RAY_SHADOW_TEST = 0x1;

struct Ray {
    Vector Origin;     // world space
    Vector Direction;  // hit depths are multiples of it; the renderer makes it unit length
    int Interior_Index;  // slot of the innermost interior; -1 when inside nothing
    int Flags;
    Interior* Interiors[MAX_CONTAINING_OBJECTS];
};

// A direction a ray can follow: its squared length is above zero and finite
// (a NaN component fails both). Shapes that march or bisect along a ray test
// it first, so a zero or non-finite direction misses instead of searching an
// interval without end.
inline bool Usable_Ray_Direction(const Vector& direction) {
    const double length_squared = VDot(direction, direction);
    return length_squared > 0.0 && length_squared <= DBL_MAX;
}

// Empties the interior stack and sets the flags word.
void Initialize_Ray_Interior_Stack(Ray* ray, int flags);
// Gives destination the interiors of source. Fatal "Containing index too
// high." when the source's index is beyond the stack.
void Copy_Ray_Interior_Stack(Ray* destination, const Ray* source);
// Makes the interior the innermost. Fatal "Too many nested refracting
// objects." for a 101st one.
void Push_Ray_Interior(Ray* ray, Interior* interior);
// Removes slot i (0 <= i <= Interior_Index), closing the gap. Fatal "Too
// many exits from refractions." on an empty stack.
void Remove_Ray_Interior(Ray* ray, int i);
// The lowest slot holding the interior, or -1.
int Find_Ray_Interior(const Ray* ray, const Interior* interior);
