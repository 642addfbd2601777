// Formatting, filtering and delivery of the engine's reports: every report is
// formatted once with the current stage's name, cleaned of line breaks and
// sent to the front end as an "Outp" message. Owns the debug text buffer.
#include "shell/userio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "parser/tokenize.h"
#include "shell/render_options.h"
#include "shell/shellout.h"
#include "shell/text_stream_buffer.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "shell/vyrmsend.h"

// Turns printf-style calls into messages for the front end and, for errors, ends the current work.
// Warnings are filtered by Warning_Level and Language_Version before any formatting; errors skip
// that filter, are sent first and then go to Leave_Fatally, which does not return. Debug text
// takes a separate path: it gathers in Debug_Text_Buffer and leaves line by line, so a caller
// needs Flush_Debug_Buffer to push out an unfinished line. Current_Stage supplies the prefix and
// decides whether a report without a given position gets the tokenizer's. Fatal_Error_Text keeps
// the last fatal text readable after the reporting function's own buffer is gone.
char Fatal_Error_Text[1024];

namespace vyr {

// Debug text wrapped at 160 columns; each complete line goes out as a
// "Dbug" message.
class DebugTextStreamBuffer : public vyr_base::TextStreamBuffer {
public:
    DebugTextStreamBuffer() : TextStreamBuffer(8192, 160) {}

protected:
    void OutputLine(const char* text, unsigned int length) override;
    // Text handed over this way is dropped; debug output reaches the front end through OutputLine
    // alone.
    void OutputDirect(const char*, unsigned int) override {}
};

}  // namespace vyr

namespace {

constexpr int REPORT_BUFFER_SIZE = 1036;
constexpr int REPORT_TEXT_LIMIT = 1023;  // at most 1022 characters, prefix included
constexpr unsigned int DEBUG_LINE_LIMIT = 252;

constexpr VYRMSType KEY_TEXT = VYRMS_Code("ETxt");
constexpr VYRMSType CLASS_OUTPUT = VYRMS_Code("Outp");
constexpr VYRMSType CLASS_FILE_POSITION = VYRMS_Code("FPos");

vyr::DebugTextStreamBuffer Debug_Text_Buffer;

enum Report_Position { NO_POSITION, TOKEN_POSITION, GIVEN_POSITION };

struct Given_Position {
    // Borrowed from the caller and read only while the report is being sent; NULL is sent as an
    // empty name.
    const char* file_name;
    long line;
    long long offset;
};

const char* Stage_Text(int stage) {
    // Guards the table lookup, so a stage number outside the table still yields a printable
    // prefix.
    if (stage < 0 || stage >= STAGE_COUNT) return "Unknown";
    return Engine_Stage[stage].stage_name;
}

bool Parsing_Stage() {
    return Current_Stage == STAGE_PARSE || Current_Stage == STAGE_INCLUDE ||
           Current_Stage == STAGE_PARSE_EXPECT;
}

// Writes lead, the stage's name and tail into buffer, as much as it holds,
// and returns the length (without a formatting pass: every warning has one).
int Write_Prefix(char* buffer, const char* lead, int stage, const char* tail) {
    size_t length = 0;
    for (const char* part : {lead, Stage_Text(stage), tail}) {
        // Caps each part at the space left before the terminator, so an overlong stage name is cut
        // and later parts may shrink to nothing.
        const size_t piece = std::min(std::strlen(part), static_cast<size_t>(REPORT_BUFFER_SIZE - 1) - length);
        std::memcpy(buffer + length, part, piece);
        length += piece;
    }
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// Writes the prefix (lead, stage name, tail) and the formatted text into
// buffer; a text without a conversion is copied as vsnprintf would.
void Build_Report(char* buffer, const char* lead, const char* tail, int stage, const char* format, va_list args) {
    int prefix_length = Write_Prefix(buffer, lead, stage, tail);
    // Keeps room at 1 or more. A 15-character prefix leaves room 1008, that is 1007 characters of
    // text plus the terminator; a prefix of 1022 or more leaves space for the terminator only.
    if (prefix_length > REPORT_TEXT_LIMIT - 1) prefix_length = REPORT_TEXT_LIMIT - 1;
    const size_t room = static_cast<size_t>(REPORT_TEXT_LIMIT - prefix_length);
    // Without a percent sign no argument can be consumed, so a plain copy gives the same text. A
    // format holding "%%" must still take the other branch to become a single sign.
    if (std::strchr(format, '%') == nullptr) {
        const size_t length = std::min(std::strlen(format), room - 1);
        std::memcpy(buffer + prefix_length, format, length);
        buffer[prefix_length + static_cast<int>(length)] = '\0';
    } else {
        std::vsnprintf(buffer + prefix_length, room, format, args);
    }
    Newlines_To_Spaces(buffer);
}

// Sends one report; failures of the message system lose the report.
void Send_Report(VYRMSType identifier, VYRMSType kind_key, const char* text,
                 Report_Position position, const Given_Position* given) {
    VYRMSObject message;
    if (VYRMSObject_New(&message, CLASS_FILE_POSITION) != 0) return;
    VYRMSObject_SetString(&message, KEY_TEXT, text);
    // A zero key means the report carries no kind entry, as with debug lines and possible errors.
    if (kind_key) VYRMSObject_SetInt(&message, kind_key, 0);
    if (position == TOKEN_POSITION) {
        // Only fatal errors take the error token's position; warnings and possible errors share
        // the warning one.
        if (identifier == VYRMS_Code("ErrF"))
            Add_Error_Token_Position(&message);
        else
            Add_Warning_Token_Position(&message);
    } else if (position == GIVEN_POSITION) {
        VYRMSObject_SetString(&message, VYRMS_Code("File"), given->file_name ? given->file_name : "");
        VYRMSObject_SetInt(&message, VYRMS_Code("Line"), static_cast<int32_t>(given->line));
        VYRMSObject_SetInt(&message, VYRMS_Code("Colu"), 0);
        VYRMSObject_SetLong(&message, VYRMS_Code("FPos"), given->offset);
    }
    Send_Output_Message(&message, CLASS_OUTPUT, identifier);
}

// Below Warning_Level 5 nothing passes, from 5 to 9 level 0 is held back, and from 10 on level 0
// passes too. Other levels act as language versions: with Language_Version 350, a warning of level
// 310 is shown and one of level 350 is not.
bool Warning_Is_Shown(unsigned int level) {
    int warning_level = Current_Options.Warning_Level;
    if (warning_level < 5) return false;
    if (warning_level < 10 && level == 0) return false;
    if (level >= static_cast<unsigned int>(Current_Options.Language_Version)) return false;
    return true;
}

// Leaves the engine step; outside one the text goes to standard error and
// the process ends.
[[noreturn]] void Leave_Fatally(const char* text) {
    if (!Engine_Step_Active) {
        std::fprintf(stderr, "%s\n", text);
        std::exit(1);
    }
    Close_Tokenizer();
    Shellout(FATAL_SHL);
    // Copied before User_Abort because text points into the caller's local buffer, which does not
    // outlive the abort. A report has at most 1022 characters, so it fits whole.
    std::snprintf(Fatal_Error_Text, sizeof Fatal_Error_Text, "%s", text);
    User_Abort();
}

void Report_Warning(unsigned int level, const Given_Position* given, const char* format,
                    va_list args) {
    if (!Warning_Is_Shown(level)) return;
    char buffer[REPORT_BUFFER_SIZE];
    Build_Report(buffer, "", " Warning: ", Current_Stage, format, args);
    // A position given by the caller wins over the token's, even while parsing.
    Report_Position position = given ? GIVEN_POSITION : (Parsing_Stage() ? TOKEN_POSITION : NO_POSITION);
    Send_Report(VYRMS_Code("Warn"), VYRMS_Code("Warn"), buffer, position, given);
    Pump_Messages(0);
}

}  // namespace

void vyr::DebugTextStreamBuffer::OutputLine(const char* text, unsigned int length) {
    char line[DEBUG_LINE_LIMIT + 1];
    std::memset(line, 0, sizeof line);
    // The line need not be terminated, so at most 252 bytes are copied into the zeroed array and
    // its last byte stays as terminator.
    std::memcpy(line, text, length < DEBUG_LINE_LIMIT ? length : DEBUG_LINE_LIMIT);
    Send_Report(VYRMS_Code("Dbug"), 0, line, NO_POSITION, nullptr);
}

// Works in place and keeps the length; only '\n' is replaced, so a carriage return stays.
void Newlines_To_Spaces(char* text) {
    for (char* newline = std::strchr(text, '\n'); newline != nullptr; newline = std::strchr(newline + 1, '\n'))
        *newline = ' ';
}

void Error(const char* format, ...) {
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "", " Error: ", Current_Stage, format, args);
    va_end(args);
    Send_Report(VYRMS_Code("ErrF"), VYRMS_Code("Erro"), buffer,
                Parsing_Stage() ? TOKEN_POSITION : NO_POSITION, nullptr);
    // The hint has to go out before Leave_Fatally, since nothing after that call runs. Being a
    // level 0 warning, it appears only from Warning_Level 10 up.
    if (Current_Stage == STAGE_INCLUDE)
        Warning(0,
                "Check that the file is in a directory specifed with a +L switch\n"
                "or 'Library_Path=' .INI item. Standard include files are in the\n"
                "include directory or folder. Please read your documentation carefully.");
    Leave_Fatally(buffer);
}

void Error_At(const char* file_name, long line, long long file_offset, const char* format, ...) {
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // The prefix names the parse stage whatever Current_Stage holds, unlike Warning_At, which uses
    // the current one.
    Build_Report(buffer, "", " Error: ", STAGE_PARSE, format, args);
    va_end(args);
    Given_Position given = {file_name, line, file_offset};
    Send_Report(VYRMS_Code("ErrF"), VYRMS_Code("Erro"), buffer, GIVEN_POSITION, &given);
    Leave_Fatally(buffer);
}

int Warning(unsigned int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Report_Warning(level, nullptr, format, args);
    va_end(args);
    return 0;
}

int Warning_At(unsigned int level, const char* file_name, long line, long long file_offset,
               const char* format, ...) {
    Given_Position given = {file_name, line, file_offset};
    va_list args;
    va_start(args, format);
    Report_Warning(level, &given, format, args);
    va_end(args);
    return 0;
}

int File_Write_Failed = 0;

int Write_Failure_Warning(const char* format, ...) {
    // Set ahead of the filter, so the failure is recorded even when the warning itself is not
    // shown.
    File_Write_Failed = 1;
    va_list args;
    va_start(args, format);
    Report_Warning(0, nullptr, format, args);
    va_end(args);
    return 0;
}

int Possible_Error(const char* format, ...) {
    // Only level 0 silences these, so at levels 1 to 4 they still appear although ordinary
    // warnings do not.
    if (Current_Options.Warning_Level == 0) return 0;
    char buffer[REPORT_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    Build_Report(buffer, "Possible ", " Error: ", Current_Stage, format, args);
    va_end(args);
    Send_Report(VYRMS_Code("ErrW"), 0, buffer, Parsing_Stage() ? TOKEN_POSITION : NO_POSITION, nullptr);
    Pump_Messages(0);
    return 0;
}

int Debug_Info(const char* format, ...) {
    char buffer[REPORT_TEXT_LIMIT];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Passed as an argument, not as the format, so a percent sign in the finished text, such as
    // "50%", is not read as a conversion. Line breaks are kept here, as this path does not use
    // Build_Report.
    Debug_Text_Buffer.Printf("%s", buffer);
    Pump_Messages(0);
    return 0;
}

void Flush_Debug_Buffer() { Debug_Text_Buffer.Flush(); }
