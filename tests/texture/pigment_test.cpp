// Pigments: the post-parse pass with the built-in colour maps, the
// blend-map search, the colour of every pigment kind, and copies and
// destruction of pigment lists with their shared maps.
#include "texture/pigment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/istack.h"
#include "geometry/objects.h"
#include "texture/colour.h"
#include "texture/pattern.h"
#include "texture/warps.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;
using texture_test::Noise_Frame;
using texture_test::Render_Fatal_Text;
using texture_test::Warning_Recorder;

namespace {

// The five channels run red, green, blue, filter, transmit. The last two are 0 in these constants,
// so a pigment built from them counts as opaque until a test gives it a filter or transmit value.
const Colour WHITE = {1, 1, 1, 0, 0}, RED = {1, 0, 0, 0, 0}, GREEN = {0, 1, 0, 0, 0},
             BLUE = {0, 0, 1, 0, 0};

// A pigment owned by the test, destroyed with its list.
struct Owned_Pigment {
    // Holds the head of a pigment list. The destructor hands that head to Destroy_Pigment, so
    // whatever a test links through Next or stores in the map must not be freed by the test as
    // well.
    Pigment* pigment;
    explicit Owned_Pigment(int kind) : pigment(Create_Pigment()) {
        pigment->Type = static_cast<unsigned short>(kind);
    }
    ~Owned_Pigment() { Destroy_Pigment(pigment); }
    // Copying is ruled out because two owners of one pointer would destroy the same list twice.
    Owned_Pigment(const Owned_Pigment&) = delete;
    Owned_Pigment& operator=(const Owned_Pigment&) = delete;
    Pigment* operator->() const { return pigment; }
};

// Returns a raw pointer with no owner. The tests pass it on at once, to a map entry or a Next
// link, and leave its destruction to the pigment that holds it.
Pigment* Plain(const Colour& colour) {
    Pigment* pigment = Create_Pigment();
    pigment->Type = PLAIN_PATTERN;
    pigment->Colour_Value = colour;
    return pigment;
}

// A gradient along x: its value at (v, 0, 0) is v for v in [0, 1].
void Make_Gradient(Pigment* pigment) {
    // Overwrites the kind given at creation, which is why callers can build the Owned_Pigment with
    // a placeholder kind of 0 first.
    pigment->Type = GRADIENT_PATTERN;
    pigment->Type_Data.Gradient = Vector{1.0, 0.0, 0.0};
}

// Builds a map with entries in the order given, without sorting, so callers list the values in
// ascending order for the search to work. Map_Type stays as Create_Blend_Map leaves it, whereas
// Pigment_Map has to set it.
Blend_Map* Colour_Map(std::initializer_list<std::pair<float, Colour>> entries) {
    Blend_Map* map = Create_Blend_Map();
    map->Number_Of_Entries = static_cast<int16_t>(entries.size());
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(entries.size()));
    int i = 0;
    for (const auto& e : entries) {
        map->Entries[i].Value = e.first;
        // The index moves on in this second assignment, so that the value and the colour land in
        // the same entry.
        map->Entries[i++].Vals.Colour_Value = e.second;
    }
    return map;
}

// The entry numbers are positions along the pattern for most kinds, but an average pigment reads
// them as weights. The pigments passed in belong to the map afterwards.
Blend_Map* Pigment_Map(std::initializer_list<std::pair<float, Pigment*>> entries) {
    Blend_Map* map = Create_Blend_Map();
    map->Map_Type = PIGMENT_MAP;
    map->Number_Of_Entries = static_cast<int16_t>(entries.size());
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(entries.size()));
    int i = 0;
    for (const auto& e : entries) {
        map->Entries[i].Value = e.first;
        map->Entries[i++].Vals.Pigment = e.second;
    }
    return map;
}

// Evaluates a pigment at one point with no intersection, which suits the kinds that need nothing
// but the point. The return value of Compute_Pigment goes to found when the caller asks for it.
Colour Colour_At(const Pigment* pigment, double x, double y = 0.0, double z = 0.0,
                 int* found = nullptr) {
    const Vector point = {x, y, z};
    // No test expects -9, so a channel that Compute_Pigment fails to write shows up as a mismatch
    // instead of passing by luck.
    Colour colour = {-9, -9, -9, -9, -9};
    const int result = Compute_Pigment(&colour, pigment, &point, nullptr);
    if (found != nullptr) *found = result;
    return colour;
}

// Compares channel by channel with a tolerance of four units in the last place, since expected
// values are often worked out in double and rounded to float once.
void Expect_Colour(const Colour& actual, const Colour& expected, const std::string& what) {
    for (int c = 0; c < 5; c++)
        EXPECT_FLOAT_EQ(actual[c], expected[c]) << what << ", channel " << c;
}

}  // namespace

// Post-processing and the built-in maps ---------------------------------------

TEST(PostPigment, CheckerWithoutAMapIsBlueThenGreen) {
    Noise_Frame frame;
    Owned_Pigment checker(CHECKER_PATTERN);
    checker->Frequency = 0.0f;
    EXPECT_EQ(Post_Pigment(checker.pigment), 0);
    // Comparing pointers, not contents: the pigment takes the shared built-in map itself and not a
    // copy of it.
    EXPECT_EQ(checker->Blend_Map, Default_Colour_Map(CHECKER_PATTERN));
    // The two points lie in neighbouring unit cells. Moving one unit along x flips the checker
    // value from 0 to 1, and with it the end of the map that is used.
    Expect_Colour(Colour_At(checker.pigment, 0.5, 0.5, 0.5), BLUE, "checker value 0");
    Expect_Colour(Colour_At(checker.pigment, 1.5, 0.5, 0.5), GREEN, "checker value 1");
}

// Bozo's map has steps at 0.4, 0.6 and 0.8 (single floats; 0.8f lies above
// the double 0.8). A gradient pigment with that map shows it value by value.
TEST(PostPigment, BozoDefaultMapStepsAtTheSingleFloatValues) {
    Noise_Frame frame;
    Owned_Pigment bozo(BOZO_PATTERN);
    Post_Pigment(bozo.pigment);
    ASSERT_EQ(bozo->Blend_Map, Default_Colour_Map(BOZO_PATTERN));

    Owned_Pigment gradient(0);
    Make_Gradient(gradient.pigment);
    // The gradient gets its hold on the map through Copy_Blend_Map and not by plain assignment,
    // because its destructor will release that map at the end of the test.
    gradient->Blend_Map = Copy_Blend_Map(bozo->Blend_Map);
    struct Case {
        double value;
        Colour colour;
    } cases[] = {{0.0, WHITE}, {0.4, WHITE}, {0.41, GREEN}, {0.5, GREEN}, {0.6, GREEN},
                 {0.61, BLUE}, {0.7, BLUE},  {0.8, BLUE},   {0.81, RED},  {1.0, RED}};
    // The values 0.4 and 0.6 behave like 0.8: 0.6f is about 0.60000002, so the double 0.6 is still
    // below the step and stays green, while 0.61 is past it and turns blue.
    for (const Case& c : cases) {
        Expect_Colour(Colour_At(gradient.pigment, c.value), c.colour, std::to_string(c.value));
    }
}

// Runs the post-parse pass on a pigment of each listed kind and checks the map it was given by
// size, first entry value and first colour, which together tell the built-in maps apart well
// enough.
TEST(PostPigment, EveryPatternKindGetsItsOwnDefaultMap) {
    struct Case {
        int kind;
        int entries;
        float first_value;
        Colour first;
    } cases[] = {
        {OBJECT_PATTERN, 2, 0.0f, BLUE},
        {HEXAGON_PATTERN, 3, 0.0f, BLUE},
        {BRICK_PATTERN, 2, 0.0f, {0.5f, 0.5f, 0.5f, 0, 0}},
        {MARBLE_PATTERN, 3, 0.0f, {0.9f, 0.8f, 0.8f, 0, 0}},
        {WOOD_PATTERN, 2, 0.6f, {0.666f, 0.312f, 0.2f, 0, 0}},
        {AGATE_PATTERN, 6, 0.0f, WHITE},
        {MANDEL_PATTERN, 5, 0.001f, {0, 0, 0, 0, 0}},
        {RADIAL_PATTERN, 4, 0.0f, {0, 1, 1, 0, 0}},
        {UV_MAP_PATTERN, 2, 0.0f, {0, 0, 0, 0, 0}},
        {GRANITE_PATTERN, 2, 0.0f, {0, 0, 0, 0, 0}},
        {MANDEL3_PATTERN, 2, 0.0f, {0, 0, 0, 0, 0}},
        {IMAGE_PATTERN, 2, 0.0f, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Owned_Pigment pigment(c.kind);
        EXPECT_EQ(Post_Pigment(pigment.pigment), 0);
        const Blend_Map* map = pigment->Blend_Map;
        // Has to be an ASSERT, as the checks below read through the pointer.
        ASSERT_NE(map, nullptr) << c.kind;
        // A count of -1 marks a built-in map, in contrast to the positive user counts of maps made
        // by a test. Such a map is shared by pigments without being counted.
        EXPECT_EQ(map->Users, -1) << c.kind;
        EXPECT_EQ(map->Map_Type, COLOUR_MAP) << c.kind;
        EXPECT_EQ(map->Number_Of_Entries, c.entries) << c.kind;
        // An exact comparison works here because both sides are the same decimal number rounded to
        // float, with no arithmetic in between.
        EXPECT_EQ(map->Entries[0].Value, c.first_value) << c.kind;
        Expect_Colour(map->Entries[0].Vals.Colour_Value, c.first, "kind " + std::to_string(c.kind));
    }
    // The grey map ends at white; image maps get no map.
    EXPECT_EQ(Default_Colour_Map(GRANITE_PATTERN)->Entries[1].Vals.Colour_Value.Blue, 1.0f);
    Owned_Pigment image_map(BITMAP_PATTERN);
    Post_Pigment(image_map.pigment);
    EXPECT_EQ(image_map->Blend_Map, nullptr);
    // Asks for the map directly, without a pigment, and expects null for kinds that have no
    // built-in colours.
    for (int kind : {0, 1, 2, 4, 51}) {
        EXPECT_EQ(Default_Colour_Map(kind), nullptr) << kind;
    }
}

// Render_Fatal_Text runs the callable and returns the text of the fatal error it raised, so the
// wording of the message is checked along with the failure.
TEST(PostPigment, MissingPigmentsAndMapsAreFatal) {
    EXPECT_EQ(Render_Fatal_Text([] { Post_Pigment(nullptr); }), "Rendering Error: Missing pigment");
    // Unlike the kinds above, an average has no default map to fall back on. The pigment is still
    // destroyed normally after the error, so the failed pass must leave it in a state that allows
    // this.
    Owned_Pigment average(AVERAGE_PATTERN);
    EXPECT_EQ(Render_Fatal_Text([&] { Post_Pigment(average.pigment); }),
              "Rendering Error: Missing pigment_map in average pigment");
}

// The two versions sit on either side of the rule: the warning appears above 150 and not at 150
// itself. The repair to a black plain pigment happens in both cases.
TEST(PostPigment, PigmentWithoutAKindBecomesBlackWithAWarning) {
    for (int version : {360, 150}) {
        Warning_Recorder warnings(version);
        Owned_Pigment pigment(NO_PATTERN);
        // Starting from red makes the black result meaningful, because it shows that the old
        // colour was overwritten and not just left at its default.
        pigment->Colour_Value = RED;
        EXPECT_EQ(Post_Pigment(pigment.pigment), 0);
        EXPECT_EQ(pigment->Type, PLAIN_PATTERN);
        Expect_Colour(pigment->Colour_Value, {0, 0, 0, 0, 0}, "repaired colour");
        if (version > 150) {
            // The size is asserted first because the next check reads element 0.
            ASSERT_EQ(warnings.Texts().size(), 1u);
            EXPECT_NE(warnings.Texts()[0].find("Warning: No pigment type given."),
                      std::string::npos)
                << warnings.Texts()[0];
        } else {
            EXPECT_TRUE(warnings.Texts().empty()) << "old scenes are not warned";
        }
    }
}

// Post_Pigment returns 1 when the pigment lets light through and records that in HAS_FILTER. The
// cases go from a plain colour, through the threshold, to colour maps and nested pigment maps.
TEST(PostPigment, FilterBitFromTheColourOrTheMapAndOnlyOnce) {
    Owned_Pigment plain(PLAIN_PATTERN);
    plain->Colour_Value.Transmit = 0.5f;
    plain->Warps = Create_Warp(CLASSIC_TURB_WARP);
    EXPECT_EQ(Post_Pigment(plain.pigment), 1);
    EXPECT_EQ(plain->Flags & (HAS_FILTER | POST_DONE), HAS_FILTER | POST_DONE);
    EXPECT_EQ(plain->Warps, nullptr) << "a plain pigment drops its warps";
    // With transmit back at 0 a full pass would return 0. Getting 1 shows that POST_DONE stopped
    // the work and the stored bit was returned.
    plain->Colour_Value.Transmit = 0.0f;
    EXPECT_EQ(Post_Pigment(plain.pigment), 1) << "the second pass only reads the bit";

    // The threshold is the double 1e-10: the single float nearest it lies
    // just above and counts.
    struct Case {
        float filter, transmit;
        int result;
    } thresholds[] = {{1e-11f, 0.0f, 0}, {0.0f, -1e-11f, 0}, {1e-10f, 0.0f, 1}, {0.0f, -1e-10f, 1}};
    // The sign does not matter, just the size: -1e-11f is too small to count, while -1e-10f counts
    // as its positive twin does.
    for (const Case& c : thresholds) {
        Owned_Pigment tiny(PLAIN_PATTERN);
        tiny->Colour_Value.Filter = c.filter;
        tiny->Colour_Value.Transmit = c.transmit;
        EXPECT_EQ(Post_Pigment(tiny.pigment), c.result) << c.filter << " " << c.transmit;
    }

    Owned_Pigment colours(BOZO_PATTERN);
    // The first entry is opaque and the filter of 0.3 sits in the last one, so the pass has to
    // look beyond the first entry to return 1.
    colours->Blend_Map = Colour_Map({{0.0f, RED}, {1.0f, {0, 0, 0, 0.3f, 0}}});
    EXPECT_EQ(Post_Pigment(colours.pigment), 1);

    // Inner pigments are post-processed too; their filter reaches the outer one.
    Owned_Pigment pigments(BOZO_PATTERN);
    Pigment* inner = Create_Pigment();
    inner->Type = CHECKER_PATTERN;
    inner->Blend_Map = Colour_Map({{0.0f, {0, 0, 0, 0, 0.5f}}});
    // The inner pigment must be finished before the outer one can read its HAS_FILTER bit. The
    // inner one gets the bit from its map's transmit of 0.5, and the opaque red entry does not
    // cancel it.
    pigments->Blend_Map = Pigment_Map({{0.0f, Plain(RED)}, {1.0f, inner}});
    EXPECT_EQ(Post_Pigment(pigments.pigment), 1);
    EXPECT_TRUE(inner->Flags & POST_DONE);
    EXPECT_TRUE(inner->Flags & HAS_FILTER);
}

// The return value describes the head of the list. The head is opaque and gives 0, although the
// second layer has its own HAS_FILTER bit set.
TEST(PostPigment, ListLayersAreProcessedButOnlyTheFirstDecides) {
    Owned_Pigment list(PLAIN_PATTERN);
    Pigment* second = Plain({0, 0, 0, 0, 0.5f});
    Pigment* third = Create_Pigment();
    third->Type = WOOD_PATTERN;
    list->Next = second;
    second->Next = third;
    EXPECT_EQ(Post_Pigment(list.pigment), 0);
    EXPECT_EQ(list->Flags & HAS_FILTER, 0);
    EXPECT_TRUE(second->Flags & HAS_FILTER);
    // The third layer receiving its default map shows that the pass walks past the second layer
    // instead of stopping there.
    EXPECT_EQ(third->Blend_Map, Default_Colour_Map(WOOD_PATTERN));
}

// Blend-map search ------------------------------------------------------------

TEST(SearchBlendMap, EntriesAroundEveryKindOfValue) {
    // The value 0.5 occurs twice to form a hard step: green up to and including 0.5, blue right
    // after it. The entries have indices 0 to 3.
    Blend_Map* map = Colour_Map({{0.25f, RED}, {0.5f, GREEN}, {0.5f, BLUE}, {0.75f, WHITE}});
    struct Case {
        double value;
        int previous, current;
    } cases[] = {
        {-1.0, 0, 0}, {0.25, 0, 0},      {0.3, 0, 1},
        {0.5, 1, 1},  {0.5000001, 2, 3}, {0.7, 2, 3},
        {0.75, 3, 3}, {9.0, 3, 3},       {std::numeric_limits<double>::quiet_NaN(), 3, 3},
        {-0.0, 0, 0},
    };
    // At 0.3 the neighbours are entries 0 and 1. An exact 0.5 gives entry 1 twice, and 0.5000001
    // moves on to 2 and 3. Values outside the range give the nearest end twice, and NaN, for which
    // no ordered comparison is true, ends up at the last entry.
    for (const Case& c : cases) {
        const Blend_Map_Entry* previous = nullptr;
        const Blend_Map_Entry* current = nullptr;
        Search_Blend_Map(c.value, map, &previous, &current);
        // Subtracting the start of the array turns the returned pointer back into an index that
        // can be compared with the table.
        EXPECT_EQ(previous - map->Entries, c.previous) << c.value;
        EXPECT_EQ(current - map->Entries, c.current) << c.value;
    }

    // One entry serves every value; a map without entries gives none.
    map->Number_Of_Entries = 1;
    const Blend_Map_Entry* previous;
    const Blend_Map_Entry* current;
    Blend_Map* single = Colour_Map({{0.5f, RED}});  // allocated with its one entry only
    // Above, below and NaN all have to give entry 0. The search must not touch a second entry,
    // since that would lie outside this allocation.
    for (const double value : {0.9, -0.9, std::numeric_limits<double>::quiet_NaN()}) {
        Search_Blend_Map(value, single, &previous, &current);
        EXPECT_EQ(previous, single->Entries) << value;
        EXPECT_EQ(current, single->Entries) << value;
    }
    Destroy_Blend_Map(single);
    map->Number_Of_Entries = 0;
    // The Entries pointer is still set, so the count alone decides here. Both results still hold
    // the addresses from the destroyed map, so finding null proves that the search writes them.
    Search_Blend_Map(0.9, map, &previous, &current);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(current, nullptr);
    Destroy_Blend_Map(map);
}

// Colours of every kind -------------------------------------------------------

TEST(ComputePigment, ColourMapBlendsBetweenEntries) {
    Owned_Pigment gradient(0);
    Make_Gradient(gradient.pigment);
    const Colour low = {0.2f, 0.4f, 0.6f, 0.0f, 1.0f}, high = {1.0f, 0.5f, 0.25f, 0.1f, 0.2f};
    gradient->Blend_Map = Colour_Map({{0.2f, low}, {0.7f, high}});
    // At v = 0.45 the fraction is about (0.45 - 0.2) / 0.5 = 0.5, so red becomes 0.2 + 0.5 * 0.8 =
    // 0.6 and transmit 1.0 - 0.5 * 0.8 = 0.6. Filter and transmit are blended like the other
    // channels.
    for (double v : {0.3, 0.45, 0.69}) {
        const double f = (v - 0.2f) / (0.7f - 0.2f);
        Colour expected;
        for (int c = 0; c < 5; c++)
            expected[c] = static_cast<float>(low[c] + f * (high[c] - low[c]));
        int found = 0;
        Expect_Colour(Colour_At(gradient.pigment, v, 0, 0, &found), expected, std::to_string(v));
        EXPECT_EQ(found, 1);
    }
    // Passing the float 0.7f, not the double 0.7, makes the value equal to the stored entry, so
    // the colour comes out unblended.
    Expect_Colour(Colour_At(gradient.pigment, 0.7f), high, "exact entry value");
    Expect_Colour(Colour_At(gradient.pigment, 0.1), low, "below the first entry");
}

TEST(ComputePigment, PigmentMapEvaluatesEntriesAtTheWarpedPoint) {
    // The outer pigment is moved by +0.5 in x; its second entry is itself a
    // gradient, which sees the moved point.
    Owned_Pigment outer(0);
    Make_Gradient(outer.pigment);
    Pigment* inner = Create_Pigment();
    Make_Gradient(inner);
    inner->Blend_Map = Colour_Map({{0.0f, BLUE}, {1.0f, WHITE}});
    // The first entry is a flat red that ignores the point, so a wrong point could show up in just
    // two places: the outer value and the inner gradient.
    outer->Blend_Map = Pigment_Map({{0.0f, Plain(RED)}, {1.0f, inner}});
    const Vector shift = {0.5, 0.0, 0.0};
    Translate_TPat(outer.pigment, &shift);

    // At x = 0.1 the outer value is 0.6; the inner gradient there is 0.6 too.
    const Colour inner_colour = {0.6f, 0.6f, 1.0f, 0.0f, 0.0f};
    Colour expected;
    for (int c = 0; c < 5; c++) {
        expected[c] = static_cast<float>(RED[c] + 0.6 * (inner_colour[c] - RED[c]));
    }
    // Red works out as 1 + 0.6 * (0.6 - 1) = 0.76, green as 0.36 and blue as 0.6. Had the inner
    // gradient seen the unmoved x = 0.1, its red and green would be 0.1 and the result would
    // differ.
    Expect_Colour(Colour_At(outer.pigment, 0.1), expected, "pigment map");
}

// Entry values act as weights here, and the point has no influence because both entries are plain.
// With weights 1 and 3, red is 0.8 / 4 = 0.2 and blue is 3 / 4 = 0.75.
TEST(ComputePigment, AverageWeighsItsPigments) {
    Owned_Pigment average(AVERAGE_PATTERN);
    const Colour c1 = {0.8f, 0.4f, 0.0f, 0.2f, 0.0f}, c2 = {0.0f, 0.4f, 1.0f, 0.0f, 0.6f};
    average->Blend_Map = Pigment_Map({{1.0f, Plain(c1)}, {3.0f, Plain(c2)}});
    Colour expected;
    for (int c = 0; c < 5; c++) expected[c] = (c1[c] + 3.0f * c2[c]) / 4.0f;
    Expect_Colour(Colour_At(average.pigment, 0.3), expected, "weights 1 and 3");

    // A weight sum of 0 cannot be divided by, and 0 / 0 would put NaN in the channels. The
    // expected outcome is black with no filter or transmit.
    Owned_Pigment zero(AVERAGE_PATTERN);
    zero->Blend_Map = Pigment_Map({{0.0f, Plain(c1)}, {0.0f, Plain(c2)}});
    Expect_Colour(Colour_At(zero.pigment, 0.3), {0, 0, 0, 0, 0}, "weights summing to 0");
}

TEST(ComputePigment, PlainNoneAndAbsentPigments) {
    Owned_Pigment plain(PLAIN_PATTERN);
    plain->Colour_Value = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    int found = 0;
    Expect_Colour(Colour_At(plain.pigment, 5, 5, 5, &found), plain->Colour_Value, "plain");
    EXPECT_EQ(found, 1);
    // This pigment skips the post-parse pass that would have turned it into a black plain one, so
    // Compute_Pigment meets the missing kind itself. Its own red is ignored, yet it still reports
    // 1.
    Owned_Pigment none(NO_PATTERN);
    none->Colour_Value = RED;
    Expect_Colour(Colour_At(none.pigment, 0, 0, 0, &found), {0, 0, 0, 0, 0}, "no kind");
    EXPECT_EQ(found, 1);
    // A null pigment is reported as 0, but the colour is cleared all the same, so the -9
    // placeholders must be gone.
    Expect_Colour(Colour_At(nullptr, 0, 0, 0, &found), {0, 0, 0, 0, 0}, "absent");
    EXPECT_EQ(found, 0);
}

// A uv-mapped pigment finds its coordinates through the object in the intersection. The method
// table is therefore filled by position with one useful entry, the fourth, and the object needs no
// other method.
TEST(ComputePigment, UvMappingNeedsAHit) {
    const Object_Methods methods = {nullptr, nullptr, nullptr, Default_UV_Coordinates,
                                    nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr};
    Object object;
    Init_Object_Header(&object, &methods);
    Intersection hit = {};
    hit.Point = Vector{0.25, 0.75, 9.0};  // uv (0.25, 0.75) for this kind
    // Without the object there would be no method table from which to get the uv coordinates.
    hit.Hit_Object = &object;

    Owned_Pigment uv(UV_MAP_PATTERN);
    Pigment* mapped = Create_Pigment();
    Make_Gradient(mapped);
    // Must come after Make_Gradient, which sets the x direction. Pointing the gradient along y
    // makes its value follow v.
    mapped->Type_Data.Gradient = Vector{0.0, 1.0, 0.0};
    mapped->Blend_Map = Colour_Map({{0.0f, {0, 0, 0, 0, 0}}, {1.0f, WHITE}});
    uv->Blend_Map = Pigment_Map({{0.0f, mapped}});
    // Deliberately far from hit.Point: the expected grey of 0.75 can come from the v of the hit,
    // while this point has no fractional part at all.
    const Vector point = {5.0, 5.0, 5.0};
    Colour colour;
    EXPECT_EQ(Compute_Pigment(&colour, uv.pigment, &point, &hit), 1);
    Expect_Colour(colour, {0.75f, 0.75f, 0.75f, 0, 0}, "the gradient at v");

    Owned_Pigment uv_colours(UV_MAP_PATTERN);
    uv_colours->Blend_Map = Colour_Map({{0.0f, GREEN}, {1.0f, RED}});
    EXPECT_EQ(Compute_Pigment(&colour, uv_colours.pigment, &point, &hit), 1);
    Expect_Colour(colour, GREEN, "a colour map gives its first colour");

    // The same pigment that worked with a hit is fatal without one, since a bare point carries no
    // object to map.
    EXPECT_EQ(Render_Fatal_Text([&] { Compute_Pigment(&colour, uv.pigment, &point, nullptr); }),
              "Rendering Error: The 'uv_mapping' pattern cannot be used as part of a pigment "
              "function!");
}

// Copies ----------------------------------------------------------------------

TEST(PigmentCopies, ListsAreCopiedWholeAndMapsShared) {
    // Taken before the first allocation. The inner block makes sure the bozo pigment is destroyed
    // before the balance is checked at the end.
    Memory_Mark mark;
    {
        Owned_Pigment bozo(BOZO_PATTERN);
        bozo->Colour_Value = RED;
        bozo->Quick_Colour = GREEN;
        bozo->Blend_Map = Colour_Map({{0.0f, RED}, {1.0f, BLUE}});
        bozo->Warps = Create_Warp(CLASSIC_TURB_WARP);
        Pigment* plain = Plain(WHITE);
        bozo->Next = plain;

        Pigment* copy = Copy_Pigment(bozo.pigment);
        EXPECT_EQ(copy->Type, BOZO_PATTERN);
        // The source was red, so the zeros show that Copy_Pigment leaves Colour_Value behind for a
        // patterned pigment. The quick colour is copied whatever the kind.
        Expect_Colour(copy->Colour_Value, {0, 0, 0, 0, 0}, "a pattern copies no colour");
        Expect_Colour(copy->Quick_Colour, GREEN, "quick colour");
        EXPECT_EQ(copy->Blend_Map, bozo->Blend_Map);
        // One map with two users: the copy adds itself to the count instead of duplicating the
        // entries. Warps are treated the other way and get a list of their own.
        EXPECT_EQ(bozo->Blend_Map->Users, 2);
        ASSERT_NE(copy->Warps, nullptr);
        EXPECT_NE(copy->Warps, bozo->Warps);
        // Next has the type of the common pattern base, so reading pigment fields needs the cast.
        const Pigment* copied_plain = static_cast<const Pigment*>(copy->Next);
        ASSERT_NE(copied_plain, nullptr);
        EXPECT_NE(copied_plain, plain);
        Expect_Colour(copied_plain->Colour_Value, WHITE, "a plain pigment copies its colour");
        EXPECT_EQ(copied_plain->Next, nullptr);
        Destroy_Pigment(copy);
        // Destroying the copy gives back its one use and leaves the map alive for the original,
        // whose own destruction then frees it.
        EXPECT_EQ(bozo->Blend_Map->Users, 1);
        EXPECT_EQ(Copy_Pigment(nullptr), nullptr);
        Destroy_Pigment(nullptr);
    }
    EXPECT_TRUE(mark.Balanced()) << mark.Change();
}
