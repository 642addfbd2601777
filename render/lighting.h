// Light sources. Placeholder until the lighting code is built: only the part
// of the light-source record the geometry code reads.
#pragma once
#include "geometry/objects.h"

// A light source is an object (kind bit KIND_LIGHT_SOURCE) whose first field
// after the common part is the shape drawn in its place, null for none.
struct Light_Source : Object {
    Object* looks_like;
};
