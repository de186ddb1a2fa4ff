// The ftdi_sio backend's own calls beside the driver operations: which
// ttyUSB number it opened, and, for tests, folders standing in for /sys,
// /dev and the UUCP lock folder.
#pragma once

// sysFolder holds bus/usb-serial and bus/usb as /sys does; lockFolder takes
// the place of both /run/lock and /var/lock. Null keeps the real one.
void UsbTtyUseFoldersForTest(const char* sysFolder, const char* deviceFolder, const char* lockFolder);
// The n of the ttyUSBn the last open chose, -1 when none was found.
int UsbTtyPortNumber();
