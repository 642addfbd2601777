// Expressions and the parser utilities, read from small scene texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geometry/matrices.h"
#include "geometry/objects.h"
#include "geometry/spheres.h"
#include "functions/fnvyrfpu.h"
#include "shapes/fractal.h"
#include "texture/colour.h"
#include "texture/pigment.h"
#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"

namespace {

using vyr_test::SceneTextTest;

// Feeds short texts to the expression and utility parsers and compares what comes back: values,
// fatal texts, warnings and the token at which a read stops. The SceneTextTest fixtures put a text
// in place with Open and then call parse functions that consume it from left to right, so where
// one text serves several calls their order is part of the test. Expressions wraps that cycle in
// helpers that take one text to one result, and DeclaredOperands adds symbols by hand.
// TraceNormals parses whole scenes and reads its answer from the object a scene leaves behind.
// Language version, brace depth and current token are globals that the tests set or read directly.
class Expressions : public SceneTextTest {
protected:
    // Reads one float; whatever follows it in the text stays unread and goes unnoticed. That is
    // why "1 < 2" gives 1: the parse stops in front of the comparison.
    double Float_Of(const std::string& text) {
        Open(text);
        const double value = Parse_Float();
        Close_Tokenizer();
        // Handles have to count from 0 again for the next text: seed(7) + seed(7) is expected to
        // be 0 + 1 = 1, although rand(seed(0)) has made a generator before it.
        Destroy_Random_Generators();
        return value;
    }
    // The same cycle as Float_Of for a vector. It releases no generators, because the vector texts
    // do not call seed.
    Vector Vector_Of(const std::string& text) {
        Open(text);
        const Vector value = Parse_Vector();
        Close_Tokenizer();
        return value;
    }
    // Runs the parse inside Fatal, which returns the text of the fatal error. A parse that ends
    // well gives "(no fatal error)", so a missing error shows up as a mismatch.
    std::string Fatal_Of(const std::string& text) {
        const std::string fatal = Fatal([&] {
            Open(text);
            Parse_Float();
        });
        // Stands outside the lambda, because a fatal error leaves the lambda before its end.
        Close_Tokenizer();
        Destroy_Random_Generators();
        return fatal;
    }
};

// The expected values are chosen so that a wrong rule changes them. int(-2.7) + div(-7, 2) is -2 -
// 3 = -5 when both cut toward zero; rounding down would give -3 - 4 = -7. In the line of
// comparisons the weights 1, 2, 4, 8 and 16 keep the results apart: 0 + 2 + 4 + 0 + 0 = 6 tells
// which two hold. (0.1+0.2=0.3) is 1 although the doubles differ, so '=' compares with a
// tolerance.
TEST_F(Expressions, FloatValuesAgainstTheirClosedForms) {
    // select picks by the sign of its first value: -1 takes the first choice, 0 the second and 1
    // the third; with two choices zero goes to the second, so select(0,1,2) is 2. A chain of ?
    // groups to the right: (1?2:3?4:5) is 2, where grouping to the left would give 4.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"(0.1+0.2=0.3)", 1.0},
        {"(1?2:3?4:5)", 2.0},
        {"(0?2:0?4:5)", 5.0},
        {"(1 < 2)", 1.0},
        {"1 < 2", 1.0},  // a comparison needs parentheses: the float is 1
        {"2+3*4-6/3", 12.0},
        {"-2*-3", 6.0},
        {"++-+4", -4.0},
        {"!0 + !3", 1.0},
        {"(1 & 0) + (1 | 0) * 2 + (2 >= 2) * 4 + (3 <= 2) * 8 + (1 != 1) * 16", 6.0},
        {"select(-1,1,2,3)", 1.0},
        {"select(0,1,2)", 2.0},
        {"select(0,1,2,3)", 2.0},
        {"select(1,1,2,3)", 3.0},
        {"max(1, 7, 3) + min(4, -2, 9)", 5.0},
        {"int(-2.7) + div(-7, 2)", -5.0},
        {"mod(7, -3)", 1.0},
        {"pow(0, 2) + pow(2, 10)", 1024.0},
        {"degrees(pi) + radians(180)", 180.0 + 3.141592653589793},
        {"vdot(<1,2,3>, <4,5,6>) + vlength(<3,4,0>)", 37.0},
        // Lengths whose squares leave the range of doubles.
        {"vlength(<3e200, 4e200, 0>) / 1e200", 5.0},
        {"vlength(<3e-200, 0, -4e-200>) * 1e200", 5.0},
        {"<1,2,3>.z + <4,5>.v + <1,2,3,4,5>.transmit", 3.0 + 5.0 + 5.0},
        {"<1,1,1>.gray", 0.297 + 0.589 + 0.114},
        {"true + yes + on + false + no + off", 3.0},
        {"version", 3.61},
        {"atan2(1, 0) * 2", 3.141592653589793},
        {"acos(2)", 0.0},
        {"sqrt(2) * sqrt(2)", std::sqrt(2.0) * std::sqrt(2.0)},
        {"ln(exp(1)) + log(1000)", std::log(std::exp(1.0)) + 3.0},
        {"rand(seed(0))", 12345 / 4294967295.0},
        {"seed(7) + seed(7)", 1.0},
        {"clock + frame_number + clock_on", 0.0},
        {"image_width", 100.0},
        {"strlen(\"abc\") + asc(\"A\") + strcmp(\"b\", \"a\") + val(\"2.5x\")", 3 + 65 + 1 + 2.5},
        {"defined(nothing_here)", 0.0},
    };
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, which leaves room for the rounding in
    // sums and library functions.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Float_Of(c.text), c.value) << c.text;
}

TEST_F(Expressions, SeedsMakeIndependentStreams) {
    // The two seeds return the handles 0 and 1, and rand then takes a handle, not a seed.
    Open("seed(0) seed(0) rand(0) rand(0) rand(1)");
    EXPECT_EQ(Parse_Float(), 0.0);
    EXPECT_EQ(Parse_Float(), 1.0);
    // Repeats the generator by hand: state * 1812433253 + 12345, with the wrap at 2^32 coming from
    // uint32_t. From seed 0 the states are 12345 and then 2003875766; dividing by 4294967295
    // brings them into the range 0 to 1.
    uint32_t state = 0;
    state = state * 1812433253u + 12345u;
    EXPECT_EQ(Parse_Float(), state / 4294967295.0);
    state = state * 1812433253u + 12345u;
    EXPECT_EQ(Parse_Float(), state / 4294967295.0);
    // Stream 1 has the same seed but has not been drawn from, so it gives the first value again; a
    // shared state would give a third one.
    EXPECT_EQ(Parse_Float(), 12345 / 4294967295.0);
}

// A shorter operand is filled up with zeros, so <1,2>+<1,2,3> is <2,4,3>. A float is spread over
// the components instead: 5 becomes <5,5,5>. Commas between components may be left out. vnormalize
// of the zero vector stays zero, and its cases near 1e200 and 1e-300 have lengths whose squares
// overflow or vanish in a double.
TEST_F(Expressions, VectorsTakeTheSizeOfTheirOperands) {
    struct Case {
        const char* text;
        Vector value;
    } cases[] = {
        {"<1,2>+<1,2,3>", {2, 4, 3}},
        {"5", {5, 5, 5}},
        {"<1, 2>", {1, 2, 0}},
        {"<1 2 3>", {1, 2, 3}},
        {"<1,2,3>*2", {2, 4, 6}},
        {"2*x - y + z/2", {2, -1, 0.5}},
        {"vcross(x, y)", {0, 0, 1}},
        {"vnormalize(<0,3,4>)", {0, 0.6, 0.8}},
        {"vnormalize(<0,0,0>)", {0, 0, 0}},
        {"vnormalize(<3e200, 0, 4e200>)", {0.6, 0, 0.8}},
        {"vnormalize(<0, -3e-300, 4e-300>)", {0, -0.6, 0.8}},
        {"vrotate(x, <0,0,90>)", {std::cos(3.141592653589793 / 2), 1, 0}},
        {"min_extent()", {0, 0, 0}},
        {"vaxis_rotate(x, z, 90)", {std::cos(3.141592653589793 / 2), 1, 0}},
        {"vaxis_rotate(<1,2,3>, <0,0,5> 180)", {-1, -2, 3}},
        {"(1 ? y : z)", {0, 1, 0}},
        {"-<1,2,3>", {-1, -2, -3}},
    };
    for (const Case& c : cases) {
        const Vector v = Vector_Of(c.text);
        // Turning by 90 degrees goes through pi / 2 rounded to a double, whose cosine is about
        // 6e-17 and not 0; 1e-15 leaves room for that and for the rounding in vnormalize.
        EXPECT_NEAR(v.x, c.value.x, 1e-15) << c.text;
        EXPECT_NEAR(v.y, c.value.y, 1e-15) << c.text;
        EXPECT_NEAR(v.z, c.value.z, 1e-15) << c.text;
    }
}

// Six calls share one text, so a call that reads too little or too much makes the ones after it
// fail.
TEST_F(Expressions, OtherEntryPointsCheckTheirSize) {
    Open("<1,2> 3 <1,2,3,4> t u <1,2,3,4,5>");
    const UV_Vector uv = Parse_UV_Vector();
    EXPECT_EQ(uv.u, 1.0);
    EXPECT_EQ(uv.v, 2.0);
    // A plain float where a pair is due fills both parts, so v is 3 here.
    const UV_Vector same = Parse_UV_Vector();
    EXPECT_EQ(same.v, 3.0);
    const Vector_4D v4 = Parse_Vector4();
    EXPECT_EQ(v4.t, 4.0);
    EXPECT_EQ(Parse_Vector4().t, 1.0);
    Vector_5D any;
    // The return value is the number of components read: 2 for the built-in u, then 5 for the full
    // vector.
    EXPECT_EQ(Parse_Any_Vector(any, false, nullptr), 2);
    EXPECT_EQ(Parse_Any_Vector(any, false, nullptr), 5);
    EXPECT_EQ(any[4], 5.0);
}

// Dividing by zero is not fatal. The scalar division warns once; in the vector division x is 1/1,
// and y and z warn once apiece, which makes the 3 counted at the end.
TEST_F(Expressions, DivisionByZeroWarnsAndGivesInfinity) {
    EXPECT_EQ(Float_Of("1/0"), std::numeric_limits<double>::infinity());
    Vector v = Vector_Of("<1,2,3>/<1,0,0>");
    EXPECT_EQ(v.x, 1.0);
    EXPECT_TRUE(std::isinf(v.y) && std::isinf(v.z));
    int divides = 0;
    // The list covers both parses. The comparison adds 1 for a matching text and 0 for another, so
    // unrelated warnings do not disturb the count.
    for (const std::string& w : Warnings()) divides += w == "Parse Warning: Divide by zero.";
    EXPECT_EQ(divides, 3);
}

// The texts show at which token a parse gives up: (1 ? 2 3) fails at the 3, where the colon is
// due. An undeclared word is quoted by name, while a literal number is called 'float constant'.
// The comparison is exact, so rewording a message in the parser means changing it here.
TEST_F(Expressions, ErrorsNameWhatWasExpected) {
    struct Case {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"foo", "Parse Error: Expected 'numeric expression', undeclared identifier 'foo' found instead"},
        {"red", "Parse Error: Expected 'numeric expression', color keyword 'red' found instead"},
        {"x", "Parse Error: Float expected but vector or color expression found."},
        {"sum", "Parse Error: Expected 'numeric expression', float function 'sum' found instead"},
        {"sqr(2)", "Parse Error: Expected 'numeric expression', sqr found instead"},
        {"pow(0,0)", "Parse Error: Domain error."},
        {"sqrt(-1)", "Parse Error: sqrt of negative number -1.000000"},
        {"ln(0)", "Parse Error: ln of negative number 0.000000"},
        {"log(-2)", "Parse Error: log of negative number -2.000000"},
        {"atan2(0, 0)", "Parse Error: Domain error in atan2!"},
        {"<1,2>.z", "Parse Error: Bad operands for period operator."},
        {"(2).gray", "Parse Error: Bad operands for period operator."},
        {"<1,2,3>.vcross", "Parse Error: Expected 'x, y, or z', vector function 'vcross' found instead"},
        {"<1,2,3>.rgb", "Parse Error: Expected 'red, green, blue, filter, or transmit', color keyword 'rgb' found instead"},
        {"<1,2,3>.(", "Parse Error: Expected 'x, y, z or color component', ( found instead"},
        {"(<1,2,3> ? 1 : 2)", "Parse Error: Conditional must evaluate to a float."},
        {"(1 ? 2 3)", "Parse Error: Expected ':', float function 'float constant' found instead"},
        {"rand(0)", "Parse Error: Illegal random number generator."},
        {"max()", "Parse Error: Expected 'numeric expression', ) found instead"},
        {"max(1 2)", "Parse Error: Expected ')', float function 'float constant' found instead"},
        {"<1,2,3,4,5 6>", "Parse Error: Expected '>', float function 'float constant' found instead"},
        {"inside(1, x)", "Parse Error: Object identifier expected."},
        {"dimensions(x)", "Parse Error: Expected 'array identifier', vector function 'x' found instead"},
        {"abs 2", "Parse Error: Expected '(', float function 'float constant' found instead"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fatal_Of(c.text), c.fatal) << c.text;
}

// Nested parentheses and leading signs take the parser deeper, so a long enough run would use up
// the machine stack. The depth limit has to end the parse before that: 100000 levels are refused
// and 100 are accepted.
TEST_F(Expressions, DeepNestingEndsInAnErrorNotAStackOverflow) {
    EXPECT_EQ(Fatal_Of(std::string(100000, '(')), "Parse Error: Too many nested expressions or statements.");
    EXPECT_EQ(Fatal_Of(std::string(100000, '-') + "1"), "Parse Error: Too many nested expressions or statements.");
    // The error cuts through many nested calls, yet the counter has to be back at 0, or later
    // expressions would be refused too early.
    EXPECT_EQ(Parse_Nesting_Depth, 0);
    // Moderate nesting works.
    EXPECT_EQ(Float_Of(std::string(100, '(') + "7" + std::string(100, ')')), 7.0);
}

TEST_F(Expressions, OldScenesNeedParenthesesAroundOperators) {
    Current_Options.Language_Version = 100;
    // At language version 1.00 an operator outside parentheses ends the float. The first read
    // takes 1 and leaves the plus for Read_Token; the next takes 2 and stops before the bracket,
    // and inside the bracket 1+2 is added up to 3.
    Open("1+2 (1+2)");
    EXPECT_EQ(Parse_Float(), 1.0);
    Read_Token();
    EXPECT_EQ(Current_Token.Token_Class, PLUS_TOKEN);
    EXPECT_EQ(Parse_Float(), 2.0);
    EXPECT_EQ(Parse_Float(), 3.0);
}

TEST_F(Expressions, ErrorMessagesCarryTheTokenPosition) {
    Fatal_Of("1 +\n  foo");
    // Fatal_Of returns the text alone, so the message object with its separate fields is fetched
    // from the engine afterwards.
    VYRMSObject* error = engine_.Last(VYRMS_Code("ErrF"));
    ASSERT_NE(error, nullptr);
    char text[4096];
    int32_t size = sizeof text;
    ASSERT_EQ(VYRMSObject_GetString(error, VYRMS_Code("File"), text, &size), 0);
    EXPECT_EQ(std::string(text), dir_.file("s.vyr"));
    // Set again because the call above was given the address of size and may have changed it.
    size = sizeof text;
    ASSERT_EQ(VYRMSObject_GetString(error, VYRMS_Code("TokN"), text, &size), 0);
    EXPECT_STREQ(text, "foo");
    int32_t line = 0, column = 0;
    EXPECT_EQ(VYRMSObject_GetInt(error, VYRMS_Code("Line"), &line), 0);
    EXPECT_EQ(VYRMSObject_GetInt(error, VYRMS_Code("Colu"), &column), 0);
    // Lines count from 1 and columns from 0: foo stands on the second line behind two blanks,
    // which gives 2 and 2.
    EXPECT_EQ(line, 2);
    EXPECT_EQ(column, 2);
}

TEST_F(Expressions, OptionalValuesAndSignedConstants) {
    // The optional reads take the next token if it fits and leave it otherwise, so the words
    // sphere and box stay in the input until Read_Token removes them.
    Open("3 sphere <1,2,3> box + + -4 -x");
    EXPECT_EQ(Optional_Float(9.0), 3.0);
    EXPECT_EQ(Optional_Float(9.0), 9.0);
    Read_Token();  // sphere
    Vector v = {7, 7, 7};
    // Returns 1 and overwrites v. At box it returns 0 and v keeps <1,2,3>, so a caller can put its
    // default into the variable beforehand.
    EXPECT_EQ(Optional_Vector(v), 1);
    EXPECT_EQ(v.y, 2.0);
    EXPECT_EQ(Optional_Vector(v), 0);
    EXPECT_EQ(v.y, 2.0);
    Read_Token();  // box
    // Signs may be repeated: + + -4 is -4. Behind them a literal number is required, so -x is an
    // error although x is a valid expression elsewhere.
    EXPECT_EQ(Parse_Signed_Constant(), -4.0);
    EXPECT_EQ(Fatal([] { Parse_Signed_Constant(); }),
              "Parse Error: Expected 'float constant', vector function 'x' found instead");
}

// A scale of 0 has no inverse. A zero component becomes 1 with a warning that names its axis, so
// <0, 2, 0> turns into <1, 2, 1> with one warning for X and one for Z.
TEST_F(Expressions, ScaleVectorsReplaceZeroComponents) {
    Open("<0, 2, 0>");
    const Vector v = Parse_Scale_Vector();
    EXPECT_EQ(v.x, 1.0);
    EXPECT_EQ(v.y, 2.0);
    EXPECT_EQ(v.z, 1.0);
    const std::vector<std::string> w = Warnings();
    // An ASSERT, because the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Parse Warning: Illegal Value: Scale X by 0.0. Changed to 1.0.");
    EXPECT_EQ(w[1], "Parse Warning: Illegal Value: Scale Z by 0.0. Changed to 1.0.");
}

class ParserUtilities : public SceneTextTest {};

// The literal holds four rows of three numbers; the fourth column is filled in as 0, 0, 0, 1. With
// eleven numbers the parser meets '>' where the twelfth should begin.
TEST_F(ParserUtilities, MatrixLiteralNeedsTwelveNumbers) {
    EXPECT_EQ(Fatal([&] {
                  Open("<1,0,0, 0,1,0, 0,0,1, 0,0>");
                  Matrix m;
                  Parse_Matrix_Literal(m);
              }),
              "Parse Error: Expected 'numeric expression', > found instead");
    // The fatal error broke off in the middle of the first text, which has to be closed before the
    // second is opened.
    Close_Tokenizer();
    // In the upper three rows the first column is 0, 0, 0, the second 2, 3, 4 and the third 0, 0,
    // 5, so exactly one column needs the repair and one warning is due.
    Open("<0,2,0, 0,3,0, 0,4,5, 6,7,8>");
    Matrix m;
    Parse_Matrix_Literal(m);
    EXPECT_EQ(m[0][0], 1.0);  // the zero first column got its diagonal
    EXPECT_EQ(m[1][1], 3.0);
    EXPECT_EQ(m[3][2], 8.0);
    EXPECT_EQ(m[3][3], 1.0);
    EXPECT_EQ(m[0][3], 0.0);
    const std::vector<std::string> w = Warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "Parse Warning: Illegal matrix column: Scale by 0.0. Changed to 1.0.");
}

TEST_F(ParserUtilities, InverseInvertsTheWholeBlockWhereverItStands) {
    for (const char* text : {"{scale 2 inverse translate x}", "{inverse scale 2 translate x}",
                             "{scale 2 translate x inverse}"}) {
        Open(std::string("transform ") + text);
        // Takes the word transform, since Parse_Transform_Body starts at the brace.
        Read_Token();
        Transform* t = Parse_Transform_Body(nullptr);
        Vector p;
        Transform_Point(p, {0, 0, 0}, t);
        // Scaling by 2 and then moving by 1 maps p to 2p + 1, so the inverse maps 0 to (0 - 1) / 2
        // = -0.5 and 1 to 0. If inverse acted on just the steps before it, the first text would
        // halve 0 and then move it to 1.
        EXPECT_DOUBLE_EQ(p.x, -0.5) << text;
        Transform_Point(p, {1, 0, 0}, t);
        EXPECT_DOUBLE_EQ(p.x, 0.0) << text;
        EXPECT_DOUBLE_EQ(p.y, 0.0) << text;
        // The parser hands the transform over to the caller, who has to free it.
        Free_Transform(t);
        Close_Tokenizer();
    }
    // Transforms apply in the order written: the rotation takes <1,0,0> to <0,1,0>, and the
    // matrix, whose last row is a translation, moves that to <0,1,3>.
    Open("transform { rotate <0,0,90> matrix <1,0,0, 0,1,0, 0,0,1, 0,0,3> } ;");
    Read_Token();
    Transform* t = Parse_Transform_Value(nullptr);
    Vector p;
    Transform_Point(p, {1, 0, 0}, t);
    EXPECT_NEAR(p.x, 0.0, 1e-15);
    EXPECT_NEAR(p.y, 1.0, 1e-15);
    EXPECT_NEAR(p.z, 3.0, 1e-15);
    Free_Transform(t);
    // The value ends with its closing brace; the semicolon has to be left unread for whoever
    // parses the declaration.
    Read_Token();
    EXPECT_EQ(Current_Token.Token_Class, SEMI_COLON_TOKEN);
}

TEST_F(ParserUtilities, BracesCommasAndSemicolons) {
    Open("sphere ( sphere { } } , ; 1");
    Read_Token();
    // The message names the token in front of the missing brace, which is why sphere is read
    // first.
    EXPECT_EQ(Fatal([] { Expect_Open_Brace(); }), "Parse Error: Missing { after 'sphere', ( found instead");
    Close_Tokenizer();
    // The depth is a global, so it is set to a known value after the broken parse and before the
    // counts below.
    Open_Brace_Depth = 0;
    Open("sphere { } } , ; 1");
    Read_Token();
    Expect_Open_Brace();
    EXPECT_EQ(Open_Brace_Depth, 1);
    Expect_Close_Brace();
    Expect_Close_Brace();  // one too many: a warning only
    // The surplus brace does not take the depth below 0.
    EXPECT_EQ(Open_Brace_Depth, 0);
    // The text has one comma, so the second call finds a semicolon and has to leave it there.
    Skip_Optional_Comma();
    Skip_Optional_Comma();
    Read_Token();
    EXPECT_EQ(Current_Token.Token_Class, SEMI_COLON_TOKEN);
    Current_Options.Language_Version = 360;
    // rfind with position 0 can match at the start alone, so this tests for a prefix;
    // SemicolonRuleByLanguageVersion compares the full message.
    EXPECT_EQ(Fatal([] { Check_Declare_Semicolon(1); }).rfind("Parse Error: All #declares of float, vector, and color require semi-colon ';' at end if the language version", 0), 0u);
    const std::vector<std::string> w = Warnings();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], "Parse Warning: Possible '}' brace missmatch.");
}

}  // namespace

namespace {

using vyr_test::SceneTextTest;

// Declared values put straight into the global table, as the declarations
// will: the expressions read them through the tokenizer.
class DeclaredOperands : public SceneTextTest {
protected:
    // Stores the pointer itself, without a copy. The tests call it after Open and before the
    // reads, so the name is known by the time its token is fetched. Plain values are allocated
    // with VYR_MALLOC, since they are left to the symbol table; an object has to be taken out of
    // its entry by the test.
    Symbol_Entry* Declare(const char* name, int kind, void* value) {
        Symbol_Entry* entry = Insert_Symbol(GLOBAL_TABLE, name, kind);
        entry->Data = value;
        return entry;
    }
};

// The ball sits at <0,0,5> with radius 1. The point at z = 5.5 is 0.5 from the centre and inside,
// the origin is 5 away and outside, and the ray from the origin along z meets the ball at 5 - 1 =
// 4, where the normal points back with z = -1.
TEST_F(DeclaredOperands, ObjectsInTraceInsideAndExtents) {
    Sphere* ball = Create_Sphere();
    ball->Centre = {0, 0, 5};
    // The centre was set by hand, so the bounding box has to be worked out again before min_extent
    // and max_extent use it.
    Compute_Sphere_BBox(ball);
    Open("inside(ball, <0,0,5.5>) inside(ball, 0) trace(ball, 0, z, hit) min_extent(ball) max_extent(ball)");
    Symbol_Entry* object = Declare("ball", OBJECT_IDENTIFIER_TOKEN, ball);
    // trace writes the normal into this variable through its identifier; the 9s put in first
    // cannot be mistaken for a result.
    Vector* normal = static_cast<Vector*>(VYR_MALLOC(sizeof(Vector), "vector"));
    *normal = {9, 9, 9};
    Declare("hit", VECTOR_IDENTIFIER_TOKEN, normal);
    EXPECT_EQ(Parse_Float(), 1.0);
    EXPECT_EQ(Parse_Float(), 0.0);
    const Vector point = Parse_Vector();
    EXPECT_DOUBLE_EQ(point.z, 4.0);
    EXPECT_DOUBLE_EQ(normal->z, -1.0);
    // The declarators are evaluated from left to right, so low reads min_extent and high reads
    // max_extent.
    const Vector low = Parse_Vector(), high = Parse_Vector();
    EXPECT_NEAR(low.z, 4.0, 1e-6);
    EXPECT_NEAR(high.x, 1.0, 1e-6);
    object->Data = nullptr;  // the object is not a plain value
    // With the entry cleared above, this is the one place that frees the ball.
    Destroy_Object_List(ball);
}

TEST_F(DeclaredOperands, NumbersVectorsColoursAndFunctions) {
    Open("f + vec.y + c.filter + uv.v + w.t  <f, 2> * 2  uv  fn(1)");
    double* f = static_cast<double*>(VYR_MALLOC(sizeof(double), "float"));
    *f = 1.5;
    Declare("f", FLOAT_IDENTIFIER_TOKEN, f);
    Vector* v = static_cast<Vector*>(VYR_MALLOC(sizeof(Vector), "vector"));
    *v = {1, 2, 3};
    Declare("vec", VECTOR_IDENTIFIER_TOKEN, v);
    // The fourth value is the filter, so c.filter adds 0.125 to the sum.
    Colour* c = static_cast<Colour*>(VYR_MALLOC(sizeof(Colour), "colour"));
    *c = {0.25f, 0.5f, 0.75f, 0.125f, 0.0f};
    Declare("c", COLOUR_IDENTIFIER_TOKEN, c);
    UV_Vector* uv = static_cast<UV_Vector*>(VYR_MALLOC(sizeof(UV_Vector), "uv"));
    *uv = {4, 8};
    Declare("uv", UV_VECTOR_IDENTIFIER_TOKEN, uv);
    Vector_4D* w = static_cast<Vector_4D*>(VYR_MALLOC(sizeof(Vector_4D), "4d"));
    *w = {0, 0, 0, 16};
    Declare("w", VECTOR_4D_IDENTIFIER_TOKEN, w);
    FunctionID* fn = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
    *fn = 0;
    Declare("fn", FUNCTION_IDENTIFIER_TOKEN, fn);

    // The sum 27.625 and its parts are exact in binary, so equality can be asked for, and a
    // component taken from the wrong place shows as a different total.
    EXPECT_EQ(Parse_Float(), 1.5 + 2 + 0.125 + 8 + 16);
    // <f, 2> * 2 is <3, 4>, and the missing z becomes 0.
    const Vector doubled = Parse_Vector();
    EXPECT_EQ(doubled.x, 3.0);
    EXPECT_EQ(doubled.y, 4.0);
    EXPECT_EQ(doubled.z, 0.0);
    // A bare uv is a vector where a float is due; in the sum above a dot had picked out one
    // component.
    EXPECT_EQ(Fatal([] { Parse_Float(); }), "Parse Error: Float expected but vector or color expression found.");
    Close_Tokenizer();
}

// The name resolves to function number 3, but this test has created no such function, so the call
// is refused during the parse.
TEST_F(DeclaredOperands, UnknownFunctionsAndBareReferences) {
    Open("fn(1) fn fn(1)");
    FunctionID* fn = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
    *fn = 3;
    Declare("fn", FUNCTION_IDENTIFIER_TOKEN, fn);
    EXPECT_EQ(Fatal([] { Parse_Float(); }), "Parse Error: Unknown user defined function.");
}

class ParserWarnings : public SceneTextTest {};

// The version is stored times 100, so 360 is 3.6. For a flagged declare a missing semicolon is
// fatal at 360, a report at 340 and 310, and silent at 309. Without the flag 360 also gives just a
// report.
TEST_F(ParserWarnings, SemicolonRuleByLanguageVersion) {
    struct Case {
        int version;
        int declare_flag;
        const char* fatal;
        size_t reports;
    } cases[] = {
        {360, 1, "Parse Error: All #declares of float, vector, and color require semi-colon ';' at end if the "
                 "language version is set to 3.5 or higher. Either add the semi-colon or set the language "
                 "version to 3.1 or lower.", 0},
        {360, 0, "(no fatal error)", 1},
        {340, 1, "(no fatal error)", 1},
        {310, 1, "(no fatal error)", 1},
        {309, 1, "(no fatal error)", 0},
    };
    for (const Case& c : cases) {
        Current_Options.Language_Version = c.version;
        // The engine keeps the reports of earlier rounds, so the count is taken before the check
        // and subtracted after it.
        const size_t before = engine_.Texts(VYRMS_Code("ErrW")).size();
        EXPECT_EQ(Fatal([&] {
                      Open("x");
                      Check_Declare_Semicolon(c.declare_flag);
                  }),
                  c.fatal)
            << c.version;
        EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrW")).size() - before, c.reports) << c.version;
        Close_Tokenizer();
    }
    // With the semicolon present the check consumes it and stays quiet even at 360, which leaves x
    // as the next token.
    Current_Options.Language_Version = 360;
    Open("; x");
    Check_Declare_Semicolon(1);
    Read_Token();
    EXPECT_STREQ(Current_Token.Text, "x");
}

TEST_F(ParserWarnings, TextsOfTheCompatibilityAndPlacementReports) {
    Open("radiosity");
    // Global_Settings_Warning takes no argument and names the current token, so radiosity has to
    // be read first.
    Read_Token();
    // The warning is given at 150 and gone at 151, so the two calls pin the limit from both sides.
    Current_Options.Language_Version = 150;
    Settings_Misplaced_Warning(RADIOSITY_TOKEN, GLOBAL_SETTINGS_TOKEN);
    Current_Options.Language_Version = 151;
    Settings_Misplaced_Warning(RADIOSITY_TOKEN, GLOBAL_SETTINGS_TOKEN);  // silent
    Current_Options.Language_Version = 360;
    Compat_Syntax_Warning(1, "Old syntax.");
    Global_Settings_Warning();
    const std::vector<std::string> w = Warnings();
    // The misplaced setting and the old syntax arrive as warnings; the report from
    // Global_Settings_Warning goes out under the code ErrW and is looked up separately below.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "Parse Warning: Found 'radiosity' that should be in 'global_settings' statement.");
    EXPECT_EQ(w[1], "Parse Warning: Old syntax.   Use of this syntax is not backwards compatable with earlier "
                    "versions of Vyr-Lux.   The #version directive or +MV switch will not help.");
    const std::vector<std::string> e = engine_.Texts(VYRMS_Code("ErrW"));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "Possible Parse Error: 'radiosity' should be in 'global_settings{...}' statement.");
    EXPECT_EQ(Fatal([] { Keyword_Conflict_Error("open", "a sphere"); }),
              "Parse Error: Keyword 'open' cannot be used with a sphere.");
    Close_Tokenizer();
    // An empty text will do here, because the message is made up from the two arguments.
    Open("");
    EXPECT_EQ(Fatal([] { Keyword_Only_In_Error("sturm", "torus"); }),
              "Parse Error: Keyword 'sturm' can only be used in a torus statement.");
}

// Folding adds the filter to the transmit and clears the filter: 0.25 + 0.5 = 0.75. A float holds
// these numbers exactly, so equality can be asked for. The red value must come through unchanged.
TEST(FoldFilterIntoTransmit, PlainPigmentsAndColourMaps) {
    Pigment* plain = Create_Pigment();
    plain->Type = PLAIN_PATTERN;
    plain->Colour_Value = {0.1f, 0.2f, 0.3f, 0.25f, 0.5f};
    Fold_Filter_Into_Transmit(plain);
    EXPECT_EQ(plain->Colour_Value.Filter, 0.0f);
    EXPECT_EQ(plain->Colour_Value.Transmit, 0.75f);
    EXPECT_EQ(plain->Colour_Value.Red, 0.1f);

    // A mapped pigment carries its colours in the entries of the map, so the folding has to go
    // through them; in the second entry 0.5 + 0.25 gives 0.75.
    Pigment* mapped = Create_Pigment();
    mapped->Type = BOZO_PATTERN;
    mapped->Blend_Map = Create_Blend_Map();
    // The count and the array are set separately here and must agree.
    mapped->Blend_Map->Number_Of_Entries = 2;
    mapped->Blend_Map->Entries = Create_Blend_Map_Entries(2);
    mapped->Blend_Map->Entries[1].Vals.Colour_Value = {0, 0, 0, 0.5f, 0.25f};
    Fold_Filter_Into_Transmit(mapped);
    EXPECT_EQ(mapped->Blend_Map->Entries[1].Vals.Colour_Value.Filter, 0.0f);
    EXPECT_EQ(mapped->Blend_Map->Entries[1].Vals.Colour_Value.Transmit, 0.75f);
    // A null pigment has to be accepted and does nothing.
    Fold_Filter_Into_Transmit(nullptr);
    Destroy_Pigment(plain);
    Destroy_Pigment(mapped);
}

}  // namespace

namespace {

// Lets the scene carry the result out: trace runs inside a #declare, and a marker sphere records
// the answer where the test can read it after the parse.
class TraceNormals : public vyr_test::ParsedSceneTest {
protected:
    // The fractals' stacks go with the engine, not with the scene.
    ~TraceNormals() override { Free_Iteration_Stack(); }

    // Traces the object from <-5, 0, 0> along +x: the hit's x and the
    // normal, read back from a sphere placed at the normal.
    void Trace(const std::string& object, double& hit_x, Vector& normal) {
        // N starts at <9, 9, 9>, so an untouched normal stands out. The radius is 10 + P.x to stay
        // positive for hits at negative x: -0.5 is stored as 9.5. ASSERT_EQ returns from Trace
        // alone, so after a failed parse the caller goes on with the values it passed in.
        ASSERT_EQ(Parse("#declare O = " + object + "\n#declare N = <9, 9, 9>;\n"
                        "#declare P = trace(O, <-5, 0, 0>, x, N);\nsphere { N, 10 + P.x }\n"),
                  "(no fatal error)")
            << object;
        // A #declare adds no object to the scene, so the marker is the one object there and the
        // cast holds; another object in the text could break this.
        const Sphere* marker = static_cast<const Sphere*>(Parsed_Scene.Objects);
        hit_x = marker->Radius - 10;
        normal = marker->Centre;
    }
};

// trace() gives the normal pointing out of the solid at the hit: on faces
// that a difference or an inverse child of an intersection carved, within
// nested CSG, and with the whole object inverted; quadrics and planes, which
// turn their own normal when inverted, are turned once.
TEST_F(TraceNormals, PointOutOfTheSolidAtTheHit) {
    // The ray meets the box face at x = -1 inside the hole, so the first solid surface is the far
    // side of the sphere, at -1 + 0.5 = -0.5. The sphere's own normal there is +x, into the solid,
    // and has to be turned to -x.
    const std::string carved = "difference { box { -1, 1 } sphere { <-1, 0, 0>, 0.5 } }";
    // The hit at -0.5 comes from different surfaces. The quadric x^2 + y^2 + z^2 + 2x + 0.75 = 0
    // is (x + 1)^2 + y^2 + z^2 = 0.25, the same sphere as in carved; the plane cuts the box at
    // -0.5; in the last case the core kept by the inner difference begins there. The sphere at x =
    // 9 and the box from 3 to 4 lie behind the hit and add just a level of nesting.
    const struct {
        std::string object;
        double hit_x, normal_x;
    } cases[] = {
        {"sphere { 0, 1 }", -1, -1},
        {"sphere { 0, 1 inverse }", -1, 1},
        {carved, -0.5, -1},
        {"intersection { box { -1, 1 } sphere { <-1, 0, 0>, 0.5 inverse } }", -0.5, -1},
        {"union { " + carved + " sphere { <9, 0, 0>, 1 } }", -0.5, -1},
        {"merge { " + carved + " box { <3, -1, -1>, <4, 1, 1> } }", -0.5, -1},
        // Inverted whole: what is left of the hole is the sphere's inside.
        {"object { " + carved + " inverse }", -0.5, 1},
        {"difference { box { -1, 1 } quadric { <1, 1, 1>, <0, 0, 0>, <2, 0, 0>, 0.75 } }", -0.5, -1},
        {"quadric { <1, 1, 1>, <0, 0, 0>, <0, 0, 0>, -1 inverse }", -1, 1},
        {"difference { box { -1, 1 } plane { x, -0.5 } }", -0.5, -1},
        // A part inverted twice: the kept core of a subtracted box.
        {"difference { box { -1, 1 } difference { box { <-2, -0.5, -0.5>, <0.5, 0.5, 0.5> } "
         "box { <-0.5, -0.2, -0.2>, <0, 0.2, 0.2> } } }", -0.5, -1},
    };
    for (const auto& c : cases) {
        // No case expects a hit at 0, so a Trace that gave up early fails the checks below as
        // well.
        double hit_x = 0;
        Vector normal{};
        Trace(c.object, hit_x, normal);
        EXPECT_NEAR(hit_x, c.hit_x, 1e-9) << c.object;
        EXPECT_NEAR(normal.x, c.normal_x, 1e-9) << c.object;
        // The ray runs through the middle of the surfaces it hits, so the normal has no sideways
        // part.
        EXPECT_NEAR(normal.y, 0.0, 1e-9) << c.object;
        EXPECT_NEAR(normal.z, 0.0, 1e-9) << c.object;
    }
    // A fractal keeps its inversion apart: inverted, it is hit at the same
    // place with the opposite normal.
    const std::string julia = "julia_fractal { <-0.083, 0, -0.83, -0.025> quaternion sqr max_iteration 8 precision 15";
    // No closed form is at hand for the fractal, so the plain one serves as the reference for the
    // inverted one.
    double plain_x = 0, inverted_x = 0;
    Vector plain{}, inverted{};
    Trace(julia + " }", plain_x, plain);
    Trace(julia + " inverse }", inverted_x, inverted);
    EXPECT_LT(plain_x, 0.0);
    // Compared exactly, because inversion must change nothing in the way the hit is found.
    EXPECT_EQ(inverted_x, plain_x);
    // Makes sure the normal has a real x part facing the ray; a zero normal would pass the
    // comparison below, since 0 equals -0.
    EXPECT_LT(plain.x, -0.1);
    for (int axis = 0; axis < 3; axis++) EXPECT_EQ(inverted[axis], -plain[axis]) << axis;
}

}  // namespace
