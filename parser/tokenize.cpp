// Placeholder tokenizer: nothing is ever open, so there is nothing to reset
// or close.
#include "parser/tokenize.h"

void Reset_Tokenizer() {}
void Close_Tokenizer() {}
