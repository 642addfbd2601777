// The internal-function library that compiled user functions reach through
// the machine's `trap` (scalar) and `traps` (vector) instructions: the two
// constant tables indexed by internal-function number, their row counts, and
// the rules several families share. The functions keep no state apart from
// the exponent array number 59 leaves in its caller's private data.
#pragma once
#include <cstdint>

#include "functions/fnvyrfpu.h"

// One row of an internal-function table: the scalar table fills Function,
// the vector table Vector_Function (the operation types and the calling
// convention are the machine's, functions/fnvyrfpu.h).
struct Trap_Entry {
    Internal_Scalar_Function Function;
    Internal_Vector_Function Vector_Function;
    int32_t Parameter_Count;
};

// Scalar functions 0 to 78 and vector functions 0 (pigment), 1 (transform)
// and 2 (spline), each followed by a terminating row with no function and
// count 0. Numbers of the scene language index them directly: only numbers
// below the counts exist.
extern const Trap_Entry Internal_Functions[];
extern const Trap_Entry Internal_Vector_Functions[];
extern const int32_t Internal_Vector_Functions_Count;  // 3
extern const int32_t Internal_Functions_Count;         // 79

// Shared rules ----------------------------------------------------------------

// v below lo becomes lo; then v not below hi becomes hi (so NaN gives hi).
double Internal_Clamp(double v, double lo, double hi);
// An angle brought into [-pi, pi): fmod by 2 pi, made non-negative, less pi.
double Internal_Wrap_Angle(double a);
// The size of (u, v) in the norm of exponent e: 1 round, 0 square, other
// values pow(pow(|u|, 2/e) + pow(|v|, 2/e), e/2).
double Internal_Section_Norm(double u, double v, double e);
