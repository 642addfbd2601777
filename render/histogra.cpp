// The render-time histogram: the fine timer around every pixel, summed into
// a grid of cells over the image, and its output as text or as a grey image
// through the output image classes. Owns Histogram_Grid,
// Histogram_Largest_Cell and Histogram_Image.
#include "render/histogra.h"

#include "imageio/image_file.h"
#include "parser/parse.h"
#include "render/render.h"
#include "shell/file_locate.h"
#include "shell/file_stream.h"
#include "shell/platform_hooks.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

uint32_t* Histogram_Grid = nullptr;
uint32_t Histogram_Largest_Cell = 0;
vyr::Image_File_Class* Histogram_Image = nullptr;

namespace {

// Bit added to the histogram's kind code when its image is opened.
constexpr int HISTOGRAM_KIND_BIT = 0x2000;
// The sample depth the grey image is written with.
constexpr int HISTOGRAM_BITS_PER_COLOUR = 12;
// The histogram types written as Targa images.
constexpr int HISTOGRAM_SYSTEM_TARGA = 1;
constexpr int HISTOGRAM_TARGA = 3;

void Free_Grid() {
    if (Histogram_Grid != nullptr) VYR_FREE(Histogram_Grid);
    Histogram_Grid = nullptr;
}

// While the grey image is written: the output options of the image, given
// back with the row buffer freed on every way out, a fatal error included.
// A Targa image is written uncompressed: the Targa class otherwise follows
// the main output's type letter and, for a PNG render, writes no rows.
class Histogram_Image_Options {
public:
    explicit Histogram_Image_Options(int type)
        : flags_(Current_Options.Option_Flags),
          bits_(Current_Options.Bits_Per_Colour),
          letter_(Current_Options.Output_File_Type) {
        Current_Options.Option_Flags = HF_GRAY_16;
        Current_Options.Bits_Per_Colour = HISTOGRAM_BITS_PER_COLOUR;
        if (type == HISTOGRAM_SYSTEM_TARGA) Current_Options.Output_File_Type = 's';
        if (type == HISTOGRAM_TARGA) Current_Options.Output_File_Type = 't';
    }
    ~Histogram_Image_Options() {
        if (row != nullptr) VYR_FREE(row);
        Current_Options.Option_Flags = flags_;
        Current_Options.Bits_Per_Colour = bits_;
        Current_Options.Output_File_Type = letter_;
    }
    Histogram_Image_Options(const Histogram_Image_Options&) = delete;
    Histogram_Image_Options& operator=(const Histogram_Image_Options&) = delete;

    Colour* row = nullptr;

private:
    uint32_t flags_;
    int bits_;
    char letter_;
};

bool Cannot_Open(const char* name) {
    Warning(0, "Cannot open file %s for histogram output.", name);
    return false;
}

bool Write_Histogram_Text(const char* name) {
    const int gx = Current_Options.Histogram_Grid_X, gy = Current_Options.Histogram_Grid_Y;
    vyr_base::OStream* stream = Open_Checked_Output(name, FT_HISTOGRAM, false);
    if (stream == nullptr) return Cannot_Open(name);
    for (int row = 0; row < gy; row++) {
        for (int column = 0; column < gx; column++)
            stream->Printf("%s%010lu", column == 0 ? "" : ", ",
                           static_cast<unsigned long>(Histogram_Grid[row * gx + column]));
        stream->Printf("\n");
    }
    if (vyr_base::Finish_Output_Stream(stream)) return true;
    Write_Failure_Warning("Cannot write file %s for histogram output.", name);
    return false;
}

bool Write_Histogram_Image(const char* name) {
    const int gx = Current_Options.Histogram_Grid_X, gy = Current_Options.Histogram_Grid_Y;
    const int width = Parsed_Scene.Screen_Width, height = Parsed_Scene.Screen_Height;
    const int kind = Current_Options.Histogram_Format | HISTOGRAM_KIND_BIT;
    Histogram_Image_Options options(Current_Options.Histogram_Type);
    Histogram_Image = Open_Image_File(kind, name, width, height, vyr::IMAGE_NEW_FILE, 0);
    if (Histogram_Image == nullptr) return Cannot_Open(name);
    options.row = static_cast<Colour*>(VYR_MALLOC(width * static_cast<int>(sizeof(Colour)), "histogram buffer"));
    const int cell_width = width / gx, cell_height = height / gy;
    // A grid without any time gives a black image.
    const float largest = Histogram_Largest_Cell == 0 ? 1.0f : static_cast<float>(Histogram_Largest_Cell);
    for (int y = 0; y < height; y++) {
        int row = y / cell_height;
        if (row > gy - 1) row = gy - 1;
        for (int x = 0; x < width; x++) {
            int column = x / cell_width;
            if (column > gx - 1) column = gx - 1;
            const float v = static_cast<float>(Histogram_Grid[row * gx + column]) / largest;
            options.row[x] = Colour{v, v, v, 0.0f, 0.0f};
        }
        Histogram_Image->Write_Line(options.row);
    }
    vyr::Image_File_Class* image = Histogram_Image;
    Histogram_Image = nullptr;
    delete image;
    return true;
}

}  // namespace

void Initialize_Histogram() {
    Free_Grid();
    Histogram_Largest_Cell = 0;
    const int cells = Current_Options.Histogram_Grid_X * Current_Options.Histogram_Grid_Y;
    Histogram_Grid = static_cast<uint32_t*>(VYR_MALLOC(cells * static_cast<int>(sizeof(uint32_t)), "histogram grid"));
    for (int i = 0; i < cells; i++) Histogram_Grid[i] = 0;
}

void Accumulate_Histogram(int x, int y, int start) {
    const int width = Parsed_Scene.Screen_Width, height = Parsed_Scene.Screen_Height;
    if (x < 0 || x >= width || y < 0 || y >= height || Histogram_Grid == nullptr) return;
    if (start) {
        UNIX_timer_start();
        return;
    }
    UNIX_timer_stop();
    const long long gx = Current_Options.Histogram_Grid_X, gy = Current_Options.Histogram_Grid_Y;
    uint32_t& cell = Histogram_Grid[(gy * y / height) * gx + (gx * x / width)];
    cell += UNIX_timer_elapsed();
    if (cell > Histogram_Largest_Cell) Histogram_Largest_Cell = cell;
}

bool Write_Histogram(const char* name) {
    Send_Progress("Writing histogram file", PROGRESS_WRITING_HISTOGRAM_FILE);
    if (Histogram_Grid == nullptr) return false;
    const int type = Current_Options.Histogram_Type;
    if (type == 0) return Write_Histogram_Text(name);
    if (type >= 1 && type <= 4) return Write_Histogram_Image(name);
    return false;
}

void Destroy_Histogram() {
    vyr::Image_File_Class* image = Histogram_Image;
    Histogram_Image = nullptr;
    delete image;
    Free_Grid();
}
