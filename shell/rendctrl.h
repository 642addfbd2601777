// The frame driver: settles the frame range, clocks, render window and
// preview sizes of a render, renders its frames and tears every module down.
// Owns the phase times and the per-render globals listed below.
#pragma once

namespace vyr {
class Image_File_Class;
}

extern double Start_Time, End_Time;
extern double Last_Parse_Time, Last_Photon_Time, Last_Render_Time;
extern double Total_Parse_Time, Total_Photon_Time, Total_Render_Time;
extern double Parse_Time_So_Far, Photon_Time_So_Far, Render_Time_So_Far;
extern double Clock_Delta;
extern vyr::Image_File_Class* Output_Image;
extern int Display_Opened;
extern int Experimental_Features;
extern int Modules_Shut_Down;
extern int Saved_Start_Row;

enum Experimental_Feature_Bits {
    EF_RADIOSITY = 1,
    EF_SLOPE_PATTERN = 2,
    EF_FUNCTION_HF = 4,
    EF_SPLINE = 8,
    EF_TIFF = 0x10
};

// Whole seconds of the system clock, as the phase times are measured.
double Current_Time_Seconds();

void Check_Scene_Version();
void Init_Animation();
void Fix_Preview_Sizes();
// 1 saves Start_Row, 2 restores it; anything else is fatal.
void variable_store(int flag);
void Free_Library_Paths();

// Renders every frame of the range, with the shell-out commands around them.
void Animation_Loop();
void Render_One_Frame();
// The full teardown of every engine module, at most once per render.
void Shutdown_Modules();
