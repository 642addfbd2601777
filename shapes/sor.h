// The surface of revolution: a profile whose squared radius is a cubic in
// the height between consecutive points, rotated about the y axis of its own
// space, closed by discs at its lowest and highest height unless open;
// segments shared between copies and bounded by bounding cylinders. No
// globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct BCyl;

// Hit kinds, kept in a hit's Private_Int_1.
enum : int {
    SOR_BASE_DISC = 1,
    SOR_CAP_DISC = 2,
    SOR_SIDE = 3
};

// Between the segment's heights r²(y) = A·y³ + B·y² + C·y + D.
struct Sor_Segment {
    double A, B, C, D;
};

// The data copies of one surface share.
struct Sor_Spline {
    int References;
    Sor_Segment* Segments;
    BCyl* Cylinders;  // segment i's heights are its entry's lower and upper heights
};

struct Sor : Object {
    int Number;            // segments: the point count minus 3
    Sor_Spline* Spline;    // null until Compute_Sor
    double Height1, Height2;  // least and greatest segment height
    double Radius1, Radius2;  // least and greatest radius reached
    double Base_Radius_Squared;  // of the bottom disc
    double Cap_Radius_Squared;   // of the top disc
};
static_assert(std::is_trivially_copyable<Sor>::value, "copies start as byte copies");

extern const Object_Methods Sor_Methods;

// A closed surface without segments: kind bit KIND_STURM_ALLOWED, an
// identity own transform, the infinite box.
Sor* Create_Sor();
// Builds the shared segments and bounding cylinders from Number + 3 points
// (u radius, v height) and sets heights, radii and disc radii. Fatal
// "Surface of revolution segments are already defined." on a second call and
// "Incorrect point in surface of revolution." for heights two points apart
// closer than 1e-10.
void Compute_Sor(Sor* sor, const UV_Vector* points);
// The box of the radii and heights through the own transform.
void Compute_Sor_BBox(Sor* sor);
// Commits a hit at the world depth when 1e-4 < depth < 1e7 and the point
// passes the clip list; true when it did. object_depth is the depth along
// the unit object-space direction, kept in Private_Double.
bool Push_Sor_Hit(Sor* sor, const Ray* ray, Istack* istack, double depth, double object_depth,
                  int kind, int segment);

// The slots of Sor_Methods. A hit keeps its kind in Private_Int_1 and its
// segment (0 for the discs) in Private_Int_2.
int All_Sor_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Sor(const Vector& point, Object* object);
void Sor_Normal(Vector& result, Object* object, const Intersection* hit);
// u once round the axis from +x; v from -1 (bottom disc centre) through 0 to
// 1 along the side to 2 (top disc centre).
void Sor_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Sor(Object* object);
void Translate_Sor(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Sor(Object* object, const Vector& vector, const Transform* trans);
void Scale_Sor(Object* object, const Vector& vector, const Transform* trans);
void Transform_Sor(Object* object, const Transform* trans);
void Invert_Sor(Object* object);
void Destroy_Sor(Object* object);
