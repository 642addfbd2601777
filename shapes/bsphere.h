// The bounding-sphere tree of blobs: nodes, the bottom-up builder that sorts
// and cuts ranges of nodes at the least cost, sphere merging and teardown.
// Owns the build state (BSphere_Sort_Axis, BSphere_Max_Elements), which
// means something only while a tree is being built.
#pragma once
#include "geometry/vector.h"

struct Blob_Element;

// A node: Entries > 0 children in Children (owned by the node), or a leaf
// (Entries 0) bounding Element (owned by the blob). The child count is
// 32-bit: coincident elements, which no cut separates, can give a node more
// children than a 16-bit count holds.
struct BSphere_Node {
    int Entries;
    Vector Centre;
    double Radius_Squared;
    union {
        BSphere_Node** Children;
        Blob_Element* Element;
    };
};

// The axis (0 x, 1 y, 2 z) Compare_BSphere_Elements orders by during a build.
extern int BSphere_Sort_Axis;
// Capacity, in node pointers, of the node array of the build in progress.
extern int BSphere_Max_Elements;

// Builds a tree over the count leaves in elements[0..count-1] into *root.
// elements must have room for 2 × count pointers; the build may replace the
// array by a larger one (the caller frees whichever it ends with). Nothing
// is built for count 0 or less.
void Build_Bounding_Sphere_Tree(BSphere_Node** root, int count, BSphere_Node**& elements);
// One pass of the build over elements[first..last-1]: 1 when the range
// became one node (stored in *root and appended), 0 when it was cut into
// pieces appended behind the array's count nodes.
int Build_Bounding_Sphere_Node(BSphere_Node** root, BSphere_Node**& elements, int& count,
                               int first, int last);
// The smallest sphere around two spheres. The result may be sphere 1's own
// storage.
void Merge_Bounding_Spheres(Vector& centre, double& radius_squared, const Vector& centre1,
                            double radius_squared1, const Vector& centre2,
                            double radius_squared2);
// radii[i - min(from, to)] = squared radius of the sphere around the nodes
// from from to i, walking from from towards to (both included).
void Bounding_Sphere_Of_Range(BSphere_Node* const* elements, int from, int to, double* radii);
// -1, 0, 1 as a's centre lies below, within 1e-10 of, or above b's on
// BSphere_Sort_Axis.
int Compare_BSphere_Elements(const BSphere_Node* a, const BSphere_Node* b);
// Frees the node and every node below it; leaves' elements stay. Null
// allowed.
void Destroy_Bounding_Sphere_Tree(BSphere_Node* node);
