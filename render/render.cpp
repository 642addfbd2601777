// Tracing rays and the render loops: the renderer's frame state with its
// set-up and release, tracing one ray and one pixel, the abort check and the
// output file naming. The render loops and the output file are placeholders
// that plot black rows through the display hooks until they exist.
#include "render/render.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "geometry/bbox.h"
#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/objects.h"
#include "parser/parse.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/histogra.h"
#include "render/lighting.h"
#include "render/photons.h"
#include "render/radiosit.h"
#include "render/statistics.h"
#include "render/vbuffer.h"
#include "shell/file_stream.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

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

// Placeholder row: black through the plot hook and into the screen image.
void Render_Black_Row(int row) {
    Render_Row = row;
    for (int x = Current_Options.Start_Column; x < Current_Options.End_Column; x++) {
        Check_User_Abort(0);
        if (Display_Opened) Display_Plot_Hook(x, row, 0, 0, 0, 0);
        if (row < SCREEN_IMAGE_HEIGHT && x < SCREEN_IMAGE_WIDTH) Screen_Image[row * SCREEN_IMAGE_WIDTH + x] = 0;
    }
    Send_ProgressUpdate(PROGRESS_RENDERING, 1);
    Pump_Messages(0);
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
    Photon_Settings.Pass_Through_Flags[PASS_THROUGH_CURRENT] = 0;
    if (Trace_Level == 1 || entered_through_pass_through) {
        const bool on_target = (hit_object->Flags & FLAG_PHOTON_TARGET) &&
                               Object_In_Compound(hit_object, Photon_Settings.Target);
        if (!on_target) {
            if (!(hit_object->Flags & FLAG_PHOTON_PASS_THROUGH)) return false;
            Photon_Settings.Pass_Through_Flags[PASS_THROUGH_CURRENT] = 1;
        }
    }
    Photon_Settings.Ring_Hit = 1;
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
        int* flags = Photon_Settings.Pass_Through_Flags;
        const int entry_current = flags[PASS_THROUGH_CURRENT];
        const int entry_parent = flags[PASS_THROUGH_PARENT];
        flags[PASS_THROUGH_PARENT] = entry_current;
        if (Photon_Pass_Active && Photon_Settings.Target != nullptr &&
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
    Focal_Blur_On = 0;  // focal blur is not built yet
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

// Placeholder: no image format exists yet, so no file is opened.
void Open_Output_File() {}
void Resume_Interrupted_Trace() {}

void Radiosity_Pretrace(int, int) {}
void Mosaic_Preview(int, int) {}

void Render_Sampling_Method_1() {
    Progress_Phase = 1;
    for (int row = Current_Options.Start_Row; row < Current_Options.End_Row; row++) Render_Black_Row(row);
    Render_Row = 0;
}

void Render_Sampling_Method_2() { Render_Sampling_Method_1(); }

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
        if (--Current_Options.Test_Abort_Countdown <= 0) {
            Current_Options.Test_Abort_Countdown = Test_Abort_Interval;
            Stop_Count += Test_Abort_Hook ? Test_Abort_Hook() : 0;
        }
    }
    if (Caught_Signals_Pending()) Report_Caught_Signals();
    if (Stop_Count == 1) User_Abort();
}
