// The settle delay as a timed pause: how close it comes to SettleCount ns on
// the real monotonic clock (the mean over-wait, and the shortest and longest
// pause, which must never be shorter than asked), and what it costs the
// processor next to the busy loop of SettleCount decrements it replaces.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>

#include "link/link.h"
#include "platform/pause.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_SettleDelay(benchmark::State& state) {
  uint64_t ns = uint64_t(state.range(0));
  double shortest = 1e9, longest = 0;
  double wall0 = WallSeconds(), cpu0 = CpuSeconds();
  for (auto _ : state) {
    double start = WallSeconds();
    PauseNanoseconds(ns);
    double took = WallSeconds() - start;
    if (took < shortest) shortest = took;
    if (took > longest) longest = took;
  }
  double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
  double perPause = wall / double(state.iterations());
  double nominal = double(ns) / 1e9;
  auto pct = [nominal](double s) { return (s - nominal) / nominal * 100.0; };
  state.counters["nominal_ms"] = nominal * 1e3;
  state.counters["measured_ms"] = perPause * 1e3;
  state.counters["error_pct"] = pct(perPause);
  state.counters["shortest_pct"] = pct(shortest);
  state.counters["longest_pct"] = pct(longest);
  state.counters["cpu_pct"] = cpu / wall * 100.0;
}
// netsetup's 0xFFFFFF and netsetup-short's 0x1FFFFF, about two seconds each
// so that one busy moment of a shared machine weighs little in the mean.
BENCHMARK(BM_SettleDelay)->Arg(0xFFFFFF)->UseRealTime()->Iterations(120);
BENCHMARK(BM_SettleDelay)->Arg(0x1FFFFF)->UseRealTime()->Iterations(960);

// The busy loop the timed pause replaces: SettleCount decrements.
void BM_BusyLoopItReplaces(benchmark::State& state) {
  uint32_t count = uint32_t(state.range(0));
  double wall0 = WallSeconds(), cpu0 = CpuSeconds();
  for (auto _ : state) {
    volatile uint32_t c = count;
    while (c != 0) c = c - 1;
  }
  double wall = WallSeconds() - wall0;
  state.counters["measured_ms"] = wall / double(state.iterations()) * 1e3;
  state.counters["cpu_pct"] = (CpuSeconds() - cpu0) / wall * 100.0;
}
BENCHMARK(BM_BusyLoopItReplaces)->Arg(0xFFFFFF)->UseRealTime()->Iterations(10);

}  // namespace
