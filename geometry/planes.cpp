// The plane kind. Without an own transform every change goes into the
// normal and offset; inversion flips both instead of setting the inverted
// flag, so a point on the plane lies inside the plane and its inverse.
#include "geometry/planes.h"

#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"

// Answers ray, inside and normal queries for a half-space and applies changes to it, all reached
// through this table, whose entries must follow the field order of Object_Methods. While
// Own_Transform is null, translation, rotation and scaling rewrite the normal and offset, and
// queries work directly in world space. The first call of Transform_Plane creates Own_Transform;
// from then on these changes accumulate there and queries map through its inverse.
const Object_Methods Plane_Methods = {
    All_Plane_Intersections, Inside_Plane,    Plane_Normal, Default_UV_Coordinates,
    Copy_Plane,              Translate_Plane, Rotate_Plane, Scale_Plane,
    Transform_Plane,         Invert_Plane,    Destroy_Plane};

namespace {

// Rays this close to parallel miss; points this close outside are inside.
constexpr double PLANE_EPSILON = 1.0e-10;
// Depths are multiples of the ray's direction vector. The lower limit keeps a ray that starts on
// the plane from hitting it again at once.
constexpr double MIN_DEPTH = 1.0e-6;
constexpr double MAX_DEPTH = 1.0e7;

Plane* As_Plane(Object* object) { return static_cast<Plane*>(object); }

}  // namespace

int All_Plane_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Plane* plane = As_Plane(object);
    Stats[STAT_PLANE_TESTS]++;
    Vector p = ray->Origin, v = ray->Direction;
    if (plane->Own_Transform != nullptr) {
        Inverse_Transform_Point(p, p, plane->Own_Transform);
        // The direction is not renormalised, so depth means the same in both spaces. Under a scale
        // of 2, origin y = -4 and direction y = 1 become -2 and 0.5, and the plane y = 0 is met at
        // 2 / 0.5 = 4, as in world space.
        Inverse_Transform_Direction(v, v, plane->Own_Transform);
    }
    const double s = VDot(plane->Unit_Normal, v);
    if (std::fabs(s) < PLANE_EPSILON) return 0;
    // Solves Unit_Normal · (p + depth·v) + Plane_Offset = 0. For the plane y = 3 (offset -3),
    // origin y = 5 and direction y = -1 give -(5 - 3) / -1 = 2.
    const double depth = -(VDot(plane->Unit_Normal, p) + plane->Plane_Offset) / s;
    if (depth < MIN_DEPTH || depth > MAX_DEPTH) return 0;
    Stats[Successes_Of(STAT_PLANE_TESTS)]++;

    // Built from the untransformed ray, because the clip objects and the stored hit need a
    // world-space point.
    const Vector point = VAddScaled(ray->Origin, depth, ray->Direction);
    if (!Inside_Clip_List(point, plane->Clip_List)) return 0;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = depth;
    hit->Point = point;
    hit->UV = {point.x, point.y};
    hit->Hit_Object = plane;
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return 1;
}

int Inside_Plane(const Vector& point, Object* object) {
    const Plane* plane = As_Plane(object);
    Vector p = point;
    if (plane->Own_Transform != nullptr) Inverse_Transform_Point(p, p, plane->Own_Transform);
    return VDot(plane->Unit_Normal, p) + plane->Plane_Offset < PLANE_EPSILON;
}

void Plane_Normal(Vector& result, Object* object, const Intersection*) {
    const Plane* plane = As_Plane(object);
    result = plane->Unit_Normal;
    if (plane->Own_Transform != nullptr) {
        Transform_Normal(result, result, plane->Own_Transform);
        result = VNormalize(result);
    }
}

Plane* Create_Plane() {
    Plane* plane = new (VYR_MALLOC(sizeof(Plane), "plane")) Plane;
    Init_Object_Header(plane, &Plane_Methods);
    plane->Unit_Normal = {0.0, 1.0, 0.0};
    plane->Plane_Offset = 0.0;
    return plane;
}

void Compute_Plane_BBox(Plane* plane) {
    Make_Infinite_BBox(plane->Bounding_Box);
    // A hit must lie inside every clip object, so the box of the first one alone is already a
    // valid bound.
    if (plane->Clip_List != nullptr) plane->Bounding_Box = plane->Clip_List->Bounding_Box;
}

Object* Copy_Plane(Object* object) {
    Plane* copy = Create_Plane();
    *copy = *As_Plane(object);
    // The byte copy left both planes with one Own_Transform, which each would free. Copy_Object
    // replaces the other owned members.
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

void Translate_Plane(Object* object, const Vector& vector, const Transform* trans) {
    Plane* plane = As_Plane(object);
    if (plane->Own_Transform != nullptr) {
        Transform_Plane(plane, trans);
        return;
    }
    // A moved point X + vector must still satisfy the equation, so the offset drops by the
    // normal's share of the move: y = 0 moved up by 3 gets offset -3.
    plane->Plane_Offset -= VDot(plane->Unit_Normal, vector);
    Compute_Plane_BBox(plane);
}

void Rotate_Plane(Object* object, const Vector&, const Transform* trans) {
    Plane* plane = As_Plane(object);
    if (plane->Own_Transform != nullptr) {
        Transform_Plane(plane, trans);
        return;
    }
    // Turning about the origin keeps the plane's distance from it, so the offset stays.
    Transform_Direction(plane->Unit_Normal, plane->Unit_Normal, trans);
    Compute_Plane_BBox(plane);
}

void Scale_Plane(Object* object, const Vector& vector, const Transform* trans) {
    Plane* plane = As_Plane(object);
    if (plane->Own_Transform != nullptr) {
        Transform_Plane(plane, trans);
        return;
    }
    Vector& n = plane->Unit_Normal;
    // Normals scale by the reciprocal, so no component of vector may be zero. Offset and normal
    // are then divided by the same length: y = 2 (offset -2) scaled by 4 in y gives a normal of
    // length 0.25 and offset -8, the plane y = 8.
    n = {n.x / vector.x, n.y / vector.y, n.z / vector.z};
    const double length = VLength(n);
    n = VScale(n, 1.0 / length);
    plane->Plane_Offset /= length;
    Compute_Plane_BBox(plane);
}

void Transform_Plane(Object* object, const Transform* trans) {
    Plane* plane = As_Plane(object);
    if (plane->Own_Transform == nullptr) plane->Own_Transform = New_Transform();
    Combine_Transforms(plane->Own_Transform, trans);
    Compute_Plane_BBox(plane);
}

void Invert_Plane(Object* object) {
    Plane* plane = As_Plane(object);
    // Negating both keeps the surface and swaps the solid side, with or without an own transform.
    // The box does not depend on the side, so it stays.
    plane->Unit_Normal = VNegate(plane->Unit_Normal);
    plane->Plane_Offset = -plane->Plane_Offset;
}

void Destroy_Plane(Object* object) {
    Free_Transform(object->Own_Transform);
    VYR_FREE(As_Plane(object));
}
