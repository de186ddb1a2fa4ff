// AddDevice against the virtual hub: the discovery screen, the confirmation,
// the choice of a free DeviceId, the name read, the registration frames read
// off the trace, the Roster it appends to and the record it appends.
#include "config_fixture.h"

#include <algorithm>

#include "config/config.h"
#include "ending/ending.h"
#include "frontend/screen.h"
#include "platform/console.h"
#include "platform/files.h"

using namespace config_test;

namespace {

using hubsim::MakeDevice;

const std::string DiscoverFrame = Tx(Bytes({0x04, 0x88, 0x00, 0x11, 0x15}));
const std::string FetchReplyFrame = Tx(Bytes({0x11, 0x16}));
const std::string RosterAddFrame = Tx(Bytes({0x11, 0x17}));

class AddTest : public ConfigTest {
 protected:
  // The network holds just these unregistered devices, answering in order.
  void Network(std::vector<hubsim::RadioDevice> devices) { hub.Devices() = std::move(devices); }

  static hubsim::RadioDevice Answering(uint8_t type, hubsim::Address address) {
    hubsim::RadioDevice device = MakeDevice(type, 1);
    device.Current = address;
    return device;
  }

  static size_t CountOf(const std::string& frame) {
    std::vector<std::string> frames = FrameEvents();
    return size_t(std::count(frames.begin(), frames.end(), frame));
  }

  static std::string RosterTable(size_t entries) {
    return std::string(State.Network.Roster.Table.begin(), State.Network.Roster.Table.begin() + 2 * entries + 2);
  }
};

// A new RemoteSocket at 0x88 0x41 while the Roster holds three devices.
TEST_F(AddTest, RegistersTheWorkedExampleByteForByte) {
  Network({MakeDevice(4, 1)});
  ProgramRoster({{0x01, 0x10}, {0x02, 0x60}, {0x03, 0x20}});
  OpenConfig("");
  RunWithInput("1\ny\nLamp\n", AddDevice);

  const std::string image = Bytes({0x04, 0x41}) + "Lamp" + std::string(4, '\0') + Bytes({0x00});
  const std::vector<std::string> frames = {
      RelayNextFrame,
      DiscoverFrame,
      FetchReplyFrame,
      Rx(Bytes({0x01, 0x01, 0x88, 0x41})),
      RelayNextFrame,
      Tx(Bytes({0x0F, 0x88, 0x41, 0x11, 0x16}) + image),
      // AssignId has no reply: the device is read back at its new DeviceId.
      RelayNextFrame,
      Tx(Bytes({0x04, 0x04, 0x41, 0x11, 0x18})),
      FetchReplyFrame,
      Rx(Bytes({0x01, 0x01}) + image),
      RosterAddFrame,
      Tx(Bytes({0x04, 0x41})),
  };
  EXPECT_EQ(FrameEvents(), frames);
  // AssignId waits one settle delay; RosterAdd and its DeviceId go out back to back.
  std::vector<std::string> events = Events();
  auto rosterAdd = std::find(events.begin(), events.end(), frames[10]);
  ASSERT_NE(rosterAdd, events.end());
  EXPECT_EQ(std::vector<std::string>(rosterAdd, events.end()), (std::vector<std::string>{frames[10], frames[11]}));
  auto assign = std::find(events.begin(), events.end(), frames[5]);
  ASSERT_NE(assign, events.end());
  EXPECT_EQ(*(assign + 1), "settle");
  EXPECT_EQ(ReadFile("config.xex"), image + char(SyncInSync));
  EXPECT_EQ(State.Network.Roster.Count, 4);
  EXPECT_EQ(RosterTable(4), Bytes({0x01, 0x10, 0x02, 0x60, 0x03, 0x20, 0x04, 0x41, 0x00, 0x00}));
  EXPECT_TRUE(hub.Devices()[0].Registered);
  EXPECT_EQ(hub.Devices()[0].Current, (hubsim::Address{0x04, 0x41}));
}

struct ScreenCase {
  const char* name;
  std::vector<hubsim::RadioDevice> network;
  std::string entryRow;  // row 4, under "NEW DEVICES:"
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

hubsim::RadioDevice At(uint8_t type, uint8_t b0, uint8_t b1) {
  hubsim::RadioDevice device = MakeDevice(type, 1);
  device.Current = {b0, b1};
  return device;
}

const ScreenCase screenCases[] = {
    {"NoAnswerLeavesTheNotice", {}, std::string("No new devices ") + '\0'},
    {"TermosensorShowsItsNumber", {MakeDevice(6, 3)}, std::string("1. Termosensor 3") + '\0'},
    {"ControlBlockAndInterface", {MakeDevice(1, 2)}, std::string("1. ControlBlock & Interface 2") + '\0'},
    {"RemoteSocketAndTermosensor", {MakeDevice(3, 1)}, std::string("1. RemoteSocket & termosensor 1") + '\0'},
    {"AddressNotFromTheDiscoveryRangeShowsEnd", {At(4, 0x77, 0x41)}, "End             " + std::string(1, '\0')},
    {"InvalidDeviceTypeShowsEnd", {At(4, 0x88, 0x91)}, "End             " + std::string(1, '\0')},
};

class DiscoveryScreen : public AddTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(DiscoveryScreen, ShowsTheAnswerUnderNewDevices) {
  Network(GetParam().network);
  OpenConfig("");
  EXPECT_FALSE(RunWithInput("0\n", AddDevice));
  EXPECT_EQ(ScreenCells(0, 0, 8), "COMMAND:");
  EXPECT_EQ(ScreenCells(0, 1, 8), std::string("0. Exit") + '\0');
  EXPECT_EQ(ScreenCells(0, 3, 13), std::string("NEW DEVICES:") + '\0');
  const std::string& row = GetParam().entryRow;
  EXPECT_EQ(ScreenCells(0, 4, int(row.size())), row);
  // The choice "0" was typed behind "COMMAND:".
  EXPECT_EQ(ScreenCells(8, 0, 1), "0");
  EXPECT_EQ(ReadFile("config.xex"), "");
  EXPECT_EQ(CountOf(RosterAddFrame), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, DiscoveryScreen, ::testing::ValuesIn(screenCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DialogCase {
  const char* name;
  std::vector<hubsim::RadioDevice> network;
  std::string input;
  size_t discoveries;
  bool registers;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

const DialogCase dialogCases[] = {
    {"OtherAnswerAsksAgain", {MakeDevice(4, 1)}, "1\nx\n\nY\nName\n", 1, true},
    {"NoRunsANewDiscovery", {MakeDevice(4, 1)}, "1\nN\n0\n", 2, false},
    {"LowerCaseYesRegisters", {MakeDevice(4, 1)}, "1\ny\nName\n", 1, true},
    {"NumberWithoutEntryRediscovers", {}, "1\n\n0\n", 3, false},
    {"NumberAboveTheEntriesRediscovers", {MakeDevice(4, 1)}, "2\n0\n", 2, false},
    {"LetterRediscovers", {MakeDevice(4, 1)}, "a\n0\n", 2, false},
    // What the program cannot size it never registers.
    {"InvalidDeviceTypeChosenRediscovers", {At(4, 0x88, 0x91)}, "1\n0\n", 2, false},
    // An entry drawn as "End" may be a late reply of a device that has a
    // DeviceId: choosing it looks again and never sends AssignId there.
    {"EndChosenRediscovers", {At(4, 0x77, 0x41)}, "1\n0\n", 2, false},
};

class Confirmation : public AddTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(Confirmation, RegistersOnlyAfterYes) {
  const DialogCase& c = GetParam();
  Network(c.network);
  OpenConfig("");
  EXPECT_FALSE(RunWithInput(c.input, AddDevice));
  EXPECT_EQ(CountOf(DiscoverFrame), c.discoveries);
  EXPECT_EQ(CountOf(RosterAddFrame), c.registers ? 1u : 0u);
  EXPECT_EQ(ReadFile("config.xex").size(), c.registers ? 12u : 0u);
  EXPECT_EQ(State.Network.Roster.Count, c.registers ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, Confirmation, ::testing::ValuesIn(dialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddTest, QuestionNamesTheChosenNumber) {
  Network({MakeDevice(4, 1)});
  OpenConfig("");
  // "q" asks again: the question stands alone on a cleared screen.
  EXPECT_TRUE(RunWithInput("1\nq\n", AddDevice));
  EXPECT_EQ(ScreenCells(0, 0, 32), std::string("Add device N1 to system? (y/n):") + '\0');
}

struct IdCase {
  const char* name;
  std::vector<Id> roster;
  uint8_t number;  // the device's k: its address is 0x88, 0x40 | k
  Id expected;
  std::string config = "";  // config.xex before
  int count = -1;           // the Roster count, when not the table's entries
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

const IdCase idCases[] = {
    {"CountAndTypeByteWhenFree", {{0x01, 0x10}, {0x02, 0x60}, {0x03, 0x20}}, 1, {0x04, 0x41}},
    {"TakenCandidateGoesUpInByte1", {{0x01, 0x10}, {0x04, 0x41}, {0x03, 0x20}}, 1, {0x04, 0x42}},
    {"EveryRaiseWalksTheWholeTableAgain", {{0x04, 0x42}, {0x04, 0x41}, {0x03, 0x20}}, 1, {0x04, 0x43}},
    {"CollisionsInRosterOrder", {{0x04, 0x41}, {0x04, 0x42}, {0x03, 0x20}}, 1, {0x04, 0x43}},
    // A carry out of the low four bits goes to byte 0; the DeviceType stays.
    {"CarryKeepsTheDeviceType", {{0x04, 0x4F}, {0x01, 0x10}, {0x02, 0x20}}, 0x0F, {0x05, 0x40}},
    {"CarryThenTakenAgain", {{0x04, 0x4F}, {0x05, 0x40}, {0x02, 0x20}}, 0x0F, {0x05, 0x41}},
    // A registered device away from the Roster keeps its DeviceId: its
    // record, whatever its flag, takes the candidate.
    {"RecordOfAnAbsentDevice", {{0x01, 0x10}, {0x02, 0x60}, {0x03, 0x20}}, 1, {0x04, 0x42},
     Record({0x04, 0x41}, SyncAbsent)},
    {"PendingRecordOfAnAbsentDevice", {{0x01, 0x10}, {0x02, 0x60}, {0x03, 0x20}}, 1, {0x04, 0x43},
     Record({0x04, 0x42}, SyncInSync) + Record({0x04, 0x41}, SyncPending)},
    // After a GetRoster reply of another kind the count is 0 and the table
    // keeps the last fetch's entries, up to its zero word.
    {"TableWalkedToItsZeroWordNotTheCount", {{0x01, 0x41}, {0x01, 0x42}}, 1, {0x01, 0x43}, "", 0},
};

class FreeDeviceId : public AddTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(FreeDeviceId, AvoidsEveryRosterEntryAndEveryRecord) {
  const IdCase& c = GetParam();
  Network({MakeDevice(4, c.number)});
  ProgramRoster(c.roster);
  const size_t count = c.count < 0 ? c.roster.size() : size_t(c.count);
  State.Network.Roster.Count = uint8_t(count);
  OpenConfig(c.config);
  RunWithInput("1\ny\nName\n", AddDevice);
  const std::string id = IdBytes(c.expected);
  EXPECT_EQ(ReadFile("config.xex").substr(c.config.size()), id + "Name" + std::string(5, '\0') + char(SyncInSync));
  EXPECT_EQ(ReadFile("config.xex").substr(0, c.config.size()), c.config);
  EXPECT_EQ(FrameEvents().back(), Tx(id));
  // The new entry takes the place the count gives it.
  EXPECT_EQ(State.Network.Roster.Count, count + 1);
  EXPECT_EQ(RosterTable(count + 1).substr(2 * count), id + std::string(2, '\0'));
}

INSTANTIATE_TEST_SUITE_P(Candidates, FreeDeviceId, ::testing::ValuesIn(idCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 17th device's byte 0 is 0x11: a DeviceId that would read as a
// LocalCommand (0x11 0x12 to 0x11 0x18) is passed over.
TEST_F(AddTest, NoDeviceIdFormsALocalCommand) {
  Network({MakeDevice(1, 4)});
  std::vector<Id> roster;
  for (uint8_t i = 1; i <= 16; ++i) roster.push_back({i, uint8_t(0x40 | (i & 0x0F))});
  ProgramRoster(roster);
  OpenConfig("");
  RunWithInput("1\ny\nName\n", AddDevice);
  EXPECT_EQ(ReadFile("config.xex").substr(0, 2), IdBytes({0x11, 0x19}));
}

// A config.xex whose end is damaged gets the new record behind its last
// whole record, where every walk reaches it, and loses the damage.
// config.xex damaged before an add. Every record that any walk reaches must
// still be there byte for byte afterwards, and the new record must be one
// that the walks reach; where the walk meets a pair of an invalid DeviceType
// (a record hidden behind it, or the last record damaged) the add is refused
// before anything goes to the network.
struct DamagedFileCase {
  const char* name;
  std::string file;
  std::string kept;  // the reachable records, which stay in front of the new one
  int64_t damagedAt;  // where the add names the damage it refuses for; -1: none
};

void PrintTo(const DamagedFileCase& c, std::ostream* os) { *os << c.name; }

const std::string Whole = Record({0x01, 0x41}, SyncInSync);
const std::string Behind = Record({0x01, 0x11}, SyncPending, 'a');
// The last record with its DeviceType bit-flipped to 9 and a pending rename:
// cutting it as an unreadable tail would lose the record and its edit while
// the Roster and the device still hold its DeviceId.
const std::string FlippedLast = [] {
  std::string r = Record({0x04, 0x41}, SyncPending, 'D');
  r[1] = char(0x91);
  return r;
}();

const DamagedFileCase damagedFiles[] = {
    {"Undamaged", Whole, Whole, -1},
    {"StrayByteAtTheEnd", Whole + Bytes({0x07}), Whole, -1},
    // What a cut append leaves: a record of a valid DeviceType cut short.
    {"RecordCutShortAtTheEnd", Whole + Record({0x03, 0x41}, SyncInSync).substr(0, 5), Whole, -1},
    {"RecordCutBeforeItsFlag", Whole + Record({0x03, 0x41}, SyncInSync).substr(0, 11), Whole, -1},
    {"InvalidPairAtTheEnd", Whole + Bytes({0x00, 0x00}), "", 12},
    {"InvalidPairAndAStrayByteAtTheEnd", Whole + Bytes({0x05, 0x80, 0x07}), "", 12},
    {"LastRecordsDeviceTypeDamaged", Whole + FlippedLast, "", 12},
    // The record behind the pair bears 01 11, the DeviceId the add would
    // otherwise have handed out; cutting at the pair would lose it.
    {"ZeroPairInTheMiddle", Whole + Bytes({0x00, 0x00}) + Behind, "", 12},
    {"InvalidPairInTheMiddle", Whole + Bytes({0x05, 0x80}) + Behind, "", 12},
    {"InvalidPairAtTheStart", Bytes({0x90, 0x90}) + Whole, "", 0},
};

class DamagedFile : public AddTest, public ::testing::WithParamInterface<DamagedFileCase> {};

TEST_P(DamagedFile, KeepsEveryReachableRecordAndAddsOneTheWalksReachOrRefuses) {
  const DamagedFileCase& c = GetParam();
  Network({MakeDevice(1, 1)});
  ProgramRoster({{0x01, 0x41}});
  OpenConfig(c.file);
  RunWithInput("1\ny\nPanel\n0\n", AddDevice);
  if (c.damagedAt >= 0) {
    EXPECT_TRUE(FrameEvents().empty()) << "nothing goes to the network";
    EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.file));
    const std::string line = "config.xex is damaged at offset " + std::to_string(c.damagedAt) +
                             ": netsetup-inspect --check shows where";
    EXPECT_EQ(ScreenRow(3).substr(0, line.size()), line);
    EXPECT_FALSE(hub.Devices()[0].Registered);
    return;
  }
  const std::string added = Bytes({0x02, 0x11}) + "Panel" + std::string(54 - 7, '\0') + Bytes({SyncInSync});
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(c.kept + added));
  int64_t at = -1;
  const uint8_t id[] = {0x02, 0x11};
  EXPECT_TRUE(LocateRecord(id, &at));
  EXPECT_EQ(at, int64_t(c.kept.size()));
  EXPECT_TRUE(hub.Devices()[0].Registered);
}

INSTANTIATE_TEST_SUITE_P(Append, DamagedFile, ::testing::ValuesIn(damagedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A DeviceId whose byte 0 is 0x00 ends the Roster table the hub's reply is
// copied into, hiding every entry behind it: the search passes over it. Here
// every candidate from the raised count 127 up to byte 0 0xFF is a record's,
// so the search carries byte 0 round to 0x00.
TEST_F(AddTest, CandidateWhoseByteZeroIsNullIsNeverGiven) {
  Network({MakeDevice(4, 1)});
  std::vector<Id> roster;
  for (int k = 1; k <= 126; ++k) roster.push_back({uint8_t(k), 0x10});
  ProgramRoster(roster);
  std::string file;
  for (int b0 = 0x7F; b0 <= 0xFF; ++b0)
    for (int low = 0; low < 16; ++low) file += Record({uint8_t(b0), uint8_t(0x40 | low)}, SyncInSync);
  OpenConfig(file);
  RunWithInput("1\ny\nLamp\n", AddDevice);
  const std::string after = ReadFile("config.xex");
  ASSERT_EQ(after.size(), file.size() + 12);
  EXPECT_EQ(Hex(after.substr(file.size(), 2)), Hex(Bytes({0x01, 0x40})));
  EXPECT_EQ(Hex(RosterTable(127).substr(2 * 126, 2)), Hex(Bytes({0x01, 0x40})));
}

TEST_F(AddTest, SecondAddWithoutRefreshFollowsTheFirst) {
  Network({MakeDevice(4, 1), MakeDevice(6, 2)});
  ProgramRoster({{0x01, 0x10}, {0x02, 0x20}});
  OpenConfig("");
  RunWithInput("1\ny\nOne\n", AddDevice);
  RunWithInput("1\ny\nTwo\n", AddDevice);
  EXPECT_EQ(State.Network.Roster.Count, 4);
  EXPECT_EQ(RosterTable(4), Bytes({0x01, 0x10, 0x02, 0x20, 0x03, 0x41, 0x04, 0x62, 0x00, 0x00}));
  std::string file = ReadFile("config.xex");
  ASSERT_EQ(file.size(), 12u + 25u);
  EXPECT_EQ(file.substr(0, 5), Bytes({0x03, 0x41}) + "One");
  EXPECT_EQ(file.substr(12, 5), Bytes({0x04, 0x62}) + "Two");
}

TEST_F(AddTest, FullRosterRegistersNothingAndDiscoversAgain) {
  std::vector<Id> full;
  for (int k = 1; k <= 127; ++k) full.push_back({uint8_t(k), 0x10});
  Network({MakeDevice(4, 1)});
  ProgramRoster(full);
  OpenConfig("");
  EXPECT_FALSE(RunWithInput("1\ny\n0\n", AddDevice));
  EXPECT_EQ(CountOf(DiscoverFrame), 2u);
  EXPECT_EQ(CountOf(RosterAddFrame), 0u);
  EXPECT_EQ(vft::Writes().size(), 6u);  // two discovery passes, nothing else
  EXPECT_EQ(State.Network.Roster.Count, 127);
  EXPECT_EQ(ReadFile("config.xex"), "");
}

struct NameCase {
  const char* name;
  std::string line;
  std::string nameBytes;  // image bytes 2 to 9
  std::string nextRead;   // what the next console read returns; "" if none
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

const NameCase nameCases[] = {
    {"ThreeCharactersAndZeros", "Fan", "Fan" + std::string(5, '\0'), ""},
    {"EightCharactersFillTheName", "Radiator", "Radiator", ""},
    {"TwelveCharactersKeepTheirFirstEight", "KitchenLight", "KitchenL", ""},
    {"EnterAloneGivesAnEmptyName", "", std::string(8, '\0'), ""},
    // Twenty characters fill the read; the rest of the line stays queued.
    {"TwentyTwoCharactersLeaveTheirTailQueued", "abcdefghijklmnopqrst2x", "abcdefgh", "2x\r\n"},
};

std::string nextRead;
bool readAfterAdd;
void AddThenRead() {
  AddDevice();
  readAfterAdd = true;
  uint32_t count = ReadLine();
  nextRead.assign(State.Screen.InputBuffer.begin(), State.Screen.InputBuffer.begin() + count);
}

class NameEntry : public AddTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameEntry, TakesAtMostEightCharactersOfTheRead) {
  const NameCase& c = GetParam();
  Network({MakeDevice(4, 1)});
  OpenConfig("");
  readAfterAdd = false;
  nextRead.clear();
  bool ended = RunWithInput("1\ny\n" + c.line + "\n", AddThenRead);
  EXPECT_TRUE(readAfterAdd);
  EXPECT_EQ(ended, c.nextRead.empty());
  EXPECT_EQ(nextRead, c.nextRead);
  EXPECT_EQ(ReadFile("config.xex"), Bytes({0x01, 0x41}) + c.nameBytes + std::string(2, '\0'));
  // The name is asked on the line below the echoed answer.
  EXPECT_EQ(ScreenCells(0, 1, 13), "Name device: ");
}

INSTANTIATE_TEST_SUITE_P(Names, NameEntry, ::testing::ValuesIn(nameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A full disk at the append: the add ends with the file's line, and nothing
// went to the device (no AssignId) or into config.xex.
TEST_F(AddTest, AFailedAppendEndsTheAddWithTheFileLine) {
  Network({MakeDevice(4, 1)});
  ProgramRoster({{0x01, 0x10}});
  OpenConfig(Record({0x01, 0x10}, SyncInSync));
  FileFailChangesFromForTest(1);
  ConsoleCaptureOutput(true);
  EXPECT_TRUE(RunWithInput("1\ny\nLamp\n0\n", AddDevice));
  ConsoleCaptureOutput(false);
  FileFailChangesFromForTest(0);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  const std::string terminal(captured, length);
  const std::string line = std::string(ConfigUnchangedLine) + "\n";
  ASSERT_GE(terminal.size(), line.size());
  EXPECT_EQ(terminal.substr(terminal.size() - line.size()), line);
  for (const std::string& frame : FrameEvents()) EXPECT_EQ(frame.find("tx 0f 88 41 11 16"), std::string::npos);
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Record({0x01, 0x10}, SyncInSync)));
  EXPECT_FALSE(hub.Devices()[0].Registered);
}

// Fan's add was cut after its append while Fan was away, so its record is
// still marked as a registration under way for 88 51. Added again, Fan gets
// that record's DeviceId (05 51) and name: one record for the device, which
// a later deletion reaches. No name is asked; no second record is written.
TEST_F(AddTest, AnAddFromTheAddressOfAMarkedRegistrationTakesOverItsRecord) {
  const std::string fanImage = Bytes({0x05, 0x51}) + "Fan" + std::string(6, '\0');
  const std::string other = Record({0x01, 0x10}, SyncInSync);
  Network({MakeDevice(5, 1)});
  ProgramRoster({{0x01, 0x10}});
  OpenConfig(other + fanImage + char(RegisteringFlag(0x51)));
  RunWithInput("1\ny\n", AddDevice);
  const std::vector<std::string> frames = FrameEvents();
  const std::vector<std::string> tail(frames.end() - 8, frames.end());
  EXPECT_EQ(tail, (std::vector<std::string>{RelayNextFrame, Tx(Bytes({0x0F, 0x88, 0x51, 0x11, 0x16}) + fanImage),
                                            RelayNextFrame, Tx(Bytes({0x04, 0x05, 0x51, 0x11, 0x18})),
                                            FetchReplyFrame, Rx(Bytes({0x01, 0x01}) + fanImage), RosterAddFrame,
                                            Tx(Bytes({0x05, 0x51}))}));
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(other + fanImage + char(SyncInSync)));
  EXPECT_EQ(hub.Devices()[0].Current, (hubsim::Address{0x05, 0x51}));
  EXPECT_EQ(RosterTable(2), Bytes({0x01, 0x10, 0x05, 0x51, 0x00, 0x00}));
}

// A device switched off between its Discover answer and AssignId (or one
// that does not answer at its new DeviceId for another reason): the add
// does not call it registered. The record keeps its registration mark, the
// Roster does not learn the DeviceId, the dialog says so in one line, and
// the next start, the device on again, finishes the registration.
TEST_F(AddTest, ADeviceThatDoesNotAnswerAtItsNewDeviceIdKeepsTheRegistrationMark) {
  Network({MakeDevice(4, 1)});
  ProgramRoster({{0x01, 0x10}});
  OpenConfig(Record({0x01, 0x10}, SyncInSync));
  hub.InjectFault(hubsim::Fault::None);  // the Discover answer
  hub.InjectFault(hubsim::Fault::Drop);  // the reply at the new DeviceId
  RunWithInput("1\ny\nLamp\n", AddDevice);
  const std::string image = Bytes({0x02, 0x41}) + "Lamp" + std::string(5, '\0');
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(Record({0x01, 0x10}, SyncInSync) + image + char(RegisteringFlag(0x41))));
  for (const std::string& frame : FrameEvents()) EXPECT_NE(frame, RosterAddFrame);
  EXPECT_EQ(State.Network.Roster.Count, 1);
  EXPECT_EQ(ScreenRow(1).substr(0, 60), "The device does not answer: it is registered once it answers");
  EXPECT_EQ(State.Config.RegistrationsWaiting, 1u);
}

}  // namespace
