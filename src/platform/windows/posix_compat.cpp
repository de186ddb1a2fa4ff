// The POSIX calls of posix_compat.h on the Windows API, for the virtual hub
// and the test fixtures of the Windows build.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/windows/posix_compat.h"

#undef rename
#undef system

namespace {

// Files the C library opens (fopen, streams) are binary too, as on Linux.
const int binaryFiles = (_fmode = _O_BINARY);

// Deletes a folder and everything in it.
bool RemoveTree(const std::string& path) {
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      // Both names come back from the search; following them would recurse into this folder again
      // or climb into its parent.
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // Closed before the removal below, since an open search keeps the folder in use.
    FindClose(find);
  }
  // Failed deletions inside are not examined one by one: a folder that still holds something
  // cannot be removed, so they show here.
  return RemoveDirectoryA(path.c_str()) != 0;
}

}  // namespace

namespace {
DWORD renameFlags = 0;
}  // namespace

unsigned long netsetup_posix_rename_flags_for_test() { return renameFlags; }

int netsetup_posix_rename(const char* from, const char* to) {
  renameFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExA(from, to, renameFlags)) return 0;
  // The one errno for a failed move, whatever GetLastError says.
  errno = EACCES;
  return -1;
}

int netsetup_posix_system(const char* command) {
  const char prefix[] = "rm -rf '";
  size_t length = std::strlen(command);
  // sizeof counts the terminating zero, here standing in for the closing quote: "rm -rf 'a'" has
  // 10 characters against 9, which leaves a path of 1.
  if (length > sizeof prefix && std::strncmp(command, prefix, sizeof prefix - 1) == 0 && command[length - 1] == '\'') {
    std::string path(command + sizeof prefix - 1, length - sizeof prefix);
    return RemoveTree(path) ? 0 : 1;
  }
  return std::system(command);
}

char* mkdtemp(char* pattern) {
  size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The counter changes the value on each attempt, even within one tick.
    unsigned value = (GetCurrentProcessId() * 7919u) ^ (GetTickCount() * 31u) ^ (++counter * 104729u);
    for (int i = 0; i < 6; ++i) {
      // Base 36, lowest digit first: 37 gives "bbaaaa".
      pattern[length - 6 + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[value % 36];
      value /= 36;
    }
    if (_mkdir(pattern) == 0) return pattern;
    // Only a taken name is worth another try; otherwise _mkdir's errno stands for the caller.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

int fsync(int fd) { return _commit(fd); }

int flock(int fd, int operation) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return -1;
  // Zeroed, so the range starts at offset 0; unlocking must name the same range as locking.
  OVERLAPPED at{};
  if (operation & LOCK_UN) return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at) ? 0 : -1;
  DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at)) return 0;
  errno = EWOULDBLOCK;
  return -1;
}
