// The data files on Linux: open-existing with an exclusive lock, create only
// when absent (never truncating an existing file), reads and writes at the
// file position (a held file read from a copy in memory), the sync that makes
// a completed change durable, and the whole-file replacement by rename that
// keeps a long change crash-safe.
#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The replacement of "config.xex" is "config.xex.new" in the same folder, so
// that the rename stays within one file system.
constexpr char ReplacementSuffix[] = ".new";
constexpr uint32_t ReplacementSuffixLength = sizeof ReplacementSuffix - 1;
constexpr uint32_t NameMax = PATH_MAX;
// Two data files, and room for the tests that open them again and again.
constexpr int NamedFileCount = 8;
// A file renamed over the name between open and lock is opened anew.
constexpr int OpenAttempts = 8;
constexpr mode_t NewFileMode = 0644;
constexpr mode_t PermissionBits = 07777;
constexpr uint32_t CopyPieceSize = 4096;

// The name each open data file was opened by, for its replacement.
struct NamedFile {
  bool Used;
  int Handle;
  char Name[NameMax];
};
NamedFile namedFiles[NamedFileCount];

uint32_t crashBeforeChange = 0;
uint32_t failChangesFrom = 0;
uint32_t changesMade = 0;
void (*crashHook)() = nullptr;

// Every write, copy piece, truncation, rename and sync passes here first;
// false when a test has it fail from here on, as a full disk would (errno
// ENOSPC, nothing changed).
bool BeforeChange() {
  ++changesMade;
  if (crashBeforeChange != 0 && changesMade == crashBeforeChange) {
    if (crashHook) crashHook();
    raise(SIGKILL);
  }
  if (failChangesFrom != 0 && changesMade >= failChangesFrom) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

bool Lock(int fd, const char** reason) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  *reason = errno == EWOULDBLOCK ? "in use by another netsetup" : "cannot be locked";
  return false;
}

void RememberName(int handle, const char* name) {
  size_t length = std::strlen(name);
  if (length >= NameMax) return;  // no replacement: changes go in place
  NamedFile* slot = nullptr;
  for (NamedFile& f : namedFiles)
    if (f.Used && f.Handle == handle) slot = &f;  // a number closed behind our back
  for (NamedFile& f : namedFiles)
    if (!slot && !f.Used) slot = &f;
  if (!slot) slot = &namedFiles[0];
  slot->Used = true;
  slot->Handle = handle;
  std::memcpy(slot->Name, name, length + 1);
}

const char* NameOf(int handle) {
  for (const NamedFile& f : namedFiles)
    if (f.Used && f.Handle == handle) return f.Name;
  return nullptr;
}

// The folder of a data file (opened), the file's own name in it and its
// replacement's name; false when the names do not fit or the folder will not
// open.
struct ReplacementPlace {
  int Folder;
  char Base[NameMax];
  char Replacement[NameMax];
};

bool FindPlace(int handle, ReplacementPlace* place) {
  const char* name = NameOf(handle);
  if (!name) return false;
  // A rename would put a plain file in the place of a symbolic link, or
  // split a file with several names; those are changed in place instead.
  struct stat named {};
  struct stat opened {};
  if (lstat(name, &named) != 0 || fstat(handle, &opened) != 0 || !S_ISREG(named.st_mode) || named.st_nlink != 1 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
    return false;
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  size_t baseLength = std::strlen(base);
  if (baseLength == 0 || baseLength + ReplacementSuffixLength >= NameMax) return false;
  char folder[NameMax];
  if (!slash) {
    folder[0] = '.';
    folder[1] = '\0';
  } else {
    size_t folderLength = slash == name ? 1 : size_t(slash - name);
    std::memcpy(folder, name, folderLength);
    folder[folderLength] = '\0';
  }
  std::memcpy(place->Base, base, baseLength + 1);
  std::memcpy(place->Replacement, base, baseLength);
  std::memcpy(place->Replacement + baseLength, ReplacementSuffix, ReplacementSuffixLength + 1);
  place->Folder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return place->Folder >= 0;
}

void RemoveReplacement(const char* name) {
  char replacement[NameMax];
  size_t length = std::strlen(name);
  if (length + ReplacementSuffixLength >= NameMax) return;
  std::memcpy(replacement, name, length);
  std::memcpy(replacement + length, ReplacementSuffix, ReplacementSuffixLength + 1);
  unlink(replacement);
}

// --- The copy of a held file ----------------------------------------------------
// A data file held under its lock is read from a copy in memory: the lock
// keeps every other netsetup from changing it, and each change of ours goes
// through here, so the copy holds what the disk holds. The file position is
// kept here as well, writes and truncations going to it by pwrite and
// ftruncate: a walk from record to record (the listings search the file from
// its first record for every Roster entry) then makes no system call. A file
// larger than the copy's room, or one whose read failed, goes on at the
// descriptor's own position, read from the disk as any other.
constexpr int CopyCount = 4;
constexpr int64_t CopyRoom = 16384;

struct HeldCopy {
  bool Used;
  int Handle;
  bool Loaded;  // Bytes holds the file's whole content, Size bytes of it
  int64_t Size;
  int64_t At;  // the file position
  uint8_t Bytes[CopyRoom];
};
HeldCopy copies[CopyCount];

HeldCopy* CopyOf(int handle) {
  for (HeldCopy& c : copies)
    if (c.Used && c.Handle == handle) return &c;
  return nullptr;
}

// A file just opened (at position 0) gets a copy when one is free.
void TakeCopy(int handle) {
  HeldCopy* slot = CopyOf(handle);  // a number closed behind our back
  for (HeldCopy& c : copies)
    if (!slot && !c.Used) slot = &c;
  if (!slot) return;
  slot->Used = true;
  slot->Handle = handle;
  slot->Loaded = false;
  slot->Size = 0;
  slot->At = 0;
}

// The file goes on without a copy, at the position the copy had.
void DropCopy(HeldCopy* c) {
  lseek(c->Handle, c->At, SEEK_SET);
  c->Used = false;
}

// The copy filled from the disk where it is not yet; false (the copy
// dropped) where the file does not fit or cannot be read whole.
bool Loaded(HeldCopy* c) {
  if (c->Loaded) return true;
  struct stat st {};
  if (fstat(c->Handle, &st) != 0 || st.st_size > CopyRoom) {
    DropCopy(c);
    return false;
  }
  int64_t done = 0;
  while (done < st.st_size) {
    ssize_t r = pread(c->Handle, c->Bytes + done, size_t(st.st_size - done), done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += r;
  }
  if (done != st.st_size) {
    DropCopy(c);
    return false;
  }
  c->Size = done;
  c->Loaded = true;
  return true;
}

// Bytes that reached the file at the copy's position, into the copy.
void Mirror(HeldCopy* c, const uint8_t* bytes, int64_t count) {
  const int64_t end = c->At + count;
  if (c->Loaded && end > CopyRoom) {
    c->At = end;
    DropCopy(c);
    return;
  }
  if (c->Loaded) {
    // A write behind the end leaves a gap the file reads as zeros.
    if (c->At > c->Size) std::memset(c->Bytes + c->Size, 0, size_t(c->At - c->Size));
    std::memcpy(c->Bytes + c->At, bytes, size_t(count));
    if (end > c->Size) c->Size = end;
  }
  c->At = end;
}

}  // namespace

FileOpenResult FileOpenOrCreate(const char* name, int* handle, const char** reason) {
  *handle = -1;
  *reason = "";
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    int fd = open(name, O_RDWR | O_CLOEXEC);
    FileOpenResult result = FileOpenResult::Opened;
    if (fd < 0 && errno == ENOENT) {
      fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
      result = FileOpenResult::Created;
      if (fd < 0 && errno == EEXIST) {  // made by someone else in between
        fd = open(name, O_RDWR | O_CLOEXEC);
        result = FileOpenResult::Opened;
      }
    }
    if (fd < 0) {
      *reason = errno == EACCES ? "permission denied"
                : errno == EISDIR ? "is a directory"
                : errno == EROFS ? "read-only file system"
                                 : "cannot be opened or created";
      return FileOpenResult::Failed;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *reason = "is not a regular file";
      close(fd);
      return FileOpenResult::Failed;
    }
    if (!Lock(fd, reason)) {
      close(fd);
      return FileOpenResult::Failed;
    }
    // A netsetup that replaced the file between our open and our lock let go
    // of the old one, which no longer has the name: open the new one instead.
    struct stat named {};
    if (stat(name, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      close(fd);
      continue;
    }
    if (result == FileOpenResult::Created) {
      // The new directory entry survives a crash too.
      if (BeforeChange()) fsync(fd);
    }
    // With the lock held no replacement is under way: one still lying beside
    // the file was cut short by a crash before its rename.
    RemoveReplacement(name);
    RememberName(fd, name);
    TakeCopy(fd);
    *handle = fd;
    return result;
  }
  *reason = "replaced again and again while being opened";
  return FileOpenResult::Failed;
}

uint32_t FileRead(int handle, void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  HeldCopy* c = CopyOf(handle);
  if (c && Loaded(c)) {
    const int64_t left = c->Size - c->At;
    const uint32_t n = left <= 0 ? 0 : left < int64_t(count) ? uint32_t(left) : count;
    std::memcpy(out, c->Bytes + c->At, n);
    c->At += n;
    return n;
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t r = read(handle, out + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += uint32_t(r);
  }
  return done;
}

bool FileWrite(int handle, const void* buffer, uint32_t count) {
  if (!BeforeChange()) return false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  if (HeldCopy* c = CopyOf(handle)) {
    bool whole = true;
    while (done < count) {
      ssize_t w = pwrite(handle, in + done, count - done, c->At + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        whole = false;
        break;
      }
      done += uint32_t(w);
    }
    Mirror(c, in, done);
    return whole;
  }
  while (done < count) {
    ssize_t w = write(handle, in + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += uint32_t(w);
  }
  return true;
}

int64_t FileSeek(int handle, int64_t offset, FileFrom from) {
  HeldCopy* c = CopyOf(handle);
  if (c && (from != FileFrom::End || Loaded(c))) {
    const int64_t base = from == FileFrom::Begin ? 0 : from == FileFrom::Current ? c->At : c->Size;
    if (base + offset < 0) {
      errno = EINVAL;
      return -1;
    }
    c->At = base + offset;
    return c->At;
  }
  int whence = from == FileFrom::Begin ? SEEK_SET : from == FileFrom::Current ? SEEK_CUR : SEEK_END;
  return lseek(handle, offset, whence);
}

bool FileTruncateHere(int handle) {
  if (HeldCopy* c = CopyOf(handle)) {
    if (!BeforeChange()) return false;
    if (ftruncate(handle, c->At) != 0) return false;
    if (c->Loaded && c->At > CopyRoom) {
      DropCopy(c);
    } else if (c->Loaded) {
      if (c->At > c->Size) std::memset(c->Bytes + c->Size, 0, size_t(c->At - c->Size));
      c->Size = c->At;
    }
    return true;
  }
  off_t at = lseek(handle, 0, SEEK_CUR);
  if (at < 0) return false;
  if (!BeforeChange()) return false;
  return ftruncate(handle, at) == 0;
}

bool FileSync(int handle) {
  if (!BeforeChange()) return false;
  return fsync(handle) == 0;
}

int64_t FileSize(int handle) {
  HeldCopy* c = CopyOf(handle);
  if (c && Loaded(c)) return c->Size;
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  return st.st_size;
}

void FileClose(int handle) {
  if (handle < 0) return;
  for (NamedFile& f : namedFiles)
    if (f.Used && f.Handle == handle) f.Used = false;
  if (HeldCopy* c = CopyOf(handle)) c->Used = false;
  close(handle);
}

bool FileReplaceBegin(int handle, int* replacement) {
  *replacement = -1;
  ReplacementPlace place;
  if (!FindPlace(handle, &place)) return false;
  // Only the lock holder replaces, so a file by this name is a leftover.
  unlinkat(place.Folder, place.Replacement, 0);
  int fd = openat(place.Folder, place.Replacement, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode);
  close(place.Folder);
  if (fd < 0) return false;
  struct stat old {};
  if (fstat(handle, &old) == 0) fchmod(fd, old.st_mode & PermissionBits);
  // Locked before it gets the name: a second netsetup opening the name right
  // after the rename must find it in use.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    FileReplaceAbandon(handle, fd);
    return false;
  }
  *replacement = fd;
  return true;
}

bool FileCopy(int from, int64_t offset, int64_t count, int to) {
  uint8_t piece[CopyPieceSize];
  while (count > 0) {
    size_t want = count < int64_t(CopyPieceSize) ? size_t(count) : CopyPieceSize;
    ssize_t got = pread(from, piece, want, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (!FileWrite(to, piece, uint32_t(got))) return false;
    offset += got;
    count -= got;
  }
  return true;
}

bool FileReplaceCommit(int handle, int replacement) {
  ReplacementPlace place;
  // The new content is on disk before it takes the name.
  if (!FileSync(replacement) || !FindPlace(handle, &place)) {
    FileReplaceAbandon(handle, replacement);
    return false;
  }
  if (!BeforeChange() || renameat(place.Folder, place.Replacement, place.Folder, place.Base) != 0) {
    close(place.Folder);
    FileReplaceAbandon(handle, replacement);
    return false;
  }
  // The handle takes over the new file; closing the old one (already without
  // a name) lets go of its lock, while the new file's lock stays held.
  while (dup3(replacement, handle, O_CLOEXEC) < 0 && (errno == EINTR || errno == EBUSY)) {
  }
  close(replacement);
  // The copy held the old file: the new one is read afresh, at the position
  // its writing left.
  if (HeldCopy* c = CopyOf(handle)) {
    const off_t at = lseek(handle, 0, SEEK_CUR);
    c->Loaded = false;
    c->At = at;
    // A position not to be had: the file goes on without a copy.
    if (at < 0) c->Used = false;
  }
  // The rename lasts only once the folder is on disk too.
  if (BeforeChange()) fsync(place.Folder);
  close(place.Folder);
  return true;
}

void FileReplaceAbandon(int handle, int replacement) {
  if (replacement >= 0) close(replacement);
  const char* name = NameOf(handle);
  if (name) RemoveReplacement(name);
}

FileOpenResult FileOpenReadOnly(const char* name, int* handle, const char** reason) {
  *handle = -1;
  *reason = "";
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *reason = errno == ENOENT ? "no such file" : errno == EACCES ? "permission denied" : "cannot be opened";
    return FileOpenResult::Failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "is not a regular file";
    close(fd);
    return FileOpenResult::Failed;
  }
  // A shared lock: a running netsetup holds its exclusive one, and a reader
  // must not take a file in the middle of a change for its state.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    *reason = errno == EWOULDBLOCK ? "in use by another netsetup" : "cannot be locked";
    close(fd);
    return FileOpenResult::Failed;
  }
  TakeCopy(fd);
  *handle = fd;
  return FileOpenResult::Opened;
}

bool FileSideFileLeft(const char* name) {
  char replacement[NameMax];
  size_t length = std::strlen(name);
  if (length + ReplacementSuffixLength >= NameMax) return false;
  std::memcpy(replacement, name, length);
  std::memcpy(replacement + length, ReplacementSuffix, ReplacementSuffixLength + 1);
  struct stat st {};
  return lstat(replacement, &st) == 0;
}

void FileFailChangesFromForTest(uint32_t n) {
  failChangesFrom = n;
  changesMade = 0;
}

void FileCrashBeforeChangeForTest(uint32_t n) {
  crashBeforeChange = n;
  changesMade = 0;
}

uint32_t FileChangesForTest() { return changesMade; }

void SetFileCrashHookForTest(void (*hook)()) { crashHook = hook; }

void FileForgetHandlesForTest() {
  for (NamedFile& f : namedFiles) f.Used = false;
  for (HeldCopy& c : copies) c.Used = false;
}
