// Ending the process with status 0, and the signals that end it the same way
// after the console and the link have been given back. A signal only asks for
// the end; the program carries it out at its next end point, where nothing is
// cut apart and the full close of the link (libusb included) may run.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "platform/linux/process_end.h"

namespace {
void (*exitHook)(int) = nullptr;
void (*endCleanup)() = nullptr;
void (*askedEndHook)() = nullptr;
volatile sig_atomic_t endHeld = 0;
// How many times the end was asked for, counted up to the second.
volatile sig_atomic_t endAsked = 0;
constexpr sig_atomic_t AskedAgain = 2;
// Readable once an end was asked: a wait polls it beside its own descriptors,
// so that an end asked just before the wait began is not slept through.
int endWakeRead = -1;
int endWakeWrite = -1;

[[noreturn]] void EndAsAsked() {
  if (endCleanup) endCleanup();
  if (askedEndHook) askedEndHook();
  _exit(0);
}

// Async-signal-safe: a flag and one byte into a pipe that never blocks.
void OnSignal(int) {
  int savedErrno = errno;
  if (endAsked < AskedAgain) endAsked = sig_atomic_t(endAsked + 1);
  if (endWakeWrite >= 0) {
    ssize_t w = write(endWakeWrite, "e", 1);
    (void)w;  // a full pipe already holds a wake-up
  }
  errno = savedErrno;
}
}  // namespace

void ProcessEndPoint() {
  if (endAsked >= AskedAgain || (endAsked && !endHeld)) EndAsAsked();
}

void ProcessEndPointInSequence() {
  if (endAsked >= AskedAgain) EndAsAsked();
}

void ProcessHoldEnd() { endHeld = 1; }

void ProcessAllowEnd() {
  endHeld = 0;
  if (endAsked) EndAsAsked();
}

bool ProcessEndAsked() { return endAsked != 0; }

int ProcessEndWakeDescriptor() { return endWakeRead; }

void ProcessExit(int status) {
  if (exitHook) exitHook(status);
  std::exit(status);
}

void SetProcessExitHookForTest(void (*hook)(int)) { exitHook = hook; }

void SetAskedEndHookForTest(void (*hook)()) { askedEndHook = hook; }

void ProcessStartAgainForTest() {
  endAsked = 0;
  endHeld = 0;
  endCleanup = nullptr;
  if (endWakeRead >= 0) close(endWakeRead);
  if (endWakeWrite >= 0) close(endWakeWrite);
  endWakeRead = -1;
  endWakeWrite = -1;
}

void InstallSignalHandlers(void (*cleanup)()) {
  endCleanup = cleanup;
  if (endWakeRead < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      endWakeRead = fds[0];
      endWakeWrite = fds[1];
    }
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // No SA_RESTART: a blocking call the signal meets returns EINTR, and the
  // wait around it comes back to an end point.
  sa.sa_flags = 0;
  sigfillset(&sa.sa_mask);
  for (int ending : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(ending, &sa, nullptr);
  // A write to a terminal that went away must not kill us silently.
  signal(SIGPIPE, SIG_IGN);
}
