// Placeholder virtual machine: no functions exist yet, so there is no state.
#include "functions/fnvyrfpu.h"

void VM_Init() {}
void VM_Terminate() {}
