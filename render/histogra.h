// The render-time histogram: the time every pixel takes, summed into a
// coarse grid of cells over the image and written after the frame as
// comma-separated text or as a 16-bit grey image in which the slowest cell
// is white. Owns Histogram_Grid, Histogram_Largest_Cell and Histogram_Image.
#pragma once
#include <cstdint>

namespace vyr {
class Image_File_Class;
}

// Histogram_Grid_X × Histogram_Grid_Y cells, row by row, in units of 10
// microseconds; null outside a frame with the histogram on.
extern uint32_t* Histogram_Grid;
// The largest cell value of the frame so far.
extern uint32_t Histogram_Largest_Cell;
// The image being written by Write_Histogram, null otherwise.
extern vyr::Image_File_Class* Histogram_Image;

// A new zero-filled grid ("histogram grid") for the frame; a grid left by
// the frame before is freed first and the largest value starts at 0.
void Initialize_Histogram();
// start 1 starts the timing of pixel (x, y); start 0 stops it and adds the
// time to the pixel's cell. Pixels outside the image are not timed.
void Accumulate_Histogram(int x, int y, int start);
// Writes the grid to the named file by the histogram type (0 text, 1 to 4
// an image). False, with the warning "Cannot open file %s for histogram
// output.", when the file cannot be opened. The options are the same
// afterwards.
bool Write_Histogram(const char* name);
// Deletes the histogram image when there is one and frees the grid.
void Destroy_Histogram();
