// Shading working storage of a frame: the weight-list stack with its shadow
// caches, the texture data pool, the warp-normal texture list and the media
// lists. Owns all of them and their level counters. Also the light-source
// record's operations.
#include "render/point.h"

#include <climits>
#include <cmath>
#include <new>

#include "geometry/istack.h"
#include "geometry/ray.h"
#include "texture/colour.h"

#include "parser/parse.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Holds -1 before Init_Shading_Storage and after Free_Shading_Storage. Make_Level_Current uses it
// as an index without a check, so it must lie in 0 to Weight_List_Levels - 1 whenever that is
// called.
int Weight_List_Level = -1;
int Weight_List_Levels;
int Weight_List_Capacity;
// The three stacks run in parallel: slot i of each belongs to level i, and they are resized
// together so that one level count serves all three.
Texture*** Texture_List_Stack;
double** Weight_List_Stack;
Shadow_Cache_Entry** Shadow_Cache_Stack;
// These three are borrowed copies of the current level's slots, not owners. Once a list has been
// reallocated they may point at released memory until Make_Level_Current reads the slots again.
Texture** Texture_List;
double* Weight_List;
Shadow_Cache_Entry* Light_Shadow_Cache;

Texture** Warp_Normal_Texture_List;
int Warp_Normal_Texture_Count;
int Warp_Normal_Texture_Capacity;

int Media_List_Levels;
// One level index is valid in all the media arrays below up to Media_List_Levels - 1, because
// Resize_Media_Level_Arrays and Make_Media_Level handle them as a set. A new per-level array has
// to be added to both of these and to Free_Shading_Storage.
Media*** Lit_Texture_Media_Lists;
int* Lit_Texture_Media_Capacity;
int Lit_Texture_Media_Level = -1;
Media*** Texture_Map_Media_Lists;
int* Texture_Map_Media_Capacity;
int Texture_Map_Media_Level = -1;
Media_Interval** Media_Interval_Stack;
int* Media_Interval_Capacity;
Light_Range** Light_Range_Stack;
Light_Interval** Light_Interval_Stack;
int* Light_Interval_Capacity;
Light_Range** Local_Light_Range_Stack;
int* Local_Light_Range_Capacity;
int Media_List_Level = -1;
double* Media_Temp_Data[2];
int Media_Temp_Data_Capacity;

int Dispersion_Sample_Index;
int Dispersion_Sample_Count;

namespace {

constexpr int INITIAL_WEIGHT_LIST_CAPACITY = 16;
constexpr int INITIAL_WEIGHT_LIST_LEVELS = 20;
constexpr int INITIAL_MEDIA_LEVELS = 5;
constexpr int INITIAL_MEDIA_LIST_ENTRIES = 10;
constexpr int INITIAL_MEDIA_INTERVALS = 10;
constexpr int INITIAL_WARP_NORMAL_CAPACITY = 100;
constexpr int MAX_WEIGHT_LIST_ENTRIES = 1073741822;

// Two doubly linked lists share the Next and Previous fields, so a block can be on one list at a
// time. The first block of each has a null Previous, and Release_Texture_Data_Block relies on that
// to recognise the head of the used list.
Texture_Data_Block* Free_Blocks;
Texture_Data_Block* Used_Blocks;

// Lights of the scene as the lists count them: L' (two for none) and L1
// (one for none).
int Media_Light_Count() {
    return Parsed_Scene.Number_Of_Light_Sources > 0 ? Parsed_Scene.Number_Of_Light_Sources : 2;
}
int Shadow_Cache_Entries() {
    return Parsed_Scene.Number_Of_Light_Sources > 0 ? Parsed_Scene.Number_Of_Light_Sources : 1;
}

// count entries of T in one engine block; the count is checked by the
// allocator's product, so a huge one is its out-of-memory error.
template <class T>
T* Allocate_Array(int count, const char* description) {
    return static_cast<T*>(VYR_CALLOC(count, static_cast<int>(sizeof(T)), description));
}

// The bytes of count entries of T, taken in 64 bits: a count whose bytes
// pass the allocator's range is its out-of-memory error, not a wrapped size.
template <class T>
int Entry_Bytes(int count, const char* description) {
    // For 8-byte entries, 300000000 of them make 2400000000 bytes, which is past the 2147483647 an
    // int can hold and is refused here. In int arithmetic the product would have overflowed before
    // the test.
    const long long bytes = static_cast<long long>(count) * static_cast<long long>(sizeof(T));
    if (bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return static_cast<int>(bytes);
}

template <class T>
T* Reallocate_Array(T* array, int count, const char* description) {
    return static_cast<T*>(VYR_REALLOC(array, Entry_Bytes<T>(count, description), description));
}

// Taking the pointer by reference clears the caller's own variable. That makes a repeated
// Free_Shading_Storage harmless, and it means the next Init_Shading_Storage hands Reallocate_Array
// null rather than a freed address.
template <class T>
void Free_And_Clear(T*& pointer) {
    if (pointer != nullptr) VYR_FREE(pointer);
    pointer = nullptr;
}

// Uses the present Weight_List_Capacity, so that must be set first; a level added after
// Reserve_Weight_Lists has raised it gets the longer lists at once. The slots are overwritten
// without being freed, so call this only for a level that has no lists yet.
void Make_Weight_Level(int level) {
    Texture_List_Stack[level] = Allocate_Array<Texture*>(Weight_List_Capacity, "texture list");
    Weight_List_Stack[level] = Allocate_Array<double>(Weight_List_Capacity, "weight list");
    Shadow_Cache_Stack[level] = Allocate_Array<Shadow_Cache_Entry>(Shadow_Cache_Entries(), "shadow cache");
}

// Fills every media slot of a new level and records each list's capacity beside it. Like
// Make_Weight_Level, it overwrites the slots without freeing them.
void Make_Media_Level(int level) {
    const int lights = Media_Light_Count();
    Lit_Texture_Media_Lists[level] = Allocate_Array<Media*>(INITIAL_MEDIA_LIST_ENTRIES, "temp media list");
    Lit_Texture_Media_Capacity[level] = INITIAL_MEDIA_LIST_ENTRIES;
    Texture_Map_Media_Lists[level] = Allocate_Array<Media*>(INITIAL_MEDIA_LIST_ENTRIES, "temp media list");
    Texture_Map_Media_Capacity[level] = INITIAL_MEDIA_LIST_ENTRIES;
    Light_Range_Stack[level] = Allocate_Array<Light_Range>(lights, "light list");
    // Two entries per light and one more: 3 lights give 7 entries, and a scene without lights
    // counts as 2 and gives 5.
    Light_Interval_Stack[level] = Allocate_Array<Light_Interval>(2 * lights + 1, "lit interval");
    Light_Interval_Capacity[level] = 2 * lights + 1;
    // No list is made yet, but the slot still has to be written: the resize does not set new
    // slots, and Free_Shading_Storage would free whatever non-null value it found here.
    Local_Light_Range_Stack[level] = nullptr;
    Local_Light_Range_Capacity[level] = 0;
    Media_Interval_Stack[level] = Allocate_Array<Media_Interval>(INITIAL_MEDIA_INTERVALS, "media intervals");
    Media_Interval_Capacity[level] = INITIAL_MEDIA_INTERVALS;
}

// The eight level arrays of the media lists, resized to levels entries.
void Resize_Media_Level_Arrays(int levels) {
    const char* text = "media list stack";
    // Only the arrays of pointers and capacities are resized here; the lists they point to stay
    // where they are. When the count rises, the caller must run Make_Media_Level on each added
    // level before anything reads it.
    Lit_Texture_Media_Lists = Reallocate_Array(Lit_Texture_Media_Lists, levels, text);
    Lit_Texture_Media_Capacity = Reallocate_Array(Lit_Texture_Media_Capacity, levels, text);
    Texture_Map_Media_Lists = Reallocate_Array(Texture_Map_Media_Lists, levels, text);
    Texture_Map_Media_Capacity = Reallocate_Array(Texture_Map_Media_Capacity, levels, text);
    Light_Range_Stack = Reallocate_Array(Light_Range_Stack, levels, text);
    Light_Interval_Stack = Reallocate_Array(Light_Interval_Stack, levels, text);
    Light_Interval_Capacity = Reallocate_Array(Light_Interval_Capacity, levels, text);
    Local_Light_Range_Stack = Reallocate_Array(Local_Light_Range_Stack, levels, text);
    Local_Light_Range_Capacity = Reallocate_Array(Local_Light_Range_Capacity, levels, text);
    Media_Interval_Stack = Reallocate_Array(Media_Interval_Stack, levels, text);
    Media_Interval_Capacity = Reallocate_Array(Media_Interval_Capacity, levels, text);
}

// Touches the outer arrays only. Callers raise Weight_List_Levels themselves, after
// Make_Weight_Level has filled the added slots.
void Resize_Weight_Level_Arrays(int levels) {
    const char* text = "Weight list stack";
    Texture_List_Stack = Reallocate_Array(Texture_List_Stack, levels, text);
    Weight_List_Stack = Reallocate_Array(Weight_List_Stack, levels, text);
    Shadow_Cache_Stack = Reallocate_Array(Shadow_Cache_Stack, levels, text);
}

// Must follow each change of Weight_List_Level and each reallocation of the current level's lists.
void Make_Level_Current() {
    Texture_List = Texture_List_Stack[Weight_List_Level];
    Weight_List = Weight_List_Stack[Weight_List_Level];
    Light_Shadow_Cache = Shadow_Cache_Stack[Weight_List_Level];
}

void Free_Block_List(Texture_Data_Block*& first) {
    while (first != nullptr) {
        // Next has to be read before the block that holds it is freed. The head is passed by
        // reference, so the list ends up null and can be used again.
        Texture_Data_Block* next = first->Next;
        VYR_FREE(first);
        first = next;
    }
}

}  // namespace

void Init_Shading_Storage() {
    Free_Shading_Storage();  // a frame left by an abort may not have freed it
    // The sizes come before the allocations because Make_Weight_Level reads Weight_List_Capacity
    // and the loops below read the level counts.
    Weight_List_Capacity = INITIAL_WEIGHT_LIST_CAPACITY;
    Weight_List_Levels = INITIAL_WEIGHT_LIST_LEVELS;
    Media_List_Levels = INITIAL_MEDIA_LEVELS;
    Weight_List_Level = Media_List_Level = Lit_Texture_Media_Level = Texture_Map_Media_Level = -1;

    for (double*& data : Media_Temp_Data) data = Allocate_Array<double>(Media_Light_Count(), "temp data");
    Media_Temp_Data_Capacity = Media_Light_Count();

    Resize_Media_Level_Arrays(Media_List_Levels);
    for (int level = 0; level < Media_List_Levels; level++) Make_Media_Level(level);

    Resize_Weight_Level_Arrays(Weight_List_Levels);
    for (int level = 0; level < Weight_List_Levels; level++) Make_Weight_Level(level);

    // Drops no memory here, since Free_Shading_Storage has already emptied both lists. Called on a
    // filled pool, it would lose the blocks without freeing them.
    Reset_Texture_Data_Pool();
    // Level 0 is made current directly, so shading code has valid lists before the first
    // Enter_Weight_List_Level.
    Weight_List_Level = 0;
    Make_Level_Current();

    Warp_Normal_Texture_List = Allocate_Array<Texture*>(INITIAL_WARP_NORMAL_CAPACITY, "Warp normal texture list");
    Warp_Normal_Texture_Capacity = INITIAL_WARP_NORMAL_CAPACITY;
    Warp_Normal_Texture_Count = 0;
    Dispersion_Sample_Index = 0;
}

// Works from the inside out: the lists of each level go first, then the arrays that hold them, and
// only then is the level count set to 0, because the loops still need it.
void Free_Shading_Storage() {
    for (double*& data : Media_Temp_Data) Free_And_Clear(data);
    Media_Temp_Data_Capacity = 0;
    // One null test stands for the whole set, as these arrays are made together. Without it the
    // loop would index null arrays whenever the level count was not 0.
    if (Lit_Texture_Media_Lists != nullptr) {
        for (int level = 0; level < Media_List_Levels; level++) {
            Free_And_Clear(Lit_Texture_Media_Lists[level]);
            Free_And_Clear(Texture_Map_Media_Lists[level]);
            Free_And_Clear(Light_Range_Stack[level]);
            Free_And_Clear(Light_Interval_Stack[level]);
            Free_And_Clear(Local_Light_Range_Stack[level]);
            Free_And_Clear(Media_Interval_Stack[level]);
        }
    }
    Free_And_Clear(Lit_Texture_Media_Lists);
    Free_And_Clear(Lit_Texture_Media_Capacity);
    Free_And_Clear(Texture_Map_Media_Lists);
    Free_And_Clear(Texture_Map_Media_Capacity);
    Free_And_Clear(Light_Range_Stack);
    Free_And_Clear(Light_Interval_Stack);
    Free_And_Clear(Light_Interval_Capacity);
    Free_And_Clear(Local_Light_Range_Stack);
    Free_And_Clear(Local_Light_Range_Capacity);
    Free_And_Clear(Media_Interval_Stack);
    Free_And_Clear(Media_Interval_Capacity);
    Media_List_Levels = 0;

    if (Texture_List_Stack != nullptr) {
        for (int level = 0; level < Weight_List_Levels; level++) {
            Free_And_Clear(Texture_List_Stack[level]);
            Free_And_Clear(Weight_List_Stack[level]);
            Free_And_Clear(Shadow_Cache_Stack[level]);
        }
    }
    Free_And_Clear(Texture_List_Stack);
    Free_And_Clear(Weight_List_Stack);
    Free_And_Clear(Shadow_Cache_Stack);
    Weight_List_Levels = 0;
    Weight_List_Capacity = 0;

    Free_Texture_Data_Pool();
    Free_And_Clear(Warp_Normal_Texture_List);
    Warp_Normal_Texture_Capacity = 0;
    Warp_Normal_Texture_Count = 0;
    Dispersion_Sample_Index = 0;
    // Cleared but not freed: these pointed into the stacks, whose lists are already gone.
    Texture_List = nullptr;
    Weight_List = nullptr;
    Light_Shadow_Cache = nullptr;
    Weight_List_Level = Media_List_Level = Lit_Texture_Media_Level = Texture_Map_Media_Level = -1;
}

// Texture data pool ------------------------------------------------------------

Texture_Data_Block* Get_Texture_Data_Block() {
    // Reuses the head of the free list if there is one and allocates otherwise. Neither path
    // clears the layer arrays, so a reused block still holds the values of its last user and the
    // caller must write a layer before reading it.
    Texture_Data_Block* block = Free_Blocks;
    if (block != nullptr) {
        Free_Blocks = block->Next;
        if (Free_Blocks != nullptr) Free_Blocks->Previous = nullptr;
    } else {
        block = static_cast<Texture_Data_Block*>(VYR_MALLOC(sizeof(Texture_Data_Block), "compute texture data"));
    }
    block->Previous = nullptr;
    // The block goes in at the front of the used list, and the old head needs its Previous set so
    // that either block can later be unlinked without a search.
    block->Next = Used_Blocks;
    if (Used_Blocks != nullptr) Used_Blocks->Previous = block;
    Used_Blocks = block;
    return block;
}

// Blocks may come back in any order, as both links are at hand. The block must be on the used
// list: one without a Previous is taken to be its head, and Used_Blocks is moved on to its Next.
void Release_Texture_Data_Block(Texture_Data_Block* block) {
    if (block == nullptr) return;
    if (block->Previous != nullptr)
        block->Previous->Next = block->Next;
    else
        Used_Blocks = block->Next;
    if (block->Next != nullptr) block->Next->Previous = block->Previous;
    block->Previous = nullptr;
    block->Next = Free_Blocks;
    if (Free_Blocks != nullptr) Free_Blocks->Previous = block;
    Free_Blocks = block;
}

void Reset_Texture_Data_Pool() {
    Free_Blocks = nullptr;
    Used_Blocks = nullptr;
}

void Free_Texture_Data_Pool() {
    Free_Block_List(Used_Blocks);
    Free_Block_List(Free_Blocks);
}

// Growth -----------------------------------------------------------------------

void Reserve_Weight_Lists(int n, Texture**& textures, double*& weights) {
    // The early return leaves textures and weights as they were, so callers must pass in variables
    // that already hold the current lists.
    if (Weight_List_Capacity >= n) return;
    // The second test keeps the byte size within an int. With 8-byte doubles it is the tighter of
    // the two, at 268435455 entries.
    if (n > MAX_WEIGHT_LIST_ENTRIES || n > INT_MAX / static_cast<int>(sizeof(double)))
        Error("Too many entries in texture and weight lists.");
    Weight_List_Capacity = n;
    // All levels grow, not just the current one, because a single capacity describes them all.
    // With 20 levels of 16 entries, a request for 40 reallocates 20 pairs of lists to 40. Pointers
    // that outer shading calls hold to lower levels may go stale too, although only the current
    // pair is handed back. Shadow caches are sized by the lights and stay put.
    for (int level = 0; level < Weight_List_Levels; level++) {
        Texture_List_Stack[level] = Reallocate_Array(Texture_List_Stack[level], n, "texture list");
        Weight_List_Stack[level] = Reallocate_Array(Weight_List_Stack[level], n, "weight list");
    }
    Make_Level_Current();
    textures = Texture_List;
    weights = Weight_List;
}

void Grow_Weight_List_Stack(int levels) {
    if (levels <= Weight_List_Levels) return;
    Resize_Weight_Level_Arrays(levels);
    // Starts at the old count, so lists already in use on lower levels keep their address and
    // contents.
    for (int level = Weight_List_Levels; level < levels; level++) Make_Weight_Level(level);
    Weight_List_Levels = levels;
    // When Enter_Weight_List_Level is the caller, the level has already been raised and has just
    // come into range. A level of -1 is skipped, as it has no slot to read.
    if (Weight_List_Level >= 0 && Weight_List_Level < Weight_List_Levels) Make_Level_Current();
}

// Level counters are left alone: a caller compares its own counter with Media_List_Levels and
// reads its slots again after the call, since the outer arrays may have moved.
void Grow_Media_Lists(int levels) {
    if (levels <= Media_List_Levels) return;
    Resize_Media_Level_Arrays(levels);
    for (int level = Media_List_Levels; level < levels; level++) Make_Media_Level(level);
    Media_List_Levels = levels;
}

void Enter_Weight_List_Level() {
    Weight_List_Level++;
    // With the initial 20 levels, entering level 20 doubles the stack to 40. Doubling keeps
    // reallocations rare under deep nesting, and the test against INT_MAX / 2 stops the doubled
    // count from overflowing.
    if (Weight_List_Level >= Weight_List_Levels) {
        if (Weight_List_Levels > INT_MAX / 2) Out_Of_Memory_Error("Weight list stack", -1);
        Grow_Weight_List_Stack(2 * Weight_List_Levels);
    }
    Make_Level_Current();
}

// Pairs with one Enter_Weight_List_Level and needs a level of at least 1; from level 0 it would
// index slot -1. The lists of the level left behind are kept for the next entry, with their old
// contents.
void Leave_Weight_List_Level() {
    Weight_List_Level--;
    Make_Level_Current();
}

// Light sources -----------------------------------------------------------------

const Object_Methods Light_Source_Methods = {
    All_Light_Source_Intersections, Inside_Light_Source, Light_Source_Normal,
    Light_Source_UV_Coordinates,    Copy_Light_Source,   Translate_Light_Source,
    Rotate_Light_Source,            Scale_Light_Source,  Transform_Light_Source,
    Invert_Light_Source,            Destroy_Light_Source};

namespace {

// Used as the limit below which a direction's length or a fade distance counts as zero and is not
// divided by.
constexpr double LIGHT_ZERO_TOLERANCE = 1.0e-10;

// An unchecked cast: the object must really be a Light_Source, which holds when the call comes
// through the light's own method table.
Light_Source* As_Light(Object* object) { return static_cast<Light_Source*>(object); }

}  // namespace

Light_Source* Create_Light_Source() {
    // The record is built in engine memory with placement new, so it must be released with
    // VYR_FREE and not with delete. Skipping the destructor in Destroy_Light_Source is sound
    // because the type is trivially copyable, which implies a trivial destructor.
    Light_Source* light = new (VYR_MALLOC(sizeof(Light_Source), "light_source")) Light_Source;
    Init_Object_Header(light, &Light_Source_Methods);
    light->Type = KIND_LIGHT_SOURCE | KIND_COMPOUND | KIND_PATCH;
    light->Flags = FLAG_NO_SHADOW;
    light->looks_like = nullptr;
    light->colour = Colour{1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    light->direction = Vector{0.0, 0.0, 0.0};
    light->centre = Vector{0.0, 0.0, 0.0};
    light->point_at = Vector{0.0, 0.0, 1.0};
    light->axis1 = Vector{0.0, 0.0, 1.0};
    light->axis2 = Vector{0.0, 1.0, 0.0};
    light->tightness = 0.0;
    light->radius = 0.0;
    light->falloff = 0.0;
    light->fade_distance = 0.0;
    light->fade_power = 0.0;
    light->next_light = nullptr;
    light->light_type = POINT_LIGHT;
    light->area_light = 0;
    light->jitter = 0;
    light->orient = 0;
    light->circular = 0;
    light->parallel = 0;
    light->photon_area_light = 0;
    light->area_size1 = 0;
    light->area_size2 = 0;
    light->adaptive = 100;
    light->media_attenuation = 0;
    light->media_interaction = 1;
    light->area_grid = nullptr;
    light->shadow_cache = nullptr;
    light->projected_through = nullptr;
    light->colour_map = nullptr;
    for (Projection_Tree*& tree : light->light_buffers) tree = nullptr;
    return light;
}

Colour** Create_Area_Light_Grid(int size1, int size2) {
    // A size below 1 asks the allocator for an empty or impossible block,
    // which it reports as a fatal error. Each shadow test clears the whole
    // grid, so a grid the machine cannot hold is refused before any row.
    mem_check_total(static_cast<long long>(size1) * size2 * static_cast<long long>(sizeof(Colour)),
                    "area light");
    Colour** grid = static_cast<Colour**>(VYR_MALLOC(Entry_Bytes<Colour*>(size1, "area light"), "area light"));
    // Declared outside the try block so that the handler can see it. It goes up only after a row
    // has been stored: if the fourth allocation throws, rows is 3 and exactly rows 0 to 2 are
    // freed.
    int rows = 0;
    try {
        for (; rows < size1; rows++)
            grid[rows] = static_cast<Colour*>(VYR_MALLOC(Entry_Bytes<Colour>(size2, "area light"), "area light"));
    } catch (...) {
        // The light holds no grid yet: a refused row frees what was made.
        for (int i = 0; i < rows; i++) VYR_FREE(grid[i]);
        VYR_FREE(grid);
        // Rethrown after the clean-up, so the caller still sees the original failure and never
        // receives a partly filled grid.
        throw;
    }
    return grid;
}

// A light with no looks_like cannot be hit. The shape's bounds are tested first to spare the full
// intersection, and the result is a yes or no, not a number of hits.
int All_Light_Source_Intersections(Object* object, const Ray* ray, Istack* istack) {
    Object* shape = As_Light(object)->looks_like;
    if (shape == nullptr || !Ray_Passes_Bounds(ray, shape->Bound_List)) return 0;
    return All_Intersections(shape, ray, istack) ? 1 : 0;
}

int Inside_Light_Source(const Vector& point, Object* object) {
    Object* shape = As_Light(object)->looks_like;
    // The null test comes first and short-circuits, so Inside_Object is never given a missing
    // shape; the conditional applies to the whole && expression.
    return shape != nullptr && Inside_Object(point, shape) ? 1 : 0;
}

void Light_Source_Normal(Vector& result, Object* object, const Intersection* hit) {
    Object* shape = As_Light(object)->looks_like;
    // Without a shape the result is left unwritten. A hit on a light comes from looks_like, so
    // there is normally a shape to ask.
    if (shape != nullptr) Object_Normal(result, shape, hit);
}

void Light_Source_UV_Coordinates(UV_Vector& result, Object* object, const Intersection* hit) {
    Object* shape = As_Light(object)->looks_like;
    if (shape != nullptr) Object_UV_Coordinates(result, shape, hit);
}

Object* Copy_Light_Source(Object* object) {
    // The assignment that follows copies pointers as well as values. The owned ones among
    // looks_like, projected_through, area_grid and colour_map must then be replaced, or destroying
    // both lights would release the same memory twice.
    const Light_Source* old = As_Light(object);
    Light_Source* copy = Create_Light_Source();
    *copy = *old;
    // The copied link would make the new light look like part of the old light's chain; whoever
    // adds it to a list sets this again.
    copy->next_light = nullptr;
    copy->looks_like = Copy_Object(old->looks_like);
    copy->projected_through = Copy_Object(old->projected_through);
    // For a light without a grid nothing is needed, since the assignment has already copied the
    // null.
    if (old->area_grid != nullptr) {
        copy->area_grid = Create_Area_Light_Grid(old->area_size1, old->area_size2);
        for (int i = 0; i < old->area_size1; i++)
            for (int j = 0; j < old->area_size2; j++) copy->area_grid[i][j] = old->area_grid[i][j];
    }
    copy->colour_map = old->colour_map != nullptr ? Copy_Blend_Map(old->colour_map) : nullptr;
    return copy;
}

// The direction and the area axes stay as they are, because moving both ends by the same vector
// keeps their difference. Moved by (5, 0, 0), a light at the origin aimed at (0, 0, 1) sits at (5,
// 0, 0), aims at (5, 0, 1) and still points along (0, 0, 1).
void Translate_Light_Source(Object* object, const Vector& vector, const Transform* trans) {
    Light_Source* light = As_Light(object);
    light->centre = VAdd(light->centre, vector);
    light->point_at = VAdd(light->point_at, vector);
    if (light->looks_like != nullptr) Translate_Object(light->looks_like, vector, trans);
    if (light->projected_through != nullptr) Translate_Object(light->projected_through, vector, trans);
}

// The angle vector is ignored, so trans must already hold the rotation.
void Rotate_Light_Source(Object* object, const Vector&, const Transform* trans) {
    Transform_Light_Source(object, trans);
}

// As with rotation, only trans counts; the scale vector is not read.
void Scale_Light_Source(Object* object, const Vector&, const Transform* trans) {
    Transform_Light_Source(object, trans);
}

void Transform_Light_Source(Object* object, const Transform* trans) {
    Light_Source* light = As_Light(object);
    Transform_Point(light->centre, light->centre, trans);
    Transform_Point(light->point_at, light->point_at, trans);
    // The axes are not brought back to unit length, so an area light grows or shrinks with the
    // scaling.
    Transform_Direction(light->axis1, light->axis1, trans);
    Transform_Direction(light->axis2, light->axis2, trans);
    Transform_Direction(light->direction, light->direction, trans);
    const double length = VLength(light->direction);
    // Attenuate_Light takes cosines and distances from this vector and needs it at unit length.
    // Scaling by 2 turns (0, 0, 1) into (0, 0, 2), which is multiplied by 0.5 here. A zero
    // direction is left alone to avoid dividing by zero.
    if (length > LIGHT_ZERO_TOLERANCE) light->direction = VScale(light->direction, 1.0 / length);
    if (light->looks_like != nullptr) Transform_Object(light->looks_like, trans);
    if (light->projected_through != nullptr) Transform_Object(light->projected_through, trans);
}

// Only the visible shape is inverted; projected_through and the light's own fields do not change.
void Invert_Light_Source(Object* object) {
    Light_Source* light = As_Light(object);
    if (light->looks_like != nullptr) Invert_Object(light->looks_like);
}

void Destroy_Light_Source(Object* object) {
    Light_Source* light = As_Light(object);
    if (light->area_grid != nullptr) {
        // Frees as many rows as area_size1 says, so that field must not change once the grid
        // exists. The rows go before the array that holds their addresses.
        for (int i = 0; i < light->area_size1; i++) {
            VYR_FREE(light->area_grid[i]);
            light->area_grid[i] = nullptr;
        }
        VYR_FREE(light->area_grid);
        light->area_grid = nullptr;
    }
    if (light->colour_map != nullptr) {
        Destroy_Blend_Map(light->colour_map);
        light->colour_map = nullptr;
    }
    Destroy_Object_List(light->looks_like);
    Destroy_Object_List(light->projected_through);
    VYR_FREE(light);
}

// Starts from full strength, multiplies in the shape factor of a spotlight or cylinder, then the
// distance fade. Other light types get the fade alone. Points outside the cone or cylinder return
// 0 early.
double Attenuate_Light(const Light_Source* light, const Ray* light_ray, double distance) {
    double a = 1.0;
    if (light->light_type == SPOT_LIGHT) {
        double c = VDot(light_ray->Direction, light->direction);
        // The ray points at the light while direction points away from it, so the sign is turned
        // to make c the cosine of the angle off the beam's axis. At a distance of 0 or less the
        // product is used as it is.
        if (distance > 0.0) c = -c;
        if (c <= 0.0) return 0.0;
        a = std::pow(c, light->tightness);
        // Cosines shrink as the angle grows, so c < radius means outside the bright cone. With
        // radius 0.9, falloff 0.8 and c = 0.85 the step is halfway and gives 0.5; below 0.8 it
        // gives 0.
        if (light->radius > 0.0 && c < light->radius) a *= Cubic_Falloff(light->falloff, light->radius, c);
    } else if (light->light_type == CYLINDER_LIGHT) {
        const Vector p = VSub(light_ray->Origin, light->centre);
        // How far along the axis the point lies from the centre. Zero or less is behind the light
        // and stays dark.
        const double k = VDot(p, light->direction);
        if (k <= 0.0) return 0.0;
        const double d = VLength(VSub(p, VScale(light->direction, k)));
        // Also covers a falloff of 0 or less, since d is never negative, so the divisions by
        // falloff below cannot divide by zero.
        if (d >= light->falloff) return 0.0;
        // Distances are turned round so that 1 is the axis and 0 the outer edge, which lets
        // Cubic_Falloff rise towards the middle. With falloff 2, radius 1, tightness 1 and d =
        // 1.5, this gives 0.25; the step from 0 to 0.5 at 0.25 gives 0.5, so a ends at 0.125.
        a = std::pow(1.0 - d / light->falloff, light->tightness);
        if (light->radius > 0.0 && d > light->radius)
            a *= Cubic_Falloff(0.0, 1.0 - light->radius / light->falloff, 1.0 - d / light->falloff);
    }
    // The fade factor is 1 at exactly fade_distance and approaches 2 close to the light, so it can
    // brighten as well as dim. With fade_distance 10 and fade_power 2, a distance of 20 gives 2 /
    // (1 + 4) = 0.4.
    if (a > 0.0 && light->fade_power > 0.0 && std::fabs(light->fade_distance) > LIGHT_ZERO_TOLERANCE)
        a *= 2.0 / (1.0 + std::pow(distance / light->fade_distance, light->fade_power));
    return a;
}

double Cubic_Falloff(double low, double high, double x) {
    if (x < low) return 0.0;
    if (x >= high) return 1.0;
    // Reached only when low <= x < high, so the divisor is positive; equal limits give a hard step
    // through the two returns above.
    const double t = (x - low) / (high - low);
    // The cubic is flat at both ends, so the edge of a light shows no crease: t = 0.25 gives
    // 0.0625 * 2.5 = 0.15625, and t = 0.5 gives 0.5.
    return t * t * (3.0 - 2.0 * t);
}
