// The scenario menu against the virtual hub with scripted console lines: its
// screens, making a scenario (number, name, steps, save or not), deleting
// one, and the mended limits (1024 bytes of data, 51 steps) and crash order.
#include "scenario_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "scenario/scenario.h"

using namespace scenario_test;

namespace {

// Two present RemoteSockets in config.xex (DeviceTypes 4 and 5, images of 11
// bytes, then the SyncFlag), listed as 2 and 3 by the device choice.
const std::string SocketA = Bytes({0x05, 0x41}) + "SocketA-" + Bytes({0x00});
const std::string SocketB = Bytes({0x06, 0x51}) + "SocketB-" + Bytes({0x00});
const std::string Config = SocketA + Bytes({0x00}) + SocketB + Bytes({0x00});

void PresentSockets() {
  RosterBlock& roster = State.Network.Roster;
  roster.Table.fill(0);
  const uint8_t ids[] = {0x05, 0x41, 0x06, 0x51};
  for (size_t i = 0; i < sizeof ids; ++i) roster.Table[i] = ids[i];
  roster.Count = 2;
}

std::string StepA(int mask) { return Step(0x05, 0x41, mask); }
std::string StepB(int mask) { return Step(0x06, 0x51, mask); }

const std::string R1 = Record(1, "Morning1", 1);
const std::string R3 = Record(3, "Evening!", 3);
const std::string R2 = Record(2, "Away----", 2);

// Numbers from 0x21 on keep LF and CR out of the listed header bytes.
std::string Records(int count, int firstNumber = 0x21) {
  std::string s;
  for (int n = 0; n < count; ++n) s += Record(firstNumber + n, "Scene---", 1);
  return s;
}

std::string Data(const std::string& file) { return file.empty() ? "" : file.substr(1); }

std::string Repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

class MenuTest : public ScenarioTest {
 protected:
  void OpenMenuFiles(const std::string& scenarios) {
    OpenFiles(scenarios, Config);
    PresentSockets();
  }
  // True when the menu returned by itself (the script took it back out).
  bool Returned(const std::string& input) { return !RunWithInput(input, ScenarioMenu); }
};

struct MakeCase {
  const char* name;
  std::string file;
  std::string input;
  std::string added;  // the record appended; empty when nothing is written
};

const MakeCase makeCases[] = {
    {"FreeNumberAfterOneThreeTwoIsFour", Bytes({0}) + R1 + R3 + R2, "1\nLamps\n1\n2\n0\n2\n0\n",
     Bytes({4, 1}) + "Lamps\xFF\xFF\xFF" + StepA(0xFE)},
    {"FreeNumberBetweenOneAndThreeIsTwo", Bytes({0}) + R1 + R3, "1\nLamps\n1\n2\n0\n2\n0\n",
     Bytes({2, 1}) + "Lamps\xFF\xFF\xFF" + StepA(0xFE)},
    {"NameOfTenCharactersKeepsItsFirstEight", Bytes({0}) + R1, "1\nLivingRoom\n1\n3\n1\n2\n0\n",
     Bytes({2, 1}) + "LivingRo" + StepB(0x01)},
    {"FirstSaveIntoAnEmptyFileStartsAtByteOne", "", "1\nHall\n1\n2\n1\n1\n3\n9\n2\n0\n",
     Bytes({1, 2}) + "Hall\xFF\xFF\xFF\xFF" + StepA(0x01) + StepB(0x20)},
    {"SocketChoiceTwelveIsShownAgain", Bytes({0}) + R1, "1\nX\n1\n2\n12\n5\n2\n0\n",
     Bytes({2, 1}) + "X" + std::string(7, '\xFF') + StepA(0x04)},
    {"DeviceChoiceOneGoesBackWithNoStep", Bytes({0}) + R1, "1\nX\n1\n1\n1\n3\n4\n2\n0\n",
     Bytes({2, 1}) + "X" + std::string(7, '\xFF') + StepB(0xFB)},
    {"DeviceChoiceAboveTheListIsShownAgain", Bytes({0}) + R1, "1\nX\n1\n4\n2\n6\n2\n0\n",
     Bytes({2, 1}) + "X" + std::string(7, '\xFF') + StepA(0xEF)},
    {"SaveBeforeAnyActionWritesNothing", Bytes({0}) + R1, "1\nX\n2\n", ""},
    {"ExitWithoutSavingDropsTheRecord", Bytes({0}) + R1, "1\nX\n1\n2\n0\n3\n", ""},
    // The data stays within the 1024 bytes the push gathers: 1005 + 15 fits,
    // 1010 + 15 is refused and the top menu comes back with the set unchanged.
    {"SaveUpTo1020BytesOfDataIsWritten", Bytes({0}) + Record(1, "Big-----", 199), "1\nX\n1\n2\n0\n2\n0\n",
     Bytes({2, 1}) + "X" + std::string(7, '\xFF') + StepA(0xFE)},
    {"SaveBeyond1024BytesWritesNothing", Bytes({0}) + Record(1, "Big-----", 200), "1\nX\n1\n2\n0\n2\n0\n", ""},
    // The record being built holds 51 steps: a 52nd "1" draws the step screen
    // again, so the "2" behind it saves the 51.
    {"FiftySecondStepIsNotAdded", "", "1\nLong\n" + Repeat("1\n2\n0\n", 51) + "1\n2\n0\n",
     Bytes({1, 51}) + "Long\xFF\xFF\xFF\xFF" + Repeat(StepA(0xFE), 51)},
};

class MakeCases : public MenuTest, public ::testing::WithParamInterface<MakeCase> {};

TEST_P(MakeCases, AppendsTheRecordAndLoadsTheSet) {
  const MakeCase& c = GetParam();
  OpenMenuFiles(c.file);
  EXPECT_TRUE(Returned(c.input));
  CloseDataFiles();
  if (c.added.empty()) {
    EXPECT_EQ(ReadFile("scenario.xex"), c.file);
    EXPECT_EQ(FrameEvents(), std::vector<std::string>{});
    EXPECT_EQ(vft::SettleDelays(), 0u);
  } else {
    std::string data = Data(c.file) + c.added;
    EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + data);
    EXPECT_EQ(FrameEvents(), PushFrames(data));
    EXPECT_EQ(HubSet(hub), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenario, MakeCases, ::testing::ValuesIn(makeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DeleteCase {
  const char* name;
  std::string file;
  std::string input;
  std::string after;  // the whole file afterwards
  bool pushed;        // a push ran (its settle delay), whether or not it sent
  std::string sent;   // the scenario data the hub received
};

const DeleteCase deleteCases[] = {
    {"SecondOfThreeMovesTheThirdDown", Bytes({0}) + R1 + R3 + R2, "2\n2\n0\n", Bytes({0}) + R1 + R2, true, R1 + R2},
    // Nothing is loaded for an empty set, so the flag stays pending: the hub
    // keeps the deleted scenario, no command empties its set.
    {"OnlyScenarioLeavesTheFlagByte", Bytes({0}) + R3, "2\n1\n0\n", Bytes({1}), true, ""},
    {"TenthLineIsSelectedByTen", Bytes({0}) + Records(10), "2\n10\n0\n", Bytes({0}) + Records(9), true,
     Records(9)},
    {"NumberAboveTheCountShowsTheScreenAgain", Bytes({0}) + R1 + R3 + R2, "2\n4\n0\n0\n", Bytes({0}) + R1 + R3 + R2,
     false, ""},
    {"ZeroGoesBackToTheTopMenu", Bytes({0}) + R1, "2\n0\n0\n", Bytes({0}) + R1, false, ""},
    // A damaged tail behind the last whole record is moved down with the
    // rest, and, being cut short, is not sent.
    {"RecordBeforeACutTailIsDeleted", Bytes({0}) + R1 + R3.substr(0, 7), "2\n1\n0\n", Bytes({1}) + R3.substr(0, 7),
     true, ""},
    // A foreign file past the limit: the one read of 1024 bytes from the
    // record's start is all that is moved; the file is cut behind it.
    {"DeleteMovesAtMost1024Bytes", Bytes({0}) + Records(69), "2\n1\n0\n",
     Bytes({0}) + Records(69).substr(15, 1024 - 15), true, Records(69).substr(15, 67 * 15)},
};

class DeleteCases : public MenuTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCases, CutsTheRecordOutAndLoadsTheRest) {
  const DeleteCase& c = GetParam();
  OpenMenuFiles(c.file);
  EXPECT_TRUE(Returned(c.input));
  CloseDataFiles();
  EXPECT_EQ(ReadFile("scenario.xex"), c.after);
  EXPECT_EQ(FrameEvents(), c.sent.empty() ? std::vector<std::string>{} : PushFrames(c.sent));
  EXPECT_EQ(HubSet(hub), c.sent);
  EXPECT_EQ(vft::SettleDelays(), c.pushed ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenario, DeleteCases, ::testing::ValuesIn(deleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScreenLine {
  int row;
  std::string cells;  // from column 0; the cell behind them is blank
};

struct ScreenCase {
  const char* name;
  std::string input;  // the script ends on the screen under test
  std::vector<ScreenLine> lines;
  uint8_t fill;
  int column;  // where the screen reads its line
};

const std::string Blank8(8, ' ');

const ScreenCase screenCases[] = {
    {"TopMenu", "7\n",
     {{0, "COMMAND: "}, {1, "0. Exit "}, {2, "1. Make new scenario "}, {3, "2. Delete scenario "}, {4, ""},
      {15, "SCENARIO:"}, {16, "1. " + R1}, {17, ""}},
     ' ', 8},
    {"NameEntry", "1\n", {{0, "Enter name of scenario (8 symbols): "}, {1, ""}}, ' ', 36},
    {"StepScreenBeforeAnyStepShowsTheNumberOnly", "1\nLamps\n",
     {{0, "COMMAND: "}, {1, ""}, {2, "1. Add action to scenario"}, {3, "2. Save & Exit"}, {4, "3. Exit without saving"},
      {5, ""}, {6, "\x02"}},
     ' ', 8},
    // The 0xFF filler does not end the display; the zero byte behind the
    // last step does.
    {"StepScreenShowsTheRecordUpToItsEnd", "1\nLamps\n1\n2\n0\n",
     {{6, Bytes({2, 1}) + "Lamps\xFF\xFF\xFF" + StepA(0xFE)}}, ' ', 8},
    {"DeviceChoice", "1\nLamps\n1\n",
     {{0, "Select device:"}, {1, "0. Exit"}, {2, ""}, {5, "List of controlled devices:"}, {6, "2. " + SocketA.substr(0, 11)},
      {7, "3. " + SocketB.substr(0, 11)}, {8, "G:\x02"}},
     0x00, 14},
    // Each choice line opens with its own CR LF, so row 1 stays blank.
    {"SocketChoice", "1\nLamps\n1\n2\n",
     {{0, "COMMAND:"}, {1, ""}, {2, "0. Enable socket 1"}, {3, "1. Disable socket 1"}, {4, "2. Enable socket 2"},
      {5, "3. Disable socket 2"}, {6, "4. Enable socket 3"}, {7, "5. Disable socket 3"}, {8, "6. Enable socket 4"},
      {9, "7. Disable socket 4"}, {10, "8. Enable socket 5"}, {11, "9. Disable socket 5"}, {12, ""}},
     0x00, 9},
    {"DeleteScreen", "2\n",
     {{0, "Select scenario for deleting: "}, {1, "0. Exit "}, {2, ""}, {15, "SCENARIO:"}, {16, "1. " + R1}, {17, ""}},
     ' ', 32},
};

class ScreenCases : public MenuTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(ScreenCases, DrawsItsTextsAndReadsAtItsColumn) {
  const ScreenCase& c = GetParam();
  OpenMenuFiles(Bytes({0}) + R1);
  EXPECT_FALSE(Returned(c.input));  // the end of the script ends the program on this screen
  for (const ScreenLine& line : c.lines) {
    std::string cells = ScreenCells(0, line.row, int(line.cells.size()) + 1);
    EXPECT_EQ(cells, line.cells + char(c.fill)) << "row " << line.row;
  }
  EXPECT_EQ(ConsoleCell(79, 12), c.fill);
  EXPECT_EQ(ConsoleCursorColumn(), c.column);
  EXPECT_EQ(ConsoleCursorRow(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenario, ScreenCases, ::testing::ValuesIn(screenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged file: the new record goes behind the last whole record, not
// behind the cut tail that would make one garbled record of the two.
TEST_F(MenuTest, SaveIntoAFileWithACutTailFollowsTheLastWholeRecord) {
  OpenMenuFiles(Bytes({0}) + R1 + R3.substr(0, 7));
  EXPECT_TRUE(Returned("1\nX\n1\n2\n0\n2\n0\n"));
  std::string added = Bytes({2, 1}) + "X" + std::string(7, '\xFF') + StepA(0xFE);
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + R1 + added);
  EXPECT_EQ(HubSet(hub), R1 + added);
}

// A crash while the new record is being appended (here the write runs into
// the file size limit and the process dies of it) leaves the set marked
// pending, so the next start loads it into the hub.
TEST_F(MenuTest, CrashWhileSavingLeavesTheSetPending) {
  const std::string before = Bytes({0}) + R1;
  OpenMenuFiles(before);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct rlimit size = {rlim_t(before.size()), rlim_t(before.size())};
    setrlimit(RLIMIT_FSIZE, &size);
    RunWithInput("1\nX\n1\n2\n0\n2\n0\n", ScenarioMenu);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({1}) + R1);
}

}  // namespace
