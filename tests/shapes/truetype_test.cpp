// The font reader and text objects: layout with kerning and offsets on
// DejaVuSans, collections and Unicode maps on WenQuanYi Micro Hei, the
// reader's fatal errors and warnings on fonts made by the small builder
// (each mended fault with its own fixture), the inside test and the ray
// intersection against a polygon oracle, and truncated and mutated files.
//
// The text statement does not exist yet, so these tests do what it does:
// make the union, call ProcessTrueTypeText, compute the union's box and
// rotate it by 0.001 degrees about each axis, and then read the hit, inside
// and extents that the scene's trace, inside, min_extent and max_extent
// would print.
#include "shapes/truetype.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "font_builder.h"
#include "shell/file_stream.h"
#include "geometry/csg.h"
#include "shapes_test_support.h"
#include "support/test_support.h"

namespace {

namespace fb = font_builder;

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

bool File_Exists(const char* name) { return access(name, R_OK) == 0; }

std::string File_Bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write_File(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<uint16_t> Wide(const std::string& text) {
    std::vector<uint16_t> wide(text.begin(), text.end());
    wide.push_back(0);
    return wide;
}

// Runs in a fresh directory holding the fonts it copies there, with reports
// captured and the font cache emptied at the end.
class Text_Test : public ::testing::Test {
protected:
    void SetUp() override {
        saved_directory_ = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(directory_.path().c_str()), 0);
    }
    void TearDown() override {
        for (CSG* text : texts_) Destroy_Object_List(text);
        ReleaseFontCache();
        EXPECT_EQ(chdir(saved_directory_), 0);
        std::free(saved_directory_);
    }
    // Copies a system font into the directory; false when it is absent.
    bool Copy_Font(const char* path, const std::string& name) {
        if (!File_Exists(path)) return false;
        Write_File(name, File_Bytes(path));
        return true;
    }

    // The text object the statement would make, owned by the test.
    CSG* Text(const std::string& font, const std::vector<uint16_t>& string,
              double thickness = 1.0, const Vector& offset = {0, 0, 0}) {
        CSG* text = Create_CSG_Union();
        texts_.push_back(text);
        ProcessTrueTypeText(text, font.c_str(), string.data(), thickness, offset);
        Compute_CSG_BBox(text);
        Transform rotation;
        const Vector angles{0.001, 0.001, 0.001};
        Rotation_Transform(&rotation, angles);
        Rotate_Object(text, angles, &rotation);
        return text;
    }
    // The fatal text of making the text object, or "(no fatal error)".
    std::string Text_Fatal(const std::string& font, const std::vector<uint16_t>& string) {
        return vyr_test::Fatal_Text_Of([&] { Text(font, string); });
    }

    std::string Try_Font(const std::string& font, const std::vector<uint16_t>& string);
    // count seeded mutations of one to four bytes of the file, each tried.
    void Mutate_And_Try(const std::string& name, int count, unsigned seed);

    static std::vector<CSG*> Children(CSG* text) {
        std::vector<CSG*> out;
        for (Object* child = text->Children; child; child = child->Sibling)
            out.push_back(static_cast<CSG*>(child));
        return out;
    }
    static Vector Min_Extent(const Object* object) {
        return VFromFloat(object->Bounding_Box.Lower);
    }
    static Vector Max_Extent(const Object* object) {
        const BBox& box = object->Bounding_Box;
        return Vector{static_cast<double>(box.Lower.x) + box.Lengths.x,
                      static_cast<double>(box.Lower.y) + box.Lengths.y,
                      static_cast<double>(box.Lower.z) + box.Lengths.z};
    }
    // The nearest hit (trace), or false.
    static bool Trace(Object* object, const Ray& ray, Intersection* hit) {
        return Intersect_Object(hit, object, &ray) == 1;
    }

    vyr_base::DefaultPlatformBase platform_;
    // A fatal error fails the test through its exception.
    vyr_test::EngineStepScope step_;
    vyr_test::TempDir directory_;
    Report_Capture reports_;
    std::vector<CSG*> texts_;

private:
    char* saved_directory_ = nullptr;
};

#define REQUIRE_FONT(path, name)                                                        \
    if (!Copy_Font(path, name)) GTEST_SKIP() << "font " << path << " is not installed " \
                                                "(Debian packages fonts-dejavu-core, "  \
                                                "fonts-wqy-microhei)"

// ---- Layout on DejaVuSans ----

TEST_F(Text_Test, KernedPairHasTheExtentsOfItsAdvancesAndKerning) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    CSG* text = Text("DejaVuSans.ttf", Wide("AV"));
    // "V" is moved 131/2048 to the left by the font's kerning of the pair.
    const Vector high = Max_Extent(text), low = Min_Extent(text);
    EXPECT_NEAR(high.x, 1.28809, 1e-4);
    EXPECT_NEAR(high.y, 0.72900, 1e-4);
    EXPECT_NEAR(high.z, 1.00000, 1e-4);
    EXPECT_NEAR(low.x, 0.0, 1e-4);
    EXPECT_NEAR(low.y, 0.0, 1e-4);
    EXPECT_NEAR(low.z, 0.0, 1e-4);

    CSG* spaced = Text("DejaVuSans.ttf", Wide("AV"), 1.0, Vector{0.1, 0, 0});
    EXPECT_NEAR(Max_Extent(spaced).x, 1.38809, 1e-4);

    Intersection hit;
    EXPECT_FALSE(Trace(text, Ray_Along_Z(0.334, 0.39), &hit)) << "the counter of the A";
    ASSERT_TRUE(Trace(text, Ray_Along_Z(0.1, 0.05), &hit));
    EXPECT_NEAR(hit.Point.z, 0.0, 1e-4);
    EXPECT_NEAR(hit.Depth, 1.0, 1e-4);
    Vector normal;
    Object_Normal(normal, hit.Hit_Object, &hit);
    EXPECT_NEAR(normal.z, -1.0, 1e-6);
    EXPECT_TRUE(reports_.Texts().empty());
}

TEST_F(Text_Test, OffsetsMoveEveryLaterCharacter) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    // "l" has no kerning with itself: each glyph starts one advance later,
    // plus the offset after every character.
    const std::vector<CSG*> plain = Children(Text("DejaVuSans.ttf", Wide("lll")));
    const std::vector<CSG*> moved =
        Children(Text("DejaVuSans.ttf", Wide("lll"), 1.0, Vector{0.1, 0.2, 0.3}));
    ASSERT_EQ(plain.size(), 3u);
    ASSERT_EQ(moved.size(), 3u);
    // The union lists the last character first.
    for (int i = 0; i < 3; i++) {
        const Vector a = Min_Extent(plain[2 - i]), b = Min_Extent(moved[2 - i]);
        EXPECT_NEAR(b.x - a.x, 0.1 * i, 1e-4) << i;
        EXPECT_NEAR(b.y - a.y, 0.2 * i, 1e-4) << i;
        EXPECT_NEAR(b.z - a.z, 0.3 * i, 1e-4) << i;
    }
    EXPECT_TRUE(Children(Text("DejaVuSans.ttf", Wide(""))).empty());

    // Spaces are empty glyphs that still advance the pen; two codes of one
    // glyph (the same character twice) share one record.
    const std::vector<CSG*> spaced = Children(Text("DejaVuSans.ttf", Wide("l  l")));
    ASSERT_EQ(spaced.size(), 4u);
    EXPECT_EQ(static_cast<TTF*>(static_cast<Object*>(spaced[1]))->Glyph->Contour_Count, 0);
    EXPECT_EQ(static_cast<TTF*>(static_cast<Object*>(spaced[0]))->Glyph,
              static_cast<TTF*>(static_cast<Object*>(spaced[3]))->Glyph);
    EXPECT_GT(Min_Extent(spaced[0]).x - Min_Extent(spaced[3]).x, 0.6);
}

TEST_F(Text_Test, TheCacheFindsAFontUnderTheNameTheSceneGave) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    CSG* first = Text("DejaVuSans", Wide("A"));
    CSG* second = Text("DejaVuSans", Wide("A"));
    CSG* third = Text("DejaVuSans.ttf", Wide("A"));
    const GlyphRecord* glyph = static_cast<TTF*>(first->Children)->Glyph;
    EXPECT_EQ(static_cast<TTF*>(second->Children)->Glyph, glyph);
    EXPECT_EQ(static_cast<TTF*>(third->Children)->Glyph, glyph);
}

TEST_F(Text_Test, NoBreakSpaceIsTheEmptyGlyphOfDejaVuSans) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    Current_Options.String_Encoding = 1;
    // Its glyph (98) has no description: the offset of glyph 99 follows.
    CSG* text = Text("DejaVuSans.ttf", {0x00A0, 0});
    const TTF* glyph = static_cast<TTF*>(text->Children);
    EXPECT_EQ(glyph->Glyph->Glyph_Index, 98);
    EXPECT_EQ(glyph->Glyph->Contour_Count, 0);
    EXPECT_LT(Max_Extent(glyph).x - Min_Extent(glyph).x, 1e-4);
    Intersection hit;
    EXPECT_FALSE(Trace(text, Ray_Along_Z(0.05, 0.2), &hit));
}

TEST_F(Text_Test, MissingCharacterWarnsAndDrawsGlyphZero) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    Current_Options.String_Encoding = 1;
    CSG* text = Text("DejaVuSans.ttf", {0x4E00, 0});
    EXPECT_EQ(static_cast<TTF*>(text->Children)->Glyph->Glyph_Index, 0);
    EXPECT_EQ(reports_.Texts(), std::vector<std::string>{
                                    "Parse Warning: Character 0 (0x4E00) not found in "
                                    "DejaVuSans.ttf"});
}

TEST_F(Text_Test, CollectionRendersWithItsFirstFont) {
    REQUIRE_FONT(WQY, "wqy-microhei.ttc");
    Current_Options.String_Encoding = 1;
    CSG* text = Text("wqy-microhei.ttc", {0x4E00, 0});
    ASSERT_EQ(Children(text).size(), 1u);
    Intersection hit;
    ASSERT_TRUE(Trace(text, Ray_Along_Z(0.4, 0.4), &hit));
    EXPECT_NEAR(hit.Point.z, 0.0, 1e-4);
    EXPECT_TRUE(reports_.Texts().empty());
}

TEST_F(Text_Test, OldLanguageVersionWarnsOfChangedText) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    Current_Options.Language_Version = 340;
    Text("DejaVuSans.ttf", Wide("A"));
    EXPECT_EQ(reports_.Texts(),
              std::vector<std::string>{
                  "Possible Parse Error: Text may not be displayed as expected. Please refer "
                  "to the user manual regarding changes in Vyr-Lux 3.5 and later."});
    reports_.Clear();
    Current_Options.String_Encoding = 1;
    Text("DejaVuSans.ttf", Wide("A"));
    EXPECT_TRUE(reports_.Texts().empty());
}

// The glyph index the text's only character was drawn with.
uint16_t Drawn_Glyph(CSG* text) { return static_cast<TTF*>(text->Children)->Glyph->Glyph_Index; }

// ---- Fatal errors ----

// The offset of a table of the font's directory.
uint32_t Table_Offset(const std::string& font, const char* tag) {
    const auto u16 = [&](size_t at) {
        return (static_cast<unsigned char>(font[at]) << 8) | static_cast<unsigned char>(font[at + 1]);
    };
    const int count = u16(4);
    for (int i = 0; i < count; i++) {
        const size_t record = 12 + 16 * i;
        if (font.compare(record, 4, tag) == 0)
            return (static_cast<uint32_t>(u16(record + 8)) << 16) | u16(record + 10);
    }
    return 0;
}

TEST_F(Text_Test, BrokenFontsStopWithTheirMessages) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    const std::string dejavu = File_Bytes("DejaVuSans.ttf");
    Write_File("short.ttf", dejavu.substr(0, 12));
    std::string bad = dejavu;
    const uint32_t head = Table_Offset(bad, "head");
    ASSERT_GT(head, 0u);
    bad.replace(head + 12, 4, std::string("\x12\x34\x56\x78", 4));
    Write_File("bad.ttf", bad);
    fb::Font no_glyf = fb::Test_Font();
    no_glyf.with_glyf = false;
    Write_File("nog.ttf", fb::Build(no_glyf));
    fb::Font decreasing = fb::Test_Font();
    {
        // Two contours whose end points go 3, then 1.
        std::string raw;
        for (int v : {2, 0, 0, 100, 100, 3, 1, 0}) raw += std::string{char(v >> 8), char(v & 0xFF)};
        decreasing.glyphs[1].raw = raw + std::string(16, '\x01');
    }
    Write_File("x.ttf", fb::Build(decreasing));
    fb::Font crowded = fb::Test_Font();
    {
        // One contour ending at point 65535: 65536 points.
        std::string raw;
        for (int v : {1, 0, 0, 100, 100, 0xFFFF, 0}) raw += std::string{char(v >> 8), char(v & 0xFF)};
        crowded.glyphs[1].raw = raw;
    }
    Write_File("many.ttf", fb::Build(crowded));
    fb::Font small_em = fb::Test_Font();
    small_em.units_per_em = 8;
    Write_File("em.ttf", fb::Build(small_em));

    const struct {
        const char* font;
        const char* message;
    } cases[] = {
        {"short.ttf", "Parse Error: Cannot read TrueType font file table tag"},
        {"bad.ttf", "Parse Error: Error reading TrueType font bad.ttf.  Bad magic number (0x12345678)"},
        {"missing.ttf", "Parse Error: Cannot open font file."},
        {"nog.ttf", "Parse Error: Invalid TrueType font headers in nog.ttf"},
        {"x.ttf", "Parse Error: Invalid TrueType font data in x.ttf"},
        {"many.ttf", "Parse Error: Invalid TrueType font data in many.ttf"},
        {"em.ttf", "Parse Error: Invalid TrueType font data in em.ttf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text_Fatal(c.font, Wide("A")), c.message) << c.font;
        ReleaseFontCache();
    }
}

TEST_F(Text_Test, FileEndingInsideTheMetricsNamesTheReadingSite) {
    fb::Font font = fb::Test_Font();
    font.metrics_last = true;
    std::string bytes = fb::Build(font);
    bytes.resize(Table_Offset(bytes, "hmtx") + 6);
    Write_File("cut.ttf", bytes);
    const std::string fatal = Text_Fatal("cut.ttf", Wide("A"));
    EXPECT_EQ(fatal.rfind("Parse Error: Error reading TrueType font file at line ", 0), 0u) << fatal;
    EXPECT_NE(fatal.find("truetype.cpp"), std::string::npos) << fatal;
}

TEST_F(Text_Test, MoreThanFortyTablesWarnAndKeepTheFirstForty) {
    fb::Font font = fb::Test_Font();
    font.extra_tables = 40;
    Write_File("many.ttf", fb::Build(font));
    EXPECT_EQ(Drawn_Glyph(Text("many.ttf", Wide("A"))), 1);
    EXPECT_EQ(reports_.Texts(),
              std::vector<std::string>{
                  "Parse Warning: More than 40 (47) TTF Tables in many.ttf - some info may be lost!"});
}

// ---- Character maps and glyphs of built fonts ----

TEST_F(Text_Test, CharacterMapsOfEachFormatAndPlatform) {
    fb::Font font = fb::Test_Font();
    font.maps = {{1, 0, 0, {{'A', 2}}}, {3, 1, 4, {{'A', 3}}}};
    Write_File("both.ttf", fb::Build(font));
    EXPECT_EQ(Drawn_Glyph(Text("both.ttf", Wide("A"))), 2) << "ascii: Macintosh first";
    ReleaseFontCache();
    Current_Options.String_Encoding = 1;
    EXPECT_EQ(Drawn_Glyph(Text("both.ttf", Wide("A"))), 3) << "utf8: Unicode first";
    ReleaseFontCache();
    Current_Options.String_Encoding = 0;

    font.maps = {{3, 0, 4, {{0xF041, 1}}}};
    Write_File("symbol.ttf", fb::Build(font));
    EXPECT_EQ(Drawn_Glyph(Text("symbol.ttf", Wide("A"))), 1) << "through 0xF041";

    font.maps = {{0, 3, 6, {{'A', 3}, {'B', 2}}}};
    Write_File("six.ttf", fb::Build(font));
    EXPECT_EQ(Drawn_Glyph(Text("six.ttf", Wide("B"))), 2);
    EXPECT_TRUE(reports_.Texts().empty());
}

TEST_F(Text_Test, CodesTheMapCannotGiveAreMissingCharacters) {
    const struct {
        const char* name;
        fb::Character_Map map;
        uint16_t code;
    } cases[] = {
        // Beyond the font's 4 glyphs.
        {"big.ttf", {3, 1, 4, {{'A', 5000}}}, 'A'},
        // A format-4 table without segments maps nothing.
        {"noseg.ttf", {3, 1, 4, {}, true}, 'A'},
        // A format-0 table has 256 entries.
        {"zero.ttf", {1, 0, 0, {{'A', 1}}}, 0x141},
    };
    for (const auto& c : cases) {
        fb::Font font = fb::Test_Font();
        font.maps = {c.map};
        Write_File(c.name, fb::Build(font));
        reports_.Clear();
        EXPECT_EQ(Drawn_Glyph(Text(c.name, {c.code, 0})), 0) << c.name;
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "Parse Warning: Character %d (0x%X) not found in %s", c.code & 0xFF,
                      c.code, c.name);
        EXPECT_EQ(reports_.Texts(), std::vector<std::string>{expected}) << c.name;
    }
}

TEST_F(Text_Test, MissingCodesWarnAtEachOccurrenceButTheFirstCodeOnce) {
    fb::Font font = fb::Test_Font();
    Write_File("t.ttf", fb::Build(font));
    Text("t.ttf", Wide("xxy"));
    // "x" made the glyph-0 record and is found by its code; "y" goes
    // through the map again.
    EXPECT_EQ(reports_.Texts(), (std::vector<std::string>{
                                    "Parse Warning: Character 120 (0x78) not found in t.ttf",
                                    "Parse Warning: Character 121 (0x79) not found in t.ttf"}));
}

TEST_F(Text_Test, CompositeGlyphsPlaceTheirPartsAndSkipWhatTheyCannot) {
    fb::Font font = fb::Test_Font();
    fb::Glyph composite;
    composite.components = {{3, 0, 0}, {3, 700, 0}};
    fb::Glyph self;
    self.components = {{5, 0, 0}};
    fb::Glyph beyond;
    beyond.components = {{3, 0, 0}, {77, 0, 0}};
    font.glyphs.push_back(composite);  // 4
    font.glyphs.push_back(self);       // 5
    font.glyphs.push_back(beyond);     // 6
    font.maps = {{3, 1, 4, {{'D', 4}, {'A', 5}, {'E', 6}}}};
    Write_File("c.ttf", fb::Build(font));

    CSG* two = Text("c.ttf", Wide("D"));
    const GlyphRecord* record = static_cast<TTF*>(two->Children)->Glyph;
    EXPECT_EQ(record->Contour_Count, 2);
    // 1.3 em back in font units, truncated.
    EXPECT_NEAR(record->X_Max, 1300, 1);
    EXPECT_NEAR(record->Contours[1].X[0], 0.7, 1e-12);
    EXPECT_TRUE(reports_.Texts().empty());

    Text("c.ttf", Wide("A"));
    EXPECT_EQ(reports_.Texts(),
              std::vector<std::string>{"Parse Warning: Cannot handle part of glyph 65 (0x41)."});
    reports_.Clear();
    CSG* kept = Text("c.ttf", Wide("E"));
    EXPECT_EQ(static_cast<TTF*>(kept->Children)->Glyph->Contour_Count, 1);
    EXPECT_EQ(reports_.Texts(),
              std::vector<std::string>{"Parse Warning: Cannot handle part of glyph 69 (0x45)."});
}

TEST_F(Text_Test, GlyphWithoutDescriptionIsEmpty) {
    // Glyph 2 has no bytes: its offset equals glyph 3's, which must not be
    // drawn in its place.
    fb::Font font = fb::Test_Font();
    font.glyphs[2].contours.clear();
    Write_File("e.ttf", fb::Build(font));
    EXPECT_EQ(static_cast<TTF*>(Text("e.ttf", Wide("B"))->Children)->Glyph->Contour_Count, 0);
    EXPECT_EQ(static_cast<TTF*>(Text("e.ttf", Wide("C"))->Children)->Glyph->Contour_Count, 1);
}

TEST_F(Text_Test, KernTables) {
    fb::Font font = fb::Test_Font();
    font.with_kern = true;
    font.kern_pairs = {{1, 3, -80}};
    Write_File("k.ttf", fb::Build(font));
    font.kern_subtables = 0;
    Write_File("k0.ttf", fb::Build(font));
    font.with_kern = false;
    Write_File("plain.ttf", fb::Build(font));
    const double plain = Max_Extent(Text("plain.ttf", Wide("AC"))).x;
    EXPECT_NEAR(Max_Extent(Text("k.ttf", Wide("AC"))).x, plain - 0.080, 1e-4);
    EXPECT_NEAR(Max_Extent(Text("k0.ttf", Wide("AC"))).x, plain, 1e-6);
    EXPECT_NEAR(Max_Extent(Text("k.ttf", Wide("CA"))).x, plain, 1e-4) << "the pair is ordered";
}

// ---- Inside test and intersection against a polygon oracle ----

// The contours of the built glyph as polygons, each quadratic curve cut into
// many straight pieces.
std::vector<std::vector<std::pair<double, double>>> Polygons(const fb::Glyph& glyph, double em) {
    std::vector<std::vector<std::pair<double, double>>> polygons;
    for (const auto& contour : glyph.contours) {
        std::vector<std::pair<double, double>> polygon;
        const size_t n = contour.size();
        for (size_t i = 0; i < n; i++) {
            const fb::Point& p = contour[i];
            if (p.on_curve) {
                polygon.push_back({p.x / em, p.y / em});
                continue;
            }
            const fb::Point& a = contour[(i + n - 1) % n];
            const fb::Point& b = contour[(i + 1) % n];
            for (int k = 1; k < 400; k++) {
                const double t = k / 400.0;
                const double x = (1 - t) * (1 - t) * a.x + 2 * t * (1 - t) * p.x + t * t * b.x;
                const double y = (1 - t) * (1 - t) * a.y + 2 * t * (1 - t) * p.y + t * t * b.y;
                polygon.push_back({x / em, y / em});
            }
        }
        polygons.push_back(polygon);
    }
    return polygons;
}

bool Oracle_Inside(const std::vector<std::vector<std::pair<double, double>>>& polygons, double x,
                   double y) {
    bool inside = false;
    for (const auto& polygon : polygons)
        for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
            const auto& a = polygon[i];
            const auto& b = polygon[j];
            if ((a.second > y) != (b.second > y) &&
                x < (b.first - a.first) * (y - a.second) / (b.second - a.second) + a.first)
                inside = !inside;
        }
    return inside;
}

double Distance_To_Outline(const std::vector<std::vector<std::pair<double, double>>>& polygons,
                           double x, double y) {
    double best = 1e30;
    for (const auto& polygon : polygons)
        for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
            const double ax = polygon[j].first, ay = polygon[j].second;
            const double dx = polygon[i].first - ax, dy = polygon[i].second - ay;
            double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
        }
    return best;
}

TEST_F(Text_Test, InsideAndHitsAgreeWithThePolygonOracle) {
    const fb::Font font = fb::Test_Font();
    Write_File("t.ttf", fb::Build(font));
    std::mt19937 random(33);
    std::uniform_real_distribution<double> coordinate(-0.1, 0.8);
    const char* characters = "ABC";
    for (int c = 0; c < 3; c++) {
        CSG* text = Text("t.ttf", {static_cast<uint16_t>(characters[c]), 0}, 0.5);
        const TTF* glyph = static_cast<TTF*>(text->Children);
        const auto polygons = Polygons(font.glyphs[c + 1], 1000.0);
        // The first glyph is placed with its left edge at x = 0.
        const double shift = glyph->Glyph->X_Min / 1000.0;
        int compared = 0;
        for (int i = 0; i < 4000; i++) {
            const double x = coordinate(random), y = coordinate(random);
            if (Distance_To_Outline(polygons, x + shift, y) < 2e-3) continue;
            compared++;
            const bool expected = Oracle_Inside(polygons, x + shift, y);
            ASSERT_EQ(Inside_Glyph(x + shift, y, glyph->Glyph) == 1, expected) << c << " " << x << " " << y;
            // The union is rotated a little: stay clear of the rim.
            const std::vector<Intersection> hits = All_Hits(text, Ray_Along_Z(x, y));
            ASSERT_EQ(hits.size(), expected ? 2u : 0u) << c << " " << x << " " << y;
            if (expected) {
                EXPECT_NEAR(Sorted({hits[0].Depth, hits[1].Depth})[1], 1.5, 1e-4);
            }
            EXPECT_EQ(Inside_Object(Vector{x, y, 0.25}, text) == 1, expected);
        }
        EXPECT_GT(compared, 3000) << c;

        // Rays in the plane z = 0.25 along +x cross the walls where the
        // polygon's edges cross the line.
        for (int i = 0; i < 200; i++) {
            const double y = coordinate(random);
            int oracle = 0;
            for (const auto& polygon : polygons)
                for (size_t k = 0, j = polygon.size() - 1; k < polygon.size(); j = k++)
                    if ((polygon[k].second > y) != (polygon[j].second > y)) oracle++;
            bool near_vertex = false;
            for (const auto& polygon : polygons)
                for (const auto& p : polygon) near_vertex |= std::fabs(p.second - y) < 2e-3;
            if (near_vertex) continue;
            const std::vector<Intersection> hits =
                All_Hits(text, Make_Ray({-1.0, y, 0.25}, {1.0, 0.0, 0.0}));
            EXPECT_EQ(static_cast<int>(hits.size()), oracle) << c << " y " << y;
            for (const Intersection& hit : hits) {
                Vector normal;
                Object_Normal(normal, hit.Hit_Object, &hit);
                EXPECT_NEAR(VLength(normal), 1.0, 1e-9);
                EXPECT_NEAR(normal.z, 0.0, 1e-4);
            }
        }
    }
}

// The box of a glyph's points, in its own space and placed in the world,
// lets rays that cannot meet the outline skip its walk: against the walk of
// every ray (both boxes made endless), the same hits, bit for bit, and the
// same inside tests, for rays through the boxes' faces, edges and corners
// and just past them, and for points about them, on text turned and
// stretched so that the world boxes are loose.
TEST_F(Text_Test, OutlineBoxesSkipOnlyWhatTheWalkWouldNotFind) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    CSG* text = Text("DejaVuSans.ttf", Wide("Vyr-Lux @8g"), 0.3);
    Transform turn, stretch;
    const Vector angles{20.0, -35.0, 10.0}, factors{3.0, 0.5, 2.0};
    Rotation_Transform(&turn, angles);
    Rotate_Object(text, angles, &turn);
    Scaling_Transform(&stretch, factors);
    Scale_Object(text, factors, &stretch);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double nudges[] = {0.0, 1e-12, -1e-12, 1e-7, -1e-7, 1e-3, -1e-3};
    auto same_hits = [](const std::vector<Intersection>& a, const std::vector<Intersection>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); i++) {
            if (std::memcmp(&a[i].Depth, &b[i].Depth, sizeof(double)) != 0 ||
                std::memcmp(&a[i].Normal, &b[i].Normal, sizeof(Vector)) != 0) {
                return false;
            }
        }
        return true;
    };
    int compared_hits = 0, hits_found = 0;
    for (Object* child = text->Children; child != nullptr; child = child->Sibling) {
        TTF* glyph = static_cast<TTF*>(child);
        GlyphRecord* record = glyph->Glyph;
        if (record->Contour_Count == 0) continue;  // the space
        const double box[2][3] = {{record->Point_Low_X, record->Point_Low_Y, 0.0},
                                  {record->Point_High_X, record->Point_High_Y, 0.3}};
        for (int i = 0; i < 3000; i++) {
            // A point of the box's surface (a face, an edge or a corner, by
            // how many coordinates are pinned), nudged, in glyph space.
            double point[3];
            for (int axis = 0; axis < 3; axis++) {
                point[axis] = box[0][axis] + unit(random) * (box[1][axis] - box[0][axis]);
            }
            for (int pinned = 0, count = 1 + static_cast<int>(random() % 3); pinned < count; pinned++) {
                const int axis = static_cast<int>(random() % 3);
                point[axis] = box[random() % 2][axis] + nudges[random() % 7];
            }
            Vector local{point[0], point[1], point[2]}, world;
            Transform_Point(world, local, glyph->Own_Transform);
            Vector direction{unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5};
            // Some rays run along a face or an axis.
            if (random() % 4 == 0) (random() % 2 ? direction.x : direction.z) = 0.0;
            if (random() % 8 == 0) direction = Vector{0.0, 0.0, 1.0};
            const Ray ray = Make_Ray(VAddScaled(world, -3.0, direction), direction);
            const std::vector<Intersection> boxed = All_Hits(glyph, ray);
            const int boxed_inside = Inside_Object(world, glyph);
            const GlyphRecord saved = *record;
            const TTF saved_glyph = *glyph;
            record->Point_Low_X = record->Point_Low_Y = -1e300;
            record->Point_High_X = record->Point_High_Y = 1e300;
            for (int axis = 0; axis < 3; axis++) {
                glyph->World_Low[axis] = -1e300;
                glyph->World_High[axis] = 1e300;
            }
            const std::vector<Intersection> walked = All_Hits(glyph, ray);
            const int walked_inside = Inside_Object(world, glyph);
            *record = saved;
            *glyph = saved_glyph;
            ASSERT_TRUE(same_hits(boxed, walked)) << record->Character_Code << " ray " << i << ": "
                                                  << boxed.size() << " hits against " << walked.size();
            ASSERT_EQ(boxed_inside, walked_inside) << record->Character_Code << " point " << i;
            compared_hits++;
            hits_found += walked.empty() ? 0 : 1;
        }
    }
    EXPECT_GT(compared_hits, 25000);
    EXPECT_GT(hits_found, 2000);
}

TEST_F(Text_Test, CopiesShareTheGlyphAndTransformOnTheirOwn) {
    Write_File("t.ttf", fb::Build(fb::Test_Font()));
    CSG* text = Text("t.ttf", Wide("A"), 0.5);
    CSG* copy = static_cast<CSG*>(Copy_Object(text));
    texts_.push_back(copy);
    EXPECT_EQ(static_cast<TTF*>(copy->Children)->Glyph, static_cast<TTF*>(text->Children)->Glyph);
    Transform scale;
    Scaling_Transform(&scale, Vector{2, 2, 4});
    Scale_Object(copy, Vector{2, 2, 4}, &scale);
    // The frame of "A" (a box with a square hole) at (0.1, 0.1): hit on the
    // front face, at depth 1 in the original and in the copy made 2 deep.
    std::vector<Intersection> hits = All_Hits(text, Ray_Along_Z(0.1, 0.1));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(std::max(hits[0].Depth, hits[1].Depth), 1.5, 1e-4);
    hits = All_Hits(copy, Ray_Along_Z(0.2, 0.2));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(std::max(hits[0].Depth, hits[1].Depth), 3.0, 1e-4);
    EXPECT_NEAR(Max_Extent(copy).z, 2.0, 1e-4);
    EXPECT_TRUE(All_Hits(copy, Ray_Along_Z(0.6, 0.6)).empty()) << "the hole, scaled";

    TTF* glyph = static_cast<TTF*>(text->Children);
    EXPECT_EQ(Inside_Object(Vector{0.1, 0.1, 0.25}, glyph), 1);
    Invert_Object(glyph);
    EXPECT_EQ(Inside_Object(Vector{0.1, 0.1, 0.25}, glyph), 0);
    EXPECT_EQ(Inside_Object(Vector{0.1, 0.1, 0.75}, glyph), 1);
}

TEST(Solve_Quadratic_In_Range, RootsWithinTheRange) {
    const struct {
        double a, b, c, tmin, tmax;
        std::vector<double> roots;
    } cases[] = {
        {1, -3, 2, 0, 3, {2, 1}},      // (t - 1)(t - 2)
        {1, -3, 2, 0, 1.5, {1}},
        {1, -3, 2, 1, 2, {2, 1}},      // both ends included
        {1, -2, 1, -10, 10, {}},       // a touching root counts as none
        {0, 2, -1, 0, 1, {0.5}},       // linear
        {0, 0, 1, -10, 10, {}},
        {1, 0, 1, -10, 10, {}},
    };
    for (const auto& c : cases) {
        const double coefficients[3] = {c.a, c.b, c.c};
        double roots[2];
        const int n = SolveQuadraticInRange(coefficients, roots, c.tmin, c.tmax);
        ASSERT_EQ(n, static_cast<int>(c.roots.size())) << c.a << " " << c.b << " " << c.c;
        for (int i = 0; i < n; i++) EXPECT_NEAR(roots[i], c.roots[i], 1e-12);
    }
}

// ---- Truncated and mutated files ----

// Whether a fatal text is one of the reader's messages.
bool Is_Reader_Message(const std::string& text) {
    for (const char* message :
         {"Parse Error: Cannot read TrueType font file table tag",
          "Parse Error: Error reading TrueType font file at line ",
          "Parse Error: Cannot read TrueType font file at line ",
          "Parse Error: Invalid TrueType font headers in ", "Parse Error: Error reading TrueType font ",
          "Parse Error: Invalid TrueType font data in "})
        if (text.rfind(message, 0) == 0) return true;
    return text == "(no fatal error)";
}

// Makes a text of the font, then destroys it and empties the cache; the
// fatal text it ended with.
std::string Text_Test::Try_Font(const std::string& font, const std::vector<uint16_t>& string) {
    const std::string fatal = Text_Fatal(font, string);
    for (CSG* text : texts_) Destroy_Object_List(text);
    texts_.clear();
    ReleaseFontCache();
    reports_.Clear();
    return fatal;
}

// Where a mutation lands: anywhere, in the table directory, near the start
// of a table, or inside the tables that are read in full or searched.
size_t Mutation_Position(const std::string& font, std::mt19937& random) {
    std::uniform_int_distribution<size_t> anywhere(0, font.size() - 1);
    static const char* const TABLES[] = {"cmap", "head", "hhea", "maxp", "loca", "hmtx", "kern", "glyf"};
    const char* tag = TABLES[random() % 8];
    const size_t table = Table_Offset(font, tag);
    switch (random() % 4) {
    case 0: return random() % std::min<size_t>(font.size(), 12 + 16 * 24);
    case 1: if (table) return std::min(font.size() - 1, table + random() % 64); break;
    case 2: if (table) return std::min(font.size() - 1, table + random() % 4096); break;
    }
    return anywhere(random);
}

void Text_Test::Mutate_And_Try(const std::string& name, int count, unsigned seed) {
    const std::string original = File_Bytes(name);
    std::FILE* file = std::fopen(name.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::mt19937 random(seed);
    const std::vector<uint16_t> string = {'A', 'V', 'e', 0x00E9, 'B', 0x4E00, ' ', 'C', 0};
    for (int i = 0; i < count; i++) {
        std::vector<size_t> positions;
        for (int k = 1 + static_cast<int>(random() % 4); k > 0; k--) {
            const size_t at = Mutation_Position(original, random);
            positions.push_back(at);
            std::fseek(file, static_cast<long>(at), SEEK_SET);
            std::fputc(static_cast<int>(random() & 0xFF), file);
        }
        std::fflush(file);
        Current_Options.String_Encoding = static_cast<int>(random() % 2);
        const std::string fatal = Try_Font(name, string);
        ASSERT_TRUE(Is_Reader_Message(fatal)) << "mutation " << i << ": " << fatal;
        for (size_t at : positions) {
            std::fseek(file, static_cast<long>(at), SEEK_SET);
            std::fputc(static_cast<unsigned char>(original[at]), file);
        }
    }
    std::fclose(file);
}

TEST_F(Text_Test, EveryTruncationOfABuiltFontEndsInAFontOrAMessage) {
    fb::Font font = fb::Test_Font();
    font.with_kern = true;
    font.kern_pairs = {{1, 3, -80}};
    fb::Glyph composite;
    composite.components = {{3, 0, 0}, {2, 700, 0}};
    font.glyphs.push_back(composite);
    font.maps = {{1, 0, 0, {{'A', 1}, {'V', 4}}}, {3, 1, 4, {{'A', 1}, {'B', 2}, {'C', 3}, {'V', 4}}}};
    const std::string bytes = fb::Build(font);
    for (size_t length = 0; length <= bytes.size(); length++) {
        Write_File("cut.ttf", bytes.substr(0, length));
        const std::string fatal = Try_Font("cut.ttf", Wide("AVBC"));
        ASSERT_TRUE(Is_Reader_Message(fatal)) << length << ": " << fatal;
        if (length == bytes.size()) {
            EXPECT_EQ(fatal, "(no fatal error)");
        }
    }
    Write_File("m.ttf", bytes);
    Mutate_And_Try("m.ttf", vyr_test::Fuzz_Iterations(20000), 7);
}

TEST_F(Text_Test, MutationsOfDejaVuSansEndInAFontOrAMessage) {
    REQUIRE_FONT(DEJAVU, "DejaVuSans.ttf");
    Mutate_And_Try("DejaVuSans.ttf", vyr_test::Fuzz_Iterations(3000), 11);
}

}  // namespace
