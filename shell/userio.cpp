// Formatting, filtering and delivery of the engine's reports.
#include "shell/userio.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parser/tokenize.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

char Fatal_Error_Text[1024];

namespace {

constexpr int REPORT_BUFFER_SIZE = 1036;
constexpr int REPORT_TEXT_LIMIT = 1023;  // at most 1022 characters, prefix included

const char* Stage_Text(int stage) {
    if (stage < 0 || stage >= STAGE_COUNT) return "Unknown";
    return Engine_Stage[stage].stage_name;
}

// Writes prefix and formatted text into buffer; returns the buffer.
char* Build_Report(char* buffer, const char* prefix_format, int stage, const char* format,
                   va_list args) {
    int prefix_length = std::snprintf(buffer, REPORT_BUFFER_SIZE, prefix_format, Stage_Text(stage));
    if (prefix_length < 0) prefix_length = 0;
    if (prefix_length > REPORT_TEXT_LIMIT - 1) prefix_length = REPORT_TEXT_LIMIT - 1;
    std::vsnprintf(buffer + prefix_length, static_cast<size_t>(REPORT_TEXT_LIMIT - prefix_length),
                   format, args);
    Newlines_To_Spaces(buffer);
    return buffer;
}

bool Warning_Is_Shown(unsigned int level) {
    int warning_level = Current_Options.Warning_Level;
    if (warning_level < 5) return false;
    if (warning_level < 10 && level == 0) return false;
    if (level >= static_cast<unsigned int>(Current_Options.Language_Version)) return false;
    return true;
}

[[noreturn]] void Leave_Fatally(const char* text) {
    if (!Engine_Step_Active) {
        std::fprintf(stderr, "%s\n", text);
        std::exit(1);
    }
    Close_Tokenizer();
    std::snprintf(Fatal_Error_Text, sizeof Fatal_Error_Text, "%s", text);
    User_Abort();
}

}  // namespace

void Newlines_To_Spaces(char* text) {
    for (; *text; text++)
        if (*text == '\n') *text = ' ';
}

void Error(const char* format, ...) {
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "%s Error: ", Current_Stage, format, args);
    va_end(args);
    if (Current_Stage == STAGE_INCLUDE)
        Warning(0,
                "Check that the file is in a directory specifed with a +L switch\n"
                "or 'Library_Path=' .INI item. Standard include files are in the\n"
                "include directory or folder. Please read your documentation carefully.");
    Leave_Fatally(buffer);
}

void Error_At(const char*, long, long long, const char* format, ...) {
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "%s Error: ", STAGE_PARSE, format, args);
    va_end(args);
    Leave_Fatally(buffer);
}

int Warning(unsigned int level, const char* format, ...) {
    if (!Warning_Is_Shown(level)) return 0;
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "%s Warning: ", Current_Stage, format, args);
    va_end(args);
    Pump_Messages(0);
    return 0;
}

int Warning_At(unsigned int level, const char*, long, long long, const char* format, ...) {
    if (!Warning_Is_Shown(level)) return 0;
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "%s Warning: ", Current_Stage, format, args);
    va_end(args);
    Pump_Messages(0);
    return 0;
}

int Possible_Error(const char* format, ...) {
    if (Current_Options.Warning_Level == 0) return 0;
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "Possible %s Error: ", Current_Stage, format, args);
    va_end(args);
    Pump_Messages(0);
    return 0;
}

int Debug_Info(const char* format, ...) {
    char buffer[REPORT_TEXT_LIMIT];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Pump_Messages(0);
    return 0;
}

void Flush_Debug_Buffer() {}
