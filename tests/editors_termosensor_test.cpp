// The Termosensor editor: the preset Actions, the limits typed at the last
// cell of their labels, the target choice, the one-digit rule of its menu
// and the save of exactly the image bytes behind the DeviceId.
#include "editors_fixture.h"

#include "platform/console.h"

namespace editors_test {
namespace {

// Offsets into the image, each field starting where the one before it ends: a limit takes 1 byte,
// a DeviceId 2 and an Action 3, so 10 + 1 = 11, 11 + 2 = 13, 13 + 3 = 16.
constexpr size_t UpLimitAt = 10, UpIdAt = 11, UpActionAt = 13;
constexpr size_t LowLimitAt = 16, LowIdAt = 17, LowActionAt = 19, TemperatureAt = 22;

// The device reports Actions of its own; UpID names the second socket.
const std::string Settings = Bytes({0x1E}) + IdOf(5) + Bytes({0x11, 0x21, 0x05}) + Bytes({0x0C, 0x00, 0x00}) +
                             Bytes({0x11, 0x21, 0x06});
const std::string Configured = Image(6, "Sensor6", Settings);
// What the editor starts from: the reading filled in, the Actions preset.
const std::string Shown = With(With(With(Configured, TemperatureAt, "19"), UpActionAt, Bytes({0x11, 0x20, 0x01})),
                               LowActionAt, Bytes({0x11, 0x20, 0xFE}));

// The file holds another name than the device reports, so a save that still carries "Sensor6"
// proves the editor works on the fetched image and not on this record.
const std::string Stored = Record(Image(6, "OldName"));
// The order matters to the target choice: 0 leaves the ID, 1 clears it, and the sockets follow
// from 2, so 2 is device 4 and 3 is device 5.
const std::string Sockets = Record(Image(4, "Plug4")) + Record(Image(5, "Plug5"));

class TermosensorTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Register(Configured);
    Network({IdOf(6), IdOf(4), IdOf(5)}, Stored + Sockets);
  }
};

class TermosensorSave : public TermosensorTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(TermosensorSave, WritesTheImageBehindTheDeviceIdAndPushesIt) {
  const SaveCase& c = GetParam();
  // The leading "1" picks the sensor. The edits bring their own save, and the last "0" leaves the
  // device list.
  Edit("1\n" + c.edits + "0\n");
  const std::string saved = Apply(Shown, c);
  EXPECT_EQ(ReadFile("config.xex"), Record(saved, SyncInSync) + Sockets);
  EXPECT_EQ(Sent(), FetchAndPushFrames(saved));
}

// The third member lists the bytes that must differ from Shown, not from what the device reported.
// A typed limit is stored as one binary byte, so "25" becomes 0x19. In "03" the second character
// voids the choice; read as 3, it would take the following "00" as UpLimit.
const SaveCase saveCases[] = {
    {"PresetsReplaceTheReportedActions", "0\n", {}},
    {"NameOnlyStillSavesThePresets", "2\nabc\n0\n", {{NameAt, "abc\xFF\xFF\xFF\xFF\xFF"}}},
    {"ThreeThenTwentyFiveSetsUpLimit", "3\n25\n0\n", {{UpLimitAt, Bytes({0x19})}}},
    {"SixThenSevenSetsLowLimit", "6\n7\n0\n", {{LowLimitAt, Bytes({0x07})}}},
    {"LimitsAreNotCompared", "3\n5\n6\n90\n0\n", {{UpLimitAt, Bytes({0x05})}, {LowLimitAt, Bytes({0x5A})}}},
    {"LetterLeavesTheLimit", "3\nx\n0\n", {}},
    {"LimitsOfZero", "3\n0\n6\n00\n0\n", {{UpLimitAt, Bytes({0x00})}, {LowLimitAt, Bytes({0x00})}}},
    {"FourThenOneClearsUpIdAndKeepsItsAction", "4\n1\n0\n", {{UpIdAt, Bytes({0x00, 0x00})}}},
    {"FourThenZeroLeavesUpId", "4\n0\n0\n", {}},
    {"FourThenTwoTakesTheFirstListedSocket", "4\n2\n0\n", {{UpIdAt, IdOf(4)}}},
    {"SevenThenThreeSetsLowId", "7\n3\n0\n", {{LowIdAt, IdOf(5)}}},
    {"ZeroThreeOnlyRedrawsAndZeroZeroSaves", "03\n00\n", {}},
    {"ZeroOneIsNoExit", "01\n0\n", {}},
    {"FiveEightAndNineChangeNothing", "5\n8\n9\n0\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Termosensor, TermosensorSave, ::testing::ValuesIn(saveCases), CaseName);

TEST_F(TermosensorTest, ScreenShowsThePresetsAndTheReading) {
  // True means the input ran out while the editor still waited, which leaves its menu on the
  // screen to be checked.
  EXPECT_TRUE(RunWithInput("1\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 0, "COMMAND:"));
  EXPECT_TRUE(ShowsAt(0, 2, "0. Save and Exit"));
  EXPECT_TRUE(ShowsAt(0, 6, "4. Edit UpID"));
  EXPECT_TRUE(ShowsAt(0, 10, "8. Edit LowAction"));
  EXPECT_TRUE(ShowsAt(0, 13, "Termosensor:"));
  EXPECT_TRUE(ShowsAt(0, 14, "ID: " + IdOf(6)));
  EXPECT_TRUE(ShowsAt(0, 15, std::string("Name: ") + '\0' + Shown.substr(NameAt, NameSize)));
  EXPECT_TRUE(ShowsAt(0, 16, "Actual Temperature: 19"));
  // The limit is drawn as its raw byte, here 0x1E, not as the digits "30".
  EXPECT_TRUE(ShowsAt(0, 17, "UpLimit: " + Shown.substr(UpLimitAt, 1) + " UpID: " + IdOf(5) + " UpAction: " +
                                 Bytes({0x11, 0x20, 0x01})));
  EXPECT_TRUE(ShowsAt(0, 18, "LowLimit: " + Shown.substr(LowLimitAt, 1) + " LowID: " + Bytes({0, 0}) +
                                 " LowAction: " + Bytes({0x11, 0x20, 0xFE})));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

struct FieldPlace {
  const char* name;
  std::string choice;
  // "UpLimit: " fills columns 0 to 8 and "LowLimit: " 0 to 9, so typing starts on the trailing
  // blank, at 8 and 9.
  int column, row;
};

class TermosensorField : public TermosensorTest, public ::testing::WithParamInterface<FieldPlace> {};

TEST_P(TermosensorField, IsTypedAtTheLastCellOfItsLabel) {
  const FieldPlace& f = GetParam();
  EXPECT_TRUE(RunWithInput("1\n" + f.choice + "\n", EditDevice));
  EXPECT_EQ(ConsoleCursorColumn(), f.column);
  EXPECT_EQ(ConsoleCursorRow(), f.row);
}

INSTANTIATE_TEST_SUITE_P(Termosensor, TermosensorField,
                         ::testing::Values(FieldPlace{"UpLimit", "3", 8, 17}, FieldPlace{"LowLimit", "6", 9, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace editors_test
