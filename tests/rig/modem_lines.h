// The lines of the converter that a pseudo-terminal lacks, shared between the
// hub server (which plays the FT232's far side) and the preloaded library in
// the program under test: RTS as the program drives it, CTS as the hub sets
// it, the line settings the program made, and whether the driver takes the
// low-latency mode. One page of a file both map.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace rig {

inline constexpr const char* LinesVariable = "NETSETUP_RIG_LINES";

struct ModemLines {
  // The pty slave standing for the converter: the only descriptor whose
  // modem-line calls the library answers.
  dev_t Tty = 0;
  // Driven by the program (TIOCMBIS/TIOCMBIC/TIOCMSET), 1 = raised.
  std::atomic<int> Rts{0};
  // Set by the hub server. The FT232's DSR, DCD and RI inputs are not wired on
  // the hub's converter and read inactive: a backend that took one of them
  // for CTS would hold every frame back.
  std::atomic<int> Cts{0};
  // TCSETS2 and TCFLSH as the program issued them.
  std::atomic<uint32_t> Baud{0};
  std::atomic<uint32_t> Cflag{0};
  std::atomic<uint32_t> Purged{0};
  std::atomic<uint32_t> LineChanges{0};
  // ftdi_sio takes ASYNC_LOW_LATENCY from any user who may open the port and
  // then shows latency_timer as 1; a driver that does not takes no TIOCSSERIAL.
  std::atomic<int> LowLatencyTaken{1};
  std::atomic<int> LowLatency{0};
  // A driver that takes the flag and still leaves the timer at what it read
  // (a kernel whose ftdi_sio no longer ties the two together).
  std::atomic<int> LowLatencyKeepsTimer{0};
  // What latency_timer read when the flag was set, shown again once it is
  // cleared (-1 before).
  std::atomic<int> TimerBeforeLowLatency{-1};
  // Calls answered since the start, and those answered with EIO because the
  // tty was hung up (the converter pulled out).
  std::atomic<uint32_t> ModemQueries{0};
  std::atomic<uint32_t> HungUpAnswers{0};
  // The port's latency_timer file in the fake sysfs, opened for writing by
  // the rig (root's, as the kernel may write it) and inherited by the program.
  int LatencyFd = -1;
};

}  // namespace rig
