// The bounding-sphere tree of blobs. The builder works in passes: each pass
// sorts a range of nodes along the axis their centres spread most on, cuts
// it where the summed squared radii of the pieces cost least, and appends a
// node per piece; the next pass groups the nodes just made, until one pass
// ends in a single node, the root.
#include "shapes/bsphere.h"

#include <cmath>
#include <new>

#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

int BSphere_Sort_Axis = 0;
int BSphere_Max_Elements = 0;

namespace {

// Centres closer than this on the sort axis compare equal.
constexpr double SORT_TOLERANCE = 1.0e-10;
// Ranges of at most this many nodes are never cut.
constexpr int MAX_UNCUT_RANGE = 4;

double Axis_Value(const BSphere_Node* node) { return node->Centre[BSphere_Sort_Axis]; }

// Sorts nodes[0..n-1] by Compare_BSphere_Elements with a merge sort. The
// tolerant comparison is not a strict weak ordering, so a sort that relies
// on one (std::sort, a quicksort) could run out of bounds; a merge only
// ever chooses between two heads and stays in bounds whatever it answers.
// Nodes that compare equal keep their order.
void Sort_Nodes(BSphere_Node** nodes, int n) {
    if (n < 2) return;
    BSphere_Node** buffer = static_cast<BSphere_Node**>(
        VYR_MALLOC_ARRAY(n, sizeof(BSphere_Node*), "blob bounding hierarchy"));
    BSphere_Node** from = nodes;
    BSphere_Node** to = buffer;
    for (int width = 1; width < n; width *= 2) {
        for (int low = 0; low < n; low += 2 * width) {
            const int middle = low + width < n ? low + width : n;
            const int high = low + 2 * width < n ? low + 2 * width : n;
            int left = low, right = middle, out = low;
            while (left < middle && right < high)
                to[out++] = Compare_BSphere_Elements(from[right], from[left]) < 0 ? from[right++]
                                                                                  : from[left++];
            while (left < middle) to[out++] = from[left++];
            while (right < high) to[out++] = from[right++];
        }
        BSphere_Node** swap = from;
        from = to;
        to = swap;
    }
    if (from != nodes)
        for (int i = 0; i < n; i++) nodes[i] = from[i];
    VYR_FREE(buffer);
}

// The axis on which the centres of nodes[first..last-1] spread most; ties
// keep x before y before z.
int Widest_Axis(BSphere_Node* const* nodes, int first, int last) {
    Vector low{2.0e10, 2.0e10, 2.0e10}, high{-2.0e10, -2.0e10, -2.0e10};
    for (int i = first; i < last; i++)
        for (int axis = 0; axis < 3; axis++) {
            const double value = nodes[i]->Centre[axis];
            if (value < low[axis]) low[axis] = value;
            if (value > high[axis]) high[axis] = value;
        }
    const Vector extent = VSub(high, low);
    int axis = 0;
    if (extent.y > extent.x) axis = 1;
    if (extent.z > std::fmax(extent.x, extent.y)) axis = 2;
    return axis;
}

// Appends the node behind the array's count nodes, growing the array by
// half when it is full.
void Append_Node(BSphere_Node* node, BSphere_Node**& elements, int& count) {
    if (count >= BSphere_Max_Elements) {
        BSphere_Max_Elements = static_cast<int>(1.5 * BSphere_Max_Elements);
        Debug_Info("Reallocing elements to %d\n", BSphere_Max_Elements);
        elements = static_cast<BSphere_Node**>(VYR_REALLOC(
            elements, BSphere_Max_Elements * static_cast<int>(sizeof(BSphere_Node*)),
            "bounding slabs"));
    }
    elements[count++] = node;
}

// An inner node over nodes[first..last-1], its sphere merged child by child.
BSphere_Node* Make_Inner_Node(BSphere_Node* const* nodes, int first, int last) {
    const int n = last - first;
    BSphere_Node* node =
        new (VYR_MALLOC(sizeof(BSphere_Node), "blob bounding hierarchy")) BSphere_Node;
    node->Entries = n;
    node->Children = static_cast<BSphere_Node**>(
        VYR_MALLOC_ARRAY(n, sizeof(BSphere_Node*), "blob bounding hierarchy"));
    for (int i = 0; i < n; i++) node->Children[i] = nodes[first + i];
    node->Centre = nodes[first]->Centre;
    node->Radius_Squared = nodes[first]->Radius_Squared;
    for (int i = 1; i < n; i++)
        Merge_Bounding_Spheres(node->Centre, node->Radius_Squared, node->Centre,
                               node->Radius_Squared, nodes[first + i]->Centre,
                               nodes[first + i]->Radius_Squared);
    return node;
}

}  // namespace

int Compare_BSphere_Elements(const BSphere_Node* a, const BSphere_Node* b) {
    const double va = Axis_Value(a), vb = Axis_Value(b);
    if (va < vb - SORT_TOLERANCE) return -1;
    if (va > vb + SORT_TOLERANCE) return 1;
    return 0;
}

void Merge_Bounding_Spheres(Vector& centre, double& radius_squared, const Vector& centre1,
                            double radius_squared1, const Vector& centre2,
                            double radius_squared2) {
    const double distance = VDistance(centre1, centre2);
    const double r1 = std::sqrt(radius_squared1), r2 = std::sqrt(radius_squared2);
    if (r2 >= distance + r1) {
        centre = centre2;
        radius_squared = radius_squared2;
        return;
    }
    if (r1 >= distance + r2) {
        centre = centre1;
        radius_squared = radius_squared1;
        return;
    }
    const double w1 = ((r1 - r2) / distance + 1.0) * 0.5;
    const double w2 = ((r2 - r1) / distance + 1.0) * 0.5;
    const Vector merged = VAdd(VScale(centre1, w1), VScale(centre2, w2));
    const double radius = (distance + r1 + r2) * 0.5;
    centre = merged;
    radius_squared = radius * radius;
}

void Bounding_Sphere_Of_Range(BSphere_Node* const* elements, int from, int to, double* radii) {
    const int step = from < to ? 1 : -1;
    const int lowest = from < to ? from : to;
    Vector centre = elements[from]->Centre;
    double radius_squared = elements[from]->Radius_Squared;
    for (int i = from;; i += step) {
        Merge_Bounding_Spheres(centre, radius_squared, centre, radius_squared,
                               elements[i]->Centre, elements[i]->Radius_Squared);
        radii[i - lowest] = radius_squared;
        if (i == to) break;
    }
}

int Build_Bounding_Sphere_Node(BSphere_Node** root, BSphere_Node**& elements, int& count,
                               int first, int last) {
    const int n = last - first;
    BSphere_Sort_Axis = Widest_Axis(elements, first, last);
    if (n <= 0) return 1;
    Pump_Messages(1);
    Sort_Nodes(elements + first, n);

    // Costs: the squared radius of each prefix and each suffix, weighted by
    // the nodes in it.
    double* prefix = static_cast<double*>(
        VYR_MALLOC(n * static_cast<int>(sizeof(double)), "blob bounding hierarchy"));
    double* suffix = static_cast<double*>(
        VYR_MALLOC(n * static_cast<int>(sizeof(double)), "blob bounding hierarchy"));
    Bounding_Sphere_Of_Range(elements, first, last - 1, prefix);
    Bounding_Sphere_Of_Range(elements, last - 1, first, suffix);
    double best = suffix[0] * (n - 3);
    int cut = -1;
    for (int k = 0; k < n - 1; k++) {
        const double cost = (k + 1) * prefix[k] + (n - k - 1) * suffix[k + 1];
        if (cost < best) {
            best = cost;
            cut = first + k;
        }
    }
    VYR_FREE(prefix);
    VYR_FREE(suffix);

    if (n > MAX_UNCUT_RANGE && cut >= 0) {
        Build_Bounding_Sphere_Node(root, elements, count, first, cut + 1);
        Build_Bounding_Sphere_Node(root, elements, count, cut + 1, last);
        return 0;
    }
    BSphere_Node* node = Make_Inner_Node(elements, first, last);
    *root = node;
    Append_Node(node, elements, count);
    return 1;
}

void Build_Bounding_Sphere_Tree(BSphere_Node** root, int count, BSphere_Node**& elements) {
    if (count <= 0) return;
    BSphere_Max_Elements = 2 * count;
    int nodes = count;
    int first = 0, last = count;
    while (!Build_Bounding_Sphere_Node(root, elements, nodes, first, last)) {
        Pump_Messages(0);
        first = last;
        last = nodes;
    }
}

void Destroy_Bounding_Sphere_Tree(BSphere_Node* node) {
    if (node == nullptr) return;
    if (node->Entries > 0) {
        for (int i = 0; i < node->Entries; i++) Destroy_Bounding_Sphere_Tree(node->Children[i]);
        VYR_FREE(node->Children);
    }
    VYR_FREE(node);
}
