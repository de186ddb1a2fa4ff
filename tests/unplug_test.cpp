// The converter pulled out at every kind of moment: at the main menu, inside
// each multi-frame sequence, inside a wait for CTS, in the middle of a reply
// and during the start-up pushes. The program must end at once (status 0,
// the link closed, one line on standard error), leave both files whole, and
// keep everything saved either sent or still pending, so that the next start
// with the converter back in sends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config/records.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "platform/console.h"
#include "scenario/scenario_file.h"
#include "state.h"
#include "support/config_walk.h"
#include "support/settle_invariant.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t SecondNs = 1000000000ull;
// At most this many driver calls reach the converter once it is gone.
constexpr uint32_t CallsAfterTheUnplug = 10;

std::string Tx(const std::string& payload) { return "tx " + Hex(Frame(payload)); }

// Lamp (01 41) and Fan (02 51) registered and in the hub's Roster; Fan's
// record pending, so that the start-up push sends it; two scenarios pending
// (15 + 50 bytes: LoadScenarios sends them as pieces of 50 and 15 bytes).
const std::string LampId = Bytes({0x01, 0x41});
const std::string FanId = Bytes({0x02, 0x51});
const std::string Lamp = LampId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string FanOnHub = FanId + "Fan" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06});
const std::string FanSaved = FanId + "Ceiling" + Bytes({0xFF, 0x06});
const std::string Config = Lamp + Bytes({SyncInSync}) + FanSaved + Bytes({SyncPending});

std::string ScenarioRecord(int number, const char* name, int steps) {
  std::string r = Bytes({number, steps}) + name;
  for (int i = 0; i < steps; ++i) r += LampId + Bytes({0x11, 0x20, i % 2 ? 0x01 : 0xFE});
  return r;
}
const std::string Scenarios = ScenarioRecord(1, "Morning1", 1) + ScenarioRecord(2, "Evening2", 8);

// Where the converter is pulled out: right after the program wrote the
// occurrence-th copy of a frame, the calls-th driver call from then on is the
// first to fail. An empty frame stands for the main menu: the first call
// after the screen waits for its line.
struct Moment {
  const char* name;
  std::string input;  // console lines of the session
  std::string after;  // a frame's trace text, or its beginning
  int occurrence;
  uint32_t calls;
  bool ctsLowFirst;  // CTS goes low at the same frame and stays low
  // As a tty does, the driver's buffer takes the writes past the unplug:
  // they return their count and their bytes are lost.
  bool buffered = false;
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

const std::string RelayNext = Tx(Bytes({0x11, 0x15}));
const std::string FetchReply = Tx(Bytes({0x11, 0x16}));

const Moment moments[] = {
    {"AtTheMainMenu", "1\n0\n", "", 0, 1, false},
    // The start-up push: Fan's RelayNext out, its WriteSettings not.
    {"StartUpPushInsideWriteSettings", "0\n", RelayNext, 1, 1, false},
    {"StartUpPushAtItsRosterFetch", "0\n", Tx(Bytes({0x11, 0x14})), 1, 1, false},
    {"ScenarioPushBehindLoadScenarios", "0\n", Tx(Bytes({0x11, 0x20})), 1, 1, false},
    {"ScenarioPushBetweenItsPieces", "0\n", Tx(Scenarios.substr(0, 50)), 1, 1, false},
    {"ScenarioPushBeforeItsClosingFrame", "0\n", Tx(Scenarios.substr(50)), 1, 1, false},
    {"InsideSetClock", "6\n0\n", Tx(Bytes({0x11, 0x13})), 1, 1, false},
    // The add: RelayNext 2 is Discover's, 3 is AssignId's.
    {"AddBeforeAssignId", "2\n1\ny\nPanel\n0\n", RelayNext, 3, 1, false},
    {"AddAfterAssignId", "2\n1\ny\nPanel\n0\n", "tx 3b 3a 88 11 11 16", 1, 1, false},
    {"AddAfterRosterAdd", "2\n1\ny\nPanel\n0\n", Tx(Bytes({0x11, 0x17})), 1, 1, false},
    {"AddInTheMiddleOfTheDiscoverAnswer", "2\n1\ny\nPanel\n0\n", FetchReply, 1, 4, false},
    {"DeleteAfterForget", "3\n1\n0\n", Tx(Bytes({0x04}) + LampId + Bytes({0x11, 0x17})), 1, 1, false},
    {"DeleteAfterRosterRemove", "3\n1\n0\n", Tx(Bytes({0x11, 0x18})), 1, 1, false},
    {"DeleteAtTheRosterFetchBehindIt", "3\n1\n0\n", Tx(Bytes({0x11, 0x14})), 3, 1, false},
    // An edit of Lamp renamed and saved: its settings reply cut off in the
    // middle, or the save's push inside its WriteSettings.
    {"EditInTheMiddleOfTheSettingsReply", "4\n1\n2\nDesk\n0\n0\n0\n", FetchReply, 1, 4, false},
    {"EditSaveInsideWriteSettings", "4\n1\n2\nDesk\n0\n0\n0\n", RelayNext, 3, 1, false},
    // CTS lost inside a sequence, then the converter: the wait without a
    // bound ends on the lost link instead of spinning.
    {"InsideTheWaitWithoutABound", "0\n", RelayNext, 1, 500, true},
    // The same inside the bounded wait of the start-up's first frame, a few
    // of the driver's waits for CTS in (counted from the open).
    {"InsideTheBoundedWait", "1\n0\n", "", 0, 12, true},
    // Pulled out between the CTS query and the write of a sequence's last
    // Frame, which a tty still takes: no later call of the sequence shows
    // the loss, so nothing may be recorded as sent until the link confirms
    // the Frame went out.
    {"AddWithRosterAddsDeviceIdFrameBuffered", "2\n1\ny\nPanel\n0\n", Tx(Bytes({0x11, 0x17})), 1, 2, false, true},
    {"DeleteWithRosterRemovesDeviceIdFrameBuffered", "3\n1\n0\n", Tx(Bytes({0x11, 0x18})), 1, 2, false, true},
    {"StartUpPushWithWriteSettingsBuffered", "0\n", RelayNext, 1, 2, false, true},
    {"ScenarioPushWithItsClosingFrameBuffered", "0\n", Tx(Scenarios.substr(50)), 1, 2, false, true},
};

// The peer: every write to the hub; at the moment's frame the converter is
// pulled out (and CTS dropped first where the moment says).
struct Puller {
  hubsim::VirtualHub* Hub;
  const Moment* At;
  int Seen = 0;
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* p = static_cast<Puller*>(self);
    p->Hub->Take(bytes, count);
    if (p->At->after.empty()) return;
    std::string frame = "tx " + Hex(std::string(reinterpret_cast<const char*>(bytes), count));
    if (frame.rfind(p->At->after, 0) != 0 || ++p->Seen != p->At->occurrence) return;
    if (p->At->ctsLowFirst) vft::SetCtsLowUntil(vft::Now() + 3600 * SecondNs);
    vft::BufferWritesPastTheUnplug(p->At->buffered);
    vft::UnplugAtCall(p->At->calls);
  }
};

class Unplug : public ::testing::TestWithParam<Moment> {
 protected:
  void SetUp() override {
    hub.Devices()[3].Registered = true;
    hub.Devices()[3].Current = {0x01, 0x41};
    hub.Devices()[3].Image.assign(Lamp.begin(), Lamp.end());
    hub.Devices()[4].Registered = true;
    hub.Devices()[4].Current = {0x02, 0x51};
    hub.Devices()[4].Image.assign(FanOnHub.begin(), FanOnHub.end());
    std::string error;
    ASSERT_TRUE(hub.Parse(WithRoster(hub.Serialize()), &error)) << error;
    WriteFile("config.xex", Config);
    WriteFile("scenario.xex", Bytes({ScenarioPending}) + Scenarios);
  }

  static std::string WithRoster(std::string text) {
    size_t at = text.find("\nroster");
    size_t end = text.find('\n', at + 1);
    text.replace(at, end - at, "\nroster 0141 0251");
    return text;
  }

  // A session on a converter that is plugged in, with the hub as its peer.
  void PlugIn() {
    FreshProcess();
    hub.Attach();
  }

  // The driver calls a session makes before its main screen waits for a
  // line: a sound run that leaves at once, less its closing call.
  uint32_t CallsBeforeTheMainMenu() {
    const std::string config = ReadFile("config.xex");
    const std::string scenarios = ReadFile("scenario.xex");
    const std::string network = hub.Serialize();
    PlugIn();
    EXPECT_TRUE(RunNetsetupSession("0\n"));
    uint32_t calls = vft::DriverCalls() - 1;
    WriteFile("config.xex", config);
    WriteFile("scenario.xex", scenarios);
    std::string error;
    EXPECT_TRUE(hub.Parse(network, &error)) << error;
    return calls;
  }

  // config.xex holds whole records only, each a record of the hub's devices
  // or one a change left marked under way; none lost. Once a start has run,
  // no mark is left but a removal whose device heard Forget before the
  // unplug: it answers at its DeviceId no more, and the mark waits for the
  // user's word. Every other device here answers.
  void ExpectWholeFilesAndNoDeviceLost(bool settled) {
    for (const std::string& why : InvariantBreaks(hub, ReadFile("config.xex"), !settled, !settled))
      ADD_FAILURE() << why;
    std::vector<ConfigRecord> walked;
    WalkConfig(ReadFile("config.xex"), &walked);
    for (const ConfigRecord& r : walked) {
      const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
      const bool forgotten = !(device && device->Registered);
      EXPECT_TRUE(r.Sync == SyncInSync || r.Sync == SyncPending || r.Sync == SyncAbsent ||
                  (r.Sync == SyncRemoving && forgotten) ||
                  (!settled && (IsRegisteringFlag(r.Sync) || r.Sync == SyncRemoving)))
          << "record at " << r.At;
    }
    // Settled, every device that bears the DeviceId of a record is listed.
    for (const ConfigRecord& r : walked) {
      const hubsim::RadioDevice* device = hub.FindDevice(r.Id);
      if (!settled || !device || !device->Registered) continue;
      EXPECT_NE(std::find(hub.Roster().begin(), hub.Roster().end(), r.Id), hub.Roster().end())
          << "record " << IdText(r.Id) << ": its device is not in the Roster";
    }
    const std::string scenarios = ReadFile("scenario.xex");
    ASSERT_EQ(scenarios.size(), 1 + Scenarios.size());
    EXPECT_EQ(scenarios.substr(1), Scenarios);
    EXPECT_TRUE(scenarios[0] == char(ScenarioPending) || scenarios[0] == char(ScenarioInSync));
    if (scenarios[0] == char(ScenarioInSync)) {
      EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), Scenarios);
    }
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
};

TEST_P(Unplug, EndsAtOnceWithTheFilesWholeAndThePendingSentAtTheNextStart) {
  const Moment& m = GetParam();
  const uint32_t beforeMenu = m.after.empty() ? CallsBeforeTheMainMenu() : 0;
  PlugIn();
  Puller puller{&hub, &m};
  vft::SetPeer(&Puller::OnWrite, &puller);
  if (m.after.empty()) {
    vft::UnplugAtCall((m.ctsLowFirst ? 0 : beforeMenu) + m.calls);
    if (m.ctsLowFirst) vft::SetCtsLowUntil(3600 * SecondNs);
  }

  ConsoleCaptureOutput(true);
  const bool ended = RunNetsetupSession(m.input);
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  const std::string terminal(captured, length);

  ASSERT_GT(vft::CallsAfterUnplug(), 0u) << "the converter was never pulled out";
  EXPECT_TRUE(ended);
  EXPECT_EQ(LastExitStatus(), 0);
  EXPECT_TRUE(LinkWasLost());
  EXPECT_FALSE(vft::IsOpen()) << "the dead handle is released";
  // The one line, the last thing said, once the terminal was given back.
  const std::string line = "netsetup: the converter was disconnected\n";
  ASSERT_GE(terminal.size(), line.size());
  EXPECT_EQ(terminal.substr(terminal.size() - line.size()), line);
  EXPECT_LT(vft::Now() - vft::FirstFailingCallAt(), SecondNs);
  std::printf("[ unplug   ] %u calls after the converter went, ended %llu ns after the first failing one\n",
              vft::CallsAfterUnplug(), (unsigned long long)(vft::Now() - vft::FirstFailingCallAt()));
  EXPECT_LE(vft::CallsAfterUnplug(), CallsAfterTheUnplug);
  ExpectWholeFilesAndNoDeviceLost(false);

  // The converter back in: the next start sends what stayed pending. The
  // hub has its own supply: it stayed on, waiting for whatever the unplug
  // cut off.
  PlugIn();
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_FALSE(LinkWasLost());
  // Every reception of the start read the queue while RTS was dropped.
  ASSERT_FALSE(vft::RtsClearedAtReads().empty());
  for (bool dropped : vft::RtsClearedAtReads()) EXPECT_TRUE(dropped);
  ExpectWholeFilesAndNoDeviceLost(true);
  EXPECT_EQ(ReadFile("scenario.xex")[0], char(ScenarioInSync));
  const std::string config = ReadFile("config.xex");
  for (size_t at = 0; at + DeviceIdSize <= config.size();) {
    uint32_t length = ImageLength(DeviceTypeOf(uint8_t(config[at + 1])));
    hubsim::Address id = {uint8_t(config[at]), uint8_t(config[at + 1])};
    bool present = std::find(hub.Roster().begin(), hub.Roster().end(), id) != hub.Roster().end();
    if (present && config[at + length] != char(SyncRemoving)) {
      EXPECT_EQ(config[at + length], char(SyncInSync)) << "record at " << at << " was sent";
    }
    at += length + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Converter, Unplug, ::testing::ValuesIn(moments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
