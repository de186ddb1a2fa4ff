// Ctrl+C on a Windows console: a line-mode read it cuts short hands back no
// characters while the control handler asks, on a thread of its own, for the
// end. Whole sessions against the virtual hub with the console's scripted
// input: at every kind of prompt such a read ends the program there, with
// exit code 0, the link closed, no frame sent and both files as they were;
// and a read that got nothing without any request is read again, never
// taken as a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/windows/process_events.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

// Scripted console lines: Ctrl+C cutting the read short, and a read that
// got no characters with no end asked.
const std::string CtrlC = "\x03\n";
const std::string Nothing = std::string(1, '\0') + "\n";

// The first four devices of a fresh network registered (the fourth, Lamp,
// a RemoteSocket), and one scenario of one step made for a socket.
const std::string Registered = "2\n1\ny\nPanel\n2\n1\ny\nBlock\n2\n1\ny\nHeater\n2\n1\ny\nLamp\n";
const std::string ScenarioMade = "5\n1\nMorning\n1\n2\n0\n2\n0\n";

struct Prompt {
  const char* name;
  std::string toPrompt;  // lines that lead from the main menu to the prompt
  std::string behind;    // lines that would act if the cut read let them through
};

void PrintTo(const Prompt& p, std::ostream* os) { *os << p.name; }

const Prompt Prompts[] = {
    {"MainMenu", "", "3\n1\n"},
    {"AddNewDeviceNumber", "2\n", "1\ny\nDesk\n"},
    {"AddYesNo", "2\n1\n", "y\nDesk\n"},
    {"AddName", "2\n1\ny\n", "Desk\n"},
    {"DeleteNumber", "3\n", "1\n"},
    {"EditNumber", "4\n", "1\n2\nDesk\n0\n0\n"},
    {"EditorMenu", "4\n1\n", "2\nDesk\n0\n0\n"},
    // The edit buffer holds a new name when the menu read is cut: an
    // abandoned edit must not be saved nor sent.
    {"EditorMenuAfterAChange", "4\n1\n2\nDesk\n", "0\n0\n"},
    // Back from a sub-screen left with "0": a stale "0" would be SaveExit.
    {"EditorMenuAfterASubScreen", "4\n1\n2\nDesk\n3\n0\n", "1\n0\n"},
    {"EditorNameField", "4\n1\n2\n", "Desk\n0\n0\n"},
    {"ScenarioMenu", "5\n", "2\n1\n0\n"},
    {"ScenarioName", "5\n1\n", "Evening\n1\n2\n0\n2\n0\n"},
    {"ScenarioDeleteNumber", "5\n2\n", "1\n0\n"},
};

class InterruptedRead : public ::testing::TestWithParam<Prompt> {
 protected:
  void SetUp() override {
    Session(Registered + ScenarioMade + "0\n", false);
    ASSERT_EQ(hub.Roster().size(), 4u) << hub.Serialize();
    ASSERT_FALSE(hub.Scenarios().empty()) << ScreenText();
    config_ = ReadFile("config.xex");
    scenario_ = ReadFile("scenario.xex");
    network_ = hub.Serialize();
  }

  // One run of the program from start-up, from the files and the network as
  // SetUp left them; true when it ended through its exit with code 0.
  bool Session(const std::string& input, bool fromSetUp = true) {
    if (fromSetUp) {
      WriteFile("config.xex", config_);
      WriteFile("scenario.xex", scenario_);
      std::string error;
      EXPECT_TRUE(hub.Parse(network_, &error)) << error;
    }
    FreshProcess();
    hub.Attach();
    ProcessResetEndForTest(0, 0);
    bool ended = RunNetsetupSession(input);
    return ended && LastExitStatus() == 0;
  }

  WorkFolder folder;
  hubsim::VirtualHub hub;
  std::string config_, scenario_, network_;
};

TEST_P(InterruptedRead, CtrlCEndsTheProgramAtThePromptWithNothingSentOrWritten) {
  const Prompt& p = GetParam();
  // What the same steps send when the input simply ends at the prompt.
  ASSERT_TRUE(Session(p.toPrompt));
  const std::vector<std::string> upToThePrompt = FrameEvents();
  ASSERT_EQ(ReadFile("config.xex"), config_);

  EXPECT_TRUE(Session(p.toPrompt + CtrlC + p.behind)) << "ended with exit code 0";
  EXPECT_TRUE(ProcessEndAsked());
  EXPECT_FALSE(State.Link.DeviceOpen) << "the link is closed";
  EXPECT_EQ(FrameEvents(), upToThePrompt) << "no frame after the cut read";
  EXPECT_EQ(ReadFile("config.xex"), config_);
  EXPECT_EQ(ReadFile("scenario.xex"), scenario_);
}

// A read that gets nothing while no end was asked is made again: the prompt
// takes the next line and never a byte its buffer held before.
TEST_P(InterruptedRead, AnEmptyReadIsReadAgainAndNeverTakenAsALine) {
  const Prompt& p = GetParam();
  ASSERT_TRUE(Session(p.toPrompt + p.behind + "0\n0\n0\n0\n"));
  const std::vector<std::string> straight = FrameEvents();
  const std::string config = ReadFile("config.xex");
  const std::string scenario = ReadFile("scenario.xex");

  ASSERT_TRUE(Session(p.toPrompt + Nothing + p.behind + "0\n0\n0\n0\n"));
  EXPECT_FALSE(ProcessEndAsked());
  EXPECT_EQ(FrameEvents(), straight);
  EXPECT_EQ(ReadFile("config.xex"), config);
  EXPECT_EQ(ReadFile("scenario.xex"), scenario);
}

INSTANTIATE_TEST_SUITE_P(EachPrompt, InterruptedRead, ::testing::ValuesIn(Prompts),
                         [](const ::testing::TestParamInfo<Prompt>& info) { return std::string(info.param.name); });

}  // namespace
