// netsetup-inspect --watch: the live, decoded view of config.xex and
// scenario.xex for a terminal beside netsetup, drawn again whenever inotify
// reports a change in the folder. The files are only read, never locked.
// The view is compact enough for the demo's seven devices on 80 by 25; what
// does not fit scrolls with the arrow keys, PgUp/PgDn and Home/End.
// The Windows build has no inotify: there --watch says so and ends.
#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "inspect/describe.h"
#include "inspect/inspect.h"
#include "inspect/layouts.h"

namespace inspect {
namespace {

constexpr const char* ConfigName = "config.xex";
constexpr const char* ScenarioName = "scenario.xex";

// netsetup writes a change in a few writes (a record, then its SyncFlag after
// the push): the view waits for this much quiet, but never longer than the
// second bound, before it reads the files again.
constexpr int QuietMs = 40;
constexpr int LongestWaitMs = 250;

// Terminal control, only when standard output is a terminal: the alternate
// screen, the cursor hidden, each view drawn from the top left.
constexpr const char* EnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr const char* LeaveScreen = "\x1b[?25h\x1b[?1049l";
constexpr const char* Home = "\x1b[H";
constexpr const char* EraseLine = "\x1b[K";
constexpr const char* EraseBelow = "\x1b[J";
constexpr const char* Reverse = "\x1b[7m";
constexpr const char* Normal = "\x1b[m";

// The size of a terminal whose size cannot be asked.
constexpr unsigned DefaultRows = 24;
constexpr unsigned DefaultColumns = 80;
// The heading above the scrolled lines, the scroll line below them.
constexpr unsigned FixedRows = 2;

// What a key asks of the view.
enum class Key { None, Up, Down, PageUp, PageDown, Home, End, Quit };

struct FileState {
  FileBytes Bytes;
  std::string Error;  // why the file could not be read; empty when read
};

FileState ReadForView(const std::string& dir, const char* name) {
  FileState state;
  if (ReadDataFile(dir + "/" + name, &state.Bytes, &state.Error) != ReadOutcome::Failed) state.Error.clear();
  else if (state.Error.empty()) state.Error = "cannot be read";
  return state;
}

std::string SyncWords(const DeviceRecordInfo& record) {
  if (!record.SyncFlag) return "";
  switch (*record.SyncFlag) {
    case SyncInSync: return ", in sync";
    case SyncPending: return ", pending";
    case SyncAbsent: return ", not sent: absent at the last push";
    case SyncRemoving: return ", removal under way";
    default: {
      if (std::optional<DeviceId> fresh = FreshAddressOf(record))
        return ", registration under way (answers at " + DeviceIdText(*fresh) + ")";
      char text[48];
      std::snprintf(text, sizeof text, ", SyncFlag 0x%02X (nothing to send)", unsigned(*record.SyncFlag));
      return text;
    }
  }
}

// A record's settings as few lines as they can be said in: the status and
// the temperature go on the device's own line, and buttons that do the same
// share one line ("buttons 2-5 -> no device, status 0").
std::string OnDeviceLine(const DeviceRecordInfo& record) {
  std::string text;
  if (record.Status) text += ", status " + std::to_string(*record.Status);
  if (record.Temperature) text += ", temperature " + TemperatureText(*record.Temperature);
  return text;
}

std::string Buttons(uint32_t first, uint32_t last) {
  if (first == last) return "button " + std::to_string(first);
  return "buttons " + std::to_string(first) + (last == first + 1 ? ", " : "-") + std::to_string(last);
}

std::vector<std::string> CompactSettings(const DeviceRecordInfo& record, const Directory& directory) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < record.Slots.size();) {
    const Slot& slot = record.Slots[i];
    std::string text = SlotText(slot, directory);
    if (slot.ParameterName != "status") {
      lines.push_back(text);
      ++i;
      continue;
    }
    // The text after "button n" is what the button does.
    std::string does = text.substr(slot.Label.size());
    size_t j = i + 1;
    while (j < record.Slots.size() && record.Slots[j].ParameterName == "status" &&
           SlotText(record.Slots[j], directory).substr(record.Slots[j].Label.size()) == does)
      ++j;
    lines.push_back(Buttons(uint32_t(i + 1), uint32_t(j)) + does);
    i = j;
  }
  if (!record.RawSettings.empty())
    lines.push_back("settings (no editor) " + HexPairs(record.RawSettings.data(), record.RawSettings.size()));
  return lines;
}

void AddDevices(const FileState& file, const ConfigPicture& config, const Directory& directory,
                std::vector<std::string>* lines) {
  if (!file.Error.empty()) {
    lines->push_back(std::string(ConfigName) + ": cannot read: " + EscapeText(file.Error));
    return;
  }
  if (!config.Present) {
    lines->push_back(std::string(ConfigName) + ": absent (netsetup creates it at its first start)");
    return;
  }
  size_t whole = 0;
  for (const DeviceRecordInfo& record : config.Records) whole += record.RecordSize != 0 && !record.CutShort;
  lines->push_back(std::string(ConfigName) + ": " + std::to_string(whole) + (whole == 1 ? " device" : " devices"));
  for (const DeviceRecordInfo& record : config.Records) {
    std::string at = "  at offset " + std::to_string(record.Offset) + ": ";
    if (record.BytesPresent < DeviceIdSize) {
      lines->push_back(at + "a stray byte, too few for a DeviceId");
      continue;
    }
    const char* kind = KindOf(record.DeviceType);
    if (record.RecordSize == 0) {
      lines->push_back(at + "DeviceId " + DeviceIdText(record.Id) + " has no valid DeviceType; no walk gets past it");
      continue;
    }
    std::string name = record.Name ? NameText(*record.Name) : "";
    lines->push_back("  " + (name.empty() ? std::string("(no name)") : name) + " (" + DeviceIdText(record.Id) +
                     "): " + kind + SyncWords(record) + OnDeviceLine(record));
    if (record.CutShort) {
      lines->push_back("      cut short by the end of the file: " + std::to_string(record.BytesPresent) + " of " +
                       std::to_string(record.RecordSize) + " bytes");
      continue;
    }
    for (const std::string& line : CompactSettings(record, directory)) lines->push_back("      " + line);
  }
}

void AddScenarios(const FileState& file, const ScenarioPicture& scenarios, const Directory& directory,
                  std::vector<std::string>* lines) {
  if (!file.Error.empty()) {
    lines->push_back(std::string(ScenarioName) + ": cannot read: " + EscapeText(file.Error));
    return;
  }
  if (!scenarios.Present) {
    lines->push_back(std::string(ScenarioName) + ": absent (netsetup creates it at its first start)");
    return;
  }
  size_t count = scenarios.Scenarios.size();
  std::string pending = scenarios.PendingFlag && *scenarios.PendingFlag == ScenarioPending ? "pending" : "nothing pending";
  lines->push_back(std::string(ScenarioName) + ": " + std::to_string(count) + (count == 1 ? " scenario, " : " scenarios, ") +
                   pending);
  for (const ScenarioInfo& scenario : scenarios.Scenarios) {
    if (scenario.BytesPresent < RecordHeaderSize) {
      lines->push_back("  at offset " + std::to_string(scenario.Offset) + ": a stray byte, too few for a header");
      continue;
    }
    std::string name = scenario.Name ? NameText(*scenario.Name) : "";
    lines->push_back("  scenario " + std::to_string(scenario.Number) + (name.empty() ? "" : " " + name) + ", " +
                     std::to_string(scenario.StepCount) + (scenario.StepCount == 1 ? " step" : " steps"));
    if (scenario.CutShort)
      lines->push_back("      cut short by the end of the file: " + std::to_string(scenario.BytesPresent) + " of " +
                       std::to_string(scenario.RecordSize) + " bytes");
    for (size_t k = 0; k < scenario.Steps.size(); ++k)
      lines->push_back("      " + std::to_string(k + 1) + ". " + StepText(scenario.Steps[k], directory));
  }
}

// Exits the loop: the signals that end the view and the one that resizes it
// come through a descriptor, so poll sees them beside inotify.
int OpenSignals(sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) sigaddset(&set, sig);
  if (sigprocmask(SIG_BLOCK, &set, previous) != 0) return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

bool WriteAll(const std::string& text) {
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = write(STDOUT_FILENO, at, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    at += w;
    left -= size_t(w);
  }
  return true;
}

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string Clock() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

struct TerminalSize {
  unsigned Rows = DefaultRows, Columns = DefaultColumns;
};

TerminalSize SizeOfTerminal() {
  TerminalSize size;
  struct winsize asked{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &asked) == 0 && asked.ws_row > 0 && asked.ws_col > 1) {
    size.Rows = asked.ws_row;
    size.Columns = asked.ws_col;
  }
  return size;
}

// The rows the scrolled lines get below the heading.
unsigned PageRows(const TerminalSize& size, size_t body) {
  if (body + 1 <= size.Rows || size.Rows <= FixedRows) return size.Rows - 1;
  return size.Rows - FixedRows;
}

// A line cut to at most columns characters: a name's code page 437 glyphs
// are UTF-8 of up to three bytes, each one column wide, and a cut never
// falls inside one.
std::string Fit(const std::string& line, size_t columns) {
  size_t characters = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    if ((uint8_t(line[at]) & 0xC0) == 0x80) continue;
    if (characters++ == columns) return line.substr(0, at);
  }
  return line;
}

// The heading, then the body from *top on, cut to the terminal: no line
// reaches the last column (where a terminal would wrap) and no more lines
// than rows, so nothing scrolls the terminal itself. When the body does not
// fit, the last row says which lines are shown and how to see the others.
// *top is kept within the body.
std::string FitToTerminal(const std::string& heading, const std::vector<std::string>& body, size_t* top) {
  TerminalSize size = SizeOfTerminal();
  unsigned page = PageRows(size, body.size());
  bool fits = body.size() <= page;
  size_t last = fits ? 0 : body.size() - page;
  if (*top > last) *top = last;
  std::string out = Home;
  out += Fit(heading, size.Columns - 1) + EraseLine;
  size_t end = std::min(body.size(), *top + page);
  for (size_t i = *top; i < end; ++i) out += "\r\n" + Fit(body[i], size.Columns - 1) + EraseLine;
  if (!fits && size.Rows > FixedRows) {
    std::string where = "lines " + std::to_string(*top + 1) + "-" + std::to_string(end) + " of " +
                        std::to_string(body.size()) + ": arrows, PgUp/PgDn, Home/End scroll; q ends";
    out += std::string("\r\n") + Reverse + Fit(where, size.Columns - 1) + Normal + EraseLine;
  }
  return out + EraseBelow;
}

// The keys of one read: the cursor keys in both the normal and the
// application form, PgUp and PgDn, Home and End in their usual forms, q.
std::vector<Key> KeysIn(const char* bytes, size_t count) {
  static const std::pair<const char*, Key> Sequences[] = {
      {"\x1b[A", Key::Up},       {"\x1bOA", Key::Up},     {"\x1b[B", Key::Down},  {"\x1bOB", Key::Down},
      {"\x1b[5~", Key::PageUp},  {"\x1b[6~", Key::PageDown}, {"\x1b[H", Key::Home}, {"\x1bOH", Key::Home},
      {"\x1b[1~", Key::Home},    {"\x1b[7~", Key::Home},  {"\x1b[F", Key::End},   {"\x1bOF", Key::End},
      {"\x1b[4~", Key::End},     {"\x1b[8~", Key::End},
  };
  std::vector<Key> keys;
  std::string text(bytes, count);
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    for (const auto& [sequence, key] : Sequences) {
      size_t n = std::strlen(sequence);
      if (text.compare(i, n, sequence) == 0) {
        keys.push_back(key);
        i += n;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (text[i] == 'q' || text[i] == 'Q') keys.push_back(Key::Quit);
    else if (text[i] == ' ') keys.push_back(Key::PageDown);
    ++i;
  }
  return keys;
}

// Moves *top for one key over a body of the given length.
void Scroll(Key key, size_t body, size_t* top) {
  unsigned page = PageRows(SizeOfTerminal(), body);
  size_t last = body > page ? body - page : 0;
  switch (key) {
    case Key::Up: *top = *top > 0 ? *top - 1 : 0; break;
    case Key::Down: *top = std::min(last, *top + 1); break;
    case Key::PageUp: *top = *top > page ? *top - page : 0; break;
    case Key::PageDown: *top = std::min(last, *top + page); break;
    case Key::Home: *top = 0; break;
    case Key::End: *top = last; break;
    case Key::None:
    case Key::Quit: break;
  }
}

// The keyboard, while the view runs on a terminal: keys come one at a time
// and are not echoed; Ctrl+C still ends the view as its signal. The
// settings are given back as they were at the end.
class Keyboard {
 public:
  bool Take() {
    // Only in the foreground: a change of the settings from the background
    // would stop the view (SIGTTOU).
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &saved_) != 0)
      return false;
    struct termios raw = saved_;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    taken_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    return taken_;
  }
  ~Keyboard() {
    if (taken_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  struct termios saved_{};
  bool taken_ = false;
};

}  // namespace

std::vector<std::string> WatchView(const std::string& dir) {
  FileState config = ReadForView(dir, ConfigName);
  FileState scenarios = ReadForView(dir, ScenarioName);
  ConfigPicture configPicture = DecodeConfig(config.Bytes);
  ScenarioPicture scenarioPicture = DecodeScenarios(scenarios.Bytes);
  Directory directory = DirectoryOf(configPicture, scenarioPicture);
  std::vector<std::string> lines;
  AddDevices(config, configPicture, directory, &lines);
  AddScenarios(scenarios, scenarioPicture, directory, &lines);
  if (config.Error.empty() && scenarios.Error.empty()) {
    std::vector<Finding> findings = CheckFiles(configPicture, scenarioPicture);
    std::string text = RenderFindingsText(findings);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return lines;
}

int RunWatch(const std::string& dir) {
  int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0) return Fail(std::string("cannot watch the folder: ") + std::strerror(errno));
  // Changes made in place and files replaced by rename are both seen.
  uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (inotify_add_watch(notify, dir.c_str(), mask) < 0)
    return Fail("cannot watch " + EscapeText(dir) + ": " + std::strerror(errno));
  sigset_t previous;
  int signals = OpenSignals(&previous);
  if (signals < 0) return Fail(std::string("cannot take the signals: ") + std::strerror(errno));
  std::signal(SIGPIPE, SIG_IGN);

  bool terminal = isatty(STDOUT_FILENO);
  Keyboard keyboard;
  bool keys = terminal && keyboard.Take();
  if (terminal && !WriteAll(EnterScreen)) return Fail("cannot write the output");
  std::string heading = "netsetup-inspect --watch " + EscapeText(dir);
  std::vector<std::string> shown;
  bool first = true, redraw = true;
  int status = ExitOk;
  std::string trouble;  // said once the terminal has its own screen back
  int64_t firstChange = -1, lastChange = -1;  // of the changes not yet drawn
  size_t top = 0;                             // the first body line shown
  for (;;) {
    if (redraw) {
      std::vector<std::string> view = WatchView(dir);
      if (first || view != shown || terminal) {
        std::string title = heading + (terminal ? "  (Ctrl+C ends)" : "") + "  " + Clock();
        std::string out;
        if (terminal) {
          out = FitToTerminal(title, view, &top);
        } else {
          out = title + "\n";
          for (const std::string& line : view) out += line + "\n";
          out += "\n";
        }
        // Each view goes out in one write, so a reader never sees half of one.
        if (!WriteAll(out)) {
          // A reader that has gone (head, a closed pager) ends the view as
          // Ctrl+C does: it asked for no more, so nothing is said.
          if (errno == EPIPE) break;
          status = ExitTrouble;
          trouble = std::string("cannot write the output: ") + std::strerror(errno);
          break;
        }
        shown = view;
        first = false;
      }
      redraw = false;
      firstChange = lastChange = -1;
    }
    if (!trouble.empty()) break;
    int timeout = -1;
    if (firstChange >= 0) {
      int64_t due = std::min(lastChange + QuietMs, firstChange + LongestWaitMs);
      timeout = int(std::max<int64_t>(0, due - NowMs()));
    }
    // A pipe's reader that has gone shows on the output as an error (a
    // socket's as a hang-up) at once, not only at the next change's write,
    // which may never come: the view then ends without a word.
    struct pollfd fds[4] = {{notify, POLLIN, 0},
                            {signals, POLLIN, 0},
                            {keys ? STDIN_FILENO : -1, POLLIN, 0},
                            {terminal ? -1 : STDOUT_FILENO, 0, 0}};
    int ready = poll(fds, 4, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      status = ExitTrouble;
      trouble = std::string("cannot wait for changes: ") + std::strerror(errno);
      break;
    }
    if (ready == 0) {
      redraw = true;
      continue;
    }
    if (fds[3].revents & (POLLERR | POLLHUP)) break;
    if (fds[1].revents & POLLIN) {
      struct signalfd_siginfo info;
      if (read(signals, &info, sizeof info) == ssize_t(sizeof info)) {
        if (info.ssi_signo != SIGWINCH) break;  // Ctrl+C, kill, hang-up: a clean end
        if (terminal) redraw = true;
      }
    }
    if (fds[2].revents & (POLLIN | POLLHUP)) {
      char typed[64];
      ssize_t got = read(STDIN_FILENO, typed, sizeof typed);
      if (got <= 0 && (fds[2].revents & POLLHUP)) keys = false;  // the terminal is gone: only signals end the view
      bool quit = false;
      for (Key key : KeysIn(typed, got > 0 ? size_t(got) : 0)) {
        if (key == Key::Quit) quit = true;
        Scroll(key, shown.size(), &top);
        redraw = true;
      }
      if (quit) break;
    }
    if (fds[0].revents & POLLIN) {
      alignas(struct inotify_event) char events[4096];
      ssize_t got = read(notify, events, sizeof events);
      bool ours = false;
      for (ssize_t at = 0; got > 0 && at < got;) {
        const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(events + at);
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          status = ExitTrouble;
          trouble = EscapeText(dir) + " was removed or moved away; nothing is left to watch";
        }
        if (event->len > 0 && (std::strcmp(event->name, ConfigName) == 0 || std::strcmp(event->name, ScenarioName) == 0))
          ours = true;
        if (event->mask & IN_Q_OVERFLOW) ours = true;
        at += ssize_t(sizeof(struct inotify_event) + event->len);
      }
      if (ours) {
        lastChange = NowMs();
        if (firstChange < 0) firstChange = lastChange;
      }
    }
  }
  if (terminal) WriteAll(LeaveScreen);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  close(signals);
  close(notify);
  if (!trouble.empty()) Fail(trouble);
  return status;
}

}  // namespace inspect
#else
#include <cstdio>

#include "inspect/inspect.h"

namespace inspect {

int RunWatch(const std::string&) {
  std::fprintf(stderr, "netsetup-inspect: --watch is not in the Windows build; run netsetup-inspect again to see the files\n");
  return ExitTrouble;
}

}  // namespace inspect
#endif
