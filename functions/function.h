// Function declarations of the scene language: "#declare F = function ..."
// in all its forms (expression with or without a parameter list, internal,
// transform, spline, pigment and pattern functions) and the function blocks
// written in place in isosurface, parametric and pattern statements. Each
// returns a new FunctionID cell owning one reference of the function added
// to the table; the cells are copied and released here too.
#pragma once
#include "functions/fnvyrfpu.h"

// Parses a function after the keyword "function" and stores the token id
// of the identifier it makes into token_id: 487 (function identifier) or
// 488 (vector function identifier). No name makes the function unnamed.
// The local flag of the declaration is taken and not needed.
FunctionID* Parse_Function_Declaration(int* token_id, const char* name, int is_local);
// "{" expression "}": an unnamed function of x, y and z.
FunctionID* Parse_Function_Block();
// The same without the braces, which the caller reads.
FunctionID* Parse_Function_Body();
