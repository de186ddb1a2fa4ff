// Ending the process. The program always ends with status 0; tests replace
// the ending so that a whole session can run inside one test process.
#pragma once

[[noreturn]] void ProcessExit(int status);
void SetProcessExitHookForTest(void (*hook)(int status));

// SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGTERM and SIGHUP call cleanup (which
// must be async-signal-safe) and end the process with status 0.
void InstallSignalHandlers(void (*cleanup)());

// Ending on request, at a point where the program may end. On Linux a signal
// ends the program from its handler at once; on Windows the console's control
// handler runs on a thread of its own and only asks, and the main thread ends
// at its next end point. Every wait for CTS and every console read is one.
// ProcessEndPoint carries out an end that was asked for (cleanup, status 0);
// it returns when none was.
void ProcessEndPoint();
// Between ProcessHoldEnd and ProcessAllowEnd an asked end waits instead of
// happening at once (the steps of a change that must not be cut apart);
// ProcessAllowEnd then carries it out. An end point inside the hold still ends
// the program, so a wait without a bound can always be left.
void ProcessHoldEnd();
void ProcessAllowEnd();
