// The FT232 through Linux's ftdi_sio driver: device index 0 is the first
// ttyUSBn the driver lists. 250000 baud needs termios2 with BOTHER; the
// modem lines are ioctls, and the receive-queue count is FIONREAD.
// This file includes the kernel's termbits, not <termios.h>: the two clash.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/usb_tty.h"
#include "platform/usbserial.h"

namespace {

// Where ftdi_sio lists its ports and where their device nodes are; tests
// point these at folders of their own.
const char* driverFolder = "/sys/bus/usb-serial/drivers/ftdi_sio";
const char* deviceFolder = "/dev";
constexpr uint32_t NotFound = 2;
constexpr uint32_t Failed = 4;
int portNumber = -1;

// The ttyUSB numbers the driver lists, smallest first; the index-th of them.
int FindPort(int index) {
  DIR* dir = opendir(driverFolder);
  if (!dir) return -1;
  int numbers[64];
  int count = 0;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "ttyUSB", 6) != 0) continue;
    char* end = nullptr;
    long n = std::strtol(e->d_name + 6, &end, 10);
    if (end == e->d_name + 6 || *end != '\0' || n < 0 || count == 64) continue;
    numbers[count++] = int(n);
  }
  closedir(dir);
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
      int t = numbers[j];
      numbers[j] = numbers[j - 1];
      numbers[j - 1] = t;
    }
  return index < count ? numbers[index] : -1;
}

const char* advice = nullptr;

// The latency timer lives in the port's sysfs folder (root's by default);
// ASYNC_LOW_LATENCY asks the driver for the same where it still honours it.
bool SetLatency(int fd, int number, uint8_t milliseconds) {
  bool set = false;
  serial_struct ss {};
  if (milliseconds <= 1 && ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &ss);
  }
  // The driver's entry for the port leads to the port's own sysfs folder.
  char path[320];
  std::snprintf(path, sizeof path, "%s/ttyUSB%d/latency_timer", driverFolder, number);
  int lt = open(path, O_WRONLY | O_CLOEXEC);
  if (lt >= 0) {
    char text[4];
    int n = std::snprintf(text, sizeof text, "%u", unsigned(milliseconds));
    set = write(lt, text, size_t(n)) == n;
    close(lt);
  }
  return set;
}

bool ReadTermios(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool WriteTermios(int fd, const termios2* t) { return ioctl(fd, TCSETS2, t) == 0; }

}  // namespace

void UsbTtyUseFoldersForTest(const char* drivers, const char* devices) {
  driverFolder = drivers;
  deviceFolder = devices;
}

int UsbTtyPortNumber() { return portNumber; }

uint32_t UsbOpen(int index, int* handle) {
  portNumber = FindPort(index);
  if (portNumber < 0) return NotFound;
  char path[256];
  std::snprintf(path, sizeof path, "%s/ttyUSB%d", deviceFolder, portNumber);
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return NotFound;
  if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return NotFound;
  }
  // Blocking again: reads only ever ask for bytes already queued.
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  termios2 t {};
  if (ReadTermios(fd, &t)) {
    // Raw bytes, no flow control of the driver's own: the link drives RTS.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    WriteTermios(fd, &t);
  }
  *handle = fd;
  return UsbOk;
}

uint32_t UsbSetBaudRate(int handle, uint32_t baud) {
  termios2 t {};
  if (!ReadTermios(handle, &t)) return Failed;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (!WriteTermios(handle, &t)) return Failed;
  termios2 check {};
  if (!ReadTermios(handle, &check)) return Failed;
  // The chip's divisors give 250000 exactly; allow the driver's rounding.
  uint32_t got = check.c_ospeed;
  uint32_t diff = got > baud ? got - baud : baud - got;
  return diff * 100 <= baud * 3 ? UsbOk : Failed;
}

uint32_t UsbSetDataCharacteristics(int handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  termios2 t {};
  if (!ReadTermios(handle, &t)) return Failed;
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= wordLength == 7 ? CS7 : CS8;
  if (stopBits != 0) t.c_cflag |= CSTOPB;
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  return WriteTermios(handle, &t) ? UsbOk : Failed;
}

uint32_t UsbPurge(int handle, uint32_t mask) {
  int which = (mask & PurgeReceive) && (mask & PurgeTransmit) ? TCIOFLUSH
              : (mask & PurgeReceive)                         ? TCIFLUSH
                                                              : TCOFLUSH;
  return ioctl(handle, TCFLSH, which) == 0 ? UsbOk : Failed;
}

uint32_t UsbSetRts(int handle) {
  int bits = TIOCM_RTS;
  return ioctl(handle, TIOCMBIS, &bits) == 0 ? UsbOk : Failed;
}

uint32_t UsbClrRts(int handle) {
  int bits = TIOCM_RTS;
  return ioctl(handle, TIOCMBIC, &bits) == 0 ? UsbOk : Failed;
}

uint32_t UsbGetModemStatus(int handle, uint32_t* status) {
  int bits = 0;
  *status = 0;
  if (ioctl(handle, TIOCMGET, &bits) != 0) return Failed;
  if (bits & TIOCM_CTS) *status |= ModemStatusCts;
  return UsbOk;
}

uint32_t UsbGetStatus(int handle, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  int queued = 0;
  int outgoing = 0;
  *receiveCount = *transmitCount = *eventStatus = 0;
  if (ioctl(handle, FIONREAD, &queued) != 0) return Failed;
  if (ioctl(handle, TIOCOUTQ, &outgoing) == 0) *transmitCount = uint32_t(outgoing);
  *receiveCount = uint32_t(queued);
  return UsbOk;
}

uint32_t UsbRead(int handle, void* buffer, uint32_t count, uint32_t* got) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t r = read(handle, out + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += uint32_t(r);
  }
  *got = done;
  return done == count ? UsbOk : Failed;
}

uint32_t UsbWrite(int handle, const void* buffer, uint32_t count, uint32_t* written) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t w = write(handle, in + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += uint32_t(w);
  }
  *written = done;
  return done == count ? UsbOk : Failed;
}

uint32_t UsbSetLatencyTimer(int handle, uint8_t milliseconds) {
  if (SetLatency(handle, portNumber, milliseconds)) return UsbOk;
  advice =
      "netsetup: could not set the converter's latency timer to 1 ms; replies may arrive in pieces. "
      "Install the udev rule from /usr/share/doc/netsetup (it sets latency_timer) or run as a user "
      "who may write /sys/bus/usb-serial/devices/ttyUSB*/latency_timer.";
  return Failed;
}

const char* UsbAdvice() { return advice; }

uint32_t UsbClose(int handle) {
  close(handle);
  return UsbOk;
}

void UsbCloseFromSignal(int handle) { close(handle); }
