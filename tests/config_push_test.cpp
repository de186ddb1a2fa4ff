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

class PushCases : public ConfigTest, public ::testing::WithParamInterface<PushCase> {};

// Also the cost: exactly the GetRoster exchange, then RelayNext,
// WriteSettings and one settle delay per record sent.
TEST_P(PushCases, SendsEachPendingRecordOfAPresentDeviceOnce) {
  const PushCase& c = GetParam();
  HubRoster(c.roster);
  OpenConfig(c.file);
  std::vector<std::string> expected = RosterExchangeEvents();
  for (const std::string& record : c.sent) expected = Cat(expected, WriteSettingsEvents(record));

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
  ASSERT_EQ(frames.size(), 4u);  // GetRoster, its reply, RelayNext, WriteSettings
  EXPECT_EQ(frames[3], "tx " + Hex(wire));
}

TEST_F(ConfigTest, PendingRecordOfAnAbsentDeviceIsSentWhenItIsBack) {
  HubRoster({Z});
  OpenConfig(PendingY + InSyncZ);
  PushPendingRecords();
  EXPECT_EQ(ReadFile("config.xex"), PendingY + InSyncZ);

  HubRoster({Y, Z});
  vft::TraceClear();
  std::vector<std::string> expected = Cat(RosterExchangeEvents(), WriteSettingsEvents(PendingY));
  PushPendingRecords();
  EXPECT_EQ(Events(), expected);
  EXPECT_EQ(ReadFile("config.xex"), WithFlag(PendingY, SyncInSync) + InSyncZ);
}

TEST_F(ConfigTest, RecordWhoseFramesWereHeldBackStaysPending) {
  HubRoster({X});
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
