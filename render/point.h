// Shading working storage of a frame: per-level texture, weight and shadow
// cache lists for nested shading, the pool of texture data blocks, the stack
// of textures whose warps carry normals, and the media lists of shading and
// media sampling. Made after parsing (the light count sizes it), grown when a
// deeper level or a longer list is first needed, freed at frame end. Owns
// every list below and the level counters.
#pragma once
#include "geometry/vector.h"
#include "render/media.h"
#include "texture/texture_types.h"

struct Texture;

// Most layers of one texture.
constexpr int MAX_TEXTURE_LAYERS = 100;

// The light colour that reached the point through a light's shadow test.
struct Shadow_Cache_Entry {
    int Valid;
    Colour Light_Colour;
};

// Per-layer working values of one lit texture; pooled, never freed in a frame.
struct Texture_Data_Block {
    Texture_Data_Block* Previous;
    Texture_Data_Block* Next;
    double Layer_Weight[MAX_TEXTURE_LAYERS];
    Vector Layer_Normal[MAX_TEXTURE_LAYERS];
    Colour Layer_Reflection[MAX_TEXTURE_LAYERS];
    float Layer_Reflection_Exponent[MAX_TEXTURE_LAYERS];
};

// Weight-list stack: one level per nested shading call. Level 0 is current
// between hits; every level owns lists of Weight_List_Capacity entries and a
// shadow cache of one entry per light (at least one).
extern int Weight_List_Level;
extern int Weight_List_Levels;
extern int Weight_List_Capacity;
extern Texture*** Texture_List_Stack;
extern double** Weight_List_Stack;
extern Shadow_Cache_Entry** Shadow_Cache_Stack;
// The current level's lists.
extern Texture** Texture_List;
extern double* Weight_List;
extern Shadow_Cache_Entry* Light_Shadow_Cache;

// Textures of type 2 and above being evaluated, whose warps a layer's normal
// passes through.
extern Texture** Warp_Normal_Texture_List;
extern int Warp_Normal_Texture_Count;
extern int Warp_Normal_Texture_Capacity;

// Media lists, Media_List_Levels levels shared by the three users below,
// each with a level counter of its own (-1 when unused).
extern int Media_List_Levels;
// Null-terminated lists of the media an evaluation crosses, with their
// capacities: those of the lit texture and those of do_texture_map.
extern Media*** Lit_Texture_Media_Lists;
extern int* Lit_Texture_Media_Capacity;
extern int Lit_Texture_Media_Level;
extern Media*** Texture_Map_Media_Lists;
extern int* Texture_Map_Media_Capacity;
extern int Texture_Map_Media_Level;
// Media sampling: per level the sampling intervals (with their capacity), a
// light range per light and the light intervals (two per light and one).
extern Media_Interval** Media_Interval_Stack;
extern int* Media_Interval_Capacity;
extern Light_Range** Light_Range_Stack;
extern Light_Interval** Light_Interval_Stack;
extern int Media_List_Level;
// Two arrays of one double per light (at least two) for media sampling.
extern double* Media_Temp_Data[2];

// The dispersion sample being traced by the lit texture (0 outside a split).
extern int Dispersion_Sample_Index;

void Init_Shading_Storage();
// Frees everything and clears every pointer; a second call does nothing.
void Free_Shading_Storage();

// A block from the free list, or a new one; it joins the in-use list.
Texture_Data_Block* Get_Texture_Data_Block();
// Moves the block back to the free list; null is ignored.
void Release_Texture_Data_Block(Texture_Data_Block* block);
// Empties both pool lists without freeing.
void Reset_Texture_Data_Pool();
// Frees every block of both lists.
void Free_Texture_Data_Pool();

// Makes every level's texture and weight lists hold at least n entries.
// When they had to grow, textures and weights receive the current level's
// new lists; otherwise nothing changes and they are not written. Fatal "Too
// many entries in texture and weight lists." beyond 1073741822 entries, or
// beyond what one allocation can hold.
void Reserve_Weight_Lists(int n, Texture**& textures, double*& weights);
// Raises the number of weight-list levels to levels (every level's lists
// may move: callers read their level's lists again afterwards).
void Grow_Weight_List_Stack(int levels);
// Raises the number of media-list levels to levels.
void Grow_Media_Lists(int levels);

// Enters the next weight-list level (growing the stack when needed) and makes
// its lists current; Leave returns to the level below.
void Enter_Weight_List_Level();
void Leave_Weight_List_Level();
