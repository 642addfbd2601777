// Placeholder frame services of the textures: no tables or textures exist.
#include "texture/frame_placeholder.h"

void Initialize_Noise() {}
void Free_Noise_Tables() {}
void Initialize_Default_Colour_Maps() {}
void Destroy_Textures(Texture*) {}
