// Pigments and the blend-map search: the pigment record, its post-parse
// pass, the colour of a pigment at a point, and the built-in default colour
// maps (owned here, permanent).
#pragma once
#include "geometry/vector.h"
#include "texture/texture_types.h"

struct Intersection;

Pigment* Create_Pigment();
// A copy of the whole list (none for none).
Pigment* Copy_Pigment(const Pigment* pigment);
// Destroys the whole list (none allowed).
void Destroy_Pigment(Pigment* pigment);
// 1 when the pigment carries filter or transmit; fatal "Missing pigment".
int Post_Pigment(Pigment* pigment);
// The colour at the point into result; 1 when a colour was found.
int Compute_Pigment(Colour* result, const Pigment* pigment, const Vector* point,
                    const Intersection* hit);
// The two entries around the value (the same entry on an exact match and
// at or beyond either end).
void Search_Blend_Map(double value, const Blend_Map* map, const Blend_Map_Entry** previous,
                      const Blend_Map_Entry** current);
void Initialize_Default_Colour_Maps();
