// The complex shapes rendered from scene files by the program: each shape,
// red on a blue background, covers the image centre and leaves the corner.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

using vyr_test::TempDir;

// Places the camera at z = -4 and the light behind it at z = -20, so the side of a shape that the
// camera sees is lit. The background is pure blue and the shapes are pure red, which lets the red
// and blue channels of one pixel tell whether it shows the shape or the background.
const char* const Scene_Start =
    "camera { location <0, 0, -4> look_at 0 right x up y }\n"
    "light_source { <0, 0, -20>, rgb 1 }\n"
    "background { rgb <0, 0, 1> }\n";

TEST(ComplexShapesRendered, EachShapeCoversTheCentre) {
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Opening the file is the test for its presence. Without the font just the text row is passed
    // over, and the other shapes are still rendered.
    const bool have_font = static_cast<bool>(std::ifstream(font));
    struct Case {
        const char* name;
        std::string shape;
    } cases[] = {
        {"lathe", "lathe { 3, <0,-1>, <1,0>, <0,1> rotate 30*x }"},
        {"prism", "prism { -0.5, 0.5, 4, <-1,-1>, <1,-1>, <1,1>, <-1,1> rotate -60*x }"},
        {"sor", "sor { 4, <0,-2>, <1,-1>, <1,1>, <0,2> }"},
        {"sphere_sweep", "sphere_sweep { linear_spline 2, <-1,0,0>, 0.3, <1,0,0>, 0.5 }"},
        {"bicubic_patch",
         "bicubic_patch { type 1 u_steps 3 v_steps 3 <-1,-1,0>, <0,-1,0>, <0,-1,0>, <1,-1,0>,"
         " <-1,0,0>, <0,0,-1>, <0,0,-1>, <1,0,0>, <-1,0,0>, <0,0,-1>, <0,0,-1>, <1,0,0>,"
         " <-1,1,0>, <0,1,0>, <0,1,0>, <1,1,0> }"},
        {"blob", "blob { sphere { <-0.4,0,0>, 1, 1 } cylinder { <0,-1,0>, <0,1,0>, 0.6, 1 } }"},
        {"height_field", "height_field { pgm \"h.pgm\" translate -0.5 rotate -90*x scale 2 }"},
        {"julia_fractal", "julia_fractal { <-0.08, 0, -0.8, -0.03> quaternion sqr max_iteration 6 precision 20 }"},
        {"mesh", "mesh { triangle { <-1,-1,0>, <1,-1,0>, <0,1,0> } smooth_triangle { <-1,-1,0>, -z, <1,-1,0>, -z,"
                 " <0,-2,0>, <0,-1,-1> } }"},
        {"mesh2", "mesh2 { vertex_vectors { 4, <-1,-1,0>, <1,-1,0>, <1,1,0>, <-1,1,0> }"
                  " face_indices { 2, <0,1,2>, <0,2,3> } }"},
        {"text", "text { ttf \"" + font + "\" \"H\" 0.5, 0 translate <-0.38,-0.36,0> scale 2 }"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "text" && !have_font) {
            std::printf("text skipped: DejaVuSans.ttf missing (Debian package fonts-dejavu-core)\n");
            continue;
        }
        // Fresh directories for each shape: an out.png left by the shape before could otherwise be
        // taken for this one's.
        TempDir cwd, home;
        // A 3 × 3 picture, highest in the middle.
        const unsigned char heights[9] = {0, 0, 0, 0, 255, 0, 0, 0, 0};
        // The length 9 is passed because the samples hold zero bytes; a string made from the
        // pointer alone would end at the first one.
        cwd.write("h.pgm", std::string("P5\n3 3\n255\n") + std::string(reinterpret_cast<const char*>(heights), 9));
        // Cuts off the last character and puts the pigment in before a new closing brace, so a row
        // in the table must end in its outer brace with nothing after it.
        const std::string scene =
            std::string(Scene_Start) + c.shape.substr(0, c.shape.size() - 1) + " pigment { rgb <1, 0, 0> } }\n";
        const vyr_test::RunResult run =
            vyr_test::run_scene(cwd, home, scene, {"-D", "+W21", "+H21", "+Oout.png", "s.vyr"});
        ASSERT_EQ(run.status, 0) << c.name << "\n" << run.err;
        const vyr_test::Decoded_Png png = vyr_test::Decode_Png_File(cwd.file("out.png"));
        // An odd size of 21 gives the picture a true middle pixel, (10, 10).
        ASSERT_EQ(png.rows.size(), 21u) << c.name;
        const std::vector<int> centre = png.Pixel(10, 10);
        const std::vector<int> corner = png.Pixel(0, 0);
        // The red depends on how the light meets each surface, so any amount will do. The blue
        // must be exactly 0, which the background can't give.
        EXPECT_GT(centre[0], 0) << c.name;
        EXPECT_EQ(centre[2], 0) << c.name;
        EXPECT_EQ(corner[0], 0) << c.name;
        EXPECT_EQ(corner[2], 255) << c.name;
    }
}

}  // namespace
