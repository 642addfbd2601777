// The internal-function library: the scalar and vector tables that the
// machine's trap and traps instructions index by number, with each row's
// parameter count. The tables are constant data.
#pragma once
#include <cstdint>

#include "functions/fnvyrfpu.h"

// One row of an internal-function table: the scalar table fills Function,
// the vector table Vector_Function.
struct Trap_Entry {
    Internal_Scalar_Function Function;
    Internal_Vector_Function Vector_Function;
    int32_t Parameter_Count;
};

// Scalar rows 0 ... 78 and vector rows 0 ... 2, each followed by a row with
// no function and count 0; the counts stand beside them.
extern const Trap_Entry Internal_Functions[];
extern const Trap_Entry Internal_Vector_Functions[];
extern const int32_t Internal_Vector_Functions_Count;
extern const int32_t Internal_Functions_Count;
