// The engine's option record.
#include "shell/render_options.h"

Render_Options Current_Options;
int Test_Abort_Interval = 0;
