// The device configuration store as the rest of the program uses it: the
// push of pending records, the device listings and the two dialogs.
#pragma once

#include <cstdint>

void PushPendingRecords();
// The main screen's and the selection screens' list of present devices.
void ListDevices();
// Lists controlled devices numbered from 2, fills ControlledDeviceTable and
// gives B, the highest number shown (1 with none, 0 after an invalid record).
int32_t ListControlledDevices();
void AddDevice();
void DeleteDevice();
