// The engine's status and statistics messages (placeholder: nothing is sent).
#include "shell/vyrmsend.h"

int Send_Progress(const char*, int) { return 0; }
