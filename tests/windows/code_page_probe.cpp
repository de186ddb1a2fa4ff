// The console layer's code pages and output mode on the console it was
// started in (a test build that keeps it). Given "IN OUT VT" it first sets
// the input and output code pages and the output's escape-sequence mode (1:
// on) itself, as another program may have left them. Then: the input and
// output code pages and the mode once the console is taken, the cell byte
// 0x9B (a name's byte) becomes when written and read back there, and the
// same once it is given back. One line, to the standard output it was
// started with: "taken IN OUT vt V cell XX released IN OUT vt V".
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

namespace {

int Vt(HANDLE screen) {
  DWORD mode = 0;
  if (!GetConsoleMode(screen, &mode)) return -1;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The probe's standard handles are files: the layer is given the console
  // itself as its output, and the line goes to the file at the end.
  HANDLE result = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (screen != INVALID_HANDLE_VALUE) SetStdHandle(STD_OUTPUT_HANDLE, screen);
  if (argc == 4) {
    SetConsoleCP(UINT(std::atoi(argv[1])));
    SetConsoleOutputCP(UINT(std::atoi(argv[2])));
    DWORD mode = 0;
    GetConsoleMode(screen, &mode);
    mode = std::atoi(argv[3]) ? mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING : mode & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleMode(screen, mode);
  }
  ConsoleTake("code pages");
  const UINT takenIn = GetConsoleCP(), takenOut = GetConsoleOutputCP();
  const int takenVt = Vt(screen);
  unsigned char cell = 0;
  if (screen != INVALID_HANDLE_VALUE) {
    const char name = char(0x9B);
    DWORD done = 0;
    COORD at{0, 0};
    WriteConsoleOutputCharacterA(screen, &name, 1, at, &done);
    char back = 0;
    ReadConsoleOutputCharacterA(screen, &back, 1, at, &done);
    cell = static_cast<unsigned char>(back);
  }
  ConsoleRelease();
  char line[128];
  int n = std::snprintf(line, sizeof line, "taken %u %u vt %d cell %02x released %u %u vt %d\n", takenIn, takenOut,
                        takenVt, cell, GetConsoleCP(), GetConsoleOutputCP(), Vt(screen));
  DWORD written = 0;
  WriteFile(result, line, DWORD(n), &written, nullptr);
  if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
  return 0;
}
