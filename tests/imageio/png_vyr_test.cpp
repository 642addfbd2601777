// PNG output: sample packing and header chunks, reading back and continuing
// an interrupted render, and the failures of writing and reading. Files are
// checked with the tests' own decoder (support/png_decode).
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "imageio/png_vyr.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/unix.h"
#include "shell/vyr_mem.h"
#include "support/png_decode.h"
#include "support/test_support.h"

using vyr::PNG_Image;
using vyr_test::Decode_Png_File;
using vyr_test::Decoded_Png;

namespace {

// These tests write pictures with PNG_Image and check the files with a separate decoder, then read
// them back and continue them. An object is opened as a new file, for reading back or for
// appending; continuing a render uses the last two in that order, with the row from Line() passed
// between them. Current_Options is shared state: it selects the layout and depth, and PNG_Image
// also changes it, so tests set it before each object is made. Objects sit in inner scopes or a
// unique_ptr because the file gets its end only when the writing object is destroyed.
constexpr int W = 7, H = 100;

// A row whose colours differ by row and column, so that rows cannot be mixed up.
std::vector<Colour> Test_Row(int y, int width = W) {
    std::vector<Colour> row(width + 1);
    for (int x = 0; x <= width; x++) {
        // Dividing a whole number from 0 to 255 by 255 gives an exact 8-bit level, so tests can
        // expect that number back from the file.
        row[x].Red = static_cast<float>((x * 37 + y * 11) % 256 / 255.0);
        row[x].Green = static_cast<float>((x * 5 + y * 29) % 256 / 255.0);
        row[x].Blue = static_cast<float>((y * 3) % 256 / 255.0);
        row[x].Filter = 0.0f;
        // Transmit runs through 0, 0.25, 0.5 and 0.75, so neighbouring pixels differ in alpha too.
        row[x].Transmit = static_cast<float>((x + y) % 4 / 4.0);
    }
    return row;
}

class PngOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // Defaults come first, since every test changes the global options and would otherwise
        // pass its settings on to the next.
        Init_Options();
        Render_Options& o = Current_Options;
        o.Option_Flags &= ~(OUTPUT_ALPHA | HF_GRAY_16 | TO_STDOUT);
        // The temporary file's name is built from this path and the scene name, giving scene.tpn
        // next to scene.png. The path therefore ends in a slash.
        std::snprintf(o.Output_Path, sizeof o.Output_Path, "%s/", dir_.path().c_str());
        std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "scene");
        name_ = dir_.file("scene.png");
    }

    // Writes rows first..end-1 of the test image into a new file.
    void Write_Rows(int first, int end) {
        auto image = std::make_unique<PNG_Image>(name_.c_str(), W, H, vyr::IMAGE_NEW_FILE, first);
        ASSERT_TRUE(image->Valid);
        // The temporary row lives until the end of the full statement, so the pointer stays valid
        // for the whole call.
        for (int y = first; y < end; y++) image->Write_Line(Test_Row(y).data());
    }

    // Continues the file as the renderer does: reads back, then appends up to
    // the last row. Returns the row reading back resumed at.
    int Continue_To_End(std::vector<std::vector<Colour>>* read_rows = nullptr) {
        int resume = -1;
        {
            // The inner scope destroys the reading object before the appending one opens the same
            // picture.
            PNG_Image back(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
            EXPECT_TRUE(back.Valid);
            if (!back.Valid) return -1;
            std::vector<Colour> row(W + 1);
            // Read_Line gives 1 for each row it delivers. The bound on k keeps a reader that never
            // stops from hanging the test.
            for (int k = 0; k < H && back.Read_Line(row.data()) == 1; k++)
                if (read_rows) read_rows->push_back(row);
            resume = back.Line();
        }
        PNG_Image append(name_.c_str(), W, H, vyr::IMAGE_APPEND, resume);
        EXPECT_TRUE(append.Valid);
        // When every row was already there, resume is H and nothing is written; destroying the
        // object must still leave a complete file.
        for (int y = resume; y < H; y++) append.Write_Line(Test_Row(y).data());
        return resume;
    }

    vyr_base::DefaultPlatformBase platform_;
    vyr_test::TempDir dir_;
    std::string name_;
};

// One pixel of colour c written with the options set, decoded again.
std::vector<int> Packed(const std::string& name, Colour c) {
    std::vector<Colour> row(2, c);
    {
        PNG_Image image(name.c_str(), 1, 1, vyr::IMAGE_NEW_FILE, 0);
        EXPECT_TRUE(image.Valid);
        image.Write_Line(row.data());
    }
    Decoded_Png png = Decode_Png_File(name);
    EXPECT_EQ(png.rows.size(), 1u);
    return png.rows.empty() ? std::vector<int>{} : png.Pixel(0, 0);
}

TEST_F(PngOutput, SamplesPackByDepthRepeatingTheTopBits) {
    // The extra half puts the value in the middle of level 0x1234, so rounding to float cannot
    // push it to a neighbouring level.
    const double v1234 = (0x1234 + 0.5) / 65535.0;
    // Samples are cut, not rounded: at 8 bits 0.999 * 255 = 254.7 gives 254. Fewer bits are
    // shifted up and the gap is filled with the top bits again: at 5 bits 0.5 * 31 gives 15,
    // binary 01111, stored as 01111011 = 0x7B. At 12 bits the level is 0x123, stored as 0x1231.
    struct Case {
        int bits;
        float red, green, blue;
        std::vector<int> bytes;
    } cases[] = {
        {5, 0.5f, 1.0f, 0.0f, {0x7B, 0xFF, 0x00}},
        {8, 0.999f, 1.0f, 0.0f, {254, 255, 0}},
        {8, 0.5f, 0.2f, 0.1f, {127, 51, 25}},
        {12, 1.0f, static_cast<float>(v1234), 0.0f, {0xFF, 0xFF, 0x12, 0x31, 0, 0}},
        {16, 1.0f, static_cast<float>(v1234), 0.0f, {0xFF, 0xFF, 0x12, 0x34, 0, 0}},
    };
    for (const Case& c : cases) {
        Current_Options.Bits_Per_Colour = c.bits;
        EXPECT_EQ(Packed(name_, {c.red, c.green, c.blue, 0.0f, 0.0f}), c.bytes) << "bits " << c.bits;
        Decoded_Png png = Decode_Png_File(name_);
        // PNG has no 5-bit or 12-bit colour samples, so the file uses the next larger depth, and
        // sBIT tells how many bits are meaningful, once per colour channel.
        EXPECT_EQ(png.depth, c.bits <= 8 ? 8 : 16);
        EXPECT_EQ(png.colour_type, 2);
        ASSERT_TRUE(png.Has("sBIT"));
        EXPECT_EQ(png.Find("sBIT")->data, std::vector<uint8_t>(3, static_cast<uint8_t>(c.bits)));
    }
}

TEST_F(PngOutput, HeaderOfAPlainRender) {
    Write_Rows(0, H);
    Decoded_Png png = Decode_Png_File(name_);
    ASSERT_TRUE(png.signature_ok);
    EXPECT_EQ(png.chunks.front().type, "IHDR");
    EXPECT_EQ(png.width, uint32_t(W));
    EXPECT_EQ(png.height, uint32_t(H));
    EXPECT_EQ(png.depth, 8);
    EXPECT_EQ(png.colour_type, 2);
    EXPECT_EQ(png.interlace, 0);
    ASSERT_TRUE(png.Has("gAMA"));
    // gAMA holds the gamma times 100000, so 45455 stands for 1 / 2.2.
    EXPECT_EQ(Decoded_Png::Be32(png.Find("gAMA")->data, 0), 45455u);
    EXPECT_FALSE(png.Has("oFFs"));
    EXPECT_EQ(png.chunks.back().type, "IEND");
    ASSERT_EQ(png.rows.size(), size_t(H));
    // Red is 661 % 256 = 149, green is 1465 % 256 = 185, and blue is 3 * 50 = 150.
    EXPECT_EQ(png.Pixel(3, 50), (std::vector<int>{(3 * 37 + 50 * 11) % 256, (3 * 5 + 50 * 29) % 256, 150}));
}

TEST_F(PngOutput, HistogramGammaAndWindowOrigin) {
    Current_Options.Histogram = 1;
    Current_Options.Start_Row = 10;
    Write_Rows(10, H);
    Decoded_Png png = Decode_Png_File(name_);
    // A histogram picture is written with a gamma of 1.0, unlike the plain render above.
    EXPECT_EQ(Decoded_Png::Be32(png.Find("gAMA")->data, 0), 100000u);
    ASSERT_TRUE(png.Has("oFFs"));
    // The chunk holds the x offset in bytes 0 to 3, the y offset in bytes 4 to 7 and the unit in
    // byte 8.
    const std::vector<uint8_t>& offs = png.Find("oFFs")->data;
    EXPECT_EQ(Decoded_Png::Be32(offs, 0), 0u);
    EXPECT_EQ(Decoded_Png::Be32(offs, 4), 10u);
    EXPECT_EQ(offs[8], 0);  // unit: pixels
    // The header keeps the full height; the data ends after the rows written.
    EXPECT_EQ(png.height, uint32_t(H));
    ASSERT_EQ(png.rows.size(), size_t(H - 10));
    // The first row in the file is row 10 of the picture, so its first red is 110.
    EXPECT_EQ(png.Pixel(0, 0)[0], (10 * 11) % 256);
    EXPECT_EQ(png.chunks.back().type, "IEND");
}

TEST_F(PngOutput, GreyAndAlphaLayouts) {
    Current_Options.Option_Flags |= HF_GRAY_16;
    Current_Options.Bits_Per_Colour = 8;
    EXPECT_EQ(Packed(name_, {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}), (std::vector<int>{0xFF, 0xFE}));
    // Writing the grey layout raised the depth option from 8 to 16, so the option has changed for
    // whatever comes after.
    EXPECT_EQ(Current_Options.Bits_Per_Colour, 16);
    Decoded_Png grey = Decode_Png_File(name_);
    EXPECT_EQ(grey.colour_type, 0);
    EXPECT_EQ(grey.depth, 16);

    Current_Options.Option_Flags &= ~HF_GRAY_16;
    Current_Options.Option_Flags |= OUTPUT_ALPHA;
    // The grey picture left the depth at 16; without this reset the pixel below would take eight
    // bytes instead of four.
    Current_Options.Bits_Per_Colour = 8;
    // The colours are stored without being multiplied by opacity: 0.4 stays 102. Alpha is the
    // opposite of transmit: 0.5 * 255 cut to 127 leaves 255 - 127 = 128.
    EXPECT_EQ(Packed(name_, {1.0f, 0.4f, 0.2f, 0.0f, 0.5f}), (std::vector<int>{255, 102, 51, 128}));
    EXPECT_EQ(Decode_Png_File(name_).colour_type, 6);
    EXPECT_EQ(Packed(name_, {0.0f, 0.0f, 0.0f, 0.0f, 1.0f}), (std::vector<int>{0, 0, 0, 0}));
}

// Continuing a file of 40 rows gives the file of one straight render, in
// every layout; the rows read back come with 8-bit precision.
TEST_F(PngOutput, ContinuedRenderEqualsAStraightOne) {
    struct Layout {
        int bits;
        uint32_t flags;
    } layouts[] = {{8, 0}, {16, 0}, {8, OUTPUT_ALPHA}, {12, OUTPUT_ALPHA}, {8, HF_GRAY_16}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << "bits " << layout.bits << " flags " << layout.flags);
        Current_Options.Option_Flags = (Current_Options.Option_Flags & ~(OUTPUT_ALPHA | HF_GRAY_16)) | layout.flags;
        Current_Options.Bits_Per_Colour = layout.bits;
        Write_Rows(0, H);
        // Decoded now because the forty-row file below takes the same name.
        const std::vector<std::vector<uint8_t>> straight = Decode_Png_File(name_).rows;
        // Taken after writing, since the grey layout turns the requested 8 into 16, and that is
        // the depth reading back has to restore.
        const int bits = Current_Options.Bits_Per_Colour;

        Write_Rows(0, 40);
        // Reading back sets the options from the file, whatever they were.
        Current_Options.Option_Flags &= ~(OUTPUT_ALPHA | HF_GRAY_16);
        Current_Options.Bits_Per_Colour = 8;
        std::vector<std::vector<Colour>> read_rows;
        EXPECT_EQ(Continue_To_End(&read_rows), 40);
        EXPECT_EQ(Current_Options.Option_Flags & (OUTPUT_ALPHA | HF_GRAY_16), layout.flags);
        EXPECT_EQ(Current_Options.Bits_Per_Colour, bits);
        ASSERT_EQ(read_rows.size(), 40u);
        const std::vector<int> first = Decode_Png_File(name_).Pixel(2, 39);
        // The first byte of the pixel is the whole red sample at 8 bits and its high byte at 16,
        // so one formula fits each layout. Row 39 is the last of the forty rows read back.
        EXPECT_FLOAT_EQ(read_rows[39][2].Red, static_cast<float>(first[0] / 255.0));
        if (layout.flags & OUTPUT_ALPHA) {
            // Alpha is the last sample: byte 3 of 4 at 8 bits, and byte 6 of 8, its high half, for
            // the 12-bit layout stored in 16.
            EXPECT_FLOAT_EQ(read_rows[39][2].Transmit,
                            static_cast<float>((255 - first[first.size() - (bits > 8 ? 2 : 1)]) / 255.0));
        }

        Decoded_Png continued = Decode_Png_File(name_);
        // All bytes are compared, so the first forty rows must be carried over at full depth and
        // cannot be rebuilt from the 8-bit colours that Read_Line returned.
        EXPECT_EQ(continued.rows, straight);
        EXPECT_EQ(continued.chunks.back().type, "IEND");
        EXPECT_FALSE(dir_.exists("scene.tpn"));
    }
}

TEST_F(PngOutput, ContinuingACompleteFileLeavesItComplete) {
    Write_Rows(0, H);
    const std::string before = dir_.read("scene.png");
    EXPECT_EQ(Continue_To_End(), H);
    Decoded_Png png = Decode_Png_File(name_);
    // Rows are compared after decoding, so the compressed bytes are free to differ.
    EXPECT_EQ(png.rows, vyr_test::Decode_Png(before).rows);
    EXPECT_EQ(png.chunks.back().type, "IEND");
}

// A render stopped before its first row leaves the header without an end:
// nothing to continue, and no temporary file is left behind.
TEST_F(PngOutput, FileWithoutImageDataIsNotContinued) {
    Write_Rows(0, 0);
    const std::string header = dir_.read("scene.png");
    Decoded_Png empty = vyr_test::Decode_Png(header);
    EXPECT_TRUE(empty.Has("IHDR"));
    EXPECT_FALSE(empty.Has("IDAT"));
    EXPECT_FALSE(empty.Has("IEND"));
    {
        PNG_Image back(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
        EXPECT_FALSE(back.Valid);
    }
    EXPECT_EQ(dir_.read("scene.png"), header);
    EXPECT_FALSE(dir_.exists("scene.tpn"));
}

// A file whose image data ends inside its first row resumes at the origin
// row stored in it, and the appended rows start where the file's rows start.
TEST_F(PngOutput, FileWithoutACompleteRowResumesAtItsOrigin) {
    // A row of 90000 noise bytes barely compresses, so part of its data reaches the file before
    // the row is complete.
    constexpr int WIDE = 30000;
    Current_Options.Start_Row = 10;
    std::vector<Colour> noise(WIDE + 1);
    uint32_t seed = 12345;
    for (Colour& c : noise) {
        for (float* channel : {&c.Red, &c.Green, &c.Blue}) {
            // Unsigned arithmetic wraps by definition, and the seed is fixed, so each run gets the
            // same noise.
            seed = seed * 1103515245u + 12345u;
            *channel = static_cast<float>((seed >> 16) % 256 / 255.0);
        }
    }
    std::string cut;
    {
        PNG_Image image(name_.c_str(), WIDE, H, vyr::IMAGE_NEW_FILE, 10);
        ASSERT_TRUE(image.Valid);
        image.Write_Line(noise.data());
        // Read while the image is still open, because its destructor would add the end of the
        // file.
        cut = dir_.read("scene.png");  // the file as an interruption leaves it
    }
    ASSERT_TRUE(vyr_test::Decode_Png(cut).Has("IDAT"));
    ASSERT_TRUE(vyr_test::Decode_Png(cut).rows.empty());
    // Puts the interrupted bytes back over the file that the destructor has just finished.
    dir_.write("scene.png", cut);

    // Cleared so that the 10 expected below can only come from the offset stored in the file.
    Current_Options.Start_Row = 0;
    {
        PNG_Image back(name_.c_str(), WIDE, H, vyr::IMAGE_READ_BACK, 0);
        ASSERT_TRUE(back.Valid);
        std::vector<Colour> row(WIDE + 1);
        EXPECT_EQ(back.Read_Line(row.data()), 0);
        EXPECT_EQ(back.Line(), 10);
        EXPECT_EQ(Current_Options.Start_Row, 10);
    }
    {
        PNG_Image append(name_.c_str(), WIDE, H, vyr::IMAGE_APPEND, 10);
        ASSERT_TRUE(append.Valid);
        for (int y = 10; y < 12; y++) append.Write_Line(noise.data());
    }
    Decoded_Png png = Decode_Png_File(name_);
    ASSERT_EQ(png.rows.size(), 2u);
    // The last pixel of the second row would show any shift in either direction.
    EXPECT_EQ(png.Pixel(WIDE - 1, 1)[2], static_cast<int>(noise[WIDE - 1].Blue * 255.0));
    EXPECT_EQ(png.chunks.back().type, "IEND");
}

TEST_F(PngOutput, ContinueFindsNothingOrTwoFiles) {
    {
        PNG_Image nothing(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
        EXPECT_FALSE(nothing.Valid);
    }
    Current_Options.Option_Flags |= TO_STDOUT;
    {
        PNG_Image to_stdout(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
        EXPECT_FALSE(to_stdout.Valid);
    }
    Current_Options.Option_Flags &= ~TO_STDOUT;

    Write_Rows(0, 40);
    // A copy under the temporary name makes it undecidable which file is the newer, so opening
    // must stop and leave both in place.
    dir_.write("scene.tpn", dir_.read("scene.png"));
    const std::string text = vyr_test::Fatal_Text_Of(
        [&] { PNG_Image both(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0); });
    EXPECT_NE(text.find("Both original and temporary PNG files exist after an interrupted trace. Please delete either " +
                        name_ + " or " + dir_.file("scene.tpn") + " (preferrably the smaller)."),
              std::string::npos)
        << text;
    EXPECT_TRUE(dir_.exists("scene.png"));
    EXPECT_TRUE(dir_.exists("scene.tpn"));
}

TEST_F(PngOutput, MismatchedSizeIsFatalAndKeepsThePartialFile) {
    Write_Rows(0, 40);
    const std::string partial = dir_.read("scene.png");
    // The file is 7 pixels wide and 8 are asked for.
    const std::string text = vyr_test::Fatal_Text_Of(
        [&] { PNG_Image back(name_.c_str(), W + 1, H, vyr::IMAGE_READ_BACK, 0); });
    EXPECT_NE(text.find("PNG file dimensions do not match render resolution."), std::string::npos) << text;
    EXPECT_EQ(dir_.read("scene.png"), partial);
    EXPECT_FALSE(dir_.exists("scene.tpn"));
}

// A file cut inside its image data reads back only rows whose bytes were
// all read, each equal to the row written; the cut is never an error.
TEST_F(PngOutput, ShortReadEndsTheRowsReadBack) {
    Write_Rows(0, H);
    const std::string whole = dir_.read("scene.png");
    const Decoded_Png straight = vyr_test::Decode_Png(whole);
    // Of the last cut's 60 bytes, the signature and the IHDR chunk already take 8 + 25 = 33, so
    // little else of the file is left.
    for (size_t cut : {whole.size() / 2, whole.size() / 3, size_t(60)}) {
        SCOPED_TRACE(cut);
        // An earlier pass may leave a temporary file, since it reads back without appending.
        // Together with the new scene.png it would raise the fatal error about two files.
        std::remove(dir_.file("scene.tpn").c_str());
        dir_.write("scene.png", whole.substr(0, cut));
        PNG_Image back(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
        if (!back.Valid) continue;  // the cut fell into the header
        std::vector<Colour> row(W + 1);
        int rows = 0;
        int result;
        // The loop stops at the first result other than 1; the check after it then requires 0, so
        // an error code would not pass as a normal end.
        while ((result = back.Read_Line(row.data())) == 1) {
            for (int x = 0; x < W; x++)
                ASSERT_FLOAT_EQ(row[x].Red, static_cast<float>(straight.rows[rows][x * 3] / 255.0)) << rows;
            rows++;
        }
        EXPECT_EQ(result, 0);
        EXPECT_LT(rows, H);
        // Only the longest cut is sure to hold a whole row; the shorter ones may give none.
        if (cut == whole.size() / 2) {
            EXPECT_GT(rows, 0);
        }
        EXPECT_EQ(back.Line(), rows);
    }
}

TEST_F(PngOutput, UnwritableFilesFail) {
    // A full device: the header cannot be written, so the object is not valid.
    {
        // Every write to /dev/full fails for lack of space, while opening it succeeds.
        PNG_Image full("/dev/full", W, H, vyr::IMAGE_NEW_FILE, 0);
        EXPECT_FALSE(full.Valid);
    }
    // A file that stops growing while rows are written: a fatal error, not a
    // finished render with a damaged file.
    auto image = std::make_unique<PNG_Image>(name_.c_str(), W, H, vyr::IMAGE_NEW_FILE, 0);
    ASSERT_TRUE(image->Valid);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Growing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error that the code under test can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
    // without privileges.
    small.rlim_cur = 200;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string text = vyr_test::Fatal_Text_Of([&] {
        for (int y = 0; y < H; y++) image->Write_Line(Test_Row(y).data());
    });
    // The limit holds for the whole process, so it is lifted before anything else may write a
    // file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(text, "Init Error: Cannot write PNG output data to " + name_ + ".");
    // Destroyed outside Fatal_Text_Of, so ending an object whose write failed must not raise a
    // second fatal error.
    image.reset();
    // The module state starts again from nothing.
    Write_Rows(0, H);
    EXPECT_EQ(Decode_Png_File(name_).rows.size(), size_t(H));
}

// Continuing moves files only where a plain render could write: a temporary
// name outside the permitted paths is refused before anything is renamed.
TEST_F(PngOutput, ContinuingRenamesOnlyWritableNames) {
    // The picture lies in a subdirectory that will be the only writable place; its parent, also
    // inside the test's own directory, is outside the permitted paths.
    mkdir(dir_.file("work").c_str(), 0755);
    name_ = dir_.file("work/scene.png");
    std::snprintf(Current_Options.Output_Path, sizeof Current_Options.Output_Path, "%s/work/", dir_.path().c_str());
    // Written before the configuration below is installed, so its path rules do not apply to this
    // file.
    Write_Rows(0, 40);
    const std::string partial = dir_.read("work/scene.png");

    char root[PATH_MAX];
    // The permitted path and the expected text use the resolved directory, so a symbolic link in
    // the temporary path does not change the outcome.
    ASSERT_NE(realpath(dir_.path().c_str(), root), nullptr);
    Current_Config = static_cast<Unix_Config*>(VYR_CALLOC(1, sizeof(Unix_Config), "Configuration"));
    Current_Config->permitted_paths =
        static_cast<Permitted_Path_List*>(VYR_CALLOC(1, sizeof(Permitted_Path_List), "Paths"));
    Current_Config->file_io = FILE_IO_READ_ONLY;
    Current_Config->conf = "/etc/test.conf";
    UNIX_add_permitted_path(Current_Config->permitted_paths, UNIX_strdup((std::string(root) + "/work/").c_str()), 1, 1);
    // Joined to the output path this gives work/../scene.tpn, which is scene.tpn one level above
    // the permitted directory.
    std::snprintf(Current_Options.Scene_Name, sizeof Current_Options.Scene_Name, "../scene");
    const std::string text = vyr_test::Fatal_Text_Of(
        [&] { PNG_Image back(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0); });
    // conf points to a string literal, which must not be freed, so it is detached before the
    // configuration is released.
    Current_Config->conf = nullptr;
    UNIX_free_config();
    EXPECT_NE(text.find("Writing to '" + std::string(root) + "/scene.tpn' is not permitted."), std::string::npos)
        << text;
    EXPECT_EQ(dir_.read("work/scene.png"), partial);
    EXPECT_FALSE(dir_.exists("scene.tpn"));
}

TEST_F(PngOutput, InvalidObjectRefusesRows) {
    PNG_Image nothing(name_.c_str(), W, H, vyr::IMAGE_READ_BACK, 0);
    ASSERT_FALSE(nothing.Valid);
    // The buffer is of full size, so the object's invalid state is the only reason left for the
    // two calls to be refused.
    std::vector<Colour> row(W + 1);
    EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { nothing.Read_Line(row.data()); }),
              "Init Error: Cannot access output image file.");
    EXPECT_EQ(vyr_test::Fatal_Text_Of([&] { nothing.Write_Line(row.data()); }),
              "Init Error: Cannot access output image file.");
}

}  // namespace
