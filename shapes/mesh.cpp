// Triangle meshes: building (hash merging of repeated values, triangle
// set-up, box and bounding tree) and rendering (the nearest-first walk of the
// mesh's own tree through the shared queue, the triangle test, normals, uv,
// corner-texture weights, inside test by crossing count). Owns the three
// parse-time hash tables and Mesh_Queue.
#include "shapes/mesh.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "geometry/triangle.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/texture.h"

// Stores triangles as indices into vertex, normal and uv arrays and traces rays against them in
// the mesh's own space. The hash tables must exist before vertices, normals or uv pairs are added;
// Compute_Mesh_Triangle then fixes the corner order that Intersect_Mesh_Triangle depends on, and
// the box and tree follow once the triangle array is final. Mesh_Queue must be created before a
// mesh with a tree is traced. A hit carries a pointer to its triangle, from which the normal and
// uv slots work. Copies share Mesh_Data by reference count but have their own transform and
// textures.
const Object_Methods Mesh_Methods = {All_Mesh_Intersections,
                                     Inside_Mesh,
                                     Mesh_Normal,
                                     Mesh_UV_Coordinates,
                                     Copy_Mesh,
                                     Translate_Mesh,
                                     Rotate_Mesh,
                                     Scale_Mesh,
                                     Transform_Mesh,
                                     Invert_Mesh,
                                     Destroy_Mesh};

// One queue serves the tree walks of all meshes; Walk_Mesh_Tree empties it before use.
Priority_Queue* Mesh_Queue = nullptr;

namespace {

constexpr int HASH_BUCKETS = 1000;
constexpr double HASH_FACTOR_X = 326.0;
constexpr double HASH_FACTOR_Y = 694.7;
constexpr double HASH_FACTOR_Z = 1423.6;
constexpr double EQUAL_EPSILON = 1e-10;
// A size up to this can be doubled and still fit: 2 × 1073741822 = 2147483644 is within int32_t.
constexpr int32_t MAX_ARRAY_ENTRIES = 1073741822;
constexpr int MESH_QUEUE_SIZE = 256;
constexpr double PARALLEL_EPSILON = 1e-10;
// Both depth limits are applied in mesh space, before a depth is divided by the length of the
// local direction.
constexpr double MIN_DEPTH = 1e-6;
constexpr double MAX_DEPTH = 1e7;
constexpr double SMOOTH_EPSILON = 1e-10;

// Values merge only within one of the HASH_BUCKETS buckets of their key
// (Hash_Bucket) and within EQUAL_EPSILON per component; of several such
// stored values the newest wins. A table finds the candidates through a
// grid instead of walking the bucket: each component falls into a cell
// 2^-28 wide (3.7e-9, far more than the epsilon), or, from the magnitude on
// where no other value of its type lies that close (2^-9 for floats, 2^20
// for doubles), into a cell of its own bit pattern. A match then lies in the
// value's cell or in the neighbour cell on the side the epsilon reaches.
constexpr double CELL_SCALE = 268435456.0;                 // 2^28 cells a unit
// About 0.027 of a cell, well under half, so a value can reach across at most one side of its
// cell.
constexpr double CELL_REACH = EQUAL_EPSILON * CELL_SCALE * 1.01;  // with a margin
// Floats at 2^-9 are 2^-32 apart, about 2.3e-10 and more than twice the epsilon; doubles reach the
// same spacing at 2^20.
constexpr double FLOAT_OWN_CELL_FROM = 1.0 / 512.0;         // 2^-9
constexpr double DOUBLE_OWN_CELL_FROM = 1048576.0;          // 2^20
// Must be a power of two, since slots are picked by masking; doubling keeps it one.
constexpr uint32_t FIRST_SLOTS = 1024;
// A full block of float slots takes 65536 × 16 bytes = 1 MiB, so a growing table asks for more
// blocks and not for one ever larger allocation.
constexpr int SLOT_BLOCK_SHIFT = 16;  // slots are allocated in blocks of 2^16
constexpr uint32_t SLOT_BLOCK_MASK = (1u << SLOT_BLOCK_SHIFT) - 1;

// The stored values by the hash of their own cell, with linear probing,
// never more than half full. The caller's indices grow with every value
// stored, so the newest of several matches has the greatest index.
template <class Component, int N>
struct Merge_Table {
    // Key means nothing while Index is -1, so code that reads a slot tests Index first.
    struct Slot {
        Component Key[N];
        int32_t Index;  // in the caller's array; -1 for an empty slot
    };
    Slot** Blocks;
    uint32_t Mask;  // slot count - 1 (a power of two)
    int32_t Count;

    // Slot 70000 is entry 4464 of block 1, as 70000 − 65536 = 4464.
    Slot& At(uint32_t slot) { return Blocks[slot >> SLOT_BLOCK_SHIFT][slot & SLOT_BLOCK_MASK]; }
};

using Vector_Table = Merge_Table<float, 3>;
using UV_Table = Merge_Table<double, 2>;

// The stored indices point into one mesh's arrays, so a new mesh needs fresh tables.
Vector_Table* Vertex_Hash_Table = nullptr;
Vector_Table* Normal_Hash_Table = nullptr;
UV_Table* UV_Hash_Table = nullptr;

Mesh* As_Mesh(Object* object) { return static_cast<Mesh*>(object); }

uint32_t Slot_Blocks(uint32_t slots) { return (slots + SLOT_BLOCK_MASK) >> SLOT_BLOCK_SHIFT; }

// Empty slots, in blocks. Should an allocation fail, the blocks made so far
// are there for Free_Slots.
template <class Table>
void Allocate_Slots(Table& table, uint32_t slots) {
    using Slot = typename Table::Slot;
    // A table smaller than a block gets a single short block: 1024 slots make one block of 1024.
    const uint32_t blocks = Slot_Blocks(slots), per_block = std::min(slots, SLOT_BLOCK_MASK + 1);
    // Zeroed, so that Free_Slots can skip the blocks that were not reached.
    table.Blocks = static_cast<Slot**>(
        VYR_CALLOC(static_cast<int>(blocks), static_cast<int>(sizeof(Slot*)), "mesh hash table"));
    // Set before the blocks are made, because Free_Slots works out the number of blocks from it.
    table.Mask = slots - 1;
    for (uint32_t b = 0; b < blocks; b++) {
        table.Blocks[b] =
            static_cast<Slot*>(VYR_MALLOC(static_cast<int>(per_block * sizeof(Slot)), "mesh hash table"));
        for (uint32_t k = 0; k < per_block; k++) table.Blocks[b][k].Index = -1;
    }
}

template <class Table>
void Free_Slots(Table& table) {
    if (!table.Blocks) return;
    const uint32_t blocks = Slot_Blocks(table.Mask + 1);
    for (uint32_t b = 0; b < blocks; b++)
        if (table.Blocks[b]) VYR_FREE(table.Blocks[b]);
    VYR_FREE(table.Blocks);
    // A second call finds null here and returns at once.
    table.Blocks = nullptr;
}

// Frees slots being made unless they were handed on.
template <class Table>
class Slots_Guard {
public:
    // Holds a reference and not a copy, so the destructor frees whatever the table owns when the
    // scope ends. After the swap in Store_Entry that is the old slots.
    explicit Slots_Guard(Table& slots) : slots_(slots) {}
    ~Slots_Guard() { Free_Slots(slots_); }
    Slots_Guard(const Slots_Guard&) = delete;
    Slots_Guard& operator=(const Slots_Guard&) = delete;

private:
    Table& slots_;
};

template <class Table>
Table* Create_Merge_Table() {
    Table* table = static_cast<Table*>(VYR_MALLOC(sizeof(Table), "mesh hash table"));
    table->Count = 0;
    table->Blocks = nullptr;
    Allocate_Slots(*table, FIRST_SLOTS);
    return table;
}

// Takes the pointer by reference and clears it, so calling this again does nothing.
template <class Table>
void Destroy_Merge_Table(Table*& table) {
    if (!table) return;
    Free_Slots(*table);
    VYR_FREE(table);
    table = nullptr;
}

// The bucket of a key: the truncated scaled components XORed, read unsigned.
int Hash_Bucket(const double* scaled, int n) {
    uint32_t key = 0;
    for (int i = 0; i < n; i++) key ^= static_cast<uint32_t>(Int_Of_Whole_Part(scaled[i]));
    return static_cast<int>(key % HASH_BUCKETS);
}

const double HASH_FACTORS[3] = {HASH_FACTOR_X, HASH_FACTOR_Y, HASH_FACTOR_Z};

// The float key (1, 2, 0) scales to 326, 1389.4 and 0; the whole parts XOR to 326 ^ 1389 = 1067,
// which is bucket 67. Two values closer than the epsilon can still truncate to different buckets,
// and then they do not merge.
template <class Component, int N>
int Key_Bucket(const Component* key) {
    double scaled[N];
    for (int i = 0; i < N; i++) scaled[i] = key[i] * HASH_FACTORS[i];
    return Hash_Bucket(scaled, N);
}

// The cells a component's matches can lie in: its own first, then the
// neighbour within reach, if any.
struct Component_Cells {
    int64_t Cell[2];
    int Count;
};

Component_Cells Cells_Of(double value, double own_cell_from) {
    Component_Cells cells;
    cells.Count = 1;
    // The negated test also keeps NaN away from the cast to int64_t below, which is undefined for
    // it.
    if (!(std::fabs(value) < own_cell_from)) {  // NaN and infinities too
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        cells.Cell[0] = static_cast<int64_t>(bits);
        return cells;
    }
    // Scaling by a power of two is exact, and the largest result, below 2^20 × 2^28 = 2^48, fits
    // in int64_t.
    const double scaled = value * CELL_SCALE;
    const double cell = std::floor(scaled);
    const double fraction = scaled - cell;
    cells.Cell[0] = static_cast<int64_t>(cell);
    // Close to the lower edge a match may lie in the cell below, close to the upper edge in the
    // one above. The double 1.0 has fraction 0, so it yields cells 268435456 and 268435455.
    if (fraction < CELL_REACH) cells.Cell[cells.Count++] = cells.Cell[0] - 1;
    else if (fraction > 1.0 - CELL_REACH) cells.Cell[cells.Count++] = cells.Cell[0] + 1;
    return cells;
}

// Components are mixed in one after another, so their order counts. The shift folds the high half
// into the low 32 bits, which are the ones returned.
uint32_t Cell_Hash(const int64_t* cells, int n) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < n; i++) {
        h = (h ^ static_cast<uint64_t>(cells[i])) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return static_cast<uint32_t>(h);
}

template <class Component>
double Own_Cell_From() {
    return sizeof(Component) == sizeof(float) ? FLOAT_OWN_CELL_FROM : DOUBLE_OWN_CELL_FROM;
}

// The hash of the cell the key itself lies in.
template <class Component, int N>
uint32_t Own_Cell_Hash(const Component* key) {
    // A value is filed under its own cell alone; looking into neighbour cells is left to
    // Find_Merge.
    int64_t cells[N];
    for (int i = 0; i < N; i++) cells[i] = Cells_Of(key[i], Own_Cell_From<Component>()).Cell[0];
    return Cell_Hash(cells, N);
}

// The negated comparison makes NaN match nothing, not even another NaN, so such a value is stored
// anew each time it is added.
template <class Component, int N>
bool Within_Epsilon(const Component* a, const Component* b) {
    for (int i = 0; i < N; i++)
        if (!(std::fabs(a[i] - b[i]) < EQUAL_EPSILON)) return false;
    return true;
}

// The caller's index of the newest stored value that merges with the key,
// or -1.
template <class Component, int N>
int32_t Find_Merge(Merge_Table<Component, N>& table, const Component* key) {
    // Each component has one or two candidate cells, so a search probes up to 8 combinations for a
    // vector and 4 for a uv pair. It goes through all of them, because the newest match may sit in
    // the last one.
    Component_Cells cells[N];
    for (int i = 0; i < N; i++) cells[i] = Cells_Of(key[i], Own_Cell_From<Component>());
    const int bucket = Key_Bucket<Component, N>(key);
    int32_t newest = -1;
    int choice[N] = {};
    for (;;) {
        int64_t probe[N];
        for (int i = 0; i < N; i++) probe[i] = cells[i].Cell[choice[i]];
        // The walk ends at an empty slot, and there is one because Store_Entry keeps the table at
        // most half full.
        for (uint32_t slot = Cell_Hash(probe, N) & table.Mask;; slot = (slot + 1) & table.Mask) {
            const auto& stored = table.At(slot);
            if (stored.Index < 0) break;
            // Different cells can share a chain, so a stored key is compared in full and not taken
            // as a match for having been met here.
            if (stored.Index > newest && Within_Epsilon<Component, N>(stored.Key, key) &&
                Key_Bucket<Component, N>(stored.Key) == bucket)
                newest = stored.Index;
        }
        // Steps the choices like an odometer. With 2, 1 and 2 cells the probes are 000, 100, 001
        // and 101; i reaches N when the last digit wraps.
        int i = 0;
        while (i < N && ++choice[i] == cells[i].Count) choice[i++] = 0;
        if (i == N) return newest;
    }
}

template <class Component, int N>
void Put_In_Slot(Merge_Table<Component, N>& table, const Component* key, int32_t index) {
    // Does not look for an equal key, so the caller must have searched first. The index must not
    // be negative, or the slot would still read as empty.
    uint32_t slot = Own_Cell_Hash<Component, N>(key) & table.Mask;
    while (table.At(slot).Index >= 0) slot = (slot + 1) & table.Mask;
    for (int i = 0; i < N; i++) table.At(slot).Key[i] = key[i];
    table.At(slot).Index = index;
}

// Stores the key with the caller's index; the slots double once half full.
template <class Component, int N>
void Store_Entry(Merge_Table<Component, N>& table, const Component* key, int32_t index) {
    Put_In_Slot(table, key, index);
    table.Count++;
    const uint32_t slots = table.Mask + 1;
    // With 1024 slots the 512th entry still fits the limit, and the 513th doubles them to 2048.
    if (static_cast<uint32_t>(table.Count) <= slots / 2) return;
    Merge_Table<Component, N> grown = table;
    // The struct copy points at the live blocks. Without this line a failed allocation would leave
    // the guard to free them.
    grown.Blocks = nullptr;
    {
        const Slots_Guard<Merge_Table<Component, N>> guard(grown);
        Allocate_Slots(grown, 2 * slots);
        // Entries are filed afresh, since the wider mask can give them a different slot.
        for (uint32_t slot = 0; slot < slots; slot++)
            if (table.At(slot).Index >= 0) Put_In_Slot(grown, table.At(slot).Key, table.At(slot).Index);
        // Blocks and Mask must change hands together, as Free_Slots sizes the block list by the
        // mask. Count is already right in table.
        std::swap(table.Blocks, grown.Blocks);
        std::swap(table.Mask, grown.Mask);
    }  // the guard frees the old slots
}

// The byte size of count entries, fatal when the allocator cannot express it.
int Array_Bytes(int64_t count, size_t entry_size, const char* description) {
    // The product is formed in 64 bits: 200 million entries of 12 bytes make 2.4e9, which is past
    // INT_MAX and ends in the error instead of a wrapped size.
    const int64_t bytes = count * static_cast<int64_t>(entry_size);
    if (bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return static_cast<int>(bytes);
}

// Makes room for one more entry: doubles size (from at least 1) when the
// array is full.
template <class T>
void Grow_Array(int32_t count, int32_t& size, T*& array, const char* limit_message) {
    // Expects count to be no greater than size. A size of 0 becomes 1 and a full 4 becomes 8. The
    // array may move when it grows, so elements must be remembered by index and not by pointer.
    if (count < size) return;
    if (size > MAX_ARRAY_ENTRIES) Error("%s", limit_message);
    const int32_t grown = size < 1 ? 1 : 2 * size;
    array = static_cast<T*>(VYR_REALLOC(array, Array_Bytes(grown, sizeof(T), "mesh data"),
                                        "mesh data"));
    size = grown;
}

// The dominant axis of a vector; ties go to the later axis.
int Dominant_Axis(const Vector& v) {
    // (3, -5, 2) gives 1, and (1, 1, 1) gives 2.
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    if (ax > ay) return ax > az ? 0 : 2;
    return ay > az ? 1 : 2;
}

// The two axes other than the given one, in x, y, z order.
void Other_Axes(int axis, int& a, int& b) {
    a = axis == 0 ? 1 : 0;
    b = axis == 2 ? 1 : 2;
}

int Normal_Axis(const Mesh_Triangle* triangle) {
    return (triangle->Flags >> MESH_TRIANGLE_NORMAL_AXIS_SHIFT) & 0x3;
}
int Edge_Axis(const Mesh_Triangle* triangle) {
    return (triangle->Flags >> MESH_TRIANGLE_EDGE_AXIS_SHIFT) & 0x3;
}

// The ray in mesh space with a unit direction, and the length of the
// direction before it was divided.
void Ray_Into_Mesh_Space(const Mesh* mesh, const Ray* ray, Ray* local, double* length) {
    local->Interior_Index = -1;
    local->Flags = ray->Flags;
    // Without a transform the direction is taken as it stands, and a length of 1.0 leaves depths
    // unchanged in Push_Mesh_Hit.
    if (!mesh->Own_Transform) {
        local->Origin = ray->Origin;
        local->Direction = ray->Direction;
        *length = 1.0;
        return;
    }
    Inverse_Transform_Point(local->Origin, ray->Origin, mesh->Own_Transform);
    Inverse_Transform_Direction(local->Direction, ray->Direction, mesh->Own_Transform);
    *length = VLength(local->Direction);
    local->Direction = VScale(local->Direction, 1.0 / *length);
}

Vector Point_Into_Mesh_Space(const Mesh* mesh, const Vector& point) {
    Vector local = point;
    if (mesh->Own_Transform) Inverse_Transform_Point(local, point, mesh->Own_Transform);
    return local;
}

void Free_If_Held(void* block) {
    if (block) VYR_FREE(block);
}

// Runs when the last mesh lets go of the data. The tree's leaves link into Triangles, so neither
// may outlive the other in use.
void Destroy_Mesh_Data(Mesh_Data* data) {
    Destroy_BBox_Tree(data->Tree);
    Free_If_Held(data->Normals);
    Free_If_Held(data->UV_Coordinates);
    Free_If_Held(data->Vertices);
    Free_If_Held(data->Triangles);
    VYR_FREE(data);
}

}  // namespace

// ---- Building ----

Mesh* Create_Mesh() {
    Mesh* mesh = static_cast<Mesh*>(VYR_MALLOC(sizeof(Mesh), "mesh"));
    Init_Object_Header(mesh, &Mesh_Methods);
    mesh->Type = KIND_PATCH | KIND_HIERARCHY_ALLOWED;
    // Asks for a bounding tree; with this flag cleared Build_Mesh_BBox_Tree does nothing and rays
    // test the triangles one by one.
    mesh->Flags = FLAG_HIERARCHY;
    // The caller supplies Data. The box, tree and ray code below reads it without a null test.
    mesh->Data = nullptr;
    mesh->Number_Of_Textures = 0;
    mesh->Textures = nullptr;
    mesh->Has_Inside_Vector = 0;
    return mesh;
}

// Overwrites the three pointers, so the tables of an earlier mesh must be destroyed first.
void Create_Mesh_Hash_Tables() {
    Vertex_Hash_Table = Create_Merge_Table<Vector_Table>();
    Normal_Hash_Table = Create_Merge_Table<Vector_Table>();
    UV_Hash_Table = Create_Merge_Table<UV_Table>();
}

void Destroy_Mesh_Hash_Tables() {
    Destroy_Merge_Table(Vertex_Hash_Table);
    Destroy_Merge_Table(Normal_Hash_Table);
    Destroy_Merge_Table(UV_Hash_Table);
}

namespace {

int32_t Hash_Mesh_Vector(Vector_Table* table, int32_t& count, int32_t& size, Float_Vector*& array,
                         const Vector& vector) {
    // Narrowed to float before the search, so that the comparison sees the same precision as the
    // stored values.
    const Float_Vector value = VToFloat(vector);
    const float key[3] = {value.x, value.y, value.z};
    const int32_t found = Find_Merge(*table, key);
    if (found >= 0) return found;

    // Room is made before anything is written, so a failure here leaves both the array and the
    // table as they were.
    Grow_Array(count, size, array, "Too many normals/vertices in mesh.");
    array[count] = value;
    // Must see count before it is raised, since that is the index of the value just written.
    Store_Entry(*table, key, count);
    return count++;
}

}  // namespace

int32_t Add_Mesh_Vertex(int32_t& count, int32_t& size, Float_Vector*& array, const Vector& point) {
    return Hash_Mesh_Vector(Vertex_Hash_Table, count, size, array, point);
}

int32_t Add_Mesh_Normal(int32_t& count, int32_t& size, Float_Vector*& array,
                        const Vector& normal) {
    return Hash_Mesh_Vector(Normal_Hash_Table, count, size, array, normal);
}

// Follows the same steps as vectors, but the pairs stay in double, so merging compares them at
// that precision.
int32_t Add_Mesh_UV(int32_t& count, int32_t& size, UV_Vector*& array, const UV_Vector& uv) {
    const double key[2] = {uv.u, uv.v};
    const int32_t found = Find_Merge(*UV_Hash_Table, key);
    if (found >= 0) return found;

    Grow_Array(count, size, array, "Too many normals/vertices in mesh.");
    array[count] = uv;
    Store_Entry(*UV_Hash_Table, key, count);
    return count++;
}

// Textures are matched by pointer, not by content. A reference is taken when a texture is first
// listed, which pairs with the one release per entry in Destroy_Mesh. A null texture gives -1, the
// same value Reset_Mesh_Triangle uses for unset.
int32_t Add_Mesh_Texture(int32_t& count, int32_t& size, Texture**& array, Texture* texture) {
    if (!texture) return -1;
    for (int32_t i = 0; i < count; i++)
        if (array[i] == texture) return i;
    Grow_Array(count, size, array, "Too many textures in mesh.");
    array[count] = Reference_Textures(texture);
    return count++;
}

// Run this before filling in a triangle: -1 marks an index as not set, and Compute_Mesh_Triangle
// keeps flag bits that it does not own, so they need a known start.
void Reset_Mesh_Triangle(Mesh_Triangle* triangle) {
    triangle->Flags = 0;
    triangle->Normal_Index = -1;
    for (int k = 0; k < 3; k++) {
        triangle->Vertex_Index[k] = -1;
        triangle->Texture_Index[k] = -1;
        triangle->Corner_Normal_Index[k] = -1;
        triangle->UV_Index[k] = -1;
    }
    triangle->Plane_Distance = 0.0f;
    triangle->Interpolation = Float_Vector{0.0f, 0.0f, 0.0f};
}

// The vertex, uv, corner-normal and corner-texture indices must be filled in before the call,
// because they are swapped along with the corners. P1 and P2 may come back exchanged. The normal
// is handed back and not stored, so the caller has to set Normal_Index. A triangle without area
// returns 0 with the triangle unchanged.
int Compute_Mesh_Triangle(Mesh_Triangle* triangle, int smooth, Vector& P1, Vector& P2, Vector& P3,
                          Vector& normal) {
    Vector N = VCross(VSub(P3, P1), VSub(P2, P1));
    const double length = VLength(N);
    if (length == 0.0) {
        normal = N;
        return 0;
    }
    N = VScale(N, 1.0 / length);
    normal = N;
    // The plane is N·X + Plane_Distance = 0: with N = (0, 0, 1) and the triangle at z = 2 this is
    // -2. Swapping corners later does not alter it, as they lie in the same plane.
    triangle->Plane_Distance = static_cast<float>(-VDot(N, P1));

    // Leaving out the normal's largest component projects the triangle onto the coordinate plane
    // where it keeps the most area, so it does not collapse to a line.
    const int axis = Dominant_Axis(N);
    triangle->Flags = static_cast<uint8_t>(
        (triangle->Flags & ~(0x3 << MESH_TRIANGLE_NORMAL_AXIS_SHIFT)) |
        (axis << MESH_TRIANGLE_NORMAL_AXIS_SHIFT));

    // Order the corners so that the edge tests all pass inside.
    int a, b;
    Other_Axes(axis, a, b);
    // This is the edge test of Intersect_Mesh_Triangle for edge P1-P2 with P3 as the point. For P1
    // = (1, 0), P2 = (0, 0), P3 = (0, 1) it reads 0 < 1, so P3 would fail and the first two
    // corners are swapped; in the swapped order it reads 0 < -1 and holds no longer.
    if ((P2[a] - P3[a]) * (P2[b] - P1[b]) < (P2[b] - P3[b]) * (P2[a] - P1[a])) {
        std::swap(triangle->Vertex_Index[0], triangle->Vertex_Index[1]);
        std::swap(triangle->UV_Index[0], triangle->UV_Index[1]);
        if (triangle->Flags & MESH_TRIANGLE_CORNER_TEXTURES)
            std::swap(triangle->Texture_Index[0], triangle->Texture_Index[1]);
        // Goes by the argument, because the flag for smooth triangles is set further down.
        if (smooth) std::swap(triangle->Corner_Normal_Index[0], triangle->Corner_Normal_Index[1]);
        // The edge axis and interpolation vector below must be worked out from the swapped
        // corners, matching the stored index order.
        std::swap(P1, P2);
    }
    if (smooth) triangle->Flags |= MESH_TRIANGLE_SMOOTH;

    // Mesh_Normal divides by the P2-P3 difference along this axis; as the largest component it is
    // not zero.
    const int edge_axis = Dominant_Axis(VSub(P3, P2));
    triangle->Flags = static_cast<uint8_t>(
        (triangle->Flags & ~(0x3 << MESH_TRIANGLE_EDGE_AXIS_SHIFT)) |
        (edge_axis << MESH_TRIANGLE_EDGE_AXIS_SHIFT));

    // The interpolation vector: perpendicular to P2-P3 in the plane, scaled
    // to reach 1 on that edge's line.
    const Vector E = VNormalize(VSub(P2, P3));
    const Vector W = VSub(P1, P3);
    // Takes the part of W along the edge away and turns the rest round, so p points from P1 to the
    // edge line. For P1 = (0, 0), P2 = (1, 0), P3 = (0, 1) this is (0.5, 0.5) and the scaled
    // vector is (1, 1): its product with X − P1 is 0 at P1, 0.4 at (0.2, 0.2) and 1 on the edge.
    Float_Vector p = VToFloat(VSub(VScale(E, VDot(E, W)), W));
    const float p_length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    p = Float_Vector{p.x / p_length, p.y / p_length, p.z / p_length};
    const float w_dot_p = static_cast<float>(VDot(W, VFromFloat(p)));
    triangle->Interpolation = VToFloat(VScale(VFromFloat(p), 1.0 / -static_cast<double>(w_dot_p)));
    return 1;
}

// Catches corners that coincide or lie exactly on a line; a very thin triangle still passes.
int Triangle_Is_Degenerate(const Vector& P1, const Vector& P2, const Vector& P3) {
    return VLength(VCross(VSub(P1, P2), VSub(P3, P2))) == 0.0;
}

void Get_Mesh_Triangle_Vertices(const Mesh_Data* data, const Mesh_Triangle* triangle, Vector& P1,
                                Vector& P2, Vector& P3) {
    P1 = VFromFloat(data->Vertices[triangle->Vertex_Index[0]]);
    P2 = VFromFloat(data->Vertices[triangle->Vertex_Index[1]]);
    P3 = VFromFloat(data->Vertices[triangle->Vertex_Index[2]]);
}

namespace {

// The box of the three corners as lower corner and lengths.
void Triangle_Box(const Mesh_Data* data, const Mesh_Triangle* triangle, Vector& least,
                  Vector& greatest) {
    // The limits are only widened here and not reset, so one pair can gather many triangles. The
    // caller starts them inverted, at +BOUND_HUGE and -BOUND_HUGE, so that the first corner sets
    // both.
    Vector corners[3];
    Get_Mesh_Triangle_Vertices(data, triangle, corners[0], corners[1], corners[2]);
    for (const Vector& corner : corners)
        for (int axis = 0; axis < 3; axis++) {
            if (corner[axis] < least[axis]) least[axis] = corner[axis];
            if (corner[axis] > greatest[axis]) greatest[axis] = corner[axis];
        }
}

void Store_Box(BBox& box, const Vector& least, const Vector& greatest) {
    box.Lower = VToFloat(least);
    box.Lengths = VToFloat(VSub(greatest, least));
}

}  // namespace

// Uses the stored vertices without Own_Transform, so it belongs before the first Transform_Mesh,
// which carries the box along from there.
void Compute_Mesh_BBox(Mesh* mesh) {
    const Mesh_Data* data = mesh->Data;
    Vector least{BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
    Vector greatest{-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
    for (int32_t i = 0; i < data->Number_Of_Triangles; i++)
        Triangle_Box(data, &data->Triangles[i], least, greatest);
    Store_Box(mesh->Bounding_Box, least, greatest);
}

void Build_Mesh_BBox_Tree(Mesh* mesh) {
    if (!(mesh->Flags & FLAG_HIERARCHY)) return;
    Mesh_Data* data = mesh->Data;
    const int32_t n = data->Number_Of_Triangles;
    BBox_Node** leaves = static_cast<BBox_Node**>(
        VYR_MALLOC(Array_Bytes(2 * static_cast<int64_t>(n), sizeof(BBox_Node*), "mesh bbox tree"),
                   "mesh bbox tree"));
    // The leaves take the first n of the 2n places in the array.
    for (int32_t i = 0; i < n; i++) {
        // A node with 0 entries is a leaf, which is how Walk_Mesh_Tree tells that Link holds a
        // triangle.
        BBox_Node* leaf = Create_BBox_Node(0);
        Vector least{BOUND_HUGE, BOUND_HUGE, BOUND_HUGE};
        Vector greatest{-BOUND_HUGE, -BOUND_HUGE, -BOUND_HUGE};
        Triangle_Box(data, &data->Triangles[i], least, greatest);
        Store_Box(leaf->Box, least, greatest);
        // Points straight into the triangle array, so that array must not be reallocated once the
        // tree is built.
        leaf->Link = &data->Triangles[i];
        leaves[i] = leaf;
    }
    Build_BBox_Tree(&data->Tree, n, leaves, 0, nullptr);
    VYR_FREE(leaves);
}

// ---- Rendering ----

void New_Mesh_Queue() { Mesh_Queue = Create_Priority_Queue(MESH_QUEUE_SIZE); }

void Free_Mesh_Queue() {
    if (!Mesh_Queue) return;
    Destroy_Priority_Queue(Mesh_Queue);
    Mesh_Queue = nullptr;
}

// Expects the ray in mesh space. The plane gives the depth first, then the hit point is tested
// against the three edges in two dimensions. *depth may be written even when 0 is returned, so it
// counts only with a result of 1.
int Intersect_Mesh_Triangle(const Ray* ray, const Mesh* mesh, const Mesh_Triangle* triangle,
                            double* depth) {
    const Mesh_Data* data = mesh->Data;
    const Vector N = VFromFloat(data->Normals[triangle->Normal_Index]);
    // With N = (0, 0, 1), Plane_Distance -2 and a ray from z = 5 along (0, 0, -1), nd is -1 and
    // the depth is -(5 − 2) / -1 = 3.
    const double nd = VDot(N, ray->Direction);
    if (std::fabs(nd) < PARALLEL_EPSILON) return 0;
    *depth = -(VDot(N, ray->Origin) + triangle->Plane_Distance) / nd;
    if (*depth < MIN_DEPTH || *depth > MAX_DEPTH) return 0;

    Vector P1, P2, P3;
    Get_Mesh_Triangle_Vertices(data, triangle, P1, P2, P3);
    int a, b;
    // Must be the same two axes that Compute_Mesh_Triangle ordered the corners by, or the signs in
    // the edge tests would not hold.
    Other_Axes(Normal_Axis(triangle), a, b);
    const Vector hit = VAddScaled(ray->Origin, *depth, ray->Direction);
    const double s = hit[a], t = hit[b];
    const Vector* edges[3][2] = {{&P2, &P1}, {&P3, &P2}, {&P1, &P3}};
    for (const auto& edge : edges) {
        const Vector& Pj = *edge[0];
        const Vector& Pi = *edge[1];
        // One failed edge settles a miss. For the corners (0, 0), (1, 0), (0, 1) the point (1, 1)
        // fails at the second edge, since -1 < 0. Equality passes, so a point on an edge counts as
        // hit.
        if ((Pj[a] - s) * (Pj[b] - Pi[b]) < (Pj[b] - t) * (Pj[a] - Pi[a])) return 0;
    }
    return 1;
}

int Push_Mesh_Hit(const Mesh_Triangle* triangle, Mesh* mesh, const Ray* world_ray, const Ray*,
                  double depth, double length, Istack* istack) {
    // Turns a mesh-space depth into one along the world ray: in a mesh scaled by one half a unit
    // direction has local length 2, and depth 3 becomes 1.5.
    const double world_depth = depth / length;
    const Vector point = VAddScaled(world_ray->Origin, world_depth, world_ray->Direction);
    if (!Inside_Clip_List(point, mesh->Clip_List)) return 0;
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = world_depth;
    hit->Point = point;
    // This is not the mesh's uv, which Mesh_UV_Coordinates works out from the triangle.
    hit->UV = UV_Vector{point.x, point.y};
    hit->Hit_Object = mesh;
    hit->Mesh_Triangle = const_cast<Mesh_Triangle*>(triangle);
    hit->Owning_CSG = nullptr;
    Commit_Istack_Entry(istack);
    return 1;
}

namespace {

// Walks the data's tree nearest first. Every triangle the ray hits is handed
// to visit(triangle, depth), which returns whether it counted; with stop_early
// the walk ends once the nearest counted hit lies before the next node.
template <class Visit>
void Walk_Mesh_Tree(const Mesh* mesh, const Ray* local, bool stop_early, Visit visit) {
    Ray_Info info;
    Init_Ray_Info(local, &info);
    double best = BOUND_HUGE;
    Stats[STAT_PQUEUE_WALKS]++;
    Priority_Queue* queue = Mesh_Queue;
    // A walk that stopped early leaves nodes behind, and these must not enter the next one.
    queue->Count = 0;
    BBox_Node* root = mesh->Data->Tree;
    Test_And_Enqueue_Node(queue, root, root->Box, &info);
    while (queue->Count > 0) {
        double entry_depth;
        BBox_Node* node;
        Pop_Priority_Queue(queue, &entry_depth, &node);
        // Nodes come out nearest first, so when the best hit lies before this one it lies before
        // the rest too. Both depths are in mesh space.
        if (stop_early && best < entry_depth) break;
        if (node->Entries == 0) {
            const Mesh_Triangle* triangle = static_cast<const Mesh_Triangle*>(node->Link);
            double depth;
            // visit runs before the comparison with best, so farther hits are reported as well. A
            // hit it refuses, such as a clipped one, does not shorten the walk.
            if (Intersect_Mesh_Triangle(local, mesh, triangle, &depth) && visit(triangle, depth) &&
                depth < best)
                best = depth;
            continue;
        }
        for (int i = 0; i < node->Entries; i++) {
            BBox_Node* child = Node_Children(node)[i];
            Test_And_Enqueue_Node(queue, child, child->Box, &info);
        }
    }
}

}  // namespace

int All_Mesh_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Mesh* mesh = As_Mesh(object);
    Stats[STAT_MESH_TESTS]++;
    Ray local;
    double length;
    Ray_Into_Mesh_Space(mesh, ray, &local, &length);

    int found = 0;
    auto push = [&](const Mesh_Triangle* triangle, double depth) {
        if (!Push_Mesh_Hit(triangle, mesh, ray, &local, depth, length, istack)) return false;
        found = 1;
        return true;
    };
    const Mesh_Data* data = mesh->Data;
    if (data->Tree) {
        // With an inside vector the walk runs to its end and pushes the hits behind the first as
        // well; without one it may stop after the nearest accepted hit.
        Walk_Mesh_Tree(mesh, &local, !mesh->Has_Inside_Vector, push);
    } else {
        for (int32_t i = 0; i < data->Number_Of_Triangles; i++) {
            double depth;
            if (Intersect_Mesh_Triangle(&local, mesh, &data->Triangles[i], &depth))
                push(&data->Triangles[i], depth);
        }
    }
    if (found) Stats[Successes_Of(STAT_MESH_TESTS)]++;
    return found;
}

// Sends a ray from the point along Inside_Vector and counts the triangles it meets; an odd count
// means inside, which presumes a closed surface.
int Inside_Mesh(const Vector& point, Object* object) {
    Mesh* mesh = As_Mesh(object);
    // Returns before the inversion, so a mesh without an inside vector contains no point even when
    // inverted.
    if (!mesh->Has_Inside_Vector) return 0;
    const Mesh_Data* data = mesh->Data;
    Ray ray;
    ray.Origin = point;
    ray.Direction = data->Inside_Vector;
    ray.Flags = 0;
    ray.Interior_Index = -1;
    if (mesh->Own_Transform) {
        Inverse_Transform_Point(ray.Origin, point, mesh->Own_Transform);
        Inverse_Transform_Direction(ray.Direction, data->Inside_Vector, mesh->Own_Transform);
        ray.Direction = VNormalize(ray.Direction);
    }

    int crossings = 0;
    if (data->Tree) {
        // The early stop is off and the callback accepts each hit, because the parity needs every
        // crossing.
        Walk_Mesh_Tree(mesh, &ray, false, [&](const Mesh_Triangle*, double) {
            crossings++;
            return true;
        });
    } else {
        for (int32_t i = 0; i < data->Number_Of_Triangles; i++) {
            double depth;
            if (Intersect_Mesh_Triangle(&ray, mesh, &data->Triangles[i], &depth)) crossings++;
        }
    }
    int inside = crossings & 1;
    if (mesh->Flags & FLAG_INVERTED) inside = !inside;
    return inside;
}

void Mesh_Normal(Vector& result, Object* object, const Intersection* hit) {
    const Mesh* mesh = As_Mesh(object);
    const Mesh_Data* data = mesh->Data;
    const Mesh_Triangle* triangle = static_cast<const Mesh_Triangle*>(hit->Mesh_Triangle);
    // A flat triangle has one normal, so the hit point is not needed and the work in mesh space
    // below is skipped.
    if (!(triangle->Flags & MESH_TRIANGLE_SMOOTH)) {
        result = VFromFloat(data->Normals[triangle->Normal_Index]);
        if (mesh->Own_Transform) {
            Transform_Normal(result, result, mesh->Own_Transform);
            result = VNormalize(result);
        }
        return;
    }

    const Vector p = Point_Into_Mesh_Space(mesh, hit->Point);
    const Vector N1 = VFromFloat(data->Normals[triangle->Corner_Normal_Index[0]]);
    const Vector N2 = VFromFloat(data->Normals[triangle->Corner_Normal_Index[1]]);
    const Vector N3 = VFromFloat(data->Normals[triangle->Corner_Normal_Index[2]]);
    Vector V1, V2, V3;
    Get_Mesh_Triangle_Vertices(data, triangle, V1, V2, V3);
    const double s = VDot(VSub(p, V1), VFromFloat(triangle->Interpolation));
    // Close to V1 the division by s would break down, and N1 is the value the blend tends to
    // there.
    if (s < SMOOTH_EPSILON) {
        result = N1;
    } else {
        // Where the line from V1 through p meets the opposite edge, along it.
        const int k = Edge_Axis(triangle);
        // For V1 = (0, 0), V2 = (1, 0), V3 = (0, 1) and p = (0.2, 0.2), s is 0.4 and k is 1, so q
        // = 0.2 / 0.4 = 0.5 and u = 0.5. The blend is then 0.6·N1 + 0.2·N2 + 0.2·N3.
        const double q = V1[k] + (p[k] - V1[k]) / s;
        const double u = (q - V2[k]) / (V3[k] - V2[k]);
        result = VAdd(N1, VScale(VAdd(VSub(N2, N1), VScale(VSub(N3, N2), u)), s));
    }
    if (mesh->Own_Transform) Transform_Normal(result, result, mesh->Own_Transform);
    result = VNormalize(result);
}

// Works out one weight per corner from the hit point in mesh space and sums the corners' uv pairs
// by them. The triangle's three UV_Index entries must be set.
void Mesh_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    const Mesh* mesh = As_Mesh(object);
    const Mesh_Data* data = mesh->Data;
    const Mesh_Triangle* triangle = static_cast<const Mesh_Triangle*>(hit->Mesh_Triangle);
    const Vector p = Point_Into_Mesh_Space(mesh, hit->Point);
    const Float_Vector* V = data->Vertices;
    static constexpr int OPPOSITE[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    result = UV_Vector{0.0, 0.0};
    for (int k = 0; k < 3; k++) {
        const Float_Vector& Vk = V[triangle->Vertex_Index[k]];
        const Float_Vector& Vi = V[triangle->Vertex_Index[OPPOSITE[k][0]]];
        const Float_Vector& Vj = V[triangle->Vertex_Index[OPPOSITE[k][1]]];
        const Vector E = VFromFloat(Float_Vector{Vj.x - Vi.x, Vj.y - Vi.y, Vj.z - Vi.z});
        const Vector F = VFromFloat(Float_Vector{Vj.x - Vk.x, Vj.y - Vk.y, Vj.z - Vk.z});
        // G runs at right angles from the opposite edge's line to corner k. The weight is
        // therefore 1 at the corner, falls evenly and is 0 on that edge.
        const Vector G = VSub(VScale(E, VDot(E, F) / VLengthSqr(E)), F);
        const double weight = 1.0 + VDot(VSub(p, VFromFloat(Vk)), G) / VLengthSqr(G);
        const UV_Vector& uv = data->UV_Coordinates[triangle->UV_Index[k]];
        result.u += weight * uv.u;
        result.v += weight * uv.v;
    }
}

int Interpolate_Mesh_Textures(double weights[3], const Vector& point, const Mesh* mesh,
                              const Mesh_Triangle* triangle) {
    // Returns 0 with the weights untouched, so the caller must check the result before reading
    // them.
    if (!(triangle->Flags & MESH_TRIANGLE_CORNER_TEXTURES)) return 0;
    const Vector p = Point_Into_Mesh_Space(mesh, point);
    Vector V1, V2, V3;
    Get_Mesh_Triangle_Vertices(mesh->Data, triangle, V1, V2, V3);
    // The corners are rotated so that each takes the first place once. Weight k belongs to
    // Texture_Index[k], which Compute_Mesh_Triangle swapped together with the corners.
    weights[0] = 1.0 - Smooth_Interpolation_Parameter(p, V1, V2, V3);
    weights[1] = 1.0 - Smooth_Interpolation_Parameter(p, V2, V3, V1);
    weights[2] = 1.0 - Smooth_Interpolation_Parameter(p, V3, V1, V2);
    const double sum = weights[0] + weights[1] + weights[2];
    // Scaled so that the three weights add up to 1.
    for (int k = 0; k < 3; k++) weights[k] /= sum;
    return 1;
}

// A mesh without a surface texture starts as opaque, and one see-through entry in its texture list
// is enough to clear the flag, so the loop must come after the first step.
void Update_Mesh_Opacity_Flag(Mesh* mesh) {
    if (!mesh->Surface_Texture || Test_Opacity(mesh->Surface_Texture)) mesh->Flags |= FLAG_OPAQUE;
    if (!(mesh->Flags & FLAG_MULTI_TEXTURE)) return;
    for (int32_t i = 0; i < mesh->Number_Of_Textures; i++)
        if (mesh->Textures[i] && !Test_Opacity(mesh->Textures[i])) mesh->Flags &= ~FLAG_OPAQUE;
}

Object* Copy_Mesh(Object* object) {
    const Mesh* original = As_Mesh(object);
    Mesh* copy = Create_Mesh();
    *copy = *original;
    copy->Own_Transform = Clone_Transform(original->Own_Transform);
    // Triangles, vertices and tree are shared and not copied, which works because transforms leave
    // them alone.
    if (copy->Data) copy->Data->References++;
    // Transform_Mesh changes the textures, so the copy needs its own. They keep their order, as
    // the shared triangles refer to them by index.
    if (original->Textures) {
        copy->Textures = static_cast<Texture**>(VYR_MALLOC(
            Array_Bytes(original->Number_Of_Textures, sizeof(Texture*), "triangle mesh data"),
            "triangle mesh data"));
        for (int32_t i = 0; i < original->Number_Of_Textures; i++)
            copy->Textures[i] = Copy_Textures(original->Textures[i]);
    }
    return copy;
}

// The vector is ignored here and in the next two functions; trans carries the whole change.
void Translate_Mesh(Object* object, const Vector&, const Transform* trans) {
    Transform_Mesh(object, trans);
}

void Rotate_Mesh(Object* object, const Vector&, const Transform* trans) {
    Transform_Mesh(object, trans);
}

void Scale_Mesh(Object* object, const Vector&, const Transform* trans) {
    Transform_Mesh(object, trans);
}

void Transform_Mesh(Object* object, const Transform* trans) {
    Mesh* mesh = As_Mesh(object);
    // Made on the first transform; until then mesh space and world space are the same and rays
    // skip the conversion.
    if (!mesh->Own_Transform) mesh->Own_Transform = New_Transform();
    // The box already holds the earlier transforms, so just the new one is applied, not the
    // combined one.
    Transform_BBox(mesh->Bounding_Box, trans);
    Combine_Transforms(mesh->Own_Transform, trans);
    // Textures follow the mesh through space unless the flag for uv mapping is set, in which case
    // they stay as they are.
    if (!(mesh->Flags & FLAG_UV_MAPPING))
        for (int32_t i = 0; i < mesh->Number_Of_Textures; i++)
            Transform_Textures(mesh->Textures[i], trans);
}

// A second call restores the first state. In this code the flag matters to Inside_Mesh alone;
// normals are not turned round.
void Invert_Mesh(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_Mesh(Object* object) {
    Mesh* mesh = As_Mesh(object);
    Free_Transform(mesh->Own_Transform);
    for (int32_t i = 0; i < mesh->Number_Of_Textures; i++) Destroy_Textures(mesh->Textures[i]);
    Free_If_Held(mesh->Textures);
    // Textures and transform belong to this mesh and are gone by now; the shared data is freed
    // only when its last holder is destroyed.
    if (mesh->Data && --mesh->Data->References == 0) Destroy_Mesh_Data(mesh->Data);
    VYR_FREE(mesh);
}
