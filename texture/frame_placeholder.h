// Frame services of the textures the engine calls: the noise tables, the
// built-in colour maps.
// Placeholder until the texture subsystem exists.
#pragma once

void Initialize_Noise();
void Free_Noise_Tables();
void Initialize_Default_Colour_Maps();
