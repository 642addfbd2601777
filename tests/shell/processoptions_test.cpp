// The option processor: its shared text routines, the truth words, the INI
// and command-line readers and the INI writer, through a subclass that
// records what reaches its hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "shell/file_locate.h"
#include "shell/processoptions.h"
#include "shell/processrenderoptions.h"
#include "shell/unix.h"
#include "option_test_support.h"

TEST(OptionTexts, CompareIgnoresCase) {
    // The result is compared exactly, so the function has to return -1, 0 or 1 and not just a
    // value of the right sign. A text that is a prefix of the other sorts first, as "ab" does
    // before "abc".
    struct {
        const char* first;
        const char* second;
        int result;
    } cases[] = {
        {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1},
        {"Width", "width", 0}, {"a", "B", -1}, {"_", "a", 1},  // upper-cased: "_" lies above "A"
        {"\xe9", "a", 1},  // characters compare unsigned
    };
    for (const auto& c : cases)
        EXPECT_EQ(Str_Compare_Nocase(c.first, c.second), c.result) << c.first << " / " << c.second;
}

TEST(OptionTexts, TempStringHoldsAtMost1023Characters) {
    EXPECT_STREQ(Format_Temp_String("%s %d", "frame", 7), "frame 7");
    const std::string long_text(2000, 'x');
    // The 2000 characters come back cut to the limit; overlong text is shortened without an error.
    EXPECT_EQ(std::strlen(Format_Temp_String("%s", long_text.c_str())), 1023u);
}

// ---- The option processor, through a subclass that records its hooks

namespace {

using option_test::Count_Of;
using option_test::Describe;
using option_test::Options;
using option_test::Stderr_Of;
using vyr_base::ITextStream;
using vyr_base::OTextStream;
using vyr_base::ProcessOptions;

// Bound to the render tables; records what reaches the hooks instead of
// acting on it. The bare text "fail" fails with -7, "throw-int" throws 42
// and "throw-other" a standard exception.
class Recorder : public ProcessOptions {
public:
    // Uses the real render tables, so the expected keys in most tests below depend on the rows of
    // those tables.
    Recorder() : ProcessOptions(vyr_frontend::Render_INI_Options, vyr_frontend::Render_Switches) {}
    // Takes tables made by the test. They are handed on as pointers, so the test keeps them alive
    // as long as the processor.
    Recorder(const INI_Parser_Table* ini_table, const Cmd_Parser_Table* switch_table)
        : ProcessOptions(ini_table, switch_table) {}

    std::string bare;     // every bare text, each followed by "|"
    std::string special;  // "keyword=value|" and "+switch-parameter|"

protected:
    // The text is recorded before it is examined, so a failing or throwing text still shows up in
    // bare. The return value matters to the parser: -7 stops it and becomes its result, while 0
    // lets it go on.
    int HandleBareString(const char* text, VYRMSObject*) override {
        bare += std::string(text) + "|";
        if (std::strcmp(text, "throw-int") == 0) throw 42;
        if (std::strcmp(text, "throw-other") == 0) throw std::runtime_error("other");
        return std::strcmp(text, "fail") == 0 ? -7 : 0;
    }
    // Called once per list element, not once per line: Library_Path="a", "b",c arrives as three
    // calls, with the quotes already removed.
    int HandleSpecialIniOption(const INI_Parser_Table* row, const char* param, VYRMSObject*) override {
        special += std::string(row->keyword) + "=" + param + "|";
        return 0;
    }
    // The sign is rebuilt from is_on, so that "+" and "-" forms of one switch can be told apart in
    // the record.
    int HandleSpecialSwitch(const Cmd_Parser_Table* row, const char* param, VYRMSObject*, bool is_on) override {
        special += std::string(is_on ? "+" : "-") + row->command + param + "|";
        return 0;
    }
    // An int thrown while opening is turned into a null stream, which ParseIniFile answers with -8
    // and a message. Other exceptions pass through. The recorder keeps no pointer to the stream,
    // so it belongs to the caller.
    ITextStream* OpenInputFile(const char* name, VYRMSObject*) override {
        try {
            return new ITextStream(name, FT_INI);
        } catch (int) {
            return nullptr;
        }
    }
    // Nothing is caught here, so an exception from opening the output reaches the caller of
    // WriteIniFile.
    OTextStream* OpenOutputFile(const char* name, VYRMSObject*) override {
        return new OTextStream(name, FT_INI, false);
    }
};

// Gives each test its own temporary working directory, so bare names such as "opts.ini" can be
// reused between tests.
class OptionProcessor : public option_test::OptionFiles {};

}  // namespace

TEST(OptionTexts, TruthWordsMatchAsFarAsBothTextsGo) {
    // A text is compared with each word only up to the end of the shorter one. "onion" therefore
    // matches "on", and "nope" matches "no". "o" fits both "on" and "off", and the empty text fits
    // everything, so the two functions do not exclude each other and a caller's order of asking
    // decides. "2" fits neither.
    struct {
        const char* text;
        bool is_true;
        bool is_false;
    } cases[] = {
        {"on", true, false},   {"ONE", true, false},  {"Y", true, false},     {"", true, true},
        {"TRUE", true, false}, {"1", true, false},    {"yes please", true, false},
        {"off", false, true},  {"No", false, true},   {"f", false, true},     {"0", false, true},
        {"nope", false, true},  {"2", false, false},  {"o", true, true},      {"onion", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProcessOptions::IsTrue(c.text), c.is_true) << c.text;
        EXPECT_EQ(ProcessOptions::IsFalse(c.text), c.is_false) << c.text;
    }
}

TEST_F(OptionProcessor, IniLinesBecomeKeysAndItems) {
    // An unquoted value may hold blanks, but it draws a warning; quotes avoid it. Switches are
    // accepted in INI lines too, and "+A0.3" sets two keys, the flag and the threshold. When a
    // keyword is unknown or its value does not convert, the item is split into bare texts:
    // "Width=abc" gives "Width", an empty text for "=", and "abc". The parse still returns 0 in
    // these cases, so only the report shows the trouble.
    struct {
        const char* content;
        const char* keys;     // Describe of the object
        const char* bare;     // texts handed to HandleBareString
        const char* special;  // what reached the special hooks
        const char* report;   // a part of standard error, or "" for none at all
    } cases[] = {
        {"Width=320\nHeight=240\n", "Heig=240 Widt=320", "", "", ""},
        {"width = 320\r\nHEIGHT=240", "Heig=240 Widt=320", "", "", ""},
        {"Width 320\n", "", "Width 320|", "", "Most likely detected an unquoted string with spaces in INI file."},
        {"Input_File_Name=My Scene.vyr ; scene\n", "IFNa='My Scene.vyr'", "", "", "Most likely detected"},
        {"Input_File_Name=\"My Scene.vyr\"\n", "IFNa='My Scene.vyr'", "", "", ""},
        {"Output_File_Name='say \"hi\".png'\n", "OFNa='say \"hi\".png'", "", "", ""},
        {"Output_File_Name=out.png \nWidth=3\t\n", "OFNa='out.png' Widt=3", "", "", ""},
        // A keyword after a blank ends the value; the line holds one item.
        {"Output_File_Name=out.png Width=3\n", "OFNa='out.png'", "", "", ""},
        {"Fatal_File=[x]=y\n", "FFNa='[x]=y'", "", "", ""},
        {"Library_Path=\"a\", \"b\",c\n", "", "", "Library_Path=a|Library_Path=b|Library_Path=c|", ""},
        {"Declare=Size=2.5\n", "", "", "Declare=Size=2.5|", ""},
        {"; comment\n# Width=1\n\n  Height=2 ; note\n", "Heig=2", "", "", ""},
        {"Antialias=On\nJitter=off\nVerbose=\nDisplay=Y\nBounding=nope\n",
         "AAJi=Off Anti=On Boun=Off Disp=On Verb=On", "", "", ""},
        {"+W320 -D +A0.3\n", "AATh=0.3f Anti=On Disp=Off Widt=320", "", "", ""},
        {"+GI\"my opts.ini\" +W\n+Fn16\n", "CIni='my opts.ini' OToF=On", "", "+Fn16|", ""},
        {"scene.vyr\n\"my scene.vyr\"\n", "", "scene.vyr|my scene.vyr|", "", ""},
        // Stray "=" and "," give empty bare texts, each met once.
        {"=\n,x\n", "", "||x|", "", ""},
        {"Foo=1\n", "", "Foo||1|", "", "Unknown key 'Foo' in INI file.\nFile 'opts.ini' at line '1'\n"},
        // A failed value is read again as a bare word.
        {"Width=abc\n", "", "Width||abc|", "", "Integer parameter expected for option 'Width', found 'abc'."},
        {"Clock=x\n", "", "Clock||x|", "", "Floating-point parameter expected for option 'Clock', found 'x'."},
    };
    for (const auto& c : cases) {
        Write("opts.ini", c.content);
        // A new recorder and option object for each row, since both gather results and would carry
        // keys and texts over from the row before.
        Recorder processor;
        Options options;
        // Starts at a value that no row expects, so a call that never assigned a result would fail
        // the check.
        int result = 1;
        const std::string err = Stderr_Of([&] { result = processor.ParseIniFile("opts.ini", options.get()); });
        // Names the row in the failure messages of the checks that follow.
        SCOPED_TRACE(c.content);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Describe(options), c.keys);
        EXPECT_EQ(processor.bare, c.bare);
        EXPECT_EQ(processor.special, c.special);
        // A row with a report needs only that part to appear, but a row without one requires
        // standard error to be entirely empty, so a new warning would fail it.
        if (*c.report)
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST_F(OptionProcessor, SectionsSelectTheirLinesAndNameTheFailingOne) {
    Write("sections.ini",
          "Width=1\n"
          "[Low]\n"
          "Width=2\n"
          "[High]\n"
          "Width=3\n"
          "Height=3\n"
          "[low]\n"
          "Height=4\n"
          "; line 9\n"
          "fail\n");
    // A section that does not exist is no error and leaves just the common lines. A name with an
    // opening bracket but no closing one is refused with -1 before any key is set.
    struct {
        const char* name;
        int result;
        const char* keys;
    } cases[] = {
        {"sections.ini", 0, "Widt=1"},
        {"sections.ini[Low]", -7, "Heig=4 Widt=2"},
        {"sections.ini[HIGH]", 0, "Heig=3 Widt=3"},
        {"sections.ini[Missing]", 0, "Widt=1"},
        {"sections.ini[Low", -1, ""},
    };
    for (const auto& c : cases) {
        Recorder processor;
        Options options;
        int result = 1;
        const std::string err = Stderr_Of([&] { result = processor.ParseIniFile(c.name, options.get()); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(Describe(options), c.keys) << c.name;
        if (result == -7) {
            // The message spells the section as the header in the file does, 'low', not as the
            // caller wrote it, and drops the bracketed part from the file name.
            EXPECT_NE(err.find("Cannot continue to process INI file 'sections.ini' due to a parse error in line 10 "
                               "section 'low'.\nThis is not a valid INI file."),
                      std::string::npos)
                << err;
        }
    }

    Write("flat.ini", "Width=1\n\n\nfail\nHeight=2\n");
    Recorder processor;
    Options options;
    const std::string err = Stderr_Of([&] { EXPECT_EQ(processor.ParseIniFile("flat.ini", options.get()), -7); });
    EXPECT_EQ(Describe(options), "Widt=1");  // what came before the failure stays
    EXPECT_NE(err.find("Cannot continue to process INI file 'flat.ini' due to a parse error in line 4.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("File 'flat.ini' at line '4'\n"), std::string::npos) << err;
}

TEST_F(OptionProcessor, MissingIniFileIsReported) {
    Recorder processor;
    Options options;
    // The text is compared whole, so a failed open prints this one line and none of the advice
    // that follows a parse error.
    const std::string err = Stderr_Of([&] { EXPECT_EQ(processor.ParseIniFile("absent.ini", options.get()), -8); });
    EXPECT_EQ(err, "Cannot open INI file 'absent.ini'.\n");
}

TEST_F(OptionProcessor, CommandLinesBecomeKeysAndItems) {
    // Where several switches share a beginning, the longest fit wins: "+KFF10", "+KF3.5" and
    // "+K0.5" set three different keys. "+EF0.5" is stored as a float but "+EF10" as an integer.
    // "+MB5" sets a number and turns its flag on, while "-MB" only turns the flag off. A bad value
    // after a keyword falls back to one bare text, "Width=abc", and returns 0; after a switch it
    // ends the parse with -7.
    struct {
        const char* text;
        // True when the text is one whole argument, so blanks belong to the value: "+Imy
        // scene.vyr" names a single file. When false, an unquoted blank ends the item, and
        // "scene.vyr" becomes a bare text of its own.
        bool single_argument;
        int result;
        const char* keys;
        const char* bare;
        const char* report;  // a part of standard error, or "" for none at all
    } cases[] = {
        {"+W320", true, 0, "Widt=320", "", ""},
        {"+W", true, 0, "", "", ""},
        {"-D", true, 0, "Disp=Off", "", ""},
        {"+Imy scene.vyr", true, 0, "IFNa='my scene.vyr'", "", ""},
        {"+Imy scene.vyr", false, 0, "IFNa='my'", "scene.vyr|", ""},
        {"  +W320\t+H240  -D ", false, 0, "Disp=Off Heig=240 Widt=320", "", ""},
        {"+EF0.5 +SF3", false, 0, "SEnF=0.5f SStF=3", "", ""},
        {"+EF10", true, 0, "SEnF=10", "", ""},
        {"+KFF10 +KFI2 +KF3.5 +K0.5", false, 0, "Clck=0.5f FClk=3.5f FFrm=10 IFrm=2", "", ""},
        {"+MB5", true, 0, "BdTh=5 Boun=On", "", ""},
        {"-MB", true, 0, "Boun=Off", "", ""},
        {"+GI\"x y.ini\"", false, 0, "CIni='x y.ini'", "", ""},
        {"Width=320", true, 0, "Widt=320", "", ""},
        {"Input_File_Name='a b.vyr' Height=2", false, 0, "Heig=2 IFNa='a b.vyr'", "", ""},
        {"Width=abc", true, 0, "", "Width=abc|", "Integer parameter expected for option 'Width', found 'abc'."},
        {"x.vyr \"my scene.vyr\"", false, 0, "", "x.vyr|my scene.vyr|", ""},
        {"= ,", false, 0, "", "|,|", ""},
        {"+Wabc", true, -7, "", "",
         "Integer parameter expected for switch 'W', found 'abc'.\nCannot process command-line due to a parse "
         "error.\nThis is not a valid command-line."},
        {"+Wabc +H2", false, -7, "", "", "Cannot process command-line at ' +H2' due to a parse error."},
        {"+GIa\"b\"", false, -7, "", "", "Unknown switch 'GIa' with value 'b' on command-line."},
        {"Width=1 fail Height=2", false, -7, "Widt=1", "fail|", "Cannot process command-line at ' Height=2'"},
    };
    for (const auto& c : cases) {
        Recorder processor;
        Options options;
        int result = 1;
        const std::string err =
            Stderr_Of([&] { result = processor.ParseCommandLine(c.text, options.get(), c.single_argument); });
        SCOPED_TRACE(c.text);
        EXPECT_EQ(result, c.result);
        // Keys set before a failure stay in the object, as in "Width=1 fail Height=2", which keeps
        // Width. The report quotes the text not yet read, ' Height=2'.
        EXPECT_EQ(Describe(options), c.keys);
        EXPECT_EQ(processor.bare, c.bare);
        if (*c.report)
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
}

TEST_F(OptionProcessor, WrittenIniFileReadsBackToTheSameOptions) {
    Recorder processor;
    Options options;
    // "Fatal_File=" sets an empty name to show that the writer leaves it out. "+A0.5" fills two
    // keys, so the other five arguments give six lines.
    for (const char* argument : {"+W320", "-D", "+A0.5", "+Ox.png", "Fatal_File=", "Clock=1.25"})
        ASSERT_EQ(processor.ParseCommandLine(argument, options.get(), true), 0) << argument;
    ASSERT_EQ(processor.WriteIniFile("out.ini", options.get()), 0);
    // Table order; the empty file name is not written.
    EXPECT_EQ(Read("out.ini"),
              "Antialias=On\n"
              "Antialias_Threshold=0.5\n"
              "Clock=1.25\n"
              "Display=Off\n"
              "Output_File_Name=\"x.png\"\n"
              "Width=320\n");

    Options again;
    ASSERT_EQ(processor.ParseIniFile("out.ini", again.get()), 0);
    // Built from the same arguments without the empty file name, since that one cannot survive the
    // round trip. Describe sorts its entries, so the order in which keys were set does not affect
    // the comparison.
    Options expected;
    for (const char* argument : {"+W320", "-D", "+A0.5", "+Ox.png", "Clock=1.25"})
        processor.ParseCommandLine(argument, expected.get(), true);
    EXPECT_EQ(Describe(again), Describe(expected));
}

TEST_F(OptionProcessor, UnknownValueTypesFailAndAreNotWritten) {
    // The type code in these rows is one the processor does not handle. Each table ends with a row
    // whose text is null, and both arrays are declared before the processor so that they outlive
    // it.
    const ProcessOptions::INI_Parser_Table ini_table[] = {{"Odd", VYRMS_Code("Odd "), VYRMS_Code("XXXX")},
                                                          {nullptr, 0, 0}};
    const ProcessOptions::Cmd_Parser_Table switch_table[] = {
        {"O", VYRMS_Code("Odd "), VYRMS_Code("XXXX"), VYRMS_Code("NULL")}, {nullptr, 0, 0, 0}};
    Recorder processor(ini_table, switch_table);
    Options options;
    // The whole output is compared, which shows that an unknown type adds no message of its own
    // ahead of the general parse error.
    EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(processor.ParseCommandLine("+O1", options.get(), true), -7); }),
              std::string("Cannot process command-line due to a parse error.\n") +
                  "This is not a valid command-line. Check the command-line for syntax errors, correct them, and "
                  "try again!\nValid command-line switches are explained in detail in the reference part of the "
                  "documentation.\nTo get a short list of command-line switches, use either the '-h', '-?', "
                  "'-help' or '--help' switch.\n");
    EXPECT_EQ(processor.ParseCommandLine("Odd=1", options.get(), true), 0);  // read again as a bare text
    EXPECT_EQ(processor.bare, "Odd=1|");
    // The writer skips the row with a warning and still returns 0, leaving an output file that
    // exists but is empty.
    EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(processor.WriteIniFile("odd.ini", options.get()), 0); }),
              "Ignoring unknown INI option.\n");
    EXPECT_EQ(Read("odd.ini"), "");
}

TEST_F(OptionProcessor, ProcessIniFileGivesTheParseResult) {
    Write("good.ini", "Width=8\n");
    Write("bad.ini", "fail\n");
    Write("int.ini", "throw-int\n");
    Write("other.ini", "throw-other\n");
    // Results of the parser come through unchanged. A thrown int becomes the result itself, here
    // 42, and any other exception thrown by a hook is turned into -1, so none of these leaves the
    // function.
    struct {
        const char* name;
        int result;
    } cases[] = {{"good.ini", 0}, {"bad.ini", -7}, {"int.ini", 42}, {"other.ini", -1}};
    for (const auto& c : cases) {
        Recorder processor;
        Options options;
        // The output is captured just to keep the expected error messages out of the test log; its
        // text is not checked.
        Stderr_Of([&] { EXPECT_EQ(UNIX_process_ini_file(c.name, &processor, options.get()), c.result) << c.name; });
    }
    Recorder processor;
    Options options;
    // A missing file is not parsed, so nothing is reported.
    EXPECT_EQ(Stderr_Of([&] { EXPECT_EQ(UNIX_process_ini_file("absent.ini", &processor, options.get()), -8); }), "");
}
