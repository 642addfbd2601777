// The function compiler: turns the simplified expression tree of one
// function body into the register machine's instruction words, in one
// recursive pass with a fixed register plan (r0 operand and result, r1
// second argument, r2-r4 the parameters x/u, y/v, z, r5 the running value of
// the innermost chain, r6/r7 those of the two chains around it, deeper ones
// in frame slots). Also the calls, built-ins, member access, sum, prod and
// select, the parameter-list reader, and the deletion of compiled functions.
#pragma once
#include <cstdint>

#include "functions/fnsyntax.h"
#include "functions/fnvyrfpu.h"

// The state of one compilation. The compiler owns its CompiledFunction's
// parts until Add_Compiled_Function hands the record to the function table:
// a fatal error before that frees them (and releases the functions the
// partial program calls) when the compiler goes.
struct FunctionCompiler {
    // Binds the compiler to the record and empties it; the record gets a
    // copy of the name ("" for none), the name of the input being read and
    // the input's current offset and line.
    FunctionCompiler(CompiledFunction* function, const char* name);
    ~FunctionCompiler();
    FunctionCompiler(const FunctionCompiler&) = delete;
    FunctionCompiler& operator=(const FunctionCompiler&) = delete;

    CompiledFunction* Function;
    uint32_t Program_Capacity;
    int32_t Frame_Size;        // slots the program needs: its leading grow
    int32_t Temporaries_Base;  // first frame slot free for temporaries here
    int32_t Nesting_Depth;     // chains being evaluated around this point
    bool Handed_Over;          // the table owns the record now
};

// Compiles a whole function; the return size and the parameter names of a
// user function are set before. Returns the program.
uint32_t* compile_function(FunctionCompiler& compiler, ExprNode* tree);
// Adds the compiled function to the table and returns its number; the
// record belongs to the table afterwards.
FunctionID Add_Compiled_Function(FunctionCompiler& compiler);

// Appends one word and returns its index; fatal "Function too complex!" at
// 1048575 words.
uint32_t append_instruction(FunctionCompiler& compiler, uint32_t operation, uint32_t rs, uint32_t rd,
                            uint32_t k);
// Overwrites the word at an existing index (patches placeholders).
void compile_instruction(FunctionCompiler& compiler, uint32_t index, uint32_t operation, uint32_t rs,
                         uint32_t rd, uint32_t k);
// The loads of r2, r3 and r4 from the parameters named x/u, y/v and z (0.0
// for each without one); a function without a parameter list becomes one
// of x, y, z here.
void compile_parameter_loads(FunctionCompiler& compiler);
// Compiles the node and the chain of its next siblings; the value ends in r0.
void compile_node(FunctionCompiler& compiler, ExprNode* node);
// Enter and leave one nesting level: the running value r5 waits in r6, r7
// or a frame slot (the slot push returns and pop takes).
int32_t compile_spill_push(FunctionCompiler& compiler);
void compile_spill_pop(FunctionCompiler& compiler, int32_t slot);
// Loads a parameter or sum/prod variable into r0.
void compile_identifier(FunctionCompiler& compiler, const char* name);

void compile_builtin_call(FunctionCompiler& compiler, ExprNode* arguments, FunctionID function, int32_t token,
                          const char* name);
void compile_user_function_call(FunctionCompiler& compiler, ExprNode* arguments, FunctionID function,
                                const char* name);
void compile_vector_function_call(FunctionCompiler& compiler, ExprNode* arguments, FunctionID function,
                                  const char* name);
void compile_member_access(FunctionCompiler& compiler, const char* name);
void compile_sum_or_prod(FunctionCompiler& compiler, ExprNode* arguments, uint32_t operation, double start);
void compile_select_call(FunctionCompiler& compiler, ExprNode* arguments);

// Reads an optional "(" name [,] name ... ")" into the parameter names;
// true when there was a list. Fatal "parameter identifier" expected for
// any other token, an empty list included.
bool parse_parameter_list(FunctionCompiler& compiler);
