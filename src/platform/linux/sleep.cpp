// The absolute-deadline sleep behind every real pause. The kernel wakes a
// sleeper up to its timer slack late (50 us unless set): 2.4 % of the short
// settle delay, so the process asks for the least slack once.
#include "platform/sleep.h"

#include <sys/prctl.h>

#include <ctime>

namespace {
bool slackSet = false;
}  // namespace

void SleepNanoseconds(uint64_t nanoseconds) {
  if (!slackSet) {
    slackSet = true;
    constexpr unsigned long LeastSlackNs = 1;
    prctl(PR_SET_TIMERSLACK, LeastSlackNs, 0, 0, 0);
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  uint64_t ns = uint64_t(deadline.tv_nsec) + nanoseconds;
  deadline.tv_sec += time_t(ns / 1000000000ull);
  deadline.tv_nsec = long(ns % 1000000000ull);
  // A signal wakes the sleep early; the deadline stays where it was.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}
