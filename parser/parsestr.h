// Strings of the scene language as the expressions and the include directive
// read them. Placeholder until the string functions exist: a string
// expression is one plain string literal, its bytes taken as written.
#pragma once
#include <cstdint>

typedef uint16_t UCS2;

// Reads one string literal: a new 16-bit string (allocation "UCS2 String"),
// one character per byte; any other token is fatal "Expected 'string
// expression'". The caller frees it.
UCS2* Parse_String_Expression(int raw);
// The same as 8-bit text (allocation "C String"); the caller frees it.
char* Parse_String_As_C_String(int raw);
int UCS2_Length(const UCS2* text);
// Difference of the first differing characters, 0 when equal.
int UCS2_Compare(const UCS2* a, const UCS2* b);
