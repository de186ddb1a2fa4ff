// Pseudo-terminals standing in for a converter's ttyUSB, and other programs
// holding such a tty, for the tests of both hardware backends and the rig.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "rig/sysfs_tree.h"

// <asm/termbits.h>, which the tests include for termios2, clashes with
// <termios.h>; these come from <stdlib.h>.
extern "C" int posix_openpt(int);
extern "C" int grantpt(int);
extern "C" int unlockpt(int);
extern "C" char* ptsname(int);

namespace rig {

// A new pseudo-terminal: its master in *master (-1 when none could be
// opened, which fails the test), the path of its slave as the result.
inline std::string OpenPty(int* master) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  *master = m;
  EXPECT_GE(m, 0);
  if (m < 0) return "";
  grantpt(m);
  unlockpt(m);
  const char* slave = ptsname(m);
  return slave ? slave : "";
}

// Another program holding the tty at path: "flock", "exclusive" (TIOCEXCL)
// or "open" (only open). Returns once the child holds it; the child holds it
// until it is killed.
inline pid_t HoldTty(const std::string& path, const std::string& how) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    bool held = fd >= 0;
    if (how == "flock") held = held && flock(fd, LOCK_EX) == 0;
    if (how == "exclusive") held = held && ioctl(fd, TIOCEXCL) == 0;
    char c = held ? 'y' : 'n';
    ssize_t w = write(ready[1], &c, 1);
    (void)w;
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y') << how;
  return child;
}

// A live program ("sleep") that the UUCP lock file at lockPath names, in the
// HDB form; returns once the program runs under that name. The caller kills
// it.
inline pid_t HoldUucpLock(const std::string& lockPath) {
  pid_t holder = fork();
  if (holder == 0) execlp("sleep", "sleep", "600", nullptr), _exit(127);
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", int(holder));
  SysfsTree::WriteFile(lockPath, text);
  const std::string comm = "/proc/" + std::to_string(holder) + "/comm";
  for (int i = 0; i < 1000 && ReadFile(comm) != "sleep\n"; ++i) usleep(1000);
  return holder;
}

// The user a child takes before it runs a test's body.
struct ChildUser {
  uid_t Uid;
  gid_t Gid;
  const gid_t* Groups;
  size_t GroupCount;
};
// Runs body in a child, as user (or as this process's user when null), and
// gives back what body returned; the child's wait status, exit 3 when it
// could not become the user.
inline int RunInChild(const ChildUser* user, const std::function<std::string()>& body, std::string* said) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (user && (setgroups(user->GroupCount, user->Groups) != 0 || setgid(user->Gid) != 0 || setuid(user->Uid) != 0))
      _exit(3);
    std::string text = body();
    ssize_t w = write(fds[1], text.data(), text.size());
    (void)w;
    _exit(0);
  }
  close(fds[1]);
  said->clear();
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said->append(buf, size_t(n));
  close(fds[0]);
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace rig
