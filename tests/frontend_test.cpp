// Start-up and the main loop against the virtual hub: the order of start-up
// and its three ways to stop, the main screen cell by cell, and the command
// table (first character only, Roster fetched on "1" alone).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/console.h"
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
