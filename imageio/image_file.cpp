// The root of the output image classes: the virtual destructor and the one
// failure all formats share.
#include "imageio/image_file.h"

#include "shell/userio.h"

namespace vyr {

Image_File_Class::~Image_File_Class() noexcept(false) {}

void Image_File_Not_Valid() { Error("Cannot access output image file."); }

}  // namespace vyr
