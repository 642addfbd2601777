// Colours and blend maps: the colour arithmetic, blend-map reference counts
// with the destruction of entry payloads, and the output conversions (bytes,
// grey values, gamma and the shared-exponent form) against closed forms.
#include "texture/colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "parser/parse.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/warps.h"
#include "texture_test_support.h"

using texture_test::Memory_Mark;

namespace {

// The tests feed hand-picked and random colours to the texture code and compare the results with
// values worked out by a separate formula, bit for bit where rounding is fixed. The conversion
// tests reach the byte routines through Extract, whose results depend on the global
// Current_Options and Output_Max, so an Output_Options object has to be alive before such a call
// and puts the globals back when its scope ends. The ownership tests take a Memory_Mark before the
// first allocation and ask it for balance after the last release. The shared-exponent tests
// encode, look at the exponent byte and decode again.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// Sets the options the output conversion reads and restores them.
class Output_Options {
public:
    // The member initialisers run before the body, so the saved copies hold the values from before
    // this object. Only the GAMMA_CORRECT bit of the flags is touched; the other option bits stay
    // as they were.
    Output_Options(bool gamma, float factor, char palette, double max)
        : saved_(Current_Options), saved_max_(Output_Max) {
        if (gamma) {
            Current_Options.Option_Flags |= GAMMA_CORRECT;
        } else {
            Current_Options.Option_Flags &= ~GAMMA_CORRECT;
        }
        Current_Options.Gamma_Factor = factor;
        Current_Options.Palette = palette;
        Output_Max = max;
    }
    // Puts back just the fields the constructor changes. Scopes must nest: a guard that ends
    // before the next one starts, or inside an outer one, leaves the globals as it found them.
    ~Output_Options() {
        Current_Options.Option_Flags = saved_.Option_Flags;
        Current_Options.Gamma_Factor = saved_.Gamma_Factor;
        Current_Options.Palette = saved_.Palette;
        Output_Max = saved_max_;
    }

private:
    Render_Options saved_;
    double saved_max_;
};

// The bytes are widened to int so that a failed comparison prints numbers and not characters.
struct Bytes {
    int red, green, blue, alpha;
    double grey;
};

Bytes Extract(const Colour& colour, bool clamped) {
    // These starting values double as markers. An output the converter does not write comes back
    // as alpha 0 or grey -1, and the tests on grey mode depend on that.
    unsigned char r = 0, g = 0, b = 0, a = 0;
    double grey = -1.0;
    if (clamped) {
        Extract_Colour_Bytes_Clamped(&colour, &r, &g, &b, &a, &grey);
    } else {
        Extract_Colour_Bytes(&colour, &r, &g, &b, &a, &grey);
    }
    return Bytes{r, g, b, a, grey};
}

void Expect_Colour(const Colour& actual, const Colour& expected, const char* what) {
    // The comparison is exact, with no tolerance. An expected NaN could never match, since NaN is
    // unequal to itself.
    for (int c = 0; c < 5; c++) EXPECT_EQ(actual[c], expected[c]) << what << " channel " << c;
}

}  // namespace

// Colour arithmetic -----------------------------------------------------------

TEST(Colours, ClipHoldsEveryChannelInTheUnitRangeAndTurnsNaNIntoZero) {
    // The infinities go to the nearer end of the range, while NaN, which has no nearer end, must
    // become 0. Values already inside, such as 0.25, come through unchanged.
    struct Case {
        Colour in, out;
    } cases[] = {
        {{1.5f, -0.2f, 0.5f, 2.0f, -1.0f}, {1.0f, 0.0f, 0.5f, 1.0f, 0.0f}},
        {{NaN, Inf, -Inf, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f, 0.0f}},
        {{0.25f, 0.75f, 1.0f, 0.0f, NaN}, {0.25f, 0.75f, 1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        Colour clipped;
        Clip_Colour(&clipped, &c.in);
        Expect_Colour(clipped, c.out, "clip");
        // Source and destination may be the same record, so a channel must not be read again after
        // it is overwritten.
        Colour in_place = c.in;
        Clip_Colour(&in_place, &in_place);
        Expect_Colour(in_place, c.out, "clip in place");
    }
}

TEST(Colours, SumsScalesAndDistances) {
    const Colour a = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, b = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    Colour sum = a;
    Add_Colour(&sum, &sum, &b);
    // The expected sums are written as float additions so that they round just as the code under
    // test does. A literal such as 1.1f could differ in the last bit.
    Expect_Colour(sum, {0.1f + 1.0f, 0.2f + 2.0f, 0.3f + 3.0f, 0.4f + 4.0f, 0.5f + 5.0f}, "add");

    // The product is formed in double and rounded once.
    Colour scaled;
    Scale_Colour(&scaled, &a, 1.0 / 3.0);
    for (int c = 0; c < 5; c++) {
        // Dividing by 3 and multiplying by 1.0 / 3.0 can differ in the last bit of a double, which
        // is far below float precision, so both round to the same float here.
        EXPECT_EQ(scaled[c], static_cast<float>(static_cast<double>(a[c]) / 3.0)) << c;
    }

    const Colour p = {0.5f, 0.25f, 1.0f, 0.0f, 0.0f}, q = {0.0f, 0.5f, 0.75f, 0.9f, 0.5f};
    // The distance is the sum of absolute differences over red, green and blue: 0.5 + 0.25 + 0.25
    // = 1. The differences in filter and transmit do not count here; the RGBT form adds the 0.5 of
    // transmit and gives 1.5.
    EXPECT_DOUBLE_EQ(Colour_Distance(&p, &q), 0.5 + 0.25 + 0.25);
    EXPECT_DOUBLE_EQ(Colour_Distance_RGBT(&p, &q), 0.5 + 0.25 + 0.25 + 0.5);
    const Colour filter_only = {0.5f, 0.25f, 1.0f, 0.7f, 0.0f};
    // The two colours differ in filter alone, which the RGBT distance leaves out as well.
    EXPECT_EQ(Colour_Distance_RGBT(&p, &filter_only), 0.0);
}

TEST(Colours, CreatedAndCopiedRecords) {
    Memory_Mark mark;
    Colour* colour = Create_Colour();
    Expect_Colour(*colour, {0, 0, 0, 0, 0}, "new colour");
    colour->Blue = 0.5f;
    Colour* copy = Copy_Colour(colour);
    EXPECT_NE(copy, colour);
    Expect_Colour(*copy, *colour, "copy");
    EXPECT_EQ(Copy_Colour(nullptr), nullptr);
    // The copy is an allocation of its own, so both records have to be freed for the mark to
    // balance.
    VYR_FREE(colour);
    VYR_FREE(copy);
    EXPECT_TRUE(mark.Balanced());
}

// Blend maps ------------------------------------------------------------------

TEST(BlendMaps, NewMapIsAnEmptyColourMapWithOneUser) {
    Blend_Map* map = Create_Blend_Map();
    // The creator counts as the first user, so one destroy without any copy is enough to free the
    // map.
    EXPECT_EQ(map->Users, 1);
    EXPECT_EQ(map->Number_Of_Entries, 0);
    EXPECT_EQ(map->Map_Type, COLOUR_MAP);
    EXPECT_EQ(map->Flag, 0);
    EXPECT_EQ(map->Entries, nullptr);
    EXPECT_EQ(Copy_Blend_Map(nullptr), nullptr);
    Destroy_Blend_Map(nullptr);
    Destroy_Blend_Map(map);

    // An entry array made without a map belongs to the caller, who frees it directly. Its entries
    // must start at zero in the slope payload as well as in the value.
    Blend_Map_Entry* entries = Create_Blend_Map_Entries(3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(entries[i].Value, 0.0f);
        EXPECT_EQ(entries[i].Vals.Slope_Value.Height, 0.0);
        EXPECT_EQ(entries[i].Vals.Slope_Value.Slope, 0.0);
    }
    VYR_FREE(entries);
}

TEST(BlendMaps, PermanentMapsAreNeitherCountedNorFreed) {
    Blend_Map* map = Default_Colour_Map(CHECKER_PATTERN);
    ASSERT_NE(map, nullptr);
    // A user count of -1 marks a map that is shared for the whole run.
    EXPECT_EQ(map->Users, -1);
    // There are two destroys for one copy on purpose. If the count moved, a round would change it
    // by 1 - 2 = -1 and three rounds would leave -4 in place of -1.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Copy_Blend_Map(map), map);
        Destroy_Blend_Map(map);
        Destroy_Blend_Map(map);
    }
    EXPECT_EQ(map->Users, -1);
    // Reading the entries after six destroys shows that their array is still there too.
    EXPECT_EQ(map->Number_Of_Entries, 2);
    EXPECT_EQ(map->Entries[1].Vals.Colour_Value.Green, 1.0f);
}

// A map of each payload kind, shared by two owners: the first destroy keeps
// it, the second frees the map, its entries and every payload.
TEST(BlendMaps, LastUserFreesTheMapWithEveryPayload) {
    for (unsigned char type :
         {PIGMENT_MAP, NORMAL_MAP, TEXTURE_MAP, COLOUR_MAP, SLOPE_MAP, DENSITY_MAP}) {
        // A new mark for each map kind ties an imbalance to the kind named in the message.
        Memory_Mark mark;
        Blend_Map* map = Create_Blend_Map();
        map->Map_Type = type;
        map->Number_Of_Entries = 2;
        map->Entries = Create_Blend_Map_Entries(2);
        for (int i = 0; i < 2; i++) {
            Blend_Map_Entry& entry = map->Entries[i];
            entry.Value = static_cast<float>(i);
            // Colour and slope maps match none of these branches: their payloads are plain values
            // inside the entry, so only the map and its entry array have to be freed.
            if (type == PIGMENT_MAP || type == DENSITY_MAP) {
                entry.Vals.Pigment = Create_Pigment();
                // The warp hangs from the pigment, so freeing the pigment record alone would leave
                // the warp behind and unbalance the mark.
                entry.Vals.Pigment->Warps = Create_Warp(CLASSIC_TURB_WARP);
            } else if (type == NORMAL_MAP) {
                entry.Vals.Tnormal = Create_Tnormal();
            } else if (type == TEXTURE_MAP) {
                // The texture gets a pigment and a finish of its own, which must go together with
                // it.
                entry.Vals.Texture = Create_Texture();
                entry.Vals.Texture->Pigment = Create_Pigment();
                entry.Vals.Texture->Finish = Create_Finish();
            }
        }
        // Copying hands back the same pointer and raises the count, so both owners see one set of
        // entries.
        EXPECT_EQ(Copy_Blend_Map(map), map);
        EXPECT_EQ(map->Users, 2);
        Destroy_Blend_Map(map);
        EXPECT_EQ(map->Users, 1);
        // Reading the second entry shows that the first destroy left the array in place.
        EXPECT_EQ(map->Entries[1].Value, 1.0f);
        Destroy_Blend_Map(map);
        EXPECT_TRUE(mark.Balanced()) << "map type " << int(type) << ": " << mark.Change();
    }
}

// Output conversion -----------------------------------------------------------

TEST(OutputBytes, ClippedBytesWithoutGamma) {
    Output_Options options(false, 1.0f, '3', 255.0);
    // Channels are clipped, multiplied by 255 and cut to whole numbers, not rounded: 0.5 gives
    // 127.5 and so 127, 0.999 gives 254.7 and so 254. Alpha comes from transmit, the fifth
    // channel.
    struct Case {
        Colour colour;
        int red, green, blue, alpha;
    } cases[] = {
        {{1.5f, -0.5f, 0.5f, 0.0f, 0.0f}, 255, 0, 127, 0},
        {{0.999f, 0.004f, 1.0f, 0.0f, 0.5f}, 254, 1, 255, 127},
        {{NaN, 0.2f, 0.0f, 0.0f, NaN}, 0, 51, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Extract(c.colour, false);
        EXPECT_EQ(bytes.red, c.red);
        EXPECT_EQ(bytes.green, c.green);
        EXPECT_EQ(bytes.blue, c.blue);
        EXPECT_EQ(bytes.alpha, c.alpha);
        EXPECT_EQ(bytes.grey, -1.0) << "no grey value without grey mode";
    }
}

TEST(OutputBytes, GreyModeSumsRedGreenBlueInOrder) {
    Output_Options options(false, 1.0f, 'G', 255.0);
    Bytes green = Extract({0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, false);
    // Pure green leaves just its own weight, and 0.589 * 255 = 150.2 gives 150 in the three colour
    // bytes.
    EXPECT_EQ(green.grey, 0.589);
    EXPECT_EQ(green.red, 150);
    EXPECT_EQ(green.green, 150);
    EXPECT_EQ(green.blue, 150);
    EXPECT_EQ(green.alpha, 0) << "the alpha byte is not written";

    Bytes white = Extract({1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, false);
    // Added in this order, the three weights come to slightly less than 1 in double. Cut to a
    // whole number, white is therefore 254 and not 255, and adding in another order could change
    // that byte.
    EXPECT_LT(white.grey, 1.0);
    EXPECT_EQ(white.grey, 0.297 + 0.589 + 0.114);
    EXPECT_EQ(white.red, 254);

    // The clamped form does not clip first, so the grey value stays near 2 while its byte is held
    // at 255. Transmit is 1 here, so the alpha of 0 is the starting value from Extract.
    Bytes clamped = Extract({2.0f, 2.0f, 2.0f, 0.0f, 1.0f}, true);
    EXPECT_EQ(clamped.grey, 2.0 * (0.297 + 0.589 + 0.114));
    EXPECT_EQ(clamped.red, 255);
    EXPECT_EQ(clamped.alpha, 0);
}

TEST(OutputBytes, ClampedBytesSkipClipAndGamma) {
    Output_Options options(true, 0.5f, '3', 255.0);
    // Gamma is switched on with factor 0.5 so that its use would show: 0.5 would become 0.707 and
    // its byte 180.
    const Bytes bytes = Extract({2.0f, -1.0f, 0.5f, 0.0f, 0.5f}, true);
    EXPECT_EQ(bytes.red, 255);
    EXPECT_EQ(bytes.green, 0);
    EXPECT_EQ(bytes.blue, 127) << "no gamma: 0.5 stays 0.5";
    EXPECT_EQ(bytes.alpha, 127);
    // These values must be held before the conversion to an integer, because converting NaN or a
    // number outside the integer's range is undefined in C++.
    const Bytes extreme = Extract({1e30f, NaN, -1e30f, 0.0f, Inf}, true);
    EXPECT_EQ(extreme.red, 255);
    EXPECT_EQ(extreme.green, 0);
    EXPECT_EQ(extreme.blue, 0);
    EXPECT_EQ(extreme.alpha, 255);
}

TEST(OutputBytes, GammaCorrectionAgainstItsClosedForm) {
    const float factor = 0.45454544f;
    {
        Output_Options off(false, factor, '3', 255.0);
        Colour outside = {1.5f, -0.5f, 0.25f, 3.0f, -2.0f};
        const Colour before = outside;
        // With gamma off the clip is skipped too, so values outside the unit range must survive.
        Gamma_Correct_Colour(&outside);
        Expect_Colour(outside, before, "gamma off changes nothing");
    }
    Output_Options on(true, factor, '3', 255.0);
    // The exponent is widened from the stored float. Using the decimal text as a double would give
    // a slightly different power.
    const double g = factor;
    Colour colour = {0.25f, 0.5f, 0.04f, 0.3f, 0.4f};
    Colour corrected = colour;
    Gamma_Correct_Colour(&corrected);
    EXPECT_EQ(corrected.Red, static_cast<float>(std::pow(0.25, g)));
    EXPECT_EQ(corrected.Green, static_cast<float>(std::pow(0.5, g)));
    EXPECT_EQ(corrected.Blue, static_cast<float>(std::pow(static_cast<double>(0.04f), g)));
    EXPECT_EQ(corrected.Filter, 0.3f);
    // Transmit is corrected through its complement: for 0.4 the opaque part 0.6 rises to about
    // 0.793, which leaves about 0.207. Filter is not corrected at all.
    EXPECT_EQ(corrected.Transmit,
              static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(0.4f), g)));

    // The clip comes first: 2 becomes 1 and stays 1; transmit 0 and 1 stay.
    const Bytes bytes = Extract({2.0f, 0.25f, 0.0f, 0.0f, 1.0f}, false);
    EXPECT_EQ(bytes.red, 255);
    // The power is rounded to float before it is scaled, and the product is then cut: 0.25 becomes
    // about 0.5325, times 255 is 135.8, so the byte is 135.
    EXPECT_EQ(bytes.green, static_cast<int>(static_cast<float>(std::pow(0.25, g)) * 255.0));
    EXPECT_EQ(bytes.blue, 0);
    EXPECT_EQ(bytes.alpha, 255);
}

// A negative gamma factor (nothing refuses one) turns transmit into
// 1 - (1 - t)^G below 0: its byte is held at 0.
TEST(OutputBytes, NegativeGammaGivesBytesHeldInRange) {
    Output_Options on(true, -1.0f, '3', 255.0);
    // The clip runs before the gamma step and cannot catch what the powers produce, so the byte
    // conversion has to hold the range itself.
    const Bytes bytes = Extract({0.5f, 1.0f, 0.0f, 0.0f, 0.5f}, false);
    EXPECT_EQ(bytes.red, 255);    // 0.5^-1 = 2
    EXPECT_EQ(bytes.green, 255);
    EXPECT_EQ(bytes.blue, 255);   // 0^-1 = infinity
    EXPECT_EQ(bytes.alpha, 0);    // 1 - 2 = -1
}

TEST(OutputBytes, WiderOutputsHoldTheDisplayBytesAt255) {
    Output_Options options(false, 1.0f, '3', 65535.0);
    // The scale is 65535, so 0.001 gives 65.5 and the byte 65, while 0.5 gives 32767 and is held
    // at 255.
    const Bytes bytes = Extract({1.0f, 0.5f, 0.001f, 0.0f, 0.0f}, false);
    EXPECT_EQ(bytes.red, 255);
    EXPECT_EQ(bytes.green, 255);
    EXPECT_EQ(bytes.blue, 65);
}

TEST(OutputBytes, GammaCorrectLineTouchesWidthPlusOneColours) {
    Output_Options options(true, 0.5f, '3', 255.0);
    // The width is a global that has to be put back by hand. The checks in between are non-fatal,
    // so the last line is reached even when one of them fails.
    const int saved_width = Parsed_Scene.Screen_Width;
    Parsed_Scene.Screen_Width = 3;
    // A width of 3 means four colours are corrected, so a caller's row needs width + 1 entries.
    // The fifth entry is there to show a write past them.
    Colour row[5];
    for (Colour& c : row) c = Colour{4.0f, 0.25f, -1.0f, 0.0f, 0.0f};
    Gamma_Correct_Line(row);
    for (int i = 0; i < 4; i++) Expect_Colour(row[i], {1.0f, 0.5f, 0.0f, 0.0f, 0.0f}, "row");
    Expect_Colour(row[4], {4.0f, 0.25f, -1.0f, 0.0f, 0.0f}, "past the row");
    Parsed_Scene.Screen_Width = saved_width;
}

TEST(SharedExponent, WorkedValueAndBlack) {
    unsigned char bytes[4];
    const Colour colour = {1.0f, 0.5f, 0.25f, 0.7f, 0.3f};
    // The largest channel is 1 = 0.5 * 2^1, so e = 1 and the channels are scaled by 2^(8 - 1) =
    // 128. The exponent byte is e - 6 = -5, which is 251 modulo 256.
    Colour_To_RGBE(bytes, &colour);
    EXPECT_EQ(bytes[0], 128);
    EXPECT_EQ(bytes[1], 64);
    EXPECT_EQ(bytes[2], 32);
    EXPECT_EQ(bytes[3], 251);
    // The three nines must be overwritten, while the last two values must survive, since the four
    // bytes carry neither filter nor transmit.
    Colour decoded = {9.0f, 9.0f, 9.0f, 0.125f, 0.375f};
    RGBE_To_Colour(&decoded, bytes);
    Expect_Colour(decoded, {1.0f, 0.5f, 0.25f, 0.125f, 0.375f},
                  "decoded, filter and transmit kept");

    // Colours that are too dark, negative or NaN have no usable largest channel and become four
    // zero bytes. The first has filter and transmit at 1, which must not count as brightness.
    for (const Colour& dark : {Colour{1e-33f, 0.0f, 5e-33f, 1.0f, 1.0f}, Colour{0, 0, 0, 0, 0},
                               Colour{-1.0f, -2.0f, 0.0f, 0, 0}, Colour{NaN, NaN, NaN, 0, 0}}) {
        Colour_To_RGBE(bytes, &dark);
        EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    }
    // The bytes still hold the last dark colour, and decoding them must give plain black.
    RGBE_To_Colour(&decoded, bytes);
    EXPECT_EQ(decoded.Red + decoded.Green + decoded.Blue, 0.0f);

}

// From 32 on the exponent byte would wrap round to a dark colour: the
// colour keeps the top exponent and each channel is held at 255 / 8, the
// largest value the bytes hold; the other channels keep their steps of 1/8.
TEST(SharedExponent, BrightColoursAreHeldAtTheLargestValue) {
    const float top = 31.875f;
    // With steps of 1/8, 31.9 is 255.2 steps and is cut to 255, 2.25 is exactly 18 steps, and 0.1
    // is 0.8 of a step and so falls to 0. A NaN beside a bright channel becomes 0 without
    // disturbing the others.
    const struct {
        Colour colour;
        Colour decoded;
    } cases[] = {
        {{31.9f, 1.0f, 0.5f, 0, 0}, {top, 1.0f, 0.5f, 0, 0}},
        {{32.0f, 1.0f, 0.5f, 0, 0}, {top, 1.0f, 0.5f, 0, 0}},
        {{40.0f, 1.0f, 1.0f, 0, 0}, {top, 1.0f, 1.0f, 0, 0}},
        {{3e38f, 100.0f, 2.25f, 0, 0}, {top, top, 2.25f, 0, 0}},
        {{0.0f, Inf, 0.1f, 0, 0}, {0.0f, top, 0.0f, 0, 0}},
        {{NaN, 1e6f, 20.0f, 0, 0}, {0.0f, top, 20.0f, 0, 0}},
    };
    for (const auto& c : cases) {
        unsigned char bytes[4];
        Colour_To_RGBE(bytes, &c.colour);
        // The top exponent is e = 5, stored as 5 - 6 = -1, or 255. One more would be stored as 0.
        EXPECT_EQ(bytes[3], 255) << c.colour.Red;
        Colour decoded = {0, 0, 0, 0, 0};
        RGBE_To_Colour(&decoded, bytes);
        Expect_Colour(decoded, c.decoded, "held");
    }
}

// Encoding then decoding keeps 8 bits of the largest channel: every channel
// comes back within 2^(e - 8) below its value, where 2^(e - 1) <= max < 2^e.
TEST(SharedExponent, RoundTripKeepsEightBitsOfTheLargestChannel) {
    std::mt19937 random(7);
    // The upper limit keeps the largest channel below 2^4.99, about 31.8, so nothing is held at
    // the top. The lower limit stays well above the values that encode as black.
    std::uniform_real_distribution<double> exponent(-100.0, 4.99), share(0.0, 1.0);
    for (int n = 0; n < 2000; n++) {
        const float largest = static_cast<float>(std::exp2(exponent(random)));
        Colour colour = {largest, static_cast<float>(largest * share(random)),
                         static_cast<float>(largest * share(random)), 0.0f, 0.0f};
        // In one round of three the largest value moves to blue, so an encoder that looked at red
        // alone would fail.
        if (n % 3 == 1) std::swap(colour.Red, colour.Blue);
        unsigned char bytes[4];
        Colour_To_RGBE(bytes, &colour);
        // ilogb gives the floor of the base-2 logarithm, so adding 1 gives the e described above.
        // For 1.0 that is 0 + 1 = 1.
        const int e = std::ilogb(largest) + 1;
        EXPECT_EQ(bytes[3], (e - 6) & 0xff) << largest;
        Colour decoded;
        RGBE_To_Colour(&decoded, bytes);
        const double step = std::ldexp(1.0, e - 8);
        // Decoding does not set filter and transmit, so only the first three channels can be
        // compared.
        for (int c = 0; c < 3; c++) {
            // The encoder cuts and does not round, so a decoded channel is never above its source
            // and falls short by less than one step.
            EXPECT_LE(decoded[c], colour[c]) << largest;
            EXPECT_GT(decoded[c] + step, colour[c]) << largest;
        }
    }
}
