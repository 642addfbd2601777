// The statements of the complex shapes read through Parse_Scene: what each
// stores in its shape record, the count and point checks made before the
// builders run, and the warnings of outlines that are not closed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "parser/parse.h"
#include "parser/parser_test_support.h"
#include "geometry/csg.h"
#include "shapes/bezier.h"
#include "shapes/blob.h"
#include "shapes/fractal.h"
#include "shapes/hfield.h"
#include "shapes/mesh.h"
#include "shapes/lathe.h"
#include "shapes/prism.h"
#include "shapes/sor.h"
#include "shapes/sphsweep.h"
#include "shapes/truetype.h"

namespace {

// Writes a scene text to a file, runs it through Parse_Scene and returns its fatal text. The scene
// stays in the global Parsed_Scene for the test to read. The next Parse frees it, so a pointer
// taken from First is good only until then. Warnings are counted from the start of the latest
// parse, so a test with several parses needs no reset of its own.
class ComplexShapes : public vyr_test::SceneTextTest {
protected:
    ComplexShapes() : options_(new Parse_Options_Scope) {}
    ~ComplexShapes() override {
        // The scene is freed while options_ is still alive, since members are destroyed after this
        // body has run. The calls after it free what is kept beyond a single scene.
        Free_Parsed_Scene();
        // What the engine's shutdown frees: the fractals' stacks, the fonts.
        Free_Iteration_Stack();
        ReleaseFontCache();
    }

    // Parses the text as the scene: its fatal text without the stage
    // prefix, or "(no fatal error)".
    std::string Parse(const std::string& text) {
        Free_Parsed_Scene();
        mark_ = Warnings().size();
        dir_.write("s.vyr", text);
        // The input name goes to the parser through the global options. snprintf cuts a path that
        // does not fit the array and still ends it with a zero.
        std::snprintf(Current_Options.Input_File_Name, sizeof Current_Options.Input_File_Name, "%s",
                      dir_.file("s.vyr").c_str());
        std::string fatal = Fatal([] { Parse_Scene(); });
        const std::string prefix = "Parse Error: ";
        // A text without the prefix, such as the one for no error, comes back unchanged; compare
        // copes with a text shorter than the prefix.
        return fatal.compare(0, prefix.size(), prefix) == 0 ? fatal.substr(prefix.size()) : fatal;
    }
    // How many warnings of the parse hold the text.
    int Warned(const std::string& text) const {
        // Counts warnings and not occurrences: a warning that holds the text twice adds one. The
        // tests use the count to show that a warning comes once and not per point or triangle.
        const std::vector<std::string> warnings = Warnings();
        int n = 0;
        for (size_t i = mark_; i < warnings.size(); i++)
            if (warnings[i].find(text) != std::string::npos) n++;
        return n;
    }
    template <class T>
    const T* First() const {
        // The cast is not checked: the caller has to know the kind of the object at the head of
        // the list.
        return static_cast<const T*>(Parsed_Scene.Objects);
    }
    size_t mark_ = 0;
    std::unique_ptr<Parse_Options_Scope> options_;
};

const char* const No_Error = "(no fatal error)";

TEST_F(ComplexShapes, SweptShapeCountsAndPointsAreCheckedFirst) {
    // Rows such as bezier_spline 0 or b_spline -2 give no points, so the count has to be refused
    // before a point is read. A Bezier count must be a positive multiple of four, which is why 6,
    // 0 and -4 fail alike. Equal heights in the middle of a sor are refused; the test of the edge
    // points has them at the start, where they are allowed.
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
        {"bicubic_patch { type 1 u_steps 40 v_steps 40 <0,0,0> }",
         "bicubic_patch u_steps 40 and v_steps 40 cut the patch into 2^80 pieces; u_steps + v_steps may be at "
         "most 20."},
        {"bicubic_patch { type 0 u_steps 21 v_steps -5 <0,0,0> }",
         "bicubic_patch u_steps 21 and v_steps -5 cut the patch into 2^21 pieces; u_steps + v_steps may be at "
         "most 20."},
        {"bicubic_patch { type 0 u_steps 2147483647 v_steps 2147483647 <0,0,0> }",
         "bicubic_patch u_steps 2147483647 and v_steps 2147483647 cut the patch into 2^4294967294 pieces; "
         "u_steps + v_steps may be at most 20."},
    };
    // The patch rows name the pieces as 2 to the power of the steps. A negative count adds
    // nothing, so 21 and -5 make 2^21. The sum needs more than 32 bits: twice 2147483647 is
    // 4294967294, which would wrap to -2 in an int.
    for (const Case& c : cases) EXPECT_EQ(Parse(c.scene), c.fatal) << c.scene;
    // A huge count is the allocator's error before any point is read, its
    // size taken in 64 bits (one more point than the count for a prism and
    // a polygon).
    const Case huge[] = {
        {"sor { 1000000000, <0,0> }",
         "Out of memory.  Cannot allocate 16000000000 bytes for temporary surface of revolution points."},
        {"prism { linear_spline 0, 1, 2147483647, <0,0>, <1,0>, <0,1> }",
         "Out of memory.  Cannot allocate 34359738368 bytes for temporary prism points."},
        {"polygon { 2147483647, <0,0>, <1,1> }",
         "Out of memory.  Cannot allocate 51539607552 bytes for temporary polygon points."},
        {"julia_fractal { <-0.08, 0.7, 0, 0> max_iteration 1e12 }",
         "Out of memory.  Cannot allocate 68719476736 bytes for iteration stacks."},
    };
    // The sizes can be worked out from the counts. 1000000000 sor points of 16 bytes make
    // 16000000000. The prism has 2147483647 + 1 points of 16 bytes, 2^35 in all, and the polygon
    // as many of 24 bytes; adding the one in 32 bits would overflow. The fractal's size is 2^31
    // times 32, so its 1e12 iterations were first cut to the integer range.
    for (const Case& c : huge) EXPECT_EQ(Parse(c.scene), c.fatal) << c.scene;
}

// A count of ten million with two entries given ends at the first missing
// entry, and the allocator never holds a block of the count (a block of
// every entry took 120 MB and more before anything was read).
TEST_F(ComplexShapes, ACountBeyondTheEntriesGivenHoldsOnlyTheEntriesRead) {
    // Left open: the texture_list and face_indices rows need vertices before them, and add their
    // own section and the closing brace.
    const std::string vertices = "mesh2 { vertex_vectors { 3, 0, x, y } ";
    const struct {
        std::string scene;
        const char* fatal;
    } cases[] = {
        {"lathe { linear_spline 10000000, <0,0>, <1,1> }", "Expected 'numeric expression', } found instead"},
        {"sor { 10000000, <0,0>, <1,1> }", "Expected 'numeric expression', } found instead"},
        {"prism { linear_spline 0, 1, 10000000, <0,0>, <1,1> }", "Expected 'numeric expression', } found instead"},
        {"polygon { 10000000, <0,0>, <1,1> }", "Expected 'numeric expression', } found instead"},
        {"sphere_sweep { linear_spline 10000000, <0,0,0>, 1, <1,1,1>, 1 }", "Expected 'numeric expression', } found instead"},
        {"mesh2 { vertex_vectors { 10000000, 0, x } }", "Expected 'numeric expression', } found instead"},
        {"mesh2 { normal_vectors { 10000000, x, y } }", "Expected 'numeric expression', } found instead"},
        {"mesh2 { uv_vectors { 10000000, <0,0>, <1,1> } }", "Expected 'numeric expression', } found instead"},
        {vertices + "texture_list { 10000000, texture { pigment { rgb 1 } } } }",
         "Expected 'texture', } found instead"},
        {vertices + "face_indices { 10000000, <0,1,2>, <2,1,0> } }", "Expected 'numeric expression', } found instead"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(c.scene), c.fatal) << c.scene;
        // The peak is read and not the current usage, because a block held during the parse may be
        // gone by now. The bound is 16777216 bytes; ten million points of 16 bytes would take 160
        // million, so a block sized from the count can't pass.
        EXPECT_LT(mem_usage_peak(), 16u << 20) << c.scene;
    }
}

TEST_F(ComplexShapes, LathesAndSurfacesOfRevolutionAcceptTheirEdgePoints) {
    // Negative radii at the ends of a lathe and equal heights at the start
    // of a surface of revolution are allowed.
    ASSERT_EQ(Parse("lathe { cubic_spline quadratic_spline 4, <-1,0>, <1,1>, <1,2>, <-1,3> }"), No_Error);
    const Lathe* lathe = First<Lathe>();
    EXPECT_EQ(lathe->Spline_Type, QUADRATIC_SPLINE);
    // The first of the four points is a control point, which leaves three on the curve and two
    // segments between them. Of the two spline keywords the later one counts.
    EXPECT_EQ(lathe->Number, 2);
    // The first two points share the height 0. Four points leave a single segment, the one between
    // the second and the third.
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
    // The heights were written as 2, 1 and come back in order, so Height1 is the lower one.
    EXPECT_EQ(prism->Height1, 1.0);
    EXPECT_EQ(prism->Height2, 2.0);
    EXPECT_FALSE(prism->Flags & FLAG_DEGENERATE);

    // Two closed squares need nothing.
    ASSERT_EQ(Parse("prism { conic_sweep 0, 1, 10, <0,0>, <3,0>, <3,3>, <0,3>, <0,0>,"
                    " <1,1>, <2,1>, <2,2>, <1,2>, <1,1> open }"),
              No_Error);
    prism = First<Prism>();
    EXPECT_EQ(Warned("not closed"), 0);
    // Each square takes five points, its first repeated at the end, and gives four segments: ten
    // points, eight segments. The repeated point is also what separates one outline from the next.
    EXPECT_EQ(prism->Number, 8);
    EXPECT_EQ(prism->Sweep_Type, CONIC_SWEEP);
    EXPECT_FALSE(prism->Flags & FLAG_CLOSED);

    // A quadratic outline whose second sub-outline never comes back stays,
    // marked degenerate (one that never closes at all is the builder's
    // "Too few points in prism.").
    ASSERT_EQ(Parse("prism { quadratic_spline 0, 1, 6, <0,-1>, <0,0>, <1,0>, <1,1>, <0,0>, <5,5> }"), No_Error);
    EXPECT_EQ(Warned("Prism not closed. Ignoring it."), 1);
    // The first outline closes at <0,0>, and <5,5> starts a second with nothing after it. The
    // parse succeeds all the same, so this flag is what tells later code about it.
    EXPECT_TRUE(First<Prism>()->Flags & FLAG_DEGENERATE);

    // Closed outlines of every curved spline: control point first for
    // quadratic and cubic, one more control point after a cubic closing
    // point, and two Bezier sub-outlines.
    const char* closed[] = {
        "prism { quadratic_spline 0, 1, 6, <0,-1>, <0,0>, <1,0>, <1,1>, <0,1>, <0,0> }",
        "prism { cubic_spline 0, 1, 7, <0,-1>, <0,0>, <1,0>, <1,1>, <0,1>, <0,0>, <1,0> }",
        ("prism { bezier_spline 0, 1, 16, <0,0>, <1,0>, <1,1>, <0,1>, <0,1>, <-1,1>, <-1,0>, <0,0>,"
         " <5,0>, <6,0>, <6,1>, <5,1>, <5,1>, <4,1>, <4,0>, <5,0> }"),
    };
    for (const char* scene : closed) {
        // Closing is judged by points on the curve: the quadratic outline begins with the control
        // point <0,-1>, and it is its second point <0,0> that has to come back at the end.
        ASSERT_EQ(Parse(scene), No_Error) << scene;
        EXPECT_EQ(Warned("not closed"), 0) << scene;
        EXPECT_FALSE(First<Prism>()->Flags & FLAG_DEGENERATE) << scene;
    }
    // A Bezier outline that jumps before coming back is not closed.
    ASSERT_EQ(Parse("prism { bezier_spline 0, 1, 8, <0,0>, <1,0>, <1,1>, <0,1>,"
                    " <5,0>, <6,0>, <6,1>, <5,0> }"),
              No_Error);
    // The first segment runs from <0,0> to <0,1> and the next starts at <5,0>, so the first
    // outline is left open. That the second comes back to its own start does not help.
    EXPECT_EQ(Warned("Prism not closed. Ignoring it."), 1);
}

TEST_F(ComplexShapes, SphereSweepsAndPatchesStoreTheirParameters) {
    ASSERT_EQ(Parse("sphere_sweep { b_spline 4, <0,0,0>, 1, <1,0,0>, 2 <2,0,0>, 1, <3,0,0>, 1 tolerance 0.01 }"),
              No_Error);
    const Sphere_Sweep* sweep = First<Sphere_Sweep>();
    // The text has no comma between the second radius and the third centre; the checks of spheres
    // 1 and 2 show that both are still read correctly.
    EXPECT_EQ(sweep->Interpolation, SWEEP_B_SPLINE);
    ASSERT_EQ(sweep->Modeling_Sphere_Count, 4);
    EXPECT_EQ(sweep->Modeling_Spheres[1].Radius, 2.0);
    EXPECT_EQ(sweep->Modeling_Spheres[2].Centre.x, 2.0);
    EXPECT_EQ(sweep->Depth_Tolerance, 0.01);

    // The sixteen control points and the closing brace, shared by the patches below, which differ
    // in their heads. The last point has a z of 5, so Control_Points[3][3] shows that the net was
    // read to its end and in order.
    const std::string net =
        " <0,0,0>,<1,0,0>,<2,0,0>,<3,0,0>, <0,1,0>,<1,1,1>,<2,1,1>,<3,1,0>,"
        " <0,2,0>,<1,2,1>,<2,2,1>,<3,2,0>, <0,3,0>,<1,3,0>,<2,3,0>,<3,3,5> }";
    ASSERT_EQ(Parse("bicubic_patch { type 3 u_steps 2.7 v_steps 2 flatness 0.05" + net), No_Error);
    EXPECT_EQ(Warned("Patch type no longer supported. Using type 1."), 1);
    const Bicubic_Patch* patch = First<Bicubic_Patch>();
    EXPECT_EQ(patch->Patch_Type, 1);
    // u_steps 2.7 is cut to 2 and not rounded to 3.
    EXPECT_EQ(patch->U_Steps, 2);
    EXPECT_EQ(patch->Flatness, 0.05);
    EXPECT_EQ(patch->Control_Points[3][3].z, 5.0);
    EXPECT_NE(patch->Node_Tree, nullptr);

    // The old form: type, flatness for types 2 and 3 only, the steps.
    ASSERT_EQ(Parse("bicubic_patch { 0, 3, 4" + net), No_Error);
    EXPECT_EQ(Warned("Should use keywords for bicubic parameters."), 1);
    patch = First<Bicubic_Patch>();
    EXPECT_EQ(patch->Patch_Type, 0);
    // Type 0 has no flatness in the old form, so 3 and 4 are the steps and flatness keeps its
    // default. Read as for type 2, the 3 would become the flatness and the numbers after it would
    // shift.
    EXPECT_EQ(patch->Flatness, 0.1);
    EXPECT_EQ(patch->V_Steps, 4);
    ASSERT_EQ(Parse("bicubic_patch { 2, 0.25, 3, 4" + net), No_Error);
    EXPECT_EQ(First<Bicubic_Patch>()->Flatness, 0.25);

    ASSERT_EQ(Parse("bicubic_patch { type 0 uv_vectors <0,0>, <2,0>, <2,2>, <0,2>" + net), No_Error);
    // The third corner is <2,2>, found at index 2; the second subscript picks u or v.
    EXPECT_EQ(First<Bicubic_Patch>()->UV_Corners[2][0], 2.0);
}

TEST_F(ComplexShapes, BlobComponentsTakeTheirStrengthAndRadius) {
    struct Case {
        const char* scene;
        // The radius is stored squared, so 2 gives 4. The component form has the strength before
        // the radius: 2, 3 means strength 2 and radius 3, stored as 9.
        double radius_squared, strength, centre_x;
    } cases[] = {
        {"blob { sphere { <1,0,0>, 2, 3 } }", 4, 3, 1},
        {"blob { sphere { <1,0,0>, 2 strength -3 } }", 4, -3, 1},
        {"blob { component 2, 3, <1,0,0> }", 9, 2, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(c.scene), No_Error) << c.scene;
        const Blob* blob = First<Blob>();
        ASSERT_EQ(blob->Data->Number, 1) << c.scene;
        const Blob_Element& element = blob->Data->Elements[0];
        EXPECT_EQ(element.Radius_Squared, c.radius_squared) << c.scene;
        // The last coefficient equals the strength, so it stands for it in this check.
        EXPECT_EQ(element.c[2], c.strength) << c.scene;
        EXPECT_EQ(element.Centre.x, c.centre_x) << c.scene;
    }
    // A cylinder becomes its body and two caps; a textured, moved component
    // keeps its own texture.
    ASSERT_EQ(Parse("blob { threshold 0.25 cylinder { 0, <0,0,2>, 1, 1 }"
                    " sphere { 0, 1, 1 pigment { rgb <1,0,0> } translate x } }"),
              No_Error);
    const Blob* blob = First<Blob>();
    EXPECT_EQ(blob->Data->Threshold, 0.25);
    // Three elements come from the cylinder and one from the sphere, so an element's number is not
    // the number of its statement.
    EXPECT_EQ(blob->Data->Number, 4);
    EXPECT_TRUE(blob->Flags & FLAG_MULTI_TEXTURE);
    ASSERT_EQ(Parse("blob { sphere { 0, 1, 1 texture { pigment { rgb 1 } } finish { phong 1 } }"
                    " sphere { x, 1, 1 } }"),
              No_Error);
    blob = First<Blob>();
    // Newest component first: the plain sphere has no texture of its own.
    EXPECT_EQ(blob->Element_Textures[0], nullptr);
    ASSERT_NE(blob->Element_Textures[1], nullptr);
    // The finish stands after the texture block and not inside it, and still ends up in the
    // component's own texture.
    EXPECT_EQ(blob->Element_Textures[1]->Finish->Phong, 1.0);

    const struct {
        const char* scene;
        const char* fatal;
    } errors[] = {
        {"blob { cylinder { 0, 0, 1, 1 } }", "Degenerate cylindrical component in blob."},
        {"blob { threshold 1 }", "Need at least one component in a blob."},
    };
    for (const auto& e : errors) EXPECT_EQ(Parse(e.scene), e.fatal) << e.scene;
}

TEST_F(ComplexShapes, JuliaFractalsStoreTheirSettings) {
    ASSERT_EQ(Parse("julia_fractal { <0.1,0.2,0.3,0.4> hypercomplex pwr(2, 0.5) max_iteration 0.5"
                    " precision 0.5 slice <0,0,0,2>, 0.25 }"),
              No_Error);
    const Fractal* fractal = First<Fractal>();
    EXPECT_EQ(fractal->Julia_Parm.t, 0.4);
    EXPECT_EQ(fractal->Algebra, HYPERCOMPLEX_TYPE);
    EXPECT_EQ(fractal->Sub_Type, PWR_STYPE);
    EXPECT_EQ(fractal->Exponent[0], 2.0);
    EXPECT_EQ(fractal->Exponent[1], 0.5);
    // max_iteration 0.5 would be cut to 0 and is raised to 1, while 7.9 further down is cut to 7.
    // Precision is stored as its reciprocal: 20 gives 0.05, and 0.5 would give 2 but is held at 1.
    EXPECT_EQ(fractal->Num_Iterations, 1);
    EXPECT_EQ(fractal->Precision, 1.0);
    // The slice vector <0,0,0,2> is normalised, while its distance stays as written and is not
    // divided by the length 2.
    EXPECT_EQ(fractal->Slice.t, 1.0);
    EXPECT_EQ(fractal->SliceDist, 0.25);

    ASSERT_EQ(Parse("julia_fractal { <0,0,0,0> hypercomplex acosh max_iteration 7.9 precision 20 }"), No_Error);
    fractal = First<Fractal>();
    EXPECT_EQ(fractal->Sub_Type, ACOSH_STYPE);
    EXPECT_EQ(fractal->Num_Iterations, 7);
    EXPECT_EQ(fractal->Precision, 0.05);

    // A zero vector must get its own message although its t is zero too, so it has to be tested
    // before t. ceil is no fractal keyword at all; exp is one, but not for quaternions.
    const struct {
        const char* scene;
        const char* fatal;
    } errors[] = {
        {"julia_fractal { <0,0,0,0> slice <1,0,0,0>, 0 }", "Slice t component is zero."},
        {"julia_fractal { <0,0,0,0> slice <0,0,0,0>, 0 }", "Slice vector is zero."},
        {"julia_fractal { <0,0,0,0> ceil }", "Expected 'fractal keyword', float function 'ceil' found instead"},
        {"julia_fractal { <0,0,0,0> quaternion exp }", "Illegal function: quaternion only supports sqr and cube"},
    };
    for (const auto& e : errors) EXPECT_EQ(Parse(e.scene), e.fatal) << e.scene;
}

TEST_F(ComplexShapes, TextMakesOneChildPerGlyph) {
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Without the font the whole test is skipped, including the wrong statements at its end that
    // need no font.
    if (!std::ifstream(font)) GTEST_SKIP() << "DejaVuSans.ttf missing (Debian package fonts-dejavu-core)";
    ASSERT_EQ(Parse("text { ttf \"" + font + "\" \"Hi\" 0.5, <0.1, 0, 0> split_union off }"), No_Error);
    const CSG* text = First<CSG>();
    int children = 0;
    // The glyphs are linked through Sibling, so they are counted by walking the list; the two
    // letters must give two.
    for (const Object* child = text->Children; child != nullptr; child = child->Sibling) children++;
    EXPECT_EQ(children, 2);
    EXPECT_EQ(Parse("text { sphere { 0, 1 } }"), "Expected 'ttf', sphere found instead");
    EXPECT_EQ(Parse("#declare O = sphere { 0, 1 }\ntext { O }"), "Expected 'ttf', object identifier found instead");
    EXPECT_EQ(Parse("text { ttf \"" + font + "\" 5 }"),
              "Expected 'string expression', float function 'float constant' found instead");
}

TEST_F(ComplexShapes, HeightFieldsReadTheirPicture) {
    // Returns the full path so that a scene text can be built around the call; the file then
    // exists before Parse runs. The samples follow a pattern that wraps at 256 to stay within a
    // byte.
    const auto write_pgm = [this](const char* name, int width, int height) {
        std::string data = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        for (int i = 0; i < width * height; i++) data += static_cast<char>(i * 7 % 256);
        dir_.write(name, data);
        return dir_.file(name);
    };
    const std::string field = write_pgm("f.pgm", 5, 3);
    ASSERT_EQ(Parse("height_field { pgm \"" + field + "\" smooth water_level 128 }"), No_Error);
    const HField* hfield = First<HField>();
    // 8388608 is 128 times 65536, while the version 1.99 scene below gives 32768, which is 128
    // times 256: the scale of water_level depends on the scene's version. 0.001 is taken off in
    // both.
    EXPECT_EQ(hfield->Lower.y, 8388608.0 - 0.001);  // below the lowest sample, less the margin
    // Five samples in a row span four cells and three samples span two, so the upper corner is one
    // less than the picture's size.
    EXPECT_EQ(hfield->Upper.x, 4.0);
    EXPECT_EQ(hfield->Upper.z, 2.0);
    EXPECT_TRUE(hfield->Flags & FLAG_SMOOTHED);
    // The field fills the unit cube.
    EXPECT_NEAR(hfield->Bounding_Box.Lengths.x, 1.0, 1e-6);
    EXPECT_NEAR(hfield->Bounding_Box.Lengths.z, 1.0, 1e-6);

    ASSERT_EQ(Parse("#version 1.99;\nheight_field { pgm \"" + field + "\" water_level 128 }"), No_Error);
    EXPECT_EQ(First<HField>()->Lower.y, 32768.0 - 0.001);

    // A 3 by 2 GIF of two colours, each code a literal after a clear code.
    dir_.write("p.gif", std::string("GIF89a\x03\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                    "\x2c\x00\x00\x00\x00\x03\x00\x02\x00\x00\x02\x04\x44\x18\x10\x29\x00\x3b",
                                    37));
    // The picture above is written with its length of 37, because a string made from the pointer
    // alone would end at its first zero byte.
    const std::string pot_3x2 = dir_.file("p.gif");
    const struct {
        std::string scene;
        const char* fatal;
    } errors[] = {
        {"height_field { pgm \"" + write_pgm("a.pgm", 1, 5) + "\" }",
         "Height field image must be at least 2 pixels wide and high."},
        {"height_field { pgm \"" + write_pgm("b.pgm", 5, 1) + "\" }",
         "Height field image must be at least 2 pixels wide and high."},
        // A pot picture holds its high and low bytes side by side: 3 pixels
        // wide is 1 sample wide.
        {"height_field { pot \"" + pot_3x2 + "\" }", "Height field image must be at least 2 pixels wide and high."},
        {"height_field { iff \"missing.iff\" }", "File type not supported here."},
        {"height_field { 3 }", "Expected 'map file spec', float function 'float constant' found instead"},
    };
    for (const auto& e : errors) EXPECT_EQ(Parse(e.scene), e.fatal) << e.scene;
}

TEST_F(ComplexShapes, MeshesDropDegenerateTrianglesAndKeepFlatOnes) {
    ASSERT_EQ(Parse("mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> }"
                    " triangle { <0,0,0>, <1,0,0>, <2,0,0> }"
                    " smooth_triangle { <0,0,0>, 0, <1,0,0>, 0, <0,0,1>, 0 }"
                    " smooth_triangle { <0,0,0>, 0, <0,1,0>, 0, <0,0,0>, 0 }"
                    " smooth_triangle { <0,0,0>, <0,0,1>, <1,0,0>, <0,0,2>, <1,1,0>, <0,0,3> }"
                    " smooth_triangle { <0,0,0>, <0,1,0>, <1,0,1>, <1,1,0>, <0,0,1>, <0,1,1>"
                    "   uv_vectors <0,0>, <1,0>, <0,1> }"
                    " inside_vector <0, 0, 2> }"),
              No_Error);
    // Two statements with three zero normals each, one of them dropped later, still give a single
    // warning for the mesh.
    EXPECT_EQ(Warned("Normal vector in mesh cannot be zero - changing it to <1,0,0>."), 1);
    const Mesh* mesh = First<Mesh>();
    const Mesh_Data* data = mesh->Data;
    // The two triangles with collinear corners are dropped; zero normals
    // become +x, so that triangle is flat.
    ASSERT_EQ(data->Number_Of_Triangles, 4);
    // The indices count the triangles that are left. The second and fourth statements are gone, so
    // Triangles[1] is the third statement, [2] the fifth and [3] the sixth.
    EXPECT_FALSE(data->Triangles[0].Flags & MESH_TRIANGLE_SMOOTH);
    EXPECT_FALSE(data->Triangles[1].Flags & MESH_TRIANGLE_SMOOTH);  // three +x normals
    EXPECT_FALSE(data->Triangles[2].Flags & MESH_TRIANGLE_SMOOTH);  // parallel normals normalise equal
    EXPECT_TRUE(data->Triangles[3].Flags & MESH_TRIANGLE_SMOOTH);
    EXPECT_EQ(mesh->Has_Inside_Vector, 1);
    EXPECT_EQ(data->Inside_Vector.z, 1.0);
    EXPECT_EQ(data->Number_Of_UVs, 3);  // (0,0) shared, (1,0), (0,1)
    EXPECT_EQ(mesh->Number_Of_Textures, 0);
    EXPECT_FALSE(mesh->Type & KIND_TEXTURED);

    // A mesh whose one triangle is degenerate ends up empty and is fatal, where a single bad
    // triangle among others is just dropped.
    const struct {
        const char* scene;
        const char* fatal;
    } errors[] = {
        {"mesh { triangle { 0, 0, 0 } }", "No triangles in triangle mesh."},
        {"mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { pigment { rgb 1 } } } }",
         "Expected 'texture identifier', pigment found instead"},
    };
    for (const auto& e : errors) EXPECT_EQ(Parse(e.scene), e.fatal) << e.scene;

    // Texture identifiers in the triangles: one texture per distinct one.
    ASSERT_EQ(Parse("#declare R = texture { pigment { rgb x } }\n#declare G = texture { pigment { rgb y } }\n"
                    "mesh { triangle { <0,0,0>, <1,0,0>, <0,1,0> texture { R } }"
                    " triangle { <0,0,1>, <1,0,1>, <0,1,1> texture { G } }"
                    " triangle { <0,0,2>, <1,0,2>, <0,1,2> texture { R } } }"),
              No_Error);
    const Mesh* textured = First<Mesh>();
    EXPECT_EQ(textured->Number_Of_Textures, 2);
    EXPECT_TRUE(textured->Type & KIND_TEXTURED);
    // Compares the indices with one another and not with fixed numbers: the first and third
    // triangles share R, and the order of the textures is left open.
    EXPECT_EQ(textured->Data->Triangles[0].Texture_Index[0], textured->Data->Triangles[2].Texture_Index[0]);
    EXPECT_NE(textured->Data->Triangles[0].Texture_Index[0], textured->Data->Triangles[1].Texture_Index[0]);
}

TEST_F(ComplexShapes, Mesh2IndexesItsArrays) {
    // Left open so that the tests can add sections and the closing brace. Its third normal is
    // zero, which brings the warning checked below.
    const std::string square =
        "mesh2 { vertex_vectors { 4, <0,0,0>, <1,0,0>, <1,1,0>, <0,1,0> }"
        " normal_vectors { 3, <0,0,-1>, <1,0,-1>, 0 }";
    ASSERT_EQ(Parse(square + " uv_vectors { 4, <0,0>, <1,0>, <1,1>, <0,1> }"
                             " face_indices { 4, <0,1,2> <0,2,3>, <1,2,3>, <0,1,3> }"
                             " normal_indices { 2, <0,1,0>, <0,0,0> } }"),
              No_Error);
    EXPECT_EQ(Warned("Normal vector in mesh2 cannot be zero - changing it to <1,0,0>."), 1);
    const Mesh_Data* data = First<Mesh>()->Data;
    ASSERT_EQ(data->Number_Of_Triangles, 4);
    EXPECT_EQ(data->Number_Of_Normals, 3 + 4);  // the face normals follow the given ones
    // Smooth or flat depends on the normals used: the indices 0, 1, 0 name two different ones,
    // while 0, 0, 0 repeats one and leaves the face flat.
    EXPECT_TRUE(data->Triangles[0].Flags & MESH_TRIANGLE_SMOOTH);
    EXPECT_FALSE(data->Triangles[1].Flags & MESH_TRIANGLE_SMOOTH);  // equal normals
    EXPECT_FALSE(data->Triangles[2].Flags & MESH_TRIANGLE_SMOOTH);  // beyond the normal indices
    // The three given normals take the indices 0 to 2 and one per face follows, so face 3 has 3 +
    // 3 = 6.
    EXPECT_EQ(data->Triangles[3].Normal_Index, 6);
    // The text has no uv_indices section. That is accepted because there are four uv vectors for
    // four vertices; two for three vertices are an error further down. A texture index of -1 marks
    // a face without a texture.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(data->Triangles[i].Texture_Index[0], -1);
        for (int k = 0; k < 3; k++)  // uv count = vertex count: the vertex indices
            EXPECT_EQ(data->Triangles[i].UV_Index[k], data->Triangles[i].Vertex_Index[k]) << i;
    }

    // Face textures index the texture list; a second or third marks the
    // face as textured per corner. Every face textured: a textured mesh.
    ASSERT_EQ(Parse("mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }"
                    " texture_list { 2, texture { pigment { rgb 1 } } texture { pigment { rgb x } } }"
                    " face_indices { 2, <0,1,2>, 1 <0,2,1>, 0, 1, 1 } }"),
              No_Error);
    const Mesh* textured = First<Mesh>();
    EXPECT_EQ(textured->Number_Of_Textures, 2);
    EXPECT_TRUE(textured->Flags & FLAG_MULTI_TEXTURE);
    EXPECT_TRUE(textured->Type & KIND_TEXTURED);
    // Face 0 names texture 1 for the whole face, while face 1 names 0, 1 and 1, one for each
    // corner.
    EXPECT_EQ(textured->Data->Triangles[0].Texture_Index[0], 1);
    EXPECT_FALSE(textured->Data->Triangles[0].Flags & MESH_TRIANGLE_CORNER_TEXTURES);
    EXPECT_TRUE(textured->Data->Triangles[1].Flags & MESH_TRIANGLE_CORNER_TEXTURES);

    const std::string faces = " face_indices { 4, <0,1,2>, <0,2,3>, <1,2,3>, <0,1,3> }";
    const std::string plain = "mesh2 { vertex_vectors { 3, <0,0,0>, <1,0,0>, <0,1,0> }";
    // The out of range rows use the first index past the end, such as vertex 3 of three or normal
    // 3 of three, so a bound that is off by one is noticed. 2000000000 vertices of 12 bytes make
    // 24000000000, so that size has to be computed in 64 bits to give the right message.
    const struct {
        std::string scene;
        const char* fatal;
    } errors[] = {
        {plain + " face_indices { 1, <0,1,3> } }", "Mesh face index out of range."},
        {plain + " face_indices { 1, <0,1,2> 0 } }", "Texture index out of range in mesh2."},
        {plain + " face_indices { 0 } }", "No triangles in triangle mesh."},
        {plain + " uv_vectors { 2, <0,0>, <1,0> } face_indices { 1, <0,1,2> } }",
         "Missing uv_indicies section in mesh2."},
        {plain + " normal_vectors { 2, x, y } face_indices { 1, <0,1,2> } }",
         "Missing normal_indicies section in mesh2."},
        {square + faces + " uv_indices { 3, 0, 0, 0 } }", "Number of uv indices must equal number of faces."},
        {square + faces + " uv_indices { 4, 0, 0, 0, <0,0,1> } }", "Mesh UV index out of range."},
        {square + faces + " normal_indices { 1, 0 } normal_indices { 1, 0 } }",
         "Only one normal_indices section is allowed in mesh2"},
        {square + faces + " normal_indices { 5, 0 } }",
         "Number of normal indices cannot be more than the number of faces."},
        {square + faces + " normal_indices { 1, <0,0,3> } }", "Mesh normal index out of range."},
        {"mesh2 { face_indices { 1, <0,1,2> } }", "Vertex vectors not found in mesh2"},
        {"mesh2 { vertex_vectors { 0 } }", "No vertices in triangle mesh."},
        {"mesh2 { vertex_vectors { 2000000000, 0 } }",
         "Out of memory.  Cannot allocate 24000000000 bytes for triangle mesh data."},
        {plain + " }", "Expected 'face_indices', } found instead"},
        {plain + " texture_list { 1, pigment { rgb 1 } } }", "Expected 'texture', pigment found instead"},
    };
    for (const auto& e : errors) EXPECT_EQ(Parse(e.scene), e.fatal) << e.scene;
}

}  // namespace
