// Placeholder bodies of the texture operations that pattern evaluation, the
// pattern fields, the geometry core and the engine's option set-up call
// before colours, pigments, textures, images, density files and interiors
// are built. Each does the least that keeps ownership sound: copies share or
// count, destroys free what the placeholder copies made; lookups give
// nothing. Replaced by the real units (colour, pigment, texture, image,
// density, interior).
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/density.h"
#include "texture/image.h"
#include "texture/interior.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"

// Lookups ---------------------------------------------------------------------

double Image_Pattern(const Vector*, const TPattern*) { return 0.0; }

double Density_File_Pattern(const Vector*, const TPattern*) { return 0.0; }

// A plain pigment's colour; black for every other kind.
int Compute_Pigment(Colour* result, const Pigment* pigment, const Vector*, const Intersection*) {
    if (pigment != nullptr && pigment->Type == PLAIN_PATTERN) {
        *result = pigment->Colour_Value;
    } else {
        *result = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    }
    return 1;
}

// Shared records --------------------------------------------------------------

Blend_Map* Copy_Blend_Map(Blend_Map* map) {
    if (map != nullptr && map->Users >= 0) map->Users++;
    return map;
}

// Frees the entry array and the map; entry payloads are not destroyed.
void Destroy_Blend_Map(Blend_Map* map) {
    if (map == nullptr || --map->Users != 0) return;
    if (map->Entries != nullptr) VYR_FREE(map->Entries);
    VYR_FREE(map);
}

Image* Copy_Image(Image* image) {
    if (image != nullptr) image->References++;
    return image;
}

// Frees the record only; pixel rows are not freed.
void Destroy_Image(Image* image) {
    if (image == nullptr || --image->References != 0) return;
    VYR_FREE(image);
}

Density_File* Copy_Density_File(const Density_File* density_file) {
    if (density_file == nullptr) return nullptr;
    Density_File* copy =
        static_cast<Density_File*>(VYR_MALLOC(sizeof(Density_File), "density file"));
    *copy = *density_file;
    if (copy->Data != nullptr) copy->Data->References++;
    return copy;
}

// Frees the handle, and the volume record (not its samples) with its last handle.
void Destroy_Density_File(Density_File* density_file) {
    if (density_file == nullptr) return;
    if (density_file->Data != nullptr && --density_file->Data->References == 0) {
        VYR_FREE(density_file->Data);
    }
    VYR_FREE(density_file);
}

// Pigments --------------------------------------------------------------------

// The built-in colour maps do not exist yet.
void Initialize_Default_Colour_Maps() {}

Pigment* Copy_Pigment(const Pigment* pigment) {
    if (pigment == nullptr) return nullptr;
    Pigment* copy = static_cast<Pigment*>(VYR_MALLOC(sizeof(Pigment), "pigment"));
    *copy = *pigment;
    Copy_TPat_Fields(copy, pigment);
    copy->Next = Copy_Pigment(static_cast<const Pigment*>(pigment->Next));
    return copy;
}

void Destroy_Pigment(Pigment* pigment) {
    if (pigment == nullptr) return;
    Destroy_Pigment(static_cast<Pigment*>(pigment->Next));
    Destroy_TPat_Fields(pigment);
    VYR_FREE(pigment);
}

// Textures and interiors ------------------------------------------------------

// Shares the list: the copy is the list itself with one more user.
Texture* Copy_Textures(Texture* textures) {
    if (textures != nullptr) textures->References++;
    return textures;
}

// At the last user frees each layer with its pigment, normal and finish.
void Destroy_Textures(Texture* textures) {
    if (textures == nullptr || --textures->References > 0) return;
    while (textures != nullptr) {
        Texture* next = static_cast<Texture*>(textures->Next);
        Destroy_TPat_Fields(textures);
        Destroy_Pigment(textures->Pigment);
        if (textures->Tnormal != nullptr) {
            Destroy_TPat_Fields(textures->Tnormal);
            VYR_FREE(textures->Tnormal);
        }
        if (textures->Finish != nullptr) VYR_FREE(textures->Finish);
        VYR_FREE(textures);
        textures = next;
    }
}

void Transform_Textures(Texture*, const Transform*) {}

// Shares the interior: the copy is the record itself with one more user.
Interior* Copy_Interior(Interior* interior) {
    if (interior != nullptr) interior->References++;
    return interior;
}

// At the last user frees the record; media do not exist yet.
void Destroy_Interior(Interior* interior) {
    if (interior == nullptr || --interior->References != 0) return;
    VYR_FREE(interior);
}

void Transform_Interior(Interior*, const Transform*) {}
