// Interiors and materials: what lies inside a solid (refraction,
// dispersion, caustics, fading, media) and the bundle of texture, interior
// texture and interior a scene can declare together. No globals.
#include "texture/interior.h"

#include "render/media.h"
#include "shell/vyr_mem.h"
#include "texture/texture.h"

// Interiors -------------------------------------------------------------------

Interior* Create_Interior() {
    Interior* interior = static_cast<Interior*>(VYR_MALLOC(sizeof(Interior), "interior"));
    interior->References = 1;
    interior->Hollow = 0;
    interior->Dispersion_Samples = 7;
    interior->IOR = 0.0f;
    interior->Dispersion = 1.0f;
    interior->Caustics = 0.0f;
    interior->Old_Refract = 1.0f;
    interior->Fade_Distance = 0.0f;
    interior->Fade_Power = 0.0f;
    interior->Fade_Colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    interior->Media = nullptr;
    return interior;
}

Interior* Copy_Interior(Interior* interior) {
    if (interior == nullptr) return nullptr;
    Interior* copy = static_cast<Interior*>(VYR_MALLOC(sizeof(Interior), "interior"));
    *copy = *interior;
    // The structure assignment also copied the source's user count. Left at 3, say, the copy would
    // need three Destroy_Interior calls before it was freed.
    copy->References = 1;
    // After the assignment both records point at the same media. Destroy_Interior destroys the
    // media along with its record, so sharing it would destroy it twice.
    copy->Media = Copy_Media(interior->Media);
    return copy;
}

// Shares the record instead of duplicating it, so each call needs its own Destroy_Interior.
void Reference_Interior(Interior* interior) {
    if (interior != nullptr) interior->References++;
}

void Destroy_Interior(Interior* interior) {
    // The null test comes first, so the count is touched only on a real record. With two users,
    // the first call leaves 1 and returns, and the second reaches 0 and goes on to free.
    if (interior == nullptr || --interior->References != 0) return;
    Destroy_Media(interior->Media);
    VYR_FREE(interior);
}

// Changes the record in place, so every user sharing it sees the moved media.
void Transform_Interior(Interior* interior, const Transform* trans) {
    if (interior != nullptr && interior->Media != nullptr) Transform_Media(interior->Media, trans);
}

Interior* Post_Interior(Interior* interior) { return interior; }

// Materials -------------------------------------------------------------------

Material* Create_Material() {
    Material* material = static_cast<Material*>(VYR_MALLOC(sizeof(Material), "material"));
    material->Texture = nullptr;
    material->Interior = nullptr;
    material->Interior_Texture = nullptr;
    return material;
}

Material* Copy_Material(const Material* material) {
    if (material == nullptr) return nullptr;
    Material* copy = Create_Material();
    copy->Texture = Copy_Textures(material->Texture);
    // A separate interior rather than another user of the old one, so transforming the copy's
    // media leaves the source material alone.
    copy->Interior = Copy_Interior(material->Interior);
    copy->Interior_Texture = Copy_Textures(material->Interior_Texture);
    return copy;
}

// A material has no user count here and goes at the first call, while its interior survives if
// other users still hold it.
void Destroy_Material(Material* material) {
    if (material == nullptr) return;
    Destroy_Textures(material->Texture);
    Destroy_Textures(material->Interior_Texture);
    Destroy_Interior(material->Interior);
    VYR_FREE(material);
}
