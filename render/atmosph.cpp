// The atmosphere records (fog, rainbow, sky sphere), their life cycle, the
// atmosphere's frame hooks and the colour of rays that leave the scene.
// Owns no globals.
#include "render/atmosph.h"

#include <cmath>

#include "geometry/matrices.h"
#include "parser/parse.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"
#include "texture/warps.h"

// Records ------------------------------------------------------------------------

Fog* Create_Fog() {
    Fog* fog = static_cast<Fog*>(VYR_MALLOC(sizeof(Fog), "fog"));
    fog->fog_type = CONSTANT_FOG;
    fog->distance = 0.0;
    fog->fog_alt = 0.0;
    fog->fog_offset = 0.0;
    fog->colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    fog->up = Vector{0.0, 1.0, 0.0};
    fog->turbulence = nullptr;
    fog->turb_depth = 0.5f;
    fog->next = nullptr;
    return fog;
}

Fog* Copy_Fog(const Fog* fog) {
    Fog* copy = Create_Fog();
    *copy = *fog;
    copy->turbulence = static_cast<Turbulence_Warp*>(Copy_Warps(fog->turbulence));
    return copy;
}

void Destroy_Fog(Fog* fog) {
    if (fog == nullptr) return;
    Destroy_Warps(fog->turbulence);
    VYR_FREE(fog);
}

Rainbow* Create_Rainbow() {
    Rainbow* rainbow = static_cast<Rainbow*>(VYR_MALLOC(sizeof(Rainbow), "rainbow"));
    rainbow->distance = 1.0e7;
    rainbow->jitter = 0.0;
    rainbow->angle = 0.0;
    rainbow->width = 0.0;
    rainbow->arc_angle = 180.0;
    rainbow->falloff_angle = 180.0;
    rainbow->falloff_width = 0.0;
    rainbow->antisolar = Vector{0.0, 0.0, 0.0};
    rainbow->up = Vector{0.0, 1.0, 0.0};
    rainbow->right = Vector{1.0, 0.0, 0.0};
    rainbow->colour_map = nullptr;
    rainbow->next = nullptr;
    return rainbow;
}

Rainbow* Copy_Rainbow(const Rainbow* rainbow) {
    Rainbow* copy = Create_Rainbow();
    *copy = *rainbow;
    copy->colour_map = Copy_Pigment(rainbow->colour_map);
    return copy;
}

void Destroy_Rainbow(Rainbow* rainbow) {
    if (rainbow == nullptr) return;
    Destroy_Pigment(rainbow->colour_map);
    VYR_FREE(rainbow);
}

Skysphere* Create_Skysphere() {
    Skysphere* skysphere = static_cast<Skysphere*>(VYR_MALLOC(sizeof(Skysphere), "skysphere"));
    skysphere->count = 0;
    skysphere->pigments = nullptr;
    skysphere->trans = New_Transform();
    return skysphere;
}

Skysphere* Copy_Skysphere(const Skysphere* skysphere) {
    Skysphere* copy = static_cast<Skysphere*>(VYR_MALLOC(sizeof(Skysphere), "skysphere"));
    copy->count = skysphere->count;
    copy->pigments = nullptr;
    copy->trans = Clone_Transform(skysphere->trans);
    if (skysphere->count > 0) {
        copy->pigments = static_cast<Pigment**>(
            VYR_MALLOC(skysphere->count * static_cast<int>(sizeof(Pigment*)), "skysphere pigment"));
        for (int i = 0; i < skysphere->count; i++) copy->pigments[i] = Copy_Pigment(skysphere->pigments[i]);
    }
    return copy;
}

void Destroy_Skysphere(Skysphere* skysphere) {
    if (skysphere == nullptr) return;
    for (int i = 0; i < skysphere->count; i++) Destroy_Pigment(skysphere->pigments[i]);
    if (skysphere->pigments != nullptr) VYR_FREE(skysphere->pigments);
    Free_Transform(skysphere->trans);
    VYR_FREE(skysphere);
}

void Transform_Skysphere(Skysphere* skysphere, const Transform* trans) {
    if (skysphere->trans == nullptr) skysphere->trans = New_Transform();
    Combine_Transforms(skysphere->trans, trans);
}

void Translate_Skysphere(Skysphere* skysphere, const Vector& vector) {
    Transform trans;
    Translation_Transform(&trans, vector);
    Transform_Skysphere(skysphere, &trans);
}

void Rotate_Skysphere(Skysphere* skysphere, const Vector& degrees) {
    Transform trans;
    Rotation_Transform(&trans, degrees);
    Transform_Skysphere(skysphere, &trans);
}

void Scale_Skysphere(Skysphere* skysphere, const Vector& vector) {
    Transform trans;
    Scaling_Transform(&trans, vector);
    Transform_Skysphere(skysphere, &trans);
}

// Frame hooks and escaping rays ------------------------------------------------------

void Atmosphere_Frame_Start() {}
void Atmosphere_Frame_End() {}

void Shade_Escaping_Ray(const Ray* ray, Colour* colour) {
    if ((Current_Options.Option_Flags & OUTPUT_ALPHA) && !Reflection_Ray_Flag && Radiosity_Level <= 1) {
        *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    const Colour& background = Parsed_Scene.Background_Colour;
    *colour = Colour{background.Red, background.Green, background.Blue, 0.0f, 1.0f};
    const Skysphere* sky = Parsed_Scene.Skysphere;
    if (sky == nullptr || sky->pigments == nullptr) return;

    Vector p = ray->Direction;
    if (sky->trans != nullptr) Inverse_Transform_Point(p, ray->Direction, sky->trans);
    // Layers from the front (the last listed) back: each shows through the
    // filter and transmit of those in front of it.
    float sums[3] = {0.0f, 0.0f, 0.0f};
    float products[3] = {1.0f, 1.0f, 1.0f};
    float filter = 1.0f, transmit = 1.0f;
    double coverage = 1.0;
    for (int i = sky->count - 1; i >= 0; i--) {
        Colour c;
        Compute_Pigment(&c, sky->pigments[i], &p, nullptr);
        const float w = static_cast<float>(coverage * (1.0 - c.Filter - c.Transmit));
        for (int k = 0; k < 3; k++) {
            sums[k] += w * c[k];
            products[k] *= c[k];
        }
        filter *= c.Filter;
        transmit *= c.Transmit;
        coverage = std::fabs(filter) + std::fabs(transmit);
    }
    for (int k = 0; k < 3; k++) (*colour)[k] = background[k] * (filter * products[k] + transmit) + sums[k];
    colour->Filter = 0.0f;
    colour->Transmit = transmit;
}
