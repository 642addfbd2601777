// Photon maps. Placeholder until the renderer exists: photons are never
// enabled, so nothing is built or freed.
#pragma once
#include "shell/vyrms.h"

struct Photon_Settings_Rec {
    int Enabled;
};

extern Photon_Settings_Rec Photon_Settings;

void Initialize_Photon_Maps();
void Build_Photon_Maps();
void Free_Photon_Maps();
// The photon count named by a four-character code ("TPCn", "OPCn" ...).
int Get_Photon_Statistic(VYRMSType code);
