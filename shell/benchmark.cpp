// The built-in benchmark files.
#include "shell/benchmark.h"

#include <cstring>

namespace {

const char Benchmark_Scene_Text[] =
    "// The standard benchmark scene. A placeholder until the scene language is\n"
    "// complete: a camera above a sphere resting on a plane, lit by one light.\n"
    "#version 3.5;\n"
    "\n"
    "camera {\n"
    "  location <0, -6, 3>\n"
    "  sky z\n"
    "  up z\n"
    "  look_at <0, 0, 0.5>\n"
    "}\n"
    "\n"
    "light_source { <-5, -5, 10> color rgb <1, 1, 1> }\n"
    "\n"
    "plane { z, 0 pigment { color rgb <0.6, 0.6, 0.5> } }\n"
    "\n"
    "sphere {\n"
    "  <0, 0, 1>, 1\n"
    "  pigment { color rgb <0.7, 0.1, 0.1> }\n"
    "}\n";

const char Benchmark_INI_Text[] =
    "All_Console=On\n"
    "Antialias_Depth=3\n"
    "Antialias=On\n"
    "Antialias_Threshold=0.3\n"
    "Bits_Per_Color=8\n"
    "Bounding=Off\n"
    "Bounding_Threshold=3\n"
    "Buffer_Output=Off\n"
    "Buffer_Size=0\n"
    "Clock=0\n"
    "Continue_Trace=Off\n"
    "Create_Histogram=Off\n"
    "Cyclic_Animation=Off\n"
    "Debug_Console=On\n"
    "Display=Off\n"
    "Display_Gamma=1.0\n"
    "Draw_Vistas=Off\n"
    "End_Column=1\n"
    "End_Row=1\n"
    "Fatal_Console=On\n"
    "Fatal_Error_Command=\n"
    "Fatal_Error_Return=I\n"
    "Field_Render=Off\n"
    "Final_Clock=1\n"
    "Final_Frame=1\n"
    "Height=384\n"
    "Histogram_Name=\n"
    "Histogram_Grid_Size=0.0\n"
    "Initial_Clock=0\n"
    "Initial_Frame=1\n"
    "Include_Header=\n"
    "Jitter_Amount=1\n"
    "Jitter=On\n"
    "Light_Buffer=On\n"
    "Odd_Field=Off\n"
    "Output_Alpha=Off\n"
    "Output_File_Name=\n"
    "Output_File_Type=s\n"
    "Output_To_File=Off\n"
    "Palette=3\n"
    "Pause_When_Done=Off\n"
    "Post_Frame_Command=\n"
    "Post_Frame_Return=I\n"
    "Post_Scene_Command=\n"
    "Post_Scene_Return=I\n"
    "Preview_End_Size=1\n"
    "Preview_Start_Size=1\n"
    "Pre_Frame_Command=\n"
    "Pre_Frame_Return=I\n"
    "Pre_Scene_command=\n"
    "Pre_Scene_Return=I\n"
    "Quality=9\n"
    "Remove_Bounds=On\n"
    "Render_Console=On\n"
    "Sampling_Method=1\n"
    "Split_Unions=Off\n"
    "Start_Column=0\n"
    "Start_Row=0\n"
    "Statistic_Console=On\n"
    "Subset_End_Frame=1\n"
    "Subset_Start_Frame=1\n"
    "Test_Abort_Count=0\n"
    "Test_Abort=Off\n"
    "User_Abort_Command=\n"
    "User_Abort_Return=I\n"
    "Verbose=On\n"
    "Version=3.5\n"
    "Video_Mode=0\n"
    "Vista_Buffer=On\n"
    "Warning_Console=On\n"
    "Width=384\n";

// Writes the text and closes the file; false when either fails.
bool Write_Text(std::FILE* file, const char* text) {
    size_t length = std::strlen(text);
    bool written = std::fwrite(text, 1, length, file) == length;
    return std::fclose(file) == 0 && written;
}

}  // namespace

bool Write_Benchmark_Files(std::FILE* scene_file, std::FILE* ini_file) {
    bool scene_written = Write_Text(scene_file, Benchmark_Scene_Text);
    bool ini_written = Write_Text(ini_file, Benchmark_INI_Text);
    return scene_written && ini_written;
}

int Get_Benchmark_Version() { return 0x0102; }
