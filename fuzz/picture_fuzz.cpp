// libFuzzer target of the picture readers: each input is a picture file
// read by the readers of the picture types in FUZZ_PICTURE_TYPES (a mask of
// the file types, one target per reader), then used as a scene uses it: its
// pixels sampled as an image map does, and, for the types a height field
// takes, built into a height field. A reader's fatal error is an ordinary
// outcome; a crash, a leak, undefined behaviour or a hang is a fault.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "geometry/csg.h"
#include "parser/parstxtr.h"
#include "shapes/hfield.h"
#include "texture/image.h"
#include "texture/texture_types.h"

namespace {

// Samples along each side of a picture used as an image map.
constexpr int SAMPLES_PER_SIDE = 64;
// Pixels of the largest picture built into a height field.
constexpr int64_t LARGEST_HEIGHT_FIELD = 1 << 20;

// Colours at a grid of points spread over the picture, its corners included.
void Sample_As_Image_Map(const Image* image) {
    const int across = std::min(image->Width, SAMPLES_PER_SIDE), down = std::min(image->Height, SAMPLES_PER_SIDE);
    for (int i = 0; i < down; i++)
        for (int j = 0; j < across; j++) {
            const double x = across > 1 ? static_cast<double>(j) * (image->Width - 1) / (across - 1) : 0.0;
            const double y = down > 1 ? static_cast<double>(i) * (image->Height - 1) / (down - 1) : 0.0;
            Colour colour{0, 0, 0, 0, 0};
            int index = 0;
            Get_Image_Pixel(image, x, y, &colour, &index);
        }
}

// A smooth height field of the picture, as the height field statement builds it.
void Build_Height_Field(Image* image) {
    if (image->Width < 2 || image->Height < 2 ||
        static_cast<int64_t>(image->Width) * image->Height > LARGEST_HEIGHT_FIELD)
        return;
    image->Use = 0;
    HField* field = Create_HField();
    field->Upper = Vector{image->Width - 1.0, 65536.0, image->Height - 1.0};
    field->Flags |= FLAG_SMOOTHED;
    try {
        Compute_HField(field, image);
        Compute_HField_BBox(field);
    } catch (...) {
        Destroy_Object_List(field);
        throw;
    }
    Destroy_Object_List(field);
}

// Every picture type a height field takes: all but iff.
constexpr int HEIGHT_FIELD_TYPES = ~IFF_FILE;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = vyr_fuzz::Write_Input("picture", data, size);
    if (name.empty()) return 0;
    for (int type = 1; type <= JPEG_FILE; type <<= 1) {
        if (!(type & FUZZ_PICTURE_TYPES)) continue;
        vyr_fuzz::Input_Scope input;
        Image* image = Create_Image();
        image->Image_Flags = IMAGE_BODY_TYPES;
        image->File_Type = type;
        input.Run([&] {
            Read_Picture_File(image, name.c_str());
            Sample_As_Image_Map(image);
            if (type & HEIGHT_FIELD_TYPES) Build_Height_Field(image);
        });
        Destroy_Image(image);
    }
    return 0;
}
