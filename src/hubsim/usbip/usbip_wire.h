// The USB/IP messages between a virtual host controller (the kernel's
// vhci-hcd) and a device: the 48-byte headers of CMD_SUBMIT, RET_SUBMIT,
// CMD_UNLINK and RET_UNLINK, big-endian on the wire, and the 8-byte setup
// packet of a control transfer. Nothing here knows what the device is.
#pragma once

#include <cstdint>
#include <cstring>

namespace usbip {

inline constexpr uint32_t CmdSubmit = 1;
inline constexpr uint32_t CmdUnlink = 2;
inline constexpr uint32_t RetSubmit = 3;
inline constexpr uint32_t RetUnlink = 4;

inline constexpr uint32_t DirectionOut = 0;
inline constexpr uint32_t DirectionIn = 1;

inline constexpr uint32_t HeaderBytes = 48;

// Byte offsets in the header. The first five words are common to all four
// messages; the rest depend on the command.
inline constexpr uint32_t OffCommand = 0;
inline constexpr uint32_t OffSeqnum = 4;
inline constexpr uint32_t OffDevid = 8;
inline constexpr uint32_t OffDirection = 12;
inline constexpr uint32_t OffEndpoint = 16;
// CMD_SUBMIT
inline constexpr uint32_t OffTransferFlags = 20;
inline constexpr uint32_t OffBufferLength = 24;
inline constexpr uint32_t OffStartFrame = 28;
inline constexpr uint32_t OffPacketCount = 32;
inline constexpr uint32_t OffInterval = 36;
inline constexpr uint32_t OffSetup = 40;
// RET_SUBMIT
inline constexpr uint32_t OffStatus = 20;
inline constexpr uint32_t OffActualLength = 24;
inline constexpr uint32_t OffRetStartFrame = 28;
inline constexpr uint32_t OffRetPacketCount = 32;
inline constexpr uint32_t OffErrorCount = 36;
// CMD_UNLINK: the seqnum of the submit to take back.
inline constexpr uint32_t OffUnlinkSeqnum = 20;

// URB status values as the kernel gives them back (negative errno).
inline constexpr int32_t StatusOk = 0;
inline constexpr int32_t StatusStall = -32;       // -EPIPE
inline constexpr int32_t StatusUnlinked = -104;   // -ECONNRESET
inline constexpr int32_t StatusOverflow = -75;    // -EOVERFLOW: a packet longer than the buffer left

inline uint32_t GetBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A control transfer's setup packet, little-endian as on the bus.
struct Setup {
  uint8_t RequestType;
  uint8_t Request;
  uint16_t Value;
  uint16_t Index;
  uint16_t Length;
};
inline Setup ReadSetup(const uint8_t* p) {
  return Setup{p[0], p[1], uint16_t(p[2] | p[3] << 8), uint16_t(p[4] | p[5] << 8), uint16_t(p[6] | p[7] << 8)};
}

inline constexpr uint8_t RequestTypeDeviceToHost = 0x80;
inline constexpr uint8_t RequestTypeKindMask = 0x60;
inline constexpr uint8_t RequestKindStandard = 0x00;
inline constexpr uint8_t RequestKindVendor = 0x40;
inline constexpr uint8_t RequestRecipientMask = 0x1F;
inline constexpr uint8_t RecipientEndpoint = 0x02;

}  // namespace usbip
