// Platform hooks, character preview, device screen image, fine timer and the
// signal handler. The handler only counts and records: the reports reach the
// message system from the engine's flow through Report_Caught_Signals.
#include "shell/platform_hooks.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "render/render.h"
#include "shell/gp2x.h"
#include "shell/render_options.h"
#include "shell/userio.h"
#include "shell/vyrlux.h"

// Connects the engine's display, abort and signal paths to this platform. UNIX_init_hooks must run
// before the engine calls through the pointers, which start as null. A plotted pixel goes two
// ways: to a coarse character preview and, when it lies inside the screen, into Screen_Image,
// which the rectangle routine copies to the device. A caught signal raises Stop_Count in the
// handler, and Report_Caught_Signals later turns the recorded numbers into messages.
void (*Finish_Hook)();
int (*Display_Init_Hook)(int, int);
void (*Display_Plot_Hook)(int, int, int, int, int, int);
int (*Display_Plot_Rect_Hook)(int, int, int, int, int, int, int, int);
void (*Display_Plot_Box_Hook)(int, int, int, int, int, int, int, int);
void (*Display_Finished_Hook)();
void (*Display_Close_Hook)();
int (*Test_Abort_Hook)();

uint16_t Screen_Image[SCREEN_IMAGE_WIDTH * SCREEN_IMAGE_HEIGHT];

struct timeval Timer_Start_Stamp;
struct timeval Timer_Stop_Stamp;

volatile sig_atomic_t Signals_Recorded = 0;
int Signals_Reported = 0;

namespace {

constexpr int REPORTED_SIGNALS = 4;
constexpr int SIGNALS_BEFORE_DEFAULT = 10;

// Until UNIX_display_init sets the scales they are zero, so every pixel maps to cell 0 and the
// preview prints nothing.
double horizontal_cell_scale;
double vertical_cell_scale;
int cell_row;
int cell_column;

volatile sig_atomic_t recorded_signal[REPORTED_SIGNALS];

void Catch_Signal(int n) { UNIX_signal_handler(n); }

void Restore_Default_Actions() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
}

}  // namespace

void UNIX_init_hooks() {
    Finish_Hook = UNIX_finish;
    Display_Init_Hook = UNIX_display_init;
    Display_Plot_Hook = UNIX_display_plot;
    Display_Plot_Rect_Hook = UNIX_display_plot_rect;
    Display_Plot_Box_Hook = UNIX_display_plot_box;
    Display_Finished_Hook = UNIX_display_finished;
    Display_Close_Hook = UNIX_display_close;
    Test_Abort_Hook = UNIX_test_abort;
}

void UNIX_finish() {}
void UNIX_display_close() {}
int UNIX_test_abort() { return 0; }

// Fits the image into 78 x 24 cells: at width 320, x = 319 gives column 77. Both sizes are
// divisors and must not be zero.
int UNIX_display_init(int width, int height) {
    horizontal_cell_scale = 78.0 / width;
    vertical_cell_scale = 24.0 / height;
    cell_row = 0;
    cell_column = 0;
    return 1;
}

void UNIX_display_plot(int x, int y, int r, int g, int b, int) {
    int column = static_cast<int>(x * horizontal_cell_scale);
    int row = static_cast<int>(y * vertical_cell_scale);
    if (row > cell_row) {
        cell_row++;
        cell_column = 0;
    }
    if (column > cell_column) {
        static const char shades[] = " .o*@M";
        // The weights add up to 6, so white gives 6 * 255 / 256 = 5.98 and index 5, the "M"; black
        // gives the blank.
        double brightness = (1.8 * static_cast<uint32_t>(r) + 3.54 * static_cast<uint32_t>(g) +
                             0.66 * static_cast<uint32_t>(b)) * 0.00390625;
        unsigned index = static_cast<unsigned>(static_cast<int>(brightness)) & 0xFF;
        // Channels beyond 0..255 would index past the shades; show them as the brightest.
        std::fputc(index < sizeof shades - 1 ? shades[index] : shades[sizeof shades - 2], stderr);
        cell_column++;
    }
    if (x >= 0 && x < SCREEN_IMAGE_WIDTH && y >= 0 && y < SCREEN_IMAGE_HEIGHT)
        Screen_Image[y * SCREEN_IMAGE_WIDTH + x] = GP2X_Pack_Colour(r, g, b);
}

int UNIX_display_plot_rect(int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) UNIX_display_plot(x, y, r, g, b, a);
    // The whole image is copied, not just the rectangle, so pixels plotted earlier are there too;
    // the draw buffer must hold 320 x 240 pixels of 16 bits.
    std::memcpy(GP2X_Draw_Buffer(), Screen_Image, sizeof Screen_Image);
    GP2X_Flip();
    uint32_t buttons = GP2X_Read_Render_Buttons();
    if (buttons & GP2X_BUTTON_ABORT) Check_User_Abort(1);
    return static_cast<int>(buttons);
}

void UNIX_display_plot_box(int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
    GP2X_Note_Box(x1, y1, x2, y2, r, g, b);
    for (int x = x1; x <= x2; x++) {
        Display_Plot_Hook(x, y1, r, g, b, a);
        Display_Plot_Hook(x, y2, r, g, b, a);
    }
    for (int y = y1; y <= y2; y++) {
        Display_Plot_Hook(x1, y, r, g, b, a);
        Display_Plot_Hook(x2, y, r, g, b, a);
    }
}

void UNIX_display_finished() {
    std::fputs("\a\a", stderr);
    if (Current_Options.Option_Flags & PROMPTEXIT) {
        // Room for one character and the terminator: Enter is enough, and at end of input fgets
        // returns without waiting.
        char answer[2];
        if (!std::fgets(answer, sizeof answer, stdin)) answer[0] = '\0';
    }
}

void UNIX_timer_start() { gettimeofday(&Timer_Start_Stamp, nullptr); }
void UNIX_timer_stop() { gettimeofday(&Timer_Stop_Stamp, nullptr); }

// From 1.000000 s to 2.500004 s gives 100000 + 500009 / 10 = 150000 units.
uint32_t UNIX_timer_elapsed() {
    long long seconds = static_cast<long long>(Timer_Stop_Stamp.tv_sec) - Timer_Start_Stamp.tv_sec;
    long long micro = static_cast<long long>(Timer_Stop_Stamp.tv_usec) - Timer_Start_Stamp.tv_usec;
    return static_cast<uint32_t>(100000 * seconds + (micro + 5) / 10);
}

// The handler blocks the three signals while it runs, so counts never interleave.
void UNIX_set_signal_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = Catch_Signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGPIPE);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
}

// Only async-signal-safe work here: counting, recording and sigaction.
void UNIX_signal_handler(int n) {
    UNIX_set_signal_handlers();
    if (n == 0) {
        Restore_Default_Actions();
        return;
    }
    if (n > 0) {
        int count = Stop_Count + 1;
        Stop_Count = count;
        if (count <= REPORTED_SIGNALS) {
            // The slot is filled before the count is raised, so the reporting side never finds a
            // count whose slot is still unset.
            recorded_signal[count - 1] = n;
            Signals_Recorded = count;
        }
    }
    // The eleventh count brings back the default actions, so the next such signal ends the process
    // even if the engine no longer tests Stop_Count.
    if (Stop_Count > SIGNALS_BEFORE_DEFAULT) Restore_Default_Actions();
}

// Must go with a reset of Stop_Count: with an old Signals_Reported of 3, a new first signal would
// count as pending, yet the report loop would not run.
void Reset_Caught_Signals() {
    for (int i = 0; i < REPORTED_SIGNALS; i++) recorded_signal[i] = 0;
    Signals_Recorded = 0;
    Signals_Reported = 0;
}

void Report_Caught_Signals() {
    while (Signals_Reported < Signals_Recorded) {
        // Counted before the message goes out, so a message that throws is not repeated. The
        // printed number is the stop count, not a tally per kind: SIGTERM then SIGINT gives "Got 1
        // SIGTERM." and "Got 2 SIGINT."
        int count = ++Signals_Reported;
        int n = recorded_signal[count - 1];
        if (n == 0) continue;  // a count that came from a stop request, not a signal
        switch (n) {
            case SIGPIPE: Possible_Error("Got %d SIGPIPE.", count); break;
            case SIGTERM: Possible_Error("Got %d SIGTERM.", count); break;
            case SIGINT: Possible_Error("Got %d SIGINT.", count); break;
            default: Possible_Error("Got %d unknown signal (%d).", count, n); break;
        }
    }
}
