// The scene-language tokenizer. Placeholder until the scene language exists:
// only the set-up and clean-up the engine calls.
#pragma once

void Reset_Tokenizer();
void Close_Tokenizer();
