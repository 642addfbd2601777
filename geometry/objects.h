// Objects and their hits as the texture code reads them. Placeholder until
// the geometry core's object record, generic operations and intersection
// stacks exist: no object can be made yet.
#pragma once
#include "geometry/vector.h"

struct Object;

// One hit of a ray.
struct Intersection {
    double Depth;
    Vector Point;
    Vector Normal;
    Vector Perturbed_Normal;
    UV_Vector UV;
    Object* Hit_Object;
    int Private_Int1;
    int Private_Int2;
    double Private_Double;
    void* Mesh_Triangle;
    Object* Owning_CSG;
};

// Nonzero when the point is inside the object and every object of its clip list.
int Inside_Object(const Vector* point, const Object* object);
// A deep copy (none for none).
Object* Copy_Object(Object* object);
// Destroys every object of a sibling-linked list (none allowed).
void Destroy_Object_List(Object* first);
