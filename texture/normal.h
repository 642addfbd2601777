// Normal perturbation: the Tnormal record and its post-parse check, the
// directly perturbing kinds, sampled patterns, normal and slope maps, and
// the facets normal with its shared candidate cache.
#pragma once
#include "geometry/vector.h"
#include "texture/texture_types.h"

struct Intersection;

// Amount 0.5, accuracy 0.02.
Tnormal* Create_Tnormal();
Tnormal* Copy_Tnormal(const Tnormal* tnormal);
void Destroy_Tnormal(Tnormal* tnormal);
// Fatal "No normal type given." and "Unknown pattern type in Post_Tnormal.".
void Post_Tnormal(Tnormal* tnormal);
// Perturbs normal in place at the world-space point; the hit, when given,
// also receives the result.
void Perturb_Normal(Vector* normal, const Tnormal* tnormal, const Vector* point,
                    Intersection* intersection);
void Facets_Normal(const Vector* point, const Tnormal* tnormal, Vector* normal);
