// Photon maps: the 20-byte photon records, the block store that holds a map,
// the kd-tree that orders a map in place, the nearest-photon search and the
// estimation of a map's gather radius (photons.cpp). The frame set-up is
// still a placeholder that switches photons off (render_placeholder.cpp).
#pragma once
#include <cstdint>
#include "geometry/vector.h"
#include "shell/vyrms.h"

struct Object;
struct Light_Source;

// Slots of Photon_Settings_Rec::Pass_Through_Flags.
enum { PASS_THROUGH_CURRENT = 0, PASS_THROUGH_PARENT = 1 };

// The gather radius of one photon map as the photons block sets it.
struct Photon_Map_Settings {
    double Gather_Radius;      // -1 (or any value <= 0): estimated from the map
    double Radius_Multiplier;  // applied after the radius is set or estimated
};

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
};

struct Photon_Settings_Rec {
    int Enabled;
    // The photons block of global settings.
    double Spacing;            // distance between neighbouring photons at a target
    int Surface_Count;         // surface photons wanted ("count"); 0 when not given
    double Expand_Threshold;
    int Expand_Min;
    int Max_Trace_Level;       // negative: the scene's
    double Adc_Bailout;        // negative: the scene's
    double Jitter;
    double Autostop;
    int Min_Gather;
    int Max_Gather;
    int Max_Media_Steps;
    double Media_Spacing_Factor;
    char* File_Name;           // photon map file; owned, none when not given
    int Load_File;             // 1 load File_Name, 0 save to it
    Photon_Map_Settings Surface_Map;
    Photon_Map_Settings Media_Map;
    // Shooting state: the current ring of photons reached the target.
    int Ring_Hit;
    // Shooting state: the object being shot at.
    Object* Target;
    // The ray being traced and its parent reached their surface through a
    // pass_through object.
    int Pass_Through_Flags[2];
    // Object flags of the light of the latest shadow test, and of the
    // surface being lit (the photon rule of the shadow filter reads both).
    unsigned int light_flags;
    unsigned int object_flags;
    // Shooting state: the light being shot, and whether it is one of the
    // scene's light list (set) or of a light group (clear).
    Light_Source* light;
    int global_lights;
    // The stores, the direction decoding tables and the result of the last
    // gather: its max_gather nearest photons and their squared distances, a
    // max-heap on distance indexed from 0.
    Photon_Map surface_map;
    Photon_Map media_map;
    double cos_table[PHOTON_ANGLE_TABLE_SIZE];
    double sin_table[PHOTON_ANGLE_TABLE_SIZE];
    Photon** gathered;
    double* gathered_dist2;
};

extern Photon_Settings_Rec Photon_Settings;

// The photons block's defaults; the file name is freed.
void Set_Photon_Defaults();
// Clears Enabled: no photon map exists to deliver the light that the shadow
// filter's photon rule would hold back.
void Initialize_Photon_Maps();
void Build_Photon_Maps();
void Free_Photon_Maps();
// The photon count named by a four-character code: "TPCn" surface photons,
// "MPCn" media photons, "CPCn" the photon the kd-tree build has reached;
// any other code 0.
int Get_Photon_Statistic(VYRMSType code);

// Empties both maps (100 null block slots each, gather radius and multiplier
// from the photons block, 2 and 1 gather steps), allocates the gather arrays
// for Max_Gather photons and fills the direction tables.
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
// Gathers up to Max_Gather photons of a sorted map nearest to point within
// radius into gathered / gathered_dist2 and returns their number. With
// use_normal, photons off the plane through point normal to normal count as
// farther. final_radius receives the radius the search narrowed to (the
// given one unless the heap filled); an empty map returns 0 and leaves it.
int Gather_Photons(const Vector* point, double radius, double* final_radius, const Vector* normal,
                   int use_normal, Photon_Map* map);
// Checks the pass-through setting of an object whose photon flag (flag) was
// just set. Placeholder: does nothing.
void Check_Photon_Pass_Through(Object* object, unsigned int flag);

// The photons gathered at the current hit, shared by its layers and textures:
// their count (-1: gather again) and radius.
extern int Gather_Cache_Count;
extern double Gather_Cache_Radius;
