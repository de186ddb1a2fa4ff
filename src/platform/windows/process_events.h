// The Windows end-on-request machinery as the console layer and the tests
// see it: whether an end was asked, and the console's control handler driven
// by hand with each event.
#pragma once

// ProcessEndAsked (true once the control handler was told to end the
// program) is declared with the rest of the ending.
#include "platform/process.h"

#include <windows.h>

// Waits until the end is asked for, or milliseconds have passed; true when
// it was asked.
bool ProcessWaitForEndAsked(DWORD milliseconds);
// Signalled once an end is asked for (never reset): a wait on the link
// waits for it beside its own event, so that the request wakes it.
HANDLE ProcessEndAskedEvent();
// The console layer marks its waits for a line: an end asked while the main
// thread waits there may be carried out on the handler's thread.
void ProcessInSafeWait(bool waiting);

// Ends the program from the main thread with one line for the user: the
// console released and the link closed as for an asked end, the line said
// where the user who started the program sees it, exit code 0.
[[noreturn]] void ProcessEndWithLine(const char* line);

// Where user32 is loaded in the process (ftd2xx.dll may load it, and with
// it the console's logoff and shutdown events stop coming): a hidden
// top-level window on a thread of its own takes WM_QUERYENDSESSION and
// WM_ENDSESSION, and the end of the session ends the program as the
// console's logoff event does. Reaches user32 through the module already
// loaded, never through an import. True when the window is there; false
// where user32 is not loaded or the window cannot be made.
bool ProcessWatchSessionEnd();
// The window, or null.
HWND ProcessSessionWindowForTest();

// Runs the control handler on the calling thread as the console would on its
// own thread. Every event asks for the end and waits a moment for the main
// thread; CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT then
// end the process here, Ctrl+C and Ctrl+Break only while it waits for a line.
BOOL ProcessControlEventForTest(DWORD event);
// Forgets an asked end and sets how long the handler waits for the main
// thread: after a closing console, a logoff or a shutdown (3000 ms in the
// programs), and after Ctrl+C or Ctrl+Break (300 ms).
void ProcessResetEndForTest(DWORD endMilliseconds, DWORD askMilliseconds);
