// Placeholder frame services of the renderer: nothing of the renderer's frame
// state exists yet, so set-up and teardown do nothing.
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/histogra.h"
#include "render/lbuffer.h"
#include "render/photons.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/vbuffer.h"
#include "render/vlbuffer.h"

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
void Init_Shading_Storage() {}
void Free_Shading_Storage() {}
void Destroy_Histogram() {}
void Write_Histogram(const char*) {}
void Destroy_Camera(Camera*) {}
