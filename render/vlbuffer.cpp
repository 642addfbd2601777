// Projection trees shared by the vista and light buffers: their nodes, the
// walk queues, the nearest-first search of the queued objects and polygon
// clipping. Owns Projection_Queue and Projection_Priority_Queue.
#include "render/vlbuffer.h"

#include <cstddef>
#include <cstring>

#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

Node_Queue* Projection_Queue = nullptr;
Priority_Queue* Projection_Priority_Queue = nullptr;

namespace {

constexpr unsigned INITIAL_QUEUE_SIZE = 256;
constexpr unsigned MAX_QUEUE_TOP = 1073741822u;
constexpr char QUEUE_DESCRIPTION[] = "vista/light buffer node queue";

}  // namespace

void Create_Node_Queue() {
    Destroy_Node_Queue();
    Projection_Queue = static_cast<Node_Queue*>(VYR_MALLOC(sizeof(Node_Queue), QUEUE_DESCRIPTION));
    Projection_Queue->Top = 0;
    Projection_Queue->Capacity = INITIAL_QUEUE_SIZE;
    Projection_Queue->Queue = static_cast<Projection_Node**>(
        VYR_MALLOC(INITIAL_QUEUE_SIZE * sizeof(Projection_Node*), QUEUE_DESCRIPTION));
    Projection_Priority_Queue = Create_Priority_Queue(INITIAL_QUEUE_SIZE);
}

void Grow_Node_Queue() {
    Node_Queue* queue = Projection_Queue;
    if (queue->Top < queue->Capacity) return;
    if (queue->Top > MAX_QUEUE_TOP) Error("Node queue overflow.");
    // The allocator takes int sizes: a doubled array it cannot give is the
    // same overflow.
    if (static_cast<size_t>(queue->Capacity) * 2 * sizeof(Projection_Node*) > 0x7fffffff)
        Error("Node queue overflow.");
    queue->Capacity *= 2;
    queue->Queue = static_cast<Projection_Node**>(VYR_REALLOC(
        queue->Queue, static_cast<int>(queue->Capacity * sizeof(Projection_Node*)),
        QUEUE_DESCRIPTION));
}

void Destroy_Node_Queue() {
    if (Projection_Queue != nullptr) {
        VYR_FREE(Projection_Queue->Queue);
        VYR_FREE(Projection_Queue);
        Projection_Queue = nullptr;
    }
    if (Projection_Priority_Queue != nullptr) {
        Destroy_Priority_Queue(Projection_Priority_Queue);
        Projection_Priority_Queue = nullptr;
    }
}

void Destroy_Projection_Tree(Projection_Node* node) {
    if (node == nullptr) return;
    if (node->Flags & PROJECTION_LEAF) {
        Pump_Messages(1);
        VYR_FREE(node);
        return;
    }
    for (int i = 0; i < node->Entries; i++) Destroy_Projection_Tree(node->Entry[i]);
    VYR_FREE(node->Entry);
    VYR_FREE(node);
}

Projection_Node* Create_Projection_Leaf(BBox_Node* node, const Projection_Rect& rect,
                                        const char* description) {
    auto* leaf = static_cast<Projection_Node*>(
        VYR_MALLOC(static_cast<int>(offsetof(Projection_Node, Entries)), description));
    leaf->Flags = PROJECTION_LEAF;
    leaf->Node = node;
    leaf->Rect = rect;
    return leaf;
}

Projection_Node* Create_Projection_Inner(BBox_Node* node, const Projection_Rect& rect,
                                         Projection_Node** kept, int count,
                                         const char* description) {
    auto* inner = static_cast<Projection_Node*>(VYR_MALLOC(sizeof(Projection_Node), description));
    inner->Flags = PROJECTION_INNER;
    inner->Node = node;
    inner->Rect = rect;
    inner->Entries = static_cast<uint16_t>(count);
    inner->Entry = static_cast<Projection_Node**>(
        VYR_MALLOC(count * static_cast<int>(sizeof(Projection_Node*)), description));
    std::memcpy(inner->Entry, kept, count * sizeof(Projection_Node*));
    return inner;
}

void* Allocate_Scratch_Entries(int count) {
    return VYR_MALLOC(count * static_cast<int>(sizeof(Projection_Node*)), "temporary tree entry");
}

void Free_Scratch_Entries(void* entries) { VYR_FREE(entries); }

void Start_Projection_Walk(const Ray* ray, Ray_Info* info) {
    Projection_Priority_Queue->Count = 0;
    Stats[STAT_PQUEUE_WALKS]++;
    Projection_Queue->Top = 0;
    Init_Ray_Info(ray, info);
}

int Intersect_Queued_Objects(const Ray* ray, Intersection* best, Object** object,
                             bool camera_visibility) {
    int found = 0;
    Priority_Queue* queue = Projection_Priority_Queue;
    while (queue->Count > 0) {
        double depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &depth, &node);
        if (best->Depth < depth) break;
        Object* candidate = Node_Object(node);
        if (camera_visibility && !Object_Is_Visible(candidate, 0)) continue;
        Intersection local;
        if (Intersect_Object(&local, candidate, ray) && local.Depth < best->Depth) {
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
    Vector clipped[8];
    for (int plane = 0; plane < 4 && *count > 0; plane++) {
        const Vector& normal = *normals[plane];
        const double distance = distances[plane];
        const int n = *count;
        int out = 0;
        double previous_value = VDot(normal, points[0]) - distance;
        if (previous_value <= 0.0) clipped[out++] = points[0];
        for (int k = 1; k < n; k++) {
            const Vector& a = points[k - 1];
            const Vector& b = points[k];
            const double value = VDot(normal, b) - distance;
            if ((previous_value < 0.0 && value > 0.0) || (previous_value > 0.0 && value < 0.0)) {
                const Vector edge = VSub(a, b);
                const double t = -value / VDot(normal, edge);
                clipped[out++] = VAddScaled(b, t, edge);
            }
            if (value <= 0.0) clipped[out++] = b;
            previous_value = value;
        }
        const double first_value = VDot(normal, points[0]) - distance;
        if ((previous_value < 0.0 && first_value > 0.0) ||
            (previous_value > 0.0 && first_value < 0.0)) {
            const Vector& last = points[n - 1];
            const Vector edge = VSub(points[0], last);
            const double t = -previous_value / VDot(normal, edge);
            clipped[out++] = VAddScaled(last, t, edge);
        }
        for (int i = 0; i < out; i++) points[i] = clipped[i];
        *count = out;
    }
}
