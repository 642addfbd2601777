// The sphere kind and its ellipsoid form: a solid sphere moved, turned and
// uniformly scaled through its centre and radius until a non-uniform scaling
// or a general transform gives it an own transform and the ellipsoid table.
// Also the shared ray-sphere test. Owns the method tables Sphere_Methods and
// Transformed_Sphere_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// World coordinates without an own transform, object coordinates with one.
struct Sphere : Object {
    Vector Centre;
    double Radius;
};
static_assert(std::is_trivially_copyable<Sphere>::value, "copies start as byte copies");

extern const Object_Methods Sphere_Methods;
// The table of a sphere with an own transform (an ellipsoid).
extern const Object_Methods Transformed_Sphere_Methods;

// A sphere of radius 1 at the origin, with the infinite box until
// Compute_Sphere_BBox.
Sphere* Create_Sphere();
// Recomputes the bounding box from centre, radius and the own transform.
void Compute_Sphere_BBox(Sphere* sphere);

// The ray (origin and unit direction only) against the sphere. On true,
// depth1 <= depth2 are where the ray meets it (depth1 <= 0 when the origin is
// inside or on it); on false nothing is written. Counts in the "Sphere" row.
bool Intersect_Sphere(const Ray* ray, const Vector& centre, double radius_squared,
                      double& depth1, double& depth2);

// Whether Nearest_Plain_Sphere_Hit finds what Intersect_Object would: a
// sphere of Sphere_Methods without bounding or clip list.
inline bool Is_Plain_Sphere(const Object* object) {
    return object->Methods == &Sphere_Methods && object->Bound_List == nullptr &&
           object->Clip_List == nullptr;
}

// The nearest hit of a sphere of Sphere_Methods without clip list, as
// Intersect_Object finds it, written without an intersection stack: the
// hierarchy walk's direct path for its most common leaf. Counts as
// Intersect_Sphere does; false when neither depth is in range.
bool Nearest_Plain_Sphere_Hit(const Sphere* sphere, const Ray* ray, Intersection* hit);
// The same from a copy of the sphere's centre and squared radius (the walk
// keeps one in the sphere's leaf); the sphere itself is not read.
bool Nearest_Plain_Sphere_Hit(const Sphere* sphere, const Vector& centre, double radius_squared, const Ray* ray,
                              Intersection* hit);

// The slots of the two tables.
int All_Sphere_Intersections(Object* object, const Ray* ray, Istack* istack);
int All_Transformed_Sphere_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Sphere(const Vector& point, Object* object);
int Inside_Transformed_Sphere(const Vector& point, Object* object);
void Sphere_Normal(Vector& result, Object* object, const Intersection* hit);
void Transformed_Sphere_Normal(Vector& result, Object* object, const Intersection* hit);
void Sphere_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Sphere(Object* object);
void Translate_Sphere(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Sphere(Object* object, const Vector& vector, const Transform* trans);
void Scale_Sphere(Object* object, const Vector& vector, const Transform* trans);
void Transform_Sphere(Object* object, const Transform* trans);
void Invert_Sphere(Object* object);
void Destroy_Sphere(Object* object);
