// The function expression parser: reads the body of a user function from
// the scene's tokens into a tree of ExprNode records with a table-driven
// operator-precedence parser, simplifies the tree (constant folding, pow as
// a power chain, negated constants) and deletes trees. A tree lives only
// while its declaration is compiled; its call nodes each hold a reference
// of the declared function they call.
#pragma once
#include <cstdint>

#include "functions/fnvyrfpu.h"

// Node types. A chain holds the operands of one precedence level: a chain
// head whose child is the first operand, then one operator node per further
// operand with that operand as its child; it runs left to right.
enum ExprNode_Type : int32_t {
    EXPR_EQUAL = 1,
    EXPR_NOT_EQUAL = 2,
    EXPR_LESS = 3,
    EXPR_LESS_EQUAL = 4,
    EXPR_GREATER = 5,
    EXPR_GREATER_EQUAL = 6,
    EXPR_ADD = 7,
    EXPR_SUBTRACT = 8,
    EXPR_OR = 9,
    EXPR_MULTIPLY = 10,
    EXPR_DIVIDE = 11,
    EXPR_AND = 12,
    EXPR_POWER = 13,     // made from pow by the simplifier
    EXPR_NEGATE = 14,    // unary minus
    EXPR_NOT = 15,       // "!", refused by the parse table
    EXPR_CHAIN_HEAD = 16,
    EXPR_GROUP = 17,     // a whole expression, a parenthesised one, a call argument
    EXPR_CONSTANT = 18,
    EXPR_IDENTIFIER = 19,  // a parameter or a sum/prod variable
    EXPR_MEMBER = 20,      // "."
    EXPR_MEMBER_NAME = 21,
    EXPR_CALL = 22,
    EXPR_INTERNAL = 23     // internal(n), made by the declaration parser
};

// Precedence levels the parse gives nodes besides the operator levels 5 to 45.
constexpr int32_t EXPR_ROOT_LEVEL = 0;
constexpr int32_t EXPR_OPERAND_LEVEL = 50;
constexpr int32_t EXPR_MEMBER_LEVEL = 60;
constexpr int32_t EXPR_PARENTHESES_LEVEL = 10000;

struct ExprNode {
    ExprNode* Parent;  // the node whose operand chain this one belongs to
    ExprNode* Child;   // the first node of this node's operand
    ExprNode* Prev;
    ExprNode* Next;
    int32_t Level;
    int32_t Type;
    union {
        double Number;  // EXPR_CONSTANT
        struct {
            char* Name;           // owned: identifier, member name, call
            int32_t Token;        // exact token id of a call
            FunctionID Function;  // a declared function called (0 for a built-in)
        } Symbol;
        int32_t Internal;  // EXPR_INTERNAL: the internal-function index
    };
};

// Parses one function expression and simplifies it. The expression ends
// before the first ")", "}" or "," in operator position, left for the caller.
ExprNode* Parse_Function_Expression();
// The parse alone, without simplification.
ExprNode* Parse_Expression_Table();
// Reads a token and classifies it for the parse table (identifiers 10,
// constants 11, calls 487 and 488, colour members and operators by id).
int Next_Function_Token();

ExprNode* New_ExprNode(int32_t level, int32_t type);
inline bool Is_Constant_Node(const ExprNode* node) { return node != nullptr && node->Type == EXPR_CONSTANT; }
ExprNode* New_Internal_Node(int32_t index);

// Simplifies the subtree in place.
void Simplify_Expression(ExprNode* node);
// Folds a built-in call of one constant argument into a constant.
void Fold_Constant_Call(ExprNode* node);

// Frees the chain from the node with every subtree, releasing the functions
// the call nodes hold. None is ignored.
void Delete_Expression(ExprNode* node);

// Owns a tree until it is released, so that a fatal error while the tree is
// built or compiled frees it once.
class ExprNode_Owner {
public:
    explicit ExprNode_Owner(ExprNode* node = nullptr) : node_(node) {}
    ~ExprNode_Owner() { Delete_Expression(node_); }
    ExprNode_Owner(const ExprNode_Owner&) = delete;
    ExprNode_Owner& operator=(const ExprNode_Owner&) = delete;
    ExprNode* Get() const { return node_; }
    void Reset(ExprNode* node) {
        Delete_Expression(node_);
        node_ = node;
    }
    ExprNode* Release() {
        ExprNode* node = node_;
        node_ = nullptr;
        return node;
    }

private:
    ExprNode* node_;
};
