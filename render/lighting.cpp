// Shading a ray hit: the normal and texturing point of the hit, the textures
// that apply there with their weights, the evaluation of each texture kind,
// the shadow filter colour of a plain texture, and the lit plain texture with
// everything it needs: the lighting terms, reflected and refracted rays with
// dispersion, the light of each light source, the shadow tests with each
// light's blocker cache, and the area-light subdivision. Every list comes
// from the shading storage (render/point.h); nothing is owned here.
#include "render/lighting.h"

#include <algorithm>
#include <cmath>

#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/atmosph.h"
#include "render/lbuffer.h"
#include "render/media.h"
#include "render/photons.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "render/statistics.h"
#include "shapes/blob.h"
#include "shapes/mesh.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/noise.h"
#include "texture/texture.h"
#include "texture/image.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/warps.h"

namespace {

// Scenes above this version carry normals through the warps of the textures.
constexpr int WARPED_NORMALS_VERSION = 310;
// Absolute tolerance shared by tests on colour channels, cosines, fade distances and ratios near
// 1. It is far below a visible colour step, so a light whose channels fall under it is handled as
// black.
constexpr double ZERO_TOLERANCE = 1.0e-10;
// A fade power at or above this fades exponentially.
constexpr double EXPONENTIAL_FADE_POWER = 1000.0;

// Writes filter and transmit as well as red, green and blue. Where those two must survive,
// Clear_RGB is used instead.
void Set_Colour(Colour* colour, float value) { *colour = Colour{value, value, value, value, value}; }

// The photon colour's red, green and blue scaled, filter and transmit kept.
Colour Scaled_Photon(const Colour& photon, double factor) {
    // Copying first carries filter and transmit over unchanged. The factors a caller uses for one
    // photon add up to 1 (f and 1 - f, or value / total), so splitting it among textures keeps its
    // power.
    Colour share = photon;
    share.Red = static_cast<float>(photon.Red * factor);
    share.Green = static_cast<float>(photon.Green * factor);
    share.Blue = static_cast<float>(photon.Blue * factor);
    return share;
}

// Keeps the texture on the warp-normal stack while it is evaluated.
class Warp_Normal_Entry {
public:
    // The push happens here and the pop in the destructor, so nested do_texture_map calls leave
    // the outermost texture at index 0. Layer_Normal depends on that order.
    explicit Warp_Normal_Entry(Texture* texture) {
        // The decision is stored in active_ so that the destructor pops exactly when the
        // constructor pushed, even though the test reads a global option.
        active_ = Current_Options.Language_Version > WARPED_NORMALS_VERSION && texture->Type >= AVERAGE_PATTERN;
        if (!active_) return;
        if (Warp_Normal_Texture_Count >= Warp_Normal_Texture_Capacity) {
            // The first growth makes 100 slots and later ones double, giving 100, 200, 400 and so
            // on, so deep nesting seldom reallocates.
            int capacity = Warp_Normal_Texture_Capacity > 0 ? 2 * Warp_Normal_Texture_Capacity : 100;
            Warp_Normal_Texture_List = static_cast<Texture**>(VYR_REALLOC(
                Warp_Normal_Texture_List, capacity * static_cast<int>(sizeof(Texture*)), "Warp normal texture list"));
            Warp_Normal_Texture_Capacity = capacity;
        }
        // The stack borrows the texture pointer. The texture must outlive the entry, which holds
        // because the entry is a local of the call evaluating that texture.
        Warp_Normal_Texture_List[Warp_Normal_Texture_Count++] = texture;
    }
    ~Warp_Normal_Entry() {
        if (active_) Warp_Normal_Texture_Count--;
    }
    // A copy would pop the shared counter a second time and drop an entry that an outer call still
    // needs.
    Warp_Normal_Entry(const Warp_Normal_Entry&) = delete;
    Warp_Normal_Entry& operator=(const Warp_Normal_Entry&) = delete;

private:
    bool active_;
};

// The two sets of media lists of shading, each with its own level counter.
enum class Media_Lists { TEXTURE_MAP, LIT_TEXTURE };

// How the gathered media act on the colour: as on a viewing ray, as on a
// light ray, or on a photon (attenuated, leaving media photons).
enum class Media_Action { VIEW, LIGHT, PHOTON };

// Gathers the media of the hollow interiors the ray is inside into the next
// level of one set of media lists and lets them act on the colour. Returns
// whether there were any.
bool Apply_Interior_Media(Media_Lists which, Ray* ray, Intersection* hit, Colour* colour, Media_Action action) {
    // A negative index means the ray is inside nothing. One interior that is not hollow is enough
    // to switch the media off for the whole stretch.
    if (!(Current_Options.Quality_Flags & QUALITY_MEDIA) || ray->Interior_Index < 0 || !All_Interiors_Hollow(ray))
        return false;
    // Held by reference because the counter is shared by nested calls. Simulating media can test
    // lights, whose shadow filtering comes back here for the other set of lists, so the two sets
    // count their levels separately.
    int& level_counter = which == Media_Lists::LIT_TEXTURE ? Lit_Texture_Media_Level : Texture_Map_Media_Level;
    const int level = ++level_counter;
    if (level >= Media_List_Levels) Grow_Media_Lists(2 * Media_List_Levels);
    // Read after growing, which moves every set.
    Media*** lists = which == Media_Lists::LIT_TEXTURE ? Lit_Texture_Media_Lists : Texture_Map_Media_Lists;
    int* capacities = which == Media_Lists::LIT_TEXTURE ? Lit_Texture_Media_Capacity : Texture_Map_Media_Capacity;
    // Interior_Index is the last used slot, so there are Interior_Index + 1 interiors, and one
    // more place holds the closing null. With index 2 that is three interiors and four slots.
    const int needed = ray->Interior_Index + 2;
    // The old contents are rebuilt below, so the list is freed and allocated anew rather than
    // resized with a copy.
    if (capacities[level] < needed) {
        VYR_FREE(lists[level]);
        lists[level] = static_cast<Media**>(VYR_MALLOC(needed * static_cast<int>(sizeof(Media*)), "temp media list"));
        capacities[level] = needed;
    }
    Media** list = lists[level];
    int count = 0;
    for (int i = 0; i <= ray->Interior_Index; i++)
        if (ray->Interiors[i]->Media != nullptr) list[count++] = ray->Interiors[i]->Media;
    // The null ends the list for the media routines, which are given no count.
    list[count] = nullptr;
    // Interiors without media leave the count at 0 and the colour untouched, but the level is
    // still dropped below.
    if (count > 0) {
        if (action == Media_Action::PHOTON)
            Media_Attenuation(list, ray, hit, colour);
        else
            Simulate_Media(list, ray, hit, colour, action == Media_Action::LIGHT ? 1 : 0);
    }
    // Pairs with the increment above. An exit added between the two would leave the level raised
    // and make later calls use ever deeper lists.
    level_counter--;
    return count > 0;
}

// Media of the hollow interiors the ray is inside, attenuating the shadow
// filter colour, through do_texture_map's level of media lists.
void Filter_Through_Media(Ray* ray, Intersection* hit, Colour* colour) {
    Apply_Interior_Media(Media_Lists::TEXTURE_MAP, ray, hit, colour, Media_Action::LIGHT);
}

// How a plain texture tints light that passes through it.
void Shadow_Filter_Colour(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                          Ray* ray, Intersection* hit) {
    *colour = Colour{1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    // May be null, in which case the caustics and the fading below are skipped. The colour starts
    // white with filter 1 and transmit 0, and those last two keep their values through the layers.
    const Interior* interior = hit->Hit_Object->Object_Interior;
    for (Texture* layer = texture; layer != nullptr; layer = static_cast<Texture*>(layer->Next)) {
        Colour p;
        // A layer whose pigment reports nothing lets the light through unchanged.
        if (Compute_Pigment(&p, layer->Pigment, &point, hit)) {
            // The layers multiply. A layer with red 0.5, filter 0.4 and transmit 0.1 passes 0.5 *
            // 0.4 + 0.1 = 0.3 of the red, and two such layers pass 0.09.
            for (int c = 0; c < 3; c++) (*colour)[c] *= p[c] * p.Filter + p.Transmit;
        }
        if (interior != nullptr && interior->Caustics != 0.0f) {
            // Caustics brighten by the angle at which the light meets the layer's bumped normal.
            // With unit vectors the factor runs from 1 at a grazing angle to 2 head-on, and a
            // higher caustics value narrows the bright spot. It is applied once per layer.
            Vector layer_normal = Layer_Normal(layer, normal, point, hit);
            double d = VDot(layer_normal, ray->Direction);
            double factor = 1.0 + std::pow(std::fabs(d), static_cast<double>(interior->Caustics));
            for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] * factor);
        }
    }
    // The interior is on the ray's stack only if the ray entered it before this hit, so hit->Depth
    // is then a stretch inside it. On entry it is not there yet, since Shadow_Through_Surface
    // updates the stack after this filtering.
    if (interior != nullptr && Find_Ray_Interior(ray, interior) >= 0 && interior->Fade_Power > 0.0f &&
        std::fabs(interior->Fade_Distance) > ZERO_TOLERANCE) {
        const double depth = hit->Depth;
        for (int c = 0; c < 3; c++) {
            const double fade = interior->Fade_Colour[c];
            double factor;
            // At a depth equal to the fade distance, a fade colour of 0 gives 1 / (1 + 1) = 0.5 in
            // the first form and exp(-1), about 0.37, in the second. A fade colour of 1 gives 1 in
            // both, so that channel does not fade.
            if (interior->Fade_Power < EXPONENTIAL_FADE_POWER)
                factor = fade + (1.0 - fade) / (1.0 + std::pow(depth / interior->Fade_Distance, interior->Fade_Power));
            else
                factor = std::exp(-(1.0 - fade) * depth / interior->Fade_Distance);
            (*colour)[c] = static_cast<float>((*colour)[c] * factor);
        }
    }
    Filter_Through_Media(ray, hit, colour);
}

// Evaluates the pattern at the warped point, finds the blend-map entries around the value and
// mixes their textures. In the photon pass nothing is mixed: the incoming photon is split between
// the entries and the shares are traced separately.
void Patterned_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector& normal, Ray* ray,
                       double weight, Intersection* hit, int shadow_flag) {
    Vector p;
    // The warped point is used for the pattern and is also handed to the entries' textures, so
    // warps accumulate down a nest. The normal is passed on unwarped, because Layer_Normal applies
    // the warps to it from the stack.
    Warp_Point(p, point, texture);
    const double value = Evaluate_TPat(texture, &p, hit);
    const Blend_Map_Entry* previous = nullptr;
    const Blend_Map_Entry* current = nullptr;
    Search_Blend_Map(value, texture->Blend_Map, &previous, &current);
    // With no entry to use, a viewing or shadow result is black. In the photon pass the colour is
    // the photon's input and not a result, so it is left alone and nothing is traced.
    if (current == nullptr) {
        if (!Photon_Pass_Active) Set_Colour(colour, 0.0f);
        return;
    }
    // Both pointers name one entry when there is nothing to blend. Handling it here also keeps the
    // division below from getting a zero difference.
    if (previous == current) {
        do_texture_map(colour, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        return;
    }
    // The share of the upper entry. With entries at 0.2 and 0.6 and a value of 0.3, f is 0.1 / 0.4
    // = 0.25, so current gets a quarter and previous three quarters.
    const double f = (value - previous->Value) / (current->Value - previous->Value);
    if (Photon_Pass_Active) {
        // A copy is passed because the photon evaluation attenuates its colour in place. For the
        // same reason the second share is made afresh from the untouched *colour.
        Colour share = Scaled_Photon(*colour, f);
        do_texture_map(&share, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        share = Scaled_Photon(*colour, 1.0 - f);
        do_texture_map(&share, previous->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
        return;
    }
    do_texture_map(colour, current->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
    Colour other;
    do_texture_map(&other, previous->Vals.Texture, p, normal, ray, weight, hit, shadow_flag);
    // Filter and transmit are blended too, since Filter_Shadow_Ray reads them from the result and
    // Shade_Ray_Hit reads transmit.
    for (int c = 0; c < 5; c++) (*colour)[c] = static_cast<float>(f * (*colour)[c] + (1.0 - f) * other[c]);
}

// A mesh hit's textures: three weighted corner textures, or the triangle's one.
int Collect_Mesh_Textures(Intersection* hit) {
    // The casts need a hit on a mesh with its triangle recorded. Collect_Hit_Textures ensures the
    // first by comparing the method table.
    const Mesh* mesh = static_cast<const Mesh*>(hit->Hit_Object);
    const Mesh_Triangle* triangle = static_cast<const Mesh_Triangle*>(hit->Mesh_Triangle);
    // A negative index stands for the mesh's own surface texture, and other values index its
    // texture array.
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

// Compares method-table addresses, so it tests the exact kind. Collect_Hit_Textures uses it to
// decide whether an owner can supply textures for a part that has none.
bool Is_Texturing_CSG(const Object* object) {
    return object->Methods == &CSG_Union_Methods || object->Methods == &CSG_Merge_Methods ||
           object->Methods == &CSG_Intersection_Methods;
}

}  // namespace

// Shading a hit -------------------------------------------------------------------

void Shade_Ray_Hit(Intersection* hit, Colour* colour, Ray* ray, double weight) {
    // Opens a private pair of texture and weight lists. Evaluating an entry can trace rays that
    // shade other hits, and those must not overwrite the lists being walked here.
    Enter_Weight_List_Level();
    const int level = Weight_List_Level;
    const int lights = std::max(Parsed_Scene.Number_Of_Light_Sources, 1);
    // The cached light colours hold for one hit point, where the layers and textures share them.
    // Leaving an entry valid would give this point the shadows of an earlier one. Slot 0 is
    // cleared even in a scene without lights.
    for (int i = 0; i < lights; i++) Light_Shadow_Cache[i].Valid = 0;

    Object* object = hit->Hit_Object;
    Vector normal;
    Object_Normal(normal, object, hit);
    if (object->Flags & FLAG_INVERTED) normal = VNegate(normal);
    // Measured before the normal is turned towards the viewer. Its sign is the only record of
    // which side was hit, and Collect_Hit_Textures needs it to choose the interior texture.
    const double facing = VDot(normal, ray->Direction);
    if (facing > 0.0) normal = VNegate(normal);
    hit->Normal = normal;
    // Starts out as the plain normal, so the field holds a usable value for this hit before any
    // bump is applied.
    hit->Perturbed_Normal = normal;

    Vector point = hit->Point;
    // Only the texturing point moves to (u, v, 0). hit->Point stays where it is, and lights,
    // reflections and refractions start from there.
    if (object->Flags & FLAG_UV_MAPPING) {
        UV_Vector uv;
        Object_UV_Coordinates(uv, object, hit);
        hit->UV = uv;
        point = Vector{uv.u, uv.v, 0.0};
    }
    // The photons gathered at an earlier hit are not this hit's.
    if (!Photon_Pass_Active) Gather_Cache_Count = 0;

    const int count = Collect_Hit_Textures(hit, facing);
    for (int i = 0; i < count; i++) {
        // Read from the level arrays each time: evaluating an entry may trace
        // rays whose shading grows (and so moves) every level's lists.
        const double w = Weight_List_Stack[level][i];
        // Entries of negligible weight are skipped without being evaluated, which saves the rays
        // they might trace.
        if (w < ADC_Bailout) continue;
        Texture* texture = Texture_List_Stack[level][i];
        // A photon has no colour to return: each texture gets the photon scaled by its weight, and
        // *colour stays as it came for the next share.
        if (Photon_Pass_Active) {
            Colour share = Scaled_Photon(*colour, w);
            do_texture_map(&share, texture, point, normal, ray, weight, hit, 0);
            continue;
        }
        Colour c;
        do_texture_map(&c, texture, point, normal, ray, weight, hit, 0);
        // Adds to what the caller put in *colour, so the caller must supply the starting value.
        // Filter is not accumulated.
        colour->Red = static_cast<float>(colour->Red + w * c.Red);
        colour->Green = static_cast<float>(colour->Green + w * c.Green);
        colour->Blue = static_cast<float>(colour->Blue + w * c.Blue);
        colour->Transmit = static_cast<float>(colour->Transmit + w * c.Transmit);
    }
    // Must pair with the entry at the top, or later hits would use ever deeper levels.
    Leave_Weight_List_Level();
}

// Fills the current level's Texture_List and Weight_List and returns the count, so the caller must
// have entered a level first. A count of 0 is a valid answer: Shade_Ray_Hit then adds nothing, and
// Filter_Shadow_Ray treats the surface as blocking.
int Collect_Hit_Textures(Intersection* hit, double facing) {
    Object* object = hit->Hit_Object;
    // A positive facing means the ray runs along the outward normal, so it meets the surface from
    // inside. Without an interior texture, the outer one serves both sides.
    const bool interior_side = facing > 0.0 && object->Interior_Texture != nullptr;
    Object* owner = hit->Owning_CSG;
    const bool multi_texture = (object->Flags & FLAG_MULTI_TEXTURE) != 0;

    // The object's own kind supplies the textures when it belongs to no CSG, or to a compound that
    // is not a union, merge or intersection. A part with its own texture inside one of those three
    // falls through to the single-texture case below.
    bool by_kind = multi_texture && owner == nullptr;
    if (multi_texture && owner != nullptr) {
        if (!Is_Texturing_CSG(owner)) {
            by_kind = true;
        } else if (object->Surface_Texture == nullptr) {
            int count = 0;
            // A part with no texture of its own takes the textures of its CSG at the hit point,
            // with the weights the collector writes.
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
        // A kind flagged for several textures but with no collector here yields none, whatever its
        // surface texture is.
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
    // Lives until the end of the function, so a patterned texture stays on the warp stack during
    // the recursive calls below, and the layers beneath see its warps.
    Warp_Normal_Entry warp_entry(texture);
    switch (texture->Type) {
        case NO_PATTERN:
            // Sets all five channels to 1, filter and transmit included.
            Set_Colour(colour, 1.0f);
            break;
        case PLAIN_PATTERN:
            // The photon pass is tested before the shadow flag, so in that pass a plain texture
            // goes to the photon code whatever the flag says.
            if (Photon_Pass_Active)
                Compute_Photon_Texture(colour, texture, point, normal, ray, weight, hit);
            else if (shadow_flag)
                Shadow_Filter_Colour(colour, texture, point, normal, ray, hit);
            else
                Compute_Lit_Texture(colour, texture, point, normal, ray, weight, hit);
            break;
        case AVERAGE_PATTERN: {
            // The point is warped once here, and the averaging helpers pass the same warped point
            // to all their entries.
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
            // The incoming point is replaced by the surface coordinates, not warped. The blend map
            // serves merely as a holder: entry 0 is the texture used.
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

// Returns the sum of value * colour divided by the sum of the values, so the entry values need not
// add up to 1. Values 1 and 3 with reds 0.2 and 0.6 give (0.2 + 1.8) / 4 = 0.5.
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

// The photon counterpart of the average. The entries are traced as they are visited, so the total
// has to be known beforehand, which is why the map is walked twice.
void Average_Texture_Weights(Colour* colour, Texture* texture, const Vector& point, const Vector& normal,
                             Ray* ray, double weight, Intersection* hit, int shadow_flag) {
    const Blend_Map* map = texture->Blend_Map;
    double total = 0.0;
    for (int i = 0; i < map->Number_Of_Entries; i++) total += map->Entries[i].Value;
    // With no weight to divide by, nothing is traced and the photon ends here.
    if (total == 0.0) return;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        const Blend_Map_Entry& entry = map->Entries[i];
        // Made from *colour for every entry, since tracing changes the share. Values 1 and 3 send
        // 0.25 and 0.75 of the photon.
        Colour share = Scaled_Photon(*colour, entry.Value / total);
        do_texture_map(&share, entry.Vals.Texture, point, normal, ray, weight, hit, shadow_flag);
    }
}

// Returns a copy of the raw normal when normals are switched off or the layer has none. Otherwise
// the normal is carried into the space of the enclosing textures, perturbed there and brought
// back.
Vector Layer_Normal(const Texture* layer, const Vector& raw_normal, const Vector& point, Intersection* hit) {
    Vector normal = raw_normal;
    const Tnormal* tnormal = layer->Tnormal;
    if (!(Current_Options.Quality_Flags & QUALITY_NORMALS) || tnormal == nullptr) return normal;
    // Older scenes perturb the normal directly, and their warp stack stays empty because
    // Warp_Normal_Entry makes the same version test.
    if (Current_Options.Language_Version <= WARPED_NORMALS_VERSION) {
        Perturb_Normal(&normal, tnormal, &point, hit);
        return normal;
    }
    // Outermost texture first, the order in which the point was warped on its way down to this
    // layer.
    for (int i = 0; i < Warp_Normal_Texture_Count; i++) {
        const Texture* warped = Warp_Normal_Texture_List[i];
        Warp_Normal(normal, normal, warped, warped->Flags & NO_BUMP_SCALE);
    }
    Perturb_Normal(&normal, tnormal, &point, hit);
    // With this flag the perturbed normal is brought back to unit length before the warps are
    // undone.
    if (tnormal->Flags & NO_BUMP_SCALE) normal = VNormalize(normal);
    // Undone in reverse: if A and then B were applied, B has to come off before A, or the two
    // would not cancel.
    for (int i = Warp_Normal_Texture_Count - 1; i >= 0; i--) {
        const Texture* warped = Warp_Normal_Texture_List[i];
        Unwarp_Normal(normal, normal, warped, warped->Flags & NO_BUMP_SCALE);
    }
    return normal;
}

// Lighting ------------------------------------------------------------------------

namespace {

// A surface within this distance of the lit point or of the light is the
// point or the light itself.
constexpr double SHADOW_TOLERANCE = 1.0e-3;
// The largest interior index a ray's stack can hold.
constexpr int MAX_INTERIOR_INDEX = MAX_CONTAINING_OBJECTS - 1;
// Phong highlights of this size or more vanish below this cosine.
constexpr double PHONG_SIZE_CUTOFF = 60.0;
// At these limits the highlight is 0.0008 to the 60th power, about 1.5e-186, so leaving out the
// pow call changes nothing visible.
constexpr double PHONG_COSINE_CUTOFF = 0.0008;
// The metallic highlight's Fresnel-like curve.
constexpr double METALLIC_OFFSET = 1.12;
constexpr double METALLIC_SCALE = 0.014567225;
constexpr double METALLIC_BIAS = 0.011612903;
// Area lights: the corners of a region agree within this colour distance.
constexpr double AREA_AGREEMENT = 0.1;
// Keeps the middle of an odd grid away from the exact centre. On a 3 by 3 disc point (1, 1) gives
// 1 / 2 - 0.5 = 0 in both directions, and mapping it would divide 0 by 0. With the offset both are
// 0.001.
constexpr double DISC_OFFSET = 0.001;
// How near to 1 the z component of the light direction may come before Orient_Area_Light takes
// another helper axis.
constexpr double ORIENT_TOLERANCE = 0.01;
// Brings a random integer into the unit range: a draw of 32767 becomes 1.
constexpr double RANDOM_SCALE = 1.0 / 32767.0;

// The default finish, for a texture layer that carries none.
const Finish& Finish_Of(const Texture* layer) {
    if (layer->Finish != nullptr) return *layer->Finish;
    // Built once, on first use, and kept in static storage, so the reference returned stays valid
    // after the created record is freed.
    static const Finish defaults = [] {
        Finish* made = Create_Finish();
        Finish copy = *made;
        VYR_FREE(made);
        return copy;
    }();
    return defaults;
}

// Judges red, green and blue only. Absolute values are compared, so a negative channel counts as
// light, not as black.
bool Is_Black(const Colour& c) {
    return std::fabs(c.Red) < ZERO_TOLERANCE && std::fabs(c.Green) < ZERO_TOLERANCE &&
           std::fabs(c.Blue) < ZERO_TOLERANCE;
}

void Clear_RGB(Colour* c) { c->Red = c->Green = c->Blue = 0.0f; }

// A ray's origin, direction, flags and live interiors, without touching the
// unused slots of the interior stack.
void Copy_Ray(Ray* destination, const Ray* source) {
    // Lets Test_Light_Blocked walk a private copy along the shadow ray while the caller's ray
    // stays intact for the highlights.
    destination->Origin = source->Origin;
    destination->Direction = source->Direction;
    destination->Flags = source->Flags;
    Copy_Ray_Interior_Stack(destination, source);
}

// The metallic tint of a highlight: 1 + metallic·(1 − F)·(pigment − 1) per
// channel, F from the angle whose cosine is given (clamped into acos's
// domain, since a unit dot product can round past 1).
double Metallic_Fresnel(double cosine) {
    const double x = std::acos(std::max(-1.0, std::min(1.0, cosine))) / (M_PI / 2.0) - METALLIC_OFFSET;
    const double f = METALLIC_SCALE / (x * x) - METALLIC_BIAS;
    // Past a grazing angle x passes through 0 and the quotient grows without limit. The clamp
    // turns that into 1.
    return std::max(0.0, std::min(1.0, f));
}

// The light colour of a highlight, tinted by the pigment on a metallic finish.
Colour Highlight_Colour(const Finish& finish, const Ray* light_ray, const Vector& normal, const Colour& light_colour,
                        const Colour& pigment_colour) {
    Colour tinted = light_colour;
    if (finish.Metallic > 0.0f) {
        // With metallic 1 the highlight head-on (F = 0) is light times pigment, and at a grazing
        // angle (F = 1) it is the light's own colour. Smaller metallic values lie in between.
        const double k = finish.Metallic * (1.0 - Metallic_Fresnel(VDot(normal, light_ray->Direction)));
        for (int c = 0; c < 3; c++) tinted[c] = static_cast<float>(light_colour[c] * (1.0 + k * (pigment_colour[c] - 1.0)));
    }
    return tinted;
}

void Add_Scaled(Colour* sum, double factor, const Colour& colour) {
    for (int c = 0; c < 3; c++) (*sum)[c] = static_cast<float>((*sum)[c] + factor * colour[c]);
}

// The index of refraction on the ray's side of the surface: its innermost
// interior's, or the atmosphere's when it is inside nothing.
double Outside_IOR(const Ray* ray) {
    return ray->Interior_Index < 0 ? Parsed_Scene.Atmosphere_IOR : ray->Interiors[ray->Interior_Index]->IOR;
}

}  // namespace

// Lighting terms --------------------------------------------------------------------

void Compute_Diffuse(const Finish* finish, const Ray* light_ray, const Vector& normal, Colour* sum,
                     const Colour& light_colour, const Colour& pigment_colour, double opacity) {
    // The absolute value lights both sides alike. Back-lit surfaces are sorted out before this
    // call, by Add_Light_Contribution or Photon_Light, unless the object is doubly illuminated.
    const double c = std::fabs(VDot(normal, light_ray->Direction));
    double intensity = finish->Brilliance == 1.0f ? c : std::pow(c, static_cast<double>(finish->Brilliance));
    intensity *= finish->Diffuse * opacity;
    // Graininess takes a random amount of up to crand away, so the intensity can fall below 0 on
    // dimly lit spots.
    if (finish->Crand > 0.0f) intensity -= finish->Crand * Random_Integer() * RANDOM_SCALE;
    for (int k = 0; k < 3; k++)
        (*sum)[k] = static_cast<float>((*sum)[k] + intensity * pigment_colour[k] * light_colour[k]);
}

void Compute_Phong(const Finish* finish, const Ray* light_ray, const Vector& ray_direction, const Vector& normal,
                   Colour* sum, const Colour& light_colour, const Colour& pigment_colour) {
    // Mirrors the viewing direction in the surface, d - 2(d·n)n, and compares it with the
    // direction to the light. This equals mirroring the light and comparing it with the eye.
    const Vector reflected = VAddScaled(ray_direction, -2.0 * VDot(ray_direction, normal), normal);
    const double c = VDot(reflected, light_ray->Direction);
    // The light is at a right angle to the mirrored direction or behind it, so there is no
    // highlight.
    if (c <= 0.0) return;
    double intensity = 0.0;
    if (!(finish->Phong_Size >= PHONG_SIZE_CUTOFF && c <= PHONG_COSINE_CUTOFF))
        intensity = finish->Phong * std::pow(c, static_cast<double>(finish->Phong_Size));
    Add_Scaled(sum, intensity, Highlight_Colour(*finish, light_ray, normal, light_colour, pigment_colour));
}

void Compute_Specular(const Finish* finish, const Ray* light_ray, const Vector& eye, const Vector& normal,
                      Colour* sum, const Colour& light_colour, const Colour& pigment_colour) {
    // The halfway vector between eye and light. Its length is divided out below, so the factor 0.5
    // does not affect the result.
    const Vector half = VScale(VAdd(eye, light_ray->Direction), 0.5);
    const double length = VLength(half);
    // Happens when the light lies exactly opposite the eye direction: the two cancel, and no
    // halfway direction exists.
    if (length <= 0.0) return;
    const double c = VDot(half, normal) / length;
    if (c <= 0.0) return;
    // Roughness is stored as its reciprocal: the stored value is the power.
    const double intensity = finish->Specular * std::pow(c, static_cast<double>(finish->Roughness));
    Add_Scaled(sum, intensity, Highlight_Colour(*finish, light_ray, normal, light_colour, pigment_colour));
}

void Compute_Iridescence(const Finish* finish, const Ray* light_ray, const Vector& normal, const Vector& point,
                         Colour* sum) {
    double thickness = finish->Irid_Film_Thickness;
    // Turbulence multiplies the thickness instead of adding to it, so a small amount thins the
    // whole film as well as varying it across the surface.
    if (finish->Irid_Turbulence != 0.0f) {
        Turbulence_Warp film{};
        film.Octaves = 5;
        film.Lambda = 2.0f;
        film.Omega = 0.5f;
        thickness *= finish->Irid_Turbulence * Turbulence(point, &film, nullptr);
    }
    // The phase depends on the film thickness and the angle, and dividing it by each channel's
    // wavelength makes the channels peak at different angles, which gives the colour bands. The
    // bracket below runs from 0.5 to 1.5, and irid enters squared: 0.5 scales by 0.25.
    const double c = VDot(normal, light_ray->Direction);
    const double phase = 4.0 * M_PI * thickness * c;
    const Colour& wavelengths = Parsed_Scene.Irid_Wavelengths;
    for (int k = 0; k < 3; k++)
        (*sum)[k] = static_cast<float>((*sum)[k] + finish->Irid * (finish->Irid * c) *
                                                       (1.0 - 0.5 * std::cos(phase / wavelengths[k])));
}

// Reflection, refraction and dispersion ---------------------------------------------

void Compute_Reflectivity(double* weight, Colour* colour, const RGB_Colour& max_colour, const RGB_Colour& min_colour,
                          int type, double falloff, double cos_angle, const Ray* ray, const Interior* interior) {
    // Writes three channels and leaves filter and transmit. A share of 1 is the full maximum
    // colour, 0 the minimum.
    auto set_mix = [&](double f) {
        colour->Red = static_cast<float>(f * max_colour.Red + (1.0 - f) * min_colour.Red);
        colour->Green = static_cast<float>(f * max_colour.Green + (1.0 - f) * min_colour.Green);
        colour->Blue = static_cast<float>(f * max_colour.Blue + (1.0 - f) * min_colour.Blue);
    };
    auto largest = [](const RGB_Colour& c) { return std::max({c.Red, c.Green, c.Blue}); };
    // This type does not look at the interior, so a null one is fine here. The ray weight is
    // scaled by the strongest channel of the two limits, not by the mixed colour.
    if (type == 0) {
        *weight *= std::max(largest(max_colour), largest(min_colour));
        // Reflection grows from the minimum head-on to the maximum at a grazing angle. With
        // falloff 2 and a cosine of 0.5 the share is 0.25, and with falloff 1 it is 0.5 and needs
        // no pow.
        const double f =
            std::fabs(falloff - 1.0) > ZERO_TOLERANCE ? std::pow(1.0 - cos_angle, falloff) : 1.0 - cos_angle;
        if (std::fabs(f) < ZERO_TOLERANCE)
            set_mix(0.0);
        else if (std::fabs(f - 1.0) < ZERO_TOLERANCE)
            set_mix(1.0);
        else
            set_mix(f);
        return;
    }
    double ratio;
    // The ratio is the index on the ray's side over the index beyond. The cases are entering from
    // nothing, entering from another interior, leaving the only interior, and leaving the
    // innermost one into the next. Leaving one that is not innermost changes nothing, so its ratio
    // is 1.
    const int slot = Find_Ray_Interior(ray, interior);
    if (ray->Interior_Index < 0)
        ratio = Parsed_Scene.Atmosphere_IOR / interior->IOR;
    else if (slot < 0)
        ratio = Outside_IOR(ray) / interior->IOR;
    else if (ray->Interior_Index == 0)
        ratio = interior->IOR / Parsed_Scene.Atmosphere_IOR;
    else if (slot == ray->Interior_Index)
        ratio = interior->IOR / ray->Interiors[slot - 1]->IOR;
    else
        ratio = 1.0;
    const double n = 1.0 / ratio;
    const double c = cos_angle;
    // Zero or less means total internal reflection. From glass of 1.5 into air, n squared is
    // 0.444, so the reflection is total once the cosine is below about 0.745.
    const double g2 = n * n + c * c - 1.0;
    if (g2 <= 0.0) {
        set_mix(1.0);
    } else {
        const double g = std::sqrt(g2);
        // The Fresnel reflectance for unpolarised light. Head-on between indices 1 and 1.5, g is
        // 1.5, a is 0.5 / 2.5 = 0.2 and b is 1, which gives f = 0.04.
        const double a = (g - c) / (g + c);
        const double b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
        const double f = 0.5 * a * a * (1.0 + b * b);
        set_mix(std::max(0.0, std::min(1.0, f)));
    }
    *weight *= std::max({colour->Red, colour->Green, colour->Blue});
}

void Trace_Reflected_Ray(const Vector& point, const Ray* ray, const Vector& normal, const Vector& raw_normal,
                         Colour* colour, double weight) {
    // Raised for the trace and lowered at the end. Both lines must be reached, since other code
    // here, such as the photon storing, reads the level.
    Trace_Level++;
    Reflection_Ray_Flag = 1;
    // In the photon pass the colour is the power being carried and must survive. For a viewing ray
    // it is the result and starts black.
    if (!Photon_Pass_Active) *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const Vector& d = ray->Direction;
    Vector r = VAddScaled(d, -2.0 * VDot(d, normal), normal);
    // A bumped normal can send the ray below the true surface. If the ray is also below the bumped
    // one, the direction is mirrored again using the true normal. Otherwise its part pointing into
    // the surface is flipped. Both give a ray that leaves on the proper side.
    if (VDot(r, raw_normal) < 0.0) {
        if (VDot(r, normal) < 0.0)
            r = VAddScaled(d, -2.0 * VDot(d, raw_normal), raw_normal);
        else
            r = VAddScaled(r, -2.0 * VDot(r, raw_normal), raw_normal);
    }
    Ray reflected;
    reflected.Origin = point;
    reflected.Direction = VNormalize(r);
    reflected.Flags = 0;
    // A reflected ray stays on the same side of the surface, so its interiors are those of the
    // incoming ray.
    Copy_Ray_Interior_Stack(&reflected, ray);
    Stats[STAT_REFLECTED_RAYS]++;
    if (Photon_Pass_Active) {
        Trace(&reflected, colour, weight);
    } else {
        Colour c;
        Trace(&reflected, &c, weight);
        // Transmit is not taken over, so seeing the background in a mirror does not make the
        // mirror itself transparent.
        colour->Red += c.Red;
        colour->Green += c.Green;
        colour->Blue += c.Blue;
    }
    Trace_Level--;
    Reflection_Ray_Flag = 0;
}

int Trace_Refracted_Ray(Colour* colour, double ior, const Vector& point, const Vector& normal,
                        const Vector& facing_normal, double cos_angle, const Ray* ray, Ray* new_ray, double weight,
                        const Vector& raw_normal) {
    // The squared cosine of the refracted ray, by Snell's law. With a ratio of 1.5 and a cosine of
    // 0.5 it is 2.25 * -0.75 + 1 = -0.6875: no refracted ray exists, and the light is totally
    // reflected.
    const double k = ior * ior * (cos_angle * cos_angle - 1.0) + 1.0;
    if (k < 0.0) {
        Stats[STAT_INTERNAL_REFLECTIONS]++;
        // The reflection takes the place of the refracted light in *colour, and new_ray is not
        // traced. The return value 1 tells the caller that the light did not pass through.
        Trace_Reflected_Ray(point, ray, normal, raw_normal, colour, weight);
        return 1;
    }
    // Needs cos_angle positive and facing_normal turned against the ray, which both callers
    // arrange. Origin and interiors of new_ray must be set beforehand. Only the direction is
    // filled in here.
    new_ray->Direction = VAddScaled(VScale(ray->Direction, ior), ior * cos_angle - std::sqrt(k), facing_normal);
    Stats[STAT_REFRACTED_RAYS]++;
    Trace_Level++;
    Trace(new_ray, colour, weight);
    Trace_Level--;
    return 0;
}

// Spreads n indices evenly by ratio around ior: sample 1 gets ior / sqrt(dispersion), sample n
// gets ior * sqrt(dispersion), and with n = 3 the middle one gets ior. The n must be at least 2,
// which the callers test.
double Dispersion_Sample_IOR(double ior, double dispersion, int i, int n) {
    return ior * std::pow(dispersion, static_cast<double>(i - 1) / static_cast<double>(n - 1) - 0.5);
}

void Dispersion_Sample_Colour(Colour* colour, int i, int n) {
    // Runs from 0.964 at sample 1 down to 0.03 at sample n, so the samples pass from the red end
    // of the spectrum to the violet end. As in the index formula, n must be above 1.
    const float h = 0.964f - 0.934f * static_cast<float>(i - 1) / static_cast<float>(n - 1);
    auto square = [](double x) { return x * x; };
    const double blue = (1.0 - square(4.0 * (h - 0.28))) * 0.98;
    const double green = (1.1 - square(4.5 * (h - 0.57))) * 0.97;
    double red = 1.15 - square(5.0 * (h - 0.75));
    // Outside its main hump red gets a second, low one around 0.12, so the far end turns violet
    // instead of pure blue. Negative values are cut off below.
    if (red < 0.0) red = 0.12 - square(4.0 * (h - 0.12));
    colour->Red = static_cast<float>(std::max(0.0, red));
    colour->Green = static_cast<float>(std::max(0.0, green));
    colour->Blue = static_cast<float>(std::max(0.0, blue));
}

// Light contribution ----------------------------------------------------------------

void Setup_Light_Ray(const Light_Source* light, double* distance, Ray* light_ray, const Ray* ray, const Vector& point,
                     Colour* light_colour) {
    *light_colour = light->colour;
    // The ray runs from the lit point to the light, so depths along it count from the surface.
    light_ray->Origin = point;
    const Vector to_light = VSub(light->centre, point);
    Vector axis = {0.0, 0.0, 0.0};
    // The unit vector from the light's target to its centre. It is worked out just for the two
    // kinds that use it, and their centre and target must differ.
    if (light->light_type == CYLINDER_LIGHT || (light->parallel && light->area_light)) {
        const Vector span = VSub(light->centre, light->point_at);
        axis = VScale(span, 1.0 / VLength(span));
    }
    if (light->light_type == CYLINDER_LIGHT) {
        light_ray->Direction = axis;
        *distance = VDot(to_light, VSub(light->centre, light->point_at)) / VLength(VSub(light->centre, light->point_at));
    } else {
        *distance = VLength(to_light);
        // A cylinder light shines along its axis, so its distance is the projection on that axis.
        // Other lights are aimed at from the point itself.
        light_ray->Direction = VScale(to_light, 1.0 / *distance);
    }
    // Must come before the parallel adjustment: attenuation is judged from the light's real
    // position and distance, not from the replaced direction.
    const double a = Attenuate_Light(light, light_ray, *distance);
    if (light->parallel) {
        if (!light->area_light) {
            *distance *= -VDot(light->direction, light_ray->Direction);
            // For a parallel light the distance shrinks to its projection on the light's direction
            // before the direction is replaced. A light 10 away, seen 60 degrees off that
            // direction, ends up at distance 5.
            light_ray->Direction = VNegate(light->direction);
        } else {
            *distance *= VDot(axis, light_ray->Direction);
            light_ray->Direction = axis;
        }
    }
    for (int c = 0; c < 3; c++) (*light_colour)[c] = static_cast<float>((*light_colour)[c] * a);
    Initialize_Ray_Interior_Stack(light_ray, 0);
    // The shadow ray starts in the same interiors as the viewing ray, so a light seen from inside
    // glass is filtered by the surface it leaves through.
    Copy_Ray_Interior_Stack(light_ray, ray);
}

// Index is the light's place in the scene list and picks its shadow-cache slot. A negative index
// marks a light-group light, which has no slot and is tested on every call.
void Add_Light_Contribution(Light_Source* light, int index, const Vector& eye, const Finish* finish,
                            const Vector& point, const Ray* ray, const Vector& normal, const Colour& pigment_colour,
                            Colour* sum, double opacity, Object* object) {
    double distance;
    Ray light_ray;
    Colour c;
    Setup_Light_Ray(light, &distance, &light_ray, ray, point, &c);
    if (Is_Black(c)) return;
    // A light behind the surface adds nothing unless the object is lit from both sides. The normal
    // is the bumped one, so a bump can move this border.
    if (!(object->Flags & FLAG_DOUBLE_ILLUMINATE) && VDot(normal, light_ray.Direction) < ZERO_TOLERANCE) return;
    const bool shadowless = light->light_type == SHADOWLESS_LIGHT;
    // A shadowless light skips the test unless it is projected through an object, since missing
    // that object still blacks the light out.
    if ((Current_Options.Quality_Flags & QUALITY_SHADOWS) && !(shadowless && light->projected_through == nullptr)) {
        if (index < 0) {
            Test_Light_Blocked(light, distance, &light_ray, ray, point, &c);
        } else if (!Light_Shadow_Cache[index].Valid) {
            if (!(light->Type & KIND_LIGHT_GROUP_LIGHT)) {
                // The colour left by the test already includes shadows and filtering, so further
                // layers at this hit reuse it without tracing again.
                Test_Light_Blocked(light, distance, &light_ray, ray, point, &c);
                // Indexed afresh: the test's nested shading may have moved the caches.
                Light_Shadow_Cache[index].Valid = 1;
                Light_Shadow_Cache[index].Light_Colour = c;
            }
        } else {
            c = Light_Shadow_Cache[index].Light_Colour;
        }
    }
    if (std::fabs(c.Red) <= ZERO_TOLERANCE && std::fabs(c.Green) <= ZERO_TOLERANCE &&
        std::fabs(c.Blue) <= ZERO_TOLERANCE)
        return;
    // Diffuse light is scaled by the layer's opacity. The highlights are not, so clear glass still
    // shows them at full strength.
    if (finish->Diffuse > 0.0f) Compute_Diffuse(finish, &light_ray, normal, sum, c, pigment_colour, opacity);
    if (!shadowless && Radiosity_Level <= 1) {
        if (finish->Phong > 0.0f) Compute_Phong(finish, &light_ray, ray->Direction, normal, sum, c, pigment_colour);
        if (finish->Specular > 0.0f) Compute_Specular(finish, &light_ray, eye, normal, sum, c, pigment_colour);
    }
    if (finish->Irid > 0.0f) Compute_Iridescence(finish, &light_ray, normal, point, sum);
}

// Applies the media of the stretch up to the hit, then moves the ray across the surface. The
// interiors are changed last, because the stretch just crossed lies on the near side. A hit
// without an object, as used for the last stretch to a light, changes no interiors.
void Shadow_Through_Surface(Ray* shadow_ray, Intersection* hit, Colour* colour, int update_interiors) {
    if (Is_Black(*colour)) return;
    const bool all_hollow = All_Interiors_Hollow(shadow_ray);
    Interior* interior = hit->Hit_Object != nullptr ? hit->Hit_Object->Object_Interior : nullptr;
    if ((Current_Options.Quality_Flags & QUALITY_MEDIA) && (all_hollow || (update_interiors && interior != nullptr)))
        Apply_Segment_Atmosphere(shadow_ray, hit, colour, 1);
    if (!update_interiors || interior == nullptr) return;
    if (shadow_ray->Interior_Index < 0) {
        Push_Ray_Interior(shadow_ray, interior);
        return;
    }
    // Crossing a surface toggles its interior: one already on the stack is being left, one not on
    // it is being entered.
    const int slot = Find_Ray_Interior(shadow_ray, interior);
    if (slot >= 0)
        Remove_Ray_Interior(shadow_ray, slot);
    else
        Push_Ray_Interior(shadow_ray, interior);
}

// Shadow tests ------------------------------------------------------------------------

namespace {

// BLACK and SHADOWLESS both end the shadow test, the first with the colour cleared and the second
// with it unchanged. NONE and PASS let it go on with the pass distance that was set.
enum class Projected_Through { NONE, BLACK, SHADOWLESS, PASS };

// The projected_through rule: a ray that misses the object (or meets it
// beyond the light) gets no light; otherwise *pass is the stretch next to the
// light that lies beyond the object's surface.
Projected_Through Check_Projected_Through(const Light_Source* light, double distance, const Ray* ray, Colour* colour,
                                          double* pass) {
    *pass = 0.0;
    if (light->projected_through == nullptr) return Projected_Through::NONE;
    Intersection hit;
    if (!Intersect_Object(&hit, light->projected_through, ray) || hit.Depth >= distance) {
        Clear_RGB(colour);
        return Projected_Through::BLACK;
    }
    *pass = distance - std::fabs(hit.Depth) + SHADOW_TOLERANCE;
    // With the light 10 away and the surface at 7, pass is 3.001, so hits deeper than 6.999 are
    // ignored. The margin makes the object's own surface one of them.
    return light->light_type == SHADOWLESS_LIGHT ? Projected_Through::SHADOWLESS : Projected_Through::PASS;
}

// Tries the light's last complete blocker first: true when it blocks the ray
// completely again (the test is settled). It looks only at hits more than
// 1e-3 from both ends of the ray, so the walks that follow an unsettled test
// meet the cached object like any other: a hit passed over here may still
// block there, and the answer is the one without the cache.
bool Shadow_Cache_Settles(Light_Source* light, double distance, double pass, Ray* ray, Colour* colour, Istack* stack) {
    Object* cached = light->shadow_cache;
    if (cached == nullptr) return false;
    Stats[STAT_SHADOW_RAY_TESTS]++;
    // The bounding shapes are tried first, as they are cheaper than finding the object's
    // intersections.
    if (!Ray_Passes_Bounds(ray, cached->Bound_List) || !All_Intersections(cached, ray, stack)) return false;
    while (stack->Top > 0) {
        Intersection hit = *Pop_Istack_Entry(stack);
        if (hit.Hit_Object->Flags & FLAG_NO_SHADOW) continue;
        // Leaves out hits at the light, hits in the stretch that projected_through exempts, and
        // hits on the lit point itself.
        if (!(hit.Depth < distance - SHADOW_TOLERANCE) || !(distance - hit.Depth > pass) ||
            !(hit.Depth > SHADOW_TOLERANCE))
            continue;
        if (Filter_Shadow_Hit(&hit, ray, colour, stack)) {
            Stats[STAT_SHADOW_CACHE_HITS]++;
            return true;
        }
    }
    return false;
}

// The walks stop and remember a blocker only when both hold. Black light behind a see-through
// object may depend on where it was crossed, so that object is not cached.
bool Black_And_Opaque(const Colour& colour, const Object* blocker) {
    return Is_Black(colour) && (blocker->Flags & FLAG_OPAQUE);
}

// The light-buffer face and screen point of a direction from the light.
void Light_Buffer_Point(const Vector& v, int* face, int* x, int* y) {
    // The largest component picks the face of a cube around the light, and the other two are
    // divided by it and scaled to at most 32000. The direction (2, 1, -1) falls on face 0 at x =
    // 16000, y = -16000.
    const double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    constexpr double SCALE = 32000.0;
    if (ax > ay && ax > az) {
        *face = v.x > 0.0 ? 0 : 1;
        *x = static_cast<int>(SCALE * v.y / ax);
        *y = static_cast<int>(SCALE * v.z / ax);
    } else if (ay > az) {
        *face = v.y > 0.0 ? 2 : 3;
        *x = static_cast<int>(SCALE * v.x / ay);
        *y = static_cast<int>(SCALE * v.z / ay);
    } else {
        *face = v.z > 0.0 ? 4 : 5;
        *x = static_cast<int>(SCALE * v.x / az);
        *y = static_cast<int>(SCALE * v.y / az);
    }
}

// The shadow test through the light's light-buffer tree.
void Test_Light_Buffer(Light_Source* light, double* distance, Ray* ray, Colour* colour) {
    double pass;
    const Projected_Through rule = Check_Projected_Through(light, *distance, ray, colour, &pass);
    if (rule == Projected_Through::BLACK || rule == Projected_Through::SHADOWLESS) return;
    Scoped_Istack stack;
    if (Shadow_Cache_Settles(light, *distance, pass, ray, colour, stack.istack)) return;
    int face, x, y;
    // The ray points at the light while the buffers look out from it, hence the negation. Face and
    // screen point stay right as the origin advances, because the ray keeps to one line through
    // the light.
    Light_Buffer_Point(VNegate(ray->Direction), &face, &x, &y);
    const Projection_Tree* tree = light->light_buffers[face];
    for (bool first = true; tree != nullptr; first = false) {
        Stats[STAT_SHADOW_RAY_TESTS]++;
        Intersection best;
        best.Depth = *distance;
        best.Hit_Object = nullptr;
        Object* blocker = nullptr;
        // Ends the walk when nothing lies before the light, or when the nearest hit is in the
        // exempt stretch.
        if (!Intersect_Light_Tree(ray, tree, x, y, &best, &blocker) || best.Depth > *distance - pass) break;
        Stats[STAT_SHADOW_RAYS_SUCCEEDED]++;
        Filter_Shadow_Ray(&best, ray, colour);
        if (Black_And_Opaque(*colour, blocker)) {
            // Only the first surface met is remembered.
            if (first) light->shadow_cache = blocker;
            break;
        }
        *distance -= best.Depth;
        // Origin and remaining distance move together, so the distance keeps measuring the way to
        // the light.
        ray->Origin = best.Point;
    }
}

}  // namespace

// Chooses the shadow test for the light: grid subdivision, the light buffer or the plain walk. It
// then applies the media between the last surface and the light. The result is the colour that is
// left.
void Test_Light_Blocked(Light_Source* light, double distance, const Ray* shadow_ray, const Ray* eye_ray,
                        const Vector& point, Colour* colour) {
    // Filter_Shadow_Ray reads these flags to decide whether photons stand in for the light passing
    // through a target.
    Photon_Settings.light_flags = light->Flags;
    // The walks move the origin and change the interiors, and the caller still needs its ray and
    // distance for shading, so they work on copies.
    Ray ray;
    Copy_Ray(&ray, shadow_ray);
    double remaining = distance;
    if (light->area_light && (Current_Options.Quality_Flags & QUALITY_AREA_LIGHTS)) {
        // Four zero corners at level 0 tell the subdivision to start with the whole grid.
        Subdivide_Area_Light_Shadow(light, &remaining, &ray, eye_ray, point, colour, 0, 0, 0, 0, 0);
    } else if (!(Current_Options.Option_Flags & USE_LIGHT_BUFFER) || light->area_light ||
               light->light_type == CYLINDER_LIGHT || light->parallel || (light->Type & KIND_LIGHT_GROUP_LIGHT)) {
        // The buffers are built around the light's centre. Cylinder and parallel rays do not run
        // to that point, so these lights take the general walk, as do area and group lights.
        Test_Shadow_Ray(light, &remaining, &ray, colour);
    } else {
        Test_Light_Buffer(light, &remaining, &ray, colour);
    }
    if (remaining > SHADOW_TOLERANCE && light->media_interaction && light->media_attenuation) {
        Intersection end;
        end.Depth = remaining;
        end.Hit_Object = nullptr;
        Shadow_Through_Surface(&ray, &end, colour, 0);
    }
}

void Test_Shadow_Ray(Light_Source* light, double* distance, Ray* ray, Colour* colour) {
    double pass;
    const Projected_Through rule = Check_Projected_Through(light, *distance, ray, colour, &pass);
    if (rule == Projected_Through::BLACK || rule == Projected_Through::SHADOWLESS) return;
    Scoped_Istack stack;
    if (Shadow_Cache_Settles(light, *distance, pass, ray, colour, stack.istack)) return;
    bool first = true;
    Object* blocked_by = nullptr;
    // Without the bounding tree the objects are tried one after another, which finds the nearest
    // blocker at a higher cost.
    const bool use_tree = Current_Options.Bounding && Scene_BBox_Root != nullptr;
    for (;;) {
        Intersection best;
        best.Hit_Object = nullptr;
        Object* blocker = nullptr;
        if (use_tree) {
            Stats[STAT_SHADOW_RAY_TESTS]++;
            best.Depth = *distance;
            // The tree search is limited by the distance to the light, so the exempt stretch is
            // tested separately. The linear search below has it built into its starting depth.
            if (!Intersect_BBox_Tree(Scene_BBox_Root, ray, &best, &blocker, 1) || best.Depth > *distance - pass)
                break;
        } else {
            best.Depth = *distance - pass;
            for (Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling) {
                if (object->Flags & FLAG_NO_SHADOW) continue;
                Stats[STAT_SHADOW_RAY_TESTS]++;
                Intersection hit;
                if (Intersect_Object(&hit, object, ray) && hit.Depth < best.Depth) {
                    best = hit;
                    blocker = object;
                }
            }
            if (blocker == nullptr) break;
        }
        // An object that casts no shadow may come back from the tree. It filters nothing, but the
        // ray still has to step past it to find what lies behind.
        if (!(blocker->Flags & FLAG_NO_SHADOW)) {
            Stats[STAT_SHADOW_RAYS_SUCCEEDED]++;
            Filter_Shadow_Ray(&best, ray, colour);
            if (Black_And_Opaque(*colour, blocker)) {
                blocked_by = blocker;
                break;
            }
        }
        *distance -= best.Depth;
        // Continues from the surface just crossed. With the light 10 away and a hit at 4, the next
        // search covers the remaining 6.
        ray->Origin = best.Point;
        first = false;
    }
    // A blocker reached after other surfaces is not remembered, and one that merely filters is not
    // either, so the cache keeps the last object that settled a test by itself.
    if (blocked_by != nullptr && first) light->shadow_cache = blocked_by;
}

void Filter_Shadow_Ray(Intersection* hit, Ray* ray, Colour* colour) {
    Object* object = hit->Hit_Object;
    // Light refracted by a photon target reaches a collecting surface through the photon map.
    // Letting it through here as well would count it twice, so the target casts a full shadow. On
    // a surface that collects no photons the normal filtering applies.
    if (Photon_Settings.enabled && (object->Flags & FLAG_PHOTON_TARGET) &&
        !(Photon_Settings.object_flags & FLAG_PHOTON_NO_COLLECT)) {
        // Refraction is on when the object or the light asks for it and the other does not forbid
        // it.
        const bool object_refracts =
            (object->Flags & FLAG_PHOTON_REFRACTION_ON) && !(Photon_Settings.light_flags & FLAG_PHOTON_REFRACTION_OFF);
        const bool light_refracts =
            !(object->Flags & FLAG_PHOTON_REFRACTION_OFF) && (Photon_Settings.light_flags & FLAG_PHOTON_REFRACTION_ON);
        if (object_refracts || light_refracts) {
            Set_Colour(colour, 0.0f);
            return;
        }
    }
    Vector point = hit->Point;
    if (!(Current_Options.Quality_Flags & QUALITY_SHADOWS)) return;
    // Opaque objects settle the light without evaluating a texture. The interiors are then left as
    // they were.
    if (object->Flags & FLAG_OPAQUE) {
        Set_Colour(colour, 0.0f);
        return;
    }
    Vector normal;
    Object_Normal(normal, object, hit);
    if (object->Flags & FLAG_INVERTED) normal = VNegate(normal);
    // The same preparation as in Shade_Ray_Hit: facing is taken before the turn, because it
    // chooses between the two sides' textures.
    const double facing = VDot(normal, ray->Direction);
    if (facing > 0.0) normal = VNegate(normal);
    hit->Normal = normal;
    hit->Perturbed_Normal = normal;
    if (object->Flags & FLAG_UV_MAPPING) {
        UV_Vector uv;
        Object_UV_Coordinates(uv, object, hit);
        hit->UV = uv;
        point = Vector{uv.u, uv.v, 0.0};
    }
    // Needs its own level, because a shadow ray is usually cast while a hit above it is still
    // walking its lists.
    Enter_Weight_List_Level();
    const int level = Weight_List_Level;
    const int count = Collect_Hit_Textures(hit, facing);
    double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < count; i++) {
        // Read from the level arrays each time: evaluating may grow them.
        const double w = Weight_List_Stack[level][i];
        if (w < ADC_Bailout) continue;
        Colour c;
        // The shadow flag asks a plain texture for the tint of passing light, not for its lit
        // look. No rays are weighted here, so the weight is 0.
        do_texture_map(&c, Texture_List_Stack[level][i], point, normal, ray, 0.0, hit, 1);
        for (int k = 0; k < 5; k++) sums[k] += w * c[k];
    }
    Leave_Weight_List_Level();
    const double filter = sums[3], transmit = sums[4];
    // Nothing passes, so the surface blocks. A hit with no textures ends up here too, with sums of
    // 0.
    if (std::fabs(filter) + std::fabs(transmit) < ADC_Bailout) {
        Set_Colour(colour, 0.0f);
    } else {
        // A plain texture answers with filter 1 and transmit 0, so the factor is its tint. Two
        // textures of weight 0.5 with red 0.2 and 0.6 pass 0.4 of the red.
        for (int k = 0; k < 3; k++) (*colour)[k] = static_cast<float>((*colour)[k] * (sums[k] * filter + transmit));
    }
    // Uses the ray as it was before the surface and then moves it across, so it has to follow the
    // textures, whose fading looks for the interior on the stack.
    Shadow_Through_Surface(ray, hit, colour, 1);
}

int Filter_Shadow_Hit(Intersection* hit, Ray* ray, Colour* colour, Istack* stack) {
    Stats[STAT_SHADOW_RAYS_SUCCEEDED]++;
    Filter_Shadow_Ray(hit, ray, colour);
    if (!Is_Black(*colour)) return 0;
    // The light is gone, so the remaining hits no longer matter and are dropped.
    stack->Top = 0;
    return 1;
}

// The light reaching a point in media, where there is no surface and hence no normal or shadow
// cache. Returns 1 when the point is dark and 0 when *colour holds light. The caller's distance
// stays the full one, since the test gets it by value.
int Light_At_Media_Point(Light_Source* light, double* distance, Ray* light_ray, const Ray* eye_ray,
                         const Vector& point, Colour* colour) {
    Setup_Light_Ray(light, distance, light_ray, eye_ray, point, colour);
    if (Is_Black(*colour)) return 1;
    if (!(Current_Options.Quality_Flags & QUALITY_SHADOWS) ||
        (light->light_type == SHADOWLESS_LIGHT && light->projected_through == nullptr))
        return 0;
    Test_Light_Blocked(light, *distance, light_ray, eye_ray, point, colour);
    return Is_Black(*colour) ? 1 : 0;
}

// Area-light shadows --------------------------------------------------------------------

namespace {

// Points the ray from the lit point towards the light position, setting the
// distance, with the eye ray's interiors.
void Aim_Sample_Ray(const Light_Source* light, const Vector& position, double* distance, Ray* ray, const Ray* eye_ray,
                    const Vector& point) {
    // Sets the whole ray afresh, because the walk for the previous sample moved its origin and
    // changed its interiors.
    ray->Origin = point;
    Vector direction;
    if (light->light_type == CYLINDER_LIGHT) {
        // A cylinder light's ray runs parallel to the line from the target to this sample, and the
        // distance is measured along that line.
        direction = VSub(position, light->point_at);
        const double length = VLength(direction);
        *distance = VDot(VSub(position, point), direction) / length;
        direction = VScale(direction, 1.0 / length);
    } else {
        direction = VSub(position, point);
        *distance = VLength(direction);
        direction = VScale(direction, 1.0 / *distance);
    }
    if (light->parallel) {
        // The distance is projected on the new direction before that direction replaces the old
        // one.
        const Vector w = VNormalize(VSub(position, light->point_at));
        *distance = VDot(w, direction) * *distance;
        direction = w;
    }
    ray->Direction = direction;
    // Checked before the copy, which would otherwise run past the end of the ray's stack.
    if (eye_ray->Interior_Index > MAX_INTERIOR_INDEX) Error("ERROR - Containing Index too high.");
    ray->Interior_Index = eye_ray->Interior_Index;
    for (int i = 0; i <= eye_ray->Interior_Index; i++) ray->Interiors[i] = eye_ray->Interiors[i];
}

// The offset of grid point (u, v) from the light's centre, jittered, on the
// rectangle or the disc.
Vector Area_Sample_Offset(const Light_Source* light, int u, int v) {
    double a = u, b = v;
    if (light->jitter) {
        // Moves the sample by up to half a grid step either way, so neighbouring samples keep to
        // their own cells.
        a += Random_Integer() * RANDOM_SCALE - 0.5;
        b += Random_Integer() * RANDOM_SCALE - 0.5;
    }
    if (light->circular) {
        // Maps the square onto a disc by shrinking each point towards the centre. A corner with p
        // = q = 0.5 has length 0.707, so s is 0.707 and both become about 0.354, which lies at
        // radius 0.5. Both grid sizes must be at least 2.
        const double p = a / (light->area_size1 - 1) - 0.5 + DISC_OFFSET;
        const double q = b / (light->area_size2 - 1) - 0.5 + DISC_OFFSET;
        const double m = std::fabs(p) > std::fabs(q) ? std::fabs(p) : std::fabs(q);
        const double s = m / std::sqrt(p * p + q * q);
        return VAdd(VScale(light->axis1, p * s), VScale(light->axis2, q * s));
    }
    // A direction with one sample adds no offset, which also avoids dividing by size - 1 = 0. With
    // size 5, points 0 and 4 lie at -0.5 and 0.5, so the axis spans the light's full width.
    Vector offset = {0.0, 0.0, 0.0};
    if (light->area_size1 >= 2) offset = VScale(light->axis1, a / (light->area_size1 - 1) - 0.5);
    if (light->area_size2 >= 2) offset = VAddScaled(offset, b / (light->area_size2 - 1) - 0.5, light->axis2);
    return offset;
}

// Turns an oriented light's axes perpendicular to the ray from the point,
// both as long as the first.
void Orient_Area_Light(Light_Source* light, const Ray* eye_ray, const Vector& point) {
    double distance;
    Ray towards;
    Aim_Sample_Ray(light, light->centre, &distance, &towards, eye_ray, point);
    const Vector from_light = VNegate(towards.Direction);
    const double length = VLength(light->axis1);
    // The cross product below vanishes when the helper axis lies along the light direction, so y
    // takes the place of z there.
    const Vector up = std::fabs(std::fabs(from_light.z) - 1.0) < ORIENT_TOLERANCE ? Vector{0.0, 1.0, 0.0}
                                                                                   : Vector{0.0, 0.0, 1.0};
    // The first axis has to be replaced before the second is derived from it. The caller must have
    // saved the old ones, as they are overwritten in the light itself.
    light->axis1 = VScale(VNormalize(VCross(up, from_light)), length);
    light->axis2 = VScale(VNormalize(VCross(light->axis1, from_light)), length);
}

}  // namespace

// Samples the four corners of a grid region and averages them. Where the corners differ, or too
// few levels have been done, the quarters replace them by recursion. Tested points stay in
// area_grid, so neighbouring regions share their corners.
void Subdivide_Area_Light_Shadow(Light_Source* light, double* distance, Ray* shadow_ray, const Ray* eye_ray,
                                 const Vector& point, Colour* colour, int ua, int va, int ub, int vb, int level) {
    Poll_Stop_Request();
    // Four zeros mark the first call. A quarter cannot look like this: splitting needs a side of
    // at least 2, and half of that is 1 or more.
    const bool top = ua == 0 && va == 0 && ub == 0 && vb == 0;
    // Orienting the light overwrites its axes, and the first call puts them back at the end.
    // Otherwise the next point would start from turned ones.
    const Vector saved_axis1 = light->axis1, saved_axis2 = light->axis2;
    if (top) {
        for (int i = 0; i < light->area_size1; i++) {
            Poll_Stop_Request(static_cast<unsigned>(light->area_size2 / 64 + 1));
            // A negative red marks a grid point as not tested yet. The marks are set once per lit
            // point, by the first call.
            for (int j = 0; j < light->area_size2; j++) light->area_grid[i][j].Red = -1.0f;
        }
        ub = light->area_size1 - 1;
        vb = light->area_size2 - 1;
        if (light->orient) Orient_Area_Light(light, eye_ray, point);
    }
    const Vector centre = light->centre;
    // The corners in order: (ua, va), (ub, va), (ua, vb), (ub, vb). Going round the region
    // therefore visits 0, 1, 3, 2, the order in which the colours are compared below.
    const int corner_u[4] = {ua, ub, ua, ub};
    const int corner_v[4] = {va, va, vb, vb};
    Colour samples[4];
    for (int k = 0; k < 4; k++) {
        Colour& cell = light->area_grid[corner_u[k]][corner_v[k]];
        if (cell.Red < 0.0f) {
            // The light is moved to the sample while it is tested, and offset from the saved
            // centre, so that offsets do not add up.
            light->centre = VAdd(centre, Area_Sample_Offset(light, corner_u[k], corner_v[k]));
            Aim_Sample_Ray(light, light->centre, distance, shadow_ray, eye_ray, point);
            // Starts from the unshadowed colour. *colour itself keeps it until the mean is written
            // at the end.
            samples[k] = *colour;
            Test_Shadow_Ray(light, distance, shadow_ray, &samples[k]);
            cell = samples[k];
        } else {
            samples[k] = cell;
        }
    }
    // Has to be back before the recursion, which takes the centre as its starting point.
    light->centre = centre;

    // No grid point lies between the corners, so splitting further would find nothing new.
    const bool neighbours = ub - ua <= 1 && vb - va <= 1;
    // The adaptive level forces a minimum depth, since a small object can fall between four
    // corners that agree.
    const bool agree = level >= light->adaptive && Colour_Distance(&samples[0], &samples[1]) <= AREA_AGREEMENT &&
                       Colour_Distance(&samples[1], &samples[3]) <= AREA_AGREEMENT &&
                       Colour_Distance(&samples[3], &samples[2]) <= AREA_AGREEMENT &&
                       Colour_Distance(&samples[2], &samples[0]) <= AREA_AGREEMENT;
    if (!neighbours && !agree) {
        // With corners 0 and 4 the middle is 2, and both halves use it. With 0 and 3 it is 1.5, so
        // the halves are 0 to 1 and 2 to 3.
        const double um = (ua + ub) / 2.0, vm = (va + vb) / 2.0;
        const int low_u = static_cast<int>(std::floor(um)), high_u = static_cast<int>(std::ceil(um));
        const int low_v = static_cast<int>(std::floor(vm)), high_v = static_cast<int>(std::ceil(vm));
        const int quarters[4][4] = {
            {ua, va, low_u, low_v}, {high_u, va, ub, low_v}, {ua, high_v, low_u, vb}, {high_u, high_v, ub, vb}};
        for (int k = 0; k < 4; k++) {
            // The ray goes back to the lit point and the eye ray's interiors after the samples
            // above moved it.
            Aim_Sample_Ray(light, light->centre, distance, shadow_ray, eye_ray, point);
            samples[k] = *colour;
            Subdivide_Area_Light_Shadow(light, distance, shadow_ray, eye_ray, point, &samples[k], quarters[k][0],
                                        quarters[k][1], quarters[k][2], quarters[k][3], level + 1);
        }
    }
    // Quarters count equally. If one of four corners is blocked and the others see full light, the
    // result is 0.75.
    for (int c = 0; c < 3; c++) {
        double mean = 0.25 * samples[0][c];
        for (int k = 1; k < 4; k++) mean += 0.25 * samples[k][c];
        (*colour)[c] = static_cast<float>(mean);
    }
    if (top && light->orient) {
        light->axis1 = saved_axis1;
        light->axis2 = saved_axis2;
    }
}

// The lit plain texture ----------------------------------------------------------------

namespace {

// Ratios of the two sides of a surface the transmitted ray crosses: index of
// refraction and dispersion. Sets up the new ray's interiors. For a viewing
// ray the dispersion sample count may rise to the neighbouring interior's and
// the dispersion ratio counts only with two samples or more; for a photon
// neither.
void Transmission_Ratios(Interior* interior, const Ray* ray, Ray* new_ray, double* ior_ratio,
                         double* dispersion_ratio, bool photon = false) {
    const double atmosphere_ior = Parsed_Scene.Atmosphere_IOR;
    const double atmosphere_dispersion = Parsed_Scene.Atmosphere_Dispersion;
    // The count may rise only for a ray that is not yet a dispersion sample. A sample must keep
    // the count it was made with, because its index depends on it.
    auto raise_count = [photon](const Interior* neighbour) {
        if (!photon && Dispersion_Sample_Index == 0 && neighbour->Dispersion_Samples > Dispersion_Sample_Count)
            Dispersion_Sample_Count = neighbour->Dispersion_Samples;
    };
    // A ratio of 1 means no dispersion to the callers, so with fewer than two samples the ray is
    // not split.
    auto ratio = [photon](int minimum_samples, double a, double b) {
        return photon || Dispersion_Sample_Count >= minimum_samples ? a / b : 1.0;
    };
    // The ray is in the atmosphere and enters. The ratios are near side over far side, so from 1
    // into glass of 1.5 the index ratio is 0.667.
    if (ray->Interior_Index < 0) {
        Push_Ray_Interior(new_ray, interior);
        *ior_ratio = atmosphere_ior / interior->IOR;
        *dispersion_ratio = ratio(2, atmosphere_dispersion, interior->Dispersion);
        return;
    }
    const int slot = Find_Ray_Interior(ray, interior);
    if (slot < 0) {
        const Interior* outside = ray->Interiors[ray->Interior_Index];
        *ior_ratio = outside->IOR / interior->IOR;
        // Must come before the dispersion ratio, which reads the count that this may raise.
        raise_count(outside);
        *dispersion_ratio = ratio(2, outside->Dispersion, interior->Dispersion);
        Push_Ray_Interior(new_ray, interior);
        return;
    }
    // The interior is already on the stack, so the ray leaves it. What new_ray then holds decides
    // what lies beyond: nothing, the next outer interior, or, when the one left was not innermost,
    // the same medium as before.
    Remove_Ray_Interior(new_ray, slot);
    if (new_ray->Interior_Index < 0) {
        *ior_ratio = interior->IOR / atmosphere_ior;
        *dispersion_ratio = ratio(2, interior->Dispersion, atmosphere_dispersion);
    } else if (slot == ray->Interior_Index) {
        const Interior* outside = new_ray->Interiors[new_ray->Interior_Index];
        *ior_ratio = interior->IOR / outside->IOR;
        raise_count(outside);
        *dispersion_ratio = ratio(2, interior->Dispersion, outside->Dispersion);
    } else {
        *ior_ratio = 1.0;
        *dispersion_ratio = 1.0;
    }
}

// The light that comes through the surface, into transmitted. Returns
// whether total internal reflection happened.
int Trace_Transmitted_Light(Colour* transmitted, Interior* interior, const Vector& top_normal,
                            const Vector& raw_normal, Ray* ray, double weight, Intersection* hit) {
    Ray new_ray;
    new_ray.Origin = hit->Point;
    new_ray.Flags = 0;
    Copy_Ray_Interior_Stack(&new_ray, ray);
    // Loaded for a fresh ray only. Inside a dispersion sample the count stays as set at the first
    // surface, so deeper surfaces bend that sample consistently.
    if (Dispersion_Sample_Index == 0) Dispersion_Sample_Count = interior->Dispersion_Samples;
    double q, s;
    Transmission_Ratios(interior, ray, &new_ray, &q, &s);

    // Nothing bends or disperses the ray, so it goes straight on. This also keeps the direction
    // exact where the refraction formula would add rounding.
    if (std::fabs(q - 1.0) < ZERO_TOLERANCE && std::fabs(s - 1.0) < ZERO_TOLERANCE) {
        Stats[STAT_TRANSMITTED_RAYS]++;
        new_ray.Direction = ray->Direction;
        Trace_Level++;
        Trace(&new_ray, transmitted, weight);
        Trace_Level--;
        return 0;
    }
    double c = VDot(ray->Direction, top_normal);
    // Trace_Refracted_Ray needs a normal turned against the ray and a positive cosine. Both are
    // made here from the bumped top normal.
    Vector facing = top_normal;
    if (c > 0.0)
        facing = VNegate(top_normal);
    else
        c = -c;
    const int count = Dispersion_Sample_Count;
    // A ray is split once, at the first dispersing surface. Later surfaces see a sample index
    // above 0 and follow one path, so the number of rays does not multiply at each surface.
    if (Dispersion_Sample_Index == 0 && count > 1 && std::fabs(s - 1.0) >= ZERO_TOLERANCE && !Pretrace_Running) {
        // Steps by ratio through the indices that Dispersion_Sample_IOR would give. With s = 1.04
        // and three samples the step is about 1.0198, and the indices are q / 1.0198, q and q *
        // 1.0198.
        const double step = std::pow(s, 1.0 / (count - 1));
        double sample_ior = q / std::sqrt(s);
        double sums[3] = {0.0, 0.0, 0.0};
        double transmit_sum = 0.0;
        for (int k = 1; k <= count; k++) {
            // Tells the surfaces this sample meets later which index to use, and stops them from
            // splitting it again.
            Dispersion_Sample_Index = k;
            Colour sample, hue;
            Trace_Refracted_Ray(&sample, sample_ior, hit->Point, top_normal, facing, c, ray, &new_ray, weight,
                                raw_normal);
            Dispersion_Sample_Colour(&hue, k, count);
            for (int ch = 0; ch < 3; ch++) sums[ch] += sample[ch] * hue[ch];
            transmit_sum += sample.Transmit;
            sample_ior *= step;
        }
        // Across the whole run a hue channel averages roughly a third, so the factor 3 brings
        // white light back to about white.
        for (int ch = 0; ch < 3; ch++) (*transmitted)[ch] = static_cast<float>(3.0 * sums[ch] / count);
        // The samples' mean transmit.
        transmitted->Transmit = static_cast<float>(transmit_sum / count);
        // Ends the split, so rays traced after this one may disperse again. The 0 returned makes
        // the caller treat the blend as light that came through, even if some samples were
        // reflected inside.
        Dispersion_Sample_Index = 0;
        Dispersion_Sample_Count = 0;
        return 0;
    }
    // One path of an earlier split: the index is moved to this sample's place in the spread.
    if (Dispersion_Sample_Index >= 1 && count > 1) q = Dispersion_Sample_IOR(q, s, Dispersion_Sample_Index, count);
    return Trace_Refracted_Ray(transmitted, q, hit->Point, top_normal, facing, c, ray, &new_ray, weight, raw_normal);
}

// The fading of light inside the interior over the hit's depth, times the
// interior's refraction value, per channel.
void Interior_Fading(double fade[3], const Interior* interior, const Ray* ray, double depth) {
    for (int c = 0; c < 3; c++) fade[c] = interior->Old_Refract;
    // Without a stretch inside the interior, or with no fade distance to divide by, the refraction
    // value stands alone.
    if (Find_Ray_Interior(ray, interior) < 0 || std::fabs(interior->Fade_Distance) <= ZERO_TOLERANCE) return;
    for (int c = 0; c < 3; c++) {
        const double colour = interior->Fade_Colour[c];
        // With power 2, fade colour 0 and a depth of twice the distance, the factor is 1 / (1 + 4)
        // = 0.2. A power of 0 gives 0.5 at that colour, whatever the depth.
        if (interior->Fade_Power < EXPONENTIAL_FADE_POWER)
            fade[c] *= colour + (1.0 - colour) / (1.0 + std::pow(depth / interior->Fade_Distance, interior->Fade_Power));
        else
            fade[c] *= std::exp(-(1.0 - colour) * depth / interior->Fade_Distance);
    }
}

// The light the surface photon map delivers to one layer: a density
// estimate over the photons nearest the hit, each lit as a light from the
// direction it came. Photons gathered at this hit before are used again;
// when an earlier gather at the hit found none, the radius is expanded.
Colour Photon_Light(const Finish& finish, const Vector& normal, const Vector& raw_normal, const Colour& pigment,
                    double opacity, const Ray* ray, const Vector& eye, Intersection* hit) {
    Stats[STAT_GATHER_CALLS]++;
    const Photon_Settings_Rec& settings = Photon_Settings;
    Photon_Map* map = &Photon_Settings.surface_map;
    // Only the surface map expands (over its gather_steps): the last pass
    // searches max_gather_radius.
    const double radius_step =
        map->gather_steps > 1 ? (map->max_gather_radius - map->gather_radius) / (map->gather_steps - 1) : 0.0;
    double r = map->gather_radius;
    // A tiny value instead of 0, because the relative change below divides by it.
    double previous_density = 1e-16;
    int best_count = -1;
    double best_radius = r;
    Colour best_sum = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    bool expanded = false;
    const bool double_illuminate = (hit->Hit_Object->Flags & FLAG_DOUBLE_ILLUMINATE) != 0;
    // Tries again with a larger radius until enough photons are found or the steps run out. The
    // count starts at -1, so a minimum of 0 still searches once.
    for (int steps = 0; best_count < settings.min_gather && steps < map->gather_steps;) {
        Colour sum = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        int count;
        double found_radius = r;
        // The photons gathered for an earlier layer are still in the gathered list, so the layer
        // lights the same ones with its own finish.
        if (Gather_Cache_Count > 0) {
            count = Gather_Cache_Count;
            found_radius = Gather_Cache_Radius;
        } else {
            count = Gather_Photons(&hit->Point, r, &found_radius, &normal, 1, map);
        }
        for (int i = 0; i < count; i++) {
            const Photon* photon = Photon_Settings.gathered[i];
            Colour light;
            RGBE_To_Colour(&light, photon->Colour);
            light.Filter = light.Transmit = 0.0f;
            const Vector d = Decode_Photon_Direction(photon);
            // The density of photons on a tilted surface already contains the cosine that
            // Compute_Diffuse multiplies in, so it is divided out first. The true normal counts
            // here, as it decided where they landed. The limit of 0.1 keeps grazing photons from
            // growing more than tenfold.
            const double facing = std::max(0.1, std::min(1.0, VDot(raw_normal, d)));
            for (int c = 0; c < 3; c++) light[c] = static_cast<float>(light[c] / facing);
            // A photon from behind adds no light, but it is still part of the count that the
            // density below uses.
            if (!double_illuminate && VDot(normal, d) < ZERO_TOLERANCE) continue;
            Ray light_ray;
            light_ray.Origin = VSub(Vector{photon->Loc[0], photon->Loc[1], photon->Loc[2]}, d);
            light_ray.Direction = d;
            if (finish.Diffuse > 0.0f) Compute_Diffuse(&finish, &light_ray, normal, &sum, light, pigment, opacity);
            if (Radiosity_Level == 1) {
                if (finish.Phong > 0.0f)
                    Compute_Phong(&finish, &light_ray, ray->Direction, normal, &sum, light, pigment);
                if (finish.Specular > 0.0f) Compute_Specular(&finish, &light_ray, eye, normal, &sum, light, pigment);
            }
            if (finish.Irid > 0.0f) Compute_Iridescence(&finish, &light_ray, normal, hit->Point, &sum);
        }
        const double density = count / (found_radius * found_radius);
        const double change = (density - previous_density) / previous_density;
        // The first result is kept, and a wider one replaces it if the density did not rise too
        // much or if photons are still few. A fall from 4 to 3 is a change of -0.25. A sharp rise
        // means that the larger circle reached a brighter area, which would blur into this point.
        if (steps == 0 || change < settings.expand_threshold || (count > 0 && count < settings.expand_min)) {
            if (steps > 0) expanded = true;
            previous_density = density != 0.0 ? density : 1e-16;
            best_radius = found_radius;
            best_sum = sum;
            best_count = count;
        }
        // The count at this hit has three states: above 0 the photons are reused, at 0 the radius
        // may expand, and at -1, set after nested rays, one fresh search is made without
        // expanding.
        if (Gather_Cache_Count != 0) break;
        // With a radius of 1, a maximum of 3 and three steps, the searches use 1, 2 and 3.
        r += radius_step;
        steps++;
    }
    if (expanded) Stats[STAT_GATHER_EXPANSIONS]++;
    Gather_Cache_Radius = best_radius;
    Gather_Cache_Count = best_count;
    // The sum is the light landing in a circle, so dividing by its area gives the light at the
    // point.
    const double area = M_PI * best_radius * best_radius;
    Colour light = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < 3; c++) light[c] = static_cast<float>(best_sum[c] / area);
    return light;
}

// Stores layer i's weight, normal and reflection exponent in the block and
// works out its reflection colour (tinted by the pigment where the finish is
// metallic), for the reflected rays traced after the layers.
void Store_Layer_Reflection(Texture_Data_Block* block, int i, double layer_weight, const Vector& normal,
                            const Finish& finish, const Colour& pigment, const Ray* ray, const Interior* interior) {
    // Tested before slot i is written, as the block's arrays hold MAX_TEXTURE_LAYERS entries.
    if (i == MAX_TEXTURE_LAYERS) Error("Too many texture layers.");
    block->Layer_Weight[i] = layer_weight;
    block->Layer_Normal[i] = normal;
    block->Layer_Reflection_Exponent[i] = finish.Reflect_Exp;
    // Positive while the layer's normal faces the ray. The reflectivity formulas take it as the
    // cosine of the viewing angle.
    const double cos_angle = -VDot(ray->Direction, normal);
    // This type derives its reflection from the interior's index of refraction, so it has nothing
    // to work with when there is no interior.
    if (interior == nullptr && finish.Reflection_Type == 1) Error("Reflection_Type 1 used with no interior.");
    Colour& reflection = block->Layer_Reflection[i];
    // The weight is passed by address and scaled by the reflectivity, so the block ends up with
    // the weight for the reflected ray and not the layer's own.
    Compute_Reflectivity(&block->Layer_Weight[i], &reflection, finish.Reflection_Max, finish.Reflection_Min,
                         finish.Reflection_Type, finish.Reflection_Falloff, cos_angle, ray, interior);
    // The same curve as for highlights: a metal tints its reflection with the pigment head-on and
    // loses the tint towards a grazing angle.
    if (finish.Reflect_Metallic != 0.0f) {
        const double f = Metallic_Fresnel(cos_angle);
        for (int c = 0; c < 3; c++)
            reflection[c] =
                static_cast<float>(reflection[c] * (1.0 + finish.Reflect_Metallic * (1.0 - f) * (pigment[c] - 1.0)));
    }
}

// Whether the reflected ray of stored layer k is traced: not for a layer
// that reflects nothing, nor, after a total internal reflection, for a layer
// of the top layer's normal (the transmitted light holds that reflection).
bool Layer_Reflects(const Texture_Data_Block* block, int k, bool internal_reflection, const Vector& top_normal) {
    // After a total reflection, a layer with different bumps still gets its own ray, since the one
    // already traced used the top layer's normal.
    const Vector& normal = block->Layer_Normal[k];
    if (internal_reflection && std::fabs(normal.x - top_normal.x) < ZERO_TOLERANCE &&
        std::fabs(normal.y - top_normal.y) < ZERO_TOLERANCE && std::fabs(normal.z - top_normal.z) < ZERO_TOLERANCE)
        return false;
    const Colour& reflection = block->Layer_Reflection[k];
    return reflection.Red != 0.0f || reflection.Green != 0.0f || reflection.Blue != 0.0f;
}

}  // namespace

// Handles a photon that hits a plain texture. The colour is the power arriving, not a result. The
// steps are to weaken it by the stretch crossed, store it, work out what the layers pass, and send
// on refracted and reflected photons made from copies of it.
void Compute_Photon_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector& raw_normal,
                            Ray* ray, double weight, Intersection* hit) {
    Photon_Settings_Rec& photons = Photon_Settings;
    Texture_Data_Block* block = Get_Texture_Data_Block();
    const int quality = Current_Options.Quality_Flags;
    Object* object = hit->Hit_Object;
    Interior* interior = object->Object_Interior;
    Ray new_ray;
    new_ray.Origin = hit->Point;
    new_ray.Flags = 0;
    Copy_Ray_Interior_Stack(&new_ray, ray);
    // The share of each channel that the layers pass so far, and its grey value, which ends the
    // layer loop once too little is left.
    float pf[3] = {1.0f, 1.0f, 1.0f};
    double att = 1.0;
    const int current_pass_through = photons.pass_through_flags[PASS_THROUGH_CURRENT];
    const int parent_pass_through = photons.pass_through_flags[PASS_THROUGH_PARENT];

    // The media and the fading of the stretch just crossed.
    const bool attenuate = Trace_Level > 1 && !parent_pass_through && photons.max_media_steps > 0;
    Apply_Interior_Media(Media_Lists::TEXTURE_MAP, ray, hit, colour,
                         attenuate ? Media_Action::PHOTON : Media_Action::LIGHT);
    if (interior != nullptr) {
        // Interior_Fading begins from the refraction value itself and replaces these, so the value
        // is not applied twice.
        double fade[3] = {interior->Old_Refract, interior->Old_Refract, interior->Old_Refract};
        // Unlike a viewing ray's, a photon's fading needs a positive power.
        if (interior->Fade_Power > 0.0f) Interior_Fading(fade, interior, ray, hit->Depth);
        for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] * fade[c]);
    }

    // Saved because the photons traced below use the lengthened path, while other branches from an
    // earlier surface need the old one.
    const double saved_path_length = photons.path_length;
    photons.path_length += hit->Depth;

    if (Trace_Level > 1 && !parent_pass_through && !(object->Flags & FLAG_PHOTON_NO_COLLECT) &&
        Light_Affects_Object(object))
        Add_Surface_Photon(hit->Point, ray->Origin, *colour);

    // The object lets photons pass as if it were absent: a copy goes straight on with its power,
    // direction and interiors unchanged.
    if (current_pass_through) {
        Ray through;
        through.Origin = hit->Point;
        through.Direction = ray->Direction;
        through.Flags = 0;
        Copy_Ray_Interior_Stack(&through, ray);
        Colour carried = *colour;
        Trace_Level++;
        Trace(&through, &carried, weight);
        Trace_Level--;
    }

    Vector top_normal = raw_normal;
    int stored_layers = 0;
    int i = 0;
    for (Texture* layer = texture; layer != nullptr && att > ADC_Bailout;
         layer = static_cast<Texture*>(layer->Next), i++) {
        const Vector normal = Layer_Normal(layer, raw_normal, point, hit);
        // Refraction uses the normal of the top layer, whatever bumps the layers below have.
        if (i == 0) top_normal = normal;
        Colour p;
        const bool reported = Compute_Pigment(&p, layer->Pigment, &point, hit) != 0;
        const Finish& finish = Finish_Of(layer);
        // The weight includes what the layers above let through, so a reflection deep under dark
        // layers counts for little.
        Store_Layer_Reflection(block, i, weight * att, normal, finish, p, ray, interior);
        stored_layers = i + 1;
        const Colour& reflection = block->Layer_Reflection[i];
        if (reported) {
            for (int c = 0; c < 3; c++) pf[c] *= p[c] * p.Filter + p.Transmit;
            // What the layer reflects cannot also pass: a reflection of 0.3 leaves 0.7 of the
            // channel. The limit of 1 keeps a negative reflection from adding light.
            if (finish.Conserve_Energy)
                for (int c = 0; c < 3; c++) pf[c] *= std::min(1.0f, 1.0f - reflection[c]);
        }
        // The photon filter's own filter channel stays 1.
        att = std::min(1.0, std::fabs(Colour_Grey(Colour{pf[0], pf[1], pf[2], 1.0f, 0.0f})));
    }

    const uint32_t object_flags = object->Flags;
    // The flags of the light being shot: light_flags itself is rewritten by
    // the lighting of any atmospheric media the photon crosses.
    const uint32_t light_flags = photons.light != nullptr ? photons.light->Flags : photons.light_flags;
    // An effect is on when the object or the light asks for it and the other does not switch it
    // off. With no flags on either side it is off.
    auto photon_setting = [&](uint32_t on, uint32_t off) {
        return ((object_flags & on) && !(light_flags & off)) || (!(object_flags & off) && (light_flags & on));
    };
    bool internal_reflection = false;
    if (interior != nullptr && att > ADC_Bailout && (quality & QUALITY_REFRACTION) &&
        (photon_setting(FLAG_PHOTON_REFRACTION_ON, FLAG_PHOTON_REFRACTION_OFF) || current_pass_through)) {
        // The strongest channel decides the weight, so a pure red filter does not end the photon
        // early.
        const double transmitted_weight = std::max({std::fabs(pf[0]), std::fabs(pf[1]), std::fabs(pf[2])}) * weight;
        if (Dispersion_Sample_Index == 0) Dispersion_Sample_Count = interior->Dispersion_Samples;
        double q, s;
        Transmission_Ratios(interior, ray, &new_ray, &q, &s, true);
        // The filter colour's filter is 1 and its transmit 0: each channel
        // passes pf.
        Colour through = *colour;
        // Refraction carries the filtered power, while *colour stays unfiltered for the
        // reflections below.
        for (int c = 0; c < 3; c++) through[c] *= pf[c];
        if (std::fabs(q - 1.0) < ZERO_TOLERANCE && std::fabs(s - 1.0) < ZERO_TOLERANCE) {
            Stats[STAT_TRANSMITTED_RAYS]++;
            new_ray.Direction = ray->Direction;
            Trace_Level++;
            Trace(&new_ray, &through, transmitted_weight);
            Trace_Level--;
        } else {
            double c = VDot(ray->Direction, top_normal);
            Vector facing = top_normal;
            if (c > 0.0)
                facing = VNegate(top_normal);
            else
                c = -c;
            const int count = Dispersion_Sample_Count;
            if (Dispersion_Sample_Index == 0 && count > 1 && std::fabs(s - 1.0) >= ZERO_TOLERANCE &&
                !Pretrace_Running) {
                const double step = std::pow(s, 1.0 / (count - 1));
                double sample_ior = q / std::sqrt(s);
                for (int k = 1; k <= count; k++) {
                    Dispersion_Sample_Index = k;
                    Colour hue;
                    Dispersion_Sample_Colour(&hue, k, count);
                    // Copied afresh for each sample, since tracing alters the colour it is given.
                    Colour sample = through;
                    // The photon is divided among the samples: each carries 3 / count of the power
                    // in its own hue, so together they hold about the original white.
                    for (int ch = 0; ch < 3; ch++) sample[ch] = static_cast<float>(3.0 * through[ch] / count * hue[ch]);
                    // A hue can have channels of 0, so under strongly coloured light a sample may
                    // carry nothing and is not worth tracing.
                    if (!Is_Black(sample))
                        Trace_Refracted_Ray(&sample, sample_ior, hit->Point, top_normal, facing, c, ray, &new_ray,
                                            transmitted_weight, raw_normal);
                    sample_ior *= step;
                }
                // Both are cleared so that the next photon may be split again.
                Dispersion_Sample_Index = 0;
                Dispersion_Sample_Count = 0;
            } else {
                if (Dispersion_Sample_Index >= 1 && count > 1)
                    q = Dispersion_Sample_IOR(q, s, Dispersion_Sample_Index, count);
                internal_reflection = Trace_Refracted_Ray(&through, q, hit->Point, top_normal, facing, c, ray,
                                                          &new_ray, transmitted_weight, raw_normal) != 0;
            }
        }
    }

    // Comes after refraction because a total internal reflection has already sent the photon along
    // the top layer's mirror direction.
    if (photon_setting(FLAG_PHOTON_REFLECTION_ON, FLAG_PHOTON_REFLECTION_OFF) && !current_pass_through &&
        (quality & QUALITY_REFLECTION)) {
        for (int k = 0; k < stored_layers; k++) {
            if (!Layer_Reflects(block, k, internal_reflection, top_normal)) continue;
            const Vector& normal = block->Layer_Normal[k];
            const Colour reflection = block->Layer_Reflection[k];
            const double exponent = block->Layer_Reflection_Exponent[k];
            Colour reflected = *colour;
            for (int c = 0; c < 3; c++) {
                // The exponent is applied to the arriving power, because a photon returns nothing.
                // A viewing ray applies it to the colour it brings back.
                const double power = exponent != 1.0 ? std::pow((*colour)[c], exponent) : (*colour)[c];
                reflected[c] = static_cast<float>(reflection[c] * power);
            }
            reflected.Filter = reflected.Transmit = 0.0f;
            const double strength = std::max({reflection.Red, reflection.Green, reflection.Blue});
            Trace_Reflected_Ray(hit->Point, ray, normal, raw_normal, &reflected, block->Layer_Weight[k] * strength);
        }
    }

    photons.path_length = saved_path_length;
    // Pairs with the Get at the top. The block is held across the nested traces, which take blocks
    // of their own.
    Release_Texture_Data_Block(block);
}

// Lights a plain texture for a viewing ray. The layers are lit from the top down, each weakened by
// those above it, and then light from behind, the reflections and the media of the stretch to the
// viewer are added. Reflections wait for refraction, which reports whether it turned into a total
// reflection.
void Compute_Lit_Texture(Colour* colour, Texture* texture, const Vector& point, const Vector& raw_normal, Ray* ray,
                         double weight, Intersection* hit) {
    Texture_Data_Block* block = Get_Texture_Data_Block();
    Set_Colour(colour, 0.0f);
    const Radiosity_Settings_Rec& radiosity_settings = Current_Options.Radiosity_Settings;
    // Ambient light is gathered up to the recursion limit. Deeper hits use just the finish's own
    // ambient value.
    const bool radiosity = radiosity_settings.Enabled && radiosity_settings.Recursion_Limit >= Radiosity_Level;
    const int quality = Current_Options.Quality_Flags;
    Object* object = hit->Hit_Object;
    Interior* interior = object->Object_Interior;
    const Vector eye = VNegate(ray->Direction);

    // How much of each channel the layers above let through. It starts at 1 because the top layer
    // is seen directly.
    float att[3] = {1.0f, 1.0f, 1.0f};
    double att_s = 1.0;
    bool any_pigment = false;
    RGB_Colour ambient = {0.0f, 0.0f, 0.0f};
    // The gathered ambient light costs many rays, so it is computed at most once per call and
    // shared by the layers.
    bool ambient_done = false;
    Vector top_normal = raw_normal;
    int stored_layers = 0;

    int i = 0;
    for (Texture* layer = texture; layer != nullptr && att_s > ADC_Bailout;
         layer = static_cast<Texture*>(layer->Next), i++) {
        const Vector normal = Layer_Normal(layer, raw_normal, point, hit);
        if (i == 0) top_normal = normal;
        Colour p;
        const bool reported = Compute_Pigment(&p, layer->Pigment, &point, hit) != 0;
        if (reported) any_pigment = true;
        const Finish& finish = Finish_Of(layer);

        bool reflectivity_known = false;
        // At this quality the colour is replaced instead of added to, so the last layer visited
        // shows. No reflection is stored, and stored_layers stays 0.
        if (quality & QUALITY_UNLIT) {
            *colour = Colour{p.Red, p.Green, p.Blue, 0.0f, 0.0f};
        } else {
            Store_Layer_Reflection(block, i, att_s * weight, normal, finish, p, ray, interior);
            stored_layers = i + 1;
            reflectivity_known = true;

            // What the layer does not let through. With a strongest channel of 0.8, filter 0.5 and
            // transmit 0.1 it is 1 - (0.4 + 0.1) = 0.5.
            const double opacity = 1.0 - (p.Filter * std::max({p.Red, p.Green, p.Blue}) + p.Transmit);
            Colour a;
            for (int c = 0; c < 3; c++) a[c] = static_cast<float>(att[c] * opacity);

            if (radiosity && !ambient_done) {
                const float g = 0.297f * (a.Red * p.Red * finish.Diffuse) + 0.589f * (a.Green * p.Green * finish.Diffuse) +
                                0.114f * (a.Blue * p.Blue * finish.Diffuse);
                // The grey value of what the ambient light could add. If the layer shows too
                // little of it, the gathering is left to a later layer.
                if (g > 3.0 * ADC_Bailout) {
                    Compute_Ambient(hit->Point, raw_normal, radiosity_settings.Normal ? normal : raw_normal, ambient,
                                    weight * g);
                    // Its sample rays shaded hits of their own.
                    Gather_Cache_Count = -1;
                    ambient_done = true;
                }
            }
            const float ambient_finish[3] = {finish.Ambient.Red, finish.Ambient.Green, finish.Ambient.Blue};
            const float ambient_radiosity[3] = {ambient.Red, ambient.Green, ambient.Blue};
            for (int c = 0; c < 3; c++) {
                // The finish's ambient glows by itself and does not depend on diffuse. The
                // gathered light is real illumination, so it is scaled by diffuse.
                double e = a[c] * p[c] * ambient_finish[c] * Parsed_Scene.Ambient_Light[c];
                if (radiosity) e += a[c] * p[c] * ambient_radiosity[c] * finish.Diffuse;
                (*colour)[c] = static_cast<float>((*colour)[c] + e);
            }

            // Set again for each layer, because shading nested in the radiosity samples may have
            // replaced it. The shadow tests below read it to see whether this object collects
            // photons.
            Photon_Settings.object_flags = object->Flags;
            if (finish.Diffuse != 0.0f || finish.Specular != 0.0f || finish.Phong != 0.0f) {
                Colour sum = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                if (!(object->Flags & FLAG_NO_GLOBAL_LIGHTS)) {
                    // Counts along the scene's light list so that each light finds its own
                    // shadow-cache slot. The light-group lights that follow pass -1.
                    int index = 0;
                    for (Light_Source* light = Parsed_Scene.Light_Sources; light != nullptr;
                         light = light->next_light, index++)
                        Add_Light_Contribution(light, index, eye, &finish, hit->Point, ray, normal, p, &sum, opacity,
                                               object);
                }
                for (Light_Source* light = object->Light_Group_Lights; light != nullptr; light = light->next_light)
                    Add_Light_Contribution(light, -1, eye, &finish, hit->Point, ray, normal, p, &sum, opacity, object);
                // The sum already includes this layer's opacity. Here it is reduced by the layers
                // above.
                for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] + att[c] * sum[c]);
                if (!(object->Flags & FLAG_PHOTON_NO_COLLECT) && Photon_Settings.enabled &&
                    Photon_Settings.surface_map.count > 0) {
                    const Colour light = Photon_Light(finish, normal, raw_normal, p, opacity, ray, eye, hit);
                    for (int c = 0; c < 3; c++) (*colour)[c] = static_cast<float>((*colour)[c] + att[c] * light[c]);
                }
            }
        }

        if (reported) {
            // Updated after the layer is lit, so a layer dims those beneath it but not itself.
            for (int c = 0; c < 3; c++) att[c] *= p[c] * p.Filter + p.Transmit;
            if (finish.Conserve_Energy && reflectivity_known)
                for (int c = 0; c < 3; c++) att[c] *= std::min(1.0f, 1.0f - block->Layer_Reflection[i][c]);
        }
        const Colour att_colour = {att[0], att[1], att[2], 0.0f, 0.0f};
        // The grey value of what still passes. The loop ends when it is negligible, and layers
        // below that point are not evaluated.
        att_s = std::min(1.0, std::fabs(Colour_Grey(att_colour)));
    }

    bool internal_reflection = false;
    if (interior != nullptr && att_s > ADC_Bailout && (quality & QUALITY_REFRACTION)) {
        // Taken from the strongest channel, so light surviving in one colour is still followed.
        const double transmitted_weight =
            std::max({std::fabs(att[0]), std::fabs(att[1]), std::fabs(att[2])}) * weight;
        Colour transmitted;
        internal_reflection = Trace_Transmitted_Light(&transmitted, interior, top_normal, raw_normal, ray,
                                                      transmitted_weight, hit) != 0;
        // The nested shading reused the shared gathered-photon list. With -1, a further texture at
        // this hit searches again instead of reading another hit's photons.
        Gather_Cache_Count = -1;
        double fade[3];
        Interior_Fading(fade, interior, ray, hit->Depth);
        const Colour fade_colour = {static_cast<float>(fade[0]), static_cast<float>(fade[1]),
                                    static_cast<float>(fade[2]), 0.0f, 0.0f};
        for (int c = 0; c < 3; c++) {
            double gain = fade[c] * transmitted[c];
            // After a total reflection the light did not pass through the layers, so their filter
            // does not apply.
            if (!internal_reflection && any_pigment) gain *= att[c];
            (*colour)[c] = static_cast<float>((*colour)[c] + gain);
        }
        if (!internal_reflection) {
            // Transmit reports how much of the background shows. It is reduced by the fading and
            // the layers, and it stays 0 when the light was totally reflected.
            double transmit = Colour_Grey(fade_colour) * transmitted.Transmit;
            if (any_pigment) transmit *= att_s;
            colour->Transmit = static_cast<float>(transmit);
        }
    }

    if (quality & QUALITY_REFLECTION) {
        for (int k = 0; k < stored_layers; k++) {
            // Uses the result of the refraction above. Otherwise the top layer's mirror image
            // would be added twice.
            if (!Layer_Reflects(block, k, internal_reflection, top_normal)) continue;
            const Vector& normal = block->Layer_Normal[k];
            const Colour reflection = block->Layer_Reflection[k];
            Colour reflected;
            Trace_Reflected_Ray(hit->Point, ray, normal, raw_normal, &reflected, block->Layer_Weight[k]);
            Gather_Cache_Count = -1;
            const double exponent = block->Layer_Reflection_Exponent[k];
            for (int c = 0; c < 3; c++) {
                // An exponent above 1 darkens dim reflections more than bright ones: with 2, a
                // channel of 0.5 counts as 0.25 and 1 stays 1.
                const double seen = exponent != 1.0 ? std::pow(reflected[c], exponent) : reflected[c];
                (*colour)[c] = static_cast<float>((*colour)[c] + reflection[c] * seen);
            }
        }
    }

    // Comes last because the media lie between the viewer and the surface and so act on the
    // finished colour.
    if (Apply_Interior_Media(Media_Lists::LIT_TEXTURE, ray, hit, colour, Media_Action::VIEW)) Gather_Cache_Count = -1;
    Release_Texture_Data_Block(block);
}
