// GIF pictures: the signature, the screen descriptor, the colour map (the
// global one, or the image's own), extensions skipped, and the first image
// decoded row by row into a colour-mapped picture. Owns the reader's module
// state: GIF_Picture, GIF_Stream, GIF_Map_Size, GIF_Colour_Map,
// GIF_Row_Index and GIF_Decoder_Line.
#include "imageio/gif.h"

#include <cstdio>

#include "imageio/gifdecod.h"
#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

unsigned char* GIF_Decoder_Line = nullptr;

namespace {

constexpr Picture_Blocks GIF_BLOCKS = {"GIF color map", "GIF image", "GIF image line"};
// The picture record counts its colour-map entries in a signed 16-bit field.
constexpr int LARGEST_MAP = 32767;
constexpr int EXTENSION_BLOCK = '!';
constexpr int IMAGE_BLOCK = ',';
constexpr int LOCAL_MAP_FLAG = 0x80;
constexpr int INTERLACE_FLAG = 0x40;
constexpr int GLOBAL_MAP_FLAG = 0x80;
// The most pixels a byte of image data can give: a code has at least 3 bits
// and stands for at most 4096 pixels.
constexpr double MOST_PIXELS_PER_BYTE = 8.0 * 4096.0 / 3.0;

Image* GIF_Picture;
vyr_base::IStream* GIF_Stream;
int GIF_Map_Size;
Image_Colour* GIF_Colour_Map;
int GIF_Row_Index;

[[noreturn]] void Data_Error() { Error("Error reading data from GIF image."); }

int Read_Word() {
    const int low = Read_GIF_Byte();
    return low | (Read_GIF_Byte() << 8);
}

// Reads a colour map of 2^(bits + 1) entries; a map larger than the picture
// record can count is refused.
void Read_Colour_Map(int bits) {
    const int entries = 1 << (bits + 1);
    if (entries > LARGEST_MAP) Error("Error in GIF color map.");
    if (GIF_Colour_Map != nullptr) VYR_FREE(GIF_Colour_Map);
    GIF_Colour_Map = static_cast<Image_Colour*>(
        VYR_CALLOC(entries, static_cast<int>(sizeof(Image_Colour)), GIF_BLOCKS.colour_map));
    GIF_Map_Size = entries;
    for (int i = 0; i < entries; i++) {
        GIF_Colour_Map[i].Red = static_cast<uint16_t>(Read_GIF_Byte());
        GIF_Colour_Map[i].Green = static_cast<uint16_t>(Read_GIF_Byte());
        GIF_Colour_Map[i].Blue = static_cast<uint16_t>(Read_GIF_Byte());
    }
}

void Skip_Extension() {
    Read_GIF_Byte();  // label
    for (int size = Read_GIF_Byte(); size != 0; size = Read_GIF_Byte()) {
        for (int i = 0; i < size; i++) Read_GIF_Byte();
    }
}

void Read_Image() {
    Read_Word();  // left
    Read_Word();  // top
    const int width = Read_Word();
    const int height = Read_Word();
    const int packed = Read_GIF_Byte();
    if (packed & INTERLACE_FLAG) Error("Interlacing in GIF image unsupported.");
    if (width == 0 || height == 0) Data_Error();
    if (packed & LOCAL_MAP_FLAG) Read_Colour_Map(packed & 7);
    // Rows are made before decoding (data that ends early leaves them 0):
    // a size the rest of the file could never fill is no picture.
    if (!Picture_Data_Can_Be_There(GIF_Stream->File(), static_cast<double>(width) * height,
                                   MOST_PIXELS_PER_BYTE))
        Data_Error();

    Set_Picture_Size(GIF_Picture, width, height);
    GIF_Picture->Colour_Map = GIF_Colour_Map;
    GIF_Picture->Colour_Map_Size = static_cast<int16_t>(GIF_Map_Size);
    GIF_Colour_Map = nullptr;
    GIF_Row_Index = 0;
    unsigned char** rows = New_Index_Table(GIF_Picture, GIF_BLOCKS);
    for (int row = 0; row < height; row++) {
        rows[row] = static_cast<unsigned char*>(New_Picture_Row(GIF_Picture, 1, GIF_BLOCKS));
    }
    GIF_Decoder_Line = static_cast<unsigned char*>(VYR_CALLOC(width, 1, "GIF decoder line"));
    Decode_GIF_LZW(width);
    VYR_FREE(GIF_Decoder_Line);
    GIF_Decoder_Line = nullptr;
}

// Releases the module state on every way out of the reader.
struct Reader_State {
    ~Reader_State() {
        delete GIF_Stream;
        GIF_Stream = nullptr;
        if (GIF_Colour_Map != nullptr) VYR_FREE(GIF_Colour_Map);
        GIF_Colour_Map = nullptr;
        if (GIF_Decoder_Line != nullptr) VYR_FREE(GIF_Decoder_Line);
        GIF_Decoder_Line = nullptr;
        GIF_Picture = nullptr;
    }
};

}  // namespace

int Read_GIF_Byte() {
    const int byte = std::fgetc(GIF_Stream->File());
    if (byte == EOF) Data_Error();
    return byte;
}

int GIF_Output_Line(const unsigned char* pixels, int count) {
    if (GIF_Row_Index == GIF_Picture->Height) {
        Warning(0, "Extra data at end of GIF image.");
        return 0;
    }
    unsigned char* row = GIF_Picture->Data.Map_Lines[GIF_Row_Index];
    for (int x = 0; x < count; x++) {
        if (pixels[x] >= GIF_Picture->Colour_Map_Size) {
            Error("Error - GIF image map color out of range.");
        }
        row[x] = pixels[x];
    }
    GIF_Row_Index++;
    return 0;
}

void Read_GIF_Image(Image* picture, const char* name) {
    Reader_State state;
    Picture_Guard guard(picture);
    GIF_Picture = picture;
    GIF_Map_Size = 0;
    GIF_Stream = Locate_File(name, FT_GIF, nullptr, true);
    if (GIF_Stream == nullptr || GIF_Stream->File() == nullptr) Error("Error opening GIF image.");

    unsigned char header[13];
    for (unsigned char& byte : header) byte = static_cast<unsigned char>(Read_GIF_Byte());
    if (header[0] != 'G' || header[1] != 'I' || header[2] != 'F') Error("File is not in GIF format.");
    if (header[3] != '8' || (header[4] != '7' && header[4] != '9') || header[5] < 'A' ||
        header[5] > 'z') {
        Error("Unsupported GIF version %c%c%c.", header[3], header[4], header[5]);
    }
    const int packed = header[10];
    if ((packed & GLOBAL_MAP_FLAG) == 0) Error("Error in GIF color map.");
    // The low four bits give the global map's size.
    Read_Colour_Map(packed & 0x0F);

    for (;;) {
        const int block = Read_GIF_Byte();
        if (block == EXTENSION_BLOCK) {
            Skip_Extension();
        } else if (block == IMAGE_BLOCK) {
            Read_Image();
            break;
        } else {
            break;
        }
    }
    // A file without an image gives no usable picture.
    if (picture->Height == 0) Data_Error();
    guard.Keep();
}
