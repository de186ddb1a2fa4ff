// The FT232 through libftdi1 and libusb, for systems where the kernel driver
// is unwanted: the first FT232 libusb lists, or the libftdi device string
// --port names. The chip has no queue count of its own over libusb, so the
// receive queue the link polls is this backend's buffer, filled from the chip
// at every status query.
#include <dirent.h>
#include <ftdi.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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
// A status query waits at most this long for the chip's next packet.
constexpr int ReadTimeoutMs = 5;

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

// Sets the line UsbAdvice gives, joined from its parts.
void Advise(std::initializer_list<const char*> parts) { advice = JoinAdvice(parts); }

// The usbfs node of a device, through which libusb opens it.
void UsbNode(libusb_device* dev, char* path, size_t size) {
  std::snprintf(path, size, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(dev)),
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
void Fill() {
  if (!context || queued >= QueueSize) return;
  int r = ftdi_read_data(context, queue + queued, QueueSize - queued);
  if (r > 0) queued += r;
}

}  // namespace

uint32_t UsbOpen(int index, int* handle) {
  advice = nullptr;
  context = ftdi_new();
  if (!context) return NotFound;
  int r = chosenPort ? ftdi_usb_open_string(context, chosenPort)
                     : ftdi_usb_open_desc_index(context, FtdiVendor, Ft232Product, nullptr, nullptr, unsigned(index));
  if (r != 0) {
    AdviseOpenFailure(context, r);
    ftdi_free(context);
    context = nullptr;
    return NotFound;
  }
  context->usb_read_timeout = ReadTimeoutMs;
  ftdi_setflowctrl(context, SIO_DISABLE_FLOW_CTRL);
  queued = 0;
  *handle = 1;
  return UsbOk;
}

uint32_t UsbSetBaudRate(int, uint32_t baud) {
  return context && ftdi_set_baudrate(context, int(baud)) == 0 ? UsbOk : Failed;
}

uint32_t UsbSetDataCharacteristics(int, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  if (!context) return Failed;
  ftdi_bits_type bits = wordLength == 7 ? BITS_7 : BITS_8;
  ftdi_stopbits_type stop = stopBits == 0 ? STOP_BIT_1 : STOP_BIT_2;
  ftdi_parity_type par = parity == 1 ? ODD : parity == 2 ? EVEN : NONE;
  return ftdi_set_line_property(context, bits, stop, par) == 0 ? UsbOk : Failed;
}

uint32_t UsbPurge(int, uint32_t mask) {
  if (!context) return Failed;
  int r = 0;
  if ((mask & PurgeReceive) && (mask & PurgeTransmit)) {
    r = ftdi_tcioflush(context);
  } else if (mask & PurgeReceive) {
    r = ftdi_tciflush(context);
  } else if (mask & PurgeTransmit) {
    r = ftdi_tcoflush(context);
  }
  if (mask & PurgeReceive) queued = 0;
  return r == 0 ? UsbOk : Failed;
}

uint32_t UsbSetRts(int) {
  LinkTraceRts(true);
  return context && ftdi_setrts(context, 1) == 0 ? UsbOk : Failed;
}

uint32_t UsbClrRts(int) {
  LinkTraceRts(false);
  return context && ftdi_setrts(context, 0) == 0 ? UsbOk : Failed;
}

uint32_t UsbGetModemStatus(int, uint32_t* status) {
  unsigned short word = 0;
  *status = 0;
  if (!context || ftdi_poll_modem_status(context, &word) != 0) return Failed;
  // The chip's first status byte carries CTS as 0x10, the bit the link tests.
  *status = word & 0xFF;
  LinkTraceCts((*status & ModemStatusCts) != 0);
  return UsbOk;
}

uint32_t UsbGetStatus(int, uint32_t* receiveCount, uint32_t* transmitCount, uint32_t* eventStatus) {
  Fill();
  *receiveCount = uint32_t(queued);
  *transmitCount = 0;
  *eventStatus = 0;
  return context ? UsbOk : Failed;
}

uint32_t UsbRead(int, void* buffer, uint32_t count, uint32_t* got) {
  if (int(count) > queued) Fill();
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
  if (!context) return Failed;
  LinkTraceBytes("tx", static_cast<const uint8_t*>(buffer), count);
  int w = ftdi_write_data(context, static_cast<const unsigned char*>(buffer), int(count));
  if (w > 0) *written = uint32_t(w);
  return w == int(count) ? UsbOk : Failed;
}

uint32_t UsbSetLatencyTimer(int, uint8_t milliseconds) {
  if (context && ftdi_set_latency_timer(context, milliseconds) == 0) return UsbOk;
  advice =
      "netsetup: could not set the converter's latency timer to 1 ms; replies may arrive in pieces. "
      "Check that this user may use the converter (the libftdi udev rule in /usr/share/doc/netsetup).";
  return Failed;
}

const char* UsbAdvice() { return advice; }

uint32_t UsbClose(int) {
  if (context) {
    ftdi_usb_close(context);
    ftdi_free(context);
    context = nullptr;
  }
  LinkTraceFlush();
  return UsbOk;
}

// libusb is not async-signal-safe; the kernel releases the interface when
// the process ends, so the signal path leaves the device to it.
void UsbCloseFromSignal(int) { LinkTraceFlushFromSignal(); }

void UsbUsePort(const char* name) { chosenPort = name; }

const char* UsbPortForm() { return "a libftdi string such as s:0x0403:0x6001:SERIAL"; }

int UsbListPorts() {
  ftdi_context* ftdi = ftdi_new();
  ftdi_device_list* list = nullptr;
  int count = ftdi ? ftdi_usb_find_all(ftdi, &list, FtdiVendor, Ft232Product) : 0;
  if (count <= 0) {
    std::printf("No FT232 converter found on the USB bus. Is the converter plugged in (lsusb shows 0403:6001)?\n");
  }
  int index = 0;
  for (ftdi_device_list* d = list; d; d = d->next, ++index) {
    char node[64];
    UsbNode(d->dev, node, sizeof node);
    char name[64] = "";
    char serial[128] = "";
    char path[400];
    bool inSysfs = SysfsName(d->dev, name, sizeof name);
    if (inSysfs) {
      std::snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/serial", name);
      if (!ReadAttribute(path, serial, sizeof serial)) serial[0] = '\0';
    }
    if (serial[0]) {
      std::printf("s:0x%04x:0x%04x:%s%s\n", FtdiVendor, Ft232Product, serial, index == 0 ? " (default)" : "");
    } else {
      std::printf("d:%03u/%03u%s\n", unsigned(libusb_get_bus_number(d->dev)),
                  unsigned(libusb_get_device_address(d->dev)), index == 0 ? " (default)" : "");
    }
    std::printf("  usb:    %s (bus node %s)\n", inSysfs ? name : "?", node);
    // While ftdi_sio holds the chip, its tty and the tty's by-id name exist.
    char byId[400] = "";
    if (inSysfs) {
      std::snprintf(path, sizeof path, "/sys/bus/usb/devices/%s/%s:1.0", name, name);
      if (DIR* dir = opendir(path)) {
        while (dirent* e = readdir(dir)) {
          if (std::strncmp(e->d_name, "ttyUSB", 6) != 0) continue;
          char devPath[1200];
          std::snprintf(devPath, sizeof devPath, "%s/%s/tty/%s/dev", path, e->d_name, e->d_name);
          dev_t device = 0;
          if (ReadDeviceNumber(devPath, &device)) FindSerialName("/dev", "by-id", device, byId, sizeof byId);
        }
        closedir(dir);
      }
    }
    std::printf("  by-id:  %s\n", byId[0] ? byId : "none (ftdi_sio does not hold it now)");
    std::printf("  serial: %s\n", serial[0] ? serial : "none reported");
    std::printf("  access: %s\n", access(node, R_OK | W_OK) == 0 ? "this user may open it"
                                                                   : "this user may not open it (see the udev rule and id -nG)");
  }
  if (list) ftdi_list_free(&list);
  if (ftdi) ftdi_free(ftdi);
  return count > 0 ? count : 0;
}
