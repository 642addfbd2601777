// The scene parser and the parsed scene of the current frame.
// Placeholder until the scene language exists: Parse_Scene opens the scene
// file, resets the parsed scene to its defaults and reads nothing.
#pragma once
#include "texture/texture_types.h"

struct Object;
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

// Parses the scene file of the current frame into Parsed_Scene.
void Parse_Scene();

// Frees the random-number streams made by the scene's expressions.
void Destroy_Random_Generators();

// The integer part of a float as the scene language takes it (subscripts,
// sizes, counts, stream numbers, character codes, widths, versions):
// truncated toward zero, saturated at the range of int, NaN as 0.
int Int_Of_Whole_Part(double value);

// Reports running out of memory as a fatal error; never returns.
[[noreturn]] void Out_Of_Memory_Error(const char* description, long size);
