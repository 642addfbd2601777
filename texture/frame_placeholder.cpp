// Placeholder frame services of the textures: no tables exist yet.
#include "texture/frame_placeholder.h"

void Initialize_Noise() {}
void Free_Noise_Tables() {}
void Initialize_Default_Colour_Maps() {}
