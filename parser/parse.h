// The scene parser's services to the rest of the engine.
#pragma once

// Reports running out of memory as a fatal error; never returns.
[[noreturn]] void Out_Of_Memory_Error(const char* description, long size);
