// Time as the link sees it: a monotonic clock and a pause to an absolute
// deadline. The backend behind the link provides them, so that the virtual
// FT232 can count pauses and advance virtual time instead of sleeping.
#pragma once

#include <cstdint>

// Nanoseconds on a monotonic clock.
uint64_t MonotonicNanoseconds();
// Pauses for the given nanoseconds, slept to an absolute deadline so that a
// signal cannot shorten it. The settle delay is the only caller.
void PauseNanoseconds(uint64_t nanoseconds);
// A pause between two status queries of a wait that polls (no settle delay:
// nothing in the trace). On the virtual link it advances virtual time.
void PauseBetweenQueries(uint64_t nanoseconds);
// One note in the wire trace: a wait of the link that its events do not show
// (the hub holding CTS low inside a sequence).
void LinkWaitNote(const char* text);
