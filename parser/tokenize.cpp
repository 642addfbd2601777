// The scene-language tokenizer: the reserved-word table, the symbol tables of
// declared identifiers, the input stack (scene file, standard input, include
// header and include files) and the scanner that turns their characters into
// Current_Token. Owns every global declared in tokenize.h.
#include "parser/tokenize.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/parsestr.h"
#include "render/render.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"

using vyr_base::ITextStream;

const Reserved_Word Reserved_Words[RESERVED_WORD_COUNT] = {
    {EXCLAMATION_TOKEN, "!"}, {NOT_EQUAL_TOKEN, "!="}, {HASH_TOKEN, "#"}, {DOLLAR_TOKEN, "$"},
    {PERCENT_TOKEN, "%"}, {AMPERSAND_TOKEN, "&"}, {SINGLE_QUOTE_TOKEN, "'"},
    {LEFT_PAREN_TOKEN, "("}, {RIGHT_PAREN_TOKEN, ")"}, {STAR_TOKEN, "*"}, {PLUS_TOKEN, "+"},
    {COMMA_TOKEN, ", "}, {DASH_TOKEN, "-"}, {PERIOD_TOKEN, ". (period)"}, {SLASH_TOKEN, "/"},
    {VECTOR_4D_IDENTIFIER_TOKEN, "4d-vector identifier"}, {COLON_TOKEN, ":"},
    {SEMI_COLON_TOKEN, ";"}, {LEFT_ANGLE_TOKEN, "<"}, {LESS_EQUAL_TOKEN, "<="}, {EQUALS_TOKEN, "="},
    {RIGHT_ANGLE_TOKEN, ">"}, {GREATER_EQUAL_TOKEN, ">="}, {QUESTION_TOKEN, "?"}, {AT_TOKEN, "@"},
    {END_OF_FILE_TOKEN, "End of File"}, {LEFT_SQUARE_TOKEN, "["}, {BACK_SLASH_TOKEN, "\\"},
    {RIGHT_SQUARE_TOKEN, "]"}, {HAT_TOKEN, "^"}, {BACK_QUOTE_TOKEN, "`"},
    {AA_LEVEL_TOKEN, "aa_level"}, {AA_THRESHOLD_TOKEN, "aa_threshold"}, {ABS_TOKEN, "abs"},
    {ABSORPTION_TOKEN, "absorption"}, {ACCURACY_TOKEN, "accuracy"}, {ACOS_TOKEN, "acos"},
    {ACOSH_TOKEN, "acosh"}, {ADAPTIVE_TOKEN, "adaptive"}, {ADC_BAILOUT_TOKEN, "adc_bailout"},
    {AGATE_TOKEN, "agate"}, {AGATE_TURB_TOKEN, "agate_turb"}, {ALL_TOKEN, "all"},
    {ALL_INTERSECTIONS_TOKEN, "all_intersections"}, {ALPHA_TOKEN, "alpha"},
    {ALTITUDE_TOKEN, "altitude"}, {ALWAYS_SAMPLE_TOKEN, "always_sample"},
    {AMBIENT_TOKEN, "ambient"}, {AMBIENT_LIGHT_TOKEN, "ambient_light"}, {ANGLE_TOKEN, "angle"},
    {APERTURE_TOKEN, "aperture"}, {APPEND_TOKEN, "append"}, {ARC_ANGLE_TOKEN, "arc_angle"},
    {AREA_LIGHT_TOKEN, "area_light"}, {ARRAY_TOKEN, "array"},
    {ARRAY_IDENTIFIER_TOKEN, "array identifier"}, {ASC_TOKEN, "asc"}, {ASCII_TOKEN, "ascii"},
    {ASIN_TOKEN, "asin"}, {ASINH_TOKEN, "asinh"}, {ASSUMED_GAMMA_TOKEN, "assumed_gamma"},
    {ATAN_TOKEN, "atan"}, {ATAN2_TOKEN, "atan2"}, {ATANH_TOKEN, "atanh"},
    {AUTOSTOP_TOKEN, "autostop"}, {AVERAGE_TOKEN, "average"}, {B_SPLINE_TOKEN, "b_spline"},
    {BACKGROUND_TOKEN, "background"}, {BEZIER_SPLINE_TOKEN, "bezier_spline"},
    {BICUBIC_PATCH_TOKEN, "bicubic_patch"}, {BLACK_HOLE_TOKEN, "black_hole"}, {BLOB_TOKEN, "blob"},
    {BLUE_TOKEN, "blue"}, {BLUR_SAMPLES_TOKEN, "blur_samples"}, {BOUNDED_BY_TOKEN, "bounded_by"},
    {BOX_TOKEN, "box"}, {BOXED_TOKEN, "boxed"}, {BOZO_TOKEN, "bozo"}, {BREAK_TOKEN, "break"},
    {BRICK_TOKEN, "brick"}, {BRICK_SIZE_TOKEN, "brick_size"}, {BRIGHTNESS_TOKEN, "brightness"},
    {BRILLIANCE_TOKEN, "brilliance"}, {BUMP_MAP_TOKEN, "bump_map"}, {BUMP_SIZE_TOKEN, "bump_size"},
    {BUMPS_TOKEN, "bumps"}, {CAMERA_TOKEN, "camera"},
    {CAMERA_IDENTIFIER_TOKEN, "camera identifier"}, {CASE_TOKEN, "case"},
    {CAUSTICS_TOKEN, "caustics"}, {CEIL_TOKEN, "ceil"}, {CELLS_TOKEN, "cells"},
    {CHARSET_TOKEN, "charset"}, {CHECKER_TOKEN, "checker"}, {CHR_TOKEN, "chr"},
    {CIRCULAR_TOKEN, "circular"}, {CLIPPED_BY_TOKEN, "clipped_by"}, {CLOCK_TOKEN, "clock"},
    {CLOCK_DELTA_TOKEN, "clock_delta"}, {CLOCK_ON_TOKEN, "clock_on"}, {COLLECT_TOKEN, "collect"},
    {COLOUR_TOKEN, "color"}, {COLOUR_KEYWORD_TOKEN, "color keyword"},
    {COLOUR_MAP_TOKEN, "color_map"}, {COLOUR_TOKEN, "colour"},
    {COLOUR_IDENTIFIER_TOKEN, "colour identifier"},
    {COLOUR_MAP_IDENTIFIER_TOKEN, "colour map identifier"}, {COLOUR_MAP_TOKEN, "colour_map"},
    {COMPONENT_TOKEN, "component"}, {COMPOSITE_TOKEN, "composite"}, {CONCAT_TOKEN, "concat"},
    {CONE_TOKEN, "cone"}, {CONFIDENCE_TOKEN, "confidence"}, {CONIC_SWEEP_TOKEN, "conic_sweep"},
    {CONSERVE_ENERGY_TOKEN, "conserve_energy"}, {CONTAINED_BY_TOKEN, "contained_by"},
    {CONTROL0_TOKEN, "control0"}, {CONTROL1_TOKEN, "control1"}, {COORDS_TOKEN, "coords"},
    {COS_TOKEN, "cos"}, {COSH_TOKEN, "cosh"}, {COUNT_TOKEN, "count"}, {CRACKLE_TOKEN, "crackle"},
    {CRAND_TOKEN, "crand"}, {CUBE_TOKEN, "cube"}, {CUBIC_TOKEN, "cubic"},
    {CUBIC_SPLINE_TOKEN, "cubic_spline"}, {CUBIC_WAVE_TOKEN, "cubic_wave"},
    {CUTAWAY_TEXTURES_TOKEN, "cutaway_textures"}, {CYLINDER_TOKEN, "cylinder"},
    {CYLINDRICAL_TOKEN, "cylindrical"}, {DEBUG_TOKEN, "debug"}, {DECLARE_TOKEN, "declare"},
    {DEFAULT_TOKEN, "default"}, {DEFINED_TOKEN, "defined"}, {DEGREES_TOKEN, "degrees"},
    {DENSITY_TOKEN, "density"}, {DENSITY_IDENTIFIER_TOKEN, "density identifier"},
    {DENSITY_FILE_TOKEN, "density_file"}, {DENSITY_MAP_TOKEN, "density_map"},
    {DENSITY_MAP_IDENTIFIER_TOKEN, "density_map identifier"}, {DENTS_TOKEN, "dents"},
    {DF3_TOKEN, "df3"}, {DIFFERENCE_TOKEN, "difference"}, {DIFFUSE_TOKEN, "diffuse"},
    {DIMENSION_SIZE_TOKEN, "dimension_size"}, {DIMENSIONS_TOKEN, "dimensions"},
    {DIRECTION_TOKEN, "direction"}, {DISC_TOKEN, "disc"}, {DISPERSION_TOKEN, "dispersion"},
    {DISPERSION_SAMPLES_TOKEN, "dispersion_samples"}, {DIST_EXP_TOKEN, "dist_exp"},
    {DISTANCE_TOKEN, "distance"}, {DISTANCE_MAXIMUM_TOKEN, "distance_maximum"}, {DIV_TOKEN, "div"},
    {DOUBLE_ILLUMINATE_TOKEN, "double_illuminate"}, {ECCENTRICITY_TOKEN, "eccentricity"},
    {ELSE_TOKEN, "else"}, {EMISSION_TOKEN, "emission"}, {EMPTY_ARRAY_TOKEN, "empty array"},
    {END_TOKEN, "end"}, {ERROR_TOKEN, "error"}, {ERROR_BOUND_TOKEN, "error_bound"},
    {EVALUATE_TOKEN, "evaluate"}, {EXP_TOKEN, "exp"},
    {EXPAND_THRESHOLDS_TOKEN, "expand_thresholds"}, {EXPONENT_TOKEN, "exponent"},
    {EXTERIOR_TOKEN, "exterior"}, {EXTINCTION_TOKEN, "extinction"},
    {FACE_INDICES_TOKEN, "face_indices"}, {FACETS_TOKEN, "facets"},
    {FADE_COLOUR_TOKEN, "fade_colour"}, {FADE_COLOUR_TOKEN, "fade_color"},
    {FADE_DISTANCE_TOKEN, "fade_distance"}, {FADE_POWER_TOKEN, "fade_power"},
    {FALLOFF_TOKEN, "falloff"}, {FALLOFF_ANGLE_TOKEN, "falloff_angle"}, {FALSE_TOKEN, "false"},
    {FCLOSE_TOKEN, "fclose"}, {FILE_IDENTIFIER_TOKEN, "file identifier"},
    {FILE_EXISTS_TOKEN, "file_exists"}, {FILTER_TOKEN, "filter"},
    {FINAL_CLOCK_TOKEN, "final_clock"}, {FINAL_FRAME_TOKEN, "final_frame"},
    {FINISH_TOKEN, "finish"}, {FINISH_IDENTIFIER_TOKEN, "finish identifier"},
    {FISHEYE_TOKEN, "fisheye"}, {FLATNESS_TOKEN, "flatness"}, {FLIP_TOKEN, "flip"},
    {FLOAT_CONSTANT_TOKEN, "float constant"}, {FLOAT_FUNCTION_TOKEN, "float function"},
    {FLOAT_IDENTIFIER_TOKEN, "float identifier"}, {FLOOR_TOKEN, "floor"},
    {FOCAL_POINT_TOKEN, "focal_point"}, {FOG_TOKEN, "fog"},
    {FOG_IDENTIFIER_TOKEN, "fog identifier"}, {FOG_ALT_TOKEN, "fog_alt"},
    {FOG_OFFSET_TOKEN, "fog_offset"}, {FOG_TYPE_TOKEN, "fog_type"}, {FOPEN_TOKEN, "fopen"},
    {FORM_TOKEN, "form"}, {FRAME_NUMBER_TOKEN, "frame_number"}, {FREQUENCY_TOKEN, "frequency"},
    {FRESNEL_TOKEN, "fresnel"}, {FUNCTION_TOKEN, "function"},
    {FUNCTION_IDENTIFIER_TOKEN, "function identifier"}, {GATHER_TOKEN, "gather"},
    {GIF_TOKEN, "gif"}, {GLOBAL_LIGHTS_TOKEN, "global_lights"},
    {GLOBAL_SETTINGS_TOKEN, "global_settings"}, {GRADIENT_TOKEN, "gradient"},
    {GRANITE_TOKEN, "granite"}, {GRAY_TOKEN, "gray"}, {GRAY_THRESHOLD_TOKEN, "gray_threshold"},
    {GREEN_TOKEN, "green"}, {HEIGHT_FIELD_TOKEN, "height_field"}, {HEXAGON_TOKEN, "hexagon"},
    {HF_GRAY_16_TOKEN, "hf_gray_16"}, {HIERARCHY_TOKEN, "hierarchy"}, {HOLLOW_TOKEN, "hollow"},
    {HYPERCOMPLEX_TOKEN, "hypercomplex"}, {IF_TOKEN, "if"}, {IFDEF_TOKEN, "ifdef"},
    {IFF_TOKEN, "iff"}, {IFNDEF_TOKEN, "ifndef"}, {IMAGE_HEIGHT_TOKEN, "image_height"},
    {IMAGE_MAP_TOKEN, "image_map"}, {IMAGE_PATTERN_TOKEN, "image_pattern"},
    {IMAGE_WIDTH_TOKEN, "image_width"}, {INCLUDE_TOKEN, "include"},
    {INITIAL_CLOCK_TOKEN, "initial_clock"}, {INITIAL_FRAME_TOKEN, "initial_frame"},
    {INSIDE_TOKEN, "inside"}, {INSIDE_VECTOR_TOKEN, "inside_vector"}, {INT_TOKEN, "int"},
    {INTERIOR_TOKEN, "interior"}, {INTERIOR_IDENTIFIER_TOKEN, "interior identifier"},
    {INTERIOR_TEXTURE_TOKEN, "interior_texture"}, {INTERNAL_TOKEN, "internal"},
    {INTERPOLATE_TOKEN, "interpolate"}, {INTERSECTION_TOKEN, "intersection"},
    {INTERVALS_TOKEN, "intervals"}, {INVERSE_TOKEN, "inverse"}, {IOR_TOKEN, "ior"},
    {IRID_TOKEN, "irid"}, {IRID_WAVELENGTH_TOKEN, "irid_wavelength"},
    {ISOSURFACE_TOKEN, "isosurface"}, {JITTER_TOKEN, "jitter"}, {JPEG_TOKEN, "jpeg"},
    {JULIA_TOKEN, "julia"}, {JULIA_FRACTAL_TOKEN, "julia_fractal"}, {LAMBDA_TOKEN, "lambda"},
    {LATHE_TOKEN, "lathe"}, {LEOPARD_TOKEN, "leopard"}, {LIGHT_GROUP_TOKEN, "light_group"},
    {LIGHT_SOURCE_TOKEN, "light_source"}, {LINEAR_SPLINE_TOKEN, "linear_spline"},
    {LINEAR_SWEEP_TOKEN, "linear_sweep"}, {LN_TOKEN, "ln"}, {LOAD_FILE_TOKEN, "load_file"},
    {LOCAL_TOKEN, "local"}, {LOCATION_TOKEN, "location"}, {LOG_TOKEN, "log"},
    {LOOK_AT_TOKEN, "look_at"}, {LOOKS_LIKE_TOKEN, "looks_like"},
    {LOW_ERROR_FACTOR_TOKEN, "low_error_factor"}, {MACRO_TOKEN, "macro"},
    {MACRO_IDENTIFIER_TOKEN, "macro identifier"}, {MAGNET_TOKEN, "magnet"},
    {MAJOR_RADIUS_TOKEN, "major_radius"}, {MANDEL_TOKEN, "mandel"}, {MAP_TYPE_TOKEN, "map_type"},
    {MARBLE_TOKEN, "marble"}, {MATERIAL_TOKEN, "material"},
    {MATERIAL_IDENTIFIER_TOKEN, "material identifier"}, {MATERIAL_MAP_TOKEN, "material_map"},
    {MATRIX_TOKEN, "matrix"}, {MAX_TOKEN, "max"}, {MAX_EXTENT_TOKEN, "max_extent"},
    {MAX_GRADIENT_TOKEN, "max_gradient"}, {MAX_INTERSECTIONS_TOKEN, "max_intersections"},
    {MAX_ITERATION_TOKEN, "max_iteration"}, {MAX_SAMPLE_TOKEN, "max_sample"},
    {MAX_TRACE_TOKEN, "max_trace"}, {MAX_TRACE_LEVEL_TOKEN, "max_trace_level"},
    {MEDIA_TOKEN, "media"}, {MEDIA_IDENTIFIER_TOKEN, "media identifier"},
    {MEDIA_ATTENUATION_TOKEN, "media_attenuation"}, {MEDIA_INTERACTION_TOKEN, "media_interaction"},
    {MERGE_TOKEN, "merge"}, {MESH_TOKEN, "mesh"}, {MESH2_TOKEN, "mesh2"},
    {METALLIC_TOKEN, "metallic"}, {METHOD_TOKEN, "method"}, {METRIC_TOKEN, "metric"},
    {MIN_TOKEN, "min"}, {MIN_EXTENT_TOKEN, "min_extent"}, {MINIMUM_REUSE_TOKEN, "minimum_reuse"},
    {MOD_TOKEN, "mod"}, {MORTAR_TOKEN, "mortar"}, {NATURAL_SPLINE_TOKEN, "natural_spline"},
    {NEAREST_COUNT_TOKEN, "nearest_count"}, {NO_TOKEN, "no"},
    {NO_BUMP_SCALE_TOKEN, "no_bump_scale"}, {NO_IMAGE_TOKEN, "no_image"},
    {NO_REFLECTION_TOKEN, "no_reflection"}, {NO_SHADOW_TOKEN, "no_shadow"},
    {NOISE_GENERATOR_TOKEN, "noise_generator"}, {NORMAL_TOKEN, "normal"},
    {NORMAL_IDENTIFIER_TOKEN, "normal identifier"}, {NORMAL_INDICES_TOKEN, "normal_indices"},
    {NORMAL_MAP_TOKEN, "normal_map"}, {NORMAL_MAP_IDENTIFIER_TOKEN, "normal_map identifier"},
    {NORMAL_VECTORS_TOKEN, "normal_vectors"}, {NUMBER_OF_WAVES_TOKEN, "number_of_waves"},
    {OBJECT_TOKEN, "object"}, {OBJECT_IDENTIFIER_TOKEN, "object identifier"},
    {OCTAVES_TOKEN, "octaves"}, {OFF_TOKEN, "off"}, {OFFSET_TOKEN, "offset"},
    {OMEGA_TOKEN, "omega"}, {OMNIMAX_TOKEN, "omnimax"}, {ON_TOKEN, "on"}, {ONCE_TOKEN, "once"},
    {ONION_TOKEN, "onion"}, {OPEN_TOKEN, "open"}, {ORIENT_TOKEN, "orient"},
    {ORIENTATION_TOKEN, "orientation"}, {ORTHOGRAPHIC_TOKEN, "orthographic"},
    {PANORAMIC_TOKEN, "panoramic"}, {PARALLEL_TOKEN, "parallel"},
    {PARAMETER_IDENTIFIER_TOKEN, "parameter identifier"}, {PARAMETRIC_TOKEN, "parametric"},
    {PASS_THROUGH_TOKEN, "pass_through"}, {PATTERN_TOKEN, "pattern"},
    {PERSPECTIVE_TOKEN, "perspective"}, {PGM_TOKEN, "pgm"}, {PHASE_TOKEN, "phase"},
    {PHONG_TOKEN, "phong"}, {PHONG_SIZE_TOKEN, "phong_size"}, {PHOTONS_TOKEN, "photons"},
    {PI_TOKEN, "pi"}, {PIGMENT_TOKEN, "pigment"}, {PIGMENT_IDENTIFIER_TOKEN, "pigment identifier"},
    {PIGMENT_MAP_TOKEN, "pigment_map"}, {PIGMENT_MAP_IDENTIFIER_TOKEN, "pigment_map identifier"},
    {PIGMENT_PATTERN_TOKEN, "pigment_pattern"}, {PLANAR_TOKEN, "planar"}, {PLANE_TOKEN, "plane"},
    {PNG_TOKEN, "png"}, {POINT_AT_TOKEN, "point_at"}, {POLY_TOKEN, "poly"},
    {POLY_WAVE_TOKEN, "poly_wave"}, {POLYGON_TOKEN, "polygon"}, {POT_TOKEN, "pot"},
    {POW_TOKEN, "pow"}, {PPM_TOKEN, "ppm"}, {PRECISION_TOKEN, "precision"},
    {PRECOMPUTE_TOKEN, "precompute"}, {PRETRACE_END_TOKEN, "pretrace_end"},
    {PRETRACE_START_TOKEN, "pretrace_start"}, {PRISM_TOKEN, "prism"}, {PROD_TOKEN, "prod"},
    {PROJECTED_THROUGH_TOKEN, "projected_through"}, {PWR_TOKEN, "pwr"},
    {QUADRATIC_SPLINE_TOKEN, "quadratic_spline"}, {QUADRIC_TOKEN, "quadric"},
    {QUARTIC_TOKEN, "quartic"}, {QUATERNION_TOKEN, "quaternion"},
    {QUICK_COLOUR_TOKEN, "quick_color"}, {QUICK_COLOUR_TOKEN, "quick_colour"},
    {QUILTED_TOKEN, "quilted"}, {RADIAL_TOKEN, "radial"}, {RADIANS_TOKEN, "radians"},
    {RADIOSITY_TOKEN, "radiosity"}, {RADIUS_TOKEN, "radius"}, {RAINBOW_TOKEN, "rainbow"},
    {RAINBOW_IDENTIFIER_TOKEN, "rainbow identifier"}, {RAMP_WAVE_TOKEN, "ramp_wave"},
    {RAND_TOKEN, "rand"}, {RANGE_TOKEN, "range"}, {RATIO_TOKEN, "ratio"}, {READ_TOKEN, "read"},
    {RECIPROCAL_TOKEN, "reciprocal"}, {RECURSION_LIMIT_TOKEN, "recursion_limit"},
    {RED_TOKEN, "red"}, {REFLECTION_TOKEN, "reflection"},
    {REFLECTION_EXPONENT_TOKEN, "reflection_exponent"}, {REFRACTION_TOKEN, "refraction"},
    {RENDER_TOKEN, "render"}, {REPEAT_TOKEN, "repeat"}, {RGB_TOKEN, "rgb"}, {RGBF_TOKEN, "rgbf"},
    {RGBFT_TOKEN, "rgbft"}, {RGBT_TOKEN, "rgbt"}, {RIGHT_TOKEN, "right"},
    {RIPPLES_TOKEN, "ripples"}, {ROTATE_TOKEN, "rotate"}, {ROUGHNESS_TOKEN, "roughness"},
    {SAMPLES_TOKEN, "samples"}, {SAVE_FILE_TOKEN, "save_file"}, {SCALE_TOKEN, "scale"},
    {SCALLOP_WAVE_TOKEN, "scallop_wave"}, {SCATTERING_TOKEN, "scattering"}, {SEED_TOKEN, "seed"},
    {SELECT_TOKEN, "select"}, {SHADOWLESS_TOKEN, "shadowless"}, {SIN_TOKEN, "sin"},
    {SINE_WAVE_TOKEN, "sine_wave"}, {SINH_TOKEN, "sinh"}, {SIZE_TOKEN, "size"}, {SKY_TOKEN, "sky"},
    {SKY_SPHERE_TOKEN, "sky_sphere"}, {SKY_SPHERE_IDENTIFIER_TOKEN, "sky_sphere identifier"},
    {SLICE_TOKEN, "slice"}, {SLOPE_TOKEN, "slope"}, {SLOPE_MAP_TOKEN, "slope_map"},
    {SLOPE_MAP_IDENTIFIER_TOKEN, "slope_map identifier"}, {SMOOTH_TOKEN, "smooth"},
    {SMOOTH_TRIANGLE_TOKEN, "smooth_triangle"}, {SOLID_TOKEN, "solid"}, {SOR_TOKEN, "sor"},
    {SPACING_TOKEN, "spacing"}, {SPECULAR_TOKEN, "specular"}, {SPHERE_TOKEN, "sphere"},
    {SPHERE_SWEEP_TOKEN, "sphere_sweep"}, {SPHERICAL_TOKEN, "spherical"},
    {SPIRAL1_TOKEN, "spiral1"}, {SPIRAL2_TOKEN, "spiral2"}, {SPLINE_TOKEN, "spline"},
    {SPLINE_IDENTIFIER_TOKEN, "spline identifier"}, {SPLIT_UNION_TOKEN, "split_union"},
    {SPOTLIGHT_TOKEN, "spotlight"}, {SPOTTED_TOKEN, "spotted"}, {SQR_TOKEN, "sqr"},
    {SQRT_TOKEN, "sqrt"}, {STATISTICS_TOKEN, "statistics"}, {STEPS_TOKEN, "steps"},
    {STR_TOKEN, "str"}, {STRCMP_TOKEN, "strcmp"}, {STRENGTH_TOKEN, "strength"},
    {STRING_IDENTIFIER_TOKEN, "string identifier"}, {STRING_LITERAL_TOKEN, "string literal"},
    {STRLEN_TOKEN, "strlen"}, {STRLWR_TOKEN, "strlwr"}, {STRUPR_TOKEN, "strupr"},
    {STURM_TOKEN, "sturm"}, {SUBSTR_TOKEN, "substr"}, {SUM_TOKEN, "sum"},
    {SUPERELLIPSOID_TOKEN, "superellipsoid"}, {SWITCH_TOKEN, "switch"}, {SYS_TOKEN, "sys"},
    {T_TOKEN, "t"}, {TAN_TOKEN, "tan"}, {TANH_TOKEN, "tanh"}, {TARGET_TOKEN, "target"},
    {TEXT_TOKEN, "text"}, {TEXTURE_TOKEN, "texture"},
    {TEXTURE_IDENTIFIER_TOKEN, "texture identifier"}, {TEXTURE_LIST_TOKEN, "texture_list"},
    {TEXTURE_MAP_TOKEN, "texture_map"}, {TEXTURE_MAP_IDENTIFIER_TOKEN, "texture_map identifier"},
    {TGA_TOKEN, "tga"}, {THICKNESS_TOKEN, "thickness"}, {THRESHOLD_TOKEN, "threshold"},
    {TIFF_TOKEN, "tiff"}, {TIGHTNESS_TOKEN, "tightness"}, {TILE2_TOKEN, "tile2"},
    {TILES_TOKEN, "tiles"}, {TOLERANCE_TOKEN, "tolerance"}, {TOROIDAL_TOKEN, "toroidal"},
    {TORUS_TOKEN, "torus"}, {TRACE_TOKEN, "trace"}, {TRANSFORM_TOKEN, "transform"},
    {TRANSFORM_IDENTIFIER_TOKEN, "transform identifier"}, {TRANSLATE_TOKEN, "translate"},
    {TRANSMIT_TOKEN, "transmit"}, {TRIANGLE_TOKEN, "triangle"},
    {TRIANGLE_WAVE_TOKEN, "triangle_wave"}, {TRUE_TOKEN, "true"}, {TTF_TOKEN, "ttf"},
    {TURB_DEPTH_TOKEN, "turb_depth"}, {TURBULENCE_TOKEN, "turbulence"}, {TYPE_TOKEN, "type"},
    {U_TOKEN, "u"}, {U_STEPS_TOKEN, "u_steps"}, {ULTRA_WIDE_ANGLE_TOKEN, "ultra_wide_angle"},
    {UNDECLARED_IDENTIFIER_TOKEN, "undeclared identifier"}, {UNDEF_TOKEN, "undef"},
    {UNFINISHED_MACRO_DECLARATION_TOKEN, "unfinished macro declaration"}, {UNION_TOKEN, "union"},
    {UP_TOKEN, "up"}, {USE_ALPHA_TOKEN, "use_alpha"}, {USE_COLOUR_TOKEN, "use_color"},
    {USE_COLOUR_TOKEN, "use_colour"}, {USE_INDEX_TOKEN, "use_index"}, {UTF8_TOKEN, "utf8"},
    {UV_VECTOR_IDENTIFIER_TOKEN, "uv vector identifier"}, {UV_INDICES_TOKEN, "uv_indices"},
    {UV_MAPPING_TOKEN, "uv_mapping"}, {UV_VECTORS_TOKEN, "uv_vectors"}, {V_TOKEN, "v"},
    {V_STEPS_TOKEN, "v_steps"}, {VAL_TOKEN, "val"}, {VARIANCE_TOKEN, "variance"},
    {VAXIS_ROTATE_TOKEN, "vaxis_rotate"}, {VCROSS_TOKEN, "vcross"}, {VDOT_TOKEN, "vdot"},
    {VECTOR_FUNCTION_TOKEN, "vector function"},
    {VECTOR_FUNCTION_IDENTIFIER_TOKEN, "vector function identifier"},
    {VECTOR_IDENTIFIER_TOKEN, "vector identifier"}, {VERSION_TOKEN, "version"},
    {VERTEX_VECTORS_TOKEN, "vertex_vectors"}, {VLENGTH_TOKEN, "vlength"},
    {VNORMALIZE_TOKEN, "vnormalize"}, {VROTATE_TOKEN, "vrotate"}, {VSTR_TOKEN, "vstr"},
    {VTURBULENCE_TOKEN, "vturbulence"}, {WARNING_TOKEN, "warning"}, {WARP_TOKEN, "warp"},
    {WATER_LEVEL_TOKEN, "water_level"}, {WAVES_TOKEN, "waves"}, {WHILE_TOKEN, "while"},
    {WIDTH_TOKEN, "width"}, {WOOD_TOKEN, "wood"}, {WRINKLES_TOKEN, "wrinkles"},
    {WRITE_TOKEN, "write"}, {X_TOKEN, "x"}, {Y_TOKEN, "y"}, {YES_TOKEN, "yes"}, {Z_TOKEN, "z"},
    {LEFT_CURLY_TOKEN, "{"}, {BAR_TOKEN, "|"}, {RIGHT_CURLY_TOKEN, "}"}, {TILDE_TOKEN, "~"},
};

Token_Record Current_Token;
char Token_Text_Buffer[TOKEN_TEXT_LENGTH];
int Token_Counter;
int64_t Total_Token_Count;
int Token_Class_Table[TOKEN_COUNT];

int16_t Directives_Enabled = 1;
int Skipping_Tokens;
int Next_Identifier_Undeclared;
int16_t Empty_Element_Allowed;
int Macro_Definition_Open;
bool Lexemes_Kept = true;

Symbol_Table_Stack_Record Symbol_Table_Stack = {{}, -1};

Include_Entry Include_Stack[MAX_INCLUDE_FILES];
int Include_File_Index;
Include_Entry* Current_Input = &Include_Stack[0];
int Input_Ended;

Conditional_Entry* Conditional_Stack;
int Conditional_Depth;

namespace {

constexpr int MAX_TEXT_LENGTH = TOKEN_TEXT_LENGTH - 1;  // 255 characters
constexpr int TOKENS_BETWEEN_PUMPS = 2500;
constexpr int CTRL_Z = 26;

// The column of the next character of the current input (0-based).
int Column;

// Directives whose operands are being read with directives on (a macro
// called in them may run more), nested.
int Open_Directive_Operands;

// The allocated text of the current string literal, freed by the next token.
char* String_Literal_Text;

// A piped scene, read whole on its first use so that every frame (and every
// #while or macro seek) reads the same bytes.
std::string Stdin_Scene_Text;
bool Stdin_Scene_Read = false;

// The input slot a #read directive has lent to a data file: the stream set
// aside meanwhile and the file whose reader sits in the slot. Slot is null
// when nothing is lent.
struct Lent_Input_Slot {
    Include_Entry* Slot;
    vyr_base::ITextStream* Set_Aside;
    unsigned char Set_Aside_Data_Flag;
    User_File* File;
};
Lent_Input_Slot Lent_Slot;

// Until the next token is read, messages name the current input's stream
// at the place reading goes on from.
void Point_Token_At_Current_Input() {
    Current_Token.Stream = Current_Input->Stream;
    if (Current_Input->Stream != nullptr) Current_Token.Position = Current_Input->Stream->GetPosition();
}

// Puts the data file's reader back into its file and the set-aside stream
// back into the slot, so that each has one owner again.
void Give_Back_Lent_Slot() {
    if (Lent_Slot.Slot == nullptr) return;
    const bool token_from_data = Current_Token.Stream == Lent_Slot.Slot->Stream;
    Lent_Slot.File->Reader = Lent_Slot.Slot->Stream;
    Lent_Slot.Slot->Stream = Lent_Slot.Set_Aside;
    Lent_Slot.Slot->Is_Data_File = Lent_Slot.Set_Aside_Data_Flag;
    Lent_Slot = Lent_Input_Slot{};
    Input_Ended = 0;
    if (token_from_data) Point_Token_At_Current_Input();
}

// An input stream over bytes in memory, seekable like a file.
class Memory_IStream : public vyr_base::IStream {
public:
    explicit Memory_IStream(const std::string& bytes) : IStream(FT_SCENE), bytes_(bytes) {
        bytes_.push_back('\0');  // a valid buffer even for an empty text
        file_ = fmemopen(&bytes_[0], bytes.size(), "r");
        failed_ = file_ == nullptr;
    }
    ~Memory_IStream() override { Close(); }

private:
    std::string bytes_;
};

// ---- Symbol tables

char* Copy_Text(const char* text) {
    const size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(VYR_MALLOC(static_cast<int>(length), "symbol table entry"));
    std::memcpy(copy, text, length);
    return copy;
}

// The name index of a symbol table.
constexpr uint32_t FIRST_INDEX_SLOTS = 64;

uint64_t Name_Hash(const char* name) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        h = (h ^ *p) * 1099511628211ull;
    return h;
}

void Allocate_Index(Symbol_Table* table, uint32_t slots) {
    table->Index = static_cast<Symbol_Index_Slot*>(
        VYR_CALLOC(static_cast<int>(slots), static_cast<int>(sizeof(Symbol_Index_Slot)), "symbol table"));
    table->Index_Mask = slots - 1;
}

// The slot holding the name's entry, or the empty slot where it would go.
uint32_t Index_Slot(const Symbol_Table* table, const char* name, uint64_t hash) {
    uint32_t slot = static_cast<uint32_t>(hash) & table->Index_Mask;
    for (;; slot = (slot + 1) & table->Index_Mask) {
        const Symbol_Index_Slot& held = table->Index[slot];
        if (held.Entry == nullptr || (held.Hash == hash && std::strcmp(held.Entry->Name, name) == 0)) return slot;
    }
}

// Makes the entry the one the index gives for its name.
void Index_Entry(Symbol_Table* table, Symbol_Entry* entry) {
    const uint64_t hash = Name_Hash(entry->Name);
    Symbol_Index_Slot& slot = table->Index[Index_Slot(table, entry->Name, hash)];
    if (slot.Entry != nullptr) {
        slot.Entry = entry;
        return;
    }
    slot = Symbol_Index_Slot{entry, hash};
    if (++table->Index_Count <= (table->Index_Mask + 1) / 2) return;
    const Symbol_Index_Slot* old = table->Index;
    const uint32_t old_slots = table->Index_Mask + 1;
    Allocate_Index(table, 2 * old_slots);
    for (uint32_t k = 0; k < old_slots; k++)
        if (old[k].Entry != nullptr) {
            uint32_t free_slot = static_cast<uint32_t>(old[k].Hash) & table->Index_Mask;
            while (table->Index[free_slot].Entry != nullptr) free_slot = (free_slot + 1) & table->Index_Mask;
            table->Index[free_slot] = old[k];
        }
    VYR_FREE(const_cast<Symbol_Index_Slot*>(old));
}

// Lookup_Symbol with the name's hash already taken.
Symbol_Entry* Lookup_Hashed_Symbol(int table_index, const char* name, uint64_t hash) {
    const Symbol_Table* table = Symbol_Table_Stack.Tables[table_index];
    if (table == nullptr) return nullptr;
    return table->Index[Index_Slot(table, name, hash)].Entry;
}

// Empties the slot, moving later slots of its probe run back so that every
// name stays reachable from its home slot.
void Remove_Index_Slot(Symbol_Table* table, uint32_t slot) {
    const uint32_t mask = table->Index_Mask;
    table->Index[slot].Entry = nullptr;
    table->Index_Count--;
    for (uint32_t next = (slot + 1) & mask; table->Index[next].Entry != nullptr; next = (next + 1) & mask) {
        const uint32_t home = static_cast<uint32_t>(table->Index[next].Hash) & mask;
        // The entry may move to the hole unless its home lies in (slot, next].
        const bool home_after_hole = slot < next ? (home > slot && home <= next) : (home > slot || home <= next);
        if (home_after_hole) continue;
        table->Index[slot] = table->Index[next];
        table->Index[next].Entry = nullptr;
        slot = next;
    }
}

// ---- Scanning helpers

bool Is_Letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool Is_Digit(int c) { return c >= '0' && c <= '9'; }
bool Is_Space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Read_Input_Char, inline for the scanner's loops.
inline int Next_Input_Char() {
    if (Input_Ended) return -1;
    const int c = Current_Input->Stream != nullptr ? Current_Input->Stream->ReadChar() : -1;
    if (c == -1) {
        // The input ends with one newline, so every token before it is complete.
        Input_Ended = 1;
        Column = 0;
        return '\n';
    }
    if (c == '\n')
        Column = 0;
    else
        Column++;
    return c;
}

void Free_String_Literal() {
    if (String_Literal_Text != nullptr) {
        VYR_FREE(String_Literal_Text);
        String_Literal_Text = nullptr;
    }
}

// Text of the token being read: the static buffer and its length.
int Text_Length;

void Begin_Text(int c) {
    Free_String_Literal();
    Current_Token.Text = Token_Text_Buffer;
    Token_Text_Buffer[0] = static_cast<char>(c);
    Token_Text_Buffer[1] = '\0';
    Text_Length = 1;
}

// Appends a character; past 255 characters only the length grows, so that
// the overlong text is reported once it ends.
void Append_Text(int c) {
    if (Text_Length < MAX_TEXT_LENGTH) {
        Token_Text_Buffer[Text_Length] = static_cast<char>(c);
        Token_Text_Buffer[Text_Length + 1] = '\0';
    }
    Text_Length++;
}

void Check_Text_Length() {
    if (Text_Length > MAX_TEXT_LENGTH) Error("String too long.");
}

// Completes a recognised token with its id, class, position and stream.
void Finish_Token(int id, int start_column) {
    Current_Token.Exact_Id = id;
    Current_Token.Token_Class = Token_Class_Table[id];
    Current_Token.Column = start_column;
    Current_Token.Stream = Current_Input->Stream;
    if (Current_Input->Stream != nullptr) Current_Token.Position = Current_Input->Stream->GetPosition();
    Current_Token.Data = nullptr;
}

// ---- Lexemes read again
//
// Text inside a #while loop or a macro body is read again on every pass. A
// lexeme (a name, a number or an operator, with the white space and
// comments before it) depends on the characters alone, so while such text
// is read each lexeme is kept under its stream and the offset its reading
// began at, with the offset, line and column reading ends at; a later
// reading from the same place restores those and takes the lexeme without
// scanning its characters. What depends on the parse's state (the symbol
// tables, macro calls, array subscripts, the skipping and undeclared flags)
// is done on every reading. Streams read through their buffer, data files
// and string literals are always scanned.

constexpr int LEXEME_TEXT_LENGTH = 23;
constexpr int NO_RESERVED_WORD = -1;
constexpr uint32_t KEPT_LEXEMES = 16384;  // a power of two

enum Lexeme_Kind : unsigned char { LEXEME_NAME, LEXEME_NUMBER, LEXEME_FIXED };

// One cache line.
struct alignas(64) Kept_Lexeme {
    uint32_t Serial;     // of the stream (its low bits); 0 for a free slot
    int32_t Offset;      // where the reading began
    int32_t End_Offset;  // where the next reading begins
    int32_t End_Line;    // its line, less the line at Offset
    // The token's column is Start_Column, plus the column at Offset when
    // Start_Relative (no line began before the token); the column after the
    // lexeme that plus End_Column when End_Relative (it ends at no line end),
    // else 0.
    int32_t Start_Column;
    int32_t End_Column;
    unsigned char Start_Relative;
    unsigned char End_Relative;
    unsigned char Kind;
    unsigned char Text_Length;
    int16_t Id;  // the reserved word of a name (NO_RESERVED_WORD for others), a fixed token's id
    uint64_t Hash_Or_Value;  // a name's hash, or the bits of a number's value
    char Text[LEXEME_TEXT_LENGTH + 1];
};

// Slots by offset: the lexemes kept of one body never share one; the
// stream's serial spreads the texts.
Kept_Lexeme Kept_Lexemes[KEPT_LEXEMES];

// The reading begun by Read_Input_Token that may be kept: its stream (null
// when it is not kept), offset, line and column, and the line its token
// starts on.
struct Lexeme_Start {
    ITextStream* Stream;
    int32_t Offset;
    int32_t Line;
    int Column;
    int32_t Token_Line;
};
Lexeme_Start Pending_Lexeme;

Kept_Lexeme& Lexeme_Slot(uint32_t serial, int32_t offset) {
    return Kept_Lexemes[(static_cast<uint32_t>(offset) + serial * 2654435761u) & (KEPT_LEXEMES - 1)];
}

// Where the text that is read again begins, the body of the innermost open
// #while loop or macro call, when the stream holds it; else -1. Lexemes are
// kept only within their table's size from there on: a body longer than
// that keeps its first part, and nothing slows the reading of the rest.
int32_t Find_Repeating_Text_Start(const ITextStream* stream) {
    for (int i = Conditional_Depth; i > 0; i--) {
        const Conditional_Entry& entry = Conditional_Stack[i];
        if (entry.Kind == Cond_While_Loop) return entry.Loop_Stream == stream ? entry.Position.offset : -1;
        if (entry.Kind == Cond_Macro_Call)
            return entry.Macro_Stream == stream && entry.Macro_Record != nullptr
                       ? entry.Macro_Record->Macro_File_Pos.offset
                       : -1;
    }
    return -1;
}

// The last answer, for the stream, the stack's depth and its top entry's
// kind: the directives change only the top entry (its kind last), so the
// answer holds while these three do.
struct Repeating_Text_Answer {
    uint64_t Serial;
    int Depth;
    int Top_Kind;
    int32_t Start;
};
Repeating_Text_Answer Last_Repeating_Text = {0, 0, 0, -1};

int32_t Repeating_Text_Start(const ITextStream* stream) {
    Repeating_Text_Answer& last = Last_Repeating_Text;
    const int top_kind = Conditional_Stack[Conditional_Depth].Kind;
    if (last.Serial != stream->Serial() || last.Depth != Conditional_Depth || last.Top_Kind != top_kind)
        last = {stream->Serial(), Conditional_Depth, top_kind, Find_Repeating_Text_Start(stream)};
    return last.Start;
}

void Keep_Pending_Lexeme(Lexeme_Kind kind, int id, uint64_t hash, double value, int start_column);

// Keeps the lexeme just scanned from the pending reading's start on, if
// there is one; the token's own text is in Token_Text_Buffer, the next
// character given back.
inline void Keep_Lexeme(Lexeme_Kind kind, int id, uint64_t hash, double value, int start_column) {
    if (Pending_Lexeme.Stream != nullptr) Keep_Pending_Lexeme(kind, id, hash, value, start_column);
}

void Keep_Pending_Lexeme(Lexeme_Kind kind, int id, uint64_t hash, double value, int start_column) {
    const Lexeme_Start start = Pending_Lexeme;
    Pending_Lexeme.Stream = nullptr;
    ITextStream* stream = start.Stream;
    if (Current_Input->Stream != stream || Input_Ended || stream->AtEnd() || Text_Length > LEXEME_TEXT_LENGTH)
        return;
    const vyr_base::TextStreamPos end = stream->GetPosition();
    const uint32_t serial = static_cast<uint32_t>(stream->Serial());
    Kept_Lexeme& kept = Lexeme_Slot(serial, start.Offset);
    kept.Serial = serial;
    kept.Offset = start.Offset;
    kept.End_Offset = end.offset;
    kept.End_Line = end.line - start.Line;
    kept.Start_Relative = start.Token_Line == start.Line;
    kept.Start_Column = kept.Start_Relative ? start_column - start.Column : start_column;
    kept.End_Relative = Column != 0;
    kept.End_Column = Column - start_column;
    kept.Kind = kind;
    kept.Text_Length = static_cast<unsigned char>(Text_Length);
    kept.Id = static_cast<int16_t>(id);
    kept.Hash_Or_Value = hash;
    if (kind == LEXEME_NUMBER) std::memcpy(&kept.Hash_Or_Value, &value, sizeof value);
    std::memcpy(kept.Text, Token_Text_Buffer, sizeof kept.Text);
}

void Resolve_Name(int start_column, int reserved_word, uint64_t hash);

// Begins a reading of the current input: takes the lexeme kept at its
// position when there is one (true, the token done, or a macro called),
// else, within text that is read again, notes where the reading begins so
// that its lexeme is kept.
bool Take_Kept_Lexeme() {
    Pending_Lexeme.Stream = nullptr;
    if (Conditional_Depth == 0 || !Lexemes_Kept) return false;
    ITextStream* stream = Current_Input->Stream;
    if (stream == nullptr || Input_Ended || Current_Input->Is_Data_File || !stream->Holds_Whole_Text()) return false;
    const vyr_base::TextStreamPos here = stream->GetPosition();
    const uint32_t serial = static_cast<uint32_t>(stream->Serial());
    const Kept_Lexeme& kept = Lexeme_Slot(serial, here.offset);
    if (kept.Serial != serial || kept.Offset != here.offset) {
        const int32_t start = Repeating_Text_Start(stream);
        if (start >= 0 && here.offset >= start && here.offset - start < static_cast<int32_t>(KEPT_LEXEMES))
            Pending_Lexeme = {stream, here.offset, here.line, Column, here.line};
        return false;
    }
    // Everything is read from the slot before the stores, which could alias it.
    const vyr_base::TextStreamPos end = {kept.End_Offset, here.line + kept.End_Line};
    const int start_column = kept.Start_Column + kept.Start_Relative * Column;
    const int end_column = kept.End_Relative * (start_column + kept.End_Column);
    const int kind = kept.Kind, id = kept.Id, length = kept.Text_Length;
    const uint64_t hash_or_value = kept.Hash_Or_Value;
    char text[sizeof kept.Text];
    std::memcpy(text, kept.Text, sizeof text);
    stream->SetPosition(end);
    Column = end_column;
    Free_String_Literal();
    Current_Token.Text = Token_Text_Buffer;
    std::memcpy(Token_Text_Buffer, text, sizeof text);  // the text and its NUL
    Text_Length = length;
    switch (kind) {
        case LEXEME_NAME:
            Resolve_Name(start_column, id, hash_or_value);
            break;
        case LEXEME_NUMBER:
            std::memcpy(&Current_Token.Value, &hash_or_value, sizeof Current_Token.Value);
            Finish_Token(FLOAT_CONSTANT_TOKEN, start_column);
            break;
        default:
            Finish_Token(id, start_column);
    }
    return true;
}

// Exact powers of ten as doubles.
constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t LARGEST_EXACT_MANTISSA = uint64_t{1} << 53;

// The value of a number's text (digits, a period and an exponent as
// Read_Number takes them) as the C library's conversion gives it, correctly
// rounded. Up to 19 significant digits whose value m * 10^e has m at most
// 2^53 and |e| at most 22 need one product or quotient of two exact doubles,
// which rounds correctly; every other text goes to strtod, which also
// ignores an exponent letter without digits.
double Number_Value(const char* text) {
    const char* p = text;
    uint64_t mantissa = 0;
    int digits = 0, scale = 0;
    for (; Is_Digit(*p); p++) {
        if (mantissa == 0 && *p == '0') continue;
        if (++digits > 19) return std::strtod(text, nullptr);
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (*p == '.')
        for (p++; Is_Digit(*p); p++) {
            scale--;
            if (mantissa == 0 && *p == '0') continue;
            if (++digits > 19) return std::strtod(text, nullptr);
            mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        }
    if (*p == 'e' || *p == 'E') {
        const char* exponent_text = p + 1;
        const bool negative = *exponent_text == '-';
        if (*exponent_text == '+' || *exponent_text == '-') exponent_text++;
        int exponent = 0, exponent_digits = 0;
        for (; Is_Digit(*exponent_text); exponent_text++) {
            if (++exponent_digits > 4) return std::strtod(text, nullptr);
            exponent = exponent * 10 + (*exponent_text - '0');
        }
        scale += negative ? -exponent : exponent;
    }
    if (mantissa == 0) return 0.0;
    if (mantissa > LARGEST_EXACT_MANTISSA || scale < -22 || scale > 22) return std::strtod(text, nullptr);
    const double m = static_cast<double>(mantissa);
    return scale >= 0 ? m * EXACT_POWERS_OF_TEN[scale] : m / EXACT_POWERS_OF_TEN[-scale];
}

void Read_Number(int first, int start_column) {
    int state = 0;
    int c = first;
    if (c == '.') {
        int next = Read_Input_Char();
        if (next == -1) Error("Unexpected end of file");
        if (!Is_Digit(next)) {
            Unread_Input_Char(next);
            Keep_Lexeme(LEXEME_FIXED, PERIOD_TOKEN, 0, 0.0, start_column);
            Finish_Token(PERIOD_TOKEN, start_column);
            return;
        }
        Begin_Text('0');
        Append_Text('.');
        Append_Text(next);
        state = 2;
    } else {
        state = 1;
    }
    for (;;) {
        c = Next_Input_Char();
        bool taken = false;
        switch (state) {
            case 1:
                if (Is_Digit(c)) taken = true;
                else if (c == '.') { taken = true; state = 2; }
                else if (c == 'e' || c == 'E') { taken = true; state = 3; }
                break;
            case 2:
                if (Is_Digit(c)) taken = true;
                else if (c == 'e' || c == 'E') { taken = true; state = 3; }
                break;
            case 3:
                if (Is_Digit(c) || c == '+' || c == '-') { taken = true; state = 4; }
                break;
            default:
                if (Is_Digit(c)) taken = true;
                break;
        }
        if (!taken) break;
        Append_Text(c);
    }
    Unread_Input_Char(c);
    Check_Text_Length();
    Current_Token.Value = Number_Value(Token_Text_Buffer);
    Keep_Lexeme(LEXEME_NUMBER, FLOAT_CONSTANT_TOKEN, 0, Current_Token.Value, start_column);
    Finish_Token(FLOAT_CONSTANT_TOKEN, start_column);
}

// The current token's slots become those of the identifier a by-reference
// parameter refers to.
void Resolve_Parameter_Reference() {
    const Parameter_Reference* reference = static_cast<const Parameter_Reference*>(*Current_Token.Data_Slot);
    Current_Token.Entry = reference->Entry;
    Current_Token.Array = reference->Array;
    Current_Token.Is_Array_Element = reference->Array != nullptr;
    Current_Token.Id_Slot = reference->Id_Slot;
    Current_Token.Data_Slot = reference->Data_Slot;
    Current_Token.Table_Index = reference->Table_Index;
    if (reference->Array != nullptr && *reference->Data_Slot == nullptr && !Empty_Element_Allowed)
        Error("Attempt to access uninitialized array element.");
}
// Holds an array while its subscripts are read: a macro called in one may
// #undef or redefine it, which then only unlinks it.
class Held_Array {
public:
    explicit Held_Array(Array_Record* array) : array_(array) { array_->References++; }
    ~Held_Array() {
        if (--array_->References == 0 && array_->Unlinked) Destroy_Array(array_);
    }
    Held_Array(const Held_Array&) = delete;
    Held_Array& operator=(const Held_Array&) = delete;

private:
    Array_Record* array_;
};

// Reads the subscripts after an array identifier (its slots in the current
// token) and makes the token the element. In a defined test a subscript
// between -1 and 0 means index 0 and an empty element is no error; returns
// whether the element holds a value.
bool Resolve_Array_Element(bool defined_test = false) {
    Array_Record* array = static_cast<Array_Record*>(*Current_Token.Data_Slot);
    const int table_index = Current_Token.Table_Index;
    int offset = 0;
    {
        const Held_Array held(array);
        const int unlinked_before = array->Unlinked;
        for (int d = 0; d <= array->Dims; d++) {
            Read_Token();
            if (Current_Token.Token_Class != LEFT_SQUARE_TOKEN) Report_Expected_Token(LEFT_SQUARE_TOKEN);
            // Only the element named may be empty, never one read in its subscript.
            const int16_t element_may_be_empty = Empty_Element_Allowed;
            Empty_Element_Allowed = 0;
            const double value = Parse_Float();
            Empty_Element_Allowed = element_may_be_empty;
            const int index = Int_Of_Whole_Part(value + 1e-10);
            if (index < 0 || (!defined_test && value < -1e-10)) Error("Negative subscript");
            if (index >= array->Sizes[d]) Error("Array subscript out of range");
            offset += index * array->Mags[d];
            Read_Token();
            if (Current_Token.Token_Class != RIGHT_SQUARE_TOKEN) Report_Expected_Token(RIGHT_SQUARE_TOKEN);
        }
        if (array->Unlinked && !unlinked_before)
            Error("The array was removed or redefined while its subscripts were read.");
    }
    Current_Token.Id_Slot = &array->Type;
    Current_Token.Data_Slot = &array->DataPtrs[offset];
    Current_Token.Table_Index = table_index;
    Current_Token.Entry = nullptr;
    Current_Token.Array = array;
    Current_Token.Is_Array_Element = 1;
    const bool set = *Current_Token.Data_Slot != nullptr;
    if (!set && !defined_test && !Empty_Element_Allowed) Error("Attempt to access uninitialized array element.");
    return set;
}

// Reads an identifier or reserved word; a macro call leaves no token, so
// that reading goes on in the macro's body.
void Read_Symbol(int start_column) {
    int c;
    while (c = Next_Input_Char(), Is_Letter(c) || Is_Digit(c)) Append_Text(c);
    if (c == -1) Error("Unexpected end of file.");
    Unread_Input_Char(c);
    Check_Text_Length();
    const uint64_t hash = Name_Hash(Token_Text_Buffer);
    const Symbol_Entry* reserved = Lookup_Hashed_Symbol(RESERVED_WORDS_TABLE, Token_Text_Buffer, hash);
    const int reserved_word = reserved != nullptr ? reserved->Token_Id : NO_RESERVED_WORD;
    Keep_Lexeme(LEXEME_NAME, reserved_word, hash, 0.0, start_column);
    Resolve_Name(start_column, reserved_word, hash);
}

// The token of the name in Token_Text_Buffer (its hash and reserved word
// given): the reserved word, an undeclared identifier, a macro's call, or
// the identifier found in the symbol tables with its parameter reference
// and array subscripts resolved.
void Resolve_Name(int start_column, int reserved_word, uint64_t hash) {
    if (Next_Identifier_Undeclared) {
        Finish_Token(UNDECLARED_IDENTIFIER_TOKEN, start_column);
        return;
    }
    if (reserved_word != NO_RESERVED_WORD) {
        Finish_Token(reserved_word, start_column);
        return;
    }
    if (Skipping_Tokens) {
        Finish_Token(UNDECLARED_IDENTIFIER_TOKEN, start_column);
        return;
    }
    Symbol_Entry* entry = nullptr;
    int table = Symbol_Table_Stack.Top;
    for (; table >= GLOBAL_TABLE; table--)
        if ((entry = Lookup_Hashed_Symbol(table, Token_Text_Buffer, hash)) != nullptr) break;
    if (entry == nullptr) {
        Finish_Token(UNDECLARED_IDENTIFIER_TOKEN, start_column);
        return;
    }
    if (entry->Token_Id == MACRO_IDENTIFIER_TOKEN && Directives_Enabled) {
        Current_Token.Data = entry->Data;
        Invoke_Macro();
        return;
    }
    Current_Token.Entry = entry;
    Current_Token.Id_Slot = &entry->Token_Id;
    Current_Token.Data_Slot = &entry->Data;
    Current_Token.Table_Index = table;
    for (;;) {
        if (*Current_Token.Id_Slot == PARAMETER_IDENTIFIER_TOKEN) {
            Resolve_Parameter_Reference();
            continue;
        }
        if (*Current_Token.Id_Slot == ARRAY_IDENTIFIER_TOKEN) {
            if (Skip_Spaces()) {
                int next = Read_Input_Char();
                Unread_Input_Char(next);
                if (next == '[') {
                    Resolve_Array_Element();
                    continue;
                }
            }
        }
        break;
    }
    const int found_in = Current_Token.Table_Index;
    Finish_Token(*Current_Token.Id_Slot, start_column);
    Current_Token.Data = *Current_Token.Data_Slot;
    Current_Token.Table_Index = found_in;
    return;
}

// The current input has no more characters. Returns true when the token is
// "End of File"; false when an include file was popped and reading goes on.
bool End_Of_Input(int start_column) {
    if (Current_Input->Is_Data_File || Include_File_Index == 0) {
        if (!Current_Input->Is_Data_File && Conditional_Depth != 0)
            Error("End of file reached but #end expected.");
        Begin_Text('\0');
        Text_Length = 0;
        Finish_Token(END_OF_FILE_TOKEN, start_column);
        Current_Token.End_Of_File = 1;
        return true;
    }
    ITextStream* ended = Current_Input->Stream;
    delete ended;
    Current_Input->Stream = nullptr;
    Input_Ended = 0;
    Pop_Symbol_Table(Symbol_Table_Stack.Top);
    Symbol_Table_Stack.Top--;
    Include_File_Index--;
    Current_Input = &Include_Stack[Include_File_Index];
    // Until the next token, messages name the place reading goes on from,
    // not the deleted stream of the last token.
    if (Current_Token.Stream == ended) Point_Token_At_Current_Input();
    return false;
}

int Single_Character_Token(int c) {
    switch (c) {
        case '~': return TILDE_TOKEN;
        case '}': return RIGHT_CURLY_TOKEN;
        case '|': return BAR_TOKEN;
        case '{': return LEFT_CURLY_TOKEN;
        case '`': return BACK_QUOTE_TOKEN;
        case '^': return HAT_TOKEN;
        case ']': return RIGHT_SQUARE_TOKEN;
        case '\\': return BACK_SLASH_TOKEN;
        case '[': return LEFT_SQUARE_TOKEN;
        case '@': return AT_TOKEN;
        case '?': return QUESTION_TOKEN;
        case '=': return EQUALS_TOKEN;
        case ';': return SEMI_COLON_TOKEN;
        case ':': return COLON_TOKEN;
        case '-': return DASH_TOKEN;
        case ',': return COMMA_TOKEN;
        case '+': return PLUS_TOKEN;
        case '*': return STAR_TOKEN;
        case ')': return RIGHT_PAREN_TOKEN;
        case '(': return LEFT_PAREN_TOKEN;
        case '\'': return SINGLE_QUOTE_TOKEN;
        case '&': return AMPERSAND_TOKEN;
        case '%': return PERCENT_TOKEN;
        case '$': return DOLLAR_TOKEN;
        default: return -1;
    }
}

// "<", ">" or "!", or the same followed by '='.
void Read_Comparison(int c, int start_column) {
    int next = Read_Input_Char();
    if (next == '=') {
        Append_Text('=');
        Finish_Token(c == '<' ? LESS_EQUAL_TOKEN : c == '>' ? GREATER_EQUAL_TOKEN : NOT_EQUAL_TOKEN,
                     start_column);
        return;
    }
    Unread_Input_Char(next);
    Finish_Token(c == '<' ? LEFT_ANGLE_TOKEN : c == '>' ? RIGHT_ANGLE_TOKEN : EXCLAMATION_TOKEN,
                 start_column);
}

void Skip_Line_Comment() {
    int c;
    while ((c = Read_Input_Char()) != '\n')
        if (c == -1) {
            Unread_Input_Char(c);
            return;
        }
}

void Count_Token() {
    Total_Token_Count++;
    if (++Token_Counter > TOKENS_BETWEEN_PUMPS) {
        Token_Counter = 0;
        Pump_Messages(0);
        Check_User_Abort(0);
        Send_ProgressUpdate(PROGRESS_PARSING, 0);
    }
}

// Frees everything a parse holds; safe to run at any time and twice.
void Release_Parse_Input() {
    // A fatal error while a #read has the slot: every stream goes once, by its owner.
    Give_Back_Lent_Slot();
    while (Symbol_Table_Stack.Top >= 0) {
        Pop_Symbol_Table(Symbol_Table_Stack.Top);
        Symbol_Table_Stack.Top--;
    }
    if (Current_Input != nullptr && Current_Input->Stream != nullptr) {
        delete Current_Input->Stream;
        Current_Input->Stream = nullptr;
    }
    for (int i = Include_File_Index; i >= 0; i--) {
        delete Include_Stack[i].Stream;
        Include_Stack[i].Stream = nullptr;
        Include_Stack[i].Is_Data_File = 0;
    }
    Include_File_Index = -1;
    Current_Input = &Include_Stack[0];
    Input_Ended = 0;
    if (Conditional_Stack != nullptr) {
        for (int i = 0; i <= Conditional_Depth && i < MAX_CONDITIONALS; i++) {
            Conditional_Entry& entry = Conditional_Stack[i];
            if (entry.Kind == Cond_Macro_Call && !entry.Same_File && entry.Return_Stream != nullptr) {
                delete entry.Return_Stream;
                entry.Return_Stream = nullptr;
            }
            if (entry.Kind == Cond_Macro_Call) Release_Macro_Call(entry.Macro_Record);
        }
        VYR_FREE(Conditional_Stack);
        Conditional_Stack = nullptr;
    }
    Conditional_Depth = 0;
    Free_String_Literal();
    Token_Text_Buffer[0] = '\0';
    Current_Token.Text = Token_Text_Buffer;
    Current_Token.Stream = nullptr;
    Current_Token.Id_Slot = nullptr;
    Current_Token.Data_Slot = nullptr;
    Current_Token.Data = nullptr;
}

// A text stream reading the open file under the name; null when there is no
// file or the stream cannot be made.
ITextStream* Open_Text_Input(vyr_base::IStream* file, const char* name) {
    if (file == nullptr) return nullptr;
    try {
        return new ITextStream(name, file);
    } catch (int) {
        return nullptr;
    }
}

// Pushes a located include file (or the include header) above the current
// input, with a symbol table of its own; cannot_open is the fatal text for a
// file that cannot be found or opened.
void Push_Include_File(const char* name, const char* cannot_open) {
    if (++Include_File_Index >= MAX_INCLUDE_FILES) {
        Include_File_Index--;
        Error("Too many nested include files.");
    }
    Column = 0;
    Current_Input = &Include_Stack[Include_File_Index];
    Current_Input->Stream = nullptr;
    Current_Input->Is_Data_File = 0;
    Input_Ended = 0;
    char found[vyr_base::Path_Buffer_Size] = "";
    Current_Input->Stream = Open_Text_Input(Locate_File(name, FT_INCLUDE, found, true), found);
    if (Current_Input->Stream == nullptr) {
        Current_Stage = STAGE_INCLUDE;
        Error(cannot_open, name);
    }
    Push_Symbol_Table(Current_Input->Stream->Name());
    Current_Token.Token_Class = NO_TOKEN_READ;
}

ITextStream* Open_Standard_Input_Scene() {
    if (!Stdin_Scene_Read) {
        vyr_base::IStream* in = vyr_base::New_IStream("stdin", FT_SCENE);
        if (in == nullptr) return nullptr;
        if (FILE* file = in->File()) {
            char block[4096];
            size_t got;
            while ((got = std::fread(block, 1, sizeof block, file)) > 0) Stdin_Scene_Text.append(block, got);
        }
        delete in;
        Stdin_Scene_Read = true;
    }
    Memory_IStream* memory = new Memory_IStream(Stdin_Scene_Text);
    if (memory->Failed()) {
        delete memory;
        return nullptr;
    }
    try {
        return new ITextStream("stdin", memory);
    } catch (int) {
        return nullptr;
    }
}

ITextStream* Open_Located_Scene() {
    char found[vyr_base::Path_Buffer_Size] = "";
    ITextStream* stream = Open_Text_Input(Locate_File(Current_Options.Input_File_Name, FT_SCENE, found, true), found);
    if (stream != nullptr)
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", found);
    return stream;
}

}  // namespace

// ---------------------------------------------------------------------------
// Symbol tables

int Symbol_Hash(const char* name) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) h = (h << 1) ^ *p;
    return static_cast<int>(h % SYMBOL_TABLE_SIZE);
}

void Push_Symbol_Table(const char* name) {
    static uint64_t tables_opened = 0;
    if (Symbol_Table_Stack.Top >= MAX_NUMBER_OF_TABLES - 1) Error("Too many nested symbol tables");
    Symbol_Table* table = static_cast<Symbol_Table*>(VYR_MALLOC(sizeof(Symbol_Table), "symbol table"));
    table->Serial = ++tables_opened;
    for (Symbol_Entry*& bucket : table->Buckets) bucket = nullptr;
    Allocate_Index(table, FIRST_INDEX_SLOTS);
    table->Index_Count = 0;
    const size_t length = std::strlen(name) + 1;
    table->Name = static_cast<char*>(VYR_MALLOC(static_cast<int>(length), "symbol table"));
    std::memcpy(table->Name, name, length);
    Symbol_Table_Stack.Tables[++Symbol_Table_Stack.Top] = table;
}

void Pop_Symbol_Table(int table_index) {
    Symbol_Table* table = Symbol_Table_Stack.Tables[table_index];
    if (table == nullptr) return;
    for (Symbol_Entry*& bucket : table->Buckets)
        while (bucket != nullptr) bucket = Free_Symbol_Entry(table_index, bucket);
    VYR_FREE(table->Index);
    VYR_FREE(table->Name);
    VYR_FREE(table);
    Symbol_Table_Stack.Tables[table_index] = nullptr;
}

Symbol_Entry* New_Symbol_Entry(int copy_name, const char* name, int token_id) {
    Symbol_Entry* entry = static_cast<Symbol_Entry*>(VYR_MALLOC(sizeof(Symbol_Entry), "symbol table entry"));
    entry->Next = nullptr;
    entry->Name = copy_name ? Copy_Text(name) : const_cast<char*>(name);
    entry->Data = nullptr;
    entry->Token_Id = token_id;
    entry->References = 0;
    entry->Unlinked = 0;
    return entry;
}

void Link_Symbol_Entry(int table_index, Symbol_Entry* entry) {
    Symbol_Table* table = Symbol_Table_Stack.Tables[table_index];
    Symbol_Entry*& bucket = table->Buckets[Symbol_Hash(entry->Name)];
    entry->Next = bucket;
    bucket = entry;
    Index_Entry(table, entry);
}

Symbol_Entry* Insert_Symbol(int table_index, const char* name, int token_id) {
    Symbol_Entry* entry = New_Symbol_Entry(table_index, name, token_id);
    Link_Symbol_Entry(table_index, entry);
    return entry;
}

Symbol_Entry* Lookup_Symbol(int table_index, const char* name) {
    return Lookup_Hashed_Symbol(table_index, name, Name_Hash(name));
}

Symbol_Entry* Free_Symbol_Entry(int owns, Symbol_Entry* entry) {
    Symbol_Entry* next = entry->Next;
    if (owns && entry->References > 0) {
        // A macro parameter still refers to it: only unlinked, freed with
        // the last reference.
        entry->Unlinked = 1;
        entry->Next = nullptr;
        return next;
    }
    if (owns) {
        VYR_FREE(entry->Name);
        Destroy_Identifier_Value(entry->Data, entry->Token_Id);
    }
    VYR_FREE(entry);
    return next;
}

void Undefine_Symbol(int table_index, const char* name, int is_element, void** data_slot, int token_class) {
    if (is_element) {
        if (data_slot == nullptr) Error("Invalid array element!");
        int kind = token_class;
        if (token_class == FLOAT_FUNCTION_TOKEN) kind = FLOAT_IDENTIFIER_TOKEN;
        else if (token_class == VECTOR_FUNCTION_TOKEN) kind = VECTOR_IDENTIFIER_TOKEN;
        else if (token_class == COLOUR_KEYWORD_TOKEN) kind = COLOUR_IDENTIFIER_TOKEN;
        Destroy_Identifier_Value(*data_slot, kind);
        *data_slot = nullptr;
        return;
    }
    Symbol_Table* table = Symbol_Table_Stack.Tables[table_index];
    Symbol_Entry** link = &table->Buckets[Symbol_Hash(name)];
    for (; *link != nullptr; link = &(*link)->Next)
        if (std::strcmp((*link)->Name, name) == 0) {
            // The next older entry of the name, if any, is the one found now.
            Symbol_Entry* older = (*link)->Next;
            while (older != nullptr && std::strcmp(older->Name, name) != 0) older = older->Next;
            const uint32_t slot = Index_Slot(table, name, Name_Hash(name));
            if (older != nullptr)
                table->Index[slot].Entry = older;
            else
                Remove_Index_Slot(table, slot);
            *link = Free_Symbol_Entry(table_index, *link);
            return;
        }
    Error("Tried to free undefined symbol");
}

// ---------------------------------------------------------------------------
// Input files

void Open_Scene_File() {
    Current_Stage = STAGE_PARSER_INIT;
    Reset_Tokenizer();
    Include_File_Index = 0;
    Current_Input = &Include_Stack[0];
    ITextStream* scene = (Current_Options.Option_Flags & FROM_STDIN) ? Open_Standard_Input_Scene()
                                                                      : Open_Located_Scene();
    if (scene == nullptr) Error("Cannot open input file.");
    Current_Input->Stream = scene;
    Current_Input->Is_Data_File = 0;
    Input_Ended = 0;

    Conditional_Stack = static_cast<Conditional_Entry*>(
        VYR_MALLOC(MAX_CONDITIONALS * static_cast<int>(sizeof(Conditional_Entry)), "conditional stack"));
    std::memset(static_cast<void*>(Conditional_Stack), 0, MAX_CONDITIONALS * sizeof(Conditional_Entry));
    Conditional_Stack[0].Kind = Cond_Base;
    Conditional_Depth = 0;

    Push_Symbol_Table("reserved words");
    for (const Reserved_Word& word : Reserved_Words) Insert_Symbol(RESERVED_WORDS_TABLE, word.Text, word.Token_Id);
    Push_Symbol_Table("global identifiers");

    Max_Trace_Level = 5;
    Max_Trace_Level_Given = 0;

    // A text that starts with an encoding mark is UTF-8.
    int c;
    bool skipped = false;
    while ((c = Read_Input_Char()) > 127) skipped = true;
    Unread_Input_Char(c);
    Column = 0;
    if (skipped) Current_Options.String_Encoding = 1;
}

void Open_Include_File() {
    if (!Skip_Spaces()) Error("Expecting a string after INCLUDE.");
    char* written = Parse_String_As_C_String(1);
    char name[vyr_base::Path_Buffer_Size];
    std::snprintf(name, sizeof name, "%s", written);
    VYR_FREE(written);
    Push_Include_File(name, "Cannot open include file %s.");
}

void Open_Include_Header(const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    Push_Include_File(name, "Cannot open include header file %s.");
}

// ---------------------------------------------------------------------------
// Reading tokens

void Reset_Tokenizer() {
    Declared_Value_Depth = -1;
    Open_Directive_Operands = 0;
    Release_Parse_Input();
    Include_File_Index = 0;
    Current_Input = &Include_Stack[0];
    Column = 0;
    Conditional_Depth = 0;
    Token_Counter = 0;
    Total_Token_Count = 0;
    Next_Identifier_Undeclared = 0;
    Skipping_Tokens = 0;
    Directive_Operand_Depth = 0;
    Macro_Definition_Open = 0;
    Directives_Enabled = 1;
    Empty_Element_Allowed = 0;
    Current_Token.Token_Class = NO_TOKEN_READ;
    Current_Token.Exact_Id = NO_TOKEN_READ;
    Current_Token.Position = vyr_base::TextStreamPos{0, 0};
    Current_Token.Column = 0;
    Current_Token.Table_Index = 0;
    Current_Token.Value = 0.0;
    Current_Token.Unget = 0;
    Current_Token.End_Of_File = 0;
    Current_Token.Is_Array_Element = 0;
    Current_Token.Entry = nullptr;
    Current_Token.Array = nullptr;
    for (int id = 0; id < TOKEN_COUNT; id++) Token_Class_Table[id] = id;
    for (int id = 0; id < FLOAT_FUNCTION_TOKEN; id++) Token_Class_Table[id] = FLOAT_FUNCTION_TOKEN;
    for (int id = FLOAT_FUNCTION_TOKEN; id < VECTOR_FUNCTION_TOKEN; id++) Token_Class_Table[id] = VECTOR_FUNCTION_TOKEN;
    for (int id = VECTOR_FUNCTION_TOKEN; id < COLOUR_KEYWORD_TOKEN; id++) Token_Class_Table[id] = COLOUR_KEYWORD_TOKEN;
}

void Close_Tokenizer() { Release_Parse_Input(); }

void Read_Input_Token() {
    if (Current_Token.End_Of_File) return;

    Current_Token.Token_Class = NO_TOKEN_READ;
    Current_Token.Is_Array_Element = 0;
    Current_Token.Entry = nullptr;
    Current_Token.Array = nullptr;
    while (Current_Token.Token_Class == NO_TOKEN_READ) {
        if (Take_Kept_Lexeme()) continue;
        // Skips white space; the first other character starts the token.
        int c;
        while (Is_Space(c = Next_Input_Char())) {}
        if (Pending_Lexeme.Stream != nullptr) Pending_Lexeme.Token_Line = Pending_Lexeme.Stream->Line();
        const int start_column = c == -1 ? Column : Column - 1;
        if (c == -1) {
            if (End_Of_Input(start_column)) return;
            continue;
        }
        Begin_Text(c);
        if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == CTRL_Z) continue;
        if (c < 32 || c >= 127) Error("Illegal character in input file, value is %02x.", c);
        if (Is_Letter(c)) {
            Read_Symbol(start_column);
        } else if (Is_Digit(c) || c == '.') {
            Read_Number(c, start_column);
        } else if (c == '"') {
            Read_String_Literal();
            Finish_Token(STRING_LITERAL_TOKEN, start_column + 1);
        } else if (c == '#') {
            Parse_Directive(1);
            if (Current_Token.Unget) Current_Token.Unget = 0;
        } else if (c == '/') {
            const int next = Read_Input_Char();
            if (next == '*') {
                Skip_Block_Comment();
            } else if (next == '/') {
                Skip_Line_Comment();
            } else {
                Unread_Input_Char(next);
                Finish_Token(SLASH_TOKEN, start_column);
                Keep_Lexeme(LEXEME_FIXED, SLASH_TOKEN, 0, 0.0, start_column);
            }
        } else if (c == '<' || c == '>' || c == '!') {
            Read_Comparison(c, start_column);
            Keep_Lexeme(LEXEME_FIXED, Current_Token.Exact_Id, 0, 0.0, start_column);
        } else {
            const int id = Single_Character_Token(c);
            if (id < 0) Error("Illegal character in input file, value is %02x.", c);
            Finish_Token(id, start_column);
            Keep_Lexeme(LEXEME_FIXED, id, 0, 0.0, start_column);
        }
    }
    Count_Token();
}

int Read_Input_Char() { return Next_Input_Char(); }

void Unread_Input_Char(int character) {
    if (character == -1) return;
    if (Input_Ended) {
        // Only the closing newline can be given back once the input ended.
        Input_Ended = 0;
        return;
    }
    if (Current_Input->Stream != nullptr) Current_Input->Stream->UnreadChar(character);
    if (Column > 0) Column--;
}

int Skip_Spaces() {
    int c;
    while (Is_Space(c = Read_Input_Char())) {}
    if (c == -1) return 0;
    Unread_Input_Char(c);
    return 1;
}

void Skip_Block_Comment() {
    int depth = 1;
    int c = Read_Input_Char();
    for (;;) {
        if (c == -1) Error("No */ closing comment found.");
        const int next = (c == '*' || c == '/') ? Read_Input_Char() : 0;
        if (c == '*' && next == '/') {
            if (--depth == 0) return;
            c = Read_Input_Char();
        } else if (c == '/' && next == '*') {
            depth++;
            c = Read_Input_Char();
        } else if (c == '*' || c == '/') {
            c = next;
        } else {
            c = Read_Input_Char();
        }
    }
}

void Read_String_Literal() {
    char* text = static_cast<char*>(VYR_MALLOC(TOKEN_TEXT_LENGTH, "C String"));
    // The text stays terminated while it is read: an error reports it.
    std::memset(text, 0, TOKEN_TEXT_LENGTH);
    String_Literal_Text = text;
    Current_Token.Text = text;
    int length = 0;
    for (;;) {
        int c = Read_Input_Char();
        if (c == -1) Error("No end quote for string.");
        if (c == '"') break;
        if (c == '\\') {
            const int next = Read_Input_Char();
            if (next == -1 || Input_Ended) Error("No end quote for string.");
            if (next == '\n' || next == '\r') Error("Unterminated string literal.");
            if (next != '"') {
                if (length >= MAX_TEXT_LENGTH) Error("String too long.");
                text[length++] = '\\';
            }
            c = next;
        }
        if (length >= MAX_TEXT_LENGTH) Error("String too long.");
        text[length++] = static_cast<char>(c);
    }
    text[length] = '\0';
    String_Literal_Text = static_cast<char*>(VYR_REALLOC(text, length + 1, "String Literal Buffer"));
    Current_Token.Text = String_Literal_Text;
}

namespace {

void Add_Token_Position(VYRMSObject* object) {
    ITextStream* stream = Current_Token.Stream;
    if (stream == nullptr) return;
    VYRMSObject_SetString(object, VYRMS_Code("File"), stream->Name());
    VYRMSObject_SetString(object, VYRMS_Code("TokN"), Current_Token.Text ? Current_Token.Text : "");
    VYRMSObject_SetInt(object, VYRMS_Code("Line"), Current_Token.Position.line);
    VYRMSObject_SetInt(object, VYRMS_Code("Colu"), Current_Token.Column);
    VYRMSObject_SetLong(object, VYRMS_Code("FPos"), stream->GetPosition().offset);
}

}  // namespace

void Add_Error_Token_Position(VYRMSObject* object) { Add_Token_Position(object); }
void Add_Warning_Token_Position(VYRMSObject* object) { Add_Token_Position(object); }

// ---------------------------------------------------------------------------
// Directives and macros

namespace {

constexpr int NEWEST_LANGUAGE_VERSION = 361;

// "#version" float ";": the language version becomes the float times 100.
void Parse_Version_Directive() {
    Directives_Enabled = 0;
    Read_Token();
    if (strcasecmp(Current_Token.Text, "unofficial") != 0) Push_Back_Token();
    const double version = Parse_Float();
    Current_Options.Language_Version = Int_Of_Whole_Part(version * 100.0 + 0.5);
    Check_Declare_Semicolon(0);
    if (Current_Options.Language_Version > NEWEST_LANGUAGE_VERSION)
        Error("Your scene file requires Vyr-Lux version %g or later!\n", Current_Options.Language_Version / 100.0);
    Directives_Enabled = 1;
}

// A directive that looked one token past its end with directives off may
// have given back a '#': the next directive then runs at once.
bool Next_Directive_Pending() {
    if (!Current_Token.Unget || Current_Token.Token_Class != HASH_TOKEN) return false;
    Current_Token.Unget = 0;
    Parse_Directive(1);
    return true;
}

// Copies text into shown, cut to keep characters and "..." when longer than
// limit characters.
void Cut_Message(const char* text, int limit, int keep, char* shown) {
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(limit)) {
        std::memcpy(shown, text, static_cast<size_t>(keep));
        std::strcpy(shown + keep, "...");
    } else {
        std::memcpy(shown, text, length + 1);
    }
}

constexpr int MESSAGE_LIMIT = 160;
constexpr int MESSAGE_KEEP = 124;
constexpr int DEBUG_LIMIT = 200;
constexpr int DEBUG_KEEP = 156;

// #error, #warning, #debug, #render and #statistics after their keyword.
void Message_Directive(int keyword) {
    char* text = Parse_String_As_C_String(0);
    char shown[DEBUG_LIMIT + 1];
    if (keyword == ERROR_TOKEN || keyword == WARNING_TOKEN) {
        Cut_Message(text, MESSAGE_LIMIT, MESSAGE_KEEP, shown);
        VYR_FREE(text);
        if (keyword == ERROR_TOKEN) Error("User message '%s'\nParsing stopped at user's request!", shown);
        Warning(0, "%s", shown);
        return;
    }
    if (keyword == RENDER_TOKEN || keyword == STATISTICS_TOKEN)
        Warning(0, "#render and #statistics streams are no longer available.\nRedirecting output to #debug stream.");
    Cut_Message(text, DEBUG_LIMIT, DEBUG_KEEP, shown);
    VYR_FREE(text);
    Debug_Info("%s", shown);
}

}  // namespace

namespace {

bool Condition_Holds(double value) { return std::fabs(value) > 1e-10; }

// Turns the current token into "#", given back: the tokenizer returns it,
// which ends a running Skip_Tokens.
void Push_Back_Hash() {
    Current_Token.Token_Class = HASH_TOKEN;
    Current_Token.Exact_Id = HASH_TOKEN;
    Push_Back_Token();
}

// Offset right after the '#' of the directive being handled.
int Directive_Hash_Offset = -1;

// Counts one directive's operands as open while they are read.
class Directive_Operands {
public:
    Directive_Operands() { Open_Directive_Operands++; }
    ~Directive_Operands() { Open_Directive_Operands--; }
    Directive_Operands(const Directive_Operands&) = delete;
    Directive_Operands& operator=(const Directive_Operands&) = delete;
};

void Pop_Conditional() {
    if (--Conditional_Depth < 0) {
        Conditional_Depth = 0;
        Error("Mis-matched '#end'.");
    }
}

Conditional_Entry& Top_Conditional() { return Conditional_Stack[Conditional_Depth]; }

// Pushes an entry of the given kind; while text is skipped every nested
// block is skipped whole.
void Push_Skipped_Block() {
    Push_Conditional();
    Top_Conditional().Kind = Cond_Skip_Block;
}

bool Case_Matches(int keyword) {
    const double value = Top_Conditional().Switch_Value;
    if (keyword == CASE_TOKEN) return std::fabs(Parse_Directive_Float() - value) < 1e-10;
    double low = 0.0, high = 0.0;
    Parse_Directive_Range(low, high);
    return low <= value && value <= high;
}

void Begin_Conditional(bool taken) {
    if (taken) {
        Top_Conditional().Kind = Cond_If_Running;
    } else {
        Top_Conditional().Kind = Cond_If_Skipping;
        Skip_Tokens(Cond_If_Skipping);
    }
}

void Else_Directive() {
    switch (Top_Conditional().Kind) {
        case Cond_If_Running:
            Top_Conditional().Kind = Cond_Skip_Block;
            Skip_Tokens(Cond_Skip_Block);
            break;
        case Cond_If_Skipping:
            Top_Conditional().Kind = Cond_Else_Running;
            Push_Back_Hash();
            break;
        case Cond_Case_Skipping:
            // The #else of a switch acts as its default case.
            Top_Conditional().Kind = Cond_Case_Running;
            if (Skipping_Tokens) Push_Back_Hash();
            break;
        case Cond_Case_Running:
        case Cond_Skip_Block:
            break;
        default:
            Error("Mis-matched '#else'.");
    }
}

void Repeat_While_Loop() {
    Conditional_Entry& loop = Top_Conditional();
    if (Current_Input->Stream != loop.Loop_Stream) Error("#while loop did not end in file where it started.");
    // A directive, declaration or macro argument begun in the body and still
    // open here would read the body again inside itself on every pass.
    if (Open_Directive_Operands > loop.Open_Directive_Operands || Declared_Value_Depth >= Conditional_Depth)
        Error("#end of a #while loop found inside a directive or value that began in the loop.");
    Input_Ended = 0;
    if (!Current_Input->Stream->SetPosition(loop.Position))
        Error("Unable to seek in input file for #while directive.");
    if (!Condition_Holds(Parse_Directive_Float())) {
        Top_Conditional().Kind = Cond_Skip_Block;
        Skip_Tokens(Cond_Skip_Block);
    }
}

void End_Directive() {
    switch (Top_Conditional().Kind) {
        case Cond_While_Loop:
            Repeat_While_Loop();
            break;
        case Cond_If_Skipping:
            Pop_Conditional();
            Push_Back_Hash();
            break;
        case Cond_Macro_Body:
            if (Top_Conditional().Macro_Record != nullptr) Top_Conditional().Macro_Record->Macro_End = Directive_Hash_Offset;
            Pop_Conditional();
            if (Skipping_Tokens) Push_Back_Hash();
            break;
        case Cond_If_Running: case Cond_Else_Running: case Cond_Case_Running:
        case Cond_Case_Skipping: case Cond_Skip_Block:
            Pop_Conditional();
            if (Skipping_Tokens) Push_Back_Hash();
            break;
        default:
            Error("Mis-matched '#end'.");
    }
}

void Case_Directive(int keyword) {
    switch (Top_Conditional().Kind) {
        case Cond_Switch_Start:
            Push_Back_Token();  // the #switch handler evaluates its first case
            break;
        case Cond_Case_Running:
            Case_Matches(keyword);  // a running case falls through the labels
            break;
        case Cond_Case_Skipping:
            if (Case_Matches(keyword)) {
                Top_Conditional().Kind = Cond_Case_Running;
                if (Skipping_Tokens) Push_Back_Hash();
            }
            break;
        case Cond_Skip_Block:
            break;
        default:
            Error("Mis-matched '#case' or '#range'.");
    }
}

void Switch_Directive() {
    Push_Conditional();
    Top_Conditional().Switch_Value = Parse_Directive_Float();
    Top_Conditional().Kind = Cond_Switch_Start;
    Read_Token();
    const int keyword = Current_Token.Token_Class;
    if (keyword != CASE_TOKEN && keyword != RANGE_TOKEN) Error("#switch not followed by #case or #range.");
    if (Case_Matches(keyword)) {
        Top_Conditional().Kind = Cond_Case_Running;
    } else {
        Top_Conditional().Kind = Cond_Case_Skipping;
        Skip_Tokens(Cond_Case_Skipping);
    }
}

void While_Directive() {
    Push_Conditional();
    Conditional_Entry& loop = Top_Conditional();
    loop.Loop_Stream = Current_Input->Stream;
    loop.Open_Directive_Operands = Open_Directive_Operands;
    loop.Position = Current_Input->Stream->GetPosition();
    if (Condition_Holds(Parse_Directive_Float())) {
        Top_Conditional().Kind = Cond_While_Loop;
    } else {
        Top_Conditional().Kind = Cond_Skip_Block;
        Skip_Tokens(Cond_Skip_Block);
    }
}

bool Is_Identifier_Kind(int id) {
    switch (id) {
        case FLOAT_IDENTIFIER_TOKEN: case VECTOR_IDENTIFIER_TOKEN: case COLOUR_IDENTIFIER_TOKEN:
        case CAMERA_IDENTIFIER_TOKEN: case COLOUR_MAP_IDENTIFIER_TOKEN: case FINISH_IDENTIFIER_TOKEN:
        case OBJECT_IDENTIFIER_TOKEN: case PIGMENT_IDENTIFIER_TOKEN: case TEXTURE_IDENTIFIER_TOKEN:
        case NORMAL_IDENTIFIER_TOKEN: case TRANSFORM_IDENTIFIER_TOKEN: case PIGMENT_MAP_IDENTIFIER_TOKEN:
        case NORMAL_MAP_IDENTIFIER_TOKEN: case SLOPE_MAP_IDENTIFIER_TOKEN: case TEXTURE_MAP_IDENTIFIER_TOKEN:
        case RAINBOW_IDENTIFIER_TOKEN: case FOG_IDENTIFIER_TOKEN: case SKY_SPHERE_IDENTIFIER_TOKEN:
        case STRING_IDENTIFIER_TOKEN: case MEDIA_IDENTIFIER_TOKEN: case DENSITY_IDENTIFIER_TOKEN:
        case INTERIOR_IDENTIFIER_TOKEN: case MACRO_IDENTIFIER_TOKEN: case PARAMETER_IDENTIFIER_TOKEN:
        case ARRAY_IDENTIFIER_TOKEN: case FILE_IDENTIFIER_TOKEN: case DENSITY_MAP_IDENTIFIER_TOKEN:
        case MATERIAL_IDENTIFIER_TOKEN: case UV_VECTOR_IDENTIFIER_TOKEN: case VECTOR_4D_IDENTIFIER_TOKEN:
        case FUNCTION_IDENTIFIER_TOKEN: case VECTOR_FUNCTION_IDENTIFIER_TOKEN: case SPLINE_IDENTIFIER_TOKEN:
            return true;
        default:
            return false;
    }
}

void Undef_Directive() {
    Directives_Enabled = 0;
    Read_Token();
    const int id = Current_Token.Exact_Id;
    const int token_class = Current_Token.Token_Class;
    if (token_class == UNDECLARED_IDENTIFIER_TOKEN) {
        Warning(0, "Attempt to undef unknown identifier");
    } else if ((token_class == FLOAT_FUNCTION_TOKEN || token_class == VECTOR_FUNCTION_TOKEN)
                   ? (id == FLOAT_IDENTIFIER_TOKEN || id == VECTOR_IDENTIFIER_TOKEN)
                   : Is_Identifier_Kind(id)) {
        Undefine_Symbol(Current_Token.Table_Index, Current_Token.Text, Current_Token.Is_Array_Element,
                        Current_Token.Data_Slot, id);
    } else {
        Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
    }
    Directives_Enabled = 1;
}

constexpr int MACRO_VERSION = 310;

// Frees the parameter entries of a call not yet linked into its table.
class Parameter_Entries {
public:
    explicit Parameter_Entries(int count)
        : entries_(count > 0 ? static_cast<Symbol_Entry**>(VYR_CALLOC(count, sizeof(Symbol_Entry*), "parameters"))
                             : nullptr),
          count_(count) {}
    ~Parameter_Entries() {
        if (entries_ == nullptr) return;
        for (int i = 0; i < count_; i++)
            if (entries_[i] != nullptr) Free_Symbol_Entry(1, entries_[i]);
        VYR_FREE(entries_);
    }
    Parameter_Entries(const Parameter_Entries&) = delete;
    Parameter_Entries& operator=(const Parameter_Entries&) = delete;
    Symbol_Entry*& operator[](int i) { return entries_[i]; }
    // Links every entry into the table; they are the table's from then on.
    void Link_Into(int table_index) {
        for (int i = 0; i < count_; i++) {
            Link_Symbol_Entry(table_index, entries_[i]);
            entries_[i] = nullptr;
        }
    }

private:
    Symbol_Entry** entries_;
    int count_;
};

bool Is_Parameter_Name(int token_class, int id) {
    if (token_class == UNDECLARED_IDENTIFIER_TOKEN) return true;
    if (token_class == FLOAT_FUNCTION_TOKEN || token_class == VECTOR_FUNCTION_TOKEN)
        return id == FLOAT_IDENTIFIER_TOKEN || id == VECTOR_IDENTIFIER_TOKEN;
    return Is_Identifier_Kind(id);
}

// "#macro" name "(" parameters ")" body "#end": records the body and skips it.
void Macro_Directive() {
    if (Macro_Definition_Open) Error("Cannot nest macro definitions");
    Macro_Definition_Open = 1;
    const int16_t saved_directives = Directives_Enabled;
    Directives_Enabled = 0;
    Check_Macro_Version();
    Read_Token();
    if (Current_Token.Exact_Id == MACRO_IDENTIFIER_TOKEN) {
        const std::string name = Current_Token.Text;
        Undefine_Symbol(GLOBAL_TABLE, name.c_str(), 0, nullptr, MACRO_IDENTIFIER_TOKEN);
        std::snprintf(Token_Text_Buffer, TOKEN_TEXT_LENGTH, "%s", name.c_str());
        Current_Token.Text = Token_Text_Buffer;
    } else if (Current_Token.Token_Class != UNDECLARED_IDENTIFIER_TOKEN) {
        Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
    }
    Symbol_Entry* entry = Insert_Symbol(GLOBAL_TABLE, Current_Token.Text, UNFINISHED_MACRO_DECLARATION_TOKEN);
    Macro* macro = static_cast<Macro*>(VYR_CALLOC(1, sizeof(Macro), "macro"));
    entry->Data = macro;
    macro->Macro_Name = Copy_Text(entry->Name);
    macro->Macro_End = -1;
    Read_Token();
    if (Current_Token.Exact_Id == UNFINISHED_MACRO_DECLARATION_TOKEN)
        Error("Can't invoke a macro while declaring its parameters");
    if (Current_Token.Token_Class != LEFT_PAREN_TOKEN) Report_Expected("identifier or expression.");
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == RIGHT_PAREN_TOKEN) break;
        if (Current_Token.Exact_Id == UNFINISHED_MACRO_DECLARATION_TOKEN)
            Error("Can't invoke a macro while declaring its parameters");
        if (!Is_Parameter_Name(Current_Token.Token_Class, Current_Token.Exact_Id))
            Report_Expected("identifier or expression.");
        macro->Par_Name[macro->Num_Of_Pars++] = Copy_Text(Current_Token.Text);
        if (macro->Num_Of_Pars == MAX_PARAMETERS) Error("Too many parameters");
        Read_Token();
        if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
    }
    Directives_Enabled = saved_directives;
    entry->Token_Id = MACRO_IDENTIFIER_TOKEN;
    macro->Macro_Filename = Copy_Text(Current_Input->Stream->Name());
    macro->Macro_File_Pos = Current_Input->Stream->GetPosition();
    Check_Macro_Version();
    Macro_Definition_Open = 0;
    Push_Conditional();
    Top_Conditional().Kind = Cond_Macro_Body;
    Top_Conditional().Macro_Record = macro;
    Skip_Tokens(Cond_Macro_Body);
}

// Opens the file that holds a macro body: the piped scene comes again from
// its copy in memory, every other file through the library paths.
ITextStream* Open_Macro_File(const char* name) {
    if (Stdin_Scene_Read && std::strcmp(name, "stdin") == 0) return Open_Standard_Input_Scene();
    char found[vyr_base::Path_Buffer_Size] = "";
    return Open_Text_Input(Locate_File(name, FT_INCLUDE, found, true), found);
}

// The macro body's closing "#end": back to the text after the call.
void Return_From_Macro() {
    Check_Macro_Version();
    Conditional_Entry& call = Top_Conditional();
    if (!call.Same_File) {
        delete Current_Input->Stream;
        Current_Input->Stream = call.Return_Stream;
        call.Return_Stream = nullptr;
        Current_Input->Is_Data_File = 0;
    }
    Current_Token.Stream = Current_Input->Stream;
    Current_Token.Id_Slot = nullptr;
    Current_Token.Data_Slot = nullptr;
    Current_Token.Data = nullptr;
    Input_Ended = 0;
    if (!Current_Input->Stream->SetPosition(call.Position)) Error("Unable to file seek in return from macro.");
    Pop_Symbol_Table(Symbol_Table_Stack.Top);
    Symbol_Table_Stack.Top--;
}

// A directive keyword met while text is skipped: blocks still nest, and
// every other directive is passed over as plain tokens.
void Skipped_Directive(int keyword) {
    switch (keyword) {
        case IF_TOKEN: case IFDEF_TOKEN: case IFNDEF_TOKEN: case SWITCH_TOKEN: case WHILE_TOKEN:
            Push_Skipped_Block();
            break;
        case MACRO_TOKEN:
            Push_Conditional();
            Top_Conditional().Kind = Cond_Macro_Body;
            Top_Conditional().Macro_Record = nullptr;
            break;
        case ELSE_TOKEN: Else_Directive(); break;
        case END_TOKEN: End_Directive(); break;
        case CASE_TOKEN: case RANGE_TOKEN: Case_Directive(keyword); break;
        case BREAK_TOKEN: break;
        default: Push_Back_Token();
    }
}

// ---- User files

// A text stream writing the open file under the name; null when there is no
// file or the stream cannot be made.
vyr_base::OTextStream* Open_Text_Output(vyr_base::OStream* file, const char* name) {
    if (file == nullptr) return nullptr;
    try {
        return new vyr_base::OTextStream(name, file);
    } catch (int) {
        return nullptr;
    }
}

// Reads a file identifier; its file.
User_File* Parse_File_Identifier() {
    Read_Token();
    if (Current_Token.Token_Class != FILE_IDENTIFIER_TOKEN) Report_Expected_Token(FILE_IDENTIFIER_TOKEN);
    return static_cast<User_File*>(Current_Token.Data);
}

// "#fopen" identifier name ("read" | "write" | "append"). The file is the
// identifier's value from the start, so a failure frees it with the tables.
void Fopen_Directive() {
    Directives_Enabled = 0;
    Read_Token();
    if (Current_Token.Token_Class != UNDECLARED_IDENTIFIER_TOKEN) Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
    User_File* file = static_cast<User_File*>(VYR_CALLOC(1, sizeof(User_File), "user file"));
    Insert_Symbol(GLOBAL_TABLE, Current_Token.Text, FILE_IDENTIFIER_TOKEN)->Data = file;
    String_Holder<char> name(Parse_String_As_C_String(1));
    Read_Token();
    switch (Current_Token.Token_Class) {
        case READ_TOKEN: {
            file->User_File_Read_Mode = 1;
            char found[vyr_base::Path_Buffer_Size] = "";
            file->Reader = Open_Text_Input(Locate_File(name.Get(), FT_DATA, found, true), found);
            if (file->Reader == nullptr) Error("Cannot open user file %s (read).", name.Get());
            break;
        }
        case WRITE_TOKEN:
            file->Writer = Open_Text_Output(Open_Checked_Output(name.Get(), FT_DATA, false), name.Get());
            if (file->Writer == nullptr) Error("Cannot open user file %s (write).", name.Get());
            break;
        case APPEND_TOKEN:
            file->Writer = Open_Text_Output(Open_Checked_Output(name.Get(), FT_DATA, true), name.Get());
            if (file->Writer == nullptr) Error("Cannot open user file %s (append).", name.Get());
            break;
        default:
            Report_Expected("read or write");
    }
    Directives_Enabled = 1;
}

// "#fclose" identifier: a file identifier is removed with its file; any
// other token is passed over.
void Fclose_Directive() {
    Directives_Enabled = 0;
    Read_Token();
    if (Current_Token.Token_Class == FILE_IDENTIFIER_TOKEN) {
        // The rest of the written text reaches the file here; the file goes
        // with its identifier whether or not it took the text.
        vyr_base::OTextStream* writer = static_cast<User_File*>(Current_Token.Data)->Writer;
        const std::string name = writer != nullptr ? writer->Name() : "";
        const bool written = writer == nullptr || writer->Close();
        Undefine_Symbol(Current_Token.Table_Index, Current_Token.Text, 0, nullptr, FILE_IDENTIFIER_TOKEN);
        if (!written) Error("Cannot write to user file %s.", name.c_str());
    }
    Directives_Enabled = 1;
}

bool Is_Read_Target_Kind(int kind) {
    return kind == STRING_IDENTIFIER_TOKEN || kind == FLOAT_IDENTIFIER_TOKEN || kind == VECTOR_IDENTIFIER_TOKEN;
}

// "#read" ( file, targets ): one value of the data file per target; the
// file is closed once its data has ended.
void Read_Directive() {
    Directives_Enabled = 0;
    Expect_Token(LEFT_PAREN_TOKEN);
    User_File* file = Parse_File_Identifier();
    const std::string file_identifier = Current_Token.Text;
    const int file_table = Current_Token.Table_Index;
    if (file->Reader == nullptr)
        Error("Cannot read from file %s because the file is open for writing only.", file->Writer->Name());
    Skip_Optional_Comma();
    Empty_Element_Allowed = 1;
    int ended = 0;
    for (;;) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        if (token_class == RIGHT_PAREN_TOKEN) break;
        if (token_class == COMMA_TOKEN) {
            if (!ended) Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
            continue;
        }
        if (token_class == UNDECLARED_IDENTIFIER_TOKEN) {
            if (!ended) {
                Symbol_Entry* entry = Insert_Symbol(GLOBAL_TABLE, Current_Token.Text, UNDECLARED_IDENTIFIER_TOKEN);
                ended = Parse_Read_Directive(file, UNDECLARED_IDENTIFIER_TOKEN, &entry->Token_Id, &entry->Data, 1);
            }
        } else if (Is_Read_Target_Kind(Current_Token.Exact_Id)) {
            // An element keeps the kind its array holds, as in a declaration.
            if (!ended)
                ended = Parse_Read_Directive(file, Current_Token.Exact_Id, Current_Token.Id_Slot,
                                             Current_Token.Data_Slot, !Current_Token.Is_Array_Element);
        } else {
            Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
        }
        Skip_Optional_Comma();
    }
    Empty_Element_Allowed = 0;
    if (ended) Undefine_Symbol(file_table, file_identifier.c_str(), 0, nullptr, FILE_IDENTIFIER_TOKEN);
    Directives_Enabled = 1;
}

// Lends the current input slot to a data file for one #read value and gives
// it back however the read ends; a fatal error meanwhile has the tokenizer
// give it back before it frees the streams.
class Data_File_Scope {
public:
    explicit Data_File_Scope(User_File* file) : saved_value_depth_(Declared_Value_Depth) {
        Lent_Slot = Lent_Input_Slot{Current_Input, Current_Input->Stream, Current_Input->Is_Data_File, file};
        Current_Input->Stream = file->Reader;
        Current_Input->Is_Data_File = file->User_File_Read_Mode;
        file->Reader = nullptr;
        Input_Ended = 0;
        // A character error before the data's first token names the data
        // file, not the scene.
        Point_Token_At_Current_Input();
        Declared_Value_Depth = -1;
    }
    ~Data_File_Scope() {
        Give_Back_Lent_Slot();
        Declared_Value_Depth = saved_value_depth_;
        Current_Token.Unget = 0;
        Current_Token.End_Of_File = 0;
    }
    Data_File_Scope(const Data_File_Scope&) = delete;
    Data_File_Scope& operator=(const Data_File_Scope&) = delete;

private:
    int saved_value_depth_;
};

bool Is_Data_Number_Start() {
    const int token_class = Current_Token.Token_Class;
    return token_class == DASH_TOKEN || token_class == PLUS_TOKEN ||
           (token_class == FLOAT_FUNCTION_TOKEN && Current_Token.Exact_Id == FLOAT_CONSTANT_TOKEN);
}

// "<" two to five signed numbers ">" of a data file; the component count.
int Parse_Data_Vector(Vector_5D& terms) {
    int count = 0;
    for (; count < 2; count++) {
        terms[count] = Parse_Signed_Constant();
        Skip_Optional_Comma();
    }
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == RIGHT_ANGLE_TOKEN) return count;
        if (!Is_Data_Number_Start()) Report_Expected("vector");
        if (count == COLOUR_TERMS) Error("Vector data too long");
        Push_Back_Token();
        terms[count++] = Parse_Signed_Constant();
        Skip_Optional_Comma();
    }
}

// Passes over the blanks and comments of the data file as reading a token
// does; false once the data has ended.
bool Skip_Data_Blanks() {
    for (;;) {
        if (!Skip_Spaces()) return false;
        vyr_base::ITextStream* data = Current_Input->Stream;
        const vyr_base::TextStreamPos before = data->GetPosition();
        const int column = Column;
        const int c = Read_Input_Char();
        if (c == 0 || c == CTRL_Z) continue;
        if (c != '/') {
            Unread_Input_Char(c);
            return true;
        }
        const int next = Read_Input_Char();
        if (next == '*') {
            Skip_Block_Comment();
        } else if (next == '/') {
            Skip_Line_Comment();
        } else {
            // A lone '/': the next read meets it.
            data->SetPosition(before);
            Input_Ended = 0;
            Column = column;
            return true;
        }
    }
}

// After a value: the optional comma of the data file, then whether the data
// ends there, so that the value read last closes the file. What follows is
// left unread for the next value.
bool Data_Ends_After_Value() {
    if (!Skip_Data_Blanks()) return true;
    const int c = Read_Input_Char();
    if (c != ',') {
        Unread_Input_Char(c);
        return false;
    }
    return !Skip_Data_Blanks();
}

// Stores a value read from a data file; a refused kind change frees it.
void Store_Read_Value(void* value, int kind, int previous, int* id_slot, void** data_slot, int any_kind) {
    *id_slot = kind;
    try {
        Check_Redefinition(previous, id_slot, *data_slot, any_kind);
    } catch (...) {
        Destroy_Identifier_Value(value, kind);
        throw;
    }
    *data_slot = value;
}

// The file named by the identifier in table 1 now: a macro called by a
// #write item may have closed it.
User_File* Open_User_File(const std::string& identifier) {
    const Symbol_Entry* entry = Lookup_Symbol(GLOBAL_TABLE, identifier.c_str());
    if (entry == nullptr || entry->Token_Id != FILE_IDENTIFIER_TOKEN)
        Error("Cannot write to file %s because the file is closed.", identifier.c_str());
    return static_cast<User_File*>(entry->Data);
}

bool Is_String_Start(int token_class) {
    switch (token_class) {
        case STRING_LITERAL_TOKEN: case STRING_IDENTIFIER_TOKEN: case STR_TOKEN: case VSTR_TOKEN:
        case CONCAT_TOKEN: case CHR_TOKEN: case SUBSTR_TOKEN: case STRUPR_TOKEN: case STRLWR_TOKEN:
            return true;
        default:
            return false;
    }
}

// The tokens that start a value #write prints as numbers (colours are not
// among them).
bool Is_Written_Value_Start(int token_class) {
    switch (token_class) {
        case FLOAT_FUNCTION_TOKEN: case VECTOR_FUNCTION_TOKEN: case EXCLAMATION_TOKEN: case DASH_TOKEN:
        case PLUS_TOKEN: case LEFT_ANGLE_TOKEN: case LEFT_PAREN_TOKEN: case U_TOKEN: case V_TOKEN:
        case UV_VECTOR_IDENTIFIER_TOKEN: case VECTOR_4D_IDENTIFIER_TOKEN: case FUNCTION_IDENTIFIER_TOKEN:
        case VECTOR_FUNCTION_IDENTIFIER_TOKEN: case SPLINE_IDENTIFIER_TOKEN:
            return true;
        default:
            return false;
    }
}

// One #write item: a string written whole, or a value by its term count.
void Write_Item(const std::string& identifier) {
    const int token_class = Current_Token.Token_Class;
    Push_Back_Token();
    if (Is_String_Start(token_class)) {
        String_Holder<char> text(Parse_String_As_C_String(0));
        vyr_base::OTextStream* writer = Open_User_File(identifier)->Writer;
        for (const char* c = text.Get(); *c != '\0'; c++) writer->WriteChar(*c);
        return;
    }
    if (!Is_Written_Value_Start(token_class)) Report_Expected("string");
    Vector_5D terms{};
    const int count = Parse_Any_Vector(terms, false, nullptr);
    vyr_base::OTextStream* writer = Open_User_File(identifier)->Writer;
    switch (count) {
        case FLOAT_TERMS: writer->Printf("%g", terms[0]); break;
        case UV_TERMS: writer->Printf("<%g,%g> ", terms[0], terms[1]); break;
        case VECTOR_TERMS: writer->Printf("<%g,%g,%g> ", terms[0], terms[1], terms[2]); break;
        case VECTOR_4D_TERMS: writer->Printf("<%g,%g,%g,%g> ", terms[0], terms[1], terms[2], terms[3]); break;
        default: writer->Printf("<%g,%g,%g,%g,%g> ", terms[0], terms[1], terms[2], terms[3], terms[4]); break;
    }
}

// "#write" ( file, items )
void Write_Directive() {
    Directives_Enabled = 0;
    Expect_Token(LEFT_PAREN_TOKEN);
    const User_File* file = Parse_File_Identifier();
    const std::string file_identifier = Current_Token.Text;
    if (file->Writer == nullptr)
        Error("Cannot write to file %s because the file is open for reading only.", file->Reader->Name());
    Directives_Enabled = 1;
    Skip_Optional_Comma();
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == RIGHT_PAREN_TOKEN) break;
        if (Current_Token.Token_Class != COMMA_TOKEN) Write_Item(file_identifier);
    }
    // Each directive's text reaches the file at once, so that a full disk
    // is the error of the #write that met it (a macro among the items may
    // have closed the file).
    const Symbol_Entry* entry = Lookup_Symbol(GLOBAL_TABLE, file_identifier.c_str());
    if (entry == nullptr || entry->Token_Id != FILE_IDENTIFIER_TOKEN) return;
    vyr_base::OTextStream* writer = static_cast<User_File*>(entry->Data)->Writer;
    if (writer != nullptr && !writer->Flush()) Error("Cannot write to user file %s.", writer->Name());
}

}  // namespace

int Directive_Operand_Depth;
int Declared_Value_Depth = -1;

void Push_Conditional() {
    if (Conditional_Depth + 1 >= MAX_CONDITIONALS) Error("Too many nested conditionals or macros.");
    Conditional_Depth++;
    Conditional_Entry& entry = Conditional_Stack[Conditional_Depth];
    std::memset(static_cast<void*>(&entry), 0, sizeof entry);
}

void Skip_Tokens(int kind) {
    const int depth = Conditional_Depth;
    const int saved_skipping = Skipping_Tokens;
    Skipping_Tokens = 1;
    do {
        Read_Token();
    } while (Conditional_Depth > depth || (Conditional_Depth == depth && Top_Conditional().Kind == kind));
    Skipping_Tokens = saved_skipping;
    if (Current_Token.Token_Class == HASH_TOKEN) {
        Current_Token.Token_Class = NO_TOKEN_READ;
        Current_Token.Unget = 0;
    } else {
        Push_Back_Token();
    }
}

double Parse_Directive_Float() {
    Directive_Operand_Scope scope;
    return Parse_Float_In_Parens();
}

void Parse_Directive_Range(double& low, double& high) {
    Directive_Operand_Scope scope;
    Parse_Two_Floats_In_Parens(low, high);
}

void Parse_Directive(int after_hash) {
    Directive_Hash_Offset = Current_Input->Stream != nullptr ? Current_Input->Stream->GetPosition().offset : -1;
    // The '#' of a macro body's closing "#end", met on the stream that holds
    // the body: the call returns.
    const Conditional_Entry& top = Top_Conditional();
    if (after_hash && top.Kind == Cond_Macro_Call && top.Macro_Stream == Current_Input->Stream &&
        !Current_Input->Is_Data_File && Directive_Hash_Offset == top.Macro_Record->Macro_End) {
        Macro* macro = top.Macro_Record;
        Return_From_Macro();
        Pop_Conditional();
        Release_Macro_Call(macro);
        Current_Token.Token_Class = NO_TOKEN_READ;
        return;
    }
    if (!Directives_Enabled && Declared_Value_Depth >= 0 && Conditional_Depth > Declared_Value_Depth) {
        // Inside a macro or conditional opened within a value read with
        // directives off: the directive belongs to that text and runs.
        Directives_Enabled = 1;
        Parse_Directive(after_hash);
        Directives_Enabled = 0;
        return;
    }
    if (!Directives_Enabled) {
        if (after_hash) {
            Finish_Token(HASH_TOKEN, Column > 0 ? Column - 1 : 0);
            Current_Token.Unget = 0;
        }
        return;
    }
    Directives_Enabled = 0;
    Read_Token();
    Directives_Enabled = 1;
    const int keyword = Current_Token.Token_Class;
    if (Skipping_Tokens) {
        Skipped_Directive(keyword);
    } else {
        switch (keyword) {
            case IF_TOKEN:
                Push_Conditional();
                Begin_Conditional(Condition_Holds(Parse_Directive_Float()));
                break;
            case IFDEF_TOKEN:
            case IFNDEF_TOKEN: {
                Push_Conditional();
                const bool defined = Parse_Defined_Identifier() != 0;
                Begin_Conditional(keyword == IFDEF_TOKEN ? defined : !defined);
                break;
            }
            case ELSE_TOKEN: Else_Directive(); break;
            case END_TOKEN: End_Directive(); break;
            case SWITCH_TOKEN: Switch_Directive(); break;
            case CASE_TOKEN: case RANGE_TOKEN: Case_Directive(keyword); break;
            case WHILE_TOKEN: While_Directive(); break;
            case BREAK_TOKEN:
                if (Top_Conditional().Kind == Cond_Case_Running) {
                    Top_Conditional().Kind = Cond_Skip_Block;
                    Skip_Tokens(Cond_Skip_Block);
                }
                break;
            case UNDEF_TOKEN: Undef_Directive(); break;
            case INCLUDE_TOKEN: {
                const Directive_Operands reading;
                Open_Include_File();
                break;
            }
            case DEFAULT_TOKEN: {
                const Directive_Operands reading;
                Parse_Default_Directive();
                break;
            }
            case DECLARE_TOKEN: case LOCAL_TOKEN:
                Parse_Declare_Directive(keyword == LOCAL_TOKEN, after_hash);
                if (Next_Directive_Pending()) return;
                break;
            case WARNING_TOKEN: case ERROR_TOKEN: case RENDER_TOKEN: case STATISTICS_TOKEN: case DEBUG_TOKEN: {
                const Directive_Operands reading;
                Message_Directive(keyword);
                break;
            }
            case MACRO_TOKEN: Macro_Directive(); break;
            case MACRO_IDENTIFIER_TOKEN: Invoke_Macro(); break;
            case FOPEN_TOKEN: {
                const Directive_Operands reading;
                Fopen_Directive();
                break;
            }
            case FCLOSE_TOKEN: Fclose_Directive(); break;
            case READ_TOKEN: Read_Directive(); break;
            case WRITE_TOKEN: {
                const Directive_Operands reading;
                Write_Directive();
                break;
            }
            case FLOAT_FUNCTION_TOKEN:
                if (Current_Token.Exact_Id == VERSION_TOKEN) {
                    Parse_Version_Directive();
                    if (Next_Directive_Pending()) return;
                    break;
                }
                Push_Back_Token();
                Report_Expected("object or directive.");
            default:
                // Not a directive: the '#' is dropped and the token read as written.
                Push_Back_Token();
                break;
        }
    }
    // A token the directive gave back is the next one (the tokenizer returns
    // it after a '#'; the top level reads it again); else reading goes on.
    if (!Current_Token.Unget) Current_Token.Token_Class = NO_TOKEN_READ;
}


int Parse_Defined_Identifier() {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_PAREN_TOKEN) Report_Expected_Token(LEFT_PAREN_TOKEN);
    Next_Identifier_Undeclared = 1;
    Read_Token();
    Next_Identifier_Undeclared = 0;
    Symbol_Entry* entry = nullptr;
    for (int table = Symbol_Table_Stack.Top; table >= GLOBAL_TABLE && entry == nullptr; table--)
        entry = Lookup_Symbol(table, Current_Token.Text);
    // Parameters and array elements are resolved as when they are read.
    while (entry != nullptr && entry->Token_Id == PARAMETER_IDENTIFIER_TOKEN) {
        const Parameter_Reference* reference = static_cast<Parameter_Reference*>(entry->Data);
        if (reference->Array != nullptr) {
            // A parameter standing for an array element: defined while the element holds a value.
            const bool set = *reference->Data_Slot != nullptr;
            Read_Token();
            if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
            return set ? 1 : 0;
        }
        entry = reference->Entry;
    }
    if (entry != nullptr && entry->Token_Id == ARRAY_IDENTIFIER_TOKEN && Skip_Spaces()) {
        const int next = Read_Input_Char();
        Unread_Input_Char(next);
        if (next == '[') {
            Current_Token.Id_Slot = &entry->Token_Id;
            Current_Token.Data_Slot = &entry->Data;
            const bool set = Resolve_Array_Element(true);
            Read_Token();
            if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
            return set ? 1 : 0;
        }
    }
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    return entry != nullptr ? 1 : 0;
}

void Check_Macro_Version() {
    const int version = Current_Options.Language_Version;
    if (version < MACRO_VERSION)
        Error("Macros require #version 3.1 or later but #version %x.%02d is set.", version / 100, version % 100);
}

void Destroy_Macro(Macro* macro) {
    if (macro == nullptr) return;
    if (macro->Running_Calls > 0) {
        macro->Unlinked = 1;
        return;
    }
    // A definition cut off by an error has no file name yet.
    if (macro->Macro_Name != nullptr) VYR_FREE(macro->Macro_Name);
    if (macro->Macro_Filename != nullptr) VYR_FREE(macro->Macro_Filename);
    for (int i = 0; i < macro->Num_Of_Pars; i++) VYR_FREE(macro->Par_Name[i]);
    VYR_FREE(macro);
}

void Release_Macro_Call(Macro* macro) {
    if (macro == nullptr || macro->Running_Calls <= 0) return;
    macro->Running_Calls--;
    if (macro->Running_Calls == 0 && macro->Unlinked) Destroy_Macro(macro);
}

// Holds a macro for a call while its arguments are read: an argument may
// #undef or redefine it, which then only unlinks it. The running call takes
// the hold over once its arguments are read.
class Held_Macro_Call {
public:
    explicit Held_Macro_Call(Macro* macro) : macro_(macro) { macro_->Running_Calls++; }
    ~Held_Macro_Call() { Release_Macro_Call(macro_); }
    Held_Macro_Call(const Held_Macro_Call&) = delete;
    Held_Macro_Call& operator=(const Held_Macro_Call&) = delete;
    void Hand_Over() { macro_ = nullptr; }

private:
    Macro* macro_;
};

void Invoke_Macro() {
    Macro* macro = static_cast<Macro*>(Current_Token.Data);
    if (macro == nullptr && Current_Token.Data_Slot != nullptr) macro = static_cast<Macro*>(*Current_Token.Data_Slot);
    if (macro == nullptr) Error("Error in Invoke_Macro");
    Check_Macro_Version();
    Read_Token();
    if (Current_Token.Token_Class != LEFT_PAREN_TOKEN) Report_Expected_Token(LEFT_PAREN_TOKEN);
    // An argument may call a macro whose arguments call another: such
    // arguments nest on the stack, so they count on the nesting guard.
    Parse_Nesting_Guard nesting;
    Held_Macro_Call held(macro);
    Parameter_Entries parameters(macro->Num_Of_Pars);
    const int reference_limit = Symbol_Table_Stack.Top;
    for (int i = 0; i < macro->Num_Of_Pars; i++) {
        parameters[i] = New_Symbol_Entry(1, macro->Par_Name[i], UNDECLARED_IDENTIFIER_TOKEN);
        if (!Parse_Declared_Value(&parameters[i]->Token_Id, &parameters[i]->Data, 1, 0, 1, reference_limit))
            Error("Expected %d parameters but only %d found.", macro->Num_Of_Pars, i);
        Read_Token();
        if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
    }
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    Push_Conditional();
    Conditional_Entry& call = Top_Conditional();
    call.Kind = Cond_Macro_Call;
    call.Macro_Record = macro;
    held.Hand_Over();
    call.Position = Current_Input->Stream->GetPosition();
    Push_Symbol_Table(macro->Macro_Name);
    parameters.Link_Into(Symbol_Table_Stack.Top);
    if (std::strcmp(macro->Macro_Filename, Current_Input->Stream->Name()) == 0) {
        call.Same_File = 1;
    } else {
        call.Same_File = 0;
        call.Return_Stream = Current_Input->Stream;
        Input_Ended = 0;
        Current_Input->Is_Data_File = 0;
        Current_Input->Stream = Open_Macro_File(macro->Macro_Filename);
        Current_Token.Stream = Current_Input->Stream;
        if (Current_Input->Stream == nullptr) {
            Current_Stage = STAGE_INCLUDE;
            Error("Cannot open macro file '%s'.", macro->Macro_Filename);
        }
    }
    call.Macro_Stream = Current_Input->Stream;
    Input_Ended = 0;
    if (!Current_Input->Stream->SetPosition(macro->Macro_File_Pos)) Error("Unable to file seek in macro.");
    Current_Token.Token_Class = NO_TOKEN_READ;
    Check_Macro_Version();
}

Parameter_Reference* New_Parameter_Reference(const Token_Record& named) {
    Parameter_Reference* reference =
        static_cast<Parameter_Reference*>(VYR_MALLOC(sizeof(Parameter_Reference), "parameter"));
    reference->Id_Slot = named.Id_Slot;
    reference->Data_Slot = named.Data_Slot;
    reference->Table_Index = named.Table_Index;
    reference->Entry = named.Array != nullptr ? nullptr : named.Entry;
    reference->Array = named.Array;
    if (reference->Array != nullptr)
        reference->Array->References++;
    else
        reference->Entry->References++;
    return reference;
}

void Release_Parameter_Reference(Parameter_Reference* reference) {
    Symbol_Entry* entry = reference->Entry;
    Array_Record* array = reference->Array;
    VYR_FREE(reference);
    if (array != nullptr) {
        if (--array->References == 0 && array->Unlinked) Destroy_Array(array);
        return;
    }
    if (--entry->References == 0 && entry->Unlinked) Free_Symbol_Entry(1, entry);
}

void Destroy_Array(Array_Record* array) {
    if (array->References > 0) {
        array->Unlinked = 1;
        return;
    }
    for (int i = 0; i < array->Total; i++) Destroy_Identifier_Value(array->DataPtrs[i], array->Type);
    VYR_FREE(array->DataPtrs);
    VYR_FREE(array);
}

void Destroy_User_File(User_File* file) {
    if (file == nullptr) return;
    delete file->Reader;
    delete file->Writer;
    VYR_FREE(file);
}

int Parse_Read_Directive(User_File* file, int previous, int* id_slot, void** data_slot, int any_kind) {
    if (file->Reader == nullptr)
        Error("Cannot read from file '%s' because the file is open for writing only.",
              file->Writer != nullptr ? file->Writer->Name() : "");
    Data_File_Scope lent(file);
    // The data holds literals only: no directive runs and no macro is called.
    Directive_Operand_Scope literals_only;
    Read_Token();
    void* value = nullptr;
    int kind = 0;
    if (Current_Token.Token_Class == END_OF_FILE_TOKEN) return 1;
    if (Is_Data_Number_Start()) {
        Push_Back_Token();
        Vector_5D terms{};
        terms[0] = Parse_Signed_Constant();
        value = Expression_Value(terms, FLOAT_TERMS, kind);
    } else if (Current_Token.Token_Class == STRING_LITERAL_TOKEN) {
        kind = STRING_IDENTIFIER_TOKEN;
        value = Convert_String_Literal(Current_Token.Text, 0);
    } else if (Current_Token.Token_Class == LEFT_ANGLE_TOKEN) {
        Vector_5D terms{};
        const int count = Parse_Data_Vector(terms);
        value = Expression_Value(terms, count, kind);
    } else {
        Report_Expected("float, vector, or string literal");
    }
    Store_Read_Value(value, kind, previous, id_slot, data_slot, any_kind);
    return Data_Ends_After_Value() ? 1 : 0;
}
