// Console and file fields of the state block: the shared cursor position, the
// console input buffer, the handles that start-up takes and the ending it
// registers for the end of input.
#pragma once

#include <array>
#include <cstdint>

struct ConsoleCoord {
  int16_t X;  // column
  int16_t Y;  // row
};

inline constexpr uint32_t InputBufferSize = 1280;
// Every console line read asks for at most this many characters.
inline constexpr uint32_t LineReadMax = 100;

struct ScreenState {
  int StdIn;
  int StdOut;
  ConsoleCoord CursorPosition;
  std::array<uint8_t, InputBufferSize> InputBuffer;
  uint32_t CharsRead;  // count the last console read returned
  void (*EndOfInput)();  // what ends the program when the input ends
};

struct FileState {
  int ConfigFile;    // config.xex, open from start-up to exit
  int ScenarioFile;  // scenario.xex, likewise
};
