// libFuzzer target of the TrueType reader: each input is written to a font
// file and laid out as a short text under both character sets. A fatal error
// of the reader is an ordinary outcome; a crash, a leak or a sanitizer report
// is a fault. Built only when the project is compiled with clang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "geometry/csg.h"
#include "shapes/truetype.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

namespace {

std::string Font_File() {
    static const std::string name = [] {
        char directory[] = "/tmp/vyr_ttf_fuzz_XXXXXX";
        if (!mkdtemp(directory)) std::abort();
        return std::string(directory) + "/fuzz.ttf";
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vyr_base::DefaultPlatformBase platform;
    const std::string name = Font_File();
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    static const uint16_t TEXT[] = {'A', 'V', 'e', 0x00E9, ' ', 0x4E00, 'B', 0};
    Current_Options.Warning_Level = 0;  // no reports to deliver
    Current_Options.Language_Version = 361;
    const int saved = Engine_Step_Active;
    Engine_Step_Active = 1;
    for (int encoding = 0; encoding < 2; encoding++) {
        Current_Options.String_Encoding = encoding;
        CSG* text = Create_CSG_Union();
        try {
            ProcessTrueTypeText(text, name.c_str(), TEXT, 1.0, Vector{0, 0, 0});
            Compute_CSG_BBox(text);
        } catch (const Engine_Abort&) {
        }
        Destroy_Object_List(text);
        ReleaseFontCache();
    }
    Engine_Step_Active = saved;
    return 0;
}
