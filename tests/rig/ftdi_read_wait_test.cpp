// The libftdi backend's reads against a stand-in for libftdi1 that keeps
// libftdi's own rule: a bulk read that times out returns an error and the
// bytes of that read are gone. The chip answers every read within its
// packet interval (its latency timer, up to 255 ms), so a status query must
// wait longer than that, or a reply in flight is dropped whole.
#include <ftdi.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/usb_sysfs.h"
#include "platform/usbserial.h"

struct libusb_device {
  int Unused;
};

namespace {

// One chip and the bytes it will send, one packet each read.
struct Chip {
  libusb_device Device{};
  // How long the chip takes to answer a read: its packet interval, plus
  // whatever the host adds under load.
  int AnswerMs = 1;
  std::vector<unsigned char> Pending;
  int DroppedReads = 0;
} chip;

}  // namespace

extern "C" {
ftdi_context* ftdi_new(void) { return static_cast<ftdi_context*>(std::calloc(1, sizeof(ftdi_context))); }
void ftdi_free(ftdi_context* ftdi) { std::free(ftdi); }
int ftdi_usb_find_all(ftdi_context*, ftdi_device_list** list, int, int) {
  *list = static_cast<ftdi_device_list*>(std::calloc(1, sizeof(ftdi_device_list)));
  (*list)->dev = &chip.Device;
  return 1;
}
void ftdi_list_free(ftdi_device_list** list) {
  std::free(*list);
  *list = nullptr;
}
int ftdi_usb_open_dev(ftdi_context* ftdi, libusb_device* dev) {
  ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(dev);
  return 0;
}
int ftdi_usb_close(ftdi_context* ftdi) {
  ftdi->usb_dev = nullptr;
  return 0;
}
// libftdi: the read waits usb_read_timeout for the chip's packet; one that
// comes later is cancelled, and what it carried is not handed up.
int ftdi_read_data(ftdi_context* ftdi, unsigned char* buffer, int size) {
  if (chip.AnswerMs > ftdi->usb_read_timeout) {
    if (!chip.Pending.empty()) ++chip.DroppedReads;
    chip.Pending.clear();
    return LIBUSB_ERROR_TIMEOUT;
  }
  int n = int(chip.Pending.size()) < size ? int(chip.Pending.size()) : size;
  std::memcpy(buffer, chip.Pending.data(), size_t(n));
  chip.Pending.erase(chip.Pending.begin(), chip.Pending.begin() + n);
  return n;
}
int ftdi_write_data(ftdi_context*, const unsigned char*, int size) { return size; }
int ftdi_setflowctrl(ftdi_context*, int) { return 0; }
int ftdi_set_baudrate(ftdi_context*, int) { return 0; }
int ftdi_set_line_property(ftdi_context*, ftdi_bits_type, ftdi_stopbits_type, ftdi_parity_type) { return 0; }
int ftdi_tciflush(ftdi_context*) { return 0; }
int ftdi_tcoflush(ftdi_context*) { return 0; }
int ftdi_tcioflush(ftdi_context*) { return 0; }
int ftdi_setrts(ftdi_context*, int) { return 0; }
int ftdi_poll_modem_status(ftdi_context*, unsigned short* status) {
  *status = 0x10;
  return 0;
}
int ftdi_set_latency_timer(ftdi_context*, unsigned char) { return 0; }
const char* ftdi_get_error_string(ftdi_context*) { return "stand-in failure"; }
// The chip still answers GET_STATUS: a failed read is no lost converter.
int libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                            uint16_t length, unsigned int) {
  return int(length);
}
uint8_t libusb_get_bus_number(libusb_device*) { return 1; }
uint8_t libusb_get_device_address(libusb_device*) { return 2; }
// No port path: the backend finds no sysfs folder and no tty of the chip held.
int libusb_get_port_numbers(libusb_device*, uint8_t*, int) { return 0; }
int libusb_get_device_descriptor(libusb_device*, libusb_device_descriptor* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->idVendor = 0x0403;
  descriptor->idProduct = 0x6001;
  return 0;
}
}

namespace {

struct ReadCase {
  const char* What;
  int AnswerMs;
};

class FtdiReadWait : public ::testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    chip = Chip{};
    UseHostFoldersForTest("/nonexistent-sys", "/nonexistent-dev", "/nonexistent-lock");
    ASSERT_EQ(UsbOpen(0, &handle_), UsbOk);
  }
  void TearDown() override { UsbClose(handle_); }
  int handle_ = -1;
};

// A hub reply waiting in the chip reaches the status query's count and the
// read whole, whatever the chip's packet interval.
TEST_P(FtdiReadWait, AReplyInTheChipIsCountedAndReadWhole) {
  const unsigned char reply[] = {0x03, 0x02, 0x01, 0x41, 0x44};
  chip.AnswerMs = GetParam().AnswerMs;
  chip.Pending.assign(reply, reply + sizeof reply);
  uint32_t count = 0, tx = 0, events = 0;
  ASSERT_EQ(UsbGetStatus(handle_, &count, &tx, &events), UsbOk);
  EXPECT_EQ(chip.DroppedReads, 0) << "a read gave up while the chip's packet was on its way";
  ASSERT_EQ(count, sizeof reply);
  unsigned char got[sizeof reply] = {};
  uint32_t n = 0;
  ASSERT_EQ(UsbRead(handle_, got, sizeof got, &n), UsbOk);
  EXPECT_EQ(n, sizeof reply);
  EXPECT_EQ(std::memcmp(got, reply, sizeof reply), 0);
}

INSTANTIATE_TEST_SUITE_P(PacketIntervals, FtdiReadWait,
                         ::testing::Values(ReadCase{"latency_timer_1_ms", 1},
                                           ReadCase{"a_loaded_host_adds_20_ms", 21},
                                           ReadCase{"latency_timer_left_at_16_ms", 16},
                                           ReadCase{"latency_timer_at_its_longest", 255}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.What); });

}  // namespace
