// PPM files both ways: the output class writing P6 files (16-bit P5 with
// the 16-bit grey option) and reading their rows back, the picture reader
// for P3 and P6 pixmaps, and the readers of the text forms' numbers and of
// the header lines shared with the PGM reader.
#pragma once

#include "imageio/image_file.h"
#include "shell/file_stream.h"
#include "texture/texture_types.h"

namespace vyr {

// Samples of "Bits_Per_Color" bits (one byte up to 8, two above); rows are
// read back by the current options, not by the file's maxval.
class PPM_Image : public Image_File_Class {
public:
    PPM_Image(const char* name, int width, int height, int mode, int first_line);
    ~PPM_Image() noexcept(false) override;
    void Write_Line(const Colour* row) override;
    int Read_Line(Colour* row) override;
    int Line() override { return Current_Line; }
    int Width() override { return Image_Width; }
    int Height() override { return Image_Height; }

    unsigned char Valid;
    const char* File_Name;
    int Mode;
    int Image_Width;
    int Image_Height;
    int Current_Line;
    vyr_base::IStream* In_Stream;
    vyr_base::OStream* Out_Stream;

private:
    bool Read_Header();
    unsigned char* row_bytes_;  // one row of samples, written at once
};

}  // namespace vyr

// The next decimal number of a text file, or -1 (no digit first, or a
// character other than white space after the digits, end of file included).
int Read_ASCII_Decimal(vyr_base::IStream* stream);

// The next header number (a size or the maxval) into value: white space
// and '#' comments to the end of their line are skipped, the fields may
// share lines or not, and exactly one white-space character after the
// number (a CR LF pair counts as one) is consumed, so the raw samples right
// after the maxval stay untouched. False when no number is there or another
// character follows its digits.
bool Read_PNM_Header_Number(vyr_base::IStream* stream, int& value);

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_PPM_Image(Image* picture, const char* name);
