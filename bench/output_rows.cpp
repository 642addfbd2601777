// The road from traced rows to the file: the fixed scene (a blue sphere on an
// orange background, default camera) rendered at Quality 0 by sampling
// method 1 at three sizes, with and without PNG output. Prints the time per
// frame, the time per Output_Line, the engine bytes still allocated after the
// frame and the device layer's flips and vertical-sync waits.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bench/bench_clock.h"
#include "geometry/bbox.h"
#include "geometry/istack.h"
#include "geometry/spheres.h"
#include "parser/parse.h"
#include "render/camera.h"
#include "render/point.h"
#include "render/render.h"
#include "shell/file_stream.h"
#include "shell/gp2x.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/vyr_mem.h"
#include "texture/pigment.h"
#include "texture/texture.h"

namespace {

using bench::Clock;
using bench::Seconds_Since;

// Leaves the scene in the engine's globals, with the sphere as its only object; Free_Scene takes
// it down again.
void Build_Scene(int width, int height) {
    Parsed_Scene.Screen_Width = width;
    Parsed_Scene.Screen_Height = height;
    Scene_Default_Camera = Create_Camera();
    Reset_Scene_Defaults();
    // Set after Reset_Scene_Defaults, so that the defaults cannot replace the orange.
    Parsed_Scene.Background_Colour = Colour{1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
    Texture* texture = Create_Texture();
    texture->Pigment = Create_Pigment();
    texture->Pigment->Type = PLAIN_PATTERN;
    texture->Pigment->Colour_Value = Colour{0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    Sphere* sphere = Create_Sphere();
    sphere->Centre = Vector{0.0, 0.0, 3.0};
    sphere->Radius = 1.0;
    sphere->Surface_Texture = texture;
    // Needs the final centre and radius: here x and y from -1 to 1 and z from 2 to 4. It must be
    // done before Build_Frame_BBox_Tree uses the box.
    Compute_Sphere_BBox(sphere);
    Parsed_Scene.Objects = sphere;
}

// Undoes the set-up of Render_Frame, the stack pool included, before the remaining bytes are
// counted. The camera is destroyed separately, and its global cleared so that no stale pointer
// stays behind.
void Free_Scene() {
    Free_Renderer_Buffers();
    Free_Shading_Storage();
    Destroy_Frame_BBox_Tree();
    Destroy_Frame_Queue();
    Free_Parsed_Scene();
    Destroy_Camera(Scene_Default_Camera);
    Scene_Default_Camera = nullptr;
    Destroy_Istack_Pool();
}

struct Frame_Result {
    // From building the scene to closing the output file, not the tracing alone.
    double frame_seconds;
    double output_line_seconds;  // per call
    long bytes_left;
    int flips;
    int vsync_waits;
};

// Renders one complete frame from fresh options, then times Output_Line by itself, and frees
// everything before returning, so that calls can follow one another with different sizes.
Frame_Result Render_Frame(int width, int height, bool to_file, const std::string& directory) {
    Init_Options();
    Render_Options& o = Current_Options;
    o.Quality = 0;
    o.Quality_Flags = Quality_Values[0];
    o.Option_Flags &= ~(ANTIALIAS | USE_VISTA_BUFFER | USE_LIGHT_BUFFER | CONTINUE_TRACE);
    // The flag is written in both cases, so the result does not hang on the default.
    if (to_file)
        o.Option_Flags |= DISKWRITE;
    else
        o.Option_Flags &= ~DISKWRITE;
    o.Output_File_Type = 'n';
    std::snprintf(o.Scene_Name, sizeof o.Scene_Name, "bench");
    // Only the directory is given, with its closing slash; the file name comes from the scene
    // name, which makes bench.png. Both must be in place before Set_Output_File_Name.
    std::snprintf(o.Output_File_Name, sizeof o.Output_File_Name, "%s/", directory.c_str());
    o.Start_Row = o.Start_Column = 0;
    o.End_Row = height;
    o.End_Column = width;
    Set_Output_File_Name();
    Set_Frame_File_Name();
    GP2X_Reset_Record();
    // The baseline precedes every allocation of the frame.
    const uint32_t bytes_before = mem_usage_current();

    const auto start = Clock::now();
    Build_Scene(width, height);
    Create_Frame_Queue();
    Init_Shading_Storage();
    Build_Frame_BBox_Tree(&Scene_BBox_Root);
    Open_Output_File();
    Initialize_Renderer();
    Render_Sampling_Method_1();
    Close_Output_File();
    Frame_Result result;
    result.frame_seconds = Seconds_Since(start);

    // Output_Line alone, once per row, into a file of its own.
    Open_Output_File();
    const auto rows_start = Clock::now();
    // Sends the same buffered row each time, so no tracing is counted. Prior_Row belongs to the
    // renderer's buffers, which is why Free_Scene has to wait until after this loop.
    for (int y = 0; y < height; y++) Output_Line(Prior_Row, y);
    // Taken before the file is closed, unlike the frame time. For example, 2.4 ms over 240 rows is
    // 10 us per call.
    result.output_line_seconds = Seconds_Since(rows_start) / height;
    Close_Output_File();
    Free_Scene();
    result.bytes_left = static_cast<long>(mem_usage_current()) - static_cast<long>(bytes_before);
    // Counted since GP2X_Reset_Record, so the separate Output_Line pass is included along with the
    // frame.
    result.flips = GP2X_Recorded().flips;
    result.vsync_waits = GP2X_Recorded().vsync_waits;
    return result;
}

}  // namespace

int main() {
    vyr_base::DefaultPlatformBase platform;
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char directory[] = "/tmp/vyrbench.XXXXXX";
    if (!mkdtemp(directory)) return 1;
    const int sizes[][2] = {{320, 240}, {640, 480}, {1280, 960}};
    std::printf("%-10s %-6s %12s %16s %10s %8s %6s\n", "size", "file", "ms/frame", "us/Output_Line", "bytes left",
                "flips", "vsync");
    for (const auto& size : sizes) {
        for (bool to_file : {false, true}) {
            // The best of five frames after a warm-up.
            Render_Frame(size[0], size[1], to_file, directory);
            Frame_Result r = Render_Frame(size[0], size[1], to_file, directory);
            for (int i = 0; i < 4; i++) {
                const Frame_Result next = Render_Frame(size[0], size[1], to_file, directory);
                // The two times are minimised independently and may come from different frames;
                // bytes, flips and waits stay those of the first frame after the warm-up.
                if (next.frame_seconds < r.frame_seconds) r.frame_seconds = next.frame_seconds;
                if (next.output_line_seconds < r.output_line_seconds) r.output_line_seconds = next.output_line_seconds;
            }
            char label[32];
            std::snprintf(label, sizeof label, "%dx%d", size[0], size[1]);
            std::printf("%-10s %-6s %12.2f %16.2f %10ld %8d %6d\n", label, to_file ? "png" : "none",
                        r.frame_seconds * 1e3, r.output_line_seconds * 1e6, r.bytes_left, r.flips, r.vsync_waits);
        }
    }
    // The image goes first, since rmdir removes only an empty directory.
    std::remove((std::string(directory) + "/bench.png").c_str());
    rmdir(directory);
    return 0;
}
