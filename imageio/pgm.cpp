// PGM files: the picture reader for P2 (text) and P5 (raw) grey maps, on
// the header and number readers of imageio/ppm.h. No globals.
#include "imageio/pgm.h"

#include <cstdio>
#include <memory>

#include "imageio/picture_rows.h"
#include "imageio/ppm.h"
#include "shell/file_locate.h"
#include "shell/userio.h"

namespace {

// Turns a P2 or P5 stream into a colour-mapped picture for maxval up to 255, or into 16-bit grey
// rows above that. The magic, the header numbers and the file's remaining length are checked
// before any block of the picture is allocated. Each row is then attached to the picture before it
// is filled, so that the guard can reach and free it when a later sample fails.
constexpr Picture_Blocks PGM_BLOCKS = {"PGM image color map", "PGM image", "PGM image line"};

}  // namespace

void Read_PGM_Image(Image* picture, const char* name) {
    std::unique_ptr<vyr_base::IStream> stream(Locate_File(name, FT_PGM, nullptr, true));
    if (stream == nullptr || stream->File() == nullptr) Error("Cannot open PGM image %s.", name);
    FILE* file = stream->File();
    // From here on every Error leaves through the guard, which clears whatever has been attached
    // so far.
    Picture_Guard guard(picture);

    const int first = std::fgetc(file);
    const int type = std::fgetc(file);
    if (first == EOF || type == EOF) Error("Cannot read header of PGM image %s.", name);
    if (first != 'P' || (type != '2' && type != '5')) Error("File is not in PGM format.");

    int width, height, maxval;
    if (!Read_PNM_Header_Number(stream.get(), width) || !Read_PNM_Header_Number(stream.get(), height))
        Error("Cannot read width and height from PGM image.");
    if (width <= 0 || height <= 0) Error("Invalid width or height read from PGM image.");
    if (!Read_PNM_Header_Number(stream.get(), maxval)) Error("Cannot read color depth from PGM image.");
    if (maxval < 1 || maxval > 65535) Error("Unsupported number of colors (%d) in PGM image.", maxval);

    // This settles both the row layout in memory and the raw sample width: maxval 255 takes one
    // byte per sample, 256 takes two.
    const bool deep = maxval > 255;
    const bool text = type == '2';
    const char* data_error = text ? "Cannot read image data from PGM image." : "Cannot read data from PGM image.";
    // Each row is made before its samples are read: every sample takes a
    // byte of the file at least (two when deep and raw).
    const double samples = static_cast<double>(width) * height;
    // A raw 100 by 50 map with maxval 1000 needs 10000 bytes, while the text form is only held to
    // 5000.
    if (!Picture_Data_Can_Be_There(file, deep && !text ? 2 * samples : samples, 1))
        Error("%s", data_error);
    // The size goes in first because the row table takes its length from Height and each row from
    // Width.
    Set_Picture_Size(picture, width, height);
    if (deep) {
        picture->Image_Flags |= IMAGE_16BIT | IMAGE_GREY;
        New_Grey16_Table(picture, PGM_BLOCKS);
    } else {
        Image_Colour* map = New_Colour_Map(picture, maxval + 1, PGM_BLOCKS);
        // Levels are stretched to 0 to 255 with the fraction dropped: for maxval 100, level 50
        // becomes 12750 / 100 = 127.
        for (int i = 0; i <= maxval; i++) map[i] = Grey_Entry(static_cast<unsigned>(i * 255 / maxval));
        New_Index_Table(picture, PGM_BLOCKS);
    }
    for (int y = 0; y < height; y++) {
        void* row = New_Picture_Row(picture, deep ? 2 : 1, PGM_BLOCKS);
        if (deep) {
            picture->Data.Grey16_Lines[y] = static_cast<uint16_t*>(row);
        } else {
            picture->Data.Map_Lines[y] = static_cast<unsigned char*>(row);
        }
        for (int x = 0; x < width; x++) {
            int v;
            if (text) {
                v = Read_ASCII_Decimal(stream.get());
                if (v < 0) Error("%s", data_error);
            } else {
                const int high = std::fgetc(file);
                // The second byte is read only for a deep sample whose first byte arrived;
                // otherwise low is 0 and cannot trip the EOF test.
                const int low = deep && high != EOF ? std::fgetc(file) : 0;
                if (high == EOF || low == EOF) Error("%s", data_error);
                // The high byte comes first: 1 then 44 gives 256 + 44 = 300.
                v = deep ? (high << 8) | low : high;
            }
            if (deep) {
                picture->Data.Grey16_Lines[y][x] = static_cast<uint16_t>(v);
            } else {
                // The colour map has maxval + 1 entries.
                if (v > maxval) Error("%s", data_error);
                picture->Data.Map_Lines[y][x] = static_cast<unsigned char>(v);
            }
        }
    }
    guard.Keep();
}
