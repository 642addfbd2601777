// Photon maps. Placeholder until the renderer's photons exist: the set-up
// switches photons off, so nothing is built or freed. The settings record
// holds only the switch and the state that tracing and the shadow tests read.
#pragma once
#include "shell/vyrms.h"

struct Object;
struct Light_Source;

// Slots of Photon_Settings_Rec::Pass_Through_Flags.
enum { PASS_THROUGH_CURRENT = 0, PASS_THROUGH_PARENT = 1 };

// The gather radius of one photon map as the photons block sets it.
struct Photon_Map_Settings {
    double Gather_Radius;      // -1 (or any value <= 0): estimated from the map
    double Radius_Multiplier;  // applied after the radius is set or estimated
};

struct Photon_Settings_Rec {
    int Enabled;
    // The photons block of global settings.
    double Spacing;            // distance between neighbouring photons at a target
    int Surface_Count;         // surface photons wanted ("count"); 0 when not given
    double Expand_Threshold;
    int Expand_Min;
    int Max_Trace_Level;       // negative: the scene's
    double Adc_Bailout;        // negative: the scene's
    double Jitter;
    double Autostop;
    int Min_Gather;
    int Max_Gather;
    int Max_Media_Steps;
    double Media_Spacing_Factor;
    char* File_Name;           // photon map file; owned, none when not given
    int Load_File;             // 1 load File_Name, 0 save to it
    Photon_Map_Settings Surface_Map;
    Photon_Map_Settings Media_Map;
    // Shooting state: the current ring of photons reached the target.
    int Ring_Hit;
    // Shooting state: the object being shot at.
    Object* Target;
    // The ray being traced and its parent reached their surface through a
    // pass_through object.
    int Pass_Through_Flags[2];
    // Object flags of the light of the latest shadow test, and of the
    // surface being lit (the photon rule of the shadow filter reads both).
    unsigned int light_flags;
    unsigned int object_flags;
    // Shooting state: the light being shot, and whether it is one of the
    // scene's light list (set) or of a light group (clear).
    Light_Source* light;
    int global_lights;
};

extern Photon_Settings_Rec Photon_Settings;

// The photons block's defaults; the file name is freed.
void Set_Photon_Defaults();
// Clears Enabled: no photon map exists to deliver the light that the shadow
// filter's photon rule would hold back.
void Initialize_Photon_Maps();
void Build_Photon_Maps();
void Free_Photon_Maps();
// The photon count named by a four-character code ("TPCn", "OPCn" ...).
int Get_Photon_Statistic(VYRMSType code);
// Checks the pass-through setting of an object whose photon flag (flag) was
// just set. Placeholder: does nothing.
void Check_Photon_Pass_Through(Object* object, unsigned int flag);

// The photons gathered at the current hit, shared by its layers and textures:
// their count (-1: gather again) and radius.
extern int Gather_Cache_Count;
extern double Gather_Cache_Radius;
