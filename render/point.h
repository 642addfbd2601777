// Shading working storage of a frame. Placeholder until the renderer exists:
// one texture list and one weight list, grown on request and freed with the
// storage.
#pragma once

struct Texture;

void Init_Shading_Storage();
void Free_Shading_Storage();
// Makes the texture and weight lists hold at least n entries; when they had
// to grow, textures and weights receive the new lists (otherwise they are not
// written). Fatal "Too many entries in texture and weight lists." beyond
// 1073741822 entries, or beyond what one allocation can hold.
void Reserve_Weight_Lists(int n, Texture**& textures, double*& weights);
