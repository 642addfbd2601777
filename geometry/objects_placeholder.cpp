// Placeholder object operations: no object can be made before the geometry
// core exists, so there is nothing inside, nothing to copy or destroy.
#include "geometry/objects.h"

int Inside_Object(const Vector*, const Object*) { return 0; }

Object* Copy_Object(Object*) { return nullptr; }

void Destroy_Object_List(Object*) {}
