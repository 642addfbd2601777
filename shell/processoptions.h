// Option processing: reading INI files and command lines into one option
// object and writing an option object back as an INI file (ProcessOptions,
// driven by a keyword table and a switch table), and the two small text
// routines the rest of the program uses.
#pragma once
#include <string>

#include "shell/text_stream.h"
#include "shell/userio.h"
#include "shell/vyrms.h"

// -1, 0 or 1: compares the texts character by character after upper-casing
// both (as unsigned characters); a text that is a prefix of the other
// compares below it.
int Str_Compare_Nocase(const char* first, const char* second);

// Formats at most 1023 characters into one static buffer and returns it.
// Each call overwrites the previous result; not reentrant.
const char* Format_Temp_String(const char* format, ...) VYR_PRINTF(1, 2);

namespace vyr_base {

// Value types of the tables: how a value text becomes an attribute.
constexpr VYRMSType Option_Bool = VYRMS_TYPE_BOOL;     // IsTrue of the text
constexpr VYRMSType Option_Int = VYRMS_TYPE_INT4;      // "%d", trailing text ignored
constexpr VYRMSType Option_Float = VYRMS_TYPE_FLT4;    // "%lf", narrowed to 32 bits
constexpr VYRMSType Option_File = VYRMS_Code("File");  // the text, stored as CSTR
constexpr VYRMSType Option_Special = VYRMS_Code("****");  // left to the hooks
constexpr VYRMSType Option_None = VYRMS_TYPE_NULL;     // switches only: no parameter

// Result codes of option processing besides those of the message system.
constexpr int Option_Parse_Error = -7;
constexpr int Option_Cannot_Open = -8;

// INI files that include each other stop at this depth.
constexpr int Max_Ini_Nesting = 10;

// Reads INI files and command lines into an option object (later settings
// replace earlier ones under the same key) and writes an option object back
// as an INI file. It knows no option itself: the tables name them, and the
// virtual hooks handle what the tables cannot express.
//
// Results: 0 success, -7 parse error (reported), -8 a file that cannot be
// opened, -1 an INI file name with "[" and no "]", otherwise the code of a
// failed store. Options stored before a failure stay in the object.
class ProcessOptions {
public:
    // One INI keyword; a table ends with a row whose keyword is null.
    struct INI_Parser_Table {
        const char* keyword;  // compared ignoring case
        VYRMSType key;        // where the value is stored
        VYRMSType type;       // one of the Option_ value types
    };

    // One command-line switch; a table ends with a row whose name is null.
    // The first row whose whole name begins the switch (ignoring case) and
    // whose parameter kind fits wins: a row with a parameter type needs a
    // parameter, a row of type Option_None needs none.
    struct Cmd_Parser_Table {
        const char* command;     // the switch name
        VYRMSType key;           // where the parameter is stored
        VYRMSType type;          // parameter type, Option_None for none
        VYRMSType is_switch;     // BOOL key set by "+" and cleared by "-"; NULL for none
    };

    // The tables must outlive the object.
    ProcessOptions(const INI_Parser_Table* ini_table, const Cmd_Parser_Table* switch_table);
    virtual ~ProcessOptions();

    ProcessOptions(const ProcessOptions&) = delete;
    ProcessOptions& operator=(const ProcessOptions&) = delete;

    // Reads one INI file; "name[Section]" also applies the lines of every
    // section of that name (any case). Without a section only the lines
    // before the first section header apply.
    int ParseIniFile(const char* name, VYRMSObject* object);
    // single_argument clear: text is a whole command line of items separated
    // by blanks; set: text is exactly one program argument, whose switch
    // parameters and values may hold blanks.
    int ParseCommandLine(const char* text, VYRMSObject* object, bool single_argument);
    // Writes every option of the INI table present in the object, after the
    // write permission of the I/O restrictions (refused: -8). Text values
    // are quoted so that reading the file back gives the same text.
    int WriteIniFile(const char* name, VYRMSObject* object);

    // The truth words: a text matches a word when no character that both
    // have differs (so "" and "Y" are true, and so is "ONE").
    static bool IsTrue(const char* text);
    static bool IsFalse(const char* text);

protected:
    // Hooks; each answers a result code as above.
    // A keyword of type Option_Special. Base: nothing stored.
    virtual int HandleSpecialIniOption(const INI_Parser_Table* option, const char* param, VYRMSObject* object);
    // The parameter of a switch of type Option_Special (its flag key is
    // already stored). Base: nothing stored.
    virtual int HandleSpecialSwitch(const Cmd_Parser_Table* option, const char* param, VYRMSObject* object,
                                    bool is_on);
    // Writes the line(s) of an Option_Special row. Base: nothing written.
    virtual int WriteSpecialIniOption(const INI_Parser_Table* option, VYRMSObject* object, OTextStream* file);
    // Nonzero when the row is to be written. Base: 1.
    virtual int FilterIniOptionForWrite(const INI_Parser_Table* option);
    // A command-line switch with a quoted value whose name continues past
    // every matching row; nonzero when handled. Base: 0.
    virtual int HandleUnknownSwitch(const char* switch_text, const char* param, VYRMSObject* object);
    // An item that is neither switch nor keyword item. Base: ignored.
    virtual int HandleBareString(const char* text, VYRMSObject* object);
    // The file to read or write, or null when it cannot be opened.
    virtual ITextStream* OpenInputFile(const char* name, VYRMSObject* object) = 0;
    virtual OTextStream* OpenOutputFile(const char* name, VYRMSObject* object) = 0;
    // The reporters format at most 1023 characters and print them to
    // standard error, each report ending with a newline; the line form adds
    // "File '<name>' at line '<line>'" of the stream.
    virtual void ReportParseError(const char* format, ...) VYR_PRINTF(2, 3);
    virtual void ReportParseErrorAtLine(ITextStream* file, const char* format, ...) VYR_PRINTF(3, 4);
    virtual void ReportWriteError(const char* format, ...) VYR_PRINTF(2, 3);

    // The row of the keyword (ignoring case), or null.
    const INI_Parser_Table* FindIniOption(const char* keyword) const;
    // Writes "<keyword>=<value>\n", the value between quotes when
    // always_quote is set or it holds a blank, tab, ",", ";", "#" or a quote:
    // '"' unless the value holds one, else "'", so that reading the line back
    // gives the same text. A value holding both quote characters cannot be
    // read back: it is reported and not written (false).
    bool WriteIniText(OTextStream* file, const char* keyword, const char* value, bool always_quote);

private:
    int ParseIniLine(ITextStream* file, VYRMSObject* object);
    int ParseIniSwitch(ITextStream* file, int sign, VYRMSObject* object);
    int ParseCommandLineSwitch(const char*& cursor, int sign, VYRMSObject* object, bool single_argument);
    int ParseCommandLineOption(const char*& cursor, VYRMSObject* object, bool single_argument);
    int ProcessOptionValue(const INI_Parser_Table* option, const char* param, VYRMSObject* object);
    int ProcessSwitchParameter(const Cmd_Parser_Table* option, const char* param, VYRMSObject* object,
                               bool is_on);
    int StoreTypedValue(VYRMSType key, VYRMSType type, const char* param, VYRMSObject* object,
                        const char* name, bool is_switch);
    int WriteOptionEntry(const INI_Parser_Table* option, VYRMSObject* object, OTextStream* file);
    void WriteIniOptions(VYRMSObject* object, OTextStream* file);
    std::string ReadIniToken(ITextStream* file, int terminator, bool check_blanks);
    bool CheckUnquotedSpaces(ITextStream* file);

    const INI_Parser_Table* ini_table_;
    const Cmd_Parser_Table* switch_table_;
    int ini_depth_;  // INI files being read, nested through the hooks
};

// "%d" of the text: leading white space and a sign allowed, trailing text
// ignored; false without a number or outside the range of int. end, when
// given, receives the first character after the number.
bool Scan_Int(const char* text, int* value, const char** end = nullptr);
// "%lf" of the text (leading white space allowed, trailing text ignored),
// narrowed to 32 bits; beyond the float range it is infinite. false without
// a number.
bool Scan_Float(const char* text, float* value);

}  // namespace vyr_base
