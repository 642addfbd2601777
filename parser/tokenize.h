// The scene-language tokenizer. Placeholder until the scene language exists:
// only the set-up, clean-up and position reports the engine calls.
#pragma once
#include <cstdint>

#include "shell/vyrms.h"

void Reset_Tokenizer();
void Close_Tokenizer();

// Add the current token's file, text, line, column and offset to an error or
// warning message; nothing when no file is open.
void Add_Error_Token_Position(VYRMSObject* object);
void Add_Warning_Token_Position(VYRMSObject* object);

// Tokens read in this frame; zeroed by the frame driver before parsing.
extern int64_t Token_Count;
