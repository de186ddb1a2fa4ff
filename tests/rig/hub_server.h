// The far side of the converter for the rig: the virtual hub behind the
// master of the pseudo-terminal that stands for /dev/ttyUSBn. Bytes the
// program writes reach the hub frame by frame; the hub's replies leave
// through the virtual FT232's chip and queue, gated by the RTS the program
// drives; CTS, the line settings and the latency timer are carried across
// through the shared modem lines.
#pragma once

#include <string>

#include "rig/modem_lines.h"

namespace rig {

struct HubServerSetup {
  int Master = -1;
  ModemLines* Lines = nullptr;
  std::string Trace;         // virtualhub.log of this hub
  std::string LatencyTimer;  // the port's latency_timer in the fake sysfs
  // Once this many frames have come from the program, the converter is
  // pulled out: the master is closed (0: never).
  unsigned UnplugAfterFrames = 0;
};

// Runs in a child of its own until it is killed; never returns.
[[noreturn]] void ServeHub(const HubServerSetup& setup);

}  // namespace rig
