// The absolute-deadline sleep behind every real pause on Windows: the
// deadline is on QueryPerformanceCounter, and the wait is a high-resolution
// waitable timer, so that a 2.10 ms pause is not stretched to the system's
// 15.6 ms tick. Where the high-resolution timer is missing (before Windows 10
// 1803) the pause keeps its length all the same: it sleeps only what lies
// more than a whole tick ahead and yields the processor away for the rest,
// at a higher processor cost. The system tick is never raised: that needs
// winmm, which loads user32, and a console program that loads user32 is no
// longer told of a logoff or a shutdown.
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
// A timer that counts in whole milliseconds (Wine's rounds a wait of more
// than about 2 ms up to the next one) is asked for whole milliseconds only,
// and the last stretch it leaves is yielded away; a precise timer is asked
// for the whole pause. A timer counts as precise until a wait shows otherwise.
constexpr int64_t CoarseLastStretchNs = 200000;
constexpr int64_t PreciseLastStretchNs = 20000;
// A wait that ends this much later than asked looks like a timer of the
// first kind; one late wake is a busy moment of the machine, not a timer,
// so the kind changes only after this many wakes in a row say so.
constexpr int64_t CoarseLatenessNs = 500000;
constexpr int KindChangeWakes = 4;
// A whole-millisecond wait ends on time on either kind of timer, so once the
// timer is taken for coarse only an occasional wait of the exact length (a
// probe, one wait in this many) tells whether it has turned precise.
constexpr int CoarseProbeEvery = 32;
// Without a high-resolution timer: the system tick (15.6 ms at the most)
// and a little, which a plain sleep may overshoot by.
constexpr int64_t PlainSleepMarginNs = 17000000;

struct Timer {
  bool Made = false;
  HANDLE Handle = nullptr;
  bool HighResolution = false;
  bool Coarse = false;
  int WakesAgainstKind = 0;  // wakes in a row that tell of the other kind
  int WaitsSinceProbe = 0;
  LARGE_INTEGER Frequency{};
};
Timer timer;

void NoteWake(int64_t latenessNs) {
  bool late = latenessNs > CoarseLatenessNs;
  timer.WakesAgainstKind = late != timer.Coarse ? timer.WakesAgainstKind + 1 : 0;
  if (timer.WakesAgainstKind < KindChangeWakes) return;
  timer.Coarse = late;
  timer.WakesAgainstKind = 0;
}

void MakeTimer() {
  timer.Made = true;
  QueryPerformanceFrequency(&timer.Frequency);
  timer.Handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  timer.HighResolution = timer.Handle != nullptr;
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

bool SleepTimerIsCoarse() {
  if (!timer.Made) MakeTimer();
  return timer.Coarse;
}

void SleepNanoseconds(uint64_t nanoseconds) {
  if (!timer.Made) MakeTimer();
  uint64_t deadline = PerformanceCounterNanoseconds() + nanoseconds;
  for (;;) {
    uint64_t now = PerformanceCounterNanoseconds();
    if (now >= deadline) return;
    int64_t left = int64_t(deadline - now);
    // A coarse timer that woke a little early would overshoot by a whole
    // millisecond if asked again; the last stretch is yielded away instead.
    if (left <= (timer.Coarse ? CoarseLastStretchNs : PreciseLastStretchNs)) {
      SwitchToThread();
      continue;
    }
    if (!timer.Handle) {
      if (left > PlainSleepMarginNs) Sleep(DWORD((left - PlainSleepMarginNs) / NanosecondsPerMillisecond));
      else SwitchToThread();
      continue;
    }
    bool probe = timer.Coarse && ++timer.WaitsSinceProbe >= CoarseProbeEvery;
    if (probe) timer.WaitsSinceProbe = 0;
    int64_t wait = timer.Coarse && !probe && left >= NanosecondsPerMillisecond
                       ? left / NanosecondsPerMillisecond * NanosecondsPerMillisecond
                       : left;
    LARGE_INTEGER due;
    due.QuadPart = -((wait + NanosecondsPerTick - 1) / NanosecondsPerTick);  // negative: relative
    if (!SetWaitableTimer(timer.Handle, &due, 0, nullptr, nullptr, FALSE)) {
      CloseHandle(timer.Handle);
      timer.Handle = nullptr;
      timer.HighResolution = false;
      continue;
    }
    WaitForSingleObject(timer.Handle, INFINITE);
    if (!timer.Coarse || probe) NoteWake(int64_t(PerformanceCounterNanoseconds() - now) - wait);
  }
}

void SleepTimerNoteWakeForTest(int64_t latenessNs) {
  if (!timer.Made) MakeTimer();
  NoteWake(latenessNs);
}

void SleepTimerResetKindForTest() {
  timer.Coarse = false;
  timer.WakesAgainstKind = 0;
  timer.WaitsSinceProbe = 0;
}
