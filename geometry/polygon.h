// The polygon: one or more closed outlines in one plane, kept as 2-D points
// in the plane z = 0 of its own frame and shared between copies by reference
// count; hit by an even-odd crossing test. It has no inside. Owns the method
// table Polygon_Methods.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/objects.h"

// The outlines in the polygon's plane, in input order; each outline ends with
// a repeat of its first point.
struct Polygon_Data {
    int32_t References;  // polygons sharing the record
    int32_t Number;
    UV_Vector* Points;
};

struct Polygon : Object {
    Vector Surface_Normal;  // world-space unit normal
    Polygon_Data* Data;     // null until Compute_Polygon
};
static_assert(std::is_trivially_copyable<Polygon>::value, "copies start as byte copies");

extern const Object_Methods Polygon_Methods;

// A polygon without points: identity transform, normal (0, 0, 1), the
// infinite box.
Polygon* Create_Polygon();
// Builds the plane frame and the 2-D points from number world points (at
// least one) and the box. Points without a plane (coincident or collinear)
// give the warning "Points in polygon are co-linear. Ignoring polygon.", mark
// the polygon degenerate and stop there: the identity transform stays and the
// box is that of the points. Points off the plane warn "Points in polygon are
// not co-planar. Ignoring polygons." (once for each) and mark it degenerate.
// A second call is the fatal "Polygon data already computed.".
void Compute_Polygon(Polygon* polygon, int number, const Vector* points);
// The box of the 2-D points through the own transform, at least 0.002 thick
// on every axis.
void Compute_Polygon_BBox(Polygon* polygon);

// The slots.
int All_Polygon_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Polygon(const Vector& point, Object* object);  // always 0
void Polygon_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Polygon(Object* object);
void Translate_Polygon(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Polygon(Object* object, const Vector& vector, const Transform* trans);
void Scale_Polygon(Object* object, const Vector& vector, const Transform* trans);
void Transform_Polygon(Object* object, const Transform* trans);
void Invert_Polygon(Object* object);  // does nothing
void Destroy_Polygon(Object* object);
