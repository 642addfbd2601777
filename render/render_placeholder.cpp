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

int Gather_Cache_Count;
double Gather_Cache_Radius;

void Initialize_Photon_Maps() { Photon_Settings.Enabled = 0; }
void Build_Photon_Maps() {}
void Free_Photon_Maps() {}
int Get_Photon_Statistic(VYRMSType) { return 0; }
void Check_Photon_Pass_Through(Object*, unsigned int) {}
int Start_Radiosity() { return 0; }
void Finish_Radiosity() {}

void Compute_Ambient(const Vector&, const Vector&, const Vector&, RGB_Colour&, double) {}

