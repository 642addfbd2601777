// Height fields: a solid under a grid of 16-bit heights read from a picture,
// two triangles per grid cell. The object record, the height data that
// copies share (samples, smoothed normals, the block grid and the per-ray
// normal cache), set-up from an image, the method table and the ray walk
// over blocks and cells. No globals besides the method table.
//
// Field space: x runs over picture columns, z over rows (row 0 is the bottom
// line of the picture), y over raw heights 0 … 65535; the own transform
// maps it into the scene.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/objects.h"

struct Image;

// Triangle normals remembered per ray for HField_Normal.
constexpr int HFIELD_NORMAL_CACHE_SIZE = 16;

// A block of cells with the range of the heights at its corners.
struct HField_Block {
    int x_min, x_max, z_min, z_max;  // cell indices, inclusive
    double y_min, y_max;
};

// Shared by all copies of one height field.
struct HField_Data {
    int References;
    int Normal_Cache_Count;    // entries of Normal_Cache used by the current ray
    int Normal_Rows;           // rows of Normals; 0 when not smooth
    int max_x, max_z;          // highest cell indices: columns − 2, rows − 2
    uint16_t Lowest, Highest;  // smallest and largest sample
    int Blocks_x, Blocks_z;
    int Block_Width_x, Block_Width_z;  // cells per block (multi-block layout)
    uint16_t** Heights;        // Heights[z][x]
    int16_t** Normals;         // Normals[z][3·x + axis]: unit normal × 32767; smooth only
    double Normal_Cache[HFIELD_NORMAL_CACHE_SIZE][5];  // x, z, normal x, y, z
    HField_Block** Blocks;     // Blocks[block row][block]
};

// FLAG_SMOOTHED: interpolate the stored per-sample normals.
struct HField : Object {
    Vector Lower;  // x, z: 0; y: the lowest level of the solid
    Vector Upper;  // columns − 1, highest sample + 0.001, rows − 1
    HField_Data* Data;
};
static_assert(std::is_trivially_copyable<HField>::value, "copies start as byte copies");

extern const Object_Methods HField_Methods;

// A field with an identity own transform, hierarchy on and new empty data.
HField* Create_HField();
// Fills the data from the picture: heights, their range, smoothed normals
// when FLAG_SMOOTHED is set, and the block grid (one block without
// FLAG_HIERARCHY). The picture is at least 2 × 2 (the statement refuses
// smaller ones). Fatal "Failed to find any normals at: (%d, %d).".
void Compute_HField(HField* field, const Image* image);
void Compute_HField_BBox(HField* field);

// ---- Method slots ----
int All_HField_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_HField(const Vector& point, Object* object);
void HField_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_HField(Object* object);
void Translate_HField(Object* object, const Vector& vector, const Transform* trans);
void Rotate_HField(Object* object, const Vector& vector, const Transform* trans);
void Scale_HField(Object* object, const Vector& vector, const Transform* trans);
void Transform_HField(Object* object, const Transform* trans);
void Invert_HField(Object* object);
void Destroy_HField(Object* object);

// ---- Supporting routines ----
// v divided by its length; (0, 1, 0) for a length of 1e-10 or less.
void Normalize_HField_Normal(Vector& result, const Vector& v);
// Adds the upward unit normal of the triangle of the three sample corners
// (x, z pairs) to sum and returns 1, or returns 0 when a corner lies outside
// columns 0 … max_column or rows 0 … max_row.
int Add_HField_Corner_Normal(uint16_t* const* heights, int max_column, int max_row,
                             const int corners[3][2], Vector& sum);
// The cell walk inside one block from the entry point; 1 when it pushed a
// hit. origin and direction are the field-space ray.
int dda_traversal(const Vector& origin, const Vector& direction, HField* field,
                  const Vector& entry, const HField_Block* block, Istack* istack,
                  const Ray* ray, double tmin, double tmax);
// The two triangles of cell (x, z) for a ray whose height over the cell lies
// in [y_low, y_high]; 1 when it pushed a hit.
int Intersect_HField_Cell(int x, int z, const Vector& origin, const Vector& direction,
                          HField* field, double y_low, double y_high, Istack* istack,
                          const Ray* ray, double tmin, double tmax);
