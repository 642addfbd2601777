// The function virtual machine: started before each parse, ended after each
// frame. Placeholder until user-defined functions exist.
#pragma once

void VM_Init();
void VM_Terminate();
