// netsetup-vm-port: what the virtual-machine tests do to a serial port
// besides netsetup: hold it the ways other programs do (flock, TIOCEXCL, a
// UUCP lock, a plain open by a modem prober), time the modem-status ioctl,
// read the low-latency flag, and see how fast the converter takes a long
// write.
#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Arguments select one of three modes by their exact count and name, and the mode's return value
// becomes the exit status: 0 when done, 1 when a system call fails, 2 for wrong usage. A holding
// run and its caller work in step: the caller waits for READY_FILE, does its test, then sends
// SIGTERM or SIGINT, on which Hold gives the port back. The other two modes open the port, query
// it, print one line and end.
constexpr const char* LockFolder = "/run/lock";

int Usage() {
  std::fputs(
      "Usage: netsetup-vm-port hold flock|excl|uucp|open TTY READY_FILE\n"
      "       netsetup-vm-port tiocmget TTY COUNT\n"
      "       netsetup-vm-port lowlatency TTY\n"
      "       netsetup-vm-port outq TTY COUNT MS\n",
      stderr);
  return 2;
}

int OpenPort(const char* tty) {
  // O_NONBLOCK lets the open return without waiting for carrier; O_NOCTTY keeps the port from
  // becoming the controlling terminal.
  int fd = open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) std::fprintf(stderr, "netsetup-vm-port: %s: %s\n", tty, std::strerror(errno));
  return fd;
}

uint64_t Microseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

// Holds the port until a signal ends the process; READY_FILE is written
// once it holds it.
int Hold(const std::string& how, const char* tty, const char* ready) {
  std::string lock;
  int fd = -1;
  if (how == "uucp") {
    const char* base = std::strrchr(tty, '/');
    // /dev/ttyUSB0 gives /run/lock/LCK..ttyUSB0; a name without a slash is used whole. The port
    // itself is not opened in this mode, so fd stays -1.
    lock = std::string(LockFolder) + "/LCK.." + (base ? base + 1 : tty);
    // O_EXCL makes an existing lock file fail the open, so another program's lock is never
    // overwritten.
    int l = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (l < 0) {
      std::fprintf(stderr, "netsetup-vm-port: %s: %s\n", lock.c_str(), std::strerror(errno));
      return 1;
    }
    // The HDB form: ten columns of ASCII and a newline.
    dprintf(l, "%10d\n", int(getpid()));
    close(l);
  } else {
    fd = OpenPort(tty);
    if (fd < 0) return 1;
    // LOCK_NB fails at once if another process has the lock, instead of waiting for it.
    if (how == "flock" && flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
    if (how == "excl" && ioctl(fd, TIOCEXCL) != 0) return 1;
    if (how != "flock" && how != "excl" && how != "open") return Usage();
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // Blocked before READY_FILE appears: a signal sent the moment the caller sees the file stays
  // pending for sigwait, where its default action would end the process and leave the UUCP lock
  // file behind.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  if (FILE* f = std::fopen(ready, "w")) {
    std::fprintf(f, "%d\n", int(getpid()));
    std::fclose(f);
  }
  int sig = 0;
  sigwait(&set, &sig);
  if (!lock.empty()) unlink(lock.c_str());
  if (fd >= 0) close(fd);
  return 0;
}

int TimeTiocmget(const char* tty, long count) {
  int fd = OpenPort(tty);
  if (fd < 0) return 1;
  uint64_t start = Microseconds();
  for (long i = 0; i < count; ++i) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) {
      std::fprintf(stderr, "netsetup-vm-port: TIOCMGET: %s\n", std::strerror(errno));
      return 1;
    }
  }
  uint64_t took = Microseconds() - start;
  // main lets only a count above 0 through, so the division is defined. It rounds down: 1000 calls
  // in 2500 us print 2 us each.
  std::printf("TIOCMGET %ld calls in %llu us: %llu us each\n", count, (unsigned long long)took,
              (unsigned long long)(took / uint64_t(count)));
  close(fd);
  return 0;
}

int LowLatency(const char* tty) {
  int fd = OpenPort(tty);
  if (fd < 0) return 1;
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) {
    std::fprintf(stderr, "netsetup-vm-port: TIOCGSERIAL: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("%s\n", (s.flags & ASYNC_LOW_LATENCY) ? "low latency" : "normal latency");
  close(fd);
  return 0;
}

// COUNT zero bytes written at 9600 baud; what the driver still holds MS
// milliseconds later (TIOCOUTQ), and when the drain behind them returns.
int OutputQueue(const char* tty, long count, long ms) {
  int fd = OpenPort(tty);
  if (fd < 0) return 1;
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(fd, TCSANOW, &t) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    std::fprintf(stderr, "netsetup-vm-port: %s: %s\n", tty, std::strerror(errno));
    return 1;
  }
  std::string zeros(size_t(count), '\0');
  uint64_t start = Microseconds();
  if (write(fd, zeros.data(), zeros.size()) != ssize_t(zeros.size())) {
    std::fprintf(stderr, "netsetup-vm-port: write: %s\n", std::strerror(errno));
    return 1;
  }
  uint64_t written = Microseconds();
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
  int queued = -1;
  ioctl(fd, TIOCOUTQ, &queued);
  tcdrain(fd);
  uint64_t drained = Microseconds();
  std::printf("outq %d of %ld after %ld ms; write returned after %llu ms, the drain after %llu ms\n", queued, count, ms,
              (unsigned long long)((written - start) / 1000), (unsigned long long)((drained - start) / 1000));
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "tiocmget") == 0) {
    long n = std::strtol(argv[3], nullptr, 10);
    return n > 0 ? TimeTiocmget(argv[2], n) : Usage();
  }
  if (argc == 3 && std::strcmp(argv[1], "lowlatency") == 0) return LowLatency(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "outq") == 0) {
    long n = std::strtol(argv[3], nullptr, 10), ms = std::strtol(argv[4], nullptr, 10);
    return n > 0 && n <= 65536 && ms >= 0 && ms <= 10000 ? OutputQueue(argv[2], n, ms) : Usage();
  }
  return Usage();
}
