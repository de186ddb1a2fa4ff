// The console's control handler driven with each event in turn: Ctrl+C and
// Ctrl+Break only ask, and the main thread ends at its next end point (or
// where a held change lets it go); a closing console, a logoff and a shutdown
// wait for the main thread and end the process themselves when it does not
// come. The cleanup runs once, and the exit code is 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/windows/process_events.h"
// This target links no test support library: the header stands alone.
#include "../support/self_child.h"
#include "own_end_of_run.h"

namespace {

std::jmp_buf ended;
int endStatus = -1;
volatile LONG cleanups = 0;

void Cleanup() { InterlockedIncrement(&cleanups); }
void CatchEnd(int status) {
  endStatus = status;
  std::longjmp(ended, 1);
}

class ControlHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSignalHandlers(Cleanup);
    ProcessResetEndForTest(3000, 0);
    SetProcessExitHookForTest(CatchEnd);
    cleanups = 0;
    endStatus = -1;
  }
  void TearDown() override {
    SetProcessExitHookForTest(nullptr);
    ProcessResetEndForTest(3000, 0);
  }
};

struct Event {
  const char* name;
  DWORD code;
};
void PrintTo(const Event& e, std::ostream* os) { *os << e.name; }

class AskingEvent : public ControlHandler, public ::testing::WithParamInterface<Event> {};

TEST_P(AskingEvent, OnlyAsksAndTheMainThreadEndsAtItsNextEndPoint) {
  EXPECT_TRUE(ProcessControlEventForTest(GetParam().code)) << "handled, the process goes on";
  EXPECT_TRUE(ProcessEndAsked());
  EXPECT_EQ(cleanups, 0) << "nothing given back on the handler's thread";
  if (setjmp(ended) == 0) {
    ProcessEndPoint();
    FAIL() << "the end point did not end";
  }
  EXPECT_EQ(endStatus, 0);
  EXPECT_EQ(cleanups, 1);
}

TEST_P(AskingEvent, AHeldChangeDefersTheEndToItsRelease) {
  ProcessHoldEnd();
  EXPECT_TRUE(ProcessControlEventForTest(GetParam().code));
  EXPECT_EQ(endStatus, -1);
  if (setjmp(ended) == 0) {
    ProcessAllowEnd();
    FAIL() << "the release did not end";
  }
  EXPECT_EQ(endStatus, 0);
  EXPECT_EQ(cleanups, 1);
}

// Inside a held change, or between two frames of a sequence, one asked end
// waits; an end point carries out only a second one.
TEST_P(AskingEvent, InsideAHoldOrASequenceOnlyASecondAskEnds) {
  ProcessHoldEnd();
  EXPECT_TRUE(ProcessControlEventForTest(GetParam().code));
  ProcessEndPoint();
  ProcessEndPointInSequence();
  EXPECT_EQ(endStatus, -1) << "one asked end waits for the change";
  EXPECT_TRUE(ProcessControlEventForTest(GetParam().code));
  if (setjmp(ended) == 0) {
    ProcessEndPointInSequence();
    FAIL() << "the second asked end did not end";
  }
  EXPECT_EQ(endStatus, 0);
  EXPECT_EQ(cleanups, 1);
}

class EndingEvent : public ControlHandler, public ::testing::WithParamInterface<Event> {};

// The handler runs on a thread of its own, as the console runs it; the main
// thread reaches an end point a little later and ends there.
TEST_P(EndingEvent, WaitsForTheMainThreadToEndAtAnEndPoint) {
  volatile LONG handled = -1;
  std::thread console([&] { handled = ProcessControlEventForTest(GetParam().code); });
  if (setjmp(ended) == 0) {
    while (!ProcessEndAsked()) Sleep(1);
    ProcessEndPoint();
    FAIL() << "the end point did not end";
  }
  console.join();
  EXPECT_EQ(handled, TRUE) << "the handler returned once the main thread ended";
  EXPECT_EQ(endStatus, 0);
  EXPECT_EQ(cleanups, 1) << "the console and the link are given back once";
}

// A main thread that never reaches an end point: the handler gives back the
// console and the link itself and ends the process with code 0. In a child,
// which is this program again running only the case below.
constexpr char ChildVariable[] = "NETSETUP_CONTROL_EVENT";
constexpr char InReadVariable[] = "NETSETUP_IN_READ";
constexpr char MarkFile[] = "control-handler-cleanup.mark";

void MarkCleanup() {
  HANDLE h = CreateFileA(MarkFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(h, "x", 1, &written, nullptr);
  CloseHandle(h);
}

constexpr DWORD ChildGoesOn = 7;

TEST(ControlHandlerChild, EndsOnTheHandlersThread) {
  char code[16];
  if (GetEnvironmentVariableA(ChildVariable, code, sizeof code) == 0) GTEST_SKIP() << "runs as the child only";
  InstallSignalHandlers(MarkCleanup);
  ProcessResetEndForTest(100, 100);
  if (GetEnvironmentVariableA(InReadVariable, code + 8, 8) != 0) ProcessInSafeWait(true);
  ProcessControlEventForTest(DWORD(std::atoi(code)));
  ExitProcess(ChildGoesOn);
}

// The child's exit code, and whether its cleanup ran.
std::pair<DWORD, bool> InChild(DWORD event, bool inRead) {
  DeleteFileA(MarkFile);
  SetEnvironmentVariableA(ChildVariable, std::to_string(event).c_str());
  SetEnvironmentVariableA(InReadVariable, inRead ? "1" : nullptr);
  DWORD status = 99;
  testing_support::RunTestInChild("ControlHandlerChild.EndsOnTheHandlersThread", &status);
  SetEnvironmentVariableA(ChildVariable, nullptr);
  SetEnvironmentVariableA(InReadVariable, nullptr);
  bool cleaned = GetFileAttributesA(MarkFile) != INVALID_FILE_ATTRIBUTES;
  DeleteFileA(MarkFile);
  return {status, cleaned};
}

TEST_P(EndingEvent, EndsTheProcessItselfWhenTheMainThreadDoesNotCome) {
  auto [status, cleaned] = InChild(GetParam().code, false);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(cleaned) << "the cleanup ran";
}

// Wine's line-mode read is not cut short by Ctrl+C: it goes on waiting for
// the line. A main thread waiting there is ended by the handler, with its
// cleanup; one that is busy elsewhere is left to its next end point.
TEST_P(AskingEvent, EndsAReadTheEventDidNotCutShortAndLeavesOtherWorkAlone) {
  auto [status, cleaned] = InChild(GetParam().code, true);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(cleaned);
  auto [busyStatus, busyCleaned] = InChild(GetParam().code, false);
  EXPECT_EQ(busyStatus, ChildGoesOn) << "the handler returned and the main thread went on";
  EXPECT_FALSE(busyCleaned);
}

INSTANTIATE_TEST_SUITE_P(Events, EndingEvent,
                         ::testing::Values(Event{"Close", CTRL_CLOSE_EVENT}, Event{"Logoff", CTRL_LOGOFF_EVENT},
                                           Event{"Shutdown", CTRL_SHUTDOWN_EVENT}),
                         [](const ::testing::TestParamInfo<Event>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Events, AskingEvent,
                         ::testing::Values(Event{"CtrlC", CTRL_C_EVENT}, Event{"CtrlBreak", CTRL_BREAK_EVENT}),
                         [](const ::testing::TestParamInfo<Event>& info) { return std::string(info.param.name); });

TEST_F(ControlHandler, OtherEventsAreLeftToTheNextHandler) {
  EXPECT_FALSE(ProcessControlEventForTest(0x7F));
  EXPECT_FALSE(ProcessEndAsked());
}

}  // namespace
