// Option processing: the INI reader, the command-line reader and the INI
// writer of ProcessOptions, the truth words, and the shared text routines.
#include "shell/processoptions.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/file_locate.h"
#include "shell/unix.h"

// Turns INI files and command lines into typed values on a message object, and writes such values
// back as an INI file. Two tables drive the work, one of keywords and one of switches, each closed
// by a row with a null name. The readers split their text into items, try each as a switch, a
// keyword with a value or a bare string, and pass values on to StoreTypedValue or to a hook. The
// first nonzero result ends a read and is reported once more with its place.
int Str_Compare_Nocase(const char* first, const char* second) {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    for (;; a++, b++) {
        const int upper_a = std::toupper(*a);
        const int upper_b = std::toupper(*b);
        if (upper_a != upper_b) return upper_a < upper_b ? -1 : 1;
        // Both texts end together here, since an end against a letter already differed above: "ab"
        // against "abc" compares 0 with 'C' and gives -1.
        if (*a == '\0') return 0;
    }
}

// The result lives in one static buffer: the next call overwrites it, so copy it to keep it, and
// never pass it back in as an argument. Text beyond 1023 characters is cut, and threads must not
// share the routine.
const char* Format_Temp_String(const char* format, ...) {
    static char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

namespace vyr_base {

namespace {

// Longest token an INI file may hold; the rest of a longer one is read as
// the next item.
constexpr size_t Max_Token_Length = 65535;

// Token terminators besides a closing character (a quote, "]").
constexpr int Stop_Word = -1;         // a key or bare word
constexpr int Stop_Value = -2;        // an unquoted value: "[", "]" and "=" belong to it
constexpr int Stop_Rest_Of_Line = -3; // up to a comment or the line end
constexpr int Stop_End_Of_Text = 0;   // command lines: the whole rest of the argument

bool Is_Quote(int c) { return c == '"' || c == '\''; }
bool Is_Blank(int c) { return c == ' ' || c == '\t'; }
// The readers use a negative character for the end of the text; the test keeps it away from
// isspace, which takes only unsigned char values and EOF.
bool Is_Space(int c) { return c >= 0 && std::isspace(c); }
bool Begins_Item_Word(int c) { return c >= 0 && (std::isalnum(c) || c == '_'); }

// Whether an unquoted word or value stops before the character.
bool Stops_Token(int c, int terminator, bool in_ini_file) {
    if (Is_Space(c) || c == '#' || c == ';' || Is_Quote(c)) return true;
    // In an INI file "a,b" is two values; on a command line it is one value that holds a comma.
    if (c == ',') return in_ini_file;
    if (terminator == Stop_Word) return c == '[' || c == ']' || c == '=';
    return false;
}

std::string Format_Report(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

// True when every character that both texts have matches, ignoring case.
bool MatchTruthWord(const char* word, const char* text) {
    // Stops at the end of the shorter text, so "y", "yes" and "yes!" all match the word "yes", and
    // an empty text matches every word.
    for (; *word && *text; word++, text++)
        if (std::tolower(static_cast<unsigned char>(*word)) != std::tolower(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// True when the whole of prefix begins text, ignoring case.
bool Begins_Nocase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    // Cutting the text to the prefix's length lets the full comparison serve as a prefix test; the
    // length is checked first because a shorter text cannot hold the prefix.
    return text.size() >= length && Str_Compare_Nocase(text.substr(0, length).c_str(), prefix) == 0;
}

// Skips spaces and tabs (and line ends with the flag); the line ends skipped.
int SkipBlanks(ITextStream* file, bool line_ends) {
    int skipped = 0;
    for (;;) {
        const int c = file->ReadChar();
        if (Is_Blank(c)) continue;
        if (c == '\n' && line_ends) {
            skipped++;
            continue;
        }
        // The first other character goes back, so the caller's next read still meets it.
        file->UnreadChar(c);
        return skipped;
    }
}

// 1 after consuming the next line end, 0 when the text ended first.
int SkipToEndOfLine(ITextStream* file) {
    // Callers add the 0 or 1 straight to their line count.
    for (;;) {
        const int c = file->ReadChar();
        if (c < 0) return 0;
        if (c == '\n') return 1;
    }
}

void SkipCommandLineBlanks(const char*& cursor) {
    while (Is_Blank(*cursor)) cursor++;
}

// Copies a command-line token and advances the cursor past it. A closing
// character terminator is consumed and not stored.
std::string ReadCommandLineToken(const char*& cursor, int terminator) {
    std::string token;
    for (; *cursor; cursor++) {
        const int c = static_cast<unsigned char>(*cursor);
        // A missing closing character is no error: the token then takes everything up to the end
        // of the text. Blanks and comment signs inside the quotes are plain text.
        if (terminator > 0) {
            if (c == terminator) {
                cursor++;
                break;
            }
        } else if (terminator != Stop_End_Of_Text && Stops_Token(c, terminator, false)) {
            // The cursor stays on the stop character, so the caller can test it for a quote or
            // "=".
            break;
        }
        token += static_cast<char>(c);
    }
    return token;
}

// A parameter fits a row with a parameter type only when it is not empty and
// does not begin at or below the blank.
bool Parameter_Kind_Fits(const ProcessOptions::Cmd_Parser_Table* row, const std::string& param) {
    // Lets two rows share one command: with no parameter the Option_None row fits, with one the
    // typed row does, and the search goes on past the row that does not fit.
    const bool no_parameter = param.empty() || static_cast<unsigned char>(param[0]) <= ' ';
    return no_parameter == (row->type == Option_None);
}

// Keeps the count of INI files being read right when a read leaves early.
class Nesting_Level {
public:
    // The destructor lowers the count on every way out of the read, exceptions included; copying
    // is barred because a copy would lower it twice.
    explicit Nesting_Level(int& depth) : depth_(depth) { depth_++; }
    ~Nesting_Level() { depth_--; }
    Nesting_Level(const Nesting_Level&) = delete;
    Nesting_Level& operator=(const Nesting_Level&) = delete;

private:
    int& depth_;
};

}  // namespace

// Reads a decimal number after optional blanks and a sign. Text after the number is accepted:
// "12abc" stores 12 and leaves end at "abc". On failure neither value nor end is changed.
bool Scan_Int(const char* text, int* value, const char** end) {
    const char* start = text;
    while (Is_Space(static_cast<unsigned char>(*start))) start++;
    const char* digits = start + (*start == '+' || *start == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    char* after = nullptr;
    const long number = std::strtol(start, &after, 10);
    // Where long is wider than int, 3000000000 passes strtol without ERANGE; the range test
    // refuses it before the narrowing cast.
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
    *value = static_cast<int>(number);
    if (end) *end = after;
    return true;
}

// Like Scan_Int it accepts text after the number, and it leaves value alone when no number is
// found.
bool Scan_Float(const char* text, float* value) {
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end == text) return false;
    // Converting a finite double beyond the float range is undefined, so it becomes an infinity by
    // hand: "1e40" gives HUGE_VALF, "-1e40" its negative. Infinities and NaN convert directly.
    if (std::isfinite(number) && std::fabs(number) > FLT_MAX)
        *value = number < 0 ? -HUGE_VALF : HUGE_VALF;
    else
        *value = static_cast<float>(number);
    return true;
}

// ---- Construction, truth words and the base hooks

ProcessOptions::ProcessOptions(const INI_Parser_Table* ini_table, const Cmd_Parser_Table* switch_table)
    : ini_table_(ini_table), switch_table_(switch_table), ini_depth_(0) {}

ProcessOptions::~ProcessOptions() {}

bool ProcessOptions::IsTrue(const char* text) {
    return MatchTruthWord("on", text) || MatchTruthWord("true", text) || MatchTruthWord("yes", text) ||
           MatchTruthWord("1", text);
}

// Not the opposite of IsTrue: "maybe" satisfies neither, while "o" begins both "on" and "off" and
// satisfies both.
bool ProcessOptions::IsFalse(const char* text) {
    return MatchTruthWord("off", text) || MatchTruthWord("false", text) || MatchTruthWord("no", text) ||
           MatchTruthWord("0", text);
}

// The hooks here do nothing. The readers take 0 from them as success, so a special option passes
// without effect.
int ProcessOptions::HandleSpecialIniOption(const INI_Parser_Table*, const char*, VYRMSObject*) { return 0; }

int ProcessOptions::HandleSpecialSwitch(const Cmd_Parser_Table*, const char*, VYRMSObject*, bool) { return 0; }

int ProcessOptions::WriteSpecialIniOption(const INI_Parser_Table*, VYRMSObject*, OTextStream*) { return 0; }

// Nonzero lets the row be written; here that is every row of the table.
int ProcessOptions::FilterIniOptionForWrite(const INI_Parser_Table*) { return 1; }

// Here 0 means that nobody took the switch, and ParseCommandLineSwitch then reports it; nonzero
// would count as handled.
int ProcessOptions::HandleUnknownSwitch(const char*, const char*, VYRMSObject*) { return 0; }

int ProcessOptions::HandleBareString(const char*, VYRMSObject*) { return 0; }

void ProcessOptions::ReportParseError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format_Report(format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text.c_str());
}

void ProcessOptions::ReportParseErrorAtLine(ITextStream* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format_Report(format, args);
    va_end(args);
    // The line printed here is the stream's own count, kept apart from the count that ParseIniFile
    // puts into its message.
    std::fprintf(stderr, "%s\nFile '%s' at line '%d'\n", text.c_str(), file->Name(), file->Line());
}

void ProcessOptions::ReportWriteError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format_Report(format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The first row that matches wins, case ignored, so a second row with the same keyword is never
// reached.
const ProcessOptions::INI_Parser_Table* ProcessOptions::FindIniOption(const char* keyword) const {
    for (const INI_Parser_Table* row = ini_table_; row->keyword; row++)
        if (Str_Compare_Nocase(row->keyword, keyword) == 0) return row;
    return nullptr;
}

// ---- Values

int ProcessOptions::StoreTypedValue(VYRMSType key, VYRMSType type, const char* param, VYRMSObject* object,
                                    const char* name, bool is_switch) {
    // A text that is no truth word is stored as false without a report; only numbers are checked
    // for form.
    if (type == Option_Bool) return VYRMSObject_SetBool(object, key, IsTrue(param));
    if (type == Option_Int) {
        int value = 0;
        // The object is touched only after a successful scan, so a refused number leaves the
        // earlier value in place. No end pointer is passed, so "12abc" is stored as 12.
        if (Scan_Int(param, &value)) return VYRMSObject_SetInt(object, key, value);
        if (is_switch)
            ReportParseError("Integer parameter expected for switch '%s', found '%s'.", name, param);
        else
            ReportParseError("Integer parameter expected for option '%s', found '%s'.", name, param);
        return Option_Parse_Error;
    }
    if (type == Option_Float) {
        float value = 0.0f;
        if (Scan_Float(param, &value)) return VYRMSObject_SetFloat(object, key, value);
        if (is_switch)
            ReportParseError("Floating-point parameter expected for switch '%s', found '%s'.", name, param);
        else
            ReportParseError("Floating-point parameter expected for option '%s', found '%s'.", name, param);
        return Option_Parse_Error;
    }
    if (type == Option_File) return VYRMSObject_SetString(object, key, param);
    // Types without a stored form, such as Option_None, end here; the error carries no report of
    // its own.
    return Option_Parse_Error;
}

int ProcessOptions::ProcessOptionValue(const INI_Parser_Table* option, const char* param, VYRMSObject* object) {
    // A special row bypasses the typed conversion: the hook gets the raw text and its answer goes
    // back to the reader unchanged.
    if (option->type == Option_Special) return HandleSpecialIniOption(option, param, object);
    return StoreTypedValue(option->key, option->type, param, object, option->keyword, false);
}

int ProcessOptions::ProcessSwitchParameter(const Cmd_Parser_Table* option, const char* param, VYRMSObject* object,
                                           bool is_on) {
    // The on or off state goes under its own key before the parameter is looked at, so it stays
    // set even when the parameter then fails. A row may carry the state, a parameter or both.
    if (option->is_switch != VYRMS_TYPE_NULL) {
        if (int result = VYRMSObject_SetBool(object, option->is_switch, is_on)) return result;
    }
    if (option->type == Option_None) return 0;
    if (option->type == Option_Special) return HandleSpecialSwitch(option, param, object, is_on);
    return StoreTypedValue(option->key, option->type, param, object, option->command, true);
}

// ---- INI files

// Reads one token. A positive terminator (a quote, "]") ends the token and
// is consumed; other stops are left for the next reader. With check_blanks,
// a blank inside an unquoted word asks CheckUnquotedSpaces whether the value
// ends there; if not, the value runs on to the end of the line, without the
// blanks that close it.
std::string ProcessOptions::ReadIniToken(ITextStream* file, int terminator, bool check_blanks) {
    std::string token;
    // The mode can change while reading, but the original terminator is still needed for the
    // trimming at the end.
    int mode = terminator;
    while (token.size() < Max_Token_Length) {
        const int c = file->ReadChar();
        // The end of the text closes any token, even inside an open quote. Line ends do not close
        // a quoted token; they become part of it.
        if (c < 0) break;
        if (mode > 0) {
            if (c == mode) break;
        } else if (mode == Stop_Rest_Of_Line) {
            if (c == '#' || c == ';' || c == '\n') {
                file->UnreadChar(c);
                break;
            }
        } else if (check_blanks && Is_Blank(c)) {
            // The blank goes back so that the check starts in front of it. When the value runs on,
            // the blank is read again and stored like any other character. From then on quotes and
            // commas belong to the value too.
            file->UnreadChar(c);
            if (CheckUnquotedSpaces(file)) break;
            file->ReadChar();
            mode = Stop_Rest_Of_Line;
        } else if (Stops_Token(c, mode, true)) {
            file->UnreadChar(c);
            break;
        }
        token += static_cast<char>(c);
    }
    // Only a value that switched mode here is trimmed: "My scene  ; note" is collected as "My
    // scene  " and returned as "My scene". A token of blanks alone becomes empty, since npos + 1
    // is 0.
    if (mode == Stop_Rest_Of_Line && terminator != Stop_Rest_Of_Line)
        token.erase(token.find_last_not_of(" \t") + 1);
    return token;
}

// Looks past the blanks at the stream position: true when the unquoted value
// ends there (the text or the line ends, a comment, a "," or a switch
// follows, or a keyword begins); otherwise reports an unquoted string with
// blanks. The stream position is restored in every case.
bool ProcessOptions::CheckUnquotedSpaces(ITextStream* file) {
    // The blanks and the word behind them are only looked at; the caller must find the stream
    // where it left it, so every path runs through the final SetPosition.
    const TextStreamPos here = file->GetPosition();
    SkipBlanks(file, false);
    const TextStreamPos word_start = file->GetPosition();
    const int c = file->ReadChar();
    bool ends = c < 0 || c == '\n' || c == '#' || c == ';' || c == ',';
    // A sign starts a switch only before a letter: "-w" ends the value, while "-5" is looked up as
    // a word like any other.
    if (!ends && (c == '+' || c == '-')) {
        const int next = file->ReadChar();
        ends = next >= 0 && std::isalpha(next);
    }
    if (!ends) {
        // The probe has already consumed a character or two, so the word is read again from its
        // start. Reading it without check_blanks keeps the two routines from calling each other
        // without end.
        file->SetPosition(word_start);
        const std::string word = ReadIniToken(file, Stop_Word, false);
        // In "Width=320 Height=200" the value is 320 when Height is a keyword of the table;
        // otherwise it is the rest of the line.
        ends = FindIniOption(word.c_str()) != nullptr;
        if (!ends)
            ReportParseErrorAtLine(
                file,
                "Most likely detected an unquoted string with spaces in INI file. Assuming string ends at "
                "the of the line.\nMake sure all strings with spaces are properly quoted in the INI file.\n"
                "Use either \" or ' to quote strings. For details, please check the user manual!");
    }
    file->SetPosition(here);
    return ends;
}

int ProcessOptions::ParseIniFile(const char* name, VYRMSObject* object) {
    const char* text = name ? name : "";
    // A file that reaches itself again through a hook would recurse without end; the limit turns
    // that into an error before another file is opened.
    if (ini_depth_ >= Max_Ini_Nesting) {
        ReportParseError("INI file '%s' is nested too deeply (more than %d levels).", text, Max_Ini_Nesting);
        return Option_Parse_Error;
    }

    // SplitIniFileName: "file[Section]" selects a section.
    std::string file_name = text;
    std::string selected_section;
    bool section_selected = false;
    // "a.ini[Night]" gives the file "a.ini" and the section "Night"; text behind the "]" is
    // ignored. The separate flag tells "a.ini[]", which selects the section with the empty name,
    // from a name without brackets.
    if (const char* open = std::strchr(text, '[')) {
        const char* close = std::strchr(open + 1, ']');
        if (!close) return VYRMS_BAD_ARGUMENT;
        file_name.assign(text, open);
        selected_section.assign(open + 1, close);
        section_selected = true;
    }

    std::unique_ptr<ITextStream> file(OpenInputFile(file_name.c_str(), object));
    if (!file) {
        ReportParseError("Cannot open INI file '%s'.", file_name.c_str());
        return Option_Cannot_Open;
    }
    // Counted only once the file is open, so the early returns above leave the depth alone.
    Nesting_Level level(ini_depth_);

    int line = 1;
    // Items before the first header always apply, whether or not a section was selected.
    bool active = true;
    bool header_read = false;
    std::string section;
    int result = 0;
    while (result == 0 && !file->AtEnd()) {
        line += SkipBlanks(file.get(), true);
        const int c = file->ReadChar();
        if (c < 0) break;
        if (c == '[') {
            section = ReadIniToken(file.get(), ']', false);
            header_read = true;
            // Without a selected section each header switches reading off, so only the items above
            // the first header count. Headers with the same name, in whatever case, all switch it
            // on.
            active = section_selected && Str_Compare_Nocase(selected_section.c_str(), section.c_str()) == 0;
        } else if (!active || c == '#' || c == ';') {
            line += SkipToEndOfLine(file.get());
        } else if (c == '+' || c == '-') {
            result = ParseIniSwitch(file.get(), c, object);
        } else if (Begins_Item_Word(c)) {
            file->UnreadChar(c);
            // Remembered because only reading the word shows whether "=" follows; a word without
            // one is read again from here as a bare string.
            const TextStreamPos item = file->GetPosition();
            result = ParseIniLine(file.get(), object);
            if (result == 0) {
                // The item leaves its line end unread; consuming it here keeps the line count
                // right.
                line += SkipToEndOfLine(file.get());
            } else if (result == Option_Parse_Error) {
                file->SetPosition(item);
                // With the blank check a bare name holding unquoted blanks is taken as a whole,
                // after a report.
                const std::string word = ReadIniToken(file.get(), Stop_Word, true);
                result = HandleBareString(word.c_str(), object);
            }
        } else if (Is_Quote(c)) {
            const std::string quoted = ReadIniToken(file.get(), c, false);
            result = HandleBareString(quoted.c_str(), object);
        } else {
            // Other characters can begin a bare name as well, such as the "." of "./scene.ini".
            file->UnreadChar(c);
            const std::string word = ReadIniToken(file.get(), Stop_Word, true);
            result = HandleBareString(word.c_str(), object);
            // A stray "=", "," or "]" yields an empty word; step over it so
            // that it is met only once.
            if (result == 0 && word.empty()) file->ReadChar();
        }
    }

    if (result != 0) {
        if (header_read)
            ReportParseErrorAtLine(file.get(),
                                   "Cannot continue to process INI file '%s' due to a parse error in line %d "
                                   "section '%s'.\nThis is not a valid INI file. Check the file for syntax "
                                   "errors, correct them, and try again!\nValid options in INI files are "
                                   "explained in detail in the reference part of the documentation.",
                                   file_name.c_str(), line, section.c_str());
        else
            ReportParseErrorAtLine(file.get(),
                                   "Cannot continue to process INI file '%s' due to a parse error in line "
                                   "%d.\nThis is not a valid INI file. Check the file for syntax errors, "
                                   "correct them, and try again!\nValid options in INI files are explained in "
                                   "detail in the reference part of the documentation.",
                                   file_name.c_str(), line);
    }
    return result;
}

// One "keyword = value" item, with further values after commas. A word
// without "=" is no keyword item (the caller reads it as a bare name), so
// only a word followed by "=" is reported as an unknown key.
int ProcessOptions::ParseIniLine(ITextStream* file, VYRMSObject* object) {
    const std::string key = ReadIniToken(file, Stop_Word, false);
    SkipBlanks(file, false);
    // The sign is tested before the table, so a bare name that happens to equal a keyword is still
    // left to the caller.
    if (file->ReadChar() != '=') return Option_Parse_Error;
    const INI_Parser_Table* option = FindIniOption(key.c_str());
    if (!option) {
        ReportParseErrorAtLine(file, "Unknown key '%s' in INI file.", key.c_str());
        return Option_Parse_Error;
    }
    SkipBlanks(file, false);

    // Only the first value gets the check for unquoted blanks; after a comma a blank simply ends
    // the value.
    bool check_blanks = true;
    for (;;) {
        const int c = file->ReadChar();
        std::string value;
        if (Is_Quote(c)) {
            value = ReadIniToken(file, c, false);
        } else {
            file->UnreadChar(c);
            value = ReadIniToken(file, Stop_Value, check_blanks);
        }
        // Each value is processed on its own and in order: "K=1,2" makes two calls for the same
        // row, first with "1" and then with "2".
        const int result = ProcessOptionValue(option, value.c_str(), object);
        SkipBlanks(file, false);
        const int next = file->ReadChar();
        // A comma that is the last character of the file closes the list without an empty value.
        // Any other character goes back for the caller, and a failed value stops the list at once.
        if (next != ',' || file->AtEnd() || result != 0) {
            if (next != ',') file->UnreadChar(next);
            return result;
        }
        SkipBlanks(file, false);
        check_blanks = false;
    }
}

int ProcessOptions::ParseIniSwitch(ITextStream* file, int sign, VYRMSObject* object) {
    const std::string text = ReadIniToken(file, Stop_Word, false);
    std::string quoted;
    bool has_quoted = false;
    // A quoted parameter must touch the switch, as in -I"my dir"; after a blank the quote would be
    // an item of its own.
    const int c = file->ReadChar();
    if (Is_Quote(c)) {
        quoted = ReadIniToken(file, c, false);
        has_quoted = true;
    } else {
        file->UnreadChar(c);
    }

    // Row order matters: a longer command must stand before a shorter one that begins it, or the
    // shorter row may take the rest as its parameter. With a command "W", the text "w320" gives
    // the parameter "320".
    for (const Cmd_Parser_Table* row = switch_table_; row->command; row++) {
        if (!Begins_Nocase(text, row->command)) continue;
        std::string param = text.substr(std::strlen(row->command));
        // Text directly behind the command takes precedence; the quoted part serves only when
        // there is none.
        if (param.empty() && has_quoted) param = quoted;
        if (Parameter_Kind_Fits(row, param))
            return ProcessSwitchParameter(row, param.c_str(), object, sign == '+');
    }
    return 0;
}

// ---- Command lines

int ProcessOptions::ParseCommandLine(const char* text, VYRMSObject* object, bool single_argument) {
    if (!text) return 0;
    const char* cursor = text;
    int result = 0;
    while (result == 0 && *cursor) {
        // A single argument is one item whose blanks belong to it, so they are neither skipped nor
        // used as separators; a whole command line is split at them.
        if (!single_argument) {
            SkipCommandLineBlanks(cursor);
            if (!*cursor) break;
        }
        const char* item = cursor;
        const int c = static_cast<unsigned char>(*cursor);
        if (c == '+' || c == '-') {
            cursor++;
            result = ParseCommandLineSwitch(cursor, c, object, single_argument);
            // An answer of 1 asks for the text behind the item to be read as a bare string. After
            // 0 the loop goes on to the next item, and any other answer ends it.
            if (result != 1) continue;
            result = 0;
            // Nothing is left to read as a bare string, so the item counts as done.
            if (!*cursor) continue;
        } else if (Begins_Item_Word(c)) {
            result = ParseCommandLineOption(cursor, object, single_argument);
            if (result == Option_Parse_Error) {
                // Back to the start of the item, so the bare string includes the word already read
                // as a possible keyword.
                cursor = item;
            } else if (result != 1 || !*cursor) {
                if (result == 1) result = 0;
                continue;
            }
            result = 0;
        }

        // A bare string: the rest of the item, or the text left by a hook
        // that answered 1.
        std::string word;
        const char* before = cursor;
        if (Is_Quote(*cursor)) {
            const int quote = *cursor++;
            word = ReadCommandLineToken(cursor, quote);
        } else {
            // As a single argument "my scene" is one bare string; in a command line it is two.
            word = ReadCommandLineToken(cursor, single_argument ? Stop_End_Of_Text : Stop_Word);
        }
        result = HandleBareString(word.c_str(), object);
        // A stray stop character yields an empty word; step over it.
        if (result == 0 && cursor == before) cursor++;
    }

    if (result != 0) {
        // The cursor stands behind what was already consumed, so the message shows the text still
        // unread; at the end of the text there is none to show.
        if (*cursor)
            ReportParseError("Cannot process command-line at '%s' due to a parse error.\nThis is not a valid "
                             "command-line. Check the command-line for syntax errors, correct them, and try "
                             "again!\nValid command-line switches are explained in detail in the reference part "
                             "of the documentation.\nTo get a short list of command-line switches, use either "
                             "the '-h', '-?', '-help' or '--help' switch.",
                             cursor);
        else
            ReportParseError("Cannot process command-line due to a parse error.\nThis is not a valid "
                             "command-line. Check the command-line for syntax errors, correct them, and try "
                             "again!\nValid command-line switches are explained in detail in the reference part "
                             "of the documentation.\nTo get a short list of command-line switches, use either "
                             "the '-h', '-?', '-help' or '--help' switch.");
    }
    return result;
}

int ProcessOptions::ParseCommandLineSwitch(const char*& cursor, int sign, VYRMSObject* object,
                                           bool single_argument) {
    // A single argument is taken to its end, quotes included, so the quoted part below arises only
    // in whole command lines.
    const std::string text = ReadCommandLineToken(cursor, single_argument ? Stop_End_Of_Text : Stop_Word);
    std::string quoted;
    bool has_quoted = false;
    if (Is_Quote(*cursor)) {
        const int quote = *cursor++;
        quoted = ReadCommandLineToken(cursor, quote);
        has_quoted = true;
    }

    // The first row that begins the text decides when a quoted part follows, so here too longer
    // commands must stand before shorter ones that begin them.
    for (const Cmd_Parser_Table* row = switch_table_; row->command; row++) {
        if (!Begins_Nocase(text, row->command)) continue;
        const std::string rest = text.substr(std::strlen(row->command));
        // A quoted value must follow the command directly. With a command "I", I"a" gives the
        // parameter "a", while Ix"a" leaves the rest "x" and goes to the hook for unknown
        // switches.
        if (has_quoted && !rest.empty()) {
            if (HandleUnknownSwitch(text.c_str(), quoted.c_str(), object)) return 0;
            ReportParseError("Unknown switch '%s' with value '%s' on command-line.", text.c_str(), quoted.c_str());
            return Option_Parse_Error;
        }
        const std::string& param = has_quoted ? quoted : rest;
        if (Parameter_Kind_Fits(row, param))
            return ProcessSwitchParameter(row, param.c_str(), object, sign != '-');
    }
    return 0;
}

int ProcessOptions::ParseCommandLineOption(const char*& cursor, VYRMSObject* object, bool single_argument) {
    // The key ends at "=" even in a single argument; otherwise the whole argument would be read as
    // the key.
    const std::string key = ReadCommandLineToken(cursor, Stop_Word);
    const INI_Parser_Table* option = FindIniOption(key.c_str());
    // Unlike in an INI file, no blanks may stand before the "=". The error is silent because the
    // caller goes on to try the item as a bare string.
    if (!option || *cursor != '=') return Option_Parse_Error;
    cursor++;
    std::string value;
    if (Is_Quote(*cursor)) {
        const int quote = *cursor++;
        value = ReadCommandLineToken(cursor, quote);
    } else {
        // As a single argument "K=a b" has the value "a b"; in a command line the value ends at
        // the blank and "b" becomes the next item.
        value = ReadCommandLineToken(cursor, single_argument ? Stop_End_Of_Text : Stop_Value);
    }
    return ProcessOptionValue(option, value.c_str(), object);
}

// ---- Writing INI files

int ProcessOptions::WriteIniFile(const char* name, VYRMSObject* object) {
    // Permission is asked before the file is opened, so a refused name never reaches
    // OpenOutputFile.
    if (!name || !UNIX_allow_file_write(name, FT_INI)) return Option_Cannot_Open;
    std::unique_ptr<OTextStream> file(OpenOutputFile(name, object));
    if (!file) return Option_Cannot_Open;
    // Entries that fail are left out and do not change the result; only opening and closing the
    // file decide it.
    WriteIniOptions(object, file.get());
    // A file cut short by a full disk is no INI file of the options.
    if (!file->Close()) {
        ReportWriteError("Cannot write INI file '%s'.", name);
        return Option_Cannot_Open;
    }
    return 0;
}

void ProcessOptions::WriteIniOptions(VYRMSObject* object, OTextStream* file) {
    for (const INI_Parser_Table* row = ini_table_; row->keyword; row++)
        if (FilterIniOptionForWrite(row)) WriteOptionEntry(row, object, file);
}

// An option whose value cannot be read from the object gets no line, so the file holds only
// options that are present.
int ProcessOptions::WriteOptionEntry(const INI_Parser_Table* option, VYRMSObject* object, OTextStream* file) {
    const char* keyword = option->keyword;
    if (option->type == Option_Bool) {
        int32_t value = 0;
        if (VYRMSObject_GetBool(object, option->key, &value) == 0) file->Printf("%s=%s\n", keyword, value ? "On" : "Off");
    } else if (option->type == Option_Int) {
        int32_t value = 0;
        if (VYRMSObject_GetInt(object, option->key, &value) == 0) file->Printf("%s=%d\n", keyword, value);
    } else if (option->type == Option_Float) {
        float value = 0.0f;
        // %g keeps six significant digits: 0.1234567 is written as 0.123457.
        if (VYRMSObject_GetFloat(object, option->key, &value) == 0)
            file->Printf("%s=%g\n", keyword, static_cast<double>(value));
    } else if (option->type == Option_File) {
        int32_t size = 0;
        // A size of 1 or less is taken for an empty text and gets no line. Strings are always
        // quoted, so blanks and comment signs in file names survive the next read.
        if (VYRMSObject_GetStringLength(object, option->key, &size) == 0 && size > 1) {
            std::string value(static_cast<size_t>(size), '\0');
            if (VYRMSObject_GetString(object, option->key, &value[0], &size) == 0)
                WriteIniText(file, keyword, value.c_str(), true);
        }
    } else if (option->type == Option_Special) {
        return WriteSpecialIniOption(option, object, file);
    } else {
        ReportWriteError("Ignoring unknown INI option.");
        return Option_Parse_Error;
    }
    return 0;
}

bool ProcessOptions::WriteIniText(OTextStream* file, const char* keyword, const char* value, bool always_quote) {
    const bool double_quote = std::strchr(value, '"') != nullptr;
    const bool single_quote = std::strchr(value, '\'') != nullptr;
    // The reader knows no escape: a quoted text ends at the next quote of the same kind, so a
    // value with both kinds cannot be written. It is refused before the keyword is printed,
    // leaving no half line behind.
    if (double_quote && single_quote) {
        ReportWriteError("Cannot write option '%s': its value holds both quote characters.", keyword);
        return false;
    }
    // Quotes are added where ReadIniToken would otherwise end the value early or take it for
    // several: at spaces, commas, comment signs and quotes.
    bool quote = always_quote || double_quote || single_quote;
    for (const char* c = value; *c && !quote; c++)
        quote = Is_Space(static_cast<unsigned char>(*c)) || *c == ',' || *c == ';' || *c == '#';

    file->Printf("%s=", keyword);
    // The kind of quote that the value does not contain: say "hi" is written between single
    // quotes, anything else between double ones.
    const char quote_char = double_quote ? '\'' : '"';
    if (quote) file->WriteChar(quote_char);
    // In pieces: one formatted write holds at most 1023 characters.
    for (size_t length = std::strlen(value); length > 0;) {
        // A value of 2500 characters goes out as 1000, 1000 and 500; the cast is needed because
        // the precision of "%.*s" is an int.
        const int piece = static_cast<int>(length < 1000 ? length : 1000);
        file->Printf("%.*s", piece, value);
        value += piece;
        length -= static_cast<size_t>(piece);
    }
    if (quote) file->WriteChar(quote_char);
    file->WriteChar('\n');
    return true;
}

}  // namespace vyr_base
