// The root of the output image classes: the virtual destructor, the output
// stream every writer opens and the one failure all formats share.
#include "imageio/image_file.h"

#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"

namespace vyr {

Image_File_Class::~Image_File_Class() noexcept(false) {}

vyr_base::OStream* Open_Image_Output(const char* name, int kind, bool append) {
    if (Current_Options.Option_Flags & TO_STDOUT) return vyr_base::New_OStream("stdout", kind, append);
    return Open_Checked_Output(name, kind, append);
}

void Image_File_Not_Valid() { Error("Cannot access output image file."); }

}  // namespace vyr
