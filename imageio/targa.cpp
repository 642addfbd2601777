// Targa files: the output class (header, plain and run-length rows, read-
// back), the picture reader (header, identification field, colour map, plain
// and run-length rows stored top or bottom first) and the conversion of
// stored pixels. No globals.
#include "imageio/targa.h"

#include <cmath>
#include <exception>
#include <cstdio>
#include <memory>
#include <vector>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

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

    // Stores one pixel as it stands in the file at the next place.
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

// Output files ----------------------------------------------------------------

namespace {

constexpr int TARGA_PLAIN = 2;
constexpr int TARGA_PACKED = 10;
constexpr int MAX_PACKET = 128;
constexpr int RESUMING_PROGRESS = 12;

bool Packed_Output() {
    return Current_Options.Output_File_Type == 'c' || Current_Options.Output_File_Type == 'C';
}

bool Plain_Output() {
    const char t = Current_Options.Output_File_Type;
    return t == 's' || t == 'S' || t == 't' || t == 'T';
}

bool Writes_Alpha() {
    // A 16-bit grey pixel carries no alpha byte, so the header does not
    // announce one.
    return (Current_Options.Option_Flags & OUTPUT_ALPHA) && !(Current_Options.Option_Flags & HF_GRAY_16);
}

// Pixels compare as they stand in the row; the filter is not written.
bool Same_Pixel(const Colour& a, const Colour& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Transmit == b.Transmit;
}

inline int Byte_Of(double component) { return static_cast<int>(std::floor(component * 255.0)) & 0xFF; }

}  // namespace

namespace vyr {

Targa_Image::Targa_Image(const char* name, int width, int height, int mode, int first_line)
    : Valid(0),
      File_Name(name),
      Mode(mode),
      Image_Width(width),
      Image_Height(height),
      Current_Line(first_line),
      In_Stream(nullptr),
      Out_Stream(nullptr),
      row_bytes_(nullptr),
      row_used_(0),
      read_pixel_bytes_(3) {
    const bool to_stdout = (Current_Options.Option_Flags & TO_STDOUT) != 0;
    if (mode == IMAGE_READ_BACK) {
        if (to_stdout) return;
        In_Stream = Open_Checked_Input(name, FT_TGA);
        if (In_Stream == nullptr || !Read_Header()) return;
        if (Image_Width != width || Image_Height != height) {
            // The object is never made: nothing else would close the file.
            delete In_Stream;
            In_Stream = nullptr;
            Error("Targa file dimensions do not match render resolution.");
        }
        Send_Progress("Resuming interrupted trace", RESUMING_PROGRESS);
        Valid = 1;
        return;
    }
    const bool append = mode == IMAGE_APPEND;
    Out_Stream = Open_Image_Output(name, FT_TGA, append);
    if (Out_Stream == nullptr) return;
    if (mode == IMAGE_NEW_FILE) Write_Header();
    // The longest row: a header per pixel pair and four bytes a pixel.
    row_bytes_ = static_cast<unsigned char*>(VYR_MALLOC(5 * width + 8, "TGA row buffer"));
    Valid = 1;
}

Targa_Image::~Targa_Image() noexcept(false) {
    delete In_Stream;
    if (row_bytes_ != nullptr) VYR_FREE(row_bytes_);
    // During unwinding from another fatal error the first one stands.
    if (!vyr_base::Finish_Output_Stream(Out_Stream) && std::uncaught_exceptions() == 0)
        Error("Cannot write TGA output data to %s.", File_Name);
}

void Targa_Image::Write_Header() {
    const bool alpha = Writes_Alpha();
    const int x = Current_Options.Start_Column, y = Current_Options.Start_Row;
    const unsigned char header[HEADER_BYTES] = {
        0, 0, static_cast<unsigned char>(Packed_Output() ? TARGA_PACKED : TARGA_PLAIN), 0, 0, 0, 0, 0,
        static_cast<unsigned char>(x & 0xFF), static_cast<unsigned char>((x >> 8) & 0xFF),
        static_cast<unsigned char>(y & 0xFF), static_cast<unsigned char>((y >> 8) & 0xFF),
        static_cast<unsigned char>(Image_Width & 0xFF), static_cast<unsigned char>((Image_Width >> 8) & 0xFF),
        static_cast<unsigned char>(Image_Height & 0xFF), static_cast<unsigned char>((Image_Height >> 8) & 0xFF),
        static_cast<unsigned char>(alpha ? 32 : 24), static_cast<unsigned char>(alpha ? 0x28 : 0x20)};
    // A failed byte leaves the stream failed; the first pixel reports it.
    Out_Stream->Write(header, HEADER_BYTES);
}

bool Targa_Image::Read_Header() {
    unsigned char header[HEADER_BYTES];
    In_Stream->Read(header, HEADER_BYTES);
    if (In_Stream->Failed()) return false;
    const int type = header[2];
    const int bits = header[16];
    if ((type != TARGA_PLAIN && type != TARGA_PACKED) || (bits != 24 && bits != 32)) return false;
    Current_Options.Output_File_Type = type == TARGA_PLAIN ? 't' : 'c';
    // The pixel size decides the alpha option both ways, except for 16-bit
    // grey, whose pixels never carry alpha: there the file cannot tell, and
    // the option stays as given, so that the appended rows are made as the
    // rows before them were.
    read_pixel_bytes_ = bits / 8;
    if (bits == 32) {
        Current_Options.Option_Flags |= OUTPUT_ALPHA;
    } else if (!(Current_Options.Option_Flags & HF_GRAY_16)) {
        Current_Options.Option_Flags &= ~static_cast<uint32_t>(OUTPUT_ALPHA);
    }
    Current_Options.Start_Column = header[8] | (header[9] << 8);
    Current_Options.Start_Row = header[10] | (header[11] << 8);
    Current_Line = Current_Options.Start_Row;
    Image_Width = header[12] | (header[13] << 8);
    Image_Height = header[14] | (header[15] << 8);
    return true;
}

void Targa_Image::Write_Targa_Pixel(double blue, double green, double red, double transmit) {
    unsigned char* p = row_bytes_ + row_used_;
    if (Current_Options.Option_Flags & HF_GRAY_16) {
        const unsigned v = static_cast<unsigned>(std::floor(((0.297 * red + 0.589 * green) + 0.114 * blue) * 65535.0));
        p[0] = 0;
        p[1] = static_cast<unsigned char>(v & 0xFF);
        p[2] = static_cast<unsigned char>((v >> 8) & 0xFF);
        row_used_ += 3;
        return;
    }
    p[0] = static_cast<unsigned char>(Byte_Of(blue));
    p[1] = static_cast<unsigned char>(Byte_Of(green));
    p[2] = static_cast<unsigned char>(Byte_Of(red));
    row_used_ += 3;
    if (Current_Options.Option_Flags & OUTPUT_ALPHA) {
        p[3] = static_cast<unsigned char>(Byte_Of(1.0 - transmit));
        row_used_++;
    }
}

void Targa_Image::Write_Packed_Row(const Colour* row) {
    const int w = Image_Width;
    auto put = [&](const Colour& c) { Write_Targa_Pixel(c.Blue, c.Green, c.Red, c.Transmit); };
    int s = 0;
    while (s < w) {
        if (s == w - 1) {
            row_bytes_[row_used_++] = 0;
            put(row[s]);
            s++;
        } else if (Same_Pixel(row[s + 1], row[s])) {
            int n = 2;
            while (s + n < w && n < MAX_PACKET && Same_Pixel(row[s + n], row[s])) n++;
            row_bytes_[row_used_++] = static_cast<unsigned char>(RUN_PACKET | (n - 1));
            put(row[s]);
            s += n;
        } else {
            // A raw packet ends before a pixel that equals its successor.
            int n = 2;
            while (s + n < w && n < MAX_PACKET) {
                if (Same_Pixel(row[s + n], row[s + n - 1])) {
                    n--;
                    break;
                }
                n++;
            }
            row_bytes_[row_used_++] = static_cast<unsigned char>(n - 1);
            for (int i = 0; i < n; i++) put(row[s + i]);
            s += n;
        }
    }
}

void Targa_Image::Write_Line(const Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    row_used_ = 0;
    if (Plain_Output()) {
        for (int x = 0; x < Image_Width; x++) Write_Targa_Pixel(row[x].Blue, row[x].Green, row[x].Red, row[x].Transmit);
    } else if (Packed_Output()) {
        Write_Packed_Row(row);
    }
    if (row_used_ > 0) Out_Stream->Write(row_bytes_, static_cast<size_t>(row_used_));
    // The row reaches the file now: a full disk fails this row, not a later
    // one, and the file keeps only whole rows.
    Out_Stream->Flush();
    if (Out_Stream->Failed()) {
        vyr_base::Finish_Output_Stream(Out_Stream);
        Error("Cannot write TGA output data to %s.", File_Name);
    }
}

int Targa_Image::Read_Line(Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    FILE* file = In_Stream->File();
    if (In_Stream->Failed() || file == nullptr) return 0;
    const int pixel_bytes = read_pixel_bytes_;
    const bool packed = Packed_Output();
    unsigned char pixel[MAX_PIXEL_BYTES];
    auto store = [&](int x) {
        row[x].Blue = pixel[0] / 255.0f;
        row[x].Green = pixel[1] / 255.0f;
        row[x].Red = pixel[2] / 255.0f;
        row[x].Transmit = pixel_bytes == 4 ? 1.0f - pixel[3] / 255.0f : 0.0f;
    };
    // The first byte of the row decides between the end of the file (0) and
    // a row cut short (-1).
    int first = std::fgetc(file);
    if (first == EOF) return 0;
    std::ungetc(first, file);
    int x = 0;
    while (x < Image_Width) {
        int count = 1;
        bool run = false;
        if (packed) {
            const int header = std::fgetc(file);
            if (header == EOF) return -1;
            count = (header & 0x7F) + 1;
            run = (header & RUN_PACKET) != 0;
            if (x + count > Image_Width) return -1;
        }
        for (int i = 0; i < count; i++) {
            if (i == 0 || !run) {
                if (!Read_Bytes(file, pixel, pixel_bytes)) return -1;
            }
            store(x++);
        }
    }
    Current_Line++;
    return 1;
}

}  // namespace vyr
