// The scene parser and the parsed scene of the current frame.
// Placeholder until the scene language exists: Parse_Scene only opens the
// scene file, and the record holds only what the engine reads so far.
#pragma once

struct Object;
struct Light_Source;
struct Camera;
struct Texture;

struct Parsed_Scene_Record {
    struct Camera* Camera;
    int Screen_Height;
    int Screen_Width;
    int Number_Of_Light_Sources;
    Light_Source* Light_Sources;
    Object* Objects;
};

// The parsed scene of the current frame.
extern Parsed_Scene_Record Parsed_Scene;

// Parse-wide defaults, alive while Parse_Scene runs.
extern Camera* Scene_Default_Camera;
extern Texture* Scene_Default_Texture;

// Parses the scene file of the current frame into Parsed_Scene.
void Parse_Scene();

// Empties the parsed scene once per frame: destroys the object list (which
// owns the light sources too) and clears both lists; a second call does
// nothing.
void Free_Parsed_Scene();

// Frees the random-number streams made by the scene's expressions.
void Destroy_Random_Generators();

// The integer part of a float as the scene language takes it (subscripts,
// sizes, counts, stream numbers, character codes, widths, versions):
// truncated toward zero, saturated at the range of int, NaN as 0.
int Int_Of_Whole_Part(double value);

// Reports running out of memory as a fatal error; never returns.
[[noreturn]] void Out_Of_Memory_Error(const char* description, long size);
