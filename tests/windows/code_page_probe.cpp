// The console layer's code pages on the console it was started in (a test
// build that keeps it): the input and output code pages once the console is
// taken, the cell byte 0x9B (a name's byte) becomes when written and read back
// there, and the code pages once it is given back. One line, to standard
// output: "taken IN OUT cell XX released IN OUT".
#include <windows.h>

#include <cstdio>

#include "platform/console.h"

int main() {
  ConsoleTake("code pages");
  const UINT takenIn = GetConsoleCP(), takenOut = GetConsoleOutputCP();
  // The probe's standard handles are files: the cell goes to the console itself.
  HANDLE screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  unsigned char cell = 0;
  if (screen != INVALID_HANDLE_VALUE) {
    const char name = char(0x9B);
    DWORD done = 0;
    COORD at{0, 0};
    WriteConsoleOutputCharacterA(screen, &name, 1, at, &done);
    char back = 0;
    ReadConsoleOutputCharacterA(screen, &back, 1, at, &done);
    cell = static_cast<unsigned char>(back);
    CloseHandle(screen);
  }
  ConsoleRelease();
  std::printf("taken %u %u cell %02x released %u %u\n", takenIn, takenOut, cell, GetConsoleCP(),
              GetConsoleOutputCP());
  return 0;
}
