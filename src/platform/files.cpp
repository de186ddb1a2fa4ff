// The data files on Linux: open-existing with an exclusive lock, create only
// when absent (never truncating an existing file), plain reads and writes at
// the file position, and the sync that makes a completed change durable.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool Lock(int fd, const char** reason) {
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder. The
  // lock belongs to this open file and lasts until its last descriptor is closed.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  *reason = errno == EWOULDBLOCK ? "in use by another netsetup" : "cannot be locked";
  return false;
}

}  // namespace

FileOpenResult FileOpenOrCreate(const char* name, int* handle, const char** reason) {
  *handle = -1;
  *reason = "";
  int fd = open(name, O_RDWR | O_CLOEXEC);
  FileOpenResult result = FileOpenResult::Opened;
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL fails when the name has appeared since the first open, so Created is reported only
    // for a file this call made.
    fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
  // Looks at the descriptor, not the name, so what is checked is what was opened.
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
  if (result == FileOpenResult::Created) {
    // The new directory entry survives a crash too.
    fsync(fd);
  }
  *handle = fd;
  return result;
}

// Repeats short reads until count is reached, the file ends or a read fails; the caller cannot
// tell the last two apart. With 6 bytes left, a request for 10 reads 6, then 0, and returns 6.
uint32_t FileRead(int handle, void* buffer, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t r = read(handle, out + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += uint32_t(r);
  }
  return done;
}

// On false, earlier pieces may already be in the file, with the position moved past them.
bool FileWrite(int handle, const void* buffer, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t w = write(handle, in + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += uint32_t(w);
  }
  return true;
}

int64_t FileSeek(int handle, int64_t offset, FileFrom from) {
  int whence = from == FileFrom::Begin ? SEEK_SET : from == FileFrom::Current ? SEEK_CUR : SEEK_END;
  return lseek(handle, offset, whence);
}

bool FileTruncateHere(int handle) {
  // A move of 0 from the current position yields that position, which becomes the new length; at 0
  // the file is emptied.
  off_t at = lseek(handle, 0, SEEK_CUR);
  return at >= 0 && ftruncate(handle, at) == 0;
}

bool FileSync(int handle) { return fsync(handle) == 0; }

int64_t FileSize(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return -1;
  return st.st_size;
}

void FileClose(int handle) {
  // The -1 that a failed open leaves in the handle is ignored.
  if (handle >= 0) close(handle);
}
