// Ending the process. The program always ends with status 0; tests replace
// the ending so that a whole session can run inside one test process.
#pragma once

[[noreturn]] void ProcessExit(int status);
void SetProcessExitHookForTest(void (*hook)(int status));

// SIGINT (Ctrl+C), SIGQUIT (Ctrl+\), SIGTERM and SIGHUP call cleanup (which
// must be async-signal-safe) and end the process with status 0.
void InstallSignalHandlers(void (*cleanup)());
