// The console on Windows: the Windows console itself is the screen buffer, so
// writes, fills, cursor moves and line reads go straight to the console calls,
// and the cells are read back from the console. Virtual-terminal processing
// stays off, so every byte the program writes is drawn as a glyph of the
// console's code page and none acts as an escape sequence.
#include "platform/console.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

#include "platform/process.h"
#include "platform/windows/console_hooks.h"
#include "platform/windows/process_events.h"

namespace {

constexpr int MinColumns = 80;
constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Lf = 0x0A;
constexpr DWORD PipeLineMax = 4096;
constexpr UINT GlyphCodePage = 437;
// The console's code page where Windows' "use UTF-8 worldwide" option (or a
// chcp 65001) set it: there bytes from 0x80 on are no characters.
constexpr UINT Utf8CodePage = 65001;
// A line-mode read that Ctrl+C or Ctrl+Break cuts short hands back no
// characters, while the control handler runs on a thread of its own, maybe a
// moment later: the read waits this long for the handler's request to end.
constexpr DWORD InterruptedReadWaitMs = 250;
// Scripted input: a line holding this byte alone stands for a read that
// Ctrl+C cut short (the control handler is told, the read gets nothing); a
// line holding a NUL alone for a read that got nothing without any request.
constexpr uint8_t ScriptCtrlC = 0x03;
constexpr uint8_t ScriptNothing = 0x00;

struct Console {
  HANDLE In = INVALID_HANDLE_VALUE;
  HANDLE Out = INVALID_HANDLE_VALUE;
  bool Taken = false;
  // Tests: a screen buffer of our own, and input from the given bytes.
  HANDLE TestBuffer = INVALID_HANDLE_VALUE;
  bool Scripted = false;
  const char* Script = nullptr;
  uint32_t ScriptLength = 0;
  uint32_t ScriptAt = 0;
  // A line from a pipe or the script, handed out at most max bytes a read
  // as the console's line mode hands out a typed line.
  uint8_t Line[PipeLineMax + 2];
  uint32_t LineLength = 0;
  uint32_t LineAt = 0;
  uint8_t Raw[PipeLineMax];
  DWORD RawLength = 0;
  bool InputEnded = false;
  // Standard error as the program was started with it, when it was a file or
  // a pipe: the lines said after the console is released go there.
  HANDLE RedirectedError = INVALID_HANDLE_VALUE;
  // The console's code pages before the program set its own, 0 while they
  // were left as Windows set them.
  UINT KeptInputCodePage = 0;
  UINT KeptOutputCodePage = 0;
  // The output's mode before escape sequences were turned off, while it was.
  DWORD KeptOutputMode = 0;
  bool OutputModeKept = false;
  // Tests: the lines said outside the console, captured.
  bool Capture = false;
  char Captured[PipeLineMax];
  uint32_t CapturedLength = 0;
  // Tests: the line-mode read replaced, and the empty read's wait.
  ConsoleReadFunction ReadHook = nullptr;
  DWORD EmptyReadWait = InterruptedReadWaitMs;
};

Console console;

bool IsConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

void Write(const uint8_t* bytes, uint32_t count) {
  DWORD written = 0;
  if (WriteConsoleA(console.Out, bytes, count, &written, nullptr)) return;
  // Output that is no console (a redirected run of a build that keeps the
  // inherited console) still gets the text, without positions.
  WriteFile(console.Out, bytes, count, &written, nullptr);
}

// Keeps the output handle from reading bytes as escape sequences: a name's
// bytes are drawn, never obeyed. The mode it had is kept for the release.
void VirtualTerminalOff(HANDLE out) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
      SetConsoleMode(out, mode & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING))) {
    console.KeptOutputMode = mode;
    console.OutputModeKept = true;
  }
}

enum class Taken { Line, Ended, Nothing };

// Moves the next line of a pipe, a file or the script into Line, ending it
// in CR LF as the console does; Ended at the end of input, Nothing for a
// scripted read that got no characters.
Taken TakeLine() {
  for (;;) {
    uint8_t* lf = static_cast<uint8_t*>(std::memchr(console.Raw, Lf, console.RawLength));
    DWORD take = 0;
    DWORD drop = 0;
    if (lf) {
      take = DWORD(lf - console.Raw);
      drop = take + 1;
    } else if (console.InputEnded || console.RawLength >= PipeLineMax) {
      if (console.RawLength == 0) return Taken::Ended;
      take = drop = console.RawLength;
    } else if (console.Scripted) {
      if (console.ScriptAt >= console.ScriptLength) {
        console.InputEnded = true;
        continue;
      }
      while (console.ScriptAt < console.ScriptLength && console.RawLength < PipeLineMax) {
        uint8_t c = uint8_t(console.Script[console.ScriptAt++]);
        console.Raw[console.RawLength++] = c;
        if (c == Lf) break;
      }
      continue;
    } else {
      DWORD got = 0;
      if (!ReadFile(console.In, console.Raw + console.RawLength, PipeLineMax - console.RawLength, &got, nullptr) ||
          got == 0)
        console.InputEnded = true;
      console.RawLength += got;
      continue;
    }
    DWORD length = take;
    if (length > 0 && console.Raw[length - 1] == Cr) --length;
    if (console.Scripted && length == 1 && (console.Raw[0] == ScriptCtrlC || console.Raw[0] == ScriptNothing)) {
      bool ctrlC = console.Raw[0] == ScriptCtrlC;
      std::memmove(console.Raw, console.Raw + drop, console.RawLength - drop);
      console.RawLength -= drop;
      if (ctrlC) ProcessControlEventForTest(CTRL_C_EVENT);
      return Taken::Nothing;
    }
    std::memcpy(console.Line, console.Raw, length);
    console.Line[length] = Cr;
    console.Line[length + 1] = Lf;
    console.LineLength = length + 2;
    console.LineAt = 0;
    std::memmove(console.Raw, console.Raw + drop, console.RawLength - drop);
    console.RawLength -= drop;
    // The console's echo of a scripted line: the text at the cursor, then
    // the start of the next line.
    if (console.Scripted) Write(console.Line, console.LineLength);
    return Taken::Line;
  }
}

// Hands out the next piece of the buffered line; Nothing when the read got
// no characters.
Taken ReadBufferedLine(uint8_t* buffer, uint32_t max, uint32_t* got) {
  if (console.LineAt >= console.LineLength) {
    Taken taken = TakeLine();
    if (taken != Taken::Line) return taken;
  }
  uint32_t left = console.LineLength - console.LineAt;
  uint32_t n = left < max ? left : max;
  std::memcpy(buffer, console.Line + console.LineAt, n);
  console.LineAt += n;
  *got = n;
  return Taken::Line;
}

// A read that got no characters is no line: Ctrl+C or Ctrl+Break cut it
// short. Once the control handler has asked, the program ends here (a safe
// point: nothing of the screen's step has been done); otherwise the read is
// made again, so that no screen acts on what its buffer held before.
// The wait is one wait on the handler's request with a time-out: counted
// in Sleep(1) calls it would last 16 times as long on Windows' default
// 15.6 ms tick.
void AfterEmptyRead() {
  if (!console.Scripted) ProcessWaitForEndAsked(console.EmptyReadWait);
  ProcessEndPoint();
}

BOOL ReadConsoleLine(void* buffer, DWORD max, DWORD* read) {
  if (console.ReadHook) return console.ReadHook(console.In, buffer, max, read);
  return ReadConsoleA(console.In, buffer, max, read, nullptr);
}

// Names and byte fields are drawn, and typed names stored, in the console's
// code page. An OEM code page (437, 850, 866, ...) is the one the user's other
// console programs use, and is kept. A UTF-8 console would turn every byte
// from 0x80 on into U+FFFD and shift the rows: there the program's console
// gets code page 437, for input and output alike.
void CodePagesForBytes() {
  UINT input = GetConsoleCP();
  UINT output = GetConsoleOutputCP();
  if (input != Utf8CodePage && output != Utf8CodePage) return;
  console.KeptInputCodePage = input;
  console.KeptOutputCodePage = output;
  SetConsoleCP(GlyphCodePage);
  SetConsoleOutputCP(GlyphCodePage);
}

#ifndef NETSETUP_KEEP_INHERITED_CONSOLE
// Wine started where it has no display (no DISPLAY, no WAYLAND_DISPLAY):
// the console the program makes for itself has no window to appear in, its
// reads end at once, and the program ends with status 0 and nothing shown.
// Windows itself has no wine_get_version and always has a window.
bool WineWithoutDisplay() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
  char value[8];
  return GetEnvironmentVariableA("DISPLAY", value, sizeof value) == 0 &&
         GetEnvironmentVariableA("WAYLAND_DISPLAY", value, sizeof value) == 0;
}

// Says so on standard error, while it still is the one the program was
// started with, under the program's own name.
void SayNoWindowUnderWine() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const char* name = path;
  for (DWORD i = 0; i < n; ++i)
    if (path[i] == '\\' || path[i] == '/') name = path + i + 1;
  if (n >= 4 && (path[n - 4] == '.')) path[n - 4] = '\0';
  if (n == 0) name = "netsetup";
  char line[MAX_PATH + 200];
  uint32_t length = 0;
  for (const char* part : {name, ": Wine has no display here, so the program's console window has nowhere to appear "
                                 "and the program ends at once; start it where Wine has a display (DISPLAY set)\r\n"})
    for (const char* c = part; *c && length < sizeof line - 1; ++c) line[length++] = *c;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, length, &written, nullptr);
}
#endif

bool BufferInfo(CONSOLE_SCREEN_BUFFER_INFO* info) { return GetConsoleScreenBufferInfo(console.Out, info) != 0; }

}  // namespace

void ConsoleTake(const char* title) {
  if (console.Scripted) {
    // A test session: the test's screen buffer, cleared, stands for the
    // fresh console, and the scripted input stays.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    DWORD filled = 0;
    if (BufferInfo(&info))
      FillConsoleOutputCharacterA(console.Out, 0, DWORD(info.dwSize.X) * DWORD(info.dwSize.Y), COORD{0, 0}, &filled);
    SetConsoleCursorPosition(console.Out, COORD{0, 0});
    console.Taken = true;
    return;
  }
#ifndef NETSETUP_KEEP_INHERITED_CONSOLE
  // Standard error sent to a file or a pipe by whoever started the program
  // stays where it was sent: the lines said after the window closes go there.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD errorType = error != INVALID_HANDLE_VALUE && error != nullptr ? GetFileType(error) : FILE_TYPE_UNKNOWN;
  if (errorType == FILE_TYPE_DISK || errorType == FILE_TYPE_PIPE) console.RedirectedError = error;
  if (WineWithoutDisplay()) SayNoWindowUnderWine();
  // A console of the program's own, also when started from a command prompt.
  FreeConsole();
  AllocConsole();
#endif
  console.In = GetStdHandle(STD_INPUT_HANDLE);
  console.Out = GetStdHandle(STD_OUTPUT_HANDLE);
  console.Scripted = false;
  console.LineLength = console.LineAt = 0;
  console.RawLength = 0;
  console.InputEnded = false;
  SetConsoleTitleA(title);
  VirtualTerminalOff(console.Out);
  CodePagesForBytes();
  console.Taken = true;
}

void ConsoleRelease() {
  if (!console.Taken) return;
  console.Taken = false;
#ifndef NETSETUP_KEEP_INHERITED_CONSOLE
  if (!console.Scripted) FreeConsole();
#else
  // The console is the one the program was started in: its code pages and
  // its output mode go back as they were (the program's own console goes
  // with FreeConsole).
  if (console.KeptOutputCodePage != 0) {
    SetConsoleCP(console.KeptInputCodePage);
    SetConsoleOutputCP(console.KeptOutputCodePage);
    console.KeptInputCodePage = console.KeptOutputCodePage = 0;
  }
  if (console.OutputModeKept) {
    SetConsoleMode(console.Out, console.KeptOutputMode);
    console.OutputModeKept = false;
  }
#endif
}

bool ConsoleQueryMode() {
  if (console.Scripted) return false;
  DWORD mode = 0;
  return GetConsoleMode(console.In, &mode) != 0;
}

void ConsoleWrite(const uint8_t* bytes, uint32_t count) {
  if (count > 0) Write(bytes, count);
}

void ConsoleFill(uint8_t c, uint32_t count) {
  DWORD filled = 0;
  FillConsoleOutputCharacterA(console.Out, char(c), count, COORD{0, 0}, &filled);
}

void ConsoleSetCursor(int16_t column, int16_t row) {
  if (column < 0 || row < 0) return;
  SetConsoleCursorPosition(console.Out, COORD{column, row});
}

// The console shows every change at once.
void ConsoleFlush() {}

// Every read is an end point, before the wait for the user and after it:
// an end asked for meanwhile is carried out before the line is acted on.
bool ConsoleReadLine(uint8_t* buffer, uint32_t max, uint32_t* got) {
  *got = 0;
  if (max == 0) return true;
  for (;;) {
    ProcessEndPoint();
    Taken taken = Taken::Nothing;
    if (console.Scripted || console.LineAt < console.LineLength) {
      taken = ReadBufferedLine(buffer, max, got);
    } else {
      DWORD read = 0;
      // Line mode with echo: the console returns at most max characters of
      // the typed line and keeps the rest of it for the next read.
      ProcessInSafeWait(true);
      BOOL done = ReadConsoleLine(buffer, max, &read);
      ProcessInSafeWait(false);
      if (done) {
        *got = read;
        taken = read > 0 ? Taken::Line : Taken::Nothing;
      } else if (GetLastError() == ERROR_OPERATION_ABORTED) {
        // Some Windows versions report the cut-short read as a failure.
        taken = Taken::Nothing;
      } else if (IsConsoleHandle(console.In) || GetFileType(console.In) == FILE_TYPE_UNKNOWN) {
        // A console that cannot be read is the end of input, never an
        // endless redraw.
        taken = Taken::Ended;
      } else {
        // Input that is no console (a pipe, a file) is read a line at a
        // time the same way.
        taken = ReadBufferedLine(buffer, max, got);
      }
    }
    if (taken == Taken::Ended) return false;
    if (taken == Taken::Line) {
      ProcessEndPoint();
      return true;
    }
    *got = 0;
    AfterEmptyRead();
  }
}

int ConsoleGridWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return BufferInfo(&info) ? info.dwSize.X : MinColumns;
}

uint8_t ConsoleCell(int column, int row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (column < 0 || row < 0 || !BufferInfo(&info) || column >= info.dwSize.X || row >= info.dwSize.Y) return 0;
  char c = 0;
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterA(console.Out, &c, 1, COORD{SHORT(column), SHORT(row)}, &read) || read != 1)
    return 0;
  return uint8_t(c);
}

int ConsoleCursorColumn() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return BufferInfo(&info) ? info.dwCursorPosition.X : 0;
}

int ConsoleCursorRow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  return BufferInfo(&info) ? info.dwCursorPosition.Y : 0;
}

void ConsoleResetForTest(int width) {
  console.Taken = false;
  if (width < MinColumns) width = MinColumns;
  if (width > GridMaxColumns) width = GridMaxColumns;
  if (console.TestBuffer == INVALID_HANDLE_VALUE) {
    console.TestBuffer =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (console.TestBuffer == INVALID_HANDLE_VALUE && AllocConsole())
      console.TestBuffer =
          CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  }
  console.Out = console.TestBuffer;
  console.In = INVALID_HANDLE_VALUE;
  SetConsoleScreenBufferSize(console.Out, COORD{SHORT(width), SHORT(GridRows)});
  VirtualTerminalOff(console.Out);
  DWORD filled = 0;
  FillConsoleOutputCharacterA(console.Out, 0, DWORD(width) * GridRows, COORD{0, 0}, &filled);
  SetConsoleCursorPosition(console.Out, COORD{0, 0});
  console.Scripted = true;
  console.Script = nullptr;
  console.ScriptLength = console.ScriptAt = 0;
  console.RawLength = 0;
  console.InputEnded = false;
  console.LineLength = console.LineAt = 0;
  console.CapturedLength = 0;
  console.ReadHook = nullptr;
  console.EmptyReadWait = InterruptedReadWaitMs;
}

void ConsoleReadHookForTest(ConsoleReadFunction read, DWORD waitMilliseconds) {
  console.ReadHook = read;
  console.EmptyReadWait = read ? waitMilliseconds : InterruptedReadWaitMs;
  console.Scripted = read == nullptr;
  console.LineLength = console.LineAt = 0;
}

void ConsoleScriptInput(const char* bytes, uint32_t count) {
  console.Scripted = true;
  console.Script = bytes;
  console.ScriptLength = count;
  console.ScriptAt = 0;
  console.InputEnded = false;
}

// There is no terminal stream on Windows (the console draws itself): what
// is captured is the lines said outside the console.
void ConsoleCaptureOutput(bool on) { console.Capture = on; }
const char* ConsoleCapturedOutput(uint32_t* length) {
  *length = console.CapturedLength;
  return console.Captured;
}
uint32_t ConsoleTerminalWrites() { return 0; }

uint32_t Cp437Glyph(uint8_t byte) {
  if (byte == 0) return ' ';
  wchar_t glyph = L'?';
  char in = char(byte);
  MultiByteToWideChar(GlyphCodePage, MB_USEGLYPHCHARS, &in, 1, &glyph, 1);
  return uint32_t(glyph);
}

uint8_t Cp437FromCodePoint(uint32_t codePoint) {
  if (codePoint >= 0x20 && codePoint < 0x7F) return uint8_t(codePoint);
  for (int b = 1; b < 256; ++b)
    if (Cp437Glyph(uint8_t(b)) == codePoint) return uint8_t(b);
  return '?';
}

// The core's lines begin "netsetup: "; netsetup-short and netsetup-demo
// name themselves instead (the program's file name without ".exe"), so that a
// user sees which program spoke.
constexpr char CoreLineLead[] = "netsetup: ";
constexpr char VariantLead[] = "netsetup-";

static const char* NamedLine(const char* text, char* out, size_t size) {
  const size_t lead = sizeof CoreLineLead - 1;
  if (std::strncmp(text, CoreLineLead, lead) != 0) return text;
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return text;
  const char* base = path;
  for (const char* c = path; *c; ++c)
    if (*c == '\\' || *c == '/') base = c + 1;
  size_t baseLength = std::strlen(base);
  if (baseLength > 4 && _stricmp(base + baseLength - 4, ".exe") == 0) baseLength -= 4;
  if (baseLength < sizeof VariantLead - 1 || _strnicmp(base, VariantLead, sizeof VariantLead - 1) != 0) return text;
  size_t rest = std::strlen(text + lead);
  if (baseLength + 2 + rest + 1 > size) return text;
  std::memcpy(out, base, baseLength);
  std::memcpy(out + baseLength, ": ", 2);
  std::memcpy(out + baseLength + 2, text + lead, rest + 1);
  return out;
}

void ConsolePrintLine(const char* text) {
  char named[1024];
  text = NamedLine(text, named, sizeof named);
  DWORD n = DWORD(std::strlen(text));
  DWORD written = 0;
  if (console.Scripted) {
    for (const char* c = text; *c && console.CapturedLength < PipeLineMax - 1; ++c)
      if (console.Capture) console.Captured[console.CapturedLength++] = *c;
    if (console.Capture && console.CapturedLength < PipeLineMax) console.Captured[console.CapturedLength++] = '\n';
  }
  if (console.Scripted || console.Taken) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, text, n, &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
    return;
  }
#ifdef NETSETUP_KEEP_INHERITED_CONSOLE
  Write(reinterpret_cast<const uint8_t*>(text), n);
  Write(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  return;
#endif
  // The program's own console is gone: the line goes to standard error where
  // it was redirected, else to the command prompt the program was started
  // from, if any.
  if (console.RedirectedError != INVALID_HANDLE_VALUE) {
    WriteFile(console.RedirectedError, text, n, &written, nullptr);
    WriteFile(console.RedirectedError, "\r\n", 2, &written, nullptr);
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleA(out, text, n, &written, nullptr);
    WriteConsoleA(out, "\r\n", 2, &written, nullptr);
    CloseHandle(out);
  }
  FreeConsole();
}
