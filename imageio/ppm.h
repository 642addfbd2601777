// PPM files: the picture reader for P3 and P6 pixmaps, the reader of the
// text forms' numbers and of the header lines shared with the PGM reader.
#pragma once

#include "shell/file_stream.h"
#include "texture/texture_types.h"

// The next decimal number of a text file, or -1 (no digit first, or a
// character other than white space after the digits, end of file included).
int Read_ASCII_Decimal(vyr_base::IStream* stream);

// The next header line that is not empty once the text from a '#' on is
// dropped; a line ends at LF (a CR before it is dropped), so the sample data
// right after the maxval line stay untouched. False at the end of the file.
bool Read_PNM_Header_Line(vyr_base::IStream* stream, char* line, int size);

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_PPM_Image(Image* picture, const char* name);
