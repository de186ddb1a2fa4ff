// The absolute-deadline sleeps behind every real pause on Windows: the
// deadline is on QueryPerformanceCounter, and the wait is a high-resolution
// waitable timer, so that a 2.10 ms pause is not stretched to the system's
// 15.6 ms tick. Where the high-resolution timer is missing (before Windows 10
// 1803) the pause keeps its length all the same: it sleeps only what lies
// more than a whole tick ahead and yields the processor away for the rest,
// at a higher processor cost. The system tick is never raised: that needs
// winmm, which loads user32, and a console program that loads user32 is no
// longer told of a logoff or a shutdown. The settle delay's sleep also ends
// its timer's wait short of the deadline by the lateness it has learnt of
// the timer's wakes, and waits out the rest on the performance counter.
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
// probe, one wait in this many) tells whether it has turned precise. A probe
// on a coarse timer ends up to a millisecond late: rare enough to weigh
// little in the mean of the short settle delay.
constexpr int CoarseProbeEvery = 256;
// Without a high-resolution timer: the system tick (15.6 ms at the most)
// and a little, which a plain sleep may overshoot by.
constexpr int64_t PlainSleepMarginNs = 17000000;

// The settle delay's sleep on a coarse timer (Wine's): every wait, however
// short, ends a whole number of milliseconds after it began and then some
// lateness, so the wake is placed by splitting the pause into up to this many
// waits of whole milliseconds, the split whose wake leaves the least for the
// performance counter; where even that is more than the counter may wait,
// the timer is let to end just after the deadline instead.
constexpr int64_t MostCoarseWaits = 4;
// How late the timer's wakes end, learnt as a running mean of the lateness
// and of how far one wake strays from it, for each kind of wait: a precise
// one, and whole milliseconds on a coarse timer. A wait
// ends this many strays before the expected wake; one wake in a busy moment
// counts as this late at the most.
constexpr int StraysAhead = 2;
constexpr int64_t LatestCountedNs = 2000000;
// The performance counter waits out at most this long, and at most this
// share of the pause: a machine with slow wakes costs a little lateness
// instead of a core.
constexpr int64_t LongestClockWaitNs = 250000;
constexpr uint64_t ClockWaitShare = 16;

struct Lateness {
  int64_t MeanNs;
  int64_t StrayNs;
  int64_t Ahead() const { return MeanNs + StraysAhead * StrayNs; }
  void Note(int64_t lateNs) {
    if (lateNs > LatestCountedNs) lateNs = LatestCountedNs;
    if (lateNs < 0) lateNs = 0;
    int64_t stray = lateNs > MeanNs ? lateNs - MeanNs : MeanNs - lateNs;
    MeanNs += (lateNs - MeanNs) / 8;
    StrayNs += (stray - StrayNs) / 4;
  }
};

struct Timer {
  bool Made = false;
  HANDLE Handle = nullptr;
  bool HighResolution = false;
  bool Coarse = false;
  int WakesAgainstKind = 0;  // wakes in a row that tell of the other kind
  int WaitsSinceProbe = 0;
  LARGE_INTEGER Frequency{};
  // First guesses, soon corrected by the wakes: Windows' own high-resolution
  // timer, and Wine's, which counts in whole milliseconds.
  Lateness Precise{50000, 10000};
  Lateness WholeMilliseconds{200000, 20000};
};
Timer timer;

// A wait that is not a whole number of milliseconds shows a coarse timer
// also by ending past the next whole millisecond, when that lies far enough
// beyond the wait that a precise timer rarely gets there.
constexpr int64_t TellingGapNs = 200000;
constexpr int64_t ProbeGapNs = 500000;

void NoteWake(int64_t waitNs, int64_t latenessNs) {
  int64_t gap = (NanosecondsPerMillisecond - waitNs % NanosecondsPerMillisecond) % NanosecondsPerMillisecond;
  bool late = latenessNs > CoarseLatenessNs || (gap >= TellingGapNs && latenessNs >= gap);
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
    if (!timer.Coarse || probe) NoteWake(wait, int64_t(PerformanceCounterNanoseconds() - now) - wait);
  }
}

namespace {

// The first wait of a pause on a coarse timer, a whole number of
// milliseconds, for what is left of it; 0 when the rest is the counter's.
int64_t CoarseFirstWaitNs(int64_t left, const Lateness& l, int64_t clockWait) {
  int64_t first = 0, leastSpin = INT64_MAX;
  for (int64_t n = 1; n <= MostCoarseWaits; ++n) {
    int64_t whole = (left - n * l.MeanNs - (n + 1) * l.StrayNs) / NanosecondsPerMillisecond;
    if (whole < n) break;
    int64_t spin = left - whole * NanosecondsPerMillisecond - n * l.MeanNs;
    if (spin < leastSpin) {
      leastSpin = spin;
      first = (whole - n + 1) * NanosecondsPerMillisecond;
    }
  }
  // No whole millisecond fits before the deadline: the rest is the
  // counter's, as the split planned, unless the timer's wakes are so late
  // (a busy machine) that waiting past the deadline costs less than
  // spinning to it.
  if (first == 0) {
    if (left <= clockWait) return 0;
    int64_t whole = (left - l.MeanNs + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond;
    if (whole <= 0 || whole * NanosecondsPerMillisecond + l.MeanNs - left >= left) return 0;
    return whole * NanosecondsPerMillisecond;
  }
  if (leastSpin > clockWait) {
    int64_t whole = (left - l.MeanNs + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond;
    if (whole * NanosecondsPerMillisecond + l.MeanNs - left < leastSpin) first = whole * NanosecondsPerMillisecond;
  }
  return first;
}

// Waits on the timer for the given nanoseconds and tells how much later
// than that it woke; false when the timer failed and is given up.
bool TimerWait(int64_t waitNs, int64_t* lateNs) {
  uint64_t start = PerformanceCounterNanoseconds();
  LARGE_INTEGER due;
  due.QuadPart = -((waitNs + NanosecondsPerTick - 1) / NanosecondsPerTick);  // negative: relative
  if (!SetWaitableTimer(timer.Handle, &due, 0, nullptr, nullptr, FALSE)) {
    CloseHandle(timer.Handle);
    timer.Handle = nullptr;
    timer.HighResolution = false;
    return false;
  }
  WaitForSingleObject(timer.Handle, INFINITE);
  *lateNs = int64_t(PerformanceCounterNanoseconds() - start) - waitNs;
  return true;
}

}  // namespace

void SleepNanosecondsPrecisely(uint64_t nanoseconds) {
  if (!timer.Made) MakeTimer();
  uint64_t deadline = PerformanceCounterNanoseconds() + nanoseconds;
  uint64_t most = nanoseconds / ClockWaitShare;
  int64_t clockWait = most < uint64_t(LongestClockWaitNs) ? int64_t(most) : LongestClockWaitNs;
  auto ahead = [clockWait](const Lateness& l) {
    int64_t a = l.Ahead();
    return a < 0 ? 0 : a > clockWait ? clockWait : a;
  };
  for (;;) {
    uint64_t now = PerformanceCounterNanoseconds();
    if (now >= deadline) return;
    int64_t left = int64_t(deadline - now);
    if (!timer.Handle) {
      if (left > PlainSleepMarginNs) Sleep(DWORD((left - PlainSleepMarginNs) / NanosecondsPerMillisecond));
      else SwitchToThread();
      continue;
    }
    int64_t late = 0;
    bool probe = timer.Coarse && ++timer.WaitsSinceProbe >= CoarseProbeEvery;
    if (probe) timer.WaitsSinceProbe = 0;
    if (!timer.Coarse || probe) {
      int64_t wait = left - ahead(timer.Precise);
      // A probe ends half a millisecond short of a whole one, where a coarse
      // timer shows itself by waking past it.
      if (probe && wait > ProbeGapNs)
        wait = (wait - ProbeGapNs) / NanosecondsPerMillisecond * NanosecondsPerMillisecond + ProbeGapNs;
      if (wait <= 0) break;
      if (!TimerWait(wait, &late)) continue;
      NoteWake(wait, late);
      timer.Precise.Note(late);
      continue;
    }
    int64_t first = CoarseFirstWaitNs(left, timer.WholeMilliseconds, clockWait);
    if (first == 0) break;
    if (TimerWait(first, &late)) timer.WholeMilliseconds.Note(late);
  }
  while (PerformanceCounterNanoseconds() < deadline) YieldProcessor();
}

void SleepTimerNoteWakeForTest(int64_t latenessNs) {
  if (!timer.Made) MakeTimer();
  NoteWake(NanosecondsPerMillisecond, latenessNs);
}

int64_t SleepTimerCoarseFirstWaitForTest(int64_t leftNs, int64_t meanLateNs, int64_t strayNs, int64_t clockWaitNs) {
  return CoarseFirstWaitNs(leftNs, Lateness{meanLateNs, strayNs}, clockWaitNs);
}

void SleepTimerResetKindForTest() {
  timer.Coarse = false;
  timer.WakesAgainstKind = 0;
  timer.WaitsSinceProbe = 0;
}
