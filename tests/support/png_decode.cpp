// The tests' own PNG decoder: chunks, inflate, unfiltering.
#include "support/png_decode.h"

#include <cstdlib>
#include <zlib.h>

#include "support/test_support.h"

namespace vyr_test {

// Turns the bytes of a PNG into header fields, a chunk list and unfiltered rows that a test can
// compare byte by byte. Decode_Png checks the signature, walks the chunks while joining the IDAT
// data, inflates that in one call and then undoes the row filters from the top down. Damaged or
// short input raises no error: the result holds what was filled up to that point, and
// signature_ok, stream_complete and the number of rows tell how far decoding got.
const Png_Chunk* Decoded_Png::Find(const std::string& type) const {
    for (const Png_Chunk& chunk : chunks)
        if (chunk.type == type) return &chunk;
    return nullptr;
}

// The caller must make sure that four bytes exist at the offset, as the indexing is unchecked. The
// bytes 00 00 01 2C give 300.
uint32_t Decoded_Png::Be32(const std::vector<uint8_t>& data, size_t offset) {
    return (uint32_t(data[offset]) << 24) | (uint32_t(data[offset + 1]) << 16) | (uint32_t(data[offset + 2]) << 8) |
           uint32_t(data[offset + 3]);
}

// Samples of 16 bits come back as two entries, high byte first. A row that did not decode makes
// at() throw std::out_of_range.
std::vector<int> Decoded_Png::Pixel(int x, int y) const {
    const std::vector<uint8_t>& row = rows.at(static_cast<size_t>(y));
    std::vector<int> bytes;
    for (int i = 0; i < bytes_per_pixel; i++) bytes.push_back(row.at(static_cast<size_t>(x * bytes_per_pixel + i)));
    return bytes;
}

namespace {

// Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 15 the estimate is 15, the distances are 5, 5 and 0, and c is returned.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

Decoded_Png Decode_Png(const std::string& bytes) {
    Decoded_Png png;
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    png.signature_ok = bytes.size() >= 8 && bytes.compare(0, 8, signature, 8) == 0;
    if (!png.signature_ok) return png;
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const std::vector<uint8_t> head(bytes.begin() + at, bytes.begin() + at + 8);
        const uint32_t length = Decoded_Png::Be32(head, 0);
        // A chunk takes 12 bytes besides its data: length, type and CRC. One that is cut short is
        // dropped whole, so none of its data reaches idat.
        if (at + 12 + length > bytes.size()) break;
        Png_Chunk chunk;
        chunk.type = bytes.substr(at + 4, 4);
        chunk.data.assign(bytes.begin() + at + 8, bytes.begin() + at + 8 + length);
        if (chunk.type == "IDAT") idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
        png.chunks.push_back(chunk);
        at += 12 + length;
    }
    const Png_Chunk* ihdr = png.Find("IHDR");
    // Without a full header the row size is unknown, so the result keeps its chunks but has no
    // rows.
    if (!ihdr || ihdr->data.size() < 13) return png;
    png.width = Decoded_Png::Be32(ihdr->data, 0);
    png.height = Decoded_Png::Be32(ihdr->data, 4);
    png.depth = ihdr->data[8];
    png.colour_type = ihdr->data[9];
    png.interlace = ihdr->data[12];
    const int channels = png.colour_type == 0 ? 1 : png.colour_type == 2 ? 3 : png.colour_type == 4 ? 2 : 4;
    // For 16-bit samples of colour type 2 this is 3 * 16 / 8 = 6.
    png.bytes_per_pixel = channels * png.depth / 8;

    // Inflate whatever there is; an unfinished stream keeps the rows it has.
    std::vector<uint8_t> raw(size_t(png.height) * (1 + png.width * png.bytes_per_pixel) + 1);
    // Zeroed fields make zlib use its own allocator, and they must be set before inflateInit.
    z_stream z{};
    inflateInit(&z);
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    // The buffer has one byte to spare. A 2 by 2 image with 3 bytes per pixel needs 2 * 7 = 14
    // bytes and gets 15, so produced == 15 means too much data.
    png.stream_complete = inflate(&z, Z_SYNC_FLUSH) == Z_STREAM_END;
    const size_t produced = raw.size() - z.avail_out;
    png.inflated = produced;
    inflateEnd(&z);

    const size_t stride = 1 + size_t(png.width) * png.bytes_per_pixel;
    // The row above the first one counts as zeros.
    std::vector<uint8_t> previous(stride - 1, 0);
    for (size_t y = 0; y < png.height && (y + 1) * stride <= produced; y++) {
        const uint8_t filter = raw[y * stride];
        std::vector<uint8_t> row(raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
        const size_t bpp = png.bytes_per_pixel;
        for (size_t i = 0; i < row.size(); i++) {
            // Left, above and above left. The row is rewritten in place from left to right, so a
            // is already unfiltered, as the filters require.
            const int a = i >= bpp ? row[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            int add = 0;
            switch (filter) {
                case 1: add = a; break;
                case 2: add = b; break;
                // The sum is an int, so 200 and 100 average to 150 instead of wrapping first.
                case 3: add = (a + b) / 2; break;
                case 4: add = Paeth(a, b, c); break;
                default: break;
            }
            // The cast keeps the result modulo 256: 250 + 10 becomes 4.
            row[i] = static_cast<uint8_t>(row[i] + add);
        }
        png.rows.push_back(row);
        previous = row;
    }
    return png;
}

// A file that cannot be read gives an empty string and so signature_ok == false.
Decoded_Png Decode_Png_File(const std::string& path) { return Decode_Png(read_file(path)); }

}  // namespace vyr_test
