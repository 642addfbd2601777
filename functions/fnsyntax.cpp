// The function expression parser: a table-driven operator-precedence parse
// of the scene's tokens into ExprNode chains, the simplifier that folds
// constants and rewrites pow, and the deletion of trees. Owns no state
// beyond the constant parse table.
#include "functions/fnsyntax.h"

#include <cmath>
#include <cstring>

#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "geometry/vector.h"

namespace {

constexpr double PI_VALUE = 3.141592653589793;

// Token codes of the parse table besides the reserved-word ids.
constexpr int IDENTIFIER_CODE = 10;
// These codes share the Token column with the scene's token ids, so a value must not match the id
// of a token that Next_Function_Token can return.
constexpr int CONSTANT_CODE = 11;
constexpr int ANY_TOKEN = 535;

// Parse states: each is entered at the first row carrying its number.
constexpr int STATE_OPERATOR = 5;
// No row leads to this state: its rows are the tail of the operator state's, reached when a token
// after an operand is no binary operator.
constexpr int STATE_END = 35;
constexpr int STATE_MEMBER_DOT = 45;
// Its rows have no "any" row of their own, so a token that is no sign runs on into the
// STATE_OPERAND rows, which makes the sign optional. For "f()" the ")" therefore fails as a
// missing operand.
constexpr int STATE_SIGN_OR_OPERAND = 40;
constexpr int STATE_OPERAND = 50;
constexpr int STATE_CLOSE_PAREN = 55;
constexpr int STATE_MEMBER_NAME = 60;
constexpr int NO_STATE = 0;

// A handler returns 1 to let the parse go on in the row's Next_State and 0 to end the expression.
// It may move current, the node from which the next operator or operand is attached.
typedef int (*Table_Handler)(ExprNode** current, int level, int type);

int Ignore_Token(ExprNode** current, int level, int type);
int Add_Operator_Node(ExprNode** current, int level, int type);
int Add_Call_Node(ExprNode** current, int level, int type);
int Add_Leaf_Node(ExprNode** current, int level, int type);
int Add_Group_Node(ExprNode** current, int level, int type);
int End_Expression(ExprNode** current, int level, int type);
int Expression_Error(ExprNode** current, int level, int type);

struct Parse_Table_Row {
    // For binary operators this number is also the precedence: a higher one binds tighter, from 5
    // for "|" to 25 for "*" and "/".
    int State;  // the state the row belongs to and the level its handler gets
    int Token;
    Table_Handler Handler;
    int Next_State;
    int Node_Type;
};

// The order of the rows matters. Entry_Row holds the first row of each state as a literal number,
// so a row added or removed here shifts the numbers there, and an "any" row must stay last in its
// group. After a sign the next state is STATE_OPERAND, so a second sign directly behind the first
// is refused, while "a - -3" passes, its first dash being the binary operator.
const Parse_Table_Row Parse_Table[] = {
    {STATE_OPERATOR, BAR_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_OR},                  // 0
    {10, AMPERSAND_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_AND},                       // 1
    {15, EQUALS_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_EQUAL},                        // 2
    {15, NOT_EQUAL_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_NOT_EQUAL},                 // 3
    {15, LEFT_ANGLE_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_LESS},                     // 4
    {15, LESS_EQUAL_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_LESS_EQUAL},               // 5
    {15, RIGHT_ANGLE_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_GREATER},                 // 6
    {15, GREATER_EQUAL_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_GREATER_EQUAL},         // 7
    {20, PLUS_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_ADD},                            // 8
    {20, DASH_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_SUBTRACT},                       // 9
    {25, STAR_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_MULTIPLY},                       // 10
    {25, SLASH_TOKEN, Add_Operator_Node, STATE_SIGN_OR_OPERAND, EXPR_DIVIDE},                        // 11
    {STATE_END, RIGHT_PAREN_TOKEN, End_Expression, NO_STATE, 0},                                     // 12
    {STATE_END, RIGHT_CURLY_TOKEN, End_Expression, NO_STATE, 0},                                     // 13
    {STATE_END, COMMA_TOKEN, End_Expression, NO_STATE, 0},                                           // 14
    {STATE_END, ANY_TOKEN, Expression_Error, NO_STATE, 0},                                           // 15
    {STATE_MEMBER_DOT, PERIOD_TOKEN, Add_Operator_Node, STATE_MEMBER_NAME, EXPR_MEMBER},             // 16
    {STATE_MEMBER_DOT, ANY_TOKEN, Expression_Error, NO_STATE, 0},                                    // 17
    {STATE_SIGN_OR_OPERAND, PLUS_TOKEN, Ignore_Token, STATE_OPERAND, 0},                             // 18
    {STATE_SIGN_OR_OPERAND, DASH_TOKEN, Add_Operator_Node, STATE_OPERAND, EXPR_NEGATE},              // 19
    {STATE_SIGN_OR_OPERAND, EXCLAMATION_TOKEN, Expression_Error, NO_STATE, EXPR_NOT},                // 20
    {STATE_OPERAND, CONSTANT_CODE, Add_Leaf_Node, STATE_OPERATOR, EXPR_CONSTANT},                    // 21
    {STATE_OPERAND, IDENTIFIER_CODE, Add_Leaf_Node, STATE_OPERATOR, EXPR_IDENTIFIER},                // 22
    {STATE_OPERAND, FUNCTION_IDENTIFIER_TOKEN, Add_Call_Node, STATE_OPERATOR, EXPR_CALL},            // 23
    {STATE_OPERAND, VECTOR_FUNCTION_IDENTIFIER_TOKEN, Add_Call_Node, STATE_MEMBER_DOT, EXPR_CALL},   // 24
    {STATE_OPERAND, LEFT_PAREN_TOKEN, Add_Group_Node, STATE_CLOSE_PAREN, EXPR_GROUP},                // 25
    {STATE_OPERAND, ANY_TOKEN, Expression_Error, NO_STATE, 0},                                       // 26
    {STATE_CLOSE_PAREN, RIGHT_PAREN_TOKEN, Ignore_Token, STATE_OPERATOR, 0},                         // 27
    {STATE_CLOSE_PAREN, ANY_TOKEN, Expression_Error, NO_STATE, 0},                                   // 28
    {STATE_MEMBER_NAME, IDENTIFIER_CODE, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},           // 29
    {STATE_MEMBER_NAME, T_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},                   // 30
    {STATE_MEMBER_NAME, RED_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},                 // 31
    {STATE_MEMBER_NAME, GREEN_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},               // 32
    {STATE_MEMBER_NAME, BLUE_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},                // 33
    {STATE_MEMBER_NAME, FILTER_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},              // 34
    {STATE_MEMBER_NAME, TRANSMIT_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},            // 35
    {STATE_MEMBER_NAME, GRAY_TOKEN, Add_Leaf_Node, STATE_OPERATOR, EXPR_MEMBER_NAME},                // 36
    {STATE_MEMBER_NAME, ANY_TOKEN, Expression_Error, NO_STATE, 0},                                   // 37
};

// The row at which matching starts for a state.
int Entry_Row(int state) {
    switch (state) {
        case STATE_OPERATOR: return 0;
        case STATE_MEMBER_DOT: return 16;
        case STATE_SIGN_OR_OPERAND: return 18;
        case STATE_OPERAND: return 21;
        case STATE_CLOSE_PAREN: return 27;
        default: return 29;  // STATE_MEMBER_NAME
    }
}

// Every state's rows end in an "any" row, so the search always stops.
const Parse_Table_Row& Matching_Row(int state, int token) {
    // The row found may carry a higher State than the one asked for. After an operand the search
    // starts at row 0, and a "*" stops at row 10 with State 25, which its handler then receives as
    // the level.
    int row = Entry_Row(state);
    while (Parse_Table[row].Token != token && Parse_Table[row].Token != ANY_TOKEN) row++;
    return Parse_Table[row];
}

// Links the node as the only child of the parent.
void Set_Child(ExprNode* parent, ExprNode* node) {
    // A previous child is overwritten, not deleted, so the caller must have moved it elsewhere
    // first, as Add_Operator_Node does.
    parent->Child = node;
    node->Parent = parent;
}

int Ignore_Token(ExprNode**, int, int) { return 1; }

int End_Expression(ExprNode**, int, int) {
    // The closing token belongs to whoever asked for the expression: Add_Call_Node reads it again
    // to tell a further argument from the end of the list, and the row after a group expects its
    // ")".
    Push_Back_Token();
    return 0;
}

// Hangs an operand under the current node and leaves current where it is, so that a following
// operator finds the operand as that node's child and can take it over. A constant uses the value
// Next_Function_Token left in the token; a name is copied, and the node owns the copy.
int Add_Leaf_Node(ExprNode** current, int level, int type) {
    ExprNode* node = New_ExprNode(level, type);
    if (type == EXPR_CONSTANT)
        node->Number = Current_Token.Value;
    else
        node->Symbol.Name = mem_strdup(Current_Token.Text);
    Set_Child(*current, node);
    return 1;
}

// Reads a call with its argument list. Each argument is a complete expression with its own root,
// and these roots form the chain below the call, linked by Next and Prev and sharing the call as
// Parent.
int Add_Call_Node(ExprNode** current, int, int) {
    ExprNode* call = New_ExprNode(EXPR_OPERAND_LEVEL, EXPR_CALL);
    // Linked at once, so that the tree owns the node and its reference while
    // the arguments are read.
    Set_Child(*current, call);
    call->Symbol.Name = mem_strdup(Current_Token.Text);
    // The exact id tells a built-in function from a declared one. Only a declared function has a
    // FunctionID behind Data, and only for it is a reference taken, which Delete_Expression gives
    // back.
    const int token = Current_Token.Exact_Id;
    if (token == FUNCTION_IDENTIFIER_TOKEN || token == VECTOR_FUNCTION_IDENTIFIER_TOKEN) {
        const FunctionID function = *static_cast<const FunctionID*>(Current_Token.Data);
        VM_Copy_Function(function);
        call->Symbol.Function = function;
    }
    // Set once the reference is held: the token says there is one to release.
    call->Symbol.Token = token;
    *current = call;
    if (Next_Function_Token() != LEFT_PAREN_TOKEN) Report_Expected("(");
    ExprNode* last = nullptr;
    for (;;) {
        ExprNode* argument = Parse_Expression_Table();
        argument->Parent = call;
        if (last == nullptr) {
            call->Child = argument;
        } else {
            last->Next = argument;
            argument->Prev = last;
        }
        last = argument;
        const int code = Next_Function_Token();
        if (code == RIGHT_PAREN_TOKEN) break;
        if (code != COMMA_TOKEN) Report_Expected(")");
    }
    return 1;
}

int Add_Group_Node(ExprNode** current, int, int) {
    // The nested parse stops in front of the ")", which STATE_CLOSE_PAREN then consumes. Its root
    // becomes the group node; the level is changed because Add_Operator_Node compares levels to
    // decide whether to descend into a child.
    ExprNode* group = Parse_Expression_Table();
    group->Level = EXPR_PARENTHESES_LEVEL;
    Set_Child(*current, group);
    return 1;
}

// Places an operator by precedence. From the current node it moves to the place in the tree that
// fits the level, then either extends a chain of that level or starts a new one. A chain is a head
// holding the first operand, followed by one node per operator, each holding its right operand: "a
// - b + c" becomes [head: a] [subtract: b] [add: c].
int Add_Operator_Node(ExprNode** current, int level, int type) {
    ExprNode* node = *current;
    if (node->Level < level) {
        while (node->Child != nullptr && node->Child->Level <= level) {
            node = node->Child;
            if (node->Level == level) break;
        }
    }
    // A looser operator climbs out of the tighter chains. In "2*3+4" the current node is the
    // multiply at level 25, so the add at level 20 climbs to the root and takes the whole product
    // as its first operand.
    if (level < node->Level) {
        while (node->Parent != nullptr && level < node->Level) node = node->Parent;
    }
    ExprNode* op = New_ExprNode(level, type);
    if (node->Level == level) {
        // Appending at the end keeps the operators of one level in source order, which gives
        // left-to-right evaluation.
        ExprNode* last = node;
        while (last->Next != nullptr) last = last->Next;
        last->Next = op;
        op->Prev = last;
        op->Parent = node->Parent;
    } else {
        // The new head takes over what the node held so far. For a unary minus there is nothing
        // yet, so its head has no operand: "-x" becomes [head] [negate: x].
        ExprNode* head = New_ExprNode(level, EXPR_CHAIN_HEAD);
        head->Child = node->Child;
        // The whole chain moves, so each member needs the new parent: climbing and Unlink read
        // Parent from the node itself, not from the first of its chain.
        for (ExprNode* taken = head->Child; taken != nullptr; taken = taken->Next) taken->Parent = head;
        Set_Child(node, head);
        head->Next = op;
        op->Prev = head;
        op->Parent = node;
    }
    *current = op;
    return 1;
}

// Reports what the state would have accepted; the level is the State of the row that matched.
int Expression_Error(ExprNode**, int level, int) {
    const char* expected = "valid function expression";
    switch (level) {
        case STATE_END:
            Possible_Error("Suspicious identifier found in function!\n"
                           "If you want to call a function make sure the function you call has been declared.\n"
                           "If you call an internal function, make sure you have included 'function.inc'.");
            expected = "operator";
            break;
        case STATE_MEMBER_DOT: expected = "."; break;
        case STATE_SIGN_OR_OPERAND: expected = "sign or operand"; break;
        case STATE_OPERAND: expected = "operand"; break;
        case STATE_CLOSE_PAREN: expected = ")"; break;
        case STATE_MEMBER_NAME: expected = "color or vector member"; break;
        default: break;
    }
    Report_Expected(expected);
}

// ---------------------------------------------------------------------------
// Simplification

// Unlinks the node from its chain (the parent keeps the chain's first node).
void Unlink(ExprNode* node) {
    if (node->Prev != nullptr) node->Prev->Next = node->Next;
    else if (node->Parent != nullptr && node->Parent->Child == node) node->Parent->Child = node->Next;
    if (node->Next != nullptr) node->Next->Prev = node->Prev;
    // Delete_Expression follows Next, so without this Delete_Node would free the rest of the chain
    // as well.
    node->Prev = node->Next = nullptr;
}

// Deletes one node with its operand, not its chain neighbours.
void Delete_Node(ExprNode* node) {
    Unlink(node);
    Delete_Expression(node);
}

// Turns the node into a constant; its operand (if any) is deleted.
void Make_Constant(ExprNode* node, double value) {
    // The name has to go while the type still says there is one. No function reference needs
    // releasing, since the calls that arrive here come from Fold_Constant_Call, which folds
    // built-in functions only.
    if (node->Type == EXPR_IDENTIFIER || node->Type == EXPR_MEMBER_NAME || node->Type == EXPR_CALL)
        VYR_FREE(node->Symbol.Name);
    Delete_Expression(node->Child);
    node->Child = nullptr;
    node->Type = EXPR_CONSTANT;
    node->Number = value;
}

double Truth(bool value) { return value ? 1.0 : 0.0; }

// The folded value of "a op b" for an operator node type; false for the
// types that are never folded.
bool Fold_Operator(int type, double a, double b, double& result) {
    switch (type) {
        case EXPR_EQUAL: result = Truth(a == b); return true;
        case EXPR_NOT_EQUAL: result = Truth(!(a == b)); return true;
        case EXPR_LESS: result = Truth(a < b); return true;
        case EXPR_LESS_EQUAL: result = Truth(a <= b); return true;
        case EXPR_GREATER: result = Truth(a > b); return true;
        case EXPR_GREATER_EQUAL: result = Truth(a >= b); return true;
        case EXPR_ADD: result = a + b; return true;
        case EXPR_SUBTRACT: result = a - b; return true;
        case EXPR_OR: result = Truth(a != 0.0 || b != 0.0); return true;
        case EXPR_MULTIPLY: result = a * b; return true;
        case EXPR_DIVIDE: result = a / b; return true;
        case EXPR_AND: result = Truth(a != 0.0 && b != 0.0); return true;
        case EXPR_POWER: result = std::pow(a, b); return true;
        default: return false;
    }
}

// Comparisons and the operators * and / give another value when an earlier
// operand is moved past them ((x < 2) < 3 is not x < (2 < 3)), so they fold
// only while every earlier operand of the chain is a constant node. Sums,
// "&" and "|" fold anywhere in their chain.
bool Folds_Only_After_Constants(int type) {
    // The range test relies on the comparison types being numbered without a gap between
    // EXPR_EQUAL and EXPR_GREATER_EQUAL, with no other type among them.
    return (type >= EXPR_EQUAL && type <= EXPR_GREATER_EQUAL) || type == EXPR_MULTIPLY || type == EXPR_DIVIDE;
}

// Looks back as far as the chain head. In "x*2*3" the 2 and 3 are neighbours, but x stands before
// them, so they stay; in "2*3*x" the product becomes 6.
bool Earlier_Operands_Constant(const ExprNode* node) {
    for (const ExprNode* earlier = node->Prev; earlier != nullptr; earlier = earlier->Prev)
        if (!Is_Constant_Node(earlier->Child)) return false;
    return true;
}

// A chain head followed by a unary minus whose operand simplifies to a
// constant becomes that constant, negated; true when it did. Otherwise the
// sibling whose operand it simplified is returned through simplified.
bool Fold_Negated_Constant(ExprNode* head, const ExprNode*& simplified) {
    int count = 0;
    ExprNode* sibling = head->Next;
    // Counts minus nodes without an operand up to the one that has it; their number decides the
    // sign below. For "-3" the loop does not run and the count is 1, giving -3; an even count
    // leaves the value as it is.
    while (sibling != nullptr && sibling->Child == nullptr) {
        count++;
        sibling = sibling->Next;
    }
    if (sibling == nullptr) return false;
    count++;
    Simplify_Expression(sibling->Child);
    simplified = sibling;
    ExprNode* constant = sibling->Child;
    if (!Is_Constant_Node(constant) || constant->Next != nullptr) return false;
    // The value is taken before the loop below, which deletes the node that owns the constant.
    const double value = (count % 2 == 1) ? -constant->Number : constant->Number;
    while (head->Next != nullptr) Delete_Node(head->Next);
    Make_Constant(head, value);
    return true;
}

// Simplifies the operands of a chain and merges neighbouring constants from left to right. A
// result is stored in the left operand and the right node is deleted, so the next operator meets
// the merged value: "1+2+3" goes to 3+3 and then to 6. A head left alone with a constant becomes
// that constant.
void Simplify_Chain(ExprNode* head) {
    const ExprNode* simplified = nullptr;
    if (head->Next != nullptr && head->Next->Type == EXPR_NEGATE && Fold_Negated_Constant(head, simplified))
        return;
    Simplify_Expression(head->Child);
    ExprNode* node = head->Next;
    while (node != nullptr) {
        ExprNode* following = node->Next;
        // Subtracting a constant is turned into adding its negative, so that neighbours can be
        // merged by a plain sum. "x-2-3" becomes x + -2 + -3 and then x + -5; merged as
        // differences, 2-3 would give x - -1.
        if (node->Type == EXPR_SUBTRACT && Is_Constant_Node(node->Child)) {
            node->Child->Number = -node->Child->Number;
            node->Type = EXPR_ADD;
        }
        if (node != simplified) Simplify_Expression(node->Child);
        ExprNode* p = node->Prev->Child;
        double folded;
        if (Is_Constant_Node(p) && Is_Constant_Node(node->Child) &&
            (!Folds_Only_After_Constants(node->Type) || Earlier_Operands_Constant(node)) &&
            Fold_Operator(node->Type, p->Number, node->Child->Number, folded)) {
            p->Number = folded;
            Delete_Node(node);
        }
        node = following;
    }
    ExprNode* operand = head->Child;
    if (head->Next == nullptr && Is_Constant_Node(operand) && operand->Next == nullptr) {
        // Copied first, because Make_Constant deletes the operand it comes from.
        const double value = operand->Number;
        Make_Constant(head, value);
    }
}

// pow(a, b) as the power chain [head: a] [power: b] under a group.
void Rewrite_Power_Call(ExprNode* call) {
    // Works by retyping: the two argument roots are already linked as a chain and each holds its
    // expression as Child, which is the shape of a chain head and its operator. Simplify_Chain can
    // then fold it, so pow(2,3) ends as the constant 8 inside the group.
    int count = 0;
    for (ExprNode* argument = call->Child; argument != nullptr; argument = argument->Next) count++;
    if (count < 2) Error("Invalid number of parameters for '%s': Two parameters expected!", "pow");
    if (count > 2) Error("Invalid number of parameters for '%s': Only two parameters expected!", "pow");
    // Freed here because the node stops being a call, and Delete_Expression frees names only for
    // the types that carry one.
    VYR_FREE(call->Symbol.Name);
    call->Symbol.Name = nullptr;
    call->Type = EXPR_GROUP;
    call->Child->Type = EXPR_CHAIN_HEAD;
    call->Child->Next->Type = EXPR_POWER;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens and the parse

int Next_Function_Token() {
    // Reads a token and reduces it to a code the table knows. Constants of different origin arrive
    // as CONSTANT_CODE with their number in Current_Token.Value, and built-in and declared float
    // functions share one code. Tokens without special treatment come back as their class.
    Read_Token();
    const int id = Current_Token.Exact_Id;
    switch (id) {
        // An undeclared identifier passes like x or u: whether the name means anything is not
        // checked in this parser.
        case X_TOKEN: case Y_TOKEN: case Z_TOKEN: case U_TOKEN: case V_TOKEN: case UNDECLARED_IDENTIFIER_TOKEN:
            return IDENTIFIER_CODE;
        case CLOCK_TOKEN:
            // The clock is read during the parse and stays in the tree as a plain number, so
            // expressions with it can be folded.
            Current_Token.Value = Current_Options.Clock;
            return CONSTANT_CODE;
        case PI_TOKEN:
            Current_Token.Value = PI_VALUE;
            return CONSTANT_CODE;
        // These keep their own ids, which only the STATE_MEMBER_NAME rows list; they are accepted
        // after a "." but not as an operand.
        case RED_TOKEN: case GREEN_TOKEN: case BLUE_TOKEN: case FILTER_TOKEN: case TRANSMIT_TOKEN: case GRAY_TOKEN:
        case T_TOKEN:
            return id;
        case SQR_TOKEN:
            // The built-in sqr stands in a class of its own; it is a call.
            return FUNCTION_IDENTIFIER_TOKEN;
        default: break;
    }
    if (Current_Token.Token_Class != FLOAT_FUNCTION_TOKEN) return Current_Token.Token_Class;
    if (id == FLOAT_CONSTANT_TOKEN) return CONSTANT_CODE;
    if (id == FLOAT_IDENTIFIER_TOKEN) {
        // The variable's value at this moment goes into the expression; a later change of the
        // variable does not reach the tree.
        Current_Token.Value = *static_cast<const double*>(Current_Token.Data);
        return CONSTANT_CODE;
    }
    return FUNCTION_IDENTIFIER_TOKEN;
}

ExprNode* New_ExprNode(int32_t level, int32_t type) {
    ExprNode* node = static_cast<ExprNode*>(VYR_MALLOC(sizeof(ExprNode), "ExprNode"));
    // The zeros give null links and names and a Token of 0, which the handlers and
    // Delete_Expression count on for a node not yet filled in.
    std::memset(node, 0, sizeof *node);
    node->Level = level;
    node->Type = type;
    return node;
}

ExprNode* New_Internal_Node(int32_t index) {
    ExprNode* node = New_ExprNode(EXPR_ROOT_LEVEL, EXPR_INTERNAL);
    node->Internal = index;
    return node;
}

// Drives the table until a handler returns 0 and hands the unsimplified tree to the caller, who
// owns it from then on. Add_Group_Node and Add_Call_Node call it again for what stands in
// parentheses; each of these runs has its own root, current node and state.
ExprNode* Parse_Expression_Table() {
    const Parse_Nesting_Guard nesting;
    ExprNode_Owner root(New_ExprNode(EXPR_ROOT_LEVEL, EXPR_GROUP));
    ExprNode* current = root.Get();
    int state = STATE_SIGN_OR_OPERAND;
    for (;;) {
        const Parse_Table_Row& row = Matching_Row(state, Next_Function_Token());
        if (!row.Handler(&current, row.State, row.Node_Type)) return root.Release();
        state = row.Next_State;
    }
}

// Simplifies once, over the finished tree, as the nested parses return theirs unsimplified.
ExprNode* Parse_Function_Expression() {
    ExprNode_Owner root(Parse_Expression_Table());
    Simplify_Expression(root.Get());
    return root.Release();
}

// ---------------------------------------------------------------------------
// Simplification

void Simplify_Expression(ExprNode* node) {
    if (node == nullptr) return;
    // Has to come before the type tests: the call becomes a group here, and its new chain is then
    // simplified through the last branch.
    if (node->Type == EXPR_CALL && node->Symbol.Token == POW_TOKEN) Rewrite_Power_Call(node);
    // Relies on the numbering of the node types: those up to EXPR_CHAIN_HEAD are treated as the
    // start of a chain, whose later members Simplify_Chain visits itself.
    if (node->Type <= EXPR_CHAIN_HEAD) {
        Simplify_Chain(node);
        return;
    }
    if (node->Type == EXPR_CALL) {
        for (ExprNode* argument = node->Child; argument != nullptr; argument = argument->Next)
            Simplify_Expression(argument);
        Fold_Constant_Call(node);
    } else {
        Simplify_Expression(node->Child);
    }
}

// Replaces a built-in function of one constant argument by its value. The argument node is the
// root of its own expression, so the constant is looked for one level below it, and the arguments
// must be simplified first: in sqrt(4+5) the sum becomes 9, then the call becomes 3.
void Fold_Constant_Call(ExprNode* node) {
    if (node->Type != EXPR_CALL) return;
    ExprNode* argument = node->Child;
    if (argument == nullptr || argument->Next != nullptr) return;
    const ExprNode* constant = argument->Child;
    if (!Is_Constant_Node(constant) || constant->Next != nullptr) return;
    const double a = constant->Number;
    double value;
    switch (node->Symbol.Token) {
        case ABS_TOKEN: value = std::fabs(a); break;
        case ATAN_TOKEN: value = std::atan(a); break;
        case CEIL_TOKEN: value = std::ceil(a); break;
        case COS_TOKEN: value = std::cos(a); break;
        case DEGREES_TOKEN: value = a * 180.0 / PI_VALUE; break;
        case EXP_TOKEN: value = std::exp(a); break;
        case FLOOR_TOKEN: value = std::floor(a); break;
        case INT_TOKEN: value = Int_Of_Whole_Part(a); break;
        case LN_TOKEN:
            // Written as a negation so that a NaN argument is refused along with zero and negative
            // ones.
            if (!(a > 0.0)) Error("Domain error in 'ln'.");
            value = std::log(a);
            break;
        case LOG_TOKEN:
            if (!(a > 0.0)) Error("Domain error in 'log'.");
            value = std::log10(a);
            break;
        case RADIANS_TOKEN: value = a * PI_VALUE / 180.0; break;
        case SIN_TOKEN: value = std::sin(a); break;
        case SQRT_TOKEN: value = std::sqrt(a); break;
        case ACOS_TOKEN: value = std::acos(a); break;
        case ASIN_TOKEN: value = std::asin(a); break;
        case TAN_TOKEN: value = std::tan(a); break;
        case COSH_TOKEN: value = std::cosh(a); break;
        case SINH_TOKEN: value = std::sinh(a); break;
        case TANH_TOKEN: value = std::tanh(a); break;
        case ATANH_TOKEN: value = std::atanh(a); break;
        case ACOSH_TOKEN: value = std::acosh(a); break;
        case ASINH_TOKEN: value = std::asinh(a); break;
        // Declared functions and built-ins without a case stay calls.
        default: return;
    }
    Make_Constant(node, value);
}

// Deletes the node, the trees below it and the siblings after it. Links that point to the node
// from outside are not cleared, so the caller must unlink it or reset the pointer, as Delete_Node
// and Make_Constant do.
void Delete_Expression(ExprNode* node) {
    while (node != nullptr) {
        ExprNode* next = node->Next;
        Delete_Expression(node->Child);
        if (node->Type == EXPR_IDENTIFIER || node->Type == EXPR_MEMBER_NAME || node->Type == EXPR_CALL) {
            if (node->Symbol.Name != nullptr) VYR_FREE(node->Symbol.Name);
            // Gives back the reference Add_Call_Node took with VM_Copy_Function. A call whose
            // Token is not yet set holds none and is passed over.
            if (node->Type == EXPR_CALL && (node->Symbol.Token == FUNCTION_IDENTIFIER_TOKEN ||
                                            node->Symbol.Token == VECTOR_FUNCTION_IDENTIFIER_TOKEN))
                VM_Remove_Function(node->Symbol.Function);
        }
        VYR_FREE(node);
        node = next;
    }
}
