// The box kind: a solid axis-aligned box between two corners, optionally
// carried by an own transform (made at the first rotation or general
// transform), and the shared ray-box slab test that reports the faces of
// entry and exit. Owns the method table Box_Methods.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// Corner1 <= Corner2 on every axis; world coordinates without an own
// transform, object coordinates with one.
struct Box : Object {
    Vector Corner1;
    Vector Corner2;
};
static_assert(std::is_trivially_copyable<Box>::value, "copies start as byte copies");

// Face numbers, as Intersect_Box reports them and a box hit keeps them in
// Private_Int_1. BOX_NO_FACE as entry face: the ray starts inside; as exit
// face: no axis narrowed the exit below 2e10.
enum Box_Face {
    BOX_NO_FACE = 0,
    BOX_FACE_LOWER_X = 1,
    BOX_FACE_UPPER_X = 2,
    BOX_FACE_LOWER_Y = 3,
    BOX_FACE_UPPER_Y = 4,
    BOX_FACE_LOWER_Z = 5,
    BOX_FACE_UPPER_Z = 6
};

extern const Object_Methods Box_Methods;

// A box with corners (-1, -1, -1) and (1, 1, 1) and their bounding box.
Box* Create_Box();
// Recomputes the bounding box from the corners and the own transform.
void Compute_Box_BBox(Box* box);

// The ray (origin and direction only) against the box between corner1 and
// corner2, taken into box space through the inverse of trans when given (the
// direction is not normalised, so depths are the caller's ray parameters).
// On true, depth1 and face1 are the entry (0 and BOX_NO_FACE when the origin
// is inside), depth2 and face2 the exit; on false nothing is written.
bool Intersect_Box(const Ray* ray, const Transform* trans, const Vector& corner1,
                   const Vector& corner2, double& depth1, double& depth2, int& face1, int& face2);

// The slots of Box_Methods.
int All_Box_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Box(const Vector& point, Object* object);
void Box_Normal(Vector& result, Object* object, const Intersection* hit);
void Box_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Box(Object* object);
void Translate_Box(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Box(Object* object, const Vector& vector, const Transform* trans);
void Scale_Box(Object* object, const Vector& vector, const Transform* trans);
void Transform_Box(Object* object, const Transform* trans);
void Invert_Box(Object* object);
void Destroy_Box(Object* object);
