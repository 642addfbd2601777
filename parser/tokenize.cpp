// Placeholder tokenizer: nothing is ever open, so there is nothing to reset,
// close or locate.
#include "parser/tokenize.h"

int64_t Token_Count = 0;

void Reset_Tokenizer() {}
void Close_Tokenizer() {}
void Add_Error_Token_Position(VYRMSObject*) {}
void Add_Warning_Token_Position(VYRMSObject*) {}
