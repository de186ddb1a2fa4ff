// Sequences of frames sent whole: CTS dropped right after one frame of a
// sequence, for longer than the CTS bound, never keeps the rest of it back;
// and a sequence whose first frame was held back sends nothing at all. Each
// case checks the wire, the hub and the marks in the files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/localtime.h"
#include "platform/process.h"
#include "scenario/scenario.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

using namespace testing_support;

namespace {

constexpr uint64_t Millisecond = 1000000ull;
// Just over the CTS bound: long enough that a frame waiting with the bound
// gives up, short enough that the test goes on at once after it.
constexpr uint64_t JustOverTheBound = CtsWaitLimitNs + Millisecond;

std::string Tx(const std::string& payload) { return "tx " + Hex(Frame(payload)); }
const std::string RelayNextFrame = Tx(Bytes({0x11, 0x15}));
const std::string FetchReplyFrame = Tx(Bytes({0x11, 0x16}));
const std::string SetClockFrame = Tx(Bytes({0x11, 0x13}));
const std::string RosterAddFrame = Tx(Bytes({0x11, 0x17}));
const std::string RosterRemoveFrame = Tx(Bytes({0x11, 0x18}));
const std::string LoadScenariosFrame = Tx(Bytes({0x11, 0x20}));

// The peer of these tests: every write goes to the hub; right after the
// chosen occurrence of the chosen frame CTS drops for the chosen time.
struct CtsDrop {
  hubsim::VirtualHub* Hub = nullptr;
  std::string After;  // the frame's trace text, "tx ..."
  int Occurrence = 1;
  uint64_t For = JustOverTheBound;
  int NotifyFd = -1;  // told with one byte when CTS drops
  bool AskEnd = false;  // an end is asked for (SIGTERM) as CTS drops
  int seen = 0;

  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* drop = static_cast<CtsDrop*>(self);
    drop->Hub->Take(bytes, count);
    std::string frame(reinterpret_cast<const char*>(bytes), count);
    if ("tx " + Hex(frame) != drop->After || ++drop->seen != drop->Occurrence) return;
    vft::SetCtsLowUntil(vft::Now() + drop->For);
#ifndef _WIN32
    if (drop->AskEnd) raise(SIGTERM);
    if (drop->NotifyFd >= 0 && write(drop->NotifyFd, "x", 1) != 1) _exit(3);
#endif
  }
};

// Two RemoteSockets registered and in the hub's Roster, and their records.
const std::string LampId = Bytes({0x01, 0x41});
const std::string FanId = Bytes({0x02, 0x51});
const std::string LampOnHub = LampId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string FanOnHub = FanId + "Fan" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06});
const std::string LampRenamed = LampId + "Desk" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string FanRenamed = FanId + "Ceiling" + Bytes({0xFF, 0x06});

std::string WithFlag(const std::string& image, uint8_t flag) { return image + Bytes({flag}); }

// Scenario records of 1 and 8 steps: 15 + 50 bytes, sent as pieces of 50
// and 15 bytes.
std::string ScenarioRecord(int number, const char* name, int steps) {
  std::string r = Bytes({number, steps}) + name;
  for (int i = 0; i < steps; ++i) r += LampId + Bytes({0x11, 0x20, i % 2 ? 0x01 : 0xFE});
  return r;
}
const std::string Morning = ScenarioRecord(1, "Morning1", 1);
const std::string Evening = ScenarioRecord(2, "Evening2", 8);
const std::string BothScenarios = Morning + Evening;

const LocalTime PcTime = {2031, 12, 6, 27, 23, 59, 58};

class SequenceTest : public testing_support::HubTest {
 public:
  // The cases' own checks look at the hub too.
  using HubTest::hub;

  // Lamp and Fan on the hub, the files as given and opened, the Roster
  // fetched, the trace empty.
  void Network(const std::string& config, const std::string& scenarios) {
    RegisterOnHub(3, LampOnHub);
    RegisterOnHub(4, FanOnHub);
    WriteFile("config.xex", config);
    WriteFile("scenario.xex", scenarios);
    OpenDataFiles();
    RefreshRoster();
    ASSERT_EQ(State.Network.Roster.Count, 2);
    vft::TraceClear();
  }

  // The peer from here on drops CTS after the frame.
  void DropCtsAfter(const std::string& frame, int occurrence, uint64_t duration) {
    drop.Hub = &hub;
    drop.After = frame;
    drop.Occurrence = occurrence;
    drop.For = duration;
    vft::SetPeer(&CtsDrop::OnWrite, &drop);
  }

  std::string ImageOnHub(size_t index) const {
    const hubsim::Bytes& image = hub.Devices()[index].Image;
    return std::string(image.begin(), image.end());
  }
  bool HubRosterHas(const std::string& id) const {
    hubsim::Address a = {uint8_t(id[0]), uint8_t(id[1])};
    return std::find(hub.Roster().begin(), hub.Roster().end(), a) != hub.Roster().end();
  }

  CtsDrop drop;
};

std::vector<std::string> SentFrames() {
  std::vector<std::string> tx;
  for (const std::string& e : Events())
    if (e.rfind("tx ", 0) == 0) tx.push_back(e);
  return tx;
}

// The events right behind the n-th occurrence of a frame: the CTS drop, its
// end, and the frame that followed (a settle delay that belongs to the
// sequence, as behind AssignId and Forget, left out).
std::vector<std::string> EventsBehind(const std::string& frame, int occurrence, size_t count) {
  std::vector<std::string> events = Events();
  events.erase(std::remove(events.begin(), events.end(), "settle"), events.end());
  events.erase(std::remove_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("note ", 0) == 0; }),
               events.end());
  int seen = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != frame || ++seen != occurrence) continue;
    size_t end = std::min(events.size(), i + 1 + count);
    return std::vector<std::string>(events.begin() + long(i) + 1, events.begin() + long(end));
  }
  return {};
}

bool AddDeviceReturned(const std::string& input) { return !RunWithInput(input, AddDevice); }

// --- CTS dropped between two frames of one sequence ---------------------------

struct DropCase {
  const char* name;
  std::string config;
  std::string scenarios;
  std::string after;  // the frame behind which CTS drops
  int occurrence;
  std::string follower;  // the frame that must come next, once CTS is back
  std::function<void()> run;
  std::function<void(SequenceTest&)> expect;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

const DropCase dropCases[] = {
    // Two pending records: RelayNext of the first one out, then CTS low.
    {"RelayNextThenItsWriteSettings", WithFlag(LampRenamed, SyncPending) + WithFlag(FanRenamed, SyncPending), "",
     RelayNextFrame, 1, Tx(Bytes({13}) + LampId + Bytes({0x11, 0x19}) + LampRenamed.substr(2)),
     [] { PushPendingRecords(); },
     [](SequenceTest& t) {
       EXPECT_EQ(Hex(ReadFile("config.xex")),
                 Hex(WithFlag(LampRenamed, SyncInSync) + WithFlag(FanRenamed, SyncInSync)));
       EXPECT_EQ(t.ImageOnHub(3), LampRenamed);
       EXPECT_EQ(t.ImageOnHub(4), FanRenamed);
     }},

    {"SetClockThenItsClock", WithFlag(LampOnHub, SyncInSync), "", SetClockFrame, 1,
     Tx(Bytes({0x58, 0x59, 0x23, 0x06, 0x27, 0x12, 0x31, 0x00})),
     [] {
       SetLocalTimeForTest(&PcTime);
       SetDeviceClock();
     },
     [](SequenceTest& t) {
       hubsim::ClockBytes clock = t.hub.Clock();
       // Set to 23:59:58 on 27.12.31, and read back from the hub.
       EXPECT_EQ(clock[6], 0x31);
       EXPECT_EQ(clock[5], 0x12);
       EXPECT_EQ(State.Network.ClockImage[6], 0x31);
       EXPECT_EQ(ReadFile("config.xex"), WithFlag(LampOnHub, SyncInSync));
     }},

    // AssignId out and the device read back at its new DeviceId: RosterAdd
    // and its DeviceId follow within the sequence, and only then is the
    // record, appended pending before AssignId, marked.
    {"AssignIdThenRosterAdd", WithFlag(LampOnHub, SyncInSync), "", RosterAddFrame, 1, Tx(Bytes({0x03, 0x11})),
     [] { EXPECT_TRUE(AddDeviceReturned("1\ny\nPanel\n")); },
     [](SequenceTest& t) {
       EXPECT_TRUE(t.hub.Devices()[0].Registered);
       EXPECT_TRUE(t.HubRosterHas(Bytes({0x03, 0x11})));
       EXPECT_EQ(ReadFile("config.xex").size(), 12u + 55u);
       EXPECT_EQ(ReadFile("config.xex").substr(12, 7), Bytes({0x03, 0x11}) + "Panel");
       EXPECT_EQ(ReadFile("config.xex").back(), char(SyncInSync));
       EXPECT_EQ(State.Network.Roster.Count, 3);
     }},

    // Forget out: RosterRemove follows within the sequence, so the hub's
    // Roster keeps no ghost of the device; then the record goes.
    {"ForgetThenRosterRemove", WithFlag(LampOnHub, SyncInSync) + WithFlag(FanOnHub, SyncInSync), "",
     Tx(Bytes({0x04}) + LampId + Bytes({0x11, 0x17})), 1, RosterRemoveFrame,
     [] { EXPECT_FALSE(RunWithInput("1\n", DeleteDevice)); },
     [](SequenceTest& t) {
       EXPECT_FALSE(t.hub.Devices()[3].Registered);
       EXPECT_FALSE(t.HubRosterHas(LampId));
       EXPECT_EQ(ReadFile("config.xex"), WithFlag(FanOnHub, SyncInSync));
       EXPECT_EQ(State.Network.Roster.Count, 1);
     }},

    {"RosterAddThenItsDeviceId", WithFlag(LampOnHub, SyncInSync), "", RosterAddFrame, 1,
     Tx(Bytes({0x03, 0x11})),
     [] { EXPECT_TRUE(AddDeviceReturned("1\ny\nPanel\n")); },
     [](SequenceTest& t) {
       EXPECT_TRUE(t.HubRosterHas(Bytes({0x03, 0x11})));
       EXPECT_EQ(ReadFile("config.xex").substr(12, 2), Bytes({0x03, 0x11}));
       EXPECT_EQ(ReadFile("config.xex").size(), 12u + 55u);
       EXPECT_EQ(ReadFile("config.xex").back(), char(SyncInSync));
       EXPECT_EQ(State.Network.Roster.Count, 3);
     }},

    {"RosterRemoveThenItsDeviceId", WithFlag(LampOnHub, SyncInSync) + WithFlag(FanOnHub, SyncInSync), "",
     RosterRemoveFrame, 1, Tx(LampId),
     [] { EXPECT_FALSE(RunWithInput("1\n", DeleteDevice)); },
     [](SequenceTest& t) {
       EXPECT_FALSE(t.HubRosterHas(LampId));
       EXPECT_TRUE(t.HubRosterHas(FanId));
       EXPECT_EQ(ReadFile("config.xex"), WithFlag(FanOnHub, SyncInSync));
       EXPECT_EQ(State.Network.Roster.Count, 1);
     }},

    {"LoadScenariosThenItsData", "", Bytes({1}) + BothScenarios, LoadScenariosFrame, 1,
     Tx(BothScenarios.substr(0, 50)), [] { PushScenarios(); },
     [](SequenceTest& t) {
       EXPECT_EQ(Hex(ReadFile("scenario.xex")), Hex(Bytes({0}) + BothScenarios));
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), BothScenarios);
     }},

    {"DataThenMoreData", "", Bytes({1}) + BothScenarios, Tx(BothScenarios.substr(0, 50)), 1,
     Tx(BothScenarios.substr(50)), [] { PushScenarios(); },
     [](SequenceTest& t) {
       EXPECT_EQ(Hex(ReadFile("scenario.xex")), Hex(Bytes({0}) + BothScenarios));
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), BothScenarios);
     }},

    {"DataThenTheClosingFrame", "", Bytes({1}) + BothScenarios, Tx(BothScenarios.substr(50)), 1,
     Tx(Bytes({0x00})), [] { PushScenarios(); },
     [](SequenceTest& t) {
       EXPECT_EQ(Hex(ReadFile("scenario.xex")), Hex(Bytes({0}) + BothScenarios));
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), BothScenarios);
     }},
};

class CtsDroppedInsideASequence : public SequenceTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(CtsDroppedInsideASequence, TheRestOfTheSequenceWaitsForCtsAndGoesOut) {
  const DropCase& c = GetParam();
  Network(c.config, c.scenarios);
  DropCtsAfter(c.after, c.occurrence, JustOverTheBound);

  c.run();

  EXPECT_EQ(EventsBehind(c.after, c.occurrence, 3), (std::vector<std::string>{"cts 0", "cts 1", c.follower}));
  EXPECT_EQ(hub.Counts().Ignored, 0u) << "the hub took every frame as what it waited for";
  c.expect(*this);
}

INSTANTIATE_TEST_SUITE_P(Sequence, CtsDroppedInsideASequence, ::testing::ValuesIn(dropCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32  // a child process ended by a signal: the Linux build shows it
// An end asked for (SIGTERM) as CTS drops right behind a frame of a
// sequence, CTS back after the bound: the end waits for the rest of the
// sequence and comes at the next end point behind it, never between a
// command and its data frame. The child's ending reports what was sent.
const DropCase* endedCase = nullptr;
int endedReport = -1;
void ReportWhatWasSent() {
  const bool whole = EventsBehind(endedCase->after, endedCase->occurrence, 3) ==
                     std::vector<std::string>{"cts 0", "cts 1", endedCase->follower};
  if (write(endedReport, whole ? "1" : "0", 1) != 1) _exit(3);
  CloseLinkFromSignal();
}

class AskedEndInsideASequence : public SequenceTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(AskedEndInsideASequence, WaitsForTheSequencesLastFrame) {
  const DropCase& c = GetParam();
  Network(c.config, c.scenarios);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    close(report[0]);
    endedCase = &c;
    endedReport = report[1];
    InstallSignalHandlers(ReportWhatWasSent);
    DropCtsAfter(c.after, c.occurrence, JustOverTheBound);
    drop.AskEnd = true;
    c.run();
    // Where no hold carried the end out, the next end point does (the main
    // loop's next console read).
    ProcessEndPoint();
    _exit(2);  // the asked end did not happen
  }
  close(report[1]);
  char whole = 0;
  EXPECT_EQ(read(report[0], &whole, 1), 1);
  close(report[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(whole, '1') << "the end came between two frames of the sequence";
}

INSTANTIATE_TEST_SUITE_P(Sequence, AskedEndInsideASequence, ::testing::ValuesIn(dropCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// --- A sequence whose first frame was held back -------------------------------

struct HeldBackCase {
  const char* name;
  std::string config;
  // CTS drops after this frame (empty: at once, before the run) for `hold`.
  std::string after;
  uint64_t hold;
  std::function<void()> run;
  std::vector<std::string> notSent;  // frames that must not reach the hub
  std::function<void(SequenceTest&)> expect;
};

void PrintTo(const HeldBackCase& c, std::ostream* os) { *os << c.name; }

// The Discover answer's receive and the console reads come between the
// FetchReply and the next first frame: CTS stays low past the bound of that
// frame, then comes back for the dialog's next discovery.
constexpr uint64_t PastTheNextBound = CtsWaitLimitNs + 100 * Millisecond;

const HeldBackCase heldBackCases[] = {
    // SetClock held back: the PC time never reached the hub, so neither its
    // data frame goes out nor does the ClockImage pretend it was set; the
    // read-back (CTS is back) shows the hub's own clock.
    {"SetClock", WithFlag(LampOnHub, SyncInSync), "", JustOverTheBound,
     [] {
       State.Network.ClockImage = {0, 0, 0, 0, 0, 0, 0, 0x5A};
       SetLocalTimeForTest(&PcTime);
       SetDeviceClock();
     },
     {SetClockFrame, Tx(Bytes({0x58, 0x59, 0x23, 0x06, 0x27, 0x12, 0x31, 0x5A}))},
     [](SequenceTest& t) {
       EXPECT_NE(t.hub.Serialize().find("clock-offset 0\n"), std::string::npos) << "the hub's clock was not set";
       hubsim::ClockBytes hubClock = t.hub.Clock();
       EXPECT_EQ(Hex(std::string(State.Network.ClockImage.begin(), State.Network.ClockImage.end())),
                 Hex(std::string(hubClock.begin(), hubClock.end())));
     }},

    // AssignId held back: nothing was registered; no RosterAdd, no record,
    // and the dialog discovers again (the same device answers).
    {"AssignId", WithFlag(LampOnHub, SyncInSync), FetchReplyFrame, PastTheNextBound,
     [] { EXPECT_TRUE(AddDeviceReturned("1\ny\nPanel\n0\n")); },
     {RosterAddFrame},
     [](SequenceTest& t) {
       EXPECT_EQ(ReadFile("config.xex"), WithFlag(LampOnHub, SyncInSync));
       EXPECT_EQ(State.Network.Roster.Count, 2);
       EXPECT_FALSE(t.hub.Devices()[0].Registered);
       EXPECT_EQ(t.hub.Roster().size(), 2u);
       EXPECT_EQ(ScreenRow(4).substr(0, 29), "1. ControlBlock & Interface 1");
     }},

    // A save whose push is held back: the Roster fetch and the record's
    // RelayNext go nowhere, and the record stays pending for the next push.
    // The Roster is asked twice, and between the two asks the hub's receiver
    // is brought to a Frame start: three waits held back.
    {"WriteSettingsAfterAnEditorSave", WithFlag(LampOnHub, SyncInSync), FetchReplyFrame, 4 * CtsWaitLimitNs,
     [] { EXPECT_FALSE(RunWithInput("1\n2\nDesk\n0\n0\n", EditDevice)); },
     {Tx(Bytes({0x11, 0x14})), Tx(Bytes({13}) + LampId + Bytes({0x11, 0x19}) + LampRenamed.substr(2))},
     [](SequenceTest& t) {
       EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(WithFlag(LampRenamed, SyncPending)));
       EXPECT_EQ(t.ImageOnHub(3), LampOnHub);
       vft::SetCtsLowUntil(0);
       vft::SetCts(true);
       PushPendingRecords();
       EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(WithFlag(LampRenamed, SyncInSync)));
       EXPECT_EQ(t.ImageOnHub(3), LampRenamed);
     }},

    // Forget held back: the device keeps its DeviceId; no RosterRemove, and
    // the record stays.
    {"Forget", WithFlag(LampOnHub, SyncInSync) + WithFlag(FanOnHub, SyncInSync), "", JustOverTheBound,
     [] { EXPECT_FALSE(RunWithInput("1\n", DeleteDevice)); },
     {RosterRemoveFrame, Tx(LampId)},
     [](SequenceTest& t) {
       EXPECT_EQ(ReadFile("config.xex"), WithFlag(LampOnHub, SyncInSync) + WithFlag(FanOnHub, SyncInSync));
       EXPECT_TRUE(t.hub.Devices()[3].Registered);
       EXPECT_TRUE(t.HubRosterHas(LampId));
       EXPECT_EQ(State.Network.Roster.Count, 2);
     }},
};

class FirstFrameHeldBack : public SequenceTest, public ::testing::WithParamInterface<HeldBackCase> {};

TEST_P(FirstFrameHeldBack, NothingOfTheSequenceGoesOutAndNothingChanges) {
  const HeldBackCase& c = GetParam();
  Network(c.config, "");
  if (c.after.empty()) {
    vft::SetCtsLowUntil(vft::Now() + c.hold);
  } else {
    DropCtsAfter(c.after, 1, c.hold);
  }

  c.run();

  std::vector<std::string> sent = SentFrames();
  for (const std::string& frame : c.notSent)
    EXPECT_EQ(std::find(sent.begin(), sent.end(), frame), sent.end()) << frame;
  c.expect(*this);
}

#ifndef _WIN32  // a child process ended by a signal: the Linux build shows it
// CTS that never comes back inside a sequence holds the program in its wait;
// one asked end waits for the sequence's last frame, a second one (a kill
// after a Ctrl+C) ends it there with status 0, and no mark was written for
// the sequence that was not out.
TEST_F(SequenceTest, ASecondAskedEndDuringTheWaitInsideASequenceEndsItWithTheFilesAsTheyWere) {
  const std::string config = WithFlag(LampRenamed, SyncPending) + WithFlag(FanRenamed, SyncPending);
  Network(config, "");
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(told[0]);
    InstallSignalHandlers(CloseLinkFromSignal);
    drop.NotifyFd = told[1];
    DropCtsAfter(RelayNextFrame, 1, 1ull << 62);
    PushPendingRecords();
    _exit(2);  // the wait never ends by itself
  }
  close(told[1]);
  char byte = 0;
  ASSERT_EQ(read(told[0], &byte, 1), 1);
  close(told[0]);
  // Two signals of different kinds: a pending one is never counted twice.
  kill(child, SIGINT);
  kill(child, SIGTERM);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(config));
}
#endif

#ifndef _WIN32
// A signal between AssignId and RosterAdd (Ctrl+C, a hang-up) waits until the
// registration is through: RosterAdd goes out and the record is marked in
// sync, and only then does the program end, with status 0.
struct SignalAfter {
  hubsim::VirtualHub* Hub;
  std::string After;
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* s = static_cast<SignalAfter*>(self);
    s->Hub->Take(bytes, count);
    std::string frame(reinterpret_cast<const char*>(bytes), count);
    if (("tx " + Hex(frame)).rfind(s->After, 0) == 0) raise(SIGTERM);
  }
};

TEST_F(SequenceTest, ASignalInsideARegistrationWaitsUntilItIsThrough) {
  Network(WithFlag(LampOnHub, SyncInSync), "");
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    InstallSignalHandlers(CloseLinkFromSignal);
    SignalAfter signal{&hub, "tx 3b 3a 88 11 11 16"};
    vft::SetPeer(&SignalAfter::OnWrite, &signal);
    RunWithInput("1\ny\nPanel\n", AddDevice);
    _exit(2);  // the asked end did not happen
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const std::string config = ReadFile("config.xex");
  ASSERT_EQ(config.size(), 12u + 55u);
  EXPECT_EQ(config.substr(12, 7), Bytes({0x03, 0x11}) + "Panel");
  EXPECT_EQ(config.back(), char(SyncInSync)) << "the registration went through to its mark";
}

// Ctrl+C inside the bounded wait for CTS before AssignId: the wait runs out
// its bound instead of ending the program there. CTS that stays low holds
// AssignId back, so the record is taken back and nothing was registered; CTS
// that comes within the bound lets the registration go through whole. Either
// way the program then ends, status 0, with no record under way left.
struct InterruptBeforeAssignId {
  hubsim::VirtualHub* Hub;
  uint64_t CtsLowFor;
  int seenFetches = 0;
  static void AskEnd(void*) { raise(SIGINT); }
  static void OnWrite(const uint8_t* bytes, uint32_t count, void* self) {
    auto* s = static_cast<InterruptBeforeAssignId*>(self);
    s->Hub->Take(bytes, count);
    // The Discover pass's FetchReply is the last frame before the wait.
    if ("tx " + Hex(std::string(reinterpret_cast<const char*>(bytes), count)) != FetchReplyFrame) return;
    if (++s->seenFetches != 1) return;
    vft::SetCtsLowUntil(vft::Now() + s->CtsLowFor);
    vft::AtModemQuery(100, &AskEnd, nullptr);
  }
};

class InterruptedRegistration : public SequenceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedRegistration, CtrlCInTheBoundedWaitBeforeAssignIdLeavesNoRecordUnderWay) {
  const bool ctsComesBack = GetParam();
  Network(WithFlag(LampOnHub, SyncInSync), "");
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    InstallSignalHandlers(CloseLinkFromSignal);
    InterruptBeforeAssignId interrupt{&hub, ctsComesBack ? CtsWaitLimitNs / 2 : 2 * CtsWaitLimitNs};
    vft::SetPeer(&InterruptBeforeAssignId::OnWrite, &interrupt);
    RunWithInput("1\ny\nPanel\n", AddDevice);
    _exit(2);  // the asked end did not happen
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The asked end gives the wait up at once, before CTS comes back (or the
  // bound runs out): AssignId never went out, and the record is taken back.
  (void)ctsComesBack;
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(WithFlag(LampOnHub, SyncInSync))) << "the record is taken back";
}

INSTANTIATE_TEST_SUITE_P(Sequence, InterruptedRegistration, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "CtsComesBack" : "CtsStaysLow"); });

// An end asked for twice inside a hold ends the program at the next wait for
// CTS: a wait without a bound can always be left.
TEST_F(SequenceTest, AnEndAskedTwiceEndsAWaitForCtsInsideAHold) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    InstallSignalHandlers(CloseLinkFromSignal);
    ProcessHoldEnd();
    raise(SIGINT);
    raise(SIGTERM);
    vft::SetCts(false);
    State.Link.FrameBuffer[1] = 0x11;
    State.Link.FrameBuffer[2] = 0x14;
    SendFollowingFrame(2);
    _exit(2);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

INSTANTIATE_TEST_SUITE_P(Sequence, FirstFrameHeldBack, ::testing::ValuesIn(heldBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
