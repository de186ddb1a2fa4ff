// The link and the main screen on the virtual FT232 in virtual time: the
// processor cost of an exchange and of a drawing, apart from the pauses.
#include <benchmark/benchmark.h>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

// One exchange against the virtual hub, with the settle delays it costs.
template <void (*Exchange)()>
void BM_Exchange(benchmark::State& state) {
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  OpenLink();
  uint32_t settles = 0;
  for (auto _ : state) {
    uint32_t before = vft::SettleDelays();
    Exchange();
    settles = vft::SettleDelays() - before;
    vft::TraceClear();
  }
  state.counters["settle_delays"] = settles;
  CloseLink();
}
BENCHMARK(BM_Exchange<RefreshRoster>)->Name("BM_RefreshRoster");
BENCHMARK(BM_Exchange<SetDeviceClock>)->Name("BM_SetDeviceClock");

void BM_StartUpToFirstMainScreen(benchmark::State& state) {
  WorkFolder folder;
  for (auto _ : state) {
    FreshProcess();
    hubsim::VirtualHub hub;
    hub.Attach();
    RunNetsetupSession("0\n");
    std::remove("config.xex");
    std::remove("scenario.xex");
  }
  state.counters["state_block_bytes"] = double(sizeof(StateBlock));
}
BENCHMARK(BM_StartUpToFirstMainScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
