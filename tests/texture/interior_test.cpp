// Interiors and materials: creation values, users, copies (which own their
// media) and the deep copy and destruction of materials.
#include "texture/interior.h"

#include <gtest/gtest.h>

#include "geometry/matrices.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;

// A new interior starts with one user, its creator, so the single Destroy_Interior at the end is
// the matching release. Post_Interior hands back the pointer it was given, not a replacement
// record.
TEST(Interiors, CreationValues) {
    Interior* interior = Create_Interior();
    EXPECT_EQ(interior->References, 1);
    EXPECT_EQ(interior->Hollow, 0);
    EXPECT_EQ(interior->Dispersion_Samples, 7);
    EXPECT_EQ(interior->IOR, 0.0f);
    EXPECT_EQ(interior->Dispersion, 1.0f);
    EXPECT_EQ(interior->Caustics, 0.0f);
    EXPECT_EQ(interior->Old_Refract, 1.0f);
    EXPECT_EQ(interior->Fade_Distance + interior->Fade_Power, 0.0f);
    EXPECT_EQ(interior->Fade_Colour.Red + interior->Fade_Colour.Transmit, 0.0f);
    EXPECT_EQ(interior->Media, nullptr);
    EXPECT_EQ(Post_Interior(interior), interior);
    Destroy_Interior(interior);
}

TEST(Interiors, UsersCopiesAndTransforms) {
    Memory_Mark mark;
    Interior* interior = Create_Interior();
    interior->IOR = 1.33f;
    interior->Fade_Colour.Green = 0.5f;
    Reference_Interior(interior);
    // The creator and the added reference make two users, so this call only lowers the count from
    // 2 to 1. The record must stay readable, which the next two checks rely on.
    Destroy_Interior(interior);
    EXPECT_EQ(interior->References, 1) << "two users less one leaves one";
    EXPECT_EQ(interior->IOR, 1.33f);

    Reference_Interior(interior);
    Reference_Interior(interior);
    // The source has three users here (1 left plus 2 added), yet the copy starts at 1: the count
    // belongs to the record and is not copied with the values.
    Interior* copy = Copy_Interior(interior);
    EXPECT_NE(copy, interior);
    EXPECT_EQ(copy->References, 1);
    EXPECT_EQ(copy->IOR, 1.33f);
    EXPECT_EQ(copy->Fade_Colour.Green, 0.5f);
    EXPECT_EQ(copy->Media, nullptr);
    Destroy_Interior(copy);

    Transform scaling;
    Scaling_Transform(&scaling, Vector{2.0, 2.0, 2.0});
    Transform_Interior(interior, &scaling);
    EXPECT_EQ(interior->IOR, 1.33f);
    // Three releases match the three users. One fewer would leave the record allocated and fail
    // the balance check below.
    for (int i = 0; i < 3; i++) Destroy_Interior(interior);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();

    EXPECT_EQ(Copy_Interior(nullptr), nullptr);
    Reference_Interior(nullptr);
    Destroy_Interior(nullptr);
    Transform_Interior(nullptr, &scaling);
}

TEST(Materials, DeepCopiesAndDestruction) {
    Memory_Mark mark;
    Material* material = Create_Material();
    EXPECT_EQ(material->Texture, nullptr);
    EXPECT_EQ(material->Interior, nullptr);
    EXPECT_EQ(material->Interior_Texture, nullptr);
    material->Texture = Create_Texture();
    material->Texture->Pigment = Create_Pigment();
    material->Interior_Texture = Create_Texture();

    // Changing nothing but Interior between the two copies shows both cases: a null interior stays
    // null, and a present one gets a record of its own.
    Material* copy = Copy_Material(material);
    EXPECT_NE(copy->Texture, material->Texture);
    EXPECT_NE(copy->Texture->Pigment, material->Texture->Pigment);
    EXPECT_NE(copy->Interior_Texture, material->Interior_Texture);
    EXPECT_EQ(copy->Interior, nullptr) << "no interior gives no interior";
    Destroy_Material(copy);

    material->Interior = Create_Interior();
    copy = Copy_Material(material);
    EXPECT_NE(copy->Interior, material->Interior);
    EXPECT_EQ(copy->Interior->References, 1);
    // The copy goes first and the original after it, so anything the two shared without counting
    // it would be released twice here.
    Destroy_Material(copy);
    Destroy_Material(material);
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
    EXPECT_EQ(Copy_Material(nullptr), nullptr);
    Destroy_Material(nullptr);
}
