// The superellipsoid: in its own space the solid F ≤ 0 inside the cube
// [-1, 1]³, F = S(S(|x|, |y|, p), |z|, q) - 1 with S(a, b, e) = (a^e + b^e)^(1/e),
// placed by its own transform and intersected by a search for sign changes of
// F between fixed planes through the origin. Owns the method table
// Superellipsoid_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct Superellipsoid : Object {
    Vector Power;  // x = p (joins |x| and |y|), z = q (joins that with |z|)
};
static_assert(std::is_trivially_copyable<Superellipsoid>::value, "copies start as byte copies");

extern const Object_Methods Superellipsoid_Methods;

// The unit sphere (exponents 2, 2, 2), identity transform, infinite box.
Superellipsoid* Create_Superellipsoid();
// The cube [-1.0001, 1.0001]³ through the own transform.
void Compute_Superellipsoid_BBox(Superellipsoid* superellipsoid);

// x^e, multiplied out when e is exactly an integer from 0 to 6.
double Superellipsoid_Power(double x, double e);
// (a^e + b^e)^(1/e) for a, b ≥ 0 without overflow.
double Power_Sum_Root(double a, double b, double e);
// F at a point of the object's own space.
double Evaluate_Superellipsoid(const Vector& point, const Superellipsoid* superellipsoid);
// qsort order of doubles: -1, 0, 1.
int Compare_Distances(const void* a, const void* b);
// Refines a sign change of F between the object-space points a and b (with
// their values) into *out, by false position and bisection in 20 steps.
void Find_Superellipsoid_Crossing(const Superellipsoid* superellipsoid, double value_a,
                                  const Vector& a, double value_b, const Vector& b, Vector* out);
// Pushes the hit at the world depth when 1e-4 < depth < 1e7 and the point
// passes the clip list; returns whether it did.
bool Insert_Superellipsoid_Hit(Superellipsoid* superellipsoid, const Ray* ray, double depth,
                               Istack* istack);

// The slots. Outside a CSG only the nearest hit is reported.
int All_Superellipsoid_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Superellipsoid(const Vector& point, Object* object);
void Superellipsoid_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Superellipsoid(Object* object);
void Translate_Superellipsoid(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Superellipsoid(Object* object, const Vector& vector, const Transform* trans);
void Scale_Superellipsoid(Object* object, const Vector& vector, const Transform* trans);
void Transform_Superellipsoid(Object* object, const Transform* trans);
void Invert_Superellipsoid(Object* object);
void Destroy_Superellipsoid(Object* object);
