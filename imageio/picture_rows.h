// The blocks of a picture being read, shared by the picture readers: the
// size, the colour map and the rows of each layout, allocated with the
// reader's own descriptions, the check that a file can hold the picture it
// declares, and the guard that leaves the record empty (and
// frees what was attached) when a reader ends with a fatal error.
#pragma once
#include <cstdint>
#include <cstdio>

#include "texture/texture_types.h"

// Descriptions of a reader's blocks, quoted in the out-of-memory message.
struct Picture_Blocks {
    const char* colour_map;
    const char* row_table;
    const char* row;
};

// The bytes of the picture's file after the current position, or -1 when
// the stream has no length (it is no regular file).
long long Picture_File_Bytes_Left(FILE* file);
// Whether the rest of the file can hold the data of `units` of the picture
// (pixels, samples, bytes: as the reader counts them) when one byte of the
// file gives at most `units_per_byte` of them at the format's densest
// coding. A file whose declared size fails this cannot be the picture it
// says, and is refused before its rows are made; a stream without a length
// passes. The units are a double: products of sizes never overflow it, and
// a refusal needs no exact count.
bool Picture_Data_Can_Be_There(FILE* file, double units, double units_per_byte);

// Stores the size as integers and as the floats of the repeat size.
void Set_Picture_Size(Image* picture, int width, int height);

// A zeroed colour map of count entries, attached to the picture.
Image_Colour* New_Colour_Map(Image* picture, int count, const Picture_Blocks& blocks);
// A grey entry (filter and transmit 0).
Image_Colour Grey_Entry(unsigned level);

// Row tables of height entries, zeroed and attached; the rows themselves are
// added by the calls below as the reader reaches them.
unsigned char** New_Index_Table(Image* picture, const Picture_Blocks& blocks);
Image_Line* New_RGB_Table(Image* picture, const Picture_Blocks& blocks);
Image16_Line* New_RGB16_Table(Image* picture, const Picture_Blocks& blocks);
uint16_t** New_Grey16_Table(Image* picture, const Picture_Blocks& blocks);

// One zeroed row of width samples of the given byte size.
void* New_Picture_Row(const Image* picture, int sample_bytes, const Picture_Blocks& blocks);
// Red, green and blue rows, and a transmit row when asked for.
void Fill_RGB_Line(Image_Line* line, const Image* picture, bool transmit,
                   const Picture_Blocks& blocks);
void Fill_RGB16_Line(Image16_Line* line, const Image* picture, bool transmit,
                     const Picture_Blocks& blocks);

// Frees every block attached to the picture (rows not yet made are skipped)
// and leaves it without size, colour map or rows.
void Clear_Picture(Image* picture);

// Clears the picture on every way out of a reader unless Keep was called.
class Picture_Guard {
public:
    explicit Picture_Guard(Image* picture) : picture_(picture) {}
    ~Picture_Guard() {
        if (picture_ != nullptr) Clear_Picture(picture_);
    }
    Picture_Guard(const Picture_Guard&) = delete;
    Picture_Guard& operator=(const Picture_Guard&) = delete;
    void Keep() { picture_ = nullptr; }

private:
    Image* picture_;
};
