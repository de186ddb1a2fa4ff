// The read-back options as a program with options of its own takes them
// (netsetup-demo): which command lines are left to the program, which are
// refused with the two-line usage error and status 2 before anything is set
// up, and that a good one sets the link up and runs.
#include "readback_fixture.h"

using namespace testing_support;

namespace {

bool attached = false;
hubsim::VirtualHub* attachedHub = nullptr;
void Attach() {
  attached = true;
  if (attachedHub) attachedHub->Attach();
}

struct CommandLineCase {
  const char* Name;
  std::vector<std::string> Args;
  int Status;         // -1: left to the program
  const char* Error;  // the first line on standard error
};
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.Name; }

const CommandLineCase commandLineCases[] = {
    {"NoOption", {}, -1, ""},
    {"TheProgramsOwn", {"--colour"}, -1, ""},
    {"HelpWins", {"--verify", "--help"}, -1, ""},
    {"VersionWins", {"--version", "--recover"}, -1, ""},
    // The option refused names the one it cannot be combined with, not itself.
    {"TwoModes", {"--verify", "--set-clock"}, 2, "demo: option '--set-clock' cannot be combined with --verify"},
    {"RecoverAfterVerify", {"--verify", "--recover"}, 2, "demo: option '--recover' cannot be combined with --verify"},
    {"VerifyAfterSetClock", {"--set-clock", "--json", "--verify"}, 2,
     "demo: option '--verify' cannot be combined with --set-clock"},
    {"AModeTwice", {"--recover", "--recover"}, 2, "demo: option '--recover' is given twice"},
    {"AnArgument", {"--recover=all"}, 2, "demo: option '--recover=all' takes no argument"},
    {"JsonAlone", {"--json"}, 2, "demo: option '--json' goes with --verify only"},
    {"JsonWithRecover", {"--recover", "--json"}, 2, "demo: option '--json' goes with --verify only"},
    {"AnotherOption", {"--verify", "--colour"}, 2, "demo: unknown option '--colour'"},
    // A word that only begins with an option's name is not that option: alone
    // it is left to the program, behind a mode it is refused.
    {"AModeWithMore", {"--verifyx"}, -1, ""},
    {"AModeWithMoreBehindAMode", {"--recover", "--verifyx"}, 2, "demo: unknown option '--verifyx'"},
    {"JsonWithMore", {"--verify", "--jsonx"}, 2, "demo: unknown option '--jsonx'"},
    {"AWord", {"--set-clock", "now"}, 2, "demo: unexpected argument 'now'"},
    {"AControlInTheWord", {"--verify", "--\x1b[2J"}, 2, "demo: unknown option '--?[2J'"},
};

class CommandLines : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLines, AreLeftToTheProgramOrRefusedBeforeTheLinkIsSetUp) {
  const CommandLineCase& c = GetParam();
  std::vector<std::string> words = {"demo"};
  words.insert(words.end(), c.Args.begin(), c.Args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  attached = false;
  attachedHub = nullptr;
  ::testing::internal::CaptureStderr();
  int status = RunReadbackOptions(int(argv.size()), argv.data(), "demo", Attach);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, c.Status);
  EXPECT_FALSE(attached);
  if (c.Status < 0) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(err, std::string(c.Error) + "\nTry 'demo --help' for more.\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Readback, CommandLines, ::testing::ValuesIn(commandLineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class ReadbackOptions : public ReadbackTest {};

TEST_F(ReadbackOptions, AGoodCommandLineSetsTheLinkUpAndRuns) {
  BuildNetwork();
  ResetState();
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  vft::SetPeer(nullptr, nullptr);  // only the attach makes the hub the peer
  attached = false;
  attachedHub = &hub;
  std::string verify = "--verify", json = "--json", demo = "demo";
  char* argv[] = {demo.data(), verify.data(), json.data()};
  ::testing::internal::CaptureStdout();
  int status = RunReadbackOptions(3, argv, "demo", Attach);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(attached);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"status\": 0"), std::string::npos) << out;
}

}  // namespace
