// Textures and finishes: the finish defaults, users and deep copies of
// texture lists with their materials, destruction balanced under the
// allocator's count, transforms, the post-parse pass and the opacity test.
#include "texture/texture.h"

#include <gtest/gtest.h>

#include <cstring>

#include "texture/colour.h"
#include "texture/image.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/warps.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;
using texture_test::Render_Fatal_Text;

namespace {

// Opaque unless a transmit value is passed. The HAS_FILTER bit is not set here; it appears when
// Post_Pigment runs on the result.
Pigment* Plain_Pigment(float transmit = 0.0f) {
    Pigment* pigment = Create_Pigment();
    pigment->Type = PLAIN_PATTERN;
    pigment->Colour_Value = Colour{0.5f, 0.5f, 0.5f, 0.0f, transmit};
    return pigment;
}

// A plain layer with a pigment, a bumps normal and a finish.
Texture* Plain_Layer(float transmit = 0.0f) {
    // Create_Texture starts the layer as plain with null members, so each part is attached here,
    // and from then on it is destroyed with the layer.
    Texture* layer = Create_Texture();
    layer->Pigment = Plain_Pigment(transmit);
    layer->Tnormal = Create_Tnormal();
    layer->Tnormal->Type = BUMPS_PATTERN;
    layer->Finish = Create_Finish();
    return layer;
}

Blend_Map* Texture_Map(std::initializer_list<Texture*> textures) {
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = TEXTURE_MAP;
    map->Number_Of_Entries = static_cast<int16_t>(textures.size());
    // An empty list gives a map that exists but has no entry array, the state the averaging test
    // needs.
    if (textures.size() == 0) return map;
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(textures.size()));
    int i = 0;
    for (Texture* texture : textures) {
        // The values are simply 0, 1, 2 and so on, enough to keep the entries in ascending order.
        map->Entries[i].Value = static_cast<float>(i);
        map->Entries[i++].Vals.Texture = texture;
    }
    return map;
}

// A material-map layer over a 1x1 picture with the given materials.
Texture* Material_Map_Layer(std::initializer_list<Texture*> materials) {
    // Links the materials through Next_Material, not through Next, which chains layers. The layer
    // takes over the picture as well as the materials, and Material_Count is kept in step with the
    // chain.
    Texture* layer = Create_Texture();
    layer->Type = BITMAP_PATTERN;
    layer->Type_Data.Image = texture_test::RGB_Picture(1, 1, {{0, 0, 0, 0}}, false);
    Texture* last = nullptr;
    for (Texture* material : materials) {
        // The first material becomes the head of the chain, and later ones are appended, so the
        // order of the argument list is preserved.
        if (last == nullptr) {
            layer->Materials = material;
        } else {
            last->Next_Material = material;
        }
        last = material;
        layer->Material_Count++;
    }
    return layer;
}

// Has neither a blend map nor a pigment, which is enough for the opacity test but would not do for
// a full evaluation.
Texture* Patterned_Layer() {
    Texture* layer = Create_Texture();
    layer->Type = BOZO_PATTERN;
    return layer;
}

// Next is declared with the pattern base type, hence the cast back to Texture.
Texture* Next_Layer(const Texture* layer) { return static_cast<Texture*>(layer->Next); }

}  // namespace

// Finishes --------------------------------------------------------------------

TEST(Finishes, DefaultsAndCopies) {
    Finish* finish = Create_Finish();
    EXPECT_EQ(finish->Diffuse, 0.6f);
    EXPECT_EQ(finish->Brilliance, 1.0f);
    EXPECT_EQ(finish->Specular, 0.0f);
    EXPECT_EQ(finish->Roughness, 20.0f);
    EXPECT_EQ(finish->Phong, 0.0f);
    EXPECT_EQ(finish->Phong_Size, 40.0f);
    EXPECT_EQ(finish->Irid + finish->Irid_Film_Thickness + finish->Irid_Turbulence, 0.0f);
    EXPECT_EQ(finish->Temp_Caustics, -1.0f);
    EXPECT_EQ(finish->Temp_IOR, -1.0f);
    EXPECT_EQ(finish->Temp_Dispersion, 1.0f);
    EXPECT_EQ(finish->Temp_Refract, 1.0f);
    EXPECT_EQ(finish->Reflect_Exp, 1.0f);
    EXPECT_EQ(finish->Crand + finish->Metallic + finish->Reflect_Metallic, 0.0f);
    EXPECT_EQ(finish->Ambient.Red, 0.1f);
    EXPECT_EQ(finish->Ambient.Green, 0.1f);
    EXPECT_EQ(finish->Ambient.Blue, 0.1f);
    EXPECT_EQ(finish->Reflection_Max.Red + finish->Reflection_Min.Blue, 0.0f);
    EXPECT_EQ(finish->Reflection_Falloff, 1.0f);
    EXPECT_EQ(finish->Reflection_Type, 0);
    EXPECT_EQ(finish->Conserve_Energy, 0);

    // Moves one field off its default, so that the copy cannot pass by being a freshly created
    // finish.
    finish->Phong = 0.75f;
    Finish* copy = Copy_Finish(finish);
    EXPECT_NE(copy, finish);
    // Compares the raw bytes, padding included. Copy_Finish therefore has to copy the whole block;
    // assigning field by field could leave the padding different.
    EXPECT_EQ(std::memcmp(copy, finish, sizeof(Finish)), 0);
    EXPECT_EQ(Copy_Finish(nullptr), nullptr);
    // Finishes have no user count and are released directly as single blocks, unlike textures.
    VYR_FREE(finish);
    VYR_FREE(copy);
}

// Users, copies and destruction -----------------------------------------------

TEST(TextureLists, NewLayerIsPlainWithOneUserAndNothingElse) {
    Texture* texture = Create_Texture();
    EXPECT_EQ(texture->Type, PLAIN_PATTERN);
    EXPECT_EQ(texture->Flags, 0);
    // The creator holds the first use, so a single Destroy_Textures call is enough to free a new
    // layer.
    EXPECT_EQ(texture->References, 1);
    EXPECT_EQ(texture->Pigment, nullptr);
    EXPECT_EQ(texture->Tnormal, nullptr);
    EXPECT_EQ(texture->Finish, nullptr);
    EXPECT_EQ(texture->Next, nullptr);
    EXPECT_EQ(texture->Next_Material, nullptr);
    EXPECT_EQ(texture->Materials, nullptr);
    // Destroying a layer whose members are still null has to work, and so do the calls on a null
    // list that follow.
    Destroy_Textures(texture);
    Destroy_Textures(nullptr);
    EXPECT_EQ(Reference_Textures(nullptr), nullptr);
    EXPECT_EQ(Copy_Textures(nullptr), nullptr);
}

// The count on the head stands for the whole list: taking a use raises it, destroying lowers it,
// and the memory goes when the last use is given back.
TEST(TextureLists, TheFirstLayersUsersDecideForTheWholeList) {
    Memory_Mark mark;
    Texture* list = Plain_Layer();
    Texture* second = Plain_Layer();
    list->Next = second;
    // If this 5 were consulted, the second layer would outlive the last destroy call and the
    // memory balance at the end would fail.
    second->References = 5;  // later layers' users are not consulted
    EXPECT_EQ(Reference_Textures(list), list);  // the shapes store what it returns
    EXPECT_EQ(list->References, 2);
    Destroy_Textures(list);
    // Reading the list after Destroy_Textures is valid here because the count was 2. The call just
    // brought it down to 1, and the layers are still intact.
    EXPECT_EQ(list->References, 1);
    EXPECT_EQ(Next_Layer(list), second);
    EXPECT_EQ(second->Pigment->Type, PLAIN_PATTERN);
    Destroy_Textures(list);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}

// Destroying the first texture of a materials list takes every texture
// chained after it, each once.
TEST(TextureLists, MaterialChainsAreDestroyedOnce) {
    Memory_Mark mark;
    Texture* first = Plain_Layer();
    // Makes a chain of four: the head and three more. Longer than two, so that a destroy step that
    // follows just one link would leave memory behind.
    first->Next_Material = Plain_Layer();
    first->Next_Material->Next_Material = Plain_Layer();
    first->Next_Material->Next_Material->Next_Material = Plain_Layer();
    Destroy_Textures(first);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();

    // Now the chain hangs below a layer through Materials. The same mark still serves, since the
    // first part has returned to the starting balance.
    Texture* map = Material_Map_Layer({Plain_Layer(), Plain_Layer(0.5f), Plain_Layer()});
    Destroy_Textures(map);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}

// One list with three kinds of layer covers the different copy rules: a plain layer gets new
// parts, a patterned layer shares its map, and a material layer shares its picture but copies its
// materials.
TEST(TextureLists, DeepCopyKeepsTheLayerOrderAndSharesMapsAndImages) {
    Memory_Mark mark;
    Texture* plain = Plain_Layer();
    // Gives the source a count other than 1, so that the copies can be seen to start with a count
    // of their own.
    plain->References = 3;
    Texture* patterned = Create_Texture();
    patterned->Type = CHECKER_PATTERN;
    patterned->Blend_Map = Texture_Map({Plain_Layer(), Plain_Layer()});
    Texture* materials = Material_Map_Layer({Plain_Layer(), Plain_Layer(0.5f)});
    plain->Next = patterned;
    patterned->Next = materials;

    Texture* copy = Copy_Textures(plain);
    const Texture* source_layers[3] = {plain, patterned, materials};
    const Texture* layer = copy;
    // Walks both lists in parallel. Each copy must be a different object of the same type with one
    // user, and the null check after the loop confirms that there is no fourth layer.
    for (const Texture* source : source_layers) {
        ASSERT_NE(layer, nullptr);
        EXPECT_NE(layer, source);
        EXPECT_EQ(layer->Type, source->Type);
        EXPECT_EQ(layer->References, 1);
        layer = Next_Layer(layer);
    }
    EXPECT_EQ(layer, nullptr);

    // The plain layer owns new pigment, normal and finish.
    EXPECT_NE(copy->Pigment, plain->Pigment);
    // Reads a value as well as comparing pointers, because a new but empty pigment would also be a
    // different object.
    EXPECT_EQ(copy->Pigment->Colour_Value.Red, 0.5f);
    EXPECT_NE(copy->Tnormal, plain->Tnormal);
    EXPECT_EQ(copy->Tnormal->Type, BUMPS_PATTERN);
    EXPECT_NE(copy->Finish, plain->Finish);
    EXPECT_EQ(copy->Finish->Phong_Size, 40.0f);
    // The texture map and the picture are shared.
    const Texture* copied_pattern = Next_Layer(copy);
    EXPECT_EQ(copied_pattern->Blend_Map, patterned->Blend_Map);
    EXPECT_EQ(patterned->Blend_Map->Users, 2);
    const Texture* copied_materials = Next_Layer(copied_pattern);
    EXPECT_EQ(copied_materials->Type_Data.Image, materials->Type_Data.Image);
    // The picture keeps its own count, separate from the users of blend maps, and the copied layer
    // accounts for the second reference.
    EXPECT_EQ(materials->Type_Data.Image->References, 2);
    // The materials are copied and relinked in order.
    EXPECT_EQ(copied_materials->Material_Count, 2);
    const Texture* m1 = copied_materials->Materials;
    ASSERT_NE(m1, nullptr);
    EXPECT_NE(m1, materials->Materials);
    ASSERT_NE(m1->Next_Material, nullptr);
    // The transmit of 0.5 was given to the second material, so finding it here shows that the
    // order survived the copy.
    EXPECT_EQ(m1->Next_Material->Pigment->Colour_Value.Transmit, 0.5f);
    EXPECT_EQ(m1->Next_Material->Next_Material, nullptr);

    Destroy_Textures(copy);
    // The shared map and picture are back to one user each, still held by the source list.
    EXPECT_EQ(patterned->Blend_Map->Users, 1);
    EXPECT_EQ(materials->Type_Data.Image->References, 1);
    // Puts the count back by hand. With 3 still in place, the next call would merely lower it to 2
    // and the list would stay allocated.
    plain->References = 1;
    Destroy_Textures(plain);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}

// Transforms ------------------------------------------------------------------

TEST(TextureLists, TransformsReachPigmentsNormalsAndPatternedLayersOnly) {
    // The list combines a full plain layer, a plain layer without a normal, and a patterned layer
    // with a texture inside its map, so one call from the head shows what a transform touches and
    // what it passes by.
    Texture* plain = Plain_Layer();
    Texture* plain_without_normal = Create_Texture();
    plain_without_normal->Pigment = Plain_Pigment();
    Texture* inner = Plain_Layer();
    Texture* patterned = Create_Texture();
    patterned->Type = BOZO_PATTERN;
    patterned->Blend_Map = Texture_Map({inner});
    plain->Next = plain_without_normal;
    plain_without_normal->Next = patterned;

    Transform translation;
    Translation_Transform(&translation, Vector{1.0, 2.0, 3.0});
    Transform_Textures(plain, &translation);
    Transform_Textures(nullptr, &translation);

    // Sends the origin through the pattern's warps and returns where it lands, which reveals the
    // stored transform without looking inside it.
    auto moved = [](const TPattern* pattern) {
        Vector result;
        Warp_Point(result, Vector{0.0, 0.0, 0.0}, pattern);
        return result;
    };
    // The casts bring pigment, normal and texture pointers to their shared base type, so that one
    // loop can check them. The patterned layer appears as itself because its own pattern is what
    // moves.
    for (const TPattern* pattern : {static_cast<const TPattern*>(plain->Pigment),
                                    static_cast<const TPattern*>(plain->Tnormal),
                                    static_cast<const TPattern*>(plain_without_normal->Pigment),
                                    static_cast<const TPattern*>(patterned)}) {
        ASSERT_NE(pattern->Warps, nullptr);
        EXPECT_EQ(pattern->Warps->Kind, TRANSFORM_WARP);
        // The texture was moved by +3 in z, so the point is carried back by 3 into the pattern's
        // own space: 0 - 3 = -3.
        EXPECT_DOUBLE_EQ(moved(pattern).z, -3.0);
    }
    EXPECT_EQ(plain->Warps, nullptr) << "a plain layer's own pattern stays";
    EXPECT_EQ(inner->Pigment->Warps, nullptr) << "texture-map entries are not visited";
    // Also frees inner, which belongs to the patterned layer's map.
    Destroy_Textures(plain);
}

// Post-processing -------------------------------------------------------------

TEST(PostTextures, AveragesNeedAMapButMayHaveAnEmptyOne) {
    Texture* average = Create_Texture();
    average->Type = AVERAGE_PATTERN;
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Textures(average); }),
              "Rendering Error: No texture map in averaged texture.");
    // The map pointer is now set but the map has no entries. The pass asks whether a map is
    // present, not whether it holds anything.
    average->Blend_Map = Texture_Map({});
    // The text in brackets is what Render_Fatal_Text returns when the callable finishes without a
    // fatal error.
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Textures(average); }), "(no fatal error)");
    Destroy_Textures(average);
}

// A single call on the head must reach the parts of the plain layer, the textures inside the map
// and the materials below the bitmap layer.
TEST(PostTextures, ReachesEveryPigmentNormalAndMapEntry) {
    Texture* inner = Plain_Layer(0.5f);
    Texture* material = Plain_Layer();
    Texture* tiles = Create_Texture();
    tiles->Type = CHECKER_PATTERN;
    // Set on the head and on this layer but not on the materials layer, so the checks can tell a
    // flag that was passed down from one that appears everywhere.
    tiles->Flags = NO_BUMP_SCALE;
    // A map entry may hold no texture ("tiles" with a single tile).
    tiles->Blend_Map = Texture_Map({inner, nullptr});
    Texture* materials = Material_Map_Layer({material});
    Texture* plain = Plain_Layer();
    plain->Flags = NO_BUMP_SCALE;
    plain->Next = tiles;
    tiles->Next = materials;

    Post_Textures(plain);
    EXPECT_TRUE(plain->Pigment->Flags & POST_DONE);
    // The mask keeps just the two bits of interest, and both must be set: the normal was processed
    // and it received the flag of its layer.
    EXPECT_EQ(plain->Tnormal->Flags & (POST_DONE | NO_BUMP_SCALE), POST_DONE | NO_BUMP_SCALE);
    EXPECT_TRUE(inner->Flags & NO_BUMP_SCALE) << "passed on to the map's textures";
    // The inner texture was made with a transmit of 0.5, so this bit shows that its pigment went
    // through the full pass and was not merely marked as done.
    EXPECT_TRUE(inner->Pigment->Flags & HAS_FILTER);
    EXPECT_EQ(inner->Tnormal->Flags & (POST_DONE | NO_BUMP_SCALE), POST_DONE | NO_BUMP_SCALE);
    EXPECT_TRUE(material->Pigment->Flags & POST_DONE);
    // The counterpart to the checks above: the materials layer never had the flag, so its
    // material's normal must not have it either.
    EXPECT_EQ(material->Tnormal->Flags & NO_BUMP_SCALE, 0);

    // A plain layer without a pigment is caught by the pigment pass.
    Texture* bare = Create_Texture();
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Textures(bare); }), "Rendering Error: Missing pigment");
    // A layer marked as done is skipped.
    bare->Flags = POST_DONE;
    // The pigment is still missing, so a second real pass would end in the same fatal error.
    // Silence shows that POST_DONE stopped it first.
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Textures(bare); }), "(no fatal error)");
    Destroy_Textures(bare);
    Destroy_Textures(plain);
}

// Opacity ---------------------------------------------------------------------

TEST(TestOpacity, LayersAndMaterialMaps) {
    // Runs the pigment pass so that HAS_FILTER is settled before Test_Opacity is called, then
    // returns the layer so that the call fits inside the table below.
    auto with_filter = [](Texture* layer) {
        Post_Pigment(layer->Pigment);
        return layer;
    };
    // Varies two things independently: whether the picture appears once or repeats, and the
    // transparency of its single pixel. The pigment pass is not run for these layers.
    auto image_map_layer = [](bool once, int transparency) {
        Texture* layer = Create_Texture();
        layer->Pigment = Create_Pigment();
        layer->Pigment->Type = BITMAP_PATTERN;
        Image* image = texture_test::RGB_Picture(1, 1, {{9, 9, 9, transparency}}, true);
        image->Once_Flag = once ? 1 : 0;
        layer->Pigment->Type_Data.Image = image;
        return layer;
    };
    struct Case {
        const char* what;
        Texture* list;
        int opaque;
    } cases[] = {
        {"opaque plain layer", with_filter(Plain_Layer()), 1},
        {"transmitting plain layer", with_filter(Plain_Layer(0.5f)), 0},
        {"once image map", image_map_layer(true, 0), 0},
        {"repeating opaque image map", image_map_layer(false, 0), 1},
        {"repeating clear image map", image_map_layer(false, 200), 0},
        {"material map without materials", Material_Map_Layer({}), 1},
        {"opaque materials", Material_Map_Layer({with_filter(Plain_Layer())}), 1},
        {"one clear material",
         Material_Map_Layer({with_filter(Plain_Layer()), with_filter(Plain_Layer(0.5f))}), 0},
        {"patterned layer", Patterned_Layer(), 0},
    };
    // The once image map gives 0 although its pixel has transparency 0, so the flag alone is
    // enough. One clear material makes a whole material map count as not opaque, while an empty
    // material list counts as opaque. Each list is destroyed right after its check.
    for (const Case& c : cases) {
        EXPECT_EQ(Test_Opacity(c.list), c.opaque) << c.what;
        Destroy_Textures(c.list);
    }

    // Once material map: unchanged.
    Texture* once = Material_Map_Layer({with_filter(Plain_Layer())});
    once->Type_Data.Image->Once_Flag = 1;
    // The table above gives 1 for the same material under a repeating picture. Here the layer
    // leaves the result at its starting value of 0.
    EXPECT_EQ(Test_Opacity(once), 0);
    Destroy_Textures(once);

    // A transparent layer over an opaque one is opaque: transparent layers
    // leave the result as it is.
    Texture* over = with_filter(Plain_Layer(0.5f));
    over->Next = with_filter(Plain_Layer());
    // The first layer leaves the starting 0 alone and the second raises it to 1, so the search
    // must go on past a transparent layer.
    EXPECT_EQ(Test_Opacity(over), 1);
    Destroy_Textures(over);
}
