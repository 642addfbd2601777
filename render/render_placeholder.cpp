// Placeholder frame services of the renderer: nothing of the renderer's frame
// state exists yet, so set-up and teardown do nothing, light groups are not
// linked, and the shading storage is only the one pair of weight lists that
// multi-texture CSG needs.
#include <climits>

#include "render/atmosph.h"
#include "render/camera.h"
#include "render/histogra.h"
#include "render/lighting.h"
#include "render/lbuffer.h"
#include "render/photons.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/vbuffer.h"
#include "render/vlbuffer.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

Photon_Settings_Rec Photon_Settings;
int Radiosity_Samples_Computed;
int Radiosity_Samples_Reused;
int Radiosity_Samples_At_Frame_Start;

void Initialize_Photon_Maps() {}
void Build_Photon_Maps() {}
void Free_Photon_Maps() {}
int Get_Photon_Statistic(VYRMSType) { return 0; }
int Start_Radiosity() { return 0; }
void Finish_Radiosity() {}
void Atmosphere_Frame_Start() {}
void Atmosphere_Frame_End() {}
void Create_Node_Queue() {}
void Destroy_Node_Queue() {}
void Initialize_Vista_Buffer() {}
void Destroy_Vista_Buffer() {}
void Show_Vistas() {}
void Initialize_Light_Buffers() {}
void Free_Light_Buffers() {}
void Link_Light_Group(CSG*) {}

namespace {

// The shading storage's texture and weight lists and their capacity.
Texture** Weight_Textures = nullptr;
double* Weight_Values = nullptr;
int Weight_List_Capacity = 0;
constexpr int MAX_WEIGHT_LIST_ENTRIES = 1073741822;

}  // namespace

void Init_Shading_Storage() {}

void Free_Shading_Storage() {
    if (Weight_Textures != nullptr) VYR_FREE(Weight_Textures);
    if (Weight_Values != nullptr) VYR_FREE(Weight_Values);
    Weight_Textures = nullptr;
    Weight_Values = nullptr;
    Weight_List_Capacity = 0;
}

void Reserve_Weight_Lists(int n, Texture**& textures, double*& weights) {
    if (Weight_List_Capacity >= n) return;
    if (n > MAX_WEIGHT_LIST_ENTRIES || n > INT_MAX / static_cast<int>(sizeof(double)))
        Error("Too many entries in texture and weight lists.");
    Weight_Textures = static_cast<Texture**>(
        VYR_REALLOC(Weight_Textures, n * static_cast<int>(sizeof(Texture*)), "texture list"));
    Weight_Values = static_cast<double*>(
        VYR_REALLOC(Weight_Values, n * static_cast<int>(sizeof(double)), "weight list"));
    Weight_List_Capacity = n;
    textures = Weight_Textures;
    weights = Weight_Values;
}
void Destroy_Histogram() {}
void Write_Histogram(const char*) {}
void Destroy_Camera(Camera*) {}
