// Participating media: the lists of media an interior owns.
// Placeholder until the renderer's media exist: no medium can be made yet,
// so every list is empty; copying gives none, destroying and transforming
// do nothing. Each operation accepts an absent list.
#pragma once
#include "geometry/matrices.h"
#include "texture/texture_types.h"

struct Media;
struct Light_Source;

// The working records of media sampling, kept per level by the shading
// storage (render/point.h).
// The part of a ray segment one light can reach.
struct Light_Range {
    unsigned char Lit;  // the light takes part in media lighting
    double T0, T1;
    Light_Source* Light;
};
// A stretch of the segment that is lit or unlit.
struct Light_Interval {
    int Lit;
    double Start, End, Length;
};
// A sampling interval with its accumulators.
struct Media_Interval {
    int Lit;
    int Samples;
    double Start, End, Length;
    Colour Optical_Depth;
    Colour Light_Sum;
    Colour Light_Sum_Squares;
};

// A new list with every medium copied; none for none.
Media* Copy_Media(Media* list);
// Frees every medium of the list.
void Destroy_Media(Media* list);
// Completes the media of a list after parsing. Placeholder: does nothing.
void Post_Process_Media(Media* list);
// Applies the transform to the densities of every medium of the list.
void Transform_Media(Media* list, const Transform* trans);

struct Ray;
struct Intersection;
// Attenuates (and lights) the colour along the ray's segment up to the hit
// through the media of the null-terminated list of media lists; light_ray
// nonzero for shadow rays. Placeholder: no medium exists, so nothing changes.
void Simulate_Media(Media** media_lists, Ray* ray, Intersection* hit, Colour* colour, int light_ray);
