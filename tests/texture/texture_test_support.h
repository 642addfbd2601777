// Shared set-up of the texture tests: a frame's noise tables under chosen
// render options, a stack pattern of one kind that is destroyed with its
// owned parts, the engine's memory balance, a recorder of warnings, and
// pictures filled in memory the way the image readers fill them.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "support/test_support.h"
#include "texture/image.h"
#include "texture/noise.h"
#include "texture/pattern.h"

namespace texture_test {

// Builds the noise tables for a scene of the given language version and
// noise generator, and frees them (restoring the options) afterwards.
class Noise_Frame {
public:
    explicit Noise_Frame(int language_version = 360, int generator = 2)
        : saved_version_(Current_Options.Language_Version),
          saved_generator_(Current_Options.Noise_Generator) {
        Current_Options.Language_Version = language_version;
        Current_Options.Noise_Generator = generator;
        Initialize_Noise();
    }
    ~Noise_Frame() {
        Free_Noise_Tables();
        Current_Options.Language_Version = saved_version_;
        Current_Options.Noise_Generator = saved_generator_;
    }
    Noise_Frame(const Noise_Frame&) = delete;
    Noise_Frame& operator=(const Noise_Frame&) = delete;

private:
    int saved_version_;
    int saved_generator_;
};

// A pattern block of one kind with fresh fields.
struct Pattern_Of_Kind {
    TPattern pattern;
    explicit Pattern_Of_Kind(int kind) {
        Init_TPat_Fields(&pattern);
        pattern.Type = static_cast<unsigned short>(kind);
    }
    ~Pattern_Of_Kind() { Destroy_TPat_Fields(&pattern); }
    Pattern_Of_Kind(const Pattern_Of_Kind&) = delete;
    Pattern_Of_Kind& operator=(const Pattern_Of_Kind&) = delete;

    double at(double x, double y, double z) const {
        const Vector point = {x, y, z};
        return Evaluate_TPat(&pattern, &point, nullptr);
    }
};

inline void Set_Generator(TPattern& pattern, int generator) {
    pattern.Flags = static_cast<unsigned short>((pattern.Flags & ~NOISE_GENERATOR_MASK) |
                                                (generator << NOISE_GENERATOR_SHIFT));
}

// The fatal text of the statement as a render step reports it.
template <class F>
std::string Render_Fatal_Text(F&& statement) {
    Current_Stage = STAGE_RENDERING;
    return vyr_test::Fatal_Text_Of(statement);
}

// The engine allocator's bytes in use when made; Balanced() tells whether
// every block allocated since has been freed again.
class Memory_Mark {
public:
    Memory_Mark() : start_(mem_usage_current()) {}
    bool Balanced() const { return mem_usage_current() == start_; }
    int64_t Change() const {
        return static_cast<int64_t>(mem_usage_current()) - static_cast<int64_t>(start_);
    }

private:
    uint32_t start_;
};

// Records the text of every warning the engine sends while it lives. Opens
// the render and output contexts where they are closed (and closes those
// again), lets every warning through the filter, and restores the options.
class Warning_Recorder {
public:
    explicit Warning_Recorder(int language_version = 360)
        : saved_level_(Current_Options.Warning_Level),
          saved_version_(Current_Options.Language_Version) {
        Current_Options.Warning_Level = 10;
        Current_Options.Language_Version = language_version;
        if (Render_Context == nullptr) opened_render_ = VYRMS_Open_Context(&Render_Context) == 0;
        if (Output_Context == nullptr) opened_output_ = VYRMS_Open_Context(&Output_Context) == 0;
        VYRMS_Install_Receiver(Output_Context, Record, VYRMS_Code("Outp"), VYRMS_Code("Warn"),
                               this);
    }
    ~Warning_Recorder() {
        VYRMS_Remove_Receiver(Output_Context, VYRMS_Code("Outp"), VYRMS_Code("Warn"));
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
    Warning_Recorder(const Warning_Recorder&) = delete;
    Warning_Recorder& operator=(const Warning_Recorder&) = delete;

    const std::vector<std::string>& Texts() const { return texts_; }

private:
    static int32_t Record(VYRMSObject* message, VYRMSObject*, int32_t, void* data) {
        char text[2048];
        int32_t size = sizeof text;
        if (VYRMSObject_GetString(message, VYRMS_Code("ETxt"), text, &size) == 0) {
            static_cast<Warning_Recorder*>(data)->texts_.push_back(text);
        }
        return 0;
    }

    int saved_level_;
    int saved_version_;
    bool opened_render_ = false;
    bool opened_output_ = false;
    std::vector<std::string> texts_;
};

// Pictures --------------------------------------------------------------------
// Pixels are given row by row, row 0 (the top) first; every array comes from
// the engine allocator, so Destroy_Image frees the whole picture.

template <class T>
T* Engine_Array(int count) {
    return static_cast<T*>(VYR_MALLOC(count * static_cast<int>(sizeof(T)), "test picture"));
}

inline Image* Picture_Of_Size(int width, int height) {
    Image* image = Create_Image();
    image->File_Type = TGA_FILE;
    image->Width = width;
    image->Height = height;
    image->Repeat_Width = static_cast<float>(width);
    image->Repeat_Height = static_cast<float>(height);
    return image;
}

inline Image* Mapped_Picture(int width, int height, const std::vector<int>& indexes,
                             const std::vector<Image_Colour>& palette) {
    Image* image = Picture_Of_Size(width, height);
    image->Colour_Map_Size = static_cast<int16_t>(palette.size());
    image->Colour_Map = Engine_Array<Image_Colour>(static_cast<int>(palette.size()));
    for (size_t i = 0; i < palette.size(); i++) image->Colour_Map[i] = palette[i];
    image->Data.Map_Lines = Engine_Array<unsigned char*>(height);
    for (int y = 0; y < height; y++) {
        image->Data.Map_Lines[y] = Engine_Array<unsigned char>(width);
        for (int x = 0; x < width; x++) {
            image->Data.Map_Lines[y][x] = static_cast<unsigned char>(indexes[y * width + x]);
        }
    }
    return image;
}

// Each pixel is red, green, blue and transparency; with_transparency false
// leaves the transparency arrays absent.
inline Image* RGB_Picture(int width, int height, const std::vector<std::array<int, 4>>& pixels,
                          bool with_transparency) {
    Image* image = Picture_Of_Size(width, height);
    image->Data.RGB_Lines = Engine_Array<Image_Line>(height);
    for (int y = 0; y < height; y++) {
        Image_Line& line = image->Data.RGB_Lines[y];
        line.Red = Engine_Array<unsigned char>(width);
        line.Green = Engine_Array<unsigned char>(width);
        line.Blue = Engine_Array<unsigned char>(width);
        line.Transmit = with_transparency ? Engine_Array<unsigned char>(width) : nullptr;
        for (int x = 0; x < width; x++) {
            const std::array<int, 4>& p = pixels[y * width + x];
            line.Red[x] = static_cast<unsigned char>(p[0]);
            line.Green[x] = static_cast<unsigned char>(p[1]);
            line.Blue[x] = static_cast<unsigned char>(p[2]);
            if (with_transparency) line.Transmit[x] = static_cast<unsigned char>(p[3]);
        }
    }
    return image;
}

inline Image* RGB16_Picture(int width, int height, const std::vector<std::array<int, 4>>& pixels,
                            bool with_transparency) {
    Image* image = Picture_Of_Size(width, height);
    image->Image_Flags = IMAGE_16BIT;
    image->Data.RGB16_Lines = Engine_Array<Image16_Line>(height);
    for (int y = 0; y < height; y++) {
        Image16_Line& line = image->Data.RGB16_Lines[y];
        line.Red = Engine_Array<uint16_t>(width);
        line.Green = Engine_Array<uint16_t>(width);
        line.Blue = Engine_Array<uint16_t>(width);
        line.Transmit = with_transparency ? Engine_Array<uint16_t>(width) : nullptr;
        for (int x = 0; x < width; x++) {
            const std::array<int, 4>& p = pixels[y * width + x];
            line.Red[x] = static_cast<uint16_t>(p[0]);
            line.Green[x] = static_cast<uint16_t>(p[1]);
            line.Blue[x] = static_cast<uint16_t>(p[2]);
            if (with_transparency) line.Transmit[x] = static_cast<uint16_t>(p[3]);
        }
    }
    return image;
}

inline Image* Grey16_Picture(int width, int height, const std::vector<int>& greys) {
    Image* image = Picture_Of_Size(width, height);
    image->Image_Flags = IMAGE_16BIT | IMAGE_GREY;
    image->Data.Grey16_Lines = Engine_Array<uint16_t*>(height);
    for (int y = 0; y < height; y++) {
        image->Data.Grey16_Lines[y] = Engine_Array<uint16_t>(width);
        for (int x = 0; x < width; x++) {
            image->Data.Grey16_Lines[y][x] = static_cast<uint16_t>(greys[y * width + x]);
        }
    }
    return image;
}

}  // namespace texture_test
