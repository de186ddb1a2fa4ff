// The converter backend's calls beside the driver operations, for the
// program's options: which converter the next open takes, the list of the
// converters attached, and the wire trace of the real link.
#pragma once

// --port: the next UsbOpen opens this converter instead of the one at its
// index (a tty path on the ftdi_sio backend, a libftdi device string on the
// libftdi one). It is only remembered here; whether it is a usable converter
// shows at the open, which then says why through UsbAdvice.
void UsbUsePort(const char* name);
// How this backend's DEVICE is written, for the usage text, which puts it
// behind "DEVICE is".
const char* UsbPortForm();

// --list-ports: writes every converter found to standard output, one block
// each (its name, by-id name, USB serial number, whether it is the default
// and whether this user may open it), or one line saying there is none.
// Returns the number found.
int UsbListPorts();

// --trace: appends every event of the link (tx, rx, settle, rts, cts, each
// with its time since the start) to this file. False when the file cannot be
// opened for appending; *reason then says why.
bool UsbTraceTo(const char* path, const char** reason);
