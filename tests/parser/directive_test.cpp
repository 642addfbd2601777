// The conditional and loop directives, #undef and "defined", driven through
// the tokenizer: each case lists the tokens that reach the parser.
#include <gtest/gtest.h>

#include <string>

#include "parser/express.h"
#include "parser/tokenize.h"
#include "shell/vyr_mem.h"
#include "parser_test_support.h"

namespace {

using vyr_test::SceneTextTest;

class Directives : public SceneTextTest {
protected:
    // The texts of the tokens the parser sees, separated by spaces.
    std::string Seen(const std::string& text) {
        Open(text);
        std::string seen;
        for (;;) {
            Read_Token();
            if (Current_Token.End_Of_File) break;
            if (!seen.empty()) seen += ' ';
            seen += Current_Token.Text;
        }
        return seen;
    }
};

struct Seen_Case {
    const char* text;
    const char* seen;
};

TEST_F(Directives, ChooseTheTextThatRuns) {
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
    Insert_Symbol(GLOBAL_TABLE, "X", FLOAT_IDENTIFIER_TOKEN)->Data = flag;
    std::string seen;
    int passes = 0;
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) {
        seen += Current_Token.Text;
        if (Current_Token.Text == std::string("a") && ++passes == 3) *flag = 0.0;
    }
    EXPECT_EQ(seen, "aaab");
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "X"), nullptr);
}

TEST_F(Directives, NestingStopsAtTwoHundredLevels) {
    std::string ok, deep;
    for (int i = 0; i < 199; i++) ok += "#if (1) ";
    ok += "a";
    for (int i = 0; i < 199; i++) ok += " #end";
    EXPECT_EQ(Seen(ok), "a");
    Close_Tokenizer();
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
    EXPECT_EQ(Seen("#undef Nothing a"), "a");
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Parse Warning: Attempt to undef unknown identifier"});
}

TEST_F(Directives, ConditionsCallNoMacroEvenInNestedFactors) {
    Open("#if ((2 * (M))) a #end");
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
    EXPECT_EQ(Directive_Operand_Depth, 0);
}

}  // namespace
