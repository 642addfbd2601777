// Colours and blend maps: the colour arithmetic of shading and output,
// blend-map records with their reference counts, and the conversion of
// finished colours to gamma-corrected output bytes, grey values and the
// shared-exponent form.
#pragma once
#include "texture/texture_types.h"

Colour* Create_Colour();
Colour* Copy_Colour(const Colour* colour);

// count zeroed entries.
Blend_Map_Entry* Create_Blend_Map_Entries(int count);
// One user, no entries, a colour map.
Blend_Map* Create_Blend_Map();
// The same map with one more user (permanent maps are not counted).
Blend_Map* Copy_Blend_Map(Blend_Map* map);
// Drops a user; at exactly zero destroys the entries' payloads and frees.
void Destroy_Blend_Map(Blend_Map* map);

void Add_Colour(Colour* result, const Colour* a, const Colour* b);
void Scale_Colour(Colour* result, const Colour* a, double factor);
void Clip_Colour(Colour* result, const Colour* a);
double Colour_Distance(const Colour* a, const Colour* b);
double Colour_Distance_RGBT(const Colour* a, const Colour* b);
// Luminance: 0.297 red + 0.589 green + 0.114 blue.
inline double Colour_Grey(const Colour& colour) {
    return 0.297 * colour.Red + 0.589 * colour.Green + 0.114 * colour.Blue;
}

// Output conversion.
void Gamma_Correct_Colour(Colour* colour);
// The width + 1 colours of a finished row: clipped, then gamma-corrected.
void Gamma_Correct_Line(Colour* row);
void Extract_Colour_Bytes(const Colour* colour, unsigned char* red, unsigned char* green,
                          unsigned char* blue, unsigned char* alpha, double* grey);
void Extract_Colour_Bytes_Clamped(const Colour* colour, unsigned char* red, unsigned char* green,
                                  unsigned char* blue, unsigned char* alpha, double* grey);
void Colour_To_RGBE(unsigned char bytes[4], const Colour* colour);
void RGBE_To_Colour(Colour* colour, const unsigned char bytes[4]);
