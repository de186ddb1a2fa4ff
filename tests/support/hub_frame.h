// A whole Frame around a payload, as the program writes it to the hub: the
// length byte, the payload and its sum. For the tests that talk to the
// virtual hub's framing directly.
#pragma once

#include <cstdint>

#include "hubsim/devices.h"

namespace testing_support {

// Sized once, filled in place and never inlined: g++ 12 inlining it at -O2
// or -O3 sees a write or a copy past the vector's end that never happens.
[[gnu::noinline]] inline hubsim::Bytes FrameOf(const hubsim::Bytes& payload) {
  hubsim::Bytes frame(payload.size() + 2);
  frame.front() = uint8_t(payload.size());
  uint8_t sum = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    frame[i + 1] = payload[i];
    sum = uint8_t(sum + payload[i]);
  }
  frame.back() = sum;
  return frame;
}

}  // namespace testing_support
