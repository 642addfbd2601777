// PPM files: the output class (P6, or 16-bit P5 with the grey option, and
// read-back), the picture reader for P3 (text) and P6 (raw) pixmaps, and
// the header and number readers the PGM reader shares. No globals.
#include "imageio/ppm.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <exception>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

namespace {

// The first slot, which holds the colour map's label in the Targa reader, is null because this
// reader only makes RGB rows and never a colour map.
constexpr Picture_Blocks PPM_BLOCKS = {nullptr, "PPM image", "PPM image line"};
constexpr int MAX_DIGITS = 49;

// Marked as not returning, so callers can use the byte they read right after their end-of-file
// check.
[[noreturn]] void Raw_Data_Error() { Error("Cannot read data from PPM image."); }

// Two-byte samples have the high byte first: bytes 0x12 and 0x34 give 0x1234, or 4660. The end of
// the file in either byte is fatal, so a half-read sample is never returned.
unsigned Raw_Sample(FILE* file, bool two_bytes) {
    const int high = std::fgetc(file);
    if (high == EOF) Raw_Data_Error();
    if (!two_bytes) return static_cast<unsigned>(high);
    const int low = std::fgetc(file);
    if (low == EOF) Raw_Data_Error();
    return (static_cast<unsigned>(high) << 8) | static_cast<unsigned>(low);
}

// The number reader returns -1 both for a missing number and for a malformed one, so this single
// test covers text that ends early and text that is not numeric.
unsigned Text_Sample(vyr_base::IStream* stream) {
    const int value = Read_ASCII_Decimal(stream);
    if (value < 0) Error("Cannot read image data from PPM image.");
    return static_cast<unsigned>(value);
}

}  // namespace

// Skips white space, gathers digits and consumes the one white-space character that ends them.
// With "12 7" the first call returns 12 and the next starts at the 7. Unlike the header reader, it
// does not skip '#' comments or accept a sign; both give -1.
int Read_ASCII_Decimal(vyr_base::IStream* stream) {
    FILE* file = stream->File();
    int c;
    do {
        // A stream without a file counts as being at its end, so the function returns -1 below and
        // the later reads never see a null file.
        c = file != nullptr ? std::fgetc(file) : EOF;
    } while (c != EOF && std::isspace(c));
    if (c == EOF || !std::isdigit(c)) return -1;

    // Values too large for an int are held at INT_MAX.
    long long value = 0;
    int digits = 0;
    for (;;) {
        value = value * 10 + (c - '0');
        // Holding the value after each digit, not once at the end, keeps the next multiplication
        // by ten well inside a long long.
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

bool Read_PNM_Header_Number(vyr_base::IStream* stream, int& value) {
    FILE* file = stream->File();
    if (file == nullptr) return false;
    int c = std::fgetc(file);
    // Comments and white space may alternate in any order. The comment branch stops on the line
    // end itself, which the next pass skips as white space. The end of the file leaves both
    // branches and fails the digit test below.
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(file);
        } else {
            break;
        }
    }
    // A sign is read so that a negative size is refused as a size.
    const bool negative = c == '-';
    if (c == '-' || c == '+') c = std::fgetc(file);
    if (c == EOF || !std::isdigit(c)) return false;
    long long magnitude = 0;
    while (c != EOF && std::isdigit(c)) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > INT_MAX) magnitude = INT_MAX;  // held, not wrapped
        c = std::fgetc(file);
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    // A number that runs up to the end of the file is accepted here, whereas Read_ASCII_Decimal
    // returns -1 for it.
    if (c == EOF) return true;
    if (c == '#') {
        std::ungetc(c, file);  // the comment is skipped before the next number
        return true;
    }
    if (!std::isspace(c)) return false;
    // One white-space character ends the number; a CR LF pair counts as one,
    // as written on systems with those line ends.
    if (c == '\r') {
        // Looks one byte past the CR. Anything but LF goes back, since after the maxval it may be
        // the first raw sample, and losing it would shift all later samples by one byte.
        const int next = std::fgetc(file);
        if (next != '\n' && next != EOF) std::ungetc(next, file);
    }
    return true;
}

void Read_PPM_Image(Image* picture, const char* name) {
    std::unique_ptr<vyr_base::IStream> stream(Locate_File(name, FT_PPM, nullptr, true));
    if (stream == nullptr || stream->File() == nullptr) Error("Cannot open PPM image %s.", name);
    FILE* file = stream->File();
    // Set up before the picture is first changed, so that a fatal error anywhere below leaves the
    // picture empty. Only the Keep call at the end lets the result stand.
    Picture_Guard guard(picture);

    const int first = std::fgetc(file);
    const int type = std::fgetc(file);
    if (first == EOF || type == EOF) Error("Cannot read header of PPM image %s.", name);
    if (first != 'P') Error("File is not in PPM format.");
    // The message prints the character code, so a P5 file is reported as type 53.
    if (type != '3' && type != '6') Error("File is not in PPM format (type %d).", type);

    int width, height, maxval;
    if (!Read_PNM_Header_Number(stream.get(), width) || !Read_PNM_Header_Number(stream.get(), height))
        Error("Cannot read width and height from PPM image.");
    // The header reader accepts signed numbers and zero, so the size must be tested here before it
    // is used for allocation and loops.
    if (width <= 0 || height <= 0) Error("Invalid width or height read from PPM image.");
    if (!Read_PNM_Header_Number(stream.get(), maxval)) Error("Cannot read color depth from PPM image.");
    // The lower limit keeps the divisor used for scaling above zero; the upper one is the largest
    // value two bytes can hold.
    if (maxval < 1 || maxval > 65535) Error("Unsupported number of colors (%d) in PPM image.", maxval);

    // The maxval alone decides the sample size: 255 still means one raw byte and 8-bit rows, 256
    // means two bytes and 16-bit rows.
    const bool deep = maxval > 255;
    const bool text = type == '3';
    // Each row is made before its samples are read: every sample takes a
    // byte of the file at least (two when deep and raw).
    const double samples = 3.0 * width * height;
    // The count is a double because the product of two large sizes would overflow an int. A raw
    // 100 by 50 picture with maxval 65535 has 15000 samples and so asks for 30000 bytes.
    if (!Picture_Data_Can_Be_There(file, deep && !text ? 2 * samples : samples, 1)) {
        if (text) Error("Cannot read image data from PPM image.");
        Raw_Data_Error();
    }
    Set_Picture_Size(picture, width, height);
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
                // Stretches the file's range to the full 8 or 16 bits, rounding down: with maxval
                // 15, sample 7 becomes 7 * 255 / 15 = 119. For raw samples the largest product,
                // 65535 * 65535, still fits in 32 unsigned bits.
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

// Output files ----------------------------------------------------------------

namespace {

constexpr int RESUMING_PROGRESS = 12;

// This option picks the file kind, the header, the sample size and the failure text, and Read_Line
// consults it again, so it must not change while an object is in use.
bool Grey_Output() { return (Current_Options.Option_Flags & HF_GRAY_16) != 0; }

int Output_File_Kind() { return Grey_Output() ? FT_PGM : FT_PPM; }

int Sample_Bits() { return Current_Options.Bits_Per_Colour; }

// The fatal text of a row that cannot be written, by the sample size.
const char* Write_Failure_Text() {
    // Both texts hold one %s, so callers must pass the file name along with them.
    return !Grey_Output() && Sample_Bits() > 8 ? "Error writing PPM output data to %s."
                                                : "Cannot write PPM output data to %s.";
}

}  // namespace

namespace vyr {

// Valid stays 0 until everything is ready. Each early return leaves an object whose Write_Line and
// Read_Line go to Image_File_Not_Valid, while the destructor still releases whatever was opened.
PPM_Image::PPM_Image(const char* name, int width, int height, int mode, int first_line)
    : Valid(0),
      File_Name(name),
      Mode(mode),
      Image_Width(width),
      Image_Height(height),
      Current_Line(first_line),
      In_Stream(nullptr),
      Out_Stream(nullptr),
      row_bytes_(nullptr) {
    const bool to_stdout = (Current_Options.Option_Flags & TO_STDOUT) != 0;
    const int kind = Output_File_Kind();
    if (mode == IMAGE_READ_BACK) {
        if (to_stdout) return;
        In_Stream = Open_Checked_Input(name, kind);
        if (In_Stream == nullptr || !Read_Header()) return;
        // Read_Header has replaced the members with the file's own size, so they are compared with
        // the size the caller asked for.
        if (Image_Width != width || Image_Height != height) {
            // The object is never made: nothing else would close the file.
            delete In_Stream;
            In_Stream = nullptr;
            Error("PPM file dimensions do not match render resolution.");
        }
        Send_Progress("Resuming interrupted trace", RESUMING_PROGRESS);
        Valid = 1;
        return;
    }
    const bool append = mode == IMAGE_APPEND;
    Out_Stream = Open_Image_Output(name, kind, append);
    if (Out_Stream == nullptr) return;
    // An appended file already has its header; a second one would land among the samples.
    if (mode == IMAGE_NEW_FILE) {
        if (Grey_Output()) {
            Out_Stream->Printf("P5\n%d %d\n65535\n", width, height);
        } else {
            // The maxval follows from the bit count: 8 bits give 255, 5 bits give 31. Write_Line
            // scales by the same value.
            Out_Stream->Printf("P6\n%d %d\n%d\n", width, height, (1 << Sample_Bits()) - 1);
        }
    }
    // Six bytes a pixel is the largest case, three samples of two bytes. Grey rows use two bytes a
    // pixel and rows of up to 8 bits use three, so the buffer fits every format.
    row_bytes_ = static_cast<unsigned char*>(VYR_MALLOC(6 * width, "PPM row buffer"));
    Valid = 1;
}

// May throw, because the last buffered bytes can still fail when the stream is finished. The input
// stream and the row buffer are therefore released first.
PPM_Image::~PPM_Image() noexcept(false) {
    delete In_Stream;
    if (row_bytes_ != nullptr) VYR_FREE(row_bytes_);
    // During unwinding from another fatal error the first one stands.
    if (!vyr_base::Finish_Output_Stream(Out_Stream) && std::uncaught_exceptions() == 0)
        Error(Write_Failure_Text(), File_Name);
}

// Leaves the file at the first sample, where Read_Line goes on. The size members change only once
// the whole header has been accepted.
bool PPM_Image::Read_Header() {
    FILE* file = In_Stream->File();
    if (file == nullptr) return false;
    const int first = std::fgetc(file);
    const int type = std::fgetc(file);
    if (first != 'P' || (type != '5' && type != '6')) return false;
    int width, height, maxval;
    if (!Read_PNM_Header_Number(In_Stream, width) || !Read_PNM_Header_Number(In_Stream, height) ||
        !Read_PNM_Header_Number(In_Stream, maxval) || maxval < 1 || maxval > 65535) {
        return false;
    }
    Image_Width = width;
    Image_Height = height;
    return true;
}

void PPM_Image::Write_Line(const Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    unsigned char* p = row_bytes_;
    if (Grey_Output()) {
        for (int x = 0; x < Image_Width; x++) {
            // The weights add up to 1, so white reaches 65535. A grey of 0.5 gives 32767 after
            // rounding down, stored as 0x7F and then 0xFF.
            const double grey = (0.297 * row[x].Red + 0.589 * row[x].Green) + 0.114 * row[x].Blue;
            const unsigned v = static_cast<unsigned>(std::floor(grey * 65535.0));
            *p++ = static_cast<unsigned char>((v >> 8) & 0xFF);
            *p++ = static_cast<unsigned char>(v & 0xFF);
        }
    } else {
        const unsigned maxval = (1u << Sample_Bits()) - 1;
        const float scale = static_cast<float>(maxval);
        const bool two_bytes = Sample_Bits() > 8;
        for (int x = 0; x < Image_Width; x++) {
            for (float c : {row[x].Red, row[x].Green, row[x].Blue}) {
                // Rounds down: at 8 bits, 0.5 becomes 127 and 1.0 becomes 255. The mask keeps the
                // result within the bits that the header's maxval announces.
                const unsigned s = static_cast<unsigned>(std::floor(c * scale)) & maxval;
                if (two_bytes) *p++ = static_cast<unsigned char>(s >> 8);
                *p++ = static_cast<unsigned char>(s & 0xFF);
            }
        }
    }
    // The length comes from how far the pointer moved, since a row seldom fills the whole buffer:
    // 100 pixels at 8 bits use 300 of its 600 bytes.
    Out_Stream->Write(row_bytes_, static_cast<size_t>(p - row_bytes_));
    // The row reaches the file now: a full disk fails this row, not a later
    // one, and the file keeps only whole rows.
    Out_Stream->Flush();
    if (Out_Stream->Failed()) {
        vyr_base::Finish_Output_Stream(Out_Stream);
        Error(Write_Failure_Text(), File_Name);
    }
    // Reached only when the row was written and flushed, so a failed row is not counted.
    Current_Line++;
}

// Returns 1 for a whole row, 0 when the file ends before the row's first byte and -1 when it ends
// inside the row. In the last case the leading pixels of the row may already be overwritten.
int PPM_Image::Read_Line(Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    FILE* file = In_Stream->File();
    if (In_Stream->Failed() || file == nullptr) return 0;
    const bool grey = Grey_Output();
    const bool two_bytes = grey || Sample_Bits() > 8;
    // The same divisor as the factor used in Write_Line, which brings stored samples back to the
    // range 0 to 1.
    const float maxval = grey ? 65535.0f : static_cast<float>((1 << Sample_Bits()) - 1);
    bool first = true;
    // One sample; false at the end of the file.
    auto sample = [&](float* value) {
        const int high = std::fgetc(file);
        if (high == EOF) return false;
        // Cleared as soon as one byte arrives, so a file that ends between the two bytes of the
        // first sample counts as a row cut short, not as a clean end.
        first = false;
        unsigned v = static_cast<unsigned>(high);
        if (two_bytes) {
            const int low = std::fgetc(file);
            if (low == EOF) return false;
            v = (v << 8) | static_cast<unsigned>(low);
        }
        *value = static_cast<float>(v) / maxval;
        return true;
    };
    for (int x = 0; x < Image_Width; x++) {
        if (grey) {
            float v;
            if (!sample(&v)) return first ? 0 : -1;
            row[x].Red = row[x].Green = row[x].Blue = v;
        } else if (!sample(&row[x].Red) || !sample(&row[x].Green) || !sample(&row[x].Blue)) {
            return first ? 0 : -1;
        }
    }
    Current_Line++;
    return 1;
}

}  // namespace vyr
