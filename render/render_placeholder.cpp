// Placeholder frame services of the renderer, until their parts are built:
// photons and the atmosphere along rays. Each does the least its callers
// need.
#include "render/atmosph.h"
#include "render/lighting.h"
#include "render/photons.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"

Photon_Settings_Rec Photon_Settings;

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
// The frame's photon settings end with it: the maps, the switch and the file
// name.
void Free_Photon_Maps() {
    Release_Photon_Maps();
    Photon_Settings.Enabled = 0;
    if (Photon_Settings.File_Name != nullptr) VYR_FREE(Photon_Settings.File_Name);
    Photon_Settings.File_Name = nullptr;
}
void Check_Photon_Pass_Through(Object*, unsigned int) {}

