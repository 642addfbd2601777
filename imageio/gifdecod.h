// The variable-width LZW decoder of GIF image data: reads codes from the
// sub-blocks of the GIF being read and hands every finished row of indices
// to GIF_Output_Line. Owns the decoder's tables and bit reader state.
#pragma once

// Decodes one image of rows of line_width indices. 0 on success, -20 for a
// minimum code size outside 2 to 9. A damaged file ends with a fatal error.
int Decode_GIF_LZW(int line_width);

// The next code of the current width; the end code when the data's
// terminating empty sub-block is met.
int GIF_Get_Next_Code();

// Frees the prefix and suffix tables and the stack.
void GIF_Cleanup_Decoder();
