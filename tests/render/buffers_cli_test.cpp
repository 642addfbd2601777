// The vista and light buffers in whole renders of scene files: the camera
// check, when each buffer turns itself off, and the same PNG with the buffers
// on and off, perspective and orthographic.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace
