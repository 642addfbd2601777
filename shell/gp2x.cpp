// The device layer of the Linux build: everything stays in memory.
#include "shell/gp2x.h"

#include <deque>
#include <sys/time.h>

namespace {

// The calls either append to one shared record or read back state held in file-level variables, so
// a test drives the engine, then inspects GP2X_Recorded. Button reads take scripted words from two
// independent queues. Register access does nothing until GP2X_Open_Registers has been called.
uint16_t draw_buffer[GP2X_SCREEN_WIDTH * GP2X_SCREEN_HEIGHT];
uint16_t registers[0x10000 / 2];
bool registers_open = false;
int ticks_per_second = 1000;
GP2X_Record record;
std::deque<uint32_t> screen_buttons;
std::deque<uint32_t> render_buttons;

// Each read consumes one word, so a script of two words serves two reads and the third gets
// otherwise.
uint32_t Next_Word(std::deque<uint32_t>& script, uint32_t otherwise) {
    if (script.empty()) return otherwise;
    uint32_t word = script.front();
    script.pop_front();
    return word;
}

}  // namespace

void GP2X_Init(int ticks, int, int, int, int, int, int) {
    ticks_per_second = ticks > 0 ? ticks : 1000;
    record.initialised = true;
}

uint16_t* GP2X_Draw_Buffer() { return draw_buffer; }

void GP2X_Flip() { record.flips++; }

void GP2X_Wait_VSync() { record.vsync_waits++; }

uint32_t GP2X_Timer_Ticks() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    uint64_t micro = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    // Multiplying before dividing keeps fractions of a second: 2500000 microseconds at 1000 ticks
    // per second give 2500. The cast keeps the low 32 bits, so the count wraps.
    return static_cast<uint32_t>(micro * static_cast<uint64_t>(ticks_per_second) / 1000000u);
}

// Without a device there is nothing to wait for.
void GP2X_Timer_Wait(uint32_t) {}

uint32_t GP2X_Read_Buttons() { return Next_Word(screen_buttons, GP2X_BUTTON_B); }
uint32_t GP2X_Read_Render_Buttons() { return Next_Word(render_buttons, 0); }

void GP2X_Print_Text(int x, int y, const char* text) { record.texts.push_back({x, y, text ? text : ""}); }

void GP2X_Note_Box(int x1, int y1, int x2, int y2, int r, int g, int b) {
    record.boxes.push_back({x1, y1, x2, y2, r, g, b});
}

bool GP2X_Open_Registers() {
    registers_open = true;
    return true;
}

uint16_t GP2X_Read_Register(uint32_t offset) {
    // The bound is in bytes, 65536, while the array index is offset / 2.
    if (!registers_open || offset >= sizeof registers) return 0;
    return registers[offset / 2];
}

void GP2X_Write_Register(uint32_t offset, uint16_t value) {
    if (!registers_open || offset >= sizeof registers) return;
    registers[offset / 2] = value;
    record.register_writes.push_back({offset, value});
}

const GP2X_Record& GP2X_Recorded() { return record; }

// The drawing buffer, register contents, open flag and tick rate survive a reset.
void GP2X_Reset_Record() {
    record = GP2X_Record();
    screen_buttons.clear();
    render_buttons.clear();
}

void GP2X_Script_Buttons(const std::vector<uint32_t>& words) {
    screen_buttons.assign(words.begin(), words.end());
}

void GP2X_Script_Render_Buttons(const std::vector<uint32_t>& words) {
    render_buttons.assign(words.begin(), words.end());
}
