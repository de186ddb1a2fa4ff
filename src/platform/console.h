// The console netsetup runs in: a Windows-style screen buffer (a grid of
// cells with its cursor) shown on a Linux terminal, and line-mode reading.
// The core writes, fills, moves the cursor and reads lines through these calls
// only; how the grid reaches the terminal is this layer's business.
#pragma once

#include <cstdint>

// Takes the terminal for the program: settings saved, alternate screen,
// title pushed and set. Safe to call when standard output is no terminal.
// From then on a stop (Ctrl+Z) gives the terminal back and the continue takes
// it again and draws the window; a resize draws the window at the new size
// at once, also while a read waits for a key. A terminal smaller than the
// 80x25 the screens need is said in one line on standard error first.
void ConsoleTake(const char* title);
// Gives the terminal back exactly as it was taken; what the window never
// showed (a start-up message) is then printed on the normal screen as it
// was written, and a terminal that was smaller than 80x25 while taken is said
// again in one line on standard error. Idempotent and async-signal-safe.
void ConsoleRelease();
// tcgetattr on standard input: false when standard input is no terminal.
bool ConsoleQueryMode();

// Writes bytes at the grid cursor by the console's rules (CR, LF, wrap).
void ConsoleWrite(const uint8_t* bytes, uint32_t count);
// Fills count cells from (0,0) row by row with c; the cursor does not move.
void ConsoleFill(uint8_t c, uint32_t count);
void ConsoleSetCursor(int16_t column, int16_t row);

// Draws the window to the terminal now if the grid changed since it was last
// drawn: a screen that stays up while the link waits ("No such device ")
// is seen during the wait, not only at the next read.
void ConsoleFlush();

// Reads at most max characters of one line (the line ending in CR LF); what
// is left of a longer line comes with the next read. Before a new line is
// taken the window holding the cursor is drawn to the terminal in one write.
// Every read is an end point (ProcessEndPoint), before and after the wait.
// Returns false at the end of input.
bool ConsoleReadLine(uint8_t* buffer, uint32_t max, uint32_t* got);

// --- Inspection, for tests and the inspector of the screen buffer ---------
inline constexpr int GridRows = 300;
inline constexpr int GridMaxColumns = 512;
int ConsoleGridWidth();
uint8_t ConsoleCell(int column, int row);
int ConsoleCursorColumn();
int ConsoleCursorRow();

// --- Test set-up ----------------------------------------------------------
// Grid of the given width, all NUL, cursor at (0,0); input from the given
// bytes instead of standard input (each LF ends a line); no terminal output.
void ConsoleResetForTest(int width);
void ConsoleScriptInput(const char* bytes, uint32_t count);
// Input from standard input again, for tests that run the console on a
// pseudo-terminal of their own.
void ConsoleReadStandardInputForTest();
// Called with each line the program takes from the console, while the
// screen still shows what asked for it (Linux; for the session simulation).
void ConsoleSetLineHookForTest(void (*hook)(const uint8_t* line, uint32_t length));
// Bytes the console would have sent to the terminal since the last reset,
// when terminal output is captured (tests of the terminal stream).
void ConsoleCaptureOutput(bool on);
const char* ConsoleCapturedOutput(uint32_t* length);
// Number of writes the terminal received since the last reset.
uint32_t ConsoleTerminalWrites();

// CP437: the glyph (Unicode code point) each byte is drawn as.
uint32_t Cp437Glyph(uint8_t byte);
// The CP437 byte for a code point, '?' when the code page lacks it.
uint8_t Cp437FromCodePoint(uint32_t codePoint);

// After the console is released: one line of plain text on the normal
// screen, on standard error (a diagnostic, apart from standard output).
void ConsolePrintLine(const char* text);
