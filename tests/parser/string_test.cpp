// String expressions read straight from a scene text: escapes, the three
// character sets, the string functions with their errors, the string
// measures of the expressions, and that a string cut off by a fatal error
// leaves nothing allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/parsestr.h"
#include "parser/parser_test_support.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

class Strings : public vyr_test::SceneTextTest {
protected:
    // The string expression the text starts with, as 16-bit characters;
    // fatal is set to the fatal text (or NO_FATAL).
    std::u16string Read(const std::string& text, int raw = 0) {
        Open(text);
        std::u16string result;
        fatal = Fatal([&] {
            String_Holder<UCS2> value(Parse_String_Expression(raw));
            for (const UCS2* c = value.Get(); *c != 0; c++) result += static_cast<char16_t>(*c);
        });
        Close_Tokenizer();
        return result;
    }
    // The same read as 8-bit text.
    std::string Text(const std::string& text) {
        std::string bytes;
        for (char16_t c : Read(text)) bytes += static_cast<char>(c);
        return bytes;
    }
    double Float(const std::string& text) {
        Open(text);
        double value = 0.0;
        fatal = Fatal([&] { value = Parse_Float(); });
        Close_Tokenizer();
        return value;
    }
    size_t Count(VYRMSType code) const { return engine_.Texts(code).size(); }

    std::string fatal;
};

TEST_F(Strings, EscapesAreResolvedUnlessRaw) {
    struct Case {
        const char* scene;
        std::u16string expected;
    } cases[] = {
        {R"("a\nb\tc\rd")", u"a\nb\tc\rd"},
        {R"("\a\b\f\v")", u"\x07\x08\x0c\x0b"},
        {R"("it\'s \\ \"q\"")", u"it's \\ \"q\""},
        {R"("\u00e9\u20AC")", u"\u00e9\u20ac"},
        {R"("\u41zz")", u"\x41"},  // reading stops at the first non-hex digit
        {R"("")", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.scene), c.expected) << c.scene;
        EXPECT_EQ(fatal, NO_FATAL) << c.scene;
    }
    // A backslash ending the text stays (a literal cannot end so: its
    // closing quote would be escaped).
    Open("");
    String_Holder<UCS2> trailing(Convert_String_Literal("end\\", 0));
    EXPECT_EQ(std::u16string(trailing.Get(), trailing.Get() + 4), u"end\\");
    EXPECT_EQ(trailing.Get()[4], 0);
    // A file name is read raw: the backslash stays.
    EXPECT_EQ(Read(R"("dir\new.inc")", 1), u"dir\\new.inc");

    const struct {
        const char* scene;
        const char* fatal;
    } errors[] = {
        {R"("\q")", "Parse Error: Illegal escape sequence in string."},
        {R"("\u00e")", "Parse Error: Unexpected end of escape sequence in text string."},
    };
    for (const auto& e : errors) {
        Read(e.scene);
        EXPECT_EQ(fatal, e.fatal) << e.scene;
    }
}

TEST_F(Strings, CharacterSetsDecideHowBytesBecomeCharacters) {
    // ASCII: a byte above 127 is a space with one possible error per byte
    // from version 3.50 on, its own value before.
    Current_Options.Language_Version = 360;
    size_t before = Count(VYRMS_Code("ErrW"));
    EXPECT_EQ(Read("\"a\xe9\xe9\""), u"a  ");
    EXPECT_EQ(Count(VYRMS_Code("ErrW")) - before, 2u);
    EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrW")).back(),
              "Possible Parse Error: Non-ASCII character has been replaced by space character.");
    Current_Options.Language_Version = 310;
    before = Count(VYRMS_Code("ErrW"));
    EXPECT_EQ(Read("\"a\xe9\""), u"a\u00e9");
    EXPECT_EQ(Count(VYRMS_Code("ErrW")), before);

    // UTF-8, against the decoder's rules: standard sequences, a lone
    // continuation byte as itself, code points past 16 bits and a sequence
    // cut off by the end as 0xFFFD.
    Current_Options.String_Encoding = 1;
    const struct {
        const char* bytes;
        std::u16string expected;
    } utf8[] = {
        {"\"\xc3\xa9\"", u"\u00e9"},
        {"\"\xe2\x82\xac!\"", u"\u20ac!"},
        {"\"\x80x\"", u"\x80x"},
        {"\"\xf0\x9f\x98\x80\"", u"\xfffd"},
        {"\"a\xe2\x82\"", u"a\xfffd"},
        {"\"\\u00e9\xc3\xa9\"", u"\u00e9\u00e9"},
    };
    for (const auto& c : utf8) EXPECT_EQ(Read(c.bytes), c.expected) << c.bytes;

    Current_Options.String_Encoding = 2;
    Read("\"a\"");
    EXPECT_EQ(fatal, "Parse Error: Cannot convert system specific text format to Unicode.");
    Current_Options.String_Encoding = 7;
    Read("\"a\"");
    EXPECT_EQ(fatal, "Parse Error: Unsupported text encoding format.");
    Current_Options.String_Encoding = 0;
}

TEST_F(Strings, StringFunctions) {
    const struct {
        const char* scene;
        const char* expected;
    } cases[] = {
        {"str(3.14159, 0, 2)", "3.14"},
        {"str(3.14159, -8, 3)", "0003.142"},
        {"str(3.14159, 0, -1)", "3.141590"},
        {"str(2.5 6 0)", "     2"},
        {"vstr(2, <1,2,3>, \", \", 0, 0)", "1, 2"},
        {"vstr(9, <1,2,3,4,5>, \"/\", 0, 1)", "1.0/2.0/3.0/4.0/5.0"},
        {"vstr(0, <1,2,3>, \"\", 2, 0)", " 1 2"},
        {"concat(\"one\")", "one"},
        {"concat(\"a\", str(1,0,0) \"b\", chr(67))", "a1bC"},
        {"substr(\"abcde\", 2, 4)", "bcde"},
        {"substr(\"abcde\", 0, 0)", ""},
        {"substr(\"abcde\", 5, 1)", "e"},
        {"strupr(\"abc-XyZ\")", "ABC-XYZ"},
        {"strlwr(\"abc-XyZ\")", "abc-xyz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.scene), c.expected) << c.scene;
        EXPECT_EQ(fatal, NO_FATAL) << c.scene;
    }
    // Sized to fit: the exact decimal value of the double nearest 1e300.
    EXPECT_EQ(Text("str(1e300, 0, 0)"),
              "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713750804478640"
              "43704443832883878176942523235360430575644792184786706982848387200926575803737830233794788090059368953"
              "234970799945081119038967640880074652742780142494579258788820056842838115669472196386865459400540160");
    EXPECT_EQ(Text("str(1, -300, 0)"), std::string(299, '0') + "1");
    // A string identifier gives a copy of its value.
    Open("#declare S = \"held\";\nconcat(S, S)");
    std::string doubled;
    EXPECT_EQ(Fatal([&] {
                  Read_Token();  // the declaration runs, then the concat
                  Push_Back_Token();
                  String_Holder<char> text(Parse_String_As_C_String(0));
                  doubled = text.Get();
              }),
              NO_FATAL);
    EXPECT_EQ(doubled, "heldheld");
    Close_Tokenizer();

    // Non-ASCII letters are left alone, with one warning.
    const size_t before = Count(VYRMS_Code("Warn"));
    EXPECT_EQ(Read("strupr(\"\\u00e9a\\u00e9\")"), u"\u00e9A\u00e9");
    EXPECT_EQ(Count(VYRMS_Code("Warn")) - before, 1u);
    EXPECT_EQ(engine_.Texts(VYRMS_Code("Warn")).back(),
              "Parse Warning: Non-ASCII charcater in string, strupr may not work as expected.");
    EXPECT_EQ(Read("strlwr(\"\\u00c9\")"), u"\u00c9");
    EXPECT_EQ(engine_.Texts(VYRMS_Code("Warn")).back(),
              "Parse Warning: Non-ASCII charcater in string, strlwr may not work as expected.");
}

// Every error leaves the strings read so far freed (the fixture checks the
// allocator holds nothing afterwards).
TEST_F(Strings, FaultsOfTheStringFunctions) {
    const struct {
        const char* scene;
        const char* fatal;
    } cases[] = {
        {"chr(65536)", "Value 65536 cannot be used in chr(...)."},
        {"chr(-1)", "Value -1 cannot be used in chr(...)."},
        {"substr(\"abcde\", 3, 4)", "Illegal parameters in substr."},
        {"substr(\"abcde\", 0, 1)", "Illegal parameters in substr."},
        {"substr(\"abcde\", -1, 0)", "Illegal parameters in substr."},
        {"substr(\"abcde\", 1, -1)", "Illegal parameters in substr."},
        {"substr(\"abcde\", 2147483647, 2147483647)", "Illegal parameters in substr."},
        {"1", "Expected 'string expression', float function 'float constant' found instead"},
        {"concat(\"a\", \"b\" 3)", "Expected 'string expression', float function 'float constant' found instead"},
        {"concat(\"a\", \"\\q\")", "Illegal escape sequence in string."},
        {"vstr(3, <1,2,3>, \"s\" \"t\")", "Expected 'numeric expression', string literal found instead"},
        {"strupr(\"a\" \"b\")", "Expected ')', string literal found instead"},
        {"str(1, 2)", "Expected 'numeric expression', ) found instead"},
        // Refused before two gigabytes are formatted.
        {"str(1, 2000000000, 0)", "Out of memory.  Cannot allocate 4000000002 bytes for UCS2 String."},
    };
    for (const auto& c : cases) {
        Read(c.scene);
        EXPECT_EQ(fatal, std::string("Parse Error: ") + c.fatal) << c.scene;
    }
}

TEST_F(Strings, StringMeasuresInExpressions) {
    const struct {
        const char* scene;
        double expected;
    } cases[] = {
        {"strlen(\"a\\tb\")", 3},
        {"strlen(str(1e300, 0, 0))", 301},
        {"asc(\"\\u00e9x\")", 0xe9},
        {"asc(\"\")", 0},
        {"strcmp(\"abc\", \"abd\")", -1},
        {"strcmp(\"b\" \"a\")", 1},
        {"strcmp(\"same\", concat(\"sa\", \"me\"))", 0},
        {"val(\"12.5e1xyz\")", 125},
        {"val(\"none\")", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Float(c.scene), c.expected) << c.scene;
        EXPECT_EQ(fatal, NO_FATAL) << c.scene;
    }
    Float("strcmp(\"a\", 1)");
    EXPECT_EQ(fatal, "Parse Error: Expected 'string expression', float function 'float constant' found instead");
}

}  // namespace
