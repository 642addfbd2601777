// Targa files: the picture reader for colour-mapped, true-colour and grey
// Targa pictures, plain or run-length encoded, and the conversion of stored
// pixels and colour-map entries.
#pragma once

#include "texture/texture_types.h"

// A stored pixel or colour-map entry as picture colour-map values (0 to 255).
using Targa_Colour = Image_Colour;

// Converts 1 to 4 stored bytes (grey; 5-5-5 with an attribute bit; blue,
// green, red; blue, green, red, alpha); other counts are the fatal error
// "Bad pixelsize in TGA color.".
void Convert_Targa_Colour(Targa_Colour* entry, int byte_count, const unsigned char* bytes);

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_Targa_Image(Image* picture, const char* name);
