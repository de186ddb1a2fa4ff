// Network queries: the Roster of present devices and the hub's real-time
// clock. The fields live in the state block (network_state.h).
#pragma once

#include <cstdint>

void RefreshRoster();
// Entry k (from 1) of the Roster table: bytes 2k - 2 and 2k - 1.
const uint8_t* RosterEntry(uint32_t k);
// True when the DeviceId is one of the Roster's count entries.
bool RosterHolds(const uint8_t* deviceId);

void ReadDeviceClock();
void SetDeviceClock();
void DrawClock();
// The clock's BCD rule (the year taken as a signed byte).
uint8_t ToBcd(int value);
