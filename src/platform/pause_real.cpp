// The link's clock and pause on real hardware: the monotonic clock, and a
// sleep to an absolute deadline so that a signal cannot cut it short.
#include <ctime>

#include "platform/pause.h"
#include "platform/sleep.h"

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void PauseNanoseconds(uint64_t nanoseconds) { SleepNanoseconds(nanoseconds); }
