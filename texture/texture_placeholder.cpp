// Placeholder bodies of the texture and interior operations the object code
// calls, until the texture subsystem lands. They do the least: a copy hands
// back the record it was given (or null), destroying and transforming do
// nothing.
#include "texture/interior.h"
#include "texture/texture.h"

Texture* Copy_Textures(Texture* textures) { return textures; }

void Destroy_Textures(Texture*) {}

void Transform_Textures(Texture*, const Transform*) {}

Interior* Copy_Interior(Interior* interior) { return interior; }

void Destroy_Interior(Interior*) {}

void Transform_Interior(Interior*, const Transform*) {}
