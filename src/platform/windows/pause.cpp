// The link's clock and pause on the real converter under Windows: the
// performance counter, and the deadline sleep of the Windows layer.
#include "platform/pause.h"
#include "platform/sleep.h"
#include "platform/windows/timer.h"

uint64_t MonotonicNanoseconds() { return PerformanceCounterNanoseconds(); }

void PauseNanoseconds(uint64_t nanoseconds) { SleepNanoseconds(nanoseconds); }
