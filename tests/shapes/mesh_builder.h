// Makes a mesh in memory the way the "mesh" statement does: the hash tables,
// items with collinear corners dropped, smooth items with agreeing normals
// made flat, arrays of exactly the used size, the box and the tree. Shared by
// the mesh tests and the mesh benchmark until the statement exists.
#pragma once
#include <vector>

#include "shapes/mesh.h"
#include "shell/vyr_mem.h"

namespace mesh_builder {

// The normals are read only when smooth is set, and they need not be of unit length, because
// Build_Mesh normalises them first.
struct Item {
    Vector corners[3];
    bool smooth = false;
    Vector normals[3] = {};
};

// inside_vector is borrowed: Build_Mesh reads it during the call and stores a normalised copy, so
// it may point at a local. Null leaves the mesh without an inside vector.
struct Build_Options {
    const Vector* inside_vector = nullptr;
    bool hierarchy = true;
};

// The caller owns the result and still owns the source array, which is left as it was.
template <class T>
inline T* Exact_Copy(const T* array, int32_t count) {
    T* copy = static_cast<T*>(VYR_MALLOC(count * static_cast<int>(sizeof(T)), "triangle mesh data"));
    for (int32_t i = 0; i < count; i++) copy[i] = array[i];
    return copy;
}

// A mesh made as the "mesh" statement makes it, with uv (0, 0) everywhere.
inline Mesh* Build_Mesh(const std::vector<Item>& items, Build_Options options = {}) {
    Mesh* mesh = Create_Mesh();
    int32_t triangles_used = 0, triangles_size = 256;
    int32_t vertices_used = 0, vertices_size = 256;
    int32_t normals_used = 0, normals_size = 256;
    int32_t uvs_used = 0, uvs_size = 256;
    auto* triangles = static_cast<Mesh_Triangle*>(VYR_MALLOC(256 * sizeof(Mesh_Triangle), "mesh"));
    auto* vertices = static_cast<Float_Vector*>(VYR_MALLOC(256 * sizeof(Float_Vector), "mesh"));
    auto* normals = static_cast<Float_Vector*>(VYR_MALLOC(256 * sizeof(Float_Vector), "mesh"));
    auto* uvs = static_cast<UV_Vector*>(VYR_MALLOC(256 * sizeof(UV_Vector), "mesh"));
    // The Add_Mesh_ calls find earlier values through these shared tables, so the tables must
    // exist before the first call and last until after the final one.
    Create_Mesh_Hash_Tables();
    for (const Item& item : items) {
        Vector P1 = item.corners[0], P2 = item.corners[1], P3 = item.corners[2];
        // Skipping before a slot is taken keeps collinear items out of the triangle count and
        // their corners out of the vertex array.
        if (Triangle_Is_Degenerate(P1, P2, P3)) continue;
        // The 257th kept triangle doubles the array to 512. Reallocation may move it, so the
        // pointer to the new slot is taken only afterwards.
        if (triangles_used >= triangles_size) {
            triangles_size *= 2;
            triangles = static_cast<Mesh_Triangle*>(
                VYR_REALLOC(triangles, triangles_size * static_cast<int>(sizeof(Mesh_Triangle)), "mesh"));
        }
        Mesh_Triangle* triangle = &triangles[triangles_used++];
        Reset_Mesh_Triangle(triangle);
        for (int k = 0; k < 3; k++) {
            triangle->Vertex_Index[k] =
                Add_Mesh_Vertex(vertices_used, vertices_size, vertices, item.corners[k]);
            triangle->UV_Index[k] = Add_Mesh_UV(uvs_used, uvs_size, uvs, UV_Vector{0, 0});
        }
        int smooth = 0;
        if (item.smooth) {
            Vector n[3];
            for (int k = 0; k < 3; k++) n[k] = VNormalize(item.normals[k]);
            // Normals agree when n[1] and n[2] both lie within 1e-5 of n[0], the square root of
            // 1e-10. Such an item stays flat and stores no corner normals.
            if (VLengthSqr(VSub(n[0], n[1])) > 1e-10 || VLengthSqr(VSub(n[0], n[2])) > 1e-10) {
                for (int k = 0; k < 3; k++)
                    triangle->Corner_Normal_Index[k] =
                        Add_Mesh_Normal(normals_used, normals_size, normals, n[k]);
                smooth = 1;
            }
        }
        Vector normal;
        // The corner indices must be filled in by now, since this call may exchange corners to
        // settle the winding. It also yields the face normal stored next.
        Compute_Mesh_Triangle(triangle, smooth, P1, P2, P3, normal);
        triangle->Normal_Index = Add_Mesh_Normal(normals_used, normals_size, normals, normal);
    }
    Destroy_Mesh_Hash_Tables();

    Mesh_Data* data = static_cast<Mesh_Data*>(VYR_MALLOC(sizeof(Mesh_Data), "triangle mesh data"));
    // The new mesh is the one holder of the data; copying the object raises this count.
    data->References = 1;
    data->Tree = nullptr;
    data->Number_Of_Triangles = triangles_used;
    data->Number_Of_Vertices = vertices_used;
    data->Number_Of_Normals = normals_used;
    data->Number_Of_UVs = uvs_used;
    data->Triangles = Exact_Copy(triangles, triangles_used);
    data->Vertices = Exact_Copy(vertices, vertices_used);
    data->Normals = Exact_Copy(normals, normals_used);
    data->UV_Coordinates = Exact_Copy(uvs, uvs_used);
    data->Inside_Vector = Vector{0, 0, 0};
    for (void* temporary : {static_cast<void*>(triangles), static_cast<void*>(vertices),
                            static_cast<void*>(normals), static_cast<void*>(uvs)})
        VYR_FREE(temporary);
    mesh->Data = data;
    if (options.inside_vector) {
        data->Inside_Vector = VNormalize(*options.inside_vector);
        mesh->Has_Inside_Vector = 1;
    }
    Compute_Mesh_BBox(mesh);
    // The flag has to be cleared before the tree is built, as it is what keeps Tree null.
    if (!options.hierarchy) mesh->Flags &= ~FLAG_HIERARCHY;
    Build_Mesh_BBox_Tree(mesh);
    return mesh;
}

}  // namespace mesh_builder
