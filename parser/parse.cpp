// The scene parser's entry, the parsed scene record it fills, and the
// utilities every statement parser shares: the wording of syntax errors, the
// brace discipline, the optional comma, token texts, matrix literals,
// transformation blocks, the declaration semicolon rule and the compatibility
// warnings. Owns Parsed_Scene, Scene_Freed, the parse-wide defaults,
// Open_Brace_Stack and the parse nesting depth. No statements are built yet:
// a parse reads every token of the scene and, whatever the file holds, builds
// one fixed scene in memory.
#include "parser/parse.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/objects.h"
#include "geometry/spheres.h"
#include "geometry/istack.h"
#include "parser/express.h"
#include "parser/parsestr.h"
#include "parser/parstxtr.h"
#include "parser/tokenize.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/media.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/noise.h"
#include "texture/normal.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/texture_types.h"

Camera* Scene_Default_Camera;
Texture* Scene_Default_Texture;

namespace {

// The scene every file stands for until the scene language reads files:
//   background { color rgb <1, 0.5, 0> }
//   sphere { <0, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }
// with the default camera.
void Build_Fixed_Scene() {
    Parsed_Scene.Background_Colour = Colour{1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = Colour{0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    Sphere* sphere = Create_Sphere();
    sphere->Centre = Vector{0.0, 0.0, 3.0};
    sphere->Radius = 1.0;
    sphere->Surface_Texture = texture;
    Compute_Sphere_BBox(sphere);
    Parsed_Scene.Objects = sphere;
}

}  // namespace

int Open_Brace_Stack[MAX_BRACE_NESTING];
int Open_Brace_Depth;
int Parse_Nesting_Depth;

void Parse_Scene() {
    Init_Random_Generators();
    Open_Scene_File();
    Open_Brace_Depth = 0;
    Parse_Nesting_Depth = 0;
    Destroy_Camera(Scene_Default_Camera);  // left by a parse that ended in an error
    Scene_Default_Camera = Create_Camera();
    Directives_Enabled = 1;
    Empty_Element_Allowed = 0;
    Reset_Scene_Defaults();
    Current_Stage = STAGE_PARSE;
    Open_Include_Header(Current_Options.Include_Header);
    // The statements are not read yet: every token is read to the end.
    do Read_Token();
    while (!Current_Token.End_Of_File);
    Build_Fixed_Scene();
    Current_Stage = STAGE_CLEANUP_PARSE;
    Close_Tokenizer();
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
    Destroy_Random_Generators();
}

// The parsed scene record ------------------------------------------------------

Parsed_Scene_Record Parsed_Scene = {nullptr, 100, 100, 0, nullptr, nullptr, 1.0, 1.0, 0.0,
                                    {0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0.25f, 0.18f, 0.14f, 0, 0},
                                    nullptr, nullptr, nullptr, nullptr, nullptr};
unsigned char Scene_Freed = 1;

void Reset_Scene_Defaults() {
    Parsed_Scene_Record& s = Parsed_Scene;
    Scene_Freed = 0;
    s.Camera = Copy_Camera(Scene_Default_Camera);
    s.Number_Of_Light_Sources = 0;
    s.Light_Sources = nullptr;
    s.Objects = nullptr;
    s.Atmosphere_IOR = 1.0;
    s.Atmosphere_Dispersion = 1.0;
    s.Antialias_Threshold = Current_Options.Antialias_Threshold;
    s.Background_Colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    s.Ambient_Light = Colour{1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    s.Irid_Wavelengths = Colour{0.25f, 0.18f, 0.14f, 0.0f, 0.0f};
    s.Atmosphere = nullptr;
    s.Fog = nullptr;
    s.Rainbow = nullptr;
    s.Skysphere = nullptr;
    s.Light_Group_Lights = nullptr;
}

void Free_Parsed_Scene() {
    if (Scene_Freed) return;
    Scene_Freed = 1;
    Parsed_Scene_Record& s = Parsed_Scene;
    Destroy_Camera(s.Camera);
    s.Camera = nullptr;
    while (s.Fog != nullptr) {
        Fog* next = s.Fog->next;
        Destroy_Fog(s.Fog);
        s.Fog = next;
    }
    while (s.Rainbow != nullptr) {
        Rainbow* next = s.Rainbow->next;
        Destroy_Rainbow(s.Rainbow);
        s.Rainbow = next;
    }
    Destroy_Skysphere(s.Skysphere);
    s.Skysphere = nullptr;
    Destroy_Media(s.Atmosphere);
    s.Atmosphere = nullptr;
    if (s.Objects != nullptr) {
        Destroy_Object_List(s.Objects);
        s.Light_Sources = nullptr;
        s.Objects = nullptr;
    }
    while (s.Light_Group_Lights != nullptr) {
        Light_Group_Light* next = s.Light_Group_Lights->Next;
        VYR_FREE(s.Light_Group_Lights);
        s.Light_Group_Lights = next;
    }
}

int Int_Of_Whole_Part(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);  // conversion truncates toward zero
}

void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}

// ---------------------------------------------------------------------------
// Parser utilities

namespace {

constexpr double MATRIX_ZERO = 1e-10;

// The language version at which declarations need their ";" (3.50).
constexpr int SEMICOLON_REQUIRED_VERSION = 350;
constexpr int SEMICOLON_WARNED_VERSION = 310;

}  // namespace

Parse_Nesting_Guard::Parse_Nesting_Guard() {
    if (++Parse_Nesting_Depth > MAX_PARSE_NESTING) {
        Parse_Nesting_Depth--;  // no destructor runs for a guard that throws
        Error("Too many nested expressions or statements.");
    }
}

const char* Token_Text(int token_id) {
    for (const Reserved_Word& word : Reserved_Words)
        if (word.Token_Id == token_id) return word.Text;
    return "";
}

void Skip_Optional_Comma() {
    Read_Token();
    if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
}

void Report_Found_Instead(const char* prefix, const char* expected) {
    Current_Stage = STAGE_PARSE_EXPECT;
    switch (Current_Token.Token_Class) {
        case VECTOR_FUNCTION_TOKEN:
            Error("%s '%s', vector function '%s' found instead", prefix, expected,
                  Token_Text(Current_Token.Exact_Id));
        case COLOUR_KEYWORD_TOKEN:
            Error("%s '%s', color keyword '%s' found instead", prefix, expected,
                  Token_Text(Current_Token.Exact_Id));
        case FLOAT_FUNCTION_TOKEN:
            Error("%s '%s', float function '%s' found instead", prefix, expected,
                  Token_Text(Current_Token.Exact_Id));
        case UNDECLARED_IDENTIFIER_TOKEN:
            Error("%s '%s', undeclared identifier '%s' found instead", prefix, expected, Current_Token.Text);
        default:
            Error("%s '%s', %s found instead", prefix, expected, Token_Text(Current_Token.Token_Class));
    }
}

void Report_Expected(const char* expected) { Report_Found_Instead("Expected", expected); }

void Report_Expected_Token(int token_id) { Report_Expected(Token_Text(token_id)); }

void Expect_Open_Brace() {
    if (++Open_Brace_Depth > MAX_BRACE_NESTING - 1) {
        Warning(0, "Too many nested '{' braces.");
        Open_Brace_Depth = MAX_BRACE_NESTING - 1;
    }
    Open_Brace_Stack[Open_Brace_Depth] = Current_Token.Token_Class;
    Read_Token();
    if (Current_Token.Token_Class != LEFT_CURLY_TOKEN)
        Report_Found_Instead("Missing { after", Token_Text(Open_Brace_Stack[Open_Brace_Depth]));
}

void Expect_Close_Brace() {
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_CURLY_TOKEN)
        Report_Found_Instead("No matching } in", Token_Text(Open_Brace_Stack[Open_Brace_Depth]));
    if (--Open_Brace_Depth < 0) {
        Warning(0, "Possible '}' brace missmatch.");
        Open_Brace_Depth = 0;
    }
}

void Prepend_Object(Object* object, Object** list_head) {
    object->Sibling = *list_head;
    *list_head = object;
}

void Parse_Matrix_Literal(Matrix m) {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_ANGLE_TOKEN) Report_Expected_Token(LEFT_ANGLE_TOKEN);
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 3; column++) {
            m[row][column] = Parse_Float();
            if (row != 3 || column != 2) Skip_Optional_Comma();
        }
    m[0][3] = m[1][3] = m[2][3] = 0.0;
    m[3][3] = 1.0;
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_ANGLE_TOKEN) Report_Expected_Token(RIGHT_ANGLE_TOKEN);
    for (int j = 0; j < 3; j++)
        if (std::fabs(m[0][j]) < MATRIX_ZERO && std::fabs(m[1][j]) < MATRIX_ZERO &&
            std::fabs(m[2][j]) < MATRIX_ZERO) {
            Warning(0, "Illegal matrix column: Scale by 0.0. Changed to 1.0.");
            m[j][j] = 1.0;
        }
}

Transform* Parse_Transform_Body(Transform* t) {
    Expect_Open_Brace();
    if (t == nullptr) {
        t = New_Transform();
    } else {
        Matrix_Identity(t->matrix);
        Matrix_Identity(t->inverse);
    }
    bool inverse = false;
    Transform local;
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case TRANSFORM_IDENTIFIER_TOKEN:
                Combine_Transforms(t, static_cast<const Transform*>(Current_Token.Data));
                break;
            case TRANSFORM_TOKEN:
                Matrix_Identity(local.matrix);
                Matrix_Identity(local.inverse);
                Parse_Transform_Value(&local);
                Combine_Transforms(t, &local);
                break;
            case TRANSLATE_TOKEN:
                Translation_Transform(&local, Parse_Vector());
                Combine_Transforms(t, &local);
                break;
            case ROTATE_TOKEN:
                Rotation_Transform(&local, Parse_Vector());
                Combine_Transforms(t, &local);
                break;
            case SCALE_TOKEN:
                Scaling_Transform(&local, Parse_Scale_Vector());
                Combine_Transforms(t, &local);
                break;
            case MATRIX_TOKEN: {
                Matrix m;
                Parse_Matrix_Literal(m);
                Transform_From_Matrix(&local, m);
                Combine_Transforms(t, &local);
                break;
            }
            case INVERSE_TOKEN:
                inverse = true;
                break;
            default:
                more = false;
                break;
        }
    }
    Push_Back_Token();
    Expect_Close_Brace();
    if (inverse) {
        // Exchanging the two matrices turns the transform into its inverse.
        Matrix swap;
        std::memcpy(swap, t->matrix, sizeof(Matrix));
        std::memcpy(t->matrix, t->inverse, sizeof(Matrix));
        std::memcpy(t->inverse, swap, sizeof(Matrix));
    }
    return t;
}

Transform* Parse_Transform_Value(Transform* t) {
    Read_Token();
    if (Current_Token.Token_Class == TRANSFORM_IDENTIFIER_TOKEN) {
        if (t == nullptr) {
            t = New_Transform();
        } else {
            Matrix_Identity(t->matrix);
            Matrix_Identity(t->inverse);
        }
        Combine_Transforms(t, static_cast<const Transform*>(Current_Token.Data));
        return t;
    }
    Push_Back_Token();
    return Parse_Transform_Body(t);
}

void Keyword_Conflict_Error(const char* keyword, const char* other) {
    Error("Keyword '%s' cannot be used with %s.", keyword, other);
}

void Keyword_Only_In_Error(const char* keyword, const char* statement) {
    Error("Keyword '%s' can only be used in a %s statement.", keyword, statement);
}

void Check_Declare_Semicolon(int declare_flag) {
    Read_Token();
    if (Current_Token.Token_Class == SEMI_COLON_TOKEN) return;
    Push_Back_Token();
    const int version = Current_Options.Language_Version;
    if (version >= SEMICOLON_REQUIRED_VERSION && declare_flag)
        Error("All #declares of float, vector, and color require semi-colon ';' at end if the\n"
              "language version is set to 3.5 or higher.\n"
              "Either add the semi-colon or set the language version to 3.1 or lower.");
    if (version >= SEMICOLON_WARNED_VERSION)
        Possible_Error("All #version and #declares of float, vector, and color require semi-colon ';' at end.");
}

void Settings_Misplaced_Warning(int found_id, int statement_id) {
    constexpr int WARNING_LENGTH = 160;
    char* text = static_cast<char*>(VYR_MALLOC(WARNING_LENGTH, "global setting warning string"));
    std::snprintf(text, WARNING_LENGTH, "Found '%s' that should be in '%s' statement.", Token_Text(found_id),
                  Token_Text(statement_id));
    if (Current_Options.Language_Version <= 150) Warning(0, "%s", text);
    VYR_FREE(text);
}

void Global_Settings_Warning() {
    if (Current_Options.Language_Version < 300) return;
    const int length = static_cast<int>(std::strlen(Current_Token.Text)) + 80;
    char* text = static_cast<char*>(VYR_MALLOC(length, "global setting warning string"));
    std::snprintf(text, static_cast<size_t>(length), "'%s' should be in 'global_settings{...}' statement.",
                  Current_Token.Text);
    Possible_Error("%s", text);
    VYR_FREE(text);
}

void Compat_Syntax_Warning(int certain, const char* text) {
    Warning(0,
            "%s\n  Use of this syntax %s backwards compatable with earlier versions of Vyr-Lux.\n"
            "  The #version directive or +MV switch will not help.",
            text, certain ? "is not" : "may not be");
}

void Fold_Filter_Into_Transmit(Pigment* pigment) {
    if (pigment == nullptr) return;
    if (pigment->Type == PLAIN_PATTERN) {
        pigment->Colour_Value.Transmit += pigment->Colour_Value.Filter;
        pigment->Colour_Value.Filter = 0.0f;
        return;
    }
    Blend_Map* map = pigment->Blend_Map;
    if (map == nullptr) return;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        Blend_Map_Entry& entry = map->Entries[i];
        if (map->Map_Type == PIGMENT_MAP || map->Map_Type == DENSITY_MAP) {
            Fold_Filter_Into_Transmit(entry.Vals.Pigment);
        } else {
            entry.Vals.Colour_Value.Transmit += entry.Vals.Colour_Value.Filter;
            entry.Vals.Colour_Value.Filter = 0.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Identifier values (placeholder until declarations exist)

void Destroy_Identifier_Value(void* value, int) {
    // Only plain allocated values (numbers, strings) can be stored so far.
    if (value != nullptr) VYR_FREE(value);
}

// Global settings ----------------------------------------------------------------

namespace {

constexpr int MAX_TRACE_LEVEL_LIMIT = 256;
constexpr int MAX_RADIOSITY_COUNT = 1600;
constexpr int MAX_NEAREST_COUNT = 20;
constexpr int FILE_NAME_WARNING_LEVEL = 100;

int Parse_Integer() { return Int_Of_Whole_Part(Parse_Float()); }

void Set_Max_Trace_Level(int level) {
    if (level < 1) level = 1;
    if (level > MAX_TRACE_LEVEL_LIMIT) {
        Warning(0, "Maximum max_trace_level is %d but %d was specified.\nGoing to use max_trace_level %d.",
                MAX_TRACE_LEVEL_LIMIT, level, MAX_TRACE_LEVEL_LIMIT);
        level = MAX_TRACE_LEVEL_LIMIT;
    }
    Max_Trace_Level = level;
    Max_Trace_Level_Given = 1;
}

void Set_Max_Intersections(int count) { Max_Intersections = count < 3 ? 2 : count; }

// A raw string expression replacing the name in slot.
void Replace_File_Name(char** slot) {
    char* name = Parse_String_As_C_String(1);
    if (*slot != nullptr) VYR_FREE(*slot);
    *slot = name;
}

double Checked_Float(bool (*ok)(double), const char* message) {
    const double value = Parse_Float();
    if (!ok(value)) Error("%s", message);
    return value;
}

void Parse_Radiosity_Block() {
    Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
    Experimental_Features |= EF_RADIOSITY;
    r.Enabled = Current_Options.Quality > 8 ? 1 : 0;
    if (!r.Enabled || Current_Options.Language_Version < 350)
        Warning(0, "In Vyr-Lux 3.5 and later a radiosity{}-block will automatically\nturn on radiosity if the "
                   "output quality is set to 9 or higher.\nRead the documentation to find out more about "
                   "radiosity changes!");
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case BRIGHTNESS_TOKEN:
                r.Brightness = Checked_Float([](double v) { return v > 0.0; },
                                             "Radiosity brightness must be a positive number.");
                continue;
            case COUNT_TOKEN: {
                const int count = Parse_Integer();
                if (count < 1) Error("Radiosity count must be a positive number.");
                if (count > MAX_RADIOSITY_COUNT) Error("Radiosity count can not be more than 1600.");
                r.Count = count;
                continue;
            }
            case DISTANCE_MAXIMUM_TOKEN:
                r.Distance_Maximum = Checked_Float([](double v) { return v >= 0.0; },
                                                   "Radiosity distance maximum must be a positive number.");
                continue;
            case ERROR_BOUND_TOKEN:
                r.Error_Bound = Checked_Float([](double v) { return v > 0.0; },
                                              "Radiosity error bound must be a positive number.");
                continue;
            case GRAY_THRESHOLD_TOKEN:
                r.Gray_Threshold = Checked_Float([](double v) { return v >= 0.0 && v <= 1.0; },
                                                 "Radiosity gray threshold must be from 0.0 to 1.0.");
                continue;
            case LOW_ERROR_FACTOR_TOKEN:
                r.Low_Error_Factor = Checked_Float([](double v) { return v > 0.0; },
                                                   "Radiosity low error factor must be a positive number.");
                continue;
            case MINIMUM_REUSE_TOKEN:
                r.Minimum_Reuse = Checked_Float([](double v) { return v >= 0.0; },
                                                "Radiosity min reuse can not be a negative number.");
                continue;
            case NEAREST_COUNT_TOKEN: {
                const int count = Parse_Integer();
                if (count < 1 || count > MAX_NEAREST_COUNT)
                    Error("Radiosity nearest count must be a value from 1 to %d.", MAX_NEAREST_COUNT);
                r.Nearest_Count = count;
                continue;
            }
            case RECURSION_LIMIT_TOKEN: {
                const int limit = Parse_Integer();
                if (limit < 1 || limit > 20) Error("Radiosity recursion limit must be in the range 1 to 20.");
                r.Recursion_Limit = limit;
                continue;
            }
            case ADC_BAILOUT_TOKEN:
                r.Adc_Bailout = Checked_Float([](double v) { return v > 0.0; }, "ADC Bailout must be a positive number.");
                continue;
            case NORMAL_TOKEN: r.Normal = Parse_Integer(); continue;
            case MEDIA_TOKEN: r.Media = Parse_Integer(); continue;
            case ALWAYS_SAMPLE_TOKEN: r.Always_Sample = Parse_Integer(); continue;
            case PRETRACE_START_TOKEN: r.Pretrace_Start = Parse_Float(); continue;
            case PRETRACE_END_TOKEN: r.Pretrace_End = Parse_Float(); continue;
            case MAX_SAMPLE_TOKEN: r.Max_Sample = Parse_Float(); continue;
            case LOAD_FILE_TOKEN: case SAVE_FILE_TOKEN: {
                char** slot = Current_Token.Token_Class == LOAD_FILE_TOKEN ? &r.Load_File : &r.Save_File;
                if (*slot != nullptr) Warning(FILE_NAME_WARNING_LEVEL, "Filename already given, using new name");
                Replace_File_Name(slot);
                continue;
            }
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

// The photon map file's name as the scene gives it; the photon code opens
// it through the checked file layer.
void Parse_Photon_File_Name(int load) {
    Photon_Settings_Rec& p = Photon_Settings;
    if (p.File_Name != nullptr) {
        if (p.Load_File == load)
            Warning(FILE_NAME_WARNING_LEVEL, "Filename already given, using new name");
        else
            Warning(FILE_NAME_WARNING_LEVEL, load ? "Cannot both load and save photon map. Now switching to load mode."
                                                  : "Cannot both load and save photon map. Now switching to save mode.");
    }
    Replace_File_Name(&p.File_Name);
    p.Load_File = load;
}

void Parse_Photons_Block() {
    Photon_Settings_Rec& p = Photon_Settings;
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case SPACING_TOKEN: p.Spacing = Parse_Float(); continue;
            case COUNT_TOKEN: p.Surface_Count = Parse_Integer(); continue;
            case JITTER_TOKEN: p.Jitter = Parse_Float(); continue;
            case MAX_TRACE_LEVEL_TOKEN: p.Max_Trace_Level = Parse_Integer(); continue;
            case ADC_BAILOUT_TOKEN: p.Adc_Bailout = Parse_Float(); continue;
            case AUTOSTOP_TOKEN: p.Autostop = Parse_Float(); continue;
            case GATHER_TOKEN:
                p.Min_Gather = Parse_Integer();
                Skip_Optional_Comma();
                p.Max_Gather = Parse_Integer();
                continue;
            case MEDIA_TOKEN:
                p.Max_Media_Steps = Parse_Integer();
                if (p.Max_Media_Steps < 0) Error("max media steps must be non-negative.");
                Skip_Optional_Comma();
                p.Media_Spacing_Factor = Optional_Float(1.0);
                if (p.Media_Spacing_Factor <= 0.0) Error("media spacing factor must be greater than zero.");
                continue;
            case EXPAND_THRESHOLDS_TOKEN:
                p.Expand_Threshold = Parse_Float();
                Skip_Optional_Comma();
                p.Expand_Min = Parse_Integer();
                if (p.Expand_Threshold < 0.0) {
                    Warning(FILE_NAME_WARNING_LEVEL, "The first parameter of expand_thresholds must be greater than "
                                                     "or equal to 0.\nSetting it to 0 now.");
                    p.Expand_Threshold = 0.0;
                }
                if (p.Expand_Min < 0) {
                    Warning(FILE_NAME_WARNING_LEVEL, "The second parameter of expand_thresholds must be greater than "
                                                     "or equal to 0.\nSetting it to 0 now.");
                    p.Expand_Min = 0;
                }
                continue;
            case RADIUS_TOKEN: {
                double* values[4] = {&p.Surface_Map.Gather_Radius, &p.Surface_Map.Radius_Multiplier,
                                     &p.Media_Map.Gather_Radius, &p.Media_Map.Radius_Multiplier};
                const double defaults[4] = {-1.0, 1.0, -1.0, 1.0};
                for (int i = 0; i < 4; i++) {
                    *values[i] = Optional_Float(defaults[i]);
                    Skip_Optional_Comma();
                }
                continue;
            }
            case LOAD_FILE_TOKEN: Parse_Photon_File_Name(1); continue;
            case SAVE_FILE_TOKEN: Parse_Photon_File_Name(0); continue;
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    p.Enabled = p.Max_Gather > 0 ? 1 : 0;
    if (p.Enabled) {
        if (p.Min_Gather < 0) Error("min_gather_count cannot be negative.");
        if (p.Max_Gather < 0) Error("max_gather_count cannot be negative.");
        if (p.Min_Gather > p.Max_Gather) Error("min_gather_count must be less than max_gather_count.");
    }
    Expect_Close_Brace();
    if (!p.Enabled && Current_Options.Quality <= 8)
        Warning(0, "A photons{}-block has been found but photons remain disabled because\nthe output quality is "
                   "set to 8 or less.");
}

}  // namespace

void Parse_Global_Settings() {
    Render_Options& o = Current_Options;
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case MAX_TRACE_LEVEL_TOKEN: Set_Max_Trace_Level(Parse_Integer()); continue;
            case MAX_INTERSECTIONS_TOKEN: Set_Max_Intersections(Parse_Integer()); continue;
            case NUMBER_OF_WAVES_TOKEN:
                Number_Of_Waves = Parse_Integer();
                if (Number_Of_Waves == 0) {
                    Warning(0, "Illegal Value: Number_Of_Waves = 0. Changed to 1.");
                    Number_Of_Waves = 1;
                }
                continue;
            case CHARSET_TOKEN:
                Read_Token();
                switch (Current_Token.Token_Class) {
                    case ASCII_TOKEN: o.String_Encoding = 0; break;
                    case UTF8_TOKEN: o.String_Encoding = 1; break;
                    case SYS_TOKEN: o.String_Encoding = 2; break;
                    default: Report_Expected("charset type");
                }
                continue;
            case IRID_WAVELENGTH_TOKEN: Parse_Colour(Parsed_Scene.Irid_Wavelengths); continue;
            case AMBIENT_LIGHT_TOKEN: Parse_Colour(Parsed_Scene.Ambient_Light); continue;
            case ADC_BAILOUT_TOKEN: ADC_Bailout = Parse_Float(); continue;
            case ASSUMED_GAMMA_TOKEN: {
                const double gamma = Parse_Float();
                if (std::fabs(gamma - o.Display_Gamma) < 0.1) {
                    o.Gamma_Factor = 1.0f;
                    o.Option_Flags &= ~GAMMA_CORRECT;
                } else {
                    o.Gamma_Factor = static_cast<float>(gamma / o.Display_Gamma);
                    o.Option_Flags |= GAMMA_CORRECT;
                }
                continue;
            }
            case HF_GRAY_16_TOKEN:
                if (Optional_Float(1.0) > 1e-10) {
                    o.Option_Flags |= HF_GRAY_16;
                    o.Palette = 'G';
                    o.Output_File_Format |= 0x1000;
                }
                continue;
            case NOISE_GENERATOR_TOKEN: {
                const int generator = Parse_Integer();
                if (generator < 1 || generator > 3)
                    Error("Value for noise_generator in global_settings must be 1, 2, or 3.");
                o.Noise_Generator = generator;
                continue;
            }
            case RADIOSITY_TOKEN: Parse_Radiosity_Block(); continue;
            case PHOTONS_TOKEN: Parse_Photons_Block(); continue;
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

void Parse_Global_Setting_Outside_Block() {
    const bool trace_level = Current_Token.Token_Class == MAX_TRACE_LEVEL_TOKEN;
    if (Current_Options.Language_Version >= 350)
        Possible_Error(trace_level ? "'max_trace_level' should be in global_settings block.\nFuture versions may "
                                     "not support 'max_trace_level' outside global_settings."
                                   : "'max_intersections' should be in global_settings block.\nFuture versions "
                                     "may not support 'max_intersections' outside global_settings.");
    Global_Settings_Warning();
    if (trace_level)
        Set_Max_Trace_Level(Parse_Integer());
    else
        Set_Max_Intersections(Parse_Integer());
}

// The #default directive -----------------------------------------------------------

void Parse_Default_Directive() {
    Outside_Default_Block = 0;
    Expect_Open_Brace();
    Texture* defaults = Scene_Default_Texture;
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN: {
                Pigment* pigment = Copy_Pigment(defaults->Pigment);
                if (pigment == nullptr) pigment = Create_Pigment();
                // The copy joins the default texture at once, so an error frees it.
                Destroy_Pigment(defaults->Pigment);
                defaults->Pigment = pigment;
                Expect_Open_Brace();
                Parse_Pigment(&defaults->Pigment);
                Expect_Close_Brace();
                continue;
            }
            case NORMAL_TOKEN:
                Expect_Open_Brace();
                Parse_Normal(&defaults->Tnormal);
                Expect_Close_Brace();
                continue;
            case FINISH_TOKEN:
                if (defaults->Finish == nullptr) defaults->Finish = Create_Finish();
                Parse_Finish(&defaults->Finish);
                continue;
            case TEXTURE_TOKEN: {
                Expect_Open_Brace();
                Texture* texture = Parse_Texture();
                const bool plain = texture->Type == PLAIN_PATTERN;
                const bool layered = texture->Next != nullptr;
                if (!plain || layered) {
                    Destroy_Textures(texture);
                    Error(!plain ? "Default texture cannot be material map or tiles."
                                 : "Default texture cannot be layered.");
                }
                Destroy_Textures(Scene_Default_Texture);
                Scene_Default_Texture = defaults = texture;
                Expect_Close_Brace();
                continue;
            }
            case CAMERA_TOKEN:
                Error("Camera statements are not available in this build.");
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
    Outside_Default_Block = 1;
}
