// Option processing: reading INI files and command lines into an option
// object. So far it holds the two small text routines the rest of the
// program uses; the option processor class joins them here.
#pragma once

#include "shell/userio.h"

// -1, 0 or 1: compares the texts character by character after upper-casing
// both (as unsigned characters); a text that is a prefix of the other
// compares below it.
int Str_Compare_Nocase(const char* first, const char* second);

// Formats at most 1023 characters into one static buffer and returns it.
// Each call overwrites the previous result; not reentrant.
const char* Format_Temp_String(const char* format, ...) VYR_PRINTF(1, 2);
