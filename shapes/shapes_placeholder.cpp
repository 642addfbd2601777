// Placeholder frame services of the complex shapes: nothing is ever set up,
// so there is nothing to create or free.
#include "shapes/mesh.h"
#include "shapes/truetype.h"

void New_Mesh_Queue() {}
void Free_Mesh_Queue() {}
void ReleaseFontCache() {}

const Object_Methods Mesh_Methods = {};

void Interpolate_Mesh_Textures(double weights[3], const Vector&, const Mesh*, const Mesh_Triangle*) {
    weights[0] = weights[1] = weights[2] = 0.0;
}
