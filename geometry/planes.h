// The plane kind: the solid half-space behind an infinite plane, given by a
// unit normal pointing out of the solid and an offset; moved, turned and
// scaled through its normal and offset until a general transform gives it an
// own transform. Owns the method table Plane_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// X lies on the plane when Unit_Normal · X + Plane_Offset = 0. World
// coordinates without an own transform, object coordinates with one.
struct Plane : Object {
    Vector Unit_Normal;
    double Plane_Offset;
};
static_assert(std::is_trivially_copyable<Plane>::value, "copies start as byte copies");

extern const Object_Methods Plane_Methods;

// The plane y = 0 (normal (0, 1, 0), offset 0) with the infinite box.
Plane* Create_Plane();
// The infinite box, or the box of the first clip object when clipped.
void Compute_Plane_BBox(Plane* plane);

// The slots of Plane_Methods (its uv mapping is Default_UV_Coordinates).
int All_Plane_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Plane(const Vector& point, Object* object);
void Plane_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Plane(Object* object);
void Translate_Plane(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Plane(Object* object, const Vector& vector, const Transform* trans);
void Scale_Plane(Object* object, const Vector& vector, const Transform* trans);
void Transform_Plane(Object* object, const Transform* trans);
void Invert_Plane(Object* object);
void Destroy_Plane(Object* object);
