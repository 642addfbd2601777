// Atmosphere: fog, rainbow, sky sphere. Placeholder until the renderer exists.
#pragma once

void Atmosphere_Frame_Start();
void Atmosphere_Frame_End();
