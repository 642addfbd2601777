// The function virtual machine and the state every compiled user function
// shares: the function table with its reference counts, the constant pool,
// the evaluation contexts (call stack and data stack) and the register
// machine of programs of 32-bit instruction words, which runs each program
// as the steps it is translated into when it enters the table
// (functions/fnsteps.h). Owns the function table, the constant pool, the
// context list and the current context; all of it lives from VM_Init to
// VM_Terminate (one frame).
#pragma once
#include <cstdint>

// ---------------------------------------------------------------------------
// Function numbers

// The index of a function in the table. Scene data keeps one in a heap cell
// of its own ("Function ID"); each cell owns one reference of its entry.
typedef uint32_t FunctionID;

// ---------------------------------------------------------------------------
// Instruction words
//
// A word is k * 4096 + ((base + 8 * rs + rd) & 0xFFF): a 12-bit operation
// code holding the destination register rd in bits 0-2 and the source
// register rs (or the addressing mode of load and store) in bits 3-5, and a
// 20-bit operand k (constant index, instruction index, function number,
// table row, slot offset or slot count).

constexpr uint32_t VM_CODE_BITS = 12;
constexpr uint32_t VM_CODE_MASK = 0xFFF;
constexpr uint32_t VM_MAX_OPERAND = 0xFFFFF;

// Base operation codes.
enum VM_Operation : uint32_t {
    OP_ADD = 0x000,    // rd, rs: r[rd] += r[rs]
    OP_SUB = 0x040,    // rd, rs: r[rd] -= r[rs]
    OP_MUL = 0x080,    // rd, rs: r[rd] *= r[rs]
    OP_DIV = 0x0C0,    // rd, rs: r[rd] /= r[rs], unchecked
    OP_MOD = 0x100,    // rd, rs: r[rd] = fmod(r[rd], r[rs])
    OP_MOVE = 0x140,   // rd, rs: r[rd] = r[rs]
    OP_CMP = 0x180,    // rd, rs: compare r[rd] with r[rs]
    OP_NEG = 0x1C0,    // rd, rs: r[rd] = r[rs] with its sign inverted
    OP_ABS = 0x200,    // rd, rs: r[rd] = r[rs] with its sign cleared
    OP_ADDI = 0x240,   // rd, k: r[rd] += C[k]
    OP_SUBI = 0x248,   // rd, k: r[rd] -= C[k]
    OP_MULI = 0x250,   // rd, k: r[rd] *= C[k]
    OP_DIVI = 0x258,   // rd, k: r[rd] /= C[k]
    OP_MODI = 0x260,   // rd, k: r[rd] = fmod(r[rd], C[k])
    OP_LOADI = 0x268,  // rd, k: r[rd] = C[k]
    OP_CMPI = 0x270,   // rd, k: compare r[rd] with C[k]
    OP_SEQ = 0x280,    // rd: r[rd] = F == equal
    OP_SNE = 0x288,    // rd: r[rd] = F != equal
    OP_SLT = 0x290,    // rd: r[rd] = F == less
    OP_SLE = 0x298,    // rd: r[rd] = F != greater
    OP_SGT = 0x2A0,    // rd: r[rd] = F == greater (or unordered)
    OP_SGE = 0x2A8,    // rd: r[rd] = F is equal or greater
    OP_TEQ = 0x2B0,    // rd: r[rd] = r[rd] == 0.0
    OP_TNE = 0x2B8,    // rd: r[rd] = r[rd] != 0.0 (a NaN counts as non-zero)
    OP_LOAD = 0x2C0,   // rd, mode, k: mode 1 r[rd] = frame slot k
    OP_STORE = 0x300,  // rd, mode, k: mode 1 frame slot k = r[rd]
    OP_BEQ = 0x340,    // k: branch to k when equal
    OP_BNE = 0x348,
    OP_BLT = 0x350,
    OP_BLE = 0x358,
    OP_BGT = 0x360,
    OP_BGE = 0x368,
    OP_XEQ = 0x380,    // rd: run-time error when r[rd] == 0.0
    OP_XNE = 0x388,    // rd: ... when r[rd] != 0.0 (also a NaN)
    OP_XLT = 0x390,    // rd: ... when r[rd] < 0.0
    OP_XLE = 0x398,    // rd: ... when r[rd] <= 0.0
    OP_XGT = 0x3A0,    // rd: ... when r[rd] > 0.0
    OP_XGE = 0x3A8,    // rd: ... when r[rd] >= 0.0
    OP_XDZ = 0x3B0,    // rd: ... when r0 == 0.0 and r[rd] == 0.0
    OP_JSR = 0x3C0,    // k: push a return record, pc = k
    OP_JMP = 0x3C1,    // k: pc = k
    OP_RTS = 0x3C2,    // return (ends the run at call depth 0)
    OP_CALL = 0x3C3,   // k: push a return record, run function k from its start
    OP_SYS1 = 0x3C4,   // k: r0 = one-argument function k (r0)
    OP_SYS2 = 0x3C5,   // k: r0 = two-argument function k (r0, r1)
    OP_TRAP = 0x3C6,   // k: r0 = scalar internal function k
    OP_TRAPS = 0x3C7,  // k: vector internal function k
    OP_GROW = 0x3C8,   // k: make room for a frame of k slots
    OP_PUSH = 0x3C9,   // k: frame base += k
    OP_POP = 0x3CA,    // k: frame base -= k
    OP_NOP = 0x3DF
};

// Addressing modes of load and store (their rs field). Nothing in the
// system stores into a global pool, so the machine keeps none: mode 0, like
// modes 2 to 7, only advances pc.
constexpr uint32_t VM_MODE_GLOBAL = 0;
constexpr uint32_t VM_MODE_FRAME = 1;

// Rows of the one-argument table of sys1.
enum VM_Sys1_Row : uint32_t {
    SYS1_SIN = 0, SYS1_COS, SYS1_TAN, SYS1_ASIN, SYS1_ACOS, SYS1_ATAN,
    SYS1_SINH, SYS1_COSH, SYS1_TANH, SYS1_ASINH, SYS1_ACOSH, SYS1_ATANH,
    SYS1_FLOOR, SYS1_CEIL, SYS1_SQRT, SYS1_EXP, SYS1_LN, SYS1_LOG10, SYS1_INT,
    SYS1_ROWS
};

// Rows of the two-argument table of sys2.
enum VM_Sys2_Row : uint32_t { SYS2_POW = 0, SYS2_ATAN2, SYS2_FMOD, SYS2_DIV, SYS2_ROWS };

// One instruction word; the register fields are added into the base code.
constexpr uint32_t VM_Instruction(uint32_t operation, uint32_t rs, uint32_t rd, uint32_t k) {
    return k * 4096u + ((operation + 8u * rs + rd) & VM_CODE_MASK);
}
constexpr uint32_t VM_Code_Of(uint32_t word) { return word & VM_CODE_MASK; }
constexpr uint32_t VM_Operand_Of(uint32_t word) { return word >> VM_CODE_BITS; }

// ---------------------------------------------------------------------------
// Records

// Parameters and sum/product locals one function may have.
constexpr int MAX_FUNCTION_PARAMETER_LIST = 56;
// Return records of a context's call stack: at most 1023 nested calls.
constexpr uint32_t MAX_CALL_STACK_SIZE = 1024;
// Data stack doubles of a new context.
constexpr uint32_t DEFAULT_DATA_STACK_SIZE = 256;
// Highest frame end (frame base + frame size) grow accepts.
constexpr uint32_t MAX_DATA_STACK_END = 0xFFFFE;
// Entries of the function table, and constants of the pool.
constexpr uint32_t MAX_FUNCTION_COUNT = 0xFFFFF;
constexpr uint32_t MAX_CONSTANT_COUNT = 0xFFFFF;

// A compiled user function. Every owned pointer is freed by
// Delete_Compiled_Function; once added to the table the record belongs to it.
struct CompiledFunction {
    uint32_t* Program;      // owned instruction words
    uint32_t Program_Size;  // number of words
    uint8_t Return_Size;    // results of a vector function; 0 for a scalar one
    uint8_t Parameter_Count;
    uint8_t Local_Count;    // sum/prod locals in scope (compilation only)
    int32_t Local_Slots[MAX_FUNCTION_PARAMETER_LIST];
    char* Local_Names[MAX_FUNCTION_PARAMETER_LIST];      // borrowed from the tree
    char* Parameter_Names[MAX_FUNCTION_PARAMETER_LIST];  // owned
    char* Name;       // owned; "" for a function written in place
    char* File_Name;  // owned; the input being read when compilation began
    int32_t File_Offset;
    int32_t File_Line;
    // Frees the private data; none frees it as a plain block.
    void (*Private_Destroy)(void* data);
    // A pigment, transform or spline an internal function reads, or none.
    void* Private_Data;
};

// One entry of the function table. A reference count of 0 is a free entry
// whose contents are stale.
struct FunctionEntry {
    CompiledFunction Function;
    int32_t Reference_Count;
    // What the machine runs: the program translated by VM_Add_Function
    // (functions/fnsteps.h), freed with the compiled parts.
    struct VM_Step* Steps;
    uint32_t Step_Count;
};

// A call-stack record: where the run goes on after the return (a step of
// the steps of function Steps_Of, which holds the calls it runs in place)
// and the function running there.
struct VM_Return_Record {
    uint32_t PC;
    uint32_t Function;
    uint32_t Steps_Of;
};

// One evaluation context: the call stack and data stack a run uses.
struct FunctionContext {
    FunctionContext* Next;          // list of every context since VM_Init
    VM_Return_Record* Call_Stack;   // MAX_CALL_STACK_SIZE records ("fn: pstack")
    double* Data_Stack;             // frames and parameters ("fn: dblstack")
    uint32_t Capacity;              // doubles in the data stack
    FunctionContext* Nested;        // for runs that start inside a run of this one (VM_Enter_Nested_Context)
};

// ---------------------------------------------------------------------------
// Shared state (one frame; all zero before VM_Init and after VM_Terminate)

extern FunctionEntry* VM_Function_Table;
extern uint32_t VM_Function_Count;
extern double* VM_Constants;
extern uint32_t VM_Constant_Count;
extern FunctionContext* VM_Context_List;
extern FunctionContext* VM_Current_Context;

// ---------------------------------------------------------------------------
// Frame lifecycle

// Empties the table, the pools and the context list, makes a first context
// current and adds the constants 0.0 and 1.0 (indices 0 and 1).
void VM_Init();
// Frees the pools, every live function, the table and every context; leaves
// no current context. Without a context (never started, or already ended) it
// does nothing.
void VM_Terminate();
// The first half of VM_Terminate: frees everything and makes a fresh first
// context current, without adding constants.
void VM_Reset();

// ---------------------------------------------------------------------------
// Contexts

// A new context (capacity 256) at the head of the context list; not made
// current.
FunctionContext* VM_New_Context();
// Makes the context current; returns the previous one.
FunctionContext* VM_Set_Context(FunctionContext* context);
// For an evaluation that may run functions while a run of the current
// context is in progress (an internal function evaluating a pattern or a
// pigment, whose object pattern may evaluate an isosurface): makes the
// current context's nested context current, made on first use, and returns
// the previous one for VM_Set_Context. Runs there start at slot 0 of their
// own stacks, so the frames and return records of the run in progress stay
// untouched.
FunctionContext* VM_Enter_Nested_Context();
// Stores into data stack slot i of the current context, growing the stack
// to max(256, i + 1) doubles when i is not below its capacity. Inline: every
// evaluation stores its parameters so.
void VM_Grow_And_Set_Local(unsigned int slot, double value);
inline void VM_Set_Local(unsigned int slot, double value) {
    FunctionContext* context = VM_Current_Context;
    if (slot < context->Capacity) context->Data_Stack[slot] = value;
    else VM_Grow_And_Set_Local(slot, value);
}
// Data stack slot i of the current context; 0.0 beyond the capacity.
double VM_Get_Local(unsigned int slot);

// ---------------------------------------------------------------------------
// Function table

// Moves the record into a new entry with one reference and returns its
// number. The fatal "Maximum number (%d) of functions per scene reached."
// when the table is full.
FunctionID VM_Add_Function(CompiledFunction* function);
// Adds a reference and returns the entry. A number not below the function
// count is the fatal "Unknown user defined function.". The pointer is valid
// only until the next VM_Add_Function.
FunctionEntry* VM_Copy_Function(FunctionID function);
// The entry, its count unchanged; errors as VM_Copy_Function.
FunctionEntry* VM_Get_Function(FunctionID function);
// Drops a reference; the last one releases the functions the program calls
// and deletes the compiled parts. Numbers outside the table and free
// entries are ignored.
void VM_Remove_Function(FunctionID function);

// The pool index of a constant: the first equal one (so -0.0 finds 0.0 and
// a NaN is always new), or a new one. The fatal "More than %d constants in
// all functions are not supported." when the pool is full.
unsigned int VM_Add_Constant(double value);

// Frees the program, names, parameter names and private data of a compiled
// function and sets the pointers to none; local names are borrowed and only
// cleared. Lives with the compiler.
void Delete_Compiled_Function(CompiledFunction* function);

// ---------------------------------------------------------------------------
// Running

// Runs the function on the current context and returns r0 at its final rts:
// the results, data stack and errors of its instruction words, run as its
// steps. The caller has stored the parameters in slots 0 ... n-1 (for a
// vector function with m results in slots m ... m+n-1; its results come back
// in slots 0 ... m-1). The number is not checked. Counts one "FVMC".
double VM_Run_Function(FunctionID function);

// Fatal run-time error of a function, reported at the scene position where
// it was compiled; without a message it is the floating-point exception
// text. Never returns.
[[noreturn]] void VM_Runtime_Error(FunctionID function, const char* message);

// x and a / b as 32-bit integers (truncation toward zero, saturated, NaN as
// 0) and back to double: rows 18 of sys1 and 3 of sys2.
double VM_Int(double x);
double VM_Div(double a, double b);

// ---------------------------------------------------------------------------
// The internal functions trap and traps reach (their tables live with the
// internal-function library). A scalar one reads its parameters from
// frame[0 ...] and writes no slot (the machine relies on it); a vector one
// with m results reads them from frame[m ...] and writes result i with
// VM_Set_Local(frame_base + i, ...).

typedef double (*Internal_Scalar_Function)(double* frame, FunctionID function);
typedef void (*Internal_Vector_Function)(double* frame, FunctionID function,
                                         unsigned int frame_base);

// ---------------------------------------------------------------------------
// FunctionID cells (made, copied and released by the declarations unit)

// A new cell with the same number; the entry gets one more reference.
FunctionID* Copy_Function_ID(const FunctionID* id);
// Drops the cell's reference and frees the cell; none is ignored.
void Release_Function_ID(FunctionID* id);
