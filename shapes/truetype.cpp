// TrueType fonts and text objects. The reader keeps one cache entry per font
// file for the frame: the tables the layout needs and every glyph converted
// so far. Every count, offset and index taken from a file is checked against
// the file's own counts before it sizes or indexes anything. The layout
// places one glyph object per character; a glyph object is hit on its two
// faces (z = 0 and z = thickness) inside the outline and on the walls swept
// by its lines and curves. Owns the font cache (Font_Cache) and the glyph
// outlines under construction, which a fatal error may leave behind until
// ReleaseFontCache.
#include "shapes/truetype.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "geometry/csg.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "parser/parse.h"
#include "render/statistics.h"
#include "shell/file_locate.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"

using vyr_base::IStream;

// Builds text as a group of extruded glyph solids and answers ray, inside and normal queries on
// them. OpenFontFile finds or loads a font, FindGlyphForChar maps a code to a glyph and converts
// its outline into a GlyphRecord, and ProcessTrueTypeText places one TTF per character. A TTF
// merely points at a record owned by the font cache, so the cache must outlive the objects. The
// font's stream is closed after each layout, while tables and records stay for the next text. Hit
// and inside tests run in em units, reached through Own_Transform.
const Object_Methods TTF_Methods = {All_TTF_Intersections,
                                    Inside_TTF,
                                    TTF_Normal,
                                    Default_UV_Coordinates,
                                    Copy_TTF,
                                    Translate_TTF,
                                    Rotate_TTF,
                                    Scale_TTF,
                                    Transform_TTF,
                                    Invert_TTF,
                                    Destroy_TTF};

namespace {

constexpr int MAX_TABLES = 40;
constexpr uint32_t HEAD_MAGIC = 0x5F0F3CF5;
constexpr uint16_t MIN_UNITS_PER_EM = 16;
// This bound also lets -Units_Per_Em fit in 16 bits, which Kerning needs for its starting
// minimums.
constexpr uint16_t MAX_UNITS_PER_EM = 16384;
constexpr uint16_t SPACE_CODE = 32;
// Symbol fonts place their characters in the private-use range from here on, so code 65 is looked
// up again as 0xF041 when the plain code is missing.
constexpr int SYMBOL_CODE_BASE = 0xF000;
// The largest count a 16-bit Point_Count can hold. One point more would wrap it to 0.
constexpr int MAX_POINTS = 65535;
// Composite glyphs nest at most this deep; deeper parts (a glyph that names
// itself) are skipped.
constexpr int MAX_COMPOSITE_DEPTH = 16;
// Scale words carry 14 fraction bits: 0x4000 reads as 16384 and gives 1.0, while 0xC000 reads as
// -16384 and gives -1.0.
constexpr double F2DOT14 = 16384.0;

// Simple-glyph point flags.
constexpr uint8_t POINT_ON_CURVE = 0x1;
constexpr uint8_t POINT_X_SHORT = 0x2;
constexpr uint8_t POINT_Y_SHORT = 0x4;
constexpr uint8_t POINT_REPEAT = 0x8;
// The meaning depends on the short bit. With it, this bit gives the sign of the one-byte delta;
// without it, the bit says that the coordinate equals the previous one and that no bytes are
// stored for it.
constexpr uint8_t POINT_X_SAME_OR_POSITIVE = 0x10;
constexpr uint8_t POINT_Y_SAME_OR_POSITIVE = 0x20;

// Composite component flags.
constexpr uint16_t COMPONENT_ARGS_ARE_WORDS = 0x1;
constexpr uint16_t COMPONENT_ARGS_ARE_OFFSETS = 0x2;
constexpr uint16_t COMPONENT_SCALE = 0x8;
constexpr uint16_t COMPONENT_MORE = 0x20;
constexpr uint16_t COMPONENT_XY_SCALE = 0x40;
constexpr uint16_t COMPONENT_TWO_BY_TWO = 0x80;
constexpr uint16_t COMPONENT_USE_MY_METRICS = 0x200;

// Kern subtable coverage bits.
constexpr uint16_t KERN_HORIZONTAL = 0x1;
constexpr uint16_t KERN_MINIMUM = 0x2;
constexpr uint16_t KERN_CROSS_STREAM = 0x4;
constexpr uint16_t KERN_OVERRIDE = 0x8;
// As a cross-stream value this is a command, not a distance: the shift gathered so far goes back
// to 0.
constexpr int16_t KERN_CROSS_RESET = static_cast<int16_t>(0x8000);

constexpr double ROOT_EPSILON = 1e-10;
constexpr double ROOT_END = 0.9999999999;
constexpr double SLOPE_EPSILON = 1e-10;
// Used both for direction components, to tell whether a ray runs along an axis, and for the
// denominator of the wall equation, to skip an edge parallel to the ray.
constexpr double PARALLEL_EPSILON = 1e-10;
// Hits nearer than this are dropped, so a ray that starts on a glyph's surface does not report its
// own starting point.
constexpr double MIN_DEPTH = 1e-6;
constexpr double FACE_SLACK = 1e-6;
constexpr double QUADRATIC_ZERO = 1e-20;
constexpr double DISCRIMINANT_EPSILON = 1e-10;
// How far around the box of a glyph's points (em units, and along z) the
// tests that skip the outline walk still count a point as near it: far above
// the rounding of the walk's arithmetic, far below any outline's size.
constexpr double OUTLINE_BOX_MARGIN = 1e-6;
// The same for the box in the world, relative to its coordinates.
constexpr double WORLD_BOX_MARGIN = 1e-9;

FontFileInfo* Font_Cache = nullptr;

// A glyph's outline while it is read, in em units.
struct GlyphOutline {
    // Negative when the file describes a composite. Read_Composite_Glyph sets it to 0 before parts
    // are added, and from then on it counts contours.
    int16_t Contour_Count;
    int16_t X_Min, Y_Min, X_Max, Y_Max;
    uint16_t Point_Count;
    // The last point index of each contour, counted through the whole outline. The values rise
    // strictly, so a contour starts one past the previous entry.
    uint16_t* End_Points;
    uint8_t* Flags;
    double* X;
    double* Y;
    // The glyph whose advance and bearing the layout uses: this one, unless a component asks for
    // its own metrics to be taken.
    uint16_t Metrics_Index;
};

// The outlines being read, innermost last (composites nest).
GlyphOutline* Outlines_In_Progress[MAX_COMPOSITE_DEPTH + 2];
// Counts the outlines held and so names the next free slot. Outlines are read at depths 0 to 16,
// which makes at most 17 at once for the 18 slots.
int Outline_Depth = 0;

// These are macros so that __LINE__ and __FILE__ name the place of the failed read in the error
// text. They also move the stream, so a call whose result is dropped serves to skip a field.
#define READ_INT16(font) ReadBigEndianInt16((font)->Stream, __LINE__, __FILE__)
#define READ_UINT16(font) ReadBigEndianUInt16((font)->Stream, __LINE__, __FILE__)
#define READ_INT32(font) ReadBigEndianInt32((font)->Stream, __LINE__, __FILE__)
#define READ_UINT32(font) ReadBigEndianUInt32((font)->Stream, __LINE__, __FILE__)
#define READ_BYTE(font) Read_Byte((font)->Stream, __LINE__, __FILE__)

TTF* As_TTF(Object* object) { return static_cast<TTF*>(object); }

void Free_If_Held(void* block) {
    if (block) VYR_FREE(block);
}

// A missing or failed stream looks like the end of the file here, so callers have one condition to
// test before they report an error.
int Next_Byte(IStream* stream) {
    if (!stream || stream->Failed() || !stream->File()) return EOF;
    return std::getc(stream->File());
}

// One byte of a flag, a short coordinate or a format-0 entry.
uint8_t Read_Byte(IStream* stream, int line, const char* file) {
    const int byte = Next_Byte(stream);
    if (byte == EOF) Error("Cannot read TrueType font file at line %d, %s", line, file);
    return static_cast<uint8_t>(byte);
}

// Shifts in the most significant byte first, independent of the machine's byte order: bytes 0x01
// and 0x2C give 1 * 256 + 44 = 300. The public readers narrow the result or reinterpret its sign.
uint32_t Read_Big_Endian(IStream* stream, int bytes, int line, const char* file) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++) {
        const int byte = Next_Byte(stream);
        if (byte == EOF) Error("Error reading TrueType font file at line %d, %s", line, file);
        value = (value << 8) | static_cast<uint32_t>(byte);
    }
    return value;
}

void Seek(FontFileInfo* font, long position) { font->Stream->Seek(position, SEEK_SET); }

long Position(FontFileInfo* font) {
    return font->Stream->File() ? std::ftell(font->Stream->File()) : -1;
}

void Read_Tag(FontFileInfo* font, unsigned char tag[4]) {
    for (int i = 0; i < 4; i++) {
        const int byte = Next_Byte(font->Stream);
        if (byte == EOF) Error("Cannot read TrueType font file table tag");
        tag[i] = static_cast<unsigned char>(byte);
    }
}

[[noreturn]] void Invalid_Font_Data(const FontFileInfo* font) {
    Error("Invalid TrueType font data in %s", font->File_Name);
}

// A font-unit coordinate saturated to 16 bits.
int16_t To_Int16(double value) {
    // A placed component can leave the 16-bit range. A plain cast would turn 40000 into -25536 and
    // widen the box on the wrong side; this gives 32767.
    const int whole = Int_Of_Whole_Part(value);
    return static_cast<int16_t>(whole < INT16_MIN ? INT16_MIN : (whole > INT16_MAX ? INT16_MAX : whole));
}

// ---- Tables ----

void Free_Kern_Tables(FontFileInfo* font) {
    // The pair arrays are freed before the array that holds their pointers. A subtable whose pairs
    // were not reached still has the null pointer of the zeroed allocation.
    for (int i = 0; i < font->Kern_Table_Count; i++) Free_If_Held(font->Kern_Tables[i].Pairs);
    Free_If_Held(font->Kern_Tables);
    font->Kern_Tables = nullptr;
    font->Kern_Table_Count = 0;
}

void Free_Segments(FontFileInfo* font) {
    uint16_t** arrays[4] = {&font->Start_Codes, &font->End_Codes, &font->Id_Deltas,
                            &font->Id_Range_Offsets};
    for (uint16_t** array : arrays) {
        Free_If_Held(*array);
        *array = nullptr;
    }
    font->Segment_Count = 0;
    // Clearing the mark together with the arrays makes the next format 4 lookup read them again
    // instead of using freed memory.
    font->Segments_Read = 0;
}

// What a table read that a fatal error cut short may have left.
void Free_Font_Tables(FontFileInfo* font) {
    Free_If_Held(font->Glyph_Offsets);
    font->Glyph_Offsets = nullptr;
    Free_If_Held(font->Metrics);
    font->Metrics = nullptr;
    Free_Kern_Tables(font);
    Free_Segments(font);
}

// Reads the pair lists of the format 0 subtables into Kern_Tables. The count is stored before any
// list is read, so Free_Kern_Tables can release what a read error leaves half done.
void Process_Kern_Table(FontFileInfo* font, uint32_t kern_offset) {
    Seek(font, static_cast<long>(kern_offset) + 2);
    const uint16_t count = READ_UINT16(font);
    if (count == 0) return;
    font->Kern_Tables = static_cast<KernTable*>(
        VYR_CALLOC(count, static_cast<int>(sizeof(KernTable)), "ProcessKernTable"));
    font->Kern_Table_Count = count;
    for (int i = 0; i < count; i++) {
        KernTable& table = font->Kern_Tables[i];
        READ_UINT16(font);  // version
        const uint16_t length = READ_UINT16(font);
        table.Coverage = READ_UINT16(font);
        // The high byte of the coverage word is the subtable format. For other formats the rest is
        // stepped over: six bytes of the length are already read, and a length below that skips
        // nothing. The entry stays with no pairs, which Kerning passes over.
        if ((table.Coverage >> 8) != 0) {
            const long skip = length > 6 ? length - 6 : 0;
            font->Stream->Seek(skip, SEEK_CUR);
            continue;
        }
        const uint16_t pairs = READ_UINT16(font);
        READ_UINT16(font);  // searchRange
        READ_UINT16(font);  // entrySelector
        READ_UINT16(font);  // rangeShift
        if (pairs == 0) continue;
        table.Pairs = static_cast<KernPair*>(
            VYR_MALLOC(pairs * static_cast<int>(sizeof(KernPair)), "Kern Pairs"));
        for (int j = 0; j < pairs; j++) {
            table.Pairs[j].Left = READ_UINT16(font);
            table.Pairs[j].Right = READ_UINT16(font);
            table.Pairs[j].Value = READ_INT16(font);
            // Raised pair by pair, so the count covers just the entries that have been filled if a
            // read fails midway.
            table.Pair_Count = static_cast<uint16_t>(j + 1);
        }
    }
}

// Byte offsets from the start of the file. Zero stands for a table that was not found, which works
// because the file's own header occupies offset 0.
struct Table_Directory {
    uint32_t cmap, glyf, head, loca, maxp, kern, hhea, hmtx;
    uint32_t loca_length;
};

// Fills the offsets from the font's table records. The stream is left after the last record read,
// so each table reader seeks for itself.
void Read_Table_Directory(FontFileInfo* font, Table_Directory& tables) {
    unsigned char tag[4];
    Seek(font, 0);
    Read_Tag(font, tag);
    // A collection starts with its own header and a list of font offsets. The first font in that
    // list is used; a single font has its header at the start, so the stream goes back over the
    // tag just read.
    if (CompareTableTag(tag, "ttcf")) {
        READ_INT32(font);   // version
        READ_UINT32(font);  // font count
        const uint32_t first = READ_UINT32(font);
        Seek(font, static_cast<long>(first));
    } else {
        Seek(font, 0);
    }

    READ_INT32(font);  // sfnt version
    const uint16_t table_count = READ_UINT16(font);
    READ_UINT16(font);  // searchRange
    READ_UINT16(font);  // entrySelector
    READ_UINT16(font);  // rangeShift
    if (table_count > MAX_TABLES)
        Warning(0, "More than %d (%d) TTF Tables in %s - some info may be lost!", MAX_TABLES,
                table_count, font->File_Name);

    std::memset(&tables, 0, sizeof tables);
    // Records past the limit are not read, so a needed table listed there counts as absent and
    // ends in the header error below.
    const int records = table_count > MAX_TABLES ? MAX_TABLES : table_count;
    for (int i = 0; i < records; i++) {
        Read_Tag(font, tag);
        READ_UINT32(font);  // checksum
        const uint32_t offset = READ_UINT32(font);
        const uint32_t length = READ_UINT32(font);
        if (CompareTableTag(tag, "cmap")) tables.cmap = offset;
        else if (CompareTableTag(tag, "glyf")) tables.glyf = offset;
        else if (CompareTableTag(tag, "head")) tables.head = offset;
        else if (CompareTableTag(tag, "loca")) {
            tables.loca = offset;
            tables.loca_length = length;
        } else if (CompareTableTag(tag, "maxp")) tables.maxp = offset;
        else if (CompareTableTag(tag, "kern")) tables.kern = offset;
        else if (CompareTableTag(tag, "hhea")) tables.hhea = offset;
        else if (CompareTableTag(tag, "hmtx")) tables.hmtx = offset;
    }
    // kern is left out of this test: without it the glyphs are simply spaced by their advances.
    if (!tables.cmap || !tables.glyf || !tables.head || !tables.loca || !tables.maxp ||
        !tables.hhea || !tables.hmtx)
        Error("Invalid TrueType font headers in %s", font->File_Name);
}

void Read_Head_Table(FontFileInfo* font, uint32_t offset) {
    Seek(font, static_cast<long>(offset));
    READ_INT32(font);   // version
    READ_INT32(font);   // fontRevision
    READ_UINT32(font);  // checkSumAdjustment
    // Checked before the later fields are used, since a wrong table offset would otherwise supply
    // arbitrary units and a wrong offset format.
    const uint32_t magic = READ_UINT32(font);
    if (magic != HEAD_MAGIC)
        Error("Error reading TrueType font %s.  Bad magic number (0x%8X)", font->File_Name, magic);
    READ_UINT16(font);  // flags
    font->Units_Per_Em = READ_UINT16(font);
    for (int i = 0; i < 4; i++) READ_UINT32(font);  // created, modified
    for (int i = 0; i < 4; i++) READ_INT16(font);   // font box
    READ_UINT16(font);  // macStyle
    READ_UINT16(font);  // lowestRecPPEM
    READ_INT16(font);   // fontDirectionHint
    const int16_t loca_format = READ_INT16(font);
    READ_INT16(font);  // glyphDataFormat
    // Later code depends on both values: coordinates are divided by Units_Per_Em, and the format
    // picks the entry size of the offset table.
    if (loca_format < 0 || loca_format > 1 || font->Units_Per_Em < MIN_UNITS_PER_EM ||
        font->Units_Per_Em > MAX_UNITS_PER_EM)
        Invalid_Font_Data(font);
    font->Loca_Format = static_cast<uint16_t>(loca_format);
}

// The glyph offsets, with the closing entry when the table holds it (it
// gives the last glyph's length).
void Read_Loca_Table(FontFileInfo* font, uint32_t offset, uint32_t length) {
    const int entry_size = font->Loca_Format == 0 ? 2 : 4;
    const int count = font->Glyph_Count;
    // A font of 3 glyphs in the short format needs 4 entries of 2 bytes, so a length of 8 or more
    // includes the closing one. Without it, the last glyph has no successor to compare with. The
    // sum is done in 64 bits so that a large count cannot overflow it.
    font->Has_Closing_Offset =
        static_cast<uint64_t>(length) >= static_cast<uint64_t>(count + 1) * entry_size;
    const int entries = count + (font->Has_Closing_Offset ? 1 : 0);
    font->Glyph_Offsets = static_cast<int32_t*>(
        VYR_MALLOC(entries * static_cast<int>(sizeof(int32_t)), "ttf"));
    Seek(font, static_cast<long>(offset));
    // Short entries hold half the byte offset: a stored 150 means 300. Long entries are byte
    // offsets already.
    for (int i = 0; i < entries; i++)
        font->Glyph_Offsets[i] = font->Loca_Format == 0
                                     ? 2 * static_cast<int32_t>(READ_UINT16(font))
                                     : static_cast<int32_t>(READ_UINT32(font));
}

// Gives each glyph an entry of its own, although the file may list fewer advances than glyphs.
// Glyph_Count must be known by now because it sizes the array.
void Read_Metrics(FontFileInfo* font, uint32_t hhea, uint32_t hmtx) {
    Seek(font, static_cast<long>(hhea) + 34);
    font->Metrics_Count = READ_UINT16(font);
    if (font->Metrics_Count == 0) Invalid_Font_Data(font);
    font->Metrics = static_cast<Horizontal_Metrics*>(
        VYR_MALLOC(font->Glyph_Count * static_cast<int>(sizeof(Horizontal_Metrics)), "ttf"));
    Seek(font, static_cast<long>(hmtx));
    uint16_t advance = 0;
    for (int i = 0; i < font->Glyph_Count; i++) {
        // Past the listed advances the file stores bearings alone, and the last advance read goes
        // on applying. With 3 glyphs and a Metrics_Count of 1, all three share the first advance
        // but have separate bearings.
        if (i < font->Metrics_Count) advance = READ_UINT16(font);
        font->Metrics[i].Advance_Width = advance;
        font->Metrics[i].Left_Side_Bearing = READ_INT16(font);
    }
}

// Starts by freeing what an earlier, interrupted load may have left. The order matters: the head
// table gives the offset format and maxp the glyph count, and the offset and metrics readers need
// these.
void Read_Font_Tables(FontFileInfo* font) {
    Free_Font_Tables(font);
    Table_Directory tables;
    Read_Table_Directory(font, tables);
    Read_Head_Table(font, tables.head);

    Seek(font, static_cast<long>(tables.maxp) + 4);
    font->Glyph_Count = READ_UINT16(font);
    if (font->Glyph_Count == 0) Invalid_Font_Data(font);

    Read_Loca_Table(font, tables.loca, tables.loca_length);
    Read_Metrics(font, tables.hhea, tables.hmtx);
    if (tables.kern) Process_Kern_Table(font, tables.kern);
    font->Glyf_Offset = tables.glyf;
    // Set last because OpenFontFile takes a nonzero value to mean that the tables are complete.
    // After an error above it is still 0, and the next open loads everything again.
    font->Cmap_Offset = tables.cmap;
}

// Stores the (platform, encoding) pairs in the order in which Glyph_Of_Code tries them. The string
// encoding option decides whether the pair {1, 0} or {0, 3} comes first.
void Set_Search_Order(FontFileInfo* font) {
    static const uint16_t ASCII_ORDER[4][2] = {{1, 0}, {3, 1}, {0, 3}, {3, 0}};
    static const uint16_t UNICODE_ORDER[4][2] = {{0, 3}, {3, 1}, {1, 0}, {3, 0}};
    const auto& order = Current_Options.String_Encoding == 0 ? ASCII_ORDER : UNICODE_ORDER;
    for (int i = 0; i < 4; i++) {
        font->Search_Platforms[i] = order[i][0];
        font->Search_Encodings[i] = order[i][1];
    }
}

// ---- Character maps ----

// Allocates the array into its field first, so that a short read leaves it
// to Free_Segments.
void Read_Segment_Array(FontFileInfo* font, uint16_t*& array) {
    array = static_cast<uint16_t*>(
        VYR_MALLOC(font->Segment_Count * static_cast<int>(sizeof(uint16_t)), "ttf"));
    for (int i = 0; i < font->Segment_Count; i++) array[i] = READ_UINT16(font);
}

// Reads the four parallel arrays of a format 4 subtable, with the stream just after its language
// field. Segments_Read is set at the very end, so an interrupted read is not mistaken for a
// finished one.
void Read_Segments(FontFileInfo* font) {
    Free_Segments(font);
    // The file stores twice the number of segments, so 84 stands for 42.
    font->Segment_Count = READ_UINT16(font) / 2;
    font->Search_Range = READ_UINT16(font);
    font->Entry_Selector = READ_UINT16(font);
    font->Range_Shift = READ_UINT16(font);
    if (font->Segment_Count > 0) {
        Read_Segment_Array(font, font->End_Codes);
        READ_UINT16(font);  // reserved
        Read_Segment_Array(font, font->Start_Codes);
        Read_Segment_Array(font, font->Id_Deltas);
        // The range offsets count from their own place in the file, so the position of the array
        // is kept for the seeks in Lookup_Segments.
        font->Range_Offset_Position = static_cast<int32_t>(Position(font));
        Read_Segment_Array(font, font->Id_Range_Offsets);
    }
    font->Segments_Read = 1;
}

// Finds the first segment whose end code is not below the code; this relies on the end codes
// rising. Zero is the answer when no segment reaches the code or when the one found starts above
// it.
int Lookup_Segments(FontFileInfo* font, int code) {
    int j = 0;
    while (j < font->Segment_Count && font->End_Codes[j] < code) j++;
    if (j == font->Segment_Count || code < font->Start_Codes[j]) return 0;
    // Deltas work modulo 65536, which is how an unsigned field expresses a negative one: code 65
    // with delta 65507 gives 65572, and masking leaves glyph 36.
    if (font->Id_Range_Offsets[j] == 0) return (code + font->Id_Deltas[j]) & 0xFFFF;
    // The range offset is counted in bytes from its own entry, which lies 2 * j past the start of
    // the array. From there the code picks a 2-byte glyph entry by its distance from the segment's
    // first code.
    Seek(font, static_cast<long>(font->Range_Offset_Position) + 2 * j + font->Id_Range_Offsets[j] +
                   2 * (code - font->Start_Codes[j]));
    int glyph = READ_UINT16(font);
    // A stored 0 means a missing glyph and must stay 0, so the delta is added to other values
    // only.
    if (glyph != 0) glyph += font->Id_Deltas[j];
    return glyph & 0xFFFF;
}

// The glyph of the code in the subtable at the stream's position (after its
// format, length and language), or -1 for a format this reader does not know.
int Lookup_Subtable(FontFileInfo* font, long subtable, uint16_t format, uint16_t code) {
    switch (format) {
    case 0:
        // 256 entries: a larger code is missing.
        if (code > 255) return 0;
        // The one-byte entries follow the 6 bytes of format, length and language.
        Seek(font, subtable + 6 + code);
        return READ_BYTE(font);
    case 4: {
        // One set of arrays per font is enough, because the subtable search is repeated in the
        // same order and stops at the first known format. It therefore arrives at the same
        // subtable for each code.
        if (!font->Segments_Read) Read_Segments(font);
        const int glyph = Lookup_Segments(font, code);
        if (glyph == 0 && code <= 255) return Lookup_Segments(font, code + SYMBOL_CODE_BASE);
        return glyph;
    }
    case 6: {
        const uint16_t first = READ_UINT16(font);
        const uint16_t count = READ_UINT16(font);
        // The entries cover codes first to first + count - 1. With first 32 and count 95, code 126
        // is the last one covered and 127 is missing.
        if (code < first || code >= first + count) return 0;
        Seek(font, subtable + 10 + 2 * (code - first));
        return READ_UINT16(font);
    }
    default:
        return -1;
    }
}

// Tries the search pairs in order of preference and, for each pair, scans the map's records from
// the start. The first matching subtable of a known format decides, even if it answers 0; later
// pairs are tried only when no such subtable is found.
int Glyph_Of_Code(FontFileInfo* font, uint16_t code) {
    Seek(font, static_cast<long>(font->Cmap_Offset) + 2);
    const uint16_t table_count = READ_UINT16(font);
    const long first_record = Position(font);
    for (int pair = 0; pair < 4; pair++) {
        long record = first_record;
        for (int i = 0; i < table_count; i++, record += 8) {
            // Needed on each pass because an unknown format leaves the stream inside its subtable.
            // A record takes 8 bytes: two 16-bit ids and a 32-bit offset.
            Seek(font, record);
            const uint16_t platform = READ_UINT16(font);
            const uint16_t encoding = READ_UINT16(font);
            const uint32_t offset = READ_UINT32(font);
            if (platform != font->Search_Platforms[pair] ||
                encoding != font->Search_Encodings[pair])
                continue;
            const long subtable = static_cast<long>(font->Cmap_Offset) + offset;
            Seek(font, subtable);
            const uint16_t format = READ_UINT16(font);
            READ_UINT16(font);  // length
            READ_UINT16(font);  // language
            const int glyph = Lookup_Subtable(font, subtable, format, code);
            if (glyph >= 0) return glyph;
        }
    }
    return 0;
}

// ---- Glyph outlines ----

GlyphOutline* New_Outline(uint16_t glyph_index) {
    // Zeroed memory matters here: an outline that is returned without reading anything has no
    // contours, no points and null arrays, and can be freed like a full one.
    GlyphOutline* outline = static_cast<GlyphOutline*>(
        VYR_CALLOC(1, static_cast<int>(sizeof(GlyphOutline)), "ttf"));
    outline->Metrics_Index = glyph_index;
    Outlines_In_Progress[Outline_Depth++] = outline;
    return outline;
}

void Free_Outline_Arrays(GlyphOutline* outline) {
    Free_If_Held(outline->End_Points);
    Free_If_Held(outline->Flags);
    Free_If_Held(outline->X);
    Free_If_Held(outline->Y);
    VYR_FREE(outline);
}

// Frees the innermost outline under construction.
void Free_Outline(GlyphOutline* outline) {
    // Takes the top slot without looking at the argument, so outlines must be freed in the reverse
    // order of their creation. The recursion for composites keeps that order.
    Outlines_In_Progress[--Outline_Depth] = nullptr;
    Free_Outline_Arrays(outline);
}

void Widen_Box(GlyphOutline* outline, int16_t x, int16_t y) {
    if (x < outline->X_Min) outline->X_Min = x;
    if (x > outline->X_Max) outline->X_Max = x;
    if (y < outline->Y_Min) outline->Y_Min = y;
    if (y > outline->Y_Max) outline->Y_Max = y;
}

// Point arrays for count points (nothing for none).
void Allocate_Points(GlyphOutline* outline, int count) {
    // An empty outline keeps its null arrays. For a composite the arrays grow with each part, and
    // the points already placed are preserved.
    if (count == 0) return;
    outline->Flags = static_cast<uint8_t*>(VYR_REALLOC(outline->Flags, count, "ttf"));
    outline->X = static_cast<double*>(
        VYR_REALLOC(outline->X, count * static_cast<int>(sizeof(double)), "ttf"));
    outline->Y = static_cast<double*>(
        VYR_REALLOC(outline->Y, count * static_cast<int>(sizeof(double)), "ttf"));
}

// Sums the stored deltas into absolute values for one axis. All flags must be expanded first,
// since they say how many bytes each point takes, and the x deltas come before the y deltas in the
// file.
void Read_Coordinates(FontFileInfo* font, GlyphOutline* outline, double* values, uint8_t short_bit,
                      uint8_t same_bit) {
    int16_t value = 0;
    for (int i = 0; i < outline->Point_Count; i++) {
        const uint8_t flags = outline->Flags[i];
        if (flags & short_bit) {
            const uint8_t delta = READ_BYTE(font);
            // With a previous value of 100 and a byte of 30, the result is 130 when the sign bit
            // is set and 70 when it is clear.
            value = static_cast<int16_t>(flags & same_bit ? value + delta : value - delta);
        } else if (!(flags & same_bit)) {
            value = static_cast<int16_t>(value + READ_INT16(font));
        }
        values[i] = value;  // font units until the box is widened
    }
}

// Reads in the order of the file: contour ends, instructions, flags, x and then y. The number of
// points is not stored but follows from the last contour end.
void Read_Simple_Glyph(FontFileInfo* font, GlyphOutline* outline) {
    const int contours = outline->Contour_Count;
    outline->End_Points = static_cast<uint16_t*>(
        VYR_MALLOC(contours * static_cast<int>(sizeof(uint16_t)), "ttf"));
    for (int k = 0; k < contours; k++) {
        outline->End_Points[k] = READ_UINT16(font);
        // Every contour holds at least one point after the previous one.
        if (k > 0 && outline->End_Points[k] <= outline->End_Points[k - 1]) Invalid_Font_Data(font);
    }
    const int points = outline->End_Points[contours - 1] + 1;
    if (points > MAX_POINTS) Invalid_Font_Data(font);

    const uint16_t instructions = READ_UINT16(font);
    // The hinting program is not used, but it has to be stepped over to reach the flags.
    font->Stream->Seek(instructions, SEEK_CUR);

    outline->Point_Count = static_cast<uint16_t>(points);
    Allocate_Points(outline, points);
    for (int i = 0; i < points;) {
        const uint8_t flags = READ_BYTE(font);
        outline->Flags[i++] = flags;
        if (!(flags & POINT_REPEAT)) continue;
        // A repeat count of 3 stores the flag four times in all. The test on i stops a count that
        // would run past the last point.
        for (int repeat = READ_BYTE(font); repeat > 0 && i < points; repeat--)
            outline->Flags[i++] = flags;
    }
    Read_Coordinates(font, outline, outline->X, POINT_X_SHORT, POINT_X_SAME_OR_POSITIVE);
    Read_Coordinates(font, outline, outline->Y, POINT_Y_SHORT, POINT_Y_SAME_OR_POSITIVE);

    const double units = font->Units_Per_Em;
    for (int i = 0; i < points; i++) {
        // The box is kept in font units, so it must be widened before the division. With 2048
        // units per em, a coordinate of 1024 becomes 0.5.
        Widen_Box(outline, static_cast<int16_t>(outline->X[i]), static_cast<int16_t>(outline->Y[i]));
        outline->X[i] /= units;
        outline->Y[i] /= units;
    }
}

GlyphOutline* Read_Glyph_Outline(FontFileInfo* font, uint16_t glyph_index, uint16_t code,
                                 int depth);

double Read_F2Dot14(FontFileInfo* font) { return READ_INT16(font) / F2DOT14; }

// Appends the component's contours, each point placed by the matrix and the
// offset.
void Append_Component(FontFileInfo* font, GlyphOutline* outline, const GlyphOutline* part,
                      const double matrix[4], double offset_x, double offset_y) {
    // New points go behind those of earlier parts. Point_Count is raised at the end, because first
    // has to keep the old count until then.
    const int first = outline->Point_Count;
    const int points = first + part->Point_Count;
    if (points > MAX_POINTS) Invalid_Font_Data(font);
    if (part->Contour_Count > 0) {
        const int contours = outline->Contour_Count + part->Contour_Count;
        outline->End_Points = static_cast<uint16_t*>(VYR_REALLOC(
            outline->End_Points, contours * static_cast<int>(sizeof(uint16_t)), "ttf"));
        // Contour ends of the part are moved up by the points already present: if 10 points are
        // held, a part ending at 3 and 7 adds the ends 13 and 17.
        for (int k = 0; k < part->Contour_Count; k++)
            outline->End_Points[outline->Contour_Count + k] =
                static_cast<uint16_t>(part->End_Points[k] + first);
        outline->Contour_Count = static_cast<int16_t>(contours);
    }
    Allocate_Points(outline, points);
    const double units = font->Units_Per_Em;
    for (int i = 0; i < part->Point_Count; i++) {
        const double x = part->X[i], y = part->Y[i];
        const double placed_x = matrix[0] * x + matrix[2] * y + offset_x;
        const double placed_y = matrix[1] * x + matrix[3] * y + offset_y;
        outline->Flags[first + i] = part->Flags[i];
        outline->X[first + i] = placed_x;
        outline->Y[first + i] = placed_y;
        Widen_Box(outline, To_Int16(placed_x * units), To_Int16(placed_y * units));
    }
    outline->Point_Count = static_cast<uint16_t>(points);
}

// Assembles the outline from other glyphs, which may be composites themselves. Each part is read
// as an outline of its own, placed by the matrix and offset, copied in and freed before the next
// one starts.
void Read_Composite_Glyph(FontFileInfo* font, GlyphOutline* outline, uint16_t code, int depth) {
    outline->Contour_Count = 0;
    uint16_t flags;
    do {
        flags = READ_UINT16(font);
        const uint16_t part_index = READ_UINT16(font);
        int argument1, argument2;
        if (flags & COMPONENT_ARGS_ARE_WORDS) {
            argument1 = READ_INT16(font);
            argument2 = READ_INT16(font);
        } else {
            // The two signed bytes arrive in one word with the first argument on top: 0xFF05 gives
            // -1 and 5.
            const uint16_t bytes = READ_UINT16(font);
            argument1 = static_cast<int8_t>(bytes >> 8);
            argument2 = static_cast<int8_t>(bytes & 0xFF);
        }
        // xscale, scale01, scale10, yscale.
        double matrix[4] = {1.0, 0.0, 0.0, 1.0};
        if (flags & COMPONENT_SCALE) {
            matrix[0] = matrix[3] = Read_F2Dot14(font);
        } else if (flags & COMPONENT_XY_SCALE) {
            matrix[0] = Read_F2Dot14(font);
            matrix[3] = Read_F2Dot14(font);
        } else if (flags & COMPONENT_TWO_BY_TWO) {
            for (double& element : matrix) element = Read_F2Dot14(font);
        }

        // Parts aligned by point numbers rather than offsets are skipped too. The test comes after
        // the arguments and the matrix have been read, so the stream already stands at the next
        // component.
        if (!(flags & COMPONENT_ARGS_ARE_OFFSETS) || part_index >= font->Glyph_Count ||
            depth >= MAX_COMPOSITE_DEPTH) {
            Warning(0, "Cannot handle part of glyph %d (0x%X).", code, code);
            // In a do-while loop this jumps to the condition, so the COMPONENT_MORE bit still
            // decides whether another component follows.
            continue;
        }
        const double units = font->Units_Per_Em;
        if (flags & COMPONENT_USE_MY_METRICS) outline->Metrics_Index = part_index;
        // Reading the part moves the shared stream to another glyph, so the place in this
        // component list is kept and restored.
        const long resume = Position(font);
        GlyphOutline* part = Read_Glyph_Outline(font, part_index, code, depth + 1);
        Seek(font, resume);
        // The part's points are already in em units, so the font-unit offsets are divided to
        // match.
        Append_Component(font, outline, part, matrix, argument1 / units, argument2 / units);
        Free_Outline(part);
    } while (flags & COMPONENT_MORE);
}

// The outline of the glyph; depth counts the composites it is part of.
GlyphOutline* Read_Glyph_Outline(FontFileInfo* font, uint16_t glyph_index, uint16_t code,
                                 int depth) {
    GlyphOutline* outline = New_Outline(glyph_index);
    // A space is left without an outline even if the font draws something for it. Its metrics
    // index is set, so it still moves the pen.
    if (code == SPACE_CODE) return outline;
    // A glyph whose offset equals the next one has no description.
    if ((glyph_index + 1 < font->Glyph_Count || font->Has_Closing_Offset) &&
        font->Glyph_Offsets[glyph_index + 1] == font->Glyph_Offsets[glyph_index])
        return outline;

    Seek(font, static_cast<long>(font->Glyf_Offset) + font->Glyph_Offsets[glyph_index]);
    outline->Contour_Count = READ_INT16(font);
    outline->X_Min = READ_INT16(font);
    outline->Y_Min = READ_INT16(font);
    outline->X_Max = READ_INT16(font);
    outline->Y_Max = READ_INT16(font);
    if (outline->Contour_Count > 0)
        Read_Simple_Glyph(font, outline);
    else if (outline->Contour_Count < 0)
        Read_Composite_Glyph(font, outline, code, depth);
    return outline;
}

// Records are matched by character or by glyph, because different codes can lead to the same
// glyph.
GlyphRecord* Cached_Glyph(const FontFileInfo* font, bool by_code, uint16_t key) {
    for (GlyphRecord* record = font->Glyphs; record; record = record->Next)
        if ((by_code ? record->Character_Code : record->Glyph_Index) == key) return record;
    return nullptr;
}

// Converts the flat outline into separate closed contours and adds the record to the font's list.
// The temporary outline is freed at the end; the record keeps copies and lives until
// ReleaseFontCache.
GlyphRecord* Make_Glyph_Record(FontFileInfo* font, uint16_t glyph_index, uint16_t code) {
    GlyphOutline* outline = Read_Glyph_Outline(font, glyph_index, code, 0);
    GlyphRecord* record =
        static_cast<GlyphRecord*>(VYR_CALLOC(1, static_cast<int>(sizeof(GlyphRecord)), "ttf"));
    record->Contour_Count = outline->Contour_Count;
    record->X_Min = outline->X_Min;
    record->Y_Min = outline->Y_Min;
    record->X_Max = outline->X_Max;
    record->Y_Max = outline->Y_Max;
    record->Glyph_Index = glyph_index;
    record->Units_Per_Em = font->Units_Per_Em;
    record->Character_Code = code;
    record->Metrics_Index = outline->Metrics_Index;
    record->Next = font->Glyphs;
    font->Glyphs = record;

    if (record->Contour_Count > 0) {
        record->Contours = static_cast<GlyphContour*>(VYR_CALLOC(
            record->Contour_Count, static_cast<int>(sizeof(GlyphContour)), "ttf"));
        int first = 0;
        for (int k = 0; k < record->Contour_Count; k++) {
            const int last = outline->End_Points[k];
            const int n = last - first + 1;
            GlyphContour& contour = record->Contours[k];
            // One extra entry repeats the first point, so the outline walks can run from 1 to
            // Count and close the contour without a special case.
            contour.Flags = static_cast<uint8_t*>(VYR_MALLOC(n + 1, "ttf"));
            contour.X = static_cast<double*>(
                VYR_MALLOC((n + 1) * static_cast<int>(sizeof(double)), "ttf"));
            contour.Y = static_cast<double*>(
                VYR_MALLOC((n + 1) * static_cast<int>(sizeof(double)), "ttf"));
            contour.Count = static_cast<uint16_t>(n);
            for (int i = 0; i <= n; i++) {
                // At i = n the source wraps to the contour's first point, which fills the closing
                // entry.
                const int source = first + (i < n ? i : 0);
                contour.Flags[i] = outline->Flags[source];
                contour.X[i] = outline->X[source];
                contour.Y[i] = outline->Y[source];
            }
            first = last + 1;
        }
        // This box covers the converted points in em units. It is separate from X_Min to Y_Max,
        // which start from the file's own figures and may differ from the points. Off-curve points
        // count too, and since a quadratic curve stays within its control points, the box contains
        // the curves.
        record->Point_Low_X = record->Point_High_X = record->Contours[0].X[0];
        record->Point_Low_Y = record->Point_High_Y = record->Contours[0].Y[0];
        for (int k = 0; k < record->Contour_Count; k++) {
            const GlyphContour& contour = record->Contours[k];
            for (int i = 0; i < contour.Count; i++) {
                record->Point_Low_X = std::fmin(record->Point_Low_X, contour.X[i]);
                record->Point_High_X = std::fmax(record->Point_High_X, contour.X[i]);
                record->Point_Low_Y = std::fmin(record->Point_Low_Y, contour.Y[i]);
                record->Point_High_Y = std::fmax(record->Point_High_Y, contour.Y[i]);
            }
        }
    } else {
        record->Contour_Count = 0;
    }
    Free_Outline(outline);
    return record;
}

// Copes with a record whose contours were not all filled: the contour array starts zeroed, and
// null arrays are passed over.
void Free_Glyph_Record(GlyphRecord* record) {
    if (record->Contours) {
        for (int k = 0; k < record->Contour_Count; k++) {
            Free_If_Held(record->Contours[k].Flags);
            Free_If_Held(record->Contours[k].X);
            Free_If_Held(record->Contours[k].Y);
        }
        VYR_FREE(record->Contours);
    }
    VYR_FREE(record);
}

void Close_Font_Stream(FontFileInfo* font) {
    delete font->Stream;
    font->Stream = nullptr;
}

}  // namespace

// ---- Readers ----

int16_t ReadBigEndianInt16(IStream* stream, int line, const char* file) {
    return static_cast<int16_t>(Read_Big_Endian(stream, 2, line, file));
}

uint16_t ReadBigEndianUInt16(IStream* stream, int line, const char* file) {
    return static_cast<uint16_t>(Read_Big_Endian(stream, 2, line, file));
}

int32_t ReadBigEndianInt32(IStream* stream, int line, const char* file) {
    return static_cast<int32_t>(Read_Big_Endian(stream, 4, line, file));
}

uint32_t ReadBigEndianUInt32(IStream* stream, int line, const char* file) {
    return Read_Big_Endian(stream, 4, line, file);
}

bool CompareTableTag(const unsigned char* tag, const char* name) {
    return std::memcmp(tag, name, 4) == 0;
}

// ---- Font cache ----

FontFileInfo* OpenFontFile(const char* name) {
    FontFileInfo* font = Font_Cache;
    // Either name matches: the path where the file was found or the name that was asked for.
    while (font && std::strcmp(font->File_Name, name) != 0 &&
           std::strcmp(font->Requested_Name, name) != 0)
        font = font->Next;

    if (font) {
        if (!font->Stream) {
            // The entry outlives its stream, which ProcessTrueTypeText closes after each text.
            // Reopening goes by the path found earlier.
            font->Stream = Locate_File(font->File_Name, FT_FONT, nullptr, true);
            if (!font->Stream) Error("Cannot open font file.");
        }
    } else {
        char found[vyr_base::Path_Buffer_Size];
        IStream* stream = Locate_File(name, FT_FONT, found, true);
        if (!stream) Error("Cannot open font file.");
        font = static_cast<FontFileInfo*>(
            VYR_CALLOC(1, static_cast<int>(sizeof(FontFileInfo)), "FontFileInfo"));
        font->Stream = stream;
        font->File_Name = mem_strdup(found);
        font->Requested_Name = mem_strdup(name);
        Set_Search_Order(font);
        font->Next = Font_Cache;
        // Linked before the tables are read, so that a fatal error in the reader leaves the font
        // where ReleaseFontCache can free it.
        Font_Cache = font;
    }
    if (font->Cmap_Offset == 0) Read_Font_Tables(font);
    return font;
}

// Looks in the cache by code, then maps the code and looks again by glyph. The font's stream must
// be open, since everything after the first lookup may read from it. The record belongs to the
// font.
GlyphRecord* FindGlyphForChar(FontFileInfo* font, uint16_t code, uint16_t* glyph_index) {
    if (GlyphRecord* record = Cached_Glyph(font, true, code)) {
        *glyph_index = record->Glyph_Index;
        return record;
    }
    int glyph = Glyph_Of_Code(font, code);
    // The glyph offsets hold only the font's glyphs: a larger index is missing.
    if (glyph >= font->Glyph_Count) glyph = 0;
    // A missing character is reported, but the text goes on with glyph 0, the font's own
    // missing-glyph shape.
    if (glyph == 0)
        Warning(0, "Character %d (0x%X) not found in %s", code & 0xFF, code, font->File_Name);
    *glyph_index = static_cast<uint16_t>(glyph);
    // A glyph already converted for another code is shared. Its record keeps the first code, so
    // this second code goes through the character map again next time.
    if (GlyphRecord* record = Cached_Glyph(font, false, *glyph_index)) return record;
    return Make_Glyph_Record(font, *glyph_index, code);
}

// Frees unfinished outlines first and then the fonts with their tables and glyph records. Glyph
// objects that still point at those records must not be used afterwards.
void ReleaseFontCache() {
    while (Outline_Depth > 0) Free_Outline(Outlines_In_Progress[Outline_Depth - 1]);
    while (Font_Cache) {
        FontFileInfo* font = Font_Cache;
        // The head moves on before the font is freed, because Next lies inside the block.
        Font_Cache = font->Next;
        Close_Font_Stream(font);
        Free_If_Held(font->File_Name);
        Free_If_Held(font->Requested_Name);
        Free_Font_Tables(font);
        while (font->Glyphs) {
            GlyphRecord* record = font->Glyphs;
            font->Glyphs = record->Next;
            Free_Glyph_Record(record);
        }
        VYR_FREE(font);
    }
}

// ---- Layout ----

namespace {

// The kerning of the pair (left, right) and its cross-stream shift.
void Kerning(const FontFileInfo* font, uint16_t left, uint16_t right, int16_t* kern,
             int16_t* cross_kern) {
    int16_t horizontal = 0, cross = 0;
    // Without a minimum table the limit is one em to the left, so the kerning never pulls a glyph
    // back further than that.
    int16_t horizontal_min = static_cast<int16_t>(-font->Units_Per_Em);
    int16_t cross_min = static_cast<int16_t>(-font->Units_Per_Em);
    for (int i = 0; i < font->Kern_Table_Count; i++) {
        const KernTable& table = font->Kern_Tables[i];
        if (!(table.Coverage & KERN_HORIZONTAL)) continue;
        for (int j = 0; j < table.Pair_Count; j++) {
            const KernPair& pair = table.Pairs[j];
            // Pairs are taken to be sorted by left glyph, so once a larger one appears the rest of
            // the table cannot match.
            if (pair.Left > left) break;
            if (pair.Left != left || pair.Right != right) continue;
            int16_t value = pair.Value;
            const bool minimum = table.Coverage & KERN_MINIMUM;
            const bool cross_stream = table.Coverage & KERN_CROSS_STREAM;
            const bool override_value = table.Coverage & KERN_OVERRIDE;
            // Tables act in file order. Horizontal values of -80 and then 30 add up to -50, but if
            // the second table has the override bit the result is 30. Minimum tables do not add
            // anything; they set the floor applied at the end.
            if (minimum && cross_stream)
                cross_min = value;
            else if (minimum)
                horizontal_min = value;
            else if (cross_stream)
                cross = value == KERN_CROSS_RESET
                            ? 0
                            : static_cast<int16_t>(override_value ? value : cross + value);
            else
                horizontal = static_cast<int16_t>(override_value ? value : horizontal + value);
            // At most one pair counts per table; the outer loop then goes on with the next table.
            break;
        }
    }
    *kern = horizontal > horizontal_min ? horizontal : horizontal_min;
    *cross_kern = cross > cross_min ? cross : cross_min;
}

void Translate_Glyph(TTF* glyph, const Vector& offset) {
    Transform trans;
    Translation_Transform(&trans, offset);
    Translate_TTF(glyph, offset, &trans);
}

}  // namespace

// Replaces the children of text by one glyph object per character, up to the zero that ends the
// string. The pen runs along x in units where one em is 1. Glyphs are put at the head of the list,
// so the last character comes first.
void ProcessTrueTypeText(CSG* text, const char* font_name, const uint16_t* string,
                         double thickness, const Vector& offset) {
    FontFileInfo* font = OpenFontFile(font_name);
    if (Current_Options.Language_Version < 350 && Current_Options.String_Encoding == 0)
        Possible_Error(
            "Text may not be displayed as expected.\nPlease refer to the user manual regarding "
            "changes\nin Vyr-Lux 3.5 and later.");

    Vector pen{0.0, 0.0, 0.0};
    const double s = 1.0 / static_cast<uint16_t>(font->Units_Per_Em);
    Destroy_Object_List(text->Children);
    text->Children = nullptr;
    uint16_t previous = 0;
    for (int i = 0; string[i] != 0; i++) {
        TTF* glyph = Create_TTF();
        // Set before the glyph is moved, because each transform recomputes the bounds from the
        // thickness and the glyph record.
        glyph->Thickness = thickness;
        // Linked first, so that a fatal error of the reader leaves it to the union.
        glyph->Type |= KIND_CSG_CHILD;
        glyph->Sibling = text->Children;
        text->Children = glyph;
        uint16_t glyph_index;
        glyph->Glyph = FindGlyphForChar(font, string[i], &glyph_index);
        // Spacing follows the metrics glyph, which for a composite can be one of its parts.
        const uint16_t m = glyph->Glyph->Metrics_Index;
        const double advance = font->Metrics[m].Advance_Width;
        const double bearing = font->Metrics[m].Left_Side_Bearing;
        const double x_min = glyph->Glyph->X_Min;
        if (i == 0) {
            // Puts the left edge of the first glyph's box at x = 0, so the text starts there
            // whatever the bearing is.
            Translate_Glyph(glyph, Vector{-x_min * s, pen.y, pen.z});
            // With 1000 units per em, an advance of 1200 and a bearing of 100, the pen moves to
            // 1.1: the first glyph was shifted left by its bearing, and the next one has to
            // follow.
            pen.x = (advance - bearing) * s;
        } else {
            int16_t kern, cross_kern;
            Kerning(font, previous, m, &kern, &cross_kern);
            // Moves the glyph so that its box begins at the pen plus the bearing. When x_min
            // equals the bearing the two cancel, and just the kerning shifts it.
            Translate_Glyph(glyph, Vector{pen.x + (bearing - x_min + kern) * s,
                                          pen.y + cross_kern * s, pen.z});
            pen.x += (advance + kern) * s;
        }
        // The extra offset is added after the glyph is placed, so it leaves the first character
        // alone and builds up from the second one on.
        pen = VAdd(pen, offset);
        previous = glyph_index;
    }
    // Only the stream goes. The font stays in the cache because the glyph objects point at its
    // records.
    Close_Font_Stream(font);
}

// ---- Glyph objects ----

TTF* Create_TTF() {
    // The memory is not zeroed, so the fields used here have to be given values one by one.
    TTF* glyph = static_cast<TTF*>(VYR_MALLOC(sizeof(TTF), "ttf"));
    Init_Object_Header(glyph, &TTF_Methods);
    glyph->Bounding_Box.Lower = Float_Vector{0.0f, 0.0f, 0.0f};
    glyph->Bounding_Box.Lengths = Float_Vector{1.0f, 1.0f, 1.0f};
    glyph->Own_Transform = New_Transform();
    glyph->Glyph = nullptr;
    glyph->Thickness = 1.0;
    for (int axis = 0; axis < 3; axis++) {
        // An infinite box rejects no ray, so the object can be tested correctly before
        // Compute_TTF_BBox has narrowed it.
        glyph->World_Low[axis] = -INFINITY;
        glyph->World_High[axis] = INFINITY;
    }
    return glyph;
}

// Recomputes two boxes after each transform: the general bounding box from the record's font-unit
// box, and the tighter world box that lets All_TTF_Intersections reject a ray before transforming
// it. Glyph must be set.
void Compute_TTF_BBox(TTF* glyph) {
    const GlyphRecord* record = glyph->Glyph;
    const double s = 1.0 / static_cast<uint16_t>(record->Units_Per_Em);
    BBox& box = glyph->Bounding_Box;
    // The slack along z keeps the box from ending exactly on the two faces, where rounding could
    // lose a hit.
    box.Lower = VToFloat(Vector{record->X_Min * s, record->Y_Min * s, -FACE_SLACK});
    box.Lengths = VToFloat(Vector{(record->X_Max - record->X_Min) * s,
                                  (record->Y_Max - record->Y_Min) * s,
                                  glyph->Thickness + 2.0 * FACE_SLACK});
    Transform_BBox(box, glyph->Own_Transform);

    // The eight corners of the widened point box, placed in the world.
    if (record->Contour_Count <= 0) return;
    const double x[2] = {record->Point_Low_X - OUTLINE_BOX_MARGIN, record->Point_High_X + OUTLINE_BOX_MARGIN};
    const double y[2] = {record->Point_Low_Y - OUTLINE_BOX_MARGIN, record->Point_High_Y + OUTLINE_BOX_MARGIN};
    const double z[2] = {std::fmin(0.0, glyph->Thickness) - OUTLINE_BOX_MARGIN,
                         std::fmax(0.0, glyph->Thickness) + OUTLINE_BOX_MARGIN};
    // Starts inside out, so the first corner sets both ends of each axis.
    for (int axis = 0; axis < 3; axis++) {
        glyph->World_Low[axis] = INFINITY;
        glyph->World_High[axis] = -INFINITY;
    }
    for (int corner = 0; corner < 8; corner++) {
        Vector world;
        // The three bits of corner choose low or high for x, y and z: corner 5 is binary 101 and
        // takes the high x, the low y and the high z. All eight are needed because a rotation can
        // make any of them the extreme one.
        Transform_Point(world, Vector{x[corner & 1], y[(corner >> 1) & 1], z[corner >> 2]}, glyph->Own_Transform);
        const double coordinates[3] = {world.x, world.y, world.z};
        for (int axis = 0; axis < 3; axis++) {
            glyph->World_Low[axis] = std::fmin(glyph->World_Low[axis], coordinates[axis]);
            glyph->World_High[axis] = std::fmax(glyph->World_High[axis], coordinates[axis]);
        }
    }
    // Far above the rounding of the transforms either way.
    for (int axis = 0; axis < 3; axis++) {
        // The margin grows with the coordinates, as rounding does: a range from -3 to 5 is widened
        // by 9e-9 at each end.
        const double margin =
            WORLD_BOX_MARGIN * (1.0 + std::fabs(glyph->World_Low[axis]) + std::fabs(glyph->World_High[axis]));
        glyph->World_Low[axis] -= margin;
        glyph->World_High[axis] += margin;
    }
}

// Returns how many roots lie in the range, both ends included, and stores them from roots[0] on.
// For a positive leading coefficient the larger root comes first: 1, -1 and 0.21 give 0.7 and then
// 0.3.
int SolveQuadraticInRange(const double coefficients[3], double roots[2], double tmin,
                          double tmax) {
    const double a = coefficients[0], b = coefficients[1], c = coefficients[2];
    // A curve whose control point lies midway loses its square term, and dividing by 2a would
    // fail. If the linear term vanishes as well, there is no single root to report.
    if (std::fabs(a) < QUADRATIC_ZERO) {
        if (std::fabs(b) < QUADRATIC_ZERO) return 0;
        const double t = -c / b;
        if (t < tmin || t > tmax) return 0;
        roots[0] = t;
        return 1;
    }
    const double d = b * b - 4.0 * a * c;
    // Two coinciding roots, where the line merely touches the curve, are dropped together. For the
    // inside test this leaves the parity of the crossings as it was.
    if (d < DISCRIMINANT_EPSILON) return 0;
    const double q = std::sqrt(d);
    int count = 0;
    for (const double t : {(-b + q) / (2.0 * a), (-b - q) / (2.0 * a)})
        if (t >= tmin && t <= tmax) roots[count++] = t;
    return count;
}

namespace {

// The end of the curve whose control point is entry i of the contour: the
// next point, or the midpoint towards it when that is off-curve too; entry 0
// after the last.
void Curve_End(const GlyphContour& contour, int i, double& x, double& y) {
    // Handled first because i + 1 would lie past the closing entry. The contour thus ends on the
    // point it started from, even if that point is marked off-curve.
    if (i == contour.Count) {
        x = contour.X[0];
        y = contour.Y[0];
    } else if (contour.Flags[i + 1] & POINT_ON_CURVE) {
        x = contour.X[i + 1];
        y = contour.Y[i + 1];
    } else {
        // Two off-curve points in a row imply an on-curve point halfway between them: controls at
        // x = 0.2 and x = 0.6 meet at 0.4.
        x = (contour.X[i] + contour.X[i + 1]) / 2.0;
        y = (contour.Y[i] + contour.Y[i + 1]) / 2.0;
    }
}

}  // namespace

// Casts a ray from the point towards larger x and counts the outline pieces it crosses; an odd
// count means inside. Holes need no special treatment, since their contours add a second crossing.
int Inside_Glyph(double x, double y, const GlyphRecord* glyph) {
    // Below, above or right of every point no crossing is counted.
    if (glyph->Contour_Count <= 0 || y < glyph->Point_Low_Y || y > glyph->Point_High_Y ||
        x > glyph->Point_High_X + OUTLINE_BOX_MARGIN) {
        return 0;
    }
    int crossings = 0;
    for (int k = 0; k < glyph->Contour_Count; k++) {
        const GlyphContour& contour = glyph->Contours[k];
        double prev_x = contour.X[0], prev_y = contour.Y[0];
        for (int i = 1; i <= contour.Count; i++) {
            if (contour.Flags[i] & POINT_ON_CURVE) {
                const double qx = contour.X[i], qy = contour.Y[i];
                // The comparison is half-open: an end exactly at y counts as not below it. Where
                // two straight edges meet at that height, a passing outline is thus counted once
                // and a peak twice or not at all.
                if (prev_y != qy && (qy < y) != (prev_y < y)) {
                    const bool prev_right = prev_x > x, q_right = qx > x;
                    if (prev_right && q_right) {
                        crossings++;
                    } else if (prev_right != q_right) {
                        // Neither division can fail: the ends lie on different sides of x, so qx
                        // differs from prev_x, and the heights were found to differ above.
                        const double slope = (qy - prev_y) / (qx - prev_x);
                        // The expression is x minus the place where the edge reaches height y. For
                        // the edge from (0, 0) to (1, 1) and the point (0.25, 0.5) it is 0.5 -
                        // 0.75 = -0.25, so the crossing lies to the right and counts.
                        if (((qy - y) - slope * (qx - x)) / slope < SLOPE_EPSILON) crossings++;
                    }
                }
                prev_x = qx;
                prev_y = qy;
                continue;
            }
            const double cx = contour.X[i], cy = contour.Y[i];
            double ex, ey;
            Curve_End(contour, i, ex, ey);
            // A quadratic curve stays within the triangle of its three points, so if they all lie
            // on one side of y there is no crossing and no equation to solve.
            const bool all_below = prev_y < y && cy < y && ey < y;
            const bool all_above = prev_y > y && cy > y && ey > y;
            if (!all_below && !all_above) {
                // The curve's height minus y as a polynomial in t, from start, control and end.
                // Its roots are the places where the curve meets the test line.
                const double coefficients[3] = {prev_y - 2.0 * cy + ey, 2.0 * (cy - prev_y),
                                                prev_y - y};
                double roots[2];
                const int count = SolveQuadraticInRange(coefficients, roots, 0.0, 1.0);
                for (int r = 0; r < count; r++) {
                    const double t = roots[r];
                    if (t <= ROOT_EPSILON &&
                        ((prev_y >= y && cy > y) || (prev_y <= y && cy < y)))
                        continue;
                    if (t >= ROOT_END && ((ey > y && cy > y) || (ey < y && cy < y))) continue;
                    // Evaluates x on the curve at the root; the crossing counts only when it lies
                    // to the right of the point.
                    if (prev_x + t * 2.0 * (cx - prev_x) + t * t * (prev_x - 2.0 * cx + ex) > x)
                        crossings++;
                }
            }
            prev_x = ex;
            prev_y = ey;
        }
    }
    return crossings & 1;
}

namespace {

// Whether the ray P + t D (t >= 0) meets the box from low to high.
bool Ray_Meets_Box(const Vector& P, const Vector& D, const double low[3], const double high[3]) {
    const double origin[3] = {P.x, P.y, P.z}, direction[3] = {D.x, D.y, D.z};
    // Keeps the stretch of the ray that lies within the slabs seen so far. Starting at 0 rules out
    // a box that is wholly behind the origin.
    double enter = 0.0, leave = INFINITY;
    for (int axis = 0; axis < 3; axis++) {
        const double p = origin[axis], d = direction[axis];
        // A ray parallel to this slab is either within it all along or misses the box. Dividing by
        // zero here could produce a NaN when the origin lies on a plane.
        if (d == 0.0) {
            if (p < low[axis] || p > high[axis]) return false;
            continue;
        }
        // For a slab from 2 to 4, an origin at 0 and a direction of 2, the ray is inside from t =
        // 1 to t = 2. A negative direction reverses the two, hence the swap.
        double t0 = (low[axis] - p) / d, t1 = (high[axis] - p) / d;
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > enter) enter = t0;
        if (t1 < leave) leave = t1;
        if (enter > leave) return false;
    }
    return true;
}

// Whether the ray (glyph space) meets the box of the outline's points
// extruded over the thickness, widened by the margin: a ray that does not
// has no face or wall hit, and the walk of its outline is skipped.
bool Ray_Meets_Outline_Box(const Vector& P, const Vector& D, const GlyphRecord* record, double thickness) {
    const double low[3] = {record->Point_Low_X - OUTLINE_BOX_MARGIN, record->Point_Low_Y - OUTLINE_BOX_MARGIN,
                           std::fmin(0.0, thickness) - OUTLINE_BOX_MARGIN};
    const double high[3] = {record->Point_High_X + OUTLINE_BOX_MARGIN, record->Point_High_Y + OUTLINE_BOX_MARGIN,
                            std::fmax(0.0, thickness) + OUTLINE_BOX_MARGIN};
    return Ray_Meets_Box(P, D, low, high);
}

// Records a hit at depth t of the caller's ray with the glyph-space normal.
bool Push_TTF_Hit(TTF* glyph, const Ray* ray, double t, const Vector& local_normal,
                  Istack* istack) {
    const Vector point = VAddScaled(ray->Origin, t, ray->Direction);
    // Clipped hits are refused before an entry is filled, and the return value tells the caller
    // whether anything was recorded.
    if (!Inside_Clip_List(point, glyph->Clip_List)) return false;
    Vector normal;
    // Glyph normals are perpendicular in glyph space. Under uneven scaling they need the normal
    // transform, not the one for points, and the length is restored afterwards.
    Transform_Normal(normal, local_normal, glyph->Own_Transform);
    Intersection* hit = Istack_Scratch_Entry(istack);
    hit->Depth = t;
    hit->Point = point;
    hit->UV = UV_Vector{point.x, point.y};
    hit->Normal = VNormalize(normal);
    hit->Hit_Object = glyph;
    hit->Owning_CSG = nullptr;
    // The entry is scratch space until this call, so its fields must be complete before it.
    Commit_Istack_Entry(istack);
    return true;
}

}  // namespace

// Records the hits of the ray with the two faces and the side walls, in no order of depth. Two box
// tests, first in the world and then in glyph space, avoid the outline walk for rays that pass by.
// Returns whether a hit was recorded, not how many.
int All_TTF_Intersections(Object* object, const Ray* ray, Istack* istack) {
    TTF* glyph = As_TTF(object);
    const GlyphRecord* record = glyph->Glyph;
    Stats[STAT_TTF_TESTS]++;
    if (record->Contour_Count <= 0 || !Ray_Meets_Box(ray->Origin, ray->Direction, glyph->World_Low, glyph->World_High)) {
        return 0;
    }
    Vector P, D;
    Inverse_Transform_Point(P, ray->Origin, glyph->Own_Transform);
    // D must not be normalised: depths found with it are used unchanged on the caller's ray, which
    // holds as long as both directions stay related by the transform alone.
    Inverse_Transform_Direction(D, ray->Direction, glyph->Own_Transform);
    const double thickness = glyph->Thickness;
    if (!Ray_Meets_Outline_Box(P, D, record, thickness)) return 0;
    bool pushed = false;

    // A ray parallel to the faces cannot cross them and would divide by almost zero. It may still
    // hit the walls below.
    if (std::fabs(D.z) >= PARALLEL_EPSILON) {
        const double t0 = -P.z / D.z;
        // Depths of the planes z = 0 and z = thickness with their normals along z. From P.z = -1
        // with D.z = 2 and a thickness of 0.5, the ray meets them at 0.5 and 0.75.
        const double faces[2][2] = {{t0, -1.0}, {t0 + thickness / D.z, 1.0}};
        for (const auto& face : faces) {
            const double t = face[0];
            if (t > MIN_DEPTH && Inside_Glyph(P.x + t * D.x, P.y + t * D.y, record))
                pushed |= Push_TTF_Hit(glyph, ray, t, Vector{0.0, 0.0, face[1]}, istack);
        }
    }

    const bool use_x = std::fabs(D.x) >= PARALLEL_EPSILON;
    // A ray along z runs parallel to the walls, so the faces are all it can hit.
    if (!use_x && std::fabs(D.y) < PARALLEL_EPSILON) {
        if (pushed) Stats[Successes_Of(STAT_TTF_TESTS)]++;
        return pushed;
    }
    // Takes a hit with the endless upright wall and keeps it if it lies between the faces and far
    // enough along the ray. The |= in here must not become a short-circuiting or, which would skip
    // later hits once one is recorded.
    auto wall = [&](double t, const Vector& normal) {
        const double z = P.z + t * D.z;
        if (z >= 0.0 && z <= thickness && t > MIN_DEPTH)
            pushed |= Push_TTF_Hit(glyph, ray, t, normal, istack);
    };
    for (int k = 0; k < record->Contour_Count; k++) {
        const GlyphContour& contour = record->Contours[k];
        double prev_x = contour.X[0], prev_y = contour.Y[0];
        for (int i = 1; i <= contour.Count; i++) {
            if (contour.Flags[i] & POINT_ON_CURVE) {
                const double qx = contour.X[i], qy = contour.Y[i];
                const double dx = qx - prev_x, dy = qy - prev_y;
                const double den = dy * D.x - dx * D.y;
                if (std::fabs(den) >= PARALLEL_EPSILON) {
                    // Crossing both sides with D removes t and leaves the position along the edge.
                    // For the edge from (1, 0) to (1, 2), P = (0, 1) and D = (1, 0), den is 2 and
                    // u is 0.5; the depth below is then 1 and the normal (2, 0, 0).
                    const double u = (D.x * (P.y - prev_y) - D.y * (P.x - prev_x)) / den;
                    if (u >= 0.0 && u <= 1.0) {
                        // The depth comes from an axis along which the ray moves, so the division
                        // is never by a vanishing component.
                        const double t = use_x ? (prev_x + u * dx - P.x) / D.x
                                               : (prev_y + u * dy - P.y) / D.y;
                        wall(t, Vector{dy, -dx, 0.0});
                    }
                }
                prev_x = qx;
                prev_y = qy;
                continue;
            }
            const double cx = contour.X[i], cy = contour.Y[i];
            double ex, ey;
            Curve_End(contour, i, ex, ey);
            const double Ax = prev_x - 2.0 * cx + ex, Bx = 2.0 * (cx - prev_x);
            const double Ay = prev_y - 2.0 * cy + ey, By = 2.0 * (cy - prev_y);
            // Puts the curve into the equation of the ray's line seen along z. The roots are curve
            // parameters where the wall crosses that line, up to two for one curve.
            const double coefficients[3] = {D.y * Ax - D.x * Ay, D.y * Bx - D.x * By,
                                            D.y * (prev_x - P.x) - D.x * (prev_y - P.y)};
            double roots[2];
            const int count = SolveQuadraticInRange(coefficients, roots, 0.0, 1.0);
            for (int r = 0; r < count; r++) {
                const double u = roots[r];
                const double t = use_x ? (prev_x + u * Bx + u * u * Ax - P.x) / D.x
                                       : (prev_y + u * By + u * u * Ay - P.y) / D.y;
                // The curve's derivative at u turned by a quarter, as for straight edges. Its
                // length does not matter because Push_TTF_Hit normalises.
                wall(t, Vector{2.0 * Ay * u + By, -(2.0 * Ax * u + Bx), 0.0});
            }
            prev_x = ex;
            prev_y = ey;
        }
    }
    if (pushed) Stats[Successes_Of(STAT_TTF_TESTS)]++;
    return pushed;
}

int Inside_TTF(const Vector& point, Object* object) {
    TTF* glyph = As_TTF(object);
    Vector p;
    Inverse_Transform_Point(p, point, glyph->Own_Transform);
    // Both faces belong to the solid. The range test comes first, so points outside the thickness
    // do not cost an outline walk.
    int inside = p.z >= 0.0 && p.z <= glyph->Thickness && Inside_Glyph(p.x, p.y, glyph->Glyph);
    // Inversion swaps inside and outside for this test alone; the hits are the same either way.
    if (glyph->Flags & FLAG_INVERTED) inside = !inside;
    return inside;
}

// The normal depends on which face, edge or curve was met, so it is worked out at the hit and
// stored there.
void TTF_Normal(Vector& result, Object*, const Intersection* hit) { result = hit->Normal; }

Object* Copy_TTF(Object* object) {
    TTF* copy = Create_TTF();
    // Create_TTF made a transform whose pointer the assignment below overwrites, so it is freed
    // first. The copied pointer belongs to the source and is replaced by a clone. The glyph record
    // remains shared.
    Free_Transform(copy->Own_Transform);
    *copy = *As_TTF(object);
    copy->Own_Transform = Clone_Transform(object->Own_Transform);
    return copy;
}

// The vector is not needed, because trans already holds the same movement. Rotation and scaling
// work in the same way.
void Translate_TTF(Object* object, const Vector&, const Transform* trans) {
    Transform_TTF(object, trans);
}

void Rotate_TTF(Object* object, const Vector&, const Transform* trans) {
    Transform_TTF(object, trans);
}

void Scale_TTF(Object* object, const Vector&, const Transform* trans) {
    Transform_TTF(object, trans);
}

void Transform_TTF(Object* object, const Transform* trans) {
    TTF* glyph = As_TTF(object);
    // The transform is updated first, since the boxes are computed from it.
    Combine_Transforms(glyph->Own_Transform, trans);
    Compute_TTF_BBox(glyph);
}

void Invert_TTF(Object* object) { object->Flags ^= FLAG_INVERTED; }

void Destroy_TTF(Object* object) {
    // The glyph record is left alone: other objects may share it, and the font cache frees it.
    Free_Transform(object->Own_Transform);
    VYR_FREE(object);
}
