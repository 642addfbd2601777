// The output image file interface: the format classes carry finished rows of
// a render into an image file and read them back to continue a render.
// Placeholder until the image formats exist: no format class derives from it yet.
#pragma once

namespace vyr {

class Image_File_Class {
public:
    virtual ~Image_File_Class() = default;
    virtual int Line() = 0;
    virtual int Width() = 0;
    virtual int Height() = 0;
};

}  // namespace vyr
