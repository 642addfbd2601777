// Placeholder strings: one plain string literal read as bytes, without escapes
// or character sets, until the string functions exist.
#include "parser/parsestr.h"

#include <cstring>

#include "parser/parse.h"
#include "parser/tokenize.h"
#include "shell/vyr_mem.h"

UCS2* Parse_String_Expression(int) {
    Read_Token();
    if (Current_Token.Token_Class != STRING_LITERAL_TOKEN) Report_Expected("string expression");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Current_Token.Text);
    const int length = static_cast<int>(std::strlen(Current_Token.Text));
    UCS2* text = static_cast<UCS2*>(VYR_MALLOC((length + 1) * static_cast<int>(sizeof(UCS2)), "UCS2 String"));
    for (int i = 0; i <= length; i++) text[i] = bytes[i];
    return text;
}

char* Parse_String_As_C_String(int) {
    Read_Token();
    if (Current_Token.Token_Class != STRING_LITERAL_TOKEN) Report_Expected("string expression");
    const int length = static_cast<int>(std::strlen(Current_Token.Text));
    char* text = static_cast<char*>(VYR_MALLOC(length + 1, "C String"));
    std::memcpy(text, Current_Token.Text, static_cast<size_t>(length) + 1);
    return text;
}

int UCS2_Length(const UCS2* text) {
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}

int UCS2_Compare(const UCS2* a, const UCS2* b) {
    for (; *a != 0 && *a == *b; a++, b++) {}
    return static_cast<int>(*a) - static_cast<int>(*b);
}
