// The truncated cone and the cylinder, one kind told apart by the cylinder
// flag: a canonical solid (cylinder x² + y² ≤ 1, 0 ≤ z ≤ 1; cone
// x² + y² ≤ z², Base_Z ≤ z ≤ 1) placed by its own transform, with end caps
// when closed. Owns the method table Cone_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// The side index a hit carries in Intersection::Private_Int_1.
enum Cone_Side { CONE_BASE_CAP = 1, CONE_APEX_CAP = 2, CONE_SIDE_SURFACE = 3 };

struct Cone : Object {
    Vector Apex;  // the end mapped to z = 1 (the larger radius once framed)
    Vector Base;  // the other end
    double Apex_Radius;
    double Base_Radius;
    double Base_Z;  // canonical z of the base end: 0 for a cylinder
};
static_assert(std::is_trivially_copyable<Cone>::value, "copies start as byte copies");

extern const Object_Methods Cone_Methods;

// Closed cone from radius 0 at (0,0,0) to radius 1 at (0,0,1), identity
// transform.
Cone* Create_Cone();
// Closed cylinder of radius 1 from (0,0,0) to (0,0,1), identity transform.
Cone* Create_Cylinder();

// Orders the ends so that the apex has the larger radius, turns a cone whose
// radii differ by less than 1e-10 into a cylinder, sets Base_Z, the own
// transform and the box. Coincident ends are the fatal "Degenerate
// cone/cylinder." (or the cylinder's message).
void Compute_Cone_Frame(Cone* cone);
// The same for a cylinder; coincident ends are the fatal "Degenerate
// cylinder, base point = apex point.".
void Compute_Cylinder_Frame(Cone* cone);
// The box of the canonical extent through the own transform.
void Compute_Cone_BBox(Cone* cone);

// The slots.
int All_Cone_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Cone(const Vector& point, Object* object);
void Cone_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Cone(Object* object);
void Translate_Cone(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Cone(Object* object, const Vector& vector, const Transform* trans);
void Scale_Cone(Object* object, const Vector& vector, const Transform* trans);
void Transform_Cone(Object* object, const Transform* trans);
void Invert_Cone(Object* object);
void Destroy_Cone(Object* object);
