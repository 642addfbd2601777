// Photon maps. Placeholder until the renderer's photons exist: the set-up
// switches photons off, so nothing is built or freed. The settings record
// holds only the switch and the state that tracing and the shadow tests read.
#pragma once
#include "shell/vyrms.h"

struct Object;
struct Light_Source;

// Slots of Photon_Settings_Rec::Pass_Through_Flags.
enum { PASS_THROUGH_CURRENT = 0, PASS_THROUGH_PARENT = 1 };

struct Photon_Settings_Rec {
    int Enabled;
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
