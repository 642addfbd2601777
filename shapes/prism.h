// The prism shape: closed plane outlines (linear, quadratic, Catmull-Rom or
// Bezier splines in the x–z plane of its own space) swept along y between
// two heights, with straight (linear sweep) or origin-bound (conic sweep)
// walls and optional caps; segments shared between copies. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"
#include "shapes/spline_segment.h"

enum : int {
    LINEAR_SWEEP = 1,
    CONIC_SWEEP = 2
};

// Hit kinds, kept in a hit's Private_Int_1.
enum : int {
    PRISM_LOWER_CAP = 1,
    PRISM_UPPER_CAP = 2,
    PRISM_SIDE = 3
};

// One outline segment: the outline at t in [0, 1] is
// x(t) = A.u·t³ + B.u·t² + C.u·t + D.u (object x), y(t) the same over the v
// components (object z).
struct Prism_Segment {
    double X_Min, Y_Min, X_Max, Y_Max;  // extent in the x–z plane (scaled when conic)
    double V_Min, U_Max, V_Max;         // least y, greatest x, greatest y of the plain outline
    UV_Vector A, B, C, D;
};

// The data copies of one prism share.
struct Prism_Spline {
    int References;
    Prism_Segment* Segments;
};

// One collected hit of a ray; caps leave Parameter and Segment unset.
struct Prism_Hit {
    double Depth;      // along the caller's ray
    double Parameter;  // t of the segment
    int Segment;
    int Kind;          // PRISM_LOWER_CAP, PRISM_UPPER_CAP or PRISM_SIDE
};

struct Prism : Object {
    int Number;                         // parsed points before Compute_Prism, segments after
    int Spline_Type;                    // LINEAR_SPLINE … BEZIER_SPLINE
    int Sweep_Type;                     // LINEAR_SWEEP or CONIC_SWEEP
    double Height1, Height2;            // caps, Height1 <= Height2
    double X_Min, Z_Min, X_Max, Z_Max;  // extent of the solid in x and z
    Prism_Spline* Spline;               // null until Compute_Prism
    Prism_Hit* Hit_List;                // per-ray scratch of this object alone
    double U_Min, V_Min, U_Max, V_Max;  // extent of the plain outline
};
static_assert(std::is_trivially_copyable<Prism>::value, "copies start as byte copies");

extern const Object_Methods Prism_Methods;

// A closed, linear-spline, linear-sweep prism without segments: kind bit
// KIND_STURM_ALLOWED, an identity own transform, the infinite box.
Prism* Create_Prism();
// Builds the shared segments and the hit list from Number points, replaces
// Number by the segment count and sets the extents. Fatal "Prism segments
// are already defined.", "Too few points in prism.", "Too few points in
// prism. Prism not closed? Control points missing?" and "Unknown spline type
// in Compute_Prism().".
void Compute_Prism(Prism* prism, const UV_Vector* points);
// The box of the extents and heights through the own transform.
void Compute_Prism_BBox(Prism* prism);
// Whether the plane point (u, v) lies inside the outline (odd crossings).
bool Point_In_Prism_Curve(const Prism* prism, double u, double v);
// Collects the hits of the object-space ray (origin P, unit direction d)
// into the hit list, depths divided by length; returns their count.
int intersect_prism(Prism* prism, const Vector& P, const Vector& d, double length);

// The slots of Prism_Methods (uv is the default mapping). A hit keeps its
// kind in Private_Int_1, its segment in Private_Int_2 and t in
// Private_Double.
int All_Prism_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Prism(const Vector& point, Object* object);
void Prism_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Prism(Object* object);
void Translate_Prism(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Prism(Object* object, const Vector& vector, const Transform* trans);
void Scale_Prism(Object* object, const Vector& vector, const Transform* trans);
void Transform_Prism(Object* object, const Transform* trans);
void Invert_Prism(Object* object);
void Destroy_Prism(Object* object);
