// Textures: layered texture lists and their copy, destruction and
// transformation. Placeholder until the texture subsystem lands: only the
// operations the object code calls (bodies in texture_placeholder.cpp).
#pragma once

struct Transform;
struct Texture;  // a texture list (layers chained)

Texture* Copy_Textures(Texture* textures);
void Destroy_Textures(Texture* textures);
void Transform_Textures(Texture* textures, const Transform* trans);
