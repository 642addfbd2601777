// The file directives through Parse_Scene: what #write puts into a file,
// what #read takes from one, the file closing itself at the end of its data,
// and their errors, with nothing left allocated however the parse ends.
#include <gtest/gtest.h>

#include <string>

#include "geometry/spheres.h"
#include "parser/parser_test_support.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

class UserFiles : public vyr_test::ParsedSceneTest {
protected:
    std::string Run(const std::string& text) { return Parse(In_Directory(text)); }
};

TEST_F(UserFiles, WriteGivesNumbersVectorsAndWholeStrings) {
    ASSERT_EQ(Run("#fopen F \"@out.txt\" write\n"
                  "#write(F, 0.1, <1,2,3>, \"a\\n\")\n"
                  "#write(F <1,2> <1,2,3,4>, <1,2,3,4,5>, -2.5e-7, str(1, 2000, 0),)\n"
                  "#fclose F\n"
                  "#fopen G \"@out.txt\" append #write(G, concat(\"ta\", \"il\")) #fclose G\n"
                  // Left open: the text is flushed when the tables go.
                  "#fopen H \"@open.txt\" write #write(H, \"kept\")\n"
                  "sphere { 0, 1 }\n"),
              NO_FATAL);
    EXPECT_EQ(dir_.read("out.txt"), "0.1<1,2,3> a\n<1,2> <1,2,3,4> <1,2,3,4,5> -2.5e-07" + std::string(1999, ' ') +
                                        "1tail");
    EXPECT_EQ(dir_.read("open.txt"), "kept");
}

TEST_F(UserFiles, ReadTakesOneLiteralPerTargetAndClosesAtTheEnd) {
    dir_.write("d1.txt", "1, \"s\\tx\", <1,2,3,4,5>");
    dir_.write("d2.txt", "-2, +3, <1,2>, <-1, +2, 3 4>, \"x\"\n");
    dir_.write("d3.txt", "7, 8");
    EXPECT_EQ(Run("#fopen D \"@d1.txt\" read\n"
                  "#read(D, A, B, C, E, F)\n"
                  "#if (A != 1 | strlen(B) != 3 | C.red != 1 | C.transmit != 5) #error \"values\" #end\n"
                  "#ifdef (D) #error \"D still open\" #end\n"
                  "#ifdef (F) #error \"F named after the end\" #end\n"
                  "#declare V = <9, 9, 9>;\n"
                  "#fopen D2 \"@d2.txt\" read\n"
                  "#read(D2, V, Q, U, W)\n"
                  "#ifndef (D2) #error \"D2 closed too early\" #end\n"
                  "#read(D2, S)\n"
                  "#if (V != -2 | Q != 3 | U.v != 2 | W.x != -1 | W.t != 4 | strcmp(S, \"x\")) #error \"second\" #end\n"
                  "#ifdef (D2) #error \"D2 still open after its last value\" #end\n"
                  "#declare Arr = array[2]; #declare Arr[0] = 0;\n"
                  "#fopen D3 \"@d3.txt\" read #read(D3, Arr[1], Arr[0]) #fclose D3\n"
                  "#if (Arr[0] != 8 | Arr[1] != 7) #error \"elements\" #end\n"
                  "#fclose Nothing\n"
                  "sphere { 0, 1 }\n"
                  // The target after the end stays without a value.
                  "#declare X = E;\n"),
              "Cannot assign uninitialized identifier.");
}

// The usual loop over a data file runs once per value: the end of the data
// met after the last value (past its comma, blanks and comments) closes the
// file at once, and a value without a comma before it is not lost.
TEST_F(UserFiles, ALoopWhileTheFileIsDefinedReadsEachValueOnce) {
    const struct {
        const char* data;
        const char* digit;  // the value read as a number
    } layouts[] = {
        {"1, 2, 3", "V"},
        {"1, 2, 3,", "V"},
        {"1,\n2,\n3,\n", "V"},
        {"1\n2\n3\n", "V"},
        {"1 2 3", "V"},
        {"1, 2, 3 // the last\n", "V"},
        {"1, 2, 3, /* end */\n\n", "V"},
        {"1 /* a, b */ , 2,3", "V"},
        {"\"1\", \"2\" \"3\"\n", "val(V)"},
        {"<1, 0, 0>, <2, 0, 0>, <3, 0, 0>,", "V.x"},
    };
    for (const auto& layout : layouts) {
        dir_.write("d.txt", layout.data);
        ASSERT_EQ(Run(std::string("#fopen F \"@d.txt\" read\n"
                                  "#declare N = 0; #declare Digits = 0;\n"
                                  "#while (defined(F))\n"
                                  "  #read(F, V)\n"
                                  "  #declare N = N + 1; #declare Digits = Digits * 10 + ") +
                      layout.digit + ";\n#end\nsphere { 0, N * 1000 + Digits }\n"),
                  NO_FATAL)
            << layout.data;
        EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 3123.0) << layout.data;
    }
}

TEST_F(UserFiles, FaultsOfTheFileDirectives) {
    dir_.write("d.txt", "1, \"s\"");
    dir_.write("hash.txt", "#declare Z = 1;");
    dir_.write("macro.txt", "M()");
    dir_.write("long.txt", "<1,2,3,4,5,6>");
    dir_.write("bad.txt", "<1,2 x>");
    dir_.write("word.txt", "pi");
    const struct {
        const char* scene;
        std::string fatal;
    } cases[] = {
        {"#fopen F \"@w.txt\" write #read(F, A)",
         "Cannot read from file " + dir_.file("w.txt") + " because the file is open for writing only."},
        {"#fopen F \"@d.txt\" read #write(F, 1)",
         "Cannot write to file " + dir_.file("d.txt") + " because the file is open for reading only."},
        {"#declare F = 1; #fopen F \"@w.txt\" write",
         "Expected 'undeclared identifier', float function 'float identifier' found instead"},
        {"#fopen F \"@w.txt\" wrte", "Expected 'read or write', undeclared identifier 'wrte' found instead"},
        {"#fopen F \"@none.txt\" read", "Cannot open user file " + dir_.file("none.txt") + " (read)."},
        {"#fopen F \"@no/such/dir.txt\" write", "Cannot open user file " + dir_.file("no/such/dir.txt") + " (write)."},
        {"#fopen F \"@hash.txt\" read #read(F, A)", "Expected 'float, vector, or string literal', # found instead"},
        {"#macro M() 1 #end #fopen F \"@macro.txt\" read #read(F, A)",
         "Expected 'float, vector, or string literal', macro identifier found instead"},
        // A #read in a macro body called by a declaration still reads data only.
        {"#fopen F \"@hash.txt\" read #macro R() #read(F, A) 1 #end #declare X = R();",
         "Expected 'float, vector, or string literal', # found instead"},
        {"#fopen F \"@long.txt\" read #read(F, A)", "Vector data too long"},
        {"#fopen F \"@bad.txt\" read #read(F, A)", "Expected 'vector', vector function 'x' found instead"},
        {"#fopen F \"@word.txt\" read #read(F, A)",
         "Expected 'float, vector, or string literal', float function 'pi' found instead"},
        {"#declare C = rgb 1; #fopen F \"@d.txt\" read #read(F, C)",
         "Expected 'undeclared identifier', colour identifier found instead"},
        {"#fopen F \"@d.txt\" read #read(F, A,, B)", "Expected 'undeclared identifier', ,  found instead"},
        {"#declare Arr = array[2] #fopen F \"@d.txt\" read #read(F, Arr[0])",
         "Expected 'undeclared identifier', empty array found instead"},
        {"#declare Arr = array[2] #declare Arr[0] = 5; #fopen F \"@d.txt\" read #read(F, Arr[1], Arr[0])",
         "Attempted to redefine float identifier as string identifier."},
        {"#fopen F \"@d.txt\" read #read(F, A, B, C) #read(F, D)",
         "Expected 'file identifier', undeclared identifier 'F' found instead"},
        {"#declare C = rgb 1; #fopen F \"@w.txt\" write #write(F, C)", "Expected 'string', colour identifier found instead"},
        {"#fopen F \"@w.txt\" write #write(F, rgb 1)", "Expected 'string', color keyword 'rgb' found instead"},
        // A macro of an item that closes the file is caught before the write.
        {"#macro Shut() #fclose F \"x\" #end #fopen F \"@w.txt\" write #write(F, Shut())",
         "Cannot write to file F because the file is closed."},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.scene), c.fatal) << c.scene;
}

// A target may be an element that holds nothing yet; an element read in its
// subscript must hold a value.
TEST_F(UserFiles, SubscriptsOfATargetNameNoEmptyElement) {
    dir_.write("d.txt", "1");
    const char* const scenes[] = {
        "#declare S = array[2]; #declare S[1] = \"a\"; #declare A = array[2]; #declare A[1] = 0;\n"
        "#fopen F \"@d.txt\" read #read(F, A[strlen(S[0])])",
        "#declare B = array[2]; #declare B[1] = 0; #declare A = array[2]; #declare A[B[0]] = 1;",
    };
    for (const char* scene : scenes) EXPECT_EQ(Run(scene), "Attempt to access uninitialized array element.") << scene;
}

}  // namespace
