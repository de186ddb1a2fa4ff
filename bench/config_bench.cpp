// The configuration store on the virtual link: the processor cost of drawing
// the main screen with a full GetRoster reply's devices and their records,
// of a push of pending records, and of an add beside a file of many records
// (the pauses themselves are virtual time).
#include <benchmark/benchmark.h>

#include "frontend/netsetup.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "frontend/screen.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/files.h"
#include "scenario/scenario.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

// A GetRoster reply that fits the frame buffer carries at most 39 DeviceIds.
constexpr int FullRoster = 39;

std::string RecordOf(uint8_t id0, uint8_t id1, uint8_t syncFlag) {
  uint32_t length = ImageLength(DeviceTypeOf(id1));
  std::string record{char(id0), char(id1)};
  for (uint32_t i = 2; i < length; ++i) record.push_back(char('A' + (i + id0) % 26));
  record.push_back(char(syncFlag));
  return record;
}

// 39 devices of every DeviceType in the hub's Roster, their records in
// config.xex in the opposite order.
void FullNetwork(hubsim::VirtualHub& hub, uint8_t syncFlag) {
  std::string roster = "roster";
  std::vector<std::string> records;
  char hex[8];
  for (int k = 1; k <= FullRoster; ++k) {
    uint8_t id0 = uint8_t(k), id1 = uint8_t(((k - 1) % 7 + 1) << 4 | 1);
    std::snprintf(hex, sizeof hex, " %02x%02x", id0, id1);
    roster += hex;
    records.insert(records.begin(), RecordOf(id0, id1, syncFlag));
  }
  std::string text = hub.Serialize();
  size_t at = text.find("\nroster");
  text.replace(at + 1, text.find('\n', at + 1) - at - 1, roster);
  std::string error;
  hub.Parse(text, &error);
  std::string file;
  for (const std::string& r : records) file += r;
  WriteFile("config.xex", file);
}


void BM_MainScreenWith39Devices(benchmark::State& state) {
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  OpenLink();
  FullNetwork(hub, SyncInSync);
  OpenDataFiles();
  RefreshRoster();
  for (auto _ : state) DrawMainScreen();
  state.counters["devices_listed"] = State.Network.Roster.Count;
  CloseDataFiles();
  CloseLink();
}
BENCHMARK(BM_MainScreenWith39Devices)->Unit(benchmark::kMicrosecond);

void BM_PushOf39PendingRecords(benchmark::State& state) {
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  OpenLink();
  uint32_t settles = 0, roster = 0, readBacks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CloseDataFiles();
    FullNetwork(hub, SyncPending);
    OpenDataFiles();
    // Each push is the first of its run: nothing was sent in it yet.
    State.Config.SentCount = 0;
    uint32_t before = vft::SettleDelays();
    RefreshRoster();
    roster = vft::SettleDelays() - before;
    before = vft::SettleDelays();
    const size_t writesBefore = vft::Writes().size();
    state.ResumeTiming();
    PushPendingRecords();
    settles = vft::SettleDelays() - before;
    // Each record sent is read back: RelayNext, ReadSettings, FetchReply.
    readBacks = 0;
    for (size_t i = writesBefore; i < vft::Writes().size(); ++i)
      if (vft::Writes()[i].size() == 7 && vft::Writes()[i][5] == 0x18) ++readBacks;
    vft::TraceClear();
  }
  // The GetRoster exchange's own delays, then per record sent one behind
  // WriteSettings and those of its read-back.
  state.counters["settle_delays"] = settles;
  state.counters["readback_exchanges"] = readBacks;
  state.counters["roster_exchange_delays"] = roster;
  CloseDataFiles();
  CloseLink();
}
BENCHMARK(BM_PushOf39PendingRecords)->Unit(benchmark::kMicrosecond);

// An add beside 126 records: the damage check, the DeviceId choice (each
// candidate against every record) and the append with its mark, all walking
// config.xex, besides the dialog's frames.
void BM_AddBeside126Records(benchmark::State& state) {
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.Attach();
  OpenLink();
  std::string file;
  // Records of the DeviceIds the add tries first, so the choice walks far.
  for (int k = 0; k < 126; ++k) file += RecordOf(uint8_t(1 + k / 16), uint8_t(0x10 | (k % 16)), SyncInSync);
  for (auto _ : state) {
    state.PauseTiming();
    CloseDataFiles();
    WriteFile("config.xex", file);
    hub.Fresh();
    OpenDataFiles();
    State.Network.Roster = RosterBlock{};
    state.ResumeTiming();
    RunWithInput("1\ny\nPanel\n", AddDevice);
    vft::TraceClear();
  }
  state.counters["records_after"] = double(FileSize(State.Files.ConfigFile)) / 55.0;
  CloseDataFiles();
  CloseLink();
}
BENCHMARK(BM_AddBeside126Records)->Unit(benchmark::kMicrosecond);

}  // namespace
