// Start-up and the main loop against the virtual hub: the order of start-up
// and its three ways to stop, the main screen cell by cell, and the command
// table (first character only, Roster fetched on "1" alone).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "config_fixture.h"
#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/console.h"
#include "scenario_fixture.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

size_t Count(const std::vector<std::string>& events, const std::string& event) {
  size_t n = 0;
  for (const std::string& e : events) n += e == event;
  return n;
}

const std::string GetRosterTx = "tx 02 11 14 25";
const std::string ReadClockTx = "tx 02 11 12 23";

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshProcess();
    hub.Attach();
  }
  WorkFolder folder;
  hubsim::VirtualHub hub;
};

TEST_F(StartUp, WithoutAConverterSaysSoAndCreatesNoFile) {
  vft::SetAttached(false);
  ASSERT_TRUE(RunNetsetupSession("1\n"));
  EXPECT_EQ(LastExitStatus(), 0);
  // Piped input: the console-mode query fails first and start-up goes on.
  EXPECT_EQ(ScreenCells(0, 0, 51), "Error: GetConsoleMode USBSerialConverter not found ");
  EXPECT_FALSE(FileExists("config.xex"));
  EXPECT_FALSE(FileExists("scenario.xex"));
  EXPECT_TRUE(vft::Writes().empty());
}

TEST_F(StartUp, AFailedBaudRateClosesTheDevice) {
  vft::SetBaudRateFails(true);
  ASSERT_TRUE(RunNetsetupSession("1\n"));
  EXPECT_EQ(LastExitStatus(), 0);
  EXPECT_EQ(ScreenCells(22, 0, 30), "Error of initialization ft232 ");
  EXPECT_FALSE(vft::IsOpen());
  EXPECT_FALSE(FileExists("config.xex"));
}

TEST_F(StartUp, AnEmptyFolderGetsBothFilesEmptyAndNoPush) {
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_EQ(LastExitStatus(), 0);
  ASSERT_TRUE(FileExists("config.xex"));
  ASSERT_TRUE(FileExists("scenario.xex"));
  EXPECT_EQ(ReadFile("config.xex"), "");
  EXPECT_EQ(ReadFile("scenario.xex"), "");
  // The clock is read, then the Roster is fetched for the first drawing.
  std::vector<std::string> frames;
  for (const std::string& e : FrameEvents())
    if (e.rfind("tx", 0) == 0) frames.push_back(e);
  EXPECT_EQ(frames, (std::vector<std::string>{ReadClockTx, GetRosterTx}));
  EXPECT_FALSE(vft::IsOpen()) << "choice 0 closes the link";
}

// What the terminal shows once it is given back after a start-up that
// stopped: the messages exactly as written, trailing blank included, ending
// their line. Standard input is scripted here, so the console-mode message
// always comes first.
struct StartUpEndCase {
  const char* name;
  bool attached;
  bool baudRateFails;
  std::string shown;
};

const StartUpEndCase startUpEndCases[] = {
    {"NoConverter", false, false, "Error: GetConsoleMode USBSerialConverter not found \n"},
    {"BaudRateFails", true, true, "Error: GetConsoleMode Error of initialization ft232 \n"},
};

void PrintTo(const StartUpEndCase& c, std::ostream* os) { *os << c.name; }

class StartUpEnds : public StartUp, public ::testing::WithParamInterface<StartUpEndCase> {};

TEST_P(StartUpEnds, PrintsTheMessagesByteForByteAfterTheTerminalIsGivenBack) {
  vft::SetAttached(GetParam().attached);
  vft::SetBaudRateFails(GetParam().baudRateFails);
  ConsoleCaptureOutput(true);
  ASSERT_TRUE(RunNetsetupSession("1\n"));
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  EXPECT_EQ(std::string(captured, length), GetParam().shown);
  EXPECT_EQ(LastExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frontend, StartUpEnds, ::testing::ValuesIn(startUpEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both files hold something pending: the records go out first (their push
// begins with its own GetRoster), then the scenario set, then the clock is
// read, and only then the Roster is fetched for the first drawing.
class StartUpPushes : public config_test::ConfigTest {};

TEST_F(StartUpPushes, RecordsThenScenariosThenTheClock) {
  using config_test::Id;
  constexpr Id X{0x01, 0x40};  // RemoteSocket
  const std::string pendingX = config_test::Record(X, SyncPending, 'a');
  const std::string set = scenario_test::Record(1, "Morning1", 1);
  HubRoster({X});
  // The socket is there to take the record and confirm it when read back.
  for (hubsim::RadioDevice& device : hub.Devices()) {
    if (device.Type != DeviceTypeOf(X[1]) || device.Registered) continue;
    device.Registered = true;
    device.Current = {X[0], X[1]};
    device.Image[0] = X[0];
    device.Image[1] = X[1];
    break;
  }
  CloseLink();
  WriteFile("config.xex", pendingX);
  WriteFile("scenario.xex", Bytes({1}) + set);
  hub.SetPcTime(1798761600 + 3600 * 13 + 60 * 14 + 15);  // Friday 2027-01-01 13:14:15
  vft::TraceClear();
  ASSERT_TRUE(RunNetsetupSession("0\n"));

  const std::string roster = "rx " + Hex(Frame(Bytes({0x02, 0x01, 0x40})));
  const std::vector<std::string> pushed = config_test::WriteSettingsEvents(pendingX);
  std::string readBack = Bytes({0x01, 0x01});
  for (uint8_t b : hub.FindDevice({X[0], X[1]})->Report()) readBack += char(b);
  std::vector<std::string> expected{GetRosterTx, roster, pushed[0], pushed[1], pushed[0],
                                    config_test::Tx(Bytes({4, X[0], X[1], 0x11, 0x18})), "tx 02 11 16 27",
                                    "rx " + Hex(Frame(readBack))};
  for (const std::string& frame : scenario_test::PushFrames(set)) expected.push_back(frame);
  expected.push_back(ReadClockTx);
  expected.push_back("rx " + Hex(Frame(Bytes({0x01, 0x15, 0x14, 0x13, 0x05, 0x01, 0x01, 0x27, 0x00}))));
  expected.push_back(GetRosterTx);
  expected.push_back(roster);
  EXPECT_EQ(FrameEvents(), expected);
  EXPECT_EQ(ReadFile("config.xex"), pendingX.substr(0, pendingX.size() - 1) + char(SyncInSync));
  EXPECT_EQ(ReadFile("scenario.xex"), Bytes({0}) + set);
}

TEST_F(StartUp, ADataFileThatCannotBeOpenedEndsWithOneLine) {
  ASSERT_EQ(mkdir("config.xex", 0755), 0);
  ConsoleCaptureOutput(true);
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  ConsoleCaptureOutput(false);
  EXPECT_EQ(LastExitStatus(), 0);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  std::string out(captured, length);
  EXPECT_NE(out.find("netsetup: config.xex: "), std::string::npos) << out;
  EXPECT_FALSE(vft::IsOpen());
  EXPECT_FALSE(FileExists("scenario.xex"));
}

TEST_F(StartUp, ASecondInstanceInTheSameFolderIsRefused) {
  int other = open("scenario.xex", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  ConsoleCaptureOutput(true);
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  std::string out(captured, length);
  EXPECT_NE(out.find("netsetup: scenario.xex: in use by another netsetup"), std::string::npos) << out;
  close(other);
}

TEST_F(StartUp, NoClockReplyShowsZeros) {
  hub.InjectFault(hubsim::Fault::Drop);
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  EXPECT_EQ(ScreenCells(50, 0, 17), "00.00.00 00:00:00");
}

TEST_F(StartUp, MainScreenLayout) {
  hub.SetPcTime(1798761600 + 3600 * 13 + 60 * 14 + 15);  // 2027-01-01 13:14:15 UTC
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  struct Line {
    int row;
    int column;
    std::string text;
  };
  const Line lines[] = {
      {0, 0, "COMMAND:"},
      {1, 0, "0. Exit "},
      {2, 0, "1. Renew list of device "},
      {3, 0, "2. Add new device "},
      {4, 0, "3. Delete device "},
      {5, 0, "4. Edit device "},
      {6, 0, "5. Scenario "},
      {7, 0, "6. Sinhro the RealTime Clock with PC "},
      {9, 0, "LIST OF DEVICES:"},
      {18, 0, "SCENARIO:"},
  };
  for (const Line& l : lines) EXPECT_EQ(ScreenCells(l.column, l.row, int(l.text.size())), l.text) << l.row;
  // The clock field: day.month.year hour:minute:second, two digits each.
  std::string clock = ScreenCells(50, 0, 17);
  EXPECT_EQ(clock.substr(0, 9), "01.01.27 ") << clock;
  EXPECT_EQ(clock[11], ':');
  EXPECT_EQ(clock[14], ':');
  // The space fill of the main screen; the command typed at column 8.
  EXPECT_EQ(ConsoleCell(8, 0), '0');
  EXPECT_EQ(ConsoleCell(79, 8), ' ');
  EXPECT_EQ(ConsoleCell(20, 1), ' ');
}

struct CommandCase {
  const char* name;
  std::string lines;   // before the final "0"
  size_t rosterFetches;
};

const CommandCase commandCases[] = {
    {"EmptyLineOnlyRedraws", "\n", 1},
    {"LeadingBlankDoesNothing", " 1\n", 1},
    {"OtherCharacterDoesNothing", "7\nx\n", 1},
    {"OneFetchesTheRosterAgain", "1\n", 2},
    {"OnlyTheFirstCharacterCounts", "1abc\n19\n", 3},
    {"ZeroFollowedByMoreStillExits", "", 1},
};

class MainLoopCommands : public StartUp, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(MainLoopCommands, FetchesTheRosterOnlyAtStartAndOnOne) {
  const CommandCase& c = GetParam();
  std::string input = c.lines + (std::string(c.name) == "ZeroFollowedByMoreStillExits" ? "0ther\n" : "0\n");
  ASSERT_TRUE(RunNetsetupSession(input));
  EXPECT_EQ(Count(Events(), GetRosterTx), c.rosterFetches);
  EXPECT_EQ(LastExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frontend, MainLoopCommands, ::testing::ValuesIn(commandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartUp, TheEndOfInputEndsLikeChoiceZero) {
  ASSERT_TRUE(RunNetsetupSession("1\n"));
  EXPECT_EQ(LastExitStatus(), 0);
  EXPECT_FALSE(vft::IsOpen());
}

TEST_F(StartUp, ChoiceSixSetsTheClockAndRedrawsWithoutFetching) {
  ASSERT_TRUE(RunNetsetupSession("6\n0\n"));
  std::vector<std::string> events = Events();
  EXPECT_EQ(Count(events, "tx 02 11 13 24"), 1u);
  EXPECT_EQ(Count(events, ReadClockTx), 2u);
  EXPECT_EQ(Count(events, GetRosterTx), 1u);
}

}  // namespace

namespace {

TEST_F(StartUp, PipedInputShowsTheConsoleModeMessageWhileStartUpWaits) {
  // Standard input is no terminal in this session (scripted lines), so the
  // query fails; the message reaches the terminal with the first wait on
  // the link, before the main screen replaces it.
  ConsoleCaptureOutput(true);
  ASSERT_TRUE(RunNetsetupSession("0\n"));
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* captured = ConsoleCapturedOutput(&length);
  std::string out(captured, length);
  size_t message = out.find("Error: GetConsoleMode ");
  size_t menu = out.find("1. Renew list of device ");
  ASSERT_NE(message, std::string::npos);
  ASSERT_NE(menu, std::string::npos);
  EXPECT_LT(message, menu);
}

}  // namespace
