// Placeholder bounding hierarchy: no objects exist yet, so nothing is built.
#include "geometry/bbox.h"

int Number_Of_Finite_Objects;
int Number_Of_Infinite_Objects;
int Number_Of_Light_Sources;

void Create_Frame_Queue() {}
void Destroy_Frame_Queue() {}
void Build_Frame_BBox_Tree() {}
void Destroy_Frame_BBox_Tree() {}
void Destroy_Istack_Pool() {}
