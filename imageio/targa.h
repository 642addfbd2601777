// Targa files both ways: the output class writing rendered rows plainly or
// run-length encoded and reading them back to continue a render, the
// picture reader for colour-mapped, true-colour and grey Targa pictures,
// and the conversion of stored pixels and colour-map entries.
#pragma once

#include "imageio/image_file.h"
#include "shell/file_stream.h"
#include "texture/texture_types.h"

namespace vyr {

// Output types t and s write plain rows, c run-length packets. A read-back
// file decides the type and the alpha option by its header.
class Targa_Image : public Image_File_Class {
public:
    Targa_Image(const char* name, int width, int height, int mode, int first_line);
    ~Targa_Image() noexcept(false) override;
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
    void Write_Header();
    bool Read_Header();
    // Appends one pixel in the file's form to the row being built.
    void Write_Targa_Pixel(double blue, double green, double red, double transmit);
    void Write_Packed_Row(const Colour* row);
    unsigned char* row_bytes_;  // the row being built, written at once
    int row_used_;
    int read_pixel_bytes_;      // of a file read back: by its header
};

}  // namespace vyr

// A stored pixel or colour-map entry as picture colour-map values (0 to 255).
using Targa_Colour = Image_Colour;

// Converts 1 to 4 stored bytes (grey; 5-5-5 with an attribute bit; blue,
// green, red; blue, green, red, alpha); other counts are the fatal error
// "Bad pixelsize in TGA color.".
void Convert_Targa_Colour(Targa_Colour* entry, int byte_count, const unsigned char* bytes);

// Fills the picture or ends with a fatal error (the picture is then empty).
void Read_Targa_Image(Image* picture, const char* name);
