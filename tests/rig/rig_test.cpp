// The real netsetup, its tty backend unchanged, against the virtual hub on a
// pseudo-terminal: a private mount namespace lays a sysfs tree in the
// kernel's layout over /sys and a /dev of its own (a devpts instance, the
// ttyUSB names, /dev/serial) over /dev; a preloaded library supplies the
// modem lines a pty lacks, fed by the hub server; the program runs as nobody
// with the dialout group, as the port's users do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <asm/termbits.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rig/hub_server.h"
#include "rig/modem_lines.h"
#include "rig/pty.h"
#include "rig/sysfs_tree.h"

namespace {

constexpr int Nobody = 65534;
constexpr int NoGroup = 65534;
// A session of the long settle delay ends in a few seconds; a program still
// running after this is hung.
constexpr int ProgramSeconds = 60;

// In a forked child: becomes the command, found on PATH; status 127 when it
// cannot.
[[noreturn]] void Exec(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

using rig::ReadFile;

// Why the rig cannot run here, or "" once this process has a mount
// namespace of its own.
std::string EnterNamespace() {
  static std::string reason = [] () -> std::string {
    if (geteuid() != 0) return "needs root, for a mount namespace of its own";
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace here: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    if (!getgrnam("dialout")) return "no dialout group (scripts/setup makes one)";
    return "";
  }();
  return reason;
}

// Mounts, and notes the target in made so that the test can take it away.
bool Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
           const char* data, std::vector<std::string>* made) {
  if (mount(source.c_str(), target.c_str(), type, flags, data) == 0) {
    made->push_back(target);
    return true;
  }
  ADD_FAILURE() << "mount " << source << " on " << target << ": " << std::strerror(errno);
  return false;
}

// The stage folders this run made under /tmp.
std::vector<std::string> stagesMade;

// A run of the rig leaves nothing under /tmp: none of the stage folders it
// made, not even an empty one, is there afterwards.
class NothingLeftInTmp : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& folder : stagesMade)
      EXPECT_NE(access(folder.c_str(), F_OK), 0) << "left behind: " << folder;
  }
};
const auto* const nothingLeftInTmp = ::testing::AddGlobalTestEnvironment(new NothingLeftInTmp);

struct Ran {
  int Status = -1;  // exit status, -1 when killed or hung
  std::string Output;
};

class Rig : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = EnterNamespace();
    if (!reason.empty()) GTEST_SKIP() << reason;
    char templ[] = "/tmp/netsetup-rig-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    stage_ = templ;
    stagesMade.push_back(stage_);
    ASSERT_TRUE(Mount("netsetup-rig", stage_, "tmpfs", 0, "mode=0755", &mounts_));
    for (const char* folder : {"dev", "sys", "lock", "work", "demo"}) mkdir((stage_ + "/" + folder).c_str(), 0755);
    chmod((stage_ + "/lock").c_str(), 01777);
    chmod((stage_ + "/work").c_str(), 0777);
    ASSERT_TRUE(Mount(stage_ + "/dev", "/dev", nullptr, MS_BIND, nullptr, &mounts_));
    mkdir("/dev/pts", 0755);
    ASSERT_TRUE(Mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620", &mounts_));
    ASSERT_EQ(symlink("pts/ptmx", "/dev/ptmx"), 0);
    struct Node {
      const char* path;
      unsigned major, minor;
    };
    for (const Node& n : {Node{"/dev/null", 1, 3}, Node{"/dev/zero", 1, 5}, Node{"/dev/random", 1, 8},
                          Node{"/dev/urandom", 1, 9}, Node{"/dev/tty", 5, 0}}) {
      ASSERT_EQ(mknod(n.path, S_IFCHR | 0666, makedev(n.major, n.minor)), 0) << n.path;
      chmod(n.path, 0666);
    }
    ASSERT_TRUE(Mount(stage_ + "/sys", "/sys", nullptr, MS_BIND, nullptr, &mounts_));
    ASSERT_TRUE(Mount(stage_ + "/lock", "/run/lock", nullptr, MS_BIND, nullptr, &mounts_));
    tree_ = std::make_unique<rig::SysfsTree>(stage_);

    std::string linesPath = stage_ + "/lines";
    int fd = open(linesPath.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);  // the program runs as nobody
    ASSERT_EQ(ftruncate(fd, sizeof(rig::ModemLines)), 0);
    void* p = mmap(nullptr, sizeof(rig::ModemLines), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    lines_ = new (p) rig::ModemLines();
    setenv(rig::LinesVariable, linesPath.c_str(), 1);

    slave_ = NewTerminal(&master_);
  }
  // Everything the test made goes: its programs, its mounts in the reverse
  // order, and the stage folder under /tmp.
  void TearDown() override {
    for (pid_t p : children_) {
      kill(-p, SIGKILL);
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (lines_) munmap(lines_, sizeof(rig::ModemLines));
    for (auto m = mounts_.rbegin(); m != mounts_.rend(); ++m)
      EXPECT_EQ(umount2(m->c_str(), MNT_DETACH), 0) << *m << ": " << std::strerror(errno);
    if (!stage_.empty()) {
      EXPECT_EQ(rmdir(stage_.c_str()), 0) << stage_ << ": " << std::strerror(errno);
    }
  }

  // A pseudo-terminal of the rig's devpts, its slave as udev leaves a
  // ttyUSB: root's, group dialout, mode 0660.
  std::string NewTerminal(int* master = nullptr) {
    int m = -1;
    std::string path = rig::OpenPty(&m);
    if (master) *master = m;
    EXPECT_EQ(chown(path.c_str(), 0, getgrnam("dialout")->gr_gid), 0);
    EXPECT_EQ(chmod(path.c_str(), 0660), 0);
    return path;
  }
  // The hub's converter as ttyUSB<n>: the pty the hub server serves.
  void AttachHubConverter(const rig::Chip& chip, int n) {
    tree_->AddPort(chip, 0, n, slave_, "usb-FTDI_FT232R_USB_UART_" + chip.Serial + "-if00-port0",
                   "pci-0000:00:14.0-usb-0:" + chip.UsbName.substr(2) + ":1.0-port0");
    struct stat st {};
    ASSERT_EQ(stat(slave_.c_str(), &st), 0);
    lines_->Tty = st.st_rdev;
    timer_ = tree_->LatencyTimer(chip, n);
  }
  void StartHub(unsigned unplugAfterFrames = 0) {
    rig::HubServerSetup setup;
    setup.Master = master_;
    setup.Lines = lines_;
    setup.Trace = stage_ + "/work/virtualhub.log";
    setup.LatencyTimer = timer_;
    setup.UnplugAfterFrames = unplugAfterFrames;
    pid_t child = fork();
    if (child == 0) rig::ServeHub(setup);
    children_.push_back(child);
    // The server's copy of the master is the one that counts from now on.
    close(master_);
    master_ = -1;
  }
  // Another program's process, kept until the test ends.
  pid_t Start(const std::vector<std::string>& command) {
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);  // flock(1) holds the lock in a child of its own
      Exec(command);
    }
    children_.push_back(child);
    return child;
  }

  // Runs a built program in folder with keys on standard input (closed
  // after them unless keepInput), as nobody with dialout unless asRoot. With
  // a signal, the program gets it once the hub's trace shows sentAfter (in
// what the trace gained since the start).
  Ran RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& keys,
                 const std::string& folder, bool asRoot = false, bool keepInput = false, int signal = 0,
                 const std::string& sentAfter = "") {
    std::string output = stage_ + "/output";
    const size_t traceBefore = ReadFile(folder + "/virtualhub.log").size();
    int input[2];
    EXPECT_EQ(pipe(input), 0);
    pid_t child = fork();
    if (child == 0) {
      close(input[1]);
      dup2(input[0], 0);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      // The port's timer file, writable as the kernel writes it.
      if (!timer_.empty()) {
        int fd = open(timer_.c_str(), O_RDWR);
        if (fd >= 0) dup2(fd, LatencyDescriptor);
        lines_->LatencyFd = fd >= 0 ? LatencyDescriptor : -1;
      }
      setenv("LD_PRELOAD", NETSETUP_RIG_PRELOAD, 1);
      std::string asan = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "");
      setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
      std::string path = std::string(NETSETUP_BUILD_DIR) + "/" + program;
      std::string groups = std::to_string(getgrnam("dialout")->gr_gid);
      std::vector<std::string> command;
      if (!asRoot)
        command = {"setpriv", "--reuid=" + std::to_string(Nobody), "--regid=" + std::to_string(NoGroup),
                   "--groups=" + groups, "--"};
      command.push_back(path);
      command.insert(command.end(), args.begin(), args.end());
      Exec(command);
    }
    close(input[0]);
    EXPECT_EQ(write(input[1], keys.data(), keys.size()), ssize_t(keys.size()));
    if (!keepInput) close(input[1]);
    Ran run;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < ProgramSeconds * 100 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) {
      if (signal && ReadFile(folder + "/virtualhub.log").find(sentAfter, traceBefore) != std::string::npos) {
        kill(child, signal);
        signal = 0;
      }
      usleep(10000);
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
      run.Status = WEXITSTATUS(status);
    }
    if (keepInput) close(input[1]);
    run.Output = ReadFile(output);
    return run;
  }
  // What a plain open of the port meets now, as an ordinary user.
  std::string PlainOpenAsUser(const std::string& path) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
      gid_t groups[] = {getgrnam("dialout")->gr_gid};
      if (setgroups(1, groups) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0) _exit(3);
      int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const char* said = fd >= 0 ? "opened" : std::strerror(errno);
      ssize_t w = write(fds[1], said, std::strlen(said));
      (void)w;
      _exit(0);
    }
    close(fds[1]);
    char buf[128] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return n > 0 ? std::string(buf, size_t(n)) : "";
  }

  std::string Work() const { return stage_ + "/work"; }
  std::string Demo() const { return stage_ + "/demo"; }

  static constexpr int LatencyDescriptor = 100;
  std::string stage_, slave_, timer_;
  std::unique_ptr<rig::SysfsTree> tree_;
  rig::ModemLines* lines_ = nullptr;
  int master_ = -1;
  std::vector<pid_t> children_;
  std::vector<std::string> mounts_;
};

// The frames of a trace, one "tx ..." or "rx ..." each, with the clock's
// eight bytes (ReadClock's answer, SetClock's data frame) blanked: both
// hubs and both programs read the PC's clock at their own moment.
std::vector<std::string> Frames(const std::string& trace) {
  std::vector<std::string> frames;
  std::istringstream in(trace);
  bool clockData = false;
  for (std::string line; std::getline(in, line);) {
    std::string event = line.substr(line.find(' ') + 1);
    if (event.rfind("tx ", 0) != 0 && event.rfind("rx ", 0) != 0) continue;
    if (event.rfind("rx 09 01 ", 0) == 0) event = "rx 09 01 <clock>";
    if (clockData && event.rfind("tx 08 ", 0) == 0) event = "tx 08 <clock>";
    clockData = event == "tx 02 11 13 24";
    frames.push_back(event);
  }
  return frames;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A session through every kind of exchange: three devices added and named,
// one renamed, a scenario made, the clock set; then a second start and a
// renewed list. The same keys on netsetup-demo give the
// frames the tty backend must carry, byte for byte and in order.
TEST_F(Rig, AWholeSessionThroughTheTtyBackendCarriesTheDemosFrames) {
  AttachHubConverter(rig::Ft232("1-2", "A50285BI"), 0);
  StartHub();
  const std::string session =
      "2\n1\ny\nLamp\n2\n1\ny\nSocket\n2\n1\ny\nBoiler\n"  // three devices added
      "4\n1\n2\nLamp2\n0\n0\n"                             // the first renamed
      "5\n1\nMorning\n1\n2\n1\n2\n0\n"                     // a scenario: Boiler, socket 1 off
      "6\n0\n";                                             // the clock set, the end
  const std::string again = "1\n0\n";
  Ran first = RunProgram("netsetup", {}, session, Work());
  EXPECT_EQ(first.Status, 0) << first.Output;
  Ran second = RunProgram("netsetup", {}, again, Work());
  EXPECT_EQ(second.Status, 0) << second.Output;
  ASSERT_EQ(RunProgram("netsetup-demo", {}, session, Demo(), true).Status, 0);
  ASSERT_EQ(RunProgram("netsetup-demo", {}, again, Demo(), true).Status, 0);

  std::vector<std::string> wanted = Frames(ReadFile(Demo() + "/virtualhub.log"));
  std::vector<std::string> carried = Frames(ReadFile(Work() + "/virtualhub.log"));
  EXPECT_EQ(Joined(carried), Joined(wanted));
  // The session did reach each kind of exchange.
  std::string all = Joined(wanted);
  for (const char* frame : {"tx 3b 3a 88 11 11 16 01 11 4c 61 6d 70", "tx 39 38 01 11 11 19 4c 61 6d 70 32",
                            "tx 02 11 20 31", "tx 02 11 13 24", "tx 02 11 17 28"})
    EXPECT_NE(all.find(frame), std::string::npos) << frame;
  // The line as the hub needs it, set through termios2, and CTS read from
  // the modem-status word before every frame.
  EXPECT_EQ(lines_->Baud, 250000u);
  EXPECT_EQ(lines_->Cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS), tcflag_t(CS8));
  EXPECT_EQ(lines_->Purged & 3u, 3u);
  EXPECT_GE(lines_->ModemQueries, carried.size() / 2);
  EXPECT_EQ(first.Output.find("latency"), std::string::npos) << first.Output;
}

// The timer as a dialout user meets it: set by the udev rule (reads 1), by
// ASYNC_LOW_LATENCY where the driver takes it, by the sysfs write where the
// file is writable (root); a warning only when it still does not read 1,
// also when the driver took ASYNC_LOW_LATENCY.
TEST_F(Rig, LatencyTimerWarningOnlyWhenTheTimerDoesNotRead1) {
  rig::Chip chip = rig::Ft232("1-2", "A50285BI");
  AttachHubConverter(chip, 0);
  StartHub();
  struct Case {
    const char* before;
    bool lowLatencyTaken;
    bool timerKept;  // the driver took the flag, yet the timer reads as before
    bool asRoot;
    const char* after;
    bool warned;
  };
  const Case cases[] = {
      // After the run the port's latency is as it was found: the driver's
      // low-latency mode off again, a timer written as root written back.
      {"1\n", false, false, false, "1\n", false},
      {"16\n", true, false, false, "16\n", false},
      {"16\n", false, false, false, "16\n", true},
      {"16\n", false, false, true, "16", false},
      // The flag alone proves nothing: the timer's read-back decides.
      {"16\n", true, true, false, "16\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + (c.lowLatencyTaken ? " low latency taken" : " no low latency") +
                 (c.timerKept ? ", timer kept" : "") + (c.asRoot ? " as root" : " as nobody"));
    rig::SysfsTree::WriteFile(timer_, c.before);
    chmod(timer_.c_str(), 0644);
    lines_->LowLatencyTaken = c.lowLatencyTaken;
    lines_->LowLatencyKeepsTimer = c.timerKept;
    lines_->LowLatency = 0;
    lines_->TimerBeforeLowLatency = -1;
    Ran run = RunProgram("netsetup", {}, "0\n", Work(), c.asRoot);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(ReadFile(timer_), c.after);
    EXPECT_EQ(lines_->LowLatency, 0) << "the low-latency mode outlived the run";
    bool warned = run.Output.find("latency timer") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << run.Output;
    if (c.warned) {
      EXPECT_NE(run.Output.find("netsetup: the converter's latency timer is 16 ms, not 1 ms"), std::string::npos);
    }
  }
}

// Another program holds the hub's converter: picocom's flock (here flock(1)),
// an exclusive open, minicom's UUCP lock. netsetup says who, where it can
// (the flock's holder from /proc/locks, the lock file's from its PID),
// ends with status 0, and leaves the port as it found it.
TEST_F(Rig, AHeldConverterIsBusyAndTheRefusedStartLeavesItOpenable) {
  AttachHubConverter(rig::Ft232("1-2", "A50285BI"), 0);
  StartHub();
  struct Case {
    const char* how;
    const char* said;
    const char* openAfter;
  };
  const Case cases[] = {
      {"flock", "netsetup: /dev/ttyUSB0 is busy: another program holds it: flock (PID ", "opened"},
      {"exclusive", "netsetup: /dev/ttyUSB0 is busy: another program holds it", "Device or resource busy"},
      {"lock", "netsetup: /dev/ttyUSB0 is busy: sleep (PID ", "opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    pid_t holder = 0;
    std::string how = c.how;
    if (how == "flock") {
      holder = Start({"flock", "/dev/ttyUSB0", "sleep", "600"});
    } else if (how == "exclusive") {
      holder = fork();
      if (holder == 0) {
        int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY);
        ioctl(fd, TIOCEXCL);
        for (;;) pause();
      }
      children_.push_back(holder);
    } else {
      holder = Start({"sleep", "600"});
      char text[16];
      std::snprintf(text, sizeof text, "%10d\n", int(holder));
      rig::SysfsTree::WriteFile("/run/lock/LCK..ttyUSB0", text);
    }
    // The holder has the port before netsetup starts.
    for (int i = 0; i < 500 && PlainOpenAsUser("/dev/ttyUSB0") == "opened" && how == "exclusive"; ++i) usleep(2000);
    for (int i = 0; i < 500 && ReadFile("/proc/" + std::to_string(holder) + "/comm").empty(); ++i) usleep(2000);
    if (how == "flock") usleep(200000);
    Ran run = RunProgram("netsetup", {}, "0\n", Work());
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Output.find("USBSerialConverter not found "), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find(c.said), std::string::npos) << run.Output;
    EXPECT_EQ(PlainOpenAsUser("/dev/ttyUSB0"), c.openAfter);
    kill(-holder, SIGKILL);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    unlink("/run/lock/LCK..ttyUSB0");
    // A ttyUSB forgets its exclusive mode when its last holder closes it; a
    // pty, whose master stays open, keeps it until told.
    int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    ioctl(fd, TIOCNXCL);
    close(fd);
  }
  // With the holders gone the same start opens the converter and takes its
  // own lock for the while it runs.
  Ran run = RunProgram("netsetup", {}, "0\n", Work());
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output.find("netsetup:"), std::string::npos) << run.Output;
  EXPECT_NE(access("/run/lock/LCK..ttyUSB0", F_OK), 0) << "the lock outlived the program";
}

// Ctrl+C, Ctrl+\, systemctl stop and a closed terminal while the program
// waits at the main menu (its input a pipe that stays open): it ends with
// status 0 and gives the port back whole: its lock removed, the exclusive
// mode cleared, the port openable by the next program.
TEST_F(Rig, ASignalAtTheMainMenuEndsTheProgramAndGivesThePortBack) {
  AttachHubConverter(rig::Ft232("1-2", "A50285BI"), 0);
  StartHub();
  for (int ending : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(ending));
    // GetRoster is the last frame of the start-up.
    Ran run = RunProgram("netsetup", {}, "", Work(), false, true, ending, " tx 02 11 14 25");
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(access("/run/lock/LCK..ttyUSB0", F_OK), 0) << "the lock outlived the program";
    EXPECT_EQ(PlainOpenAsUser("/dev/ttyUSB0"), "opened");
    int fd = open("/dev/ttyUSB0", O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = -1;
    ioctl(fd, TIOCGEXCL, &exclusive);
    close(fd);
    EXPECT_EQ(exclusive, 0) << "the port stayed exclusive";
  }
}

// brltty's udev rules claim 0403:6001 through usbfs: no ttyUSB at all.
TEST_F(Rig, AConverterHeldThroughUsbfsIsSaidToBeHeldNotMissing) {
  tree_->AddHeldChip(rig::Ft232("1-2", "A50285BI"), "usbfs");
  Ran run = RunProgram("netsetup", {}, "0\n", Work());
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Output.find("netsetup: the FT232 converter (USB device 1-2) is on the bus, but a program holds it "
                            "through usbfs"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Output.find("is it plugged in"), std::string::npos);
  Ran list = RunProgram("netsetup", {"--list-ports"}, "", Work());
  EXPECT_NE(list.Output.find("brltty"), std::string::npos) << list.Output;
}

// A libftdi run ended by kill -9 leaves the chip bound to no driver: the
// tty build says so, with the bind command, and sends nobody to brltty.
TEST_F(Rig, AChipLeftWithoutADriverIsToldHowToBindItAgain) {
  tree_->AddHeldChip(rig::Ft232("1-2", "A50285BI"), "");
  Ran run = RunProgram("netsetup", {}, "0\n", Work());
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Output.find("netsetup: the FT232 converter (USB device 1-2) is on the bus, but no driver is bound "
                            "to it"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("echo 1-2:1.0 > /sys/bus/usb/drivers/ftdi_sio/bind"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("brltty"), std::string::npos) << run.Output;
}

// An FT2232's two interfaces come first in ttyUSB order and a second FT232
// after the hub's: the default is the first FT232, --port to the FT2232 is
// refused, --port to the second FT232 opens that one, and --list-ports shows
// all four with their by-id and by-path names.
TEST_F(Rig, TheDefaultIsTheFirstFt232AndOtherFtdiChipsAreRefused) {
  tree_->AddPort(rig::Ft2232("1-1"), 0, 0, NewTerminal());
  tree_->AddPort(rig::Ft2232("1-1"), 1, 1, NewTerminal());
  AttachHubConverter(rig::Ft232("1-2", "A50285BI"), 2);
  std::string other = NewTerminal();
  tree_->AddPort(rig::Ft232("1-3", "B7777777"), 0, 3, other, "usb-FTDI_FT232R_USB_UART_B7777777-if00-port0");
  StartHub();
  Ran run = RunProgram("netsetup", {}, "1\n0\n", Work());
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Output.find("netsetup:"), std::string::npos) << run.Output;
  EXPECT_NE(ReadFile(Work() + "/virtualhub.log").find(" tx 02 11 14 25"), std::string::npos);

  Ran refused = RunProgram("netsetup", {"--port", "/dev/ttyUSB1"}, "0\n", Work());
  EXPECT_NE(refused.Output.find("netsetup: --port /dev/ttyUSB1 is another FTDI chip, Dual RS232-HS (USB id "
                                "0403:6010), not the hub's FT232 converter (0403:6001)"),
            std::string::npos)
      << refused.Output;

  // The second FT232 has no hub behind it: opened, and nothing answers.
  Ran second = RunProgram("netsetup", {"--port", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7777777-if00-port0"},
                          "0\n", Work());
  EXPECT_EQ(second.Status, 0);
  EXPECT_EQ(second.Output.find("USBSerialConverter not found"), std::string::npos) << second.Output;

  Ran list = RunProgram("netsetup", {"--list-ports"}, "", Work());
  for (const char* line :
       {"/dev/ttyUSB0 (not an FT232: netsetup does not use it)\n", "/dev/ttyUSB1 (not an FT232: netsetup does not use it)\n",
        "/dev/ttyUSB2 (default)\n", "  by-path: /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n",
        "/dev/ttyUSB3\n", "  by-id:  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_B7777777-if00-port0\n"})
    EXPECT_NE(list.Output.find(line), std::string::npos) << line << list.Output;
}

// The converter pulled out at the main menu (the pty hung up): the next
// exchange meets a lost link: the tty answers EIO from then on, and the
// program ends at once with status 0 and says so, instead of waiting for a
// CTS that is gone.
TEST_F(Rig, AConverterPulledOutEndsTheProgram) {
  AttachHubConverter(rig::Ft232("1-2", "A50285BI"), 0);
  // Start-up sends two frames (ReadClock, GetRoster); the second one's reply
  // never comes.
  StartHub(2);
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  Ran run = RunProgram("netsetup", {}, "1\n", Work(), false, true);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_LT(end.tv_sec - start.tv_sec, 5);
  // The first call to meet the hang-up may be the queue count on the pty
  // itself or a modem-line query the preload answers: either is a lost link.
  EXPECT_NE(run.Output.find("netsetup: the converter was disconnected"), std::string::npos) << run.Output;
}

}  // namespace
