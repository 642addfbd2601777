// Engine control: the engine's state, its current stage with the stage names,
// the message pump and the non-local return of fatal errors and user aborts.
#pragma once
#include <climits>
#include <csignal>

#include "shell/vyrms.h"

enum Engine_Stage_Number {
    STAGE_EARLY_INIT = 0,
    STAGE_STARTUP = 1,
    STAGE_BANNER = 2,
    STAGE_INIT = 3,
    STAGE_FILE_INIT = 4,
    STAGE_PARSE = 5,
    STAGE_CONTINUE_TRACE = 6,
    STAGE_RENDERING = 7,
    STAGE_SHUTDOWN = 8,
    STAGE_CLEANUP_PARSE = 9,
    STAGE_SLAB_BUILDING = 10,
    STAGE_PARSER_INIT = 11,
    STAGE_INCLUDE = 12,
    STAGE_PARSE_EXPECT = 13,
    STAGE_COUNT = 14
};

struct Stage_Name {
    int stage_id;
    const char* stage_name;
};

extern const Stage_Name Engine_Stage[STAGE_COUNT];

extern int Engine_State;
extern int Current_Stage;
extern volatile sig_atomic_t Stop_Count;

// A count or difference computed in 64 bits (of frames, rows), held in the
// int range.
inline int Clamp_To_Int(long long value) {
    return value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
}

// A float number taken as an int (truncated): held in the int range, NaN
// as 0, never the undefined conversion of a value out of range.
inline int Clamp_Double_To_Int(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}
// 1 once a stop request has begun to end the render, which later requests
// (counts of 2 and more) do not stop again; cleared when a render starts.
extern int User_Abort_In_Progress;

// Nonzero while Engine_Step runs, so that a fatal error has somewhere to go.
extern int Engine_Step_Active;

// The engine's one non-local return: thrown by User_Abort and caught by
// Engine_Step. It carries the text of the fatal error that caused it, or an
// empty text for a user abort.
class Engine_Abort {
public:
    explicit Engine_Abort(const char* fatal_text);
    const char* Fatal_Text() const { return text_; }

private:
    char text_[1024];
};

// Never returns: leaves the current engine step through Engine_Abort.
[[noreturn]] void User_Abort();

// Set when a render was left through User_Abort (a fatal error or a stop).
extern int Engine_Aborted;

// Nonzero after the first Engine_Init; cleared by Engine_Terminate.
extern int Engine_Initialised;
// Whether the post-render screen draws the statistics overlay.
extern unsigned char Stats_Overlay_Shown;

void Engine_Init();
void Engine_Terminate();
// One piece of work according to Engine_State, then the message pump.
void Engine_Step();
// The address of the output context, or the null address.
VYRMSAddress Get_Output_Context_Address();
// Writes four device registers once per engine start-up.
void GP2X_Tune_Registers();

int Pump_Messages_Now(int level);

// Level 1 is passed from the innermost loops and does nothing.
inline int Pump_Messages(int level) { return level == 1 ? 0 : Pump_Messages_Now(level); }
