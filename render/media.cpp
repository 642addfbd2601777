// Participating media. Placeholder until the renderer's media exist: every
// list is empty, so there is nothing to copy, free or transform.
#include "render/media.h"

Media* Copy_Media(Media*) { return nullptr; }

void Destroy_Media(Media*) {}

void Post_Process_Media(Media*) {}

void Transform_Media(Media*, const Transform*) {}

void Simulate_Media(Media**, Ray*, Intersection*, Colour*, int) {}
