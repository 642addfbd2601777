// PGM files: the picture reader for P2 and P5 grey maps (a grey colour map
// for maxval up to 255, 16-bit grey samples above).
#pragma once

#include "texture/texture_types.h"

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_PGM_Image(Image* picture, const char* name);
