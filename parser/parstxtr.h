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
