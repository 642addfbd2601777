// Tracing rays and the render loops: the renderer's frame state, tracing one
// ray and one pixel, the output file of the frame, the checks of the render
// loops. Owns the frame state below (valid between Initialize_Renderer and
// Free_Renderer_Buffers) and the recursion globals of tracing.
#pragma once
#include "geometry/ray.h"
#include "texture/texture_types.h"

namespace vyr {
class Image_File_Class;
}

struct Object;

// Frame state ---------------------------------------------------------------

// The ray reused for every primary sample.
extern Ray Camera_Ray;
// Rows of width + 1 colours: the finished row above the one being rendered
// (written out one row late), the row being rendered, and a copy for output.
extern Colour* Prior_Row;
extern Colour* Work_Row;
extern Colour* Scratch_Row;
// The 8-bit channels of the row last converted for output (width + 1 each).
extern unsigned char* Row_Red;
extern unsigned char* Row_Green;
extern unsigned char* Row_Blue;
extern unsigned char* Row_Alpha;
// With Antialias on: 1 where the pixel of that row was supersampled.
extern unsigned char* Prior_Row_Refined;
extern unsigned char* Work_Row_Refined;
// Largest output channel value of the frame (8 bits: 255).
extern double Output_Max;
// Pixel rows being rendered, for the progress reports.
extern int Render_Row;
// 1 while the sampling methods run; the block size during the mosaic preview.
extern int Progress_Phase;
extern int Refined_Pixel_Count;
// 1 from frame start until the first camera ray has been built.
extern int First_Camera_Ray;
// Set once the objects containing the camera have been tested this frame.
extern int Camera_Inside_Warned;
// 1 while a reflected ray is traced (set and restored by the reflection
// code), 0 otherwise; cleared before every primary sample.
extern unsigned char Reflection_Ray_Flag;
// 1 while focal blur is used in this frame (the camera's aperture is not 0
// and it asks for blur samples).
extern int Focal_Blur_On;

// Recursion state -------------------------------------------------------------

// 1 for camera rays, one more per secondary ray.
extern int Trace_Level;
// The highest Trace_Level reached in the frame.
extern int Deepest_Trace_Level;
// Nonzero while the photon maps are being shot.
extern int Photon_Pass_Active;
// The scene's max_trace_level, and whether the scene gave it.
extern int Max_Trace_Level;
extern int Max_Trace_Level_Given;
// The scene's adc_bailout: rays and texture entries of less weight are not
// traced or evaluated (1/255 by default).
extern double ADC_Bailout;

// Depth Trace returns for a ray it did not trace, and for one that hit nothing.
constexpr double TRACE_NOT_TRACED = 2.0e10;
constexpr double TRACE_NO_HIT = 1.0e7;

// Traces the ray with its importance weight: the colour of what it sees goes
// to colour (while photons are shot colour carries the photon's power in and
// is not cleared). Returns the hit depth, TRACE_NO_HIT when nothing was hit,
// TRACE_NOT_TRACED when the trace level or weight ended it (or a photon was
// filtered out).
double Trace(Ray* ray, Colour* colour, double weight);
// The colour of pixel (x, y), row 0 at the top, from its primary ray: left
// in work and copied to colour. Outside the camera's field transparent black.
void Trace_Pixel(int x, int y, Colour* colour, Colour* work);
// True when every interior on the ray's stack is hollow (an empty stack
// qualifies): only then do fog and media apply along it.
bool All_Interiors_Hollow(const Ray* ray);
// True when object is container or lies, at any depth, among the children
// of the compound container.
bool Object_In_Compound(const Object* object, const Object* container);

// Allocates and clears the frame state for the image width; once per frame
// after the output file is opened.
void Initialize_Renderer();
// Frees the rows and flags and clears their pointers; safe to call twice.
void Free_Renderer_Buffers();

// Focal blur ------------------------------------------------------------------

// A point of the aperture, each coordinate in about [-0.5, 0.5].
struct Blur_Point {
    double x;
    double y;
};

// Set by the focal-blur set-up of Initialize_Renderer while focal blur is on
// (freed by Free_Renderer_Buffers): entry n - 1 of the threshold list is the
// variance bound after n samples; sample k of every pixel starts from
// aperture point k of the grid (both Blur_Samples long); how far a ray may
// stray from its grid point; the step sizes of the standard grid (ending in
// 0, after which every step is 4), null for the 4-point grid; the aperture's
// unit axes; the focal distance in units of the camera's Direction.
extern double* Sample_Threshold_List;
extern Blur_Point* Sample_Grid;
extern double Grid_Jitter;
extern const int* Blur_Step_Table;
extern Vector X_Perp;
extern Vector Y_Perp;
extern double Focal_Factor;

// The colour of pixel (x, y) through the lens: rays from random positions of
// a 16 x 16 sub-grid of the pixel, in steps, until the colour variance of
// the samples is below the bound for their number or Blur_Samples are taken.
void Focal_Blur_Pixel(Ray* ray, Colour* colour, double x, double y);
// Moves the origin of a camera ray just built to its point of the aperture
// (sample k of the grid, jittered) and aims it at the focal plane.
void Jitter_Camera_Ray(Ray* ray, int sample);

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

// Sampling method 1: one ray through the centre of every pixel of the
// render window, row by row from the top; with Antialias, pixels whose colour
// differs from the left or upper neighbour by at least the antialias
// threshold are supersampled, each once. Rows leave one row late.
void Render_Sampling_Method_1();
// The jitter amplitude of the running loop ("Jitter_Amount" / depth) and the
// running position in the noise permutation table (10 at the start; the
// focal-blur set-up sets it back).
extern double Jitter_Scale;
extern int Jitter_Counter;
// What a sample of the render loops traces: a pixel's centre, the
// supersamples of a pixel, or one point of the adaptive method's grid.
enum Sample_Kind { CENTRE_SAMPLE = 1, PIXEL_SUPERSAMPLES = 2, GRID_POINT = 3 };
// Sets the shared random sequence and Jitter_Counter to a state that depends
// only on the frame number, the kind, the pixel (x, y) and the point within
// it: what a sample draws never depends on what was rendered before it, so a
// picture rendered in frame ranges, in bands of rows or continued gives the
// bytes of one run.
void Start_Sample_State(Sample_Kind kind, int x, int y, int point);
// The colour holds the pixel's centre sample and becomes the mean of it and
// the sub-samples of an n x n grid spaced 1/n apart (n the antialias depth;
// nothing happens at depth 1).
void Supersample_Pixel(Colour& colour, int x, int y);
// The jitter of one sub-sample in pixel units; 0 without the Jitter option.
void Jitter_Offset(int x, int y, double& dx, double& dy);

void Radiosity_Pretrace(int start_size, int end_size);
void Mosaic_Preview(int start_size, int end_size);

// Sampling method 2: every pixel is a block whose corners are traced and,
// where they differ by at least the antialias threshold, split into
// quadrants down to 2^depth + 1 points a side; points on block edges are
// shared along rows and down to the next row. Without Antialias, method 1.
void Render_Sampling_Method_2();
// One sample point of method 2: traced yet, and its colour.
struct Sample_Point {
    int Valid;
    Colour Value;
};
// Colour of the sub-block (columns x1..x2, rows y1..y2 of the block of pixel
// (x, y), s steps a side) from its corners, traced where not yet valid and
// split recursively where they differ and refine is set; red, green, blue and
// transmit of result are written.
void Subdivide_Sample_Block(int level, Sample_Point** block, int x, int y, int x1, int y1, int x2, int y2, int s,
                            Colour* result, int refine);
// The sample of pixel (x, y) at (dx, dy) from its centre; with focal blur a
// whole blurred pixel at the centre.
void Trace_Sub_Sample(int x, int y, double dx, double dy, Colour* colour);

// With forced nonzero, a stop request; otherwise processes pending control
// messages and asks the test-abort hook now and then. Does not return when
// the stop count is exactly 1 (the render is left through User_Abort).
void Check_User_Abort(int forced);

// Loops whose length comes from the scene or a file (subdivisions, searches
// along a ray, iterations, precomputations) count their rounds here, so that
// a stop request ends even a loop of hours: every STOP_POLL_ROUNDS rounds
// Check_User_Abort looks for one. A counter and a compare per round, nothing
// allocated. A loop whose rounds are much shorter or longer than the others
// counts more or fewer of them at a time.
constexpr unsigned STOP_POLL_ROUNDS = 4096;
extern unsigned Stop_Poll_Rounds;
inline void Poll_Stop_Request(unsigned rounds = 1) {
    Stop_Poll_Rounds += rounds;
    if (Stop_Poll_Rounds >= STOP_POLL_ROUNDS) {
        Stop_Poll_Rounds = 0;
        Check_User_Abort(0);
    }
}
