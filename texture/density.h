// Density files: df3 voxel volumes shared by reference between pattern
// handles, their reader and the lookup with nearest, trilinear and
// tricubic interpolation.
#pragma once
#include <cstdint>

#include "geometry/vector.h"
#include "texture/texture_types.h"

namespace vyr_base {
class IStream;
}

// A handle with interpolation 0 on a new, empty volume.
Density_File* Create_Density_File();
// A new handle on the same volume (none for none).
Density_File* Copy_Density_File(const Density_File* density_file);
// Frees the handle; the volume goes with its last handle.
void Destroy_Density_File(Density_File* density_file);
// Reads the file named in the volume; fatal errors for unreadable files.
void Read_Density_File(Density_File* density_file);
uint16_t Read_Density_Word(vyr_base::IStream* stream);
// The raw value of a density_file pattern at the point.
double Density_File_Pattern(const Vector* point, const TPattern* pattern);
