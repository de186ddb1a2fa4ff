// The libftdi backend against a stand-in for libftdi1 and libusb (the
// functions it calls, defined here): which chip it takes, that ftdi_sio is
// unbound only for the run and never from a chip whose tty another program
// holds, the --port strings, and a converter pulled out. What the chip itself
// does on the wire only a real FT232R shows.
#include <fcntl.h>
#include <ftdi.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/process.h"
#include "platform/usb_ports.h"
#include "platform/usbserial.h"
#include "rig/pty.h"
#include "rig/sysfs_tree.h"

// A USB device as the stand-in's bus lists it.
struct libusb_device {
  uint8_t Bus, Address, Port;
  uint16_t Vendor, Product;
};

namespace {

struct Bus {
  std::vector<libusb_device> Devices;
  int DetachModeAtOpen = -1;
  libusb_device* Opened = nullptr;
  bool Closed = false;
  bool Unplugged = false;
  int FailingRts = 0;  // the next RTS calls that fail while the chip answers
  int CloseNotify = -1;  // where a close says "r" (ftdi_sio bound again) or "c"
  std::string Rts;  // each RTS level asked for, "1" or "0"
  // The modem-status words the chip answers with, one a query, the last
  // again once they run out; a failing query at FailingPollAt (counted from 1).
  std::vector<unsigned short> ModemWords{0x10};
  size_t Polls = 0;
  size_t FailingPollAt = 0;
} bus;

int Answer() { return bus.Unplugged ? -1 : 0; }

}  // namespace

extern "C" {
ftdi_context* ftdi_new(void) { return static_cast<ftdi_context*>(std::calloc(1, sizeof(ftdi_context))); }
void ftdi_free(ftdi_context* ftdi) { std::free(ftdi); }
int ftdi_usb_find_all(ftdi_context*, ftdi_device_list** list, int vendor, int product) {
  int count = 0;
  ftdi_device_list** tail = list;
  *list = nullptr;
  for (libusb_device& d : bus.Devices) {
    bool any = vendor == 0 && product == 0 && d.Vendor == 0x0403;
    if (!any && (d.Vendor != vendor || d.Product != product)) continue;
    *tail = static_cast<ftdi_device_list*>(std::calloc(1, sizeof(ftdi_device_list)));
    (*tail)->dev = &d;
    tail = &(*tail)->next;
    ++count;
  }
  return count;
}
void ftdi_list_free(ftdi_device_list** list) {
  while (*list) {
    ftdi_device_list* next = (*list)->next;
    std::free(*list);
    *list = next;
  }
}
int ftdi_usb_open_dev(ftdi_context* ftdi, libusb_device* dev) {
  bus.DetachModeAtOpen = ftdi->module_detach_mode;
  bus.Opened = dev;
  ftdi->usb_dev = reinterpret_cast<libusb_device_handle*>(dev);
  return 0;
}
int ftdi_usb_close(ftdi_context* ftdi) {
  bus.Closed = true;
  if (bus.CloseNotify >= 0) {
    const char* said = ftdi->module_detach_mode == AUTO_DETACH_REATACH_SIO_MODULE ? "r" : "c";
    ssize_t w = write(bus.CloseNotify, said, 1);
    (void)w;
  }
  ftdi->usb_dev = nullptr;
  return 0;
}
int ftdi_setflowctrl(ftdi_context*, int) { return Answer(); }
int ftdi_set_baudrate(ftdi_context*, int) { return Answer(); }
int ftdi_set_line_property(ftdi_context*, ftdi_bits_type, ftdi_stopbits_type, ftdi_parity_type) { return Answer(); }
int ftdi_tciflush(ftdi_context*) { return Answer(); }
int ftdi_tcoflush(ftdi_context*) { return Answer(); }
int ftdi_tcioflush(ftdi_context*) { return Answer(); }
int ftdi_setrts(ftdi_context*, int state) {
  if (bus.FailingRts > 0) return --bus.FailingRts, -1;
  bus.Rts += state ? "1" : "0";
  return Answer();
}
int ftdi_poll_modem_status(ftdi_context*, unsigned short* status) {
  ++bus.Polls;
  *status = bus.ModemWords[bus.Polls <= bus.ModemWords.size() ? bus.Polls - 1 : bus.ModemWords.size() - 1];
  if (bus.Polls == bus.FailingPollAt) return -1;
  return Answer();
}
// libftdi passes libusb's own code up from a failed bulk read.
int ftdi_read_data(ftdi_context*, unsigned char*, int) { return bus.Unplugged ? LIBUSB_ERROR_NO_DEVICE : 0; }
int ftdi_write_data(ftdi_context*, const unsigned char*, int size) { return bus.Unplugged ? -1 : size; }
int ftdi_set_latency_timer(ftdi_context*, unsigned char) { return Answer(); }
const char* ftdi_get_error_string(ftdi_context*) { return "stand-in failure"; }
int libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                            uint16_t length, unsigned int) {
  return bus.Unplugged ? LIBUSB_ERROR_NO_DEVICE : int(length);
}
uint8_t libusb_get_bus_number(libusb_device* dev) { return dev->Bus; }
uint8_t libusb_get_device_address(libusb_device* dev) { return dev->Address; }
int libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length) {
  if (length < 1) return LIBUSB_ERROR_OVERFLOW;
  ports[0] = dev->Port;
  return 1;
}
int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* descriptor) {
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->idVendor = dev->Vendor;
  descriptor->idProduct = dev->Product;
  return 0;
}
}

namespace {

class FtdiBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = Bus{};
    char templ[] = "/tmp/netsetup-ftdi-XXXXXX";
    root_ = mkdtemp(templ);
    chmod(root_.c_str(), 0755);  // read by the cases run as nobody
    tree_ = std::make_unique<rig::SysfsTree>(root_);
    sys_ = tree_->Sys();
    dev_ = tree_->Dev();
    locks_ = root_ + "/lock";
    mkdir(locks_.c_str(), 01777);
    UseHostFoldersForTest(sys_.c_str(), dev_.c_str(), locks_.c_str());
  }
  void TearDown() override {
    UsbUsePort(nullptr);
    for (pid_t p : holders_) kill(p, SIGKILL), waitpid(p, nullptr, 0);
    for (int m : masters_) close(m);
    ASSERT_EQ(std::system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  // A chip on bus 1 at port `port`, as libusb and sysfs ("1-<port>") show it;
  // with a pty standing for its ttyUSB<n> while ftdi_sio drives it.
  std::string Attach(uint8_t port, uint16_t product, const std::string& serial, int n = -1) {
    bus.Devices.reserve(8);
    bus.Devices.push_back({1, uint8_t(port + 10), port, 0x0403, product});
    rig::Chip chip;
    chip.UsbName = "1-" + std::to_string(port);
    chip.Product = product == 0x6001 ? "6001" : "6010";
    chip.Serial = serial;
    if (n < 0) {
      tree_->AddHeldChip(chip, "");
      return "";
    }
    int m = -1;
    std::string tty = rig::OpenPty(&m);
    masters_.push_back(m);
    tree_->AddPort(chip, 0, n, tty);
    return tty;
  }
  void Hold(const std::string& tty, const std::string& how) { holders_.push_back(rig::HoldTty(tty, how)); }
  static std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }
  // Runs body in a child, as root or as nobody with no groups, and returns
  // the text it returned.
  static std::string InChild(bool asNobody, std::string (*body)()) {
    static const rig::ChildUser nobody{65534, 65534, nullptr, 0};
    std::string said;
    int status = rig::RunInChild(asNobody ? &nobody : nullptr, body, &said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return said;
  }

  std::string root_, sys_, dev_, locks_;
  std::unique_ptr<rig::SysfsTree> tree_;
  std::vector<int> masters_;
  std::vector<pid_t> holders_;
};

// ftdi_sio is unbound for the run and bound again at the close (libftdi's
// detach-and-reattach mode), so its ttyUSB comes back for other programs.
TEST_F(FtdiBackend, TakesTheFirstFt232ForTheRunAndGivesItBackAtTheClose) {
  Attach(1, 0x6010, "FT2232X", 0);
  Attach(2, 0x6001, "A50285BI", 1);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  EXPECT_EQ(bus.Opened, &bus.Devices[1]);
  EXPECT_EQ(bus.DetachModeAtOpen, AUTO_DETACH_REATACH_SIO_MODULE);
  UsbClose(handle);
  EXPECT_TRUE(bus.Closed);
}

// Without --port the chip is the FT232 in the first USB socket, as the tty
// build takes it, whatever order libusb lists them in (on Linux the one
// plugged in last often comes first); --list-ports shows them in that order,
// the default marked, and the count of FT232s.
TEST_F(FtdiBackend, TakesTheFt232InTheFirstUsbSocketAndListsInThatOrder) {
  Attach(5, 0x6001, "LAST", 0);
  Attach(1, 0x6010, "FT2232X", 1);
  Attach(3, 0x6001, "FIRST", 2);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  EXPECT_EQ(bus.Opened, &bus.Devices[2]);
  UsbClose(handle);
  testing::internal::CaptureStdout();
  int found = UsbListPorts();
  std::fflush(stdout);
  std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(found, 2);
  size_t other = listed.find("s:0x0403:0x6010:FT2232X (not an FT232");
  size_t first = listed.find("s:0x0403:0x6001:FIRST (default)\n");
  size_t last = listed.find("s:0x0403:0x6001:LAST\n");
  EXPECT_TRUE(other < first && first < last && last != std::string::npos) << listed;
}

// With no FT232 the list is empty and the line saying why is the program's
// own, on standard error.
TEST_F(FtdiBackend, ListPortsWithNoFt232SaysWhyOnStandardError) {
  for (bool otherChip : {false, true}) {
    SCOPED_TRACE(otherChip ? "an FT2232 only" : "nothing attached");
    if (otherChip) Attach(1, 0x6010, "FT2232X", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(UsbListPorts(), 0);
    std::fflush(stdout);
    std::string listed = testing::internal::GetCapturedStdout();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(listed.find("FT232 converter"), std::string::npos) << listed;
    EXPECT_EQ(said, otherChip ? "netsetup: no FT232 converter (USB id 0403:6001) among them: these are other FTDI "
                                "chips.\n"
                              : "netsetup: no FT232 converter found on the USB bus. Is the converter plugged in "
                                "(lsusb shows 0403:6001)?\n");
  }
}

// The link's RTS calls reach the chip as the levels asked for, in order.
TEST_F(FtdiBackend, RtsReachesTheChipAsAsked) {
  Attach(2, 0x6001, "A50285BI", 0);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  EXPECT_EQ(UsbSetRts(handle), UsbOk);
  EXPECT_EQ(UsbClrRts(handle), UsbOk);
  EXPECT_EQ(UsbSetRts(handle), UsbOk);
  EXPECT_EQ(bus.Rts, "101");
  UsbClose(handle);
}

// The wait for the bytes written: done once the line status says the
// transmitter is empty (0x4000 in the modem-status word; 0x2000, its
// holding register empty, comes while the last byte is still going out).
// A query that fails on a chip that is gone is a lost link; the CTS bit of
// a status query is the chip's.
TEST_F(FtdiBackend, WaitSentWatchesTheTransmitterEmptyBit) {
  Attach(2, 0x6001, "A50285BI", 0);
  struct Case {
    const char* what;
    std::vector<unsigned short> words;
    size_t failAt;
    bool unplugged;
    uint32_t result;
    size_t polls;  // the queries made
  };
  const Case cases[] = {
      {"empty at once", {0x6010}, 0, false, UsbOk, 1},
      {"holding register empty first", {0x0010, 0x2010, 0x2010, 0x6010}, 0, false, UsbOk, 4},
      {"the chip gone", {0x0010}, 0, true, UsbLinkLost, 1},
      {"a failed query on a chip that answers", {0x0010}, 1, false, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int handle = -1;
    ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
    bus.ModemWords = c.words;
    bus.Polls = 0;
    bus.FailingPollAt = c.failAt;
    if (c.unplugged) bus.Unplugged = true;
    EXPECT_EQ(UsbWaitSent(handle), c.result);
    EXPECT_EQ(bus.Polls, c.polls);
    bus.Unplugged = false;
    UsbClose(handle);
  }
  // The modem-status query itself: CTS as the chip shows it, a failure on
  // a chip that is gone a lost link.
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  uint32_t status = 0;
  bus.ModemWords = {0x6000};
  bus.Polls = 0;
  bus.FailingPollAt = 0;
  EXPECT_EQ(UsbGetModemStatus(handle, &status), UsbOk);
  EXPECT_EQ(status & ModemStatusCts, 0u);
  bus.ModemWords = {0x6010};
  EXPECT_EQ(UsbGetModemStatus(handle, &status), UsbOk);
  EXPECT_EQ(status & ModemStatusCts, ModemStatusCts);
  bus.FailingPollAt = bus.Polls + 1;
  bus.Unplugged = true;
  EXPECT_EQ(UsbGetModemStatus(handle, &status), UsbLinkLost);
  UsbClose(handle);
}

// A chip whose tty another program holds is not taken from it: that program
// would be hung up. The holds that can be told without opening the tty are
// busy, with the holder named, also for a user who may not open the tty
// (outside its group); the look never opens the tty, which would raise its
// modem lines under the holder. An exclusive mode and a plain open cannot be
// seen that way: the chip is taken.
TEST_F(FtdiBackend, AChipWhoseTtyIsHeldIsBusyAndNotTaken) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to look as a user who may not open the tty";
  struct Case {
    const char* how;
    bool asNobody;  // a user outside the tty's group, who cannot open it
    bool busy;
  };
  const Case cases[] = {
      {"flock", false, true}, {"flock", true, true},       {"lock", false, true},          {"lock", true, true},
      {"unreadable lock", true, true}, {"exclusive", false, false}, {"open", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.asNobody ? " as nobody" : " as root"));
    bus = Bus{};
    std::string folder = root_ + "/" + c.how + (c.asNobody ? "-nobody" : "");
    tree_ = std::make_unique<rig::SysfsTree>(folder);
    sys_ = tree_->Sys();
    dev_ = tree_->Dev();
    UseHostFoldersForTest(sys_.c_str(), dev_.c_str(), locks_.c_str());
    std::string tty = Attach(2, 0x6001, "A50285BI", 0);
    std::string lock = locks_ + "/LCK..ttyUSB0";
    pid_t holder = 0;
    const std::string how = c.how;
    if (how == "lock" || how == "unreadable lock") {
      holder = rig::HoldUucpLock(lock);
      holders_.push_back(holder);
      // Root's lock under umask 077: the holder cannot be told, the file can.
      if (how == "unreadable lock") {
        ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
      }
    } else {
      Hold(tty, c.how);
      holder = holders_.back();
    }
    int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(inotify_add_watch(opens, tty.c_str(), IN_OPEN), 0);
    std::string said = InChild(c.asNobody, [] {
      int handle = -1;
      uint32_t r = UsbOpen(0, &handle);
      if (r == UsbOk) UsbClose(handle);
      return std::string(r == UsbOk ? "taken|" : "busy|") + (bus.DetachModeAtOpen == -1 ? "kept|" : "detached|") +
             Advice();
    });
    char events[4096];
    EXPECT_LE(read(opens, events, sizeof events), 0) << "the look opened the tty";
    close(opens);
    if (c.busy) {
      EXPECT_EQ(said.rfind("busy|kept|netsetup: the converter is busy: ", 0), 0u) << said;
      std::string named = how == "unreadable lock" ? "the lock file " + lock + " of its port " + dev_ + "/ttyUSB0"
                                                   : " (PID " + std::to_string(holder) + ") holds its port " + dev_ +
                                                         "/ttyUSB0";
      EXPECT_NE(said.find(named), std::string::npos) << said;
    } else {
      EXPECT_EQ(said.rfind("taken|detached|", 0), 0u) << said;
    }
    unlink(lock.c_str());
    for (pid_t p : holders_) kill(p, SIGKILL), waitpid(p, nullptr, 0);
    holders_.clear();
  }
}

TEST_F(FtdiBackend, PortStringsNameOnlyFt232Converters) {
  Attach(1, 0x6010, "FT2232X", 0);
  Attach(2, 0x6001, "A50285BI", 1);
  Attach(3, 0x6001, "B7777777");
  struct Case {
    const char* port;
    int opened;  // index in the bus, -1 for refused
    const char* said;
  };
  const Case cases[] = {
      {"s:0x0403:0x6001:B7777777", 2, ""},
      {"i:0x0403:0x6001:1", 2, ""},
      {"i:0x0403:0x6001", 1, ""},
      {"d:001/012", 1, ""},
      {"i:0x0403:0x6010", -1, "netsetup: --port i:0x0403:0x6010 names USB id 0403:6010, not the hub's FT232"},
      {"s:0x0403:0x6001:NOSUCH", -1, "netsetup: --port s:0x0403:0x6001:NOSUCH names no converter on the USB bus"},
      {"d:001/011", -1, "netsetup: --port d:001/011 names no FT232 converter (USB id 0403:6001)"},
      {"/dev/ttyUSB1", -1, "netsetup: --port /dev/ttyUSB1 is not a libftdi device string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    bus.Opened = nullptr;
    UsbUsePort(c.port);
    int handle = -1;
    uint32_t r = UsbOpen(0, &handle);
    if (c.opened >= 0) {
      ASSERT_EQ(r, UsbOk) << Advice();
      EXPECT_EQ(bus.Opened, &bus.Devices[size_t(c.opened)]);
      UsbClose(handle);
    } else {
      EXPECT_NE(r, UsbOk);
      EXPECT_EQ(bus.Opened, nullptr);
      EXPECT_EQ(Advice().rfind(c.said, 0), 0u) << Advice();
    }
  }
}

// A converter pulled out: libusb answers NO_DEVICE, and every call from then
// on says the link is lost. A call that fails while the chip still answers
// is only a failed call.
TEST_F(FtdiBackend, AConverterPulledOutIsALostLinkFromEveryCall) {
  Attach(2, 0x6001, "A50285BI", 0);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  bus.FailingRts = 1;
  EXPECT_EQ(UsbSetRts(handle), 4u);
  bus.Unplugged = true;
  uint32_t status = 0, rx = 0, tx = 0, events = 0, n = 0;
  uint8_t bytes[4] = {0x02, 0x11, 0x14, 0x25};
  const std::function<uint32_t()> calls[] = {
      [&] { return UsbGetModemStatus(handle, &status); },
      [&] { return UsbGetStatus(handle, &rx, &tx, &events); },
      [&] { return UsbRead(handle, bytes, 4, &n); },
      [&] { return UsbWrite(handle, bytes, 4, &n); },
      [&] { return UsbSetRts(handle); },
      [&] { return UsbClrRts(handle); },
      [&] { return UsbPurge(handle, PurgeReceive | PurgeTransmit); },
      [&] { return UsbSetBaudRate(handle, 250000); },
      [&] { return UsbSetDataCharacteristics(handle, 8, 0, 0); },
  };
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), UsbLinkLost) << "call " << i;
  EXPECT_EQ(status & ModemStatusCts, 0u);
  UsbClose(handle);
}

// Ctrl+C, Ctrl+\, systemctl stop and a closed terminal only ask for the end:
// the program goes on to its next end point and ends there, with the close
// made in full, so the chip is released and ftdi_sio bound to it again.
TEST_F(FtdiBackend, AnAskedEndReleasesTheChipForFtdiSio) {
  Attach(2, 0x6001, "A50285BI", 0);
  for (int ending : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      close(told[0]);
      alarm(20);
      bus.CloseNotify = told[1];
      InstallSignalHandlers([] { UsbCloseFromSignal(1); });
      int handle = -1;
      if (UsbOpen(0, &handle) != UsbOk) _exit(3);
      raise(ending);
      ssize_t w = write(told[1], "a", 1);  // the handler returned: the end waits for its point
      (void)w;
      ProcessEndPoint();
      _exit(4);  // the asked end was not carried out
    }
    close(told[1]);
    std::string said;
    char c;
    while (read(told[0], &c, 1) == 1) said += c;
    close(told[0]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(said, "ar") << "a: went on after the signal; r: closed with ftdi_sio bound again";
  }
}

int endTold = -1;

// libusb runs a thread of its own, which may take a signal meant for the
// program: the wait for a key on the main thread must wake for the asked end
// all the same, and the program end there.
TEST_F(FtdiBackend, AnEndAskedOnAnotherThreadWakesTheWaitForAKey) {
  int told[2], input[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(input), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    alarm(20);
    close(told[0]);
    endTold = told[1];
    // Standard input: a pipe that stays open and brings no line.
    dup2(input[0], STDIN_FILENO);
    close(input[1]);
    InstallSignalHandlers([] {
      ssize_t w = write(endTold, "e", 1);
      (void)w;
    });
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread other([ending] {
      pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
      for (;;) pause();
    });
    other.detach();
    ConsoleResetForTest(80);
    ConsoleReadStandardInputForTest();
    uint8_t line[8];
    uint32_t got = 0;
    ConsoleReadLine(line, sizeof line, &got);
    _exit(4);  // the read came back without the end
  }
  close(told[1]);
  close(input[0]);
  // Once the main thread waits in poll, the signal goes to the other thread.
  const std::string wchan = "/proc/" + std::to_string(child) + "/wchan";
  for (int i = 0; i < 2000 && rig::ReadFile(wchan).find("poll") == std::string::npos; ++i) usleep(1000);
  EXPECT_NE(rig::ReadFile(wchan).find("poll"), std::string::npos) << "the read never waited";
  kill(child, SIGTERM);
  char c = 0;
  EXPECT_EQ(read(told[0], &c, 1), 1);
  EXPECT_EQ(c, 'e');
  close(told[0]);
  close(input[1]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

