// Photon maps. Placeholder until the renderer's photons exist: photons are
// never enabled, so nothing is built or freed. The settings record holds only
// the switch and the shooting state that tracing reads.
#pragma once
#include "shell/vyrms.h"

struct Object;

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
};

extern Photon_Settings_Rec Photon_Settings;

// The photons block's defaults; the file name is freed.
void Set_Photon_Defaults();
void Initialize_Photon_Maps();
void Build_Photon_Maps();
void Free_Photon_Maps();
// The photon count named by a four-character code ("TPCn", "OPCn" ...).
int Get_Photon_Statistic(VYRMSType code);
