// Text from TrueType fonts: the font reader (table directory, metrics,
// kerning, the character maps of formats 0, 4 and 6, simple and composite
// glyph outlines) with its per-frame font cache, the layout of a string into
// one glyph object per character, and the glyph object itself, an outline of
// lines and quadratic curves extruded along z. Owns the font cache.
#pragma once
#include <cstdint>
#include <type_traits>

#include "geometry/objects.h"

namespace vyr_base {
class IStream;
}
struct CSG;

// One closed contour in em units: Count points, entry Count repeating entry
// 0. Flags bit 0 marks on-curve points.
struct GlyphContour {
    uint16_t Count;
    uint8_t* Flags;
    double* X;
    double* Y;
};

// A converted glyph, owned by the font cache and shared by every glyph
// object of its character.
struct GlyphRecord {
    int16_t Contour_Count;
    int16_t X_Min, Y_Min, X_Max, Y_Max;  // font units
    // The box of every contour point, control points included, in em
    // units: no part of the outline lies outside it.
    double Point_Low_X, Point_Low_Y, Point_High_X, Point_High_Y;
    uint16_t Glyph_Index;
    GlyphContour* Contours;
    uint16_t Units_Per_Em;
    GlyphRecord* Next;
    uint16_t Character_Code;
    uint16_t Metrics_Index;  // whose horizontal metrics the layout uses
};

struct KernPair {
    uint16_t Left;
    uint16_t Right;
    int16_t Value;
};

struct KernTable {
    uint16_t Coverage;
    uint16_t Pair_Count;
    KernPair* Pairs;
};

struct Horizontal_Metrics {
    uint16_t Advance_Width;
    int16_t Left_Side_Bearing;
};

// One font file of the cache. Cmap_Offset stays 0 until every table has
// been read.
struct FontFileInfo {
    char* File_Name;       // the name the file was found under
    char* Requested_Name;  // the name the scene gave
    vyr_base::IStream* Stream;  // open only while a text object is built
    uint16_t Search_Platforms[4];
    uint16_t Search_Encodings[4];
    uint32_t Cmap_Offset;
    uint32_t Glyf_Offset;
    uint16_t Glyph_Count;
    uint16_t Units_Per_Em;
    uint16_t Loca_Format;
    int32_t* Glyph_Offsets;  // Glyph_Count entries, and the closing one when present
    int Has_Closing_Offset;
    GlyphRecord* Glyphs;
    uint16_t Kern_Table_Count;
    KernTable* Kern_Tables;
    uint16_t Metrics_Count;
    Horizontal_Metrics* Metrics;  // Glyph_Count entries
    int32_t Range_Offset_Position;
    int Segments_Read;  // the format-4 arrays have been read (maybe none)
    uint16_t Segment_Count;
    uint16_t Search_Range, Entry_Selector, Range_Shift;
    uint16_t* Start_Codes;
    uint16_t* End_Codes;
    uint16_t* Id_Deltas;
    uint16_t* Id_Range_Offsets;
    FontFileInfo* Next;
};

// A glyph object: the record's outline from z = 0 to z = Thickness in its
// own space.
struct TTF : Object {
    GlyphRecord* Glyph;
    double Thickness;
    // The world box of the outline's point box over the thickness, widened
    // a little: a ray that misses it misses the glyph (everything until the
    // glyph is placed).
    double World_Low[3], World_High[3];
};
static_assert(std::is_trivially_copyable<TTF>::value, "copies start as byte copies");

extern const Object_Methods TTF_Methods;

// ---- Font reader ----

// The cache entry of the font with its stream open and its tables read.
// Fatal "Cannot open font file." when it cannot be found or opened, and the
// reader's errors for a malformed file.
FontFileInfo* OpenFontFile(const char* name);
// The record of the character (glyph 0 with a warning when the font lacks
// it); glyph_index receives the cmap's glyph, 0 for a missing character.
GlyphRecord* FindGlyphForChar(FontFileInfo* font, uint16_t code, uint16_t* glyph_index);
// Frees every font of the cache with its glyphs; the cache is then empty.
void ReleaseFontCache();

// Big-endian values of the next bytes; a short read is fatal, naming the
// reading site.
int16_t ReadBigEndianInt16(vyr_base::IStream* stream, int line, const char* file);
uint16_t ReadBigEndianUInt16(vyr_base::IStream* stream, int line, const char* file);
int32_t ReadBigEndianInt32(vyr_base::IStream* stream, int line, const char* file);
uint32_t ReadBigEndianUInt32(vyr_base::IStream* stream, int line, const char* file);
bool CompareTableTag(const unsigned char* tag, const char* name);

// ---- Text objects ----

// Gives the empty union one glyph object per character of the zero-ended
// string, laid out with the font's advances and kerning and the offset
// added after each character.
void ProcessTrueTypeText(CSG* text, const char* font_name, const uint16_t* string,
                         double thickness, const Vector& offset);

TTF* Create_TTF();
void Compute_TTF_BBox(TTF* glyph);
// Whether the point of the glyph's plane (em units) is inside the outline.
int Inside_Glyph(double x, double y, const GlyphRecord* glyph);
// The roots of a·t² + b·t + c in [tmin, tmax] (coefficients a, b, c).
int SolveQuadraticInRange(const double coefficients[3], double roots[2], double tmin,
                          double tmax);

// The slots.
int All_TTF_Intersections(Object* object, const Ray* ray, Istack* istack);
int Inside_TTF(const Vector& point, Object* object);
void TTF_Normal(Vector& result, Object* object, const Intersection* hit);
Object* Copy_TTF(Object* object);
void Translate_TTF(Object* object, const Vector& vector, const Transform* trans);
void Rotate_TTF(Object* object, const Vector& vector, const Transform* trans);
void Scale_TTF(Object* object, const Vector& vector, const Transform* trans);
void Transform_TTF(Object* object, const Transform* trans);
void Invert_TTF(Object* object);
void Destroy_TTF(Object* object);
