// Placeholder frame services of the complex shapes: nothing is ever set up,
// so there is nothing to create or free; the height-field, mesh and blob
// tables exist only to be compared against, and no mesh or blob gives
// textures.
#include "shapes/blob.h"
#include "shapes/fractal.h"
#include "shapes/hfield.h"
#include "shapes/mesh.h"
#include "shapes/truetype.h"

void New_Mesh_Queue() {}
void Free_Mesh_Queue() {}
void ReleaseFontCache() {}
void Free_Iteration_Stack() {}

const Object_Methods HField_Methods = {};
const Object_Methods Mesh_Methods = {};
const Object_Methods Blob_Methods = {};

void Interpolate_Mesh_Textures(double weights[3], const Vector&, const Mesh*, const Mesh_Triangle*) {
    weights[0] = weights[1] = weights[2] = 0.0;
}

void Collect_Blob_Textures(Object*, const Vector&, int& count, Texture**&, double*&) { count = 0; }
