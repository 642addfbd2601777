// The device layer: the handheld's screen, buttons, timer, text drawing and
// registers, as the engine uses them. This Linux build has no device: the
// layer never blocks and never touches hardware. It keeps the drawing buffer,
// the drawn texts and the register writes in memory, and tests can script the
// button words it reports and read all of it back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int GP2X_SCREEN_WIDTH = 320;
constexpr int GP2X_SCREEN_HEIGHT = 240;

enum : uint32_t {
    GP2X_BUTTON_ABORT = 0x100,
    GP2X_BUTTON_A = 0x1000,
    GP2X_BUTTON_B = 0x2000
};

// Starts the device: timer ticks per second, screen depth, sound rate, sound
// bits, stereo flag, screen refresh and font choice.
void GP2X_Init(int ticks_per_second, int bits_per_pixel, int sound_rate, int sound_bits,
               int stereo, int refresh, int solid_font);

// The current drawing buffer of screen 0: 320 x 240 RGB565 pixels, row after row.
uint16_t* GP2X_Draw_Buffer();
void GP2X_Flip();
void GP2X_Wait_VSync();

uint32_t GP2X_Timer_Ticks();
void GP2X_Timer_Wait(uint32_t ticks);

// The button word as the post-render screen reads it, and as the render
// path reads it for the abort button.
uint32_t GP2X_Read_Buttons();
uint32_t GP2X_Read_Render_Buttons();

void GP2X_Print_Text(int x, int y, const char* text);
// Notes the outline of a box drawn on the preview screen (corners inclusive).
void GP2X_Note_Box(int x1, int y1, int x2, int y2, int r, int g, int b);

inline uint16_t GP2X_Pack_Colour(int r, int g, int b) {
    return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The 64 KB register block, as 16-bit registers addressed by byte offset.
// Returns false when the block cannot be reached; nothing is then written.
// The block stays reachable once opened.
bool GP2X_Open_Registers();
uint16_t GP2X_Read_Register(uint32_t offset);
void GP2X_Write_Register(uint32_t offset, uint16_t value);

// What the stand-in records, for tests.
struct GP2X_Drawn_Text {
    int x, y;
    std::string text;
};
struct GP2X_Drawn_Box {
    int x1, y1, x2, y2;
    int r, g, b;
};
struct GP2X_Register_Write {
    uint32_t offset;
    uint16_t value;
};
struct GP2X_Record {
    bool initialised = false;
    int flips = 0;
    int vsync_waits = 0;
    std::vector<GP2X_Drawn_Text> texts;
    std::vector<GP2X_Drawn_Box> boxes;
    std::vector<GP2X_Register_Write> register_writes;
};
const GP2X_Record& GP2X_Recorded();
void GP2X_Reset_Record();
// Button words returned by the next reads, first read first; when a script
// runs out, the post-render reads give B pressed and the render reads 0.
void GP2X_Script_Buttons(const std::vector<uint32_t>& words);
void GP2X_Script_Render_Buttons(const std::vector<uint32_t>& words);
