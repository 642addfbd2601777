// Textures and finishes: texture lists (layers chained top first) with
// their reference count, deep copy, destruction, transforms, post-parse
// pass and opacity test, and the finish record with its defaults. No
// globals.
#include "texture/texture.h"

#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/image.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"

namespace {

// Next is declared as a plain TPattern pointer in the shared header, so the downcast holds only
// because a texture's Next is always linked to another Texture.
inline Texture* Next_Layer(const Texture* layer) { return static_cast<Texture*>(layer->Next); }

// The texture of a texture-map entry, or none for an entry without one and
// for a map of another kind.
inline Texture* Entry_Texture(const Blend_Map* map, int i) {
    // Vals is a union, so its Texture member may be read only when Map_Type says the entries hold
    // textures. The map itself must not be null.
    return map->Map_Type == TEXTURE_MAP ? map->Entries[i].Vals.Texture : nullptr;
}

// Destroys every texture chained after first through the material links,
// each detached from the chain before it goes, so that none is reached
// twice.
void Destroy_Material_Chain(Texture* first) {
    // Destroy_Textures calls back into this function for each material. With the links cleared,
    // that inner call finds an empty chain and stops. The first texture is left for the caller to
    // free.
    Texture* material = first->Next_Material;
    first->Next_Material = nullptr;
    while (material != nullptr) {
        Texture* next = material->Next_Material;
        material->Next_Material = nullptr;
        Destroy_Textures(material);
        material = next;
    }
}

}  // namespace

// Textures --------------------------------------------------------------------

Texture* Create_Texture() {
    Texture* texture = static_cast<Texture*>(VYR_MALLOC(sizeof(Texture), "texture"));
    // Type is one of the header fields this call initialises, so the plain kind is set after it.
    Init_TPat_Fields(texture);
    texture->Type = PLAIN_PATTERN;
    texture->Next_Material = nullptr;
    texture->Pigment = nullptr;
    texture->Tnormal = nullptr;
    texture->Finish = nullptr;
    texture->Materials = nullptr;
    texture->Material_Count = 0;
    return texture;
}

Texture* Reference_Textures(Texture* textures) {
    // Only the first layer's count is raised, and Destroy_Textures tests only that one, so a list
    // must be shared and released through its first layer.
    if (textures != nullptr) textures->References++;
    return textures;
}

Texture* Copy_Textures(Texture* textures) {
    Texture* first = nullptr;
    Texture* last = nullptr;
    for (const Texture* layer = textures; layer != nullptr; layer = Next_Layer(layer)) {
        Texture* copy = Create_Texture();
        Copy_TPat_Fields(copy, layer);
        // The copy must not stay chained to the source's layers or inherit its user count. The
        // real link is made at the end of the loop.
        copy->Next = nullptr;
        copy->References = 1;
        if (layer->Type == PLAIN_PATTERN) {
            copy->Pigment = Copy_Pigment(layer->Pigment);
            copy->Tnormal = Copy_Tnormal(layer->Tnormal);
            copy->Finish = Copy_Finish(layer->Finish);
        } else if (layer->Type == BITMAP_PATTERN) {
            Texture* last_material = nullptr;
            for (Texture* material = layer->Materials; material != nullptr;
                 material = material->Next_Material) {
                // This copies one material with its layers but not its Next_Material link, so the
                // chain is rebuilt here in order: A, B, C becomes A', B', C', headed by
                // copy->Materials.
                Texture* material_copy = Copy_Textures(material);
                if (last_material == nullptr) {
                    copy->Materials = material_copy;
                } else {
                    last_material->Next_Material = material_copy;
                }
                last_material = material_copy;
            }
            copy->Material_Count = layer->Material_Count;
        }
        // Appending at the tail keeps the layers in their order, top first.
        if (last == nullptr) {
            first = copy;
        } else {
            last->Next = copy;
        }
        last = copy;
    }
    return first;
}

void Destroy_Textures(Texture* textures) {
    // With two users the first call lowers the count to 1 and returns; the second reaches 0 and
    // destroys the whole list, whatever counts the lower layers hold.
    if (textures == nullptr || --textures->References > 0) return;
    Texture* layer = textures;
    while (layer != nullptr) {
        Texture* next = Next_Layer(layer);
        Destroy_Material_Chain(layer);
        Destroy_TPat_Fields(layer);
        // Type is read after Destroy_TPat_Fields, so that function must leave it intact for the
        // right payload to be released.
        if (layer->Type == PLAIN_PATTERN) {
            Destroy_Pigment(layer->Pigment);
            Destroy_Tnormal(layer->Tnormal);
            if (layer->Finish != nullptr) VYR_FREE(layer->Finish);
        } else if (layer->Type == BITMAP_PATTERN) {
            // Dropping the last user of the first material also destroys the others, because
            // Destroy_Material_Chain walks on from it.
            Destroy_Textures(layer->Materials);
        }
        VYR_FREE(layer);
        layer = next;
    }
}

void Transform_Textures(Texture* textures, const Transform* trans) {
    for (Texture* layer = textures; layer != nullptr; layer = Next_Layer(layer)) {
        // A plain layer's look comes from its pigment and normal, so they take the transform. For
        // other kinds the layer's own pattern takes it, and the textures in its map or material
        // list are not visited.
        if (layer->Type == PLAIN_PATTERN) {
            Transform_TPat(layer->Pigment, trans);
            Transform_TPat(layer->Tnormal, trans);
        } else {
            Transform_TPat(layer, trans);
        }
    }
}

void Post_Textures(Texture* textures) {
    for (Texture* layer = textures; layer != nullptr; layer = Next_Layer(layer)) {
        if (layer->Flags & POST_DONE) continue;
        // This is either 0 or 0x8, so OR-ing it into a normal or an entry can set the bit but
        // never clear it.
        const unsigned short no_bump_scale = layer->Flags & NO_BUMP_SCALE;
        if (layer->Type == PLAIN_PATTERN) {
            if (layer->Tnormal != nullptr) layer->Tnormal->Flags |= no_bump_scale;
            Post_Pigment(layer->Pigment);
            Post_Tnormal(layer->Tnormal);
        } else if (layer->Type == BITMAP_PATTERN) {
            for (Texture* material = layer->Materials; material != nullptr;
                 material = material->Next_Material) {
                Post_Textures(material);
            }
        }

        const Blend_Map* map = layer->Blend_Map;
        if (map == nullptr) {
            if (layer->Type == AVERAGE_PATTERN) Error("No texture map in averaged texture.");
            continue;
        }
        for (int i = 0; i < map->Number_Of_Entries; i++) {
            // An entry may hold no texture ("tiles" with a single tile).
            Texture* texture = Entry_Texture(map, i);
            if (texture == nullptr) continue;
            // The flag goes in before the recursive call, so that it reaches the normals of plain
            // layers however deeply maps are nested.
            texture->Flags |= no_bump_scale;
            Post_Textures(texture);
        }
    }
}

int Test_Opacity(Texture* textures) {
    // An empty list gives 0. Layers that are neither plain nor material maps leave the result as
    // it stands.
    int opaque = 0;
    for (const Texture* layer = textures; layer != nullptr; layer = Next_Layer(layer)) {
        if (layer->Type == PLAIN_PATTERN) {
            const Pigment* pigment = layer->Pigment;
            if (pigment == nullptr) continue;
            // Type_Data is a union, so Image is read only for a bitmap pigment. One without an
            // image falls through to the flag test.
            const Image* image =
                pigment->Type == BITMAP_PATTERN ? pigment->Type_Data.Image : nullptr;
            if (image != nullptr) {
                if (!image->Once_Flag) opaque = Is_Image_Opaque(image);
            } else if ((pigment->Flags & HAS_FILTER) == 0) {
                opaque = 1;
            }
        } else if (layer->Type == BITMAP_PATTERN) {
            const Image* image = layer->Type_Data.Image;
            if (image != nullptr && image->Once_Flag) continue;
            if (layer->Materials == nullptr) {
                opaque = 1;
                continue;
            }
            bool all_opaque = true;
            for (Texture* material = layer->Materials; material != nullptr && all_opaque;
                 material = material->Next_Material) {
                // The layer counts only if every material is opaque. For results 1, 0, 1 the loop
                // stops after the second and the layer adds nothing.
                all_opaque = Test_Opacity(material) == 1;
            }
            if (all_opaque) opaque = 1;
        }
    }
    return opaque;
}

// Finishes --------------------------------------------------------------------

Finish* Create_Finish() {
    Finish* finish = static_cast<Finish*>(VYR_MALLOC(sizeof(Finish), "finish"));
    // Every field of Finish gets its value here, so a field added to the record needs a default
    // here too.
    finish->Diffuse = 0.6f;
    finish->Brilliance = 1.0f;
    finish->Specular = 0.0f;
    // The reciprocal is stored: 1 / 0.05 = 20.
    finish->Roughness = 20.0f;  // roughness 0.05
    finish->Phong = 0.0f;
    finish->Phong_Size = 40.0f;
    finish->Irid = 0.0f;
    finish->Irid_Film_Thickness = 0.0f;
    finish->Irid_Turbulence = 0.0f;
    // A negative value marks caustics and IOR as not given, which keeps a given 0 distinct.
    finish->Temp_Caustics = -1.0f;
    finish->Temp_IOR = -1.0f;
    finish->Temp_Dispersion = 1.0f;
    finish->Temp_Refract = 1.0f;
    finish->Reflect_Exp = 1.0f;
    finish->Crand = 0.0f;
    finish->Metallic = 0.0f;
    finish->Ambient = RGB_Colour{0.1f, 0.1f, 0.1f};
    finish->Reflection_Max = RGB_Colour{0.0f, 0.0f, 0.0f};
    finish->Reflection_Min = RGB_Colour{0.0f, 0.0f, 0.0f};
    finish->Reflection_Falloff = 1.0f;
    finish->Reflection_Type = 0;
    finish->Reflect_Metallic = 0.0f;
    finish->Conserve_Energy = 0;
    return finish;
}

Finish* Copy_Finish(const Finish* finish) {
    if (finish == nullptr) return nullptr;
    // Finish holds only numbers, so plain assignment makes an independent copy. An owned pointer
    // added to it would need its own copy here and its own release in Destroy_Textures.
    Finish* copy = static_cast<Finish*>(VYR_MALLOC(sizeof(Finish), "finish"));
    *copy = *finish;
    return copy;
}
