// The torus shape: the points within Minor_Radius of the circle of radius
// Major_Radius in the x–z plane of its own space, placed by an own
// transform; hits are the roots of a quartic behind a cheap bound test.
// No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct Torus : Object {
    double Major_Radius;  // R, of the centre circle
    double Minor_Radius;  // r, of the tube
};
static_assert(std::is_trivially_copyable<Torus>::value, "copies start as byte copies");

extern const Object_Methods Torus_Methods;

// Radii 0, an identity own transform, kind bit KIND_STURM_ALLOWED, the
// infinite box.
Torus* Create_Torus();
// The box of the radii taken through the own transform.
void Compute_Torus_BBox(Torus* torus);
// Whether the ray (origin p, unit direction d) can meet the solid hollow
// cylinder y_bottom <= y <= y_top, inner² <= x² + z² <= outer², at a
// parameter within (1e-10, 1e7); false means the torus cannot be hit.
bool Test_Torus_Bound(const Vector& p, const Vector& d, double y_bottom, double y_top,
                      double inner_squared, double outer_squared);

// The slots of Torus_Methods.
int All_Torus_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Torus(const Vector& point, Object* object);
void Torus_Normal(Vector& result, Object* object, const Intersection* hit);
// u runs once round the axis, v once round the tube; both in [0, 1].
void Torus_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Torus(Object* object);
void Translate_Torus(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Torus(Object* object, const Vector& vector, const Transform* trans);
void Scale_Torus(Object* object, const Vector& vector, const Transform* trans);
void Transform_Torus(Object* object, const Transform* trans);
void Invert_Torus(Object* object);
void Destroy_Torus(Object* object);
