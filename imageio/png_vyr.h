// PNG files: `PNG_Image`, the output class that writes rendered rows through
// libpng and continues an interrupted render, and the glue through which
// libpng reads, writes, flushes and reports for every PNG context of the
// program (the output class and the PNG picture reader).
//
// libpng reports errors by longjmp. Every library call that can raise one
// runs inside PNG_Guarded, whose frame and whose call hold only trivially
// destructible values; the caller cleans up and raises any fatal error after
// the jump has landed, never from inside a library callback.
#pragma once
#include <csetjmp>
#include <png.h>

#include "imageio/image_file.h"

namespace vyr {

// Writes PNG files (file type 2) at 8 or 16 bits per sample, RGB or grey,
// with or without alpha, and continues an interrupted render by moving the
// partial file aside (".tpn"), copying its rows into a fresh file and
// appending the new rows to the same compressed stream. Its codec contexts
// and streams are module state shared by the read-back object and the
// appending object that follows it, so at most one object lives at a time.
class PNG_Image : public Image_File_Class {
public:
    PNG_Image(const char* name, int width, int height, int mode, int first_line);
    // Finishes the file when any row went into it; a library error then is
    // the fatal "Cannot write PNG file.".
    ~PNG_Image() noexcept(false) override;

    void Write_Line(const Colour* row) override;
    int Read_Line(Colour* row) override;
    int Line() override;
    int Width() override { return Image_Width; }
    int Height() override { return Image_Height; }

    unsigned char Valid;
    const char* File_Name;
    int Mode;
    int Image_Width;
    int Image_Height;
    int Current_Line;

private:
    void Open_New_File();
    void Open_Read_Back();
    void Open_Append();
};

}  // namespace vyr

// ---- The PNG picture reader.

struct Image;

// Fills the picture with the samples as the file stores them: palettes and
// grey levels of up to 8 bits as a colour map with one index byte a pixel,
// other files as 8- or 16-bit rows. Ends with a fatal error (the picture is
// then empty) on a file that cannot be read.
void Read_PNG_Image(Image* picture, const char* name);

// ---- Library glue, installed on every PNG context of the program.

// The error pointer of contexts whose library messages are reported (writing
// contexts and the picture reader); the read-back context of an interrupted
// render passes null, so that a damaged or short partial file ends quietly.
png_voidp PNG_Reporting();

// With a non-null error pointer reports "libpng: <message>" as a possible
// error; then lands at the guarded call (PNG_Guarded returns false).
void PNG_Error_Handler(png_structp png, png_const_charp message);
// With a non-null error pointer reports "libpng: <message>" as a warning.
void PNG_Warning_Handler(png_structp png, png_const_charp message);
// Stream functions over the context's I/O pointer (an OStream or IStream).
// A failed write or flush reports "Cannot write PNG data.", a short read
// "Cannot read PNG data."; each then raises the library error, so the
// library never goes on with bytes that were not written or read.
void PNG_Write_Data(png_structp png, png_bytep data, png_size_t length);
void PNG_Read_Data(png_structp png, png_bytep data, png_size_t length);
void PNG_Flush_Data(png_structp png);

// Rethrows an exception that a report made inside a library callback raised
// (the front end's failures travel as exceptions); it was held back so that
// it never crossed libpng's frames.
void PNG_Raise_Deferred();

// Runs the call with the context's return point set: true when it finished,
// false when the library raised an error. The call must hold only trivially
// destructible values (the jump skips destructors).
template <class Call>
bool PNG_Guarded(png_structp png, Call&& call) {
    if (setjmp(png_jmpbuf(png))) {
        PNG_Raise_Deferred();
        return false;
    }
    call();
    PNG_Raise_Deferred();
    return true;
}
