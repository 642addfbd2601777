// Blobs: what shading reads of a multi-textured blob hit. Placeholder until
// blobs exist: no blob is ever made and the method table's slots are empty.
#pragma once
#include "geometry/objects.h"

extern const Object_Methods Blob_Methods;

// The textures of the components that influence the point and their weights
// into the renderer's lists (which Reserve_Weight_Lists may replace); count
// receives how many. Placeholder: gives none.
void Collect_Blob_Textures(Object* blob, const Vector& point, int& count, Texture**& textures,
                           double*& weights);
