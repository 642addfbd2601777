// The light buffers. Placeholder until the light buffers exist: the set-up
// switches the Light_Buffer option off.
#pragma once

void Initialize_Light_Buffers();
void Free_Light_Buffers();
