// Option processing: the shared text routines of the option processor.
#include "shell/processoptions.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

int Str_Compare_Nocase(const char* first, const char* second) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    for (;; a++, b++) {
        const int upper_a = std::toupper(*a);
        const int upper_b = std::toupper(*b);
        if (upper_a != upper_b) return upper_a < upper_b ? -1 : 1;
        if (*a == '\0') return 0;
    }
}

const char* Format_Temp_String(const char* format, ...) {
    static char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}
