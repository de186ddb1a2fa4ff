// The libftdi backend's own call beside the driver operations: for tests,
// folders standing in for /sys, /dev and the UUCP lock folder, where it looks
// for the tty of a chip that ftdi_sio drives.
#pragma once

// lockFolder takes the place of both /run/lock and /var/lock; null keeps the
// real one.
void UsbFtdiUseFoldersForTest(const char* sysFolder, const char* deviceFolder, const char* lockFolder);
