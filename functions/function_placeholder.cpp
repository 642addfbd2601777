// Stand-in for the parts of the declarations and compiler units the table
// needs before they exist: copying and releasing FunctionID cells and
// deleting a compiled function's parts.
#include "functions/fnvyrfpu.h"
#include "shell/vyr_mem.h"

FunctionID* Copy_Function_ID(const FunctionID* id) {
    if (id == nullptr) return nullptr;
    FunctionID* copy = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
    *copy = *id;
    VM_Copy_Function(*id);
    return copy;
}

void Release_Function_ID(FunctionID* id) {
    if (id == nullptr) return;
    VM_Remove_Function(*id);
    VYR_FREE(id);
}

namespace {

void Free_Text(char*& text) {
    if (text == nullptr) return;
    VYR_FREE(text);
    text = nullptr;
}

}  // namespace

void Delete_Compiled_Function(CompiledFunction* function) {
    if (function->Program != nullptr) {
        VYR_FREE(function->Program);
        function->Program = nullptr;
    }
    Free_Text(function->Name);
    Free_Text(function->File_Name);
    for (int i = 0; i < function->Parameter_Count; i++) Free_Text(function->Parameter_Names[i]);
    // Local names are borrowed from the expression tree, which frees them.
    for (int i = 0; i < function->Local_Count; i++) function->Local_Names[i] = nullptr;
    if (function->Private_Data != nullptr) {
        if (function->Private_Destroy != nullptr) {
            function->Private_Destroy(function->Private_Data);
        } else {
            VYR_FREE(function->Private_Data);
        }
        function->Private_Data = nullptr;
    }
}
