// Participating media: the lists of media an interior owns.
// Placeholder until the renderer's media exist: no medium can be made yet,
// so every list is empty; copying gives none, destroying and transforming
// do nothing. Each operation accepts an absent list.
#pragma once
#include "geometry/matrices.h"

struct Media;

// A new list with every medium copied; none for none.
Media* Copy_Media(Media* list);
// Frees every medium of the list.
void Destroy_Media(Media* list);
// Applies the transform to the densities of every medium of the list.
void Transform_Media(Media* list, const Transform* trans);
