// Sleeping to an absolute deadline on the monotonic clock, so that a signal
// cannot cut a pause short: the settle delay of the hardware links and of the
// demo's virtual link both sleep this way, and so do the pauses of the waits
// that poll.
#pragma once

#include <cstdint>

void SleepNanoseconds(uint64_t nanoseconds);
// The settle delay's sleep: never shorter than asked, and ending as close
// after it as the machine's wake-ups allow. It sleeps to a little before the
// deadline, by the lateness it has seen of its earlier wakes, and waits out
// the rest on the clock, a bounded share of the pause.
void SleepNanosecondsPrecisely(uint64_t nanoseconds);
