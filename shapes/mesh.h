// Triangle meshes: the priority queue that walks mesh bounding trees.
// Placeholder until meshes exist.
#pragma once

void New_Mesh_Queue();
void Free_Mesh_Queue();
