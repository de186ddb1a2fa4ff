// The ControlBlock editor: button Actions preset on entry, the main menu read
// by its first character, the target of each button and the save of exactly
// the image bytes behind the DeviceId with the status bytes kept.
#include "editors_fixture.h"

#include "platform/console.h"

namespace editors_test {
namespace {

// A button is six bytes: status, two of target, three of Action. ButtonAt(3) is 22, so its target
// is bytes 23 and 24 and its Action starts at 25.
constexpr size_t ButtonAt(int n) { return 10 + 6 * size_t(n - 1); }

// Five buttons, each status, target and an Action the device reported.
std::string ReportedSettings() {
  std::string s;
  // Odd buttons report a target and even ones none, so a target lost or set by mistake shows up.
  // The Action differs from the preset, which makes its replacement visible too.
  for (int n = 1; n <= 5; ++n) s += Bytes({0x30 + n}) + (n % 2 ? IdOf(5) : Bytes({0, 0})) + Bytes({0x11, 0x21, 0x03});
  return s;
}
const std::string Reported = Image(2, "Buttons", ReportedSettings());
// Only the three bytes behind status and target change. The result is the image a save must write
// even when the user edits nothing.
std::string WithPresets(std::string image) {
  for (int n = 1; n <= 5; ++n) image = With(image, ButtonAt(n) + 3, Bytes({0x11, 0x20, 0x01}));
  return image;
}
const std::string Shown = WithPresets(Reported);

const std::string Stored = Record(Image(2, "OldName"));
const std::string Sockets = Record(Image(4, "Plug4")) + Record(Image(5, "Plug5"));

class ControlBlockTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Register(Reported);
    // Network comes last because it empties the trace, so Sent returns the frames of the edit
    // session alone.
    Network({IdOf(2), IdOf(4), IdOf(5)}, Sockets + Stored);
  }
};

class ControlBlockSave : public ControlBlockTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ControlBlockSave, WritesTheImageBehindTheDeviceIdAndPushesIt) {
  const SaveCase& c = GetParam();
  Edit("1\n" + c.edits + "0\n");
  const std::string saved = Apply(Shown, c);
  EXPECT_EQ(ReadFile("config.xex"), Sockets + Record(saved, SyncInSync));
  EXPECT_EQ(Sent(), FetchAndPushFrames(saved));
}

// Choosing a target leads straight back to the slot screen, with no socket choice. For button
// three, 3 opens the slot screen, 3 picks the button and 2 the first listed device, so bytes 23
// and 24 become 0x44 0x42; one 0 leaves the slot screen and the next saves. On the main screen
// "x0" only redraws, while "02" saves.
const SaveCase saveCases[] = {
    {"ReportedActionsAreReplacedAndStatusesKept", "0\n", {}},
    {"NameOfThreeIsPaddedWithZeros", "2\nabc\n0\n", {{NameAt, std::string("abc") + std::string(5, '\0')}}},
    {"OnlyTheFirstCharacterCounts", "2x\nabc\n02\n", {{NameAt, std::string("abc") + std::string(5, '\0')}}},
    {"OtherFirstCharactersRedraw", "\n4\nx0\n0\n", {}},
    {"ButtonThreeToDeviceTwo", "3\n3\n2\n0\n0\n", {{ButtonAt(3) + 1, IdOf(4)}}},
    {"ButtonFiveToOneClearsItsTarget", "3\n5\n1\n0\n0\n", {{ButtonAt(5) + 1, Bytes({0, 0})}}},
    {"ZeroInTheChoiceLeavesTheButton", "3\n1\n0\n0\n0\n", {}},
    {"SlotScreenRedrawsAboveFive", "3\n6\nx\n0\n0\n", {}},
};

INSTANTIATE_TEST_SUITE_P(ControlBlock, ControlBlockSave, ::testing::ValuesIn(saveCases), CaseName);

TEST_F(ControlBlockTest, MainScreenShowsIdAndName) {
  EXPECT_TRUE(RunWithInput("1\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 0, "COMMAND:"));
  EXPECT_TRUE(ShowsAt(0, 2, "0. SaveExit"));
  EXPECT_TRUE(ShowsAt(0, 5, "3. Edit controlling devices"));
  EXPECT_TRUE(ShowsAt(0, 7, "ControlBlock:"));
  EXPECT_TRUE(ShowsAt(0, 8, std::string("ID:") + '\0' + IdOf(2)));
  EXPECT_TRUE(ShowsAt(0, 9, "Name:" + Reported.substr(NameAt, NameSize)));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

TEST_F(ControlBlockTest, SlotScreenShowsTargetStatusAndPresetAction) {
  EXPECT_TRUE(RunWithInput("1\n3\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 1, "0. Exit"));
  EXPECT_TRUE(ShowsAt(0, 5, "Select button to change controlling ID"));
  EXPECT_TRUE(ShowsAt(0, 6, "Controling devices:"));
  for (int n = 1; n <= 5; ++n) {
    const std::string label = std::to_string(n) + ". Socket" + std::to_string(n) + " ID:";
    // Target and status are drawn as raw bytes, so status 0x31 appears as the digit 1. The buttons
    // fill rows 7 to 11.
    EXPECT_TRUE(ShowsAt(0, 6 + n, label + Shown.substr(ButtonAt(n) + 1, 2) + " status:" + Bytes({0x30 + n}) +
                                      " action:" + Bytes({0x11, 0x20, 0x01})));
  }
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

}  // namespace
}  // namespace editors_test
