// Textures and finishes: texture lists (layers chained top first) with
// their reference count, deep copy, destruction, transforms, post-parse
// pass and opacity test, and the finish record with its defaults.
#pragma once
#include "geometry/matrices.h"
#include "texture/texture_types.h"

// A plain layer (kind 1), one user, no pigment, normal, finish or next layer.
Texture* Create_Texture();
// Adds a user to the list's first layer and returns the list; nothing for
// none.
Texture* Reference_Textures(Texture* textures);
// A deep copy of the list, layer by layer (none for none).
Texture* Copy_Textures(Texture* textures);
// Drops a user of the first layer; at zero destroys every layer.
void Destroy_Textures(Texture* textures);
// Composes the transform into each layer's pattern (a plain layer's
// pigment and normal).
void Transform_Textures(Texture* textures, const Transform* trans);
// The post-parse pass; fatal "No texture map in averaged texture.".
void Post_Textures(Texture* textures);
// 1 when the list lets no light through.
int Test_Opacity(Texture* textures);

Finish* Create_Finish();
Finish* Copy_Finish(const Finish* finish);
