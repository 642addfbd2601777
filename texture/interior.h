// Interiors and materials: what lies inside a solid (refraction,
// dispersion, caustics, fading, media) and the bundle of texture, interior
// texture and interior a scene can declare together.
#pragma once
#include "geometry/matrices.h"
#include "texture/texture_types.h"

// One user, 7 dispersion samples, dispersion 1, old refraction 1, the rest 0.
Interior* Create_Interior();
// A new record with one user and its own media (none for none).
Interior* Copy_Interior(Interior* interior);
void Reference_Interior(Interior* interior);
// Drops a user; at zero frees the media and the record.
void Destroy_Interior(Interior* interior);
// Transforms the media; nothing else of an interior depends on it.
void Transform_Interior(Interior* interior, const Transform* trans);
Interior* Post_Interior(Interior* interior);

Material* Create_Material();
Material* Copy_Material(const Material* material);
void Destroy_Material(Material* material);
