// IFF ILBM pictures: colour-mapped pictures of up to 8 planes, hold-and-
// modify pictures of up to 6 planes and 24-plane true-colour pictures,
// stored plainly or with ByteRun1. Owns the reader's module state
// IFF_Chunk, IFF_Colour_Count and IFF_Colour_Map.
#pragma once
#include <cstdint>

#include "shell/file_stream.h"
#include "texture/texture_types.h"

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_IFF_Image(Image* picture, const char* name);

// Big-endian numbers; the end of the file is fatal through IFF_Read_Error.
int Read_IFF_Byte(vyr_base::IStream* stream);
uint32_t Read_IFF_Word(vyr_base::IStream* stream);
uint32_t Read_IFF_Long(vyr_base::IStream* stream);

// The fatal error "Cannot read IFF image.".
[[noreturn]] void IFF_Read_Error();
