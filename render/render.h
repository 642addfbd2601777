// Tracing rays and the render loops: the renderer's frame state, the output
// file of the frame, the checks of the render loops.
// Placeholder until the renderer exists: the render loops only plot black
// rows through the display hooks.
#pragma once
#include "texture/texture_types.h"

namespace vyr {
class Image_File_Class;
}

// Frame state: rows of width + 1 colours (the finished row above the one
// being rendered, written out one row late; the row being rendered; a copy
// for output), the 8-bit channels of the row last converted for output, and
// with Antialias on the flags of the pixels already supersampled.
extern Colour* Prior_Row;
extern Colour* Work_Row;
extern Colour* Scratch_Row;
extern unsigned char* Row_Red;
extern unsigned char* Row_Green;
extern unsigned char* Row_Blue;
extern unsigned char* Row_Alpha;
extern unsigned char* Prior_Row_Refined;
extern unsigned char* Work_Row_Refined;

// Pixel rows being rendered, for the progress reports.
extern int Render_Row;
// 1 while the sampling methods run; the block size during the mosaic preview.
extern int Progress_Phase;
extern int Refined_Pixel_Count;
// Largest output channel value of the frame.
extern double Output_Max;
extern int Trace_Level;
extern int Deepest_Trace_Level;
// Placeholders until the tracer and the photon code are built: the render
// code sets them, the visibility filters of the geometry code read them.
// 1 while a reflected ray is traced (set and restored by the reflection
// code), 0 otherwise; cleared before every primary sample.
extern unsigned char Reflection_Ray_Flag;
// Nonzero while the photon maps are being shot.
extern int Photon_Pass_Active;
// The scene's max_trace_level, and whether the scene gave it.
extern int Max_Trace_Level;
extern int Max_Trace_Level_Given;

void Initialize_Renderer();
void Free_Renderer_Buffers();

// Output file naming and opening.
void Set_Output_File_Name();
void Set_Frame_File_Name();

// Output kind codes (Output_File_Format), set from the output type letter.
enum Output_File_Kind {
    OUTPUT_TARGA = 4,
    OUTPUT_TARGA_SECOND = 0x10,
    OUTPUT_PPM = 0x80,
    OUTPUT_PNG = 0x100,
    OUTPUT_JPEG = 0x200
};

// The image class of the kind, constructed with the arguments (modes of
// vyr::Image_File_Mode); null when the kind has no class or the object is
// not valid (it is deleted then).
vyr::Image_File_Class* Open_Image_File(int kind, const char* name, int width, int height, int mode,
                                       int first_row);
// With Output_To_File on, opens the frame's file as Output_Image: for
// continuing with Continue_Trace (a file that cannot be continued gives a
// warning and a new file); fatal when no file can be opened.
void Open_Output_File();
// Reads the rows already in the frame's file (showing them on the display),
// moves the window's first row past them and reopens the file for appending.
void Resume_Interrupted_Trace();
// Deletes Output_Image and clears it.
void Close_Output_File();

// Row output: the row (width + 1 colours; not changed) is converted to 8-bit
// channels, drawn into row y of the device screen and shown (the device's
// abort button is read there), then clipped, gamma-corrected and written to
// the output file. The image class counts the file's rows itself.
void Output_Line(const Colour* row, int y);
// Row y is finished: the row above it goes out (from the window's first row
// on), then the two rows and their refined flags change places.
void Finish_Row(int y);

void Radiosity_Pretrace(int start_size, int end_size);
void Mosaic_Preview(int start_size, int end_size);
void Render_Sampling_Method_1();
void Render_Sampling_Method_2();

// With forced nonzero, a stop request; otherwise processes pending control
// messages and asks the test-abort hook now and then. Does not return when
// the stop count is exactly 1 (the render is left through User_Abort).
void Check_User_Abort(int forced);
