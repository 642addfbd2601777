// The function expression parser and simplifier: tree shapes of the
// precedence chains, the errors of the parse table, folding of constants
// and of negated constants, pow as a power chain.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "functions/function_test_support.h"

namespace {

using vyr_test::FunctionTest;

// A tree written as text: a chain as [first] [op: operand] ..., leaves by
// value or name, a group as (...), a call as name(args).
std::string Shape(const ExprNode* node);

// An operator without a left operand has a chain head with no child. The empty text makes it
// visible as "[]", so -x prints as "([] [neg: x])".
std::string Operand(const ExprNode* node) { return node == nullptr ? "" : Shape(node); }

// Walks the siblings through Next and prints each link with its operand. An operand of higher
// precedence is a chain of its own under the link's Child, so a + b * c nests as "[a] [+: [b] [*:
// c]]", while a < b < c stays one flat chain.
std::string Chain(const ExprNode* node) {
    std::string text;
    for (; node != nullptr; node = node->Next) {
        if (!text.empty()) text += " ";
        // Indexed by node->Type, so the order must match the expression type values up to
        // EXPR_CHAIN_HEAD. A type inserted or moved there needs the same change here, or the trees
        // print wrong operators.
        static const char* const names[] = {"?", "=", "!=", "<", "<=", ">", ">=", "+", "-", "|", "*", "/",
                                            "&", "^", "neg", "!", "head"};
        // The head is tested first because the range test after it includes EXPR_CHAIN_HEAD too
        // and would print it as an operator.
        if (node->Type == EXPR_CHAIN_HEAD) text += "[" + Operand(node->Child) + "]";
        else if (node->Type <= EXPR_CHAIN_HEAD) text += std::string("[") + names[node->Type] + ": " + Operand(node->Child) + "]";
        else if (node->Type == EXPR_MEMBER) text += "[.: " + Operand(node->Child) + "]";
        else text += Shape(node);
    }
    return text;
}

std::string Shape(const ExprNode* node) {
    switch (node->Type) {
        case EXPR_CONSTANT: {
            char buffer[32];
            // %g keeps six significant digits, so expected texts are rounded: a sum near
            // 2147483645 reads 2.14748e+09, and a difference of a few units there does not show.
            std::snprintf(buffer, sizeof buffer, "%g", node->Number);
            return buffer;
        }
        case EXPR_IDENTIFIER: case EXPR_MEMBER_NAME: return node->Symbol.Name;
        case EXPR_GROUP: return "(" + Chain(node->Child) + ")";
        case EXPR_CALL: {
            std::string text = std::string(node->Symbol.Name) + "(";
            // Arguments are siblings linked by Next, each a group of its own. That is why f(x,
            // 2*y) prints its plain x as "(x)", and why printing one argument does not run on into
            // the following ones.
            for (const ExprNode* argument = node->Child; argument != nullptr; argument = argument->Next)
                text += (argument != node->Child ? ", " : "") + Shape(argument);
            return text + ")";
        }
        // Chain hands every node that is neither a link nor a member back to Shape. A new leaf
        // type therefore needs its own case above, or the two functions would call each other on
        // the same node without end.
        default: return Chain(node);
    }
}

class ExpressionParse : public FunctionTest {
protected:
    // The tree of the text (ended by "}"), simplified or as parsed, with the
    // token that ended it.
    std::string Tree(const std::string& text, bool simplify) {
        Open(text + " }");
        std::string shape;
        // The text is built while the owner still holds the tree, as the nodes are gone when the
        // lambda ends. Reading one more token then shows that the parser stopped exactly at the
        // closing brace and left it unread.
        const std::string fatal = Fatal([&] {
            ExprNode_Owner tree(simplify ? Parse_Function_Expression() : Parse_Expression_Table());
            shape = Shape(tree.Get());
            Read_Token();
            EXPECT_EQ(Current_Token.Token_Class, RIGHT_CURLY_TOKEN) << text;
        });
        Close_Tokenizer();
        // A fatal error takes the place of the tree, so the tests compare trees and error messages
        // through the same call.
        return fatal == "(no fatal error)" ? shape : fatal;
    }
};

TEST_F(ExpressionParse, ChainsFollowThePrecedenceLevels) {
    struct Case {
        const char* text;
        const char* parsed;
    } cases[] = {
        {"a + b * c", "([a] [+: [b] [*: c]])"},
        {"a * b + c", "([[a] [*: b]] [+: c])"},
        {"-x", "([] [neg: x])"},
        {"-a*b", "([[] [neg: a]] [*: b])"},
        {"a*-b", "([a] [*: [] [neg: b]])"},
        {"a < b < c", "([a] [<: b] [<: c])"},
        {"a | b & c = d + e * w", "([a] [|: [b] [&: [c] [=: [d] [+: [e] [*: w]]]]])"},
        {"(a + b) * c", "([([a] [+: b])] [*: c])"},
        {"+x", "(x)"},
        {"f(x, 2*y)", "(f((x), ([2] [*: y])))"},
    };
    // The declared f stays in scope for the text after its declaration.
    for (const Case& c : cases)
        EXPECT_EQ(Tree(std::string("#declare f = function(a, b) { a } ") + c.text, false), c.parsed) << c.text;
}

// Constants merge along a chain with their signs: x-2+3 becomes x + 1, and x+2-3 becomes x + -1,
// still a + link. Division and multiplication after a variable stay apart, since x/2*3 is not x/6.
// A group is not looked through, so (8)/2*4 keeps its links, although the inside of a group folds
// by itself, as in x/(1-1). A call with the wrong number of arguments, sin(1, 2), is left as it
// is.
TEST_F(ExpressionParse, SimplifierFoldsWhatItMay) {
    struct Case {
        const char* text;
        const char* simplified;
    } cases[] = {
        {"2+3*4", "(14)"},
        {"x+2+3", "([x] [+: 5])"},
        {"x-2+3", "([x] [+: 1])"},
        {"x+2-3", "([x] [+: -1])"},
        {"x/2*3", "([x] [/: 2] [*: 3])"},
        {"2*3/x", "([6] [/: x])"},
        {"-3", "(-3)"},
        {"-(3)", "([] [neg: (3)])"},
        {"x*-3", "([x] [*: -3])"},
        // A comparison folds only after constants: (x < 2) < 3 stays.
        {"x<2<3", "([x] [<: 2] [<: 3])"},
        {"1<2<3", "(1)"},
        {"(8)/2*4", "([(8)] [/: 2] [*: 4])"},
        {"x|0|1", "([x] [|: 1])"},
        {"sin(0)", "(0)"},
        {"sqrt(4)+abs(-2)", "(4)"},
        {"int(-2.5)+int(1e300)", "(2.14748e+09)"},
        {"degrees(pi)", "(180)"},
        {"sin(1, 2)", "(sin((1), (2)))"},
        {"pow(x, 2)", "(([x] [^: 2]))"},
        {"pow(2, 3)", "((8))"},
        {"x/(1-1)", "([x] [/: (0)])"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tree(c.text, true), c.simplified) << c.text;
}

TEST_F(ExpressionParse, SyntaxErrorsNameWhatWasExpected) {
    struct Case {
        const char* text;
        const char* fatal;
    } cases[] = {
        {"sin()", "Parse Error: Expected 'operand', ) found instead"},
        {"!x", "Parse Error: Expected 'sign or operand', ! found instead"},
        {"- -x", "Parse Error: Expected 'operand', - found instead"},
        {"(x", "Parse Error: Expected ')', } found instead"},
        {"sin a", "Parse Error: Expected '(', undeclared identifier 'a' found instead"},
        {"sin(a b)", "Parse Error: Expected 'operator', undeclared identifier 'b' found instead"},
        {"pow(x)", "Parse Error: Invalid number of parameters for 'pow': Two parameters expected!"},
        {"pow(x, 1, 2)", "Parse Error: Invalid number of parameters for 'pow': Only two parameters expected!"},
        {"ln(0)", "Parse Error: Domain error in 'ln'."},
        {"log(-1)", "Parse Error: Domain error in 'log'."},
        {"x + <1,2,3>", "Parse Error: Expected 'operand', < found instead"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tree(c.text, true), c.fatal) << c.text;
    // Nesting ends before the stack does.
    const std::string deep = std::string(2000, '(') + "x" + std::string(2000, ')');
    // The nesting limit lies between the two depths tried here: 2000 groups must be refused with a
    // message, 200 must still parse.
    EXPECT_EQ(Tree(deep, true), "Parse Error: Too many nested expressions or statements.");
    const std::string fine = std::string(200, '(') + "x" + std::string(200, ')');
    EXPECT_EQ(Tree(fine, true).substr(0, 3), "(((");
    // An operand where an operator belongs is suspected to be a misspelt call.
    EXPECT_EQ(Tree("a b", false), "Parse Error: Expected 'operator', undeclared identifier 'b' found instead");
    bool suspicious = false;
    // Tree returns only the fatal text, so the hint about the misspelt call has to be looked up
    // among the messages the engine received.
    for (const std::string& text : engine_.Texts(VYRMS_Code("ErrW")))
        if (text.find("Suspicious identifier found in function!") != std::string::npos) suspicious = true;
    EXPECT_TRUE(suspicious);
}

TEST_F(ExpressionParse, ClockPiAndDeclaredFloatsAreConstants) {
    // The clock must be set before parsing, because its value goes into the tree as a constant: 4
    // * 0.25 + pi folds to one number, printed as 4.14159.
    Current_Options.Clock = 0.25;
    Open("#declare K = 4; K*clock + pi }");
    std::string shape;
    EXPECT_EQ(Fatal([&] {
        ExprNode_Owner tree(Parse_Function_Expression());
        shape = Shape(tree.Get());
    }), "(no fatal error)");
    char expected[64];
    std::snprintf(expected, sizeof expected, "(%g)", 4 * 0.25 + 3.141592653589793);
    EXPECT_EQ(shape, expected);
}

}  // namespace

namespace {

// Random token soup in a function body ends in a function or a fatal error,
// never in a crash, and leaves nothing allocated (checked by the fixture).
TEST_F(ExpressionParse, RandomTokensEndInAFunctionOrAnError) {
    // The list mixes declared functions, parameters, built-ins and unknown names, but holds no
    // braces, so a random body cannot close F early.
    const char* const words[] = {"x", "y", "z", "a", "1", "0", "2.5", "+", "-", "*", "/", "<", ">=", "=", "!=",
                                 "&", "|", "!", "(", ")", ",", ".", "red", "t", "sin", "max", "pow", "sum",
                                 "select", "g", "v", "internal", "pi", "clock", "abs", "div", "T", "hf"};
    const int count = static_cast<int>(sizeof words / sizeof words[0]);
    std::mt19937 random(11);
    const int rounds = vyr_test::Fuzz_Iterations(400);
    int compiled = 0;
    for (int round = 0; round < rounds; round++) {
        std::string body;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < length; i++) body += std::string(words[random() % count]) + " ";
        const std::string fatal = Run_Directives("#declare g = function(p, q) { p * q }\n"
                                                 "#declare T = function { transform { scale 2 } }\n"
                                                 "#declare F = function(a) { " + body + "}\n");
        if (fatal == "(no fatal error)") compiled++;
        else EXPECT_EQ(fatal.compare(0, 13, "Parse Error: "), 0) << body << "\n" << fatal;
        Close_Tokenizer();
        // Checked only after Close_Tokenizer, since the declared symbols hold references to their
        // functions until then. A count left above zero means that a parse, completed or broken
        // off, kept a reference.
        for (uint32_t n = 0; n < VM_Function_Count; n++)
            EXPECT_EQ(VM_Function_Table[n].Reference_Count, 0) << body;
    }
    // Guards against a run in which every body fails to parse, which would leave the successful
    // path untested.
    EXPECT_GT(compiled, 0);
}

}  // namespace
