// An end asked for while a read-back option runs (SIGTERM from systemctl
// stop, Ctrl+C): the option ends through the program's own ending, which
// gives the converter back, and never between a command and its data
// Frame (RosterAdd and its DeviceId, SetClock and its ClockImage), which
// the hub would otherwise fill with the next run's first Frame.
#include "readback_fixture.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testing_support;

namespace {

// The payload on whose frame the end is asked for, from inside the write.
std::string endAtPayload;
void AskForTheEndAt(const uint8_t* bytes, uint32_t count, void* hub) {
  static_cast<hubsim::VirtualHub*>(hub)->Take(bytes, count);
  if (count >= 2 && std::string(reinterpret_cast<const char*>(bytes) + 1, count - 2) == endAtPayload) raise(SIGTERM);
}

// A run finished on its own exits with this plus its status.
constexpr int OwnEnd = 100;

class ReadbackSignal : public ReadbackTest {
 public:
  // The option in a child, SIGTERM raised while the frame with the payload
  // is written; its wait status, and its trace's events in *events.
  int RunAskingForTheEnd(ReadbackMode mode, const std::string& payload, std::vector<std::string>* events) {
    const std::string trace = folder.Path() + "/signal.log";
    unlink(trace.c_str());
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      // As a new process starts: the session that built the network set
      // its own handlers in this test process.
      signal(SIGTERM, SIG_DFL);
      ResetState();
      State.Files.ConfigFile = -1;
      State.Files.ScenarioFile = -1;
      vft::TraceToFile(trace.c_str());
      endAtPayload = payload;
      vft::SetPeer(AskForTheEndAt, &hub);
      FILE* sink = ScratchStream();
      ReadbackRequest request;
      request.Mode = mode;
      _exit(OwnEnd + RunReadback(request, "netsetup", sink, sink));
    }
    int status = 0;
    waitpid(child, &status, 0);
    events->clear();
    std::string text = ReadFile(trace);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      events->push_back(line.substr(line.find(' ') + 1));
    }
    return status;
  }
};

// The frame written right after the one with the payload.
std::string FrameAfter(const std::vector<std::string>& events, const std::string& payload) {
  const std::string sent = "tx " + Hex(Frame(payload));
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] != sent) continue;
    for (size_t j = i + 1; j < events.size(); ++j)
      if (events[j].rfind("tx ", 0) == 0) return events[j];
    return "";
  }
  return "no " + sent;
}

TEST_F(ReadbackSignal, EachOptionEndsThroughItsOwnEndingAndKeepsACommandWithItsData) {
  BuildNetwork();
  const std::string fan = RosterId(4);
  DropFromRoster(fan);
  struct Case {
    const char* Name;
    ReadbackMode Mode;
    std::string EndAt;
    size_t DataLength;  // of the data Frame that must still follow, 0: none
  };
  std::vector<std::string> events;
  for (const Case& c : {Case{"VerifyAtGetRoster", ReadbackMode::Verify, Bytes({0x11, 0x14}), 0},
                        Case{"RecoverAtRosterAdd", ReadbackMode::Recover, Bytes({0x11, 0x17}), 2},
                        Case{"SetClockAtSetClock", ReadbackMode::SetClock, Bytes({0x11, 0x13}), 8}}) {
    const int status = RunAskingForTheEnd(c.Mode, c.EndAt, &events);
    // The program's ending, not the signal's default.
    ASSERT_TRUE(WIFEXITED(status)) << c.Name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.Name;
    if (c.DataLength == 0) continue;
    const std::string next = FrameAfter(events, c.EndAt);
    EXPECT_EQ(next.substr(0, 5), "tx " + Hex(std::string(1, char(c.DataLength)))) << c.Name << ": " << next;
    if (c.Mode == ReadbackMode::Recover) {
      EXPECT_EQ(next, "tx " + Hex(Frame(fan))) << c.Name;
    }
  }
}

}  // namespace
#endif
