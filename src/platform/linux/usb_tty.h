// The ftdi_sio backend's own call beside the driver operations: which
// ttyUSB number it opened. (Tests set the folders standing in for /sys, /dev
// and the lock folders through usb_sysfs.h.)
#pragma once

// The n of the ttyUSBn the last open chose, -1 when none was found.
int UsbTtyPortNumber();
