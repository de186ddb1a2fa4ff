// The console conventions: number entry, the line read in pieces of at most
// 100 characters, ClearScreen's fixed 4096 cells, raw byte fields, what
// reaches the terminal (code-page glyphs, never a control byte of a device),
// and the console on a pseudo-terminal of its own: resize, stop and continue,
// and the keys that end the program.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "frontend/netsetup.h"
#include "frontend/screen.h"
#include "hubsim/virtual_hub.h"
#include "platform/console.h"
#include "platform/process.h"
#include "state.h"
#include "support/session.h"

using namespace testing_support;

namespace {

struct NumberCase {
  const char* line;
  int32_t value;
};

const NumberCase numberCases[] = {
    {"5", 5},   {"07", 7},  {"99", 99}, {"00", 0},  {"", -1},   {"123", -1}, {" 5", -1},
    {"5 ", -1}, {"-5", -1}, {"+5", -1}, {"x", -1},  {"4x", -1}, {"x4", -1},
};

class ReadNumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberCases, TakesOnlyOneOrTwoDigits) {
  FreshProcess();
  static int32_t result;
  static uint32_t count;
  std::string input = std::string(GetParam().line) + "\n";
  RunWithInput(input, [] {
    result = ReadNumber();
    count = State.Screen.CharsRead;
  });
  EXPECT_EQ(result, GetParam().value);
  EXPECT_EQ(count, std::string(GetParam().line).size() + 2) << "the line arrives with CR LF";
}

INSTANTIATE_TEST_SUITE_P(Screen, ReadNumberCases, ::testing::ValuesIn(numberCases), [](const auto& info) {
  std::string name = "Line";
  for (const char* c = info.param.line; *c; ++c)
    name += std::isalnum(uint8_t(*c)) ? std::string(1, *c) : *c == ' ' ? std::string("Blank") : *c == '-' ? std::string("Minus") : std::string("Plus");
  return name + (info.param.line[0] ? "" : "Empty");
});

// Lines from a pipe or a file written by a Windows editor end in CR LF: the
// CR belongs to the line end, not to the text.
struct CrLfCase {
  const char* name;
  const char* input;
  int32_t value;
  uint32_t count;
  std::string echo;  // cells 10 and 11 of row 3 after the read
};

const CrLfCase crLfCases[] = {
    {"OneDigit", "5\r\n", 5, 3, std::string("5\0", 2)},
    {"TwoDigits", "42\r\n", 42, 4, "42"},
    {"EnterAlone", "\r\n", -1, 2, std::string(2, '\0')},
    {"OnlyTheLastCrIsTheLineEnd", "5\r\r\n", -1, 4, std::string("5\0", 2)},
};

void PrintTo(const CrLfCase& c, std::ostream* os) { *os << c.name; }

class ReadNumberCrLf : public ::testing::TestWithParam<CrLfCase> {};

TEST_P(ReadNumberCrLf, TakesTheNumberAndEchoesNoCr) {
  FreshProcess();
  static int32_t result;
  static uint32_t count;
  RunWithInput(GetParam().input, [] {
    SetCursor(10, 3);
    result = ReadNumber();
    count = State.Screen.CharsRead;
    WriteText("next");
  });
  EXPECT_EQ(result, GetParam().value);
  EXPECT_EQ(count, GetParam().count);
  const std::string typed = std::string(GetParam().input).substr(0, GetParam().count - 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(State.Screen.InputBuffer.data()), count), typed + "\r\n");
  // The echo: the digits at the cursor, no CR glyph behind them, and the
  // next text at the start of the next row.
  EXPECT_EQ(ScreenCells(10, 3, 2), GetParam().echo);
  EXPECT_EQ(ScreenCells(0, 4, 4), "next");
}

INSTANTIATE_TEST_SUITE_P(Screen, ReadNumberCrLf, ::testing::ValuesIn(crLfCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadNumber, CrLfLinesFromAPipeComeOneByOne) {
  FreshProcess();
  static int32_t first, second;
  RunWithInput("1\r\n23\r\n", [] {
    first = ReadNumber();
    second = ReadNumber();
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 23);
}

TEST(ReadLine, ALongLineComesInPiecesOfAtMost100) {
  FreshProcess();
  static uint32_t first, second;
  static std::string rest;
  std::string line(130, 'a');
  line[99] = 'b';
  line[100] = 'c';
  RunWithInput(line + "\n", [] {
    first = ReadLine();
    second = ReadLine();
    rest.assign(reinterpret_cast<char*>(State.Screen.InputBuffer.data()), second);
  });
  EXPECT_EQ(first, 100u);
  EXPECT_EQ(second, 32u);
  EXPECT_EQ(rest, "c" + std::string(29, 'a') + "\r\n");
}

TEST(ReadLine, ALongLineMakesReadNumberFailThenFeedsTheNextRead) {
  FreshProcess();
  static int32_t number;
  static uint32_t next;
  RunWithInput(std::string(100, '7') + "12\n", [] {
    number = ReadNumber();
    next = ReadLine();
  });
  EXPECT_EQ(number, -1);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(State.Screen.InputBuffer[0], '1');
}

TEST(ReadLine, TheEndOfInputEndsTheProgramWithStatusZero) {
  FreshProcess();
  EXPECT_TRUE(RunWithInput("", [] { ReadLine(); }));
  EXPECT_EQ(LastExitStatus(), 0);
}

TEST(ReadLine, TheEndOfInputRunsTheRegisteredEnding) {
  FreshProcess();
  static int endings;
  endings = 0;
  EXPECT_TRUE(RunWithInput("", [] {
    SetEndOfInput([] {
      ++endings;
      ProcessExit(0);
    });
    ReadLine();
  }));
  EXPECT_EQ(endings, 1);
  EXPECT_EQ(LastExitStatus(), 0);
}

TEST(ReadLine, EchoLandsWhereTheConsoleWouldPutIt) {
  FreshProcess();
  RunWithInput("hello\n", [] {
    SetCursor(10, 3);
    ReadLine();
    WriteText("next");
  });
  EXPECT_EQ(ScreenCells(10, 3, 5), "hello");
  EXPECT_EQ(ScreenCells(0, 4, 4), "next");
}

TEST(ReadLine, TypedUtf8BecomesCodePageBytes) {
  FreshProcess();
  static std::string got;
  RunWithInput("\xC3\xA9t\xE2\x82\xAC\xF0\x9F\x98\x80\n", [] {  // é t € 😀
    uint32_t n = ReadLine();
    got.assign(reinterpret_cast<char*>(State.Screen.InputBuffer.data()), n);
  });
  EXPECT_EQ(got, "\x82t??\r\n");
}

TEST(ClearScreen, FillsExactly4096CellsAtTheGridWidth) {
  FreshProcess(80);
  SetCursor(0, 0);
  for (int r = 0; r < 60; ++r) {
    SetCursor(0, int16_t(r));
    WriteBytes(reinterpret_cast<const uint8_t*>(std::string(80, 'x').data()), 80);
  }
  SetCursor(30, 40);
  ClearScreen(FillSpace);
  EXPECT_EQ(ScreenRow(50), std::string(80, ' '));
  EXPECT_EQ(ScreenCells(0, 51, 16), std::string(16, ' '));
  EXPECT_EQ(ScreenCells(16, 51, 64), std::string(64, 'x')) << "cells after the 4096 keep what they held";
  EXPECT_EQ(ConsoleCursorColumn(), 0);
  EXPECT_EQ(ConsoleCursorRow(), 0);
  EXPECT_EQ(State.Screen.CursorPosition.X, 0);
  ClearScreen(FillNul);
  EXPECT_EQ(ConsoleCell(5, 5), 0);
}

TEST(RawBytes, CrAndLfMoveTheCursorAsAnyTextDoes) {
  FreshProcess();
  SetCursor(5, 2);
  const uint8_t name[] = {'a', 0x0D, 'b', 0x0A, 'c'};
  WriteBytes(name, sizeof name);
  EXPECT_EQ(ConsoleCell(0, 2), 'b');
  EXPECT_EQ(ConsoleCell(5, 2), 'a');
  EXPECT_EQ(ConsoleCell(0, 3), 'c');
}

TEST(RawBytes, TextWrapsAtTheRightEdge) {
  FreshProcess(80);
  SetCursor(78, 0);
  WriteText("wrap");
  EXPECT_EQ(ScreenCells(78, 0, 2), "wr");
  EXPECT_EQ(ScreenCells(0, 1, 2), "ap");
}

// What the terminal receives when the window is drawn before a read.
std::string TerminalStreamAfterWriting(const std::string& bytes) {
  FreshProcess();
  ConsoleCaptureOutput(true);
  static std::string field;
  field = bytes;
  RunWithInput("\n", [] {
    ClearScreen(FillNul);
    WriteText("Name:");
    WriteBytes(reinterpret_cast<const uint8_t*>(field.data()), uint32_t(field.size()));
    ReadLine();
  });
  ConsoleCaptureOutput(false);
  uint32_t length = 0;
  const char* out = ConsoleCapturedOutput(&length);
  return std::string(out, length);
}

TEST(TerminalSafety, DeviceBytesReachTheTerminalOnlyAsGlyphs) {
  const std::string hostile = "\x1b[2J\x1b]0;owned\x07\x1b]52;c;SGVsbG8=\x07\x9b\x31m\x9d\xc3\x08\x7f";
  std::string stream = TerminalStreamAfterWriting(hostile);
  EXPECT_EQ(ConsoleTerminalWrites(), 1u) << "a screen reaches the terminal in one write";
  // Our own sequences are cursor moves (ESC [ row ; col H) and nothing else.
  for (size_t i = stream.find('\x1b'); i != std::string::npos; i = stream.find('\x1b', i + 1)) {
    size_t end = stream.find('H', i);
    ASSERT_NE(end, std::string::npos);
    std::string seq = stream.substr(i, end - i + 1);
    EXPECT_EQ(seq.find_first_not_of("\x1b[0123456789;H"), std::string::npos) << seq;
  }
  for (unsigned char c : stream) {
    EXPECT_TRUE(c == 0x1b || c >= 0x20) << "control byte " << int(c);
  }
  EXPECT_NE(stream.find("\xE2\x86\x90[2J"), std::string::npos) << "ESC drawn as its glyph";
  EXPECT_NE(stream.find("\xC2\xA2"), std::string::npos) << "0x9B drawn as a glyph, not a CSI";
  EXPECT_NE(stream.find("\xE2\x97\x98"), std::string::npos) << "BS drawn as a glyph";
  EXPECT_NE(stream.find("\xE2\x8C\x82"), std::string::npos) << "DEL drawn as a glyph";
}

TEST(TerminalSafety, NulCellsAreBlanks) {
  std::string stream = TerminalStreamAfterWriting(std::string("a\0b", 3));
  EXPECT_NE(stream.find("Name:a b"), std::string::npos);
}

#ifndef _WIN32
// --- The console on a pseudo-terminal of its own (Linux terminals only) ---
// A child process runs the body with the terminal's slave side as standard
// input and output and as its controlling terminal; the test reads what the
// terminal receives on the master side, types into it and resizes it.
class PseudoTerminal {
 public:
  PseudoTerminal(int rows, int columns, void (*body)()) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* slaveName = ptsname(master_);
    if (!slaveName) return;
    std::string slave = slaveName;
    Resize(rows, columns);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    // The child: a session of its own with the terminal as its controlling
    // terminal, so that the terminal's keys and its resize reach it.
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(90);
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    close(master_);
    SetProcessExitHookForTest([](int status) { _exit(status); });
    body();
    _exit(0);
  }
  ~PseudoTerminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Reads until the terminal has received text after the mark; false when
  // it does not come within a few seconds. The mark moves behind the text.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      size_t at = output_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, size_t(n));
    }
  }
  // What arrived after the mark so far, without waiting.
  std::string SinceMark() const { return output_.substr(mark_); }

  void Type(const std::string& keys) {
    ssize_t n = write(master_, keys.data(), keys.size());
    (void)n;
  }
  void Resize(int rows, int columns) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(columns);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // The child's exit status, or 128 + the signal that killed it; reads on
  // meanwhile so that the child never blocks on a full terminal.
  int WaitForEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 20) > 0) {
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, size_t(n));
      }
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string output_;
  size_t mark_ = 0;
};

const std::string TakeSequence = "\x1b[22;0t\x1b[?1049h\x1b]0;Quorvane\x07";
const std::string LeaveSequence = "\x1b[?1049l\x1b[23;0t";

// The console alone: taken, one text written, one line read; the exit status
// tells how many drawings the terminal received in all.
void ConsoleReadingOneLine() {
  ConsoleResetForTest(80);
  ConsoleReadStandardInputForTest();
  ConsoleTake("Quorvane");
  const uint8_t text[] = {'h', 'e', 'l', 'l', 'o'};
  ConsoleWrite(text, sizeof text);
  uint8_t line[100];
  uint32_t got = 0;
  bool read = ConsoleReadLine(line, sizeof line, &got);
  uint32_t writes = ConsoleTerminalWrites();
  ConsoleRelease();
  _exit(read && got == 3 && line[0] == 'x' ? int(writes) : 99);
}

TEST(TerminalOfItsOwn, AResizeDrawsTheWindowAgainWhileTheReadWaits) {
  PseudoTerminal terminal(24, 80, ConsoleReadingOneLine);
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor(TakeSequence));
  ASSERT_TRUE(terminal.WaitFor("\x1b[24;1H"));
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;6H")) << "the cursor behind the text";
  terminal.Resize(40, 100);
  // No key typed: the window comes again, 40 rows high, each row cleared to
  // the terminal's wider edge.
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;1Hhello"));
  ASSERT_TRUE(terminal.WaitFor("\x1b[40;1H")) << terminal.SinceMark();
  ASSERT_TRUE(terminal.WaitFor("\x1b[K\x1b[1;6H"));
  terminal.Type("x\n");
  // The take, the drawing before the read and the one after the resize.
  EXPECT_EQ(terminal.WaitForEnd(), 3) << "one write per drawing, and the line read after the resize";
}

TEST(TerminalOfItsOwn, AStopGivesTheTerminalBackAndTheContinueTakesItAgain) {
  PseudoTerminal terminal(24, 80, ConsoleReadingOneLine);
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;6H"));
  // The child leads a session of its own, so the stop is discarded (nobody
  // could continue it) and the child goes on at once, as after "fg".
  kill(terminal.Pid(), SIGTSTP);
  ASSERT_TRUE(terminal.WaitFor(LeaveSequence));
  ASSERT_TRUE(terminal.WaitFor(TakeSequence));
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;1Hhello"));
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;6H"));
  // A continue after a stop the program could not see (SIGSTOP) draws the
  // window again over whatever the shell wrote.
  kill(terminal.Pid(), SIGCONT);
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;1Hhello"));
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;6H"));
  terminal.Type("x\n");
  EXPECT_EQ(terminal.WaitForEnd(), 4);
  EXPECT_TRUE(terminal.WaitFor(LeaveSequence));
}

// The whole program on the terminal, against the virtual hub in virtual time.
class ProgramOnATerminal : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  void SetUp() override {
    FreshProcess();
    hub.Attach();
  }
  WorkFolder folder;
  hubsim::VirtualHub hub;
};

TEST_P(ProgramOnATerminal, EndsWithStatusZeroAndGivesTheTerminalBack) {
  PseudoTerminal terminal(30, 100, [] {
    ConsoleReadStandardInputForTest();
    RunNetsetup();
  });
  ASSERT_TRUE(terminal.Started());
  ASSERT_TRUE(terminal.WaitFor(TakeSequence));
  ASSERT_TRUE(terminal.WaitFor("6. Sinhro the RealTime Clock with PC"));
  ASSERT_TRUE(terminal.WaitFor("\x1b[1;9H")) << "the cursor on the command field";
  terminal.Type(GetParam().second);
  EXPECT_EQ(terminal.WaitForEnd(), 0);
  EXPECT_TRUE(terminal.WaitFor(LeaveSequence));
}

INSTANTIATE_TEST_SUITE_P(Screen, ProgramOnATerminal,
                         ::testing::Values(std::make_pair("CtrlC", "\x03"), std::make_pair("CtrlBackslash", "\x1c"),
                                           std::make_pair("CtrlD", "\x04"), std::make_pair("ChoiceZero", "0\n")),
                         [](const auto& info) { return std::string(info.param.first); });
#endif  // _WIN32

TEST(CodePage, GlyphsRoundTripThroughTheTypedDirection) {
  for (int b = 0x20; b < 0x100; ++b) {
    EXPECT_EQ(Cp437FromCodePoint(Cp437Glyph(uint8_t(b))), b == 0xFF ? 0xFF : b) << b;
  }
  EXPECT_EQ(Cp437Glyph(0x1B), 0x2190u);
  EXPECT_EQ(Cp437FromCodePoint(0x20AC), '?');
}

}  // namespace
