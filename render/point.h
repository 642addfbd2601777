// Shading working storage of a frame: per-level texture, weight and shadow
// cache lists for nested shading, the pool of texture data blocks, the stack
// of textures whose warps carry normals, and the media lists of shading and
// media sampling. Made after parsing (the light count sizes it), grown when a
// deeper level or a longer list is first needed, freed at frame end. Owns
// every list below and the level counters.
// Also the light-source record: its method table, creation, copying,
// transformation and destruction, the area-light sample grid, and the
// attenuation of a light towards a point.
#pragma once
#include <type_traits>

#include "geometry/objects.h"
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
// Capacities of the light intervals (two per light and one, scene and group
// lights), and per level the ranges of the hit object's group lights.
extern int* Light_Interval_Capacity;
extern Light_Range** Local_Light_Range_Stack;
extern int* Local_Light_Range_Capacity;
extern int Media_List_Level;
// Two arrays of one double per light (at least two) for media sampling,
// with their capacity.
extern double* Media_Temp_Data[2];
extern int Media_Temp_Data_Capacity;

// The dispersion sample being traced by the lit texture (0 outside a split)
// and the number of samples of the split.
extern int Dispersion_Sample_Index;
extern int Dispersion_Sample_Count;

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

// Light sources -----------------------------------------------------------------

struct Projection_Tree;
struct Blend_Map;

// Light_Source::light_type
enum : unsigned char {
    POINT_LIGHT = 1,
    SPOT_LIGHT = 2,
    SHADOWLESS_LIGHT = 3,
    CYLINDER_LIGHT = 4
};

// A light source is an object (kind bits KIND_LIGHT_SOURCE, KIND_COMPOUND,
// KIND_PATCH; flag FLAG_NO_SHADOW) with no surface of its own: looks_like,
// when present, is drawn in its place. Made by Create_Light_Source with the
// defaults noted; the scene's object tree owns it.
struct Light_Source : Object {
    Object* looks_like;         // owned; null for none
    Colour colour;              // 1, 1, 1, 0, 0
    Vector direction;           // unit vector centre -> point_at, or zero
    Vector centre;              // 0, 0, 0
    Vector point_at;            // 0, 0, 1
    Vector axis1;               // 0, 0, 1: first edge of an area light
    Vector axis2;               // 0, 1, 0
    double tightness;
    double radius;              // spotlight: cosine of the full-strength cone; cylinder: core radius
    double falloff;             // spotlight: cosine of the dark cone; cylinder: outer radius
    double fade_distance;
    double fade_power;
    Light_Source* next_light;   // the scene's light list or a light group's chain; not owned
    unsigned char light_type;   // POINT_LIGHT ... CYLINDER_LIGHT
    unsigned char area_light;
    unsigned char jitter;
    unsigned char orient;
    unsigned char circular;
    unsigned char parallel;
    unsigned char photon_area_light;
    int area_size1;
    int area_size2;
    int adaptive;               // 100
    int media_attenuation;      // 0
    int media_interaction;      // 1
    Colour** area_grid;         // area_size1 rows of area_size2 colours; owned
    Object* shadow_cache;       // last complete blocker; not owned
    Object* projected_through;  // owned
    Blend_Map* colour_map;      // kept with the light, one user counted
    Projection_Tree* light_buffers[6];  // +X, -X, +Y, -Y, +Z, -Z; owned by the light buffers
};
static_assert(std::is_trivially_copyable<Light_Source>::value, "copies start as byte copies");

extern const Object_Methods Light_Source_Methods;

// A new light with the defaults above ("light_source").
Light_Source* Create_Light_Source();
// size1 rows of size2 colours ("area light"), cells not initialised. A size
// of 0 or less ends in the allocator's fatal error.
Colour** Create_Area_Light_Grid(int size1, int size2);

// The method slots (reached through Light_Source_Methods).
int All_Light_Source_Intersections(Object* light, const Ray* ray, Istack* istack);
int Inside_Light_Source(const Vector& point, Object* light);
void Light_Source_Normal(Vector& result, Object* light, const Intersection* hit);
void Light_Source_UV_Coordinates(UV_Vector& result, Object* light, const Intersection* hit);
// A field-by-field copy with no next light, copies of looks_like and
// projected_through, a grid of its own with equal cells and one more user of
// the colour map.
Object* Copy_Light_Source(Object* light);
void Translate_Light_Source(Object* light, const Vector& vector, const Transform* trans);
void Rotate_Light_Source(Object* light, const Vector& vector, const Transform* trans);
void Scale_Light_Source(Object* light, const Vector& vector, const Transform* trans);
void Transform_Light_Source(Object* light, const Transform* trans);
void Invert_Light_Source(Object* light);
// Frees the grid, the colour map's use, looks_like, projected_through and the
// record (the light buffers are freed by their own code first).
void Destroy_Light_Source(Object* light);

// The factor (0 or more) the light's colour is scaled by on its way to the
// start of light_ray (whose unit direction points at the light, distance
// away): spotlight cone, cylinder and distance fade.
double Attenuate_Light(const Light_Source* light, const Ray* light_ray, double distance);
// Smooth step from 0 at low to 1 at high (0 below low, 1 from high on). Also
// the photon code's falloff.
double Cubic_Falloff(double low, double high, double x);
