// The function virtual machine: the function table with its reference
// counts, the constant pool, the evaluation contexts and the register
// machine that runs compiled programs. Owns VM_Function_Table,
// VM_Constants, VM_Context_List and VM_Current_Context.
#include "functions/fnvyrfpu.h"

#include <cmath>
#include <cstring>

#include "functions/fnintern.h"
#include "geometry/vector.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

FunctionEntry* VM_Function_Table = nullptr;
uint32_t VM_Function_Count = 0;
double* VM_Constants = nullptr;
uint32_t VM_Constant_Count = 0;
FunctionContext* VM_Context_List = nullptr;
FunctionContext* VM_Current_Context = nullptr;

namespace {

// Allocated lengths of the table and the pool; both grow geometrically,
// while the counts and numbering follow one entry at a time.
uint32_t Function_Capacity = 0;
uint32_t Constant_Capacity = 0;

constexpr uint32_t FIRST_CAPACITY = 16;

// Comparison flag values.
constexpr int FLAG_GREATER = 0;  // or unordered
constexpr int FLAG_EQUAL = 1;
constexpr int FLAG_LESS = 2;

uint32_t Grown_Capacity(uint32_t capacity, uint32_t needed, uint32_t limit) {
    uint32_t grown = capacity < FIRST_CAPACITY ? FIRST_CAPACITY : capacity;
    while (grown < needed) grown *= 2;
    return grown > limit ? limit : grown;
}

// Gives the context's data stack the new capacity; slots made by growth
// start at 0.0.
void Resize_Data_Stack(FunctionContext* context, uint32_t capacity) {
    context->Data_Stack = static_cast<double*>(
        VYR_REALLOC(context->Data_Stack, static_cast<int>(capacity * sizeof(double)), "fn: stack"));
    for (uint32_t i = context->Capacity; i < capacity; i++) context->Data_Stack[i] = 0.0;
    context->Capacity = capacity;
}

void Free_Contexts() {
    while (VM_Context_List != nullptr) {
        FunctionContext* next = VM_Context_List->Next;
        VYR_FREE(VM_Context_List->Call_Stack);
        VYR_FREE(VM_Context_List->Data_Stack);
        VYR_FREE(VM_Context_List);
        VM_Context_List = next;
    }
    VM_Current_Context = nullptr;
}

int Compare(double a, double b) {
    if (a < b) return FLAG_LESS;
    if (a == b) return FLAG_EQUAL;
    return FLAG_GREATER;
}

double Sys1(uint32_t row, double x) {
    switch (row) {
        case SYS1_SIN: return std::sin(x);
        case SYS1_COS: return std::cos(x);
        case SYS1_TAN: return std::tan(x);
        case SYS1_ASIN: return std::asin(x);
        case SYS1_ACOS: return std::acos(x);
        case SYS1_ATAN: return std::atan(x);
        case SYS1_SINH: return std::sinh(x);
        case SYS1_COSH: return std::cosh(x);
        case SYS1_TANH: return std::tanh(x);
        case SYS1_ASINH: return std::asinh(x);
        case SYS1_ACOSH: return std::acosh(x);
        case SYS1_ATANH: return std::atanh(x);
        case SYS1_FLOOR: return std::floor(x);
        case SYS1_CEIL: return std::ceil(x);
        case SYS1_SQRT: return std::sqrt(x);
        case SYS1_EXP: return std::exp(x);
        case SYS1_LN: return std::log(x);
        case SYS1_LOG10: return std::log10(x);
        case SYS1_INT: return VM_Int(x);
        default: return x;  // the compiler emits no other row
    }
}

// Sines and cosines of the last three arguments of a run. Bodies such as
// sin(x)*cos(y) + sin(y)*cos(z) + ... take both of one argument, and one
// sincos costs about a third more than one sin, so in functions that take
// both a miss computes both and a later call on the same argument (same
// bits) reuses the other. sincos gives exactly what sin and cos give (the
// compiler itself fuses such pairs in native code), so results stay bit
// for bit the same.
struct Sine_Cache {
    uint64_t argument[3];
    double sine[3];
    double cosine[3];
    unsigned count;  // entries filled, up to 3
    unsigned next;   // entry replaced by the next miss
};

double Cached_Sine(Sine_Cache& cache, bool cosine, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    for (unsigned i = 0; i < cache.count; i++) {
        if (cache.argument[i] == bits) return cosine ? cache.cosine[i] : cache.sine[i];
    }
    const unsigned i = cache.next;
    cache.next = i == 2 ? 0 : i + 1;
    if (cache.count < 3) cache.count++;
    cache.argument[i] = bits;
    sincos(x, &cache.sine[i], &cache.cosine[i]);
    return cosine ? cache.cosine[i] : cache.sine[i];
}

double Sys2(uint32_t row, double a, double b) {
    switch (row) {
        case SYS2_POW: return std::pow(a, b);
        case SYS2_ATAN2: return std::atan2(a, b);
        case SYS2_FMOD: return std::fmod(a, b);
        case SYS2_DIV: return VM_Div(a, b);
        default: return a;  // the compiler emits no other row
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame lifecycle

void VM_Init() {
    // A frame whose tear-down never ran leaves its state behind: free it.
    VM_Terminate();
    VM_Current_Context = VM_New_Context();
    VM_Add_Constant(0.0);
    VM_Add_Constant(1.0);
}

void VM_Reset() {
    if (VM_Constants != nullptr) VYR_FREE(VM_Constants);
    VM_Constants = nullptr;
    VM_Constant_Count = 0;
    Constant_Capacity = 0;
    for (uint32_t i = 0; i < VM_Function_Count; i++) {
        if (VM_Function_Table[i].Reference_Count != 0) {
            Delete_Compiled_Function(&VM_Function_Table[i].Function);
        }
    }
    if (VM_Function_Table != nullptr) VYR_FREE(VM_Function_Table);
    VM_Function_Table = nullptr;
    VM_Function_Count = 0;
    Function_Capacity = 0;
    Free_Contexts();
    VM_Current_Context = VM_New_Context();
}

void VM_Terminate() {
    if (VM_Context_List == nullptr) return;
    VM_Reset();
    Free_Contexts();
}

// ---------------------------------------------------------------------------
// Contexts

FunctionContext* VM_New_Context() {
    FunctionContext* context =
        static_cast<FunctionContext*>(VYR_MALLOC(sizeof(FunctionContext), "fn: context"));
    context->Call_Stack = static_cast<VM_Return_Record*>(
        VYR_MALLOC(MAX_CALL_STACK_SIZE * sizeof(VM_Return_Record), "fn: pstack"));
    context->Data_Stack = static_cast<double*>(
        VYR_CALLOC(DEFAULT_DATA_STACK_SIZE, sizeof(double), "fn: dblstack"));
    context->Capacity = DEFAULT_DATA_STACK_SIZE;
    context->Nested = nullptr;
    context->Next = VM_Context_List;
    VM_Context_List = context;
    return context;
}

FunctionContext* VM_Set_Context(FunctionContext* context) {
    FunctionContext* previous = VM_Current_Context;
    VM_Current_Context = context;
    return previous;
}

FunctionContext* VM_Enter_Nested_Context() {
    FunctionContext* context = VM_Current_Context;
    if (context->Nested == nullptr) context->Nested = VM_New_Context();
    return VM_Set_Context(context->Nested);
}

namespace {

// Kept out of line so that the common store needs no stack frame.
[[gnu::noinline]] void Grow_And_Store(FunctionContext* context, unsigned int slot, double value) {
    Resize_Data_Stack(context, slot + 1 > DEFAULT_DATA_STACK_SIZE ? slot + 1 : DEFAULT_DATA_STACK_SIZE);
    context->Data_Stack[slot] = value;
}

}  // namespace

void VM_Set_Local(unsigned int slot, double value) {
    FunctionContext* context = VM_Current_Context;
    if (slot < context->Capacity) {
        context->Data_Stack[slot] = value;
        return;
    }
    Grow_And_Store(context, slot, value);
}

double VM_Get_Local(unsigned int slot) {
    const FunctionContext* context = VM_Current_Context;
    return slot < context->Capacity ? context->Data_Stack[slot] : 0.0;
}

// ---------------------------------------------------------------------------
// Function table

namespace {

bool Takes_Sines_And_Cosines(const CompiledFunction& function) {
    bool sine = false, cosine = false;
    for (uint32_t i = 0; i < function.Program_Size; i++) {
        if (VM_Code_Of(function.Program[i]) != OP_SYS1) continue;
        sine = sine || VM_Operand_Of(function.Program[i]) == SYS1_SIN;
        cosine = cosine || VM_Operand_Of(function.Program[i]) == SYS1_COS;
    }
    return sine && cosine;
}

}  // namespace

FunctionID VM_Add_Function(CompiledFunction* function) {
    FunctionID number;
    if (VM_Function_Count < MAX_FUNCTION_COUNT) {
        number = VM_Function_Count;
        if (VM_Function_Count == Function_Capacity) {
            Function_Capacity = Grown_Capacity(Function_Capacity, VM_Function_Count + 1, MAX_FUNCTION_COUNT);
            VM_Function_Table = static_cast<FunctionEntry*>(VYR_REALLOC(
                VM_Function_Table, static_cast<int>(Function_Capacity * sizeof(FunctionEntry)),
                "fn: FunctionEntry"));
        }
        VM_Function_Count++;
    } else {
        number = 0;
        while (number < VM_Function_Count && VM_Function_Table[number].Reference_Count != 0) number++;
        if (number == VM_Function_Count) {
            Error("Maximum number (%d) of functions per scene reached.", static_cast<int>(MAX_FUNCTION_COUNT));
        }
    }
    VM_Function_Table[number].Function = *function;
    VM_Function_Table[number].Reference_Count = 1;
    VM_Function_Table[number].Pairs_Sines = Takes_Sines_And_Cosines(*function);
    return number;
}

FunctionEntry* VM_Get_Function(FunctionID function) {
    if (function >= VM_Function_Count) Error("Unknown user defined function.");
    return &VM_Function_Table[function];
}

FunctionEntry* VM_Copy_Function(FunctionID function) {
    FunctionEntry* entry = VM_Get_Function(function);
    entry->Reference_Count++;
    return entry;
}

void VM_Remove_Function(FunctionID function) {
    if (function >= VM_Function_Count) return;
    FunctionEntry& entry = VM_Function_Table[function];
    if (entry.Reference_Count == 0) return;
    if (--entry.Reference_Count > 0) return;

    // Releasing the called functions may move the table: work on a copy.
    CompiledFunction released = entry.Function;
    std::memset(&entry.Function, 0, sizeof(entry.Function));
    for (uint32_t i = 0; i < released.Program_Size; i++) {
        if (VM_Code_Of(released.Program[i]) == OP_CALL) VM_Remove_Function(VM_Operand_Of(released.Program[i]));
    }
    Delete_Compiled_Function(&released);

    // Free entries at the end go; one entry always stays.
    while (VM_Function_Count > 1 && VM_Function_Table[VM_Function_Count - 1].Reference_Count == 0) {
        VM_Function_Count--;
    }
}

unsigned int VM_Add_Constant(double value) {
    for (uint32_t i = 0; i < VM_Constant_Count; i++) {
        if (VM_Constants[i] == value) return i;
    }
    if (VM_Constant_Count == MAX_CONSTANT_COUNT) {
        Error("More than %d constants in all functions are not supported.", static_cast<int>(VM_Constant_Count));
    }
    if (VM_Constant_Count == Constant_Capacity) {
        Constant_Capacity = Grown_Capacity(Constant_Capacity, VM_Constant_Count + 1, MAX_CONSTANT_COUNT);
        VM_Constants = static_cast<double*>(VYR_REALLOC(
            VM_Constants, static_cast<int>(Constant_Capacity * sizeof(double)), "fn: constant floats"));
    }
    VM_Constants[VM_Constant_Count] = value;
    return VM_Constant_Count++;
}

// ---------------------------------------------------------------------------
// Running

double VM_Int(double x) { return Int_Of_Whole_Part(x); }

double VM_Div(double a, double b) { return Int_Of_Whole_Part(a / b); }

void VM_Runtime_Error(FunctionID function, const char* message) {
    const CompiledFunction* f =
        function < VM_Function_Count ? &VM_Function_Table[function].Function : nullptr;
    const char* file = f != nullptr ? f->File_Name : nullptr;
    const long line = f != nullptr ? f->File_Line : 0;
    const long long offset = f != nullptr ? f->File_Offset : 0;
    const bool named = f != nullptr && f->Name != nullptr && f->Name[0] != '\0';
    if (message != nullptr) {
        if (named) Error_At(file, line, offset, "Runtime error detected in function '%s'. %s", f->Name, message);
        Error_At(file, line, offset, "Runtime error detected in function. %s", message);
    }
    if (named) {
        Error_At(file, line, offset,
                 "Floating-point exception detected in function '%s'. Your function either attempted a "
                 "division by zero, used a function outside its domain or called an internal function "
                 "with invalid parameters.",
                 f->Name);
    }
    Error_At(file, line, offset,
             "Floating-point exception detected in unnamed function. Your function either attempted a "
             "division by zero, used a function outside its domain or called an internal function with "
             "invalid parameters.");
}

// Dispatch: every 12-bit code has an entry in a table of handler
// addresses, so every register combination of an operation has a handler
// of its own and no register field is decoded while running; codes without
// an operation share one handler that only advances pc. Each handler ends
// with its own fetch and indirect jump (threaded code), which the processor
// predicts per handler rather than at one shared jump.
#define VM_FETCH                               \
    do {                                       \
        word = program[pc];                    \
        k = word >> VM_CODE_BITS;              \
        goto* dispatch[word & VM_CODE_MASK];   \
    } while (0)
#define VM_NEXT \
    do {        \
        pc++;   \
        VM_FETCH; \
    } while (0)

// Handlers named H_<operation>_<rd>_<rs>.
#define VM_HANDLER(name, d, s, statement)   \
    H_##name##_##d##_##s : {                \
        constexpr int rd = (d), rs = (s);   \
        (void)rd;                           \
        (void)rs;                           \
        statement;                          \
    }                                       \
    VM_NEXT;
#define VM_HANDLERS_S(name, d, statement)                                                       \
    VM_HANDLER(name, d, 0, statement) VM_HANDLER(name, d, 1, statement)                         \
    VM_HANDLER(name, d, 2, statement) VM_HANDLER(name, d, 3, statement)                         \
    VM_HANDLER(name, d, 4, statement) VM_HANDLER(name, d, 5, statement)                         \
    VM_HANDLER(name, d, 6, statement) VM_HANDLER(name, d, 7, statement)
// Two registers: rd and rs.
#define VM_HANDLERS_RR(name, statement)                                                          \
    VM_HANDLERS_S(name, 0, statement) VM_HANDLERS_S(name, 1, statement)                          \
    VM_HANDLERS_S(name, 2, statement) VM_HANDLERS_S(name, 3, statement)                          \
    VM_HANDLERS_S(name, 4, statement) VM_HANDLERS_S(name, 5, statement)                          \
    VM_HANDLERS_S(name, 6, statement) VM_HANDLERS_S(name, 7, statement)
// One register rd, with the rs field fixed at s (the mode of load and store).
#define VM_HANDLERS_RD(name, s, statement)                                                       \
    VM_HANDLER(name, 0, s, statement) VM_HANDLER(name, 1, s, statement)                          \
    VM_HANDLER(name, 2, s, statement) VM_HANDLER(name, 3, s, statement)                          \
    VM_HANDLER(name, 4, s, statement) VM_HANDLER(name, 5, s, statement)                          \
    VM_HANDLER(name, 6, s, statement) VM_HANDLER(name, 7, s, statement)

// Table entries for the handlers above.
#define VM_ENTRY(name, d, s) dispatch[OP_##name + 8 * (s) + (d)] = &&H_##name##_##d##_##s;
#define VM_ENTRIES_S(name, d)                                                                    \
    VM_ENTRY(name, d, 0) VM_ENTRY(name, d, 1) VM_ENTRY(name, d, 2) VM_ENTRY(name, d, 3)          \
    VM_ENTRY(name, d, 4) VM_ENTRY(name, d, 5) VM_ENTRY(name, d, 6) VM_ENTRY(name, d, 7)
#define VM_ENTRIES_RR(name)                                                                      \
    VM_ENTRIES_S(name, 0) VM_ENTRIES_S(name, 1) VM_ENTRIES_S(name, 2) VM_ENTRIES_S(name, 3)      \
    VM_ENTRIES_S(name, 4) VM_ENTRIES_S(name, 5) VM_ENTRIES_S(name, 6) VM_ENTRIES_S(name, 7)
#define VM_ENTRIES_RD(name, s)                                                                   \
    VM_ENTRY(name, 0, s) VM_ENTRY(name, 1, s) VM_ENTRY(name, 2, s) VM_ENTRY(name, 3, s)          \
    VM_ENTRY(name, 4, s) VM_ENTRY(name, 5, s) VM_ENTRY(name, 6, s) VM_ENTRY(name, 7, s)

#define VM_BRANCH(name, condition) \
    H_##name : if (condition) {    \
        pc = k;                    \
        VM_FETCH;                  \
    }                              \
    VM_NEXT;

#define VM_TEST(name, relation) \
    VM_HANDLERS_RD(name, 0, if (r[rd] relation 0.0) VM_Runtime_Error(current, nullptr))

double VM_Run_Function(FunctionID function) {
    static const void* dispatch[VM_CODE_MASK + 1];
    static bool dispatch_ready = false;
    if (!dispatch_ready) {
        for (const void*& entry : dispatch) entry = &&H_NONE;
        VM_ENTRIES_RR(ADD) VM_ENTRIES_RR(SUB) VM_ENTRIES_RR(MUL) VM_ENTRIES_RR(DIV) VM_ENTRIES_RR(MOD)
        VM_ENTRIES_RR(MOVE) VM_ENTRIES_RR(CMP) VM_ENTRIES_RR(NEG) VM_ENTRIES_RR(ABS)
        VM_ENTRIES_RD(ADDI, 0) VM_ENTRIES_RD(SUBI, 0) VM_ENTRIES_RD(MULI, 0) VM_ENTRIES_RD(DIVI, 0)
        VM_ENTRIES_RD(MODI, 0) VM_ENTRIES_RD(LOADI, 0) VM_ENTRIES_RD(CMPI, 0)
        VM_ENTRIES_RD(SEQ, 0) VM_ENTRIES_RD(SNE, 0) VM_ENTRIES_RD(SLT, 0) VM_ENTRIES_RD(SLE, 0)
        VM_ENTRIES_RD(SGT, 0) VM_ENTRIES_RD(SGE, 0) VM_ENTRIES_RD(TEQ, 0) VM_ENTRIES_RD(TNE, 0)
        VM_ENTRIES_RD(LOAD, 1) VM_ENTRIES_RD(STORE, 1)
        VM_ENTRIES_RD(XEQ, 0) VM_ENTRIES_RD(XNE, 0) VM_ENTRIES_RD(XLT, 0) VM_ENTRIES_RD(XLE, 0)
        VM_ENTRIES_RD(XGT, 0) VM_ENTRIES_RD(XGE, 0) VM_ENTRIES_RD(XDZ, 0)
        dispatch[OP_BEQ] = &&H_BEQ;
        dispatch[OP_BNE] = &&H_BNE;
        dispatch[OP_BLT] = &&H_BLT;
        dispatch[OP_BLE] = &&H_BLE;
        dispatch[OP_BGT] = &&H_BGT;
        dispatch[OP_BGE] = &&H_BGE;
        dispatch[OP_JSR] = &&H_JSR;
        dispatch[OP_JMP] = &&H_JMP;
        dispatch[OP_RTS] = &&H_RTS;
        dispatch[OP_CALL] = &&H_CALL;
        dispatch[OP_SYS1] = &&H_SYS1;
        dispatch[OP_SYS2] = &&H_SYS2;
        dispatch[OP_TRAP] = &&H_TRAP;
        dispatch[OP_TRAPS] = &&H_TRAPS;
        dispatch[OP_GROW] = &&H_GROW;
        dispatch[OP_PUSH] = &&H_PUSH;
        dispatch[OP_POP] = &&H_POP;
        dispatch_ready = true;
    }

    FunctionContext* const context = VM_Current_Context;
    VM_Return_Record* const call_stack = context->Call_Stack;
    double* stack = context->Data_Stack;
    uint32_t capacity = context->Capacity;
    const double* constants = VM_Constants;
    FunctionID current = function;
    const uint32_t* program = VM_Function_Table[function].Function.Program;
    bool pairs_sines = VM_Function_Table[function].Pairs_Sines;
    uint32_t pc = 0;
    uint32_t depth = 0;
    uint32_t fb = 0;
    uint32_t word;
    uint32_t k;
    int flag = FLAG_GREATER;
    double r[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    Sine_Cache sines;
    sines.count = 0;
    sines.next = 0;
    Stats[STAT_FUNCTION_VM_CALLS]++;
    VM_FETCH;

    VM_HANDLERS_RR(ADD, r[rd] += r[rs])
    VM_HANDLERS_RR(SUB, r[rd] -= r[rs])
    VM_HANDLERS_RR(MUL, r[rd] *= r[rs])
    VM_HANDLERS_RR(DIV, r[rd] /= r[rs])
    VM_HANDLERS_RR(MOD, r[rd] = std::fmod(r[rd], r[rs]))
    VM_HANDLERS_RR(MOVE, r[rd] = r[rs])
    VM_HANDLERS_RR(CMP, flag = Compare(r[rd], r[rs]))
    VM_HANDLERS_RR(NEG, r[rd] = -r[rs])
    VM_HANDLERS_RR(ABS, r[rd] = std::fabs(r[rs]))
    VM_HANDLERS_RD(ADDI, 0, r[rd] += constants[k])
    VM_HANDLERS_RD(SUBI, 0, r[rd] -= constants[k])
    VM_HANDLERS_RD(MULI, 0, r[rd] *= constants[k])
    VM_HANDLERS_RD(DIVI, 0, r[rd] /= constants[k])
    VM_HANDLERS_RD(MODI, 0, r[rd] = std::fmod(r[rd], constants[k]))
    VM_HANDLERS_RD(LOADI, 0, r[rd] = constants[k])
    VM_HANDLERS_RD(CMPI, 0, flag = Compare(r[rd], constants[k]))
    VM_HANDLERS_RD(SEQ, 0, r[rd] = flag == FLAG_EQUAL ? 1.0 : 0.0)
    VM_HANDLERS_RD(SNE, 0, r[rd] = flag != FLAG_EQUAL ? 1.0 : 0.0)
    VM_HANDLERS_RD(SLT, 0, r[rd] = flag == FLAG_LESS ? 1.0 : 0.0)
    VM_HANDLERS_RD(SLE, 0, r[rd] = flag != FLAG_GREATER ? 1.0 : 0.0)
    VM_HANDLERS_RD(SGT, 0, r[rd] = flag == FLAG_GREATER ? 1.0 : 0.0)
    VM_HANDLERS_RD(SGE, 0, r[rd] = flag <= FLAG_EQUAL ? 1.0 : 0.0)
    VM_HANDLERS_RD(TEQ, 0, r[rd] = r[rd] == 0.0 ? 1.0 : 0.0)
    VM_HANDLERS_RD(TNE, 0, r[rd] = r[rd] != 0.0 ? 1.0 : 0.0)
    VM_HANDLERS_RD(LOAD, 1, r[rd] = stack[fb + k])
    VM_HANDLERS_RD(STORE, 1, stack[fb + k] = r[rd])
    VM_BRANCH(BEQ, flag == FLAG_EQUAL)
    VM_BRANCH(BNE, flag != FLAG_EQUAL)
    VM_BRANCH(BLT, flag == FLAG_LESS)
    VM_BRANCH(BLE, flag != FLAG_GREATER)
    VM_BRANCH(BGT, flag == FLAG_GREATER)
    VM_BRANCH(BGE, flag <= FLAG_EQUAL)
    // The tests compare by the ordinary relations: a NaN fails only xne.
    VM_TEST(XEQ, ==)
    VM_TEST(XNE, !=)
    VM_TEST(XLT, <)
    VM_TEST(XLE, <=)
    VM_TEST(XGT, >)
    VM_TEST(XGE, >=)
    VM_HANDLERS_RD(XDZ, 0, if (r[0] == 0.0 && r[rd] == 0.0) VM_Runtime_Error(current, nullptr))

H_JSR:
H_CALL:
    call_stack[depth].PC = pc;
    call_stack[depth].Function = current;
    if (++depth >= MAX_CALL_STACK_SIZE) {
        VM_Runtime_Error(current, "Maximum function evaluation recursion level reached.");
    }
    if ((word & VM_CODE_MASK) == OP_CALL) {
        current = k;
        program = VM_Function_Table[current].Function.Program;
        pairs_sines = VM_Function_Table[current].Pairs_Sines;
        pc = 0;
    } else {
        pc = k;
    }
    VM_FETCH;
H_JMP:
    pc = k;
    VM_FETCH;
H_RTS:
    if (depth == 0) return r[0];
    depth--;
    current = call_stack[depth].Function;
    program = VM_Function_Table[current].Function.Program;
    pairs_sines = VM_Function_Table[current].Pairs_Sines;
    pc = call_stack[depth].PC;
    VM_NEXT;
H_SYS1:
    if (pairs_sines && (k == SYS1_SIN || k == SYS1_COS)) r[0] = Cached_Sine(sines, k == SYS1_COS, r[0]);
    else r[0] = Sys1(k, r[0]);
    VM_NEXT;
H_SYS2:
    r[0] = Sys2(k, r[0], r[1]);
    VM_NEXT;
H_TRAP:
    r[0] = Internal_Functions[k].Function(stack + fb, current);
    // The internal function may have grown the stack or added nothing else.
    stack = context->Data_Stack;
    capacity = context->Capacity;
    constants = VM_Constants;
    VM_NEXT;
H_TRAPS:
    Internal_Vector_Functions[k].Vector_Function(stack + fb, current, fb);
    stack = context->Data_Stack;
    capacity = context->Capacity;
    constants = VM_Constants;
    VM_NEXT;
H_GROW:
    if (fb + k > MAX_DATA_STACK_END) {
        VM_Runtime_Error(current, "Stack full. Possible infinite recursive function call.");
    }
    if (fb + k >= capacity) {
        Resize_Data_Stack(context, capacity + (k + 1 > 255 ? k + 1 : 256));
        stack = context->Data_Stack;
        capacity = context->Capacity;
    }
    VM_NEXT;
H_PUSH:
    fb += k;
    if (!(capacity > fb)) VM_Runtime_Error(current, "Function evaluation stack overflow.");
    VM_NEXT;
H_POP:
    if (fb < k) VM_Runtime_Error(current, "Function evaluation stack underflow.");
    fb -= k;
    VM_NEXT;
H_NONE:
    VM_NEXT;
}

#undef VM_FETCH
#undef VM_NEXT
#undef VM_HANDLER
#undef VM_HANDLERS_S
#undef VM_HANDLERS_RR
#undef VM_HANDLERS_RD
#undef VM_ENTRY
#undef VM_ENTRIES_S
#undef VM_ENTRIES_RR
#undef VM_ENTRIES_RD
#undef VM_BRANCH
#undef VM_TEST
