// Reading a data file for netsetup-inspect: opened read only and never
// locked, so a running netsetup (which holds an exclusive flock on both
// files) neither blocks the inspector nor is disturbed by it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inspect/file_picture.h"

namespace inspect {

ReadOutcome ReadDataFile(const std::string& path, FileBytes* file, std::string* error) {
  file->Present = false;
  file->Bytes.clear();
  // O_NONBLOCK: a FIFO put in place of a data file must not hang the open.
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Absent;
    *error = std::strerror(errno);
    return ReadOutcome::Failed;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    close(fd);
    return ReadOutcome::Failed;
  }
  uint8_t chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      close(fd);
      return ReadOutcome::Failed;
    }
    if (got == 0) break;
    file->Bytes.insert(file->Bytes.end(), chunk, chunk + got);
  }
  close(fd);
  file->Present = true;
  return ReadOutcome::Read;
}

}  // namespace inspect
