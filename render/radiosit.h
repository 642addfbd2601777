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

// Placeholder until radiosity exists: nothing is started or saved.
int Start_Radiosity();
void Finish_Radiosity();
// The radiosity recursion level: 1 at program and frame start, one higher
// while a gather's sample rays are traced.
extern int Radiosity_Level;
// Samples computed and reused so far.
extern int Radiosity_Samples_Computed;
extern int Radiosity_Samples_Reused;
// The count of computed samples when the frame started.
extern int Radiosity_Samples_At_Frame_Start;
