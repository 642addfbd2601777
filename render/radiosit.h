// Radiosity: the settings block of the render options.
#pragma once

// Defaults are set with the option defaults; the scene's radiosity block
// overwrites them.
struct Radiosity_Settings_Rec {
    double Brightness;
    int Count;
    double Distance_Maximum;
    double Error_Bound;
    double Gray_Threshold;
    double Low_Error_Factor;
    double Minimum_Reuse;
    int Nearest_Count;
    int Recursion_Limit;
    int Cache_Reload_On_Continue;
    int Cache_Write_While_Rendering;
    int Cache_Reload_Always;
    int Cache_Keep_On_Abort;
    int Cache_Keep_Always;
    int Pretrace_Complete;
    double Set_Error_Bound;
    double Max_Sample;
    double Adc_Bailout;
    int Normal;
    int Media;
    char* Load_File;
    char* Save_File;
    int Always_Sample;
    unsigned char Enabled;
    double Pretrace_Start;
    double Pretrace_End;
};

#include <cstddef>

#include "geometry/vector.h"
#include "texture/texture_types.h"

// Frame start: builds the direction table, clears the counts and, with
// radiosity enabled, derives the reach of a gather and opens or loads the
// cache files. False when the cache file cannot be opened for writing or a
// load fails (the frame goes on).
int Start_Radiosity();
// Frame end: the cache file rules, then frees the cache, the directions and
// the cache file names the scene gave (also with radiosity off), so that
// none outlives its frame.
int Finish_Radiosity();
// Frees the cache file names the scene gave: a scene whose parse failed
// neither loads nor writes a cache file.
void Free_Radiosity_File_Names();
// The radiosity recursion level: 1 at program and frame start, one higher
// while a gather's sample rays are traced.
extern int Radiosity_Level;
// 1 while the radiosity pretrace runs.
extern int Pretrace_Running;
// Gathers made and lookups served from the cache so far.
extern int Radiosity_Samples_Computed;
extern int Radiosity_Samples_Reused;
// The count of computed samples when the frame started.
extern int Radiosity_Samples_At_Frame_Start;
// Count and sums of the level-1 gather results since the pretrace or a cache
// load cleared them.
extern int Radiosity_Gather_Count;
extern RGB_Colour Radiosity_Gather_Sum;
// The sample directions of a gather, unit vectors around +z (valid between
// Start_Radiosity and Finish_Radiosity); the photon code reads them too.
constexpr int RADIOSITY_DIRECTION_COUNT = 1600;
extern Vector* Radiosity_Directions;
// The radiosity ambient light at the point into colour (raw_normal faces the
// ray; normal is the one to interpolate and gather with; weight the lookup's
// importance). 1 when a gather was made, 0 when the cache served it.
int Compute_Ambient(const Vector& point, const Vector& raw_normal, const Vector& normal, RGB_Colour& colour,
                    double weight);
// The weighted average of the cached samples of the current level near the
// point into colour; the number that contributed (colour untouched at 0).
int Average_Radiosity_Samples(const Vector& point, const Vector& normal, RGB_Colour& colour);
// The name of the frame's cache file: the scene's base name with ".rca".
void Radiosity_Cache_File_Name(char* name, size_t size);
