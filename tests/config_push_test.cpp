// PushPendingRecords against the virtual hub: which records go out (frames
// read off the trace), which SyncFlags change in config.xex, what the walk
// does with invalid, cut-short and stray bytes, and what the push costs.
#include "config_fixture.h"

#include <algorithm>

#include "config/config.h"

using namespace config_test;

namespace {

constexpr Id X{0x01, 0x40};  // RemoteSocket
constexpr Id Y{0x02, 0x60};  // Termosensor
constexpr Id Z{0x03, 0x10};  // ControlBlock & Interface
constexpr uint8_t UnusedFlag = 0x5A;

struct PushCase {
  const char* name;
  std::vector<Id> roster;
  std::string file;
  std::vector<std::string> sent;  // records expected on the wire, in order
  std::string after;
};

std::string WithFlag(std::string record, uint8_t flag) {
  record.back() = char(flag);
  return record;
}

const std::string PendingX = Record(X, SyncPending, 'a');
const std::string PendingY = Record(Y, SyncPending, 'f');
const std::string InSyncZ = Record(Z, SyncInSync, 'k');

const PushCase pushCases[] = {
    // A saved change of an absent device stays pending instead of being
    // marked 0xFF, which no push would ever send.
    {"SendsPresentPendingAndKeepsAbsentPending", {X, Z}, PendingX + PendingY + InSyncZ, {PendingX},
     WithFlag(PendingX, SyncInSync) + PendingY + InSyncZ},
    {"MarksAbsentNonPendingRecords", {X}, Record(Y, SyncInSync) + Record(Z, UnusedFlag) + Record(X, SyncAbsent),
     {}, Record(Y, SyncAbsent) + Record(Z, SyncAbsent) + Record(X, SyncAbsent)},
    {"PresentInSyncAbsentOrUnusedFlagIsNotSent", {X, Y, Z},
     Record(X, SyncAbsent) + Record(Y, UnusedFlag) + InSyncZ, {},
     Record(X, SyncAbsent) + Record(Y, UnusedFlag) + InSyncZ},
    {"EmptyFileSendsNothing", {X}, "", {}, ""},
    {"EmptyRosterMarksAllButPending", {}, PendingX + Record(Y, SyncInSync) + InSyncZ, {},
     PendingX + Record(Y, SyncAbsent) + WithFlag(InSyncZ, SyncAbsent)},
    // The walk ends at the first pair of an invalid DeviceType: what lies
    // behind it may be the name bytes of a damaged record, so nothing is
    // sent to it and no flag is written there.
    {"InvalidDeviceTypeEndsTheWalk", {X, Y}, PendingX + Bytes({0x07, 0x90, 0x00, 0x00}) + PendingY, {PendingX},
     WithFlag(PendingX, SyncInSync) + Bytes({0x07, 0x90, 0x00, 0x00}) + PendingY},
    {"InvalidDeviceTypeEndsTheWalkOfAbsentRecords", {}, Record(Y, SyncInSync) + Bytes({0x00, 0x00}) + InSyncZ, {},
     Record(Y, SyncAbsent) + Bytes({0x00, 0x00}) + InSyncZ},
    // Both marks of a change under way are the start-up settle's: the walk
    // neither sends them nor writes 0xFF over them, present or absent.
    {"MarksUnderWayAreLeftAlone", {X},
     Record(X, SyncRemoving) + Record(Y, RegisteringFlag(0x61)) + Record(Z, SyncRemoving), {},
     Record(X, SyncRemoving) + Record(Y, RegisteringFlag(0x61)) + Record(Z, SyncRemoving)},
    // Neither a cut-short record nor a stray byte gets a flag written behind
    // the end of the file.
    {"RecordCutShortEndsTheWalk", {X, Y}, PendingX + Record(Y, SyncInSync).substr(0, 24), {PendingX},
     WithFlag(PendingX, SyncInSync) + Record(Y, SyncInSync).substr(0, 24)},
    {"CutShortAbsentRecordGetsNoFlag", {X}, Record(Y, SyncInSync).substr(0, 20), {},
     Record(Y, SyncInSync).substr(0, 20)},
    {"StrayByteEndsTheWalk", {}, InSyncZ + Bytes({0x01}), {}, WithFlag(InSyncZ, SyncAbsent) + Bytes({0x01})},
};

void PrintTo(const PushCase& c, std::ostream* os) { *os << c.name; }

// A device of the record's type registered at its DeviceId, holding the
// record's image as a device holds a write it took.
void PutDeviceOnHub(hubsim::VirtualHub& hub, Id id) {
  for (hubsim::RadioDevice& device : hub.Devices()) {
    if (device.Type != DeviceTypeOf(IdBytes(id)[1]) || device.Registered) continue;
    device.Registered = true;
    device.Current = {uint8_t(IdBytes(id)[0]), uint8_t(IdBytes(id)[1])};
    device.Image[0] = device.Current[0];
    device.Image[1] = device.Current[1];
    return;
  }
}

// The read-back behind each WriteSettings: RelayNext, ReadSettings, the
// settle delay, FetchReply and the device's SettingsReply.
std::vector<std::string> ReadBackEvents(const hubsim::VirtualHub& hub, const std::string& record) {
  const hubsim::RadioDevice* device = hub.FindDevice({uint8_t(record[0]), uint8_t(record[1])});
  std::string reply = Bytes({0x01, 0x01});
  for (uint8_t b : device->Report()) reply += char(b);
  std::string rx = Tx(reply);
  rx.replace(0, 2, "rx");
  return {RelayNextFrame, Tx(Bytes({4, uint8_t(record[0]), uint8_t(record[1]), 0x11, 0x18})), "settle",
          Tx(Bytes({0x11, 0x16})), rx, "rts 0", "settle", "settle", "rts 1"};
}

class PushCases : public ConfigTest, public ::testing::WithParamInterface<PushCase> {};

// Also the cost: exactly the GetRoster exchange, then RelayNext,
// WriteSettings and one settle delay per record sent, and the device read
// back behind it.
TEST_P(PushCases, SendsEachPendingRecordOfAPresentDeviceOnce) {
  const PushCase& c = GetParam();
  HubRoster(c.roster);
  for (Id id : c.roster) PutDeviceOnHub(hub, id);
  OpenConfig(c.file);
  std::vector<std::string> expected = RosterExchangeEvents();
  for (const std::string& record : c.sent) {
    expected = Cat(expected, WriteSettingsEvents(record));
    // The reply as the device will give it, once it holds the record.
    hubsim::RadioDevice* device = nullptr;
    for (hubsim::RadioDevice& d : hub.Devices())
      if (d.Registered && d.Current[0] == uint8_t(record[0]) && d.Current[1] == uint8_t(record[1])) device = &d;
    const hubsim::Bytes before = device->Image;
    std::copy(record.begin(), record.end() - 1, device->Image.begin());
    expected = Cat(expected, ReadBackEvents(hub, record));
    device->Image = before;
  }

  PushPendingRecords();

  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(ReadFile("config.xex"), c.after);
}

INSTANTIATE_TEST_SUITE_P(Walks, PushCases, ::testing::ValuesIn(pushCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, WriteSettingsOfARemoteSocketCarriesImageBytes2To10) {
  HubRoster({X});
  OpenConfig(PendingX);
  PushPendingRecords();
  std::string payload = Bytes({13, 0x01, 0x40, 0x11, 0x19}) + PendingX.substr(2, 9);
  std::string wire = Bytes({14}) + payload + char(Frame(payload).back());
  std::vector<std::string> frames = FrameEvents();
  // GetRoster, its reply, RelayNext, WriteSettings, then the read-back:
  // RelayNext, ReadSettings, FetchReply and the hub's "no answer".
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[3], "tx " + Hex(wire));
}

TEST_F(ConfigTest, PendingRecordOfAnAbsentDeviceIsSentWhenItIsBack) {
  HubRoster({Z});
  OpenConfig(PendingY + InSyncZ);
  PushPendingRecords();
  EXPECT_EQ(ReadFile("config.xex"), PendingY + InSyncZ);

  HubRoster({Y, Z});
  PutDeviceOnHub(hub, Y);
  vft::TraceClear();
  std::vector<std::string> expected = Cat(RosterExchangeEvents(), WriteSettingsEvents(PendingY));
  PushPendingRecords();
  std::vector<std::string> events = Events();
  ASSERT_GE(events.size(), expected.size());
  events.resize(expected.size());
  EXPECT_EQ(events, expected);
  EXPECT_EQ(ReadFile("config.xex"), WithFlag(PendingY, SyncInSync) + InSyncZ);
}

TEST_F(ConfigTest, RecordWhoseFramesWereHeldBackStaysPending) {
  HubRoster({X});
  PutDeviceOnHub(hub, X);
  OpenConfig(PendingX);
  RefreshRoster();
  hub.InjectFault(hubsim::Fault::CtsLow);
  vft::TraceClear();
  PushPendingRecords();
  EXPECT_TRUE(FrameEvents().empty());
  EXPECT_EQ(ReadFile("config.xex"), PendingX);

  hub.ClearFaults();
  PushPendingRecords();
  EXPECT_EQ(ReadFile("config.xex"), WithFlag(PendingX, SyncInSync));
}

TEST_F(ConfigTest, StartUpPushesOnlyWhenConfigFileExisted) {
  HubRoster({X});
  PutDeviceOnHub(hub, X);
  CloseLink();
  WriteFile("config.xex", PendingX);
  vft::TraceClear();
  RunNetsetupSession("0\n");
  std::vector<std::string> frames = FrameEvents();
  std::vector<std::string> writeSettings = WriteSettingsEvents(PendingX);
  EXPECT_NE(std::find(frames.begin(), frames.end(), writeSettings[1]), frames.end());
  EXPECT_EQ(ReadFile("config.xex"), WithFlag(PendingX, SyncInSync));
}

TEST_F(ConfigTest, StartUpWithANewConfigFilePushesNothing) {
  HubRoster({X});
  CloseLink();
  vft::TraceClear();
  RunNetsetupSession("0\n");
  std::vector<std::string> frames = FrameEvents();
  // Nothing before the clock read but what the scenario side sends.
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames.front(), Tx(Bytes({0x11, 0x14})));
  EXPECT_EQ(ReadFile("config.xex"), "");
}

}  // namespace

namespace {

// A GetRoster without a valid reply is no empty Roster: it rewrites no
// SyncFlag. The push asks once more, after the queue is drained, and
// decides on that reply; two without one leave every mark as it was.
TEST_F(ConfigTest, ARosterThatDidNotComeRewritesNoMark) {
  struct Case {
    const char* name;
    hubsim::Fault fault;
    uint32_t replies;
    bool secondAskAnswered;
  } cases[] = {
      {"dropped", hubsim::Fault::Drop, 1, true},
      {"bad checksum", hubsim::Fault::BadChecksum, 1, true},
      {"another reply's kind", hubsim::Fault::WrongKind, 1, true},
      {"late", hubsim::Fault::Delay, 1, true},
      {"two dropped", hubsim::Fault::Drop, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start: the program's Roster is empty (and nothing was sent
    // in this run yet), the hub's lists Y and Z.
    ProgramRoster({});
    State.Config.SentCount = 0;
    HubRoster({Y, Z});
    PutDeviceOnHub(hub, Y);
    OpenConfig(PendingY + InSyncZ);
    hub.InjectFault(c.fault, c.replies);
    PushPendingRecords();
    hub.ClearFaults();
    if (c.secondAskAnswered) {
      EXPECT_EQ(ReadFile("config.xex"), WithFlag(PendingY, SyncInSync) + InSyncZ);
    } else {
      EXPECT_EQ(ReadFile("config.xex"), PendingY + InSyncZ);
      for (const std::string& e : FrameEvents()) EXPECT_EQ(e.find(" 11 19 "), std::string::npos) << e;
    }
    CloseDataFiles();
  }
}

}  // namespace
