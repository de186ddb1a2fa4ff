// sysfs and /dev look-ups shared by the ftdi_sio and libftdi backends, for
// choosing a converter and listing those attached, and the looks for another
// program's hold on a port (UUCP lock files, /proc/locks). Read only: nothing
// here opens a port, so nothing here toggles a converter's modem lines.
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

namespace {

// The bytes of the HDB form: blanks before the digits, the newline after.
bool IsAsciiLockByte(char c) { return c == ' ' || c == '\n' || (c >= '0' && c <= '9'); }

}  // namespace

pid_t UucpLockHolder(const char* path, bool* exists, int* unreadable) {
  *exists = false;
  if (unreadable) *unreadable = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A lock that is there but cannot be read (another user's under umask
    // 077, a link) may well be a live one: it holds the port.
    if (errno == ENOENT) return 0;
    *exists = true;
    if (unreadable) *unreadable = errno;
    return 0;
  }
  *exists = true;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  int error = errno;
  close(fd);
  if (n < 0) {
    if (unreadable) *unreadable = error;
    return 0;
  }
  // A binary PID is a little-endian int below 2^22: its top byte is NUL,
  // which the ASCII form ("105\n" is four bytes too) never holds.
  bool ascii = true;
  for (ssize_t i = 0; i < n; ++i) ascii = ascii && IsAsciiLockByte(text[i]);
  if (n == ssize_t(sizeof(int)) && !ascii) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary > 0 ? pid_t(binary) : 0;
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

bool FileLockHolder(const char* path, pid_t* holder) {
  *holder = 0;
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  int fd = open(hostFolders.ProcLocks, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // hidden (ProcSubset=pid): nothing can be told
  const pid_t self = getpid();
  bool held = false;
  char buffer[4096];
  size_t length = 0;
  for (;;) {
    ssize_t r = read(fd, buffer + length, sizeof buffer - 1 - length);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    length += size_t(r);
    buffer[length] = '\0';
    char* line = buffer;
    for (char* newline; (newline = std::strchr(line, '\n')) != nullptr; line = newline + 1) {
      *newline = '\0';
      // "7: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF"; a waiter's line
      // has "->" after the number and holds nothing.
      char type[16], mode[16], access[16], where[64];
      long pid = 0;
      unsigned devMajor = 0, devMinor = 0;
      unsigned long inode = 0;
      const char* afterId = std::strchr(line, ':');
      if (!afterId || std::strstr(line, "->")) continue;
      if (std::sscanf(afterId + 1, "%15s %15s %15s %ld %63s", type, mode, access, &pid, where) != 5) continue;
      if (std::sscanf(where, "%x:%x:%lu", &devMajor, &devMinor, &inode) != 3) continue;
      if (makedev(devMajor, devMinor) != st.st_dev || inode != st.st_ino) continue;
      if (pid == self) continue;
      held = true;
      *holder = pid > 0 ? pid_t(pid) : 0;
      break;
    }
    if (held) break;
    // What is left of a line waits for the rest of it; a line longer than
    // the buffer is none of the kernel's.
    length = std::strlen(line);
    if (length >= sizeof buffer - 1) length = 0;
    std::memmove(buffer, line, length);
  }
  close(fd);
  return held;
}

bool TtyHeldByAnother(const char* node, const char* kernelName, pid_t* holder, char* unreadableLock,
                      size_t unreadableLockSize) {
  *holder = 0;
  if (unreadableLock && unreadableLockSize > 0) unreadableLock[0] = '\0';
  for (const char* folder : hostFolders.Locks) {
    if (!folder) continue;
    char path[320];
    std::snprintf(path, sizeof path, "%s/LCK..%s", folder, kernelName);
    bool exists = false;
    int unreadable = 0;
    pid_t pid = UucpLockHolder(path, &exists, &unreadable);
    if (exists && unreadable) {
      if (unreadableLock) CopyPrintable(path, unreadableLock, unreadableLockSize);
      return true;
    }
    if (exists && pid != getpid() && ProcessAlive(pid)) {
      *holder = pid;
      return true;
    }
  }
  // No open of the tty: that would raise its modem lines under the program
  // that holds it, and a user outside its group could not tell anyway.
  return FileLockHolder(node, holder);
}

bool ParseUsbSocket(const char* name, UsbSocket* socket) {
  socket->Count = 0;
  const char* c = name;
  char expected = '-';  // after the bus; '.' between the ports behind it
  while (socket->Count < int(sizeof socket->Parts / sizeof socket->Parts[0])) {
    if (*c < '0' || *c > '9') return false;
    long value = 0;
    while (*c >= '0' && *c <= '9' && value < 100000) value = value * 10 + (*c++ - '0');
    socket->Parts[socket->Count++] = int(value);
    if (*c == '\0' || *c == ':') return socket->Count >= 2;
    if (*c != expected) return false;
    expected = '.';
    ++c;
  }
  return false;
}

UsbSocket UnknownUsbSocket() {
  UsbSocket socket {};
  socket.Parts[0] = 1 << 30;
  socket.Count = 1;
  return socket;
}

bool UsbSocketBefore(const UsbSocket& a, const UsbSocket& b) {
  for (int i = 0; i < a.Count && i < b.Count; ++i)
    if (a.Parts[i] != b.Parts[i]) return a.Parts[i] < b.Parts[i];
  return a.Count < b.Count;
}
