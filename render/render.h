// Tracing rays and the checks of the render loops.
#pragma once

// With forced nonzero, a stop request; otherwise processes pending control
// messages and asks the test-abort hook now and then. Does not return when
// the stop count is exactly 1 (the render is left through User_Abort).
void Check_User_Abort(int forced);
