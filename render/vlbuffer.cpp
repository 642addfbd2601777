// Projection trees shared by the vista and light buffers: their flat storage
// and its building, the walk queues, the nearest-first search of the queued
// objects and polygon clipping. Owns Projection_Queue and
// Projection_Priority_Queue.
#include "render/vlbuffer.h"

#include <cstddef>
#include <cstring>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

// Turns a bottom-up stream of leaf and close calls into a flat tree, then serves the per-ray
// searches over it. A new node waits on the pending stack until its parent is closed; the whole
// group then moves into the tree's array and the parent takes its place on the stack, so children
// lie before their parent and the root comes last. Walks share the two global queues, which must
// exist before Start_Projection_Walk and can carry only one walk at a time.
Node_Queue* Projection_Queue = nullptr;
Priority_Queue* Projection_Priority_Queue = nullptr;

namespace {

constexpr unsigned INITIAL_QUEUE_SIZE = 256;
constexpr unsigned MAX_QUEUE_TOP = 1073741822u;
constexpr char QUEUE_DESCRIPTION[] = "vista/light buffer node queue";

}  // namespace

void Create_Node_Queue() {
    // Frees a pair left from an earlier call, so repeated creation does not leak.
    Destroy_Node_Queue();
    Projection_Queue = static_cast<Node_Queue*>(VYR_MALLOC(sizeof(Node_Queue), QUEUE_DESCRIPTION));
    Projection_Queue->Top = 0;
    Projection_Queue->Capacity = INITIAL_QUEUE_SIZE;
    Projection_Queue->Queue =
        static_cast<int*>(VYR_MALLOC(INITIAL_QUEUE_SIZE * sizeof(int), QUEUE_DESCRIPTION));
    Projection_Priority_Queue = Create_Priority_Queue(INITIAL_QUEUE_SIZE);
}

void Grow_Node_Queue() { Reserve_Node_Queue(1); }

void Reserve_Node_Queue(unsigned count) {
    Node_Queue* queue = Projection_Queue;
    // The queue must already exist. Nothing moves while the new entries fit; otherwise the array
    // may be reallocated, so pointers into it must not be held across this call.
    if (queue->Top + count <= queue->Capacity) return;
    unsigned capacity = queue->Capacity;
    // Doubles until all count entries fit: with Top 250, count 300 and capacity 256, the need of
    // 550 takes it through 512 to 1024.
    while (queue->Top + count > capacity) {
        if (capacity > MAX_QUEUE_TOP) Error("Node queue overflow.");
        // The allocator takes int sizes: a doubled array it cannot give is
        // the same overflow.
        if (static_cast<size_t>(capacity) * 2 * sizeof(int) > 0x7fffffff) Error("Node queue overflow.");
        capacity *= 2;
    }
    queue->Capacity = capacity;
    queue->Queue = static_cast<int*>(
        VYR_REALLOC(queue->Queue, static_cast<int>(capacity * sizeof(int)), QUEUE_DESCRIPTION));
}

void Destroy_Node_Queue() {
    if (Projection_Queue != nullptr) {
        // The array goes first, because its pointer is lost with the struct.
        VYR_FREE(Projection_Queue->Queue);
        VYR_FREE(Projection_Queue);
        Projection_Queue = nullptr;
    }
    if (Projection_Priority_Queue != nullptr) {
        Destroy_Priority_Queue(Projection_Priority_Queue);
        Projection_Priority_Queue = nullptr;
    }
}

void Destroy_Projection_Tree(Projection_Tree* tree) {
    if (tree == nullptr) return;
    Pump_Messages(1);
    // Only the node array and the header are freed; the bounding nodes that the entries point to
    // stay untouched.
    VYR_FREE(tree->Nodes);
    VYR_FREE(tree);
}

// ---- Building ----

namespace {

constexpr int INITIAL_TREE_SIZE = 64;

// An array of capacity nodes grown to hold count: doubled as often as needed.
Projection_Node* Grow_Nodes(Projection_Node* nodes, int* capacity, int count, const char* description) {
    // Callers must store the returned pointer, since growing can move the array.
    if (count <= *capacity) return nodes;
    int grown = *capacity;
    while (count > grown) {
        // The allocator takes int sizes.
        if (grown > 0x7fffffff / 2 / static_cast<int>(sizeof(Projection_Node)))
            Out_Of_Memory_Error(description, 2L * grown * static_cast<long>(sizeof(Projection_Node)));
        grown *= 2;
    }
    *capacity = grown;
    return static_cast<Projection_Node*>(
        VYR_REALLOC(nodes, grown * static_cast<int>(sizeof(Projection_Node)), description));
}

// The node must not be a reference into Pending itself: growth can move that array before the copy
// is made.
void Push_Pending(Projection_Build* build, const Projection_Node& node) {
    build->Pending = Grow_Nodes(build->Pending, &build->Capacity, build->Top + 1, "temporary tree entry");
    build->Pending[build->Top++] = node;
}

// Places the pending nodes from first on side by side in the tree and takes
// them off the pending stack; returns the number of the first.
int Place_Pending(Projection_Build* build, int first) {
    const int count = build->Top - first;
    Projection_Tree* tree = build->Tree;
    // Growth may move the nodes, which is why children are referred to by number. Nodes are only
    // appended, so a First already stored stays right.
    tree->Nodes = Grow_Nodes(tree->Nodes, &tree->Capacity, tree->Count + count, build->Description);
    const int placed = tree->Count;
    std::memcpy(tree->Nodes + placed, build->Pending + first, count * sizeof(Projection_Node));
    tree->Count += count;
    build->Top = first;
    return placed;
}

}  // namespace

void Start_Projection_Build(Projection_Build* build, const char* description) {
    build->Description = description;
    auto* tree = static_cast<Projection_Tree*>(VYR_MALLOC(sizeof(Projection_Tree), description));
    // A negative root marks a tree with nothing in it; Finish_Projection_Build turns that into
    // null.
    tree->Root = -1;
    tree->Count = 0;
    tree->Capacity = INITIAL_TREE_SIZE;
    tree->Nodes = static_cast<Projection_Node*>(
        VYR_MALLOC(INITIAL_TREE_SIZE * static_cast<int>(sizeof(Projection_Node)), description));
    build->Tree = tree;
    build->Top = 0;
    build->Capacity = INITIAL_TREE_SIZE;
    build->Pending = static_cast<Projection_Node*>(
        VYR_MALLOC(INITIAL_TREE_SIZE * static_cast<int>(sizeof(Projection_Node)), "temporary tree entry"));
}

void Add_Projection_Leaf(Projection_Build* build, BBox_Node* node, const Projection_Rect& rect) {
    Push_Pending(build, Projection_Node{rect, node, 0, 0, PROJECTION_LEAF});
}

// The caller notes Top before handling the children and passes it as first, so the entries from
// there on are exactly this node's children.
void Close_Projection_Inner(Projection_Build* build, BBox_Node* node, int first) {
    const int count = build->Top - first;
    // A single child simply stays pending and is later gathered by the next enclosing close.
    if (count < 2) return;
    // Starts inverted, so the first child's rectangle replaces all four limits.
    Projection_Rect bounds = EMPTY_PROJECTION_RECT;
    for (int i = first; i < build->Top; i++) {
        const Projection_Rect& r = build->Pending[i].Rect;
        if (r.x1 < bounds.x1) bounds.x1 = r.x1;
        if (r.y1 < bounds.y1) bounds.y1 = r.y1;
        if (r.x2 > bounds.x2) bounds.x2 = r.x2;
        if (r.y2 > bounds.y2) bounds.y2 = r.y2;
    }
    // The children must leave the stack before the parent is pushed. With A, B, C pending, first 1
    // and an empty tree, B and C become nodes 0 and 1, and the stack then holds A and an inner
    // node with First 0 and Entries 2.
    const int placed = Place_Pending(build, first);
    Push_Pending(build, Projection_Node{bounds, node, placed, static_cast<uint16_t>(count), PROJECTION_INNER});
}

Projection_Tree* Finish_Projection_Build(Projection_Build* build) {
    Projection_Tree* tree = build->Tree;
    // One remaining entry is the root, which may itself be a leaf. With none, Root stays negative.
    if (build->Top == 1) {
        tree->Root = Place_Pending(build, 0);
        // The tree keeps what it holds and no more.
        tree->Nodes = static_cast<Projection_Node*>(
            VYR_REALLOC(tree->Nodes, tree->Count * static_cast<int>(sizeof(Projection_Node)), build->Description));
        tree->Capacity = tree->Count;
    }
    VYR_FREE(build->Pending);
    build->Pending = nullptr;
    build->Tree = nullptr;
    if (tree->Root < 0) {
        Destroy_Projection_Tree(tree);
        return nullptr;
    }
    return tree;
}

void Start_Projection_Walk(const Ray* ray, Ray_Info* info) {
    // An earlier search can stop with entries still queued, so leftovers must be dropped here.
    Projection_Priority_Queue->Count = 0;
    Stats[STAT_PQUEUE_WALKS]++;
    Projection_Queue->Top = 0;
    Init_Ray_Info(ray, info);
}

// On entry best->Depth must hold the limit to beat; *object is written only when a hit beats it.
int Intersect_Queued_Objects(const Ray* ray, Intersection* best, Object** object,
                             bool camera_visibility) {
    int found = 0;
    Priority_Queue* queue = Projection_Priority_Queue;
    while (queue->Count > 0) {
        double depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &depth, &node);
        // Entries come in order of box depth, so once best is 5.0 and the next box starts at 5.2,
        // no later one can hold a nearer hit.
        if (best->Depth < depth) break;
        Object* candidate = Node_Object(node);
        if (camera_visibility && !Object_Is_Visible(candidate, 0)) continue;
        // A separate record keeps best intact when the candidate misses or lies farther away.
        Intersection local;
        const bool hit = Is_Plain_Sphere(candidate)
                             ? Nearest_Plain_Sphere_Hit(static_cast<Sphere*>(candidate), ray, &local)
                             : Intersect_Object(&local, candidate, ray) != 0;
        if (hit && local.Depth < best->Depth) {
            *best = local;
            *object = candidate;
            found = 1;
        }
    }
    return found;
}

// ---- Clipping ----

void Clip_Polygon(Vector* points, int* count, const Vector& normal1, const Vector& normal2,
                  const Vector& normal3, const Vector& normal4, double distance1,
                  double distance2, double distance3, double distance4) {
    const Vector* normals[4] = {&normal1, &normal2, &normal3, &normal4};
    const double distances[4] = {distance1, distance2, distance3, distance4};
    // Each plane adds at most one vertex to a convex polygon, so a quadrilateral grows to no more
    // than 8.
    Vector clipped[8];
    for (int plane = 0; plane < 4 && *count > 0; plane++) {
        const Vector& normal = *normals[plane];
        const double distance = distances[plane];
        const int n = *count;
        int out = 0;
        // Positive values lie outside the plane; zero counts as inside.
        double previous_value = VDot(normal, points[0]) - distance;
        if (previous_value <= 0.0) clipped[out++] = points[0];
        for (int k = 1; k < n; k++) {
            const Vector& a = points[k - 1];
            const Vector& b = points[k];
            const double value = VDot(normal, b) - distance;
            // Both signs must be strict: a vertex exactly on the plane is kept as a vertex, and a
            // crossing there would duplicate it. It also keeps the divisor below from being zero.
            if ((previous_value < 0.0 && value > 0.0) || (previous_value > 0.0 && value < 0.0)) {
                const Vector edge = VSub(a, b);
                // Measured from b towards a: with values -1 at a and 3 at b the divisor is -4 and
                // t is 0.75, where the value reaches 0.
                const double t = -value / VDot(normal, edge);
                clipped[out++] = VAddScaled(b, t, edge);
            }
            if (value <= 0.0) clipped[out++] = b;
            previous_value = value;
        }
        // The edge from the last vertex back to the first can only add its crossing, as both end
        // points have been handled already.
        const double first_value = VDot(normal, points[0]) - distance;
        if ((previous_value < 0.0 && first_value > 0.0) ||
            (previous_value > 0.0 && first_value < 0.0)) {
            const Vector& last = points[n - 1];
            const Vector edge = VSub(points[0], last);
            // Here t runs from the last vertex: values 1 there and -3 at the first give 0.25.
            const double t = -previous_value / VDot(normal, edge);
            clipped[out++] = VAddScaled(last, t, edge);
        }
        // Copied back only now, because the closing edge still needs the unclipped points; the
        // next plane then cuts this result.
        for (int i = 0; i < out; i++) points[i] = clipped[i];
        *count = out;
    }
}
