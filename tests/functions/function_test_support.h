// A fixture for driving the function parser, compiler and declarations: a
// running engine and scene input as in the parser tests, with the function
// machine started for the test and ended after the tokenizer has released
// every declared function.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "functions/fncode.h"
#include "functions/fnsyntax.h"
#include "functions/fnvyrfpu.h"
#include "functions/function.h"
#include "parser/parser_test_support.h"

namespace vyr_test {

class FunctionTest : public SceneTextTest {
protected:
    FunctionTest() { VM_Init(); }
    ~FunctionTest() override {
        Close_Tokenizer();
        VM_Terminate();
    }

    // Opens the text and reads it to its end, running its directives.
    std::string Run_Directives(const std::string& text) {
        Open(text);
        return Fatal([] {
            do Read_Token();
            while (Current_Token.Token_Class != END_OF_FILE_TOKEN);
        });
    }
    // The function number of a declared function identifier.
    static FunctionID Number_Of(const char* name) {
        Symbol_Entry* entry = Lookup_Symbol(GLOBAL_TABLE, name);
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return 0;
        EXPECT_TRUE(entry->Token_Id == FUNCTION_IDENTIFIER_TOKEN ||
                    entry->Token_Id == VECTOR_FUNCTION_IDENTIFIER_TOKEN) << name;
        return *static_cast<const FunctionID*>(entry->Data);
    }
    static const CompiledFunction& Function_Of(FunctionID number) { return VM_Get_Function(number)->Function; }
    static std::vector<uint32_t> Program_Of(FunctionID number) {
        const CompiledFunction& f = Function_Of(number);
        return std::vector<uint32_t>(f.Program, f.Program + f.Program_Size);
    }
    static int32_t References_Of(FunctionID number) { return VM_Get_Function(number)->Reference_Count; }
    // Runs a scalar function on the current context.
    static double Call(FunctionID number, const std::vector<double>& arguments) {
        for (size_t i = 0; i < arguments.size(); i++) VM_Set_Local(static_cast<unsigned>(i), arguments[i]);
        return VM_Run_Function(number);
    }
    // Whether a warning with the text came since the last Mark.
    void Mark() { mark_ = Warnings().size(); }
    bool Warned(const std::string& text) const {
        const std::vector<std::string> warnings = Warnings();
        for (size_t i = mark_; i < warnings.size(); i++)
            if (warnings[i].find(text) != std::string::npos) return true;
        return false;
    }
    size_t mark_ = 0;
    // The value of a declared float identifier.
    static double Float_Named(const char* name) {
        Symbol_Entry* entry = Lookup_Symbol(GLOBAL_TABLE, name);
        EXPECT_NE(entry, nullptr) << name;
        return entry != nullptr ? *static_cast<const double*>(entry->Data) : 0.0;
    }
};

// The words of a program, for comparison with listed ones.
inline std::vector<uint32_t> Words(std::initializer_list<uint32_t> words) { return std::vector<uint32_t>(words); }

}  // namespace vyr_test
