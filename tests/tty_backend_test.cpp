// The ftdi_sio backend against a pseudo-terminal that stands in for the
// converter: which port index 0 is, the port --port names, the exclusive
// open, 250000 baud through termios2, raw 8N1 without flow control, the queue
// count, read, write, purge; the reason given when no converter can be
// opened, the latency timer, the port list and the wire trace.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pause.h"
#include "platform/usb_ports.h"
#include "version.h"
#include "platform/linux/usb_tty.h"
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
    UsbUsePort(nullptr);
    for (int fd : extraMasters_) close(fd);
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

  // Another pseudo-terminal; its slave's path.
  std::string OtherTerminal() {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(m, 0);
    grantpt(m);
    unlockpt(m);
    extraMasters_.push_back(m);
    return ptsname(m);
  }
  // A converter as sysfs shows it: the USB device with its strings, its
  // interface with the ttyUSBn folder (latency_timer, the tty's dev number),
  // the driver's entry leading there, the node in /dev and, when byId is
  // given, its /dev/serial/by-id link.
  void AttachConverter(int n, const std::string& tty, const std::string& serial, const std::string& byId) {
    std::string usb = root_ + "/sys/usb1/1-" + std::to_string(n);
    std::string port = usb + "/1-" + std::to_string(n) + ":1.0/ttyUSB" + std::to_string(n);
    std::string dev = port + "/tty/ttyUSB" + std::to_string(n);
    ASSERT_EQ(std::system(("mkdir -p '" + dev + "'").c_str()), 0);
    WriteFile(usb + "/idVendor", "0403\n");
    WriteFile(usb + "/idProduct", "6001\n");
    WriteFile(usb + "/product", "FT232R USB UART\n");
    WriteFile(usb + "/serial", serial + "\n");
    WriteFile(port + "/latency_timer", "");
    struct stat st {};
    ASSERT_EQ(stat(tty.c_str(), &st), 0);
    WriteFile(dev + "/dev", std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n");
    std::string name = "ttyUSB" + std::to_string(n);
    ASSERT_EQ(symlink(port.c_str(), (drivers_ + "/" + name).c_str()), 0);
    ASSERT_EQ(symlink(tty.c_str(), (devices_ + "/" + name).c_str()), 0);
    if (!byId.empty()) {
      ASSERT_EQ(std::system(("mkdir -p '" + devices_ + "/serial/by-id'").c_str()), 0);
      ASSERT_EQ(symlink(("../../" + name).c_str(), (devices_ + "/serial/by-id/" + byId).c_str()), 0);
    }
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }

  std::string root_, drivers_, devices_, slave_;
  int master_ = -1;
  std::vector<int> extraMasters_;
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

TEST_F(TtyBackend, NoPortListedIsNotFoundAndSaysWhatToCheck) {
  int handle = -1;
  EXPECT_NE(UsbOpen(0, &handle), UsbOk);
  EXPECT_EQ(UsbTtyPortNumber(), -1);
  EXPECT_NE(Advice().find("no FTDI converter found"), std::string::npos) << Advice();
  EXPECT_NE(Advice().find("lsusb shows 0403:6001"), std::string::npos) << Advice();
}

// A second netsetup, or any program holding the port: busy, with the usual
// suspects named, whether the port is the default or the one --port names.
TEST_F(TtyBackend, ASecondOpenOfThePortIsRefusedAsBusy) {
  AttachConverter(0, slave_, "A50285BI", "");
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "--port" : "index 0");
    UsbUsePort(named ? slave_.c_str() : nullptr);
    int first = -1, second = -1;
    ASSERT_EQ(UsbOpen(0, &first), UsbOk);
    EXPECT_EQ(UsbAdvice(), nullptr);
    EXPECT_NE(UsbOpen(0, &second), UsbOk);
    EXPECT_NE(Advice().find("is busy: another program holds it"), std::string::npos) << Advice();
    EXPECT_NE(Advice().find("ModemManager and brltty"), std::string::npos) << Advice();
    UsbClose(first);
  }
  // A program that only locks the port, as flock(1) does, holds it too.
  int holder = open(slave_.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  int handle = -1;
  EXPECT_NE(UsbOpen(0, &handle), UsbOk);
  EXPECT_NE(Advice().find(slave_ + " is busy"), std::string::npos) << Advice();
  close(holder);
}

// --port takes any name that leads to one of the driver's ports: the by-id
// link (through ../../ttyUSBn), the node, the tty the node stands for.
TEST_F(TtyBackend, PortOptionOpensTheConverterAnyOfItsNamesLeadsTo) {
  AttachConverter(1, OtherTerminal(), "FT0001", "");
  AttachConverter(5, slave_, "A50285BI", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  const std::string names[] = {devices_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                               devices_ + "/ttyUSB5", slave_};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    UsbUsePort(name.c_str());
    int handle = -1;
    ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
    EXPECT_EQ(UsbTtyPortNumber(), 5);
    EXPECT_EQ(UsbAdvice(), nullptr);
    // It is the pseudo-terminal behind ttyUSB5 that was opened.
    const unsigned char byte = 0x5A;
    uint32_t written = 0;
    ASSERT_EQ(UsbWrite(handle, &byte, 1, &written), UsbOk);
    AwaitInput(master_);
    unsigned char got = 0;
    EXPECT_EQ(read(master_, &got, 1), 1);
    EXPECT_EQ(got, byte);
    UsbClose(handle);
  }
}

TEST_F(TtyBackend, PortOptionThatIsNoConverterSaysWhy) {
  AttachConverter(0, slave_, "A50285BI", "");
  std::string plainFile = root_ + "/notes.txt";
  WriteFile(plainFile, "x");
  struct Case {
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {root_ + "/dev/ttyUSB9", " does not exist; netsetup --list-ports shows the converters attached."},
      {OtherTerminal(), " is not an FT232 converter on the ftdi_sio driver"},
      {plainFile, " is not an FT232 converter on the ftdi_sio driver"},
      {devices_, " is not an FT232 converter on the ftdi_sio driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbUsePort(c.name.c_str());
    int handle = -1;
    EXPECT_NE(UsbOpen(0, &handle), UsbOk);
    EXPECT_EQ(Advice().rfind("netsetup: --port " + c.name + c.reason, 0), 0u) << Advice();
  }
}

// A user outside the port's group is told which group to join. Root opens
// every node, so the open runs in a child that has dropped to nobody.
TEST_F(TtyBackend, PermissionDeniedNamesThePortsGroup) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to drop to a user who may not open the pseudo-terminal";
  AttachConverter(0, slave_, "A50285BI", "");
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // The port as udev leaves it: the dialout group's, closed to others.
  const struct group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no dialout group on this system";
  ASSERT_EQ(chown(slave_.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(slave_.c_str(), 0660), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int handle = -1;
    uint32_t r = UsbOpen(0, &handle);
    const char* said = UsbAdvice() ? UsbAdvice() : "(none)";
    ssize_t w = write(pipeFds[1], said, std::strlen(said));
    (void)w;
    _exit(r == UsbOk ? 1 : 0);
  }
  close(pipeFds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the open succeeded without access";
  EXPECT_EQ(said, "netsetup: permission denied on " + devices_ +
                      "/ttyUSB0: join its group dialout (sudo usermod -aG dialout $USER, then log in again; id -nG "
                      "shows your groups) or install netsetup's udev rule.");
}

// The latency timer is written through the driver's entry; where it cannot
// be, the open still stands and the user is told why replies may break up.
TEST_F(TtyBackend, LatencyTimerThatCannotBeWrittenSaysSo) {
  AttachConverter(0, slave_, "A50285BI", "");
  ListPort("ttyUSB1", false);  // an entry with no latency_timer beneath it
  ASSERT_EQ(symlink(slave_.c_str(), (devices_ + "/ttyUSB1").c_str()), 0);
  std::string timer = root_ + "/sys/usb1/1-0/1-0:1.0/ttyUSB0/latency_timer";

  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  EXPECT_EQ(UsbSetLatencyTimer(handle, 1), UsbOk);
  EXPECT_EQ(ReadFile(timer), "1");
  EXPECT_EQ(UsbAdvice(), nullptr);
  UsbClose(handle);

  const std::string second = devices_ + "/ttyUSB1";
  UsbUsePort(second.c_str());
  ASSERT_EQ(unlink((drivers_ + "/ttyUSB0").c_str()), 0);
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  EXPECT_NE(UsbSetLatencyTimer(handle, 1), UsbOk);
  EXPECT_NE(Advice().find("could not set the converter's latency timer to 1 ms"), std::string::npos) << Advice();
  UsbClose(handle);
}

std::string ListedPorts() {
  testing::internal::CaptureStdout();
  int found = UsbListPorts();
  std::fflush(stdout);
  return std::to_string(found) + "\n" + testing::internal::GetCapturedStdout();
}

TEST_F(TtyBackend, ListPortsShowsEachConverterDefaultFirst) {
  AttachConverter(3, slave_, "A50285BI", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  // A serial number is the device's own text: no control reaches the terminal.
  AttachConverter(1, OtherTerminal(), "FT\x1b]0;owned\x07", "");
  EXPECT_EQ(ListedPorts(),
            "2\n" + devices_ + "/ttyUSB1 (default)\n"
            "  usb:    0403:6001 FT232R USB UART\n"
            "  by-id:  none (udev made no /dev/serial/by-id name)\n"
            "  serial: FT?]0;owned?\n"
            "  access: this user may open it\n" +
                devices_ + "/ttyUSB3\n"
                "  usb:    0403:6001 FT232R USB UART\n"
                "  by-id:  " + devices_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                "  serial: A50285BI\n"
                "  access: this user may open it\n");
}

TEST_F(TtyBackend, ListPortsWithNoConverterSaysSo) {
  EXPECT_EQ(ListedPorts(),
            "0\nNo FT232 converter found: the ftdi_sio driver lists no port. Is the converter plugged in "
            "(lsusb shows 0403:6001)?\n");
}

// The trace of the real link: the virtual hub's lines (stamp "%llu.%06llu ",
// then the event, hex pairs as " %02x"), appended, and handed to the file at
// each settle delay and at the close.
TEST_F(TtyBackend, TraceAppendsTheLinkEventsInTheVirtualHubsFormat) {
  AttachConverter(0, slave_, "A50285BI", "");
  std::string trace = root_ + "/wire.log";
  WriteFile(trace, "earlier run\n");
  const char* reason = nullptr;
  EXPECT_FALSE(UsbTraceTo(devices_.c_str(), &reason));
  ASSERT_NE(reason, nullptr);
  ASSERT_TRUE(UsbTraceTo(trace.c_str(), &reason)) << reason;

  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk);
  UsbSetDataCharacteristics(handle, 8, 0, 0);
  UsbSetRts(handle);
  const unsigned char frame[] = {0x02, 0x11, 0x14, 0x25};
  uint32_t written = 0;
  ASSERT_EQ(UsbWrite(handle, frame, sizeof frame, &written), UsbOk);
  UsbClrRts(handle);
  UsbClrRts(handle);  // unchanged: no line
  const unsigned char reply[] = {0x03, 0x02, 0x0D, 0x11, 0x20};
  ASSERT_EQ(write(master_, reply, sizeof reply), ssize_t(sizeof reply));
  AwaitInput(handle);
  uint32_t rx = 0, tx = 0, events = 0;
  for (int i = 0; i < 1000 && rx < sizeof reply; ++i) UsbGetStatus(handle, &rx, &tx, &events);
  unsigned char got[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(UsbRead(handle, got, sizeof reply, &n), UsbOk);
  PauseNanoseconds(1000);
  const std::string settled = ReadFile(trace);
  UsbSetRts(handle);
  UsbClose(handle);

  std::vector<std::string> lines;
  std::istringstream in(ReadFile(trace));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "earlier run");
  // The run's header: program, version, start, variant.
  EXPECT_EQ(lines[1].rfind("# tty_backend_test " NETSETUP_VERSION ", trace started ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(", variant: tty link, settle delay 16.78 ms"), std::string::npos) << lines[1];
  const char* wanted[] = {"rts 1", "tx 02 11 14 25", "rts 0", "rx 03 02 0d 11 20", "settle", "rts 1"};
  unsigned long long lastMicros = 0;
  for (size_t i = 2; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    unsigned long long seconds = 0, micros = 0;
    int used = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%llu.%llu %n", &seconds, &micros, &used), 2);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu ", seconds, micros);
    EXPECT_EQ(lines[i].substr(0, size_t(used)), stamp);
    EXPECT_EQ(lines[i].substr(size_t(used)), wanted[i - 2]);
    EXPECT_GE(seconds * 1000000 + micros, lastMicros);
    lastMicros = seconds * 1000000 + micros;
  }
  // Everything up to the settle delay was in the file before the close.
  EXPECT_NE(settled.find(" settle\n"), std::string::npos) << settled;
  EXPECT_EQ(settled.find(" rts 1\n", settled.find(" settle\n")), std::string::npos);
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
