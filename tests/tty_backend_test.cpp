// The ftdi_sio backend against a pseudo-terminal that stands in for the
// converter, behind a sysfs tree in the kernel's layout: which port index 0
// is, the port --port names, how the port is held (UUCP lock, flock,
// TIOCEXCL) and given back, 250000 baud through termios2, raw 8N1 without
// flow control, the queue count, read, write, purge; a converter pulled out;
// the reason given when no converter can be opened, the latency timer, the
// port list and the wire trace. Permission and busy cases run as an ordinary
// user (nobody, with the dialout group), as the port's users do.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pause.h"
#include "platform/usb_ports.h"
#include "version.h"
#include "platform/linux/usb_sysfs.h"
#include "platform/linux/usb_tty.h"
#include "platform/usbserial.h"
#include "rig/pty.h"
#include "rig/sysfs_tree.h"

namespace {

// A second netsetup starting at the same moment: when the backend asks
// whether this ended PID still runs, the lock is replaced by the lock of a
// live program (PID 1, in the HDB form) before the answer comes.
pid_t replaceLockAtAliveCheck = 0;
std::string lockToReplace;
constexpr const char* LiveLock = "         1\n";

}  // namespace

// The backend's look for a running process, kill(pid, 0), goes through here.
extern "C" int kill(pid_t pid, int signal) noexcept {
  if (signal == 0 && replaceLockAtAliveCheck != 0 && pid == replaceLockAtAliveCheck) {
    replaceLockAtAliveCheck = 0;
    std::string temporary = lockToReplace + ".new";
    rig::SysfsTree::WriteFile(temporary, LiveLock);
    rename(temporary.c_str(), lockToReplace.c_str());
  }
  return int(syscall(SYS_kill, pid, signal));
}

namespace {

// The ioctls of the backend, with two changes a test may ask for: every
// call failing with one errno (a converter whose node vanished answers
// ENXIO), and ftdi_sio's serial flags on a pty, which has none: TIOCGSERIAL
// and TIOCSSERIAL keep them here.
int ioctlsFailWith = 0;
bool serialFlagsKept = false;
int serialFlags = 0;

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list list;
  va_start(list, request);
  void* argument = va_arg(list, void*);
  va_end(list);
  if (ioctlsFailWith != 0) {
    errno = ioctlsFailWith;
    return -1;
  }
  if (serialFlagsKept && (request == TIOCGSERIAL || request == TIOCSSERIAL)) {
    auto* ss = static_cast<serial_struct*>(argument);
    if (request == TIOCGSERIAL) {
      *ss = serial_struct{};
      ss->flags = serialFlags;
    } else {
      serialFlags = ss->flags;
    }
    return 0;
  }
  return int(syscall(SYS_ioctl, fd, request, argument));
}

namespace {

using rig::ReadFile;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

class TtyBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/netsetup-tty-XXXXXX";
    root_ = mkdtemp(templ);
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    tree_ = std::make_unique<rig::SysfsTree>(root_);
    locks_ = root_ + "/lock";
    mkdir(locks_.c_str(), 0755);
    ASSERT_EQ(chmod(locks_.c_str(), 01777), 0);
    slave_ = NewTerminal(&master_);
    UseTree(*tree_);
  }
  // The backend reads this tree from now on (it keeps the pointers).
  void UseTree(const rig::SysfsTree& tree) {
    sys_ = tree.Sys();
    dev_ = tree.Dev();
    UseHostFoldersForTest(sys_.c_str(), dev_.c_str(), locks_.c_str());
  }
  void TearDown() override {
    ioctlsFailWith = 0;
    serialFlagsKept = false;
    UsbUsePort(nullptr);
    for (pid_t p : holders_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    for (int fd : masters_) close(fd);
    std::string cleanup = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
  }
  // A pseudo-terminal whose slave is the port's users' as udev leaves a
  // ttyUSB: root's, group dialout, closed to others.
  std::string NewTerminal(int* master = nullptr) {
    int m = -1;
    std::string path = rig::OpenPty(&m);
    masters_.push_back(m);
    if (master) *master = m;
    const group* dialout = getuid() == 0 ? getgrnam("dialout") : nullptr;
    if (dialout) {
      EXPECT_EQ(chown(path.c_str(), 0, dialout->gr_gid), 0);
      EXPECT_EQ(chmod(path.c_str(), 0660), 0);
    }
    return path;
  }
  // Waits, without a timed sleep, until the descriptor has bytes to read.
  void AwaitInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
  }
  std::string Node(int n) const { return dev_ + "/ttyUSB" + std::to_string(n); }

  // Runs body as nobody, with the dialout group unless outsideDialout, in a
  // child, and returns the text it returned.
  std::string AsPortUser(const std::function<std::string()>& body, bool outsideDialout = false) {
    const group* dialout = getgrnam("dialout");
    EXPECT_NE(dialout, nullptr) << "no dialout group (scripts/setup makes one)";
    if (!dialout) return "";
    gid_t groups[] = {dialout->gr_gid};
    const rig::ChildUser user{Nobody, NoGroup, groups, outsideDialout ? size_t(0) : size_t(1)};
    std::string said;
    int status = rig::RunInChild(&user, body, &said);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
    return said;
  }
  // Another program holding the port, as root: "flock", "exclusive"
  // (TIOCEXCL) or "open" (only open). It holds it until the test ends.
  pid_t HoldPort(const std::string& path, const std::string& how) {
    pid_t child = rig::HoldTty(path, how);
    holders_.push_back(child);
    return child;
  }
  static std::string Advice() { return UsbAdvice() ? UsbAdvice() : ""; }
  // Opens as the program does; the advice, or "opened" and the port number.
  static std::string TryOpen() {
    int handle = -1;
    if (UsbOpen(0, &handle) != UsbOk) return Advice();
    std::string said = "opened ttyUSB" + std::to_string(UsbTtyPortNumber());
    UsbClose(handle);
    return said;
  }
  // Whether an ordinary open of the port succeeds now, as picocom's would,
  // and whether the port is still in exclusive mode.
  static std::string PlainOpen(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    int exclusive = 0;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    return exclusive ? "opened exclusive" : "opened";
  }

  std::string root_, locks_, slave_, sys_, dev_;
  std::unique_ptr<rig::SysfsTree> tree_;
  int master_ = -1;
  std::vector<int> masters_;
  std::vector<pid_t> holders_;
};

// Index 0 is the lowest-numbered port of an FT232; other FTDI chips on the
// same driver (an FT2232's interfaces) are never taken.
TEST_F(TtyBackend, IndexZeroIsTheLowestNumberedFt232Port) {
  tree_->AddPort(rig::Ft2232("1-1"), 0, 0, NewTerminal());
  tree_->AddPort(rig::Ft2232("1-1"), 1, 1, NewTerminal());
  tree_->AddPort(rig::Ft232("1-4", "B"), 0, 10, NewTerminal());
  tree_->AddPort(rig::Ft232("1-3", "A"), 0, 2, slave_);
  tree_->AddPort(rig::Ft232("1-5", "C"), 0, 7, NewTerminal());
  EXPECT_EQ(TryOpen(), "opened ttyUSB2");
}

// Without --port the converter is the FT232 in the first USB socket (bus,
// then each port on the way, as numbers), whatever ttyUSB number the order
// of plugging in gave it: the libftdi build takes the same one.
TEST_F(TtyBackend, IndexZeroIsTheFt232InTheFirstUsbSocket) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> ports;  // USB name, ttyUSB number
    const char* opened;
  };
  const Case cases[] = {
      {"plugged in last, lower socket", {{"1-4", 0}, {"1-2", 5}}, "opened ttyUSB5"},
      {"ports compared as numbers", {{"1-10", 0}, {"1-9", 1}}, "opened ttyUSB1"},
      {"behind a hub", {{"1-2.3", 0}, {"1-2.1", 1}, {"1-3", 2}}, "opened ttyUSB1"},
      {"a hub's port before those behind it", {{"1-2.1", 0}, {"1-2", 1}}, "opened ttyUSB1"},
      {"the bus first", {{"2-1", 0}, {"1-7", 3}}, "opened ttyUSB3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::SysfsTree tree(root_ + "/" + std::to_string(&c - cases));
    for (const auto& [usb, n] : c.ports) tree.AddPort(rig::Ft232(usb, "S" + usb), 0, n, NewTerminal());
    UseTree(tree);
    EXPECT_EQ(TryOpen(), c.opened);
  }
}

// When no FT232 port is listed, the message says where the converter went:
// not on the bus at all, only other FTDI chips, or on the bus but held by
// another driver (brltty claims 0403:6001 through usbfs; a libftdi program
// that did not give it back leaves it bound to none).
TEST_F(TtyBackend, NoFt232PortSaysWhereTheConverterIs) {
  struct Case {
    const char* what;
    std::function<void(rig::SysfsTree&)> attach;
    std::vector<std::string> said;
  };
  std::string other = NewTerminal();
  const Case cases[] = {
      {"nothing attached", [](rig::SysfsTree&) {},
       {"netsetup: no FTDI converter found: the ftdi_sio driver lists no port.", "lsusb shows 0403:6001"}},
      {"only an FT2232", [&](rig::SysfsTree& t) { t.AddPort(rig::Ft2232("1-1"), 0, 0, other); },
       {"netsetup: no FT232 converter found: ftdi_sio lists only other FTDI chips", "(USB id 0403:6001)"}},
      {"brltty holds it", [](rig::SysfsTree& t) { t.AddHeldChip(rig::Ft232("1-2", "A"), "usbfs"); },
       {"netsetup: the FT232 converter (USB device 1-2) is on the bus, but a program holds it through usbfs, so "
        "ftdi_sio made no ttyUSB.",
        "brltty", "sudo systemctl stop brltty-udev.service brltty.service", "replug the converter"}},
      // A libftdi run ended by kill -9 leaves it so: no word of brltty, the bind command instead.
      {"bound to no driver", [](rig::SysfsTree& t) { t.AddHeldChip(rig::Ft232("1-2", "A"), ""); },
       {"(USB device 1-2) is on the bus, but no driver is bound to it, so ftdi_sio made no ttyUSB: a program "
        "that used it through libusb (netsetup's libftdi build, say) took it from ftdi_sio and ended without "
        "giving it back.",
        "(echo 1-2:1.0 > /sys/bus/usb/drivers/ftdi_sio/bind) or replug the converter."}},
      {"ftdi_sio not loaded",
       [](rig::SysfsTree& t) {
         t.AddHeldChip(rig::Ft232("1-2", "A"), "");
         rmdir((t.Sys() + "/bus/usb/drivers/ftdi_sio").c_str());
       },
       {"(USB device 1-2) is on the bus, but the ftdi_sio driver is not loaded", "sudo modprobe ftdi_sio"}},
      {"another kernel driver", [](rig::SysfsTree& t) { t.AddHeldChip(rig::Ft232("1-2", "A"), "usbserial_generic"); },
       {"(USB device 1-2) is driven by usbserial_generic, not by ftdi_sio", "modprobe -r usbserial_generic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = root_ + "/" + std::to_string(&c - cases);
    rig::SysfsTree tree(folder);
    c.attach(tree);
    UseTree(tree);
    std::string said = TryOpen();
    EXPECT_EQ(UsbTtyPortNumber(), -1);
    for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    if (std::string(c.what) != "brltty holds it") {
      EXPECT_EQ(said.find("brltty"), std::string::npos) << said;
    }
  }
}

// Each way another program holds the port refuses the start as busy, for an
// ordinary user and for root (who opens past TIOCEXCL), and the refused start
// leaves the port as it found it: openable by anyone, unless the holder
// itself asked for it alone. A lock file and picocom's flock name their
// holder and are seen before the port is opened (an open raises the modem
// lines under the holder); an exclusive mode shows only at the open.
TEST_F(TtyBackend, AHeldPortIsBusyAndARefusedStartLeavesItOpenable) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to hold the port as another program and to become nobody";
  struct Case {
    const char* how;
    const char* said;
    bool namesHolder;  // "<program> (PID <n>)", told before any open of the port
    const char* afterForNobody;  // what picocom's open meets afterwards
    const char* afterForRoot;
  };
  const Case cases[] = {
      {"flock", " is busy: another program holds it: tty_backend_tes (PID ", true, "opened", "opened"},
      {"exclusive", " is busy: another program holds it", false, "Device or resource busy", "opened exclusive"},
      {"lock", " is busy: sleep (PID ", true, "opened", "opened"},
  };
  for (bool root : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.how) + (root ? " as root" : " as nobody"));
      std::string tty = NewTerminal();
      rig::SysfsTree tree(root_ + "/" + c.how + (root ? "-root" : ""));
      tree.AddPort(rig::Ft232("1-2", "A"), 0, 0, tty);
      UseTree(tree);
      pid_t holder = 0;
      if (std::string(c.how) == "lock") {
        holder = rig::HoldUucpLock(locks_ + "/LCK..ttyUSB0");
        holders_.push_back(holder);
      } else {
        holder = HoldPort(tty, c.how);
      }
      int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(opens, 0);
      ASSERT_GE(inotify_add_watch(opens, tty.c_str(), IN_OPEN), 0);
      auto attempt = [&] {
        std::string advice = TryOpen();
        char events[4096];
        bool opened = read(opens, events, sizeof events) > 0;
        return advice + "|" + (opened ? "opened" : "not opened") + "|" + PlainOpen(Node(0));
      };
      std::string said = root ? attempt() : AsPortUser(attempt);
      close(opens);
      std::string advice = said.substr(0, said.find('|'));
      EXPECT_EQ(advice.find("netsetup: " + Node(0) + c.said), 0u) << advice;
      if (c.namesHolder) {
        EXPECT_NE(advice.find(" (PID " + std::to_string(holder) + ")"), std::string::npos) << advice;
      }
      std::string rest = said.substr(said.find('|') + 1);
      if (c.namesHolder) {
        EXPECT_EQ(rest.substr(0, rest.find('|')), "not opened");
      }
      EXPECT_EQ(rest.substr(rest.find('|') + 1), root ? c.afterForRoot : c.afterForNobody);
      // The holder's lock is left alone.
      if (std::string(c.how) == "lock") {
        EXPECT_NE(ReadFile(locks_ + "/LCK..ttyUSB0").find(std::to_string(holder)), std::string::npos);
        unlink((locks_ + "/LCK..ttyUSB0").c_str());
      }
      for (pid_t p : holders_) kill(p, SIGKILL), waitpid(p, nullptr, 0);
      holders_.clear();
    }
  }
}

// While netsetup holds the port: its own UUCP lock (HDB form: ten columns of
// PID and a newline), which a second start respects, and an exclusive mode
// that the close clears again. A stale lock of a program that has ended is
// no hold and is replaced.
TEST_F(TtyBackend, HoldsThePortWithALockAndGivesItBackAtTheClose) {
  tree_->AddPort(rig::Ft232("1-2", "A"), 0, 0, slave_);
  const std::string lock = locks_ + "/LCK..ttyUSB0";
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  char stale[16];
  std::snprintf(stale, sizeof stale, "%10d\n", int(ended));
  rig::SysfsTree::WriteFile(lock, stale);

  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  char own[16];
  std::snprintf(own, sizeof own, "%10d\n", int(getpid()));
  EXPECT_EQ(ReadFile(lock), own);
  int exclusive = 0;
  ASSERT_EQ(ioctl(handle, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // A second start in this process, as a second netsetup would: busy.
  int second = -1;
  EXPECT_NE(UsbOpen(0, &second), UsbOk);
  EXPECT_NE(Advice().find("is busy"), std::string::npos) << Advice();
  EXPECT_EQ(ReadFile(lock), own) << "the refused start took the lock away";
  UsbClose(handle);
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << "the lock outlived the close";
  int fd = open(slave_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the port stayed exclusive after the close";
  close(fd);
}

// Lock files as other programs leave them. A live PID holds the port however
// it is written: the HDB form, a short ASCII one ("  1\n" is four bytes, as
// a binary int is), a binary int; a lock this user cannot read holds it too,
// and the line names the file so that a crashed user's lock can be removed.
// A lock of an ended program is replaced.
TEST_F(TtyBackend, ALockFileHoldsThePortWhileItsProgramRuns) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to leave a lock that nobody may read";
  tree_->AddPort(rig::Ft232("1-2", "A"), 0, 0, slave_);
  const std::string lock = locks_ + "/LCK..ttyUSB0";
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  auto binary = [](int pid) { return std::string(reinterpret_cast<const char*>(&pid), sizeof pid); };
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    const char* said;  // "" for opened, the lock replaced by ours
  };
  const Case cases[] = {
      {"HDB form", LiveLock, 0644, " is busy: "},
      {"short ASCII", "  1\n", 0644, " is busy: "},
      {"binary", binary(1), 0644, " is busy: "},
      {"unreadable", LiveLock, 0600, " is busy: its lock file "},
      {"ended, HDB form", std::to_string(ended) + "\n", 0644, ""},
      {"ended, binary", binary(int(ended)), 0644, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::SysfsTree::WriteFile(lock, c.text);
    ASSERT_EQ(chmod(lock.c_str(), c.mode), 0);
    // The lock folder is sticky, as /run/lock is: a stale lock is removed by
    // a user of its own owner's. The unreadable one stays root's.
    if (c.mode != 0600) {
      ASSERT_EQ(chown(lock.c_str(), Nobody, NoGroup), 0);
    }
    std::string said = AsPortUser([] { return TryOpen(); });
    if (*c.said) {
      EXPECT_EQ(said.find("netsetup: " + Node(0) + c.said), 0u) << said;
      if (c.mode == 0600) {
        EXPECT_NE(said.find(lock + " cannot be read (Permission denied)"), std::string::npos) << said;
      } else {
        EXPECT_NE(said.find(" (PID 1) holds it (its lock file " + lock + ")"), std::string::npos) << said;
      }
      EXPECT_EQ(ReadFile(lock), c.text) << "the lock was touched";
    } else {
      EXPECT_EQ(said, "opened ttyUSB0");
      EXPECT_NE(access(lock.c_str(), F_OK), 0) << "our lock outlived the close";
    }
    unlink(lock.c_str());
  }
}

// The lock this program writes: readable by every user under any umask, so
// the next program can tell it is live; at the close, removed only while it
// still names this process. A stale lock is removed only while it still
// names the ended program: a second start that replaced it meanwhile keeps
// its lock, and this start is refused.
TEST_F(TtyBackend, OwnLockIsReadableAndOnlyOursIsRemoved) {
  tree_->AddPort(rig::Ft232("1-2", "A"), 0, 0, slave_);
  const std::string lock = locks_ + "/LCK..ttyUSB0";
  mode_t umaskBefore = umask(077);
  int handle = -1;
  uint32_t opened = UsbOpen(0, &handle);
  umask(umaskBefore);
  ASSERT_EQ(opened, UsbOk) << Advice();
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Another program's lock in its place (ours was taken away meanwhile).
  rig::SysfsTree::WriteFile(lock, LiveLock);
  UsbClose(handle);
  EXPECT_EQ(ReadFile(lock), LiveLock) << "the close removed another program's lock";
  unlink(lock.c_str());

  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  rig::SysfsTree::WriteFile(lock, std::to_string(ended) + "\n");
  lockToReplace = lock;
  replaceLockAtAliveCheck = ended;
  std::string said = TryOpen();
  replaceLockAtAliveCheck = 0;
  EXPECT_EQ(said.find("netsetup: " + Node(0) + " is busy: "), 0u) << said;
  EXPECT_NE(said.find("(PID 1)"), std::string::npos) << said;
  EXPECT_EQ(ReadFile(lock), LiveLock) << "the second start's lock was removed";
}

// A pseudo-terminal whose master is closed is a converter pulled out: every
// call then says the link is lost, never "CTS low" or "queue empty", and a
// live pty, which has no modem lines, is only a failed call.
TEST_F(TtyBackend, AConverterPulledOutIsALostLinkFromEveryCall) {
  tree_->AddPort(rig::Ft232("1-2", "A"), 0, 0, slave_);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  uint32_t status = 0;
  EXPECT_NE(UsbGetModemStatus(handle, &status), UsbLinkLost);
  close(master_);
  masters_.erase(std::find(masters_.begin(), masters_.end(), master_));
  master_ = -1;
  uint32_t rx = 0, tx = 0, events = 0, n = 0;
  uint8_t bytes[4] = {0x02, 0x11, 0x14, 0x25};
  struct Call {
    const char* name;
    std::function<uint32_t()> call;
  };
  const Call calls[] = {
      {"modem status", [&] { return UsbGetModemStatus(handle, &status); }},
      {"status", [&] { return UsbGetStatus(handle, &rx, &tx, &events); }},
      {"read", [&] { return UsbRead(handle, bytes, 4, &n); }},
      {"write", [&] { return UsbWrite(handle, bytes, 4, &n); }},
      {"set RTS", [&] { return UsbSetRts(handle); }},
      {"clear RTS", [&] { return UsbClrRts(handle); }},
      {"purge", [&] { return UsbPurge(handle, PurgeReceive | PurgeTransmit); }},
      {"baud rate", [&] { return UsbSetBaudRate(handle, 250000); }},
      {"line settings", [&] { return UsbSetDataCharacteristics(handle, 8, 0, 0); }},
  };
  for (int round = 0; round < 2; ++round)
    for (const Call& c : calls) EXPECT_EQ(c.call(), UsbLinkLost) << c.name << ", round " << round;
  EXPECT_EQ(status & ModemStatusCts, 0u);
  EXPECT_EQ(rx, 0u);
  UsbClose(handle);
}

// Each errno a converter that is gone answers with is a lost link, from the
// calls made through ioctl; another failure is only a failed call.
TEST_F(TtyBackend, EachErrnoOfAConverterGoneIsALostLink) {
  tree_->AddPort(rig::Ft232("1-2", "A"), 0, 0, slave_);
  int handle = -1;
  ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
  uint32_t status = 0, rx = 0, tx = 0, events = 0;
  const std::function<uint32_t()> calls[] = {
      [&] { return UsbGetModemStatus(handle, &status); },
      [&] { return UsbGetStatus(handle, &rx, &tx, &events); },
      [&] { return UsbSetRts(handle); },
      [&] { return UsbPurge(handle, PurgeReceive); },
      [&] { return UsbSetBaudRate(handle, 250000); },
      [&] { return UsbWaitSent(handle); },
  };
  for (int error : {EIO, ENODEV, ENXIO, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    ioctlsFailWith = error;
    for (size_t i = 0; i < std::size(calls); ++i)
      EXPECT_EQ(calls[i]() == UsbLinkLost, error != EINVAL) << "call " << i;
    ioctlsFailWith = 0;
  }
  UsbClose(handle);
}

// The driver's low-latency mode is the port's after the program has gone
// (ftdi_sio holds the timer at 1 ms with it until a replug): the close gives
// back the mode and the timer as the open found them.
TEST_F(TtyBackend, TheCloseGivesTheLatencyBackAsItWasFound) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to write the timer as the backend may";
  const rig::Chip chip = rig::Ft232("1-1", "A50285BI");
  tree_->AddPort(chip, 0, 0, slave_);
  const std::string timer = tree_->LatencyTimer(chip, 0);
  struct Case {
    const char* what;
    bool lowLatencyBefore;
    const char* timerBefore;
  };
  const Case cases[] = {
      {"neither set", false, "16\n"},
      {"the udev rule's timer", false, "1\n"},
      {"low latency already set", true, "16\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serialFlagsKept = true;
    serialFlags = c.lowLatencyBefore ? ASYNC_LOW_LATENCY : 0;
    rig::SysfsTree::WriteFile(timer, c.timerBefore);
    int handle = -1;
    ASSERT_EQ(UsbOpen(0, &handle), UsbOk) << Advice();
    ASSERT_EQ(UsbSetLatencyTimer(handle, 1), UsbOk) << Advice();
    EXPECT_NE(serialFlags & ASYNC_LOW_LATENCY, 0) << "low latency asked for";
    UsbClose(handle);
    EXPECT_EQ((serialFlags & ASYNC_LOW_LATENCY) != 0, c.lowLatencyBefore);
    EXPECT_EQ(std::atoi(ReadFile(timer).c_str()), std::atoi(c.timerBefore));
  }
}

// --port takes any name that leads to one of the driver's FT232 ports: the
// by-id link (through ../../ttyUSBn), the node, the tty the node stands for.
TEST_F(TtyBackend, PortOptionOpensTheConverterAnyOfItsNamesLeadsTo) {
  tree_->AddPort(rig::Ft232("1-1", "FT0001"), 0, 1, NewTerminal());
  tree_->AddPort(rig::Ft232("1-5", "A50285BI"), 0, 5, slave_, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                 "pci-0000:00:14.0-usb-0:5:1.0-port0");
  const std::string names[] = {tree_->Dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                               tree_->Dev() + "/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0", Node(5),
                               slave_};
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

TEST_F(TtyBackend, PortOptionThatIsNoFt232SaysWhatItIs) {
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
  tree_->AddPort(rig::Ft2232("1-3"), 1, 3, NewTerminal());
  std::string plainFile = root_ + "/notes.txt";
  rig::SysfsTree::WriteFile(plainFile, "x");
  struct Case {
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {tree_->Dev() + "/ttyUSB9", " does not exist; netsetup --list-ports shows the converters attached."},
      {NewTerminal(), " is not an FT232 converter on the ftdi_sio driver"},
      {plainFile, " is not an FT232 converter on the ftdi_sio driver"},
      {tree_->Dev(), " is not an FT232 converter on the ftdi_sio driver"},
      {Node(3),
       " is another FTDI chip, Dual RS232-HS (USB id 0403:6010), not the hub's FT232 converter (0403:6001); netsetup --list-ports "
       "shows the converters attached."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbUsePort(c.name.c_str());
    int handle = -1;
    EXPECT_NE(UsbOpen(0, &handle), UsbOk);
    EXPECT_EQ(Advice().rfind("netsetup: --port " + c.name + c.reason, 0), 0u) << Advice();
  }
}

// A user outside the port's group is told which group to join.
TEST_F(TtyBackend, PermissionDeniedNamesThePortsGroup) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to become a user who may not open the pseudo-terminal";
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
  ASSERT_EQ(chown(slave_.c_str(), 0, 0), 0);
  const group* dialout = getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  ASSERT_EQ(chown(slave_.c_str(), 0, dialout->gr_gid), 0);
  // nobody outside dialout: the same user without the group.
  EXPECT_EQ(AsPortUser(TryOpen, true), "netsetup: permission denied on " + Node(0) +
                      ": join its group dialout (sudo usermod -aG dialout $USER, then log in again; id -nG "
                      "shows your groups) or install netsetup's udev rule.");
  // In the group, the same user opens it.
  EXPECT_EQ(AsPortUser(TryOpen), "opened ttyUSB0");
}

// The timer as sysfs shows it after the open decides: a timer that already
// reads 1 (the udev rule set it) is no warning even where this user may not
// write the file; a writable file is set; otherwise the line says what it is.
// (A pty takes no ASYNC_LOW_LATENCY; the rig tries the driver that does.)
TEST_F(TtyBackend, LatencyTimerWarnsOnlyWhenItDoesNotRead1) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to try the timer as an ordinary user";
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
  const std::string timer = tree_->LatencyTimer(rig::Ft232("1-1", "A50285BI"), 0);
  struct Case {
    const char* before;
    bool asUser;
    const char* after;
    const char* said;
  };
  const Case cases[] = {
      {"1\n", true, "1\n", "set"},
      {"16\n", false, "16", "set"},  // set for the run, given back at the close
      {"16\n", true, "16\n", "netsetup: the converter's latency timer is 16 ms, not 1 ms; replies may arrive in "
                             "pieces. Install netsetup's udev rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + (c.asUser ? " as nobody" : " as root"));
    rig::SysfsTree::WriteFile(timer, c.before);
    ASSERT_EQ(chmod(timer.c_str(), 0644), 0);
    auto attempt = [] {
      int handle = -1;
      if (UsbOpen(0, &handle) != UsbOk) return Advice();
      std::string said = UsbSetLatencyTimer(handle, 1) == UsbOk ? "set" : Advice();
      UsbClose(handle);
      return said;
    };
    std::string said = c.asUser ? AsPortUser(attempt) : attempt();
    EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    EXPECT_EQ(ReadFile(timer), c.after);
  }
}

// The count, the list on standard output, and what came on standard error
// behind "error: " where anything did.
std::string ListedPorts() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int found = UsbListPorts();
  std::fflush(stdout);
  std::fflush(stderr);
  std::string listed = testing::internal::GetCapturedStdout();
  std::string said = testing::internal::GetCapturedStderr();
  return std::to_string(found) + "\n" + listed + (said.empty() ? "" : "error: " + said);
}

// Every FTDI port, in the order of the USB sockets the default is chosen
// by, the others said to be unused; by-id and by-path names (two cloned
// chips share a serial number and so one by-id name).
TEST_F(TtyBackend, ListPortsShowsEveryFtdiPortAndWhichIsTheDefault) {
  tree_->AddPort(rig::Ft232("1-3", "A50285BI"), 0, 3, slave_, "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                 "pci-0000:00:14.0-usb-0:3:1.0-port0");
  // A serial number is the device's own text: no control reaches the terminal.
  tree_->AddPort(rig::Ft232("1-1", "FT\x1b]0;owned\x07"), 0, 1, NewTerminal());
  tree_->AddPort(rig::Ft2232("1-4"), 0, 0, NewTerminal());
  const std::string dev = tree_->Dev();
  EXPECT_EQ(ListedPorts(),
            "2\n" + dev + "/ttyUSB1 (default)\n"
                "  usb:    0403:6001 FT232R USB UART\n"
                "  by-id:  none (udev made no /dev/serial/by-id name)\n"
                "  by-path: none (udev made no /dev/serial/by-path name)\n"
                "  serial: FT?]0;owned?\n"
                "  access: this user may open it\n" +
                dev + "/ttyUSB3\n"
                "  usb:    0403:6001 FT232R USB UART\n"
                "  by-id:  " + dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                "  by-path: " + dev + "/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0\n"
                "  serial: A50285BI\n"
                "  access: this user may open it\n" +
                dev + "/ttyUSB0 (not an FT232: netsetup does not use it)\n"
                "  usb:    0403:6010 Dual RS232-HS\n"
                "  by-id:  none (udev made no /dev/serial/by-id name)\n"
                "  by-path: none (udev made no /dev/serial/by-path name)\n"
                "  serial: FT2232X\n"
                "  access: this user may open it\n");
}

// Why no converter is listed is the program's own line on standard error:
// standard output holds converters only (netsetup --list-ports | wc -l
// counts lines of the list).
TEST_F(TtyBackend, ListPortsWithNoFt232SaysWhyOnStandardError) {
  EXPECT_EQ(ListedPorts(),
            "0\nerror: netsetup: no FT232 converter found: the ftdi_sio driver lists no port. Is the converter "
            "plugged in (lsusb shows 0403:6001)?\n");
  tree_->AddHeldChip(rig::Ft232("1-2", "A"), "usbfs");
  EXPECT_EQ(ListedPorts().rfind("0\nerror: netsetup: the FT232 converter (USB device 1-2) is on the bus, but a "
                                "program holds it through usbfs",
                                0),
            0u);
  rig::SysfsTree other(root_ + "/other");
  other.AddPort(rig::Ft2232("1-1"), 0, 0, NewTerminal());
  UseTree(other);
  std::string listed = ListedPorts();
  const std::string why =
      "\nerror: netsetup: no FT232 converter (USB id 0403:6001) among them: these are other FTDI chips.\n";
  EXPECT_TRUE(listed.ends_with(why)) << listed;
  EXPECT_EQ(listed.find("error: "), listed.size() - why.size() + 1) << "on standard output: " << listed;
}

// The trace of the real link: the virtual hub's lines (stamp "%llu.%06llu ",
// then the event, hex pairs as " %02x"), appended, and handed to the file at
// each settle delay and at the close.
TEST_F(TtyBackend, TraceAppendsTheLinkEventsInTheVirtualHubsFormat) {
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
  std::string trace = root_ + "/wire.log";
  rig::SysfsTree::WriteFile(trace, "earlier run\n");
  const char* reason = nullptr;
  EXPECT_FALSE(UsbTraceTo(tree_->Dev().c_str(), &reason));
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
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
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
  tree_->AddPort(rig::Ft232("1-1", "A50285BI"), 0, 0, slave_);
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
