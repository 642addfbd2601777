// The scene parser and the parsed scene of the current frame.
// Parse_Scene opens the scene file, resets the parsed scene to its defaults
// and reads the statements of the scene into it. Also the object statements
// and the utilities every statement parser shares.
#pragma once
#include <cstdint>

#include "geometry/matrices.h"
#include "texture/texture_types.h"

struct Object;
struct Pigment;
struct Light_Source;
struct Camera;
struct Texture;
struct Media;
struct Fog;
struct Rainbow;
struct Skysphere;

// The parsed scene record ------------------------------------------------------

// A light inside a light group, listed for the renderer ("light_group_light").
struct Light_Group_Light {
    Light_Source* Light;
    Light_Group_Light* Next;
};

// The one record through which the language hands a frame to the renderer.
// The object list owns every object, light sources included; the two light
// lists only point into it. Lights in a light group are never on the light
// list nor counted.
struct Parsed_Scene_Record {
    struct Camera* Camera;  // owned
    int Screen_Height;      // set from the options, not reset
    int Screen_Width;
    int Number_Of_Light_Sources;
    Light_Source* Light_Sources;  // chained through each light's next-light link
    Object* Objects;              // chained through the siblings
    double Atmosphere_IOR;
    double Atmosphere_Dispersion;
    double Antialias_Threshold;
    Colour Background_Colour;
    Colour Ambient_Light;
    Colour Irid_Wavelengths;
    Media* Atmosphere;      // owned list, newest first
    struct Fog* Fog;        // owned list, newest first
    struct Rainbow* Rainbow;  // owned list, newest first
    struct Skysphere* Skysphere;  // owned
    Light_Group_Light* Light_Group_Lights;  // owned nodes, newest first
};

// The parsed scene of the current frame.
extern Parsed_Scene_Record Parsed_Scene;
// Set while the record holds nothing Free_Parsed_Scene must free.
extern unsigned char Scene_Freed;

// Every field but the screen size to its default; the camera becomes a copy
// of Scene_Default_Camera.
void Reset_Scene_Defaults();
// Frees what the record holds (camera, fogs, rainbows, sky sphere,
// atmospheric media, objects, light-group nodes) and clears those fields;
// returns at once while Scene_Freed is set, so a second call does nothing.
void Free_Parsed_Scene();

// Parse-wide defaults, alive while Parse_Scene runs.
extern Camera* Scene_Default_Camera;
extern Texture* Scene_Default_Texture;

// Parses the scene file of the current frame into Parsed_Scene. The
// parse-wide defaults and random streams are freed once however it ends.
void Parse_Scene();
// What Parse_Scene does before the first statement: the options a parse
// writes restored, the random streams, the scene file opened with the include
// header, the parse-wide defaults made and the parsed scene reset to them.
// A fatal error may leave part of it made: Free_Parse_Wide_Values and
// Free_Parsed_Scene free what there is.
void Begin_Parse();
// Frees the parse-wide defaults and the random streams; a second call finds
// nothing left.
void Free_Parse_Wide_Values();
// While one lives (a render's frame loop), every Parse_Scene starts from
// the option values a parse may change (language version, character set,
// noise generator, gamma, 16-bit grey output, palette, radiosity settings)
// as they were when it was made, so one frame's #version does not carry
// over into the next.
class Parse_Options_Scope {
public:
    Parse_Options_Scope();
    ~Parse_Options_Scope();
    Parse_Options_Scope(const Parse_Options_Scope&) = delete;
    Parse_Options_Scope& operator=(const Parse_Options_Scope&) = delete;
};
// The statement loop of a scene file, up to the end of the input.
void Parse_Top_Level();

// Object statements ------------------------------------------------------------

struct CSG;

// One object statement (modifiers and closing brace included), or null with
// the token pushed back when the next token starts none.
Object* Parse_Object_Statement();
// The modifiers common to shapes and CSG, then the closing "}".
void Parse_Object_Modifiers(Object* object);
// After an object statement's "{": the copy of an object identifier with its
// modifiers, or null (token pushed back).
Object* Parse_Object_Identifier_Copy();
// The objects of "bounded_by" and "clipped_by", chained in reading order,
// with the transformations that follow them.
Object* Parse_Object_Group();
// Links a finished top-level object into the scene (dropping needless
// bounds, splitting unions as bounding allows).
void Add_Object_To_Scene(Object* object);
// Completes an object before it enters the scene: the lights go onto their
// lists, untextured objects take their parent's texture or a copy of the
// default texture, children are walked. parent is null at the top level.
void Finish_Parsed_Object(Object* object, Object* parent);
// Sets the clear-mask bits of every non-CSG child (at any depth, skipping
// children that carry a skip-mask bit) to value.
void Update_CSG_Child_Flags(CSG* csg, uint32_t value, uint32_t clear_mask, uint32_t skip_mask);
// Sets or clears the bit on every child, nested CSG included.
void Propagate_CSG_Flag(CSG* csg, uint32_t bit, bool on);

// The camera statement into the camera in place (replaced when the body
// starts with a camera identifier).
void Parse_Camera(Camera** camera_place);
// One common item of the new camera grammar: 1 when consumed, else 0 with the
// token pushed back.
int Parse_Camera_Item(Camera* camera);

// Interiors and the atmosphere -------------------------------------------------

// "{" ... "}" after "interior": fills the slot's interior, creating one when
// the slot is empty (an interior identifier replaces it by a copy).
void Parse_Interior(Interior** slot);
// "{" ... "}" after "media": a new medium (a copy of a media identifier's)
// put at the head of the list in slot.
void Parse_Media(Media** slot);
// A density body (no braces): a new density pigment (a copy of a density
// identifier's) put at the head of the list in slot.
void Parse_Density(Pigment** slot);
// "{" ... "}" after "fog", "rainbow" and "sky_sphere": a new record (a copy
// when the block starts with an identifier of its kind), owned by the caller.
Fog* Parse_Fog();
Rainbow* Parse_Rainbow();
Skysphere* Parse_Sky_Sphere();

// Reports running out of memory as a fatal error; never returns.
[[noreturn]] void Out_Of_Memory_Error(const char* description, long size);

// ---------------------------------------------------------------------------
// Parser utilities shared by every statement parser. Syntax errors are fatal
// and say what was expected and which token was found instead.

constexpr int MAX_BRACE_NESTING = 200;
// Per open brace, the token class of the keyword it opened (slot 0 unused).
extern int Open_Brace_Stack[MAX_BRACE_NESTING];
extern int Open_Brace_Depth;

// The text of the first reserved-word row with the id; "" for an id without one.
const char* Token_Text(int token_id);
// Reads a token and gives it back unless it is ",".
void Skip_Optional_Comma();
// Fatal "<prefix> '<expected>', <the current token> found instead".
[[noreturn]] void Report_Found_Instead(const char* prefix, const char* expected);
[[noreturn]] void Report_Expected(const char* expected);
[[noreturn]] void Report_Expected_Token(int token_id);
// Read "{" (remembering the keyword it belongs to) and the matching "}".
void Expect_Open_Brace();
void Expect_Close_Brace();
// Links the object in front of the list through its sibling link.
void Prepend_Object(Object* object, Object** list_head);
// "<" twelve floats ">" into rows 0 to 3, columns 0 to 2; column 3 is 0,0,0,1.
void Parse_Matrix_Literal(Matrix m);
// A transformation block in braces into t (a new transform when t is null);
// returns the transform.
Transform* Parse_Transform_Body(Transform* t);
// A transform identifier or a transformation block.
Transform* Parse_Transform_Value(Transform* t);
[[noreturn]] void Keyword_Conflict_Error(const char* keyword, const char* other);
[[noreturn]] void Keyword_Only_In_Error(const char* keyword, const char* statement);
// The ";" that ends a declaration (declare_flag set) or a #version.
void Check_Declare_Semicolon(int declare_flag);
void Settings_Misplaced_Warning(int found_id, int statement_id);
void Global_Settings_Warning();
void Compat_Syntax_Warning(int certain, const char* text);
// Adds filter to transmit and clears filter, through pigment maps too.
void Fold_Filter_Into_Transmit(Pigment* pigment);

// Every recursive parser entry holds one of these for its duration: beyond
// MAX_PARSE_NESTING levels the parse ends with the fatal "Too many nested
// expressions or statements." instead of overflowing the stack.
constexpr int MAX_PARSE_NESTING = 1000;
extern int Parse_Nesting_Depth;
class Parse_Nesting_Guard {
public:
    Parse_Nesting_Guard() {
        if (++Parse_Nesting_Depth > MAX_PARSE_NESTING) Too_Deep();
    }
    ~Parse_Nesting_Guard() { Parse_Nesting_Depth--; }
    Parse_Nesting_Guard(const Parse_Nesting_Guard&) = delete;
    Parse_Nesting_Guard& operator=(const Parse_Nesting_Guard&) = delete;

private:
    [[noreturn]] static void Too_Deep();
};

// Declarations. Parse_Declare_Directive reads "#declare" / "#local" after
// the keyword (after_hash 0 for a top-level "declare" without '#').
void Parse_Declare_Directive(int is_local, int after_hash);
// Reads one value of any kind, writes its kind into *id_slot and the value
// into *data_slot (after Check_Redefinition); 0 when the token read starts
// no value (pushed back, nothing stored). Declaration mode wants the ';'
// after numbers and colours; any_kind lets the kind change.
// In macro-argument mode a lone identifier found in a table up to limit is
// passed by reference (kind 429).
int Parse_Declared_Value(int* id_slot, void** data_slot, int macro_argument, int declaration, int any_kind,
                         int limit);
// After the new kind was written: destroys the old value, or (kinds differ
// and any_kind clear) restores the old kind and fails "Attempted to redefine
// %s as %s.".
void Check_Redefinition(int previous, int* id_slot, void* old_value, int any_kind);
// A new identifier value of an expression of the term count (1 to 5), with
// its kind: a float, uv vector, vector, four-component vector or colour.
void* Expression_Value(const Vector_5D& terms, int count, int& kind);
// Deep copy and destruction of an identifier value by its kind; null stays null.
void* Copy_Identifier_Value(void* value, int kind);
void Destroy_Identifier_Value(void* value, int kind);

// "{" ... "}" after "global_settings", with its radiosity and photons blocks.
void Parse_Global_Settings();
// "max_trace_level" or "max_intersections" (the current token) written
// outside global_settings: accepted after the complaints.
void Parse_Global_Setting_Outside_Block();
// The block of the #default directive after its keyword.
void Parse_Default_Directive();
