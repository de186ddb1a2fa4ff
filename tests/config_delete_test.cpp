// DeleteDevice against the virtual hub: the selection screen and what it
// accepts, the frames of a deletion read off the trace, and config.xex byte
// for byte after the later records have moved forward.
#include "config_fixture.h"

#include "config/config.h"
#include "editors/settings_reply.h"
#include "ending/ending.h"

using namespace config_test;

namespace {

// The high four bits of the second byte are the DeviceType, and the type alone fixes the record's
// length. The three constants have different types, so a removal has to close gaps of different
// sizes.
constexpr Id Block{0x01, 0x10};   // record of 55 bytes
constexpr Id Socket{0x02, 0x40};  // 12 bytes
constexpr Id Sensor{0x03, 0x60};  // 25 bytes

// Each record starts its image at a different letter, so a byte that lands in the wrong place
// shows which record it came from. The sensor's flag differs from the other two, which shows that
// a SyncFlag moves along with its image.
const std::string BlockRecord = Record(Block, SyncInSync, 'A');
const std::string SocketRecord = Record(Socket, SyncInSync, 'a');
const std::string SensorRecord = Record(Sensor, SyncAbsent, 'k');

// The device of the DeviceId's type (the hub's devices are one of each
// type) bears the DeviceId and the record's image: it answers there.
void Bear(hubsim::VirtualHub& hub, Id id, const std::string& record) {
  hubsim::RadioDevice& d = hub.Devices()[DeviceTypeOf(id[1]) - 1];
  d.Registered = true;
  d.Current = id;
  const std::string image = record.substr(0, ImageLength(DeviceTypeOf(id[1])));
  d.Image.assign(image.begin(), image.end());
}

// The exchange that asks the device whether it answers at its DeviceId,
// from a run of its own (it changes nothing on the device).
std::vector<std::string> ReadSettingsEvents(Id id) {
  vft::TraceClear();
  ReadDeviceSettings(id.data());
  std::vector<std::string> events = Events();
  vft::TraceClear();
  return events;
}

// The expected exchange up to the last message of a deletion, without the Roster fetch that
// follows a successful one. The DeviceId appears twice: inside the second frame, and alone as the
// payload of the last.
std::vector<std::string> DeletionEvents(Id id) {
  return {RelayNextFrame, Tx(Bytes({0x04, id[0], id[1], 0x11, 0x17})), "settle", Tx(Bytes({0x11, 0x18})),
          Tx(IdBytes(id))};
}

// Roster and file are given separately because the typed number counts Roster entries, while the
// record is found in the file by DeviceId. In MiddleRecordOfThree the two orders differ: "2" picks
// Socket from Sensor, Socket, Block.
struct RemovalCase {
  const char* name;
  std::vector<Id> roster;
  std::string file;
  std::string number;  // typed at the selection screen
  Id deleted;
  std::string after;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

const RemovalCase removalCases[] = {
    // One block of 37 bytes read at 55 and written at 0.
    {"FirstOfThreeMovesTheRestInOneBlock", {Block, Socket, Sensor}, BlockRecord + SocketRecord + SensorRecord, "1",
     Block, SocketRecord + SensorRecord},
    // Blocks of 12, 12, 12, 12 and 7 bytes, each moved forward by 12.
    {"SmallRecordBeforeALargeOneMovesInItsOwnSize", {Socket, Block}, SocketRecord + BlockRecord, "1", Socket,
     BlockRecord},
    {"LastRecordIsCutOff", {Block, Socket, Sensor}, BlockRecord + SocketRecord + SensorRecord, "03", Sensor,
     BlockRecord + SocketRecord},
    {"MiddleRecordOfThree", {Sensor, Socket, Block}, BlockRecord + SocketRecord + SensorRecord, "2", Socket,
     BlockRecord + SensorRecord},
};

class Removal : public ConfigTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(Removal, SendsForgetAndRosterRemoveThenCutsTheRecordOut) {
  const RemovalCase& c = GetParam();
  HubRoster(c.roster);
  for (Id id : c.roster) Bear(hub, id, c.file.substr(c.file.find(IdBytes(id))));
  OpenConfig(c.file);
  RefreshRoster();
  const std::vector<std::string> asked = ReadSettingsEvents(c.deleted);

  EXPECT_FALSE(RunWithInput(c.number + "\n", DeleteDevice));

  EXPECT_EQ(ReadFile("config.xex"), c.after);
  // The fetch at the end sees the hub's Roster without the device.
  std::vector<std::string> events = Events();
  std::vector<std::string> expected = Cat(Cat(asked, DeletionEvents(c.deleted)), RosterExchangeEvents());
  EXPECT_EQ(events, expected);
  EXPECT_EQ(State.Network.Roster.Count, c.roster.size() - 1);
  EXPECT_FALSE(RosterHolds(c.deleted.data()));
}

INSTANTIATE_TEST_SUITE_P(Records, Removal, ::testing::ValuesIn(removalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigTest, DeletionOf0240IsForgetThenRosterRemoveOnTheWire) {
  HubRoster({Socket});
  Bear(hub, Socket, SocketRecord);
  OpenConfig(SocketRecord);
  RefreshRoster();
  vft::TraceClear();
  RunWithInput("1\n", DeleteDevice);
  // ReadSettings first: the device answers at its DeviceId, so it hears
  // Forget.
  const std::vector<std::string> frames = {
      "tx 02 11 15 26", "tx 05 04 02 40 11 18 6f", "tx 02 11 16 27", "rx 0d 01 01 02 40 61 62 63 64 65 66 67 68 69 d1",
      "tx 02 11 15 26", "tx 05 04 02 40 11 17 6e", "tx 02 11 18 29", "tx 02 02 40 42", "tx 02 11 14 25",
      "rx 01 02 02",
  };
  EXPECT_EQ(FrameEvents(), frames);
  EXPECT_EQ(ReadFile("config.xex"), "");
}

struct SelectionCase {
  const char* name;
  std::vector<Id> roster;
  std::string input;  // ends with "0\n", which leaves
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// With an empty Roster even "1" is above the count. "001" is refused for its length although its
// value is 1, whereas the two digits "03" are accepted in the removal cases.
const SelectionCase selectionCases[] = {
    {"ZeroLeavesAtOnce", {Block, Socket}, "0\n"},
    {"NumberAboveTheCountAsksAgain", {Block, Socket}, "3\n0\n"},
    {"EmptyRosterTakesNoNumber", {}, "1\n9\n0\n"},
    {"LetterAsksAgain", {Block, Socket}, "a\n0\n"},
    {"ThreeDigitsAskAgain", {Block, Socket}, "001\n0\n"},
    {"EnterAloneAsksAgain", {Block, Socket}, "\n0\n"},
};


class Selection : public ConfigTest, public ::testing::WithParamInterface<SelectionCase> {};

// Both records are in the file whatever the Roster holds, so a wrongly accepted number would show
// as a frame in the trace or as a shorter file.
TEST_P(Selection, SendsAndChangesNothingWithoutAValidNumber) {
  const SelectionCase& c = GetParam();
  HubRoster(c.roster);
  OpenConfig(BlockRecord + SocketRecord);
  RefreshRoster();
  vft::TraceClear();
  EXPECT_FALSE(RunWithInput(c.input, DeleteDevice));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(ReadFile("config.xex"), BlockRecord + SocketRecord);
  // The last screen drawn is the selection screen with its list.
  EXPECT_EQ(ScreenCells(0, 0, 39), "Select number of device for deleting: 0");
  EXPECT_EQ(ScreenCells(0, 1, 8), std::string("0. Exit") + '\0');
  EXPECT_EQ(ScreenCells(0, 5, 16), "LIST OF DEVICES:");
  // The count is written as a raw byte and not as a digit: two devices give the byte 0x02 behind
  // "G:".
  std::string trailer = "G:" + std::string(1, char(c.roster.size()));
  // The list starts on row 6, below its heading, with one row per device, so two devices put the
  // trailer on row 8.
  int trailerRow = 6 + int(c.roster.size());
  EXPECT_EQ(ScreenCells(0, trailerRow, 3), trailer);
  if (!c.roster.empty()) {
    // The 55 bytes are the 54 of the image and the SyncFlag. SyncInSync is zero, so a blank cell
    // behind the image matches it.
    EXPECT_EQ(ScreenCells(0, 6, 3 + 55), "1. " + BlockRecord.substr(0, 55));
  }
}

INSTANTIATE_TEST_SUITE_P(Numbers, Selection, ::testing::ValuesIn(selectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In each case the Roster holds Socket but the walk through the file finds no whole record for it.
// A pair with an invalid DeviceType has no known length, so the walk cannot step over it to the
// record behind.
struct NotFoundCase {
  const char* name;
  std::string file;
};

void PrintTo(const NotFoundCase& c, std::ostream* os) { *os << c.name; }

// The messages have gone out; the file stays whole and the Roster is not
// fetched again.
const NotFoundCase notFoundCases[] = {
    {"NoRecordForTheDevice", BlockRecord + SensorRecord},
    {"InvalidDeviceTypeBeforeIt", BlockRecord + Bytes({0x09, 0xA0}) + SocketRecord},
    {"RecordCutShort", BlockRecord + SocketRecord.substr(0, 8)},
};

class NotFound : public ConfigTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(NotFound, LeavesTheFileUnchanged) {
  HubRoster({Socket});
  OpenConfig(GetParam().file);
  RefreshRoster();
  vft::TraceClear();
  const std::vector<std::string> asked = ReadSettingsEvents(Socket);
  EXPECT_FALSE(RunWithInput("1\n", DeleteDevice));
  EXPECT_EQ(Events(), Cat(asked, DeletionEvents(Socket)));
  EXPECT_EQ(ReadFile("config.xex"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Files, NotFound, ::testing::ValuesIn(notFoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device switched off (or away) would not hear Forget and would come back
// bearing its DeviceId and settings. Its record keeps a removal mark, nothing
// more is sent, the hub keeps listing it, and the dialog says so in one line.
// Chosen again while it still does not answer, the record goes on the
// user's word ("y"); "n" keeps the mark.
TEST_F(ConfigTest, ADeviceThatDoesNotAnswerKeepsARemovalMarkUntilTheUsersWord) {
  HubRoster({Block, Socket});
  Bear(hub, Block, BlockRecord);
  Bear(hub, Socket, SocketRecord);
  hub.Devices()[DeviceTypeOf(Socket[1]) - 1].Off = true;
  OpenConfig(BlockRecord + SocketRecord);
  RefreshRoster();
  const std::vector<std::string> asked = ReadSettingsEvents(Socket);
  const std::string marked = BlockRecord + SocketRecord.substr(0, 11) + char(SyncRemoving);

  EXPECT_FALSE(RunWithInput("2\n", DeleteDevice));
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(marked));
  EXPECT_EQ(Events(), asked) << "no Forget, no RosterRemove";
  EXPECT_EQ(ScreenRow(3).substr(0, 59), "The device does not answer: its record goes once it answers");
  EXPECT_EQ(hub.Roster().size(), 2u);
  EXPECT_EQ(State.Config.RemovalsWaiting, 1u);

  vft::TraceClear();
  EXPECT_FALSE(RunWithInput("2\nn\n", DeleteDevice));
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(marked));
  EXPECT_EQ(Events(), asked);

  vft::TraceClear();
  EXPECT_FALSE(RunWithInput("2\ny\n", DeleteDevice));
  EXPECT_EQ(ScreenRow(0).substr(0, 74), "No answer: the device keeps its DeviceId. Remove its record anyway? (y/n):");
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(BlockRecord));
  const std::vector<std::string> events = Events();
  EXPECT_EQ(events, Cat(Cat(asked, DeletionEvents(Socket)), RosterExchangeEvents()));
  EXPECT_EQ(hub.Roster(), (std::vector<hubsim::Address>{Block}));
}

// Records marked as a change under way that the Roster does not list are
// listed behind the Roster's entries, so the user can reach them: here a
// registration whose device was away (its add cut) and a removal whose
// RosterRemove went out. Deleting the registration's record, whose device
// now answers at its DeviceId, removes it at once.
TEST_F(ConfigTest, MarkedRecordsTheRosterDoesNotListAreListedAndCanBeDeleted) {
  const std::string registering = SocketRecord.substr(0, 11) + char(RegisteringFlag(0x41));
  const std::string removing = SensorRecord.substr(0, 24) + char(SyncRemoving);
  HubRoster({Block});
  Bear(hub, Block, BlockRecord);
  Bear(hub, Socket, SocketRecord);
  OpenConfig(BlockRecord + registering + removing);
  RefreshRoster();
  vft::TraceClear();
  EXPECT_FALSE(RunWithInput("0\n", DeleteDevice));
  EXPECT_EQ(ScreenCells(0, 8, 3 + 10), "2. " + SocketRecord.substr(0, 10));
  EXPECT_EQ(ScreenCells(0, 9, 3 + 10), "3. " + SensorRecord.substr(0, 10));
  EXPECT_TRUE(Events().empty());

  EXPECT_FALSE(RunWithInput("2\n", DeleteDevice));
  EXPECT_EQ(Hex(ReadFile("config.xex")), Hex(BlockRecord + removing));
  EXPECT_FALSE(hub.Devices()[DeviceTypeOf(Socket[1]) - 1].Registered) << "it heard Forget";
  EXPECT_EQ(hub.Roster(), (std::vector<hubsim::Address>{Block}));
}

}  // namespace
