// The render-time histogram. Placeholder until the renderer exists.
#pragma once

void Destroy_Histogram();
void Write_Histogram(const char* name);
