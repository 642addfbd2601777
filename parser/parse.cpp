// The scene parser's services to the rest of the engine.
#include "parser/parse.h"

#include "shell/userio.h"

void Out_Of_Memory_Error(const char* description, long size) {
    Error("Out of memory.  Cannot allocate %ld bytes for %s.", size, description);
}
