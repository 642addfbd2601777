// The vista and light buffers in whole renders of scene files: the camera
// check, when each buffer turns itself off, and the same PNG and the same
// statistics with the buffers on and off, perspective and orthographic, on
// scenes of touching objects, of objects at the picture's edges and on
// random scenes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_decode.h"
#include "support/test_support.h"

namespace {

class BuffersProgram : public ::testing::Test {
protected:
    vyr_test::RunResult Run(const std::string& scene, std::vector<std::string> args) {
        cwd_.write("scene.vyr", scene);
        vyr_test::RunOptions options;
        options.cwd = cwd_.path();
        options.home = home_.path();
        options.timeout_seconds = 120;
        args.insert(args.begin(), {"+Iscene.vyr", "-D", "Bounding_Threshold=1"});
        return vyr_test::run_vyrlux(args, options);
    }
    std::string Read(const std::string& name) const { return vyr_test::read_file(cwd_.file(name)); }

    vyr_test::TempDir cwd_, home_;
};

using vyr_test::flatten_spaces;

bool Contains(const vyr_test::RunResult& run, const std::string& text) {
    return flatten_spaces(run.out + "\n" + run.err).find(text) != std::string::npos;
}

const char* const TWO_SPHERES =
    "sphere { <0, 0, 3>, 1 pigment { color rgb <1, 0, 0> } }\n"
    "sphere { <2, 0, 3>, 1 pigment { color rgb <0, 0, 1> } }\n"
    "light_source { <-5, 15, -5> color rgb <1, 1, 1> }\n";

TEST_F(BuffersProgram, NonPerpendicularCameraIsFatalOnlyWithTheVistaBuffer) {
    const std::string scene =
        std::string("camera { location 0 direction z right <1.33, 0, 0> up <0, cos(0.001), sin(0.001)> }\n") +
        TWO_SPHERES;
    const vyr_test::RunResult on = Run(scene, {"+W32", "+H24", "Vista_Buffer=on"});
    EXPECT_NE(on.status, 0);
    EXPECT_TRUE(Contains(on, "Cannot use non-perpendicular camera vectors with vista buffer.")) << on.err;
    const vyr_test::RunResult off = Run(scene, {"+W32", "+H24", "Vista_Buffer=off"});
    EXPECT_EQ(off.status, 0) << off.err;
}

TEST_F(BuffersProgram, EachBufferTurnsItselfOffWhereItCannotWork) {
    struct {
        const char* name;
        std::string camera;
        std::vector<std::string> args;
        bool vista, light;
    } cases[] = {
        {"both on", "camera { location <0, 1, -5> look_at <0, 0, 3> }", {}, true, true},
        {"quality 3", "camera { location <0, 1, -5> look_at <0, 0, 3> }", {"+Q3"}, true, false},
        {"bounding off", "camera { location <0, 1, -5> look_at <0, 0, 3> }", {"-MB"}, false, false},
        {"focal blur",
         "camera { location <0, 1, -5> look_at <0, 0, 3> aperture 0.5 blur_samples 4 focal_point <0, 0, 3> }",
         {}, false, true},
        {"fisheye", "camera { fisheye location <0, 1, -5> look_at <0, 0, 3> }", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"+W32", "+H24"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vyr_test::RunResult run = Run(c.camera + "\n" + TWO_SPHERES, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Contains(run, "Creating vista buffer"), c.vista);
        EXPECT_EQ(Contains(run, "Creating light buffers"), c.light);
    }
}

// 30 spheres, boxes and triangles apart from each other floating above a
// plane, a point light and a spotlight.
std::string Thirty_Objects(const std::string& camera) {
    std::string scene = camera + "\n";
    scene += "plane { y, -1 pigment { color rgb <0.2, 0.6, 0.2> } }\n";
    scene += "light_source { <-5, 15, -5> color rgb <1, 1, 1> }\n";
    scene += "light_source { <4, 12, 2> color rgb <1, 1, 0.8> spotlight point_at <0, 0, 8> radius 20 falloff 40 }\n";
    char line[256];
    for (int i = 0; i < 30; i++) {
        const double x = -3.0 + (i % 6) * 1.2, y = -0.3 + (i / 6) * 0.8, z = 6.0 + (i % 4) * 1.5;
        const double r = i / 30.0, g = 1.0 - i / 30.0;
        switch (i % 3) {
            case 0:
                std::snprintf(line, sizeof line, "sphere { <%g, %g, %g>, 0.3 pigment { color rgb <%g, %g, 0.5> } }\n",
                              x, y, z, r, g);
                break;
            case 1:
                std::snprintf(line, sizeof line,
                              "box { <%g, %g, %g>, <%g, %g, %g> pigment { color rgb <%g, %g, 0.5> } }\n", x - 0.3,
                              y - 0.3, z - 0.3, x + 0.3, y + 0.3, z + 0.3, r, g);
                break;
            default:
                std::snprintf(line, sizeof line,
                              "triangle { <%g, %g, %g>, <%g, %g, %g>, <%g, %g, %g> pigment { color rgb <%g, %g, 0.5> } }\n",
                              x - 0.3, y - 0.3, z, x + 0.3, y - 0.3, z + 0.2, x, y + 0.3, z - 0.2, r, g);
        }
        scene += line;
    }
    return scene;
}

TEST_F(BuffersProgram, SamePngWithTheBuffersOnAndOff) {
    const std::string cameras[] = {
        "camera { location <0, 1, -2> look_at <0, 0, 8> }",
        // The blue sphere lies between location and the image plane.
        "camera { orthographic location <0, 1, -2> direction <0, 0, 2> right <10.64, 0, 0> up <0, 8, 0> }\n"
        "sphere { <0.5, 1, -1.5>, 0.3 pigment { color rgb <0, 0, 1> } }",
    };
    for (const std::string& camera : cameras) {
        SCOPED_TRACE(camera);
        const std::string scene = Thirty_Objects(camera);
        const vyr_test::RunResult on =
            Run(scene, {"+W160", "+H120", "+Oon.png", "Vista_Buffer=on", "Light_Buffer=on"});
        ASSERT_EQ(on.status, 0) << on.err;
        const vyr_test::RunResult off =
            Run(scene, {"+W160", "+H120", "+Ooff.png", "Vista_Buffer=off", "Light_Buffer=off"});
        ASSERT_EQ(off.status, 0) << off.err;
        const std::string on_png = Read("on.png");
        ASSERT_FALSE(on_png.empty());
        EXPECT_TRUE(on_png == Read("off.png"));
        for (const char* row : {"Vista Buffer ", "Light Buffer "}) {
            EXPECT_TRUE(Contains(on, row)) << row;
            EXPECT_FALSE(Contains(off, row)) << row;
        }
    }
}

// Small objects touching larger ones: a sphere with two generations of nine
// spheres a third its size on it, and small spheres, boxes and triangles
// standing on a floor, all a few hundredths of a unit across, so that the
// shadow rays from near each contact cross the touching object within 1e-3
// of where they start. Reflective, as the sphereflake benchmark is.
const char* const TOUCHING_OBJECTS = R"(
camera { location <0.03, 0.035, -0.05> look_at <0, 0.008, 0> angle 50 }
light_source { <4, 1.5, -1> color rgb 1 }
light_source { <-2, 3, -4> color rgb 0.5 }
#declare T = texture { pigment { color rgb <1, 0.9, 0.7> } finish { reflection 0.3 specular 0.5 } };
plane { y, 0 pigment { color rgb <1, 0.75, 0.33> } }
#macro Flake(C, R, Level)
  sphere { C, R texture { T } }
  #if (Level > 0)
    #local I = 0;
    #while (I < 9)
      #local D = vrotate(vrotate(x, <0, 0, (I < 6 ? 30 : -10)>), <0, I * 40 + Level * 17, 0>);
      Flake(C + D * (R * 4 / 3), R / 3, Level - 1)
      #local I = I + 1;
    #end
  #end
#end
Flake(<0, 0.01, 0>, 0.01, 2)
#local K = 0;
#while (K < 16)
  #local P = vrotate(<0.025, 0, 0>, <0, K * 22.5, 0>);
  #switch (mod(K, 3))
  #case (0) sphere { P + <0, 0.002, 0>, 0.002 texture { T } } #break
  #case (1) box { P - <0.0015, 0, 0.0015>, P + <0.0015, 0.003, 0.0015> rotate y * K * 11 texture { T } } #break
  #else triangle { P + <0.002, 0, 0>, P + <-0.002, 0, 0.001>, P + <0, 0.004, -0.001> texture { T } }
  #end
  #local K = K + 1;
#end
)";

// The render statistics that do not depend on how the nearest hits are
// found: every line of the block but the buffers' own rows, the bounding
// boxes' row and the memory figures, and of each shape's row only the hits
// (the buffers' rectangles of boxes and triangles are tighter than their
// bounding boxes, so they save tests that miss).
std::string Search_Free_Statistics(const std::string& err) {
    const size_t begin = err.find("Render Statistics");
    const size_t end = err.find("Smallest Alloc", begin);
    if (begin == std::string::npos || end == std::string::npos) return "(no statistics)";
    std::istringstream lines(err.substr(begin, end - begin));
    std::string line, kept;
    bool shapes = false;
    while (std::getline(lines, line)) {
        if (line.find("Ray->Shape Intersection") != std::string::npos) shapes = true;
        if (line.find("Calls to Noise") != std::string::npos) shapes = false;
        if (line.rfind("Bounding Box", 0) == 0 || line.rfind("Vista Buffer", 0) == 0 ||
            line.rfind("Light Buffer", 0) == 0)
            continue;
        if (shapes && !line.empty() && line[0] != '-' && line.find("Tests") == std::string::npos) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;) words.push_back(word);
            // name ... tests succeeded percentage
            if (words.size() >= 4) line = words[0] + " " + words[words.size() - 2];
        }
        kept += line + "\n";
    }
    return kept;
}

// The four ways of rendering that must give one picture.
struct Buffer_Setting {
    const char* name;
    std::vector<std::string> args;
    bool bounded;  // the statistics are comparable only with bounding on
};
const Buffer_Setting BUFFER_SETTINGS[] = {
    {"both buffers", {"+UV", "+UL"}, true},
    {"no vista buffer", {"-UV"}, true},
    {"no light buffer", {"-UL"}, true},
    {"no buffers, no bounding", {"-UV", "-UL", "-MB"}, false},
};

TEST_F(BuffersProgram, SamePictureAndStatisticsHoweverTheBuffersAreSet) {
    struct {
        const char* name;
        std::string scene;
        std::vector<std::string> args;
    } cases[] = {
        {"touching objects", TOUCHING_OBJECTS, {"+W64", "+H48", "-A"}},
        {"touching objects, antialiased", TOUCHING_OBJECTS, {"+W48", "+H36", "+A0.3"}},
        {"thirty objects, sub-samples jittered over two pixels",
         Thirty_Objects("camera { location <0, 1, -2> look_at <0, 0, 8> }"), {"+W48", "+H36", "+A0.1", "+R2", "+J8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reference_png, reference_statistics;
        for (const Buffer_Setting& setting : BUFFER_SETTINGS) {
            SCOPED_TRACE(setting.name);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), setting.args.begin(), setting.args.end());
            args.push_back("+Oout.png");
            const vyr_test::RunResult run = Run(c.scene, args);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string png = Read("out.png");
            ASSERT_FALSE(png.empty());
            if (reference_png.empty()) {
                reference_png = png;
                reference_statistics = Search_Free_Statistics(run.err);
                continue;
            }
            EXPECT_TRUE(png == reference_png) << "the picture differs";
            if (setting.bounded) {
                EXPECT_EQ(Search_Free_Statistics(run.err), reference_statistics);
            }
        }
    }
}

// A strip wholly above the picture that only the row traced above the first
// one for antialiasing sees, and a speck inside the first row that only one
// sub-sample of pixel (8, 0) sees: the strip makes that pixel differ from
// the row above it, so it is supersampled and shows the speck.
TEST_F(BuffersProgram, WhatOnlyRaysBeyondThePictureSeeDecidesAntialiasingAlike) {
    const std::string scene =
        "camera { location 0 direction z right <1.33, 0, 0> up y }\n"
        "box { <-1, 0.52, 1>, <1, 0.56, 1.01> pigment { color rgb 1 } finish { ambient 1 diffuse 0 } }\n"
        "sphere { <0.1247, 0.97222, 2>, 0.015 pigment { color rgb <1, 0, 0> } finish { ambient 1 diffuse 0 } }\n";
    std::string pictures[2];
    for (int vista = 0; vista < 2; vista++) {
        const vyr_test::RunResult run =
            Run(scene, {"+W16", "+H12", "+A0.1", "-J", vista ? "+UV" : "-UV", "+Oout.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        pictures[vista] = Read("out.png");
    }
    const vyr_test::Decoded_Png picture = vyr_test::Decode_Png(pictures[0]);
    ASSERT_EQ(picture.rows.size(), 12u);
    EXPECT_GT(picture.Pixel(8, 0)[0], 0) << "the speck shows in pixel (8, 0)";
    EXPECT_EQ(picture.Pixel(7, 0)[0], 0);
    EXPECT_TRUE(pictures[1] == pictures[0]);
}

// Random spheres, boxes and triangles, most of them at the picture's edges,
// in front of a perspective or an orthographic camera: the same picture
// with the vista buffer and without, antialiased by both methods.
TEST_F(BuffersProgram, RandomScenesAtThePictureEdgesLookAlikeWithTheVistaBuffer) {
    std::mt19937 random(46);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int scenes = vyr_test::Fuzz_Iterations(8);
    for (int n = 0; n < scenes; n++) {
        const bool orthographic = n % 2 == 1;
        std::string scene = orthographic
                                ? "camera { orthographic location <0, 0, -5> direction z right <6.65, 0, 0> up <0, 5, 0> }\n"
                                : "camera { location <0, 0, -5> look_at 0 }\n";
        scene += "light_source { <-5, 15, -5> color rgb 1 }\nglobal_settings { ambient_light 3 }\n";
        for (int i = 0; i < 40; i++) {
            // The picture spans |x| <= 3.325 and |y| <= 2.5 where z = 0.
            const double z = -4.5 + 10.5 * unit(random), scale = (z + 5.0) / 5.0;
            double x = (6.6 * unit(random) - 3.3) * scale, y = (5.0 * unit(random) - 2.5) * scale;
            const double edge = (0.4 * unit(random) - 0.2) * scale;
            switch (static_cast<int>(5 * unit(random))) {
                case 0: x = 3.325 * scale + edge; break;
                case 1: x = -3.325 * scale - edge; break;
                case 2: y = 2.5 * scale + edge; break;
                case 3: y = -2.5 * scale - edge; break;
                default: break;
            }
            const double r = (0.005 + 0.1 * unit(random)) * scale;
            char line[400];
            const char* pigment = "pigment { color rgb <%.3f, %.3f, %.3f> } }\n";
            char colour[100];
            std::snprintf(colour, sizeof colour, pigment, unit(random), unit(random), unit(random));
            switch (i % 3) {
                case 0: std::snprintf(line, sizeof line, "sphere { <%.6f, %.6f, %.6f>, %.6f ", x, y, z, r); break;
                case 1:
                    std::snprintf(line, sizeof line, "box { <%.6f, %.6f, %.6f>, <%.6f, %.6f, %.6f> rotate <%.1f, %.1f, 0> ",
                                  x - r, y - r, z - r, x + r, y + r, z + r, 90 * unit(random), 90 * unit(random));
                    break;
                default:
                    std::snprintf(line, sizeof line,
                                  "triangle { <%.6f, %.6f, %.6f>, <%.6f, %.6f, %.6f>, <%.6f, %.6f, %.6f> ", x - r,
                                  y - r, z, x + r, y, z + r, x, y + r, z - r);
            }
            scene += std::string(line) + colour;
        }
        for (const char* method : {"+AM1", "+AM2"}) {
            SCOPED_TRACE(std::to_string(n) + " " + method + "\n" + scene);
            std::string pictures[2];
            for (int vista = 0; vista < 2; vista++) {
                const vyr_test::RunResult run =
                    Run(scene, {"+W48", "+H36", "+A0.1", method, vista ? "+UV" : "-UV", "+Oout.png"});
                ASSERT_EQ(run.status, 0) << run.err;
                pictures[vista] = Read("out.png");
            }
            EXPECT_TRUE(pictures[1] == pictures[0]);
        }
    }
}

}  // namespace
