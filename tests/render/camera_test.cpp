// The camera record's copy and transforms, the rays of the projection types
// at positions whose directions follow by hand from the type's formula, and
// the interiors a camera ray starts in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/geometry_test_helpers.h"
#include "render/camera.h"
#include "render/render_test_support.h"
#include "support/test_support.h"
#include "texture/interior.h"
#include "texture/noise.h"
#include "texture/normal.h"

using render_test::Frame_Settings;
using render_test::Make_Sphere;
using render_test::Scene_Frame;

namespace {

// Only the expected vector is normalised, so a table can hold plain image-plane sums such as
// {-0.665, 0.49, 1.0}, while a ray whose own Direction is not of unit length still fails.
void Expect_Direction(const Ray& ray, const Vector& expected, double tolerance = 1e-12) {
    const Vector unit = VNormalize(expected);
    EXPECT_NEAR(ray.Direction.x, unit.x, tolerance);
    EXPECT_NEAR(ray.Direction.y, unit.y, tolerance);
    EXPECT_NEAR(ray.Direction.z, unit.z, tolerance);
}

// Both cases ask for position (0, 0) of a 100×100 image with a Right of 1.33. At 349 the corner
// itself is sampled: x = 1.33 * (0 / 100 - 0.5) = -0.665 and y = (99 - 0) / 100 - 0.5 = 0.49. At
// 361 the sample is (0.5, -0.5): x = 1.33 * -0.495 = -0.65835 and y = 99.5 / 100 - 0.5 = 0.495.
TEST(CameraRays, PerspectivePixelCornerBeforeVersion350AndCentreAfter) {
    struct Case {
        int version;
        Vector direction;
    } cases[] = {{349, {-0.665, 0.49, 1.0}}, {361, {-0.65835, 0.495, 1.0}}};
    for (const Case& c : cases) {
        Frame_Settings settings;
        settings.language_version = c.version;
        Scene_Frame frame(settings);
        frame.Start();
        Ray ray;
        ASSERT_EQ(create_ray(&ray, 0, 0, 0), 1);
        Expect_Direction(ray, c.direction);
        EXPECT_EQ(ray.Origin.x, 0.0);
        // With no object around the camera the list of interiors is empty, which is index -1; the
        // first containing interior would take index 0.
        EXPECT_EQ(ray.Interior_Index, -1);
    }
}

// The half steps in the table cancel the sampling shift: x = 99.5 becomes 100 / 100 - 0.5 = 0.5,
// the right edge; y = 49.5 becomes (99 - 49) / 100 - 0.5 = 0, the middle; y = -0.5 becomes 0.5,
// the top. Right has unit length so that 1.33 stays out of the hand results.
TEST(CameraRays, ProjectionTypesAtKnownPositions) {
    // 100×100 at version 3.61: position (x, y) samples (x + 0.5, y - 0.5).
    struct Case {
        const char* name;
        int type;
        double angle;
        Vector right;
        double x, y;
        // A row without a ray leaves direction and origin empty, as the loop skips them. The
        // fisheye corner is such a row: its doubled coordinates -0.99 and 0.99 have radius 1.4,
        // outside the circle of radius 1.
        bool has_ray;
        // The panoramic pole {0, 2e10, 1} normalises to a z of 5e-11, fifty times the tolerance,
        // so a ray pointing exactly along Up would not pass.
        Vector direction;
        Vector origin;
    } cases[] = {
        {"fisheye centre looks along Direction", FISHEYE_CAMERA, 180, {1, 0, 0}, 49.5, 49.5, true, {0, 0, 1}, {0, 0, 0}},
        {"fisheye circle edge looks along Right", FISHEYE_CAMERA, 180, {1, 0, 0}, 99.5, 49.5, true, {1, 0, 0}, {0, 0, 0}},
        {"fisheye corner gives no ray", FISHEYE_CAMERA, 180, {1, 0, 0}, 0, 0, false, {}, {}},
        {"orthographic moves the origin", ORTHOGRAPHIC_CAMERA, 90, {1, 0, 0}, 99.5, 49.5, true, {0, 0, 1}, {0.5, 0, 0}},
        {"panoramic middle row, left edge", PANORAMIC_CAMERA, 90, {1, 0, 0}, -0.5, 49.5, true, {-1, 0, 0}, {0, 0, 0}},
        {"panoramic pole takes the tangent 2e10", PANORAMIC_CAMERA, 90, {1, 0, 0}, 49.5, -0.5, true, {0, 2e10, 1}, {0, 0, 0}},
        {"ultra wide angle quarter turn", ULTRA_WIDE_ANGLE_CAMERA, 180, {1, 0, 0}, 99.5, 49.5, true, {1, 0, 0}, {0, 0, 0}},
        {"cylinder 3 moves along Up", CYL_3_CAMERA, 90, {1, 0, 0}, 49.5, -0.5, true, {0, 0, 1}, {0, 0.5, 0}},
        {"spherical right edge looks back", SPHERICAL_CAMERA, 90, {1, 0, 0}, 99.5, 49.5, true, {0, 0, -1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case gets its own frame, and the camera is changed before Start, so nothing set up
        // for one projection reaches the next.
        Scene_Frame frame;
        Parsed_Scene.Camera->Camera_Type = c.type;
        Parsed_Scene.Camera->Angle = c.angle;
        Parsed_Scene.Camera->Right = c.right;
        frame.Start();
        Ray ray;
        ASSERT_EQ(create_ray(&ray, c.x, c.y, 0), c.has_ray ? 1 : 0) << c.name;
        if (!c.has_ray) continue;
        SCOPED_TRACE(c.name);
        Expect_Direction(ray, c.direction, 1e-12);
        EXPECT_NEAR(ray.Origin.x, c.origin.x, 1e-12);
        EXPECT_NEAR(ray.Origin.y, c.origin.y, 1e-12);
        EXPECT_NEAR(ray.Origin.z, c.origin.z, 1e-12);
    }
}

TEST(CameraRays, FisheyeOutsideItsCircleIsTransparentBlack) {
    Scene_Frame frame;
    Parsed_Scene.Camera->Camera_Type = FISHEYE_CAMERA;
    Parsed_Scene.Camera->Angle = 180;
    Parsed_Scene.Camera->Right = {1, 0, 0};
    frame.Start();
    Colour colour, work;
    Trace_Pixel(0, 0, &colour, &work);
    EXPECT_COLOUR_NEAR(colour, 0, 0, 0, 0, 1);
    // A position without a ray still counts as a pixel but not as a sample, since nothing is
    // traced for it.
    EXPECT_EQ(Stats[STAT_PIXELS], 1u);
    EXPECT_EQ(Stats[STAT_SAMPLES], 0u);
    // The missed first ray left the set-up to the next one, which sees the
    // parsed vectors: the edge still looks along Right.
    Ray ray;
    ASSERT_EQ(create_ray(&ray, 99.5, 49.5, 0), 1);
    Expect_Direction(ray, {1, 0, 0});
}

TEST(CameraRays, OmnimaxStretchesWideImagesAcross) {
    // |Right| / |Up| = 1.33: x is stretched by 1.33 / 1.283458, so a point
    // just inside the unstretched circle falls outside it.
    Scene_Frame frame;
    Parsed_Scene.Camera->Camera_Type = OMNIMAX_CAMERA;
    frame.Start();
    Ray ray;
    // The sample is at 98, so ud = 2 * (0.98 - 0.5) = 0.96. With vd = 0, y1 = 1 - 1 / 1.283458 =
    // 0.2209. Unstretched, the squared radius is 0.9216 + 0.0488 = 0.970; stretched, ud is 0.9948
    // and it is 1.038, past the circle.
    const double x_inside = 99.5 - 100 * 0.02;  // ud = 0.96
    EXPECT_EQ(create_ray(&ray, x_inside, 49.5, 0), 0);  // vd = 0
    ASSERT_EQ(create_ray(&ray, 49.5, 49.5 + 49.0, 0), 1);   // ud = 0, vd = -0.98
    // y1 = (vd - 1) / 1.283458 + 1, rho = |y1|, phi = -pi/2.
    const double y1 = (-0.98 - 1) / 1.283458 + 1;
    // Here y1 is about -0.543, so rho is 0.543 and theta about 0.763. The negative y1 puts the ray
    // below Direction, hence the minus sign on the sine.
    const double rho = std::fabs(y1);
    const double theta = 1.411269 * rho - 0.09439 * std::pow(rho, 3) + 0.25674 * std::pow(rho, 5);
    Expect_Direction(ray, {0, -std::sin(theta), std::cos(theta)}, 1e-12);
}

TEST(CameraRays, UnknownTypeIsFatal) {
    Scene_Frame frame;
    Parsed_Scene.Camera->Camera_Type = 12;
    frame.Start();
    // Start accepts the unknown type; the fatal error comes from the first ray. Only the end of
    // the text is compared, so whatever precedes the message does not matter.
    const std::string text = vyr_test::Fatal_Text_Of([] {
        Ray ray;
        create_ray(&ray, 0, 0, 0);
    });
    EXPECT_TRUE(Ends_With(text, "Unknown camera type in create_ray().")) << text;
}

TEST(CameraRays, NormalPatternDirectionIsUnitLength) {
    Scene_Frame frame;
    Tnormal* bumps = Create_Tnormal();
    bumps->Type = BUMPS_PATTERN;
    bumps->Amount = 2.0f;
    Parsed_Scene.Camera->Normal_Pattern = bumps;
    frame.Start();
    // The bumps draw on the noise tables, so these are set up before the first ray and freed after
    // the last.
    Initialize_Noise();
    bool bent = false;
    for (int x = 0; x < 100; x += 7) {
        Ray ray;
        ASSERT_EQ(create_ray(&ray, x, 13, 0), 1);
        EXPECT_NEAR(VLength(ray.Direction), 1.0, 1e-12);
        // This is the perspective ray without the pattern: y = 13 samples 12.5, giving 0.865 - 0.5
        // = 0.365. One ray that differs from it is enough, because the noise may leave some almost
        // unbent.
        const Vector plain = VNormalize({1.33 * ((x + 0.5) / 100 - 0.5), (99 - 12.5) / 100 - 0.5, 1.0});
        if (VLength(VSub(ray.Direction, plain)) > 1e-6) bent = true;
    }
    EXPECT_TRUE(bent);
    Free_Noise_Tables();
}

TEST(CameraRecord, CopyOwnsItsPatternAndTransform) {
    Camera* camera = Create_Camera();
    camera->Normal_Pattern = Create_Tnormal();
    camera->Normal_Pattern->Type = BUMPS_PATTERN;
    Vector offset = {1, 2, 3};
    Translation_Transform(camera->Camera_Transform, offset);
    Camera* copy = Copy_Camera(camera);
    // The original goes first, so a pattern or transform shared with the copy would already be
    // freed when the checks below read it. Translation sits in row 3 of the matrix, hence
    // matrix[3][1] for y.
    Destroy_Camera(camera);
    ASSERT_NE(copy->Normal_Pattern, nullptr);
    EXPECT_EQ(copy->Normal_Pattern->Type, BUMPS_PATTERN);
    EXPECT_EQ(copy->Camera_Transform->matrix[3][1], 2.0);
    Destroy_Camera(copy);
    EXPECT_EQ(Copy_Camera(nullptr), nullptr);
    Destroy_Camera(nullptr);
}

TEST(CameraRecord, TranslateMovesLocationOnlyAndRotateTurnsTheFrame) {
    Camera* camera = Create_Camera();
    Translate_Camera(camera, {1, 2, 3});
    EXPECT_EQ(camera->Location.x, 1.0);
    EXPECT_EQ(camera->Location.z, 3.0);
    EXPECT_EQ(camera->Direction.z, 1.0);
    // Look_At keeps its 1; had it moved with the camera, z would be 4.
    EXPECT_EQ(camera->Look_At.z, 1.0);

    camera->Location = {0, 0, 0};
    // A quarter turn about y takes z to x and x to -z, so Direction becomes {1, 0, 0} and Right
    // {0, 0, -1.33}. Look_At and Focal_Point stay on z; turned along, they would have x = 1 and z
    // = 0.
    Rotate_Camera(camera, {0, 90, 0});
    EXPECT_NEAR(camera->Direction.x, 1.0, 1e-15);
    EXPECT_NEAR(camera->Direction.y, 0.0, 1e-15);
    EXPECT_NEAR(camera->Direction.z, 0.0, 1e-15);
    EXPECT_NEAR(camera->Right.z, -1.33, 1e-15);
    EXPECT_EQ(camera->Sky.y, 1.0);
    EXPECT_EQ(camera->Look_At.z, 1.0);
    EXPECT_EQ(camera->Focal_Point.z, 1.0);
    EXPECT_EQ(camera->Focal_Point.x, 0.0);

    // The scaled Direction has length 2: it is not normalised again.
    Scale_Camera(camera, {2, 2, 2});
    EXPECT_NEAR(camera->Direction.x, 2.0, 1e-15);
    Destroy_Camera(camera);
}

TEST(CameraInteriors, SolidContainerWarnsOncePerFrameHollowNever) {
    struct Case {
        int hollow;
        unsigned char bounding;
        size_t warnings;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        // The capture is made anew for each case and before the frame, so warnings of an earlier
        // case are not counted here.
        Warning_Capture warnings;
        Frame_Settings settings;
        settings.bounding = c.bounding;
        Scene_Frame frame(settings);
        Sphere* sphere = frame.Add(Make_Sphere({0, 0, 0}, 10));
        sphere->Object_Interior = Create_Interior();
        sphere->Object_Interior->Hollow = c.hollow;
        frame.Add(Make_Sphere({50, 0, 0}, 1));  // a second object, so the tree has a node
        frame.Start();
        // Three rays in one frame each list the interior again at index 0, yet the warning count
        // stays at one. A hollow container is listed just the same and only the warning is left
        // out.
        for (int pass = 0; pass < 3; pass++) {
            Ray ray;
            ASSERT_EQ(create_ray(&ray, 10, 10, 0), 1);
            ASSERT_EQ(ray.Interior_Index, 0);
            EXPECT_EQ(ray.Interiors[0], sphere->Object_Interior);
        }
        std::vector<std::string> texts = warnings.Texts();
        ASSERT_EQ(texts.size(), c.warnings) << "hollow " << c.hollow;
        if (c.warnings) {
            EXPECT_NE(texts[0].find("Camera is inside a non-hollow object. Fog and participating media"),
                      std::string::npos);
        }
    }
}

}  // namespace
