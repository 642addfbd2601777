// libFuzzer entry: each input is a scene text that the tokenizer reads to its
// end, or (first byte odd) that the expression parser reads as a row of
// any-size values. Fatal errors are expected and leave through Engine_Abort;
// every input must end without a crash, a leak or undefined behaviour. The
// one file an input may include or read is written at start-up.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

// Tokens per input: a bound on the work of one input.
constexpr int64_t TOKEN_BUDGET = 200000;
// What may follow the word include, and the word fopen: the fixed file, and
// that only for reading.
constexpr char FIXED_INCLUDE[] = " \"fz.inc\"";
constexpr char FIXED_FOPEN[] = " F \"fz.inc\" read";

// Whether every occurrence of the word is followed by the text.
bool Always_Followed_By(const std::string& text, const char* word, const char* follower) {
    const size_t word_length = std::strlen(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        if (text.compare(at + word_length, std::strlen(follower), follower) != 0) return false;
    return true;
}

std::string Scene_Path() {
    static std::string path = "/tmp/vyr_parse_fuzz_" + std::to_string(getpid()) + ".vyr";
    return path;
}

void Read_Input(bool expressions) {
    Open_Scene_File();
    Current_Stage = STAGE_PARSE;
    while (!Current_Token.End_Of_File && Total_Token_Count < TOKEN_BUDGET) {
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
    static vyr_base::DefaultPlatformBase platform;
    static bool started = false;
    if (!started) {
        // In the working directory, where the include directive finds it.
        if (FILE* include = std::fopen("fz.inc", "wb")) {
            std::fputs("1, <2, 3> (4 + x) \"text\" /* c */ sphere { }\n", include);
            std::fclose(include);
        }
        Init_Options();
        Engine_Init();
        started = true;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only the fixed file may be named, and written to by no one: other names
    // would reach outside the input (device files never end).
    if (!Always_Followed_By(text, "include", FIXED_INCLUDE) || !Always_Followed_By(text, "fopen", FIXED_FOPEN))
        return 0;
    FILE* file = std::fopen(Scene_Path().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                  Scene_Path().c_str());
    Current_Options.Language_Version = 361;

    const int saved = Engine_Step_Active;
    Engine_Step_Active = 1;
    try {
        Read_Input(size > 0 && (data[0] & 1));
    } catch (const Engine_Abort&) {
    }
    Engine_Step_Active = saved;
    Destroy_Random_Generators();
    if (mem_usage_current() != 0) {
        std::fprintf(stderr, "parse_fuzz: %u bytes left allocated\n", mem_usage_current());
        __builtin_trap();
    }
    return 0;
}
