// The message system.
#include "shell/vyrms.h"

#include <cstdlib>

int VYRMS_Malloc(void** out, size_t size) {
    if (!out) return -1;
    *out = std::malloc(size);
    return *out ? 0 : -2;
}

int VYRMS_Free(void* pointer) {
    if (!pointer) return -1;
    std::free(pointer);
    return 0;
}
