// Macros through Parse_Scene: definitions and calls in the scene file and in
// include files, their values in declarations and conditions, the limits on
// parameters and depth, and returns at the body's own "#end" only.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

class Macros : public vyr_test::ParsedSceneTest {
protected:
    double Radius() const { return static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius; }
};

TEST_F(Macros, BodiesGiveValuesStatementsAndDeclarations) {
    ASSERT_EQ(Parse("#macro Max(A, B) #if (A > B) A #else B #end #end\n"
                    "#macro One() 1 #end\n"
                    "#macro Ball(R) sphere { 0, R } #end\n"
                    "#macro Scoped() #local Q = 3; #declare G = Q + 1; #end\n"
                    "#declare M = Max(1, 2);\n"
                    "#declare N = Max(Max(1, 2), 3) + One();\n"
                    "Scoped()\n"
                    "#ifdef (Q) #error \"Q outlived the call\" #end\n"
                    "#if (M != 2 | N != 4 | G != 4) #error \"values\" #end\n"
                    "Ball(M + N)\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 6.0);
}

TEST_F(Macros, AMacroOfAnIncludeFileWorksAtEveryLaterCall) {
    dir_.write("m.inc", "#macro Inc(A) (A + 1) #end\n");
    EXPECT_EQ(Parse("#include \"" + dir_.file("m.inc") + "\"\n"
                    "#declare N = 0;\n"
                    "#while (N < 3) #declare N = Inc(N); #end\n"
                    "sphere { 0, Inc(Inc(N)) }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 5.0);
}

// An include file read from a macro body holds a '#' at the offset of the
// body's closing "#end": there it is an ordinary directive.
TEST_F(Macros, AMacroReturnsOnlyOnItsOwnStream) {
    const std::string body = "#macro M() #include \"" + dir_.file("i.inc") + "\" #end\n";
    // The '#' of the body's "#end" sits right after the include's closing quote.
    const size_t end_offset = body.find("#end") + 1;
    std::string included(end_offset - 1, ' ');
    included += "#declare Seen = 1;\n";
    dir_.write("i.inc", included);
    EXPECT_EQ(Parse(body + "M()\n#ifndef (Seen) #error \"returned early\" #end\nsphere { 0, Seen }\n"),
              NO_FATAL);
    EXPECT_EQ(Parse("#macro E() #end\n#if (1) E() #end #end\nsphere { 0, 1 }\n"), "Mis-matched '#end'.");
}

// A body that removes or redefines its own macro: the name is gone at once,
// the running call reads on to its "#end" (AddressSanitizer watches it), and
// a fatal error inside such a call leaks nothing.
TEST_F(Macros, AMacroThatRemovesItselfRunsToItsEnd) {
    EXPECT_EQ(Parse("#macro Vanish() #undef Vanish #declare Ran = 1; #end\n"
                    "Vanish()\n#ifdef (Vanish) #error \"still named\" #end\nsphere { 0, Ran }\n"),
              NO_FATAL);
    EXPECT_DOUBLE_EQ(Radius(), 1.0);
    EXPECT_EQ(Parse("#macro Vanish() #undef Vanish #end\nVanish()\nVanish()\nsphere { 0, 1 }\n"),
              "Expected 'object or directive', undeclared identifier 'Vanish' found instead");
    EXPECT_EQ(Parse("#macro Twice() #macro Twice() 2 #end #declare R = 3; #end\n"
                    "Twice()\nsphere { 0, R + Twice() }\n"),
              NO_FATAL);
    EXPECT_DOUBLE_EQ(Radius(), 5.0);
    EXPECT_EQ(Parse("#macro Vanish() #undef Vanish #error \"inside\" #end\nVanish()\n"),
              "User message 'inside' Parsing stopped at user's request!");
}

// An argument that removes or redefines the macro being called: the call
// runs the body it began with (AddressSanitizer watches the record), the
// name is gone or new at once, and a fatal error later in the arguments
// leaks nothing.
TEST_F(Macros, AMacroRemovedInItsOwnArgumentsRunsTheBodyItBeganWith) {
    EXPECT_EQ(Parse("#macro One(X) X #end\n#declare A = One(#undef One 2);\n"
                    "#ifdef (One) #error \"still named\" #end\nsphere { 0, A }\n"),
              NO_FATAL);
    EXPECT_DOUBLE_EQ(Radius(), 2.0);
    EXPECT_EQ(Parse("#macro M(X) X #end\n#declare V = M(#macro M(Y) Y + 10 #end 1);\nsphere { 0, V + M(0) }\n"),
              NO_FATAL);
    EXPECT_DOUBLE_EQ(Radius(), 11.0);
    EXPECT_EQ(Parse("#macro Two(A, B) A + B #end\n#declare S = Two(#undef Two 1, Two(2, 3));\n"),
              "Cannot pass uninitialized identifier as macro parameter. Initialize identifier first.");
    EXPECT_EQ(Parse("#macro One(X) X #end\n#declare A = One(#undef One #error \"in the argument\" 2);\n"),
              "User message 'in the argument' Parsing stopped at user's request!");
}

TEST_F(Macros, LimitsAndErrors) {
    std::string names55, names56, args55;
    for (int i = 0; i < 56; i++) {
        const std::string name = "P" + std::to_string(i);
        if (i < 55) names55 += (i ? "," : "") + name;
        if (i < 55) args55 += i ? ",1" : "1";
        names56 += (i ? "," : "") + name;
    }
    std::string nested;
    for (int i = 0; i < 20000; i++) nested += "Id(";
    nested += "1" + std::string(20000, ')');
    EXPECT_EQ(Parse("#macro M(" + names55 + ") P54 #end sphere { 0, M(" + args55 + ") }"), NO_FATAL);
    struct Case {
        std::string scene;
        const char* text;
    } cases[] = {
        {"#macro M(" + names56 + ") #end", "Too many parameters"},
        {"#macro M(A,B,C) #end M(1,2)", "Expected 3 parameters but only 2 found."},
        {"#version 3.0;\n#macro M() #end", "Macros require #version 3.1 or later but #version 3.00 is set."},
        {"#macro One() 1 #end #if (One()) #end", "Expected 'numeric expression', macro identifier found instead"},
        {"#macro R(N) #if (N > 0) R(N - 1) #end #end R(97) #error \"deep\"", "User message 'deep' Parsing stopped at user's request!"},
        {"#macro R(N) #if (N > 0) R(N - 1) #end #end R(98)", "Too many nested symbol tables"},
        {"#macro M(A) #end M(Undefined)",
         "Cannot pass uninitialized identifier as macro parameter. Initialize identifier first."},
        {"#macro M(M) #end", "Can't invoke a macro while declaring its parameters"},
        // Arguments that call macros in their arguments nest on the stack.
        {"#macro Id(V) V #end #declare X = " + nested + ";", "Too many nested expressions or statements."},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.text) << c.scene;
}

}  // namespace

namespace {

class MacroParameters : public Macros {};

// A lone identifier is passed by reference; an expression by value. An
// #undef of the referent during the call only unlinks it: the parameter
// still writes into live storage (ASan), and the storage goes with the call
// (the fixture checks nothing stays allocated, also after a fatal error).
TEST_F(MacroParameters, ALoneIdentifierIsPassedByReference) {
    EXPECT_EQ(Parse("#macro Set(P) #declare P = 2; #end\n"
                    "#macro Twice(Q) Set(Q) #end\n"
                    "#declare X = 1;\n"
                    "Set(X + 0)\n"
                    "#if (X != 1) #error \"by value\" #end\n"
                    "Set(X)\n"
                    "#declare Y = 5;\n"
                    "Twice(Y)\n"
                    "sphere { 0, X + Y }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 4.0);
    EXPECT_EQ(Parse("#macro Kill(P) #undef X #declare P = 3; #if (P != 3) #error \"P\" #end #end\n"
                    "#declare X = 1;\n"
                    "Kill(X)\n"
                    "#ifdef (X) #error \"X still defined\" #end\n"
                    "sphere { 0, 1 }\n"),
              NO_FATAL);
    EXPECT_EQ(Parse("#macro Kill(P) #undef X #declare P = 3; #error \"inside\" #end\n"
                    "#declare X = 1;\n"
                    "Kill(X)\n"),
              "User message 'inside' Parsing stopped at user's request!");
}

// An array element is passed by reference as well, holding its array: an
// #undef or redefinition of the array during the call only unlinks it, the
// parameter reads and writes the old element (ASan watches), and the array
// goes with the last reference (the fixture checks nothing stays allocated,
// also after a fatal error inside the call).
TEST_F(MacroParameters, AnArrayElementIsPassedByReference) {
    EXPECT_EQ(Parse("#macro Set(P) #declare P = 2; #end\n"
                    "#macro Twice(Q) Set(Q) #end\n"
                    "#declare A = array[3] {1, 1, 1};\n"
                    "Set(A[0] + 0)\n"
                    "Set(A[1])\n"
                    "Twice(A[2])\n"
                    "sphere { 0, A[0] + A[1] * 10 + A[2] * 100 }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 221.0);
    EXPECT_EQ(Parse("#macro Kill(P) #undef A #declare P = 3; #declare Seen = P; #end\n"
                    "#declare A = array[2] {1, 1};\n"
                    "Kill(A[1])\n"
                    "#ifdef (A) #error \"A still defined\" #end\n"
                    "sphere { 0, Seen }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 3.0);
    EXPECT_EQ(Parse("#macro Redefine(P) #declare A = 7; #declare P = P + 4; #declare Seen = P; #end\n"
                    "#declare A = array[2] {1, 1};\n"
                    "Redefine(A[0])\n"
                    "sphere { 0, Seen * 10 + A }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 57.0);
    EXPECT_EQ(Parse("#macro Empty(P) #undef A[1] #ifdef (P) #error \"P still set\" #end #declare P = 4; #end\n"
                    "#declare A = array[2] {1, 1};\n"
                    "Empty(A[1])\n"
                    "sphere { 0, A[1] }\n"),
              NO_FATAL);
    EXPECT_EQ(Radius(), 4.0);
    EXPECT_EQ(Parse("#macro Read(P) #undef A[1] #declare Y = P; #end\n"
                    "#declare A = array[2] {1, 1};\n"
                    "Read(A[1])\n"),
              "Attempt to access uninitialized array element.");
    EXPECT_EQ(Parse("#macro Kill(P) #undef A #declare P = 3; #error \"inside\" #end\n"
                    "#declare A = array[2] {1, 1};\n"
                    "Kill(A[1])\n"),
              "User message 'inside' Parsing stopped at user's request!");
}

}  // namespace
