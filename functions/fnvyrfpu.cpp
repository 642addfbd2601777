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
    context->Next = VM_Context_List;
    VM_Context_List = context;
    return context;
}

FunctionContext* VM_Set_Context(FunctionContext* context) {
    FunctionContext* previous = VM_Current_Context;
    VM_Current_Context = context;
    return previous;
}

void VM_Set_Local(unsigned int slot, double value) {
    FunctionContext* context = VM_Current_Context;
    if (slot >= context->Capacity) {
        Resize_Data_Stack(context, slot + 1 > DEFAULT_DATA_STACK_SIZE ? slot + 1 : DEFAULT_DATA_STACK_SIZE);
    }
    context->Data_Stack[slot] = value;
}

double VM_Get_Local(unsigned int slot) {
    const FunctionContext* context = VM_Current_Context;
    return slot < context->Capacity ? context->Data_Stack[slot] : 0.0;
}

// ---------------------------------------------------------------------------
// Function table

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

// The dispatch gives every register combination of an operation its own
// case, so no register field is decoded while running; codes without an
// operation fall to the default and only advance pc.
#define VM_CASE_RR(base, d, s, statement)    \
    case (base) + 8 * (s) + (d): {           \
        constexpr int rd = (d), rs = (s);    \
        (void)rd;                            \
        (void)rs;                            \
        statement;                           \
        break;                               \
    }
#define VM_ROW_RR(base, d, statement)                                                        \
    VM_CASE_RR(base, d, 0, statement) VM_CASE_RR(base, d, 1, statement)                      \
    VM_CASE_RR(base, d, 2, statement) VM_CASE_RR(base, d, 3, statement)                      \
    VM_CASE_RR(base, d, 4, statement) VM_CASE_RR(base, d, 5, statement)                      \
    VM_CASE_RR(base, d, 6, statement) VM_CASE_RR(base, d, 7, statement)
#define VM_CASES_RR(base, statement)                                                         \
    VM_ROW_RR(base, 0, statement) VM_ROW_RR(base, 1, statement) VM_ROW_RR(base, 2, statement) \
    VM_ROW_RR(base, 3, statement) VM_ROW_RR(base, 4, statement) VM_ROW_RR(base, 5, statement) \
    VM_ROW_RR(base, 6, statement) VM_ROW_RR(base, 7, statement)
// One register operand (rd), or load/store of one addressing mode (s).
#define VM_CASES_RD(base, s, statement)                                                      \
    VM_CASE_RR(base, 0, s, statement) VM_CASE_RR(base, 1, s, statement)                      \
    VM_CASE_RR(base, 2, s, statement) VM_CASE_RR(base, 3, s, statement)                      \
    VM_CASE_RR(base, 4, s, statement) VM_CASE_RR(base, 5, s, statement)                      \
    VM_CASE_RR(base, 6, s, statement) VM_CASE_RR(base, 7, s, statement)
#define VM_BRANCH(base, condition) \
    case (base):                   \
        if (condition) {           \
            pc = k;                \
            continue;              \
        }                          \
        break;

double VM_Run_Function(FunctionID function) {
    FunctionContext* const context = VM_Current_Context;
    VM_Return_Record* const call_stack = context->Call_Stack;
    double* stack = context->Data_Stack;
    uint32_t capacity = context->Capacity;
    const double* constants = VM_Constants;
    FunctionID current = function;
    const uint32_t* program = VM_Function_Table[function].Function.Program;
    uint32_t pc = 0;
    uint32_t depth = 0;
    uint32_t fb = 0;
    int flag = FLAG_GREATER;
    double r[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    Stats[STAT_FUNCTION_VM_CALLS]++;

    for (;;) {
        const uint32_t word = program[pc];
        const uint32_t k = word >> VM_CODE_BITS;
        switch (word & VM_CODE_MASK) {
            VM_CASES_RR(OP_ADD, r[rd] += r[rs])
            VM_CASES_RR(OP_SUB, r[rd] -= r[rs])
            VM_CASES_RR(OP_MUL, r[rd] *= r[rs])
            VM_CASES_RR(OP_DIV, r[rd] /= r[rs])
            VM_CASES_RR(OP_MOD, r[rd] = std::fmod(r[rd], r[rs]))
            VM_CASES_RR(OP_MOVE, r[rd] = r[rs])
            VM_CASES_RR(OP_CMP, flag = Compare(r[rd], r[rs]))
            VM_CASES_RR(OP_NEG, r[rd] = -r[rs])
            VM_CASES_RR(OP_ABS, r[rd] = std::fabs(r[rs]))
            VM_CASES_RD(OP_ADDI, 0, r[rd] += constants[k])
            VM_CASES_RD(OP_SUBI, 0, r[rd] -= constants[k])
            VM_CASES_RD(OP_MULI, 0, r[rd] *= constants[k])
            VM_CASES_RD(OP_DIVI, 0, r[rd] /= constants[k])
            VM_CASES_RD(OP_MODI, 0, r[rd] = std::fmod(r[rd], constants[k]))
            VM_CASES_RD(OP_LOADI, 0, r[rd] = constants[k])
            VM_CASES_RD(OP_CMPI, 0, flag = Compare(r[rd], constants[k]))
            VM_CASES_RD(OP_SEQ, 0, r[rd] = flag == FLAG_EQUAL ? 1.0 : 0.0)
            VM_CASES_RD(OP_SNE, 0, r[rd] = flag != FLAG_EQUAL ? 1.0 : 0.0)
            VM_CASES_RD(OP_SLT, 0, r[rd] = flag == FLAG_LESS ? 1.0 : 0.0)
            VM_CASES_RD(OP_SLE, 0, r[rd] = flag != FLAG_GREATER ? 1.0 : 0.0)
            VM_CASES_RD(OP_SGT, 0, r[rd] = flag == FLAG_GREATER ? 1.0 : 0.0)
            VM_CASES_RD(OP_SGE, 0, r[rd] = flag <= FLAG_EQUAL ? 1.0 : 0.0)
            VM_CASES_RD(OP_TEQ, 0, r[rd] = r[rd] == 0.0 ? 1.0 : 0.0)
            VM_CASES_RD(OP_TNE, 0, r[rd] = r[rd] != 0.0 ? 1.0 : 0.0)
            VM_CASES_RD(OP_LOAD, VM_MODE_FRAME, r[rd] = stack[fb + k])
            VM_CASES_RD(OP_STORE, VM_MODE_FRAME, stack[fb + k] = r[rd])
            VM_BRANCH(OP_BEQ, flag == FLAG_EQUAL)
            VM_BRANCH(OP_BNE, flag != FLAG_EQUAL)
            VM_BRANCH(OP_BLT, flag == FLAG_LESS)
            VM_BRANCH(OP_BLE, flag != FLAG_GREATER)
            VM_BRANCH(OP_BGT, flag == FLAG_GREATER)
            VM_BRANCH(OP_BGE, flag <= FLAG_EQUAL)
            VM_CASES_RD(OP_XEQ, 0, if (r[rd] == 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XNE, 0, if (r[rd] != 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XLT, 0, if (r[rd] < 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XLE, 0, if (r[rd] <= 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XGT, 0, if (r[rd] > 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XGE, 0, if (r[rd] >= 0.0) VM_Runtime_Error(current, nullptr))
            VM_CASES_RD(OP_XDZ, 0, if (r[0] == 0.0 && r[rd] == 0.0) VM_Runtime_Error(current, nullptr))
            case OP_JSR:
            case OP_CALL:
                call_stack[depth].PC = pc;
                call_stack[depth].Function = current;
                if (++depth >= MAX_CALL_STACK_SIZE) {
                    VM_Runtime_Error(current, "Maximum function evaluation recursion level reached.");
                }
                if ((word & VM_CODE_MASK) == OP_CALL) {
                    current = k;
                    program = VM_Function_Table[current].Function.Program;
                }
                pc = (word & VM_CODE_MASK) == OP_CALL ? 0 : k;
                continue;
            case OP_JMP: pc = k; continue;
            case OP_RTS:
                if (depth == 0) return r[0];
                depth--;
                current = call_stack[depth].Function;
                program = VM_Function_Table[current].Function.Program;
                pc = call_stack[depth].PC + 1;
                continue;
            case OP_SYS1: r[0] = Sys1(k, r[0]); break;
            case OP_SYS2: r[0] = Sys2(k, r[0], r[1]); break;
            case OP_TRAP:
                r[0] = Internal_Functions[k].Function(stack + fb, current);
                stack = context->Data_Stack;
                capacity = context->Capacity;
                constants = VM_Constants;
                break;
            case OP_TRAPS:
                Internal_Vector_Functions[k].Vector_Function(stack + fb, current, fb);
                stack = context->Data_Stack;
                capacity = context->Capacity;
                constants = VM_Constants;
                break;
            case OP_GROW:
                if (fb + k > MAX_DATA_STACK_END) {
                    VM_Runtime_Error(current, "Stack full. Possible infinite recursive function call.");
                }
                if (fb + k >= capacity) {
                    Resize_Data_Stack(context, capacity + (k + 1 > 255 ? k + 1 : 256));
                    stack = context->Data_Stack;
                    capacity = context->Capacity;
                }
                break;
            case OP_PUSH:
                fb += k;
                if (!(capacity > fb)) VM_Runtime_Error(current, "Function evaluation stack overflow.");
                break;
            case OP_POP:
                if (fb < k) VM_Runtime_Error(current, "Function evaluation stack underflow.");
                fb -= k;
                break;
            default: break;
        }
        pc++;
    }
}

#undef VM_CASE_RR
#undef VM_ROW_RR
#undef VM_CASES_RR
#undef VM_CASES_RD
#undef VM_BRANCH
