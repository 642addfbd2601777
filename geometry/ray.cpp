// The interior stack of a ray: a fixed array, so that no ray allocates; its
// bounds are guarded by fatal errors, checked before the stack changes.
#include "geometry/ray.h"

#include <cassert>

#include "shell/userio.h"

void Initialize_Ray_Interior_Stack(Ray* ray, int flags) {
    ray->Interior_Index = -1;
    ray->Flags = flags;
}

void Copy_Ray_Interior_Stack(Ray* destination, const Ray* source) {
    if (source->Interior_Index >= MAX_CONTAINING_OBJECTS) Error("Containing index too high.");
    destination->Interior_Index = source->Interior_Index;
    for (int i = 0; i <= source->Interior_Index; i++)
        destination->Interiors[i] = source->Interiors[i];
}

void Push_Ray_Interior(Ray* ray, Interior* interior) {
    if (ray->Interior_Index + 1 >= MAX_CONTAINING_OBJECTS)
        Error("Too many nested refracting objects.");
    ray->Interiors[++ray->Interior_Index] = interior;
}

void Remove_Ray_Interior(Ray* ray, int i) {
    if (ray->Interior_Index < 0) Error("Too many exits from refractions.");
    assert(i >= 0 && i <= ray->Interior_Index);
    for (int slot = i; slot < ray->Interior_Index; slot++)
        ray->Interiors[slot] = ray->Interiors[slot + 1];
    ray->Interior_Index--;
}

int Find_Ray_Interior(const Ray* ray, const Interior* interior) {
    for (int slot = 0; slot <= ray->Interior_Index; slot++)
        if (ray->Interiors[slot] == interior) return slot;
    return -1;
}
