// The tty backend's wait for CTS. ftdi_sio reads the modem status from the
// two status bytes of every bulk-in packet, counts each change of CTS and
// wakes a TIOCMIWAIT on it; the chip sends such a packet at least once a
// latency period, so a rise is seen within one period, with no query of ours
// (a TIOCMGET is a control transfer of its own). TIOCMIWAIT has no time
// bound: a timer of the process's signal cuts it short, as an asked end's
// signal does, and ftdi_sio ends it with EIO when the converter is pulled out.
#include "platform/linux/modem_wait.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

constexpr uint64_t NsPerSecond = 1000000000ull;
// Without the driver's wait (a tty that is no ftdi_sio, no timer): the
// modem status is asked once a latency period of the chip.
constexpr uint64_t PaceNs = 1000000ull;
// After its first expiry the timer goes on firing this often until the wait
// has ended: a signal that came just before TIOCMIWAIT began is missed, the
// next one is not.
constexpr uint64_t RepeatNs = 10000000ull;

struct WaitTimer {
  bool Made = false;
  bool Usable = false;
  timer_t Id{};
};
WaitTimer waitTimer;

// Only there to cut the driver's wait short: no SA_RESTART.
void OnTimer(int) {}

void MakeTimer() {
  waitTimer.Made = true;
  struct sigaction sa {};
  sa.sa_handler = OnTimer;
  sa.sa_flags = 0;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGRTMIN, &sa, nullptr) != 0) return;
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGRTMIN;
  waitTimer.Usable = timer_create(CLOCK_MONOTONIC, &ev, &waitTimer.Id) == 0;
}

timespec AsTimespec(uint64_t ns) {
  timespec t{};
  t.tv_sec = time_t(ns / NsPerSecond);
  t.tv_nsec = long(ns % NsPerSecond);
  return t;
}

bool Arm(uint64_t ns) {
  itimerspec timing{};
  timing.it_value = AsTimespec(ns == 0 ? 1 : ns);
  timing.it_interval = AsTimespec(RepeatNs);
  return timer_settime(waitTimer.Id, 0, &timing, nullptr) == 0;
}

void Disarm() {
  itimerspec timing{};
  timer_settime(waitTimer.Id, 0, &timing, nullptr);
}

}  // namespace

int TtyWaitForCts(int fd, uint64_t timeoutNs, int* bits) {
  if (!waitTimer.Made) MakeTimer();
  serial_icounter_struct before{};
  const bool counted = ioctl(fd, TIOCGICOUNT, &before) == 0;
  if (ioctl(fd, TIOCMGET, bits) != 0) return -1;
  if (*bits & TIOCM_CTS) return 0;
  if (!counted || !waitTimer.Usable || !Arm(timeoutNs)) {
    const timespec pause = AsTimespec(timeoutNs < PaceNs ? timeoutNs : PaceNs);
    nanosleep(&pause, nullptr);  // a signal ends it early: an end point follows
    return ioctl(fd, TIOCMGET, bits) == 0 ? 0 : -1;
  }
  // A rise between the count above and the status query has changed the
  // count by now, and the driver's wait would wait for the next change.
  serial_icounter_struct armed{};
  int result = 0;
  int error = 0;
  if (ioctl(fd, TIOCGICOUNT, &armed) != 0 || armed.cts == before.cts) {
    result = ioctl(fd, TIOCMIWAIT, TIOCM_CTS);
    error = errno;
  }
  Disarm();
  if (result != 0 && error != EINTR) {
    errno = error;
    return -1;
  }
  return ioctl(fd, TIOCMGET, bits) == 0 ? 0 : -1;
}
