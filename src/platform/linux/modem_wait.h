// The wait for CTS on an ftdi_sio tty: the driver's own wait for a change of
// the modem lines, bounded by a timer of the process's.
#pragma once

#include <cstdint>

// Returns once CTS is up, a change of it came, timeoutNs passed or a signal
// came, with *bits the lines (TIOCMGET) as they then stand; -1 with errno
// set when the driver refused (EIO: the converter is gone).
int TtyWaitForCts(int fd, uint64_t timeoutNs, int* bits);
