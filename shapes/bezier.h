// The bicubic patch: a Bézier surface of 16 control points held in world
// space, met by rays through flat sub-nets taken as two triangles, either
// halved anew for every ray (type 0) or kept as a tree of sub-nets with
// bounding spheres (type 1). Owns each patch's tree. No globals.
#pragma once
#include <type_traits>

#include "geometry/objects.h"

struct Ray;
struct Istack;

// A 4×4 control net: Net[i][j], u runs with the row i, v along it with j.
typedef Vector Bezier_Net[4][4];

enum : int {
    BEZIER_INNER_NODE = 0,
    BEZIER_LEAF_NODE = 1
};

// A leaf's parameter range (u start, u end, v start, v end) and the corners
// P[0][0], P[0][3], P[3][3], P[3][0] of its net.
struct Bezier_Vertices {
    float UV_Box[4];
    Vector Vertices[4];
};

struct Bezier_Node {
    int Node_Type;          // BEZIER_INNER_NODE or BEZIER_LEAF_NODE
    Vector Centre;          // of the bounding sphere
    double Radius_Squared;
    int Count;              // children of an inner node: 2 or 4
    void* Data;             // Bezier_Node*[4] of an inner node, Bezier_Vertices of a leaf
};

// The most halvings of a patch in all, u_steps + v_steps: 2^20 sub-patches,
// about 200 MB as a type-1 tree, already far below a pixel on any picture.
constexpr int BEZIER_MAX_HALVINGS = 20;

struct Bicubic_Patch : Object {
    int Patch_Type;         // -1 unset, 0 subdivide per ray, 1 precomputed tree
    int U_Steps;            // most halvings in u
    int V_Steps;            // most halvings in v
    Bezier_Net Control_Points;
    UV_Vector UV_Corners[4];  // of P[0][0], P[0][3], P[3][3], P[3][0]
    double Flatness;        // a net is flat when every point lies nearer its corners' plane
    double Accuracy;        // stored from the scene, read by nothing
    Bezier_Node* Node_Tree; // type 1 only
};
static_assert(std::is_trivially_copyable<Bicubic_Patch>::value, "copies start as byte copies");

extern const Object_Methods Bicubic_Patch_Methods;

// An unset patch (type -1, steps 0, flatness 0, accuracy 0.01, uv corners
// (0,0), (1,0), (1,1), (0,1)) with kind bit KIND_PATCH and the infinite box;
// the caller fills the control points.
Bicubic_Patch* Create_Bicubic_Patch();
// Rebuilds the tree of a type-1 patch; a type-0 patch keeps none.
void Precompute_Bicubic_Patch(Bicubic_Patch* patch);
// The box of the control points (already in world space).
void Compute_Bicubic_Patch_BBox(Bicubic_Patch* patch);

// Net operations.
void Bezier_Bounding_Sphere(const Bezier_Net net, Vector& centre, double& radius_squared);
// The halves of the net at u = 1/2 (low covers the first half).
void Bezier_Halve_U(const Bezier_Net net, Bezier_Net low, Bezier_Net high);
// The halves of the net at v = 1/2.
void Bezier_Halve_V(const Bezier_Net net, Bezier_Net low, Bezier_Net high);
// 1 when every point of the net lies nearer than the patch's flatness to
// the plane of its corners, 0 otherwise (also for degenerate corners).
int Bezier_Subpatch_Flatness(const Bicubic_Patch* patch, const Bezier_Net net);
// The tree over the net covering the given parameter range at the depth.
Bezier_Node* Build_Bezier_Tree(const Bicubic_Patch* patch, const Bezier_Net net, double u_lo,
                               double u_hi, double v_lo, double v_hi, int depth);
void Destroy_Bezier_Node(Bezier_Node* node);
Bezier_Node** Create_Bezier_Children();
Bezier_Vertices* Create_Bezier_Vertices();

// Intersection steps; each returns the number of hits it pushed.
int Subdivide_Bicubic_Patch_Hits(const Ray* ray, Bicubic_Patch* patch, const Bezier_Net net,
                                 double u_lo, double u_hi, double v_lo, double v_hi, int depth,
                                 Istack* istack);
int bezier_tree_walker(const Ray* ray, Bicubic_Patch* patch, const Bezier_Node* node,
                       Istack* istack);
// Tests the two triangles of a flat net.
int Push_Subpatch_Hit(const Ray* ray, Bicubic_Patch* patch, const Bezier_Net net, double u_lo,
                      double u_hi, double v_lo, double v_hi, Istack* istack);
// Whether the ray's line may meet the sphere (also behind the origin).
bool Intersect_Bezier_Sphere(const Ray* ray, const Vector& centre, double radius_squared);
// 1 with the hit's depth, point, interpolated surface normal and (u, v) when
// the ray meets the triangle of the corners with parameters (u[k], v[k]).
int Intersect_Bezier_Triangle(const Bicubic_Patch* patch, const Ray* ray, const Vector corners[3],
                              const double u[3], const double v[3], double& depth, Vector& point,
                              Vector& normal, double& hit_u, double& hit_v);
// The surface point and unit normal of the net at (u, v); (1, 0, 0) where
// the partial derivatives are parallel.
void Bezier_Surface_Normal(const Bezier_Net net, double u, double v, Vector& point,
                           Vector& normal);
// Texture coordinates of (u, v) from the uv corners of P[0][0], P[0][3],
// P[3][3], P[3][0].
void Bezier_Interpolate_UV(double v, double u, const UV_Vector corners[4], UV_Vector& result);

// The slots of Bicubic_Patch_Methods.
int All_Bicubic_Patch_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Bicubic_Patch(const Vector& point, Object* object);
void Bicubic_Patch_Normal(Vector& result, Object* object, const Intersection* hit);
void Bicubic_Patch_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Bicubic_Patch(Object* object);
void Translate_Bicubic_Patch(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Bicubic_Patch(Object* object, const Vector& vector, const Transform* trans);
void Scale_Bicubic_Patch(Object* object, const Vector& vector, const Transform* trans);
void Transform_Bicubic_Patch(Object* object, const Transform* trans);
void Invert_Bicubic_Patch(Object* object);
void Destroy_Bicubic_Patch(Object* object);
