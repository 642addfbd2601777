// The colour syntax of the scene language: a colour written with its
// keywords, components and expressions, and the "color_map" block.
#pragma once
#include "texture/texture_types.h"

// Reads a colour specification into colour (cleared first); the first token
// that belongs to no colour item is left unread.
void Parse_Colour(Colour& colour);
// Reads the braced body after "color_map"/"colour_map": a new colour map,
// or the shared map of a colour map identifier.
Blend_Map* Parse_Color_Map();

// Legal-type mask bit of Parse_Image: old orientation vectors may come first.
enum : int { IMAGE_OLD_ORIENTATION_ALLOWED = 32 };
// Reads a picture specification (a file type keyword and a file name, or a
// bare file name read as the output file type) into a new picture. Fatal
// "File type not supported here." when the type is not in the legal mask of
// type bits. Function images are not built yet.
Image* Parse_Image(int legal);
