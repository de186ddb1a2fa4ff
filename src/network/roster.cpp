// The Roster: the program's copy of the devices the hub reports as present,
// rebuilt by the GetRoster exchange. Dialogs read it in place; the add dialog
// appends to it between two fetches.
#include <cstring>

#include "link/commands.h"
#include "network/network.h"
#include "state.h"

bool RefreshRosterReplied() {
  RosterBlock& roster = State.Network.Roster;
  // A failed exchange leaves the previous Roster in use.
  if (QueryHub(GetRoster) != 0) return false;
  roster.Count = 0;
  const uint8_t* payload = State.Link.FrameBuffer.data() + 1;
  if (payload[0] != RosterReplyLead) return false;
  uint32_t m = State.Link.ReceiveCount;
  uint32_t copied = 0;
  // Byte by byte, up to the first 0x00: a DeviceId is never zero in its
  // type byte, so a zero byte 0 ends the table there.
  if (m > 1) {
    for (uint32_t i = 1; i < m && copied < RosterTableSize - 2; ++i) {
      if (payload[i] == 0x00) break;
      roster.Table[copied++] = payload[i];
    }
  }
  roster.Table[copied] = 0;
  roster.Table[copied + 1] = 0;
  roster.Count = uint8_t(copied / 2);
  return true;
}

void RosterForget(const uint8_t* deviceId) {
  RosterBlock& roster = State.Network.Roster;
  uint32_t kept = 0;
  for (uint32_t k = 1; k <= roster.Count; ++k) {
    const uint8_t* entry = RosterEntry(k);
    if (entry[0] == deviceId[0] && entry[1] == deviceId[1]) continue;
    roster.Table[2 * kept] = entry[0];
    roster.Table[2 * kept + 1] = entry[1];
    ++kept;
  }
  roster.Table[2 * kept] = 0;
  roster.Table[2 * kept + 1] = 0;
  roster.Count = uint8_t(kept);
}

bool RosterAppend(const uint8_t* deviceId) {
  RosterBlock& roster = State.Network.Roster;
  if (roster.Count >= RosterMaxEntries) return false;
  uint8_t* slot = roster.Table.data() + 2 * roster.Count;
  slot[0] = deviceId[0];
  slot[1] = deviceId[1];
  slot[2] = 0;  // the zero word that ends the table
  slot[3] = 0;
  roster.Count = uint8_t(roster.Count + 1);
  return true;
}

void RefreshRoster() { RefreshRosterReplied(); }

const uint8_t* RosterEntry(uint32_t k) { return State.Network.Roster.Table.data() + 2 * k - 2; }

bool RosterHolds(const uint8_t* deviceId) {
  const RosterBlock& roster = State.Network.Roster;
  for (uint32_t k = 1; k <= roster.Count; ++k) {
    const uint8_t* entry = RosterEntry(k);
    if (entry[0] == deviceId[0] && entry[1] == deviceId[1]) return true;
  }
  return false;
}
