// The program on scenes that use strings, the message directives and files
// of their own: what reaches the console, what lands in the files, and the
// I/O restrictions on a scene's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vyr_test::TempDir;

class StringsAndFiles : public ::testing::Test {
protected:
    // Runs "vyrlux -F +W8 +H8 [extra] s.vyr" on the scene; standard error
    // with the console's line breaks removed.
    std::string Run(const std::string& scene, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"-F", "+W8", "+H8"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("s.vyr");
        result_ = vyr_test::run_scene(cwd_, home_, scene + "\nsphere { 0, 1 pigment { rgb 1 } }\n", args);
        return vyr_test::join_lines(result_.err);
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    TempDir cwd_, home_;
    vyr_test::RunResult result_;
};

TEST_F(StringsAndFiles, StringFunctionsReachTheConsole) {
    std::string err = Run("#debug concat(\"[\", str(3.14159,0,2), \"]\\n\")\n"
                          "#debug concat(\"[\", str(3.14159,-8,3), \"]\\n\")\n"
                          "#debug concat(\"[\", str(3.14159,0,-1), \"]\\n\")\n"
                          "#debug concat(\"[\", vstr(2,<1,2,3>,\", \",0,0), \"]\\n\")\n"
                          "#debug concat(\"[\", substr(\"abcde\",2,4), \"]\\n\")\n"
                          "#debug \"tab\\there\\n\"\n");
    EXPECT_EQ(result_.status, 0) << result_.err;
    for (const char* shown : {"[3.14]", "[0003.142]", "[3.141590]", "[1, 2]", "[bcde]"})
        EXPECT_TRUE(Has(err, shown)) << shown << "\n" << result_.err;
    // The escapes are resolved: a real tab and a real line break.
    EXPECT_TRUE(Has(result_.err, "tab\there\n")) << result_.err;

    EXPECT_TRUE(Has(Run("#debug substr(\"abcde\",3,4)"), "Parse Error: Illegal parameters in substr.")) << result_.err;
    EXPECT_EQ(result_.status, 1);
    EXPECT_TRUE(Has(Run("#debug chr(65536)"), "Parse Error: Value 65536 cannot be used in chr(...).")) << result_.err;

    err = Run("#debug concat(\"[\", \"\xe9\", \"]\\n\")");
    EXPECT_TRUE(Has(err, "[ ]")) << result_.err;
    EXPECT_TRUE(Has(err, "Possible Parse Error: Non-ASCII character has been replaced by space character."))
        << result_.err;
    err = Run("#debug concat(\"[\", \"\xe9\", \"]\\n\")", {"+MV3.1"});
    EXPECT_TRUE(Has(err, "[\xe9]")) << result_.err;
    EXPECT_FALSE(Has(err, "Non-ASCII")) << result_.err;
}

TEST_F(StringsAndFiles, MessageDirectivesAndTheVersion) {
    EXPECT_TRUE(Has(Run("#version 3.62;"), "Your scene file requires Vyr-Lux version 3.62 or later!")) << result_.err;
    EXPECT_EQ(result_.status, 1);
    EXPECT_TRUE(Has(Run("#error \"stop\""), "Parse Error: User message 'stop'")) << result_.err;
    EXPECT_TRUE(Has(result_.err, "Parsing stopped at user's request!")) << result_.err;
    EXPECT_EQ(result_.status, 1);

    const std::string err = Run("#warning \"" + std::string(161, 'w') + "\"\n#warning \"" + std::string(160, 'v') + "\"\n");
    EXPECT_TRUE(Has(err, "Parse Warning: " + std::string(124, 'w') + "...")) << result_.err;
    EXPECT_FALSE(Has(err, std::string(125, 'w'))) << result_.err;
    EXPECT_TRUE(Has(err, std::string(160, 'v'))) << result_.err;

    EXPECT_TRUE(Has(Run("#version unofficial 3.5;\n#debug concat(\"[\", str(version,0,2), \"]\\n\")"), "[3.50]"))
        << result_.err;
    EXPECT_EQ(result_.status, 0);
}

TEST_F(StringsAndFiles, AScenesOwnFiles) {
    cwd_.write("data.txt", "1, \"s\", <1,2,3,4,5>");
    std::string err = Run("#fopen F \"out.txt\" write #write(F,0.1,<1,2,3>,\"a\\n\") #fclose F\n"
                          "#fopen L \"long.txt\" write #write(L, str(7, -2000, 0)) #fclose L\n"
                          "#fopen D \"data.txt\" read #read(D,A,B,C,E)\n"
                          "#debug concat(\"[\", str(A,0,0), B, vstr(5,C,\",\",0,0), \"]\\n\")\n"
                          "#ifdef (D) #debug \"D still open\" #end\n");
    EXPECT_EQ(result_.status, 0) << result_.err;
    EXPECT_EQ(cwd_.read("out.txt"), "0.1<1,2,3> a\n");
    EXPECT_EQ(cwd_.read("long.txt"), std::string(1999, '0') + "7");
    EXPECT_TRUE(Has(err, "[1s1,2,3,4,5]")) << result_.err;
    EXPECT_FALSE(Has(err, "D still open")) << result_.err;

    err = Run("#fopen F \"out.txt\" write #read(F, A)");
    EXPECT_TRUE(Has(err, "Parse Error: Cannot read from file out.txt because the file is open for writing only."))
        << result_.err;
    EXPECT_EQ(result_.status, 1);

    // Reading is open, writing only in the working directory.
    std::filesystem::create_directories(home_.file(".vyrlux/3.6"));
    home_.write(".vyrlux/3.6/vyrlux.conf",
                "[File I/O Security]\nread-only\n[Permitted Paths]\nread+write* = " + cwd_.path() + "\n");
    const std::filesystem::path parent = std::filesystem::canonical(cwd_.path()).parent_path();
    const std::filesystem::path outside = parent / ("x-" + std::filesystem::path(cwd_.path()).filename().string() + ".txt");
    err = Run("#fopen F \"../" + outside.filename().string() + "\" write");
    EXPECT_TRUE(Has(err, "Writing to '" + outside.string() + "' is not permitted.  Check the configuration in '" +
                             home_.file(".vyrlux/3.6/vyrlux.conf") + "'."))
        << result_.err;
    EXPECT_EQ(result_.status, 1);
    EXPECT_FALSE(std::filesystem::exists(outside));
    Run("#fopen F \"inside.txt\" write #write(F, \"in\")");
    EXPECT_EQ(result_.status, 0) << result_.err;
    EXPECT_EQ(cwd_.read("inside.txt"), "in");
}

// An error in the characters of a data file (inside a string, a byte no
// token starts with) names the data file and its last value's line, as an
// error in a token read from it does; the scene's #read line is not where
// the fault is.
TEST_F(StringsAndFiles, ErrorsInADataFileNameTheDataFile) {
    struct Case {
        const char* data;
        const char* text;
    } cases[] = {
        {"1,\n2,\n\"cut", "Parse Error: No end quote for string."},
        {"1,\n2,\n\x01", "Parse Error: Illegal character in input file, value is 01."},
        {"1,\n2,\nfoo", "Parse Error: Expected 'float, vector, or string literal', undeclared identifier"},
    };
    for (const Case& c : cases) {
        cwd_.write("d.txt", c.data);
        const std::string err = Run("// 1\n// 2\n#fopen F \"d.txt\" read\n#while (defined(F)) #read(F, A) #end\n");
        EXPECT_TRUE(Has(err, c.text)) << result_.err;
        EXPECT_TRUE(Has(err, "File: d.txt  Line: ")) << result_.err;
        EXPECT_FALSE(Has(err, "File: s.vyr")) << result_.err;
        EXPECT_EQ(result_.status, 1);
    }
    // After the data the scene's own errors name the scene again.
    cwd_.write("d.txt", "1");
    const std::string err = Run("#fopen F \"d.txt\" read #read(F, A) \x01");
    EXPECT_TRUE(Has(err, "File: s.vyr  Line: 1")) << result_.err;
    EXPECT_TRUE(Has(err, "Illegal character in input file, value is 01.")) << result_.err;
}

}  // namespace
