// The light buffers. Placeholder until the renderer exists.
#pragma once

void Initialize_Light_Buffers();
void Free_Light_Buffers();
