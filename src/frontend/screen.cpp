// The shared screen conventions: ClearScreen's fixed 4096 cells, the shared
// CursorPosition, counted texts and raw byte fields, and the line read with
// its number entry. Raw bytes go to the console unconverted; the console layer
// draws them as code-page glyphs.
#include "frontend/screen.h"

#include "platform/console.h"
#include "platform/process.h"
#include "state.h"

namespace {
constexpr uint32_t OneDigitLine = 3;  // digit, CR, LF
constexpr uint32_t TwoDigitLine = 4;

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reading on after the end of input would draw a screen for ever.
[[noreturn]] void EndOfInput() {
  if (State.Screen.EndOfInput) State.Screen.EndOfInput();
  ProcessExit(0);
}
}  // namespace

void SetEndOfInput(void (*end)()) { State.Screen.EndOfInput = end; }

void ClearScreen(uint8_t fill) {
  State.Screen.CursorPosition = ConsoleCoord{0, 0};
  ConsoleFill(fill, ClearCellCount);
  ConsoleSetCursor(0, 0);
}

void SetCursor(int16_t column, int16_t row) {
  State.Screen.CursorPosition = ConsoleCoord{column, row};
  ConsoleSetCursor(column, row);
}

void RestoreCursor() { ConsoleSetCursor(State.Screen.CursorPosition.X, State.Screen.CursorPosition.Y); }

void WriteBytes(const uint8_t* bytes, uint32_t count) { ConsoleWrite(bytes, count); }

void WriteByte(uint8_t byte) { ConsoleWrite(&byte, 1); }

void WriteListNumber(int32_t n) { WriteByte(uint8_t('0' + n)); }

uint32_t ReadLine(uint32_t max) {
  if (max > LineReadMax) max = LineReadMax;
  uint32_t got = 0;
  if (!ConsoleReadLine(State.Screen.InputBuffer.data(), max, &got)) EndOfInput();
  State.Screen.CharsRead = got;
  return got;
}

int32_t ReadNumber() {
  uint32_t count = ReadLine();
  const uint8_t* line = State.Screen.InputBuffer.data();
  if (count != OneDigitLine && count != TwoDigitLine) return -1;
  if (!IsDigit(line[0])) return -1;
  if (count == OneDigitLine) return line[0] - '0';
  if (!IsDigit(line[1])) return -1;
  return (line[0] - '0') * 10 + (line[1] - '0');
}
