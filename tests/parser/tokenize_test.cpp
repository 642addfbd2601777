// The tokenizer, the symbol tables and the include stack, driven directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "parser_test_support.h"

namespace {

using vyr_test::SceneTextTest;

// Feeds short texts to the tokenizer and checks the tokens, positions, warnings and fatal messages
// that come out, then works the symbol tables by direct calls. One fixture reads a text to its end
// and copies every token out of the global Current_Token, which the next read overwrites. Two
// others read the same text with Lexemes_Kept off and on and demand equal results, so plain
// scanning is the reference for text that is read again. A test that opens several texts closes
// the tokenizer between them.
struct Token_Seen {
    int exact_id;
    int token_class;
    double value;
    std::string text;
};

class Tokenizer : public SceneTextTest {
protected:
    // The end of file ends the loop and is not in the list. The tokenizer is left open, so the
    // caller can look at its state and must close it before the next text.
    std::vector<Token_Seen> Tokens(const std::string& text) {
        Open(text);
        std::vector<Token_Seen> seen;
        for (;;) {
            Read_Token();
            if (Current_Token.End_Of_File) break;
            seen.push_back({Current_Token.Exact_Id, Current_Token.Token_Class, Current_Token.Value,
                            Current_Token.Text});
        }
        return seen;
    }
};

TEST_F(Tokenizer, SplitsNumbersPeriodsIdentifiersAndOperators) {
    // Ten tokens come from seven words: "a.b" gives three, "3x" a number and the keyword x. ".5"
    // gets a leading zero in its text, while "1e+" keeps its text and has the value 1, its empty
    // exponent counting as 0.
    const std::vector<Token_Seen> seen = Tokens("a.b .5 1e+ 3x <= < =");
    const std::vector<int> ids = {161, 396, 161, 11, 11, 11, 71, 285, 171, 144};
    ASSERT_EQ(seen.size(), ids.size());
    for (size_t i = 0; i < ids.size(); i++) EXPECT_EQ(seen[i].exact_id, ids[i]) << i;
    EXPECT_EQ(seen[3].value, 0.5);
    EXPECT_EQ(seen[3].text, "0.5");
    EXPECT_EQ(seen[4].value, 1.0);
    EXPECT_EQ(seen[4].text, "1e+");
    EXPECT_EQ(seen[5].value, 3.0);
    // The id names the single token, the class the group it is parsed as: the number has id 11 and
    // class 64, x has id 71 and class 77.
    EXPECT_EQ(seen[3].token_class, 64);
    EXPECT_EQ(seen[6].token_class, 77);
}

// Numbers of every shape the scanner takes, against the C library's
// conversion of the same text (the "C" locale): random digit strings of 1 to
// 30 digits with and without a period and an exponent, and the edges of
// exact and inexact conversion.
TEST_F(Tokenizer, NumbersHaveTheValuesOfTheCLibrary) {
    // Several of these lie where rounding is decided. 9007199254740993 is 2^53 + 1, halfway
    // between two doubles, and must go to the even one, 9007199254740992. 1e22 is the largest
    // power of ten a double holds exactly, and 1e23 is not exact. 2.4703282292062327e-324 is just
    // under half the smallest double and gives 0; with a last digit of 8 it gives that smallest
    // double.
    std::vector<std::string> texts = {
        "0", "0.0", "000", "1", "2e", "2e+", "7E-", "1.", "1.e5", "0.1", "0.3", "123456789", "9007199254740992",
        "9007199254740993", "9007199254740993.0", "9007199254740995", "18014398509481985", "1e22", "1e23",
        "9999999999999999999", "10000000000000000000", "12345678901234567890", "1234567890123456789e-22",
        "1234567890123456789e-23", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400",
        "1e400", "1.7976931348623157e308", "1.7976931348623159e308", "0.000000000000000000000000000001",
        "00000000000000000000001", "3.0000000000000000000000000000000000001", "1e0000", "1e00022", "1e-00022",
        "5e-22", "5e-23", "2.2250738585072011e-308", "2.2250738585072014e-308", "8.98846567431158e307",
        "0.1e1", "1000000000000000000000e-20",
    };
    // A fixed seed, so every run tests the same texts and a failure can be repeated.
    std::mt19937 random(6);
    auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; i++) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    for (int n = 0; n < 20000; n++) {
        std::string text = digits(1 + static_cast<int>(random() % 30));
        // The period may land anywhere, in front of the first digit and behind the last included.
        if (random() % 2) text.insert(random() % (text.size() + 1), ".");
        // The tokenizer reports ".5" as "0.5", so the zero is put in here; without it the
        // comparison of texts below would fail.
        if (text[0] == '.') text.insert(0, "0");
        if (random() % 2) {
            text += random() % 2 ? 'e' : 'E';
            const int sign = static_cast<int>(random() % 3);
            if (sign) text += sign == 1 ? '+' : '-';
            // From none to three digits. With none the text ends in "e", "e+" or "e-", where
            // strtod stops before the "e" and the tokenizer must give the same value.
            text += digits(static_cast<int>(random() % 4));
        }
        texts.push_back(text);
    }
    std::string scene;
    // One number to a line, so that the digits of neighbours cannot run together.
    for (const std::string& text : texts) scene += text + "\n";
    const std::vector<Token_Seen> seen = Tokens(scene);
    ASSERT_EQ(seen.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        ASSERT_EQ(seen[i].exact_id, FLOAT_CONSTANT_TOKEN) << texts[i];
        EXPECT_EQ(seen[i].text, texts[i]);
        const double expected = std::strtod(texts[i].c_str(), nullptr);
        // Compares the bytes, so an error in the last bit fails, and so would a zero of the other
        // sign. Overflowing texts such as 1e400 must give the same infinity.
        EXPECT_EQ(std::memcmp(&seen[i].value, &expected, sizeof expected), 0)
            << texts[i] << ": " << seen[i].value << " instead of " << expected;
    }
}

TEST_F(Tokenizer, ReadsEveryTokenKind) {
    // The rows cover more than single characters. Longer operators win over their parts, so "!="
    // is one token and "! =" two. Case matters: "color" and "colour" share id 91, "Color" is an
    // undeclared name. Comments nest. The byte e9 is accepted within strings and comments, though
    // it is fatal outside them. A version directive gives no token, with or without its semicolon.
    struct Case {
        const char* text;
        std::vector<int> ids;
    } cases[] = {
        {"!= ! = >= > ;", {286, 145, 144, 284, 217, 226}},
        {"~}|{`^]\\[@?=;:-,+*)('&%$/", {246, 218, 106, 172, 104, 158, 220, 105, 174, 103, 209, 144, 226, 122,
                                     133, 126, 203, 236, 219, 173, 227, 101, 196, 142, 229}},
        {"color colour Color", {91, 91, 161}},
        {"x // to the end\ny /* a /* b */ c */ z", {71, 72, 73}},
        {"1 // a last line without a newline", {11}},
        {"2e 1.5e-3 7.", {11, 11, 11}},
        {"\"a\\\"b\\n\" \"\xe9\" /* \xe9 */", {237, 237}},
        {"\x1a\t\r\v\f\n pi", {27}},
        {"", {}},
        {"#version 3.5; x", {71}},
        {"#version 3.5 x", {71}},
    };
    for (const Case& c : cases) {
        const std::vector<Token_Seen> seen = Tokens(c.text);
        std::vector<int> ids;
        for (const Token_Seen& t : seen) ids.push_back(t.exact_id);
        EXPECT_EQ(ids, c.ids) << c.text;
        Close_Tokenizer();
    }
}

TEST_F(Tokenizer, KeepsStringBytesAndEscapesAsWritten) {
    // An escaped quote loses its backslash in the token's text, while \n stays as two characters
    // and is not turned into a line end.
    const std::vector<Token_Seen> seen = Tokens("\"a\\\"b\\n\" 2e 1.5e-3");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, "a\"b\\n");
    EXPECT_EQ(seen[1].value, 2.0);
    EXPECT_EQ(seen[1].text, "2e");
    EXPECT_EQ(seen[2].value, 1.5e-3);
}

TEST_F(Tokenizer, EndOfFileStaysAndPushBackReturnsTheTokenOnce) {
    Open("a b");
    Read_Token();
    Push_Back_Token();
    // A second push back before a read changes nothing: "a" comes once more and then "b".
    Push_Back_Token();
    Read_Token();
    EXPECT_STREQ(Current_Token.Text, "a");
    Read_Token();
    EXPECT_STREQ(Current_Token.Text, "b");
    // Reading on after the end is allowed and gives the same end token each time.
    for (int i = 0; i < 3; i++) {
        Read_Token();
        EXPECT_EQ(Current_Token.Token_Class, 143);
        EXPECT_EQ(Current_Token.Exact_Id, 143);
    }
}

TEST_F(Tokenizer, RecordsLineColumnAndStreamOfEachToken) {
    // Lines count from 1 and columns from 0, with a tab as one column, so beta stands at column 1.
    // On the same line the opening quote is at column 6 and the string is recorded at 7.
    Open("  alpha\n\tbeta \"str\"");
    Read_Token();
    EXPECT_EQ(Current_Token.Position.line, 1);
    EXPECT_EQ(Current_Token.Column, 2);
    Read_Token();
    EXPECT_EQ(Current_Token.Position.line, 2);
    EXPECT_EQ(Current_Token.Column, 1);
    Read_Token();
    EXPECT_EQ(Current_Token.Column, 7);  // just after the opening quote
    ASSERT_NE(Current_Token.Stream, nullptr);
    EXPECT_EQ(std::string(Current_Token.Stream->Name()), dir_.file("s.vyr"));
}

TEST_F(Tokenizer, LexicalErrorsAreFatal) {
    // 256 characters, one more than the 255 that a name or a string may have.
    const std::string long_name(256, 'q'), long_string = "\"" + std::string(256, 's') + "\"";
    struct Case {
        std::string text;
        const char* fatal;
    } cases[] = {
        {"sphere \xe9", "Parse Error: Illegal character in input file, value is e9."},
        {"\x01", "Parse Error: Illegal character in input file, value is 01."},
        {"\x7f", "Parse Error: Illegal character in input file, value is 7f."},
        {"a /* open", "Parse Error: No */ closing comment found."},
        {"/* a /* b */ c", "Parse Error: No */ closing comment found."},
        {"\"abc\\\nd\"", "Parse Error: Unterminated string literal."},
        {"\"abc", "Parse Error: No end quote for string."},
        // After a first token the message reports the text read so far.
        {"a \"abc", "Parse Error: No end quote for string."},
        {"a \"" + std::string(300, 's'), "Parse Error: String too long."},
        {"\"abc\\", "Parse Error: No end quote for string."},
        {long_name, "Parse Error: String too long."},
        {long_string, "Parse Error: String too long."},
        {"#macro", "Parse Error: Expected 'undeclared identifier', End of File found instead"},
        {"#sin", "Parse Error: Expected 'object or directive.', float function 'sin' found instead"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fatal([&] { Tokens(c.text); }), c.fatal) << c.text;
        // The error ended the reading halfway, so the text is still open.
        Close_Tokenizer();
    }
}

TEST_F(Tokenizer, VersionDirectiveSetsTheLanguageVersion) {
    Tokens("#version 3.1;");
    // The version is kept as a whole number, a hundred times the one written: 3.1 becomes 310.
    EXPECT_EQ(Current_Options.Language_Version, 310);
    Close_Tokenizer();
    Tokens("#version unofficial 3.61");
    EXPECT_EQ(Current_Options.Language_Version, 361);
    // The count covers both texts, so a size of 1 also shows that the first, with its semicolon,
    // gave no warning.
    EXPECT_EQ(engine_.Texts(VYRMS_Code("ErrW")).size(), 1u);  // the missing ';'
    Close_Tokenizer();
    // 3.61 was accepted above, so this is the first version past the limit.
    EXPECT_EQ(Fatal([&] { Tokens("#version 3.62;"); }),
              "Parse Error: Your scene file requires Vyr-Lux version 3.62 or later! ");
}

TEST_F(Tokenizer, TakesTextsOfTheLongestLength) {
    // 255 characters is the most a text may have; LexicalErrorsAreFatal has the same texts one
    // character longer.
    const std::vector<Token_Seen> seen =
        Tokens(std::string(255, 'q') + " \"" + std::string(255, 's') + "\" #camera");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text.size(), 255u);
    EXPECT_EQ(seen[1].text.size(), 255u);
    EXPECT_EQ(seen[2].exact_id, 118);  // a '#' before a non-directive is dropped
}

TEST_F(Tokenizer, SkipsALeadingEncodingMarkAndSwitchesStringsToUtf8) {
    // Starts from 0 so that the change made by the mark can be seen. The three bytes in front of
    // pi are the UTF-8 byte order mark, and they give no token of their own.
    Current_Options.String_Encoding = 0;
    const std::vector<Token_Seen> seen = Tokens("\xef\xbb\xbfpi");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].exact_id, 27);
    EXPECT_EQ(Current_Options.String_Encoding, 1);
}

TEST_F(Tokenizer, PumpsOnceEvery2501Tokens) {
    std::string text;
    for (int i = 0; i < 2502; i++) text += "x ";
    Open(text);
    // The counter climbs to 2500, goes back to 0 with token 2501 and stands at 1 after token 2502.
    // The total is not reset and ends at 2502.
    for (int i = 0; i < 2500; i++) Read_Token();
    EXPECT_EQ(Token_Counter, 2500);
    Read_Token();
    EXPECT_EQ(Token_Counter, 0);
    Read_Token();
    EXPECT_EQ(Token_Counter, 1);
    EXPECT_EQ(Total_Token_Count, 2502);
}

TEST_F(Tokenizer, NestsIncludeFilesUpTo31BelowTheScene) {
    // Each file holds its own number and includes the next one. The last file, i32, includes
    // nothing.
    for (int i = 1; i <= 32; i++)
        dir_.write("i" + std::to_string(i) + ".inc",
                   std::to_string(i) + (i < 32 ? " #include \"" + dir_.file("i" + std::to_string(i + 1) + ".inc") + "\"" : ""));
    // The scene includes i1, which includes i2 and so on: i31 is the 31st.
    dir_.write("i31.inc", "31");
    Open("#include \"" + dir_.file("i1.inc") + "\" 0");
    std::vector<double> values;
    // The numbers 1 to 31 come from the files in order of depth. The 0 stands after the directive
    // in the scene, so it comes last and shows that reading went back there through all 31 levels:
    // 32 values in all.
    for (Read_Token(); !Current_Token.End_Of_File; Read_Token()) values.push_back(Current_Token.Value);
    ASSERT_EQ(values.size(), 32u);
    EXPECT_EQ(values.front(), 1.0);
    EXPECT_EQ(values[30], 31.0);
    EXPECT_EQ(values.back(), 0.0);
    Close_Tokenizer();

    // With i31 including i32 again there is a 32nd level, one too many.
    dir_.write("i31.inc", "31 #include \"" + dir_.file("i32.inc") + "\"");
    EXPECT_EQ(Fatal([&] { Tokens("#include \"" + dir_.file("i1.inc") + "\""); }),
              "Parse Error: Too many nested include files.");
}

// The last token of an include file names a stream that is deleted when the
// file ends; an error right after it must not read that stream.
TEST_F(Tokenizer, ErrorRightAfterAnIncludeFileEndsReadsNoDeletedStream) {
    dir_.write("one.inc", "1");
    // The 1 is the last token read before the bad byte, so Current_Token still came from the
    // include file when the error is reported.
    EXPECT_EQ(Fatal([&] { Tokens("#include \"" + dir_.file("one.inc") + "\"\n\x01"); }),
              "Parse Error: Illegal character in input file, value is 01.");
    VYRMSObject* error = engine_.Last(VYRMS_Code("ErrF"));
    ASSERT_NE(error, nullptr);
    char file[4096];
    // Passed by address with the room in the buffer, so it must be set before the call.
    int32_t size = sizeof file;
    ASSERT_EQ(VYRMSObject_GetString(error, VYRMS_Code("File"), file, &size), 0);
    EXPECT_EQ(std::string(file), dir_.file("s.vyr"));  // where reading went on
}

TEST_F(Tokenizer, IncludeErrorsAndTheIncludeHeader) {
    dir_.write("head.inc", "1");
    // Three ways to fail: no name at all, a name with no file behind it, and a token that is not a
    // string.
    EXPECT_EQ(Fatal([&] { Tokens("#include"); }), "Parse Error: Expecting a string after INCLUDE.");
    Close_Tokenizer();
    EXPECT_EQ(Fatal([&] { Tokens("#include \"nothere.inc\""); }),
              "Parse Error: Cannot open include file nothere.inc.");
    Close_Tokenizer();
    EXPECT_EQ(Fatal([&] { Tokens("#include 5"); }), "Parse Error: Expected 'string expression', float function 'float constant' found instead");
    Close_Tokenizer();

    Open("2");
    // Called after Open and before the first read. The header lies on top of the scene, so its
    // token is read first and the scene follows.
    Open_Include_Header(dir_.file("head.inc").c_str());
    Read_Token();
    EXPECT_EQ(Current_Token.Value, 1.0);  // the header comes first
    Read_Token();
    EXPECT_EQ(Current_Token.Value, 2.0);
    Close_Tokenizer();
    Open("2");
    EXPECT_EQ(Fatal([&] { Open_Include_Header("nohead.inc"); }),
              "Parse Error: Cannot open include header file nohead.inc.");
}

TEST_F(Tokenizer, MissingSceneFileIsFatal) {
    // The name is set by hand and Open_Scene_File called directly, for a file that was never
    // written. The message has another prefix because parsing has not begun.
    std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                  dir_.file("none.vyr").c_str());
    EXPECT_EQ(Fatal([] { Open_Scene_File(); }),
              "Scene File Parser Initialization Error: Cannot open input file.");
}

// A fatal error before the first token of a later parse must not read the
// stream of the parse before (ASan shows the use after free).
TEST_F(Tokenizer, ErrorBeforeTheFirstTokenOfASecondParseReadsNoOldStream) {
    Tokens("sphere");
    Close_Tokenizer();
    // Closing clears the stream in Current_Token. Otherwise the error in the next text, raised
    // before any token replaces it, would find the pointer of the closed scene.
    EXPECT_EQ(Current_Token.Stream, nullptr);
    EXPECT_EQ(Fatal([&] { Tokens("\x01"); }), "Parse Error: Illegal character in input file, value is 01.");
    Close_Tokenizer();
    Close_Tokenizer();  // a second close does nothing
}

// Every observable field of a token: the lexeme, where it is, what it is.
struct Token_Read {
    // Adds the place and the stream's name to what Token_Seen holds. The name is copied because
    // the stream itself may be gone when the lists are compared.
    int exact_id, token_class, column, line, offset;
    double value;
    std::string text, stream;
    bool operator==(const Token_Read& o) const {
        return exact_id == o.exact_id && token_class == o.token_class && column == o.column && line == o.line &&
               offset == o.offset && value == o.value && text == o.text && stream == o.stream;
    }
};

// Printed by the test library when two tokens differ. Class, value and stream are left out, so two
// tokens that print alike may still differ in one of these.
std::ostream& operator<<(std::ostream& out, const Token_Read& t) {
    return out << t.exact_id << " '" << t.text << "' col " << t.column << " line " << t.line << " @" << t.offset;
}

class Lexemes : public SceneTextTest {
protected:
    // Every token of the scene, with the lexemes of text read again taken
    // from their first reading or, for the reference, scanned every time.
    std::vector<Token_Read> Tokens(const std::string& text, bool kept) {
        // Set before Open, so the whole text is read in one way. It is a global and is set back to
        // true below, for whatever runs afterwards.
        Lexemes_Kept = kept;
        Open(text);
        std::vector<Token_Read> seen;
        for (;;) {
            Read_Token();
            if (Current_Token.End_Of_File) break;
            seen.push_back({Current_Token.Exact_Id, Current_Token.Token_Class, Current_Token.Column,
                            Current_Token.Position.line, Current_Token.Position.offset, Current_Token.Value,
                            Current_Token.Text, Current_Token.Stream ? Current_Token.Stream->Name() : ""});
        }
        // One more entry holds the total token count in its id field, so the two readings must
        // also agree on how many tokens were counted, not just on those returned.
        seen.push_back({static_cast<int>(Total_Token_Count), 0, 0, 0, 0, 0.0, "tokens", ""});
        Close_Tokenizer();
        Lexemes_Kept = true;
        return seen;
    }
    void Expect_Same_Tokens(const std::string& text) {
        // The same text is read twice, first scanned throughout as the reference, then with
        // lexemes kept.
        const std::vector<Token_Read> scanned = Tokens(text, false), kept = Tokens(text, true);
        ASSERT_EQ(kept.size(), scanned.size()) << text;
        // Stops at the first difference, since one wrong token usually shifts those after it.
        for (size_t i = 0; i < kept.size(); i++) ASSERT_EQ(kept[i], scanned[i]) << "token " << i << " of\n" << text;
    }
};

// Loop bodies and macro bodies read again give the tokens of scanning them
// again, field for field: every kind of lexeme, white space and comments
// of every kind before it, line ends of every kind after it, macros called
// at different columns, array subscripts, names that change kind between
// passes, lexemes too long to keep, and random bodies of all of these.
TEST_F(Lexemes, TextReadAgainGivesTheTokensOfScanningItAgain) {
    const std::string loop_head = "#declare I = 0;\n#while (I < 3)";
    const std::string loop_tail = "  #declare I = I + 1;\n#end\n";
    // In the row with #undef, V is a vector in the pass I = 0, a number for I = 1 and a vector
    // again for I = 2. A kept lexeme may therefore fix the spelling of a name but not its kind,
    // which has to be looked up in each pass.
    const std::vector<std::string> bodies = {
        " sphere { <rand(R), 1.5e-3, .5>, 7. } x y z 1e+ 2e 3x a.b",
        "\n\t<= >= != < > ! = / . , ; ( ) { } [ ] ? : & | ~ ^ @ $ % ' ` + - * \r\n",
        "// a comment\r/* block\n comment */ pi\r\n\r\nclock  \n\v\f\x1a name_after_blanks",
        " A_Name_Longer_Than_Thirty_One_Characters B \"a string\" C\n",
        " #if (I = 1) #declare V = 1; #else #undef V #declare V = <1, 2, 3>; #end V V.x\n",
        " Arr[I] Arr [ I ] Arr\n",
        " M(I) M(1) + M(2)\n   M(3)\n",
        " #declare J = 0; #while (J < 2) J I #declare J = J + 1; #end\n",
    };
    const std::string definitions =
        "#declare R = seed(3);\n#declare Arr = array[3] {1, 2, 3}\n#declare V = 0;\n"
        "#macro M(P)  P + 1 x\n #end\n";
    for (const std::string& body : bodies) Expect_Same_Tokens(definitions + loop_head + body + loop_tail);
    // A macro called at different columns of one line, and from inside itself;
    // a loop inside a macro.
    Expect_Same_Tokens("#macro N(D) #if (D > 0) N(D - 1) #end a b #end\nN(2) c N(1) d\n  N(0)");
    // The loop is read again within the macro, and the macro itself is called twice on one line,
    // so its body is repeated at two levels.
    Expect_Same_Tokens("#macro L() #local K = 0; #while (K < 2) a K\n #local K = K + 1; #end b #end L() c L()");

    std::mt19937 random(11);
    const char* const lexemes[] = {"sphere", "rand", "x", "Name_A", "B", "1", "2.5", ".5", "1e3", "1e+", "3.",
                                   "123456789012345678901234", "<", "<=", ">", ">=", "!", "!=", "=", "+", "-", "*",
                                   "/", ".", ",", ";", "(", ")", "{", "}", "[", "]", "?", ":", "&", "|", "\"s\"",
                                   "Longer_Than_Thirty_One_Characters_Q"};
    // The order counts: the first seven are blanks and line ends, and random() % 7 below picks
    // from these alone. A comment or the empty gap moved among them could let two lexemes join.
    const char* const gaps[] = {" ", "  ", "\t", "\n", "\r\n", "\r", "\n\r", "// c\n", "/* c */", "/* a\nb */", ""};
    for (int round = 0; round < 40; round++) {
        std::string body;
        for (int i = 0; i < 60; i++) {
            // Any gap may stand in front, the empty one too, because the lexeme before it already
            // ended with white space.
            body += gaps[random() % (sizeof gaps / sizeof *gaps)];
            body += lexemes[random() % (sizeof lexemes / sizeof *lexemes)];
            // Two names or numbers side by side would read as one.
            body += gaps[random() % 7];
        }
        Expect_Same_Tokens(loop_head + body + "\n" + loop_tail);
        // The three calls stand at different distances from each other, so the body is read again
        // from different columns.
        Expect_Same_Tokens("#macro Q()" + body + " #end Q() Q()  Q()");
    }
    // A body longer than the lexemes kept of it.
    std::string long_body;
    while (long_body.size() < 40000) long_body += std::string(" ") + lexemes[random() % 12] + " +\n";
    Expect_Same_Tokens(loop_head + long_body + loop_tail);
}

class LexemeScenes : public vyr_test::ParsedSceneTest {
protected:
    // The spheres, the texts and places of the warnings and the fatal error
    // of a parse, each kept lexeme taken or scanned again.
    std::string Outcome(const std::string& scene, bool kept) {
        Lexemes_Kept = kept;
        // The engine keeps the messages of earlier parses, so only those from this index on belong
        // to this outcome.
        const size_t first_message = engine_.Messages().size();
        std::string outcome = Parse(scene) + "\n";
        Lexemes_Kept = true;
        char line[160];
        for (const Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling) {
            // Holds because the scenes below make nothing but spheres. A scene with another kind
            // of object would break this cast.
            const Sphere* sphere = static_cast<const Sphere*>(object);
            // The %a format writes every bit of a double, so equal text means equal numbers, with
            // no rounding to hide a small difference.
            std::snprintf(line, sizeof line, "%a %a %a %a\n", sphere->Centre.x, sphere->Centre.y, sphere->Centre.z,
                          sphere->Radius);
            outcome += line;
        }
        for (size_t i = first_message; i < engine_.Messages().size(); i++) {
            const vyr_test::Received_Message& message = engine_.Messages()[i];
            VYRMSObject object = message.object;
            // These stay 0 and the token text stays empty if a message lacks the field, so both
            // outcomes show the same in that case. They are set anew for each message, so no value
            // carries over from the one before.
            int32_t line_number = 0, column = 0;
            int64_t offset = 0;
            char token[300] = "";
            int32_t size = sizeof token;
            VYRMSObject_GetInt(&object, VYRMS_Code("Line"), &line_number);
            VYRMSObject_GetInt(&object, VYRMS_Code("Colu"), &column);
            VYRMSObject_GetLong(&object, VYRMS_Code("FPos"), &offset);
            VYRMSObject_GetString(&object, VYRMS_Code("TokN"), token, &size);
            outcome += vyr_test::Code_Text(message.identifier) + " " + message.text + " at " +
                       std::to_string(line_number) + ":" + std::to_string(column) + " @" + std::to_string(offset) +
                       " '" + token + "'\n";
        }
        return outcome;
    }
};

// Whole scenes whose loops and macros make objects and warn: the same
// spheres, warnings and errors, at the same places, as scanning every pass.
TEST_F(LexemeScenes, LoopsGiveTheObjectsAndMessagesOfScanningEveryPass) {
    // Each pass makes one sphere directly and one through the macro S. All their numbers come from
    // one random stream, so a token lost or read twice would shift every later sphere. The
    // division by zero in pass 30 puts a message deep inside the repeated text.
    const std::string loop =
        "#declare R = seed(1);\n#declare I = 0;\n#macro S(C)\n  sphere { C, rand(R) * 0.002 }\n#end\n"
        "#while (I < 40)\n  sphere { <rand(R), rand(R), rand(R)>, rand(R) * 0.002 }\n"
        "  S(<I, 0, 0>) #if (I = 30) #declare Q = 1 / 0; #end\n  #declare I = I + 1;\n#end\n";
    // The second scene goes on with another loop, where the pass I = 3 has a sphere without a
    // radius.
    const std::string scenes[] = {loop, loop + "#declare I = 0; #while (I < 5) #if (I = 3) sphere { 0 } #end\n"
                                               "  sphere { I, 1 } #declare I = I + 1; #end\n"};
    for (const std::string& scene : scenes) {
        const std::string scanned = Outcome(scene, false);
        // Makes sure that the reference has warnings in it, so that the comparison below is not
        // between two outcomes without any.
        EXPECT_NE(scanned.find("No pigment type given."), std::string::npos);
        EXPECT_EQ(Outcome(scene, true), scanned);
    }
}

class SymbolTables : public SceneTextTest {};

TEST_F(SymbolTables, HashesShadowsAndRemovesNames) {
    EXPECT_EQ(Symbol_Hash("a"), 97);
    // Each step doubles the hash and XORs in the next byte: 97 * 2 = 194, and 194 XOR 98 = 160.
    EXPECT_EQ(Symbol_Hash("ab"), 160);
    EXPECT_EQ(Symbol_Hash(""), 0);
    // The hash of a long name stays in the table.
    EXPECT_LT(Symbol_Hash(std::string(200, '\xff').c_str()), 257);

    Open("");
    Symbol_Entry* lower = Insert_Symbol(GLOBAL_TABLE, "name", FLOAT_IDENTIFIER_TOKEN);
    Symbol_Entry* upper = Insert_Symbol(GLOBAL_TABLE, "Name", VECTOR_IDENTIFIER_TOKEN);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "name"), lower);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "Name"), upper);
    // A second insert of the same name does not replace the first entry but hides it: lookups now
    // give the newer one.
    Symbol_Entry* newer = Insert_Symbol(GLOBAL_TABLE, "name", STRING_IDENTIFIER_TOKEN);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "name"), newer);
    // Takes away the newest entry, which brings the older one back; the next call removes that as
    // well. A third finds nothing and is fatal.
    Undefine_Symbol(GLOBAL_TABLE, "name", 0, nullptr, 0);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "name"), lower);
    Undefine_Symbol(GLOBAL_TABLE, "name", 0, nullptr, 0);
    EXPECT_EQ(Lookup_Symbol(GLOBAL_TABLE, "name"), nullptr);
    EXPECT_EQ(Fatal([] { Undefine_Symbol(GLOBAL_TABLE, "name", 0, nullptr, 0); }),
              "Parse Error: Tried to free undefined symbol");
    // No entry "x" was inserted here, yet the message is about the array element, so that check
    // comes before the name is looked up.
    EXPECT_EQ(Fatal([] { Undefine_Symbol(GLOBAL_TABLE, "x", 1, nullptr, 64); }),
              "Parse Error: Invalid array element!");
}

// Inserts, lookups and removals against the tables as their description
// gives them: 257 bucket chains by Symbol_Hash, newest entry first, a lookup
// giving the first entry of the name in its chain. The names repeat often and
// come close to each other: other case, one character more or less or
// changed, the same Symbol_Hash, long names alike but for their last byte.
TEST_F(SymbolTables, LookupsFindTheEntriesOfTheBucketChains) {
    Open("");
    std::mt19937 random(47);
    std::vector<std::string> names;
    for (int i = 0; i < 300; i++) {
        std::string name = "N" + std::to_string(i);
        names.push_back(name);
        names.push_back("n" + std::to_string(i));
        names.push_back(name + "_");
        // Replaces the last character, so N12 becomes N1x. N0 to N9 all become Nx, which puts that
        // name in the list ten times.
        names.push_back(name.substr(0, name.size() - 1) + "x");
    }
    // Two bytes whose shifted XOR equals another pair's: the same hash.
    names.push_back("ab");
    // Both bytes come out as 96: 96 * 2 = 192, and 192 XOR 96 = 160, the hash of "ab".
    names.push_back(std::string(1, static_cast<char>(97 ^ 1)) + static_cast<char>(98 ^ 2));
    names.push_back(std::string(200, 'L') + "1");
    names.push_back(std::string(200, 'L') + "2");
    std::vector<Symbol_Entry*> chains[SYMBOL_TABLE_SIZE];  // newest first
    // The model's lookup: the first entry of that name in its chain, which is the newest.
    auto reference_lookup = [&](const std::string& name) -> Symbol_Entry* {
        for (Symbol_Entry* entry : chains[Symbol_Hash(name.c_str())])
            if (name == entry->Name) return entry;
        return nullptr;
    };
    int found = 0;
    for (int n = 0; n < 60000; n++) {
        const std::string& name = names[random() % names.size()];
        // Of twenty actions eight insert, nine look up and three remove. Inserts outnumber
        // removals, so the chains grow and names pile up behind each other.
        const int action = static_cast<int>(random() % 20);
        std::vector<Symbol_Entry*>& chain = chains[Symbol_Hash(name.c_str())];
        if (action < 8) {
            // Put at the front, as the table does, so that the newest entry is found first.
            chain.insert(chain.begin(), Insert_Symbol(GLOBAL_TABLE, name.c_str(), FLOAT_IDENTIFIER_TOKEN));
        } else if (action < 17) {
            Symbol_Entry* expected = reference_lookup(name);
            found += expected != nullptr;
            // Compares the addresses, so an older entry of the same name does not pass.
            ASSERT_EQ(Lookup_Symbol(GLOBAL_TABLE, name.c_str()), expected) << n << " " << name;
        } else if (Symbol_Entry* expected = reference_lookup(name)) {
            // The model drops its pointer before the table removes the entry. Both take the newest
            // entry of the name.
            chain.erase(std::find(chain.begin(), chain.end(), expected));
            Undefine_Symbol(GLOBAL_TABLE, name.c_str(), 0, nullptr, 0);
        }
    }
    // Guards the test itself: about 27000 of the 60000 actions are lookups, and enough of them
    // must hit an entry for the comparison to mean much.
    EXPECT_GT(found, 10000);
    // The chains, which decide the order in which the table is freed, are
    // those of the description too.
    const Symbol_Table* table = Symbol_Table_Stack.Tables[GLOBAL_TABLE];
    for (int bucket = 0; bucket < SYMBOL_TABLE_SIZE; bucket++) {
        std::vector<Symbol_Entry*> chain;
        // The order within a bucket is compared too, not just which entries it holds.
        for (Symbol_Entry* entry = table->Buckets[bucket]; entry != nullptr; entry = entry->Next) chain.push_back(entry);
        EXPECT_EQ(chain, chains[bucket]) << bucket;
    }
}

TEST_F(SymbolTables, TokenizerFindsDeclaredNamesFromTheTopTableDown) {
    Open("depth depth other");
    Symbol_Entry* global = Insert_Symbol(GLOBAL_TABLE, "depth", FLOAT_IDENTIFIER_TOKEN);
    // The block is handed over to the entry, and the test does not free it. The tokenizer passes
    // its address on in Current_Token.Data.
    global->Data = VYR_MALLOC(sizeof(double), "float");
    *static_cast<double*>(global->Data) = 2.0;
    // The new table becomes the top one, so the name inserted next hides the global one of the
    // same spelling.
    Push_Symbol_Table("local");
    Symbol_Entry* local = Insert_Symbol(Symbol_Table_Stack.Top, "depth", FLOAT_IDENTIFIER_TOKEN);
    local->Data = VYR_MALLOC(sizeof(double), "float");
    *static_cast<double*>(local->Data) = 3.0;
    Read_Token();
    EXPECT_EQ(Current_Token.Exact_Id, FLOAT_IDENTIFIER_TOKEN);
    EXPECT_EQ(Current_Token.Token_Class, FLOAT_FUNCTION_TOKEN);
    EXPECT_EQ(*static_cast<double*>(Current_Token.Data), 3.0);
    // 2 is the index of the table just pushed, where the search begins.
    EXPECT_EQ(Current_Token.Table_Index, 2);
    // The slot is the address of the entry's own Data field, not of a copy, so the value can be
    // replaced through the token.
    EXPECT_EQ(Current_Token.Data_Slot, &local->Data);
    Pop_Symbol_Table(Symbol_Table_Stack.Top);
    // Pop_Symbol_Table does not lower Top itself, so the test does. Only then does the next read
    // find the global entry, with its 2.0.
    Symbol_Table_Stack.Top--;
    Read_Token();
    EXPECT_EQ(*static_cast<double*>(Current_Token.Data), 2.0);
    Read_Token();
    EXPECT_EQ(Current_Token.Exact_Id, UNDECLARED_IDENTIFIER_TOKEN);
}

TEST_F(SymbolTables, AllowsOneHundredTables) {
    Open("");
    while (Symbol_Table_Stack.Top < MAX_NUMBER_OF_TABLES - 1) Push_Symbol_Table("t");
    // The loop above stops with Top at the last valid index, MAX_NUMBER_OF_TABLES - 1, so this
    // push is the first that has no room.
    EXPECT_EQ(Fatal([] { Push_Symbol_Table("t"); }), "Parse Error: Too many nested symbol tables");
}

TEST(TokenText, NamesTheFirstRowOfEachId) {
    // Id 90 is one of the gaps and gives an empty text, not a null pointer. Ids with several
    // spellings give the first one in the table: 91 is "color", though "colour" reads as the same
    // id.
    EXPECT_STREQ(Token_Text(90), "");
    EXPECT_STREQ(Token_Text(91), "color");
    EXPECT_STREQ(Token_Text(125), "color_map");
    EXPECT_STREQ(Token_Text(211), "quick_color");
    EXPECT_STREQ(Token_Text(261), "use_color");
    EXPECT_STREQ(Token_Text(339), "fade_colour");
    EXPECT_STREQ(Token_Text(161), "undeclared identifier");
    EXPECT_STREQ(Token_Text(534), "magnet");
    // Every id but the five gaps has a text, and rows are sorted.
    int with_text = 0;
    // Counts the ids whose text is not empty. A token added to or dropped from the table changes
    // this number, and the 530 below has to follow.
    for (int id = 0; id < TOKEN_COUNT; id++) with_text += Token_Text(id)[0] != '\0';
    EXPECT_EQ(with_text, 530);
}

}  // namespace
