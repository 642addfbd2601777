// The engine's option record.
#include "shell/render_options.h"

Render_Options Current_Options;
