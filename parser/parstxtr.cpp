// The colour syntax: Parse_Colour reads the colour items (an expression or
// an rgb/rgbf/rgbt/rgbft value first, then components in any order), and
// Parse_Color_Map the entries of a colour map, merging identical neighbours.
#include "parser/parstxtr.h"

#include <cstring>
#include <vector>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/userio.h"
#include "texture/colour.h"

namespace {

// A colour map holds at most this many entries.
constexpr int MAX_COLOUR_MAP_ENTRIES = 255;

// Clears the bare-reference permit for the duration of a colour syntax.
class No_Bare_References {
public:
    No_Bare_References() : saved_(Bare_Reference_Permitted) { Bare_Reference_Permitted = 0; }
    ~No_Bare_References() { Bare_Reference_Permitted = saved_; }
    No_Bare_References(const No_Bare_References&) = delete;
    No_Bare_References& operator=(const No_Bare_References&) = delete;

private:
    unsigned char saved_;
};

// An expression read with the expected term count, widened to it.
int Parse_Colour_Expression(Vector_5D& value, int expected_terms) {
    for (double& term : value.term) term = 0.0;
    int terms = expected_terms;
    Parse_Expression(value, terms);
    return terms;
}

void Store_Terms(Colour& colour, const Vector_5D& value, int count) {
    for (int i = 0; i < count && i < 5; i++) colour[i] = static_cast<float>(value[i]);
}

// "rgb", "rgbf", "rgbt" or "rgbft" and its value.
void Parse_RGB_Value(Colour& colour, int keyword) {
    int expected = 3;
    const char* name = "rgb";
    switch (keyword) {
        case RGBF_TOKEN: expected = 4; name = "rgbf"; break;
        case RGBT_TOKEN: expected = 4; name = "rgbt"; break;
        case RGBFT_TOKEN: expected = 5; name = "rgbft"; break;
        default: break;
    }
    Vector_5D value;
    int terms = Parse_Colour_Expression(value, expected);
    if (terms > expected) Warning(0, "Suspicious expression after %s.", name);
    Promote_Terms(value, terms, expected);
    Store_Terms(colour, value, terms);
    if (keyword == RGBT_TOKEN) {
        colour.Transmit = colour.Filter;
        colour.Filter = 0.0f;
    }
}

}  // namespace

void Parse_Colour(Colour& colour) {
    No_Bare_References scope;
    colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    Read_Token();
    if (Current_Token.Token_Class != COLOUR_TOKEN) Push_Back_Token();
    for (bool first_item = true;; first_item = false) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        if (token_class == COLOUR_KEYWORD_TOKEN) {
            switch (Current_Token.Exact_Id) {
                case RED_TOKEN: colour.Red = static_cast<float>(Parse_Float()); continue;
                case GREEN_TOKEN: colour.Green = static_cast<float>(Parse_Float()); continue;
                case BLUE_TOKEN: colour.Blue = static_cast<float>(Parse_Float()); continue;
                case FILTER_TOKEN: colour.Filter = static_cast<float>(Parse_Float()); continue;
                case TRANSMIT_TOKEN: colour.Transmit = static_cast<float>(Parse_Float()); continue;
                case ALPHA_TOKEN:
                    Warning(155, "Keyword ALPHA discontinued. Use FILTER instead.");
                    colour.Filter = static_cast<float>(Parse_Float());
                    continue;
                case GRAY_TOKEN: continue;
                case RGB_TOKEN: case RGBF_TOKEN: case RGBT_TOKEN: case RGBFT_TOKEN:
                    if (!first_item) break;
                    Parse_RGB_Value(colour, Current_Token.Exact_Id);
                    continue;
                default: break;
            }
            Push_Back_Token();
            return;
        }
        if (first_item && token_class != COLOUR_TOKEN &&
            (token_class == COLOUR_IDENTIFIER_TOKEN || Is_Expression_Start(token_class))) {
            Push_Back_Token();
            Vector_5D value;
            int terms = Parse_Colour_Expression(value, COLOUR_TERMS);
            Promote_Terms(value, terms, COLOUR_TERMS);
            Store_Terms(colour, value, COLOUR_TERMS);
            continue;
        }
        Push_Back_Token();
        return;
    }
}

Blend_Map* Parse_Color_Map() {
    No_Bare_References scope;
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == COLOUR_MAP_IDENTIFIER_TOKEN) {
        Blend_Map* shared = Copy_Blend_Map(static_cast<Blend_Map*>(Current_Token.Data));
        Expect_Close_Brace();
        return shared;
    }
    Push_Back_Token();
    // Read into a temporary list, so that a fatal error inside leaves nothing behind.
    std::vector<Blend_Map_Entry> entries;
    auto add_entry = [&entries](double value, const Colour& colour) {
        if (static_cast<int>(entries.size()) >= MAX_COLOUR_MAP_ENTRIES) Error("Blend_Map too long.");
        Blend_Map_Entry entry;
        std::memset(&entry, 0, sizeof entry);
        entry.Value = static_cast<float>(value);
        entry.Flag = 1;
        entry.Vals.Colour_Value = colour;
        entries.push_back(entry);
    };
    for (Read_Token(); Current_Token.Token_Class == LEFT_SQUARE_TOKEN; Read_Token()) {
        const double value = Parse_Float();
        Skip_Optional_Comma();
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        Push_Back_Token();
        Colour colour;
        if (Is_Float_Start(token_class)) {
            Vector_5D terms_value;
            const int terms = Parse_Colour_Expression(terms_value, FLOAT_TERMS);
            if (terms == FLOAT_TERMS) {
                // The two-value form: value1, value2, colour1 color colour2.
                Skip_Optional_Comma();
                Parse_Colour(colour);
                add_entry(value, colour);
                Read_Token();
                if (Current_Token.Token_Class != COLOUR_TOKEN) Report_Expected_Token(COLOUR_TOKEN);
                Push_Back_Token();
                Parse_Colour(colour);
                add_entry(terms_value[0], colour);
            } else if (terms == COLOUR_TERMS) {
                colour = Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
                Store_Terms(colour, terms_value, COLOUR_TERMS);
                add_entry(value, colour);
            } else {
                Error("Illegal expression syntax in color_map.");
            }
        } else if (token_class == COLOUR_KEYWORD_TOKEN || token_class == COLOUR_TOKEN ||
                   token_class == COLOUR_IDENTIFIER_TOKEN) {
            Parse_Colour(colour);
            add_entry(value, colour);
        } else {
            Read_Token();
            Report_Expected("color");
        }
        Read_Token();
        if (Current_Token.Token_Class != RIGHT_SQUARE_TOKEN) Report_Expected_Token(RIGHT_SQUARE_TOKEN);
    }
    Push_Back_Token();
    if (entries.empty()) Error("Must have at least one color in color map.");
    // Identical neighbours (value and colour, byte for byte) become one entry.
    std::vector<Blend_Map_Entry> merged;
    for (const Blend_Map_Entry& entry : entries)
        if (merged.empty() || std::memcmp(&merged.back(), &entry, sizeof entry) != 0) merged.push_back(entry);
    Expect_Close_Brace();
    Blend_Map* map = Create_Blend_Map();
    map->Flag = 1;
    map->Map_Type = COLOUR_MAP;
    map->Number_Of_Entries = static_cast<int16_t>(merged.size());
    map->Entries = Create_Blend_Map_Entries(static_cast<int>(merged.size()));
    std::memcpy(map->Entries, merged.data(), merged.size() * sizeof(Blend_Map_Entry));
    return map;
}
