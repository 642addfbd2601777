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
// The colour at the point into result; 1 when a colour was found (an image
// map outside its picture finds none). An absent pigment gives black and 0.
// A uv-mapped pigment without a hit is fatal.
int Compute_Pigment(Colour* result, const Pigment* pigment, const Vector* point,
                    const Intersection* hit);
// The two entries around the value (the same entry on an exact match and
// at or beyond either end; a NaN value takes the last entry). A map without
// entries gives none for both.
void Search_Blend_Map(double value, const Blend_Map* map, const Blend_Map_Entry** previous,
                      const Blend_Map_Entry** current);
// Fills the built-in colour maps once per process; later calls return at once.
void Initialize_Default_Colour_Maps();
// The permanent built-in colour map of a pattern kind (users -1): the map a
// pigment of that kind gets when the scene gives none. None for the kinds
// without one (0, 1, 2, 4 and above 50).
Blend_Map* Default_Colour_Map(int kind);
