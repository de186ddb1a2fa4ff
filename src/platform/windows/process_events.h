// The Windows end-on-request machinery as the console layer and the tests
// see it: whether an end was asked, and the console's control handler driven
// by hand with each event.
#pragma once

#include <windows.h>

// True once the control handler was told to end the program.
bool ProcessEndAsked();

// Runs the control handler on the calling thread as the console would on its
// own thread. CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT
// wait for the main thread to end and else end the process here.
BOOL ProcessControlEventForTest(DWORD event);
// Forgets an asked end and sets how long the handler waits for the main
// thread (3000 ms in the programs).
void ProcessResetEndForTest(DWORD waitMilliseconds);
