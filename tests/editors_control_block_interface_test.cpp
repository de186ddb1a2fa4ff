// The ControlBlockInterface editor: seven slots aimed at a controlled device
// with one of five socket Actions, at a scenario, or at no device; the two
// limits; nothing preset; the save of exactly the bytes behind the DeviceId.
#include "editors_fixture.h"

#include "platform/console.h"

namespace editors_test {
namespace {

// A slot is six bytes: status, two of target, three of Action. The slots follow the DeviceId and
// name, so SlotAt(2) is 16, its target sits at 17 and its Action at 19.
constexpr size_t SlotAt(int n) { return 10 + 6 * size_t(n - 1); }  // buttons 1-5, up 6, low 7
// Each limit is the first byte of its slot, where a button holds its status: SlotAt(6) is 40 and
// SlotAt(7) is 46. The reading follows the seventh slot.
constexpr size_t UpLimitAt = 40, LowLimitAt = 46, TemperatureAt = 52;

// The buttons have no target while both temperature slots do, so a kept value can be told from a
// cleared one. These 42 bytes stop short of the reading, which Image fills with zeros.
std::string ReportedSettings() {
  std::string s;
  for (int n = 1; n <= 5; ++n) s += Bytes({0x40 + n, 0x00, 0x00, 0x11, 0x20, n});
  s += Bytes({0x14}) + IdOf(4) + Bytes({0x11, 0x20, 0xFB});
  s += Bytes({0x0C}) + IdOf(5) + Bytes({0x11, 0x21, 0x03});
  return s;
}
const std::string Reported = Image(1, "Panel", ReportedSettings());
// Nothing is preset: the editor starts from the report, reading included.
const std::string Shown = With(Reported, TemperatureAt, "21");

// The file's copy differs from the report in name and settings, so an editor that started from the
// file would fail the save comparison.
const std::string Stored = Record(Image(1, "OldName"));
const std::string Sockets = Record(Image(4, "Plug4")) + Record(Image(5, "Plug5"));

// A record is the number, the step count, a name cut or zero-filled to eight bytes, then five
// bytes per step: one step makes 15 bytes, two make 20.
std::string ScenarioRecord(int number, const std::string& name, int steps) {
  std::string r = Bytes({number, steps}) + name;
  r.resize(10, '\0');
  for (int i = 0; i < steps; ++i) r += IdOf(4) + Bytes({0x11, 0x20, 0xFE});
  return r;
}
// Three scenarios, numbers 7, 9 and 3 in file order.
const std::string Scenarios = Bytes({0x00}) + ScenarioRecord(7, "Morning", 1) + ScenarioRecord(9, "Evening", 2) +
                              ScenarioRecord(3, "Away", 1);

class ControlBlockInterfaceTest : public EditorTest {
 protected:
  // This registers the device only; a test must still call Network or TwoSockets, because the
  // Roster and files differ between tests.
  void SetUp() override {
    EditorTest::SetUp();
    Register(Reported);
  }
  // Two controlled devices listed as 2 and 3 (B = 3); scenarios 4 to 6.
  void TwoSockets() { Network({IdOf(1), IdOf(4), IdOf(5)}, Sockets + Stored, Scenarios); }
};

class ControlBlockInterfaceSave : public ControlBlockInterfaceTest,
                                  public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ControlBlockInterfaceSave, WritesTheImageBehindTheDeviceIdAndPushesIt) {
  const SaveCase& c = GetParam();
  TwoSockets();
  // The leading 1 picks the panel by Roster position. The added 0 leaves the selection screen that
  // returns after the save; without it the input would run out and Edit would fail.
  Edit("1\n" + c.edits + "0\n");
  const std::string saved = Apply(Shown, c);
  // The panel is first in the Roster but last in the file, so its Roster position cannot serve to
  // find its record. The in-sync flag shows that the push went through.
  EXPECT_EQ(ReadFile("config.xex"), Sockets + Record(saved, SyncInSync));
  EXPECT_EQ(Sent(), FetchAndPushFrames(saved));
  EXPECT_EQ(ReadFile("scenario.xex"), Scenarios);
}

const std::string NoDevice = Bytes({0x00, 0x00});
const std::string ScenarioTarget = Bytes({0x01, 0x01});

// Each edits string starts on the main screen and ends with the line that saves. On the slot
// screen 1 to 5 pick buttons, 6 and 8 the limits, 7 and 9 the targets of slots 6 and 7. A device
// target asks for a socket next: choices 0, 3 and 4 store 0xFE, 0xEF and 0xDF, clearing bits 0, 4
// and 5, so the bit is not always the choice number. A scenario target asks nothing more: choice 5
// is the second scenario and stores its number, 9.
const SaveCase saveCases[] = {
    {"UntouchedSlotsKeepWhatTheDeviceReported", "0\n", {}},
    {"ButtonTwoToDeviceThreeEnablingSocketFour", "3\n2\n3\n3\n0\n0\n",
     {{SlotAt(2) + 1, IdOf(5)}, {SlotAt(2) + 3, Bytes({0x11, 0x20, 0xEF})}}},
    {"SocketChoiceFiveRedrawsThatScreen", "3\n2\n3\n5\nx\n3\n0\n0\n",
     {{SlotAt(2) + 1, IdOf(5)}, {SlotAt(2) + 3, Bytes({0x11, 0x20, 0xEF})}}},
    {"FirstAndLastSocketChoices", "3\n1\n2\n0\n5\n3\n4\n0\n0\n",
     {{SlotAt(1) + 1, IdOf(4)},
      {SlotAt(1) + 3, Bytes({0x11, 0x20, 0xFE})},
      {SlotAt(5) + 1, IdOf(5)},
      {SlotAt(5) + 3, Bytes({0x11, 0x20, 0xDF})}}},
    {"UpSlotToTheSecondScenarioRunsItsNumber", "3\n7\n7\n5\n0\n0\n",
     {{SlotAt(6) + 1, ScenarioTarget}, {SlotAt(6) + 3, Bytes({0x11, 0x21, 0x09})}}},
    {"LastScenarioIsTheHighestNumber", "3\n3\n6\n0\n0\n",
     {{SlotAt(3) + 1, ScenarioTarget}, {SlotAt(3) + 3, Bytes({0x11, 0x21, 0x03})}}},
    {"LowSlotToOneKeepsItsAction", "3\n9\n1\n0\n0\n", {{SlotAt(7) + 1, NoDevice}}},
    {"TargetChoiceZeroLeavesTheSlot", "3\n4\n0\n0\n0\n", {}},
    {"TargetChoiceAboveTheLastScenarioRedraws", "3\n4\n7\n99\nx\n0\n0\n0\n", {}},
    {"SixThenThirtySetsUpLimit", "3\n6\n30\n0\n0\n", {{UpLimitAt, Bytes({0x1E})}}},
    {"EightThenFiveSetsLowLimit", "3\n8\n5\n0\n0\n", {{LowLimitAt, Bytes({0x05})}}},
    {"LetterLeavesTheLimit", "3\n6\nx\n0\n0\n", {}},
    {"SlotScreenRedrawsOnTen", "3\n10\nx\n0\n0\n", {}},
    {"OnlyTheFirstCharacterOfTheMainLineCounts", "2x\nabc\n4\n02\n", {{NameAt, std::string("abc") + std::string(5, '\0')}}},
};

INSTANTIATE_TEST_SUITE_P(ControlBlockInterface, ControlBlockInterfaceSave, ::testing::ValuesIn(saveCases), CaseName);

// With no controlled device B is 1, and the scenarios are numbered from 2.
TEST_F(ControlBlockInterfaceTest, WithoutControlledDevicesScenariosStartAtTwo) {
  Network({IdOf(1)}, Stored, Scenarios);
  // Button 1 takes choice 2, the first scenario, whose number is 7. The three zeros leave the slot
  // screen, save, and leave the selection screen.
  Edit("1\n3\n1\n2\n0\n0\n0\n");
  const std::string saved =
      With(With(Shown, SlotAt(1) + 1, ScenarioTarget), SlotAt(1) + 3, Bytes({0x11, 0x21, 0x07}));
  EXPECT_EQ(ReadFile("config.xex"), Record(saved, SyncInSync));
}

TEST_F(ControlBlockInterfaceTest, TargetChoiceNumbersScenariosAfterTheDevices) {
  TwoSockets();
  // RunWithInput returns true when the lines run out, so the screen stays as the waiting read left
  // it and can be checked.
  EXPECT_TRUE(RunWithInput("1\n3\n1\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 2, "1. Delete controlling device"));
  EXPECT_TRUE(ShowsAt(0, 6, "2. " + Sockets.substr(0, 11)));
  // A socket's record takes 12 bytes in the file, 11 of image and the sync flag, so the second
  // starts at 12 and the flag is left out.
  EXPECT_TRUE(ShowsAt(0, 7, "3. " + Sockets.substr(12, 11)));
  EXPECT_TRUE(ShowsAt(0, 12, "SCENARIO:"));
  EXPECT_TRUE(ShowsAt(0, 13, "4. " + ScenarioRecord(7, "Morning", 1)));
  EXPECT_TRUE(ShowsAt(0, 15, "6. " + ScenarioRecord(3, "Away", 1)));
  EXPECT_EQ(ConsoleCursorColumn(), 9);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

TEST_F(ControlBlockInterfaceTest, MainScreenShowsIdNameAndReading) {
  TwoSockets();
  EXPECT_TRUE(RunWithInput("1\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 2, "0. SaveExit"));
  EXPECT_TRUE(ShowsAt(0, 7, "ControlBlockInterface:"));
  EXPECT_TRUE(ShowsAt(0, 8, std::string("ID:") + '\0' + IdOf(1)));
  EXPECT_TRUE(ShowsAt(0, 9, "Name:" + Shown.substr(NameAt, NameSize)));
  EXPECT_TRUE(ShowsAt(0, 10, "Actual Temperature: 21"));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

TEST_F(ControlBlockInterfaceTest, SlotScreenShowsButtonsAndTemperatureSlots) {
  TwoSockets();
  EXPECT_TRUE(RunWithInput("1\n3\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 7, "1. Socket1 ID:" + NoDevice + " status:A action:" + Bytes({0x11, 0x20, 0x01})));
  EXPECT_TRUE(ShowsAt(0, 11, "5. Socket5 ID:" + NoDevice + " status:E action:" + Bytes({0x11, 0x20, 0x05})));
  EXPECT_TRUE(ShowsAt(0, 12, "Termosensor:"));
  EXPECT_TRUE(ShowsAt(0, 13, "Actual Temperature: 21"));
  EXPECT_TRUE(ShowsAt(0, 14, "6. UpLimit: " + Bytes({0x14}) + " 7. UpID: " + IdOf(4) + " UpAction: " +
                                 Bytes({0x11, 0x20, 0xFB})));
  EXPECT_TRUE(ShowsAt(0, 15, "8. LowLimit: " + Bytes({0x0C}) + " 9. LowID: " + IdOf(5) + " LowAction: " +
                                 Bytes({0x11, 0x21, 0x03})));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

TEST_F(ControlBlockInterfaceTest, SocketChoiceOffersFiveEnablings) {
  TwoSockets();
  EXPECT_TRUE(RunWithInput("1\n3\n1\n2\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 0, "COMMAND:"));
  // Choices count from 0 but sockets from 1, so 4 is the last valid choice and a 5 typed here only
  // redraws the screen.
  EXPECT_TRUE(ShowsAt(0, 2, "0. Enable socket 1"));
  EXPECT_TRUE(ShowsAt(0, 6, "4. Enable socket 5"));
}

struct FieldPlace {
  const char* name;
  std::string choice;
  int column, row;
};

class ControlBlockInterfaceField : public ControlBlockInterfaceTest,
                                   public ::testing::WithParamInterface<FieldPlace> {};

TEST_P(ControlBlockInterfaceField, IsTypedAtItsPlace) {
  const FieldPlace& f = GetParam();
  TwoSockets();
  // No line follows the choice, so the cursor stays where the field is read. The label "6.
  // UpLimit: " is 12 cells wide from column 0, which puts its last cell at column 11.
  EXPECT_TRUE(RunWithInput("1\n3\n" + f.choice, EditDevice));
  EXPECT_EQ(ConsoleCursorColumn(), f.column);
  EXPECT_EQ(ConsoleCursorRow(), f.row);
}

// The limits are typed at the last cell of their labels; the socket choice
// waits one column further on than the slot screen.
INSTANTIATE_TEST_SUITE_P(ControlBlockInterface, ControlBlockInterfaceField,
                         ::testing::Values(FieldPlace{"UpLimit", "6\n", 11, 14},
                                           FieldPlace{"LowLimit", "8\n", 12, 15},
                                           FieldPlace{"SocketChoice", "1\n2\n", 9, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace editors_test
