// Bounding boxes and the bounding hierarchy.
// Placeholder until the hierarchy exists: the object counts it takes and the
// frame set-up and teardown the frame driver calls.
#pragma once

extern int Number_Of_Finite_Objects;
extern int Number_Of_Infinite_Objects;
extern int Number_Of_Light_Sources;

void Create_Frame_Queue();
void Destroy_Frame_Queue();
void Build_Frame_BBox_Tree();
void Destroy_Frame_BBox_Tree();
void Destroy_Istack_Pool();
