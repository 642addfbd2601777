// JPEG files through libjpeg: the picture reader, with the system's own
// source manager and error handler. Library errors land in small guarded
// functions and leave as the engine's fatal error.
#pragma once

#include "texture/texture_types.h"

// Fills the picture (red, green and blue rows, a grey file in all three) or
// ends with a fatal error (the picture is then empty).
void Read_JPEG_Image(Image* picture, const char* name);
