// The Windows layer's own view of its clock, for the link's pause and for
// the measurements of the settle delay.
#pragma once

#include <cstdint>

// Nanoseconds on QueryPerformanceCounter.
uint64_t PerformanceCounterNanoseconds();
// True when the pause waits on a high-resolution waitable timer, false when
// it fell back to a plain one with the system tick at 1 ms.
bool SleepTimerIsHighResolution();
// True when the timer was found to count in whole milliseconds.
bool SleepTimerIsCoarse();
