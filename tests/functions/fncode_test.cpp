// The function compiler and the declarations: the program words of the
// register plan, the folding visible in programs, values of the built-ins,
// calls, sum, prod and select, the compile-time errors, the references
// programs and cells hold, and random expressions against a separate
// tree-walking evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "functions/function_test_support.h"
#include "shell/rendctrl.h"

namespace {

using vyr_test::FunctionTest;
using vyr_test::Words;

// Compiles small function texts and checks the resulting program words, constants, messages and
// values. Block keeps every cell it gets in cells_, so a compiled function stays referenced, and
// its number usable, until the test ends.
class Compiler : public FunctionTest {
protected:
    // The references go back here because a derived destructor's body runs before the base
    // fixture's destructor, while what the base class set up is still there.
    ~Compiler() override {
        for (FunctionID* cell : cells_) Release_Function_ID(cell);
    }
    // Declares the text's functions and compiles "{ body }" after them; the
    // number of the block's function.
    FunctionID Block(const std::string& body, const std::string& declarations = "") {
        Open(declarations + " {" + body + "}");
        FunctionID number = 0;
        // number is read only after a successful parse. On a fatal error it stays 0, which is also
        // the number of a real function, so the value returned after the failed expectation below
        // means nothing.
        const std::string fatal = Fatal([&] {
            cells_.push_back(Parse_Function_Block());
            number = *cells_.back();
        });
        EXPECT_EQ(fatal, "(no fatal error)") << body;
        return number;
    }
    // Runs the block at x = y = z = 0. A body such as "x+2" therefore has the known value 2 but
    // cannot be folded at compile time, which makes it test the run-time words, while "1+2" tests
    // the folding.
    double Value(const std::string& body, const std::string& declarations = "") {
        const FunctionID number = Block(body, declarations);
        return Call(number, {0, 0, 0});
    }
    // The fatal text of the declarations, "Parse Error: " taken off.
    std::string Refusal(const std::string& text) {
        // Text without the prefix is returned whole, so a declaration that compiles by mistake
        // shows up as "(no fatal error)" in the failed comparison.
        const std::string fatal = Run_Directives(text);
        const std::string prefix = "Parse Error: ";
        return fatal.compare(0, prefix.size(), prefix) == 0 ? fatal.substr(prefix.size()) : fatal;
    }
    static int Count_Code(const std::vector<uint32_t>& program, uint32_t code) {
        int count = 0;
        // The comparison adds 1 or 0. Codes are matched with their register included: OP_ADDI + 5
        // counts additions to r5 alone.
        for (uint32_t word : program) count += VM_Code_Of(word) == code;
        return count;
    }
    // The constants of the immediate words (code given) in program order.
    static std::vector<double> Immediates(const std::vector<uint32_t>& program, uint32_t code) {
        std::vector<double> values;
        for (uint32_t word : program)
            if (VM_Code_Of(word) == code) values.push_back(VM_Constants[VM_Operand_Of(word)]);
        return values;
    }
    std::vector<FunctionID*> cells_;
};

TEST_F(Compiler, ProgramsOfTheRegisterPlan) {
    ASSERT_EQ(Run_Directives("#declare F=function(x,y){x*y+2}"), "(no fatal error)");
    // A word is an operand times 4096 plus a code in the low twelve bits: 0x23C8 is operand 2 with
    // code 0x3C8, the word that grows the frame. The list pins the exact sequence, so a change to
    // register use or word order shows here even when the values stay right.
    EXPECT_EQ(Program_Of(Number_Of("F")),
              Words({0x23C8, 0x02CA, 0x12CB, 0x026C, 0x016E, 0x0150, 0x0145, 0x0158, 0x0085, 0x0168, 0x0175,
                     0x0145, 0x2245, 0x0168, 0x03C2}));
    EXPECT_EQ(Function_Of(Number_Of("F")).Parameter_Count, 2);
    Close_Tokenizer();

    ASSERT_EQ(Run_Directives("#declare g=function(b){b}\n#declare h=function(a){g(a+1)}"), "(no fatal error)");
    // The number is looked up rather than written down because it is the operand of the call word
    // expected in h.
    const uint32_t g = Number_Of("g");
    // The words 0x026A, 0x026B and 0x026C stand both near the start and after the call word, since
    // the parameter registers must be set again once a call returns. F and k, whose parameters
    // include x and y, open with 0x02CA and 0x12CB; h, whose parameter is a, has 0x026A and 0x026B
    // there instead.
    EXPECT_EQ(Program_Of(Number_Of("h")),
              Words({0x33C8, 0x026A, 0x026B, 0x026C, 0x130D, 0x02C8, 0x0145, 0x1245, 0x0168, 0x2308, 0x23C9,
                     g * 4096 + 0x3C3, 0x23CA, 0x12CD, 0x026A, 0x026B, 0x026C, 0x03C2}));
    // A body without a parameter list is a function of x, y and z.
    ASSERT_EQ(Run_Directives("#declare k=function{y}"), "(no fatal error)");
    const CompiledFunction& k = Function_Of(Number_Of("k"));
    ASSERT_EQ(k.Parameter_Count, 3);
    EXPECT_STREQ(k.Parameter_Names[2], "z");
    EXPECT_STREQ(k.Name, "k");
    EXPECT_EQ(Program_Of(Number_Of("k")), Words({0x33C8, 0x02CA, 0x12CB, 0x22CC, 0x0158, 0x03C2}));
}

TEST_F(Compiler, FoldingSeenInPrograms) {
    // One loadi of 14 and nothing else between the parameter loads and rts.
    std::vector<uint32_t> program = Program_Of(Block("2+3*4"));
    // The six words are the frame growth, three parameter loads, the constant and the return,
    // which puts the constant at index 4. It goes straight to r0, with no detour through the chain
    // register r5.
    ASSERT_EQ(program.size(), 6u);
    EXPECT_EQ(VM_Code_Of(program[4]), OP_LOADI + 0u);
    EXPECT_EQ(VM_Constants[VM_Operand_Of(program[4])], 14.0);

    // The trailing constants are joined as -2 + 3 = 1, so one addition of 1 is left and no
    // subtraction.
    program = Program_Of(Block("x-2+3"));
    EXPECT_EQ(Immediates(program, OP_ADDI + 5), std::vector<double>{1.0});
    EXPECT_EQ(Count_Code(program, OP_SUBI + 5), 0);

    // The constants in front of x fold to 6, but the division by x has to stay a run-time word.
    program = Program_Of(Block("2*3/x"));
    EXPECT_EQ(Immediates(program, OP_LOADI), std::vector<double>{6.0});
    EXPECT_EQ(Count_Code(program, OP_DIV + 5), 1);
    // A quotient followed by a product is not merged into x * 1.5: the division becomes a product
    // with 1/2 and the 3 keeps its own word, in source order.
    program = Program_Of(Block("x/2*3"));
    EXPECT_EQ(Immediates(program, OP_MULI + 5), (std::vector<double>{0.5, 3.0}));

    // The parentheses keep the 3 from being folded into -3, so one negation remains in the program
    // and does its work at run time.
    program = Program_Of(Block("-(3)"));
    EXPECT_EQ(Count_Code(program, OP_NEG + 5), 1);
    EXPECT_EQ(Call(Block("-(3)"), {0, 0, 0}), -3.0);

    // Neutral constants give no word; a constant zero power is 1 with a warning.
    EXPECT_EQ(Program_Of(Block("x*1")), Program_Of(Block("x/1")));
    EXPECT_EQ(Program_Of(Block("x+0-0")), Program_Of(Block("x+0")));
    Mark();
    EXPECT_EQ(Value("pow(x, 0)"), 1.0);
    EXPECT_TRUE(Warned("Zero power optimised to constant 1.0!"));
    EXPECT_EQ(Immediates(Program_Of(Block("x/4")), OP_MULI + 5), std::vector<double>{0.25});
}

TEST_F(Compiler, ChainsOfComparisonsAndQuotientsKeepTheirOrder) {
    // Comparisons go from left to right: at 1.5, (1.5<2) is 1 and 1<3 is 1; at 2.5, (2.5<2) is 0
    // and 0<3 is 1. Had the constants been joined first, 2<3 would give 1, and x<1 would be 0 at
    // both points.
    const FunctionID less = Block("x<2<3");
    EXPECT_EQ(Call(less, {1.5, 0, 0}), 1.0);
    EXPECT_EQ(Call(less, {2.5, 0, 0}), 1.0);
    const std::string f = "#declare f = function(a) { a + 0.5 }";
    // f(1) is 1.5, so the value is 1.5/2*4 = 3. Folding 2*4 first would divide by 8 instead. The
    // next line checks the same with a constant in parentheses, where 8/2*4 must be 16 and not 1.
    EXPECT_EQ(Value("f(1)/2*4", f), 2 * 1.5);
    EXPECT_EQ(Value("(8)/2*4"), 16.0);
}

TEST_F(Compiler, BuiltinsCallsAndLoops) {
    // The cases pin the edges of each built-in: div cuts towards zero (-7/2 gives -3), an empty
    // sum is 0 and an empty prod 1, and select with three arguments gives its last one for zero as
    // well as for positive values.
    struct Case {
        const char* body;
        double value;
    } cases[] = {
        {"max(1,2,3)", 3},       {"min(3,1,2)", 1},        {"div(7,2)", 3},         {"div(-7,2)", -3},
        {"sum(i,1,3,i)", 6},     {"sum(i,1,0,i)", 0},      {"prod(i,1,0,i)", 1},    {"prod(i,1,4,i)", 24},
        {"select(0,10,20,30)", 20}, {"select(-1,10,20)", 10}, {"select(1,10,20,30)", 30},
        {"select(0,10,20)", 20}, {"mod(7,3)", 1},          {"atan2(1,0)", std::atan2(1.0, 0.0)},
        {"sqr(3)", 9},           {"abs(-2)+0", 2},         {"degrees(x+1)", 57.29577951308232},
        {"radians(x+180)", 180 * 0.017453292519943295}, {"int(x-2.5)", -2},
        {"sum(i,1,3,sum(j,1,i,j))", 10}, {"sum(x,1,2,x)", 0},  // x is the parameter register
        {"max(x+1, 1)", 1},      {"min(2, x+2)", 2},       {"1 | 0", 1},             {"2 & 0", 0},
        {"(x+1) | (x)", 1},      {"(x+1) & (x)", 0},       {"(x+2) >= 2", 1},       {"(x+2) != 2", 0},
        {"pow(x+2, 3) + pow(x+2, 0.5)", 8 + std::sqrt(2.0)},
    };
    // The comparison is exact, without a tolerance. That is why the expected values for radians
    // and pow are written as the same products and sums the program computes.
    for (const Case& c : cases) EXPECT_EQ(Value(c.body), c.value) << c.body;
}

TEST_F(Compiler, DeepChainsAndCallsKeepTheirRunningValues) {
    // Nesting of six chains: the running values of depths 3 and above wait
    // in frame slots, the first two in r6 and r7; a call at the bottom
    // saves and reloads them, and reloads x, y and z.
    const std::string g = "#declare g = function(a, b) { a*10 + b }";
    // Worked from the inside at the point below: g gives 13, y + 13 is 11, x - 55 is -53.5, z -
    // 214 is -213.25, y + 639.75 is 637.75, and x + 1275.5 is 1277. A running value lost at one
    // depth changes the result.
    const FunctionID deep = Block("x + 2*(y - 3*(z + 4*(x - 5*(y + g(x, y)))))", g);
    const double x = 1.5, y = -2.0, z = 0.75;
    const double expected = x + 2 * (y - 3 * (z + 4 * (x - 5 * (y + (x * 10 + y)))));
    EXPECT_EQ(Call(deep, {x, y, z}), expected);
}

TEST_F(Compiler, BodiesWithoutBracesLeaveTheClosingBraceToTheCaller) {
    // The text has a closing brace but no opening one, as when the caller has already read the
    // "{". The parse must stop at the "}" and leave it to be read again, which the last two lines
    // check.
    Open("x * 2 }");
    FunctionID* cell = nullptr;
    ASSERT_EQ(Fatal([&] { cell = Parse_Function_Body(); }), "(no fatal error)");
    cells_.push_back(cell);
    EXPECT_EQ(Call(*cell, {1.5, 0, 0}), 3.0);
    // No declaration gave this function a name, so the name is an empty string and not a null
    // pointer.
    EXPECT_STREQ(Function_Of(*cell).Name, "");
    Read_Token();
    EXPECT_EQ(Current_Token.Token_Class, RIGHT_CURLY_TOKEN);
}

TEST_F(Compiler, DeclarationForms) {
    // The order of the declarations matters: M calls T and P and W calls T, so both must exist by
    // then. A has its parameters without a comma, and S has a string in front of its expression.
    ASSERT_EQ(Run_Directives("#declare A = function(a b) { a+b }\n"
                             "#declare B = function { internal(78) }\n"
                             "#declare C = function(p, q) { internal(3) }\n"
                             "#declare T = function { transform { translate <1, 2, 3> } }\n"
                             "#declare P = function { pigment { rgb <0.25, 0.5, 0.75> } }\n"
                             "#declare Q = function { pattern { checker scale 2 } }\n"
                             "#declare S = function { \"ignored\" x + 1 }\n"
                             "#declare M = function { T(x, y, z).y + P(1, 2, 3).gray }\n"
                             "#declare W = T(1, 1, 1);\n"),
              "(no fatal error)");
    EXPECT_EQ(Function_Of(Number_Of("A")).Parameter_Count, 2);
    EXPECT_EQ(Call(Number_Of("A"), {2, 3}), 5.0);
    // A function made of internal(78) is just two words, the internal number as operand and the
    // return. It has no frame growth and no parameter loads.
    EXPECT_EQ(Program_Of(Number_Of("B")), Words({78 * 4096 + 0x3C6, 0x3C2}));
    EXPECT_EQ(Function_Of(Number_Of("B")).Parameter_Count, 4);
    // C names only p and q, yet its count is 8: for an internal function the written list does not
    // decide the parameter count.
    EXPECT_EQ(Function_Of(Number_Of("C")).Parameter_Count, 8);
    // Code 0x3C7 runs an internal function with several results, 0x3C6 one with a single result.
    // The same split decides the token: T becomes a vector function identifier, B a plain one.
    EXPECT_EQ(Program_Of(Number_Of("T")), Words({1 * 4096 + 0x3C7, 0x3C2}));
    EXPECT_EQ(Function_Of(Number_Of("T")).Return_Size, 3);
    // The program holds only an internal number, so the transform written in the braces has to be
    // reached through this pointer.
    EXPECT_NE(Function_Of(Number_Of("T")).Private_Data, nullptr);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "T")->Token_Id, VECTOR_FUNCTION_IDENTIFIER_TOKEN);
    // A colour has five results: red, green, blue, filter and transmit.
    EXPECT_EQ(Function_Of(Number_Of("P")).Return_Size, 5);
    EXPECT_EQ(Function_Of(Number_Of("P")).Parameter_Count, 3);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "B")->Token_Id, FUNCTION_IDENTIFIER_TOKEN);
    // A pattern function is scalar: internal 77 over a pigment holding the pattern.
    EXPECT_EQ(Program_Of(Number_Of("Q")), Words({77 * 4096 + 0x3C6, 0x3C2}));
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "Q")->Token_Id, FUNCTION_IDENTIFIER_TOKEN);
    ASSERT_NE(Function_Of(Number_Of("Q")).Private_Data, nullptr);
    EXPECT_EQ(static_cast<const Pigment*>(Function_Of(Number_Of("Q")).Private_Data)->Type, CHECKER_PATTERN);
    EXPECT_EQ(Call(Number_Of("S"), {2, 0, 0}), 3.0);
    // The members read the result slots of the call at the chain's depth
    // (two chains: r5 saved in slot 3, r6 and r7 in 4 and 5, results from
    // slot 6); gray weighs red, green and blue.
    const std::vector<uint32_t> m = Program_Of(Number_Of("M"));
    EXPECT_EQ(Count_Code(m, OP_CALL), 2);
    bool loads_y = false;
    for (uint32_t word : m) loads_y |= word == VM_Instruction(OP_LOAD, VM_MODE_FRAME, 5, 6 + 1);
    EXPECT_TRUE(loads_y);
    // The weight of red is applied in r5, where the sum grows; green and blue are weighted in r0
    // before they are added.
    EXPECT_EQ(Immediates(m, OP_MULI + 5).size(), 1u);
    EXPECT_EQ(Immediates(m, OP_MULI + 0), (std::vector<double>{0.589, 0.114}));
    // The sum is built in the program's order, red, then green, then blue. Floating-point addition
    // in another order could round differently and break the exact comparison below, where 2.0 is
    // T(0, 0, 0).y.
    double gray = 0.25 * 0.297;
    gray = gray + 0.5 * 0.589;
    gray = gray + 0.75 * 0.114;
    EXPECT_EQ(Call(Number_Of("M"), {0, 0, 0}), 2.0 + gray);
    // A scene call of a vector function gives its results as a vector.
    const Vector* w = static_cast<const Vector*>(Lookup_Symbol(GLOBAL_TABLE, "W")->Data);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "W")->Token_Id, VECTOR_IDENTIFIER_TOKEN);
    // The translation by <1, 2, 3> moves the point <1, 1, 1> to <2, 3, 4>.
    EXPECT_EQ(w->x, 2.0);
    EXPECT_EQ(w->y, 3.0);
    EXPECT_EQ(w->z, 4.0);
    // A spline function: as many results as the spline has terms, read
    // through members in functions and as a vector in the scene.
    ASSERT_EQ(Run_Directives("#declare Sp = function { spline { linear_spline 0, <0, 2, 4>, 1, <1, 4, 8> } }\n"
                             "#declare Half = function { Sp(x).y + Sp(x).z }\n"
                             "#declare At = Sp(0.5);\n"),
              "(no fatal error)");
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "Sp")->Token_Id, VECTOR_FUNCTION_IDENTIFIER_TOKEN);
    EXPECT_EQ(Function_Of(Number_Of("Sp")).Return_Size, 3);
    // A spline function takes one parameter, the position along the spline, unlike other functions
    // without a list, which take x, y and z.
    EXPECT_EQ(Function_Of(Number_Of("Sp")).Parameter_Count, 1);
    EXPECT_EQ(Program_Of(Number_Of("Sp")), Words({2 * 4096 + 0x3C7, 0x3C2}));
    EXPECT_TRUE(Experimental_Features & EF_SPLINE);
    // Position 0.5 lies halfway between <0, 2, 4> and <1, 4, 8>, which gives <0.5, 3, 6>; Half
    // adds the last two.
    EXPECT_EQ(Call(Number_Of("Half"), {0.5, 0, 0}), 3.0 + 6.0);
    const Vector* at = static_cast<const Vector*>(Lookup_Symbol(GLOBAL_TABLE, "At")->Data);
    EXPECT_EQ(at->x, 0.5);
    EXPECT_EQ(at->y, 3.0);
    EXPECT_EQ(at->z, 6.0);
    // A caller of a two-term spline has the frame of five result slots
    // (R = 5 at one chain: r5 and r6 saved in 3 and 4), so .transmit reads
    // a slot of its own frame: grow 10, not D + n = 8.
    ASSERT_EQ(Run_Directives("#declare S2 = function { spline { 0, <1, 2>, 1, <3, 4> } }\n"
                             "#declare Far = function { S2(x).transmit }\n"),
              "(no fatal error)");
    EXPECT_EQ(Function_Of(Number_Of("S2")).Return_Size, 2);
    EXPECT_EQ(Program_Of(Number_Of("Far"))[0], 10u * 4096 + 0x3C8);
    // After #undef a function may be declared again.
    ASSERT_EQ(Run_Directives("#declare F = function { x }\n#undef F\n#declare F = function(a) { a * 3 }"),
              "(no fatal error)");
    EXPECT_EQ(Call(Number_Of("F"), {2}), 6.0);
}

TEST_F(Compiler, CompileTimeErrors) {
    // Builds the names p0 to p56, that is 57 in all. 56 are accepted, so p56 is met where the
    // closing parenthesis should be. The string must stay alive and unchanged during the test
    // because the last case keeps a pointer to its characters.
    std::string Fifty_Seven_Parameters = "#declare F = function(p0";
    for (int i = 1; i < 57; i++) Fifty_Seven_Parameters += ", p" + std::to_string(i);
    Fifty_Seven_Parameters += ") { p0 }";
    struct Case {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"#declare F = function{x/0}", "Division by zero."},
        {"#declare F = function(){1}", "Expected 'parameter identifier', ) found instead"},
        {"#declare F = function(x, 1){1}", "Expected 'parameter identifier', float function 'float constant' found instead"},
        {"#declare F = function{internal(79)}", "Function 'internal(79)' does not exist."},
        {"#declare F = function{internal(-1)}", "Expected 'internal function identifier', - found instead"},
        {"#declare F = function{internal(4e9)}", "Function 'internal(2147483647)' does not exist."},
        {"#declare F = function{pow(x)}", "Invalid number of parameters for 'pow': Two parameters expected!"},
        {"#declare F = function{ln(0)}", "Domain error in 'ln'."},
        {"#declare F = function(x){pigment{rgb 1}}", "Function parameters for pigment functions are not allowed."},
        {"#declare F = function(x){transform{scale 2}}",
         "Function parameters for transform functions are not allowed."},
        {"#declare F = function(x){spline{linear_spline 0, <1,2,3>}}",
         "Function parameters for spline functions are not allowed."},
        {"#declare F = function(x){pattern{checker}}", "Function parameters for pattern functions are not allowed."},
        {"#declare G=function(a,b){a+b}\n#declare F=function{G(1,2,3)}",
         "Invalid number of parameters: 3 supplied, 2 required!"},
        {"#declare F = function{sin(1, x)}", "Invalid number of parameters for 'sin': Only one parameter expected!"},
        {"#declare F = function{mod(x)}", "Invalid number of parameters for 'mod': Two parameters expected!"},
        {"#declare F = function{atan2(x, y, z)}",
         "Invalid number of parameters for 'atan2': Only two parameters expected!"},
        {"#declare F = function{max(x)}", "Invalid number of parameters for 'max': At least two parameters expected!"},
        {"#declare F = function{sum(i, 1, 2)}", "Invalid number of parameters: Four parameters expected!"},
        {"#declare F = function{prod(i, 1, 2, 3, 4)}", "Invalid number of parameters: Only four parameters expected!"},
        {"#declare F = function{sum(2*i, 1, 2, i)}", "Local variable name expected!"},
        {"#declare F = function{select(x, 1)}", "Invalid number of parameters: Three or four parameters expected!"},
        {"#declare F = function{select(x, 1, 2, 3, 4)}",
         "Invalid number of parameters: Only three or four parameters expected!"},
        {"#declare F = function(a){b}",
         "Expected 'parameter identifier or floating-point constant identifier', } found instead"},
        {"#declare F = function{true(x)}", "Expected 'function identifier', } found instead"},
        {"#declare T = function{transform{scale 2}}\n#declare F = function{T(x,y,z).w}",
         "Invalid member access: Valid member names are x, y, z, t, u, v, red, green, blue, grey, filter and "
         "transmit."},
        {"#declare T = function{transform{scale 2}}\n#declare F = function{T(x,y,z)}",
         "Expected '.', } found instead"},
        {"#declare F = function{\"a\", \"b\"}", "Expected 'valid function expression', string literal found instead"},
        {"#declare F = function{x", "Expected 'operator', End of File found instead"},
        {"#declare F = function{x)", "No matching } in '{', ) found instead"},
        {"#declare F = function{pattern{checker foo}}", "No matching } in 'pattern', undeclared identifier 'foo' found instead"},
        {"#declare F = function{spline{linear_spline 0, <1,2,3> foo}}",
         "No matching } in 'spline', undeclared identifier 'foo' found instead"},
        {"#declare F = function{spline{linear_spline}}", "Spline must have at least one entry."},
        {"#declare F = function{spline{linear_spline 0, <1,2,3> 1}}", "Expected 'numeric expression', } found instead"},
        {"#declare F = function{spline{linear_spline 0, <1,2,3>]}", "No matching } in 'spline', ] found instead"},
        {"#declare F = function{x}\n#declare F = function{y}",
         "Redeclaring functions is not allowed - #undef the function first!"},
        {"#declare F = 1;\n#declare F = function{y}", "Attempted to redefine float identifier as function identifier."},
        // Fatal errors inside a transform or pigment body, and after a
        // program calling g was compiled, free what was made.
        {"#declare F = function{transform{translate x scale}}", "Expected 'numeric expression', } found instead"},
        {"#declare F = function{pigment{rgb 1 turbulence}}", "Expected 'numeric expression', } found instead"},
        {"#declare g = function{x}\n#declare F = function{g(x, y, z) + g(y, x, z))",
         "No matching } in '{', ) found instead"},
        // A 57th parameter name is refused, not taken for the closing ")".
        {Fifty_Seven_Parameters.c_str(), "Expected ')', undeclared identifier 'p56' found instead"},
    };
    for (const Case& c : cases) {
        // The whole message is compared, including the name given to the token that was found, so
        // rewording a message or renaming a token in messages needs a change here.
        EXPECT_EQ(Refusal(c.text), c.fatal) << c.text;
        // Every refusal frees what it had made (checked at the end of the test
        // by the allocator figures) and leaves the table without a live
        // function once the declarations are gone.
        for (uint32_t n = 0; n < VM_Function_Count; n++) EXPECT_EQ(VM_Function_Table[n].Reference_Count, 0) << c.text;
    }
}

// Whole scenes, with the machine started around each parse as a frame does.
class SceneFunctions : public vyr_test::ParsedSceneTest {
protected:
    // The machine must be running before a parse, because parsing adds functions to its table.
    SceneFunctions() { VM_Init(); }
    // The scene goes first: its textures hold function references, and releasing them needs the
    // machine's table. A test may already have freed the scene, so the call must also cope with
    // nothing left to free.
    ~SceneFunctions() override {
        Free_Parsed_Scene();
        VM_Terminate();
    }
    static int32_t References_Of(FunctionID number) { return VM_Get_Function(number)->Reference_Count; }
};

TEST_F(SceneFunctions, ProgramsCellsAndCopiesHoldOneReferenceEach) {
    // The two object statements each copy the sphere S, and each copy takes its own reference to
    // the pattern block. The copy held by the identifier S goes when the parse ends, which leaves
    // two.
    ASSERT_EQ(Parse("#declare g = function { x }\n"
                    "#declare h = function { g(x, y, z) + g(1, 2, 3) }\n"
                    "#declare S = sphere { 0, 1 pigment { function { h(x, y, z) } } }\n"
                    "object { S }\n"
                    "object { S translate x }\n"),
              "(no fatal error)");
    // The identifiers went with the parse: g (0) is held by h's two call
    // words, h (1) by the pattern block's call word, the block (2) by the
    // two copies of the sphere.
    ASSERT_EQ(VM_Function_Count, 3u);
    EXPECT_EQ(References_Of(0), 2);
    EXPECT_EQ(References_Of(1), 1);
    EXPECT_EQ(References_Of(2), 2);
    const FunctionID block = 2;
    // Copying a cell takes one more reference and releasing the copy gives it back. The local
    // variable block only carries the number; it holds no reference and must not be released.
    // Releasing a null cell changes no count.
    FunctionID* copy = Copy_Function_ID(&block);
    EXPECT_EQ(References_Of(2), 3);
    Release_Function_ID(copy);
    Release_Function_ID(nullptr);
    EXPECT_EQ(References_Of(2), 2);
    // Destroying the scene releases the block, then h, then g, twice.
    Free_Parsed_Scene();
    for (FunctionID n = 0; n < VM_Function_Count; n++) EXPECT_EQ(VM_Function_Table[n].Reference_Count, 0) << n;
}

// Calls of declared functions in scene expressions pass their arguments in
// order, also when an argument runs another function of the scene.
TEST_F(Compiler, SceneCallsEvaluateEveryArgumentFirst) {
    // The inner F(10, 4) is 6, so V1 is 1 - 6 = -5 and V2 is 6 - 1 = 5. In V1 the 1 is already
    // evaluated when the nested call runs, so it must be kept where that call cannot overwrite it.
    ASSERT_EQ(Run_Directives("#declare F = function(a, b) { a - b }\n"
                             "#declare V1 = F(1, F(10, 4));\n"
                             "#declare V2 = F(F(10, 4), 1);\n"),
              "(no fatal error)");
    EXPECT_EQ(Float_Named("V1"), 1.0 - 6.0);
    EXPECT_EQ(Float_Named("V2"), 5.0);
    // A macro in the arguments that removes the function: the call still
    // runs it, and the function goes with the call.
    ASSERT_EQ(Run_Directives("#declare F = function(a) { a * 2 }\n"
                             "#macro Drop() #undef F 3 #end\n"
                             "#declare V = F(Drop());\n"),
              "(no fatal error)");
    EXPECT_EQ(Float_Named("V"), 6.0);
    // A #local function of a macro is named and called like a global one.
    ASSERT_EQ(Run_Directives("#macro M() #local L = function { x + 1 } #declare R = L(2, 0, 0); #end\nM()\n"),
              "(no fatal error)");
    EXPECT_EQ(Float_Named("R"), 3.0);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "F"), nullptr);
    EXPECT_EQ(VM_Function_Table[0].Reference_Count, 0);
}

// ---------------------------------------------------------------------------
// Random expressions against a separate evaluator of the simplified tree

// Walks a simplified tree as the programs compute it: constants as the pool
// holds them, x/c as x * (1/c),
// small integer powers as products, degrees and radians as products,
// neutral constants dropped, comparisons through the machine's three-valued
// flag, and every run-time test the compiler plants.
class Tree_Walker {
public:
    Tree_Walker(double x, double y, double z) : x_(x), y_(y), z_(z) {}
    // Failures add up in failed_ and are not cleared, so each point needs a walker of its own, and
    // Failed() means something only after this call.
    double Value(const ExprNode* root) { return Operand(root); }
    bool Failed() const { return failed_; }

    // The declared function of the random expressions.
    static double G(double a, double b) { return a - b * 2.0; }

private:
    // 2 stands for less, 1 for equal and 0 for the rest. A NaN on either side gives 0, the same as
    // greater, so here NaN > 1 is true and NaN <= 1 is false, unlike in plain C++.
    static int Flag(double a, double b) { return a < b ? 2 : (a == b ? 1 : 0); }
    // Programs take constants from the pool, where -0.0 finds 0.0.
    static double Pooled(double c) { return c == 0.0 ? 0.0 : c; }
    static double Whole(double v) {
        if (v != v) return 0.0;
        // Both limits are tested before the cast because converting a double outside the int32_t
        // range is undefined. Values beyond them stick to the nearest limit, and NaN has already
        // become 0.
        if (v >= 2147483647.0) return 2147483647.0;
        if (v <= -2147483648.0) return -2147483648.0;
        return static_cast<double>(static_cast<int32_t>(std::trunc(v)));  // -0.5 gives 0, not -0
    }
    // The grouping of the products has to match the compiled words, because another grouping can
    // round differently in the last bit: the seventh power is (v^4 * v) * v^2. The caller passes
    // whole exponents from 2 to 8 only, so the last return stands for 8.
    static double Power(double v, double e) {
        const double v2 = v * v;
        if (e == 2) return v2;
        if (e == 3) return v2 * v;
        if (e == 4) return v2 * v2;
        if (e == 5) return (v2 * v2) * v;
        if (e == 6) return (v2 * v2) * v2;
        if (e == 7) return ((v2 * v2) * v) * v2;
        return ((v2 * v2) * (v2 * v2));
    }

    double Operand(const ExprNode* node) {
        // Relies on the order of the node types: chain types come up to and including
        // EXPR_CHAIN_HEAD, single operands after it. A new type must be placed on the right side
        // of that limit.
        if (node->Type <= EXPR_CHAIN_HEAD) return Chain(node);
        switch (node->Type) {
            case EXPR_CONSTANT: return Pooled(node->Number);
            case EXPR_IDENTIFIER: return Identifier(node->Symbol.Name);
            case EXPR_GROUP: return Operand(node->Child);
            case EXPR_CALL: return Call(node);
            default: ADD_FAILURE() << "node type " << node->Type; return 0.0;
        }
    }

    double Identifier(const std::string& name) {
        // The parameters are tried before the loop variables, so a loop variable called x does not
        // hide the parameter x. This agrees with sum(x,1,2,x) being 0 at x = 0 in the test of the
        // built-ins.
        if (name == "x" || name == "u") return x_;
        if (name == "y" || name == "v") return y_;
        if (name == "z") return z_;
        // Goes from the innermost loop outwards, so the nearest variable of that name wins.
        for (size_t i = locals_.size(); i-- > 0;)
            if (locals_[i].first == name) return locals_[i].second;
        ADD_FAILURE() << "unknown " << name;
        return 0.0;
    }

    // A chain is a list of sibling steps applied from left to right to one running value r; each
    // step's Child is its right-hand operand.
    double Chain(const ExprNode* node) {
        double r = 0.0;
        for (const ExprNode* s = node; s != nullptr; s = s->Next) {
            const ExprNode* operand = s->Child;
            // Constant operands come first because the compiler gives them shorter forms, or no
            // word at all. Steps without such a form leave done false and go on to the general
            // switch below.
            if (operand != nullptr && operand->Type == EXPR_CONSTANT) {
                const double c = Pooled(operand->Number);
                bool done = true;
                switch (s->Type) {
                    // Skipping a zero is not the same as adding it: -0.0 + 0.0 is 0.0, while the
                    // skipped step keeps -0.0, and the final comparison looks at the bits.
                    case EXPR_ADD: if (c != 0) r = r + c; break;
                    case EXPR_SUBTRACT: if (c != 0) r = r - c; break;
                    case EXPR_MULTIPLY: if (c != 1) r = r * c; break;
                    // The product with the reciprocal must not be simplified to r / c: x * (1.0 /
                    // 3) and x / 3 can differ in the last bit.
                    case EXPR_DIVIDE: if (c != 1) r = r * (1.0 / c); break;
                    case EXPR_POWER:
                        // A constant exponent 0 gives 1 whatever r is and never counts as a
                        // failure, unlike a computed zero exponent below. Exponents such as 1, 0.5
                        // or 2.5 are left to std::pow.
                        if (c == 0) r = 1.0;
                        else if (c == std::floor(c) && c >= 2 && c <= 8) r = Power(r, c);
                        else done = false;
                        break;
                    default: done = false; break;
                }
                if (done) continue;
            }
            const double v = operand != nullptr ? Operand(operand) : 0.0;
            switch (s->Type) {
                case EXPR_CHAIN_HEAD: r = v; break;
                case EXPR_EQUAL: r = Flag(r, v) == 1; break;
                case EXPR_NOT_EQUAL: r = Flag(r, v) != 1; break;
                case EXPR_LESS: r = Flag(r, v) == 2; break;
                case EXPR_LESS_EQUAL: r = Flag(r, v) != 0; break;
                case EXPR_GREATER: r = Flag(r, v) == 0; break;
                case EXPR_GREATER_EQUAL: r = Flag(r, v) <= 1; break;
                case EXPR_ADD: r = r + v; break;
                case EXPR_SUBTRACT: r = r - v; break;
                // Both sides of | and & have been evaluated by now, with no short cut, so a
                // failure in the right operand counts even if the left one already decides the
                // result.
                case EXPR_OR: r = ((r != 0.0) + (v != 0.0)) != 0.0; break;
                case EXPR_MULTIPLY: r = r * v; break;
                case EXPR_DIVIDE:
                    // Only marks the point as failed and carries on, where the machine stops with
                    // a fatal error. The value computed after that is not compared.
                    failed_ |= v == 0.0;
                    r = r / v;
                    break;
                case EXPR_AND: r = (r != 0.0) * (v != 0.0); break;
                case EXPR_POWER:
                    failed_ |= v == 0.0 && r == 0.0;
                    r = std::pow(r, v);
                    break;
                case EXPR_NEGATE: r = -v; break;
                default: ADD_FAILURE() << "chain node " << s->Type; break;
            }
        }
        return r;
    }

    double Call(const ExprNode* call) {
        std::vector<const ExprNode*> args;
        for (const ExprNode* a = call->Child; a != nullptr; a = a->Next) args.push_back(a);
        // Evaluates the argument anew at every use. The body of sum and prod depends on this to
        // see each new loop value, and so does select, which evaluates only the branch it picks.
        auto arg = [&](size_t i) { return Operand(args[i]); };
        switch (call->Symbol.Token) {
            case SIN_TOKEN: return std::sin(arg(0));
            case COS_TOKEN: return std::cos(arg(0));
            case TAN_TOKEN: return std::tan(arg(0));
            case ASIN_TOKEN: return std::asin(arg(0));
            case ACOS_TOKEN: return std::acos(arg(0));
            case ATAN_TOKEN: return std::atan(arg(0));
            case SINH_TOKEN: return std::sinh(arg(0));
            case COSH_TOKEN: return std::cosh(arg(0));
            case TANH_TOKEN: return std::tanh(arg(0));
            case ASINH_TOKEN: return std::asinh(arg(0));
            case ACOSH_TOKEN: return std::acosh(arg(0));
            case ATANH_TOKEN: return std::atanh(arg(0));
            case FLOOR_TOKEN: return std::floor(arg(0));
            case CEIL_TOKEN: return std::ceil(arg(0));
            case SQRT_TOKEN: return std::sqrt(arg(0));
            case EXP_TOKEN: return std::exp(arg(0));
            case LN_TOKEN: case LOG_TOKEN: {
                const double v = arg(0);
                // A NaN argument is not a failure: it is not <= 0, and the logarithm then gives
                // NaN.
                failed_ |= v <= 0.0;
                return call->Symbol.Token == LN_TOKEN ? std::log(v) : std::log10(v);
            }
            case INT_TOKEN: return Whole(arg(0));
            case ABS_TOKEN: return std::fabs(arg(0));
            case SQR_TOKEN: { const double v = arg(0); return v * v; }
            case DEGREES_TOKEN: return arg(0) * 57.29577951308232;
            case RADIANS_TOKEN: return arg(0) * 0.017453292519943295;
            case ATAN2_TOKEN: case MOD_TOKEN: case DIV_TOKEN: {
                const double second = arg(1);
                // mod and div fail on a zero second argument. atan2 is left out because a zero
                // there is a valid input.
                if (call->Symbol.Token != ATAN2_TOKEN) failed_ |= second == 0.0;
                const double first = arg(0);
                if (call->Symbol.Token == ATAN2_TOKEN) return std::atan2(first, second);
                if (call->Symbol.Token == MOD_TOKEN) return std::fmod(first, second);
                return Whole(first / second);
            }
            case MAX_TOKEN: case MIN_TOKEN: {
                double running = arg(0);
                for (size_t i = 1; i < args.size(); i++) {
                    const double v = arg(i);
                    const int flag = Flag(running, v);
                    // Equal values keep the running one. As a NaN gives flag 0, min takes the next
                    // value whenever either side is NaN, while max stays with what it has: min(1,
                    // NaN) is NaN, max(1, NaN) is 1.
                    const bool take = call->Symbol.Token == MAX_TOKEN ? flag == 2 : flag == 0;
                    if (take) running = v;
                }
                return running;
            }
            case SELECT_TOKEN: {
                const int flag = Flag(arg(0), 0.0);
                if (flag == 2) return arg(1);
                // With three arguments, zero and positive share the last one. With four, flag 0
                // picks the fourth, and a NaN selector ends up there as well.
                if (args.size() == 4 && flag == 0) return arg(3);
                return arg(2);
            }
            case SUM_TOKEN: case PROD_TOKEN: {
                const bool sum = call->Symbol.Token == SUM_TOKEN;
                double result = sum ? 0.0 : 1.0;
                locals_.push_back({args[0]->Child->Symbol.Name, 0.0});
                // Keeps the index and not a reference, because a nested sum or prod in the body
                // pushes onto the same vector and may move its elements.
                const size_t local = locals_.size() - 1;
                double i = arg(1);
                const double end = arg(2);
                // Runs while i <= end, so a start above the end gives the initial 0 or 1 and a NaN
                // limit ends the loop at once. The limit is evaluated once, before the loop.
                while (Flag(i, end) != 0) {
                    locals_[local].second = i;
                    const double e = arg(3);
                    result = sum ? result + e : result * e;
                    i = i + 1.0;
                }
                locals_.pop_back();
                return result;
            }
            // Any declared function is taken to be g with its two arguments; a second function in
            // the random texts would need a case of its own here.
            case FUNCTION_IDENTIFIER_TOKEN: {
                const double a = arg(0);
                const double b = arg(1);
                return G(a, b);
            }
            default: ADD_FAILURE() << "call " << call->Symbol.Name; return 0.0;
        }
    }

    double x_, y_, z_;
    bool failed_ = false;
    std::vector<std::pair<std::string, double>> locals_;
};

// Random expression text over the operators, built-ins, sum, prod, select
// and one declared function.
class Expression_Writer {
public:
    // The seed is the only source of randomness in the writer.
    explicit Expression_Writer(uint32_t seed) : random_(seed) {}
    std::string Expression(int depth) {
        std::string text = Term(depth);
        // Adds zero to two further terms without parentheses, so precedence and the order of
        // chains are left to the parser.
        const int terms = Pick(3);
        for (int i = 0; i < terms; i++) text += " " + Pick_Of(operators_) + " " + Term(depth);
        return text;
    }

private:
    // Gives 0 to n - 1; n must be above 0.
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    std::string Pick_Of(const std::vector<std::string>& items) { return items[static_cast<size_t>(Pick(static_cast<int>(items.size())))]; }

    std::string Term(int depth) { return (Pick(5) == 0 ? "-" : "") + Factor(depth); }

    std::string Variable() {
        // x and y are listed twice to make them more frequent. The variables of the loops being
        // written are added, so a body can use its own and the outer ones.
        std::vector<std::string> names = {"x", "y", "z", "x", "y"};
        names.insert(names.end(), loop_names_.begin(), loop_names_.end());
        return Pick_Of(names);
    }

    std::string Factor(int depth) {
        // At depth 0 only constants and variables are left, which ends the recursion, as each
        // nested expression is written with depth - 1.
        const int kind = depth <= 0 ? Pick(2) : Pick(12);
        switch (kind) {
            case 0: return Pick_Of(constants_);
            case 1: return Variable();
            case 2: return "(" + Expression(depth - 1) + ")";
            case 3: case 4: return Pick_Of(unary_) + "(" + Expression(depth - 1) + ")";
            case 5: return Pick_Of(binary_) + "(" + Expression(depth - 1) + ", " + Expression(depth - 1) + ")";
            // Half of the exponents are constants, so that the short forms for 0 and for 2 to 8
            // are met often beside the general power.
            case 6: return "pow(" + Expression(depth - 1) + ", " + (Pick(2) ? Pick_Of(constants_) : Expression(depth - 1)) + ")";
            case 7: {
                std::string text = Pick(2) ? "max(" : "min(";
                const int count = 2 + Pick(3);
                for (int i = 0; i < count; i++) text += (i ? ", " : "") + Expression(depth - 1);
                return text + ")";
            }
            case 8: {
                std::string text = "select(" + Expression(depth - 1);
                const int count = 2 + Pick(2);
                for (int i = 0; i < count; i++) text += ", " + Expression(depth - 1);
                return text + ")";
            }
            case 9: {
                // The name comes from the nesting depth, i0 outside and i1 within it, so nested
                // loops do not share a variable.
                const std::string name = "i" + std::to_string(loop_names_.size());
                // The start is 0 to 2 and the end -1 to 3. Empty loops such as 2 to 1 occur, and a
                // loop runs at most four times, which keeps nested loops short.
                const std::string low = std::to_string(Pick(3)), high = std::to_string(Pick(5) - 1);
                // The name is in the list only while the body is written; left there, later terms
                // could use a variable outside its loop.
                loop_names_.push_back(name);
                const std::string body = Expression(depth - 1);
                loop_names_.pop_back();
                return std::string(Pick(2) ? "sum(" : "prod(") + name + ", " + low + ", " + high + ", " + body + ")";
            }
            case 10: return "g(" + Expression(depth - 1) + ", " + Expression(depth - 1) + ")";
            default: return Pick_Of(constants_) + " " + Pick_Of(operators_) + " " + Variable();
        }
    }

    std::mt19937 random_;
    std::vector<std::string> loop_names_;
    // The second row repeats +, - and * to make arithmetic more frequent than comparisons.
    const std::vector<std::string> operators_ = {"+", "-", "*", "/", "<", "<=", ">", ">=", "=", "!=", "&", "|",
                                                 "+", "-", "*", "*"};
    const std::vector<std::string> constants_ = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "0.5", "2.5", "1.5"};
    const std::vector<std::string> unary_ = {"sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
                                             "asinh", "acosh", "atanh", "floor", "ceil", "sqrt", "exp", "ln", "log",
                                             "int", "abs", "sqr", "degrees", "radians"};
    const std::vector<std::string> binary_ = {"atan2", "mod", "div"};
};

bool Same_Bits(double a, double b) {
    if (a != a && b != b) return true;  // any NaN: the sign of a NaN is not part of the value
    // Compares bytes because == takes 0.0 and -0.0 as equal, and a lost sign of zero is one of the
    // differences to be found.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(Compiler, RandomExpressionsMatchATreeWalker) {
    const int rounds = vyr_test::Fuzz_Iterations(300);
    std::mt19937 points(7);
    std::uniform_real_distribution<double> coordinate(-3.0, 3.0);
    int compared = 0, failures = 0;
    for (int round = 0; round < rounds; round++) {
        // The multiplication wraps at 32 bits. As the factor is odd, different rounds get
        // different seeds, and neighbouring rounds get seeds far apart.
        Expression_Writer writer(static_cast<uint32_t>(round) * 2654435761u + 1u);
        const std::string text = writer.Expression(4);
        Open("#declare g = function(a, b) { a - b*2 }\n" + text + " }");
        // Lives outside the inner block because the tree is still walked after the compiler object
        // is gone.
        ExprNode_Owner tree;
        CompiledFunction compiled;
        FunctionID number = 0;
        bool built = false;
        {
            FunctionCompiler compiler(&compiled, nullptr);
            const std::string fatal = Fatal([&] {
                // The walker gets the very tree that was compiled. A wrong folding in the parsed
                // tree would therefore appear on both sides and go unseen here; the tests of
                // single expressions have to catch that.
                tree.Reset(Parse_Function_Expression());
                compile_function(compiler, tree.Get());
                number = Add_Compiled_Function(compiler);
                // Set last, so built is true only when parsing, compiling and adding have all
                // succeeded.
                built = true;
            });
            // Folding may meet ln(0) and divisions by a constant 0.
            if (!built) {
                EXPECT_TRUE(fatal.find("Domain error") != std::string::npos ||
                            fatal.find("Division by zero.") != std::string::npos)
                    << text << "\n" << fatal;
            }
        }
        if (built) {
            for (int p = 0; p < 20; p++) {
                // The first two points have x at exactly 0 and 1, values a random coordinate would
                // hardly hit, to reach zero divisors, equal comparisons and the limits of
                // functions.
                const double x = p < 2 ? p : coordinate(points), y = coordinate(points), z = coordinate(points);
                Tree_Walker walker(x, y, z);
                const double expected = walker.Value(tree.Get());
                double got = 0.0;
                const std::string fatal = Fatal([&] { got = Call(number, {x, y, z}); });
                const bool failed = fatal != "(no fatal error)";
                // The machine and the walker must agree on whether a point fails, not only on the
                // value. The values are compared where neither failed.
                EXPECT_EQ(failed, walker.Failed()) << text << " at " << x << ", " << y << ", " << z << "\n" << fatal;
                if (!failed && !walker.Failed()) {
                    EXPECT_TRUE(Same_Bits(got, expected))
                        << text << " at " << x << ", " << y << ", " << z << ": " << got << " vs " << expected;
                    compared++;
                } else {
                    failures++;
                }
            }
            // Gives up the function added in this round, so that functions do not pile up in the
            // table over the rounds.
            VM_Remove_Function(number);
        }
        tree.Reset(nullptr);
        Close_Tokenizer();
    }
    // Guards against a test that passes because it compared almost nothing: on average more than 5
    // of the 20 points of a round must have been compared, which for 300 rounds means over 1500.
    // The next line asks for at least one failing point, so that the run-time tests are exercised
    // too.
    EXPECT_GT(compared, rounds * 5);
    EXPECT_GT(failures, 0);
}

}  // namespace
