// The records of textures and patterns, which point at each other in a
// circle: colours, blend maps, pattern fields, warps, pigments, normals,
// finishes, textures, interiors, materials, images and density files, with
// their kind numbers and flag bits. No globals; the operations on these
// records are declared in each unit's own header.
#pragma once
#include <cstdint>

#include "functions/fnvyrfpu.h"
#include "geometry/matrices.h"
#include "geometry/vector.h"

struct Object;  // geometry/objects: the object pattern's shape
struct Media;   // render/media: participating media of an interior

struct Blend_Map;
struct Pigment;
struct Tnormal;
struct Texture;
struct Warp;
struct Image;
struct Density_File;

// Colour ----------------------------------------------------------------------

// The shading colour: five single floats. Channels may leave [0, 1] while
// shading; only the output path clips them. Channel i is also colour[i].
struct Colour {
    float Red, Green, Blue, Filter, Transmit;

    float& operator[](int channel) {
        return channel == 0   ? Red
               : channel == 1 ? Green
               : channel == 2 ? Blue
               : channel == 3 ? Filter
                              : Transmit;
    }
    float operator[](int channel) const { return const_cast<Colour&>(*this)[channel]; }
};

// Three channels of a finish: ambient and reflection colours.
struct RGB_Colour {
    float Red, Green, Blue;
};

// Blend maps ------------------------------------------------------------------

// Map types: the payload of every entry of one map.
enum Blend_Map_Type : unsigned char {
    PIGMENT_MAP = 0,
    NORMAL_MAP = 1,
    TEXTURE_MAP = 4,
    COLOUR_MAP = 5,
    SLOPE_MAP = 6,
    DENSITY_MAP = 7
};

// A slope map entry: the height and the slope at the entry's value.
struct Slope_Pair {
    double Height, Slope;
};

struct Blend_Map_Entry {
    float Value;         // pattern value at which the entry applies
    unsigned char Flag;  // set by the scene language on the entries it builds
    union {
        Colour Colour_Value;      // colour map
        struct Pigment* Pigment;  // pigment and density maps, owned by the map
        struct Tnormal* Tnormal;  // normal map, owned
        struct Texture* Texture;  // texture map, owned
        Slope_Pair Slope_Value;   // slope map
    } Vals;
};

// Shared by every pattern copy; users below 0 marks a permanent built-in map.
struct Blend_Map {
    int Users;
    int16_t Number_Of_Entries;
    unsigned char Flag;      // 1 in every map the scene language builds
    unsigned char Map_Type;  // Blend_Map_Type
    Blend_Map_Entry* Entries;
};

// Pattern fields --------------------------------------------------------------

// Pattern kinds (TPattern::Type). Kinds 0 to 4 belong to the owner record:
// for a texture they are its kinds plain, average, uv_mapping, material_map.
enum Pattern_Kind : unsigned short {
    NO_PATTERN = 0,
    PLAIN_PATTERN = 1,
    AVERAGE_PATTERN = 2,
    UV_MAP_PATTERN = 3,
    BITMAP_PATTERN = 4,  // image_map, bump_map, material_map
    WAVES_PATTERN = 5,
    RIPPLES_PATTERN = 6,
    WRINKLES_PATTERN = 7,
    BUMPS_PATTERN = 8,
    QUILTED_PATTERN = 9,
    FACETS_PATTERN = 10,
    DENTS_PATTERN = 11,
    CHECKER_PATTERN = 12,
    OBJECT_PATTERN = 13,
    BRICK_PATTERN = 14,
    HEXAGON_PATTERN = 15,
    BOZO_PATTERN = 16,
    CELLS_PATTERN = 17,
    MARBLE_PATTERN = 18,
    WOOD_PATTERN = 19,
    SPOTTED_PATTERN = 20,
    AGATE_PATTERN = 21,
    GRANITE_PATTERN = 22,
    GRADIENT_PATTERN = 23,
    ONION_PATTERN = 24,
    LEOPARD_PATTERN = 25,
    JULIA_PATTERN = 26,
    JULIA3_PATTERN = 27,
    JULIA4_PATTERN = 28,
    JULIAX_PATTERN = 29,  // exponents 5 to 33
    MANDEL_PATTERN = 30,
    MANDEL3_PATTERN = 31,
    MANDEL4_PATTERN = 32,
    MANDELX_PATTERN = 33,  // exponents 5 to 33
    MAGNET1M_PATTERN = 34,
    MAGNET1J_PATTERN = 35,
    MAGNET2M_PATTERN = 36,
    MAGNET2J_PATTERN = 37,
    RADIAL_PATTERN = 38,
    CRACKLE_PATTERN = 39,
    SPIRAL1_PATTERN = 40,
    SPIRAL2_PATTERN = 41,
    PLANAR_PATTERN = 42,
    SPHERICAL_PATTERN = 43,
    BOXED_PATTERN = 44,
    CYLINDRICAL_PATTERN = 45,
    DENSITY_FILE_PATTERN = 46,
    FUNCTION_PATTERN = 47,
    SLOPE_PATTERN = 48,
    PIGMENT_PATTERN = 49,
    IMAGE_PATTERN = 50,
    LAST_PATTERN = 50
};

// Wave forms (TPattern::Wave_Type).
enum Wave_Kind : unsigned short {
    RAMP_WAVE = 0,
    SINE_WAVE = 1,
    TRIANGLE_WAVE = 2,
    SCALLOP_WAVE = 3,
    CUBIC_WAVE = 4,
    POLY_WAVE = 5
};

// TPattern::Flags bits.
enum : unsigned short {
    HAS_FILTER = 0x1,             // the pigment carries filter or transmit somewhere
    POST_DONE = 0x4,              // post-processing done
    NO_BUMP_SCALE = 0x8,          // normals keep their length through the warps
    NOISE_GENERATOR_MASK = 0x30,  // 0 = the scene's generator, else 1 to 3
    NOISE_GENERATOR_SHIFT = 4
};

// Crackle's cell cache: the random points of the 125 cells around the
// cached cell (3000 bytes), and the key no cell hash takes.
constexpr int CRACKLE_CACHE_ENTRIES = 125;
constexpr int CRACKLE_NO_CELL = 134217728;

struct Crackle_Data {
    Vector Form;
    Vector Metric;  // only the first component is used
    double Offset;
    int16_t Solid;
    Vector* Cache;       // CRACKLE_CACHE_ENTRIES points, owned
    int Cached_Key;      // cell hash the cache was filled for
    Vector Cached_Cell;  // whole cell coordinates the cache was filled for
};

struct Fractal_Data {
    UV_Vector Julia_Parameter;
    int16_t Iterations;
    int16_t Interior_Type;
    int16_t Exterior_Type;
    double Exterior_Factor;
    double Interior_Factor;
    int Exponent;
};

struct Facets_Data {
    double Size;
    double Use_Coords;
    Vector Metric;  // only the first component is used
};

struct Brick_Data {
    float Mortar;  // the scene's mortar width less 0.002
    Vector Size;
};

struct Quilted_Data {
    float Control0, Control1;
};

struct Function_Data {
    FunctionID* Function;      // owned
    FunctionContext* Context;  // made at the first evaluation; never released here
};

struct Slope_Data {
    Vector Slope_Direction;
    Vector Altitude_Direction;
    int16_t Slope_Axis;  // k + 1 for +axis k, -(k + 1) for -axis k, else 0
    int16_t Altitude_Axis;
    double Slope_Weight;
    double Altitude_Weight;
    double Slope_Low;
    double Slope_Range;
    double Altitude_Low;
    double Altitude_Range;
};

// Data of one pattern kind; which member is live follows TPattern::Type.
union Pattern_Data {
    struct Image* Image;                // kinds 4 and 50; shared, counted
    Quilted_Data Quilted;               // 9
    Facets_Data Facets;                 // 10
    struct Object* Object;              // 13; owned
    Brick_Data Brick;                   // 14
    float Agate_Turbulence;             // 21
    Vector Gradient;                    // 23
    Fractal_Data Fractal;               // 26 to 37
    Crackle_Data Crackle;               // 39
    int16_t Arms;                       // 40, 41
    struct Density_File* Density_File;  // 46; the handle is owned, its data shared
    Function_Data Function;             // 47
    Slope_Data Slope;                   // 48
    struct Pigment* Pigment;            // 49; owned
};

// The pattern fields that head every pattern-driven record (textures,
// pigments, normals, media densities). Initialise, copy and destroy them
// only with Init_TPat_Fields, Copy_TPat_Fields and Destroy_TPat_Fields.
struct TPattern {
    unsigned short Type;       // Pattern_Kind
    unsigned short Wave_Type;  // Wave_Kind
    unsigned short Flags;
    int References;
    float Frequency;
    float Phase;
    float Exponent;
    struct Warp* Warps;           // owned list, head first
    TPattern* Next;               // next record of the owner's list; not owned here
    struct Blend_Map* Blend_Map;  // shared, counted
    Pattern_Data Type_Data;
};

// Warps -----------------------------------------------------------------------

enum Warp_Kind : unsigned short {
    CLASSIC_TURB_WARP = 1,  // turbulence keywords outside a warp block
    REPEAT_WARP = 2,
    BLACK_HOLE_WARP = 3,
    EXTRA_TURB_WARP = 4,  // turbulence inside a warp block
    TRANSFORM_WARP = 5,
    CYLINDRICAL_WARP = 6,
    SPHERICAL_WARP = 7,
    TOROIDAL_WARP = 8,
    PLANAR_WARP = 9
};

// The header of every warp; the kind's own fields follow in the same record.
struct Warp {
    unsigned short Kind;  // Warp_Kind
    Warp* Previous;
    Warp* Next;
};

struct Turbulence_Warp : Warp {
    Vector Turbulence_Vector;
    int Octaves;
    float Lambda;
    float Omega;
};

struct Repeat_Warp : Warp {
    int Axis;  // 0, 1, 2
    float Width;
    Vector Flip;
    Vector Offset;
};

struct Black_Hole_Warp : Warp {
    Vector Center;
    Vector Repeat_Vector;
    Vector Uncertainty;
    double Strength;
    double Radius;
    double Radius_Squared;
    double Inverse_Radius;
    double Falloff;
    int16_t Inverse_Flag;
    int16_t Hole_Type;
    int16_t Repeat_Flag;
    int16_t Uncertainty_Flag;
};

struct Transform_Warp : Warp {
    Transform Warp_Transform;
};

// Cylindrical, spherical and planar warps.
struct Mapping_Warp : Warp {
    Vector Orientation;
    double Dist_Exp;
};

struct Toroidal_Warp : Warp {
    Vector Orientation;
    double Dist_Exp;
    double Major_Radius;
};

// Pigments, normals, finishes and textures ------------------------------------

struct Pigment : TPattern {
    Colour Colour_Value;  // the colour of a plain pigment
    Colour Quick_Colour;  // the scene's quick colour, used by low-quality renders
};

struct Tnormal : TPattern {
    float Amount;    // bump size
    float Accuracy;  // distance between the sampling points
};

struct Finish {
    float Diffuse;
    float Brilliance;
    float Specular;
    float Roughness;  // the reciprocal of the scene's roughness
    float Phong;
    float Phong_Size;
    float Irid;
    float Irid_Film_Thickness;
    float Irid_Turbulence;
    float Temp_Caustics;    // legacy; -1 when not given
    float Temp_IOR;         // legacy; -1 when not given
    float Temp_Dispersion;  // legacy
    float Temp_Refract;     // legacy refraction switch and amount
    float Reflect_Exp;      // the reciprocal of the reflection exponent
    float Crand;
    float Metallic;
    RGB_Colour Ambient;
    RGB_Colour Reflection_Max;  // at the grazing end
    RGB_Colour Reflection_Min;
    float Reflection_Falloff;
    int Reflection_Type;  // fresnel: 0 or 1
    float Reflect_Metallic;
    int Conserve_Energy;  // 0 or 1
};

// One layer of a texture list (layers chained through Next, top first).
struct Texture : TPattern {
    Texture* Next_Material;   // next texture of a material map's list
    struct Pigment* Pigment;  // owned
    struct Tnormal* Tnormal;  // owned; may be absent
    struct Finish* Finish;    // owned; may be absent
    Texture* Materials;       // material map's list, owned
    int Material_Count;
};

// Interiors and materials -----------------------------------------------------

struct Interior {
    int References;
    int Hollow;
    int Dispersion_Samples;
    float IOR;
    float Dispersion;
    float Caustics;
    float Old_Refract;
    float Fade_Distance;
    float Fade_Power;
    Colour Fade_Colour;
    struct Media* Media;  // owned list
};

struct Material {
    struct Texture* Texture;
    struct Interior* Interior;
    struct Texture* Interior_Texture;
};

// Images ----------------------------------------------------------------------

// Image::Map_Type
enum { PLANAR_MAP = 0, SPHERICAL_MAP = 1, CYLINDRICAL_MAP = 2, TORUS_MAP = 5 };

// Image::File_Type, one bit each.
enum {
    GIF_FILE = 1,
    POT_FILE = 2,
    SYS_FILE = 4,
    IFF_FILE = 8,
    TGA_FILE = 16,
    PGM_FILE = 64,
    PPM_FILE = 128,
    PNG_FILE = 256,
    JPEG_FILE = 512,
    HEIGHT_ONLY_FILE = 1024
};

// Image::Image_Flags bits.
enum : uint32_t {
    IMAGE_FILE_GAMMA = 0x800,  // apply the file's own gamma (PNG)
    IMAGE_16BIT = 0x20000,
    IMAGE_GREY = 0x40000  // together with IMAGE_16BIT
};

// Image::Interpolation
enum { NO_INTERPOLATION = 0, BILINEAR = 2, NORMALISED_DIST = 4 };

// A colour-map entry: channels on a 0 to 255 scale.
struct Image_Colour {
    uint16_t Red, Green, Blue, Filter, Transmit;
};

// One row of an 8-bit true-colour picture; Transmit (255 - alpha) may be absent.
struct Image_Line {
    unsigned char* Red;
    unsigned char* Green;
    unsigned char* Blue;
    unsigned char* Transmit;
};

// One row of a 16-bit true-colour picture; Transmit (65535 - alpha) may be absent.
struct Image16_Line {
    uint16_t* Red;
    uint16_t* Green;
    uint16_t* Blue;
    uint16_t* Transmit;
};

struct Image {
    int References;
    int Map_Type;
    int File_Type;
    uint32_t Image_Flags;
    int Interpolation_Type;
    int Width;
    int Height;
    int16_t Colour_Map_Size;
    unsigned char Once_Flag;
    unsigned char Use;   // 0 index, 1 colour, 2 alpha
    Vector Gradient;     // planar axes; x is also the torus's major radius
    float Repeat_Width;  // the width and height times the repeat factors
    float Repeat_Height;
    double Offset_U;
    double Offset_V;
    double All_Filter;
    double All_Transmit;
    Image_Colour* Colour_Map;
    union {                         // one element per row, row 0 (the top) first
        unsigned char** Map_Lines;  // with a colour map: palette indexes
        Image_Line* RGB_Lines;      // 8-bit true colour
        Image16_Line* RGB16_Lines;  // IMAGE_16BIT
        uint16_t** Grey16_Lines;    // IMAGE_16BIT | IMAGE_GREY
    } Data;
};

// Density files ---------------------------------------------------------------

// The voxel volume shared by all handles copied from one another.
struct Density_File_Data {
    int References;
    char* Name;
    int Size_X, Size_Y, Size_Z;
    int Sample_Size;  // bytes per sample: 1, 2 or 4; 0 before a file was read
    union {
        unsigned char* Density8;
        uint16_t* Density16;
        uint32_t* Density32;
    } Samples;  // x fastest, then y, then z
};

// One pattern's handle on a volume.
struct Density_File {
    int Interpolation;  // used modulo 10: 0 nearest, 1 trilinear, else tricubic
    Density_File_Data* Data;
};
