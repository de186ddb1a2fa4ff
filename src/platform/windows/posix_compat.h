// The few POSIX calls the virtual hub and the test fixtures make, for the
// Windows build, where mingw-w64 lacks them or gives them other meanings
// (rename does not replace an existing file there). Force-included into the
// hub simulator and the tests only; netsetup's own code never needs it.
#pragma once

#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // localtime_r, gmtime_r
#endif

#ifdef __cplusplus
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

// Handles are not inherited unless asked for, and there are no terminals to
// adopt or FIFOs to hang on. Every open that says O_CLOEXEC is binary, as
// all files are on Linux: no CR before each LF, no Ctrl+Z taken as the end.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_BINARY
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
// Folders cannot be opened as files on Windows; the callers skip the folder sync.
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif

int netsetup_posix_rename(const char* from, const char* to);  // replaces an existing file
// The MoveFileExA flags of the last rename, for the tests: the rename must
// reach the disk before it returns, as the callers' folder sync has it on Linux.
unsigned long netsetup_posix_rename_flags_for_test();
int netsetup_posix_system(const char* command);               // "rm -rf 'folder'" done in place
char* mkdtemp(char* pattern);
int setenv(const char* name, const char* value, int overwrite);
int fsync(int fd);
inline int mkdir(const char* path, int) { return _mkdir(path); }
int flock(int fd, int operation);
#ifndef LOCK_EX
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#endif

namespace std {
using ::netsetup_posix_rename;
using ::netsetup_posix_system;
}  // namespace std
#define rename netsetup_posix_rename
#define system netsetup_posix_system
#endif
