// The texture syntax: colours, blend maps and lists, pigment, normal and
// texture bodies with their layering, tiles, material maps and materials,
// pattern keywords and modifiers, warp blocks and finishes, and the texture
// bodies of scenes below language version 3.00 (pigment, normal and finish
// items written straight into the texture). Every record is
// built through the texture library's constructors and starts from the
// parse-wide Scene_Default_Texture; nothing is kept here between calls;
// Parse_Image reads a picture specification into a new picture record.
#include "parser/parstxtr.h"

#include <cmath>
#include <cstring>

#include "functions/function.h"
#include "imageio/gif.h"
#include "imageio/iff.h"
#include "imageio/jpeg_vyr.h"
#include "imageio/pgm.h"
#include "imageio/picture_rows.h"
#include "imageio/png_vyr.h"
#include "imageio/ppm.h"
#include "imageio/targa.h"
#include "parser/express.h"
#include "parser/parse.h"
#include "parser/parsestr.h"
#include "parser/tokenize.h"
#include "render/render.h"
#include "shell/rendctrl.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "texture/colour.h"
#include "texture/density.h"
#include "texture/image.h"
#include "texture/interior.h"
#include "texture/normal.h"
#include "texture/pattern.h"
#include "texture/pigment.h"
#include "texture/texture.h"
#include "texture/warps.h"

namespace {

constexpr int MAX_BLEND_MAP_ENTRIES = 256;
constexpr float MORTAR_ADJUSTMENT = 0.002f;

// Clears the bare-reference permit for the duration of a map or colour.
class No_Bare_References {
public:
    No_Bare_References() : saved_(Bare_Reference_Permitted) { Bare_Reference_Permitted = 0; }
    ~No_Bare_References() { Bare_Reference_Permitted = saved_; }
    No_Bare_References(const No_Bare_References&) = delete;
    No_Bare_References& operator=(const No_Bare_References&) = delete;

private:
    unsigned char saved_;
};

bool Next_Token_Is(int token_class) {
    Read_Token();
    if (Current_Token.Token_Class == token_class) return true;
    Push_Back_Token();
    return false;
}

void Expect(int token_class) {
    Read_Token();
    if (Current_Token.Token_Class != token_class) Report_Expected_Token(token_class);
}

bool Next_Begins_Expression() {
    Read_Token();
    const bool begins = Is_Expression_Start(Current_Token.Token_Class);
    Push_Back_Token();
    return begins;
}

Colour Black() { return Colour{0.0f, 0.0f, 0.0f, 0.0f, 0.0f}; }

// An expression of the expected size, widened to it when shorter.
int Parse_Sized_Expression(Vector_5D& value, int expected) {
    for (int i = 0; i < 5; i++) value[i] = 0.0;
    int terms = expected;
    Parse_Expression(value, terms);
    const int found = terms;
    Promote_Terms(value, terms, expected);
    return found;
}

}  // namespace

bool Parse_Transform_Item(Transform& t) {
    switch (Current_Token.Token_Class) {
        case TRANSLATE_TOKEN: Translation_Transform(&t, Parse_Vector()); return true;
        case ROTATE_TOKEN: Rotation_Transform(&t, Parse_Vector()); return true;
        case SCALE_TOKEN: Scaling_Transform(&t, Parse_Scale_Vector()); return true;
        case MATRIX_TOKEN: {
            Matrix m;
            Parse_Matrix_Literal(m);
            Transform_From_Matrix(&t, m);
            return true;
        }
        case TRANSFORM_TOKEN: {
            Transform* value = Parse_Transform_Value(nullptr);
            t = *value;
            Free_Transform(value);
            return true;
        }
        default:
            return false;
    }
}

namespace {

Pigment* Copy_Default_Pigment() {
    return Scene_Default_Texture != nullptr && Scene_Default_Texture->Pigment != nullptr
               ? Copy_Pigment(Scene_Default_Texture->Pigment)
               : Create_Pigment();
}

Tnormal* Copy_Default_Normal() {
    return Scene_Default_Texture != nullptr && Scene_Default_Texture->Tnormal != nullptr
               ? Copy_Tnormal(Scene_Default_Texture->Tnormal)
               : Create_Tnormal();
}

Texture* Copy_Default_Texture() {
    return Scene_Default_Texture != nullptr ? Copy_Textures(Scene_Default_Texture) : Create_Texture();
}

// A braced body of the owner's kind into the entry's content.
void Parse_Braced_Entry_Body(Blend_Map_Entry& entry, int owner_kind) {
    Expect_Open_Brace();
    switch (owner_kind) {
        case PIGMENT_OWNER:
            entry.Vals.Pigment = Copy_Default_Pigment();
            Parse_Pigment(&entry.Vals.Pigment);
            break;
        case NORMAL_OWNER:
            entry.Vals.Tnormal = Copy_Default_Normal();
            Parse_Normal(&entry.Vals.Tnormal);
            break;
        case DENSITY_OWNER: Parse_Density(&entry.Vals.Pigment); break;
        default:
            entry.Vals.Texture = Parse_Texture();
            break;
    }
    Expect_Close_Brace();
}

// The entries gathered so far become the map's own array.
Blend_Map* Finish_Map(Blend_Map_Entry* entries, int count, int map_type) {
    Blend_Map* map = Create_Blend_Map();
    map->Users = 1;
    map->Flag = 1;
    map->Map_Type = static_cast<unsigned char>(map_type);
    map->Number_Of_Entries = static_cast<int16_t>(count);
    map->Entries = static_cast<Blend_Map_Entry*>(
        VYR_REALLOC(entries, count * static_cast<int>(sizeof(Blend_Map_Entry)), "blend map entries"));
    return map;
}

// The map array while a map is read: freed with its payloads on a fatal
// error unless handed over.
struct Map_Being_Read {
    Blend_Map_Entry* Entries;
    int Count = 0;
    int Map_Type;
    explicit Map_Being_Read(int map_type) : Map_Type(map_type) {
        Entries = static_cast<Blend_Map_Entry*>(
            VYR_MALLOC(MAX_BLEND_MAP_ENTRIES * static_cast<int>(sizeof(Blend_Map_Entry)), "blend map entries"));
        std::memset(static_cast<void*>(Entries), 0, MAX_BLEND_MAP_ENTRIES * sizeof(Blend_Map_Entry));
    }
    ~Map_Being_Read() {
        if (Entries == nullptr) return;
        // Through a map record, so the payloads are released the library's way.
        Blend_Map* partial = Finish_Map(Entries, Count > 0 ? Count : 1, Map_Type);
        partial->Number_Of_Entries = static_cast<int16_t>(Count);
        Destroy_Blend_Map(partial);
    }
    Blend_Map* Hand_Over() {
        Blend_Map* map = Finish_Map(Entries, Count, Map_Type);
        Entries = nullptr;
        return map;
    }
    Map_Being_Read(const Map_Being_Read&) = delete;
    Map_Being_Read& operator=(const Map_Being_Read&) = delete;
};

Blend_Map* Shared_Map_Identifier(int wanted_type) {
    Blend_Map* map = Copy_Blend_Map(static_cast<Blend_Map*>(Current_Token.Data));
    if (map->Map_Type != wanted_type) {
        Destroy_Blend_Map(map);
        Error("Wrong identifier type");
    }
    Expect_Close_Brace();
    return map;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours and maps

void Parse_Colour(Colour& colour) {
    No_Bare_References scope;
    colour = Black();
    Next_Token_Is(COLOUR_TOKEN);
    bool first = true;
    for (;; first = false) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        if (token_class == COLOUR_KEYWORD_TOKEN) {
            const int id = Current_Token.Exact_Id;
            int expected = 0;
            switch (id) {
                case RGB_TOKEN: expected = 3; break;
                case RGBF_TOKEN: case RGBT_TOKEN: expected = 4; break;
                case RGBFT_TOKEN: expected = 5; break;
                default: break;
            }
            if (expected != 0) {
                if (!first) break;
                Vector_5D value;
                const int found = Parse_Sized_Expression(value, expected);
                if (found > expected) Warning(0, "Suspicious expression after %s.", Token_Text(id));
                const int stored = found > expected ? found : expected;
                for (int i = 0; i < stored; i++) colour[i] = static_cast<float>(value[i]);
                if (id == RGBT_TOKEN) {
                    colour.Transmit = colour.Filter;
                    colour.Filter = 0.0f;
                }
                continue;
            }
            switch (id) {
                case RED_TOKEN: colour.Red = static_cast<float>(Parse_Float()); break;
                case GREEN_TOKEN: colour.Green = static_cast<float>(Parse_Float()); break;
                case BLUE_TOKEN: colour.Blue = static_cast<float>(Parse_Float()); break;
                case FILTER_TOKEN: colour.Filter = static_cast<float>(Parse_Float()); break;
                case TRANSMIT_TOKEN: colour.Transmit = static_cast<float>(Parse_Float()); break;
                case ALPHA_TOKEN:
                    Warning(155, "Keyword ALPHA discontinued. Use FILTER instead.");
                    colour.Filter = static_cast<float>(Parse_Float());
                    break;
                default: break;  // "gray" reads nothing
            }
            continue;
        }
        if (token_class != COLOUR_TOKEN &&
            (Is_Expression_Start(token_class) || token_class == COLOUR_IDENTIFIER_TOKEN)) {
            if (!first) break;
            Push_Back_Token();
            Vector_5D value;
            Parse_Sized_Expression(value, COLOUR_TERMS);
            for (int i = 0; i < COLOUR_TERMS; i++) colour[i] = static_cast<float>(value[i]);
            continue;
        }
        break;
    }
    Push_Back_Token();
}

Blend_Map* Parse_Color_Map() {
    No_Bare_References scope;
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == COLOUR_MAP_IDENTIFIER_TOKEN) return Shared_Map_Identifier(COLOUR_MAP);
    Push_Back_Token();
    Map_Being_Read map(COLOUR_MAP);
    auto add = [&map](float value, const Colour& colour) {
        if (map.Count >= MAX_BLEND_MAP_ENTRIES - 1) Error("Blend_Map too long.");
        Blend_Map_Entry& entry = map.Entries[map.Count++];
        entry.Value = value;
        entry.Flag = 0;
        entry.Vals.Colour_Value = colour;
    };
    while (Next_Token_Is(LEFT_SQUARE_TOKEN)) {
        const float value = static_cast<float>(Parse_Float());
        Skip_Optional_Comma();
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        Push_Back_Token();
        if (Is_Float_Start(token_class)) {
            Vector_5D terms_read;
            for (int i = 0; i < 5; i++) terms_read[i] = 0.0;
            int terms = FLOAT_TERMS;
            Parse_Expression(terms_read, terms);
            if (terms == FLOAT_TERMS) {
                const float value2 = static_cast<float>(terms_read[0]);
                Skip_Optional_Comma();
                Colour first, second;
                Parse_Colour(first);
                Read_Token();
                if (Current_Token.Token_Class != COLOUR_TOKEN) Report_Expected_Token(COLOUR_TOKEN);
                Push_Back_Token();
                Parse_Colour(second);
                add(value, first);
                add(value2, second);
            } else if (terms == COLOUR_TERMS) {
                Colour colour;
                for (int i = 0; i < COLOUR_TERMS; i++) colour[i] = static_cast<float>(terms_read[i]);
                add(value, colour);
            } else {
                Error("Illegal expression syntax in color_map.");
            }
        } else if (token_class == COLOUR_KEYWORD_TOKEN || token_class == COLOUR_TOKEN ||
                   token_class == COLOUR_IDENTIFIER_TOKEN) {
            Colour colour;
            Parse_Colour(colour);
            add(value, colour);
        } else {
            Read_Token();
            Report_Expected("color");
        }
        Expect(RIGHT_SQUARE_TOKEN);
    }
    if (map.Count == 0) Error("Must have at least one color in color map.");
    // Consecutive identical entries are kept once.
    int kept = 1;
    for (int i = 1; i < map.Count; i++) {
        if (std::memcmp(&map.Entries[i], &map.Entries[kept - 1], sizeof(Blend_Map_Entry)) != 0)
            map.Entries[kept++] = map.Entries[i];
    }
    map.Count = kept;
    Expect_Close_Brace();
    return map.Hand_Over();
}

Blend_Map* Parse_Blend_Map(int map_type, int pattern_type) {
    No_Bare_References scope;
    Expect_Open_Brace();
    Read_Token();
    switch (Current_Token.Token_Class) {
        case COLOUR_MAP_IDENTIFIER_TOKEN: case PIGMENT_MAP_IDENTIFIER_TOKEN: case NORMAL_MAP_IDENTIFIER_TOKEN:
        case SLOPE_MAP_IDENTIFIER_TOKEN: case TEXTURE_MAP_IDENTIFIER_TOKEN:
            return Shared_Map_Identifier(map_type);
        default:
            Push_Back_Token();
    }
    Map_Being_Read map(map_type);
    while (Next_Token_Is(LEFT_SQUARE_TOKEN)) {
        if (map.Count >= MAX_BLEND_MAP_ENTRIES)
            Error("Too many entries in map. The maximum is %d entries per map.", MAX_BLEND_MAP_ENTRIES);
        Blend_Map_Entry& entry = map.Entries[map.Count];
        entry.Value = static_cast<float>(pattern_type == AVERAGE_PATTERN ? Optional_Float(1.0) : Parse_Float());
        Skip_Optional_Comma();
        switch (map_type) {
            case PIGMENT_MAP:
                entry.Vals.Pigment = Copy_Default_Pigment();
                map.Count++;
                Parse_Pigment(&entry.Vals.Pigment);
                break;
            case NORMAL_MAP:
                entry.Vals.Tnormal = Copy_Default_Normal();
                map.Count++;
                Parse_Normal(&entry.Vals.Tnormal);
                break;
            case TEXTURE_MAP:
                entry.Vals.Texture = Parse_Texture();
                map.Count++;
                break;
            case DENSITY_MAP:
                map.Count++;
                Parse_Density(&entry.Vals.Pigment);
                break;
            case SLOPE_MAP: {
                const UV_Vector slope = Parse_UV_Vector();
                entry.Vals.Slope_Value = Slope_Pair{slope.u, slope.v};
                map.Count++;
                break;
            }
            default:
                Error("Type not implemented yet.");
        }
        Expect(RIGHT_SQUARE_TOKEN);
    }
    if (map.Count == 0) Error("Must have at least one entry in map.");
    Expect_Close_Brace();
    return map.Hand_Over();
}

Blend_Map* Parse_Pattern_List(int count, const Blend_Map* default_map, int owner_kind) {
    No_Bare_References scope;
    int map_type = owner_kind;
    if (owner_kind == PIGMENT_OWNER) {
        Read_Token();
        if (Current_Token.Token_Class != PIGMENT_TOKEN) map_type = COLOUR_MAP;
        Push_Back_Token();
    }
    const int item_token = map_type == PIGMENT_MAP  ? PIGMENT_TOKEN
                           : map_type == NORMAL_MAP ? NORMAL_TOKEN
                           : map_type == DENSITY_MAP ? DENSITY_TOKEN
                                                     : TEXTURE_TOKEN;
    Map_Being_Read map(map_type);
    while (map.Count < count) {
        Blend_Map_Entry& entry = map.Entries[map.Count];
        entry.Value = static_cast<float>(map.Count);
        if (map_type == COLOUR_MAP) {
            if (!Next_Begins_Expression()) break;
            Parse_Colour(entry.Vals.Colour_Value);
            map.Count++;
        } else {
            if (!Next_Token_Is(item_token)) break;
            map.Count++;
            Parse_Braced_Entry_Body(entry, map_type);
        }
        Skip_Optional_Comma();
    }
    if (map_type == NORMAL_MAP && map.Count == 0) return nullptr;
    for (; map.Count < count; map.Count++) {
        Blend_Map_Entry& entry = map.Entries[map.Count];
        entry.Value = static_cast<float>(map.Count);
        switch (map_type) {
            case COLOUR_MAP:
                entry.Vals.Colour_Value = default_map != nullptr && map.Count < default_map->Number_Of_Entries
                                              ? default_map->Entries[map.Count].Vals.Colour_Value
                                              : Black();
                break;
            case PIGMENT_MAP: entry.Vals.Pigment = Copy_Default_Pigment(); break;
            case NORMAL_MAP: entry.Vals.Tnormal = Copy_Default_Normal(); break;
            case DENSITY_MAP: entry.Vals.Pigment = nullptr; break;
            default: entry.Vals.Texture = Copy_Default_Texture(); break;
        }
    }
    return map.Hand_Over();
}

Blend_Map* Single_Item_Blend_Map(int owner_kind) {
    No_Bare_References scope;
    Map_Being_Read map(owner_kind);
    Blend_Map_Entry& entry = map.Entries[0];
    entry.Value = 0.0f;
    map.Count = 1;
    switch (owner_kind) {
        case PIGMENT_OWNER:
            entry.Vals.Pigment = Copy_Default_Pigment();
            Parse_Pigment(&entry.Vals.Pigment);
            break;
        case NORMAL_OWNER:
            entry.Vals.Tnormal = Copy_Default_Normal();
            Parse_Normal(&entry.Vals.Tnormal);
            break;
        case TEXTURE_OWNER: entry.Vals.Texture = Parse_Texture(); break;
        case DENSITY_OWNER: Parse_Density(&entry.Vals.Pigment); break;
        default: Parse_Colour(entry.Vals.Colour_Value); break;
    }
    return map.Hand_Over();
}

// ---------------------------------------------------------------------------
// Pigments, normals and textures

void Parse_Pigment(Pigment** slot) {
    Read_Token();
    if (Current_Token.Token_Class == PIGMENT_IDENTIFIER_TOKEN) {
        Destroy_Pigment(*slot);
        *slot = nullptr;
        *slot = Copy_Pigment(static_cast<const Pigment*>(Current_Token.Data));
    } else {
        Push_Back_Token();
    }
    Parse_Pattern(*slot, PIGMENT_OWNER);
    if (Outside_Default_Block && (*slot)->Type == NO_PATTERN)
        Warning(155, "Pigment type unspecified or not 1st item.");
}

void Parse_Normal(Tnormal** slot) {
    Read_Token();
    if (Current_Token.Token_Class == NORMAL_IDENTIFIER_TOKEN) {
        Destroy_Tnormal(*slot);
        *slot = nullptr;
        *slot = Copy_Tnormal(static_cast<const Tnormal*>(Current_Token.Data));
    } else {
        Push_Back_Token();
    }
    if (*slot == nullptr) *slot = Copy_Default_Normal();
    Parse_Pattern(*slot, NORMAL_OWNER);
}

namespace {

// Owns a texture list while its body is read, so a fatal error frees it.
struct Texture_Being_Read {
    Texture* Value;
    explicit Texture_Being_Read(Texture* texture) : Value(texture) {}
    ~Texture_Being_Read() { Destroy_Textures(Value); }
    Texture* Hand_Over() {
        Texture* t = Value;
        Value = nullptr;
        return t;
    }
    Texture_Being_Read(const Texture_Being_Read&) = delete;
    Texture_Being_Read& operator=(const Texture_Being_Read&) = delete;
};

// The items of a plain texture; true when one was read.
bool Parse_Plain_Texture_Items(Texture* texture) {
    bool specified = false;
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case PIGMENT_IDENTIFIER_TOKEN:
                Destroy_Pigment(texture->Pigment);
                texture->Pigment = nullptr;
                texture->Pigment = Copy_Pigment(static_cast<const Pigment*>(Current_Token.Data));
                break;
            case NORMAL_IDENTIFIER_TOKEN:
                Destroy_Tnormal(texture->Tnormal);
                texture->Tnormal = nullptr;
                texture->Tnormal = Copy_Tnormal(static_cast<const Tnormal*>(Current_Token.Data));
                break;
            case FINISH_IDENTIFIER_TOKEN:
                VYR_FREE(texture->Finish);
                texture->Finish = nullptr;
                texture->Finish = Copy_Finish(static_cast<const Finish*>(Current_Token.Data));
                break;
            default:
                Push_Back_Token();
                goto items;
        }
        specified = true;
    }
items:
    for (;;) {
        Read_Token();
        Transform t;
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN:
                Expect_Open_Brace();
                if (texture->Pigment == nullptr) texture->Pigment = Copy_Default_Pigment();
                Parse_Pigment(&texture->Pigment);
                Expect_Close_Brace();
                break;
            case NORMAL_TOKEN:
                Expect_Open_Brace();
                Parse_Normal(&texture->Tnormal);
                Expect_Close_Brace();
                break;
            case FINISH_TOKEN:
                if (texture->Finish == nullptr) texture->Finish = Create_Finish();
                Parse_Finish(&texture->Finish);
                break;
            case NO_BUMP_SCALE_TOKEN: texture->Flags |= NO_BUMP_SCALE; break;
            default:
                if (!Parse_Transform_Item(t)) {
                    Push_Back_Token();
                    return specified;
                }
                Transform_Textures(texture, &t);
                break;
        }
        specified = true;
    }
}

}  // namespace

namespace {
Texture* Parse_Old_Texture();
}  // namespace

Texture* Parse_Texture() {
    Parse_Nesting_Guard guard;
    if (Current_Options.Language_Version < 300) return Parse_Old_Texture();
    bool specified = false;
    Read_Token();
    Texture_Being_Read texture(nullptr);
    if (Current_Token.Token_Class == TEXTURE_IDENTIFIER_TOKEN) {
        texture.Value = Copy_Textures(static_cast<Texture*>(Current_Token.Data));
        specified = true;
    } else {
        Push_Back_Token();
        texture.Value = Copy_Default_Texture();
    }
    if (texture.Value->Type == PLAIN_PATTERN) {
        if (Parse_Plain_Texture_Items(texture.Value)) specified = true;
    } else {
        Parse_Texture_Transforms(texture.Value);
    }
    if (specified) return texture.Hand_Over();

    Read_Token();
    if (Current_Token.Token_Class == MATERIAL_MAP_TOKEN || Current_Token.Token_Class == TILES_TOKEN) {
        const bool tiles = Current_Token.Token_Class == TILES_TOKEN;
        Destroy_Textures(texture.Hand_Over());
        texture.Value = tiles ? Parse_Tiles() : Parse_Material_Map();
        Parse_Texture_Transforms(texture.Value);
        return texture.Hand_Over();
    }
    Push_Back_Token();

    Texture* own = texture.Value;
    Destroy_Pigment(own->Pigment);
    Destroy_Tnormal(own->Tnormal);
    if (own->Finish != nullptr) VYR_FREE(own->Finish);
    own->Pigment = nullptr;
    own->Tnormal = nullptr;
    own->Finish = nullptr;
    Parse_Pattern(own, TEXTURE_OWNER);
    if (own->Type > PLAIN_PATTERN) return texture.Hand_Over();
    Destroy_Textures(texture.Hand_Over());
    return Copy_Default_Texture();
}

void Parse_Texture_Transforms(Texture* texture) {
    for (;;) {
        Read_Token();
        Transform t;
        if (Current_Token.Token_Class == NO_BUMP_SCALE_TOKEN) {
            texture->Flags |= NO_BUMP_SCALE;
        } else if (Parse_Transform_Item(t)) {
            Transform_Textures(texture, &t);
        } else {
            Push_Back_Token();
            return;
        }
    }
}

void Layer_Textures(Texture** slot, Texture* new_texture) {
    if (new_texture == nullptr) return;
    if (*slot != nullptr && (*slot)->Type != PLAIN_PATTERN) {
        Destroy_Textures(new_texture);
        Error("Cannot layer over a patterned texture.");
    }
    Texture* last = new_texture;
    while (last->Next != nullptr) last = static_cast<Texture*>(last->Next);
    if (Current_Options.Language_Version <= 310) {
        for (Texture* layer = new_texture; layer != nullptr; layer = static_cast<Texture*>(layer->Next))
            if (layer != last || *slot != nullptr) Fold_Filter_Into_Transmit(layer->Pigment);
    }
    last->Next = *slot;
    *slot = new_texture;
    if (new_texture->Type != PLAIN_PATTERN && new_texture->Next != nullptr)
        Error("Cannot layer a patterned texture over another.");
}

namespace {

// "texture" "{" body "}" items layered into slot; none read leaves it as it is.
void Parse_Layered_Textures(Texture** slot) {
    while (Next_Token_Is(TEXTURE_TOKEN)) {
        Expect_Open_Brace();
        Layer_Textures(slot, Parse_Texture());
        Expect_Close_Brace();
    }
}

Texture* New_Patterned_Texture(int type) {
    Texture* texture = Create_Texture();
    texture->Type = static_cast<unsigned short>(type);
    return texture;
}

}  // namespace

Texture* Parse_Tiles() {
    Expect_Open_Brace();
    Texture_Being_Read texture(New_Patterned_Texture(CHECKER_PATTERN));
    Blend_Map_Entry* entries = Create_Blend_Map_Entries(2);
    entries[0].Value = 0.0f;
    entries[0].Vals.Texture = nullptr;
    entries[1].Value = 1.0f;
    entries[1].Vals.Texture = nullptr;
    Blend_Map* map = Create_Blend_Map();
    map->Users = 1;
    map->Flag = 1;
    map->Map_Type = TEXTURE_MAP;
    map->Number_Of_Entries = 2;
    map->Entries = entries;
    texture.Value->Blend_Map = map;
    Parse_Layered_Textures(&entries[1].Vals.Texture);
    Expect(TILE2_TOKEN);
    Parse_Layered_Textures(&entries[0].Vals.Texture);
    Expect_Close_Brace();
    return texture.Hand_Over();
}

void Parse_Material(Material* material) {
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == MATERIAL_IDENTIFIER_TOKEN) {
        const Material* named = static_cast<const Material*>(Current_Token.Data);
        Layer_Textures(&material->Texture, Copy_Textures(named->Texture));
        Layer_Textures(&material->Interior_Texture, Copy_Textures(named->Interior_Texture));
        Destroy_Interior(material->Interior);
        material->Interior = Copy_Interior(named->Interior);
    } else {
        Push_Back_Token();
    }
    for (;;) {
        Read_Token();
        Transform t;
        switch (Current_Token.Token_Class) {
            case TEXTURE_TOKEN:
                Expect_Open_Brace();
                Layer_Textures(&material->Texture, Parse_Texture());
                Expect_Close_Brace();
                break;
            case INTERIOR_TEXTURE_TOKEN:
                Expect_Open_Brace();
                Layer_Textures(&material->Interior_Texture, Parse_Texture());
                Expect_Close_Brace();
                break;
            case INTERIOR_TOKEN:
                Parse_Interior(&material->Interior);
                break;
            default:
                if (!Parse_Transform_Item(t)) {
                    Push_Back_Token();
                    Expect_Close_Brace();
                    return;
                }
                Transform_Textures(material->Texture, &t);
                Transform_Interior(material->Interior, &t);
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// Patterns

int Outside_Default_Block = 1;

Turbulence_Warp* Find_Or_Add_Turbulence_Warp(Warp** list) {
    Warp* last = *list;
    while (last != nullptr && last->Next != nullptr) last = last->Next;
    if (last != nullptr && last->Kind == CLASSIC_TURB_WARP) return static_cast<Turbulence_Warp*>(last);
    Warp* turbulence = Create_Warp(CLASSIC_TURB_WARP);
    if (last == nullptr) {
        *list = turbulence;
    } else {
        last->Next = turbulence;
        turbulence->Previous = last;
    }
    return static_cast<Turbulence_Warp*>(turbulence);
}

namespace {

// The owner kind of a pattern function's pattern (Parse_Function_Pattern):
// a pigment record without colours, maps or lists.
constexpr int FUNCTION_PATTERN_OWNER = -1;

bool Is_Fractal(int type) { return type >= JULIA_PATTERN && type <= MAGNET2J_PATTERN; }
bool Is_Julia_Or_Mandel(int type) { return type >= JULIA_PATTERN && type <= MANDELX_PATTERN; }
bool Is_Julia(int type) { return type >= JULIA_PATTERN && type <= JULIAX_PATTERN; }

// The patterns whose list fixes their entries: no map may replace it.
bool Has_Fixed_List(int type) {
    switch (type) {
        case BRICK_PATTERN: case CHECKER_PATTERN: case HEXAGON_PATTERN: case PLAIN_PATTERN:
        case OBJECT_PATTERN: case BITMAP_PATTERN:
            return true;
        default:
            return false;
    }
}

int Clamped_Octaves(double value) {
    const int octaves = static_cast<int>(value);
    return octaves < 1 ? 1 : octaves > 10 ? 10 : octaves;
}

// The type-owned data of the old kind is released before a new kind is set:
// a second "crackle" frees the first one's cache.
void Set_Pattern_Type(TPattern* pattern, int type) {
    Warp* warps = pattern->Warps;
    Blend_Map* map = pattern->Blend_Map;
    pattern->Warps = nullptr;
    pattern->Blend_Map = nullptr;
    Destroy_TPat_Fields(pattern);
    std::memset(static_cast<void*>(&pattern->Type_Data), 0, sizeof pattern->Type_Data);
    pattern->Warps = warps;
    pattern->Blend_Map = map;
    pattern->Type = static_cast<unsigned short>(type);
}

void Replace_Map(TPattern* pattern, Blend_Map* map) {
    Destroy_Blend_Map(pattern->Blend_Map);
    pattern->Blend_Map = map;
}

Blend_Map* Default_List_Map(int type) { return Default_Colour_Map(type == OBJECT_PATTERN ? CHECKER_PATTERN : type); }

void Parse_Fractal_Defaults(TPattern* pattern, int exponent) {
    Fractal_Data& f = pattern->Type_Data.Fractal;
    f.Exponent = exponent;
    f.Interior_Type = 0;
    f.Exterior_Type = 1;
    f.Interior_Factor = 1.0;
    f.Exterior_Factor = 1.0;
}

int16_t Int16_Of(double value) { return static_cast<int16_t>(static_cast<int>(value)); }

void Store_Axis_Code(const Vector& direction, int16_t& code) {
    code = 0;
    for (int axis = 0; axis < 3; axis++) {
        if (direction[axis] == 1.0) { code = static_cast<int16_t>(axis + 1); return; }
        if (direction[axis] == -1.0) { code = static_cast<int16_t>(-(axis + 1)); return; }
    }
}

// Low and high values, each an optional float, into low and length.
void Parse_Slope_Range(double& low, double& range, const char* zero_warning) {
    Skip_Optional_Comma();
    const double from = Optional_Float(0.0);
    Skip_Optional_Comma();
    const double to = Optional_Float(0.0);
    low = from;
    range = to - from;
    if (to == from && to != 0.0) {
        low = 0.0;
        range = 0.0;
        Warning(0, "%s", zero_warning);
    }
}

void Parse_Slope(TPattern* pattern) {
    Slope_Data& s = pattern->Type_Data.Slope;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    if (Next_Token_Is(LEFT_CURLY_TOKEN)) {
        s.Slope_Direction = Parse_Vector();
        Parse_Slope_Range(s.Slope_Low, s.Slope_Range, "Zero slope range, ignoring.");
        while (Next_Token_Is(ALTITUDE_TOKEN)) {
            Experimental_Features |= 2;
            s.Altitude_Direction = Parse_Vector();
            Parse_Slope_Range(s.Altitude_Low, s.Altitude_Range, "Zero gradient range, ignoring.");
        }
        Expect(RIGHT_CURLY_TOKEN);
    } else {
        Optional_Vector(s.Slope_Direction);
    }
    const double slope_length = VLength(s.Slope_Direction);
    const double altitude_length = VLength(s.Altitude_Direction);
    if (slope_length != 0.0) s.Slope_Direction = VScale(s.Slope_Direction, 1.0 / slope_length);
    if (altitude_length != 0.0) s.Altitude_Direction = VScale(s.Altitude_Direction, 1.0 / altitude_length);
    const float total = static_cast<float>(slope_length + altitude_length);
    if (total == 0.0f) Error("Zero length for both slope and gradient.");
    s.Slope_Weight = slope_length / total;
    s.Altitude_Weight = 1.0 - s.Slope_Weight;
    Store_Axis_Code(s.Slope_Direction, s.Slope_Axis);
    Store_Axis_Code(s.Altitude_Direction, s.Altitude_Axis);
}

void Parse_Fractal_Exponent(TPattern* pattern) {
    const int exponent = static_cast<int>(Parse_Float());
    const bool julia = Is_Julia(pattern->Type);
    const int base = julia ? JULIA_PATTERN : MANDEL_PATTERN;
    int type = base;
    if (exponent == 3) type = base + 1;
    else if (exponent == 4) type = base + 2;
    else if (exponent >= 5 && exponent <= 33) type = base + 3;
    else if (exponent != 2)
        Warning(0, julia ? "Invalid julia pattern exponent found. Supported exponents are 2 to 33.\nUsing default exponent 2."
                         : "Invalid mandel pattern exponent found. Supported exponents are 2 to 33.\nUsing default exponent 2.");
    pattern->Type = static_cast<unsigned short>(type);
    pattern->Type_Data.Fractal.Exponent = exponent;
}

// Step 1: the pattern keyword; false when the token is none (left unread).
bool Parse_Pattern_Keyword(TPattern* pattern, int owner_kind) {
    Read_Token();
    const int token_class = Current_Token.Token_Class;
    Pattern_Data& data = pattern->Type_Data;
    const bool function_pattern = owner_kind == FUNCTION_PATTERN_OWNER;
    if (function_pattern) {
        switch (token_class) {
            // Kinds that need a colour, a list or a hit: none in a pattern function.
            case COLOUR_KEYWORD_TOKEN: case COLOUR_TOKEN: case COLOUR_IDENTIFIER_TOKEN: case AVERAGE_TOKEN:
            case UV_MAPPING_TOKEN: case IMAGE_MAP_TOKEN: case BUMP_MAP_TOKEN: case SLOPE_TOKEN: case FACETS_TOKEN:
                Push_Back_Token();
                return false;
            default:
                break;
        }
    }
    switch (token_class) {
        case COLOUR_KEYWORD_TOKEN: case COLOUR_TOKEN: case COLOUR_IDENTIFIER_TOKEN:
            if (owner_kind != PIGMENT_OWNER && owner_kind != DENSITY_OWNER)
                Keyword_Only_In_Error("color", "pigment or density");
            Set_Pattern_Type(pattern, PLAIN_PATTERN);
            Push_Back_Token();
            Parse_Colour(static_cast<Pigment*>(pattern)->Colour_Value);
            return true;
        case AGATE_TOKEN:
            Set_Pattern_Type(pattern, AGATE_PATTERN);
            Find_Or_Add_Turbulence_Warp(&pattern->Warps);
            data.Agate_Turbulence = 1.0f;
            return true;
        case GRADIENT_TOKEN: {
            Set_Pattern_Type(pattern, GRADIENT_PATTERN);
            Vector g = Parse_Vector();
            const double length = VLength(g);
            data.Gradient = length != 0.0 ? VScale(g, 1.0 / length) : g;
            return true;
        }
        case MARBLE_TOKEN: case WOOD_TOKEN:
            Set_Pattern_Type(pattern, token_class == MARBLE_TOKEN ? MARBLE_PATTERN : WOOD_PATTERN);
            pattern->Wave_Type = TRIANGLE_WAVE;
            return true;
        case SPIRAL1_TOKEN: case SPIRAL2_TOKEN:
            Set_Pattern_Type(pattern, token_class == SPIRAL1_TOKEN ? SPIRAL1_PATTERN : SPIRAL2_PATTERN);
            data.Arms = Int16_Of(Parse_Float());
            pattern->Wave_Type = TRIANGLE_WAVE;
            return true;
        case QUILTED_TOKEN:
            Set_Pattern_Type(pattern, QUILTED_PATTERN);
            pattern->Frequency = 0.0f;
            data.Quilted.Control0 = 1.0f;
            data.Quilted.Control1 = 1.0f;
            return true;
        case CHECKER_TOKEN: case HEXAGON_TOKEN: case BRICK_TOKEN: case OBJECT_TOKEN: {
            const int type = token_class == CHECKER_TOKEN   ? CHECKER_PATTERN
                             : token_class == HEXAGON_TOKEN ? HEXAGON_PATTERN
                             : token_class == BRICK_TOKEN   ? BRICK_PATTERN
                                                            : OBJECT_PATTERN;
            const bool was_brick = pattern->Type == BRICK_PATTERN;
            if (type != BRICK_PATTERN || !was_brick) Set_Pattern_Type(pattern, type);
            pattern->Frequency = 0.0f;
            if (type == BRICK_PATTERN && !was_brick) {
                data.Brick.Size = Vector{8.0, 3.0, 4.5};
                data.Brick.Mortar = 0.5f - MORTAR_ADJUSTMENT;
            }
            if (type == OBJECT_PATTERN) {
                Expect_Open_Brace();
                data.Object = Parse_Object_Group();
                if (data.Object == nullptr) Error("object or object identifier expected.");
            }
            if (function_pattern) {
                // The pattern value alone: no list; after checker a pattern
                // keyword may still replace the type.
                if (type == OBJECT_PATTERN) Expect_Close_Brace();
                if (type == CHECKER_PATTERN) return Parse_Pattern_Keyword(pattern, owner_kind) || true;
                return true;
            }
            Replace_Map(pattern, nullptr);
            const int count = type == HEXAGON_PATTERN ? 3 : 2;
            pattern->Blend_Map = Parse_Pattern_List(count, Default_List_Map(type), owner_kind);
            if (type == OBJECT_PATTERN) Expect_Close_Brace();
            if (owner_kind == NORMAL_OWNER && type != OBJECT_PATTERN)
                static_cast<Tnormal*>(pattern)->Accuracy = 0.02f;
            return true;
        }
        case FACETS_TOKEN:
            if (owner_kind != NORMAL_OWNER) Keyword_Only_In_Error("facets", "normal");
            Set_Pattern_Type(pattern, FACETS_PATTERN);
            data.Facets.Size = 0.1;
            data.Facets.Use_Coords = 0.0;
            data.Facets.Metric = Vector{2.0, 2.0, 2.0};
            return true;
        case CRACKLE_TOKEN:
            Set_Pattern_Type(pattern, CRACKLE_PATTERN);
            data.Crackle.Form = Vector{-1.0, 1.0, 0.0};
            data.Crackle.Metric = Vector{2.0, 2.0, 2.0};
            data.Crackle.Offset = 0.0;
            data.Crackle.Solid = 0;
            data.Crackle.Cache = static_cast<Vector*>(
                VYR_MALLOC(CRACKLE_CACHE_ENTRIES * static_cast<int>(sizeof(Vector)), "crackle cache"));
            data.Crackle.Cached_Key = CRACKLE_NO_CELL;
            return true;
        case JULIA_TOKEN:
            Set_Pattern_Type(pattern, JULIA_PATTERN);
            data.Fractal.Julia_Parameter = Parse_UV_Vector();
            Skip_Optional_Comma();
            data.Fractal.Iterations = Int16_Of(Parse_Float());
            Parse_Fractal_Defaults(pattern, 2);
            return true;
        case MANDEL_TOKEN:
            Set_Pattern_Type(pattern, MANDEL_PATTERN);
            data.Fractal.Iterations = Int16_Of(Parse_Float());
            Parse_Fractal_Defaults(pattern, 2);
            return true;
        case MAGNET_TOKEN: {
            const int magnet_type = static_cast<int>(Parse_Float());
            Read_Token();
            const bool julia = Current_Token.Token_Class == JULIA_TOKEN;
            if (!julia && Current_Token.Token_Class != MANDEL_TOKEN)
                Error("Invalid magnet pattern found. Valid types are 'mandel' and 'julia'.");
            if (magnet_type != 1 && magnet_type != 2)
                Error(julia ? "Invalid magnet-julia pattern type found. Valid types are 1 and 2."
                            : "Invalid magnet-mandel pattern type found. Valid types are 1 and 2.");
            Set_Pattern_Type(pattern, (magnet_type == 1 ? MAGNET1M_PATTERN : MAGNET2M_PATTERN) + (julia ? 1 : 0));
            if (julia) {
                data.Fractal.Julia_Parameter = Parse_UV_Vector();
                Skip_Optional_Comma();
            }
            data.Fractal.Iterations = Int16_Of(Parse_Float());
            Parse_Fractal_Defaults(pattern, 0);
            return true;
        }
        case IMAGE_MAP_TOKEN: case BUMP_MAP_TOKEN: case IMAGE_PATTERN_TOKEN:
            if (token_class == IMAGE_MAP_TOKEN && owner_kind != PIGMENT_OWNER)
                Keyword_Only_In_Error("image_map", "pigment");
            if (token_class == BUMP_MAP_TOKEN && owner_kind != NORMAL_OWNER)
                Keyword_Only_In_Error("bump_map", "normal");
            Set_Pattern_Type(pattern, token_class == IMAGE_PATTERN_TOKEN ? IMAGE_PATTERN : BITMAP_PATTERN);
            pattern->Frequency = 0.0f;
            if (token_class == IMAGE_MAP_TOKEN) {
                Parse_Image_Map(static_cast<Pigment*>(pattern));
            } else if (token_class == BUMP_MAP_TOKEN) {
                Parse_Bump_Map(static_cast<Tnormal*>(pattern));
            } else {
                Parse_Image_Pattern(pattern);
            }
            return true;
        case DENSITY_FILE_TOKEN:
            Set_Pattern_Type(pattern, DENSITY_FILE_PATTERN);
            data.Density_File = Create_Density_File();
            Expect(DF3_TOKEN);
            data.Density_File->Data->Name = Parse_String_As_C_String(0);
            Read_Density_File(data.Density_File);
            return true;
        case FUNCTION_TOKEN:
            Set_Pattern_Type(pattern, FUNCTION_PATTERN);
            data.Function.Function = Parse_Function_Block();
            return true;
        case PIGMENT_PATTERN_TOKEN: {
            Set_Pattern_Type(pattern, PIGMENT_PATTERN);
            Expect_Open_Brace();
            data.Pigment = Create_Pigment();
            Parse_Pigment(&data.Pigment);
            Post_Pigment(data.Pigment);
            Expect_Close_Brace();
            return Parse_Pattern_Keyword(pattern, owner_kind) || true;
        }
        case UV_MAPPING_TOKEN:
            Set_Pattern_Type(pattern, UV_MAP_PATTERN);
            Replace_Map(pattern, nullptr);
            pattern->Blend_Map = Single_Item_Blend_Map(owner_kind);
            return Parse_Pattern_Keyword(pattern, owner_kind) || true;
        case SLOPE_TOKEN:
            Set_Pattern_Type(pattern, SLOPE_PATTERN);
            Parse_Slope(pattern);
            return Parse_Pattern_Keyword(pattern, owner_kind) || true;
        default:
            break;
    }
    static const struct {
        int token;
        int type;
    } plain_types[] = {
        {WAVES_TOKEN, WAVES_PATTERN},         {RIPPLES_TOKEN, RIPPLES_PATTERN},
        {WRINKLES_TOKEN, WRINKLES_PATTERN},   {BUMPS_TOKEN, BUMPS_PATTERN},
        {DENTS_TOKEN, DENTS_PATTERN},         {BOZO_TOKEN, BOZO_PATTERN},
        {CELLS_TOKEN, CELLS_PATTERN},         {SPOTTED_TOKEN, SPOTTED_PATTERN},
        {GRANITE_TOKEN, GRANITE_PATTERN},     {ONION_TOKEN, ONION_PATTERN},
        {LEOPARD_TOKEN, LEOPARD_PATTERN},     {RADIAL_TOKEN, RADIAL_PATTERN},
        {PLANAR_TOKEN, PLANAR_PATTERN},       {SPHERICAL_TOKEN, SPHERICAL_PATTERN},
        {BOXED_TOKEN, BOXED_PATTERN},         {CYLINDRICAL_TOKEN, CYLINDRICAL_PATTERN},
        {AVERAGE_TOKEN, AVERAGE_PATTERN},
    };
    for (const auto& entry : plain_types) {
        if (entry.token == token_class) {
            Set_Pattern_Type(pattern, entry.type);
            return true;
        }
    }
    Push_Back_Token();
    return false;
}

const char* Owner_Type_Text(int owner_kind) {
    switch (owner_kind) {
        case PIGMENT_OWNER: return "this pigment type";
        case NORMAL_OWNER: return "this normal type";
        case TEXTURE_OWNER: return "this pattern type";
        default: return "this density type";
    }
}

void Map_Keyword(TPattern* pattern, int owner_kind, int map_owner, const char* keyword, const char* statement) {
    if (owner_kind != map_owner) Keyword_Only_In_Error(keyword, statement);
    if (Has_Fixed_List(pattern->Type)) Keyword_Conflict_Error(keyword, Owner_Type_Text(owner_kind));
    Blend_Map* map = Parse_Blend_Map(map_owner, pattern->Type);
    Replace_Map(pattern, map);
}

void Require_Type(bool ok, const char* keyword, const char* other) {
    if (!ok) Keyword_Conflict_Error(keyword, other);
}

void Require_Only_In(bool ok, const char* keyword, const char* statement) {
    if (!ok) Keyword_Only_In_Error(keyword, statement);
}

// Step 3: one modifier already read; false when the token is none.
bool Parse_Pattern_Modifier(TPattern* pattern, int owner_kind) {
    Pattern_Data& data = pattern->Type_Data;
    const int token_class = Current_Token.Token_Class;
    const int type = pattern->Type;
    Transform t;
    if (owner_kind == FUNCTION_PATTERN_OWNER) {
        switch (token_class) {
            // Maps and the colour or normal settings end a pattern function's pattern.
            case COLOUR_MAP_TOKEN: case PIGMENT_MAP_TOKEN: case NORMAL_MAP_TOKEN: case SLOPE_MAP_TOKEN:
            case TEXTURE_MAP_TOKEN: case DENSITY_MAP_TOKEN: case QUICK_COLOUR_TOKEN: case BUMP_SIZE_TOKEN:
            case ACCURACY_TOKEN:
                return false;
            default:
                break;
        }
    }
    switch (token_class) {
        case RAMP_WAVE_TOKEN: pattern->Wave_Type = RAMP_WAVE; return true;
        case SINE_WAVE_TOKEN: pattern->Wave_Type = SINE_WAVE; return true;
        case TRIANGLE_WAVE_TOKEN: pattern->Wave_Type = TRIANGLE_WAVE; return true;
        case SCALLOP_WAVE_TOKEN: pattern->Wave_Type = SCALLOP_WAVE; return true;
        case CUBIC_WAVE_TOKEN: pattern->Wave_Type = CUBIC_WAVE; return true;
        case POLY_WAVE_TOKEN:
            pattern->Wave_Type = POLY_WAVE;
            pattern->Exponent = static_cast<float>(Optional_Float(pattern->Exponent));
            return true;
        case FREQUENCY_TOKEN: pattern->Frequency = static_cast<float>(Parse_Float()); return true;
        case PHASE_TOKEN: pattern->Phase = static_cast<float>(Parse_Float()); return true;
        case TURBULENCE_TOKEN: {
            const Vector turbulence = Parse_Vector();
            Find_Or_Add_Turbulence_Warp(&pattern->Warps)->Turbulence_Vector = turbulence;
            return true;
        }
        case OCTAVES_TOKEN: {
            const int octaves = Clamped_Octaves(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&pattern->Warps)->Octaves = octaves;
            return true;
        }
        case OMEGA_TOKEN: {
            const float omega = static_cast<float>(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&pattern->Warps)->Omega = omega;
            return true;
        }
        case LAMBDA_TOKEN: {
            const float lambda = static_cast<float>(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&pattern->Warps)->Lambda = lambda;
            return true;
        }
        case WARP_TOKEN: Parse_Warp(&pattern->Warps); return true;
        case COLOUR_MAP_TOKEN:
            if (owner_kind != PIGMENT_OWNER && owner_kind != DENSITY_OWNER)
                Keyword_Only_In_Error("color_map", "pigment");
            if (Has_Fixed_List(type) || type == AVERAGE_PATTERN) Error("Cannot use color_map with this pattern type.");
            Replace_Map(pattern, Parse_Color_Map());
            return true;
        case PIGMENT_MAP_TOKEN: Map_Keyword(pattern, owner_kind, PIGMENT_OWNER, "pigment_map", "pigment"); return true;
        case NORMAL_MAP_TOKEN: Map_Keyword(pattern, owner_kind, NORMAL_OWNER, "normal_map", "normal"); return true;
        case TEXTURE_MAP_TOKEN: Map_Keyword(pattern, owner_kind, TEXTURE_OWNER, "texture_map", "texture"); return true;
        case DENSITY_MAP_TOKEN: Map_Keyword(pattern, owner_kind, DENSITY_OWNER, "density_map", "density"); return true;
        case SLOPE_MAP_TOKEN:
            Require_Only_In(owner_kind == NORMAL_OWNER, "slope_map", "normal");
            if (Has_Fixed_List(type) || type == AVERAGE_PATTERN) Keyword_Conflict_Error("slope_map", "this normal type");
            Replace_Map(pattern, Parse_Blend_Map(SLOPE_MAP, type));
            return true;
        case BUMP_SIZE_TOKEN:
            Require_Only_In(owner_kind == NORMAL_OWNER, "bump_size", "normal");
            static_cast<Tnormal*>(pattern)->Amount = static_cast<float>(Parse_Float());
            return true;
        case ACCURACY_TOKEN:
            if (owner_kind != NORMAL_OWNER) Error("accuracy can only be used with normal patterns.");
            static_cast<Tnormal*>(pattern)->Accuracy = static_cast<float>(Parse_Float());
            return true;
        case NO_BUMP_SCALE_TOKEN: pattern->Flags |= NO_BUMP_SCALE; return true;
        case NOISE_GENERATOR_TOKEN: {
            const int generator = static_cast<int>(Parse_Float());
            if (generator < 0 || generator > 3) Error("Value for noise_generator must be 0, 1, 2, or 3.");
            pattern->Flags |= static_cast<unsigned short>(generator << NOISE_GENERATOR_SHIFT);
            return true;
        }
        case QUICK_COLOUR_TOKEN: {
            Require_Only_In(owner_kind == PIGMENT_OWNER, "quick_color", "pigment");
            Colour quick;
            Parse_Colour(quick);
            Pigment* pigment = static_cast<Pigment*>(pattern);
            pigment->Quick_Colour = quick;
            if (Current_Options.Quality_Flags & QUALITY_QUICK_COLOUR) {
                Set_Pattern_Type(pattern, PLAIN_PATTERN);
                pigment->Colour_Value = quick;
            }
            return true;
        }
        case AGATE_TURB_TOKEN:
            Require_Type(type == AGATE_PATTERN, "agate_turb", "non-agate");
            data.Agate_Turbulence = static_cast<float>(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&pattern->Warps);
            return true;
        case BRICK_SIZE_TOKEN:
            Require_Type(type == BRICK_PATTERN, "brick_size", "non-brick");
            data.Brick.Size = Parse_Vector();
            return true;
        case MORTAR_TOKEN:
            Require_Type(type == BRICK_PATTERN, "mortar", "non-brick");
            data.Brick.Mortar = static_cast<float>(Parse_Float()) - MORTAR_ADJUSTMENT;
            return true;
        case CONTROL0_TOKEN: case CONTROL1_TOKEN: {
            Require_Type(type == QUILTED_PATTERN, Token_Text(token_class), "this pattern");
            const float control = static_cast<float>(Parse_Float());
            (token_class == CONTROL0_TOKEN ? data.Quilted.Control0 : data.Quilted.Control1) = control;
            return true;
        }
        case EXPONENT_TOKEN:
            Require_Only_In(Is_Julia_Or_Mandel(type), "exponent", "mandel or julia");
            Parse_Fractal_Exponent(pattern);
            return true;
        case INTERIOR_TOKEN: case EXTERIOR_TOKEN: {
            const bool interior = token_class == INTERIOR_TOKEN;
            Require_Only_In(Is_Fractal(type), interior ? "interior" : "exterior", "mandel, julia or magnet");
            const int kind = static_cast<int>(Parse_Float());
            if (kind < 0 || kind > 6)
                Error(interior ? "Invalid fractal pattern interior type. Valid types are 0 to 6."
                               : "Invalid fractal pattern exterior type. Valid types are 0 to 6.");
            Skip_Optional_Comma();
            const double factor = Parse_Float();
            if (interior) {
                data.Fractal.Interior_Type = static_cast<int16_t>(kind);
                data.Fractal.Interior_Factor = factor;
            } else {
                data.Fractal.Exterior_Type = static_cast<int16_t>(kind);
                data.Fractal.Exterior_Factor = factor;
            }
            return true;
        }
        case INTERPOLATE_TOKEN:
            Require_Type(type == DENSITY_FILE_PATTERN, "interpolate", "non-density_file");
            data.Density_File->Interpolation = static_cast<int>(Parse_Float());
            return true;
        case FORM_TOKEN:
            Require_Only_In(type == CRACKLE_PATTERN, "form", "crackle");
            data.Crackle.Form = Parse_Vector();
            return true;
        case OFFSET_TOKEN:
            Require_Only_In(type == CRACKLE_PATTERN, "offset", "crackle");
            data.Crackle.Offset = Parse_Float();
            return true;
        case SOLID_TOKEN:
            Require_Only_In(type == CRACKLE_PATTERN, "solid", "crackle");
            data.Crackle.Solid = 1;
            return true;
        case METRIC_TOKEN: {
            Require_Only_In(type == FACETS_PATTERN || type == CRACKLE_PATTERN, "metric", "facets or crackle");
            const Vector metric = Parse_Vector();
            (type == FACETS_PATTERN ? data.Facets.Metric : data.Crackle.Metric) = metric;
            return true;
        }
        case COORDS_TOKEN:
            Require_Only_In(type == FACETS_PATTERN, "coords", "facets");
            data.Facets.Use_Coords = Parse_Float();
            return true;
        case SIZE_TOKEN:
            Require_Only_In(type == FACETS_PATTERN, "size", "facets");
            data.Facets.Size = Parse_Float();
            return true;
        default:
            if (!Parse_Transform_Item(t)) return false;
            Transform_TPat(pattern, &t);
            return true;
    }
}

}  // namespace

void Parse_Pattern(TPattern* pattern, int owner_kind) {
    Parse_Nesting_Guard guard;
    Parse_Pattern_Keyword(pattern, owner_kind);
    if (owner_kind == NORMAL_OWNER) {
        Skip_Optional_Comma();
        Tnormal* normal = static_cast<Tnormal*>(pattern);
        normal->Amount = static_cast<float>(Optional_Float(normal->Amount));
    }
    for (;;) {
        Read_Token();
        if (!Parse_Pattern_Modifier(pattern, owner_kind)) break;
    }
    Push_Back_Token();
    if (pattern->Type == AVERAGE_PATTERN && pattern->Blend_Map == nullptr) Error("Average must have map.");
    if (owner_kind == TEXTURE_OWNER && pattern->Type != PLAIN_PATTERN && pattern->Blend_Map == nullptr)
        Error("Patterned texture must have texture_map.");
}

void Parse_Function_Pattern(Pigment* pigment) {
    Parse_Nesting_Guard guard;
    Parse_Pattern_Keyword(pigment, FUNCTION_PATTERN_OWNER);
    for (;;) {
        Read_Token();
        if (!Parse_Pattern_Modifier(pigment, FUNCTION_PATTERN_OWNER)) break;
    }
    Push_Back_Token();
}

// ---------------------------------------------------------------------------
// Warps

void Check_Black_Hole_Repeat(Black_Hole_Warp* warp) {
    if (!warp->Repeat_Flag) return;
    static const char axis_names[3] = {'X', 'Y', 'Z'};
    for (int axis = 0; axis < 3; axis++) {
        double& repeat = warp->Repeat_Vector[axis];
        if (repeat <= 0.0) continue;
        double& centre = warp->Center[axis];
        if (centre < warp->Radius) centre = warp->Radius;
        const double least = centre + warp->Radius + warp->Uncertainty[axis];
        if (repeat < least) {
            repeat = least;
            Warning(0, "Black Hole repeat vector %c too small ; increased to %g", axis_names[axis], least);
        }
        if (repeat < 0.001) {
            repeat = 0.0;
            Warning(0, "Black Hole repeat vector %c is less than %f ; ignored", axis_names[axis], 0.001);
        }
    }
}

namespace {

Vector Normalised(const Vector& v) {
    const double length = VLength(v);
    return length != 0.0 ? VScale(v, 1.0 / length) : v;
}

void Parse_Warp_Items(Warp* warp) {
    for (;;) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        switch (warp->Kind) {
            case REPEAT_WARP: {
                Repeat_Warp* r = static_cast<Repeat_Warp*>(warp);
                if (token_class == OFFSET_TOKEN) { r->Offset = Parse_Vector(); continue; }
                if (token_class == FLIP_TOKEN) {
                    const Vector flip = Parse_Vector();
                    for (int i = 0; i < 3; i++) r->Flip[i] = flip[i] == 0.0 ? 1.0 : -1.0;
                    continue;
                }
                break;
            }
            case BLACK_HOLE_WARP: {
                Black_Hole_Warp* b = static_cast<Black_Hole_Warp*>(warp);
                switch (token_class) {
                    case STRENGTH_TOKEN: b->Strength = Parse_Float(); continue;
                    case FALLOFF_TOKEN: b->Falloff = Parse_Float(); continue;
                    case INVERSE_TOKEN: b->Inverse_Flag = 1; continue;
                    case TYPE_TOKEN: b->Hole_Type = Int16_Of(Parse_Float()); continue;
                    case REPEAT_TOKEN:
                        b->Repeat_Vector = Parse_Vector();
                        b->Repeat_Flag = 1;
                        Check_Black_Hole_Repeat(b);
                        continue;
                    case TURBULENCE_TOKEN:
                        b->Uncertainty = Parse_Vector();
                        b->Uncertainty_Flag = 1;
                        Check_Black_Hole_Repeat(b);
                        continue;
                    default: break;
                }
                break;
            }
            case EXTRA_TURB_WARP: {
                Turbulence_Warp* t = static_cast<Turbulence_Warp*>(warp);
                if (token_class == OCTAVES_TOKEN) { t->Octaves = Clamped_Octaves(Parse_Float()); continue; }
                if (token_class == OMEGA_TOKEN) { t->Omega = static_cast<float>(Parse_Float()); continue; }
                if (token_class == LAMBDA_TOKEN) { t->Lambda = static_cast<float>(Parse_Float()); continue; }
                break;
            }
            case CYLINDRICAL_WARP: case SPHERICAL_WARP: {
                Mapping_Warp* m = static_cast<Mapping_Warp*>(warp);
                if (token_class == ORIENTATION_TOKEN) { m->Orientation = Normalised(Parse_Vector()); continue; }
                if (token_class == DIST_EXP_TOKEN) { m->Dist_Exp = Parse_Float(); continue; }
                break;
            }
            case TOROIDAL_WARP: {
                Toroidal_Warp* m = static_cast<Toroidal_Warp*>(warp);
                if (token_class == ORIENTATION_TOKEN) { m->Orientation = Normalised(Parse_Vector()); continue; }
                if (token_class == DIST_EXP_TOKEN) { m->Dist_Exp = Parse_Float(); continue; }
                if (token_class == MAJOR_RADIUS_TOKEN) { m->Major_Radius = Parse_Float(); continue; }
                break;
            }
            default:
                break;
        }
        Push_Back_Token();
        return;
    }
}

}  // namespace

void Parse_Warp(Warp** list) {
    Expect_Open_Brace();
    Read_Token();
    Warp* warp = nullptr;
    switch (Current_Token.Token_Class) {
        case REPEAT_TOKEN: {
            const Vector v = Parse_Vector();
            int axis = -1, count = 0;
            for (int i = 0; i < 3; i++)
                if (v[i] != 0.0) {
                    axis = i;
                    count++;
                }
            if (count > 1) Error("Can only repeat along 1 axis.");
            if (count == 0) Error("No axis specified in repeat.");
            Repeat_Warp* r = static_cast<Repeat_Warp*>(Create_Warp(REPEAT_WARP));
            r->Axis = axis;
            r->Width = static_cast<float>(v[axis]);
            warp = r;
            break;
        }
        case BLACK_HOLE_TOKEN: {
            const Vector centre = Parse_Vector();
            Skip_Optional_Comma();
            const double radius = Parse_Float();
            Black_Hole_Warp* b = static_cast<Black_Hole_Warp*>(Create_Warp(BLACK_HOLE_WARP));
            b->Center = centre;
            b->Radius = radius;
            b->Radius_Squared = radius * radius;
            b->Inverse_Radius = 1.0 / radius;
            b->Strength = 1.0;
            b->Falloff = 2.0;
            b->Inverse_Flag = 0;
            b->Hole_Type = 0;
            warp = b;
            break;
        }
        case TURBULENCE_TOKEN: {
            const Vector turbulence = Parse_Vector();
            Turbulence_Warp* t = static_cast<Turbulence_Warp*>(Create_Warp(EXTRA_TURB_WARP));
            t->Turbulence_Vector = turbulence;
            warp = t;
            break;
        }
        case CYLINDRICAL_TOKEN: warp = Create_Warp(CYLINDRICAL_WARP); break;
        case SPHERICAL_TOKEN: warp = Create_Warp(SPHERICAL_WARP); break;
        case TOROIDAL_TOKEN: warp = Create_Warp(TOROIDAL_WARP); break;
        case PLANAR_TOKEN: {
            Vector orientation{0.0, 0.0, 0.0};
            const bool given = Optional_Vector(orientation) != 0;
            double distance = 0.0;
            if (given) {
                Skip_Optional_Comma();
                distance = Parse_Float();
            }
            Mapping_Warp* p = static_cast<Mapping_Warp*>(Create_Warp(PLANAR_WARP));
            if (given) {
                p->Orientation = Normalised(orientation);
                p->Dist_Exp = distance;
            }
            warp = p;
            break;
        }
        default:
            Report_Expected("warp type");
    }
    // The warp joins the list at once, so an error inside its items frees it.
    warp->Next = *list;
    if (*list != nullptr) (*list)->Previous = warp;
    *list = warp;
    Parse_Warp_Items(warp);
    Expect_Close_Brace();
}

// ---------------------------------------------------------------------------
// Finishes

namespace {

RGB_Colour RGB_Of(const Colour& c) { return RGB_Colour{c.Red, c.Green, c.Blue}; }

float Reciprocal_Exponent(double exponent) {
    if (exponent == 0.0) Error("Zero reflection exponent.");
    return static_cast<float>(1.0 / exponent);
}

void Parse_Reflection(Finish* finish) {
    Read_Token();
    if (Current_Token.Token_Class != LEFT_CURLY_TOKEN) {
        const bool colour_follows = Is_Expression_Start(Current_Token.Token_Class);
        Push_Back_Token();
        if (!colour_follows) return;
        Colour c;
        Parse_Colour(c);
        finish->Reflection_Min = finish->Reflection_Max = RGB_Of(c);
        finish->Reflection_Type = 0;
        finish->Reflection_Falloff = 1.0f;
        return;
    }
    Push_Back_Token();
    Expect_Open_Brace();
    Colour first, second;
    Parse_Colour(first);
    Skip_Optional_Comma();
    const bool two = Next_Begins_Expression();
    if (two) Parse_Colour(second);
    finish->Reflection_Min = RGB_Of(first);
    finish->Reflection_Max = RGB_Of(two ? second : first);
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case FALLOFF_TOKEN: finish->Reflection_Falloff = static_cast<float>(Parse_Float()); continue;
            case FRESNEL_TOKEN: {
                const int fresnel = static_cast<int>(Optional_Float(1.0));
                if (fresnel != 0 && fresnel != 1) Error("fresnel must be true or false");
                finish->Reflection_Type = fresnel;
                if (fresnel && !two) finish->Reflection_Min = RGB_Colour{0.0f, 0.0f, 0.0f};
                continue;
            }
            case METALLIC_TOKEN: finish->Reflect_Metallic = static_cast<float>(Optional_Float(1.0)); continue;
            case EXPONENT_TOKEN: finish->Reflect_Exp = Reciprocal_Exponent(Parse_Float()); continue;
            default: break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

}  // namespace

void Parse_Finish(Finish** slot) {
    Expect_Open_Brace();
    Read_Token();
    if (Current_Token.Token_Class == FINISH_IDENTIFIER_TOKEN) {
        if (*slot != nullptr) VYR_FREE(*slot);
        *slot = nullptr;
        *slot = Copy_Finish(static_cast<const Finish*>(Current_Token.Data));
    } else {
        Push_Back_Token();
    }
    Finish* finish = *slot;
    for (;;) {
        Read_Token();
        switch (Current_Token.Token_Class) {
            case AMBIENT_TOKEN: {
                Colour c;
                Parse_Colour(c);
                finish->Ambient = RGB_Of(c);
                continue;
            }
            case DIFFUSE_TOKEN: finish->Diffuse = static_cast<float>(Parse_Float()); continue;
            case BRILLIANCE_TOKEN: finish->Brilliance = static_cast<float>(Parse_Float()); continue;
            case SPECULAR_TOKEN: finish->Specular = static_cast<float>(Parse_Float()); continue;
            case PHONG_TOKEN: finish->Phong = static_cast<float>(Parse_Float()); continue;
            case PHONG_SIZE_TOKEN: finish->Phong_Size = static_cast<float>(Parse_Float()); continue;
            case CRAND_TOKEN: finish->Crand = static_cast<float>(Parse_Float()); continue;
            case ROUGHNESS_TOKEN: {
                const double roughness = Parse_Float();
                if (roughness == 0.0) {
                    finish->Roughness = 0.0f;
                    Warning(0, "Zero roughness used.");
                } else {
                    finish->Roughness = static_cast<float>(1.0 / roughness);
                }
                continue;
            }
            case METALLIC_TOKEN: {
                Read_Token();
                const bool value = Is_Float_Start(Current_Token.Token_Class);
                Push_Back_Token();
                finish->Metallic = value ? static_cast<float>(Parse_Float()) : 1.0f;
                continue;
            }
            case REFLECTION_EXPONENT_TOKEN: finish->Reflect_Exp = Reciprocal_Exponent(Parse_Float()); continue;
            case CONSERVE_ENERGY_TOKEN: finish->Conserve_Energy = 1; continue;
            case IRID_TOKEN:
                Expect_Open_Brace();
                finish->Irid = static_cast<float>(Parse_Float());
                for (;;) {
                    Read_Token();
                    if (Current_Token.Token_Class == THICKNESS_TOKEN) {
                        finish->Irid_Film_Thickness = static_cast<float>(Parse_Float());
                    } else if (Current_Token.Token_Class == TURBULENCE_TOKEN) {
                        finish->Irid_Turbulence = static_cast<float>(Parse_Vector().x);
                    } else {
                        Push_Back_Token();
                        break;
                    }
                }
                Expect_Close_Brace();
                continue;
            case REFLECTION_TOKEN: Parse_Reflection(finish); continue;
            case REFRACTION_TOKEN:
                finish->Temp_Refract = static_cast<float>(Parse_Float());
                Compat_Syntax_Warning(0, "Refraction value unnecessary to turn on refraction.\nTo attenuate, the fade_power and fade_distance keywords should be specified in 'interior{...}' statement.");
                continue;
            case CAUSTICS_TOKEN:
                finish->Temp_Caustics = static_cast<float>(Parse_Float());
                Compat_Syntax_Warning(0, "Caustics value should be specified in 'interior{...}' statement.");
                continue;
            case IOR_TOKEN:
                finish->Temp_IOR = static_cast<float>(Parse_Float());
                Compat_Syntax_Warning(0, "Index of refraction value should be specified in 'interior{...}' statement.");
                continue;
            default:
                break;
        }
        break;
    }
    Push_Back_Token();
    Expect_Close_Brace();
}

// ---------------------------------------------------------------------------
// Texture bodies of scenes older than language version 3.00: pigment,
// normal and finish items may stand directly in the texture body.

namespace {

Pigment* Own_Pigment(Texture* texture) {
    if (texture->Pigment == nullptr) texture->Pigment = Copy_Default_Pigment();
    return texture->Pigment;
}

Tnormal* Own_Normal(Texture* texture) {
    if (texture->Tnormal == nullptr) texture->Tnormal = Copy_Default_Normal();
    return texture->Tnormal;
}

Finish* Own_Finish(Texture* texture) {
    if (texture->Finish == nullptr) texture->Finish = Create_Finish();
    return texture->Finish;
}

// The pigment keywords of the old body; false for any other token.
bool Parse_Old_Pigment_Item(Texture* texture) {
    const int token_class = Current_Token.Token_Class;
    switch (token_class) {
        case COLOUR_KEYWORD_TOKEN: case COLOUR_TOKEN: case COLOUR_IDENTIFIER_TOKEN: {
            Settings_Misplaced_Warning(Current_Token.Exact_Id, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Set_Pattern_Type(pigment, PLAIN_PATTERN);
            Push_Back_Token();
            Parse_Colour(pigment->Colour_Value);
            return true;
        }
        case AGATE_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Set_Pattern_Type(pigment, AGATE_PATTERN);
            pigment->Type_Data.Agate_Turbulence = 1.0f;
            Find_Or_Add_Turbulence_Warp(&pigment->Warps);
            return true;
        }
        case GRADIENT_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Set_Pattern_Type(pigment, GRADIENT_PATTERN);
            const Vector g = Parse_Vector();
            const double length = VLength(g);
            pigment->Type_Data.Gradient = length != 0.0 ? VScale(g, 1.0 / length) : g;
            return true;
        }
        case CHECKER_TOKEN: case HEXAGON_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            const int type = token_class == CHECKER_TOKEN ? CHECKER_PATTERN : HEXAGON_PATTERN;
            Set_Pattern_Type(pigment, type);
            pigment->Frequency = 0.0f;
            Replace_Map(pigment, nullptr);
            pigment->Blend_Map = Parse_Pattern_List(type == HEXAGON_PATTERN ? 3 : 2, Default_List_Map(type), PIGMENT_OWNER);
            return true;
        }
        case MANDEL_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Set_Pattern_Type(pigment, MANDEL_PATTERN);
            pigment->Type_Data.Fractal.Iterations = Int16_Of(Parse_Float());
            // The exterior colouring the mandel keyword always had.
            Parse_Fractal_Defaults(pigment, 2);
            return true;
        }
        case IMAGE_MAP_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Set_Pattern_Type(pigment, BITMAP_PATTERN);
            pigment->Frequency = 0.0f;
            Parse_Image_Map(pigment);
            return true;
        }
        case COLOUR_MAP_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            switch (pigment->Type) {
                case CHECKER_PATTERN: case HEXAGON_PATTERN: case PLAIN_PATTERN: case BITMAP_PATTERN:
                    Warning(150, "Cannot use color map with this pigment type.");
                    break;
                default:
                    break;
            }
            Replace_Map(pigment, Parse_Color_Map());
            return true;
        }
        case QUICK_COLOUR_TOKEN: {
            Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
            Pigment* pigment = Own_Pigment(texture);
            Colour quick;
            Parse_Colour(quick);
            if (Current_Options.Quality_Flags & QUALITY_QUICK_COLOUR) pigment->Colour_Value = quick;
            return true;
        }
        case TURBULENCE_TOKEN: {
            const Vector turbulence = Parse_Vector();
            Find_Or_Add_Turbulence_Warp(&Own_Pigment(texture)->Warps)->Turbulence_Vector = turbulence;
            return true;
        }
        case OCTAVES_TOKEN: {
            const int octaves = Clamped_Octaves(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&Own_Pigment(texture)->Warps)->Octaves = octaves;
            return true;
        }
        case OMEGA_TOKEN: {
            const float omega = static_cast<float>(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&Own_Pigment(texture)->Warps)->Omega = omega;
            return true;
        }
        case LAMBDA_TOKEN: {
            const float lambda = static_cast<float>(Parse_Float());
            Find_Or_Add_Turbulence_Warp(&Own_Pigment(texture)->Warps)->Lambda = lambda;
            return true;
        }
        default:
            break;
    }
    static const struct {
        int token;
        int type;
    } noise_types[] = {
        {BOZO_TOKEN, BOZO_PATTERN},       {GRANITE_TOKEN, GRANITE_PATTERN}, {LEOPARD_TOKEN, LEOPARD_PATTERN},
        {MARBLE_TOKEN, MARBLE_PATTERN},   {ONION_TOKEN, ONION_PATTERN},     {SPOTTED_TOKEN, SPOTTED_PATTERN},
        {WOOD_TOKEN, WOOD_PATTERN},
    };
    for (const auto& entry : noise_types) {
        if (entry.token != token_class) continue;
        Settings_Misplaced_Warning(token_class, PIGMENT_TOKEN);
        Set_Pattern_Type(Own_Pigment(texture), entry.type);  // the wave type stays as it is
        return true;
    }
    return false;
}

// The normal keywords of the old body; false for any other token.
bool Parse_Old_Normal_Item(Texture* texture) {
    const int token_class = Current_Token.Token_Class;
    switch (token_class) {
        case BUMP_MAP_TOKEN: {
            Settings_Misplaced_Warning(token_class, NORMAL_TOKEN);
            Tnormal* normal = Own_Normal(texture);
            Set_Pattern_Type(normal, BITMAP_PATTERN);
            normal->Frequency = 0.0f;
            Parse_Bump_Map(normal);
            return true;
        }
        case FREQUENCY_TOKEN: case PHASE_TOKEN: {
            Settings_Misplaced_Warning(token_class, NORMAL_TOKEN);
            Tnormal* normal = Own_Normal(texture);
            const bool frequency = token_class == FREQUENCY_TOKEN;
            (frequency ? normal->Frequency : normal->Phase) = static_cast<float>(Parse_Float());
            if (normal->Type != WAVES_PATTERN && normal->Type != RIPPLES_PATTERN &&
                Current_Options.Language_Version >= 150)
                Warning(150, frequency ? "Cannot use frequency with this normal." : "Cannot use phase with this normal.");
            return true;
        }
        default:
            break;
    }
    static const struct {
        int token;
        int type;
    } bump_types[] = {
        {BUMPS_TOKEN, BUMPS_PATTERN}, {DENTS_TOKEN, DENTS_PATTERN},       {RIPPLES_TOKEN, RIPPLES_PATTERN},
        {WAVES_TOKEN, WAVES_PATTERN}, {WRINKLES_TOKEN, WRINKLES_PATTERN},
    };
    for (const auto& entry : bump_types) {
        if (entry.token != token_class) continue;
        Settings_Misplaced_Warning(token_class, NORMAL_TOKEN);
        Tnormal* normal = Own_Normal(texture);
        Set_Pattern_Type(normal, entry.type);
        normal->Amount = static_cast<float>(Parse_Float());
        return true;
    }
    return false;
}

// The finish and interior keywords of the old body; false for any other token.
bool Parse_Old_Finish_Item(Texture* texture) {
    const int token_class = Current_Token.Token_Class;
    float* field = nullptr;
    switch (token_class) {
        case BRILLIANCE_TOKEN: field = &Own_Finish(texture)->Brilliance; break;
        case CRAND_TOKEN: field = &Own_Finish(texture)->Crand; break;
        case DIFFUSE_TOKEN: field = &Own_Finish(texture)->Diffuse; break;
        case PHONG_TOKEN: field = &Own_Finish(texture)->Phong; break;
        case PHONG_SIZE_TOKEN: field = &Own_Finish(texture)->Phong_Size; break;
        case SPECULAR_TOKEN: field = &Own_Finish(texture)->Specular; break;
        case AMBIENT_TOKEN: case ROUGHNESS_TOKEN: case METALLIC_TOKEN: case REFLECTION_TOKEN:
        case REFRACTION_TOKEN: case IOR_TOKEN:
            break;
        default:
            return false;
    }
    const bool interior = token_class == REFRACTION_TOKEN || token_class == IOR_TOKEN;
    Settings_Misplaced_Warning(token_class, interior ? INTERIOR_TOKEN : FINISH_TOKEN);
    Finish* finish = Own_Finish(texture);
    if (field != nullptr) {
        *field = static_cast<float>(Parse_Float());
        return true;
    }
    switch (token_class) {
        case AMBIENT_TOKEN: {
            const float ambient = static_cast<float>(Parse_Float());
            finish->Ambient = RGB_Colour{ambient, ambient, ambient};
            break;
        }
        case ROUGHNESS_TOKEN: {
            const double roughness = Parse_Float();
            if (roughness == 0.0) {
                finish->Roughness = 0.0f;
                Warning(0, "Zero roughness used.");
            } else {
                finish->Roughness = static_cast<float>(1.0 / roughness);
            }
            break;
        }
        case METALLIC_TOKEN: finish->Metallic = 1.0f; break;
        case REFLECTION_TOKEN: {
            const float reflection = static_cast<float>(Parse_Float());
            finish->Reflection_Min = RGB_Colour{reflection, reflection, reflection};
            finish->Reflection_Max = finish->Reflection_Min;
            finish->Reflection_Falloff = 1.0f;
            break;
        }
        case REFRACTION_TOKEN:
            finish->Temp_Refract = static_cast<float>(Parse_Float());
            Compat_Syntax_Warning(0, "Refraction value unnecessary to turn on refraction.\nTo attenuate, the fade_power and fade_distance keywords should be specified in 'interior{...}' statement.");
            break;
        default:  // ior
            finish->Temp_IOR = static_cast<float>(Parse_Float());
            Compat_Syntax_Warning(0, "Index of refraction value should be specified in 'interior{...}' statement.");
            break;
    }
    return true;
}

// Items of a plain texture until the first other token (left unread); false
// when a texture identifier made the texture patterned.
bool Parse_Old_Texture_Items(Texture_Being_Read& texture) {
    for (;;) {
        Read_Token();
        Texture* own = texture.Value;
        Transform t;
        if (Is_Float_Start(Current_Token.Token_Class)) {
            Push_Back_Token();
            Own_Finish(own)->Crand = static_cast<float>(Parse_Float());
            Warning(150, "Should use crand keyword in finish statement.");
            continue;
        }
        if (Parse_Old_Pigment_Item(own) || Parse_Old_Normal_Item(own) || Parse_Old_Finish_Item(own)) continue;
        switch (Current_Token.Token_Class) {
            case PIGMENT_TOKEN:
                Expect_Open_Brace();
                Own_Pigment(own);
                Parse_Pigment(&own->Pigment);
                Expect_Close_Brace();
                break;
            case NORMAL_TOKEN:
                Expect_Open_Brace();
                Parse_Normal(&own->Tnormal);
                Expect_Close_Brace();
                break;
            case FINISH_TOKEN:
                Own_Finish(own);
                Parse_Finish(&own->Finish);
                break;
            case TEXTURE_IDENTIFIER_TOKEN:
                Warning(0, "Texture identifier overwriting previous values.");
                Destroy_Textures(texture.Hand_Over());
                texture.Value = Copy_Textures(static_cast<Texture*>(Current_Token.Data));
                if (texture.Value->Type != PLAIN_PATTERN) return false;
                break;
            default:
                if (!Parse_Transform_Item(t)) {
                    Push_Back_Token();
                    return true;
                }
                Transform_Textures(own, &t);
                break;
        }
    }
}

}  // namespace

namespace {

Texture* Parse_Old_Texture() {
    Read_Token();
    Texture_Being_Read texture(nullptr);
    switch (Current_Token.Token_Class) {
        case TEXTURE_IDENTIFIER_TOKEN: texture.Value = Copy_Textures(static_cast<Texture*>(Current_Token.Data)); break;
        case TILES_TOKEN: texture.Value = Parse_Tiles(); break;
        case MATERIAL_MAP_TOKEN: texture.Value = Parse_Material_Map(); break;
        default:
            Push_Back_Token();
            texture.Value = Copy_Default_Texture();
            break;
    }
    if (texture.Value->Type == PLAIN_PATTERN) {
        Texture* own = texture.Value;
        for (;;) {
            Read_Token();
            if (Current_Token.Token_Class == PIGMENT_IDENTIFIER_TOKEN) {
                Destroy_Pigment(own->Pigment);
                own->Pigment = nullptr;
                own->Pigment = Copy_Pigment(static_cast<const Pigment*>(Current_Token.Data));
            } else if (Current_Token.Token_Class == NORMAL_IDENTIFIER_TOKEN) {
                Destroy_Tnormal(own->Tnormal);
                own->Tnormal = nullptr;
                own->Tnormal = Copy_Tnormal(static_cast<const Tnormal*>(Current_Token.Data));
            } else if (Current_Token.Token_Class == FINISH_IDENTIFIER_TOKEN) {
                if (own->Finish != nullptr) VYR_FREE(own->Finish);
                own->Finish = nullptr;
                own->Finish = Copy_Finish(static_cast<const Finish*>(Current_Token.Data));
            } else {
                Push_Back_Token();
                break;
            }
        }
        if (Parse_Old_Texture_Items(texture)) {
            const Pigment* pigment = texture.Value->Pigment;
            if (Outside_Default_Block && (pigment == nullptr || pigment->Type == NO_PATTERN) &&
                Current_Options.Language_Version >= 150) {
                Read_Token();
                Report_Expected_Token(PIGMENT_IDENTIFIER_TOKEN);
            }
        }
    }
    Parse_Texture_Transforms(texture.Value);
    return texture.Hand_Over();
}

}  // namespace

// ---------------------------------------------------------------------------
// Picture specifications: a file type keyword with a file name, or a bare
// file name read as the output file type.

namespace {

// The picture type of the output file type letter.
int Default_Image_Type() {
    switch (Current_Options.Output_File_Type) {
        case 's': case 'S': return SYS_FILE;
        case 'c': case 'C': case 't': case 'T': return TGA_FILE;
        case 'n': case 'N': return PNG_FILE;
        case 'p': case 'P': return PPM_FILE;
        case 'j': case 'J': return JPEG_FILE;
        default: Error("Default image type not supported for current output type");
    }
}

int Image_Type_Of_Token(int token_class) {
    switch (token_class) {
        case GIF_TOKEN: return GIF_FILE;
        case POT_TOKEN: return POT_FILE;
        case SYS_TOKEN: return SYS_FILE;
        case IFF_TOKEN: return IFF_FILE;
        case TGA_TOKEN: return TGA_FILE;
        case PGM_TOKEN: return PGM_FILE;
        case PPM_TOKEN: return PPM_FILE;
        case PNG_TOKEN: return PNG_FILE;
        case JPEG_TOKEN: return JPEG_FILE;
        default: return 0;
    }
}

bool Is_String_Start(int token_class) {
    switch (token_class) {
        case STRING_LITERAL_TOKEN: case STR_TOKEN: case VSTR_TOKEN: case CONCAT_TOKEN: case CHR_TOKEN:
        case SUBSTR_TOKEN: case STRUPR_TOKEN: case STRLWR_TOKEN:
            return true;
        default:
            return false;
    }
}

// Function images: a declared function sampled over the unit square.

const Picture_Blocks FUNCTION_IMAGE_BLOCKS = {"function image", "function image", "function image line"};

// Results of a vector function an image can show: red, green, blue,
// filter, transmit.
constexpr int FUNCTION_IMAGE_RESULTS = 5;

// A function result on the 16-bit sample scale; results outside 0 to 1
// (and NaN) are clamped first.
uint16_t Function_Sample(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 1.0) return 65535;
    return static_cast<uint16_t>(value * 65535.0);
}

// The coordinate of sample i of n: 0 to 1 across, 0 for a single sample.
double Sample_Coordinate(int i, int n) { return n > 1 ? static_cast<double>(i) / (n - 1) : 0.0; }

// Evaluates the function at every pixel: u across, v down, 0 as the third
// parameter. A grey picture for a float function; red, green, blue and
// transmit for a vector function of five results.
void Fill_Function_Image(Image* image, const FunctionID* function, int token_id) {
    const CompiledFunction& entry = VM_Get_Function(*function)->Function;
    const bool vector = token_id == VECTOR_FUNCTION_IDENTIFIER_TOKEN;
    if (vector ? entry.Return_Size != FUNCTION_IMAGE_RESULTS : entry.Return_Size != 0)
        Error("Unsupported function type in function image.");
    const unsigned first = vector ? FUNCTION_IMAGE_RESULTS : 0;
    // Every row is made and filled: a picture the machine cannot hold is
    // refused before the first (grey: one sample a pixel, else four).
    mem_check_total(static_cast<long long>(image->Width) * image->Height * (vector ? 4 : 1) *
                        static_cast<long long>(sizeof(uint16_t)),
                    FUNCTION_IMAGE_BLOCKS.row);
    image->Image_Flags |= IMAGE_16BIT;
    if (!vector) {
        image->Image_Flags |= IMAGE_GREY;
        uint16_t** rows = New_Grey16_Table(image, FUNCTION_IMAGE_BLOCKS);
        for (int y = 0; y < image->Height; y++) {
            rows[y] = static_cast<uint16_t*>(New_Picture_Row(image, 2, FUNCTION_IMAGE_BLOCKS));
            for (int x = 0; x < image->Width; x++) {
                Poll_Stop_Request();
                VM_Set_Local(first, Sample_Coordinate(x, image->Width));
                VM_Set_Local(first + 1, Sample_Coordinate(y, image->Height));
                VM_Set_Local(first + 2, 0.0);
                rows[y][x] = Function_Sample(VM_Run_Function(*function));
            }
        }
        return;
    }
    Image16_Line* rows = New_RGB16_Table(image, FUNCTION_IMAGE_BLOCKS);
    for (int y = 0; y < image->Height; y++) {
        Fill_RGB16_Line(&rows[y], image, true, FUNCTION_IMAGE_BLOCKS);
        for (int x = 0; x < image->Width; x++) {
            Poll_Stop_Request();
            VM_Set_Local(first, Sample_Coordinate(x, image->Width));
            VM_Set_Local(first + 1, Sample_Coordinate(y, image->Height));
            VM_Set_Local(first + 2, 0.0);
            VM_Run_Function(*function);
            rows[y].Red[x] = Function_Sample(VM_Get_Local(0));
            rows[y].Green[x] = Function_Sample(VM_Get_Local(1));
            rows[y].Blue[x] = Function_Sample(VM_Get_Local(2));
            rows[y].Transmit[x] = Function_Sample(VM_Get_Local(4));
        }
    }
}

// "function" width, height { function }: the picture the function gives.
void Parse_Function_Image(Image* image) {
    const int width = Int_Of_Whole_Part(Parse_Float() + 0.5);
    Skip_Optional_Comma();
    const int height = Int_Of_Whole_Part(Parse_Float() + 0.5);
    Set_Picture_Size(image, width, height);
    Read_Token();
    if (Current_Token.Token_Class != LEFT_CURLY_TOKEN) Report_Found_Instead("Missing { after", "expression");
    Push_Back_Token();
    int token_id = 0;
    FunctionID* function = Parse_Function_Declaration(&token_id, nullptr, 0);
    try {
        Fill_Function_Image(image, function, token_id);
    } catch (...) {
        Release_Function_ID(function);
        throw;
    }
    Release_Function_ID(function);
}

}  // namespace

void Read_Picture_File(Image* image, const char* name) {
    switch (image->File_Type) {
        case GIF_FILE: Read_GIF_Image(image, name); break;
        case POT_FILE:
            Read_GIF_Image(image, name);
            image->Width /= 2;
            break;
        case SYS_FILE: case TGA_FILE: Read_Targa_Image(image, name); break;
        case IFF_FILE: Read_IFF_Image(image, name); break;
        case PGM_FILE: Read_PGM_Image(image, name); break;
        case PPM_FILE: Read_PPM_Image(image, name); break;
        case PNG_FILE: Read_PNG_Image(image, name); break;
        case JPEG_FILE: Read_JPEG_Image(image, name); break;
    }
}

Image* Parse_Image(int legal) {
    Image* image = Create_Image();
    char* name = nullptr;
    try {
        image->Image_Flags = static_cast<uint32_t>(legal);
        if (legal & IMAGE_OLD_ORIENTATION_ALLOWED) {
            for (;;) {
                Read_Token();
                const int token = Current_Token.Token_Class;
                Push_Back_Token();
                if (!Is_Expression_Start(token) || token == COLOUR_KEYWORD_TOKEN || token == COLOUR_TOKEN ||
                    token == COLOUR_IDENTIFIER_TOKEN)
                    break;
                Parse_Vector();
                Warning(150, "Old style orientation vector or map type not supported. Ignoring value.");
            }
        }
        Read_Token();
        if (const int type = Image_Type_Of_Token(Current_Token.Token_Class)) {
            image->File_Type = type;
        } else if (Is_String_Start(Current_Token.Token_Class)) {
            Push_Back_Token();
            image->File_Type = Default_Image_Type();
        } else if (Current_Token.Token_Class == FUNCTION_TOKEN) {
            image->File_Type = TGA_FILE;
            Picture_Guard guard(image);
            Parse_Function_Image(image);
            guard.Keep();
            if (!(image->File_Type & legal)) Error("File type not supported here.");
            return image;
        } else {
            Report_Expected("map file spec");
        }
        // Refused before the file is opened: reading it would change nothing.
        if (!(image->File_Type & legal)) Error("File type not supported here.");
        name = Parse_String_As_C_String(0);
        Read_Picture_File(image, name);
        VYR_FREE(name);
        name = nullptr;
    } catch (...) {
        if (name != nullptr) VYR_FREE(name);
        Destroy_Image(image);
        throw;
    }
    return image;
}

// ---------------------------------------------------------------------------
// Image bodies

namespace {

enum Image_Body { IMAGE_MAP_BODY, BUMP_MAP_BODY, IMAGE_PATTERN_BODY, MATERIAL_MAP_BODY };

// A scene value on the 0 to 1 scale as a colour-register channel (0 to 255),
// held inside the register's 16-bit range.
uint16_t Register_Channel(double value) {
    const double scaled = value * 255.0;
    if (!(scaled > 0.0)) return 0;
    return scaled >= 65535.0 ? 65535 : static_cast<uint16_t>(scaled);
}

// "filter" or "transmit" in an image map: "all" F, or a register n and F.
void Parse_Image_Map_Channel(Pigment* pigment, Image* image, bool filter) {
    const char* keyword = filter ? "filter" : "transmit";
    pigment->Flags |= HAS_FILTER;
    Read_Token();
    if (Current_Token.Token_Class == ALL_TOKEN) {
        const double value = Parse_Float();
        (filter ? image->All_Filter : image->All_Transmit) = value;
        for (int i = 0; i < image->Colour_Map_Size; i++)
            (filter ? image->Colour_Map[i].Filter : image->Colour_Map[i].Transmit) = Register_Channel(value);
        return;
    }
    Push_Back_Token();
    const int reg = Int_Of_Whole_Part(Parse_Float() + 0.01);
    if (image->Colour_Map == nullptr) Keyword_Conflict_Error(keyword, "non color-mapped image");
    if (reg < 0 || reg >= image->Colour_Map_Size)
        Error(filter ? "FILTER color register value out of range." : "TRANSMIT color register value out of range.");
    Skip_Optional_Comma();
    const uint16_t value = Register_Channel(Parse_Float());
    (filter ? image->Colour_Map[reg].Filter : image->Colour_Map[reg].Transmit) = value;
}

// The options after the picture, in any order, up to the closing "}".
// Only an image map reads filter and transmit; only a bump map its size.
void Parse_Image_Options(Image* image, Image_Body body, TPattern* pattern) {
    for (;;) {
        Read_Token();
        const int token_class = Current_Token.Token_Class;
        if (token_class == COLOUR_KEYWORD_TOKEN && body == IMAGE_MAP_BODY) {
            const int id = Current_Token.Exact_Id;
            if (id != FILTER_TOKEN && id != TRANSMIT_TOKEN) Report_Expected("filter or transmit");
            Parse_Image_Map_Channel(static_cast<Pigment*>(pattern), image, id == FILTER_TOKEN);
            continue;
        }
        const bool picture_body = body != MATERIAL_MAP_BODY;
        switch (token_class) {
            case MAP_TYPE_TOKEN: image->Map_Type = Int_Of_Whole_Part(Parse_Float()); continue;
            case INTERPOLATE_TOKEN: image->Interpolation_Type = Int_Of_Whole_Part(Parse_Float()); continue;
            case ONCE_TOKEN: image->Once_Flag = 1; continue;
            case OFFSET_TOKEN: {
                const UV_Vector offset = Parse_UV_Vector();
                image->Offset_U = -offset.u * image->Width;
                image->Offset_V = -offset.v * image->Height;
                continue;
            }
            case REPEAT_TOKEN: {
                const UV_Vector repeat = Parse_UV_Vector();
                if (!(repeat.u > 0.0) || !(repeat.v > 0.0)) Error("Zero or Negative Image Repeat Vector.");
                image->Repeat_Width = static_cast<float>(image->Width * repeat.u);
                image->Repeat_Height = static_cast<float>(image->Height * repeat.v);
                continue;
            }
            case USE_COLOUR_TOKEN:
                if (!picture_body) break;
                image->Use = 1;
                continue;
            case USE_INDEX_TOKEN:
                if (!picture_body) break;
                image->Use = 0;
                continue;
            case USE_ALPHA_TOKEN:
                if (body != IMAGE_PATTERN_BODY) break;
                image->Use = 2;
                continue;
            case BUMP_SIZE_TOKEN:
                if (body != BUMP_MAP_BODY) break;
                static_cast<Tnormal*>(pattern)->Amount = static_cast<float>(Parse_Float());
                continue;
            default:
                break;
        }
        Push_Back_Token();
        return;
    }
}

// "{" picture options "}" into the pattern, whose type is already set.
void Parse_Image_Body(TPattern* pattern, Image_Body body) {
    Expect_Open_Brace();
    Image* image = Parse_Image(IMAGE_BODY_TYPES);
    pattern->Type_Data.Image = image;  // the pattern owns it from here, errors included
    image->Use = 1;
    Parse_Image_Options(image, body, pattern);
    Expect_Close_Brace();
}

}  // namespace

void Parse_Image_Map(Pigment* pigment) { Parse_Image_Body(pigment, IMAGE_MAP_BODY); }
void Parse_Bump_Map(Tnormal* tnormal) { Parse_Image_Body(tnormal, BUMP_MAP_BODY); }
void Parse_Image_Pattern(TPattern* pattern) { Parse_Image_Body(pattern, IMAGE_PATTERN_BODY); }

// A picture whose palette indexes (or red levels) choose among the textures
// that follow it, chained through their material links in the order written.
Texture* Parse_Material_Map() {
    Expect_Open_Brace();
    Texture_Being_Read texture(New_Patterned_Texture(BITMAP_PATTERN));
    Image* image = Parse_Image(IMAGE_BODY_TYPES);
    texture.Value->Type_Data.Image = image;
    image->Use = 0;
    Parse_Image_Options(image, MATERIAL_MAP_BODY, texture.Value);
    if (!Next_Token_Is(TEXTURE_TOKEN)) Report_Expected_Token(TEXTURE_TOKEN);
    Texture* last = nullptr;
    do {
        Expect_Open_Brace();
        Texture* material = Parse_Texture();
        if (last == nullptr) {
            texture.Value->Materials = material;
        } else {
            last->Next_Material = material;
        }
        last = material;
        texture.Value->Material_Count++;
        Expect_Close_Brace();
    } while (Next_Token_Is(TEXTURE_TOKEN));
    Expect_Close_Brace();
    return texture.Hand_Over();
}
