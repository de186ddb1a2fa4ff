// The FT232 through libftdi1 and libusb, for systems where the kernel driver
// is unwanted. The chip has no queue count of its own over libusb, so the
// receive queue the link polls is this backend's buffer, filled from the chip
// at every status query.
#include <ftdi.h>

#include <cstring>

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

// Moves what the chip holds into the queue, without waiting beyond one packet.
void Fill() {
  if (!context || queued >= QueueSize) return;
  int r = ftdi_read_data(context, queue + queued, QueueSize - queued);
  if (r > 0) queued += r;
}

}  // namespace

uint32_t UsbOpen(int index, int* handle) {
  context = ftdi_new();
  if (!context) return NotFound;
  if (ftdi_usb_open_desc_index(context, FtdiVendor, Ft232Product, nullptr, nullptr, unsigned(index)) != 0) {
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

uint32_t UsbSetRts(int) { return context && ftdi_setrts(context, 1) == 0 ? UsbOk : Failed; }
uint32_t UsbClrRts(int) { return context && ftdi_setrts(context, 0) == 0 ? UsbOk : Failed; }

uint32_t UsbGetModemStatus(int, uint32_t* status) {
  unsigned short word = 0;
  *status = 0;
  if (!context || ftdi_poll_modem_status(context, &word) != 0) return Failed;
  // The chip's first status byte carries CTS as 0x10, the bit the link tests.
  *status = word & 0xFF;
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
  return uint32_t(n) == count ? UsbOk : Failed;
}

uint32_t UsbWrite(int, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (!context) return Failed;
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
  return UsbOk;
}

// libusb is not async-signal-safe; the kernel releases the interface when
// the process ends, so the signal path leaves the device to it.
void UsbCloseFromSignal(int) {}
