// Photon maps: the 20-byte photon records, the block store that holds a map,
// the kd-tree that orders a map in place, the nearest-photon search and the
// estimation of a map's gather radius, shooting photons from the lights at
// the targets, building the maps once per frame and the photon map file
// (photons.cpp).
#pragma once
#include <cstdint>
#include "geometry/vector.h"
#include "shell/vyrms.h"
#include "texture/texture_types.h"

struct Object;
struct Light_Source;
struct Ray;

// Slots of Photon_Settings_Rec::pass_through_flags.
enum { PASS_THROUGH_CURRENT = 0, PASS_THROUGH_PARENT = 1 };

// One stored photon; the same 20 bytes in memory and in the photon map file.
struct Photon {
    float Loc[3];              // position
    unsigned char Colour[4];   // shared-exponent RGBE
    int8_t Axis;               // kd-tree split axis of this node: 0, 1 or 2 (0 for leaves)
    int8_t Elevation;          // (int)(e * 127 / pi) of the direction back to the ray origin
    int8_t Azimuth;            // (int)(a * 127 / pi) of that direction
    int8_t Reserved;           // 0 when stored; ignored when read
};
static_assert(sizeof(Photon) == 20, "photon records are 20 bytes");

// Photons per block of a map's store, and its log2.
constexpr int PHOTON_BLOCK_SHIFT = 14;
constexpr int PHOTON_BLOCK_SIZE = 1 << PHOTON_BLOCK_SHIFT;
// Block slots of an empty map.
constexpr int PHOTON_INITIAL_BLOCK_SLOTS = 100;
// Entries of the direction tables: byte value v is at index v + 127.
constexpr int PHOTON_ANGLE_TABLE_SIZE = 255;

// A photon's position and kd-tree axis, as the search reads them.
struct Photon_Key {
    float loc[3];
    int axis;
};

// A growable photon store. Photon i lives in block i / 16384 at position
// i mod 16384; blocks never move, so photon pointers stay valid as it grows.
struct Photon_Map {
    Photon** blocks;           // block_slots pointers, null until the block is used
    int block_slots;
    int count;                 // photons stored
    double gather_radius;      // <= 0: estimated from the map
    double radius_multiplier;
    double max_gather_radius;  // twice the final gather_radius
    int gather_steps;          // search expansions shading may make
    Photon_Key* keys;          // count keys in tree order once the tree is built; else null
};

// The settings of the photons block of global settings and the working
// state of shooting and gathering; Set_Photon_Defaults gives the defaults.
struct Photon_Settings_Rec {
    int enabled;               // photon mapping is on; cleared at the end of every frame
    double spacing;            // distance between neighbouring photons at a target
    double expand_threshold;   // density change below which shading accepts an expanded radius
    int expand_min;            // photon count below which it does too
    int max_trace_level;       // trace depth while shooting; negative: the scene's
    double adc_bailout;        // bail-out weight while shooting; negative: the scene's
    double jitter;             // of the shooting grid, as a fraction of one step
    double autostop;           // fraction of a target's angular radius after which a missing ring stops it
    int min_gather;            // fewest photons shading gathers before it expands its radius
    int max_gather;            // most photons one gather returns; sizes the gather arrays
    char* file_name;           // photon map file; owned, none when not given
    int load_file;             // 1 load file_name, 0 save to it
    Photon_Map surface_map;
    // Shooting state: the current ring of photons reached the target.
    int ring_hit;
    // Shooting state: the current grid step (an angle's tangent for point
    // lights, a length for parallel ones) times the target's photon density.
    double photon_spread;
    // Shooting state: the distance the current photon has travelled.
    double path_length;
    // Shooting state: the object being shot at.
    Object* target;
    // Direction decoding: byte value v at index v + 127.
    double cos_table[PHOTON_ANGLE_TABLE_SIZE];
    double sin_table[PHOTON_ANGLE_TABLE_SIZE];
    // The result of the last gather: its max_gather nearest photons and their
    // squared distances, a max-heap on distance indexed from 0.
    Photon** gathered;
    double* gathered_dist2;
    // The ray being traced and its parent reached their surface through a
    // pass_through object.
    int pass_through_flags[2];
    // Object flags of the light being shot or tested for shadows, and of the
    // surface or media being lit (the photon rule of the shadow filter reads
    // both).
    unsigned int light_flags;
    unsigned int object_flags;
    // Shooting state: the light being shot, and whether it is one of the
    // scene's light list (1) or of a light group (0).
    Light_Source* light;
    int global_lights;
    Photon_Map media_map;
    double media_spacing_factor;  // media photon distance along a ray, as a factor of the sampling step
    int max_media_steps;          // most media photons per ray segment; 0 = none
    int count;                    // surface photons wanted; when positive, spacing is derived from it
};

extern Photon_Settings_Rec Photon_Settings;

// Every setting and both maps to their defaults (maps and file name are
// freed); clears Photon_Pass_Active and the gather cache.
void Set_Photon_Defaults();
// When enabled: Allocate_Photon_Maps and fresh shooting counts.
void Initialize_Photon_Maps();
// When enabled: loads both maps from file_name (load mode), or shoots them
// from every light at every target, sorts them into their kd-trees, sets
// their gather radii and saves them when a save file is named. Fatal "Could
// not load photon map (%s)" for a file that does not open or holds a bad
// record; warnings "Could not save photon map." and "Could not save photon
// map - no photons!".
void Build_Photon_Maps();
// Frees the maps, the gather arrays and the file name; photons are off
// until a scene enables them again, the gather radii are the photons
// block's defaults again and a spacing derived from count is the scene's
// again. Safe to repeat.
void Free_Photon_Maps();
// The photon count named by a four-character code: "TPCn" surface photons,
// "MPCn" media photons, "CPCn" the photon the kd-tree build has reached,
// "OPCn" photons traced at the current target, "PXSa" and "PYSa" its light
// grid; any other code 0.
int Get_Photon_Statistic(VYRMSType code);

// Empties both maps (100 null block slots each, gather radius and multiplier
// kept as the photons block set them, 2 and 1 gather steps), allocates the
// gather arrays for max_gather photons and fills the direction tables.
void Allocate_Photon_Maps();
// Frees what Allocate_Photon_Maps and the stores allocated; safe to repeat.
void Release_Photon_Maps();
// The next free photon of the map, its fields left to the caller. Opens a
// new block, and doubles the block slots when full, as the map grows.
Photon* Allocate_Photon(Photon_Map* map);
// Photon i of the map (i < count).
inline Photon* Photon_At(const Photon_Map* map, int i) {
    return &map->blocks[i >> PHOTON_BLOCK_SHIFT][i & (PHOTON_BLOCK_SIZE - 1)];
}
// Orders the map's photons into a balanced implicit kd-tree: the node of a
// range is its middle photon, carrying its split axis.
void Sort_Photons(Photon_Map* map);
// Sets gather_radius (estimated when <= 0), then applies the multiplier
// (and doubles a media map's); max_gather_radius is twice the result.
// media: 0 the surface map, 1 the media map. The map must hold photons.
void Setup_Gather_Radius(Photon_Map* map, int media);
// Gathers up to max_gather photons of a sorted map nearest to point within
// radius into gathered / gathered_dist2 and returns their number. With
// use_normal, photons off the plane through point normal to normal count as
// farther. final_radius receives the radius the search narrowed to (the
// given one unless the heap filled); an empty map returns 0 and leaves it.
int Gather_Photons(const Vector* point, double radius, double* final_radius, const Vector* normal,
                   int use_normal, Photon_Map* map);
// Resolves pass_through together with target and refraction on an object
// whose photon flag (FLAG_PHOTON_PASS_THROUGH, _REFRACTION_ON or _TARGET)
// was just set: refraction is turned off, or pass_through cleared, with the
// warning "Cannot use pass_through with refraction & target.\nTurning off
// refraction." (or "... pass_through.").
void Check_Photon_Pass_Through(Object* object, unsigned int flag);

// Shooting ---------------------------------------------------------------------

// Shoots the light at every photon target of the sibling list and inside
// its compound objects; with count_only adds the expected photon counts to
// Photon_Count_Estimate instead.
void Shoot_Photons_From_Light(Object* objects, Light_Source* light, int count_only);
// Shoots one light at one target over rings of directions aimed at the
// target's bounding sphere (or counts them). Fatal "Internal Error - global
// photons have been disabled." for a null target.
void Shoot_Photons_At_Object(Object* target, Light_Source* light, int count_only);
// The counting pass's estimate of the photons the targets will receive.
extern double Photon_Count_Estimate;
// Stores one photon at point in the surface map: the power of its grid
// patch (faded by the light's fade, times the squared path length unless
// the light is parallel, times photon_spread squared) and the direction
// back to from.
void Add_Surface_Photon(const Vector& point, const Vector& from, const Colour& colour);
// The same in the media map, extra_length further along the path; stores
// nothing while no target is being shot.
void Add_Media_Photon(const Vector& point, const Vector& from, const Colour& colour, double extra_length);
// The elevation and azimuth bytes of the unit direction d. A direction
// along +-y has azimuth 0.
void Encode_Photon_Direction(const Vector& d, int8_t* elevation, int8_t* azimuth);
// The unit direction the two angle bytes of a photon give (the direction
// tables must be built).
Vector Decode_Photon_Direction(const Photon* photon);
// Sets the ray's direction to entry index of the radiosity sample
// directions turned about axis, mirrored onto normal's side.
void Make_Photon_Frame(Ray* ray, const Vector& axis, const Vector& normal, int index);

// Photon map file --------------------------------------------------------------

// Writes both maps (count, then 20-byte records, little-endian) to the
// file; false when it does not open or a write fails (the file stays as far
// as written).
bool Save_Photon_Maps(const char* name);
// Reads both maps from the file into the (empty) maps; fatal "Could not load
// photon map (%s)" when it does not open, or on a short or damaged record
// (a negative count, an axis byte outside 0..2). A file that ends after the
// surface records gives an empty media map.
void Load_Photon_Maps(const char* name);

// The photons gathered at the current hit, shared by its layers and textures:
// their count (-1: gather again; 0 at the start of an ordinary hit: nothing
// found yet, expand) and radius.
extern int Gather_Cache_Count;
extern double Gather_Cache_Radius;
