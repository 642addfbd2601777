// #declare and #local through Parse_Scene: the value kinds an identifier can
// hold and how they reach the statements, kinds changing and the semicolon
// rule, #local in include files, the message directives, and that nothing a
// declaration holds is left allocated however the parse ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "functions/fnvyrfpu.h"
#include "geometry/objects.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "render/camera.h"
#include "texture/texture_types.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

class Declarations : public vyr_test::ParsedSceneTest {
protected:
    // A declared function lives in the function machine until its end.
    Declarations() { VM_Init(); }
    ~Declarations() override {
        Free_Parsed_Scene();
        VM_Terminate();
    }
    std::vector<std::string> Texts(VYRMSType code) const { return engine_.Texts(code); }
};

TEST_F(Declarations, EveryKindOfValueReachesTheStatements) {
    ASSERT_EQ(Parse("#declare R = 2;\n"
                    "#declare C = <1, 2, 3>;\n"
                    "#declare Col = rgb <0, 0, 1>;\n"
                    "#declare P = pigment { color Col }\n"
                    "#declare F = finish { ambient 0.25 }\n"
                    "#declare N = normal { bumps 0.5 }\n"
                    "#declare T = texture { pigment { P } finish { F } normal { N } }\n"
                    "  texture { pigment { rgbt 1 } }\n"
                    "#declare Tr = transform { translate <0, 0, 7> }\n"
                    "#declare Cm = color_map { [0 rgb 0] [1 rgb 1] }\n"
                    "#declare Pm = pigment_map { [0 P] [1 P] }\n"
                    "#declare M = material { texture { T } }\n"
                    "#declare Cam = camera { location <0, 0, -9> look_at 0 }\n"
                    "#declare S = \"text\"\n"
                    "#declare O = sphere { C, R texture { T } }\n"
                    "#declare O2 = O\n"
                    "#undef O\n"
                    "#declare U = <1, 2>;\n"
                    "#declare V4 = <1, 2, 3, 4>;\n"
                    "#declare V5 = <1, 2, 3, 4, 5>;\n"
                    "#if (U.v != 2 | V4.t != 4) #error \"terms\" #end\n"
                    "camera { Cam }\n"
                    "object { O2 transform { Tr } }\n"),
              NO_FATAL);
    const Sphere* sphere = static_cast<const Sphere*>(Parsed_Scene.Objects);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->Radius, 2.0);
    EXPECT_EQ(sphere->Centre.y, 2.0);
    // The texture keeps both layers, the declared pigment, finish and normal.
    const Texture* texture = sphere->Surface_Texture;
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->Next, nullptr);
    const Texture* lower = static_cast<const Texture*>(texture->Next);
    EXPECT_EQ(lower->Pigment->Colour_Value.Blue, 1.0f);
    EXPECT_FLOAT_EQ(lower->Finish->Ambient.Red, 0.25f);
    EXPECT_NE(lower->Tnormal, nullptr);
    EXPECT_EQ(Parsed_Scene.Camera->Location.z, -9.0);
}

TEST_F(Declarations, ANameMayChangeItsKindAndIsReplacedInPlace) {
    EXPECT_EQ(Parse("#declare A = 1;\n"
                    "#declare A = <1, 2, 3>;\n"
                    "#declare A = sphere { 0, 1 }\n"
                    "#declare A = \"s\"\n"
                    "#declare A = 4;\n"
                    "#declare A = A + 1;\n"
                    "#if (A != 5) #error \"A\" #end\n"
                    "sphere { 0, A }\n"),
              NO_FATAL);
    EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 5.0);
}

TEST_F(Declarations, FatalErrorsOfDeclarations) {
    struct Case {
        const char* scene;
        const char* text;
    } cases[] = {
        {"#declare X = Y;", "Cannot assign uninitialized identifier."},
        {"#declare X = 1 sphere { 0, 1 }",
         "All #declares of float, vector, and color require semi-colon ';' at end if the "
         "language version is set to 3.5 or higher. "
         "Either add the semi-colon or set the language version to 3.1 or lower."},
        {"#declare pi = 1;", "Expected 'undeclared identifier', float function 'pi' found instead"},
        {"#declare X 1;", "Expected '=', float function 'float constant' found instead"},
        {"#declare X = ;", "Expected 'RValue to declare', ; found instead"},
        // A half-read value is freed on the way out (the fixture checks memory).
        {"#declare P = pigment { color rgb 1 bozo frequency }", nullptr},
        {"#declare T = texture { pigment { rgb 1 } } texture { pigment { rgb 1 } foo }", nullptr},
        {"#declare C = camera { location 0 foo }", nullptr},
    };
    for (const Case& c : cases) {
        const std::string fatal = Parse(c.scene);
        if (c.text != nullptr)
            EXPECT_EQ(fatal, c.text) << c.scene;
        else
            EXPECT_NE(fatal, NO_FATAL) << c.scene;
    }
}

// A value that removes or redefines the identifier it is declared to (or the
// array of its element): the value goes to the name as it stands once the
// value is read, and where no place is left the declaration is refused.
// AddressSanitizer watches that nothing freed is written; the fixture checks
// that nothing is left allocated.
TEST_F(Declarations, AValueThatRemovesItsOwnTargetIsStoredUnderTheName) {
    const struct {
        const char* scene;
        double radius;
    } stored[] = {
        {"#declare X = 1;\n#declare X = #undef X 2;\nsphere { 0, X }\n", 2},
        {"#declare X = #undef X 3;\nsphere { 0, X }\n", 3},
        {"#macro M() #local X = 1; #local X = #undef X 4; sphere { 0, X } #end\nM()\n", 4},
        // Defined anew inside the value: that identifier takes the value.
        {"#declare X = 1;\n#declare X = #undef X #declare X = 5; X + 1;\nsphere { 0, X }\n", 6},
        {"#declare X = sphere { 0, 7 }\n#declare X = object { X #undef X }\nobject { X }\n", 7},
        // The local removed in the value is defined again, the global of
        // the name keeps its value.
        {"#declare X = 8;\n#macro M() #local X = 1; #declare X = #undef X 2; #end\nM()\nsphere { 0, X }\n", 8},
        // A #declare begun in a macro body and ended after the call.
        {"#macro M() #declare X = #end\nM() 9;\nsphere { 0, X }\n", 9},
    };
    for (const auto& c : stored) {
        ASSERT_EQ(Parse(c.scene), NO_FATAL) << c.scene;
        EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, c.radius) << c.scene;
    }
    const struct {
        const char* scene;
        const char* text;
    } refused[] = {
        {"#declare A = array[2]\n#declare A[0] = #undef A 1;",
         "The array was removed or redefined while the value of its element was read."},
        {"#declare A = array[2] {1, 2}\n#declare A[0] = #declare A = 3; 4;",
         "The array was removed or redefined while the value of its element was read."},
        {"#macro M() #local X = #end\nM() 5;", "'X' went out of scope while its value was read."},
        {"#declare F = 1;\n#declare F = #undef F #declare F = function { x } 2;",
         "Redeclaring functions is not allowed - #undef the function first!"},
    };
    for (const auto& c : refused) EXPECT_EQ(Parse(c.scene), c.text) << c.scene;
    // A local of an include file whose value goes on after the file's end.
    dir_.write("open.inc", "#local X = ");
    EXPECT_EQ(Parse("#include \"" + dir_.file("open.inc") + "\" 5;"), "'X' went out of scope while its value was read.");
}

// Without its semicolon a declaration still stores its value before the
// directive on the next line runs, whatever the language version.
TEST_F(Declarations, AMissingSemicolonFollowsTheLanguageVersion) {
    const std::string scene = "#declare R = 1\n#declare S = R + 1; #if (S != 2) #error \"S\" #end\nsphere { 0, S }\n";
    for (const char* version : {"#version 3.1;\n", "#version 3.0;\n"}) {
        const size_t before = Texts(VYRMS_Code("ErrW")).size();
        EXPECT_EQ(Parse(version + scene), NO_FATAL) << version;
        EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 2.0);
        const bool warned = Texts(VYRMS_Code("ErrW")).size() > before;
        EXPECT_EQ(warned, std::string(version) == "#version 3.1;\n") << version;
    }
}

// A #local of a set element of an array from a lower table changes that
// element in place, as #declare does.
TEST_F(Declarations, ALocalInAnIncludeFileHidesTheGlobalUntilTheFileEnds) {
    dir_.write("inner.inc",
               "#local X = 5;\n"
               "#declare Inside = X;\n"
               "#local Y = 1;\n"
               "#local A[1] = 7;\n");
    EXPECT_EQ(Parse("#declare X = 2;\n"
                    "#declare A = array[2] {1, 2};\n"
                    "#include \"" + dir_.file("inner.inc") + "\"\n"
                    "#if (Inside != 5 | X != 2 | A[1] != 7) #error \"scope\" #end\n"
                    "#ifdef (Y) #error \"Y kept\" #end\n"
                    "sphere { 0, 1 }\n"),
              NO_FATAL);
}

TEST_F(Declarations, MessageDirectivesCutLongTexts) {
    const std::string long161(161, 'w');
    const std::string long160(160, 'v');
    ASSERT_EQ(Parse("#warning \"" + long161 + "\"\n#warning \"" + long160 + "\"\n#render \"r\"\nsphere { 0, 1 }\n"),
              NO_FATAL);
    const std::vector<std::string> warnings = Texts(VYRMS_Code("Warn"));
    auto warned = [&](const std::string& text) {
        for (const std::string& w : warnings)
            if (w == "Parse Warning: " + text) return true;
        return false;
    };
    EXPECT_TRUE(warned(std::string(124, 'w') + "..."));
    EXPECT_TRUE(warned(long160));
    EXPECT_TRUE(warned("#render and #statistics streams are no longer available. Redirecting output to #debug stream."));
    EXPECT_EQ(Parse("#error \"stop\"\nsphere { 0, 1 }"), "User message 'stop' Parsing stopped at user's request!");
}

}  // namespace
