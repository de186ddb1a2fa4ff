// Editor fields of the state block: one edit buffer per editor, each holding
// one DeviceRecord of its type (image bytes followed by the SyncFlag).
#pragma once

#include <array>
#include <cstdint>

struct EditorsState {
  std::array<uint8_t, 54 + 1> ControlBlockInterfaceBuffer;
  std::array<uint8_t, 40 + 1> ControlBlockBuffer;
  std::array<uint8_t, 11 + 1> RadioSocketBuffer;
  std::array<uint8_t, 24 + 1> TermosensorBuffer;
};
