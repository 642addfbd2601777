// Placeholder frame services of the complex shapes: nothing is ever set up,
// so there is nothing to create or free.
#include "shapes/mesh.h"
#include "shapes/truetype.h"

void New_Mesh_Queue() {}
void Free_Mesh_Queue() {}
void ReleaseFontCache() {}
