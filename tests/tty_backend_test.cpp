// The ftdi_sio backend against a pseudo-terminal that stands in for the
// converter: which port index 0 is, the exclusive open, 250000 baud through
// termios2, raw 8N1 without flow control, the queue count, read, write, purge.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/usb_tty.h"
#include "platform/usbserial.h"

// <asm/termbits.h> clashes with <termios.h>; these come from <stdlib.h>.
extern "C" int posix_openpt(int);
extern "C" int grantpt(int);
extern "C" int unlockpt(int);
extern "C" char* ptsname(int);

namespace {

class TtyBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/netsetup-tty-XXXXXX";
    root_ = mkdtemp(templ);
    drivers_ = root_ + "/drivers";
    devices_ = root_ + "/dev";
    mkdir(drivers_.c_str(), 0755);
    mkdir(devices_.c_str(), 0755);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = ptsname(master_);
    UsbTtyUseFoldersForTest(drivers_.c_str(), devices_.c_str());
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    std::string cleanup = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
  }
  // An entry in the driver's list; the numbered one also gets its node.
  void ListPort(const std::string& name, bool withNode) {
    int fd = open((drivers_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
    if (withNode) {
      ASSERT_EQ(symlink(slave_.c_str(), (devices_ + "/" + name).c_str()), 0);
    }
  }
  // Waits, without a timed sleep, until the port has bytes to read.
  void AwaitInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }

  std::string root_, drivers_, devices_, slave_;
  int master_ = -1;
};

TEST_F(TtyBackend, IndexZeroIsTheLowestNumberedPortOfTheDriver) {
  ListPort("ttyUSB10", false);
  ListPort("ttyUSB2", true);
  ListPort("ttyUSB7", false);
  ListPort("bind", false);
  ListPort("module", false);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  EXPECT_EQ(UsbTtyPortNumber(), 2);
  UsbClose(handle);
}

TEST_F(TtyBackend, NoPortListedIsNotFound) {
  int handle = -1;
  EXPECT_NE(UsbOpen(0, &handle), UsbOk);
  EXPECT_EQ(UsbTtyPortNumber(), -1);
}

TEST_F(TtyBackend, ASecondOpenOfThePortIsRefused) {
  ListPort("ttyUSB0", true);
  int first = -1, second = -1;
  ASSERT_EQ(UsbOpen(0, &first), UsbOk);
  EXPECT_NE(UsbOpen(0, &second), UsbOk);
  UsbClose(first);
}

TEST_F(TtyBackend, LineIsRaw8N1At250000WithoutFlowControl) {
  ListPort("ttyUSB0", true);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  ASSERT_EQ(UsbSetBaudRate(handle, 250000), UsbOk);
  UsbSetDataCharacteristics(handle, 8, 0, 0);
  termios2 t{};
  ASSERT_EQ(ioctl(handle, TCGETS2, &t), 0);
  EXPECT_EQ(t.c_ospeed, 250000u);
  EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(BOTHER));
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  UsbClose(handle);
}

TEST_F(TtyBackend, QueueCountReadWriteAndPurge) {
  ListPort("ttyUSB0", true);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  UsbSetDataCharacteristics(handle, 8, 0, 0);
  // Bytes the hub sends, including those a cooked line would eat.
  const unsigned char reply[] = {0x03, 0x02, 0x0D, 0x11, 0x20};
  ASSERT_EQ(write(master_, reply, sizeof reply), ssize_t(sizeof reply));
  AwaitInput(handle);
  uint32_t rx = 0, tx = 0, events = 0;
  for (int i = 0; i < 1000 && rx < sizeof reply; ++i) UsbGetStatus(handle, &rx, &tx, &events);
  EXPECT_EQ(rx, sizeof reply);
  unsigned char got[8] = {};
  uint32_t n = 0;
  EXPECT_EQ(UsbRead(handle, got, sizeof reply, &n), UsbOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), n), std::string(reinterpret_cast<const char*>(reply), 5));

  const unsigned char frame[] = {0x02, 0x11, 0x14, 0x25};
  uint32_t written = 0;
  EXPECT_EQ(UsbWrite(handle, frame, sizeof frame, &written), UsbOk);
  EXPECT_EQ(written, sizeof frame);
  AwaitInput(master_);
  unsigned char out[8] = {};
  EXPECT_EQ(read(master_, out, sizeof out), ssize_t(sizeof frame));
  EXPECT_EQ(out[2], 0x14);

  ASSERT_EQ(write(master_, reply, sizeof reply), ssize_t(sizeof reply));
  AwaitInput(handle);
  UsbPurge(handle, PurgeReceive | PurgeTransmit);
  UsbGetStatus(handle, &rx, &tx, &events);
  EXPECT_EQ(rx, 0u);
  UsbClose(handle);
}

}  // namespace
