// Frame services of the textures the engine calls: the noise tables, the
// built-in colour maps and the destroy of texture lists.
// Placeholder until the texture subsystem exists.
#pragma once

struct Texture;

void Initialize_Noise();
void Free_Noise_Tables();
void Initialize_Default_Colour_Maps();
void Destroy_Textures(Texture* textures);
