// Bounding boxes and the frame's bounding hierarchy: single-precision boxes,
// the surface-area build of a tree of boxes over the scene's objects, the
// priority queue and the nearest-first walk with the visibility filters.
// Owns the frame's tree (Scene_BBox_Root) and queue (Scene_Priority_Queue),
// the object counts of the last frame build and the build's working globals.
#pragma once
#include <cstdint>

#include "geometry/matrices.h"

struct Object;
struct Ray;
struct Intersection;

// The box without finite extent, and the start value of running minima and
// maxima (the negated value for maxima).
constexpr float BBOX_INFINITE_LOWER = -1.0e10f;
constexpr float BBOX_INFINITE_LENGTH = 2.0e10f;
constexpr double BOUND_HUGE = 2.0e10;

// Lower corner and lengths; the upper corner is Lower + Lengths.
struct BBox {
    Float_Vector Lower;
    Float_Vector Lengths;
};

inline void Make_Infinite_BBox(BBox& box) {
    box.Lower = {BBOX_INFINITE_LOWER, BBOX_INFINITE_LOWER, BBOX_INFINITE_LOWER};
    box.Lengths = {BBOX_INFINITE_LENGTH, BBOX_INFINITE_LENGTH, BBOX_INFINITE_LENGTH};
}

// Stores the box from lower to upper, rounded outward to floats (lower
// corner down, upper corner up) so the stored box never cuts into what it
// bounds, however far from the origin.
void Store_BBox_Corners(BBox& box, const Vector& lower, const Vector& upper);
// The same for a shape's own box; a box with a NaN corner or a negative
// length is stored as the infinite box instead, so the shape stays visible.
void Store_Shape_BBox(BBox& box, const Vector& lower, const Vector& upper);

// Replace the box by the box of its eight corners taken through the forward
// (Transform_BBox) or inverse matrix, clamped to ±1e10; null changes nothing.
void Transform_BBox(BBox& box, const Transform* trans);
void Inverse_Transform_BBox(BBox& box, const Transform* trans);

// ---- Hierarchy ----

// The most children a node can count.
constexpr int MAX_BBOX_NODE_ENTRIES = 32767;

// A node of the tree. Entries > 0: Link is an array of Entries children.
// Entries = 0: a leaf, and Link is what it bounds (the Object in the frame's
// tree; a mesh keeps its own element there). Walk_Block, when not null, is
// the walk's own compact copy of what it reads of the node's children (their
// boxes side by side, so that it tests them together, and what it queues
// for each; see bbox.cpp). It lies in the block of the children array and
// goes with it. The frame's tree has one at every node without an infinite
// child; other trees leave it null. The frame's leaves share one block
// (Leaf_Block).
struct BBox_Node {
    int16_t Infinite;  // 1: always entered, never slab-tested
    int16_t Entries;
    BBox Box;
    void* Link;
    // 0: allocated alone; 1: one of the frame's leaves, which lie in one
    // block; 2: the first of them, at the block's address, which frees it.
    int16_t Leaf_Block = 0;
    const char* Walk_Block = nullptr;
};

inline BBox_Node** Node_Children(const BBox_Node* node) {
    return static_cast<BBox_Node**>(node->Link);
}
inline Object* Node_Object(const BBox_Node* node) { return static_cast<Object*>(node->Link); }

// The frame's tree, null when there is none.
extern BBox_Node* Scene_BBox_Root;
// The axis Compare_BBox_Centres sorts by during a build (0, 1 or 2).
extern int BBox_Sort_Axis;
// Capacity, in node pointers, of the level array of the build in progress.
extern int Finite_Array_Size;
// Counts taken by the last Build_Frame_BBox_Tree.
extern int Number_Of_Finite_Objects;
extern int Number_Of_Infinite_Objects;
extern int Number_Of_Light_Sources;

// A node with n children (n > 0: an array of n pointers, not filled) or a
// leaf (n = 0, null link); box zero, not infinite, no child rows.
BBox_Node* Create_BBox_Node(int n);
// Frees the node with every node below it; the objects of the leaves stay.
// Null allowed.
void Destroy_BBox_Tree(BBox_Node* node);

// Builds the tree over the objects of the parsed scene into *root and takes
// the object counts. With bounding off, or fewer objects than the bounding
// threshold (or none), builds nothing and switches the Bounding option off.
void Build_Frame_BBox_Tree(BBox_Node** root);
// Destroys Scene_BBox_Root and clears it.
void Destroy_Frame_BBox_Tree();

// Builds a tree over ready leaves: n finite ones in finite (with room for 2n
// pointers; the build may replace the array by a larger one, which the caller
// frees) and m infinite ones. With no leaves at all *root is not set.
void Build_BBox_Tree(BBox_Node** root, int n, BBox_Node**& finite, int m, BBox_Node** infinite);

// The steps of the build. Split_BBox_Level groups array[first..end-1] into
// nodes appended at array[count] (count grows, the array may be reallocated)
// and returns 1 when the whole range became the one node stored in *out.
int Split_BBox_Level(BBox_Node** out, BBox_Node**& array, int& count, int first, int end);
// The box enclosing nodes[first..end-1]; an empty range gives lower 2e10 and
// lengths -4e10.
void Compute_Enclosing_BBox(BBox& box, BBox_Node* const* nodes, int first, int end);
// table[i - min(from, to)] = half the surface area of the union of the boxes
// of nodes from..i (walking from `from` to `to`, both included).
void Compute_Area_Tables(BBox_Node* const* nodes, int from, int to, double* table);
// -1, 0, 1 as the box centre of a lies below, at or above that of b on
// BBox_Sort_Axis. A centre that is not a number sorts above every number and
// equal to another such centre, so the order stays strict weak.
int Compare_BBox_Centres(const BBox_Node* a, const BBox_Node* b);

// ---- Priority queue and walk ----

struct Queue_Entry {
    double Depth;
    BBox_Node* Node;
};

// A min-heap on depth in Entries[1..Count]; slot i has children 2i and 2i+1
// and slot 0 is never used. A walker may empty it by setting Count to 0.
struct Priority_Queue {
    int Count;
    int Capacity;
    Queue_Entry* Entries;
};

// A ray prepared for slab tests. Inverse_Direction is set only on the axes
// where Nonzero is 1, Positive only there too.
struct Ray_Info {
    double Origin[3];
    double Inverse_Direction[3];
    int Nonzero[3];
    int Positive[3];
};

// The queue of the scene walk; null outside frames.
extern Priority_Queue* Scene_Priority_Queue;

Priority_Queue* Create_Priority_Queue(int capacity);
void Destroy_Priority_Queue(Priority_Queue* queue);  // null allowed
void Create_Frame_Queue();   // Scene_Priority_Queue with 256 slots
void Destroy_Frame_Queue();  // destroys and clears it when present

void Init_Ray_Info(const Ray* ray, Ray_Info* info);
// Slab test of the box: on a hit inserts (entry depth, node). An infinite
// node is inserted at depth -1e7 untested.
void Test_And_Enqueue_Node(Priority_Queue* queue, BBox_Node* node, const BBox& box,
                           const Ray_Info* info);
// Inserts (depth, node); fatal "Priority queue overflow." beyond 0x3ffffffe
// entries.
void Insert_Priority_Queue(Priority_Queue* queue, double depth, BBox_Node* node);
// Removes the entry of least depth; fatal "priority queue is empty." when
// there is none.
void Pop_Priority_Queue(Priority_Queue* queue, double* depth, BBox_Node** node);

// Whether the ray being traced sees the object: while photons are shot every
// object without no_shadow; otherwise no no_image object unless the ray is
// reflected, and no no_reflection object if it is. shadow_flag nonzero: a
// shadow ray also sees every object without no_shadow. The CSG union and
// merge filter their children with it too.
bool Object_Is_Visible(const Object* object, int shadow_flag);

// The nearest hit of the ray, among the objects under root that it may see,
// nearer than best->Depth. On success best holds the hit, *object the object
// and the result is 1; otherwise both are unchanged and the result is 0.
// shadow_flag nonzero: a shadow ray, which sees every object without
// no_shadow. Uses Scene_Priority_Queue; not reentrant.
int Intersect_BBox_Tree(BBox_Node* root, const Ray* ray, Intersection* best, Object** object,
                        int shadow_flag);
