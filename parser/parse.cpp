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
#include "parser/express.h"
#include "parser/tokenize.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/media.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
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
