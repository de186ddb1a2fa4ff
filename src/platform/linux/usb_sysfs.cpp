// sysfs and /dev look-ups shared by the ftdi_sio and libftdi backends, for
// choosing a converter and listing those attached. Read only: the listing
// opens no port, so it never toggles a converter's modem lines; only the look
// for another program's hold opens a tty, just before its chip is taken.
#include "platform/linux/usb_sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

HostFolders hostFolders;

void UseHostFoldersForTest(const char* sys, const char* devices, const char* locks) {
  const HostFolders real;
  hostFolders.Sys = sys ? sys : real.Sys;
  hostFolders.Dev = devices ? devices : real.Dev;
  hostFolders.Locks[0] = locks ? locks : real.Locks[0];
  hostFolders.Locks[1] = locks ? nullptr : real.Locks[1];
}

void CopyPrintable(const char* text, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  for (; text[n] && n + 1 < size; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    out[n] = c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  out[n] = '\0';
}

bool ReadAttribute(const char* path, char* out, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char raw[256];
  ssize_t r = read(fd, raw, sizeof raw - 1);
  close(fd);
  if (r <= 0) return false;
  raw[r] = '\0';
  raw[std::strcspn(raw, "\n")] = '\0';
  if (raw[0] == '\0') return false;
  CopyPrintable(raw, out, size);
  return true;
}

bool ReadDeviceNumber(const char* path, dev_t* device) {
  char text[32];
  if (!ReadAttribute(path, text, sizeof text)) return false;
  char* end = nullptr;
  unsigned long major = std::strtoul(text, &end, 10);
  if (end == text || *end != ':') return false;
  char* minorText = end + 1;
  unsigned long minor = std::strtoul(minorText, &end, 10);
  if (end == minorText || *end != '\0') return false;
  *device = makedev(major, minor);
  return true;
}

bool FindSerialName(const char* kind, dev_t device, char* out, size_t size) {
  char folder[300];
  std::snprintf(folder, sizeof folder, "%s/serial/%s", hostFolders.Dev, kind);
  DIR* dir = opendir(folder);
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char path[600];
    std::snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device) continue;
    CopyPrintable(path, out, size);
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

const char* JoinAdvice(std::initializer_list<const char*> parts) {
  static char text[640];
  size_t n = 0;
  for (const char* part : parts) {
    CopyPrintable(part, text + n, sizeof text - n);
    n += std::strlen(text + n);
  }
  return text;
}

pid_t UucpLockHolder(const char* path, bool* exists) {
  *exists = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  *exists = true;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n == ssize_t(sizeof(int)) && (text[0] < ' ' || text[sizeof(int) - 1] < ' ')) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return pid_t(binary);
  }
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 && pid < (1L << 22) ? pid_t(pid) : 0;
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

void ProcessName(pid_t pid, char* out, size_t size) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
  if (!ReadAttribute(path, out, size)) CopyPrintable("a program", out, size);
}

bool TtyHeldByAnother(const char* node, const char* kernelName, pid_t* lockHolder) {
  *lockHolder = 0;
  for (const char* folder : hostFolders.Locks) {
    if (!folder) continue;
    char path[320];
    std::snprintf(path, sizeof path, "%s/LCK..%s", folder, kernelName);
    bool exists = false;
    pid_t pid = UucpLockHolder(path, &exists);
    if (exists && pid != getpid() && ProcessAlive(pid)) {
      *lockHolder = pid;
      return true;
    }
  }
  int fd = open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A user outside the tty's group cannot tell; EBUSY is another program's
  // exclusive mode.
  if (fd < 0) return errno == EBUSY;
  int exclusive = 0;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 || (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive);
  close(fd);
  return held;
}
