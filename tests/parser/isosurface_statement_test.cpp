// The isosurface and parametric statements read through Parse_Scene: what
// each stores in its record, the corrections of out-of-range settings with
// their warnings, containers, parameter ranges and precompute flags.
#include <gtest/gtest.h>

#include <string>

#include "functions/fnvyrfpu.h"
#include "functions/fpmetric.h"
#include "functions/isosurf.h"
#include "parser/parse.h"
#include "parser/parser_test_support.h"

namespace {

// The functions in these statements are compiled into the function machine, so it is started
// before each test and shut down after it.
class ImplicitStatements : public vyr_test::ParsedSceneTest {
protected:
    ImplicitStatements() { VM_Init(); }
    ~ImplicitStatements() override {
        // The shapes hold handles to functions of the machine, so the scene must be released while
        // the machine still exists.
        Free_Parsed_Scene();
        VM_Terminate();
    }
    // The cast is not checked. The caller must name the type that its scene text creates; the two
    // settings tests confirm it by comparing Methods before they read further fields.
    template <class T>
    const T* First() const {
        return static_cast<const T*>(Parsed_Scene.Objects);
    }
};

constexpr const char* NO_FATAL = "(no fatal error)";

TEST_F(ImplicitStatements, IsosurfaceSettings) {
    ASSERT_EQ(Parse("isosurface { function { x + y } threshold 0.5, accuracy 0.01 max_gradient 3\n"
                    "  max_trace 4 evaluate 2, 1.1, 0.9 open\n"
                    "  contained_by { box { <1, 2, -3>, <-1, -2, 3> } } }"),
              NO_FATAL);
    const Isosurface* iso = First<Isosurface>();
    ASSERT_EQ(iso->Methods, &Isosurface_Methods);
    ASSERT_NE(iso->Function, nullptr);
    // The text uses x and y only, but an isosurface function carries three parameters all the
    // same.
    EXPECT_EQ(VM_Get_Function(*iso->Function)->Function.Parameter_Count, 3);
    EXPECT_EQ(iso->Threshold, 0.5);
    EXPECT_EQ(iso->Accuracy, 0.01);
    EXPECT_EQ(iso->Max_Gradient, 3.0);
    EXPECT_EQ(iso->Max_Trace, 4);
    // Evaluate is a flag; the three numbers after the keyword are kept next to it in their written
    // order.
    EXPECT_EQ(iso->Evaluate, 1);
    EXPECT_EQ(iso->Evaluate_Parameters[0], 2.0);
    EXPECT_EQ(iso->Evaluate_Parameters[1], 1.1);
    EXPECT_EQ(iso->Evaluate_Parameters[2], 0.9);
    EXPECT_EQ(iso->Closed, 0);
    EXPECT_EQ(iso->Container_Kind, ISOSURFACE_CONTAINER_BOX);
    // The corners are sorted axis by axis: <1, 2, -3> and <-1, -2, 3> become <-1, -2, -3> and <1,
    // 2, 3>. The bounding box is therefore 2 - (-2) = 4 high.
    EXPECT_EQ(iso->Container_Corner1.x, -1.0);
    EXPECT_EQ(iso->Container_Corner1.y, -2.0);
    EXPECT_EQ(iso->Container_Corner1.z, -3.0);
    EXPECT_EQ(iso->Container_Corner2.x, 1.0);
    EXPECT_EQ(iso->Container_Corner2.z, 3.0);
    EXPECT_FLOAT_EQ(iso->Bounding_Box.Lengths.y, 4.0f);

    Mark();
    ASSERT_EQ(Parse("isosurface { function { x } contained_by { sphere { <1, 2, 3>, 0.5 } }"
                    " all_intersections translate x }"),
              NO_FATAL);
    iso = First<Isosurface>();
    EXPECT_EQ(iso->Container_Kind, ISOSURFACE_CONTAINER_SPHERE);
    // A spherical container has no second corner, and its radius is kept in the x of that field.
    EXPECT_EQ(iso->Container_Corner2.x, 0.5);
    EXPECT_EQ(iso->Max_Trace, ISOSURFACE_MAX_TRACE);
    // Centre 1 minus radius 0.5 plus the translation by 1 gives 1.5, so the box has followed the
    // transformation.
    EXPECT_FLOAT_EQ(iso->Bounding_Box.Lower.x, 1.5f);
    EXPECT_FALSE(Warned("Isosurface"));
}

TEST_F(ImplicitStatements, IsosurfaceCorrections) {
    // Each row spoils one setting and leaves the other two at their defaults, 0.001, 1.1 and 1.
    // Too large a max_trace goes to the maximum of 10, while values of zero or less go back to the
    // default.
    struct Case {
        const char* settings;
        const char* warning;
        double accuracy, max_gradient;
        int max_trace;
    } cases[] = {
        {"max_trace 15", "Isosurface 'max_trace' exceeds maximum of 10. Using maximum.", 0.001, 1.1, 10},
        {"max_trace 0", "Isosurface 'max_trace' is not positive. Using 1 (default).", 0.001, 1.1, 1},
        {"accuracy 0", "Isosurface 'accuracy' is not positive. Using 0.001 (default).", 0.001, 1.1, 1},
        {"max_gradient -2", "Isosurface 'max_gradient' is not positive. Using 1.1 (default).", 0.001,
         1.1, 1},
    };
    for (const Case& c : cases) {
        // Set before the parse, so that the Warned check below is about this row and not about a
        // message from an earlier one.
        Mark();
        ASSERT_EQ(Parse(std::string("isosurface { function { x } ") + c.settings + " }"), NO_FATAL);
        EXPECT_TRUE(Warned(c.warning)) << c.settings;
        const Isosurface* iso = First<Isosurface>();
        EXPECT_EQ(iso->Accuracy, c.accuracy) << c.settings;
        EXPECT_EQ(iso->Max_Gradient, c.max_gradient) << c.settings;
        EXPECT_EQ(iso->Max_Trace, c.max_trace) << c.settings;
    }
    // The function must come first: neither another setting nor an empty body is accepted in its
    // place.
    EXPECT_NE(Parse("isosurface { threshold 1 }").find("Expected 'function'"), std::string::npos);
    EXPECT_EQ(Parse("isosurface {}"), "Expected 'function', } found instead");
}

TEST_F(ImplicitStatements, ParametricSettings) {
    // The first function is a bare u without the function keyword, which is allowed alongside the
    // full form.
    ASSERT_EQ(Parse("parametric { u, function { v } function { u * v } <1, 3>, <0, 2>\n"
                    "  precompute 6, x, z accuracy 0.01 max_gradient 2\n"
                    "  contained_by { sphere { 0, 3 } } }"),
              NO_FATAL);
    const Parametric* p = First<Parametric>();
    ASSERT_EQ(p->Methods, &Parametric_Methods);
    for (FunctionID* function : p->Functions) ASSERT_NE(function, nullptr);
    // The two vectors are opposite corners in u and v, in any order: <1, 3> and <0, 2> give u from
    // 0 to 1 and v from 2 to 3.
    EXPECT_EQ(p->U_Min, 0.0);
    EXPECT_EQ(p->U_Max, 1.0);
    EXPECT_EQ(p->V_Min, 2.0);
    EXPECT_EQ(p->V_Max, 3.0);
    EXPECT_EQ(p->Accuracy, 0.01);
    EXPECT_EQ(p->Max_Gradient, 2.0);
    EXPECT_EQ(p->Container_Kind, PARAMETRIC_CONTAINER_SPHERE);
    ASSERT_NE(p->Precomputed, nullptr);
    // The letters choose which coordinates are precomputed. Here x and z are named, so the flag
    // for y must be missing.
    EXPECT_EQ(p->Precomputed->Coordinates, PRECOMPUTE_X | PRECOMPUTE_Z);
    EXPECT_EQ(p->Precomputed->Depth, 6);

    // No letters: nothing is precomputed, whatever the depth.
    ASSERT_EQ(Parse("parametric { function { u } function { v } function { 0 } <0, 0>, <1, 1>"
                    " precompute 99 }"),
              NO_FATAL);
    EXPECT_EQ(First<Parametric>()->Precomputed, nullptr);
    // With a letter present the depth counts: 0 and 21 are both refused, while the 6 above was
    // taken.
    for (const char* depth : {"0", "21"})
        EXPECT_EQ(Parse(std::string("parametric { function { u } function { v } function { 0 }"
                                    " <0, 0>, <1, 1> precompute ") +
                        depth + " x }"),
                  "Precompute: invalid depth");
}

// Accuracy is the parametric's normal step as well as its split size: one
// that is not positive is replaced, as the isosurface's is.
TEST_F(ImplicitStatements, ParametricAccuracyCorrection) {
    for (const char* accuracy : {"0", "-1"}) {
        Mark();
        ASSERT_EQ(Parse(std::string("parametric { function { u } function { v } function { 0 }"
                                    " <0, 0>, <1, 1> accuracy ") +
                        accuracy + " }"),
                  NO_FATAL);
        EXPECT_TRUE(Warned("Parametric 'accuracy' is not positive. Using 0.001 (default)."))
            << accuracy;
        EXPECT_EQ(First<Parametric>()->Accuracy, 0.001) << accuracy;
    }
    Mark();
    ASSERT_EQ(Parse("parametric { function { u } function { v } function { 0 } <0, 0>, <1, 1>"
                    " accuracy 1e-6 }"),
              NO_FATAL);
    EXPECT_FALSE(Warned("Parametric"));
    // Small but positive accuracies stay as written, even far below the default of 0.001, and
    // raise no warning.
    EXPECT_EQ(First<Parametric>()->Accuracy, 1e-6);
}

}  // namespace
