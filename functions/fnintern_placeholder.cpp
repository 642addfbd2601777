// Stand-in for the internal-function library until its families exist:
// every row has its real parameter count, scalar rows give 0.0 and vector
// rows write zeros into their results.
#include "functions/fnintern.h"

namespace {

double Zero_Scalar(double*, FunctionID) { return 0.0; }

void Zero_Vector(double*, FunctionID function, unsigned int frame_base) {
    const unsigned int results = VM_Get_Function(function)->Function.Return_Size;
    for (unsigned int i = 0; i < results; i++) VM_Set_Local(frame_base + i, 0.0);
}

}  // namespace

const Trap_Entry Internal_Functions[] = {
    {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 4},
    {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 7},
    {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 13}, {Zero_Scalar, nullptr, 10}, {Zero_Scalar, nullptr, 10}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 9},
    {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 9},
    {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 3}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4},
    {Zero_Scalar, nullptr, 10}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 3}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 9},
    {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 8}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 7}, {Zero_Scalar, nullptr, 10}, {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 3},
    {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 6}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 4}, {Zero_Scalar, nullptr, 5}, {Zero_Scalar, nullptr, 9}, {Zero_Scalar, nullptr, 3}, {Zero_Scalar, nullptr, 3}, {Zero_Scalar, nullptr, 4},
    {nullptr, nullptr, 0}};

const Trap_Entry Internal_Vector_Functions[] = {
    {nullptr, Zero_Vector, 3}, {nullptr, Zero_Vector, 3}, {nullptr, Zero_Vector, 1}, {nullptr, nullptr, 0}};

const int32_t Internal_Vector_Functions_Count = 3;
const int32_t Internal_Functions_Count = 79;
