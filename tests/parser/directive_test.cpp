// The conditional and loop directives, #undef and "defined", driven through
// the tokenizer: each case lists the tokens that reach the parser.
#include <gtest/gtest.h>

#include <string>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/vyr_mem.h"
#include "parser_test_support.h"

namespace {

using vyr_test::SceneTextTest;

// Short scene texts go in, and what comes out for comparison is either the tokens that survive the
// directives or the text of the fatal error. The first tests pull tokens from the tokenizer with
// no statement parsing behind it, while the loop scenes at the end run a whole parse. Tokenizer
// and symbol table are shared state, so the order matters: open a text, insert symbols by hand,
// read, and close before another text is opened.
class Directives : public SceneTextTest {
protected:
    // The texts of the tokens the parser sees, separated by spaces.
    std::string Seen(const std::string& text) {
        // The text is left open on return, so a test that goes on to another one calls
        // Close_Tokenizer first.
        Open(text);
        std::string seen;
        for (;;) {
            Read_Token();
            // The end is tested after the read and before the append, so the end token adds
            // nothing and a text whose tokens are all skipped gives an empty string.
            if (Current_Token.End_Of_File) break;
            if (!seen.empty()) seen += ' ';
            seen += Current_Token.Text;
        }
        return seen;
    }
};

// The second field holds the joined tokens in one table and the expected fatal message in another.
struct Seen_Case {
    const char* text;
    const char* seen;
};

TEST_F(Directives, ChooseTheTextThatRuns) {
    // The first two rows fix the zero tolerance: 0.5e-10 counts as false, 2e-10 as true. A matched
    // #case without #break runs on into the next #case or #else, hence "a b" and "a e". Both ends
    // of #range belong to it, so 1 and 3 match while 3.0000001 does not.
    const Seen_Case cases[] = {
        {"#if (0.5e-10) a #end b", "b"},
        {"#if (2e-10) a #end b", "a b"},
        {"#if (-1) a #else c #end", "a"},
        {"#if (0) a #else c #end", "c"},
        {"#if (0) #if (1) a #else b #end #else c #end", "c"},
        {"#if (1) #if (0) a #else b #end #end", "b"},
        {"#switch (1) #case (1) a #case (2) b #break #end", "a b"},
        {"#switch (1) #case (1) a #break #case (2) b #end", "a"},
        {"#switch (2) #case (1) a #case (2) b #end", "b"},
        {"#switch (9) #case (1) a #else e #end", "e"},
        {"#switch (1) #case (1) a #else e #end", "a e"},
        {"#switch (1) #range (1,3) a #end", "a"},
        {"#switch (3) #range (1,3) a #end", "a"},
        {"#switch (2.7) #range (1,3) a #end", "a"},
        {"#switch (3.0000001) #range (1,3) a #end", ""},
        // A nested switch inside skipped text: its labels are not evaluated.
        {"#if (0) #switch (q) #case (r) a #end #end b", "b"},
        {"#ifdef (sphere) a #else b #end", "b"},
        {"#ifndef (Nothing) a #end", "a"},
        {"#if (0) #declare A = 1; #end c", "c"},
        {"#sphere", "sphere"},
        {"#while (0) a #end b", "b"},
        {"#switch (1) #case (1) #while (0) #break #end a #end", "a"},
        {"x #if (defined(y)) a #end", "x"},
        // The directive after a #version without its semicolon still runs.
        {"#version 3.5 #if (0) a #end b", "b"},
    };
    for (const Seen_Case& c : cases) {
        EXPECT_EQ(Seen(c.text), c.seen) << c.text;
        Close_Tokenizer();
    }
}

TEST_F(Directives, WhileRepeatsItsBodyWhileTheConditionHolds) {
    // The test clears the loop's flag after the third pass.
    Open("#while (X) a #break #end b #undef X #ifdef (X) c #end");
    double* flag = static_cast<double*>(VYR_MALLOC(sizeof(double), "test float"));
    *flag = 1.0;
    // The symbol and the test share this one double, so a write through flag changes what the next
    // evaluation of X reads. The symbol must exist before the first Read_Token, which evaluates
    // the loop condition.
    Insert_Symbol(GLOBAL_TABLE, "X", FLOAT_IDENTIFIER_TOKEN)->Data = flag;
    std::string seen;
    int passes = 0;
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {
        seen += Current_Token.Text;
        // Clearing the flag during pass three lets that pass finish; the condition then fails when
        // it is evaluated again.
        if (Current_Token.Text == std::string("a") && ++passes == 3) *flag = 0.0;
    }
    // The #break stands in no #switch and does not end the loop, which would have given "ab". The
    // missing c shows that #ifdef no longer finds X after #undef.
    EXPECT_EQ(seen, "aaab");
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "X"), nullptr);
}

TEST_F(Directives, NestingStopsAtTwoHundredLevels) {
    std::string ok, deep;
    // 199 open conditionals are the deepest nesting accepted here; one more is fatal.
    for (int i = 0; i < 199; i++) ok += "#if (1) ";
    ok += "a";
    for (int i = 0; i < 199; i++) ok += " #end";
    EXPECT_EQ(Seen(ok), "a");
    Close_Tokenizer();
    // No #end is needed, because the error comes while the levels are being opened. Were the depth
    // accepted, the message would be the one about a missing #end.
    for (int i = 0; i < 200; i++) deep += "#if (1) ";
    EXPECT_EQ(Fatal([&] { Seen(deep); }), "Parse Error: Too many nested conditionals or macros.");
}

TEST_F(Directives, MisplacedDirectivesAreFatal) {
    const Seen_Case cases[] = {
        {"#else", "Parse Error: Mis-matched '#else'."},
        {"#end", "Parse Error: Mis-matched '#end'."},
        {"#case (1)", "Parse Error: Mis-matched '#case' or '#range'."},
        {"#if (1) a", "Parse Error: End of file reached but #end expected."},
        {"#switch (1) a #end", "Parse Error: #switch not followed by #case or #range."},
        {"#ifdef sphere", "Parse Error: Expected '(', sphere found instead"},
        {"#ifdef (a b)", "Parse Error: Expected ')', undeclared identifier 'b' found instead"},
        {"#undef 3", "Parse Error: Expected 'undeclared identifier', float function 'float constant' found instead"},
        {"#sin", "Parse Error: Expected 'object or directive.', float function 'sin' found instead"},
    };
    for (const Seen_Case& c : cases) {
        // A fatal error leaves the text open too, so it is closed before the next row.
        EXPECT_EQ(Fatal([&] { Seen(c.text); }), c.seen) << c.text;
        Close_Tokenizer();
    }
}

TEST_F(Directives, WhileMustEndInTheFileWhereItStarted) {
    dir_.write("end.inc", "#end\n");
    const std::string scene = "#while (1) #include \"" + dir_.file("end.inc") + "\"\n";
    EXPECT_EQ(Fatal([&] { Seen(scene); }), "Parse Error: #while loop did not end in file where it started.");
}

TEST_F(Directives, UndefOfAnUnknownNameWarns) {
    // The unknown name costs a warning only, and reading goes on to the next token.
    EXPECT_EQ(Seen("#undef Nothing a"), "a");
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Attempt to undef unknown identifier"});
}

TEST_F(Directives, ConditionsCallNoMacroEvenInNestedFactors) {
    Open("#if ((2 * (M))) a #end");
    // M is entered without a body, so trying to call it fails with a message of its own. Getting
    // the "numeric expression" message instead proves that no call was tried.
    Insert_Symbol(GLOBAL_TABLE, "M", MACRO_IDENTIFIER_TOKEN);
    EXPECT_EQ(Fatal([&] {
                  for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {}
              }),
              "Parse Error: Expected 'numeric expression', macro identifier found instead");
    // Outside a directive operand the factor calls the macro.
    Close_Tokenizer();
    Open("(M)");
    Insert_Symbol(GLOBAL_TABLE, "M", MACRO_IDENTIFIER_TOKEN);
    EXPECT_EQ(Fatal([&] { Parse_Float(); }), "Parse Error: Error in Invoke_Macro");
    // The first error broke out from inside an #if operand. A depth left raised by it would show
    // here, and would keep later expressions from calling macros.
    EXPECT_EQ(Directive_Operand_Depth, 0);
}


// Loops through Parse_Scene, where declarations, macros and statements meet them.
using LoopScenes = vyr_test::ParsedSceneTest;

TEST_F(LoopScenes, AnEndInsideAnOperandBegunInTheLoopIsFatal) {
    // Each #end would read the body again inside the open value or
    // directive, nesting without end.
    const char* const scenes[] = {
        "#while (1) #declare I = #end",
        "#declare I = 0; #while (I < 5) #declare I = #end",
        "#while (1) #local I = 1 + #end",
        "#while (1) #declare P = pigment { checker #end",
        "#macro M(A) A #end #while (1) sphere { 0, M( #end",
        "#while (1) #default { #end",
        "#while (1) #warning #end",
        "#fopen F \"out.txt\" write #while (1) #write (F, #end",
    };
    // Parse returns the message without the "Parse Error: " prefix that Fatal gives.
    for (const char* scene : scenes)
        EXPECT_EQ(Parse(scene), "#end of a #while loop found inside a directive or value that began in the loop.")
            << scene;
}

// In the last scene each Ring(3) call starts its own J at 0 and adds 3 to the global N, so two
// calls give 6.
TEST_F(LoopScenes, LoopsInsideValuesAndValuesInsideLoopsRun) {
    // N counts the passes; each scene checks it at its end.
    const char* const scenes[] = {
        "#declare N = 0; #declare U = union { #while (N < 3) sphere { N*x, 1 } #declare N = N + 1; #end }\n"
        "object { U } #if (N != 3) #error \"passes\" #end",
        // An object value needs no ';': the #end read after it runs at once.
        "#declare N = 0; #while (N < 3) #declare S = sphere { 0, 1 } #declare N = N + 1; object { S } #end\n"
        "#if (N != 3) #error \"passes\" #end",
        "#declare N = 0; #while (N < 3) #declare N = N + 1; #debug \"pass\" #end #if (N != 3) #error \"passes\" #end",
        "#macro Ring(K) union { #local J = 0; #while (J < K) sphere { J*x, 1 } #local J = J + 1;"
        " #declare N = N + 1; #end } #end\n"
        "#declare N = 0; #declare I = 0; #while (I < 2) #declare R = Ring(3); object { R } #declare I = I + 1; #end\n"
        "#if (N != 6) #error \"passes\" #end",
    };
    for (const char* scene : scenes) EXPECT_EQ(Parse(scene), "(no fatal error)") << scene;
}

}  // namespace
