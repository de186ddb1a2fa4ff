// The link's clock and pause on the real converter under Windows: the
// performance counter, and the deadline sleep of the Windows layer.
#include "platform/link_trace.h"
#include "platform/pause.h"
#include "platform/sleep.h"
#include "platform/windows/timer.h"

uint64_t MonotonicNanoseconds() { return PerformanceCounterNanoseconds(); }

// The trace is handed to its file inside the pause, whose deadline the
// writing then shares, as on Linux.
void PauseNanoseconds(uint64_t nanoseconds) {
  uint64_t deadline = PerformanceCounterNanoseconds() + nanoseconds;
  LinkTraceSettle();
  LinkTraceFlush();
  uint64_t now = PerformanceCounterNanoseconds();
  if (now < deadline) SleepNanosecondsPrecisely(deadline - now);
}

void LinkWaitNote(const char* text) { LinkTraceNote(text); }

void PauseBetweenQueries(uint64_t nanoseconds) { SleepNanoseconds(nanoseconds); }
