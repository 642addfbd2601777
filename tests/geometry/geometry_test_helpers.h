// Small helpers shared by the geometry tests.
#pragma once
#include <string>

#include "geometry/ray.h"

inline Ray Make_Ray(const Vector& origin, const Vector& direction) {
    Ray ray;
    ray.Origin = origin;
    ray.Direction = direction;
    Initialize_Ray_Interior_Stack(&ray, 0);
    return ray;
}

// Whether a fatal text ends with the message (its stage prefix varies).
inline bool Ends_With(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
