// Ending the process with status 0, and the signals that end it the same way
// after the console and the link have been given back.
#include "platform/process.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

namespace {
void (*exitHook)(int) = nullptr;
void (*signalCleanup)() = nullptr;
volatile sig_atomic_t endHeld = 0;
volatile sig_atomic_t endAsked = 0;

[[noreturn]] void EndFromSignal() {
  if (signalCleanup) signalCleanup();
  _exit(0);
}

void OnSignal(int) {
  if (endHeld) {
    endAsked = 1;
    return;
  }
  EndFromSignal();
}
}  // namespace

void ProcessEndPoint() {
  if (endAsked) EndFromSignal();
}

void ProcessHoldEnd() { endHeld = 1; }

void ProcessAllowEnd() {
  endHeld = 0;
  if (endAsked) EndFromSignal();
}

void ProcessExit(int status) {
  if (exitHook) exitHook(status);
  std::exit(status);
}

void SetProcessExitHookForTest(void (*hook)(int)) { exitHook = hook; }

void InstallSignalHandlers(void (*cleanup)()) {
  signalCleanup = cleanup;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // Nothing else runs during the cleanup: no second ending, and no stop or
  // resize of the terminal while it is being given back.
  sigfillset(&sa.sa_mask);
  for (int ending : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(ending, &sa, nullptr);
  // A write to a terminal that went away must not kill us silently.
  signal(SIGPIPE, SIG_IGN);
}
