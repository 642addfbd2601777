// JPEG files through libjpeg: the output class (new files only; a JPEG
// render cannot be continued) and the picture reader, with the system's own
// source and destination managers and error handler. Library errors land in
// small guarded functions and leave as the engine's fatal error.
#pragma once

#include "imageio/image_file.h"
#include "shell/file_stream.h"
#include "texture/texture_types.h"

struct JPEG_Private;

namespace vyr {

// Baseline RGB JPEG at the quality held by "Bits_Per_Color" (0 to 100).
// Rows missing when the object is deleted are written black, so an aborted
// or windowed render still leaves a complete file.
class JPEG_Image : public Image_File_Class {
public:
    JPEG_Image(const char* name, int width, int height, int mode);
    ~JPEG_Image() noexcept(false) override;
    void Write_Line(const Colour* row) override;
    int Read_Line(Colour* row) override;
    int Line() override { return -1; }
    int Width() override { return Image_Width; }
    int Height() override { return Image_Height; }

    unsigned char Valid;
    const char* File_Name;
    int Mode;
    int Image_Width;
    int Image_Height;
    int Current_Line;
    JPEG_Private* Private;
    vyr_base::OStream* Out_Stream;

private:
    [[noreturn]] void Write_Failed();
    // Destroys the compressor and frees what the object holds.
    void Release();
    bool created_;
    bool started_;
    int rows_written_;
};

}  // namespace vyr

// Fills the picture (red, green and blue rows, a grey file in all three) or
// ends with a fatal error (the picture is then empty).
void Read_JPEG_Image(Image* picture, const char* name);
