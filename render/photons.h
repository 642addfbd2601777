// Photon maps. Placeholder until the renderer's photons exist: photons are
// never enabled, so nothing is built or freed. The settings record holds only
// the switch and the shooting state that tracing reads.
#pragma once
#include "shell/vyrms.h"

struct Object;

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
};

extern Photon_Settings_Rec Photon_Settings;

void Initialize_Photon_Maps();
void Build_Photon_Maps();
void Free_Photon_Maps();
// The photon count named by a four-character code ("TPCn", "OPCn" ...).
int Get_Photon_Statistic(VYRMSType code);
// Checks the pass-through setting of an object whose photon flag (flag) was
// just set. Placeholder: does nothing.
void Check_Photon_Pass_Through(Object* object, unsigned int flag);
