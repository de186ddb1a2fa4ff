// Hub faults: every fault the virtual hub can put on a reply, against every
// exchange that reads one, and CTS held low against every way the program
// sends. What the program answers, that it never waits for ever, and what it
// leaves in its files, its Roster and its ClockImage.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/records.h"
#include "editors/editor_steps.h"
#include "editors/editors.h"
#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "platform/localtime.h"
#include "scenario/scenario.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/scripted_peer.h"
#include "support/session.h"

using namespace testing_support;
using hubsim::Fault;

namespace {

// A RemoteSocket registered with the hub and present in its Roster. The
// other six devices of the fresh network are unregistered and answer Discover,
// the ControlBlock & Interface first.
constexpr int SocketType = 4;
const std::string SocketId = Bytes({0x01, 0x41});
const std::string SocketImage = SocketId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string PendingSocket = SocketImage + Bytes({SyncPending});

// Two RemoteSocket-sized records of devices the hub does not hold, for the
// scenario steps: the socket above is what ListControlledDevices numbers 2.
const std::string ScenarioOne = Bytes({0x01, 0x01}) + "Morning1" + Bytes({0x01, 0x41, 0x11, 0x20, 0xFE});

constexpr uint64_t SecondNs = 1000000000ull;
// The longest any single case may take in virtual time: CTS waits of 2 s for
// a handful of frames and the receives' 30 settle delays each. A case that
// waited for ever would not come back at all; one that retried without end
// would run far past this.
constexpr uint64_t CaseBudgetNs = 40 * SecondNs;

bool IsTx(const std::string& e) { return e.rfind("tx ", 0) == 0; }

std::vector<std::string> SentFrames() {
  std::vector<std::string> tx;
  for (const std::string& e : Events())
    if (IsTx(e)) tx.push_back(e);
  return tx;
}

std::string TxOf(const std::string& payload) { return "tx " + Hex(Frame(payload)); }

bool Sent(const std::string& payload) {
  std::vector<std::string> tx = SentFrames();
  return std::find(tx.begin(), tx.end(), TxOf(payload)) != tx.end();
}

std::string RosterBytes(size_t count) {
  const auto& t = State.Network.Roster.Table;
  return std::string(t.begin(), t.begin() + count);
}

std::string ClockBytes() {
  const auto& c = State.Network.ClockImage;
  return std::string(c.begin(), c.end());
}

class FaultTest : public testing_support::HubTest {
 public:
  // The cases' own checks look at the hub too.
  using HubTest::hub;


  // The socket registered and in the hub's Roster, the two files as given,
  // the program's Roster fetched; the trace starts empty.
  void Network(const std::string& config, const std::string& scenarios = "") {
    hubsim::RadioDevice& socket = hub.Devices()[SocketType - 1];
    socket.Registered = true;
    socket.Current = {uint8_t(SocketId[0]), uint8_t(SocketId[1])};
    socket.Image.assign(SocketImage.begin(), SocketImage.end());
    SendLocalCommandWithData(RosterAdd, reinterpret_cast<const uint8_t*>(SocketId.data()), DeviceIdSize);
    WriteFile("config.xex", config);
    WriteFile("scenario.xex", scenarios);
    OpenDataFiles();
    RefreshRoster();
    ASSERT_EQ(State.Network.Roster.Count, 1);
    vft::TraceClear();
  }

  std::string SocketOnHub() const {
    const hubsim::RadioDevice& d = hub.Devices()[SocketType - 1];
    return std::string(d.Image.begin(), d.Image.end());
  }
};

// --- Reply faults against the exchanges that read a reply --------------------

struct FaultCase {
  const char* name;
  Fault fault;
  // The reply, or what is left of it, reaches the receive queue only after
  // the receive gave up; the next receive reads it with its own reply as one
  // reception and fails too.
  bool spoilsTheNextReceive;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase faultCases[] = {
    {"Drop", Fault::Drop, false},
    {"Delay", Fault::Delay, true},
    {"Split", Fault::Split, true},
    {"BadChecksum", Fault::BadChecksum, false},
    {"BadLength", Fault::BadLength, false},
    {"TwoFrames", Fault::TwoFrames, false},
    {"Overfill", Fault::Overfill, false},
    {"WrongKind", Fault::WrongKind, false},
    // Well formed, length byte and checksum to match, one payload byte short.
    {"Short", Fault::Short, false},
    {"CtsLow", Fault::CtsLow, false},
    // An error on the hub's line: a stray 0x00 or a lost byte inside the
    // reception, which is refused whole and leaves nothing for the next one.
    {"LineBreak", Fault::LineBreak, false},
    {"LineFraming", Fault::LineFraming, false},
    {"LineParity", Fault::LineParity, false},
    {"LineOverrun", Fault::LineOverrun, false},
};

// One exchange as the program runs it, with what it must answer when its
// reply is spoilt and what it answers once the hub is sound again.
struct Exchange {
  const char* name;
  std::string config;  // config.xex before
  bool pushes;         // the exchange is part of a push, which marks records
  // Runs the exchange once under the fault (or sound), from the state the
  // case set up; the dialogs run with a script that takes them back out.
  std::function<void(FaultTest&)> prepare;
  std::function<void()> run;
  std::function<void(FaultTest&, Fault)> expectSpoilt;
  std::function<bool(FaultTest&)> answeredSoundly;
};

void PrintTo(const Exchange& e, std::ostream* os) { *os << e.name; }

// The Roster a failed fetch must leave: two entries of an earlier fetch and
// the bytes behind them.
const std::string EarlierRoster = SocketId + Bytes({0x02, 0x42, 0x00, 0x00, 0xAA, 0xAA});

void SetEarlierRoster() {
  RosterBlock& roster = State.Network.Roster;
  roster.Table.fill(0xAA);
  std::copy(EarlierRoster.begin(), EarlierRoster.end(), roster.Table.begin());
  roster.Count = 2;
}

const std::string EarlierClock = Bytes({0x59, 0x58, 0x23, 0x06, 0x31, 0x12, 0x99, 0x5A});

// The push's records: the socket pending, and an in-sync record of a device
// that the earlier Roster holds too.
const std::string InSyncOther = Bytes({0x02, 0x42}) + "Other---" + Bytes({0x07, SyncInSync});

bool AddDeviceReturned(const std::string& input) { return !RunWithInput(input, AddDevice); }
bool EditDeviceReturned(const std::string& input) { return !RunWithInput(input, EditDevice); }

const Exchange exchanges[] = {
    {"GetRosterByRefreshRoster", PendingSocket, false,
     [](FaultTest&) { SetEarlierRoster(); },
     [] { RefreshRoster(); },
     [](FaultTest&, Fault fault) {
       if (fault == Fault::Short) {
         // The hub's one DeviceId cut to its first byte: no whole entry.
         EXPECT_EQ(State.Network.Roster.Count, 0);
         return;
       }
       // A reply of another kind empties the count and leaves the table;
       // anything else that fails leaves the earlier Roster in use.
       EXPECT_EQ(State.Network.Roster.Count, fault == Fault::WrongKind ? 0 : 2);
       EXPECT_EQ(RosterBytes(EarlierRoster.size()), EarlierRoster);
     },
     [](FaultTest&) {
       RefreshRoster();
       return State.Network.Roster.Count == 1 && RosterBytes(4) == SocketId + Bytes({0, 0});
     }},

    {"GetRosterInsideThePush", PendingSocket + InSyncOther, true,
     [](FaultTest&) { SetEarlierRoster(); },
     [] { PushPendingRecords(); },
     [](FaultTest& t, Fault fault) {
       std::string config = ReadFile("config.xex");
       if (fault == Fault::Short) {
         // A Roster reply, one byte short: count 0, no device present. The
         // pending record keeps its mark, the in-sync one is marked absent.
         EXPECT_EQ(config, PendingSocket + InSyncOther.substr(0, 11) + Bytes({SyncAbsent}));
         EXPECT_FALSE(Sent(Bytes({13}) + SocketId + Bytes({0x11, 0x19}) + SocketImage.substr(2)));
       } else if (fault == Fault::CtsLow) {
         // Nothing went out: the record whose WriteSettings was held back
         // stays pending, and no mark changes.
         EXPECT_EQ(config, PendingSocket + InSyncOther);
         EXPECT_TRUE(SentFrames().empty());
       } else {
         // A Roster that did not come decides nothing: asked once more, the
         // hub's own (the socket alone) does. The socket confirms its record.
         EXPECT_EQ(config, SocketImage + Bytes({SyncInSync}) + InSyncOther.substr(0, 11) + Bytes({SyncAbsent}));
         EXPECT_EQ(t.SocketOnHub(), SocketImage);
         EXPECT_TRUE(Sent(Bytes({13}) + SocketId + Bytes({0x11, 0x19}) + SocketImage.substr(2)));
       }
     },
     [](FaultTest&) {
       PushPendingRecords();
       return State.Network.Roster.Count == 1 &&
              ReadFile("config.xex").substr(0, PendingSocket.size()) == SocketImage + Bytes({SyncInSync});
     }},

    {"ReadClockByReadDeviceClock", PendingSocket, false,
     [](FaultTest&) { std::copy(EarlierClock.begin(), EarlierClock.end(), State.Network.ClockImage.begin()); },
     [] { ReadDeviceClock(); },
     [](FaultTest&, Fault) { EXPECT_EQ(Hex(ClockBytes()), Hex(EarlierClock)); },
     [](FaultTest& t) {
       // The hub's clock runs on: it may turn a second while the reply is
       // on its way, so the clock read is the hub's from before or after.
       const hubsim::ClockBytes before = t.hub.Clock();
       ReadDeviceClock();
       const hubsim::ClockBytes after = t.hub.Clock();
       return ClockBytes() == std::string(before.begin(), before.end()) ||
              ClockBytes() == std::string(after.begin(), after.end());
     }},

    {"DiscoverByAddDevice", PendingSocket, false,
     [](FaultTest&) {},
     [] { EXPECT_TRUE(AddDeviceReturned("0\n")); },
     [](FaultTest& t, Fault) {
       EXPECT_EQ(ScreenRow(3).substr(0, 12), "NEW DEVICES:");
       EXPECT_EQ(ScreenRow(4).substr(0, 16), "No new devices  ");
       EXPECT_EQ(State.Network.Roster.Count, 1);
       EXPECT_FALSE(t.hub.Devices()[0].Registered);
       EXPECT_FALSE(Sent(Bytes({0x11, 0x17}))) << "no RosterAdd";
     },
     [](FaultTest&) {
       return AddDeviceReturned("0\n") && ScreenRow(4).substr(0, 29) == "1. ControlBlock & Interface 1";
     }},

    {"ReadSettingsByEditDevice", PendingSocket, false,
     [](FaultTest&) {},
     // The RadioSocket editor would take the "0" as its save.
     [] { EXPECT_TRUE(EditDeviceReturned("1\n0\n")); },
     [](FaultTest& t, Fault) {
       EXPECT_EQ(ScreenRow(0).substr(0, 37), "Select number of device for editing: ");
       EXPECT_EQ(ScreenRow(5).substr(0, 16), "LIST OF DEVICES:");
       EXPECT_EQ(ScreenRow(6).substr(0, 3), "1. ");
       EXPECT_FALSE(Sent(Bytes({0x11, 0x14}))) << "no push ran";
       EXPECT_EQ(t.SocketOnHub(), SocketImage);
     },
     [](FaultTest&) { return FetchSettings(reinterpret_cast<const uint8_t*>(SocketId.data())); }},
};

class ReplyFaults : public FaultTest,
                    public ::testing::WithParamInterface<std::tuple<Exchange, FaultCase>> {};

TEST_P(ReplyFaults, AnswerAsForNoReplyAndRecoverWithTheNextSoundReply) {
  const auto& [exchange, c] = GetParam();
  Network(exchange.config);
  exchange.prepare(*this);
  const std::string hubBefore = hub.Serialize();
  const uint64_t start = vft::Now();
  hub.InjectFault(c.fault);

  exchange.run();

  EXPECT_LT(vft::Now() - start, CaseBudgetNs);
  exchange.expectSpoilt(*this, c.fault);
  if (!exchange.pushes) {
    EXPECT_EQ(ReadFile("config.xex"), exchange.config) << "the pending mark and the record stay";
    EXPECT_EQ(hub.Serialize(), hubBefore) << "nothing changed in the network";
  }
  EXPECT_EQ(ReadFile("scenario.xex"), "");
  if (c.fault == Fault::CtsLow) {
    EXPECT_TRUE(SentFrames().empty());
  }

  // With the hub sound again, the receive after a spoilt one may still meet
  // what was left of the spoilt reply; the one after that is answered.
  hub.ClearFaults();
  // The push drains the queue before it asks for the Roster again: nothing
  // of the spoilt reply is left for the next receive.
  const bool spoils = c.spoilsTheNextReceive && !exchange.pushes;
  EXPECT_EQ(exchange.answeredSoundly(*this), !spoils) << "first exchange after the fault";
  if (spoils) {
    EXPECT_TRUE(exchange.answeredSoundly(*this)) << "second exchange after the fault";
  }
  EXPECT_LT(vft::Now() - start, 2 * CaseBudgetNs);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplyFaults, ::testing::Combine(::testing::ValuesIn(exchanges),
                                                                 ::testing::ValuesIn(faultCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// --- CTS held low against the ways of sending that carry data ---------------
//
// Nothing reaches the hub. Where a pending mark stands for the frames, it
// stays, and the next push once CTS is back sends them; a registration, a
// deletion or a clock setting whose first frame was held back changes
// nothing, neither in the files nor in the Roster or the ClockImage.

// A SettingsReply or Discover answer already in the receive queue, so that a
// dialog gets past its fetch while every frame it sends is held back.
void QueueReply(const std::string& payload) {
  std::string frame = Frame(payload);
  vft::PeerInject(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
}

struct CtsCase {
  const char* name;
  std::string config;
  std::string scenarios;
  std::function<void(FaultTest&)> runWithCtsLow;
  std::function<void(FaultTest&)> expect;  // after the run, CTS still low
  // After CTS is back: what the next push or start makes of what was left.
  std::function<void(FaultTest&)> afterCtsIsBack;
};

void PrintTo(const CtsCase& c, std::ostream* os) { *os << c.name; }

const LocalTime PcTime = {2031, 12, 6, 27, 23, 59, 58};

const std::string NewScenario = Bytes({0x02, 0x01}) + "Lamps" + Bytes({0xFF, 0xFF, 0xFF}) +
                                Bytes({0x01, 0x41, 0x11, 0x20, 0xFE});

const CtsCase ctsCases[] = {
    {"SetClockLocalCommandWithData", PendingSocket, "",
     [](FaultTest&) {
       State.Network.ClockImage = {0, 0, 0, 0, 0, 0, 0, 0x5A};
       SetLocalTimeForTest(&PcTime);
       SetDeviceClock();
       DrawMainScreen();
     },
     [](FaultTest&) {
       // The hub's clock was not set and the read-back failed too: the
       // ClockImage is still the clock last read, not a PC time never sent.
       EXPECT_EQ(Hex(ClockBytes()), Hex(Bytes({0, 0, 0, 0, 0, 0, 0, 0x5A})));
       EXPECT_EQ(ScreenCells(50, 0, 17), "00.00.00 00:00:00");
     },
     [](FaultTest& t) {
       SetDeviceClock();
       EXPECT_TRUE(t.hub.Serialize().find("clock-eighth 5a") != std::string::npos);
     }},

    // A Discover answer of an earlier exchange waits in the queue; the
    // discovery held back fetches nothing, so it is not taken for an answer.
    {"DiscoveryHeldBackTakesNoLateAnswer", PendingSocket, "",
     [](FaultTest&) {
       QueueReply(Bytes({0x01, 0x01, 0x88, 0x51}));
       EXPECT_TRUE(AddDeviceReturned("1\ny\nShelf\n0\n"));
     },
     [](FaultTest& t) {
       // Nothing was registered, so no record and no Roster entry; the
       // dialog stayed at its discovery with no new device listed.
       EXPECT_EQ(ScreenRow(4).substr(0, 16), "No new devices  ");
       EXPECT_EQ(ReadFile("config.xex"), PendingSocket);
       EXPECT_EQ(State.Network.Roster.Count, 1);
       EXPECT_EQ(RosterBytes(4), SocketId + Bytes({0x00, 0x00}));
       EXPECT_EQ(ScreenRow(3).substr(0, 12), "NEW DEVICES:");
       EXPECT_FALSE(t.hub.Devices()[SocketType].Registered);
     },
     [](FaultTest&) {
       // The late answer still waits in the queue: the next fetch meets it
       // with its own reply and fails once, the Roster as it was; the one
       // after it is answered.
       RefreshRoster();
       EXPECT_EQ(State.Network.Roster.Count, 1);
       RefreshRoster();
       EXPECT_EQ(State.Network.Roster.Count, 1);
       EXPECT_EQ(vft::ReceiveQueueCount(), 0u);
     }},

    {"ForgetRelayedAndRosterRemoveWithData", PendingSocket, "",
     [](FaultTest&) { EXPECT_FALSE(RunWithInput("1\n", DeleteDevice)); },
     [](FaultTest& t) {
       // Forget held back: the device keeps its DeviceId, so its record
       // stays and the Roster is as it was.
       EXPECT_EQ(ReadFile("config.xex"), PendingSocket);
       EXPECT_EQ(State.Network.Roster.Count, 1);
       EXPECT_TRUE(t.hub.Devices()[SocketType - 1].Registered);
     },
     [](FaultTest& t) {
       RefreshRoster();
       EXPECT_EQ(State.Network.Roster.Count, 1) << "the hub still holds the device";
       EXPECT_EQ(t.hub.Roster().size(), 1u);
     }},

    {"LoadScenariosAfterASave", PendingSocket, Bytes({0}) + ScenarioOne,
     [](FaultTest&) { EXPECT_FALSE(RunWithInput("1\nLamps\n1\n2\n0\n2\n0\n", ScenarioMenu)); },
     [](FaultTest& t) {
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({1}) + ScenarioOne + NewScenario);
       EXPECT_TRUE(t.hub.Scenarios().empty());
     },
     [](FaultTest& t) {
       PushScenarios();
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + ScenarioOne + NewScenario);
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), ScenarioOne + NewScenario);
     }},

    {"LoadScenariosAfterADelete", PendingSocket, Bytes({0}) + ScenarioOne + NewScenario,
     [](FaultTest&) { EXPECT_FALSE(RunWithInput("2\n1\n0\n", ScenarioMenu)); },
     [](FaultTest& t) {
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({1}) + NewScenario);
       EXPECT_TRUE(t.hub.Scenarios().empty());
     },
     [](FaultTest& t) {
       PushScenarios();
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + NewScenario);
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), NewScenario);
     }},

    {"BothPushesAtStartUp", PendingSocket, Bytes({1}) + ScenarioOne,
     [](FaultTest&) {
       CloseDataFiles();
       CloseLink();
       // A start knows no Roster before its first fetch.
       State.Network.Roster.Table.fill(0);
       State.Network.Roster.Count = 0;
       EXPECT_TRUE(RunNetsetupSession("0\n"));
       EXPECT_EQ(LastExitStatus(), 0);
     },
     [](FaultTest& t) {
       EXPECT_EQ(ReadFile("config.xex"), PendingSocket);
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({1}) + ScenarioOne);
       EXPECT_TRUE(t.hub.Scenarios().empty());
       EXPECT_EQ(ScreenRow(9).substr(0, 16), "LIST OF DEVICES:");
       EXPECT_EQ(ScreenRow(18).substr(0, 9), "SCENARIO:");
     },
     [](FaultTest& t) {
       EXPECT_TRUE(RunNetsetupSession("0\n"));
       EXPECT_EQ(ReadFile("config.xex"), SocketImage + Bytes({SyncInSync}));
       EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + ScenarioOne);
       EXPECT_EQ(std::string(t.hub.Scenarios().begin(), t.hub.Scenarios().end()), ScenarioOne);
     }},
};

class CtsHeldLow : public FaultTest, public ::testing::WithParamInterface<CtsCase> {};

TEST_P(CtsHeldLow, NothingReachesTheHubAndPendingMarksStay) {
  const CtsCase& c = GetParam();
  Network(c.config, c.scenarios);
  const std::string hubBefore = hub.Serialize();
  const uint64_t start = vft::Now();
  hub.InjectFault(Fault::CtsLow);

  c.runWithCtsLow(*this);

  EXPECT_LT(vft::Now() - start, CaseBudgetNs);
  EXPECT_EQ(SentFrames(), std::vector<std::string>{});
  EXPECT_EQ(hub.Serialize(), hubBefore);
  c.expect(*this);

  hub.ClearFaults();
  vft::TraceClear();
  c.afterCtsIsBack(*this);
}

INSTANTIATE_TEST_SUITE_P(Faults, CtsHeldLow, ::testing::ValuesIn(ctsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A ClockReply of hostile bytes: stored as it came, but drawn nibble by
// nibble as 0x30 plus its value, so no byte of it reaches the screen as a
// control character.
TEST_F(FaultTest, ClockReplyOfHostileBytesIsDrawnAsNibbleCharacters) {
  Network(PendingSocket);
  // A peer in the hub's place answers ReadClock with the hostile reply.
  ScriptedPeer peer;
  peer.Answer(Bytes({0x11, 0x12}), Frame(Bytes({0x01, 0x1B, 0x9B, 0x9D, 0xC3, 0xE2, 0x07, 0xFF, 0x5A})));
  ReadDeviceClock();
  EXPECT_EQ(Hex(ClockBytes()), Hex(Bytes({0x1B, 0x9B, 0x9D, 0xC3, 0xE2, 0x07, 0xFF, 0x5A})));
  DrawMainScreen();
  EXPECT_EQ(ScreenCells(50, 0, 17), ">2.07.?? 9=:9;:1;");
}

}  // namespace
