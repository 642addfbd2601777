// The machine's steps against a plain run of the instruction words
// (tests/functions/word_machine.h): random programs over every operation,
// register and frame slot, with branches, subroutines and calls, and
// functions compiled from random expressions that call declared functions,
// must give the same result bits, leave the same data stack and stop with
// the same fatal errors. Also what the translation saves on the programs
// the compiler makes.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "functions/fnsteps.h"
#include "functions/function_test_support.h"
#include "functions/word_machine.h"
#include "render/statistics.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"

namespace {

using vm_test::Word_Machine;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The same value, bit for bit; every NaN is the same value: which NaN an
// operation on two NaNs gives (the sign and payload of the first operand)
// depends on the order in which the C++ compiler puts the operands of + and
// *, which it may swap in either machine.
bool Same_Bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs the function on the plain machine and on the steps from the same
// data stack; both must agree in everything they leave. Returns whether
// the run ended without a fatal error.
bool Runs_Agree(FunctionID function, const std::string& what) {
    Word_Machine words;
    double expected = 0.0, got = 0.0;
    const std::string expected_fatal = vyr_test::Fatal_Text_Of([&] { expected = words.Run(function); });
    const uint64_t runs = Stats[STAT_FUNCTION_VM_CALLS];
    const std::string fatal = vyr_test::Fatal_Text_Of([&] { got = VM_Run_Function(function); });
    EXPECT_EQ(Stats[STAT_FUNCTION_VM_CALLS], runs + 1) << what;
    EXPECT_EQ(fatal, expected_fatal) << what;
    if (fatal != expected_fatal || fatal != "(no fatal error)") return false;
    EXPECT_TRUE(Same_Bits(got, expected)) << what << ": " << got << " instead of " << expected;
    const FunctionContext* context = VM_Current_Context;
    EXPECT_EQ(context->Capacity, words.Stack().size()) << what;
    if (context->Capacity != words.Stack().size()) return true;
    for (uint32_t slot = 0; slot < context->Capacity; slot++) {
        if (!Same_Bits(context->Data_Stack[slot], words.Stack()[slot])) {
            ADD_FAILURE() << what << ": slot " << slot << " holds " << context->Data_Stack[slot] << " instead of "
                          << words.Stack()[slot];
            break;
        }
    }
    return true;
}

FunctionID Add_Program(const std::vector<uint32_t>& words, const char* name) {
    CompiledFunction f = {};
    f.Program = static_cast<uint32_t*>(VYR_MALLOC(static_cast<int>(words.size() * sizeof(uint32_t)), "fn: program"));
    std::memcpy(f.Program, words.data(), words.size() * sizeof(uint32_t));
    f.Program_Size = static_cast<uint32_t>(words.size());
    f.Name = mem_strdup(name);
    f.File_Name = mem_strdup("random.vyr");
    return VM_Add_Function(&f);
}

// ---------------------------------------------------------------------------
// Random programs

const double Pool_Values[] = {0.0, -0.0, 1.0, -1.0, 2.5, -0.5, 3.0, 0.25, 7.0, 1e-300, 1e300, NaN, Inf, -Inf};

// Writes random programs: operations of every kind on random registers,
// frame slots below 32 (a frame of 42; a capture of the registers and the
// flag into slots 32 to 41 before the final return), branches and jumps
// forward only, so that every run ends, subroutines after the return, and
// calls of the callees written before.
class Program_Writer {
public:
    explicit Program_Writer(uint32_t seed) : random_(seed) {}

    std::vector<uint32_t> Main(const std::vector<FunctionID>& callees) { return Write(callees, false); }
    std::vector<uint32_t> Callee(const std::vector<FunctionID>& callees) { return Write(callees, true); }

private:
    static constexpr uint32_t FRAME = 42, CAPTURE = 32;

    unsigned Pick(unsigned n) { return static_cast<unsigned>(random_() % n); }
    unsigned Register() { return Pick(8); }
    uint32_t Constant() { return VM_Add_Constant(Pool_Values[Pick(sizeof Pool_Values / sizeof Pool_Values[0])]); }
    void Op(uint32_t operation, uint32_t rs, uint32_t rd, uint32_t k = 0) {
        words_.push_back(VM_Instruction(operation, rs, rd, k));
    }
    // A branch, jump or jsr whose target is set when the body is done.
    void Forward(uint32_t operation, uint32_t distance) {
        forwards_.push_back({static_cast<uint32_t>(words_.size()), distance});
        Op(operation, 0, 0, 0);
    }

    void Body_Word(const std::vector<FunctionID>& callees, bool callee, uint32_t slots) {
        static const uint32_t binary[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_MOVE, OP_MOVE, OP_MOVE,
                                          OP_CMP, OP_NEG, OP_ABS};
        static const uint32_t immediate[] = {OP_ADDI, OP_SUBI, OP_MULI, OP_DIVI, OP_MODI, OP_CMPI};
        static const uint32_t set[] = {OP_SEQ, OP_SNE, OP_SLT, OP_SLE, OP_SGT, OP_SGE, OP_TEQ, OP_TNE};
        static const uint32_t branches[] = {OP_BEQ, OP_BNE, OP_BLT, OP_BLE, OP_BGT, OP_BGE};
        static const uint32_t faults[] = {OP_XEQ, OP_XNE, OP_XLT, OP_XLE, OP_XGT, OP_XGE, OP_XDZ};
        const unsigned kind = Pick(100);
        if (kind < 28) {
            Op(binary[Pick(sizeof binary / sizeof binary[0])], Register(), Register());
        } else if (kind < 38) {
            Op(immediate[Pick(sizeof immediate / sizeof immediate[0])], 0, Register(), Constant());
        } else if (kind < 47) {
            Op(OP_LOADI, 0, Register(), Constant());
        } else if (kind < 51) {
            Op(set[Pick(8)], 0, Register());
        } else if (kind < 58) {
            Op(OP_LOAD, VM_MODE_FRAME, Register(), Pick(slots));
        } else if (kind < 65) {
            Op(OP_STORE, VM_MODE_FRAME, Register(), Pick(slots));
        } else if (kind < 70) {
            Forward(branches[Pick(6)], 1 + Pick(6));
        } else if (kind < 74) {
            // A branch over one move, as max and min compile.
            Forward(branches[Pick(6)], 2);
            Op(OP_MOVE, Register(), Register());
        } else if (kind < 75) {
            Forward(OP_JMP, 1 + Pick(4));
        } else if (kind < 79) {
            Op(OP_SYS1, 0, 0, Pick(21));  // rows 19 and 20 are beyond the table
        } else if (kind < 81) {
            Op(OP_SYS2, 0, 0, Pick(5));
        } else if (kind < 82) {
            Op(faults[Pick(7)], 0, Register());
        } else if (kind < 84) {
            // Codes without an operation.
            static const uint32_t none[] = {0x278, 0x2C0, 0x2D5, 0x304, 0x341, 0x36F, 0x375, 0x3B9, 0x3CB, OP_NOP,
                                            0x7FF, 0xFFF};
            words_.push_back(Pick(1000) * 4096u + none[Pick(sizeof none / sizeof none[0])]);
        } else if (kind < 86) {
            // The distance from the origin of three slots.
            const uint32_t at = 8 + Pick(8);
            for (uint32_t i = 0; i < 3; i++) Op(OP_STORE, VM_MODE_FRAME, Register(), at + i);
            Op(OP_PUSH, 0, 0, at);
            Op(OP_TRAP, 0, 0, 57);
            Op(OP_POP, 0, 0, at);
        } else if (kind < 88 && !callee) {
            jsrs_.push_back(static_cast<uint32_t>(words_.size()));
            Op(OP_JSR, 0, 0, 0);
        } else if (kind < 89) {
            // The frame moved on its own, back before the end; now and then
            // past either end of the stack, which stops the run (any frame
            // slot read or written stays inside the stack).
            const unsigned shape = Pick(20);
            if (shape == 0) {
                Op(OP_PUSH, 0, 0, 5000);
            } else if (shape == 1) {
                Op(OP_POP, 0, 0, 5000);
            } else if (pops_.size() < 3) {
                pops_.push_back(Pick(12));
                Op(OP_PUSH, 0, 0, pops_.back());
            } else {
                Op(OP_POP, 0, 0, pops_.back());
                pops_.pop_back();
            }
        } else if (kind < 95 && !callees.empty()) {
            const FunctionID target = callees[Pick(static_cast<unsigned>(callees.size()))];
            const uint32_t at = 8 + Pick(8);
            for (uint32_t i = 0, n = Pick(4); i < n; i++) Op(OP_STORE, VM_MODE_FRAME, Register(), at + i);
            const unsigned shape = Pick(10);
            if (shape != 0) Op(OP_PUSH, 0, 0, at);
            if (shape == 1) Op(OP_MOVE, Register(), Register());  // a push apart from its call
            Op(OP_CALL, 0, 0, target);
            if (shape == 2) Op(OP_ADD, Register(), Register());  // a pop apart from its call
            if (shape != 0) Op(OP_POP, 0, 0, at);
        } else {
            Op(binary[Pick(sizeof binary / sizeof binary[0])], Register(), Register());
        }
    }

    std::vector<uint32_t> Write(const std::vector<FunctionID>& callees, bool callee) {
        words_.clear();
        forwards_.clear();
        jsrs_.clear();
        pops_.clear();
        const uint32_t slots = callee ? 16 : CAPTURE;
        // Mostly the frame, sometimes room for the callees' frames too, a
        // frame beyond the first stack or beyond any stack.
        static const uint32_t grows[] = {FRAME, FRAME, FRAME, FRAME, 120, 120, 300, 1048575};
        const uint32_t grow = Pick(30) == 0 ? grows[6 + Pick(2)] : grows[Pick(6)];
        if (Pick(10) != 0) Op(OP_GROW, 0, 0, grow);
        const unsigned count = 5 + Pick(callee ? 20 : 50);
        for (unsigned i = 0; i < count; i++) Body_Word(callees, callee, slots);
        for (; !pops_.empty(); pops_.pop_back()) Op(OP_POP, 0, 0, pops_.back());
        // A callee may return early, which keeps it a call.
        if (callee && Pick(8) == 0) Op(OP_RTS, 0, 0);
        const uint32_t end = static_cast<uint32_t>(words_.size());
        if (!callee) {
            for (uint32_t r = 0; r < 8; r++) Op(OP_STORE, VM_MODE_FRAME, r, CAPTURE + r);
            Op(OP_SEQ, 0, 0);
            Op(OP_STORE, VM_MODE_FRAME, 0, CAPTURE + 8);
            Op(OP_SLT, 0, 0);
            Op(OP_STORE, VM_MODE_FRAME, 0, CAPTURE + 9);
        }
        Op(OP_RTS, 0, 0);
        for (const auto& forward : forwards_) {
            const uint32_t target = std::min(forward.first + forward.second, end);
            words_[forward.first] += target * 4096u;
        }
        // Subroutines after the return: a few operations each, then rts.
        for (uint32_t jsr : jsrs_) {
            words_[jsr] += static_cast<uint32_t>(words_.size()) * 4096u;
            for (unsigned i = 0, n = 1 + Pick(4); i < n; i++) {
                Op(OP_ADD + 0x40 * Pick(3), Register(), Register());
            }
            Op(OP_RTS, 0, 0);
        }
        return words_;
    }

    std::mt19937 random_;
    std::vector<uint32_t> words_;
    std::vector<std::pair<uint32_t, uint32_t>> forwards_;  // word, distance
    std::vector<uint32_t> jsrs_;
    std::vector<uint32_t> pops_;  // the pushes still to be popped
};

class Steps : public ::testing::Test {
protected:
    void SetUp() override { VM_Init(); }
    void TearDown() override { VM_Terminate(); }
};

TEST_F(Steps, RandomProgramsRunAsTheirWords) {
    const int rounds = vyr_test::Fuzz_Iterations(400);
    std::mt19937 filling(99);
    int completed = 0;
    for (int round = 0; round < rounds; round++) {
        Program_Writer writer(static_cast<uint32_t>(round) * 2654435761u + 17u);
        std::vector<FunctionID> callees;
        for (int i = 0, n = static_cast<int>(filling() % 4); i < n; i++) {
            callees.push_back(Add_Program(writer.Callee(callees), i % 2 ? "g" : ""));
        }
        const FunctionID main = Add_Program(writer.Main(callees), "f");
        for (int run = 0; run < 3; run++) {
            for (unsigned slot = 0; slot < 64; slot++) {
                const double value = filling() % 3 == 0 ? Pool_Values[filling() % (sizeof Pool_Values / sizeof Pool_Values[0])]
                                                        : static_cast<double>(static_cast<int>(filling() % 2001) - 1000) / 64.0;
                VM_Set_Local(slot, value);
            }
            completed += Runs_Agree(main, "round " + std::to_string(round) + " run " + std::to_string(run));
        }
        if (HasFailure()) break;
    }
    // Most programs run to their end (the others stop at a test that fails).
    EXPECT_GT(completed, rounds);
}

// Calls run in place keep the machine's limits: the depth a call counts
// (1023 nested calls run, the 1024th is refused, also when it is the call
// of a function run in place or of a declared internal function), the
// stack's end for a callee's frame, and pushes and pops past the stack's
// ends, with the same messages as the words give.
TEST_F(Steps, CallsRunInPlaceKeepTheLimits) {
    auto word = [](uint32_t operation, uint32_t rs, uint32_t rd, uint32_t k) {
        return VM_Instruction(operation, rs, rd, k);
    };
    // h(a) = a + 1 and r = internal(57) run in place; g grows past the end.
    const FunctionID h = Add_Program({word(OP_GROW, 0, 0, 1), word(OP_LOAD, VM_MODE_FRAME, 0, 0),
                                      word(OP_ADDI, 0, 0, VM_Add_Constant(1.0)), word(OP_RTS, 0, 0, 0)},
                                     "h");
    const FunctionID r = Add_Program({word(OP_TRAP, 0, 0, 57), word(OP_RTS, 0, 0, 0)}, "r");
    const FunctionID g = Add_Program({word(OP_GROW, 0, 0, 1048570), word(OP_RTS, 0, 0, 0)}, "g");
    // f(n): n <= 0 calls the callee with its frame at slot 1 and returns,
    // else calls f(n - 1); every level is a call that counts.
    for (const FunctionID callee : {h, r, g}) {
        const FunctionID self = VM_Function_Count;
        const uint32_t words[] = {
            word(OP_GROW, 0, 0, 6),
            word(OP_LOAD, VM_MODE_FRAME, 0, 0),
            word(OP_CMPI, 0, 0, VM_Add_Constant(0.0)),
            word(OP_BLE, 0, 0, 11),
            word(OP_SUBI, 0, 0, VM_Add_Constant(1.0)),
            word(OP_STORE, VM_MODE_FRAME, 0, 1),
            word(OP_PUSH, 0, 0, 1),
            word(OP_CALL, 0, 0, self),
            word(OP_POP, 0, 0, 1),
            word(OP_RTS, 0, 0, 0),
            word(OP_NOP, 0, 0, 0),
            word(OP_STORE, VM_MODE_FRAME, 0, 1),  // 11: the callee's three parameters
            word(OP_STORE, VM_MODE_FRAME, 0, 2),
            word(OP_STORE, VM_MODE_FRAME, 0, 3),
            word(OP_PUSH, 0, 0, 1),
            word(OP_CALL, 0, 0, callee),
            word(OP_POP, 0, 0, 1),
            word(OP_RTS, 0, 0, 0),
        };
        ASSERT_EQ(Add_Program(std::vector<uint32_t>(std::begin(words), std::end(words)), "f"), self);
        for (const double levels : {0.0, 5.0, 1021.0, 1022.0, 1023.0}) {
            VM_Set_Local(0, levels);
            // g's frame ends past the stack's end from 4 levels down.
            const bool completes = levels < 1023.0 && (callee != g || levels < 4.0);
            EXPECT_EQ(Runs_Agree(self, "callee " + std::to_string(callee) + " below " + std::to_string(levels) +
                                           " levels"),
                      completes);
        }
    }
    // Pushes and pops past either end of a stack of 256, around a call run
    // in place.
    FunctionContext* const previous = VM_Current_Context;
    for (const uint32_t push : {0u, 255u, 256u, 5000u}) {
        for (const uint32_t pop : {0u, 1u, 256u, 5000u}) {
            VM_Set_Context(VM_New_Context());
            const FunctionID f = Add_Program({word(OP_GROW, 0, 0, 4), word(OP_PUSH, 0, 0, push),
                                              word(OP_CALL, 0, 0, h), word(OP_POP, 0, 0, pop),
                                              word(OP_RTS, 0, 0, 0)},
                                             "p");
            EXPECT_EQ(Runs_Agree(f, "push " + std::to_string(push) + " pop " + std::to_string(pop)),
                      push < 256 && pop <= push)
                << "push " << push << " pop " << pop;
        }
    }
    VM_Set_Context(previous);
}

// ---------------------------------------------------------------------------
// Compiled functions

// Random bodies over x, y, z and the parameters in scope, the operators,
// built-ins, sum, prod, select, and calls of the declared functions.
class Body_Writer {
public:
    explicit Body_Writer(uint32_t seed) : random_(seed) {}
    // The names in scope and the functions that may be called, with their
    // parameter counts.
    std::string Expression(int depth, const std::vector<std::string>& names,
                           const std::vector<std::pair<std::string, int>>& functions) {
        names_ = names;
        functions_ = functions;
        return Sum(depth);
    }

private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    template <class T>
    const T& Pick_Of(const std::vector<T>& items) {
        return items[static_cast<size_t>(Pick(static_cast<int>(items.size())))];
    }
    std::string Sum(int depth) {
        static const std::vector<std::string> operators = {"+", "-", "*", "/", "<", "<=", ">", ">=", "=", "!=",
                                                           "&", "|", "+", "-", "*", "*", "+", "-", "*"};
        std::string text = (Pick(6) == 0 ? "-" : "") + Factor(depth);
        for (int i = 0, n = Pick(4); i < n; i++) text += " " + Pick_Of(operators) + " " + Factor(depth);
        return text;
    }
    std::string Arguments(int count, int depth) {
        std::string text;
        for (int i = 0; i < count; i++) text += (i ? ", " : "") + Sum(depth - 1);
        return text;
    }
    std::string Factor(int depth) {
        static const std::vector<std::string> constants = {"1", "2", "3", "4", "0.5", "2.5", "1.5", "0.17",
                                                           "1", "2", "3", "0"};
        static const std::vector<std::string> unary = {"sin", "cos", "sqrt", "abs", "sqr", "exp", "floor", "int",
                                                       "atan", "tanh", "radians", "ln"};
        static const std::vector<std::string> binary = {"atan2", "mod", "div"};
        const int kind = depth <= 0 ? Pick(2) : Pick(14);
        switch (kind) {
            case 0: return Pick_Of(constants);
            case 1: return Pick_Of(names_);
            case 2: return "(" + Sum(depth - 1) + ")";
            case 3: return Pick_Of(unary) + "(" + Sum(depth - 1) + ")";
            case 4: return Pick_Of(binary) + "(" + Arguments(2, depth) + ")";
            case 5: return "pow(" + Sum(depth - 1) + ", " + (Pick(2) ? Pick_Of(constants) : Sum(depth - 1)) + ")";
            case 6: return std::string(Pick(2) ? "max(" : "min(") + Arguments(2 + Pick(3), depth) + ")";
            case 7: return "select(" + Arguments(3 + Pick(2), depth) + ")";
            case 8: {
                const std::string name = "i" + std::to_string(loop_);
                loop_++;
                names_.push_back(name);
                const std::string body = Sum(depth - 1);
                names_.pop_back();
                loop_--;
                return std::string(Pick(2) ? "sum(" : "prod(") + name + ", " + std::to_string(Pick(3)) + ", " +
                       std::to_string(Pick(4) - 1) + ", " + body + ")";
            }
            case 9: case 10: case 11: {
                if (functions_.empty()) return Pick_Of(names_);
                const auto& function = Pick_Of(functions_);
                return function.first + "(" + Arguments(function.second, depth) + ")";
            }
            default: return Pick_Of(constants) + " * " + Pick_Of(names_);
        }
    }

    std::mt19937 random_;
    std::vector<std::string> names_;
    std::vector<std::pair<std::string, int>> functions_;
    int loop_ = 0;
};

class Compiled_Steps : public vyr_test::FunctionTest {};

TEST_F(Compiled_Steps, FunctionsCallingDeclaredOnesRunAsTheirWords) {
    const int rounds = vyr_test::Fuzz_Iterations(150);
    std::mt19937 points(5);
    std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
    int compared = 0;
    for (int round = 0; round < rounds; round++) {
        Body_Writer writer(static_cast<uint32_t>(round) * 2246822519u + 3u);
        // Parameters named x and y take r2 and r3; the others live in the
        // frame; internal(57) is the distance from the origin.
        std::vector<std::pair<std::string, int>> functions = {{"R", 3}};
        std::string text = "#declare R = function { internal(57) }\n";
        text += "#declare F1 = function(a, b) { " + writer.Expression(2, {"a", "b", "x"}, functions) + " }\n";
        functions.push_back({"F1", 2});
        text += "#declare F2 = function(x, q) { " + writer.Expression(2, {"x", "q", "y"}, functions) + " }\n";
        functions.push_back({"F2", 2});
        text += "#declare F3 = function { " + writer.Expression(3, {"x", "y", "z"}, functions) + " }\n";
        functions.push_back({"F3", 3});
        text += "#declare Top = function { " + writer.Expression(3, {"x", "y", "z"}, functions) + " }\n";
        const std::string fatal = Run_Directives(text);
        // Folding may meet ln(0) or a division by a constant 0.
        if (fatal != "(no fatal error)") {
            EXPECT_TRUE(fatal.find("Domain error") != std::string::npos ||
                        fatal.find("Division by zero.") != std::string::npos)
                << text << fatal;
            Close_Tokenizer();
            continue;
        }
        // A fatal error while parsing closes the scene and its symbols: the
        // runs hold references of their own.
        const char* const names[] = {"F1", "F2", "F3", "Top"};
        FunctionID numbers[4];
        for (int i = 0; i < 4; i++) VM_Copy_Function(numbers[i] = Number_Of(names[i]));
        for (int i = 0; i < 4; i++) {
            for (int p = 0; p < 6; p++) {
                for (unsigned slot = 0; slot < 3; slot++) VM_Set_Local(slot, p == 0 ? 0.0 : coordinate(points));
                compared += Runs_Agree(numbers[i], text + names[i] + " at point " + std::to_string(p));
            }
        }
        Close_Tokenizer();
        for (FunctionID number : numbers) VM_Remove_Function(number);
        if (HasFailure()) break;
    }
    // Most runs end without a fatal error (a division by zero or a
    // logarithm out of its domain stops the others, the same in both).
    EXPECT_GT(compared, rounds * 6);
}

// The sphere's distance: 36 words, whose moves go; the run makes its frame,
// reads the three parameters in one step, squares x, squares y and z each
// with its addition, takes the root and subtracts, no more.
TEST_F(Compiled_Steps, MovesAndParameterLoadsTakeNoSteps) {
    EXPECT_EQ(Run_Directives("#declare S = function { sqrt(x*x + y*y + z*z) - 1 }\n"), "(no fatal error)");
    const FunctionEntry* entry = VM_Get_Function(Number_Of("S"));
    EXPECT_EQ(entry->Function.Program_Size, 36u);
    uint32_t before_return = 0;
    while (entry->Steps[before_return].Code != STEP_RTS_MAPPED + STEP_A_FROM_ACCUMULATOR) before_return++;
    EXPECT_EQ(before_return, 7u);
    VM_Set_Local(0, 3.0);
    VM_Set_Local(1, 4.0);
    VM_Set_Local(2, 12.0);
    EXPECT_EQ(VM_Run_Function(Number_Of("S")), 12.0);
}

}  // namespace
