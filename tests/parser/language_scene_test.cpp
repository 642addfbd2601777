// Declarations, macros, arrays, splines and the message directives run
// through the program: what standard error shows (line breaks removed).
// Values are checked inside the scene, which shows a marker when they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The pointers are borrowed. Scenes and messages put together at run time must stay in named
// strings until the table has been run, or the rows would point at freed text.
struct Case {
    const char* scene;
    const char* option;     // one extra option, or ""
    const char* shown;      // must appear on standard error
    const char* not_shown;  // must not (null: no check)
};

class LanguageScene : public ::testing::Test {
protected:
    // Runs the program on the scene and returns its standard error as one line, so that a message
    // broken over several lines can still be found by a plain search.
    std::string Run(const std::string& scene, const std::string& option) {
        std::vector<std::string> args{"-F", "+W16", "+H16"};
        // An empty string would otherwise reach the program as an argument of its own.
        if (!option.empty()) args.push_back(option);
        args.push_back("s.vyr");
        const vyr_test::RunResult result = vyr_test::run_scene(cwd_, home_, scene, args);
        // The fatal ASSERT macros need a function returning void, so this one uses EXPECT and
        // still returns whatever was printed.
        EXPECT_FALSE(result.timed_out) << scene;
        return vyr_test::join_lines(result.err);
    }
    // Judges by the text alone. The exit status is not looked at, so a row that must parse cleanly
    // names "Parse Error" as the text not to be shown.
    void Check(const Case& c) {
        const std::string err = Run(c.scene, c.option);
        EXPECT_NE(err.find(c.shown), std::string::npos) << c.scene << " " << c.option << "\n" << err;
        // A sanitizer report would come after the parse.
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << c.scene << "\n" << err;
        if (c.not_shown != nullptr) {
            EXPECT_EQ(err.find(c.not_shown), std::string::npos) << c.scene << "\n" << err;
        }
    }

    // Both folders last for the whole test, so a file written once is there for each row of its
    // table.
    vyr_test::TempDir cwd_, home_;
};

std::string Parameters(int count) {
    std::string list;
    // The separator goes in front of all entries but the first: 3 gives "P0,P1,P2", and 0 gives an
    // empty list.
    for (int i = 0; i < count; i++) list += (i ? ",P" : "P") + std::to_string(i);
    return list;
}

TEST_F(LanguageScene, Declarations) {
    // The rows with R and S differ by language version. Under 3.1 a missing semi-colon draws a
    // warning, but S still becomes 2; under 3.0 the same text must not mention semi-colons at all.
    const Case cases[] = {
        {"#declare A = array[3]; #declare A[0] = 1; #declare A[1] = <1,2,3>;", "",
         "Attempted to redefine float identifier as vector identifier.", nullptr},
        {"#declare X = 1\nsphere{0,1}", "",
         "All #declares of float, vector, and color require semi-colon ';' at end if the language version is set "
         "to 3.5 or higher. Either add the semi-colon or set the language version to 3.1 or lower.",
         nullptr},
        {"#declare R = 1\n#declare S = R + 1\n#if (S = 2) #debug \"S-IS-2\" #end", "+MV3.1",
         "S-IS-2", nullptr},
        {"#declare R = 1\n#declare S = R + 1\n", "+MV3.1",
         "Possible Parse Error: All #version and #declares of float, vector, and color require semi-colon ';' at end.",
         nullptr},
        {"#declare R = 1\n#declare S = R + 1\n#if (S = 2) #debug \"S-IS-2\" #end", "+MV3.0", "S-IS-2",
         "semi-colon"},
        {"#declare X = Y;", "", "Cannot assign uninitialized identifier.", nullptr},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(LanguageScene, Macros) {
    std::string args55;
    for (int i = 0; i < 55; i++) args55 += i ? ",1" : "1";
    // 55 parameters is the largest number accepted, and the call with as many arguments shows that
    // the macro really runs. One more is refused at the definition.
    const std::string many = "#macro M(" + Parameters(55) + ") #debug \"CALLED\" #end\nM(" + args55 + ")";
    const std::string too_many = "#macro M(" + Parameters(56) + ") #end";
    // R(1) calls itself until N is 98, and D keeps the deepest N reached, so nesting that deep
    // must work. Without an end condition the symbol tables run out and a message is given, not a
    // crash. One() is refused at the start of an #if condition, but accepted after "1 +" in a
    // declaration, where it makes 2.
    const Case cases[] = {
        {many.c_str(), "", "CALLED", "Parse Error"},
        {too_many.c_str(), "", "Too many parameters", nullptr},
        {"#macro M(A,B,C) #end M(1,2)", "", "Expected 3 parameters but only 2 found.", nullptr},
        {"#version 3.0;\n#macro M() #end", "", "Macros require #version 3.1 or later but #version 3.00 is set.",
         nullptr},
        {"#declare D = 0;\n#macro R(N) #if (N > D) #declare D = N; #end #if (N < 98) R(N + 1) #end #end\n"
         "R(1)\n#if (D = 98) #debug \"DEEP-98\" #end",
         "", "DEEP-98", "Parse Error"},
        {"#macro R(N) R(N + 1) #end\nR(1)", "", "Too many nested symbol tables", nullptr},
        {"#macro One() 1 #end\n#if (One()) #end", "",
         "Expected 'numeric expression', macro identifier found instead", nullptr},
        {"#macro One() 1 #end\n#declare X = 1 + One();\n#if (X = 2) #debug \"X-IS-2\" #end", "", "X-IS-2",
         "Parse Error"},
        {"#macro Max(A,B) #if (A>B) A #else B #end #end\n#macro Id(V) V #end\n#declare M = Max(1,2);\n"
         "#declare T = Id(Max(1,2));\n#if (M = 2 & T = 2) #debug \"MAX-IS-2\" #end",
         "", "MAX-IS-2", "Parse Error"},
        // A macro that removes itself runs once to its end; a later call
        // names nothing.
        {"#macro Vanish() #undef Vanish #debug \"ran\" #end Vanish()\n#debug \"|\"", "", "ran|", "ranran"},
        {"#macro Vanish() #undef Vanish #debug \"ran\" #end Vanish()\nVanish()", "",
         "Parse Error: Expected 'object or directive', undeclared identifier 'Vanish' found instead", "ranran"},
    };
    for (const Case& c : cases) Check(c);
}

// By-reference arguments; an #undef of the referent (or of its array)
// during the call is clean under the sanitizers of the test build.
TEST_F(LanguageScene, MacroArgumentsByReference) {
    // Included by the last row below, which calls a macro whose body is in another file, first
    // from a loop and then nested: N reaches 3, and Inc(Inc(N)) gives 5.
    cwd_.write("m.inc", "#macro Inc(A) (A + 1) #end\n");
    // X + 0 is an expression, so declaring P changes nothing outside and X stays 1. A bare X is
    // passed as the identifier itself, and the same macro sets it to 2. In the Kill rows the
    // referent is removed before P is declared: P can still be given 3 and read back through Seen,
    // and the removed name must not return.
    const Case cases[] = {
        {"#macro Set(P) #declare P = 2; #end\n#declare X = 1;\nSet(X + 0)\n#if (X = 1) #debug \"STILL-1\" #end\n"
         "Set(X)\n#if (X = 2) #debug \"NOW-2\" #end",
         "", "STILL-1", nullptr},
        {"#macro Set(P) #declare P = 2; #end\n#declare X = 1;\nSet(X)\n#if (X = 2) #debug \"NOW-2\" #end", "",
         "NOW-2", nullptr},
        {"#macro Kill(P) #undef X #declare P = 3; #end\n#declare X = 1;\nKill(X)\n"
         "#ifndef (X) #debug \"X-GONE\" #end",
         "", "X-GONE", "Parse Error"},
        {"#macro Kill(P) #undef A #declare P = 3; #declare Seen = P; #end\n#declare A = array[2] {1, 1};\n"
         "Kill(A[1])\n#if (Seen = 3) #ifndef (A) #debug \"A-GONE\" #end #end",
         "", "A-GONE", "Parse Error"},
        {"#include \"m.inc\"\n#declare N = 0;\n#while (N < 3) #declare N = Inc(N); #end\n"
         "#declare R = Inc(Inc(N));\n#if (R = 5) #debug \"INCLUDE-MACRO\" #end",
         "", "INCLUDE-MACRO", "Parse Error"},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(LanguageScene, Arrays) {
    // Five dimensions are the most that this table leaves open, as six are refused. 65537 × 65537
    // is 4295098369, which would wrap to 131073 in 32 bits, so the size must be caught before it
    // is used. In an array of 3 the last subscript is 2. -0.5 would become 0 if it were cut to an
    // integer first, yet it is refused as negative; inside #ifdef the same subscript raises no
    // error.
    const Case cases[] = {
        {"#declare A = array[1][1][1][1][1][1]", "", "Too many array dimensions", nullptr},
        {"#declare A = array[0]", "", "Invalid dimension size for an array", nullptr},
        {"#declare A = array[65537][65537]", "", "Invalid dimension size for an array", nullptr},
        {"#declare A = array[3]{1,2,3}\n#declare X = A[3];", "", "Array subscript out of range", nullptr},
        {"#declare A = array[3]{1,2,3}\n#declare X = A[-0.5];", "", "Negative subscript", nullptr},
        {"#declare A = array[3]{1,2,3}\n#ifdef (A[-0.5]) #debug \"DEFINED\" #end", "", "DEFINED", "Parse Error"},
        {"#declare A = array[3]{1,2}", "", "Insufficent number of initializers", nullptr},
        {"#macro One() 1 #end\n#declare A = array[2]{One(), One()}\n#if (A[0] + A[1] = 2) #debug \"TWO-ONES\" #end",
         "", "TWO-ONES", "Parse Error"},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(LanguageScene, Splines) {
    // The linear spline gives 5 halfway between 0 and 10 and holds its end values outside the
    // range. The quadratic one passes through 0, 1 and 4, the squares of its parameters, so 1.5
    // gives 2.25. A cubic spline with two entries is too short for a curve and gives their mean,
    // (2 + 10) / 2 = 6, everywhere. One entry is enough for a spline, none is an error.
    const Case cases[] = {
        {"#declare S = spline{linear_spline 0,0, 1,10}\n"
         "#if (S(0.5).x = 5 & S(-3).x = 0 & S(4).x = 10) #debug \"LINEAR-OK\" #end",
         "", "LINEAR-OK", "Parse Error"},
        {"#declare S = spline{quadratic_spline 0,0, 1,1, 2,4}\n#if (S(1.5).x = 2.25) #debug \"QUADRATIC-OK\" #end",
         "", "QUADRATIC-OK", "Parse Error"},
        {"#declare S = spline{cubic_spline 0,2, 1,10}\n"
         "#if (S(-1).x = 6 & S(0.3).x = 6 & S(9).x = 6) #debug \"CUBIC-OK\" #end",
         "", "CUBIC-OK", "Parse Error"},
        {"#declare S = spline{0,0}\nsphere{0,1}", "", "This rendering uses the following experimental feature(s): spline.",
         "Parse Error"},
        {"#declare S = spline{cubic_spline}", "", "Spline must have at least one entry.", nullptr},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(LanguageScene, MessageDirectives) {
    // One letter over the limit. A message of 160 letters is shown whole, while 161 are cut to 124
    // and three dots.
    const std::string long_text(161, 'w');
    const std::string warning_161 = "#warning \"" + long_text + "\"\n";
    const std::string warning_160 = "#warning \"" + long_text.substr(1) + "\"\n";
    const std::string shown_124 = std::string(124, 'w') + "...";
    // Finding 125 letters in a row would mean that the text was cut later than expected, or not at
    // all.
    const std::string cut_at_125 = std::string(125, 'w');
    const std::string whole_160 = long_text.substr(1);
    const Case cases[] = {
        {"#version 3.62;", "", "Your scene file requires Vyr-Lux version 3.62 or later!", nullptr},
        {"#error \"stop\"", "", "Parse Error: User message 'stop' Parsing stopped at user's request!", nullptr},
        {warning_161.c_str(), "", shown_124.c_str(), cut_at_125.c_str()},
        {warning_160.c_str(), "", whole_160.c_str(), nullptr},
    };
    for (const Case& c : cases) Check(c);
}

}  // namespace
