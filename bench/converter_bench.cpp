// Replies through the virtual FT232's packets, in virtual time: for each build
// variant's settle delay and latency timer, the settle delays a receive takes
// per reply length, over every phase of the timer, and how many came whole.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "hubsim/virtual_ft232.h"
#include "link/link.h"
#include "platform/pause.h"
#include "platform/usbserial.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t Millisecond = 1000000;
constexpr uint64_t ShortSettleCount = 0x1FFFFF;  // netsetup-short
constexpr uint32_t PollLimit = 30;
constexpr uint32_t Phases = 16;

std::string ReplyOfLength(uint32_t total) {
  std::string payload;
  for (uint32_t i = 0; i + 2 < total; ++i) payload.push_back(char(0x40 + i));
  return Frame(payload);
}

// This program links netsetup's SettleCount, so netsetup-short's receive is
// the link's rule run here with its settle delay: a status query after each
// delay, the queue read once two agree on a non-zero count, the 30th query
// the last. Whole when the bytes read are the reply.
bool ReceiveWithSettle(uint64_t settleNs, const std::string& reply) {
  if (settleNs == SettleCount) {
    return ReceiveFrame() == 0 &&
           std::equal(reply.begin(), reply.end(), reinterpret_cast<const char*>(State.Link.FrameBuffer.data()));
  }
  int h = State.Link.DeviceHandle;
  uint32_t count = 0;
  for (uint32_t poll = 1;; ++poll) {
    uint32_t previous = count, tx = 0, events = 0;
    UsbClrRts(h);
    PauseNanoseconds(settleNs);
    UsbGetStatus(h, &count, &tx, &events);
    if (poll == PollLimit) return false;
    if (count != 0 && count == previous) break;
  }
  std::string read(count, '\0');
  uint32_t got = 0;
  UsbRead(h, read.data(), count, &got);
  UsbSetRts(h);
  return read == reply;
}

// Arguments: settle delay in ns, latency timer in ms, reply length in bytes.
void BM_ReplyThroughPackets(benchmark::State& state) {
  const uint64_t settleNs = uint64_t(state.range(0));
  const uint8_t latencyMs = uint8_t(state.range(1));
  const uint32_t total = uint32_t(state.range(2));
  const std::string reply = ReplyOfLength(total);
  uint32_t fewest = ~0u, most = 0, whole = 0;
  uint64_t slowestNs = 0;
  for (auto _ : state) {
    for (uint32_t phase = 0; phase < Phases; ++phase) {
      FreshProcess();
      OpenLink();
      UsbSetLatencyTimer(State.Link.DeviceHandle, latencyMs);
      vft::Advance(vft::TimerRunsOutAt() - vft::Now());
      vft::Advance(latencyMs * Millisecond * phase / Phases);
      const uint64_t start = vft::Now();
      const uint32_t settlesBefore = vft::SettleDelays();
      vft::PeerSend(reinterpret_cast<const uint8_t*>(reply.data()), total);
      bool ok = ReceiveWithSettle(settleNs, reply);
      uint32_t settles = vft::SettleDelays() - settlesBefore;
      CloseLink();
      if (!ok) continue;
      ++whole;
      fewest = std::min(fewest, settles);
      most = std::max(most, settles);
      slowestNs = std::max(slowestNs, vft::Now() - start);
    }
  }
  const double runs = double(state.iterations()) * Phases;
  state.counters["whole_pct"] = double(whole) / runs * 100.0;
  state.counters["settles_min"] = whole ? fewest : 0;
  state.counters["settles_max"] = most;
  state.counters["read_by_ms"] = double(slowestNs) / double(Millisecond);
}

void Lengths(benchmark::internal::Benchmark* b) {
  for (int64_t settle : {int64_t(SettleCount), int64_t(ShortSettleCount)}) {
    for (int64_t latency : {1, 16}) {
      for (int64_t total : {2, 11, 20, 41, 58, 62, 63, 70, 81}) b->Args({settle, latency, total});
    }
  }
}
BENCHMARK(BM_ReplyThroughPackets)->ArgNames({"settle_ns", "latency_ms", "bytes"})->Apply(Lengths)->Iterations(1);

}  // namespace
