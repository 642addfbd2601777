// Writes TrueType files table by table, big-endian, each table padded to 4
// bytes, long glyph offsets.
#include "font_builder.h"

#include <algorithm>
#include <cstdio>

namespace font_builder {

namespace {

// The masks keep the low 16 bits, so a negative value comes out in two's complement: -1 is written
// FF FF and -700 is FD 44. Signed and unsigned fields can therefore share this writer.
void U16(std::string& out, int value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void U32(std::string& out, uint32_t value) {
    U16(out, static_cast<int>(value >> 16));
    U16(out, static_cast<int>(value & 0xFFFF));
}

// Points of all contours are first joined into one list, because flags and coordinates run on
// across contours. All x steps come before all y steps, as the format requires.
std::string Simple_Glyph(const Glyph& glyph) {
    std::string out;
    std::vector<Point> points;
    for (const auto& contour : glyph.contours) points.insert(points.end(), contour.begin(), contour.end());
    int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    // The bounds start from the first point; starting from 0 would stretch the box to the origin,
    // where a left edge at 100 must give x_min 100. Without points all four stay 0.
    if (!points.empty()) {
        x_min = x_max = points[0].x;
        y_min = y_max = points[0].y;
    }
    for (const Point& p : points) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
    }
    U16(out, static_cast<int>(glyph.contours.size()));
    U16(out, x_min);
    U16(out, y_min);
    U16(out, x_max);
    U16(out, y_max);
    // Starting at -1 turns the running count into inclusive point indices: two contours of four
    // points give 3 and 7.
    int end = -1;
    for (const auto& contour : glyph.contours) {
        end += static_cast<int>(contour.size());
        U16(out, end);
    }
    U16(out, 0);  // no instructions
    // Only the on-curve bit is ever set. With the short and repeat bits clear, a reader takes one
    // 16-bit step per coordinate, so the loops below write a step even where it is 0.
    for (const Point& p : points) out.push_back(static_cast<char>(p.on_curve ? 1 : 0));
    // Each coordinate is stored as the step from the point before, the first one from 0: x values
    // 100, 100, 500, 500 become 100, 0, 400, 0.
    int previous = 0;
    for (const Point& p : points) {
        U16(out, p.x - previous);
        previous = p.x;
    }
    previous = 0;
    for (const Point& p : points) {
        U16(out, p.y - previous);
        previous = p.y;
    }
    return out;
}

std::string Composite_Glyph(const Glyph& glyph) {
    std::string out;
    U16(out, 0xFFFF);  // -1 contours
    // The bounds are written as zeros, not computed from the parts.
    for (int i = 0; i < 4; i++) U16(out, 0);
    for (size_t i = 0; i < glyph.components.size(); i++) {
        const Component& part = glyph.components[i];
        int flags = 0x1 | 0x2 | part.extra_flags;
        // Bit 0x20 announces another part, so it is added to all but the last. Extra flags change
        // this word only; no further data is written for them.
        if (i + 1 < glyph.components.size()) flags |= 0x20;
        U16(out, flags);
        U16(out, part.glyph);
        U16(out, part.dx);
        U16(out, part.dy);
    }
    return out;
}

// Raw bytes win over components, and components over contours. A glyph with none of them takes no
// bytes, so its two neighbouring "loca" offsets are equal, which marks an empty outline.
std::string Glyph_Bytes(const Glyph& glyph) {
    if (!glyph.raw.empty()) return glyph.raw;
    if (!glyph.components.empty()) return Composite_Glyph(glyph);
    if (glyph.contours.empty()) return std::string();
    return Simple_Glyph(glyph);
}

// Formats 0 and 6 are tested first, so no_segments has an effect only for the remaining case,
// format 4.
std::string Subtable(const Character_Map& map) {
    std::string body;
    if (map.format == 0) {
        std::string glyphs(256, '\0');
        for (const auto& [code, glyph] : map.codes)
            if (code < 256) glyphs[code] = static_cast<char>(glyph);
        U16(body, 0);
        // The length is 6 header bytes plus one byte for each of the 256 codes.
        U16(body, 262);
        U16(body, 0);
        body += glyphs;
    } else if (map.format == 6) {
        // The map is ordered, so its ends are the lowest and highest codes. With no codes, last =
        // -1 gives a count of 0 and a length of 10; codes 65 and 67 give a count of 3, with glyph
        // 0 in the gap.
        const int first = map.codes.empty() ? 0 : map.codes.begin()->first;
        const int last = map.codes.empty() ? -1 : map.codes.rbegin()->first;
        U16(body, 6);
        U16(body, 10 + 2 * (last - first + 1));
        U16(body, 0);
        U16(body, first);
        U16(body, last - first + 1);
        for (int code = first; code <= last; code++) {
            const auto found = map.codes.find(code);
            U16(body, found == map.codes.end() ? 0 : found->second);
        }
    } else if (map.no_segments) {
        U16(body, 4);
        U16(body, 16);
        U16(body, 0);
        for (int i = 0; i < 4; i++) U16(body, 0);
        U16(body, 0);  // reserved
    } else {
        // One segment per code mapped by its delta, and the closing segment.
        std::vector<int> ends, starts, deltas;
        for (const auto& [code, glyph] : map.codes) {
            ends.push_back(code);
            starts.push_back(code);
            // A reader adds the delta to the code modulo 65536. For code 65 and glyph 1 the delta
            // is 65472, and 65 + 65472 = 65537 wraps to 1.
            deltas.push_back((glyph - code) & 0xFFFF);
        }
        // The format requires a last segment ending at 0xFFFF; its delta of 1 wraps that code to
        // glyph 0.
        ends.push_back(0xFFFF);
        starts.push_back(0xFFFF);
        deltas.push_back(1);
        const int segments = static_cast<int>(ends.size());
        U16(body, 4);
        // Fourteen header bytes, two reserved ones after the end codes, and four 2-byte arrays:
        // three codes plus the closing segment make 48.
        U16(body, 16 + 8 * segments);
        U16(body, 0);
        U16(body, 2 * segments);
        U16(body, 0);
        U16(body, 0);
        U16(body, 0);
        for (int v : ends) U16(body, v);
        U16(body, 0);
        for (int v : starts) U16(body, v);
        for (int v : deltas) U16(body, v);
        for (int i = 0; i < segments; i++) U16(body, 0);
    }
    return body;
}

std::string Cmap(const Font& font) {
    std::string out;
    U16(out, 0);
    U16(out, static_cast<int>(font.maps.size()));
    std::string subtables;
    // Offsets count from the start of this table, past the 4-byte header and 8 bytes per record:
    // with one map its subtable is at 12.
    const uint32_t first = 4 + 8 * static_cast<uint32_t>(font.maps.size());
    for (const Character_Map& map : font.maps) {
        U16(out, map.platform);
        U16(out, map.encoding);
        U32(out, first + static_cast<uint32_t>(subtables.size()));
        subtables += Subtable(map);
    }
    return out + subtables;
}

std::string Head(const Font& font) {
    std::string out;
    U32(out, 0x00010000);
    U32(out, 0x00010000);
    U32(out, 0);
    U32(out, font.head_magic);
    U16(out, 0);
    U16(out, font.units_per_em);
    for (int i = 0; i < 4; i++) U32(out, 0);
    for (int i = 0; i < 4; i++) U16(out, 0);
    U16(out, 0);
    U16(out, 8);
    U16(out, 2);
    U16(out, 1);  // long offsets
    U16(out, 0);
    return out;
}

std::string Kern(const Font& font) {
    std::string out;
    U16(out, 0);
    U16(out, font.kern_subtables);
    if (font.kern_subtables == 0) return out;
    U16(out, 0);
    // The length covers a 6-byte subtable header, 8 bytes of pair header and 6 bytes per pair, so
    // two pairs give 26.
    U16(out, 14 + 6 * static_cast<int>(font.kern_pairs.size()));
    U16(out, 0x0001);
    U16(out, static_cast<int>(font.kern_pairs.size()));
    U16(out, 0);
    U16(out, 0);
    U16(out, 0);
    for (const auto& pair : font.kern_pairs) {
        U16(out, pair.left);
        U16(out, pair.right);
        U16(out, pair.value);
    }
    return out;
}

}  // namespace

std::string Build(const Font& font) {
    std::string glyf, loca, hmtx;
    for (const Glyph& glyph : font.glyphs) {
        // The offset is taken before the glyph is appended, and one more entry after the loop
        // closes the last glyph, so n glyphs have n + 1 offsets. They are 32 bits wide, matching
        // the long format set in Head.
        U32(loca, static_cast<uint32_t>(glyf.size()));
        glyf += Glyph_Bytes(glyph);
        while (glyf.size() % 4) glyf.push_back('\0');
        U16(hmtx, glyph.advance);
        U16(hmtx, glyph.bearing);
    }
    U32(loca, static_cast<uint32_t>(glyf.size()));

    std::string maxp;
    U32(maxp, 0x00005000);
    U16(maxp, static_cast<int>(font.glyphs.size()));
    std::string hhea;
    U32(hhea, 0x00010000);
    while (hhea.size() < 34) U16(hhea, 0);
    // The last word of "hhea" counts the full advance-and-bearing pairs in "hmtx"; the loop above
    // writes one pair per glyph, so the two must stay equal.
    U16(hhea, static_cast<int>(font.glyphs.size()));

    std::vector<std::pair<std::string, std::string>> tables = {
        {"cmap", Cmap(font)}, {"head", Head(font)}, {"hhea", hhea}, {"hmtx", hmtx},
        {"loca", loca},       {"maxp", maxp}};
    if (font.with_glyf) tables.push_back({"glyf", glyf});
    if (font.with_kern) tables.push_back({"kern", Kern(font)});
    for (int i = 0; i < font.extra_tables; i++) {
        char tag[5];
        std::snprintf(tag, sizeof tag, "zz%02d", i % 100);
        tables.push_back({tag, std::string(4, '\0')});
    }
    // The directory must be in ascending tag order, because readers may search it by halves.
    std::sort(tables.begin(), tables.end());

    // The data in directory order, or with the metrics moved to the end.
    std::vector<size_t> order;
    // Only the order of the data changes here. Offsets are stored by table index, so the directory
    // keeps its tag order even when "hmtx" is placed last.
    for (size_t i = 0; i < tables.size(); i++)
        if (!(font.metrics_last && tables[i].first == "hmtx")) order.push_back(i);
    for (size_t i = 0; i < tables.size(); i++)
        if (font.metrics_last && tables[i].first == "hmtx") order.push_back(i);
    // The header takes 12 bytes and each directory entry 16, so seven tables put the first data at
    // 124.
    const uint32_t start = 12 + 16 * static_cast<uint32_t>(tables.size());
    std::string data;
    std::vector<uint32_t> offsets(tables.size());
    for (size_t i : order) {
        offsets[i] = start + static_cast<uint32_t>(data.size());
        data += tables[i].second;
        while (data.size() % 4) data.push_back('\0');
    }

    std::string out;
    U32(out, 0x00010000);
    U16(out, static_cast<int>(tables.size()));
    U16(out, 0);
    U16(out, 0);
    U16(out, 0);
    for (size_t i = 0; i < tables.size(); i++) {
        out += tables[i].first;
        U32(out, 0);
        U32(out, offsets[i]);
        // The length recorded is the one before padding: "maxp" is listed as 6 bytes though its
        // data occupies 8.
        U32(out, static_cast<uint32_t>(tables[i].second.size()));
    }
    return out + data;
}

std::vector<Point> Box(int x0, int y0, int x1, int y1, bool ccw) {
    if (ccw) return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

Font Test_Font() {
    Font font;
    Glyph notdef;
    notdef.contours = {Box(100, 0, 500, 700)};
    Glyph framed;
    // The hole runs opposite to the outer box, so the winding numbers cancel inside it.
    framed.contours = {Box(0, 0, 600, 700), Box(200, 200, 400, 500, true)};
    Glyph dot;
    // A circle of radius 300 about (300, 300): four on-curve points with the
    // corners of the square as control points.
    dot.contours = {{{300, 0}, {0, 0, false}, {0, 300}, {0, 600, false}, {300, 600},
                     {600, 600, false}, {600, 300}, {600, 0, false}}};
    Glyph triangle;
    triangle.contours = {{{0, 0}, {300, 600}, {600, 0}}};
    font.glyphs = {notdef, framed, dot, triangle};
    font.maps = {{3, 1, 4, {{'A', 1}, {'B', 2}, {'C', 3}}}};
    return font;
}

}  // namespace font_builder
