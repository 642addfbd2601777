// Tracing rays and the render loops: the renderer's frame state with its
// set-up and release, tracing one ray and one pixel, the abort check, the
// output file's naming, opening, continuing and closing, the row output to
// the device screen and the file, and sampling method 1 with supersampling
// and jitter (owns Jitter_Scale and Jitter_Counter), focal blur (owns its
// frame tables), sampling method 2 with its row and block buffers, the
// mosaic preview and the radiosity pretrace.
#include "render/render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

#include "imageio/image_file.h"
#include "imageio/jpeg_vyr.h"
#include "imageio/png_vyr.h"
#include "imageio/ppm.h"
#include "imageio/targa.h"
#include "geometry/bbox.h"
#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "parser/parse.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/chi2.h"
#include "render/histogra.h"
#include "render/lighting.h"
#include "render/octree.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/statistics.h"
#include "render/vbuffer.h"
#include "shell/file_stream.h"
#include "shell/gp2x.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"
#include "texture/colour.h"
#include "texture/noise.h"

Ray Camera_Ray;
Colour* Prior_Row;
Colour* Work_Row;
Colour* Scratch_Row;
unsigned char* Row_Red;
unsigned char* Row_Green;
unsigned char* Row_Blue;
unsigned char* Row_Alpha;
unsigned char* Prior_Row_Refined;
unsigned char* Work_Row_Refined;
double Output_Max = 255.0;
int Render_Row;
int Progress_Phase;
int Refined_Pixel_Count;
int First_Camera_Ray;
int Camera_Inside_Warned;
unsigned char Reflection_Ray_Flag = 0;
int Focal_Blur_On;
int Trace_Level;
int Deepest_Trace_Level;
int Photon_Pass_Active = 0;
int Max_Trace_Level = 5;
int Max_Trace_Level_Given;
double ADC_Bailout = 1.0 / 255.0;

namespace {

char Frame_Output_Path[FILE_NAME_LENGTH];

struct Output_Type {
    const char* letters;
    const char* extension;
    int kind;
};

const Output_Type Output_Types[] = {
    {"Ss", ".tga", 4}, {"CcTt", ".tga", 0x10}, {"Nn", ".png", 0x100}, {"Pp", ".ppm", 0x80}, {"Jj", ".jpg", 0x200},
};

void Copy_Bounded(char* destination, const char* source, size_t size = FILE_NAME_LENGTH) {
    size_t length = std::strlen(source);
    if (length >= size) length = size - 1;
    std::memmove(destination, source, length);
    destination[length] = '\0';
}

// The directory as an absolute name ending in "/".
void Make_Absolute_Directory(char* directory) {
    char current[FILE_NAME_LENGTH];
    if (!getcwd(current, sizeof current))
        Error("Failed to get current working directory while determining output path.");
    if (directory[0] == '\0') {
        Copy_Bounded(directory, current);
    } else {
        if (chdir(directory) != 0) Error("Failed to chdir to '%s' while determining output path.", directory);
        char absolute[FILE_NAME_LENGTH];
        bool found = getcwd(absolute, sizeof absolute) != nullptr;
        if (chdir(current) != 0) Error("Failed to return to '%s' after determining output path.", current);
        if (!found) Error("Failed to get current working directory while determining output path.");
        Copy_Bounded(directory, absolute);
    }
    size_t length = std::strlen(directory);
    if (length == 0 || directory[length - 1] != '/') {
        if (length + 1 < FILE_NAME_LENGTH) {
            directory[length] = '/';
            directory[length + 1] = '\0';
        }
    }
}

}  // namespace

// Tracing ---------------------------------------------------------------------

namespace {

// The nearest hit among the scene's objects in list order, each through the
// visibility rule; of equal depths the earlier object wins.
bool Intersect_Object_List(const Ray* ray, Intersection* best) {
    bool found = false;
    for (Object* object = Parsed_Scene.Objects; object != nullptr; object = object->Sibling) {
        if (!Object_Is_Visible(object, 0)) continue;
        Intersection candidate;
        if (Intersect_Object(&candidate, object, ray) && candidate.Depth < best->Depth) {
            *best = candidate;
            found = true;
        }
    }
    return found;
}

// While photons are shot at a target: whether the photon whose hit object is
// given may go on to be shaded. Updates the pass-through flag of the ray
// being traced and the target-reached flag.
bool Photon_Goes_On(const Object* hit_object, int entered_through_pass_through) {
    Photon_Settings.pass_through_flags[PASS_THROUGH_CURRENT] = 0;
    if (Trace_Level == 1 || entered_through_pass_through) {
        const bool on_target = (hit_object->Flags & FLAG_PHOTON_TARGET) &&
                               Object_In_Compound(hit_object, Photon_Settings.target);
        if (!on_target) {
            if (!(hit_object->Flags & FLAG_PHOTON_PASS_THROUGH)) return false;
            Photon_Settings.pass_through_flags[PASS_THROUGH_CURRENT] = 1;
        }
    }
    Photon_Settings.ring_hit = 1;
    return true;
}

template <class T>
T* Allocate_Row(int entries, const char* description) {
    return static_cast<T*>(VYR_MALLOC(entries * static_cast<int>(sizeof(T)), description));
}

template <class T>
void Free_Row(T*& row) {
    if (row != nullptr) VYR_FREE(row);
    row = nullptr;
}

void Initialize_Focal_Blur();
void Free_Method_2_Buffers();

}  // namespace

double Trace(Ray* ray, Colour* colour, double weight) {
    Pump_Messages(1);
    Stats[STAT_RAYS]++;
    if (!Photon_Pass_Active) *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (Trace_Level > Max_Trace_Level || weight < ADC_Bailout) {
        if (weight < ADC_Bailout) Stats[STAT_RAYS_SAVED]++;
        return TRACE_NOT_TRACED;
    }
    if (Trace_Level > Deepest_Trace_Level) Deepest_Trace_Level = Trace_Level;

    Intersection best;
    best.Depth = BOUND_HUGE;
    best.Hit_Object = nullptr;
    bool found;
    if (Current_Options.Bounding && Scene_BBox_Root != nullptr) {
        Object* object = nullptr;
        found = Intersect_BBox_Tree(Scene_BBox_Root, ray, &best, &object, 0) != 0;
    } else {
        found = Intersect_Object_List(ray, &best);
    }

    if (found) {
        int* flags = Photon_Settings.pass_through_flags;
        const int entry_current = flags[PASS_THROUGH_CURRENT];
        const int entry_parent = flags[PASS_THROUGH_PARENT];
        flags[PASS_THROUGH_PARENT] = entry_current;
        if (Photon_Pass_Active && Photon_Settings.target != nullptr &&
            !Photon_Goes_On(best.Hit_Object, entry_current)) {
            flags[PASS_THROUGH_CURRENT] = entry_current;
            flags[PASS_THROUGH_PARENT] = entry_parent;
            return TRACE_NOT_TRACED;
        }
        Shade_Ray_Hit(&best, colour, ray, weight);
        flags[PASS_THROUGH_CURRENT] = entry_current;
        flags[PASS_THROUGH_PARENT] = entry_parent;
    } else {
        best.Depth = TRACE_NO_HIT;
        Shade_Escaping_Ray(ray, colour);
    }

    if ((Current_Options.Quality_Flags & QUALITY_MEDIA) && All_Interiors_Hollow(ray))
        Apply_Segment_Atmosphere(ray, &best, colour, 0);
    return best.Depth;
}

void Trace_Pixel(int x, int y, Colour* colour, Colour* work) {
    Stats[STAT_PIXELS]++;
    Trace_Level = 1;
    Reflection_Ray_Flag = 0;
    if (Current_Options.Histogram) Accumulate_Histogram(x, y, 1);
    if (Focal_Blur_On) {
        Focal_Blur_Pixel(&Camera_Ray, work, x, y);
    } else if (create_ray(&Camera_Ray, x, y, 0)) {
        Stats[STAT_SAMPLES]++;
        if (Current_Options.Option_Flags & USE_VISTA_BUFFER)
            Trace_Vista_Ray(&Camera_Ray, work, 1.0, x);
        else
            Trace(&Camera_Ray, work, 1.0);
    } else {
        *work = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    }
    *colour = *work;
    if (Current_Options.Histogram) Accumulate_Histogram(x, y, 0);
}

bool All_Interiors_Hollow(const Ray* ray) {
    for (int i = 0; i <= ray->Interior_Index; i++)
        if (!ray->Interiors[i]->Hollow) return false;
    return true;
}

bool Object_In_Compound(const Object* object, const Object* container) {
    if (object == container) return true;
    if (!(container->Type & KIND_COMPOUND)) return false;
    for (const Object* child = static_cast<const CSG*>(container)->Children; child != nullptr;
         child = child->Sibling)
        if (Object_In_Compound(object, child)) return true;
    return false;
}

void Initialize_Renderer() {
    Free_Renderer_Buffers();  // a frame left by an abort may not have freed them
    Output_Max = 255.0;
    Radiosity_Level = 1;
    const int entries = Parsed_Scene.Screen_Width + 1;
    Prior_Row = Allocate_Row<Colour>(entries, "previous line buffer");
    Work_Row = Allocate_Row<Colour>(entries, "current line buffer");
    Scratch_Row = Allocate_Row<Colour>(entries, "temp line buffer");
    Row_Red = Allocate_Row<unsigned char>(entries, "temp red row");
    Row_Green = Allocate_Row<unsigned char>(entries, "temp green row");
    Row_Blue = Allocate_Row<unsigned char>(entries, "temp blue row");
    Row_Alpha = Allocate_Row<unsigned char>(entries, "temp alpha row");
    for (int i = 0; i < entries; i++) Prior_Row[i] = Work_Row[i] = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (Current_Options.Option_Flags & ANTIALIAS) {
        Prior_Row_Refined = Allocate_Row<unsigned char>(entries, "previous line flags");
        Work_Row_Refined = Allocate_Row<unsigned char>(entries, "current line flags");
        for (int i = 0; i < entries; i++) Prior_Row_Refined[i] = Work_Row_Refined[i] = 0;
    }
    Initialize_Ray_Interior_Stack(&Camera_Ray, 0);
    if (Parsed_Scene.Camera != nullptr) Camera_Ray.Origin = Parsed_Scene.Camera->Location;
    if (Current_Options.Histogram) Initialize_Histogram();
    Initialize_Focal_Blur();
    First_Camera_Ray = 1;
    Camera_Inside_Warned = 0;
}

void Free_Renderer_Buffers() {
    Free_Row(Prior_Row);
    Free_Row(Work_Row);
    Free_Row(Scratch_Row);
    Free_Row(Row_Red);
    Free_Row(Row_Green);
    Free_Row(Row_Blue);
    Free_Row(Row_Alpha);
    Free_Row(Prior_Row_Refined);
    Free_Row(Work_Row_Refined);
    Free_Row(Sample_Threshold_List);
    Free_Row(Sample_Grid);
    Focal_Blur_On = 0;  // its tables are gone
    Free_Method_2_Buffers();
}

// Output file -----------------------------------------------------------------


void Set_Output_File_Name() {
    Render_Options& o = Current_Options;
    const char* extension = nullptr;
    o.Output_File_Format = 0;
    char letter = o.Output_File_Type;
    if (letter == '\0') letter = 's';
    for (const Output_Type& type : Output_Types) {
        if (std::strchr(type.letters, letter)) {
            extension = type.extension;
            o.Output_File_Format = type.kind;
        }
    }
    if (!extension) {
        if (letter == 'd' || letter == 'D') Error("Dump format no longer supported.");
        if (letter == 'r' || letter == 'R') Error("Raw format no longer supported.");
        Error("Unrecognized output file format %c.", letter);
    }
    char directory[FILE_NAME_LENGTH], file[FILE_NAME_LENGTH];
    if (!vyr_base::Split_Path(o.Output_File_Name, directory, file)) directory[0] = file[0] = '\0';
    if (file[0] == '\0') {
        int room = FILE_NAME_LENGTH - 1 - static_cast<int>(std::strlen(extension));
        std::snprintf(o.Output_File_Name, FILE_NAME_LENGTH, "%.*s%s", room, o.Scene_Name, extension);
    } else if (!(o.Option_Flags & TO_STDOUT) && !vyr_base::Has_Extension(file)) {
        std::snprintf(o.Output_File_Name, FILE_NAME_LENGTH, "%.*s%s",
                      FILE_NAME_LENGTH - 1 - static_cast<int>(std::strlen(extension)), file, extension);
    } else {
        Copy_Bounded(o.Output_File_Name, file);
    }
    Make_Absolute_Directory(directory);
    Copy_Bounded(o.Output_Path, directory);
}

void Set_Frame_File_Name() {
    Render_Options& o = Current_Options;
    if (o.Animation && !(o.Option_Flags & TO_STDOUT)) {
        const char* dot = std::strrchr(o.Output_File_Name, '.');
        if (!dot) Error("Illegal file name %s -- no extension.", o.Output_File_Name);
        int stem = static_cast<int>(dot - o.Output_File_Name);
        int room = FILE_NAME_LENGTH - o.Digits_Per_Frame_Number;
        if (stem > room) {
            if (o.Current_Frame == o.Initial_Frame)
                Warning(0, "Need to cut the output filename by %d characters.", stem - room);
            stem = room;
        }
        std::snprintf(o.Output_Frame_Name, FILE_NAME_LENGTH, "%.*s%0*d%s", stem, o.Output_File_Name,
                      o.Digits_Per_Frame_Number, o.Current_Frame, dot);
    } else {
        Copy_Bounded(o.Output_Frame_Name, o.Output_File_Name);
    }
    size_t directory = std::strlen(o.Output_Path);
    if (directory >= sizeof Frame_Output_Path) directory = sizeof Frame_Output_Path - 1;
    std::memcpy(Frame_Output_Path, o.Output_Path, directory);
    Copy_Bounded(Frame_Output_Path + directory, o.Output_Frame_Name, sizeof Frame_Output_Path - directory);
}

// ---- Opening, continuing and closing the output file

namespace {

// Keeps the object only when its constructor succeeded.
template <class Image>
vyr::Image_File_Class* Keep_If_Valid(Image* image) {
    if (image->Valid) return image;
    delete image;
    return nullptr;
}

// From a colour premultiplied by its opacity: the colour itself, with the
// transmit raised where the opacity cannot hold the brightest channel.
void Remove_Premultiplied_Alpha(Colour& c) {
    float a = 1.0f - c.Transmit;
    if (a < 0.0f) a = 0.0f;
    if (a > 1.0f) a = 1.0f;
    float m = c.Red;
    if (c.Green > m) m = c.Green;
    if (c.Blue > m) m = c.Blue;
    if (a < m) {
        c.Transmit = 1.0f - m;
        a = m;
    }
    if (a != 0.0f) {
        c.Red /= a;
        c.Green /= a;
        c.Blue /= a;
    }
}

inline uint16_t Screen_Pixel(unsigned char red, unsigned char green, unsigned char blue) {
    return static_cast<uint16_t>(((red & 0xF8) << 8) | ((green & 0xFC) << 3) | ((blue & 0xF8) >> 3));
}

}  // namespace

vyr::Image_File_Class* Open_Image_File(int kind, const char* name, int width, int height, int mode,
                                       int first_row) {
    if (kind & OUTPUT_PPM) return Keep_If_Valid(new vyr::PPM_Image(name, width, height, mode, first_row));
    if (kind & OUTPUT_TARGA_SECOND) return Keep_If_Valid(new vyr::Targa_Image(name, width, height, mode, first_row));
    if (kind & OUTPUT_PNG) return Keep_If_Valid(new vyr::PNG_Image(name, width, height, mode, first_row));
    // A JPEG render cannot be continued: its modes 0 and 2 are fatal.
    if (kind & OUTPUT_JPEG) return Keep_If_Valid(new vyr::JPEG_Image(name, width, height, mode));
    if (kind & OUTPUT_TARGA) return Keep_If_Valid(new vyr::Targa_Image(name, width, height, mode, first_row));
    return nullptr;
}

void Open_Output_File() {
    Render_Options& o = Current_Options;
    if (!(o.Option_Flags & DISKWRITE)) return;
    Current_Stage = STAGE_FILE_INIT;
    const int width = Parsed_Scene.Screen_Width, height = Parsed_Scene.Screen_Height;
    if (o.Option_Flags & CONTINUE_TRACE) {
        Current_Stage = STAGE_CONTINUE_TRACE;
        Output_Image =
            Open_Image_File(o.Output_File_Format, Frame_Output_Path, width, height, vyr::IMAGE_READ_BACK, 0);
        if (!Output_Image) {
            Warning(0, "Cannot open continue trace output file. Opening new output file %s.", Frame_Output_Path);
            o.Option_Flags &= ~CONTINUE_TRACE;
        }
    }
    if (!Output_Image)
        Output_Image = Open_Image_File(o.Output_File_Format, Frame_Output_Path, width, height, vyr::IMAGE_NEW_FILE, 0);
    if (!Output_Image) Error("Cannot open output file.");
}

void Resume_Interrupted_Trace() {
    Render_Options& o = Current_Options;
    Output_Max = 255.0;
    const int width = Parsed_Scene.Screen_Width, height = Parsed_Scene.Screen_Height;
    int result = 1;
    for (int rows = 0; rows < height && result == 1; rows++) {
        result = Output_Image->Read_Line(Prior_Row);
        if (result != 1) break;
        if (o.Option_Flags & DISPLAY) {
            const int y = Output_Image->Line() - 1;
            for (int x = 0; x < width; x++) {
                double grey;
                Extract_Colour_Bytes_Clamped(&Prior_Row[x], &Row_Red[x], &Row_Green[x], &Row_Blue[x], &Row_Alpha[x],
                                             &grey);
                if (Display_Opened && x >= o.Start_Column && x < o.End_Column)
                    Display_Plot_Hook(x, y, Row_Red[x], Row_Green[x], Row_Blue[x], Row_Alpha[x]);
            }
        }
        Pump_Messages(0);
    }
    if (result == 1) result = 0;
    o.Start_Row = Output_Image->Line();
    Close_Output_File();
    if (result != 0) Error("Error reading aborted data file.");
    Output_Image = Open_Image_File(o.Output_File_Format, Frame_Output_Path, width, height, vyr::IMAGE_APPEND,
                                   o.Start_Row);
    if (!Output_Image) Error("Error opening output file.");
}

void Close_Output_File() {
    vyr::Image_File_Class* image = Output_Image;
    Output_Image = nullptr;
    delete image;
}

// ---- Row output

void Output_Line(const Colour* row, int y) {
    const Render_Options& o = Current_Options;
    const int width = Parsed_Scene.Screen_Width;
    std::memcpy(Scratch_Row, row, sizeof(Colour) * static_cast<size_t>(width + 1));
    const bool alpha = (o.Option_Flags & OUTPUT_ALPHA) != 0;
    for (int i = 0; i <= width; i++) {
        if (alpha) Remove_Premultiplied_Alpha(Scratch_Row[i]);
        double grey;
        Extract_Colour_Bytes(&Scratch_Row[i], &Row_Red[i], &Row_Green[i], &Row_Blue[i], &Row_Alpha[i], &grey);
    }
    if (GP2X_Read_Render_Buttons() & GP2X_BUTTON_ABORT) Check_User_Abort(1);
    if (y >= 0 && y < SCREEN_IMAGE_HEIGHT) {
        uint16_t* screen_row = Screen_Image + y * SCREEN_IMAGE_WIDTH;
        const int shown = width < SCREEN_IMAGE_WIDTH ? width : SCREEN_IMAGE_WIDTH;
        for (int x = 0; x < shown; x++) screen_row[x] = Screen_Pixel(Row_Red[x], Row_Green[x], Row_Blue[x]);
    }
    std::memcpy(GP2X_Draw_Buffer(), Screen_Image, sizeof Screen_Image);
    GP2X_Flip();
    if ((o.Option_Flags & DISKWRITE) && Output_Image) {
        Gamma_Correct_Line(Scratch_Row);
        Output_Image->Write_Line(Scratch_Row);
    }
}

void Finish_Row(int y) {
    if (y > Current_Options.Start_Row) Output_Line(Prior_Row, y - 1);
    std::swap(Prior_Row, Work_Row);
    std::swap(Prior_Row_Refined, Work_Row_Refined);
}

// Mosaic preview and radiosity pretrace ---------------------------------------

namespace {

// The bytes of one sample as the display takes them.
struct Sample_Bytes {
    unsigned char Red, Green, Blue, Alpha;
};

Sample_Bytes Colour_Bytes(const Colour& colour) {
    Sample_Bytes bytes;
    double grey;
    Extract_Colour_Bytes(&colour, &bytes.Red, &bytes.Green, &bytes.Blue, &bytes.Alpha, &grey);
    return bytes;
}

// Fills the block at (x, y) of side b, clipped to the render window.
void Plot_Block(int x, int y, int b, const Sample_Bytes& bytes) {
    if (!Display_Opened) return;
    const Render_Options& o = Current_Options;
    Display_Plot_Rect_Hook(x, y, std::min(x + b - 1, o.End_Column - 1), std::min(y + b - 1, o.End_Row - 1),
                           bytes.Red, bytes.Green, bytes.Blue, bytes.Alpha);
}

// The samples of the current and the previous pretrace row, by column (the
// eight byte rows of the display), for the smooth drawing of small blocks.
class Pretrace_Rows {
public:
    explicit Pretrace_Rows(int columns) {
        for (unsigned char*& row : rows_) row = Allocate_Row<unsigned char>(columns, "mosaic row buffer");
        for (unsigned char* row : rows_) std::memset(row, 0, static_cast<size_t>(columns));
    }
    ~Pretrace_Rows() {
        for (unsigned char*& row : rows_) Free_Row(row);
    }
    Pretrace_Rows(const Pretrace_Rows&) = delete;
    Pretrace_Rows& operator=(const Pretrace_Rows&) = delete;
    Sample_Bytes Previous(int c) const { return Get(4, c); }
    Sample_Bytes Current(int c) const { return Get(0, c); }
    void Set_Previous(int c, const Sample_Bytes& s) { Set(4, c, s); }
    void Set_Current(int c, const Sample_Bytes& s) { Set(0, c, s); }
    void Next_Row() {
        for (int i = 0; i < 4; i++) std::swap(rows_[i], rows_[4 + i]);
    }

private:
    Sample_Bytes Get(int base, int c) const {
        return Sample_Bytes{rows_[base][c], rows_[base + 1][c], rows_[base + 2][c], rows_[base + 3][c]};
    }
    void Set(int base, int c, const Sample_Bytes& s) {
        rows_[base][c] = s.Red;
        rows_[base + 1][c] = s.Green;
        rows_[base + 2][c] = s.Blue;
        rows_[base + 3][c] = s.Alpha;
    }
    unsigned char* rows_[8];
};

// Draws the block at (c, r) of side b blended between its four corner
// samples (integer arithmetic), clipped to the render window.
void Plot_Smooth_Block(int c, int r, int b, const Sample_Bytes& tl, const Sample_Bytes& tr, const Sample_Bytes& bl,
                       const Sample_Bytes& br) {
    if (!Display_Opened) return;
    const Render_Options& o = Current_Options;
    for (int i = 0; i < b && r + i < o.End_Row; i++) {
        const int left[4] = {((b - i) * tl.Red + i * bl.Red) / b, ((b - i) * tl.Green + i * bl.Green) / b,
                             ((b - i) * tl.Blue + i * bl.Blue) / b, ((b - i) * tl.Alpha + i * bl.Alpha) / b};
        const int right[4] = {((b - i) * tr.Red + i * br.Red) / b, ((b - i) * tr.Green + i * br.Green) / b,
                              ((b - i) * tr.Blue + i * br.Blue) / b, ((b - i) * tr.Alpha + i * br.Alpha) / b};
        for (int j = 0; j < b && c + j < o.End_Column; j++) {
            int p[4];
            for (int k = 0; k < 4; k++) p[k] = ((b - j) * left[k] + j * right[k]) / b;
            Display_Plot_Hook(c + j, r + i, p[0], p[1], p[2], p[3]);
        }
    }
}

// What the pretrace changes for its duration, given back however it ends.
class Pretrace_Guard {
public:
    Pretrace_Guard() : settings_(Current_Options.Radiosity_Settings) {
        settings_.Set_Error_Bound = settings_.Error_Bound;
        settings_.Error_Bound *= settings_.Low_Error_Factor;
        Pretrace_Running = 1;
    }
    ~Pretrace_Guard() {
        Render_Row = 0;
        settings_.Error_Bound = settings_.Set_Error_Bound;
        Pretrace_Running = 0;
    }
    Pretrace_Guard(const Pretrace_Guard&) = delete;
    Pretrace_Guard& operator=(const Pretrace_Guard&) = delete;

private:
    Radiosity_Settings_Rec& settings_;
};

// One pretrace sample near the centre of the block at (c, r), traced
// without focal blur into Work_Row[c].
Sample_Bytes Pretrace_Sample(int c, int r, int h) {
    const int dx = Random_Integer() % 3;
    const int dy = Random_Integer() % 3;
    const int blur = Focal_Blur_On;
    Focal_Blur_On = 0;
    Colour scratch;
    Trace_Pixel(c + h - 1 + dx, r + h - 1 + dy, &Work_Row[c], &scratch);
    Focal_Blur_On = blur;
    return Colour_Bytes(Work_Row[c]);
}

}  // namespace

void Mosaic_Preview(int start_size, int end_size) {
    const Render_Options& o = Current_Options;
    if (end_size > start_size) return;
    Colour colour, scratch;
    for (int b = start_size, pass = 1; b >= end_size && b > 0; b >>= 1, pass++) {
        for (int r = o.Start_Row; r < o.End_Row; r += b) {
            Progress_Phase = b;
            Render_Row = r;
            Send_ProgressUpdate(PROGRESS_RENDERING, 1);
            Pump_Messages(0);
            for (int c = o.Start_Column; c < o.End_Column; c += b) {
                Check_User_Abort(0);
                // The cells of the pass before are already on the display.
                if (pass > 1 && (c - o.Start_Column) % (2 * b) == 0 && (r - o.Start_Row) % (2 * b) == 0) continue;
                Trace_Pixel(c, r, &colour, &scratch);
                Plot_Block(c, r, b, Colour_Bytes(colour));
            }
        }
        Render_Row = 0;
    }
}

// A pretrace block this large covers any picture.
constexpr int LARGEST_PRETRACE_BLOCK = INT_MAX / 4;

void Radiosity_Pretrace(int start_size, int end_size) {
    const Render_Options& o = Current_Options;
    Radiosity_Settings_Rec& settings = Current_Options.Radiosity_Settings;
    {
        Pretrace_Guard restore;
        Radiosity_Gather_Count = 0;
        Radiosity_Gather_Sum = RGB_Colour{0.0f, 0.0f, 0.0f};
        if (start_size == 1) {
            if (settings.Pretrace_Start == 0.0 || settings.Pretrace_End == 0.0) {
                start_size = end_size = 8;
            } else {
                const int larger = std::max(Parsed_Scene.Screen_Width, Parsed_Scene.Screen_Height);
                start_size = Clamp_Double_To_Int(settings.Pretrace_Start * larger);
                end_size = Clamp_Double_To_Int(settings.Pretrace_End * larger);
            }
        }
        // Larger blocks would overflow the sums of rows and columns below.
        start_size = std::min(start_size, LARGEST_PRETRACE_BLOCK);
        start_size = std::max(start_size, 2);
        end_size = std::min(std::max(end_size, 2), start_size);
        const bool display = (o.Option_Flags & DISPLAY) != 0;
        std::unique_ptr<Pretrace_Rows> rows;
        if (display) rows.reset(new Pretrace_Rows(o.End_Column));
        bool first_pass = true;
        bool smooth = false;
        for (int b = start_size; b > 1 && b >= end_size; b /= 2) {
            if (b <= 8) smooth = true;
            const int h = b / 2;
            for (int r = o.Start_Row; r < o.End_Row; r += b) {
                Render_Row = r;
                Progress_Phase = b;
                Send_ProgressUpdate(PROGRESS_RENDERING, 1);
                Pump_Messages(0);
                for (int c = o.Start_Column; c < o.End_Column; c += b) {
                    Check_User_Abort(0);
                    const Sample_Bytes sample = Pretrace_Sample(c, r, h);
                    if (!display) continue;
                    if (!smooth) {
                        Plot_Block(c, r, b, sample);
                        continue;
                    }
                    if (r == o.Start_Row) rows->Set_Previous(c, sample);
                    const bool first_column = c == o.Start_Column;
                    const Sample_Bytes tl = first_column ? sample : rows->Previous(c - b);
                    const Sample_Bytes bl = first_column ? sample : rows->Current(c - b);
                    Plot_Smooth_Block(c, r, b, tl, rows->Previous(c), bl, sample);
                    rows->Set_Current(c, sample);
                }
                if (display) rows->Next_Row();
            }
            if (first_pass && Radiosity_Gather_Count > 0) {
                const float scale = 1.0f / static_cast<float>(Radiosity_Gather_Count);
                const float average = Radiosity_Gather_Sum.Red * scale + Radiosity_Gather_Sum.Green * scale +
                                      Radiosity_Gather_Sum.Blue * scale;
                if (average > 0.0f && Radiosity_Cache_Stream != nullptr)
                    Radiosity_Cache_Stream->Printf("B%g\n", settings.Brightness);
            }
            first_pass = false;
        }
    }
    if (Radiosity_Cache_Stream != nullptr) Radiosity_Cache_Stream->Printf("P\n");
    settings.Pretrace_Complete = 1;
}

// Sampling method 1 ----------------------------------------------------------

double Jitter_Scale;
int Jitter_Counter = 10;

void Start_Sample_State(Sample_Kind kind, int x, int y, int point) {
    // Four rounds of a 32-bit finaliser over the frame, the row, the column
    // and what is traced there.
    auto mix = [](uint32_t h) {
        h ^= h >> 16;
        h *= 0x85ebca6bu;
        h ^= h >> 13;
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        return h;
    };
    const uint32_t frame = static_cast<uint32_t>(Current_Options.Current_Frame);
    uint32_t key = mix(frame * 0x9e3779b9u + static_cast<uint32_t>(kind));
    key = mix(key ^ static_cast<uint32_t>(y));
    key = mix(key ^ (static_cast<uint32_t>(x) * 0x9e3779b9u));
    key = mix(key + static_cast<uint32_t>(point));
    Set_Random_Seed(key);
    Jitter_Counter = static_cast<int>(key >> 20);
}

namespace {

// Sub-sample jitter in pixel units before scaling, spread over [-0.5, 0.5).
const float Jitter_Table[256] = {
    -0.5f, 0.00589f, 0.011749f, -0.490234f, 0.023468f, -0.470703f, -0.480469f, 0.017609f,
    -0.152344f, 0.152344f, -0.195312f, 0.457031f, 0.109375f, -0.238281f, 0.414062f, 0.066406f,
    -0.281250f, 0.371094f, 0.023438f, -0.324219f, 0.328125f, -0.019531f, -0.367188f, 0.285156f,
    -0.062500f, -0.410156f, 0.242188f, -0.105469f, -0.453125f, 0.199219f, -0.148438f, -0.496094f,
    0.156250f, -0.191406f, 0.460938f, 0.113281f, -0.234375f, 0.417969f, 0.070312f, -0.277344f,
    0.375000f, 0.027344f, -0.320312f, 0.332031f, -0.015625f, -0.363281f, 0.289062f, -0.058594f,
    -0.406250f, 0.246094f, -0.101562f, -0.449219f, 0.203125f, -0.144531f, -0.492188f, 0.160156f,
    -0.187500f, 0.464844f, 0.117188f, -0.230469f, 0.421875f, 0.074219f, -0.273438f, 0.378906f,
    0.031250f, -0.316406f, 0.335938f, -0.011719f, -0.359375f, 0.292969f, -0.054688f, -0.402344f,
    0.250000f, -0.097656f, -0.445312f, 0.207031f, -0.140625f, -0.488281f, 0.164062f, -0.183594f,
    0.468750f, 0.121094f, -0.226562f, 0.425781f, 0.078125f, -0.269531f, 0.382812f, 0.035156f,
    -0.312500f, 0.339844f, -0.007812f, -0.355469f, 0.296875f, -0.050781f, -0.398438f, 0.253906f,
    -0.093750f, -0.441406f, 0.210938f, -0.136719f, -0.484375f, 0.167969f, -0.179688f, 0.472656f,
    0.125000f, -0.222656f, 0.429688f, 0.082031f, -0.265625f, 0.386719f, 0.039062f, -0.308594f,
    0.343750f, -0.003906f, -0.351562f, 0.300781f, -0.046875f, -0.394531f, 0.257812f, -0.089844f,
    -0.437500f, 0.214844f, -0.132812f, -0.480469f, 0.171875f, -0.175781f, 0.476562f, 0.128906f,
    -0.218750f, 0.433594f, 0.085938f, -0.261719f, 0.390625f, 0.042969f, -0.304688f, 0.347656f,
    0.000000f, -0.347656f, 0.304688f, -0.042969f, -0.390625f, 0.261719f, -0.085938f, -0.433594f,
    0.218750f, -0.128906f, -0.476562f, 0.175781f, -0.171875f, 0.480469f, 0.132812f, -0.214844f,
    0.437500f, 0.089844f, -0.257812f, 0.394531f, 0.046875f, -0.300781f, 0.351562f, 0.003906f,
    -0.343750f, 0.308594f, -0.039062f, -0.386719f, 0.265625f, -0.082031f, -0.429688f, 0.222656f,
    -0.125000f, -0.472656f, 0.179688f, -0.167969f, 0.484375f, 0.136719f, -0.210938f, 0.441406f,
    0.093750f, -0.253906f, 0.398438f, 0.050781f, -0.296875f, 0.355469f, 0.007812f, -0.339844f,
    0.312500f, -0.035156f, -0.382812f, 0.269531f, -0.078125f, -0.425781f, 0.226562f, -0.121094f,
    -0.468750f, 0.183594f, -0.164062f, 0.488281f, 0.140625f, -0.207031f, 0.445312f, 0.097656f,
    -0.250000f, 0.402344f, 0.054688f, -0.292969f, 0.359375f, 0.011719f, -0.335938f, 0.316406f,
    -0.031250f, -0.378906f, 0.273438f, -0.074219f, -0.421875f, 0.230469f, -0.117188f, -0.464844f,
    0.187500f, -0.160156f, 0.492188f, 0.144531f, -0.203125f, 0.449219f, 0.101562f, -0.246094f,
    0.406250f, 0.058594f, -0.289062f, 0.363281f, 0.015625f, -0.332031f, 0.320312f, -0.027344f,
    -0.375000f, 0.277344f, -0.070312f, -0.417969f, 0.234375f, -0.113281f, -0.460938f, 0.191406f,
    -0.156250f, 0.496094f, 0.148438f, -0.199219f, 0.453125f, 0.105469f, -0.242188f, 0.410156f,
    0.062500f, -0.285156f, 0.367188f, 0.019531f, -0.328125f, 0.324219f, -0.023438f, -0.371094f,
};

// Half-widths of the sub-sample grid by antialias depth 0 to 9.
const short Supersample_Half_Width[10] = {1, 1, 1, 1, 3, 2, 5, 3, 7, 4};

// Supersamples the pixel of the row unless its flag says it was done, then
// sets the flag.
void Refine_Once(Colour* row, unsigned char* refined, int x, int y) {
    if (refined[x]) return;
    Supersample_Pixel(row[x], x, y);
    refined[x] = 1;
    Refined_Pixel_Count++;
}

// The pixel of a row traced as the loop traces it.
void Trace_Centre(int x, int y, Colour* colour) {
    Colour scratch;
    Start_Sample_State(CENTRE_SAMPLE, x, y, 0);
    Trace_Pixel(x, y, colour, &scratch);
}

// The rows above a window that starts below the top of the picture, replayed
// to find what the row just above the window holds when one run of the whole
// picture reaches the window's first row. In one run a pixel is supersampled
// when it differs from its left or right neighbour or from the pixel above as
// that one stands (itself supersampled or not), so the row above the window
// depends on the rows above it. The replay follows the loop's comparisons
// with what each pixel may hold: its centre sample, its supersampled colour,
// or either when the rows above it were not replayed. Since every sample's
// draws depend on its pixel alone, both colours are those of one run.
class Rows_Above_Window {
public:
    explicit Rows_Above_Window(int window_row) : window_row_(window_row) {}

    // Puts the row above the window into Prior_Row and its flags into
    // Prior_Row_Refined as one run has them, replaying more rows above until
    // every pixel of it is settled (at most up to the top of the picture).
    void Settle() {
        for (int depth = 2;; depth *= 2) {
            const int top = std::max(window_row_ - depth, -1);
            for (int y = top; y < window_row_; y++) Replay(y, y == top);
            const Replayed_Row& above = Row(window_row_ - 1);
            bool settled = true;
            for (int x = First_Column(); x < End_Column() && settled; x++)
                settled = above.may_be[x] != (CENTRE | SUPERSAMPLED);
            if (settled || top == -1) break;
        }
        Replayed_Row& above = Row(window_row_ - 1);
        for (int x = First_Column(); x < End_Column(); x++) {
            const bool supersampled = above.may_be[x] == SUPERSAMPLED;
            Prior_Row[x] = supersampled ? Supersampled(above, x, window_row_ - 1) : above.centre[x];
            Prior_Row_Refined[x] = supersampled ? 1 : 0;
        }
    }

private:
    enum : unsigned char { CENTRE = 1, SUPERSAMPLED = 2 };
    enum Answer { NO, YES, EITHER };

    struct Replayed_Row {
        int y = 0;
        std::vector<Colour> centre, supersampled;
        std::vector<unsigned char> traced, supersampled_known, may_be;
    };

    static int First_Column() { return Current_Options.Start_Column; }
    static int End_Column() { return Current_Options.End_Column; }

    Replayed_Row& Row(int y) {
        for (Replayed_Row& row : rows_)
            if (row.y == y) return row;
        rows_.emplace_back();
        Replayed_Row& row = rows_.back();
        const size_t n = static_cast<size_t>(End_Column()) + 1;
        row.y = y;
        row.centre.resize(n);
        row.supersampled.resize(n);
        row.traced.assign(n, 0);
        row.supersampled_known.assign(n, 0);
        row.may_be.assign(n, CENTRE);
        return row;
    }

    static const Colour& Supersampled(Replayed_Row& row, int x, int y) {
        if (!row.supersampled_known[x]) {
            row.supersampled[x] = row.centre[x];
            Supersample_Pixel(row.supersampled[x], x, y);
            row.supersampled_known[x] = 1;
        }
        return row.supersampled[x];
    }

    // Whether what the pixel may hold is at least the threshold from colour.
    static Answer Differs(Replayed_Row& row, int x, const Colour& colour) {
        const double threshold = Parsed_Scene.Antialias_Threshold;
        bool yes = false, no = false;
        if (row.may_be[x] & CENTRE) (Colour_Distance_RGBT(&row.centre[x], &colour) >= threshold ? yes : no) = true;
        if (row.may_be[x] & SUPERSAMPLED) {
            const Colour& supersampled = Supersampled(row, x, row.y);
            (Colour_Distance_RGBT(&supersampled, &colour) >= threshold ? yes : no) = true;
        }
        return yes && no ? EITHER : yes ? YES : NO;
    }

    static unsigned char May_Be(Answer supersampled) {
        return supersampled == YES ? SUPERSAMPLED : supersampled == NO ? CENTRE : CENTRE | SUPERSAMPLED;
    }

    // Row y as the loop renders it; the row above it is unknown when it was
    // not replayed (the row above the picture has no row above).
    void Replay(int y, bool above_unknown) {
        Replayed_Row& row = Row(y);
        Replayed_Row* above = y > -1 && !above_unknown ? &Row(y - 1) : nullptr;
        Prune_Vista_Tree(y);
        for (int x = First_Column(); x < End_Column(); x++) {
            Check_User_Abort(0);
            if (!row.traced[x]) {
                Trace_Centre(x, y, &row.centre[x]);
                row.traced[x] = 1;
            }
            Answer left = NO;
            if (x != 0) {
                left = Differs(row, x - 1, row.centre[x]);
                if (left == YES) row.may_be[x - 1] = SUPERSAMPLED;
                if (left == EITHER) row.may_be[x - 1] |= SUPERSAMPLED;
            }
            Answer up = NO;
            if (y > -1) up = above != nullptr ? Differs(*above, x, row.centre[x]) : EITHER;
            row.may_be[x] = May_Be(left == YES || up == YES ? YES : left == NO && up == NO ? NO : EITHER);
        }
    }

    int window_row_;
    std::deque<Replayed_Row> rows_;  // stays in place as rows are added
};

}  // namespace

void Jitter_Offset(int x, int y, double& dx, double& dy) {
    if (!(Current_Options.Option_Flags & JITTER)) {
        dx = dy = 0.0;
        return;
    }
    const uint16_t* p = Noise_Tables.Permutation;
    const int c = Jitter_Counter;
    const int mask = NOISE_PERMUTATION_SIZE - 1;
    dx = static_cast<double>(Jitter_Table[p[(p[(c + x) & mask] ^ y) & mask] & 0xFF]) * Jitter_Scale;
    dy = static_cast<double>(Jitter_Table[p[(p[(c + x + 1) & mask] ^ y) & mask] & 0xFF]) * Jitter_Scale;
    Jitter_Counter = c + 2;
}

void Supersample_Pixel(Colour& colour, int x, int y) {
    const int depth = Current_Options.Antialias_Depth;
    if (depth == 1) return;
    Stats[STAT_PIXELS_SUPERSAMPLED]++;
    const int half = Supersample_Half_Width[depth];
    const int step = 2 - (depth & 1);
    const double spacing = (1.0 / depth) / step;
    Start_Sample_State(PIXEL_SUPERSAMPLES, x, y, 0);
    int count = 1;
    for (int i = -half; i <= half; i += step) {
        for (int j = -half; j <= half; j += step) {
            if (i == 0 && j == 0) continue;
            double jx, jy;
            Jitter_Offset(x, y, jx, jy);
            Colour sample;
            if (create_ray(&Camera_Ray, x + i * spacing + jx, y + j * spacing + jy, 0)) {
                Stats[STAT_SAMPLES]++;
                Trace_Level = 1;
                Reflection_Ray_Flag = 0;
                if (Current_Options.Option_Flags & USE_VISTA_BUFFER)
                    Trace_Vista_Ray(&Camera_Ray, &sample, 1.0, x);
                else
                    Trace(&Camera_Ray, &sample, 1.0);
            } else {
                sample = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
            }
            Add_Colour(&colour, &colour, &sample);
            count++;
        }
    }
    Scale_Colour(&colour, &colour, 1.0 / count);
}

void Render_Sampling_Method_1() {
    Render_Options& o = Current_Options;
    const bool antialias = (o.Option_Flags & ANTIALIAS) != 0;
    const bool fields = o.Field_Render != 0;
    const double threshold = Parsed_Scene.Antialias_Threshold;
    Jitter_Scale = o.Jitter_Amount / o.Antialias_Depth;
    const int parity = ((o.Current_Frame % 2 == 1) == (o.Odd_Field != 0)) ? 1 : 0;
    // A window below the top of the picture starts from the row above it as
    // one run of the whole picture has it; the top of the picture starts
    // with the row above the image, traced for comparison only.
    const bool settle_above = antialias && !fields && o.Start_Row > 0 && o.Start_Column == 0 &&
                              o.Start_Row < o.End_Row;
    if (settle_above) Rows_Above_Window(o.Start_Row).Settle();
    const int first_row = antialias && !settle_above ? o.Start_Row - 1 : o.Start_Row;
    const bool compare_first_row = settle_above;

    for (int y = first_row; y < o.End_Row; y++) {
        if (fields && !antialias && y % 2 == parity) {
            // A skipped row repeats the row above it in the file.
            if (y > o.Start_Row) Output_Line(Prior_Row, y - 1);
            continue;
        }
        Render_Row = y;
        Progress_Phase = 1;
        Send_ProgressUpdate(PROGRESS_RENDERING, 1);
        Pump_Messages(0);
        Prune_Vista_Tree(y);
        const bool refined = !fields || (y >= o.Start_Row && y % 2 != parity);
        // A row without columns still looks for a stop once.
        if (o.Start_Column >= o.End_Column) Check_User_Abort(0);
        for (int x = o.Start_Column; x < o.End_Column; x++) {
            Check_User_Abort(0);
            Trace_Centre(x, y, &Work_Row[x]);
            if (!antialias || !refined) continue;
            Work_Row_Refined[x] = 0;
            bool differs = false;
            if (x != 0 && Colour_Distance_RGBT(&Work_Row[x - 1], &Work_Row[x]) >= threshold) {
                differs = true;
                Refine_Once(Work_Row, Work_Row_Refined, x - 1, y);
            }
            if ((y != first_row || compare_first_row) && !fields &&
                Colour_Distance_RGBT(&Prior_Row[x], &Work_Row[x]) >= threshold) {
                differs = true;
                Refine_Once(Prior_Row, Prior_Row_Refined, x, y - 1);
            }
            if (differs) {
                Supersample_Pixel(Work_Row[x], x, y);
                Work_Row_Refined[x] = 1;
                Refined_Pixel_Count++;
            }
        }
        Finish_Row(y);
    }
    // A window that ends above the bottom of the picture: one run of the
    // whole picture supersamples the pixels of its last row that differ from
    // the pixel below before the row goes out.
    if (antialias && !fields && o.Start_Row < o.End_Row && o.End_Row < Parsed_Scene.Screen_Height) {
        Render_Row = o.End_Row;
        Prune_Vista_Tree(o.End_Row);
        for (int x = o.Start_Column; x < o.End_Column; x++) {
            Check_User_Abort(0);
            Trace_Centre(x, o.End_Row, &Work_Row[x]);
            if (Colour_Distance_RGBT(&Prior_Row[x], &Work_Row[x]) >= threshold)
                Refine_Once(Prior_Row, Prior_Row_Refined, x, o.End_Row - 1);
        }
    }
    Render_Row = 0;
    // A window left empty (a continued file that already holds the rows up to
    // its end or beyond) puts nothing out.
    if (o.Start_Row < o.End_Row) Output_Line(Prior_Row, o.End_Row - 1);
}

// Focal blur ------------------------------------------------------------------

double* Sample_Threshold_List;
Blur_Point* Sample_Grid;
double Grid_Jitter;
const int* Blur_Step_Table;
Vector X_Perp;
Vector Y_Perp;
double Focal_Factor;

namespace {

// The standard aperture grids, in the order samples use them, with their
// step tables (0 ends a table; then every step is 4).
const Blur_Point Grid_4[] = {{-0.25, 0.25}, {0.25, 0.25}, {-0.25, -0.25}, {0.25, -0.25}};
const Blur_Point Grid_7[] = {{-0.288675, 0}, {0, 0}, {0.288675, 0}, {-0.144338, 0.25},
                             {-0.144338, -0.25}, {0.144338, 0.25}, {0.144338, -0.25}};
const Blur_Point Grid_19[] = {
    {-0.19245, 0.333333},  {-0.19245, -0.333333}, {0.19245, 0.333333},    {0.19245, -0.333333},
    {0.3849, 0},           {-0.3849, 0},          {0, 0},                 {0, 0.333333},
    {0, -0.333333},        {-0.288675, 0.166667}, {-0.288675, -0.166667}, {0.288675, 0.166667},
    {0.288675, -0.166667}, {-0.096225, 0.166667}, {-0.096225, -0.166667}, {0.096225, 0.166667},
    {0.096225, -0.166667}, {-0.19245, 0},         {0.19245, 0}};
const Blur_Point Grid_37[] = {
    {0, 0},                {-0.216506, 0.375},  {0.216506, -0.375},   {-0.216506, -0.375}, {0.216506, 0.375},
    {-0.433013, 0},        {0.433013, 0},       {-0.144338, 0.25},    {0.144338, -0.25},   {-0.144338, -0.25},
    {0.144338, 0.25},      {-0.288675, 0},      {0.288675, 0},        {-0.072169, 0.125},  {0.072169, -0.125},
    {-0.072169, -0.125},   {0.072169, 0.125},   {-0.144338, 0},       {0.144338, 0},       {-0.360844, 0.125},
    {-0.360844, -0.125},   {0.360844, 0.125},   {0.360844, -0.125},   {-0.288675, 0.25},   {-0.288675, -0.25},
    {0.288675, 0.25},      {0.288675, -0.25},   {-0.072169, 0.375},   {-0.072169, -0.375}, {0.072169, 0.375},
    {0.072169, -0.375},    {-0.216506, 0.125},  {-0.216506, -0.125},  {0.216506, 0.125},   {0.216506, -0.125},
    {0, 0.25},             {0, -0.25}};
const int Steps_7[] = {7, 0};
const int Steps_19[] = {7, 6, 6, 0};
const int Steps_37[] = {7, 6, 6, 4, 4, 4, 4, 2, 0};

struct Standard_Grid {
    const Blur_Point* points;
    int count;
    const int* steps;
    double jitter;  // Grid_Jitter when Blur_Samples is exactly count
};
const Standard_Grid Standard_Grids[] = {
    {Grid_4, 4, nullptr, 0.0},
    {Grid_7, 7, Steps_7, 0.144338},
    {Grid_19, 19, Steps_19, 0.096225},
    {Grid_37, 37, Steps_37, 0.0721688},
};

// The step when a table has no entry left.
constexpr int DEFAULT_BLUR_STEP = 4;
// The largest value of Random_Integer.
constexpr double RANDOM_MAX = 32767.0;

// The grid with the most points that n samples reach.
const Standard_Grid& Grid_For(int n) {
    if (n < 7) return Standard_Grids[0];
    if (n < 19) return Standard_Grids[1];
    if (n < 37) return Standard_Grids[2];
    return Standard_Grids[3];
}

// Points first..n - 1 of the sample grid, each in a free cell of an m x m
// sub-grid of the aperture drawn at random.
void Draw_Free_Aperture_Points(int first, int n) {
    int m = static_cast<int>(std::sqrt(static_cast<double>(n))) + 1;
    if (m % 2 == 0) m++;
    unsigned char* taken =
        static_cast<unsigned char*>(VYR_MALLOC(m * m, "temporary sub-pixel grid"));
    for (int i = 0; i < m * m; i++) taken[i] = 0;
    for (int k = 0; k < first; k++) {
        const int row = static_cast<int>((Sample_Grid[k].y + 0.5) * m);
        const int column = static_cast<int>((Sample_Grid[k].x + 0.5) * m);
        taken[row * m + column] = 1;
    }
    // Fewer than n < m * m cells are ever taken, so a free one is always left.
    for (int k = first; k < n; k++) {
        int a, b;
        do {
            a = Random_Integer() % m;
            b = Random_Integer() % m;
        } while (taken[b * m + a]);
        taken[b * m + a] = 1;
        Sample_Grid[k].x = (2.0 * a + 1.0) / (2.0 * m) - 0.5;
        Sample_Grid[k].y = (2.0 * b + 1.0) / (2.0 * m) - 0.5;
    }
    VYR_FREE(taken);
}

void Initialize_Focal_Blur() {
    const Camera* camera = Parsed_Scene.Camera;
    Free_Row(Sample_Threshold_List);
    Free_Row(Sample_Grid);
    Blur_Step_Table = nullptr;
    Focal_Blur_On = camera != nullptr && camera->Aperture != 0.0 && camera->Blur_Samples > 0;
    if (!Focal_Blur_On) return;
    const int n = camera->Blur_Samples;

    Sample_Threshold_List = Allocate_Row<double>(n, "sample threshold list");
    if (n < 2) {
        Sample_Threshold_List[0] = 0.0;
    } else {
        const double t = camera->Variance / chdtri(n - 1, camera->Confidence);
        for (int k = 0; k < n; k++) {
            Poll_Stop_Request();
            Sample_Threshold_List[k] = t * chdtri(k + 1, camera->Confidence);
        }
    }

    const Standard_Grid& grid = Grid_For(n);
    Blur_Step_Table = grid.steps;
    Grid_Jitter = n == grid.count && grid.jitter != 0.0 ? grid.jitter : 1.0 / (2.0 * std::sqrt(static_cast<double>(n)));
    Sample_Grid = Allocate_Row<Blur_Point>(n, "sample grid");
    const int standard = n < grid.count ? n : grid.count;
    for (int k = 0; k < standard; k++) Sample_Grid[k] = grid.points[k];
    if (n > grid.count) Draw_Free_Aperture_Points(grid.count, n);

    X_Perp = VNormalize(VCross(camera->Up, camera->Direction));
    Y_Perp = VNormalize(VCross(camera->Direction, X_Perp));
    Focal_Factor = camera->Focal_Distance / VLength(camera->Direction);
    Jitter_Counter = 10;
}

}  // namespace

void Jitter_Camera_Ray(Ray* ray, int sample) {
    const Camera* camera = Parsed_Scene.Camera;
    const double r = camera->Aperture / 2.0;
    const int r1 = Random_Integer();
    const int r2 = Random_Integer();
    const double u = ((2.0 * r1 / RANDOM_MAX - 1.0) * Grid_Jitter + Sample_Grid[sample].x) * r;
    const double v = ((2.0 * r2 / RANDOM_MAX - 1.0) * Grid_Jitter + Sample_Grid[sample].y) * r;
    const Vector offset = VSub(VScale(X_Perp, u), VScale(Y_Perp, v));
    ray->Origin = VAdd(camera->Location, offset);
    ray->Direction = VNormalize(VSub(VScale(ray->Direction, Focal_Factor), offset));
}

void Focal_Blur_Pixel(Ray* ray, Colour* colour, double x, double y) {
    const int n_max = Parsed_Scene.Camera->Blur_Samples;
    *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f}, squares[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int n = 0, step_index = 0;
    while (n < n_max) {
        int step = DEFAULT_BLUR_STEP;
        if (Blur_Step_Table != nullptr && Blur_Step_Table[step_index] >= 1) step = Blur_Step_Table[step_index++];
        for (int i = 0; i < step && n < n_max; i++) {
            // A random cell of a 16 x 16 sub-grid of the pixel, with a random
            // offset of less than half a cell.
            const int r1 = Random_Integer();
            const int r2 = Random_Integer();
            const int r3 = Random_Integer();
            const int r4 = Random_Integer();
            const double sx = x + (2 * (r1 % 16) + 1) / 32.0 - 0.5 + (r3 / RANDOM_MAX - 0.5) / 16.0;
            const double sy = y + (2 * (r2 % 16) + 1) / 32.0 - 0.5 + (r4 / RANDOM_MAX - 0.5) / 16.0;
            Colour sample;
            if (create_ray(ray, sx, sy, n)) {
                Stats[STAT_SAMPLES]++;
                Trace_Level = 1;
                Reflection_Ray_Flag = 0;
                Trace(ray, &sample, 1.0);
            } else {
                sample = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
            }
            Add_Colour(colour, colour, &sample);
            const float channels[4] = {sample.Red, sample.Green, sample.Blue, sample.Transmit};
            for (int c = 0; c < 4; c++) {
                sum[c] += channels[c];
                squares[c] += channels[c] * channels[c];
            }
            n++;
        }
        bool settled = true;
        for (int c = 0; c < 4; c++) {
            const double mean = static_cast<double>(sum[c]) / n;
            const float variance = static_cast<float>((static_cast<double>(squares[c]) / n - mean * mean) / n);
            if (!(variance < Sample_Threshold_List[n - 1])) settled = false;
        }
        if (settled) break;
    }
    Scale_Colour(colour, colour, 1.0 / n);
}

// Sampling method 2 -------------------------------------------------------------

namespace {

// Method 2's buffers, kept with the frame state so that an abort leaves
// nothing behind: the points on the top edge of the current row of pixels
// and of the next row (width × s + 1 each), and the block of one pixel. The
// block's top and bottom rows are the pixel's stretches of the two edge
// rows themselves (so its edges need no copying in and out); its rows 1 to
// s - 1 are its own.
Sample_Point* Edge_Rows[2];
Sample_Point** Sample_Block;
int Sample_Block_Rows;

void Free_Method_2_Buffers() {
    Free_Row(Edge_Rows[0]);
    Free_Row(Edge_Rows[1]);
    if (Sample_Block != nullptr) {
        for (int i = 1; i < Sample_Block_Rows - 1; i++) Free_Row(Sample_Block[i]);
        Free_Row(Sample_Block);
    }
    Sample_Block_Rows = 0;
}

void Allocate_Method_2_Buffers(int row_points, int block_side) {
    Free_Method_2_Buffers();
    for (Sample_Point*& row : Edge_Rows) {
        row = Allocate_Row<Sample_Point>(row_points, "row buffer");
        for (int k = 0; k < row_points; k++) row[k] = Sample_Point{0, Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    }
    Sample_Block = Allocate_Row<Sample_Point*>(block_side, "block buffer");
    for (int i = 0; i < block_side; i++) Sample_Block[i] = nullptr;
    Sample_Block_Rows = block_side;
    for (int i = 1; i < block_side - 1; i++) {
        Sample_Block[i] = Allocate_Row<Sample_Point>(block_side, "block buffer");
        for (int j = 0; j < block_side; j++) Sample_Block[i][j] = Sample_Point{0, Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    }
}

// Set when the pixel traced a point of the block off its four corners (a
// split block): only then can the inner points of the block's own rows be
// valid for the next pixel, so flat pixels skip clearing them.
bool Block_Interior_Traced;

// The block's corner at (row, column), traced when it is not valid yet.
const Colour& Block_Corner(Sample_Point** block, int x, int y, int row, int column, int s) {
    Sample_Point& point = block[row][column];
    if (!point.Valid) {
        // A point of the top edge is traced as the bottom edge of the pixel
        // above, where one run of the whole picture traced it.
        const int pixel_y = row == 0 ? y - 1 : y;
        const int point_row = row == 0 ? s : row;
        Start_Sample_State(GRID_POINT, x, pixel_y, point_row * (s + 1) + column);
        Trace_Sub_Sample(x, pixel_y, static_cast<double>(column - s / 2) / s,
                         static_cast<double>(point_row - s / 2) / s, &point.Value);
        point.Valid = 1;
        if ((row != 0 && row != s) || (column != 0 && column != s)) Block_Interior_Traced = true;
    }
    return point.Value;
}

bool Same_RGBT(const Colour& a, const Colour& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Transmit == b.Transmit;
}

}  // namespace

void Trace_Sub_Sample(int x, int y, double dx, double dy, Colour* colour) {
    if (Focal_Blur_On) {
        Focal_Blur_Pixel(&Camera_Ray, colour, x, y);
        return;
    }
    double jx = 0.0, jy = 0.0;
    if (Current_Options.Option_Flags & ANTIALIAS) Jitter_Offset(x, y, jx, jy);
    if (create_ray(&Camera_Ray, x + dx + jx, y + dy + jy, 0)) {
        Stats[STAT_SAMPLES]++;
        Trace_Level = 1;
        Reflection_Ray_Flag = 0;
        if (Current_Options.Option_Flags & USE_VISTA_BUFFER)
            Trace_Vista_Ray(&Camera_Ray, colour, 1.0, x);
        else
            Trace(&Camera_Ray, colour, 1.0);
    } else {
        *colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    }
}

void Subdivide_Sample_Block(int level, Sample_Point** block, int x, int y, int x1, int y1, int x2, int y2, int s,
                            Colour* result, int refine) {
    Colour c1 = Block_Corner(block, x, y, y1, x1, s);
    Colour c2 = Block_Corner(block, x, y, y2, x1, s);
    Colour c3 = Block_Corner(block, x, y, y1, x2, s);
    Colour c4 = Block_Corner(block, x, y, y2, x2, s);
    const double threshold = Parsed_Scene.Antialias_Threshold;
    // Corners equal in every channel compared are 0 apart: a flat block
    // (most of an image) skips the six distances.
    const bool flat = threshold > 0.0 && Same_RGBT(c1, c2) && Same_RGBT(c1, c3) && Same_RGBT(c1, c4);
    if (refine && !flat && level <= Current_Options.Antialias_Depth) {
        if (Colour_Distance_RGBT(&c1, &c2) >= threshold || Colour_Distance_RGBT(&c2, &c4) >= threshold ||
            Colour_Distance_RGBT(&c3, &c4) >= threshold || Colour_Distance_RGBT(&c1, &c3) >= threshold ||
            Colour_Distance_RGBT(&c1, &c4) >= threshold || Colour_Distance_RGBT(&c2, &c3) >= threshold) {
            const int xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
            Subdivide_Sample_Block(level + 1, block, x, y, x1, y1, xm, ym, s, &c1, refine);
            Subdivide_Sample_Block(level + 1, block, x, y, x1, ym, xm, y2, s, &c2, refine);
            Subdivide_Sample_Block(level + 1, block, x, y, xm, y1, x2, ym, s, &c3, refine);
            Subdivide_Sample_Block(level + 1, block, x, y, xm, ym, x2, y2, s, &c4, refine);
            if (level == 1) Refined_Pixel_Count++;
        }
    }
    result->Red = (c1.Red + c2.Red + c3.Red + c4.Red) * 0.25f;
    result->Green = (c1.Green + c2.Green + c3.Green + c4.Green) * 0.25f;
    result->Blue = (c1.Blue + c2.Blue + c3.Blue + c4.Blue) * 0.25f;
    result->Transmit = (c1.Transmit + c2.Transmit + c3.Transmit + c4.Transmit) * 0.25f;
}

void Render_Sampling_Method_2() {
    Render_Options& o = Current_Options;
    if (!(o.Option_Flags & ANTIALIAS)) {
        Render_Sampling_Method_1();
        return;
    }
    const int s = 1 << o.Antialias_Depth, n = s + 1;
    const int parity = ((o.Current_Frame % 2 == 1) == (o.Odd_Field != 0)) ? 1 : 0;
    Jitter_Scale = o.Jitter_Amount / n;
    Allocate_Method_2_Buffers(Parsed_Scene.Screen_Width * s + 1, n);
    Sample_Point* current = Edge_Rows[0];
    Sample_Point* next = Edge_Rows[1];
    Sample_Point** block = Sample_Block;
    const int row_points = Parsed_Scene.Screen_Width * s + 1;
    Colour colour = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

    for (int y = o.Start_Row; y < o.End_Row; y++) {
        Render_Row = y;
        Progress_Phase = 1;
        Send_ProgressUpdate(PROGRESS_RENDERING, 1);
        Pump_Messages(0);
        if (o.Option_Flags & USE_VISTA_BUFFER) Prune_Vista_Tree(y);
        for (int k = 0; k < row_points; k++) next[k].Valid = 0;
        for (int i = 1; i < s; i++) block[i][0].Valid = 0;
        const int refine = !o.Field_Render || y % 2 != parity;
        // A row without columns still looks for a stop once.
        if (o.Start_Column >= o.End_Column) Check_User_Abort(0);
        // Whether the last pixel traced points off its corners; the row's
        // first pixel clears all its own points.
        bool traced_last = true;
        for (int x = o.Start_Column; x < o.End_Column; x++) {
            Check_User_Abort(0);
            Stats[STAT_PIXELS]++;
            // The pixel's own points, rows 1 to s - 1 and columns 1 to s. The
            // right column (the last pixel's left edge, after the swap) is
            // cleared always; the inner ones hold points only after a pixel
            // that traced off its corners.
            for (int i = 1; i < s; i++) {
                if (traced_last)
                    for (int j = 1; j < s; j++) block[i][j].Valid = 0;
                block[i][s].Valid = 0;
            }
            Block_Interior_Traced = false;
            block[0] = current + x * s;
            block[s] = next + x * s;
            if (o.Histogram) Accumulate_Histogram(x, y, 1);
            Subdivide_Sample_Block(1, block, x, y, 0, 0, s, s, s, &colour, refine);
            if (o.Histogram) Accumulate_Histogram(x, y, 0);
            traced_last = Block_Interior_Traced;
            Work_Row[x] = colour;
            // This pixel's right edge is the next pixel's left edge (the edge
            // rows share it by position).
            for (int i = 1; i < s; i++) std::swap(block[i][0], block[i][s]);
        }
        Finish_Row(y);
        std::swap(current, next);
    }
    Render_Row = 0;
    // A window left empty (a continued file that already holds its rows)
    // puts nothing out.
    if (o.Start_Row < o.End_Row) Output_Line(Prior_Row, o.End_Row - 1);
    Free_Method_2_Buffers();
}

unsigned Stop_Poll_Rounds = 0;

// In server mode each look at the render context polls standard input, so
// the pixels only look every few hundred checks; the row pumps look every row.
constexpr unsigned SERVER_MODE_CHECK_INTERVAL = 256;

void Check_User_Abort(int forced) {
    static unsigned checks_since_look = 0;
    if (forced) {
        Stop_Count = 1;
    } else {
        if (!Server_Mode || ++checks_since_look >= SERVER_MODE_CHECK_INTERVAL) {
            checks_since_look = 0;
            VYRMS_Process_Messages(Render_Context);
        }
        // Counted down without passing below the smallest int.
        if (Current_Options.Test_Abort_Countdown <= 1) {
            Current_Options.Test_Abort_Countdown = Test_Abort_Interval;
            // Only a stop changes the count: a signal landing between a load
            // and a store of an unchanged count is not lost.
            const int stops = Test_Abort_Hook ? Test_Abort_Hook() : 0;
            if (stops != 0) Stop_Count += stops;
        } else {
            Current_Options.Test_Abort_Countdown--;
        }
    }
    if (Caught_Signals_Pending()) Report_Caught_Signals();
    // The first stop request ends the render, however many have come.
    if (Stop_Count != 0 && !User_Abort_In_Progress) User_Abort();
}
