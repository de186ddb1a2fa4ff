// The ftdi_sio backend's own calls beside the driver operations: which
// ttyUSB number it opened, and, for tests, folders standing in for the
// driver's port list and for /dev.
#pragma once

void UsbTtyUseFoldersForTest(const char* driverFolder, const char* deviceFolder);
// The n of the ttyUSBn the last open chose, -1 when none was found.
int UsbTtyPortNumber();
