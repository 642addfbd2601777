// Targa files: the picture reader (header, identification field, colour
// map, plain and run-length rows stored top or bottom first) and the
// conversion of stored pixels. No globals.
#include "imageio/targa.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

constexpr Picture_Blocks TGA_BLOCKS = {"TGA color map", "TGA image", "TGA image line"};
constexpr int HEADER_BYTES = 18;
constexpr int TOP_FIRST = 0x20;
constexpr int RUN_PACKET = 0x80;
constexpr int MAX_PIXEL_BYTES = 4;
// The picture record counts colour-map entries in a signed 16-bit field.
constexpr int LARGEST_MAP = 32767;

// Walks the picture rows in file order and stores converted pixels.
class Row_Writer {
public:
    Row_Writer(Image* picture, bool top_first, int pixel_bytes)
        : picture_(picture),
          mapped_(picture->Colour_Map != nullptr),
          transmit_(pixel_bytes == 4),
          pixel_bytes_(pixel_bytes),
          step_(top_first ? 1 : -1),
          row_(top_first ? 0 : picture->Height - 1) {
        Start_Row();
    }

    bool Done() const { return rows_done_ == picture_->Height; }

    // Stores one pixel as it stands in the file; false once every row is full.
    void Put(const unsigned char* bytes) {
        if (mapped_) {
            // An index past the map would have no colour.
            if (bytes[0] >= picture_->Colour_Map_Size) Error("Cannot read data from TGA image.");
            picture_->Data.Map_Lines[row_][column_] = bytes[0];
        } else {
            Targa_Colour colour;
            Convert_Targa_Colour(&colour, pixel_bytes_, bytes);
            Image_Line& line = picture_->Data.RGB_Lines[row_];
            line.Red[column_] = static_cast<unsigned char>(colour.Red);
            line.Green[column_] = static_cast<unsigned char>(colour.Green);
            line.Blue[column_] = static_cast<unsigned char>(colour.Blue);
            if (transmit_) line.Transmit[column_] = static_cast<unsigned char>(colour.Transmit);
        }
        if (++column_ == picture_->Width) {
            column_ = 0;
            row_ += step_;
            if (++rows_done_ < picture_->Height) Start_Row();
        }
    }

private:
    void Start_Row() {
        if (mapped_) {
            picture_->Data.Map_Lines[row_] =
                static_cast<unsigned char*>(New_Picture_Row(picture_, 1, TGA_BLOCKS));
        } else {
            Fill_RGB_Line(&picture_->Data.RGB_Lines[row_], picture_, transmit_, TGA_BLOCKS);
        }
    }

    Image* picture_;
    bool mapped_;
    bool transmit_;
    int pixel_bytes_;
    int step_;
    int row_;
    int column_ = 0;
    int rows_done_ = 0;
};

bool Read_Bytes(FILE* file, unsigned char* bytes, int count) {
    return std::fread(bytes, 1, static_cast<size_t>(count), file) == static_cast<size_t>(count);
}

void Read_Plain_Rows(FILE* file, Row_Writer& rows, const Image* picture, int pixel_bytes) {
    std::vector<unsigned char> row(static_cast<size_t>(picture->Width) * pixel_bytes);
    while (!rows.Done()) {
        if (!Read_Bytes(file, row.data(), static_cast<int>(row.size()))) {
            Error("Cannot read data from TGA image.");
        }
        for (int x = 0; x < picture->Width; x++) rows.Put(&row[static_cast<size_t>(x) * pixel_bytes]);
    }
}

// Packets until every row is full; a packet may run on into the next row,
// and pixels beyond the last row are dropped.
void Read_Packed_Rows(FILE* file, Row_Writer& rows, int pixel_bytes) {
    unsigned char pixel[MAX_PIXEL_BYTES];
    while (!rows.Done()) {
        const int header = std::fgetc(file);
        if (header == EOF) Error("Cannot read data from TGA image.");
        const int count = (header & 0x7F) + 1;
        if (header & RUN_PACKET) {
            if (!Read_Bytes(file, pixel, pixel_bytes)) Error("Cannot read data from TGA image.");
            for (int i = 0; i < count && !rows.Done(); i++) rows.Put(pixel);
        } else {
            for (int i = 0; i < count && !rows.Done(); i++) {
                if (!Read_Bytes(file, pixel, pixel_bytes)) Error("Cannot reading data from TGA image.");
                rows.Put(pixel);
            }
        }
    }
}

}  // namespace

void Convert_Targa_Colour(Targa_Colour* entry, int byte_count, const unsigned char* bytes) {
    entry->Filter = 0;
    entry->Transmit = 0;
    switch (byte_count) {
        case 1:
            entry->Red = entry->Green = entry->Blue = bytes[0];
            break;
        case 2: {
            const unsigned lo = bytes[0], hi = bytes[1];
            entry->Red = static_cast<uint16_t>((hi & 0x7C) << 1);
            entry->Green = static_cast<uint16_t>((((hi & 3) << 3) | (lo >> 5)) << 3);
            entry->Blue = static_cast<uint16_t>((lo & 0x1F) << 3);
            entry->Transmit = (hi & 0x80) ? 0 : 255;
            break;
        }
        case 3:
        case 4:
            entry->Red = bytes[2];
            entry->Green = bytes[1];
            entry->Blue = bytes[0];
            if (byte_count == 4) entry->Transmit = static_cast<uint16_t>(255 - bytes[3]);
            break;
        default:
            Error("Bad pixelsize in TGA color.");
    }
}

void Read_Targa_Image(Image* picture, const char* name) {
    std::unique_ptr<vyr_base::IStream> stream(Locate_File(name, FT_TGA, nullptr, true));
    if (stream == nullptr || stream->File() == nullptr) Error("Cannot open TGA image.");
    FILE* file = stream->File();
    Picture_Guard guard(picture);

    unsigned char header[HEADER_BYTES];
    if (!Read_Bytes(file, header, HEADER_BYTES)) Error("Cannot reading header of TGA image.");
    const int id_length = header[0];
    const int image_type = header[2];
    const int map_length = header[5] | (header[6] << 8);
    const int entry_bytes = header[7] / 8;
    const int width = header[12] | (header[13] << 8);
    const int height = header[14] | (header[15] << 8);
    const int pixel_bytes = header[16] / 8;
    const bool top_first = (header[17] & TOP_FIRST) != 0;

    bool packed;
    if (image_type >= 1 && image_type <= 3) {
        packed = false;
    } else if (image_type >= 9 && image_type <= 11) {
        packed = true;
    } else {
        Error("Unsupported file type %d in TGA image.", image_type);
    }
    unsigned char id_field[256];
    if (!Read_Bytes(file, id_field, id_length)) Error("Cannot read header from TGA image.");
    // Lookups divide by the size: an empty picture is no picture.
    if (width == 0 || height == 0) Error("Cannot read header from TGA image.");
    Set_Picture_Size(picture, width, height);

    if (map_length != 0) {
        if (pixel_bytes != 1) {
            Error("Unsupported color map bit depth (%d bpp) in TGA image.", pixel_bytes * 8);
        }
        const int kept = map_length < LARGEST_MAP ? map_length : LARGEST_MAP;
        Targa_Colour* map = New_Colour_Map(picture, kept, TGA_BLOCKS);
        unsigned char bytes[32];
        for (int i = 0; i < map_length; i++) {
            if (!Read_Bytes(file, bytes, entry_bytes)) Error("Cannot read color map from TGA image.");
            Targa_Colour entry;
            Convert_Targa_Colour(&entry, entry_bytes, bytes);
            if (i < kept) map[i] = entry;
        }
        New_Index_Table(picture, TGA_BLOCKS);
    } else {
        // Known before the first pixel: no other size converts.
        if (pixel_bytes < 1 || pixel_bytes > MAX_PIXEL_BYTES) Error("Bad pixelsize in TGA color.");
        New_RGB_Table(picture, TGA_BLOCKS);
    }

    Row_Writer rows(picture, top_first, pixel_bytes);
    if (packed) {
        Read_Packed_Rows(file, rows, pixel_bytes);
    } else {
        Read_Plain_Rows(file, rows, picture, pixel_bytes);
    }
    guard.Keep();
}
