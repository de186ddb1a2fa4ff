// A run cut in the middle of a sequence, against the strict virtual hub: the
// hub stays on and keeps waiting for the sequence's next Frame across the
// program's end, and the next start gives it that Frame (sequence.xex says
// which) before it asks the hub anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "link/commands.h"
#include "link/hub_sequence.h"
#include "link/link.h"
#include "platform/files.h"
#include "scenario_fixture.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

using hubsim::Address;

const std::string Lamp = Bytes({0x01, 0x41});
const std::string Morning = scenario_test::Record(1, "Morning1", 1);

struct CutCase {
  const char* name;
  HubSequence recorded;
  std::string deviceId;             // what sequence.xex names
  std::vector<std::string> frames;  // payloads the hub took before the cut
  uint32_t cutAfter;                // bytes of one more write that reached it (0: none)
  std::string cutPayload;
  std::vector<Address> roster;  // the hub's Roster after the next start
};

const CutCase cutCases[] = {
    // RosterAdd out, its DeviceId not: the DeviceId goes first, and no
    // GetRoster becomes the ghost entry 11 14.
    {"RosterAdd", HubSequence::RosterAdd, Bytes({0x02, 0x61}), {Bytes({0x11, 0x17})}, 0, "",
     {{0x01, 0x41}, {0x02, 0x61}}},
    {"RosterRemove", HubSequence::RosterRemove, Lamp, {Bytes({0x11, 0x18})}, 0, "", {}},
    // The DeviceId Frame itself cut in its write: its first bytes wait in
    // the hub's receiver for their rest.
    {"RosterAddCutInTheDeviceId", HubSequence::RosterAdd, Bytes({0x02, 0x61}), {Bytes({0x11, 0x17})}, 2,
     Bytes({0x02, 0x61}), {{0x01, 0x41}, {0x02, 0x61}}},
    {"SetClock", HubSequence::Clock, "", {Bytes({0x11, 0x13})}, 0, "", {{0x01, 0x41}}},
    {"RelayNext", HubSequence::Relay, Lamp, {Bytes({0x11, 0x15})}, 0, "", {{0x01, 0x41}}},
    // Half the set out: the load is closed and the whole set goes again.
    {"LoadScenarios", HubSequence::Scenarios, "", {Bytes({0x11, 0x20}), Morning.substr(0, 7)}, 0, "",
     {{0x01, 0x41}}},
    // The hub idle already (the cut fell behind the last Frame, before the
    // record was cleared): what the start sends it is ignored.
    {"DeviceIdOutRecordLeft", HubSequence::RosterAdd, Bytes({0x02, 0x61}),
     {Bytes({0x11, 0x17}), Bytes({0x02, 0x61})}, 0, "", {{0x01, 0x41}, {0x02, 0x61}}},
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class HubCut : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    FreshProcess();
    hub.SetStrict(true);
    hub.KeepStateIn("virtualhub.state");
    hub.Attach();
  }
  void TearDown() override { CloseLink(); }

  void Write(const std::string& payload) {
    const std::string frame = Frame(payload);
    hub.Take(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
};

TEST_P(HubCut, TheNextStartGivesTheHubWhatItWaitsForFirst) {
  const CutCase& c = GetParam();
  // Lamp in the Roster and in sync; one scenario loaded.
  Write(Bytes({0x11, 0x17}));
  Write(Lamp);
  Write(Bytes({0x11, 0x20}));
  Write(Morning);
  Write(Bytes({0x00}));
  WriteFile("scenario.xex", Bytes({0}) + Morning);
  // The cut run: its record written, its first Frames out, and then the end.
  ASSERT_TRUE(OpenSequenceRecord(SequenceOpen::Create));
  RecordSequence(c.recorded, c.deviceId.empty() ? nullptr : reinterpret_cast<const uint8_t*>(c.deviceId.data()));
  CloseSequenceRecord();
  for (const std::string& payload : c.frames) Write(payload);
  if (c.cutAfter > 0) {
    hub.CutNextWrite(c.cutAfter);
    Write(c.cutPayload);
  }

  // The next program run, with the hub as it stayed.
  FreshProcess();
  hub.Attach();
  const uint32_t relayed = hub.Counts().Relayed;
  ASSERT_TRUE(RunNetsetupSession("0\n"));

  EXPECT_EQ(hub.Waiting(), "command");
  EXPECT_TRUE(hub.PartFrame().empty());
  EXPECT_EQ(hub.Roster(), c.roster) << "no ghost entry, and the cut change finished";
  EXPECT_EQ(std::string(hub.Scenarios().begin(), hub.Scenarios().end()), Morning) << "the hub's set is the file's";
  // Nothing the start sends is relayed: a cut RelayNext takes the first
  // empty Frame as its message, which no device could be sent.
  EXPECT_EQ(hub.Counts().Relayed - relayed, 0u) << "GetRoster went over the radio";
  EXPECT_EQ(ReadFile("sequence.xex"), std::string(3, '\0')) << "the record is cleared";
}

INSTANTIATE_TEST_SUITE_P(Sequences, HubCut, ::testing::ValuesIn(cutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A removal of a device whose DeviceId (given by an older netsetup) reads
// as GetRoster, cut after RosterRemove: the start does not send that
// DeviceId, which an idle hub would carry out, and asks for the hub to be
// switched off and on.
TEST(HubSequenceCut, ADeviceIdThatFormsALocalCommandIsNotSentAndTheUserIsAsked) {
  WorkFolder folder;
  FreshProcess();
  hubsim::VirtualHub hub;
  hub.SetStrict(true);
  hub.Attach();
  const std::string ghost = Bytes({0x11, 0x14});
  ASSERT_TRUE(OpenSequenceRecord(SequenceOpen::Create));
  RecordSequence(HubSequence::RosterRemove, reinterpret_cast<const uint8_t*>(ghost.data()));
  CloseSequenceRecord();
  FreshProcess();
  hub.Attach();
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_TRUE(State.Network.HubMayWait);
  // The filler Frames went, then nothing for the record: the next write
  // after the closing 0x00 Frame is the start's clock read (a new
  // config.xex has nothing to push), and 11 14 goes once, as the main
  // screen's GetRoster.
  const auto& writes = vft::Writes();
  const std::vector<uint8_t> closing = {0x01, 0x00, 0x00}, readClock = {0x02, 0x11, 0x12, 0x23},
                             getRoster = {0x02, 0x11, 0x14, 0x25};
  auto at = std::find(writes.begin(), writes.end(), closing);
  ASSERT_NE(at, writes.end());
  ASSERT_NE(at + 1, writes.end());
  EXPECT_EQ(*(at + 1), readClock);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), getRoster), 1);
  EXPECT_EQ(ReadFile("sequence.xex"), std::string(3, '\0'));
  CloseLink();
}

// A start whose Frame for a hub a cut left waiting (RosterAdd out, its
// DeviceId not) is held back by CTS low past the bound: no exchange of the
// run goes before that Frame, so no query reaches the hub as its DeviceId.
// CTS back within the run, the next exchange gives the Frame first; CTS low
// for the whole run, the hub gets nothing and the record stays for the next.
TEST(HubSequenceCut, AHeldBackFrameForAWaitingHubGoesBeforeAnyOtherFrame) {
  struct Case {
    const char* name;
    uint64_t ctsLowSeconds;
    std::vector<Address> roster;
    const char* waiting;
    std::string record;
  } cases[] = {
      {"CtsBackWithinTheRun", 3, {{0x01, 0x41}, {0x02, 0x61}}, "command", std::string(3, '\0')},
      {"CtsLowTheWholeRun", 600, {{0x01, 0x41}}, "roster-add", Bytes({0x04, 0x02, 0x61})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkFolder folder;
    FreshProcess();
    hubsim::VirtualHub hub;
    hub.SetStrict(true);
    hub.KeepStateIn("virtualhub.state");
    hub.Attach();
    const std::string lamp = Frame(Lamp), add = Frame(Bytes({0x11, 0x17}));
    hub.Take(reinterpret_cast<const uint8_t*>(add.data()), uint32_t(add.size()));
    hub.Take(reinterpret_cast<const uint8_t*>(lamp.data()), uint32_t(lamp.size()));
    const std::string id = Bytes({0x02, 0x61});
    ASSERT_TRUE(OpenSequenceRecord(SequenceOpen::Create));
    RecordSequence(HubSequence::RosterAdd, reinterpret_cast<const uint8_t*>(id.data()));
    CloseSequenceRecord();
    hub.Take(reinterpret_cast<const uint8_t*>(add.data()), uint32_t(add.size()));

    FreshProcess();
    hub.Attach();
    vft::SetCtsLowUntil(vft::Now() + c.ctsLowSeconds * 1000000000ull);
    ASSERT_TRUE(RunNetsetupSession("0\n"));
    EXPECT_EQ(hub.Roster(), c.roster) << "no query taken for the DeviceId";
    EXPECT_EQ(hub.Waiting(), c.waiting);
    EXPECT_EQ(ReadFile("sequence.xex"), c.record);
    CloseLink();
  }
}

// A sequence whose record cannot be written (a full disk) is not begun: cut
// in the middle, the file would name an earlier sequence (here a stale
// RelayNext) or none, and the next start would give the waiting hub a Frame
// of another sequence. A LocalCommand that opens no sequence needs no record.
TEST(HubSequenceRecord, ASequenceWhoseRecordCannotBeWrittenIsNotBegun) {
  const std::string id = Bytes({0x02, 0x61});
  const uint8_t* idBytes = reinterpret_cast<const uint8_t*>(id.data());
  struct Case {
    const char* name;
    bool (*exchange)(const uint8_t* id);
    bool sent;
  } cases[] = {
      {"RosterAdd", [](const uint8_t* d) { return SendLocalCommandWithData(RosterAdd, d, DeviceIdBytes); }, false},
      {"RelayNext", [](const uint8_t* d) { return SendRelayedMessage(d, ReadSettings, nullptr, 0); }, false},
      {"GetRoster", [](const uint8_t*) { return SendLocalCommand(GetRoster); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkFolder folder;
    FreshProcess();
    hubsim::VirtualHub hub;
    hub.SetStrict(true);
    hub.Attach();
    ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
    const std::string stale = Bytes({0x02, 0x01, 0x41});
    WriteFile("sequence.xex", stale);
    ASSERT_TRUE(OpenSequenceRecord(SequenceOpen::Create));
    const size_t before = vft::Writes().size();
    FileFailChangesFromForTest(1);
    EXPECT_EQ(c.exchange(idBytes), c.sent);
    FileFailChangesFromForTest(0);
    EXPECT_EQ(vft::Writes().size() - before, c.sent ? 1u : 0u);
    EXPECT_EQ(hub.Waiting(), "command");
    EXPECT_EQ(State.Network.SequenceUnwritten, !c.sent);
    if (!c.sent) {
      EXPECT_EQ(RecordedSequence(), HubSequence::None) << "no sequence under way";
    }
    CloseSequenceRecord();
    EXPECT_EQ(ReadFile("sequence.xex"), stale);
    CloseLink();
  }
}

// A DeviceId whose bytes are a LocalCommand is not sent to a hub that may be
// idle: the user is told to switch the hub off and on instead.
TEST(HubSequenceIds, OnlyTheLeadAndACommandCodeFormALocalCommand) {
  struct Case {
    uint8_t id[2];
    bool forms;
  } cases[] = {
      {{0x11, 0x14}, true}, {{0x11, 0x17}, true}, {{0x11, 0x20}, true}, {{0x11, 0x12}, true},
      {{0x11, 0x19}, false}, {{0x11, 0x21}, false}, {{0x10, 0x14}, false}, {{0x12, 0x11}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FormsLocalCommand(c.id), c.forms) << int(c.id[0]) << " " << int(c.id[1]);
}

}  // namespace
