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
// ClockImage byte layout, as the hub sends and takes it: BCD but for the day
// of week; the eighth byte is the hub's own and goes back as it was read.
inline constexpr uint32_t ClockSecond = 0;
inline constexpr uint32_t ClockMinute = 1;
inline constexpr uint32_t ClockHour = 2;
inline constexpr uint32_t ClockDayOfWeek = 3;
inline constexpr uint32_t ClockDay = 4;
inline constexpr uint32_t ClockMonth = 5;
inline constexpr uint32_t ClockYear = 6;
inline constexpr uint32_t ClockEighth = 7;
static_assert(ClockEighth + 1 == ClockImageSize);

enum class HubSequence : uint8_t;

struct NetworkState {
  RosterBlock Roster;
  std::array<uint8_t, ClockImageSize> ClockImage;
  // sequence.xex and the sequence it records (link/hub_sequence.h).
  int SequenceFile;
  bool SequenceFileOpen;
  bool SequenceWritable;
  HubSequence Recorded;
  uint8_t RecordedDeviceId[2];
  // The start's Frame for a hub a cut left waiting was held back: until it
  // is out, nothing else goes to the hub (every exchange gives it first).
  bool CutFrameOwed;
  // A sequence was not begun, its record not written.
  bool SequenceUnwritten;
  // A cut load was closed: the whole scenario set goes to the hub again.
  bool ReloadScenarios;
  // A cut left the hub maybe waiting for a DeviceId it could take for a
  // command, which was not sent: the user is asked to switch the hub off
  // and on.
  bool HubMayWait;
};
