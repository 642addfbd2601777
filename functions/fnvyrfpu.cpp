// The function virtual machine: the function table with its reference
// counts, the constant pool, the evaluation contexts and the machine that
// runs compiled programs as their steps. Owns VM_Function_Table,
// VM_Constants, VM_Context_List and VM_Current_Context.
#include "functions/fnvyrfpu.h"

#include <cmath>
#include <cstring>

#include "functions/fnintern.h"
#include "functions/fnsteps.h"
#include "geometry/vector.h"
#include "render/statistics.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Keeps the compiled functions of a scene and runs them. VM_Init must come first, since runs and
// locals go through VM_Current_Context. VM_Add_Function translates a program into steps and gives
// them handler addresses, and VM_Run_Function then jumps from handler to handler until a return at
// depth 0. The table and the pool can move when they grow, so other code should hold function
// numbers and constant indices rather than pointers. Contexts are linked in VM_Context_List, which
// owns them, and VM_Terminate frees everything.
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

// The machine's own run-time errors.
constexpr const char* STACK_FULL = "Stack full. Possible infinite recursive function call.";
constexpr const char* TOO_DEEP = "Maximum function evaluation recursion level reached.";
constexpr const char* FRAME_OVERFLOW = "Function evaluation stack overflow.";
constexpr const char* FRAME_UNDERFLOW = "Function evaluation stack underflow.";

// Comparison flag values.
constexpr int FLAG_GREATER = 0;  // or unordered
constexpr int FLAG_EQUAL = 1;
// The order of the three values matters, not just their difference: the greater-or-equal steps
// test flag <= FLAG_EQUAL, so FLAG_GREATER must lie below FLAG_EQUAL and FLAG_LESS above it.
constexpr int FLAG_LESS = 2;

// Doubles from at least FIRST_CAPACITY until needed fits, then cuts the result to limit: capacity
// 16 with 17 needed gives 32, or 20 under a limit of 20. The cut wins even over needed, so callers
// must make sure first that needed does not exceed the limit.
uint32_t Grown_Capacity(uint32_t capacity, uint32_t needed, uint32_t limit) {
    uint32_t grown = capacity < FIRST_CAPACITY ? FIRST_CAPACITY : capacity;
    while (grown < needed) grown *= 2;
    return grown > limit ? limit : grown;
}

// Gives the context's data stack the new capacity; slots made by growth
// start at 0.0.
void Resize_Data_Stack(FunctionContext* context, uint32_t capacity) {
    // The block may move, so a pointer into the old data stack is stale afterwards. The running
    // machine therefore reloads its stack, capacity and frame locals after each step that can get
    // here.
    context->Data_Stack = static_cast<double*>(
        VYR_REALLOC(context->Data_Stack, static_cast<int>(capacity * sizeof(double)), "fn: stack"));
    for (uint32_t i = context->Capacity; i < capacity; i++) context->Data_Stack[i] = 0.0;
    context->Capacity = capacity;
}

// Nested contexts are in the list as well, because VM_New_Context links in each context it makes.
// Following Nested here too would free them twice.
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

// A NaN on either side fails both tests and comes out as FLAG_GREATER. The flag alone therefore
// cannot tell an unordered pair from a > b, and steps testing for greater, greater or equal, or
// not equal succeed on a NaN.
int Compare(double a, double b) {
    if (a < b) return FLAG_LESS;
    if (a == b) return FLAG_EQUAL;
    return FLAG_GREATER;
}

// Sines and cosines of the last three arguments of a run. Bodies such as
// sin(x)*cos(y) + sin(y)*cos(z) + ... take both of one argument, and one
// sincos costs about a third more than one sin, so in functions that take
// both a miss computes both and a later call on the same argument (same
// bits) reuses the other. sincos gives exactly what sin and cos give (the
// compiler itself fuses such pairs in native code), so results stay bit
// for bit the same.
struct Sine_Cache {
    // The bit patterns of the arguments, not their values. Compared as bits, 0.0 and -0.0 stay
    // separate entries, which matters because their sines differ in sign, and a NaN can match
    // itself.
    uint64_t argument[3];
    double sine[3];
    double cosine[3];
    unsigned count;  // entries filled, up to 3
    unsigned next;   // entry replaced by the next miss
};

// A hit leaves the replacement order alone, so the oldest entry goes first, not the least used.
// For sin(x), cos(x), the first call misses and fills entry 0, and the second finds its cosine
// there. After three different arguments next is back at 0, so a fourth one overwrites the entry
// of x.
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

}  // namespace

// ---------------------------------------------------------------------------
// Frame lifecycle

void VM_Init() {
    // A frame whose tear-down never ran leaves its state behind: free it.
    VM_Terminate();
    // The context has to exist before anything runs. The pool is empty after the tear-down, so the
    // two constants added next get the fixed indices 0 for 0.0 and 1 for 1.0.
    VM_Current_Context = VM_New_Context();
    VM_Add_Constant(0.0);
    VM_Add_Constant(1.0);
}

// Releases programs straight from the table instead of through VM_Remove_Function: all of them go,
// so the references between callers and callees need no counting down. Entries with a count of 0
// are skipped because their program and steps are already freed or were never filled in. A new
// current context is made at the end.
void VM_Reset() {
    if (VM_Constants != nullptr) VYR_FREE(VM_Constants);
    VM_Constants = nullptr;
    VM_Constant_Count = 0;
    Constant_Capacity = 0;
    for (uint32_t i = 0; i < VM_Function_Count; i++) {
        if (VM_Function_Table[i].Reference_Count != 0) {
            Delete_Compiled_Function(&VM_Function_Table[i].Function);
            VYR_FREE(VM_Function_Table[i].Steps);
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
    // An empty context list means there is nothing to tear down, which makes a repeated call, or
    // the one from VM_Init before the first frame, harmless.
    if (VM_Context_List == nullptr) return;
    VM_Reset();
    // VM_Reset has just made a new context, so the list must be emptied once more. Without this
    // the next VM_Terminate would not find the list empty.
    Free_Contexts();
}

// ---------------------------------------------------------------------------
// Contexts

FunctionContext* VM_New_Context() {
    // The new context is linked into the list but does not become current; the caller does that.
    // The call stack is left unset because a call writes its record before the return reads it,
    // while the data stack starts at 0.0. The call stack has a fixed size, matched by the depth
    // limit of the machine, and only the data stack grows.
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

// Returns the context it replaces, so that a caller can put it back when its own work is done.
FunctionContext* VM_Set_Context(FunctionContext* context) {
    FunctionContext* previous = VM_Current_Context;
    VM_Current_Context = context;
    return previous;
}

// A run starts at the bottom of its context's data stack, so a second run on the same context
// would overwrite the frame of the one still active. The nested context is made on first use and
// kept for later ones. The caller must hand the returned outer context back to VM_Set_Context.
FunctionContext* VM_Enter_Nested_Context() {
    FunctionContext* context = VM_Current_Context;
    if (context->Nested == nullptr) context->Nested = VM_New_Context();
    return VM_Set_Context(context->Nested);
}

// Meant for a slot at or beyond the present capacity. The new size is computed from the slot
// alone, so a low slot on a stack that has already grown would shrink it.
void VM_Grow_And_Set_Local(unsigned int slot, double value) {
    FunctionContext* context = VM_Current_Context;
    Resize_Data_Stack(context, slot + 1 > DEFAULT_DATA_STACK_SIZE ? slot + 1 : DEFAULT_DATA_STACK_SIZE);
    context->Data_Stack[slot] = value;
}

// A slot beyond the capacity reads as 0.0, the value it would hold had the stack been grown to
// reach it.
double VM_Get_Local(unsigned int slot) {
    const FunctionContext* context = VM_Current_Context;
    return slot < context->Capacity ? context->Data_Stack[slot] : 0.0;
}

// ---------------------------------------------------------------------------
// Function table

namespace {

// A run of this number, which no function has, gives the machine's table
// of step handlers instead.
constexpr FunctionID HANDLER_TABLE_QUERY = 0xFFFFFFFFu;
const void* const* Handler_Table = nullptr;

// Label addresses can be taken only inside the function that holds the labels, so the machine
// itself has to hand them out. The query run returns before it touches a context or the function
// table, and its answer is kept for later calls.
const void* const* Step_Handlers() {
    if (Handler_Table == nullptr) VM_Run_Function(HANDLER_TABLE_QUERY);
    return Handler_Table;
}

}  // namespace

// Takes over what the compiled function points to: the entry gets a plain copy of the record, and
// VM_Remove_Function or VM_Reset later deletes its contents. The new entry starts with one
// reference, which belongs to the caller.
FunctionID VM_Add_Function(CompiledFunction* function) {
    FunctionID number;
    if (VM_Function_Count < MAX_FUNCTION_COUNT) {
        number = VM_Function_Count;
        // Below the limit a new entry is appended even if free ones lie further down. The needed
        // size, count + 1, cannot exceed MAX_FUNCTION_COUNT here, so the cut in Grown_Capacity
        // still leaves room for it.
        if (VM_Function_Count == Function_Capacity) {
            Function_Capacity = Grown_Capacity(Function_Capacity, VM_Function_Count + 1, MAX_FUNCTION_COUNT);
            VM_Function_Table = static_cast<FunctionEntry*>(VYR_REALLOC(
                VM_Function_Table, static_cast<int>(Function_Capacity * sizeof(FunctionEntry)),
                "fn: FunctionEntry"));
        }
        VM_Function_Count++;
    } else {
        // With the table at its limit, the first entry without references is used again. The
        // search is linear, but it runs only in this case.
        number = 0;
        while (number < VM_Function_Count && VM_Function_Table[number].Reference_Count != 0) number++;
        if (number == VM_Function_Count) {
            Error("Maximum number (%d) of functions per scene reached.", static_cast<int>(MAX_FUNCTION_COUNT));
        }
    }
    // The entry is filled once the translation is made: a translation that
    // runs out of memory leaves a free slot, and the program with the
    // compiler that still owns it.
    VM_Function_Table[number].Reference_Count = 0;
    uint32_t step_count = 0;
    VM_Step* steps = VM_Translate_Program(function->Program, function->Program_Size, number, &step_count);
    FunctionEntry& entry = VM_Function_Table[number];
    entry.Function = *function;
    entry.Reference_Count = 1;
    entry.Steps = steps;
    entry.Step_Count = step_count;
    // The machine jumps through Handler and not through Code, so each step needs its address
    // before the first run. Code is the index into the table, whose order must therefore match the
    // numbering of the step codes.
    const void* const* handlers = Step_Handlers();
    for (uint32_t i = 0; i < entry.Step_Count; i++) entry.Steps[i].Handler = handlers[entry.Steps[i].Code];
    return number;
}

// Checks only the range, so an entry that was freed but still lies below the count is returned as
// well. The pointer holds until the table next grows.
FunctionEntry* VM_Get_Function(FunctionID function) {
    if (function >= VM_Function_Count) Error("Unknown user defined function.");
    return &VM_Function_Table[function];
}

// Each reference taken here has to be given back by one VM_Remove_Function, or the program stays
// until VM_Reset.
FunctionEntry* VM_Copy_Function(FunctionID function) {
    FunctionEntry* entry = VM_Get_Function(function);
    entry->Reference_Count++;
    return entry;
}

// Drops one reference and deletes the function with the last one. Numbers out of range and entries
// already free are ignored. Recursion depends on this: while a function is being deleted its count
// is already 0, so a call to itself in its own program ends at these tests.
void VM_Remove_Function(FunctionID function) {
    if (function >= VM_Function_Count) return;
    FunctionEntry& entry = VM_Function_Table[function];
    if (entry.Reference_Count == 0) return;
    if (--entry.Reference_Count > 0) return;

    // Releasing the called functions may move the table: work on a copy.
    CompiledFunction released = entry.Function;
    // Clears the pointers in the table before the recursion starts, so that the copy alone owns
    // the program and its contents are deleted once.
    std::memset(&entry.Function, 0, sizeof(entry.Function));
    VYR_FREE(entry.Steps);
    entry.Steps = nullptr;
    // Each call instruction stands for one reference, so a program that calls the same function
    // three times gives back three. The program itself must survive until this loop is done, hence
    // its deletion comes after.
    for (uint32_t i = 0; i < released.Program_Size; i++) {
        if (VM_Code_Of(released.Program[i]) == OP_CALL) VM_Remove_Function(VM_Operand_Of(released.Program[i]));
    }
    Delete_Compiled_Function(&released);

    // Free entries at the end go; one entry always stays.
    while (VM_Function_Count > 1 && VM_Function_Table[VM_Function_Count - 1].Reference_Count == 0) {
        // With reference counts 2, 0, 0 the table shrinks from 3 entries to 1. A free entry below
        // a used one stays until those behind it are gone, because moving entries would change the
        // numbers that programs call by.
        VM_Function_Count--;
    }
}

// Equal values share one entry, so an index may serve several functions and the entry must not be
// changed. The comparison is by value: -0.0 finds the entry of 0.0, and a NaN equals nothing and
// takes a new entry each time. Indices stay valid until VM_Reset, although the array may move.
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

// The machine runs the steps its programs were translated into (see
// functions/fnsteps.h): every step ends with its own fetch and indirect
// jump through the table of handler addresses (threaded code), which the
// processor predicts per handler rather than at one shared jump. The
// cells, the accumulator, the flag, the step pointer, fb and the stack
// pointers live in locals for the whole run.
#define VM_NEXT                    \
    do {                           \
        s++;                       \
        goto* s->Handler;          \
    } while (0)
// The index counts from the start of the current step array, so a switch to another function's
// steps must set steps before jumping.
#define VM_JUMP(index)             \
    do {                           \
        s = steps + (index);       \
        goto* s->Handler;          \
    } while (0)
// A step's value goes to its cell and stays in the accumulator.
#define VM_RESULT(value)           \
    do {                           \
        accumulator = (value);     \
        v[s->D] = accumulator;     \
    } while (0)
// The handlers of a step reading two cells, one or none: the statement
// reads them as a and b, each from its cell or from the accumulator.
#define VM_TWO(name, statement)                                  \
    S_##name : {                                                 \
        const double a = v[s->A], b = v[s->B];                   \
        statement;                                               \
    }                                                            \
    VM_NEXT;                                                     \
    S_##name##_A : {                                             \
        const double a = accumulator, b = v[s->B];               \
        statement;                                               \
    }                                                            \
    VM_NEXT;                                                     \
    S_##name##_B : {                                             \
        const double a = v[s->A], b = accumulator;               \
        statement;                                               \
    }                                                            \
    VM_NEXT;                                                     \
    S_##name##_AB : {                                            \
        const double a = accumulator, b = accumulator;           \
        statement;                                               \
    }                                                            \
    VM_NEXT;
// Three cells, the third K, each from its cell or from the accumulator.
#define VM_THREE_FORM(label, from_a, from_b, from_k, statement)              \
    label : {                                                                \
        const double a = (from_a) ? accumulator : v[s->A];                   \
        const double b = (from_b) ? accumulator : v[s->B];                   \
        const double k = (from_k) ? accumulator : v[s->K];                   \
        statement;                                                           \
    }                                                                        \
    VM_NEXT;
// Three operands give eight forms, ordered as a binary number with A as 1, B as 2 and K as 4: the
// form BK is number 6. The address macro in VM_Run_Function lists them in the same order, and the
// two must change together.
#define VM_THREE(name, statement)                                            \
    VM_THREE_FORM(S_##name, false, false, false, statement)                  \
    VM_THREE_FORM(S_##name##_A, true, false, false, statement)               \
    VM_THREE_FORM(S_##name##_B, false, true, false, statement)               \
    VM_THREE_FORM(S_##name##_AB, true, true, false, statement)               \
    VM_THREE_FORM(S_##name##_K, false, false, true, statement)               \
    VM_THREE_FORM(S_##name##_AK, true, false, true, statement)               \
    VM_THREE_FORM(S_##name##_BK, false, true, true, statement)               \
    VM_THREE_FORM(S_##name##_ABK, true, true, true, statement)
#define VM_ONE(name, statement)                                  \
    S_##name : {                                                 \
        const double a = v[s->A];                                \
        statement;                                               \
    }                                                            \
    VM_NEXT;                                                     \
    S_##name##_A : {                                             \
        const double a = accumulator;                            \
        statement;                                               \
    }                                                            \
    VM_NEXT;
#define VM_NONE(name, statement) \
    S_##name : {                 \
        statement;               \
    }                            \
    VM_NEXT;
// K is the index of the target step. When the condition fails, the run goes on with the step that
// follows.
#define VM_BRANCH(name, condition) \
    S_##name : if (condition) VM_JUMP(s->K); \
    VM_NEXT;
// What grow does: room in the stack for a frame of size slots from fb.
#define VM_MAKE_FRAME(size)                                                                           \
    do {                                                                                              \
        const uint32_t frame_size = (size);                                                           \
        if (fb + frame_size > MAX_DATA_STACK_END) VM_Runtime_Error(current, STACK_FULL);              \
        if (fb + frame_size >= capacity) {                                                            \
            Resize_Data_Stack(context, capacity + (frame_size + 1 > 255 ? frame_size + 1 : 256));    \
            VM_RELOAD_STACK();                                                                        \
        }                                                                                             \
    } while (0)
// After the stack may have moved or grown (a grow, an internal function).
#define VM_RELOAD_STACK()                \
    do {                                 \
        stack = context->Data_Stack;     \
        capacity = context->Capacity;    \
        constants = VM_Constants;        \
        frame = stack + fb;              \
    } while (0)
// One more call counted, the limit checked.
#define VM_COUNT_CALL()                                                                \
    do {                                                                               \
        if (++depth >= MAX_CALL_STACK_SIZE) VM_Runtime_Error(current, TOO_DEEP);       \
    } while (0)
// Checks only that the base of the new frame lies inside the stack. Room for the slots above it is
// the business of a grow step.
#define VM_PUSH(amount)                                                                \
    do {                                                                               \
        fb += (amount);                                                                \
        if (!(capacity > fb)) VM_Runtime_Error(current, FRAME_OVERFLOW);                     \
        frame = stack + fb;                                                            \
    } while (0)
// The test has to come before the subtraction: fb is unsigned and would wrap to a huge offset
// instead of going negative.
#define VM_POP(amount)                                                                 \
    do {                                                                               \
        if (fb < (amount)) VM_Runtime_Error(current, FRAME_UNDERFLOW);                       \
        fb -= (amount);                                                                \
        frame = stack + fb;                                                            \
    } while (0)
// Passes a null message, which VM_Runtime_Error reports as a floating-point exception. The step
// writes no cell, so the accumulator still holds the previous result afterwards.
#define VM_FAULT(name, relation) VM_ONE(name, if (a relation 0.0) VM_Runtime_Error(current, nullptr))

// Runs on the current context, with the first function's frame at slot 0, where arguments are set
// beforehand as locals. The function number is not checked, so it must name a live entry. Callers
// and callees share one set of cells; a call saves only the return step, the function and the
// owner of the steps. The result is the returned cell once depth is back at 0.
double VM_Run_Function(FunctionID function) {
#define VM_ADDRESS_THREE(name)                                                                       \
    &&S_##name, &&S_##name##_A, &&S_##name##_B, &&S_##name##_AB, &&S_##name##_K, &&S_##name##_AK,    \
        &&S_##name##_BK, &&S_##name##_ABK,
#define VM_ADDRESS_TWO(name) &&S_##name, &&S_##name##_A, &&S_##name##_B, &&S_##name##_AB,
#define VM_ADDRESS_ONE(name) &&S_##name, &&S_##name##_A,
#define VM_ADDRESS_NONE(name) &&S_##name,
    // The table is indexed by step code, so the four groups and the forms within each must stand
    // in the order of the codes. A shift by one would make steps run the wrong handler without any
    // error.
    static const void* const handlers[STEP_CODE_COUNT] = {VM_STEPS_READING_THREE(VM_ADDRESS_THREE)
                                                              VM_STEPS_READING_TWO(VM_ADDRESS_TWO)
                                                              VM_STEPS_READING_ONE(VM_ADDRESS_ONE)
                                                                  VM_STEPS_READING_NONE(VM_ADDRESS_NONE)};
#undef VM_ADDRESS_THREE
#undef VM_ADDRESS_TWO
#undef VM_ADDRESS_ONE
#undef VM_ADDRESS_NONE
    if (function == HANDLER_TABLE_QUERY) {
        Handler_Table = handlers;
        return 0.0;
    }

    // The context is fixed for the whole run, even if an internal function switches the current
    // one meanwhile. Its call stack does not move, so that pointer can be constant, unlike the
    // data stack pointer below.
    FunctionContext* const context = VM_Current_Context;
    VM_Return_Record* const call_stack = context->Call_Stack;
    double* stack = context->Data_Stack;
    uint32_t capacity = context->Capacity;
    const double* constants = VM_Constants;
    // The two differ inside an inlined call: current changes to the callee, so that errors name
    // it, while owner stays with the function whose step array is being run.
    FunctionID current = function;  // the function whose instructions run
    FunctionID owner = function;    // the function whose steps run them
    const VM_Step* steps = VM_Function_Table[function].Steps;
    const VM_Step* s = steps;
    // Counts inlined calls too, although these write no return record. That leaves unused records
    // in the call stack, but enters and leaves are balanced, so a return still finds its own
    // record at depth - 1.
    uint32_t depth = 0;
    uint32_t fb = 0;
    double* frame = stack;
    int flag = FLAG_GREATER;
    // r0 ... r7 start at 0.0; the other cells, and the accumulator, are
    // written before they are read.
    double v[VM_CELLS];
    for (unsigned i = 0; i < 8; i++) v[i] = 0.0;
    double accumulator = 0.0;
    Sine_Cache sines;
    sines.count = 0;
    sines.next = 0;
    Stats[STAT_FUNCTION_VM_CALLS]++;
    // The frame of a compiled program is made by its first step: made here,
    // the run starts with the next.
    if (s->Code == STEP_GROW) {
        // No room has been checked for this first frame, so it may grow the stack before any slot
        // is used.
        VM_MAKE_FRAME(s->K);
        s++;
    }
    goto* s->Handler;

    // The KEEP steps choose between two values by the flag of an earlier compare: after comparing
    // 2 with 5 the flag is FLAG_LESS, and KEEP_LT yields a. The combined multiply steps also store
    // the product in cell L. Their operands are read into locals first, so L may be one of the
    // operand cells, and where L and D are the same cell the sum or difference remains.
    VM_TWO(ADD, VM_RESULT(a + b))
    VM_TWO(SUB, VM_RESULT(a - b))
    VM_TWO(MUL, VM_RESULT(a * b))
    VM_TWO(DIV, VM_RESULT(a / b))
    VM_TWO(MOD, VM_RESULT(std::fmod(a, b)))
    VM_TWO(CMP, flag = Compare(a, b))
    VM_TWO(KEEP_EQ, VM_RESULT(flag == FLAG_EQUAL ? a : b))
    VM_TWO(KEEP_NE, VM_RESULT(flag != FLAG_EQUAL ? a : b))
    VM_TWO(KEEP_LT, VM_RESULT(flag == FLAG_LESS ? a : b))
    VM_TWO(KEEP_LE, VM_RESULT(flag != FLAG_GREATER ? a : b))
    VM_TWO(KEEP_GT, VM_RESULT(flag == FLAG_GREATER ? a : b))
    VM_TWO(KEEP_GE, VM_RESULT(flag <= FLAG_EQUAL ? a : b))
    VM_TWO(XDZ, if (a == 0.0 && b == 0.0) VM_Runtime_Error(current, nullptr))
    VM_TWO(POW, VM_RESULT(std::pow(a, b)))
    VM_TWO(ATAN2, VM_RESULT(std::atan2(a, b)))
    VM_TWO(FMOD, VM_RESULT(std::fmod(a, b)))
    VM_TWO(IDIV, VM_RESULT(VM_Div(a, b)))
    VM_THREE(MUL_ADD_SECOND, const double p = a * b; v[s->L] = p; VM_RESULT(k + p))
    VM_THREE(MUL_ADD_FIRST, const double p = a * b; v[s->L] = p; VM_RESULT(p + k))
    VM_THREE(MUL_SUB_SECOND, const double p = a * b; v[s->L] = p; VM_RESULT(k - p))
    VM_THREE(MUL_SUB_FIRST, const double p = a * b; v[s->L] = p; VM_RESULT(p - k))

    VM_ONE(ADDI, VM_RESULT(a + constants[s->K]))
    VM_ONE(SUBI, VM_RESULT(a - constants[s->K]))
    VM_ONE(MULI, VM_RESULT(a * constants[s->K]))
    VM_ONE(DIVI, VM_RESULT(a / constants[s->K]))
    VM_ONE(MODI, VM_RESULT(std::fmod(a, constants[s->K])))
    VM_ONE(CADD, VM_RESULT(constants[s->K] + a))
    VM_ONE(CSUB, VM_RESULT(constants[s->K] - a))
    VM_ONE(CMUL, VM_RESULT(constants[s->K] * a))
    VM_ONE(CDIV, VM_RESULT(constants[s->K] / a))
    VM_ONE(CMOD, VM_RESULT(std::fmod(constants[s->K], a)))
    VM_ONE(MOVE, VM_RESULT(a))
    VM_ONE(NEG, VM_RESULT(-a))
    VM_ONE(ABS, VM_RESULT(std::fabs(a)))
    VM_ONE(TEQ, VM_RESULT(a == 0.0 ? 1.0 : 0.0))
    VM_ONE(TNE, VM_RESULT(a != 0.0 ? 1.0 : 0.0))
    VM_ONE(CMPI, flag = Compare(a, constants[s->K]))
    VM_ONE(CCMP, flag = Compare(constants[s->K], a))
    VM_ONE(CMPI_KEEP_EQ, flag = Compare(a, constants[s->K]); VM_RESULT(flag == FLAG_EQUAL ? constants[s->K] : a))
    VM_ONE(CMPI_KEEP_NE, flag = Compare(a, constants[s->K]); VM_RESULT(flag != FLAG_EQUAL ? constants[s->K] : a))
    VM_ONE(CMPI_KEEP_LT, flag = Compare(a, constants[s->K]); VM_RESULT(flag == FLAG_LESS ? constants[s->K] : a))
    VM_ONE(CMPI_KEEP_LE, flag = Compare(a, constants[s->K]); VM_RESULT(flag != FLAG_GREATER ? constants[s->K] : a))
    VM_ONE(CMPI_KEEP_GT, flag = Compare(a, constants[s->K]); VM_RESULT(flag == FLAG_GREATER ? constants[s->K] : a))
    VM_ONE(CMPI_KEEP_GE, flag = Compare(a, constants[s->K]); VM_RESULT(flag <= FLAG_EQUAL ? constants[s->K] : a))
    VM_ONE(STORE, frame[s->K] = a)
    // The tests compare by the ordinary relations: a NaN fails only xne.
    VM_FAULT(XEQ, ==)
    VM_FAULT(XNE, !=)
    VM_FAULT(XLT, <)
    VM_FAULT(XLE, <=)
    VM_FAULT(XGT, >)
    VM_FAULT(XGE, >=)
    VM_ONE(SIN, VM_RESULT(std::sin(a)))
    VM_ONE(COS, VM_RESULT(std::cos(a)))
    VM_ONE(TAN, VM_RESULT(std::tan(a)))
    VM_ONE(ASIN, VM_RESULT(std::asin(a)))
    VM_ONE(ACOS, VM_RESULT(std::acos(a)))
    VM_ONE(ATAN, VM_RESULT(std::atan(a)))
    VM_ONE(SINH, VM_RESULT(std::sinh(a)))
    VM_ONE(COSH, VM_RESULT(std::cosh(a)))
    VM_ONE(TANH, VM_RESULT(std::tanh(a)))
    VM_ONE(ASINH, VM_RESULT(std::asinh(a)))
    VM_ONE(ACOSH, VM_RESULT(std::acosh(a)))
    VM_ONE(ATANH, VM_RESULT(std::atanh(a)))
    VM_ONE(FLOOR, VM_RESULT(std::floor(a)))
    VM_ONE(CEIL, VM_RESULT(std::ceil(a)))
    VM_ONE(SQRT, VM_RESULT(std::sqrt(a)))
    VM_ONE(EXP, VM_RESULT(std::exp(a)))
    VM_ONE(LN, VM_RESULT(std::log(a)))
    VM_ONE(LOG10, VM_RESULT(std::log10(a)))
    VM_ONE(INT, VM_RESULT(VM_Int(a)))
    VM_ONE(PAIRED_SIN, VM_RESULT(Cached_Sine(sines, false, a)))
    VM_ONE(PAIRED_COS, VM_RESULT(Cached_Sine(sines, true, a)))
S_RTS_MAPPED:
    // Only the outermost return can deliver the value straight from its cell. Inside a call the
    // run goes on at step K, with depth, frame and return record left as they are.
    if (depth == 0) return v[s->A];
    VM_JUMP(s->K);
S_RTS_MAPPED_A:
    if (depth == 0) return accumulator;
    VM_JUMP(s->K);

    // Load offsets are read as signed, so a load can reach below the frame: a K of 0xFFFFFFFF
    // reads frame[-1]. Steps loading several slots take the one for cell D last, because the
    // accumulator must end up with the value of D.
    VM_NONE(LOADI, VM_RESULT(constants[s->K]))
    VM_NONE(LOAD, VM_RESULT(frame[static_cast<int32_t>(s->K)]))
    VM_NONE(STOREI, frame[s->K] = constants[s->L])
    VM_NONE(STOREI2, frame[s->K] = constants[s->L]; frame[s->B] = constants[s->M])
    VM_NONE(LOAD_STORE, VM_RESULT(frame[static_cast<int32_t>(s->K)]); frame[s->L] = accumulator)
    VM_NONE(LOAD2, v[s->A] = frame[static_cast<int32_t>(s->L)]; VM_RESULT(frame[static_cast<int32_t>(s->K)]))
    VM_NONE(LOAD3, v[s->A] = frame[static_cast<int32_t>(s->L)]; v[s->B] = frame[static_cast<int32_t>(s->M)];
            VM_RESULT(frame[static_cast<int32_t>(s->K)]))
    VM_NONE(SEQ, VM_RESULT(flag == FLAG_EQUAL ? 1.0 : 0.0))
    VM_NONE(SNE, VM_RESULT(flag != FLAG_EQUAL ? 1.0 : 0.0))
    VM_NONE(SLT, VM_RESULT(flag == FLAG_LESS ? 1.0 : 0.0))
    VM_NONE(SLE, VM_RESULT(flag != FLAG_GREATER ? 1.0 : 0.0))
    VM_NONE(SGT, VM_RESULT(flag == FLAG_GREATER ? 1.0 : 0.0))
    VM_NONE(SGE, VM_RESULT(flag <= FLAG_EQUAL ? 1.0 : 0.0))
    VM_BRANCH(BEQ, flag == FLAG_EQUAL)
    VM_BRANCH(BNE, flag != FLAG_EQUAL)
    VM_BRANCH(BLT, flag == FLAG_LESS)
    VM_BRANCH(BLE, flag != FLAG_GREATER)
    VM_BRANCH(BGT, flag == FLAG_GREATER)
    VM_BRANCH(BGE, flag <= FLAG_EQUAL)
S_JMP:
    VM_JUMP(s->K);
S_TRAP:
    // An internal function may grow the stack or add constants, which can move either array. The
    // locals must be reloaded before the next step uses them.
    VM_RESULT(Internal_Functions[s->K].Function(frame, current));
    VM_RELOAD_STACK();
    VM_NEXT;
S_TRAP_CALL: {
    // Does push, call, internal function, return and pop in one step. B becomes the current
    // function, so that an error inside is reported under its name. No return record is needed
    // since the run does not leave this step array, but the call still counts towards the depth
    // limit while it lasts.
    VM_PUSH(s->L);
    VM_COUNT_CALL();
    const FunctionID caller = current;
    current = s->B;
    VM_RESULT(Internal_Functions[s->K].Function(frame, current));
    VM_RELOAD_STACK();
    depth--;
    current = caller;
    // No underflow test is needed, since the same amount was added above. The frame is then set
    // from the reloaded stack, not from the pointer held before the internal function ran.
    fb -= s->L;
    frame = stack + fb;
    VM_NEXT;
}
S_TRAPS:
    // The cells and the accumulator are locals out of the function's reach and keep their values.
    // It gets fb besides the frame pointer, an offset that still holds if the stack moves.
    Internal_Vector_Functions[s->K].Vector_Function(frame, current, fb);
    VM_RELOAD_STACK();
    VM_NEXT;
S_GROW:
    // The stack grows by at least 256 slots: with capacity 256 and fb 250, a frame of 10 ends at
    // 260 and gives capacity 512. A frame of 300 at fb 0 gives 256 + 301 = 557. With fb below the
    // capacity, one growth is enough.
    VM_MAKE_FRAME(s->K);
    VM_NEXT;
S_PUSH:
    VM_PUSH(s->K);
    VM_NEXT;
S_POP:
    VM_POP(s->K);
    VM_NEXT;
S_JSR:
S_CALL:
    // Saves the index of the next step, not its address. A call at step 5 with depth 0 writes 6
    // into record 0 and raises depth to 1. The record is written before the depth test, which is
    // in bounds because earlier calls kept depth below the stack size.
    call_stack[depth].PC = static_cast<uint32_t>(s - steps) + 1;
    call_stack[depth].Function = current;
    call_stack[depth].Steps_Of = owner;
    VM_COUNT_CALL();
    if (s->Code == STEP_CALL) {
        // For a call K is a function number, and the run starts at step 0 of that function. For a
        // jsr K is a step index in the same array, and the function does not change.
        current = owner = s->K;
        steps = VM_Function_Table[owner].Steps;
        VM_JUMP(0);
    }
    VM_JUMP(s->K);
S_ENTER:
S_ENTER_GROW:
    // An inlined call: the callee's steps follow in the same array, so no return record is
    // written, and the matching leave step carries the caller's number and the frame distance
    // itself. The frame is made after current is set, so a full stack is reported under the
    // callee's name.
    VM_PUSH(s->L);
    VM_COUNT_CALL();
    current = s->K;
    if (s->Code == STEP_ENTER_GROW) VM_MAKE_FRAME(s->B);
    VM_NEXT;
S_ENTER_KNOWN:
    // Moves the frame without testing the capacity, so this step may stand only where the room is
    // already ensured. The depth limit is still checked.
    fb += s->L;
    frame = stack + fb;
    VM_COUNT_CALL();
    current = s->K;
    VM_NEXT;
S_LEAVE_KNOWN:
    // Undoes the matching enter. The frame goes back by the distance it was moved up, so the
    // underflow test is left out.
    depth--;
    current = s->K;
    fb -= s->L;
    frame = stack + fb;
    VM_NEXT;
S_LEAVE:
    // The caller becomes current before the pop, so an underflow is reported under the caller's
    // name.
    depth--;
    current = s->K;
    VM_POP(s->L);
    VM_NEXT;
S_RTS:
    // The outermost return gives r0. Otherwise the last record brings back function, owner and
    // step, and the steps are looked up again through the owner's table entry. The frame is not
    // restored here: fb stays where the callee left it, and moving it back is up to the caller's
    // own pop step.
    if (depth == 0) return v[0];
    depth--;
    current = call_stack[depth].Function;
    owner = call_stack[depth].Steps_Of;
    steps = VM_Function_Table[owner].Steps;
    VM_JUMP(call_stack[depth].PC);
}

#undef VM_NEXT
#undef VM_JUMP
#undef VM_RESULT
#undef VM_THREE_FORM
#undef VM_THREE
#undef VM_TWO
#undef VM_ONE
#undef VM_NONE
#undef VM_BRANCH
#undef VM_FAULT
#undef VM_MAKE_FRAME
#undef VM_RELOAD_STACK
#undef VM_COUNT_CALL
#undef VM_PUSH
#undef VM_POP
