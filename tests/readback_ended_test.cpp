// A read-back option that is not done ends with status 2 and says so: an end
// asked by a signal prints one line naming what was done and what was not
// (an end asked inside a held change comes after the change went out), and
// --verify --json prints its one JSON object whole, with the status and the
// reason, whether it was ended or could not run at all.
#include "readback_fixture.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/built_tools.h"

using namespace testing_support;

namespace {

std::string endAtPayload;
int endSignal = SIGTERM;
void AskForTheEndAt(const uint8_t* bytes, uint32_t count, void* hub) {
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
  if (count >= 2 && std::string(reinterpret_cast<const char*>(bytes) + 1, count - 2) == endAtPayload)
    raise(endSignal);
}

class ReadbackEnded : public ReadbackTest {
 public:
  // The option in a child, the signal raised as the frame with the payload
  // is written: its exit status, what it wrote to out and to err.
  OptionRun RunEndedAt(ReadbackMode mode, bool json, const std::string& payload) {
    const std::string outPath = folder.Path() + "/ended.out", errPath = folder.Path() + "/ended.err";
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
      ResetState();
      State.Files.ConfigFile = -1;
      State.Files.ScenarioFile = -1;
      endAtPayload = payload;
      vft::SetPeer(AskForTheEndAt, &hub);
      FILE* out = std::fopen(outPath.c_str(), "w");
      FILE* err = std::fopen(errPath.c_str(), "w");
      ReadbackRequest request;
      request.Mode = mode;
      request.Json = json;
      const int status = RunReadback(request, "netsetup", out, err);
      std::fclose(out);
      std::fclose(err);
      _exit(100 + status);  // a run that finished on its own
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), ReadFile(errPath)};
  }
};

const std::string ReadClockPair = Bytes({0x11, 0x12});
const std::string SetClockPair = Bytes({0x11, 0x13});
const std::string GetRosterPair = Bytes({0x11, 0x14});
const std::string RosterAddPair = Bytes({0x11, 0x17});

TEST_F(ReadbackEnded, AnOptionEndedByASignalEndsWithTwoAndOneLineOfWhatWasDone) {
  BuildNetwork();
  DropFromRoster(RosterId(4));
  struct Case {
    const char* what;
    ReadbackMode mode;
    int signal;
    std::string endAt;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"--set-clock before SetClock", ReadbackMode::SetClock, SIGTERM, ReadClockPair,
       "netsetup: --set-clock ended by a signal before it was done: the hub's clock was not set\n"},
      {"--set-clock inside its held change", ReadbackMode::SetClock, SIGHUP, SetClockPair,
       "netsetup: --set-clock ended by a signal before it was done: the hub was sent its clock; the hub's clock "
       "after it was not read\n"},
      {"--verify", ReadbackMode::Verify, SIGINT, GetRosterPair,
       "netsetup: --verify ended by a signal before it was done: the network was not checked to the end; nothing "
       "was changed\n"},
      {"--recover inside RosterAdd", ReadbackMode::Recover, SIGTERM, RosterAddPair,
       "netsetup: --recover ended by a signal before it was done: 0 records added, 1 Roster entry restored; the "
       "rest was not read back\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    endSignal = c.signal;
    OptionRun run = RunEndedAt(c.mode, false, c.endAt);
    EXPECT_EQ(run.Status, 2) << run.Out << run.Err;
    EXPECT_EQ(run.Err, c.line);
  }
}

TEST_F(ReadbackEnded, VerifyJsonPrintsItsOneObjectWhenEndedOrKeptFromRunning) {
  BuildNetwork();
  endSignal = SIGINT;
  OptionRun ended = RunEndedAt(ReadbackMode::Verify, true, ReadClockPair);
  EXPECT_EQ(ended.Status, 2);
  EXPECT_EQ(ended.Out,
            "{\n  \"status\": 2,\n  \"reason\": \"--verify ended by a signal before it was done: the network was "
            "not checked to the end; nothing was changed\"\n}\n");
  EXPECT_EQ(ended.Err,
            "netsetup: --verify ended by a signal before it was done: the network was not checked to the end; "
            "nothing was changed\n");

  // A run that cannot begin: the reason is its error line, which stays on
  // the error stream as well.
  vft::SetAttached(false);
  OptionRun none = Run(ReadbackMode::Verify, true);
  vft::SetAttached(true);
  EXPECT_EQ(none.Status, 2);
  EXPECT_EQ(none.Out, "{\n  \"status\": 2,\n  \"reason\": \"USBSerialConverter not found\"\n}\n");
  EXPECT_EQ(none.Err, "netsetup: USBSerialConverter not found\n");

  // A run that finishes prints its own object, as before.
  OptionRun done = Run(ReadbackMode::Verify, true);
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_EQ(done.Out.rfind("{\n  \"devices\": [", 0), 0u) << done.Out;
  EXPECT_NE(done.Out.find("\"status\": 0\n}\n"), std::string::npos) << done.Out;
}

// The built netsetup, kept from running before the option begins: its one
// JSON object still comes, with the reason its error line gives.
TEST(ReadbackNotRun, VerifyJsonOfTheBuiltProgramPrintsItsObjectWhenKeptFromRunning) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a --trace file that cannot be opened", {"--trace", "/nonexistent/trace.log", "--verify", "--json"},
       "--trace /nonexistent/trace.log: No such file or directory"},
      {"a --port that names nothing", {"--port", "/nonexistent/ttyUSB0", "--verify", "--json"},
       "USBSerialConverter not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      dup2(out[1], 1);
      close(out[0]);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      std::vector<std::string> args = {(BuildDir() / "netsetup").string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    EXPECT_EQ(text, std::string("{\n  \"status\": 2,\n  \"reason\": \"") + c.reason + "\"\n}\n");
  }
}

}  // namespace
#endif
