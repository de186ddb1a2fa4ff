// The absolute-deadline sleep behind every real pause on Windows: the
// deadline is on QueryPerformanceCounter, and the wait is a high-resolution
// waitable timer, so that a 2.10 ms pause is not stretched to the system's
// 15.6 ms tick. Where the high-resolution timer is missing (before Windows 10
// 1803) a plain waitable timer with the system tick raised to 1 ms stands in.
#include "platform/sleep.h"

#include <windows.h>

#include "platform/windows/timer.h"

// Older mingw-w64 headers lack the flag (Windows 10 1803 and later).
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr int64_t NanosecondsPerTick = 100;  // the waitable timer's unit
constexpr int64_t NanosecondsPerMillisecond = 1000000;
constexpr int64_t LastStretchNs = 200000;

struct Timer {
  bool Made = false;
  HANDLE Handle = nullptr;
  bool HighResolution = false;
  LARGE_INTEGER Frequency{};
};
Timer timer;

void MakeTimer() {
  timer.Made = true;
  QueryPerformanceFrequency(&timer.Frequency);
  timer.Handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  timer.HighResolution = timer.Handle != nullptr;
  if (!timer.Handle) {
    timer.Handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    // Held for the rest of the run: the settle delays come thick and fast.
    timeBeginPeriod(1);
  }
}

}  // namespace

uint64_t PerformanceCounterNanoseconds() {
  if (!timer.Made) MakeTimer();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t f = uint64_t(timer.Frequency.QuadPart);
  uint64_t t = uint64_t(now.QuadPart);
  return t / f * 1000000000ull + t % f * 1000000000ull / f;
}

bool SleepTimerIsHighResolution() {
  if (!timer.Made) MakeTimer();
  return timer.HighResolution;
}

void SleepNanoseconds(uint64_t nanoseconds) {
  if (!timer.Made) MakeTimer();
  uint64_t deadline = PerformanceCounterNanoseconds() + nanoseconds;
  for (;;) {
    uint64_t now = PerformanceCounterNanoseconds();
    if (now >= deadline) return;
    int64_t left = int64_t(deadline - now);
    // A timer that woke a little early would overshoot by a whole tick if
    // asked again; the last stretch is yielded away instead.
    if (left <= LastStretchNs) {
      SwitchToThread();
      continue;
    }
    if (!timer.Handle) {
      Sleep(DWORD(left / 1000000 + 1));
      continue;
    }
    // Whole milliseconds first, then what is left: a timer that counts in
    // milliseconds (Wine's does, rounding up) then ends at most its own
    // lateness past the deadline instead of a whole millisecond, and a
    // precise one ends the pause in a second, short wait.
    int64_t wait = left >= NanosecondsPerMillisecond ? left / NanosecondsPerMillisecond * NanosecondsPerMillisecond : left;
    LARGE_INTEGER due;
    due.QuadPart = -((wait + NanosecondsPerTick - 1) / NanosecondsPerTick);  // negative: relative
    if (!SetWaitableTimer(timer.Handle, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(DWORD(left / 1000000 + 1));
      continue;
    }
    WaitForSingleObject(timer.Handle, INFINITE);
  }
}
