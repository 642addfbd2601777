// The flat triangle and the smooth triangle, whose shading normal is
// interpolated from three vertex normals: patches kept in world coordinates
// (every transformation moves the vertices), and the interpolation parameter
// the mesh weights its vertex textures with. Owns the method tables
// Triangle_Methods and Smooth_Triangle_Methods.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/objects.h"

// Fields of Triangle::Axis_Word: the projection axis (0 x, 1 y, 2 z) in bits
// 0-1, the edge axis of a smooth triangle in bits 2-3.
constexpr uint32_t TRIANGLE_PROJECTION_AXIS_MASK = 0x3;
constexpr int TRIANGLE_EDGE_AXIS_SHIFT = 2;

struct Triangle : Object {
    Vector Face_Normal;   // unit normal of the plane
    double Plane_Offset;  // -(Face_Normal · Vertex1)
    uint32_t Axis_Word;
    Vector Vertex1, Vertex2, Vertex3;  // world coordinates
};
static_assert(std::is_trivially_copyable<Triangle>::value, "copies start as byte copies");

// A triangle followed by its vertex normals and the in-plane gradient whose
// product with (X - Vertex1) is 0 at Vertex1 and 1 on the line Vertex2-Vertex3.
struct Smooth_Triangle : Triangle {
    Vector Vertex_Normal1, Vertex_Normal2, Vertex_Normal3;
    Vector Weight_Gradient;
};
static_assert(std::is_trivially_copyable<Smooth_Triangle>::value, "copies start as byte copies");

// The axis of the largest component of the face normal: the plane the edge
// tests run in.
inline int Projection_Axis(const Triangle* triangle) {
    return static_cast<int>(triangle->Axis_Word & TRIANGLE_PROJECTION_AXIS_MASK);
}
// The axis of the largest component of Vertex3 - Vertex2 (smooth triangles).
inline int Edge_Axis(const Triangle* triangle) {
    return static_cast<int>((triangle->Axis_Word >> TRIANGLE_EDGE_AXIS_SHIFT) &
                            TRIANGLE_PROJECTION_AXIS_MASK);
}

extern const Object_Methods Triangle_Methods;
extern const Object_Methods Smooth_Triangle_Methods;

// The triangle (0,0,0), (1,0,0), (0,1,0) with normal (0,1,0) and the infinite
// box, not yet computed; the smooth one has every vertex normal (0,1,0).
Triangle* Create_Triangle();
Smooth_Triangle* Create_Smooth_Triangle();

// Derives the face normal, plane offset, axes and vertex order (and, when
// smooth, the edge axis and weight gradient) and the box. Returns false and sets
// the degenerate flag for a zero-area triangle, or a smooth one whose vertex
// normals do not all lie strictly on one side of the face (the box is then
// computed only in the smooth case).
bool Compute_Triangle(Triangle* triangle, bool smooth);
// The box of the three vertices, widened by 1e-10.
void Compute_Triangle_BBox(Triangle* triangle);

// The fraction t with point = a + t·(q - a), q being where the line from a
// through the point meets the line through b and c: 1 on that line, 0 at a,
// negative beyond a. Solved in the first coordinate plane (xy, xz, yz) that
// gives a usable determinant; without one "all determinants too small" goes
// to standard error and the result is 0.
double Smooth_Interpolation_Parameter(const Vector& point, const Vector& a, const Vector& b,
                                      const Vector& c);

// The slots.
int All_Triangle_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Triangle(const Vector& point, Object* object);  // always 0
void Triangle_Normal(Vector& result, Object* object, const Intersection* hit);
void Smooth_Triangle_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_Triangle(Object* object);
Object* Copy_Smooth_Triangle(Object* object);
void Translate_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Scale_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Transform_Triangle(Object* object, const Transform* trans);
void Translate_Smooth_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Smooth_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Scale_Smooth_Triangle(Object* object, const Vector& vector, const Transform* trans);
void Transform_Smooth_Triangle(Object* object, const Transform* trans);
void Invert_Triangle(Object* object);         // does nothing
void Invert_Smooth_Triangle(Object* object);  // does nothing
void Destroy_Triangle(Object* object);
