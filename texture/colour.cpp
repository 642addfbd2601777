// Colours and blend maps: the colour arithmetic of shading and output,
// blend-map records with their reference counts, and the conversion of
// finished colours to gamma-corrected output bytes, grey values and the
// shared-exponent form. No globals.
#include "texture/colour.h"

#include <cmath>

#include "parser/parse.h"
#include "render/render.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/normal.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

constexpr int CHANNELS = 5;

// The grey value of the output: the three products summed red first.
inline double Grey_Of(const Colour& colour) {
    return 0.297 * colour.Red + 0.589 * colour.Green + 0.114 * colour.Blue;
}

// A display byte: the value times the output maximum, truncated towards
// zero, then held in [0, 255] (255 for outputs of more than 8 bits per
// colour; a negative value, as a negative gamma factor gives, and NaN give 0).
inline unsigned char Display_Byte(double channel) {
    const double scaled = channel * Output_Max;
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<unsigned char>(scaled);
}

}  // namespace

// Colours ---------------------------------------------------------------------

Colour* Create_Colour() {
    Colour* colour = static_cast<Colour*>(VYR_MALLOC(sizeof(Colour), "color"));
    *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    return colour;
}

Colour* Copy_Colour(const Colour* colour) {
    if (colour == nullptr) return nullptr;
    Colour* copy = static_cast<Colour*>(VYR_MALLOC(sizeof(Colour), "color"));
    *copy = *colour;
    return copy;
}

void Add_Colour(Colour* result, const Colour* a, const Colour* b) {
    for (int c = 0; c < CHANNELS; c++) (*result)[c] = (*a)[c] + (*b)[c];
}

void Scale_Colour(Colour* result, const Colour* a, double factor) {
    for (int c = 0; c < CHANNELS; c++) {
        (*result)[c] = static_cast<float>(static_cast<double>((*a)[c]) * factor);
    }
}

// A NaN channel becomes 0, so that no byte conversion ever sees one.
void Clip_Colour(Colour* result, const Colour* a) {
    for (int c = 0; c < CHANNELS; c++) {
        const float v = (*a)[c];
        (*result)[c] = v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f);
    }
}

// Differences in single precision, their sum in double.
double Colour_Distance(const Colour* a, const Colour* b) {
    const double red = std::fabs(a->Red - b->Red);
    const double green = std::fabs(a->Green - b->Green);
    const double blue = std::fabs(a->Blue - b->Blue);
    return red + green + blue;
}

double Colour_Distance_RGBT(const Colour* a, const Colour* b) {
    return Colour_Distance(a, b) + std::fabs(a->Transmit - b->Transmit);
}

// Blend maps ------------------------------------------------------------------

Blend_Map_Entry* Create_Blend_Map_Entries(int count) {
    return static_cast<Blend_Map_Entry*>(
        VYR_CALLOC(count, sizeof(Blend_Map_Entry), "blend map entry"));
}

Blend_Map* Create_Blend_Map() {
    Blend_Map* map = static_cast<Blend_Map*>(VYR_MALLOC(sizeof(Blend_Map), "blend map"));
    map->Users = 1;
    map->Number_Of_Entries = 0;
    map->Flag = 0;
    map->Map_Type = COLOUR_MAP;
    map->Entries = nullptr;
    return map;
}

Blend_Map* Copy_Blend_Map(Blend_Map* map) {
    if (map != nullptr && map->Users >= 0) map->Users++;
    return map;
}

// A permanent map (users below 0) keeps its count: it is never freed, and a
// count that only ever fell could at last wrap round to a positive value.
void Destroy_Blend_Map(Blend_Map* map) {
    if (map == nullptr || map->Users < 0) return;
    if (--map->Users != 0) return;
    for (int i = 0; i < map->Number_Of_Entries; i++) {
        Blend_Map_Entry& entry = map->Entries[i];
        switch (map->Map_Type) {
            case PIGMENT_MAP:
            case DENSITY_MAP:
                Destroy_Pigment(entry.Vals.Pigment);
                break;
            case NORMAL_MAP:
                Destroy_Tnormal(entry.Vals.Tnormal);
                break;
            case TEXTURE_MAP:
                Destroy_Textures(entry.Vals.Texture);
                break;
            default:
                break;
        }
    }
    if (map->Entries != nullptr) VYR_FREE(map->Entries);
    VYR_FREE(map);
}

// Output conversion -----------------------------------------------------------

void Gamma_Correct_Colour(Colour* colour) {
    if ((Current_Options.Option_Flags & GAMMA_CORRECT) == 0) return;
    const double g = Current_Options.Gamma_Factor;
    colour->Red = static_cast<float>(std::pow(static_cast<double>(colour->Red), g));
    colour->Green = static_cast<float>(std::pow(static_cast<double>(colour->Green), g));
    colour->Blue = static_cast<float>(std::pow(static_cast<double>(colour->Blue), g));
    colour->Transmit =
        static_cast<float>(1.0 - std::pow(1.0 - static_cast<double>(colour->Transmit), g));
}

void Gamma_Correct_Line(Colour* row) {
    for (int i = 0; i <= Parsed_Scene.Screen_Width; i++) {
        Clip_Colour(&row[i], &row[i]);
        Gamma_Correct_Colour(&row[i]);
    }
}

void Extract_Colour_Bytes(const Colour* colour, unsigned char* red, unsigned char* green,
                          unsigned char* blue, unsigned char* alpha, double* grey) {
    Colour c;
    Clip_Colour(&c, colour);
    Gamma_Correct_Colour(&c);
    if (Current_Options.Palette == 'G') {
        *grey = Grey_Of(c);
        *red = *green = *blue = Display_Byte(*grey);
        return;
    }
    *red = Display_Byte(c.Red);
    *green = Display_Byte(c.Green);
    *blue = Display_Byte(c.Blue);
    *alpha = Display_Byte(c.Transmit);
}

void Extract_Colour_Bytes_Clamped(const Colour* colour, unsigned char* red, unsigned char* green,
                                  unsigned char* blue, unsigned char* alpha, double* grey) {
    if (Current_Options.Palette == 'G') {
        *grey = Grey_Of(*colour);
        *red = *green = *blue = Display_Byte(*grey);
        *alpha = 0;
        return;
    }
    *red = Display_Byte(colour->Red);
    *green = Display_Byte(colour->Green);
    *blue = Display_Byte(colour->Blue);
    *alpha = Display_Byte(colour->Transmit);
}

// Shared exponent: the largest channel's exponent, offset by 6, in the last
// byte; the mantissas scaled so that the largest lies in [128, 256). The
// byte holds exponents up to 5: from 32 on the colour keeps that exponent
// and each channel is held at the largest mantissa, 255 (31.875), where the
// exponent would otherwise wrap round to a dark colour.
void Colour_To_RGBE(unsigned char bytes[4], const Colour* colour) {
    constexpr double FIRST_BEYOND = 32.0;
    constexpr int TOP_EXPONENT = 5;
    const double v = std::fmax(colour->Red, std::fmax(colour->Green, colour->Blue));
    if (!(v >= 1e-32)) {
        bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
        return;
    }
    int e = TOP_EXPONENT;
    float scale = 256.0f / FIRST_BEYOND;
    if (v < FIRST_BEYOND) {
        const double m = std::frexp(v, &e);
        scale = static_cast<float>(m * 256.0 / v);
    }
    const float channels[3] = {colour->Red, colour->Green, colour->Blue};
    for (int c = 0; c < 3; c++) {
        const float scaled = channels[c] * scale;
        bytes[c] = scaled >= 255.0f ? 255 : (scaled > 0.0f ? static_cast<unsigned char>(scaled) : 0);
    }
    bytes[3] = static_cast<unsigned char>((e - 6) & 0xff);
}

void RGBE_To_Colour(Colour* colour, const unsigned char bytes[4]) {
    if (bytes[3] == 0) {
        colour->Red = colour->Green = colour->Blue = 0.0f;
        return;
    }
    const float f = static_cast<float>(std::ldexp(1.0, bytes[3] - 258));
    colour->Red = bytes[0] * f;
    colour->Green = bytes[1] * f;
    colour->Blue = bytes[2] * f;
}
