// The sphere sweep: the solid traced by a sphere whose centre and radius
// follow a linear, Catmull-Rom or uniform cubic B-spline through modeling
// spheres. Owns each sweep's modeling spheres, joint spheres, spline segments
// and the per-ray hit lists; nothing is shared between copies. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

// Interpolation kinds.
enum : int {
    SWEEP_UNSET = -1,
    SWEEP_LINEAR = 0,
    SWEEP_CATMULL_ROM = 1,
    SWEEP_B_SPLINE = 2
};

struct Sphere_Sweep_Sphere {
    Vector Centre;
    double Radius;
};

// One spline piece over t in [0, 1]: C(t) = c0 + c1·t + c2·t² + c3·t³ and
// r(t) likewise (the first Coefficient_Count terms used).
struct Sphere_Sweep_Segment {
    Sphere_Sweep_Sphere Start_Sphere;   // C(0), r(0)
    Sphere_Sweep_Sphere End_Sphere;     // C(1), r(1)
    Vector Start_Centre_Derivative;     // C'(0)
    Vector End_Centre_Derivative;       // C'(1)
    double Start_Radius_Derivative;     // r'(0)
    double End_Radius_Derivative;       // r'(1)
    int Coefficient_Count;              // 2 linear, 4 cubic
    Vector Centre_Coefficients[4];
    double Radius_Coefficients[4];
};

// One hit of a ray with a piece, in the sweep's own space.
struct Sphere_Sweep_Intersection {
    double Depth;
    Vector Point;
    Vector Normal;  // unit, out of the piece hit
};

// The most hits one segment writes: its two discs and, for each of the ten
// roots of a cubic segment's envelope polynomial, two sphere hits.
constexpr int SWEEP_SEGMENT_HIT_CAPACITY = 22;

struct Sphere_Sweep : Object {
    int Interpolation;                      // SWEEP_UNSET … SWEEP_B_SPLINE
    int Modeling_Sphere_Count;
    Sphere_Sweep_Sphere* Modeling_Spheres;  // as the scene gave them
    int Sphere_Count;                       // Segment_Count + 1
    Sphere_Sweep_Sphere* Spheres;           // joints: each segment's start, the last one's end
    int Segment_Count;
    Sphere_Sweep_Segment* Segments;
    double Depth_Tolerance;                 // hits at this depth or nearer are not reported
    // Per-ray scratch, sized when the segments are first built: every hit of
    // a ray, one joint sphere's hits, one segment's hits.
    int All_Hit_Capacity;
    Sphere_Sweep_Intersection* All_Hits;
    Sphere_Sweep_Intersection* Sphere_Hits;
    Sphere_Sweep_Intersection* Segment_Hits;
};
static_assert(std::is_trivially_copyable<Sphere_Sweep>::value, "copies start as byte copies");

extern const Object_Methods Sphere_Sweep_Methods;

// An empty sweep: interpolation unset, no own transform, depth tolerance
// 1e-6, the infinite box.
Sphere_Sweep* Create_Sphere_Sweep();
// Builds the segments and joint spheres from the interpolation and the
// modeling spheres (at least 2 linear, 4 cubic: the parser's check); a second
// call rebuilds them in place with the same counts.
void Compute_Sphere_Sweep(Sphere_Sweep* sweep);
// The box of the modeling spheres (two radii around each centre for
// Catmull-Rom sweeps, one otherwise), through the own transform.
void Compute_Sphere_Sweep_BBox(Sphere_Sweep* sweep);
// The real roots of the polynomial of degree 6 or 10 (coefficients highest
// power first) as Solve_Polynomial finds them, or 0 without solving when the
// polynomial's Bernstein coefficients over [0, 1] show no sign change, that
// is no root with 0 <= t <= 1.
int Solve_Sweep_Polynomial(int degree, const double* coefficients, double* roots, int use_sturm,
                           double epsilon);

// The ray's two crossings of one sphere (unit direction), also behind the
// origin; 0 when it misses or the sphere lies wholly behind.
int Intersect_Sweep_Sphere(const Vector& origin, const Vector& direction,
                           const Sphere_Sweep_Sphere& sphere, Sphere_Sweep_Intersection* hits);
// The segment's hits: its start and end discs, then the envelope of its
// moving sphere; returns their number (at most SWEEP_SEGMENT_HIT_CAPACITY).
int Intersect_Sweep_Segment(const Vector& origin, const Vector& direction,
                            const Sphere_Sweep_Segment& segment, Sphere_Sweep_Intersection* hits);
// qsort comparator by depth.
int Compare_Sphere_Sweep_Hits(const void* a, const void* b);
// Keeps, of a depth-sorted list, the crossings between outside and the union
// of the pieces; returns the new count.
int Remove_Inner_Sphere_Sweep_Hits(Sphere_Sweep_Intersection* hits, int count,
                                   const Vector& direction);

// The slots of Sphere_Sweep_Methods (uv is the default mapping).
int All_Sphere_Sweep_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Sphere_Sweep(const Vector& point, Object* object);
void Sphere_Sweep_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Sphere_Sweep(Object* object);
void Translate_Sphere_Sweep(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Sphere_Sweep(Object* object, const Vector& vector, const Transform* trans);
void Scale_Sphere_Sweep(Object* object, const Vector& vector, const Transform* trans);
void Transform_Sphere_Sweep(Object* object, const Transform* trans);
void Invert_Sphere_Sweep(Object* object);
void Destroy_Sphere_Sweep(Object* object);
