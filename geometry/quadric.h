// The quadric shape: the solid where a second-order polynomial of x, y and z
// is not positive, always in world coordinates (transforms change the ten
// coefficients), with the boxes derived for the axis-aligned forms and the
// one-sided bounds of axis-aligned planes. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct Plane;

// Q(x, y, z) = A·x² + B·y² + C·z² + D·xy + E·xz + F·yz + G·x + H·y + I·z + J;
// the solid is Q <= 0.
struct Quadric : Object {
    Vector Squared_Coefficients;  // A, B, C
    Vector Cross_Coefficients;    // D, E, F
    Vector Linear_Coefficients;   // G, H, I
    double Constant_Coefficient;  // J
    unsigned char Has_Own_Bounds;  // 1 once Compute_Quadric_BBox has stored a box
    // 1 when the last Compute_Quadric_BBox found a form whose solid is the
    // outside of its bounded surface (a negated ellipsoid): the box bounds
    // the surface only.
    unsigned char Solid_Outside_Bounds;
};
static_assert(std::is_trivially_copyable<Quadric>::value, "copies start as byte copies");

extern const Object_Methods Quadric_Methods;

// x² + y² + z² + 1 (an empty solid), the infinite box.
Quadric* Create_Quadric();
// Derives the box of the axis-aligned ellipsoids, cylinders, cones,
// hyperboloids and paraboloids within min..max, or, when the quadric is
// clipped, within the boxes of its clipping objects instead; keeps the
// current box when the derived one is not smaller, and for every other
// quadric.
void Compute_Quadric_BBox(Quadric* quadric, Vector min, Vector max);
// The bounds of the plane's solid half-space: ±1e10, except along an axis
// the world normal lies on, where the side away from the normal is bounded
// by the plane.
void Tighten_Plane_Bounds(const Plane* plane, Vector& min, Vector& max);

// The slots of Quadric_Methods.
int All_Quadric_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Quadric(const Vector& point, Object* object);
void Quadric_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Quadric(Object* object);
void Translate_Quadric(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Quadric(Object* object, const Vector& vector, const Transform* trans);
void Scale_Quadric(Object* object, const Vector& vector, const Transform* trans);
void Transform_Quadric(Object* object, const Transform* trans);
// Negates the coefficients and toggles FLAG_INVERTED.
void Invert_Quadric(Object* object);
void Destroy_Quadric(Object* object);
