// Atmosphere: fog, rainbow, sky sphere and the colour of rays that leave the
// scene. Placeholder until the atmosphere exists: the records hold only what
// the parsed scene frees and the escaping ray reads (nothing makes them yet),
// and the escaping ray takes the background colour.
#pragma once
#include "geometry/ray.h"
#include "texture/texture_types.h"

struct Intersection;

struct Fog {
    Fog* Next;
};

struct Rainbow {
    Rainbow* Next;
};

struct Skysphere {
    int Count;
    Pigment** Pigments;  // Count layers, owned
    Transform* Trans;    // owned
};

void Destroy_Fog(Fog* fog);                    // one record; null allowed
void Destroy_Rainbow(Rainbow* rainbow);        // one record; null allowed
void Destroy_Skysphere(Skysphere* skysphere);  // null allowed

// Per-frame hooks; both do nothing.
void Atmosphere_Frame_Start();
void Atmosphere_Frame_End();

// The colour of a ray that hits nothing: transparent black for a primary ray
// with alpha output, else the background colour with transmit 1.
void Shade_Escaping_Ray(const Ray* ray, Colour* colour);

// Fog, rainbow and atmospheric media over the ray's segment up to the hit
// (light_ray nonzero for shadow rays). Not built yet: does nothing.
void Apply_Segment_Atmosphere(const Ray* ray, const Intersection* hit, Colour* colour,
                              int light_ray);
