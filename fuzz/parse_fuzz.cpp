// libFuzzer target of the tokenizer and the expressions: each input is a
// scene text that the tokenizer reads to its end, or (first byte odd) that
// the expression parser reads as a row of any-size values. The directives
// run as in a scene, with the parse-wide defaults a scene parse has. Fatal
// errors are expected and leave through Engine_Abort; every input must end
// without a crash, a leak or undefined behaviour.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/render_options.h"

namespace {

void Read_Input(bool expressions) {
    Begin_Parse();
    while (!Current_Token.End_Of_File) {
        if (expressions) {
            Vector_5D value;
            Parse_Any_Vector(value, true, nullptr);
            Skip_Optional_Comma();
            Read_Token();
            Push_Back_Token();
        } else {
            Read_Token();
        }
    }
    Close_Tokenizer();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string scene = vyr_fuzz::Write_Input("parse.vyr", data, size);
    if (scene.empty()) return 0;
    vyr_fuzz::Input_Scope input;
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", scene.c_str());
    const bool expressions = size > 0 && (data[0] & 1);
    input.Run([expressions] { Read_Input(expressions); });
    Free_Parse_Wide_Values();
    return 0;
}
