// The atmosphere records (fog, rainbow, sky sphere), their life cycle, the
// atmosphere's frame hooks, the colour of rays that leave the scene and the
// rainbows, atmospheric media and fogs along a ray segment.
// Owns no globals.
#include "render/atmosph.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/matrices.h"
#include "parser/parse.h"
#include "render/media.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/noise.h"
#include "texture/pigment.h"
#include "texture/warps.h"

// Records ------------------------------------------------------------------------

Fog* Create_Fog() {
    // The memory comes from a malloc-style call, so each field is set here by hand. A distance of
    // 0 doubles as "no fog yet": Apply_Fogs skips such a record.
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

// The struct assignment copies the turbulence and next pointers as they are. The warps are then
// cloned so that each record can be destroyed on its own, while next still points at the source's
// successor until the caller relinks it.
Fog* Copy_Fog(const Fog* fog) {
    Fog* copy = Create_Fog();
    *copy = *fog;
    copy->turbulence = static_cast<Turbulence_Warp*>(Copy_Warps(fog->turbulence));
    return copy;
}

// Frees one record and its warps but does not follow next, so whoever drops a list must walk it
// and read next before each call.
void Destroy_Fog(Fog* fog) {
    if (fog == nullptr) return;
    Destroy_Warps(fog->turbulence);
    VYR_FREE(fog);
}

// A fresh rainbow has no colour_map and zero width, and either one makes Apply_Rainbows pass over
// it. The two 180.0 defaults lie above any acos result, so left unchanged they neither cut nor
// fade the arc.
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

// Works like Copy_Fog: the colour map is cloned, and next is carried over from the source.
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

// Builds a deep copy, giving the new sky sphere its own transform, pointer array and pigments.
// With no layers, pigments stays null, which Shade_Escaping_Ray takes as plain background.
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

// The pigments go before the array that holds their pointers, and the record itself goes last
// because the earlier steps still read it.
void Destroy_Skysphere(Skysphere* skysphere) {
    if (skysphere == nullptr) return;
    for (int i = 0; i < skysphere->count; i++) Destroy_Pigment(skysphere->pigments[i]);
    if (skysphere->pigments != nullptr) VYR_FREE(skysphere->pigments);
    Free_Transform(skysphere->trans);
    VYR_FREE(skysphere);
}

// Folds trans into the transform gathered so far, so the order of successive calls matters. The
// translate, rotate and scale helpers all end here with a temporary on the stack, which is only
// read.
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

// Gives the colour seen by a ray that hits nothing. With alpha output on, a ray that is not a
// reflection, at radiosity level 1 or below, gets black with full transmit, so neither background
// nor sky is mixed in.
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
    // The layers' pigments are evaluated in the sky sphere's own space, so the direction is taken
    // back through the inverse transform.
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
        // The weight is the light still getting through the layers in front times this layer's
        // opaque part. For a front layer with Transmit 0.25 and Filter 0, w is 0.75 and coverage
        // drops to 0.25, so an opaque layer behind it gets w = 0.25 and leaves nothing for the
        // background.
        const float w = static_cast<float>(coverage * (1.0 - c.Filter - c.Transmit));
        for (int k = 0; k < 3; k++) {
            sums[k] += w * c[k];
            products[k] *= c[k];
        }
        filter *= c.Filter;
        transmit *= c.Transmit;
        coverage = std::fabs(filter) + std::fabs(transmit);
    }
    // The filtered share of the background is tinted by the product of all layer colours, while
    // the transmitted share passes unchanged.
    for (int k = 0; k < 3; k++) (*colour)[k] = background[k] * (filter * products[k] + transmit) + sums[k];
    colour->Filter = 0.0f;
    colour->Transmit = transmit;
}

// Atmosphere along a segment ----------------------------------------------------------

namespace {

// The mean over the segment of a ground fog's density, 1 below height 0 and
// 1 / (1 + y^2) above it, from the segment's end heights.
double Ground_Fog_Density(double y0, double y1) {
    // The integral of 1 / (1 + y^2) is atan, so the mean is the difference of atans over the
    // height difference: heights 1 and 2 give about 0.32. A nearly level segment would divide by
    // almost zero and uses the density at its own height instead.
    if (y0 > 0.0 && y1 > 0.0)
        return std::fabs(y0 - y1) > 1e-10 ? (std::atan(y0) - std::atan(y1)) / (y0 - y1) : 1.0 / (1.0 + y0 * y0);
    // The part below 0 has density 1 and adds its plain length, -y1. Heights 1 and -1 give (0.785
    // + 1) / 2, about 0.89.
    if (y0 > 0.0) return (std::atan(y0) - y1) / (y0 - y1);
    if (y1 > 0.0) return (std::atan(y1) - y0) / (y1 - y0);
    return 1.0;
}

// The share of the segment below fog_offset, for a fog without height scale
// (fog_alt 0): the limit of the mean density as fog_alt goes to 0.
double Share_Below_Offset(double h0, double h1) {
    if (h0 > 0.0 && h1 > 0.0) return 0.0;
    if (h0 <= 0.0 && h1 <= 0.0) return 1.0;
    const double low = std::min(h0, h1), high = std::max(h0, h1);
    // One end is above 0 and the other is not, so the divisor is positive. Heights -1 and 3 give 1
    // / 4.
    return -low / (high - low);
}

// Turbulence thins the fog: the width the segment counts with.
double Turbulent_Width(const Fog* fog, const Vector& middle, double width) {
    const Turbulence_Warp* warp = fog->turbulence;
    const Vector m = {middle.x * warp->Turbulence_Vector.x, middle.y * warp->Turbulence_Vector.y,
                      middle.z * warp->Turbulence_Vector.z};
    // Needs a turbulence record and a nonzero distance, both checked by Apply_Fogs. Noise is
    // sampled once, at the middle of the segment, and its effect shrinks as the fog thickens: with
    // width equal to distance, e is 0.37, so t = 0.5 leaves about 0.82 of the width.
    const double e = std::exp(-width / fog->distance);
    const double t = Turbulence(m, warp, nullptr) * fog->turb_depth;
    return width * (1.0 - e * std::min(t, 1.0));
}

// Blends the colour with each rainbow the ray meets and stores the mean of the results, so
// overlapping bows do not depend on list order.
void Apply_Rainbows(const Ray* ray, const Intersection* hit, Colour* colour) {
    const Vector& D = ray->Direction;
    const double d = hit->Depth;
    float sums[3] = {0.0f, 0.0f, 0.0f};
    float filter = 1.0f, transmit = 1.0f;
    int count = 0;
    for (const Rainbow* rainbow = Parsed_Scene.Rainbow; rainbow != nullptr; rainbow = rainbow->next) {
        if (rainbow->colour_map == nullptr || rainbow->distance == 0.0 || rainbow->width == 0.0) continue;
        const double x = VDot(D, rainbow->right);
        double y = VDot(D, rainbow->up);
        // Turns y into the cosine of the angle between up and the ray as seen in the right/up
        // plane, which is then tested against arc_angle in radians.
        if (x * x + y * y > 0.0) y /= std::sqrt(x * x + y * y);
        const double around = std::acos(std::max(-1.0, std::min(1.0, y)));
        if (around > rainbow->arc_angle) continue;
        const double towards = VDot(D, rainbow->antisolar);
        if (towards < 0.0) continue;
        // Maps the angle from the antisolar direction to 0..1 across the band: with angle 0.7 and
        // width 0.1, a ray at 0.75 gets p = 0.5. The min keeps rounding above 1 from making acos
        // return NaN.
        double p = (std::acos(std::min(1.0, towards)) - rainbow->angle) / rainbow->width;
        if (rainbow->jitter > 0.0) p += rainbow->jitter * (2.0 * (Random_Integer() / 32767.0) - 1.0);
        if (p < 0.0 || p > 0.9999999999) continue;
        Colour c;
        const Vector band = {p, 0.0, 0.0};
        Compute_Pigment(&c, rainbow->colour_map, &band, hit);
        double fade = 0.0;
        // Fades smoothly from 0 at falloff_angle to 1 one falloff_width further on. s stays within
        // 1 only while arc_angle does not exceed the sum of the two.
        if (rainbow->falloff_width > 0.0 && around > rainbow->falloff_angle) {
            const double s = (around - rainbow->falloff_angle) / rainbow->falloff_width;
            fade = s * s * (3.0 - 2.0 * s);
        }
        const double e = std::exp(-d / rainbow->distance);
        const double v = c.Transmit + fade * (1.0 - c.Transmit);
        // The scene keeps the larger of the two shares, so a segment much shorter than distance,
        // where e is near 1, shows almost no bow.
        const double w = v > e ? v : e;
        const double k = 1.0 - w;
        const double m = k * c.Filter;
        for (int i = 0; i < 3; i++)
            sums[i] = static_cast<float>(sums[i] + w * (*colour)[i] * (1.0 - m + m * c[i]) + k * c[i]);
        filter = static_cast<float>(filter * w * c.Filter);
        transmit = static_cast<float>(transmit * w * c.Transmit);
        count++;
    }
    // Without a contributing rainbow the colour must stay as it is, and the division below would
    // be by zero.
    if (count == 0) return;
    const float share = 1.0f / static_cast<float>(count);
    for (int i = 0; i < 3; i++) (*colour)[i] = sums[i] * share;
    colour->Filter *= filter;
    colour->Transmit *= transmit;
}

void Apply_Fogs(const Ray* ray, const Intersection* hit, Colour* colour, int light_ray) {
    const Vector& D = ray->Direction;
    const double d = hit->Depth;
    float multipliers[3] = {1.0f, 1.0f, 1.0f}, addends[3] = {0.0f, 0.0f, 0.0f};
    for (const Fog* fog = Parsed_Scene.Fog; fog != nullptr; fog = fog->next) {
        // The distance divides every exponent below, so a value near zero must be skipped.
        if (std::fabs(fog->distance) <= 1e-10) continue;
        double width = d;
        double keep;
        if (fog->fog_type == GROUND_FOG) {
            const Vector p0 = ray->Origin;
            const Vector p1 = VAdd(p0, VScale(D, d));
            const double h0 = VDot(p0, fog->up) - fog->fog_offset;
            const double h1 = VDot(p1, fog->up) - fog->fog_offset;
            // A fog_alt of 0 cannot scale the heights, so the sharp-edged limit case takes over.
            const double density = fog->fog_alt == 0.0 ? Share_Below_Offset(h0, h1)
                                                       : Ground_Fog_Density(h0 / fog->fog_alt, h1 / fog->fog_alt);
            if (fog->turbulence != nullptr) width = Turbulent_Width(fog, VScale(VAdd(p0, p1), 0.5), width);
            keep = std::exp(-density * width / fog->distance);
        } else {
            if (fog->turbulence != nullptr)
                width = Turbulent_Width(fog, VAdd(ray->Origin, VScale(D, d / 2.0)), width);
            keep = std::exp(-width / fog->distance);
        }
        // The fog colour's Transmit is a floor on what shows through: with keep 0.1 and Transmit
        // 0.3, A is 0.3 and the fog adds 0.7 of its colour.
        const double A = keep >= fog->colour.Transmit ? keep : fog->colour.Transmit;
        const float f = fog->colour.Filter;
        for (int i = 0; i < 3; i++) {
            multipliers[i] = static_cast<float>(multipliers[i] * A * (1.0 - f + f * fog->colour[i]));
            // Light rays are only dimmed and tinted; the fog's own colour is added for other rays
            // alone.
            if (!light_ray) addends[i] = static_cast<float>(addends[i] + (1.0 - A) * fog->colour[i]);
        }
    }
    for (int i = 0; i < 3; i++) (*colour)[i] = (*colour)[i] * multipliers[i] + addends[i];
    // Transmit is a single number, so it is scaled by a brightness-weighted mean of the channel
    // multipliers. The weights sum to 1, so an even multiplier of 0.5 halves it.
    colour->Transmit = static_cast<float>(
        colour->Transmit * (0.297 * multipliers[0] + 0.589 * multipliers[1] + 0.114 * multipliers[2]));
}

}  // namespace

// Each stage works on the colour left by the one before, so fog also veils the rainbows and media.
// Light rays skip the rainbows.
void Apply_Segment_Atmosphere(const Ray* ray, const Intersection* hit, Colour* colour, int light_ray) {
    if (!light_ray && Parsed_Scene.Rainbow != nullptr) Apply_Rainbows(ray, hit, colour);
    Media* lists[2] = {Parsed_Scene.Atmosphere, nullptr};
    Simulate_Media(lists, ray, hit, colour, light_ray);
    if (Parsed_Scene.Fog != nullptr) Apply_Fogs(ray, hit, colour, light_ray);
}
