// IFF ILBM pictures: walks the chunks of a FORM of type ILBM (BMHD, CMAP,
// CAMG, BODY; others skipped by their size, with no pad bytes), unpacks the
// plane rows of the body and forms each pixel from its plane bits. Owns
// IFF_Chunk, IFF_Colour_Count and IFF_Colour_Map.
#include "imageio/iff.h"

#include <cstdio>

#include "imageio/picture_rows.h"
#include "shell/file_locate.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

namespace {

constexpr Picture_Blocks IFF_BLOCKS = {"IFF color map", "IFF image", "IFF image line"};

// The array of 5 admits a four-letter literal with its closing null. The first letter lands in the
// top byte, the order Read_IFF_Long gives, so identifiers compare as plain numbers: "FORM" is
// 0x464F524D.
constexpr uint32_t Chunk_Id(const char (&id)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(id[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(id[3]));
}

constexpr uint32_t ID_FORM = Chunk_Id("FORM");
constexpr uint32_t ID_ILBM = Chunk_Id("ILBM");
constexpr uint32_t ID_BMHD = Chunk_Id("BMHD");
constexpr uint32_t ID_CMAP = Chunk_Id("CMAP");
constexpr uint32_t ID_CAMG = Chunk_Id("CAMG");
constexpr uint32_t ID_BODY = Chunk_Id("BODY");

// The bytes Read_Bitmap_Header and the CAMG branch consume themselves; the chunk loop skips what a
// larger chunk holds beyond them.
constexpr uint32_t BMHD_BYTES = 20;
constexpr uint32_t CAMG_BYTES = 4;
constexpr uint32_t HAM_MODE = 0x800;
constexpr int HAM_PLANES = 6;
constexpr int TRUE_COLOUR_PLANES = 24;
constexpr int HAM_COLOURS = 16;
// Index rows hold one byte per pixel; the record counts entries in 16 bits.
constexpr int INDEX_LIMIT = 256;
constexpr int LARGEST_MAP = 32767;

struct Chunk_Header {
    uint32_t id;
    uint32_t size;
};

Chunk_Header IFF_Chunk;
// Written by three chunks, the later one winning: BMHD sets it from the plane count, CMAP to its
// entries, and CAMG to 16 in hold-and-modify mode. Read_Body therefore limits it by
// IFF_Map_Entries before trusting it as a bound.
int IFF_Colour_Count;
// Belongs to this module until Read_Body hands it to a colour-mapped picture and clears the
// pointer; otherwise Reader_State frees it.
Image_Colour* IFF_Colour_Map;
int IFF_Map_Entries;  // entries of IFF_Colour_Map actually read

// The zeros matter: a BODY met before any BMHD finds a width of 0 and is refused by Read_Body.
struct Body_Format {
    int width = 0;
    int height = 0;
    int planes = 0;
    int compression = 0;
    uint32_t display_modes = 0;
};

// Reads rather than seeks, so a chunk size reaching past the end of the file ends in the fatal
// error there.
void Skip_Bytes(vyr_base::IStream* stream, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) Read_IFF_Byte(stream);
}

void Read_Bitmap_Header(vyr_base::IStream* stream, Body_Format& format) {
    format.width = static_cast<int>(Read_IFF_Word(stream));
    format.height = static_cast<int>(Read_IFF_Word(stream));
    Read_IFF_Word(stream);  // x position
    Read_IFF_Word(stream);  // y position
    format.planes = Read_IFF_Byte(stream);
    Read_IFF_Byte(stream);  // masking: no mask plane is expected in the body
    format.compression = Read_IFF_Byte(stream);
    Read_IFF_Byte(stream);  // pad
    Read_IFF_Word(stream);  // transparent colour
    Read_IFF_Byte(stream);  // x aspect
    Read_IFF_Byte(stream);  // y aspect
    Read_IFF_Word(stream);  // page width
    Read_IFF_Word(stream);  // page height
    // The plane count is a byte and may be as high as 255, too far to shift an int, so the shift
    // stops at 16: 5 planes give 32 colours, 24 planes give 65536.
    IFF_Colour_Count = 1 << (format.planes > 16 ? 16 : format.planes);
}

// Replaces the map of an earlier CMAP and leaves its first entry in previous, the colour a
// hold-and-modify body starts from. An empty map leaves previous as it was.
void Read_Colour_Map(vyr_base::IStream* stream, Image_Colour& previous) {
    // Rounds down: a size of 50 gives 16 entries, and the 2 bytes left over are skipped after the
    // map.
    const uint32_t entries = IFF_Chunk.size / 3;
    if (entries > static_cast<uint32_t>(LARGEST_MAP)) IFF_Read_Error();
    if (IFF_Colour_Map != nullptr) VYR_FREE(IFF_Colour_Map);
    // Cleared before the new allocation and reads, any of which may end in a fatal error;
    // Reader_State would otherwise free the old map a second time.
    IFF_Colour_Map = nullptr;
    IFF_Map_Entries = 0;
    if (entries > 0) {
        IFF_Colour_Map = static_cast<Image_Colour*>(VYR_CALLOC(
            static_cast<int>(entries), static_cast<int>(sizeof(Image_Colour)), IFF_BLOCKS.colour_map));
        for (uint32_t i = 0; i < entries; i++) {
            IFF_Colour_Map[i].Red = static_cast<uint16_t>(Read_IFF_Byte(stream));
            IFF_Colour_Map[i].Green = static_cast<uint16_t>(Read_IFF_Byte(stream));
            IFF_Colour_Map[i].Blue = static_cast<uint16_t>(Read_IFF_Byte(stream));
        }
        // Set once the whole map is in, so the count covers no entry that was not read.
        IFF_Map_Entries = static_cast<int>(entries);
        previous = IFF_Colour_Map[0];
    }
    Skip_Bytes(stream, IFF_Chunk.size - 3 * entries);
    IFF_Colour_Count = static_cast<int>(entries);
}

// Fills one plane row of row_bytes bytes, plainly or from ByteRun1 packets;
// a packet reaching past the row is refused.
void Read_Plane_Row(vyr_base::IStream* stream, unsigned char* row, int row_bytes, bool packed) {
    if (!packed) {
        for (int i = 0; i < row_bytes; i++) row[i] = static_cast<unsigned char>(Read_IFF_Byte(stream));
        return;
    }
    int position = 0;
    while (position < row_bytes) {
        // Control bytes 0 to 127 announce literal bytes and 129 to 255 a repeated byte. 128
        // matches neither branch and simply leads to the next control byte.
        const int control = Read_IFF_Byte(stream);
        if (control < 128) {
            const int count = control + 1;
            // Tested before anything is stored, since the row buffer has exactly row_bytes bytes.
            if (position + count > row_bytes) IFF_Read_Error();
            for (int i = 0; i < count; i++) {
                row[position++] = static_cast<unsigned char>(Read_IFF_Byte(stream));
            }
        } else if (control > 128) {
            // Gives runs of 2 to 128: control 255 repeats the next byte twice, control 129 repeats
            // it 128 times.
            const int count = 257 - control;
            if (position + count > row_bytes) IFF_Read_Error();
            const unsigned char value = static_cast<unsigned char>(Read_IFF_Byte(stream));
            for (int i = 0; i < count; i++) row[position++] = value;
        }
    }
}

[[noreturn]] void Colour_Out_Of_Range() { Error("IFF color out of range in image."); }

// The plane rows of one picture row and the table that holds them.
struct Plane_Rows {
    unsigned char** rows = nullptr;
    int planes = 0;
    ~Plane_Rows() {
        if (rows == nullptr) return;
        for (int p = 0; p < planes; p++) {
            // Rows may still be null when an allocation failed partway through filling the table.
            if (rows[p] != nullptr) VYR_FREE(rows[p]);
        }
        VYR_FREE(rows);
    }
};

void Read_Body(vyr_base::IStream* stream, Image* picture, const Body_Format& format,
               Image_Colour previous) {
    const bool ham = (format.display_modes & HAM_MODE) != 0;
    if (format.width == 0 || format.height == 0) IFF_Read_Error();
    // A body without planes holds no data for any pixel.
    if (format.planes == 0 || (ham ? format.planes > HAM_PLANES : format.planes > TRUE_COLOUR_PLANES))
        IFF_Read_Error();
    // The plane rows must fit into the rest of the file, at most 64 bytes of
    // them from each byte where ByteRun1 repeats a byte 128 times.
    const int row_bytes = ((format.width + 15) / 16) * 2;
    const bool packed = format.compression != 0;
    // Computed as a double because the product can pass the int range: 65535 by 65535 pixels in 24
    // planes need about 12.9 billion bytes. The test comes before any picture memory is allocated.
    if (!Picture_Data_Can_Be_There(stream->File(), static_cast<double>(row_bytes) * format.planes * format.height,
                                   packed ? 64 : 1))
        IFF_Read_Error();
    const bool true_colour = !ham && format.planes == TRUE_COLOUR_PLANES;
    // Hold-and-modify and 24-plane bodies become RGB rows even when a map was read.
    const bool mapped = !ham && !true_colour && IFF_Colour_Map != nullptr;
    // Indices past the entries read (or past a byte) have no colour.
    int entries = IFF_Colour_Count < IFF_Map_Entries ? IFF_Colour_Count : IFF_Map_Entries;
    const int index_limit = mapped && entries > INDEX_LIMIT ? INDEX_LIMIT : entries;

    Set_Picture_Size(picture, format.width, format.height);
    if (mapped) {
        picture->Colour_Map = IFF_Colour_Map;
        picture->Colour_Map_Size = static_cast<int16_t>(entries);
        // The picture owns the map now; clearing the pointer keeps Reader_State from freeing it
        // too. A hold-and-modify body leaves it here, as its pixels still look colours up in it.
        IFF_Colour_Map = nullptr;
        New_Index_Table(picture, IFF_BLOCKS);
    } else {
        New_RGB_Table(picture, IFF_BLOCKS);
    }

    Plane_Rows planes;
    planes.rows = static_cast<unsigned char**>(
        VYR_CALLOC(format.planes, static_cast<int>(sizeof(unsigned char*)), "IFF decoder line"));
    planes.planes = format.planes;
    for (int p = 0; p < format.planes; p++) {
        planes.rows[p] = static_cast<unsigned char*>(VYR_CALLOC(row_bytes, 1, "IFF decoder line"));
    }

    for (int y = 0; y < format.height; y++) {
        // The body is interleaved by row: every plane's part of row y comes before row y + 1, so
        // one set of plane buffers serves the whole picture.
        for (int p = 0; p < format.planes; p++) {
            Read_Plane_Row(stream, planes.rows[p], row_bytes, packed);
        }
        unsigned char* index_row = nullptr;
        Image_Line* line = nullptr;
        if (mapped) {
            index_row = static_cast<unsigned char*>(New_Picture_Row(picture, 1, IFF_BLOCKS));
            picture->Data.Map_Lines[y] = index_row;
        } else {
            line = &picture->Data.RGB_Lines[y];
            Fill_RGB_Line(line, picture, false, IFF_BLOCKS);
        }
        for (int x = 0; x < format.width; x++) {
            const int byte = x >> 3;
            // The leftmost pixel sits in the top bit: x = 10 is bit 5 of byte 1.
            const int bit = 7 - (x & 7);
            uint32_t v = 0;
            // Going from the highest plane down leaves plane 0 in bit 0: a pixel set in planes 0
            // and 2 only gives 5.
            for (int p = format.planes - 1; p >= 0; p--) {
                v = (v << 1) | ((planes.rows[p][byte] >> bit) & 1u);
            }
            if (ham) {
                // Times 17 spreads four bits over the full byte range: 0 stays 0, 10 becomes 170
                // and 15 becomes 255.
                const unsigned level = (v & 15u) * 17u;
                // The bits above the low four choose between a map colour and changing one
                // component of the previous pixel. For v = 42 the choice is 2 and the low bits are
                // 10, so red becomes 170 while green and blue are held. At most 6 planes are
                // accepted, so the default case is 3.
                switch (v >> 4) {
                    case 0:
                        // Without a map the limit is 0, so this also stops the lookup through a
                        // null pointer.
                        if (v >= static_cast<uint32_t>(index_limit)) Colour_Out_Of_Range();
                        previous = IFF_Colour_Map[v];
                        break;
                    case 1:
                        previous.Blue = static_cast<uint16_t>(level);
                        break;
                    case 2:
                        previous.Red = static_cast<uint16_t>(level);
                        break;
                    default:
                        previous.Green = static_cast<uint16_t>(level);
                        break;
                }
                line->Red[x] = static_cast<unsigned char>(previous.Red);
                line->Green[x] = static_cast<unsigned char>(previous.Green);
                line->Blue[x] = static_cast<unsigned char>(previous.Blue);
            } else if (true_colour) {
                // Planes 0 to 7 carry blue, 8 to 15 green and 16 to 23 red.
                line->Red[x] = static_cast<unsigned char>((v >> 16) & 0xFF);
                line->Green[x] = static_cast<unsigned char>((v >> 8) & 0xFF);
                line->Blue[x] = static_cast<unsigned char>(v & 0xFF);
            } else {
                // An unmapped body arriving here has no index row, so the first test must end it
                // before the store below. The limit of at most 256 makes the index fit its byte.
                if (!mapped || v >= static_cast<uint32_t>(index_limit)) Colour_Out_Of_Range();
                index_row[x] = static_cast<unsigned char>(v);
            }
        }
    }
}

// Releases the module state and the stream on every way out of the reader.
struct Reader_State {
    vyr_base::IStream* stream = nullptr;
    ~Reader_State() {
        delete stream;
        if (IFF_Colour_Map != nullptr) VYR_FREE(IFF_Colour_Map);
        IFF_Colour_Map = nullptr;
        IFF_Map_Entries = 0;
    }
};

}  // namespace

void IFF_Read_Error() { Error("Cannot read IFF image."); }

int Read_IFF_Byte(vyr_base::IStream* stream) {
    // A stream without a file counts as ended, so callers receive values from 0 to 255 and need no
    // check of their own.
    const int byte = stream->File() != nullptr ? std::fgetc(stream->File()) : EOF;
    if (byte == EOF) IFF_Read_Error();
    return byte;
}

uint32_t Read_IFF_Word(vyr_base::IStream* stream) {
    // Read in a statement of its own because the operands of | have no fixed order of evaluation;
    // in one expression the bytes could be swapped. Bytes 1 and 64 give 320.
    const uint32_t high = static_cast<uint32_t>(Read_IFF_Byte(stream));
    return (high << 8) | static_cast<uint32_t>(Read_IFF_Byte(stream));
}

uint32_t Read_IFF_Long(vyr_base::IStream* stream) {
    const uint32_t high = Read_IFF_Word(stream);
    return (high << 16) | Read_IFF_Word(stream);
}

void Read_IFF_Image(Image* picture, const char* name) {
    // Declared before the guard and the open, so that every later fatal error passes through its
    // destructor.
    Reader_State state;
    Picture_Guard guard(picture);
    state.stream = Locate_File(name, FT_IFF, nullptr, true);
    if (state.stream == nullptr) Error("Cannot open IFF image.");
    vyr_base::IStream* stream = state.stream;
    IFF_Colour_Map = nullptr;
    IFF_Map_Entries = 0;
    IFF_Colour_Count = 0;
    Body_Format format;
    Image_Colour previous = {0, 0, 0, 0, 0};

    // Ends at the first BODY, so chunks that affect the picture must precede it. A file with no
    // BODY runs into its end and the fatal read error.
    for (;;) {
        IFF_Chunk.id = Read_IFF_Long(stream);
        IFF_Chunk.size = Read_IFF_Long(stream);
        if (IFF_Chunk.id == ID_FORM) {
            // The size of a FORM is not skipped: its contents are the chunks the next turns of the
            // loop read.
            if (Read_IFF_Long(stream) != ID_ILBM) IFF_Read_Error();
        } else if (IFF_Chunk.id == ID_BMHD) {
            Read_Bitmap_Header(stream, format);
            if (IFF_Chunk.size > BMHD_BYTES) Skip_Bytes(stream, IFF_Chunk.size - BMHD_BYTES);
        } else if (IFF_Chunk.id == ID_CMAP) {
            Read_Colour_Map(stream, previous);
        } else if (IFF_Chunk.id == ID_CAMG) {
            format.display_modes = Read_IFF_Long(stream);
            if (format.display_modes & HAM_MODE) IFF_Colour_Count = HAM_COLOURS;
            if (IFF_Chunk.size > CAMG_BYTES) Skip_Bytes(stream, IFF_Chunk.size - CAMG_BYTES);
        } else if (IFF_Chunk.id == ID_BODY) {
            Read_Body(stream, picture, format, previous);
            break;
        } else {
            Skip_Bytes(stream, IFF_Chunk.size);
        }
    }
    // Reached once every row is stored; an error before this leaves the picture to the guard.
    guard.Keep();
}
