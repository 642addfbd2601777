// The scene parser and the parsed scene of the current frame.
// Placeholder until the scene language exists: the record holds only what
// the engine reads so far, and nothing parses into it yet.
#pragma once

struct Object;
struct Light_Source;
struct Camera;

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

// Empties the parsed scene once per frame: destroys the object list (which
// owns the light sources too) and clears both lists; a second call does
// nothing.
void Free_Parsed_Scene();

// Reports running out of memory as a fatal error; never returns.
[[noreturn]] void Out_Of_Memory_Error(const char* description, long size);
