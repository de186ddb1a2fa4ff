// The absolute-deadline sleep behind every real pause.
#include "platform/sleep.h"

#include <ctime>

void SleepNanoseconds(uint64_t nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  uint64_t ns = uint64_t(deadline.tv_nsec) + nanoseconds;
  deadline.tv_sec += time_t(ns / 1000000000ull);
  deadline.tv_nsec = long(ns % 1000000000ull);
  // A signal wakes the sleep early; the deadline stays where it was.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}
