// Shared set-up of the picture reader tests: fixture paths, reading a
// picture under the engine's fatal-error return, the colours of any picture
// layout, an independent reader of the netpbm files kept as expected
// pictures, and a recorder of warnings and possible errors.
#pragma once
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "support/test_support.h"
#include "texture/image.h"

namespace picture_test {

inline std::string Fixture(const std::string& name) {
    return std::string(VYR_SOURCE_DIR) + "/tests/imageio/fixtures/" + name;
}
inline std::string Test_Data(const std::string& name) { return std::string(VYR_TEST_DATA) + "/" + name; }

struct Picture_Deleter {
    void operator()(Image* image) const { Destroy_Image(image); }
};
using Picture = std::unique_ptr<Image, Picture_Deleter>;

// A picture read by the reader, with the fatal text it ended with (or
// "(no fatal error)"). A failed reader must leave the record empty.
struct Read_Result {
    Picture picture;
    std::string fatal;
    bool ok() const { return fatal == "(no fatal error)"; }
};

template <class Reader>
Read_Result Read_With(Reader reader, const std::string& path) {
    Read_Result result{Picture(Create_Image()), ""};
    Current_Stage = STAGE_PARSE;
    Image* image = result.picture.get();
    result.fatal = vyr_test::Fatal_Text_Of([&] { reader(image, path.c_str()); });
    if (!result.ok()) {
        EXPECT_EQ(image->Width, 0) << path;
        EXPECT_EQ(image->Height, 0) << path;
        EXPECT_EQ(image->Data.Map_Lines, nullptr) << path;
        EXPECT_EQ(image->Colour_Map, nullptr) << path;
    }
    return result;
}

// The fatal text names the stage; the tests compare what follows it.
inline bool Ends_With(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Red, green, blue and transmit of a pixel on the 0 to 255 scale of 8-bit
// pictures (16-bit samples keep their 16 bits).
inline std::array<int, 4> Pixel(const Image* image, int x, int y) {
    if (image->Colour_Map != nullptr) {
        const Image_Colour& c = image->Colour_Map[image->Data.Map_Lines[y][x]];
        return {c.Red, c.Green, c.Blue, c.Transmit};
    }
    if (image->Image_Flags & IMAGE_16BIT) {
        if (image->Image_Flags & IMAGE_GREY) {
            const int g = image->Data.Grey16_Lines[y][x];
            return {g, g, g, 0};
        }
        const Image16_Line& l = image->Data.RGB16_Lines[y];
        return {l.Red[x], l.Green[x], l.Blue[x], l.Transmit ? l.Transmit[x] : 0};
    }
    const Image_Line& l = image->Data.RGB_Lines[y];
    return {l.Red[x], l.Green[x], l.Blue[x], l.Transmit ? l.Transmit[x] : 0};
}

// A JPEG file written by libjpeg itself: rows of width x components
// samples, sample(x, y, c) each, in one scan or (progressive) several.
template <class Sample>
void Write_Libjpeg_File(const std::string& path, int width, int height, int components, J_COLOR_SPACE space,
                        bool progressive, Sample sample) {
    jpeg_compress_struct c;
    jpeg_error_mgr error;
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    jpeg_stdio_dest(&c, file);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = space;
    jpeg_set_defaults(&c);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * components);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            for (int k = 0; k < components; k++) row[static_cast<size_t>(x) * components + k] = sample(x, y, k);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(file);
}

// A P6 file of maxval 255, read here without the readers under test.
struct Netpbm_Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline Netpbm_Picture Read_Netpbm(const std::string& path) {
    const std::string data = vyr_test::read_file(path);
    Netpbm_Picture p;
    int maxval = 0, used = 0;
    EXPECT_EQ(std::sscanf(data.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &used), 3) << path;
    EXPECT_EQ(maxval, 255) << path;
    p.rgb.assign(data.begin() + used + 1, data.end());
    EXPECT_EQ(p.rgb.size(), static_cast<size_t>(p.width) * p.height * 3) << path;
    return p;
}

// Every pixel of the picture against the expected one.
inline void Expect_Same_Colours(const Image* image, const Netpbm_Picture& expected, const std::string& what) {
    ASSERT_EQ(image->Width, expected.width) << what;
    ASSERT_EQ(image->Height, expected.height) << what;
    int wrong = 0;
    for (int y = 0; y < expected.height; y++) {
        for (int x = 0; x < expected.width; x++) {
            const std::array<int, 4> got = Pixel(image, x, y);
            const std::array<int, 3> want = expected.at(x, y);
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (wrong++ < 3) ADD_FAILURE() << what << " pixel (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// Records the texts of warnings ("Warn") and possible errors ("ErrW") while it
// lives, with every warning let through.
class Report_Recorder {
public:
    Report_Recorder()
        : saved_level_(Current_Options.Warning_Level), saved_version_(Current_Options.Language_Version) {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = 360;
        if (Render_Context == nullptr) opened_render_ = VYRMS_Open_Context(&Render_Context) == 0;
        if (Output_Context == nullptr) opened_output_ = VYRMS_Open_Context(&Output_Context) == 0;
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("Warn"), &warnings_);
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("ErrW"), &errors_);
    }
    ~Report_Recorder() {
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Warn"));
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("ErrW"));
        if (opened_output_) {
            VYRMS_Close_Context(Output_Context);
            Output_Context = nullptr;
        }
        if (opened_render_) {
            VYRMS_Close_Context(Render_Context);
            Render_Context = nullptr;
        }
        Current_Options.Warning_Level = saved_level_;
        Current_Options.Language_Version = saved_version_;
    }
    Report_Recorder(const Report_Recorder&) = delete;
    Report_Recorder& operator=(const Report_Recorder&) = delete;

    const std::vector<std::string>& Warnings() const { return warnings_; }
    const std::vector<std::string>& Possible_Errors() const { return errors_; }
    int Count_Of(const std::vector<std::string>& texts, const std::string& part) const {
        int n = 0;
        for (const std::string& t : texts) n += t.find(part) != std::string::npos;
        return n;
    }

private:
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[2048];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0) {
            static_cast<std::vector<std::string>*>(data)->push_back(text);
        }
        return 0;
    }

    int saved_level_;
    int saved_version_;
    bool opened_render_ = false;
    bool opened_output_ = false;
    std::vector<std::string> warnings_;
    std::vector<std::string> errors_;
};

}  // namespace picture_test

namespace picture_test {

// Every picture test needs the platform object through which files open,
// and checks that the engine's blocks are balanced once the picture is gone.
class Picture_Test : public ::testing::Test {
protected:
    void SetUp() override { start_ = mem_usage_current(); }
    void TearDown() override { EXPECT_EQ(mem_usage_current(), start_) << "engine blocks left"; }
    vyr_base::DefaultPlatformBase platform_;
    uint32_t start_ = 0;
};

}  // namespace picture_test

namespace picture_test {

// A PNG decoded to 8-bit RGBA by libpng's simplified interface, as the
// independent decoder of reference pictures.
struct RGBA_Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    std::array<int, 4> at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

inline RGBA_Picture Decode_PNG_Reference(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    RGBA_Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return p;
    }
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
    }
    return p;
}

}  // namespace picture_test
