// Tracing rays and the checks of the render loops, with the globals that
// tell the bounding walk and CSG what kind of ray is being traced.
#pragma once

// Placeholders until the tracer and the photon code are built: the render
// code sets them, the visibility filters of the geometry code read them.
// 1 while a reflected ray is traced, 0 otherwise.
extern unsigned char Current_Ray_Kind;
// Nonzero while the photon maps are being shot.
extern int Photon_Pass_Active;

// With forced nonzero, a stop request; otherwise processes pending control
// messages and asks the test-abort hook now and then. Does not return when
// the stop count is exactly 1 (the render is left through User_Abort).
void Check_User_Abort(int forced);
