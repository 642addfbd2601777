// Shading a ray hit: the normal and texturing point of the hit, the textures
// that apply there with their weights, the evaluation of each texture kind,
// the shadow filter colour of a plain texture, and (a placeholder until the
// lights exist) the lit plain texture. Every list comes from the shading
// storage (render/point.h); nothing is owned here.
#include "render/lighting.h"

#include <algorithm>
#include <cmath>

#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/media.h"
#include "render/point.h"
#include "render/render.h"
#include "shapes/blob.h"
#include "shapes/mesh.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/image.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/warps.h"

namespace {

// Scenes above this version carry normals through the warps of the textures.
constexpr int WARPED_NORMALS_VERSION = 310;
constexpr double ZERO_TOLERANCE = 1.0e-10;
// A fade power at or above this fades exponentially.
constexpr double EXPONENTIAL_FADE_POWER = 1000.0;

void Set_Colour(Colour* colour, float value) { *colour = Colour{value, value, value, value, value}; }

// The photon colour's red, green and blue scaled, filter and transmit kept.
Colour Scaled_Photon(const Colour& photon, double factor) {
    Colour share = photon;
    share.Red = static_cast<float>(photon.Red * factor);
    share.Green = static_cast<float>(photon.Green * factor);
    share.Blue = static_cast<float>(photon.Blue * factor);
    return share;
}

// Keeps the texture on the warp-normal stack while it is evaluated.
class Warp_Normal_Entry {
public:
    explicit Warp_Normal_Entry(Texture* texture) {
        active_ = Current_Options.Language_Version > WARPED_NORMALS_VERSION && texture->Type >= AVERAGE_PATTERN;
        if (!active_) return;
        if (Warp_Normal_Texture_Count >= Warp_Normal_Texture_Capacity) {
            int capacity = Warp_Normal_Texture_Capacity > 0 ? 2 * Warp_Normal_Texture_Capacity : 100;
            Warp_Normal_Texture_List = static_cast<Texture**>(VYR_REALLOC(
                Warp_Normal_Texture_List, capacity * static_cast<int>(sizeof(Texture*)), "Warp normal texture list"));
            Warp_Normal_Texture_Capacity = capacity;
        }
        Warp_Normal_Texture_List[Warp_Normal_Texture_Count++] = texture;
    }
    ~Warp_Normal_Entry() {
        if (active_) Warp_Normal_Texture_Count--;
    }
    Warp_Normal_Entry(const Warp_Normal_Entry&) = delete;
    Warp_Normal_Entry& operator=(const Warp_Normal_Entry&) = delete;

private:
    bool active_;
};

// Media of the hollow interiors the ray is inside, attenuating the shadow
// filter colour, through do_texture_map's level of media lists.
void Filter_Through_Media(Ray* ray, Intersection* hit, Colour* colour) {
    if (!(Current_Options.Quality_Flags & QUALITY_MEDIA) || ray->Interior_Index < 0 || !All_Interiors_Hollow(ray))
        return;
    int level = ++Texture_Map_Media_Level;
    if (level >= Media_List_Levels) Grow_Media_Lists(2 * Media_List_Levels);
    const int needed = ray->Interior_Index + 2;
    if (Texture_Map_Media_Capacity[level] < needed) {
        VYR_FREE(Texture_Map_Media_Lists[level]);
        Texture_Map_Media_Lists[level] =
            static_cast<Media**>(VYR_MALLOC(needed * static_cast<int>(sizeof(Media*)), "temp media list"));
        Texture_Map_Media_Capacity[level] = needed;
    }
    Media** list = Texture_Map_Media_Lists[level];
    int count = 0;
    for (int i = 0; i <= ray->Interior_Index; i++)
        if (ray->Interiors[i]->Media != nullptr) list[count++] = ray->Interiors[i]->Media;
    list[count] = nullptr;
    if (count > 0) Simulate_Media(list, ray, hit, colour, 1);
    Texture_Map_Media_Level--;
}

// How a plain texture tints light that passes through it.
void Shadow_Filter_Colour(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                          Ray* ray, Intersection* hit) {
    *colour = Colour{1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    const Interior* interior = hit->Hit_Object->Object_Interior;
    for (Texture* layer = texture; layer != nullptr; layer = static_cast<Texture*>(layer->Next)) {
        Colour p;
        if (Compute_Pigment(&p, layer->Pigment, &point, hit)) {
            for (int c = 0; c < 3; c++) (*colour)[c] *= p[c] * p.Filter + p.Transmit;
        }
        if (interior != nullptr && interior->Caustics != 0.0f) {
            Vector layer_normal = Layer_Normal(layer, normal, point, hit);
            double d = VDot(layer_normal, ray->Direction);
            double factor = 1.0 + std::pow(std::fabs(d), static_cast<double>(interior->Caustics));
            for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] * factor);
        }
    }
    if (interior != nullptr && Find_Ray_Interior(ray, interior) >= 0 && interior->Fade_Power > 0.0f &&
        std::fabs(interior->Fade_Distance) > ZERO_TOLERANCE) {
        const double depth = hit->Depth;
        for (int c = 0; c < 3; c++) {
            const double fade = interior->Fade_Colour[c];
            double factor;
            if (interior->Fade_Power < EXPONENTIAL_FADE_POWER)
                factor = fade + (1.0 - fade) / (1.0 + std::pow(depth / interior->Fade_Distance, interior->Fade_Power));
            else
                factor = std::exp(-(1.0 - fade) * depth / interior->Fade_Distance);
            (*colour)[c] = static_cast<float>((*colour)[c] * factor);
        }
    }
    Filter_Through_Media(ray, hit, colour);
}

void Patterned_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector& normal, Ray* ray,
                       double weight, Intersection* hit, int shadow_flag) {
    Vector p;
    Warp_Point(p, point, texture);
    const double value = Evaluate_TPat(texture, &p, hit);
    const Blend_Map_Entry* previous = nullptr;
    const Blend_Map_Entry* current = nullptr;
    Search_Blend_Map(value, texture->Blend_Map, &previous, &current);
    if (current == nullptr) {
        if (!Photon_Pass_Active) Set_Colour(colour, 0.0f);
        return;
    }
    if (previous == current) {
        do_texture_map(colour, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        return;
    }
    const double f = (value - previous->Value) / (current->Value - previous->Value);
    if (Photon_Pass_Active) {
        Colour share = Scaled_Photon(*colour, f);
        do_texture_map(&share, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        share = Scaled_Photon(*colour, 1.0 - f);
        do_texture_map(&share, previous->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        return;
    }
    do_texture_map(colour, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
    Colour other;
    do_texture_map(&other, previous->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
    for (int c = 0; c < 5; c++) (*colour)[c] = static_cast<float>(f * (*colour)[c] + (1.0 - f) * other[c]);
}

// A mesh hit's textures: three weighted corner textures, or the triangle's one.
int Collect_Mesh_Textures(Intersection* hit) {
    const Mesh* mesh = static_cast<const Mesh*>(hit->Hit_Object);
    const Mesh_Triangle* triangle = static_cast<const Mesh_Triangle*>(hit->Mesh_Triangle);
    auto texture_at = [&](int index) { return index < 0 ? mesh->Surface_Texture : mesh->Textures[index]; };
    if (triangle->Flags & MESH_TRIANGLE_CORNER_TEXTURES) {
        double weights[3];
        Interpolate_Mesh_Textures(weights, hit->Point, mesh, triangle);
        for (int i = 0; i < 3; i++) {
            Texture_List[i] = texture_at(triangle->Texture_Index[i]);
            Weight_List[i] = weights[i];
        }
        return 3;
    }
    Texture_List[0] = texture_at(triangle->Texture_Index[0]);
    Weight_List[0] = 1.0;
    return 1;
}

bool Is_Texturing_CSG(const Object* object) {
    return object->Methods == &CSG_Union_Methods || object->Methods == &CSG_Merge_Methods ||
           object->Methods == &CSG_Intersection_Methods;
}

}  // namespace

// Shading a hit -------------------------------------------------------------------

void Shade_Ray_Hit(Intersection* hit, Colour* colour, Ray* ray, double weight) {
    Enter_Weight_List_Level();
    const int level = Weight_List_Level;
    const int lights = std::max(Parsed_Scene.Number_Of_Light_Sources, 1);
    for (int i = 0; i < lights; i++) Light_Shadow_Cache[i].Valid = 0;

    Object* object = hit->Hit_Object;
    Vector normal;
    Object_Normal(normal, object, hit);
    if (object->Flags & FLAG_INVERTED) normal = VNegate(normal);
    const double facing = VDot(normal, ray->Direction);
    if (facing > 0.0) normal = VNegate(normal);
    hit->Normal = normal;
    hit->Perturbed_Normal = normal;

    Vector point = hit->Point;
    if (object->Flags & FLAG_UV_MAPPING) {
        UV_Vector uv;
        Object_UV_Coordinates(uv, object, hit);
        hit->UV = uv;
        point = Vector{uv.u, uv.v, 0.0};
    }

    const int count = Collect_Hit_Textures(hit, facing);
    for (int i = 0; i < count; i++) {
        // Read from the level arrays each time: evaluating an entry may trace
        // rays whose shading grows (and so moves) every level's lists.
        const double w = Weight_List_Stack[level][i];
        if (w < ADC_Bailout) continue;
        Texture* texture = Texture_List_Stack[level][i];
        if (Photon_Pass_Active) {
            Colour share = Scaled_Photon(*colour, w);
            do_texture_map(&share, texture, point, normal, ray, weight, hit, 0);
            continue;
        }
        Colour c;
        do_texture_map(&c, texture, point, normal, ray, weight, hit, 0);
        colour->Red = static_cast<float>(colour->Red + w * c.Red);
        colour->Green = static_cast<float>(colour->Green + w * c.Green);
        colour->Blue = static_cast<float>(colour->Blue + w * c.Blue);
        colour->Transmit = static_cast<float>(colour->Transmit + w * c.Transmit);
    }
    Leave_Weight_List_Level();
}

int Collect_Hit_Textures(Intersection* hit, double facing) {
    Object* object = hit->Hit_Object;
    const bool interior_side = facing > 0.0 && object->Interior_Texture != nullptr;
    Object* owner = hit->Owning_CSG;
    const bool multi_texture = (object->Flags & FLAG_MULTI_TEXTURE) != 0;

    bool by_kind = multi_texture && owner == nullptr;
    if (multi_texture && owner != nullptr) {
        if (!Is_Texturing_CSG(owner)) {
            by_kind = true;
        } else if (object->Surface_Texture == nullptr) {
            int count = 0;
            Collect_CSG_Textures(static_cast<CSG*>(owner), hit->Point, count, Texture_List, Weight_List);
            return count;
        }
    }
    if (by_kind) {
        if (object->Methods == &Blob_Methods) {
            int count = 0;
            Collect_Blob_Textures(static_cast<Blob*>(object), hit->Point, &count, Texture_List,
                                  Weight_List);
            return count;
        }
        if (object->Methods == &Mesh_Methods) return Collect_Mesh_Textures(hit);
        return 0;
    }

    if (object->Surface_Texture == nullptr) return 0;
    Texture_List[0] = interior_side ? object->Interior_Texture : object->Surface_Texture;
    Weight_List[0] = 1.0;
    return 1;
}

// Texture evaluation --------------------------------------------------------------

void do_texture_map(Colour* colour, Texture* texture, const Vector& point, const Vector& normal, Ray* ray,
                    double weight, Intersection* hit, int shadow_flag) {
    Warp_Normal_Entry warp_entry(texture);
    switch (texture->Type) {
        case NO_PATTERN:
            Set_Colour(colour, 1.0f);
            break;
        case PLAIN_PATTERN:
            // While photons are shot a plain texture takes its share of the
            // photon; that interaction comes with the photon maps.
            if (Photon_Pass_Active) break;
            if (shadow_flag)
                Shadow_Filter_Colour(colour, texture, point, normal, ray, hit);
            else
                Compute_Lit_Texture(colour, texture, point, normal, ray, weight, hit);
            break;
        case AVERAGE_PATTERN: {
            Vector p;
            Warp_Point(p, point, texture);
            if (Photon_Pass_Active)
                Average_Texture_Weights(colour, texture, p, normal, ray, weight, hit, shadow_flag);
            else
                Average_Texture_Colours(colour, texture, p, normal, ray, weight, hit, shadow_flag);
            break;
        }
        case UV_MAP_PATTERN: {
            UV_Vector uv;
            Object_UV_Coordinates(uv, hit->Hit_Object, hit);
            const Vector p = {uv.u, uv.v, 0.0};
            do_texture_map(colour, texture->Blend_Map->Entries[0].Vals.Texture, p, normal, ray, weight, hit,
                           shadow_flag);
            break;
        }
        case BITMAP_PATTERN: {
            Vector p;
            Warp_Point(p, point, texture);
            do_texture_map(colour, Material_Map_Texture(&p, texture), p, normal, ray, weight, hit, shadow_flag);
            break;
        }
        default:
            Patterned_Texture(colour, texture, point, normal, ray, weight, hit, shadow_flag);
    }
}

void Average_Texture_Colours(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                             Ray* ray, double weight, Intersection* hit, int shadow_flag) {
    double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double total = 0.0;
    const Blend_Map* map = texture->Blend_Map;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        const Blend_Map_Entry& entry = map->Entries[i];
        Colour c;
        do_texture_map(&c, entry.Vals.Texture, point, normal, ray, weight, hit, shadow_flag);
        for (int k = 0; k < 5; k++) sums[k] += entry.Value * c[k];
        total += entry.Value;
    }
    // Weights that sum to 0 give no colour rather than a division by zero.
    for (int k = 0; k < 5; k++) (*colour)[k] = total != 0.0 ? static_cast<float>(sums[k] / total) : 0.0f;
}

void Average_Texture_Weights(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                             Ray* ray, double weight, Intersection* hit, int shadow_flag) {
    const Blend_Map* map = texture->Blend_Map;
    double total = 0.0;
    for (int i = 0; i < map->Number_Of_Entries; i++) total += map->Entries[i].Value;
    if (total == 0.0) return;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        const Blend_Map_Entry& entry = map->Entries[i];
        Colour share = Scaled_Photon(*colour, entry.Value / total);
        do_texture_map(&share, entry.Vals.Texture, point, normal, ray, weight, hit, shadow_flag);
    }
}

Vector Layer_Normal(const Texture* layer, const Vector& raw_normal, const Vector& point, Intersection* hit) {
    Vector normal = raw_normal;
    const Tnormal* tnormal = layer->Tnormal;
    if (!(Current_Options.Quality_Flags & QUALITY_NORMALS) || tnormal == nullptr) return normal;
    if (Current_Options.Language_Version <= WARPED_NORMALS_VERSION) {
        Perturb_Normal(&normal, tnormal, &point, hit);
        return normal;
    }
    for (int i = 0; i < Warp_Normal_Texture_Count; i++) {
        const Texture* warped = Warp_Normal_Texture_List[i];
        Warp_Normal(normal, normal, warped, warped->Flags & NO_BUMP_SCALE);
    }
    Perturb_Normal(&normal, tnormal, &point, hit);
    if (tnormal->Flags & NO_BUMP_SCALE) normal = VNormalize(normal);
    for (int i = Warp_Normal_Texture_Count - 1; i >= 0; i--) {
        const Texture* warped = Warp_Normal_Texture_List[i];
        Unwarp_Normal(normal, normal, warped, warped->Flags & NO_BUMP_SCALE);
    }
    return normal;
}

// The lit plain texture (placeholder) -----------------------------------------------

void Compute_Lit_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector&, Ray*, double,
                         Intersection* hit) {
    Set_Colour(colour, 0.0f);
    float attenuation[3] = {1.0f, 1.0f, 1.0f};
    double brightness = 1.0;
    for (Texture* layer = texture; layer != nullptr && brightness > ADC_Bailout;
         layer = static_cast<Texture*>(layer->Next)) {
        Colour p;
        const bool reported = Compute_Pigment(&p, layer->Pigment, &point, hit) != 0;
        *colour = Colour{p.Red, p.Green, p.Blue, 0.0f, 0.0f};
        if (reported)
            for (int c = 0; c < 3; c++) attenuation[c] *= p[c] * p.Filter + p.Transmit;
        const Colour att = {attenuation[0], attenuation[1], attenuation[2], 0.0f, 0.0f};
        brightness = std::min(1.0, std::fabs(Colour_Grey(att)));
    }
}
