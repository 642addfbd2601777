// Projection trees shared by the vista and light buffers: the tree, stored
// flat with each node's children side by side, its building over the
// bounding hierarchy, the stack and priority queue their point walks use,
// the nearest-first hit search and the clipping of a polygon against four
// planes. Owns Projection_Queue and Projection_Priority_Queue, one pair per
// frame shared by every walk (never the bounding tree's queue: mesh walks
// run inside light-tree walks).
#pragma once
#include <cstdint>

#include "geometry/bbox.h"
#include "geometry/vector.h"

struct Ray;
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
inline bool Rect_Holds(const Projection_Rect& r, int x, int y) {
    return x >= r.x1 && x <= r.x2 && y >= r.y1 && y <= r.y2;
}

enum : uint8_t {
    PROJECTION_INNER = 0,
    PROJECTION_LEAF = 1,
    PROJECTION_PRUNED = 0x80  // vista tree: outside the current screen row
};

// A node of a projection tree. Node is the bounding node it was made from
// (a leaf's object is that node's object); an inner node's children are the
// Entries nodes of the tree from First on, in their order in the hierarchy.
struct Projection_Node {
    Projection_Rect Rect;
    BBox_Node* Node;
    int32_t First;
    uint16_t Entries;
    uint8_t Flags;
};

// A projection tree: a copy of the bounding hierarchy in which every node
// carries the rectangle its objects cover on a plane, without the nodes that
// cover nothing and with each node of one child replaced by that child. The
// nodes lie in one array, the children of each side by side, so that a walk
// reads the rectangles it tests together with what it needs next.
struct Projection_Tree {
    int Root;  // the node at the top
    int Count, Capacity;
    Projection_Node* Nodes;
};

inline const Projection_Node& Projection_Root(const Projection_Tree* tree) { return tree->Nodes[tree->Root]; }

// Frees the tree (null allowed).
void Destroy_Projection_Tree(Projection_Tree* tree);

// A tree being built: the nodes made but not yet placed under their parent,
// the latest last.
struct Projection_Build {
    Projection_Tree* Tree;
    const char* Description;  // "vista tree node", "light tree node"
    int Top, Capacity;
    Projection_Node* Pending;
};

// A build of an empty tree, its storage described as description. A build
// makes the nodes of a bounding node's subtree after those of the subtrees
// before it: a leaf is added, an inner node closed after its children.
void Start_Projection_Build(Projection_Build* build, const char* description);
// The leaf of a bounding leaf with the rectangle, made next.
void Add_Projection_Leaf(Projection_Build* build, BBox_Node* node, const Projection_Rect& rect);
// Closes a bounding inner node whose children made the nodes from pending
// entry first on: with none it makes nothing, with one that child stands for
// it, with more an inner node over them (rectangle: the union of theirs).
void Close_Projection_Inner(Projection_Build* build, BBox_Node* node, int first);
// The finished tree, null when nothing was made.
Projection_Tree* Finish_Projection_Build(Projection_Build* build);

// Starts reading the children of a bounding inner node, and then the objects
// of those that are leaves, so that a build's reads of them overlap.
inline void Prefetch_Bounding_Children(const BBox_Node* node) {
    BBox_Node* const* children = Node_Children(node);
    for (int i = 0; i < node->Entries; i++) __builtin_prefetch(children[i]);
    for (int i = 0; i < node->Entries; i++)
        if (children[i]->Entries == 0) __builtin_prefetch(children[i]->Link);
}

// The stack of the point walks ("vista/light buffer node queue"), of node
// numbers of the tree walked.
struct Node_Queue {
    unsigned Top;
    unsigned Capacity;
    int* Queue;
};

extern Node_Queue* Projection_Queue;
extern Priority_Queue* Projection_Priority_Queue;

// Makes both queues (256 entries each); once per frame after parsing.
void Create_Node_Queue();
// Room for one more entry: doubles the capacity when full; fatal "Node queue
// overflow." beyond 1073741822 entries.
void Grow_Node_Queue();
// Room for count more entries, as count calls of Grow_Node_Queue would make.
void Reserve_Node_Queue(unsigned count);
// Frees both queues and clears their globals; a second call does nothing.
void Destroy_Node_Queue();

// Starts reading what a walk reads when it takes the node: a leaf's bounding
// node, an inner node's children.
inline void Prefetch_Projection_Node(const Projection_Node* nodes, const Projection_Node& node) {
    __builtin_prefetch((node.Flags & PROJECTION_LEAF) ? static_cast<const void*>(node.Node)
                                                      : static_cast<const void*>(nodes + node.First));
}

inline void Push_Projection_Node(int node) {
    Grow_Node_Queue();
    Projection_Queue->Queue[Projection_Queue->Top++] = node;
}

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
