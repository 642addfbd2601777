// The disc, optionally with a circular hole: in its own space it lies in the
// plane z = 0 around the origin facing +z (radii in world units); for inside
// tests it is the half-space behind it. Owns the method table Disc_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct Disc : Object {
    Vector Centre;                // as passed to Compute_Disc
    Vector Unit_Normal;           // world space, turned by every transformation
    double Plane_Offset;          // -(Centre · Unit_Normal), kept as parsed
    double Inner_Radius_Squared;  // 0: no hole
    double Outer_Radius_Squared;
};
static_assert(std::is_trivially_copyable<Disc>::value, "copies start as byte copies");

extern const Object_Methods Disc_Methods;

// The unit disc at the origin facing +z, identity transform.
Disc* Create_Disc();
// Rebuilds the own transform from the centre and the normal, and the box.
void Compute_Disc(Disc* disc);
// The box of the disc through the own transform.
void Compute_Disc_BBox(Disc* disc);

// The slots.
int All_Disc_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Disc(const Vector& point, Object* object);
void Disc_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Disc(Object* object);
void Translate_Disc(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Disc(Object* object, const Vector& vector, const Transform* trans);
void Scale_Disc(Object* object, const Vector& vector, const Transform* trans);
void Transform_Disc(Object* object, const Transform* trans);
void Invert_Disc(Object* object);
void Destroy_Disc(Object* object);
