// The scene parser's services to the rest of the engine. The parsed scene is
// a placeholder until the scene language exists.
#include "parser/parse.h"

#include "shell/userio.h"

Parsed_Scene_Record Parsed_Scene = {nullptr, 100, 100, 0, nullptr, nullptr};

void Free_Parsed_Scene() {}

void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}
