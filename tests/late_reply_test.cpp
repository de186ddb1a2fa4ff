// Late replies: a reply that reaches the queue after its receive gave up must
// never be taken for the answer of a later exchange, neither when the later
// exchange's command was held back by the CTS bound (nothing was asked) nor
// when it is the SettingsReply of another device. Each case runs the same
// steps once with the faults and once without them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "config/records.h"
#include "editors/editors.h"
#include "editors/settings_reply.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/link.h"
#include "network/network.h"
#include "state.h"
#include "support/hub_test.h"
#include "support/session.h"

using namespace testing_support;
using hubsim::Fault;

namespace {

constexpr uint64_t Settle = 0xFFFFFF;  // ns, the build's SettleCount
constexpr uint64_t Millisecond = 1000000ull;
// Longer than two CTS bounds: a command and the one behind it both held back.
constexpr uint64_t CtsLowFor = 4100 * Millisecond;

// Lamp (01 41) and Fan (02 51), RemoteSockets registered with the hub, in
// its Roster in that order, and their records in sync.
const std::string LampId = Bytes({0x01, 0x41});
const std::string FanId = Bytes({0x02, 0x51});
const std::string Lamp = LampId + "Lamp" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x05});
const std::string Fan = FanId + "Fan" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06});
const std::string FanAsXy = FanId + "Xy" + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x06});
std::string InSync(const std::string& image) { return image + Bytes({SyncInSync}); }

class LateReplyTest : public HubTest {
 public:
  using HubTest::hub;

  void SetUp() override {
    HubTest::SetUp();
    RegisterOnHub(3, Lamp);
    RegisterOnHub(4, Fan);
    WriteFile("config.xex", InSync(Lamp) + InSync(Fan));
    OpenDataFiles();
    RefreshRoster();
    ASSERT_EQ(State.Network.Roster.Count, 2);
  }

  std::string OnHub(size_t index) const {
    const hubsim::Bytes& image = hub.Devices()[index].Image;
    return std::string(image.begin(), image.end());
  }

  // An edit of Lamp whose SettingsReply comes too late; the dialog is left.
  void LampsReplyComesLate() {
    hub.InjectFault(Fault::Delay);
    EXPECT_FALSE(RunWithInput("1\n0\n", EditDevice));
    // Lamp's reply arrives while RTS stays dropped behind the failed receive.
    vft::Advance(40 * Settle);
  }
};

// Roster position 2 (Fan), "2" its name, "Xy", "0" saves, "0" leaves.
constexpr const char* EditFanToXy = "2\n2\nXy\n0\n0\n";

struct LateCase {
  const char* name;
  std::function<void(LateReplyTest&)> faults;  // empty: the same steps, sound
  std::function<void()> steps;
  std::function<void(LateReplyTest&, bool faulty)> expect;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

const LateCase lateCases[] = {
    // Fan's ReadSettings and FetchReply held back: nothing was fetched, so
    // Lamp's late reply must not open the editor on Lamp.
    {"EditWhoseFetchWasHeldBack",
     [](LateReplyTest& t) {
       t.LampsReplyComesLate();
       vft::SetCtsLowUntil(vft::Now() + CtsLowFor);
     },
     [] { EXPECT_FALSE(RunWithInput(EditFanToXy, EditDevice)); },
     [](LateReplyTest& t, bool faulty) {
       EXPECT_EQ(t.OnHub(3), Lamp);
       EXPECT_EQ(t.OnHub(4), faulty ? Fan : FanAsXy);
       EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(InSync(Lamp) + InSync(faulty ? Fan : FanAsXy)));
     }},

    // GetRoster held back: the late ClockReply must not be read as a reply
    // of another kind, which would empty the Roster.
    {"RosterFetchWhoseGetRosterWasHeldBack",
     [](LateReplyTest& t) {
       t.hub.InjectFault(Fault::Delay);
       ReadDeviceClock();
       vft::Advance(40 * Settle);
       vft::SetCtsLowUntil(vft::Now() + CtsLowFor);
     },
     [] { RefreshRoster(); },
     [](LateReplyTest&, bool) {
       EXPECT_EQ(State.Network.Roster.Count, 2);
       EXPECT_EQ(Hex(std::string(State.Network.Roster.Table.begin(), State.Network.Roster.Table.begin() + 6)),
                 Hex(LampId + FanId + Bytes({0, 0})));
     }},

    // No CTS drop at all: Fan's own reply lost, Lamp's late one alone in the
    // queue, whole and sound. It bears another DeviceId, so it is no reply.
    {"EditTakingAnotherDevicesLateReply",
     [](LateReplyTest& t) {
       t.LampsReplyComesLate();
       t.hub.InjectFault(Fault::Drop);
     },
     [] { EXPECT_FALSE(RunWithInput(EditFanToXy, EditDevice)); },
     [](LateReplyTest& t, bool faulty) {
       EXPECT_EQ(t.OnHub(3), Lamp);
       // The second "2" fetched Fan soundly; its editor took "Xy" for a bad
       // choice and saved Fan as it was.
       EXPECT_EQ(t.OnHub(4), faulty ? Fan : FanAsXy);
       EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(InSync(Lamp) + InSync(faulty ? Fan : FanAsXy)));
     }},

    // The Discover answer lost, Lamp's late SettingsReply alone in the queue:
    // it is no Discover answer (13 payload bytes, not 4), so nothing is
    // listed, and "1" only looks again (as it would on an "End" line), and
    // the lines behind it are no numbers. Lamp never gets AssignId, which
    // would wipe its settings. Sound, the fresh ControlBlock & Interface is
    // listed, and "y" and the name register it.
    {"AddTakingAnotherExchangesLateReply",
     [](LateReplyTest& t) {
       t.LampsReplyComesLate();
       t.hub.InjectFault(Fault::Drop);
     },
     [] { RunWithInput("1\ny\nName\n0\n", AddDevice); },
     [](LateReplyTest& t, bool faulty) {
       EXPECT_EQ(t.OnHub(3), Lamp);
       EXPECT_EQ(ReadFile("config.xex").size(), faulty ? 24u : 24u + 55u);
       const std::string assignIdToLamp = "tx " + Hex(Bytes({0x10, 0x0F}) + LampId + Bytes({0x11, 0x16}));
       for (const std::string& e : Events()) EXPECT_NE(e.substr(0, assignIdToLamp.size()), assignIdToLamp) << e;
     }},
};

class LateReply : public LateReplyTest, public ::testing::WithParamInterface<std::tuple<LateCase, bool>> {};

TEST_P(LateReply, IsNeverTakenForTheAnswerOfALaterExchange) {
  const auto& [c, faulty] = GetParam();
  if (faulty) c.faults(*this);
  vft::TraceClear();
  c.steps();
  c.expect(*this, faulty);
  // No WriteSettings ever went to Lamp.
  const std::string toLamp = "tx " + Hex(Frame(Bytes({13}) + LampId + Bytes({0x11, 0x19})));
  for (const std::string& e : Events()) EXPECT_NE(e.substr(0, toLamp.size()), toLamp) << e;
}

INSTANTIATE_TEST_SUITE_P(Link, LateReply, ::testing::Combine(::testing::ValuesIn(lateCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_WithTheFaults" : "_Sound");
                         });

// A SettingsReply is taken only for the device asked, both DeviceId bytes:
// a late reply of 02 41, another RemoteSocket of Lamp's DeviceType, is not
// Lamp's, nor is one cut short or padded.
TEST_F(LateReplyTest, ASettingsReplyFitsOnlyTheWholeDeviceIdAskedAndItsLength) {
  const std::string other = Bytes({0x02, 0x41}) + Lamp.substr(2);
  struct Case {
    const char* name;
    std::string payload;
    bool fits;
  } cases[] = {
      {"Lamp's own", Bytes({0x01, 0x01}) + Lamp, true},
      {"another device of its DeviceType", Bytes({0x01, 0x01}) + other, false},
      {"cut short", Bytes({0x01, 0x01}) + Lamp.substr(0, Lamp.size() - 1), false},
      {"padded", Bytes({0x01, 0x01}) + Lamp + Bytes({0x00}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::copy(c.payload.begin(), c.payload.end(), State.Link.FrameBuffer.begin() + 1);
    State.Link.ReceiveCount = uint32_t(c.payload.size());
    EXPECT_EQ(SettingsReplyFits(reinterpret_cast<const uint8_t*>(LampId.data())), c.fits);
  }
}

// A query whose command was held back does not touch the line at all: no RTS
// change, no status query, and what the queue holds stays there for the next
// reception, which it fails once as any leftover does.
TEST_F(LateReplyTest, AHeldBackQueryLeavesRtsAndTheQueueAlone) {
  const std::string leftover = Frame(Bytes({0x01, 0x01, 0x02}));
  vft::PeerInject(reinterpret_cast<const uint8_t*>(leftover.data()), uint32_t(leftover.size()));
  vft::SetCtsLowUntil(vft::Now() + 4 * CtsWaitLimitNs);
  vft::TraceClear();
  const uint32_t statusQueries = vft::StatusQueries();
  const uint32_t settles = vft::SettleDelays();
  EXPECT_EQ(QueryHub(GetRoster), -1);
  EXPECT_EQ(FetchDeviceReply(), -1);
  // A relayed message held back sent nothing, so it has nothing to settle.
  EXPECT_FALSE(SendRelayedMessage(reinterpret_cast<const uint8_t*>(LampId.data()), ReadSettings, nullptr, 0));
  EXPECT_EQ(vft::StatusQueries(), statusQueries);
  EXPECT_EQ(vft::SettleDelays(), settles);
  EXPECT_EQ(vft::ReceiveQueueCount(), leftover.size());
  for (const std::string& e : Events()) EXPECT_TRUE(e.rfind("rts", 0) != 0 && e.rfind("tx", 0) != 0) << e;
  // CTS is back: the next reception meets the leftover with its own reply.
  vft::SetCtsLowUntil(0);
  vft::SetCts(true);
  EXPECT_EQ(QueryHub(GetRoster), -1);
  EXPECT_EQ(QueryHub(GetRoster), 0);
}

}  // namespace
