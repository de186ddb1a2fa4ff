// The D2XX backend against the virtual ftd2xx.dll beside this program, made
// less kind than usual: two converters (--port picks the one asked for), a
// driver that refuses a latency timer below 2 ms (with any status), failed
// opens told apart (none there, one held by another program, no such
// number), a converter pulled out, after which every call says the link is
// lost and the library is asked no more, set-up calls whose refusals stay
// refusals, flow control turned off at every open, and a library that
// brings user32 with it, whose logoff and shutdown a hidden window takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/link_trace.h"
#include "platform/process.h"
#include "platform/usb_ports.h"
#include "platform/usbserial.h"
#include "platform/windows/process_events.h"
#include "platform/windows/usb_d2xx.h"
// This target links no test support library: these headers stand alone.
#include "../support/self_child.h"
#include "own_end_of_run.h"

namespace {

constexpr char Record[] = "virtual-d2xx.log";

std::string Recorded() {
  std::ifstream in(Record, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Set(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }

class D2xxBackend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The virtual network and the record go to a folder of the test's own.
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::string path = std::string(folder) + "netsetup-d2xx-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path.c_str(), nullptr);
    SetCurrentDirectoryA(path.c_str());
  }
  void SetUp() override {
    for (const char* name : {"VIRTUAL_D2XX_CONVERTERS", "VIRTUAL_D2XX_HELD", "VIRTUAL_D2XX_LATENCY_MIN",
                             "VIRTUAL_D2XX_LATENCY_STATUS", "VIRTUAL_D2XX_UNPLUG_AFTER", "VIRTUAL_D2XX_UNPLUG_STATUS",
                             "VIRTUAL_D2XX_CTS_LOW_MS"})
      Set(name, nullptr);
    UsbUsePort("0");
    DeleteFileA(Record);
  }
  void TearDown() override {
    if (open_) UsbClose(handle_);
    open_ = false;
  }
  uint32_t Open() {
    uint32_t status = UsbOpen(0, &handle_);
    open_ = status == UsbOk;
    return status;
  }

  int handle_ = -1;
  bool open_ = false;
};

// The wait for CTS sleeps on the library's modem-status event: the hub holds
// CTS low for 300 ms from the open, and one wait with a bound of 5 s comes
// back with CTS up, woken by the event, not by its bound. The processor it
// took is printed, a measurement beside the check.
uint64_t ProcessorNs() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ns = [](FILETIME t) { return ((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 100; };
  return ns(kernel) + ns(user);
}

TEST_F(D2xxBackend, TheWaitForCtsWakesOnTheModemStatusEvent) {
  Set("VIRTUAL_D2XX_CTS_LOW_MS", "300");
  ASSERT_EQ(Open(), UsbOk);
  uint32_t status = 0;
  ASSERT_EQ(UsbGetModemStatus(handle_, &status), UsbOk);
  EXPECT_EQ(status & ModemStatusCts, 0u) << "CTS held low";
  const ULONGLONG start = GetTickCount64();
  const uint64_t cpu = ProcessorNs();
  // A wait may also end early on the asked end's event; the loop stands in
  // for the link's.
  do {
    ASSERT_EQ(UsbWaitCts(handle_, &status, 5000000000ull), UsbOk);
  } while (!(status & ModemStatusCts) && GetTickCount64() - start < 5000);
  const ULONGLONG waited = GetTickCount64() - start;
  EXPECT_NE(status & ModemStatusCts, 0u);
  EXPECT_LT(waited, 5000u) << "woken by the modem-status event, not by the bound";
  std::printf("[ cts wait ] %llu ms, %.1f %% of a core\n", (unsigned long long)waited,
              waited ? double(ProcessorNs() - cpu) / 1e6 / double(waited) * 100 : 0.0);
}

// Each open also turns flow control off (mode 0): a chip left in RTS/CTS
// handshaking would drive RTS itself.
TEST_F(D2xxBackend, PortOpensTheConverterOfThatNumberWithFlowControlOff) {
  Set("VIRTUAL_D2XX_CONVERTERS", "2");
  UsbUsePort("1");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(Recorded(), "open 1\nflow 0\n");
  UsbClose(handle_);
  UsbUsePort("0");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(Recorded(), "open 1\nflow 0\nopen 0\nflow 0\n");
}

// Whatever status the driver refuses 1 ms with (FT_IO_ERROR too, which a
// later call would read as a converter gone), the 2 ms retry runs.
TEST_F(D2xxBackend, ALatencyOf1MsRefusedFallsBackTo2) {
  for (const char* status : {"6", "4", "1", "2", "3"}) {
    SCOPED_TRACE(std::string("refused with status ") + status);
    DeleteFileA(Record);
    Set("VIRTUAL_D2XX_LATENCY_MIN", "2");
    Set("VIRTUAL_D2XX_LATENCY_STATUS", status);
    ASSERT_EQ(Open(), UsbOk);
    EXPECT_EQ(UsbSetLatencyTimer(handle_, 1), UsbOk);
    EXPECT_EQ(UsbSetRts(handle_), UsbOk) << "the link goes on";
    EXPECT_EQ(Recorded(), "open 0\nflow 0\nlatency 2\n");
    UsbClose(handle_);
    open_ = false;
  }
  Set("VIRTUAL_D2XX_LATENCY_STATUS", nullptr);
  // A driver that takes neither: the user is told how to set it by hand.
  Set("VIRTUAL_D2XX_LATENCY_MIN", "3");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_NE(UsbSetLatencyTimer(handle_, 1), UsbOk);
  EXPECT_NE(Advice().find("could not set the converter's latency timer"), std::string::npos) << Advice();
}

struct FailedOpen {
  const char* name;
  const char* converters;
  const char* held;
  const char* port;
  const char* said;
};
void PrintTo(const FailedOpen& f, std::ostream* os) { *os << f.name; }

class FailedOpens : public D2xxBackend, public ::testing::WithParamInterface<FailedOpen> {};

TEST_P(FailedOpens, SayWhy) {
  const FailedOpen& f = GetParam();
  Set("VIRTUAL_D2XX_CONVERTERS", f.converters);
  Set("VIRTUAL_D2XX_HELD", f.held);
  UsbUsePort(f.port);
  EXPECT_NE(Open(), UsbOk);
  EXPECT_NE(Advice().find(f.said), std::string::npos) << Advice();
}

INSTANTIATE_TEST_SUITE_P(
    Each, FailedOpens,
    ::testing::Values(FailedOpen{"NoConverter", "0", nullptr, "0", "lists no FT232 converter. Is it plugged in?"},
                      FailedOpen{"HeldByAnotherProgram", "1", "0", "0",
                                 "FT232 converter number 0 is in use by another program"},
                      FailedOpen{"NoSuchNumber", "2", nullptr, "3", "lists no converter number 3"}),
    [](const ::testing::TestParamInfo<FailedOpen>& info) { return std::string(info.param.name); });

// Every call the link makes, as the first to meet the pulled-out converter.
struct Call {
  const char* name;
  uint32_t (*run)(int handle);
};
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

uint32_t ModemStatus(int h) {
  uint32_t status = 0xFFFF;
  uint32_t result = UsbGetModemStatus(h, &status);
  return result == UsbLinkLost && status != 0 ? 0xBAD : result;
}
uint32_t QueueStatus(int h) {
  uint32_t rx = 1, tx = 1, events = 1;
  uint32_t result = UsbGetStatus(h, &rx, &tx, &events);
  return result == UsbLinkLost && rx != 0 ? 0xBAD : result;
}
uint32_t Read(int h) {
  uint8_t b[4];
  uint32_t got = 0;
  return UsbRead(h, b, 4, &got);
}
uint32_t Write(int h) {
  uint8_t b[2] = {0x11, 0x15};
  uint32_t written = 0;
  return UsbWrite(h, b, 2, &written);
}

// The calls that tell a converter gone, and the set-up calls, which refuse.
const Call Calls[] = {
    {"GetModemStatus", ModemStatus},
    {"GetStatus", QueueStatus},
    {"Read", Read},
    {"Write", Write},
    {"SetRts", [](int h) { return UsbSetRts(h); }},
    {"ClrRts", [](int h) { return UsbClrRts(h); }},
    {"Purge", [](int h) { return UsbPurge(h, PurgeReceive | PurgeTransmit); }},
};
const Call SetUpCalls[] = {
    {"SetBaudRate", [](int h) { return UsbSetBaudRate(h, 250000); }},
    {"SetDataCharacteristics", [](int h) { return UsbSetDataCharacteristics(h, 8, 0, 0); }},
    {"SetLatencyTimer", [](int h) { return UsbSetLatencyTimer(h, 1); }},
};

class Unplugged : public D2xxBackend, public ::testing::WithParamInterface<Call> {};

// The statuses the driver gives for a converter that is gone.
TEST_P(Unplugged, EveryCallFromTheFirstFailureOnSaysTheLinkIsLost) {
  for (const char* status : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("status ") + status);
    DeleteFileA(Record);
    Set("VIRTUAL_D2XX_UNPLUG_AFTER", "1");  // after the open's flow control
    Set("VIRTUAL_D2XX_UNPLUG_STATUS", status);
    ASSERT_EQ(Open(), UsbOk);
    EXPECT_EQ(GetParam().run(handle_), UsbLinkLost) << "the first call";
    for (const Call& call : Calls) EXPECT_EQ(call.run(handle_), UsbLinkLost) << call.name;
    for (const Call& call : SetUpCalls) EXPECT_EQ(call.run(handle_), UsbLinkLost) << call.name;
    EXPECT_EQ(UsbClose(handle_), UsbLinkLost);
    open_ = false;
    // One call met the unplugged converter; the rest never reached the library.
    EXPECT_EQ(Recorded(), "open 0\nflow 0\ncall after unplug\n");
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, Unplugged, ::testing::ValuesIn(Calls),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

class SetUpRefused : public D2xxBackend, public ::testing::WithParamInterface<Call> {};

// A set-up call that meets a failing converter reports a refusal, never a
// lost link; the next call of the link asks the library and tells.
TEST_P(SetUpRefused, IsARefusalAndTheNextCallTellsALostConverter) {
  for (const char* status : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("status ") + status);
    DeleteFileA(Record);
    Set("VIRTUAL_D2XX_UNPLUG_AFTER", "1");
    Set("VIRTUAL_D2XX_UNPLUG_STATUS", status);
    ASSERT_EQ(Open(), UsbOk);
    const uint32_t refused = GetParam().run(handle_);
    EXPECT_NE(refused, UsbOk);
    EXPECT_NE(refused, UsbLinkLost);
    EXPECT_EQ(QueueStatus(handle_), UsbLinkLost);
    EXPECT_EQ(UsbClose(handle_), UsbLinkLost);
    open_ = false;
    const std::string recorded = Recorded();
    EXPECT_EQ(recorded.substr(0, 14), "open 0\nflow 0\n") << recorded;
    EXPECT_EQ(recorded.substr(recorded.size() - 18), "call after unplug\n") << "GetStatus asked the library";
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, SetUpRefused, ::testing::ValuesIn(SetUpCalls),
                         [](const ::testing::TestParamInfo<Call>& info) { return std::string(info.param.name); });

// A flow control the driver will not turn off is not a failed open: the
// user is told, and the link goes on.
TEST_F(D2xxBackend, FlowControlRefusedAtOpenIsSaidAndTheOpenStands) {
  Set("VIRTUAL_D2XX_UNPLUG_AFTER", "0");
  Set("VIRTUAL_D2XX_UNPLUG_STATUS", "4");
  EXPECT_EQ(Open(), UsbOk);
  EXPECT_NE(Advice().find("flow control"), std::string::npos) << Advice();
}

// A status that says nothing of the converter being gone is passed on as it
// is, and the next call goes to the library again.
TEST_F(D2xxBackend, OtherFailuresAreNotALostLink) {
  Set("VIRTUAL_D2XX_UNPLUG_AFTER", "1");
  Set("VIRTUAL_D2XX_UNPLUG_STATUS", "6");
  ASSERT_EQ(Open(), UsbOk);
  EXPECT_EQ(UsbSetRts(handle_), 6u);
  EXPECT_EQ(UsbClrRts(handle_), 6u);
  EXPECT_EQ(Recorded(), "open 0\nflow 0\ncall after unplug\ncall after unplug\n");
}

// user32 in the process, brought by the library: a hidden top-level window
// on a thread of its own takes the session's end. The library is loaded
// once a process, so each case runs in a child started with the setting.
constexpr char User32Variable[] = "VIRTUAL_D2XX_LOAD_USER32";
constexpr char ChildVariable[] = "NETSETUP_D2XX_SESSION_CHILD";
constexpr char CleanupMark[] = "d2xx-session-cleanup.mark";
constexpr DWORD ChildWentOn = 7;
constexpr DWORD ChildHadNoWindow = 5;

// Wine without a display makes no windows at all; Windows always does.
bool CanMakeWindows() {
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  char display[64];
  return !wine || GetEnvironmentVariableA("DISPLAY", display, sizeof display) != 0;
}

void MarkCleanup() {
  HANDLE h = CreateFileA(CleanupMark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(h);
}

template <typename F>
F User32Function(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)));
}

TEST(D2xxSessionChild, TheSessionsEndEndsTheProgram) {
  char value[8];
  if (GetEnvironmentVariableA(ChildVariable, value, sizeof value) == 0) GTEST_SKIP() << "runs as the child only";
  InstallSignalHandlers(MarkCleanup);
  ProcessResetEndForTest(3000, 0);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  const bool withUser32 = GetEnvironmentVariableA(User32Variable, value, sizeof value) != 0;
  ASSERT_EQ(D2xxUser32Loaded(), withUser32);
  EXPECT_NE(std::string(D2xxLoadNote()).find(withUser32 ? "user32 loaded with it" : "user32 not loaded"),
            std::string::npos)
      << D2xxLoadNote();
  if (!withUser32) {
    EXPECT_FALSE(D2xxSessionEndWatched());
    EXPECT_EQ(ProcessSessionWindowForTest(), nullptr);
    if (!::testing::Test::HasFailure()) ExitProcess(ChildWentOn);
    return;
  }
  // Where no window can be made the program goes on all the same.
  if (!D2xxSessionEndWatched()) ExitProcess(ChildHadNoWindow);
  HWND window = ProcessSessionWindowForTest();
  ASSERT_NE(window, nullptr);
  auto isVisible = User32Function<decltype(&IsWindowVisible)>("IsWindowVisible");
  auto getParent = User32Function<decltype(&GetAncestor)>("GetAncestor");
  auto send = User32Function<decltype(&SendMessageA)>("SendMessageA");
  ASSERT_TRUE(isVisible && getParent && send);
  EXPECT_FALSE(isVisible(window));
  // Top-level: its parent is the desktop, which a message-only window's is not.
  auto desktop = User32Function<decltype(&GetDesktopWindow)>("GetDesktopWindow");
  ASSERT_TRUE(desktop);
  EXPECT_EQ(getParent(window, GA_PARENT), desktop());
  EXPECT_EQ(send(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "the session may end";
  EXPECT_FALSE(ProcessEndAsked()) << "asking is not ending";
  if (::testing::Test::HasFailure()) return;
  // WM_ENDSESSION comes as the session ends; the main thread, busy, ends at
  // its next end point, and the window's thread waits for it.
  std::thread session([&] { send(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); });
  session.detach();
  while (!ProcessEndAsked()) Sleep(1);
  ProcessEndPoint();
  ExitProcess(ChildWentOn);
}

TEST(D2xxSession, AHiddenWindowTakesTheSessionsEndWhereTheLibraryBroughtUser32) {
  const bool windows = CanMakeWindows();
  for (bool user32 : {true, false}) {
    SCOPED_TRACE(user32 ? "user32 loaded with the library" : "no user32");
    DeleteFileA(CleanupMark);
    SetEnvironmentVariableA(User32Variable, user32 ? "1" : nullptr);
    SetEnvironmentVariableA(ChildVariable, "1");
    DWORD code = 99;
    ASSERT_TRUE(testing_support::RunTestInChild("D2xxSessionChild.TheSessionsEndEndsTheProgram", &code));
    SetEnvironmentVariableA(User32Variable, nullptr);
    SetEnvironmentVariableA(ChildVariable, nullptr);
    if (user32 && !windows) {
      EXPECT_EQ(code, ChildHadNoWindow);
    } else if (user32) {
      EXPECT_EQ(code, 0u) << "ended at the main thread's end point, exit code 0";
      EXPECT_NE(GetFileAttributesA(CleanupMark), INVALID_FILE_ATTRIBUTES) << "the cleanup ran";
    } else {
      EXPECT_EQ(code, ChildWentOn);
    }
  }
  DeleteFileA(CleanupMark);
  if (!windows) GTEST_SKIP() << "Wine without a display makes no window: windows.d2xx_session runs this under xvfb-run";
}

// The trace says whether the driver library brought user32 in (which takes
// the console's logoff and shutdown events away), in a note line written when
// the library is loaded: a fresh process, since it is loaded once.
constexpr char TraceChildVariable[] = "NETSETUP_D2XX_TRACE_CHILD";
constexpr char TraceNoteFile[] = "d2xx-trace-note.log";

TEST(D2xxTraceChild, TheLoadIsNotedInTheTrace) {
  char value[8];
  if (GetEnvironmentVariableA(TraceChildVariable, value, sizeof value) == 0) GTEST_SKIP() << "runs as the child only";
  DeleteFileA(TraceNoteFile);
  const char* reason = "";
  ASSERT_TRUE(UsbTraceTo(TraceNoteFile, &reason)) << reason;
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  UsbClose(handle);
  LinkTraceFlush();
}

TEST(D2xxTrace, TheTraceNotesWhetherUser32CameWithTheLibrary) {
  for (bool user32 : {false, true}) {
    SCOPED_TRACE(user32 ? "user32 loaded with the library" : "no user32");
    SetEnvironmentVariableA(User32Variable, user32 ? "1" : nullptr);
    SetEnvironmentVariableA(TraceChildVariable, "1");
    DWORD code = 99;
    ASSERT_TRUE(testing_support::RunTestInChild("D2xxTraceChild.TheLoadIsNotedInTheTrace", &code));
    SetEnvironmentVariableA(User32Variable, nullptr);
    SetEnvironmentVariableA(TraceChildVariable, nullptr);
    EXPECT_EQ(code, 0u);
    std::ifstream in(TraceNoteFile);
    std::stringstream text;
    text << in.rdbuf();
    const std::string note = user32 ? " note ftd2xx.dll loaded; user32 loaded with it" : " note ftd2xx.dll loaded; user32 not loaded\n";
    EXPECT_NE(text.str().find(note), std::string::npos) << text.str();
  }
  DeleteFileA(TraceNoteFile);
}

}  // namespace
