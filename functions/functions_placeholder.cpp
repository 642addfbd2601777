// Placeholder virtual machine: no functions exist yet, so there is no
// state beyond one context, the function table is empty and every
// function evaluates to 0.
#include "functions/fnvyrfpu.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

struct FunctionContext {
    FunctionContext* Next;
};

namespace {
FunctionContext The_Context = {nullptr};
FunctionContext* Current_Context = nullptr;
}  // namespace

void VM_Init() {}
void VM_Terminate() {}

FunctionContext* VM_New_Context() { return &The_Context; }

FunctionContext* VM_Set_Context(FunctionContext* context) {
    FunctionContext* previous = Current_Context;
    Current_Context = context;
    return previous;
}

void VM_Set_Local(unsigned int, double) {}

double VM_Get_Local(unsigned int) { return 0.0; }

double VM_Run_Function(FunctionID) { return 0.0; }

const Function_Table_Entry* VM_Get_Function(FunctionID) { Error("Unknown user defined function."); }

FunctionID* Copy_Function_ID(const FunctionID* id) {
    if (id == nullptr) return nullptr;
    FunctionID* copy = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
    *copy = *id;
    return copy;
}

void Release_Function_ID(FunctionID* id) {
    if (id != nullptr) VYR_FREE(id);
}
