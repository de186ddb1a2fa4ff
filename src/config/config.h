// The device configuration store as the rest of the program uses it: the
// push of pending records, the device listings and the two dialogs.
#pragma once

#include <cstdint>

// RefreshRoster, then the walk that sends every pending record of a present
// device and marks the records of absent devices 0xFF. A record sent is
// marked in sync only once its device, read back at once, holds it on every
// field an editor sets; otherwise it stays pending, and is not sent again in
// this run. It leaves a registration or a removal under way alone, and it
// ends at the first pair of an invalid DeviceType (State.Config.DamageMet
// says it met damage). A Roster that did not come, asked twice (the second
// time after the receive queue is drained and the hub is brought out of a
// cut sequence), rewrites no mark.
void PushPendingRecords();
// The start-up's push: the Roster as above; when it came, the settle of
// every change a cut left unfinished (SettleUnfinishedChanges), then the
// push's walk.
void SettleAndPushPendingRecords();
// The record of this DeviceId was saved again: its push may send it anew.
void ForgetSentThisRun(const uint8_t* deviceId);
// Finishes every registration and removal under way, rolling forward only.
// Runs at start-up (and in a read-back's recovery), never inside an editor's
// save, right after a RefreshRoster whose reply came, which it decides on:
// - a registration under way whose DeviceId the Roster lists is marked 0x00;
// - one whose device answers ReadSettings at its DeviceId with its own image
//   gets RosterAdd and its DeviceId, then 0x00;
// - otherwise AssignId goes again, with the record's image, to the fresh
//   address 0x88, (DeviceType << 4 | k) the mark keeps, and the device is
//   read back at its DeviceId: a fitting reply gets RosterAdd and 0x00; no
//   fitting reply keeps the mark (the device is switched off or away: tried
//   again at the next start);
// - a removal under way gets Forget and RosterRemove (again, where they were
//   out: both are harmless then), then its record leaves the file; Forget
//   held back keeps the mark. While the hub still lists the device, Forget
//   may never have gone out: the removal is finished only where the device
//   answers at its DeviceId (it hears Forget now) or, having forgotten it,
//   answers at its fresh address; a device that does neither is switched
//   off and keeps the mark (still listed; tried again at the next start).
// The in-memory Roster follows each RosterAdd and RosterRemove. True when
// every mark was settled; false when one was kept.
bool SettleUnfinishedChanges();
// Saves an edited record (L image bytes and the SyncFlag, file layout):
// image bytes 2 to L - 1 and SyncFlag 0x01 in one write, then the push.
// False when no record bears the buffer's DeviceId (nothing written). A write
// that fails ends the program with the file's line.
bool SaveRecord(uint8_t* record);
// The main screen's and the selection screens' list of present devices.
void ListDevices();
// Lists controlled devices numbered from 2, fills ControlledDeviceTable and
// gives B, the highest number shown (1 with none, 0 after an invalid record).
int32_t ListControlledDevices();
void AddDevice();
void DeleteDevice();
