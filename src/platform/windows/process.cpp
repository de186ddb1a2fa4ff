// Ending the process on Windows with ExitProcess(0), and the console's Ctrl+C,
// Ctrl+Break and window-close events, which end it the same way once the
// console and the link have been given back.
#include "platform/process.h"

#include <windows.h>

namespace {
void (*exitHook)(int) = nullptr;
void (*ctrlCleanup)() = nullptr;

// Runs on a thread of the console's own; the process ends here.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (ctrlCleanup) ctrlCleanup();
      ExitProcess(0);
    default:
      return FALSE;
  }
}
}  // namespace

void ProcessExit(int status) {
  if (exitHook) exitHook(status);
  ExitProcess(UINT(status));
}

void SetProcessExitHookForTest(void (*hook)(int)) { exitHook = hook; }

void InstallSignalHandlers(void (*cleanup)()) {
  ctrlCleanup = cleanup;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// The control handler above still ends the process itself; these keep the
// interface until it only asks.
void ProcessEndPoint() {}
void ProcessHoldEnd() {}
void ProcessAllowEnd() {}
