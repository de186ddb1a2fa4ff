// What a line error leaves of a reply once a driver has handed it over:
// the bytes changed, added or lost, as the virtual FT232R shows them through
// ftdi_sio and libftdi.
#include "hubsim/line_errors.h"

#include <algorithm>

#include "hubsim/virtual_ft232.h"

namespace hubsim {
namespace {
constexpr uint8_t BreakByte = 0x00;
constexpr uint8_t OverrunMark = 0x00;
constexpr uint8_t GarbledBits = 0xFF;
constexpr uint32_t OverrunLostBytes = 2;
}  // namespace

Bytes WithLineError(const Bytes& reply, LineError error, uint32_t at, LineReader reader) {
  Bytes read = reply;
  if (at >= read.size()) return read;
  switch (error) {
    case LineError::Break:
      read.insert(read.begin() + at, BreakByte);
      break;
    case LineError::Framing:
    case LineError::Parity:
      read[at] = uint8_t(read[at] ^ GarbledBits);
      break;
    case LineError::Overrun: {
      read.erase(read.begin() + at, read.begin() + std::min<size_t>(read.size(), at + OverrunLostBytes));
      // The packet that carries the flag begins at a multiple of the
      // chip's packet data from the reply's first byte.
      if (reader == LineReader::Tty) {
        const uint32_t packet = at / vft::PacketDataBytes * vft::PacketDataBytes;
        read.insert(read.begin() + std::min<size_t>(packet, read.size()), OverrunMark);
      }
      break;
    }
  }
  return read;
}

}  // namespace hubsim
