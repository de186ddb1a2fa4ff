// The absolute-deadline sleeps behind every real pause. The kernel wakes a
// sleeper up to its timer slack late (50 us unless set): 2.4 % of the short
// settle delay, so the process asks for the least slack once. The settle
// delay's sleep also ends short of its deadline by the wake-up lateness it
// has learnt and waits out the last few microseconds on the clock.
#include "platform/sleep.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr uint64_t NanosecondsPerSecond = 1000000000ull;

// What the precise sleep knows of the machine's wake-ups: a running mean of
// how late a sleep ends and of how far one wake strays from that mean. It
// starts at the kernel's default slack, which a first wake soon corrects.
constexpr int64_t FirstLateNs = 50000;
constexpr int64_t FirstStrayNs = 10000;
// One wake in a busy moment (the process preempted for milliseconds) says
// nothing of the next; it counts as this late at the most.
constexpr int64_t LatestCountedNs = 1000000;
// The sleep ends this many strays before the expected wake, so that most
// wakes come before the deadline; the rest of the pause runs on the clock.
constexpr int64_t StraysAhead = 2;
// The clock waits at most this long, and at most this share of the pause,
// so that a machine with slow wake-ups costs a little lateness instead of
// a core.
constexpr int64_t LongestClockWaitNs = 250000;
constexpr uint64_t ClockWaitShare = 16;  // one sixteenth of the pause

bool slackSet = false;
int64_t meanLateNs = FirstLateNs;
int64_t meanStrayNs = FirstStrayNs;

void SetLeastSlack() {
  if (slackSet) return;
  slackSet = true;
  constexpr unsigned long LeastSlackNs = 1;
  prctl(PR_SET_TIMERSLACK, LeastSlackNs, 0, 0, 0);
}

uint64_t Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * NanosecondsPerSecond + uint64_t(ts.tv_nsec);
}

void SleepUntil(uint64_t deadline) {
  timespec at{};
  at.tv_sec = time_t(deadline / NanosecondsPerSecond);
  at.tv_nsec = long(deadline % NanosecondsPerSecond);
  // A signal wakes the sleep early; the deadline stays where it was.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void NoteWake(int64_t lateNs) {
  if (lateNs > LatestCountedNs) lateNs = LatestCountedNs;
  int64_t stray = lateNs > meanLateNs ? lateNs - meanLateNs : meanLateNs - lateNs;
  meanLateNs += (lateNs - meanLateNs) / 8;
  meanStrayNs += (stray - meanStrayNs) / 4;
}

}  // namespace

void SleepNanoseconds(uint64_t nanoseconds) {
  SetLeastSlack();
  SleepUntil(Now() + nanoseconds);
}

void SleepNanosecondsPrecisely(uint64_t nanoseconds) {
  SetLeastSlack();
  uint64_t deadline = Now() + nanoseconds;
  int64_t ahead = meanLateNs + StraysAhead * meanStrayNs;
  if (ahead < 0) ahead = 0;
  uint64_t most = nanoseconds / ClockWaitShare;
  if (most > uint64_t(LongestClockWaitNs)) most = LongestClockWaitNs;
  if (uint64_t(ahead) > most) ahead = int64_t(most);
  uint64_t wake = deadline - uint64_t(ahead);
  if (Now() < wake) {
    SleepUntil(wake);
    NoteWake(int64_t(Now() - wake));
  }
  while (Now() < deadline) {
  }
}
