// Network fields of the state block: the Roster of present devices and the
// ClockImage of the hub's real-time clock.
#pragma once

#include <array>
#include <cstdint>

// Room for 127 DeviceIds and the zero word behind the last one.
inline constexpr uint32_t RosterTableSize = 256;
inline constexpr uint32_t RosterMaxEntries = 127;

struct RosterBlock {
  std::array<uint8_t, RosterTableSize> Table;
  uint8_t Count;
};

inline constexpr uint32_t ClockImageSize = 8;

struct NetworkState {
  RosterBlock Roster;
  std::array<uint8_t, ClockImageSize> ClockImage;
};
