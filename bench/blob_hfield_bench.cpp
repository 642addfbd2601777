// Benchmark of blobs and height fields, as rays per second through
// All_Intersections with the fraction that hit and the engine bytes
// allocated meanwhile. Blobs of 10^2, 10^3 and 10^4 random sphere elements,
// with the bounding-sphere tree and visiting every element; height fields of
// 129², 513² and 1025² samples of smooth noise, hit by grazing rays (30°
// above the plane), with the block grid and as one block. Run by hand:
// bench_blob_hfield_bench.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <vector>

#include "bench/bench_clock.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "geometry/ray.h"
#include "shapes/blob.h"
#include "shapes/hfield.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/image.h"
#include "texture/noise.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

Ray Make_Ray(const Vector& origin, const Vector& direction) {
    Ray ray;
    ray.Origin = origin;
    ray.Direction = direction;
    Initialize_Ray_Interior_Stack(&ray, 0);
    return ray;
}

// Shoots the rays through the object until at least min_seconds have passed.
void Run(const char* name, Object* object, const std::vector<Ray>& rays, double min_seconds) {
    Istack* istack = Acquire_Istack();
    long hits = 0, shot = 0;
    const uint32_t bytes_before = mem_usage_current();
    const Clock::time_point start = Clock::now();
    double seconds = 0.0;
    do {
        for (const Ray& ray : rays) {
            istack->Top = 0;
            if (All_Intersections(object, &ray, istack)) hits++;
        }
        shot += static_cast<long>(rays.size());
        seconds = Seconds_Since(start);
    } while (seconds < min_seconds);
    Release_Istack(istack);
    std::printf("| %s | %.0f | %.1f | %.2f | %+d |\n", name, shot / seconds, 1e6 * seconds / shot,
                static_cast<double>(hits) / shot,
                static_cast<int>(mem_usage_current() - bytes_before));
}

// n sphere elements of radius 0.5 to 1 in a cube whose volume grows with n,
// a fifth of them negative, threshold 0.5.
Blob* Random_Blob(int n, bool hierarchy, double& extent) {
    std::mt19937_64 random(35);
    extent = 1.0 * std::cbrt(static_cast<double>(n));
    std::uniform_real_distribution<double> position(-extent, extent), radius(0.5, 1.0), unit(0, 1);
    Blob_Component* list = nullptr;
    for (int i = 0; i < n; i++) {
        Blob_Component* c = Create_Blob_Component();
        c->Kind = BLOB_SPHERE;
        c->Centre = {position(random), position(random), position(random)};
        const double r = radius(random);
        c->Radius_Squared = r * r;
        c->Strength = unit(random) < 0.2 ? -0.5 : 1.0;
        c->Next = list;
        list = c;
    }
    Blob* blob = Create_Blob();
    if (!hierarchy) blob->Flags &= ~FLAG_HIERARCHY;
    Allocate_Blob_Data(blob, list, n);
    Build_Blob(blob, 0.5, list, n);
    return blob;
}

// Rays from a sphere of three times the extent towards the cube.
std::vector<Ray> Rays_Towards_Cube(double extent, int count) {
    std::mt19937_64 random(36);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> unit(-extent, extent);
    std::vector<Ray> rays;
    for (int i = 0; i < count; i++) {
        const Vector origin =
            VScale(VNormalize({normal(random), normal(random), normal(random)}), 3 * extent);
        const Vector target{unit(random), unit(random), unit(random)};
        rays.push_back(Make_Ray(origin, VNormalize(VSub(target, origin))));
    }
    return rays;
}

// A 16-bit grey picture of n × n samples of four octaves of noise.
Image* Noise_Picture(int n) {
    Image* image = Create_Image();
    image->File_Type = PGM_FILE;
    image->Width = image->Height = n;
    image->Image_Flags = IMAGE_16BIT | IMAGE_GREY;
    image->Data.Grey16_Lines = static_cast<uint16_t**>(
        VYR_MALLOC(n * static_cast<int>(sizeof(uint16_t*)), "bench picture"));
    for (int y = 0; y < n; y++) {
        image->Data.Grey16_Lines[y] = static_cast<uint16_t*>(
            VYR_MALLOC(n * static_cast<int>(sizeof(uint16_t)), "bench picture"));
        for (int x = 0; x < n; x++) {
            double h = 0.0, weight = 0.5;
            for (int octave = 0; octave < 4; octave++, weight *= 0.5) {
                const double f = 6.0 * (1 << octave) / n;
                h += weight * Noise(Vector{x * f, 0.5 + octave, y * f}, nullptr);
            }
            image->Data.Grey16_Lines[y][x] = static_cast<uint16_t>(65535.0 * std::fmin(h / 0.9375, 1.0));
        }
    }
    return image;
}

// The height-field statement's set-up, scaled onto the unit cube.
HField* Noise_Field(Image* image, bool hierarchy) {
    HField* field = Create_HField();
    const int n = image->Width;
    field->Lower = {0, 0, 0};
    field->Upper = {n - 1.0, 65536, n - 1.0};
    Scaling_Transform(field->Own_Transform, {1.0 / (n - 1), 1.0 / 65536, 1.0 / (n - 1)});
    if (!hierarchy) field->Flags &= ~FLAG_HIERARCHY;
    Compute_HField(field, image);
    Compute_HField_BBox(field);
    return field;
}

// Rays descending at 30° in random horizontal directions towards points of
// the unit square at half height, starting two units back.
std::vector<Ray> Grazing_Rays(int count) {
    std::mt19937_64 random(37);
    std::uniform_real_distribution<double> unit(0, 1), angle(0, 2 * 3.141592653589793);
    std::vector<Ray> rays;
    const double c = std::cos(3.141592653589793 / 6), s = std::sin(3.141592653589793 / 6);
    for (int i = 0; i < count; i++) {
        const double a = angle(random);
        const Vector direction{c * std::cos(a), -s, c * std::sin(a)};
        const Vector target{unit(random), 0.5, unit(random)};
        rays.push_back(Make_Ray(VAddScaled(target, -2.0, direction), direction));
    }
    return rays;
}

}  // namespace

int main() {
    Current_Options.Language_Version = 361;
    Initialize_Noise();
    std::printf("| object | rays/s | us/ray | hit fraction | allocated |\n|---|---:|---:|---:|---:|\n");
    for (int n : {100, 1000, 10000}) {
        double extent;
        Blob* tree = Random_Blob(n, true, extent);
        Blob* flat = Random_Blob(n, false, extent);
        const std::vector<Ray> rays = Rays_Towards_Cube(extent, 2000);
        char name[96];
        std::snprintf(name, sizeof name, "blob, %d elements, tree", n);
        Run(name, tree, rays, 1.0);
        std::snprintf(name, sizeof name, "blob, %d elements, every element", n);
        Run(name, flat, rays, 1.0);
        Destroy_Object_List(tree);
        Destroy_Object_List(flat);
    }
    const std::vector<Ray> grazing = Grazing_Rays(20000);
    for (int n : {129, 513, 1025}) {
        Image* image = Noise_Picture(n);
        HField* blocks = Noise_Field(image, true);
        HField* single = Noise_Field(image, false);
        char name[96];
        std::snprintf(name, sizeof name, "height field %d², %d × %d blocks", n,
                      blocks->Data->Blocks_x, blocks->Data->Blocks_z);
        Run(name, blocks, grazing, 1.0);
        std::snprintf(name, sizeof name, "height field %d², one block", n);
        Run(name, single, grazing, 1.0);
        Destroy_Object_List(blocks);
        Destroy_Object_List(single);
        Destroy_Image(image);
    }
    Free_Noise_Tables();
    return 0;
}
