// The isosurface: the points where a user function f(x, y, z) equals a
// threshold inside a container box or sphere, found along a ray by a
// bisection that drops segments the function's slope bound (max_gradient)
// keeps away from the threshold. Gradient statistics shared by all copies of
// one definition are reported when the last copy is destroyed at the end of
// a frame. No globals besides the method table.
#pragma once
#include <type_traits>

#include "functions/fnvyrfpu.h"
#include "geometry/objects.h"

enum : int {
    ISOSURFACE_CONTAINER_BOX = 0,
    ISOSURFACE_CONTAINER_SPHERE = 1
};

// The most root searches per ray ("all_intersections").
constexpr int ISOSURFACE_MAX_TRACE = 10;

// Shared by an isosurface and all its copies.
struct Isosurface_Gradient_Info {
    int References;
    double Largest_Max_Gradient;      // merged from each copy as it is destroyed
    double Largest_Gradient_Found;    // likewise
    // Evaluate mode only:
    double Largest_Max_Gradient_At_Root;
    double Roots;                     // roots found, counted in a double
    double Max_Gradient_Sum;          // of the max gradient in force at each root
    double Largest_Variation;         // largest change of max gradient in one search
};

// Inside the solid is f(P) <= Threshold (before inversion). The container is
// in object space, which Own_Transform (always present) maps to the world.
struct Isosurface : Object {
    FunctionID* Function;
    double Max_Gradient;        // changes while rendering in evaluate mode
    double Gradient_Found;      // largest slope estimate of this copy
    double Threshold;
    double Accuracy;            // shortest interval the bisection splits
    double Evaluate_Parameters[3];
    int Max_Trace;              // most root searches per ray, 1 to 10
    int Inside_Sign;            // per-ray scratch: +1 or -1
    unsigned char Closed;       // 0 with "open": the container walls are no surface
    unsigned char Evaluate;
    int Container_Kind;         // ISOSURFACE_CONTAINER_BOX or _SPHERE
    Vector Container_Corner1;   // box: lower corner; sphere: centre
    Vector Container_Corner2;   // box: upper corner; sphere: x is the radius
    // Per-ray scratch; while the segment cache is valid, the end points of a
    // segment known to hold no root.
    Vector Search_Origin;
    Vector Search_Direction;
    double Direction_Length;
    double Root_Depth;
    double Least_Value;         // least signed value met on the current segment
    Isosurface_Gradient_Info* Gradient_Info;
    unsigned char Segment_Cache_Valid;
};
static_assert(std::is_trivially_copyable<Isosurface>::value, "copies start as byte copies");

extern const Object_Methods Isosurface_Methods;

// A unit box container, max_gradient 1.1, accuracy 0.001, max_trace 1,
// closed, an identity transform, no function yet and new gradient info.
Isosurface* Create_Isosurface();
// The bounding box from the container through the transform.
void Compute_Isosurface_BBox(Isosurface* isosurface);

// The ray origin + t·direction, in the container's own space (direction not
// normalised), against a sphere container: on true, depth1 <= depth2 are
// ray parameters t, depth1 negative when the origin is inside. The "Sphere"
// counts the test makes are given back, so containers do not show as
// spheres.
bool Intersect_Container_Sphere(const Vector& origin, const Vector& direction,
                                const Vector& centre, double radius, double& depth1,
                                double& depth2);

// ---- Method slots ----
int All_Isosurface_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Isosurface(const Vector& point, Object* object);
void Isosurface_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Isosurface(Object* object);
void Translate_Isosurface(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Isosurface(Object* object, const Vector& vector, const Transform* trans);
void Scale_Isosurface(Object* object, const Vector& vector, const Transform* trans);
void Transform_Isosurface(Object* object, const Transform* trans);
void Invert_Isosurface(Object* object);
// Merges this copy's gradients into the shared info; the last copy
// destroyed during the frame's shutdown issues the max_gradient reports.
void Destroy_Isosurface(Object* object);
