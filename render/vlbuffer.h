// Projection trees shared by the vista and light buffers: the node record,
// the building pattern over the bounding hierarchy, the stack and priority
// queue their point walks use, the nearest-first hit search and the clipping
// of a polygon against four planes. Owns Projection_Queue and
// Projection_Priority_Queue, one pair per frame shared by every walk (never
// the bounding tree's queue: mesh walks run inside light-tree walks).
#pragma once
#include <cstdint>

#include "geometry/vector.h"

struct BBox_Node;
struct Priority_Queue;
struct Ray;
struct Ray_Info;
struct Intersection;
struct Object;

// Inclusive integer rectangle on a projection plane; empty when x1 > x2 or
// y1 > y2.
struct Projection_Rect {
    int x1, y1, x2, y2;
};

constexpr int PROJECTION_LIMIT = 32000;
constexpr Projection_Rect EMPTY_PROJECTION_RECT = {PROJECTION_LIMIT, PROJECTION_LIMIT,
                                                   -PROJECTION_LIMIT, -PROJECTION_LIMIT};
constexpr Projection_Rect FULL_PROJECTION_RECT = {-PROJECTION_LIMIT, -PROJECTION_LIMIT,
                                                  PROJECTION_LIMIT, PROJECTION_LIMIT};

inline bool Rect_Is_Empty(const Projection_Rect& r) { return r.x1 > r.x2 || r.y1 > r.y2; }
// Grows r to include the point (x, y).
inline void Widen_Rect(Projection_Rect& r, int x, int y) {
    if (x < r.x1) r.x1 = x;
    if (x > r.x2) r.x2 = x;
    if (y < r.y1) r.y1 = y;
    if (y > r.y2) r.y2 = y;
}

enum : uint16_t {
    PROJECTION_INNER = 0,
    PROJECTION_LEAF = 1,
    PROJECTION_PRUNED = 0x80  // vista tree: outside the current screen row
};

// A node of a projection tree. Leaves are allocated without the last two
// fields, so they are read only when Flags is PROJECTION_INNER.
struct Projection_Node {
    uint16_t Flags;
    BBox_Node* Node;  // the bounding node it was made from
    Projection_Rect Rect;
    uint16_t Entries;
    Projection_Node** Entry;  // owned, exactly Entries children
};

// The stack of the point walks ("vista/light buffer node queue").
struct Node_Queue {
    unsigned Top;
    unsigned Capacity;
    Projection_Node** Queue;
};

extern Node_Queue* Projection_Queue;
extern Priority_Queue* Projection_Priority_Queue;

// Makes both queues (256 entries each); once per frame after parsing.
void Create_Node_Queue();
// Room for one more entry: doubles the capacity when full; fatal "Node queue
// overflow." beyond 1073741822 entries.
void Grow_Node_Queue();
// Frees both queues and clears their globals; a second call does nothing.
void Destroy_Node_Queue();

inline void Push_Projection_Node(Projection_Node* node) {
    Grow_Node_Queue();
    Projection_Queue->Queue[Projection_Queue->Top++] = node;
}

// Frees the tree (null allowed).
void Destroy_Projection_Tree(Projection_Node* node);

// A leaf over the bounding leaf with the rectangle.
Projection_Node* Create_Projection_Leaf(BBox_Node* node, const Projection_Rect& rect,
                                        const char* description);

// The inner-node step of building a projection tree: each child of the
// bounding node goes through build_child(child, &child_rect, &child_node);
// with no child kept *out stays null, with one it is that child, with more an
// inner node over them (rect: the union of theirs).
template <typename Build_Child>
void Build_Projection_Inner(Projection_Rect* rect, Projection_Node** out, BBox_Node* node,
                            int entries, BBox_Node* const* children, const char* description,
                            Build_Child build_child);

// Empties both queues, counts a priority-queue walk and prepares the ray for
// slab tests; the start of every point walk.
void Start_Projection_Walk(const Ray* ray, Ray_Info* info);
// Pops the priority queue nearest first, intersecting each entry's object,
// and stops once best is nearer than the next box. An object's nearest hit
// replaces best when it is nearer, as in the bounding walk, so that a buffer
// finds what the walk without it finds; with camera_visibility objects the
// camera ray may not see are skipped. Returns 1 when best was replaced, with
// its object in *object.
int Intersect_Queued_Objects(const Ray* ray, Intersection* best, Object** object,
                             bool camera_visibility);

// Clips the convex polygon points[0 .. *count - 1] in place against the
// half-spaces normal_i · P <= distance_i, in order; the array must hold 8
// points. *count becomes the new vertex count, 0 when nothing is left.
void Clip_Polygon(Vector* points, int* count, const Vector& normal1, const Vector& normal2,
                  const Vector& normal3, const Vector& normal4, double distance1,
                  double distance2, double distance3, double distance4);

// ---- template body ----

void* Allocate_Scratch_Entries(int count);
void Free_Scratch_Entries(void* entries);
Projection_Node* Create_Projection_Inner(BBox_Node* node, const Projection_Rect& rect,
                                         Projection_Node** kept, int count,
                                         const char* description);

template <typename Build_Child>
void Build_Projection_Inner(Projection_Rect* rect, Projection_Node** out, BBox_Node* node,
                            int entries, BBox_Node* const* children, const char* description,
                            Build_Child build_child) {
    Projection_Node** kept = static_cast<Projection_Node**>(Allocate_Scratch_Entries(entries));
    Projection_Rect bounds = EMPTY_PROJECTION_RECT;
    int count = 0;
    for (int i = 0; i < entries; i++) {
        Projection_Node* child = nullptr;
        Projection_Rect child_rect = EMPTY_PROJECTION_RECT;
        build_child(children[i], &child_rect, &child);
        if (child == nullptr) continue;
        if (child_rect.x1 < bounds.x1) bounds.x1 = child_rect.x1;
        if (child_rect.y1 < bounds.y1) bounds.y1 = child_rect.y1;
        if (child_rect.x2 > bounds.x2) bounds.x2 = child_rect.x2;
        if (child_rect.y2 > bounds.y2) bounds.y2 = child_rect.y2;
        kept[count++] = child;
    }
    if (count == 1) {
        *out = kept[0];
        *rect = bounds;
    } else if (count > 1) {
        *out = Create_Projection_Inner(node, bounds, kept, count, description);
        *rect = bounds;
    }
    Free_Scratch_Entries(kept);
}
