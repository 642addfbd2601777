// The function compiler: expression trees to instruction words of the
// register machine, with the fixed register plan, the nesting of chains,
// the frame-size count that becomes the program's leading grow, and the
// calling convention between compiled functions on the data stack. Owns no
// state beyond the FunctionCompiler of each compilation.
#include "functions/fncode.h"

#include <algorithm>
#include <cstring>

#include "functions/fnintern.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/rendctrl.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

// r5 carries the running value of the chain being compiled, r0 receives the value of an operand or
// argument, and r1 is the second operand of the two-argument table. r2, r3 and r4 hold x, y and z
// (or u and v) throughout the body, and r6 and r7 keep the running values of the two outermost
// chains. Whatever overwrites r2 to r4 must load them again, as a declared call does.
enum Register : uint32_t { R0 = 0, R1, R2, R3, R4, R5, R6, R7 };

constexpr uint32_t PROGRAM_GROWTH = 256;
constexpr uint32_t MAX_PROGRAM_SIZE = 0xFFFFF;
constexpr int32_t MAX_LOCALS = MAX_FUNCTION_PARAMETER_LIST;

constexpr double RADIANS_TO_DEGREES = 57.29577951308232;
constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
// The three weights add up to 1, so a colour with equal red, green and blue keeps its value as its
// grey.
constexpr double GRAY_RED = 0.297, GRAY_GREEN = 0.589, GRAY_BLUE = 0.114;
constexpr double HF_LOW_BYTE = 1.0 / 255.0;
constexpr double HF_SCALE = 0.996093;

// One word: an operation with its source and destination registers (in
// that order, as append_instruction takes them), or one with k alone.
uint32_t emit(FunctionCompiler& c, uint32_t operation, uint32_t rs, uint32_t rd, uint32_t k = 0) {
    return append_instruction(c, operation, rs, rd, k);
}
uint32_t emit_k(FunctionCompiler& c, uint32_t operation, uint32_t k) { return append_instruction(c, operation, 0, 0, k); }
// Takes the destination first, the reverse of emit, which takes the source first.
void emit_move(FunctionCompiler& c, uint32_t rd, uint32_t rs) { emit(c, OP_MOVE, rs, rd); }
void emit_load(FunctionCompiler& c, uint32_t rd, int32_t slot) {
    emit(c, OP_LOAD, VM_MODE_FRAME, rd, static_cast<uint32_t>(slot));
}
// The register whose value is written to the frame travels in the destination field, so loads and
// stores have the same layout and differ in the operation alone.
void emit_store(FunctionCompiler& c, uint32_t rd, int32_t slot) {
    emit(c, OP_STORE, VM_MODE_FRAME, rd, static_cast<uint32_t>(slot));
}
// An operation of a register with a constant of the pool.
void emit_constant(FunctionCompiler& c, uint32_t operation, uint32_t rd, double value) {
    // The word holds the index that VM_Add_Constant returns, not the number itself.
    emit(c, operation, 0, rd, VM_Add_Constant(value));
}

// Keeps the largest size asked for so far. compile_function writes the final figure into the
// leading grow, so code that uses a frame slot must have its size reported here at some point
// during compilation.
void Need_Frame(FunctionCompiler& c, int32_t size) { c.Frame_Size = std::max(c.Frame_Size, size); }

int Count_Of(const ExprNode* chain) {
    int count = 0;
    for (; chain != nullptr; chain = chain->Next) count++;
    return count;
}

// Evaluates one argument (a group): its value ends in r0.
void compile_argument(FunctionCompiler& c, ExprNode* argument) { compile_node(c, argument->Child); }

// The list must have more than index entries, as nothing here tests for its end; callers check the
// count first.
ExprNode* Argument(ExprNode* arguments, int index) {
    while (index-- > 0) arguments = arguments->Next;
    return arguments;
}

// The multiplications of a small integer power of r5; false for any other
// exponent, which takes the general power through pow.
bool compile_power_shortcut(FunctionCompiler& c, double exponent) {
    // The result is left in r5 and r0 serves as scratch. An exponent of 0 replaces the base by 1
    // whatever its value, so the run-time check of the general power is not emitted for it.
    if (exponent == 0.0) {
        emit_constant(c, OP_LOADI, R5, 1.0);
        Warning(0, "Zero power optimised to constant 1.0!");
    } else if (exponent == 2.0) {
        emit(c, OP_MUL, R5, R5);
    } else if (exponent == 3.0) {
        emit_move(c, R0, R5);
        emit(c, OP_MUL, R0, R5);
        emit(c, OP_MUL, R0, R5);
    } else if (exponent == 4.0) {
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R5, R5);
    } else if (exponent == 5.0) {
        emit_move(c, R0, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R0, R5);
    } else if (exponent == 6.0) {
        emit_move(c, R0, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R0, R0);
        emit(c, OP_MUL, R0, R5);
    } else if (exponent == 7.0) {
        // For 7, r0 keeps x while r5 is squared twice to x^4. Then r5 becomes x^5, r0 becomes x^2,
        // and their product is x^7: six words including the move.
        emit_move(c, R0, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R5, R5);
        emit(c, OP_MUL, R0, R5);
        emit(c, OP_MUL, R0, R0);
        emit(c, OP_MUL, R0, R5);
    } else if (exponent == 8.0) {
        for (int i = 0; i < 3; i++) emit(c, OP_MUL, R5, R5);
    } else {
        return false;
    }
    return true;
}

// The operation of a node whose operand is the constant c, on the running
// value r5; false when the node takes its operand the ordinary way.
bool compile_constant_shortcut(FunctionCompiler& c, const ExprNode* node, double value) {
    // Returning true without emitting a word is a valid outcome: adding or subtracting 0 and
    // multiplying or dividing by 1 leave r5 as it is. The caller then skips both the operand and
    // the action of the node.
    switch (node->Type) {
        case EXPR_ADD:
            if (value != 0.0) emit_constant(c, OP_ADDI, R5, value);
            return true;
        case EXPR_SUBTRACT:
            if (value != 0.0) emit_constant(c, OP_SUBI, R5, value);
            return true;
        case EXPR_MULTIPLY:
            if (value != 1.0) emit_constant(c, OP_MULI, R5, value);
            return true;
        case EXPR_DIVIDE:
            // A constant zero divisor is reported during compilation, before the reciprocal is
            // formed. A computed divisor gets its check at run time in compile_action.
            if (value == 0.0) Error("Division by zero.");
            // Division by a constant becomes a multiplication by its reciprocal, so x / 4
            // multiplies by 0.25. For divisors such as 3, whose reciprocal is rounded, the last
            // bit can differ from a true division.
            if (value != 1.0) emit_constant(c, OP_MULI, R5, 1.0 / value);
            return true;
        case EXPR_POWER:
            return compile_power_shortcut(c, value);
        default:
            return false;
    }
}

// The action of a node once its operand (if any) is in r0.
void compile_action(FunctionCompiler& c, ExprNode* node) {
    // Indexed by the distance of the node type from EXPR_EQUAL, so the order here must match that
    // of the six comparison types in the enumeration, which must be consecutive.
    static const uint32_t set_of_comparison[] = {OP_SEQ, OP_SNE, OP_SLT, OP_SLE, OP_SGT, OP_SGE};
    switch (node->Type) {
        case EXPR_EQUAL: case EXPR_NOT_EQUAL: case EXPR_LESS: case EXPR_LESS_EQUAL: case EXPR_GREATER:
        case EXPR_GREATER_EQUAL:
            emit(c, OP_CMP, R0, R5);
            emit(c, set_of_comparison[node->Type - EXPR_EQUAL], 0, R5);
            break;
        case EXPR_ADD: emit(c, OP_ADD, R0, R5); break;
        case EXPR_SUBTRACT: emit(c, OP_SUB, R0, R5); break;
        case EXPR_OR:
            // Both sides are reduced to 0 or 1 before they are added, and the sum is reduced again
            // because two true sides give 2. For 3 | 5 the steps are 1, 1, 2 and 1.
            emit(c, OP_TNE, 0, R5);
            emit(c, OP_TNE, 0, R0);
            emit(c, OP_ADD, R0, R5);
            emit(c, OP_TNE, 0, R5);
            break;
        case EXPR_MULTIPLY: emit(c, OP_MUL, R0, R5); break;
        case EXPR_DIVIDE:
            // The check of the divisor has to come before the division it guards.
            emit(c, OP_XEQ, 0, R0);
            emit(c, OP_DIV, R0, R5);
            break;
        case EXPR_AND:
            // Reducing both sides to 0 or 1 first keeps the product exact. Multiplying the raw
            // values could underflow: 1e-200 times 1e-200 is 0 although both sides are true.
            emit(c, OP_TNE, 0, R5);
            emit(c, OP_TNE, 0, R0);
            emit(c, OP_MUL, R0, R5);
            break;
        case EXPR_POWER:
            emit(c, OP_XDZ, 0, R5);
            // The table call takes the base in r0 and the exponent in r1. The exponent must leave
            // r0 first, or the move of the base would overwrite it.
            emit_move(c, R1, R0);
            emit_move(c, R0, R5);
            emit_k(c, OP_SYS2, SYS2_POW);
            emit_move(c, R5, R0);
            break;
        case EXPR_NEGATE: emit(c, OP_NEG, R0, R5); break;
        case EXPR_CHAIN_HEAD: emit_move(c, R5, R0); break;
        case EXPR_CONSTANT: emit_constant(c, OP_LOADI, R0, node->Number); break;
        case EXPR_IDENTIFIER: compile_identifier(c, node->Symbol.Name); break;
        case EXPR_MEMBER_NAME: compile_member_access(c, node->Symbol.Name); break;
        case EXPR_CALL:
            // The arguments arrive here uncompiled, since each built-in decides on their order and
            // on where their values are kept.
            compile_builtin_call(c, node->Child, node->Symbol.Function, node->Symbol.Token, node->Symbol.Name);
            break;
        default: break;  // groups and "." emit nothing of their own
    }
}

// Built-ins of one argument that are rows of the one-argument table.
struct Sys1_Builtin {
    int32_t Token;
    uint32_t Row;
};

const Sys1_Builtin Sys1_Builtins[] = {
    {SIN_TOKEN, SYS1_SIN},     {COS_TOKEN, SYS1_COS},     {TAN_TOKEN, SYS1_TAN},     {ASIN_TOKEN, SYS1_ASIN},
    {ACOS_TOKEN, SYS1_ACOS},   {ATAN_TOKEN, SYS1_ATAN},   {SINH_TOKEN, SYS1_SINH},   {COSH_TOKEN, SYS1_COSH},
    {TANH_TOKEN, SYS1_TANH},   {ASINH_TOKEN, SYS1_ASINH}, {ACOSH_TOKEN, SYS1_ACOSH}, {ATANH_TOKEN, SYS1_ATANH},
    {FLOOR_TOKEN, SYS1_FLOOR}, {CEIL_TOKEN, SYS1_CEIL},   {SQRT_TOKEN, SYS1_SQRT},   {EXP_TOKEN, SYS1_EXP},
    {LN_TOKEN, SYS1_LN},       {LOG_TOKEN, SYS1_LOG10},   {INT_TOKEN, SYS1_INT},
};

const Sys1_Builtin* Find_Sys1_Builtin(int32_t token) {
    for (const Sys1_Builtin& builtin : Sys1_Builtins)
        if (builtin.Token == token) return &builtin;
    return nullptr;
}

// The four tokens named here have instructions of their own instead of a row in the table.
// compile_unary_builtin relies on this test: a token that passes it and has no case there is in
// the table, so its lookup does not return null.
bool Is_Unary_Builtin(int32_t token) {
    return Find_Sys1_Builtin(token) != nullptr || token == ABS_TOKEN || token == SQR_TOKEN ||
           token == DEGREES_TOKEN || token == RADIANS_TOKEN;
}

// The argument, then the operations of the built-in on r0; ln and log fail
// at run time for an argument not above 0.
void compile_unary_builtin(FunctionCompiler& c, ExprNode* arguments, int32_t token, const char* name) {
    if (arguments->Next != nullptr) Error("Invalid number of parameters for '%s': Only one parameter expected!", name);
    compile_argument(c, arguments);
    switch (token) {
        case ABS_TOKEN: emit(c, OP_ABS, R0, R0); break;
        case SQR_TOKEN: emit(c, OP_MUL, R0, R0); break;
        case DEGREES_TOKEN: emit_constant(c, OP_MULI, R0, RADIANS_TO_DEGREES); break;
        case RADIANS_TOKEN: emit_constant(c, OP_MULI, R0, DEGREES_TO_RADIANS); break;
        case LN_TOKEN: case LOG_TOKEN:
            // The check reads the argument in r0, so it must precede the table call, which
            // replaces r0 with the result.
            emit(c, OP_XLE, 0, R0);
            emit_k(c, OP_SYS1, Find_Sys1_Builtin(token)->Row);
            break;
        default: emit_k(c, OP_SYS1, Find_Sys1_Builtin(token)->Row); break;
    }
}

// atan2, mod and div: the second argument first, the first then in r0 and
// the second in r1.
void compile_binary_builtin(FunctionCompiler& c, ExprNode* arguments, int32_t token, const char* name) {
    const int count = Count_Of(arguments);
    if (count < 2) Error("Invalid number of parameters for '%s': Two parameters expected!", name);
    if (count > 2) Error("Invalid number of parameters for '%s': Only two parameters expected!", name);
    compile_argument(c, arguments->Next);
    // For mod and div the second argument is the divisor and is tested while it is still in r0.
    // atan2 accepts a zero there and gets no check.
    if (token != ATAN2_TOKEN) emit(c, OP_XEQ, 0, R0);
    // The outer running value must be put away before r5 is reused to hold the second argument.
    // While the first argument is compiled, r5 is protected by the pushes of the chains inside it.
    const int32_t slot = compile_spill_push(c);
    emit_move(c, R5, R0);
    compile_argument(c, arguments);
    // The second argument leaves r5 before the pop, which puts the outer running value back there.
    emit_move(c, R1, R5);
    compile_spill_pop(c, slot);
    const uint32_t row = token == ATAN2_TOKEN ? SYS2_ATAN2 : (token == MOD_TOKEN ? SYS2_FMOD : SYS2_DIV);
    emit_k(c, OP_SYS2, row);
}

// max and min: the running value in r1, replaced by each argument that is
// larger (max) or smaller (min); equal values keep the earlier one.
void compile_max_or_min(FunctionCompiler& c, ExprNode* arguments, int32_t token, const char* name) {
    if (Count_Of(arguments) < 2)
        Error("Invalid number of parameters for '%s': At least two parameters expected!", name);
    compile_argument(c, arguments);
    for (ExprNode* argument = arguments->Next; argument != nullptr; argument = argument->Next) {
        const int32_t slot = compile_spill_push(c);
        emit_move(c, R5, R0);
        compile_argument(c, argument);
        emit_move(c, R1, R5);
        compile_spill_pop(c, slot);
        emit(c, OP_CMP, R0, R1);
        // Branch targets are absolute word indexes. The branch sits at index n and the move at n +
        // 1, so n + 2 skips the move and keeps the new argument in r0. For max(3, 7), r1 is 3 and
        // r0 is 7, so the branch is taken; for max(7, 3) or equal values the move restores the
        // earlier one.
        const uint32_t branch = c.Function->Program_Size;
        emit_k(c, token == MAX_TOKEN ? OP_BLT : OP_BGT, branch + 2);
        emit_move(c, R0, R1);
    }
}

// A call of a declared function, scalar (m = 0 results) or vector.
void compile_declared_call(FunctionCompiler& c, ExprNode* arguments, FunctionID function, const char* name,
                           bool vector) {
    const FunctionEntry* entry = VM_Get_Function(function);
    // Frame layout from save upwards: the saved r5, r6 and r7 as far as the depth calls for them,
    // then the result slots of a vector function, then the arguments. With base 3 and depth 1, r5
    // and r6 go to slots 3 and 4. A scalar call then has its arguments from slot 5, while a vector
    // call with 5 results has results in 5 to 9 and arguments from 10.
    int32_t parameters = entry->Function.Parameter_Count;
    int32_t results = vector ? entry->Function.Return_Size : 0;
    if (std::strcmp(name, c.Function->Name) == 0) {
        Possible_Error("Recursive function calls are not allowed!");
        // The counts now come from the function being compiled, not from the entry found under the
        // number passed in.
        parameters = c.Function->Parameter_Count;
        results = vector ? c.Function->Return_Size : 0;
    }
    const int32_t depth = c.Nesting_Depth;
    const int32_t base = c.Temporaries_Base;
    const int32_t save = base + std::max(0, depth - 2);
    const int32_t result_slot = save + std::min(depth + 1, 3);
    const int32_t argument_slot = result_slot + results;
    emit_store(c, R5, save);
    if (depth > 0) emit_store(c, R6, save + 1);
    if (depth > 1) emit_store(c, R7, save + 2);
    // With r5 to r7 saved, the arguments can start again at depth 0 and use those registers
    // freely. Their temporaries begin behind the last argument slot, so evaluating a later
    // argument cannot overwrite an earlier one.
    c.Nesting_Depth = 0;
    c.Temporaries_Base = argument_slot + parameters;
    Need_Frame(c, argument_slot + parameters);
    // A vector function's frame reaches five result slots, so that every
    // member reads a slot of the caller's frame.
    if (vector) Need_Frame(c, result_slot + 5);
    int supplied = 0;
    for (ExprNode* argument = arguments; argument != nullptr; argument = argument->Next) {
        compile_argument(c, argument);
        emit_store(c, R0, argument_slot + supplied);
        supplied++;
    }
    if (supplied != parameters)
        Error("Invalid number of parameters: %d supplied, %d required!", supplied, static_cast<int>(parameters));
    // Depth and base must return to the values they had before the call, since the enclosing
    // chain's pop and a following member access compute slots from them.
    c.Nesting_Depth = depth;
    c.Temporaries_Base = base;
    // A scalar function's frame starts at its first argument, which matches
    // compile_parameter_loads reading parameter i from slot i. A vector function's frame starts at
    // its results, with the arguments behind them. The push and the pop must carry the same
    // offset.
    const uint32_t frame = static_cast<uint32_t>(vector ? result_slot : argument_slot);
    emit_k(c, OP_PUSH, frame);
    // The reference belongs to the call word: taken as the word is written,
    // released once per call word when the program goes.
    VM_Copy_Function(function);
    emit_k(c, OP_CALL, function);
    emit_k(c, OP_POP, frame);
    emit_load(c, R5, save);
    if (depth > 0) emit_load(c, R6, save + 1);
    if (depth > 1) emit_load(c, R7, save + 2);
    // The callee uses r2 to r4 for its own x, y and z, so the caller's are read again from its
    // parameter slots. Neither these loads nor those of r5 to r7 touch r0, which holds a scalar
    // result.
    compile_parameter_loads(c);
}

// Releases the functions the call words of a program hold.
void Release_Called_Functions(const uint32_t* program, uint32_t size) {
    for (uint32_t i = 0; i < size; i++)
        if (VM_Code_Of(program[i]) == OP_CALL) VM_Remove_Function(VM_Operand_Of(program[i]));
}

// Alternatives left at null are skipped, so one to three spellings can be tested; the comparison
// is case-sensitive.
bool Name_Is(const char* name, const char* a, const char* b = nullptr, const char* c = nullptr) {
    return std::strcmp(name, a) == 0 || (b != nullptr && std::strcmp(name, b) == 0) ||
           (c != nullptr && std::strcmp(name, c) == 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The compiler record

FunctionCompiler::FunctionCompiler(CompiledFunction* function, const char* name)
    : Function(function), Program_Capacity(0), Frame_Size(0), Temporaries_Base(0), Nesting_Depth(0),
      Handed_Over(false) {
    // The record is cleared without freeing anything, so it must not own memory yet. The name
    // becomes an owned string, empty if none was given, which lets compile_declared_call compare
    // it without a null test. With no current input, the file position stays 0.
    std::memset(function, 0, sizeof *function);
    function->Name = mem_strdup(name != nullptr ? name : "");
    const vyr_base::ITextStream* input = Current_Input != nullptr ? Current_Input->Stream : nullptr;
    function->File_Name = mem_strdup(input != nullptr ? input->Name() : "");
    if (input != nullptr) {
        const vyr_base::TextStreamPos position = input->GetPosition();
        function->File_Offset = position.offset;
        function->File_Line = position.line;
    }
}

// Cleans up a compilation that was not handed over. The call words must be walked before the
// program is freed, since they are the record of which functions are held. The CompiledFunction
// itself is not freed here.
FunctionCompiler::~FunctionCompiler() {
    if (Handed_Over) return;
    if (Function->Program != nullptr) Release_Called_Functions(Function->Program, Function->Program_Size);
    Delete_Compiled_Function(Function);
}

FunctionID Add_Compiled_Function(FunctionCompiler& compiler) {
    const FunctionID number = VM_Add_Function(compiler.Function);
    // Until this flag is set, the destructor still owns the contents; afterwards it leaves them to
    // the function table.
    compiler.Handed_Over = true;
    return number;
}

// Frees what the record owns but not the record, and clears the pointers, so a second call finds
// nothing to free. References held by call words are not released here: that must happen earlier,
// while the program can still be read, as the destructor does.
void Delete_Compiled_Function(CompiledFunction* function) {
    if (function->Program != nullptr) VYR_FREE(function->Program);
    function->Program = nullptr;
    if (function->Name != nullptr) VYR_FREE(function->Name);
    function->Name = nullptr;
    if (function->File_Name != nullptr) VYR_FREE(function->File_Name);
    function->File_Name = nullptr;
    // Every name read is freed: an internal function's parameter count is
    // its row's, not the length of the list the declaration gave.
    for (char*& parameter : function->Parameter_Names) {
        if (parameter != nullptr) VYR_FREE(parameter);
        parameter = nullptr;
    }
    // Local names are borrowed from the expression tree, which frees them.
    for (char*& local : function->Local_Names) local = nullptr;
    function->Local_Count = 0;
    if (function->Private_Data != nullptr) {
        // Private data with a destroy function is left entirely to it; without one it is treated
        // as a single plain block.
        if (function->Private_Destroy != nullptr) function->Private_Destroy(function->Private_Data);
        else VYR_FREE(function->Private_Data);
    }
    function->Private_Data = nullptr;
    function->Private_Destroy = nullptr;
}

// ---------------------------------------------------------------------------
// Instruction words

uint32_t append_instruction(FunctionCompiler& c, uint32_t operation, uint32_t rs, uint32_t rd, uint32_t k) {
    // Returns the index of the new word, which callers keep for jump targets and later patches. An
    // index stays valid when the program grows, whereas a pointer could not be kept because the
    // reallocation may move the block. Capacity rises by 256 words at a time up to the limit, and
    // reaching the limit is itself an error, so a finished program has at most 0xFFFFE words.
    CompiledFunction* f = c.Function;
    if (f->Program_Size >= c.Program_Capacity) {
        c.Program_Capacity = std::min(c.Program_Capacity + PROGRAM_GROWTH, MAX_PROGRAM_SIZE);
        f->Program = static_cast<uint32_t*>(
            VYR_REALLOC(f->Program, static_cast<int>(c.Program_Capacity * sizeof(uint32_t)), "fn: program"));
    }
    const uint32_t index = f->Program_Size;
    f->Program[index] = VM_Instruction(operation, rs, rd, k);
    f->Program_Size++;
    if (f->Program_Size >= MAX_PROGRAM_SIZE) Error("Function too complex!");
    return index;
}

void compile_instruction(FunctionCompiler& c, uint32_t index, uint32_t operation, uint32_t rs, uint32_t rd,
                         uint32_t k) {
    // Rewrites a word that has already been appended, so a placeholder can be filled in once its
    // target or size is known. The program's length does not change.
    if (index >= c.Function->Program_Size) Error("Internal function compiler failed in 'compile_instruction'.");
    c.Function->Program[index] = VM_Instruction(operation, rs, rd, k);
}

// ---------------------------------------------------------------------------
// Whole functions

uint32_t* compile_function(FunctionCompiler& c, ExprNode* tree) {
    CompiledFunction* f = c.Function;
    c.Program_Capacity = PROGRAM_GROWTH;
    f->Program = static_cast<uint32_t*>(VYR_MALLOC(PROGRAM_GROWTH * sizeof(uint32_t), "fn: program"));
    f->Program_Size = 0;
    // An internal function has no expression to compile: its program is a trap with the row
    // number, followed by the return. Return_Size must be set beforehand, as it selects which of
    // the two tables the number is checked against.
    if (tree->Type == EXPR_INTERNAL) {
        const int32_t index = tree->Internal;
        const bool vector = f->Return_Size != 0;
        const int32_t rows = vector ? Internal_Vector_Functions_Count : Internal_Functions_Count;
        if (index < 0 || index >= rows) Error("Function 'internal(%d)' does not exist.", static_cast<int>(index));
        const int32_t parameters =
            vector ? Internal_Vector_Functions[index].Parameter_Count : Internal_Functions[index].Parameter_Count;
        f->Parameter_Count = static_cast<uint8_t>(parameters);
        emit_k(c, vector ? OP_TRAPS : OP_TRAP, static_cast<uint32_t>(index));
    } else {
        // This placeholder becomes the grow at the end, because the frame size is known only after
        // the body has been compiled.
        emit_k(c, OP_NOP, 0);
        compile_parameter_loads(c);
        c.Nesting_Depth = 0;
        // Set after the parameter loads, which turn an empty parameter list into x, y and z.
        // Without a list the count is therefore 3 and temporaries start at slot 3, behind the
        // parameters.
        c.Frame_Size = c.Temporaries_Base = f->Parameter_Count;
        compile_node(c, tree);
        compile_instruction(c, 0, OP_GROW, 0, 0, static_cast<uint32_t>(c.Frame_Size));
    }
    emit_k(c, OP_RTS, 0);
    // Shrinks the block from its growth steps to the words used. The capacity is lowered with it,
    // so that a later append would grow the block before writing.
    f->Program = static_cast<uint32_t*>(
        VYR_REALLOC(f->Program, static_cast<int>(f->Program_Size * sizeof(uint32_t)), "fn: program"));
    c.Program_Capacity = f->Program_Size;
    return f->Program;
}

void compile_parameter_loads(FunctionCompiler& c) {
    CompiledFunction* f = c.Function;
    // A function declared without a parameter list gets x, y and z. The names are allocated
    // copies, like parsed ones, because Delete_Compiled_Function frees them.
    if (f->Parameter_Count == 0) {
        f->Parameter_Names[0] = mem_strdup("x");
        f->Parameter_Names[1] = mem_strdup("y");
        f->Parameter_Names[2] = mem_strdup("z");
        f->Parameter_Count = 3;
    }
    bool loaded[3] = {false, false, false};
    for (uint32_t i = 0; i < f->Parameter_Count; i++) {
        const char* name = f->Parameter_Names[i];
        int target = -1;
        if (Name_Is(name, "x", "u")) target = 0;
        else if (Name_Is(name, "y", "v")) target = 1;
        else if (Name_Is(name, "z")) target = 2;
        // Parameters with other names stay in their frame slots, where compile_identifier loads
        // them on use.
        if (target < 0) continue;
        emit_load(c, R2 + target, static_cast<int32_t>(i));
        loaded[target] = true;
    }
    // Coordinates that are not parameters read as 0. For the list (y, r), r3 is loaded from slot
    // 0, r2 and r4 are set to 0, and r stays in slot 1.
    for (int target = 0; target < 3; target++)
        if (!loaded[target]) emit_constant(c, OP_LOADI, R2 + target, 0.0);
}

// ---------------------------------------------------------------------------
// Chains, nesting and identifiers

void compile_node(FunctionCompiler& c, ExprNode* node) {
    // Walks a node and its successors, compiling each operand into r0 and then applying the node's
    // action. A chain gathers its value in r5, so it saves the enclosing chain's r5 first and
    // delivers its own in r0. For a + b * c, the product is an inner chain that pushes the running
    // a, leaves b * c in r0 and restores a for the addition.
    const bool chain = node->Type <= EXPR_CHAIN_HEAD;
    const int32_t slot = chain ? compile_spill_push(c) : 0;
    for (ExprNode* s = node; s != nullptr; s = s->Next) {
        if (Is_Constant_Node(s->Child) && compile_constant_shortcut(c, s, s->Child->Number)) continue;
        // A call's child is its argument list, which compile_builtin_call compiles itself;
        // compiling it here as well would evaluate the arguments twice.
        if (s->Child != nullptr && s->Type != EXPR_CALL) compile_node(c, s->Child);
        compile_action(c, s);
    }
    if (chain) {
        // The result must move to r0 before the pop, which overwrites r5.
        emit_move(c, R0, R5);
        compile_spill_pop(c, slot);
    }
}

int32_t compile_spill_push(FunctionCompiler& c) {
    // Saves the running value of the enclosing chain, with its place chosen by depth: nothing at
    // 0, r6 at 1, r7 at 2, and from 3 on a frame slot. With base 3, depth 3 uses slot 3 and depth
    // 4 uses slot 4. The returned slot matters to the pop from depth 3 on. Pushes and pops must
    // pair up in reverse order, as the pop finds its place from the same depth count.
    const int32_t d = c.Nesting_Depth;
    const int32_t base = c.Temporaries_Base;
    Need_Frame(c, base + d - 2);
    if (d == 1) emit_move(c, R6, R5);
    else if (d == 2) emit_move(c, R7, R5);
    else if (d > 2) emit_store(c, R5, base + d - 3);
    c.Nesting_Depth = d + 1;
    return std::max(0, base + d - 3);
}

void compile_spill_pop(FunctionCompiler& c, int32_t slot) {
    const int32_t d = --c.Nesting_Depth;
    if (d == 1) emit_move(c, R5, R6);
    else if (d == 2) emit_move(c, R5, R7);
    else if (d > 2) emit_load(c, R5, slot);
}

void compile_identifier(FunctionCompiler& c, const char* name) {
    if (Name_Is(name, "x", "u")) return emit_move(c, R0, R2);
    if (Name_Is(name, "y", "v")) return emit_move(c, R0, R3);
    if (Name_Is(name, "z")) return emit_move(c, R0, R4);
    const CompiledFunction* f = c.Function;
    // Searched from the innermost loop outwards, so a nested sum or prod that reuses a name sees
    // its own variable; locals also come before parameters of the same name.
    for (int i = f->Local_Count - 1; i >= 0; i--)
        if (std::strcmp(f->Local_Names[i], name) == 0) return emit_load(c, R0, f->Local_Slots[i]);
    for (uint32_t i = 0; i < f->Parameter_Count; i++)
        if (std::strcmp(f->Parameter_Names[i], name) == 0) return emit_load(c, R0, static_cast<int32_t>(i));
    Report_Expected("parameter identifier or floating-point constant identifier");
}

// ---------------------------------------------------------------------------
// Calls

void compile_builtin_call(FunctionCompiler& c, ExprNode* arguments, FunctionID function, int32_t token,
                          const char* name) {
    if (arguments == nullptr) Error("Invalid number of parameters: At least one parameter expected!");
    if (Is_Unary_Builtin(token)) return compile_unary_builtin(c, arguments, token, name);
    switch (token) {
        case ATAN2_TOKEN: case MOD_TOKEN: case DIV_TOKEN: return compile_binary_builtin(c, arguments, token, name);
        case MAX_TOKEN: case MIN_TOKEN: return compile_max_or_min(c, arguments, token, name);
        case SELECT_TOKEN: return compile_select_call(c, arguments);
        case SUM_TOKEN: return compile_sum_or_prod(c, arguments, OP_ADD, 0.0);
        case PROD_TOKEN: return compile_sum_or_prod(c, arguments, OP_MUL, 1.0);
        case FUNCTION_IDENTIFIER_TOKEN: return compile_user_function_call(c, arguments, function, name);
        case VECTOR_FUNCTION_IDENTIFIER_TOKEN: return compile_vector_function_call(c, arguments, function, name);
        default: Report_Expected("function identifier");
    }
}

void compile_user_function_call(FunctionCompiler& c, ExprNode* arguments, FunctionID function, const char* name) {
    compile_declared_call(c, arguments, function, name, false);
}

void compile_vector_function_call(FunctionCompiler& c, ExprNode* arguments, FunctionID function,
                                  const char* name) {
    compile_declared_call(c, arguments, function, name, true);
}

void compile_member_access(FunctionCompiler& c, const char* name) {
    const int32_t depth = c.Nesting_Depth;
    // The same arithmetic as result_slot in compile_declared_call, so it finds the results if
    // depth and base are those at the call. A change to the frame layout there must be made here
    // too. With base 3 and depth 1, b is 5 and blue is read from slot 7.
    const int32_t b = c.Temporaries_Base + std::max(0, depth - 2) + std::min(depth + 1, 3);
    if (Name_Is(name, "x", "u", "red")) return emit_load(c, R5, b);
    if (Name_Is(name, "y", "v", "green")) return emit_load(c, R5, b + 1);
    if (Name_Is(name, "z", "blue")) return emit_load(c, R5, b + 2);
    if (Name_Is(name, "t", "filter")) return emit_load(c, R5, b + 3);
    if (Name_Is(name, "transmit")) return emit_load(c, R5, b + 4);
    if (Name_Is(name, "gray", "grey")) {
        emit_load(c, R5, b);
        emit_constant(c, OP_MULI, R5, GRAY_RED);
        emit_load(c, R0, b + 1);
        emit_constant(c, OP_MULI, R0, GRAY_GREEN);
        emit(c, OP_ADD, R0, R5);
        emit_load(c, R0, b + 2);
        emit_constant(c, OP_MULI, R0, GRAY_BLUE);
        emit(c, OP_ADD, R0, R5);
        return;
    }
    if (Name_Is(name, "hf")) {
        // Combines red as the high part and green as the low part: (red + green / 255) * 0.996093.
        // With both at 1, this is about 1.00392 * 0.996093, very close to 1.
        emit_load(c, R5, b);
        emit_load(c, R0, b + 1);
        emit_constant(c, OP_MULI, R0, HF_LOW_BYTE);
        emit(c, OP_ADD, R0, R5);
        emit_constant(c, OP_MULI, R5, HF_SCALE);
        Experimental_Features |= EF_FUNCTION_HF;
        return;
    }
    Error("Invalid member access: Valid member names are x, y, z, t, u, v,\n"
          "red, green, blue, grey, filter and transmit.");
}

void compile_sum_or_prod(FunctionCompiler& c, ExprNode* arguments, uint32_t operation, double start) {
    const int count = Count_Of(arguments);
    if (count < 4) Error("Invalid number of parameters: Four parameters expected!");
    if (count > 4) Error("Invalid number of parameters: Only four parameters expected!");
    CompiledFunction* f = c.Function;
    if (f->Local_Count >= MAX_LOCALS) Error("Too many local variables!");
    const int32_t spill = compile_spill_push(c);
    const int32_t depth = c.Nesting_Depth;
    const int32_t base = c.Temporaries_Base;
    // Three slots are used: a for the accumulated value, a + 1 for the loop variable and a + 2 for
    // the upper bound. From depth 4 on, a lies just behind the slot that the push above has
    // written.
    const int32_t a = depth > 2 ? base + depth - 3 : base;
    Need_Frame(c, a + 3);
    // Chains inside the loop keep their running values after its slots and
    // never in r6 or r7.
    c.Nesting_Depth = (a - base) + 6;
    const ExprNode* variable = arguments->Child;
    if (variable == nullptr || variable->Type != EXPR_IDENTIFIER)
        Error("Local variable name expected!");
    const int local = f->Local_Count++;
    // The name is borrowed from the tree and entered for the duration of this call, so that
    // compile_identifier resolves it to the counter slot.
    f->Local_Names[local] = variable->Symbol.Name;
    f->Local_Slots[local] = a + 1;

    emit_constant(c, OP_LOADI, R5, start);
    emit_store(c, R5, a);
    compile_argument(c, Argument(arguments, 1));
    emit_store(c, R0, a + 1);
    compile_argument(c, Argument(arguments, 2));
    emit_store(c, R0, a + 2);
    // The bounds are evaluated once, before this point; the test runs ahead of the body. An empty
    // range therefore yields the start value, 0 for sum and 1 for prod. sum(i, 1, 3, i * i) adds
    // 1, 4 and 9 to give 14 and leaves when i reaches 4.
    const uint32_t loop = f->Program_Size;
    emit_load(c, R5, a + 1);
    emit_load(c, R0, a + 2);
    emit(c, OP_CMP, R0, R5);
    const uint32_t exit_branch = emit_k(c, OP_NOP, 0);
    compile_argument(c, Argument(arguments, 3));
    // The body may have used r5, so the accumulated value is fetched from its slot and written
    // back in every round.
    emit_load(c, R5, a);
    emit(c, operation, R0, R5);
    emit_store(c, R5, a);
    emit_load(c, R5, a + 1);
    emit_constant(c, OP_ADDI, R5, 1.0);
    emit_store(c, R5, a + 1);
    emit_k(c, OP_JMP, loop);
    // The exit leads to the load of the result that follows, whose index is known only now that
    // the loop is complete.
    compile_instruction(c, exit_branch, OP_BGT, 0, 0, f->Program_Size);
    emit_load(c, R0, a);

    f->Local_Count--;
    f->Local_Names[local] = nullptr;
    f->Local_Slots[local] = 0;
    // The depth from just after the push must be back before the pop, which counts down from it to
    // find where the outer value went.
    c.Nesting_Depth = depth;
    compile_spill_pop(c, spill);
}

void compile_select_call(FunctionCompiler& c, ExprNode* arguments) {
    const int count = Count_Of(arguments);
    if (count < 3) Error("Invalid number of parameters: Three or four parameters expected!");
    if (count > 4) Error("Invalid number of parameters: Only three or four parameters expected!");
    const bool four = count == 4;
    // The code is laid out as the zero case, the negative case and, with four arguments, the
    // positive case, each leaving its value in r0; just one of them runs. With three arguments the
    // positive case shares the zero case: select(x, a, b) gives a for -1 and b for 0 or 2, while
    // select(x, a, b, d) gives d for 2.
    compile_argument(c, arguments);
    emit_constant(c, OP_CMPI, R0, 0.0);
    // Both branches act on the one comparison above, so no code that compares may come between
    // them. Their targets are filled in at the end.
    const uint32_t to_negative = emit_k(c, OP_NOP, 0);
    const uint32_t to_positive = four ? emit_k(c, OP_NOP, 0) : 0;
    compile_argument(c, Argument(arguments, 2));
    const uint32_t zero_done = emit_k(c, OP_NOP, 0);
    const uint32_t negative = c.Function->Program_Size;
    compile_argument(c, Argument(arguments, 1));
    uint32_t negative_done = 0, positive = 0;
    if (four) {
        negative_done = emit_k(c, OP_NOP, 0);
        positive = c.Function->Program_Size;
        compile_argument(c, Argument(arguments, 3));
    }
    // The last case compiled needs no jump, as it runs straight into the end.
    const uint32_t end = c.Function->Program_Size;
    compile_instruction(c, to_negative, OP_BLT, 0, 0, negative);
    compile_instruction(c, zero_done, OP_JMP, 0, 0, end);
    if (four) {
        compile_instruction(c, to_positive, OP_BGT, 0, 0, positive);
        compile_instruction(c, negative_done, OP_JMP, 0, 0, end);
    }
}

// ---------------------------------------------------------------------------
// Parameter lists

bool parse_parameter_list(FunctionCompiler& c) {
    // Without an opening parenthesis the token goes back and the parameter count stays 0, which
    // later gives the function x, y and z. An opened list needs at least one name, since the loop
    // reads a name before it looks for the closing parenthesis.
    Read_Token();
    if (Current_Token.Token_Class != LEFT_PAREN_TOKEN) {
        Push_Back_Token();
        return false;
    }
    CompiledFunction* f = c.Function;
    do {
        Read_Token();
        switch (Current_Token.Exact_Id) {
            case X_TOKEN: case Y_TOKEN: case Z_TOKEN: case U_TOKEN: case V_TOKEN: case UNDECLARED_IDENTIFIER_TOKEN:
                break;
            default: Report_Expected("parameter identifier");
        }
        f->Parameter_Names[f->Parameter_Count++] = mem_strdup(Current_Token.Text);
        Skip_Optional_Comma();
        // Looks ahead by one token: it is pushed back for the next read, while Current_Token still
        // describes it for the loop condition.
        Read_Token();
        Push_Back_Token();
    } while (Current_Token.Token_Class != RIGHT_PAREN_TOKEN && f->Parameter_Count < MAX_FUNCTION_PARAMETER_LIST);
    // A 57th name would otherwise pass for the closing parenthesis.
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    return true;
}
