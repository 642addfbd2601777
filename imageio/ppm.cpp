// PPM files: the picture reader for P3 (text) and P6 (raw) pixmaps, and the
// header and number readers the PGM reader shares. No globals.
#include "imageio/ppm.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/userio.h"

namespace {

constexpr Picture_Blocks PPM_BLOCKS = {nullptr, "PPM image", "PPM image line"};
constexpr int HEADER_LINE = 1024;
constexpr int MAX_DIGITS = 49;

[[noreturn]] void Raw_Data_Error() { Error("Cannot read data from PPM image."); }

unsigned Raw_Sample(FILE* file, bool two_bytes) {
    const int high = std::fgetc(file);
    if (high == EOF) Raw_Data_Error();
    if (!two_bytes) return static_cast<unsigned>(high);
    const int low = std::fgetc(file);
    if (low == EOF) Raw_Data_Error();
    return (static_cast<unsigned>(high) << 8) | static_cast<unsigned>(low);
}

unsigned Text_Sample(vyr_base::IStream* stream) {
    const int value = Read_ASCII_Decimal(stream);
    if (value < 0) Error("Cannot read image data from PPM image.");
    return static_cast<unsigned>(value);
}

}  // namespace

int Read_ASCII_Decimal(vyr_base::IStream* stream) {
    FILE* file = stream->File();
    int c;
    do {
        c = file != nullptr ? std::fgetc(file) : EOF;
    } while (c != EOF && std::isspace(c));
    if (c == EOF || !std::isdigit(c)) return -1;

    // Values too large for an int are held at INT_MAX.
    long long value = 0;
    int digits = 0;
    for (;;) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) value = INT_MAX;
        if (++digits == MAX_DIGITS) {
            std::fgetc(file);
            break;
        }
        c = std::fgetc(file);
        if (c != EOF && std::isspace(c)) break;
        if (c == EOF || !std::isdigit(c)) return -1;
    }
    return static_cast<int>(value);
}

bool Read_PNM_Header_Line(vyr_base::IStream* stream, char* line, int size) {
    FILE* file = stream->File();
    if (file == nullptr) return false;
    for (;;) {
        int length = 0;
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            if (length + 1 < size) line[length++] = static_cast<char>(c);
        }
        if (length > 0 && line[length - 1] == '\r') length--;
        line[length] = '\0';
        if (char* comment = std::strchr(line, '#')) *comment = '\0';
        if (line[0] != '\0') return true;
        if (c == EOF) return false;
    }
}

void Read_PPM_Image(Image* picture, const char* name) {
    std::unique_ptr<vyr_base::IStream> stream(Locate_File(name, FT_PPM, nullptr, true));
    if (stream == nullptr || stream->File() == nullptr) Error("Cannot open PPM image %s.", name);
    FILE* file = stream->File();
    Picture_Guard guard(picture);

    const int first = std::fgetc(file);
    const int type = std::fgetc(file);
    if (first == EOF || type == EOF) Error("Cannot read header of PPM image %s.", name);
    if (first != 'P') Error("File is not in PPM format.");
    if (type != '3' && type != '6') Error("File is not in PPM format (type %d).", type);

    char line[HEADER_LINE];
    int width, height, maxval;
    if (!Read_PNM_Header_Line(stream.get(), line, HEADER_LINE) ||
        std::sscanf(line, "%d %d", &width, &height) != 2) {
        Error("Cannot read width and height from PPM image.");
    }
    if (width <= 0 || height <= 0) Error("Invalid width or height read from PPM image.");
    if (!Read_PNM_Header_Line(stream.get(), line, HEADER_LINE) ||
        std::sscanf(line, "%d", &maxval) != 1) {
        Error("Cannot read color depth from PPM image.");
    }
    if (maxval < 1 || maxval > 65535) Error("Unsupported number of colors (%d) in PPM image.", maxval);

    Set_Picture_Size(picture, width, height);
    const bool deep = maxval > 255;
    const bool text = type == '3';
    const unsigned full = deep ? 65535u : 255u;
    const unsigned divisor = static_cast<unsigned>(maxval);
    if (deep) {
        picture->Image_Flags |= IMAGE_16BIT;
        New_RGB16_Table(picture, PPM_BLOCKS);
    } else {
        New_RGB_Table(picture, PPM_BLOCKS);
    }
    for (int y = 0; y < height; y++) {
        Image_Line* line8 = nullptr;
        Image16_Line* line16 = nullptr;
        if (deep) {
            line16 = &picture->Data.RGB16_Lines[y];
            Fill_RGB16_Line(line16, picture, false, PPM_BLOCKS);
        } else {
            line8 = &picture->Data.RGB_Lines[y];
            Fill_RGB_Line(line8, picture, false, PPM_BLOCKS);
        }
        for (int x = 0; x < width; x++) {
            unsigned sample[3];
            for (unsigned& s : sample) {
                const unsigned v = text ? Text_Sample(stream.get()) : Raw_Sample(file, deep);
                s = (v * full) / divisor;
            }
            if (deep) {
                line16->Red[x] = static_cast<uint16_t>(sample[0]);
                line16->Green[x] = static_cast<uint16_t>(sample[1]);
                line16->Blue[x] = static_cast<uint16_t>(sample[2]);
            } else {
                line8->Red[x] = static_cast<unsigned char>(sample[0]);
                line8->Green[x] = static_cast<unsigned char>(sample[1]);
                line8->Blue[x] = static_cast<unsigned char>(sample[2]);
            }
        }
    }
    guard.Keep();
}
