// JPEG files through libjpeg: the JPEG_Private record that joins a codec to
// a stream (error manager, source and destination managers, return point,
// transfer buffer), the library callbacks, the picture reader and the
// output class. libjpeg's errors longjmp
// back into the small guarded functions below, never across C++ frames
// with destructors; the caller throws after landing. No globals.
#include "imageio/jpeg_vyr.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

constexpr Picture_Blocks JPEG_BLOCKS = {nullptr, "JPEG image", "JPEG image line"};
constexpr int TRANSFER_BYTES = 1024;
constexpr int MESSAGE_BYTES = 200;
constexpr int HELD_MESSAGES = 4;
// The most bytes of picture rows (three per pixel) a byte of the file can
// give: Huffman-coded data spends a bit at least on each block of each
// component, which gives at most some 1500. Arithmetic coding can give more,
// but only the library's whole-picture buffers and the rows it makes up for
// a file cut short are held to this.
constexpr double MOST_BYTES_PER_BYTE = 2048.0;
// The library's whole-picture buffers may always take this much.
constexpr long BUFFER_FLOOR = 16L << 20;

}  // namespace

struct JPEG_Private {
    jpeg_error_mgr error_manager;
    jpeg_source_mgr source_manager;
    jpeg_destination_mgr destination_manager;
    std::jmp_buf return_point;
    JOCTET transfer_buffer[TRANSFER_BYTES];
    JSAMPLE* line_buffer;
    int line_size;
    jpeg_decompress_struct decompressor;
    jpeg_compress_struct compressor;
    vyr_base::IStream* in_stream;
    vyr_base::OStream* out_stream;
    bool write_failed;  // a write of the destination manager failed
    // The library's texts, held while its code runs (a report pumps the
    // messages, whose handlers must not unwind through the library) and
    // reported as soon as the library call returns or lands.
    char held[HELD_MESSAGES][MESSAGE_BYTES];
    int held_count;
    // The library's own warning routine, and whether it warned that the
    // data of a scan ended before its blocks did.
    void (*library_emit_message)(j_common_ptr context, int level);
    bool data_ended;
};

namespace {

void Report_Held_Messages(JPEG_Private* record) {
    for (int i = 0; i < record->held_count; i++) Possible_Error("jpeglib: %s", record->held[i]);
    record->held_count = 0;
}

JPEG_Private* Private_Of(j_common_ptr context) { return static_cast<JPEG_Private*>(context->client_data); }
JPEG_Private* Private_Of(j_decompress_ptr context) { return static_cast<JPEG_Private*>(context->client_data); }
JPEG_Private* Private_Of(j_compress_ptr context) { return static_cast<JPEG_Private*>(context->client_data); }

// Error manager ---------------------------------------------------------------

void JPEG_Output_Message(j_common_ptr context) {
    JPEG_Private* record = Private_Of(context);
    if (record->held_count == HELD_MESSAGES) return;
    (*context->err->format_message)(context, record->held[record->held_count++]);
}

[[noreturn]] void JPEG_Error_Exit(j_common_ptr context) {
    (*context->err->output_message)(context);
    std::longjmp(Private_Of(context)->return_point, 1);
}

// Notes the warnings that say the data ends early (the end of the file, or
// a marker met inside a scan), then warns as the library does.
void JPEG_Emit_Message(j_common_ptr context, int level) {
    JPEG_Private* record = Private_Of(context);
    const int code = context->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) record->data_ended = true;
    record->library_emit_message(context, level);
}

void Set_Up_Error_Manager(JPEG_Private* record) {
    jpeg_std_error(&record->error_manager);
    record->error_manager.error_exit = JPEG_Error_Exit;
    record->error_manager.output_message = JPEG_Output_Message;
    record->library_emit_message = record->error_manager.emit_message;
    record->error_manager.emit_message = JPEG_Emit_Message;
    record->data_ended = false;
}

// Source manager --------------------------------------------------------------

void JPEG_Init_Source(j_decompress_ptr context) {
    JPEG_Private* record = Private_Of(context);
    record->source_manager.next_input_byte = record->transfer_buffer;
    record->source_manager.bytes_in_buffer = 0;
}

// At the end of the file the library gets an end-of-image marker and the
// warning its own source gives, so it never reads an empty buffer.
boolean JPEG_Fill_Input_Buffer(j_decompress_ptr context) {
    JPEG_Private* record = Private_Of(context);
    FILE* file = record->in_stream->File();
    size_t count = file != nullptr ? std::fread(record->transfer_buffer, 1, TRANSFER_BYTES, file) : 0;
    if (count == 0) {
        WARNMS(context, JWRN_JPEG_EOF);
        record->transfer_buffer[0] = 0xFF;
        record->transfer_buffer[1] = JPEG_EOI;
        count = 2;
    }
    record->source_manager.next_input_byte = record->transfer_buffer;
    record->source_manager.bytes_in_buffer = count;
    return TRUE;
}

void JPEG_Skip_Input_Data(j_decompress_ptr context, long count) {
    if (count <= 0) return;
    JPEG_Private* record = Private_Of(context);
    jpeg_source_mgr& source = record->source_manager;
    if (static_cast<size_t>(count) <= source.bytes_in_buffer) {
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<size_t>(count);
    } else {
        const long beyond = count - static_cast<long>(source.bytes_in_buffer);
        source.bytes_in_buffer = 0;
        record->in_stream->Seek(beyond, SEEK_CUR);
    }
}

void JPEG_Term_Source(j_decompress_ptr) {}

// Destination manager ---------------------------------------------------------

void JPEG_Init_Destination(j_compress_ptr context) {
    JPEG_Private* record = Private_Of(context);
    record->destination_manager.next_output_byte = record->transfer_buffer;
    record->destination_manager.free_in_buffer = TRANSFER_BYTES;
}

// A failed write is a library error, so that it ends the render.
void Write_Transfer_Buffer(j_compress_ptr context, size_t count) {
    JPEG_Private* record = Private_Of(context);
    record->out_stream->Write(record->transfer_buffer, count);
    if (record->out_stream->Failed()) {
        record->write_failed = true;
        ERREXIT(context, JERR_FILE_WRITE);
    }
}

boolean JPEG_Empty_Output_Buffer(j_compress_ptr context) {
    Write_Transfer_Buffer(context, TRANSFER_BYTES);
    JPEG_Init_Destination(context);
    return TRUE;
}

void JPEG_Term_Destination(j_compress_ptr context) {
    JPEG_Private* record = Private_Of(context);
    const size_t used = TRANSFER_BYTES - record->destination_manager.free_in_buffer;
    if (used > 0) Write_Transfer_Buffer(context, used);
}

// Guarded library calls: false after a library error --------------------------

bool Guarded_Create_Compress(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_create_compress(&record->compressor);
    return true;
}

bool Guarded_Start_Compress(JPEG_Private* record, int width, int height, int quality) {
    if (setjmp(record->return_point)) return false;
    jpeg_compress_struct* c = &record->compressor;
    c->image_width = static_cast<JDIMENSION>(width);
    c->image_height = static_cast<JDIMENSION>(height);
    c->input_components = 3;
    c->in_color_space = JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_colorspace(c, JCS_RGB);
    jpeg_set_quality(c, quality, TRUE);
    jpeg_start_compress(c, TRUE);
    return true;
}

bool Guarded_Write_Scanline(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    JSAMPROW row = record->line_buffer;
    jpeg_write_scanlines(&record->compressor, &row, 1);
    return true;
}

bool Guarded_Finish_Compress(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_finish_compress(&record->compressor);
    return true;
}

bool Guarded_Create_Decompress(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_create_decompress(&record->decompressor);
    return true;
}

bool Guarded_Start_Reading(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_decompress_struct* d = &record->decompressor;
    jpeg_read_header(d, TRUE);
    jpeg_calc_output_dimensions(d);
    return true;
}

bool Guarded_Start_Decompress(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_start_decompress(&record->decompressor);
    return true;
}

bool Guarded_Read_Scanline(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    JSAMPROW row = record->line_buffer;
    jpeg_read_scanlines(&record->decompressor, &row, 1);
    return true;
}

bool Guarded_Finish_Decompress(JPEG_Private* record) {
    if (setjmp(record->return_point)) return false;
    jpeg_finish_decompress(&record->decompressor);
    return true;
}

// Destroys the decompressor, frees the line buffer and deletes the stream on
// every way out of the reader.
struct Reader_Record {
    JPEG_Private record;
    bool created = false;
    ~Reader_Record() {
        if (created) jpeg_destroy_decompress(&record.decompressor);
        if (record.line_buffer != nullptr) VYR_FREE(record.line_buffer);
        delete record.in_stream;
    }
};

// After a guarded call: the library's texts, then the fatal error of a call
// that ended in a library error.
void Check_Read(JPEG_Private* record, bool completed) {
    Report_Held_Messages(record);
    if (!completed) Error("Cannot read JPEG image.");
}

}  // namespace

void Read_JPEG_Image(Image* picture, const char* name) {
    Reader_Record owner;
    JPEG_Private& record = owner.record;
    record.line_buffer = nullptr;
    record.out_stream = nullptr;
    record.held_count = 0;
    record.in_stream = Locate_File(name, FT_JPEG, nullptr, true);
    if (record.in_stream == nullptr) Error("Cannot open JPEG file.");
    // What the file can give bounds what the reader makes of it; a stream
    // without a length is not bounded.
    const long long file_bytes = Picture_File_Bytes_Left(record.in_stream->File());
    const double most_bytes = file_bytes < 0 ? -1.0 : MOST_BYTES_PER_BYTE * static_cast<double>(file_bytes);
    Picture_Guard guard(picture);

    Set_Up_Error_Manager(&record);
    jpeg_decompress_struct* d = &record.decompressor;
    d->err = &record.error_manager;
    d->client_data = &record;
    Check_Read(&record, Guarded_Create_Decompress(&record));
    owner.created = true;
    record.source_manager.init_source = JPEG_Init_Source;
    record.source_manager.fill_input_buffer = JPEG_Fill_Input_Buffer;
    record.source_manager.skip_input_data = JPEG_Skip_Input_Data;
    record.source_manager.resync_to_restart = jpeg_resync_to_restart;
    record.source_manager.term_source = JPEG_Term_Source;
    record.source_manager.next_input_byte = nullptr;
    record.source_manager.bytes_in_buffer = 0;
    d->src = &record.source_manager;

    Check_Read(&record, Guarded_Start_Reading(&record));
    const bool components_known = d->output_components == 1 || d->output_components == 3;
    const bool space_known = d->out_color_space == JCS_GRAYSCALE || d->out_color_space == JCS_RGB;
    if (!components_known && !space_known) Error("Unsupported color format in JPEG image.");
    d->output_gamma = static_cast<double>(Current_Options.Gamma_Factor) * Current_Options.Display_Gamma;
    // Files of several scans are buffered whole by the library; beyond the
    // limit it has no other store and stops with its error.
    if (most_bytes >= 0.0)
        d->mem->max_memory_to_use = most_bytes > BUFFER_FLOOR ? static_cast<long>(most_bytes) : BUFFER_FLOOR;

    Check_Read(&record, Guarded_Start_Decompress(&record));
    const int width = static_cast<int>(d->output_width);
    const int height = static_cast<int>(d->output_height);
    const int components = d->output_components;
    record.line_size = width * components;
    record.line_buffer = static_cast<JSAMPLE*>(VYR_MALLOC(record.line_size, "JPEG line buffer"));
    Set_Picture_Size(picture, width, height);
    Image_Line* lines = New_RGB_Table(picture, JPEG_BLOCKS);

    bool ending_checked = false;
    for (int y = 0; y < height; y++) {
        Check_Read(&record, Guarded_Read_Scanline(&record));
        // A file cut short: the library makes up the rows its data lacks,
        // unless they are far more than the file could ever have given.
        if (record.data_ended && !ending_checked && most_bytes >= 0.0) {
            ending_checked = true;
            if (3.0 * width * (height - y) > most_bytes) Error("Cannot read JPEG image.");
        }
        Image_Line& line = lines[y];
        Fill_RGB_Line(&line, picture, false, JPEG_BLOCKS);
        const JSAMPLE* sample = record.line_buffer;
        for (int x = 0; x < width; x++) {
            if (components == 1) {
                line.Red[x] = line.Green[x] = line.Blue[x] = sample[0];
            } else {
                line.Red[x] = sample[0];
                line.Green[x] = sample[1];
                line.Blue[x] = sample[2];
            }
            sample += components;
        }
    }
    Check_Read(&record, Guarded_Finish_Decompress(&record));
    guard.Keep();
}

// Output files ----------------------------------------------------------------

namespace vyr {

JPEG_Image::JPEG_Image(const char* name, int width, int height, int mode)
    : Valid(0),
      File_Name(name),
      Mode(mode),
      Image_Width(width),
      Image_Height(height),
      Current_Line(0),
      Private(nullptr),
      Out_Stream(nullptr),
      created_(false),
      started_(false),
      rows_written_(0) {
    if (mode == IMAGE_READ_BACK) Error("Cannot do partial reading of JPEG images.");
    if (mode == IMAGE_APPEND) Error("Cannot continue from partial rendered JPEG images.");

    Private = static_cast<JPEG_Private*>(VYR_MALLOC(static_cast<int>(sizeof(JPEG_Private)), "JPEG write buffer"));
    Private->line_buffer = nullptr;
    Private->in_stream = nullptr;
    Private->out_stream = nullptr;
    Private->held_count = 0;
    Private->write_failed = false;
    Set_Up_Error_Manager(Private);
    jpeg_compress_struct* c = &Private->compressor;
    c->err = &Private->error_manager;
    c->client_data = Private;
    created_ = Guarded_Create_Compress(Private);
    if (!created_) Write_Failed();

    Out_Stream = Open_Checked_Output(name, FT_JPEG, false);
    if (Out_Stream == nullptr) return;
    Private->out_stream = Out_Stream;
    Private->destination_manager.init_destination = JPEG_Init_Destination;
    Private->destination_manager.empty_output_buffer = JPEG_Empty_Output_Buffer;
    Private->destination_manager.term_destination = JPEG_Term_Destination;
    c->dest = &Private->destination_manager;
    started_ = Guarded_Start_Compress(Private, width, height, Current_Options.Bits_Per_Colour);
    if (!started_) Write_Failed();
    Private->line_size = 3 * width;
    Private->line_buffer = static_cast<JSAMPLE*>(VYR_MALLOC(Private->line_size, "JPEG line buffer"));
    Valid = 1;
}

JPEG_Image::~JPEG_Image() noexcept(false) {
    bool failed = false;
    if (started_ && Private != nullptr) {
        // The library cannot finish with rows missing: they are written black.
        if (rows_written_ < Image_Height) {
            std::memset(Private->line_buffer, 0, static_cast<size_t>(Private->line_size));
            while (!failed && rows_written_ < Image_Height) {
                failed = !Guarded_Write_Scanline(Private);
                rows_written_++;
            }
        }
        if (!failed) failed = !Guarded_Finish_Compress(Private);
        // The end of the file is still in the stream's buffer.
        if (!failed) failed = !vyr_base::Finish_Output_Stream(Out_Stream);
    }
    Release();
    // During unwinding from another fatal error the first one stands.
    if (failed && std::uncaught_exceptions() == 0) Error("Cannot write JPEG output data to %s.", File_Name);
}

void JPEG_Image::Release() {
    if (Private != nullptr) {
        if (created_) jpeg_destroy_compress(&Private->compressor);
        if (Private->line_buffer != nullptr) VYR_FREE(Private->line_buffer);
        Report_Held_Messages(Private);
        VYR_FREE(Private);
        Private = nullptr;
    }
    delete Out_Stream;
    Out_Stream = nullptr;
    started_ = false;
}

void JPEG_Image::Write_Failed() {
    // A constructor that fails leaves nothing behind for a destructor.
    if (!Valid) Release();
    if (Private != nullptr) Report_Held_Messages(Private);
    // The codec is left in its error state: the destructor only releases it.
    started_ = false;
    Error("Cannot write JPEG output data to %s.", File_Name);
}

void JPEG_Image::Write_Line(const Colour* row) {
    if (!Valid) Image_File_Not_Valid();
    JSAMPLE* p = Private->line_buffer;
    for (int x = 0; x < Image_Width; x++) {
        *p++ = static_cast<JSAMPLE>(static_cast<unsigned>(row[x].Red * 255.0f));
        *p++ = static_cast<JSAMPLE>(static_cast<unsigned>(row[x].Green * 255.0f));
        *p++ = static_cast<JSAMPLE>(static_cast<unsigned>(row[x].Blue * 255.0f));
    }
    if (!Guarded_Write_Scanline(Private)) Write_Failed();
    rows_written_++;
    Report_Held_Messages(Private);
}

int JPEG_Image::Read_Line(Colour*) {
    if (!Valid) Image_File_Not_Valid();
    Error("Cannot do partial reading of JPEG images.");
}

}  // namespace vyr
