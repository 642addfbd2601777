// PNG files: the output class `PNG_Image` with its continue-trace path, and
// the libpng glue (stream functions, error and warning handlers, guarded
// calls) shared with the PNG picture reader. Owns the module state of the PNG
// output (streams, codec contexts, the compressed image data, row buffer,
// temporary name), which lives from a read-back object on into the appending
// object that follows it.
//
// libpng writes the header; the image data is compressed here and written
// as IDAT chunks through libpng's chunk writer, because libpng 1.6 keeps
// flushed data back until its buffer fills and cannot end the data before
// the row count of the header. So every 16 rows reach the file, a file may
// end after any row (flushed data, then IEND) and every row written decodes,
// and the rows copied from a partial file and the new ones stay one stream.
#include "imageio/png_vyr.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <zlib.h>

#include "shell/file_locate.h"
#include "shell/file_stream.h"
#include "shell/render_options.h"
#include "shell/unix.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrmsend.h"

using vyr_base::IStream;
using vyr_base::OStream;

namespace {

// ---- Module state of the PNG output: one object at a time.

OStream* PNG_Output_Stream;
IStream* PNG_Existing_Stream;
int PNG_Row_Counter;
int PNG_Bytes_Per_Pixel;
png_infop PNG_Info;
// One row with its filter byte in front (always 0, no filter); the packed
// samples start at PNG_Row_Buffer + 1.
png_bytep PNG_Row_Buffer;
char PNG_Temp_Name[FILE_NAME_LENGTH];
IStream* PNG_Temp_Stream;
png_structp PNG_Write_Struct;
png_structp PNG_Read_Struct;

// The sample layout of the file being written, fixed when it is opened:
// Write_Line packs by it and never by options changed later.
struct PNG_Layout {
    int bits;            // significant bits per sample, 1 to 16
    int sample_bytes;    // 1 for 8-bit samples, 2 for 16-bit ones
    unsigned low_mask;   // the byte with the bits below the significant ones cleared
    bool grey;
    bool alpha;
};
PNG_Layout PNG_File_Layout;

// Rows that went into the file being written, copied rows included: the file
// is finished when there is at least one.
int PNG_Rows_In_File;
// The origin row stored in a file read back (its oFFs y, 0 without).
int PNG_Origin_Row;
// The rows a file read back declares: the picture's height, or fewer for a
// finished band of rows.
int PNG_Read_Rows;
// Set once reading the temporary file has failed: the read context is spent.
bool PNG_Read_Ended;

// The compressed image data of the file being written.
z_stream PNG_Deflate;
bool PNG_Deflate_Open;
png_byte PNG_Compressed[8192];

constexpr int PNG_FLUSH_ROWS = 16;
// Room for ".tpn" and the terminator in a temporary name.
constexpr int PNG_TEMP_STEM_LIMIT = 4091;

// ---- Reports from inside library callbacks.

char Reporting_Flag;
std::exception_ptr Deferred_Exception;

// Reports never let an exception cross libpng's frames: it waits in
// Deferred_Exception until the guarded call has landed.
template <class Report>
void Report_In_Callback(Report&& report) {
    try {
        report();
    } catch (...) {
        if (!Deferred_Exception) Deferred_Exception = std::current_exception();
    }
}

bool Stream_Failed(vyr_base::IOBase* stream) {
    return stream->Failed() || (stream->File() && std::ferror(stream->File()));
}

// ---- Renaming and removing while continuing: only names a plain render
// could write to (a refusal is the platform's fatal error).

bool Checked_Remove(const char* name) {
    UNIX_allow_file_write(name, FT_PNG);
    return std::remove(name) == 0;
}

bool Checked_Rename(const char* from, const char* to) {
    UNIX_allow_file_write(from, FT_PNG);
    UNIX_allow_file_write(to, FT_PNG);
    return std::rename(from, to) == 0;
}

// Gives the partial render its name back after a failure that would lose it:
// the new output file is removed and the temporary file renamed back.
void Restore_Partial_File(const char* name) {
    delete PNG_Existing_Stream;
    PNG_Existing_Stream = nullptr;
    delete PNG_Temp_Stream;
    PNG_Temp_Stream = nullptr;
    delete PNG_Output_Stream;
    PNG_Output_Stream = nullptr;
    if (Checked_Remove(name)) Checked_Rename(PNG_Temp_Name, name);
}

void Free_Row_Buffer() {
    if (PNG_Row_Buffer) VYR_FREE(PNG_Row_Buffer);
    PNG_Row_Buffer = nullptr;
}

void Destroy_Contexts() {
    if (PNG_Read_Struct) png_destroy_read_struct(&PNG_Read_Struct, PNG_Write_Struct ? nullptr : &PNG_Info, nullptr);
    if (PNG_Write_Struct) png_destroy_write_struct(&PNG_Write_Struct, &PNG_Info);
    PNG_Read_Struct = PNG_Write_Struct = nullptr;
    PNG_Info = nullptr;
}

PNG_Layout Make_Layout(int bits, bool grey, bool alpha) {
    PNG_Layout layout;
    layout.bits = bits;
    layout.sample_bytes = bits <= 8 ? 1 : 2;
    const int low_bits = layout.sample_bytes * 8 - bits;
    layout.low_mask = low_bits > 0 && low_bits < 8 ? (0xFFu & ~((1u << low_bits) - 1)) : 0xFFu;
    layout.grey = grey;
    layout.alpha = alpha;
    return layout;
}

int Bytes_Per_Pixel(const PNG_Layout& layout) {
    return ((layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0)) * layout.sample_bytes;
}

// ---- The image data. These write chunks and so run inside PNG_Guarded.

void Emit_Compressed(int flush) {
    for (;;) {
        const int result = deflate(&PNG_Deflate, flush);
        const bool full = PNG_Deflate.avail_out == 0;
        const size_t produced = sizeof PNG_Compressed - PNG_Deflate.avail_out;
        if (produced > 0 && (full || flush != Z_NO_FLUSH)) {
            png_write_chunk(PNG_Write_Struct, reinterpret_cast<png_const_bytep>("IDAT"), PNG_Compressed, produced);
            PNG_Deflate.next_out = PNG_Compressed;
            PNG_Deflate.avail_out = sizeof PNG_Compressed;
        }
        if (result == Z_STREAM_END || result == Z_STREAM_ERROR) return;
        if (!full && PNG_Deflate.avail_in == 0) return;
    }
}

// Adds the row in PNG_Row_Buffer to the image data; every 16 rows the data
// so far goes out.
void Add_Row() {
    PNG_Deflate.next_in = PNG_Row_Buffer;
    PNG_Deflate.avail_in = static_cast<uInt>(1 + PNG_Bytes_Per_Pixel * png_get_image_width(PNG_Write_Struct, PNG_Info));
    Emit_Compressed(Z_NO_FLUSH);
    PNG_Rows_In_File++;
    if (PNG_Rows_In_File % PNG_FLUSH_ROWS == 0) Emit_Compressed(Z_SYNC_FLUSH);
}

// Ends the file: the compressed stream ends after the last row written (a
// short image, such as a window of rows, ends there too, so readers see a
// whole stream holding those rows), then IEND.
void End_Image_Data() {
    Emit_Compressed(Z_FINISH);
    png_write_chunk(PNG_Write_Struct, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}

// The header's height, when a render of a band of rows (a window that does
// not reach the picture's last row, or starts below its first) has written
// every row of its band: the file becomes a picture of the band, its first
// row in the oFFs chunk. A file cut short by a stop keeps the picture's
// height, so that the render can be continued. Rows before the band are
// not in the file either way. Zero when the height stays.
png_uint_32 Finished_Band_Height() {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0;
    if (!png_get_IHDR(PNG_Write_Struct, PNG_Info, &width, &height, &depth, &colour_type, nullptr, nullptr, nullptr))
        return 0;
    png_int_32 x_offset = 0, y_offset = 0;
    int unit = 0;
    if (!png_get_oFFs(PNG_Write_Struct, PNG_Info, &x_offset, &y_offset, &unit)) y_offset = 0;
    const long long rows = PNG_Rows_In_File;
    if (rows >= static_cast<long long>(height) || y_offset + rows != Current_Options.End_Row) return 0;
    return static_cast<png_uint_32>(rows);
}

// Writes the height into the IHDR chunk at the start of the file, with the
// chunk's new check value; false when the stream cannot seek or write.
bool Rewrite_Header_Height(vyr_base::OStream* stream, png_uint_32 height) {
    png_uint_32 width = 0, old_height = 0;
    int depth = 0, colour_type = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(PNG_Write_Struct, PNG_Info, &width, &old_height, &depth, &colour_type, &interlace, &compression,
                 &filter);
    unsigned char chunk[17] = {'I', 'H', 'D', 'R'};
    png_save_uint_32(chunk + 4, width);
    png_save_uint_32(chunk + 8, height);
    chunk[12] = static_cast<unsigned char>(depth);
    chunk[13] = static_cast<unsigned char>(colour_type);
    chunk[14] = static_cast<unsigned char>(compression);
    chunk[15] = static_cast<unsigned char>(filter);
    chunk[16] = static_cast<unsigned char>(interlace);
    unsigned char check[4];
    png_save_uint_32(check, static_cast<png_uint_32>(crc32(crc32(0L, Z_NULL, 0), chunk, sizeof chunk)));
    // The signature (8 bytes) and the chunk's length (4) come first.
    stream->Flush();
    stream->Seek(12, SEEK_SET).Write(chunk, sizeof chunk).Write(check, sizeof check);
    stream->Seek(0, SEEK_END);
    return !Stream_Failed(stream);
}

void Close_Image_Data() {
    if (PNG_Deflate_Open) deflateEnd(&PNG_Deflate);
    PNG_Deflate_Open = false;
}

// Starts the compressed image data and the row buffer of the file.
void Start_Image_Data(int width, const char* buffer_description) {
    PNG_Bytes_Per_Pixel = Bytes_Per_Pixel(PNG_File_Layout);
    PNG_Row_Buffer = static_cast<png_bytep>(VYR_MALLOC(1 + width * PNG_Bytes_Per_Pixel, buffer_description));
    PNG_Row_Buffer[0] = 0;
    std::memset(&PNG_Deflate, 0, sizeof PNG_Deflate);
    if (deflateInit(&PNG_Deflate, Z_DEFAULT_COMPRESSION) != Z_OK) Error("Cannot allocate PNG data structures");
    PNG_Deflate_Open = true;
    PNG_Deflate.next_out = PNG_Compressed;
    PNG_Deflate.avail_out = sizeof PNG_Compressed;
}

// Frees whatever an earlier object left behind on a fatal path, so that a
// new file starts from nothing.
void Release_Module_State() {
    Destroy_Contexts();
    Close_Image_Data();
    Free_Row_Buffer();
    delete PNG_Output_Stream;
    delete PNG_Existing_Stream;
    delete PNG_Temp_Stream;
    PNG_Output_Stream = nullptr;
    PNG_Existing_Stream = nullptr;
    PNG_Temp_Stream = nullptr;
    PNG_Rows_In_File = 0;
    PNG_Origin_Row = 0;
    PNG_Read_Rows = 0;
    PNG_Read_Ended = false;
}

// One sample of v (0 to 255 or 0 to 65535 by the sample width); the bits
// below the significant ones repeat the value's top bits.
png_bytep Pack_Sample(png_bytep out, int v, const PNG_Layout& layout) {
    const int n = layout.bits;
    if (layout.sample_bytes == 1) {
        *out++ = static_cast<png_byte>(n >= 8 ? v : (v & layout.low_mask) | (v >> n));
    } else {
        *out++ = static_cast<png_byte>(v >> 8);
        *out++ = static_cast<png_byte>(n >= 16 ? v : (v & layout.low_mask) | (v >> n));
    }
    return out;
}

// The header of a new file from the options: size, depth, colour type and
// the sBIT, gAMA and oFFs chunks.
void Describe_New_File(int width, int height) {
    const Render_Options& o = Current_Options;
    const PNG_Layout& layout = PNG_File_Layout;
    int colour_type = layout.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    if (layout.alpha) colour_type |= PNG_COLOR_MASK_ALPHA;
    png_set_IHDR(PNG_Write_Struct, PNG_Info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 layout.sample_bytes * 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color_8 significant;
    significant.red = significant.green = significant.blue = significant.gray = significant.alpha =
        static_cast<png_byte>(layout.bits);
    png_set_sBIT(PNG_Write_Struct, PNG_Info, &significant);
    png_set_gAMA(PNG_Write_Struct, PNG_Info, o.Histogram ? 1.0 : static_cast<double>(1.0f / o.Display_Gamma));
    if (o.Start_Column != 0 || o.Start_Row != 0)
        png_set_oFFs(PNG_Write_Struct, PNG_Info, o.Start_Column, o.Start_Row, PNG_OFFSET_PIXEL);
}

void Make_Temp_Name() {
    const Render_Options& o = Current_Options;
    const size_t directory = std::strlen(o.Output_Path), base = std::strlen(o.Scene_Name);
    if (directory + base >= static_cast<size_t>(PNG_TEMP_STEM_LIMIT))
        std::snprintf(PNG_Temp_Name, sizeof PNG_Temp_Name, "%.*s.tpn", PNG_TEMP_STEM_LIMIT, o.Scene_Name);
    else
        std::snprintf(PNG_Temp_Name, sizeof PNG_Temp_Name, "%.*s%.*s.tpn", static_cast<int>(directory), o.Output_Path,
                      static_cast<int>(base), o.Scene_Name);
}

// The significant bits of a file read back: its sBIT value when that fits
// the sample depth, else the depth itself.
int Bits_Of_File(int depth, bool grey) {
    png_color_8p significant = nullptr;
    if (png_get_sBIT(PNG_Read_Struct, PNG_Info, &significant) && significant) {
        const int bits = grey ? significant->gray : significant->red;
        if (depth == 8 ? bits >= 1 && bits <= 8 : bits >= 9 && bits <= 16) return bits;
    }
    return depth;
}

}  // namespace

// ---- Library glue

png_voidp PNG_Reporting() { return &Reporting_Flag; }

void PNG_Error_Handler(png_structp png, png_const_charp message) {
    if (png_get_error_ptr(png)) Report_In_Callback([message] { Possible_Error("libpng: %s", message); });
    png_longjmp(png, 1);
}

void PNG_Warning_Handler(png_structp png, png_const_charp message) {
    if (png_get_error_ptr(png)) Report_In_Callback([message] { Warning(0, "libpng: %s", message); });
}

void PNG_Write_Data(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<OStream*>(png_get_io_ptr(png));
    if (stream && !Stream_Failed(&stream->Write(data, length))) return;
    Report_In_Callback([] { Possible_Error("Cannot write PNG data."); });
    png_longjmp(png, 1);
}

void PNG_Read_Data(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<IStream*>(png_get_io_ptr(png));
    if (stream && !stream->Read(data, length).Failed()) return;
    Report_In_Callback([] { Possible_Error("Cannot read PNG data."); });
    png_longjmp(png, 1);
}

void PNG_Flush_Data(png_structp png) {
    auto* stream = static_cast<OStream*>(png_get_io_ptr(png));
    if (stream) {
        stream->Flush();
        if (!Stream_Failed(stream)) return;
    }
    Report_In_Callback([] { Possible_Error("Cannot write PNG data."); });
    png_longjmp(png, 1);
}

void PNG_Raise_Deferred() {
    if (!Deferred_Exception) return;
    std::exception_ptr pending = Deferred_Exception;
    Deferred_Exception = nullptr;
    std::rethrow_exception(pending);
}

// ---- PNG_Image

namespace vyr {

PNG_Image::PNG_Image(const char* name, int width, int height, int mode, int first_line)
    : Valid(0), File_Name(name), Mode(mode), Image_Width(width), Image_Height(height), Current_Line(first_line) {
    PNG_Row_Counter = first_line;
    switch (mode) {
        case IMAGE_NEW_FILE: Open_New_File(); break;
        case IMAGE_READ_BACK: Open_Read_Back(); break;
        case IMAGE_APPEND: Open_Append(); break;
        default: break;
    }
}

void PNG_Image::Open_New_File() {
    Release_Module_State();
    Render_Options& o = Current_Options;
    PNG_Output_Stream = Open_Image_Output(File_Name, FT_PNG, false);
    if (!PNG_Output_Stream) return;
    PNG_Write_Struct = png_create_write_struct(PNG_LIBPNG_VER_STRING, PNG_Reporting(), PNG_Error_Handler,
                                               PNG_Warning_Handler);
    if (PNG_Write_Struct) PNG_Info = png_create_info_struct(PNG_Write_Struct);
    if (!PNG_Write_Struct || !PNG_Info) Error("Cannot allocate PNG data structures");

    const bool grey = (o.Option_Flags & HF_GRAY_16) != 0;
    if (grey) o.Bits_Per_Colour = 16;
    PNG_File_Layout = Make_Layout(o.Bits_Per_Colour, grey, (o.Option_Flags & OUTPUT_ALPHA) != 0);
    const int width = Image_Width, height = Image_Height;
    bool written = PNG_Guarded(PNG_Write_Struct, [width, height] {
        png_set_write_fn(PNG_Write_Struct, PNG_Output_Stream, PNG_Write_Data, PNG_Flush_Data);
        Describe_New_File(width, height);
        png_write_info(PNG_Write_Struct, PNG_Info);
    });
    // The header reaches the file now, so that a file that cannot be written
    // fails here and not after the render.
    if (written) {
        PNG_Output_Stream->Flush();
        written = !Stream_Failed(PNG_Output_Stream);
    }
    if (!written) {
        Destroy_Contexts();
        delete PNG_Output_Stream;
        PNG_Output_Stream = nullptr;
        return;
    }
    Start_Image_Data(Image_Width, "PNG write row buffer");
    Valid = 1;
}

void PNG_Image::Open_Read_Back() {
    Release_Module_State();
    Render_Options& o = Current_Options;
    if (o.Option_Flags & TO_STDOUT) return;
    Make_Temp_Name();

    // Which file holds the partial render: the temporary file of an earlier
    // attempt to continue, or the output file, which is moved aside.
    PNG_Temp_Stream = Open_Checked_Input(PNG_Temp_Name, FT_PNG);
    if (PNG_Temp_Stream) {
        PNG_Existing_Stream = Open_Checked_Input(File_Name, FT_PNG);
        if (PNG_Existing_Stream) {
            Release_Module_State();
            Error("Both original and temporary PNG files exist after an interrupted trace.\n"
                  "Please delete either %s or %s (preferrably the smaller).",
                  File_Name, PNG_Temp_Name);
        }
    } else {
        PNG_Existing_Stream = Open_Checked_Input(File_Name, FT_PNG);
        if (!PNG_Existing_Stream) return;
        delete PNG_Existing_Stream;
        PNG_Existing_Stream = nullptr;
        if (!Checked_Rename(File_Name, PNG_Temp_Name)) Error("Cannot make temporary PNG file for continuing trace.");
        PNG_Temp_Stream = Open_Checked_Input(PNG_Temp_Name, FT_PNG);
        if (!PNG_Temp_Stream) {
            Checked_Rename(PNG_Temp_Name, File_Name);
            Error("Cannot open temporary PNG file for continuing trace.");
        }
    }

    PNG_Output_Stream = Open_Checked_Output(File_Name, FT_PNG, false);
    if (!PNG_Output_Stream) {
        delete PNG_Temp_Stream;
        PNG_Temp_Stream = nullptr;
        Checked_Rename(PNG_Temp_Name, File_Name);
        return;
    }

    PNG_Read_Struct = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNG_Error_Handler, PNG_Warning_Handler);
    if (PNG_Read_Struct) PNG_Info = png_create_info_struct(PNG_Read_Struct);
    if (!PNG_Read_Struct || !PNG_Info) Error("Cannot allocate PNG data structures");
    const bool header_read = PNG_Guarded(PNG_Read_Struct, [] {
        png_set_read_fn(PNG_Read_Struct, PNG_Temp_Stream, PNG_Read_Data);
        png_read_info(PNG_Read_Struct, PNG_Info);
    });
    // An unreadable header (a render stopped before its first row leaves one
    // without image data): nothing to continue, and the file gets its name
    // back, so that no temporary file is left to block the next continue.
    if (!header_read) {
        Destroy_Contexts();
        Restore_Partial_File(File_Name);
        return;
    }

    const int width = static_cast<int>(png_get_image_width(PNG_Read_Struct, PNG_Info));
    const int height = static_cast<int>(png_get_image_height(PNG_Read_Struct, PNG_Info));
    png_int_32 x_offset = 0, y_offset = 0;
    int unit = 0;
    if (!png_get_oFFs(PNG_Read_Struct, PNG_Info, &x_offset, &y_offset, &unit)) x_offset = y_offset = 0;
    // A finished band of rows holds only the band: it continues like a file
    // cut short, and the continued file declares the picture's height.
    const bool band = height < Image_Height && y_offset >= 0 && y_offset <= Image_Height - height;
    if (width != Image_Width || (height != Image_Height && !band)) {
        Destroy_Contexts();
        Restore_Partial_File(File_Name);
        Error("PNG file dimensions do not match render resolution.");
    }
    // Only files this writer makes can be continued: no palette, 8- or
    // 16-bit samples, no interlace.
    const int colour_type = png_get_color_type(PNG_Read_Struct, PNG_Info);
    const int depth = png_get_bit_depth(PNG_Read_Struct, PNG_Info);
    if ((colour_type & PNG_COLOR_MASK_PALETTE) || (depth != 8 && depth != 16) ||
        png_get_interlace_type(PNG_Read_Struct, PNG_Info) != PNG_INTERLACE_NONE) {
        Release_Module_State();
        return;
    }

    Send_Progress("Resuming interrupted trace", PROGRESS_RESUMING_INTERRUPTED_TRACE);

    PNG_Write_Struct = png_create_write_struct(PNG_LIBPNG_VER_STRING, PNG_Reporting(), PNG_Error_Handler,
                                               PNG_Warning_Handler);
    if (!PNG_Write_Struct) Error("Cannot allocate PNG data structures");

    // The options follow the file, so that the appended rows match it.
    const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (alpha)
        o.Option_Flags |= OUTPUT_ALPHA;
    else
        o.Option_Flags &= ~OUTPUT_ALPHA;
    if (grey) {
        o.Palette = 'G';
        o.Option_Flags |= HF_GRAY_16;
    } else {
        o.Option_Flags &= ~HF_GRAY_16;
    }
    o.Bits_Per_Colour = Bits_Of_File(depth, grey);
    o.Start_Column = x_offset;
    o.Start_Row = y_offset;
    PNG_Origin_Row = y_offset;
    PNG_File_Layout = Make_Layout(o.Bits_Per_Colour, grey, alpha);
    PNG_Read_Rows = height;
    if (band)
        png_set_IHDR(PNG_Write_Struct, PNG_Info, static_cast<png_uint_32>(width),
                     static_cast<png_uint_32>(Image_Height), depth, colour_type, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    const bool header_written = PNG_Guarded(PNG_Write_Struct, [] {
        png_set_write_fn(PNG_Write_Struct, PNG_Output_Stream, PNG_Write_Data, PNG_Flush_Data);
        png_write_info(PNG_Write_Struct, PNG_Info);
    });
    if (!header_written) {
        Destroy_Contexts();
        Restore_Partial_File(File_Name);
        return;
    }
    Start_Image_Data(Image_Width, "PNG read row buffer");
    PNG_Row_Counter = PNG_Origin_Row;
    Valid = 1;
}

void PNG_Image::Open_Append() {
    if (!PNG_Write_Struct || !PNG_Output_Stream || !PNG_Deflate_Open) return;
    // The copied rows reach the file before it is reopened for appending.
    bool flushed = PNG_Guarded(PNG_Write_Struct, [] { Emit_Compressed(Z_SYNC_FLUSH); });
    if (flushed) {
        PNG_Output_Stream->Flush();
        flushed = !Stream_Failed(PNG_Output_Stream);
    }
    delete PNG_Output_Stream;
    PNG_Output_Stream = flushed ? Open_Checked_Output(File_Name, FT_PNG, true) : nullptr;
    if (!PNG_Output_Stream) {
        // The temporary file keeps the partial render.
        Destroy_Contexts();
        Close_Image_Data();
        Free_Row_Buffer();
        delete PNG_Temp_Stream;
        PNG_Temp_Stream = nullptr;
        return;
    }
    png_set_write_fn(PNG_Write_Struct, PNG_Output_Stream, PNG_Write_Data, PNG_Flush_Data);
    if (PNG_Temp_Stream) {
        delete PNG_Temp_Stream;
        PNG_Temp_Stream = nullptr;
        if (!Checked_Remove(PNG_Temp_Name))
            Warning(0, "Cannot delete temporary PNG file %s.\nPlease delete it.", PNG_Temp_Name);
    }
    Valid = 1;
}

PNG_Image::~PNG_Image() noexcept(false) {
    if (Mode == IMAGE_READ_BACK) {
        // The write context, the header record and the streams stay for the
        // appending object.
        delete PNG_Existing_Stream;
        PNG_Existing_Stream = nullptr;
        if (PNG_Read_Struct) png_destroy_read_struct(&PNG_Read_Struct, PNG_Write_Struct ? nullptr : &PNG_Info, nullptr);
        PNG_Read_Struct = nullptr;
        return;
    }
    if (!Valid) return;
    if (PNG_Write_Struct && PNG_Deflate_Open && PNG_Rows_In_File > 0) {
        bool finished = PNG_Guarded(PNG_Write_Struct, [] { End_Image_Data(); });
        const png_uint_32 band_height = Finished_Band_Height();
        if (finished && band_height != 0 && !(Current_Options.Option_Flags & TO_STDOUT))
            finished = Rewrite_Header_Height(PNG_Output_Stream, band_height);
        Destroy_Contexts();
        Close_Image_Data();
        if (finished) finished = vyr_base::Finish_Output_Stream(PNG_Output_Stream);
        if (!finished) {
            Free_Row_Buffer();
            delete PNG_Output_Stream;
            PNG_Output_Stream = nullptr;
            Error("Cannot write PNG file.");
        }
    }
    // Interrupted before its first row: the header stays, without an end.
    Destroy_Contexts();
    Close_Image_Data();
    Free_Row_Buffer();
    delete PNG_Output_Stream;
    PNG_Output_Stream = nullptr;
}

void PNG_Image::Write_Line(const Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    if (!PNG_Write_Struct || !PNG_Output_Stream) Error("Cannot write PNG output data to %s.", File_Name);
    const PNG_Layout& layout = PNG_File_Layout;
    const int max = layout.sample_bytes == 1 ? 255 : 65535;
    const double scale = max;
    png_bytep out = PNG_Row_Buffer + 1;
    for (int x = 0; x < Image_Width; x++) {
        const Colour& c = row[x];
        if (layout.grey) {
            const double grey = (0.297 * c.Red + 0.589 * c.Green) + 0.114 * c.Blue;
            out = Pack_Sample(out, static_cast<int>(grey * scale), layout);
        } else {
            out = Pack_Sample(out, static_cast<int>(c.Red * scale), layout);
            out = Pack_Sample(out, static_cast<int>(c.Green * scale), layout);
            out = Pack_Sample(out, static_cast<int>(c.Blue * scale), layout);
        }
        if (layout.alpha) out = Pack_Sample(out, max - static_cast<int>(c.Transmit * scale), layout);
    }
    bool written = PNG_Guarded(PNG_Write_Struct, [] { Add_Row(); });
    if (written) {
        PNG_Output_Stream->Flush();
        written = !Stream_Failed(PNG_Output_Stream);
    }
    if (!written) {
        // The context is spent and the file is damaged: nothing more goes in.
        Destroy_Contexts();
        Close_Image_Data();
        delete PNG_Output_Stream;
        PNG_Output_Stream = nullptr;
        Error("Cannot write PNG output data to %s.", File_Name);
    }
    PNG_Row_Counter++;
}

int PNG_Image::Read_Line(Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    if (PNG_Read_Ended || !PNG_Read_Struct || PNG_Rows_In_File >= PNG_Read_Rows) return 0;
    if (!PNG_Write_Struct || !PNG_Deflate_Open) return -1;
    // A partial file simply has no more rows where its data ends.
    if (!PNG_Guarded(PNG_Read_Struct, [] { png_read_row(PNG_Read_Struct, PNG_Row_Buffer + 1, nullptr); })) {
        PNG_Read_Ended = true;
        return 0;
    }
    if (!PNG_Guarded(PNG_Write_Struct, [] { Add_Row(); })) {
        png_destroy_write_struct(&PNG_Write_Struct, nullptr);
        PNG_Write_Struct = nullptr;
        Close_Image_Data();
        Restore_Partial_File(File_Name);
        return -1;
    }

    const PNG_Layout& layout = PNG_File_Layout;
    const int step = layout.sample_bytes;
    const png_bytep in = PNG_Row_Buffer + 1;
    for (int x = 0, i = 0; x < Image_Width; x++) {
        Colour& c = row[x];
        if (layout.grey) {
            c.Red = c.Green = c.Blue = static_cast<float>(in[i] / 255.0);
            i += step;
        } else {
            c.Red = static_cast<float>(in[i] / 255.0);
            c.Green = static_cast<float>(in[i + step] / 255.0);
            c.Blue = static_cast<float>(in[i + 2 * step] / 255.0);
            i += 3 * step;
        }
        if (layout.alpha) {
            c.Transmit = static_cast<float>((255 - in[i]) / 255.0);
            i += step;
        }
    }
    PNG_Row_Counter = PNG_Origin_Row + PNG_Rows_In_File;
    Current_Line++;
    return 1;
}

int PNG_Image::Line() { return PNG_Row_Counter; }

}  // namespace vyr

// ---- The PNG picture reader

#include "imageio/picture_rows.h"

namespace {

constexpr Picture_Blocks PNG_PICTURE_BLOCKS = {"PNG image color map", "PNG image", "PNG image line"};
// Ancillary chunks the picture never uses. libpng buffers some of them whole
// at the length the file declares, so a damaged length would be allocated;
// skipped, they are read past in small pieces (their CRC still checked).
constexpr png_byte PNG_UNUSED_CHUNKS[] = "bKGD\0cHRM\0eXIf\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                         "sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
constexpr int PNG_UNUSED_CHUNK_COUNT = 17;
// The most bytes of pixel data one byte of a zlib stream can give (a match
// of 258 bytes coded in two bits).
constexpr double PNG_MOST_BYTES_PER_BYTE = 1032.0;

// The read context, its header record, the stream and the temporary rows;
// released on every way out of the reader.
struct PNG_Picture_Read {
    IStream* stream = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytepp rows = nullptr;
    int row_count = 0;

    ~PNG_Picture_Read() {
        if (rows != nullptr) {
            for (int y = 0; y < row_count; y++) {
                if (rows[y] != nullptr) VYR_FREE(rows[y]);
            }
            VYR_FREE(rows);
        }
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        delete stream;
    }
};

[[noreturn]] void PNG_Picture_Error() { Error("Cannot read PNG image."); }

inline unsigned Sample16(const png_byte* p) { return (static_cast<unsigned>(p[0]) << 8) | p[1]; }

// The colour map of a palette or of the grey levels of a file of depth bits,
// with the transparency of a tRNS chunk.
void Make_Colour_Map(Image* picture, png_structp png, png_infop info, int colour_type, int depth) {
    png_bytep alphas = nullptr;
    int alpha_count = 0;
    png_color_16p key = nullptr;
    const bool transparency = png_get_tRNS(png, info, &alphas, &alpha_count, &key) != 0;
    if (colour_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (!png_get_PLTE(png, info, &palette, &entries) || entries <= 0) PNG_Picture_Error();
        Image_Colour* map = New_Colour_Map(picture, entries, PNG_PICTURE_BLOCKS);
        for (int i = 0; i < entries; i++) {
            map[i] = Image_Colour{palette[i].red, palette[i].green, palette[i].blue, 0, 0};
        }
        if (transparency && alphas != nullptr) {
            for (int i = 0; i < alpha_count && i < entries; i++) map[i].Transmit = static_cast<uint16_t>(255 - alphas[i]);
        }
        return;
    }
    const int entries = 1 << depth;
    Image_Colour* map = New_Colour_Map(picture, entries, PNG_PICTURE_BLOCKS);
    for (int i = 0; i < entries; i++) map[i] = Grey_Entry(static_cast<unsigned>(i * 255 / (entries - 1)));
    // A grey colour key marks the level it names.
    if (transparency && key != nullptr && key->gray < entries) map[key->gray].Transmit = 255;
}

// One row of the library into the picture's rows.
void Convert_Row(Image* picture, int y, const png_byte* in, int colour_type, bool deep) {
    const int width = picture->Width;
    const bool alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0;
    const bool grey = (colour_type & PNG_COLOR_MASK_COLOR) == 0;
    if (deep && grey && !alpha) {
        uint16_t* row = static_cast<uint16_t*>(New_Picture_Row(picture, 2, PNG_PICTURE_BLOCKS));
        picture->Data.Grey16_Lines[y] = row;
        for (int x = 0; x < width; x++) row[x] = static_cast<uint16_t>(Sample16(in + 2 * x));
        return;
    }
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    if (deep) {
        Image16_Line& line = picture->Data.RGB16_Lines[y];
        Fill_RGB16_Line(&line, picture, alpha, PNG_PICTURE_BLOCKS);
        for (int x = 0; x < width; x++) {
            const png_byte* p = in + 2 * channels * x;
            line.Red[x] = static_cast<uint16_t>(Sample16(p));
            line.Green[x] = static_cast<uint16_t>(grey ? Sample16(p) : Sample16(p + 2));
            line.Blue[x] = static_cast<uint16_t>(grey ? Sample16(p) : Sample16(p + 4));
            if (alpha) line.Transmit[x] = static_cast<uint16_t>(65535 - Sample16(p + 2 * (channels - 1)));
        }
        return;
    }
    Image_Line& line = picture->Data.RGB_Lines[y];
    Fill_RGB_Line(&line, picture, alpha, PNG_PICTURE_BLOCKS);
    for (int x = 0; x < width; x++) {
        const png_byte* p = in + channels * x;
        line.Red[x] = p[0];
        line.Green[x] = grey ? p[0] : p[1];
        line.Blue[x] = grey ? p[0] : p[2];
        if (alpha) line.Transmit[x] = static_cast<unsigned char>(255 - p[channels - 1]);
    }
}

}  // namespace

void Read_PNG_Image(Image* picture, const char* name) {
    PNG_Picture_Read read;
    read.stream = Locate_File(name, FT_PNG, nullptr, true);
    if (read.stream == nullptr) Error("Cannot open PNG file.");
    Picture_Guard guard(picture);

    read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, PNG_Reporting(), PNG_Error_Handler, PNG_Warning_Handler);
    if (read.png != nullptr) read.info = png_create_info_struct(read.png);
    if (read.png == nullptr || read.info == nullptr) Error("Cannot allocate PNG data structures");
    png_structp png = read.png;
    png_infop info = read.info;

    IStream* stream = read.stream;
    if (!PNG_Guarded(png, [png, info, stream] {
            png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, PNG_UNUSED_CHUNKS, PNG_UNUSED_CHUNK_COUNT);
            png_set_read_fn(png, stream, PNG_Read_Data);
            png_read_info(png, info);
        })) {
        PNG_Picture_Error();
    }
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int colour_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool mapped = colour_type == PNG_COLOR_TYPE_PALETTE || (colour_type == PNG_COLOR_TYPE_GRAY && depth <= 8);
    if ((colour_type & PNG_COLOR_MASK_COLOR) && colour_type != PNG_COLOR_TYPE_RGB &&
        colour_type != PNG_COLOR_TYPE_PALETTE && colour_type != PNG_COLOR_TYPE_RGB_ALPHA) {
        Error("Unsupported color type %d in PNG image.", colour_type);
    }
    const bool deep = depth == 16;
    // Every row is made before the data is read: a size the rest of the
    // file could never fill is no picture.
    const double pixel_bytes = static_cast<double>(width) * height * png_get_channels(png, info) * depth / 8.0;
    if (!Picture_Data_Can_Be_There(stream->File(), pixel_bytes, PNG_MOST_BYTES_PER_BYTE)) PNG_Picture_Error();

    Set_Picture_Size(picture, width, height);
    if (mapped) {
        Make_Colour_Map(picture, png, info, colour_type, depth);
        New_Index_Table(picture, PNG_PICTURE_BLOCKS);
    } else if (deep && colour_type == PNG_COLOR_TYPE_GRAY) {
        picture->Image_Flags |= IMAGE_16BIT | IMAGE_GREY;
        New_Grey16_Table(picture, PNG_PICTURE_BLOCKS);
    } else if (deep) {
        picture->Image_Flags |= IMAGE_16BIT;
        New_RGB16_Table(picture, PNG_PICTURE_BLOCKS);
    } else {
        New_RGB_Table(picture, PNG_PICTURE_BLOCKS);
    }

    double file_gamma = 0.0;
    const bool gamma = (picture->Image_Flags & IMAGE_FILE_GAMMA) && png_get_gAMA(png, info, &file_gamma);
    const double screen_gamma = static_cast<double>(Current_Options.Gamma_Factor) * Current_Options.Display_Gamma;
    size_t row_bytes = 0;
    if (!PNG_Guarded(png, [png, info, mapped, depth, gamma, screen_gamma, file_gamma, &row_bytes] {
            // Sub-byte pixels as one byte each, never expanded to colours.
            if (mapped && depth < 8) png_set_packing(png);
            if (gamma) png_set_gamma(png, screen_gamma, file_gamma);
            png_set_interlace_handling(png);
            png_read_update_info(png, info);
            row_bytes = png_get_rowbytes(png, info);
        })) {
        PNG_Picture_Error();
    }
    if (row_bytes == 0 || row_bytes > static_cast<size_t>(INT_MAX)) PNG_Picture_Error();

    read.rows = static_cast<png_bytepp>(VYR_CALLOC(height, static_cast<int>(sizeof(png_bytep)), PNG_PICTURE_BLOCKS.row_table));
    read.row_count = height;
    for (int y = 0; y < height; y++) {
        read.rows[y] = static_cast<png_bytep>(VYR_MALLOC(static_cast<int>(row_bytes), PNG_PICTURE_BLOCKS.row));
    }
    png_bytepp rows = read.rows;
    if (!PNG_Guarded(png, [png, rows] { png_read_image(png, rows); })) PNG_Picture_Error();

    if (mapped) {
        // libpng passes palette indices past the palette without a word.
        const int entries = picture->Colour_Map_Size;
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                if (rows[y][x] >= entries) PNG_Picture_Error();
            }
        }
        for (int y = 0; y < height; y++) {
            picture->Data.Map_Lines[y] = rows[y];
            rows[y] = nullptr;
        }
    } else {
        for (int y = 0; y < height; y++) {
            Convert_Row(picture, y, rows[y], colour_type, deep);
            VYR_FREE(rows[y]);
            rows[y] = nullptr;
        }
    }
    if (!PNG_Guarded(png, [png] { png_read_end(png, nullptr); })) PNG_Picture_Error();
    guard.Keep();
}
