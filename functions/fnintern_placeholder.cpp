// Stand-in for the internal-function library until its families exist:
// every row has its real parameter count, scalar rows give 0.0 and vector
// rows write zeros into their results.
#include "functions/fnintern.h"

#include "functions/fnvyrfpu.h"

namespace {

// Both arguments are ignored, so one function can serve every scalar row whatever its parameter
// count.
double Zero_Scalar(const double*, unsigned int) { return 0.0; }

// The number of results is not fixed per row: it comes from the Return_Size of the machine
// function numbered by the second argument.
void Zero_Vector(const double*, unsigned int function, unsigned int frame_base) {
    const unsigned int results = VM_Get_Function(function)->Function.Return_Size;
    // Results go into consecutive locals from frame_base up, so a Return_Size of 3 clears
    // frame_base, +1 and +2, and 0 writes nothing.
    for (unsigned int i = 0; i < results; i++) VM_Set_Local(frame_base + i, 0.0);
}

}  // namespace

// A row's position is its function number, so inserting or removing one renumbers all that follow.
// With six rows to a line, number 24 opens the fifth line, the row with 13.
const Trap_Entry Internal_Functions[] = {
    {Zero_Scalar, 8}, {Zero_Scalar, 8}, {Zero_Scalar, 8}, {Zero_Scalar, 8}, {Zero_Scalar, 5}, {Zero_Scalar, 5},
    {Zero_Scalar, 8}, {Zero_Scalar, 7}, {Zero_Scalar, 5}, {Zero_Scalar, 4}, {Zero_Scalar, 7}, {Zero_Scalar, 4},
    {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 9}, {Zero_Scalar, 9}, {Zero_Scalar, 6},
    {Zero_Scalar, 4}, {Zero_Scalar, 7}, {Zero_Scalar, 6}, {Zero_Scalar, 9}, {Zero_Scalar, 4}, {Zero_Scalar, 4},
    {Zero_Scalar, 13}, {Zero_Scalar, 10}, {Zero_Scalar, 10}, {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 9},
    {Zero_Scalar, 4}, {Zero_Scalar, 6}, {Zero_Scalar, 7}, {Zero_Scalar, 6}, {Zero_Scalar, 9}, {Zero_Scalar, 4},
    {Zero_Scalar, 4}, {Zero_Scalar, 7}, {Zero_Scalar, 4}, {Zero_Scalar, 9}, {Zero_Scalar, 8}, {Zero_Scalar, 4},
    {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 7}, {Zero_Scalar, 4}, {Zero_Scalar, 6}, {Zero_Scalar, 3},
    {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 10}, {Zero_Scalar, 8}, {Zero_Scalar, 9}, {Zero_Scalar, 4},
    {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 6}, {Zero_Scalar, 3}, {Zero_Scalar, 9}, {Zero_Scalar, 9},
    {Zero_Scalar, 7}, {Zero_Scalar, 4}, {Zero_Scalar, 8}, {Zero_Scalar, 7}, {Zero_Scalar, 9}, {Zero_Scalar, 4},
    {Zero_Scalar, 7}, {Zero_Scalar, 10}, {Zero_Scalar, 5}, {Zero_Scalar, 3}, {Zero_Scalar, 5}, {Zero_Scalar, 6},
    {Zero_Scalar, 4}, {Zero_Scalar, 4}, {Zero_Scalar, 5}, {Zero_Scalar, 9}, {Zero_Scalar, 3}, {Zero_Scalar, 3},
    {Zero_Scalar, 4},
    {nullptr, 0}};

// Position is the number here too, counted separately from the scalar table.
const Trap_Vector_Entry Internal_Vector_Functions[] = {
    {Zero_Vector, 3}, {Zero_Vector, 3}, {Zero_Vector, 1}, {nullptr, 0}};

// Leaves out the terminating row; a literal, so it must be changed together with the table.
const int32_t Internal_Vector_Function_Count = 3;
// Thirteen lines of six rows plus one make 79, so the last valid number is 78.
const int32_t Internal_Function_Count = 79;
