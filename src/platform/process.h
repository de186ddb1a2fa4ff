// Ending the process. The program always ends with status 0; tests replace
// the ending so that a whole session can run inside one test process.
#pragma once

[[noreturn]] void ProcessExit(int status);
void SetProcessExitHookForTest(void (*hook)(int status));

// SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGTERM and SIGHUP (on Windows the
// console's control events) ask for the end: cleanup runs and the process
// ends with status 0 at the next end point. On Windows cleanup may also run
// on the control handler's thread when the main thread does not come in time.
void InstallSignalHandlers(void (*cleanup)());

// Ending on request, at a point where the program may end. A signal's handler
// (on Linux) and the console's control handler (on Windows, on a thread of
// its own) only ask, and the main thread ends at its next end point, so the
// link is closed in full there (libftdi gives the chip back to ftdi_sio).
// Every wait for CTS and every console read is one; every blocking wait
// comes back to one when an end is asked.
// ProcessEndPoint carries out an end that was asked for (cleanup, status 0);
// it returns when none was.
void ProcessEndPoint();
// Between ProcessHoldEnd and ProcessAllowEnd an asked end waits instead of
// happening at once (the steps of a change that must not be cut apart);
// ProcessAllowEnd then carries it out. An end point inside the hold still ends
// the program, so a wait without a bound can always be left.
void ProcessHoldEnd();
void ProcessAllowEnd();
