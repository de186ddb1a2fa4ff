// The FT232 through Linux's ftdi_sio driver: device index 0 is the first
// ttyUSBn the driver lists, or the tty that --port names. 250000 baud needs
// termios2 with BOTHER; the modem lines are ioctls, and the receive-queue
// count is FIONREAD. When no converter can be opened, the line UsbAdvice
// gives says why. This file includes the kernel's termbits, not <termios.h>:
// the two clash.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/link_trace.h"
#include "platform/usb_ports.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/linux/usb_tty.h"
#include "platform/usbserial.h"

namespace {

// Where ftdi_sio lists its ports and where their device nodes are; tests
// point these at folders of their own.
const char* driverFolder = "/sys/bus/usb-serial/drivers/ftdi_sio";
const char* deviceFolder = "/dev";
constexpr uint32_t NotFound = 2;
constexpr uint32_t Failed = 4;
constexpr int MaxPorts = 64;
int portNumber = -1;
// The tty --port named, null for the driver's first port.
const char* chosenPort = nullptr;

// The ttyUSB numbers the driver lists, smallest first.
int ListedPorts(int (&numbers)[MaxPorts]) {
  DIR* dir = opendir(driverFolder);
  if (!dir) return 0;
  int count = 0;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "ttyUSB", 6) != 0) continue;
    char* end = nullptr;
    long n = std::strtol(e->d_name + 6, &end, 10);
    if (end == e->d_name + 6 || *end != '\0' || n < 0 || n > 99999 || count == MaxPorts) continue;
    numbers[count++] = int(n);
  }
  closedir(dir);
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && numbers[j - 1] > numbers[j]; --j) {
      int t = numbers[j];
      numbers[j] = numbers[j - 1];
      numbers[j - 1] = t;
    }
  return count;
}

// The index-th of the driver's ports, -1 when it lists fewer.
int FindPort(int index) {
  int numbers[MaxPorts];
  int count = ListedPorts(numbers);
  return index >= 0 && index < count ? numbers[index] : -1;
}

void NodePath(int number, char* path, size_t size) {
  std::snprintf(path, size, "%s/ttyUSB%d", deviceFolder, number);
}

// The device number of a listed port: the tty's dev attribute in the
// driver's entry, else the node in /dev.
bool PortDevice(int number, dev_t* device) {
  char path[320];
  std::snprintf(path, sizeof path, "%s/ttyUSB%d/tty/ttyUSB%d/dev", driverFolder, number, number);
  if (ReadDeviceNumber(path, device)) return true;
  NodePath(number, path, sizeof path);
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  *device = st.st_rdev;
  return true;
}

// Which of the driver's ports a tty is, whatever name leads to it (a by-id
// link, a node of its own): -1 when it is none of them.
int PortOfDevice(dev_t device) {
  int numbers[MaxPorts];
  int count = ListedPorts(numbers);
  for (int i = 0; i < count; ++i) {
    dev_t d = 0;
    if (PortDevice(numbers[i], &d) && d == device) return numbers[i];
  }
  return -1;
}

const char* advice = nullptr;

// Sets the line UsbAdvice gives, joined from its parts.
void Advise(std::initializer_list<const char*> parts) { advice = JoinAdvice(parts); }

void AdviseNoConverter() {
  advice =
      "netsetup: no FTDI converter found: the ftdi_sio driver lists no port. Is the hub's converter "
      "plugged in (lsusb shows 0403:6001)? Does dmesg show ftdi_sio attaching it to ttyUSB?";
}

void AdvisePermission(const char* path) {
  struct stat st {};
  const char* group = "dialout";
  if (stat(path, &st) == 0) {
    if (const struct group* g = getgrgid(st.st_gid)) group = g->gr_name;
  }
  if (std::strcmp(group, "root") == 0) {
    Advise({"netsetup: permission denied on ", path,
            ": it belongs to root alone; install netsetup's udev rule (group dialout) and replug the converter."});
    return;
  }
  Advise({"netsetup: permission denied on ", path, ": join its group ", group, " (sudo usermod -aG ", group,
          " $USER, then log in again; id -nG shows your groups) or install netsetup's udev rule."});
}

void AdviseBusy(const char* path) {
  Advise({"netsetup: ", path,
          " is busy: another program holds it (ModemManager and brltty are known to grab such ports; "
          "fuser -v ",
          path, " shows which). Stop it, or tell it to leave the port alone, and start again."});
}

// Opens the tty exclusively; on failure sets the reason and returns -1.
int OpenExclusive(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      AdvisePermission(path);
    } else if (errno == EBUSY) {
      AdviseBusy(path);
    } else if (errno == ENOENT) {
      Advise({"netsetup: ftdi_sio lists the converter but ", path, " is missing; does udev run?"});
    } else {
      Advise({"netsetup: ", path, " cannot be opened: ", std::strerror(errno), "."});
    }
    return -1;
  }
  // A second netsetup, or a program that asked for the port alone.
  if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    AdviseBusy(path);
    return -1;
  }
  return fd;
}

// The tty --port names: it must lead to one of the driver's ports.
int OpenNamed(const char* name) {
  struct stat st {};
  if (stat(name, &st) != 0) {
    if (errno == EACCES) {
      AdvisePermission(name);
    } else {
      Advise({"netsetup: --port ", name, " does not exist; netsetup --list-ports shows the converters attached."});
    }
    return -1;
  }
  portNumber = S_ISCHR(st.st_mode) ? PortOfDevice(st.st_rdev) : -1;
  if (portNumber < 0) {
    Advise({"netsetup: --port ", name,
            " is not an FT232 converter on the ftdi_sio driver; netsetup --list-ports shows the converters "
            "attached."});
    return -1;
  }
  return OpenExclusive(name);
}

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

void UsbUsePort(const char* name) { chosenPort = name; }

const char* UsbPortForm() { return "a tty such as /dev/ttyUSB1 or a /dev/serial/by-id/... name"; }

uint32_t UsbOpen(int index, int* handle) {
  advice = nullptr;
  int fd = -1;
  if (chosenPort) {
    fd = OpenNamed(chosenPort);
  } else {
    portNumber = FindPort(index);
    if (portNumber < 0) {
      AdviseNoConverter();
      return NotFound;
    }
    char path[256];
    NodePath(portNumber, path, sizeof path);
    fd = OpenExclusive(path);
  }
  if (fd < 0) return NotFound;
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
  LinkTraceRts(true);
  return ioctl(handle, TIOCMBIS, &bits) == 0 ? UsbOk : Failed;
}

uint32_t UsbClrRts(int handle) {
  int bits = TIOCM_RTS;
  LinkTraceRts(false);
  return ioctl(handle, TIOCMBIC, &bits) == 0 ? UsbOk : Failed;
}

uint32_t UsbGetModemStatus(int handle, uint32_t* status) {
  int bits = 0;
  *status = 0;
  if (ioctl(handle, TIOCMGET, &bits) != 0) return Failed;
  if (bits & TIOCM_CTS) *status |= ModemStatusCts;
  LinkTraceCts((bits & TIOCM_CTS) != 0);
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
  LinkTraceBytes("rx", out, done);
  return done == count ? UsbOk : Failed;
}

uint32_t UsbWrite(int handle, const void* buffer, uint32_t count, uint32_t* written) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  LinkTraceBytes("tx", in, count);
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
      "Install netsetup's udev rule (/usr/lib/udev/rules.d/60-netsetup-tty.rules from the package, "
      "or packaging/60-netsetup-tty.rules of the source; it sets latency_timer to 1), or run as a user who may write "
      "/sys/bus/usb-serial/devices/ttyUSB*/latency_timer.";
  return Failed;
}

const char* UsbAdvice() { return advice; }

uint32_t UsbClose(int handle) {
  close(handle);
  LinkTraceFlush();
  return UsbOk;
}

void UsbCloseFromSignal(int handle) {
  close(handle);
  LinkTraceFlushFromSignal();
}

int UsbListPorts() {
  int numbers[MaxPorts];
  int count = ListedPorts(numbers);
  if (count == 0) {
    std::printf(
        "No FT232 converter found: the ftdi_sio driver lists no port. Is the converter plugged in "
        "(lsusb shows 0403:6001)?\n");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    int n = numbers[i];
    char node[256];
    NodePath(n, node, sizeof node);
    std::printf("%s%s\n", node, i == 0 ? " (default)" : "");
    // The USB device the port's interface belongs to holds the strings.
    char path[400];
    char vendor[16], product[16], name[128];
    std::snprintf(path, sizeof path, "%s/ttyUSB%d/../../idVendor", driverFolder, n);
    bool ids = ReadAttribute(path, vendor, sizeof vendor);
    std::snprintf(path, sizeof path, "%s/ttyUSB%d/../../idProduct", driverFolder, n);
    ids = ReadAttribute(path, product, sizeof product) && ids;
    std::snprintf(path, sizeof path, "%s/ttyUSB%d/../../product", driverFolder, n);
    if (!ReadAttribute(path, name, sizeof name)) name[0] = '\0';
    if (ids) std::printf("  usb:    %s:%s %s\n", vendor, product, name);
    char byId[400];
    dev_t device = 0;
    if (PortDevice(n, &device) && FindByIdName(deviceFolder, device, byId, sizeof byId)) {
      std::printf("  by-id:  %s\n", byId);
    } else {
      std::printf("  by-id:  none (udev made no /dev/serial/by-id name)\n");
    }
    char serial[128];
    std::snprintf(path, sizeof path, "%s/ttyUSB%d/../../serial", driverFolder, n);
    std::printf("  serial: %s\n", ReadAttribute(path, serial, sizeof serial) ? serial : "none reported");
    if (access(node, R_OK | W_OK) == 0) {
      std::printf("  access: this user may open it\n");
    } else if (errno == ENOENT) {
      std::printf("  access: no device node %s\n", node);
    } else {
      std::printf("  access: this user may not open it (see the permissions of %s and id -nG)\n", node);
    }
  }
  return count;
}
