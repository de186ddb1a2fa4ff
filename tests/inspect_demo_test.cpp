// netsetup-inspect beside netsetup-demo, both run as built: --watch draws the
// view again after each save the demo makes in another process (through a
// pipe, and on a terminal), and --trace decodes the trace of a scripted demo
// session, one of each command, and flags every frame the protocol does not
// expect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/built_tools.h"

namespace fs = std::filesystem;

namespace {

using namespace testing_support;

using Clock = std::chrono::steady_clock;
constexpr auto Bound = std::chrono::seconds(20);

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> raw;
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  return raw;
}

// Reads what is there within the time left; false once the writer is gone.
bool ReadSome(int fd, std::string* into, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  struct pollfd p = {fd, POLLIN, 0};
  if (left <= 0 || poll(&p, 1, int(left)) <= 0) return true;
  char chunk[4096];
  ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) return false;
  into->append(chunk, size_t(got));
  return true;
}

int WaitExit(pid_t child) {
  int status = 0;
  auto deadline = Clock::now() + Bound;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "process " << child << " did not end within the bound";
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// netsetup-demo started in dir with its input on a pipe that stays open until
// Finish, so it sits on its main screen; standard error is kept.
class RunningDemo {
 public:
  explicit RunningDemo(const fs::path& dir, std::vector<std::string> extra = {}) {
    int in[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(err), 0);
    child_ = fork();
    if (child_ == 0) {
      dup2(in[0], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(err[1], 2);
      close(in[1]);
      close(err[0]);
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<std::string> args = {DemoPath().string()};
      args.insert(args.end(), extra.begin(), extra.end());
      execv(args[0].c_str(), Argv(args).data());
      _exit(127);
    }
    close(in[0]);
    close(err[1]);
    in_ = in[1];
    err_ = err[0];
  }
  ~RunningDemo() {
    if (in_ >= 0) Finish("0\n");
  }
  // Waits until standard error holds the text, or the program has ended.
  const std::string& ErrorOutput(const std::string& wanted) {
    auto deadline = Clock::now() + Bound;
    while (err_ >= 0 && errText_.find(wanted) == std::string::npos && Clock::now() < deadline)
      if (!ReadSome(err_, &errText_, deadline)) break;
    return errText_;
  }
  int Finish(const std::string& input) {
    if (write(in_, input.data(), input.size()) != ssize_t(input.size())) ADD_FAILURE() << "input not written";
    close(in_);
    in_ = -1;
    int status = WaitExit(child_);
    while (ReadSome(err_, &errText_, Clock::now() + std::chrono::milliseconds(100))) {
    }
    close(err_);
    err_ = -1;
    return status;
  }
  const std::string& Err() const { return errText_; }

 private:
  pid_t child_ = -1;
  int in_ = -1, err_ = -1;
  std::string errText_;
};

// netsetup-demo run in dir with the input lines piped in, as scripts do; a
// last "0" on the main screen ends it.
void RunDemo(const fs::path& dir, const std::string& lines) {
  EXPECT_EQ(RunningDemo(dir).Finish(lines + "0\n"), 0) << "netsetup-demo";
}

// The inputs of the demo's dialogs, as a person types them, each from the
// main screen back to it. The devices answer in DeviceType order.
const std::string AddHallDoorBoiler = "2\n1\ny\nHall\n2\n1\ny\nDoor\n2\n1\ny\nBoiler\n";
// Edit device 1 (Hall): slot screen, button 1, device 2 (Boiler), enable
// socket 3, back, save; then leave the selection.
const std::string AimHallAtBoiler = "4\n1\n3\n1\n2\n2\n0\n0\n0\n";
// Scenario Morning with one step: Boiler, enable socket 3; saved.
const std::string MakeMorning = "5\n1\nMorning\n1\n2\n4\n2\n0\n";
const std::string SetTheClock = "6\n";
const std::string DeleteBoiler = "3\n3\n";

// Nothing the tool writes reaches the terminal as a control but those it
// means: line ends, and on a terminal its own CSI sequences. Names come as
// the screens show them, code page 437 in UTF-8, so the rest is whole UTF-8
// without a C0, DEL or C1 character.
void ExpectNoControlBytes(const std::string& text) {
  std::string plain = std::regex_replace(text, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
  for (size_t i = 0; i < plain.size();) {
    uint8_t c = uint8_t(plain[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    ASSERT_TRUE(length > 0 && i + length <= plain.size()) << "not UTF-8 at " << i;
    uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      ASSERT_EQ(uint8_t(plain[i + k]) & 0xC0, 0x80) << "not UTF-8 at " << i;
      cp = cp << 6 | (uint8_t(plain[i + k]) & 0x3F);
    }
    ASSERT_TRUE(cp == '\n' || cp == '\r' || (cp >= 0x20 && cp != 0x7F && (cp < 0x80 || cp > 0x9F)))
        << "control U+" << std::hex << cp << " at " << std::dec << i;
    i += length;
  }
}

// The columns a row takes: one a character.
size_t Columns(const std::string& row) {
  size_t count = 0;
  for (unsigned char c : row) count += (c & 0xC0) != 0x80;
  return count;
}

// --watch on a terminal of rows by columns; the child, or -1 where no
// terminal could be made. master is the terminal's other end.
pid_t WatchOnATerminal(const fs::path& dir, unsigned short rows, unsigned short columns, int* master) {
  struct winsize size = {};
  size.ws_row = rows;
  size.ws_col = columns;
  pid_t child = forkpty(master, nullptr, nullptr, &size);
  if (child == 0) {
    std::vector<std::string> args = {ToolPath().string(), "--watch", dir.string()};
    execv(args[0].c_str(), Argv(args).data());
    _exit(127);
  }
  return child;
}

// Types the keys that end the view; its exit status, once all it wrote to
// the terminal is in out.
int EndWatch(pid_t child, int master, const char* keys, std::string* out) {
  EXPECT_EQ(write(master, keys, std::strlen(keys)), ssize_t(std::strlen(keys)));
  int status = WaitExit(child);
  while (ReadSome(master, out, Clock::now() + std::chrono::milliseconds(200))) {
  }
  close(master);
  return status;
}

// --watch with its output on a pipe: each new view printed whole, a heading
// line first and a blank line last.
class Watcher {
 public:
  explicit Watcher(const fs::path& dir) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    child_ = fork();
    if (child_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<std::string> args = {ToolPath().string(), "--watch", dir.string()};
      execv(args[0].c_str(), Argv(args).data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~Watcher() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    close(fd_);
  }
  // Waits for a view that holds every one of the texts; gives that view.
  std::string WaitForView(const std::vector<std::string>& texts) {
    auto deadline = Clock::now() + Bound;
    for (;;) {
      std::vector<std::string> views = Views();
      for (size_t v = seen_; v < views.size(); ++v) {
        bool all = true;
        for (const std::string& t : texts) all = all && views[v].find(t) != std::string::npos;
        if (all) {
          seen_ = v + 1;
          return views[v];
        }
      }
      if (Clock::now() > deadline || !ReadSome(fd_, &out_, deadline)) break;
    }
    ADD_FAILURE() << "no view shows " << texts.front() << "\n---- output ----\n" << out_;
    return "";
  }
  std::vector<std::string> Views() const {
    std::vector<std::string> views;
    for (size_t at = 0, end; (end = out_.find("\n\n", at)) != std::string::npos; at = end + 2)
      views.push_back(out_.substr(at, end - at + 1));
    return views;
  }
  int Stop(int signal) {
    kill(child_, signal);
    int status = WaitExit(child_);
    child_ = -1;
    while (ReadSome(fd_, &out_, Clock::now() + std::chrono::milliseconds(200))) {
    }
    return status;
  }
  const std::string& Output() const { return out_; }

 private:
  pid_t child_ = -1;
  int fd_ = -1;
  std::string out_;
  size_t seen_ = 0;
};

TEST(InspectWatch, RedrawsAfterEachSaveTheDemoMakesInAnotherProcess) {
  TempDir dir;
  Watcher watch(dir.Path());
  watch.WaitForView({"config.xex: absent", "scenario.xex: absent", "check: no findings"});

  RunDemo(dir.Path(), AddHallDoorBoiler);
  // Waited for in sync: a view drawn while Boiler's registration is still
  // under way shows its mark instead.
  std::string added = watch.WaitForView({"config.xex: 3 devices", "Boiler (03 31): RemoteSocket & termosensor, in sync"});
  // Compact: the temperature on the device's line (two 00 bytes, blank as
  // on the screen), buttons that do the same on one line.
  EXPECT_NE(added.find("\n  Hall (01 11): ControlBlock & Interface, in sync, temperature    (00 00)\n"
                       "      buttons 1-5 -> no device, status 0\n"
                       "      UpLimit 0 -> no device\n"),
            std::string::npos)
      << added;
  EXPECT_NE(added.find("\n  Door (02 21): ControlBlock, in sync\n"), std::string::npos) << added;
  EXPECT_NE(added.find("\n  Boiler (03 31): RemoteSocket & termosensor, in sync\n"), std::string::npos) << added;

  // The editor's save: SaveRecord marks the record pending, the push sends
  // it and marks it in sync again.
  RunDemo(dir.Path(), AimHallAtBoiler + MakeMorning);
  std::string saved = watch.WaitForView(
      {"button 1 -> Boiler (03 31): enable socket 3, status 0", "Morning", "Hall (01 11): ControlBlock & Interface, in sync"});
  EXPECT_NE(saved.find("\n  Hall (01 11): ControlBlock & Interface, in sync, temperature "), std::string::npos) << saved;
  EXPECT_NE(saved.find("\n      button 1 -> Boiler (03 31): enable socket 3, status 0\n"
                       "      buttons 2-5 -> no device, status 0\n"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("\n  scenario 1 Morning, 1 step\n      1. Boiler (03 31): enable socket 3\n"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find("scenario.xex: 1 scenario, nothing pending\n"), std::string::npos) << saved;

  // Boiler deleted: both references to it now lead nowhere.
  RunDemo(dir.Path(), DeleteBoiler);
  std::string deleted = watch.WaitForView({"config.xex: 2 devices"});
  EXPECT_NE(deleted.find("button 1 -> 03 31 (no record): enable socket 3"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("      1. 03 31 (no record): enable socket 3\n"), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("warning: config.xex offset 11 [missing-device]: "), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("warning: scenario.xex offset 11 [missing-device]: "), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("check: 0 damage, 2 warnings\n"), std::string::npos) << deleted;

  EXPECT_EQ(watch.Stop(SIGTERM), 0);
  // A view is printed only when it differs from the one before it.
  std::vector<std::string> views = watch.Views();
  for (size_t v = 1; v < views.size(); ++v)
    EXPECT_NE(views[v].substr(views[v].find('\n')), views[v - 1].substr(views[v - 1].find('\n'))) << "view " << v;
  for (const std::string& view : views) EXPECT_EQ(view.rfind("netsetup-inspect --watch ", 0), 0u) << view;
  ExpectNoControlBytes(watch.Output());
}

// On a terminal the view takes the alternate screen, draws each view in one
// write from the top left, escapes every byte of the files, and Ctrl+C gives
// the terminal back with exit status 0.
TEST(InspectWatch, OnATerminalEachViewIsOneWriteAndCtrlCEndsIt) {
  TempDir dir;
  for (const char* name : {"config.xex", "scenario.xex"}) fs::copy_file(FixtureDir("hostile") / name, dir.Path() / name);
  int master = -1;
  pid_t child = WatchOnATerminal(dir.Path(), 12, 60, &master);
  ASSERT_GE(child, 0);
  std::string out;
  auto deadline = Clock::now() + Bound;
  while (out.find("\x1b[J") == std::string::npos && Clock::now() < deadline && ReadSome(master, &out, deadline)) {
  }
  ASSERT_EQ(out.rfind("\x1b[?1049h\x1b[?25l\x1b[H", 0), 0u) << out;
  // The hostile name as the screens show it (code page 437: no byte of it
  // reaches the terminal as a control); no line reaches the last column, and
  // the view stays within the 12 rows.
  EXPECT_NE(out.find("\u2190[2J\u00A2\"\\\u2022 (01 44): RemoteSocket"), std::string::npos) << out;
  std::string view = out.substr(out.find("\x1b[H") + 3);
  view = view.substr(0, view.find("\x1b[J"));
  // The terminal adds its own CR to each LF; the rows are what lies between.
  view.erase(std::remove(view.begin(), view.end(), '\r'), view.end());
  std::vector<std::string> rows;
  for (size_t at = 0, end; at <= view.size(); at = end + 1) {
    end = view.find('\n', at);
    if (end == std::string::npos) end = view.size();
    rows.push_back(view.substr(at, end - at));
  }
  EXPECT_LE(rows.size(), 12u);
  for (const std::string& row : rows)
    EXPECT_LE(Columns(std::regex_replace(row, std::regex("\x1b\\[[0-9;]*[A-Za-z]"), "")), 59u) << row;

  // A file replaced by rename redraws, as one the demo writes in place does;
  // Ctrl+C goes to the program as the terminal's SIGINT.
  std::ofstream(dir.Path() / "scenario.new", std::ios::binary) << std::string(1, '\1');
  fs::rename(dir.Path() / "scenario.new", dir.Path() / "scenario.xex");
  size_t before = out.size();
  while (out.find("scenario.xex: 0 scenarios, pending", before) == std::string::npos && Clock::now() < deadline &&
         ReadSome(master, &out, deadline)) {
  }
  EXPECT_NE(out.find("scenario.xex: 0 scenarios, pending", before), std::string::npos) << out.substr(before);
  EXPECT_EQ(EndWatch(child, master, "\x03", &out), 0);
  EXPECT_NE(out.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
  ExpectNoControlBytes(out);
}

// What the tool writes on standard output with these arguments.
std::string ToolOutput(const std::vector<std::string>& arguments) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<std::string> args = {ToolPath().string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    execv(args[0].c_str(), Argv(args).data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  auto deadline = Clock::now() + Bound;
  while (Clock::now() < deadline && ReadSome(out[0], &text, deadline)) {
  }
  close(out[0]);
  WaitExit(child);
  return text;
}

// A name is shown one way in every view, as netsetup's screens show it:
// code page 437, so 0x81 is u with diaeresis, never \x81.
TEST(InspectNames, EveryViewShowsANameAsTheScreensDo) {
  TempDir dir;
  const std::string name = "K\x81" "che-Wo";
  std::ofstream(dir.Path() / "config.xex", std::ios::binary)
      << std::string("\x01\x44", 2) + name + std::string("\x05\x00", 2);
  std::ofstream(dir.Path() / "scenario.xex", std::ios::binary)
      << std::string("\x00\x01\x01", 3) + name + std::string("\x01\x44\x11\x20\xFE", 5);
  const std::string shown = "K\u00FCche-Wo";
  struct View {
    const char* what;
    std::string text;
    std::string name;  // the name as the view writes it
  };
  Watcher watch(dir.Path());
  const std::vector<View> views = {
      {"--watch", watch.WaitForView({"config.xex: 1 device"}), shown},
      {"the plain listing", ToolOutput({dir.Str()}), "\"" + shown + "\" (4B 81 63 68 65 2D 57 6F)"},
      // JSON writes it in ASCII, and a JSON reader reads it back as the same text.
      {"--json", ToolOutput({"--json", dir.Str()}), "\"name\": \"K\\u00fcche-Wo\""},
      {"--dot", ToolOutput({"--dot", dir.Str()}), "<B>" + shown + "</B>"},
      {"--textconv", ToolOutput({"--textconv", (dir.Path() / "config.xex").string()}), "name \"" + shown + "\""},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.what);
    EXPECT_NE(v.text.find(v.name), std::string::npos) << v.text;
    EXPECT_EQ(v.text.find("\\x81"), std::string::npos) << v.text;
    EXPECT_EQ(v.text.find("\\u0081"), std::string::npos) << v.text;
  }
  // The watch view names the device and the scenario's step the same way.
  EXPECT_NE(views[0].text.find("  " + shown + " (01 44): RemoteSocket"), std::string::npos) << views[0].text;
  EXPECT_NE(views[0].text.find("1. " + shown + " (01 44): enable socket 1"), std::string::npos) << views[0].text;
}

// --- The trace ---------------------------------------------------------------

struct TraceRun {
  int Status = -1;
  std::vector<std::string> Lines;
  std::string Out;
};

TraceRun RunTrace(const fs::path& file) {
  TraceRun run;
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<std::string> args = {ToolPath().string(), "--trace", file.string()};
    execv(args[0].c_str(), Argv(args).data());
    _exit(127);
  }
  close(out[1]);
  auto deadline = Clock::now() + Bound;
  while (Clock::now() < deadline && ReadSome(out[0], &run.Out, deadline)) {
  }
  close(out[0]);
  run.Status = WaitExit(child);
  for (size_t at = 0, end; (end = run.Out.find('\n', at)) != std::string::npos; at = end + 1)
    run.Lines.push_back(run.Out.substr(at, end - at));
  return run;
}

// An entry without its trace line number and time, the numbers of the lines
// it refers to as "#", and the PC's clock as <clock>.
std::string Normal(const std::string& line) {
  std::string text = std::regex_replace(line, std::regex("^ *[0-9]+  [0-9]+\\.[0-9]{6}  "), "");
  text = std::regex_replace(text, std::regex("line [0-9]+"), "line #");
  return std::regex_replace(text, std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}, day of week [0-6], "
                                             "eighth byte 0x[0-9A-F]{2}"),
                            "<clock>");
}

// Where the block of lines stands in the normalised output; npos if nowhere.
size_t FindBlock(const std::vector<std::string>& normal, const std::vector<std::string>& block) {
  for (size_t i = 0; i + block.size() <= normal.size(); ++i) {
    size_t k = 0;
    while (k < block.size() && normal[i + k] == block[k]) ++k;
    if (k == block.size()) return i;
  }
  return std::string::npos;
}

TEST(InspectTrace, DecodesEachCommandOfAScriptedDemoSession) {
  TempDir dir;
  RunDemo(dir.Path(), AddHallDoorBoiler + AimHallAtBoiler + MakeMorning + SetTheClock + DeleteBoiler);
  TraceRun run = RunTrace(dir.Path() / "virtualhub.log");
  EXPECT_EQ(run.Status, 0) << run.Out;
  std::vector<std::string> normal;
  for (const std::string& line : run.Lines) normal.push_back(Normal(line));

  const std::string B = "        ";  // the indent of a frame's fields
  const std::vector<std::vector<std::string>> blocks = {
      {"tx  ReadClock: the hub's clock is asked for", "rx  reply to line # (ReadClock): <clock>"},
      {"tx  GetRoster: the Roster is asked for", "rx  reply to line # (GetRoster): no device"},
      {"tx  RelayNext: the hub relays the next frame over the radio", "tx  Discover to 88 00 (DiscoveryAddress)",
       "tx  FetchReply: asks for the answer to line # (Discover)",
       "rx  reply to line # (FetchReply for Discover at line #): a new device at 88 31, DeviceType 3 (RemoteSocket & "
       "termosensor)"},
      {"tx  RelayNext: the hub relays the next frame over the radio",
       "tx  AssignId to 88 31: DeviceId 03 31, RemoteSocket & termosensor, name Boiler",
       B + "settings (no editor) 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "tx  RelayNext: the hub relays the next frame over the radio", "tx  ReadSettings to Boiler (03 31)"},
      {"tx  RosterAdd: the DeviceId follows", "tx  DeviceId for RosterAdd: Boiler (03 31)"},
      {"tx  ReadSettings to Hall (01 11)", "tx  FetchReply: asks for the answer to line # (ReadSettings)",
       "rx  reply to line # (FetchReply for ReadSettings at line #): settings of Hall (01 11): ControlBlock & "
       "Interface, name Hall",
       B + "button 1 -> no device, status 0"},
      {"tx  GetRoster: the Roster is asked for",
       "rx  reply to line # (GetRoster): 3 devices: Hall (01 11), Door (02 21), Boiler (03 31)",
       "tx  RelayNext: the hub relays the next frame over the radio",
       "tx  WriteSettings to Hall (01 11): ControlBlock & Interface, name Hall",
       B + "button 1 -> Boiler (03 31): enable socket 3, status 0", B + "button 2 -> no device, status 0"},
      {B + "temperature 21 (32 31)"},
      {"tx  LoadScenarios: the scenario data follows", "tx  scenario data for LoadScenarios, piece 1: 15 bytes",
       "tx  end of the scenario data (00): 15 bytes, 1 scenario", B + "scenario 1 Morning, 1 step",
       B + "    1. Boiler (03 31): enable socket 3"},
      {"tx  SetClock: the ClockImage follows", "tx  ClockImage for SetClock: <clock>",
       "tx  ReadClock: the hub's clock is asked for", "rx  reply to line # (ReadClock): <clock>"},
      {"tx  RelayNext: the hub relays the next frame over the radio", "tx  Forget to Boiler (03 31)",
       "tx  RosterRemove: the DeviceId follows", "tx  DeviceId for RosterRemove: Boiler (03 31)",
       "tx  GetRoster: the Roster is asked for", "rx  reply to line # (GetRoster): 2 devices: Hall (01 11), Door (02 21)"},
  };
  for (const auto& block : blocks) EXPECT_NE(FindBlock(normal, block), std::string::npos) << block.front() << "\n" << run.Out;
  ASSERT_FALSE(run.Lines.empty());
  EXPECT_TRUE(std::regex_match(run.Lines.back(), std::regex("trace: [0-9]+ frames, [0-9]+ settle delays, nothing flagged")))
      << run.Lines.back();

  // Each reply names the request right before it, and every tx and rx line
  // of the trace has its entry.
  std::vector<std::string> trace;
  std::istringstream log(Slurp(dir.Path() / "virtualhub.log"));
  for (std::string line; std::getline(log, line);) trace.push_back(line);
  size_t frames = 0;
  for (const std::string& t : trace) frames += t.find(" tx ") != std::string::npos || t.find(" rx ") != std::string::npos;
  size_t entries = 0;
  std::string lastRequest;
  for (const std::string& line : run.Lines) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("^ *([0-9]+)  [0-9.]+  (tx|rx)  "))) continue;
    ++entries;
    unsigned at = std::stoul(m[1]);
    ASSERT_LE(at, trace.size());
    EXPECT_NE(trace[at - 1].find(std::string(" ") + m[2].str() + " "), std::string::npos) << line;
    if (m[2] == "tx" && std::regex_search(line, std::regex("  (ReadClock|GetRoster|FetchReply)"))) lastRequest = m[1];
    if (std::regex_search(line, m, std::regex("rx  reply to line ([0-9]+) "))) {
      EXPECT_EQ(m[1].str(), lastRequest) << line;
    }
  }
  EXPECT_EQ(entries, frames);
}

TEST(InspectTrace, FlagsEveryFrameAndSequenceTheProtocolDoesNotExpect) {
  struct Case {
    const char* what;
    std::vector<const char*> trace;
    const char* flag;  // a line the output must hold
  };
  const std::vector<Case> cases = {
      {"bad checksum", {"0.1 tx 02 11 12 24"}, "        ! bad checksum: the payload sums to 0x23, the checksum byte is 0x24"},
      {"bad length", {"0.1 tx 02 11 14 25", "0.2 rx 05 02 01 11 14"},
       "        ! bad length: the length byte says 5, the frame holds 3 payload bytes: 05 02 01 11 14"},
      {"a data frame without its command", {"0.1 tx 02 01 11 12"},
       "        ! not a LocalCommand, and no command announced this frame"},
      {"a reply nobody asked for", {"0.1 rx 02 01 00 01"}, "        ! no request awaits a reply here"},
      {"a second reply to one request",
       {"0.1 tx 02 11 12 23", "0.2 rx 09 01 00 00 00 00 01 01 00 00 03", "0.3 rx 09 01 00 00 00 00 01 01 00 00 03"},
       "        ! no request awaits a reply here"},
      {"a request left without its reply", {"0.1 tx 02 11 12 23", "0.2 tx 02 11 14 25"},
       "        ! line 1 (ReadClock) got no reply"},
      {"SetClock without its ClockImage", {"0.1 tx 02 11 13 24", "0.2 tx 02 11 14 25"},
       "        ! SetClock left by line 1 unfinished: this is no 8-byte ClockImage"},
      {"LoadScenarios without its closing frame",
       {"0.1 tx 02 11 20 31", "0.2 tx 0f 01 01 41 42 43 44 45 46 47 48 03 31 11 20 fb 86", "0.3 tx 02 11 14 25"},
       "        ! LoadScenarios left by line 1 unfinished: no closing frame 00 after its data"},
      {"RelayNext without its AddressedMessage", {"0.1 tx 02 11 15 26", "0.2 tx 02 11 14 25"},
       "        ! RelayNext left by line 1 is not followed by an AddressedMessage"},
      {"a trace that ends inside a sequence", {"0.1 tx 02 11 17 28"},
       "        ! the trace ends inside the RosterAdd begun at line 1: the sequence is left unfinished"},
      {"FetchReply with nothing to fetch", {"0.1 tx 02 11 16 27", "0.2 rx 02 01 00 01"},
       "        ! FetchReply with no Discover or ReadSettings before it"},
      {"the code nothing sends", {"0.1 tx 02 11 15 26", "0.2 tx 05 04 01 11 11 20 47"},
       "        ! an AddressedMessage with the code 0x20, which nothing sends"},
      {"a Roster cut by a 0x00", {"0.1 tx 02 11 14 25", "0.2 rx 05 02 00 11 02 21 36"},
       "        ! a 0x00 at reply byte 1 ends the Roster for netsetup; 4 bytes after it are lost"},
      {"a reply of the wrong kind", {"0.1 tx 02 11 12 23", "0.2 rx 02 02 00 02"},
       "        ! not a clock reply (it must begin 01 and carry 8 bytes); netsetup keeps its clock"},
      {"an image shorter than its DeviceType's",
       {"0.1 tx 02 11 15 26", "0.2 tx 07 06 88 41 11 16 04 41 3b"},
       "        ! the image is 2 bytes; DeviceType 4 has 11"},
      {"a line with terminal control bytes", {"0.1 tx 02 11 12 23", "\x1b]0;owned\x07 garbage"},
       "    2  ! not a trace line: \\x1B]0;owned\\x07 garbage"},
      {"a closing frame of LoadScenarios with a bad checksum",
       {"0.1 tx 02 11 20 31", "0.2 tx 0f 01 01 41 42 43 44 45 46 47 48 03 31 11 20 fb 86", "0.3 tx 01 00 05"},
       "        ! bad checksum: the payload sums to 0x00, the checksum byte is 0x05"},
      {"a run that ends where the next one begins",
       {"# netsetup 1.0, trace started 2026-12-24T10:00:00Z, variant: tty link, settle delay 16.78 ms",
        "0.1 tx 02 11 12 23", "# netsetup 1.0, trace started 2026-12-24T10:05:00Z, variant: tty link, settle delay 16.78 ms",
        "0.1 tx 02 11 12 23", "0.2 rx 09 01 00 00 00 00 01 01 00 00 03"},
       "        ! the run ends before the reply to line 2 (ReadClock)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string text;
    for (const char* line : c.trace) text += std::string(line) + "\n";
    std::ofstream(dir.Path() / "trace.log", std::ios::binary) << text;
    TraceRun run = RunTrace(dir.Path() / "trace.log");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(std::find(run.Lines.begin(), run.Lines.end(), c.flag), run.Lines.end()) << run.Out;
    ASSERT_FALSE(run.Lines.empty());
    EXPECT_NE(run.Lines.back().find(" flagged"), std::string::npos) << run.Lines.back();
    ExpectNoControlBytes(run.Out);
  }
}

// Each run's header opens its part of the trace and is read back as the
// run it begins; a run that found no converter ends with why.
TEST(InspectTrace, ReadsEachRunsHeaderAndNote) {
  TempDir dir;
  RunDemo(dir.Path(), "");
  RunDemo(dir.Path(), "1\n");
  std::string log = Slurp(dir.Path() / "virtualhub.log");
  std::regex header("# netsetup-demo [0-9.]+, trace started [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z, variant: virtual "
                    "hub, settle delay 16.78 ms");
  std::vector<std::string> headers;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line[0] == '#') headers.push_back(line);
  ASSERT_EQ(headers.size(), 2u) << log;
  for (const std::string& h : headers) EXPECT_TRUE(std::regex_match(h, header)) << h;
  EXPECT_EQ(log.rfind(headers[0], 0), 0u);
  TraceRun demo = RunTrace(dir.Path() / "virtualhub.log");
  EXPECT_EQ(demo.Status, 0) << demo.Out;
  EXPECT_EQ(std::count_if(demo.Lines.begin(), demo.Lines.end(),
                          [](const std::string& l) { return l.find("  run: netsetup-demo ") != std::string::npos; }),
            2)
      << demo.Out;

  std::ofstream(dir.Path() / "wire.log", std::ios::binary)
      << "# netsetup-short 1.0, trace started 2026-12-24T10:00:00Z, variant: tty link, settle delay 2.10 ms\n"
         "0.000301 note netsetup: no FTDI converter found: the ftdi_sio driver lists no port\n";
  TraceRun absent = RunTrace(dir.Path() / "wire.log");
  EXPECT_EQ(absent.Status, 0) << absent.Out;
  ASSERT_EQ(absent.Lines.size(), 3u) << absent.Out;
  EXPECT_EQ(absent.Lines[0],
            "    1  run: netsetup-short 1.0, trace started 2026-12-24T10:00:00Z, variant: tty link, settle delay 2.10 ms");
  EXPECT_EQ(absent.Lines[1], "    2  0.000301  note  netsetup: no FTDI converter found: the ftdi_sio driver lists no port");
  EXPECT_EQ(absent.Lines[2], "trace: 0 frames, 0 settle delays, nothing flagged");
}

// The demo's seven devices, all added, fit a terminal of 80 by 25 with the
// heading: the view is compact before anything has to scroll.
TEST(InspectWatch, TheDemosSevenDevicesFitEightyByTwentyFive) {
  TempDir dir;
  std::string addAll;
  for (const char* name : {"Hall", "Door", "Boiler", "Lamp", "Heater", "Attic", "Cellar"})
    addAll += std::string("2\n1\ny\n") + name + "\n";
  RunDemo(dir.Path(), addAll);
  Watcher watch(dir.Path());
  std::string view = watch.WaitForView({"config.xex: 7 devices", "Cellar (07 71)", "check: no findings"});
  EXPECT_LE(std::count(view.begin(), view.end(), '\n'), 25) << view;
  for (size_t at = 0, end; (end = view.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LT(end - at, 80u) << view.substr(at, end - at);
  EXPECT_EQ(watch.Stop(SIGTERM), 0);
}

// A view taller than the terminal: the heading stays, the last row says
// which lines are shown, and the keys scroll; q ends the view and gives the
// terminal back.
TEST(InspectWatch, WhatDoesNotFitScrollsWithTheKeys) {
  TempDir dir;
  std::string config;
  for (int k = 1; k <= 30; ++k) {
    std::string name = "Sock" + std::to_string(k);
    config += std::string({char(k), char(0x44)}) + (name + std::string(8, '\0')).substr(0, 8) + std::string(2, '\0');
  }
  std::ofstream(dir.Path() / "config.xex", std::ios::binary) << config;
  int master = -1;
  pid_t child = WatchOnATerminal(dir.Path(), 25, 80, &master);
  ASSERT_GE(child, 0);
  std::string out;
  auto deadline = Clock::now() + Bound;
  // Waits for a view that says this, and gives that view alone.
  auto viewWith = [&](const std::string& text) {
    size_t from = out.size();
    for (;;) {
      size_t found = out.find(text, from > 200 ? from - 200 : 0);
      if (found != std::string::npos) {
        size_t begin = out.rfind("\x1b[H", found);
        size_t end = out.find("\x1b[J", found);
        if (begin != std::string::npos && end != std::string::npos) return out.substr(begin, end - begin);
      }
      if (Clock::now() > deadline || !ReadSome(master, &out, deadline)) break;
    }
    ADD_FAILURE() << "no view with " << text << "\n" << out;
    return std::string();
  };
  // 30 devices, two headings and the verdict: 33 lines, 23 rows for them.
  std::string first = viewWith("lines 1-23 of 33: arrows, PgUp/PgDn, Home/End scroll; q ends");
  EXPECT_NE(first.find("netsetup-inspect --watch "), std::string::npos);
  EXPECT_NE(first.find("Sock1 (01 44)"), std::string::npos);
  EXPECT_EQ(first.find("check: no findings"), std::string::npos);
  struct Step {
    const char* keys;
    const char* where;
    const char* shows;
  };
  const std::vector<Step> steps = {
      {"\x1b[B", "lines 2-24 of 33", "Sock23 (17 44)"},
      {"\x1b[6~", "lines 11-33 of 33", "check: no findings"},  // a page down stops at the end
      {"\x1b[A", "lines 10-32 of 33", "Sock30 (1E 44)"},
      {"\x1b[H", "lines 1-23 of 33", "config.xex: 30 devices"},
      {"\x1bOF", "lines 11-33 of 33", "check: no findings"},
      {"\x1b[5~", "lines 1-23 of 33", "Sock1 (01 44)"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.where);
    ASSERT_EQ(write(master, step.keys, std::strlen(step.keys)), ssize_t(std::strlen(step.keys)));
    std::string view = viewWith(step.where);
    EXPECT_EQ(view.find("netsetup-inspect --watch "), 3u) << view;  // the heading stays, right after "\e[H"
    EXPECT_NE(view.find(step.shows), std::string::npos) << view;
  }
  EXPECT_EQ(EndWatch(child, master, "q", &out), 0);
  EXPECT_NE(out.find("\x1b[?25h\x1b[?1049l"), std::string::npos);
}

// --- The demo's own network ----------------------------------------------------

bool AppearsWithin(const fs::path& path) {
  auto deadline = Clock::now() + Bound;
  while (!fs::exists(path) && Clock::now() < deadline) usleep(5000);
  return fs::exists(path);
}

// A second demo in a folder the first one uses is refused before it writes
// anything: the first one's trace and network stay byte for byte.
TEST(DemoNetwork, ASecondDemoInTheFolderIsRefusedBeforeItWritesAnything) {
  TempDir dir;
  RunningDemo first(dir.Path());
  ASSERT_TRUE(AppearsWithin(dir.Path() / "scenario.xex"));
  usleep(100000);  // the first screen drawn: its start-up frames are in the trace
  std::string log = Slurp(dir.Path() / "virtualhub.log");
  std::string state = Slurp(dir.Path() / "virtualhub.state");
  RunningDemo second(dir.Path());
  // Refused as every demo that does not start is: status 2.
  EXPECT_EQ(second.Finish("2\n1\ny\nHall\n0\n"), 2);
  EXPECT_EQ(second.Err(), "netsetup-demo: config.xex: in use by another netsetup\n");
  EXPECT_EQ(Slurp(dir.Path() / "virtualhub.log"), log);
  EXPECT_EQ(Slurp(dir.Path() / "virtualhub.state"), state);
  EXPECT_EQ(first.Finish("0\n"), 0);
  // Once the first has ended the folder is free again.
  RunningDemo third(dir.Path());
  EXPECT_EQ(third.Finish("0\n"), 0);
  EXPECT_EQ(third.Err(), "");
}

// A damaged network is said on standard error before the session starts and
// set aside under a name of its own; the fresh network is saved beside it.
TEST(DemoNetwork, ADamagedNetworkIsSaidFirstAndSetAsideNotOverwritten) {
  TempDir dir;
  const std::string damaged = "virtual hub state, damaged\n\x01\x02";
  std::ofstream(dir.Path() / "virtualhub.state", std::ios::binary) << damaged;
  RunningDemo demo(dir.Path());
  // Said while the session is still waiting for its first command.
  std::string said = demo.ErrorOutput("\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(said, m,
                               std::regex("netsetup-demo: virtualhub.state: .+; kept as "
                                          "(virtualhub\\.state\\.damaged-[0-9]{8}-[0-9]{6}), starting with a fresh "
                                          "network\n")))
      << said;
  EXPECT_EQ(Slurp(dir.Path() / m[1].str()), damaged);
  EXPECT_EQ(demo.Finish(AddHallDoorBoiler.substr(0, AddHallDoorBoiler.find("Hall\n") + 5) + "0\n"), 0);
  EXPECT_EQ(Slurp(dir.Path() / m[1].str()), damaged);
  // The fresh network was kept: the next run loads it without a word.
  RunningDemo next(dir.Path());
  EXPECT_EQ(next.Finish("0\n"), 0);
  EXPECT_EQ(next.Err(), "");
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    if (entry.path().filename().string().rfind("virtualhub.state.damaged-", 0) == 0) kept.push_back(entry.path());
  EXPECT_EQ(kept.size(), 1u);
}

// The demo's command line: a wrong option is one line and a pointer to the
// help, with exit status 2, before any file is touched.
TEST(DemoNetwork, AWrongOptionIsOneLineAndAHintWithStatusTwo) {
  TempDir dir;
  for (const char* option : {"--x", "--versionx", "extra"}) {
    SCOPED_TRACE(option);
    RunningDemo demo(dir.Path(), {option});
    EXPECT_EQ(demo.Finish(""), 2);
    std::string kind = option[0] == '-' ? "unknown option" : "unexpected argument";
    EXPECT_EQ(demo.Err(), "netsetup-demo: " + kind + " '" + option + "'\nTry 'netsetup-demo --help' for more.\n");
  }
  RunningDemo version(dir.Path(), {"--version"});
  EXPECT_EQ(version.Finish(""), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

}  // namespace
