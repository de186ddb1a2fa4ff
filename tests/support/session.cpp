// Session fixtures: a temporary working folder, the program's exit caught by
// a long jump back into the test, and readers for screen, files and trace.
#include "support/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "frontend/netsetup.h"
#include "hubsim/virtual_ft232.h"
#include "link/hub_sequence.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "state.h"

namespace testing_support {
namespace {

std::jmp_buf exitJump;
int exitStatus = -1;
// Kept at file scope because the console gets a pointer and a length, so the bytes stay in place
// after RunWithInput returns, until the next run replaces them.
std::string scriptedInput;

// Does not return to its caller: the status is stored first, then the jump lands in the setjmp of
// RunWithInput, which must still be on the stack.
void CatchExit(int status) {
  exitStatus = status;
  std::longjmp(exitJump, 1);
}

void RunNetsetupBody() { RunNetsetup(); }

}  // namespace

WorkFolder::WorkFolder() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char templ[] = "/tmp/netsetup-test-XXXXXX";
  char* made = mkdtemp(templ);
  path_ = made ? made : "/tmp";
  char cwd[4096];
  previous_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  if (chdir(path_.c_str()) != 0) std::perror("chdir");
}

WorkFolder::~WorkFolder() {
  if (chdir(previous_.c_str()) != 0) std::perror("chdir");
  std::string command = "rm -rf '" + path_ + "'";
  // The prefix test keeps the fallback folder /tmp, used when mkdtemp failed, from being deleted.
  if (path_.rfind("/tmp/netsetup-test-", 0) == 0 && std::system(command.c_str()) != 0) std::perror("rm");
}

void FreshProcess(int consoleWidth) {
  CloseSequenceRecord();
  ResetState();
  // CloseDataFiles closes any handle from 0 up, so a file that is not open must be negative.
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
  vft::Reset(vft::TimeMode::Virtual);
  ConsoleResetForTest(consoleWidth);
}

bool RunWithInput(const std::string& input, void (*body)()) {
  scriptedInput = input;
  ConsoleScriptInput(scriptedInput.data(), uint32_t(scriptedInput.size()));
  SetProcessExitHookForTest(CatchExit);
  // Stays -1 when body returns without exiting, so LastExitStatus does not show an earlier run's
  // status.
  exitStatus = -1;
  bool exited = false;
  if (setjmp(exitJump) == 0) {
    body();
  } else {
    // Set only after the jump has landed; a plain local changed between setjmp and longjmp would
    // have an indeterminate value here.
    exited = true;
  }
  // Both paths come through here, since exitJump is no longer valid once this function returns.
  SetProcessExitHookForTest(nullptr);
  return exited;
}

bool RunNetsetupSession(const std::string& input) {
  bool exited = RunWithInput(input, RunNetsetupBody);
  CloseDataFiles();
  return exited;
}

int LastExitStatus() { return exitStatus; }

void OpenDataFiles() {
  const char* reason = "";
  FileOpenOrCreate("config.xex", &State.Files.ConfigFile, &reason);
  FileOpenOrCreate("scenario.xex", &State.Files.ScenarioFile, &reason);
}

void CloseDataFiles() {
  CloseSequenceRecord();
  if (State.Files.ConfigFile >= 0) FileClose(State.Files.ConfigFile);
  if (State.Files.ScenarioFile >= 0) FileClose(State.Files.ScenarioFile);
  State.Files.ConfigFile = -1;
  State.Files.ScenarioFile = -1;
}

std::string ScreenCells(int column, int row, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(char(ConsoleCell(column + i, row)));
  return s;
}

std::string ScreenRow(int row) {
  std::string s = ScreenCells(0, row, ConsoleGridWidth());
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

std::string ScreenText(int rows) {
  std::string all;
  for (int r = 0; r < rows; ++r) {
    std::string line = ScreenRow(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    all += line;
    // Separates rows without a final newline; blank rows still count, so three rows with only "A"
    // in the first give "A\n\n".
    if (r + 1 < rows) all += "\n";
  }
  return all;
}

// Plain system calls: the session simulation reads and writes its world's
// files several times a session.
std::string ReadFile(const std::string& name) {
  std::string text;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[16384];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, size_t(n));
  }
  close(fd);
  return text;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // write may take only part of the bytes, so the loop goes on from where it stopped.
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += size_t(n);
  }
  close(fd);
}

bool FileExists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(uint8_t(v)));
  return s;
}

// The sum is kept modulo 256 and leaves out the length byte: payload 11 14 becomes 02 11 14 25.
std::string Frame(const std::string& payload) {
  std::string f;
  f.push_back(char(uint8_t(payload.size())));
  uint8_t sum = 0;
  for (char c : payload) sum = uint8_t(sum + uint8_t(c));
  f += payload;
  f.push_back(char(sum));
  return f;
}

std::string Hex(const std::string& bytes) {
  std::string s;
  char pair[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps a byte such as 0xff from being sign-extended and printed as ffffffff.
    std::snprintf(pair, sizeof pair, i ? " %02x" : "%02x", uint8_t(bytes[i]));
    s += pair;
  }
  return s;
}

std::vector<std::string> Events() { return vft::TraceEvents(); }

std::vector<std::string> FrameEvents() {
  std::vector<std::string> frames;
  for (const std::string& e : vft::TraceEvents())
    if (e.rfind("tx ", 0) == 0 || e.rfind("rx ", 0) == 0) frames.push_back(e);
  return frames;
}

}  // namespace testing_support
