// Arrays through Parse_Scene: dimensions and their limits, initialisers,
// element kinds, subscripts in reads, writes, #ifdef and #undef, and copies.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "geometry/spheres.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"

namespace {

const std::string NO_FATAL = "(no fatal error)";

class Arrays : public vyr_test::ParsedSceneTest {};

TEST_F(Arrays, ElementsAreStoredReadAndCopiedByRowMajorOffset) {
    ASSERT_EQ(Parse("#macro One() 1 #end\n"
                    "#declare A = array[2] {One(), One()}\n"
                    "#declare M = array[2][3] { {1, 2, 3}, {4, 5, 6} }\n"
                    "#declare Five = array[1][1][1][1][1];\n"
                    "#declare Five[0][0][0][0][0] = 9;\n"
                    "#declare C = M;\n"
                    "#declare M[1][2] = 60;\n"
                    "#undef A[1]\n"
                    "#ifdef (A[1]) #error \"A[1] still set\" #end\n"
                    "#ifndef (A[0]) #error \"A[0] lost\" #end\n"
                    "#ifdef (A[-0.5]) #else #error \"-0.5 is index 0 in a test\" #end\n"
                    // A subscript that is not a number is index 0, as every integer part.
                    "#declare NaN = (1e308 * 10) - (1e308 * 10);\n"
                    "#declare M[NaN][NaN] = 10;\n"
                    "#ifndef (M[NaN][NaN]) #error \"NaN is index 0 in a test\" #end\n"
                    "#if (M[0][0] != 10 | A[NaN] != 1) #error \"NaN is index 0\" #end\n"
                    "#if (C[1][2] != 6 | M[0][2] != 3 | Five[0][0][0][0][0] != 9) #error \"values\" #end\n"
                    "#if (dimensions(M) != 2 | dimension_size(M, 2) != 3 | dimension_size(M, 0) != 0 |"
                    " dimension_size(M, 3) != 0) #error \"values\" #end\n"
                    "sphere { 0, A[0] + M[1][2] }\n"),
              NO_FATAL);
    EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 61.0);
}

// The measures of an array come from the array as it was named: a
// directive in the dimension number that removes or redefines it does not
// take them from freed memory.
TEST_F(Arrays, MeasuresSurviveTheArrayRemovedInTheirOwnArguments) {
    ASSERT_EQ(Parse("#declare A = array[2][7] #declare B = array[4];\n"
                    "#declare S = dimension_size(A, #undef A 2);\n"
                    "#declare T = dimension_size(B, #declare B = 1; 1);\n"
                    "#ifdef (A) #error \"A still declared\" #end\n"
                    "sphere { 0, S * 10 + T }\n"),
              NO_FATAL);
    EXPECT_EQ(static_cast<const Sphere*>(Parsed_Scene.Objects)->Radius, 74.0);
}

TEST_F(Arrays, FatalErrorsOfArrays) {
    struct Case {
        const char* scene;
        const char* text;
    } cases[] = {
        {"#declare A = array[3]; #declare A[0] = 1; #declare A[1] = <1,2,3>;",
         "Attempted to redefine float identifier as vector identifier."},
        {"#declare A = array[1][1][1][1][1][1];", "Too many array dimensions"},
        {"#declare A = array[0];", "Invalid dimension size for an array"},
        {"#declare A = array[-2];", "Invalid dimension size for an array"},
        // The product of the sizes does not wrap round to 131073.
        {"#declare A = array[65537][65537];", "Invalid dimension size for an array"},
        // Element slots the allocator refuses leave no record behind.
        {"#declare A = array[1000000000];", "Out of memory.  Cannot allocate 8000000000 bytes for array."},
        {"#declare A = array;", "An array declaration must have at least one dimension"},
        {"#declare A = array[3]{1,2,3}; #declare B = A[3];", "Array subscript out of range"},
        {"#declare A = array[3]{1,2,3}; #declare B = A[-0.5];", "Negative subscript"},
        {"#declare A = array[3]{1,2};", "Insufficent number of initializers"},
        {"#declare A = array[2]{1,2,3};", "No matching } in '{', float function 'float constant' found instead"},
        {"#declare A = array[2]; #declare B = A[0];", "Attempt to access uninitialized array element."},
        {"#declare A = array[2][2]{{1,2},{3,4}}; #declare B = A[0];",
         "Expected '[', ; found instead"},
        // A macro in a subscript that removes or redefines the array: the
        // array lives until its subscripts are read (ASan watches), then the
        // element is refused; nothing is left allocated.
        {"#declare A = array[2]{1,2}\n#macro K() #undef A 0 #end\n#declare X = A[K()];",
         "The array was removed or redefined while its subscripts were read."},
        {"#declare A = array[2][2]\n#macro K() #declare A = 1; 0 #end\n#declare X = A[1][K()];",
         "The array was removed or redefined while its subscripts were read."},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.text) << c.scene;
    // The slots of an array are checked as a whole against what the engine
    // may hold before the block is made.
    mem_set_ceiling(64 << 20);
    EXPECT_EQ(Parse("#declare A = array[100][100][1000];"),
              "Out of memory.  Cannot allocate 80000000 bytes for array.");
    mem_set_ceiling(LLONG_MAX);
    // Dimensions are read with macro calls off; initialisers nested far
    // enough end in the nesting error, not in a stack overflow.
    EXPECT_EQ(Parse("#macro Two() 2 #end\n#declare A = array[Two()];"),
              "Expected 'numeric expression', macro identifier found instead");
    std::string deep = "#declare A = ";
    for (int i = 0; i < 5000; i++) deep += "array[1]{";
    EXPECT_EQ(Parse(deep), "Too many nested expressions or statements.");
}

}  // namespace
