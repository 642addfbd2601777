// The scene parser's services to the rest of the engine, and the parsed
// scene record it fills (owns Parsed_Scene and Scene_Freed). Placeholder
// until the scene language exists: a parse opens the scene file through the
// file location, resets the parsed scene and reads nothing.
#include "parser/parse.h"

#include "geometry/objects.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/media.h"
#include <climits>
#include <cmath>

#include "parser/tokenize.h"
#include "shell/file_locate.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

Camera* Scene_Default_Camera;
Texture* Scene_Default_Texture;

void Parse_Scene() {
    Current_Stage = STAGE_PARSER_INIT;
    Reset_Tokenizer();
    char found[FILE_NAME_LENGTH];
    vyr_base::IStream* scene = Locate_File(Current_Options.Input_File_Name, FT_SCENE, found, true);
    if (!scene) Error("Cannot open input file.");
    delete scene;
    Destroy_Camera(Scene_Default_Camera);  // left by a parse that ended in an error
    Scene_Default_Camera = Create_Camera();
    Reset_Scene_Defaults();
    Current_Stage = STAGE_PARSE;
    Current_Stage = STAGE_CLEANUP_PARSE;
    Warning(0, "No objects in scene.");
    Close_Tokenizer();
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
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
        Fog* next = s.Fog->Next;
        Destroy_Fog(s.Fog);
        s.Fog = next;
    }
    while (s.Rainbow != nullptr) {
        Rainbow* next = s.Rainbow->Next;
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

void Destroy_Random_Generators() {}

int Int_Of_Whole_Part(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);  // conversion truncates toward zero
}

void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}
