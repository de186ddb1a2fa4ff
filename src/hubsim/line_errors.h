// Line errors as the program receives them: what a break, a framing or a
// parity error, or an overrun on the hub's line leaves of a reply once the
// driver has handed it over. For a link model that spoils a reply on its
// way in; the virtual FT232R (usbip/) makes the same errors at the USB level
// and lets the real drivers do this.
#pragma once
#include <cstdint>

#include "hubsim/devices.h"

namespace hubsim {

enum class LineError { Break, Framing, Parity, Overrun };
// ftdi_sio under a raw tty (as netsetup sets it: c_iflag 0) passes every
// byte the chip flagged, and puts a 0x00 for an overrun at the front of the
// packet that reports it; libftdi strips the status bytes and reports
// nothing.
enum class LineReader { Tty, Libftdi };

// The reply as read, with the error on its byte `at` (a byte past the end
// changes nothing): a break puts a 0x00 before that byte; a framing or
// parity error turns it into its complement; an overrun loses it and the
// byte behind it.
Bytes WithLineError(const Bytes& reply, LineError error, uint32_t at, LineReader reader);

}  // namespace hubsim
