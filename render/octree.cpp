// The radiosity sample cache and its file. Cell regions are tested in double
// precision: coordinates are shifted by 1e7, which leaves a float too few
// bits for small cells.
#include "render/octree.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "render/radiosit.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Keeps radiosity samples in a sparse octree and carries the level-1 ones between runs in a text
// file. A sample's position and radius pick a cell whose widened region holds its whole extent;
// insertion grows the root upward until it covers that cell, then adds missing nodes down to it. A
// lookup descends through widened regions that hold the query point and hands matching blocks to a
// visitor. Loading works out cells afresh from the current error bound, so that setting must be in
// place first. The tree owns its nodes and blocks until it is freed.
Octree_Node* Radiosity_Cache;
vyr_base::OStream* Radiosity_Cache_Stream;

namespace {

// Cell indices and the region test must use the same shift. With side 1, coordinate -3 falls in
// cell 9999997, so indices stay positive for ordinary scenes.
constexpr double COORDINATE_SHIFT = 1.0e7;
// Leaves room below the int32_t limit of 2147483647, also for the neighbour at index + 1.
constexpr double LARGEST_CELL_INDEX = 1.0e9;
// Cells are sized in floats: a sample of a cache file farther out than this
// (or with a radius this large) is no sample of any scene.
constexpr double LARGEST_SAMPLE_EXTENT = 1.0e30;

// A unit vector component as a byte: 0 for -1, 127 for 0, 254 for +1.
int Component_Byte(double v) { return static_cast<int>((v + 1.0) * 0.5 * 254.0 + 0.499999); }

double Byte_Component(unsigned int b) { return 2.0 * b / 254.0 - 1.0; }

// Size is not compared: callers must bring both ids to the same level first.
bool Same_Cell(const Octree_Id& a, const Octree_Id& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// floor(c / 2) also below 0.
int32_t Half_Floor(int32_t c) { return c >= 0 ? c / 2 : -((1 - c) / 2); }

// Zeroing leaves Values and all Kids null, which the traversals and Octree_Insert take as absent.
Octree_Node* New_Node(const Octree_Id& id) {
    auto* node = static_cast<Octree_Node*>(VYR_MALLOC(sizeof(Octree_Node), "octree node"));
    std::memset(node, 0, sizeof *node);
    node->Id = id;
    return node;
}

// A number of a sample line that the octree can hold: finite (NaN fails)
// and within the float range its cells are sized in.
bool Usable_Sample_Number(double value) { return std::fabs(value) <= LARGEST_SAMPLE_EXTENT; }

// The hex field of a sample line as a unit vector; false unless it holds
// three bytes.
bool Parse_Unit_Vector(const char* text, Vector& v) {
    unsigned int b[3];
    if (std::sscanf(text, "%02x%02x%02x", &b[0], &b[1], &b[2]) != 3) return false;
    v = Vector{Byte_Component(b[0]), Byte_Component(b[1]), Byte_Component(b[2])};
    const double length = VLength(v);
    // The text 7f7f7f decodes to exactly zero on each axis and has no direction to normalise.
    if (length == 0.0) return false;
    // Bytes are coarse, and ff even decodes to about 1.008, so the length is brought back to 1.
    v = VScale(v, 1.0 / length);
    return true;
}

}  // namespace

double Octree_Cell_Side(int32_t size) {
    // 2^(size - 127) built from its exponent bits: this runs for every cell a
    // lookup tests. Sizes come from float exponents, so the double is normal.
    const uint64_t bits = static_cast<uint64_t>(size - 127 + 1023) << 52;
    double side;
    std::memcpy(&side, &bits, sizeof side);
    return side;
}

// Uses the corners of the cube around the sample's sphere, so a query point within the radius also
// lies in the chosen cell's widened region.
Octree_Id Octree_Index(const Vector& point, double radius) {
    const Vector r{radius, radius, radius};
    return Octree_Cell_Of_Extent(VSub(point, r), VAdd(point, r));
}

// Starts with a side no larger than the extent, as a widened region is two sides wide. An extent
// of 0.6 starts at side 0.5, whose regions span 1.0, and moves to larger cells only if none of the
// candidates fits.
Octree_Id Octree_Cell_Of_Extent(const Vector& minimum, const Vector& maximum) {
    float extent = static_cast<float>(maximum.x - minimum.x);
    extent = std::fmax(extent, static_cast<float>(maximum.y - minimum.y));
    extent = std::fmax(extent, static_cast<float>(maximum.z - minimum.z));
    uint32_t bits;
    std::memcpy(&bits, &extent, sizeof bits);
    bits &= 0xFF800000u;  // the largest power of two not above the extent
    float side;
    std::memcpy(&side, &bits, sizeof side);
    // A zero extent, or one too small for a normal float, has no exponent to use and starts with a
    // unit cell.
    if (side == 0.0f) side = 1.0f;
    // Doubles the side until the indices fit. Near the origin 1e7 / 0.0078125 is 1.28e9, too
    // large, while 0.015625 gives 6.4e8, so cells there are never smaller than 0.015625.
    const double m = std::fmax(std::fabs(minimum.x), std::fmax(std::fabs(minimum.y), std::fabs(minimum.z)));
    while ((m + COORDINATE_SHIFT) / side > LARGEST_CELL_INDEX) side *= 2.0f;
    // The side may have doubled since the bits were taken, and its exponent becomes the Size.
    std::memcpy(&bits, &side, sizeof bits);
    Octree_Id base{static_cast<int32_t>(std::floor((minimum.x + COORDINATE_SHIFT) / side)),
                   static_cast<int32_t>(std::floor((minimum.y + COORDINATE_SHIFT) / side)),
                   static_cast<int32_t>(std::floor((minimum.z + COORDINATE_SHIFT) / side)),
                   static_cast<int32_t>((bits >> 23) & 0xFF)};
    for (;;) {
        // The minimum lies in the base cell, but the region of the next cell up begins half a side
        // into it and reaches further towards the maximum, so both are tried on each axis.
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 2; j++)
                for (int k = 0; k < 2; k++) {
                    const Octree_Id candidate{base.x + i, base.y + j, base.z + k, base.Size};
                    if (Octree_Node_Near(minimum, candidate) && Octree_Node_Near(maximum, candidate))
                        return candidate;
                }
        // With the minimum 0.4 sides into its cell and the maximum at 2.3, the base region ends at
        // 1.5 and the next starts at 0.5: neither holds both, so cells of twice the side are
        // tried.
        base = Octree_Parent_Id(base);
    }
}

Octree_Id Octree_Parent_Id(const Octree_Id& id) {
    // Rounding down keeps siblings together below zero too: cells -4 and -3 both have parent -2,
    // where plain division would send -3 to -1.
    return Octree_Id{Half_Floor(id.x), Half_Floor(id.y), Half_Floor(id.z), id.Size + 1};
}

// The low bits tell which half of the parent the cell takes on each axis, also for negative
// indices. Cell (5, 2, 7) gets slot 4 + 0 + 1 = 5.
int Octree_Slot(const Octree_Id& id) { return (id.x & 1) * 4 + (id.y & 1) * 2 + (id.z & 1); }

bool Octree_Node_Near(const Vector& point, const Octree_Id& id) {
    const double side = Octree_Cell_Side(id.Size);
    const double p[3] = {point.x, point.y, point.z};
    const int32_t c[3] = {id.x, id.y, id.z};
    for (int a = 0; a < 3; a++) {
        // For side 1 and cell 10000000 the region runs from -0.5 up to, but not including, 1.5.
        const double low = c[a] * side - COORDINATE_SHIFT - 0.5 * side;
        if (p[a] < low || p[a] >= low + 2.0 * side) return false;
    }
    return true;
}

// The root must not be null. The old tree hangs unchanged below the new root, so existing nodes
// and blocks stay where they are.
void Octree_Grow_Root(Octree_Node*& root) {
    Octree_Node* node = New_Node(Octree_Parent_Id(root->Id));
    node->Kids[Octree_Slot(root->Id)] = root;
    root = node;
}

void Octree_Add_Block(Octree_Block*& list, Octree_Block* block) {
    // Overwrites Next, so the block must not be in another list.
    block->Next = list;
    list = block;
}

// The tree takes over the block, which Octree_Free_Node later releases with VYR_FREE.
void Octree_Insert(Octree_Node*& root, Octree_Block* block, const Octree_Id& id) {
    if (root == nullptr) root = New_Node(id);
    while (root->Id.Size < id.Size) Octree_Grow_Root(root);
    Octree_Id a = id;
    while (a.Size < root->Id.Size) a = Octree_Parent_Id(a);
    // Root and cell climb in step until they meet: indices 4 and 7 on an axis become 2 and 3, then
    // both 1.
    while (!Same_Cell(a, root->Id)) {
        Octree_Grow_Root(root);
        a = Octree_Parent_Id(a);
    }
    Octree_Node* node = root;
    while (node->Id.Size > id.Size) {
        // An id holds no path down, so the ancestor one level below node is found by climbing from
        // the target again.
        Octree_Id ancestor = id;
        while (ancestor.Size < node->Id.Size - 1) ancestor = Octree_Parent_Id(ancestor);
        // A reference, so that a new node is linked into its parent by the assignment.
        Octree_Node*& child = node->Kids[Octree_Slot(ancestor)];
        if (child == nullptr) child = New_Node(ancestor);
        node = child;
    }
    Octree_Add_Block(node->Values, block);
}

// Skipping a child whose region misses the point loses nothing below it, because a cell's widened
// region lies wholly inside its parent's. The node must not be null, unlike in
// Octree_Traverse_All.
bool Octree_Traverse_Near(Octree_Node* node, const Vector& point, int level, Octree_Visitor visitor, void* info) {
    for (Octree_Node* child : node->Kids)
        if (child != nullptr && Octree_Node_Near(point, child->Id) &&
            !Octree_Traverse_Near(child, point, level, visitor, info))
            return false;
    for (Octree_Block* block = node->Values; block != nullptr; block = block->Next)
        if (block->Bounce_Depth == static_cast<int16_t>(level) && !visitor(block, info)) return false;
    return true;
}

bool Octree_Traverse_All(Octree_Node* node, Octree_Visitor visitor, void* info) {
    if (node == nullptr) return true;
    for (Octree_Node* child : node->Kids)
        if (child != nullptr && !Octree_Traverse_All(child, visitor, info)) return false;
    for (Octree_Block* block = node->Values; block != nullptr; block = block->Next)
        if (!visitor(block, info)) return false;
    return true;
}

// Other levels return 1 as well, since 0 would end the save early. Gradients are not written.
int Octree_Write_Block(Octree_Block* block, void* stream) {
    if (block->Bounce_Depth != 1) return 1;
    const Vector& n = block->Normal;
    const Vector& d = block->To_Nearest_Surface;
    // The order of the fields must match the sscanf in Octree_Load, which expects all eleven.
    static_cast<vyr_base::OStream*>(stream)->Printf(
        "C%d\t%g\t%g\t%g\t%02x%02x%02x\t%.4f\t%.4f\t%.4f\t%g\t%g\t%02x%02x%02x\n", 1, block->Point.x,
        block->Point.y, block->Point.z, Component_Byte(n.x), Component_Byte(n.y), Component_Byte(n.z),
        block->Illuminance.Red, block->Illuminance.Green, block->Illuminance.Blue, block->Harmonic_Mean_Distance,
        block->Nearest_Distance, Component_Byte(d.x), Component_Byte(d.y), Component_Byte(d.z));
    return 1;
}

bool Octree_Save(Octree_Node* root, vyr_base::OStream* stream) {
    if (stream == nullptr) {
        Warning(0, "Bad radiosity cache file handle");
        return false;
    }
    return Octree_Traverse_All(root, Octree_Write_Block, stream);
}

// Adds to whatever Radiosity_Cache already holds. Ill-formed lines are skipped, and a file without
// samples is reported but still returns true.
bool Octree_Load(vyr_base::IStream* stream) {
    if (stream == nullptr) return false;
    Radiosity_Gather_Count = 0;
    Radiosity_Gather_Sum = RGB_Colour{0.0f, 0.0f, 0.0f};
    Radiosity_Settings_Rec& settings = Current_Options.Radiosity_Settings;
    // OStream::Printf writes at most 1023 characters, so no line of ours is
    // longer than this buffer holds.
    char line[1024];
    int loaded = 0;
    while (!stream->ReadLine(line, sizeof line).Failed() && !std::feof(stream->File())) {
        if (line[0] == 'C') {
            int level;
            Vector point, normal, to_nearest;
            float red, green, blue, harmonic, nearest;
            // Each holds the 15 characters the format allows and the terminator.
            char normal_text[16], direction_text[16];
            if (std::sscanf(line, "C%d %lf %lf %lf %15s %f %f %f %f %f %15s", &level, &point.x, &point.y,
                            &point.z, normal_text, &red, &green, &blue, &harmonic, &nearest,
                            direction_text) != 11)
                continue;
            if (!Parse_Unit_Vector(normal_text, normal) || !Parse_Unit_Vector(direction_text, to_nearest)) continue;
            // Lines with numbers no sample has (a file written by a scene)
            // are skipped, as ill-formed lines are.
            const double radius = harmonic * settings.Set_Error_Bound;
            bool usable = Usable_Sample_Number(radius);
            for (const double number : {point.x, point.y, point.z, static_cast<double>(red),
                                        static_cast<double>(green), static_cast<double>(blue),
                                        static_cast<double>(nearest)})
                usable = usable && Usable_Sample_Number(number);
            if (!usable) continue;
            // Allocated only after every check has passed, so a skipped line leaves nothing to
            // free.
            auto* block = static_cast<Octree_Block*>(VYR_MALLOC(sizeof(Octree_Block), "octree node from file"));
            // Leaves the gradients, which the file lacks, at zero.
            std::memset(block, 0, sizeof *block);
            block->Point = point;
            block->Normal = normal;
            block->Illuminance = RGB_Colour{red, green, blue};
            block->Harmonic_Mean_Distance = harmonic;
            block->Nearest_Distance = nearest;
            block->To_Nearest_Surface = to_nearest;
            block->Bounce_Depth = static_cast<int16_t>(level);
            Octree_Insert(Radiosity_Cache, block, Octree_Index(point, radius));
            loaded++;
        } else if (line[0] == 'P') {
            settings.Pretrace_Complete = 1;
        } else if (line[0] == 'B') {
            // Stays out of the settings until it has parsed as a finite number.
            double brightness;
            if (std::sscanf(line, "B%lf", &brightness) == 1 && std::isfinite(brightness))
                settings.Brightness = brightness;
        }
    }
    if (loaded == 0)
        Possible_Error("Unable to read any values from the radiosity cache file.");
    else
        Debug_Info("Reloaded %d values from radiosity cache file.\n", loaded);
    return true;
}

void Octree_Free_Node(Octree_Node* node) {
    for (Octree_Node* child : node->Kids)
        if (child != nullptr) Octree_Free_Node(child);
    for (Octree_Block* block = node->Values; block != nullptr;) {
        // Read before the block is freed, as Next goes with it.
        Octree_Block* next = block->Next;
        VYR_FREE(block);
        block = next;
    }
    VYR_FREE(node);
}

void Octree_Free(Octree_Node*& root) {
    if (root != nullptr) Octree_Free_Node(root);
    // Lets the next Octree_Insert start a new tree and makes a second call harmless.
    root = nullptr;
}
