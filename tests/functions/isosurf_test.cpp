// The isosurface against closed forms: hits of the unit sphere's distance
// function and of planes, container walls, transforms, the inside test,
// normals, what a miss and the segment cache cost, and the max_gradient
// reports at the end of a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "functions/isosurf.h"
#include "geometry/shape_test_helpers.h"
#include "functions/vm_programs.h"
#include "render/statistics.h"
#include "shapes/shapes_test_support.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

namespace {

class IsosurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        VM_Init();
        Clear_Statistics();
    }
    void TearDown() override {
        for (Object* object : objects_) Destroy_Object_List(object);
        VM_Terminate();
    }
    static void Clear_Statistics() {
        for (auto& counter : Stats) counter = 0;
    }
    // An isosurface of the function in the box [-2, 2]³ (or the sphere of
    // radius 2), destroyed with the fixture.
    Isosurface* Make(FunctionID* function, int container = ISOSURFACE_CONTAINER_BOX) {
        Isosurface* iso = Create_Isosurface();
        iso->Function = function;
        iso->Container_Kind = container;
        if (container == ISOSURFACE_CONTAINER_BOX) {
            iso->Container_Corner1 = {-2.0, -2.0, -2.0};
            iso->Container_Corner2 = {2.0, 2.0, 2.0};
        } else {
            iso->Container_Corner1 = {0.0, 0.0, 0.0};
            iso->Container_Corner2 = {2.0, 0.0, 0.0};
        }
        Compute_Isosurface_BBox(iso);
        objects_.push_back(iso);
        return iso;
    }
    // Takes the object out of the fixture's care.
    void Forget(Object* object) { objects_.erase(std::find(objects_.begin(), objects_.end(), object)); }

    std::vector<Object*> objects_;
};

TEST_F(IsosurfaceTest, UnitSphereHitsFromOutsideInsideAndScaled) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    std::vector<Intersection> hits = All_Hits(iso, Make_Ray({0, 0, -5}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_GE(hits[0].Point.z, -1.0);
    EXPECT_LE(hits[0].Point.z, -0.999);
    EXPECT_EQ(hits[0].Private_Int_1, 0);

    // From the centre, inside the solid: the search looks for the exit.
    hits = All_Hits(iso, Make_Ray({0, 0, 0}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_GE(hits[0].Point.z, 1.0);
    EXPECT_LE(hits[0].Point.z, 1.001);

    Isosurface* scaled = Make(vm_test::Sphere_Distance());
    Transform scaling;
    Scaling_Transform(&scaling, {2, 2, 2});
    Scale_Object(scaled, {2, 2, 2}, &scaling);
    hits = All_Hits(scaled, Make_Ray({0, 0, -5}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_GE(hits[0].Point.z, -2.0);
    EXPECT_LE(hits[0].Point.z, -1.998);
}

// Random rays from outside towards the container against the ray-sphere
// closed form: the root lies on the inside, at most accuracy beyond the
// surface, and none is missed (the slope of the distance is 1 < 1.1).
TEST_F(IsosurfaceTest, RandomRaysMatchTheSphere) {
    for (int container : {ISOSURFACE_CONTAINER_BOX, ISOSURFACE_CONTAINER_SPHERE}) {
        Isosurface* iso = Make(vm_test::Sphere_Distance(), container);
        Random_Geometry random(11 + container);
        for (int i = 0; i < 300; i++) {
            const Ray ray = random.Ray_Towards(6.0, 1.5);
            if (VLength(ray.Origin) < 2.5) continue;
            const double b = -VDot(ray.Origin, ray.Direction);
            const double disc = b * b - (VLengthSqr(ray.Origin) - 1.0);
            const std::vector<Intersection> hits = All_Hits(iso, ray);
            if (disc < 1e-4) {
                // Grazing or missing rays: no hit away from the sphere.
                for (const Intersection& hit : hits) EXPECT_LT(VLength(hit.Point), 1.0 + 1e-9);
                continue;
            }
            const double exact = b - std::sqrt(disc);
            ASSERT_EQ(hits.size(), 1u) << "ray " << i;
            EXPECT_GE(hits[0].Depth, exact - 1e-9);
            EXPECT_LE(hits[0].Depth, exact + 0.001 + 1e-9);
            EXPECT_LE(VLength(hits[0].Point), 1.0);
        }
    }
}

// A ray leaving a hit point (a reflected or shadow ray) does not find the
// point it starts from: outwards it meets nothing, inwards the far side.
TEST_F(IsosurfaceTest, RaysStartingOnTheSurfaceSkipTheirStart) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    const std::vector<Intersection> first = All_Hits(iso, Make_Ray({0, 0, -5}, {0, 0, 1}));
    ASSERT_EQ(first.size(), 1u);
    const Vector start = first[0].Point;
    EXPECT_TRUE(All_Hits(iso, Make_Ray(start, {0, 0, -1})).empty());
    const std::vector<Intersection> through = All_Hits(iso, Make_Ray(start, {0, 0, 1}));
    ASSERT_EQ(through.size(), 1u);
    EXPECT_NEAR(through[0].Point.z, 1.0, 0.002);
}

TEST_F(IsosurfaceTest, AllIntersectionsFindsEntryAndExit) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    iso->Max_Trace = ISOSURFACE_MAX_TRACE;
    const std::vector<Intersection> hits = All_Hits(iso, Make_Ray({0.5, 0, -5}, {0, 0, 1}));
    ASSERT_EQ(hits.size(), 2u);
    const double z = std::sqrt(0.75);
    EXPECT_NEAR(hits[0].Point.z, -z, 0.002);
    EXPECT_NEAR(hits[1].Point.z, z, 0.002);
}

// f = x: the solid x <= 0 fills the container's -x wall.
TEST_F(IsosurfaceTest, ClosedWallsAndOpenContainer) {
    Isosurface* iso = Make(vm_test::Linear(1, 0, 0, 0));
    iso->Container_Corner1 = {-1, -1, -1};
    iso->Container_Corner2 = {1, 1, 1};
    std::vector<Intersection> hits = All_Hits(iso, Make_Ray({-5, 0, 0}, {1, 0, 0}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(Near(hits[0].Point, {-1, 0, 0}, 1e-12));
    Vector normal;
    Object_Normal(normal, iso, &hits[0]);
    EXPECT_TRUE(Near(normal, {-1, 0, 0}, 1e-12));

    // From inside the container and the solid: the root where the ray
    // leaves the solid. From inside the container outside the solid: the
    // exit wall (inside the solid) uses up no search, so the root comes too.
    hits = All_Hits(iso, Make_Ray({-0.5, 0, 0}, {1, 0, 0}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Point.x, 0.0, 0.002);
    hits = All_Hits(iso, Make_Ray({0.5, 0, 0}, {-1, 0, 0}));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_TRUE(Near(hits[0].Point, {-1, 0, 0}, 1e-12));
    EXPECT_EQ(hits[0].Private_Int_1, 1);
    EXPECT_NEAR(hits[1].Point.x, 0.0, 0.002);

    // Open: the walls are no surface; the search from inside the solid finds
    // where it leaves it.
    iso->Closed = 0;
    hits = All_Hits(iso, Make_Ray({-5, 0, 0}, {1, 0, 0}));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].Point.x, 0.0, 0.002);
    EXPECT_EQ(hits[0].Private_Int_1, 0);
}

TEST_F(IsosurfaceTest, InsideTest) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    struct Case {
        Vector point;
        int inside;
    };
    const Case cases[] = {{{0, 0, 0}, 1}, {{0, 0, 1.5}, 0}, {{0, 0, 1}, 1}, {{3, 0, 0}, 0}};
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, iso), c.inside);
    Invert_Object(iso);
    for (const Case& c : cases) EXPECT_EQ(Object_Inside(c.point, iso), !c.inside);
}

TEST_F(IsosurfaceTest, NormalsFollowTheGradientThroughTheTransform) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    Transform move;
    Translation_Transform(&move, {1, 2, 3});
    Translate_Object(iso, {1, 2, 3}, &move);
    Random_Geometry random(5);
    for (int i = 0; i < 50; i++) {
        const Vector target = VAdd(random.Point(0.3), {1, 2, 3});
        const Vector origin = VAdd(target, VScale(random.Direction(), 5.0));
        const std::vector<Intersection> hits =
            All_Hits(iso, Make_Ray(origin, VNormalize(VSub(target, origin))));
        ASSERT_EQ(hits.size(), 1u);
        Vector normal;
        Object_Normal(normal, iso, &hits[0]);
        EXPECT_TRUE(Near(normal, VNormalize(VSub(hits[0].Point, {1, 2, 3})), 2e-3));
    }
    // Where f is flat the normal is +x.
    Isosurface* flat = Make(vm_test::Linear(0, 0, 0, 0));
    Intersection hit{};
    hit.Point = {0.2, 0.3, 0.4};
    Vector normal;
    Object_Normal(normal, flat, &hit);
    EXPECT_TRUE(Near(normal, {1, 0, 0}, 0));
}

TEST_F(IsosurfaceTest, MissCostsOneContainerTestAndSphereCountsAreGivenBack) {
    Isosurface* iso = Make(vm_test::Sphere_Distance(), ISOSURFACE_CONTAINER_SPHERE);
    EXPECT_TRUE(All_Hits(iso, Make_Ray({0, 5, -5}, {0, 0, 1})).empty());
    EXPECT_EQ(Stats[STAT_ISOSURFACE_CONTAINER_TESTS], 1u);
    EXPECT_EQ(Stats[Successes_Of(STAT_ISOSURFACE_CONTAINER_TESTS)], 0u);
    EXPECT_EQ(Stats[STAT_FUNCTION_VM_CALLS], 0u);
    EXPECT_EQ(Stats[STAT_ISOSURFACE_TESTS], 0u);
    All_Hits(iso, Make_Ray({0, 0, -5}, {0, 0, 1}));
    EXPECT_EQ(Stats[STAT_SPHERE_TESTS], 0u);
    EXPECT_EQ(Stats[Successes_Of(STAT_SPHERE_TESTS)], 0u);
    EXPECT_EQ(Stats[STAT_ISOSURFACE_TESTS], 1u);
    EXPECT_EQ(Stats[Successes_Of(STAT_ISOSURFACE_TESTS)], 1u);
    EXPECT_EQ(Stats[STAT_ISOSURFACE_ROOTS], 1u);
}

// A ray through the container that misses the sphere is remembered; the
// same ray again is skipped without an evaluation, unless it is a shadow ray,
// which never uses or fills the cache.
TEST_F(IsosurfaceTest, SegmentCacheSkipsASearchNearAnEmptyOne) {
    Isosurface* iso = Make(vm_test::Sphere_Distance());
    const Ray ray = Make_Ray({0, 1.5, -5}, {0, 0, 1});
    EXPECT_TRUE(All_Hits(iso, ray).empty());
    EXPECT_EQ(iso->Segment_Cache_Valid, 1);
    const auto calls = Stats[STAT_FUNCTION_VM_CALLS];
    EXPECT_TRUE(All_Hits(iso, ray).empty());
    EXPECT_EQ(Stats[STAT_ISOSURFACE_CACHE_TESTS], 1u);
    EXPECT_EQ(Stats[Successes_Of(STAT_ISOSURFACE_CACHE_TESTS)], 1u);
    // The closed walls' entry value is the only evaluation.
    EXPECT_EQ(Stats[STAT_FUNCTION_VM_CALLS] - calls, 1u);

    // A ray that hits is not refused by the cache.
    EXPECT_EQ(All_Hits(iso, Make_Ray({0, 0, -5}, {0, 0, 1})).size(), 1u);
    EXPECT_EQ(iso->Segment_Cache_Valid, 0);

    Ray shadow = ray;
    shadow.Flags = RAY_SHADOW_TEST;
    EXPECT_TRUE(All_Hits(iso, shadow).empty());
    EXPECT_EQ(iso->Segment_Cache_Valid, 0);
}

// A ray that crosses the container over less than accuracy (near an edge)
// is not searched; a wall hit made before that is still reported.
TEST_F(IsosurfaceTest, ShortIntervalIsNotSearched) {
    const Ray corner = Make_Ray({0, -3, 6.995}, {0, 0.7071067811865476, -0.7071067811865476});
    Isosurface* empty = Make(vm_test::Linear(0, 0, 0, 1));
    empty->Accuracy = 0.01;
    EXPECT_TRUE(All_Hits(empty, corner).empty());
    EXPECT_EQ(Stats[STAT_ISOSURFACE_TESTS], 0u);

    Isosurface* solid = Make(vm_test::Linear(0, 0, 0, -1));
    solid->Accuracy = 0.01;
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, solid, &corner));
    EXPECT_EQ(hit.Private_Int_1, 6);  // the wall of entry, +z
    EXPECT_EQ(Stats[STAT_ISOSURFACE_TESTS], 0u);
}

// A ray without a usable direction (zero, or with non-finite components) or
// with a non-finite origin gives the containers intervals without end or
// without a value: it misses, and no search starts on such an interval.
TEST_F(IsosurfaceTest, RaysWithoutAUsableDirectionOrOriginMiss) {
    Isosurface* in_box = Make(vm_test::Sphere_Distance());
    Isosurface* in_sphere = Make(vm_test::Sphere_Distance(), ISOSURFACE_CONTAINER_SPHERE);
    in_sphere->Closed = 0;
    const Ray rays[] = {
        {{0.2, 0.3, -5}, {0, 0, 0}, -1, 0, {}},        {{0.2, 0.3, 0}, {0, 0, 0}, -1, 0, {}},
        {{0.2, 0.3, -5}, {NAN, NAN, INFINITY}, -1, 0, {}}, {{0.2, 0.3, 0}, {0, 0, -INFINITY}, -1, 0, {}},
        {{0.2, 0.3, -5}, {0, 0, 1e-300}, -1, 0, {}},   {{NAN, 0.3, 0}, {0, 0, 1}, -1, 0, {}},
        {{0.2, NAN, -5}, {0, 0, 1}, -1, 0, {}},
    };
    for (Isosurface* iso : {in_box, in_sphere})
        for (const Ray& ray : rays)
            EXPECT_TRUE(All_Hits(iso, ray).empty())
                << iso->Container_Kind << " " << ray.Origin.x << " " << ray.Direction.z;
}

// ---- The reports at the end of a frame ----

class IsosurfaceReportTest : public IsosurfaceTest {
protected:
    // Renders a few rays through the isosurface and destroys it (and its
    // copies) at the given stage; returns the reports.
    std::vector<std::string> Reports(Isosurface* iso, int stage, int copies = 0) {
        std::vector<Object*> all = {iso};
        for (int i = 0; i < copies; i++) all.push_back(Copy_Object(iso));
        for (Object* object : all)
            for (double y : {-0.5, 0.0, 0.5}) All_Hits(object, Make_Ray({5, y, 0.1}, {-1, 0, 0}));
        Forget(iso);
        Report_Capture capture;
        Current_Stage = stage;
        for (Object* object : all) Destroy_Object_List(object);
        return capture.Texts();
    }
};

double Number_After(const std::string& text, const std::string& prefix) {
    const size_t at = text.find(prefix);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? NAN : std::atof(text.c_str() + at + prefix.size());
}

TEST_F(IsosurfaceReportTest, SteepFunctionReportsHoles) {
    Isosurface* iso = Make(vm_test::Linear(10, 0, 0, 0));
    iso->Max_Gradient = 1.0;
    const std::vector<std::string> texts = Reports(iso, STAGE_SHUTDOWN, 2);
    ASSERT_EQ(texts.size(), 1u);
    const std::string& text = texts[0];
    EXPECT_EQ(text.rfind("Shutdown Warning: The maximum gradient found was ", 0), 0u) << text;
    const double found = Number_After(text, "found was ");
    EXPECT_GE(found, 9.0);
    EXPECT_LE(found, 10.0);
    EXPECT_NE(text.find(", but max_gradient of the isosurface was set to 1.000. The isosurface "
                        "may contain holes! Adjust max_gradient to get a proper rendering of the "
                        "isosurface."),
              std::string::npos)
        << text;
}

// Gradients beyond single precision are reported as they are, not as the
// infinity an out-of-range conversion may give.
TEST_F(IsosurfaceReportTest, HugeGradientIsReported) {
    Isosurface* iso = Make(vm_test::Linear(1e300, 0, 0, 0));
    const std::vector<std::string> texts = Reports(iso, STAGE_SHUTDOWN);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_GT(Number_After(texts[0], "found was "), 1e299) << texts[0];
    EXPECT_EQ(texts[0].find("inf"), std::string::npos) << texts[0];
}

TEST_F(IsosurfaceReportTest, GentleFunctionReportsSlowness) {
    Isosurface* iso = Make(vm_test::Linear(1, 0, 0, 0));
    iso->Max_Gradient = 20.0;
    const std::vector<std::string> texts = Reports(iso, STAGE_SHUTDOWN);
    ASSERT_EQ(texts.size(), 1u);
    const double found = Number_After(texts[0], "found was ");
    EXPECT_GE(found, 0.9);
    EXPECT_LE(found, 1.0);
    EXPECT_NE(texts[0].find(", but max_gradient of the isosurface was set to 20.000. Adjust "
                            "max_gradient to get a faster rendering of the isosurface."),
              std::string::npos)
        << texts[0];
}

TEST_F(IsosurfaceReportTest, NoReportForConstantsOrOutsideShutdown) {
    Isosurface* constant = Make(vm_test::Linear(0, 0, 0, 1));
    EXPECT_TRUE(Reports(constant, STAGE_SHUTDOWN).empty());
    Isosurface* steep = Make(vm_test::Linear(10, 0, 0, 0));
    steep->Max_Gradient = 1.0;
    EXPECT_TRUE(Reports(steep, STAGE_PARSE, 1).empty());
}

TEST_F(IsosurfaceReportTest, EvaluateModeReportsItsGradients) {
    Isosurface* iso = Make(vm_test::Linear(1, 0, 0, 0));
    iso->Evaluate = 1;
    iso->Evaluate_Parameters[0] = 5;
    iso->Evaluate_Parameters[1] = 1.2;
    iso->Evaluate_Parameters[2] = 0.95;
    const std::vector<std::string> texts = Reports(iso, STAGE_SHUTDOWN);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Shutdown Warning: Evaluate found a maximum gradient of ", 0), 0u)
        << texts[0];
}

}  // namespace
