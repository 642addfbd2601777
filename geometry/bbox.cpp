// Bounding boxes, the bottom-up surface-area build of the bounding tree and
// its nearest-first walk through a 1-based binary min-heap. The build sorts
// each level once per axis with its own stable radix sort and keeps those
// orders through the splits, giving the tree of stably sorting every range,
// so a tree depends only on its input. The frame's tree is laid out for the
// walk: each node keeps a compact block of its children's boxes, tested
// together in vector lanes with the arithmetic of the one-box test, and of
// what to queue for each child, so the walk reads two cache lines a node.
#include "geometry/bbox.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/lighting.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

BBox_Node* Scene_BBox_Root = nullptr;
int BBox_Sort_Axis = 0;
int Finite_Array_Size = 0;
int Number_Of_Finite_Objects = 0;
int Number_Of_Infinite_Objects = 0;
int Number_Of_Light_Sources = 0;
Priority_Queue* Scene_Priority_Queue = nullptr;

namespace {

constexpr double INFINITE_NODE_DEPTH = -1.0e7;
// A box behind the origin: its exit lies before this depth.
constexpr double SLAB_EXIT_EPSILON = 1.0e-10;
constexpr int LARGEST_QUEUE_COUNT = 0x3ffffffe;
constexpr int FRAME_QUEUE_CAPACITY = 256;

#if defined(__AVX__)
// Three axes (and one unused lane) of doubles and of floats: with AVX the
// running boxes take all axes in one operation, with the very operations of
// one axis at a time (elsewhere the compiler would split these vectors
// badly, so the axes are taken one by one).
typedef double Axis_Lanes __attribute__((vector_size(32)));
typedef float Float_Axis_Lanes __attribute__((vector_size(16)));
static_assert(sizeof(BBox) == 6 * sizeof(float), "a box is six floats");

// The lower corner and the lengths of the box in lanes 0 to 2; lane 3 holds
// another float of the box and is never used.
inline Float_Axis_Lanes Float_Lower_Lanes(const BBox& box) {
    Float_Axis_Lanes lanes;
    std::memcpy(&lanes, &box, sizeof lanes);
    return lanes;
}
inline Float_Axis_Lanes Float_Length_Lanes(const BBox& box) {
    Float_Axis_Lanes lanes;  // lower z, then the three lengths
    std::memcpy(&lanes, reinterpret_cast<const char*>(&box) + 2 * sizeof(float), sizeof lanes);
    return __builtin_shufflevector(lanes, lanes, 1, 2, 3, 0);
}

// Running corners of a union of boxes, in double. A NaN corner leaves the
// running corner as it was (the comparisons are false).
struct Running_Box {
    Axis_Lanes lower = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE, 0.0};
    Axis_Lanes upper = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE, 0.0};

    void Add(const BBox& box) {
        const __m256d low = _mm256_cvtps_pd(Float_Lower_Lanes(box));
        const __m256d high = _mm256_add_pd(low, _mm256_cvtps_pd(Float_Length_Lanes(box)));
        // (low < lower ? low : lower, and the same for the upper corner)
        lower = _mm256_min_pd(low, lower);
        upper = _mm256_max_pd(high, upper);
    }
    // The same corners with the upper one summed in float (the widest axis
    // of a build range is taken on those).
    void Add_Float_Sum(const BBox& box) {
        const Float_Axis_Lanes low = Float_Lower_Lanes(box);
        const __m256d high = _mm256_cvtps_pd(low + Float_Length_Lanes(box));
        lower = _mm256_min_pd(_mm256_cvtps_pd(low), lower);
        upper = _mm256_max_pd(high, upper);
    }
    // Half the surface area.
    double Area() const {
        const Axis_Lanes d = upper - lower;
        return d[0] * (d[1] + d[2]) + d[1] * d[2];
    }
};
#else
// Running corners of a union of boxes, in double. A NaN corner leaves the
// running corner as it was (the comparisons are false).
struct Running_Box {
    double lower[3] = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    double upper[3] = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};

    void Add(const BBox& box) {
        for (int axis = 0; axis < 3; axis++) {
            const double low = box.Lower[axis];
            const double high = low + static_cast<double>(box.Lengths[axis]);
            if (low < lower[axis]) lower[axis] = low;
            if (high > upper[axis]) upper[axis] = high;
        }
    }
    // The same corners with the upper one summed in float (the widest axis
    // of a build range is taken on those).
    void Add_Float_Sum(const BBox& box) {
        for (int axis = 0; axis < 3; axis++) {
            const float high = box.Lower[axis] + box.Lengths[axis];
            if (box.Lower[axis] < lower[axis]) lower[axis] = box.Lower[axis];
            if (high > upper[axis]) upper[axis] = high;
        }
    }
    // Half the surface area.
    double Area() const {
        const double dx = upper[0] - lower[0], dy = upper[1] - lower[1], dz = upper[2] - lower[2];
        return dx * (dy + dz) + dy * dz;
    }
};
#endif

}  // namespace

// ---- Boxes ----

namespace {

float Rounded_Down(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) > value) rounded = std::nextafter(rounded, -HUGE_VALF);
    return rounded;
}

float Rounded_Up(double value) {
    float rounded = static_cast<float>(value);
    if (static_cast<double>(rounded) < value) rounded = std::nextafter(rounded, HUGE_VALF);
    return rounded;
}

}  // namespace

void Store_BBox_Corners(BBox& box, const Vector& lower, const Vector& upper) {
    for (int axis = 0; axis < 3; axis++) {
        const float low = Rounded_Down(lower[axis]);
        float length = Rounded_Up(upper[axis] - static_cast<double>(low));
        // The double difference may itself have rounded down.
        while (static_cast<double>(low) + static_cast<double>(length) < upper[axis])
            length = std::nextafter(length, HUGE_VALF);
        box.Lower[axis] = low;
        box.Lengths[axis] = length;
    }
}

void Store_Shape_BBox(BBox& box, const Vector& lower, const Vector& upper) {
    for (int axis = 0; axis < 3; axis++) {
        if (!(upper[axis] >= lower[axis])) {
            Make_Infinite_BBox(box);
            return;
        }
    }
    Store_BBox_Corners(box, lower, upper);
}

namespace {

void Map_BBox(BBox& box, const Transform* trans, bool inverse) {
    if (trans == nullptr) return;
    double lowest[3] = {BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    double highest[3] = {-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    for (int corner = 0; corner < 8; corner++) {
        Vector point;
        for (int axis = 0; axis < 3; axis++) {
            point[axis] = box.Lower[axis];
            if (corner & (1 << axis)) point[axis] = point[axis] + box.Lengths[axis];
        }
        if (inverse)
            Inverse_Transform_Point(point, point, trans);
        else
            Transform_Point(point, point, trans);
        for (int axis = 0; axis < 3; axis++) {
            if (point[axis] < lowest[axis]) lowest[axis] = point[axis];
            if (point[axis] > highest[axis]) highest[axis] = point[axis];
        }
    }
    Vector lower, upper;
    for (int axis = 0; axis < 3; axis++) {
        lower[axis] = std::max(lowest[axis], static_cast<double>(BBOX_INFINITE_LOWER));
        upper[axis] = std::min(highest[axis], -static_cast<double>(BBOX_INFINITE_LOWER));
    }
    Store_Shape_BBox(box, lower, upper);
}

}  // namespace

void Transform_BBox(BBox& box, const Transform* trans) { Map_BBox(box, trans, false); }

void Inverse_Transform_BBox(BBox& box, const Transform* trans) { Map_BBox(box, trans, true); }

// ---- Nodes ----

BBox_Node* Create_BBox_Node(int n) {
    assert(n >= 0 && n <= MAX_BBOX_NODE_ENTRIES);
    BBox_Node* node = static_cast<BBox_Node*>(VYR_MALLOC(sizeof(BBox_Node), "bounding box node"));
    node->Infinite = 0;
    node->Entries = static_cast<int16_t>(n);
    node->Box.Lower = {0.0f, 0.0f, 0.0f};
    node->Box.Lengths = {0.0f, 0.0f, 0.0f};
    node->Link = n > 0 ? VYR_MALLOC(n * static_cast<int>(sizeof(BBox_Node*)), "bounding box node")
                       : nullptr;
    node->Leaf_Block = 0;
    node->Walk_Block = nullptr;
    return node;
}

namespace {

// Values of BBox_Node::Leaf_Block.
constexpr int16_t ALLOCATED_ALONE = 0, IN_LEAF_BLOCK = 1, HOLDS_LEAF_BLOCK = 2;

// Frees node and every node below it but the frame's leaf block, which it
// hands back through leaf_block when it meets the leaf that holds it.
void Destroy_Nodes(BBox_Node* node, BBox_Node** leaf_block) {
    if (node->Entries > 0) {
        for (int i = 0; i < node->Entries; i++) Destroy_Nodes(Node_Children(node)[i], leaf_block);
        VYR_FREE(node->Link);
    }
    if (node->Leaf_Block == HOLDS_LEAF_BLOCK)
        *leaf_block = node;
    else if (node->Leaf_Block == ALLOCATED_ALONE)
        VYR_FREE(node);
}

}  // namespace

void Destroy_BBox_Tree(BBox_Node* node) {
    if (node == nullptr) return;
    // The leaf block goes last: the leaves in it are read until then.
    BBox_Node* leaf_block = nullptr;
    Destroy_Nodes(node, &leaf_block);
    if (leaf_block != nullptr) VYR_FREE(leaf_block);
}

void Destroy_Frame_BBox_Tree() {
    Destroy_BBox_Tree(Scene_BBox_Root);
    Scene_BBox_Root = nullptr;
}

// ---- Build ----

int Compare_BBox_Centres(const BBox_Node* a, const BBox_Node* b) {
    const int axis = BBox_Sort_Axis;
    const float key_a = static_cast<float>(2.0 * a->Box.Lower[axis] + a->Box.Lengths[axis]);
    const float key_b = static_cast<float>(2.0 * b->Box.Lower[axis] + b->Box.Lengths[axis]);
    const bool nan_a = std::isnan(key_a), nan_b = std::isnan(key_b);
    if (nan_a || nan_b) return static_cast<int>(nan_a) - static_cast<int>(nan_b);
    if (key_a < key_b) return -1;
    if (key_a > key_b) return 1;
    return 0;
}

namespace {

// box = the union of box_of(first..end-1), rounded outward.
template <class Box_Of>
void Store_Enclosing_BBox(BBox& box, Box_Of box_of, int first, int end) {
    Running_Box running;
    for (int i = first; i < end; i++) running.Add(box_of(i));
    Store_BBox_Corners(box, Vector{running.lower[0], running.lower[1], running.lower[2]},
                       Vector{running.upper[0], running.upper[1], running.upper[2]});
}

}  // namespace

void Compute_Enclosing_BBox(BBox& box, BBox_Node* const* nodes, int first, int end) {
    Store_Enclosing_BBox(box, [nodes](int i) -> const BBox& { return nodes[i]->Box; }, first, end);
}

namespace {

// table[i - min(from, to)] = half the area of the union of box_of(from..i).
template <class Box_Of>
void Fill_Area_Table(Box_Of box_of, int from, int to, double* table) {
    const int step = from < to ? 1 : -1;
    const int base = from < to ? from : to;
    Running_Box running;
    for (int i = from;; i += step) {
        running.Add(box_of(i));
        table[i - base] = running.Area();
        if (i == to) break;
    }
}

}  // namespace

void Compute_Area_Tables(BBox_Node* const* nodes, int from, int to, double* table) {
    Fill_Area_Table([nodes](int i) -> const BBox& { return nodes[i]->Box; }, from, to, table);
}

namespace {

// The order of Compare_BBox_Centres on the axis as an unsigned key: the
// float's bits made monotone, both zeros one key, every NaN the top key.
uint32_t Centre_Sort_Key(const BBox& box, int axis) {
    float key = static_cast<float>(2.0 * box.Lower[axis] + box.Lengths[axis]);
    if (std::isnan(key)) return UINT32_MAX;
    if (key == 0.0f) key = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// An element of a level with its centre key: its place in the order its
// range of the build was given (the level's order at first).
struct Keyed_Element {
    uint32_t key;
    uint32_t position;
};

// Stable sort of keyed[0..n-1] by key, in radix passes of DIGIT_BITS bits
// between keyed and other (both n long). Returns the one that holds the
// result.
template <int DIGIT_BITS>
Keyed_Element* Radix_Sort_Keys(Keyed_Element* keyed, Keyed_Element* other, int n) {
    // The counts of all digits in one sweep; a digit that every key shares
    // (common in the high digits of a small range) needs no pass.
    constexpr int DIGITS = 1 << DIGIT_BITS, PASSES = (32 + DIGIT_BITS - 1) / DIGIT_BITS;
    int counts[PASSES][DIGITS] = {};
    for (int i = 0; i < n; i++)
        for (int pass = 0; pass < PASSES; pass++)
            counts[pass][(keyed[i].key >> (pass * DIGIT_BITS)) & (DIGITS - 1)]++;
    for (int pass = 0; pass < PASSES; pass++) {
        const int shift = pass * DIGIT_BITS;
        int* starts = counts[pass];
        if (starts[(keyed[0].key >> shift) & (DIGITS - 1)] == n) continue;
        int start = 0;
        for (int digit = 0; digit < DIGITS; digit++) {
            const int size = starts[digit];
            starts[digit] = start;
            start += size;
        }
        for (int i = 0; i < n; i++) other[starts[(keyed[i].key >> shift) & (DIGITS - 1)]++] = keyed[i];
        std::swap(keyed, other);
    }
    return keyed;
}

// Stable sort of keyed[0..n-1] by key: insertion for short ranges, else
// radix passes between keyed and other (both n long), of eleven bits when
// the range is long enough to pay for their counts. Returns the one that
// holds the result.
Keyed_Element* Stable_Sort_Keys(Keyed_Element* keyed, Keyed_Element* other, int n) {
    constexpr int SHORT_RANGE = 64, LONG_RANGE = 16384;
    if (n <= SHORT_RANGE) {
        for (int i = 1; i < n; i++) {
            const Keyed_Element entry = keyed[i];
            int j = i;
            for (; j > 0 && keyed[j - 1].key > entry.key; j--) keyed[j] = keyed[j - 1];
            keyed[j] = entry;
        }
        return keyed;
    }
    return n < LONG_RANGE ? Radix_Sort_Keys<8>(keyed, other, n) : Radix_Sort_Keys<11>(keyed, other, n);
}

// The axis on which the boxes spread furthest; the earlier axis wins a tie.
template <class Box_Of>
int Widest_Axis_Of(Box_Of box_of, int first, int end) {
    Running_Box running;
    for (int i = first; i < end; i++) running.Add_Float_Sum(box_of(i));
    int widest = 0;
    for (int axis = 1; axis < 3; axis++)
        if (running.upper[axis] - running.lower[axis] > running.upper[widest] - running.lower[widest]) widest = axis;
    return widest;
}

void Append_Node(BBox_Node**& array, int& count, BBox_Node* node) {
    if (count >= Finite_Array_Size) {
        Finite_Array_Size = static_cast<int>(Finite_Array_Size * 1.5);
        array = static_cast<BBox_Node**>(VYR_REALLOC(
            array, Finite_Array_Size * static_cast<int>(sizeof(BBox_Node*)), "bounding boxes"));
        Debug_Info("Reallocing Finite to %d\n", Finite_Array_Size);
    }
    array[count++] = node;
}

// An element of a level as the recursion moves it: its box and its node.
struct Level_Item {
    BBox box;
    BBox_Node* node;
};
static_assert(sizeof(Level_Item) == 32, "an item is a quarter of a cache line");

// The working state of one level of the build, over the level's elements
// (array[base..base+n-1] when the level began). Each range of the recursion
// holds the same positions in every list. items[d & 1] has the items of a
// range at depth d in the order it was given (its parent's sorted order);
// sorted[axis] has its elements sorted by centre on that axis, each named
// by its place in that given order, so that a range reads only its own part
// of the lists. A range is put in order by its sorted list on its axis, each
// run of equal centres first put back into the order given: exactly what a
// stable sort of the given order gives. The items then go to
// items[(d + 1) & 1] in that order, which the two sides of a split are
// given. After a split the other lists are partitioned stably, so both sides
// stay sorted, and every entry takes its place in its side. The tree is
// therefore the one of sorting every range.
struct Level_Build {
    int base;
    Level_Item* items[2];        // by position, by depth parity
    Keyed_Element* sorted[3];    // by position
    Keyed_Element* other;        // the sorts' buffer, the right side of a partition
    uint32_t* sorted_places;     // by position: where the range's order puts the element given there
    double* right_areas;         // by position in the range
};

// Stable partition of the range's entries of one sorted list by the split
// after left_count entries of the range's order (sorted_places: the range's
// part of the level's): the left side's entries first, each named by its
// place in its side.
void Partition_Sorted(const Level_Build& level, const uint32_t* sorted_places, Keyed_Element* entries, int n,
                      int left_count) {
    Keyed_Element* right = level.other;
    const uint32_t left_size = static_cast<uint32_t>(left_count);
    int l = 0;
    for (int i = 0; i < n; i++) {
        // Written to both sides, kept on one: no branch on the side.
        Keyed_Element entry = entries[i];
        const uint32_t place = sorted_places[entry.position];
        const int on_left = place < left_size;
        entry.position = on_left ? place : place - left_size;
        entries[l] = entry;
        right[i - l] = entry;
        l += on_left;
    }
    assert(l == left_count);
    std::memcpy(entries + left_count, right, static_cast<size_t>(n - left_count) * sizeof(Keyed_Element));
}

// Puts each run of equal centres of the sorted list (n entries) back into
// the order given, by insertion as the runs are met. Returns whether there
// was such a run.
bool Order_Equal_Centres(Keyed_Element* sorted, int n) {
    bool ties = false;
    int run = 0;
    for (int i = 1; i < n; i++) {
        if (sorted[i].key != sorted[i - 1].key) {
            run = i;
            continue;
        }
        ties = true;
        const Keyed_Element entry = sorted[i];
        int j = i;
        for (; j > run && sorted[j - 1].position > entry.position; j--) sorted[j] = sorted[j - 1];
        sorted[j] = entry;
    }
    return ties;
}

// The range at first..end-1 of depth parity `parity`. Bit a of tie_free is
// set when the range's list on axis a is known to hold no equal centres
// (then neither do the lists of the ranges below it).
int Split_Range(BBox_Node** out, BBox_Node**& array, int& count, int first, int end, Level_Build& level,
                int parity, unsigned tie_free) {
    const int n = end - first;
    const int offset = first - level.base;
    const Level_Item* given = level.items[parity] + offset;
    const int axis = Widest_Axis_Of([given](int i) -> const BBox& { return given[i].box; }, 0, n);
    BBox_Sort_Axis = axis;
    if (n <= 0) return 1;
    Pump_Messages(1);

    Keyed_Element* on_axis = level.sorted[axis] + offset;
    if (!(tie_free & (1u << axis)) && !Order_Equal_Centres(on_axis, n)) tie_free |= 1u << axis;
    // Four entries or fewer always make one node.
    if (n > 4) {
        // The items in order, and the area of each suffix of them.
        Level_Item* items = level.items[1 - parity] + offset;
        double* right = level.right_areas;
        Running_Box running;
        for (int i = n - 1; i >= 0; i--) {
            const Level_Item& item = given[on_axis[i].position];
            running.Add(item.box);
            right[i] = running.Area();
            items[i] = item;
        }
        // Cost of a split after entry i: each side's area weighted by its
        // count; leaving the range as one node costs (n - 3) times its area.
        // The left side's area grows with i, as the sweep goes.
        double best = (n - 3) * right[0];
        int best_index = -1;
        Running_Box left;
        // The counts of the two sides, in double: (i + 1) and (n - i - 1).
        double left_count = 1.0, right_count = n - 1.0;
        for (int i = 0; i < n - 1; i++) {
            left.Add(items[i].box);
            const double cost = left_count * left.Area() + right_count * right[i + 1];
            if (cost < best) {
                best = cost;
                best_index = first + i;
            }
            left_count += 1.0;
            right_count -= 1.0;
        }

        // A range too large for one node is split at its median instead.
        if (best_index < 0 && n > MAX_BBOX_NODE_ENTRIES) best_index = first + n / 2 - 1;
        if (best_index >= 0) {
            const int left_size = best_index + 1 - first;
            // The list on the axis is in the range's order, the left side
            // first already: its entries only take their places in their
            // sides.
            uint32_t* sorted_places = level.sorted_places + offset;
            for (int i = 0; i < n; i++) {
                sorted_places[on_axis[i].position] = static_cast<uint32_t>(i);
                on_axis[i].position = static_cast<uint32_t>(i < left_size ? i : i - left_size);
            }
            for (int a = 0; a < 3; a++)
                if (a != axis) Partition_Sorted(level, sorted_places, level.sorted[a] + offset, n, left_size);
            Split_Range(out, array, count, first, best_index + 1, level, 1 - parity, tie_free);
            Split_Range(out, array, count, best_index + 1, end, level, 1 - parity, tie_free);
            return 0;
        }
    }

    // The node's children and their boxes, in order, read where the range
    // was given.
    const auto child = [given, on_axis](int i) -> const Level_Item& { return given[on_axis[i].position]; };
    BBox_Node* node = Create_BBox_Node(n);
    for (int i = 0; i < n; i++) array[first + i] = Node_Children(node)[i] = child(i).node;
    Store_Enclosing_BBox(node->Box, [&child](int i) -> const BBox& { return child(i).box; }, 0, n);
    Append_Node(array, count, node);
    *out = node;
    return 1;
}

// The lists of a level take these bytes per element: the items of the two
// depth parities, the three sorted lists and their buffer, the places in
// the order of a split and the area table; and the block has room to start
// the items on a cache line.
constexpr size_t LEVEL_ELEMENT_BYTES =
    2 * sizeof(Level_Item) + 4 * sizeof(Keyed_Element) + sizeof(uint32_t) + sizeof(double);
constexpr size_t LEVEL_BLOCK_ALIGNMENT = 64;

// A block of count elements of size bytes and `extra` bytes more, not
// cleared; a size beyond the allocator's is the out-of-memory error, as with
// VYR_CALLOC.
void* Allocate_Array(int count, size_t size, size_t extra, const char* description) {
    const long long bytes =
        static_cast<long long>(count) * static_cast<long long>(size) + static_cast<long long>(extra);
    if (count < 0 || bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return VYR_MALLOC(static_cast<int>(bytes), description);
}

// A block of count elements of size bytes that replaces `block` (null
// allowed) and keeps what it held; the same error for a size too large.
void* Reallocate_Array(void* block, int count, size_t size, const char* description) {
    const long long bytes = static_cast<long long>(count) * static_cast<long long>(size);
    if (count <= 0 || bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return VYR_REALLOC(block, static_cast<int>(bytes), description);
}

// The leaves of the frame's tree that the first block holds.
constexpr int FIRST_LEAF_CAPACITY = 256;

// The block of a level's lists, for up to capacity elements; freed however
// the build ends (an abort unwinds through it).
struct Level_Block {
    char* bytes;
    explicit Level_Block(int capacity)
        : bytes(static_cast<char*>(
              Allocate_Array(capacity, LEVEL_ELEMENT_BYTES, LEVEL_BLOCK_ALIGNMENT, "bounding boxes"))) {}
    ~Level_Block() { VYR_FREE(bytes); }
    Level_Block(const Level_Block&) = delete;
    Level_Block& operator=(const Level_Block&) = delete;
};

// Splits array[first..end-1] (n > 0 elements) with its lists in block, which
// has room for at least n elements.
int Split_Level_In(char* block, BBox_Node** out, BBox_Node**& array, int& count, int first, int end) {
    const int n = end - first;
    const size_t count_n = static_cast<size_t>(n);
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    char* at = block + (LEVEL_BLOCK_ALIGNMENT - start % LEVEL_BLOCK_ALIGNMENT) % LEVEL_BLOCK_ALIGNMENT;
    const auto take = [&at, count_n](size_t size) {
        char* part = at;
        at += size * count_n;
        return part;
    };
    Level_Build level;
    level.base = first;
    level.items[0] = reinterpret_cast<Level_Item*>(take(sizeof(Level_Item)));
    level.items[1] = reinterpret_cast<Level_Item*>(take(sizeof(Level_Item)));
    for (int axis = 0; axis < 3; axis++)
        level.sorted[axis] = reinterpret_cast<Keyed_Element*>(take(sizeof(Keyed_Element)));
    level.other = reinterpret_cast<Keyed_Element*>(take(sizeof(Keyed_Element)));
    level.right_areas = reinterpret_cast<double*>(take(sizeof(double)));
    level.sorted_places = reinterpret_cast<uint32_t*>(take(sizeof(uint32_t)));

    // The level's order is the first range's given order.
    Level_Item* items = level.items[0];
    for (int i = 0; i < n; i++) {
        BBox_Node* node = array[first + i];
        items[i] = {node->Box, node};
    }
    for (int i = 0; i < n; i++)
        for (int axis = 0; axis < 3; axis++)
            level.sorted[axis][i] = {Centre_Sort_Key(items[i].box, axis), static_cast<uint32_t>(i)};
    for (int axis = 0; axis < 3; axis++) {
        Keyed_Element* sorted = level.sorted[axis];
        const Keyed_Element* result = Stable_Sort_Keys(sorted, level.other, n);
        if (result != sorted) std::memcpy(sorted, result, count_n * sizeof(Keyed_Element));
    }
    return Split_Range(out, array, count, first, end, level, 0, 0);
}

}  // namespace

int Split_BBox_Level(BBox_Node** out, BBox_Node**& array, int& count, int first, int end) {
    const int n = end - first;
    if (n <= 0) {
        BBox_Sort_Axis = 0;
        return 1;
    }
    const Level_Block block(n);
    return Split_Level_In(block.bytes, out, array, count, first, end);
}

namespace {

// One always-entered node over m infinite leaves; more leaves than a node can
// count are grouped into always-entered nodes of their own first.
BBox_Node* Create_Infinite_Node(BBox_Node* const* leaves, int m) {
    BBox_Node* node;
    if (m <= MAX_BBOX_NODE_ENTRIES) {
        node = Create_BBox_Node(m);
        for (int i = 0; i < m; i++) Node_Children(node)[i] = leaves[i];
    } else {
        const int groups = (m + MAX_BBOX_NODE_ENTRIES - 1) / MAX_BBOX_NODE_ENTRIES;
        node = Create_BBox_Node(groups);
        for (int g = 0; g < groups; g++) {
            const int first = g * MAX_BBOX_NODE_ENTRIES;
            const int size = m - first < MAX_BBOX_NODE_ENTRIES ? m - first : MAX_BBOX_NODE_ENTRIES;
            Node_Children(node)[g] = Create_Infinite_Node(leaves + first, size);
        }
    }
    Compute_Enclosing_BBox(node->Box, Node_Children(node), 0, node->Entries);
    node->Infinite = 1;
    return node;
}

}  // namespace

void Build_BBox_Tree(BBox_Node** root, int n, BBox_Node**& finite, int m, BBox_Node** infinite) {
    Finite_Array_Size = 2 * n;
    if (n == 0) {
        if (m > 0) *root = Create_Infinite_Node(infinite, m);
        return;
    }
    {
        // One block for the lists of every level: none is larger than the
        // first, each of its nodes taking at least one element of the level
        // before.
        const Level_Block block(n);
        int first = 0, end = n, count = n;
        while (!Split_Level_In(block.bytes, root, finite, count, first, end)) {
            Pump_Messages(0);
            first = end;
            end = count;
        }
    }
    if (m > 0) {
        BBox_Node* infinite_node = Create_Infinite_Node(infinite, m);
        if ((*root)->Entries >= MAX_BBOX_NODE_ENTRIES) {
            // No room for one more child: a new root holds both.
            BBox_Node* full = *root;
            *root = Create_BBox_Node(1);
            Node_Children(*root)[0] = full;
        }
        BBox_Node* top = *root;
        const int entries = top->Entries + 1;
        top->Link =
            VYR_REALLOC(top->Link, entries * static_cast<int>(sizeof(BBox_Node*)), "composite");
        BBox_Node** children = Node_Children(top);
        std::memmove(children + 1, children, (entries - 1) * sizeof(BBox_Node*));
        children[0] = infinite_node;
        top->Entries = static_cast<int16_t>(entries);
        Compute_Enclosing_BBox(top->Box, children, 0, entries);
        top->Infinite = 1;
    }
}

namespace {

// What the walk queues: a reference to what it will read when it takes the
// entry, with a tag in the low two bits. A node with a walk block is read
// through the block (which is aligned to a cache line, so the reference
// also carries the count of children less one in bits 2 to 5), a plain
// sphere through its Walk_Sphere, another leaf through its object; the
// nodes above an infinite child, and nodes of more than
// WALK_BLOCK_MOST_ENTRIES children, are read as nodes.
enum Walk_Tag : uintptr_t { WALK_NODE = 0, WALK_BLOCK = 1, WALK_SPHERE = 2, WALK_OBJECT = 3 };
constexpr uintptr_t WALK_TAG_MASK = 3;
constexpr uintptr_t CACHE_LINE = 64;
constexpr int WALK_BLOCK_MOST_ENTRIES = 16;

inline uintptr_t Walk_Reference(const void* target, Walk_Tag tag) {
    return reinterpret_cast<uintptr_t>(target) | tag;
}
inline uintptr_t Walk_Block_Reference(const char* block, int entries) {
    return reinterpret_cast<uintptr_t>(block) | static_cast<uintptr_t>(entries - 1) << 2 | WALK_BLOCK;
}
inline const char* Walk_Block_Of(uintptr_t reference) {
    return reinterpret_cast<const char*>(reference & ~(CACHE_LINE - 1));
}
inline int Walk_Block_Entries_Of(uintptr_t reference) { return static_cast<int>(reference >> 2 & 15) + 1; }

// What the walk reads of a plain sphere (no clip or bound list), copied so
// that a leaf taken need not read the sphere's record elsewhere in memory.
struct Walk_Sphere {
    Vector Centre;
    double Radius_Squared;  // Radius * Radius
    Sphere* Sphere_Object;
    uint32_t Flags;
};

// A walk block, aligned to a cache line: the six rows of the children's
// boxes (lower x, y, z, then lengths x, y, z; the count of children
// rounded up to four, the padded count, floats each, padding lanes zero),
// the row of the children's walk references (padded count), then a
// Walk_Sphere for each child that is a plain sphere. The walk reads a
// block from its start: the rows and references of a node of up to four
// children fill two cache lines.
inline int Padded_Entries(int entries) { return (entries + 3) & ~3; }

inline const float* Walk_Block_Rows(const char* block) { return reinterpret_cast<const float*>(block); }
inline const uintptr_t* Walk_Block_References(const char* block, int padded) {
    return reinterpret_cast<const uintptr_t*>(Walk_Block_Rows(block) + 6 * padded);
}

// The bytes of the walk block of a node with these children (0 when a child
// is infinite: the node is read as a node).
size_t Walk_Block_Size(BBox_Node* const* children, int n) {
    size_t bytes = static_cast<size_t>(Padded_Entries(n)) * (6 * sizeof(float) + sizeof(uintptr_t));
    for (int i = 0; i < n; i++) {
        if (children[i]->Infinite) return 0;
        if (children[i]->Entries == 0 && Is_Plain_Sphere(Node_Object(children[i])))
            bytes += sizeof(Walk_Sphere);
    }
    return bytes;
}

// Fills the walk block of node (its children laid out: their own walk blocks
// are made) at block, which is zeroed.
void Fill_Walk_Block(char* block, const BBox_Node* node) {
    const int n = node->Entries, padded = Padded_Entries(n);
    float* rows = reinterpret_cast<float*>(block);
    uintptr_t* references = reinterpret_cast<uintptr_t*>(rows + 6 * padded);
    Walk_Sphere* spheres = reinterpret_cast<Walk_Sphere*>(references + padded);
    for (int i = 0; i < n; i++) {
        const BBox_Node* child = Node_Children(node)[i];
        for (int axis = 0; axis < 3; axis++) {
            rows[axis * padded + i] = child->Box.Lower[axis];
            rows[(3 + axis) * padded + i] = child->Box.Lengths[axis];
        }
        const Object* object = child->Entries == 0 ? Node_Object(child) : nullptr;
        if (child->Walk_Block != nullptr && child->Entries <= WALK_BLOCK_MOST_ENTRIES) {
            references[i] = Walk_Block_Reference(child->Walk_Block, child->Entries);
        } else if (object != nullptr && Is_Plain_Sphere(object)) {
            const Sphere* sphere = static_cast<const Sphere*>(object);
            spheres->Centre = sphere->Centre;
            spheres->Radius_Squared = sphere->Radius * sphere->Radius;
            spheres->Sphere_Object = const_cast<Sphere*>(sphere);
            spheres->Flags = sphere->Flags;
            references[i] = Walk_Reference(spheres++, WALK_SPHERE);
        } else if (object != nullptr && (reinterpret_cast<uintptr_t>(object) & WALK_TAG_MASK) == 0) {
            references[i] = Walk_Reference(object, WALK_OBJECT);
        } else {
            references[i] = Walk_Reference(child, WALK_NODE);
        }
    }
}

// Gives node and every node below it without an infinite child its walk
// block: its children array moves into a new block holding the array and,
// at the next cache line, the walk block, filled once the children have
// theirs. The blocks of a subtree are made one after the other, so they lie
// near each other in memory.
void Add_Walk_Blocks(BBox_Node* node) {
    if (node->Entries == 0) return;
    const int n = node->Entries;
    for (int i = 0; i < n; i++) Add_Walk_Blocks(Node_Children(node)[i]);
    const size_t walk_bytes = Walk_Block_Size(Node_Children(node), n);
    if (walk_bytes == 0) return;
    const size_t pointer_bytes = static_cast<size_t>(n) * sizeof(BBox_Node*);
    char* block = static_cast<char*>(
        VYR_MALLOC(static_cast<int>(pointer_bytes + CACHE_LINE + walk_bytes), "bounding box node"));
    std::memcpy(block, node->Link, pointer_bytes);
    VYR_FREE(node->Link);
    node->Link = block;
    const uintptr_t after_pointers = reinterpret_cast<uintptr_t>(block + pointer_bytes);
    char* walk = block + pointer_bytes + ((CACHE_LINE - after_pointers % CACHE_LINE) % CACHE_LINE);
    std::memset(walk, 0, walk_bytes);
    Fill_Walk_Block(walk, node);
    node->Walk_Block = walk;
}

// The object the hierarchy places for a scene object: a light source's
// looks-like shape (null for a light without one), else the object itself.
Object* Placed_Object(Object* object) {
    if (object->Type & KIND_LIGHT_SOURCE) return static_cast<Light_Source*>(object)->looks_like;
    return object;
}

}  // namespace

void Build_Frame_BBox_Tree(BBox_Node** root) {
    Number_Of_Finite_Objects = 0;
    Number_Of_Infinite_Objects = 0;
    Number_Of_Light_Sources = 0;
    // With bounding on, the one walk of the object list that counts also
    // makes the leaves, in one block that grows as it fills (and that the
    // first of them holds once the tree is built).
    const bool bounding = Current_Options.Bounding != 0;
    BBox_Node* leaves = nullptr;
    int leaf_capacity = 0;
    for (Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling) {
        if (object->Type & KIND_LIGHT_SOURCE) Number_Of_Light_Sources++;
        Object* placed = Placed_Object(object);
        if (placed == nullptr) continue;
        const bool is_infinite = (placed->Flags & FLAG_INFINITE) != 0;
        const int index = Number_Of_Finite_Objects + Number_Of_Infinite_Objects;
        if (is_infinite)
            Number_Of_Infinite_Objects++;
        else
            Number_Of_Finite_Objects++;
        if (!bounding) continue;
        if (index == leaf_capacity) {
            leaf_capacity = leaf_capacity == 0 ? FIRST_LEAF_CAPACITY : 2 * leaf_capacity;
            leaves = static_cast<BBox_Node*>(
                Reallocate_Array(leaves, leaf_capacity, sizeof(BBox_Node), "bounding box node"));
        }
        BBox_Node leaf{};
        leaf.Infinite = is_infinite;
        leaf.Box = placed->Bounding_Box;
        leaf.Link = placed;
        leaves[index] = leaf;
    }
    const int finite = Number_Of_Finite_Objects, infinite = Number_Of_Infinite_Objects;
    if (!bounding || finite + infinite < Current_Options.Bounding_Threshold || finite + infinite < 1) {
        if (leaves != nullptr) VYR_FREE(leaves);
        Current_Options.Bounding = 0;
        return;
    }
    Current_Options.Bounding = 1;

    Finite_Array_Size = 2 * finite;
    BBox_Node** finite_array =
        finite > 0 ? static_cast<BBox_Node**>(VYR_MALLOC(
                         2 * finite * static_cast<int>(sizeof(BBox_Node*)), "bounding boxes"))
                   : nullptr;
    BBox_Node** infinite_array =
        infinite > 0 ? static_cast<BBox_Node**>(VYR_MALLOC(
                           infinite * static_cast<int>(sizeof(BBox_Node*)), "bounding boxes"))
                     : nullptr;
    int finite_count = 0, infinite_count = 0;
    for (int i = 0; i < finite + infinite; i++) {
        if (leaves[i].Infinite)
            infinite_array[infinite_count++] = &leaves[i];
        else
            finite_array[finite_count++] = &leaves[i];
    }
    Build_BBox_Tree(root, finite, finite_array, infinite, infinite_array);
    for (int i = 0; i < finite + infinite; i++) leaves[i].Leaf_Block = i == 0 ? HOLDS_LEAF_BLOCK : IN_LEAF_BLOCK;
    Add_Walk_Blocks(*root);
    if (finite_array != nullptr) VYR_FREE(finite_array);
    if (infinite_array != nullptr) VYR_FREE(infinite_array);
}

// ---- Priority queue ----

Priority_Queue* Create_Priority_Queue(int capacity) {
    Priority_Queue* queue =
        static_cast<Priority_Queue*>(VYR_MALLOC(sizeof(Priority_Queue), "priority queue"));
    queue->Count = 0;
    queue->Capacity = capacity;
    queue->Entries = static_cast<Queue_Entry*>(
        VYR_MALLOC(capacity * static_cast<int>(sizeof(Queue_Entry)), "priority queue"));
    return queue;
}

void Destroy_Priority_Queue(Priority_Queue* queue) {
    if (queue == nullptr) return;
    VYR_FREE(queue->Entries);
    VYR_FREE(queue);
}

void Create_Frame_Queue() { Scene_Priority_Queue = Create_Priority_Queue(FRAME_QUEUE_CAPACITY); }

void Destroy_Frame_Queue() {
    Destroy_Priority_Queue(Scene_Priority_Queue);
    Scene_Priority_Queue = nullptr;
}

namespace {

// The bodies of Insert_Priority_Queue and Pop_Priority_Queue, inlined into
// the walk, with the queue's count in count: the walk keeps it in a local,
// so that it can stay in a register, and brings the queue's own Count up to
// date when the queue grows or refuses an entry, and when it ends. The walk
// counts the insertions of a block's children together (Counted false).
template <bool Counted = true>
inline void Queue_Insert(Priority_Queue* queue, int& count, double depth, BBox_Node* node) {
    int slot = ++count;
    if (Counted) Stats[STAT_PQUEUE_INSERTIONS]++;
    if (slot >= queue->Capacity) {
        queue->Count = slot;
        if (slot > LARGEST_QUEUE_COUNT) {
            queue->Count = --count;
            Error("Priority queue overflow.");
        }
        queue->Capacity *= 2;
        Stats[STAT_PQUEUE_GROWTHS]++;
        queue->Entries = static_cast<Queue_Entry*>(
            VYR_REALLOC(queue->Entries, queue->Capacity * static_cast<int>(sizeof(Queue_Entry)),
                        "priority queue"));
    }
    // The sift of the heap with a hole: the entries met move down (or up)
    // and the new one is written once, where the swaps would have left it.
    Queue_Entry* entries = queue->Entries;
    while (slot > 1 && entries[slot / 2].Depth > depth) {
        entries[slot] = entries[slot / 2];
        slot /= 2;
    }
    entries[slot] = {depth, node};
}

inline void Queue_Pop(Priority_Queue* queue, int& count, double* depth, BBox_Node** node) {
    if (count == 0) Error("priority queue is empty.");
    Queue_Entry* entries = queue->Entries;
    *depth = entries[1].Depth;
    *node = entries[1].Node;
    const Queue_Entry last = entries[count--];
    int slot = 1;
    while (2 * slot <= count) {
        int child = 2 * slot;
        // Ties go to the right child. Taken without a branch, which no
        // predictor guesses; the slot after the last is inside the array
        // (the count stays below the capacity), and is not taken.
        child += (child + 1 <= count) & !(entries[child].Depth < entries[child + 1].Depth);
        if (!(last.Depth > entries[child].Depth)) break;
        entries[slot] = entries[child];
        slot = child;
    }
    entries[slot] = last;
}

}  // namespace

void Insert_Priority_Queue(Priority_Queue* queue, double depth, BBox_Node* node) {
    Queue_Insert(queue, queue->Count, depth, node);
}

void Pop_Priority_Queue(Priority_Queue* queue, double* depth, BBox_Node** node) {
    Queue_Pop(queue, queue->Count, depth, node);
}

// ---- Walk ----

void Init_Ray_Info(const Ray* ray, Ray_Info* info) {
    for (int axis = 0; axis < 3; axis++) {
        const double d = ray->Direction[axis];
        info->Origin[axis] = ray->Origin[axis];
        info->Nonzero[axis] = d != 0.0;
        if (info->Nonzero[axis]) {
            info->Inverse_Direction[axis] = 1.0 / d;
            info->Positive[axis] = d > 0.0;
        }
    }
}

namespace {

// The slab test of Test_And_Enqueue_Node for a finite node, counted: whether
// the ray enters the box, at entry.
inline bool Enters_Box(const BBox& box, const Ray_Info* info, double* entry) {
    Stats[STAT_BBOX_TESTS]++;
    double tmin = -BOUND_HUGE, tmax = BOUND_HUGE;
    for (int axis = 0; axis < 3; axis++) {
        const double origin = info->Origin[axis];
        if (!info->Nonzero[axis]) {
            const double upper =
                static_cast<double>(box.Lower[axis]) + static_cast<double>(box.Lengths[axis]);
            if (origin < box.Lower[axis] || origin > upper) return false;
            continue;
        }
        const double inverse = info->Inverse_Direction[axis];
        const double t1 = (box.Lower[axis] - origin) * inverse;
        const double t2 = t1 + box.Lengths[axis] * inverse;
        const double near = info->Positive[axis] ? t1 : t2;
        const double far = info->Positive[axis] ? t2 : t1;
        tmin = near > tmin ? near : tmin;
        tmax = far < tmax ? far : tmax;
    }
    // Each axis only narrows the interval, so one test after all three
    // misses exactly where a test after each axis would.
    if (tmax < SLAB_EXIT_EPSILON || tmin > tmax) return false;
    Stats[Successes_Of(STAT_BBOX_TESTS)]++;
    *entry = tmin;
    return true;
}

// Test_And_Enqueue_Node with the queue's count in count (see Queue_Insert).
inline void Test_And_Enqueue(Priority_Queue* queue, int& count, BBox_Node* node, const BBox& box,
                             const Ray_Info* info) {
    if (node->Infinite) {
        Queue_Insert(queue, count, INFINITE_NODE_DEPTH, node);
        return;
    }
    double tmin;
    if (!Enters_Box(box, info, &tmin)) return;
    // What the walk reads when it pops the node: its children array and the
    // children after it, or the object of a leaf. The addresses are summed
    // as integers: a node without a link has none to offset.
    const uintptr_t next = reinterpret_cast<uintptr_t>(node->Link);
    __builtin_prefetch(reinterpret_cast<const void*>(next));
    __builtin_prefetch(reinterpret_cast<const void*>(next + 64));
    __builtin_prefetch(reinterpret_cast<const void*>(next + 128));
    __builtin_prefetch(reinterpret_cast<const void*>(next + 192));
    Queue_Insert(queue, count, tmin, node);
}

}  // namespace

void Test_And_Enqueue_Node(Priority_Queue* queue, BBox_Node* node, const BBox& box,
                           const Ray_Info* info) {
    Test_And_Enqueue(queue, queue->Count, node, box, info);
}

namespace {

// Object_Is_Visible of an object with these flags.
inline bool Flags_Are_Visible(uint32_t flags, int shadow_flag) {
    bool visible;
    if (Photon_Pass_Active)
        visible = !(flags & FLAG_NO_SHADOW);
    else
        visible = !((flags & FLAG_NO_IMAGE) && Reflection_Ray_Flag != 1) &&
                  !((flags & FLAG_NO_REFLECTION) && Reflection_Ray_Flag != 0);
    return visible || (shadow_flag && !(flags & FLAG_NO_SHADOW));
}

}  // namespace

bool Object_Is_Visible(const Object* object, int shadow_flag) { return Flags_Are_Visible(object->Flags, shadow_flag); }

namespace {

// The lanes of the children's slab tests: four doubles with AVX, two with
// SSE2 (the compiler's vector extensions), one elsewhere. Every lane does
// the arithmetic of Test_And_Enqueue_Node, so all give the same results.
// Load_Row widens LANES floats of a row to doubles (exactly); Lane_Mask
// gathers the lanes of a comparison into bits.
#if defined(__AVX__)
constexpr int LANES = 4;
typedef double Double_Lanes __attribute__((vector_size(32)));
typedef long long Mask_Lanes __attribute__((vector_size(32)));
inline Double_Lanes Load_Row(const float* row) {
    return Double_Lanes(_mm256_cvtps_pd(_mm_loadu_ps(row)));
}
inline unsigned Lane_Mask(Mask_Lanes set) {
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(__m256i(set))));
}
#elif defined(__SSE2__)
constexpr int LANES = 2;
typedef double Double_Lanes __attribute__((vector_size(16)));
typedef long long Mask_Lanes __attribute__((vector_size(16)));
inline Double_Lanes Load_Row(const float* row) {
    const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    return Double_Lanes(_mm_cvtps_pd(_mm_castsi128_ps(two)));
}
inline unsigned Lane_Mask(Mask_Lanes set) {
    return static_cast<unsigned>(_mm_movemask_pd(_mm_castsi128_pd(__m128i(set))));
}
#else
constexpr int LANES = 1;
typedef double Double_Lanes;
typedef bool Mask_Lanes;
inline Double_Lanes Load_Row(const float* row) { return *row; }
inline unsigned Lane_Mask(bool set) { return set; }
#endif

// Ray kinds of the children's tests: bits 0 to 2 are the ray's Positive
// flags on the three axes, for rays with a direction on every axis;
// ANY_RAY takes the flags (and the axes without direction) from the ray.
constexpr int ANY_RAY = 8;

// The ray's origin and inverse direction on each axis in every lane, made
// once per walk.
struct Ray_Lanes {
    Double_Lanes origin[3];
    Double_Lanes inverse[3];
};

inline Ray_Lanes Ray_Lanes_Of(const Ray_Info* info) {
    Ray_Lanes lanes;
    for (int axis = 0; axis < 3; axis++) {
        lanes.origin[axis] = Double_Lanes{} + info->Origin[axis];
        lanes.inverse[axis] = Double_Lanes{} + (info->Nonzero[axis] ? info->Inverse_Direction[axis] : 0.0);
    }
    return lanes;
}

// The slab test of children base..base+LANES-1 from the rows of a walk
// block, as Test_And_Enqueue_Node does it: bit k of the result is set when
// child base+k is entered, at entry[k].
template <int Kind>
inline unsigned Test_Child_Rows(const float* rows, int padded, int base, const Ray_Info* info,
                                const Ray_Lanes& ray, double entry[LANES]) {
    Double_Lanes tmin = Double_Lanes{} - BOUND_HUGE, tmax = Double_Lanes{} + BOUND_HUGE;
    Mask_Lanes outside{};
    for (int axis = 0; axis < 3; axis++) {
        const Double_Lanes origin = ray.origin[axis];
        const Double_Lanes lower = Load_Row(rows + axis * padded + base);
        const Double_Lanes length = Load_Row(rows + (3 + axis) * padded + base);
        if (Kind == ANY_RAY && !info->Nonzero[axis]) {
            const Double_Lanes upper = lower + length;
            outside |= (origin < lower) | (origin > upper);
            continue;
        }
        const Double_Lanes inverse = ray.inverse[axis];
        const Double_Lanes t1 = (lower - origin) * inverse;
        const Double_Lanes t2 = t1 + length * inverse;
        const bool positive = Kind == ANY_RAY ? info->Positive[axis] != 0 : (Kind & (1 << axis)) != 0;
        const Double_Lanes near = positive ? t1 : t2;
        const Double_Lanes far = positive ? t2 : t1;
        tmin = near > tmin ? near : tmin;
        tmax = far < tmax ? far : tmax;
    }
    std::memcpy(entry, &tmin, sizeof tmin);
    return Lane_Mask(outside | (tmax < SLAB_EXIT_EPSILON) | (tmin > tmax)) ^ ((1u << LANES) - 1);
}

// Starts reading what the walk reads when it takes the entry: the two cache
// lines from the one the reference points into (the rows and references of
// a block of up to four children; a sphere's record, which may cross into
// the next line; a node or an object).
inline void Prefetch_Walk_Target(uintptr_t reference) {
    const char* line = reinterpret_cast<const char*>(reference & ~(CACHE_LINE - 1));
    __builtin_prefetch(line);
    __builtin_prefetch(line + CACHE_LINE);
}

// Test_And_Enqueue_Node for every child of a walk block (none of them
// infinite), in order, with the same arithmetic, counts and insertions,
// LANES children at a time; the entries queued are the children's walk
// references. Padded is the block's padded count when known where the
// function is compiled (blocks of up to four and of five to eight
// children), else 0.
template <int Kind, int Padded>
__attribute__((always_inline)) inline void Enqueue_Walk_Block(Priority_Queue* queue, int& count, const char* block,
                                                              int n, const Ray_Info* info, const Ray_Lanes& ray) {
    const int padded = Padded > 0 ? Padded : Padded_Entries(n);
    const float* rows = Walk_Block_Rows(block);
    const uintptr_t* references = Walk_Block_References(block, padded);
    if constexpr (Padded > 0) {
        // All the children's tests first, which do not wait for each other,
        // then the insertions in the children's order.
        double entry[Padded];
        unsigned entered = 0;
        for (int base = 0; base < Padded; base += LANES)
            entered |= Test_Child_Rows<Kind>(rows, Padded, base, info, ray, entry + base) << base;
        // Padding lanes are never entered.
        entered &= (1u << n) - 1;
        const int successes = __builtin_popcount(entered);
        for (; entered != 0; entered &= entered - 1) {
            const int child = __builtin_ctz(entered);
            const uintptr_t reference = references[child];
            Prefetch_Walk_Target(reference);
            Queue_Insert<false>(queue, count, entry[child], reinterpret_cast<BBox_Node*>(reference));
        }
        Stats[STAT_BBOX_TESTS] += n;
        Stats[Successes_Of(STAT_BBOX_TESTS)] += successes;
        Stats[STAT_PQUEUE_INSERTIONS] += successes;
        return;
    }
    int successes = 0;
    for (int base = 0; base < padded; base += LANES) {
        double entry[LANES];
        unsigned hits = Test_Child_Rows<Kind>(rows, padded, base, info, ray, entry);
        // Padding lanes are never entered.
        if (base + LANES > n) hits &= (1u << (n > base ? n - base : 0)) - 1;
        successes += __builtin_popcount(hits);
        for (; hits != 0; hits &= hits - 1) {
            const int lane = __builtin_ctz(hits);
            const uintptr_t reference = references[base + lane];
            Prefetch_Walk_Target(reference);
            Queue_Insert<false>(queue, count, entry[lane], reinterpret_cast<BBox_Node*>(reference));
        }
    }
    Stats[STAT_BBOX_TESTS] += n;
    Stats[Successes_Of(STAT_BBOX_TESTS)] += successes;
    Stats[STAT_PQUEUE_INSERTIONS] += successes;
}

// Enqueue_Walk_Block for a block of n children, the common ones of up to
// four and of five to eight compiled with their layout known.
template <int Kind>
__attribute__((always_inline)) inline void Enqueue_Any_Walk_Block(Priority_Queue* queue, int& count,
                                                                  const char* block, int n, const Ray_Info* info,
                                                                  const Ray_Lanes& ray) {
    if (n <= 4)
        Enqueue_Walk_Block<Kind, 4>(queue, count, block, n, info, ray);
    else if (n <= 8)
        Enqueue_Walk_Block<Kind, 8>(queue, count, block, n, info, ray);
    else
        Enqueue_Walk_Block<Kind, 0>(queue, count, block, n, info, ray);
}

// The walk of Intersect_BBox_Tree, for rays of the kind (see ANY_RAY), so
// that the children's tests are compiled into it.
template <int Kind>
int Walk_Tree(BBox_Node* root, const Ray* ray, const Ray_Info* info, Intersection* best, Object** object,
              int shadow_flag) {
    Priority_Queue* queue = Scene_Priority_Queue;
    int count = 0;
    const Ray_Lanes ray_lanes = Ray_Lanes_Of(info);
    int result = 0;
    // The root is tested and counted as Test_And_Enqueue_Node would queue
    // it; the empty queue would hand it straight back, as it was, so it is
    // taken at once (walk tag 0: the entry is the node itself).
    double depth = INFINITE_NODE_DEPTH;
    BBox_Node* entry = root;
    bool more = root->Infinite || Enters_Box(root->Box, info, &depth);
    if (more) Stats[STAT_PQUEUE_INSERTIONS]++;
    for (; more; more = count > 0 && (Queue_Pop(queue, count, &depth, &entry), true)) {
        if (best->Depth < depth) break;
        const uintptr_t reference = reinterpret_cast<uintptr_t>(entry);
        const char* target = reinterpret_cast<const char*>(reference & ~WALK_TAG_MASK);
        Object* candidate;
        Intersection local;
        bool found;
        switch (reference & WALK_TAG_MASK) {
        case WALK_BLOCK:
            Enqueue_Any_Walk_Block<Kind>(queue, count, Walk_Block_Of(reference),
                                         Walk_Block_Entries_Of(reference), info, ray_lanes);
            continue;
        case WALK_SPHERE: {
            const Walk_Sphere* sphere = reinterpret_cast<const Walk_Sphere*>(target);
            if (!Flags_Are_Visible(sphere->Flags, shadow_flag)) continue;
            candidate = sphere->Sphere_Object;
            found = Nearest_Plain_Sphere_Hit(sphere->Sphere_Object, sphere->Centre, sphere->Radius_Squared,
                                             ray, &local);
            break;
        }
        case WALK_OBJECT:
            candidate = reinterpret_cast<Object*>(const_cast<char*>(target));
            if (!Object_Is_Visible(candidate, shadow_flag)) continue;
            found = Intersect_Object(&local, candidate, ray) != 0;
            break;
        default: {
            const BBox_Node* node = reinterpret_cast<const BBox_Node*>(target);
            if (node->Walk_Block != nullptr) {
                Enqueue_Any_Walk_Block<Kind>(queue, count, node->Walk_Block, node->Entries, info, ray_lanes);
                continue;
            }
            if (node->Entries > 0) {
                for (int i = 0; i < node->Entries; i++) {
                    BBox_Node* child = Node_Children(node)[i];
                    Test_And_Enqueue(queue, count, child, child->Box, info);
                }
                continue;
            }
            candidate = Node_Object(node);
            if (!Object_Is_Visible(candidate, shadow_flag)) continue;
            found = Is_Plain_Sphere(candidate)
                        ? Nearest_Plain_Sphere_Hit(static_cast<Sphere*>(candidate), ray, &local)
                        : Intersect_Object(&local, candidate, ray) != 0;
        }
        }
        if (found && local.Depth < best->Depth) {
            *best = local;
            *object = candidate;
            result = 1;
        }
    }
    queue->Count = count;
    return result;
}

typedef int (*Walk_Function)(BBox_Node*, const Ray*, const Ray_Info*, Intersection*, Object**, int);
// By the ray's direction signs, for rays with a direction on every axis.
constexpr Walk_Function Walk_Tree_By_Signs[8] = {Walk_Tree<0>, Walk_Tree<1>, Walk_Tree<2>, Walk_Tree<3>,
                                                 Walk_Tree<4>, Walk_Tree<5>, Walk_Tree<6>, Walk_Tree<7>};

}  // namespace

int Intersect_BBox_Tree(BBox_Node* root, const Ray* ray, Intersection* best, Object** object,
                        int shadow_flag) {
    if (root == nullptr) return 0;
    Ray_Info info;
    Init_Ray_Info(ray, &info);
    Stats[STAT_PQUEUE_WALKS]++;
    const Walk_Function walk =
        info.Nonzero[0] && info.Nonzero[1] && info.Nonzero[2]
            ? Walk_Tree_By_Signs[info.Positive[0] | info.Positive[1] << 1 | info.Positive[2] << 2]
            : Walk_Tree<ANY_RAY>;
    return walk(root, ray, &info, best, object, shadow_flag);
}
