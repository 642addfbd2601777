// The frame driver's settling of frames, clocks, window and preview sizes.
#include "shell/rendctrl.h"

#include <cstring>
#include <ctime>

#include "functions/fnvyrfpu.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "imageio/image_file.h"
#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "render/atmosph.h"
#include "render/camera.h"
#include "render/histogra.h"
#include "render/lbuffer.h"
#include "render/photons.h"
#include "render/point.h"
#include "render/radiosit.h"
#include "render/render.h"
#include "render/statistics.h"
#include "render/vbuffer.h"
#include "render/vlbuffer.h"
#include "shapes/fractal.h"
#include "shapes/mesh.h"
#include "shapes/truetype.h"
#include "shell/file_locate.h"
#include "shell/platform_hooks.h"
#include "shell/shellout.h"
#include "shell/vyrlux.h"
#include "shell/vyrmsend.h"
#include "texture/noise.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

// Settles the frame range, clock, render window and preview sizes kept in Current_Options, then
// drives the rendering. Animation_Loop steps through the frames and runs shell-out commands around
// each frame and around the whole run; their return codes can skip a frame or end the loop.
// Render_One_Frame takes a frame from parsing through photons and tracing to the release of its
// storage, while Shutdown_Modules performs a one-time release of the same storage and more.
// Init_Animation has to come before Animation_Loop, which relies on the clocks and frame numbers
// it leaves. The globals here carry times, the open image and the display state between these
// steps.
double Start_Time, End_Time;
double Last_Parse_Time, Last_Photon_Time, Last_Render_Time;
double Total_Parse_Time, Total_Photon_Time, Total_Render_Time;
// Running amounts for the phase in progress. Parse time is gathered in two pieces, before and
// after the photon pass, and is moved to the Last and Total values once the second piece is in.
double Parse_Time_So_Far, Photon_Time_So_Far, Render_Time_So_Far;
double Clock_Delta;
vyr::Image_File_Class* Output_Image;
int Display_Opened;
// Bit mask of EF_ values, reported and cleared once per frame after parsing.
int Experimental_Features;
int Modules_Shut_Down;
// Start row put aside by variable_store(1) for the length of one frame.
int Saved_Start_Row;

// Counts whole seconds, so a phase that starts and ends within the same second is timed as 0.
double Current_Time_Seconds() { return static_cast<double>(std::time(nullptr)); }

namespace {

// Base name without extension: "dir/scene.vyr" gives "scene".
void Derive_Scene_Name(const char* input, char* scene) {
    size_t length = std::strlen(input);
    // Longer input is cut so that the name and its terminator fit in FILE_NAME_LENGTH bytes, the
    // size the caller's buffer must have.
    if (length >= FILE_NAME_LENGTH) length = FILE_NAME_LENGTH - 1;
    std::memcpy(scene, input, length);
    scene[length] = '\0';
    if (length < 2) return;
    if (scene[length - 1] == '.') {
        scene[length - 1] = '\0';
    } else if (scene[length - 1] != '/') {
        // Searches backwards for the last dot and gives up at a slash, so a dot in a directory
        // name is left alone: "a.b/scene" loses nothing here. Stopping at index 1 keeps a leading
        // dot, as in ".vyr", and keeps the unsigned index from wrapping.
        for (size_t i = length - 2; i >= 1; i--) {
            if (scene[i] == '/') break;
            if (scene[i] == '.') {
                scene[i] = '\0';
                break;
            }
        }
    }
    length = std::strlen(scene);
    for (size_t i = length; i-- > 1;) {
        if (scene[i] == '/') {
            // Source and destination overlap, hence memmove. The length - i bytes include the
            // terminator: for "dir/scene", length 9 and i 3, six bytes move, "scene" and its null.
            std::memmove(scene, scene + i + 1, length - i);
            return;
        }
    }
}

int Decimal_Digits(int value) {
    int digits = 1;
    // Testing both signs lets negative values work without negating them, which would overflow for
    // the smallest int. The sign is not counted: 120 and -120 both give 3.
    while (value >= 10 || value <= -10) {
        value /= 10;
        digits++;
    }
    return digits;
}

int Power_Of_Two_Size(int size, const char* warning) {
    // Zero, negative and unset sizes become 1 silently; the warning is only for sizes of 2 and up
    // that had to be changed.
    if (size < 2) size = 1;
    int power = static_cast<int>(Highest_Power_Of_Two(static_cast<unsigned>(size)));
    if (power != size) {
        Warning(0, warning, power);
        size = power;
    }
    return size;
}

// A grid of zero or less cells, or more cells than pixels, uses one cell per pixel column.
int Histogram_Grid_Size(int cells, int pixels) {
    if (cells <= 0 || cells >= pixels) return pixels;
    // Rounds the pixels per cell up, then sees how many whole cells fit, so the result never
    // exceeds the request. For 640 pixels and 100 cells, a cell is 739 / 100 = 7 pixels wide and
    // the grid becomes 640 / 7 = 91.
    return pixels / ((pixels + cells - 1) / cells);
}

}  // namespace

void Check_Scene_Version() {
    // Scene_Name is filled in before the version test, so it is already set when the error is
    // raised.
    Derive_Scene_Name(Current_Options.Input_File_Name, Current_Options.Scene_Name);
    // Versions are held in hundredths: 370 is refused and printed as 3.7.
    if (Current_Options.Language_Version > 361)
        Error("Your scene file requires Vyr-Lux version %g or later!\n",
              Current_Options.Language_Version / 100.0);
}

// The frame steps of the animation: final - initial (+1 when cyclic).
long long Frame_Count(const Render_Options& o) {
    // One operand is widened before the subtraction, so the difference of two distant int frames
    // cannot overflow. Frames 1 to 10 give 9 steps, or 10 when cyclic.
    return static_cast<long long>(o.Final_Frame) - o.Initial_Frame +
           ((o.Option_Flags & CYCLIC_ANIMATION) ? 1 : 0);
}

// Turns the frame and clock options into the final range for Animation_Loop. In these fields -1
// means not given. A subset moves the frame limits and the clock limits together, so the clock
// step from frame to frame stays that of the full run.
void Init_Animation() {
    Render_Options& o = Current_Options;
    // A range of just frame 0 or just frame 1 counts as no range at all, which lets a single clock
    // value stand.
    if (o.Initial_Frame == o.Final_Frame && (o.Initial_Frame == 0 || o.Initial_Frame == 1)) {
        o.Initial_Frame = -1;
        o.Final_Frame = -1;
    }
    if (o.Final_Frame == -1) {
        if (o.Clock != 0.0) o.Animation = 0;
    } else {
        o.Animation = 1;
        if (o.Clock != 0.0)
            Warning(0, "Attempted to set single clock value in multi frame\nanimation. Clock value overridden.");
    }
    if (!o.Animation) {
        o.Initial_Frame = 0;
        o.Final_Frame = 0;
        o.Final_Clock = 0.0;
        o.Initial_Clock = o.Clock;
    } else {
        if (o.Initial_Frame == -1) o.Initial_Frame = 1;
        if (o.Final_Frame < o.Initial_Frame)
            Error("Final frame %d is less than Start Frame %d.", o.Final_Frame, o.Initial_Frame);
        // Frame counts and differences in 64 bits: any two int frames.
        const long long frames = Frame_Count(o);
        // Equal first and last frames without the cyclic flag give zero steps, so the division is
        // avoided and the clock stays put.
        double step = frames != 0 ? (o.Final_Clock - o.Initial_Clock) / static_cast<double>(frames) : 0.0;
        // Taken before the subset changes Final_Frame, so a partial run numbers its frames with
        // the same width as the full one.
        o.Digits_Per_Frame_Number = Decimal_Digits(o.Final_Frame);
        // The fraction is rounded to the nearest step and counted from the first frame: 0.5 of
        // frames 1 to 10 is 0.5 * 9 + 0.5 = 5, giving frame 6. A fraction takes precedence over a
        // frame number given directly.
        if (o.Subset_Start_Fraction != -1.0)
            o.Subset_Start_Frame = Clamp_To_Int(
                static_cast<long long>(o.Subset_Start_Fraction * static_cast<double>(frames) + 0.5) +
                o.Initial_Frame);
        if (o.Subset_Start_Frame != -1) {
            // Advances the clock by the frames left out. With frames 1 to 10, clock 0 to 1 and a
            // start at frame 4, it becomes 3 * 1/9, about 0.33. This must precede the change of
            // Initial_Frame, which it reads.
            o.Initial_Clock += static_cast<double>(static_cast<long long>(o.Subset_Start_Frame) - o.Initial_Frame) * step;
            o.Initial_Frame = o.Subset_Start_Frame;
        }
        // Initial_Frame may already have been moved by the subset start, so the base is worked out
        // from Final_Frame and the step count saved earlier: in a non-cyclic run 1 to 10 it is 10
        // - 9 = 1.
        if (o.Subset_End_Fraction != -1.0)
            o.Subset_End_Frame = Clamp_To_Int(
                static_cast<long long>(o.Subset_End_Fraction * static_cast<double>(frames) + 0.5) +
                (o.Final_Frame - frames));
        if (o.Subset_End_Frame != -1) {
            o.Final_Clock -= static_cast<double>(static_cast<long long>(o.Final_Frame) - o.Subset_End_Frame) * step;
            o.Final_Frame = o.Subset_End_Frame;
        }
        if (o.Final_Frame < o.Initial_Frame)
            Error("Final frame %d is less than Start Frame %d due to bad subset specification.",
                  o.Final_Frame, o.Initial_Frame);
    }
    o.Clock = o.Initial_Clock;
    o.Current_Frame = o.Initial_Frame;
}

// Converts the window options to a zero-based start and an exclusive end, then settles the preview
// and histogram sizes. Parsed_Scene must already hold the screen size. The start values are taken
// as one-based and lowered by one, so a second call on its own results would shift the window
// again.
void Fix_Preview_Sizes() {
    Render_Options& o = Current_Options;
    int width = Parsed_Scene.Screen_Width;
    int height = Parsed_Scene.Screen_Height;
    if (o.Start_Column_Fraction > 0.0) o.Start_Column = static_cast<int>(o.Start_Column_Fraction * width);
    if (o.Start_Row_Fraction > 0.0) o.Start_Row = static_cast<int>(o.Start_Row_Fraction * height);
    // Pixel 1 in the options is index 0 here, while the end needs no change: columns 1 to 320
    // become 0 up to but not including 320.
    o.Start_Column = o.Start_Column > 0 ? o.Start_Column - 1 : 0;
    o.Start_Row = o.Start_Row > 0 ? o.Start_Row - 1 : 0;
    if (o.End_Column == -1 && o.End_Column_Fraction <= 1.0)
        o.End_Column = static_cast<int>(o.End_Column_Fraction * width);
    if (o.End_Column < 0 || o.End_Column > width) o.End_Column = width;
    if (o.End_Row == -1) {
        if (o.End_Row_Fraction <= 1.0) {
            o.End_Row = static_cast<int>(o.End_Row_Fraction * height);
            if (o.End_Row == -1) o.End_Row = height;
        } else {
            o.End_Row = height;
        }
    }
    if (o.End_Row > height) o.End_Row = height;
    // A window that ends before it starts (from the options or a peer's
    // area) is empty.
    if (o.End_Row < 0) o.End_Row = 0;
    // Limiting the start to the end keeps the window's width and height from going negative.
    if (o.Start_Row > o.End_Row) o.Start_Row = o.End_Row;
    if (o.Start_Column > o.End_Column) o.Start_Column = o.End_Column;

    o.Preview_Start_Size =
        Power_Of_Two_Size(o.Preview_Start_Size, "Preview_Start_Size must be a power of 2. Changing to %d.");
    o.Preview_End_Size =
        Power_Of_Two_Size(o.Preview_End_Size, "Preview_End_Size must be a power of 2. Changing to %d.");
    // The preview goes from coarse to fine, so its last block size may not be larger than its
    // first.
    if (o.Preview_End_Size > o.Preview_Start_Size) o.Preview_End_Size = o.Preview_Start_Size;
    if (o.Preview_Start_Size == 1) {
        o.Option_Flags &= ~PREVIEW;
    } else {
        o.Option_Flags |= PREVIEW;
        // Blocks of one pixel are left to the full render that follows the preview: a request for
        // 16 down to 1 previews 16 down to 2.
        if (o.Preview_End_Size == 1) o.Preview_End_Size = 2;
    }
    if (o.Histogram) {
        o.Histogram_Grid_X = Histogram_Grid_Size(o.Histogram_Grid_X, width);
        o.Histogram_Grid_Y = Histogram_Grid_Size(o.Histogram_Grid_Y, height);
    }
}

// Flag 1 saves the start row and flag 2 restores it. Render_One_Frame brackets its work with the
// pair, so a start row changed while resuming a trace does not carry over to the next frame.
void variable_store(int flag) {
    switch (flag) {
        case 1: Saved_Start_Row = Current_Options.Start_Row; break;
        case 2: Current_Options.Start_Row = Saved_Start_Row; break;
        default: Error("Unknown flag in variable_store().");
    }
}

void Free_Library_Paths() {
    for (int i = 0; i < Current_Options.Library_Path_Count; i++) {
        if (Current_Options.Library_Paths[i]) mem_free(Current_Options.Library_Paths[i], "rendctrl", __LINE__);
        // Clearing each entry and the count makes a repeated call harmless.
        Current_Options.Library_Paths[i] = nullptr;
    }
    Current_Options.Library_Path_Count = 0;
}

namespace {

// Runs after parsing, when the features used by the scene have been recorded, and builds one
// comma-separated list such as "spline, radiosity".
void Announce_Experimental_Features() {
    static const struct {
        int bit;
        const char* name;
    } features[] = {{EF_SPLINE, "spline"},
                    {EF_RADIOSITY, "radiosity"},
                    {EF_SLOPE_PATTERN, "slope pattern"},
                    {EF_FUNCTION_HF, "function '.hf'"},
                    {EF_TIFF, "TIFF image support"}};
    if (Current_Options.Radiosity_Settings.Enabled) Experimental_Features |= EF_RADIOSITY;
    if (Experimental_Features) {
        char list[512] = "";
        for (const auto& feature : features) {
            if (!(Experimental_Features & feature.bit)) continue;
            // The bound is the space left minus one, because strncat writes a terminator beyond
            // the characters it counts.
            if (list[0]) std::strncat(list, ", ", sizeof list - std::strlen(list) - 1);
            std::strncat(list, feature.name, sizeof list - std::strlen(list) - 1);
        }
        Warning(0,
                "This rendering uses the following experimental feature(s): %s.\n"
                "The design and implementation of these features is likely to change in future versions\n"
                "of Vyr-Lux. Full backward compatibility with the current implementation is NOT guaranteed.",
                list);
    }
    // Cleared so that the next frame reports only its own features.
    Experimental_Features = 0;
}

// Cleared before the delete: finishing the file may end in a fatal error,
// and the shutdown must not meet the object again.
void Destroy_Output_Image() {
    vyr::Image_File_Class* image = Output_Image;
    Output_Image = nullptr;
    delete image;
}

}  // namespace

void Animation_Loop() {
    Render_Options& o = Current_Options;
    const long long frames = Frame_Count(o);
    // Recomputed from the range that Init_Animation may have narrowed; both limits moved by the
    // same step, so the result is unchanged. Frames 4 to 6 of the earlier 1 to 10 give (5/9 - 3/9)
    // / 2 = 1/9.
    Clock_Delta = frames != 0 ? (o.Final_Clock - o.Initial_Clock) / static_cast<double>(frames) : 0.0;
    int action = Shellout(PRE_SCENE_SHL);
    // ALL_SKIP_RET leaves without the post-scene command, whereas SKIP_ONCE_RET passes over the
    // frames but still runs it.
    if (action == ALL_SKIP_RET) return;
    if (action != SKIP_ONCE_RET) {
        Parse_Options_Scope frame_start_options;
        o.Current_Frame = o.Initial_Frame;
        o.Clock = o.Initial_Clock;
        // Counted in 64 bits, so that a final frame of the largest int ends.
        long long frame = o.Initial_Frame;
        while (frame <= o.Final_Frame) {
            if (o.Animation == 1) {
                Start_Time = Current_Time_Seconds();
                Send_Progress("Processing Frame", PROGRESS_PROCESSING_FRAME);
            }
            Set_Frame_File_Name();
            action = Shellout(PRE_FRAME_SHL);
            if (action == ALL_SKIP_RET) break;
            // A skip from the pre-frame command drops the rendering and the post-frame command,
            // yet the loop still moves on to the next frame. After the post-frame command, either
            // skip code ends the loop.
            if (action != SKIP_ONCE_RET) {
                Render_One_Frame();
                action = Shellout(POST_FRAME_SHL);
                if (action == SKIP_ONCE_RET || action == ALL_SKIP_RET) break;
            }
            if (o.Animation == 1) Send_FrameStatistics();
            Pump_Messages(1);
            frame++;
            o.Current_Frame = Clamp_To_Int(frame);
            // Computed from the first frame instead of adding Clock_Delta each time, so rounding
            // errors do not build up over a long animation.
            o.Clock = o.Initial_Clock + static_cast<double>(frame - o.Initial_Frame) * Clock_Delta;
        }
        if (o.Animation == 1) {
            // After a complete run, frame is one past the last, so the number is set back while
            // the totals are sent and then restored.
            o.Current_Frame = Clamp_To_Int(frame - 1);
            Send_RenderStatistics(1);
            o.Current_Frame = Clamp_To_Int(frame);
        }
    }
    Shellout(POST_SCENE_SHL);
}

// Runs one frame in a fixed order: parse, build the acceleration structures, optional photon pass,
// open output and display, trace, then release it all. Stats and Start_Row are put right at the
// end so that the next frame starts fresh.
void Render_One_Frame() {
    Render_Options& o = Current_Options;
    Start_Time = Current_Time_Seconds();
    Total_Token_Count = 0;
    Last_Render_Time = Last_Photon_Time = Last_Parse_Time = 0.0;
    Send_Progress("Parsing", PROGRESS_PARSING);
    Initialize_Noise();
    VM_Init();
    New_Mesh_Queue();
    Parse_Scene();
    Announce_Experimental_Features();
    if (Parsed_Scene.Camera && Parsed_Scene.Camera->Aperture != 0.0 && Parsed_Scene.Camera->Blur_Samples > 0) {
        // Nothing in this function sets the flag again, so antialiasing also stays off for later
        // frames.
        o.Option_Flags &= ~ANTIALIAS;
        Warning(0, "Focal blur is used. Standard antialiasing is switched off.");
    }
    Current_Stage = STAGE_SLAB_BUILDING;
    if (o.Bounding) Send_Progress("Creating bounding slabs", PROGRESS_CREATING_BOUNDING_SLABS);
    Atmosphere_Frame_Start();
    Create_Frame_Queue();
    Init_Shading_Storage();
    Create_Node_Queue();
    Start_Radiosity();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Initialize_Vista_Buffer();
    Initialize_Light_Buffers();
    // Has to come before Resume_Interrupted_Trace, so that the row from the options is the one
    // kept.
    variable_store(1);
    End_Time = Current_Time_Seconds();
    // First piece of the parse time. The photon pass is timed on its own, and the opening of
    // output and display is added below.
    Parse_Time_So_Far = End_Time - Start_Time;
    Send_ProgressUpdate(PROGRESS_PARSING, 0);
    Send_ParseStatistics();

    if (Photon_Settings.enabled) {
        Start_Time = Current_Time_Seconds();
        Initialize_Photon_Maps();
        Build_Photon_Maps();
        End_Time = Current_Time_Seconds();
        Last_Photon_Time = End_Time - Start_Time;
        Total_Photon_Time += Last_Photon_Time;
        Photon_Time_So_Far = 0;
    }

    Start_Time = Current_Time_Seconds();
    Current_Stage = STAGE_INIT;
    Open_Output_File();
    if (o.Option_Flags & DISPLAY) {
        Send_Progress("Displaying", PROGRESS_DISPLAYING);
        Display_Opened = Display_Init_Hook(Parsed_Scene.Screen_Width, Parsed_Scene.Screen_Height);
        Show_Vistas();
    } else {
        Display_Opened = 0;
    }
    Initialize_Renderer();
    if ((o.Option_Flags & DISKWRITE) && (o.Option_Flags & CONTINUE_TRACE)) {
        Resume_Interrupted_Trace();
        // The window may come back from the interrupted trace with limits beyond this screen, so
        // they are capped again.
        if (o.End_Row > Parsed_Scene.Screen_Height) o.End_Row = Parsed_Scene.Screen_Height;
        if (o.End_Column > Parsed_Scene.Screen_Width) o.End_Column = Parsed_Scene.Screen_Width;
    }
    End_Time = Current_Time_Seconds();
    Parse_Time_So_Far += End_Time - Start_Time;
    Start_Time = Current_Time_Seconds();
    Total_Parse_Time += Parse_Time_So_Far;
    Last_Parse_Time = Parse_Time_So_Far;
    Parse_Time_So_Far = 0;
    Current_Stage = STAGE_RENDERING;

    UNIX_set_signal_handlers();
    Send_Progress("Rendering", PROGRESS_RENDERING);
    // An outstanding radiosity pretrace takes the place of the mosaic preview and uses the same
    // block sizes. The full render follows in either case.
    if (o.Radiosity_Settings.Enabled && !o.Radiosity_Settings.Pretrace_Complete)
        Radiosity_Pretrace(o.Preview_Start_Size, o.Preview_End_Size);
    else if ((o.Option_Flags & PREVIEW) && (o.Option_Flags & DISPLAY))
        Mosaic_Preview(o.Preview_Start_Size, o.Preview_End_Size);
    if (o.Sampling_Method == 2)
        Render_Sampling_Method_2();
    else
        Render_Sampling_Method_1();
    End_Time = Current_Time_Seconds();
    Last_Render_Time = End_Time - Start_Time;
    Total_Render_Time += Last_Render_Time;
    Render_Time_So_Far = 0;
    // Finishes the file while the frame's data still exists; the pointer is null when no file was
    // opened.
    if (Output_Image) Destroy_Output_Image();
    // The hint is given only if the scene did not choose a trace limit itself.
    if (Deepest_Trace_Level >= Max_Trace_Level && !Max_Trace_Level_Given)
        Possible_Error("Maximum trace level reached! If your scene contains black spots\n"
                       "read more about the max_trace_level setting in the documentation!");
    Current_Stage = STAGE_SHUTDOWN;
    UNIX_signal_handler(0);

    // Reached with photons disabled too, so this call must accept maps that were never built.
    Free_Photon_Maps();
    Atmosphere_Frame_End();
    Destroy_Frame_Queue();
    Free_Shading_Storage();
    Free_Mesh_Queue();
    Destroy_Node_Queue();
    Finish_Radiosity();
    Free_Light_Buffers();
    Destroy_Vista_Buffer();
    Destroy_Frame_BBox_Tree();
    Free_Parsed_Scene();
    Free_Renderer_Buffers();
    ReleaseFontCache();
    Free_Iteration_Stack();
    Free_Noise_Tables();
    VM_Terminate();
    // The display is closed only if the init hook reported success; resetting Display_Opened keeps
    // Shutdown_Modules from closing it a second time.
    if ((o.Option_Flags & DISPLAY) && Display_Opened) {
        Display_Finished_Hook();
        Display_Close_Hook();
        Display_Opened = 0;
    }
    if (o.Histogram) Write_Histogram(o.Histogram_Name);
    Send_Progress("Done Tracing", PROGRESS_DONE_TRACING);
    Send_RenderStatistics(0);
    if (o.Animation == 1) {
        // The frame's counts are added to the totals before being cleared; the reverse order would
        // lose them.
        Sum_Statistics(Totalstats, Stats);
        Clear_Statistics(Stats);
    }
    variable_store(2);
}

// May be entered after a finished frame or partway through one, so most of the releases repeat
// those of Render_One_Frame and must tolerate storage that is already gone or was never made.
void Shutdown_Modules() {
    if (Modules_Shut_Down) return;
    Flush_Debug_Buffer();
    Free_Photon_Maps();
    if (Output_Image) Destroy_Output_Image();
    Free_Library_Paths();
    Free_Renderer_Buffers();
    Destroy_Frame_BBox_Tree();
    Destroy_Vista_Buffer();
    Free_Light_Buffers();
    Destroy_Random_Generators();
    Finish_Radiosity();
    Free_Iteration_Stack();
    Free_Noise_Tables();
    Destroy_Histogram();
    Atmosphere_Frame_End();
    Destroy_Frame_Queue();
    Free_Shading_Storage();
    Free_Mesh_Queue();
    Destroy_Node_Queue();
    Free_Parsed_Scene();
    Destroy_Istack_Pool();
    ReleaseFontCache();
    VM_Terminate();
    if ((Current_Options.Option_Flags & DISPLAY) && Display_Opened && Display_Close_Hook) Display_Close_Hook();
    VYRMSAttrList_Delete(&Declared_Constants);
    Flush_Debug_Buffer();
    Init_Shellouts();
    // Set last, so a shutdown entered again before this point runs the releases once more; later
    // calls return at once.
    Modules_Shut_Down = 1;
}
