// Pictures used as image maps, bump maps, material maps, image patterns and
// height fields: the reference-counted image record, pixel reads in every
// layout, the projections, the two interpolations and the lookups.
#pragma once
#include <cstdint>

#include "geometry/vector.h"
#include "texture/texture_types.h"

// Zeroed, one user, gradient (1, -1, 0).
Image* Create_Image();
// The same record with one more user.
Image* Copy_Image(Image* image);
void Destroy_Image(Image* image);

// Add the colour at (x, y) (pixel units) to colour; index gets the palette
// index or -1.
void Get_Image_Pixel(const Image* image, double x, double y, Colour* colour, int* index);
void Image_Colour_At(const Image* image, double x, double y, Colour* colour, int* index);
// 0 with (u, v) in pixels when the point lands on the picture, else 1.
int Map_Point_To_Image(const Vector* point, const TPattern* pattern, double* u, double* v);

// 1 on the picture, 0 outside (colour then white and fully transmitting).
int Image_Map_Colour(const Vector* point, const Pigment* pigment, Colour* colour);
// The image_pattern value in [0, 1].
double Image_Pattern(const Vector* point, const TPattern* pattern);
void Bump_Map(const Vector* point, const Tnormal* tnormal, Vector* normal);
Texture* Material_Map_Texture(const Vector* point, const Texture* texture);
// Fatal "Unknown image type in image_height_at." for other file types.
uint16_t image_height_at(const Image* image, int x, int y);
int Is_Image_Opaque(const Image* image);
