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

int Gather_Cache_Count;
double Gather_Cache_Radius;

void Initialize_Photon_Maps() { Photon_Settings.Enabled = 0; }
void Build_Photon_Maps() {}
void Free_Photon_Maps() {}
int Get_Photon_Statistic(VYRMSType) { return 0; }
void Check_Photon_Pass_Through(Object*, unsigned int) {}

void Apply_Segment_Atmosphere(const Ray*, const Intersection*, Colour*, int) {}
