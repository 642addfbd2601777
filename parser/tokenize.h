// The scene-language tokenizer: the reserved words and their token ids, the
// symbol tables of declared identifiers, the single current token, and the
// stack of input files (scene file, include header, include files). Owns
// Current_Token, the symbol-table stack, the include stack, the conditional
// stack and the flags that steer reading.
#pragma once
#include <cstdint>

#include "shell/text_stream.h"
#include "shell/vyrms.h"

// Token ids: the reserved words by id, the token classes 64 (float
// functions), 77 (vector functions) and 89 (colour keywords), the identifier
// kinds of declared identifiers and the phrase names of the token kinds that
// no scanned text produces.
enum Token_Id : int {
    ABS_TOKEN = 0,
    ATAN_TOKEN = 1,
    ATAN2_TOKEN = 2,
    CEIL_TOKEN = 3,
    CLOCK_ON_TOKEN = 4,
    CLOCK_TOKEN = 5,
    COS_TOKEN = 6,
    DEGREES_TOKEN = 7,
    DIV_TOKEN = 8,
    EXP_TOKEN = 9,
    FLOAT_IDENTIFIER_TOKEN = 10,
    FLOAT_CONSTANT_TOKEN = 11,
    FLOOR_TOKEN = 12,
    FINAL_CLOCK_TOKEN = 13,
    FINAL_FRAME_TOKEN = 14,
    FRAME_NUMBER_TOKEN = 15,
    IMAGE_WIDTH_TOKEN = 16,
    IMAGE_HEIGHT_TOKEN = 17,
    INITIAL_FRAME_TOKEN = 18,
    INITIAL_CLOCK_TOKEN = 19,
    INSIDE_TOKEN = 20,
    INT_TOKEN = 21,
    LN_TOKEN = 22,
    LOG_TOKEN = 23,
    MAX_TOKEN = 24,
    MIN_TOKEN = 25,
    MOD_TOKEN = 26,
    PI_TOKEN = 27,
    POW_TOKEN = 28,
    RADIANS_TOKEN = 29,
    SELECT_TOKEN = 30,
    SIN_TOKEN = 31,
    SQRT_TOKEN = 32,
    VDOT_TOKEN = 33,
    VLENGTH_TOKEN = 34,
    VERSION_TOKEN = 35,
    ON_TOKEN = 36,
    OFF_TOKEN = 37,
    TRUE_TOKEN = 38,
    FALSE_TOKEN = 39,
    YES_TOKEN = 40,
    NO_TOKEN = 41,
    ACOS_TOKEN = 42,
    ASIN_TOKEN = 43,
    TAN_TOKEN = 44,
    ASC_TOKEN = 45,
    STRLEN_TOKEN = 46,
    VAL_TOKEN = 47,
    FILE_EXISTS_TOKEN = 48,
    STRCMP_TOKEN = 49,
    SEED_TOKEN = 50,
    RAND_TOKEN = 51,
    CLOCK_DELTA_TOKEN = 52,
    DIMENSIONS_TOKEN = 53,
    DIMENSION_SIZE_TOKEN = 54,
    DEFINED_TOKEN = 55,
    COSH_TOKEN = 56,
    SINH_TOKEN = 57,
    TANH_TOKEN = 58,
    ATANH_TOKEN = 59,
    ACOSH_TOKEN = 60,
    ASINH_TOKEN = 61,
    SUM_TOKEN = 62,
    PROD_TOKEN = 63,
    FLOAT_FUNCTION_TOKEN = 64,
    VAXIS_ROTATE_TOKEN = 65,
    VCROSS_TOKEN = 66,
    VECTOR_IDENTIFIER_TOKEN = 67,
    VNORMALIZE_TOKEN = 68,
    VROTATE_TOKEN = 69,
    VTURBULENCE_TOKEN = 70,
    X_TOKEN = 71,
    Y_TOKEN = 72,
    Z_TOKEN = 73,
    TRACE_TOKEN = 74,
    MIN_EXTENT_TOKEN = 75,
    MAX_EXTENT_TOKEN = 76,
    VECTOR_FUNCTION_TOKEN = 77,
    ALPHA_TOKEN = 78,
    BLUE_TOKEN = 79,
    FILTER_TOKEN = 80,
    TRANSMIT_TOKEN = 81,
    GRAY_TOKEN = 82,
    GREEN_TOKEN = 83,
    RED_TOKEN = 84,
    RGBF_TOKEN = 85,
    RGBFT_TOKEN = 86,
    RGBT_TOKEN = 87,
    RGB_TOKEN = 88,
    COLOUR_KEYWORD_TOKEN = 89,
    COLOUR_TOKEN = 91,
    COLOUR_IDENTIFIER_TOKEN = 92,
    CHARSET_TOKEN = 93,
    ASCII_TOKEN = 94,
    UTF8_TOKEN = 95,
    ADAPTIVE_TOKEN = 96,
    AGATE_TOKEN = 97,
    ALL_TOKEN = 98,
    ALTITUDE_TOKEN = 99,
    AMBIENT_TOKEN = 100,
    AMPERSAND_TOKEN = 101,
    AREA_LIGHT_TOKEN = 102,
    AT_TOKEN = 103,
    BACK_QUOTE_TOKEN = 104,
    BACK_SLASH_TOKEN = 105,
    BAR_TOKEN = 106,
    BICUBIC_PATCH_TOKEN = 107,
    BLOB_TOKEN = 108,
    BOUNDED_BY_TOKEN = 109,
    BOX_TOKEN = 110,
    BOZO_TOKEN = 111,
    BRICK_TOKEN = 112,
    BRILLIANCE_TOKEN = 113,
    BUMPS_TOKEN = 114,
    BUMP_MAP_TOKEN = 115,
    BUMP_SIZE_TOKEN = 116,
    CAMERA_IDENTIFIER_TOKEN = 117,
    CAMERA_TOKEN = 118,
    CELLS_TOKEN = 119,
    CHECKER_TOKEN = 120,
    CLIPPED_BY_TOKEN = 121,
    COLON_TOKEN = 122,
    COLOUR_MAP_IDENTIFIER_TOKEN = 124,
    COLOUR_MAP_TOKEN = 125,
    COMMA_TOKEN = 126,
    COMPONENT_TOKEN = 127,
    COMPOSITE_TOKEN = 128,
    CONE_TOKEN = 129,
    CRAND_TOKEN = 130,
    CUBIC_TOKEN = 131,
    CYLINDER_TOKEN = 132,
    DASH_TOKEN = 133,
    DECLARE_TOKEN = 134,
    DEFAULT_TOKEN = 135,
    DENTS_TOKEN = 136,
    DIFFERENCE_TOKEN = 137,
    DIFFUSE_TOKEN = 138,
    DIRECTION_TOKEN = 139,
    DISC_TOKEN = 140,
    DISTANCE_TOKEN = 141,
    DOLLAR_TOKEN = 142,
    END_OF_FILE_TOKEN = 143,
    EQUALS_TOKEN = 144,
    EXCLAMATION_TOKEN = 145,
    EXPONENT_TOKEN = 146,
    FALLOFF_TOKEN = 147,
    FINISH_IDENTIFIER_TOKEN = 148,
    FINISH_TOKEN = 149,
    FLATNESS_TOKEN = 150,
    FOG_TOKEN = 151,
    FREQUENCY_TOKEN = 152,
    FRESNEL_TOKEN = 153,
    GIF_TOKEN = 154,
    GRADIENT_TOKEN = 155,
    GRANITE_TOKEN = 156,
    HASH_TOKEN = 157,
    HAT_TOKEN = 158,
    HEIGHT_FIELD_TOKEN = 159,
    HEXAGON_TOKEN = 160,
    UNDECLARED_IDENTIFIER_TOKEN = 161,
    IFF_TOKEN = 162,
    IMAGE_MAP_TOKEN = 163,
    INCLUDE_TOKEN = 164,
    INTERPOLATE_TOKEN = 165,
    INTERSECTION_TOKEN = 166,
    INVERSE_TOKEN = 167,
    IOR_TOKEN = 168,
    JITTER_TOKEN = 169,
    LAMBDA_TOKEN = 170,
    LEFT_ANGLE_TOKEN = 171,
    LEFT_CURLY_TOKEN = 172,
    LEFT_PAREN_TOKEN = 173,
    LEFT_SQUARE_TOKEN = 174,
    LEOPARD_TOKEN = 175,
    LIGHT_SOURCE_TOKEN = 176,
    LOCATION_TOKEN = 177,
    LOOKS_LIKE_TOKEN = 178,
    LOOK_AT_TOKEN = 179,
    MANDEL_TOKEN = 180,
    MAP_TYPE_TOKEN = 181,
    MARBLE_TOKEN = 182,
    MATERIAL_MAP_TOKEN = 183,
    MAX_INTERSECTIONS_TOKEN = 184,
    MAX_TRACE_LEVEL_TOKEN = 185,
    MERGE_TOKEN = 186,
    METALLIC_TOKEN = 187,
    MORTAR_TOKEN = 188,
    NO_SHADOW_TOKEN = 189,
    OBJECT_IDENTIFIER_TOKEN = 190,
    OBJECT_TOKEN = 191,
    OCTAVES_TOKEN = 192,
    OMEGA_TOKEN = 193,
    ONCE_TOKEN = 194,
    ONION_TOKEN = 195,
    PERCENT_TOKEN = 196,
    PHASE_TOKEN = 197,
    PHONG_SIZE_TOKEN = 198,
    PHONG_TOKEN = 199,
    PIGMENT_IDENTIFIER_TOKEN = 200,
    PIGMENT_TOKEN = 201,
    PLANE_TOKEN = 202,
    PLUS_TOKEN = 203,
    POINT_AT_TOKEN = 204,
    POLY_TOKEN = 205,
    POT_TOKEN = 206,
    QUADRIC_TOKEN = 207,
    QUARTIC_TOKEN = 208,
    QUESTION_TOKEN = 209,
    QUICK_COLOUR_TOKEN = 211,
    RADIAL_TOKEN = 212,
    RADIUS_TOKEN = 213,
    BRICK_SIZE_TOKEN = 214,
    REFLECTION_TOKEN = 215,
    REFRACTION_TOKEN = 216,
    RIGHT_ANGLE_TOKEN = 217,
    RIGHT_CURLY_TOKEN = 218,
    RIGHT_PAREN_TOKEN = 219,
    RIGHT_SQUARE_TOKEN = 220,
    RIGHT_TOKEN = 221,
    RIPPLES_TOKEN = 222,
    ROTATE_TOKEN = 223,
    ROUGHNESS_TOKEN = 224,
    SCALE_TOKEN = 225,
    SEMI_COLON_TOKEN = 226,
    SINGLE_QUOTE_TOKEN = 227,
    SKY_TOKEN = 228,
    SLASH_TOKEN = 229,
    SMOOTH_TOKEN = 230,
    SMOOTH_TRIANGLE_TOKEN = 231,
    SPECULAR_TOKEN = 232,
    SPHERE_TOKEN = 233,
    SPOTLIGHT_TOKEN = 234,
    SPOTTED_TOKEN = 235,
    STAR_TOKEN = 236,
    STRING_LITERAL_TOKEN = 237,
    STURM_TOKEN = 238,
    TEXTURE_IDENTIFIER_TOKEN = 239,
    TEXTURE_TOKEN = 240,
    INTERIOR_TEXTURE_TOKEN = 241,
    TGA_TOKEN = 242,
    THRESHOLD_TOKEN = 243,
    TIFF_TOKEN = 244,
    TIGHTNESS_TOKEN = 245,
    TILDE_TOKEN = 246,
    TILE2_TOKEN = 247,
    TILES_TOKEN = 248,
    NORMAL_IDENTIFIER_TOKEN = 249,
    NORMAL_TOKEN = 250,
    TORUS_TOKEN = 251,
    TRANSFORM_IDENTIFIER_TOKEN = 252,
    TRANSFORM_TOKEN = 253,
    TRANSLATE_TOKEN = 254,
    TRIANGLE_TOKEN = 255,
    TURBULENCE_TOKEN = 256,
    TYPE_TOKEN = 257,
    UNION_TOKEN = 258,
    UP_TOKEN = 259,
    USE_COLOUR_TOKEN = 261,
    USE_INDEX_TOKEN = 262,
    U_STEPS_TOKEN = 263,
    V_STEPS_TOKEN = 264,
    WATER_LEVEL_TOKEN = 265,
    WAVES_TOKEN = 266,
    WOOD_TOKEN = 267,
    WRINKLES_TOKEN = 268,
    BACKGROUND_TOKEN = 269,
    OPEN_TOKEN = 270,
    AGATE_TURB_TOKEN = 271,
    IRID_TOKEN = 272,
    THICKNESS_TOKEN = 273,
    IRID_WAVELENGTH_TOKEN = 274,
    CRACKLE_TOKEN = 275,
    ADC_BAILOUT_TOKEN = 276,
    SHADOWLESS_TOKEN = 277,
    NUMBER_OF_WAVES_TOKEN = 278,
    FOG_TYPE_TOKEN = 279,
    FOG_ALT_TOKEN = 280,
    FOG_OFFSET_TOKEN = 281,
    TEXT_TOKEN = 282,
    TTF_TOKEN = 283,
    GREATER_EQUAL_TOKEN = 284,
    LESS_EQUAL_TOKEN = 285,
    NOT_EQUAL_TOKEN = 286,
    APERTURE_TOKEN = 287,
    BLUR_SAMPLES_TOKEN = 288,
    FOCAL_POINT_TOKEN = 289,
    QUILTED_TOKEN = 290,
    CONTROL0_TOKEN = 291,
    CONTROL1_TOKEN = 292,
    RAINBOW_TOKEN = 293,
    SKY_SPHERE_TOKEN = 294,
    ANGLE_TOKEN = 295,
    WIDTH_TOKEN = 296,
    ARC_ANGLE_TOKEN = 297,
    PERSPECTIVE_TOKEN = 298,
    ORTHOGRAPHIC_TOKEN = 299,
    FISHEYE_TOKEN = 300,
    ULTRA_WIDE_ANGLE_TOKEN = 301,
    OMNIMAX_TOKEN = 302,
    PANORAMIC_TOKEN = 303,
    LATHE_TOKEN = 304,
    LINEAR_SPLINE_TOKEN = 305,
    QUADRATIC_SPLINE_TOKEN = 306,
    CUBIC_SPLINE_TOKEN = 307,
    BEZIER_SPLINE_TOKEN = 308,
    POLYGON_TOKEN = 309,
    PRISM_TOKEN = 310,
    LINEAR_SWEEP_TOKEN = 311,
    CONIC_SWEEP_TOKEN = 312,
    SOR_TOKEN = 313,
    SPIRAL1_TOKEN = 314,
    SPIRAL2_TOKEN = 315,
    STRENGTH_TOKEN = 316,
    HIERARCHY_TOKEN = 317,
    RAMP_WAVE_TOKEN = 318,
    TRIANGLE_WAVE_TOKEN = 319,
    SINE_WAVE_TOKEN = 320,
    SCALLOP_WAVE_TOKEN = 321,
    PIGMENT_MAP_TOKEN = 322,
    NORMAL_MAP_TOKEN = 323,
    SLOPE_MAP_TOKEN = 324,
    TEXTURE_MAP_TOKEN = 325,
    PIGMENT_MAP_IDENTIFIER_TOKEN = 326,
    NORMAL_MAP_IDENTIFIER_TOKEN = 327,
    SLOPE_MAP_IDENTIFIER_TOKEN = 328,
    TEXTURE_MAP_IDENTIFIER_TOKEN = 329,
    SUPERELLIPSOID_TOKEN = 330,
    QUATERNION_TOKEN = 331,
    CUBE_TOKEN = 332,
    MAX_ITERATION_TOKEN = 333,
    HYPERCOMPLEX_TOKEN = 334,
    RAINBOW_IDENTIFIER_TOKEN = 335,
    FOG_IDENTIFIER_TOKEN = 336,
    SKY_SPHERE_IDENTIFIER_TOKEN = 337,
    FADE_POWER_TOKEN = 338,
    FADE_COLOUR_TOKEN = 339,
    FADE_DISTANCE_TOKEN = 341,
    TURB_DEPTH_TOKEN = 342,
    PPM_TOKEN = 343,
    PGM_TOKEN = 344,
    AVERAGE_TOKEN = 345,
    MESH_TOKEN = 346,
    WARP_TOKEN = 347,
    OFFSET_TOKEN = 348,
    REPEAT_TOKEN = 349,
    BLACK_HOLE_TOKEN = 350,
    FLIP_TOKEN = 351,
    AMBIENT_LIGHT_TOKEN = 352,
    IF_TOKEN = 353,
    ELSE_TOKEN = 354,
    END_TOKEN = 355,
    SWITCH_TOKEN = 356,
    CASE_TOKEN = 357,
    RANGE_TOKEN = 358,
    WHILE_TOKEN = 359,
    BREAK_TOKEN = 360,
    FALLOFF_ANGLE_TOKEN = 361,
    CAUSTICS_TOKEN = 362,
    JULIA_FRACTAL_TOKEN = 363,
    SQR_TOKEN = 364,
    RECIPROCAL_TOKEN = 365,
    STR_TOKEN = 366,
    VSTR_TOKEN = 367,
    CONCAT_TOKEN = 368,
    CHR_TOKEN = 369,
    SUBSTR_TOKEN = 370,
    STRING_IDENTIFIER_TOKEN = 371,
    WARNING_TOKEN = 372,
    ERROR_TOKEN = 373,
    RENDER_TOKEN = 374,
    STATISTICS_TOKEN = 375,
    DEBUG_TOKEN = 376,
    VARIANCE_TOKEN = 377,
    CONFIDENCE_TOKEN = 378,
    RADIOSITY_TOKEN = 379,
    BRIGHTNESS_TOKEN = 380,
    COUNT_TOKEN = 381,
    DISTANCE_MAXIMUM_TOKEN = 382,
    ERROR_BOUND_TOKEN = 383,
    GRAY_THRESHOLD_TOKEN = 384,
    LOW_ERROR_FACTOR_TOKEN = 385,
    MINIMUM_REUSE_TOKEN = 386,
    NEAREST_COUNT_TOKEN = 387,
    RECURSION_LIMIT_TOKEN = 388,
    HF_GRAY_16_TOKEN = 389,
    GLOBAL_SETTINGS_TOKEN = 390,
    ECCENTRICITY_TOKEN = 391,
    HOLLOW_TOKEN = 392,
    MEDIA_ATTENUATION_TOKEN = 393,
    MEDIA_INTERACTION_TOKEN = 394,
    MATRIX_TOKEN = 395,
    PERIOD_TOKEN = 396,
    SYS_TOKEN = 397,
    STRUPR_TOKEN = 398,
    STRLWR_TOKEN = 399,
    U_TOKEN = 400,
    V_TOKEN = 401,
    IFDEF_TOKEN = 402,
    PNG_TOKEN = 403,
    PRECISION_TOKEN = 404,
    SLICE_TOKEN = 405,
    ASSUMED_GAMMA_TOKEN = 406,
    PWR_TOKEN = 407,
    T_TOKEN = 408,
    IFNDEF_TOKEN = 409,
    MEDIA_TOKEN = 410,
    MEDIA_IDENTIFIER_TOKEN = 411,
    DENSITY_IDENTIFIER_TOKEN = 412,
    DENSITY_TOKEN = 413,
    DENSITY_FILE_TOKEN = 414,
    RATIO_TOKEN = 415,
    SCATTERING_TOKEN = 416,
    EMISSION_TOKEN = 417,
    ABSORPTION_TOKEN = 418,
    SAMPLES_TOKEN = 419,
    INTERVALS_TOKEN = 420,
    INTERIOR_TOKEN = 421,
    INTERIOR_IDENTIFIER_TOKEN = 422,
    EXTERIOR_TOKEN = 423,
    LOCAL_TOKEN = 424,
    UNDEF_TOKEN = 425,
    MACRO_TOKEN = 426,
    MACRO_IDENTIFIER_TOKEN = 427,
    UNFINISHED_MACRO_DECLARATION_TOKEN = 428,
    PARAMETER_IDENTIFIER_TOKEN = 429,
    ARRAY_TOKEN = 430,
    ARRAY_IDENTIFIER_TOKEN = 431,
    EMPTY_ARRAY_TOKEN = 432,
    FILE_IDENTIFIER_TOKEN = 433,
    FOPEN_TOKEN = 434,
    FCLOSE_TOKEN = 435,
    WRITE_TOKEN = 436,
    READ_TOKEN = 437,
    APPEND_TOKEN = 438,
    PLANAR_TOKEN = 439,
    SPHERICAL_TOKEN = 440,
    BOXED_TOKEN = 441,
    CYLINDRICAL_TOKEN = 442,
    CUBIC_WAVE_TOKEN = 443,
    POLY_WAVE_TOKEN = 444,
    DENSITY_MAP_TOKEN = 445,
    DENSITY_MAP_IDENTIFIER_TOKEN = 446,
    REFLECTION_EXPONENT_TOKEN = 447,
    DF3_TOKEN = 448,
    EXTINCTION_TOKEN = 449,
    MATERIAL_TOKEN = 450,
    MATERIAL_IDENTIFIER_TOKEN = 451,
    UV_VECTOR_IDENTIFIER_TOKEN = 452,
    VECTOR_4D_IDENTIFIER_TOKEN = 453,
    UV_MAPPING_TOKEN = 454,
    UV_VECTORS_TOKEN = 455,
    MESH2_TOKEN = 456,
    VERTEX_VECTORS_TOKEN = 457,
    NORMAL_VECTORS_TOKEN = 458,
    FACE_INDICES_TOKEN = 459,
    NORMAL_INDICES_TOKEN = 460,
    UV_INDICES_TOKEN = 461,
    TEXTURE_LIST_TOKEN = 462,
    IMAGE_PATTERN_TOKEN = 463,
    USE_ALPHA_TOKEN = 464,
    DOUBLE_ILLUMINATE_TOKEN = 465,
    INSIDE_VECTOR_TOKEN = 466,
    PHOTONS_TOKEN = 467,
    STEPS_TOKEN = 468,
    PASS_THROUGH_TOKEN = 469,
    COLLECT_TOKEN = 470,
    AUTOSTOP_TOKEN = 471,
    GATHER_TOKEN = 472,
    SPLIT_UNION_TOKEN = 473,
    EXPAND_THRESHOLDS_TOKEN = 474,
    SPACING_TOKEN = 475,
    TARGET_TOKEN = 476,
    PARAMETRIC_TOKEN = 477,
    PRECOMPUTE_TOKEN = 478,
    CONTAINED_BY_TOKEN = 479,
    ISOSURFACE_TOKEN = 480,
    METHOD_TOKEN = 481,
    ACCURACY_TOKEN = 482,
    MAX_GRADIENT_TOKEN = 483,
    MAX_TRACE_TOKEN = 484,
    FUNCTION_TOKEN = 485,
    EVALUATE_TOKEN = 486,
    FUNCTION_IDENTIFIER_TOKEN = 487,
    VECTOR_FUNCTION_IDENTIFIER_TOKEN = 488,
    ALL_INTERSECTIONS_TOKEN = 489,
    DISPERSION_TOKEN = 490,
    DISPERSION_SAMPLES_TOKEN = 491,
    ORIENT_TOKEN = 492,
    CIRCULAR_TOKEN = 493,
    NO_IMAGE_TOKEN = 494,
    NO_REFLECTION_TOKEN = 495,
    LIGHT_GROUP_TOKEN = 496,
    NATURAL_SPLINE_TOKEN = 497,
    B_SPLINE_TOKEN = 498,
    TOLERANCE_TOKEN = 499,
    PROJECTED_THROUGH_TOKEN = 500,
    PARALLEL_TOKEN = 501,
    SPHERE_SWEEP_TOKEN = 502,
    SPLINE_TOKEN = 503,
    SPLINE_IDENTIFIER_TOKEN = 504,
    PATTERN_TOKEN = 505,
    FACETS_TOKEN = 506,
    SLOPE_TOKEN = 507,
    SOLID_TOKEN = 508,
    COORDS_TOKEN = 509,
    SIZE_TOKEN = 510,
    METRIC_TOKEN = 511,
    FORM_TOKEN = 512,
    ORIENTATION_TOKEN = 513,
    TOROIDAL_TOKEN = 514,
    DIST_EXP_TOKEN = 515,
    MAJOR_RADIUS_TOKEN = 516,
    JPEG_TOKEN = 517,
    AA_THRESHOLD_TOKEN = 518,
    AA_LEVEL_TOKEN = 519,
    LOAD_FILE_TOKEN = 520,
    SAVE_FILE_TOKEN = 521,
    ALWAYS_SAMPLE_TOKEN = 522,
    PRETRACE_START_TOKEN = 523,
    PRETRACE_END_TOKEN = 524,
    MAX_SAMPLE_TOKEN = 525,
    GLOBAL_LIGHTS_TOKEN = 526,
    CUTAWAY_TEXTURES_TOKEN = 527,
    NO_BUMP_SCALE_TOKEN = 528,
    CONSERVE_ENERGY_TOKEN = 529,
    PIGMENT_PATTERN_TOKEN = 530,
    INTERNAL_TOKEN = 531,
    NOISE_GENERATOR_TOKEN = 532,
    JULIA_TOKEN = 533,
    MAGNET_TOKEN = 534,
};

constexpr int TOKEN_COUNT = 535;
// The value of Token_Class while no token has been read yet.
constexpr int NO_TOKEN_READ = END_OF_FILE_TOKEN;

struct Reserved_Word {
    int Token_Id;
    const char* Text;
};

// The 535 reserved-word rows in alphabetical order of their texts.
constexpr int RESERVED_WORD_COUNT = 535;
extern const Reserved_Word Reserved_Words[RESERVED_WORD_COUNT];

// ---------------------------------------------------------------------------
// The current token

struct Token_Record {
    int Token_Class;  // the id the parsers switch on (Token_Class_Table of Exact_Id)
    int Exact_Id;     // reserved-word id, or the kind of a declared identifier
    vyr_base::TextStreamPos Position;  // stream position after the token
    int Column;       // column at which the token started (0-based)
    int Table_Index;  // symbol table in which a declared identifier was found
    char* Text;       // Token_Text_Buffer, or a string literal's own buffer
    double Value;     // value of a number
    int Unget;        // set by Push_Back_Token
    int End_Of_File;  // set once all input has ended
    vyr_base::ITextStream* Stream;  // the stream the token came from
    void* Data;       // value of a declared identifier (a Macro for a macro)
    int* Id_Slot;     // where the identifier's kind is stored
    void** Data_Slot; // where the identifier's value pointer is stored
    unsigned char Is_Array_Element;
    struct Symbol_Entry* Entry;  // the entry of a declared identifier, else null
    struct Array_Record* Array;  // the array of an array element, else null
};

extern Token_Record Current_Token;

constexpr int TOKEN_TEXT_LENGTH = 256;
extern char Token_Text_Buffer[TOKEN_TEXT_LENGTH];

// Tokens read in this parse; the frame driver zeroes the total before parsing
// and the parse statistics report it.
extern int Token_Counter;
extern int64_t Total_Token_Count;

// Maps every token id to its class (Reset_Tokenizer fills it).
extern int Token_Class_Table[TOKEN_COUNT];

// Flags that steer reading, each set and cleared by the parsers that need it.
extern int16_t Directives_Enabled;     // '#' starts a directive, macros are called
extern int Skipping_Tokens;            // inactive text is passed over
extern int Next_Identifier_Undeclared; // the next identifier comes back as 161
extern int16_t Empty_Element_Allowed;  // an array element holding nothing may be named
extern int Macro_Definition_Open;      // a #macro header is being read
// Text read again (a #while loop's, a macro's body) takes its lexemes from
// what its first reading kept; on unless a test compares with scanning.
extern bool Lexemes_Kept;

// ---------------------------------------------------------------------------
// Symbol tables

constexpr int SYMBOL_TABLE_SIZE = 257;
constexpr int MAX_NUMBER_OF_TABLES = 100;
constexpr int RESERVED_WORDS_TABLE = 0;
constexpr int GLOBAL_TABLE = 1;

struct Symbol_Entry {
    Symbol_Entry* Next;
    char* Name;
    void* Data;    // the identifier's value, null until set
    int Token_Id;  // the identifier kind (161 while undeclared)
    int References;          // by-reference macro parameters naming it
    unsigned char Unlinked;  // removed from its table while still referred to
};

// An array value (kind 431): up to five dimensions of values of one kind.
constexpr int MAX_ARRAY_DIMENSIONS = 5;
struct Array_Record {
    int Dims;           // number of dimensions minus 1
    int Type;           // element kind; 432 until the first element is stored
    int Total;          // element count
    int Sizes[MAX_ARRAY_DIMENSIONS];
    int Mags[MAX_ARRAY_DIMENSIONS];  // strides, row-major
    void** DataPtrs;    // Total value pointers, null = not set
    // Holders that keep it alive: by-reference parameters and calls naming
    // one of its elements, and the reading of its own subscripts.
    int References;
    int Unlinked;       // destroyed by its owner while still held
};

// A by-reference macro parameter (kind 429): the identifier or the array
// element it stands for. The entry (or the element's array) stays allocated
// while a reference holds it, so an #undef or redefinition during the call
// only unlinks it.
struct Parameter_Reference {
    int* Id_Slot;
    void** Data_Slot;
    int Table_Index;  // the table the identifier (or the element's array) was found in
    Symbol_Entry* Entry;  // a whole identifier, else null
    Array_Record* Array;  // an element's array, else null
};
// A reference to the identifier or array element the token names.
Parameter_Reference* New_Parameter_Reference(const struct Token_Record& named);
// Frees the reference, and the entry or array with it when it was the last
// one of an unlinked entry or array.
void Release_Parameter_Reference(Parameter_Reference* reference);
// Destroys the array with its elements, or only marks it unlinked while a
// reference to one of its elements holds it.
void Destroy_Array(Array_Record* array);

// A slot of a table's name index: an entry and the hash of its whole name;
// a null entry marks an empty slot.
struct Symbol_Index_Slot {
    Symbol_Entry* Entry;
    uint64_t Hash;
};

// The entries live in the chains of the buckets (newest first, the order in
// which the table frees them). Beside them an index of the newest entry of
// each name, by a hash of the whole name (linear probing, at most half
// full), finds a name without walking its bucket.
struct Symbol_Table {
    char* Name;
    uint64_t Serial;  // a number of its own, never given to another table
    Symbol_Entry* Buckets[SYMBOL_TABLE_SIZE];
    Symbol_Index_Slot* Index;
    uint32_t Index_Mask;  // slot count - 1 (a power of two)
    uint32_t Index_Count;
};

// Table 0 holds the reserved words (entries own neither name nor value),
// table 1 the global identifiers; every other table owns its names and values.
struct Symbol_Table_Stack_Record {
    Symbol_Table* Tables[MAX_NUMBER_OF_TABLES];
    int Top;  // index of the top table, -1 when there is none
};

extern Symbol_Table_Stack_Record Symbol_Table_Stack;

int Symbol_Hash(const char* name);
// Fatal "Too many nested symbol tables" when 100 tables are open.
void Push_Symbol_Table(const char* name);
// Frees table n with all its entries; the caller lowers Symbol_Table_Stack.Top.
void Pop_Symbol_Table(int table_index);
// A new entry with a null value; the name is copied when copy_name is
// nonzero, else referenced.
Symbol_Entry* New_Symbol_Entry(int copy_name, const char* name, int token_id);
// Puts the entry at the head of its bucket: it hides older entries of its name.
void Link_Symbol_Entry(int table_index, Symbol_Entry* entry);
// New_Symbol_Entry(table_index, ...) then Link_Symbol_Entry: names are copied
// for every table but 0.
Symbol_Entry* Insert_Symbol(int table_index, const char* name, int token_id);
// The newest entry of the name in table n, or null (case-sensitive).
Symbol_Entry* Lookup_Symbol(int table_index, const char* name);
// Frees the entry (with its name and value when owns is nonzero) and returns
// its next link.
Symbol_Entry* Free_Symbol_Entry(int owns, Symbol_Entry* entry);
// Removes an identifier from table n, or (is_element 1) destroys the array
// element behind data_slot, its kind taken from token_class. Fatal "Tried to
// free undefined symbol" and "Invalid array element!".
void Undefine_Symbol(int table_index, const char* name, int is_element, void** data_slot,
                     int token_class);

// ---------------------------------------------------------------------------
// Input files

constexpr int MAX_INCLUDE_FILES = 32;

struct Include_Entry {
    vyr_base::ITextStream* Stream;  // null when closed
    unsigned char Is_Data_File;     // a #read data file borrows the slot
};

extern Include_Entry Include_Stack[MAX_INCLUDE_FILES];
extern int Include_File_Index;       // the top slot; 0 is the scene file
extern Include_Entry* Current_Input; // Include_Stack[Include_File_Index]
// Set when the current stream has ended; cleared whenever a slot's stream changes.
extern int Input_Ended;

// Opens the scene file (or the standard input, read whole into memory as the
// seekable stream "stdin") and readies a parse. Fatal "Cannot open input file.".
void Open_Scene_File();
// The #include directive after its keyword.
void Open_Include_File();
// Pushes the include header option's file above the scene file; an empty
// name does nothing.
void Open_Include_Header(const char* name);

// ---------------------------------------------------------------------------
// User files (#fopen, #fclose, #read, #write)

// A file a scene opened (kind 433, in table 1): its reader when opened for
// reading, its writer when opened for writing or appending.
struct User_File {
    vyr_base::ITextStream* Reader;
    vyr_base::OTextStream* Writer;
    unsigned char User_File_Read_Mode;
};
// Deletes the file's streams (written text is flushed) and frees it; null
// does nothing.
void Destroy_User_File(User_File* file);
// Reads one value of the #read directive from the file into the slots: the
// data file borrows the current input slot meanwhile. Returns 1 when the
// data has ended: before a value (nothing stored) or right after the value
// stored, past its optional comma.
int Parse_Read_Directive(User_File* file, int previous, int* id_slot, void** data_slot, int any_kind);

// ---------------------------------------------------------------------------
// Conditional stack (the directives and macro calls fill it)

enum Conditional_Kind {
    Cond_Base = 0,
    Cond_While_Loop = 1,
    Cond_If_Running = 2,
    Cond_If_Skipping = 3,
    Cond_Else_Running = 4,
    Cond_Switch_Start = 5,
    Cond_Case_Running = 6,
    Cond_Case_Skipping = 7,
    Cond_Skip_Block = 8,
    Cond_Macro_Call = 9,
    Cond_Macro_Body = 10
};

// A macro: where its body is and the names of its parameters. Owned by its
// identifier (kind 427) in table 1.
constexpr int MAX_PARAMETERS = 56;
struct Macro {
    char* Macro_Name;
    char* Macro_Filename;
    vyr_base::TextStreamPos Macro_File_Pos;  // right after the ")" of the parameter list
    int Macro_End;                           // offset right after the '#' of the body's "#end"
    int Num_Of_Pars;
    char* Par_Name[MAX_PARAMETERS];
    // Calls of the macro still running, from the reading of their arguments
    // on. A macro #undef'd or redefined meanwhile (in an argument or in its
    // own body) loses its name at once but lives until its last call returns.
    int Running_Calls;
    int Unlinked;
};

struct Conditional_Entry {
    int Kind;
    double Switch_Value;
    vyr_base::ITextStream* Loop_Stream;    // #while: the stream the loop started in
    int Open_Directive_Operands;           // #while: directive operands open when it began
    vyr_base::ITextStream* Return_Stream;  // macro from another file: the caller's stream
    char* Return_File_Name;
    int Same_File;
    Macro* Macro_Record;
    vyr_base::ITextStream* Macro_Stream;   // macro call: the stream that holds the body
    vyr_base::TextStreamPos Position;
};

constexpr int MAX_CONDITIONALS = 200;
extern Conditional_Entry* Conditional_Stack;
extern int Conditional_Depth;  // index of the top entry, 0 at file level

// ---------------------------------------------------------------------------
// Reading tokens

// Resets every piece of tokenizer state for a new parse (the input stack,
// counters, symbol-table top, flags, the current token and the class table).
void Reset_Tokenizer();
// Reads a token from the input into Current_Token (Read_Token without the
// pushed-back case).
void Read_Input_Token();
// Reads the next token into Current_Token; after all input it keeps giving
// "End of File". Lexical errors are fatal. Inline for a pushed-back token,
// which every level of an expression reads again.
inline void Read_Token() {
    if (Current_Token.Unget) {
        Current_Token.Unget = 0;
        return;
    }
    Read_Input_Token();
}
// The next Read_Token gives the current token again (one token of push-back).
inline void Push_Back_Token() { Current_Token.Unget = 1; }
// Ends a parse: pops every symbol table, deletes every input stream once,
// frees the conditional stack and the string buffer. A second call does nothing.
void Close_Tokenizer();

// Character level of the current input, for the directives and the tokenizer.
int Read_Input_Char();
void Unread_Input_Char(int character);
// Skips white space; 0 when the input ended, else 1 with the next character
// pushed back.
int Skip_Spaces();
void Skip_Block_Comment();
void Read_String_Literal();

// Add the current token's "File", "TokN", "Line", "Colu" and "FPos" to an
// error or warning message; nothing when the token has no stream.
void Add_Error_Token_Position(VYRMSObject* object);
void Add_Warning_Token_Position(VYRMSObject* object);

// ---------------------------------------------------------------------------
// Directives and macros (the directive dispatcher and macro calls)

// Handles a directive after '#' (after_hash 1) or a top-level keyword written
// without it (0): conditionals, loops, macros, #undef, #include, #default,
// #version, the declarations, the message and the file directives.
void Parse_Directive(int after_hash);
// Raises the conditional depth; fatal "Too many nested conditionals or
// macros." above 199. The caller sets the new top entry's kind.
void Push_Conditional();
// Passes over inactive text while the depth is above the present one or the
// top entry still has the given kind.
void Skip_Tokens(int kind);
// "(" float ")" and "(" float "," float ")" of a directive: no macro is
// called and no directive runs inside, also in nested factors.
double Parse_Directive_Float();
void Parse_Directive_Range(double& low, double& high);
// Raised while a directive operand is read; Parse_Factor leaves directives
// off while it is above 0.
extern int Directive_Operand_Depth;
// The expression of a directive operand (also of an array dimension): no
// macro is called and no directive runs inside it, and identifiers are
// looked up even while text is skipped. Directive_Operand_Depth keeps nested
// factors from enabling them.
struct Directive_Operand_Scope {
    int16_t saved_directives = Directives_Enabled;
    int saved_skipping = Skipping_Tokens;
    Directive_Operand_Scope() {
        Directives_Enabled = 0;
        Skipping_Tokens = 0;
        Directive_Operand_Depth++;
    }
    ~Directive_Operand_Scope() {
        Directive_Operand_Depth--;
        Directives_Enabled = saved_directives;
        Skipping_Tokens = saved_skipping;
    }
    Directive_Operand_Scope(const Directive_Operand_Scope&) = delete;
    Directive_Operand_Scope& operator=(const Directive_Operand_Scope&) = delete;
};
// The conditional depth at which a declaration's value began, -1 when none
// is read: while directives are off for the value, a '#' deeper than this
// (in a macro body or conditional opened inside the value) still runs.
extern int Declared_Value_Depth;
// Calls the macro named by the current token.
void Invoke_Macro();
// Fatal "Macros require #version 3.1 or later ..." below language version 3.10.
void Check_Macro_Version();
// Frees the macro with its names (null does nothing).
void Destroy_Macro(Macro* macro);
// Ends one running call of the macro; frees it when it was unlinked meanwhile
// and this was its last call.
void Release_Macro_Call(Macro* macro);
// "(" identifier ")": 1 when the identifier is declared, else 0
// ("defined", #ifdef, #ifndef); reserved words are never defined.
int Parse_Defined_Identifier();
