// The RadioSocket editor: its screen, the status and name choices, and the
// save of exactly the image bytes behind the DeviceId, pushed at once.
#include "editors_fixture.h"

#include "platform/console.h"

namespace editors_test {
namespace {

constexpr size_t StatusAt = 10;
const std::string Reported = Image(4, "Plug4", Bytes({0x07}));
// config.xex holds an older image of the socket between two other records.
const std::string Before = Record(Image(6, "Sensor6"));
const std::string Stored = Record(Image(4, "OldName", Bytes({0x00})));
const std::string After = Record(Image(5, "Plug5"));

class RadioSocketSave : public EditorTest, public ::testing::WithParamInterface<SaveCase> {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    Register(Reported);
  }
};

TEST_P(RadioSocketSave, WritesTheImageBehindTheDeviceIdAndPushesIt) {
  const SaveCase& c = GetParam();
  Network({IdOf(6), IdOf(4), IdOf(5)}, Before + Stored + After);
  Edit("2\n" + c.edits + "0\n");
  const std::string saved = Apply(Reported, c);
  // The push after the save sent the record and cleared its mark.
  EXPECT_EQ(ReadFile("config.xex"), Before + Record(saved, SyncInSync) + After);
  EXPECT_EQ(Sent(), FetchAndPushFrames(saved));
  EXPECT_EQ(Device(4), saved);
}

const SaveCase saveCases[] = {
    {"NothingEdited", "0\n", {}},
    {"StatusFive", "3\n5\n0\n", {{StatusAt, Bytes({0x05})}}},
    {"StatusFortyTwo", "3\n42\n0\n", {{StatusAt, Bytes({0x2A})}}},
    // 0 is a number like any other, not a field left unchanged.
    {"StatusZero", "3\n0\n0\n", {{StatusAt, Bytes({0x00})}}},
    {"LetterLeavesTheStatus", "3\nx\n0\n", {}},
    {"ZeroTwoIsChoiceTwoAndANameOfThreeIsPaddedWithFF", "02\nabc\n0\n",
     {{NameAt, "abc" + std::string(5, '\xFF')}}},
    {"OtherChoicesRedraw", "4\n9\n-1\n\n0\n", {}},
    {"LastOfSeveralEditsCounts", "3\n5\n2\nLamp\n3\n6\n0\n", {{StatusAt, Bytes({0x06})}, {NameAt, "Lamp\xFF\xFF\xFF\xFF"}}},
};

INSTANTIATE_TEST_SUITE_P(RadioSocket, RadioSocketSave, ::testing::ValuesIn(saveCases), CaseName);

// The device is away when the save pushes: the record keeps its pending mark.
TEST_F(EditorTest, RadioSocketSaveOfAnAbsentDeviceStaysPending) {
  Register(Reported);
  Network({}, Stored);
  State.Network.Roster.Count = 1;
  State.Network.Roster.Table[0] = uint8_t(IdOf(4)[0]);
  State.Network.Roster.Table[1] = uint8_t(IdOf(4)[1]);
  Edit("1\n3\n5\n0\n0\n");
  EXPECT_EQ(ReadFile("config.xex"), Record(With(Reported, StatusAt, Bytes({0x05})), SyncPending));
}

TEST_F(EditorTest, RadioSocketScreenShowsTheFieldsAsStoredBytes) {
  Register(Reported);
  Network({IdOf(4)}, Stored);
  // The input ends on the main screen after the status edit.
  EXPECT_TRUE(RunWithInput("1\n3\n42\n", EditDevice));
  EXPECT_TRUE(ShowsAt(0, 0, std::string("COMMAND:") + std::string(1, 0)));
  EXPECT_TRUE(ShowsAt(0, 1, "0. Save and Exit"));
  EXPECT_TRUE(ShowsAt(0, 2, "1. Exit without saving"));
  EXPECT_TRUE(ShowsAt(0, 3, "2. Edite name"));
  EXPECT_TRUE(ShowsAt(0, 4, "3. Edite status"));
  EXPECT_TRUE(ShowsAt(0, 6, "RadioSocket:"));
  EXPECT_TRUE(ShowsAt(0, 7, "ID: " + IdOf(4)));
  EXPECT_TRUE(ShowsAt(0, 8, std::string("Name: ") + '\0' + Reported.substr(NameAt, NameSize)));
  EXPECT_TRUE(ShowsAt(0, 9, "Status: *"));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

TEST_F(EditorTest, RadioSocketStatusIsTypedAtTheLastCellOfItsLabel) {
  Register(Reported);
  Network({IdOf(4)}, Stored);
  EXPECT_TRUE(RunWithInput("1\n3\n", EditDevice));
  EXPECT_EQ(ConsoleCursorColumn(), 8);
  EXPECT_EQ(ConsoleCursorRow(), 9);
}

}  // namespace
}  // namespace editors_test
