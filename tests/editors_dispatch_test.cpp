// The edit dialog against the virtual hub: the selection by Roster position,
// the settings fetch and what each reply leads to, the short-reply mend, and
// the steps every editor shares (name entry, target choice, exit, save).
#include "editors_fixture.h"

#include "editors/editor_steps.h"
#include "platform/console.h"
#include "support/scripted_peer.h"

namespace editors_test {
namespace {

const std::string Socket4 = Image(4, "Plug4", Bytes({0x00}));
const std::string Socket5 = Image(5, "Plug5", Bytes({0x00}));
const std::string Sensor6 = Image(6, "Sensor6");

TEST_F(EditorTest, SelectionScreenListsDevicesAndZeroLeavesWithoutAFrame) {
  Register(Socket4);
  Network({IdOf(4)}, Record(Socket4));
  Edit("0\n");
  EXPECT_TRUE(FrameEvents().empty());
  EXPECT_EQ(ScreenCells(0, 0, 39), std::string("Select number of device for editing: ") + '\0' + '0');
  EXPECT_EQ(ScreenCells(0, 1, 7), "0. Exit");
  EXPECT_EQ(ScreenCells(0, 5, 16), "LIST OF DEVICES:");
  EXPECT_EQ(ScreenCells(0, 6, 3 + 11), "1. " + Socket4);
}

struct SelectionCase {
  const char* name;
  int rosterSize;
  std::string input;
  int fetchedType;  // 0: no frame at all
};

class Selection : public EditorTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, TakesTheNumberAsARosterPosition) {
  const SelectionCase& c = GetParam();
  const std::vector<std::string> roster = {IdOf(4), IdOf(5), IdOf(6)};
  for (const std::string& image : {Socket4, Socket5, Sensor6}) Register(image);
  Network(std::vector<std::string>(roster.begin(), roster.begin() + c.rosterSize),
          Record(Socket4) + Record(Socket5) + Record(Sensor6));
  Edit(c.input);
  if (c.fetchedType == 0) {
    EXPECT_TRUE(FrameEvents().empty());
  } else {
    EXPECT_EQ(Sent(), FetchFrames(IdOf(c.fetchedType)));
  }
}

INSTANTIATE_TEST_SUITE_P(EditDevice, Selection,
                         ::testing::Values(SelectionCase{"ThirdOfThree", 3, "3\n1\n0\n", 6},
                                           SelectionCase{"FourthOfThreeRedraws", 3, "4\n0\n", 0},
                                           SelectionCase{"NotANumberRedraws", 3, "x\n0\n", 0},
                                           SelectionCase{"EmptyRosterTakesOnlyZero", 0, "1\n0\n", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Roster entry that the list does not show (the entry before it has no
// record) is still fetched by its position.
TEST_F(EditorTest, UnlistedRosterEntryCanBeChosen) {
  Register(Socket5);
  Network({IdOf(4), IdOf(5)}, Record(Socket5));
  Edit("2\n1\n0\n");
  EXPECT_EQ(Sent(), FetchFrames(IdOf(5)));
}

TEST_F(EditorTest, DeviceWithoutAnswerLeavesNoSuchDeviceWhileTheReplyIsPolled) {
  Network({IdOf(4)}, Record(Socket4));
  hub.InjectFault(hubsim::Fault::Drop);
  uint32_t settlesBefore = vft::SettleDelays();
  EXPECT_FALSE(FetchSettings(reinterpret_cast<const uint8_t*>(IdOf(4).data())));
  EXPECT_EQ(ScreenCells(0, 0, 16), std::string("No such device ") + '\0');
  EXPECT_EQ(Sent(), FetchFrames(IdOf(4)));
  // The message's settle delay, then every status query of the receive.
  EXPECT_EQ(vft::SettleDelays() - settlesBefore, 1u + 30u);
}

TEST_F(EditorTest, DeviceWithoutAnswerBringsTheSelectionBack) {
  Network({IdOf(4)}, Record(Socket4));
  hub.InjectFault(hubsim::Fault::Drop);
  Edit("1\n0\n");
  EXPECT_EQ(Sent(), FetchFrames(IdOf(4)));
  EXPECT_EQ(ScreenCells(0, 0, 6), "Select");
}

// Replies the hub passes on as a device gave them, answered by a peer that
// stands in for the hub: the Roster is set in place.
struct ReplyCase {
  const char* name;
  std::string reply;  // payload after FetchReply
  bool edited;        // the RadioSocket editor ran and saved the new name
  uint32_t settlesAfterFetch;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

const std::string SavedName = "Renamed!";

const ReplyCase replyCases[] = {
    {"WholeReplyIsEdited", Bytes({0x01, 0x01}) + Socket4, true, 0},
    {"SecondByteNotOneIsNoReply", Bytes({0x01, 0x02}) + Socket4, false, 0},
    {"DeviceTypeThreeHasNoEditor", Bytes({0x01, 0x01}) + Image(3, "Combo"), false, 0},
    // The editor and the save go by the reply's DeviceId: a reply that bears
    // another one (a late reply of another device) counts as no reply, and
    // so does one longer than the asked device's image.
    {"ReplyOfAnotherDeviceIsNoReply", Bytes({0x01, 0x01}) + Image(5, "Plug5", Bytes({0x00})), false, 0},
    {"ReplyOfAnotherSocketOfTheSameTypeIsNoReply", Bytes({0x01, 0x01}) + Bytes({0x45, 0x42}) + Socket4.substr(2),
     false, 0},
    {"ReplyWithAnInvalidDeviceTypeIsNoReply", Bytes({0x01, 0x01}) + Bytes({0x44, 0x82}) + Socket4.substr(2), false,
     0},
    {"ReplyWithDeviceTypeZeroIsNoReply", Bytes({0x01, 0x01}) + Bytes({0x44, 0x02}) + Socket4.substr(2), false, 0},
    {"ReplyOneBytePaddedIsNoReply", Bytes({0x01, 0x01}) + Socket4 + Bytes({0x00}), false, 0},
    // The mended fault: the missing image bytes would be stale frame buffer
    // bytes, and the save would store and send them.
    {"ReplyOneByteShortIsNoReply", Bytes({0x01, 0x01}) + Socket4.substr(0, 10), false, 0},
    {"ReplyWithOnlyTheDeviceIdIsNoReply", Bytes({0x01, 0x01}) + Socket4.substr(0, 2), false, 0},
    // Too short to hold the DeviceType byte: its place holds the checksum
    // (here 0x03, DeviceType 0, which would settle once) or a byte an earlier
    // frame left, which must not pick the dispatch's path.
    {"ReplyOfTheLeadBytesAloneIsNoReply", Bytes({0x01, 0x01}), false, 0},
    {"ReplyEndingBeforeTheDeviceTypeIsNoReply", Bytes({0x01, 0x01, 0x01}), false, 0},
};

class Replies : public EditorTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, OnlyAWholeSettingsReplyReachesAnEditor) {
  const ReplyCase& c = GetParam();
  const std::string file = Record(Image(4, "OldName", Bytes({0x07})));
  Network({IdOf(4)}, file);
  ScriptedPeer peer;
  peer.Answer(Bytes({0x11, 0x16}), Frame(c.reply));
  State.Link.FrameBuffer.fill(0xEE);
  uint32_t settles = 0;
  // "1" fetches; in the RadioSocket editor "2" and the name, then "0" saves;
  // elsewhere the same lines are bad selections until the last "0".
  Edit("1\n2\n" + SavedName + "\n0\n0\n");
  std::vector<std::string> events = Events();
  // The receive ends by raising RTS again; what follows is the dispatch's.
  auto received = std::find(events.rbegin(), events.rend(), "rts 1");
  ASSERT_NE(received, events.rend());
  for (auto e = events.rbegin(); e != received; ++e) settles += (*e == "settle");
  if (c.edited) {
    // The peer answers the read-back behind the save with the old image:
    // the device has not confirmed the record, which stays pending.
    EXPECT_EQ(ReadFile("config.xex"), Record(With(Socket4, NameAt, SavedName), SyncPending));
  } else {
    EXPECT_EQ(ReadFile("config.xex"), file);
    EXPECT_EQ(Sent(), FetchFrames(IdOf(4)));
    EXPECT_EQ(settles, c.settlesAfterFetch);
  }
  EXPECT_EQ(ScreenCells(0, 0, 6), "Select");
}

INSTANTIATE_TEST_SUITE_P(EditDevice, Replies, ::testing::ValuesIn(replyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Roster entry of a DeviceType with no image length, answering with its
// own DeviceId: no editor, and one settle delay before the selection screen.
TEST_F(EditorTest, DeviceOfAnInvalidDeviceTypeSettlesOnce) {
  const std::string invalidId = Bytes({0x44, 0x82});
  Network({invalidId}, Record(Socket4));
  ScriptedPeer peer;
  peer.Answer(Bytes({0x11, 0x16}), Frame(Bytes({0x01, 0x01}) + invalidId + Socket4.substr(2)));
  Edit("1\n0\n");
  std::vector<std::string> events = Events();
  auto received = std::find(events.rbegin(), events.rend(), "rts 1");
  ASSERT_NE(received, events.rend());
  EXPECT_EQ(std::count(events.rbegin(), received, "settle"), 1);
  EXPECT_EQ(ReadFile("config.xex"), Record(Socket4));
  EXPECT_EQ(ScreenCells(0, 0, 6), "Select");
}

// The four editors share the name entry; each has its own place, pad byte
// and way with the old name. "2" opens it in every editor.
struct EditorKind {
  const char* name;
  int type;
  int16_t column, row;
  bool blanked;
  char pad;
};

const EditorKind kinds[] = {
    {"ControlBlockInterface", 1, 5, 9, true, '\0'},
    {"ControlBlock", 2, 5, 9, true, '\0'},
    {"RadioSocket", 4, 7, 8, true, '\xFF'},
    {"Termosensor", 6, 7, 15, false, '\xFF'},
};

std::string KindName(const EditorKind& k) { return k.name; }

class NamePlaceOf : public EditorTest, public ::testing::WithParamInterface<EditorKind> {};

TEST_P(NamePlaceOf, NameIsTypedWhereItIsShown) {
  const EditorKind& k = GetParam();
  const std::string image = Image(k.type, "OldName1");
  Register(image);
  Network({IdOf(k.type)}, Record(image));
  // The input ends at the name entry, so the screen stays as the read left it.
  EXPECT_TRUE(RunWithInput("1\n2\n", EditDevice));
  EXPECT_EQ(ConsoleCursorColumn(), k.column);
  EXPECT_EQ(ConsoleCursorRow(), k.row);
  EXPECT_EQ(ScreenCells(k.column, k.row, 8), k.blanked ? std::string(8, ' ') : std::string("OldName1"));
}

INSTANTIATE_TEST_SUITE_P(EditName, NamePlaceOf, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return KindName(info.param); });

struct NameCase {
  const char* name;
  std::string line;
  std::string stored;  // '#' stands for the editor's pad byte
};

const NameCase nameCases[] = {
    {"ThreeCharacters", "abc", "abc#####"},
    {"EmptyLine", "", "########"},
    {"TenCharacters", "abcdefghij", "abcdefgh"},
    {"ExactlyEight", "abcdefgh", "abcdefgh"},
};

class NamePad : public EditorTest, public ::testing::WithParamInterface<std::tuple<EditorKind, NameCase>> {};

TEST_P(NamePad, ShortNameIsFilledWithTheEditorsPadByte) {
  const auto& [k, c] = GetParam();
  const std::string image = Image(k.type, "OldName1");
  Register(image);
  Network({IdOf(k.type)}, Record(image));
  Edit("1\n2\n" + c.line + "\n0\n0\n");
  std::string stored = c.stored;
  std::replace(stored.begin(), stored.end(), '#', k.pad);
  const std::string record = ReadFile("config.xex");
  ASSERT_EQ(record.size(), ImageLength(uint8_t(k.type)) + 1);
  EXPECT_EQ(record.substr(NameAt, NameSize), stored);
}

INSTANTIATE_TEST_SUITE_P(EditName, NamePad, ::testing::Combine(::testing::ValuesIn(kinds), ::testing::ValuesIn(nameCases)),
                         [](const auto& info) {
                           return KindName(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// Exit without saving, after edits of every kind the editor offers.
struct ExitCase {
  int type;
  std::string edits;
};

class ExitWithoutSaving : public EditorTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitWithoutSaving, LeavesTheFileAndSendsNothing) {
  const ExitCase& c = GetParam();
  const std::string image = Image(c.type, "OldName1");
  Register(image);
  Register(Socket4);
  const std::string file = Record(image, SyncPending) + Record(Socket4);
  Network({IdOf(c.type), IdOf(4)}, file);
  Edit("1\n" + c.edits + "1\n0\n");
  EXPECT_EQ(ReadFile("config.xex"), file);
  EXPECT_EQ(Sent(), FetchFrames(IdOf(c.type)));
}

INSTANTIATE_TEST_SUITE_P(Editors, ExitWithoutSaving,
                         ::testing::Values(ExitCase{1, "2\nxyz\n3\n6\n30\n2\n2\n3\n0\n"},
                                           ExitCase{2, "2\nxyz\n3\n1\n2\n0\n"},
                                           ExitCase{4, "2\nxyz\n3\n42\n"},
                                           ExitCase{6, "2\nxyz\n3\n25\n4\n1\n"}),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

// With no controlled device listed, B is 1: the stale table entry 2 of an
// earlier listing is not taken, and 1 stores no device.
TEST_F(EditorTest, ChooseControlledDeviceWithNoneListedTakesOnlyZeroAndOne) {
  const std::string image = Image(2, "Buttons", Bytes({0x05, 0x44, 0x42, 0x11, 0x20, 0x01}));
  Register(image);
  Network({IdOf(2)}, Record(image));
  State.Config.ControlledDeviceTable[2 * 2] = 0x55;
  State.Config.ControlledDeviceTable[2 * 2 + 1] = 0x45;
  // Slot screen, button 1; 2 and 5 redraw the choice; 1 clears the target.
  Edit("1\n3\n1\n2\n5\n1\n0\n0\n0\n");
  const std::string record = ReadFile("config.xex");
  EXPECT_EQ(record.substr(11, 2), Bytes({0x00, 0x00}));
  EXPECT_EQ(record.substr(13, 3), Bytes({0x11, 0x20, 0x01}));
}

TEST_F(EditorTest, ChooseControlledDeviceScreen) {
  const std::string image = Image(6, "Sensor6");
  Register(image);
  Register(Socket4);
  Network({IdOf(6), IdOf(4)}, Record(image) + Record(Socket4));
  EXPECT_TRUE(RunWithInput("1\n4\n", EditDevice));
  EXPECT_EQ(ScreenCells(0, 0, 8), "COMMAND:");
  EXPECT_EQ(ScreenCells(0, 1, 7), "0. Exit");
  EXPECT_EQ(ScreenCells(0, 2, 28), "1. Delete controlling device");
  EXPECT_EQ(ScreenCells(0, 5, 27), "List of controlled devices:");
  EXPECT_EQ(ScreenCells(0, 6, 3 + 11), "2. " + Socket4);
  EXPECT_EQ(ConsoleCursorColumn(), 9);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

}  // namespace
}  // namespace editors_test
