// GIF pictures: reads the first image of a GIF file into a colour-mapped
// picture, its data decoded by the LZW decoder of imageio/gifdecod.h. Owns
// the reader's module state (one GIF is read at a time).
#pragma once

#include "texture/texture_types.h"

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_GIF_Image(Image* picture, const char* name);

// The next byte of the file being read; the end of the file is the fatal
// error "Error reading data from GIF image.".
int Read_GIF_Byte();

// Stores count indices as the next picture row; rows past the picture's
// height are dropped with a warning. Always 0.
int GIF_Output_Line(const unsigned char* pixels, int count);

// The row of decoded indices the decoder fills, one picture width long.
extern unsigned char* GIF_Decoder_Line;
