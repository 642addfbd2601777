// The radiosity sample cache: a sparse octree of cubic cells whose sides are
// powers of two, holding the cached samples, and the radiosity cache file
// that carries the level-1 samples, the pretrace state and the brightness
// from one run to the next. Owns the cache root and the cache stream.
#pragma once
#include <cstdint>

#include "geometry/vector.h"
#include "shell/file_stream.h"
#include "texture/texture_types.h"

// One cached sample. Gradients: d/dx of red, green, blue, then d/dy, then d/dz.
struct Octree_Block {
    Octree_Block* Next;
    Vector Point;
    Vector Normal;
    float Gradients[9];
    RGB_Colour Illuminance;
    float Harmonic_Mean_Distance;
    float Nearest_Distance;
    Vector To_Nearest_Surface;
    int16_t Bounce_Depth;
};

// A cell: side 2^(Size - 127); along each axis cell c covers
// [c*side - 1e7, c*side - 1e7 + side).
struct Octree_Id {
    int32_t x, y, z;
    int32_t Size;
};

struct Octree_Node {
    Octree_Id Id;
    Octree_Block* Values;  // newest first
    Octree_Node* Kids[8];  // slot (x & 1) * 4 + (y & 1) * 2 + (z & 1) of the child's id
};

// The cache (null while empty) and the cache file's stream (null when closed).
extern Octree_Node* Radiosity_Cache;
extern vyr_base::OStream* Radiosity_Cache_Stream;

// Called for one block with the caller's state; 0 stops the traversal.
using Octree_Visitor = int (*)(Octree_Block* block, void* info);

// The side of cells of the size.
double Octree_Cell_Side(int32_t size);
Octree_Id Octree_Index(const Vector& point, double radius);
// The smallest cell whose widened region (half a side further each way) holds
// both corners.
Octree_Id Octree_Cell_Of_Extent(const Vector& minimum, const Vector& maximum);
Octree_Id Octree_Parent_Id(const Octree_Id& id);
// The child slot the cell takes in its parent.
int Octree_Slot(const Octree_Id& id);
// Whether point lies in the widened region of the cell on all three axes
// (lower bound included, upper excluded).
bool Octree_Node_Near(const Vector& point, const Octree_Id& id);
void Octree_Insert(Octree_Node*& root, Octree_Block* block, const Octree_Id& id);
void Octree_Grow_Root(Octree_Node*& root);
void Octree_Add_Block(Octree_Block*& list, Octree_Block* block);
// Visits the blocks of the recursion level in node and in every descendant
// whose widened region holds point (node itself is not tested); false when a
// visitor stopped it.
bool Octree_Traverse_Near(Octree_Node* node, const Vector& point, int level, Octree_Visitor visitor, void* info);
// Visits every block, children in slot order before a node's own blocks.
bool Octree_Traverse_All(Octree_Node* node, Octree_Visitor visitor, void* info);
// Writes a level-1 block as a sample line to the stream (an OStream); always 1.
int Octree_Write_Block(Octree_Block* block, void* stream);
// Writes every level-1 sample; false with a warning when there is no stream.
bool Octree_Save(Octree_Node* root, vyr_base::OStream* stream);
// Reads a cache file into Radiosity_Cache; false only for a null stream.
bool Octree_Load(vyr_base::IStream* stream);
void Octree_Free_Node(Octree_Node* node);
void Octree_Free(Octree_Node*& root);
