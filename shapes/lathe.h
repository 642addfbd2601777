// The lathe shape: a profile spline of (radius, height) points, linear,
// quadratic, Catmull-Rom or Bezier, rotated about the y axis of its own
// space, with segments shared between copies and bounded by a set of
// bounding cylinders. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"
#include "shapes/spline_segment.h"

struct BCyl;

// The profile at t in [0, 1]: r(t) = A.u·t³ + B.u·t² + C.u·t + D.u, h(t) the
// same over the v components.
struct Lathe_Segment {
    UV_Vector A, B, C, D;
};

// The data copies of one lathe share.
struct Lathe_Spline {
    int References;
    Lathe_Segment* Segments;
    BCyl* Cylinders;   // the segments' bounding cylinders
};

struct Lathe : Object {
    int Spline_Type;       // LINEAR_SPLINE … BEZIER_SPLINE
    int Number;            // parsed points before Compute_Lathe, segments after
    Lathe_Spline* Spline;  // null until Compute_Lathe
    double Height1, Height2;  // least and greatest profile height
    double Radius1, Radius2;  // least and greatest profile radius
};
static_assert(std::is_trivially_copyable<Lathe>::value, "copies start as byte copies");

extern const Object_Methods Lathe_Methods;

// A linear lathe without segments: kind bit KIND_STURM_ALLOWED, an identity
// own transform, the infinite box.
Lathe* Create_Lathe();
// Builds the shared segments and bounding cylinders from Number points
// (u radius, v height) for the spline type, and replaces Number by the
// segment count. Fatal "Lathe segments are already defined." on a second
// call; a profile without segments is the allocator's zero-size error.
void Compute_Lathe(Lathe* lathe, const UV_Vector* points);
// The box of the radii and heights through the own transform.
void Compute_Lathe_BBox(Lathe* lathe);
// Commits a hit at the world depth when 1e-4 < depth < 1e7 and the point
// passes the clip list; true when it did.
bool Push_Lathe_Hit(Lathe* lathe, const Ray* ray, Istack* istack, double depth, double t,
                    int segment);

// The slots of Lathe_Methods. The hit's Private_Int_1 is its segment and
// Private_Double its spline parameter.
int All_Lathe_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Lathe(const Vector& point, Object* object);
void Lathe_Normal(Vector& result, Object* object, const Intersection* hit);
// u once round the axis from +x; v = (segment + t) / segments.
void Lathe_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Lathe(Object* object);
void Translate_Lathe(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Lathe(Object* object, const Vector& vector, const Transform* trans);
void Scale_Lathe(Object* object, const Vector& vector, const Transform* trans);
void Transform_Lathe(Object* object, const Transform* trans);
void Invert_Lathe(Object* object);
void Destroy_Lathe(Object* object);
