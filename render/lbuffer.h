// The light buffers. Placeholder until the light buffers exist: the set-up
// switches the Light_Buffer option off, and no light has a tree to search.
#pragma once

struct Ray;
struct Intersection;
struct Object;
struct Projection_Node;

void Initialize_Light_Buffers();
void Free_Light_Buffers();
// The nearest hit of the shadow ray among the objects of the tree projected
// over (x, y), nearer than best->Depth: best and *blocker are written and 1
// returned. Placeholder: finds nothing.
int Intersect_Light_Tree(const Ray* ray, Projection_Node* tree, int x, int y, Intersection* best,
                         Object** blocker);
