// The function virtual machine: started before each parse, ended after each
// frame; the function pattern evaluates compiled functions through it.
// Placeholder until user-defined functions exist.
#pragma once

// A function number of the machine's table, held in a cell of its own.
typedef unsigned int FunctionID;
struct FunctionContext;

void VM_Init();
void VM_Terminate();

// A new evaluation context; VM_Set_Context makes one current and returns
// the previous one.
FunctionContext* VM_New_Context();
FunctionContext* VM_Set_Context(FunctionContext* context);
void VM_Set_Local(unsigned int index, double value);
// The value of a local slot of the current context (0.0 beyond the stack).
double VM_Get_Local(unsigned int index);

// What a call needs of a compiled function: its number of results (vector
// functions) and of parameters.
struct Function_Table_Entry {
    unsigned char Return_Size;
    unsigned char Parameter_Count;
};
// The entry of the function; a number not in the table is the fatal
// "Unknown user defined function.".
const Function_Table_Entry* VM_Get_Function(FunctionID function);
double VM_Run_Function(FunctionID function);

// A new cell with the same function number; releasing frees the cell.
FunctionID* Copy_Function_ID(const FunctionID* id);
void Release_Function_ID(FunctionID* id);
