// PNG pictures through libpng: the whole PngSuite (interlaced files equal
// their plain twins, corrupt ones refused), libpng's test files for every
// layout and depth, palette and grey transparency, palette indices past the
// palette, and the fuzzed crashers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imageio/png_vyr.h"
#include "picture_test_support.h"

using namespace picture_test;

namespace {

// These tests read PNG files with Read_PNG_Image and compare the Image that comes back with a twin
// file, with libpng's own decoding, or with values worked out by hand. Each read goes through
// Read_With, which hands back the fatal text, so a test either checks the end of that text or goes
// on to the picture. Two of the tests also keep a Report_Recorder alive around their reads to see
// what libpng reported. Pictures are locals of the test body and are gone before the fixture
// compares the engine's memory count.
class PNG_Pictures : public Picture_Test {};

// A folder that cannot be opened gives an empty list, not an error; loops over it then run zero
// times, which the file counts in PngSuite turn into a failure.
std::vector<std::string> PNG_Files(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Test_Data(folder).c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The size test comes first because size() - 4 is unsigned and would wrap for a
            // shorter name. It also means every returned name has at least five characters, so
            // name[3] can be read.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting keeps the order of reads and failures the same on
    // every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Whether two pictures hold the same layout, colour map and samples.
bool Same_Picture(const Image* a, const Image* b) {
    // Equal sizes and equal presence of a colour map are settled first, because the loops below
    // index both pictures with the bounds of a alone.
    if (a->Width != b->Width || a->Height != b->Height || a->Image_Flags != b->Image_Flags ||
        a->Colour_Map_Size != b->Colour_Map_Size || (a->Colour_Map == nullptr) != (b->Colour_Map == nullptr)) {
        return false;
    }
    for (int i = 0; i < a->Colour_Map_Size; i++) {
        const Image_Colour &p = a->Colour_Map[i], &q = b->Colour_Map[i];
        if (p.Red != q.Red || p.Green != q.Green || p.Blue != q.Blue || p.Transmit != q.Transmit) return false;
    }
    for (int y = 0; y < a->Height; y++) {
        for (int x = 0; x < a->Width; x++) {
            if (Pixel(a, x, y) != Pixel(b, x, y)) return false;
            // Pixel looks through the colour map, so two different indices with the same colour
            // pass the test above; the indices are compared as well.
            if (a->Colour_Map && a->Data.Map_Lines[y][x] != b->Data.Map_Lines[y][x]) return false;
        }
    }
    return true;
}

TEST_F(PNG_Pictures, PngSuite) {
    // The recorder has to live before the first read, since it only collects what is sent while
    // its receivers are installed.
    Report_Recorder reports;
    int corrupt = 0, read = 0;
    for (const std::string& name : PNG_Files("pngsuite")) {
        Read_Result r = Read_With(Read_PNG_Image, Test_Data("pngsuite/" + name));
        if (name[0] == 'x') {
            corrupt++;
            EXPECT_TRUE(Ends_With(r.fatal, "Cannot read PNG image.")) << name << ": " << r.fatal;
            continue;
        }
        read++;
        ASSERT_TRUE(r.ok()) << name << ": " << r.fatal;
        // Interlaced files give the picture of their plain twins.
        std::string twin = name;
        // The letter at index 3 marks the interlaced form: basi0g01.png is compared with
        // basn0g01.png, and on the next line s01i3p01.png with s01n3p01.png.
        if (name.compare(0, 4, "basi") == 0) twin[3] = 'n';
        if (name[0] == 's' && name[3] == 'i') twin[3] = 'n';
        if (twin != name) {
            Read_Result plain = Read_With(Read_PNG_Image, Test_Data("pngsuite/" + twin));
            ASSERT_TRUE(plain.ok()) << twin;
            EXPECT_TRUE(Same_Picture(r.picture.get(), plain.picture.get())) << name;
        }
    }
    // Exact counts make the test fail when files are missing, where the loop alone would pass with
    // nothing read.
    EXPECT_EQ(corrupt, 14);
    EXPECT_EQ(read, 161);
    // Each refusal follows the library's own text.
    EXPECT_GE(reports.Count_Of(reports.Possible_Errors(), "libpng: "), 14);
}

TEST_F(PNG_Pictures, LayoutsAndDepths) {
    // The lambda returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function; a failed read comes back with an empty picture.
    auto read = [](const std::string& name) {
        Read_Result r = Read_With(Read_PNG_Image, Test_Data("testpngs/" + name));
        EXPECT_TRUE(r.ok()) << name << ": " << r.fatal;
        return r;
    };
    // Grey of 1, 2 and 4 bits: the levels i * 255 / (2^d - 1), one index a pixel.
    for (int depth : {1, 2, 4}) {
        Read_Result r = read("gray-" + std::to_string(depth) + ".png");
        if (!r.ok()) continue;
        const int levels = 1 << depth;
        ASSERT_EQ(r.picture->Colour_Map_Size, levels);
        // At depth 2 there are 4 levels, so the entries are 0, 85, 170 and 255.
        for (int i = 0; i < levels; i++) EXPECT_EQ(r.picture->Colour_Map[i].Red, i * 255 / (levels - 1));
        for (int x = 0; x < levels; x++) EXPECT_EQ(r.picture->Data.Map_Lines[0][x], x) << depth;
    }
    Read_Result palette = read("palette-4.png");
    const RGBA_Picture palette_reference = Decode_PNG_Reference(Test_Data("testpngs/palette-4.png"));
    for (int x = 0; x < 16; x++) {
        EXPECT_EQ(palette.picture->Data.Map_Lines[0][x], x);
        const std::array<int, 4> got = Pixel(palette.picture.get(), x, 0), want = palette_reference.at(x, 0);
        EXPECT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << x;
    }

    Read_Result rgb16 = read("rgb-16.png");
    // Masking with both flags checks two things at once: 16-bit samples are present and the grey
    // layout is not used.
    EXPECT_EQ(rgb16.picture->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT);
    EXPECT_EQ(rgb16.picture->Data.RGB16_Lines[0].Transmit, nullptr);
    Read_Result grey16 = read("gray-16.png");
    EXPECT_EQ(grey16.picture->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT | IMAGE_GREY);

    // Alpha: transmit 255 - alpha and 65535 - alpha, against libpng's own
    // 8-bit decoding (whose alpha is the high byte for 16-bit files).
    Read_Result alpha8 = read("rgb-alpha-8.png");
    Read_Result grey_alpha16 = read("gray-alpha-16.png");
    const RGBA_Picture alpha8_reference = Decode_PNG_Reference(Test_Data("testpngs/rgb-alpha-8.png"));
    // Grey with alpha is expected without the grey flag, so Pixel takes it from RGB16_Lines; the
    // loop below checks that its three colours agree.
    EXPECT_EQ(grey_alpha16.picture->Image_Flags & (IMAGE_16BIT | IMAGE_GREY), IMAGE_16BIT);
    int wrong = 0;
    // Steps of 17 and 13 sample 16 rows and 20 columns, and the rows include both the first and
    // the last (15 * 17 = 255).
    for (int y = 0; y < 256; y += 17) {
        for (int x = 0; x < 256; x += 13) {
            const std::array<int, 4> p = Pixel(alpha8.picture.get(), x, y), want = alpha8_reference.at(x, y);
            wrong += p[3] != 255 - want[3];
            const std::array<int, 4> g = Pixel(grey_alpha16.picture.get(), x, y);
            wrong += g[0] != g[1] || g[1] != g[2];
        }
    }
    EXPECT_EQ(wrong, 0);
    // gray-alpha-16 holds every alpha level: the transmit row is 65535 - alpha,
    // so it reaches both ends.
    int lowest = 65535, highest = 0;
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            lowest = std::min(lowest, Pixel(grey_alpha16.picture.get(), x, y)[3]);
            highest = std::max(highest, Pixel(grey_alpha16.picture.get(), x, y)[3]);
        }
    }
    EXPECT_EQ(highest - lowest > 60000, true);
}

TEST_F(PNG_Pictures, Transparency) {
    auto read = [](const std::string& path) {
        Read_Result r = Read_With(Read_PNG_Image, Test_Data(path));
        EXPECT_TRUE(r.ok()) << path << ": " << r.fatal;
        return r;
    };
    // Palette tRNS one entry shorter than the palette.
    Read_Result palette = read("testpngs/palette-4-tRNS.png");
    const RGBA_Picture reference = Decode_PNG_Reference(Test_Data("testpngs/palette-4-tRNS.png"));
    for (int i = 0; i < 16; i++) {
        // Column i of the first row holds palette index i, so the reference pixel gives the alpha
        // of entry i. Entry 15 has no tRNS value and must stay opaque, with transmit 0.
        EXPECT_EQ(palette.picture->Colour_Map[i].Transmit, i < 15 ? 255 - reference.at(i, 0)[3] : 0) << i;
    }
    Read_Result tm3 = read("pngsuite/tm3n3p02.png");
    // These are 255 minus the alphas 0, 85, 170 and 255.
    const int transmits[] = {255, 170, 85, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(tm3.picture->Colour_Map[i].Transmit, transmits[i]) << i;
    // Grey colour key 1: the entry of level 1 only.
    Read_Result grey = read("testpngs/gray-4-tRNS.png");
    for (int i = 0; i < 16; i++) EXPECT_EQ(grey.picture->Colour_Map[i].Transmit, i == 1 ? 255 : 0) << i;
    // An RGB colour key has no transmit row to go to.
    Read_Result key = read("pngsuite/tbrn2c08.png");
    EXPECT_EQ(key.picture->Data.RGB_Lines[0].Transmit, nullptr);
}

TEST_F(PNG_Pictures, BadPalettesAndCrashers) {
    for (const std::string& name : PNG_Files("testpngs/badpal")) {
        Read_Result r = Read_With(Read_PNG_Image, Test_Data("testpngs/badpal/" + name));
        EXPECT_TRUE(Ends_With(r.fatal, "Cannot read PNG image.")) << name << ": " << r.fatal;
    }
    int crashers = 0;
    for (const std::string& name : PNG_Files("testpngs/crashers")) {
        // This one file is readable in spite of its folder, so it is left out of the count and
        // read on its own below.
        if (name == "empty_ancillary_chunks.png") continue;
        crashers++;
        Read_Result r = Read_With(Read_PNG_Image, Test_Data("testpngs/crashers/" + name));
        EXPECT_TRUE(Ends_With(r.fatal, "Cannot read PNG image.")) << name << ": " << r.fatal;
    }
    EXPECT_EQ(crashers, 22);
    // Created only after the refused files, so that their reports do not mix with those of the one
    // good file.
    Report_Recorder reports;
    Read_Result empty = Read_With(Read_PNG_Image, Test_Data("testpngs/crashers/empty_ancillary_chunks.png"));
    ASSERT_TRUE(empty.ok()) << empty.fatal;
    EXPECT_EQ(empty.picture->Width, 1);
    EXPECT_GT(reports.Count_Of(reports.Warnings(), "libpng: "), 0);
    // Both counts being equal means that every recorded warning carries the library's prefix, with
    // none from elsewhere.
    EXPECT_EQ(reports.Count_Of(reports.Warnings(), "libpng: "), static_cast<int>(reports.Warnings().size()));

    // A missing file ends with a different text from a damaged one, because opening fails before
    // any decoding.
    Read_Result missing = Read_With(Read_PNG_Image, Test_Data("pngsuite/none.png"));
    EXPECT_TRUE(Ends_With(missing.fatal, "Cannot open PNG file.")) << missing.fatal;
}

}  // namespace
