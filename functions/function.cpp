// Function declarations and in-place function blocks: reads the function
// forms of the scene language, drives the expression parser and the
// compiler, adds the result to the function table and hands out FunctionID
// cells; copies and releases such cells. Owns no state of its own.
#include "functions/function.h"

#include "functions/fncode.h"
#include "functions/fnsyntax.h"
#include "geometry/matrices.h"
#include "parser/express.h"
#include "parser/parse.h"
#include "parser/parstxtr.h"
#include "parser/splines.h"
#include "parser/tokenize.h"
#include "shell/rendctrl.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "geometry/vector.h"
#include "texture/pigment.h"

namespace {

// Internal functions behind the vector and pattern forms.
constexpr int32_t PIGMENT_INTERNAL = 0;
constexpr int32_t TRANSFORM_INTERNAL = 1;
constexpr int32_t SPLINE_INTERNAL = 2;
constexpr int32_t PATTERN_INTERNAL = 77;
constexpr uint8_t PIGMENT_RESULTS = 5;
constexpr uint8_t TRANSFORM_RESULTS = 3;

// A cell being made: freed when a fatal error ends the declaration.
class Cell_Being_Made {
public:
    Cell_Being_Made() : cell_(static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"))) {}
    ~Cell_Being_Made() {
        if (cell_ != nullptr) VYR_FREE(cell_);
    }
    Cell_Being_Made(const Cell_Being_Made&) = delete;
    Cell_Being_Made& operator=(const Cell_Being_Made&) = delete;
    FunctionID* Release(FunctionID number) {
        FunctionID* cell = cell_;
        cell_ = nullptr;
        *cell = number;
        return cell;
    }

private:
    FunctionID* cell_;
};

// A pigment being read: destroyed when a fatal error ends the read.
struct Pigment_Being_Read {
    Pigment* pigment = Create_Pigment();
    ~Pigment_Being_Read() {
        if (pigment != nullptr) Destroy_Pigment(pigment);
    }
    Pigment* Release() {
        Pigment* taken = pigment;
        pigment = nullptr;
        return taken;
    }
};

void Destroy_Transform_Data(void* data) { Free_Transform(static_cast<Transform*>(data)); }
void Destroy_Pigment_Data(void* data) { Destroy_Pigment(static_cast<Pigment*>(data)); }
void Destroy_Spline_Data(void* data) { Destroy_Spline(static_cast<Spline*>(data)); }

void Refuse_Parameter_List(bool has_list, const char* kind) {
    if (has_list) Error("Function parameters for %s functions are not allowed.", kind);
}

// "(" float constant ")" after "internal": the internal-function node.
ExprNode* Parse_Internal_Form() {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_PAREN_TOKEN) Report_Expected_Token(LEFT_PAREN_TOKEN);
    Read_Token();
    if (Current_Token.Token_Class != FLOAT_FUNCTION_TOKEN || Current_Token.Exact_Id != FLOAT_CONSTANT_TOKEN)
        Report_Expected("internal function identifier");
    ExprNode* node = New_Internal_Node(Int_Of_Whole_Part(Current_Token.Value));
    ExprNode_Owner owner(node);
    Read_Token();
    if (Current_Token.Token_Class != RIGHT_PAREN_TOKEN) Report_Expected_Token(RIGHT_PAREN_TOKEN);
    return owner.Release();
}

// "{" pigment body "}" of the pigment and pattern forms, completed by
// Post_Pigment; the pattern form reads only a pattern into it.
Pigment* Parse_Private_Pigment(bool pattern_only) {
    Pigment_Being_Read read;
    Expect_Open_Brace();
    if (pattern_only)
        Parse_Function_Pattern(read.pigment);
    else
        Parse_Pigment(&read.pigment);
    Post_Pigment(read.pigment);
    Expect_Close_Brace();
    return read.Release();
}

// The body of a declaration after its "{": the tree to compile, with the
// private data, return size and token id of the vector and pattern forms.
ExprNode* Parse_Declaration_Body(FunctionCompiler& compiler, bool has_list, int* token_id) {
    CompiledFunction* f = compiler.Function;
    Read_Token();
    switch (Current_Token.Token_Class) {
        case INTERNAL_TOKEN:
            return Parse_Internal_Form();
        case TRANSFORM_TOKEN: {
            Refuse_Parameter_List(has_list, "transform");
            // Owned by the record from the start, so a fatal error in the
            // body frees it with the record.
            f->Private_Data = New_Transform();
            f->Private_Destroy = Destroy_Transform_Data;
            Parse_Transform_Body(static_cast<Transform*>(f->Private_Data));
            f->Return_Size = TRANSFORM_RESULTS;
            *token_id = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
            return New_Internal_Node(TRANSFORM_INTERNAL);
        }
        case SPLINE_TOKEN: {
            Refuse_Parameter_List(has_list, "spline");
            Experimental_Features |= EF_SPLINE;
            Expect_Open_Brace();
            // Owned by the record as soon as it is read, like the transform.
            Spline* spline = Parse_Spline();
            f->Private_Data = spline;
            f->Private_Destroy = Destroy_Spline_Data;
            Expect_Close_Brace();
            f->Return_Size = static_cast<uint8_t>(spline->Terms);
            *token_id = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
            return New_Internal_Node(SPLINE_INTERNAL);
        }
        case PIGMENT_TOKEN:
            Refuse_Parameter_List(has_list, "pigment");
            f->Private_Data = Parse_Private_Pigment(false);
            f->Private_Destroy = Destroy_Pigment_Data;
            f->Return_Size = PIGMENT_RESULTS;
            *token_id = VECTOR_FUNCTION_IDENTIFIER_TOKEN;
            return New_Internal_Node(PIGMENT_INTERNAL);
        case PATTERN_TOKEN:
            Refuse_Parameter_List(has_list, "pattern");
            f->Private_Data = Parse_Private_Pigment(true);
            f->Private_Destroy = Destroy_Pigment_Data;
            return New_Internal_Node(PATTERN_INTERNAL);
        case STRING_LITERAL_TOKEN:
            // A string before the body is accepted and has no effect; two
            // strings in place of the body give no function at all.
            Read_Token();
            if (Current_Token.Token_Class == COMMA_TOKEN) {
                Read_Token();
                Report_Expected("valid function expression");
            }
            Push_Back_Token();
            return Parse_Function_Expression();
        default:
            Push_Back_Token();
            return Parse_Function_Expression();
    }
}

// Compiles the tree, reads the closing "}" when asked and adds the
// function; the tree is deleted in every case.
FunctionID Compile_And_Add(FunctionCompiler& compiler, ExprNode* tree, bool close_brace) {
    {
        ExprNode_Owner owner(tree);
        compile_function(compiler, tree);
    }
    if (close_brace) Expect_Close_Brace();
    return Add_Compiled_Function(compiler);
}

FunctionID* Parse_Unnamed_Function(bool braces) {
    Cell_Being_Made cell;
    if (braces) Expect_Open_Brace();
    CompiledFunction function;
    FunctionCompiler compiler(&function, nullptr);
    ExprNode* tree = Parse_Function_Expression();
    return cell.Release(Compile_And_Add(compiler, tree, braces));
}

}  // namespace

FunctionID* Parse_Function_Declaration(int* token_id, const char* name, int) {
    Cell_Being_Made cell;
    *token_id = FUNCTION_IDENTIFIER_TOKEN;
    CompiledFunction function;
    FunctionCompiler compiler(&function, name);
    const bool has_list = parse_parameter_list(compiler);
    Expect_Open_Brace();
    ExprNode* tree = Parse_Declaration_Body(compiler, has_list, token_id);
    return cell.Release(Compile_And_Add(compiler, tree, true));
}

FunctionID* Parse_Function_Block() { return Parse_Unnamed_Function(true); }

FunctionID* Parse_Function_Body() { return Parse_Unnamed_Function(false); }

FunctionID* Copy_Function_ID(const FunctionID* id) {
    if (id == nullptr) return nullptr;
    VM_Copy_Function(*id);
    FunctionID* copy = static_cast<FunctionID*>(VYR_MALLOC(sizeof(FunctionID), "Function ID"));
    *copy = *id;
    return copy;
}

void Release_Function_ID(FunctionID* id) {
    if (id == nullptr) return;
    VM_Remove_Function(*id);
    VYR_FREE(id);
}
