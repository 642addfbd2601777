// The scene parser's services to the rest of the engine. The parsed scene is
// a placeholder until the scene language exists.
#include "parser/parse.h"

#include "geometry/objects.h"
#include "shell/userio.h"

Parsed_Scene_Record Parsed_Scene = {nullptr, 100, 100, 0, nullptr, nullptr};

void Free_Parsed_Scene() {
    if (Parsed_Scene.Objects == nullptr) return;
    Destroy_Object_List(Parsed_Scene.Objects);
    Parsed_Scene.Objects = nullptr;
    Parsed_Scene.Light_Sources = nullptr;
}

void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}
