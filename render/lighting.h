// Light sources and light groups. Placeholder until the lighting code is
// built: only the part of the light-source record the geometry code reads,
// and a light-group linking that links nothing (no lights exist yet).
#pragma once
#include "geometry/objects.h"

struct CSG;

// A light source is an object (kind bit KIND_LIGHT_SOURCE) whose first field
// after the common part is the shape drawn in its place, null for none.
struct Light_Source : Object {
    Object* looks_like;
};

// Chains the lights among a light group's children and hands the chain to
// the other members. Placeholder: does nothing.
void Link_Light_Group(CSG* group);
