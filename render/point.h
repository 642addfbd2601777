// Shading working storage of a frame. Placeholder until the renderer exists.
#pragma once

void Init_Shading_Storage();
void Free_Shading_Storage();
