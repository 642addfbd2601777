// The message system: typed attributes, lists and objects, the big-endian
// buffer format, contexts with their queues and receive handlers.
#pragma once
#include <cstddef>

// Plain allocation for the rest of the message layer (text stream buffers):
// -1 when out is null, -2 when exhausted (out receives null), else 0.
int VYRMS_Malloc(void** out, size_t size);
// -1 when pointer is null; otherwise releases it and gives 0.
int VYRMS_Free(void* pointer);
