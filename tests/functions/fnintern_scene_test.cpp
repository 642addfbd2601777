// Internal functions reached from a scene: `function{internal(n)}`
// declarations called in expressions, each check printing "pass" or "FAIL"
// with the message directives.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace {

// Runs "vyrlux -F +W16 +H16 s.vyr" on the scene: standard error with the
// line ends taken out, and the exit status.
std::string Run_Scene(const std::string& scene, int& status) {
    vyr_test::TempDir cwd, home;
    const vyr_test::RunResult result = vyr_test::run_scene(cwd, home, scene, {"-F", "+W16", "+H16", "s.vyr"});
    status = result.status;
    return vyr_test::join_lines(result.err);
}

struct Scene_Value {
    int number;
    const char* arguments;
    const char* expected;  // an expression of the scene language
};

TEST(InternalScene, DeclaredInternalFunctionsGiveTheDocumentedValues) {
    const Scene_Value cases[] = {
        {45, "0,2,0,1", "2"},
        {11, "0,-20,0,1", "10"},
        {11, "0,20,0,1", "-10"},
        {0, "0,3,0,1,2,0,0,0", "2"},
        {1, "0,3,0,1,2,0,0,0", "-2"},
        {60, "2,0,0,0,1,1,1", "0.999999"},
        {27, "0,0,0,0", "0.000001"},
        {28, "0,0,0,0", "0"},
        {69, "1,0,0", "pi/2"},
        {51, "3,0,4,0,0,0,0,0", "5"},
        {64, "10,0,0,1,1,1,0,0,1", "9"},
        {19, "0,0,0,1,1,2,5", "-1"},
    };
    std::string scene, expected;
    std::set<int> declared;
    for (const Scene_Value& c : cases) {
        const std::string n = std::to_string(c.number), name = "F" + n;
        if (declared.insert(c.number).second) {
            scene += "#declare " + name + "=function{internal(" + n + ")}\n";
        }
        scene += "#if (abs(" + name + "(" + c.arguments + ") - (" + c.expected +
                 ")) < 1e-12) #debug \"n" + n + " pass \" #else #debug \"n" + n + " FAIL \" #end\n";
        expected += "n" + n + " pass ";
    }
    int status;
    const std::string err = Run_Scene(scene, status);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(status, 0) << err;
}

// Transform and pigment functions: the transformed point, and the colour's
// five floats widened to doubles, also as members inside other functions;
// a pattern function gives the pattern value at the point.
TEST(InternalScene, TransformAndPigmentFunctions) {
    const std::string scene =
        "#declare T=function{transform{translate <1,2,3>}}\n"
        "#declare P=function{pigment{rgbft <0.1,0.2,0.3,0.4,0.5>}}\n"
        "#declare TY=function{T(x,y,z).y}\n"
        "#declare R=function{P(x,y,z).red}\n"
        "#declare TR=function{P(x,y,z).transmit}\n"
        "#if (vlength(T(0,0,0) - <1,2,3>) = 0) #debug \"t pass \" #else #debug \"t FAIL \" #end\n"
        "#if (TY(5,5,5) = 7) #debug \"ty pass \" #else #debug \"ty FAIL \" #end\n"
        "#if (abs(R(0,0,0) - 0.100000001490116) < 1e-15) #debug \"r pass \" #else #debug \"r FAIL "
        "\" "
        "#end\n"
        "#if (TR(0,0,0) = 0.5) #debug \"tr pass \" #else #debug \"tr FAIL \" #end\n"
        // The other three floats of the colour, widened, and a pattern function.
        "#declare PG=function{P(x,y,z).green}\n#declare PB=function{P(x,y,z).blue}\n"
        "#declare PF=function{P(x,y,z).filter}\n#declare GX=function{pattern{gradient x}}\n"
        "#if (PG(0,0,0) = 0.20000000298023224 & PB(0,0,0) = 0.30000001192092896 & PF(0,0,0) = 0.4000000059604645)"
        " #debug \"gbf pass \" #else #debug \"gbf FAIL \" #end\n"
        "#if (GX(0.25,0,0) = 0.25) #debug \"gx pass \" #else #debug \"gx FAIL \" #end\n";
    int status;
    const std::string err = Run_Scene(scene, status);
    EXPECT_NE(err.find("t pass ty pass r pass tr pass gbf pass gx pass "), std::string::npos) << err;
    EXPECT_EQ(status, 0) << err;
}

// Spline functions: the spline's value at the parameter, with as many
// results as the spline has terms, in the scene and as members inside other
// functions; an isosurface built on one is drawn where the spline goes.
TEST(InternalScene, SplineFunctions) {
    const std::string scene =
        "#declare S=spline{linear_spline 0, <0,0,0>, 1, <2,4,6>}\n"
        "#declare F=function{spline{S}}\n"
        "#declare C=function{spline{cubic_spline -1, <0,0>, 0, <1,2>, 1, <3,4>, 2, <5,6>}}\n"
        "#declare N=function{spline{natural_spline 0, 1, 1, 3, 2, 2}}\n"
        "#declare G=function{F(x).y + F(x).z}\n"
        "#declare U=function{C(x).u * 10 + C(x).v}\n"
        "#if (vlength(F(0.5) - <1,2,3>) = 0) #debug \"f pass \" #else #debug \"f FAIL \" #end\n"
        "#if (G(0.25,0,0) = 2.5) #debug \"g pass \" #else #debug \"g FAIL \" #end\n"
        "#if (U(0,0,0) = 12) #debug \"c pass \" #else #debug \"c FAIL \" #end\n"
        "#if (N(1).u = 3 & N(1).v = 3) #debug \"n pass \" #else #debug \"n FAIL \" #end\n"
        "#declare P=function{spline{linear_spline -2, <-1,0,0>, 2, <1,0,0>}}\n"
        "#declare T=isosurface{function{sqrt(pow(x-P(y).x,2)+z*z)-0.5} contained_by{box{-2,2}} max_gradient 2}\n"
        "#declare H=trace(T, <-5,1,0>, x);\n"
        "#if (abs(H.x - (0.5-0.5)) < 0.002) #debug \"t pass \" #else #debug \"t FAIL \" #end\n";
    int status;
    const std::string err = Run_Scene(scene, status);
    EXPECT_NE(err.find("f pass g pass c pass n pass t pass "), std::string::npos) << err;
    EXPECT_EQ(status, 0) << err;
}

// Pattern and pigment functions whose object pattern evaluates an
// isosurface run functions while the caller's run is in progress: the
// caller's parameters and frame must survive them (they were overwritten by
// the isosurface's point, so x, y and z read 0.5, 0.25, 0.125 after the
// call). B2's own function calls such a pattern, which nests a second level.
TEST(InternalScene, PatternsRunningFunctionsKeepTheCallersFrame) {
    const std::string scene =
        "#declare B=isosurface{function{x*x+y*y+z*z-1} contained_by{box{-2,2}} translate <10,20,30>}\n"
        "#declare Q=function{pattern{object{B}}}\n"
        "#declare A=function{Q(x,y,z) + Q(x,y,z) + x*100 + y*10 + z}\n"
        "#declare PF=function{pigment{object{B rgb 0 rgb 1}}}\n"
        "#declare C=function{PF(x,y,z).red + x*100 + y*10 + z}\n"
        "#declare B2=isosurface{function{x*x+y*y+z*z-1 + 0*Q(x+10,y+20,z+30)} contained_by{box{-2,2}}"
        " translate <1,2,3>}\n"
        "#declare Q2=function{pattern{object{B2}}}\n"
        "#declare D=function{Q2(x,y,z)*1000 + x*100 + y*10 + z}\n"
        "#if (A(10.5,20.25,30.125) = 1284.625) #debug \"a pass \" #else #debug \"a FAIL \" #end\n"
        "#if (C(10.5,20.25,30.125) = 1283.625) #debug \"c pass \" #else #debug \"c FAIL \" #end\n"
        "#if (D(1.5,2.25,3.125) = 1000 + 150 + 22.5 + 3.125) #debug \"d pass \" #else #debug \"d FAIL \" #end\n"
        "sphere{0,1 pigment{function{A(x+10,y+20,z+30)/2000}}}\n";
    int status;
    const std::string err = Run_Scene(scene, status);
    EXPECT_NE(err.find("a pass c pass d pass "), std::string::npos) << err;
    EXPECT_EQ(status, 0) << err;
}

}  // namespace
