// The scene parser's services to the rest of the engine. Placeholder until
// the scene language exists: a parse opens the scene file through the file
// location, reads nothing from it and keeps the image size of the options.
#include "parser/parse.h"

#include "geometry/objects.h"
#include <climits>
#include <cmath>

#include "parser/tokenize.h"
#include "shell/file_locate.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"

Parsed_Scene_Record Parsed_Scene = {nullptr, 100, 100, 0, nullptr, nullptr};
Camera* Scene_Default_Camera;
Texture* Scene_Default_Texture;

void Parse_Scene() {
    Current_Stage = STAGE_PARSER_INIT;
    Reset_Tokenizer();
    char found[FILE_NAME_LENGTH];
    vyr_base::IStream* scene = Locate_File(Current_Options.Input_File_Name, FT_SCENE, found, true);
    if (!scene) Error("Cannot open input file.");
    delete scene;
    Current_Stage = STAGE_PARSE;
    Current_Stage = STAGE_CLEANUP_PARSE;
    Warning(0, "No objects in scene.");
    Close_Tokenizer();
}

void Free_Parsed_Scene() {
    if (Parsed_Scene.Objects == nullptr) return;
    Destroy_Object_List(Parsed_Scene.Objects);
    Parsed_Scene.Objects = nullptr;
    Parsed_Scene.Light_Sources = nullptr;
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
