// The platform hooks through which the engine reaches the display and the key
// test, the routines behind them (a character preview on standard error and
// the 320 x 240 device screen image), the fine timer, and the signal handler
// that turns SIGINT, SIGTERM and SIGPIPE into stop requests.
#pragma once
#include <csignal>
#include <cstdint>
#include <sys/time.h>

extern void (*Finish_Hook)();
extern int (*Display_Init_Hook)(int width, int height);
extern void (*Display_Plot_Hook)(int x, int y, int r, int g, int b, int a);
extern int (*Display_Plot_Rect_Hook)(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
extern void (*Display_Plot_Box_Hook)(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
extern void (*Display_Finished_Hook)();
extern void (*Display_Close_Hook)();
extern int (*Test_Abort_Hook)();

constexpr int SCREEN_IMAGE_WIDTH = 320;
constexpr int SCREEN_IMAGE_HEIGHT = 240;

// RGB565 pixels, row after row.
extern uint16_t Screen_Image[SCREEN_IMAGE_WIDTH * SCREEN_IMAGE_HEIGHT];

void UNIX_init_hooks();
void UNIX_finish();
int UNIX_display_init(int width, int height);
void UNIX_display_plot(int x, int y, int r, int g, int b, int a);
// Fills the rectangle (both corners included), shows the screen on the device
// and reads the abort button; returns the button word when there is no abort.
int UNIX_display_plot_rect(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
void UNIX_display_plot_box(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
void UNIX_display_finished();
void UNIX_display_close();
int UNIX_test_abort();

// Fine timer in units of 10 microseconds between the two stamps.
extern struct timeval Timer_Start_Stamp;
extern struct timeval Timer_Stop_Stamp;
void UNIX_timer_start();
void UNIX_timer_stop();
uint32_t UNIX_timer_elapsed();

void UNIX_set_signal_handlers();
// n > 0: a caught signal; 0: restore the default actions (after a render pass).
void UNIX_signal_handler(int n);

// Reports the first four caught signals ("Got 1 SIGINT." ...) once each, from
// the engine's own flow: the handler itself only records them.
void Report_Caught_Signals();
// Forgets recorded signals; called when the stop count is reset.
void Reset_Caught_Signals();

// Nonzero when caught signals wait to be reported; cheap enough for the
// innermost loops.
extern volatile sig_atomic_t Signals_Recorded;
extern int Signals_Reported;
inline bool Caught_Signals_Pending() { return Signals_Recorded != Signals_Reported; }
