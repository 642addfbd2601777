// The frame driver's settling of frames, clocks, window and preview sizes.
#include "shell/rendctrl.h"

#include <cstring>
#include <ctime>

#include "parser/parse.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

double Start_Time, End_Time;
double Last_Parse_Time, Last_Photon_Time, Last_Render_Time;
double Total_Parse_Time, Total_Photon_Time, Total_Render_Time;
double Parse_Time_So_Far, Photon_Time_So_Far, Render_Time_So_Far;
double Clock_Delta;
Image_File_Class* Output_Image;
int Display_Opened;
int Experimental_Features;
int Modules_Shut_Down;
int Saved_Start_Row;

double Current_Time_Seconds() { return static_cast<double>(std::time(nullptr)); }

namespace {

// Base name without extension: "dir/scene.vyr" gives "scene".
void Derive_Scene_Name(const char* input, char* scene) {
    size_t length = std::strlen(input);
    if (length >= FILE_NAME_LENGTH) length = FILE_NAME_LENGTH - 1;
    std::memcpy(scene, input, length);
    scene[length] = '\0';
    if (length < 2) return;
    if (scene[length - 1] == '.') {
        scene[length - 1] = '\0';
    } else if (scene[length - 1] != '/') {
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
            std::memmove(scene, scene + i + 1, length - i);
            return;
        }
    }
}

int Decimal_Digits(int value) {
    int digits = 1;
    while (value >= 10 || value <= -10) {
        value /= 10;
        digits++;
    }
    return digits;
}

int Power_Of_Two_Size(int size, const char* warning) {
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
    return pixels / ((pixels + cells - 1) / cells);
}

}  // namespace

void Check_Scene_Version() {
    Derive_Scene_Name(Current_Options.Input_File_Name, Current_Options.Scene_Name);
    if (Current_Options.Language_Version > 361)
        Error("Your scene file requires Vyr-Lux version %g or later!\n",
              Current_Options.Language_Version / 100.0);
}

void Init_Animation() {
    Render_Options& o = Current_Options;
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
        int frames = o.Final_Frame - o.Initial_Frame + ((o.Option_Flags & CYCLIC_ANIMATION) ? 1 : 0);
        double step = frames != 0 ? (o.Final_Clock - o.Initial_Clock) / frames : 0.0;
        o.Digits_Per_Frame_Number = Decimal_Digits(o.Final_Frame);
        if (o.Subset_Start_Fraction != -1.0)
            o.Subset_Start_Frame = static_cast<int>(o.Subset_Start_Fraction * frames + 0.5) + o.Initial_Frame;
        if (o.Subset_Start_Frame != -1) {
            o.Initial_Clock += (o.Subset_Start_Frame - o.Initial_Frame) * step;
            o.Initial_Frame = o.Subset_Start_Frame;
        }
        if (o.Subset_End_Fraction != -1.0)
            o.Subset_End_Frame =
                static_cast<int>(o.Subset_End_Fraction * frames + 0.5) + (o.Final_Frame - frames);
        if (o.Subset_End_Frame != -1) {
            o.Final_Clock -= (o.Final_Frame - o.Subset_End_Frame) * step;
            o.Final_Frame = o.Subset_End_Frame;
        }
        if (o.Final_Frame < o.Initial_Frame)
            Error("Final frame %d is less than Start Frame %d due to bad subset specification.",
                  o.Final_Frame, o.Initial_Frame);
    }
    o.Clock = o.Initial_Clock;
    o.Current_Frame = o.Initial_Frame;
}

void Fix_Preview_Sizes() {
    Render_Options& o = Current_Options;
    int width = Parsed_Scene.Screen_Width;
    int height = Parsed_Scene.Screen_Height;
    if (o.Start_Column_Fraction > 0.0) o.Start_Column = static_cast<int>(o.Start_Column_Fraction * width);
    if (o.Start_Row_Fraction > 0.0) o.Start_Row = static_cast<int>(o.Start_Row_Fraction * height);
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

    o.Preview_Start_Size =
        Power_Of_Two_Size(o.Preview_Start_Size, "Preview_Start_Size must be a power of 2. Changing to %d.");
    o.Preview_End_Size =
        Power_Of_Two_Size(o.Preview_End_Size, "Preview_End_Size must be a power of 2. Changing to %d.");
    if (o.Preview_End_Size > o.Preview_Start_Size) o.Preview_End_Size = o.Preview_Start_Size;
    if (o.Preview_Start_Size == 1) {
        o.Option_Flags &= ~PREVIEW;
    } else {
        o.Option_Flags |= PREVIEW;
        if (o.Preview_End_Size == 1) o.Preview_End_Size = 2;
    }
    if (o.Histogram) {
        o.Histogram_Grid_X = Histogram_Grid_Size(o.Histogram_Grid_X, width);
        o.Histogram_Grid_Y = Histogram_Grid_Size(o.Histogram_Grid_Y, height);
    }
}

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
        Current_Options.Library_Paths[i] = nullptr;
    }
    Current_Options.Library_Path_Count = 0;
}
