// Strings of the scene language: literals converted under the scene's
// character set with their escapes resolved, the string expression and its
// functions ("str", "vstr", "concat", "chr", "substr", "strupr", "strlwr"),
// and the conversion back to 8-bit text for file names and messages.
// Strings are 0-terminated 16-bit character arrays from the engine allocator.
#pragma once
#include <cstdint>

#include "shell/vyr_mem.h"

typedef uint16_t UCS2;

// Owns a string (or any engine block) while more is parsed: a fatal error on
// the way frees it.
template <typename T>
class String_Holder {
public:
    explicit String_Holder(T* text = nullptr) : text_(text) {}
    ~String_Holder() {
        if (text_ != nullptr) VYR_FREE(text_);
    }
    String_Holder(const String_Holder&) = delete;
    String_Holder& operator=(const String_Holder&) = delete;

    T* Get() const { return text_; }
    // Takes the block over without freeing the one held (after a reallocation).
    void Adopt(T* text) { text_ = text; }
    T* Release() {
        T* text = text_;
        text_ = nullptr;
        return text;
    }

private:
    T* text_;
};

// A new string (allocation "UCS2 String") from the bytes of a literal, under
// the string character set option; raw nonzero keeps backslashes as written,
// else the escapes are resolved. Fatal for the "sys" character set, an
// unknown one and bad escapes; a non-ASCII byte of an ASCII text becomes a
// space (language version 3.50 on) with a possible error.
UCS2* Convert_String_Literal(const char* text, int raw);
// Reads one string expression: a literal, a string identifier (copied) or a
// string function. The caller frees the new string. Any other token is fatal
// "Expected 'string expression'".
UCS2* Parse_String_Expression(int raw);
// The same as 8-bit text (allocation "C String"); the caller frees it.
char* Parse_String_As_C_String(int raw);
// New 8-bit text: characters below 128 as they are, every other one a space
// (language version 3.50 on) or its low byte (before).
char* UCS2_To_C_String(const UCS2* text);
// Decodes UTF-8 bytes into a new array of count characters (allocation
// "Character Array", not terminated; null for no bytes). Code points of
// 0x10000 and above, and a sequence cut off by the end, give 0xFFFD.
UCS2* UTF8_To_UCS2(const unsigned char* bytes, int length, int* count);

int UCS2_Length(const UCS2* text);
// Copies the source with its terminating 0.
void UCS2_Copy(UCS2* destination, const UCS2* source);
// Copies at most n characters, stopping at the source's 0; the destination
// always ends with 0.
void UCS2_Copy_Limited(UCS2* destination, const UCS2* source, int n);
// Reallocates the string to hold the tail too and appends it; returns the
// string's new address.
UCS2* UCS2_Append(UCS2* text, const UCS2* tail);
// Difference of the first differing characters, 0 when equal.
int UCS2_Compare(const UCS2* a, const UCS2* b);
// Change the case of A-Z / a-z in place; a character of 128 or above gives
// one warning at the end and is left as it is.
void UCS2_Upper_In_Place(UCS2* text);
void UCS2_Lower_In_Place(UCS2* text);
