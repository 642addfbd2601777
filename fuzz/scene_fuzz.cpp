// libFuzzer target of the whole scene language: each input is a scene file
// read by Parse_Scene, as a render reads it (objects, textures, functions,
// media, every directive), then freed. Fatal errors and budget stops are
// expected; every input must end without a crash, a leak, undefined
// behaviour or a hang.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "parser/parse.h"
#include "shell/render_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string scene = vyr_fuzz::Write_Input("scene.vyr", data, size);
    if (scene.empty()) return 0;
    vyr_fuzz::Input_Scope input;
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s", scene.c_str());
    Parse_Options_Scope options;
    input.Run([] { Parse_Scene(); });
    return 0;
}
