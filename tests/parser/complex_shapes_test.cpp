// The statements of the complex shapes read through Parse_Scene: what each
// stores in its shape record, the count and point checks made before the
// builders run, and the warnings of outlines that are not closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "shapes/bezier.h"
#include "shapes/lathe.h"
#include "shapes/prism.h"
#include "shapes/sor.h"
#include "shapes/sphsweep.h"

namespace {

class ComplexShapes : public vyr_test::SceneTextTest {
protected:
    ComplexShapes() : options_(new Parse_Options_Scope) {}
    ~ComplexShapes() override { Free_Parsed_Scene(); }

    // Parses the text as the scene: its fatal text without the stage
    // prefix, or "(no fatal error)".
    std::string Parse(const std::string& text) {
        Free_Parsed_Scene();
        mark_ = Warnings().size();
        dir_.write("s.vyr", text);
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        std::string fatal = Fatal([] { Parse_Scene(); });
        const std::string prefix = "Parse Error: ";
        return fatal.compare(0, prefix.size(), prefix) == 0 ? fatal.substr(prefix.size()) : fatal;
    }
    // How many warnings of the parse hold the text.
    int Warned(const std::string& text) const {
        const std::vector<std::string> warnings = Warnings();
        int n = 0;
        for (size_t i = mark_; i < warnings.size(); i++)
            if (warnings[i].find(text) != std::string::npos) n++;
        return n;
    }
    template <class T>
    const T* First() const {
        return static_cast<const T*>(Parsed_Scene.Objects);
    }
    size_t mark_ = 0;
    std::unique_ptr<Parse_Options_Scope> options_;
};

const char* const No_Error = "(no fatal error)";

TEST_F(ComplexShapes, SweptShapeCountsAndPointsAreCheckedFirst) {
    struct Case {
        const char* scene;
        const char* fatal;
    } cases[] = {
        {"lathe { linear_spline 1, <0,0> }", "Lathe with linear splines must have at least two points."},
        {"lathe { quadratic_spline 2, <0,0>, <1,1> }", "Lathe with quadratic splines must have at least three points."},
        {"lathe { cubic_spline 3, <0,0>, <1,1>, <1,2> }", "Lathe with cubic splines must have at least four points."},
        {"lathe { bezier_spline 6, <0,0>, <1,1>, <1,2>, <1,3>, <1,4>, <1,5> }",
         "Lathe with Bezier splines must have four points per segment."},
        {"lathe { bezier_spline -4, <0,0> }", "Lathe with Bezier splines must have four points per segment."},
        {"lathe { bezier_spline 0 }", "Lathe with Bezier splines must have four points per segment."},
        {"lathe { 3, <0,0>, <-1,1>, <1,2> }", "Incorrect point in lathe."},
        {"prism { 0, 1, 2, <0,0>, <1,0> }", "Prism with linear splines must have at least three points."},
        {"prism { quadratic_spline 0, 1, 4, <0,0>, <1,0>, <1,1>, <0,0> }",
         "Prism with quadratic splines must have at least five points."},
        {"prism { cubic_spline 0, 1, 5, <0,0>, <1,0>, <1,1>, <0,1>, <0,0> }",
         "Prism with cubic splines must have at least six points."},
        {"prism { bezier_spline 0, 1, 0 }", "Prism with Bezier splines must have four points per segment."},
        {"prism { bezier_spline 0, 1, -8 }", "Prism with Bezier splines must have four points per segment."},
        {"sor { 3, <0,0>, <1,1>, <0,2> }", "Surface of revolution must have at least four points."},
        {"sor { 4, <0,0>, <1,1>, <1,1>, <0,2> }", "Incorrect point in surface of revolution."},
        {"sor { 4, <-1,0>, <1,1>, <1,2>, <0,3> }", "Incorrect point in surface of revolution."},
        {"sphere_sweep { 2, <0,0,0>, 1, <1,0,0>, 1 }", "Invalid type of interpolation."},
        {"sphere_sweep { linear_spline 1, <0,0,0>, 1 }",
         "Sphere sweep needs at least 2 spheres for linear_spline and 4 for cubic_spline or b_spline."},
        {"sphere_sweep { cubic_spline 3, <0,0,0>, 1, <1,0,0>, 1, <2,0,0>, 1 }",
         "Sphere sweep needs at least 2 spheres for linear_spline and 4 for cubic_spline or b_spline."},
        {"sphere_sweep { b_spline -2 }",
         "Sphere sweep needs at least 2 spheres for linear_spline and 4 for cubic_spline or b_spline."},
        {"bicubic_patch { <0,0,0> }", "Undefined bicubic patch type."},
        {"bicubic_patch { type -1 <0,0,0> }", "Undefined bicubic patch type."},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.fatal) << c.scene;
}

TEST_F(ComplexShapes, LathesAndSurfacesOfRevolutionAcceptTheirEdgePoints) {
    // Negative radii at the ends of a lathe and equal heights at the start
    // of a surface of revolution are allowed.
    ASSERT_EQ(Parse("lathe { cubic_spline quadratic_spline 4, <-1,0>, <1,1>, <1,2>, <-1,3> }"), No_Error);
    const Lathe* lathe = First<Lathe>();
    EXPECT_EQ(lathe->Spline_Type, QUADRATIC_SPLINE);
    EXPECT_EQ(lathe->Number, 2);
    ASSERT_EQ(Parse("sor { 4, <0,0>, <1,0>, <1,1>, <0,2> open }"), No_Error);
    const Sor* sor = First<Sor>();
    EXPECT_EQ(sor->Number, 1);
    EXPECT_FALSE(sor->Flags & FLAG_CLOSED);
}

TEST_F(ComplexShapes, PrismOutlinesAreClosedOrMarked) {
    ASSERT_EQ(Parse("prism { linear_spline 2, 1, 4, <0,0>, <1,0>, <1,1>, <0,1> }"), No_Error);
    const Prism* prism = First<Prism>();
    EXPECT_EQ(Warned("Linear prism not closed. Closing it."), 1);
    EXPECT_EQ(prism->Number, 4);  // five points, four segments
    EXPECT_EQ(prism->Height1, 1.0);
    EXPECT_EQ(prism->Height2, 2.0);
    EXPECT_FALSE(prism->Flags & FLAG_DEGENERATE);

    // Two closed squares need nothing.
    ASSERT_EQ(Parse("prism { conic_sweep 0, 1, 10, <0,0>, <3,0>, <3,3>, <0,3>, <0,0>,"
                    " <1,1>, <2,1>, <2,2>, <1,2>, <1,1> open }"),
              No_Error);
    prism = First<Prism>();
    EXPECT_EQ(Warned("not closed"), 0);
    EXPECT_EQ(prism->Number, 8);
    EXPECT_EQ(prism->Sweep_Type, CONIC_SWEEP);
    EXPECT_FALSE(prism->Flags & FLAG_CLOSED);

    // A quadratic outline whose second sub-outline never comes back stays,
    // marked degenerate (one that never closes at all is the builder's
    // "Too few points in prism.").
    ASSERT_EQ(Parse("prism { quadratic_spline 0, 1, 6, <0,-1>, <0,0>, <1,0>, <1,1>, <0,0>, <5,5> }"), No_Error);
    EXPECT_EQ(Warned("Prism not closed. Ignoring it."), 1);
    EXPECT_TRUE(First<Prism>()->Flags & FLAG_DEGENERATE);

    // Closed outlines of every curved spline: control point first for
    // quadratic and cubic, one more control point after a cubic closing
    // point, and two Bezier sub-outlines.
    const char* closed[] = {
        "prism { quadratic_spline 0, 1, 6, <0,-1>, <0,0>, <1,0>, <1,1>, <0,1>, <0,0> }",
        "prism { cubic_spline 0, 1, 7, <0,-1>, <0,0>, <1,0>, <1,1>, <0,1>, <0,0>, <1,0> }",
        "prism { bezier_spline 0, 1, 16, <0,0>, <1,0>, <1,1>, <0,1>, <0,1>, <-1,1>, <-1,0>, <0,0>,"
        " <5,0>, <6,0>, <6,1>, <5,1>, <5,1>, <4,1>, <4,0>, <5,0> }",
    };
    for (const char* scene : closed) {
        ASSERT_EQ(Parse(scene), No_Error) << scene;
        EXPECT_EQ(Warned("not closed"), 0) << scene;
        EXPECT_FALSE(First<Prism>()->Flags & FLAG_DEGENERATE) << scene;
    }
    // A Bezier outline that jumps before coming back is not closed.
    ASSERT_EQ(Parse("prism { bezier_spline 0, 1, 8, <0,0>, <1,0>, <1,1>, <0,1>,"
                    " <5,0>, <6,0>, <6,1>, <5,0> }"),
              No_Error);
    EXPECT_EQ(Warned("Prism not closed. Ignoring it."), 1);
}

TEST_F(ComplexShapes, SphereSweepsAndPatchesStoreTheirParameters) {
    ASSERT_EQ(Parse("sphere_sweep { b_spline 4, <0,0,0>, 1, <1,0,0>, 2 <2,0,0>, 1, <3,0,0>, 1 tolerance 0.01 }"),
              No_Error);
    const Sphere_Sweep* sweep = First<Sphere_Sweep>();
    EXPECT_EQ(sweep->Interpolation, SWEEP_B_SPLINE);
    ASSERT_EQ(sweep->Modeling_Sphere_Count, 4);
    EXPECT_EQ(sweep->Modeling_Spheres[1].Radius, 2.0);
    EXPECT_EQ(sweep->Modeling_Spheres[2].Centre.x, 2.0);
    EXPECT_EQ(sweep->Depth_Tolerance, 0.01);

    const std::string net =
        " <0,0,0>,<1,0,0>,<2,0,0>,<3,0,0>, <0,1,0>,<1,1,1>,<2,1,1>,<3,1,0>,"
        " <0,2,0>,<1,2,1>,<2,2,1>,<3,2,0>, <0,3,0>,<1,3,0>,<2,3,0>,<3,3,5> }";
    ASSERT_EQ(Parse("bicubic_patch { type 3 u_steps 2.7 v_steps 2 flatness 0.05" + net), No_Error);
    EXPECT_EQ(Warned("Patch type no longer supported. Using type 1."), 1);
    const Bicubic_Patch* patch = First<Bicubic_Patch>();
    EXPECT_EQ(patch->Patch_Type, 1);
    EXPECT_EQ(patch->U_Steps, 2);
    EXPECT_EQ(patch->Flatness, 0.05);
    EXPECT_EQ(patch->Control_Points[3][3].z, 5.0);
    EXPECT_NE(patch->Node_Tree, nullptr);

    // The old form: type, flatness for types 2 and 3 only, the steps.
    ASSERT_EQ(Parse("bicubic_patch { 0, 3, 4" + net), No_Error);
    EXPECT_EQ(Warned("Should use keywords for bicubic parameters."), 1);
    patch = First<Bicubic_Patch>();
    EXPECT_EQ(patch->Patch_Type, 0);
    EXPECT_EQ(patch->Flatness, 0.1);
    EXPECT_EQ(patch->V_Steps, 4);
    ASSERT_EQ(Parse("bicubic_patch { 2, 0.25, 3, 4" + net), No_Error);
    EXPECT_EQ(First<Bicubic_Patch>()->Flatness, 0.25);

    ASSERT_EQ(Parse("bicubic_patch { type 0 uv_vectors <0,0>, <2,0>, <2,2>, <0,2>" + net), No_Error);
    EXPECT_EQ(First<Bicubic_Patch>()->UV_Corners[2][0], 2.0);
}

}  // namespace
