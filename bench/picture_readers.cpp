// Reading speed of the picture readers (PNG, GIF, IFF, Targa plain and
// run-length, P6, JPEG) on pictures of 1024 and 2048 pixels square made
// here, in MB/s of 24-bit pixels, with the time ratio between the two sizes
// (4x the pixels; the goal is at most 4.5x the time), and the Targa writers
// on a noisy image. Run by hand: build/release/bench/bench_picture_readers.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "imageio/gif.h"
#include "imageio/iff.h"
#include "imageio/jpeg_vyr.h"
#include "imageio/png_vyr.h"
#include "imageio/ppm.h"
#include "imageio/targa.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "texture/image.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

using Row = std::vector<Colour>;

// A smooth picture with a little noise, as renders are: index 0 to 255 per
// pixel (the GIF and IFF palettes hold 256 greys of it).
std::vector<uint8_t> Levels(int size) {
    // The seed is fixed, so each run times the same pictures.
    std::vector<uint8_t> levels(static_cast<size_t>(size) * size);
    uint32_t state = 12345;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            state = state * 1664525u + 1013904223u;
            // The ramp runs along the diagonal and the top two bits of the generator add 0 to 3.
            // In the far corner of a 1024 picture the ramp is 2046 * 256 / 2048 = 255, so 3 more
            // gives 258, which the cast wraps to 2.
            levels[static_cast<size_t>(y) * size + x] = static_cast<uint8_t>(((x + y) * 256 / (2 * size)) + (state >> 30));
        }
    }
    return levels;
}

Row Row_Of(const std::vector<uint8_t>& levels, int size, int y) {
    Row row(size + 1);
    for (int x = 0; x < size; x++) {
        const float v = levels[static_cast<size_t>(y) * size + x] / 255.0f;
        row[x] = Colour{v, 1.0f - v, v * 0.5f, 0.0f, 0.0f};
    }
    return row;
}

// Takes ownership of the image: callers pass a fresh object, and the delete ends the writing
// before the file is read back.
template <class Image_Class>
void Write_With(Image_Class* image, const std::vector<uint8_t>& levels, int size) {
    for (int y = 0; y < size; y++) image->Write_Line(Row_Of(levels, size, y).data());
    delete image;
}

// Keeps the low byte of each value, so callers split anything larger themselves.
void Put(std::string& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out += static_cast<char>(b);
}

// An 8-bit GIF of the levels: LZW with a clear whenever the table fills.
std::string GIF_Of(const std::vector<uint8_t>& levels, int size) {
    std::string out = "GIF87a";
    // Width and height go low byte first: 1024 becomes 0, 4. In 0x87 the top bit announces a
    // global palette and the low three bits give its size, 2^(7 + 1) = 256 entries.
    Put(out, {size & 255, size >> 8, size & 255, size >> 8, 0x87, 0, 0});
    for (int i = 0; i < 256; i++) Put(out, {i, i, i});
    Put(out, {',', 0, 0, 0, 0, size & 255, size >> 8, size & 255, size >> 8, 0, 8});
    std::string data;
    uint32_t bits = 0;
    // With 8-bit pixels, 256 is the clear code and 257 the end code, so strings are numbered from
    // 258 and codes start 9 bits wide.
    int count = 0, width = 9, next = 258;
    auto emit = [&](int code) {
        // Codes are packed from the lowest bit up. At most 7 bits stay behind after a call, so
        // with a 12-bit code no more than 19 of the 32 are in use.
        bits |= static_cast<uint32_t>(code) << count;
        count += width;
        while (count >= 8) {
            data += static_cast<char>(bits & 255);
            bits >>= 8;
            count -= 8;
        }
    };
    std::map<std::pair<int, int>, int> table;
    emit(256);
    // The code of the longest string matched so far; -1 until the first pixel is read.
    int prefix = -1;
    for (uint8_t index : levels) {
        if (prefix < 0) {
            prefix = index;
            continue;
        }
        auto found = table.find({prefix, index});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        emit(prefix);
        if (next < 4096) {
            table[{prefix, index}] = next++;
            // A decoder adds each entry one code later than this table does, so the width grows
            // one entry late: storing code 511 makes next 512 and keeps 9 bits, storing 512 makes
            // it 513 and moves to 10.
            if (next > (1 << width) && width < 12) width++;
        } else {
            // The clear code must go out at the old width, before the reset, because the decoder
            // still reads 12 bits here.
            emit(256);
            table.clear();
            next = 258;
            width = 9;
        }
        // The pixel that broke the match starts the next string, so none is lost.
        prefix = index;
    }
    emit(prefix);
    emit(257);
    if (count > 0) data += static_cast<char>(bits & 255);
    // Image data is cut into blocks of up to 255 bytes, each led by its length; the zero byte
    // after the loop ends the chain.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out += static_cast<char>(n);
        out += data.substr(i, n);
    }
    out += '\0';
    out += ';';
    return out;
}

// IFF stores its numbers high byte first: 768 becomes 0, 0, 3, 0.
void Put_Long(std::string& out, uint32_t v) { Put(out, {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)}); }

// An 8-plane ILBM of the levels, stored plainly.
std::string IFF_Of(const std::vector<uint8_t>& levels, int size) {
    // Each plane row is padded to a whole number of 16-bit words: 1024 pixels take 128 bytes.
    const int row_bytes = ((size + 15) / 16) * 2;
    std::string body;
    for (int y = 0; y < size; y++) {
        for (int p = 0; p < 8; p++) {
            std::string plane(row_bytes, '\0');
            for (int x = 0; x < size; x++) {
                // Plane p collects bit p of each level, with the leftmost pixel in the highest
                // bit: x = 10 lands in byte 1 under mask 0x20.
                if ((levels[static_cast<size_t>(y) * size + x] >> p) & 1) plane[x >> 3] |= static_cast<char>(0x80 >> (x & 7));
            }
            body += plane;
        }
    }
    std::string out = "FORM";
    Put_Long(out, 0);
    out += "ILBMBMHD";
    Put_Long(out, 20);
    // These are the 20 bytes announced above: size, position, 8 planes, no mask, compression 0 to
    // match the unpacked body, then the 1:1 pixel aspect and the page size.
    Put(out, {size >> 8, size & 255, size >> 8, size & 255, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 1, 1, size >> 8, size & 255, size >> 8, size & 255});
    out += "CMAP";
    Put_Long(out, 768);
    for (int i = 0; i < 256; i++) Put(out, {i, i, i});
    out += "BODY";
    Put_Long(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

void Write_File(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Seconds for one read, best of three.
double Time_Read(void (*reader)(Image*, const char*), const std::string& path) {
    double best = 1e30;
    for (int pass = 0; pass < 3; pass++) {
        // Each pass reads into a new image, and creating and destroying it stay outside the timed
        // span.
        Image* image = Create_Image();
        const auto start = Clock::now();
        reader(image, path.c_str());
        best = std::min(best, Seconds_Since(start));
        Destroy_Image(image);
    }
    return best;
}

}  // namespace

int main() {
    vyr_base::DefaultPlatformBase platform;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/vyr_picture_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string dir = folder;
    Current_Options.Bits_Per_Colour = 8;
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA | HF_GRAY_16 | TO_STDOUT);
    Current_Options.Display_Gamma = 2.2f;
    Current_Options.Gamma_Factor = 1.0f;

    struct Format {
        // The name is also the key into the timings, so it must differ between entries; the
        // extension completes the file name and must match what the loop below writes.
        const char* name;
        const char* extension;
        void (*reader)(Image*, const char*);
    };
    const Format formats[] = {{"PNG", "png", Read_PNG_Image},        {"GIF", "gif", Read_GIF_Image},
                              {"IFF", "iff", Read_IFF_Image},        {"Targa plain", "tga", Read_Targa_Image},
                              {"Targa run-length", "rle.tga", Read_Targa_Image}, {"P6", "ppm", Read_PPM_Image},
                              {"JPEG", "jpg", Read_JPEG_Image}};
    std::map<std::string, double> seconds[2];
    const int sizes[2] = {1024, 2048};
    for (int s = 0; s < 2; s++) {
        const int size = sizes[s];
        const std::vector<uint8_t> levels = Levels(size);
        const std::string stem = dir + "/p" + std::to_string(size) + ".";
        Write_With(new vyr::PNG_Image((stem + "png").c_str(), size, size, vyr::IMAGE_NEW_FILE, 0), levels, size);
        // One Targa class writes both variants, so the type is switched before each object is
        // constructed.
        Current_Options.Output_File_Type = 't';
        Write_With(new vyr::Targa_Image((stem + "tga").c_str(), size, size, vyr::IMAGE_NEW_FILE, 0), levels, size);
        Current_Options.Output_File_Type = 'c';
        Write_With(new vyr::Targa_Image((stem + "rle.tga").c_str(), size, size, vyr::IMAGE_NEW_FILE, 0), levels, size);
        Write_With(new vyr::PPM_Image((stem + "ppm").c_str(), size, size, vyr::IMAGE_NEW_FILE, 0), levels, size);
        // The value 90 is for the JPEG writer alone; 8 is put back before the next size is
        // written.
        Current_Options.Bits_Per_Colour = 90;
        Write_With(new vyr::JPEG_Image((stem + "jpg").c_str(), size, size, vyr::IMAGE_NEW_FILE), levels, size);
        Current_Options.Bits_Per_Colour = 8;
        Write_File(stem + "gif", GIF_Of(levels, size));
        Write_File(stem + "iff", IFF_Of(levels, size));
        for (const Format& f : formats) seconds[s][f.name] = Time_Read(f.reader, stem + f.extension);
    }
    std::printf("%-18s %12s %12s %12s\n", "reader", "1024 MB/s", "2048 MB/s", "time ratio");
    for (const Format& f : formats) {
        // Megabytes of the larger picture, about 12.6; the smaller one has a quarter of that. A
        // time ratio of 4 therefore means equal speed at both sizes.
        const double mb = 2048.0 * 2048.0 * 3.0 / 1e6;
        std::printf("%-18s %12.1f %12.1f %12.2f\n", f.name, mb / 4.0 / seconds[0][f.name], mb / seconds[1][f.name],
                    seconds[1][f.name] / seconds[0][f.name]);
    }

    // The Targa writers on noise: every pixel differs from its neighbour.
    const int size = 2048;
    // One row serves for all lines, which keeps the making of pixels out of the timing.
    Row noise(size + 1);
    uint32_t state = 99;
    for (int x = 0; x < size; x++) {
        state = state * 1664525u + 1013904223u;
        // The lowest byte of the state is left out, as the low bits of such a generator repeat
        // after short periods.
        noise[x] = Colour{(state >> 8 & 255) / 255.0f, (state >> 16 & 255) / 255.0f, (state >> 24) / 255.0f, 0.0f, 0.0f};
    }
    for (char type : {'t', 'c'}) {
        Current_Options.Output_File_Type = type;
        vyr::Targa_Image* image = new vyr::Targa_Image((dir + "/noise.tga").c_str(), size, size, vyr::IMAGE_NEW_FILE, 0);
        const auto start = Clock::now();
        for (int y = 0; y < size; y++) image->Write_Line(noise.data());
        // Deleted before the clock is read, so the time includes whatever the writer does on
        // closing.
        delete image;
        std::printf("Targa %-10s writer on noise: %6.1f MB/s\n", type == 't' ? "plain" : "run-length",
                    size * 3.0 * size / 1e6 / Seconds_Since(start));
    }
    // rmdir removes only an empty folder, so the pictures go first.
    for (int s : sizes) {
        for (const Format& f : formats) std::remove((dir + "/p" + std::to_string(s) + "." + f.extension).c_str());
    }
    std::remove((dir + "/noise.tga").c_str());
    rmdir(folder);
    return 0;
}
