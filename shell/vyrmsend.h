// The engine's status and statistics messages to the front end.
// Placeholder until the engine's messages exist: only the progress text
// sender, which sends nothing yet.
#pragma once

// Sends the progress text of the kind; returns 0.
int Send_Progress(const char* text, int kind);
