// The device configuration store as the rest of the program uses it: the
// push of pending records, the device listings and the two dialogs.
#pragma once

#include <cstdint>

void PushPendingRecords();
// Saves an edited record (L image bytes and the SyncFlag, file layout):
// image bytes 2 to L - 1 and SyncFlag 0x01 in one write, then the push.
// False when no record bears the buffer's DeviceId (nothing written).
bool SaveRecord(uint8_t* record);
// The main screen's and the selection screens' list of present devices.
void ListDevices();
// Lists controlled devices numbered from 2, fills ControlledDeviceTable and
// gives B, the highest number shown (1 with none, 0 after an invalid record).
int32_t ListControlledDevices();
void AddDevice();
void DeleteDevice();
