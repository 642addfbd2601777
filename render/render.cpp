// Tracing rays and the render loops. The abort check and the output file
// naming are complete; the render loops, the renderer's buffers and the
// output file are placeholders that plot black rows through the display
// hooks until the renderer exists.
#include "render/render.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "parser/parse.h"
#include "shell/file_stream.h"
#include "shell/platform_hooks.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"
#include "shell/vyrms.h"
#include "shell/vyrmsend.h"

int Render_Row;
int Progress_Phase;
int Refined_Pixel_Count;
double Output_Max = 255.0;
int Trace_Level;
int Deepest_Trace_Level;
int Max_Trace_Level = 5;
int Max_Trace_Level_Given;
unsigned char Reflection_Ray_Flag = 0;
int Photon_Pass_Active = 0;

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

void Initialize_Renderer() { Output_Max = 255.0; }
void Free_Renderer_Buffers() {}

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
