// The vista buffer. Placeholder until the vista buffer exists: its set-up
// switches the Vista_Buffer option off, so no tree is ever built.
#pragma once
#include "geometry/ray.h"
#include "texture/texture_types.h"

void Initialize_Vista_Buffer();
void Destroy_Vista_Buffer();
void Show_Vistas();
// Marks the tree's nodes pruned or not for the row; nothing without a tree.
void Prune_Vista_Tree(int row);
// Trace for a primary ray through the vista tree; the same results and
// special depths as Trace.
double Trace_Vista_Ray(Ray* ray, Colour* colour, double weight, int column);
