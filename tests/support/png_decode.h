// A small PNG decoder for the tests, written apart from the program's PNG
// code: it lists every chunk and inflates the image data with zlib, keeping
// every row that decodes completely, so partial files can be checked too.
// Non-interlaced images of 8- and 16-bit samples only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vyr_test {

struct Png_Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

struct Decoded_Png {
    bool signature_ok = false;
    std::vector<Png_Chunk> chunks;
    uint32_t width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    int bytes_per_pixel = 0;
    // Bytes the image data inflated to (filter bytes included), at most one
    // more than the header's rows hold: so data beyond them shows.
    size_t inflated = 0;
    // Whether the image data is one finished zlib stream.
    bool stream_complete = false;
    // The unfiltered bytes of every row that decoded completely, top first.
    std::vector<std::vector<uint8_t>> rows;

    const Png_Chunk* Find(const std::string& type) const;
    bool Has(const std::string& type) const { return Find(type) != nullptr; }
    // Big-endian 32-bit value at the offset of a chunk's data.
    static uint32_t Be32(const std::vector<uint8_t>& data, size_t offset);
    // The bytes of pixel x in row y.
    std::vector<int> Pixel(int x, int y) const;
};

Decoded_Png Decode_Png(const std::string& bytes);
Decoded_Png Decode_Png_File(const std::string& path);

}  // namespace vyr_test
