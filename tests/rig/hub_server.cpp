// The rig's hub server: the virtual hub and its virtual FT232 driven from a
// pty master instead of from netsetup's own link calls. It takes the part of
// the program side of the virtual FT232: what the program set through the
// real tty backend (line settings, purges, RTS, the timer) is applied to the
// virtual chip, and what the chip hands the host is written to the master.
#include "rig/hub_server.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "hubsim/virtual_ft232.h"
#include "hubsim/virtual_hub.h"
#include "platform/usbserial.h"

namespace rig {
namespace {

// How often the lines are looked at: well under the 40 us a byte takes on
// the wire would need a busy loop; 50 us keeps the replies' timing within a
// byte or two, far inside the short settle delay.
constexpr long PollNanoseconds = 50000;
constexpr uint32_t FrameOverhead = 2;  // length byte and checksum

void ApplyLineSettings(int handle, const ModemLines& lines) {
  UsbSetBaudRate(handle, lines.Baud);
  uint32_t cflag = lines.Cflag;
  uint8_t word = (cflag & CSIZE) == CS7 ? 7 : 8;
  uint8_t stop = (cflag & CSTOPB) ? 2 : 0;
  uint8_t parity = (cflag & PARENB) ? ((cflag & PARODD) ? 1 : 2) : 0;
  UsbSetDataCharacteristics(handle, word, stop, parity);
}

int ReadTimer(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? std::atoi(text) : -1;
}

}  // namespace

void ServeHub(const HubServerSetup& setup) {
  vft::Reset(vft::TimeMode::Wall);
  vft::TraceToFile(setup.Trace.c_str());
  static hubsim::VirtualHub hub;
  hub.Attach();
  int handle = 0;
  UsbOpen(0, &handle);
  ModemLines& lines = *setup.Lines;
  uint32_t lineChanges = 0, purged = 0;
  int rts = -1, latency = -1;
  unsigned frames = 0, rounds = 0;
  int master = setup.Master;
  std::vector<uint8_t> incoming;
  for (;;) {
    if (lines.LineChanges != lineChanges) {
      lineChanges = lines.LineChanges;
      ApplyLineSettings(handle, lines);
    }
    if (lines.Purged != purged) {
      UsbPurge(handle, lines.Purged & ~purged);
      purged = lines.Purged;
    }
    if (++rounds % 64 == 0) {
      int now = ReadTimer(setup.LatencyTimer);
      if (now > 0 && now != latency) UsbSetLatencyTimer(handle, uint8_t(now));
      latency = now;
    }
    // The virtual FT232 counts RTS as "cleared" the way the link drops it.
    if (lines.Rts != rts) {
      rts = lines.Rts;
      if (rts) {
        UsbSetRts(handle);
      } else {
        UsbClrRts(handle);
      }
    }
    uint32_t status = 0;
    UsbGetModemStatus(handle, &status);
    lines.Cts = (status & ModemStatusCts) ? 1 : 0;

    if (master >= 0) {
      pollfd p{master, POLLIN, 0};
      uint8_t buffer[512];
      // Until the program opens the slave the master reads EIO: nothing yet.
      if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) incoming.insert(incoming.end(), buffer, buffer + n);
      }
      // The hub frames what it hears by the length byte.
      while (!incoming.empty() && incoming.size() >= incoming[0] + FrameOverhead) {
        uint32_t size = incoming[0] + FrameOverhead, written = 0;
        UsbWrite(handle, incoming.data(), size, &written);
        incoming.erase(incoming.begin(), incoming.begin() + size);
        ++frames;
      }
      uint32_t queued = 0, transmit = 0, events = 0;
      UsbGetStatus(handle, &queued, &transmit, &events);
      if (queued > 0) {
        uint32_t got = 0;
        UsbRead(handle, buffer, queued < sizeof buffer ? queued : sizeof buffer, &got);
        for (uint32_t done = 0; done < got;) {
          ssize_t w = write(master, buffer + done, got - done);
          if (w <= 0) break;
          done += uint32_t(w);
        }
      }
      if (setup.UnplugAfterFrames && frames >= setup.UnplugAfterFrames) {
        close(master);
        master = -1;
      }
    }
    timespec pause{0, PollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace rig
