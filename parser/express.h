// Numeric expressions of the scene language: the entry points through which
// every statement parser reads a float, vector, uv vector, four-component
// vector or any-size value, the precedence levels behind them, and the
// pseudo-random streams of "seed" and "rand". Owns the stream table and the
// two bare-function-reference flags.
#pragma once
#include <cstdint>

#include "geometry/vector.h"

struct Spline;

// Term counts of an expression value.
enum Expression_Terms { FLOAT_TERMS = 1, UV_TERMS = 2, VECTOR_TERMS = 3, VECTOR_4D_TERMS = 4, COLOUR_TERMS = 5 };

// The random streams made by "seed": their states and count.
extern uint32_t* Random_Generators;
extern int Number_Of_Random_Generators;

// Bare references: while Bare_Reference_Permitted is set (only inside a
// Parse_Any_Vector asked for it), a function or spline identifier without
// "(" is accepted with the value 0 and sets Bare_Reference_Found.
extern unsigned char Bare_Reference_Permitted;
extern unsigned char Bare_Reference_Found;

// Entry points. Each reads one expression (the additive level; a single
// factor for scenes of language version 1.49 and below) and checks its size.
double Parse_Float();
Vector Parse_Vector();  // a float fills all three terms; a uv value gets z = 0
UV_Vector Parse_UV_Vector();
Vector_4D Parse_Vector4();
// Any size: returns the term count (1..5) with the terms in value.
// found_bare_reference (may be null) receives Bare_Reference_Found.
int Parse_Any_Vector(Vector_5D& value, bool permit_bare_reference, bool* found_bare_reference);
double Parse_Float_In_Parens();
Vector Parse_Vector_In_Parens();
void Parse_Two_Vectors_In_Parens(Vector& first, Vector& second);
void Parse_Two_Floats_In_Parens(double& first, double& second);
// Zero components become 1 with the warning "Illegal Value: Scale X by 0.0.
// Changed to 1.0." (Y, Z likewise).
Vector Parse_Scale_Vector();
// A float (vector) when the next token can start an expression; else the
// default (0 and the vector untouched) and the token is left unread.
double Optional_Float(double default_value);
int Optional_Vector(Vector& vector);
// Any number of "+", then an optional "-" directly followed by a number.
double Parse_Signed_Constant();
// A spline body: [spline identifier] {kind keyword} {parameter [","] value [","]};
// fatal "Spline must have at least one entry." without any entry.
Spline* Parse_Spline();

// Precedence levels, lowest first; each takes the value and the expected
// term count in and out.
void Parse_Expression(Vector_5D& value, int& terms);
void Parse_Comparison(Vector_5D& value, int& terms);
void Parse_Sum(Vector_5D& value, int& terms);
void Parse_Product(Vector_5D& value, int& terms);
void Parse_Factor(Vector_5D& value, int& terms);
// Widens value from terms to new_terms: a float is copied into the new terms,
// a longer value gets 0 there. Nothing when new_terms is not larger.
void Promote_Terms(Vector_5D& value, int& terms, int new_terms);
// Reads a token; fatal Report_Expected_Token unless it has the class.
void Expect_Token(int token_id);
// Reads "(" (or, while bare references are permitted, accepts its absence:
// returns false with the token pushed back and Bare_Reference_Found set).
bool Expect_Open_Paren();

// True for the token classes that may begin an expression, and those that
// may begin a float.
bool Is_Expression_Start(int token_class);
bool Is_Float_Start(int token_class);

// The stream table lives for one parse: forgotten when a parse starts and
// freed when it ends (and at engine shutdown).
void Init_Random_Generators();
void Destroy_Random_Generators();
