// The blocks of a picture being read: allocation by layout, the check that
// a file can hold the picture it declares, and the clearing of a half-filled
// picture. No globals.
#include "imageio/picture_rows.h"

#include <cmath>
#include <sys/stat.h>

#include "shell/vyr_mem.h"

namespace {

// Allocates the blocks of a picture step by step and frees them again from any half-built state. A
// reader sets the size first, since tables are sized by Height and rows by Width, then attaches a
// colour map or sets the depth flags, then a row table, then rows. Tables start zeroed, so a null
// pointer marks a row not yet made, and Clear_Picture relies on that. It also works out the row
// layout from the colour map and the flags, so these must agree with the table that was attached.
template <class T>
T* New_Table(Image* picture, const Picture_Blocks& blocks) {
    return static_cast<T*>(VYR_CALLOC(picture->Height, static_cast<int>(sizeof(T)), blocks.row_table));
}

void Free_If_Made(void* block) {
    if (block != nullptr) VYR_FREE(block);
}

}  // namespace

// Pipes and other streams that are not regular files give -1, as does a failed fstat or ftell, so
// callers must treat a negative result as unknown and not as empty.
long long Picture_File_Bytes_Left(FILE* file) {
    struct stat status;
    if (file == nullptr || fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    const long position = std::ftell(file);
    if (position < 0) return -1;
    // A position at or past the end counts as 0 bytes left, never as a negative number, which
    // would read as unknown.
    return status.st_size > position ? static_cast<long long>(status.st_size) - position : 0;
}

bool Picture_Data_Can_Be_There(FILE* file, double units, double units_per_byte) {
    const long long left = Picture_File_Bytes_Left(file);
    // The need is rounded up to whole bytes: 1033 units at 1032 per byte need 2 bytes, so a file
    // with 1 left is refused.
    return left < 0 || std::ceil(units / units_per_byte) <= static_cast<double>(left);
}

void Set_Picture_Size(Image* picture, int width, int height) {
    picture->Width = width;
    picture->Height = height;
    picture->Repeat_Width = static_cast<float>(width);
    picture->Repeat_Height = static_cast<float>(height);
}

Image_Colour* New_Colour_Map(Image* picture, int count, const Picture_Blocks& blocks) {
    picture->Colour_Map = static_cast<Image_Colour*>(
        VYR_CALLOC(count, static_cast<int>(sizeof(Image_Colour)), blocks.colour_map));
    // The count is kept in 16 signed bits, so it must not exceed 32767.
    picture->Colour_Map_Size = static_cast<int16_t>(count);
    return picture->Colour_Map;
}

Image_Colour Grey_Entry(unsigned level) {
    const uint16_t v = static_cast<uint16_t>(level);
    return Image_Colour{v, v, v, 0, 0};
}

unsigned char** New_Index_Table(Image* picture, const Picture_Blocks& blocks) {
    picture->Data.Map_Lines = New_Table<unsigned char*>(picture, blocks);
    return picture->Data.Map_Lines;
}

Image_Line* New_RGB_Table(Image* picture, const Picture_Blocks& blocks) {
    picture->Data.RGB_Lines = New_Table<Image_Line>(picture, blocks);
    return picture->Data.RGB_Lines;
}

Image16_Line* New_RGB16_Table(Image* picture, const Picture_Blocks& blocks) {
    picture->Data.RGB16_Lines = New_Table<Image16_Line>(picture, blocks);
    return picture->Data.RGB16_Lines;
}

uint16_t** New_Grey16_Table(Image* picture, const Picture_Blocks& blocks) {
    picture->Data.Grey16_Lines = New_Table<uint16_t*>(picture, blocks);
    return picture->Data.Grey16_Lines;
}

void* New_Picture_Row(const Image* picture, int sample_bytes, const Picture_Blocks& blocks) {
    return VYR_CALLOC(picture->Width, sample_bytes, blocks.row);
}

// Each plane is attached as soon as it is made, so if a later allocation fails the earlier ones
// can still be freed. Without transmit the pointer keeps the null of the zeroed table.
void Fill_RGB_Line(Image_Line* line, const Image* picture, bool transmit,
                   const Picture_Blocks& blocks) {
    line->Red = static_cast<unsigned char*>(New_Picture_Row(picture, 1, blocks));
    line->Green = static_cast<unsigned char*>(New_Picture_Row(picture, 1, blocks));
    line->Blue = static_cast<unsigned char*>(New_Picture_Row(picture, 1, blocks));
    if (transmit) line->Transmit = static_cast<unsigned char*>(New_Picture_Row(picture, 1, blocks));
}

void Fill_RGB16_Line(Image16_Line* line, const Image* picture, bool transmit,
                     const Picture_Blocks& blocks) {
    line->Red = static_cast<uint16_t*>(New_Picture_Row(picture, 2, blocks));
    line->Green = static_cast<uint16_t*>(New_Picture_Row(picture, 2, blocks));
    line->Blue = static_cast<uint16_t*>(New_Picture_Row(picture, 2, blocks));
    if (transmit) line->Transmit = static_cast<uint16_t*>(New_Picture_Row(picture, 2, blocks));
}

// Safe to call at any stage of a read, and again on a cleared picture, because each pointer is
// tested before use and nulled after. The table is tested and freed through Map_Lines whatever its
// layout, which depends on the members of Data sharing storage.
void Clear_Picture(Image* picture) {
    if (picture->Data.Map_Lines != nullptr) {
        // The layout is read before anything is reset; a colour map takes precedence over the
        // depth flags.
        const bool mapped = picture->Colour_Map != nullptr;
        const bool deep = (picture->Image_Flags & IMAGE_16BIT) != 0;
        const bool grey = (picture->Image_Flags & IMAGE_GREY) != 0;
        for (int row = 0; row < picture->Height; row++) {
            if (mapped) {
                Free_If_Made(picture->Data.Map_Lines[row]);
            } else if (deep && grey) {
                Free_If_Made(picture->Data.Grey16_Lines[row]);
            } else if (deep) {
                Image16_Line& line = picture->Data.RGB16_Lines[row];
                Free_If_Made(line.Red);
                Free_If_Made(line.Green);
                Free_If_Made(line.Blue);
                Free_If_Made(line.Transmit);
            } else {
                Image_Line& line = picture->Data.RGB_Lines[row];
                Free_If_Made(line.Red);
                Free_If_Made(line.Green);
                Free_If_Made(line.Blue);
                Free_If_Made(line.Transmit);
            }
        }
        VYR_FREE(picture->Data.Map_Lines);
        picture->Data.Map_Lines = nullptr;
    }
    Free_If_Made(picture->Colour_Map);
    picture->Colour_Map = nullptr;
    picture->Colour_Map_Size = 0;
    // Only the layout flags are dropped; others, such as IMAGE_FILE_GAMMA, stay as they were.
    picture->Image_Flags &= ~(IMAGE_16BIT | IMAGE_GREY);
    // The size is zeroed last because the row loop above needs Height.
    Set_Picture_Size(picture, 0, 0);
}
