// Pigments and the blend-map search: the pigment record, its post-parse
// pass, the colour of a pigment at a point, and the built-in default colour
// maps (owned here: permanent maps filled once per process).
#include "texture/pigment.h"

#include <cmath>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/image.h"
#include "texture/pattern.h"
#include "texture/warps.h"

namespace {

// Built-in colour maps --------------------------------------------------------

struct Default_Entry {
    // The rows hold no filter or transmit. Fill sets both to 0, so a default map by itself never
    // marks a pigment as filtering.
    float Value, Red, Green, Blue;
};

const Default_Entry Checker_Entries[] = {{0.0f, 0, 0, 1}, {1.0f, 0, 1, 0}};
// A value of exactly 0, 1 or 2 picks one entry unblended, because Search_Blend_Map returns the
// same entry twice on an exact match.
const Default_Entry Hexagon_Entries[] = {{0.0f, 0, 0, 1}, {1.0f, 0, 1, 0}, {2.0f, 1, 0, 0}};
const Default_Entry Brick_Entries[] = {{0.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.6f, 0.15f, 0.15f}};
// Two entries at one value make a hard edge, and equal colours at both ends of a span make a flat
// band. A value of 0.5 falls between the two green entries and stays green, 0.7 stays blue, and
// anything below 0.4 is white.
const Default_Entry Bozo_Entries[] = {{0.4f, 1, 1, 1}, {0.4f, 0, 1, 0}, {0.6f, 0, 1, 0},
                                      {0.6f, 0, 0, 1}, {0.8f, 0, 0, 1}, {0.8f, 1, 0, 0}};
const Default_Entry Marble_Entries[] = {
    {0.0f, 0.9f, 0.8f, 0.8f}, {0.9f, 0.9f, 0.08f, 0.08f}, {0.9f, 0, 0, 0}};
// Both entries share one value, so nothing is ever blended: below it the first colour applies, and
// from it upwards the last.
const Default_Entry Wood_Entries[] = {{0.6f, 0.666f, 0.312f, 0.2f}, {0.6f, 0.4f, 0.1333f, 0.066f}};
const Default_Entry Agate_Entries[] = {{0.0f, 1, 1, 1},          {0.5f, 0.95f, 0.75f, 0.5f},
                                       {0.5f, 0.9f, 0.7f, 0.5f}, {0.6f, 0.9f, 0.7f, 0.4f},
                                       {0.6f, 1, 0.7f, 0.4f},    {1.0f, 0.6f, 0.3f, 0}};
const Default_Entry Mandel_Entries[] = {
    {0.001f, 0, 0, 0}, {0.001f, 0, 1, 1}, {0.012f, 1, 1, 0}, {0.015f, 1, 0, 1}, {0.1f, 0, 1, 1}};
// The first and last colours are equal, so there is no seam where the value wraps from 1 back to
// 0.
const Default_Entry Radial_Entries[] = {
    {0.0f, 0, 1, 1}, {0.333f, 1, 1, 0}, {0.666f, 1, 0, 1}, {1.0f, 0, 1, 1}};
const Default_Entry Grey_Entries[] = {{0.0f, 0, 0, 0}, {1.0f, 1, 1, 1}};

// One permanent map with room for its entries.
template <int N>
struct Default_Map {
    const Default_Entry (&Source)[N];
    Blend_Map Map;
    Blend_Map_Entry Entries[N];

    // Only binds the source and zeroes the rest. Until Fill runs the map has no entries, which a
    // search reports as no entry at all.
    explicit Default_Map(const Default_Entry (&source)[N]) : Source(source), Map(), Entries() {}

    void Fill() {
        for (int i = 0; i < N; i++) {
            Entries[i].Value = Source[i].Value;
            Entries[i].Vals.Colour_Value =
                Colour{Source[i].Red, Source[i].Green, Source[i].Blue, 0.0f, 0.0f};
        }
        // Map and entries are parts of a static object, not heap blocks, so nothing may free them;
        // a count of -1 sets this map apart from counted ones.
        Map.Users = -1;
        Map.Number_Of_Entries = N;
        Map.Map_Type = COLOUR_MAP;
        // Points into this same object, so a filled Default_Map must not be copied or moved: the
        // copy would still refer to the original's entries.
        Map.Entries = Entries;
    }
};

Default_Map<2> Checker_Map(Checker_Entries);
Default_Map<3> Hexagon_Map(Hexagon_Entries);
Default_Map<2> Brick_Map(Brick_Entries);
Default_Map<6> Bozo_Map(Bozo_Entries);
Default_Map<3> Marble_Map(Marble_Entries);
Default_Map<2> Wood_Map(Wood_Entries);
Default_Map<6> Agate_Map(Agate_Entries);
Default_Map<5> Mandel_Map(Mandel_Entries);
Default_Map<4> Radial_Map(Radial_Entries);
Default_Map<2> Grey_Map(Grey_Entries);

bool Default_Maps_Filled = false;

// A filter or transmit channel counts when its magnitude exceeds this double.
constexpr double FILTER_EPSILON = 1e-10;

// Red, green and blue play no part. The magnitude is tested, so a negative filter or transmit
// counts too.
inline bool Has_Filter(const Colour& colour) {
    return std::fabs(colour.Filter) > FILTER_EPSILON || std::fabs(colour.Transmit) > FILTER_EPSILON;
}

// Blends towards the lower colour: lower + f·(upper − lower), the difference
// in single precision and the sum in double.
void Blend_Colours(Colour* result, const Colour& lower, double f) {
    // On entry result holds the upper colour, which is overwritten in place: f = 0 leaves the
    // lower colour and f = 1 the upper. All five channels are blended, filter and transmit
    // included.
    for (int c = 0; c < 5; c++) {
        const float difference = (*result)[c] - lower[c];
        (*result)[c] = static_cast<float>(lower[c] + f * difference);
    }
}

const Colour BLACK = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

void Initialize_Default_Colour_Maps() {
    if (Default_Maps_Filled) return;
    Checker_Map.Fill();
    Hexagon_Map.Fill();
    Brick_Map.Fill();
    Bozo_Map.Fill();
    Marble_Map.Fill();
    Wood_Map.Fill();
    Agate_Map.Fill();
    Mandel_Map.Fill();
    Radial_Map.Fill();
    Grey_Map.Fill();
    Default_Maps_Filled = true;
}

Blend_Map* Default_Colour_Map(int kind) {
    // Kinds refused here have no default map, so callers must expect none. The pointer returned
    // otherwise is to shared static storage and is not the caller's to free.
    if (kind < UV_MAP_PATTERN || kind == BITMAP_PATTERN || kind > LAST_PATTERN) return nullptr;
    Initialize_Default_Colour_Maps();
    switch (kind) {
        case CHECKER_PATTERN:
        case OBJECT_PATTERN:
            return &Checker_Map.Map;
        case HEXAGON_PATTERN:
            return &Hexagon_Map.Map;
        case BRICK_PATTERN:
            return &Brick_Map.Map;
        case BOZO_PATTERN:
            return &Bozo_Map.Map;
        case MARBLE_PATTERN:
            return &Marble_Map.Map;
        case WOOD_PATTERN:
            return &Wood_Map.Map;
        case AGATE_PATTERN:
            return &Agate_Map.Map;
        case MANDEL_PATTERN:
            return &Mandel_Map.Map;
        case RADIAL_PATTERN:
            return &Radial_Map.Map;
        default:
            // Every remaining kind gets the black to white ramp, the uv mapping kind included;
            // Compute_Pigment then uses just its first entry, which is black.
            return &Grey_Map.Map;
    }
}

// Records ---------------------------------------------------------------------

Pigment* Create_Pigment() {
    Pigment* pigment = static_cast<Pigment*>(VYR_MALLOC(sizeof(Pigment), "pigment"));
    Init_TPat_Fields(pigment);
    // Init_TPat_Fields knows only the pattern part of the record, so the two colours that a
    // pigment adds are set here.
    pigment->Colour_Value = BLACK;
    pigment->Quick_Colour = BLACK;
    return pigment;
}

Pigment* Copy_Pigment(const Pigment* pigment) {
    if (pigment == nullptr) return nullptr;
    Pigment* copy = Create_Pigment();
    Copy_TPat_Fields(copy, pigment);
    // Other kinds keep the black set by Create_Pigment, since their colour comes from a map or an
    // image.
    if (pigment->Type == PLAIN_PATTERN) copy->Colour_Value = pigment->Colour_Value;
    copy->Quick_Colour = pigment->Quick_Colour;
    // Must follow the block copy, which would otherwise decide Next. The recursion gives the copy
    // its own layers, so destroying one chain leaves the other intact.
    copy->Next = Copy_Pigment(static_cast<const Pigment*>(pigment->Next));
    return copy;
}

void Destroy_Pigment(Pigment* pigment) {
    if (pigment == nullptr) return;
    // The later layers go first, while Next can still be read from this record.
    Destroy_Pigment(static_cast<Pigment*>(pigment->Next));
    Destroy_TPat_Fields(pigment);
    VYR_FREE(pigment);
}

// Post-processing -------------------------------------------------------------

int Post_Pigment(Pigment* pigment) {
    if (pigment == nullptr) Error("Missing pigment");
    // A pigment reached again, for instance through a map with several users, is not processed
    // twice; the flag repeats the answer of the first pass.
    if (pigment->Flags & POST_DONE) return (pigment->Flags & HAS_FILTER) ? 1 : 0;

    if (pigment->Type == NO_PATTERN) {
        pigment->Colour_Value = BLACK;
        pigment->Type = PLAIN_PATTERN;
        Warning(150, "No pigment type given.");
    }
    // Set before the recursion below, so a pigment that leads back to itself ends at the early
    // return instead of recursing without end.
    pigment->Flags |= POST_DONE;

    if (pigment->Type == PLAIN_PATTERN) {
        // A plain colour does not depend on the point, so its warps are dropped. The pointer is
        // cleared because Destroy_TPat_Fields releases warps later.
        Destroy_Warps(pigment->Warps);
        pigment->Warps = nullptr;
    } else if (pigment->Type != BITMAP_PATTERN && pigment->Blend_Map == nullptr) {
        // No default can stand in here: the built-in maps hold colours, while the average case
        // reads each entry as a pigment.
        if (pigment->Type == AVERAGE_PATTERN) Error("Missing pigment_map in average pigment");
        pigment->Blend_Map = Default_Colour_Map(pigment->Type);
    }

    int result = Has_Filter(pigment->Colour_Value) ? 1 : 0;
    const Blend_Map* map = pigment->Blend_Map;
    if (map != nullptr) {
        // The map type tells which member of Vals is valid, so it must be checked before an entry
        // is read.
        const bool holds_pigments = map->Map_Type == PIGMENT_MAP || map->Map_Type == DENSITY_MAP;
        for (int i = 0; i < map->Number_Of_Entries; i++) {
            const Blend_Map_Entry& entry = map->Entries[i];
            // The loop goes on after a filter has been found, because every entry's pigment needs
            // its own pass.
            if (holds_pigments) {
                // A density map may leave an entry without a density.
                if (entry.Vals.Pigment != nullptr && Post_Pigment(entry.Vals.Pigment)) result = 1;
            } else if (Has_Filter(entry.Vals.Colour_Value)) {
                result = 1;
            }
        }
    }
    if (result) pigment->Flags |= HAS_FILTER;

    // The next layer's answer is dropped: the return value and HAS_FILTER speak for this layer
    // alone, and each layer keeps its own flag.
    if (pigment->Next != nullptr) Post_Pigment(static_cast<Pigment*>(pigment->Next));
    return result;
}

// Evaluation ------------------------------------------------------------------

void Search_Blend_Map(double value, const Blend_Map* map, const Blend_Map_Entry** previous,
                      const Blend_Map_Entry** current) {
    const int count = map->Number_Of_Entries;
    if (count <= 0) {
        *previous = *current = nullptr;
        return;
    }
    const Blend_Map_Entry* first = &map->Entries[0];
    // Entries are expected in ascending order. The upper end is tested before the lower, so when
    // all entries share one value, a value equal to it takes the last.
    const Blend_Map_Entry* last = &map->Entries[count - 1];
    // A value no entry qualifies for (NaN) takes the last entry.
    if (value >= last->Value || std::isnan(value)) {
        *previous = *current = last;
        return;
    }
    if (value <= first->Value) {
        *previous = *current = first;
        return;
    }
    // The value now lies strictly between the two ends. The scan stops at the first entry that
    // reaches it, so an inner exact match on a doubled value takes the earlier entry. Otherwise
    // the entry before is strictly lower, which keeps the span in Compute_Pigment above 0.
    const Blend_Map_Entry* entry = first + 1;
    while (entry < last && !(entry->Value >= value)) entry++;
    *current = entry;
    *previous = entry->Value == value ? entry : entry - 1;
}

int Compute_Pigment(Colour* result, const Pigment* pigment, const Vector* point,
                    const Intersection* hit) {
    // Density maps may hold empty entries, which arrive here as none: they give black and report
    // 0, for nothing found.
    if (pigment == nullptr) {
        *result = BLACK;
        return 0;
    }
    switch (pigment->Type) {
        case NO_PATTERN:
            *result = BLACK;
            return 1;
        case PLAIN_PATTERN:
            *result = pigment->Colour_Value;
            return 1;
        case AVERAGE_PATTERN: {
            Vector q;
            Warp_Point(q, *point, pigment);
            *result = BLACK;
            float total = 0.0f;
            const Blend_Map* map = pigment->Blend_Map;
            for (int i = 0; map != nullptr && i < map->Number_Of_Entries; i++) {
                const Blend_Map_Entry& entry = map->Entries[i];
                Colour c;
                Compute_Pigment(&c, entry.Vals.Pigment, &q, hit);
                for (int k = 0; k < 5; k++) (*result)[k] += entry.Value * c[k];
                // The weight counts even when the entry has no pigment, which then pulls the
                // average towards black. Weights 1 and 3 with reds 1 and 0 give 1 / 4 = 0.25.
                total += entry.Value;
            }
            // Weights that sum to 0 give black.
            if (total == 0.0f) {
                *result = BLACK;
            } else {
                for (int k = 0; k < 5; k++) (*result)[k] /= total;
            }
            return 1;
        }
        case UV_MAP_PATTERN: {
            if (hit == nullptr) {
                Error("The 'uv_mapping' pattern cannot be used as part of a pigment function!");
            }
            const Blend_Map* map = pigment->Blend_Map;
            if (map == nullptr || map->Number_Of_Entries <= 0) {
                *result = BLACK;
            } else if (map->Map_Type == COLOUR_MAP) {
                *result = map->Entries[0].Vals.Colour_Value;
            } else {
                UV_Vector uv;
                Object_UV_Coordinates(uv, hit->Hit_Object, hit);
                // The surface coordinates replace the point, so neither it nor this pigment's
                // warps affect the result; only the first map entry is used.
                const Vector at = {uv.u, uv.v, 0.0};
                Compute_Pigment(result, map->Entries[0].Vals.Pigment, &at, hit);
            }
            return 1;
        }
        case BITMAP_PATTERN: {
            Vector q;
            Warp_Point(q, *point, pigment);
            *result = BLACK;
            // The image lookup decides whether a colour was found; result is already black in case
            // it writes none.
            return Image_Map_Colour(&q, pigment, result);
        }
        default:
            break;
    }

    Vector q;
    Warp_Point(q, *point, pigment);
    const double value = Evaluate_TPat(pigment, &q, hit);
    // A pigment that has not been through Post_Pigment may still lack a map, so the default is
    // looked up here without being stored.
    const Blend_Map* map =
        pigment->Blend_Map != nullptr ? pigment->Blend_Map : Default_Colour_Map(pigment->Type);
    const Blend_Map_Entry* previous;
    const Blend_Map_Entry* current;
    Search_Blend_Map(value, map, &previous, &current);
    if (current == nullptr) {
        *result = BLACK;
        return 1;
    }

    const bool colours = map->Map_Type == COLOUR_MAP;
    int found = 1;
    if (colours) {
        *result = current->Vals.Colour_Value;
    } else {
        // The entry's pigment receives the warped point, so its own warps act on top of this
        // pigment's.
        found = Compute_Pigment(result, current->Vals.Pigment, &q, hit);
    }
    // One entry decides alone at an exact match, beyond either end or for NaN, and there is no
    // span to divide by.
    if (previous == current) return found;

    Colour lower;
    if (colours) {
        lower = previous->Vals.Colour_Value;
        found = 1;
    } else if (Compute_Pigment(&lower, previous->Vals.Pigment, &q, hit)) {
        // One found side is enough to report a colour.
        found = 1;
    }
    const float span = current->Value - previous->Value;
    // With the marble map a value of 0.45 lies halfway between 0 and 0.9, so f is about 0.5 and
    // green becomes 0.8 + 0.5 · (0.08 − 0.8) = 0.44.
    Blend_Colours(result, lower, (value - previous->Value) / span);
    return found;
}
