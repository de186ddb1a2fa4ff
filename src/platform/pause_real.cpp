// The link's clock and pause on real hardware: the monotonic clock, and a
// sleep to an absolute deadline so that a signal cannot cut it short.
#include <ctime>

#include "platform/pause.h"

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void PauseNanoseconds(uint64_t nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  uint64_t ns = uint64_t(deadline.tv_nsec) + nanoseconds;
  deadline.tv_sec += time_t(ns / 1000000000ull);
  deadline.tv_nsec = long(ns % 1000000000ull);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}
