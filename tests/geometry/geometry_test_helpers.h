// Small helpers shared by the geometry tests.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "geometry/istack.h"
#include "geometry/objects.h"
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

// Every hit the object's All_Intersections commits for the ray, in the order
// committed.
inline std::vector<Intersection> All_Hits(Object* object, const Ray& ray) {
    Istack* istack = Acquire_Istack();
    All_Intersections(object, &ray, istack);
    std::vector<Intersection> hits(istack->Entries, istack->Entries + istack->Top);
    Release_Istack(istack);
    return hits;
}

// The depths of those hits, in the order committed.
inline std::vector<double> Hit_Depths(Object* object, const Ray& ray) {
    std::vector<double> depths;
    for (const Intersection& hit : All_Hits(object, ray)) depths.push_back(hit.Depth);
    return depths;
}

inline std::vector<double> Sorted(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}
