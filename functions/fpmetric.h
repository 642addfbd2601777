// The parametric surface: the points (fx(u, v), fy(u, v), fz(u, v)) for
// (u, v) in a rectangle, clipped to a container box or sphere, intersected by
// splitting the rectangle while the bounds of the coordinate functions over a
// piece, derived from its corner values and max_gradient, still let the ray
// through. The bounds of the first levels may be precomputed into a table
// shared by copies. Owns the method table, the split stack and the state of
// a precomputation in progress.
#pragma once
#include <type_traits>

#include "functions/fnvyrfpu.h"
#include "geometry/objects.h"

enum : int {
    PARAMETRIC_CONTAINER_BOX = 0,
    PARAMETRIC_CONTAINER_SPHERE = 1
};

// Coordinate flags of a precomputed table.
enum : unsigned char {
    PRECOMPUTE_X = 0x1,
    PRECOMPUTE_Y = 0x2,
    PRECOMPUTE_Z = 0x4
};

constexpr int PRECOMPUTE_MIN_DEPTH = 1;
constexpr int PRECOMPUTE_MAX_DEPTH = 20;

// Bounds per node of the parameter rectangle, numbered as a heap: node 1 is
// the whole rectangle, node n has the halves 2n (lower) and 2n + 1 (upper),
// split on v when n's u side is shorter than its v side, otherwise on u.
// Arrays of 2^Depth doubles, present only for the flagged coordinates; entry
// 0 is never read. Shared by copies.
struct Precompute_Data {
    int References;
    int Depth;                   // PRECOMPUTE_MIN_DEPTH to PRECOMPUTE_MAX_DEPTH
    unsigned char Coordinates;   // PRECOMPUTE_ bits
    double* Low[3];              // x, y, z
    double* High[3];
};

// No inside (a patch). The container is in object space, which Own_Transform
// (always present) maps to the world.
struct Parametric : Object {
    FunctionID* Functions[3];    // fx, fy, fz, each of (u, v)
    double U_Min, U_Max;
    double V_Min, V_Max;
    double Accuracy;             // split size; also the step of the normal's differences
    double Max_Gradient;
    int Container_Kind;          // PARAMETRIC_CONTAINER_BOX or _SPHERE
    Vector Container_Corner1;    // box: lower corner; sphere: centre
    Vector Container_Corner2;    // box: upper corner; sphere: x is the radius
    Precompute_Data* Precomputed;
    double Hit_U, Hit_V;         // of the nearest hit of the last call that found one
};
static_assert(std::is_trivially_copyable<Parametric>::value, "copies start as byte copies");

extern const Object_Methods Parametric_Methods;

// A unit box container, accuracy 0.001, max_gradient 1, an identity
// transform and no functions yet.
Parametric* Create_Parametric();
// The bounding box from the container through the transform.
void Compute_Parametric_BBox(Parametric* parametric);
// The bounds table of the flagged coordinates to the depth, from the
// object's functions, accuracy and max_gradient. Fatal "Precompute: invalid
// depth" outside 1 to 20.
Precompute_Data* Precompute_Parametric(Parametric* parametric, unsigned char flags, int depth);
// Adds a reference (null allowed) and returns the data.
Precompute_Data* Reference_Precompute_Data(Precompute_Data* data);
// Drops a reference (null allowed); the last frees the tables.
void Release_Precompute_Data(Precompute_Data* data);

// ---- Method slots ----
int All_Parametric_Intersections(Object* object, const Ray* ray, Istack* istack);
// Always false: the surface has no inside, inverted or not.
int Inside_Parametric(const Vector& point, Object* object);
void Parametric_Normal(Vector& result, Object* object, const Intersection* hit);
void Parametric_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Parametric(Object* object);
void Translate_Parametric(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Parametric(Object* object, const Vector& vector, const Transform* trans);
void Scale_Parametric(Object* object, const Vector& vector, const Transform* trans);
void Transform_Parametric(Object* object, const Transform* trans);
void Invert_Parametric(Object* object);
void Destroy_Parametric(Object* object);
