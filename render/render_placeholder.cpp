// Placeholder frame services of the renderer, until their parts are built:
// photons, radiosity, ambient light and the atmosphere along rays. Each does
// the least its callers need.
#include "render/atmosph.h"
#include "render/lighting.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"

Photon_Settings_Rec Photon_Settings;
int Radiosity_Level = 1;
int Pretrace_Running;
int Radiosity_Samples_Computed;
int Radiosity_Samples_Reused;
int Radiosity_Samples_At_Frame_Start;

void Set_Photon_Defaults() {
    Photon_Settings_Rec& p = Photon_Settings;
    if (p.File_Name != nullptr) VYR_FREE(p.File_Name);
    p.File_Name = nullptr;
    p.Load_File = 0;
    p.Enabled = 0;
    p.Spacing = 1.0;
    p.Surface_Count = 0;
    p.Expand_Threshold = 0.2;
    p.Expand_Min = 35;
    p.Max_Trace_Level = -1;
    p.Adc_Bailout = -1.0;
    p.Jitter = 0.4;
    p.Autostop = 0.5;
    p.Min_Gather = 20;
    p.Max_Gather = 100;
    p.Max_Media_Steps = 0;
    p.Media_Spacing_Factor = 1.0;
    p.Surface_Map = Photon_Map_Settings{-1.0, 1.0};
    p.Media_Map = Photon_Map_Settings{-1.0, 1.0};
}

int Gather_Cache_Count;
double Gather_Cache_Radius;

void Initialize_Photon_Maps() { Photon_Settings.Enabled = 0; }
void Build_Photon_Maps() {}
// The frame's photon settings end with it: the switch and the file name.
void Free_Photon_Maps() {
    Photon_Settings.Enabled = 0;
    if (Photon_Settings.File_Name != nullptr) VYR_FREE(Photon_Settings.File_Name);
    Photon_Settings.File_Name = nullptr;
}
int Get_Photon_Statistic(VYRMSType) { return 0; }
void Check_Photon_Pass_Through(Object*, unsigned int) {}
int Start_Radiosity() { return 0; }
// The cache file names the scene gave end with the frame.
void Finish_Radiosity() {
    Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
    if (r.Load_File != nullptr) VYR_FREE(r.Load_File);
    if (r.Save_File != nullptr) VYR_FREE(r.Save_File);
    r.Load_File = nullptr;
    r.Save_File = nullptr;
}

void Compute_Ambient(const Vector&, const Vector&, const Vector&, RGB_Colour&, double) {}

