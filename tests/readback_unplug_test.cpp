// The converter pulled out at the driver calls of --verify, --recover and
// --set-clock, the timed receives of the replies included: each run is cut
// short there and must end with status 2 and the line saying so, never with
// the status of a network found in order or of a device that merely did not
// answer.
#include <algorithm>
#include <set>

#include "readback_fixture.h"

using namespace testing_support;

namespace {

// The driver call, counted from the run's first, at which each frame the
// program sent was written.
std::vector<uint32_t> writeCalls;
uint32_t callsAtStart;
void RecordWrite(const uint8_t* bytes, uint32_t count, void* hub) {
  writeCalls.push_back(vft::DriverCalls() - callsAtStart);
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
}

// OpenLink's calls: the open, the baud rate (both told as the converter
// not found or not set up), then four whose results the link leaves to the
// first call it checks.
constexpr uint32_t OpenCall = 1;
constexpr uint32_t BaudRateCall = 2;
// Around each frame sent: its wait for CTS, the write, and the start of the
// poll for its reply up to the reply's first bytes (the latency timer holds
// them 1 ms, a hundred rounds of the poll).
constexpr uint32_t RowsBeforeWrite = 2;
constexpr uint32_t RowsAfterWrite = 320;
// The end of the run, where the last device's timed receive ends, its frame
// is read and RTS raised again; the close itself comes after the answer is
// whole and is left out.
constexpr uint32_t RowsAtTheEnd = 320;
// Between those, the poll repeats its two calls (modem status, queue count)
// thousands of times for each reply; one call in this many stands for them.
constexpr uint32_t RepeatStride = 97;

class ReadbackUnplugTable : public ReadbackTest, public ::testing::WithParamInterface<ReadbackMode> {
 public:
  // Two devices: Hall without its record (--recover appends it) and Door
  // missing from the Roster (--recover lists it again), so that every
  // option reads a device's settings and --recover writes both ways.
  void SetUp() override {
    ReadbackTest::SetUp();
    // The PC's time held still, so that --set-clock's wait for the next
    // second makes the same calls in every run.
    static const LocalTime still{2027, 3, 0, 28, 3, 30, 5};
    SetLocalTimeForTest(&still);
    ASSERT_TRUE(RunNetsetupSession("2\n1\ny\nHall\n2\n1\ny\nDoor\n0\n"));
    ASSERT_EQ(hub.Roster().size(), 2u);
    const std::string config = ReadFile("config.xex");
    WriteFile("config.xex", config.substr(HallRecordSize));
    DropFromRoster(RosterId(1));
  }
  static constexpr size_t HallRecordSize = 55;
};

TEST_P(ReadbackUnplugTable, EveryDriverCallEndsTheRunWithTwoAndOneLine) {
  const std::string config = ReadFile("config.xex");
  const std::string state = hub.Serialize();
  // Each run starts from the same files, network and converter.
  auto startAgain = [&] {
    WriteFile("config.xex", config);
    // A sequence an unplug cut is given to the hub by the next run: each
    // row starts without one.
    std::remove("sequence.xex");
    std::string error;
    ASSERT_TRUE(hub.Parse(state, &error)) << error;
    hub.PowerCycle();
    vft::Reset(vft::TimeMode::Virtual);
    hub.Attach();
  };
  // A whole run, to learn its driver calls and where its frames went out.
  startAgain();
  writeCalls.clear();
  callsAtStart = vft::DriverCalls();
  vft::SetPeer(RecordWrite, &hub);
  OptionRun whole = Run(GetParam());
  const uint32_t calls = vft::DriverCalls() - callsAtStart;
  ASSERT_NE(whole.Status, 2) << whole.Out << whole.Err;

  std::set<uint32_t> rows;
  for (uint32_t n = 1; n < calls; n += RepeatStride) rows.insert(n);
  for (uint32_t w : writeCalls)
    for (uint32_t n = w > RowsBeforeWrite ? w - RowsBeforeWrite : 1; n <= w + RowsAfterWrite && n < calls; ++n)
      rows.insert(n);
  for (uint32_t n = calls > RowsAtTheEnd ? calls - RowsAtTheEnd : 1; n < calls; ++n) rows.insert(n);

  for (uint32_t n : rows) {
    startAgain();
    vft::UnplugAtCall(n);
    OptionRun run = Run(GetParam());
    const char* says = n == OpenCall       ? "netsetup: USBSerialConverter not found\n"
                       : n == BaudRateCall ? "netsetup: Error of initialization ft232\n"
                                           : "netsetup: the converter was disconnected\n";
    ASSERT_EQ(run.Status, 2) << "unplugged at call " << n << " of " << calls << "\n" << run.Out << run.Err;
    ASSERT_EQ(run.Err.rfind(says, 0), 0u) << "unplugged at call " << n << " of " << calls << "\n" << run.Err;
    if (GetParam() != ReadbackMode::Recover) {
      ASSERT_EQ(ReadFile("config.xex"), config) << "call " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachOption, ReadbackUnplugTable,
                         ::testing::Values(ReadbackMode::Verify, ReadbackMode::Recover, ReadbackMode::SetClock),
                         [](const auto& info) {
                           switch (info.param) {
                             case ReadbackMode::Verify: return std::string("Verify");
                             case ReadbackMode::Recover: return std::string("Recover");
                             default: return std::string("SetClock");
                           }
                         });

}  // namespace
