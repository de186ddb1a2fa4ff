// The link's clock and pause on real hardware: the monotonic clock, and a
// sleep to an absolute deadline so that a signal cannot cut it short. The
// settle delay is also where the wire trace is handed to its file: the link
// waits there anyway.
#include <ctime>

#include "platform/link_trace.h"
#include "platform/pause.h"
#include "platform/sleep.h"

uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void PauseNanoseconds(uint64_t nanoseconds) {
  uint64_t start = MonotonicNanoseconds();
  LinkTraceSettle();
  LinkTraceFlush();
  // The time the trace took is part of the pause, not added to it.
  uint64_t spent = MonotonicNanoseconds() - start;
  SleepNanosecondsPrecisely(spent < nanoseconds ? nanoseconds - spent : 0);
}

void LinkWaitNote(const char* text) { LinkTraceNote(text); }

void PauseBetweenQueries(uint64_t nanoseconds) { SleepNanoseconds(nanoseconds); }
