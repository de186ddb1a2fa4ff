// Network queries: the Roster of present devices and the hub's real-time
// clock. The fields live in the state block (network_state.h).
#pragma once

#include <cstdint>

// GetRoster and the Roster rebuilt from its reply.
void RefreshRoster();
// RefreshRoster, true when a Roster reply came (a valid Frame that begins
// 0x02): only then does the Roster say which devices the hub lists, rather
// than what an earlier fetch left.
bool RefreshRosterReplied();
// Drops the DeviceId from the in-memory Roster (the hub was told with
// RosterRemove); the entries behind it move forward.
void RosterForget(const uint8_t* deviceId);
// Appends the DeviceId to the in-memory Roster as its last entry (the hub
// was told with RosterAdd). False, with nothing changed, when the table has
// no room for it and its zero word.
bool RosterAppend(const uint8_t* deviceId);
// Entry k (from 1) of the Roster table: bytes 2k - 2 and 2k - 1.
const uint8_t* RosterEntry(uint32_t k);
// True when the DeviceId is one of the Roster's count entries.
bool RosterHolds(const uint8_t* deviceId);

void ReadDeviceClock();
void SetDeviceClock();
void DrawClock();
// The clock's BCD rule (the year taken as a signed byte).
uint8_t ToBcd(int value);
