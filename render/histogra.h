// The render-time histogram. Placeholder until the renderer's histogram
// exists: nothing is gathered, written or freed.
#pragma once

void Initialize_Histogram();
// Starts (start 1) or stops (start 0) the timing of pixel (x, y).
void Accumulate_Histogram(int x, int y, int start);
void Destroy_Histogram();
void Write_Histogram(const char* name);
