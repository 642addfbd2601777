// The LZW decoder of GIF image data. Owns the decoder's module state: the
// code widths and limits, the bit reader over the current sub-block, and the
// prefix, suffix and stack tables of 4096 entries each.
#include "imageio/gifdecod.h"

#include <cstdint>

#include "imageio/gif.h"
#include "shell/userio.h"
#include "shell/vyr_mem.h"
#include "shell/vyrlux.h"

namespace {

constexpr int MAX_CODES = 4096;
constexpr int MAX_WIDTH = 12;
constexpr int BAD_CODE_SIZE = -20;

constexpr uint16_t Code_Mask[MAX_WIDTH + 1] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F,
                                               0x001F, 0x003F, 0x007F, 0x00FF, 0x01FF,
                                               0x03FF, 0x07FF, 0x0FFF};

int Code_Size;
int Clear_Code;
int End_Code;
int First_Free_Code;
int Next_Slot;
int Top_Slot;
int Current_Width;
int Bits_Left;
int Bytes_Left;
bool Data_Ended;  // the empty sub-block that closes the data was read
unsigned char Block_Buffer[257];
unsigned char* Block_Position;
unsigned char Current_Byte;
int Bad_Code_Count;

uint16_t* Prefix;
unsigned char* Suffix;
unsigned char* Stack;

// The next byte of the data, reading a new sub-block when this one is used
// up; false at the terminating empty sub-block.
bool Next_Data_Byte() {
    if (Bytes_Left <= 0) {
        if (Data_Ended) return false;
        Bytes_Left = Read_GIF_Byte();
        if (Bytes_Left == 0) {
            Data_Ended = true;
            return false;
        }
        Block_Position = Block_Buffer;
        for (int i = 0; i < Bytes_Left; i++) Block_Buffer[i] = static_cast<unsigned char>(Read_GIF_Byte());
    }
    Current_Byte = *Block_Position++;
    Bytes_Left--;
    return true;
}

// Frees the tables on every way out of the decoder.
struct Decoder_Tables {
    ~Decoder_Tables() { GIF_Cleanup_Decoder(); }
};

// The indices of one picture row being gathered.
struct Line_Output {
    unsigned char* start;
    unsigned char* position;
    int width;
    int left;

    void Put(unsigned char index) {
        *position++ = index;
        if (--left == 0) {
            Pump_Messages(1);
            GIF_Output_Line(start, width);
            position = start;
            left = width;
        }
    }
};

[[noreturn]] void Chain_Too_Long() { Error("Error reading data from GIF image."); }

}  // namespace

int GIF_Get_Next_Code() {
    if (Bits_Left == 0) {
        if (!Next_Data_Byte()) return End_Code;
        Bits_Left = 8;
    }
    unsigned long code = static_cast<unsigned long>(Current_Byte) >> (8 - Bits_Left);
    while (Current_Width > Bits_Left) {
        if (!Next_Data_Byte()) return End_Code;
        code |= static_cast<unsigned long>(Current_Byte) << Bits_Left;
        Bits_Left += 8;
    }
    Bits_Left -= Current_Width;
    return static_cast<int>(code & Code_Mask[Current_Width]);
}

void GIF_Cleanup_Decoder() {
    if (Stack != nullptr) VYR_FREE(Stack);
    if (Suffix != nullptr) VYR_FREE(Suffix);
    if (Prefix != nullptr) VYR_FREE(Prefix);
    Stack = nullptr;
    Suffix = nullptr;
    Prefix = nullptr;
}

int Decode_GIF_LZW(int line_width) {
    Code_Size = Read_GIF_Byte();
    if (Code_Size < 2 || Code_Size > 9) return BAD_CODE_SIZE;

    Clear_Code = 1 << Code_Size;
    End_Code = Clear_Code + 1;
    First_Free_Code = End_Code + 1;
    Next_Slot = First_Free_Code;
    Current_Width = Code_Size + 1;
    Top_Slot = 1 << Current_Width;
    Bits_Left = 0;
    Bytes_Left = 0;
    Data_Ended = false;
    Bad_Code_Count = 0;

    Decoder_Tables tables;
    // Zeroed: a damaged stream may follow entries it never filled, which then
    // read as single characters.
    Stack = static_cast<unsigned char*>(VYR_CALLOC(MAX_CODES, 1, "GIF dstack"));
    Suffix = static_cast<unsigned char*>(VYR_CALLOC(MAX_CODES, 1, "GIF suffix"));
    Prefix = static_cast<uint16_t*>(VYR_CALLOC(MAX_CODES, 2, "GIF prefix"));

    unsigned char* const stack_end = Stack + MAX_CODES;
    unsigned char* sp = Stack;
    int previous = 0;
    int first_character = 0;
    Line_Output out{GIF_Decoder_Line, GIF_Decoder_Line, line_width, line_width};

    int c;
    while ((c = GIF_Get_Next_Code()) != End_Code) {
        Pump_Messages(0);
        if (c == Clear_Code) {
            Current_Width = Code_Size + 1;
            Next_Slot = First_Free_Code;
            Top_Slot = 1 << Current_Width;
            while ((c = GIF_Get_Next_Code()) == Clear_Code) Pump_Messages(0);
            if (c == End_Code) break;
            Pump_Messages(0);
            if (c >= Next_Slot) c = 0;
            previous = first_character = c;
            out.Put(static_cast<unsigned char>(c));
            continue;
        }
        int code = c;
        if (code >= Next_Slot) {
            if (code > Next_Slot) Bad_Code_Count++;
            code = previous;
            *sp++ = static_cast<unsigned char>(first_character);
        }
        while (code >= First_Free_Code) {
            if (sp == stack_end) Chain_Too_Long();
            *sp++ = Suffix[code];
            code = Prefix[code];
        }
        if (sp == stack_end) Chain_Too_Long();
        *sp++ = static_cast<unsigned char>(code);
        if (Next_Slot < Top_Slot) {
            first_character = code;
            Suffix[Next_Slot] = static_cast<unsigned char>(code);
            Prefix[Next_Slot++] = static_cast<uint16_t>(previous);
            previous = c;
        }
        if (Next_Slot >= Top_Slot && Current_Width < MAX_WIDTH) {
            Top_Slot <<= 1;
            Current_Width++;
        }
        while (sp > Stack) out.Put(*--sp);
    }
    if (out.left != line_width) GIF_Output_Line(out.start, line_width - out.left);
    return 0;
}
