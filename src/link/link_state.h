// Link fields of the state block: the device handle, the one frame buffer and
// the counters that ReceiveFrame keeps between its status queries.
#pragma once

#include <array>
#include <cstdint>

// A Frame is its length byte, up to 79 payload bytes and the checksum byte.
inline constexpr uint32_t FrameBufferSize = 81;
inline constexpr uint32_t MaxPayload = FrameBufferSize - 2;

struct LinkState {
  int DeviceHandle;
  bool DeviceOpen;
  std::array<uint8_t, FrameBufferSize> FrameBuffer;
  uint32_t ReceiveCount;
  uint32_t PollCounter;
  uint32_t TransmitCount;
  uint32_t EventStatus;
  uint32_t ModemStatus;
  uint8_t Checksum;
  bool LinkLost;  // a driver call answered that the converter is gone
  bool BoundedWaitsHoldEnd;  // HoldEndThroughBoundedWaits
};
