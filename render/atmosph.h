// Atmosphere: the fog, rainbow and sky-sphere records of the scene with
// their creation, copying, destruction and transformation, the atmosphere's
// frame hooks, the colour of rays that leave the scene and what the
// atmosphere does to a finished ray segment. Owns no globals;
// the parsed scene owns the records.
#pragma once
#include "geometry/ray.h"
#include "texture/texture_types.h"

struct Intersection;

// Fog::fog_type
enum { CONSTANT_FOG = 1, GROUND_FOG = 2 };

// One fog of the scene's list ("fog").
struct Fog {
    int fog_type;          // CONSTANT_FOG
    double distance;       // over depth d the ray keeps exp(-d / distance); ~0 has no effect
    double fog_alt;        // ground fog: height scale of the fall-off
    double fog_offset;     // ground fog: full density below this height
    Colour colour;         // 0, 0, 0, 0, 0
    Vector up;             // 0, 1, 0
    Turbulence_Warp* turbulence;  // owned; null for none
    float turb_depth;      // 0.5
    Fog* next;
};

// One rainbow of the scene's list ("rainbow"). Angles in radians.
struct Rainbow {
    double distance;       // 1e7; 0 disables the rainbow
    double jitter;
    double angle;          // antisolar direction to the band's inner edge
    double width;          // 0 disables the rainbow
    double arc_angle;      // 180 (unconverted: every direction)
    double falloff_angle;  // 180
    double falloff_width;
    Vector antisolar;      // 0, 0, 0
    Vector up;             // 0, 1, 0
    Vector right;          // 1, 0, 0
    Pigment* colour_map;   // owned; null for none
    Rainbow* next;
};

// The scene's sky sphere ("skysphere"): pigment layers, the last in front.
struct Skysphere {
    int count;
    Pigment** pigments;    // count layers, owned ("skysphere pigment")
    Transform* trans;      // owned; identity at creation
};

// Records with the defaults above.
Fog* Create_Fog();
Rainbow* Create_Rainbow();
Skysphere* Create_Skysphere();
// Copies of every field (next included: the caller relinks) with deep copies
// of what the record owns.
Fog* Copy_Fog(const Fog* fog);
Rainbow* Copy_Rainbow(const Rainbow* rainbow);
Skysphere* Copy_Skysphere(const Skysphere* skysphere);
// One record with what it owns, not the list; null allowed.
void Destroy_Fog(Fog* fog);
void Destroy_Rainbow(Rainbow* rainbow);
void Destroy_Skysphere(Skysphere* skysphere);
// Composes the transform into the sky sphere's (one is made if missing).
void Transform_Skysphere(Skysphere* skysphere, const Transform* trans);
void Translate_Skysphere(Skysphere* skysphere, const Vector& vector);
void Rotate_Skysphere(Skysphere* skysphere, const Vector& degrees);
void Scale_Skysphere(Skysphere* skysphere, const Vector& vector);

// Per-frame hooks; both do nothing.
void Atmosphere_Frame_Start();
void Atmosphere_Frame_End();

// The colour of a ray that hits nothing: transparent black for a camera ray
// with alpha output; otherwise the background (transmit 1) seen through the
// sky sphere's layers.
void Shade_Escaping_Ray(const Ray* ray, Colour* colour);

// Rainbows, atmospheric media and fogs, in that order, over the ray's
// segment up to the hit (its depth; 1e7 for a ray that left the scene).
// light_ray nonzero for light and shadow rays: no rainbow, no fog colour,
// attenuation only.
void Apply_Segment_Atmosphere(const Ray* ray, const Intersection* hit, Colour* colour,
                              int light_ray);
