// Settle-delay figures on Windows (or under Wine): the mean length of the
// pause for both variants, its shortest and longest, the share of one core
// it takes, and which timer it waited on. A measurement, not a test: it prints the figures.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/sleep.h"
#include "platform/windows/timer.h"

namespace {

uint64_t ProcessorNanoseconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ns = [](FILETIME t) { return ((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100; };
  return ns(kernel) + ns(user);
}

}  // namespace

int main() {
  struct Variant {
    const char* Name;
    uint64_t Nanoseconds;
    int Pauses;  // about two seconds, so the processor time is counted in many ticks
  };
  const Variant variants[] = {{"netsetup", 0xFFFFFF, 120}, {"netsetup-short", 0x1FFFFF, 960}};
  for (const Variant& v : variants) {
    SleepNanosecondsPrecisely(v.Nanoseconds);  // the timer made, the first wait out of the way
    uint64_t wall = PerformanceCounterNanoseconds();
    uint64_t cpu = ProcessorNanoseconds();
    uint64_t longest = 0, shortest = UINT64_MAX;
    for (int i = 0; i < v.Pauses; ++i) {
      uint64_t start = PerformanceCounterNanoseconds();
      SleepNanosecondsPrecisely(v.Nanoseconds);
      uint64_t took = PerformanceCounterNanoseconds() - start;
      if (took > longest) longest = took;
      if (took < shortest) shortest = took;
    }
    wall = PerformanceCounterNanoseconds() - wall;
    cpu = ProcessorNanoseconds() - cpu;
    double mean = double(wall) / v.Pauses / 1e6;
    double wanted = double(v.Nanoseconds) / 1e6;
    std::printf("%-15s asked %6.3f ms  mean %6.3f ms (%+5.2f %%)  shortest %+5.2f %%  longest %+5.2f %%  cpu %4.2f %% of a core\n",
                v.Name, wanted, mean, (mean / wanted - 1) * 100, (double(shortest) / 1e6 / wanted - 1) * 100,
                (double(longest) / 1e6 / wanted - 1) * 100, 100.0 * double(cpu) / double(wall));
  }
  std::printf("timer: %s, found %s\n",
              SleepTimerIsHighResolution() ? "high-resolution waitable timer" : "plain waits of whole system ticks, the rest yielded",
              SleepTimerIsCoarse() ? "counting in whole milliseconds" : "precise");
  return 0;
}
