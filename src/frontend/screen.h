// Console conventions every screen shares: clearing, placing and writing
// counted texts and raw byte fields, the line read and the number entry.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t FillSpace = 0x20;
inline constexpr uint8_t FillNul = 0x00;
// ClearScreen fills this many cells, whatever the width of the screen.
inline constexpr uint32_t ClearCellCount = 4096;

void ClearScreen(uint8_t fill);
// Records the position in CursorPosition and moves the cursor there.
void SetCursor(int16_t column, int16_t row);
// Moves the cursor back to CursorPosition (after the clock was drawn).
void RestoreCursor();
void WriteBytes(const uint8_t* bytes, uint32_t count);
void WriteByte(uint8_t byte);

// Writes a text exactly as given; its length comes from the literal.
template <size_t N>
inline void WriteText(const char (&text)[N]) {
  WriteBytes(reinterpret_cast<const uint8_t*>(text), uint32_t(N - 1));
}

// A list number n: the single character "0" + n, taken modulo 256.
void WriteListNumber(int32_t n);

// What ends the program at the end of input (Ctrl+D, a closed pipe, a
// hang-up): start-up registers the main loop's exit, so that these helpers
// never call up into it. With none registered the process ends, status 0.
void SetEndOfInput(void (*end)());

// One console line of at most max characters into InputBuffer; the count.
// At the end of input the registered ending runs and does not come back.
uint32_t ReadLine(uint32_t max = 100);
// A line of one or two digits: 0 to 99; anything else -1.
int32_t ReadNumber();
