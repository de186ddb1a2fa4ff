// The console on a Linux terminal: a screen buffer kept like the Windows
// console's (grid, cursor, wrap, no scrolling before the last row), drawn to
// the terminal in one write before each line read, and line-mode reading with
// the console's echo. Bytes are shown through code page 437, so no byte the
// program writes ever reaches the terminal as a control character. The
// terminal's own signals live here too: a stop (Ctrl+Z) gives the terminal
// back until the shell continues the program, and a resize draws the window
// again at once; the signals that end the program belong to process.cpp,
// and a read waiting for a key wakes for them and ends the program there.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>

#include "platform/cp437.h"
#include "platform/linux/process_end.h"
#include "platform/process.h"

namespace {

constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Lf = 0x0A;
constexpr int MinColumns = 80;
// The screens are laid out for a console of 80 columns and 25 rows: on a
// smaller terminal the clock, the last devices and the scenario list fall
// outside the window.
constexpr int MinRows = 25;
constexpr uint32_t LineMax = 4096;
// A whole window of the largest grid, each cell up to 3 bytes of UTF-8,
// plus a cursor move per row.
constexpr uint32_t OutputMax = GridRows * (GridMaxColumns * 3 + 16) + 64;

constexpr const char* LeaveSequence = "\x1b[?1049l\x1b[23;0t";
constexpr uint32_t TakeSequenceMax = 256;

struct Console {
  uint8_t Cells[GridRows][GridMaxColumns];
  int Width = MinColumns;
  int Column = 0;
  int Row = 0;
  // Terminal side. Held and Redraw change in the signal handlers.
  bool Taken = false;
  bool TerminalOut = false;  // standard output is a terminal we draw on
  volatile sig_atomic_t Held = 0;    // the terminal shows our screen and title now
  volatile sig_atomic_t Redraw = 0;  // the window must be drawn again (resize, continue)
  volatile sig_atomic_t SavedTermios = 0;
  termios Saved{};
  char TakeSequence[TakeSequenceMax];  // title push, alternate screen, title, clear
  uint32_t TakeLength = 0;
  // Woken by the terminal's signals, so that a read waiting for a key draws
  // the window at once; -1 while no handlers are installed.
  int WakeRead = -1;
  int WakeWrite = -1;
  bool Rendered = false;  // a window was drawn since the console was taken
  // The smallest terminal seen while taken, when smaller than the screens
  // need (0 while it never was), told on standard error at the release.
  int SmallestColumns = 0;
  int SmallestRows = 0;
  bool Dirty = false;     // the grid changed since it was last drawn
  // Input side.
  bool Scripted = false;
  const char* Script = nullptr;
  uint32_t ScriptLength = 0;
  uint32_t ScriptAt = 0;
  uint8_t Raw[LineMax];  // bytes read from standard input, not yet a line
  uint32_t RawLength = 0;
  bool InputEnded = false;
  uint8_t Line[LineMax + 2];  // the current line, CP437, ending CR LF
  uint32_t LineLength = 0;
  uint32_t LineAt = 0;
  // Output capture for tests.
  bool Capture = false;
  char Captured[OutputMax];
  uint32_t CapturedLength = 0;
  uint32_t TerminalWrites = 0;
  char Out[OutputMax];
};

Console console;

void NextRow() {
  console.Column = 0;
  if (console.Row < GridRows - 1) {
    ++console.Row;
    return;
  }
  // Only the grid's last row scrolls it, as the console's buffer does.
  std::memmove(console.Cells[0], console.Cells[1], sizeof console.Cells[0] * (GridRows - 1));
  std::memset(console.Cells[GridRows - 1], 0, sizeof console.Cells[0]);
}

void PutByte(uint8_t b) {
  console.Dirty = true;
  if (b == Cr) {
    console.Column = 0;
    return;
  }
  if (b == Lf) {
    NextRow();
    return;
  }
  console.Cells[console.Row][console.Column] = b;
  if (++console.Column >= console.Width) NextRow();
}

// Async-signal-safe: the stop and continue handlers write through it.
void WriteAll(int fd, const char* bytes, uint32_t count) {
  while (count > 0) {
    ssize_t w = write(fd, bytes, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += w;
    count -= uint32_t(w);
  }
}

void TerminalWrite(const char* bytes, uint32_t count) {
  ++console.TerminalWrites;
  if (console.Capture) {
    uint32_t room = OutputMax - console.CapturedLength;
    uint32_t n = count < room ? count : room;
    std::memcpy(console.Captured + console.CapturedLength, bytes, n);
    console.CapturedLength += n;
  }
  if (console.TerminalOut) WriteAll(STDOUT_FILENO, bytes, count);
}

// The terminal's signals are held off while a drawing or the release is
// written, so that a stop never leaves half a window on the shell's screen.
class TerminalSignalsHeld {
 public:
  explicit TerminalSignalsHeld(bool active) : active_(active) {
    if (!active_) return;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
    sigaddset(&held, SIGWINCH);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~TerminalSignalsHeld() {
    if (active_) sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  TerminalSignalsHeld(const TerminalSignalsHeld&) = delete;
  TerminalSignalsHeld& operator=(const TerminalSignalsHeld&) = delete;

 private:
  bool active_;
  sigset_t before_{};
};

// Gives the terminal back: normal screen, the old title, the settings as
// they were. Async-signal-safe.
void GiveTerminalBack() {
  if (!console.Held) return;
  console.Held = 0;
  if (console.TerminalOut) WriteAll(STDOUT_FILENO, LeaveSequence, uint32_t(std::strlen(LeaveSequence)));
  if (console.SavedTermios) tcsetattr(STDIN_FILENO, TCSANOW, &console.Saved);
}

// Asks for the window to be drawn again and wakes a read that waits for a
// key. Async-signal-safe.
void WantRedraw() {
  console.Redraw = 1;
  if (console.WakeWrite >= 0) {
    ssize_t w = write(console.WakeWrite, "w", 1);
    (void)w;  // a full pipe already holds a wake-up
  }
}

// Takes the terminal again after a stop, when the program is in the
// foreground: settings saved anew, screen and title ours, window drawn.
// Async-signal-safe.
void TakeTerminalAgain() {
  if (!console.Taken || console.Held) return;
  if (tcgetpgrp(STDOUT_FILENO) != getpgrp()) return;  // continued in the background
  console.SavedTermios = tcgetattr(STDIN_FILENO, &console.Saved) == 0;
  WriteAll(STDOUT_FILENO, console.TakeSequence, console.TakeLength);
  console.Held = 1;
  WantRedraw();
}

void OnStop(int) {
  int savedErrno = errno;
  GiveTerminalBack();
  // Stop as the default action would, then carry on from here once continued.
  // In an orphaned process group the stop is discarded and we go on at once.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTSTP);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  TakeTerminalAgain();
  errno = savedErrno;
}

// Also after a stop we did not see (SIGSTOP): the screen may hold the
// shell's lines, so the window is drawn again.
void OnContinue(int) {
  int savedErrno = errno;
  TakeTerminalAgain();
  WantRedraw();
  errno = savedErrno;
}

void OnResize(int) {
  int savedErrno = errno;
  WantRedraw();
  errno = savedErrno;
}

void InstallTerminalSignals() {
  if (console.WakeRead < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    console.WakeRead = fds[0];
    console.WakeWrite = fds[1];
  }
  struct sigaction sa {};
  // Every other signal waits while one of these runs, the ending ones too.
  sigfillset(&sa.sa_mask);
  // No SA_RESTART: a read of standard input comes back to its wait, which
  // draws the window (or ends the program, when an end was asked); every
  // other blocking call here retries on EINTR.
  sa.sa_handler = OnStop;
  sigaction(SIGTSTP, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
}

uint32_t PutDecimal(char* out, int v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return uint32_t(n);
}

uint32_t PutCursorMove(char* out, int row, int column) {
  uint32_t n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  n += PutDecimal(out + n, row + 1);
  out[n++] = ';';
  n += PutDecimal(out + n, column + 1);
  out[n++] = 'H';
  return n;
}

// Notes a terminal smaller than the screens need, each side at its smallest.
void NoteSize(int rows, int columns) {
  if (rows >= MinRows && columns >= MinColumns) return;
  bool first = console.SmallestRows == 0;
  if (first || rows < console.SmallestRows) console.SmallestRows = rows;
  if (first || columns < console.SmallestColumns) console.SmallestColumns = columns;
}

// The terminal's size; the console's own (80x25 at the least) when the
// terminal does not tell, which is then no size to warn about.
void TerminalSize(int* rows, int* columns) {
  winsize ws{};
  *rows = MinRows;
  *columns = console.Width;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *columns = ws.ws_col;
    NoteSize(*rows, *columns);
  }
}

// One line on standard error, outside the window, when the terminal is (or
// was, once given back) smaller than the 80x25 the screens need: what falls
// outside the window is cut off with no word on the screen itself.
// Async-signal-safe.
void SayTerminalTooSmall(bool given) {
  if (console.SmallestRows == 0) return;
  char line[256];
  uint32_t n = 0;
  auto put = [&](const char* text) {
    for (; *text && n < sizeof line - 1; ++text) line[n++] = *text;
  };
  put(program_invocation_short_name);
  put(given ? ": the terminal was " : ": the terminal is ");
  n += PutDecimal(line + n, console.SmallestColumns);
  put("x");
  n += PutDecimal(line + n, console.SmallestRows);
  put(given ? ", smaller than the 80x25 the screens need: parts of them were cut off."
            : ", smaller than the 80x25 the screens need: parts of them will be cut off.");
  line[n++] = '\n';
  WriteAll(STDERR_FILENO, line, n);
}

// Draws the window of the grid that holds the cursor, in one write. While
// the terminal is given back (stopped, or continued in the background) the
// drawing waits for the terminal to be taken again.
void Render() {
  TerminalSignalsHeld held(console.TerminalOut);
  if (console.TerminalOut && !console.Held) return;
  console.Redraw = 0;
  // With neither a terminal nor a test's capture to take it, the drawing
  // would go nowhere: it is not built.
  if (!console.TerminalOut && !console.Capture) {
    ++console.TerminalWrites;
    console.Rendered = true;
    console.Dirty = false;
    return;
  }
  int rows = 25, columns = console.Width;
  if (console.TerminalOut) TerminalSize(&rows, &columns);
  if (rows > GridRows) rows = GridRows;
  int top = console.Row >= rows ? console.Row - rows + 1 : 0;
  int shown = columns < console.Width ? columns : console.Width;
  char* out = console.Out;
  uint32_t n = 0;
  for (int r = 0; r < rows && top + r < GridRows; ++r) {
    n += PutCursorMove(out + n, r, 0);
    for (int c = 0; c < shown; ++c) n += GlyphToUtf8(Cp437Table[console.Cells[top + r][c]], out + n);
    if (columns > console.Width) {
      std::memcpy(out + n, "\x1b[K", 3);
      n += 3;
    }
  }
  int cursorColumn = console.Column < shown ? console.Column : shown - 1;
  n += PutCursorMove(out + n, console.Row - top, cursorColumn);
  TerminalWrite(out, n);
  console.Rendered = true;
  console.Dirty = false;
}

// Turns one line of typed UTF-8 into CP437 bytes.
uint32_t DecodeLine(const uint8_t* in, uint32_t count, uint8_t* out) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count;) {
    uint8_t b = in[i];
    uint32_t cp = 0;
    uint32_t extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      out[n++] = '?';
      ++i;
      continue;
    }
    bool good = true;
    for (uint32_t k = 1; good && k <= extra; ++k) {
      if (i + k >= count || (in[i + k] & 0xC0) != 0x80) {
        good = false;
      } else {
        cp = (cp << 6) | (in[i + k] & 0x3F);
      }
    }
    if (!good) {
      out[n++] = '?';
      ++i;
      continue;
    }
    out[n++] = cp < 0x80 ? uint8_t(cp) : Cp437FromCodePoint(cp);
    i += extra + 1;
  }
  return n;
}

// A program continued in the background ("bg") and then brought to the
// foreground ("fg") gets no SIGCONT from the shell, which only hands it the
// terminal: while the terminal is given back, the wait looks every
// ForegroundLookMs whether it is in the foreground again, and then takes the
// terminal and draws the window, before the read that would otherwise wait
// unseen on the shell's screen.
constexpr int ForegroundLookMs = 100;

bool TerminalGivenBack() { return console.Taken && !console.Held && console.TerminalOut; }

void TakeTerminalIfForeground() {
  if (!TerminalGivenBack()) return;
  TerminalSignalsHeld held(true);
  TakeTerminalAgain();
}

// Waits until standard input has something to read (or has ended), drawing
// the window again whenever a resize or a continue asks for it meanwhile.
// An end asked for (a signal) wakes the wait too and is carried out here:
// a wait for a key is an end point.
void WaitForInput() {
  const bool terminal = console.WakeRead >= 0;
  for (;;) {
    ProcessEndPoint();
    if (terminal) {
      TakeTerminalIfForeground();
      if (console.Redraw && console.Taken) Render();
    }
    // poll skips the entries whose descriptor is -1.
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {console.WakeRead, POLLIN, 0}, {ProcessEndWakeDescriptor(), POLLIN, 0}};
    int r = poll(fds, 3, terminal && TerminalGivenBack() ? ForegroundLookMs : -1);
    if (r < 0 && errno != EINTR) return;  // the read below tells what is wrong
    if (r > 0 && (fds[1].revents & POLLIN)) {
      char drained[64];
      while (read(console.WakeRead, drained, sizeof drained) > 0) {
      }
    }
    ProcessEndPoint();
    if (terminal) {
      TakeTerminalIfForeground();
      if (console.Redraw && console.Taken) Render();
    }
    if (r > 0 && fds[0].revents != 0) return;
  }
}

// Fills Raw from standard input or the script; false at the end of input.
bool ReadMoreInput(bool* wholeRead) {
  *wholeRead = false;
  if (console.RawLength >= LineMax) return true;
  if (console.Scripted) {
    if (console.ScriptAt >= console.ScriptLength) return false;
    while (console.ScriptAt < console.ScriptLength && console.RawLength < LineMax) {
      char c = console.Script[console.ScriptAt++];
      console.Raw[console.RawLength++] = uint8_t(c);
      if (c == '\n') break;
    }
    return true;
  }
  for (;;) {
    WaitForInput();
    ssize_t r = read(STDIN_FILENO, console.Raw + console.RawLength, LineMax - console.RawLength);
    if (r > 0) {
      console.RawLength += uint32_t(r);
      // A terminal in canonical mode hands over one line per read (or what
      // was typed before Ctrl+D); a pipe hands over whatever it holds.
      *wholeRead = isatty(STDIN_FILENO);
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;  // end of input, hang-up or a read error
  }
}

// Takes the next line of input into Line; false at the end of input.
bool TakeLine() {
  for (;;) {
    uint8_t* lf = static_cast<uint8_t*>(std::memchr(console.Raw, '\n', console.RawLength));
    uint32_t take = 0;
    uint32_t drop = 0;
    if (lf) {
      take = uint32_t(lf - console.Raw);
      drop = take + 1;
    } else if (console.InputEnded || console.RawLength >= LineMax) {
      if (console.RawLength == 0) return false;
      take = drop = console.RawLength;
    } else {
      bool wholeRead = false;
      if (!ReadMoreInput(&wholeRead)) {
        console.InputEnded = true;
        continue;
      }
      if (wholeRead && !std::memchr(console.Raw, '\n', console.RawLength)) {
        take = drop = console.RawLength;
      } else {
        continue;
      }
    }
    uint32_t length = take;
    if (length > 0 && console.Raw[length - 1] == Cr) --length;
    uint32_t n = DecodeLine(console.Raw, length, console.Line);
    // The console's echo: the typed text at the cursor, then the next line.
    for (uint32_t i = 0; i < n; ++i) PutByte(console.Line[i]);
    NextRow();
    console.Line[n++] = Cr;
    console.Line[n++] = Lf;
    console.LineLength = n;
    console.LineAt = 0;
    std::memmove(console.Raw, console.Raw + drop, console.RawLength - drop);
    console.RawLength -= drop;
    return true;
  }
}

}  // namespace

uint32_t Cp437Glyph(uint8_t byte) { return Cp437Table[byte]; }

uint8_t Cp437FromCodePoint(uint32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return uint8_t(codePoint);
  for (int b = 0x80; b < 256; ++b)
    if (Cp437Table[b] == codePoint) return uint8_t(b);
  for (int b = 1; b < 0x20; ++b)
    if (Cp437Table[b] == codePoint) return uint8_t(b);
  if (codePoint == 0x2302) return 0x7F;
  return '?';
}

void ConsoleTake(const char* title) {
  console.TerminalOut = isatty(STDOUT_FILENO);
  console.SavedTermios = tcgetattr(STDIN_FILENO, &console.Saved) == 0;
  console.SmallestColumns = console.SmallestRows = 0;
  int rows = 25, columns = MinColumns;
  if (console.TerminalOut) TerminalSize(&rows, &columns);
  console.Width = columns < MinColumns ? MinColumns : (columns > GridMaxColumns ? GridMaxColumns : columns);
  std::memset(console.Cells, 0, sizeof console.Cells);
  console.Column = console.Row = 0;
  // Said on the normal screen, where it stays readable after the end too.
  if (console.TerminalOut) SayTerminalTooSmall(false);
  console.Taken = true;
  console.Rendered = false;
  console.Redraw = 0;
  // Old title pushed, alternate screen, our title, a cleared page; kept for
  // taking the terminal again after a stop.
  char* seq = console.TakeSequence;
  uint32_t n = 0;
  const char* head = "\x1b[22;0t\x1b[?1049h\x1b]0;";
  std::memcpy(seq, head, std::strlen(head));
  n += uint32_t(std::strlen(head));
  for (const char* t = title; *t && n < 200; ++t)
    if (uint8_t(*t) >= 0x20 && uint8_t(*t) < 0x7F) seq[n++] = *t;
  const char* tail = "\x07\x1b[H\x1b[2J";
  std::memcpy(seq + n, tail, std::strlen(tail));
  n += uint32_t(std::strlen(tail));
  console.TakeLength = n;
  console.Held = 1;
  if (!console.TerminalOut) return;
  TerminalWrite(seq, n);
  if (!console.Scripted) InstallTerminalSignals();
}

void ConsoleRelease() {
  if (!console.Taken) return;
  {
    TerminalSignalsHeld held(console.TerminalOut);
    console.Taken = false;
    GiveTerminalBack();
  }
  // Nothing was ever shown in the window (the start-up messages): the text
  // stays readable on the normal screen after the program has ended, byte for
  // byte as written, trailing blank included, each row ending its line.
  if (!console.Rendered) {
    char* out = console.Out;
    for (int r = 0; r < GridRows; ++r) {
      int last = -1;
      bool text = false;
      for (int c = 0; c < console.Width; ++c) {
        if (console.Cells[r][c] != 0) last = c;
        if (console.Cells[r][c] != 0 && console.Cells[r][c] != ' ') text = true;
      }
      if (!text) continue;
      uint32_t n = 0;
      for (int c = 0; c <= last; ++c) n += GlyphToUtf8(Cp437Table[console.Cells[r][c]], out + n);
      out[n++] = '\n';
      if (console.TerminalOut || console.Scripted) {
        TerminalWrite(out, n);
      } else {
        ssize_t w = write(STDOUT_FILENO, out, n);
        (void)w;
      }
    }
  }
  if (console.TerminalOut) SayTerminalTooSmall(true);
}

bool ConsoleQueryMode() {
  if (console.Scripted) return false;
  termios t{};
  return tcgetattr(STDIN_FILENO, &t) == 0;
}

void ConsoleWrite(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PutByte(bytes[i]);
}

void ConsoleFill(uint8_t c, uint32_t count) {
  console.Dirty = true;
  uint32_t total = uint32_t(console.Width) * GridRows;
  if (count > total) count = total;
  // Row by row: a screen clear fills 4096 cells, often.
  const uint32_t width = uint32_t(console.Width);
  for (uint32_t row = 0; count > 0; ++row) {
    const uint32_t n = count < width ? count : width;
    std::memset(console.Cells[row], c, n);
    count -= n;
  }
}

void ConsoleSetCursor(int16_t column, int16_t row) {
  if (column < 0 || row < 0) return;
  console.Dirty = true;
  console.Column = column < console.Width ? column : console.Width - 1;
  console.Row = row < GridRows ? row : GridRows - 1;
}

void ConsoleFlush() {
  if (console.Taken && (console.Dirty || console.Redraw)) Render();
}

// Every read is an end point, before the wait for the user and after it: an
// end asked for meanwhile is carried out before the line is acted on.
namespace {
void (*lineHook)(const uint8_t* line, uint32_t length) = nullptr;
}  // namespace

void ConsoleSetLineHookForTest(void (*hook)(const uint8_t* line, uint32_t length)) { lineHook = hook; }

bool ConsoleReadLine(uint8_t* buffer, uint32_t max, uint32_t* got) {
  *got = 0;
  ProcessEndPoint();
  if (console.LineAt >= console.LineLength) {
    Render();
    if (!TakeLine()) return false;
    ProcessEndPoint();
    if (lineHook) lineHook(reinterpret_cast<const uint8_t*>(console.Line), console.LineLength);
  }
  uint32_t left = console.LineLength - console.LineAt;
  uint32_t n = left < max ? left : max;
  std::memcpy(buffer, console.Line + console.LineAt, n);
  console.LineAt += n;
  *got = n;
  return true;
}

int ConsoleGridWidth() { return console.Width; }
uint8_t ConsoleCell(int column, int row) {
  if (column < 0 || row < 0 || column >= console.Width || row >= GridRows) return 0;
  return console.Cells[row][column];
}
int ConsoleCursorColumn() { return console.Column; }
int ConsoleCursorRow() { return console.Row; }

void ConsoleResetForTest(int width) {
  console.Taken = false;
  console.TerminalOut = false;
  console.Held = 0;
  console.Redraw = 0;
  console.SavedTermios = 0;
  console.Width = width < MinColumns ? MinColumns : (width > GridMaxColumns ? GridMaxColumns : width);
  std::memset(console.Cells, 0, sizeof console.Cells);
  console.Column = console.Row = 0;
  console.Rendered = false;
  console.Dirty = false;
  console.Scripted = true;
  console.Script = nullptr;
  console.ScriptLength = console.ScriptAt = 0;
  console.RawLength = 0;
  console.InputEnded = false;
  console.LineLength = console.LineAt = 0;
  console.CapturedLength = 0;
  console.TerminalWrites = 0;
}

void ConsoleScriptInput(const char* bytes, uint32_t count) {
  console.Scripted = true;
  console.Script = bytes;
  console.ScriptLength = count;
  console.ScriptAt = 0;
  console.InputEnded = false;
}

void ConsoleReadStandardInputForTest() { console.Scripted = false; }

void ConsoleCaptureOutput(bool on) { console.Capture = on; }

const char* ConsoleCapturedOutput(uint32_t* length) {
  *length = console.CapturedLength;
  return console.Captured;
}

uint32_t ConsoleTerminalWrites() { return console.TerminalWrites; }

// The core's lines begin "netsetup: "; netsetup-short and netsetup-demo
// name themselves instead, so that a user sees which program spoke.
constexpr char CoreLineLead[] = "netsetup: ";
constexpr char VariantLead[] = "netsetup-";

void ConsolePrintLine(const char* text) {
  char named[1024];
  const char* program = program_invocation_short_name;
  const size_t lead = sizeof CoreLineLead - 1;
  if (std::strncmp(text, CoreLineLead, lead) == 0 && std::strncmp(program, VariantLead, sizeof VariantLead - 1) == 0 &&
      std::snprintf(named, sizeof named, "%s: %s", program, text + lead) < int(sizeof named))
    text = named;
  uint32_t n = uint32_t(std::strlen(text));
  // A diagnostic: standard error, which is the same terminal in a plain run
  // and stays apart from what standard output was sent to.
  int fd = STDERR_FILENO;
  if (console.Scripted) {
    TerminalWrite(text, n);
    TerminalWrite("\n", 1);
    return;
  }
  ssize_t w = write(fd, text, n);
  w = write(fd, "\n", 1);
  (void)w;
}
