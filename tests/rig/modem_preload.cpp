// Preloaded into the program under test: answers the modem-line and serial
// ioctls of the converter's tty, which a pseudo-terminal does not have, from
// the lines the hub server keeps (modem_lines.h). Every other descriptor and
// call goes to the C library unchanged, and a hung-up tty answers EIO as the
// kernel's would once the converter is gone.
#include <asm/termios.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rig/modem_lines.h"

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction RealIoctl() {
  static IoctlFunction real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
  return real;
}

rig::ModemLines* Lines() {
  static rig::ModemLines* lines = [] () -> rig::ModemLines* {
    const char* path = std::getenv(rig::LinesVariable);
    if (!path) return nullptr;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, sizeof(rig::ModemLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<rig::ModemLines*>(p);
  }();
  return lines;
}

bool IsConverter(int fd, rig::ModemLines* lines) {
  struct stat st {};
  return lines && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == lines->Tty;
}

// A pty still attached answers TIOCOUTQ; a hung-up one answers EIO.
bool HungUp(int fd) {
  int n = 0;
  return RealIoctl()(fd, TIOCOUTQ, &n) != 0 && errno == EIO;
}

// ftdi_sio shows latency_timer as 1 while the flag is set, and its own
// setting again once it is cleared: the file is rewritten either way.
void SetLowLatencyTimer(rig::ModemLines* lines, bool on) {
  if (lines->LatencyFd < 0) return;
  char text[8] = "";
  if (on) {
    ssize_t n = pread(lines->LatencyFd, text, sizeof text - 1, 0);
    lines->TimerBeforeLowLatency = n > 0 ? std::atoi(text) : -1;
  } else if (lines->TimerBeforeLowLatency < 0) {
    return;
  }
  if (ftruncate(lines->LatencyFd, 0) != 0) return;
  int length = std::snprintf(text, sizeof text, "%d\n", on ? 1 : int(lines->TimerBeforeLowLatency));
  ssize_t w = pwrite(lines->LatencyFd, text, size_t(length), 0);
  (void)w;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  rig::ModemLines* lines = Lines();
  bool modem = request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
               request == TIOCGSERIAL || request == TIOCSSERIAL;
  if (!modem && request != TCSETS2 && request != TCFLSH) return RealIoctl()(fd, request, arg);
  if (!IsConverter(fd, lines)) return RealIoctl()(fd, request, arg);
  if (HungUp(fd)) {
    if (request == TIOCMGET) lines->HungUpAnswers++;
    errno = EIO;
    return -1;
  }
  if (request == TCSETS2) {
    const termios2* t = static_cast<const termios2*>(arg);
    lines->Baud = t->c_ospeed;
    lines->Cflag = t->c_cflag;
    lines->LineChanges++;
    return RealIoctl()(fd, request, arg);
  }
  if (request == TCFLSH) {
    long which = reinterpret_cast<long>(arg);
    lines->Purged |= which == TCIOFLUSH ? 3u : which == TCIFLUSH ? 1u : 2u;
    return RealIoctl()(fd, request, arg);
  }
  int* bits = static_cast<int*>(arg);
  switch (request) {
    case TIOCMGET:
      lines->ModemQueries++;
      *bits = TIOCM_DTR | (lines->Rts ? TIOCM_RTS : 0) | (lines->Cts ? TIOCM_CTS : 0);
      return 0;
    case TIOCMBIS:
      if (*bits & TIOCM_RTS) lines->Rts = 1;
      return 0;
    case TIOCMBIC:
      if (*bits & TIOCM_RTS) lines->Rts = 0;
      return 0;
    case TIOCMSET:
      lines->Rts = (*bits & TIOCM_RTS) ? 1 : 0;
      return 0;
    case TIOCGSERIAL: {
      if (!lines->LowLatencyTaken) break;
      serial_struct* ss = static_cast<serial_struct*>(arg);
      std::memset(ss, 0, sizeof *ss);
      ss->type = PORT_16550A;
      ss->baud_base = 3000000;  // the FT232R's 48 MHz / 16
      ss->flags = lines->LowLatency ? ASYNC_LOW_LATENCY : 0;
      return 0;
    }
    case TIOCSSERIAL: {
      if (!lines->LowLatencyTaken) break;
      const serial_struct* ss = static_cast<const serial_struct*>(arg);
      int was = lines->LowLatency;
      lines->LowLatency = (ss->flags & ASYNC_LOW_LATENCY) ? 1 : 0;
      // ftdi_sio then shows the timer as 1 ms and sets the chip to it.
      if (was != lines->LowLatency && !lines->LowLatencyKeepsTimer) SetLowLatencyTimer(lines, lines->LowLatency);
      return 0;
    }
  }
  errno = ENOTTY;
  return -1;
}
