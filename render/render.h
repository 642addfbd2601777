// Tracing rays and the render loops: the renderer's frame state, the output
// file of the frame, the checks of the render loops.
// Placeholder until the renderer exists: the render loops only plot black
// rows through the display hooks.
#pragma once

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
void Open_Output_File();
void Resume_Interrupted_Trace();

void Radiosity_Pretrace(int start_size, int end_size);
void Mosaic_Preview(int start_size, int end_size);
void Render_Sampling_Method_1();
void Render_Sampling_Method_2();

// With forced nonzero, a stop request; otherwise processes pending control
// messages and asks the test-abort hook now and then. Does not return when
// the stop count is exactly 1 (the render is left through User_Abort).
void Check_User_Abort(int forced);
