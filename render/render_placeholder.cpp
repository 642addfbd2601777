// Placeholder frame services of the renderer, until their parts are built:
// photons, radiosity, the light buffers' frame set-up (which switches its
// option off), the histogram, focal blur, the
// atmosphere along rays and its records, and light-group linking. Each does
// the least its callers need.
#include "render/atmosph.h"
#include "render/histogra.h"
#include "render/lighting.h"
#include "render/lbuffer.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"

Photon_Settings_Rec Photon_Settings;
int Radiosity_Level = 1;
int Radiosity_Samples_Computed;
int Radiosity_Samples_Reused;
int Radiosity_Samples_At_Frame_Start;

void Initialize_Photon_Maps() {}
void Build_Photon_Maps() {}
void Free_Photon_Maps() {}
int Get_Photon_Statistic(VYRMSType) { return 0; }
int Start_Radiosity() { return 0; }
void Finish_Radiosity() {}
void Link_Light_Group(CSG*) {}

// No light source carries light-buffer roots yet, so the option goes off
// and no face tree is built.
void Initialize_Light_Buffers() { Current_Options.Option_Flags &= ~USE_LIGHT_BUFFER; }
void Free_Light_Buffers() { Light_Buffers_Built = false; }

void Initialize_Histogram() {}
void Accumulate_Histogram(int, int, int) {}
void Destroy_Histogram() {}
void Write_Histogram(const char*) {}

void Focal_Blur_Pixel(Ray*, Colour* colour, double, double) {
    *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}
void Jitter_Camera_Ray(Ray*, int) {}

void Apply_Segment_Atmosphere(const Ray*, const Intersection*, Colour*, int) {}

void Destroy_Fog(Fog* fog) {
    if (fog != nullptr) VYR_FREE(fog);
}
void Destroy_Rainbow(Rainbow* rainbow) {
    if (rainbow != nullptr) VYR_FREE(rainbow);
}
void Destroy_Skysphere(Skysphere* skysphere) {
    if (skysphere == nullptr) return;
    for (int i = 0; i < skysphere->Count; i++) Destroy_Pigment(skysphere->Pigments[i]);
    if (skysphere->Pigments != nullptr) VYR_FREE(skysphere->Pigments);
    Free_Transform(skysphere->Trans);
    VYR_FREE(skysphere);
}
