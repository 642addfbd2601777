// Tracing rays and the checks of the render loops.
#include "render/render.h"

#include "shell/platform_hooks.h"
#include "shell/render_options.h"
#include "shell/vyrlux.h"

unsigned char Current_Ray_Kind = 0;
int Photon_Pass_Active = 0;

void Check_User_Abort(int forced) {
    if (forced) {
        Stop_Count = 1;
    } else {
        if (--Current_Options.Test_Abort_Countdown <= 0) {
            Current_Options.Test_Abort_Countdown = Test_Abort_Interval;
            Stop_Count += Test_Abort_Hook ? Test_Abort_Hook() : 0;
        }
    }
    if (Caught_Signals_Pending()) Report_Caught_Signals();
    if (Stop_Count == 1) User_Abort();
}
