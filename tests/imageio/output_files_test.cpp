// The Targa, PPM/PGM and JPEG output classes: headers and sample bytes,
// run-length packets, alpha and 16-bit grey, an interrupted render continued
// through read-back (byte for byte the file of a straight render), and the
// JPEG writer's markers, padding of missing rows and refusals.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imageio/jpeg_vyr.h"
#include "imageio/ppm.h"
#include "imageio/targa.h"
#include "picture_test_support.h"

using namespace picture_test;

namespace {

// Restores every option a test changes.
class Saved_Options {
public:
    // The initialiser copies the options before the body changes them. Output_File_Type is not
    // reset here, so the Targa tests that depend on it set it themselves.
    Saved_Options() : saved_(Current_Options) {
        Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA | HF_GRAY_16 | TO_STDOUT);
        Current_Options.Start_Column = 0;
        Current_Options.Start_Row = 0;
        Current_Options.Bits_Per_Colour = 8;
    }
    // The whole structure goes back, which also undoes what a reader changes by itself: Targa
    // read-back sets the alpha flag and the file type letter.
    ~Saved_Options() { Current_Options = saved_; }
    // A copy would run the destructor a second time and put the options back at the wrong moment.
    Saved_Options(const Saved_Options&) = delete;
    Saved_Options& operator=(const Saved_Options&) = delete;

private:
    Render_Options saved_;
};

using Row = std::vector<Colour>;

// The fourth member, the filter, stays 0; t is the transmit value, which the alpha output stores
// inverted.
Colour Pixel_Of(float r, float g, float b, float t = 0.0f) { return Colour{r, g, b, 0.0f, t}; }

// Rows of noise with runs in them, the same for every call.
std::vector<Row> Test_Rows(int width, int height) {
    std::mt19937 random(23);
    // Each row has one entry more than the width, left at its default value, as do the other rows
    // handed to the writers here.
    std::vector<Row> rows(height, Row(width + 1));
    for (Row& row : rows) {
        for (int x = 0; x < width; x++) {
            // The test for x > 0 comes first, so column 0 never looks at row[-1]. About one pixel
            // in three repeats its neighbour, which gives the run-length writer both runs and raw
            // stretches.
            if (x > 0 && random() % 3 == 0) {
                row[x] = row[x - 1];
            } else {
                row[x] = Pixel_Of((random() % 256) / 255.0f, (random() % 256) / 255.0f, (random() % 256) / 255.0f,
                                  (random() % 4) / 4.0f);
            }
        }
    }
    return rows;
}

class Output_Files : public Picture_Test {
protected:
    vyr_test::TempDir dir_;
    // Members are destroyed in reverse order, so the options are restored before the directory
    // goes. Every test gets a new fixture and so starts from the reset options.
    Saved_Options options_;

    std::string Bytes(const std::string& name) { return dir_.read(name); }

    template <class Make>
    void Write_Rows(Make make, const std::vector<Row>& rows, int first, int last) {
        // The pointer from make() is owned here, so the image is destroyed on return and the file
        // is complete before the caller reads it. The row last is not written.
        std::unique_ptr<vyr::Image_File_Class> image(make());
        for (int y = first; y < last; y++) image->Write_Line(rows[y].data());
    }
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // The bytes must be unsigned: as a negative char, FE would index before the digits. Here it
    // gives 15 and 14, "FE".
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

TEST_F(Output_Files, TargaHeaderAndPixels) {
    const std::string path = dir_.file("a.tga");
    Current_Options.Output_File_Type = 't';
    { vyr::Targa_Image image(path.c_str(), 100, 100, vyr::IMAGE_NEW_FILE, 0); ASSERT_TRUE(image.Valid); }
    // Opening and closing without a row still leaves the 18-byte header: type 2 (uncompressed
    // colour), width and height 64 00 = 100 with the low byte first, 18 hex = 24 bits, and 20 for
    // a top-left origin.
    EXPECT_EQ(Hex(Bytes("a.tga")), "00 00 02 00 00 00 00 00 00 00 00 00 64 00 64 00 18 20");

    Current_Options.Option_Flags |= OUTPUT_ALPHA;
    {
        vyr::Targa_Image image(path.c_str(), 2, 1, vyr::IMAGE_NEW_FILE, 0);
        const Row row = {Pixel_Of(1.0f, 0.5f, 0.999f, 0.25f), Pixel_Of(0, 0, 0, 1.0f), Colour{}};
        image.Write_Line(row.data());
    }
    // From byte 16 on: 20 hex = 32 bits, 28 = top-left origin with 8 alpha bits. Pixels are stored
    // blue, green, red, alpha and cut down, not rounded: 0.999 * 255 = 254.7 gives FE, 0.5 gives
    // 7F, and alpha (1 - 0.25) * 255 = 191.25 gives BF.
    EXPECT_EQ(Hex(Bytes("a.tga").substr(16)), "20 28 FE 7F FF BF 00 00 00 00");

    // 16-bit grey: blue 0, then the low and high bytes; no alpha even with +UA.
    Current_Options.Option_Flags |= HF_GRAY_16;
    {
        vyr::Targa_Image image(path.c_str(), 1, 1, vyr::IMAGE_NEW_FILE, 0);
        const Row row = {Pixel_Of(1, 1, 1), Colour{}};
        image.Write_Line(row.data());
    }
    EXPECT_EQ(Hex(Bytes("a.tga").substr(16)), "18 20 00 FE FF");
}

TEST_F(Output_Files, TargaRunLengthPackets) {
    Current_Options.Output_File_Type = 'c';
    // In the file A is 00 00 FF and B is FF 00 00. A packet starts with its pixel count less one,
    // plus 80 hex for a run: 81 is a run of two, 02 three raw pixels.
    const Colour A = Pixel_Of(1, 0, 0), B = Pixel_Of(0, 0, 1);
    Colour A_other_filter = A;
    // Without alpha the filter does not reach the file, so this colour must join a run with A: the
    // fifth case expects 81, not two raw pixels.
    A_other_filter.Filter = 0.5f;
    // A run holds at most 128 pixels (FF), so 129 equal ones become a full run and a raw packet of
    // one.
    auto repeat = [](const Colour& c, int n) { return Row(n, c); };
    auto join = [](Row a, const Row& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
    const struct {
        Row row;
        const char* bytes;
    } cases[] = {
        {{A, B, B}, "00 00 00 FF 81 FF 00 00"},
        {repeat(A, 129), "FF 00 00 FF 00 00 00 FF"},
        {{A}, "00 00 00 FF"},
        {join(join(repeat(A, 128), {B}), repeat(A, 2)), "FF 00 00 FF 00 FF 00 00 81 00 00 FF"},
        {{A, A_other_filter}, "81 00 00 FF"},
        {{A, B, A, B, B}, "02 00 00 FF FF 00 00 00 00 FF 81 FF 00 00"},
    };
    const std::string path = dir_.file("c.tga");
    for (const auto& c : cases) {
        Row row = c.row;
        const int width = static_cast<int>(row.size());
        // The spare entry is added after the width is taken, so it is not part of the picture and
        // must not show up in the packets.
        row.push_back(Colour{});
        {
            vyr::Targa_Image image(path.c_str(), width, 1, vyr::IMAGE_NEW_FILE, 0);
            image.Write_Line(row.data());
        }
        // The packets start after the 18 header bytes; byte 2 of that header must be 10, the
        // run-length colour type.
        EXPECT_EQ(Hex(Bytes("c.tga").substr(18)), c.bytes) << width;
        EXPECT_EQ(Bytes("c.tga")[2], 10);
    }
}

// Writes rows 0 to 39, reads them back, appends the rest: the same bytes as
// a straight render.
template <class Make_New, class Make_Read, class Make_Append>
void Expect_Continued_Equals_Straight(vyr_test::TempDir& dir, Make_New make_new, Make_Read make_read,
                                      Make_Append make_append, const char* what) {
    // The size must agree with the 100 x 100 written into the make functions that the caller
    // passes.
    const int width = 100, height = 100;
    const std::vector<Row> rows = Test_Rows(width, height);
    {
        std::unique_ptr<vyr::Image_File_Class> straight(make_new(dir.file("straight").c_str()));
        for (const Row& row : rows) straight->Write_Line(row.data());
    }
    {
        std::unique_ptr<vyr::Image_File_Class> first(make_new(dir.file("continued").c_str()));
        // Destroying the object after 40 rows stands for the interruption: the header announces
        // 100 rows but the data stops at a row boundary.
        for (int y = 0; y < 40; y++) first->Write_Line(rows[y].data());
    }
    int resume;
    {
        std::unique_ptr<vyr::Image_File_Class> back(make_read(dir.file("continued").c_str()));
        Row row(width + 1);
        // Read_Line gives 1 for a row, 0 for an end between rows and -1 for an end within one, so
        // the loop must finish with 0 after 40 rows.
        int read = 0, result;
        while ((result = back->Read_Line(row.data())) == 1) read++;
        EXPECT_EQ(result, 0) << what;
        EXPECT_EQ(read, 40) << what;
        // The row to continue with comes from the reader, not from the count above, and has to be
        // taken before the reader is destroyed. Appending starts only once the reader is gone.
        resume = back->Line();
    }
    EXPECT_EQ(resume, 40) << what;
    {
        std::unique_ptr<vyr::Image_File_Class> rest(make_append(dir.file("continued").c_str(), resume));
        for (int y = resume; y < height; y++) rest->Write_Line(rows[y].data());
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole binary files.
    EXPECT_TRUE(dir.read("straight") == dir.read("continued")) << what;
}

TEST_F(Output_Files, ContinuedRendersEqualStraightOnes) {
    // These functions return bare pointers that the helper takes over. They run only after the
    // loops below have set the options, so one set of functions serves every format.
    auto targa_new = [](const char* n) { return new vyr::Targa_Image(n, 100, 100, vyr::IMAGE_NEW_FILE, 0); };
    auto targa_read = [](const char* n) { return new vyr::Targa_Image(n, 100, 100, vyr::IMAGE_READ_BACK, 0); };
    auto targa_append = [](const char* n, int row) {
        return new vyr::Targa_Image(n, 100, 100, vyr::IMAGE_APPEND, row);
    };
    auto ppm_new = [](const char* n) { return new vyr::PPM_Image(n, 100, 100, vyr::IMAGE_NEW_FILE, 0); };
    auto ppm_read = [](const char* n) { return new vyr::PPM_Image(n, 100, 100, vyr::IMAGE_READ_BACK, 0); };
    auto ppm_append = [](const char* n, int row) { return new vyr::PPM_Image(n, 100, 100, vyr::IMAGE_APPEND, row); };
    for (char type : {'t', 'c'}) {
        for (uint32_t flags : {0u, uint32_t{OUTPUT_ALPHA}, uint32_t{OUTPUT_ALPHA | HF_GRAY_16}}) {
            Current_Options.Output_File_Type = type;
            // The flags of the previous round are cleared first; otherwise grey would stay on when
            // the second file type starts again with 0.
            Current_Options.Option_Flags =
                (Current_Options.Option_Flags & ~static_cast<uint32_t>(OUTPUT_ALPHA | HF_GRAY_16)) | flags;
            Expect_Continued_Equals_Straight(dir_, targa_new, targa_read, targa_append,
                                             (std::string("targa ") + type + " " + std::to_string(flags)).c_str());
        }
    }
    // The last Targa round left grey on, which would turn the PPM files into PGM ones.
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA | HF_GRAY_16);
    for (int bits : {8, 12}) {
        Current_Options.Bits_Per_Colour = bits;
        Expect_Continued_Equals_Straight(dir_, ppm_new, ppm_read, ppm_append, ("ppm " + std::to_string(bits)).c_str());
    }
    Current_Options.Option_Flags |= HF_GRAY_16;
    Expect_Continued_Equals_Straight(dir_, ppm_new, ppm_read, ppm_append, "pgm");
}

TEST_F(Output_Files, TargaReadBack) {
    const std::vector<Row> rows = Test_Rows(10, 4);
    const std::string path = dir_.file("r.tga");
    Current_Options.Output_File_Type = 'c';
    Current_Options.Option_Flags |= OUTPUT_ALPHA;
    Current_Options.Start_Row = 7;
    Write_Rows([&] { return new vyr::Targa_Image(path.c_str(), 10, 4, vyr::IMAGE_NEW_FILE, 7); }, rows, 0, 4);

    // 32 bits switch the alpha option on, the header's type sets the letter,
    // the header's y origin the row.
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA);
    Current_Options.Output_File_Type = 't';
    // The options now differ from those the file was written with, so the values expected below
    // can only come from its header.
    Current_Options.Start_Row = 0;
    {
        vyr::Targa_Image back(path.c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0);
        ASSERT_TRUE(back.Valid);
        EXPECT_TRUE(Current_Options.Option_Flags & OUTPUT_ALPHA);
        EXPECT_EQ(Current_Options.Output_File_Type, 'c');
        Row row(11);
        ASSERT_EQ(back.Read_Line(row.data()), 1);
        // The file starts at row 7, so after one row the next is 8.
        EXPECT_EQ(back.Line(), 8);
        // The writer cuts down, and k / 255.0f * 255 may land just below k, so the expected value
        // goes through the same floor.
        EXPECT_FLOAT_EQ(row[3].Red, std::floor(rows[0][3].Red * 255) / 255);
        // Alpha stores 1 - transmit in steps of 1/255: 0.25 is kept as 191, which is 0.749 and not
        // 0.75. Hence a tolerance of one step.
        EXPECT_NEAR(row[3].Transmit, rows[0][3].Transmit, 1.0 / 255 + 1e-6);
    }
    // Cut inside the third row: -1 there.
    const std::string bytes = dir_.read("r.tga");
    // A packet here has at least five bytes, one of count and four of pixel, so the cut only
    // touches the last row. Three rows read well and the fourth gives -1.
    dir_.write("cut.tga", bytes.substr(0, bytes.size() - 5));
    {
        vyr::Targa_Image back(dir_.file("cut.tga").c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0);
        Row row(11);
        EXPECT_EQ(back.Read_Line(row.data()), 1);
        EXPECT_EQ(back.Read_Line(row.data()), 1);
        EXPECT_EQ(back.Read_Line(row.data()), 1);
        EXPECT_EQ(back.Read_Line(row.data()), -1);
    }
    // A width of 11 against the header's 10 is fatal, whereas a wrong type or a missing file only
    // leaves Valid false.
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { vyr::Targa_Image(path.c_str(), 11, 4, vyr::IMAGE_READ_BACK, 0); }),
                          "Targa file dimensions do not match render resolution."));
    dir_.write("type3.tga", bytes.substr(0, 2) + '\x03' + bytes.substr(3));
    EXPECT_FALSE(vyr::Targa_Image(dir_.file("type3.tga").c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0).Valid);
    EXPECT_FALSE(vyr::Targa_Image(dir_.file("none.tga").c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0).Valid);
    Current_Options.Option_Flags |= TO_STDOUT;
    EXPECT_FALSE(vyr::Targa_Image(path.c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0).Valid);
    EXPECT_FALSE(vyr::PPM_Image(path.c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0).Valid);
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(TO_STDOUT);
    // TO_STDOUT is off again, so this object is invalid because its file is missing. Writing to it
    // is fatal, so callers have to look at Valid first.
    vyr::Targa_Image invalid(dir_.file("none.tga").c_str(), 10, 4, vyr::IMAGE_READ_BACK, 0);
    Row row(11);
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { invalid.Write_Line(row.data()); }),
                          "Cannot access output image file."));
}

TEST_F(Output_Files, PPMHeadersAndSamples) {
    const std::string path = dir_.file("p.ppm");
    Row white(641, Pixel_Of(1, 1, 1));
    Write_Rows([&] { return new vyr::PPM_Image(path.c_str(), 640, 480, vyr::IMAGE_NEW_FILE, 0); },
               std::vector<Row>(480, white), 0, 480);
    std::string bytes = Bytes("p.ppm");
    // 640 * 480 * 3 = 921600 sample bytes and 15 of header.
    EXPECT_EQ(bytes.size(), 921615u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n640 480\n255\n");
    EXPECT_EQ(static_cast<unsigned char>(bytes[15]), 0xFF);

    Current_Options.Bits_Per_Colour = 12;
    Write_Rows([&] { return new vyr::PPM_Image(path.c_str(), 1, 1, vyr::IMAGE_NEW_FILE, 0); },
               std::vector<Row>(1, Row{Pixel_Of(1, 0.5f, 0), Colour{}}), 0, 1);
    // Above 8 bits a sample takes two bytes, high one first: 0.5 * 4095 = 2047.5 is cut to 2047,
    // 07 FF.
    EXPECT_EQ(Hex(Bytes("p.ppm")), Hex("P6\n1 1\n4095\n") + " 0F FF 07 FF 00 00");

    Current_Options.Option_Flags |= HF_GRAY_16;
    Write_Rows([&] { return new vyr::PPM_Image(path.c_str(), 640, 480, vyr::IMAGE_NEW_FILE, 0); },
               std::vector<Row>(1, white), 0, 1);
    bytes = Bytes("p.ppm");
    // Bits_Per_Colour is still 12, yet grey has a maximum of 65535. The sample has its high byte
    // first, the reverse of the Targa order.
    EXPECT_EQ(bytes.substr(0, 17), "P5\n640 480\n65535\n");
    EXPECT_EQ(Hex(bytes.substr(17, 2)), "FF FE");

    // 5 bits: maxval 31, a full sample reads back as 1.0.
    Current_Options.Option_Flags &= ~static_cast<uint32_t>(HF_GRAY_16);
    Current_Options.Bits_Per_Colour = 5;
    Write_Rows([&] { return new vyr::PPM_Image(path.c_str(), 1, 1, vyr::IMAGE_NEW_FILE, 0); },
               std::vector<Row>(1, Row{Pixel_Of(1, 0, 0), Colour{}}), 0, 1);
    vyr::PPM_Image back(path.c_str(), 1, 1, vyr::IMAGE_READ_BACK, 0);
    ASSERT_TRUE(back.Valid);
    Row row(2);
    ASSERT_EQ(back.Read_Line(row.data()), 1);
    // Exact equality holds because the stored 31 is divided by the maximum 31.
    EXPECT_EQ(row[0].Red, 1.0f);
    EXPECT_EQ(back.Line(), 1);
    EXPECT_EQ(back.Read_Line(row.data()), 0);
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { vyr::PPM_Image(path.c_str(), 2, 1, vyr::IMAGE_READ_BACK, 0); }),
                          "PPM file dimensions do not match render resolution."));
}

// The markers of a JPEG file, in order, with the bytes of each segment.
std::vector<std::pair<int, std::string>> Markers(const std::string& jpeg) {
    std::vector<std::pair<int, std::string>> markers;
    // Starts after the two bytes of the start marker, which has no length field.
    size_t i = 2;
    while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
        const int marker = static_cast<unsigned char>(jpeg[i + 1]);
        const size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
        // The length counts its own two bytes: a value of 17 means 15 bytes of data, and the next
        // marker lies 2 + 17 bytes on.
        markers.emplace_back(marker, jpeg.substr(i + 4, length - 2));
        // Coded image data without a length follows the scan header, so the walk cannot go past
        // it.
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return markers;
}

TEST_F(Output_Files, JPEGFiles) {
    const std::string path = dir_.file("j.jpg");
    const std::vector<Row> rows = Test_Rows(100, 100);
    // For JPEG this option acts as the quality, as the quantiser checked below shows.
    Current_Options.Bits_Per_Colour = 90;
    {
        // An aborted render: 40 rows of 100.
        vyr::JPEG_Image image(path.c_str(), 100, 100, vyr::IMAGE_NEW_FILE);
        ASSERT_TRUE(image.Valid);
        EXPECT_EQ(image.Line(), -1);
        for (int y = 0; y < 40; y++) image.Write_Line(rows[y].data());
    }
    const std::string bytes = Bytes("j.jpg");
    bool baseline = false, adobe = false, rgb = false;
    int first_quantiser = -1;
    for (const auto& [marker, data] : Markers(bytes)) {
        if (marker == 0xC0) {
            baseline = true;
            // The frame header has six bytes before its components, three bytes each, so their
            // identifiers are at 6, 9 and 12. The letters R, G and B mean the samples are stored
            // without conversion to YCbCr.
            rgb = data.size() >= 15 && data[6] == 'R' && data[9] == 'G' && data[12] == 'B';
        }
        if (marker == 0xEE) adobe = data.compare(0, 5, "Adobe") == 0;
        // Byte 0 holds the precision and table number, so the first divisor is byte 1. The
        // standard table starts with 16, and quality 90 scales it by 20 percent: (16 * 20 + 50) /
        // 100 = 3.
        if (marker == 0xDB && first_quantiser < 0) first_quantiser = static_cast<unsigned char>(data[1]);
    }
    EXPECT_TRUE(baseline);
    EXPECT_TRUE(rgb);
    EXPECT_TRUE(adobe);
    EXPECT_EQ(first_quantiser, 3);
    EXPECT_EQ(Hex(bytes.substr(bytes.size() - 2)), "FF D9");
    {
        Report_Recorder reports;
        Read_Result r = Read_With(Read_JPEG_Image, path);
        ASSERT_TRUE(r.ok()) << r.fatal;
        EXPECT_EQ(r.picture->Width, 100);
        EXPECT_EQ(r.picture->Height, 100);
        // A file that merely stopped after 40 rows would bring the premature-end warning, so the
        // destructor must have supplied the other 60.
        EXPECT_TRUE(reports.Possible_Errors().empty());
        // The coding is lossy, so black is only expected to be near 0.
        EXPECT_LT(Pixel(r.picture.get(), 50, 99)[0], 8);  // padded black
    }

    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { vyr::JPEG_Image(path.c_str(), 100, 100, vyr::IMAGE_READ_BACK); }),
                          "Cannot do partial reading of JPEG images."));
    EXPECT_TRUE(Ends_With(vyr_test::Fatal_Text_Of([&] { vyr::JPEG_Image(path.c_str(), 100, 100, vyr::IMAGE_APPEND); }),
                          "Cannot continue from partial rendered JPEG images."));
    // A file that cannot be opened is not fatal at this point, unlike the two refused modes above.
    vyr::JPEG_Image unopened(dir_.file("no/such/dir.jpg").c_str(), 10, 10, vyr::IMAGE_NEW_FILE);
    EXPECT_FALSE(unopened.Valid);
}

TEST_F(Output_Files, JPEGWriteFailureIsFatal) {
    Report_Recorder reports;
    const std::vector<Row> rows = Test_Rows(300, 300);
    const std::string fatal = vyr_test::Fatal_Text_Of([&] {
        // This device can be opened but fails every write for lack of space, so Valid is true and
        // the error comes up only when data is written out.
        vyr::JPEG_Image image("/dev/full", 300, 300, vyr::IMAGE_NEW_FILE);
        // A failed ASSERT leaves only the lambda, which must therefore return nothing; the checks
        // after it still run.
        ASSERT_TRUE(image.Valid);
        for (const Row& row : rows) image.Write_Line(row.data());
    });
    EXPECT_TRUE(Ends_With(fatal, "Cannot write JPEG output data to /dev/full.")) << fatal;
    EXPECT_EQ(reports.Count_Of(reports.Possible_Errors(), "jpeglib: "), 1);
}

}  // namespace
