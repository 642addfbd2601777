// Locating and opening engine files, and small utilities of the same kind.
// Owns the file-type table and the buffer of Extract_Version_Number.
#include "shell/file_locate.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/render_options.h"
#include "shell/unix.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

using vyr_base::IStream;
using vyr_base::OStream;
using vyr_base::Path_Buffer_Size;

// Rows are indexed by File_Type, so their order must follow that enum. Row 9 has no enumerator and
// stays empty to keep the later rows in step. Rows filled with "" add no candidates, so such types
// are looked up by the plain name alone. Each spelling is listed in both cases because a file
// system may tell them apart.
const char* const File_Type_Extensions[FILE_TYPE_COUNT][FILE_TYPE_EXTENSIONS] = {
    {"", "", "", ""},
    {".tga", ".TGA", "", ""},
    {".png", ".PNG", "", ""},
    {".ppm", ".PPM", "", ""},
    {".pgm", ".PGM", "", ""},
    {".gif", ".GIF", "", ""},
    {".iff", ".IFF", "", ""},
    {".jpg", ".JPG", ".jpeg", ".JPEG"},
    {".tif", ".TIF", ".tiff", ".TIFF"},
    {"", "", "", ""},
    {".vyr", ".VYR", "", ""},
    {".inc", ".INC", "", ""},
    {".ini", ".INI", "", ""},
    {".csv", ".CSV", "", ""},
    {".txt", ".TXT", "", ""},
    {"", "", "", ""},
    {".df3", ".DF3", "", ""},
    {".rca", ".RCA", "", ""},
    {".log", ".LOG", "", ""},
    {".ttf", ".TTF", "", ""},
};

namespace {

// Names that fit the candidate buffers (at most 4095 characters).
bool Fits(const std::string& name) { return name.size() < Path_Buffer_Size; }

// The length test runs first, so an overlong name never reaches the disk.
bool Try_Candidate(const std::string& name) { return Fits(name) && vyr_base::File_Exist(name.c_str()); }

// Copies the terminator too. When malloc fails the result is null, which callers see as a file not
// found.
char* Found(const std::string& name) {
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy) std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

}  // namespace

// Builds the candidate names once, then tests the whole list in the current directory before
// moving to each library path in order. For "sky" as FT_INCLUDE the list is sky.inc, sky.INC, sky,
// so a local sky still wins over sky.inc in a library.
char* Locate_File_Name(const char* name, unsigned int file_type, bool report) {
    if (!name) return nullptr;
    const char* const* extensions = file_type < FILE_TYPE_COUNT ? File_Type_Extensions[file_type] : nullptr;

    // The name itself comes last among the names tried in one directory.
    std::vector<std::string> names;
    // An unknown file type has no table row, so its name is tried only as given.
    if (extensions && !vyr_base::Has_Extension(name)) {
        for (int i = 0; i < FILE_TYPE_EXTENSIONS; i++)
            if (extensions[i][0]) names.push_back(std::string(name) + extensions[i]);
    }
    // Must be taken before the plain name is added, since the list is never empty after that. When
    // true, extensions is also known to be non-null, which the error message relies on.
    const bool with_extensions = !names.empty();
    names.push_back(name);

    for (const std::string& candidate : names)
        if (Try_Candidate(candidate)) return Found(candidate);

    // Bounded by the array size as well as the count, so a count that is too large cannot read
    // past the paths.
    for (int i = 0; i < Current_Options.Library_Path_Count && i < MAX_LIBRARIES; i++) {
        const char* library = Current_Options.Library_Paths[i];
        if (!library || !library[0]) continue;  // an empty path names no directory
        std::string directory(library);
        // A path ending in ':' is joined directly: "disk:" and "a.inc" give "disk:a.inc", while
        // "lib" gives "lib/a.inc".
        if (directory.back() != ':') directory += '/';
        for (const std::string& candidate : names)
            if (Try_Candidate(directory + candidate)) return Found(directory + candidate);
    }

    if (report) {
        if (with_extensions)
            Possible_Error("Could not find file '%s%s'", name, extensions[0]);
        else
            Possible_Error("Could not find file '%s'", name);
    }
    return nullptr;
}

IStream* Locate_File(const char* name, unsigned int file_type, char* found_name, bool report) {
    // Released also when the permission check leaves the engine step.
    std::unique_ptr<char, decltype(&std::free)> found(Locate_File_Name(name, file_type, report), &std::free);
    if (!found) return nullptr;
    if (found_name) {
        // strncpy writes no terminator when the name fills the space, so the last byte is set
        // separately.
        std::strncpy(found_name, found.get(), Path_Buffer_Size - 1);
        found_name[Path_Buffer_Size - 1] = '\0';
    }
    return Open_Checked_Input(found.get(), file_type);
}

namespace {

// The name a checked open checks and opens: the file's canonical name, or
// a standard stream's name as it is.
std::string Name_To_Open(const char* name) {
    if (vyr_base::Is_Standard_Stream_Name(name)) return name;
    char* canonical = UNIX_canonical_file_name(name);
    // Copied into a string so that the allocated name can be released before returning.
    const std::string opened(canonical);
    VYR_FREE(canonical);
    return opened;
}

}  // namespace

// The check and the open receive the same string, so permission is judged on exactly the name that
// is opened.
IStream* Open_Checked_Input(const char* name, unsigned int file_type) {
    if (!name) return nullptr;
    const std::string opened = Name_To_Open(name);
    if (!UNIX_allow_file_read(opened.c_str())) return nullptr;
    return vyr_base::New_IStream(opened.c_str(), static_cast<int>(file_type));
}

OStream* Open_Checked_Output(const char* name, unsigned int file_type, bool append) {
    if (!name) return nullptr;
    const std::string opened = Name_To_Open(name);
    // Must precede the open, because opening for output without append already empties an existing
    // file.
    if (!UNIX_allow_file_write(opened.c_str(), file_type)) return nullptr;
    return vyr_base::New_OStream(opened.c_str(), static_cast<int>(file_type), append);
}

int32_t Set_Format_String(VYRMSObject* object, VYRMSType key, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return VYRMSObject_SetString(object, key, text);
}

const char* Bool_Option_Suffix(VYRMSObject* object, VYRMSType key) {
    // Starting at 0 makes a lookup that stores nothing come out as ".Off".
    int32_t value = 0;
    VYRMSObject_GetBool(object, key, &value);
    return value == 1 ? ".On " : ".Off";
}

// Doubles while the result still fits under n. Comparing with n / 2 rather than doubling first
// avoids overflow for large n. For 100, 32 <= 50 gives 64, and 64 <= 50 ends the loop.
unsigned Highest_Power_Of_Two(unsigned n) {
    if (n == 0) return 0;
    unsigned power = 1;
    while (power <= n / 2) power *= 2;
    return power;
}

void Split_Time(double time_seconds, unsigned int* hours, unsigned int* minutes, double* seconds) {
    // Negative or absurdly long times are held to the range the outputs can show.
    const double scaled = std::trunc(time_seconds * 10.0);
    // The comparison is also false for NaN, which therefore gives zero and never reaches the
    // integer cast.
    const unsigned long long tenths =
        scaled > 0.0 ? static_cast<unsigned long long>(std::fmin(scaled, 1e15)) : 0;
    *hours = static_cast<unsigned int>(tenths / 36000);
    *minutes = static_cast<unsigned int>((tenths / 600) % 60);
    *seconds = static_cast<double>(tenths % 600) / 10.0;
}

const char* Extract_Version_Number(const char* text) {
    static char version[11];
    size_t length = 0;
    if (text) {
        while (*text && !std::isdigit(static_cast<unsigned char>(*text))) text++;
        // One byte is kept back for the terminator. "v3.7.1-beta" gives "3.7.1", as the dash ends
        // the run.
        while (length < sizeof version - 1 &&
               (std::isdigit(static_cast<unsigned char>(text[length])) || text[length] == '.'))
            length++;
        std::memcpy(version, text, length);
    }
    version[length] = '\0';
    return version;
}
