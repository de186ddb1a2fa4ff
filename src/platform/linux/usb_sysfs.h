// What sysfs and /dev tell about an attached converter, for both hardware
// backends: where those folders are, a device number read from sysfs, the
// /dev/serial names of a tty, the FT232's USB id, and a short attribute made
// safe to print.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>

// Where the kernel's and udev's files are: /sys, /dev, and the UUCP lock
// folders minicom, cu and lockdev look in (on most systems the second is a
// link to the first; a null entry is skipped).
struct HostFolders {
  const char* Sys = "/sys";
  const char* Dev = "/dev";
  const char* Locks[2] = {"/run/lock", "/var/lock"};
  // The kernel's table of file locks (flock, POSIX and open-file locks), with
  // each holder's PID and the device and inode of the file it locks.
  const char* ProcLocks = "/proc/locks";
};
extern HostFolders hostFolders;
// For tests, folders standing in for them: sys holds bus/usb-serial and
// bus/usb as /sys does; locks takes the place of both lock folders. Null
// keeps the real one.
void UseHostFoldersForTest(const char* sys, const char* devices, const char* locks);

// The converters netsetup drives: the FT232 family (FT232R, FT232AM/BM), one
// USB id for all of them. Other FTDI chips (FT2232, FT4232, FT232H, FT-X) sit
// on the same drivers but are not the hub's converter.
inline constexpr const char* Ft232VendorText = "0403";
inline constexpr const char* Ft232ProductText = "6001";

// The USB socket a device is plugged into, as sysfs names it ("1-2.3": bus
// 1, port 2 of the root hub, port 3 of the hub there). Both backends take,
// without --port, the FT232 in the first socket in this order: the same
// converter whatever order they were plugged in or the kernel listed them.
struct UsbSocket {
  int Parts[8];  // the bus, then each port on the way
  int Count;
};
// Reads "B-P.P..." up to a ':' (an interface name) or the end; false when
// name is no USB device name.
bool ParseUsbSocket(const char* name, UsbSocket* socket);
// A socket that sorts after every real one.
UsbSocket UnknownUsbSocket();
// Part by part; one that agrees so far but is shorter comes first.
bool UsbSocketBefore(const UsbSocket& a, const UsbSocket& b);

// First line of a sysfs attribute, with every byte outside printable ASCII
// shown as '?': device strings must not reach the terminal as controls.
bool ReadAttribute(const char* path, char* out, size_t size);
// A "major:minor" attribute (a tty's dev file) as a device number.
bool ReadDeviceNumber(const char* path, dev_t* device);
// The name under /dev/serial/<kind> (kind "by-id" or "by-path") that leads
// to this device number, as a full path; false when udev made none.
bool FindSerialName(const char* kind, dev_t device, char* out, size_t size);
// Copies text for a message, controls shown as '?'.
void CopyPrintable(const char* text, char* out, size_t size);
// Joins the parts of a line for UsbAdvice into the backends' one advice
// buffer, each part's controls shown as '?'; the joined line.
const char* JoinAdvice(std::initializer_list<const char*> parts);

// The PID a UUCP lock file (LCK..ttyUSBn) names: ten columns of ASCII and a
// newline (the HDB form minicom, cu and lockdev write; a short one such as
// "105\n" too) or a binary int (old programs); 0 when it names none.
// *exists tells whether the file is there: a lock that is there but cannot be
// opened or read counts as there, and *unreadable (when given) gets the errno.
pid_t UucpLockHolder(const char* path, bool* exists, int* unreadable = nullptr);
// True while the process runs (also one of another user's).
bool ProcessAlive(pid_t pid);
// The process's command name for a message, "a program" when unknown.
void ProcessName(pid_t pid, char* out, size_t size);
// Whether another process holds a lock (flock, POSIX or open-file) on the
// file at path, told from /proc/locks by the file's device and inode, without
// opening it; *holder gets its PID, 0 where the table gives none. False also
// where /proc/locks cannot be read.
bool FileLockHolder(const char* path, pid_t* holder);
// Whether another program holds the tty at node, as far as can be told
// without opening it: a UUCP lock for kernelName in one of the lock folders
// that is live or cannot be read, or a lock on the node in /proc/locks
// (*holder gets the PID where known; unreadableLock, when given, the path of
// a lock file that cannot be read, else ""). An exclusive mode (TIOCEXCL) and
// a plain open cannot be seen without opening the tty, which would raise its
// modem lines under that program: they are not seen.
bool TtyHeldByAnother(const char* node, const char* kernelName, pid_t* holder, char* unreadableLock = nullptr,
                      size_t unreadableLockSize = 0);
