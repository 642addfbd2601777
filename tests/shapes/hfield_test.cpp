// Height fields: the set-up of the height-field statement on in-memory
// pictures, hits and normals of flat and sloped fields, the block grid,
// the walk against a brute-force test of every triangle, the walk with one
// block against the block grid, vertical rays, water levels and inversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geometry_test_helpers.h"
#include "geometry/istack.h"
#include "geometry/shape_test_helpers.h"
#include "render/statistics.h"
#include "shapes/hfield.h"
#include "texture/image.h"
#include "texture/texture_test_support.h"

namespace {

using texture_test::Grey16_Picture;

// What the height-field statement does with a picture of the heights (row
// 0 the top line): corners and the scale onto the unit cube, the flags,
// the water level, the data and the box.
HField* Make_HField(int width, int height, const std::vector<int>& greys, bool smooth = false,
                    bool hierarchy = true, double water_level = 0.0) {
    Image* image = Grey16_Picture(width, height, greys);
    HField* field = Create_HField();
    field->Lower = {0, water_level * 65536, 0};
    field->Upper = {width - 1.0, 65536, height - 1.0};
    Scaling_Transform(field->Own_Transform, {1.0 / (width - 1), 1.0 / 65536, 1.0 / (height - 1)});
    if (smooth) field->Flags |= FLAG_SMOOTHED;
    if (!hierarchy) field->Flags &= ~FLAG_HIERARCHY;
    Compute_HField(field, image);
    Compute_HField_BBox(field);
    Destroy_Image(image);
    return field;
}

// Heights from a smooth function of the column and row.
std::vector<int> Smooth_Heights(int n) {
    std::vector<int> greys;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            greys.push_back(static_cast<int>(
                32768 + 14000 * std::sin(0.37 * x) * std::cos(0.23 * y) + 9000 * std::sin(0.11 * (x + 2 * y))));
    return greys;
}

TEST(HField, FlatAndSlopedFields) {
    HField* flat = Make_HField(3, 3, std::vector<int>(9, 32768));
    EXPECT_EQ(flat->Lower.y, 32768 - 0.001);
    EXPECT_EQ(flat->Upper.y, 32768 + 0.001);
    Intersection hit;
    const Ray down = Make_Ray({0.5, 5, 0.5}, {0, -1, 0});
    ASSERT_TRUE(Intersect_Object(&hit, flat, &down));
    EXPECT_TRUE(Near(hit.Point, {0.5, 0.5, 0.5}, 1e-12));
    EXPECT_NEAR(hit.Depth, 4.5, 1e-12);
    EXPECT_EQ(Inside_Object({0.5, 0.4, 0.5}, flat), 1);
    EXPECT_EQ(Inside_Object({0.5, 0.6, 0.5}, flat), 0);
    EXPECT_EQ(Inside_Object({1.5, 0.4, 0.5}, flat), 0) << "beyond the grid";
    Invert_Object(flat);
    EXPECT_EQ(Inside_Object({0.5, 0.4, 0.5}, flat), 0);
    EXPECT_EQ(Inside_Object({1.5, 0.4, 0.5}, flat), 1);
    Destroy_Object_List(flat);

    // Columns 0, 16384, 32768: the surface y = x / 2.
    const std::vector<int> ramp = {0, 16384, 32768, 0, 16384, 32768, 0, 16384, 32768};
    for (bool smooth : {false, true}) {
        HField* field = Make_HField(3, 3, ramp, smooth);
        const Ray ray = Make_Ray({0.7, 5, 0.2}, {0, -1, 0});
        ASSERT_TRUE(Intersect_Object(&hit, field, &ray)) << smooth;
        EXPECT_TRUE(Near(hit.Point, {0.7, 0.35, 0.2}, 1e-9)) << smooth;
        Vector normal;
        Object_Normal(normal, field, &hit);
        if (!smooth) {
            EXPECT_TRUE(Near(normal, VNormalize({-0.5, 1, 0}), 1e-12));
        }
        Destroy_Object_List(field);
    }
    // Smoothed normals are stored in 16 bits: exact enough for a gentle
    // slope.
    HField* gentle = Make_HField(3, 3, {0, 64, 128, 0, 64, 128, 0, 64, 128}, true);
    const Ray ray = Make_Ray({0.7, 5, 0.2}, {0, -1, 0});
    ASSERT_TRUE(Intersect_Object(&hit, gentle, &ray));
    Vector normal;
    Object_Normal(normal, gentle, &hit);
    EXPECT_TRUE(Near(normal, VNormalize({-128.0 / 65536, 1, 0}), 1e-3));
    Destroy_Object_List(gentle);
}

std::vector<double> Distinct(const std::vector<double>& depths) {
    std::vector<double> sorted = Sorted(depths);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

TEST(HField, BlockGrid) {
    const std::vector<int> heights = Smooth_Heights(101);
    HField* field = Make_HField(101, 101, heights);
    EXPECT_EQ(field->Data->Blocks_x, 9);
    EXPECT_EQ(field->Data->Blocks_z, 9);
    EXPECT_EQ(field->Data->Block_Width_x, 12);
    EXPECT_EQ(field->Data->Blocks[8][8].x_max, 99);
    // Each block's range holds the heights at its cells' corners.
    for (int r = 0; r < 9; r++)
        for (int k = 0; k < 9; k++) {
            const HField_Block& b = field->Data->Blocks[r][k];
            for (int z = b.z_min; z <= b.z_max + 1; z++)
                for (int x = b.x_min; x <= b.x_max + 1; x++) {
                    ASSERT_GE(field->Data->Heights[z][x], b.y_min);
                    ASSERT_LE(field->Data->Heights[z][x], b.y_max);
                }
        }
    HField* single = Make_HField(101, 101, heights, false, false);
    EXPECT_EQ(single->Data->Blocks_x, 1);
    EXPECT_EQ(single->Data->Blocks[0][0].x_max, 99);

    // The block walk gives the hits of the single block's cell walk. A
    // block's walk reaches into the first cells of the next block, so as a
    // CSG child a hit there can come twice; distinct depths are compared.
    Random_Geometry random(3422);
    int hits = 0;
    field->Type |= KIND_CSG_CHILD;
    single->Type |= KIND_CSG_CHILD;
    for (int i = 0; i < 10000; i++) {
        const Vector target{random.Uniform(0, 1), random.Uniform(0.2, 0.8), random.Uniform(0, 1)};
        Vector origin = VAdd(target, VScale(random.Direction(), 3));
        const Ray ray = Make_Ray(origin, VNormalize(VSub(target, origin)));
        const std::vector<double> a = Distinct(Hit_Depths(field, ray));
        const std::vector<double> b = Distinct(Hit_Depths(single, ray));
        ASSERT_EQ(a.size(), b.size()) << i;
        for (size_t k = 0; k < a.size(); k++) EXPECT_NEAR(a[k], b[k], 1e-12) << i;
        hits += !a.empty();
    }
    EXPECT_GT(hits, 3000);

    // A vertical ray tests the one cell under its entry point.
    field->Type &= ~KIND_CSG_CHILD;
    const uint64_t cells = Stats[STAT_HFIELD_CELL_TESTS];
    Intersection hit;
    const Ray down = Make_Ray({0.503, 2, 0.257}, {0, -1, 0});
    ASSERT_TRUE(Intersect_Object(&hit, field, &down));
    EXPECT_EQ(Stats[STAT_HFIELD_CELL_TESTS] - cells, 1u);
    EXPECT_TRUE(Inside_Object(VAddScaled(hit.Point, -1e-9, Vector{0, 1, 0}), field));
    EXPECT_FALSE(Inside_Object(VAddScaled(hit.Point, 1e-9, Vector{0, 1, 0}), field));
    Destroy_Object_List(field);
    Destroy_Object_List(single);
}

// The nearest hit of the field-space ray with every triangle of the grid,
// by Möller and Trumbore.
bool Brute_Force_Nearest(const HField* field, const Vector& o, const Vector& d, double& best) {
    const HField_Data* data = field->Data;
    auto corner = [&](int x, int z) {
        return Vector{double(x), double(data->Heights[z][x]), double(z)};
    };
    bool found = false;
    auto triangle = [&](const Vector& a, const Vector& b, const Vector& c) {
        const Vector e1 = VSub(b, a), e2 = VSub(c, a), p = VCross(d, e2);
        const double det = VDot(e1, p);
        if (std::fabs(det) < 1e-14) return;
        const Vector s = VSub(o, a);
        const double u = VDot(s, p) / det;
        const Vector q = VCross(s, e1);
        const double v = VDot(d, q) / det;
        const double t = VDot(e2, q) / det;
        if (u < 0 || v < 0 || u + v > 1 || t <= 1e-6) return;
        if (!found || t < best) best = t;
        found = true;
    };
    for (int z = 0; z <= data->max_z; z++)
        for (int x = 0; x <= data->max_x; x++) {
            triangle(corner(x, z), corner(x + 1, z), corner(x, z + 1));
            triangle(corner(x + 1, z + 1), corner(x + 1, z), corner(x, z + 1));
        }
    return found;
}

TEST(HField, WalkFindsTheNearestTriangle) {
    HField* field = Make_HField(33, 33, Smooth_Heights(33));
    ASSERT_GT(field->Data->Blocks_x, 1);
    Random_Geometry random(3423);
    int hits = 0;
    for (int i = 0; i < 2000; i++) {
        const Vector target{random.Uniform(0, 1), random.Uniform(0.1, 0.9), random.Uniform(0, 1)};
        // Grazing rays too: a third of them come from at most 10° above the plane.
        Vector direction = random.Direction();
        if (i % 3 == 0) direction = VNormalize({direction.x, 0.1 * std::fabs(direction.y), direction.z});
        const Vector origin = VAdd(target, VScale(direction, 3));
        const Ray ray = Make_Ray(origin, VNegate(direction));
        Vector o, d;
        Inverse_Transform_Point(o, ray.Origin, field->Own_Transform);
        Inverse_Transform_Direction(d, ray.Direction, field->Own_Transform);
        double expected = 0.0;
        const bool brute = Brute_Force_Nearest(field, o, d, expected);
        Intersection hit;
        const bool walked = Intersect_Object(&hit, field, &ray);
        ASSERT_EQ(walked, brute) << i;
        if (walked) {
            EXPECT_NEAR(hit.Depth, expected, 1e-9 * (1 + expected)) << i;
            hits++;
        }
    }
    EXPECT_GT(hits, 1000);
    Destroy_Object_List(field);
}

// The walk steps along the direction: a zero or non-finite one (as trace()
// makes of a zero vector) misses, from above the field and from inside it.
TEST(HField, ZeroOrNonFiniteDirectionsMiss) {
    HField* field = Make_HField(33, 33, Smooth_Heights(33));
    for (const Vector origin : {Vector{0.5, 2, 0.5}, Vector{0.3, 0.01, 0.6}})
        for (const Vector direction : {Vector{0, 0, 0}, Vector{NAN, NAN, INFINITY},
                                       Vector{0, -INFINITY, 0}, Vector{1e-300, -1e-300, 0}}) {
            Ray ray = Make_Ray(origin, {0, -1, 0});
            ray.Direction = direction;
            Intersection hit;
            EXPECT_FALSE(Intersect_Object(&hit, field, &ray)) << origin.y << " " << direction.x;
        }
    Destroy_Object_List(field);
}

TEST(HField, WaterLevelCopiesAndCache) {
    // Heights 0 … 32768 with the water at a quarter of the full range.
    const std::vector<int> ramp = {0, 16384, 32768, 0, 16384, 32768, 0, 16384, 32768};
    HField* field = Make_HField(3, 3, ramp, false, true, 0.25);
    EXPECT_EQ(field->Lower.y, 16384 - 0.001);
    EXPECT_EQ(Inside_Object({0.1, 0.24, 0.5}, field), 1) << "under the water level";
    EXPECT_EQ(Inside_Object({0.9, 0.44, 0.5}, field), 1);
    EXPECT_EQ(Inside_Object({0.9, 0.46, 0.5}, field), 0);

    // A copy shares the data; the cached triangle normal of a hit is used
    // exactly.
    Object* copy = Copy_Object(field);
    EXPECT_EQ(field->Data->References, 2);
    Intersection hit;
    const Ray ray = Make_Ray({0.9, 2, 0.3}, {0, -1, 0});
    ASSERT_TRUE(Intersect_Object(&hit, copy, &ray));
    EXPECT_EQ(field->Data->Normal_Cache_Count, 1);
    Vector normal;
    Object_Normal(normal, copy, &hit);
    EXPECT_TRUE(Near(normal, VNormalize({-0.5, 1, 0}), 1e-12));
    Destroy_Object_List(field);
    EXPECT_EQ(static_cast<HField*>(copy)->Data->References, 1);
    Destroy_Object_List(copy);
}

}  // namespace
