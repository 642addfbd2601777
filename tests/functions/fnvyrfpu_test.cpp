// The function machine run on hand-assembled programs: every operation and
// register combination against a C++ model of the machine, calls, frames
// and their limits, the function table's reference counts, the constant
// pool and the contexts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "functions/fnvyrfpu.h"
#include "geometry/matrices.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A program under construction.
struct Assembler {
    // The finished program in execution order. A test may push or overwrite raw words here, which
    // is how forward jumps are patched and how codes without an operation get in.
    std::vector<uint32_t> words;

    // Index of the next word to be appended, which makes it the jump target for whatever is
    // emitted next.
    uint32_t at() const { return static_cast<uint32_t>(words.size()); }
    // Returns the index of the word just appended, so that a branch emitted before its target is
    // known can be rewritten later through words[index].
    uint32_t op(uint32_t operation, uint32_t rs = 0, uint32_t rd = 0, uint32_t k = 0) {
        words.push_back(VM_Instruction(operation, rs, rd, k));
        return at() - 1;
    }
    // The value enters the constant pool while the program is being assembled, so the machine must
    // already be initialised. The word holds the pool index, and because the pool matches by
    // value, -0.0 is loaded as 0.0.
    void loadi(uint32_t rd, double value) { op(OP_LOADI, 0, rd, VM_Add_Constant(value)); }
    // For loads and stores the rs field holds the addressing mode and k the slot, counted from the
    // current frame base.
    void load(uint32_t rd, uint32_t slot) { op(OP_LOAD, VM_MODE_FRAME, rd, slot); }
    void store(uint32_t rd, uint32_t slot) { op(OP_STORE, VM_MODE_FRAME, rd, slot); }
};

// Slots a captured run writes: r0 ... r7, then F as three tests.
constexpr uint32_t FLAG_SLOT = 8;
// Capture uses slots 0 to 9. The rest of the 16 leaves room for a marker slot such as 12, and
// Run_One places its inputs from slot 16 upwards, where the captured results cannot overwrite
// them.
constexpr uint32_t CAPTURE_SLOTS = 16;

// Ends a program by storing every register and the comparison flag into
// the frame, then returning.
void Capture(Assembler& a) {
    // The registers go first because the flag can only be read by turning it into a number in r0,
    // which destroys the value r0 had.
    for (uint32_t i = 0; i < 8; i++) a.store(i, i);
    // The set operations write r0 and leave the flag as it was, so the SLT below still tests the
    // flag that the program under test left behind.
    a.op(OP_SEQ, 0, 0);
    a.store(0, FLAG_SLOT);
    a.op(OP_SLT, 0, 0);
    a.store(0, FLAG_SLOT + 1);
    a.op(OP_RTS);
}

// Registers a copy of the words as a table function and returns its number. The new entry starts
// with one reference, held by the caller. The default name "f" is the one that the expected error
// texts quote.
FunctionID Add_Program(const std::vector<uint32_t>& words, const char* name = "f") {
    // Zeroing the structure leaves Return_Size, Private_Data and Private_Destroy empty, which
    // describes a plain function with its result in r0.
    CompiledFunction f = {};
    // The program and both strings are heap blocks handed over with the entry; the helper keeps no
    // pointer to them and does not free them. The local vector cannot be passed itself, since it
    // dies before the entry does.
    f.Program = static_cast<uint32_t*>(VYR_MALLOC(static_cast<int>(words.size() * sizeof(uint32_t)), "fn: program"));
    std::memcpy(f.Program, words.data(), words.size() * sizeof(uint32_t));
    f.Program_Size = static_cast<uint32_t>(words.size());
    f.Name = mem_strdup(name);
    f.File_Name = mem_strdup("s.vyr");
    f.File_Line = 3;
    return VM_Add_Function(&f);
}

// What a captured run left behind, read back from the frame and compared with the C++ model.
struct Machine_State {
    double r[8];
    int flag;  // 2 less, 1 equal, 0 greater or unordered
};

// Works for programs that end in Capture. The run's frame starts at local 0, so VM_Get_Local finds
// the stored registers after the run under the same slot numbers.
Machine_State Run_Captured(FunctionID function) {
    VM_Run_Function(function);
    Machine_State s;
    for (int i = 0; i < 8; i++) s.r[i] = VM_Get_Local(static_cast<unsigned>(i));
    // Slot 9 holds the "less" test and slot 8 the "equal" test. If both are zero the flag was 0,
    // which covers greater as well as unordered.
    s.flag = VM_Get_Local(FLAG_SLOT + 1) != 0.0 ? 2 : (VM_Get_Local(FLAG_SLOT) != 0.0 ? 1 : 0);
    return s;
}

// Compares representations instead of values: 0.0 and -0.0 differ here, and a NaN matches a NaN
// with the same bits, where == would give the opposite answer in both cases.
bool Same_Bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// With a NaN on either side both comparisons are false, so the result is 0, the same as for
// "greater".
int Model_Compare(double a, double b) { return a < b ? 2 : (a == b ? 1 : 0); }

// Gives each test a newly started machine, so function numbers start at 0, the constant pool holds
// just its two initial values, and tests can assert exact indices and counts.
class Machine : public ::testing::Test {
protected:
    void SetUp() override { VM_Init(); }
    void TearDown() override { VM_Terminate(); }

    // Runs the statement and returns its fatal text.
    template <class F>
    static std::string Fatal(F&& statement) {
        // Yields "(no fatal error)" when the statement completes, so success and failure can both
        // be checked by comparing strings.
        return vyr_test::Fatal_Text_Of(statement);
    }
};

// Loads the eight registers, sets the flag by comparing r0 with r1, runs
// one word and captures the state.
// The registers come from the frame, so that -0.0 keeps its sign (the
// constant pool finds 0.0 for it).
Machine_State Run_One(uint32_t word, const double (&registers)[8]) {
    Assembler a;
    // Makes room for 24 slots: 16 for the capture area and 8 for the register inputs behind it.
    a.op(OP_GROW, 0, 0, CAPTURE_SLOTS + 8);
    for (uint32_t i = 0; i < 8; i++) {
        // This writes to the stack at once, while the load below is merely emitted. The inputs are
        // therefore in place before the program runs.
        VM_Set_Local(CAPTURE_SLOTS + i, registers[i]);
        a.load(i, CAPTURE_SLOTS + i);
    }
    // Gives the flag a known value before the tested word, so a word that should leave the flag
    // alone can be told from one that changes it.
    a.op(OP_CMP, 1, 0);
    // The word is appended as it stands, without going through op(), so the caller controls all of
    // its bits.
    a.words.push_back(word);
    Capture(a);
    return Run_Captured(Add_Program(a.words));
}

}  // namespace

TEST_F(Machine, TheWordsOfXTimesYPlusTwoGiveFourteen) {
    // The words below are fixed numbers that refer to the constant 2.0 by its pool index. The pool
    // starts with 0.0 and 1.0, so 2.0 must land at index 2 or the program would compute with
    // another constant.
    ASSERT_EQ(VM_Add_Constant(2.0), 2u);
    const FunctionID f = Add_Program({0x23C8, 0x02CA, 0x12CB, 0x026C, 0x016E, 0x0150, 0x0145, 0x0158, 0x0085,
                                      0x0168, 0x0175, 0x0145, 0x2245, 0x0168, 0x03C2});
    // The arguments are passed in the first slots of the frame: 3 * 4 + 2 = 14.
    VM_Set_Local(0, 3.0);
    VM_Set_Local(1, 4.0);
    EXPECT_EQ(VM_Run_Function(f), 14.0);
}

TEST_F(Machine, EveryRegisterPairOfTheRegisterOperationsMatchesTheModel) {
    // A base code with its C++ counterpart. The model receives the old value of rd and the value
    // of rs and returns the new rd; a null model marks the comparison, which changes the flag and
    // no register.
    struct Operation {
        uint32_t base;
        double (*model)(double d, double s);
    } operations[] = {
        {OP_ADD, [](double d, double s) { return d + s; }},
        {OP_SUB, [](double d, double s) { return d - s; }},
        {OP_MUL, [](double d, double s) { return d * s; }},
        {OP_DIV, [](double d, double s) { return d / s; }},
        {OP_MOD, [](double d, double s) { return std::fmod(d, s); }},
        {OP_MOVE, [](double, double s) { return s; }},
        {OP_NEG, [](double, double s) { return -s; }},
        {OP_ABS, [](double, double s) { return std::fabs(s); }},
        {OP_CMP, nullptr},
    };
    // Signed zeros, an infinity, a NaN and a huge value are mixed with ordinary numbers, so sign
    // handling and NaN propagation are exercised along with plain arithmetic.
    const double pool[] = {NaN, 0.0, -0.0, 1.5, -2.25, Inf, 7.0, -1e300, 3.0};
    // A fixed seed repeats the same sequence in each run, so a reported failure can be reproduced.
    std::mt19937 random(31);
    std::uniform_int_distribution<int> pick(0, 8);
    for (const Operation& operation : operations) {
        for (uint32_t rd = 0; rd < 8; rd++) {
            for (uint32_t rs = 0; rs < 8; rs++) {
                for (int trial = 0; trial < 3; trial++) {
                    double registers[8];
                    for (double& value : registers) value = pool[pick(random)];
                    double expected[8];
                    // Starting from the inputs means the seven registers other than rd are checked
                    // too: an operation that disturbs one of them fails.
                    std::memcpy(expected, registers, sizeof expected);
                    // The flag that Run_One's own comparison sets. It stays the expected value
                    // unless the tested word is the comparison.
                    int flag = Model_Compare(registers[0], registers[1]);
                    if (operation.model != nullptr) {
                        // Reads both operands from the untouched inputs, so rd == rs works as
                        // well: subtracting a register holding 1.5 from itself must give 0.0.
                        expected[rd] = operation.model(registers[rd], registers[rs]);
                    } else {
                        flag = Model_Compare(registers[rd], registers[rs]);
                    }
                    const Machine_State s = Run_One(VM_Instruction(operation.base, rs, rd, 0), registers);
                    for (int i = 0; i < 8; i++) {
                        // A value comparison would reject correct NaN results and would miss a
                        // negation of 0.0 that failed to give -0.0.
                        EXPECT_TRUE(Same_Bits(s.r[i], expected[i]))
                            << std::hex << operation.base << std::dec << " rd " << rd << " rs " << rs << " r" << i
                            << " " << s.r[i] << " != " << expected[i];
                    }
                    EXPECT_EQ(s.flag, flag) << std::hex << operation.base << std::dec << " rd " << rd << " rs " << rs;
                }
            }
        }
    }
}

TEST_F(Machine, ImmediateSetAndTestOperationsMatchTheModel) {
    // Here the second operand is a pool constant or, for the set operations, the flag. The set and
    // test operations write 1.0 or 0.0 into rd; "compares" marks the one operation that changes
    // the flag.
    struct Operation {
        uint32_t base;
        bool takes_constant;
        double (*model)(double d, double c, int flag);
        bool compares;
    } operations[] = {
        {OP_ADDI, true, [](double d, double c, int) { return d + c; }, false},
        {OP_SUBI, true, [](double d, double c, int) { return d - c; }, false},
        {OP_MULI, true, [](double d, double c, int) { return d * c; }, false},
        {OP_DIVI, true, [](double d, double c, int) { return d / c; }, false},
        {OP_MODI, true, [](double d, double c, int) { return std::fmod(d, c); }, false},
        {OP_LOADI, true, [](double, double c, int) { return c; }, false},
        {OP_CMPI, true, [](double d, double, int) { return d; }, true},
        {OP_SEQ, false, [](double, double, int f) { return f == 1 ? 1.0 : 0.0; }, false},
        {OP_SNE, false, [](double, double, int f) { return f != 1 ? 1.0 : 0.0; }, false},
        {OP_SLT, false, [](double, double, int f) { return f == 2 ? 1.0 : 0.0; }, false},
        {OP_SLE, false, [](double, double, int f) { return f != 0 ? 1.0 : 0.0; }, false},
        {OP_SGT, false, [](double, double, int f) { return f == 0 ? 1.0 : 0.0; }, false},
        {OP_SGE, false, [](double, double, int f) { return f <= 1 ? 1.0 : 0.0; }, false},
        {OP_TEQ, false, [](double d, double, int) { return d == 0.0 ? 1.0 : 0.0; }, false},
        {OP_TNE, false, [](double d, double, int) { return d != 0.0 ? 1.0 : 0.0; }, false},
    };
    // Pairs (r0, r1) that set each flag, with NaN for "unordered".
    const double firsts[] = {1.0, 2.0, 3.0, NaN, 0.0, -0.0};
    // Pairwise the six cases give the flags 2, 1, 0, 0, 1, 2. The fifth compares 0.0 with -0.0,
    // which counts as equal although the bits differ.
    const double seconds[] = {2.0, 2.0, 2.0, 2.0, -0.0, 5.0};
    const double constants[] = {0.5, -0.0, NaN, 3.0, 1e-300, 2.0};
    for (const Operation& operation : operations) {
        for (uint32_t rd = 0; rd < 8; rd++) {
            for (int c = 0; c < 6; c++) {
                // r0 and r1 determine the flag, while r2 to r7 keep fixed values including a NaN
                // and both zeros. As rd walks over the registers, the tests against zero meet each
                // of these.
                double registers[8] = {firsts[c], seconds[c], -3.5, NaN, 0.0, 4.0, -0.0, 9.0};
                const uint32_t k = operation.takes_constant ? VM_Add_Constant(constants[c]) : 0;
                double expected[8];
                std::memcpy(expected, registers, sizeof expected);
                int flag = Model_Compare(registers[0], registers[1]);
                // The constant is read back from the pool because -0.0 comes back as 0.0. The
                // difference is visible: -3.5 * 0.0 is -0.0, while -3.5 * -0.0 would be 0.0, and
                // the bit comparison tells them apart.
                const double constant = operation.takes_constant ? VM_Constants[k] : 0.0;
                expected[rd] = operation.model(registers[rd], constant, flag);
                // The comparison leaves rd unchanged, so its effect shows in the flag alone,
                // computed here against the pooled constant.
                if (operation.compares) flag = Model_Compare(registers[rd], constant);
                const Machine_State s = Run_One(VM_Instruction(operation.base, 0, rd, k), registers);
                for (int i = 0; i < 8; i++) {
                    EXPECT_TRUE(Same_Bits(s.r[i], expected[i]))
                        << std::hex << operation.base << std::dec << " rd " << rd << " case " << c << " r" << i;
                }
                EXPECT_EQ(s.flag, flag) << std::hex << operation.base << std::dec << " rd " << rd << " case " << c;
            }
        }
    }
}

TEST_F(Machine, ComparingAValueWithItselfIsEqualUnlessItIsANaN) {
    for (uint32_t r = 0; r < 8; r++) {
        double registers[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Run_One first compares 1 with 2 and leaves flag 2, so a result of 1 must come from the
        // tested word itself.
        EXPECT_EQ(Run_One(VM_Instruction(OP_CMP, r, r, 0), registers).flag, 1);
        // A NaN is not equal to itself, so a machine that answered "equal" merely because both
        // operands name the same register would fail here.
        registers[r] = NaN;
        EXPECT_EQ(Run_One(VM_Instruction(OP_CMP, r, r, 0), registers).flag, 0);
    }
}

TEST_F(Machine, BranchesFollowTheFlag) {
    // "taken" is indexed by the flag value. Index 0 stands for both greater and unordered, so BGT
    // and BGE are taken after a comparison with a NaN.
    struct Branch {
        uint32_t base;
        bool taken[3];  // for F = 0 (greater or unordered), 1, 2
    } branches[] = {
        {OP_BEQ, {false, true, false}}, {OP_BNE, {true, false, true}}, {OP_BLT, {false, false, true}},
        {OP_BLE, {false, true, true}},  {OP_BGT, {true, false, false}}, {OP_BGE, {true, true, false}},
    };
    // r0 against r1 for F = 0 by a NaN, 0 by greater, 1, 2.
    const double firsts[] = {NaN, 3.0, 2.0, 1.0};
    // The flag that each pair (firsts[c], 2.0) must produce; the NaN and 3.0 share flag 0.
    const int flags[] = {0, 0, 1, 2};
    for (const Branch& branch : branches) {
        for (int c = 0; c < 4; c++) {
            Assembler a;
            a.loadi(0, firsts[c]);
            a.loadi(1, 2.0);
            a.op(OP_CMP, 1, 0);
            // Emitted without a target, since the landing place is not known until the
            // fall-through path has been written.
            const uint32_t jump = a.op(branch.base);
            a.loadi(0, 10.0);
            a.op(OP_RTS);
            // at() is now the index behind the first RTS, so the taken branch skips the 10.0 path
            // and returns 20.0.
            a.words[jump] = VM_Instruction(branch.base, 0, 0, a.at());
            a.loadi(0, 20.0);
            a.op(OP_RTS);
            // The returned number tells which path ran. For example, 3.0 against 2.0 gives flag 0,
            // so BGT returns 20.0 and BLE returns 10.0.
            EXPECT_EQ(VM_Run_Function(Add_Program(a.words)), branch.taken[flags[c]] ? 20.0 : 10.0)
                << std::hex << branch.base << std::dec << " case " << c;
        }
    }
}

TEST_F(Machine, TestsFailOnlyWhereTheirRelationHolds) {
    // Each operation raises the floating-point error when its relation to zero holds for rd.
    // "fails" is the same relation in C++, so a NaN trips XNE and none of the other five.
    struct Test {
        uint32_t base;
        bool (*fails)(double v);
    } tests[] = {
        {OP_XEQ, [](double v) { return v == 0.0; }}, {OP_XNE, [](double v) { return v != 0.0; }},
        {OP_XLT, [](double v) { return v < 0.0; }},  {OP_XLE, [](double v) { return v <= 0.0; }},
        {OP_XGT, [](double v) { return v > 0.0; }},  {OP_XGE, [](double v) { return v >= 0.0; }},
    };
    const std::string fault =
        "Parse Error: Floating-point exception detected in function 'f'. Your function either attempted a "
        "division by zero, used a function outside its domain or called an internal function with invalid "
        "parameters.";
    const double values[] = {-1.0, -0.0, 0.0, 1.0, NaN};
    for (const Test& test : tests) {
        for (uint32_t rd = 0; rd < 8; rd++) {
            for (double value : values) {
                Assembler a;
                // The other registers hold 5.0, so a machine that tested the wrong register would
                // give the wrong verdict for part of the values, such as failing XGT although rd
                // is -1.0.
                for (uint32_t i = 0; i < 8; i++) a.loadi(i, i == rd ? value : 5.0);
                a.op(test.base, 0, rd);
                a.op(OP_RTS);
                const FunctionID f = Add_Program(a.words);
                const std::string text = Fatal([f] { VM_Run_Function(f); });
                // The same program is expected either to end with the complete error text or to
                // finish normally, so a missing error and a spurious one are both caught.
                EXPECT_EQ(text, test.fails(value) ? fault : "(no fatal error)")
                    << std::hex << test.base << std::dec << " rd " << rd << " value " << value;
            }
        }
    }
    // xdz fails when r0 and r[rd] are both zero; with rd = 0 when r0 is.
    for (uint32_t rd = 0; rd < 8; rd++) {
        for (double r0 : values) {
            for (double other : values) {
                Assembler a;
                for (uint32_t i = 1; i < 8; i++) a.loadi(i, i == rd ? other : 5.0);
                // r0 is loaded outside the loop, which starts at 1. With rd = 0 the value "other"
                // is therefore never loaded and both operands of the check are r0.
                a.loadi(0, r0);
                a.op(OP_XDZ, 0, rd);
                a.op(OP_RTS);
                const FunctionID f = Add_Program(a.words);
                // Zero over zero is the failing case. A zero r0 with a NaN or 1.0 in rd passes,
                // and so does a zero rd with a non-zero r0.
                const bool fails = r0 == 0.0 && (rd == 0 || other == 0.0);
                EXPECT_EQ(Fatal([f] { VM_Run_Function(f); }), fails ? fault : "(no fatal error)")
                    << "rd " << rd << " r0 " << r0 << " r" << rd << " " << other;
            }
        }
    }
}

TEST_F(Machine, CodesWithoutAnOperationOnlyAdvance) {
    std::vector<uint32_t> codes;
    // The list gathers the 12-bit codes that must do nothing. An operation added to the machine in
    // one of these ranges has to be taken out here.
    for (uint32_t code = 0x278; code <= 0x27F; code++) codes.push_back(code);
    for (uint32_t mode = 0; mode < 8; mode++) {
        // Frame mode is the addressing mode that the working loads and stores use, so its codes do
        // not belong in the list.
        if (mode == VM_MODE_FRAME) continue;
        for (uint32_t rd = 0; rd < 8; rd++) {
            // Shows the layout of a code: the low three bits are rd, the next three are rs or the
            // mode, and the operation's base is added above them.
            codes.push_back(OP_LOAD + 8 * mode + rd);
            codes.push_back(OP_STORE + 8 * mode + rd);
        }
    }
    for (uint32_t code = 0x340; code < 0x370; code++) {
        // In this range the codes divisible by eight are left out, and those with a register
        // number in the low three bits must do nothing.
        if (code % 8 != 0) codes.push_back(code);
    }
    for (uint32_t code = 0x370; code <= 0x37F; code++) codes.push_back(code);
    for (uint32_t code = 0x3B8; code <= 0x3BF; code++) codes.push_back(code);
    // 0xFFF is the largest code, because k starts at bit 12 of the word.
    for (uint32_t code = 0x3CB; code <= 0xFFF; code++) codes.push_back(code);

    for (uint32_t code : codes) {
        Assembler a;
        a.op(OP_GROW, 0, 0, CAPTURE_SLOTS);
        // Eight distinct values, so an overwritten or exchanged register shows up whichever one it
        // is.
        for (uint32_t i = 0; i < 8; i++) a.loadi(i, 10.0 + i);
        a.op(OP_CMP, 1, 0);  // F = 2
        // Remembers where the tested word goes. It needs the trap address as its k, and that is
        // known only after the capture code has been emitted.
        const uint32_t word = a.at();
        a.words.push_back(0);
        Capture(a);
        // A jump to k would land here and mark slot 12.
        const uint32_t trap = a.at();
        a.loadi(0, 999.0);
        a.store(0, 12);
        a.op(OP_RTS);
        // Places the trap address in k. One GROW, eight loads, the comparison, this word and
        // thirteen capture words make the trap index 24, so code 0x278 becomes 0x18278.
        a.words[word] = trap * 4096 + code;
        // Locals outlive a run, so the marker is cleared for each code. Slot 12 lies outside the
        // slots that Capture writes.
        VM_Set_Local(12, 0.0);
        const Machine_State s = Run_Captured(Add_Program(a.words));
        for (int i = 0; i < 8; i++) EXPECT_EQ(s.r[i], 10.0 + i) << std::hex << code;
        EXPECT_EQ(s.flag, 2) << std::hex << code;
        EXPECT_EQ(VM_Get_Local(12), 0.0) << std::hex << code;
    }
}

TEST_F(Machine, RegistersStartAtZeroInEveryRun) {
    Assembler a;
    a.op(OP_GROW, 0, 0, CAPTURE_SLOTS);
    Capture(a);
    const FunctionID f = Add_Program(a.words);
    // Leaves a non-zero value in each register and runs just before f, so anything carried over
    // from one run to the next would show in f's capture.
    Assembler dirty;
    for (uint32_t i = 0; i < 8; i++) dirty.loadi(i, 3.0 + i);
    dirty.op(OP_RTS);
    VM_Run_Function(Add_Program(dirty.words));
    const Machine_State s = Run_Captured(f);
    for (int i = 0; i < 8; i++) EXPECT_TRUE(Same_Bits(s.r[i], 0.0)) << i;
    EXPECT_EQ(s.flag, 0);
}

TEST_F(Machine, OneAndTwoArgumentTablesAreTheLibraryFunctions) {
    // The position in this array is the row number passed in k, so the order must follow the
    // machine's rows. The last row truncates toward zero: -3.25 becomes -3.
    double (*const rows1[])(double) = {
        [](double x) { return std::sin(x); },   [](double x) { return std::cos(x); },
        [](double x) { return std::tan(x); },   [](double x) { return std::asin(x); },
        [](double x) { return std::acos(x); },  [](double x) { return std::atan(x); },
        [](double x) { return std::sinh(x); },  [](double x) { return std::cosh(x); },
        [](double x) { return std::tanh(x); },  [](double x) { return std::asinh(x); },
        [](double x) { return std::acosh(x); }, [](double x) { return std::atanh(x); },
        [](double x) { return std::floor(x); }, [](double x) { return std::ceil(x); },
        [](double x) { return std::sqrt(x); },  [](double x) { return std::exp(x); },
        [](double x) { return std::log(x); },   [](double x) { return std::log10(x); },
        [](double x) { return static_cast<double>(static_cast<int>(x)); },
    };
    // The loop below is bounded by SYS1_ROWS and indexes rows1, so a machine table with more rows
    // must stop the test here.
    ASSERT_EQ(sizeof rows1 / sizeof rows1[0], static_cast<size_t>(SYS1_ROWS));
    // Part of these lie outside the domain of some functions, such as 1.5 for asin or -0.7 for
    // log. The machine must then return the library's result unchanged, without raising an error.
    const double arguments[] = {0.3, -0.7, 1.5, 2.5, -3.25, 0.0};
    for (uint32_t row = 0; row < SYS1_ROWS; row++) {
        for (double x : arguments) {
            Assembler a;
            a.loadi(0, x);
            // The argument is taken from r0 and the result replaces it there, which is also where
            // the run's return value comes from.
            a.op(OP_SYS1, 0, 0, row);
            a.op(OP_RTS);
            EXPECT_TRUE(Same_Bits(VM_Run_Function(Add_Program(a.words)), rows1[row](x))) << row << " " << x;
        }
    }
    // The operands are r0 and r1 in that order, with the result in r0. The last row divides first
    // and truncates afterwards: 2.5 / 0.75 = 3.33 gives 3.
    double (*const rows2[])(double, double) = {
        [](double a, double b) { return std::pow(a, b); },
        [](double a, double b) { return std::atan2(a, b); },
        [](double a, double b) { return std::fmod(a, b); },
        [](double a, double b) { return static_cast<double>(static_cast<int>(a / b)); },
    };
    for (uint32_t row = 0; row < SYS2_ROWS; row++) {
        for (double x : arguments) {
            Assembler a;
            a.loadi(0, x);
            a.loadi(1, 0.75);
            a.op(OP_SYS2, 0, 0, row);
            a.op(OP_RTS);
            EXPECT_TRUE(Same_Bits(VM_Run_Function(Add_Program(a.words)), rows2[row](x, 0.75))) << row << " " << x;
        }
    }
}

// A run remembers the sines and cosines of its last arguments: repeated,
// paired, evicted and sign-differing arguments still give what sin and cos
// give, bit for bit.
TEST_F(Machine, SinesAndCosinesOfRepeatedArgumentsAreTheLibrarys) {
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> small(-10.0, 10.0);
    const double special[] = {0.0, -0.0, 1e-310, -1e300, 1e22, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 0.855469, -2.4e-8};
    // Forty steps over five arguments force frequent repeats, while five different values are
    // enough to push remembered ones out again.
    constexpr uint32_t ARGUMENTS = 5, STEPS = 40;
    for (int round = 0; round < 30; round++) {
        double argument[ARGUMENTS];
        for (double& x : argument) {
            // About a third of the arguments are special values. 0.0 and -0.0 compare equal but
            // have sines of different sign, so a lookup by == would return the wrong zero.
            x = random() % 3 == 0 ? special[random() % (sizeof special / sizeof special[0])] : small(random);
        }
        Assembler a;
        a.op(OP_GROW, 0, 0, ARGUMENTS + STEPS);
        uint32_t used[STEPS];
        bool cosine[STEPS];
        for (uint32_t i = 0; i < STEPS; i++) {
            used[i] = static_cast<uint32_t>(random() % ARGUMENTS);
            // Step 0 is a sine and step 1 a cosine; later steps choose at random.
            cosine[i] = i < 2 ? i == 1 : random() % 2 == 0;  // a program taking both
            a.load(0, used[i]);
            a.op(OP_SYS1, 0, 0, cosine[i] ? SYS1_COS : SYS1_SIN);
            // Results go behind the arguments, into slots 5 to 44, so later steps still load the
            // original values.
            a.store(0, ARGUMENTS + i);
        }
        a.op(OP_RTS);
        const FunctionID f = Add_Program(a.words);
        // Passing the arguments as locals instead of pool constants keeps the sign of -0.0.
        for (uint32_t i = 0; i < ARGUMENTS; i++) VM_Set_Local(i, argument[i]);
        VM_Run_Function(f);
        for (uint32_t i = 0; i < STEPS; i++) {
            const double x = argument[used[i]];
            const double expected = cosine[i] ? std::cos(x) : std::sin(x);
            // Each step is compared with a direct library call, so a stale or mixed-up remembered
            // value shows with the number of its step.
            EXPECT_TRUE(Same_Bits(VM_Get_Local(ARGUMENTS + i), expected))
                << (cosine[i] ? "cos " : "sin ") << x << " step " << i;
        }
    }
}

TEST(Machine_Integers, TruncateTowardZeroAndSaturate) {
    // The conversion needs no running machine. Values beyond the int range stop at its limits and
    // a NaN becomes 0, where a plain C++ cast would be undefined behaviour.
    struct Case {
        double x;
        double expected;
    } cases[] = {{2.7, 2}, {-2.7, -2}, {-0.5, 0}, {NaN, 0}, {1e300, INT_MAX}, {-1e300, INT_MIN},
                 {Inf, INT_MAX}, {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN}};
    for (const Case& c : cases) EXPECT_EQ(VM_Int(c.x), c.expected) << c.x;
    // The quotient is truncated toward zero, so -3.5 becomes -3. Division by zero follows the same
    // conversion: 1 / 0 is infinite and gives INT_MAX, 0 / 0 is a NaN and gives 0.
    EXPECT_EQ(VM_Div(7, 2), 3.0);
    EXPECT_EQ(VM_Div(-7, 2), -3.0);
    EXPECT_EQ(VM_Div(1, 0), INT_MAX);
    EXPECT_EQ(VM_Div(0, 0), 0.0);
}

TEST_F(Machine, CallsReturnAfterTheCallingInstruction) {
    // g(a) = a * 3 + r7 left by the caller; it also leaves r6 = 5.
    Assembler g;
    g.op(OP_GROW, 0, 0, 1);
    g.load(0, 0);
    // Registers are not saved across a call. g relies on this to read the caller's r7, and the
    // caller relies on it to read r6 afterwards.
    g.op(OP_MULI, 0, 0, VM_Add_Constant(3.0));
    g.op(OP_ADD, 7, 0);
    g.loadi(6, 5.0);
    g.op(OP_RTS);
    const FunctionID callee = Add_Program(g.words, "g");
    // f stores 2 at slot 4, calls g with its frame there, then adds r6 and
    // runs a subroutine through jsr that adds 100.
    Assembler f;
    f.op(OP_GROW, 0, 0, 5);
    f.loadi(7, 0.5);
    f.loadi(0, 2.0);
    f.store(0, 4);
    // Moves the frame base up by four, so the caller's slot 4 becomes slot 0 of g. The matching
    // POP must follow the call, or the caller's later slot numbers would be off by four.
    f.op(OP_PUSH, 0, 0, 4);
    f.op(OP_CALL, 0, 0, callee);
    f.op(OP_POP, 0, 0, 4);
    f.op(OP_ADD, 6, 0);
    // JSR jumps within the same program. The RTS at the end of the subroutine comes back to the
    // word after it, and the RTS there ends the run.
    const uint32_t jsr = f.op(OP_JSR);
    f.op(OP_RTS);
    f.words[jsr] = VM_Instruction(OP_JSR, 0, 0, f.at());
    f.op(OP_ADDI, 0, 0, VM_Add_Constant(100.0));
    f.op(OP_RTS);
    const uint64_t calls = Stats[STAT_FUNCTION_VM_CALLS];
    // Traced through: 2 * 3 = 6 in g, plus r7 gives 6.5, plus r6 after the return gives 11.5, plus
    // 100 in the subroutine gives 111.5.
    EXPECT_EQ(VM_Run_Function(Add_Program(f.words)), 2.0 * 3.0 + 0.5 + 5.0 + 100.0);
    // Counts runs started from C++; the OP_CALL to g inside the run adds nothing.
    EXPECT_EQ(Stats[STAT_FUNCTION_VM_CALLS], calls + 1);
    EXPECT_EQ(VM_Get_Local(4), 2.0);

    // A run left with a pushed frame does not move the next run's frame.
    Assembler pushed;
    pushed.op(OP_PUSH, 0, 0, 7);
    pushed.op(OP_RTS);
    VM_Run_Function(Add_Program(pushed.words));
    Assembler reads;
    reads.load(0, 0);
    reads.op(OP_RTS);
    // Written after the run that left its frame at 7. The next run finds it in slot 0, so both
    // start from frame base 0 again.
    VM_Set_Local(0, 42.0);
    EXPECT_EQ(VM_Run_Function(Add_Program(reads.words)), 42.0);
}

TEST_F(Machine, InternalFunctionsSeeTheCurrentFrame) {
    // trap 57 (the distance from the origin) with the frame pushed to slot 4.
    Assembler scalar;
    scalar.op(OP_PUSH, 0, 0, 4);
    scalar.op(OP_TRAP, 0, 0, 57);
    scalar.op(OP_POP, 0, 0, 4);
    scalar.op(OP_RTS);
    const double point[] = {3.0, 4.0, 12.0};
    for (unsigned i = 0; i < 3; i++) VM_Set_Local(4 + i, point[i]);
    // The square root of 9 + 16 + 144 is 13. Without the pushed frame the function would read
    // slots 0 to 2 instead of the point.
    EXPECT_EQ(VM_Run_Function(Add_Program(scalar.words)), 13.0);

    // traps 1 (a transform function, three results) with the frame at slot
    // 2: the results land in slots 2 to 4, its parameters come from 5 to 7.
    CompiledFunction f = {};
    f.Program = static_cast<uint32_t*>(VYR_MALLOC(5 * sizeof(uint32_t), "fn: program"));
    f.Program[0] = VM_Instruction(OP_PUSH, 0, 0, 2);
    f.Program[1] = VM_Instruction(OP_TRAPS, 0, 0, 1);
    f.Program[2] = VM_Instruction(OP_POP, 0, 0, 2);
    f.Program[3] = VM_Instruction(OP_RTS, 0, 0, 0);
    f.Program_Size = 4;
    // Three results are returned through the frame instead of one in r0.
    f.Return_Size = 3;
    Transform* move = static_cast<Transform*>(VYR_MALLOC(sizeof(Transform), "transform"));
    Translation_Transform(move, Vector{1.0, 2.0, 3.0});
    // The trap takes its transform from the private data of the running function. No destroy
    // function is set, so the block is released as a plain one together with the entry.
    f.Private_Data = move;
    const FunctionID transform = VM_Add_Function(&f);
    for (unsigned i = 0; i < 8; i++) VM_Set_Local(i, 100.0 + i);
    VM_Run_Function(transform);
    // Slots 0 and 1 lie below the pushed frame and must keep their values. The results are the
    // parameters 105, 106 and 107 moved by 1, 2 and 3.
    EXPECT_EQ(VM_Get_Local(0), 100.0);
    EXPECT_EQ(VM_Get_Local(1), 101.0);
    EXPECT_EQ(VM_Get_Local(2), 105.0 + 1.0);
    EXPECT_EQ(VM_Get_Local(3), 106.0 + 2.0);
    EXPECT_EQ(VM_Get_Local(4), 107.0 + 3.0);
}

TEST_F(Machine, At_Most1023CallsNest) {
    // f(n): n <= 0 returns, else calls f(n - 1) with its frame at slot 1.
    const FunctionID self = VM_Function_Count;
    Assembler a;
    a.op(OP_GROW, 0, 0, 2);
    a.load(0, 0);
    a.op(OP_CMPI, 0, 0, VM_Add_Constant(0.0));
    const uint32_t done = a.op(OP_BLE);
    a.op(OP_SUBI, 0, 0, VM_Add_Constant(1.0));
    a.store(0, 1);
    a.op(OP_PUSH, 0, 0, 1);
    a.op(OP_CALL, 0, 0, self);
    a.op(OP_POP, 0, 0, 1);
    a.words[done] = VM_Instruction(OP_BLE, 0, 0, a.at());
    a.op(OP_RTS);
    ASSERT_EQ(Add_Program(a.words), self);
    // Starting with n makes n nested calls before f(0) returns. 1023 therefore just fits and 1024
    // is one call too many.
    VM_Set_Local(0, 1023);
    EXPECT_EQ(Fatal([self] { VM_Run_Function(self); }), "(no fatal error)");
    VM_Set_Local(0, 1024);
    EXPECT_EQ(Fatal([self] { VM_Run_Function(self); }),
              "Parse Error: Runtime error detected in function 'f'. Maximum function evaluation recursion level "
              "reached.");
}

TEST_F(Machine, GrowPushAndPopKeepTheFrameInsideTheStack) {
    // Appends the return, so each case lists just its frame operations, and yields the error text
    // of the run.
    auto run = [](std::vector<uint32_t> words) {
        words.push_back(VM_Instruction(OP_RTS, 0, 0, 0));
        const FunctionID f = Add_Program(words);
        return vyr_test::Fatal_Text_Of([f] { VM_Run_Function(f); });
    };
    const std::string full = "Parse Error: Runtime error detected in function 'f'. Stack full. Possible infinite "
                             "recursive function call.";
    // grow 300 from the first capacity of 256 makes 257 + 300 doubles.
    EXPECT_EQ(run({VM_Instruction(OP_GROW, 0, 0, 300)}), "(no fatal error)");
    EXPECT_EQ(VM_Current_Context->Capacity, 557u);
    // Slot 556 is the last one of the enlarged stack and reads as zero.
    EXPECT_EQ(VM_Get_Local(556), 0.0);
    // The frame end 1048574 is the last accepted, at fb 0 and above it.
    EXPECT_EQ(run({VM_Instruction(OP_GROW, 0, 0, 1048574)}), "(no fatal error)");
    EXPECT_EQ(run({VM_Instruction(OP_GROW, 0, 0, 1048575)}), full);
    // The limit applies to frame base plus size: 100 + 1048474 = 1048574 is accepted, and one more
    // slot is refused, as at base 0.
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 100), VM_Instruction(OP_GROW, 0, 0, 1048474)}), "(no fatal error)");
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 100), VM_Instruction(OP_GROW, 0, 0, 1048475)}), full);

    // The pushes below depend on a capacity of 256, and the current context has grown far beyond
    // that. The new context needs no release here, since VM_Terminate clears the context list.
    FunctionContext* fresh = VM_New_Context();
    FunctionContext* previous = VM_Set_Context(fresh);
    // PUSH does not enlarge the stack. Base 255 is the last slot of 256 and is accepted; base 256
    // lies outside and overflows.
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 255)}), "(no fatal error)");
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 256)}),
              "Parse Error: Runtime error detected in function 'f'. Function evaluation stack overflow.");
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 3), VM_Instruction(OP_POP, 0, 0, 3)}), "(no fatal error)");
    // Popping back exactly to base 0 is allowed, while popping 4 from base 3 would put the base
    // below the stack.
    EXPECT_EQ(run({VM_Instruction(OP_PUSH, 0, 0, 3), VM_Instruction(OP_POP, 0, 0, 4)}),
              "Parse Error: Runtime error detected in function 'f'. Function evaluation stack underflow.");
    // VM_Set_Context returns the context it replaces, which confirms that the runs above left the
    // current context alone.
    EXPECT_EQ(VM_Set_Context(previous), fresh);
}

TEST_F(Machine, RuntimeErrorsNameTheirFunction) {
    const FunctionID named = Add_Program({VM_Instruction(OP_RTS, 0, 0, 0)}, "G");
    // An empty name counts as no name, and the two kinds of message word that case differently.
    const FunctionID unnamed = Add_Program({VM_Instruction(OP_RTS, 0, 0, 0)}, "");
    EXPECT_EQ(Fatal([named] { VM_Runtime_Error(named, "Broken."); }),
              "Parse Error: Runtime error detected in function 'G'. Broken.");
    EXPECT_EQ(Fatal([unnamed] { VM_Runtime_Error(unnamed, "Broken."); }),
              "Parse Error: Runtime error detected in function. Broken.");
    // A null message selects the floating-point text, the same one that the failing test
    // operations raise.
    EXPECT_EQ(Fatal([named] { VM_Runtime_Error(named, nullptr); }),
              "Parse Error: Floating-point exception detected in function 'G'. Your function either attempted a "
              "division by zero, used a function outside its domain or called an internal function with invalid "
              "parameters.");
    EXPECT_EQ(Fatal([unnamed] { VM_Runtime_Error(unnamed, nullptr); }),
              "Parse Error: Floating-point exception detected in unnamed function. Your function either attempted "
              "a division by zero, used a function outside its domain or called an internal function with "
              "invalid parameters.");
}

TEST_F(Machine, ConstantsAreSharedByValue) {
    EXPECT_EQ(VM_Add_Constant(0.0), 0u);
    EXPECT_EQ(VM_Add_Constant(1.0), 1u);
    // -0.0 equals 0.0 and gets its index, so the sign is lost in the pool.
    EXPECT_EQ(VM_Add_Constant(-0.0), 0u);
    const unsigned first_nan = VM_Add_Constant(NaN);
    // A NaN does not equal the NaN already stored, so each request takes a new entry.
    const unsigned second_nan = VM_Add_Constant(NaN);
    EXPECT_EQ(first_nan, 2u);
    EXPECT_EQ(second_nan, 3u);
    EXPECT_EQ(VM_Add_Constant(0.5), 4u);
    EXPECT_EQ(VM_Add_Constant(0.5), 4u);
    // Indices 5 to 104 are given out in order, far enough to show that earlier entries survive:
    // the 1.0 at index 1 is checked afterwards.
    for (int i = 0; i < 100; i++) EXPECT_EQ(VM_Add_Constant(i + 0.25), 5u + i);
    EXPECT_EQ(VM_Constants[1], 1.0);
    EXPECT_EQ(VM_Constants[104], 99.25);
}

TEST_F(Machine, LocalsGrowTheStackOnlyWhenStored) {
    FunctionContext* fresh = VM_New_Context();
    EXPECT_NE(VM_Current_Context, fresh);
    FunctionContext* previous = VM_Set_Context(fresh);
    EXPECT_EQ(fresh->Capacity, 256u);
    // Reading beyond the capacity gives 0.0 and leaves the stack as it is, which the capacity
    // check below confirms.
    EXPECT_EQ(VM_Get_Local(256), 0.0);
    EXPECT_EQ(VM_Get_Local(100000), 0.0);
    EXPECT_EQ(fresh->Capacity, 256u);
    VM_Set_Local(300, 2.5);
    // Storing enlarges the stack just enough to hold the slot: index 300 needs 301 doubles. The
    // skipped slots, such as 280, read as zero.
    EXPECT_EQ(fresh->Capacity, 301u);
    EXPECT_EQ(VM_Get_Local(300), 2.5);
    EXPECT_EQ(VM_Get_Local(280), 0.0);
    VM_Set_Local(10, 1.0);
    EXPECT_EQ(fresh->Capacity, 301u);
    EXPECT_EQ(VM_Set_Context(previous), fresh);
    // The previous context has a stack of its own, so the 2.5 stored in the other one is not
    // visible here.
    EXPECT_EQ(VM_Get_Local(300), 0.0);
}

// Each context has one nested context, made on its first use and kept: an
// evaluation inside a run costs no new context after the first, and a second
// level of nesting gets a context of its own.
TEST_F(Machine, NestedContextsAreMadeOncePerDepth) {
    FunctionContext* outer = VM_Current_Context;
    VM_Set_Local(0, 7.0);
    // Makes the nested context current and returns the one to restore. The caller must hand that
    // back to VM_Set_Context when its evaluation is done.
    FunctionContext* previous = VM_Enter_Nested_Context();
    EXPECT_EQ(previous, outer);
    FunctionContext* nested = VM_Current_Context;
    EXPECT_NE(nested, outer);
    VM_Set_Local(0, 1.0);
    FunctionContext* deeper_previous = VM_Enter_Nested_Context();
    EXPECT_EQ(deeper_previous, nested);
    FunctionContext* deeper = VM_Current_Context;
    EXPECT_NE(deeper, nested);
    EXPECT_NE(deeper, outer);
    // The contexts are left in the reverse order of entry, each with the value returned when it
    // was entered.
    VM_Set_Context(deeper_previous);
    VM_Set_Context(previous);
    // The nested evaluation wrote 1.0 to its own local 0, so the outer run's value is still there.
    EXPECT_EQ(VM_Get_Local(0), 7.0);
    for (int i = 0; i < 3; i++) {
        FunctionContext* again = VM_Enter_Nested_Context();
        EXPECT_EQ(VM_Current_Context, nested);
        VM_Set_Context(again);
    }
    // Three contexts in total: the outer one, its nested one and the nested one of that. The three
    // re-entries above added none.
    int contexts = 0;
    for (FunctionContext* c = VM_Context_List; c != nullptr; c = c->Next) contexts++;
    EXPECT_EQ(contexts, 3);
}

namespace {

// Shared by the destroy callback and the test that reads it, which resets it to zero before use.
int Destroyed = 0;
// The callback owns the block it receives, so it has to free it as well as count.
void Count_Destroy(void* data) {
    Destroyed++;
    VYR_FREE(data);
}

}  // namespace

TEST_F(Machine, TableEntriesStayNumberedUntilTheTableIsFull) {
    const std::vector<uint32_t> rts = {VM_Instruction(OP_RTS, 0, 0, 0)};
    const FunctionID a = Add_Program(rts), b = Add_Program(rts), c = Add_Program(rts);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(c, 2u);
    // b sits between live entries. It becomes free with zero references, but the count stays at 3
    // because c must keep its number; looking b up still works.
    VM_Remove_Function(b);
    EXPECT_EQ(VM_Get_Function(b)->Reference_Count, 0);
    EXPECT_EQ(VM_Function_Count, 3u);
    const FunctionID d = Add_Program(rts);
    EXPECT_EQ(d, 3u);  // the free entry is not reused yet
    VM_Remove_Function(d);
    EXPECT_EQ(VM_Function_Count, 3u);
    VM_Remove_Function(c);
    // Removing the last live entry also drops the free ones before it: c and b both go, and a
    // alone remains.
    EXPECT_EQ(VM_Function_Count, 1u);
    VM_Remove_Function(a);
    EXPECT_EQ(VM_Function_Count, 1u);  // one free entry stays
    EXPECT_EQ(VM_Get_Function(a)->Reference_Count, 0);
    // Releasing what is not there is ignored; looking it up is fatal.
    VM_Remove_Function(a);
    // A number outside the table is accepted in silence when releasing, unlike the lookups below,
    // which raise an error for it.
    VM_Remove_Function(500);
    EXPECT_THAT(Fatal([] { VM_Get_Function(1); }), ::testing::EndsWith(" Error: Unknown user defined function."));
    EXPECT_THAT(Fatal([] { VM_Copy_Function(7); }), ::testing::EndsWith(" Error: Unknown user defined function."));
}

TEST_F(Machine, ReleasingAProgramReleasesTheFunctionsItCalls) {
    const FunctionID g = Add_Program({VM_Instruction(OP_RTS, 0, 0, 0)}, "g");
    // h calls g twice and owns a reference for each call.
    VM_Copy_Function(g);
    VM_Copy_Function(g);
    const FunctionID h = Add_Program(
        {VM_Instruction(OP_CALL, 0, 0, g), VM_Instruction(OP_CALL, 0, 0, g), VM_Instruction(OP_RTS, 0, 0, 0)}, "h");
    EXPECT_EQ(VM_Get_Function(g)->Reference_Count, 3);
    EXPECT_EQ(VM_Run_Function(h), 0.0);
    FunctionEntry* entry = VM_Copy_Function(h);
    EXPECT_EQ(entry->Reference_Count, 2);
    VM_Remove_Function(h);
    // h still had a second reference, so the first release lowers its count and leaves its
    // program, and thereby g's references, in place.
    EXPECT_EQ(VM_Get_Function(g)->Reference_Count, 3);
    VM_Remove_Function(h);
    // With h gone, each of its two call words has given back one reference, leaving the one from
    // Add_Program: 3 - 2 = 1.
    EXPECT_EQ(VM_Get_Function(g)->Reference_Count, 1);

    // Private data goes with its entry, through its destroy function or as a
    // plain block.
    Destroyed = 0;
    CompiledFunction with_data = {};
    with_data.Program = static_cast<uint32_t*>(VYR_MALLOC(sizeof(uint32_t), "fn: program"));
    with_data.Program[0] = VM_Instruction(OP_RTS, 0, 0, 0);
    with_data.Program_Size = 1;
    with_data.Private_Data = VYR_MALLOC(8, "private data");
    with_data.Private_Destroy = Count_Destroy;
    const FunctionID p = VM_Add_Function(&with_data);
    // The first entry now owns the earlier blocks. The structure is reused for a second function,
    // so it needs a new data block and a new program; sharing them would free them twice.
    with_data.Private_Data = VYR_MALLOC(8, "private data");
    with_data.Private_Destroy = nullptr;
    with_data.Program = static_cast<uint32_t*>(VYR_MALLOC(sizeof(uint32_t), "fn: program"));
    with_data.Program[0] = VM_Instruction(OP_RTS, 0, 0, 0);
    VM_Add_Function(&with_data);
    VM_Remove_Function(p);
    EXPECT_EQ(Destroyed, 1);
    // The other one, still live, goes at VM_Terminate (LeakSanitizer checks).
}

TEST(Machine_Lifecycle, TerminateWithoutInitDoesNothing) {
    // Uses no fixture, because the machine has to be stopped at this point. Calling twice shows
    // that stopping an already stopped machine is harmless.
    VM_Terminate();
    VM_Terminate();
    EXPECT_EQ(VM_Current_Context, nullptr);
    EXPECT_EQ(VM_Function_Table, nullptr);
    VM_Init();
    EXPECT_NE(VM_Current_Context, nullptr);
    // The two initial constants are 0.0 and 1.0, which every start puts back.
    EXPECT_EQ(VM_Constant_Count, 2u);
    Add_Program({VM_Instruction(OP_RTS, 0, 0, 0)});
    // A second start frees the first frame's state.
    VM_Init();
    EXPECT_EQ(VM_Function_Count, 0u);
    EXPECT_EQ(VM_Constant_Count, 2u);
    VM_Terminate();
    // Stopping leaves null pointers behind instead of dangling ones, so a later start or stop can
    // tell that nothing is allocated.
    EXPECT_EQ(VM_Current_Context, nullptr);
    EXPECT_EQ(VM_Context_List, nullptr);
    EXPECT_EQ(VM_Constants, nullptr);
}
