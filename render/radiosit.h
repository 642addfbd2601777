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

#include "geometry/vector.h"
#include "texture/texture_types.h"

// Placeholder until radiosity exists: nothing is started or saved.
int Start_Radiosity();
void Finish_Radiosity();
// The radiosity recursion level: 1 at program and frame start, one higher
// while a gather's sample rays are traced.
extern int Radiosity_Level;
// 1 while the radiosity pretrace runs.
extern int Pretrace_Running;
// Samples computed and reused so far.
extern int Radiosity_Samples_Computed;
extern int Radiosity_Samples_Reused;
// The count of computed samples when the frame started.
extern int Radiosity_Samples_At_Frame_Start;
// The radiosity ambient light at the point into colour (normal: the normal
// to gather with; weight the lookup's importance). Placeholder: leaves colour
// as it is.
void Compute_Ambient(const Vector& point, const Vector& raw_normal, const Vector& normal, RGB_Colour& colour,
                     double weight);
