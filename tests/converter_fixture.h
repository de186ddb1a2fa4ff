// Replies handed over by the virtual FT232 to the program's own link, for the
// tests of both variants: a reply Frame of any length, sent as the hub sends
// it, with the chip's latency timer at a chosen phase when RTS drops.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "link/link.h"
#include "platform/usbserial.h"
#include "state.h"
#include "support/session.h"

namespace converter_testing {

constexpr uint64_t Microsecond = 1000;
constexpr uint64_t Millisecond = 1000000;
// Frames on the wire: an empty payload up to a full frame buffer.
constexpr uint32_t ShortestFrame = 2;
constexpr uint32_t LongestFrame = 81;
// Where the chip's latency timer stands when the reply starts: the time since
// its last packet, in eighths of the latency.
constexpr uint32_t Phases = 8;

// A sound reply Frame of `total` bytes on the wire.
inline std::string ReplyOfLength(uint32_t total) {
  std::string payload;
  for (uint32_t i = 0; i + 2 < total; ++i) payload.push_back(char(0x40 + i));
  return testing_support::Frame(payload);
}

struct Reception {
  int32_t result = -1;
  bool whole = false;             // the Frame read is the reply, byte for byte
  std::vector<uint32_t> counts;   // the count each status query saw
  uint32_t packets = 0;           // packets the reply came in by the read
};

// The latency timer as OpenLink leaves it (1 ms), not set again by the test.
constexpr uint8_t AsOpenLinkSetsIt = 0;

// A fresh process with the link open, its latency timer then set as given.
inline void OpenWithLatency(uint8_t latencyMs) {
  testing_support::FreshProcess();
  ASSERT_EQ(OpenLink(), LinkOpenResult::Opened);
  if (latencyMs != AsOpenLinkSetsIt) {
    ASSERT_EQ(UsbSetLatencyTimer(State.Link.DeviceHandle, latencyMs), UsbOk);
  }
}

// One ReceiveFrame of the link on `reply`, which the hub starts sending when
// RTS drops, `sinceLastPacket` after the chip's last packet.
inline Reception ReceiveWithTimerAt(const std::string& reply, uint64_t sinceLastPacket) {
  vft::Advance(vft::TimerRunsOutAt() - vft::Now());
  vft::Advance(sinceLastPacket);
  vft::KeepStatusCounts(true);
  size_t queriesBefore = vft::StatusCounts().size();
  size_t packetsBefore = vft::Packets().size();
  vft::PeerSend(reinterpret_cast<const uint8_t*>(reply.data()), uint32_t(reply.size()));
  Reception r;
  r.result = ReceiveFrame();
  r.counts.assign(vft::StatusCounts().begin() + long(queriesBefore), vft::StatusCounts().end());
  r.packets = uint32_t(vft::Packets().size() - packetsBefore);
  r.whole = r.result == 0 &&
            std::string(reinterpret_cast<const char*>(State.Link.FrameBuffer.data()), reply.size()) == reply;
  return r;
}

// Every reply length at every phase of the timer: the cases that were not
// received whole, one line each, and the most status queries a whole one took.
struct Sweep {
  std::string failures;
  uint32_t mostQueries = 0;
};

inline Sweep SweepReplyLengths(uint8_t latencyMs) {
  Sweep sweep;
  for (uint32_t total = ShortestFrame; total <= LongestFrame; ++total) {
    for (uint32_t phase = 0; phase < Phases; ++phase) {
      OpenWithLatency(latencyMs);
      Reception r = ReceiveWithTimerAt(ReplyOfLength(total), vft::LatencyMs() * Millisecond * phase / Phases);
      CloseLink();
      if (!r.whole) {
        sweep.failures += std::to_string(total) + " bytes at phase " + std::to_string(phase) + "/8\n";
      } else if (r.counts.size() > sweep.mostQueries) {
        sweep.mostQueries = uint32_t(r.counts.size());
      }
    }
  }
  return sweep;
}

}  // namespace converter_testing
