// Blobs: the field's closed forms for a sphere and a cylinder, building
// (components, their modifiers, counts, degenerate elements, box, copies),
// the bounding-sphere tree against visiting every element (including the
// elements under shears and the coincident elements a 16-bit child count
// could not hold), normals and the texture weights.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry_test_helpers.h"
#include "geometry/istack.h"
#include "geometry/shape_test_helpers.h"
#include "render/point.h"
#include "shapes/blob.h"
#include "shapes/bsphere.h"
#include "shell/vyr_mem.h"
#include "support/test_support.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

// d with (1 − d²)² = 1/2: where a unit element of strength 1 reaches 0.5.
const double HALF_FIELD_RADIUS = std::sqrt(1.0 - std::sqrt(0.5));

Blob_Component* Sphere_Component(const Vector& centre, double radius, double strength,
                                 Blob_Component* next = nullptr) {
    Blob_Component* c = Create_Blob_Component();
    c->Kind = BLOB_SPHERE;
    c->Centre = centre;
    c->Radius_Squared = radius * radius;
    c->Strength = strength;
    c->Next = next;
    return c;
}

// A cylinder component as the statement makes it: its frame maps z onto
// the axis from a to b.
Blob_Component* Cylinder_Component(const Vector& a, const Vector& b, double radius,
                                   double strength, Blob_Component* next = nullptr) {
    Blob_Component* c = Create_Blob_Component();
    c->Kind = BLOB_CYLINDER;
    c->Length = VDistance(a, b);
    c->Radius_Squared = radius * radius;
    c->Strength = strength;
    c->Trans = New_Transform();
    Vector axis = VNormalize(VSub(b, a));
    Coordinate_Frame_Transform(c->Trans, a, axis, 1.0, 1.0);
    c->Next = next;
    return c;
}

int Count(const Blob_Component* list) {
    int n = 0;
    for (; list != nullptr; list = list->Next) n++;
    return n;
}

// The statement's order: allocate, the blob's own modifiers, build.
Blob* Make_Blob(Blob_Component* components, double threshold, bool hierarchy = true) {
    Blob* blob = Create_Blob();
    if (!hierarchy) blob->Flags &= ~FLAG_HIERARCHY;
    const int count = Count(components);
    Allocate_Blob_Data(blob, components, count);
    Build_Blob(blob, threshold, components, count);
    return blob;
}

TEST(Blob, SphereAndCylinderMeetTheirClosedForms) {
    Blob* sphere = Make_Blob(Sphere_Component({0, 0, 0}, 1, 1), 0.5);
    EXPECT_EQ(sphere->Methods, &Blob_Methods);
    const Ray ray = Make_Ray({0, 0, -5}, {0, 0, 1});
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, sphere, &ray));
    EXPECT_NEAR(hit.Point.z, -0.5411961, 1e-6);
    EXPECT_NEAR(hit.Point.z, -HALF_FIELD_RADIUS, 1e-9);
    Vector normal;
    Object_Normal(normal, sphere, &hit);
    EXPECT_TRUE(Near(normal, {0, 0, -1}, 1e-9));
    EXPECT_EQ(Inside_Object({0.54, 0, 0}, sphere), 1);
    EXPECT_EQ(Inside_Object({0.55, 0, 0}, sphere), 0);
    // Not a CSG child: the stretch with the first root also holds the far one.
    const std::vector<double> both = Sorted(Hit_Depths(sphere, ray));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_NEAR(both[1], 5 + HALF_FIELD_RADIUS, 1e-9);
    // The box of the element's sphere.
    EXPECT_FLOAT_EQ(sphere->Bounding_Box.Lower.x, -1.0f);
    EXPECT_FLOAT_EQ(sphere->Bounding_Box.Lengths.z, 2.0f);

    Blob* cylinder = Make_Blob(Cylinder_Component({0, 0, 0}, {0, 0, 4}, 1, 1), 0.5);
    ASSERT_EQ(cylinder->Data->Number, 3);
    EXPECT_EQ(cylinder->Data->Elements[0].Kind, BLOB_CYLINDER);
    EXPECT_EQ(cylinder->Data->Elements[1].Kind, BLOB_BASE_HEMISPHERE);
    EXPECT_EQ(cylinder->Data->Elements[2].Kind, BLOB_APEX_HEMISPHERE);
    EXPECT_EQ(cylinder->Data->Elements[1].Trans, cylinder->Data->Elements[0].Trans);
    const Ray down = Make_Ray({0, 5, 2}, {0, -1, 0});
    ASSERT_TRUE(Intersect_Object(&hit, cylinder, &down));
    EXPECT_NEAR(hit.Point.y, 0.5411961, 1e-6);
    Object_Normal(normal, cylinder, &hit);
    EXPECT_TRUE(Near(normal, {0, 1, 0}, 1e-9));
    // Along the axis the ray meets the body through its end discs and the
    // caps: the surface beyond the apex lies at 4 + HALF_FIELD_RADIUS.
    const Ray along = Make_Ray({0, 0, 10}, {0, 0, -1});
    ASSERT_TRUE(Intersect_Object(&hit, cylinder, &along));
    EXPECT_NEAR(hit.Point.z, 4 + HALF_FIELD_RADIUS, 1e-9);
    Object_Normal(normal, cylinder, &hit);
    EXPECT_TRUE(Near(normal, {0, 0, 1}, 1e-9));
    // The field is continuous where body and cap meet.
    for (double z : {0.0, 4.0}) EXPECT_EQ(Inside_Object({0.54, 0, z}, cylinder), 1) << z;
    EXPECT_EQ(Inside_Object({0, 0.55, 2}, cylinder), 0);
    EXPECT_EQ(Inside_Object({0, 0, -0.55}, cylinder), 0);
    EXPECT_EQ(Inside_Object({0, 0, -0.54}, cylinder), 1);

    // Moved as a whole.
    Transform move;
    Translation_Transform(&move, {10, 0, 0});
    Translate_Object(sphere, {10, 0, 0}, &move);
    ASSERT_TRUE(Intersect_Object(&hit, sphere, &ray) == 0);
    const Ray moved = Make_Ray({10, 0, -5}, {0, 0, 1});
    ASSERT_TRUE(Intersect_Object(&hit, sphere, &moved));
    EXPECT_NEAR(hit.Point.z, -HALF_FIELD_RADIUS, 1e-9);
    EXPECT_FLOAT_EQ(sphere->Bounding_Box.Lower.x, 9.0f);
    Invert_Object(sphere);
    EXPECT_EQ(Inside_Object({10.54, 0, 0}, sphere), 0);
    Destroy_Object_List(sphere);
    Destroy_Object_List(cylinder);
}

TEST(Blob, BuildingChecksAndWarns) {
    Blob* blob = Create_Blob();
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Allocate_Blob_Data(blob, nullptr, 0); }),
                          "Need at least one component in a blob."));
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Build_Blob(blob, 1.0, nullptr, 0); }),
                          "Need at least one component in a blob."));
    // 333334 cylinders are 1000002 elements.
    Blob_Component* many = nullptr;
    for (int i = 0; i < 333334; i++) {
        Blob_Component* c = Create_Blob_Component();
        c->Kind = BLOB_CYLINDER;
        c->Next = many;
        many = c;
    }
    EXPECT_TRUE(Ends_With(
        vyr_test::Fatal_Text_Of([&] { Allocate_Blob_Data(blob, many, 333334); }),
        "There are more than 1000000 components in a blob."));
    while (many != nullptr) {
        Blob_Component* next = many->Next;
        VYR_FREE(many);
        many = next;
    }
    Blob_Component* unknown = Create_Blob_Component();
    unknown->Radius_Squared = unknown->Strength = 1.0;
    Allocate_Blob_Data(blob, unknown, 1);
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { Build_Blob(blob, 1.0, unknown, 1); }),
                          "Unknown blob component."));
    VYR_FREE(unknown);  // the fatal error stopped the build before it consumed the list
    Destroy_Object_List(blob);

    // A zero strength or radius is warned about and built all the same.
    Warning_Capture warnings;
    Blob* degenerate =
        Make_Blob(Sphere_Component({0, 0, 0}, 1, 0, Sphere_Component({3, 0, 0}, 0, 1)), 1.0);
    const std::vector<std::string> texts = warnings.Texts();
    ASSERT_EQ(texts.size(), 2u);
    for (const std::string& text : texts) EXPECT_TRUE(Ends_With(text, "Degenerate Blob element"));
    EXPECT_EQ(degenerate->Data->Number, 2);
    // Neither widens the box (zero strength; a sphere of no size).
    EXPECT_FLOAT_EQ(degenerate->Bounding_Box.Lower.x, 3.0f);
    Destroy_Object_List(degenerate);

    // Only positive elements widen the box; none at all leaves it empty.
    Blob* negative = Make_Blob(Sphere_Component({0, 0, 0}, 1, -1), 0.5);
    EXPECT_EQ(negative->Bounding_Box.Lower.x, 2e10f);
    EXPECT_EQ(negative->Bounding_Box.Lengths.x, -4e10f);
    Destroy_Object_List(negative);
}

TEST(Blob, ComponentModifiers) {
    Blob_Component* c = Sphere_Component({1, 2, 3}, 1, 1);
    Translate_Blob_Component(c, {1, 0, 0});
    Rotate_Blob_Component(c, {0, 0, 90});
    EXPECT_EQ(c->Trans, nullptr) << "a plain sphere moves its centre";
    EXPECT_TRUE(Near(c->Centre, {-2, 2, 3}, 1e-12));
    Scale_Blob_Component(c, {2, 2, 2});
    EXPECT_TRUE(Near(c->Centre, {-4, 4, 6}, 1e-12));
    EXPECT_EQ(c->Radius_Squared, 4.0);
    EXPECT_EQ(c->Kind, BLOB_SPHERE);
    Scale_Blob_Component(c, {1, 2, 1});
    EXPECT_EQ(c->Kind, BLOB_ELLIPSOID);
    ASSERT_NE(c->Trans, nullptr);
    Translate_Blob_Component(c, {0, 0, 1});
    // The centre stays in the element's space; the transform carries the rest.
    EXPECT_TRUE(Near(c->Centre, {-4, 4, 6}, 1e-12));
    Blob* blob = Make_Blob(c, 0.5);
    // Its surface crosses the y axis twice as far out in y: at
    // (−4, 8 ± 2·0.5412·2, 7).
    const Ray ray = Make_Ray({-4, 20, 7}, {0, -1, 0});
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, blob, &ray));
    EXPECT_NEAR(hit.Point.y, 8 + 4 * HALF_FIELD_RADIUS, 1e-9);
    Destroy_Object_List(blob);
}

// 200 random elements, among them one under a shear and one scaled and then
// rotated, for which the mapped box of their bounding sphere falls short.
Blob_Component* Random_Components(unsigned seed) {
    Random_Generator().seed(seed);
    Blob_Component* list = nullptr;
    for (int i = 0; i < 198; i++) {
        const Vector centre{Uniform(-3, 3), Uniform(-3, 3), Uniform(-3, 3)};
        list = Uniform(0, 1) < 0.15
                   ? Cylinder_Component(centre, VAdd(centre, {Uniform(-1, 1), Uniform(-1, 1), 1}),
                                        Uniform(0.3, 0.8), Uniform(0.5, 2), list)
                   : Sphere_Component(centre, Uniform(0.3, 0.9),
                                      Uniform(0, 1) < 0.2 ? -Uniform(0.2, 1) : Uniform(0.5, 2),
                                      list);
    }
    Matrix shear = {{1, 1, 1, 0}, {0, 0.1, 0, 0}, {0, 0, 0.1, 0}, {4, 0, 0, 1}};
    Transform sheared;
    Transform_From_Matrix(&sheared, shear);
    list = Sphere_Component({0, 0, 0}, 1.5, 2, list);
    Transform_Blob_Component(list, &sheared);
    list = Sphere_Component({0, 0, 0}, 2, 2, list);
    Scale_Blob_Component(list, {1, 0.1, 0.1});
    Rotate_Blob_Component(list, {0, 0, 45});
    Translate_Blob_Component(list, {-4, 0, 0});
    return list;
}

// Compares every hit (as a CSG child, so that all stretches are solved) and
// inside answers of the two blobs over random rays and points.
void Expect_Same_Answers(Blob* a, Blob* b, int rays, int points, double extent) {
    a->Type |= KIND_CSG_CHILD;
    b->Type |= KIND_CSG_CHILD;
    Random_Geometry random(3417);
    int hits = 0;
    for (int i = 0; i < rays; i++) {
        const Vector origin = VScale(random.Direction(), 3 * extent);
        const Ray ray = Make_Ray(origin, VNormalize(VSub(random.Point(extent), origin)));
        // Records of equal depth (a body and its cap on their common plane)
        // may be listed in either order, which changes the last bits.
        const std::vector<double> da = Sorted(Hit_Depths(a, ray)), db = Sorted(Hit_Depths(b, ray));
        ASSERT_EQ(da.size(), db.size()) << "ray " << i;
        for (size_t k = 0; k < da.size(); k++) EXPECT_NEAR(da[k], db[k], 1e-7) << "ray " << i;
        hits += da.empty() ? 0 : 1;
    }
    EXPECT_GT(hits, rays / 4);
    for (int i = 0; i < points; i++) {
        const Vector p = random.Point(extent);
        ASSERT_EQ(Inside_Object(p, a), Inside_Object(p, b)) << p.x << " " << p.y << " " << p.z;
    }
}

TEST(Blob, TreeGivesTheAnswersOfEveryElement) {
    Blob* with_tree = Make_Blob(Random_Components(3415), 0.6);
    Blob* without = Make_Blob(Random_Components(3415), 0.6, false);
    ASSERT_NE(with_tree->Data->Tree, nullptr);
    EXPECT_EQ(without->Data->Tree, nullptr);
    ASSERT_EQ(with_tree->Data->Number, without->Data->Number);
    Expect_Same_Answers(with_tree, without, 10000, 10000, 6.0);

    // The box holds every point where a positive element has a field, the
    // sheared ones included.
    Random_Geometry random(3418);
    for (int i = 0; i < 20000; i++) {
        const Vector p = random.Point(7.0);
        for (int e = 0; e < 2; e++) {
            if (Blob_Element_Field(&without->Data->Elements[e], p) > 0.0) {
                ASSERT_TRUE(In_Box(without->Bounding_Box, p)) << e;
            }
        }
    }
    Destroy_Object_List(with_tree);
    Destroy_Object_List(without);
}

TEST(Blob, TransformedElementSpheres) {
    struct Case {
        const char* what;
        Matrix m;
        double radius;  // the bounding radius of a unit sphere element
    };
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        // The largest singular value where the mapped box would give 1.1.
        {"shear", {{1, 1, 1, 0}, {0, 0.1, 0, 0}, {0, 0, 0.1, 0}, {0, 0, 0, 1}}, 1.7340},
        // Scaled <1, 0.1, 0.1>, rotated 45° about z: 1 where the box gives 0.778.
        {"scale, rotate", {{s, s, 0, 0}, {-0.1 * s, 0.1 * s, 0, 0}, {0, 0, 0.1, 0}, {0, 0, 0, 1}}, 1.0},
        // Rotations and scalings keep the mapped box's value.
        {"rotation", {{s, s, 0, 0}, {-s, s, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}, 2 * s},
        {"scaling", {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}}, 3.0},
    };
    for (const Case& c : cases) {
        Transform t;
        Transform_From_Matrix(&t, c.m);
        Blob_Element element;
        Clear_Blob_Element(&element);
        element.Kind = BLOB_ELLIPSOID;
        element.Radius_Squared = 1.0;
        element.Trans = &t;
        Vector centre;
        double radius_squared;
        Blob_Element_Bounding_Sphere(&element, centre, radius_squared);
        EXPECT_NEAR(std::sqrt(radius_squared), c.radius, 1e-4) << c.what;
    }
}

// 40000 coincident elements, which no cut separates, make one node of
// 40000 children.
TEST(Blob, CoincidentElementsBeyondSixteenBits) {
    Blob_Component* list = nullptr;
    for (int i = 0; i < 40000; i++) list = Sphere_Component({0, 0, 0}, 1, 1, list);
    Blob* with_tree = Make_Blob(list, 20000);
    list = nullptr;
    for (int i = 0; i < 40000; i++) list = Sphere_Component({0, 0, 0}, 1, 1, list);
    Blob* without = Make_Blob(list, 20000, false);
    ASSERT_EQ(with_tree->Data->Tree->Entries, 40000);
    // Every ray meets all 40000 elements and sorts 80000 records, so one ray
    // is traced, against the closed form that visiting every element gives.
    const Ray ray = Make_Ray({0, 0, -5}, {0, 0, 1});
    const std::vector<double> hits = Sorted(Hit_Depths(with_tree, ray));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0], 5 - HALF_FIELD_RADIUS, 1e-9);
    EXPECT_NEAR(hits[1], 5 + HALF_FIELD_RADIUS, 1e-9);
    Random_Geometry random(3419);
    for (int i = 0; i < 300; i++) {
        const Vector p = random.Point(1.0);
        ASSERT_EQ(Inside_Object(p, with_tree), Inside_Object(p, without));
        ASSERT_EQ(Inside_Object(p, with_tree), VLength(p) < HALF_FIELD_RADIUS);
    }
    Destroy_Object_List(with_tree);
    Destroy_Object_List(without);
}

TEST(Blob, CopiesShareTheData) {
    Blob* blob = Make_Blob(Sphere_Component({0, 0, 0}, 1, 1), 0.5);
    Object* copy = Copy_Object(blob);
    EXPECT_EQ(static_cast<Blob*>(copy)->Data, blob->Data);
    EXPECT_EQ(blob->Data->References, 2);
    EXPECT_NE(static_cast<Blob*>(copy)->Queue, blob->Queue);
    Destroy_Object_List(blob);
    EXPECT_EQ(Inside_Object({0.5, 0, 0}, copy), 1);
    Destroy_Object_List(copy);
}

Texture* Opaque_Texture() {
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    return texture;
}

TEST(Blob, TextureWeightsAndOpacity) {
    Texture* red = Opaque_Texture();
    Texture* green = Opaque_Texture();
    Blob_Component* a = Sphere_Component({-0.5, 0, 0}, 1, 1);
    Blob_Component* b = Sphere_Component({0.5, 0, 0}, 1, 3, a);
    Blob_Component* plain = Sphere_Component({0, 3, 0}, 1, 1, b);
    Blob_Component* dip = Sphere_Component({0, 3.5, 0}, 1, -2, plain);
    a->Texture_List = red;
    b->Texture_List = green;
    Blob* blob = Make_Blob(dip, 0.5);
    EXPECT_TRUE(blob->Flags & FLAG_MULTI_TEXTURE);
    blob->Surface_Texture = Opaque_Texture();

    // The lists of the renderer's shading storage, which the collection may grow.
    Init_Shading_Storage();
    Texture** textures = Texture_List;
    double* weights = Weight_List;
    int count = -1;
    // Between the two textured spheres: fields 1·(1 − 0.36)² and 3·(1 − 0.16)².
    Collect_Blob_Textures(blob, {0.1, 0, 0}, &count, textures, weights);
    ASSERT_EQ(count, 2);
    const double fa = std::pow(1 - 0.36, 2), fb = 3 * std::pow(1 - 0.16, 2);
    EXPECT_NE(textures[0], textures[1]);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(textures[i] == blob->Element_Textures[2] || textures[i] == blob->Element_Textures[3]);
        const double expected = (textures[i] == blob->Element_Textures[3] ? fa : fb) / (fa + fb);
        EXPECT_NEAR(weights[i], expected, 1e-12);
    }
    EXPECT_NEAR(weights[0] + weights[1], 1.0, 1e-15);
    // The untextured and the negative element share the blob's entry, the
    // negative one with its absolute field.
    Collect_Blob_Textures(blob, {0, 3.2, 0}, &count, textures, weights);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(textures[0], blob->Surface_Texture);
    EXPECT_EQ(weights[0], 1.0);
    // Where no element reaches.
    Collect_Blob_Textures(blob, {9, 9, 9}, &count, textures, weights);
    EXPECT_EQ(count, 0);
    Free_Shading_Storage();

    Update_Blob_Opacity_Flag(blob);
    EXPECT_TRUE(blob->Flags & FLAG_OPAQUE);
    blob->Element_Textures[2]->Pigment->Flags |= HAS_FILTER;
    Update_Blob_Opacity_Flag(blob);
    EXPECT_FALSE(blob->Flags & FLAG_OPAQUE) << "an element's filter clears it";
    Destroy_Object_List(blob);
    Free_Shading_Storage();
}

TEST(Blob, IntervalsAndQueue) {
    // Equal intervals: the new entry precedes the old entry, the new exit the
    // old exit; exits carry the kind plus one.
    Blob_Element e1, e2;
    Clear_Blob_Element(&e1);
    Clear_Blob_Element(&e2);
    e1.Kind = BLOB_SPHERE;
    e2.Kind = BLOB_APEX_HEMISPHERE;
    Blob_Interval list[4];
    int count = 0;
    Insert_Blob_Interval(&e1, 1.0, 2.0, list, &count);
    Insert_Blob_Interval(&e2, 1.0, 2.0, list, &count);
    ASSERT_EQ(count, 4);
    const Blob_Element* order[] = {&e2, &e1, &e2, &e1};
    const int kinds[] = {32, 2, 33, 3};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(list[i].Element, order[i]) << i;
        EXPECT_EQ(list[i].Kind, kinds[i]) << i;
    }
    // A ray starting inside a sphere element gets its interval from 0.
    double entry, exit;
    e1.Radius_Squared = 1.0;
    ASSERT_TRUE(Collect_Blob_Intervals({0, 0, 0}, {0, 0, 1}, &e1, 0.01, &entry, &exit));
    EXPECT_EQ(entry, 0.0);
    EXPECT_EQ(exit, 1.0);

    // The queue doubles as it fills.
    Blob* blob = Make_Blob(Sphere_Component({0, 0, 0}, 1, 1), 0.5);
    BSphere_Node node{};
    int queued = 0;
    for (int i = 0; i < 5; i++) Insert_Blob_Queue(blob, &node, &queued);
    EXPECT_EQ(queued, 5);
    EXPECT_EQ(blob->Queue_Size, 8);
    Destroy_Object_List(blob);
}

}  // namespace
