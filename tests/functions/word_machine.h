// A plain machine of the instruction words for the tests of the function
// machine: one word at a time, eight registers in an array, the flag, a
// call stack of {pc, function} records and its own copy of the current
// context's data stack, exactly as the words are described, with no
// translation of any kind. The machine's runs must give its results bit
// for bit, leave the same data stack and stop with the same fatal errors
// (it reports them through VM_Runtime_Error too).
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "functions/fnintern.h"
#include "functions/fnvyrfpu.h"

namespace vm_test {

// Interprets instruction words one after another as a reference for the function machine's own
// runs. Run takes its starting stack from the current context, so VM_Current_Context must be set
// first, and works on a copy that Stack() shows afterwards. Comparisons write a three-way flag
// that the set and branch words read; calls push records that RTS takes back, and GROW, PUSH and
// POP size the copied stack and move the frame within it. The run ends at an RTS with no record
// left.
class Word_Machine {
public:
    // Runs the function on a copy of the current context's data stack and
    // returns r0; the copy, as the run left it, is Stack().
    double Run(FunctionID function) {
        const FunctionContext* context = VM_Current_Context;
        stack_.assign(context->Data_Stack, context->Data_Stack + context->Capacity);
        double r[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // 0 is greater, 1 equal, 2 less, as Compare gives it; a comparison with a NaN also leaves
        // 0.
        int flag = 0;
        struct Record {
            uint32_t pc, function;
        };
        std::vector<Record> calls;
        uint32_t current = function, pc = 0, fb = 0;
        for (;;) {
            const uint32_t word = VM_Function_Table[current].Function.Program[pc];
            const uint32_t code = VM_Code_Of(word), k = VM_Operand_Of(word);
            // The destination sits in the low three bits of the code and the source in the next
            // three: a code ending in binary 010 001 has rs 2 and rd 1.
            const uint32_t rd = code & 7, rs = (code >> 3) & 7;
            // Outside this range k can be a slot, a row or a jump target, so it must not index the
            // constants.
            const double c = code >= OP_ADDI && code < OP_CMPI + 8 ? VM_Constants[k] : 0.0;
            uint32_t next = pc + 1;
            if (code < OP_ADDI) {
                switch (code & ~63u) {
                    case OP_ADD: r[rd] = r[rd] + r[rs]; break;
                    case OP_SUB: r[rd] = r[rd] - r[rs]; break;
                    case OP_MUL: r[rd] = r[rd] * r[rs]; break;
                    case OP_DIV: r[rd] = r[rd] / r[rs]; break;
                    case OP_MOD: r[rd] = std::fmod(r[rd], r[rs]); break;
                    case OP_MOVE: r[rd] = r[rs]; break;
                    case OP_CMP: flag = Compare(r[rd], r[rs]); break;
                    case OP_NEG: r[rd] = -r[rs]; break;
                    case OP_ABS: r[rd] = std::fabs(r[rs]); break;
                }
            } else if (code < OP_LOAD) {
                // From here on the middle three bits are part of the operation, so just rd is
                // masked off.
                switch (code & ~7u) {
                    case OP_ADDI: r[rd] = r[rd] + c; break;
                    case OP_SUBI: r[rd] = r[rd] - c; break;
                    case OP_MULI: r[rd] = r[rd] * c; break;
                    case OP_DIVI: r[rd] = r[rd] / c; break;
                    case OP_MODI: r[rd] = std::fmod(r[rd], c); break;
                    case OP_LOADI: r[rd] = c; break;
                    case OP_CMPI: flag = Compare(r[rd], c); break;
                    case OP_SEQ: r[rd] = flag == 1 ? 1.0 : 0.0; break;
                    case OP_SNE: r[rd] = flag != 1 ? 1.0 : 0.0; break;
                    case OP_SLT: r[rd] = flag == 2 ? 1.0 : 0.0; break;
                    case OP_SLE: r[rd] = flag != 0 ? 1.0 : 0.0; break;
                    case OP_SGT: r[rd] = flag == 0 ? 1.0 : 0.0; break;
                    // Flag 0 counts here too, so after a comparison with a NaN both SGT and SGE
                    // give 1.
                    case OP_SGE: r[rd] = flag <= 1 ? 1.0 : 0.0; break;
                    case OP_TEQ: r[rd] = r[rd] == 0.0 ? 1.0 : 0.0; break;
                    case OP_TNE: r[rd] = r[rd] != 0.0 ? 1.0 : 0.0; break;
                    default: break;  // 0x278 ... 0x27F
                }
            } else if (code < OP_BEQ) {
                // For loads and stores the source bits hold the mode, and a word in another mode
                // does nothing. Slots count from the frame base.
                if (rs == VM_MODE_FRAME && code < OP_STORE) r[rd] = stack_[fb + k];
                if (rs == VM_MODE_FRAME && code >= OP_STORE) stack_[fb + k] = r[rd];
            } else if (code < OP_XEQ) {
                // One row per branch in the order of the codes, one column per flag value 0, 1, 2:
                // the first row, BEQ, is taken on 1 alone.
                static const bool taken[6][3] = {{false, true, false}, {true, false, true}, {false, false, true},
                                                 {false, true, true},  {true, false, false}, {true, true, false}};
                if (code % 8 == 0 && code <= OP_BGE && taken[(code - OP_BEQ) / 8][flag]) next = k;
            } else if (code < OP_XDZ + 8) {
                const double v = r[rd];
                bool fails = false;
                switch (code & ~7u) {
                    case OP_XEQ: fails = v == 0.0; break;
                    case OP_XNE: fails = v != 0.0; break;
                    case OP_XLT: fails = v < 0.0; break;
                    case OP_XLE: fails = v <= 0.0; break;
                    case OP_XGT: fails = v > 0.0; break;
                    case OP_XGE: fails = v >= 0.0; break;
                    // XDZ looks at r0 as well and fails when both are zero. A NaN in rd fails XNE
                    // alone, since the other tests are false for it.
                    case OP_XDZ: fails = r[0] == 0.0 && v == 0.0; break;
                }
                if (fails) VM_Runtime_Error(current, nullptr);
            } else {
                switch (code) {
                    case OP_JSR:
                    case OP_CALL:
                        // The record holds the place of the call itself, and RTS adds one to go on
                        // behind it. The size is checked after the push, so the error comes with
                        // record number MAX_CALL_STACK_SIZE.
                        calls.push_back({pc, current});
                        if (calls.size() >= MAX_CALL_STACK_SIZE) {
                            VM_Runtime_Error(current, "Maximum function evaluation recursion level reached.");
                        }
                        if (code == OP_CALL) current = k;
                        // JSR jumps within the function; CALL starts another one at its word 0.
                        next = code == OP_CALL ? 0 : k;
                        break;
                    case OP_JMP: next = k; break;
                    case OP_RTS:
                        if (calls.empty()) return r[0];
                        current = calls.back().function;
                        next = calls.back().pc + 1;
                        calls.pop_back();
                        break;
                    case OP_SYS1: r[0] = One_Argument(k, r[0]); break;
                    case OP_SYS2: r[0] = Two_Arguments(k, r[0], r[1]); break;
                    case OP_TRAP: r[0] = Internal_Functions[k].Function(stack_.data() + fb, current); break;
                    case OP_GROW:
                        if (fb + k > MAX_DATA_STACK_END) {
                            VM_Runtime_Error(current, "Stack full. Possible infinite recursive function call.");
                        }
                        // Adds at least 256 zeros: with 256 entries, fb 200 and k 100 the stack
                        // becomes 512 long, while a k of 300 adds 301. As fb is not beyond the
                        // size, fb + k is then a valid index.
                        if (fb + k >= stack_.size()) stack_.resize(stack_.size() + (k + 1 > 255 ? k + 1 : 256), 0.0);
                        break;
                    case OP_PUSH:
                        fb += k;
                        // The new base must already lie within the stack, so a GROW has to come
                        // before a PUSH that would pass the end.
                        if (!(stack_.size() > fb)) VM_Runtime_Error(current, "Function evaluation stack overflow.");
                        break;
                    case OP_POP:
                        // Tested before the subtraction, because fb is unsigned and would wrap
                        // round to a huge index.
                        if (fb < k) VM_Runtime_Error(current, "Function evaluation stack underflow.");
                        fb -= k;
                        break;
                    default: break;  // traps is left out: it writes the context's own stack
                }
            }
            pc = next;
        }
    }
    // Refers to the machine's own copy, which the next Run replaces.
    const std::vector<double>& Stack() const { return stack_; }

private:
    static int Compare(double a, double b) { return a < b ? 2 : (a == b ? 1 : 0); }
    static double One_Argument(uint32_t row, double x) {
        switch (row) {
            case SYS1_SIN: return std::sin(x);
            case SYS1_COS: return std::cos(x);
            case SYS1_TAN: return std::tan(x);
            case SYS1_ASIN: return std::asin(x);
            case SYS1_ACOS: return std::acos(x);
            case SYS1_ATAN: return std::atan(x);
            case SYS1_SINH: return std::sinh(x);
            case SYS1_COSH: return std::cosh(x);
            case SYS1_TANH: return std::tanh(x);
            case SYS1_ASINH: return std::asinh(x);
            case SYS1_ACOSH: return std::acosh(x);
            case SYS1_ATANH: return std::atanh(x);
            case SYS1_FLOOR: return std::floor(x);
            case SYS1_CEIL: return std::ceil(x);
            case SYS1_SQRT: return std::sqrt(x);
            case SYS1_EXP: return std::exp(x);
            case SYS1_LN: return std::log(x);
            case SYS1_LOG10: return std::log10(x);
            // Calls the function machine's VM_Int, as SYS2_DIV calls VM_Div, so these two rows
            // share its arithmetic.
            case SYS1_INT: return VM_Int(x);
            default: return x;  // rows beyond the table leave r0
        }
    }
    static double Two_Arguments(uint32_t row, double a, double b) {
        switch (row) {
            case SYS2_POW: return std::pow(a, b);
            case SYS2_ATAN2: return std::atan2(a, b);
            case SYS2_FMOD: return std::fmod(a, b);
            case SYS2_DIV: return VM_Div(a, b);
            // An unknown row leaves r0 as it was, since a is r0.
            default: return a;
        }
    }

    std::vector<double> stack_;
};

}  // namespace vm_test
