// The FT232 through libftdi1 and libusb, for systems where the kernel driver
// is unwanted: the FT232 in the first USB socket, or the libftdi device string
// --port names. The chip has no queue count of its own over libusb, so the
// receive queue the link polls is this backend's buffer, filled from the chip
// at every status query. ftdi_sio is unbound from the chip only while this
// program holds it, and never while another program holds the chip's tty.
#include <dirent.h>
#include <ftdi.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/link_trace.h"
#include "platform/usb_ports.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/usbserial.h"

namespace {

constexpr int FtdiVendor = 0x0403;
constexpr int Ft232Product = 0x6001;
constexpr uint32_t NotFound = 2;
constexpr uint32_t Failed = 4;
constexpr int QueueSize = 4096;
// A status query waits at most this long for the chip's next packet. The
// chip answers every read within its latency timer (1 ms as set, 255 ms at
// the longest), so the read returns with its packet long before this; a read
// that times out is cancelled, and libftdi then drops what it carried (a
// reply on its way, whole), so the wait is longer than any packet interval
// with room for a slow host, and it runs out only for a chip that no longer
// answers at all.
constexpr int ReadTimeoutMs = 300;

ftdi_context* context = nullptr;
unsigned char queue[QueueSize];
int queued = 0;
const char* advice = nullptr;
// The libftdi device string --port named, null for the first FT232.
const char* chosenPort = nullptr;
// libftdi's results for a description it cannot parse and for a claim that
// another program's hold on the chip refused.
constexpr int IllegalDescription = -11;
constexpr int ClaimFailed = -5;
constexpr int DeviceNotFound = -3;
// The standard GET_STATUS request, to the device, that asks whether it still
// answers after a failed call, and how long it may take.
constexpr int GetStatusRequest = 0x00;
constexpr int DeviceToHost = 0x80;
constexpr int ProbeTimeoutMs = 100;

// Once the converter is gone every call says so, without asking libusb again.
bool lost = false;

// After a failed call: a device that no longer answers a standard GET_STATUS
// is gone (unplugged, or its handle dead); otherwise the call merely failed.
uint32_t Failure() {
  if (lost) return UsbLinkLost;
  if (!context || !context->usb_dev) {
    lost = true;
    return UsbLinkLost;
  }
  unsigned char status[2];
  int r = libusb_control_transfer(context->usb_dev, DeviceToHost, GetStatusRequest, 0, 0, status, sizeof status,
                                  ProbeTimeoutMs);
  if (r == LIBUSB_ERROR_NO_DEVICE || r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_NOT_FOUND) lost = true;
  return lost ? UsbLinkLost : Failed;
}

// Sets the line UsbAdvice gives, joined from its parts.
void Advise(std::initializer_list<const char*> parts) { advice = JoinAdvice(parts); }

// The usbfs node of a device, through which libusb opens it.
void UsbNode(libusb_device* dev, char* path, size_t size) {
  std::snprintf(path, size, "%s/bus/usb/%03u/%03u", hostFolders.Dev, unsigned(libusb_get_bus_number(dev)),
                unsigned(libusb_get_device_address(dev)));
}

// The device's sysfs name: bus, then its port path ("1-2.3").
bool SysfsName(libusb_device* dev, char* name, size_t size) {
  uint8_t ports[8];
  int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (depth <= 0) return false;
  int n = std::snprintf(name, size, "%u-%u", unsigned(libusb_get_bus_number(dev)), unsigned(ports[0]));
  for (int i = 1; i < depth && n > 0 && size_t(n) < size; ++i)
    n += std::snprintf(name + n, size - size_t(n), ".%u", unsigned(ports[i]));
  return true;
}

// The serial number sysfs shows for the USB device called name; false when
// it shows none.
bool ChipSerial(const char* name, char* serial, size_t size) {
  char path[400];
  std::snprintf(path, sizeof path, "%s/bus/usb/devices/%s/serial", hostFolders.Sys, name);
  return ReadAttribute(path, serial, size);
}

// The folder of the device's interface 0, where ftdi_sio puts the chip's
// ttyUSB while it drives the chip.
void InterfaceFolder(const char* name, char* folder, size_t size) {
  std::snprintf(folder, size, "%s/bus/usb/devices/%s/%s:1.0", hostFolders.Sys, name, name);
}

// Why the open failed, told from libftdi's result and what the bus holds.
void AdviseOpenFailure(ftdi_context* ftdi, int result) {
  if (result == IllegalDescription) {
    Advise({"netsetup: --port ", chosenPort,
            " is not a libftdi device string: use s:0x0403:0x6001:SERIAL, i:0x0403:0x6001:INDEX or d:BUS/ADDR "
            "(netsetup --list-ports shows them)."});
    return;
  }
  ftdi_device_list* list = nullptr;
  int count = ftdi_usb_find_all(ftdi, &list, FtdiVendor, Ft232Product);
  bool denied = false;
  for (ftdi_device_list* d = list; d; d = d->next) {
    char node[64];
    UsbNode(d->dev, node, sizeof node);
    if (access(node, R_OK | W_OK) != 0) denied = true;
  }
  if (list) ftdi_list_free(&list);
  if (count <= 0) {
    Advise({"netsetup: no FTDI converter on the USB bus: is the hub's converter plugged in (lsusb shows "
            "0403:6001)?"});
  } else if (result == ClaimFailed) {
    Advise({"netsetup: the converter is busy: another program holds it (ModemManager and brltty are known "
            "to grab such ports). Stop it and start again."});
  } else if (denied) {
    Advise({"netsetup: permission denied on the converter's USB device: install netsetup's libftdi udev "
            "rule (group plugdev), replug the converter, and log in again (id -nG shows your groups)."});
  } else if (chosenPort && result == DeviceNotFound) {
    Advise({"netsetup: --port ", chosenPort,
            " names no converter on the USB bus; netsetup --list-ports shows those attached."});
  } else {
    Advise({"netsetup: the converter could not be opened: ", ftdi_get_error_string(ftdi), "."});
  }
}

// Moves what the chip holds into the queue, without waiting beyond one packet.
// False once the chip no longer answers.
bool Fill() {
  if (!context || queued >= QueueSize) return context != nullptr;
  int r = ftdi_read_data(context, queue + queued, QueueSize - queued);
  if (r > 0) queued += r;
  return r >= 0 || Failure() != UsbLinkLost;
}

// Another program holds the chip's tty (ftdi_sio drives it): its UUCP lock
// or its flock tell it, found without opening the tty. Taking the chip from
// ftdi_sio then would hang that program up, so the open is refused as busy.
bool TtyOfChipIsHeld(libusb_device* dev) {
  char name[64];
  if (!SysfsName(dev, name, sizeof name)) return false;
  char folder[400];
  InterfaceFolder(name, folder, sizeof folder);
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool held = false;
  while (dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, "ttyUSB", 6) != 0) continue;
    char node[300], kernelName[64];
    CopyPrintable(e->d_name, kernelName, sizeof kernelName);
    std::snprintf(node, sizeof node, "%s/%s", hostFolders.Dev, kernelName);
    pid_t holder = 0;
    char lock[320];
    if (!TtyHeldByAnother(node, kernelName, &holder, lock, sizeof lock)) continue;
    if (lock[0]) {
      Advise({"netsetup: the converter is busy: the lock file ", lock, " of its port ", node,
              " cannot be read, so a program may hold the port. If no program uses it, remove that file and "
              "start again."});
    } else if (holder) {
      char program[64], number[16];
      ProcessName(holder, program, sizeof program);
      std::snprintf(number, sizeof number, "%d", int(holder));
      Advise({"netsetup: the converter is busy: ", program, " (PID ", number, ") holds its port ", node,
              ". Close that program and start again."});
    } else {
      Advise({"netsetup: the converter is busy: another program holds its port ", node, " (fuser -v ", node,
              " shows which). Close that program and start again."});
    }
    held = true;
    break;
  }
  closedir(dir);
  return held;
}

// Where a device is plugged in; a device libusb cannot place sorts last.
UsbSocket DeviceSocket(libusb_device* dev) {
  UsbSocket socket {};
  uint8_t ports[7];
  int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (depth <= 0) return UnknownUsbSocket();
  socket.Parts[0] = libusb_get_bus_number(dev);
  for (int i = 0; i < depth; ++i) socket.Parts[i + 1] = ports[i];
  socket.Count = depth + 1;
  return socket;
}

// libusb lists devices in no order of its own (on Linux the one plugged in
// last often first): the list is put in the order of the USB sockets, the
// same order the tty build takes its default in.
void SortBySocket(ftdi_device_list** list) {
  constexpr int MaxListed = 64;
  ftdi_device_list* nodes[MaxListed];
  UsbSocket sockets[MaxListed];
  int count = 0;
  ftdi_device_list* rest = *list;
  while (rest && count < MaxListed) {
    nodes[count] = rest;
    sockets[count] = DeviceSocket(rest->dev);
    rest = rest->next;
    ++count;
  }
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && UsbSocketBefore(sockets[j], sockets[j - 1]); --j) {
      ftdi_device_list* n = nodes[j];
      nodes[j] = nodes[j - 1];
      nodes[j - 1] = n;
      UsbSocket u = sockets[j];
      sockets[j] = sockets[j - 1];
      sockets[j - 1] = u;
    }
  // Devices beyond the first MaxListed stay behind them, in libusb's order.
  for (int i = count - 1; i >= 0; --i) {
    nodes[i]->next = rest;
    rest = nodes[i];
  }
  if (count > 0) *list = rest;
}

// The FT232s on the bus (USB id 0403:6001), in the order of their sockets.
int ListConverters(ftdi_context* ftdi, ftdi_device_list** list) {
  int count = ftdi_usb_find_all(ftdi, list, FtdiVendor, Ft232Product);
  if (count > 0) SortBySocket(list);
  return count;
}

// The converter a --port string names among those attached: s:VID:PID:SERIAL,
// i:VID:PID[:INDEX] or d:BUS/ADDR, as libftdi writes them. Any USB id other
// than the FT232's is refused with what it is. Null with the advice set when
// there is no such converter.
libusb_device* NamedConverter(ftdi_device_list* list, const char* text) {
  char kind = text[0];
  if ((kind != 's' && kind != 'i' && kind != 'd') || text[1] != ':') {
    AdviseOpenFailure(context, IllegalDescription);
    return nullptr;
  }
  const char* rest = text + 2;
  char* end = nullptr;
  if (kind == 'd') {
    unsigned long bus = std::strtoul(rest, &end, 10);
    if (end == rest || *end != '/') {
      AdviseOpenFailure(context, IllegalDescription);
      return nullptr;
    }
    unsigned long address = std::strtoul(end + 1, &end, 10);
    for (ftdi_device_list* d = list; d; d = d->next)
      if (libusb_get_bus_number(d->dev) == bus && libusb_get_device_address(d->dev) == address) return d->dev;
    Advise({"netsetup: --port ", text,
            " names no FT232 converter (USB id 0403:6001) on the USB bus; netsetup --list-ports shows those "
            "attached."});
    return nullptr;
  }
  long vendor = std::strtol(rest, &end, 0);
  if (end == rest || *end != ':') {
    AdviseOpenFailure(context, IllegalDescription);
    return nullptr;
  }
  const char* productText = end + 1;
  long product = std::strtol(productText, &end, 0);
  if (end == productText || (*end != ':' && *end != '\0')) {
    AdviseOpenFailure(context, IllegalDescription);
    return nullptr;
  }
  if (vendor != FtdiVendor || product != Ft232Product) {
    char id[16];
    std::snprintf(id, sizeof id, "%04lx:%04lx", vendor & 0xFFFF, product & 0xFFFF);
    Advise({"netsetup: --port ", text, " names USB id ", id,
            ", not the hub's FT232 converter (0403:6001); netsetup --list-ports shows the converters attached."});
    return nullptr;
  }
  const char* last = *end == ':' ? end + 1 : "";
  long index = 0;
  if (kind == 'i' && *last) {
    index = std::strtol(last, &end, 10);
    if (end == last || *end != '\0' || index < 0) {
      AdviseOpenFailure(context, IllegalDescription);
      return nullptr;
    }
  }
  int at = 0;
  for (ftdi_device_list* d = list; d; d = d->next, ++at) {
    if (kind == 'i' && at == index) return d->dev;
    if (kind != 's') continue;
    char name[64], serial[128];
    if (!SysfsName(d->dev, name, sizeof name)) continue;
    if (ChipSerial(name, serial, sizeof serial) && std::strcmp(serial, last) == 0) return d->dev;
  }
  Advise({"netsetup: --port ", text, " names no converter on the USB bus; netsetup --list-ports shows those attached."});
  return nullptr;
}

}  // namespace

uint32_t UsbOpen(int index, int* handle) {
  advice = nullptr;
  lost = false;
  context = ftdi_new();
  if (!context) return NotFound;
  auto refuse = [](ftdi_device_list* list) {
    if (list) ftdi_list_free(&list);
    ftdi_free(context);
    context = nullptr;
    return NotFound;
  };
  ftdi_device_list* list = nullptr;
  int count = ListConverters(context, &list);
  libusb_device* chosen = nullptr;
  if (chosenPort) {
    chosen = NamedConverter(list, chosenPort);
    if (!chosen) return refuse(list);
  } else {
    int at = 0;
    for (ftdi_device_list* d = list; d && !chosen; d = d->next, ++at)
      if (at == index) chosen = d->dev;
    if (!chosen) {
      AdviseOpenFailure(context, count < 0 ? count : DeviceNotFound);
      return refuse(list);
    }
  }
  if (TtyOfChipIsHeld(chosen)) return refuse(list);
  // ftdi_sio is unbound for the while this program holds the chip and bound
  // again at the close, so its ttyUSB comes back for other programs.
  context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  int r = ftdi_usb_open_dev(context, chosen);
  if (r != 0) {
    AdviseOpenFailure(context, r);
    return refuse(list);
  }
  ftdi_list_free(&list);
  context->usb_read_timeout = ReadTimeoutMs;
  ftdi_setflowctrl(context, SIO_DISABLE_FLOW_CTRL);
  queued = 0;
  *handle = 1;
  return UsbOk;
}

uint32_t UsbSetBaudRate(int, uint32_t baud) {
  if (lost || !context) return Failure();
  return ftdi_set_baudrate(context, int(baud)) == 0 ? UsbOk : Failure();
}

uint32_t UsbSetDataCharacteristics(int, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  if (lost || !context) return Failure();
  ftdi_bits_type bits = wordLength == 7 ? BITS_7 : BITS_8;
  ftdi_stopbits_type stop = stopBits == 0 ? STOP_BIT_1 : STOP_BIT_2;
  ftdi_parity_type par = parity == 1 ? ODD : parity == 2 ? EVEN : NONE;
  return ftdi_set_line_property(context, bits, stop, par) == 0 ? UsbOk : Failure();
}

uint32_t UsbPurge(int, uint32_t mask) {
  if (lost || !context) return Failure();
  int r = 0;
  if ((mask & PurgeReceive) && (mask & PurgeTransmit)) {
    r = ftdi_tcioflush(context);
  } else if (mask & PurgeReceive) {
    r = ftdi_tciflush(context);
  } else if (mask & PurgeTransmit) {
    r = ftdi_tcoflush(context);
  }
  if (mask & PurgeReceive) queued = 0;
  return r == 0 ? UsbOk : Failure();
}

uint32_t UsbSetRts(int) {
  LinkTraceRts(true);
  if (lost || !context) return Failure();
  return ftdi_setrts(context, 1) == 0 ? UsbOk : Failure();
}

uint32_t UsbClrRts(int) {
  LinkTraceRts(false);
  if (lost || !context) return Failure();
  return ftdi_setrts(context, 0) == 0 ? UsbOk : Failure();
}

uint32_t UsbGetModemStatus(int, uint32_t* status) {
  unsigned short word = 0;
  *status = 0;
  if (lost || !context) return Failure();
  if (ftdi_poll_modem_status(context, &word) != 0) return Failure();
  // The chip's first status byte carries CTS as 0x10, the bit the link tests.
  *status = word & 0xFF;
  LinkTraceCts((*status & ModemStatusCts) != 0);
  return UsbOk;
}

// libftdi has no wait for a modem-status change: the status is asked once a
// latency period (1 ms), as often as the chip would report a change.
uint32_t UsbWaitCts(int handle, uint32_t* status, uint64_t timeoutNs) {
  constexpr uint64_t PaceNs = 1000000;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    const uint32_t result = UsbGetModemStatus(handle, status);
    if (result != UsbOk || (*status & ModemStatusCts)) return result;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t spent = uint64_t(now.tv_sec - start.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec) -
                           uint64_t(start.tv_nsec);
    if (spent >= timeoutNs) return UsbOk;
    const uint64_t left = timeoutNs - spent;
    const timespec pause{0, long(left < PaceNs ? left : PaceNs)};
    // A signal ends the pause, and the wait with it: the link's end point follows.
    if (nanosleep(&pause, nullptr) != 0) return UsbOk;
  }
}

uint32_t UsbGetStatus(int, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  *receiveCount = *transmitCount = *eventStatus = 0;
  if (lost || !context) return Failure();
  if (!Fill()) return UsbLinkLost;
  *receiveCount = uint32_t(queued);
  return UsbOk;
}

uint32_t UsbRead(int, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (lost || !context) return Failure();
  if (int(count) > queued && !Fill()) return UsbLinkLost;
  int n = int(count) < queued ? int(count) : queued;
  std::memcpy(buffer, queue, size_t(n));
  std::memmove(queue, queue + n, size_t(queued - n));
  queued -= n;
  *got = uint32_t(n);
  LinkTraceBytes("rx", static_cast<const uint8_t*>(buffer), uint32_t(n));
  return uint32_t(n) == count ? UsbOk : Failed;
}

uint32_t UsbWrite(int, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (lost || !context) return Failure();
  LinkTraceBytes("tx", static_cast<const uint8_t*>(buffer), count);
  int w = ftdi_write_data(context, static_cast<const unsigned char*>(buffer), int(count));
  if (w > 0) *written = uint32_t(w);
  if (w < 0) return Failure();
  return w == int(count) ? UsbOk : Failed;
}

// ftdi_write_data returns once the chip has taken every byte into its
// transmit buffer; the line status (the high byte of the modem-status word)
// says when the last has left it, as ftdi_sio's drain asks too.
uint32_t UsbWaitSent(int) {
  if (lost || !context) return Failure();
  constexpr unsigned short TransmitterEmpty = 0x4000;
  // A whole buffer of 256 bytes at 250000 baud is out in about 10 ms; each
  // query is a control transfer of its own.
  constexpr int WaitTurns = 50;
  for (int turn = 0; turn < WaitTurns; ++turn) {
    unsigned short word = 0;
    if (ftdi_poll_modem_status(context, &word) != 0) return Failure();
    if (word & TransmitterEmpty) return UsbOk;
  }
  // Still sending, but the chip answers: the bytes are on their way.
  return UsbOk;
}

uint32_t UsbSetLatencyTimer(int, uint8_t milliseconds) {
  if (context && !lost && ftdi_set_latency_timer(context, milliseconds) == 0) return UsbOk;
  advice =
      "netsetup: could not set the converter's latency timer to 1 ms; replies may arrive in pieces. "
      "Check that this user may use the converter (the libftdi udev rule, 69-netsetup-ftdi.rules, in "
      "/usr/share/doc/netsetup-libftdi or packaging/ of the source).";
  return Failure();
}

const char* UsbAdvice() { return advice; }

uint32_t UsbClose(int) {
  if (context) {
    // Releasing the interface binds ftdi_sio to the chip again.
    ftdi_usb_close(context);
    ftdi_free(context);
    context = nullptr;
  }
  LinkTraceFlush();
  return UsbOk;
}

// An asked end (Ctrl+C, a closed terminal, systemctl stop) is carried out at
// an end point of the main thread, never inside a signal handler, so the
// close is the whole one: the interface released and ftdi_sio bound again.
// Only a kill -9 leaves the chip without a driver until it is replugged.
void UsbCloseFromSignal(int handle) { UsbClose(handle); }

void UsbUsePort(const char* name) { chosenPort = name; }

const char* UsbPortForm() { return "a libftdi string such as s:0x0403:0x6001:SERIAL"; }

int UsbListPorts() {
  ftdi_context* ftdi = ftdi_new();
  ftdi_device_list* list = nullptr;
  // Vendor and product 0: every FTDI chip libftdi knows, so that the others
  // are shown as such.
  int count = ftdi ? ftdi_usb_find_all(ftdi, &list, 0, 0) : 0;
  if (count > 0) SortBySocket(&list);
  int converters = 0;
  for (ftdi_device_list* d = list; d; d = d->next) {
    libusb_device_descriptor descriptor {};
    libusb_get_device_descriptor(d->dev, &descriptor);
    bool ft232 = descriptor.idVendor == FtdiVendor && descriptor.idProduct == Ft232Product;
    char node[64];
    UsbNode(d->dev, node, sizeof node);
    char name[64] = "";
    char serial[128] = "";
    char path[400];
    bool inSysfs = SysfsName(d->dev, name, sizeof name);
    if (inSysfs && !ChipSerial(name, serial, sizeof serial)) serial[0] = '\0';
    const char* note = !ft232 ? " (not an FT232: netsetup does not use it)" : converters == 0 ? " (default)" : "";
    if (ft232) ++converters;
    if (serial[0]) {
      std::printf("s:0x%04x:0x%04x:%s%s\n", unsigned(descriptor.idVendor), unsigned(descriptor.idProduct), serial,
                  note);
    } else {
      std::printf("d:%03u/%03u%s\n", unsigned(libusb_get_bus_number(d->dev)),
                  unsigned(libusb_get_device_address(d->dev)), note);
    }
    std::printf("  usb:    %04x:%04x %s (bus node %s)\n", unsigned(descriptor.idVendor),
                unsigned(descriptor.idProduct), inSysfs ? name : "?", node);
    // While ftdi_sio holds the chip, its tty and the tty's /dev/serial names exist.
    char byId[400] = "", byPath[400] = "";
    if (inSysfs) {
      InterfaceFolder(name, path, sizeof path);
      if (DIR* dir = opendir(path)) {
        while (dirent* e = readdir(dir)) {
          if (std::strncmp(e->d_name, "ttyUSB", 6) != 0) continue;
          char devPath[1200];
          std::snprintf(devPath, sizeof devPath, "%s/%s/tty/%s/dev", path, e->d_name, e->d_name);
          dev_t device = 0;
          if (!ReadDeviceNumber(devPath, &device)) continue;
          FindSerialName("by-id", device, byId, sizeof byId);
          FindSerialName("by-path", device, byPath, sizeof byPath);
        }
        closedir(dir);
      }
    }
    std::printf("  by-id:  %s\n", byId[0] ? byId : "none (ftdi_sio does not hold it now)");
    std::printf("  by-path: %s\n", byPath[0] ? byPath : "none (ftdi_sio does not hold it now)");
    std::printf("  serial: %s\n", serial[0] ? serial : "none reported");
    std::printf("  access: %s\n", access(node, R_OK | W_OK) == 0 ? "this user may open it"
                                                                   : "this user may not open it (see the udev rule and id -nG)");
  }
  // Why none was found is the program's own line, on standard error.
  if (converters == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, count > 0 ? "netsetup: no FT232 converter (USB id 0403:6001) among them: these are other "
                                     "FTDI chips.\n"
                                   : "netsetup: no FT232 converter found on the USB bus. Is the converter plugged in "
                                     "(lsusb shows 0403:6001)?\n");
  }
  if (list) ftdi_list_free(&list);
  if (ftdi) ftdi_free(ftdi);
  return converters;
}
