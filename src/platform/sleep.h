// Sleeping to an absolute deadline on the monotonic clock, so that a signal
// cannot cut a pause short: the settle delay of the hardware links and of the
// demo's virtual link both sleep this way.
#pragma once

#include <cstdint>

void SleepNanoseconds(uint64_t nanoseconds);
