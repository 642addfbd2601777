// Triangle meshes: the object record, the triangle data its copies share and
// count, the building operations the mesh statements call (with the three
// hash tables that merge repeated vertices, normals and uv pairs while one
// "mesh" statement is read), the mesh's own bounding tree, its method table
// Mesh_Methods, the corner-texture weights and the opacity flag. Owns the
// hash tables and Mesh_Queue, the priority queue every mesh walk reuses.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/bbox.h"
#include "geometry/objects.h"

struct Texture;

// Mesh_Triangle::Flags.
enum : uint8_t {
    MESH_TRIANGLE_SMOOTH = 0x1,           // corner normals are interpolated
    MESH_TRIANGLE_NORMAL_AXIS_SHIFT = 1,  // dominant axis of the face normal, 2 bits
    MESH_TRIANGLE_EDGE_AXIS_SHIFT = 3,    // dominant axis of P3 - P2, 2 bits
    MESH_TRIANGLE_CORNER_TEXTURES = 0x20  // three textures of its own
};

struct Mesh_Triangle {
    uint8_t Flags;
    int32_t Normal_Index;          // face normal
    int32_t Vertex_Index[3];
    int32_t Texture_Index[3];      // -1: the object's own texture
    int32_t Corner_Normal_Index[3];
    int32_t UV_Index[3];
    float Plane_Distance;          // N·X + d = 0 on the plane
    Float_Vector Interpolation;    // G: G·(X - P1) is 0 at P1, 1 on the line P2-P3
};

struct Mesh_Data {
    int32_t References;
    int32_t Number_Of_UVs;
    int32_t Number_Of_Normals;
    int32_t Number_Of_Triangles;
    int32_t Number_Of_Vertices;
    Float_Vector* Normals;
    Float_Vector* Vertices;
    UV_Vector* UV_Coordinates;
    Mesh_Triangle* Triangles;
    BBox_Node* Tree;  // leaves link their Mesh_Triangle; null without one
    Vector Inside_Vector;
};

struct Mesh : Object {
    Mesh_Data* Data;
    int32_t Number_Of_Textures;
    Texture** Textures;
    int16_t Has_Inside_Vector;
};
static_assert(std::is_trivially_copyable<Mesh>::value, "copies start as byte copies");

extern const Object_Methods Mesh_Methods;

// The queue of every mesh walk; null outside frames.
extern Priority_Queue* Mesh_Queue;

// ---- Building ----

// A mesh without data or textures, hierarchy on, the infinite box.
Mesh* Create_Mesh();

void Create_Mesh_Hash_Tables();
// Frees every node and the tables; safe when there are none.
void Destroy_Mesh_Hash_Tables();

// Each returns the index of the value in the caller's growing array (count
// used, size allocated), appending it when no equal one is there; the array
// doubles when full. Vertices and normals are compared as floats, uv pairs
// as doubles, within 1e-10.
int32_t Add_Mesh_Vertex(int32_t& count, int32_t& size, Float_Vector*& array, const Vector& point);
int32_t Add_Mesh_Normal(int32_t& count, int32_t& size, Float_Vector*& array,
                        const Vector& normal);
int32_t Add_Mesh_UV(int32_t& count, int32_t& size, UV_Vector*& array, const UV_Vector& uv);
// -1 for no texture; an appended texture gains one user.
int32_t Add_Mesh_Texture(int32_t& count, int32_t& size, Texture**& array, Texture* texture);

void Reset_Mesh_Triangle(Mesh_Triangle* triangle);
// Derives the hit-test data; 1, or 0 for collinear corners. The corners are
// the caller's and may have P1 and P2 exchanged (with the corner indices).
int Compute_Mesh_Triangle(Mesh_Triangle* triangle, int smooth, Vector& P1, Vector& P2, Vector& P3,
                          Vector& normal);
int Triangle_Is_Degenerate(const Vector& P1, const Vector& P2, const Vector& P3);
void Get_Mesh_Triangle_Vertices(const Mesh_Data* data, const Mesh_Triangle* triangle, Vector& P1,
                                Vector& P2, Vector& P3);
// The box of all corners in the mesh's own space; no transform is applied.
void Compute_Mesh_BBox(Mesh* mesh);
// The data's tree over the triangles, when the hierarchy flag is set.
void Build_Mesh_BBox_Tree(Mesh* mesh);

// ---- Rendering ----

void New_Mesh_Queue();
// Frees the queue when there is one; a second call does nothing.
void Free_Mesh_Queue();

// The ray (mesh space, unit direction) against one triangle: 1 with the depth.
int Intersect_Mesh_Triangle(const Ray* ray, const Mesh* mesh, const Mesh_Triangle* triangle,
                            double* depth);
// Pushes the hit at the mesh-space depth (length: of the direction before it
// was made unit) unless the clip list rejects it; 1 when pushed.
int Push_Mesh_Hit(const Mesh_Triangle* triangle, Mesh* mesh, const Ray* world_ray,
                  const Ray* mesh_ray, double depth, double length, Istack* istack);
// The weights of the three corner textures at the world point; 0 (weights
// untouched) unless the triangle has them.
int Interpolate_Mesh_Textures(double weights[3], const Vector& point, const Mesh* mesh,
                              const Mesh_Triangle* triangle);
// Sets or clears FLAG_OPAQUE from the own texture and the texture array.
void Update_Mesh_Opacity_Flag(Mesh* mesh);

// The slots.
int All_Mesh_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_Mesh(const Vector& point, Object* object);
void Mesh_Normal(Vector& result, Object* object, const Intersection* hit);
void Mesh_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit);
Object* Copy_Mesh(Object* object);
void Translate_Mesh(Object* object, const Vector& vector, const Transform* trans);
void Rotate_Mesh(Object* object, const Vector& vector, const Transform* trans);
void Scale_Mesh(Object* object, const Vector& vector, const Transform* trans);
void Transform_Mesh(Object* object, const Transform* trans);
void Invert_Mesh(Object* object);
void Destroy_Mesh(Object* object);
