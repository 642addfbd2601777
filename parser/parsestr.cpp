// Strings of the scene language: literals converted under the character set
// option with their escapes resolved, the string expression with its
// functions, the UCS2 string operations the expressions use, and the 8-bit
// text that file names and messages need. Owns no state of its own.
#include "parser/parsestr.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "parser/express.h"
#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/render_options.h"
#include "shell/userio.h"

namespace {

constexpr int NON_ASCII_SPACE_VERSION = 350;
constexpr UCS2 REPLACEMENT_CHARACTER = 0xFFFD;
constexpr int MAX_CHARACTER_CODE = 65535;
constexpr int MIN_VSTR_COUNT = 2;
// A vstr count outside 2 to 5 is pulled to the nearer end; five is also the number of terms a
// Vector_5D holds, so the loop in Parse_Vstr stays within it.
constexpr int MAX_VSTR_COUNT = 5;

enum String_Character_Set { CHARSET_ASCII = 0, CHARSET_UTF8 = 1, CHARSET_SYS = 2 };

// A block of count elements of the given size; sizes beyond the allocator's
// range are its out-of-memory error.
template <typename T>
T* New_Block(long long count, const char* description) {
    // The product is formed in 64 bits, so a count near INT_MAX is caught by the test below
    // instead of wrapping into a small int size for the allocator.
    const long long bytes = count * static_cast<long long>(sizeof(T));
    if (bytes > INT_MAX) Out_Of_Memory_Error(description, static_cast<long>(bytes));
    return static_cast<T*>(VYR_MALLOC(static_cast<int>(bytes), description));
}

bool Is_Hex_Digit(UCS2 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes a character that Is_Hex_Digit accepted. The tests rely on digits, capitals and small
// letters following each other in that order in the character codes: 'b' passes both tests and
// gives 98 - 97 + 10 = 11.
int Hex_Value(UCS2 c) {
    if (c <= '9') return c - '0';
    if (c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

// The characters of the literal's bytes under the character set, before
// escapes (allocation "Character Array").
UCS2* Characters_Of_Text(const char* text, int length, int* count) {
    switch (Current_Options.String_Encoding) {
        case CHARSET_UTF8:
            return UTF8_To_UCS2(reinterpret_cast<const unsigned char*>(text), length, count);
        case CHARSET_SYS:
            Error("Cannot convert system specific text format to Unicode.");
        case CHARSET_ASCII: {
            UCS2* characters = New_Block<UCS2>(length, "Character Array");
            const bool replace = Current_Options.Language_Version >= NON_ASCII_SPACE_VERSION;
            for (int i = 0; i < length; i++) {
                const unsigned char byte = static_cast<unsigned char>(text[i]);
                // Before language version 3.50 a byte above 127 is kept as the character with the
                // same number, so older scenes keep their codes 128 to 255. From 3.50 on each such
                // byte turns into a space and is reported separately.
                if (byte > 127 && replace) {
                    characters[i] = ' ';
                    Possible_Error("Non-ASCII character has been replaced by space character.");
                } else {
                    characters[i] = byte;
                }
            }
            *count = length;
            return characters;
        }
        default:
            Error("Unsupported text encoding format.");
    }
}

// The character a backslash and the escape letter stand for.
UCS2 Escaped_Character(UCS2 letter) {
    switch (letter) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        case 'a': return 7;
        case 'b': return 8;
        case 'f': return 12;
        case 'v': return 11;
        case '\'': return '\'';
        case '\\': return '\\';
        default: Error("Illegal escape sequence in string.");
    }
}

// Copies count characters into result, resolving escapes unless raw; the
// length written.
int Resolve_Escapes(const UCS2* characters, int count, int raw, UCS2* result) {
    int written = 0;
    for (int i = 0; i < count;) {
        const UCS2 c = characters[i++];
        // The index has already moved past c, so i == count means that a backslash was the last
        // character. It is kept as it is, since no letter follows to make it an escape.
        if (raw || c != '\\' || i == count) {
            result[written++] = c;
            continue;
        }
        const UCS2 letter = characters[i++];
        if (letter != 'u') {
            result[written++] = Escaped_Character(letter);
            continue;
        }
        if (count - i < 4) Error("Unexpected end of escape sequence in text string.");
        int value = 0;
        for (int k = 0; k < 4 && Is_Hex_Digit(characters[i + k]); k++) value = value * 16 + Hex_Value(characters[i + k]);
        i += 4;
        result[written++] = static_cast<UCS2>(value);
    }
    result[written] = 0;
    return written;
}

// A new empty string with room for length characters and the 0.
UCS2* New_String(int length, const char* description) {
    UCS2* text = New_Block<UCS2>(static_cast<long long>(length) + 1, description);
    // Just the first character is set, which makes the string a valid empty one. A caller that
    // writes more must also write the closing 0.
    text[0] = 0;
    return text;
}

int Parse_Int() { return Int_Of_Whole_Part(Parse_Float()); }

// The bytes of a string of the length with its 0; a fatal out-of-memory
// error when they would not fit the allocator's range.
int Check_String_Size(long long length) {
    // With two bytes per character, the longest string that passes has 1073741822 characters. The
    // 64-bit parameter lets callers pass sums of two lengths without overflow.
    const long long bytes = (length + 1) * static_cast<long long>(sizeof(UCS2));
    if (bytes > INT_MAX) Out_Of_Memory_Error("UCS2 String", static_cast<long>(bytes));
    return static_cast<int>(bytes);
}

// The value printed as "%f" with the width (negative: zero-filled) and the
// precision (negative: the default); new 8-bit text sized to fit.
char* Format_Number(double value, int width, int precision) {
    // The format is built in pieces: width -8 gives "08", precision 3 gives ".3", so the format is
    // "%08.3f" and 3.14159 prints as "0003.142". Width 0 adds no field, and a negative precision
    // leaves out the decimals part.
    char field[24] = "";
    if (width > 0)
        std::snprintf(field, sizeof field, "%d", width);
    else if (width < 0)
        std::snprintf(field, sizeof field, "0%lld", -static_cast<long long>(width));
    char decimals[24] = "";
    if (precision >= 0) std::snprintf(decimals, sizeof decimals, ".%d", precision);
    char format[56];
    std::snprintf(format, sizeof format, "%%%s%sf", field, decimals);
    // A text too long to become a string is refused before it is made; the
    // field width and the digits asked for are its shortest length.
    const long long shortest = std::max(std::llabs(width), precision + 2LL);
    Check_String_Size(shortest);
    // The first call just measures the text, so the block can be sized exactly before the second
    // call writes it.
    const int length = std::snprintf(nullptr, 0, format, value);
    // A negative result means that the length could not be given as an int. INT_MAX stands in for
    // it, which is too large for a string, so the parse ends here and no negative size reaches the
    // allocation.
    Check_String_Size(length < 0 ? static_cast<long long>(INT_MAX) : length);
    char* text = New_Block<char>(static_cast<long long>(length) + 1, "temporary string");
    std::snprintf(text, static_cast<size_t>(length) + 1, format, value);
    return text;
}

UCS2* Format_Number_String(double value, int width, int precision, int raw) {
    // The holder frees the 8-bit text once the string is made from it. A printed number contains
    // no backslash, so raw makes no difference to the result.
    String_Holder<char> text(Format_Number(value, width, precision));
    return Convert_String_Literal(text.Get(), raw);
}

// Appends the tail to the held string.
void Append_To(String_Holder<UCS2>& held, const UCS2* tail) { held.Adopt(UCS2_Append(held.Get(), tail)); }

// "str" ( float, width, precision )
UCS2* Parse_Str(int raw) {
    Expect_Token(LEFT_PAREN_TOKEN);
    const double value = Parse_Float();
    Skip_Optional_Comma();
    const int width = Parse_Int();
    Skip_Optional_Comma();
    const int precision = Parse_Int();
    Expect_Token(RIGHT_PAREN_TOKEN);
    return Format_Number_String(value, width, precision, raw);
}

// "vstr" ( count, vector, separator, width, precision )
UCS2* Parse_Vstr(int raw) {
    Expect_Token(LEFT_PAREN_TOKEN);
    int count = Parse_Int();
    if (count < MIN_VSTR_COUNT) count = MIN_VSTR_COUNT;
    if (count > MAX_VSTR_COUNT) count = MAX_VSTR_COUNT;
    Skip_Optional_Comma();
    // The terms start at zero, so any component the vector expression leaves unset prints as 0.
    Vector_5D terms{};
    Parse_Any_Vector(terms, false, nullptr);
    Skip_Optional_Comma();
    // Held, because the width and precision are still to be parsed and a fatal error there must
    // not leak the separator.
    String_Holder<UCS2> separator(Parse_String_Expression(raw));
    Skip_Optional_Comma();
    const int width = Parse_Int();
    Skip_Optional_Comma();
    const int precision = Parse_Int();
    Expect_Token(RIGHT_PAREN_TOKEN);
    String_Holder<UCS2> result(New_String(0, "UCS2 String"));
    for (int i = 0; i < count; i++) {
        // The separator goes between terms and not before the first: count 3, <1,2,3>, ",", width
        // 0 and precision 1 give "1.0,2.0,3.0".
        if (i > 0) Append_To(result, separator.Get());
        String_Holder<UCS2> term(Format_Number_String(terms[i], width, precision, raw));
        Append_To(result, term.Get());
    }
    return result.Release();
}

// "concat" ( string, string, ... )
UCS2* Parse_Concat(int raw) {
    Expect_Token(LEFT_PAREN_TOKEN);
    // The first string is read outside the loop, so "concat()" with no argument is a fatal error.
    String_Holder<UCS2> result(Parse_String_Expression(raw));
    for (;;) {
        Read_Token();
        if (Current_Token.Token_Class == RIGHT_PAREN_TOKEN) break;
        // Commas are simply skipped, so strings may also follow each other without one.
        if (Current_Token.Token_Class == COMMA_TOKEN) continue;
        // The token already read starts the next string, and Parse_String_Expression reads its own
        // first token, so it has to be given back.
        Push_Back_Token();
        String_Holder<UCS2> next(Parse_String_Expression(raw));
        Append_To(result, next.Get());
    }
    return result.Release();
}

// "chr" ( code )
UCS2* Parse_Chr() {
    Expect_Token(LEFT_PAREN_TOKEN);
    const int code = Parse_Int();
    Expect_Token(RIGHT_PAREN_TOKEN);
    // The range is checked before the cast, which would otherwise wrap 65536 to 0. Code 0 is
    // accepted and gives a string that reads as empty.
    if (code < 0 || code > MAX_CHARACTER_CODE) Error("Value %d cannot be used in chr(...).", code);
    UCS2* text = New_String(1, "temporary string");
    text[0] = static_cast<UCS2>(code);
    text[1] = 0;
    return text;
}

// "substr" ( string, start, length ): start counts from 1.
UCS2* Parse_Substr(int raw) {
    Expect_Token(LEFT_PAREN_TOKEN);
    String_Holder<UCS2> whole(Parse_String_Expression(raw));
    Skip_Optional_Comma();
    const int start = Parse_Int();
    Skip_Optional_Comma();
    const int length = Parse_Int();
    Expect_Token(RIGHT_PAREN_TOKEN);
    // The position of the last character wanted, counted from 1 and computed in 64 bits so that
    // two large arguments cannot overflow. For start 2 and length 3 it is 4, which fits "ABCDE"
    // and yields "BCD".
    const long long last = static_cast<long long>(start) + length - 1;
    // Start 0 is accepted with length 0 alone. An empty piece may also start just behind the end:
    // start 6 and length 0 on a five-character string make last 5, which passes.
    if (start < 0 || length < 0 || last > UCS2_Length(whole.Get()) || (start == 0 && length > 0))
        Error("Illegal parameters in substr.");
    UCS2* text = New_String(length, "temporary string");
    // With length 0 the new string is already empty. Skipping the copy also avoids forming an
    // address in front of the string when start is 0.
    if (length > 0) UCS2_Copy_Limited(text, whole.Get() + start - 1, length);
    return text;
}

// "strupr" ( string ) and "strlwr" ( string )
UCS2* Parse_Case_Change(int raw, bool upper) {
    Expect_Token(LEFT_PAREN_TOKEN);
    // The expression gives a new string even for an identifier, so changing it in place leaves the
    // declared value untouched.
    String_Holder<UCS2> text(Parse_String_Expression(raw));
    Expect_Token(RIGHT_PAREN_TOKEN);
    if (upper)
        UCS2_Upper_In_Place(text.Get());
    else
        UCS2_Lower_In_Place(text.Get());
    return text.Release();
}

// Changes the letters from..to by the offset; warns once about non-ASCII.
void Change_Case(UCS2* text, UCS2 from, UCS2 to, int offset, const char* warning) {
    bool non_ascii = false;
    for (; *text != 0; text++) {
        // The offset is the distance between the two alphabets, -32 for upper case: 'a' is 97 and
        // becomes 65, 'A'.
        if (*text >= from && *text <= to) *text = static_cast<UCS2>(*text + offset);
        if (*text >= 128) non_ascii = true;
    }
    if (non_ascii) Warning(0, "%s", warning);
}

}  // namespace

UCS2* Convert_String_Literal(const char* text, int raw) {
    const size_t length = std::strlen(text);
    // Empty text is answered here because UTF8_To_UCS2 returns null for it, and the steps below
    // need an array.
    if (length == 0) return New_String(0, "UCS2 String");
    // Must come before the length is narrowed to int in the next step. No character set yields
    // more characters than bytes, so this check covers the sizes computed further down as well.
    Check_String_Size(static_cast<long long>(length));
    int count = 0;
    String_Holder<UCS2> characters(Characters_Of_Text(text, static_cast<int>(length), &count));
    String_Holder<UCS2> result(New_String(count, "UCS2 String"));
    const int written = Resolve_Escapes(characters.Get(), count, raw, result.Get());
    // Resolved escapes leave unused room at the end, which is given back: a three-character
    // literal of 'a' and "\n" becomes two characters and the 0, 6 bytes.
    return static_cast<UCS2*>(VYR_REALLOC(result.Release(), (written + 1) * static_cast<int>(sizeof(UCS2)), "UCS2 String"));
}

UCS2* UTF8_To_UCS2(const unsigned char* bytes, int length, int* count) {
    *count = 0;
    if (length <= 0) return nullptr;
    // One element per byte is enough, because each sequence uses at least one byte and produces
    // one character.
    UCS2* characters = New_Block<UCS2>(length, "Character Array");
    int n = 0;
    for (int i = 0; i < length;) {
        const unsigned char lead = bytes[i++];
        int following = 0;
        uint32_t code = lead;
        // The lead bytes are tested from the highest range down, since each test also matches the
        // ranges above it. The mask removes the length marker and keeps the payload bits; a byte
        // below 0xC0 has no followers and stands for itself.
        if (lead >= 0xFC) {
            following = 5;
            code = lead & 0x01;
        } else if (lead >= 0xF8) {
            following = 4;
            code = lead & 0x03;
        } else if (lead >= 0xF0) {
            following = 3;
            code = lead & 0x07;
        } else if (lead >= 0xE0) {
            following = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xC0) {
            following = 1;
            code = lead & 0x1F;
        }
        if (length - i < following) {
            // Cut off by the end of the text: one replacement, nothing more read.
            characters[n++] = REPLACEMENT_CHARACTER;
            break;
        }
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and then 0x20AC.
        for (int k = 0; k < following; k++) code = (code << 6) | (bytes[i++] & 0x3F);
        // A UCS2 holds 16 bits and no surrogate pairs are made, so the four bytes F0 9F 98 80
        // (0x1F600) become one replacement character.
        characters[n++] = code >= 0x10000 ? REPLACEMENT_CHARACTER : static_cast<UCS2>(code);
    }
    *count = n;
    return static_cast<UCS2*>(VYR_REALLOC(characters, n * static_cast<int>(sizeof(UCS2)), "Character Array"));
}

UCS2* Parse_String_Expression(int raw) {
    Read_Token();
    switch (Current_Token.Token_Class) {
        case STRING_LITERAL_TOKEN: return Convert_String_Literal(Current_Token.Text, raw);
        case STRING_IDENTIFIER_TOKEN: {
            const UCS2* value = static_cast<const UCS2*>(Current_Token.Data);
            // The identifier keeps its own string; callers free or change what they receive, so
            // they get a copy.
            UCS2* copy = New_String(UCS2_Length(value), "UCS2 String");
            UCS2_Copy(copy, value);
            return copy;
        }
        case STR_TOKEN: return Parse_Str(raw);
        case VSTR_TOKEN: return Parse_Vstr(raw);
        case CONCAT_TOKEN: return Parse_Concat(raw);
        case CHR_TOKEN: return Parse_Chr();
        case SUBSTR_TOKEN: return Parse_Substr(raw);
        case STRUPR_TOKEN: return Parse_Case_Change(raw, true);
        case STRLWR_TOKEN: return Parse_Case_Change(raw, false);
        default: Report_Expected("string expression");
    }
}

char* Parse_String_As_C_String(int raw) {
    String_Holder<UCS2> text(Parse_String_Expression(raw));
    return UCS2_To_C_String(text.Get());
}

char* UCS2_To_C_String(const UCS2* text) {
    const int length = UCS2_Length(text);
    // Each character becomes exactly one byte, so the 8-bit text is as long as the string.
    char* bytes = New_Block<char>(static_cast<long long>(length) + 1, "C String");
    const bool spaces = Current_Options.Language_Version >= NON_ASCII_SPACE_VERSION;
    for (int i = 0; i < length; i++) {
        const UCS2 c = text[i];
        bytes[i] = c < 128 ? static_cast<char>(c) : spaces ? ' ' : static_cast<char>(c & 0xFF);
    }
    bytes[length] = '\0';
    return bytes;
}

// The text must not be null and must end with 0; the count leaves out that 0.
int UCS2_Length(const UCS2* text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

void UCS2_Copy(UCS2* destination, const UCS2* source) {
    // The assignment happens before the test, so the 0 is copied too. The destination needs room
    // for the source's length plus one.
    while ((*destination++ = *source++) != 0) {}
}

// May write n + 1 characters, the closing 0 included, so the destination must have room for that
// many.
void UCS2_Copy_Limited(UCS2* destination, const UCS2* source, int n) {
    int i = 0;
    for (; i < n && source[i] != 0; i++) destination[i] = source[i];
    destination[i] = 0;
}

UCS2* UCS2_Append(UCS2* text, const UCS2* tail) {
    // The length is taken before the reallocation, as text may be invalid afterwards. For the same
    // reason tail must not point into text. Appending "cde" to "ab" asks for (5 + 1) * 2 = 12
    // bytes and copies to index 2, over the old 0.
    const int length = UCS2_Length(text);
    const int bytes = Check_String_Size(static_cast<long long>(length) + UCS2_Length(tail));
    UCS2* grown = static_cast<UCS2*>(VYR_REALLOC(text, bytes, "UCS2 String"));
    UCS2_Copy(grown + length, tail);
    return grown;
}

int UCS2_Compare(const UCS2* a, const UCS2* b) {
    // Testing for the end of a is enough: if b ends first, its 0 differs from a's character and
    // stops the loop. "ab" against "abc" gives 0 - 99 = -99, so a string sorts before its longer
    // continuations.
    for (; *a != 0 && *a == *b; a++, b++) {}
    return static_cast<int>(*a) - static_cast<int>(*b);
}

void UCS2_Upper_In_Place(UCS2* text) {
    Change_Case(text, 'a', 'z', 'A' - 'a', "Non-ASCII charcater in string, strupr may not work as expected.");
}

void UCS2_Lower_In_Place(UCS2* text) {
    Change_Case(text, 'A', 'Z', 'a' - 'A', "Non-ASCII charcater in string, strlwr may not work as expected.");
}
