// The scene parser's entry, the parsed scene record it fills, and the
// utilities every statement parser shares: the wording of syntax errors, the
// brace discipline, the optional comma, token texts, matrix literals,
// transformation blocks, the declaration semicolon rule and the compatibility
// warnings. Also the statement layer: the top-level loop, the object
// statements with their modifiers, the analytic shapes, CSG, the camera,
// adding finished objects to the scene. Owns Parsed_Scene, Scene_Freed, the
// parse-wide defaults, Open_Brace_Stack and the parse nesting depth.
#include "parser/parse.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "functions/fpmetric.h"
#include "functions/isosurf.h"
#include "functions/function.h"
#include "geometry/boxes.h"
#include "geometry/cones.h"
#include "geometry/csg.h"
#include "geometry/discs.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/planes.h"
#include "geometry/poly.h"
#include "geometry/polygon.h"
#include "geometry/quadric.h"
#include "geometry/spheres.h"
#include "geometry/super.h"
#include "geometry/torus.h"
#include "geometry/triangle.h"
#include "parser/express.h"
#include "parser/parsestr.h"
#include "parser/parstxtr.h"
#include "parser/splines.h"
#include "parser/tokenize.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/lightgrp.h"
#include "render/lighting.h"
#include "render/point.h"
#include "render/media.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shapes/bezier.h"
#include "shapes/blob.h"
#include "shapes/fractal.h"
#include "shapes/hfield.h"
#include "shapes/lathe.h"
#include "shapes/mesh.h"
#include "shapes/prism.h"
#include "shapes/sor.h"
#include "shapes/sphsweep.h"
#include "shapes/truetype.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "texture/colour.h"
#include "texture/image.h"
#include "texture/interior.h"
#include "texture/noise.h"
#include "texture/normal.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/texture_types.h"
#include "texture/warps.h"

// The default camera and texture of the running parse. Begin_Parse creates them, a #default block
// may put new ones in their place in mid-parse, and Free_Parse_Wide_Values destroys them when
// Parse_Scene ends. Users therefore take a copy of their own, through calls such as Copy_Camera or
// Copy_Textures, and do not keep these pointers.
Camera* Scene_Default_Camera;
Texture* Scene_Default_Texture;

// An entry holds the class of the token that stood before an open brace, so that a missing brace
// can be reported together with the word it belongs to. Open_Brace_Depth is the index of the
// innermost entry. Expect_Open_Brace increments before it stores, so slot 0 stays unused and depth
// 0 means that no brace is open.
int Open_Brace_Stack[MAX_BRACE_NESTING];
int Open_Brace_Depth;
// Set to 0 by Begin_Parse, so that a parse which ended in a fatal error cannot shorten the depth
// the next one may use.
int Parse_Nesting_Depth;

// Parse_Scene reaches this on one of its two exits: in the catch block, which rethrows, or after
// the try block. Clearing the two pointers leaves no dangling default behind between parses.
void Free_Parse_Wide_Values() {
    Destroy_Textures(Scene_Default_Texture);
    Scene_Default_Texture = nullptr;
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
    Destroy_Random_Generators();
}

namespace {

// The constants of the "Declare" options, as float identifiers of the global
// table; elements without a name or a number are skipped.
void Declare_Option_Constants() {
    // When the count cannot be read the list is treated as empty: no constant is declared and the
    // parse goes on.
    int32_t count = 0;
    if (VYRMSAttrList_Count(&Declared_Constants, &count) != 0) return;
    // Elements are numbered from 1, hence the inclusive upper bound.
    for (int32_t i = 1; i <= count; i++) {
        VYRMSObject element;
        if (VYRMSAttrList_GetNth(&Declared_Constants, i, &element) != 0) continue;
        char name[TOKEN_TEXT_LENGTH];
        // Passed by address below, so it is set afresh for each element and not once before the
        // loop.
        int32_t size = sizeof name;
        float value = 0.0f;
        const bool readable = VYRMSObject_GetString(&element, VYRMS_Code("Iden"), name, &size) == 0 &&
                              VYRMSObject_GetFloat(&element, VYRMS_Code("Valu"), &value) == 0;
        // The element is released before its fields are judged, so that the continue below cannot
        // leave it behind.
        VYRMSObject_Delete(&element);
        if (!readable || name[0] == '\0') continue;
        double* number = New_Float();
        *number = value;
        Symbol_Entry* entry = Insert_Symbol(1, name, FLOAT_IDENTIFIER_TOKEN);
        // A name that occurs twice in the list finds the earlier number in the entry. That number
        // is freed here and the later one wins.
        if (entry->Data != nullptr) Destroy_Identifier_Value(entry->Data, FLOAT_IDENTIFIER_TOKEN);
        entry->Data = number;
    }
}

// The option values a parse writes, as the render's options gave them.
struct Parse_Written_Options {
    // True from the constructor of a Parse_Options_Scope to its destructor. While it is false,
    // Restore_Frame_Start_Options does nothing, and a parse runs with Current_Options as they
    // stand.
    bool Saved;
    int Language_Version;
    int String_Encoding;
    int Noise_Generator;
    float Display_Gamma;
    float Gamma_Factor;
    uint32_t Flags;  // GAMMA_CORRECT and HF_GRAY_16
    char Palette;
    Radiosity_Settings_Rec Radiosity_Settings;
};
Parse_Written_Options Frame_Start_Options;
// The option bits that a scene may change. On restore just these are replaced: if a scene set
// GAMMA_CORRECT and the snapshot has it clear, the bit goes off again, while a bit such as
// REMOVE_BOUNDS keeps its present state.
constexpr uint32_t PARSE_WRITTEN_FLAGS = GAMMA_CORRECT | HF_GRAY_16;

// Counterpart of the snapshot taken by Parse_Options_Scope. A field added to Parse_Written_Options
// needs a line here and a place in that constructor's initialiser, or a scene's value for it would
// carry over into the next parse.
void Restore_Frame_Start_Options() {
    const Parse_Written_Options& saved = Frame_Start_Options;
    if (!saved.Saved) return;
    Render_Options& o = Current_Options;
    o.Language_Version = saved.Language_Version;
    o.String_Encoding = saved.String_Encoding;
    o.Noise_Generator = saved.Noise_Generator;
    o.Display_Gamma = saved.Display_Gamma;
    o.Gamma_Factor = saved.Gamma_Factor;
    o.Option_Flags = (o.Option_Flags & ~PARSE_WRITTEN_FLAGS) | saved.Flags;
    o.Palette = saved.Palette;
    o.Radiosity_Settings = saved.Radiosity_Settings;
}

}  // namespace

// Takes the values that Begin_Parse puts back at the start of a parse. Several parses inside one
// scope thus begin alike: a #version or global_settings block of one scene has no effect on the
// next. The initialiser fills the fields by position, so its order must follow the declaration
// order of the record.
Parse_Options_Scope::Parse_Options_Scope() {
    const Render_Options& o = Current_Options;
    Frame_Start_Options = Parse_Written_Options{true, o.Language_Version, o.String_Encoding, o.Noise_Generator,
                                                o.Display_Gamma, o.Gamma_Factor, o.Option_Flags & PARSE_WRITTEN_FLAGS,
                                                o.Palette, o.Radiosity_Settings};
}

// Voids the snapshot without restoring anything, so Current_Options keep what the last parse wrote
// into them.
Parse_Options_Scope::~Parse_Options_Scope() { Frame_Start_Options.Saved = false; }

// Prepares the state that the statement parsers rely on. The order matters in two places: the
// options are restored before a token is read, so the scene starts under the language version of
// the render's options, and the default camera exists before Reset_Scene_Defaults copies it.
void Begin_Parse() {
    Restore_Frame_Start_Options();
    Init_Random_Generators();
    Open_Scene_File();
    Open_Brace_Depth = 0;
    Parse_Nesting_Depth = 0;
    Scene_Default_Camera = Create_Camera();
    // Pigment and finish are made along with the texture, so statements that copy the default
    // start with both present. No normal is added here, which is why Parse_Normal is handed the
    // slot and not an existing normal.
    Scene_Default_Texture = Create_Texture();
    Scene_Default_Texture->Pigment = Create_Pigment();
    Scene_Default_Texture->Finish = Create_Finish();
    Directives_Enabled = 1;
    Empty_Element_Allowed = 0;
    Reset_Scene_Defaults();
    Current_Stage = STAGE_PARSE;
    // Runs before the first statement is read, so that the include header and the scene can use
    // the constants like identifiers they had declared themselves.
    Declare_Option_Constants();
    Open_Include_Header(Current_Options.Include_Header);
}

// Runs one parse: set-up, the statement loop, then the steps that need the complete scene. A fatal
// error arrives as an exception, from whichever of these steps it came. Parsed_Scene then keeps
// what had been read up to that point, and releasing it is the task of Free_Parsed_Scene.
void Parse_Scene() {
    try {
        Begin_Parse();
        Parse_Top_Level();
        Current_Stage = STAGE_CLEANUP_PARSE;
        // Media statements can add to the atmosphere until the last line of the scene, so it is
        // processed after the loop. The media inside objects are handled one object at a time in
        // Finish_Parsed_Object.
        Post_Process_Media(Parsed_Scene.Atmosphere);
        // A scene without objects gives a warning and the parse still succeeds.
        if (Parsed_Scene.Objects == nullptr) Warning(0, "No objects in scene.");
        Close_Tokenizer();
    } catch (...) {
        // Whatever stage the fatal error came from, the parse-wide values go
        // once; the cache file names of a scene that failed are not used.
        Free_Parse_Wide_Values();
        Free_Radiosity_File_Names();
        throw;
    }
    Free_Parse_Wide_Values();
}

// The parsed scene record ------------------------------------------------------

Parsed_Scene_Record Parsed_Scene = {nullptr, 100, 100, 0, nullptr, nullptr, 1.0, 1.0, 0.0,
                                    {0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0.25f, 0.18f, 0.14f, 0, 0},
                                    nullptr, nullptr, nullptr, nullptr, nullptr};
// Starts as 1 because there is no scene yet: Free_Parsed_Scene returns at once until
// Reset_Scene_Defaults has filled the record.
unsigned char Scene_Freed = 1;

// Overwrites the pointers of the record without releasing what they point to, so an earlier scene
// has to go through Free_Parsed_Scene before the next parse starts.
void Reset_Scene_Defaults() {
    Parsed_Scene_Record& s = Parsed_Scene;
    Scene_Freed = 0;
    // The scene gets a camera of its own, and the default stays untouched when the scene's camera
    // statement changes or replaces this one.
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

// Releases the record left by a finished or a failed parse. A second call does nothing, because
// Scene_Freed is set before the work starts and Reset_Scene_Defaults alone clears it.
void Free_Parsed_Scene() {
    if (Scene_Freed) return;
    Scene_Freed = 1;
    Parsed_Scene_Record& s = Parsed_Scene;
    Destroy_Camera(s.Camera);
    s.Camera = nullptr;
    while (s.Fog != nullptr) {
        // The link is read before its record is destroyed; the loops for the rainbows and the
        // light group nodes do the same.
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
    // The lights are objects of this list, or children inside it, and next_light merely chains
    // them a second time. Destroying the objects thus destroys the lights too, so Light_Sources is
    // cleared and not walked.
    if (s.Objects != nullptr) {
        Destroy_Object_List(s.Objects);
        s.Light_Sources = nullptr;
        s.Objects = nullptr;
    }
    while (s.Light_Group_Lights != nullptr) {
        // A node owns just itself. The light it points to belongs to the object tree released
        // above.
        Light_Group_Light* next = s.Light_Group_Lights->Next;
        VYR_FREE(s.Light_Group_Lights);
        s.Light_Group_Lights = next;
    }
}

// Ends in Error and so does not return. Mesh_Collection::New_Triangle counts on this for a size
// that would not fit the allocator's int argument.
void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}

// ---------------------------------------------------------------------------
// Parser utilities

namespace {

// Entries of a matrix column below this size count as zero when Parse_Matrix_Literal looks for a
// column that would flatten an axis.
constexpr double MATRIX_ZERO = 1e-10;

// The language version at which declarations need their ";" (3.50).
constexpr int SEMICOLON_REQUIRED_VERSION = 350;
// From version 3.10 on, a missing semicolon brings a possible error, and from 3.50 on it is fatal
// when the value belongs to a declaration. Before 3.10 it passes in silence.
constexpr int SEMICOLON_WARNED_VERSION = 310;

}  // namespace

void Parse_Nesting_Guard::Too_Deep() {
    Parse_Nesting_Depth--;  // no destructor runs for a guard that throws
    Error("Too many nested expressions or statements.");
}

// Searches the reserved words from the start and returns the first with the given id. An unknown
// id gives an empty string and not null, so the result can go straight into a message format.
const char* Token_Text(int token_id) {
    for (const Reserved_Word& word : Reserved_Words)
        if (word.Token_Id == token_id) return word.Text;
    return "";
}

// Takes one comma at most. Of two commas in a row the second stays unread and will be judged by
// whatever reads next.
void Skip_Optional_Comma() {
    Read_Token();
    if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
}

// Wording common to the syntax errors. Words that share a token class, such as the float
// functions, are named by Exact_Id, which tells them apart; an undeclared identifier is quoted as
// typed, because it has no entry among the reserved words. Error leaves by an exception, so the
// cases need no break.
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

// Must be called while Current_Token is still the keyword that the brace belongs to, because that
// token's class is recorded before the next one is read. With sphere as the current token and a
// number after it, the message names sphere as the word whose brace is missing.
void Expect_Open_Brace() {
    // The deepest usable index is MAX_BRACE_NESTING - 1. Beyond it the depth is held there and the
    // last slot is reused, so the array is not overrun; messages about braces that deep may then
    // name the wrong statement.
    if (++Open_Brace_Depth > MAX_BRACE_NESTING - 1) {
        Warning(0, "Too many nested '{' braces.");
        Open_Brace_Depth = MAX_BRACE_NESTING - 1;
    }
    Open_Brace_Stack[Open_Brace_Depth] = Current_Token.Token_Class;
    Read_Token();
    if (Current_Token.Token_Class != LEFT_CURLY_TOKEN)
        Report_Found_Instead("Missing { after", Token_Text(Open_Brace_Stack[Open_Brace_Depth]));
}

// Partner of Expect_Open_Brace. The entry is read for the message before the depth goes down, so
// it must still be the one of the block being closed.
void Expect_Close_Brace() {
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_CURLY_TOKEN)
        Report_Found_Instead("No matching } in", Token_Text(Open_Brace_Stack[Open_Brace_Depth]));
    // Depth goes below 0 when more braces are closed than were opened through Expect_Open_Brace.
    // It is set back to 0, so that the next open brace again lands in slot 1.
    if (--Open_Brace_Depth < 0) {
        Warning(0, "Possible '}' brace missmatch.");
        Open_Brace_Depth = 0;
    }
}

// Costs no walk along the list, but leaves it in reverse order: objects read as A, B, C end up as
// C, B, A. The object's own Sibling is overwritten, so it must not be the head of another list.
void Prepend_Object(Object* object, Object** list_head) {
    object->Sibling = *list_head;
    *list_head = object;
}

// Reads twelve numbers row by row: three rows for the axes and a fourth for the translation. The
// fourth column is not written in the scene and is set to 0, 0, 0, 1 after the reading.
void Parse_Matrix_Literal(Matrix m) {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_ANGLE_TOKEN) Report_Expected_Token(LEFT_ANGLE_TOKEN);
    for (int row = 0; row < 4; row++)
        for (int column = 0; column < 3; column++) {
            m[row][column] = Parse_Float();
            // After the twelfth number no comma is looked for, since the closing angle bracket has
            // to follow.
            if (row != 3 || column != 2) Skip_Optional_Comma();
        }
    m[0][3] = m[1][3] = m[2][3] = 0.0;
    m[3][3] = 1.0;
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_ANGLE_TOKEN) Report_Expected_Token(RIGHT_ANGLE_TOKEN);
    // A column of zeros in the three axis rows would scale that axis away. For <0,0,0, 0,1,0,
    // 0,0,1, 0,0,0> the first column is zero, so m[0][0] becomes 1 and the result is the identity.
    // The translation row takes no part in the test.
    for (int j = 0; j < 3; j++)
        if (std::fabs(m[0][j]) < MATRIX_ZERO && std::fabs(m[1][j]) < MATRIX_ZERO &&
            std::fabs(m[2][j]) < MATRIX_ZERO) {
            Warning(0, "Illegal matrix column: Scale by 0.0. Changed to 1.0.");
            m[j][j] = 1.0;
        }
}

// A new transform (t null) is read on the stack and allocated once its body
// is complete, so that a fatal error inside the body leaves nothing behind.
Transform* Parse_Transform_Body(Transform* t) {
    Expect_Open_Brace();
    Transform made;
    // A transform handed in is overwritten and not extended: it starts from the identity like a
    // new one. The caller keeps ownership of it and gets the same pointer back.
    Transform* target = t != nullptr ? t : &made;
    Matrix_Identity(target->matrix);
    Matrix_Identity(target->inverse);
    bool inverse = false;
    Transform local;
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case TRANSFORM_IDENTIFIER_TOKEN:
                // Each item is combined onto what was read before it, so the items act in the
                // order in which they are written.
                Combine_Transforms(target, static_cast<const Transform*>(Current_Token.Data));
                break;
            case TRANSFORM_TOKEN:
                // The nested value is read into local and then combined. Reading it straight into
                // target would wipe the items before it, since the body starts by setting its
                // target to the identity.
                Matrix_Identity(local.matrix);
                Matrix_Identity(local.inverse);
                Parse_Transform_Value(&local);
                Combine_Transforms(target, &local);
                break;
            case TRANSLATE_TOKEN:
                Translation_Transform(&local, Parse_Vector());
                Combine_Transforms(target, &local);
                break;
            case ROTATE_TOKEN:
                Rotation_Transform(&local, Parse_Vector());
                Combine_Transforms(target, &local);
                break;
            case SCALE_TOKEN:
                Scaling_Transform(&local, Parse_Scale_Vector());
                Combine_Transforms(target, &local);
                break;
            case MATRIX_TOKEN: {
                Matrix m;
                Parse_Matrix_Literal(m);
                Transform_From_Matrix(&local, m);
                Combine_Transforms(target, &local);
                break;
            }
            case INVERSE_TOKEN:
                // Just noted here and carried out after the closing brace, so the word may stand
                // anywhere in the block and applies to the whole of it. Written twice, it still
                // inverts once.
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
        std::memcpy(swap, target->matrix, sizeof(Matrix));
        std::memcpy(target->matrix, target->inverse, sizeof(Matrix));
        std::memcpy(target->inverse, swap, sizeof(Matrix));
    }
    if (t == nullptr) {
        t = New_Transform();
        *t = made;
    }
    return t;
}

// Accepts the two spellings of a transform value: the name of a declared transform, with no
// braces, or a block in braces. With null a new transform is returned and belongs to the caller;
// otherwise t is filled and returned. Either way the declared transform is combined into the
// result and stays unchanged itself.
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

// Three outcomes depend on the language version. With the semicolon present it is consumed and
// nothing else happens. Without it, the token goes back, and version 3.50 or later with
// declare_flag set is fatal; from 3.10 on the rest gets the possible error, and older scenes get
// nothing.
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

// Speaks up just for scenes of language version 1.50 and below. The text has a fixed room of 160
// characters, and snprintf cuts a longer one short.
void Settings_Misplaced_Warning(int found_id, int statement_id) {
    constexpr int WARNING_LENGTH = 160;
    char* text = static_cast<char*>(VYR_MALLOC(WARNING_LENGTH, "global setting warning string"));
    std::snprintf(text, WARNING_LENGTH, "Found '%s' that should be in '%s' statement.", Token_Text(found_id),
                  Token_Text(statement_id));
    if (Current_Options.Language_Version <= 150) Warning(0, "%s", text);
    VYR_FREE(text);
}

// Uses the text of Current_Token, so it has to run before the setting's value is read. The 80
// added to the length cover the fixed words and the end mark.
void Global_Settings_Warning() {
    if (Current_Options.Language_Version < 300) return;
    const int length = static_cast<int>(std::strlen(Current_Token.Text)) + 80;
    char* text = static_cast<char*>(VYR_MALLOC(length, "global setting warning string"));
    std::snprintf(text, static_cast<size_t>(length), "'%s' should be in 'global_settings{...}' statement.",
                  Current_Token.Text);
    Possible_Error("%s", text);
    VYR_FREE(text);
}

// With certain set, the message says that the syntax is not backwards compatible, otherwise that
// it may not be.
void Compat_Syntax_Warning(int certain, const char* text) {
    Warning(0,
            "%s\n  Use of this syntax %s backwards compatable with earlier versions of Vyr-Lux.\n"
            "  The #version directive or +MV switch will not help.",
            text, certain ? "is not" : "may not be");
}

// Moves the filter part of colours into transmit, so that the sum of the two is kept while filter
// becomes 0: filter 0.3 and transmit 0.2 become 0 and 0.5. A plain pigment holds one colour; a
// patterned one holds its colours in the blend map, and without a map there is nothing to do.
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
        // The entries of these two map types hold whole pigments, so the function calls itself for
        // them. The entries of the remaining types are treated as colours of the same union.
        if (map->Map_Type == PIGMENT_MAP || map->Map_Type == DENSITY_MAP) {
            Fold_Filter_Into_Transmit(entry.Vals.Pigment);
        } else {
            entry.Vals.Colour_Value.Transmit += entry.Vals.Colour_Value.Filter;
            entry.Vals.Colour_Value.Filter = 0.0f;
        }
    }
}

// ---------------------------------------------------------------------------
// Object statements

namespace {

constexpr double ZERO_TOLERANCE = 1e-10;
// Coordinate that stands for no limit in a bounding box. A box running from -2e10 to 2e10 has
// sides of 4e10, so its volume lies far above the limit beyond which an object counts as infinite.
constexpr double UNBOUNDED = 2e10;
constexpr double INFINITE_VOLUME = 2e10;

// Owns an object while its statement is read: a fatal error inside the
// statement destroys it, a finished statement takes it back with Release.
class Object_Under_Construction {
public:
    // The shape parsers create an object, hand it over here at once and go on filling it through
    // their own pointer, so an Error thrown by any later read releases it.
    explicit Object_Under_Construction(Object* object) : object_(object) {}
    ~Object_Under_Construction() {
        if (object_ != nullptr) Destroy_Object_List(object_);
    }
    Object_Under_Construction(const Object_Under_Construction&) = delete;
    Object_Under_Construction& operator=(const Object_Under_Construction&) = delete;
    Object* Get() const { return object_; }
    // Does not destroy the object held so far, so it fits a holder that is still empty, as in
    // Parse_Object_Group.
    void Reset(Object* object) { object_ = object; }
    // Gives ownership to the caller. The destructor then finds null and leaves the object alone.
    Object* Release() {
        Object* object = object_;
        object_ = nullptr;
        return object;
    }

private:
    Object* object_;
};

// The address of the method table serves as the type mark of an object. The casts to CSG elsewhere
// rest on this test, so a new kind of CSG object with its own table has to be added here.
bool Is_CSG(const Object* object) {
    return object->Methods == &CSG_Union_Methods || object->Methods == &CSG_Merge_Methods ||
           object->Methods == &CSG_Intersection_Methods;
}

// The transformation modifier of the current token, applied to every
// object of the sibling-linked list; false (token left for the caller) for
// any other token.
bool Parse_Transformation_Of_List(Object* list) {
    // The parameters are read from the scene once and then applied to the whole list, since tokens
    // cannot be read a second time per object. Both the vector and the finished transform are
    // passed on, because the move, turn and scale routines take both.
    Transform local;
    Vector v{0.0, 0.0, 0.0};
    const int kind = Current_Token.Token_Class;
    switch (kind) {
        case TRANSLATE_TOKEN: v = Parse_Vector(); Translation_Transform(&local, v); break;
        case ROTATE_TOKEN: v = Parse_Vector(); Rotation_Transform(&local, v); break;
        case SCALE_TOKEN: v = Parse_Scale_Vector(); Scaling_Transform(&local, v); break;
        case TRANSFORM_TOKEN: Parse_Transform_Value(&local); break;
        case MATRIX_TOKEN: {
            Matrix m;
            Parse_Matrix_Literal(m);
            Transform_From_Matrix(&local, m);
            break;
        }
        // The token is not pushed back here: the caller looks at Current_Token for its own
        // keywords, and pushes it back itself if none fits.
        default: return false;
    }
    for (Object* object = list; object != nullptr; object = object->Sibling) {
        switch (kind) {
            case TRANSLATE_TOKEN: Translate_Object(object, v, &local); break;
            case ROTATE_TOKEN: Rotate_Object(object, v, &local); break;
            case SCALE_TOKEN: Scale_Object(object, v, &local); break;
            default: Transform_Object(object, &local); break;
        }
    }
    return true;
}

// The transformation modifiers shared by objects, light sources and light
// groups, applied to one object.
bool Parse_Object_Transformation(Object* object) {
    // The object may already be linked into a list. Cutting the link for the duration of the call
    // keeps the transformation from reaching its siblings.
    Object* saved_sibling = object->Sibling;
    object->Sibling = nullptr;
    const bool done = Parse_Transformation_Of_List(object);
    object->Sibling = saved_sibling;
    return done;
}

// The box common to the non-inverted objects of the list replaces the
// object's box when its volume is smaller.
void Tighten_Box_To(Object* object, Object* list) {
    // Starts from an unbounded box and shrinks it object by object. With two objects that span 0
    // to 10 and 2 to 5 on an axis, the common range on that axis is 2 to 5.
    double lower[3] = {-UNBOUNDED, -UNBOUNDED, -UNBOUNDED};
    double upper[3] = {UNBOUNDED, UNBOUNDED, UNBOUNDED};
    for (Object* o = list; o != nullptr; o = o->Sibling) {
        // An inverted object keeps what lies outside its surface, so its box says nothing about
        // where the result can be.
        if (o->Flags & FLAG_INVERTED) continue;
        for (int axis = 0; axis < 3; axis++) {
            const double low = o->Bounding_Box.Lower[axis];
            const double high = low + o->Bounding_Box.Lengths[axis];
            if (low > lower[axis]) lower[axis] = low;
            if (high < upper[axis]) upper[axis] = high;
        }
    }
    BBox candidate;
    for (int axis = 0; axis < 3; axis++) {
        candidate.Lower[axis] = static_cast<float>(lower[axis]);
        candidate.Lengths[axis] = static_cast<float>(upper[axis] - lower[axis]);
    }
    // The volumes are taken in double, since the product of three float sides could pass the range
    // of a float. The box is replaced as a whole and just when the new volume is smaller, so loose
    // bounds cannot enlarge a tight box.
    const BBox& box = object->Bounding_Box;
    const double candidate_volume =
        static_cast<double>(candidate.Lengths[0]) * candidate.Lengths[1] * candidate.Lengths[2];
    const double volume = static_cast<double>(box.Lengths[0]) * box.Lengths[1] * box.Lengths[2];
    if (candidate_volume < volume) object->Bounding_Box = candidate;
}

// Reads the photons block of an object or a light group. For reflection and refraction a pair of
// flags, ON and OFF, tells three states apart: on, off, and not mentioned when both are clear.
// Setting one therefore clears the other, and Inherit_From_Parent relies on the third state.
void Parse_Object_Photons(Object* object) {
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case TARGET_TOKEN:
                // A bare target means a density of 1. A value of 0 or less takes the target mark
                // away again but is stored all the same.
                object->Photon_Density = static_cast<float>(Optional_Float(1.0));
                if (object->Photon_Density > 0.0f) {
                    object->Flags |= FLAG_PHOTON_TARGET;
                    Check_Photon_Pass_Through(object, FLAG_PHOTON_TARGET);
                } else {
                    object->Flags &= ~FLAG_PHOTON_TARGET;
                }
                continue;
            case REFRACTION_TOKEN:
                if (Int_Of_Whole_Part(Parse_Float()) != 0) {
                    object->Flags |= FLAG_PHOTON_REFRACTION_ON;
                    object->Flags &= ~FLAG_PHOTON_REFRACTION_OFF;
                    Check_Photon_Pass_Through(object, FLAG_PHOTON_REFRACTION_ON);
                } else {
                    object->Flags &= ~FLAG_PHOTON_REFRACTION_ON;
                    object->Flags |= FLAG_PHOTON_REFRACTION_OFF;
                }
                continue;
            case REFLECTION_TOKEN:
                if (Int_Of_Whole_Part(Parse_Float()) != 0) {
                    object->Flags |= FLAG_PHOTON_REFLECTION_ON;
                    object->Flags &= ~FLAG_PHOTON_REFLECTION_OFF;
                } else {
                    object->Flags &= ~FLAG_PHOTON_REFLECTION_ON;
                    object->Flags |= FLAG_PHOTON_REFLECTION_OFF;
                }
                continue;
            case COLLECT_TOKEN:
                if (Optional_Float(1.0) > 0.0)
                    object->Flags &= ~FLAG_PHOTON_NO_COLLECT;
                else
                    object->Flags |= FLAG_PHOTON_NO_COLLECT;
                continue;
            case PASS_THROUGH_TOKEN:
                if (Int_Of_Whole_Part(Optional_Float(1.0)) != 0) {
                    object->Flags |= FLAG_PHOTON_PASS_THROUGH;
                    Check_Photon_Pass_Through(object, FLAG_PHOTON_PASS_THROUGH);
                } else {
                    object->Flags &= ~FLAG_PHOTON_PASS_THROUGH;
                }
                continue;
            default:
                break;
        }
        // Reached from the default case alone, since the keywords use continue. Other parsers with
        // an endless loop around a switch follow the same pattern: break leaves the switch, and
        // this break leaves the loop.
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

// The body of "bounded_by" or "clipped_by": objects added in front of the
// object's own list, or the other keyword, which makes the own list share
// the other one. The texts name the keyword's and the other list's words.
bool Parse_Linked_Object_List(Object*& own, Object*& other, int link_token, const char* shared_error,
                              const char* link_error) {
    Expect_Open_Brace();
    // Both lists are the same after a link. Adding to one would then change the bounds and the
    // clips at once, so further objects are refused.
    if (own != nullptr && own == other) Error("%s", shared_error);
    Read_Token();
    bool added = false;
    if (Current_Token.Token_Class == link_token) {
        // Linking would drop the objects already collected in the own list, which is why it is
        // allowed just while that list is empty.
        if (own != nullptr) Error("%s", link_error);
        // From here on the two fields hold one list, not two copies. Code that destroys or drops
        // one of them has to compare the pointers first, as Remove_Bounds does.
        own = other;
    } else {
        Push_Back_Token();
        // The new group goes in front of what was there: the last object of the group is linked to
        // the old head. The group has at least one object, since Parse_Object_Group reports an
        // error otherwise, so walking from its head is possible.
        Object* group = Parse_Object_Group();
        Object* last = group;
        while (last->Sibling != nullptr) last = last->Sibling;
        last->Sibling = own;
        own = group;
        added = true;
    }
    Expect_Close_Brace();
    return added;
}

// A link request in this block makes the bounds share the clip list. The return value does not
// matter here, because the box is tightened at the end of Parse_Object_Modifiers.
void Parse_Bounded_By(Object* object) {
    Parse_Linked_Object_List(object->Bound_List, object->Clip_List, CLIPPED_BY_TOKEN,
                             "Cannot add bounds after linking bounds and clips.",
                             "Cannot link clips with previous bounds.");
}

// Mirror image of Parse_Bounded_By, with one addition: the box of a quadric depends on its
// clipping objects, so it is computed again, starting from no limits, once new ones have been
// added. A mere link adds no objects here and skips this.
void Parse_Clipped_By(Object* object) {
    const bool added = Parse_Linked_Object_List(object->Clip_List, object->Bound_List, BOUNDED_BY_TOKEN,
                                                "Cannot add clips after linking bounds and clips.",
                                                "Cannot link bounds with previous clips.");
    if (added && object->Methods == &Quadric_Methods) {
        const Vector min{-UNBOUNDED, -UNBOUNDED, -UNBOUNDED};
        const Vector max{UNBOUNDED, UNBOUNDED, UNBOUNDED};
        Compute_Quadric_BBox(static_cast<Quadric*>(object), min, max);
    }
}

// "pigment", "normal" and "finish" items in a row into a plain texture: a
// copy of the default texture when there is none yet, and a plain default
// texture layered over a patterned one.
void Parse_Texture_Items(Texture*& textures) {
    // The scene's defaults fill in whatever the items leave out: an object given just a finish
    // still gets the default pigment. A patterned texture cannot take single items, so a plain one
    // is layered over it and the items go there.
    if (textures == nullptr)
        textures = Copy_Textures(Scene_Default_Texture);
    else if (textures->Type != PLAIN_PATTERN)
        Layer_Textures(&textures, Copy_Textures(Scene_Default_Texture));
    Texture* texture = textures;
    for (;;) {
        // The caller has already read the first item keyword, so the loop looks at Current_Token
        // before it reads. On any other token it pushes that back and returns, which lets the
        // caller's own loop see it.
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN:
                Expect_Open_Brace();
                if (texture->Pigment == nullptr) texture->Pigment = Create_Pigment();
                Parse_Pigment(&texture->Pigment);
                Expect_Close_Brace();
                break;
            case NORMAL_TOKEN:
                Expect_Open_Brace();
                Parse_Normal(&texture->Tnormal);
                Expect_Close_Brace();
                break;
            case FINISH_TOKEN:
                // Parse_Finish reads its own braces, while those of pigment and normal are read
                // here.
                if (texture->Finish == nullptr) texture->Finish = Create_Finish();
                Parse_Finish(&texture->Finish);
                break;
            default:
                Push_Back_Token();
                return;
        }
        Read_Token();
    }
}

void Parse_Object_Texture_Items(Object* object) {
    // KIND_TEXTURED marks that the object carries a texture of its own. Parse_CSG passes the mark
    // up to the parent, and Finish_Parsed_Object uses it to decide who receives the default
    // texture.
    object->Type |= KIND_TEXTURED;
    Parse_Texture_Items(object->Surface_Texture);
}

// "texture" or "interior_texture" blocks layered onto the slot.
void Parse_Object_Texture_Block(Object* object, Texture** slot) {
    object->Type |= KIND_TEXTURED;
    Expect_Open_Brace();
    Layer_Textures(slot, Parse_Texture());
    Expect_Close_Brace();
}

void Parse_Object_Material(Object* object) {
    // The three parts move into the local record and the object's fields are cleared while
    // Parse_Material works, so there is one owner at a time. give_back is declared after the
    // record and so runs before it goes, on normal return and on an exception alike.
    Material material{object->Surface_Texture, object->Object_Interior, object->Interior_Texture};
    object->Surface_Texture = nullptr;
    object->Object_Interior = nullptr;
    object->Interior_Texture = nullptr;
    // The triple goes back to the object however the block ends.
    struct Give_Back {
        Object* object;
        Material& material;
        ~Give_Back() {
            object->Surface_Texture = material.Texture;
            object->Object_Interior = material.Interior;
            object->Interior_Texture = material.Interior_Texture;
        }
    } give_back{object, material};
    Parse_Material(&material);
    // A material may consist of an interior alone, and such a block does not count as texturing
    // the object.
    if (material.Texture != nullptr) object->Type |= KIND_TEXTURED;
}

}  // namespace

// Called by the shape parsers right after their open brace, for statements such as sphere { Name
// ... }. A null result means that no object identifier follows and the token is still unread, so
// the caller goes on with its normal grammar. Otherwise the whole statement, modifiers and closing
// brace included, has been read.
Object* Parse_Object_Identifier_Copy() {
    Read_Token();
    if (Current_Token.Token_Class != OBJECT_IDENTIFIER_TOKEN) {
        Push_Back_Token();
        return nullptr;
    }
    Settings_Misplaced_Warning(OBJECT_IDENTIFIER_TOKEN, OBJECT_TOKEN);
    Object_Under_Construction copy(Copy_Object(static_cast<Object*>(Current_Token.Data)));
    // Holding the copy in an owner matters here: a fatal error among the modifiers would otherwise
    // lose it.
    Parse_Object_Modifiers(copy.Get());
    return copy.Release();
}

// Reads the modifiers that follow an object's own parameters, then the closing brace; the open
// brace has been read by the caller. Modifiers take effect in the order written. Checks that
// depend on the whole set, such as tightening the box and the interior texture rule, wait until
// the loop is over.
void Parse_Object_Modifiers(Object* object) {
    for (;;) {
        Read_Token();
        // Tried first, because transformations are common to the kinds of object; when it returns
        // false, Current_Token is unchanged and goes to the switch.
        if (Parse_Object_Transformation(object)) continue;
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN: case NORMAL_TOKEN: case FINISH_TOKEN:
                Parse_Object_Texture_Items(object);
                continue;
            case TEXTURE_TOKEN: Parse_Object_Texture_Block(object, &object->Surface_Texture); continue;
            case INTERIOR_TEXTURE_TOKEN: Parse_Object_Texture_Block(object, &object->Interior_Texture); continue;
            case MATERIAL_TOKEN: Parse_Object_Material(object); continue;
            case INTERIOR_TOKEN:
                Parse_Interior(&object->Object_Interior);
                continue;
            case COLOUR_TOKEN: case COLOUR_KEYWORD_TOKEN: case COLOUR_IDENTIFIER_TOKEN: {
                // Parse_Colour reads the colour from its first token, so the one just seen goes
                // back. The colour is parsed even when it will be ignored, since otherwise its
                // tokens would be left in the stream.
                Push_Back_Token();
                Colour colour;
                Parse_Colour(colour);
                Texture* texture = object->Surface_Texture;
                if (Current_Options.Language_Version <= 149 && texture != nullptr &&
                    texture->Type == PLAIN_PATTERN && texture->Pigment != nullptr &&
                    (Current_Options.Quality_Flags & QUALITY_QUICK_COLOUR))
                    texture->Pigment->Quick_Colour = colour;
                else
                    Warning(0, "Quick color belongs in texture. Color ignored.");
                continue;
            }
            case UV_MAPPING_TOKEN:
                // Needs to come before the texture; given later, it is refused.
                if (object->Surface_Texture != nullptr) Error("uv_mapping must be specified before texture.");
                object->Flags |= FLAG_UV_MAPPING;
                continue;
            case INVERSE_TOKEN:
                if (object->Type & KIND_PATCH) Warning(0, "Cannot invert a patch object.");
                Invert_Object(object);
                continue;
            case NO_SHADOW_TOKEN:
                object->Flags |= FLAG_NO_SHADOW;
                continue;
            case NO_IMAGE_TOKEN:
                // The switches of this kind take an optional number: the word alone means on, and
                // 0 turns the flag off again, which helps when an object is copied from a declared
                // one that has it set.
                if (Optional_Float(1.0) > 0.0) object->Flags |= FLAG_NO_IMAGE;
                else object->Flags &= ~FLAG_NO_IMAGE;
                continue;
            case NO_REFLECTION_TOKEN:
                if (Optional_Float(1.0) > 0.0) object->Flags |= FLAG_NO_REFLECTION;
                else object->Flags &= ~FLAG_NO_REFLECTION;
                continue;
            case STURM_TOKEN:
                // Just object types that carry the matching permission bit accept this word, and
                // hierarchy below works the same way. On others it is an error and not silently
                // ignored.
                if (!(object->Type & KIND_STURM_ALLOWED)) Keyword_Conflict_Error("sturm", "this object");
                if (Optional_Float(1.0) > 0.0) object->Flags |= FLAG_STURM;
                else object->Flags &= ~FLAG_STURM;
                continue;
            case HIERARCHY_TOKEN:
                if (!(object->Type & KIND_HIERARCHY_ALLOWED)) Keyword_Conflict_Error("hierarchy", "this object");
                if (Optional_Float(1.0) > 0.0) object->Flags |= FLAG_HIERARCHY;
                else object->Flags &= ~FLAG_HIERARCHY;
                continue;
            case HOLLOW_TOKEN:
                if (Optional_Float(1.0) > 0.0) object->Flags |= FLAG_HOLLOW;
                else object->Flags &= ~FLAG_HOLLOW;
                // Records that hollow was stated, whichever value it had. When an enclosing CSG
                // object passes its own setting down, children with this mark are skipped and keep
                // theirs.
                object->Flags |= FLAG_HOLLOW_SET;
                if (Is_CSG(object))
                    Update_CSG_Child_Flags(static_cast<CSG*>(object), object->Flags & FLAG_HOLLOW, FLAG_HOLLOW,
                                           FLAG_HOLLOW_SET);
                continue;
            case DOUBLE_ILLUMINATE_TOKEN: {
                const bool on = Optional_Float(1.0) > 0.0;
                if (on) object->Flags |= FLAG_DOUBLE_ILLUMINATE;
                else object->Flags &= ~FLAG_DOUBLE_ILLUMINATE;
                // Unlike hollow, this setting overwrites whatever the children had, and it reaches
                // the CSG children themselves as well.
                if (Is_CSG(object)) Propagate_CSG_Flag(static_cast<CSG*>(object), FLAG_DOUBLE_ILLUMINATE, on);
                continue;
            }
            case SPLIT_UNION_TOKEN:
                if (object->Methods != &CSG_Union_Methods) Error("split_union found in non-union object.\n");
                static_cast<CSG*>(object)->Split_Flag = Int_Of_Whole_Part(Parse_Float());
                continue;
            case CUTAWAY_TEXTURES_TOKEN:
                // The test covers difference too, as Parse_CSG builds a difference from an
                // intersection object.
                if (object->Methods != &CSG_Intersection_Methods)
                    Error("cutaway_textures can only be used with intersection and difference.");
                object->Flags |= FLAG_MULTI_TEXTURE;
                continue;
            case PHOTONS_TOKEN:
                Parse_Object_Photons(object);
                continue;
            case BOUNDED_BY_TOKEN:
                Parse_Bounded_By(object);
                continue;
            case CLIPPED_BY_TOKEN:
                Parse_Clipped_By(object);
                continue;
            case LIGHT_SOURCE_TOKEN:
                Error("Light source must be defined using new syntax.");
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    // Done after the loop, when the object and its bounds have received the transformations
    // written in the statement; a box tightened earlier would not match a bound added or moved
    // later.
    if (object->Bound_List != nullptr) Tighten_Box_To(object, object->Bound_List);
    if (object->Clip_List != nullptr) Tighten_Box_To(object, object->Clip_List);
    if (object->Interior_Texture != nullptr && object->Surface_Texture == nullptr)
        Error("Interior texture requires an exterior texture.");
    Expect_Close_Brace();
}

// Reads one or more objects for a bound, a clip or an object pattern, then transformations that
// apply to the whole group. Returns the head of the sibling list, which keeps the order of the
// scene and belongs to the caller.
Object* Parse_Object_Group() {
    Object_Under_Construction group(nullptr);
    Object* last = nullptr;
    for (Object* object; (object = Parse_Object_Statement()) != nullptr; last = object) {
        // The object joins the list before its type is checked. The owner then holds it already if
        // the check below ends in an error.
        if (last == nullptr) group.Reset(object);
        else last->Sibling = object;
        if (object->Type & (KIND_PATCH | KIND_TEXTURED))
            Error("Illegal texture or patch in clip, bound or object pattern.");
    }
    if (group.Get() == nullptr) Report_Expected("object");
    // The loop reads one token ahead of each attempt and stops with a token that is no
    // transformation, which is pushed back for the caller's closing brace.
    for (Read_Token(); Parse_Transformation_Of_List(group.Get()); Read_Token()) {
    }
    Push_Back_Token();
    return group.Release();
}

// Sets the bits of value in the leaves below csg, after clearing clear_mask there. A child that
// carries a bit of skip_mask is left out, together with what lies below it, because its own
// statement had decided the matter. CSG children are passed through and do not receive the bits
// themselves.
void Update_CSG_Child_Flags(CSG* csg, uint32_t value, uint32_t clear_mask, uint32_t skip_mask) {
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (child->Flags & skip_mask) continue;
        if (Is_CSG(child))
            Update_CSG_Child_Flags(static_cast<CSG*>(child), value, clear_mask, skip_mask);
        else
            child->Flags = (child->Flags & ~clear_mask) | value;
    }
}

// Sets or clears one bit in the whole tree below csg, inner CSG nodes included and without
// exceptions; csg itself is left to the caller.
void Propagate_CSG_Flag(CSG* csg, uint32_t bit, bool on) {
    for (Object* child = csg->Children; child != nullptr; child = child->Sibling) {
        if (Is_CSG(child)) Propagate_CSG_Flag(static_cast<CSG*>(child), bit, on);
        if (on) child->Flags |= bit;
        else child->Flags &= ~bit;
    }
}

// ---------------------------------------------------------------------------
// Analytic shapes

namespace {

// The entries of a list whose count the statement gives first, read one by
// one into a block of the engine allocator. The block grows by doubling as
// the entries arrive (to room entries at most, the count taken in 64 bits
// and refused as the allocator refuses a block it cannot give), so a count
// far beyond the entries given ends in the parse error of the first missing
// entry, not in a block of the count. Freed however the statement ends,
// unless released, with each entry read when there is a Destroy_Entry.
template <class T, void (*Destroy_Entry)(T) = nullptr>
class Declared_Entries {
public:
    // With this constructor the room is 0, so Set_Room has to be called before the first Next.
    explicit Declared_Entries(const char* description) : description_(description) {}
    Declared_Entries(long long room, const char* description) : description_(description) { Set_Room(room); }
    ~Declared_Entries() {
        // With a Destroy_Entry, the entries counted so far are destroyed one by one before the
        // block goes. A slot obtained from Next therefore has to hold a value that Destroy_Entry
        // can take, even while the entry is still being read.
        if (Destroy_Entry != nullptr)
            for (int32_t i = 0; i < count_; i++) Destroy_Entry(block_[i]);
        if (block_ != nullptr) VYR_FREE(block_);
    }
    Declared_Entries(const Declared_Entries&) = delete;
    Declared_Entries& operator=(const Declared_Entries&) = delete;

    // The slot of the next entry, made room for.
    T& Next() {
        // Grows when the block is full: to 64 entries at first, then 128, 256 and so on, cut off
        // at the room. For a room of 100 the steps are 64 and 100. The caller must not ask for
        // more entries than the room allows.
        if (count_ == size_) Grow(size_ == 0 ? FIRST_SIZE : 2LL * size_);
        // The reference is valid until the next call of Next or Fill_Room, because growing may
        // move the block.
        return block_[count_++];
    }
    // Room for every entry of the list, those past the ones read zeroed.
    void Fill_Room() {
        // Takes the block to its final size at once. Prism uses this for the slot after its last
        // point, where the closing point may go.
        Grow(room_);
        if (count_ < room_)
            std::memset(static_cast<void*>(block_ + count_), 0, sizeof(T) * static_cast<size_t>(room_ - count_));
    }
    // The most entries the list may have; set before the first entry.
    void Set_Room(long long room) {
        // The byte count is checked for the full room, although the memory is taken in steps, so a
        // list that could not be held is refused before its entries are read.
        mem_array_bytes(room, sizeof(T), description_);
        room_ = static_cast<int32_t>(room);
    }
    T* Get() const { return block_; }
    int32_t Count() const { return count_; }
    // Hands over the block and forgets the count with it. A caller that needs the number of
    // entries has to read Count first, as Parse_Mesh2 does for its uv vectors, normals and
    // textures.
    T* Release() {
        T* block = block_;
        block_ = nullptr;
        count_ = size_ = 0;
        return block;
    }

private:
    static constexpr long long FIRST_SIZE = 64;
    void Grow(long long size) {
        // Computed in 64 bits and cut to the room before it is narrowed, so that doubling cannot
        // overflow the int.
        size_ = static_cast<int32_t>(size < room_ ? size : room_);
        // An empty list keeps a null block, and callers may take that as none.
        if (size_ == 0) return;
        block_ = static_cast<T*>(VYR_REALLOC(block_, size_ * static_cast<int>(sizeof(T)), description_));
    }
    const char* description_;
    T* block_ = nullptr;
    int32_t room_ = 0;
    int32_t size_ = 0;
    int32_t count_ = 0;
};

// The end that most shape statements share: modifiers and closing brace, then ownership passes to
// the caller. The shape's bounding box has to be in place by now, because bounds may tighten it
// and transformations act on it.
Object* Finish_Shape(Object_Under_Construction& shape) {
    Parse_Object_Modifiers(shape.Get());
    return shape.Release();
}

// Shows the pattern of the simple shapes: open brace, possible copy of a declared object, creation
// under an owner, parameters with optional commas, bounding box, modifiers.
Object* Parse_Sphere() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Sphere* sphere = Create_Sphere();
    Object_Under_Construction shape(sphere);
    sphere->Centre = Parse_Vector();
    Skip_Optional_Comma();
    sphere->Radius = Parse_Float();
    Compute_Sphere_BBox(sphere);
    return Finish_Shape(shape);
}

Object* Parse_Box() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Box* box = Create_Box();
    Object_Under_Construction shape(box);
    // Any two opposite corners may be given. After the swaps Corner1 holds the smaller coordinate
    // on each axis: <1,0,5> and <0,2,3> become <0,0,3> and <1,2,5>.
    Vector& a = box->Corner1;
    Vector& b = box->Corner2;
    a = Parse_Vector();
    Skip_Optional_Comma();
    b = Parse_Vector();
    if (a.x > b.x) std::swap(a.x, b.x);
    if (a.y > b.y) std::swap(a.y, b.y);
    if (a.z > b.z) std::swap(a.z, b.z);
    Compute_Box_BBox(box);
    return Finish_Shape(shape);
}

// "open" after a cone or cylinder clears its closed flag.
void Parse_Open(Cone* cone) {
    // Read after the radii and before the modifiers, so the word is not mistaken for a modifier.
    // Cone and cylinder start closed, and the word alone changes that.
    Read_Token();
    if (Current_Token.Token_Class == OPEN_TOKEN)
        cone->Flags &= ~FLAG_CLOSED;
    else
        Push_Back_Token();
}

Object* Parse_Cone() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Cone* cone = Create_Cone();
    Object_Under_Construction shape(cone);
    cone->Apex = Parse_Vector();
    Skip_Optional_Comma();
    cone->Apex_Radius = Parse_Float();
    Skip_Optional_Comma();
    cone->Base = Parse_Vector();
    Skip_Optional_Comma();
    cone->Base_Radius = Parse_Float();
    Parse_Open(cone);
    // The frame is derived from the end points and radii, so they have to be complete; the box
    // comes after it.
    Compute_Cone_Frame(cone);
    Compute_Cone_BBox(cone);
    return Finish_Shape(shape);
}

Object* Parse_Cylinder() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Cone* cylinder = Create_Cylinder();
    Object_Under_Construction shape(cylinder);
    cylinder->Apex = Parse_Vector();
    Skip_Optional_Comma();
    cylinder->Base = Parse_Vector();
    Skip_Optional_Comma();
    // A cylinder uses the cone's data with both radii equal. What differs is the frame, made by
    // Compute_Cylinder_Frame, while the box comes from the routine for cones.
    cylinder->Apex_Radius = cylinder->Base_Radius = Parse_Float();
    Parse_Open(cylinder);
    Compute_Cylinder_Frame(cylinder);
    Compute_Cone_BBox(cylinder);
    return Finish_Shape(shape);
}

Object* Parse_Disc() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Disc* disc = Create_Disc();
    Object_Under_Construction shape(disc);
    disc->Centre = Parse_Vector();
    Skip_Optional_Comma();
    const Vector normal = Parse_Vector();
    const double length = VLength(normal);
    // A zero normal would spread NaN through the frame and the bounding box.
    if (length < ZERO_TOLERANCE) Error("Degenerate disc normal.");
    disc->Unit_Normal = VScale(normal, 1.0 / length);
    Skip_Optional_Comma();
    const double radius = Parse_Float();
    // Stored squared, so that hit tests can compare squared distances and need no root.
    disc->Outer_Radius_Squared = radius * radius;
    // Optional numbers after the outer radius set the hole; if several follow, the last one
    // counts. The token is looked at and pushed back before Parse_Float, because a disc without a
    // hole goes straight on with its modifiers.
    for (;;) {
        Skip_Optional_Comma();
        Read_Token();
        const bool hole_follows = Is_Float_Start(Current_Token.Token_Class);
        Push_Back_Token();
        if (!hole_follows) break;
        const double hole = Parse_Float();
        disc->Inner_Radius_Squared = hole * hole;
    }
    // Puts the centre into the plane: a point P lies in it when P·N + offset = 0. For a centre of
    // <0,3,0> and the normal <0,1,0> the offset is -3.
    disc->Plane_Offset = -VDot(disc->Centre, disc->Unit_Normal);
    Compute_Disc(disc);
    return Finish_Shape(shape);
}

Object* Parse_Plane() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Plane* plane = Create_Plane();
    Object_Under_Construction shape(plane);
    const Vector normal = Parse_Vector();
    const double length = VLength(normal);
    if (length < ZERO_TOLERANCE) Error("Degenerate plane normal.");
    plane->Unit_Normal = VScale(normal, 1.0 / length);
    Skip_Optional_Comma();
    // The scene gives the distance along the normal, while the plane is kept as P·N + offset = 0,
    // hence the sign: plane { y, 2 } is stored with -2. The normal is scaled to length 1 first,
    // but the distance is taken as written.
    plane->Plane_Offset = -Parse_Float();
    Compute_Plane_BBox(plane);
    return Finish_Shape(shape);
}

Object* Parse_Quadric() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Quadric* quadric = Create_Quadric();
    Object_Under_Construction shape(quadric);
    quadric->Squared_Coefficients = Parse_Vector();
    Skip_Optional_Comma();
    quadric->Cross_Coefficients = Parse_Vector();
    Skip_Optional_Comma();
    quadric->Linear_Coefficients = Parse_Vector();
    Skip_Optional_Comma();
    quadric->Constant_Coefficient = Parse_Float();
    // The box is computed from limits wide enough to mean none; Parse_Clipped_By repeats this when
    // the quadric gains clipping objects.
    const Vector min{-UNBOUNDED, -UNBOUNDED, -UNBOUNDED};
    const Vector max{UNBOUNDED, UNBOUNDED, UNBOUNDED};
    Compute_Quadric_BBox(quadric, min, max);
    return Finish_Shape(shape);
}

void Parse_Poly_Coefficients(int order, double* coefficients) {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_ANGLE_TOKEN) Report_Expected_Token(LEFT_ANGLE_TOKEN);
    // The number of coefficients follows from the order alone, and exactly that many are read. A
    // list that is too short or too long shows up as a missing number or a missing angle bracket.
    const int count = Poly_Term_Count(order);
    for (int i = 0; i < count; i++) {
        if (i > 0) Skip_Optional_Comma();
        coefficients[i] = Parse_Float();
    }
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_ANGLE_TOKEN) Report_Expected_Token(RIGHT_ANGLE_TOKEN);
}

Object* Parse_Poly(int order) {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    // An order of 0 stands for the poly statement, which names its order as the first number.
    // Cubic and quartic come in with 3 and 4 and have none in the text. The range is checked
    // before Create_Poly, which takes the order for its coefficients.
    if (order == 0) {
        order = Int_Of_Whole_Part(Parse_Float());
        Skip_Optional_Comma();
        if (order < 2 || order > 15) Error("Order of poly is out of range.");
    }
    Poly* poly = Create_Poly(order);
    Object_Under_Construction shape(poly);
    Parse_Poly_Coefficients(order, poly->Coefficients);
    Compute_Poly_BBox(poly);
    return Finish_Shape(shape);
}

Object* Parse_Torus() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Torus* torus = Create_Torus();
    Object_Under_Construction shape(torus);
    torus->Major_Radius = Parse_Float();
    Skip_Optional_Comma();
    torus->Minor_Radius = Parse_Float();
    Compute_Torus_BBox(torus);
    return Finish_Shape(shape);
}

Object* Parse_Superellipsoid() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Superellipsoid* superellipsoid = Create_Superellipsoid();
    Object_Under_Construction shape(superellipsoid);
    const UV_Vector exponents = Parse_UV_Vector();
    // With e = 0.5 and n = 0.25 the powers are 4, 2 and 8. They are stored ready for use, so the
    // tests on rays do not divide again.
    const double e = exponents[0];
    const double n = exponents[1];
    // An exponent of 0 gives the limiting shape (an infinite power).
    superellipsoid->Power = Vector{2.0 / e, e / n, 2.0 / n};
    Compute_Superellipsoid_BBox(superellipsoid);
    return Finish_Shape(shape);
}

Object* Parse_Triangle() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Triangle* triangle = Create_Triangle();
    Object_Under_Construction shape(triangle);
    triangle->Vertex1 = Parse_Vector();
    Skip_Optional_Comma();
    triangle->Vertex2 = Parse_Vector();
    Skip_Optional_Comma();
    triangle->Vertex3 = Parse_Vector();
    // A triangle without area is reported but stays in the scene as an object.
    if (!Compute_Triangle(triangle, false)) Warning(0, "Degenerate triangle. Please remove.");
    Compute_Triangle_BBox(triangle);
    return Finish_Shape(shape);
}

Object* Parse_Smooth_Triangle() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Smooth_Triangle* triangle = Create_Smooth_Triangle();
    Object_Under_Construction shape(triangle);
    Vector* corners[3] = {&triangle->Vertex1, &triangle->Vertex2, &triangle->Vertex3};
    Vector* normals[3] = {&triangle->Vertex_Normal1, &triangle->Vertex_Normal2, &triangle->Vertex_Normal3};
    // A normal of length 0 cannot be scaled to length 1, so it is stored as it is and the triangle
    // is marked. The remaining corners are still read, as the statement has to be consumed to its
    // end. Compute_Triangle is not called for a marked triangle.
    bool degenerate = false;
    for (int i = 0; i < 3; i++) {
        if (i > 0) Skip_Optional_Comma();
        *corners[i] = Parse_Vector();
        Skip_Optional_Comma();
        const Vector normal = Parse_Vector();
        const double length = VLength(normal);
        if (length == 0.0) {
            degenerate = true;
            *normals[i] = normal;
        } else {
            *normals[i] = VScale(normal, 1.0 / length);
        }
    }
    if (degenerate) triangle->Flags |= FLAG_DEGENERATE;
    if (degenerate || !Compute_Triangle(triangle, true)) Warning(0, "Degenerate triangle. Please remove.");
    Compute_Triangle_BBox(triangle);
    return Finish_Shape(shape);
}

// Compares axis by axis within a small tolerance, so points that were computed in the scene still
// count as equal when rounding makes them differ slightly.
bool Same_Point(const Vector& a, const Vector& b) {
    return std::fabs(a.x - b.x) < ZERO_TOLERANCE && std::fabs(a.y - b.y) < ZERO_TOLERANCE &&
           std::fabs(a.z - b.z) < ZERO_TOLERANCE;
}

Object* Parse_Polygon() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Polygon* polygon = Create_Polygon();
    Object_Under_Construction shape(polygon);
    const int count = Int_Of_Whole_Part(Parse_Float());
    // Checked before the list is created, so its room cannot be zero or negative.
    if (count < 3) Error("Polygon needs at least three points.");
    // Room for the closing point the outline may need.
    Declared_Entries<Vector> points(count + 1LL, "temporary polygon points");
    for (int i = 0; i < count; i++) {
        Skip_Optional_Comma();
        points.Next() = Parse_Vector();
    }
    // Each sub-polygon ends with a repetition of its own first point.
    const Vector* p = points.Get();
    // first is the index where the present sub-polygon begins. For a square of 5 points with p[4]
    // equal to p[0] the match comes at i = 4 and the outline ends closed. In a list of 9 points
    // with p[4] equal to p[0], first becomes 5, and the search goes on at i = 6.
    int first = 0;
    bool closed = false;
    for (int i = 1; i < count; i++) {
        closed = Same_Point(p[i], p[first]);
        if (closed) {
            first = i + 1;
            i++;  // the next point opens the next sub-polygon
        }
    }
    // Just the last outline can be open here, and it is closed with its own first point.
    if (!closed) {
        Warning(0, "Polygon not closed. Closing it.");
        // Copied before Next is called, since Next may move the block that p points into. For the
        // same reason p is not used again below.
        const Vector closing = p[first];
        points.Next() = closing;
    }
    Compute_Polygon(polygon, points.Count(), points.Get());
    return Finish_Shape(shape);
}

// ---------------------------------------------------------------------------
// CSG

enum CSG_Kind_Bits { CSG_UNION_BIT = 1, CSG_INTERSECTION_BIT = 2, CSG_INVERT_LATER_BIT = 4, CSG_MERGE_BIT = 8 };

// Builds the union, merge, intersection and difference objects from one set of bits. A difference
// is an intersection whose objects after the first are inverted: A minus B is A and the outside of
// B.
Object* Parse_CSG(int kind) {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    CSG* csg = (kind & CSG_UNION_BIT) ? Create_CSG_Union()
               : (kind & CSG_MERGE_BIT) ? Create_CSG_Merge()
                                        : Create_CSG_Intersection();
    Object_Under_Construction shape(csg);
    int children = 0;
    bool only_lights = true;
    for (Object* child; (child = Parse_Object_Statement()) != nullptr;) {
        // A patch has no inside, so an intersection cannot decide what to keep of it. A mesh is
        // the exception when its statement gave an inside vector. The object stays in the CSG
        // after the warning.
        if ((kind & CSG_INTERSECTION_BIT) && (child->Type & KIND_PATCH) && !(child->Methods == &Mesh_Methods && static_cast<Mesh*>(child)->Has_Inside_Vector))
            Warning(0, "Patch objects not allowed in intersection.");
        children++;
        // The first object keeps its sense, so the count has been raised before the test: object 1
        // is left alone and 2, 3 and so on are inverted.
        if ((kind & CSG_INVERT_LATER_BIT) && children > 1) Invert_Object(child);
        // Lets the parent know what is inside it. A CSG marked as textured does not get the
        // default texture later; its untextured children then get it one by one.
        csg->Type |= child->Type & (KIND_PATCH | KIND_TEXTURED);
        child->Type |= KIND_CSG_CHILD;
        if (!(child->Type & KIND_LIGHT_SOURCE)) only_lights = false;
        // Children end up in reverse order of the scene. This is done after the inversion, which
        // looks at the child alone.
        Prepend_Object(child, &csg->Children);
    }
    // Such an object is merely a wrapper: Finish_Parsed_Object passes over it and finishes its
    // lights directly.
    if (only_lights) csg->Type |= KIND_LIGHT_ONLY_UNION;
    if (children < 2 && Current_Options.Language_Version > 149)
        Warning(150, "Should have at least 2 objects in csg.");
    Compute_CSG_BBox(csg);
    Parse_Object_Modifiers(csg);
    // Set after the modifiers have been read.
    if (kind & CSG_INVERT_LATER_BIT) csg->Type |= KIND_CSG_DIFFERENCE;
    return shape.Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Light sources and light groups

namespace {

constexpr double SPOTLIGHT_RADIUS_COSINE = 0.86602540378443865;   // cos 30°
constexpr double SPOTLIGHT_FALLOFF_COSINE = 0.70710678118654752;  // cos 45°

void Free_Area_Light_Grid(Light_Source* light) {
    // Frees row by row with area_size1, so it must run while that field still belongs to the
    // present grid. A light without a grid is left as it is.
    if (light->area_grid == nullptr) return;
    for (int i = 0; i < light->area_size1; i++) VYR_FREE(light->area_grid[i]);
    VYR_FREE(light->area_grid);
    light->area_grid = nullptr;
}

// "radius", "falloff", "tightness" and "point_at" need a spotlight or a
// cylinder light ("point_at" also a parallel light).
void Require_Aimed_Light(const Light_Source* light, const char* keyword, bool parallel_allowed) {
    // The type is judged as it stands when the keyword is read, so spotlight or cylinder has to
    // come first in the statement.
    const bool aimed = light->light_type == SPOT_LIGHT || light->light_type == CYLINDER_LIGHT;
    if (!aimed && !(parallel_allowed && light->parallel)) Keyword_Conflict_Error(keyword, "standard light source");
}

// A spotlight's angle is stored as its cosine, a cylinder's radius as it is.
double Light_Radius_Value(const Light_Source* light, double value) {
    // The cosine makes the later test a comparison with a dot product. A radius of 30 degrees is
    // stored as about 0.866, and a smaller angle thus gives a larger stored value. The unit of a
    // cylinder light's radius is length, so it is not converted.
    return light->light_type == SPOT_LIGHT ? std::cos(value * M_PI / 180.0) : value;
}

// The object of "looks_like" or "projected_through".
Object* Parse_Light_Shape(Light_Source* light, bool at_centre) {
    // Reads one object with its modifiers in braces and returns it to the light, which becomes its
    // owner. The object is held by an owner until then, since the modifiers may still fail.
    Expect_Open_Brace();
    // Takes away the mark of an earlier shape; for looks_like the caller sets it again from the
    // new object's type.
    light->Type &= ~KIND_PATCH;
    Object_Under_Construction shape(Parse_Object_Statement());
    if (shape.Get() == nullptr) Report_Expected("object");
    // A looks_like shape is modelled around the origin and moved to the light before its own
    // modifiers are applied. A projected_through shape is placed in the scene by its author and
    // stays where it is.
    if (at_centre) {
        Transform t;
        Translation_Transform(&t, light->centre);
        Translate_Object(shape.Get(), light->centre, &t);
    }
    Parse_Object_Modifiers(shape.Get());
    light->Flags |= FLAG_NO_SHADOW | FLAG_PHOTON_PASS_THROUGH;
    return shape.Release();
}

// The switches work like those in Parse_Object_Photons, with the pair of flags for on, off and not
// mentioned. A light has no target or collect setting; instead the word area_light asks for
// photons from the whole area.
void Parse_Light_Photons(Light_Source* light) {
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case REFLECTION_TOKEN:
                if (Int_Of_Whole_Part(Parse_Float()) != 0) {
                    light->Flags |= FLAG_PHOTON_REFLECTION_ON;
                    light->Flags &= ~FLAG_PHOTON_REFLECTION_OFF;
                } else {
                    light->Flags &= ~FLAG_PHOTON_REFLECTION_ON;
                    light->Flags |= FLAG_PHOTON_REFLECTION_OFF;
                }
                continue;
            case REFRACTION_TOKEN:
                if (Int_Of_Whole_Part(Parse_Float()) != 0) {
                    light->Flags |= FLAG_PHOTON_REFRACTION_ON;
                    light->Flags &= ~FLAG_PHOTON_REFRACTION_OFF;
                } else {
                    light->Flags &= ~FLAG_PHOTON_REFRACTION_ON;
                    light->Flags |= FLAG_PHOTON_REFRACTION_OFF;
                }
                continue;
            case AREA_LIGHT_TOKEN:
                light->photon_area_light = 1;
                continue;
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

Object* Parse_Light_Source() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Light_Source* light = Create_Light_Source();
    Object_Under_Construction shape(light);
    // The position and the colour come first and have no keywords. What follows may come in any
    // order, except where a keyword depends on the light's type.
    light->centre = Parse_Vector();
    Skip_Optional_Comma();
    Parse_Colour(light->colour);
    for (;;) {
        Read_Token();
        // Applied at once, so a transformation moves what has been read so far, and values given
        // after it are not affected.
        if (Parse_Object_Transformation(light)) continue;
        switch (Current_Token.Token_Class) {
            case SPOTLIGHT_TOKEN:
                // Sets the standard cone along with the type, so radius and falloff given before
                // this word are replaced. The defaults are already cosines, like the values that
                // Light_Radius_Value makes.
                light->light_type = SPOT_LIGHT;
                light->radius = SPOTLIGHT_RADIUS_COSINE;
                light->falloff = SPOTLIGHT_FALLOFF_COSINE;
                light->tightness = 0.0;
                continue;
            case CYLINDER_TOKEN:
                light->light_type = CYLINDER_LIGHT;
                // A cylinder light sends its rays in parallel, which also allows point_at for it.
                // Its radius and falloff are lengths, not cosines.
                light->parallel = 1;
                light->radius = 0.75;
                light->falloff = 1.0;
                light->tightness = 0.0;
                continue;
            case SHADOWLESS_TOKEN: light->light_type = SHADOWLESS_LIGHT; continue;
            case PARALLEL_TOKEN: light->parallel = 1; continue;
            case RADIUS_TOKEN:
                Require_Aimed_Light(light, "radius", false);
                light->radius = Light_Radius_Value(light, Parse_Float());
                continue;
            case FALLOFF_TOKEN:
                Require_Aimed_Light(light, "falloff", false);
                light->falloff = Light_Radius_Value(light, Parse_Float());
                continue;
            case TIGHTNESS_TOKEN:
                Require_Aimed_Light(light, "tightness", false);
                light->tightness = Parse_Float();
                continue;
            case POINT_AT_TOKEN:
                Require_Aimed_Light(light, "point_at", true);
                light->point_at = Parse_Vector();
                continue;
            case AREA_LIGHT_TOKEN:
                light->area_light = 1;
                light->axis1 = Parse_Vector();
                Skip_Optional_Comma();
                light->axis2 = Parse_Vector();
                Skip_Optional_Comma();
                {
                    // Both sizes are read into locals first. An error between them then leaves the
                    // old grid with its old sizes, which Free_Area_Light_Grid needs to release it.
                    // The old grid goes before the new sizes are stored.
                    const int size1 = Int_Of_Whole_Part(Parse_Float());
                    Skip_Optional_Comma();
                    const int size2 = Int_Of_Whole_Part(Parse_Float());
                    // A second area_light replaces the first grid.
                    Free_Area_Light_Grid(light);
                    light->area_size1 = size1;
                    light->area_size2 = size2;
                    light->area_grid = Create_Area_Light_Grid(size1, size2);
                }
                continue;
            case ADAPTIVE_TOKEN: light->adaptive = Int_Of_Whole_Part(Parse_Float()); continue;
            case JITTER_TOKEN: light->jitter = 1; continue;
            case ORIENT_TOKEN:
                light->orient = 1;
                // The warning looks at what has been read so far, so it also appears when
                // area_light follows later in the statement.
                if (!light->area_light) Warning(0, "Orient only affects area_light");
                continue;
            case CIRCULAR_TOKEN:
                light->circular = 1;
                if (!light->area_light) Warning(0, "Circular only affects area_light");
                continue;
            case FADE_DISTANCE_TOKEN: light->fade_distance = Parse_Float(); continue;
            case FADE_POWER_TOKEN: light->fade_power = Parse_Float(); continue;
            case MEDIA_ATTENUATION_TOKEN: light->media_attenuation = Optional_Float(1.0) > 0.0 ? 1 : 0; continue;
            case MEDIA_INTERACTION_TOKEN: light->media_interaction = Optional_Float(1.0) > 0.0 ? 1 : 0; continue;
            case COLOUR_MAP_TOKEN: {
                // The new map is read before the old one is destroyed, so a fatal error in it
                // leaves the light with a valid map.
                Blend_Map* map = Parse_Color_Map();
                Destroy_Blend_Map(light->colour_map);
                light->colour_map = map;
                // The light's plain colour becomes the sum of the map's colours, each weighted
                // with its entry's value. Two entries of value 0.5 with red 1 and red 0 give a red
                // of 0.5. A colour given at the start of the statement is replaced.
                Colour sum{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                for (int i = 0; i < map->Number_Of_Entries; i++) {
                    const Blend_Map_Entry& entry = map->Entries[i];
                    sum.Red += entry.Value * entry.Vals.Colour_Value.Red;
                    sum.Green += entry.Value * entry.Vals.Colour_Value.Green;
                    sum.Blue += entry.Value * entry.Vals.Colour_Value.Blue;
                }
                light->colour = sum;
                continue;
            }
            case LOOKS_LIKE_TOKEN:
                if (light->looks_like != nullptr) Error("Only one looks_like allowed per light_source.");
                light->looks_like = Parse_Light_Shape(light, true);
                light->looks_like->Flags |= FLAG_NO_SHADOW;
                // The light takes on the marks of its shape, so that a CSG around the light is
                // informed about patches and textures inside it.
                light->Type |= light->looks_like->Type & (KIND_PATCH | KIND_TEXTURED);
                continue;
            case PROJECTED_THROUGH_TOKEN:
                if (light->projected_through != nullptr)
                    Error("Only one projected through allowed per light_source.");
                light->projected_through = Parse_Light_Shape(light, false);
                continue;
            case PHOTONS_TOKEN:
                Parse_Light_Photons(light);
                continue;
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
    // Computed after the loop, because point_at may be given in any place and transformations move
    // both points.
    light->direction = VSub(light->point_at, light->centre);
    const double length = VLength(light->direction);
    // A light whose target is its own position keeps the zero vector, as dividing by its length
    // would give NaN.
    if (length > ZERO_TOLERANCE) light->direction = VScale(light->direction, 1.0 / length);
    // Checked here and not at the keyword, since circular may be written before area_light. A
    // circle needs at least two samples each way to have an extent on both axes.
    if (light->circular && !(light->area_size1 > 1 && light->area_size2 > 1))
        Error("Circular area light must have more than 1 point per axis");
    return shape.Release();
}

Object* Parse_Light_Group() {
    Expect_Open_Brace();
    // A light group is a union with an extra mark. It does not use Parse_Object_Modifiers: just
    // transformations, photons and global_lights are accepted after its objects.
    CSG* group = Create_CSG_Union();
    Object_Under_Construction shape(group);
    group->Type |= KIND_LIGHT_GROUP;
    group->Flags |= FLAG_NO_GLOBAL_LIGHTS;
    for (Object* child; (child = Parse_Object_Statement()) != nullptr;) {
        // Sends the light to the separate list of group lights in Finish_Light_Source, so it does
        // not join the lights that shine on the whole scene.
        if (child->Type & KIND_LIGHT_SOURCE) child->Type |= KIND_LIGHT_GROUP_LIGHT;
        child->Type |= KIND_CSG_CHILD;
        Prepend_Object(child, &group->Children);
    }
    // Needs the complete list of children, and so follows the loop.
    Link_Light_Group(group);
    Compute_CSG_BBox(group);
    for (;;) {
        Read_Token();
        if (Parse_Object_Transformation(group)) continue;
        if (Current_Token.Token_Class == PHOTONS_TOKEN) {
            Parse_Object_Photons(group);
            continue;
        }
        if (Current_Token.Token_Class == GLOBAL_LIGHTS_TOKEN) {
            // The flag is stored in the negative: a group starts without the scene's global
            // lights, and global_lights on clears the bit.
            if (Optional_Float(1.0) > 0.5)
                group->Flags &= ~FLAG_NO_GLOBAL_LIGHTS;
            else
                group->Flags |= FLAG_NO_GLOBAL_LIGHTS;
            continue;
        }
        break;
    }
    Push_Back_Token();
    // Passed down at the very end, when the last global_lights switch is known. The children's bit
    // is first cleared and then set from the group; children with a setting of their own are
    // skipped.
    Update_CSG_Child_Flags(group, group->Flags & FLAG_NO_GLOBAL_LIGHTS, FLAG_NO_GLOBAL_LIGHTS,
                           FLAG_NO_GLOBAL_LIGHTS_SET);
    Expect_Close_Brace();
    return shape.Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Swept and patch shapes: prism, lathe, surface of revolution, sphere sweep,
// bicubic patch. Each reads its point list into a temporary array, checks
// the count before allocating it, and hands the points to the shape's builder.

namespace {

// A point count from the scene, truncated.
int Parse_Point_Count() {
    // The comma skipped here is the one between the shape's earlier parameters and the count.
    Skip_Optional_Comma();
    return Int_Of_Whole_Part(Parse_Float());
}

// Reads count 2-term points into the list, then gives it all its room (the
// entries past the points zeroed). The list frees the points however the
// statement ends.
void Parse_UV_Points(Declared_Entries<UV_Vector>& points, int count) {
    // The count has been checked by the caller against the smallest number its spline type needs.
    for (int i = 0; i < count; i++) {
        Skip_Optional_Comma();
        points.Next() = Parse_UV_Vector();
    }
    points.Fill_Room();
}

// A spline keyword of prism and lathe: its kind, or 0 for another token.
int Spline_Kind_Of_Token(int token_class) {
    // The result 0 ends the keyword loops of the callers, so the spline kinds have to be different
    // from 0.
    switch (token_class) {
        case LINEAR_SPLINE_TOKEN: return LINEAR_SPLINE;
        case QUADRATIC_SPLINE_TOKEN: return QUADRATIC_SPLINE;
        case CUBIC_SPLINE_TOKEN: return CUBIC_SPLINE;
        case BEZIER_SPLINE_TOKEN: return BEZIER_SPLINE;
        default: return 0;
    }
}

// Counts of 0 or a negative multiple of four leave no segment.
bool Valid_Bezier_Count(int count) { return count >= 4 && count % 4 == 0; }

Object* Parse_Lathe() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Lathe* lathe = Create_Lathe();
    Object_Under_Construction shape(lathe);
    // Keywords may repeat, and the last one counts. The variable declared in the condition ends
    // the loop on the first token that is no spline keyword, which is then the start of the count.
    for (Read_Token(); int kind = Spline_Kind_Of_Token(Current_Token.Token_Class); Read_Token())
        lathe->Spline_Type = kind;
    Push_Back_Token();
    const int count = Parse_Point_Count();
    // The smallest counts follow from the spline: a straight piece needs two points, a quadratic
    // one a control point more, a cubic one two more. Bezier pieces bring four points of their own
    // each. The kind is known by now, as its keywords come before the count.
    switch (lathe->Spline_Type) {
        case LINEAR_SPLINE:
            if (count < 2) Error("Lathe with linear splines must have at least two points.");
            break;
        case QUADRATIC_SPLINE:
            if (count < 3) Error("Lathe with quadratic splines must have at least three points.");
            break;
        case CUBIC_SPLINE:
            if (count < 4) Error("Lathe with cubic splines must have at least four points.");
            break;
        case BEZIER_SPLINE:
            if (!Valid_Bezier_Count(count)) Error("Lathe with Bezier splines must have four points per segment.");
            break;
    }
    lathe->Number = count;
    Declared_Entries<UV_Vector> points(count, "temporary lathe points");
    Parse_UV_Points(points, count);
    // The distance from the axis must not be negative. The first and the last point are left out
    // of the test: in splines with control points these lie at the ends and are not on the curve.
    for (int i = 1; i < count - 1; i++)
        if (points.Get()[i][0] < 0.0) Error("Incorrect point in lathe.");
    Compute_Lathe(lathe, points.Get());
    Compute_Lathe_BBox(lathe);
    return Finish_Shape(shape);
}

bool Same_UV_Point(const UV_Vector& a, const UV_Vector& b) {
    return std::fabs(a[0] - b[0]) <= 1e-10 && std::fabs(a[1] - b[1]) <= 1e-10;
}

// Whether the prism's outline ends closed; for an open linear outline the
// index of its sub-outline's first point goes to open_first.
bool Prism_Outline_Closed(int spline_type, const UV_Vector* p, int count, int& open_first) {
    switch (spline_type) {
        case LINEAR_SPLINE: {
            // With 5 points and p[4] equal to p[0] the match falls on the last point, and the
            // outline is closed. When the match comes earlier, it ends one sub-outline, and the
            // point after it starts the next one.
            int first = 0;
            for (int i = 1; i < count; i++) {
                if (Same_UV_Point(p[i], p[first])) {
                    if (i == count - 1) return true;
                    first = i + 1;
                    i++;  // the next point opens the next sub-outline
                }
            }
            open_first = first;
            return first >= count;
        }
        case QUADRATIC_SPLINE:
        case CUBIC_SPLINE: {
            // Control point, first point, ...; a cubic closing point is
            // followed by one more control point.
            const int trailing = spline_type == CUBIC_SPLINE ? 1 : 0;
            // Point 0 is a control point, so the comparison starts with point 1. A quadratic
            // outline of 5 points is closed when p[4] equals p[1]. A cubic one of 6 points has the
            // same match at p[4], followed by the control point p[5].
            int first = 1;
            for (int i = first + 1; i < count; i++) {
                if (Same_UV_Point(p[i], p[first])) {
                    if (i + trailing == count - 1) return true;
                    i += trailing + 1;  // the next sub-outline's control point
                    first = i + 1;
                    i = first;
                }
            }
            return false;
        }
        case BEZIER_SPLINE: {
            int first = 0;
            // A segment joins the one before when its first point repeats that one's last. Where
            // it does not, a new sub-outline begins there, and the one just ended must have come
            // back to its own first point.
            for (int segment = 4; segment < count; segment += 4) {
                if (!Same_UV_Point(p[segment], p[segment - 1])) {
                    if (!Same_UV_Point(p[segment - 1], p[first])) return false;
                    first = segment;
                }
            }
            // The test inside the loop covers the sub-outlines before the last; the last one ends
            // with the list and is checked here.
            return Same_UV_Point(p[count - 1], p[first]);
        }
        default:
            return true;
    }
}

Object* Parse_Prism() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Prism* prism = Create_Prism();
    Object_Under_Construction shape(prism);
    // Spline and sweep keywords may be mixed in any order before the heights, and the last of each
    // kind counts.
    for (Read_Token();; Read_Token()) {
        if (int kind = Spline_Kind_Of_Token(Current_Token.Token_Class)) prism->Spline_Type = kind;
        else if (Current_Token.Token_Class == LINEAR_SWEEP_TOKEN) prism->Sweep_Type = LINEAR_SWEEP;
        else if (Current_Token.Token_Class == CONIC_SWEEP_TOKEN) prism->Sweep_Type = CONIC_SWEEP;
        else break;
    }
    Push_Back_Token();
    prism->Height1 = Parse_Float();
    Skip_Optional_Comma();
    prism->Height2 = Parse_Float();
    // Height1 is the lower end from here on, whichever order the scene used.
    if (prism->Height1 > prism->Height2) std::swap(prism->Height1, prism->Height2);
    const int count = Parse_Point_Count();
    switch (prism->Spline_Type) {
        case LINEAR_SPLINE:
            if (count < 3) Error("Prism with linear splines must have at least three points.");
            break;
        case QUADRATIC_SPLINE:
            if (count < 5) Error("Prism with quadratic splines must have at least five points.");
            break;
        case CUBIC_SPLINE:
            if (count < 6) Error("Prism with cubic splines must have at least six points.");
            break;
        case BEZIER_SPLINE:
            if (!Valid_Bezier_Count(count)) Error("Prism with Bezier splines must have four points per segment.");
            break;
    }
    // One slot more than points are read. Parse_UV_Points zeroes it, and an open linear outline
    // gets its closing point there, so the list need not grow afterwards.
    Declared_Entries<UV_Vector> points(count + 1LL, "temporary prism points");
    Parse_UV_Points(points, count);
    Read_Token();
    if (Current_Token.Token_Class == OPEN_TOKEN) prism->Flags &= ~FLAG_CLOSED;
    else Push_Back_Token();
    prism->Number = count;
    int open_first = 0;
    // Straight outlines can be closed by repeating a point, so that is done with a warning. For
    // curves a repeated point would also need fitting control points, so the prism is marked as
    // degenerate and keeps its place in the scene.
    if (!Prism_Outline_Closed(prism->Spline_Type, points.Get(), count, open_first)) {
        if (prism->Spline_Type == LINEAR_SPLINE) {
            // The outline closes at the start of its own sub-outline and not at point 0, which may
            // belong to another one.
            points.Get()[count] = points.Get()[open_first];
            prism->Number = count + 1;
            Warning(0, "Linear prism not closed. Closing it.");
        } else {
            prism->Flags |= FLAG_DEGENERATE;
            Warning(0, "Prism not closed. Ignoring it.");
        }
    }
    Compute_Prism(prism, points.Get());
    Compute_Prism_BBox(prism);
    return Finish_Shape(shape);
}

Object* Parse_Sor() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Sor* sor = Create_Sor();
    Object_Under_Construction shape(sor);
    const int count = Int_Of_Whole_Part(Parse_Float());
    // The first and the last point just shape the curve, so four points are the least that leave
    // one piece.
    if (count < 4) Error("Surface of revolution must have at least four points.");
    Declared_Entries<UV_Vector> points(count, "temporary surface of revolution points");
    Parse_UV_Points(points, count);
    const UV_Vector* p = points.Get();
    for (int i = 0; i < count; i++) {
        // The radius may not be negative in any point. The heights must rise strictly among the
        // inner points: index 2 up to count - 2 are compared with the point before, while the two
        // outer points may lie at any height.
        if (p[i][0] < 0.0 || (i > 1 && i < count - 1 && p[i][1] <= p[i - 1][1]))
            Error("Incorrect point in surface of revolution.");
    }
    Read_Token();
    if (Current_Token.Token_Class == OPEN_TOKEN) sor->Flags &= ~FLAG_CLOSED;
    else Push_Back_Token();
    // The number of pieces, not of points: 4 points give 1 and 6 points give 3, since the outer
    // two are control points.
    sor->Number = count - 3;
    Compute_Sor(sor, points.Get());
    Compute_Sor_BBox(sor);
    return Finish_Shape(shape);
}

Object* Parse_Sphere_Sweep() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Sphere_Sweep* sweep = Create_Sphere_Sweep();
    Object_Under_Construction shape(sweep);
    Read_Token();
    // A token that is no spline keyword goes back, and the interpolation keeps the value
    // SWEEP_UNSET, which the line after the switch turns into the error. The kind has no default.
    switch (Current_Token.Token_Class) {
        case LINEAR_SPLINE_TOKEN: sweep->Interpolation = SWEEP_LINEAR; break;
        case CUBIC_SPLINE_TOKEN: sweep->Interpolation = SWEEP_CATMULL_ROM; break;
        case B_SPLINE_TOKEN: sweep->Interpolation = SWEEP_B_SPLINE; break;
        default: Push_Back_Token(); break;
    }
    if (sweep->Interpolation == SWEEP_UNSET) Error("Invalid type of interpolation.");
    const int count = Parse_Point_Count();
    // A linear sweep connects neighbouring spheres, and the curved kinds need four for one piece.
    if (count < (sweep->Interpolation == SWEEP_LINEAR ? 2 : 4))
        Error("Sphere sweep needs at least 2 spheres for linear_spline and 4 for cubic_spline or b_spline.");
    Declared_Entries<Sphere_Sweep_Sphere> spheres(count, "sphere sweep modeling spheres");
    for (int i = 0; i < count; i++) {
        Skip_Optional_Comma();
        Sphere_Sweep_Sphere& sphere = spheres.Next();
        sphere.Centre = Parse_Vector();
        Skip_Optional_Comma();
        sphere.Radius = Parse_Float();
    }
    // The sweep takes over the block itself, without copying, and the count is taken from the
    // local, as Release resets the list.
    sweep->Modeling_Spheres = spheres.Release();
    sweep->Modeling_Sphere_Count = count;
    // The tolerance stands between the spheres and the modifiers and must be set before the sweep
    // is computed below.
    Read_Token();
    if (Current_Token.Token_Class == TOLERANCE_TOKEN) sweep->Depth_Tolerance = Parse_Float();
    else Push_Back_Token();
    Compute_Sphere_Sweep(sweep);
    Compute_Sphere_Sweep_BBox(sweep);
    return Finish_Shape(shape);
}

Object* Parse_Bicubic_Patch() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Bicubic_Patch* patch = Create_Bicubic_Patch();
    Object_Under_Construction shape(patch);
    // Two grammars meet here. Keywords may come in any order and repeat; a bare number as the
    // first token selects the older form with its fixed order of type, flatness and steps. Either
    // way the sixteen control points follow.
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case TYPE_TOKEN: patch->Patch_Type = Int_Of_Whole_Part(Parse_Float()); break;
            case U_STEPS_TOKEN: patch->U_Steps = Int_Of_Whole_Part(Parse_Float()); break;
            case V_STEPS_TOKEN: patch->V_Steps = Int_Of_Whole_Part(Parse_Float()); break;
            case FLATNESS_TOKEN: patch->Flatness = Parse_Float(); break;
            case ACCURACY_TOKEN: patch->Accuracy = Parse_Float(); break;
            // The uv corners end the parameter list, so type, steps, flatness and accuracy have to
            // be given before them.
            case UV_VECTORS_TOKEN:
                for (int i = 0; i < 4; i++) {
                    Skip_Optional_Comma();
                    patch->UV_Corners[i] = Parse_UV_Vector();
                }
                more = false;
                break;
            default:
                // Pushing a token back leaves Current_Token as it is, so its class can still be
                // asked for in the test below.
                Push_Back_Token();
                more = false;
                if (Is_Float_Start(Current_Token.Token_Class)) {
                    Warning(150, "Should use keywords for bicubic parameters.");
                    patch->Patch_Type = Int_Of_Whole_Part(Parse_Float());
                    Skip_Optional_Comma();
                    // In the older form a flatness number was written for types 2 and 3 alone. For
                    // other types the next number already belongs to the steps.
                    if (patch->Patch_Type == 2 || patch->Patch_Type == 3) {
                        patch->Flatness = Parse_Float();
                        Skip_Optional_Comma();
                    } else {
                        patch->Flatness = 0.1;
                    }
                    patch->U_Steps = Int_Of_Whole_Part(Parse_Float());
                    Skip_Optional_Comma();
                    patch->V_Steps = Int_Of_Whole_Part(Parse_Float());
                }
                break;
        }
    }
    // Types above 1 are accepted from older scenes and treated as 1. This follows the reading
    // loop, since the original type decides above whether a flatness is read.
    if (patch->Patch_Type > 1) {
        patch->Patch_Type = 1;
        Warning(0, "Patch type no longer supported. Using type 1.");
    }
    if (patch->Patch_Type < 0) Error("Undefined bicubic patch type.");
    // Each step doubles the sub-patches a ray may meet and a tree holds.
    const long long halvings = static_cast<long long>(std::max(patch->U_Steps, 0)) +
                               std::max(patch->V_Steps, 0);
    // Tested before the patch is precomputed. The sum is taken in 64 bits from steps raised to at
    // least 0, so that neither huge nor negative values can distort it: steps of 3 and 4 give 7
    // halvings, that is 128 pieces.
    if (halvings > BEZIER_MAX_HALVINGS)
        Error("bicubic_patch u_steps %d and v_steps %d cut the patch into 2^%lld pieces; "
              "u_steps + v_steps may be at most %d.",
              patch->U_Steps, patch->V_Steps, halvings, BEZIER_MAX_HALVINGS);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            Skip_Optional_Comma();
            patch->Control_Points[i][j] = Parse_Vector();
        }
    // Depends on the type, the steps and the control points, so it runs after the last of them has
    // been read.
    Precompute_Bicubic_Patch(patch);
    Compute_Bicubic_Patch_BBox(patch);
    return Finish_Shape(shape);
}

}  // namespace

// ---------------------------------------------------------------------------
// Mesh statements: "mesh" collects triangles through the mesh's hash tables,
// "mesh2" reads indexed arrays; both end in the shared Mesh_Data.

namespace {

// An engine array of count entries, or null for none.
template <class T>
T* Allocate_Entries(int32_t count, const char* description) {
    // Null for a count of 0 lets a mesh without normals or textures keep empty fields; code that
    // uses such an array has to look at its count first.
    if (count <= 0) return nullptr;
    return static_cast<T*>(VYR_CALLOC(count, static_cast<int>(sizeof(T)), description));
}

template <class T>
T* Exact_Copy(const T* array, int32_t count, const char* description) {
    // Gives the mesh a block of exactly the used size, while the collecting arrays may have spare
    // room at their end.
    T* copy = Allocate_Entries<T>(count, description);
    for (int32_t i = 0; i < count; i++) copy[i] = array[i];
    return copy;
}

// The growing arrays, hash tables and texture references of a mesh under
// construction; whatever is left is freed however the statement ends.
struct Mesh_Collection {
    // Used is the number of valid entries and Size the room in the array. The Add_Mesh functions
    // receive both by name together with the array, so they can grow it and move it.
    int32_t Normals_Used = 0, Normals_Size = 256;
    int32_t Textures_Used = 0, Textures_Size = 16;
    int32_t Triangles_Used = 0, Triangles_Size = 256;
    int32_t Vertices_Used = 0, Vertices_Size = 256;
    int32_t UVs_Used = 0, UVs_Size = 256;
    Float_Vector* Normals;
    Texture** Textures;
    Mesh_Triangle* Triangles;
    Float_Vector* Vertices;
    UV_Vector* UVs;

    // The arrays exist before the hash tables are created, and the destructor takes them down in
    // the opposite order.
    Mesh_Collection() {
        const char* description = "temporary triangle mesh data";
        Normals = Allocate_Entries<Float_Vector>(Normals_Size, description);
        Textures = Allocate_Entries<Texture*>(Textures_Size, description);
        Triangles = Allocate_Entries<Mesh_Triangle>(Triangles_Size, description);
        Vertices = Allocate_Entries<Float_Vector>(Vertices_Size, description);
        UVs = Allocate_Entries<UV_Vector>(UVs_Size, description);
        Create_Mesh_Hash_Tables();
    }
    ~Mesh_Collection() {
        Destroy_Mesh_Hash_Tables();
        // Releases the references that the collection holds. The finished mesh has made copies of
        // its own by then.
        for (int32_t i = 0; i < Textures_Used; i++) Destroy_Textures(Textures[i]);
        VYR_FREE(Normals);
        VYR_FREE(Textures);
        VYR_FREE(Triangles);
        VYR_FREE(Vertices);
        VYR_FREE(UVs);
    }
    Mesh_Collection(const Mesh_Collection&) = delete;
    Mesh_Collection& operator=(const Mesh_Collection&) = delete;

    // Returns a slot that has been reset. The pointer holds until the next call, which may move
    // the array.
    Mesh_Triangle* New_Triangle() {
        if (Triangles_Used >= Triangles_Size) {
            // The size is doubled below, and above this value the doubled number would no longer
            // fit into 32 bits.
            if (Triangles_Size > 0x3ffffffe) Error("Too many triangles in triangle mesh.");
            // Taken as a long and compared with INT_MAX, because the allocator's size argument is
            // an int and a larger number would be cut on the way.
            const long bytes = 2L * Triangles_Size * static_cast<long>(sizeof(Mesh_Triangle));
            if (bytes > INT_MAX) Out_Of_Memory_Error("temporary triangle mesh data", bytes);
            Triangles = static_cast<Mesh_Triangle*>(
                VYR_REALLOC(Triangles, static_cast<int>(bytes), "temporary triangle mesh data"));
            Triangles_Size *= 2;
        }
        Mesh_Triangle* triangle = &Triangles[Triangles_Used++];
        Reset_Mesh_Triangle(triangle);
        return triangle;
    }
};

// "uv_vectors" and three uv pairs, or 0,0 for each and false.
bool Parse_UV_Vectors(UV_Vector& uv1, UV_Vector& uv2, UV_Vector& uv3) {
    // The word is optional in the statement. Without it the three uv pairs are zero, so the caller
    // can store them without asking whether they were given.
    Read_Token();
    if (Current_Token.Token_Class != UV_VECTORS_TOKEN) {
        Push_Back_Token();
        uv1 = uv2 = uv3 = UV_Vector{0.0, 0.0};
        return false;
    }
    uv1 = Parse_UV_Vector();
    Skip_Optional_Comma();
    uv2 = Parse_UV_Vector();
    Skip_Optional_Comma();
    uv3 = Parse_UV_Vector();
    return true;
}

Texture* Parse_Texture_Identifier() {
    Read_Token();
    // The pointer belongs to the identifier: it is not copied here and must not be freed by the
    // caller.
    if (Current_Token.Token_Class != TEXTURE_IDENTIFIER_TOKEN) Report_Expected("texture identifier");
    return static_cast<Texture*>(Current_Token.Data);
}

// The textures of one mesh triangle, borrowed from their identifiers: the
// triangle's texture, and the other corners' from a "texture_list".
Texture* Parse_Mesh_Texture(Texture*& second, Texture*& third) {
    // Null when the triangle names no texture. A single texture leaves second and third null, and
    // the caller takes that as one texture for the whole triangle. Should several blocks follow
    // one another, the last value of each variable counts.
    Texture* texture = nullptr;
    second = third = nullptr;
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == TEXTURE_TOKEN) {
            Expect_Open_Brace();
            texture = Parse_Texture_Identifier();
            Expect_Close_Brace();
        } else if (Current_Token.Token_Class == TEXTURE_LIST_TOKEN) {
            Expect_Open_Brace();
            texture = Parse_Texture_Identifier();
            Skip_Optional_Comma();
            second = Parse_Texture_Identifier();
            Skip_Optional_Comma();
            third = Parse_Texture_Identifier();
            Expect_Close_Brace();
        } else {
            Push_Back_Token();
            return texture;
        }
    }
}

// The rest of a triangle after its corners (and normals): uv vectors,
// textures and "}". A degenerate one is read and dropped.
void Finish_Mesh_Triangle(Mesh_Collection& c, Vector P[3], const Vector* normals) {
    // Reads everything up to the closing brace before the triangle is judged, so a dropped
    // triangle leaves the token stream in the right place for the next one.
    UV_Vector uv[3];
    Parse_UV_Vectors(uv[0], uv[1], uv[2]);
    Texture* second;
    Texture* third;
    Texture* texture = Parse_Mesh_Texture(second, third);
    // A triangle without area or with a zero normal is left out of the mesh without an error.
    // Parse_Mesh replaces zero normals beforehand, so for its triangles the area usually decides.
    bool dropped = Triangle_Is_Degenerate(P[0], P[1], P[2]) != 0;
    if (normals != nullptr)
        for (int k = 0; k < 3; k++)
            if (VLength(normals[k]) == 0.0) dropped = true;
    if (!dropped) {
        Mesh_Triangle* triangle = c.New_Triangle();
        for (int k = 0; k < 3; k++) {
            // Vertices, uv pairs, textures and normals are stored once and referred to by index,
            // which lets neighbouring triangles share them.
            triangle->Vertex_Index[k] = Add_Mesh_Vertex(c.Vertices_Used, c.Vertices_Size, c.Vertices, P[k]);
            triangle->UV_Index[k] = Add_Mesh_UV(c.UVs_Used, c.UVs_Size, c.UVs, uv[k]);
        }
        triangle->Texture_Index[0] = Add_Mesh_Texture(c.Textures_Used, c.Textures_Size, c.Textures, texture);
        if (second != nullptr) {
            triangle->Texture_Index[1] = Add_Mesh_Texture(c.Textures_Used, c.Textures_Size, c.Textures, second);
            triangle->Texture_Index[2] = Add_Mesh_Texture(c.Textures_Used, c.Textures_Size, c.Textures, third);
            triangle->Flags |= MESH_TRIANGLE_CORNER_TEXTURES;
        }
        int smooth = 0;
        // Corner normals are stored just when they differ. If all three point the same way,
        // interpolation would give the same normal everywhere, and the triangle is kept as a flat
        // one. The limit applies to the squared distance of the unit normals.
        if (normals != nullptr) {
            Vector n[3];
            for (int k = 0; k < 3; k++) n[k] = VNormalize(normals[k]);
            if (VLengthSqr(VSub(n[0], n[1])) > 1e-10 || VLengthSqr(VSub(n[0], n[2])) > 1e-10) {
                for (int k = 0; k < 3; k++)
                    triangle->Corner_Normal_Index[k] =
                        Add_Mesh_Normal(c.Normals_Used, c.Normals_Size, c.Normals, n[k]);
                smooth = 1;
            }
        }
        Vector normal;
        // Computes the triangle's plane and returns its face normal, which is stored for flat and
        // smooth triangles alike.
        Compute_Mesh_Triangle(triangle, smooth, P[0], P[1], P[2], normal);
        triangle->Normal_Index = Add_Mesh_Normal(c.Normals_Used, c.Normals_Size, c.Normals, normal);
    }
    Expect_Close_Brace();
}

bool Below_Zero_Tolerance(const Vector& v) {
    return std::fabs(v.x) < 1e-10 && std::fabs(v.y) < 1e-10 && std::fabs(v.z) < 1e-10;
}

// A zero normal becomes +x, with the warning given once per mesh.
Vector Mesh_Normal_Or_X(const Vector& normal, bool& warned, const char* warning) {
    // The warning flag belongs to the caller and lives as long as one mesh statement, so a mesh
    // with thousands of zero normals warns once.
    if (!Below_Zero_Tolerance(normal)) return normal;
    if (!warned) Warning(0, "%s", warning);
    warned = true;
    return Vector{1.0, 0.0, 0.0};
}

// The inside vector and the texture marks of a mesh whose data and
// textures are in place: every triangle textured marks the mesh textured.
void Finish_Mesh_Data(Mesh* mesh, Mesh_Data* data, const Vector& inside_vector) {
    data->References = 1;
    data->Tree = nullptr;
    data->Inside_Vector = Vector{0.0, 0.0, 0.0};
    // From here the mesh owns the data. Number_Of_Textures and the triangles have to be in place
    // already, as the marks below are derived from them.
    mesh->Data = data;
    // A zero vector means that no inside was given. Otherwise the direction is stored with length
    // 1, and Parse_CSG then accepts the mesh in an intersection.
    if (!Below_Zero_Tolerance(inside_vector)) {
        data->Inside_Vector = VNormalize(inside_vector);
        mesh->Has_Inside_Vector = 1;
    } else {
        mesh->Has_Inside_Vector = 0;
    }
    if (mesh->Number_Of_Textures > 0) mesh->Flags |= FLAG_MULTI_TEXTURE;
    // One triangle without a texture of its own is enough to leave the mesh unmarked, so that
    // Finish_Parsed_Object can supply a texture for it.
    bool all_textured = true;
    for (int32_t i = 0; i < data->Number_Of_Triangles; i++)
        if (data->Triangles[i].Texture_Index[0] < 0) all_textured = false;
    if (all_textured) mesh->Type |= KIND_TEXTURED;
}

Mesh_Data* New_Mesh_Data() {
    Mesh_Data* data = static_cast<Mesh_Data*>(VYR_MALLOC(sizeof(Mesh_Data), "triangle mesh data"));
    // The zeroed record has null arrays and zero counts, so a statement that fails half-way leaves
    // a state in which the unread parts are empty.
    std::memset(static_cast<void*>(data), 0, sizeof(Mesh_Data));
    data->References = 1;
    return data;
}

Object* Parse_Mesh() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Mesh* mesh = Create_Mesh();
    // The collection below is declared after the owner of the mesh and so is released before it
    // when an error leaves the function.
    Object_Under_Construction shape(mesh);
    Mesh_Collection c;
    Vector inside_vector{0.0, 0.0, 0.0};
    bool warned = false;
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case TRIANGLE_TOKEN: {
                Expect_Open_Brace();
                Vector P[3];
                for (int k = 0; k < 3; k++) {
                    if (k > 0) Skip_Optional_Comma();
                    P[k] = Parse_Vector();
                }
                Finish_Mesh_Triangle(c, P, nullptr);
                break;
            }
            case SMOOTH_TRIANGLE_TOKEN: {
                Expect_Open_Brace();
                Vector P[3], N[3];
                for (int k = 0; k < 3; k++) {
                    if (k > 0) Skip_Optional_Comma();
                    P[k] = Parse_Vector();
                    Skip_Optional_Comma();
                    // Replaced before the triangle is finished, so a zero normal turns into the x
                    // direction and does not cause the triangle to be dropped.
                    N[k] = Mesh_Normal_Or_X(Parse_Vector(), warned,
                                            "Normal vector in mesh cannot be zero - changing it to <1,0,0>.");
                }
                Finish_Mesh_Triangle(c, P, N);
                break;
            }
            case INSIDE_VECTOR_TOKEN:
                inside_vector = Parse_Vector();
                break;
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }
    // The tables are needed just while entries are being added. The collection's destructor calls
    // this again, so the function has to accept that the tables are already gone.
    Destroy_Mesh_Hash_Tables();
    // Triangles that were dropped as degenerate do not count, so a mesh made up of nothing else
    // ends here as well.
    if (c.Triangles_Used == 0) Error("No triangles in triangle mesh.");

    Mesh_Data* data = New_Mesh_Data();
    // Stored at once, so that an error while the arrays are copied finds the data in the mesh's
    // ownership.
    mesh->Data = data;
    const char* description = "triangle mesh data";
    data->Number_Of_Normals = c.Normals_Used;
    data->Normals = Exact_Copy(c.Normals, c.Normals_Used, description);
    data->Number_Of_Vertices = c.Vertices_Used;
    data->Vertices = Exact_Copy(c.Vertices, c.Vertices_Used, description);
    data->Number_Of_UVs = c.UVs_Used;
    data->UV_Coordinates = Exact_Copy(c.UVs, c.UVs_Used, description);
    data->Number_Of_Triangles = c.Triangles_Used;
    data->Triangles = Exact_Copy(c.Triangles, c.Triangles_Used, description);
    // Each mesh gets copies of the collected textures; the collection
    // releases its own references.
    mesh->Textures = Allocate_Entries<Texture*>(c.Textures_Used, description);
    // Number_Of_Textures goes up with each copy. If one of the calls fails, the mesh knows exactly
    // how many entries of the zeroed array are filled.
    for (int32_t i = 0; i < c.Textures_Used; i++) {
        mesh->Textures[i] = Copy_Textures(c.Textures[i]);
        mesh->Number_Of_Textures = i + 1;
        Post_Textures(mesh->Textures[i]);
    }
    Finish_Mesh_Data(mesh, data, inside_vector);
    // The box exists before the modifiers, which may transform or tighten it; the tree over the
    // triangles is built after them.
    Compute_Mesh_BBox(mesh);
    Parse_Object_Modifiers(mesh);
    Build_Mesh_BBox_Tree(mesh);
    return shape.Release();
}

// A mesh2 section's "{" and count, with the optional comma after it.
int32_t Parse_Section_Count() {
    // The number may come out as zero or negative. Each section decides for itself whether that is
    // an error or an empty list.
    Expect_Open_Brace();
    const int32_t count = Int_Of_Whole_Part(Parse_Float());
    Skip_Optional_Comma();
    return count;
}

// An index of a face, truncated, checked to lie in 0 up to limit.
int32_t Checked_Index(double value, int32_t limit, const char* message) {
    // Valid values are 0 to limit - 1. With a limit of 0, as for a mesh without textures, any
    // index is refused.
    const int32_t index = Int_Of_Whole_Part(value);
    if (index < 0 || index >= limit) Error("%s", message);
    return index;
}

Object* Parse_Mesh2() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Mesh* mesh = Create_Mesh();
    Object_Under_Construction shape(mesh);
    Mesh_Data* data = New_Mesh_Data();
    mesh->Data = data;  // the mesh frees what is stored here
    const char* description = "triangle mesh data";
    // The textures of the texture_list, freed however the statement ends.
    Declared_Entries<Texture*, Destroy_Textures> textures(description);
    bool normal_warned = false;
    // The sections before the faces may come in any order, and a repeated one replaces the
    // earlier. They are read first because the face indices are checked against their counts.
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case UV_VECTORS_TOKEN: {
                const int32_t count = Parse_Section_Count();
                // A count of zero or less makes an empty list: the loop does not run, and Release
                // gives null, which later leads to the single default uv pair.
                Declared_Entries<UV_Vector> uvs(count > 0 ? count : 0, description);
                for (int32_t i = 0; i < count; i++) {
                    uvs.Next() = Parse_UV_Vector();
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                // The old array is released once the new section is complete, closing brace
                // included. Count is read before Release, which resets it.
                if (data->UV_Coordinates != nullptr) VYR_FREE(data->UV_Coordinates);
                data->Number_Of_UVs = uvs.Count();
                data->UV_Coordinates = uvs.Release();
                break;
            }
            case VERTEX_VECTORS_TOKEN: {
                const int32_t count = Parse_Section_Count();
                if (count < 1) Error("No vertices in triangle mesh.");
                Declared_Entries<Float_Vector> vertices(count, description);
                for (int32_t i = 0; i < count; i++) {
                    // The positions are stored in single precision; the faces are later computed
                    // from these stored values and not from the numbers in the scene.
                    vertices.Next() = VToFloat(Parse_Vector());
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                if (data->Vertices != nullptr) VYR_FREE(data->Vertices);
                data->Vertices = vertices.Release();
                data->Number_Of_Vertices = count;
                break;
            }
            case NORMAL_VECTORS_TOKEN: {
                const int32_t count = Parse_Section_Count();
                Declared_Entries<Float_Vector> normals(count > 0 ? count : 0, description);
                for (int32_t i = 0; i < count; i++) {
                    // Normals are brought to length 1 here, because the comparison further down
                    // takes the distance between them as a measure of their angle.
                    const Vector normal = Mesh_Normal_Or_X(
                        Parse_Vector(), normal_warned,
                        "Normal vector in mesh2 cannot be zero - changing it to <1,0,0>.");
                    normals.Next() = VToFloat(VNormalize(normal));
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                if (data->Normals != nullptr) VYR_FREE(data->Normals);
                data->Number_Of_Normals = normals.Count();
                data->Normals = normals.Release();
                break;
            }
            case TEXTURE_LIST_TOKEN: {
                const int32_t count = Parse_Section_Count();
                // The list outlives this section, as the faces need its count, so its room is set
                // here and not in the constructor.
                textures.Set_Room(count > 0 ? count : 0);
                for (int32_t i = 0; i < count; i++) {
                    Read_Token();
                    if (Current_Token.Token_Class != TEXTURE_TOKEN) Report_Expected_Token(TEXTURE_TOKEN);
                    Expect_Open_Brace();
                    Texture*& texture = textures.Next();
                    // The slot already counts as an entry, so it gets a defined value before
                    // Parse_Texture can fail; the list's destructor would otherwise be handed
                    // whatever the memory held.
                    texture = nullptr;
                    texture = Parse_Texture();
                    Expect_Close_Brace();
                    Post_Textures(texture);
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                // The texture list is the last of the leading sections, and face_indices has to
                // follow it.
                more = false;
                break;
            }
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }
    // Without vertices no face index could be valid. The uv vectors are optional, and a mesh
    // without them gets one pair of zeros that its faces can refer to.
    if (data->Vertices == nullptr) Error("Vertex vectors not found in mesh2");
    if (data->UV_Coordinates == nullptr) {
        data->UV_Coordinates = Allocate_Entries<UV_Vector>(1, description);
        data->UV_Coordinates[0] = UV_Vector{0.0, 0.0};
        data->Number_Of_UVs = 1;
    }

    Read_Token();
    if (Current_Token.Token_Class != FACE_INDICES_TOKEN) Report_Expected_Token(FACE_INDICES_TOKEN);
    // One face is a vector of three vertex indices, followed by up to three texture indices.
    const int32_t faces = Parse_Section_Count();
    if (faces < 1) Error("No triangles in triangle mesh.");
    Declared_Entries<Mesh_Triangle> triangles(faces, description);
    for (int32_t i = 0; i < faces; i++) {
        Mesh_Triangle* triangle = &triangles.Next();
        Reset_Mesh_Triangle(triangle);
        const Vector v = Parse_Vector();
        for (int k = 0; k < 3; k++)
            triangle->Vertex_Index[k] =
                Checked_Index(v[k], data->Number_Of_Vertices, "Mesh face index out of range.");
        Skip_Optional_Comma();
        // A missing number ends the loop, as the next face begins with a vector and not with a
        // float. One index textures the whole face, and further ones belong to the other corners
        // and set the flag. Corners without a number keep the value that Reset_Mesh_Triangle gave
        // them.
        for (int k = 0; k < 3; k++) {
            Read_Token();
            const bool present = Is_Float_Start(Current_Token.Token_Class);
            Push_Back_Token();
            if (!present) break;
            triangle->Texture_Index[k] =
                Checked_Index(Parse_Float(), textures.Count(), "Texture index out of range in mesh2.");
            if (k > 0) triangle->Flags |= MESH_TRIANGLE_CORNER_TEXTURES;
            Skip_Optional_Comma();
        }
    }
    Expect_Close_Brace();
    // The triangles belong to the data from here on. The sections below fill in their normal and
    // uv indices in place.
    data->Triangles = triangles.Release();
    data->Number_Of_Triangles = faces;

    // Three states are needed: no section, a section for some of the faces, and one for all. A
    // section with a count of zero or less sets 0, which means flat faces and not a missing
    // section.
    int32_t faces_with_normals = -1;  // -1: no normal_indices section
    bool uv_indices_read = false;
    Vector inside_vector{0.0, 0.0, 0.0};
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case NORMAL_INDICES_TOKEN: {
                if (faces_with_normals >= 0) Error("Only one normal_indices section is allowed in mesh2");
                const int32_t count = Parse_Section_Count();
                // Fewer entries than faces are allowed, and the faces after them stay flat. The uv
                // section is stricter and needs one entry for each face.
                if (count > faces) Error("Number of normal indices cannot be more than the number of faces.");
                faces_with_normals = count < 0 ? 0 : count;
                for (int32_t i = 0; i < count; i++) {
                    const Vector v = Parse_Vector();
                    for (int k = 0; k < 3; k++)
                        data->Triangles[i].Corner_Normal_Index[k] =
                            Checked_Index(v[k], data->Number_Of_Normals, "Mesh normal index out of range.");
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                break;
            }
            case UV_INDICES_TOKEN: {
                if (uv_indices_read) Error("Only one uv_indices section is allowed in mesh2");
                uv_indices_read = true;
                const int32_t count = Parse_Section_Count();
                if (count != faces) Error("Number of uv indices must equal number of faces.");
                for (int32_t i = 0; i < count; i++) {
                    const Vector v = Parse_Vector();
                    for (int k = 0; k < 3; k++)
                        data->Triangles[i].UV_Index[k] =
                            Checked_Index(v[k], data->Number_Of_UVs, "Mesh UV index out of range.");
                    Skip_Optional_Comma();
                }
                Expect_Close_Brace();
                break;
            }
            case INSIDE_VECTOR_TOKEN:
                inside_vector = Parse_Vector();
                break;
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }

    // Without a section the indices are guessed from the counts: as many uv pairs as vertices
    // means that they belong together one to one, and a single pair serves the whole mesh. For 8
    // vertices and 5 pairs there is no reading, hence the error.
    if (!uv_indices_read) {
        if (data->Number_Of_UVs == data->Number_Of_Vertices) {
            for (int32_t i = 0; i < faces; i++)
                for (int k = 0; k < 3; k++) data->Triangles[i].UV_Index[k] = data->Triangles[i].Vertex_Index[k];
        } else if (data->Number_Of_UVs == 1) {
            for (int32_t i = 0; i < faces; i++)
                for (int k = 0; k < 3; k++) data->Triangles[i].UV_Index[k] = 0;
        } else {
            Error("Missing uv_indicies section in mesh2.");
        }
    }
    // The same rule for normals: equal counts let each corner use the normal of its vertex, and no
    // normals at all makes the faces flat. Any other count needs the section.
    if (faces_with_normals < 0) {
        if (data->Number_Of_Normals == data->Number_Of_Vertices) {
            for (int32_t i = 0; i < faces; i++)
                for (int k = 0; k < 3; k++)
                    data->Triangles[i].Corner_Normal_Index[k] = data->Triangles[i].Vertex_Index[k];
            faces_with_normals = faces;
        } else if (data->Number_Of_Normals == 0) {
            faces_with_normals = 0;
        } else {
            Error("Missing normal_indicies section in mesh2.");
        }
    }

    // One face normal per face after the given normals.
    const int32_t given_normals = data->Number_Of_Normals;
    if (static_cast<long>(given_normals) + faces > INT32_MAX) Error("Too many normals/vertices in mesh.");
    // The array is made anew with room for both parts. With 10 given normals and 4 faces, the face
    // normals take the places 10 to 13, and the indices stored in the corners stay valid because
    // the given ones keep their positions.
    Float_Vector* normals = Allocate_Entries<Float_Vector>(given_normals + faces, description);
    for (int32_t i = 0; i < given_normals; i++) normals[i] = data->Normals[i];
    if (data->Normals != nullptr) VYR_FREE(data->Normals);
    data->Normals = normals;
    data->Number_Of_Normals = given_normals + faces;
    for (int32_t i = 0; i < faces; i++) {
        Mesh_Triangle* triangle = &data->Triangles[i];
        Vector P[3];
        // Read from the stored float vertices, so that the computed planes agree with what the
        // mesh will use later.
        for (int k = 0; k < 3; k++) P[k] = VFromFloat(data->Vertices[triangle->Vertex_Index[k]]);
        int smooth = 0;
        // Faces past the normal_indices entries have no valid corner normals, so they must not be
        // looked up.
        if (i < faces_with_normals) {
            const Vector n0 = VFromFloat(normals[triangle->Corner_Normal_Index[0]]);
            const Vector n1 = VFromFloat(normals[triangle->Corner_Normal_Index[1]]);
            const Vector n2 = VFromFloat(normals[triangle->Corner_Normal_Index[2]]);
            // As in the mesh statement, corner normals that agree make the face flat. The limit is
            // on the squared distance.
            smooth = VLengthSqr(VSub(n0, n1)) > 1e-10 || VLengthSqr(VSub(n0, n2)) > 1e-10;
        }
        Vector normal;
        Compute_Mesh_Triangle(triangle, smooth, P[0], P[1], P[2], normal);
        if (smooth) triangle->Flags |= MESH_TRIANGLE_SMOOTH;
        triangle->Normal_Index = given_normals + i;
        normals[given_normals + i] = VToFloat(normal);
    }
    // Count is taken before Release resets it. The textures move into the mesh without being
    // copied.
    mesh->Number_Of_Textures = textures.Count();
    mesh->Textures = textures.Release();
    Finish_Mesh_Data(mesh, data, inside_vector);
    // The steps follow the order used in Parse_Mesh: data, box, modifiers, then the tree.
    Compute_Mesh_BBox(mesh);
    Parse_Object_Modifiers(mesh);
    Build_Mesh_BBox_Tree(mesh);
    return shape.Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Blob, height field, text and julia fractal statements.

namespace {

// Owns the blob's components until Build_Blob takes them.
class Blob_Components_Under_Construction {
public:
    Blob_Components_Under_Construction() = default;
    ~Blob_Components_Under_Construction() {
        // Releases components that have not been handed on, together with their textures and
        // transforms. The link is read before the component is freed.
        while (head_ != nullptr) {
            Blob_Component* next = head_->Next;
            Destroy_Textures(head_->Texture_List);
            Free_Transform(head_->Trans);
            VYR_FREE(head_);
            head_ = next;
        }
    }
    Blob_Components_Under_Construction(const Blob_Components_Under_Construction&) = delete;
    Blob_Components_Under_Construction& operator=(const Blob_Components_Under_Construction&) = delete;
    // A new component in front of the list.
    Blob_Component* Add() {
        // The component enters the list while it is still empty, so an error in one of its
        // parameters is covered by the destructor. The list runs from the last component to the
        // first.
        Blob_Component* component = Create_Blob_Component();
        component->Next = head_;
        head_ = component;
        count_++;
        return component;
    }
    Blob_Component* Head() const { return head_; }
    int Count() const { return count_; }
    // The count stays as it was, and just the list changes hands.
    Blob_Component* Release() {
        Blob_Component* head = head_;
        head_ = nullptr;
        return head;
    }

private:
    Blob_Component* head_ = nullptr;
    int count_ = 0;
};

// The modifiers of one blob component and its closing brace.
void Parse_Blob_Element_Modifiers(Blob_Component* component) {
    // The closing brace belongs to the component, so its loop does not reach modifiers of the
    // blob. A transformation acts on this component alone.
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN: case NORMAL_TOKEN: case FINISH_TOKEN:
                Parse_Texture_Items(component->Texture_List);
                continue;
            case TEXTURE_TOKEN:
                Expect_Open_Brace();
                Layer_Textures(&component->Texture_List, Parse_Texture());
                Expect_Close_Brace();
                continue;
            case TRANSLATE_TOKEN:
                Translate_Blob_Component(component, Parse_Vector());
                continue;
            case ROTATE_TOKEN:
                Rotate_Blob_Component(component, Parse_Vector());
                continue;
            case SCALE_TOKEN:
                Scale_Blob_Component(component, Parse_Scale_Vector());
                continue;
            case TRANSFORM_TOKEN: {
                // Read into a transform on the stack, so there is nothing to release if the block
                // fails; the value reader returns the pointer it was given.
                Transform trans;
                Transform_Blob_Component(component, Parse_Transform_Value(&trans));
                continue;
            }
            case MATRIX_TOKEN: {
                Matrix m;
                Parse_Matrix_Literal(m);
                Transform trans;
                Transform_From_Matrix(&trans, m);
                Transform_Blob_Component(component, &trans);
                continue;
            }
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
    // Done here because Finish_Parsed_Object posts the blob's own textures and does not look into
    // its components.
    if (component->Texture_List != nullptr) Post_Textures(component->Texture_List);
}

// The optional word "strength" and the strength after it.
double Parse_Blob_Strength() {
    // The strength is needed in any case; just the comma and the word before it may be left out.
    Skip_Optional_Comma();
    Read_Token();
    if (Current_Token.Token_Class != STRENGTH_TOKEN) Push_Back_Token();
    return Parse_Float();
}

Object* Parse_Blob() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Blob* blob = Create_Blob();
    Object_Under_Construction shape(blob);
    // Declared after the owner of the blob, so that the components go first when an error leaves
    // the function.
    Blob_Components_Under_Construction components;
    double threshold = 1.0;
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case THRESHOLD_TOKEN:
                threshold = Parse_Float();
                break;
            case SPHERE_TOKEN: {
                Expect_Open_Brace();
                Blob_Component* component = components.Add();
                component->Kind = BLOB_SPHERE;
                component->Centre = Parse_Vector();
                Skip_Optional_Comma();
                const double radius = Parse_Float();
                // Stored squared, which also means that the sign of the radius has no effect.
                component->Radius_Squared = radius * radius;
                component->Strength = Parse_Blob_Strength();
                Parse_Blob_Element_Modifiers(component);
                break;
            }
            case CYLINDER_TOKEN: {
                Expect_Open_Brace();
                Blob_Component* component = components.Add();
                component->Kind = BLOB_CYLINDER;
                // A cylinder needs a transform of its own to map its axis to a standard position.
                // It is made before the parameters are read, and the list frees it on an error.
                component->Trans = New_Transform();
                const Vector end1 = Parse_Vector();
                Skip_Optional_Comma();
                const Vector end2 = Parse_Vector();
                Skip_Optional_Comma();
                const double radius = Parse_Float();
                component->Radius_Squared = radius * radius;
                component->Strength = Parse_Blob_Strength();
                Vector axis = VSub(end2, end1);
                const double length = VLength(axis);
                // Must come before the division below. Two equal end points give no axis.
                if (length < 1e-10) Error("Degenerate cylindrical component in blob.");
                axis = VScale(axis, 1.0 / length);
                component->Length = length;
                // The frame starts at end1 and points along the unit axis. The radius and the
                // length are kept beside it and are not part of the scale, which is 1 in both
                // arguments.
                Coordinate_Frame_Transform(component->Trans, end1, axis, 1.0, 1.0);
                Parse_Blob_Element_Modifiers(component);
                break;
            }
            // The older way of writing a sphere: strength, radius and centre without braces, and
            // therefore without textures or transformations of its own.
            case COMPONENT_TOKEN: {
                Blob_Component* component = components.Add();
                component->Kind = BLOB_SPHERE;
                component->Strength = Parse_Float();
                Skip_Optional_Comma();
                const double radius = Parse_Float();
                component->Radius_Squared = radius * radius;
                Skip_Optional_Comma();
                component->Centre = Parse_Vector();
                break;
            }
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }
    // The blob's storage is prepared before the modifiers are read, while the final build follows
    // them, when the blob's own texture and the threshold are settled.
    Allocate_Blob_Data(blob, components.Head(), components.Count());
    Parse_Object_Modifiers(blob);
    if (blob->Surface_Texture != nullptr) Post_Textures(blob->Surface_Texture);
    const int count = components.Count();
    // Ownership of the components passes to Build_Blob with this call.
    Build_Blob(blob, threshold, components.Release(), count);
    return shape.Release();
}

Object* Parse_Text() {
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class != TTF_TOKEN) Report_Expected_Token(TTF_TOKEN);
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    CSG* text = Create_CSG_Union();
    Object_Under_Construction shape(text);
    // From here on two plain strings are held that have no owner object, so the rest of the
    // reading runs in a try block that frees them before the error goes on.
    char* font_name = Parse_String_As_C_String(0);
    UCS2* string = nullptr;
    try {
        Skip_Optional_Comma();
        string = Parse_String_Expression(0);
        Skip_Optional_Comma();
        const double thickness = Parse_Float();
        Skip_Optional_Comma();
        const Vector offset = Parse_Vector();
        // Adds the glyphs to the union as its children; text therefore behaves like a CSG object,
        // and its box is computed from them afterwards.
        ProcessTrueTypeText(text, font_name, string, thickness, offset);
    } catch (...) {
        VYR_FREE(font_name);
        if (string != nullptr) VYR_FREE(string);
        throw;
    }
    VYR_FREE(font_name);
    VYR_FREE(string);
    Compute_CSG_BBox(text);
    // A slight turn keeps glyph faces off axis-aligned rays.
    const Vector turn{0.001, 0.001, 0.001};
    // The turn is a thousandth of a degree on each axis and is applied before the user's
    // modifiers, so their transformations act on the turned text.
    Transform trans;
    Rotation_Transform(&trans, turn);
    Rotate_Object(text, turn, &trans);
    return Finish_Shape(shape);
}

// Releases a picture however the statement ends.
class Picture_Holder {
public:
    // The holder keeps its reference to the end of the statement, so the picture can still be used
    // when the field is computed after the modifiers.
    explicit Picture_Holder(Image* image) : image_(image) {}
    ~Picture_Holder() { Destroy_Image(image_); }
    Picture_Holder(const Picture_Holder&) = delete;
    Picture_Holder& operator=(const Picture_Holder&) = delete;
    Image* Get() const { return image_; }

private:
    Image* image_;
};

// Every picture type but iff, without old orientation vectors.
constexpr int HEIGHT_FIELD_IMAGE_TYPES = 0x17d7;

Object* Parse_Height_Field() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    HField* field = Create_HField();
    Object_Under_Construction shape(field);
    Picture_Holder picture(Parse_Image(HEIGHT_FIELD_IMAGE_TYPES));
    Image* image = picture.Get();
    image->Use = 0;
    // The scale 1/(size - 1) needs two samples each way.
    if (image->Width < 2 || image->Height < 2)
        Error("Height field image must be at least 2 pixels wide and high.");
    const double width = image->Width;
    const double height = image->Height;
    // The field is built in picture units: x and z count samples and y runs to 65536. The field's
    // own transform scales this to the unit cube. A picture 101 samples wide spans 0 to 100 in x
    // and is scaled by 1/100.
    field->Lower = Vector{0.0, 0.0, 0.0};
    field->Upper = Vector{width - 1.0, 65536.0, height - 1.0};
    Scaling_Transform(field->Own_Transform, Vector{1.0 / (width - 1.0), 1.0 / 65536.0, 1.0 / (height - 1.0)});
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case SMOOTH_TOKEN:
                field->Flags |= FLAG_SMOOTHED;
                break;
            case WATER_LEVEL_TOKEN: {
                // The level is a fraction of the height in the unit cube: 0.5 becomes 32768.
                // Scenes of version 1.99 and below gave it on a scale up to 256, so there 128
                // leads to the same value.
                double level = Parse_Float();
                if (Current_Options.Language_Version <= 199) level /= 256.0;
                field->Lower.y = level * 65536.0;
                break;
            }
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }
    // The modifiers come before the computation here, unlike in the simple shapes; the box is
    // computed last, from the finished field.
    Parse_Object_Modifiers(field);
    Compute_HField(field, image);
    Compute_HField_BBox(field);
    return shape.Release();
}

// The fractal function of a float function name, or -1.
int Fractal_Function_Of_Token(int exact_id) {
    // The names arrive as float functions of the expression grammar, with one token class and
    // different ids. A function that has no fractal version gives -1, and the caller turns that
    // into an error.
    switch (exact_id) {
        case EXP_TOKEN: return EXP_STYPE;
        case LN_TOKEN: return LN_STYPE;
        case SIN_TOKEN: return SIN_STYPE;
        case ASIN_TOKEN: return ASIN_STYPE;
        case COS_TOKEN: return COS_STYPE;
        case ACOS_TOKEN: return ACOS_STYPE;
        case TAN_TOKEN: return TAN_STYPE;
        case ATAN_TOKEN: return ATAN_STYPE;
        case SINH_TOKEN: return SINH_STYPE;
        case ASINH_TOKEN: return ASINH_STYPE;
        case COSH_TOKEN: return COSH_STYPE;
        case ACOSH_TOKEN: return ACOSH_STYPE;
        case TANH_TOKEN: return TANH_STYPE;
        case ATANH_TOKEN: return ATANH_STYPE;
        default: return -1;
    }
}

Object* Parse_Julia_Fractal() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Fractal* fractal = Create_Fractal();
    Object_Under_Construction shape(fractal);
    fractal->Julia_Parm = Parse_Vector4();
    // Algebra, function, iterations, precision and slice may come in any order, and the last value
    // of each counts. Which routines fit can be decided just when the algebra and the function are
    // both known, so that follows the loop.
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case QUATERNION_TOKEN: fractal->Algebra = QUATERNION_TYPE; break;
            case HYPERCOMPLEX_TOKEN: fractal->Algebra = HYPERCOMPLEX_TYPE; break;
            case FLOAT_FUNCTION_TOKEN: {
                const int function = Fractal_Function_Of_Token(Current_Token.Exact_Id);
                if (function < 0) Report_Expected("fractal keyword");
                fractal->Sub_Type = function;
                break;
            }
            case PWR_TOKEN:
                fractal->Sub_Type = PWR_STYPE;
                Parse_Two_Floats_In_Parens(fractal->Exponent[0], fractal->Exponent[1]);
                break;
            case SQR_TOKEN: fractal->Sub_Type = SQR_STYPE; break;
            case CUBE_TOKEN: fractal->Sub_Type = CUBE_STYPE; break;
            case RECIPROCAL_TOKEN: fractal->Sub_Type = RECIPROCAL_STYPE; break;
            case MAX_ITERATION_TOKEN: {
                // Limited in double before the conversion to int: 0.5 gives 1, 7.9 gives 7, and a
                // value beyond the int range gives INT_MAX.
                const double n = std::floor(Parse_Float());
                fractal->Num_Iterations = n < 1.0 ? 1 : n > INT_MAX ? INT_MAX : static_cast<int>(n);
                break;
            }
            case PRECISION_TOKEN: {
                const double precision = Parse_Float();
                // The scene gives a number that grows with quality, while the stored one is a step
                // that shrinks: 20 becomes 0.05. Values below 1 would make the step larger than 1
                // and are treated as 1.
                fractal->Precision = precision < 1.0 ? 1.0 : 1.0 / precision;
                break;
            }
            case SLICE_TOKEN: {
                Vector_4D slice = Parse_Vector4();
                Skip_Optional_Comma();
                fractal->SliceDist = Parse_Float();
                // Both tests use the vector as written and stand before the division. The fourth
                // component has to differ from zero by itself, even when the vector as a whole is
                // long enough. The fractal receives the slice with length 1.
                const double length_squared =
                    slice[0] * slice[0] + slice[1] * slice[1] + slice[2] * slice[2] + slice[3] * slice[3];
                if (length_squared < 1e-10) Error("Slice vector is zero.");
                if (std::fabs(slice[3]) < 1e-10) Error("Slice t component is zero.");
                const double length = std::sqrt(length_squared);
                for (int i = 0; i < 4; i++) slice[i] /= length;
                fractal->Slice = slice;
                break;
            }
            default:
                Push_Back_Token();
                more = false;
                break;
        }
    }
    Parse_Object_Modifiers(fractal);
    Select_Fractal_Routines(fractal);
    return shape.Release();
}

// ---------------------------------------------------------------------------
// Isosurface and parametric surface

// "{" box { corner, corner } "}" or "{" sphere { centre, radius } "}"; an
// empty block leaves the container as it was. Returns true when a container
// was read.
bool Parse_Container(int& kind, Vector& corner1, Vector& corner2, int box_kind, int sphere_kind) {
    // Shared by the isosurface and the parametric surface; the callers pass their own constants
    // for the two kinds. On true the caller has to compute its bounding box again, as the
    // container sets its limits.
    Expect_Open_Brace();
    bool given = false;
    Read_Token();
    switch (Current_Token.Token_Class) {
        case BOX_TOKEN: {
            Expect_Open_Brace();
            // Read into locals and sorted so that corner1 is the lower one on each axis. The
            // container changes after the inner closing brace, so a failed block leaves it as it
            // was.
            Vector a = Parse_Vector();
            Skip_Optional_Comma();
            Vector b = Parse_Vector();
            if (a.x > b.x) std::swap(a.x, b.x);
            if (a.y > b.y) std::swap(a.y, b.y);
            if (a.z > b.z) std::swap(a.z, b.z);
            Expect_Close_Brace();
            kind = box_kind;
            corner1 = a;
            corner2 = b;
            given = true;
            break;
        }
        case SPHERE_TOKEN: {
            Expect_Open_Brace();
            corner1 = Parse_Vector();
            Skip_Optional_Comma();
            // A sphere has no second corner, so its radius is kept in the x component of that
            // field.
            corner2.x = Parse_Float();
            Expect_Close_Brace();
            kind = sphere_kind;
            given = true;
            break;
        }
        default:
            Push_Back_Token();
            break;
    }
    Expect_Close_Brace();
    return given;
}

Object* Parse_Isosurface() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Isosurface* iso = Create_Isosurface();
    Object_Under_Construction shape(iso);
    Read_Token();
    if (Current_Token.Token_Class != FUNCTION_TOKEN) Report_Expected_Token(FUNCTION_TOKEN);
    // The function comes first and is required; the settings after it are optional and may come in
    // any order. The surface owns the function from here on.
    iso->Function = Parse_Function_Block();
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case THRESHOLD_TOKEN: iso->Threshold = Parse_Float(); break;
            case ACCURACY_TOKEN: iso->Accuracy = Parse_Float(); break;
            case MAX_GRADIENT_TOKEN: iso->Max_Gradient = Parse_Float(); break;
            // The value is brought into its valid range after the loop, together with accuracy and
            // max_gradient, so the last one written is checked.
            case MAX_TRACE_TOKEN: iso->Max_Trace = Int_Of_Whole_Part(Parse_Float()); break;
            case ALL_INTERSECTIONS_TOKEN: iso->Max_Trace = ISOSURFACE_MAX_TRACE; break;
            case EVALUATE_TOKEN:
                iso->Evaluate = 1;
                iso->Evaluate_Parameters[0] = Parse_Float();
                Skip_Optional_Comma();
                iso->Evaluate_Parameters[1] = Parse_Float();
                Skip_Optional_Comma();
                iso->Evaluate_Parameters[2] = Parse_Float();
                break;
            case OPEN_TOKEN: iso->Closed = 0; break;
            case CONTAINED_BY_TOKEN:
                if (Parse_Container(iso->Container_Kind, iso->Container_Corner1,
                                    iso->Container_Corner2, ISOSURFACE_CONTAINER_BOX,
                                    ISOSURFACE_CONTAINER_SPHERE))
                    Compute_Isosurface_BBox(iso);
                break;
            default:
                Push_Back_Token();
                // The continue skips the optional comma below, which would otherwise be taken
                // after the token that has just been pushed back.
                more = false;
                continue;
        }
        Skip_Optional_Comma();
    }
    // Written as a negated comparison so that NaN fails it too and gets the default; max_gradient
    // uses the same form.
    if (!(iso->Accuracy > 0.0)) {
        Warning(0, "Isosurface 'accuracy' is not positive. Using 0.001 (default).");
        iso->Accuracy = 0.001;
    }
    if (!(iso->Max_Gradient > 0.0)) {
        Warning(0, "Isosurface 'max_gradient' is not positive. Using 1.1 (default).");
        iso->Max_Gradient = 1.1;
    }
    if (iso->Max_Trace > ISOSURFACE_MAX_TRACE) {
        Warning(0, "Isosurface 'max_trace' exceeds maximum of %d. Using maximum.",
                ISOSURFACE_MAX_TRACE);
        iso->Max_Trace = ISOSURFACE_MAX_TRACE;
    } else if (iso->Max_Trace < 1) {
        Warning(0, "Isosurface 'max_trace' is not positive. Using 1 (default).");
        iso->Max_Trace = 1;
    }
    return Finish_Shape(shape);
}

// One coordinate function of a parametric surface: a function block after
// "function", or a bare function expression.
FunctionID* Parse_Parametric_Function() {
    // The bare form is pushed back, because the body parser starts with its first token.
    Read_Token();
    if (Current_Token.Token_Class == FUNCTION_TOKEN) return Parse_Function_Block();
    Push_Back_Token();
    return Parse_Function_Body();
}

Object* Parse_Parametric() {
    Expect_Open_Brace();
    if (Object* copy = Parse_Object_Identifier_Copy()) return copy;
    Parametric* parametric = Create_Parametric();
    Object_Under_Construction shape(parametric);
    for (int c = 0; c < 3; c++) {
        if (c > 0) Skip_Optional_Comma();
        parametric->Functions[c] = Parse_Parametric_Function();
    }
    Skip_Optional_Comma();
    const UV_Vector low = Parse_UV_Vector();
    Skip_Optional_Comma();
    const UV_Vector high = Parse_UV_Vector();
    // The corners of the uv range may be given in either order: <1,0> and <0,2> give u from 0 to 1
    // and v from 0 to 2.
    parametric->U_Min = std::min(low.u, high.u);
    parametric->U_Max = std::max(low.u, high.u);
    parametric->V_Min = std::min(low.v, high.v);
    parametric->V_Max = std::max(low.v, high.v);
    int depth = 0;
    unsigned char flags = 0;
    for (bool more = true; more;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            // Reads a depth and then up to three letters in the order x, y, z, each optional. The
            // letters set the bits 1, 2 and 4, so x and z together give 5. A letter out of order
            // is not taken: after z, an x is left for the outer loop.
            case PRECOMPUTE_TOKEN: {
                depth = Int_Of_Whole_Part(Parse_Float());
                flags = 0;
                const int letters[3] = {X_TOKEN, Y_TOKEN, Z_TOKEN};
                for (int c = 0; c < 3; c++) {
                    Skip_Optional_Comma();
                    Read_Token();
                    if (Current_Token.Exact_Id == letters[c])
                        flags |= static_cast<unsigned char>(1 << c);
                    else
                        Push_Back_Token();
                }
                break;
            }
            case CONTAINED_BY_TOKEN:
                if (Parse_Container(parametric->Container_Kind, parametric->Container_Corner1,
                                    parametric->Container_Corner2, PARAMETRIC_CONTAINER_BOX,
                                    PARAMETRIC_CONTAINER_SPHERE))
                    Compute_Parametric_BBox(parametric);
                break;
            case ACCURACY_TOKEN: parametric->Accuracy = Parse_Float(); break;
            case MAX_GRADIENT_TOKEN: parametric->Max_Gradient = Parse_Float(); break;
            default:
                Push_Back_Token();
                more = false;
                continue;
        }
        Skip_Optional_Comma();
    }
    // Accuracy is also the step of the normal's differences: 0 would leave
    // every normal undefined.
    if (!(parametric->Accuracy > 0.0)) {
        Warning(0, "Parametric 'accuracy' is not positive. Using 0.001 (default).");
        parametric->Accuracy = 0.001;
    }
    Parse_Object_Modifiers(parametric);
    // Done after the modifiers, when the function, the ranges and the accuracy are final. Without
    // letters there is nothing to precompute, whatever the depth.
    if (flags != 0) parametric->Precomputed = Precompute_Parametric(parametric, flags, depth);
    return shape.Release();
}

}  // namespace

Object* Parse_Object_Statement() {
    // Objects can contain objects without limit in the grammar, and each level takes stack. The
    // guard counts the level for the duration of this call and turns a nesting that is too deep
    // into a fatal error.
    Parse_Nesting_Guard nesting;
    Read_Token();
    // Dispatches on the first token of a statement. Null means that no object starts here and the
    // token is unread, so callers use the call itself as the test in their loops over children.
    // Otherwise the new object belongs to the caller.
    switch (Current_Token.Token_Class) {
        case SPHERE_TOKEN: return Parse_Sphere();
        case BOX_TOKEN: return Parse_Box();
        case CONE_TOKEN: return Parse_Cone();
        case CYLINDER_TOKEN: return Parse_Cylinder();
        case DISC_TOKEN: return Parse_Disc();
        case PLANE_TOKEN: return Parse_Plane();
        case QUADRIC_TOKEN: return Parse_Quadric();
        // The argument is the order, and 0 asks Parse_Poly to read it from the scene.
        case POLY_TOKEN: return Parse_Poly(0);
        case CUBIC_TOKEN: return Parse_Poly(3);
        case QUARTIC_TOKEN: return Parse_Poly(4);
        case TORUS_TOKEN: return Parse_Torus();
        case SUPERELLIPSOID_TOKEN: return Parse_Superellipsoid();
        case TRIANGLE_TOKEN: return Parse_Triangle();
        case SMOOTH_TRIANGLE_TOKEN: return Parse_Smooth_Triangle();
        case POLYGON_TOKEN: return Parse_Polygon();
        case UNION_TOKEN: return Parse_CSG(CSG_UNION_BIT);
        case COMPOSITE_TOKEN:
            Warning(150, "Use union instead of composite.");
            return Parse_CSG(CSG_UNION_BIT);
        case INTERSECTION_TOKEN: return Parse_CSG(CSG_INTERSECTION_BIT);
        case DIFFERENCE_TOKEN: return Parse_CSG(CSG_INTERSECTION_BIT | CSG_INVERT_LATER_BIT);
        case MERGE_TOKEN: return Parse_CSG(CSG_MERGE_BIT);
        case LIGHT_SOURCE_TOKEN: return Parse_Light_Source();
        case LIGHT_GROUP_TOKEN: return Parse_Light_Group();
        case PRISM_TOKEN: return Parse_Prism();
        case LATHE_TOKEN: return Parse_Lathe();
        case SOR_TOKEN: return Parse_Sor();
        case SPHERE_SWEEP_TOKEN: return Parse_Sphere_Sweep();
        case BICUBIC_PATCH_TOKEN: return Parse_Bicubic_Patch();
        case BLOB_TOKEN: return Parse_Blob();
        case TEXT_TOKEN: return Parse_Text();
        case JULIA_FRACTAL_TOKEN: return Parse_Julia_Fractal();
        case HEIGHT_FIELD_TOKEN: return Parse_Height_Field();
        case MESH_TOKEN: return Parse_Mesh();
        case MESH2_TOKEN: return Parse_Mesh2();
        case ISOSURFACE_TOKEN: return Parse_Isosurface();
        case PARAMETRIC_TOKEN: return Parse_Parametric();
        // The word object wraps any other object statement and adds modifiers to it. The inner
        // statement is read by a recursive call and has consumed its own braces already.
        case OBJECT_TOKEN: {
            Expect_Open_Brace();
            Object_Under_Construction object(Parse_Object_Statement());
            if (object.Get() == nullptr) Report_Expected("object");
            Parse_Object_Modifiers(object.Get());
            return object.Release();
        }
        // A bare name yields a plain copy. It has no braces, so no modifiers are read for it here.
        case OBJECT_IDENTIFIER_TOKEN:
            return Copy_Object(static_cast<Object*>(Current_Token.Data));
        default:
            Push_Back_Token();
            return nullptr;
    }
}

namespace {

// The sides are multiplied in double, because a float product could overflow for very large boxes.
double Box_Volume(const Object* object) {
    const BBox& box = object->Bounding_Box;
    return static_cast<double>(box.Lengths[0]) * box.Lengths[1] * box.Lengths[2];
}

// Drops a bound list the renderer does not need (with "remove bounds" on).
void Remove_Bounds(Object* object) {
    // When the bounds are linked to the clips, both fields hold one list, which the clips still
    // need; then just the pointer is dropped.
    if (object->Bound_List != object->Clip_List) Destroy_Object_List(object->Bound_List);
    object->Bound_List = nullptr;
    Warning(0, "Unnecessary bounding object removed.");
}

}  // namespace

// Takes ownership of a finished object and puts it, or the parts of a union that gets split, at
// the head of the scene's list. Finish_Parsed_Object has to run first: it hands textures, interior
// and flags down to the children, and these are lost for them once the union is gone.
void Add_Object_To_Scene(Object* object) {
    if (object == nullptr) return;
    const bool is_union = object->Methods == &CSG_Union_Methods;
    // Bounds are removed from objects whose own test is quick enough without them. The kinds
    // listed below keep theirs, and so does a quadric that found no bounds of its own. Unions are
    // decided separately further down.
    if ((Current_Options.Option_Flags & REMOVE_BOUNDS) && object->Bound_List != nullptr && !is_union) {
        const bool keeps_bounds =
            object->Methods == &CSG_Intersection_Methods || object->Methods == &CSG_Merge_Methods ||
            object->Methods == &Poly_Methods || object->Methods == &TTF_Methods ||
            (object->Methods == &Quadric_Methods && !static_cast<Quadric*>(object)->Has_Own_Bounds);
        if (!keeps_bounds) Remove_Bounds(object);
    }
    if (is_union) {
        CSG* csg = static_cast<CSG*>(object);
        // A union whose members cast no shadow need not be tested for shadow rays at all. Lights
        // are passed over, since they have no surface of their own here.
        bool all_shadowless = true;
        for (Object* child = csg->Children; child != nullptr; child = child->Sibling)
            if (!(child->Type & KIND_LIGHT_SOURCE) && !(child->Flags & FLAG_NO_SHADOW)) all_shadowless = false;
        if (all_shadowless) csg->Flags |= FLAG_NO_SHADOW;
        // Splitting puts the children straight into the scene, where the automatic bounding can
        // sort them one by one. It is ruled out by clips, which apply to the union as a whole, by
        // bounding being off, and by split_union set to 0.
        if (csg->Clip_List == nullptr && Current_Options.Bounding && csg->Split_Flag != 0) {
            bool split = true;
            // A union with bounds written by hand is split less readily. If a child is practically
            // infinite, the bounds are needed and just a light group is still split. Otherwise a
            // light group or the option for splitting decides, and without them the bounds are
            // reported as unnecessary.
            if (csg->Bound_List != nullptr) {
                bool large_child = false;
                for (Object* child = csg->Children; child != nullptr; child = child->Sibling)
                    if (Box_Volume(child) > INFINITE_VOLUME) large_child = true;
                const bool light_group = (csg->Type & KIND_LIGHT_GROUP) != 0;
                if (large_child) {
                    split = light_group;
                } else {
                    split = light_group || (Current_Options.Option_Flags & SPLIT_UNION);
                    if (!split) Warning(0, "CSG union unnecessarily bounded.");
                }
                if (split) Warning(0, "Bounded CSG union split.");
            }
            if (split) {
                // The children are unhooked from the union before it is destroyed, as they would
                // be destroyed along with it otherwise. The union's own bound list goes with it.
                Object* child = csg->Children;
                csg->Children = nullptr;
                csg->Sibling = nullptr;
                while (child != nullptr) {
                    // The link is saved before the child is added, because joining the scene's
                    // list overwrites it.
                    Object* next = child->Sibling;
                    child->Sibling = nullptr;
                    // The child is now an object of its own. The recursive call may split it in
                    // turn if it is a union itself.
                    child->Type &= ~KIND_CSG_CHILD;
                    Add_Object_To_Scene(child);
                    child = next;
                }
                Destroy_Object_List(csg);
                return;
            }
        }
    }
    Prepend_Object(object, &Parsed_Scene.Objects);
}

namespace {

constexpr double INFINITE_OBJECT_VOLUME = 2e10;

// Gives a child what its parent has and the child lacks. Textures and interiors are shared by
// reference and not copied, so a texture that covers many children exists once. The child's own
// values win there, while most of the flags are added to whatever it had.
void Inherit_From_Parent(Object* object, const Object* parent) {
    if (object->Surface_Texture == nullptr && parent->Surface_Texture != nullptr) {
        object->Surface_Texture = Reference_Textures(parent->Surface_Texture);
        // The uv mapping belongs to the texture, so it is taken over just together with it.
        object->Flags |= parent->Flags & FLAG_UV_MAPPING;
    }
    if (object->Interior_Texture == nullptr && parent->Interior_Texture != nullptr)
        object->Interior_Texture = Reference_Textures(parent->Interior_Texture);
    if (object->Object_Interior == nullptr && parent->Object_Interior != nullptr) {
        Reference_Interior(parent->Object_Interior);
        object->Object_Interior = parent->Object_Interior;
    }
    // These switches work for a whole group: set on the parent, they hold for each child, and a
    // child cannot switch them off for itself.
    object->Flags |= parent->Flags & (FLAG_NO_REFLECTION | FLAG_NO_IMAGE | FLAG_NO_SHADOW | FLAG_MULTI_TEXTURE);
    if (parent->Flags & FLAG_PHOTON_TARGET) {
        object->Flags |= FLAG_PHOTON_TARGET;
        object->Photon_Density = parent->Photon_Density;
        Check_Photon_Pass_Through(object, FLAG_PHOTON_TARGET);
    }
    if (parent->Flags & FLAG_PHOTON_PASS_THROUGH) {
        object->Flags |= FLAG_PHOTON_PASS_THROUGH;
        Check_Photon_Pass_Through(object, FLAG_PHOTON_PASS_THROUGH);
    }
    // When the parent states a reflection setting, on or off, it replaces the child's. When it
    // states none, both bits are clear in the parent and the child keeps its own. Refraction below
    // follows the same rule.
    if (parent->Flags & (FLAG_PHOTON_REFLECTION_ON | FLAG_PHOTON_REFLECTION_OFF)) {
        object->Flags &= ~(FLAG_PHOTON_REFLECTION_ON | FLAG_PHOTON_REFLECTION_OFF);
        object->Flags |= parent->Flags & (FLAG_PHOTON_REFLECTION_ON | FLAG_PHOTON_REFLECTION_OFF);
    }
    if (parent->Flags & FLAG_PHOTON_REFRACTION_ON) {
        object->Flags &= ~FLAG_PHOTON_REFRACTION_OFF;
        object->Flags |= FLAG_PHOTON_REFRACTION_ON;
        Check_Photon_Pass_Through(object, FLAG_PHOTON_REFRACTION_ON);
    } else if (parent->Flags & FLAG_PHOTON_REFRACTION_OFF) {
        object->Flags &= ~FLAG_PHOTON_REFRACTION_ON;
        object->Flags |= FLAG_PHOTON_REFRACTION_OFF;
    }
    object->Flags |= parent->Flags & FLAG_PHOTON_NO_COLLECT;
}

// Area-light checks, then the light joins the scene's lists.
void Finish_Light_Source(Light_Source* light) {
    // The order matters: orient may turn circular on, and the next check may turn it off again
    // when an axis has just one sample.
    if (light->orient) {
        if (!light->circular) {
            light->circular = 1;
            Warning(0, "Orient can only be used with circular area lights. This area light is now circular.");
        }
        if (std::fabs(VLength(light->axis1) - VLength(light->axis2)) > ZERO_TOLERANCE)
            Warning(0, "When using orient, the two axes of the area light must be of equal length.\nOnly the "
                       "length of the first axis will be used.");
        if (light->area_size1 != light->area_size2)
            Warning(0, "When using orient, the two sample sizes for the area light should be equal.");
    }
    if (light->circular && (light->area_size1 <= 1 || light->area_size2 <= 1)) {
        Warning(0, "Circular area lights must have more than one sample along each axis.");
        light->circular = 0;
    }
    // Such an object serves as an opening for the light and is not rendered as matter, so an
    // interior or texture written for it is removed with a warning.
    if (Object* through = light->projected_through) {
        if (through->Object_Interior != nullptr) {
            Destroy_Interior(through->Object_Interior);
            through->Object_Interior = nullptr;
            Warning(0, "Projected through objects can not have interior, interior removed.");
        }
        if (through->Surface_Texture != nullptr) {
            Destroy_Textures(through->Surface_Texture);
            through->Surface_Texture = nullptr;
            Warning(0, "Projected through objects can not have texture, texture removed.");
        }
    }
    // Lights of a group are kept in nodes of a separate list and do not raise the number of global
    // lights. The node refers to the light without owning it.
    if (light->Type & KIND_LIGHT_GROUP_LIGHT) {
        Light_Group_Light* node =
            static_cast<Light_Group_Light*>(VYR_MALLOC(sizeof(Light_Group_Light), "light_group_light"));
        node->Light = light;
        node->Next = Parsed_Scene.Light_Group_Lights;
        Parsed_Scene.Light_Group_Lights = node;
    } else {
        // Chained through a field of its own, since Sibling is in use for the object list. Lights
        // end up in reverse order of the scene.
        light->next_light = Parsed_Scene.Light_Sources;
        Parsed_Scene.Light_Sources = light;
        Parsed_Scene.Number_Of_Light_Sources++;
    }
}

// The object's interior, made when missing, completed from the old-style
// values of a plain texture's finish and from the atmosphere.
void Complete_Interior(Object* object) {
    // Creating a missing interior means that every object which passes through here has one, so
    // the values below have a place to go.
    if (object->Object_Interior == nullptr) object->Object_Interior = Create_Interior();
    Interior* interior = object->Object_Interior;
    // Overwrites whatever the interior held: the object's own flag is the one that counts.
    interior->Hollow = (object->Flags & FLAG_HOLLOW) ? 1 : 0;
    const Texture* texture = object->Surface_Texture;
    if (texture != nullptr && texture->Type == PLAIN_PATTERN && texture->Finish != nullptr) {
        const Finish* finish = texture->Finish;
        // A negative value marks that the finish did not mention the setting. Old scenes wrote the
        // index of refraction into the finish, and where that was done it replaces the value of
        // the interior.
        if (finish->Temp_IOR >= 0.0f) {
            interior->IOR = finish->Temp_IOR;
            interior->Dispersion = finish->Temp_Dispersion;
        }
        if (finish->Temp_Caustics >= 0.0f) interior->Caustics = finish->Temp_Caustics;
        interior->Old_Refract = finish->Temp_Refract;
    }
    // An index of 0 stands for not set. The object then takes the index and dispersion of the
    // atmosphere as they are at this moment, so a change to these later in the scene does not
    // reach it.
    if (interior->IOR == 0.0f) {
        interior->IOR = static_cast<float>(Parsed_Scene.Atmosphere_IOR);
        interior->Dispersion = static_cast<float>(Parsed_Scene.Atmosphere_Dispersion);
    }
}

}  // namespace

// Completes an object tree from the top down once its statement has been read: a parent is
// finished before its children, so what it inherits or gets by default can pass on to them. Null
// is accepted, which lets a light without a looks_like object be handled without a test.
void Finish_Parsed_Object(Object* object, Object* parent) {
    if (object == nullptr) return;
    // A group of lights alone needs no texture or interior, so it is passed over. Its lights are
    // finished with it as their parent, which still lets its flags reach them.
    if (object->Type & KIND_LIGHT_ONLY_UNION) {
        for (Object* child = static_cast<CSG*>(object)->Children; child != nullptr; child = child->Sibling)
            Finish_Parsed_Object(child, object);
        return;
    }
    if (parent != nullptr) Inherit_From_Parent(object, parent);
    if (object->Object_Interior != nullptr) Post_Process_Media(object->Object_Interior->Media);
    // A child of an intersection with cutaway_textures stays without a texture on purpose, because
    // its surface is to show the textures of the other members.
    const bool cutaway_parent = parent != nullptr && parent->Methods == &CSG_Intersection_Methods &&
                                (parent->Flags & FLAG_MULTI_TEXTURE);
    // The default is filled in where nothing else applies. A CSG object with no textured part gets
    // it here and passes it on to its children; one with a textured child does not, and its
    // untextured children each receive the default when their turn comes.
    if (object->Surface_Texture == nullptr && !(object->Type & (KIND_TEXTURED | KIND_LIGHT_SOURCE)) &&
        !cutaway_parent)
        object->Surface_Texture = Copy_Textures(Scene_Default_Texture);
    if (!(object->Type & (KIND_LIGHT_GROUP | KIND_LIGHT_GROUP_LIGHT))) {
        Post_Textures(object->Surface_Texture);
        Post_Textures(object->Interior_Texture);
    }
    if (object->Type & KIND_LIGHT_SOURCE)
        Finish_Light_Source(static_cast<Light_Source*>(object));
    else
        Complete_Interior(object);
    // A light's looks_like object is its one child.
    if (object->Type & KIND_LIGHT_SOURCE)
        Finish_Parsed_Object(static_cast<Light_Source*>(object)->looks_like, object);
    else if (object->Type & KIND_COMPOUND)
        for (Object* child = static_cast<CSG*>(object)->Children; child != nullptr; child = child->Sibling)
            Finish_Parsed_Object(child, object);
    const BBox& box = object->Bounding_Box;
    // The volume decides, not a single side: a cube with sides of 3000 has 2.7e10 and counts as
    // infinite, one with sides of 2000 has 8e9 and does not.
    if (static_cast<double>(box.Lengths[0]) * box.Lengths[1] * box.Lengths[2] > INFINITE_OBJECT_VOLUME)
        object->Flags |= FLAG_INFINITE;
    // Meshes and blobs carry textures in their parts, so they have routines of their own for this
    // mark. For the others both textures have to be opaque, if there are two.
    if (object->Methods == &Mesh_Methods) {
        Update_Mesh_Opacity_Flag(static_cast<Mesh*>(object));
    } else if (object->Methods == &Blob_Methods) {
        Update_Blob_Opacity_Flag(static_cast<Blob*>(object));
    } else if (Test_Opacity(object->Surface_Texture) &&
               (object->Interior_Texture == nullptr || Test_Opacity(object->Interior_Texture))) {
        object->Flags |= FLAG_OPAQUE;
    }
}

// ---------------------------------------------------------------------------
// Camera

namespace {

// The new grammar marks a field not written in the statement with +∞.
constexpr double NOT_GIVEN = HUGE_VAL;
// At 180 degrees the tangent in Direction_From_Angle would be infinite and the direction's length
// 0.
constexpr double CAMERA_ANGLE_LIMIT = 180.0;
constexpr int NEW_CAMERA_GRAMMAR_VERSION = 350;

// True for any finite number; infinity, the mark for a missing field, is the value greater than
// DBL_MAX. For vectors the x component stands for all three, as they are marked together.
bool Given(double value) { return !(value > DBL_MAX); }
bool Given(const Vector& v) { return Given(v.x); }
const Vector NOT_GIVEN_VECTOR{NOT_GIVEN, NOT_GIVEN, NOT_GIVEN};

// Aims the camera at look_at; returns the length the direction had.
double Apply_Look_At(Camera* camera, const Vector& look_at) {
    // The lengths of the three vectors set the size of the view and its distance, so they are
    // measured first and put back on the new directions. Without this, look_at would reset the
    // viewing angle and the aspect ratio.
    const double direction_length = VLength(camera->Direction);
    const double up_length = VLength(camera->Up);
    const double right_length = VLength(camera->Right);
    // Tells on which side right lies. It is positive for right <1.33,0,0>, up <0,1,0> and
    // direction <0,0,1>, and negative when the scene uses -x for a mirrored system. The sign is
    // applied to the new right vector, so the picture does not flip.
    const double handedness = VDot(camera->Right, VCross(camera->Up, camera->Direction));
    camera->Look_At = look_at;
    Vector direction = VSub(look_at, camera->Location);
    if (VLengthSqr(direction) < ZERO_TOLERANCE) Error("Camera location and look_at point must be different.");
    direction = VNormalize(direction);
    // If the camera looks straight along the sky vector, the cross product vanishes; the old right
    // vector is then used to have a direction at all.
    Vector right = VCross(camera->Sky, direction);
    if (std::fabs(right.x) < ZERO_TOLERANCE && std::fabs(right.y) < ZERO_TOLERANCE &&
        std::fabs(right.z) < ZERO_TOLERANCE)
        right = camera->Right;
    right = VNormalize(right);
    const Vector up = VCross(direction, right);
    camera->Direction = VScale(direction, direction_length);
    camera->Right = VScale(right, handedness > 0.0 ? right_length : -right_length);
    camera->Up = VScale(up, up_length);
    return direction_length;
}

// An orthographic camera's right and up take the size of the view at look_at.
void Scale_Orthographic_View(Camera* camera) {
    // The stored vectors give the size at the distance of the direction's length. Scaled by
    // distance over length they give the size at look_at: at a distance of 10 and a length of 1, a
    // width of 1.33 becomes 13.3. A zero in either would give a useless factor, so nothing changes
    // then.
    const double distance = VDistance(camera->Look_At, camera->Location);
    const double direction_length = VLength(camera->Direction);
    if (distance > ZERO_TOLERANCE && direction_length > ZERO_TOLERANCE) {
        camera->Right = VScale(camera->Right, distance / direction_length);
        camera->Up = VScale(camera->Up, distance / direction_length);
    }
}

// The length the direction gets from a perspective or orthographic angle.
double Direction_From_Angle(Camera* camera) {
    if (camera->Angle >= CAMERA_ANGLE_LIMIT) Error("Viewing angle has to be smaller than 180 degrees.");
    if (camera->Angle <= 0.0) return 1.0;
    // Half the width divided by the tangent of half the angle; the 360 in the divisor halves the
    // angle and converts it to radians at once. For a width of 1.33 and 90 degrees the length is
    // 0.665. The right vector has to be final before this.
    const double length = 0.5 * VLength(camera->Right) / std::tan(camera->Angle * M_PI / 360.0);
    camera->Direction = VScale(VNormalize(camera->Direction), length);
    return length;
}

// Called when the current token is one of the five that Is_Transformation_Token knows; the default
// case stands for the matrix, so any other token would be read as one.
void Read_Camera_Transformation(Transform* t) {
    switch (Current_Token.Token_Class) {
        case TRANSLATE_TOKEN: Translation_Transform(t, Parse_Vector()); break;
        case ROTATE_TOKEN: Rotation_Transform(t, Parse_Vector()); break;
        case SCALE_TOKEN: Scaling_Transform(t, Parse_Scale_Vector()); break;
        case TRANSFORM_TOKEN: Parse_Transform_Value(t); break;
        default: {
            Matrix m;
            Parse_Matrix_Literal(m);
            Transform_From_Matrix(t, m);
            break;
        }
    }
}

bool Is_Transformation_Token(int token_class) {
    return token_class == TRANSLATE_TOKEN || token_class == ROTATE_TOKEN || token_class == SCALE_TOKEN ||
           token_class == TRANSFORM_TOKEN || token_class == MATRIX_TOKEN;
}

// The closing brace, the focal distance and the perpendicularity check.
void End_Camera(Camera* camera, double direction_length) {
    Expect_Close_Brace();
    // A negative distance means that no focal point was given, and the focus then falls at the
    // length of the direction. If that is 0 as well, 1 is used, so the value can serve as a
    // divisor.
    if (camera->Focal_Distance < 0.0) camera->Focal_Distance = direction_length;
    if (camera->Focal_Distance == 0.0) camera->Focal_Distance = 1.0;
    // A slanted camera is allowed, so this is a warning. It runs after the transformations, which
    // can also bend the angles, for instance a scale with unequal factors.
    if (std::fabs(VDot(camera->Right, camera->Up)) > ZERO_TOLERANCE ||
        std::fabs(VDot(camera->Right, camera->Direction)) > ZERO_TOLERANCE ||
        std::fabs(VDot(camera->Up, camera->Direction)) > ZERO_TOLERANCE)
        Warning(0, "Camera vectors are not perpendicular.\nMaking look_at the last statement may help.");
}

// The result 0 means that the token names no camera type, so the real types have to differ from 0.
// The callers read the number that follows the cylinder keyword themselves and replace
// CYL_1_CAMERA with it.
int Camera_Type_Of_Keyword(int token_class) {
    switch (token_class) {
        case PERSPECTIVE_TOKEN: return PERSPECTIVE_CAMERA;
        case ORTHOGRAPHIC_TOKEN: return ORTHOGRAPHIC_CAMERA;
        case FISHEYE_TOKEN: return FISHEYE_CAMERA;
        case ULTRA_WIDE_ANGLE_TOKEN: return ULTRA_WIDE_ANGLE_CAMERA;
        case OMNIMAX_TOKEN: return OMNIMAX_CAMERA;
        case PANORAMIC_TOKEN: return PANORAMIC_CAMERA;
        case CYLINDER_TOKEN: return CYL_1_CAMERA;
        case SPHERICAL_TOKEN: return SPHERICAL_CAMERA;
        default: return 0;
    }
}

// Names the type already chosen, for the error about a second type keyword. The default covers the
// four cylinder types.
const char* Camera_Modifier_Name(int camera_type) {
    switch (camera_type) {
        case PERSPECTIVE_CAMERA: return "perspective camera modifier";
        case ORTHOGRAPHIC_CAMERA: return "orthographic camera modifier";
        case FISHEYE_CAMERA: return "fisheye camera modifier";
        case ULTRA_WIDE_ANGLE_CAMERA: return "ultra_wide_angle camera modifier";
        case OMNIMAX_CAMERA: return "omnimax camera modifier";
        case PANORAMIC_CAMERA: return "panoramic camera modifier";
        case SPHERICAL_CAMERA: return "spherical camera modifier";
        default: return "cylinder camera modifier";
    }
}

double Parse_Viewing_Angle() {
    const double angle = Parse_Float();
    if (angle < 0.0) Error("Negative viewing angle.");
    return angle;
}

void Parse_Old_Camera(Camera* camera) {
    // In this grammar each item acts on the camera at once, so their order matters: look_at uses
    // the location, sky and direction known at that point, and an angle written later changes the
    // direction that look_at had set.
    double direction_length = 1.0;
    for (;;) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        switch (token_class) {
            case LOCATION_TOKEN: camera->Location = Parse_Vector(); continue;
            case DIRECTION_TOKEN: camera->Direction = Parse_Vector(); continue;
            case UP_TOKEN: camera->Up = Parse_Vector(); continue;
            case RIGHT_TOKEN: camera->Right = Parse_Vector(); continue;
            case SKY_TOKEN: camera->Sky = Parse_Vector(); continue;
            case LOOK_AT_TOKEN: direction_length = Apply_Look_At(camera, Parse_Vector()); continue;
            case PERSPECTIVE_TOKEN: case FISHEYE_TOKEN: case ULTRA_WIDE_ANGLE_TOKEN: case OMNIMAX_TOKEN:
            case PANORAMIC_TOKEN:
                camera->Camera_Type = Camera_Type_Of_Keyword(token_class);
                continue;
            case CYLINDER_TOKEN: {
                const int n = Int_Of_Whole_Part(Parse_Float());
                // A number outside 1 to 4 is ignored in this grammar, while the newer one reports
                // an error. Adding it to PANORAMIC_CAMERA requires that the four cylinder types
                // follow that value directly.
                if (n >= 1 && n <= 4) camera->Camera_Type = PANORAMIC_CAMERA + n;
                continue;
            }
            case ORTHOGRAPHIC_TOKEN:
                camera->Camera_Type = ORTHOGRAPHIC_CAMERA;
                Scale_Orthographic_View(camera);
                continue;
            case ANGLE_TOKEN:
                camera->Angle = Parse_Viewing_Angle();
                // The angle changes the direction for a perspective camera alone. An angle of 0
                // leaves the direction alone, so its length is not taken over either.
                if (camera->Camera_Type == PERSPECTIVE_CAMERA) {
                    const double length = Direction_From_Angle(camera);
                    if (camera->Angle > 0.0) direction_length = length;
                }
                continue;
            case FOCAL_POINT_TOKEN:
                camera->Focal_Point = Parse_Vector();
                camera->Focal_Distance = VDistance(camera->Focal_Point, camera->Location);
                continue;
            case TRANSLATE_TOKEN: Translate_Camera(camera, Parse_Vector()); continue;
            case ROTATE_TOKEN: Rotate_Camera(camera, Parse_Vector()); continue;
            case SCALE_TOKEN: Scale_Camera(camera, Parse_Scale_Vector()); continue;
            // The transformation is applied immediately and not collected, so Camera_Transform
            // plays no part in this grammar.
            case TRANSFORM_TOKEN: case MATRIX_TOKEN: {
                Transform local;
                Read_Camera_Transformation(&local);
                Transform_Camera(camera, &local);
                continue;
            }
            default:
                break;
        }
        // Focal blur and the normal perturbation are read as in the new grammar.
        Push_Back_Token();
        // Location, vectors and transformations have been handled above, so just the items missing
        // there can get through to this call. It returns 0 with the token unread when nothing
        // fits, and that ends the statement.
        if (!Parse_Camera_Item(camera)) break;
    }
    End_Camera(camera, direction_length);
}

}  // namespace

// Reads one item and stores it as written, without working out what follows from it; Parse_Camera
// does that once the statement is complete. Returns 1 for an item read and 0, with the token
// pushed back, for anything else.
int Parse_Camera_Item(Camera* camera) {
    Read_Token();
    switch (Current_Token.Token_Class) {
        case LOCATION_TOKEN: camera->Location = Parse_Vector(); return 1;
        case DIRECTION_TOKEN: camera->Direction = Parse_Vector(); return 1;
        case UP_TOKEN: camera->Up = Parse_Vector(); return 1;
        case RIGHT_TOKEN: camera->Right = Parse_Vector(); return 1;
        case SKY_TOKEN: camera->Sky = Parse_Vector(); return 1;
        case LOOK_AT_TOKEN: camera->Look_At = Parse_Vector(); return 1;
        case FOCAL_POINT_TOKEN: camera->Focal_Point = Parse_Vector(); return 1;
        case APERTURE_TOKEN: camera->Aperture = Parse_Float(); return 1;
        case BLUR_SAMPLES_TOKEN:
            camera->Blur_Samples = Int_Of_Whole_Part(Parse_Float());
            // The two limits are checked at once, so a number of samples that cannot be used does
            // not survive the statement.
            if (camera->Blur_Samples <= 0) Error("Illegal number of focal blur samples.");
            if (camera->Blur_Samples > CAMERA_MAX_BLUR_SAMPLES)
                Error("blur_samples in camera must be at most %d.", CAMERA_MAX_BLUR_SAMPLES);
            return 1;
        case VARIANCE_TOKEN: {
            const double variance = Parse_Float();
            // A value out of range leaves the field as it was and warns; the number has been
            // consumed either way. The confidence below excludes both ends of its range, whereas
            // here they are allowed.
            if (variance >= 0.0 && variance <= 1.0)
                camera->Variance = variance;
            else
                Warning(0, "Illegal variance value. Default is used.");
            return 1;
        }
        case CONFIDENCE_TOKEN: {
            const double confidence = Parse_Float();
            if (confidence > 0.0 && confidence < 1.0)
                camera->Confidence = confidence;
            else
                Warning(0, "Illegal confidence value. Default is used.");
            return 1;
        }
        case NORMAL_TOKEN:
            Expect_Open_Brace();
            Parse_Normal(&camera->Normal_Pattern);
            Expect_Close_Brace();
            return 1;
        case TRANSLATE_TOKEN: case ROTATE_TOKEN: case SCALE_TOKEN: case TRANSFORM_TOKEN: case MATRIX_TOKEN: {
            Transform local;
            Read_Camera_Transformation(&local);
            // Collected and not applied: the vectors may still be given after it, and the
            // transformation has to act on the finished camera.
            Combine_Transforms(camera->Camera_Transform, &local);
            return 1;
        }
        default:
            Push_Back_Token();
            return 0;
    }
}

// Fills the camera in *camera_place, which the caller has created and owns. Three ways lead
// through it: a declared camera with transformations alone, the old grammar where items act in
// order, and the new one that collects the items and evaluates them in a fixed order at the end.
void Parse_Camera(Camera** camera_place) {
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == CAMERA_IDENTIFIER_TOKEN) {
        Destroy_Camera(*camera_place);
        *camera_place = Copy_Camera(static_cast<Camera*>(Current_Token.Data));
        if (Current_Options.Language_Version >= NEW_CAMERA_GRAMMAR_VERSION) {
            Camera* camera = *camera_place;
            // The copied camera may bring the transformation from its own declaration, which is
            // already part of its vectors. Starting from the identity keeps it from being applied
            // a second time.
            Matrix_Identity(camera->Camera_Transform->matrix);
            Matrix_Identity(camera->Camera_Transform->inverse);
            for (Read_Token(); Is_Transformation_Token(Current_Token.Token_Class); Read_Token()) {
                Transform local;
                Read_Camera_Transformation(&local);
                Combine_Transforms(camera->Camera_Transform, &local);
            }
            Push_Back_Token();
            Transform_Camera(camera, camera->Camera_Transform);
            // The length of 1 counts just when the copied camera has no focal distance yet.
            End_Camera(camera, 1.0);
            return;
        }
    } else {
        Push_Back_Token();
    }
    // In the old grammar a copied camera is treated like any other from here on, so further items
    // may change it.
    Camera* camera = *camera_place;
    if (Current_Options.Language_Version < NEW_CAMERA_GRAMMAR_VERSION) {
        Parse_Old_Camera(camera);
        return;
    }
    // The old values are kept aside and the fields marked as missing. Afterwards it is known which
    // of them the statement gave, and the others get their old values back; the mark itself must
    // not survive the statement.
    const Vector saved_up = camera->Up;
    const Vector saved_right = camera->Right;
    const Vector saved_look_at = camera->Look_At;
    const Vector saved_focal_point = camera->Focal_Point;
    const double saved_angle = camera->Angle;
    camera->Up = camera->Right = camera->Look_At = camera->Focal_Point = NOT_GIVEN_VECTOR;
    camera->Angle = NOT_GIVEN;

    for (;;) {
        Read_Token();
        // Type keywords have to come before the other items, because the meaning of angle depends
        // on the type.
        const int type = Camera_Type_Of_Keyword(Current_Token.Token_Class);
        if (type == 0) break;
        if (type == CYL_1_CAMERA) {
            const int n = Int_Of_Whole_Part(Parse_Float());
            if (n < 1 || n > 4) Error("Invalid cylinder camera type, valid are types 1 to 4.");
            camera->Camera_Type = PANORAMIC_CAMERA + n;
        } else {
            camera->Camera_Type = type;
        }
    }
    Push_Back_Token();

    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == ANGLE_TOKEN) {
            // The angle means different things: a spherical camera takes a horizontal and an
            // optional vertical one, where 360 alone gives 180 for the second. For an orthographic
            // camera the number may be missing and then counts as 0. The others need one number.
            if (camera->Camera_Type == SPHERICAL_CAMERA) {
                const double horizontal = Parse_Float();
                if (horizontal < 0.0) Error("Negative horizontal angle not allowed.");
                camera->Horizontal_Angle = horizontal;
                Skip_Optional_Comma();
                const double vertical = Optional_Float(horizontal / 2.0);
                if (vertical < 0.0) Error("Negative vertical angle not allowed.");
                camera->Vertical_Angle = vertical;
            } else if (camera->Camera_Type == ORTHOGRAPHIC_CAMERA) {
                camera->Angle = Optional_Float(0.0);
                if (camera->Angle < 0.0) Error("Negative viewing angle.");
            } else {
                camera->Angle = Parse_Viewing_Angle();
            }
            continue;
        }
        // A type keyword at this point comes too late, and the message says which type's items
        // were expected.
        if (Camera_Type_Of_Keyword(Current_Token.Token_Class) != 0)
            Report_Expected(Camera_Modifier_Name(camera->Camera_Type));
        Push_Back_Token();
        if (!Parse_Camera_Item(camera)) break;
    }

    // The questions are asked before the fields are filled again, since a restored field looks
    // like a given one.
    const bool up_given = Given(camera->Up);
    const bool right_given = Given(camera->Right);
    if (!up_given) camera->Up = saved_up;
    if (!right_given) camera->Right = saved_right;
    const bool angle_given = Given(camera->Angle);
    double direction_length = 1.0;
    // The order of the steps below is fixed. The angle needs the right vector and sets the length
    // of the direction; look_at keeps that length while it turns the camera; the orthographic size
    // needs the position of look_at; the transformation comes last and moves the finished camera.
    if (angle_given) {
        if (camera->Camera_Type == PERSPECTIVE_CAMERA || camera->Camera_Type == ORTHOGRAPHIC_CAMERA)
            direction_length = Direction_From_Angle(camera);
    } else {
        camera->Angle = saved_angle;
    }
    if (Given(camera->Look_At))
        direction_length = Apply_Look_At(camera, camera->Look_At);
    else
        camera->Look_At = saved_look_at;
    // Right and up that were written by hand already state the size of the view, so they are left
    // alone unless an angle was given as well.
    if (camera->Camera_Type == ORTHOGRAPHIC_CAMERA && ((!up_given && !right_given) || angle_given))
        Scale_Orthographic_View(camera);
    // Measured before the transformation, in the same coordinates in which the point and the
    // location were written.
    if (Given(camera->Focal_Point))
        camera->Focal_Distance = VDistance(camera->Focal_Point, camera->Location);
    else
        camera->Focal_Point = saved_focal_point;
    Transform_Camera(camera, camera->Camera_Transform);
    End_Camera(camera, direction_length);
}

// ---------------------------------------------------------------------------
// Interiors and the atmosphere: interior, fog, rainbow and sky_sphere bodies

namespace {

// Owns a record while its block is read: a fatal error inside the block
// destroys it, a finished block takes it back with Release.
template <typename Record, void (*Destroy)(Record*)>
class Record_Under_Construction {
public:
    explicit Record_Under_Construction(Record* record) : record_(record) {}
    // After Release this calls Destroy with null, so the Destroy function used with the template
    // has to accept it.
    ~Record_Under_Construction() { Destroy(record_); }
    Record_Under_Construction(const Record_Under_Construction&) = delete;
    Record_Under_Construction& operator=(const Record_Under_Construction&) = delete;
    Record* Get() const { return record_; }
    Record* Release() {
        Record* record = record_;
        record_ = nullptr;
        return record;
    }

private:
    Record* record_;
};

constexpr double MAX_FOG_OCTAVES = 10.0;
// A new medium of a scene of this version or later samples one interval ten
// times adaptively.
constexpr int MEDIA_DEFAULTS_VERSION = 350;
constexpr int MAX_SCATTERING_TYPE = HENYEY_GREENSTEIN_SCATTERING;
constexpr int MIN_DISPERSION_SAMPLES = 2;
constexpr float INTERIOR_CAUSTICS_FACTOR = 45.0f;

// After "{": a copy of the identifier's record when the block starts with
// one of the kind, else a new record (token left unread). copied (may be
// null) tells which.
template <typename Record>
Record* Copy_Or_Create(int identifier_class, Record* (*copy)(const Record*), Record* (*create)(),
                       bool* copied = nullptr) {
    // The deduction needs a copy and a create function with matching record types, as with
    // Copy_Fog and Create_Fog. The declared record stays untouched, since the caller works on the
    // copy.
    Read_Token();
    const bool is_copy = Current_Token.Token_Class == identifier_class;
    if (copied != nullptr) *copied = is_copy;
    if (is_copy) return copy(static_cast<const Record*>(Current_Token.Data));
    Push_Back_Token();
    return create();
}

// The fog's turbulence warp, made when the fog has none.
Turbulence_Warp* Fog_Turbulence(Fog* fog) {
    // Turbulence, octaves, omega and lambda each call this, so they may come in any order, and the
    // first of them creates the warp. The fog owns it.
    if (fog->turbulence == nullptr) fog->turbulence = static_cast<Turbulence_Warp*>(Create_Warp(CLASSIC_TURB_WARP));
    return fog->turbulence;
}

// An arc or falloff angle in degrees, stored as half the angle in radians.
double Parse_Rainbow_Arc(const char* which) {
    const double degrees = Parse_Float();
    // The name passed in just completes the message. Halving fits a test against the angle from
    // the middle of the arc: 120 degrees are stored as about 1.047, that is 60 degrees.
    if (degrees < 0.0 || degrees > 360.0)
        Error("Illegal %s angle in rainbow (Use value from 0 to 360 degrees).", which);
    return degrees * M_PI / 360.0;
}

}  // namespace

namespace {

// "{" type [","] colour, then "eccentricity" and "extinction" in any order, "}".
void Parse_Scattering(Media* media) {
    Expect_Open_Brace();
    media->scattering_type = Int_Of_Whole_Part(Parse_Float());
    // An unknown type draws a warning here and is stored all the same; the colour after it is read
    // as usual.
    if (media->scattering_type < ISOTROPIC_SCATTERING || media->scattering_type > MAX_SCATTERING_TYPE)
        Warning(0, "Unknown atmospheric scattering type.");
    Skip_Optional_Comma();
    Parse_Colour(media->scattering);
    for (bool items = true; items;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case ECCENTRICITY_TOKEN:
                // Just one scattering type uses an eccentricity. The type stands first in the
                // block, so it is known by now.
                if (media->scattering_type != HENYEY_GREENSTEIN_SCATTERING)
                    Error("Eccentricity cannot be used with this scattering type.");
                media->eccentricity = Parse_Float();
                break;
            case EXTINCTION_TOKEN: media->scattering_extinction = Parse_Float(); break;
            default:
                Push_Back_Token();
                items = false;
                break;
        }
    }
    Expect_Close_Brace();
}

}  // namespace

// Reads one media block and puts it in front of the media already in *slot. The slot changes after
// the closing brace, so an error leaves the earlier media in place and the owner releases the new
// one.
void Parse_Media(Media** slot) {
    Parse_Nesting_Guard nesting;
    Expect_Open_Brace();
    Read_Token();
    Media* first;
    if (Current_Token.Token_Class == MEDIA_IDENTIFIER_TOKEN) {
        // The copy may be a chain of several media. The items that follow change the first of
        // them.
        first = Copy_Media(static_cast<Media*>(Current_Token.Data));
    } else {
        Push_Back_Token();
        first = Create_Media();
        // Older scenes keep the values that Create_Media gives. A copied medium is not touched,
        // whatever the version.
        if (Current_Options.Language_Version >= MEDIA_DEFAULTS_VERSION) {
            first->intervals = 1;
            first->min_samples = first->max_samples = 10;
            first->sample_method = 3;
        }
    }
    Record_Under_Construction<Media, Destroy_Media> owned(first);
    Media* media = first;
    for (bool items = true; items;) {
        Read_Token();
        Transform local;
        switch (Current_Token.Token_Class) {
            case INTERVALS_TOKEN:
                media->intervals = Int_Of_Whole_Part(Parse_Float());
                if (media->intervals < 1) Error("At least one interval is needed in media.");
                break;
            case SAMPLES_TOKEN:
                media->min_samples = Int_Of_Whole_Part(Parse_Float());
                Skip_Optional_Comma();
                // A single number serves as both limits: samples 5 gives 5 and 5, while samples 3,
                // 8 gives 3 and 8. The checks follow the reading of both.
                media->max_samples = Int_Of_Whole_Part(Optional_Float(media->min_samples));
                if (media->min_samples < 1) Error("At least one sample per interval is needed in media.");
                if (media->max_samples < media->min_samples)
                    Error("Maximum number of samples per interval smaller than minimum number.");
                if (media->max_samples > MEDIA_MAX_SAMPLES)
                    Error("samples in media must be at most %d per interval.", MEDIA_MAX_SAMPLES);
                break;
            case METHOD_TOKEN:
                media->sample_method = Int_Of_Whole_Part(Parse_Float());
                if (media->sample_method < 1 || media->sample_method > 3)
                    Error("Sample method choices are 1, 2, or 3.");
                break;
            case JITTER_TOKEN: media->jitter = Parse_Float(); break;
            case RATIO_TOKEN: media->ratio = Parse_Float(); break;
            case VARIANCE_TOKEN: media->variance = Parse_Float(); break;
            case CONFIDENCE_TOKEN:
                media->confidence = Parse_Float();
                // Negated so that NaN is refused as well; the test of aa_threshold has the same
                // form.
                if (!(media->confidence > 0.0 && media->confidence < 1.0))
                    Error("Illegal confidence value in media.");
                break;
            case AA_THRESHOLD_TOKEN:
                media->aa_threshold = Parse_Float();
                if (!(media->aa_threshold > 0.0)) Error("aa_threshold in media must be greater than zero.");
                break;
            case AA_LEVEL_TOKEN:
                media->aa_level = Int_Of_Whole_Part(Parse_Float());
                if (media->aa_level < 1) Error("aa_level in media must be at least one.");
                // Each level doubles the samples and deepens the recursion of
                // method 3 by one.
                if (media->aa_level > MEDIA_MAX_AA_LEVEL)
                    Error("aa_level in media must be at most %d.", MEDIA_MAX_AA_LEVEL);
                break;
            // The field is stored in the opposite sense: collect on means ignore_photons 0.
            case COLLECT_TOKEN: media->ignore_photons = Optional_Float(1.0) > 0.0 ? 0 : 1; break;
            case ABSORPTION_TOKEN: Parse_Colour(media->absorption); break;
            case EMISSION_TOKEN: Parse_Colour(media->emission); break;
            case SCATTERING_TOKEN: Parse_Scattering(media); break;
            case DENSITY_TOKEN:
                Expect_Open_Brace();
                Parse_Density(&media->density);
                Expect_Close_Brace();
                break;
            default:
                // Transformations act on the densities read so far, so a density written after one
                // is not moved by it. The helper returns false for a token that is no
                // transformation, and the block is then over.
                if (Parse_Transform_Item(local)) {
                    Transform_Density(media->density, &local);
                } else {
                    Push_Back_Token();
                    items = false;
                }
                break;
        }
    }
    Expect_Close_Brace();
    // The new chain is linked in front of the old one at its end. owned still holds the chain
    // during the walk and gives it up in the last step.
    Media* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = *slot;
    *slot = owned.Release();
}

void Parse_Density(Pigment** slot) {
    // Densities can hold patterns that hold densities in turn, so this level is counted too. The
    // braces are read by the callers.
    Parse_Nesting_Guard nesting;
    Read_Token();
    Pigment* first;
    if (Current_Token.Token_Class == DENSITY_IDENTIFIER_TOKEN) {
        first = Copy_Pigment(static_cast<const Pigment*>(Current_Token.Data));
    } else {
        Push_Back_Token();
        first = Create_Pigment();
    }
    Record_Under_Construction<Pigment, Destroy_Pigment> owned(first);
    Parse_Pattern(first, DENSITY_OWNER);
    // Same linking as in Parse_Media: the last element of the new chain points to what the slot
    // held before.
    TPattern* last = first;
    while (last->Next != nullptr) last = last->Next;
    last->Next = *slot;
    *slot = owned.Release();
}

// Changes the interior in *slot directly, without a local owner. On an error the partly read
// interior therefore stays with the slot, and whoever owns the slot releases it.
void Parse_Interior(Interior** slot) {
    Parse_Nesting_Guard nesting;
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == INTERIOR_IDENTIFIER_TOKEN) {
        // Naming a declared interior replaces what the object had. Without a name an existing
        // interior is kept, and the items below add to it.
        Destroy_Interior(*slot);
        *slot = Copy_Interior(static_cast<Interior*>(Current_Token.Data));
    } else {
        Push_Back_Token();
        if (*slot == nullptr) *slot = Create_Interior();
    }
    Interior* interior = *slot;
    for (bool items = true; items;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case IOR_TOKEN: interior->IOR = static_cast<float>(Parse_Float()); break;
            case DISPERSION_TOKEN: interior->Dispersion = static_cast<float>(Parse_Float()); break;
            case FADE_DISTANCE_TOKEN: interior->Fade_Distance = static_cast<float>(Parse_Float()); break;
            case FADE_POWER_TOKEN: interior->Fade_Power = static_cast<float>(Parse_Float()); break;
            case DISPERSION_SAMPLES_TOKEN:
                interior->Dispersion_Samples = Int_Of_Whole_Part(Parse_Float());
                if (interior->Dispersion_Samples < MIN_DISPERSION_SAMPLES) Error("Dispersion samples minimum is 2.");
                break;
            case CAUSTICS_TOKEN:
                interior->Caustics = static_cast<float>(Parse_Float()) * INTERIOR_CAUSTICS_FACTOR;
                break;
            case REFRACTION_TOKEN:
                interior->Old_Refract = static_cast<float>(Parse_Float());
                Compat_Syntax_Warning(0, "Refraction value unnecessary to turn on refraction.\n"
                                         "To attenuate, the fade_power and fade_distance keywords should be "
                                         "specified in 'interior{...}' statement.");
                break;
            case FADE_COLOUR_TOKEN: Parse_Colour(interior->Fade_Colour); break;
            // Several media blocks in one interior build up a chain, as each call puts its medium
            // in front.
            case MEDIA_TOKEN: Parse_Media(&interior->Media); break;
            default:
                Push_Back_Token();
                items = false;
                break;
        }
    }
    Expect_Close_Brace();
}

// Returns a fog that belongs to the caller and is not linked into the scene; the same function
// serves declarations and the top level.
Fog* Parse_Fog() {
    Parse_Nesting_Guard nesting;
    Expect_Open_Brace();
    Record_Under_Construction<Fog, Destroy_Fog> owned(Copy_Or_Create(FOG_IDENTIFIER_TOKEN, Copy_Fog, Create_Fog));
    Fog* fog = owned.Get();
    for (bool items = true; items;) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        // Colour and a bare number are tested before the switch, since they are values and not
        // keywords of the fog. Both are pushed back, as their parsers start at the first token.
        if (token_class == COLOUR_TOKEN || token_class == COLOUR_KEYWORD_TOKEN ||
            token_class == COLOUR_IDENTIFIER_TOKEN) {
            Push_Back_Token();
            Parse_Colour(fog->colour);
            continue;
        }
        if (Is_Float_Start(token_class)) {
            Warning(150, "Should use distance keyword.");
            Push_Back_Token();
            fog->distance = Parse_Float();
            continue;
        }
        Transform local;
        switch (token_class) {
            case DISTANCE_TOKEN: fog->distance = Parse_Float(); break;
            case FOG_TYPE_TOKEN:
                fog->fog_type = Int_Of_Whole_Part(Parse_Float());
                if (fog->fog_type != CONSTANT_FOG && fog->fog_type != GROUND_FOG) Warning(0, "Unknown fog type.");
                break;
            case FOG_OFFSET_TOKEN: fog->fog_offset = Parse_Float(); break;
            case FOG_ALT_TOKEN: fog->fog_alt = Parse_Float(); break;
            case TURB_DEPTH_TOKEN: fog->turb_depth = static_cast<float>(Parse_Float()); break;
            case UP_TOKEN: fog->up = Parse_Vector(); break;
            case TURBULENCE_TOKEN: Fog_Turbulence(fog)->Turbulence_Vector = Parse_Vector(); break;
            case OCTAVES_TOKEN: {
                const double octaves = std::trunc(Parse_Float());
                // Cut to a whole number and limited in double before the conversion: 0.5 gives 1,
                // 3.7 gives 3 and 50 gives 10.
                Fog_Turbulence(fog)->Octaves =
                    static_cast<int>(octaves < 1.0 ? 1.0 : (octaves > MAX_FOG_OCTAVES ? MAX_FOG_OCTAVES : octaves));
                break;
            }
            case OMEGA_TOKEN: Fog_Turbulence(fog)->Omega = static_cast<float>(Parse_Float()); break;
            case LAMBDA_TOKEN: Fog_Turbulence(fog)->Lambda = static_cast<float>(Parse_Float()); break;
            case TRANSLATE_TOKEN:
                // The vector is read and thrown away, because its tokens have to leave the stream.
                Parse_Vector();
                Warning(0, "A fog's up vector can't be translated.");
                break;
            default:
                if (Parse_Transform_Item(local)) {
                    // A direction has no position, so rotation and scale are applied to it and
                    // translation is not. Its length is put right after the block.
                    Transform_Direction(fog->up, fog->up, &local);
                } else {
                    Push_Back_Token();
                    items = false;
                }
                break;
        }
    }
    Expect_Close_Brace();
    // Only a ground fog reads its up vector; normalised to zero length it
    // would make every ray's heights NaN.
    if (VLength(fog->up) < ZERO_TOLERANCE) {
        if (fog->fog_type == GROUND_FOG) Error("Fog's up vector is zero.");
    } else {
        fog->up = VNormalize(fog->up);
    }
    return owned.Release();
}

Rainbow* Parse_Rainbow() {
    Parse_Nesting_Guard nesting;
    Expect_Open_Brace();
    bool copied = false;
    Record_Under_Construction<Rainbow, Destroy_Rainbow> owned(
        Copy_Or_Create(RAINBOW_IDENTIFIER_TOKEN, Copy_Rainbow, Create_Rainbow, &copied));
    Rainbow* rainbow = owned.Get();
    // A new rainbow starts in degrees already and needs no conversion. With a width of 5 and a
    // centre of 42.5 degrees the record holds the inner edge of 40 degrees in radians; the two
    // lines give back 5 and then 40 + 2.5. The width has to be converted first, as the angle uses
    // it.
    if (copied) {
        // A declared rainbow holds its band in radians, from the inner edge:
        // back to the degrees of the centre, so that the block's end converts
        // it once only.
        rainbow->width = rainbow->width * 180.0 / M_PI;
        rainbow->angle = rainbow->angle * 180.0 / M_PI + rainbow->width / 2.0;
    }
    bool arc_given = false;
    bool falloff_given = false;
    for (bool items = true; items;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case DIRECTION_TOKEN: rainbow->antisolar = Parse_Vector(); break;
            case UP_TOKEN: rainbow->up = Parse_Vector(); break;
            case DISTANCE_TOKEN: rainbow->distance = Parse_Float(); break;
            case JITTER_TOKEN: rainbow->jitter = Parse_Float(); break;
            case ANGLE_TOKEN: rainbow->angle = Parse_Float(); break;
            case WIDTH_TOKEN: rainbow->width = Parse_Float(); break;
            case ARC_ANGLE_TOKEN:
                rainbow->arc_angle = Parse_Rainbow_Arc("arc");
                arc_given = true;
                break;
            case FALLOFF_ANGLE_TOKEN:
                rainbow->falloff_angle = Parse_Rainbow_Arc("falloff");
                falloff_given = true;
                break;
            case COLOUR_MAP_TOKEN: {
                // A later map replaces the earlier one.
                Destroy_Pigment(rainbow->colour_map);
                rainbow->colour_map = Create_Pigment();
                rainbow->colour_map->Type = GRADIENT_PATTERN;
                rainbow->colour_map->Type_Data.Gradient = Vector{1.0, 0.0, 0.0};
                rainbow->colour_map->Blend_Map = Parse_Color_Map();
                break;
            }
            default:
                Push_Back_Token();
                items = false;
                break;
        }
    }
    Expect_Close_Brace();
    // An arc without a falloff angle ends sharply: both are made equal, and the falloff width
    // below becomes 0.
    if (arc_given && !falloff_given) rainbow->falloff_angle = rainbow->arc_angle;
    if (rainbow->arc_angle < rainbow->falloff_angle) Error("Arc angle is smaller than falloff angle in rainbow.");
    rainbow->falloff_width = rainbow->arc_angle - rainbow->falloff_angle;
    // Both vectors are tested before they are normalised, since a zero length would turn into NaN.
    if (VLengthSqr(rainbow->antisolar) < ZERO_TOLERANCE) Error("Rainbow's direction vector is zero.");
    if (VLengthSqr(rainbow->up) < ZERO_TOLERANCE) Error("Rainbow's up vector is zero.");
    rainbow->antisolar = VNormalize(rainbow->antisolar);
    rainbow->up = VNormalize(rainbow->up);
    if (std::fabs(1.0 - std::fabs(VDot(rainbow->up, rainbow->antisolar))) < ZERO_TOLERANCE)
        Error("Rainbow's up and direction vector are co-linear.");
    // Right is perpendicular to both vectors, and up is then replaced by one that is perpendicular
    // to the other two. The user's up need just be roughly right; if it is parallel to the
    // direction, the check above has ended the parse.
    const Vector right = VCross(rainbow->up, rainbow->antisolar);
    rainbow->up = VNormalize(VCross(rainbow->antisolar, right));
    rainbow->right = VNormalize(right);
    // Turns the centre of the band into its inner edge and both values into radians: 42.5 and 5
    // degrees become about 0.698 and 0.0873. The angle has to be computed first, while the width
    // is still in degrees.
    rainbow->angle = (rainbow->angle - rainbow->width / 2.0) * M_PI / 180.0;
    rainbow->width = rainbow->width * M_PI / 180.0;
    return owned.Release();
}

// Collects the pigments of the sky as layers in the order written. At least one is needed, which
// may also come from a declared sky sphere that is copied at the start.
Skysphere* Parse_Sky_Sphere() {
    Parse_Nesting_Guard nesting;
    Expect_Open_Brace();
    Record_Under_Construction<Skysphere, Destroy_Skysphere> owned(
        Copy_Or_Create(SKY_SPHERE_IDENTIFIER_TOKEN, Copy_Skysphere, Create_Skysphere));
    Skysphere* sky = owned.Get();
    for (bool items = true; items;) {
        Read_Token();
        Transform local;
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN: {
                // The array grows by one layer; the new pigment is owned by
                // the sky sphere before its body is read.
                Pigment** layers = static_cast<Pigment**>(
                    VYR_MALLOC((sky->count + 1) * static_cast<int>(sizeof(Pigment*)), "sky-sphere pigment"));
                for (int i = 0; i < sky->count; i++) layers[i] = sky->pigments[i];
                if (sky->pigments != nullptr) VYR_FREE(sky->pigments);
                sky->pigments = layers;
                // The pigment is created before the count goes up, so the count covers valid
                // pointers alone, also when Parse_Pigment fails.
                sky->pigments[sky->count] = Create_Pigment();
                Pigment** layer = &sky->pigments[sky->count++];
                Expect_Open_Brace();
                Parse_Pigment(layer);
                Expect_Close_Brace();
                break;
            }
            // Applies to the sky sphere as it stands, so pigments written after a transformation
            // are not affected by it.
            case TRANSLATE_TOKEN: Translate_Skysphere(sky, Parse_Vector()); break;
            case ROTATE_TOKEN: Rotate_Skysphere(sky, Parse_Vector()); break;
            case SCALE_TOKEN: Scale_Skysphere(sky, Parse_Scale_Vector()); break;
            case TRANSFORM_TOKEN: case MATRIX_TOKEN:
                Parse_Transform_Item(local);
                Transform_Skysphere(sky, &local);
                break;
            default:
                Push_Back_Token();
                items = false;
                break;
        }
    }
    if (sky->count == 0) Error("Empty sky_sphere statement.");
    Expect_Close_Brace();
    return owned.Release();
}

// ---------------------------------------------------------------------------
// Top level

void Parse_Top_Level() {
    // The loop over the statements of the scene, up to the end of the input. Settings and
    // atmosphere go into Parsed_Scene directly; whatever has no case here is tried as an object
    // statement, and if that finds nothing either, it is a syntax error.
    bool camera_seen = false;
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == END_OF_FILE_TOKEN) return;
        switch (Current_Token.Token_Class) {
            case INCLUDE_TOKEN: case DECLARE_TOKEN:
                // Old scenes wrote these words without the hash sign. They are passed on to the
                // directive reader, which reads the word again.
                Warning(295, Current_Token.Token_Class == INCLUDE_TOKEN ? "Should have '#' before 'include'."
                                                                        : "Should have '#' before 'declare'.");
                Push_Back_Token();
                Parse_Directive(0);
                continue;
            case FLOAT_FUNCTION_TOKEN:
                if (Current_Token.Exact_Id != VERSION_TOKEN) Report_Expected("object or directive");
                // Handled as "#version"; the rest of the file follows, with or without ';'.
                Push_Back_Token();
                Parse_Directive(0);
                continue;
            case CAMERA_TOKEN:
                // In the new grammar a second camera replaces the first and starts from the
                // default. In the old one the camera keeps its values, and a further statement
                // changes it in place.
                if (Current_Options.Language_Version >= NEW_CAMERA_GRAMMAR_VERSION) {
                    if (camera_seen) Warning(0, "More than one camera in scene. Ignoring previous camera(s).");
                    Destroy_Camera(Parsed_Scene.Camera);
                    Parsed_Scene.Camera = Copy_Camera(Scene_Default_Camera);
                }
                camera_seen = true;
                // The scene owns the camera all the time, so a fatal error inside the statement
                // needs no care here.
                Parse_Camera(&Parsed_Scene.Camera);
                continue;
            case BACKGROUND_TOKEN:
                if (Current_Options.Option_Flags & OUTPUT_ALPHA)
                    Warning(0, "Alpha channel output is enabled, so background color will only be visible in "
                               "reflections.");
                Expect_Open_Brace();
                Parse_Colour(Parsed_Scene.Background_Colour);
                Expect_Close_Brace();
                continue;
            case FOG_TOKEN: {
                Fog* fog = Parse_Fog();
                // Fogs and rainbows are chained with the newest in front; several of them may be
                // present at once, unlike the sky sphere.
                fog->next = Parsed_Scene.Fog;
                Parsed_Scene.Fog = fog;
                continue;
            }
            case RAINBOW_TOKEN: {
                Rainbow* rainbow = Parse_Rainbow();
                rainbow->next = Parsed_Scene.Rainbow;
                Parsed_Scene.Rainbow = rainbow;
                continue;
            }
            case SKY_SPHERE_TOKEN: {
                if (Current_Options.Option_Flags & OUTPUT_ALPHA)
                    Warning(0, "Alpha channel output is enabled, so the skysphere will only be visible in "
                               "reflections.");
                Skysphere* sky = Parse_Sky_Sphere();
                // The earlier one is destroyed after the new statement has been read without
                // error.
                if (Parsed_Scene.Skysphere != nullptr) {
                    Warning(0, "Only one sky-sphere allowed (last one will be used).");
                    Destroy_Skysphere(Parsed_Scene.Skysphere);
                }
                Parsed_Scene.Skysphere = sky;
                // Posting is done here and not in the parser, so a sky sphere that is just
                // declared is not posted until a copy of it is used in the scene.
                for (int i = 0; i < sky->count; i++) Post_Pigment(sky->pigments[i]);
                continue;
            }
            case DEFAULT_TOKEN:
                Parse_Default_Directive();
                continue;
            case GLOBAL_SETTINGS_TOKEN:
                Parse_Global_Settings();
                continue;
            case MAX_TRACE_LEVEL_TOKEN: case MAX_INTERSECTIONS_TOKEN:
                Parse_Global_Setting_Outside_Block();
                continue;
            case MEDIA_TOKEN:
                Parse_Media(&Parsed_Scene.Atmosphere);
                continue;
            default:
                break;
        }
        Push_Back_Token();
        Object* object = Parse_Object_Statement();
        if (object == nullptr) Report_Expected("object or directive");
        Object_Under_Construction finished(object);
        // Finishing comes before adding, since adding may split a union and destroy it. The owner
        // gives the object up in the next line, when the scene takes it.
        Finish_Parsed_Object(object, nullptr);
        Add_Object_To_Scene(finished.Release());
    }
}

// ---------------------------------------------------------------------------
// Declarations: #declare and #local, and the values identifiers hold

namespace {

constexpr int DECLARE_TABLE_LIMIT = MAX_NUMBER_OF_TABLES;
constexpr int COLOUR_IDENTIFIER_EXPRESSION_VERSION = 350;
constexpr int DECLARE_WITHOUT_HASH_VERSION = 349;

// Owns a value while it is being parsed: a fatal error frees it on the way out.
class Identifier_Value_Holder {
public:
    // The kind tells the destructor how to release the value, so the two have to be set together.
    // A null value with a kind is fine: Destroy_Identifier_Value returns at once for null.
    Identifier_Value_Holder(void* value, int kind) : value_(value), kind_(kind) {}
    ~Identifier_Value_Holder() { Destroy_Identifier_Value(value_, kind_); }
    Identifier_Value_Holder(const Identifier_Value_Holder&) = delete;
    Identifier_Value_Holder& operator=(const Identifier_Value_Holder&) = delete;

    // Gives parsers that take a pointer to a pointer direct access to the held value. What they
    // store there is owned at once, even if they fail half-way. The kind has to be set before, and
    // T has to match it.
    template <typename T>
    T** Slot() { return reinterpret_cast<T**>(&value_); }
    // Replaces the value without releasing the one before, so it is called while the holder is
    // still empty.
    void Set(void* value, int kind) {
        value_ = value;
        kind_ = kind;
    }
    void* Release() {
        void* value = value_;
        value_ = nullptr;
        return value;
    }

private:
    void* value_;
    int kind_;
};

// Restores Directives_Enabled however the value parse ends.
// The identifier a #declare or #local defines, for the one kind of value
// that keeps its name (a function). Only the value parser called by the
// directive takes it, so the values of array initialisers and macro
// arguments have none.
class Declaration_Place;
struct Declaration_Target {
    const char* Name;
    int Is_Local;
    const Declaration_Place* Place;  // where the value is stored once read
};
// Set by Parse_Declare_Directive just before it calls the value parser, which takes it and clears
// it in its first lines. Values nested inside that value thus find nothing here and cannot claim
// the name.
Declaration_Target Pending_Declaration_Target = {nullptr, 0, nullptr};

// Holds the identifier or the array whose element a #declare or #local
// defines while the value is read: the value may #undef or redefine it,
// which then only unlinks it. Once the value is read it goes where the
// declaration would put it now: into the identifier of that name defined
// meanwhile in the same table, or into the held one, linked into its table
// again. An element of an array removed meanwhile, or a local whose table
// closed (its macro or include file ended inside the value), has no place
// left: a fatal error.
class Declaration_Place {
public:
    // Adds a reference to the array or the entry, which keeps it alive even if the value's text
    // removes it from its table. unlinked_before_ records whether it was already out of its table
    // at the start, so that the later test reacts just to a change made meanwhile.
    Declaration_Place(Symbol_Entry* entry, Array_Record* array, int table_index)
        : entry_(array == nullptr ? entry : nullptr), array_(array), table_index_(table_index) {
        if (array_ != nullptr) {
            array_->References++;
            unlinked_before_ = array_->Unlinked != 0;
        } else if (entry_ != nullptr) {
            entry_->References++;
            unlinked_before_ = entry_->Unlinked != 0;
            // An index alone does not identify a table: one may close and another open at the same
            // place while the value is read. The serial number tells them apart.
            serial_ = Symbol_Table_Stack.Tables[table_index_]->Serial;
        }
    }
    ~Declaration_Place() {
        // The last reference frees the record just when it is no longer linked; while it is
        // linked, its table or identifier owns it.
        if (array_ != nullptr && --array_->References == 0 && array_->Unlinked) Destroy_Array(array_);
        if (entry_ != nullptr && --entry_->References == 0 && entry_->Unlinked) Free_Symbol_Entry(1, entry_);
    }
    Declaration_Place(const Declaration_Place&) = delete;
    Declaration_Place& operator=(const Declaration_Place&) = delete;

    // Replaces the slots named before the value by those to store it into.
    void Slots(int*& id_slot, void**& data_slot) const {
        // For an array the element's slots stay valid as long as the array is linked, so nothing
        // is changed. If it was removed while the value was read, the value would have nowhere to
        // go.
        if (array_ != nullptr) {
            if (array_->Unlinked && !unlinked_before_)
                Error("The array was removed or redefined while the value of its element was read.");
            return;
        }
        // The normal case: the identifier is still in its table, and the slots named before the
        // value can be used as they are.
        if (entry_ == nullptr || !entry_->Unlinked || unlinked_before_) return;
        // The index is compared with the top of the stack first, because an index above it does
        // not refer to an open table.
        const Symbol_Table* table =
            table_index_ <= Symbol_Table_Stack.Top ? Symbol_Table_Stack.Tables[table_index_] : nullptr;
        if (table == nullptr || table->Serial != serial_)
            Error("'%s' went out of scope while its value was read.", entry_->Name);
        Symbol_Entry* entry = Lookup_Symbol(table_index_, entry_->Name);
        if (entry == nullptr) {
            // Removed: the held entry, emptied, takes the name again.
            Destroy_Identifier_Value(entry_->Data, entry_->Token_Id);
            entry_->Data = nullptr;
            entry_->Token_Id = UNDECLARED_IDENTIFIER_TOKEN;
            entry_->Unlinked = 0;
            Link_Symbol_Entry(table_index_, entry_);
            // The name has been defined again meanwhile. Its new entry receives the value, and the
            // slots below point there; a function is refused, as elsewhere in declarations.
            entry = entry_;
        } else if (entry->Token_Id == FUNCTION_IDENTIFIER_TOKEN ||
                   entry->Token_Id == VECTOR_FUNCTION_IDENTIFIER_TOKEN) {
            Error("Redeclaring functions is not allowed - #undef the function first!");
        }
        id_slot = &entry->Token_Id;
        data_slot = &entry->Data;
    }

private:
    Symbol_Entry* entry_;
    Array_Record* array_;
    int table_index_;
    bool unlinked_before_ = false;
    uint64_t serial_ = 0;
};

// Saves the switch on entry and puts it back in the destructor, also when an error passes through.
// Code inside the scope may therefore set Directives_Enabled freely.
class Directives_Scope {
public:
    Directives_Scope() : saved_(Directives_Enabled) {}
    ~Directives_Scope() { Directives_Enabled = saved_; }
    Directives_Scope(const Directives_Scope&) = delete;
    Directives_Scope& operator=(const Directives_Scope&) = delete;

private:
    int16_t saved_;
};

// Marks the conditional depth at which a value read with directives off began.
class Value_Depth_Scope {
public:
    // Nested values each remember the depth of the one around them and restore it, so the outer
    // value finds its own mark again.
    Value_Depth_Scope() : saved_(Declared_Value_Depth) { Declared_Value_Depth = Conditional_Depth; }
    ~Value_Depth_Scope() { Declared_Value_Depth = saved_; }
    Value_Depth_Scope(const Value_Depth_Scope&) = delete;
    Value_Depth_Scope& operator=(const Value_Depth_Scope&) = delete;

private:
    int saved_;
};

void* New_Doubles(int count, const double* terms) {
    // A single number comes from New_Float, longer values from the general allocator.
    // Destroy_Identifier_Value frees both kinds in the same way.
    if (count == 1) {
        double* value = New_Float();
        *value = terms[0];
        return value;
    }
    double* value = static_cast<double*>(VYR_MALLOC(count * static_cast<int>(sizeof(double)), "vector"));
    std::memcpy(value, terms, static_cast<size_t>(count) * sizeof(double));
    return value;
}

// The number of doubles behind an identifier kind, and 0 for kinds that are not stored as doubles.
// The copy and destroy functions and the test for macro arguments use the 0 to tell the groups
// apart.
int Doubles_Of_Kind(int kind) {
    switch (kind) {
        case FLOAT_IDENTIFIER_TOKEN: return 1;
        case UV_VECTOR_IDENTIFIER_TOKEN: return 2;
        case VECTOR_IDENTIFIER_TOKEN: return 3;
        case VECTOR_4D_IDENTIFIER_TOKEN: return 4;
        default: return 0;
    }
}

}  // namespace

// Turns the result of an expression into the form in which identifiers are stored. The term count
// alone decides the kind: 1 float, 2 uv, 3 vector, 4 four-component vector, and 5 a colour, whose
// terms are narrowed to float. The caller owns the result.
void* Expression_Value(const Vector_5D& terms, int count, int& kind) {
    switch (count) {
        case FLOAT_TERMS: kind = FLOAT_IDENTIFIER_TOKEN; break;
        case UV_TERMS: kind = UV_VECTOR_IDENTIFIER_TOKEN; break;
        case VECTOR_TERMS: kind = VECTOR_IDENTIFIER_TOKEN; break;
        case VECTOR_4D_TERMS: kind = VECTOR_4D_IDENTIFIER_TOKEN; break;
        default: {
            kind = COLOUR_IDENTIFIER_TOKEN;
            Colour* colour = Create_Colour();
            for (int channel = 0; channel < COLOUR_TERMS; channel++)
                (*colour)[channel] = static_cast<float>(terms[channel]);
            return colour;
        }
    }
    return New_Doubles(count, terms.term);
}

namespace {

// Identifier kinds whose value is copied when named as a value.
bool Is_Copied_Identifier_Kind(int kind) {
    switch (kind) {
        case CAMERA_IDENTIFIER_TOKEN: case COLOUR_MAP_IDENTIFIER_TOKEN: case FINISH_IDENTIFIER_TOKEN:
        case OBJECT_IDENTIFIER_TOKEN: case PIGMENT_IDENTIFIER_TOKEN: case TEXTURE_IDENTIFIER_TOKEN:
        case NORMAL_IDENTIFIER_TOKEN: case TRANSFORM_IDENTIFIER_TOKEN: case PIGMENT_MAP_IDENTIFIER_TOKEN:
        case NORMAL_MAP_IDENTIFIER_TOKEN: case SLOPE_MAP_IDENTIFIER_TOKEN: case TEXTURE_MAP_IDENTIFIER_TOKEN:
        case RAINBOW_IDENTIFIER_TOKEN: case FOG_IDENTIFIER_TOKEN: case SKY_SPHERE_IDENTIFIER_TOKEN:
        case STRING_IDENTIFIER_TOKEN: case MEDIA_IDENTIFIER_TOKEN: case DENSITY_IDENTIFIER_TOKEN:
        case INTERIOR_IDENTIFIER_TOKEN: case ARRAY_IDENTIFIER_TOKEN: case DENSITY_MAP_IDENTIFIER_TOKEN:
        case MATERIAL_IDENTIFIER_TOKEN:
            return true;
        default:
            return false;
    }
}

// Identifier kinds a declaration may name as its target.
bool Is_Declare_Target(int token_class, int kind) {
    // An array without elements has no kind yet, so its element may take any.
    if (token_class == UNDECLARED_IDENTIFIER_TOKEN || kind == EMPTY_ARRAY_TOKEN) return true;
    // An identifier holding a number arrives in the token class of the float functions and is told
    // apart by its Exact_Id. A real function word such as sin has another id there and is refused
    // as a target.
    if (token_class == FLOAT_FUNCTION_TOKEN || token_class == VECTOR_FUNCTION_TOKEN)
        return kind == FLOAT_IDENTIFIER_TOKEN || kind == VECTOR_IDENTIFIER_TOKEN;
    switch (kind) {
        case COLOUR_IDENTIFIER_TOKEN: case UV_VECTOR_IDENTIFIER_TOKEN: case VECTOR_4D_IDENTIFIER_TOKEN:
        case FUNCTION_IDENTIFIER_TOKEN: case VECTOR_FUNCTION_IDENTIFIER_TOKEN: case SPLINE_IDENTIFIER_TOKEN:
            return true;
        default:
            return Is_Copied_Identifier_Kind(kind);
    }
}

// A blend map of the given map keyword: its map type and identifier kind.
bool Blend_Map_Kind(int keyword, int& map_type, int& kind) {
    // The numbers are the map types that Parse_Blend_Map expects for these keywords. On false the
    // two outputs are left as they were.
    switch (keyword) {
        case PIGMENT_MAP_TOKEN: map_type = 0; kind = PIGMENT_MAP_IDENTIFIER_TOKEN; return true;
        case NORMAL_MAP_TOKEN: map_type = 1; kind = NORMAL_MAP_IDENTIFIER_TOKEN; return true;
        case SLOPE_MAP_TOKEN: map_type = 6; kind = SLOPE_MAP_IDENTIFIER_TOKEN; return true;
        case TEXTURE_MAP_TOKEN: map_type = 4; kind = TEXTURE_MAP_IDENTIFIER_TOKEN; return true;
        case DENSITY_MAP_TOKEN: map_type = 7; kind = DENSITY_MAP_IDENTIFIER_TOKEN; return true;
        default: return false;
    }
}

// Colour keywords and the expression that follows a value's first token,
// read with directives off; declarations then want their semicolon.
// A macro argument naming an identifier or an array element found at or
// below the limit table: passed by reference.
bool Passed_By_Reference(int macro_argument, int limit) {
    // Besides having a place of its own, the identifier must live in a table at or below limit.
    // Parse_Declare_Directive and the array reader pass no macro argument, so for them the answer
    // is false.
    return macro_argument && (Current_Token.Entry != nullptr || Current_Token.Array != nullptr) &&
           Current_Token.Table_Index <= limit;
}

// A lone identifier of these kinds is copied, never evaluated.
bool Is_Copied_When_Alone(int kind) {
    // These kinds have a value in an expression just when they are called with an argument.
    // Standing alone, the name means the function or spline itself.
    return kind == SPLINE_IDENTIFIER_TOKEN || kind == FUNCTION_IDENTIFIER_TOKEN ||
           kind == VECTOR_FUNCTION_IDENTIFIER_TOKEN;
}

void Parse_Expression_Value(Identifier_Value_Holder& holder, int& kind, int declaration, int macro_argument,
                            int limit) {
    // Directives stay off while the expression looks one token ahead. Otherwise a directive after
    // the value, perhaps one that uses the name being declared, would run before the value is
    // stored.
    Directives_Enabled = 0;
    const bool may_refer = Passed_By_Reference(macro_argument, limit) &&
                           (Doubles_Of_Kind(Current_Token.Exact_Id) != 0 ||
                            Current_Token.Exact_Id == COLOUR_IDENTIFIER_TOKEN);
    // Kept as a whole because the parsing below overwrites Current_Token, while the name, its slot
    // and its data are needed afterwards.
    const Token_Record named = Current_Token;
    Push_Back_Token();
    const int64_t tokens_before = Total_Token_Count;
    Vector_5D terms{};
    bool bare_reference = false;
    // Bare function and spline names are let through here with a value of 0. The lines below sort
    // them out: a lone name becomes a copy or a reference, and a bare name inside a longer
    // expression is an error.
    const int count = Parse_Any_Vector(terms, true, &bare_reference);
    // Only the look-ahead after the identifier was new: the value was the identifier alone.
    const bool alone = Total_Token_Count - tokens_before == 1;
    // Copied values would hide changes made inside the macro. With the bare name as argument the
    // macro gets a reference to the caller's variable, while an expression such as Name+0 passes a
    // value.
    if (may_refer && alone) {
        kind = PARAMETER_IDENTIFIER_TOKEN;
        holder.Set(New_Parameter_Reference(named), kind);
        return;
    }
    if (alone && Is_Copied_When_Alone(named.Exact_Id)) {
        kind = named.Exact_Id;
        holder.Set(Copy_Identifier_Value(named.Data, kind), kind);
        if (declaration) Check_Declare_Semicolon(1);
        return;
    }
    if (bare_reference) Error("Identifier expected, incomplete function call or spline call found instead.");
    void* value = Expression_Value(terms, count, kind);
    holder.Set(value, kind);
    if (declaration) Check_Declare_Semicolon(1);
}

// Writes the new kind, checks it against the old one and stores the value.
void Store_Declared_Value(int* id_slot, void** data_slot, Identifier_Value_Holder& holder, int kind, int any_kind) {
    // The new kind is written first, because Check_Redefinition compares it with the old one and
    // may put the old one back. The old value is destroyed there, after the new one is complete,
    // so #declare A = A + 1 can still read the old A. If the check fails, the holder releases the
    // new value.
    const int previous = *id_slot;
    *id_slot = kind;
    Check_Redefinition(previous, id_slot, *data_slot, any_kind);
    *data_slot = holder.Release();
}

// A record of the shape of the given one with every element unset.
// The element slots come first: a size the allocator refuses is a fatal
// error before anything is held.
Array_Record* New_Array_Record(const Array_Record& shape) {
    // Zeroed slots mark unset elements. An array that is filled just in part can therefore be
    // destroyed at any time.
    void** slots = static_cast<void**>(VYR_CALLOC(shape.Total, sizeof(void*), "array"));
    Array_Record* array = static_cast<Array_Record*>(VYR_MALLOC(sizeof(Array_Record), "array"));
    *array = shape;
    array->References = 0;
    array->Unlinked = 0;
    array->DataPtrs = slots;
    return array;
}

// Fills one level of the array from nested braces. offset is the position of the level's first
// element: in an array of 2 by 3 the inner lists start at offsets 0 and 3. Each list must have as
// many entries as its dimension, and one comma may follow each.
void Parse_Array_Initializers(int level, int offset, Array_Record* array) {
    Parse_Nesting_Guard guard;
    Expect_Open_Brace();
    for (int i = 0; i < array->Sizes[level]; i++) {
        if (level < array->Dims) {
            Parse_Array_Initializers(level + 1, offset + i * array->Mags[level], array);
            continue;
        }
        // The slot for the kind is that of the whole array, and any_kind is 0. The first element
        // stored sets the kind, and an element of another kind then ends in the redefinition
        // error.
        if (!Parse_Declared_Value(&array->Type, &array->DataPtrs[offset + i], 0, 0, 0, DECLARE_TABLE_LIMIT))
            Error("Insufficent number of initializers");
        Read_Token();
        if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
    }
    Expect_Close_Brace();
    // After the outermost brace the look-ahead must not run the next
    // directive before the array is stored.
    Directives_Scope directives;
    // Applies to the outermost level alone; deeper levels keep the switch as it was, and the scope
    // object restores it either way.
    if (level == 0) Directives_Enabled = 0;
    Read_Token();
    if (Current_Token.Token_Class != COMMA_TOKEN) Push_Back_Token();
}

// "array" dimensions [initialisers]: the dimensions are read with macro
// calls off, the initialisers as declaration values.
Array_Record* Parse_Array_Declare() {
    constexpr int64_t LARGEST_ARRAY = 2147483647;
    Array_Record shape{};
    int64_t total = 1;
    int dimensions = 0;
    {
        Directive_Operand_Scope macros_off;
        for (Read_Token(); Current_Token.Token_Class == LEFT_SQUARE_TOKEN; Read_Token()) {
            if (dimensions == MAX_ARRAY_DIMENSIONS) Error("Too many array dimensions");
            // The tiny addition catches sizes that rounding has left just below a whole number:
            // 2.99999999999 gives 3. The comparison is made in double before the conversion to an
            // integer.
            const double size = std::trunc(Parse_Float() + 1e-10);
            // The running product is taken in 64 bits so that it cannot wrap.
            if (!(size >= 1 && size <= static_cast<double>(LARGEST_ARRAY)) ||
                (total *= static_cast<int64_t>(size)) > LARGEST_ARRAY)
                Error("Invalid dimension size for an array");
            shape.Sizes[dimensions++] = static_cast<int>(size);
            Read_Token();
            if (Current_Token.Token_Class != RIGHT_SQUARE_TOKEN) Report_Expected_Token(RIGHT_SQUARE_TOKEN);
        }
        Push_Back_Token();
    }
    if (dimensions == 0) Error("An array declaration must have at least one dimension");
    // Dims is the index of the last dimension, one less than their number. Mags holds the distance
    // between neighbours along each dimension: sizes 2 and 3 give Mags 3 and 1, and element [1][2]
    // lies at 1*3 + 2 = 5.
    shape.Dims = dimensions - 1;
    shape.Type = EMPTY_ARRAY_TOKEN;
    shape.Total = static_cast<int>(total);
    shape.Mags[shape.Dims] = 1;
    for (int d = shape.Dims - 1; d >= 0; d--) shape.Mags[d] = shape.Mags[d + 1] * shape.Sizes[d + 1];
    // The byte count is checked in 64 bits, because the allocator's own arguments are ints.
    mem_check_total(total * static_cast<long long>(sizeof(void*)), "array");
    Identifier_Value_Holder held(New_Array_Record(shape), ARRAY_IDENTIFIER_TOKEN);
    // Looks at the next token without taking it. Current_Token still shows it after the push back,
    // and the initialiser reader expects to read the brace itself.
    Read_Token();
    Push_Back_Token();
    if (Current_Token.Token_Class == LEFT_CURLY_TOKEN)
        Parse_Array_Initializers(0, 0, *held.Slot<Array_Record>());
    return static_cast<Array_Record*>(held.Release());
}

}  // namespace

// Called with the new kind already in *id_slot. A slot that was empty or undeclared has nothing to
// release. With any_kind set, or with the same kind as before, the old value is destroyed;
// otherwise the old kind is put back before the error, so that slot and value still match.
void Check_Redefinition(int previous, int* id_slot, void* old_value, int any_kind) {
    if (previous == EMPTY_ARRAY_TOKEN || previous == UNDECLARED_IDENTIFIER_TOKEN) return;
    if (any_kind || previous == *id_slot) {
        Destroy_Identifier_Value(old_value, previous);
        return;
    }
    const int kind = *id_slot;
    *id_slot = previous;
    Error("Attempted to redefine %s as %s.", Token_Text(previous), Token_Text(kind));
}

// Reads one value and stores its kind and data in the two slots. Returns 1 on success and 0 when
// no value starts here, with the slots unchanged and the token unread. It serves declarations,
// array elements and macro arguments. The value stays with the holder until the final store, so a
// fatal error on the way releases it.
int Parse_Declared_Value(int* id_slot, void** data_slot, int macro_argument, int declaration, int any_kind,
                         int limit) {
    Directives_Scope directives;
    Value_Depth_Scope depth;
    Identifier_Value_Holder holder(nullptr, 0);
    // Copied and cleared before anything is read, so that values read inside this one do not see
    // the target.
    const Declaration_Target target = Pending_Declaration_Target;
    Pending_Declaration_Target = {nullptr, 0, nullptr};
    int kind = 0;
    Read_Token();
    const int token_class = Current_Token.Token_Class;
    const int exact_id = Current_Token.Exact_Id;
    int map_type = 0;
    // Before version 3.50 a colour identifier began a colour, from then on it is part of an
    // expression. This test has to come before the one for expressions, which accepts the
    // identifier as well.
    if (token_class == COLOUR_KEYWORD_TOKEN || token_class == COLOUR_TOKEN ||
        (exact_id == COLOUR_IDENTIFIER_TOKEN &&
         Current_Options.Language_Version < COLOUR_IDENTIFIER_EXPRESSION_VERSION)) {
        Directives_Enabled = 0;
        Push_Back_Token();
        kind = COLOUR_IDENTIFIER_TOKEN;
        holder.Set(Create_Colour(), kind);
        Parse_Colour(**holder.Slot<Colour>());
        if (declaration) Check_Declare_Semicolon(1);
    } else if (Is_Expression_Start(token_class) || exact_id == COLOUR_IDENTIFIER_TOKEN ||
               exact_id == UV_VECTOR_IDENTIFIER_TOKEN || exact_id == VECTOR_4D_IDENTIFIER_TOKEN ||
               exact_id == FUNCTION_IDENTIFIER_TOKEN || exact_id == VECTOR_FUNCTION_IDENTIFIER_TOKEN ||
               exact_id == SPLINE_IDENTIFIER_TOKEN) {
        Parse_Expression_Value(holder, kind, declaration, macro_argument, limit);
    } else if (Is_Copied_Identifier_Kind(exact_id) && Passed_By_Reference(macro_argument, limit)) {
        // A macro argument that names an object, a texture or the like passes a reference; in
        // other uses the same identifier is copied by the next branch. Numbers and colours are
        // decided in Parse_Expression_Value, as they need to know whether the name stands alone.
        kind = PARAMETER_IDENTIFIER_TOKEN;
        holder.Set(New_Parameter_Reference(Current_Token), kind);
    } else if (Is_Copied_Identifier_Kind(exact_id)) {
        kind = exact_id;
        holder.Set(Copy_Identifier_Value(Current_Token.Data, kind), kind);
    } else if (Blend_Map_Kind(token_class, map_type, kind)) {
        holder.Set(Parse_Blend_Map(map_type, 0), kind);
    } else {
        switch (token_class) {
            case CAMERA_TOKEN:
                kind = CAMERA_IDENTIFIER_TOKEN;
                // The blocks from here on start from the scene's defaults where there are any.
                // Each value goes into the holder before its block is read, and the parser then
                // works on the holder's slot.
                holder.Set(Copy_Camera(Scene_Default_Camera), kind);
                Parse_Camera(holder.Slot<Camera>());
                break;
            case COLOUR_MAP_TOKEN:
                kind = COLOUR_MAP_IDENTIFIER_TOKEN;
                holder.Set(Parse_Color_Map(), kind);
                break;
            case FINISH_TOKEN: {
                kind = FINISH_IDENTIFIER_TOKEN;
                const Finish* defaults = Scene_Default_Texture->Finish;
                holder.Set(defaults != nullptr ? Copy_Finish(defaults) : Create_Finish(), kind);
                Parse_Finish(holder.Slot<Finish>());
                break;
            }
            case PIGMENT_TOKEN: {
                kind = PIGMENT_IDENTIFIER_TOKEN;
                Pigment* pigment = Copy_Pigment(Scene_Default_Texture->Pigment);
                holder.Set(pigment != nullptr ? pigment : Create_Pigment(), kind);
                Expect_Open_Brace();
                Parse_Pigment(holder.Slot<Pigment>());
                Expect_Close_Brace();
                break;
            }
            case NORMAL_TOKEN:
                kind = NORMAL_IDENTIFIER_TOKEN;
                holder.Set(Copy_Tnormal(Scene_Default_Texture->Tnormal), kind);
                Expect_Open_Brace();
                Parse_Normal(holder.Slot<Tnormal>());
                Expect_Close_Brace();
                break;
            case TEXTURE_TOKEN:
                kind = TEXTURE_IDENTIFIER_TOKEN;
                // Null is stored with its kind first: the layers are added to the slot one by one,
                // and on an error the holder has to know how to release them.
                holder.Set(nullptr, kind);
                for (;;) {
                    Expect_Open_Brace();
                    Layer_Textures(holder.Slot<Texture>(), Parse_Texture());
                    Expect_Close_Brace();
                    // Further texture blocks add layers to the same value. The token that decides
                    // is read with directives off, so a directive after the last block does not
                    // run before the value is stored.
                    const int16_t saved = Directives_Enabled;
                    Directives_Enabled = 0;
                    Read_Token();
                    Directives_Enabled = saved;
                    if (Current_Token.Token_Class != TEXTURE_TOKEN) break;
                }
                Push_Back_Token();
                break;
            case TRANSFORM_TOKEN:
                kind = TRANSFORM_IDENTIFIER_TOKEN;
                holder.Set(Parse_Transform_Value(nullptr), kind);
                break;
            case FUNCTION_TOKEN: {
                FunctionID* function = Parse_Function_Declaration(&kind, target.Name, target.Is_Local);
                holder.Set(function, kind);
                // A function never replaces a value of another kind.
                any_kind = 0;
                break;
            }
            case MATERIAL_TOKEN: {
                kind = MATERIAL_IDENTIFIER_TOKEN;
                holder.Set(Create_Material(), kind);
                Parse_Material(*holder.Slot<Material>());
                break;
            }
            case STRING_LITERAL_TOKEN: case STR_TOKEN: case VSTR_TOKEN: case CONCAT_TOKEN: case CHR_TOKEN:
            case SUBSTR_TOKEN: case STRUPR_TOKEN: case STRLWR_TOKEN:
                Push_Back_Token();
                kind = STRING_IDENTIFIER_TOKEN;
                holder.Set(Parse_String_Expression(0), kind);
                break;
            case UNDECLARED_IDENTIFIER_TOKEN:
                if (macro_argument)
                    Error("Cannot pass uninitialized identifier as macro parameter.\nInitialize identifier first.");
                Error("Cannot assign uninitialized identifier.");
            case ARRAY_TOKEN:
                kind = ARRAY_IDENTIFIER_TOKEN;
                holder.Set(Parse_Array_Declare(), kind);
                break;
            case FOG_TOKEN:
                kind = FOG_IDENTIFIER_TOKEN;
                holder.Set(Parse_Fog(), kind);
                break;
            case RAINBOW_TOKEN:
                kind = RAINBOW_IDENTIFIER_TOKEN;
                holder.Set(Parse_Rainbow(), kind);
                break;
            case SKY_SPHERE_TOKEN:
                kind = SKY_SPHERE_IDENTIFIER_TOKEN;
                holder.Set(Parse_Sky_Sphere(), kind);
                break;
            case MEDIA_TOKEN:
                kind = MEDIA_IDENTIFIER_TOKEN;
                holder.Set(nullptr, kind);
                Parse_Media(holder.Slot<Media>());
                break;
            case INTERIOR_TOKEN:
                kind = INTERIOR_IDENTIFIER_TOKEN;
                // The three kinds that follow this pattern start from an empty slot, and their
                // parsers put the first record into it.
                holder.Set(nullptr, kind);
                Parse_Interior(holder.Slot<Interior>());
                break;
            case DENSITY_TOKEN:
                kind = DENSITY_IDENTIFIER_TOKEN;
                holder.Set(nullptr, kind);
                Expect_Open_Brace();
                Parse_Density(holder.Slot<Pigment>());
                Expect_Close_Brace();
                break;
            case SPLINE_TOKEN:
                Experimental_Features |= EF_SPLINE;
                kind = SPLINE_IDENTIFIER_TOKEN;
                Expect_Open_Brace();
                holder.Set(Parse_Spline(), kind);
                Expect_Close_Brace();
                break;
            default: {
                // Whatever is left is tried as an object. If none starts here, the function
                // returns 0, and each caller words its own error.
                Push_Back_Token();
                Object* object = Parse_Object_Statement();
                if (object == nullptr) return 0;
                kind = OBJECT_IDENTIFIER_TOKEN;
                holder.Set(object, kind);
                break;
            }
        }
    }
    // The value's text may have removed or redefined the name. The slots are looked up again at
    // the last moment, just before the value is stored.
    if (target.Place != nullptr) target.Place->Slots(id_slot, data_slot);
    Store_Declared_Value(id_slot, data_slot, holder, kind, any_kind);
    return 1;
}

// Handles one declaration from the identifier to the semicolon. Reading the value can run
// directives and macros, so everything needed from the identifier's token is copied before the
// next token is read, and the place it names is held by a Declaration_Place meanwhile.
void Parse_Declare_Directive(int is_local, int after_hash) {
    Directives_Enabled = 0;
    if (!after_hash && Current_Options.Language_Version > DECLARE_WITHOUT_HASH_VERSION)
        Possible_Error("'declare' should be changed to '#declare'.\n"
                       "Future versions may not support 'declare' and may require '#declare'.");
    // An array element without a value may be named as the target. This is switched off again
    // before the value is read, where such an element would be an error.
    Empty_Element_Allowed = 1;
    Read_Token();
    const int token_class = Current_Token.Token_Class;
    const int kind = Current_Token.Exact_Id;
    if (!Is_Declare_Target(token_class, kind)) Report_Expected_Token(UNDECLARED_IDENTIFIER_TOKEN);
    // The exception is an element of a function array that holds nothing yet: it has the array's
    // kind but no function to replace.
    if ((kind == FUNCTION_IDENTIFIER_TOKEN || kind == VECTOR_FUNCTION_IDENTIFIER_TOKEN) &&
        !(Current_Token.Is_Array_Element && *Current_Token.Data_Slot == nullptr))
        Error("Redeclaring functions is not allowed - #undef the function first!");
    int* id_slot = Current_Token.Id_Slot;
    void** data_slot = Current_Token.Data_Slot;
    const bool is_element = Current_Token.Is_Array_Element != 0;
    Symbol_Entry* entry = Current_Token.Entry;
    int table_index = Current_Token.Table_Index;
    char target_name[TOKEN_TEXT_LENGTH];
    // Copied with a limit and closed with an end mark, since the value parsing overwrites the
    // token's text while the function parser still needs the name.
    const size_t name_length = strnlen(Current_Token.Text, sizeof target_name - 1);
    std::memcpy(target_name, Current_Token.Text, name_length);
    target_name[name_length] = '\0';
    const int top = Symbol_Table_Stack.Top;
    // Two cases need a new entry. An unknown name gets one, in the innermost table for #local and
    // in the global one for #declare. A #local name known from another table gets its own entry in
    // the innermost one and hides the outer. In other cases the existing identifier is assigned
    // to, wherever it lives.
    if (token_class == UNDECLARED_IDENTIFIER_TOKEN ||
        (is_local && !is_element && Current_Token.Table_Index != top)) {
        table_index = is_local ? top : GLOBAL_TABLE;
        entry = Insert_Symbol(table_index, Current_Token.Text, UNDECLARED_IDENTIFIER_TOKEN);
        id_slot = &entry->Token_Id;
        data_slot = &entry->Data;
    }
    {
        // Created while Current_Token still describes the target, because the array is taken from
        // it. It has to live until the value is stored, and the braces end its life before a
        // following macro call can run.
        const Declaration_Place place(entry, is_element ? Current_Token.Array : nullptr, table_index);
        Empty_Element_Allowed = 0;
        Read_Token();
        if (Current_Token.Token_Class != EQUALS_TOKEN) Report_Expected_Token(EQUALS_TOKEN);
        Directives_Enabled = 1;
        // All elements of an array share the kind of the first one stored.
        const int any_kind = !is_element;
        Pending_Declaration_Target = {target_name, is_local, &place};
        if (!Parse_Declared_Value(id_slot, data_slot, 0, 1, any_kind, DECLARE_TABLE_LIMIT))
            Report_Expected("RValue to declare");
    }
    if (after_hash) {
        // The token after the declaration is read with directives off, so that the next directive
        // waits until this one has been finished. A semicolon is swallowed here, and anything else
        // except a macro call goes back.
        Directives_Enabled = 0;
        Read_Token();
        Directives_Enabled = 1;
        // A macro called right after the declaration runs, as it would had
        // no token been read ahead.
        if (Current_Token.Token_Class == MACRO_IDENTIFIER_TOKEN)
            Invoke_Macro();
        else if (Current_Token.Token_Class != SEMI_COLON_TOKEN)
            Push_Back_Token();
    }
}

// Returns an independent value of the same kind, or null for null. Kinds without a case, such as
// files and macros, cannot be copied and end in an error.
void* Copy_Identifier_Value(void* value, int kind) {
    if (value == nullptr) return nullptr;
    if (const int doubles = Doubles_Of_Kind(kind)) return New_Doubles(doubles, static_cast<double*>(value));
    switch (kind) {
        case COLOUR_IDENTIFIER_TOKEN: return Copy_Colour(static_cast<Colour*>(value));
        case CAMERA_IDENTIFIER_TOKEN: return Copy_Camera(static_cast<Camera*>(value));
        case COLOUR_MAP_IDENTIFIER_TOKEN: case PIGMENT_MAP_IDENTIFIER_TOKEN: case NORMAL_MAP_IDENTIFIER_TOKEN:
        case SLOPE_MAP_IDENTIFIER_TOKEN: case TEXTURE_MAP_IDENTIFIER_TOKEN: case DENSITY_MAP_IDENTIFIER_TOKEN:
            return Copy_Blend_Map(static_cast<Blend_Map*>(value));
        case FINISH_IDENTIFIER_TOKEN: return Copy_Finish(static_cast<Finish*>(value));
        case OBJECT_IDENTIFIER_TOKEN: return Copy_Object(static_cast<Object*>(value));
        case PIGMENT_IDENTIFIER_TOKEN: case DENSITY_IDENTIFIER_TOKEN:
            return Copy_Pigment(static_cast<Pigment*>(value));
        case TEXTURE_IDENTIFIER_TOKEN: return Copy_Textures(static_cast<Texture*>(value));
        case NORMAL_IDENTIFIER_TOKEN: return Copy_Tnormal(static_cast<Tnormal*>(value));
        case TRANSFORM_IDENTIFIER_TOKEN: return Clone_Transform(static_cast<Transform*>(value));
        case RAINBOW_IDENTIFIER_TOKEN: return Copy_Rainbow(static_cast<Rainbow*>(value));
        case FOG_IDENTIFIER_TOKEN: return Copy_Fog(static_cast<Fog*>(value));
        case SKY_SPHERE_IDENTIFIER_TOKEN: return Copy_Skysphere(static_cast<Skysphere*>(value));
        case STRING_IDENTIFIER_TOKEN: {
            const UCS2* text = static_cast<UCS2*>(value);
            // The length counts characters without the end mark, so one is added before the
            // multiplication by the character size.
            const int bytes = (UCS2_Length(text) + 1) * static_cast<int>(sizeof(UCS2));
            UCS2* copy = static_cast<UCS2*>(VYR_MALLOC(bytes, "UCS2 String"));
            std::memcpy(copy, text, static_cast<size_t>(bytes));
            return copy;
        }
        case MEDIA_IDENTIFIER_TOKEN: return Copy_Media(static_cast<Media*>(value));
        case INTERIOR_IDENTIFIER_TOKEN: return Copy_Interior(static_cast<Interior*>(value));
        case MATERIAL_IDENTIFIER_TOKEN: return Copy_Material(static_cast<Material*>(value));
        case FUNCTION_IDENTIFIER_TOKEN: case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
            return Copy_Function_ID(static_cast<FunctionID*>(value));
        case SPLINE_IDENTIFIER_TOKEN: return Copy_Spline(static_cast<Spline*>(value));
        case ARRAY_IDENTIFIER_TOKEN: {
            const Array_Record* array = static_cast<Array_Record*>(value);
            Array_Record* copy = New_Array_Record(*array);
            // The holder protects the array while its elements are copied, which may fail on one
            // of them. Arrays of arrays are copied in depth through the recursive call, and unset
            // elements stay null.
            Identifier_Value_Holder held(copy, ARRAY_IDENTIFIER_TOKEN);
            for (int i = 0; i < array->Total; i++)
                copy->DataPtrs[i] = Copy_Identifier_Value(array->DataPtrs[i], array->Type);
            return held.Release();
        }
        default: Error("Cannot copy identifier");
    }
}

// Releases a value by its kind, so kind must be the one with which it was stored. Null is allowed
// for any kind, which the holders and unset array elements rely on. It covers more kinds than the
// copy function: references, files and macros can be released but not copied.
void Destroy_Identifier_Value(void* value, int kind) {
    if (value == nullptr) return;
    if (Doubles_Of_Kind(kind) != 0) {
        VYR_FREE(value);
        return;
    }
    switch (kind) {
        case COLOUR_IDENTIFIER_TOKEN: case FINISH_IDENTIFIER_TOKEN: case STRING_IDENTIFIER_TOKEN:
            VYR_FREE(value);
            return;
        case CAMERA_IDENTIFIER_TOKEN: Destroy_Camera(static_cast<Camera*>(value)); return;
        case COLOUR_MAP_IDENTIFIER_TOKEN: case PIGMENT_MAP_IDENTIFIER_TOKEN: case NORMAL_MAP_IDENTIFIER_TOKEN:
        case SLOPE_MAP_IDENTIFIER_TOKEN: case TEXTURE_MAP_IDENTIFIER_TOKEN: case DENSITY_MAP_IDENTIFIER_TOKEN:
            Destroy_Blend_Map(static_cast<Blend_Map*>(value));
            return;
        case OBJECT_IDENTIFIER_TOKEN: Destroy_Object_List(static_cast<Object*>(value)); return;
        case PIGMENT_IDENTIFIER_TOKEN: case DENSITY_IDENTIFIER_TOKEN:
            Destroy_Pigment(static_cast<Pigment*>(value));
            return;
        case TEXTURE_IDENTIFIER_TOKEN: Destroy_Textures(static_cast<Texture*>(value)); return;
        case NORMAL_IDENTIFIER_TOKEN: Destroy_Tnormal(static_cast<Tnormal*>(value)); return;
        case TRANSFORM_IDENTIFIER_TOKEN: Free_Transform(static_cast<Transform*>(value)); return;
        case RAINBOW_IDENTIFIER_TOKEN: Destroy_Rainbow(static_cast<Rainbow*>(value)); return;
        case FOG_IDENTIFIER_TOKEN: Destroy_Fog(static_cast<Fog*>(value)); return;
        case SKY_SPHERE_IDENTIFIER_TOKEN: Destroy_Skysphere(static_cast<Skysphere*>(value)); return;
        case MEDIA_IDENTIFIER_TOKEN: Destroy_Media(static_cast<Media*>(value)); return;
        case INTERIOR_IDENTIFIER_TOKEN: Destroy_Interior(static_cast<Interior*>(value)); return;
        case MATERIAL_IDENTIFIER_TOKEN: Destroy_Material(static_cast<Material*>(value)); return;
        case FUNCTION_IDENTIFIER_TOKEN: case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
            Release_Function_ID(static_cast<FunctionID*>(value));
            return;
        case SPLINE_IDENTIFIER_TOKEN: Destroy_Spline(static_cast<Spline*>(value)); return;
        case ARRAY_IDENTIFIER_TOKEN: Destroy_Array(static_cast<Array_Record*>(value)); return;
        case PARAMETER_IDENTIFIER_TOKEN: Release_Parameter_Reference(static_cast<Parameter_Reference*>(value)); return;
        case FILE_IDENTIFIER_TOKEN: Destroy_User_File(static_cast<User_File*>(value)); return;
        case MACRO_IDENTIFIER_TOKEN: case UNFINISHED_MACRO_DECLARATION_TOKEN: Destroy_Macro(static_cast<Macro*>(value)); return;
        default: Error("Do not know how to free memory for identifier type %d", kind);
    }
}

// Global settings ----------------------------------------------------------------

namespace {

// The trace level is a recursion depth, so a limit keeps a scene from using up the stack.
constexpr int MAX_TRACE_LEVEL_LIMIT = 256;
constexpr int MAX_RADIOSITY_COUNT = 1600;
constexpr int MAX_NEAREST_COUNT = 20;
constexpr int FILE_NAME_WARNING_LEVEL = 100;

int Parse_Integer() { return Int_Of_Whole_Part(Parse_Float()); }

// A max_trace_level above the limit becomes the limit, with the warning.
int Limited_Trace_Level(int level) {
    // Limits at the top alone. The lower bound of 1 for the scene's own level is set by
    // Set_Max_Trace_Level; the photon setting passes through here without it.
    if (level <= MAX_TRACE_LEVEL_LIMIT) return level;
    Warning(0, "Maximum max_trace_level is %d but %d was specified.\nGoing to use max_trace_level %d.",
            MAX_TRACE_LEVEL_LIMIT, level, MAX_TRACE_LEVEL_LIMIT);
    return MAX_TRACE_LEVEL_LIMIT;
}

void Set_Max_Trace_Level(int level) {
    Max_Trace_Level = Limited_Trace_Level(level < 1 ? 1 : level);
    // Tells the rest of the program that the level was stated and not left at its default.
    Max_Trace_Level_Given = 1;
}

// The smallest value is 2: 0, 1 and 2 all give 2, and 3 stays 3.
void Set_Max_Intersections(int count) { Max_Intersections = count < 3 ? 2 : count; }

// A raw string expression replacing the name in slot.
void Replace_File_Name(char** slot) {
    // The new name is read before the old one is freed, so an error in the expression leaves the
    // slot with its old name.
    char* name = Parse_String_As_C_String(1);
    if (*slot != nullptr) VYR_FREE(*slot);
    *slot = name;
}

// The value is read and tested before it is returned, so the setting keeps its earlier value when
// the test fails. The messages come from the caller, as each setting has its own range.
double Checked_Float(bool (*ok)(double), const char* message) {
    const double value = Parse_Float();
    if (!ok(value)) Error("%s", message);
    return value;
}

void Parse_Radiosity_Block() {
    Radiosity_Settings_Rec& r = Current_Options.Radiosity_Settings;
    Experimental_Features |= EF_RADIOSITY;
    // The quality decides whether radiosity is on. The block is read and checked in full either
    // way, so mistakes in it are reported at low quality too.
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
                // The whole numbers are tested in a local first and stored when they fit their
                // range.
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
                // The slot is chosen from the token before the file name is read, because that
                // overwrites Current_Token. Load and save have separate names here, while photons
                // share one.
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
    // One name serves for loading and saving, and the last statement decides which of the two is
    // meant. The warning depends on whether the direction changes.
    if (p.file_name != nullptr) {
        if (p.load_file == load)
            Warning(FILE_NAME_WARNING_LEVEL, "Filename already given, using new name");
        else
            Warning(FILE_NAME_WARNING_LEVEL, load ? "Cannot both load and save photon map. Now switching to load mode."
                                                  : "Cannot both load and save photon map. Now switching to save mode.");
    }
    Replace_File_Name(&p.file_name);
    p.load_file = load;
}

void Parse_Photons_Block() {
    Photon_Settings_Rec& p = Photon_Settings;
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case SPACING_TOKEN: p.spacing = Parse_Float(); continue;
            case COUNT_TOKEN: p.count = Parse_Integer(); continue;
            case JITTER_TOKEN: p.jitter = Parse_Float(); continue;
            // The photons go as deep as the scene's rays may.
            case MAX_TRACE_LEVEL_TOKEN: p.max_trace_level = Limited_Trace_Level(Parse_Integer()); continue;
            case ADC_BAILOUT_TOKEN: p.adc_bailout = Parse_Float(); continue;
            case AUTOSTOP_TOKEN: p.autostop = Parse_Float(); continue;
            case GATHER_TOKEN:
                // The larger number of gather also decides whether photons are used at all; see
                // the end of the block.
                p.min_gather = Parse_Integer();
                Skip_Optional_Comma();
                p.max_gather = Parse_Integer();
                continue;
            case MEDIA_TOKEN:
                p.max_media_steps = Parse_Integer();
                if (p.max_media_steps < 0) Error("max media steps must be non-negative.");
                Skip_Optional_Comma();
                p.media_spacing_factor = Optional_Float(1.0);
                if (p.media_spacing_factor <= 0.0) Error("media spacing factor must be greater than zero.");
                continue;
            case EXPAND_THRESHOLDS_TOKEN:
                p.expand_threshold = Parse_Float();
                Skip_Optional_Comma();
                p.expand_min = Parse_Integer();
                // Both numbers are read first, then each is raised to 0 on its own, with a warning
                // and not an error.
                if (p.expand_threshold < 0.0) {
                    Warning(FILE_NAME_WARNING_LEVEL, "The first parameter of expand_thresholds must be greater than "
                                                     "or equal to 0.\nSetting it to 0 now.");
                    p.expand_threshold = 0.0;
                }
                if (p.expand_min < 0) {
                    Warning(FILE_NAME_WARNING_LEVEL, "The second parameter of expand_thresholds must be greater than "
                                                     "or equal to 0.\nSetting it to 0 now.");
                    p.expand_min = 0;
                }
                continue;
            case RADIUS_TOKEN: {
                // Four optional numbers in a fixed order: radius and multiplier for the surface
                // photons, then the same for the media photons. A missing one becomes -1 for a
                // radius and 1 for a multiplier, so radius 0.5 sets the first and resets the other
                // three.
                double* values[4] = {&p.surface_map.gather_radius, &p.surface_map.radius_multiplier,
                                     &p.media_map.gather_radius, &p.media_map.radius_multiplier};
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
    // Photons are on when at least one may be gathered. The checks of the two counts are made just
    // then and after the loop, when the last gather statement has been read.
    p.enabled = p.max_gather > 0 ? 1 : 0;
    if (p.enabled) {
        if (p.min_gather < 0) Error("min_gather_count cannot be negative.");
        if (p.max_gather < 0) Error("max_gather_count cannot be negative.");
        if (p.min_gather > p.max_gather) Error("min_gather_count must be less than max_gather_count.");
    }
    Expect_Close_Brace();
    if (!p.enabled && Current_Options.Quality <= 8)
        Warning(0, "A photons{}-block has been found but photons remain disabled because\nthe output quality is "
                   "set to 8 or less.");
}

}  // namespace

// The settings go to different places: some into Parsed_Scene, some into global variables and some
// into Current_Options. Those of the last group that a scene may change are put back by
// Begin_Parse for the next parse. The block may occur more than once, and later values win.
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
                // Zero waves would leave nothing to average over, so it becomes 1.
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
                // If the scene was made for nearly the gamma of the display, no correction is
                // applied. Otherwise the factor is their quotient: a gamma of 1.0 on a display of
                // 2.2 gives about 0.455. Both branches write the flag, so a second statement can
                // undo the first.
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
                // Stored after the check, so a wrong number does not reach the options.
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
    // Remembered before anything else is read. The warnings come before the value for the same
    // reason: Global_Settings_Warning quotes the keyword from Current_Token, which Parse_Integer
    // overwrites.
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

namespace {

// Reads one item of a #default block into a copy of its default, which takes
// the default's place only afterwards: a #default block read inside the item
// (a directive within one of its values) may replace the defaults, the
// default texture included, meanwhile. The copy is freed on a fatal error.
template <class Item, class Read, class Free>
Item* Read_Default_Item(Item* copy, Read read, Free free) {
    // The item works on a local pointer that its parser may also replace; on success the final
    // pointer is returned. The catch block frees the copy and passes the error on unchanged.
    try {
        read(&copy);
    } catch (...) {
        free(copy);
        throw;
    }
    return copy;
}

// A finish is a single block without parts to release. The null test is needed, as a default
// texture may lack one.
void Free_Finish(Finish* finish) {
    if (finish != nullptr) VYR_FREE(finish);
}

}  // namespace

// Changes the defaults for statements that come later in the scene; objects already read have
// copies of their own. Items that are not mentioned keep their present defaults.
void Parse_Default_Directive() {
    // Restored however the block ends: a fatal error inside it must not
    // leave the next parse inside a #default block, nor a block read inside
    // another one leave the outer block.
    struct Inside_Default_Block {
        int saved = Outside_Default_Block;
        Inside_Default_Block() { Outside_Default_Block = 0; }
        ~Inside_Default_Block() { Outside_Default_Block = saved; }
    } inside;
    Expect_Open_Brace();
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN: {
                Pigment* pigment = Copy_Pigment(Scene_Default_Texture->Pigment);
                if (pigment == nullptr) pigment = Create_Pigment();
                pigment = Read_Default_Item(pigment, [](Pigment** slot) {
                    Expect_Open_Brace();
                    Parse_Pigment(slot);
                    Expect_Close_Brace();
                }, Destroy_Pigment);
                // The default is looked up again here and not kept from before the item was read,
                // because a nested block may have replaced the whole texture meanwhile.
                Destroy_Pigment(Scene_Default_Texture->Pigment);
                Scene_Default_Texture->Pigment = pigment;
                continue;
            }
            case NORMAL_TOKEN: {
                // Unlike pigment and finish there may be no default normal, so the copy is passed
                // on as it is, and Parse_Normal gets the slot in which to create one.
                Tnormal* normal = Read_Default_Item(Copy_Tnormal(Scene_Default_Texture->Tnormal), [](Tnormal** slot) {
                    Expect_Open_Brace();
                    Parse_Normal(slot);
                    Expect_Close_Brace();
                }, Destroy_Tnormal);
                Destroy_Tnormal(Scene_Default_Texture->Tnormal);
                Scene_Default_Texture->Tnormal = normal;
                continue;
            }
            case FINISH_TOKEN: {
                Finish* finish = Copy_Finish(Scene_Default_Texture->Finish);
                if (finish == nullptr) finish = Create_Finish();
                finish = Read_Default_Item(finish, [](Finish** slot) { Parse_Finish(slot); }, Free_Finish);
                Free_Finish(Scene_Default_Texture->Finish);
                Scene_Default_Texture->Finish = finish;
                continue;
            }
            case TEXTURE_TOKEN: {
                Expect_Open_Brace();
                Texture* texture = Parse_Texture();
                // Single items such as a pigment are put into the default texture elsewhere, and
                // this works just for one plain layer. The two results are noted before the
                // texture is destroyed, since the message is chosen from them afterwards.
                const bool plain = texture->Type == PLAIN_PATTERN;
                const bool layered = texture->Next != nullptr;
                if (!plain || layered) {
                    Destroy_Textures(texture);
                    Error(!plain ? "Default texture cannot be material map or tiles."
                                 : "Default texture cannot be layered.");
                }
                // The new texture takes its place before the closing brace is checked, so a
                // missing brace does not leave it without an owner.
                Destroy_Textures(Scene_Default_Texture);
                Scene_Default_Texture = texture;
                Expect_Close_Brace();
                continue;
            }
            case CAMERA_TOKEN: {
                // Parse_Camera may replace the camera in the slot when the block names a declared
                // one, which is why the result is taken from the helper and not from the copy made
                // here.
                Camera* camera = Read_Default_Item(Copy_Camera(Scene_Default_Camera),
                                                   [](Camera** slot) { Parse_Camera(slot); }, Destroy_Camera);
                Destroy_Camera(Scene_Default_Camera);
                Scene_Default_Camera = camera;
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
