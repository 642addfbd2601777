// A small TrueType font writer for the font reader's tests: glyphs of
// straight and quadratic contours or composites, character maps of formats
// 0, 4 and 6, an optional kern table, and switches that leave a table out or
// replace a glyph's bytes so that each malformed case has its own fixture.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace font_builder {

struct Point {
    int x, y;
    bool on_curve = true;
};

struct Component {
    uint16_t glyph;
    int dx, dy;
    uint16_t extra_flags = 0;  // added to "words, offsets" (and "more" between parts)
};

struct Glyph {
    std::vector<std::vector<Point>> contours;  // a simple glyph
    std::vector<Component> components;         // a composite one when not empty
    std::string raw;                           // these bytes instead, when not empty
    uint16_t advance = 600;
    int16_t bearing = 50;
};

struct Character_Map {
    uint16_t platform, encoding, format;  // format 0, 4 or 6
    std::map<int, int> codes;             // code to glyph
    bool no_segments = false;             // format 4 with a segment count of 0
};

struct Font {
    uint16_t units_per_em = 1000;
    uint32_t head_magic = 0x5F0F3CF5;
    std::vector<Glyph> glyphs;
    std::vector<Character_Map> maps;
    bool with_glyf = true;
    bool with_kern = false;
    uint16_t kern_subtables = 1;  // subtables announced (one is written when above 0)
    struct Kern_Pair {
        uint16_t left, right;
        int16_t value;
    };
    std::vector<Kern_Pair> kern_pairs;  // sorted by left glyph
    int extra_tables = 0;      // empty tables "zz00", "zz01", ... after the others
    bool metrics_last = false;  // the "hmtx" data at the end of the file
};

// The bytes of the font file.
std::string Build(const Font& font);

// A box contour from (x0, y0) to (x1, y1), counter-clockwise when ccw.
std::vector<Point> Box(int x0, int y0, int x1, int y1, bool ccw = false);

// The default test font: 4 glyphs (0 a box, 1 a box with a square hole, 2 a
// round dot of quadratic curves, 3 a triangle), "A" -> 1, "B" -> 2, "C" -> 3
// in a (3, 1) format-4 map, 1000 units per em.
Font Test_Font();

}  // namespace font_builder
