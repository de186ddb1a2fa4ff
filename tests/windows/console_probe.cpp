// The console layer on the console it was started in, for the terminal test:
// bytes written, then read back from the console's cells; then line reads of
// at most three characters of what is typed. What it finds goes to
// console-probe.txt in the working folder, one line per finding, in hex.
#include <cstdio>

#include "platform/console.h"

namespace {

void Hex(FILE* out, const char* tag, const uint8_t* bytes, uint32_t count) {
  std::fprintf(out, "%s", tag);
  for (uint32_t i = 0; i < count; ++i) std::fprintf(out, " %02x", bytes[i]);
  std::fprintf(out, "\n");
  std::fflush(out);
}

}  // namespace

int main() {
  FILE* out = std::fopen("console-probe.txt", "wb");
  if (!out) return 1;
  ConsoleTake("probe");
  ConsoleFill(' ', 4096);
  ConsoleSetCursor(0, 0);
  // ESC and CSI as a device name could hold them: cells, never sequences.
  const uint8_t field[] = {'A', 0x1B, '[', '2', 'J', 0x9B, 0xDB, 'B'};
  ConsoleWrite(field, sizeof field);
  uint8_t cells[sizeof field];
  for (uint32_t i = 0; i < sizeof field; ++i) cells[i] = ConsoleCell(int(i), 0);
  Hex(out, "cells", cells, sizeof cells);
  ConsoleSetCursor(0, 2);
  const uint8_t prompt[] = "type:";
  ConsoleWrite(prompt, sizeof prompt - 1);
  for (int i = 0; i < 4; ++i) {
    uint8_t buffer[8];
    uint32_t got = 0;
    if (!ConsoleReadLine(buffer, 3, &got)) break;
    Hex(out, "read", buffer, got);
  }
  ConsoleRelease();
  std::fclose(out);
  return 0;
}
