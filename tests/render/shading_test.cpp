// Shading a hit at Quality 0 (pigments unlit): each texture kind's colour,
// the hit's normal and uv, interior textures, multi-texture CSG lists that
// outgrow the storage, and lists that grow under an outer level's feet.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "geometry/csg.h"
#include "render/lighting.h"
#include "render/render_test_support.h"
#include "shapes/blob.h"
#include "shapes/mesh.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/interior.h"

using render_test::BLUE;
using render_test::Make_Sphere;
using render_test::Plain_Texture;
using render_test::RED;
using render_test::Ray_From;
using render_test::Scene_Frame;

namespace {

// A texture of the kind whose map holds the textures with their values.
Texture* Texture_With_Map(int kind, std::initializer_list<std::pair<float, Texture*>> entries) {
    // The entries keep the order of the list: nothing here sorts them, so patterned textures are
    // written with their values ascending. For an averaged texture the same values are the
    // weights.
    Texture* texture = Create_Texture();
    texture->Type = static_cast<unsigned short>(kind);
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = TEXTURE_MAP;
    map->Number_Of_Entries = static_cast<int16_t>(entries.size());
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(entries.size()));
    int i = 0;
    for (const auto& entry : entries) {
        map->Entries[i].Value = entry.first;
        map->Entries[i].Vals.Texture = entry.second;
        i++;
    }
    texture->Blend_Map = map;
    return texture;
}

// Without a map or a layer of its own this gives 1 in all five channels, filter and transmit
// included, so tests use it where they must see what happens to those two.
Texture* No_Pattern_Texture() {
    Texture* texture = Create_Texture();
    texture->Type = NO_PATTERN;
    return texture;
}

Texture* Gradient_X(std::initializer_list<std::pair<float, Texture*>> entries) {
    Texture* texture = Texture_With_Map(GRADIENT_PATTERN, entries);
    // The gradient runs along x, so between 0 and 1 a point's x is the pattern's value: {0.25, 0,
    // 0} lies a quarter of the way from an entry at 0 to one at 1.
    texture->Type_Data.Gradient = {1, 0, 0};
    return texture;
}

// The hit of a ray from the origin along +z on a sphere of the scene.
Intersection Hit_Along_Z(Object* object, const Vector& origin = {0, 0, 0}) {
    // The direction has unit length, so the hit's depth is a distance: 4 for a sphere of radius 1
    // centred at z = 5. A miss is only reported, as an ASSERT cannot leave a function that returns
    // a value, so callers must aim at the object.
    Ray ray = Ray_From(origin, {0, 0, 1});
    Intersection hit;
    EXPECT_TRUE(Intersect_Object(&hit, object, &ray));
    return hit;
}

TEST(TextureKinds, EachKindGivesItsColour) {
    // Weights 1 and 3 sum to 4 and give 1/4 red and 3/4 blue. Weights 1 and -1 sum to 0, which
    // must give zero in every channel and not a division by zero. At x = 0.25 the gradient gives
    // 0.75 red and 0.25 blue, and at x = 0.5, right on the second entry, blue alone. Halfway
    // between all ones and red, each channel but red is 0.5.
    struct Case {
        const char* name;
        Texture* texture;
        Vector point;
        Colour expected;
    } cases[] = {
        {"plain", Plain_Texture(RED), {0, 0, 0}, {1, 0, 0, 0, 0}},
        {"no pattern", No_Pattern_Texture(), {0, 0, 0}, {1, 1, 1, 1, 1}},
        {"averaged 1 and 3",
         Texture_With_Map(AVERAGE_PATTERN, {{1.0f, Plain_Texture(RED)}, {3.0f, Plain_Texture(BLUE)}}),
         {0, 0, 0}, {0.25, 0, 0.75, 0, 0}},
        {"averaged with weights summing to 0",
         Texture_With_Map(AVERAGE_PATTERN, {{1.0f, Plain_Texture(RED)}, {-1.0f, Plain_Texture(BLUE)}}),
         {0, 0, 0}, {0, 0, 0, 0, 0}},
        {"patterned between two entries",
         Gradient_X({{0.0f, Plain_Texture(RED)}, {1.0f, Plain_Texture(BLUE)}}), {0.25, 0, 0},
         {0.75, 0, 0.25, 0, 0}},
        {"patterned on an entry", Gradient_X({{0.0f, Plain_Texture(RED)}, {0.5f, Plain_Texture(BLUE)}}),
         {0.5, 0, 0}, {0, 0, 1, 0, 0}},
        {"patterned transmit blends too",
         Gradient_X({{0.0f, No_Pattern_Texture()}, {1.0f, Plain_Texture(RED)}}), {0.5, 0, 0},
         {1, 0.5, 0.5, 0.5, 0.5}},
    };
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1));
    frame.Start();
    Intersection hit = Hit_Along_Z(sphere);
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Colour colour;
        // The colour is given no value first, so the call has to set every channel itself, also
        // when the weights cancel. The hit and ray are the same for each case; only the texture
        // and the point differ.
        do_texture_map(&colour, c.texture, c.point, {0, 0, -1}, &ray, 1.0, &hit, 0);
        EXPECT_COLOUR_NEAR(colour, c.expected.Red, c.expected.Green, c.expected.Blue, c.expected.Filter,
                           c.expected.Transmit);
        // The list is shared by all texture evaluations, so each one must take its entries off
        // again; leftovers would pile up from case to case.
        EXPECT_EQ(Warp_Normal_Texture_Count, 0);
        Destroy_Textures(c.texture);
    }
}

// The ray meets the sphere at z = 4, where the outward normal is already (0, 0, -1). The inverted
// pass must end with the same normal, turned towards the ray. The texture has filter and transmit
// 1, but of the two only transmit reaches the colour: filter keeps the 0 it started with.
TEST(ShadeRayHit, NormalFacesTheRayAndFilterIsLeftAlone) {
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1, No_Pattern_Texture()));
    frame.Start();
    for (bool inverted : {false, true}) {
        // The flags are assigned and not or-ed, so each pass has no flag but the one it tests.
        sphere->Flags = inverted ? uint32_t{FLAG_INVERTED} : 0u;
        Intersection hit = Hit_Along_Z(sphere, {0, 0, -10});
        Ray ray = Ray_From({0, 0, -10}, {0, 0, 1});
        Colour colour = {0, 0, 0, 0, 0};
        Shade_Ray_Hit(&hit, &colour, &ray, 1.0);
        EXPECT_COLOUR_NEAR(colour, 1, 1, 1, 0, 1);
        EXPECT_EQ(hit.Normal.z, -1.0) << "inverted " << inverted;
        EXPECT_EQ(hit.Perturbed_Normal.z, -1.0);
    }
    // Shading takes a level of the weight lists and must give it back; a level lost per hit would
    // let the stack grow without end.
    EXPECT_EQ(Weight_List_Level, 0);
}

TEST(ShadeRayHit, InsideTheObjectTheInteriorTextureShows) {
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 0}, 2, Plain_Texture(RED)));
    sphere->Interior_Texture = Plain_Texture(BLUE);
    frame.Start();
    struct Case {
        Vector origin;
        Colour expected;
    } cases[] = {{{0, 0, 0}, BLUE}, {{0, 0, -10}, RED}};
    // The first ray starts at the centre of the sphere and meets its surface from inside, the
    // second comes from z = -10 and meets it from outside. Trace finds the hits itself, so the
    // choice between the two textures rests on the ray alone.
    for (const Case& c : cases) {
        Ray ray = Ray_From(c.origin, {0, 0, 1});
        Colour colour;
        Trace(&ray, &colour, 1.0);
        EXPECT_COLOUR_NEAR(colour, c.expected.Red, 0, c.expected.Blue, 0, 0);
    }
}

TEST(ShadeRayHit, UvMappedObjectIsTexturedAtItsUv) {
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1));
    sphere->Surface_Texture = Gradient_X({{0.0f, Plain_Texture(RED)}, {1.0f, Plain_Texture(BLUE)}});
    sphere->Flags |= FLAG_UV_MAPPING;
    frame.Start();
    // The ray is tilted off the axis to get a u strictly between 0 and 1, which the two ASSERTs
    // below confirm. There the gradient mixes both colours, so a wrong u shows in red and blue
    // alike.
    Ray ray = Ray_From({0, 0, 0}, VNormalize({0.1, 0.05, 1}));
    Intersection hit;
    ASSERT_TRUE(Intersect_Object(&hit, sphere, &ray));
    UV_Vector uv;
    Object_UV_Coordinates(uv, sphere, &hit);
    // A value no mapping here would give: if Shade_Ray_Hit did not work out the uv itself, the -7
    // would remain and the comparisons with uv would fail.
    hit.UV = {-7, -7};
    Colour colour = {0, 0, 0, 0, 0};
    Shade_Ray_Hit(&hit, &colour, &ray, 1.0);
    EXPECT_EQ(hit.UV.u, uv.u);
    EXPECT_EQ(hit.UV.v, uv.v);
    ASSERT_GT(uv.u, 0.0);
    ASSERT_LT(uv.u, 1.0);
    EXPECT_COLOUR_NEAR(colour, 1 - uv.u, 0, uv.u, 0, 0);
}

// A union of n textured spheres of radius 2 at the origin around the shape
// that is hit.
CSG* Multi_Texture_Union(Object* hit_child, int n) {
    // Each sphere goes in at the head, so the shape that is hit ends up last and n spheres give n
    // + 1 children. A hit on a shape of radius 1 at the origin lies inside every sphere of radius
    // 2, so each of the n adds its texture.
    CSG* csg = Create_CSG_Union();
    csg->Flags |= FLAG_MULTI_TEXTURE;
    Object* children = hit_child;
    for (int i = 0; i < n; i++) {
        Sphere* sphere = Make_Sphere({0, 0, 0}, 2, Plain_Texture(RED));
        sphere->Sibling = children;
        children = sphere;
    }
    csg->Children = children;
    return csg;
}

// The hit at z = -1 is inside all 256 spheres and the child has no texture, so 256 textures are
// collected and the lists grow from their first 16 entries. Each gets the weight 1/256, about
// 0.0039, which is under the bailout: every one is skipped and the colour stays black although all
// of them are red.
TEST(ShadeRayHit, ManyCsgTexturesGrowTheListsAndFallBelowTheBailout) {
    Scene_Frame frame;
    Sphere* child = Make_Sphere({0, 0, 0}, 1);
    child->Flags |= FLAG_MULTI_TEXTURE;
    CSG* csg = frame.Add(Multi_Texture_Union(child, 256));
    frame.Start();
    Intersection hit = Hit_Along_Z(child, {0, 0, -5});
    // The child was intersected alone and not through the union, so the test names the owner
    // itself; the textures are collected through this pointer.
    hit.Owning_CSG = csg;
    Ray ray = Ray_From({0, 0, -5}, {0, 0, 1});
    Colour colour = {0, 0, 0, 0, 0};
    Shade_Ray_Hit(&hit, &colour, &ray, 1.0);
    EXPECT_EQ(Weight_List_Capacity, 256);
    EXPECT_COLOUR_NEAR(colour, 0, 0, 0, 0, 0);
    // The growth replaced the lists, so the current pointer must be level 0 of the new ones and
    // not a block that is gone.
    EXPECT_EQ(Texture_List, Texture_List_Stack[0]);
}

// A shape whose uv mapping shades another hit first: shading nested inside a
// texture evaluation, as reflected rays will be.
struct Nesting_Shape : Object {};
// The uv method has no parameter for test data, so the hit to shade and the number of nestings are
// globals. A test sets both before shading and keeps the hit alive until the outer call returns.
Intersection* Nested_Hit;
int Nestings_Left;

void Nesting_Normal(Vector& result, Object*, const Intersection*) { result = {0, 0, -1}; }
int Nesting_Inside(const Vector&, Object*) { return 0; }
void Nesting_Destroy(Object* object) { VYR_FREE(object); }
// The uv is set before the early return, so both paths deliver one. The count drops on every call,
// also past 0, so each test must set it anew. The hit is copied because shading writes normals and
// uv into it, and deeper levels start from the same one. The nested colour is dropped: only its
// effect on the shared lists matters.
void Nesting_UV(UV_Vector& result, Object*, const Intersection*) {
    result = {0.5, 0.5};
    if (Nestings_Left-- <= 0) return;
    Ray ray = Ray_From({0, 0, -5}, {0, 0, 1});
    Colour colour = {0, 0, 0, 0, 0};
    Intersection hit = *Nested_Hit;
    Shade_Ray_Hit(&hit, &colour, &ray, 1.0);
}
// The entries go by position and must follow the member order of Object_Methods. Just inside,
// normal, uv and destroy are filled, as the tests build this shape's hits by hand and do not
// intersect it.
const Object_Methods Nesting_Methods = {nullptr, Nesting_Inside, Nesting_Normal, Nesting_UV, nullptr, nullptr,
                                        nullptr,  nullptr,        nullptr,        nullptr,    Nesting_Destroy};

// VYR_MALLOC runs no constructor, so the header call must come before any field is used. The
// memory goes back through VYR_FREE in Nesting_Destroy.
Nesting_Shape* Create_Nesting_Shape() {
    Nesting_Shape* shape = static_cast<Nesting_Shape*>(VYR_MALLOC(sizeof(Nesting_Shape), "test shape"));
    Init_Object_Header(shape, &Nesting_Methods);
    return shape;
}

TEST(ShadeRayHit, OuterLevelReadsItsListsAgainAfterANestedLevelGrowsThem) {
    Scene_Frame frame;
    // Outer: two uv-mapped textures at half weight, the first of which asks
    // the nesting shape for uv and so shades the big union's hit inside.
    Nesting_Shape* outer_child = Create_Nesting_Shape();
    outer_child->Flags |= FLAG_MULTI_TEXTURE;
    CSG* outer = Create_CSG_Union();
    outer->Flags |= FLAG_MULTI_TEXTURE;
    for (int i = 0; i < 2; i++) {
        // The map has red as its single entry, so any uv gives red and the result depends on the
        // weights alone.
        Sphere* sphere = Make_Sphere({0, 0, 0}, 2, Texture_With_Map(UV_MAP_PATTERN, {{0.0f, Plain_Texture(RED)}}));
        sphere->Sibling = outer->Children;
        outer->Children = sphere;
    }
    outer_child->Sibling = outer->Children;
    outer->Children = outer_child;
    frame.Add(outer);
    Sphere* inner_child = Make_Sphere({0, 0, 0}, 1);
    inner_child->Flags |= FLAG_MULTI_TEXTURE;
    // The 300 textures of the inner union exceed the 16 entries the lists start with, so they are
    // replaced while the outer level is still between its first and second texture.
    CSG* inner = frame.Add(Multi_Texture_Union(inner_child, 300));
    frame.Start();

    Intersection inner_hit = Hit_Along_Z(inner_child, {0, 0, -5});
    inner_hit.Owning_CSG = inner;
    Nested_Hit = &inner_hit;
    // The first uv request uses up the 1 and shades the inner hit; the request for the second
    // texture finds 0 and returns at once.
    Nestings_Left = 1;
    // The copy keeps the point at z = -1, which is inside the outer union's spheres too, so both
    // their textures are collected once object and owner are replaced.
    Intersection hit = inner_hit;
    hit.Hit_Object = outer_child;
    hit.Owning_CSG = outer;
    Ray ray = Ray_From({0, 0, -5}, {0, 0, 1});
    Colour colour = {0, 0, 0, 0, 0};
    Shade_Ray_Hit(&hit, &colour, &ray, 1.0);
    EXPECT_EQ(Weight_List_Capacity, 300);
    // Two halves of red add up to 1. If the outer level went on with the lists it had before the
    // growth, the second half would come from released memory.
    EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
    EXPECT_EQ(Weight_List_Level, 0);
}

TEST(ShadeRayHit, NestingPastTheLevelsDoublesTheStack) {
    Scene_Frame frame;
    Nesting_Shape* shape = frame.Add(Create_Nesting_Shape());
    shape->Surface_Texture = Texture_With_Map(UV_MAP_PATTERN, {{0.0f, Plain_Texture(RED)}});
    frame.Start();
    // The list pointers of all 20 levels are noted first: doubling the stack may move the array of
    // pointers, but the lists of the outer levels are in use and must stay where they are.
    std::vector<Texture**> lists(Texture_List_Stack, Texture_List_Stack + 20);
    Intersection hit;
    hit.Hit_Object = shape;
    hit.Owning_CSG = nullptr;
    hit.Point = {0, 0, 0};
    hit.Depth = 5;
    Nested_Hit = &hit;
    // The outer call takes level 1 and the 19 nested ones levels 2 to 20. A stack of 20 levels
    // ends at index 19, so the last nesting is the one that doubles it to 40.
    Nestings_Left = 19;  // levels 1 to 20
    Ray ray = Ray_From({0, 0, -5}, {0, 0, 1});
    Colour colour = {0, 0, 0, 0, 0};
    // The outer call works on a copy, as Nested_Hit points at the original, which every nested
    // level copies in turn.
    Intersection outer = hit;
    Shade_Ray_Hit(&outer, &colour, &ray, 1.0);
    EXPECT_EQ(Weight_List_Levels, 40);
    for (int level = 0; level < 20; level++) EXPECT_EQ(Texture_List_Stack[level], lists[level]) << level;
    EXPECT_EQ(Weight_List_Level, 0);
    EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
}

}  // namespace

namespace {

TEST(ShadowFilter, LayersTintRedGreenBlueOnly) {
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1));
    frame.Start();
    // Two layers: each channel times p.channel × p.filter + p.transmit.
    Texture* top = Plain_Texture({0.5f, 1.0f, 0.25f, 1.0f, 0.0f});
    top->Next = Plain_Texture({1.0f, 0.5f, 0.5f, 0.5f, 0.5f});
    Intersection hit = Hit_Along_Z(sphere);
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Colour colour;
    // The last argument 1 asks for the tint of light passing through. The top layer gives 0.5, 1
    // and 0.25, the second 1, 0.75 and 0.75 (0.5 × 0.5 + 0.5), and the layers multiply. The tint
    // is held in the three colours, so filter ends as 1 and transmit as 0.
    do_texture_map(&colour, top, hit.Point, {0, 0, -1}, &ray, 1.0, &hit, 1);
    EXPECT_COLOUR_NEAR(colour, 0.5 * 1.0, 1.0 * 0.75, 0.25 * 0.75, 1, 0);

    // Caustics (1 + |d|^c) and fading, with the ray inside the interior.
    sphere->Object_Interior = Create_Interior();
    Interior* interior = sphere->Object_Interior;
    interior->Caustics = 2.0f;
    interior->Fade_Distance = 2.0f;
    interior->Fade_Power = 2.0f;
    interior->Fade_Colour = {0.5f, 0.0f, 1.0f, 0.0f, 0.0f};
    Push_Ray_Interior(&ray, interior);
    // White with filter 1 multiplies each channel by 1, so what is left in the colour comes from
    // caustics and fading alone.
    Texture* clear = Plain_Texture({1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    do_texture_map(&colour, clear, hit.Point, {0, 0, -1}, &ray, 1.0, &hit, 1);
    const double depth = hit.Depth;  // 4
    const double caustics = 1.0 + 1.0;  // |d| = 1
    // Depth 4 over distance 2 gives 1 / (1 + 4) = 0.2. A channel of the fade colour at 1 is not
    // dimmed, one at 0 takes the full fade and 0.5 lies halfway: red 2 × 0.6 = 1.2, green 0.4,
    // blue 2.
    const double fade = 1.0 / (1.0 + (depth / 2.0) * (depth / 2.0));
    EXPECT_NEAR(colour.Red, caustics * (0.5 + 0.5 * fade), 1e-6);
    EXPECT_NEAR(colour.Green, caustics * fade, 1e-6);
    EXPECT_NEAR(colour.Blue, caustics * 1.0, 1e-6);
    EXPECT_EQ(colour.Filter, 1.0f);
    EXPECT_EQ(colour.Transmit, 0.0f);

    interior->Fade_Power = 1000.0f;  // exponential fading
    do_texture_map(&colour, clear, hit.Point, {0, 0, -1}, &ray, 1.0, &hit, 1);
    EXPECT_NEAR(colour.Green, caustics * std::exp(-depth / 2.0), 1e-6);
    Destroy_Textures(top);
    Destroy_Textures(clear);
}

TEST(TextureKinds, DeeplyNestedPatternsGrowTheWarpNormalList) {
    Scene_Frame frame;
    Sphere* sphere = frame.Add(Make_Sphere({0, 0, 5}, 1));
    frame.Start();
    Texture* texture = Plain_Texture(RED);
    // Each turn wraps the texture in another gradient of one entry, so evaluation goes 150 deep.
    // That passes the list's first 100 entries and doubles it to 200. The variable ends at the
    // outermost gradient, the one to destroy.
    for (int i = 0; i < 150; i++) texture = Gradient_X({{0.0f, texture}});
    Intersection hit = Hit_Along_Z(sphere);
    Ray ray = Ray_From({0, 0, 0}, {0, 0, 1});
    Colour colour;
    do_texture_map(&colour, texture, {0.5, 0, 0}, {0, 0, -1}, &ray, 1.0, &hit, 0);
    EXPECT_COLOUR_NEAR(colour, 1, 0, 0, 0, 0);
    EXPECT_EQ(Warp_Normal_Texture_Capacity, 200);
    EXPECT_EQ(Warp_Normal_Texture_Count, 0);
    Destroy_Textures(texture);
}

}  // namespace

namespace {

// Which textures apply: the plain rule, multi-texture CSG, and a mesh told by
// its table and a blob (the corner weights and the blob's own weights are tested with
// real shape data beside those shapes).
TEST(CollectHitTextures, ByOwnerAndKind) {
    Scene_Frame frame;
    frame.Start();
    Texture* own = Plain_Texture(RED);
    Texture* first = Plain_Texture(BLUE);
    Texture* second = Plain_Texture(BLUE);
    Texture* mesh_textures[2] = {first, second};
    // The mesh and its texture table live on the stack, so the mesh is left out of the clean-up
    // below, and its textures are released one by one.
    Mesh mesh;
    Init_Object_Header(&mesh, &Mesh_Methods);
    mesh.Flags = FLAG_MULTI_TEXTURE;
    mesh.Surface_Texture = own;
    mesh.Textures = mesh_textures;
    mesh.Number_Of_Textures = 2;
    Mesh_Triangle single = {};
    single.Texture_Index[0] = -1;
    Mesh_Triangle second_texture = {};
    second_texture.Texture_Index[0] = 1;
    // A blob of one element without a texture of its own: it takes the
    // blob's.
    Blob* blob = Create_Blob();
    Blob_Component* component = Create_Blob_Component();
    component->Kind = BLOB_SPHERE;
    component->Radius_Squared = component->Strength = 1.0;
    Allocate_Blob_Data(blob, component, 1);
    Build_Blob(blob, 0.5, component, 1);
    blob->Flags |= FLAG_MULTI_TEXTURE;
    blob->Surface_Texture = own;
    Sphere* sphere = Make_Sphere({0, 0, 0}, 1, own);
    sphere->Flags = FLAG_MULTI_TEXTURE;

    struct Case {
        const char* name;
        Object* object;
        Object* owner;
        void* triangle;
        std::vector<Texture*> textures;
    } cases[] = {
        {"mesh triangle whose negative index takes the object's texture", &mesh, nullptr, &single,
         {own}},
        {"mesh triangle with a texture of its own", &mesh, nullptr, &second_texture, {second}},
        {"blob element without its own texture", blob, nullptr, nullptr, {own}},
        {"multi-textured kind without its own collection", sphere, nullptr, nullptr, {}},
        {"owner that is not a texturing CSG", sphere, sphere, nullptr, {}},
    };
    for (const Case& c : cases) {
        Intersection hit;
        hit.Hit_Object = c.object;
        hit.Owning_CSG = c.owner;
        hit.Mesh_Triangle = c.triangle;
        hit.Point = {0, 0, 0};
        const int count = Collect_Hit_Textures(&hit, -1.0);
        // The count has to match before the loop reads the list, as entries past it may be left
        // from an earlier case. With an expected count of 0 the loop checks nothing more.
        ASSERT_EQ(count, static_cast<int>(c.textures.size())) << c.name;
        for (int i = 0; i < count; i++) EXPECT_EQ(Texture_List[i], c.textures[i]) << c.name << " " << i;
        if (count == 1) {
            EXPECT_EQ(Weight_List[0], 1.0) << c.name;
        }
    }
    // A textured child of a multi-texture CSG takes the plain rule.
    CSG* csg = Create_CSG_Union();
    Intersection hit;
    hit.Hit_Object = sphere;
    hit.Owning_CSG = csg;
    ASSERT_EQ(Collect_Hit_Textures(&hit, -1.0), 1);
    EXPECT_EQ(Texture_List[0], own);
    // The union has no children: the sphere was tied to it only through the hit's owner, so it
    // outlives this call and is destroyed on its own.
    Destroy_Object_List(csg);
    // The mesh, the blob and the sphere share one texture. It is taken off the sphere and the blob
    // before they go, so that it is released just once, below.
    sphere->Surface_Texture = nullptr;
    Destroy_Object_List(sphere);
    blob->Surface_Texture = nullptr;
    Destroy_Object_List(blob);
    Destroy_Textures(own);
    Destroy_Textures(first);
    Destroy_Textures(second);
}

}  // namespace
