// The FT232 through Linux's ftdi_sio driver: device index 0 is the ttyUSBn
// of the FT232 (USB id 0403:6001) in the first USB socket, or the tty that
// --port names. 250000 baud needs termios2 with BOTHER; the modem lines are
// ioctls, and the receive-queue count is FIONREAD. The port is held the three
// ways other serial programs look for: a UUCP lock file, flock and TIOCEXCL.
// When no converter can be opened, the line UsbAdvice gives says why. This
// file includes the kernel's termbits, not <termios.h>: the two clash.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <signal.h>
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
#include "platform/linux/modem_wait.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/linux/usb_tty.h"
#include "platform/usbserial.h"

namespace {

constexpr uint32_t NotFound = 2;
constexpr uint32_t Failed = 4;
constexpr int MaxPorts = 64;
int portNumber = -1;
// The tty --port named, null for the driver's first FT232 port.
const char* chosenPort = nullptr;
const char* advice = nullptr;

// What this process holds on the open port, given back at the close: the
// exclusive mode it set itself (another program's is never cleared) and its
// own UUCP lock file.
int heldDescriptor = -1;
bool exclusiveSet = false;
char ownLock[320] = "";
// The latency the port had before SetLatency: whether it turned the
// driver's low-latency mode on itself, and the timer it wrote over (-1 for
// none).
bool lowLatencySet = false;
int timerFound = -1;

// errno values of a tty whose converter is gone: the hung-up tty answers EIO,
// usb-serial ENODEV, a node whose device vanished ENXIO.
bool Gone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }
uint32_t Failure() { return Gone(errno) ? UsbLinkLost : Failed; }

void Advise(std::initializer_list<const char*> parts) { advice = JoinAdvice(parts); }

void DriverPath(char* out, size_t size, const char* rest) {
  std::snprintf(out, size, "%s/bus/usb-serial/drivers/ftdi_sio%s", hostFolders.Sys, rest);
}

// A file of a listed port, relative to its sysfs folder ("latency_timer",
// "../../idVendor" for the USB device its interface belongs to).
void PortPath(int number, const char* relative, char* out, size_t size) {
  char rest[64];
  std::snprintf(rest, sizeof rest, "/ttyUSB%d/%s", number, relative);
  DriverPath(out, size, rest);
}

bool PortAttribute(int number, const char* relative, char* out, size_t size) {
  char path[400];
  PortPath(number, relative, path, sizeof path);
  return ReadAttribute(path, out, size);
}

// The USB id of the chip a port belongs to ("0403", "6010"), empty when sysfs
// does not tell.
void PortUsbId(int number, char (&vendor)[8], char (&product)[8]) {
  if (!PortAttribute(number, "../../idVendor", vendor, sizeof vendor)) vendor[0] = '\0';
  if (!PortAttribute(number, "../../idProduct", product, sizeof product)) product[0] = '\0';
}

bool IsFt232(int number) {
  char vendor[8], product[8];
  PortUsbId(number, vendor, product);
  return std::strcmp(vendor, Ft232VendorText) == 0 && std::strcmp(product, Ft232ProductText) == 0;
}

// Where a port's chip is plugged in, from the interface folder the driver's
// entry leads to; a port whose socket cannot be told sorts after all others.
UsbSocket PortSocket(int number) {
  UsbSocket socket {};
  char entry[340], target[600];
  char rest[32];
  std::snprintf(rest, sizeof rest, "/ttyUSB%d", number);
  DriverPath(entry, sizeof entry, rest);
  ssize_t n = readlink(entry, target, sizeof target - 1);
  if (n > 0) {
    target[n] = '\0';
    // ".../usb1/1-2/1-2:1.0/ttyUSB0": the interface is the next to last part.
    char* last = std::strrchr(target, '/');
    if (last) *last = '\0';
    const char* face = last ? std::strrchr(target, '/') : nullptr;
    face = face ? face + 1 : target;
    if (ParseUsbSocket(face, &socket)) return socket;
  }
  return UnknownUsbSocket();
}

// The ttyUSB numbers the driver lists, of any FTDI chip, in the order the
// default is chosen: by USB socket, then by number (the ports of one chip).
int ListedPorts(int (&numbers)[MaxPorts]) {
  char folder[320];
  DriverPath(folder, sizeof folder, "");
  DIR* dir = opendir(folder);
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
  UsbSocket sockets[MaxPorts];
  for (int i = 0; i < count; ++i) sockets[i] = PortSocket(numbers[i]);
  auto before = [&](int a, int b) {
    if (UsbSocketBefore(sockets[a], sockets[b])) return true;
    if (UsbSocketBefore(sockets[b], sockets[a])) return false;
    return numbers[a] < numbers[b];
  };
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && before(j, j - 1); --j) {
      int t = numbers[j];
      numbers[j] = numbers[j - 1];
      numbers[j - 1] = t;
      UsbSocket u = sockets[j];
      sockets[j] = sockets[j - 1];
      sockets[j - 1] = u;
    }
  return count;
}

// The index-th FT232 port, -1 when there are fewer.
int FindPort(int index) {
  int numbers[MaxPorts];
  int count = ListedPorts(numbers);
  for (int i = 0; i < count; ++i) {
    if (!IsFt232(numbers[i])) continue;
    if (index-- == 0) return numbers[i];
  }
  return -1;
}

void NodePath(int number, char* path, size_t size) {
  std::snprintf(path, size, "%s/ttyUSB%d", hostFolders.Dev, number);
}

// The device number of a listed port: the tty's dev attribute in the
// driver's entry, else the node in /dev.
bool PortDevice(int number, dev_t* device) {
  char relative[32], path[400];
  std::snprintf(relative, sizeof relative, "tty/ttyUSB%d/dev", number);
  PortPath(number, relative, path, sizeof path);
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

// The name of the driver interface 0 of a USB device is bound to; empty for
// none.
void BoundDriver(const char* devicesFolder, const char* device, char* out, size_t size) {
  char link[1200];
  if (std::snprintf(link, sizeof link, "%s/%s/%s:1.0/driver", devicesFolder, device, device) >= int(sizeof link)) {
    out[0] = '\0';
    return;
  }
  char target[400];
  ssize_t n = readlink(link, target, sizeof target - 1);
  out[0] = '\0';
  if (n <= 0) return;
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  CopyPrintable(slash ? slash + 1 : target, out, size);
}

// ftdi_sio has its folder among the USB drivers once the module is loaded.
bool FtdiSioLoaded() {
  char folder[320];
  std::snprintf(folder, sizeof folder, "%s/bus/usb/drivers/ftdi_sio", hostFolders.Sys);
  struct stat st {};
  return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// When ftdi_sio lists no FT232 port, the FT232 may still be on the bus with
// its interface held by another driver: brltty claims 0403:6001 through
// usbfs, and so does a libftdi program while it runs. Sets the advice and
// returns true when such a converter is found.
bool AdviseHeldConverter() {
  char folder[320];
  std::snprintf(folder, sizeof folder, "%s/bus/usb/devices", hostFolders.Sys);
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    // Interfaces are named "1-2:1.0"; the devices themselves carry no colon.
    if (e->d_name[0] == '.' || std::strchr(e->d_name, ':')) continue;
    char path[1200], vendor[8], product[8];
    std::snprintf(path, sizeof path, "%s/%s/idVendor", folder, e->d_name);
    if (!ReadAttribute(path, vendor, sizeof vendor) || std::strcmp(vendor, Ft232VendorText) != 0) continue;
    std::snprintf(path, sizeof path, "%s/%s/idProduct", folder, e->d_name);
    if (!ReadAttribute(path, product, sizeof product) || std::strcmp(product, Ft232ProductText) != 0) continue;
    char driver[64];
    BoundDriver(folder, e->d_name, driver, sizeof driver);
    if (std::strcmp(driver, "ftdi_sio") == 0) continue;  // its port is still being made
    char device[64];
    CopyPrintable(e->d_name, device, sizeof device);
    if (std::strcmp(driver, "usbfs") == 0) {
      Advise({"netsetup: the FT232 converter (USB device ", device, ") is on the bus, but a program holds it "
              "through usbfs, so ftdi_sio made no ttyUSB. brltty, the braille display service, is the usual one: "
              "sudo systemctl stop brltty-udev.service brltty.service (or sudo apt remove brltty where no braille "
              "display is used), then replug the converter."});
    } else if (driver[0] == '\0' && !FtdiSioLoaded()) {
      Advise({"netsetup: the FT232 converter (USB device ", device, ") is on the bus, but the ftdi_sio driver "
              "is not loaded, so it has no ttyUSB: sudo modprobe ftdi_sio, then replug the converter."});
    } else if (driver[0] == '\0') {
      // Nothing holds the chip: a libusb program (netsetup's libftdi build
      // among them) detached ftdi_sio and ended without binding it again,
      // as a kill -9 leaves it.
      Advise({"netsetup: the FT232 converter (USB device ", device, ") is on the bus, but no driver is bound "
              "to it, so ftdi_sio made no ttyUSB: a program that used it through libusb (netsetup's libftdi "
              "build, say) took it from ftdi_sio and ended without giving it back. Bind it again as root (echo ",
              device, ":1.0 > /sys/bus/usb/drivers/ftdi_sio/bind) or replug the converter."});
    } else {
      Advise({"netsetup: the FT232 converter (USB device ", device, ") is driven by ", driver,
              ", not by ftdi_sio, so it has no ttyUSB: unbind that driver or unload it (sudo modprobe -r ", driver,
              "), then replug the converter."});
    }
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

void AdviseNoConverter() {
  if (AdviseHeldConverter()) return;
  int numbers[MaxPorts];
  if (ListedPorts(numbers) > 0) {
    advice =
        "netsetup: no FT232 converter found: ftdi_sio lists only other FTDI chips, and the hub's converter is "
        "an FT232 (USB id 0403:6001); netsetup --list-ports shows them.";
    return;
  }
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

// --- UUCP lock files ---------------------------------------------------------
// LCK..ttyUSBn holds its owner's PID, as ten columns of ASCII and a newline
// (the HDB form minicom, cu and lockdev write) or, from old programs, as a
// binary int. A lock whose PID no longer runs is stale and is removed, as
// those programs do; a lock that cannot be read is held.

void AdviseLocked(const char* path, pid_t pid, const char* lockPath) {
  char name[64], number[16];
  ProcessName(pid, name, sizeof name);
  std::snprintf(number, sizeof number, "%d", int(pid));
  Advise({"netsetup: ", path, " is busy: ", name, " (PID ", number, ") holds it (its lock file ", lockPath,
          "). Close that program and start again."});
}

// A lock this user may not read may be a live program's; it may also be
// left by one that ended under another user's umask. The line names the file
// so that it can be removed once no program uses the port.
void AdviseUnreadableLock(const char* path, const char* lockPath, int error) {
  Advise({"netsetup: ", path, " is busy: its lock file ", lockPath, " cannot be read (", std::strerror(error),
          "), so a program may hold it. If no program uses the port, remove that file and start again."});
}

// The program that holds the tty at path by a lock on the tty itself
// (picocom's flock), told from /proc/locks before the tty is opened.
void AdviseFileLocked(const char* path, pid_t pid) {
  char name[64], number[16];
  ProcessName(pid, name, sizeof name);
  std::snprintf(number, sizeof number, "%d", int(pid));
  Advise({"netsetup: ", path, " is busy: another program holds it: ", name, " (PID ", number,
          "). ModemManager and brltty are known to grab such ports: stop that program, or tell it to leave the "
          "port alone, and start again."});
}

enum class Lock { Taken, AlreadyOurs, Unlocked, Busy };

// A stale lock is removed only while it still names the same ended program:
// a second netsetup may have replaced it by its own lock meanwhile.
void RemoveStaleLock(const char* path, pid_t stale) {
  bool exists = false;
  int unreadable = 0;
  pid_t again = UucpLockHolder(path, &exists, &unreadable);
  if (exists && !unreadable && again == stale && !ProcessAlive(again)) unlink(path);
}

// Looks for a live lock on the port in every lock folder, then takes one in
// the first folder that lets this user write; a system with no writable lock
// folder leaves the port unlocked (flock and TIOCEXCL still hold it).
Lock TakeLock(const char* kernelName, const char* shownPath) {
  for (const char* folder : hostFolders.Locks) {
    if (!folder) continue;
    char path[320];
    std::snprintf(path, sizeof path, "%s/LCK..%s", folder, kernelName);
    bool exists = false;
    int unreadable = 0;
    pid_t pid = UucpLockHolder(path, &exists, &unreadable);
    if (!exists) continue;
    if (unreadable) {
      AdviseUnreadableLock(shownPath, path, unreadable);
      return Lock::Busy;
    }
    if (pid == getpid()) return Lock::AlreadyOurs;
    if (ProcessAlive(pid)) {
      AdviseLocked(shownPath, pid, path);
      return Lock::Busy;
    }
    RemoveStaleLock(path, pid);
  }
  for (const char* folder : hostFolders.Locks) {
    if (!folder) continue;
    char path[320], temporary[320];
    std::snprintf(path, sizeof path, "%s/LCK..%s", folder, kernelName);
    std::snprintf(temporary, sizeof temporary, "%s/LTMP.%d", folder, int(getpid()));
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    // Readable by every user whatever the umask, so that the next program
    // can tell whose lock it is.
    fchmod(fd, 0644);
    char text[16];
    int n = std::snprintf(text, sizeof text, "%10d\n", int(getpid()));
    bool written = write(fd, text, size_t(n)) == n;
    close(fd);
    // link() takes the name only where none exists: two programs starting at
    // once cannot both win.
    bool linked = written && link(temporary, path) == 0;
    int error = errno;
    unlink(temporary);
    if (linked) {
      std::snprintf(ownLock, sizeof ownLock, "%s", path);
      return Lock::Taken;
    }
    if (written && error == EEXIST) {
      bool exists = false;
      int unreadable = 0;
      pid_t pid = UucpLockHolder(path, &exists, &unreadable);
      if (exists && unreadable) {
        AdviseUnreadableLock(shownPath, path, unreadable);
        return Lock::Busy;
      }
      if (exists && ProcessAlive(pid)) {
        AdviseLocked(shownPath, pid, path);
        return Lock::Busy;
      }
    }
    return Lock::Unlocked;
  }
  return Lock::Unlocked;
}

// Removes the lock only while it still names this process: a lock another
// program put there (after one of ours was taken away) stays.
void ReleaseLock() {
  if (ownLock[0]) {
    bool exists = false;
    if (UucpLockHolder(ownLock, &exists) == getpid()) unlink(ownLock);
  }
  ownLock[0] = '\0';
}

// Opens the port for this program alone; on failure sets the reason and
// returns -1. A refused start leaves the port as it found it: its lock, its
// flock and its exclusive mode are another program's or nobody's.
int OpenExclusive(const char* path, int number) {
  char kernelName[32];
  std::snprintf(kernelName, sizeof kernelName, "ttyUSB%d", number);
  // Before the open: opening a serial port raises its modem lines, which
  // would disturb the program that holds it.
  Lock lock = TakeLock(kernelName, path);
  if (lock == Lock::Busy) return -1;
  // picocom's flock shows in /proc/locks with its PID: named without opening.
  pid_t holder = 0;
  if (FileLockHolder(path, &holder)) {
    if (holder > 0) {
      AdviseFileLocked(path, holder);
    } else {
      AdviseBusy(path);
    }
    if (lock == Lock::Taken) ReleaseLock();
    return -1;
  }
  auto refuse = [&](int fd) {
    if (fd >= 0) close(fd);
    if (lock == Lock::Taken) ReleaseLock();
    return -1;
  };
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) {
      AdvisePermission(path);
    } else if (errno == EBUSY) {
      AdviseBusy(path);  // another program set TIOCEXCL
    } else if (errno == ENOENT) {
      Advise({"netsetup: ftdi_sio lists the converter but ", path, " is missing; does udev run?"});
    } else {
      Advise({"netsetup: ", path, " cannot be opened: ", std::strerror(errno), "."});
    }
    return refuse(-1);
  }
  // flock before TIOCEXCL: a port that picocom or a second netsetup holds is
  // refused before this program has changed anything on it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    AdviseBusy(path);
    return refuse(fd);
  }
  // Root opens past another program's exclusive mode; that program still
  // holds the port.
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
    AdviseBusy(path);
    return refuse(fd);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    AdviseBusy(path);
    return refuse(fd);
  }
  heldDescriptor = fd;
  exclusiveSet = true;
  return fd;
}

// The tty --port names: it must lead to one of the driver's FT232 ports.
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
  char vendor[8] = "", product[8] = "";
  if (portNumber >= 0) PortUsbId(portNumber, vendor, product);
  // A port whose chip sysfs does not name is no converter netsetup can vouch for.
  if (portNumber >= 0 && (!vendor[0] || !product[0])) portNumber = -1;
  if (portNumber < 0) {
    Advise({"netsetup: --port ", name,
            " is not an FT232 converter on the ftdi_sio driver; netsetup --list-ports shows the converters "
            "attached."});
    return -1;
  }
  if (!IsFt232(portNumber)) {
    char chip[128];
    if (!PortAttribute(portNumber, "../../product", chip, sizeof chip)) CopyPrintable("FTDI chip", chip, sizeof chip);
    Advise({"netsetup: --port ", name, " is another FTDI chip, ", chip, " (USB id ", vendor, ":", product,
            "), not the hub's FT232 converter (0403:6001); netsetup --list-ports shows the converters attached."});
    portNumber = -1;
    return -1;
  }
  return OpenExclusive(name, portNumber);
}

// The timer as the port's sysfs folder shows it (anyone may read it), -1
// when it cannot be read.
int ReadLatency(int number) {
  char text[8];
  if (!PortAttribute(number, "latency_timer", text, sizeof text)) return -1;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && ms >= 0 && ms <= 255 ? int(ms) : -1;
}

// ASYNC_LOW_LATENCY first: ftdi_sio then sets the chip's timer to 1 ms
// itself, and any user who may open the port may ask for it. The sysfs file
// is root's (the udev rule writes it); a user's write there fails, which is
// no fault when the timer already reads right.
//
// Both are given back at the close as they were found: the low-latency mode
// stays with the port after the program (ftdi_sio then holds the timer at
// 1 ms until a replug, whatever latency_timer is set to), and so does a
// timer written here.
bool SetLatency(int fd, int number, uint8_t milliseconds) {
  bool lowLatency = false;
  serial_struct ss {};
  if (milliseconds <= 1 && ioctl(fd, TIOCGSERIAL, &ss) == 0) {
    bool already = (ss.flags & ASYNC_LOW_LATENCY) != 0;
    ss.flags |= ASYNC_LOW_LATENCY;
    lowLatency = ioctl(fd, TIOCSSERIAL, &ss) == 0;
    if (lowLatency && !already) lowLatencySet = true;
  }
  int now = ReadLatency(number);
  if (now == int(milliseconds)) return true;
  if (now >= 0 && timerFound < 0) timerFound = now;
  char path[400];
  PortPath(number, "latency_timer", path, sizeof path);
  // O_TRUNC as a shell's "echo 1 >" opens it.
  int lt = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (lt >= 0) {
    char text[4];
    int n = std::snprintf(text, sizeof text, "%u", unsigned(milliseconds));
    ssize_t w = write(lt, text, size_t(n));
    (void)w;
    close(lt);
  }
  now = ReadLatency(number);
  // A driver that shows no timer but took the low-latency mode is trusted.
  return now == int(milliseconds) || (now < 0 && lowLatency);
}

// Gives the port's latency back as SetLatency found it.
void RestoreLatency(int fd, int number) {
  if (lowLatencySet) {
    serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
      ss.flags &= ~ASYNC_LOW_LATENCY;
      ioctl(fd, TIOCSSERIAL, &ss);
    }
  }
  if (timerFound >= 0 && number >= 0) {
    char path[400];
    PortPath(number, "latency_timer", path, sizeof path);
    int lt = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (lt >= 0) {
      char text[8];
      int n = std::snprintf(text, sizeof text, "%d", timerFound);
      ssize_t w = write(lt, text, size_t(n));
      (void)w;
      close(lt);
    }
  }
  lowLatencySet = false;
  timerFound = -1;
}

bool ReadTermios(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool WriteTermios(int fd, const termios2* t) { return ioctl(fd, TCSETS2, t) == 0; }

}  // namespace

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
    fd = OpenExclusive(path, portNumber);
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
  if (!ReadTermios(handle, &t)) return Failure();
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (!WriteTermios(handle, &t)) return Failure();
  termios2 check {};
  if (!ReadTermios(handle, &check)) return Failure();
  // The chip's divisors give 250000 exactly; allow the driver's rounding.
  uint32_t got = check.c_ospeed;
  uint32_t diff = got > baud ? got - baud : baud - got;
  return diff * 100 <= baud * 3 ? UsbOk : Failed;
}

uint32_t UsbSetDataCharacteristics(int handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  termios2 t {};
  if (!ReadTermios(handle, &t)) return Failure();
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= wordLength == 7 ? CS7 : CS8;
  if (stopBits != 0) t.c_cflag |= CSTOPB;
  if (parity == 1) t.c_cflag |= PARENB | PARODD;
  if (parity == 2) t.c_cflag |= PARENB;
  return WriteTermios(handle, &t) ? UsbOk : Failure();
}

uint32_t UsbPurge(int handle, uint32_t mask) {
  int which = (mask & PurgeReceive) && (mask & PurgeTransmit) ? TCIOFLUSH
              : (mask & PurgeReceive)                         ? TCIFLUSH
                                                              : TCOFLUSH;
  return ioctl(handle, TCFLSH, which) == 0 ? UsbOk : Failure();
}

uint32_t UsbSetRts(int handle) {
  int bits = TIOCM_RTS;
  LinkTraceRts(true);
  return ioctl(handle, TIOCMBIS, &bits) == 0 ? UsbOk : Failure();
}

uint32_t UsbClrRts(int handle) {
  int bits = TIOCM_RTS;
  LinkTraceRts(false);
  return ioctl(handle, TIOCMBIC, &bits) == 0 ? UsbOk : Failure();
}

uint32_t UsbGetModemStatus(int handle, uint32_t* status) {
  int bits = 0;
  *status = 0;
  if (ioctl(handle, TIOCMGET, &bits) != 0) return Failure();
  if (bits & TIOCM_CTS) *status |= ModemStatusCts;
  LinkTraceCts((bits & TIOCM_CTS) != 0);
  return UsbOk;
}

uint32_t UsbWaitCts(int handle, uint32_t* status, uint64_t timeoutNs) {
  int bits = 0;
  *status = 0;
  if (TtyWaitForCts(handle, timeoutNs, &bits) != 0) return Failure();
  if (bits & TIOCM_CTS) *status |= ModemStatusCts;
  LinkTraceCts((bits & TIOCM_CTS) != 0);
  return UsbOk;
}

uint32_t UsbGetStatus(int handle, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  int queued = 0;
  int outgoing = 0;
  *receiveCount = *transmitCount = *eventStatus = 0;
  if (ioctl(handle, FIONREAD, &queued) != 0) return Failure();
  if (ioctl(handle, TIOCOUTQ, &outgoing) == 0) *transmitCount = uint32_t(outgoing);
  *receiveCount = uint32_t(queued);
  return UsbOk;
}

uint32_t UsbRead(int handle, void* buffer, uint32_t count, uint32_t* got) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  uint32_t result = UsbOk;
  while (done < count) {
    ssize_t r = read(handle, out + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    // The port is blocking with VMIN 1: only a hung-up tty reads nothing.
    if (r == 0) result = UsbLinkLost;
    if (r < 0) result = Failure();
    if (r <= 0) break;
    done += uint32_t(r);
  }
  *got = done;
  LinkTraceBytes("rx", out, done);
  return result;
}

uint32_t UsbWrite(int handle, const void* buffer, uint32_t count, uint32_t* written) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  LinkTraceBytes("tx", in, count);
  uint32_t done = 0;
  uint32_t result = UsbOk;
  while (done < count) {
    ssize_t w = write(handle, in + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) result = Failure();
    if (w == 0) result = Failed;
    if (w <= 0) break;
    done += uint32_t(w);
  }
  *written = done;
  return result;
}

uint32_t UsbWaitSent(int handle) {
  // write() returns once ftdi_sio's buffer holds the bytes; the drain (what
  // tcdrain asks: TCSBRK with a non-zero argument sends no break) returns
  // once it is empty again. A converter pulled out empties it too, without
  // sending, so the modem-status query behind it, a round trip to the chip,
  // tells the two apart.
  constexpr int DrainOnly = 1;
  while (ioctl(handle, TCSBRK, DrainOnly) != 0) {
    if (errno != EINTR) return Failure();
  }
  int bits = 0;
  return ioctl(handle, TIOCMGET, &bits) == 0 ? UsbOk : Failure();
}

uint32_t UsbSetLatencyTimer(int handle, uint8_t milliseconds) {
  if (SetLatency(handle, portNumber, milliseconds)) return UsbOk;
  int now = ReadLatency(portNumber);
  char shown[32];
  if (now >= 0) {
    std::snprintf(shown, sizeof shown, "is %d ms", now);
  } else {
    std::snprintf(shown, sizeof shown, "could not be set");
  }
  Advise({"netsetup: the converter's latency timer ", shown,
          ", not 1 ms; replies may arrive in pieces. Install netsetup's udev rule "
          "(/usr/lib/udev/rules.d/60-netsetup-tty.rules from the package, or packaging/60-netsetup-tty.rules of "
          "the source; it sets latency_timer to 1) and replug the converter."});
  return Failed;
}

const char* UsbAdvice() { return advice; }

uint32_t UsbClose(int handle) {
  if (handle == heldDescriptor) RestoreLatency(handle, portNumber);
  if (handle == heldDescriptor && exclusiveSet) ioctl(handle, TIOCNXCL);
  close(handle);
  if (handle == heldDescriptor) {
    heldDescriptor = -1;
    exclusiveSet = false;
    ReleaseLock();
  }
  LinkTraceFlush();
  return UsbOk;
}

// An asked end closes the port at an end point, as the normal close does.
void UsbCloseFromSignal(int handle) { UsbClose(handle); }

int UsbListPorts() {
  int numbers[MaxPorts];
  int count = ListedPorts(numbers);
  int converters = 0;
  for (int i = 0; i < count; ++i) {
    int n = numbers[i];
    bool ft232 = IsFt232(n);
    char node[256];
    NodePath(n, node, sizeof node);
    std::printf("%s%s\n", node,
                !ft232 ? " (not an FT232: netsetup does not use it)" : converters == 0 ? " (default)" : "");
    if (ft232) ++converters;
    char vendor[8], product[8], name[128];
    PortUsbId(n, vendor, product);
    if (!PortAttribute(n, "../../product", name, sizeof name)) name[0] = '\0';
    if (vendor[0] && product[0]) std::printf("  usb:    %s:%s %s\n", vendor, product, name);
    // Two cloned chips share one serial number and so one by-id name; the
    // by-path name follows the USB socket instead.
    dev_t device = 0;
    bool known = PortDevice(n, &device);
    for (const char* kind : {"by-id", "by-path"}) {
      char found[400], label[16];
      std::snprintf(label, sizeof label, "%s:", kind);
      if (known && FindSerialName(kind, device, found, sizeof found)) {
        std::printf("  %-7s %s\n", label, found);
      } else {
        std::printf("  %-7s none (udev made no /dev/serial/%s name)\n", label, kind);
      }
    }
    char serial[128];
    std::printf("  serial: %s\n", PortAttribute(n, "../../serial", serial, sizeof serial) ? serial : "none reported");
    if (access(node, R_OK | W_OK) == 0) {
      std::printf("  access: this user may open it\n");
    } else if (errno == ENOENT) {
      std::printf("  access: no device node %s\n", node);
    } else {
      std::printf("  access: this user may not open it (see the permissions of %s and id -nG)\n", node);
    }
  }
  // Why none was found is the program's own line, on standard error: the
  // list on standard output holds converters only.
  if (converters == 0) {
    std::fflush(stdout);
    advice = nullptr;
    if (AdviseHeldConverter()) {
      std::fprintf(stderr, "%s\n", advice);
      advice = nullptr;
    } else if (count > 0) {
      std::fprintf(stderr, "netsetup: no FT232 converter (USB id 0403:6001) among them: these are other FTDI chips.\n");
    } else {
      std::fprintf(stderr,
                   "netsetup: no FT232 converter found: the ftdi_sio driver lists no port. Is the converter plugged "
                   "in (lsusb shows 0403:6001)?\n");
    }
  }
  return converters;
}
