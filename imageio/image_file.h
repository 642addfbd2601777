// The output image file interface: the format classes (Targa, PNG, PPM/PGM,
// JPEG) carry the finished rows of a render into an image file, one row at a
// time, and read the rows of an interrupted render back so that rendering can
// resume after them. The renderer's Open_Image_File chooses and builds them.
//
// The root holds no data. Every format class begins with the same public
// fields, in this order, and fills them in its constructor:
//   unsigned char Valid;    set once the file is open and its header written
//                           or accepted; clear means the constructor failed
//   const char* File_Name;  the caller's text, kept alive by the caller
//   int Mode;               an Image_File_Mode
//   int Image_Width, Image_Height;
//   int Current_Line;       the first row given to the constructor, one more
//                           for every row read back
// A constructor never throws for a failure the caller can recover from (it
// leaves Valid clear); everything else is a fatal Error with a fixed text.
// Write_Line or Read_Line on an object whose Valid is clear is the fatal
// "Cannot access output image file.".
#pragma once

#include "shell/file_stream.h"
#include "texture/texture_types.h"

namespace vyr {

// The opening modes of a format class's constructor.
enum Image_File_Mode {
    IMAGE_READ_BACK = 0,  // an existing partial file: check its header, prepare Read_Line
    IMAGE_NEW_FILE = 1,   // create or truncate the file and write the header
    IMAGE_APPEND = 2      // append after the rows read back; no header
};

class Image_File_Class {
public:
    // Flushes and closes the streams and finishes the format. A format whose
    // finishing can fail (the end of a PNG file) reports it as a fatal
    // error, so destructors may throw Engine_Abort.
    virtual ~Image_File_Class() noexcept(false);

    // Converts the Image_Width colours of the row (components in 0 to 1; the
    // renderer clips them) by truncation and writes them; the writers that can
    // be continued flush their stream after every row.
    virtual void Write_Line(const Colour* row) = 0;
    // Reads the next row of the file: 1 for a row, 0 when the file ends
    // cleanly before it, -1 when the file ends inside a row or cannot be read.
    // The filter component is left as it was.
    virtual int Read_Line(Colour* row) = 0;
    // The number of the row that follows the rows read back so far.
    virtual int Line() = 0;
    virtual int Width() = 0;
    virtual int Height() = 0;

protected:
    Image_File_Class() = default;
    Image_File_Class(const Image_File_Class&) = delete;
    Image_File_Class& operator=(const Image_File_Class&) = delete;
};

// The stream a format class writes its file to: standard output when the
// options say so ("+O-"), else the checked open of the name (null when that
// fails or is refused).
vyr_base::OStream* Open_Image_Output(const char* name, int kind, bool append);

// The fatal error of Write_Line and Read_Line on an object whose Valid is
// clear; never returns.
[[noreturn]] void Image_File_Not_Valid();

}  // namespace vyr
