// Triangle meshes: the priority queue that walks mesh bounding trees, and
// what shading reads of a mesh hit. Placeholder until meshes exist: no mesh
// is ever made, the records hold only what shading reads, and the method
// table's slots are empty.
#pragma once
#include <cstdint>

#include "geometry/objects.h"

struct Mesh_Data;

// Mesh_Triangle::Flags bit: the corners have three textures of their own.
constexpr uint8_t MESH_TRIANGLE_CORNER_TEXTURES = 0x20;

struct Mesh_Triangle {
    uint8_t Flags;
    int32_t Texture_Indices[3];  // into the mesh's textures; -1 for none
};

struct Mesh : Object {
    Mesh_Data* Data;
    int32_t Number_Of_Textures;
    Texture** Textures;  // owned
    int16_t Has_Inside_Vector;
};

extern const Object_Methods Mesh_Methods;

void New_Mesh_Queue();
void Free_Mesh_Queue();

// The weights of the triangle's three corner textures at the point.
// Placeholder: gives nothing.
void Interpolate_Mesh_Textures(double weights[3], const Vector& point, const Mesh* mesh,
                               const Mesh_Triangle* triangle);
