// Calls per second of pigment colours, normal perturbations, image lookups
// and output conversions over a million fixed points, and the engine
// allocations made while they run (the goal is none). Run by hand:
// build/release/bench/bench_texture_bench.
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/render_options.h"
#include "bench/bench_points.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/image.h"
#include "texture/noise.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"

namespace {

using bench::Measure;
using bench::Coherent_Points;
using bench::Fixed_Points;
using bench::POINT_COUNT;

// The kind goes in before Post_Pigment, so posting already sees the pattern that will be measured.
// The caller owns the result; main hands it to Destroy_Pigment.
Pigment* Pattern_Pigment(int kind) {
    Pigment* pigment = Create_Pigment();
    pigment->Type = static_cast<unsigned short>(kind);
    Post_Pigment(pigment);
    return pigment;
}

Tnormal* Pattern_Normal(int kind) {
    Tnormal* tnormal = Create_Tnormal();
    tnormal->Type = static_cast<unsigned short>(kind);
    Post_Tnormal(tnormal);
    return tnormal;
}

// A 256 by 256 true-colour picture of a smooth colour ramp.
Image* Ramp_Picture() {
    // With a side of 256 the coordinates run from 0 to 255, so x, y and x ^ y fill the range of an
    // unsigned char without wrapping. A larger side would make the ramps repeat.
    const int size = 256;
    Image* image = Create_Image();
    image->File_Type = TGA_FILE;
    image->Width = image->Height = size;
    image->Repeat_Width = image->Repeat_Height = static_cast<float>(size);
    image->Interpolation_Type = BILINEAR;
    image->Data.RGB_Lines =
        static_cast<Image_Line*>(VYR_MALLOC(size * sizeof(Image_Line), "bench picture"));
    for (int y = 0; y < size; y++) {
        Image_Line& line = image->Data.RGB_Lines[y];
        line.Red = static_cast<unsigned char*>(VYR_MALLOC(size, "bench picture"));
        line.Green = static_cast<unsigned char*>(VYR_MALLOC(size, "bench picture"));
        line.Blue = static_cast<unsigned char*>(VYR_MALLOC(size, "bench picture"));
        // The null pointer marks a picture without a transmit channel; the three colour channels
        // are separate blocks of one byte per pixel.
        line.Transmit = nullptr;
        for (int x = 0; x < size; x++) {
            line.Red[x] = static_cast<unsigned char>(x);
            line.Green[x] = static_cast<unsigned char>(y);
            // The exclusive or gives blue a pattern that differs from both ramps: pixel (3, 5)
            // gets red 3, green 5 and blue 6.
            line.Blue[x] = static_cast<unsigned char>(x ^ y);
        }
    }
    return image;
}

}  // namespace

int main() {
    // The language version and the noise generator are chosen before the noise tables and default
    // colour maps are set up, and both come before the first pigment or normal is created.
    Current_Options.Language_Version = 360;
    Current_Options.Noise_Generator = 2;
    Initialize_Noise();
    Initialize_Default_Colour_Maps();
    const std::vector<Vector> points = Fixed_Points();
    const std::vector<Vector> coherent = Coherent_Points();
    std::printf("%d fixed points in [-50, 50)^3, language version 3.60\n", POINT_COUNT);

    Pigment* bozo = Pattern_Pigment(BOZO_PATTERN);
    Measure("Compute_Pigment bozo", points, [&](const Vector& p) {
        Colour c;
        Compute_Pigment(&c, bozo, &p, nullptr);
        return c.Red;
    });
    Pigment* image_map = Create_Pigment();
    image_map->Type = BITMAP_PATTERN;
    // The picture is attached before Post_Pigment, which is why this pigment is built by hand and
    // not through Pattern_Pigment.
    image_map->Type_Data.Image = Ramp_Picture();
    Post_Pigment(image_map);
    Measure("Compute_Pigment image map", points, [&](const Vector& p) {
        Colour c;
        Compute_Pigment(&c, image_map, &p, nullptr);
        return c.Green;
    });

    const Vector up = {0.0, 1.0, 0.0};
    // Builds the function to measure for one normal. The pointer is captured by value, because the
    // parameter is gone once the outer lambda returns, while up is captured by reference and lives
    // until main ends.
    auto perturb = [&](const Tnormal* tnormal) {
        return [tnormal, &up](const Vector& p) {
            // Perturb_Normal changes its vector in place, so each point starts from a fresh copy
            // of up; otherwise the perturbations would pile up from call to call.
            Vector n = up;
            Perturb_Normal(&n, tnormal, &p, nullptr);
            return n.x;
        };
    };
    Tnormal* bumps = Pattern_Normal(BUMPS_PATTERN);
    Measure("Perturb_Normal bumps", points, perturb(bumps));
    Tnormal* granite = Pattern_Normal(GRANITE_PATTERN);
    Measure("Perturb_Normal granite (sampled)", points, perturb(granite));
    Tnormal* facets = Pattern_Normal(FACETS_PATTERN);
    facets->Type_Data.Facets = Facets_Data{1.0, 1.0, {2.0, 2.0, 2.0}};
    Measure("Perturb_Normal facets", points, perturb(facets));
    // The same normal is measured a second time on the coherent points, so the two facets rows
    // differ in their points alone.
    Measure("Perturb_Normal facets, line", coherent, perturb(facets));

    Measure("Extract_Colour_Bytes", points, [](const Vector& p) {
        // Coordinates in [-50, 50) times 0.02 give channels in [-1, 1), so the conversion also
        // meets negative values: -25 becomes -0.5.
        const Colour c = {static_cast<float>(p.x * 0.02), static_cast<float>(p.y * 0.02),
                          static_cast<float>(p.z * 0.02), 0.0f, 0.0f};
        unsigned char r, g, b, a;
        double grey;
        Extract_Colour_Bytes(&c, &r, &g, &b, &a, &grey);
        return static_cast<double>(r + g + b);
    });
    Measure("Colour_To_RGBE and back", points, [](const Vector& p) {
        // Squaring keeps the channels at or above zero and spreads them up to 2500 (from -50), far
        // beyond the range 0 to 1.
        const Colour c = {static_cast<float>(p.x * p.x), static_cast<float>(p.y * p.y),
                          static_cast<float>(p.z * p.z), 0.0f, 0.0f};
        unsigned char bytes[4];
        Colour_To_RGBE(bytes, &c);
        Colour back;
        RGBE_To_Colour(&back, bytes);
        return static_cast<double>(back.Red);
    });

    Destroy_Pigment(bozo);
    Destroy_Pigment(image_map);
    Destroy_Tnormal(bumps);
    Destroy_Tnormal(granite);
    Destroy_Tnormal(facets);
    Free_Noise_Tables();
    return 0;
}
