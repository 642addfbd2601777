// The run form of a function program: its instruction words translated
// once, when the function enters the table, into the steps the machine
// runs. A step works on value cells rather than on the eight registers:
// a register move only notes which cell holds the register's value, a
// constant a loadi names and a frame slot a load reads stay where they are
// until an operation takes them (a constant as an immediate operand where
// one exists; a slot the program stored a cell's value into is that cell),
// and every other operation becomes one step with its operands' cells, so
// that the same operations on the same doubles run in the same order with
// far fewer steps. Every store is made, so the frames hold what the
// instruction words leave there. The value a step computes also stays in
// the machine's accumulator, a processor register, where the next steps
// may read it. A call of a declared function whose program the table holds
// is translated in place, between steps that keep the call depth and the
// running function as a call does; other calls, branch targets, returns
// and the end of the program find the registers back in their own cells
// (0 to 7), so control flow, calls and the values left for a caller are
// the machine's. Owns no state.
#pragma once
#include <cstdint>

// Value cells of a run: r0 ... r7 in cells 0 ... 7 wherever control joins,
// the others hold values between.
constexpr unsigned VM_CELLS = 24;

// The step codes, by the cells they read. v[] are cells, C[] the constant
// pool, S[] the current frame (frame base + K), F the comparison flag; a
// step that computes a value writes it to v[D] and to the accumulator.
// Steps reading two cells, A and B:
#define VM_STEPS_READING_TWO(X)                                                      \
    /* v[D] = v[A] op v[B] */                                                        \
    X(ADD) X(SUB) X(MUL) X(DIV) X(MOD)                                               \
    /* F = compare(v[A], v[B]) */                                                    \
    X(CMP)                                                                           \
    /* v[D] = v[A] when F meets the condition, else v[B] (a branch over a move) */   \
    X(KEEP_EQ) X(KEEP_NE) X(KEEP_LT) X(KEEP_LE) X(KEEP_GT) X(KEEP_GE)                \
    /* run-time error when v[A] (r0) and v[B] are both 0 */                          \
    X(XDZ)                                                                           \
    /* v[D] = f(v[A], v[B]), the rows of the two-argument table */                  \
    X(POW) X(ATAN2) X(FMOD) X(IDIV)
// Steps reading three cells, A, B and K:
#define VM_STEPS_READING_THREE(X)                                                    \
    /* a product and the sum or difference that takes it: p = v[A] * v[B] */        \
    /* into v[L], then v[D] = v[K] + p, p + v[K], v[K] - p or p - v[K] */            \
    X(MUL_ADD_SECOND) X(MUL_ADD_FIRST) X(MUL_SUB_SECOND) X(MUL_SUB_FIRST)
// Steps reading one cell, A:
#define VM_STEPS_READING_ONE(X)                                                      \
    /* v[D] = v[A] op C[K]; v[D] = C[K] op v[A] */                                   \
    X(ADDI) X(SUBI) X(MULI) X(DIVI) X(MODI)                                          \
    X(CADD) X(CSUB) X(CMUL) X(CDIV) X(CMOD)                                          \
    /* v[D] = v[A], -v[A], |v[A]|, v[A] == 0.0, v[A] != 0.0 */                       \
    X(MOVE) X(NEG) X(ABS) X(TEQ) X(TNE)                                              \
    /* F = compare(v[A], C[K]), compare(C[K], v[A]) */                               \
    X(CMPI) X(CCMP)                                                                  \
    /* F = compare(v[A], C[K]), then v[D] = C[K] when F meets the condition, */       \
    /* else v[A] (max and min with a constant) */                                     \
    X(CMPI_KEEP_EQ) X(CMPI_KEEP_NE) X(CMPI_KEEP_LT) X(CMPI_KEEP_LE) X(CMPI_KEEP_GT)    \
    X(CMPI_KEEP_GE)                                                                  \
    /* S[K] = v[A] */                                                                \
    X(STORE)                                                                         \
    /* run-time error when v[A] meets the relation */                                \
    X(XEQ) X(XNE) X(XLT) X(XLE) X(XGT) X(XGE)                                        \
    /* v[D] = f(v[A]), the rows of the one-argument table; sine and cosine */        \
    /* through the run's cache of both */                                            \
    X(SIN) X(COS) X(TAN) X(ASIN) X(ACOS) X(ATAN) X(SINH) X(COSH) X(TANH) X(ASINH)    \
    X(ACOSH) X(ATANH) X(FLOOR) X(CEIL) X(SQRT) X(EXP) X(LN) X(LOG10) X(INT)          \
    X(PAIRED_SIN) X(PAIRED_COS)                                                      \
    /* return v[A]; at call depth above 0 first through the moves at step K, */      \
    /* which put the registers back in their cells */                                \
    X(RTS_MAPPED)
// Steps reading no cell:
#define VM_STEPS_READING_NONE(X)                                                     \
    /* v[D] = C[K]; v[D] = S[K] (K signed); S[K] = C[L]; S[L] = v[D] = S[K] */       \
    X(LOADI) X(LOAD) X(STOREI) X(LOAD_STORE)                                         \
    /* S[K] = C[L], then S[B] = C[M] */                                              \
    X(STOREI2)                                                                       \
    /* v[D] = S[K] and v[A] = S[L]; the same and v[B] = S[M] (K, L, M signed) */      \
    X(LOAD2) X(LOAD3)                                                                \
    /* v[D] = 1.0 or 0.0 by F */                                                     \
    X(SEQ) X(SNE) X(SLT) X(SLE) X(SGT) X(SGE)                                        \
    /* to step K when F meets the condition; always */                               \
    X(BEQ) X(BNE) X(BLT) X(BLE) X(BGT) X(BGE) X(JMP)                                 \
    /* v[D] = scalar internal function K; vector internal function K */              \
    X(TRAP) X(TRAPS)                                                                 \
    /* a call of function B whose program is trap K, with push and pop L */           \
    X(TRAP_CALL)                                                                     \
    /* the frame operations with K */                                                \
    X(GROW) X(PUSH) X(POP)                                                           \
    /* jsr to step K, call of function K: both return to the next step */           \
    X(JSR) X(CALL)                                                                   \
    /* a call of function K translated in place begins: push L, the depth as */     \
    /* CALL counts it, function K runs (and grows by B); it ends: back to the */      \
    /* depth before, function K runs, pop L; the _KNOWN forms where the frame */      \
    /* the push and grow need is known to be there and the pop to be inside it */     \
    X(ENTER) X(ENTER_GROW) X(ENTER_KNOWN) X(LEAVE) X(LEAVE_KNOWN)                    \
    /* return v[0] */                                                                \
    X(RTS)

// Each step reading cells has a form per read cell that takes the
// accumulator instead (the value the step before computed): suffix _A for
// A, _B for B, _AB for both, and with _K for K too.
#define VM_STEP_CODE_THREE(name)                                                         \
    STEP_##name, STEP_##name##_A, STEP_##name##_B, STEP_##name##_AB, STEP_##name##_K,     \
        STEP_##name##_AK, STEP_##name##_BK, STEP_##name##_ABK,
#define VM_STEP_CODE_TWO(name) STEP_##name, STEP_##name##_A, STEP_##name##_B, STEP_##name##_AB,
#define VM_STEP_CODE_ONE(name) STEP_##name, STEP_##name##_A,
#define VM_STEP_CODE_NONE(name) STEP_##name,
enum VM_Step_Code : uint16_t {
    VM_STEPS_READING_THREE(VM_STEP_CODE_THREE)
    VM_STEPS_READING_TWO(VM_STEP_CODE_TWO)
    VM_STEPS_READING_ONE(VM_STEP_CODE_ONE)
    VM_STEPS_READING_NONE(VM_STEP_CODE_NONE)
    STEP_CODE_COUNT
};
#undef VM_STEP_CODE_THREE
#undef VM_STEP_CODE_TWO
#undef VM_STEP_CODE_ONE
#undef VM_STEP_CODE_NONE

// Added to a code for the forms reading the accumulator.
constexpr uint16_t STEP_A_FROM_ACCUMULATOR = 1;
constexpr uint16_t STEP_B_FROM_ACCUMULATOR = 2;
constexpr uint16_t STEP_K_FROM_ACCUMULATOR = 4;

struct VM_Step {
    const void* Handler;  // where the machine runs the code (set when the table takes the steps)
    uint16_t Code;
    uint8_t D;   // cell written
    uint8_t A;   // first cell read
    uint32_t B;  // second cell read; the third cell of LOAD3, the second slot of STOREI2, the
                 // grow of ENTER, the function of TRAP_CALL
    uint32_t K;  // constant, frame slot, step, function or row, by code; the cell of the sum
                 // of MUL_ADD and MUL_SUB
    uint32_t L;  // the constant of STOREI, the slot of LOAD_STORE and LOAD2, the push and pop
                 // of ENTER, LEAVE and TRAP_CALL, the product's cell of MUL_ADD and MUL_SUB
    uint32_t M;  // the third slot of LOAD3, the second constant of STOREI2
};

// The steps of a program of size words (which need not end in rts: the
// translation ends with one, and a branch beyond the last word reaches
// it), and their number in count. Step 0 is where a run or call starts; a
// return continues at the step after the JSR or CALL. The array is the
// engine allocator's, freed with VYR_FREE.
// The function's own number keeps a call of itself a call; the table's
// programs are read for the calls translated in place.
VM_Step* VM_Translate_Program(const uint32_t* program, uint32_t size, uint32_t function, uint32_t* count);
