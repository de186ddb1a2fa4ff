// The Windows layer's own view of its clock, for the link's pause and for
// the measurements of the settle delay.
#pragma once

#include <cstdint>

// Nanoseconds on QueryPerformanceCounter.
uint64_t PerformanceCounterNanoseconds();
// True when the pause waits on a high-resolution waitable timer, false when
// it sleeps in whole system ticks and yields the rest away.
bool SleepTimerIsHighResolution();
// True when the timer was found to count in whole milliseconds.
bool SleepTimerIsCoarse();
// Tests: one wake of the timer, this much later than asked, as the pause
// notes it; and the timer taken for precise again.
void SleepTimerNoteWakeForTest(int64_t latenessNs);
void SleepTimerResetKindForTest();
// Tests: the first wait the settle delay's sleep asks of a coarse timer, for
// what is left of the pause and the lateness learnt of its wakes (their mean
// and stray), with the counter allowed to wait clockWaitNs; 0: none, the
// counter waits out the rest.
int64_t SleepTimerCoarseFirstWaitForTest(int64_t leftNs, int64_t meanLateNs, int64_t strayNs, int64_t clockWaitNs);
