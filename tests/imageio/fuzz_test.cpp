// Damaged pictures: truncated and bit-flipped copies of the fixtures, of
// PngSuite and of the Targa set, read by every picture reader, and damaged
// copies of written files read back by the output classes. Under the
// sanitizers each outcome must be a usable picture (every sample and every
// index within its row and map) or the reader's fatal error.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "imageio/gif.h"
#include "imageio/iff.h"
#include "imageio/jpeg_vyr.h"
#include "imageio/pgm.h"
#include "imageio/png_vyr.h"
#include "imageio/ppm.h"
#include "imageio/targa.h"
#include "picture_test_support.h"

using namespace picture_test;

namespace {

using Reader = void (*)(Image*, const char*);

// Truncations at eighths of the file and one byte short, and single-bit
// flips at seeded positions.
std::vector<std::string> Damaged_Copies(const std::string& bytes, int flips, std::mt19937& random) {
    std::vector<std::string> copies;
    for (int k = 1; k < 8; k++) copies.push_back(bytes.substr(0, bytes.size() * k / 8));
    if (!bytes.empty()) copies.push_back(bytes.substr(0, bytes.size() - 1));
    for (int i = 0; i < flips && !bytes.empty(); i++) {
        std::string copy = bytes;
        copy[random() % copy.size()] ^= static_cast<char>(1 << (random() % 8));
        copies.push_back(copy);
    }
    return copies;
}

// Reads every sample and index of a picture the reader handed on.
void Expect_Usable(const Image* image, const std::string& what) {
    ASSERT_GT(image->Width, 0) << what;
    ASSERT_GT(image->Height, 0) << what;
    ASSERT_NE(image->Data.Map_Lines, nullptr) << what;
    long long sum = 0;
    for (int y = 0; y < image->Height; y++) {
        for (int x = 0; x < image->Width; x++) {
            if (image->Colour_Map != nullptr) {
                ASSERT_LT(image->Data.Map_Lines[y][x], image->Colour_Map_Size) << what;
            }
            const std::array<int, 4> p = Pixel(image, x, y);
            sum += p[0] + p[1] + p[2] + p[3];
        }
    }
    EXPECT_GE(sum, 0);
}

class Damaged_Pictures : public Picture_Test {
protected:
    vyr_test::TempDir dir_;
    std::mt19937 random_{8};
    int pictures_ = 0, refusals_ = 0;

    void Fuzz(Reader reader, const std::string& source, int flips) {
        const std::string bytes = vyr_test::read_file(source);
        ASSERT_FALSE(bytes.empty()) << source;
        int n = 0;
        for (const std::string& copy : Damaged_Copies(bytes, flips, random_)) {
            dir_.write("damaged", copy);
            Read_Result r = Read_With(reader, dir_.file("damaged"));
            const std::string what = source + " copy " + std::to_string(n++);
            if (r.ok()) {
                pictures_++;
                Expect_Usable(r.picture.get(), what);
            } else {
                refusals_++;
                EXPECT_EQ(r.fatal.find("Out of memory"), std::string::npos) << what << ": " << r.fatal;
                EXPECT_NE(r.fatal.find("Error: "), std::string::npos) << what << ": " << r.fatal;
            }
        }
    }
};

TEST_F(Damaged_Pictures, FixturesOfEveryReader) {
    for (const char* name : {"g87.gif", "g89.gif", "local.gif", "wide.gif", "clears.gif", "early.gif", "extra.gif"}) {
        Fuzz(Read_GIF_Image, Fixture(name), 40);
    }
    for (const char* name : {"planes2.iff", "planes2_packed.iff", "cmap15.iff", "ham6.iff", "rgb24.iff",
                             "rgb24_cmap.iff", "byterun.iff"}) {
        Fuzz(Read_IFF_Image, Fixture(name), 40);
    }
    for (const char* name : {"colour.jpg", "grey.jpg"}) Fuzz(Read_JPEG_Image, Fixture(name), 40);
    for (const char* name : {"colour.ppm", "g87.ppm"}) Fuzz(Read_PPM_Image, Fixture(name), 30);
    dir_.write("text.ppm", "P3\n# comment\n3 2\n255\n1 2 3 4 5 6 7 8 9\n10 11 12 13 14 15 16 17 18\n");
    dir_.write("text.pgm", "P2 3 2\n15\n1 2 3\n4 5 15\n");
    dir_.write("raw.pgm", std::string("P5\n3 2\n1023\n\x01\x02\x03\x04\x05\x06\x03\xff\x00\x00\x00\x01", 25));
    Fuzz(Read_PPM_Image, dir_.file("text.ppm"), 30);
    Fuzz(Read_PGM_Image, dir_.file("text.pgm"), 30);
    Fuzz(Read_PGM_Image, dir_.file("raw.pgm"), 30);
    EXPECT_GT(pictures_, 0);
    EXPECT_GT(refusals_, 0);
}

TEST_F(Damaged_Pictures, PngSuiteAndTargaSet) {
    for (const char* name : {"basn0g01", "basn0g16", "basn2c16", "basn3p01", "basn3p04", "basn4a08", "basn6a16",
                             "basi0g08", "basi3p02", "basi6a08", "s01n3p01", "s09i3p02", "tm3n3p02", "tbbn0g04",
                             "f99n0g04", "z00n2c08", "oi9n2c16", "g03n3p04"}) {
        Fuzz(Read_PNG_Image, Test_Data(std::string("pngsuite/") + name + ".png"), 12);
    }
    for (const char* name : {"common/200x32_p_bl_rle.tga", "common/200x32_rgba_tl_rle.tga", "common/200x32_l_bl_raw.tga",
                             "common/200x32_rgb_bl_raw.tga", "p_16.tga", "rgba16.tga", "cross_scan_line.tga",
                             "tga_id_field.tga"}) {
        Fuzz(Read_Targa_Image, Test_Data(std::string("tga/") + name), 30);
    }
    EXPECT_GT(pictures_, 0);
    EXPECT_GT(refusals_, 0);
}

// A read-back object made on a damaged file: invalid, a fatal error, or rows
// until the end (each within the row).
template <class Make>
void Read_Back_Damaged(vyr_test::TempDir& dir, const std::string& bytes, Make make, std::mt19937& random) {
    for (const std::string& copy : Damaged_Copies(bytes, 40, random)) {
        dir.write("back", copy);
        const std::string fatal = vyr_test::Fatal_Text_Of([&] {
            std::unique_ptr<vyr::Image_File_Class> image(make(dir.file("back").c_str()));
            std::vector<Colour> row(9);
            for (int rows = 0; rows < 10 && image->Read_Line(row.data()) == 1; rows++) {
            }
        });
        EXPECT_TRUE(fatal == "(no fatal error)" || fatal.find("Cannot access output image file.") != std::string::npos ||
                    fatal.find("dimensions do not match render resolution.") != std::string::npos)
            << fatal;
    }
}

TEST_F(Damaged_Pictures, ReadBackOfWrittenFiles) {
    const Render_Options saved = Current_Options;
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA | HF_GRAY_16 | TO_STDOUT);
    Current_Options.Bits_Per_Colour = 8;
    std::vector<Colour> row(9);
    for (int x = 0; x < 8; x++) row[x] = Colour{x / 8.0f, x < 4 ? 0.5f : 0.25f, 1.0f, 0.0f, x / 16.0f};
    const std::string path = dir_.file("written");
    for (char type : {'t', 'c'}) {
        for (uint32_t alpha : {0u, uint32_t{OUTPUT_ALPHA}}) {
            Current_Options.Output_File_Type = type;
            Current_Options.Option_Flags = (Current_Options.Option_Flags & ~static_cast<uint32_t>(OUTPUT_ALPHA)) | alpha;
            {
                vyr::Targa_Image image(path.c_str(), 8, 3, vyr::IMAGE_NEW_FILE, 0);
                for (int y = 0; y < 3; y++) image.Write_Line(row.data());
            }
            Read_Back_Damaged(dir_, dir_.read("written"),
                              [](const char* n) { return new vyr::Targa_Image(n, 8, 3, vyr::IMAGE_READ_BACK, 0); },
                              random_);
        }
    }
    for (int bits : {8, 12}) {
        Current_Options.Bits_Per_Colour = bits;
        {
            vyr::PPM_Image image(path.c_str(), 8, 3, vyr::IMAGE_NEW_FILE, 0);
            for (int y = 0; y < 3; y++) image.Write_Line(row.data());
        }
        Read_Back_Damaged(dir_, dir_.read("written"),
                          [](const char* n) { return new vyr::PPM_Image(n, 8, 3, vyr::IMAGE_READ_BACK, 0); }, random_);
    }
    Current_Options = saved;
}

// A small file whose header declares a picture its data could never give
// (the data ends at once, or holds far fewer pixels than the size says) is
// the reader's error before it makes the declared rows: the engine blocks it
// takes stay small. Files of this kind are a few hundred bytes and once made
// their readers fill gigabytes.

// The 16-bit big-endian or little-endian number at bytes[at].
void Put16(std::string& bytes, size_t at, unsigned value, bool big_endian) {
    bytes[at + (big_endian ? 0 : 1)] = static_cast<char>(value >> 8);
    bytes[at + (big_endian ? 1 : 0)] = static_cast<char>(value & 0xFF);
}

// The JPEG with its frame header saying width x height.
std::string JPEG_Sized(std::string bytes, unsigned width, unsigned height) {
    for (size_t i = 0; i + 9 < bytes.size(); i++) {
        const unsigned char marker = static_cast<unsigned char>(bytes[i + 1]);
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            Put16(bytes, i + 5, height, true);
            Put16(bytes, i + 7, width, true);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

// A 16 x 16 grey JPEG of several scans.
std::string Progressive_JPEG(const std::string& path) {
    Write_Libjpeg_File(path, 16, 16, 1, JCS_GRAYSCALE, true,
                       [](int x, int y, int) { return static_cast<JSAMPLE>(16 * x + y); });
    return vyr_test::read_file(path);
}

// A PNG chunk with its length and CRC.
std::string PNG_Chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((data.size() >> shift) & 0xFF);
    chunk += type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xFF);
    return chunk;
}

// A PNG saying 20000 x 20000 RGBA of 16 bits with a few bytes of image data.
std::string Oversized_PNG() {
    std::string header("\0\0\x4e\x20\0\0\x4e\x20\x10\x06\0\0\0", 13);
    std::string idat;
    const std::string zeros(1000, '\0');
    uLongf length = compressBound(zeros.size());
    std::string packed(length, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &length, reinterpret_cast<const Bytef*>(zeros.data()),
             zeros.size());
    packed.resize(length);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PNG_Chunk("IHDR", header) + PNG_Chunk("IDAT", packed) +
           PNG_Chunk("IEND", "");
}

TEST_F(Damaged_Pictures, SizesTheDataCannotGiveAreRefusedBeforeTheRows) {
    std::string gif = vyr_test::read_file(Fixture("g87.gif"));
    const size_t image = gif.find(',', 13);
    ASSERT_NE(image, std::string::npos);
    Put16(gif, image + 5, 30000, false);
    Put16(gif, image + 7, 30000, false);
    std::string iff = vyr_test::read_file(Fixture("planes2_packed.iff"));
    const size_t bmhd = iff.find("BMHD");
    ASSERT_NE(bmhd, std::string::npos);
    Put16(iff, bmhd + 8, 65535, true);
    Put16(iff, bmhd + 10, 65535, true);
    // A picture of no planes says 8000 x 8000 with no data at all.
    std::string flat = vyr_test::read_file(Fixture("planes2.iff"));
    const size_t flat_bmhd = flat.find("BMHD");
    ASSERT_NE(flat_bmhd, std::string::npos);
    Put16(flat, flat_bmhd + 8, 8000, true);
    Put16(flat, flat_bmhd + 10, 8000, true);
    flat[flat_bmhd + 16] = 0;
    // Run-length Targa, 24 bits, 65535 x 65535, top row first, ten packets.
    std::string tga("\0\0\x0a\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x18\x20", 18);
    for (int i = 0; i < 10; i++) tga += "\xff\x01\x02\x03";
    const std::string colour = vyr_test::read_file(Fixture("colour.jpg"));
    struct Case {
        const char* what;
        Reader reader;
        std::string bytes;
        const char* fatal;
    } cases[] = {
        {"JPEG 20000 x 20000", Read_JPEG_Image, JPEG_Sized(colour, 20000, 20000), "Cannot read JPEG image."},
        {"JPEG 65500 x 65500", Read_JPEG_Image, JPEG_Sized(colour, 65500, 65500), "Cannot read JPEG image."},
        {"JPEG of several scans", Read_JPEG_Image,
         JPEG_Sized(Progressive_JPEG(dir_.file("scans.jpg")), 20000, 20000), "Cannot read JPEG image."},
        {"GIF 30000 x 30000", Read_GIF_Image, gif, "Error reading data from GIF image."},
        {"PNG 20000 x 20000", Read_PNG_Image, Oversized_PNG(), "Cannot read PNG image."},
        {"raw PPM", Read_PPM_Image, "P6\n100000000 1\n255\n" + std::string(300, '\0'),
         "Cannot read data from PPM image."},
        {"text PPM", Read_PPM_Image, "P3\n100000000 1\n255\n1 2 3\n", "Cannot read image data from PPM image."},
        {"raw PGM", Read_PGM_Image, "P5\n100000000 1\n255\n" + std::string(300, '\0'),
         "Cannot read data from PGM image."},
        {"IFF 65535 x 65535", Read_IFF_Image, iff, "Cannot read IFF image."},
        {"IFF of no planes", Read_IFF_Image, flat, "Cannot read IFF image."},
        {"Targa 65535 x 65535", Read_Targa_Image, tga, "Cannot read data from TGA image."},
    };
    for (const Case& c : cases) {
        dir_.write("big", c.bytes);
        ASSERT_LT(c.bytes.size(), 2000u) << c.what;
        // The figures restart at zero for each read, so the peak is the
        // reader's alone.
        mem_init();
        start_ = 0;
        Read_Result r = Read_With(c.reader, dir_.file("big"));
        EXPECT_TRUE(Ends_With(r.fatal, c.fatal)) << c.what << ": " << r.fatal;
        EXPECT_LT(mem_usage_peak(), 16u << 20) << c.what;
    }
}

}  // namespace
